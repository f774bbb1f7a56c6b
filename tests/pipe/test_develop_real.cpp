/* The whole road on real photographs of the shared test data, decoded,
 * developed through the base develop and then through the edit develop:
 * the Canon PowerShot S40 CRW, and the Kodak DC120 KDC of a colour chart,
 * whose sensor sites are half again as wide as high. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "edit/edit_params.h"
#include "pipe/pipe_develop.h"
#include "raw/raw.h"
#include "test_support.h"

namespace {

struct Photo {
    RAW_IMAGE *raw = nullptr;
    PIPE_IMAGE *base = nullptr;
    explicit Photo(const char *file = "canon-powershot-s40.crw")
    {
        al_init();
        std::string path = std::string(VELT_SHARED_DATA_DIR) + "/raw/" + file;
        int code = -1;
        raw = raw_open(path.c_str(), &code);
        int status = -1;
        if (raw) base = develop_base(raw, 0 /* half size */, PIPE_DEMOSAIC_BILINEAR, nullptr, &status);
    }
    ~Photo()
    {
        pipe_image_free(&base);
        raw_image_free(&raw);
    }
};

void means(const PIPE_IMAGE *img, double out[3])
{
    out[0] = out[1] = out[2] = 0;
    size_t n = (size_t)img->width * img->height;
    for (size_t i = 0; i < n; i++)
        for (int c = 0; c < 3; c++) out[c] += img->rgb[i * 3 + c];
    for (int c = 0; c < 3; c++) out[c] /= (double)n;
}

/* The bounding boxes of the chart's patches: connected areas whose
 * brightest channel is above the threshold (the black frame between the
 * patches is below it), nearly filling their box, of at least 1/200 of
 * the picture and not cut by its edges; in reading order. */
struct Box {
    uint32_t x0, y0, w, h;
};

std::vector<Box> chart_patches(const PIPE_IMAGE *img, float threshold = 0.04f)
{
    const uint32_t W = img->width, H = img->height;
    auto lit = [&](uint32_t x, uint32_t y) {
        const float *p = img->rgb + ((size_t)y * W + x) * 3;
        return std::max(p[0], std::max(p[1], p[2])) > threshold;
    };
    std::vector<uint8_t> seen((size_t)W * H, 0);
    std::vector<size_t> stack;
    std::vector<Box> out;
    for (uint32_t y = 0; y < H; y++)
        for (uint32_t x = 0; x < W; x++) {
            if (seen[(size_t)y * W + x] || !lit(x, y)) continue;
            uint32_t x0 = x, x1 = x, y0 = y, y1 = y;
            size_t area = 0;
            seen[(size_t)y * W + x] = 1;
            stack.push_back((size_t)y * W + x);
            while (!stack.empty()) {
                size_t k = stack.back();
                stack.pop_back();
                uint32_t cx = (uint32_t)(k % W), cy = (uint32_t)(k / W);
                area++;
                x0 = std::min(x0, cx), x1 = std::max(x1, cx), y0 = std::min(y0, cy), y1 = std::max(y1, cy);
                const int dx[4] = {1, -1, 0, 0}, dy[4] = {0, 0, 1, -1};
                for (int d = 0; d < 4; d++) {
                    int nx = (int)cx + dx[d], ny = (int)cy + dy[d];
                    if (nx < 0 || ny < 0 || nx >= (int)W || ny >= (int)H) continue;
                    size_t j = (size_t)ny * W + (size_t)nx;
                    if (!seen[j] && lit((uint32_t)nx, (uint32_t)ny)) {
                        seen[j] = 1;
                        stack.push_back(j);
                    }
                }
            }
            uint32_t w = x1 - x0 + 1, h = y1 - y0 + 1;
            bool cut = x0 == 0 || y0 == 0 || x1 == W - 1 || y1 == H - 1;
            if (!cut && area * 200 >= (size_t)W * H && area >= (size_t)w * h * 9 / 10) out.push_back({x0, y0, w, h});
        }
    /* rows of patches lie a patch's height apart */
    std::sort(out.begin(), out.end(), [](const Box &a, const Box &b) {
        return std::abs((int)a.y0 - (int)b.y0) > (int)a.h / 2 ? a.y0 < b.y0 : a.x0 < b.x0;
    });
    return out;
}

/* The mean of each channel over the middle half of a patch, sRGB-encoded
 * to 8 bits as a display shows it. */
std::array<int, 3> patch_srgb(const PIPE_IMAGE *img, const Box &b)
{
    double m[3] = {0, 0, 0};
    size_t n = 0;
    for (uint32_t y = b.y0 + b.h / 4; y < b.y0 + b.h * 3 / 4; y++)
        for (uint32_t x = b.x0 + b.w / 4; x < b.x0 + b.w * 3 / 4; x++, n++)
            for (int c = 0; c < 3; c++) m[c] += img->rgb[((size_t)y * img->width + x) * 3 + c];
    std::array<int, 3> out;
    for (int c = 0; c < 3; c++) {
        const double v = std::clamp(m[c] / (double)n, 0.0, 1.0);
        out[c] = (int)lround(255.0 * (v <= 0.0031308 ? 12.92 * v : 1.055 * pow(v, 1 / 2.4) - 0.055));
    }
    return out;
}

/* The median width over height of the chart's patches; 0 without six. */
double patch_shape(const PIPE_IMAGE *img)
{
    std::vector<double> shapes;
    for (const Box &b : chart_patches(img)) shapes.push_back((double)b.w / b.h);
    if (shapes.size() < 6) return 0.0;
    std::sort(shapes.begin(), shapes.end());
    return shapes[shapes.size() / 2];
}

} // namespace

TEST(DevelopRealPhoto, DefaultEditGivesAPlausiblePicture)
{
    Photo photo;
    ASSERT_NE(photo.raw, nullptr);
    ASSERT_NE(photo.base, nullptr);
    EXPECT_EQ(photo.base->width, 2312u / 2);
    EXPECT_EQ(photo.base->height, 1720u / 2);
    PIPE_IMAGE *out = pipe_develop_edit(photo.raw, photo.base, nullptr, nullptr);
    ASSERT_NE(out, nullptr);
    double m[3];
    means(out, m);
    /* A daylight scene, developed with its as-shot balance: a mid-tone
     * picture, neither black nor blown, with no strong colour cast. */
    double luma = 0.2126 * m[0] + 0.7152 * m[1] + 0.0722 * m[2];
    EXPECT_GT(luma, 0.15) << m[0] << " " << m[1] << " " << m[2];
    EXPECT_LT(luma, 0.6);
    EXPECT_NEAR(m[0] / m[1], 1.0, 0.15);
    EXPECT_NEAR(m[2] / m[1], 1.0, 0.15);
    size_t n = (size_t)out->width * out->height * 3, finite = 0;
    for (size_t i = 0; i < n; i++) finite += std::isfinite(out->rgb[i]) ? 1 : 0;
    EXPECT_EQ(finite, n);
    pipe_image_free(&out);
}

TEST(DevelopRealPhoto, ExposurePlusOneDoublesTheLinearValuesBeforeTheCurve)
{
    Photo photo;
    ASSERT_NE(photo.base, nullptr);
    /* Without a noise floor the develop runs no noise-dependent stage, so
     * exposure +1 on the base must equal the default develop of a base with
     * every value doubled, wherever the doubled values stay well below the
     * clip levels (highlight reconstruction sees different pixels there). */
    for (float &f : photo.raw->noise_floor) f = 0.0f;
    PIPE_IMAGE *doubled = pipe_image_new(photo.base->width, photo.base->height);
    ASSERT_NE(doubled, nullptr);
    memcpy(doubled->wb, photo.base->wb, sizeof doubled->wb);
    size_t n = (size_t)photo.base->width * photo.base->height;
    for (size_t i = 0; i < n * 3; i++) doubled->rgb[i] = 2.0f * photo.base->rgb[i];
    EDIT_PARAMS *edit = new EDIT_PARAMS;
    edit_params_init(edit);
    edit->exposure = 1.0f;
    PIPE_IMAGE *a = pipe_develop_edit(photo.raw, photo.base, edit, nullptr);
    PIPE_IMAGE *b = pipe_develop_edit(photo.raw, doubled, nullptr, nullptr);
    PIPE_IMAGE *d = pipe_develop_edit(photo.raw, photo.base, nullptr, nullptr);
    ASSERT_TRUE(a && b && d);
    size_t compared = 0, equal = 0, brighter = 0;
    for (size_t i = 0; i < n; i++) {
        const float *p = photo.base->rgb + i * 3;
        if (std::max(p[0], std::max(p[1], p[2])) > 0.2f) continue;
        compared++;
        bool same = true;
        for (int c = 0; c < 3; c++) same = same && std::fabs(a->rgb[i * 3 + c] - b->rgb[i * 3 + c]) < 1e-4f;
        equal += same ? 1 : 0;
        brighter += a->rgb[i * 3 + 1] > d->rgb[i * 3 + 1] ? 1 : 0;
    }
    ASSERT_GT(compared, n / 4);
    EXPECT_GE((double)equal, 0.995 * (double)compared) << equal << " of " << compared;
    EXPECT_GE((double)brighter, 0.99 * (double)compared);
    pipe_image_free(&a);
    pipe_image_free(&b);
    pipe_image_free(&d);
    pipe_image_free(&doubled);
    delete edit;
}

TEST(DevelopRealPhoto, NonSquareSitesDevelopToSquarePixels)
{
    /* LibRaw's own tools make 1301 x 976 of the DC120's 848 x 976 sites */
    Photo photo("kodak-dc120.kdc");
    ASSERT_NE(photo.raw, nullptr);
    ASSERT_NE(photo.base, nullptr);
    EXPECT_NEAR(photo.raw->pixel_aspect, 1.5346, 1e-3);
    EXPECT_EQ(photo.base->width, 651u); /* 424 x 1.5346 */
    EXPECT_EQ(photo.base->height, 488u);
    EXPECT_NEAR(pipe_develop_scale(photo.raw, photo.base), 0.5, 2e-3);
    PIPE_IMAGE *full = develop_base(photo.raw, PIPE_DEVELOP_FULL, PIPE_DEMOSAIC_RCD, nullptr, nullptr);
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(full->width, 1301u);
    EXPECT_EQ(full->height, 976u);
    EXPECT_NEAR(pipe_develop_scale(photo.raw, full), 1.0, 2e-3);
    PIPE_IMAGE *binned = pipe_develop_binned(photo.raw, 256, nullptr);
    ASSERT_NE(binned, nullptr);
    EXPECT_NEAR((double)binned->width / binned->height, 1301.0 / 976.0, 0.01);

    /* the chart's patches come out square, at either size */
    for (const PIPE_IMAGE *base : {(const PIPE_IMAGE *)photo.base, (const PIPE_IMAGE *)full}) {
        PIPE_IMAGE *out = pipe_develop_edit(photo.raw, base, nullptr, nullptr);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->width, base->width);
        EXPECT_NEAR(patch_shape(out), 1.0, 0.05) << out->width << "x" << out->height;
        pipe_image_free(&out);
    }
    /* read as square sites, the patches are half again as tall as wide:
     * the measure sees the difference */
    photo.raw->pixel_aspect = 0.0f;
    PIPE_IMAGE *plain = develop_base(photo.raw, 0, PIPE_DEMOSAIC_BILINEAR, nullptr, nullptr);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->width, 424u);
    PIPE_IMAGE *squeezed = pipe_develop_edit(photo.raw, plain, nullptr, nullptr);
    ASSERT_NE(squeezed, nullptr);
    EXPECT_NEAR(patch_shape(squeezed), 1.0 / 1.5346, 0.05);
    pipe_image_free(&squeezed);
    pipe_image_free(&plain);
    pipe_image_free(&binned);
    pipe_image_free(&full);
}

TEST(DevelopRealPhoto, DefaultEditGivesTheColourCheckersGreysTheirLevels)
{
    /* The Canon G2's chart with the default edit: the bottom row of the
     * chart in the frame holds white, N8, N6.5 and N5. These are the
     * values this develop gives them (the chart's own are 243, 200, 160
     * and 122, neutral; the camera's JPEG of the frame shows greens of
     * 217, 193, 157 and 109): the as-shot balance leaves the greys warm,
     * and the default base curve lifts the middle greys the most. A
     * change of a level or more in any of them is a change of the
     * default look. */
    Photo photo("canon-powershot-g2-colorchecker.crw");
    ASSERT_NE(photo.base, nullptr);
    PIPE_IMAGE *out = pipe_develop_edit(photo.raw, photo.base, nullptr, nullptr);
    ASSERT_NE(out, nullptr);
    const std::vector<Box> patches = chart_patches(out, 0.15f);
    ASSERT_EQ(patches.size(), 8u) << "two rows of four whole patches";
    const char *names[4] = {"white", "N8", "N6.5", "N5"};
    const std::array<int, 3> greys[4] = {{246, 241, 236}, {233, 226, 218}, {208, 197, 186}, {158, 147, 134}};
    for (int k = 0; k < 4; k++) {
        const std::array<int, 3> got = patch_srgb(out, patches[4 + k]);
        for (int c = 0; c < 3; c++)
            EXPECT_NEAR(got[c], greys[k][c], 1) << names[k] << " channel " << c << ": " << got[0] << " " << got[1]
                                                << " " << got[2];
    }
    pipe_image_free(&out);
}
