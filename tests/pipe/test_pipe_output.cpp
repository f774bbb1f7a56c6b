#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <cmath>
#include <thread>
#include <vector>

#include "pipe/pipe_bitmap.h"
#include "pipe/pipe_image.h"
#include "q_log.h"
#include "q_parallel.h"
#include "q_room.h"
#include "test_support.h"

namespace {

class PipeOutput : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(al_init()); }
};

/* The bytes of a memory bitmap, RGBA per pixel, row by row. */
std::vector<unsigned char> bitmap_bytes(ALLEGRO_BITMAP *bmp)
{
    int w = al_get_bitmap_width(bmp), h = al_get_bitmap_height(bmp);
    std::vector<unsigned char> out((size_t)w * h * 4);
    ALLEGRO_LOCKED_REGION *lr = al_lock_bitmap(bmp, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_READONLY);
    EXPECT_NE(lr, nullptr);
    if (!lr) return out;
    for (int y = 0; y < h; y++) memcpy(&out[(size_t)y * w * 4], (char *)lr->data + (ptrdiff_t)y * lr->pitch, (size_t)w * 4);
    al_unlock_bitmap(bmp);
    return out;
}

/* The textbook sRGB encoding in double, as a byte. */
int reference_byte(double v)
{
    if (v <= 0) return 0;
    if (v >= 1) return 255;
    double e = v <= 0.0031308 ? 12.92 * v : 1.055 * pow(v, 1 / 2.4) - 0.055;
    return (int)floor(e * 255 + 0.5);
}

} // namespace

TEST(PipeOutputTransfer, EncodeAndDecodeEdges)
{
    EXPECT_FLOAT_EQ(pipe_output_srgb_encode(0.0031308f), 12.92f * 0.0031308f);
    EXPECT_EQ(pipe_output_srgb_encode(2.0f), 1.0f);
    EXPECT_EQ(pipe_output_srgb_encode(-1.0f), 0.0f);
    EXPECT_EQ(pipe_output_srgb_decode(-0.5f), 0.0f);
    EXPECT_EQ(pipe_output_srgb_decode(1.5f), 1.0f);
    EXPECT_NEAR(pipe_output_srgb_encode(0.5f), 0.7354, 1e-4);
    EXPECT_NEAR(pipe_output_srgb_decode(0.5f), 0.2140, 1e-4);
    /* Each is the other's inverse across the range. */
    for (int i = 1; i < 1000; i++) {
        float x = i / 1000.0f;
        EXPECT_NEAR(pipe_output_srgb_decode(pipe_output_srgb_encode(x)), x, 2e-6f + x * 2e-6f);
    }
}

TEST(PipeOutputHistogram, OnePixelExample)
{
    PIPE_IMAGE *img = pipe_image_new(1, 1);
    img->rgb[0] = 0.5f;
    img->rgb[1] = -0.1f;
    img->rgb[2] = 1.2f;
    PIPE_HISTOGRAM h;
    memset(&h, 0xAB, sizeof(h)); /* overwritten whole */
    ASSERT_EQ(pipe_output_histogram(img, &h), 0);
    for (int c = 0; c < 3; c++) {
        int expected_bin = c == 0 ? 188 : c == 1 ? 0 : 255;
        for (int b = 0; b < 256; b++) EXPECT_EQ(h.bins[c][b], b == expected_bin ? 1u : 0u) << c << " " << b;
    }
    EXPECT_EQ(h.clip_low[0], 0u);
    EXPECT_EQ(h.clip_low[1], 1u);
    EXPECT_EQ(h.clip_low[2], 0u);
    EXPECT_EQ(h.clip_high[0], 0u);
    EXPECT_EQ(h.clip_high[1], 0u);
    EXPECT_EQ(h.clip_high[2], 1u);
    pipe_image_free(&img);
}

TEST(PipeOutputHistogram, BinsMatchTheEncodedValueEverywhere)
{
    /* Bin k holds the linear values whose sRGB encoding lies in [k/256,
     * (k+1)/256): check against the encoding in double, skipping values
     * within rounding of a bin edge. */
    const uint32_t n = 20000;
    PIPE_IMAGE *img = pipe_image_new(n, 1);
    for (uint32_t i = 0; i < n; i++) {
        float v = (float)i / n;
        img->rgb[i * 3] = img->rgb[i * 3 + 1] = img->rgb[i * 3 + 2] = v * v; /* dense near black too */
    }
    PIPE_HISTOGRAM h;
    ASSERT_EQ(pipe_output_histogram(img, &h), 0);
    std::vector<uint32_t> expected(256, 0);
    for (uint32_t i = 0; i < n; i++) {
        double v = img->rgb[i * 3];
        double e = v <= 0 ? 0 : v <= 0.0031308 ? 12.92 * v : 1.055 * pow(v, 1 / 2.4) - 0.055;
        int b = std::min(255, (int)floor(e * 256));
        expected[b]++;
    }
    uint32_t total = 0;
    for (int b = 0; b < 256; b++) {
        EXPECT_NEAR((double)h.bins[0][b], (double)expected[b], 2.0) << b;
        total += h.bins[0][b];
    }
    EXPECT_EQ(total, n);
    EXPECT_EQ(h.clip_low[0], 1u); /* the single 0 */
    EXPECT_EQ(h.clip_high[0], 0u);
    pipe_image_free(&img);

    LogCapture log;
    EXPECT_EQ(pipe_output_histogram(nullptr, &h), -1);
    EXPECT_EQ(pipe_output_histogram(img, nullptr), -1);
}

TEST_F(PipeOutput, BitmapBytesMatchTheSrgbEncoding)
{
    const uint32_t w = 4097, h = 3;
    PIPE_IMAGE *img = pipe_image_new(w, h);
    for (uint32_t x = 0; x < w; x++)
        for (uint32_t y = 0; y < h; y++) {
            float *p = img->rgb + ((size_t)y * w + x) * 3;
            p[0] = (float)x / 4096.0f;
            p[1] = 1.0f - (float)x / 4096.0f;
            p[2] = (float)x / 4096.0f * 1.5f - 0.25f;
        }
    al_set_new_bitmap_flags(ALLEGRO_MIN_LINEAR);
    al_set_new_bitmap_format(ALLEGRO_PIXEL_FORMAT_ANY_24_NO_ALPHA);
    ALLEGRO_BITMAP *bmp = pipe_output_bitmap(img, 0, 0);
    ASSERT_NE(bmp, nullptr);
    /* The caller's new-bitmap settings are left as they were. */
    EXPECT_EQ(al_get_new_bitmap_flags(), ALLEGRO_MIN_LINEAR);
    EXPECT_EQ(al_get_new_bitmap_format(), ALLEGRO_PIXEL_FORMAT_ANY_24_NO_ALPHA);
    ASSERT_EQ(al_get_bitmap_width(bmp), (int)w);
    ASSERT_EQ(al_get_bitmap_height(bmp), (int)h);
    EXPECT_TRUE(al_get_bitmap_flags(bmp) & ALLEGRO_MEMORY_BITMAP);
    std::vector<unsigned char> bytes = bitmap_bytes(bmp);
    int worst = 0;
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
            const float *p = img->rgb + ((size_t)y * w + x) * 3;
            const unsigned char *b = &bytes[((size_t)y * w + x) * 4];
            for (int c = 0; c < 3; c++) worst = std::max(worst, abs((int)b[c] - reference_byte(p[c])));
            ASSERT_EQ(b[3], 255);
        }
    /* The table interpolates: at most one step off the exact encoding. */
    EXPECT_LE(worst, 1);
    al_destroy_bitmap(bmp);
    pipe_image_free(&img);
}

TEST_F(PipeOutput, ReducedBitmapIsTheBlockMean)
{
    PIPE_IMAGE *img = pipe_image_new(200, 100);
    /* Checkerboard of 0 and 0.5 per 2x2 block half: every 2x2 block mean 0.25. */
    for (uint32_t y = 0; y < 100; y++)
        for (uint32_t x = 0; x < 200; x++) {
            float v = ((x + y) & 1) ? 0.5f : 0.0f;
            float *p = img->rgb + ((size_t)y * 200 + x) * 3;
            p[0] = p[1] = p[2] = v;
        }
    ALLEGRO_BITMAP *bmp = pipe_output_bitmap(img, 100, 100);
    ASSERT_NE(bmp, nullptr);
    EXPECT_EQ(al_get_bitmap_width(bmp), 100);
    EXPECT_EQ(al_get_bitmap_height(bmp), 50);
    std::vector<unsigned char> bytes = bitmap_bytes(bmp);
    int expect = reference_byte(0.25);
    for (size_t i = 0; i < bytes.size(); i += 4) {
        ASSERT_NEAR(bytes[i], expect, 1);
        ASSERT_NEAR(bytes[i + 1], expect, 1);
    }
    al_destroy_bitmap(bmp);
    pipe_image_free(&img);
}

TEST_F(PipeOutput, EveryByteSurvivesBitmapToImageToBitmap)
{
    ALLEGRO_BITMAP *src = al_create_bitmap(256, 3); /* the test runs without a display */
    ASSERT_NE(src, nullptr);
    ALLEGRO_LOCKED_REGION *lr = al_lock_bitmap(src, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_WRITEONLY);
    ASSERT_NE(lr, nullptr);
    for (int y = 0; y < 3; y++) {
        unsigned char *row = (unsigned char *)lr->data + (ptrdiff_t)y * lr->pitch;
        for (int x = 0; x < 256; x++) {
            row[x * 4 + 0] = (unsigned char)x;
            row[x * 4 + 1] = (unsigned char)(255 - x);
            row[x * 4 + 2] = (unsigned char)((x * 7 + y) & 255);
            row[x * 4 + 3] = (unsigned char)(x / 2); /* alpha is ignored */
        }
    }
    al_unlock_bitmap(src);
    std::vector<unsigned char> before = bitmap_bytes(src);

    PIPE_IMAGE *img = pipe_output_from_bitmap(src);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->width, 256u);
    EXPECT_EQ(img->height, 3u);
    EXPECT_EQ(img->rgb[0], 0.0f);
    EXPECT_EQ(img->rgb[255 * 3], 1.0f);
    EXPECT_NEAR(img->rgb[128 * 3], 0.2158605, 1e-6); /* decode(128 / 255) */
    ALLEGRO_BITMAP *back = pipe_output_bitmap(img, 0, 0);
    ASSERT_NE(back, nullptr);
    std::vector<unsigned char> after = bitmap_bytes(back);
    EXPECT_EQ(bitmap_bytes(src), before); /* the source is unchanged */
    for (size_t i = 0; i < after.size(); i += 4) {
        ASSERT_EQ(after[i], before[i]) << i;
        ASSERT_EQ(after[i + 1], before[i + 1]) << i;
        ASSERT_EQ(after[i + 2], before[i + 2]) << i;
        ASSERT_EQ(after[i + 3], 255);
    }
    al_destroy_bitmap(back);
    al_destroy_bitmap(src);
    pipe_image_free(&img);
}

TEST_F(PipeOutput, ManyThreadsAskingForTheFirstBitmapAtOnce)
{
    /* The encode table is built on the first call: every thread races for
     * it and each must get the same, correct bytes. */
    _q_parallel_set_processors(1); /* keep each conversion on its own thread */
    PIPE_IMAGE *img = pipe_image_new(64, 8);
    for (size_t i = 0; i < 64 * 8 * 3; i++) img->rgb[i] = (float)(i % 97) / 96.0f;
    const int n = 8;
    std::vector<std::vector<unsigned char>> got(n);
    std::vector<std::thread> threads;
    std::atomic<int> go{0};
    for (int t = 0; t < n; t++)
        threads.emplace_back([&, t] {
            while (!go.load()) {
            }
            ALLEGRO_BITMAP *bmp = pipe_output_bitmap(img, 0, 0);
            if (bmp) {
                got[t] = bitmap_bytes(bmp);
                al_destroy_bitmap(bmp);
            }
        });
    go.store(1);
    for (auto &th : threads) th.join();
    for (int t = 0; t < n; t++) {
        ASSERT_EQ(got[t].size(), 64u * 8 * 4) << t;
        for (size_t i = 0; i < 64 * 8; i++)
            for (int c = 0; c < 3; c++) ASSERT_NEAR(got[t][i * 4 + c], reference_byte(img->rgb[i * 3 + c]), 1);
        EXPECT_EQ(got[t], got[0]);
    }
    pipe_image_free(&img);
    _q_parallel_set_processors(0);
}

TEST_F(PipeOutput, RefusalsAreLogged)
{
    LogCapture log;
    EXPECT_EQ(pipe_output_bitmap(nullptr, 0, 0), nullptr);
    EXPECT_NE(log.text().find("if( !(img) ) assert"), std::string::npos);
    PIPE_IMAGE hollow = {0, 5, nullptr, {1, 1, 1}};
    EXPECT_EQ(pipe_output_bitmap(&hollow, 0, 0), nullptr);
    EXPECT_NE(log.text().find("if( !(img->rgb) ) assert"), std::string::npos);
    float pixel[3] = {0, 0, 0};
    PIPE_IMAGE empty = {0, 5, pixel, {1, 1, 1}};
    EXPECT_EQ(pipe_output_bitmap(&empty, 0, 0), nullptr);
    EXPECT_TRUE(log.has_message("a 0x5 image cannot be reduced by 1")) << log.text();
    EXPECT_EQ(pipe_output_from_bitmap(nullptr), nullptr);
    EXPECT_NE(log.text().find("if( !(bmp) ) assert"), std::string::npos);
}

TEST(PipeOutputNoSystem, BitmapWithoutAllegroIsRefused)
{
    /* Without the Allegro system no bitmap can be made: refused, not crashed. */
    if (al_is_system_installed()) al_uninstall_system();
    PIPE_IMAGE *img = pipe_image_new(3, 2);
    LogCapture log;
    EXPECT_EQ(pipe_output_bitmap(img, 0, 0), nullptr);
    EXPECT_TRUE(log.has_message("cannot create a 3x2 bitmap")) << log.text();
    pipe_image_free(&img);
}

/* Allegro hands out a memory bitmap whose pixels could not be had, and
 * stops the program on its first lock. The program's bitmaps are checked:
 * with every allocation of a megabyte or more failing, pipe_bitmap_new and
 * the output bitmap give NULL and say so; a bitmap Allegro makes itself
 * (a loader's, a font's) is lent the spare block, so that it can be locked
 * without stopping anything, and the failure is noted for the caller to
 * destroy it; a loader's bitmap held up front cannot fail. A bitmap of
 * more bytes than Allegro counts in its int is refused before anything is
 * asked. */
TEST_F(PipeOutput, BitmapsWhoseMemoryCannotBeHadAreRefusedNeverHandedOut)
{
    LogCapture log;
    _pipe_bitmap_fail_from(1u << 20);
    EXPECT_EQ(pipe_bitmap_new(1024, 1024, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE), nullptr);
    EXPECT_TRUE(log.has_message("no memory for a bitmap of 1024x1024")) << log.text();
    ALLEGRO_BITMAP *small = pipe_bitmap_new(256, 256, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE);
    EXPECT_NE(small, nullptr) << "a quarter of a megabyte is had";
    if (small) al_destroy_bitmap(small);

    PIPE_IMAGE *img = pipe_image_new(1024, 1024);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(pipe_output_bitmap(img, 0, 0), nullptr);

    /* Allegro's own bitmap, twice: the spare each time it was given back */
    for (int round = 0; round < 2; round++) {
        const uint64_t mark = pipe_bitmap_mark();
        ALLEGRO_STATE state;
        al_store_state(&state, ALLEGRO_STATE_NEW_BITMAP_PARAMETERS);
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        al_set_new_bitmap_format(ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE);
        ALLEGRO_BITMAP *theirs = al_create_bitmap(1024, 1024);
        al_restore_state(&state);
        ASSERT_NE(theirs, nullptr);
        EXPECT_TRUE(pipe_bitmap_failed_since(mark));
        ALLEGRO_LOCKED_REGION *lr = al_lock_bitmap(theirs, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_WRITEONLY);
        ASSERT_NE(lr, nullptr);
        memset(lr->data, 0x7f, 4);
        al_unlock_bitmap(theirs);
        al_destroy_bitmap(theirs);
    }

    /* a reserve is refused when it cannot be had, and noted */
    uint64_t mark = pipe_bitmap_mark();
    EXPECT_EQ(pipe_bitmap_reserve(4u << 20), -1);
    EXPECT_TRUE(pipe_bitmap_failed_since(mark));
    _pipe_bitmap_fail_from(0);

    /* held up front, a loader's bitmap cannot fail however things stand */
    ASSERT_EQ(pipe_bitmap_reserve(300 * 200 * 4), 0);
    _pipe_bitmap_fail_from(100000);
    mark = pipe_bitmap_mark();
    ALLEGRO_STATE state;
    al_store_state(&state, ALLEGRO_STATE_NEW_BITMAP_PARAMETERS);
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    al_set_new_bitmap_format(ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE);
    ALLEGRO_BITMAP *held = al_create_bitmap(300, 200);
    al_restore_state(&state);
    _pipe_bitmap_fail_from(0);
    pipe_bitmap_unreserve();
    ASSERT_NE(held, nullptr);
    EXPECT_FALSE(pipe_bitmap_failed_since(mark));
    al_destroy_bitmap(held);

    /* 46341 x 46341 x 4 bytes is past Allegro's int */
    log.clear();
    EXPECT_EQ(pipe_bitmap_new(46341, 46341, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE), nullptr);
    EXPECT_TRUE(log.has_message("a bitmap of 46341x46341 cannot be made")) << log.text();
    pipe_image_free(&img);
}

/* When memory runs out, the small allocations Allegro makes around a
 * bitmap (its record, its destructor's node), which it uses unchecked,
 * fail too: with Allegro's allocations failing from the first one on,
 * then from each later one in turn, a bitmap is made or refused in words,
 * never a stop, and everything lent is given back, so that the same holds
 * on a second round and memory back makes the bitmap. */
TEST_F(PipeOutput, ABitmapIsMadeOrRefusedWhicheverOfAllegrosAllocationsFails)
{
    auto make = [](int64_t made, int64_t *left) {
        _pipe_bitmap_fail_after(made);
        ALLEGRO_BITMAP *b = pipe_bitmap_new(640, 480, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE);
        *left = _pipe_bitmap_fail_after(-1);
        return b;
    };
    int64_t left = 0;
    ALLEGRO_BITMAP *whole = make(1000, &left);
    ASSERT_NE(whole, nullptr);
    al_destroy_bitmap(whole);
    const int64_t used = 1000 - left;
    ASSERT_GT(used, 1);
    for (int round = 0; round < 2; round++)
        for (int64_t made = 0; made < used; made++) {
            LogCapture log;
            ALLEGRO_BITMAP *b = make(made, &left);
            EXPECT_EQ(b, nullptr) << "made after " << made << " of " << used << " allocations";
            if (b) al_destroy_bitmap(b);
            EXPECT_TRUE(log.has_message("no memory for a bitmap of 640x480")) << log.text();
        }
    whole = make(used, &left);
    EXPECT_NE(whole, nullptr);
    if (whole) al_destroy_bitmap(whole);
}

/* Under a bound on the process's addresses the pictures' planes and the
 * bitmaps' pixels are refused, in words, where they would leave less than
 * 256 MB of the bound for the libraries that draw and decode (the drawing
 * driver wrote through a null pointer once the program had taken the last
 * byte); small ones are made, and without the bound all are. */
TEST_F(PipeOutput, PicturesAndBitmapsLeaveTheLibrariesTheirRoomUnderABound)
{
    const int64_t MB = 1 << 20;
    LogCapture log(LOG_ERR);
    _q_room_set(1000 * MB, 900 * MB);
    EXPECT_EQ(pipe_image_new(2000, 1500), nullptr); /* 36 MB */
    EXPECT_EQ(pipe_bitmap_new(2000, 1500, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE), nullptr);
    PIPE_IMAGE *small = pipe_image_new(100, 100); /* 120 KB: not weighed */
    EXPECT_NE(small, nullptr);
    pipe_image_free(&small);
    _q_room_set(-1, -1);
    EXPECT_TRUE(log.has_message(
        "a block of 36000000 bytes would leave less than 256 MB of the 1000 MB the process may map for its "
        "libraries: refused"))
        << log.text();
    PIPE_IMAGE *image = pipe_image_new(2000, 1500);
    EXPECT_NE(image, nullptr) << "without the bound it is made";
    pipe_image_free(&image);
    ALLEGRO_BITMAP *bitmap = pipe_bitmap_new(2000, 1500, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE);
    EXPECT_NE(bitmap, nullptr);
    if (bitmap) al_destroy_bitmap(bitmap);
}
