/*
 * Exercises the float RGB image container: creation and release, refused sizes, parallel work over
 * rows, whole-factor reduction and free resampling. The ramp helper fills pixels with values
 * computed from their coordinates, so the expected result of a reduction or resampling can be
 * worked out by hand, and px reads them back. For row work, record_rows is the callback and
 * RowsSeen the state its concurrent calls share; the tests inspect that state once
 * pipe_image_for_rows has returned. Refusals are checked through the null or -1 result and, in
 * many cases, the captured log text.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <set>
#include <algorithm>
#include <utility>
#include <vector>

#include "pipe/pipe_image.h"
#include "q_parallel.h"
#include "test_support.h"

namespace {

/* An image whose pixel (x, y) holds (x, y, x + 1000 y). */
PIPE_IMAGE *ramp(uint32_t w, uint32_t h)
{
    PIPE_IMAGE *img = pipe_image_new(w, h);
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
            // Pixels are three interleaved floats in rows without padding. The cast makes the
            // index a size_t product, so it is not limited to 32 bits.
            float *p = img->rgb + ((size_t)y * w + x) * 3;
            p[0] = (float)x;
            p[1] = (float)y;
            p[2] = (float)(x + 1000 * y);
        }
    return img;
}

const float *px(const PIPE_IMAGE *img, uint32_t x, uint32_t y)
{
    return img->rgb + ((size_t)y * img->width + x) * 3;
}

} // namespace

TEST(PipeImage, NewIsBlackWithNeutralBalance)
{
    PIPE_IMAGE *img = pipe_image_new(7, 5);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->width, 7u);
    EXPECT_EQ(img->height, 5u);
    for (int c = 0; c < 3; c++) EXPECT_EQ(img->wb[c], 1.0f);
    for (size_t i = 0; i < 7 * 5 * 3; i++) ASSERT_EQ(img->rgb[i], 0.0f);
    // The call takes the address of the pointer because it also sets it to null, which makes the
    // second call below harmless.
    pipe_image_free(&img);
    EXPECT_EQ(img, nullptr);
    pipe_image_free(&img); /* already NULL: nothing */
    pipe_image_free(nullptr);
}

TEST(PipeImage, ZeroSideIsRefused)
{
    LogCapture log;
    EXPECT_EQ(pipe_image_new(0, 10), nullptr);
    EXPECT_TRUE(log.has_message("refusing a 0x10 image")) << log.text();
    EXPECT_EQ(pipe_image_new(10, 0), nullptr);
    EXPECT_TRUE(log.has_message("refusing a 10x0 image"));
}

TEST(PipeImage, SizeTooLargeIsRefusedNotWrapped)
{
    /* 4294967295^2 * 12 bytes overflows 64 bits: the byte count saturates
     * instead of wrapping into a small allocation. */
    EXPECT_EQ(pipe_image_bytes(0xFFFFFFFFu, 0xFFFFFFFFu), UINT64_MAX);
    EXPECT_EQ(pipe_image_bytes(100, 80), 96000u);
    // 2^32 pixels of 12 bytes each: a 32-bit pixel count would already have wrapped to 0 here.
    EXPECT_EQ(pipe_image_bytes(65536, 65536), 51539607552ull);
}

TEST(PipeImage, SizesBeyondTheBoundAreRefusedBeforeAllocating)
{
    /* What a hostile header asks for (a 62-byte TIFF declares 40000 x
     * 40000, 19 GB of floats) is refused with a message, not attempted. */
    struct Case {
        // 32768 x 16385 is one row more than the bound, as 32768 x 16384 = 536870912. The last
        // case shows that a single row can be too large as well.
        uint32_t w, h;
    } cases[] = {{40000, 40000}, {0xFFFFFFFFu, 0xFFFFFFFFu}, {32768, 16385}, {0xFFFFFFFFu, 1}};
    for (const Case &c : cases) {
        LogCapture log;
        EXPECT_EQ(pipe_image_new(c.w, c.h), nullptr) << c.w << "x" << c.h;
        EXPECT_TRUE(log.has_message("refusing a " + std::to_string(c.w) + "x" + std::to_string(c.h) +
                                    " image: more than the 536870912 pixels an image may have"))
            << log.text();
        // No mention of calloc in the log means the size check answered before an allocation was
        // tried and failed.
        EXPECT_EQ(log.text().find("calloc"), std::string::npos) << log.text();
    }
    /* the largest side allowed on its own still makes an image */
    PIPE_IMAGE *strip = pipe_image_new(1u << 20, 1);
    ASSERT_NE(strip, nullptr);
    pipe_image_free(&strip);
}

// ---- row work ----

namespace {

// One instance is shared by the slices of a run, which may be on different threads. The lock
// guards the slices list; image and fail_at_row are set before the run and only read during it.
struct RowsSeen {
    std::mutex lock;
    std::vector<std::pair<size_t, uint32_t>> slices; /* first row, rows */
    const PIPE_IMAGE *image;
    int fail_at_row = -1; /* the slice holding this row fails */
};

int record_rows(PIPE_IMAGE *slice, void *user)
{
    RowsSeen *seen = (RowsSeen *)user;
    // A slice points into the parent's own pixels, so its first row follows from the pointer
    // distance: at width 5, an offset of 480 floats / 15 per row is row 32. This needs seen->image
    // to be the image passed to pipe_image_for_rows.
    size_t first = (size_t)(slice->rgb - seen->image->rgb) / ((size_t)seen->image->width * 3);
    EXPECT_EQ(slice->width, seen->image->width);
    EXPECT_EQ(slice->wb[0], seen->image->wb[0]);
    // Done outside the lock, since slices should not share rows. Adding instead of assigning
    // exposes a row handed out twice (2) or left out (0).
    for (uint32_t y = 0; y < slice->height; y++)
        for (uint32_t x = 0; x < slice->width; x++) slice->rgb[((size_t)y * slice->width + x) * 3] += 1.0f;
    std::lock_guard<std::mutex> g(seen->lock);
    seen->slices.push_back({first, slice->height});
    // Failure is reported after the pixels are changed and the slice is recorded, so a failing
    // slice still counts as touched.
    if (seen->fail_at_row >= 0 && (size_t)seen->fail_at_row >= first &&
        (size_t)seen->fail_at_row < first + slice->height)
        return 1;
    return 0;
}

} // namespace

TEST(PipeImageRows, SlicesCoverEveryRowOnceOnAnyThreadCount)
{
    for (int processors : {1, 2, 4, 9}) {
        _q_parallel_set_processors(processors);
        PIPE_IMAGE *img = pipe_image_new(5, 300);
        img->wb[0] = 1.5f;
        RowsSeen seen;
        seen.image = img;
        EXPECT_EQ(pipe_image_for_rows(img, record_rows, &seen), 0);
        /* Every pixel touched exactly once. */
        for (size_t i = 0; i < 5 * 300; i++) ASSERT_EQ(img->rgb[i * 3], 1.0f) << "processors " << processors;
        uint32_t rows = 0;
        for (auto &s : seen.slices) {
            rows += s.second;
            // No slice may be shorter than 32 rows, so 300 rows allow at most 9 slices: 9 x 32 =
            // 288 fits, 10 x 32 = 320 does not.
            EXPECT_GE(s.second, 32u);
        }
        EXPECT_EQ(rows, 300u);
        if (processors == 1) EXPECT_EQ(seen.slices.size(), 1u);
        else EXPECT_GT(seen.slices.size(), 1u);
        pipe_image_free(&img);
    }
    _q_parallel_set_processors(0);
}

TEST(PipeImageRows, AFailingSliceLetsTheOthersRun)
{
    _q_parallel_set_processors(8);
    PIPE_IMAGE *img = pipe_image_new(4, 256);
    RowsSeen seen;
    seen.image = img;
    seen.fail_at_row = 0; /* the caller's own slice fails */
    // The callback returns 1, yet the caller sees -1: the callback's own value is not passed
    // through.
    EXPECT_EQ(pipe_image_for_rows(img, record_rows, &seen), -1);
    EXPECT_GT(seen.slices.size(), 1u);
    for (size_t i = 0; i < 4 * 256; i++) ASSERT_EQ(img->rgb[i * 3], 1.0f);
    pipe_image_free(&img);
    _q_parallel_set_processors(0);
}

TEST(PipeImageRows, MissingArgumentsFail)
{
    LogCapture log;
    PIPE_IMAGE *img = pipe_image_new(2, 2);
    // record_rows dereferences its user pointer, so these calls must be refused before the
    // callback runs.
    EXPECT_EQ(pipe_image_for_rows(nullptr, record_rows, nullptr), -1);
    EXPECT_EQ(pipe_image_for_rows(img, nullptr, nullptr), -1);
    // A shallow copy that owns nothing: the pixels still belong to img, which alone is freed.
    PIPE_IMAGE hollow = *img;
    hollow.rgb = nullptr;
    EXPECT_EQ(pipe_image_for_rows(&hollow, record_rows, nullptr), -1);
    EXPECT_NE(log.text().find("if( !(fn) ) assert"), std::string::npos);
    pipe_image_free(&img);
}

// ---- reduction ----

TEST(PipeImageReduce, FactorAndSizeTable)
{
    // Both sides are divided by one whole n and rounded down, and a bound of 0 is ignored. For 101
    // x 7 with width bound 50, n = 2 gives 50 x 3. A bound is not a guarantee: 3 x 300 stays 300
    // high, because dividing by 30 would leave no width.
    struct Case {
        uint32_t w, h, max_w, max_h, out_w, out_h;
    } cases[] = {
        {100, 80, 0, 0, 100, 80},       /* no bounds: a copy */
        {100, 80, 30, 30, 25, 20},      /* n = 4: 100 / 3 = 33 is too wide */
        {10, 10, 1, 1, 1, 1},           /* n = 10 */
        {5000, 5000, 10, 10, 76, 76},   /* 64 is not enough: n = 65 */
        {3, 300, 0, 10, 3, 300},        /* n = 30 exceeds the width: n = 1 */
        {200, 100, 100, 100, 100, 50},  /* n = 2 */
        {101, 7, 50, 0, 50, 3},         /* width bound only, n = 3 */
    };
    for (const Case &c : cases) {
        PIPE_IMAGE *src = pipe_image_new(c.w, c.h);
        PIPE_IMAGE *out = pipe_image_reduce(src, c.max_w, c.max_h);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->width, c.out_w) << c.w << "x" << c.h << " to " << c.max_w << "x" << c.max_h;
        EXPECT_EQ(out->height, c.out_h) << c.w << "x" << c.h << " to " << c.max_w << "x" << c.max_h;
        pipe_image_free(&out);
        pipe_image_free(&src);
    }
}

TEST(PipeImageReduce, PixelsAreBlockMeansAndSourceIsKept)
{
    PIPE_IMAGE *src = ramp(100, 80);
    src->wb[0] = 2.0f;
    src->wb[2] = 0.5f;
    std::vector<float> before(src->rgb, src->rgb + 100 * 80 * 3);
    PIPE_IMAGE *out = pipe_image_reduce(src, 30, 30);
    ASSERT_NE(out, nullptr);
    /* The 4x4 block of (x, y) has columns 4x..4x+3: mean 4x + 1.5. */
    for (uint32_t y = 0; y < 20; y++)
        for (uint32_t x = 0; x < 25; x++) {
            EXPECT_FLOAT_EQ(px(out, x, y)[0], 4.0f * x + 1.5f);
            EXPECT_FLOAT_EQ(px(out, x, y)[1], 4.0f * y + 1.5f);
            // Values reach 77597.5, where neighbouring floats are 1/128 apart, so the tolerance of
            // 0.01 is little more than one float step.
            EXPECT_NEAR(px(out, x, y)[2], 4.0f * x + 1.5f + 1000.0f * (4.0f * y + 1.5f), 0.01f);
        }
    // The balance is carried over unchanged, not reset to the neutral 1 of a new image.
    EXPECT_EQ(out->wb[0], 2.0f);
    EXPECT_EQ(out->wb[1], 1.0f);
    EXPECT_EQ(out->wb[2], 0.5f);
    EXPECT_EQ(memcmp(before.data(), src->rgb, before.size() * sizeof(float)), 0);
    pipe_image_free(&out);

    /* No bounds: an exact copy. */
    out = pipe_image_reduce(src, 0, 0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(memcmp(out->rgb, src->rgb, before.size() * sizeof(float)), 0);
    pipe_image_free(&out);
    pipe_image_free(&src);

    LogCapture log;
    EXPECT_EQ(pipe_image_reduce(nullptr, 1, 1), nullptr);
    EXPECT_NE(log.text().find("if( !(src) ) assert"), std::string::npos);
}

// ---- resampling ----

TEST(PipeImageResample, SameSizeIsAnExactCopy)
{
    PIPE_IMAGE *src = ramp(37, 23);
    src->wb[1] = 0.75f;
    PIPE_IMAGE *out = pipe_image_resample(src, 37, 23);
    ASSERT_NE(out, nullptr);
    // Comparing bytes leaves no room for rounding, so a same-size call must not alter values
    // through its weights.
    EXPECT_EQ(memcmp(out->rgb, src->rgb, 37 * 23 * 3 * sizeof(float)), 0);
    EXPECT_EQ(out->wb[1], 0.75f);
    pipe_image_free(&out);
    pipe_image_free(&src);
}

TEST(PipeImageResample, HalvingAveragesPairs)
{
    PIPE_IMAGE *src = pipe_image_new(4, 1);
    const float v[4] = {1.0f, 3.0f, 10.0f, 20.0f};
    for (int i = 0; i < 4; i++) src->rgb[i * 3] = src->rgb[i * 3 + 1] = src->rgb[i * 3 + 2] = v[i];
    PIPE_IMAGE *out = pipe_image_resample(src, 2, 1);
    ASSERT_NE(out, nullptr);
    // Target 0 covers sources 0 and 1, (1 + 3) / 2 = 2; target 1 covers the other two, (10 + 20) /
    // 2 = 15. Index 3 is the first channel of the second pixel.
    EXPECT_FLOAT_EQ(out->rgb[0], 2.0f);
    EXPECT_FLOAT_EQ(out->rgb[3], 15.0f);
    pipe_image_free(&out);
    pipe_image_free(&src);
}

TEST(PipeImageResample, AreaWeightsKeepTheMeanAndLinearEnlargesRamps)
{
    /* Shrinking by a non-integer ratio: area weights preserve a flat
     * image exactly and a ramp's overall mean. */
    PIPE_IMAGE *src = ramp(100, 70);
    // Both axes shrink by 10/3, so blocks split source pixels. Target column 0 takes columns 0, 1,
    // 2 and a third of column 3: (0 + 1 + 2 + 1) / (10/3) = 1.2.
    PIPE_IMAGE *out = pipe_image_resample(src, 30, 21);
    ASSERT_NE(out, nullptr);
    double in_mean = 0, out_mean = 0;
    for (size_t i = 0; i < 100 * 70; i++) in_mean += src->rgb[i * 3];
    for (size_t i = 0; i < 30 * 21; i++) out_mean += out->rgb[i * 3];
    EXPECT_NEAR(out_mean / (30 * 21), in_mean / (100 * 70), 1e-3);
    /* Target pixel x is the box mean of the source over [x s, (x + 1) s),
     * where source column k holds k on [k, k + 1): integrate numerically. */
    const double s = 100.0 / 30.0;
    for (uint32_t x = 0; x < 30; x++) {
        double sum = 0;
        const int steps = 100000;
        for (int i = 0; i < steps; i++) sum += floor((x + (i + 0.5) / steps) * s);
        // The first channel does not depend on y, so row 5 stands for any row.
        EXPECT_NEAR(px(out, x, 5)[0], sum / steps, 1e-3) << x;
    }
    pipe_image_free(&out);

    /* Enlarging a ramp linearly keeps it a ramp, clamped at the edges. */
    out = pipe_image_resample(src, 200, 140);
    ASSERT_NE(out, nullptr);
    for (uint32_t x = 0; x < 200; x++) {
        // Pixel centres are mapped back to the source: x = 3 gives 3.5 * 0.5 - 0.5 = 1.25. At the
        // ends x = 0 gives -0.25 and x = 199 gives 99.25, which clamp to 0 and 99.
        double p = std::max(0.0, (x + 0.5) * 0.5 - 0.5);
        EXPECT_NEAR(px(out, x, 70)[0], std::min(p, 99.0), 1e-4) << x;
    }
    pipe_image_free(&out);
    pipe_image_free(&src);
}

TEST(PipeImageResample, ZeroSizesGiveNullQuietly)
{
    PIPE_IMAGE *src = pipe_image_new(4, 4);
    // Capture starts after the source is made, so the empty log checked below concerns the
    // resample calls alone. Unlike a null source in pipe_image_reduce, a zero target size is not
    // logged.
    LogCapture log;
    EXPECT_EQ(pipe_image_resample(src, 0, 4), nullptr);
    EXPECT_EQ(pipe_image_resample(src, 4, 0), nullptr);
    EXPECT_EQ(log.text(), "");
    pipe_image_free(&src);
}
