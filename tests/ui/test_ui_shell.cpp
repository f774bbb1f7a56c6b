/* The shell's router on synthesised key events, its build, and the colour
 * scheme pushed into a GUI context (headless: no display). */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <array>

#include "app/app_state.h"
#include "q_gui.h"
#include "test_support.h"
#include "ui/ui_shell.h"
#include "ui/ui_theme.h"

namespace {

ALLEGRO_EVENT key_char(int key, unsigned int mods)
{
    ALLEGRO_EVENT e = {};
    e.type = ALLEGRO_EVENT_KEY_CHAR;
    e.keyboard.keycode = key;
    e.keyboard.modifiers = mods;
    return e;
}

std::array<int, 4> bytes(ALLEGRO_COLOR c)
{
    unsigned char r, g, b, a;
    al_unmap_rgba(c, &r, &g, &b, &a);
    return {r, g, b, a};
}

class Shell : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(al_init());
        ASSERT_TRUE(al_init_font_addon());
    }
    void SetUp() override
    {
        APP_OPTIONS options;
        options_defaults(&options);
        app = app_state_new(&options);
        ASSERT_NE(app, nullptr);
    }
    void TearDown() override { app_state_free(&app); }
    APP_STATE *app = nullptr;
};

} // namespace

TEST_F(Shell, TheRouterTakesQuitCancelAndTheLoupeKeys)
{
    const unsigned C = ALLEGRO_KEYMOD_CTRL;
    const struct {
        const char *what;
        int view, key;
        unsigned mods;
        int taken, view_after, running_after;
    } cases[] = {
        {"Ctrl+Q in the browser", 0, ALLEGRO_KEY_Q, C, 1, 0, 0},
        {"Ctrl+Q in the loupe", 1, ALLEGRO_KEY_Q, C, 1, 1, 0},
        {"Ctrl+Q with Caps Lock", 0, ALLEGRO_KEY_Q, C | ALLEGRO_KEYMOD_CAPSLOCK, 1, 0, 0},
        {"Q alone", 0, ALLEGRO_KEY_Q, 0, 0, 0, 1},
        {"Escape in the loupe", 1, ALLEGRO_KEY_ESCAPE, 0, 1, 0, 1},
        {"Escape in the browser", 0, ALLEGRO_KEY_ESCAPE, 0, 1, 0, 1},
        {"G in the loupe", 1, ALLEGRO_KEY_G, 0, 1, 0, 1},
        {"G in the browser", 0, ALLEGRO_KEY_G, 0, 0, 0, 1},
        {"S (soft proof) in the loupe", 1, ALLEGRO_KEY_S, 0, 1, 1, 1},
        {"S in the browser", 0, ALLEGRO_KEY_S, 0, 0, 0, 1},
        {"Ctrl+Shift+Z (redo) in the loupe", 1, ALLEGRO_KEY_Z, C | ALLEGRO_KEYMOD_SHIFT, 1, 1, 1},
        {"P (a browser key) in the loupe", 1, ALLEGRO_KEY_P, 0, 0, 1, 1},
    };
    for (const auto &c : cases) {
        app->view = c.view;
        app->running = 1;
        ALLEGRO_EVENT e = key_char(c.key, c.mods);
        EXPECT_EQ(ui_shell_handle_event(app, &e) != 0, c.taken != 0) << c.what;
        EXPECT_EQ(app->view, c.view_after) << c.what;
        EXPECT_EQ(app->running, c.running_after) << c.what;
    }
    /* the router follows the bindings of the state */
    app->running = 1;
    app->shortcuts.bindings[SHORTCUT_QUIT].key = ALLEGRO_KEY_F10;
    app->shortcuts.bindings[SHORTCUT_QUIT].mods = 0;
    ALLEGRO_EVENT old = key_char(ALLEGRO_KEY_Q, C);
    EXPECT_EQ(ui_shell_handle_event(app, &old), 0);
    EXPECT_EQ(app->running, 1);
    ALLEGRO_EVENT rebound = key_char(ALLEGRO_KEY_F10, 0);
    EXPECT_NE(ui_shell_handle_event(app, &rebound), 0);
    EXPECT_EQ(app->running, 0);
    /* only key characters: a key press of Ctrl+Q itself goes on */
    app->running = 1;
    ALLEGRO_EVENT down = key_char(ALLEGRO_KEY_F10, 0);
    down.type = ALLEGRO_EVENT_KEY_DOWN;
    EXPECT_EQ(ui_shell_handle_event(app, &down), 0);
    EXPECT_EQ(ui_shell_handle_event(app, nullptr), 0);
    EXPECT_EQ(app->running, 1);
    ui_shell_request_quit(app);
    EXPECT_EQ(app->running, 0);
}

TEST_F(Shell, TheBuildNeedsAContextAndRunsOnce)
{
    ALLEGRO_FONT *font = al_create_builtin_font();
    ASSERT_NE(font, nullptr);
    LogCapture log;
    EXPECT_EQ(ui_shell_build(app), -1);
    EXPECT_TRUE(log.has_message("ui_shell_build called without a GUI context"));
    EXPECT_EQ(ui_shell_column_rect(0, nullptr, nullptr, nullptr, nullptr), -1);
    app->gui = q_gui_new_ctx(font);
    ASSERT_NE(app->gui, nullptr);
    EXPECT_EQ(ui_shell_build(app), 0);
    /* toolbar, status and the four columns, in the fixed band */
    int windows = 0;
    for (int id = 1; id < 20; id++) {
        Q_GUI_WINDOW *w = q_gui_get_window(app->gui, id);
        if (!w) continue;
        windows++;
        EXPECT_EQ(q_gui_window_get_zorder(app->gui, id), Q_GUI_ZORDER_FIXED);
        EXPECT_TRUE(w->flags & Q_GUI_WINDOW_NO_TITLEBAR);
    }
    EXPECT_EQ(windows, 6);
    EXPECT_EQ(ui_shell_build(app), -1);
    EXPECT_TRUE(log.has_message("ui_shell_build called twice"));
    EXPECT_EQ(ui_shell_column_rect(4, nullptr, nullptr, nullptr, nullptr), -1);
    q_gui_destroy_ctx(&app->gui);
    al_destroy_font(font);
}

TEST_F(Shell, TheVeltranoSchemeIsCurrentAndReachesTheContext)
{
    for (unsigned n : {0u, 9u, 12u, 13u, 40u, 0xffffffffu}) {
        const COLOUR_SCHEME *s = ui_theme_get(n);
        ASSERT_NE(s, nullptr);
        EXPECT_STREQ(s->name, "Veltrano");
    }
    /* drawing before any scheme was applied uses the default one */
    EXPECT_EQ(bytes(ui_theme_current()->colours[UI_COLOUR_BACKGROUND]), (std::array<int, 4>{43, 43, 43, 255}));
    ALLEGRO_COLOR grey;
    EXPECT_EQ(bytes(ui_theme_text_grey(&grey)), (std::array<int, 4>{26, 26, 26, 255}));
    EXPECT_EQ(bytes(grey), (std::array<int, 4>{26, 26, 26, 255}));

    ALLEGRO_FONT *font = al_create_builtin_font();
    Q_GUI_CTX *ctx = q_gui_new_ctx(font);
    ASSERT_NE(ctx, nullptr);
    int before = q_gui_add_window(ctx, "made before", 0, 0, 100, 100);
    ui_theme_apply(ctx, ui_theme_get(UI_THEME_DEFAULT));
    EXPECT_EQ(bytes(ctx->theme.bg_normal), (std::array<int, 4>{58, 58, 58, 255}));
    EXPECT_EQ(bytes(ctx->theme.bg_hover), (std::array<int, 4>{70, 70, 70, 255}));
    EXPECT_EQ(bytes(ctx->theme.bg_active), (std::array<int, 4>{84, 84, 84, 255}));
    EXPECT_EQ(bytes(ctx->theme.border_hover), (std::array<int, 4>{92, 160, 226, 255}));
    EXPECT_EQ(bytes(ctx->theme.text_normal), (std::array<int, 4>{214, 214, 214, 255}));
    EXPECT_EQ(bytes(ctx->theme.selection_color), (std::array<int, 4>{50, 100, 200, 120}));
    EXPECT_FLOAT_EQ(ctx->theme.border_thickness, 1.0f);
    EXPECT_FLOAT_EQ(ctx->theme.corner_rx, 4.0f);
    EXPECT_EQ(bytes(q_gui_get_window(ctx, before)->theme.bg_normal), (std::array<int, 4>{58, 58, 58, 255}));
    EXPECT_EQ(bytes(ctx->style.tooltip_bg_color), (std::array<int, 4>{34, 34, 34, 255}));
    EXPECT_EQ(bytes(ctx->style.tooltip_border_color), (std::array<int, 4>{84, 84, 84, 255}));
    EXPECT_EQ(bytes(ctx->style.tooltip_text_color), (std::array<int, 4>{214, 214, 214, 255}));
    EXPECT_EQ(bytes(ctx->style.scrollbar_track_color), (std::array<int, 4>{50, 50, 50, 229})); /* alpha 0.9 */
    EXPECT_FLOAT_EQ(ctx->style.scrollbar_track_color.a, 0.9f);
    EXPECT_EQ(bytes(ctx->style.scrollbar_thumb_color), (std::array<int, 4>{104, 104, 104, 229})); /* alpha 0.9 */
    EXPECT_FLOAT_EQ(ctx->style.scrollbar_thumb_color.a, 0.9f);
    EXPECT_EQ(bytes(ctx->style.global_scrollbar_track_color), (std::array<int, 4>{50, 50, 50, 229})); /* alpha 0.9 */
    EXPECT_FLOAT_EQ(ctx->style.global_scrollbar_track_color.a, 0.9f);
    EXPECT_EQ(bytes(ctx->style.global_scrollbar_thumb_color), (std::array<int, 4>{104, 104, 104, 229})); /* alpha 0.9 */
    EXPECT_FLOAT_EQ(ctx->style.global_scrollbar_thumb_color.a, 0.9f);
    ui_theme_apply(nullptr, nullptr);
    EXPECT_STREQ(ui_theme_current()->name, "Veltrano");
    q_gui_destroy_ctx(&ctx);
    al_destroy_font(font);
}
