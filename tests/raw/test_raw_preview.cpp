/* Embedded previews: which preview is chosen, the box reduction (sizes,
 * block means, a capped factor reduced again), turning upright by the
 * orientation, other image kinds, failures, the DNG of a refused RAW, and
 * the previews of two real Canon files compared with their sensor data. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>
#include <cmath>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "dng_writer.h"
#include "raw/raw.h"
#include "raw/raw_dng.h"
#include "raw/raw_preview.h"
#include "raw_real_files.h"
#include "test_support.h"

namespace {

struct Pixels {
    int w = 0, h = 0;
    std::vector<uint8_t> rgba; /* row-major, 4 bytes per pixel */
    const uint8_t *at(int x, int y) const { return &rgba[((size_t)y * w + x) * 4]; }
};

Pixels read_bitmap(ALLEGRO_BITMAP *b)
{
    Pixels p;
    p.w = al_get_bitmap_width(b);
    p.h = al_get_bitmap_height(b);
    p.rgba.resize((size_t)p.w * p.h * 4);
    ALLEGRO_LOCKED_REGION *r = al_lock_bitmap(b, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_READONLY);
    EXPECT_NE(r, nullptr);
    if (!r) return p;
    for (int y = 0; y < p.h; y++) memcpy(&p.rgba[(size_t)y * p.w * 4], (uint8_t *)r->data + (ptrdiff_t)y * r->pitch, (size_t)p.w * 4);
    al_unlock_bitmap(b);
    return p;
}

/* A memory bitmap whose pixel (x, y) is value(x, y, channel). */
template <typename F> ALLEGRO_BITMAP *make_bitmap(int w, int h, F value)
{
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    al_set_new_bitmap_format(ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE);
    ALLEGRO_BITMAP *b = al_create_bitmap(w, h);
    EXPECT_NE(b, nullptr);
    ALLEGRO_LOCKED_REGION *r = al_lock_bitmap(b, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_WRITEONLY);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            for (int k = 0; k < 4; k++) ((uint8_t *)r->data + (ptrdiff_t)y * r->pitch)[x * 4 + k] = (uint8_t)value(x, y, k);
    al_unlock_bitmap(b);
    return b;
}

class RawPreview : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(raw_test_allegro()); }
};

/* Eight colours in blocks of 8 x 8: a layout the DC-only JPEG keeps exactly,
 * whose corners are all different. */
std::vector<uint8_t> corner_picture(uint32_t w, uint32_t h)
{
    std::vector<uint8_t> rgb;
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
            uint8_t bx = (uint8_t)(x / 8), by = (uint8_t)(y / 8);
            rgb.insert(rgb.end(), {(uint8_t)(bx * 40), (uint8_t)(by * 60), (uint8_t)(200 - bx * 20)});
        }
    return rgb;
}

} // namespace

// ---- choosing ----

TEST(RawThumbChoose, SmallestAtLeastHalfAgainLargerElseTheLargest)
{
    const int J = RAW_THUMB_LIST_JPEG;
    RAW_THUMB_ENTRY three[] = {{J, 160, 120, 5000}, {J, 1620, 1080, 90000}, {J, 6000, 4000, 900000}};
    RAW_THUMB_ENTRY mixed[] = {{1, 9000, 6000, 100}, {J, 2000, 1500, 0},  {J, 0, 0, 10},
                               {J, 1200, 1600, 50},  {J, 1600, 1200, 60}, {J, 800, 600, 70}};
    RAW_THUMB_ENTRY none[] = {{2, 1000, 800, 10}, {J, 640, 480, 0}};
    RAW_THUMB_ENTRY one[] = {{J, 320, 240, 10}};
    struct Case {
        const RAW_THUMB_ENTRY *list;
        int count, edge, chosen;
    } cases[] = {
        {three, 3, 1000, 1}, /* 1500 wanted: 1620 */
        {three, 3, 300, 1},  /* 450 wanted: 160 too small, 1620 next */
        {three, 3, 5000, 2}, /* 7500 wanted: none that large, the largest */
        {three, 3, 100, 0},  /* 150 wanted: 160 */
        {three, 3, 107, 1},  /* 160.5 wanted: 160 no longer enough */
        {mixed, 6, 1000, 3}, /* other format, no data and no size are skipped; first of equal long sides */
        {mixed, 6, 300, 5},
        {mixed, 6, 4000, 3}, /* the largest, first of equals */
        {none, 2, 100, -1},  /* nothing usable: the default preview */
        {one, 1, 5000, 0},
        {one, 0, 100, -1},
        {nullptr, 3, 100, -1},
    };
    for (const Case &k : cases)
        EXPECT_EQ(raw_thumb_choose(k.list, k.count, k.edge), k.chosen) << "edge " << k.edge << " count " << k.count;
}

// ---- reduction ----

/* The reduction's test picture: byte (x * 7 + y * 13 + ch * 29) mod 256,
 * filled row by row (row y is row 0 plus 13 y) so that a 24-megapixel
 * picture is made quickly. */
static int ramp(int x, int y, int ch)
{
    return (x * 7 + y * 13 + ch * 29) & 255;
}

static ALLEGRO_BITMAP *make_ramp(int w, int h)
{
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    al_set_new_bitmap_format(ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE);
    ALLEGRO_BITMAP *b = al_create_bitmap(w, h);
    EXPECT_NE(b, nullptr);
    std::vector<uint8_t> row0((size_t)w * 4);
    for (int x = 0; x < w; x++)
        for (int ch = 0; ch < 4; ch++) row0[(size_t)x * 4 + ch] = (uint8_t)ramp(x, 0, ch);
    ALLEGRO_LOCKED_REGION *r = al_lock_bitmap(b, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_WRITEONLY);
    for (int y = 0; y < h; y++) {
        uint8_t *dst = (uint8_t *)r->data + (ptrdiff_t)y * r->pitch;
        uint8_t add = (uint8_t)(13 * y);
        for (size_t i = 0; i < row0.size(); i++) dst[i] = (uint8_t)(row0[i] + add);
    }
    al_unlock_bitmap(b);
    return b;
}

TEST_F(RawPreview, ReductionSizesAndBlockMeans)
{
    struct Case {
        int w, h, edge, f, out_w, out_h;
    } cases[] = {{6000, 4000, 256, 24, 250, 166}, {400, 600, 25, 24, 16, 25}, {200, 100, 256, 1, 200, 100},
                 {257, 10, 256, 2, 128, 5},       {7, 5, 3, 2, 3, 2}};
    for (const Case &k : cases) {
        SCOPED_TRACE(std::to_string(k.w) + "x" + std::to_string(k.h) + " to " + std::to_string(k.edge));
        ALLEGRO_BITMAP *src = make_ramp(k.w, k.h);
        ALLEGRO_BITMAP *out = raw_thumb_reduce(src, k.edge);
        ASSERT_NE(out, nullptr);
        Pixels p = read_bitmap(out);
        EXPECT_EQ(p.w, k.out_w);
        EXPECT_EQ(p.h, k.out_h);
        int f = k.f;
        /* Sampled blocks' floor means, per byte. */
        int wrong = 0;
        for (int y = 0; y < p.h; y += std::max(1, p.h / 7))
            for (int x = 0; x < p.w; x += std::max(1, p.w / 7))
                for (int ch = 0; ch < 4; ch++) {
                    int sum = 0;
                    for (int dy = 0; dy < f; dy++)
                        for (int dx = 0; dx < f; dx++) sum += ramp(x * f + dx, y * f + dy, ch);
                    wrong += p.at(x, y)[ch] != sum / (f * f);
                }
        EXPECT_EQ(wrong, 0);
        /* The source is left as it was. */
        EXPECT_EQ(al_get_bitmap_width(src), k.w);
        al_destroy_bitmap(out);
        al_destroy_bitmap(src);
    }
    EXPECT_EQ(raw_thumb_reduce(NULL, 10), nullptr);
    ALLEGRO_BITMAP *src = make_ramp(4, 4);
    EXPECT_EQ(raw_thumb_reduce(src, 0), nullptr);
    al_destroy_bitmap(src);
}

TEST_F(RawPreview, CappedFactorStillMeetsTheEdge)
{
    struct Case {
        int w, h, edge, out_w, out_h;
    } cases[] = {
        {10000, 10, 100, 78, 1}, /* 64 gives 156 x 1, then 2 gives 78 x 1 */
        {40, 9000, 50, 1, 46},   /* 64 gives 1 x 140, then 3 gives 1 x 46 */
        {3000, 3000, 1, 1, 1},   /* 64 gives 46 x 46, then 46 gives 1 x 1 */
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::to_string(k.w) + "x" + std::to_string(k.h) + " to " + std::to_string(k.edge));
        ALLEGRO_BITMAP *src = make_bitmap(k.w, k.h, [](int, int, int ch) { return 50 + ch; });
        ALLEGRO_BITMAP *out = raw_thumb_reduce(src, k.edge);
        ASSERT_NE(out, nullptr);
        Pixels p = read_bitmap(out);
        EXPECT_EQ(p.w, k.out_w);
        EXPECT_EQ(p.h, k.out_h);
        /* A flat picture stays flat, even where a block reached past a side. */
        for (int ch = 0; ch < 4; ch++) EXPECT_EQ(p.at(0, 0)[ch], 50 + ch);
        al_destroy_bitmap(out);
        al_destroy_bitmap(src);
    }
}

// ---- previews of generated DNGs ----

TEST_F(RawPreview, OrientationTurnsThePreviewUpright)
{
    const uint32_t W = 48, H = 32;
    std::vector<uint8_t> rgb = corner_picture(W, H);
    auto source = [&](int x, int y) { return &rgb[((size_t)y * W + x) * 3]; };
    /* For each orientation: the source pixel that lands at result (x, y). */
    struct Case {
        uint16_t orientation;
    } cases[] = {{1}, {3}, {6}, {8}};
    for (const Case &k : cases) {
        SCOPED_TRACE("orientation " + std::to_string(k.orientation));
        TEST_DNG desc;
        desc.orientation = k.orientation;
        desc.preview_width = W;
        desc.preview_height = H;
        desc.preview_rgb = rgb;
        std::string path = test_home() + "/turn.dng";
        ASSERT_TRUE(test_dng_write(path, desc));
        int code = -1;
        ALLEGRO_BITMAP *b = raw_thumb_load(path.c_str(), 100, &code);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(code, RAW_OK);
        Pixels p = read_bitmap(b);
        al_destroy_bitmap(b);
        bool quarter = k.orientation == 6 || k.orientation == 8;
        EXPECT_EQ(p.w, quarter ? (int)H : (int)W);
        EXPECT_EQ(p.h, quarter ? (int)W : (int)H);
        int worst = 0;
        for (int y = 0; y < p.h; y++)
            for (int x = 0; x < p.w; x++) {
                int sx = x, sy = y;
                if (k.orientation == 3) { sx = W - 1 - x; sy = H - 1 - y; }
                if (k.orientation == 6) { sx = y; sy = H - 1 - x; } /* turned clockwise */
                if (k.orientation == 8) { sx = W - 1 - y; sy = x; } /* turned counter-clockwise */
                for (int ch = 0; ch < 3; ch++) worst = std::max(worst, std::abs(p.at(x, y)[ch] - source(sx, sy)[ch]));
                EXPECT_EQ(p.at(x, y)[3], 255);
            }
        EXPECT_LE(worst, 2);
    }
}

TEST_F(RawPreview, PreviewIsReducedToTheEdge)
{
    TEST_DNG desc;
    desc.preview_width = 160;
    desc.preview_height = 96;
    desc.preview_rgb = corner_picture(160, 96);
    std::string path = test_home() + "/reduce.dng";
    ASSERT_TRUE(test_dng_write(path, desc));
    int code = -1;
    ALLEGRO_BITMAP *b = raw_thumb_load(path.c_str(), 40, &code);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(al_get_bitmap_width(b), 40);
    EXPECT_EQ(al_get_bitmap_height(b), 24);
    /* Each result pixel is a 4 x 4 part of one 8 x 8 colour block. */
    Pixels p = read_bitmap(b);
    EXPECT_NEAR(p.at(39, 23)[0], 19 * 40 % 256, 2);
    EXPECT_NEAR(p.at(39, 23)[1], 11 * 60 % 256, 2);
    al_destroy_bitmap(b);
}

TEST_F(RawPreview, RefusedRawGivesItsDngsPreview)
{
    ASSERT_EQ(raw_dng_init(), 0);
    std::string dir = test_make_dir("photos");
    std::string raw = dir + "/IMG_0003.cr2";
    ASSERT_TRUE(test_write_file(raw, std::string(4096, 'x')));
    TEST_DNG desc;
    desc.preview_width = 40;
    desc.preview_height = 24;
    ASSERT_TRUE(test_dng_write(dir + "/IMG_0003.dng", desc));
    int code = -1;
    ALLEGRO_BITMAP *b = raw_thumb_load(raw.c_str(), 64, &code);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(code, RAW_OK);
    EXPECT_EQ(al_get_bitmap_width(b), 40);
    EXPECT_EQ(al_get_bitmap_height(b), 24);
    al_destroy_bitmap(b);
    raw_dng_shutdown();
}

// ---- other kinds and failures ----

TEST_F(RawPreview, OtherImageKindsAreLoadedAndReduced)
{
    ALLEGRO_BITMAP *src = make_bitmap(90, 60, [](int x, int y, int ch) { return ch == 3 ? 255 : (x + y * 2 + ch) % 256; });
    std::string path = test_home() + "/picture.png";
    ASSERT_TRUE(al_save_bitmap(path.c_str(), src));
    int code = -1;
    ALLEGRO_BITMAP *b = raw_thumb_load(path.c_str(), 30, &code);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(code, RAW_OK);
    Pixels p = read_bitmap(b);
    EXPECT_EQ(p.w, 30);
    EXPECT_EQ(p.h, 20);
    /* Block (1, 1) covers x 3..5, y 3..5: the mean of x + 2y + ch is 4 + 8 + ch. */
    EXPECT_EQ(p.at(1, 1)[0], 4 + 8);
    EXPECT_EQ(p.at(1, 1)[2], 4 + 8 + 2);
    al_destroy_bitmap(b);
    al_destroy_bitmap(src);
}

/* A camera-size JPEG is decoded at a fraction of its size and reduced by
 * area to the thumbnail the whole decode would give: the same size, pixels
 * within a few levels of the whole picture reduced, whatever the factor
 * (odd ones included) and where sides do not divide evenly; a factor of 1
 * or 3 decodes whole and gives the box means exactly. The real camera
 * JPEG is one of the pictures, at the grid's edge too. */
TEST_F(RawPreview, ScaledJpegDecodeGivesTheWholeDecodesThumbnail)
{
    const std::string d90 = std::string(VELT_SHARED_DATA_DIR) + "/jpeg/nikon-d90.jpg";
    struct Case {
        std::string path;
        int w, h, edge;
        bool exact;
    } cases[] = {
        {"", 3000, 2000, 256, false}, /* factor 12, decoded at 2/8 */
        {"", 3001, 1999, 256, false}, /* 12, sides that do not divide */
        {"", 517, 389, 64, false},    /* 8, at 1/8 */
        {"", 4000, 3000, 160, false}, /* 25, at 2/8 */
        {"", 4000, 300, 100, false},  /* 40, at 1/8 */
        {"", 1500, 500, 300, false},  /* 5, at 7/8 */
        {"", 90, 7000, 100, false},   /* capped: decoded whole, reduced twice */
        {"", 300, 200, 300, true},    /* 1: whole */
        {"", 601, 399, 300, false},   /* 2, at 4/8 */
        {"", 999, 333, 300, false},   /* 4, at 2/8 */
        {"", 900, 600, 300, true},    /* 3: whole */
        {d90, 0, 0, 256, false},      /* 17, at 2/8 */
        {d90, 0, 0, 512, false},      /* 9, at 4/8: the grid's thumbnails */
    };
    for (Case &k : cases) {
        if (k.path.empty()) {
            ALLEGRO_BITMAP *src = make_bitmap(k.w, k.h, [](int x, int y, int ch) {
                return ch == 3 ? 255 : (int)(127.5 + 100 * std::sin(x * 0.013 + ch) * std::cos(y * 0.011 - ch));
            });
            k.path = test_home() + "/scaled_" + std::to_string(k.w) + "x" + std::to_string(k.h) + ".jpg";
            ASSERT_TRUE(al_save_bitmap(k.path.c_str(), src));
            al_destroy_bitmap(src);
        }
        SCOPED_TRACE(k.path + " at " + std::to_string(k.edge));
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        ALLEGRO_BITMAP *whole = al_load_bitmap(k.path.c_str());
        ASSERT_NE(whole, nullptr);
        ALLEGRO_BITMAP *want_b = raw_thumb_reduce(whole, k.edge);
        al_destroy_bitmap(whole);
        ASSERT_NE(want_b, nullptr);
        Pixels want = read_bitmap(want_b);
        al_destroy_bitmap(want_b);
        int code = -1;
        ALLEGRO_BITMAP *b = raw_thumb_load(k.path.c_str(), k.edge, &code);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(code, RAW_OK);
        Pixels got = read_bitmap(b);
        al_destroy_bitmap(b);
        ASSERT_EQ(got.w, want.w);
        ASSERT_EQ(got.h, want.h);
        double sum = 0;
        int worst = 0;
        for (int y = 0; y < got.h; y++)
            for (int x = 0; x < got.w; x++)
                for (int ch = 0; ch < 4; ch++) {
                    int d = std::abs(got.at(x, y)[ch] - want.at(x, y)[ch]);
                    sum += d;
                    worst = std::max(worst, d);
                }
        EXPECT_LE(sum / ((double)got.w * got.h * 4), 0.5);
        EXPECT_LE(worst, k.exact ? 0 : 12);
    }
}

TEST_F(RawPreview, FailuresGiveTheirCodes)
{
    std::string junk_jpg = test_home() + "/broken.jpg";
    ASSERT_TRUE(test_write_file(junk_jpg, "not a jpeg at all"));
    std::string junk_raw = test_home() + "/broken.cr2";
    ASSERT_TRUE(test_write_file(junk_raw, std::string(2048, 'z')));
    std::string unknown = test_home() + "/notes.xyz";
    ASSERT_TRUE(test_write_file(unknown, "text"));
    TEST_DNG desc; /* no preview */
    std::string bare = test_home() + "/bare.dng";
    ASSERT_TRUE(test_dng_write(bare, desc));
    struct Case {
        std::string path;
        int edge, code;
        std::string message;
    } cases[] = {
        {junk_jpg, 64, RAW_ERR_READ, junk_jpg + ": could not be decoded for a thumbnail"},
        {unknown, 64, RAW_ERR_UNSUPPORTED, ""},
        {junk_raw, 64, RAW_ERR_UNSUPPORTED, ""},
        {test_home() + "/missing.cr2", 64, RAW_ERR_READ, ""},
        {bare, 64, RAW_ERR_NO_PREVIEW, bare + ": has no embedded preview"},
        {bare, 0, RAW_ERR_ARGUMENT, ""},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.path);
        LogCapture log(7);
        int code = -1;
        ALLEGRO_BITMAP *b = raw_thumb_load(k.path.c_str(), k.edge, &code);
        EXPECT_EQ(b, nullptr);
        EXPECT_EQ(code, k.code);
        if (!k.message.empty()) {
            EXPECT_TRUE(log.has_message(k.message)) << log.text();
        }
        if (b) al_destroy_bitmap(b);
    }
    int code = -1;
    EXPECT_EQ(raw_thumb_load(NULL, 64, &code), nullptr);
    EXPECT_EQ(code, RAW_ERR_ARGUMENT);
}

// ---- real camera files ----

/* Pearson correlation of two equal-length series. */
static double correlation(const std::vector<double> &a, const std::vector<double> &b)
{
    double ma = 0, mb = 0;
    for (size_t i = 0; i < a.size(); i++) ma += a[i], mb += b[i];
    ma /= a.size();
    mb /= b.size();
    double sab = 0, saa = 0, sbb = 0;
    for (size_t i = 0; i < a.size(); i++) {
        sab += (a[i] - ma) * (b[i] - mb);
        saa += (a[i] - ma) * (a[i] - ma);
        sbb += (b[i] - mb) * (b[i] - mb);
    }
    return sab / std::sqrt(saa * sbb);
}

/* The preview is upright when its coarse brightness map follows the sensor's
 * (both cover the same scene); turned half round it must follow worse. */
static void check_real_preview(const std::string &path, int edge, int out_w, int out_h)
{
    int code = -1;
    ALLEGRO_BITMAP *b = raw_thumb_load(path.c_str(), edge, &code);
    ASSERT_NE(b, nullptr) << raw_open_strerror(code);
    Pixels p = read_bitmap(b);
    al_destroy_bitmap(b);
    EXPECT_EQ(p.w, out_w);
    EXPECT_EQ(p.h, out_h);
    RAW_IMAGE *img = raw_open(path.c_str(), &code);
    ASSERT_NE(img, nullptr);
    const int GX = 12, GY = 8;
    std::vector<double> sensor(GX * GY, 0.0), preview(GX * GY, 0.0), turned(GX * GY, 0.0);
    std::vector<int> n_sensor(GX * GY, 0), n_preview(GX * GY, 0);
    for (uint32_t y = 0; y < img->height; y += 2)
        for (uint32_t x = 0; x < img->width; x += 2) {
            int cell = (int)(y * GY / img->height) * GX + (int)(x * GX / img->width);
            sensor[cell] += img->bayer[y * img->width + x + 1]; /* a green site of the RGGB tile */
            n_sensor[cell]++;
        }
    for (int y = 0; y < p.h; y++)
        for (int x = 0; x < p.w; x++) {
            int cell = (y * GY / p.h) * GX + (x * GX / p.w);
            const uint8_t *px = p.at(x, y);
            preview[cell] += px[0] + px[1] + px[2];
            n_preview[cell]++;
        }
    for (int i = 0; i < GX * GY; i++) {
        sensor[i] /= n_sensor[i];
        preview[i] /= n_preview[i];
    }
    for (int i = 0; i < GX * GY; i++) turned[i] = preview[GX * GY - 1 - i];
    double upright = correlation(sensor, preview), half = correlation(sensor, turned);
    EXPECT_GT(upright, 0.8);
    EXPECT_GT(upright, half + 0.2);
    raw_image_free(&img);
}

TEST_F(RawPreview, RealCanonCrwPreviewIsUpright)
{
    /* raw-identify -v: "Thumb size: 640 x 480", "Image flip: 0". */
    check_real_preview(real_crw_path(), 256, 213, 160);
}

TEST_F(RawPreview, RealCanonCr2PreviewIsUpright)
{
    std::string reason;
    std::string path = real_cr2_path(&reason);
    if (path.empty()) GTEST_SKIP() << reason;
    /* raw-identify -v: "Thumb size: 1728 x 1152", "Image flip: 0". */
    check_real_preview(path, 256, 246, 164);
}
