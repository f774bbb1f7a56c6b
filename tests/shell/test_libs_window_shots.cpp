/* The Libraries window on the screen at UI scale 1 and 1.5. The tests' X
 * server is given the Xft.dpi resource a desktop at 100 % and at 150 %
 * writes (96 and 144), the scale is taken from it as the program takes it
 * (apply_ui_scale), the main window is built at that scale and the
 * Libraries window opened over it; a screenshot of the root window
 * (ImageMagick's import) then shows the window by its outline, 620 by 448
 * and a title bar times the scale, centred on the display, with its title,
 * the first library's name and lines, and its Close button drawn inside it
 * in the scale's font; then Little CMS's panel, its rows' labels each short
 * of its box, and its long note wrapped. Each scale is a suite of its own: the shell is built once a
 * process. */
#include "shell_test.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "shell_dpi.h"
#include "app/libs.h"


namespace {

/* A rectangle of the screen: x, y, w, h. */
struct Rect {
    int x = -1, y = -1, w = 0, h = 0;
};

class LibrariesShots : public ShellDisplay {
protected:
    /* The shell built at the scale the server's Xft.dpi gives. */
    static void start_at(const char *dpi)
    {
        unsetenv("GDK_SCALE"); /* it would come before the resource */
        start(false);
        if (!setup_error.empty()) return;
        setup_error = shell_take_dpi_scale(app, dpi, &scale_line);
        if (!setup_error.empty()) return;
        font = app->font; /* the scale's font took the fixture's place */
        if (setup_error.empty() && ui_shell_build(app) != 0) setup_error = "the shell was not built";
    }
    static void TearDownTestSuite() { stop(); }
    void TearDown() override
    {
        if (app) ui_libs_hide(app);
    }

    /* The window opened over the main window and drawn, and the screen's
     * shot taken. */
    static void open_and_shoot(Screenshot *shot, const char *name)
    {
        ui_shell_layout(app);
        ui_libs_show(app);
        ASSERT_TRUE(ui_libs_is_open(app));
        draw_frame(app);
        al_flip_display();
        ASSERT_TRUE(shot->take(name)) << shot->error();
        ASSERT_EQ(shot->width(), 1280);
        ASSERT_EQ(shot->height(), 800);
    }

    /* A window's one-pixel outline in its title bar's grey (84,84,84): its
     * sides are the nearest columns left and right of the middle that hold
     * the grey on every row from 300 to 500 (no control inside has a side
     * that long), its top and bottom where the left side's run through row
     * 400 ends, short of the rounded corners. Rect{} when there is none. */
    static Rect outline(const Screenshot &shot)
    {
        const auto grey = [&](int x, int y) { return shot.near(x, y, 84, 84, 84, 0); };
        const auto side = [&](int x) {
            for (int y = 300; y <= 500; y++)
                if (!grey(x, y)) return false;
            return true;
        };
        int left = -1, right = -1;
        for (int x = 640; x >= 0 && left < 0; x--)
            if (side(x)) left = x;
        for (int x = 640; x < 1280 && right < 0; x++)
            if (side(x)) right = x;
        if (left < 0 || right < 0) return Rect{};
        int top = 400, bottom = 400;
        while (top > 0 && grey(left, top - 1)) top--;
        while (bottom < 799 && grey(left, bottom + 1)) bottom++;
        return Rect{left, top, right - left + 1, bottom - top + 1};
    }

    /* The first and last rows and columns of a rectangle of the shot that
     * hold text: pixels brighter than 60 % grey. Rect{} when there are none. */
    static Rect text_in(const Screenshot &shot, int x0, int y0, int w, int h)
    {
        int left = -1, right = -1, top = -1, bottom = -1;
        for (int y = y0; y < y0 + h; y++)
            for (int x = x0; x < x0 + w; x++) {
                const std::array<int, 3> p = shot.pixel(x, y);
                if (p[0] + p[1] + p[2] < 3 * 153) continue;
                if (left < 0 || x < left) left = x;
                if (x > right) right = x;
                if (top < 0) top = y;
                bottom = y;
            }
        if (left < 0) return Rect{};
        return Rect{left, top, right - left + 1, bottom - top + 1};
    }

    /* Every check of one scale on the shot of the opened window. */
    static void check_window(float s, int font_px)
    {
        EXPECT_NE(scale_line.find("ui scale " + std::string(s == 1 ? "1.00" : "1.50")), std::string::npos)
            << scale_line;
        EXPECT_NE(scale_line.find("font " + std::to_string(font_px) + " px"), std::string::npos) << scale_line;
        EXPECT_FLOAT_EQ(app->ui_scale, s);

        Screenshot shot;
        open_and_shoot(&shot, s == 1 ? "libraries-96" : "libraries-144");
        if (::testing::Test::HasFatalFailure()) return;
        const Q_GUI_WINDOW *win = q_gui_get_window(app->gui, ui_libs_window());
        ASSERT_NE(win, nullptr);
        const int title = (int)win->titlebar_h;

        /* 620 wide and 448 high below its title bar, times the scale, with
         * its outline; centred both ways on the 1280 x 800 display */
        const Rect r = outline(shot);
        ASSERT_GE(r.x, 0) << "no window outline in " << shot.path();
        EXPECT_NEAR(r.w, 620 * s + 1, 1) << shot.path();
        EXPECT_NEAR(r.x + (r.w - 1) / 2.0, 639.5, 1.0) << r.x << "+" << r.w;
        /* the corners are rounded: the straight side is a little shorter */
        EXPECT_NEAR(r.h, 448 * s + title, 12) << shot.path();
        EXPECT_LE(r.h, 448 * s + title + 1);
        EXPECT_NEAR(r.y + (r.h - 1) / 2.0, 399.5, 1.0) << r.y << "+" << r.h;
        const int wx = (int)lroundf(640 - 310 * s), wy = (int)lroundf(400 - (448 * s + title) / 2);

        /* "Libraries" in the title bar, in the scale's font: its letters
         * stand between two thirds and one and a half times the font's
         * size high */
        const Rect t = text_in(shot, wx + 2, wy + 2, (int)(560 * s), title - 4);
        ASSERT_GT(t.w, 0) << "no title in " << shot.path();
        EXPECT_GE(t.h, font_px * 2 / 3) << shot.path();
        EXPECT_LE(t.h, font_px * 3 / 2) << shot.path();
        const int body = wy + title;

        /* the library combo's first name, and the version, state and use
         * lines below it, each in its own row */
        for (const int row : {8, 36, 60, 108}) {
            const Rect line = text_in(shot, wx + (int)(8 * s), body + (int)(row * s), (int)(604 * s), (int)(24 * s));
            EXPECT_GT(line.w, 0) << "nothing written in the row at " << row << " of " << shot.path();
        }
        /* the note under the panel */
        const Rect note = text_in(shot, wx + (int)(8 * s), body + (int)(364 * s), (int)(604 * s), (int)(48 * s));
        EXPECT_GT(note.w, 0) << "no note in " << shot.path();

        /* "Close" on its button at the foot, inside the window and clear of
         * the button's sides */
        const int bx = wx + (int)(522 * s), by = body + (int)(416 * s), bw = (int)(90 * s), bh = (int)(24 * s);
        const Rect close = text_in(shot, bx, by, bw, bh);
        ASSERT_GT(close.w, 0) << "no Close button text in " << shot.path();
        EXPECT_GT(close.x, bx + 2);
        EXPECT_LT(close.x + close.w, bx + bw - 2);
        EXPECT_GE(close.h, font_px / 2) << shot.path();
        EXPECT_LT(by + bh, r.y + r.h) << "the button stands inside the window";

        /* Little CMS's panel: "Embedded profiles" and "Camera profiles"
         * each a label left of its combo box, the intent's name written in
         * the box, the label short of the box (x 202); then the checkbox's
         * text from the left margin */
        const int combo = ui_libs_widget(LIBS_W_COMBO);
        int cms = -1;
        for (int i = 0; i < q_gui_combobox_get_count(app->gui, combo); i++)
            if (strcmp(q_gui_combobox_get_item_text(app->gui, combo, i), "Little CMS") == 0) cms = i;
        ASSERT_GE(cms, 0);
        q_gui_combobox_set_selected(app->gui, combo, cms);
        ui_libs_choose(app, cms);
        draw_frame(app);
        al_flip_display();
        Screenshot panel;
        ASSERT_TRUE(panel.take(s == 1 ? "libraries-cms-96" : "libraries-cms-144")) << panel.error();
        for (const int row : {0, 1}) {
            const int y = body + (int)((140 + 28 * row) * s);
            const Rect label = text_in(panel, wx + (int)(8 * s), y, (int)(194 * s), (int)(24 * s));
            ASSERT_GT(label.w, 0) << "no label in panel row " << row << " of " << panel.path();
            EXPECT_LT(label.x + label.w, wx + (int)(202 * s)) << "the label runs into its box";
            EXPECT_GE(label.h, font_px / 2);
            const Rect value = text_in(panel, wx + (int)(202 * s), y, (int)(410 * s), (int)(24 * s));
            EXPECT_GT(value.w, 0) << "nothing in the box of panel row " << row << " of " << panel.path();
        }
        const Rect check = text_in(panel, wx + (int)(8 * s), body + (int)(196 * s), (int)(604 * s), (int)(24 * s));
        EXPECT_GT(check.w, 0) << "no checkbox text in " << panel.path();
        const Rect empty = text_in(panel, wx + (int)(8 * s), body + (int)(228 * s), (int)(604 * s), (int)(120 * s));
        EXPECT_EQ(empty.w, 0) << "the panel has three rows: nothing below them in " << panel.path();
        /* its note, longer than the window is wide, wraps onto a second
         * line within the note's 48 rows rather than being cut short */
        const Rect long_note =
            text_in(panel, wx + (int)(8 * s), body + (int)(364 * s), (int)(604 * s), (int)(48 * s));
        EXPECT_GT(long_note.h, font_px * 3 / 2) << "the note is one line in " << panel.path();
    }

    static inline std::string scale_line;
};

class LibrariesShotAt96 : public LibrariesShots {
protected:
    static void SetUpTestSuite() { start_at("96"); }
};

class LibrariesShotAt144 : public LibrariesShots {
protected:
    static void SetUpTestSuite() { start_at("144"); }
};

} // namespace

TEST_F(LibrariesShotAt96, TheWindowStandsCentredAtItsOwnSize)
{
    check_window(1.0f, 14);
}

TEST_F(LibrariesShotAt144, TheWindowIsOneAndAHalfTimesAsLargeWithItsButtonOnScreen)
{
    check_window(1.5f, 21);
}
