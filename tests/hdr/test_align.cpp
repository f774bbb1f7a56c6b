/* Alignment of bracket frames: the bitmap pyramids, their comparison, the
 * coarse-to-fine shift, the turn search and the turning of whole images
 * with the margins a turned frame keeps. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "hdr/hdr.h"
#include "hdr/hdr_int.h"
#include "hdr_test_util.h"
#include "q_parallel.h"

namespace {

/* A level of the given bytes (not owned by a pyramid). */
struct Level {
    // The level keeps a bare pointer into this vector's storage, so bytes must not be resized
    // after construction, and a copied Level would still point into the vector it was copied from.
    std::vector<uint8_t> bytes;
    HDR_LEVEL level;
    // The caller passes exactly w * h bytes, row by row; the size is not checked here.
    Level(uint32_t w, uint32_t h, std::vector<uint8_t> b) : bytes(std::move(b))
    {
        level.width = w;
        level.height = h;
        level.bits = bytes.data();
    }
};

/* The frame a camera would see after turning by degrees and moving by
 * (dx, dy): turning it back by degrees and shifting by (dx, dy) meets the
 * image again. */
PIPE_IMAGE *turned_frame(uint32_t w, uint32_t h, double degrees, int dx, int dy, double gain = 1.0)
{
    // The fixed seed makes each call show the same scene, so frames differ from the reference by
    // turn, shift and gain alone.
    HdrScene scene(11);
    const double t = degrees * M_PI / 180.0, c = std::cos(t), s = std::sin(t);
    return hdr_test_image(w, h, [&](uint32_t x, uint32_t y, float *p) {
        // Offsets run from the frame's centre to the pixel's centre. Without a turn, dx = 4 and dy
        // = -3 make frame pixel (x + 4, y - 3) show what the reference has at (x, y).
        double qx = x + 0.5 - w / 2.0, qy = y + 0.5 - h / 2.0;
        double px = c * qx + s * qy + w / 2.0 - dx, py = -s * qx + c * qy + h / 2.0 - dy;
        double rgb[3];
        scene.radiance3(px, py, w, h, rgb);
        // The brightest radiance is a little under 3.5, so a quarter of it stays below 1 at gain
        // 1; at gain 2 the highlights clip at 1, as in an overexposed frame.
        for (int k = 0; k < 3; k++) p[k] = (float)std::fmin(rgb[k] * 0.25 * gain, 1.0);
    });
}

// ---- pyramids ----

TEST(HdrPyramid, LevelsHalveWhileBothSidesReach128)
{
    // Sides halve rounding down, and a further level is made while both are at least 128: 513 x
    // 1031 goes to 256 x 515, 128 x 257 and 64 x 128, four levels. One short side is enough to
    // stop, as in 300 x 127.
    struct Row {
        uint32_t w, h;
        int levels;
        uint32_t last_w, last_h;
    } rows[] = {
        {100, 300, 1, 100, 300}, {300, 127, 1, 300, 127}, {128, 128, 2, 64, 64},
        {300, 200, 2, 150, 100}, {480, 360, 3, 120, 90},  {513, 1031, 4, 64, 128},
    };
    for (const Row &r : rows) {
        PIPE_IMAGE *img = hdr_test_image(r.w, r.h, [](uint32_t x, uint32_t y, float *p) {
            p[0] = p[1] = p[2] = 0.4f + 0.3f * sinf(0.05f * (float)x) * cosf(0.07f * (float)y);
        });
        HDR_PYRAMID p;
        ASSERT_EQ(pyramid_build(img, &p), 0);
        EXPECT_EQ(p.levels, r.levels) << r.w << "x" << r.h;
        EXPECT_EQ(p.level[p.levels - 1].width, r.last_w) << r.w << "x" << r.h;
        EXPECT_EQ(p.level[p.levels - 1].height, r.last_h) << r.w << "x" << r.h;
        for (int l = 0; l < p.levels; l++) {
            // A maximum of exactly 3 shows two things at once: no higher bit is set, and some
            // pixel has both its bits set.
            uint8_t most = 0;
            for (size_t i = 0; i < (size_t)p.level[l].width * p.level[l].height; i++)
                most = std::max(most, p.level[l].bits[i]);
            EXPECT_EQ(most, 3) << "level " << l << ": two bits, and something counts above the median";
        }
        pyramid_free(&p);
        EXPECT_EQ(p.levels, 0);
        EXPECT_EQ(p.level[0].bits, nullptr);
        pipe_image_free(&img);
    }
}

TEST(HdrPyramid, UniformGreyAndNoDataCountNowhere)
{
    // All pixels with data equal the median, so none lies clearly on either side of it, and -1
    // marks pixels without data. Both kinds must give 0 in both levels, 200 x 150 and 100 x 75.
    PIPE_IMAGE *grey = hdr_test_image(200, 150, [](uint32_t x, uint32_t, float *p) {
        p[0] = x < 20 ? -1.0f : 0.3f; /* a band without data */
        p[1] = p[2] = x < 20 ? -1.0f : 0.3f;
    });
    HDR_PYRAMID p;
    ASSERT_EQ(pyramid_build(grey, &p), 0);
    for (int l = 0; l < p.levels; l++)
        for (size_t i = 0; i < (size_t)p.level[l].width * p.level[l].height; i++) ASSERT_EQ(p.level[l].bits[i], 0);
    // Starting at 5 proves that find_shift writes its results. With nothing counted, no shift can
    // beat another, and the tie has to end at no shift.
    int dx = 5, dy = 5;
    find_shift(&p, &p, &dx, &dy);
    EXPECT_EQ(dx, 0);
    EXPECT_EQ(dy, 0);
    pyramid_free(&p);
    pipe_image_free(&grey);
}

// ---- comparing bitmaps ----

TEST(HdrBitmap, DifferenceIsTheShareOfCountedPixelsOnOtherSides)
{
    const uint32_t w = 21, h = 3; /* 16 at a time and a tail */
    // Bit 1 says that a pixel counts and bit 0 on which side of the median it lies: 3 is above, 2
    // is not above, and 0 or 1 is left out.
    std::vector<uint8_t> above(w * h, 3), below(w * h, 2), none(w * h, 0), mixed(w * h, 3);
    // The changed pixels sit at column 5, inside the first 16, and at columns 17 and 20, in the
    // tail of 5, so both parts of a row are exercised.
    mixed[5] = 2;
    mixed[w + 17] = 2;
    mixed[2 * w + 20] = 1; /* does not count */
    Level a(w, h, above), b(w, h, below), n(w, h, none), m(w, h, mixed);
    EXPECT_EQ(bitmap_difference(&a.level, &a.level, 0, 0), 0.0);
    EXPECT_EQ(bitmap_difference(&a.level, &b.level, 0, 0), 1.0);
    // 2.0 is the answer when no pair of counted pixels meets. It is larger than any real share, so
    // a search for the smallest difference prefers a shift with something to compare.
    EXPECT_EQ(bitmap_difference(&a.level, &n.level, 0, 0), 2.0);
    EXPECT_EQ(bitmap_difference(&a.level, &a.level, (int)w, 0), 2.0); /* no overlap */
    EXPECT_EQ(bitmap_difference(&a.level, &a.level, 0, -(int)h), 2.0);
    // Of 63 pixels one does not count, which leaves 62, and two of those lie on the other side.
    EXPECT_DOUBLE_EQ(bitmap_difference(&a.level, &m.level, 0, 0), 2.0 / 62.0);
    /* shifted by (-1, 1): the frame's (x - 1, y + 1) meets (x, y) of a for
     * x 1..20 and y 0..1, 40 pixels, of which the frame's pixel 17 of row 1
     * differs */
    EXPECT_DOUBLE_EQ(bitmap_difference(&a.level, &m.level, -1, 1), 1.0 / 40.0);
}

// ---- the shift ----

TEST(HdrShift, EqualImagesAndKnownShifts)
{
    // 512 pixels give four levels, 512, 256, 128 and 64. One pixel of shift per level, doubled on
    // the way to each finer one, reaches 8 + 4 + 2 + 1 = 15, which the last row below uses in
    // full.
    PIPE_IMAGE *ref = hdr_textured(512, 512);
    int dx = -1, dy = -1;
    ASSERT_EQ(hdr_align_images(ref, ref, &dx, &dy), 0);
    EXPECT_EQ(dx, 0);
    EXPECT_EQ(dy, 0);
    struct Row {
        int dx, dy;
        double gain; /* the frame's exposure against the reference's */
    } rows[] = {{13, -9, 1.0}, {-6, 5, 1.5}, {3, 11, 0.25}, {-15, -15, 1.0}};
    for (const Row &r : rows) {
        PIPE_IMAGE *frame = hdr_shifted(ref, r.dx, r.dy);
        // A gain keeps the order of the values, so pixels stay on their side of the median, which
        // scales along. Values above 1 clip, as 0.8 x 1.5 = 1.2 would.
        for (size_t i = 0; i < 512u * 512 * 3; i++) frame->rgb[i] = std::fmin(frame->rgb[i] * (float)r.gain, 1.0f);
        ASSERT_EQ(hdr_align_images(ref, frame, &dx, &dy), 0);
        EXPECT_EQ(dx, r.dx) << r.dx << "," << r.dy << " x" << r.gain;
        EXPECT_EQ(dy, r.dy) << r.dx << "," << r.dy << " x" << r.gain;
        pipe_image_free(&frame);
    }
    pipe_image_free(&ref);
}

TEST(HdrShift, UnderOneTwentyEightPixelsOnlyTheNineNearestShiftsAreTried)
{
    // Both sides are under 128, so there is a single level and the search reaches one pixel each
    // way. The shift (4, 3) is out of reach, yet the call still returns 0: success does not mean
    // that the true shift was found.
    PIPE_IMAGE *ref = hdr_textured(120, 100);
    int dx, dy;
    PIPE_IMAGE *near = hdr_shifted(ref, 1, -1), *far = hdr_shifted(ref, 4, 3);
    ASSERT_EQ(hdr_align_images(ref, near, &dx, &dy), 0);
    EXPECT_EQ(dx, 1);
    EXPECT_EQ(dy, -1);
    ASSERT_EQ(hdr_align_images(ref, far, &dx, &dy), 0);
    EXPECT_LE(std::abs(dx), 1);
    EXPECT_LE(std::abs(dy), 1);
    pipe_image_free(&near);
    pipe_image_free(&far);
    pipe_image_free(&ref);
}

TEST(HdrShift, RefusesWhatCannotBeCompared)
{
    PIPE_IMAGE *a = hdr_textured(64, 48), *b = hdr_textured(64, 40);
    // The size matches a, so the missing pixels are the sole reason to refuse this one. It lives
    // on the stack and is not freed.
    PIPE_IMAGE empty = {64, 48, NULL, {1, 1, 1}};
    int dx, dy;
    EXPECT_EQ(hdr_align_images(NULL, a, &dx, &dy), -1);
    EXPECT_EQ(hdr_align_images(a, NULL, &dx, &dy), -1);
    EXPECT_EQ(hdr_align_images(a, a, NULL, &dy), -1);
    EXPECT_EQ(hdr_align_images(a, a, &dx, NULL), -1);
    EXPECT_EQ(hdr_align_images(a, b, &dx, &dy), -1);
    EXPECT_EQ(hdr_align_images(a, &empty, &dx, &dy), -1);
    pipe_image_free(&a);
    pipe_image_free(&b);
}

// ---- turns ----

TEST(HdrTurn, FindsTheTurnAndTheShift)
{
    PIPE_IMAGE *ref = turned_frame(480, 360, 0.0, 0, 0);
    struct Row {
        double degrees;
        int dx, dy;
        double gain;
    } rows[] = {{2.0, 0, 0, 1.0}, {-1.25, 4, -3, 2.0}};
    HDR_PYRAMID a;
    ASSERT_EQ(pyramid_build(ref, &a), 0);
    for (const Row &r : rows) {
        PIPE_IMAGE *frame = turned_frame(480, 360, r.degrees, r.dx, r.dy, r.gain);
        HDR_PYRAMID b;
        ASSERT_EQ(pyramid_build(frame, &b), 0);
        int dx, dy;
        // This first shift, found on the still turned frame, is just the starting point for
        // find_angle.
        find_shift(&a, &b, &dx, &dy);
        float angle = find_angle(&a, &b, dx, dy, 30.0f);
        EXPECT_NEAR(angle, r.degrees, 0.1) << r.degrees;
        // Turning back by the found angle leaves a pure shift, so the pyramid must be rebuilt from
        // the turned image before the shift is searched again. The empty corners hold -1 and so do
        // not count.
        PIPE_IMAGE *back = rotate_image(frame, angle);
        HDR_PYRAMID c;
        ASSERT_EQ(pyramid_build(back, &c), 0);
        find_shift(&a, &c, &dx, &dy);
        EXPECT_EQ(dx, r.dx) << r.degrees;
        EXPECT_EQ(dy, r.dy) << r.degrees;
        /* the largest turn looked for bounds the answer */
        if (r.degrees > 1.0) {
            // The frame is turned by 2 degrees, so a search limited to 0.2 has to end exactly on
            // its limit.
            EXPECT_EQ(find_angle(&a, &b, 0, 0, 0.2f), 0.2f);
        }
        pyramid_free(&b);
        pyramid_free(&c);
        pipe_image_free(&back);
        pipe_image_free(&frame);
    }
    pyramid_free(&a);
    pipe_image_free(&ref);
}

TEST(HdrTurn, NoAngleBeyondThirtyIsTried)
{
    PIPE_IMAGE *ref = turned_frame(200, 200, 0.0, 0, 0), *frame = turned_frame(200, 200, 33.0, 0, 0);
    HDR_PYRAMID a, b;
    ASSERT_EQ(pyramid_build(ref, &a), 0);
    ASSERT_EQ(pyramid_build(frame, &b), 0);
    // One buffer serves both error_at and search_angle, since the two pyramids have equal sizes.
    // Each turn overwrites the bitmap before it.
    std::vector<uint8_t> scratch((size_t)a.level[0].width * a.level[0].height);
    /* the frame matches best at 33 degrees ... */
    auto error_at = [&](float degrees) {
        float r = 3.1415927f * degrees / 180.0f;
        bitmap_rotate(&b.level[0], cosf(r), sinf(r), scratch.data());
        HDR_LEVEL turned = {b.level[0].width, b.level[0].height, scratch.data()};
        return bitmap_difference(&a.level[0], &turned, 0, 0);
    };
    // The error at 33 degrees is below that at 30, so the stop at 30 further down comes from the
    // limit and not from a best match there.
    EXPECT_LT(error_at(33.0f), error_at(32.5f));
    EXPECT_LT(error_at(33.0f), error_at(30.0f));
    float angle;
    int dx, dy;
    /* ... but a search around 29.5 stops at 30 */
    angle = 29.5f;
    // The angle goes in as the start of the search and comes back as its answer. 29.5, 0.5 and 30
    // are exact as floats, so the result can be compared for equality.
    dx = dy = 0;
    search_angle(&a.level[0], &b.level[0], scratch.data(), 0.5f, 4, &angle, &dx, &dy);
    EXPECT_EQ(angle, 30.0f);
    pyramid_free(&a);
    pyramid_free(&b);
    pipe_image_free(&ref);
    pipe_image_free(&frame);
}

TEST(HdrTurn, MarginsOfATurnedFrame)
{
    // For small turns the margin is about half the other side times the sine, rounded up, plus
    // one. At 1 degree 2000 x 0.01745 = 34.9 gives 36 across and 3000 x 0.01745 = 52.4 gives 54
    // down. The sign does not matter, and no turn still costs one pixel.
    struct Row {
        uint32_t w, h;
        double degrees;
        int mx, my;
    } rows[] = {
        {6000, 4000, 1.0, 36, 54}, {6000, 4000, -1.0, 36, 54}, {6000, 4000, 0.0, 1, 1},
        {6000, 4000, 45.0, 759, 2001}, {100, 100, 0.5, 2, 2},
    };
    for (const Row &r : rows) {
        int mx, my;
        turn_margins(r.w, r.h, r.degrees, &mx, &my);
        EXPECT_EQ(mx, r.mx) << r.w << "x" << r.h << " " << r.degrees;
        EXPECT_EQ(my, r.my) << r.w << "x" << r.h << " " << r.degrees;
    }
}

TEST(HdrTurn, TurningAnImage)
{
    PIPE_IMAGE *img = hdr_textured(64, 64);
    // A white balance other than the usual 1 shows that the turned image takes it over from its
    // source.
    img->wb[0] = 2.0f;
    PIPE_IMAGE *same = rotate_image(img, 0.0f);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->wb[0], 2.0f);
    for (uint32_t y = 0; y < 64; y++)
        for (uint32_t x = 0; x < 64; x++) {
            const float *p = same->rgb + ((size_t)y * 64 + x) * 3, *q = img->rgb + ((size_t)y * 64 + x) * 3;
            if (x == 63 || y == 63) /* no right or lower neighbour to blend with */
                EXPECT_EQ(p[0], -1.0f);
            else
                ASSERT_EQ(memcmp(p, q, 3 * sizeof(float)), 0) << x << "," << y;
        }
    /* a quarter turn: out (x, y) takes in (63 - y, x) */
    PIPE_IMAGE *quarter = rotate_image(img, 90.0f);
    // The loops keep off the border, where a blend lacks a neighbour: y = 0 would read column 63.
    // For example, out (6, 8) takes in (55, 6). The tolerance is there because the cosine of 90
    // degrees is not exactly 0 in floating point.
    for (uint32_t y = 1; y < 62; y += 7)
        for (uint32_t x = 1; x < 62; x += 5)
            for (int c = 0; c < 3; c++)
                EXPECT_NEAR(quarter->rgb[((size_t)y * 64 + x) * 3 + c], img->rgb[((size_t)x * 64 + (63 - y)) * 3 + c],
                            1e-4)
                    << x << "," << y;
    /* the corners of a tenth of a right angle have nothing to show */
    PIPE_IMAGE *ten = rotate_image(img, 9.0f);
    // The first and last pixels are opposite corners, which the turn takes from outside the
    // source; the centre keeps its data.
    EXPECT_EQ(ten->rgb[0], -1.0f);
    EXPECT_EQ(ten->rgb[(64 * 64 - 1) * 3 + 2], -1.0f);
    EXPECT_GT(ten->rgb[(32 * 64 + 32) * 3], 0.0f);
    pipe_image_free(&ten);
    pipe_image_free(&quarter);
    pipe_image_free(&same);
    pipe_image_free(&img);
}

TEST(HdrTurn, SameBytesAtAnyThreadCount)
{
    PIPE_IMAGE *img = hdr_textured(300, 200);
    // The processor count is shared by the whole process, so it is set to 0 again before the
    // assertion, which could otherwise leave the test with 8 still in force.
    _q_parallel_set_processors(1);
    PIPE_IMAGE *one = rotate_image(img, 3.3f);
    _q_parallel_set_processors(8);
    PIPE_IMAGE *eight = rotate_image(img, 3.3f);
    _q_parallel_set_processors(0);
    ASSERT_TRUE(one && eight);
    // The bytes are compared without a tolerance: how the work is split among threads must not
    // change even the last bit of a value.
    EXPECT_EQ(memcmp(one->rgb, eight->rgb, 300 * 200 * 3 * sizeof(float)), 0);
    pipe_image_free(&one);
    pipe_image_free(&eight);
    pipe_image_free(&img);
}

} // namespace
