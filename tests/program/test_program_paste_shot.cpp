/* The real program's screenshot in the paste state: the Copy settings
 * dialog (560 by 624 and its title bar) stands centred over the loupe's
 * grey. The program runs
 * with --accel=cpu, so that no run waits for OpenCL kernels. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <string>

#include "display_test.h"
#include "program_run.h"
#include "test_support.h"

namespace {

const std::string LOUPE = "26,26,26";

std::string pixel(ALLEGRO_BITMAP *b, int x, int y)
{
    unsigned char r, g, bl;
    al_unmap_rgb(al_get_pixel(b, x, y), &r, &g, &bl);
    return std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(bl);
}

class ProgramPasteShot : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why = display_attach();
        if (!why.empty()) GTEST_SKIP() << why;
    }
};

} // namespace

TEST_F(ProgramPasteShot, PasteShowsTheCopySettingsDialogCentred)
{
    ProgramRun run(VELT_PROGRAM, "shot-paste");
    const std::string shot = run.home() + "/frame.png";
    ASSERT_EQ(run.run({"--accel=cpu", "--selftest-paste", "--selftest-shot=" + shot}, 240), 0) << run.err();
    EXPECT_EQ(run.err().find("Sanitizer"), std::string::npos) << run.err();
    EXPECT_NE(run.err().find("selftest-shot: wrote " + shot), std::string::npos) << run.err();
    ALLEGRO_BITMAP *b = al_load_bitmap(shot.c_str());
    ASSERT_NE(b, nullptr) << "no shot at " << shot;
    ASSERT_EQ(al_get_bitmap_width(b), 1280);
    ASSERT_EQ(al_get_bitmap_height(b), 800);
    al_lock_bitmap(b, ALLEGRO_PIXEL_FORMAT_ANY, ALLEGRO_LOCK_READONLY);
    /* along the loupe's middle row (the loupe starts at x 430) and its
     * middle column: where the pixels stop being the loupe's grey */
    int right = -1, top = -1, bottom = -1;
    for (int x = 430; x < 980; x++)
        if (pixel(b, x, 400) != LOUPE) right = x;
    const bool covers_left = pixel(b, 430, 400) != LOUPE;
    for (int y = 70; y < 715; y++)
        if (pixel(b, 640, y) != LOUPE) {
            if (top < 0) top = y;
            bottom = y;
        }
    al_unlock_bitmap(b);
    al_destroy_bitmap(b);
    /* 560 wide, centred: x 360 to 919; 624 high under a title bar of 28,
     * centred: y 74 to 725, past the loupe's bottom (714) */
    EXPECT_TRUE(covers_left);
    EXPECT_EQ(right, 919);
    EXPECT_EQ(top, 74);
    EXPECT_EQ(bottom, 714);
}
