/* The real program's screenshot with the About, Shortcuts and Settings
 * windows opened by their self-test states: each window stands centred
 * over the loupe's grey in the shot, at its own size. The program runs
 * with --accel=cpu, so that no run waits for OpenCL kernels. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <string>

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
