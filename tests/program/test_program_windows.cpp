/* The real program's screenshot with the About, Shortcuts, Settings,
 * Export and Tasks windows opened by their self-test states: each window stands centred
 * over the loupe's grey in the shot, at its own size. The program runs
 * with --accel=cpu, so that no run waits for OpenCL kernels. */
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
    /* 460 wide, centred: x 410 to 869 (its left edge lies past the
     * loupe's, which starts at 430); at least 496 high with its title
     * bar, centred down the middle */
    const Box row = not_grey(shot, 550, 1, 430, 400);
    EXPECT_EQ(row.x, 430);
    EXPECT_EQ(row.x + row.w - 1, 869);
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
