/* The fixture of the toolkit's tests on a real display: Allegro's main
 * display filling the private Xvfb screen (1280 x 800 at 0, 0, no window
 * manager), an event queue fed by the displays, the mouse and the keyboard,
 * and for each test a context over Allegro's built-in font whose native
 * windows register with that queue. A frame is drawn the way the program draws one: clear,
 * q_gui_draw, flip, q_gui_draw_detached. */
#ifndef VELT_GUI_X11_TEST_H
#define VELT_GUI_X11_TEST_H

#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>
#include <sstream>
#include <string>

#include "display_test.h"
#include "q_gui.h"
#include "q_gui_int.h"
#include "q_log.h"
#include "test_support.h"

/* Multiplies every length of the style that windows are drawn with (title
 * bar and its buttons, scrollbars, grip, tooltip width) by s, as the program
 * does for its UI scale; the toolkit itself never scales. */
inline void gui_scale_style(Q_GUI_STYLE *st, float s)
{
    float *lengths[] = {&st->titlebar_h,
                        &st->min_win_w,
                        &st->min_win_h,
                        &st->title_padding,
                        &st->title_max_w_reserve,
                        &st->tb_btn_size,
                        &st->tb_btn_spacing,
                        &st->tb_btn_right_margin,
                        &st->tb_btn_glyph_thickness,
                        &st->scrollbar_size,
                        &st->scrollbar_thumb_min,
                        &st->scrollbar_thumb_padding,
                        &st->scrollbar_thumb_corner_r,
                        &st->global_scrollbar_size,
                        &st->global_scrollbar_thumb_min,
                        &st->global_scrollbar_thumb_padding,
                        &st->global_scrollbar_thumb_corner_r,
                        &st->global_scrollbar_border_thickness,
                        &st->grip_size,
                        &st->grip_line_thickness,
                        &st->tooltip_max_w,
                        &st->label_padding};
    for (float *v : lengths) *v *= s;
}

/* The lengths of a theme, scaled likewise. */
inline void gui_scale_theme(Q_GUI_THEME *t, float s)
{
    t->border_thickness *= s;
    t->corner_rx *= s;
    t->corner_ry *= s;
}

/* The log line carrying exactly this message (level first), or "". */
inline std::string x11_log_line(LogCapture &log, const std::string &msg)
{
    std::istringstream lines(log.text());
    std::string line;
    while (std::getline(lines, line)) {
        size_t arrow = line.find("->");
        if (arrow == std::string::npos) continue;
        size_t space = line.find(' ', arrow);
        if (space != std::string::npos && line.compare(space + 1, std::string::npos, msg) == 0) return line;
    }
    return "";
}

/* The tests of one suite run in one process (one CTest test per suite, see
 * velt_display_tests in tests/CMakeLists.txt) and share its main display,
 * queue and font; each test gets a new context, destroyed after it with any
 * native display it made. */
class GuiX11 : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        setup_error = display_attach();
        if (!setup_error.empty()) return;
        if (!al_init_font_addon() || !al_init_primitives_addon() || !al_install_mouse() || !al_install_keyboard()) {
            setup_error = "Allegro's add-ons did not start";
            return;
        }
        setup_error =
            display_open("Veltrano test", ALLEGRO_WINDOWED, DISPLAY_MOUSE | DISPLAY_KEYBOARD, &main_display, &queue);
        font = al_create_builtin_font();
    }

    static void TearDownTestSuite()
    {
        if (queue) al_destroy_event_queue(queue);
        if (font) {
            q_gui_forget_font(font);
            al_destroy_font(font);
        }
        if (main_display) al_destroy_display(main_display);
        queue = nullptr;
        font = nullptr;
        main_display = nullptr;
    }

    void SetUp() override
    {
        if (!setup_error.empty() && !display_attach().empty()) GTEST_SKIP() << setup_error; /* no display at all */
        ASSERT_TRUE(setup_error.empty()) << setup_error;
        al_set_target_backbuffer(main_display);
        al_flush_event_queue(queue);
        ctx = q_gui_new_ctx(font);
        ASSERT_NE(ctx, nullptr);
        q_gui_set_display(ctx, main_display);
        q_gui_set_event_queue(ctx, queue);
    }

    void TearDown() override
    {
        if (ctx) q_gui_destroy_ctx(&ctx);
        if (main_display) al_set_target_backbuffer(main_display);
    }

    Q_GUI_WINDOW *win(int id) { return q_gui_get_window(ctx, id); }

    /* One frame of the program: the main display, then the detached ones. */
    void frame()
    {
        al_set_target_backbuffer(main_display);
        al_clear_to_color(background);
        q_gui_draw(ctx);
        al_flip_display();
        q_gui_draw_detached(ctx);
    }

    /* The X window of a native display and its place on the screen. */
    DisplayGeometry native_geometry(const std::string &title)
    {
        DisplayGeometry g;
        unsigned long id = display_find_window(title);
        EXPECT_NE(id, 0ul) << "no window named " << title;
        if (id) {
            EXPECT_TRUE(display_geometry(id, &g));
        }
        return g;
    }

    static inline std::string setup_error;
    static inline ALLEGRO_DISPLAY *main_display = nullptr;
    static inline ALLEGRO_EVENT_QUEUE *queue = nullptr;
    static inline ALLEGRO_FONT *font = nullptr;
    ALLEGRO_COLOR background = ALLEGRO_COLOR{0, 0, 0, 1};
    Q_GUI_CTX *ctx = nullptr;
};

#define TAKE_SHOT(shot, name) ASSERT_TRUE((shot).take(name)) << (shot).error()

#endif
