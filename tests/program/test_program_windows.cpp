/* The real program's screenshot with the About, Shortcuts, Settings,
 * Export, Tasks and Help windows opened by their self-test states: each
 * window stands centred over the loupe's grey in the shot, at its own
 * size. The program runs with --accel=cpu, so that no run waits for
 * OpenCL kernels. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <cstdio>
#include <string>
#include <vector>

#include "display_test.h"
#include "program_run.h"
#include "test_support.h"

namespace {

const std::string LOUPE = "26,26,26";

class ProgramWindowShots : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why = display_attach();
        if (!why.empty()) GTEST_SKIP() << why;
    }
    static std::string pixel(ALLEGRO_BITMAP *b, int x, int y)
    {
        unsigned char r, g, bl;
        al_unmap_rgb(al_get_pixel(b, x, y), &r, &g, &bl);
        return std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(bl);
    }
    /* The shot of a run with the state option: the first and last columns
     * of row y, and the first and last rows of column x, between the given
     * bounds, that are not the loupe's grey (-1 when none). */
    struct Extent {
        int left = -1, right = -1, top = -1, bottom = -1;
    };
    static Extent shot_extent(const char *state, int y, int x0, int x1, int x, int y0, int y1)
    {
        Extent e;
        ProgramRun run(VELT_PROGRAM, std::string("shot-") + state);
        const std::string shot = run.home() + "/frame.png";
        /* a loaded machine may take a while to start a sanitized program */
        EXPECT_EQ(run.run({"--accel=cpu", std::string("--selftest-") + state, "--selftest-shot=" + shot}, 240), 0)
            << run.err();
        EXPECT_EQ(run.err().find("Sanitizer"), std::string::npos) << run.err();
        ALLEGRO_BITMAP *b = al_load_bitmap(shot.c_str());
        if (!b) {
            ADD_FAILURE() << "no shot at " << shot;
            return e;
        }
        EXPECT_EQ(al_get_bitmap_width(b), 1280);
        EXPECT_EQ(al_get_bitmap_height(b), 800);
        al_lock_bitmap(b, ALLEGRO_PIXEL_FORMAT_ANY, ALLEGRO_LOCK_READONLY);
        for (int i = x0; i < x1; i++)
            if (pixel(b, i, y) != LOUPE) {
                if (e.left < 0) e.left = i;
                e.right = i;
            }
        for (int j = y0; j < y1; j++)
            if (pixel(b, x, j) != LOUPE) {
                if (e.top < 0) e.top = j;
                e.bottom = j;
            }
        al_unlock_bitmap(b);
        al_destroy_bitmap(b);
        return e;
    }
};

/* One CTest test per suite: a run each, so that a slow start-up of one
 * does not use up the others' time. */
class ProgramAboutShot : public ProgramWindowShots {};
class ProgramShortcutsShot : public ProgramWindowShots {};
class ProgramSettingsShot : public ProgramWindowShots {};
class ProgramHelpShot : public ProgramWindowShots {};

} // namespace

TEST_F(ProgramAboutShot, AboutShowsItsBoxCentred)
{
    /* 340 wide: x 470 to 809 over the loupe's grey, and its outline */
    const Extent e = shot_extent("about", 300, 430, 980, 640, 70, 715);
    EXPECT_NEAR(e.left, 470, 1);
    EXPECT_NEAR(e.right, 809, 1);
    EXPECT_NEAR((e.left + e.right) / 2.0, 639.5, 1.0) << e.left << ".." << e.right;
    ASSERT_GE(e.top, 0);
    EXPECT_NEAR((e.top + e.bottom) / 2.0, 400.0, 1.0) << e.top << ".." << e.bottom;
}

TEST_F(ProgramShortcutsShot, ShortcutsShowsItsWindowCentred)
{
    /* 720 wide, 390 and a title bar high: it covers the loupe's width and
     * stands centred down the middle */
    const Extent e = shot_extent("shortcuts", 400, 430, 980, 640, 70, 715);
    EXPECT_EQ(e.left, 430);
    EXPECT_EQ(e.right, 979);
    ASSERT_GE(e.top, 0);
    EXPECT_GT(e.bottom - e.top, 390);
    EXPECT_NEAR((e.top + e.bottom) / 2.0, 400.0, 1.0) << e.top << ".." << e.bottom;
}

TEST_F(ProgramHelpShot, HelpShowsItsWindowCentred)
{
    /* 860 wide, 560 and a title bar high: wider than the loupe, centred
     * down the middle */
    const Extent e = shot_extent("help", 400, 430, 980, 640, 70, 715);
    EXPECT_EQ(e.left, 430);
    EXPECT_EQ(e.right, 979);
    ASSERT_GE(e.top, 0);
    EXPECT_GT(e.bottom - e.top, 560);
    EXPECT_NEAR((e.top + e.bottom) / 2.0, 400.0, 1.0) << e.top << ".." << e.bottom;
}

TEST_F(ProgramSettingsShot, SettingsShowsItsWindowFromTheTop)
{
    /* taller than the display: it starts at the top and covers the loupe */
    const Extent e = shot_extent("settings", 400, 430, 980, 640, 70, 715);
    EXPECT_EQ(e.left, 430);
    EXPECT_EQ(e.right, 979);
    EXPECT_EQ(e.top, 70);
    EXPECT_EQ(e.bottom, 714);
}

/* The Export dialog and the Tasks window opened by their shot states, read
 * by ImageMagick: in the shot, the first and last pixels that are not the
 * loupe's grey along the row through the middle of the loupe and along
 * its middle column give each window's edges, centred on the display at
 * its own size. */
namespace {

/* "W H X Y" of what is not the loupe's grey in a strip of the shot: the
 * strip is cut out, framed in the grey, the grey made black and the
 * bounding box of the rest asked for (ImageMagick's %@). */
struct Box {
    int w = 0, h = 0, x = -1, y = -1;
};

Box not_grey(const std::string &shot, int w, int h, int x, int y)
{
    std::string out, err;
    const std::string crop = std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" +
                             std::to_string(y);
    const int rc = display_run({"convert", shot, "-crop", crop, "+repage", "-bordercolor", "rgb(" + LOUPE + ")",
                                "-border", "1", "-fill", "black", "-opaque", "rgb(" + LOUPE + ")", "-format", "%@",
                                "info:"},
                               &out, &err);
    Box b;
    EXPECT_EQ(rc, 0) << err;
    /* WxH+X+Y, in the framed strip */
    if (sscanf(out.c_str(), "%dx%d+%d+%d", &b.w, &b.h, &b.x, &b.y) != 4) {
        ADD_FAILURE() << "ImageMagick said \"" << out << "\"";
        return Box{};
    }
    b.x += x - 1;
    b.y += y - 1;
    return b;
}

class ProgramExportShot : public ProgramWindowShots {};
class ProgramTasksShot : public ProgramWindowShots {};

/* The shot of a run with the state option; "" when none was written. */
std::string state_shot(const char *state)
{
    ProgramRun run(VELT_PROGRAM, std::string("shot-") + state); /* its home stays after the run */
    const std::string shot = run.home() + "/frame.png";
    EXPECT_EQ(run.run({"--accel=cpu", std::string("--selftest-") + state, "--selftest-shot=" + shot}, 240), 0)
        << run.err();
    EXPECT_EQ(run.err().find("Sanitizer"), std::string::npos) << run.err();
    EXPECT_NE(run.err().find("selftest-shot: wrote " + shot), std::string::npos) << run.err();
    return test_exists(shot) ? shot : "";
}

} // namespace

TEST_F(ProgramExportShot, ExportShowsItsDialogCentred)
{
    const std::string shot = state_shot("export");
    ASSERT_FALSE(shot.empty());
    /* 469 wide, so that its Encoding lists show every entry whole,
     * centred on whole pixels: x 405 to 873 (its left edge lies past the
     * loupe's, which starts at 430); at least 496 high with its title bar,
     * centred down the middle */
    const Box row = not_grey(shot, 550, 1, 430, 400);
    EXPECT_EQ(row.x, 430);
    EXPECT_EQ(row.x + row.w - 1, 873);
    const Box column = not_grey(shot, 1, 645, 640, 70);
    EXPECT_GE(column.h, 496);
    EXPECT_NEAR(column.y + (column.h - 1) / 2.0, 400.0, 1.0) << column.y << "+" << column.h;
}

TEST_F(ProgramTasksShot, TasksShowsItsWindowCentred)
{
    const std::string shot = state_shot("tasks");
    ASSERT_FALSE(shot.empty());
    /* 860 wide: it covers the loupe's width; at least 420 high, centred
     * down the middle */
    const Box row = not_grey(shot, 550, 1, 430, 400);
    EXPECT_EQ(row.x, 430);
    EXPECT_EQ(row.x + row.w - 1, 979);
    const Box column = not_grey(shot, 1, 645, 640, 70);
    EXPECT_GE(column.h, 420);
    EXPECT_NEAR(column.y + (column.h - 1) / 2.0, 400.0, 1.0) << column.y << "+" << column.h;
}

/* The About, Shortcuts and Settings windows at a UI scale of 1.5: the
 * program runs on an X server of the test's own whose resources say
 * Xft.dpi 144, as a desktop set to 150 % writes them. Each window is found
 * by its outline in its state's shot; it is 1.5 times its width at scale
 * 1, centred, and within the display, and the buttons along its foot stand
 * on the screen. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

/* Xvfb started and stopped by the display tests' own helper; the
 * resources sit on its root window through a connection held while the
 * server runs (a server whose last client leaves resets its root's
 * properties). */
class ScaledServer {
public:
    explicit ScaledServer(const std::string &dpi)
    {
        dir_ = test_make_dir("xvfb-" + dpi);
        if (display_run({VELT_XVFB_PROGRAM, "start", dir_}, nullptr, nullptr, 30) != 0) return;
        started_ = true;
        std::string number = test_read_file(dir_ + "/display");
        while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
        if (number.empty() || !(x_ = XOpenDisplay(number.c_str()))) return;
        const std::string resources = "Xft.dpi:\t" + dpi + "\n";
        XChangeProperty(x_, DefaultRootWindow(x_), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(resources.c_str()), (int)resources.size());
        XSync(x_, False);
        display_ = number;
    }
    ~ScaledServer()
    {
        if (x_) XCloseDisplay(x_);
        if (started_) display_run({VELT_XVFB_PROGRAM, "stop", dir_}, nullptr, nullptr, 30);
    }
    ScaledServer(const ScaledServer &) = delete;
    ScaledServer &operator=(const ScaledServer &) = delete;
    /* ":N", or "" when the server or its resources could not be set up. */
    const std::string &display() const { return display_; }

private:
    std::string dir_, display_;
    Display *x_ = nullptr;
    bool started_ = false;
};

/* The shot of a run on the server with the state option; "" when none was
 * written. The run must have taken the scale. */
std::string scaled_shot(const ScaledServer &server, const std::string &state)
{
    ProgramRun run(VELT_PROGRAM, "scaled-" + state);
    run.set_env("DISPLAY", server.display());
    const std::string shot = run.home() + "/frame.png";
    EXPECT_EQ(run.run({"--accel=cpu", "--selftest-" + state, "--selftest-shot=" + shot}, 240), 0) << run.err();
    EXPECT_EQ(run.err().find("Sanitizer"), std::string::npos) << run.err();
    EXPECT_TRUE(messages_in_order(run.log_messages(), {"ui scale 1.50 (dpi scale 1.50), font 21 px"})) << run.err();
    return test_exists(shot) ? shot : "";
}

/* The window's outline in the shot. A window is drawn with a one-pixel
 * outline in its title bar's grey (84,84,84): its sides are the nearest
 * columns left and right of the middle that hold that grey on every row
 * from 300 to 500 (no control inside a window has a side that long), and
 * its top and bottom are where the left side's run through row 400 ends,
 * short of the rounded corners.
 * Box{} when there is no such column. */
Box outline(const std::string &shot)
{
    Box b;
    ALLEGRO_BITMAP *bmp = al_load_bitmap(shot.c_str());
    if (!bmp) {
        ADD_FAILURE() << "cannot load " << shot;
        return b;
    }
    const int W = al_get_bitmap_width(bmp), H = al_get_bitmap_height(bmp);
    al_lock_bitmap(bmp, ALLEGRO_PIXEL_FORMAT_ANY, ALLEGRO_LOCK_READONLY);
    const auto edge = [&](int x, int y) {
        unsigned char r, g, bl;
        al_unmap_rgb(al_get_pixel(bmp, x, y), &r, &g, &bl);
        return r == 84 && g == 84 && bl == 84;
    };
    const auto side = [&](int x) {
        for (int y = 300; y <= 500; y++)
            if (!edge(x, y)) return false;
        return true;
    };
    int left = -1, right = -1;
    for (int x = W / 2; x >= 0 && left < 0; x--)
        if (side(x)) left = x;
    for (int x = W / 2; x < W && right < 0; x++)
        if (side(x)) right = x;
    if (left >= 0 && right >= 0 && H > 400) {
        int top = 400, bottom = 400;
        while (top > 0 && edge(left, top - 1)) top--;
        while (bottom < H - 1 && edge(left, bottom + 1)) bottom++;
        b = Box{right - left + 1, bottom - top + 1, left, top};
    }
    al_unlock_bitmap(bmp);
    al_destroy_bitmap(bmp);
    return b;
}

/* The share of the strip's pixels brighter than 60 %: the light label text
 * of buttons, 0 where there is none. */
double light_share(const std::string &shot, int x, int y, int w, int h)
{
    std::string out, err;
    const std::string crop = std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" +
                             std::to_string(y);
    EXPECT_EQ(display_run({"convert", shot, "-crop", crop, "+repage", "-colorspace", "Gray", "-threshold", "60%",
                           "-format", "%[fx:mean]", "info:"},
                          &out, &err),
              0)
        << err;
    return atof(out.c_str());
}

/* Rows a window's rounded corner takes off its straight sides. */
const int ROUNDED = 4;

/* Each window's run, one suite each. */
class ProgramScaledAboutShot : public ProgramWindowShots {};
class ProgramScaledShortcutsShot : public ProgramWindowShots {};
class ProgramScaledSettingsShot : public ProgramWindowShots {};

/* The window the state opens, at scale 1.5; its shot in *shot. */
Box scaled_window(const char *state, std::string *shot)
{
    ScaledServer server("144");
    EXPECT_FALSE(server.display().empty()) << "no X server with Xft.dpi 144";
    if (server.display().empty()) return Box{};
    *shot = scaled_shot(server, state);
    if (shot->empty()) {
        ADD_FAILURE() << "no shot was written";
        return Box{};
    }
    return outline(*shot);
}

} // namespace

TEST_F(ProgramScaledAboutShot, AboutIsOneAndAHalfTimesAsWideWithItsButtonsOnScreen)
{
    std::string shot;
    const Box b = scaled_window("about", &shot);
    /* 510 wide with its outline, centred; 33 lines of text do not fit 800
     * pixels at this scale, so the box gives up empty lines and fills the
     * display's height exactly */
    EXPECT_NEAR(b.w, 511, 1);
    EXPECT_NEAR(b.x + (b.w - 1) / 2.0, 639.5, 1.0) << b.x << "+" << b.w;
    EXPECT_EQ(b.y, ROUNDED);
    EXPECT_EQ(b.y + b.h, 800 - ROUNDED);
    /* "Copy versions" and "Close" in the 39-pixel row above the box's
     * 9-pixel foot */
    ASSERT_FALSE(shot.empty());
    EXPECT_GT(light_share(shot, b.x + 9, b.y + b.h - 9 - 39, b.w - 18, 39), 0.02);
}

TEST_F(ProgramScaledShortcutsShot, ShortcutsIsOneAndAHalfTimesAsWideWithItsButtonsOnScreen)
{
    std::string shot;
    const Box b = scaled_window("shortcuts", &shot);
    /* 1080 wide, 585 and a title bar high, centred both ways (the rounded
     * corners take as much off the top as off the foot) */
    EXPECT_NEAR(b.w, 1081, 1);
    EXPECT_NEAR(b.x + (b.w - 1) / 2.0, 639.5, 1.0) << b.x << "+" << b.w;
    EXPECT_GT(b.h, 585);
    EXPECT_LT(b.h, 640);
    EXPECT_NEAR(b.y + (b.h - 1) / 2.0, 399.5, 1.0) << b.y << "+" << b.h;
    /* "Restore defaults" and "Close" along its foot */
    ASSERT_FALSE(shot.empty());
    EXPECT_GT(light_share(shot, b.x + 9, b.y + b.h - 9 - 39, b.w - 18, 39), 0.02);
}

TEST_F(ProgramScaledSettingsShot, SettingsIsOneAndAHalfTimesAsWideFromTheTop)
{
    std::string shot;
    const Box b = scaled_window("settings", &shot);
    /* 1359 high, so it is cut to the display's height from the top and
     * scrolls down. Built 1047 wide, it is widened to 1058 so that its
     * 20 pixel scrollbar clears the right column (1038 from its left edge):
     * left edge at 111, centred; the first upright line right of the middle
     * is the bar's edge, just past that column */
    EXPECT_EQ(b.x, 111);
    EXPECT_EQ(b.x + b.w - 1, 111 + 1039) << b.x << "+" << b.w;
    EXPECT_EQ(b.y, ROUNDED);
    EXPECT_GE(b.y + b.h, 800 - ROUNDED - 12) << "a window taller than the display reaches its foot";
}
