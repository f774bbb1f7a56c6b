/* The shown photograph's histogram: what it keeps of a record or an image,
 * its peak, and what it draws (probed on a memory bitmap). */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_primitives.h>
#include <array>
#include <cstring>

#include "pipe/pipe_image.h"
#include "ui/ui_histogram.h"

namespace {

class Histogram : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(al_init());
        ASSERT_TRUE(al_init_primitives_addon());
    }
    void SetUp() override
    {
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        target = al_create_bitmap(W, H);
        ASSERT_NE(target, nullptr);
        al_set_target_bitmap(target);
        al_clear_to_color(al_map_rgba(0, 0, 0, 0));
        memset(&h, 0, sizeof h);
    }
    void TearDown() override
    {
        ui_histogram_set(nullptr);
        al_set_target_bitmap(nullptr);
        al_destroy_bitmap(target);
    }
    /* Pixels that are not fully transparent black, in a column range. */
    int painted(int x0, int x1, int y0 = 0, int y1 = H)
    {
        int n = 0;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++) {
                unsigned char r, g, b, a;
                al_unmap_rgba(al_get_pixel(target, x, y), &r, &g, &b, &a);
                n += (r | g | b | a) != 0;
            }
        return n;
    }
    std::array<int, 4> at(int x, int y)
    {
        unsigned char r, g, b, a;
        al_unmap_rgba(al_get_pixel(target, x, y), &r, &g, &b, &a);
        return {r, g, b, a};
    }
    static constexpr int W = 276, H = 120;
    ALLEGRO_BITMAP *target = nullptr;
    PIPE_HISTOGRAM h;
};

} // namespace

TEST_F(Histogram, OnlyTheEndBinsGivePeakZeroAndDrawNothingNotEvenTheClipMarks)
{
    for (int c = 0; c < 3; c++) {
        h.bins[c][0] = 500;
        h.bins[c][255] = 700;
        h.clip_low[c] = 500;
        h.clip_high[c] = 700;
    }
    ui_histogram_set(&h);
    EXPECT_TRUE(ui_histogram_valid());
    EXPECT_EQ(ui_histogram_peak(), 0u);
    EXPECT_EQ(ui_histogram_bin(1, 255), 700u);
    ui_histogram_draw(10, 10, 256, 100, 1.0f);
    EXPECT_EQ(painted(0, W), 0);
}

TEST_F(Histogram, KeepsBinsAndClipCountsAndRefusesOutOfRangeQueries)
{
    h.bins[0][3] = 7;
    h.bins[1][200] = 40;
    h.bins[2][254] = 41;
    h.bins[2][255] = 900; /* an end bin: not the peak */
    h.clip_low[1] = 5;
    h.clip_high[2] = 900;
    ui_histogram_set(&h);
    EXPECT_EQ(ui_histogram_peak(), 41u);
    EXPECT_EQ(ui_histogram_bin(0, 3), 7u);
    EXPECT_EQ(ui_histogram_bin(1, 200), 40u);
    EXPECT_EQ(ui_histogram_bin(3, 10), 0u);
    EXPECT_EQ(ui_histogram_bin(0, 256), 0u);
    int32_t low = -1, high = -1;
    ui_histogram_clipping(1, &low, &high);
    EXPECT_EQ(low, 5);
    EXPECT_EQ(high, 0);
    ui_histogram_clipping(2, nullptr, &high);
    EXPECT_EQ(high, 900);
    /* the counts one at a time: the top (1) or the bottom (0) */
    EXPECT_EQ(ui_histogram_clipped(2, 1), 900u);
    EXPECT_EQ(ui_histogram_clipped(2, 0), 0u);
    EXPECT_EQ(ui_histogram_clipped(1, 0), 5u);
    EXPECT_EQ(ui_histogram_clipped(3, 1), 0u);
    low = high = -7;
    ui_histogram_clipping(3, &low, &high);
    EXPECT_EQ(low, -7);
    EXPECT_EQ(high, -7);
}

TEST_F(Histogram, CurvesStayInsideTheRectangleAndClipMarksSitInTheirBands)
{
    /* green: the peak in bin 64, the end bin three times as high */
    h.bins[1][64] = 100;
    h.bins[1][255] = 300;
    h.clip_high[0] = 1; /* red band, right edge */
    h.clip_low[2] = 1;  /* blue band, left edge */
    ui_histogram_set(&h);
    const float x = 10, y = 10, w = 255, hh = 99;
    ui_histogram_draw(x, y, w, hh, 1.0f);
    /* nothing above or below the rectangle */
    EXPECT_EQ(painted(0, W, 0, 9), 0);
    EXPECT_EQ(painted(0, W, 111, H), 0);
    /* the peak and the end bin above it both reach the top edge */
    EXPECT_GT(at(10 + 64, 10)[1] + at(10 + 64, 9)[1], 100);
    EXPECT_GT(at(10 + 254, 10)[1] + at(10 + 254, 9)[1], 100);
    /* bins of 0 lie on the bottom edge, where blue, drawn last, covers
     * the others */
    EXPECT_GT(at(10 + 30, 108)[2] + at(10 + 30, 109)[2] + at(10 + 30, 110)[2], 100);
    /* red high mark from x + w - 4 to x + w - 1 in the first third */
    EXPECT_EQ(at(10 + 255 - 3, 10 + 16), (std::array<int, 4>{229, 0, 0, 229}));
    EXPECT_EQ(at(10 + 255 - 3, 10 + 50)[0], 0); /* not in the green band */
    /* blue low mark from x + 1 to x + 4 in the last third */
    EXPECT_EQ(at(10 + 2, 10 + 82), (std::array<int, 4>{0, 0, 229, 229}));
    EXPECT_EQ(at(10 + 2, 10 + 16)[2], 0);

    ui_histogram_clear(nullptr);
    al_clear_to_color(al_map_rgba(0, 0, 0, 0));
    ui_histogram_draw(x, y, w, hh, 1.0f);
    EXPECT_EQ(painted(0, W), 0);
    EXPECT_FALSE(ui_histogram_valid());
}

TEST_F(Histogram, FromAnImageCountsSrgbLevels)
{
    /* linear 0.1277 encodes to sRGB 100.5 of 256, the middle of level 100;
     * 2.0 clips high, -0.1 low */
    PIPE_IMAGE *img = pipe_image_new(4, 2);
    ASSERT_NE(img, nullptr);
    for (int i = 0; i < 8; i++) {
        float v = i < 6 ? 0.1277f : i == 6 ? 2.0f : -0.1f;
        img->rgb[i * 3] = img->rgb[i * 3 + 1] = img->rgb[i * 3 + 2] = v;
    }
    ui_histogram_from_image(img);
    EXPECT_EQ(ui_histogram_bin(0, 100), 6u);
    EXPECT_EQ(ui_histogram_bin(2, 100), 6u);
    EXPECT_EQ(ui_histogram_peak(), 6u);
    int32_t low = 0, high = 0;
    ui_histogram_clipping(1, &low, &high);
    EXPECT_EQ(low, 1);
    EXPECT_EQ(high, 1);
    ui_histogram_from_image(nullptr);
    EXPECT_FALSE(ui_histogram_valid());
    EXPECT_EQ(ui_histogram_bin(0, 100), 0u);
    pipe_image_free(&img);
}
