/* The demosaics: bilinear (window rule, layouts, refusals), half size,
 * binned, RCD (tiling, what stays bilinear, quality against the synthetic
 * sensor's ground truth) and thread-count independence. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "pipe/pipe_demosaic.h"
#include "pipe/pipe_sensor.h"
#include "q_parallel.h"
#include "sensor_kit.h"
#include "test_support.h"

namespace {

/* The filter word of a layout given per 2-row band: bands[k] names the
 * quartet ("RGGB", ...) of word rows 2k and 2k + 1; letters "RGBG". */
uint32_t filters_of_bands(const char *const bands[4])
{
    // The word holds two bits for each site of an 8-row by 2-column cell, lowest bits first. For
    // "RGGB", row 0 gives 0 and 1 (0x4) and row 1 gives 3 and 2 (0xB), so each pair of rows adds a
    // byte 0xB4 and four equal bands make 0xB4B4B4B4.
    uint32_t filters = 0;
    for (uint32_t r = 0; r < 8; r++)
        for (uint32_t c = 0; c < 2; c++) {
            char letter = bands[r / 2][(r & 1) * 2 + c];
            // Greens on odd rows get index 3 and those on even rows index 1; with the letters
            // "RGBG" both mean green. A letter other than R or B also ends up as green.
            uint32_t index = letter == 'R' ? 0 : letter == 'B' ? 2 : ((r & 1) ? 3 : 1);
            filters |= index << ((((r * 2) & 14) | c) * 2);
        }
    return filters;
}

/* A bare RAW_IMAGE (no counts unless asked) with a layout and letters. */
RAW_IMAGE *bare_raw(uint32_t w, uint32_t h, uint32_t filters, const char *letters, bool counts = false)
{
    // The zeroed record leaves row_shift at 0 and bayer null, so a test that needs counts must ask
    // for them. The caller releases it with raw_image_free.
    RAW_IMAGE *raw = (RAW_IMAGE *)calloc(1, sizeof(RAW_IMAGE));
    raw->width = w;
    raw->height = h;
    raw->filters = filters;
    memcpy(raw->cfa_letters, letters, 5);
    // Black 512 and white 16383 leave a range of 15871 counts, which the binned tests use in their
    // expected values. The multipliers below go by colour index: red 2, green 1, blue 1.5, second
    // green 1.
    for (int c = 0; c < 4; c++) raw->black[c] = 512.0f;
    raw->white = 16383.0f;
    const float mul[4] = {2.0f, 1.0f, 1.5f, 1.0f};
    memcpy(raw->cam_mul, mul, sizeof(mul));
    if (counts) raw->bayer = (uint16_t *)calloc((size_t)w * h, sizeof(uint16_t));
    return raw;
}

const uint32_t RGGB = 0xB4B4B4B4u; /* indices 0 1 / 3 2 with letters RGBG */

/* The kit's sensor plane after black level and white balance. */
std::vector<float> sensor_plane(const RAW_IMAGE *raw)
{
    // The order matters: the black level step fills the plane from the counts, and white balance
    // then scales it in place. The checks are EXPECT because ASSERT cannot be used in a function
    // that returns a value; after a failure the plane is returned all the same.
    std::vector<float> plane((size_t)raw->width * raw->height);
    EXPECT_EQ(st_blacklevel_apply(raw, plane.data()), 0);
    EXPECT_EQ(st_whitebalance_apply(raw, plane.data(), nullptr), 0);
    return plane;
}

// Takes x before y, the other way round from the row-first lambda in the window test. The cast
// comes before the multiplication so that the offset is computed in size_t.
const float *px(const PIPE_IMAGE *img, uint32_t x, uint32_t y)
{
    return img->rgb + ((size_t)y * img->width + x) * 3;
}

// Compares bits, not values: 0.0 and -0.0 count as different, and a NaN equals a NaN with the same
// bits.
bool same_pixels(const PIPE_IMAGE *a, const PIPE_IMAGE *b)
{
    return a->width == b->width && a->height == b->height &&
           memcmp(a->rgb, b->rgb, (size_t)a->width * a->height * 3 * sizeof(float)) == 0;
}

// st_demosaic_half has this signature too but cannot go through run_full, which allocates the
// image at full sensor size.
typedef int (*FULL_DEMOSAIC)(const RAW_IMAGE *, const float *, PIPE_IMAGE *);

// The caller owns the returned image and must free it. It is returned even if the demosaic failed,
// with the failure already recorded by the EXPECT.
PIPE_IMAGE *run_full(FULL_DEMOSAIC fn, const RAW_IMAGE *raw, const std::vector<float> &plane)
{
    PIPE_IMAGE *img = pipe_image_new(raw->width, raw->height);
    EXPECT_EQ(fn(raw, plane.data(), img), 0);
    return img;
}

/* Restores the real processor count after a test that faked it. */
struct ProcessorsGuard {
    // Being a destructor, this also runs when a failed ASSERT leaves the test early, so a faked
    // count does not leak into later tests.
    ~ProcessorsGuard() { _q_parallel_set_processors(0); }
};

} // namespace

// ---- colour filters ----

TEST(DemosaicCfa, LetterTableAndTwoByTwoTest)
{
    EXPECT_EQ(st_demosaic_channel_of_letter('R'), 0);
    EXPECT_EQ(st_demosaic_channel_of_letter('G'), 1);
    EXPECT_EQ(st_demosaic_channel_of_letter('B'), 2);
    // The lookup is case-sensitive: a lower-case g is refused, as is the terminating zero.
    for (char c : {'C', 'M', 'Y', 'E', 'A', 'S', 'g', '\0'}) EXPECT_EQ(st_demosaic_channel_of_letter(c), -1) << c;

    int32_t p[4];
    RAW_IMAGE *raw = bare_raw(30, 30, RGGB, "RGBG");
    // The pattern is row by row: p[0] and p[1] are the top pair, p[2] and p[3] the pair below.
    // Both green indices, 1 and 3, come out as channel 1.
    ASSERT_EQ(st_demosaic_cfa_2x2(raw, p), 1);
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[1], 1);
    EXPECT_EQ(p[2], 1);
    EXPECT_EQ(p[3], 2);
    raw->row_shift = 1; /* the visible area starts on the G B row */
    ASSERT_EQ(st_demosaic_cfa_2x2(raw, p), 1);
    EXPECT_EQ(p[0], 1);
    EXPECT_EQ(p[1], 2);
    EXPECT_EQ(p[2], 0);
    EXPECT_EQ(p[3], 1);
    raw->row_shift = 0;
    memcpy(raw->cfa_letters, "CMYG", 5);
    EXPECT_EQ(st_demosaic_cfa_2x2(raw, p), 0);
    raw_image_free(&raw);

    const char *bands[4] = {"RGGB", "RGGB", "RGGB", "BGGR"}; /* differs from word row 6 on */
    // The word repeats every 8 rows, so an image 30 rows high contains the odd band and has no
    // single 2x2 pattern.
    raw = bare_raw(30, 30, filters_of_bands(bands), "RGBG");
    EXPECT_EQ(st_demosaic_cfa_2x2(raw, p), 0);
    raw->height = 6; /* the differing rows are not in the image */
    EXPECT_EQ(st_demosaic_cfa_2x2(raw, p), 1);
    raw_image_free(&raw);
}

TEST(DemosaicCfa, CeilingTable)
{
    // The ceiling is the largest product of multiplier and override, with overrides raised to at
    // least 1 and the result never below 1. Warm gives 2 x 1.5 = 3. Cool gives 2 x 1 = 2; with its
    // overrides taken as they are, blue would lead with 1.5 x 0.8 = 1.2.
    RAW_IMAGE *raw = bare_raw(4, 4, RGGB, "RGBG"); /* factors 2 1 1.5 1 */
    const float warm[3] = {1.5f, 1.0f, 0.5f}, cool[3] = {0.5f, 0.9f, 0.8f};
    EXPECT_FLOAT_EQ(st_demosaic_ceiling(raw, nullptr), 2.0f);
    EXPECT_FLOAT_EQ(st_demosaic_ceiling(raw, warm), 3.0f);
    EXPECT_FLOAT_EQ(st_demosaic_ceiling(raw, cool), 2.0f); /* overrides below 1 count as 1 */
    const float small[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    memcpy(raw->cam_mul, small, sizeof(small));
    EXPECT_FLOAT_EQ(st_demosaic_ceiling(raw, nullptr), 1.0f);
    // With a multiplier of zero the function gives up on the table and returns 1, though the warm
    // override is passed; a null image gives the same.
    raw->cam_mul[1] = 0.0f; /* unusable */
    LogCapture log;
    EXPECT_FLOAT_EQ(st_demosaic_ceiling(raw, warm), 1.0f);
    EXPECT_FLOAT_EQ(st_demosaic_ceiling(nullptr, warm), 1.0f);
    raw_image_free(&raw);
}

// ---- bilinear ----

TEST(DemosaicBilinear, WindowRuleAtCornerEdgeAndInterior)
{
    /* RGGB, every site a different value. */
    const uint32_t W = 6, H = 5;
    RAW_IMAGE *raw = bare_raw(W, H, RGGB, "RGBG");
    std::vector<float> p(W * H);
    // 7 and 31 have no common factor and there are only 30 sites, so no two values are equal, and
    // reading a wrong neighbour shows up in the mean.
    for (uint32_t i = 0; i < W * H; i++) p[i] = 0.01f * (float)(i * 7 % 31) + 0.05f;
    auto at = [&](int y, int x) { return p[(size_t)y * W + x]; };
    PIPE_IMAGE *img = run_full(st_demosaic_bilinear, raw, p);

    /* Top-left red site: (0,0) four times, (0,1) and (1,0) twice, (1,1) once. */
    EXPECT_NEAR(px(img, 0, 0)[0], at(0, 0), 1e-6);
    // Each of the two greens is counted twice among the nine window places, so the weights cancel
    // to a plain mean of the two.
    EXPECT_NEAR(px(img, 0, 0)[1], (at(0, 1) + at(1, 0)) / 2, 1e-6);
    EXPECT_NEAR(px(img, 0, 0)[2], at(1, 1), 1e-6);
    /* Interior blue site (3,3): green from the four edges, red from the diagonals. */
    EXPECT_NEAR(px(img, 3, 3)[2], at(3, 3), 1e-6);
    EXPECT_NEAR(px(img, 3, 3)[1], (at(2, 3) + at(4, 3) + at(3, 2) + at(3, 4)) / 4, 1e-6);
    EXPECT_NEAR(px(img, 3, 3)[0], (at(2, 2) + at(2, 4) + at(4, 2) + at(4, 4)) / 4, 1e-6);
    /* Interior green site (row 2, col 3): five greens, not the site alone; red
     * left and right, blue above and below. */
    EXPECT_NEAR(px(img, 3, 2)[1], (at(2, 3) + at(1, 2) + at(1, 4) + at(3, 2) + at(3, 4)) / 5, 1e-6);
    EXPECT_NEAR(px(img, 3, 2)[0], (at(2, 2) + at(2, 4)) / 2, 1e-6);
    EXPECT_NEAR(px(img, 3, 2)[2], (at(1, 3) + at(3, 3)) / 2, 1e-6);
    /* Bottom edge green site (4,1): the window's row 5 is row 4 again. */
    EXPECT_NEAR(px(img, 1, 4)[1], (2 * at(4, 1) + at(3, 0) + at(3, 2)) / 4, 1e-6);
    // Row 3 is seen once and row 4 twice, so the only blue in the window is (3,1), and the two
    // reds of row 4 keep equal weights.
    EXPECT_NEAR(px(img, 1, 4)[2], at(3, 1), 1e-6);
    EXPECT_NEAR(px(img, 1, 4)[0], (at(4, 0) + at(4, 2)) / 2, 1e-6);
    pipe_image_free(&img);
    raw_image_free(&raw);

    // All nine window places fall on the one red site. Green and blue have no sample at all and
    // must come out as 0, not as 0 / 0.
    raw = bare_raw(1, 1, RGGB, "RGBG");
    std::vector<float> one = {0.7f};
    img = run_full(st_demosaic_bilinear, raw, one);
    EXPECT_FLOAT_EQ(px(img, 0, 0)[0], 0.7f);
    EXPECT_EQ(px(img, 0, 0)[1], 0.0f);
    EXPECT_EQ(px(img, 0, 0)[2], 0.0f);
    pipe_image_free(&img);
    raw_image_free(&raw);
}

/* The 3x3 rule written plainly, for every pixel: the reference the fast
 * paths (Bayer runs, other quartets, edges) are held to. */
static void reference_bilinear(const RAW_IMAGE *raw, const std::vector<float> &p, std::vector<float> &out)
{
    // Signed sizes, so that y + dy can be -1 at the top edge instead of wrapping round.
    const int W = (int)raw->width, H = (int)raw->height;
    out.assign((size_t)W * H * 3, 0.0f);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            double sum[3] = {0, 0, 0};
            int n[3] = {0, 0, 0};
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++) {
                    // Places outside the image repeat the nearest edge site. The channel on the
                    // next line is therefore looked up at the clamped position; taking it from the
                    // unclamped one would add, say, a red value to the green sum.
                    int yy = std::min(std::max(y + dy, 0), H - 1), xx = std::min(std::max(x + dx, 0), W - 1);
                    int ch = st_demosaic_site_channel(raw, (uint32_t)yy, (uint32_t)xx);
                    sum[ch] += p[(size_t)yy * W + xx];
                    n[ch]++;
                }
            // A channel can be missing from the whole window in an image one site wide: column 0
            // of GBRG holds only green and red, so its blue is 0.
            for (int c = 0; c < 3; c++) out[((size_t)y * W + x) * 3 + c] = n[c] ? (float)(sum[c] / n[c]) : 0.0f;
        }
}

TEST(DemosaicBilinear, MatchesTheWindowRuleEverywhereInEveryKindOfLayout)
{
    const char *bayer[4] = {"GBRG", "GBRG", "GBRG", "GBRG"};
    const char *columns[4] = {"RGBG", "RGBG", "RGBG", "RGBG"}; /* a quartet that is not Bayer */
    const char *eight[4] = {"RGGB", "RGGB", "RGGB", "BGGR"};   /* no quartet at all */
    const char *const *layouts[] = {bayer, columns, eight};
    // The large odd size has room for long runs and leaves an odd site at the end; the sizes of
    // one, two and three sites are all or mostly edge.
    const uint32_t sizes[][2] = {{37, 23}, {2, 9}, {9, 2}, {1, 5}, {3, 3}};
    for (const char *const *bands : layouts)
        for (const auto &sz : sizes) {
            RAW_IMAGE *raw = bare_raw(sz[0], sz[1], filters_of_bands(bands), "RGBG");
            std::vector<float> p((size_t)sz[0] * sz[1]), want;
            // The values run from -0.05 to 0.86. The negative ones must survive, so a bilinear
            // path that clamped at zero would fail here.
            for (size_t i = 0; i < p.size(); i++) p[i] = 0.013f * (float)((i * 37) % 71) - 0.05f;
            reference_bilinear(raw, p, want);
            PIPE_IMAGE *img = run_full(st_demosaic_bilinear, raw, p);
            for (size_t i = 0; i < want.size(); i++)
                ASSERT_NEAR(img->rgb[i], want[i], 1e-6) << bands[0] << " " << sz[0] << "x" << sz[1] << " at " << i / 3;
            pipe_image_free(&img);
            raw_image_free(&raw);
        }
}

TEST(DemosaicBilinear, ConstantPerChannelGivesTheConstantsInEveryLayout)
{
    const char *layouts[] = {"RGGB", "BGGR", "GRBG", "GBRG"};
    const float value[3] = {0.3f, 0.55f, 0.8f};
    for (const char *layout : layouts) {
        for (uint32_t shift = 0; shift < 2; shift++) {
            char letters[5];
            // sensor_kit_filters fills letters while the arguments are evaluated, and bare_raw
            // reads the array only once it runs, so the order of the two arguments does not
            // matter.
            RAW_IMAGE *raw = bare_raw(9, 7, sensor_kit_filters(layout, shift, 0, 0, letters), letters);
            std::vector<float> p(9 * 7);
            for (uint32_t y = 0; y < 7; y++)
                for (uint32_t x = 0; x < 9; x++) p[y * 9 + x] = value[st_demosaic_site_channel(raw, y, x)];
            PIPE_IMAGE *img = run_full(st_demosaic_bilinear, raw, p);
            for (uint32_t i = 0; i < 9 * 7; i++)
                for (int c = 0; c < 3; c++) ASSERT_NEAR(img->rgb[i * 3 + c], value[c], 1e-6) << layout << " " << i;
            pipe_image_free(&img);
            raw_image_free(&raw);
        }
    }
}

TEST(DemosaicBilinear, WrongSizeIsRefusedAndLeavesTheImageAlone)
{
    RAW_IMAGE *raw = bare_raw(10, 8, RGGB, "RGBG");
    std::vector<float> p(80, 0.5f);
    PIPE_IMAGE *img = pipe_image_new(11, 8);
    // A plane of 0.5 cannot produce -7, so any value written before the size check would be seen.
    for (size_t i = 0; i < 11 * 8 * 3; i++) img->rgb[i] = -7.0f;
    LogCapture log;
    EXPECT_EQ(st_demosaic_bilinear(raw, p.data(), img), -1);
    EXPECT_TRUE(log.has_message("bilinear demosaic wants 10x8, got 11x8")) << log.text();
    for (size_t i = 0; i < 11 * 8 * 3; i++) ASSERT_EQ(img->rgb[i], -7.0f);
    EXPECT_EQ(st_demosaic_bilinear(raw, nullptr, img), -1);
    EXPECT_EQ(st_demosaic_bilinear(nullptr, p.data(), img), -1);
    pipe_image_free(&img);
    raw_image_free(&raw);
}

TEST(DemosaicBilinear, NonRgbLettersStopAtTheFirstPixel)
{
    RAW_IMAGE *raw = bare_raw(6, 6, RGGB, "CMYG");
    std::vector<float> p(36, 0.5f);
    PIPE_IMAGE *img = pipe_image_new(6, 6);
    for (size_t i = 0; i < 6 * 6 * 3; i++) img->rgb[i] = -7.0f;
    // The image has the right size, so the refusal comes from the letters. It must happen before
    // anything is written.
    EXPECT_EQ(st_demosaic_bilinear(raw, p.data(), img), -1);
    for (size_t i = 0; i < 6 * 6 * 3; i++) ASSERT_EQ(img->rgb[i], -7.0f);
    // Letters that are not RGB are an error for RCD too, unlike an RGB layout that is not Bayer,
    // for which it returns 0 and keeps the bilinear result.
    EXPECT_EQ(st_demosaic_rcd(raw, p.data(), img), -1);
    pipe_image_free(&img);
    raw_image_free(&raw);
}

TEST(DemosaicBilinear, EightRowLayoutTakesTheGeneralPathWithTheRightColours)
{
    /* Red and blue swap on word rows 6 and 7: no 2x2 quartet. A plane that
     * holds each channel's constant at its sites must come out as those
     * constants everywhere, which a pattern read from rows 0-1 would get
     * wrong on rows 5-8. */
    const char *bands[4] = {"RGGB", "RGGB", "RGGB", "BGGR"};
    // The wrong rows start at 5, not 6, because the window of row 5 already reaches into row 6.
    RAW_IMAGE *raw = bare_raw(24, 20, filters_of_bands(bands), "RGBG");
    const float value[3] = {0.2f, 0.5f, 0.9f};
    std::vector<float> p(24 * 20);
    for (uint32_t y = 0; y < 20; y++)
        for (uint32_t x = 0; x < 24; x++) p[y * 24 + x] = value[st_demosaic_site_channel(raw, y, x)];
    PIPE_IMAGE *img = run_full(st_demosaic_bilinear, raw, p);
    for (uint32_t i = 0; i < 24 * 20; i++)
        for (int c = 0; c < 3; c++) ASSERT_NEAR(img->rgb[i * 3 + c], value[c], 1e-6) << i;
    /* RCD keeps the bilinear result on such a layout. */
    PIPE_IMAGE *rcd = run_full(st_demosaic_rcd, raw, p);
    EXPECT_TRUE(same_pixels(img, rcd));
    pipe_image_free(&rcd);
    pipe_image_free(&img);
    raw_image_free(&raw);
}

// ---- half size ----

TEST(DemosaicHalf, BlocksAreChannelMeansAndPartialBlocksAreDropped)
{
    // 5 x 3 sites hold two whole blocks in one row, hence an image of 2 x 1. The 9s fill the
    // left-over column and row, so a single one leaking into a mean would be obvious.
    RAW_IMAGE *raw = bare_raw(5, 3, RGGB, "RGBG");
    /* R G R G R / G B G B G / R G R G R */
    std::vector<float> p = {0.1f, 0.2f, 0.3f, 0.6f, 9.0f, 0.4f, 0.7f, 0.8f, 0.9f, 9.0f, 9, 9, 9, 9, 9};
    PIPE_IMAGE *img = pipe_image_new(2, 1);
    ASSERT_EQ(st_demosaic_half(raw, p.data(), img), 0);
    EXPECT_FLOAT_EQ(px(img, 0, 0)[0], 0.1f);
    EXPECT_FLOAT_EQ(px(img, 0, 0)[1], 0.3f); /* greens 0.2 and 0.4 */
    EXPECT_FLOAT_EQ(px(img, 0, 0)[2], 0.7f);
    EXPECT_FLOAT_EQ(px(img, 1, 0)[0], 0.3f);
    EXPECT_FLOAT_EQ(px(img, 1, 0)[1], 0.7f); /* greens 0.6 and 0.8 */
    EXPECT_FLOAT_EQ(px(img, 1, 0)[2], 0.9f);
    pipe_image_free(&img);

    // 3 x 1 is what rounding the width up would give; only the rounded-down size is accepted.
    img = pipe_image_new(3, 1);
    for (int i = 0; i < 9; i++) img->rgb[i] = -7.0f;
    LogCapture log;
    EXPECT_EQ(st_demosaic_half(raw, p.data(), img), -1);
    EXPECT_TRUE(log.has_message("half demosaic wants 2x1, got 3x1")) << log.text();
    for (int i = 0; i < 9; i++) ASSERT_EQ(img->rgb[i], -7.0f);
    pipe_image_free(&img);

    memcpy(raw->cfa_letters, "CMYG", 5);
    // The size is right this time, so the refusal can only come from the letters.
    img = pipe_image_new(2, 1);
    EXPECT_EQ(st_demosaic_half(raw, p.data(), img), -1);
    pipe_image_free(&img);
    raw_image_free(&raw);
}

// ---- binned ----

TEST(DemosaicBinned, FactorOneAveragesCountsAfterBlackScaleAndBalance)
{
    // The binned path takes the counts straight from raw->bayer instead of a prepared plane, so it
    // has to do black level, scaling and white balance itself. Factor 1 means blocks of 2 x 2
    // sites.
    RAW_IMAGE *raw = bare_raw(4, 2, RGGB, "RGBG", true); /* black 512, white 16383, wb 2 1 1.5 1 */
    const uint16_t counts[8] = {2000, 3000, 1000, 1500, 5000, 7000, 400, 16383};
    memcpy(raw->bayer, counts, sizeof(counts));
    PIPE_IMAGE *img = pipe_image_new(2, 1);
    ASSERT_EQ(st_demosaic_binned(raw, img, 1), 0);
    // Worked through for the first pixel: red is 1488 / 15871 x 2 = 0.1875, and green is the mean
    // of 2488 and 4488 over 15871, about 0.2198.
    const double range = 16383.0 - 512.0;
    EXPECT_NEAR(px(img, 0, 0)[0], (2000 - 512) / range * 2.0, 1e-6);
    EXPECT_NEAR(px(img, 0, 0)[1], ((3000 - 512) / range + (5000 - 512) / range) / 2, 1e-6);
    EXPECT_NEAR(px(img, 0, 0)[2], (7000 - 512) / range * 1.5, 1e-6);
    /* Below black stays negative; a count at white is exactly the multiplier. */
    EXPECT_NEAR(px(img, 1, 0)[1], ((1500 - 512) / range + (400 - 512) / range) / 2, 1e-6);
    EXPECT_EQ(px(img, 1, 0)[2], 1.5f);
    // The multipliers are already in the pixels, yet wb stays at 1.
    EXPECT_EQ(img->wb[0], 1.0f);
    pipe_image_free(&img);
    raw_image_free(&raw);
}

TEST(DemosaicBinned, OverWhiteGivesExactlyTheMultiplier)
{
    RAW_IMAGE *raw = bare_raw(6, 6, RGGB, "RGBG", true);
    raw->white = 4000.0f;
    // Unclamped, 65535 would scale to 65023 / 3488, about 18.6. Each count is held to 1 before the
    // multiplier, and the mean over the 6 x 6 block must still be exact.
    for (int i = 0; i < 36; i++) raw->bayer[i] = 65535;
    PIPE_IMAGE *img = pipe_image_new(1, 1);
    ASSERT_EQ(st_demosaic_binned(raw, img, 3), 0);
    EXPECT_EQ(px(img, 0, 0)[0], 2.0f);
    EXPECT_EQ(px(img, 0, 0)[1], 1.0f);
    EXPECT_EQ(px(img, 0, 0)[2], 1.5f);
    pipe_image_free(&img);
    raw_image_free(&raw);
}

TEST(DemosaicBinned, SizeRefusalsAndFailures)
{
    // Factor 3 means blocks of 6 sites, so 100 x 64 gives 16 x 10 and drops the 4 sites left over
    // each way.
    RAW_IMAGE *raw = bare_raw(100, 64, RGGB, "RGBG", true);
    for (int i = 0; i < 6400; i++) raw->bayer[i] = 1000;
    PIPE_IMAGE *img = pipe_image_new(16, 11);
    for (size_t i = 0; i < 16 * 11 * 3; i++) img->rgb[i] = -7.0f;
    {
        LogCapture log;
        EXPECT_EQ(st_demosaic_binned(raw, img, 3), -1);
        EXPECT_TRUE(log.has_message("binned demosaic wants 16x10 at factor 3, got 16x11")) << log.text();
        for (size_t i = 0; i < 16 * 11 * 3; i++) ASSERT_EQ(img->rgb[i], -7.0f);
    }
    pipe_image_free(&img);
    // From here on the size is correct, so each refusal below has its own cause. Every changed
    // field is put back before the next case.
    img = pipe_image_new(16, 10);
    EXPECT_EQ(st_demosaic_binned(raw, img, 3), 0);
    EXPECT_EQ(st_demosaic_binned(raw, img, 0), -1);
    // Twice this factor is 2^32, which is 0 in 32 bits and would then be used as a divisor.
    EXPECT_EQ(st_demosaic_binned(raw, img, 0x80000000u), -1); /* a block side that would wrap */
    {
        raw->black[2] = 16380.0f; /* no range on blue */
        LogCapture log;
        // White is still 3 counts above black here, so the refusal covers a range that is too
        // small, not just one that is zero or negative.
        EXPECT_EQ(st_demosaic_binned(raw, img, 3), -1);
        EXPECT_TRUE(log.has_message("black 16380.0 and saturation 16383.0 leave no range on channel 2")) << log.text();
        raw->black[2] = 512.0f;
    }
    raw->cam_mul[1] = 0.0f;
    EXPECT_EQ(st_demosaic_binned(raw, img, 3), -1);
    raw->cam_mul[1] = 1.0f;
    // Index 3 is the green of the odd rows, so one bad letter among four good ones is enough for a
    // refusal.
    memcpy(raw->cfa_letters, "RGBE", 5);
    EXPECT_EQ(st_demosaic_binned(raw, img, 3), -1);
    pipe_image_free(&img);
    raw_image_free(&raw);
}

// ---- RCD ----

TEST(DemosaicRcd, ThinImagesAreExactlyBilinear)
{
    // At 19 sites a frame of 9 on both sides would leave a single one, and the image stays wholly
    // bilinear. The smallest size with an RCD interior is the 20 x 20 of the next test.
    const uint32_t sizes[][2] = {{19, 1000}, {1000, 19}, {5, 5}};
    for (const auto &s : sizes) {
        SENSOR_KIT kit;
        kit.width = s[0];
        kit.height = s[1];
        kit.scene = KIT_PATCHES;
        kit.noise_sigma = 20.0f;
        RAW_IMAGE *raw = sensor_kit_make(&kit, nullptr);
        std::vector<float> p = sensor_plane(raw);
        PIPE_IMAGE *a = run_full(st_demosaic_bilinear, raw, p);
        PIPE_IMAGE *b = run_full(st_demosaic_rcd, raw, p);
        EXPECT_TRUE(same_pixels(a, b)) << s[0] << "x" << s[1];
        pipe_image_free(&a);
        pipe_image_free(&b);
        raw_image_free(&raw);
    }
}

TEST(DemosaicRcd, FrameStaysBilinearAndTilesCoverTheInterior)
{
    /* 2000 x 1500; 176 * 2 + 18 rows (a last tile row of exactly the
     * overlap, skipped); 176 * 2 + 10 and + 13 (a last tile smaller than
     * the overlap, which must be skipped too); 176 * 2 + 19 (one interior
     * row in the last tile). */
    const uint32_t sizes[][2] = {{2000, 1500}, {400, 370}, {362, 365}, {371, 200}, {20, 20}};
    for (const auto &s : sizes) {
        const uint32_t W = s[0], H = s[1];
        SENSOR_KIT kit;
        kit.width = W;
        kit.height = H;
        kit.scene = KIT_PATCHES;
        kit.noise_sigma = 300.0f; /* every site differs, so RCD and bilinear differ everywhere */
        RAW_IMAGE *raw = sensor_kit_make(&kit, nullptr);
        std::vector<float> p = sensor_plane(raw);
        PIPE_IMAGE *bil = run_full(st_demosaic_bilinear, raw, p);
        PIPE_IMAGE *rcd = run_full(st_demosaic_rcd, raw, p);
        size_t interior = 0, unchanged = 0, rim_unchanged = 0, rim = 0;
        for (uint32_t y = 0; y < H; y++)
            for (uint32_t x = 0; x < W; x++) {
                const float *a = px(bil, x, y), *b = px(rcd, x, y);
                bool same = memcmp(a, b, 3 * sizeof(float)) == 0;
                // Written as x + 9 >= W rather than x >= W - 9, which would wrap for an unsigned
                // width below 9. It marks nine pixels on each side.
                bool frame = x < 9 || y < 9 || x + 9 >= W || y + 9 >= H;
                if (frame) {
                    ASSERT_TRUE(same) << W << "x" << H << " at " << x << "," << y;
                    continue;
                }
                interior++;
                unchanged += same;
                // Checked in the interior only: RCD output is never negative, while the bilinear
                // frame may keep negative values from sites below black.
                for (int c = 0; c < 3; c++) ASSERT_GE(b[c], 0.0f);
                // The outermost ring of the interior is counted on its own because a missed row
                // hardly shows in the total. At 2000 x 1500 one row is 1982 of 2.9 million
                // interior pixels, well under the 1 in 200 allowed, but 29 percent of the 6924 rim
                // pixels.
                if (x == 9 || y == 9 || x + 10 == W || y + 10 == H) {
                    rim++;
                    rim_unchanged += same;
                }
            }
        // The few allowed matches are for pixels where both methods happen to agree. The division
        // is in integers, so at 20 x 20, with 4 interior pixels, the limit is 1 and no pixel may
        // be unchanged.
        EXPECT_LT(unchanged, interior / 200 + 1) << W << "x" << H;
        EXPECT_LT(rim_unchanged, rim / 50 + 1) << W << "x" << H;
        pipe_image_free(&bil);
        pipe_image_free(&rcd);
        raw_image_free(&raw);
    }
}

TEST(DemosaicRcd, QuartetsThatAreNotBayerStayBilinear)
{
    /* Red and blue share a column, the greens the other: a 2x2 quartet the
     * RCD steps are not written for. */
    const char *columns[4] = {"RGBG", "RGBG", "RGBG", "RGBG"};
    // 64 x 48 is well above the size limit, so it is the layout alone that keeps RCD from running.
    // run_full also expects 0, as this is a fallback and not an error.
    RAW_IMAGE *raw = bare_raw(64, 48, filters_of_bands(columns), "RGBG");
    std::vector<float> p(64 * 48);
    for (size_t i = 0; i < p.size(); i++) p[i] = 0.011f * (float)((i * 53) % 83);
    PIPE_IMAGE *bil = run_full(st_demosaic_bilinear, raw, p);
    PIPE_IMAGE *rcd = run_full(st_demosaic_rcd, raw, p);
    EXPECT_TRUE(same_pixels(bil, rcd));
    pipe_image_free(&bil);
    pipe_image_free(&rcd);
    raw_image_free(&raw);
}

TEST(DemosaicRcd, WrongSizeIsRefused)
{
    RAW_IMAGE *raw = bare_raw(40, 30, RGGB, "RGBG");
    std::vector<float> p(1200, 0.5f);
    PIPE_IMAGE *img = pipe_image_new(40, 31);
    LogCapture log;
    EXPECT_EQ(st_demosaic_rcd(raw, p.data(), img), -1);
    EXPECT_TRUE(log.has_message("rcd demosaic wants 40x30, got 40x31")) << log.text();
    // RCD must check the size itself before its bilinear pass; otherwise the log would name the
    // wrong demosaic.
    EXPECT_FALSE(log.has_message("bilinear demosaic wants 40x30, got 40x31"));
    pipe_image_free(&img);
    raw_image_free(&raw);
}

/* RCD against bilinear on the kit's hard scenes, in every Bayer layout:
 * higher PSNR against the ground truth and clearly less false colour. */
TEST(DemosaicRcd, BeatsBilinearOnZonePlateAndEdgesInEveryLayout)
{
    // Not every scene is paired with every layout, but all four layouts occur, and two cases start
    // on the second row of the pattern through row_shift.
    struct Case {
        int scene;
        const char *layout;
        uint32_t row_shift;
    } cases[] = {
        {KIT_ZONE_PLATE, "RGGB", 0}, {KIT_EDGES, "RGGB", 0}, {KIT_ZONE_PLATE, "BGGR", 1},
        {KIT_EDGES, "GRBG", 0},      {KIT_EDGES, "GBRG", 1}, {KIT_PATCHES, "GBRG", 0},
    };
    for (const Case &c : cases) {
        SENSOR_KIT kit;
        kit.width = 420;
        kit.height = 380;
        kit.scene = c.scene;
        memcpy(kit.pattern, c.layout, 5);
        kit.row_shift = c.row_shift;
        SENSOR_KIT_TRUTH truth;
        RAW_IMAGE *raw = sensor_kit_make(&kit, &truth);
        ASSERT_NE(raw, nullptr);
        std::vector<float> p = sensor_plane(raw);
        PIPE_IMAGE *bil = run_full(st_demosaic_bilinear, raw, p);
        PIPE_IMAGE *rcd = run_full(st_demosaic_rcd, raw, p);
        double psnr_bil = sensor_kit_psnr(bil, truth.scene, 10, 1.0f);
        double psnr_rcd = sensor_kit_psnr(rcd, truth.scene, 10, 1.0f);
        double fc_bil = sensor_kit_false_colour(bil, truth.scene, 10);
        double fc_rcd = sensor_kit_false_colour(rcd, truth.scene, 10);
        // 3 dB more means about half the mean squared error. The false colour must also drop below
        // 60 percent of the bilinear figure, so a gain in sharpness alone does not pass.
        EXPECT_GT(psnr_rcd, psnr_bil + 3.0) << c.scene << " " << c.layout;
        EXPECT_LT(fc_rcd, fc_bil * 0.6) << c.scene << " " << c.layout;
        printf("scene %d %s shift %u: PSNR bilinear %.2f RCD %.2f dB; false colour %.5f %.5f\n", c.scene, c.layout,
               c.row_shift, psnr_bil, psnr_rcd, fc_bil, fc_rcd);
        pipe_image_free(&bil);
        pipe_image_free(&rcd);
        raw_image_free(&raw);
    }
}

TEST(DemosaicRcd, FlatFieldComesBackWithinRounding)
{
    /* A flat grey scene is reproduced in the interior within rounding. */
    SENSOR_KIT kit;
    kit.width = 200;
    kit.height = 190;
    kit.scene = KIT_FLAT;
    SENSOR_KIT_TRUTH truth;
    RAW_IMAGE *raw = sensor_kit_make(&kit, &truth);
    std::vector<float> p = sensor_plane(raw);
    PIPE_IMAGE *rcd = run_full(st_demosaic_rcd, raw, p);
    // Against a peak of 1, 60 dB is an RMS error of 0.001. The counts are whole numbers, so an
    // exact match cannot be asked for.
    EXPECT_GT(sensor_kit_psnr(rcd, truth.scene, 0, 1.0f), 60.0);
    pipe_image_free(&rcd);
    raw_image_free(&raw);
}

// ---- thread counts ----

TEST(DemosaicThreads, EveryDemosaicGivesTheSamePixelsAtAnyThreadCount)
{
    ProcessorsGuard guard;
    SENSOR_KIT kit;
    kit.width = 611; /* odd sizes: partial tiles and an odd last row and column */
    kit.height = 397;
    kit.noise_sigma = 30.0f;
    kit.shot_noise = 1.0f;
    RAW_IMAGE *raw = sensor_kit_make(&kit, nullptr);
    std::vector<float> p = sensor_plane(raw);
    FULL_DEMOSAIC fns[] = {st_demosaic_bilinear, st_demosaic_rcd};
    for (FULL_DEMOSAIC fn : fns) {
        // Set again for each demosaic, because the loop below leaves the count at 16 and the
        // reference must come from a single processor.
        _q_parallel_set_processors(1);
        PIPE_IMAGE *one = run_full(fn, raw, p);
        // None of these counts divides the 397 rows, so the shares are uneven. The comparison is
        // bit for bit: even a different order of additions at a seam would fail.
        for (int n : {2, 3, 16}) {
            _q_parallel_set_processors(n);
            PIPE_IMAGE *many = run_full(fn, raw, p);
            EXPECT_TRUE(same_pixels(one, many)) << n;
            pipe_image_free(&many);
        }
        pipe_image_free(&one);
    }
    raw_image_free(&raw);
}
