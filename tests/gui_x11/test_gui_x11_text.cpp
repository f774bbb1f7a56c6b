/* Text areas and combo lists on a real X display: characters typed by
 * xdotool arrive as UTF-8, Ctrl+C and Ctrl+V go through the foundation
 * clipboard (xclip) and, without it, through Allegro's own X clipboard, and
 * screenshots show combo lists opening below and, near the bottom of the
 * display, above their boxes. */
#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "gui_x11_test.h"
#include "q_clipboard.h"

namespace {

ALLEGRO_COLOR opaque(int r, int g, int b)
{
    return ALLEGRO_COLOR{r / 255.0f, g / 255.0f, b / 255.0f, 1};
}

int no_clipboard(void)
{
    return -1;
}
const Q_CLIPBOARD_BACKEND NONE = {"none", no_clipboard, NULL, NULL, NULL, 0, "UTF8_STRING"};

class GuiX11Text : public GuiX11 {
protected:
    void SetUp() override
    {
        GuiX11::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        q_gui_set_display_size(ctx, 1280, 800);
        main_id = display_find_window("Veltrano test");
        ASSERT_NE(main_id, 0ul);
        ASSERT_TRUE(display_focus(main_id));
    }
    void TearDown() override
    {
        _q_clipboard_set_backend(NULL);
        GuiX11::TearDown();
    }
    static bool xdo(std::vector<std::string> args)
    {
        args.insert(args.begin(), "/usr/bin/xdotool");
        return display_run(args) == 0;
    }
    /* Routes the queue's events through the toolkit until done() holds;
     * false when it did not within limit seconds. */
    bool route_until(const std::function<bool()> &done, double limit = 30)
    {
        const double deadline = al_get_time() + limit;
        ALLEGRO_EVENT ev;
        while (!done()) {
            double left = deadline - al_get_time();
            if (left <= 0 || !al_wait_for_event_timed(queue, &ev, (float)left)) return done();
            q_gui_process_event(ctx, &ev);
        }
        return true;
    }
    /* Presses a key chord and routes until its character event was seen. */
    bool chord(const std::string &keys)
    {
        int chars = 0;
        if (!xdo({"key", "--clearmodifiers", keys})) return false;
        const double deadline = al_get_time() + 30;
        ALLEGRO_EVENT ev;
        while (chars == 0) {
            double left = deadline - al_get_time();
            if (left <= 0 || !al_wait_for_event_timed(queue, &ev, (float)left)) return false;
            q_gui_process_event(ctx, &ev);
            if (ev.type == ALLEGRO_EVENT_KEY_CHAR) chars++;
        }
        return true;
    }
    int text_window()
    {
        int w = q_gui_add_window(ctx, "Text", 100, 100, 400, 200);
        int id = q_gui_add_textarea(ctx, w, 10, 10, 300, 30, 0, 0, NULL, NULL);
        q_gui_set_focus(ctx, id);
        frame();
        return id;
    }
    unsigned long main_id = 0;
};

} // namespace

TEST_F(GuiX11Text, TypedCharactersArriveAsUtf8)
{
    int id = text_window();
    /* xdotool types a character the keymap lacks by binding it to a spare
     * key first; a key pressed before the program has seen that change
     * arrives as the key's old meaning, or not at all. That race is the
     * tool's, so a mistyped attempt is typed again, at most three times. */
    std::string typed;
    for (int attempt = 0; attempt < 3 && typed != "\xc3\xa9\xe2\x82\xac"; attempt++) {
        q_gui_textarea_set_text(ctx, id, "");
        ASSERT_TRUE(xdo({"type", "--delay", "50", "\xc3\xa9\xe2\x82\xac"}));
        route_until([&] { return q_gui_textarea_get_length(ctx, id) >= 5; });
        typed = q_gui_textarea_get_text(ctx, id);
    }
    EXPECT_EQ(typed, "\xc3\xa9\xe2\x82\xac");
}

TEST_F(GuiX11Text, CopyAndPasteRoundTripThroughEitherClipboard)
{
    if (!q_clipboard_available()) GTEST_SKIP() << "xclip cannot reach the X server";
    for (int foundation = 1; foundation >= 0; foundation--) {
        SCOPED_TRACE(foundation ? "foundation clipboard" : "Allegro's clipboard");
        if (!foundation) _q_clipboard_set_backend(&NONE);
        EXPECT_EQ(q_clipboard_available(), foundation);
        int id = text_window();
        const std::string word = foundation ? "caf\xc3\xa9" : "na\xc3\xafve";
        q_gui_textarea_set_text(ctx, id, word.c_str());
        ASSERT_TRUE(chord("ctrl+a"));
        ASSERT_TRUE(chord("ctrl+c"));
        ASSERT_TRUE(chord("End"));
        ASSERT_TRUE(chord("ctrl+v"));
        EXPECT_EQ(std::string(q_gui_textarea_get_text(ctx, id)), word + word);
        if (foundation) {
            char *got = q_clipboard_get(0);
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(std::string(got), word);
            free(got);
        }
    }
}

TEST_F(GuiX11Text, ComboListsOpenBelowAndNearTheBottomAbove)
{
    int w = q_gui_add_window(ctx, "Combos", 100, 50, 400, 720);
    q_gui_window_set_flags(ctx, w, Q_GUI_WINDOW_NO_TITLEBAR);
    Q_GUI_THEME th = q_gui_default_theme();
    th.bg_normal = opaque(20, 160, 40); /* the open lists' fill */
    th.bg_hover = th.bg_active = opaque(20, 160, 40);
    int top = q_gui_add_combobox(ctx, w, 20, 20, 200, 30, NULL, NULL);
    int low = q_gui_add_combobox(ctx, w, 20, 650, 200, 30, NULL, NULL);
    for (int id : {top, low}) {
        q_gui_widget_set_theme(ctx, id, &th);
        for (const char *t : {"one", "two", "three", "four"}) q_gui_combobox_add_item(ctx, id, t);
    }
    q_gui_get_window(ctx, w)->theme.bg_normal = opaque(0, 0, 0);
    frame();
    /* the top box at (120, 70)..(320, 100): its list of 4 x 30 goes below */
    ASSERT_TRUE(xdo({"mousemove", "--sync", "200", "85"}));
    ASSERT_TRUE(xdo({"click", "1"}));
    ASSERT_TRUE(route_until([&] { return ctx->open_combobox == top; }));
    frame();
    Screenshot below;
    TAKE_SHOT(below, "combo_below");
    EXPECT_TRUE(below.near(300, 100 + 60, 20, 160, 40, 6)) << below.describe(300, 160);
    EXPECT_TRUE(below.near(300, 70 - 30, 0, 0, 0, 6)) << below.describe(300, 40);

    /* the low box at (120, 700)..(320, 730): 730 + 120 passes 800, so above */
    ASSERT_TRUE(xdo({"mousemove", "--sync", "200", "715"}));
    ASSERT_TRUE(xdo({"click", "1"}));
    ASSERT_TRUE(route_until([&] { return ctx->open_combobox == low; }));
    frame();
    Screenshot above;
    TAKE_SHOT(above, "combo_above");
    EXPECT_TRUE(above.near(300, 700 - 60, 20, 160, 40, 6)) << above.describe(300, 640);
    EXPECT_TRUE(above.near(300, 760, 0, 0, 0, 6)) << above.describe(300, 760);
    EXPECT_TRUE(above.near(300, 160, 0, 0, 0, 6)) << "the first list closed: " << above.describe(300, 160);
}

/* A label drawn wherever its box sits (a box of odd height centres its line
 * half a pixel down) keeps every stroke of its text: the glyphs land on
 * whole pixels, so the one-pixel bar of a minus sign never falls between
 * two rows and vanishes. Each placement's lit pixels, taken from the top
 * left of its ink, are those of the label on whole pixels. */
TEST_F(GuiX11Text, ALabelKeepsEveryStrokeWhereverItsBoxSits)
{
    ASSERT_TRUE(al_init_ttf_addon());
    ALLEGRO_FONT *dejavu = al_load_ttf_font("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 15, 0);
    ASSERT_NE(dejavu, nullptr) << "fonts-dejavu-core is needed";
    const int w = q_gui_add_window(ctx, "Labels", 0, 0, 400, 300);
    q_gui_window_set_flags(ctx, w, Q_GUI_WINDOW_NO_TITLEBAR | Q_GUI_WINDOW_NO_MOVE);
    const int label = q_gui_add_label(ctx, w, "Shadows -53", 10, 10, 240, 18, 0);
    q_gui_get_widget(ctx, label)->font = dejavu;
    /* the pixels of the label's neighbourhood that differ from the window's
     * own background, relative to the top left of that ink */
    auto ink = [&]() {
        al_set_target_backbuffer(main_display);
        al_clear_to_color(background);
        q_gui_draw(ctx);
        std::vector<std::array<int, 3>> lit;
        ALLEGRO_LOCKED_REGION *r =
            al_lock_bitmap_region(al_get_backbuffer(main_display), 0, 0, 400, 300, ALLEGRO_PIXEL_FORMAT_ABGR_8888,
                                  ALLEGRO_LOCK_READONLY);
        if (!r) return lit;
        auto value = [&](int x, int y) {
            const unsigned char *p = (const unsigned char *)r->data + y * r->pitch + x * 4;
            return p[0] + p[1] + p[2];
        };
        const int plain = value(390, 290);
        int x0 = 400, y0 = 300;
        for (int pass = 0; pass < 2; pass++)
            for (int y = 2; y < 60; y++)
                for (int x = 2; x < 300; x++) {
                    const int v = value(x, y);
                    if (v == plain) continue;
                    if (pass == 0) {
                        x0 = std::min(x0, x);
                        y0 = std::min(y0, y);
                    } else {
                        lit.push_back({x - x0, y - y0, v});
                    }
                }
        al_unlock_bitmap(al_get_backbuffer(main_display));
        al_flip_display();
        return lit;
    };
    const auto whole = ink();
    ASSERT_GT(whole.size(), 50u);
    for (float h : {18.0f, 19.0f, 20.0f, 21.0f})
        for (float dy : {0.0f, 0.25f, 0.5f, 0.75f}) {
            SCOPED_TRACE(testing::Message() << "box " << h << " high at y " << 10 + dy);
            q_gui_widget_set_rect(ctx, label, 10, 10 + dy, 240, h);
            const auto placed = ink();
            EXPECT_EQ(placed.size(), whole.size());
            EXPECT_TRUE(placed == whole);

        }
    q_gui_get_widget(ctx, label)->font = NULL;
    q_gui_forget_font(dejavu);
    al_destroy_font(dejavu);
}
