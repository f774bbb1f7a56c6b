/* Deep-sky stacking against ground truth: twelve RGGB lights of a known
 * star field, dithered by whole pixels, recorded through a vignetting
 * flat with a bias offset, read noise and hot sites; one light crossed by
 * a satellite trail and two of poor seeing. The stack must calibrate with
 * the masters, leave the poor lights out, place every light within 0.05 px
 * of its known shift, reject the trail and the hot sites, and bring the
 * background noise down to a light's noise over the square root of the
 * lights combined (within 15 %). The same lights as Bayer FITS files,
 * stacked by siril-cli, give stars as wide and a background as quiet
 * (within 10 %). */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "calib_test_util.h"
#include "sensor_kit.h"
#include "stack/stack.h"
#include "stack/stack_int.h"
#include "stack_modes_util.h"
#include "stack_test_util.h"
#include "test_support.h"

namespace {

const uint32_t W = 400, H = 300;
const double MARGIN = 30;     /* scene pixels around the frame the dither may reach */
const float BLACK = 1000.0f;  /* bias and black level, counts */
const float WHITE = 16383.0f;
const double READ_NOISE = 12; /* counts */

/* The vignetting the flat records, normalised to a mean of 1. */
std::vector<float> response()
{
    std::vector<float> r((size_t)W * H);
    double sum = 0;
    for (uint32_t y = 0; y < H; y++)
        for (uint32_t x = 0; x < W; x++) {
            const double dx = (x - W / 2.0) / (W / 2.0), dy = (y - H / 2.0) / (W / 2.0);
            sum += r[(size_t)y * W + x] = (float)(1.0 - 0.25 * (dx * dx + dy * dy));
        }
    for (float &v : r) v = (float)(v * (W * H) / sum);
    return r;
}

struct Sky {
    stk::Scene scene{31, W + 2 * MARGIN, H + 2 * MARGIN, 10.0, 0.15, 0.5};
    std::vector<float> resp = response();
    std::vector<size_t> hot;
    Sky()
    {
        /* Stars on the slow sky alone: the clouds' curvature would leave a
         * demosaic error no stack averages away, and it is no noise. */
        scene.blobs.erase(std::remove_if(scene.blobs.begin(), scene.blobs.end(),
                                         [](const stk::Scene::Blob &b) { return b.s >= 6.0; }),
                          scene.blobs.end());
        stk::Rng r(77);
        for (int k = 0; k < 12; k++) hot.push_back((size_t)(20 + r.uniform() * (H - 40)) * W + (size_t)(20 + r.uniform() * (W - 40)));
    }
    static STACK_XFORM seen(int sx, int sy) { return stk::turn_about(0, 0, 0, MARGIN + sx, MARGIN + sy); }
    /* The grey scene a light shifted by (sx, sy) shows, developed units. */
    std::vector<float> truth(int sx, int sy) const { return scene.render(W, H, seen(sx, sy)); }
    /* A light: the scene (blurred by seeing) through the flat's response,
     * noise, hot sites, and a trail when asked. */
    RAW_IMAGE *light(int sx, int sy, double seeing, bool trail, uint64_t seed, double read_noise = READ_NOISE) const
    {
        SENSOR_KIT kit;
        kit.width = W;
        kit.height = H;
        kit.scene = KIT_FLAT;
        for (float &b : kit.black) b = BLACK;
        kit.white = WHITE;
        SENSOR_KIT_TRUTH t;
        RAW_IMAGE *raw = sensor_kit_make(&kit, &t);
        if (!raw) return nullptr;
        raw->capture_time = 1700000000 + (int64_t)seed * 300;
        const std::vector<float> v = stm::gauss(truth(sx, sy), W, H, seeing);
        stk::Rng noise(seed);
        for (uint32_t y = 0; y < H; y++)
            for (uint32_t x = 0; x < W; x++) {
                const size_t i = (size_t)y * W + x;
                const uint32_t ci = raw_image_cfa_colour(raw, y, x);
                double c = BLACK + v[i] / t.factors[ci] * (WHITE - BLACK) * resp[i] + read_noise * noise.normal();
                if (trail && fabs(0.45 * x - y + 60.0) < 1.2) c += 1500;
                c = std::clamp(std::round(c), 0.0, (double)WHITE);
                raw->bayer[i] = (uint16_t)c;
            }
        for (size_t i : hot) raw->bayer[i] = (uint16_t)std::min(WHITE, raw->bayer[i] + 3000.0f);
        return raw;
    }
};

/* A source over calib::Frames that hands out whole copies of the lights
 * (white balance and colour data included), as a RAW decoder does. */
RAW_IMAGE *whole_read_raw(STACK_SOURCE *src, size_t index, int *)
{
    const RAW_IMAGE *in = ((calib::Frames *)src->data)->raws[index];
    RAW_IMAGE *raw = (RAW_IMAGE *)malloc(sizeof(RAW_IMAGE));
    memcpy(raw, in, sizeof(RAW_IMAGE));
    raw->banding_rows = raw->banding_cols = nullptr;
    raw->bayer = (uint16_t *)malloc((size_t)in->width * in->height * sizeof(uint16_t));
    memcpy(raw->bayer, in->bayer, (size_t)in->width * in->height * sizeof(uint16_t));
    return raw;
}

STACK_SOURCE *whole_source(calib::Frames &frames)
{
    static const STACK_SOURCE_OPS ops = {calib::frames_read, whole_read_raw, calib::frames_release};
    return stack_source_new(&ops, frames.raws.size(), &frames);
}

/* The background noise of the green channel at the listed pixels (at
 * least 3 pixels from the edges): the standard deviation of the residual
 * against the truth less its 7 x 7 mean, so that slow errors (a level the
 * normalisation leaves, the flat) do not count as noise. */
double noise_of(const PIPE_IMAGE *img, const std::vector<float> &truth, const std::vector<size_t> &at)
{
    auto res = [&](size_t i) { return (double)img->rgb[i * 3 + 1] - truth[i]; };
    double sum = 0, sum2 = 0;
    for (size_t i : at) {
        const int x = (int)(i % W), y = (int)(i / W);
        double local = 0;
        for (int v = -3; v <= 3; v++)
            for (int u = -3; u <= 3; u++) local += res((size_t)(y + v) * W + x + u);
        const double r = res(i) - local / 49.0;
        sum += r;
        sum2 += r * r;
    }
    const double mean = sum / at.size();
    return sqrt(sum2 / at.size() - mean * mean);
}

/* Robust sigma (1.4826 x median absolute deviation) of the residuals of
 * channel c at the listed pixels. */
double robust_sigma(const PIPE_IMAGE *img, const std::vector<float> &truth, const std::vector<size_t> &at, int c = 1)
{
    std::vector<double> r;
    for (size_t i : at) r.push_back(img->rgb[i * 3 + c] - truth[i]);
    std::nth_element(r.begin(), r.begin() + r.size() / 2, r.end());
    const double med = r[r.size() / 2];
    for (double &x : r) x = fabs(x - med);
    std::nth_element(r.begin(), r.begin() + r.size() / 2, r.end());
    return 1.4826 * r[r.size() / 2];
}

TEST(DeepSkyTruth, CalibratedLightsStackWithinTheNoiseOfTheTruth)
{
    const std::string dir = test_make_dir("deepsky_truth");
    Sky sky;
    const int shifts[12][2] = {{0, 0},  {3, -2}, {-4, 1}, {5, 4},  {-2, -5}, {1, 6},
                               {-6, 3}, {4, -4}, {2, 2},  {-3, -1}, {6, -6}, {-5, 5}};
    const int poor[2] = {3, 8}, trail = 5;
    calib::Frames frames;
    for (int k = 0; k < 12; k++) {
        const bool bad = k == poor[0] || k == poor[1];
        frames.add(sky.light(shifts[k][0], shifts[k][1], bad ? 3.0 : 0.0, k == trail, 100 + k));
        ASSERT_NE(frames.raws.back(), nullptr);
    }
    STACK_MASTER bias = calib::master_of(W, H, [](uint32_t, uint32_t) { return BLACK; }, 0.001f,
                                         frames.raws[0]->filters);
    STACK_MASTER flat = calib::master_of(W, H, [&](uint32_t x, uint32_t y) { return sky.resp[(size_t)y * W + x]; },
                                         1.0f, frames.raws[0]->filters);
    for (int c = 0; c < 4; c++) bias.black[c] = flat.black[c] = BLACK;
    const STACK_CALIB_USE use = {&bias, nullptr, &flat, nullptr};
    STACK_SOURCE *src = whole_source(frames);
    STACK_OPTIONS o;
    stack_options_defaults(&o);
    o.mode = 3;
    std::vector<STACK_PLACEMENT> place(12);
    PIPE_IMAGE *stack = nullptr;
    RAW_IMAGE *raw = nullptr;
    size_t used = 0;
    LogCapture log;
    ASSERT_EQ(stack_deepsky(src, &use, &o, dir.c_str(), nullptr, nullptr, place.data(), &used, &stack, &raw), 0)
        << log.text();
    EXPECT_EQ(used, 10u);
    for (int k : poor) {
        EXPECT_EQ(place[k].used, 0) << k;
        EXPECT_TRUE(log.text().find("deep-sky: frame " + std::to_string(k + 1) + " left out: ") != std::string::npos)
            << log.text();
    }

    int ref = -1;
    for (int k = 0; k < 12; k++)
        if (place[k].used && place[k].weight == 1.0f && place[k].dx == 0.0f && place[k].dy == 0.0f) ref = k;
    ASSERT_GE(ref, 0);
    double wsum = 0, w2sum = 0;
    for (int k = 0; k < 12; k++) {
        if (!place[k].used) continue;
        EXPECT_NEAR(place[k].dx, shifts[ref][0] - shifts[k][0], 0.05) << "light " << k;
        EXPECT_NEAR(place[k].dy, shifts[ref][1] - shifts[k][1], 0.05) << "light " << k;
        EXPECT_NEAR(place[k].angle, 0.0f, 0.03) << "light " << k; /* 0.1 px at the corners */
        wsum += place[k].weight;
        w2sum += (double)place[k].weight * place[k].weight;
    }

    /* The background: pixels inside the area every light covers, where
     * the scene is smooth (no star or cloud edge within reach). */
    const std::vector<float> truth = sky.truth(shifts[ref][0], shifts[ref][1]);
    std::vector<size_t> background;
    for (uint32_t y = 16; y < H - 16; y++)
        for (uint32_t x = 16; x < W - 16; x++) {
            bool smooth = true;
            for (int d = -4; d <= 4 && smooth; d++)
                smooth = fabs(truth[(size_t)y * W + x + d] - truth[(size_t)y * W + x]) < 0.002 &&
                         fabs(truth[(size_t)(y + d) * W + x] - truth[(size_t)y * W + x]) < 0.002;
            if (smooth) background.push_back((size_t)y * W + x);
        }
    ASSERT_GT(background.size(), 20000u);

    /* One light's noise, developed and calibrated the same way. */
    PIPE_IMAGE *one = nullptr;
    ASSERT_EQ(develop_frame(src, (size_t)ref, &use, &one, nullptr), 0);
    /* Standard deviations, not robust ones: half the green values of a
     * light are interpolated and quieter, and the stack mixes the lights'
     * phases, so only the variances add up as the count says. Where a
     * hot site or the trail fell stays out of the measure. */
    std::vector<unsigned char> marked((size_t)W * H, 0);
    for (int k = 0; k < 12; k++) {
        const int sx = shifts[k][0] - shifts[ref][0], sy = shifts[k][1] - shifts[ref][1];
        for (size_t h : sky.hot)
            for (int v = -5; v <= 5; v++)
                for (int u = -5; u <= 5; u++) {
                    const int x = (int)(h % W) + sx + u, y = (int)(h / W) + sy + v;
                    if (x >= 0 && y >= 0 && x < (int)W && y < (int)H) marked[(size_t)y * W + x] = 1;
                }
        if (k == trail)
            for (uint32_t y = 0; y < H; y++)
                for (uint32_t x = 0; x < W; x++)
                    if (fabs(0.45 * ((int)x - sx) - ((int)y - sy) + 60.0) < 6) marked[(size_t)y * W + x] = 1;
    }
    std::vector<size_t> quiet;
    for (size_t i : background)
        if (!marked[i]) quiet.push_back(i);
    /* Noise is measured against the same lights recorded without noise:
     * a light developed alone, and their weighted mean on the canvas
     * (bilinear demosaicing leaves an error on star wings that no stack
     * averages away, and it is no noise). */
    std::vector<float> clean_one((size_t)W * H), clean_stack((size_t)W * H, 0.0f);
    double clean_weight = 0;
    for (int k = 0; k < 12; k++) {
        if (!place[k].used) continue;
        calib::Frames quiet_light;
        quiet_light.add(sky.light(shifts[k][0], shifts[k][1], 0.0, false, 100 + k, 0.0));
        STACK_SOURCE *q = whole_source(quiet_light);
        PIPE_IMAGE *l = nullptr;
        ASSERT_EQ(develop_frame(q, 0, &use, &l, nullptr), 0);
        const int sx = shifts[k][0] - shifts[ref][0], sy = shifts[k][1] - shifts[ref][1];
        for (uint32_t y = 0; y < H; y++)
            for (uint32_t x = 0; x < W; x++) {
                const int u = std::clamp((int)x - sx, 0, (int)W - 1), v = std::clamp((int)y - sy, 0, (int)H - 1);
                const float g = l->rgb[((size_t)v * W + u) * 3 + 1];
                clean_stack[(size_t)y * W + x] += place[k].weight * g;
                if (k == ref) clean_one[(size_t)y * W + x] = g;
            }
        clean_weight += place[k].weight;
        pipe_image_free(&l);
        stack_source_free(&q);
    }
    for (float &v : clean_stack) v = (float)(v / clean_weight);
    const double sigma1 = noise_of(one, clean_one, quiet);
    const double sigma = noise_of(stack, clean_stack, quiet);
    const double expect = sigma1 * sqrt(w2sum) / wsum; /* sigma / sqrt of the effective count */
    EXPECT_NEAR(sigma, expect, 0.15 * expect) << "one light " << sigma1 << ", " << wsum << " lights' worth";
    double bias_level = 0;
    for (size_t i : background) bias_level += stack->rgb[i * 3 + 1] - truth[i];
    EXPECT_LT(fabs(bias_level / background.size()), sigma) << "the flat and the bias come off";

    /* The trail and the hot sites, where they fall on the reference's
     * canvas, leave nothing above the stack's noise. */
    const int dx = shifts[trail][0] - shifts[ref][0], dy = shifts[trail][1] - shifts[ref][1];
    double trail_sum = 0;
    size_t trail_n = 0;
    for (size_t i : background) {
        const int x = (int)(i % W) - dx, y = (int)(i / W) - dy; /* in the trail light's frame */
        if (fabs(0.45 * x - y + 60.0) < 1.2) {
            trail_sum += stack->rgb[i * 3 + 1] - clean_stack[i];
            trail_n++;
        }
    }
    ASSERT_GT(trail_n, 100u);
    double level = 0;
    for (size_t i : quiet) level += stack->rgb[i * 3 + 1] - clean_stack[i];
    level /= (double)quiet.size();
    EXPECT_LT(fabs(trail_sum / trail_n - level), 0.5 * sigma)
        << "the trail against the background's level; a tenth of it would stand 80 sigma high";
    double channel_sigma[3];
    for (int c = 0; c < 3; c++) channel_sigma[c] = robust_sigma(stack, truth, background, c);
    double hot_worst = 0; /* in each channel's sigmas, over the 3 x 3 around each hot site */
    size_t hot_n = 0;
    for (int k = 0; k < 12; k++) {
        if (!place[k].used) continue;
        for (size_t h : sky.hot) {
            const int x = (int)(h % W) + shifts[k][0] - shifts[ref][0], y = (int)(h / W) + shifts[k][1] - shifts[ref][1];
            if (x < 1 || y < 1 || x >= (int)W - 1 || y >= (int)H - 1) continue;
            if (!std::binary_search(background.begin(), background.end(), (size_t)y * W + x)) continue;
            for (int v = -1; v <= 1; v++)
                for (int u = -1; u <= 1; u++) {
                    const size_t i = (size_t)(y + v) * W + x + u;
                    for (int c = 0; c < 3; c++)
                        hot_worst = std::max(hot_worst, fabs(stack->rgb[i * 3 + c] - truth[i]) / channel_sigma[c]);
                }
            hot_n++;
        }
    }
    ASSERT_GT(hot_n, 30u);
    EXPECT_LT(hot_worst, 5.0) << "an unrejected hot site would stand tens of sigmas high";
    EXPECT_TRUE(test_list_dir(dir).empty());

    pipe_image_free(&one);
    pipe_image_free(&stack);
    raw_image_free(&raw);
    stack_source_free(&src);
    stack_master_free(&bias);
    stack_master_free(&flat);
}

TEST(DeepSkyTruth, BayerDrizzleDoublesTheResolutionOfRawLights)
{
    const std::string dir = test_make_dir("deepsky_bayer_drizzle");
    Sky sky;
    const int shifts[4][2] = {{0, 0}, {1, -2}, {-3, 1}, {2, 3}};
    calib::Frames frames;
    for (int k = 0; k < 4; k++) frames.add(sky.light(shifts[k][0], shifts[k][1], 0.0, false, 300 + k));
    STACK_SOURCE *src = whole_source(frames);
    STACK_OPTIONS o;
    stack_options_defaults(&o);
    o.mode = 3;
    o.drizzle = 2;
    o.drizzle_scale = 2;
    o.drizzle_drop = 100;
    std::vector<STACK_PLACEMENT> place(4);
    PIPE_IMAGE *stack = nullptr;
    RAW_IMAGE *raw = nullptr;
    LogCapture log;
    ASSERT_EQ(stack_deepsky(src, nullptr, &o, dir.c_str(), nullptr, nullptr, place.data(), nullptr, &stack, &raw), 0)
        << log.text();
    ASSERT_EQ(stack->width, 2 * W);
    ASSERT_EQ(stack->height, 2 * H);
    int ref = -1;
    for (int k = 0; k < 4; k++)
        if (place[k].used && place[k].dx == 0.0f && place[k].dy == 0.0f && place[k].weight == 1.0f) ref = k;
    ASSERT_GE(ref, 0);
    /* Each 2 x 2 block's mean against the scene at the reference's pixel,
     * through the flat the lights were not calibrated with. */
    const std::vector<float> truth = sky.truth(shifts[ref][0], shifts[ref][1]);
    double err = 0;
    size_t n = 0;
    for (uint32_t y = 12; y < H - 12; y++)
        for (uint32_t x = 12; x < W - 12; x++, n++) {
            double m = 0;
            for (int v = 0; v < 2; v++)
                for (int u = 0; u < 2; u++) m += stack->rgb[((size_t)(2 * y + v) * 2 * W + 2 * x + u) * 3 + 1];
            err += pow(m / 4 - truth[(size_t)y * W + x] * sky.resp[(size_t)y * W + x], 2);
        }
    EXPECT_LT(sqrt(err / n), 0.01);
    EXPECT_TRUE(test_list_dir(dir).empty());
    pipe_image_free(&stack);
    raw_image_free(&raw);
    stack_source_free(&src);
}


// ---- against siril ----

/* What the same star finder says of a stacked image's luma: the median
 * star width, and the background noise against the median flux of the 30
 * brightest stars (so that the two programs' scales do not matter). */
struct Measure {
    double fwhm = 0, noise = 0;
    size_t stars = 0;
};

Measure measure(const std::vector<float> &r, const std::vector<float> &g, const std::vector<float> &b, uint32_t w,
                uint32_t h)
{
    Measure m;
    STACK_PLANE *luma = stack_plane_new(w, h);
    for (size_t i = 0; i < (size_t)w * h; i++) luma->v[i] = 0.25f * r[i] + 0.5f * g[i] + 0.25f * b[i];
    STACK_STAR_LIST list = {};
    if (stack_stars_find(luma, 5.0f, 500, &list) == 0 && list.count >= 30) {
        std::vector<float> flux;
        for (size_t k = 0; k < 30; k++) flux.push_back(list.star[k].flux);
        std::sort(flux.begin(), flux.end());
        m.fwhm = list.fwhm;
        m.noise = list.noise / flux[15];
        m.stars = list.count;
    }
    stack_stars_free(&list);
    stack_plane_free(&luma);
    return m;
}

TEST(DeepSkyPeer, StarsAndNoiseAgreeWithSiril)
{
    if (access("/usr/bin/siril-cli", X_OK) != 0) GTEST_SKIP() << "siril-cli is not installed (Debian package siril)";
    const std::string dir = test_make_dir("deepsky_peer"), home = test_make_dir("deepsky_peer_home"),
                      work = test_make_dir("deepsky_peer_work");
    Sky sky;
    const int shifts[8][2] = {{0, 0}, {3, -2}, {-4, 1}, {5, 4}, {-2, -5}, {1, 6}, {-6, 3}, {4, -4}};
    std::vector<std::string> paths, args = {std::to_string(W), std::to_string(H)};
    for (int k = 0; k < 8; k++) {
        RAW_IMAGE *raw = sky.light(shifts[k][0], shifts[k][1], 0.0, k == 5, 500 + k);
        ASSERT_NE(raw, nullptr);
        const std::string bytes = dir + "/l" + std::to_string(k) + ".u16";
        ASSERT_TRUE(test_write_file(bytes, std::string((const char *)raw->bayer, (size_t)W * H * 2)));
        paths.push_back(dir + "/light_" + std::to_string(k) + ".fits");
        args.insert(args.end(), {bytes, paths.back()});
        raw_image_free(&raw);
    }
    ASSERT_TRUE(stk::run_python(R"(import sys
import numpy as np
from astropy.io import fits
w, h, a = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3:]
for raw, path in zip(a[0::2], a[1::2]):
    hdu = fits.PrimaryHDU(np.fromfile(raw, dtype='<u2').reshape(h, w))
    hdu.header['BAYERPAT'] = 'RGGB'
    hdu.header['EXPTIME'] = 60.0
    hdu.writeto(path, overwrite=True)
)",
                                args));

    /* This program: the files as a list, RCD as siril debayers. */
    std::vector<char *> list;
    for (std::string &p : paths) list.push_back((char *)p.c_str());
    STACK_SOURCE *src = stack_source_files(list.data(), list.size(), 1);
    STACK_OPTIONS o;
    stack_options_defaults(&o);
    o.mode = 3;
    PIPE_IMAGE *ours = nullptr;
    RAW_IMAGE *raw = nullptr;
    size_t used = 0;
    ASSERT_EQ(stack_deepsky(src, nullptr, &o, work.c_str(), nullptr, nullptr, nullptr, &used, &ours, &raw), 0);
    EXPECT_EQ(used, 8u);
    std::vector<float> planes[3];
    for (int c = 0; c < 3; c++)
        for (size_t i = 0; i < (size_t)W * H; i++) planes[c].push_back(ours->rgb[i * 3 + c]);
    const Measure mine = measure(planes[0], planes[1], planes[2], W, H);
    pipe_image_free(&ours);
    raw_image_free(&raw);
    stack_source_free(&src);

    /* siril-cli: convert with debayering, register, winsorized sigma
     * clipping 3/3 with additive and scaling normalisation. */
    const std::string script = dir + "/stack.ssf";
    ASSERT_TRUE(test_write_file(script, "requires 1.0.0\nconvert light -debayer\nregister light\n"
                                        "stack r_light rej w 3 3 -norm=addscale -output_norm\n"));
    const int code = stk::run_siril(dir, home, script, home + "/siril.log");
    const std::string log = test_read_file(home + "/siril.log");
    ASSERT_EQ(code, 0) << log;
    const std::string result = dir + "/r_light_stacked.fit", dump = dir + "/siril.f32";
    ASSERT_TRUE(stk::run_python(R"(import sys
import numpy as np
from astropy.io import fits
fits.getdata(sys.argv[1]).astype('<f4').tofile(sys.argv[2])
)",
                                {result, dump}));
    const std::string bytes = test_read_file(dump);
    ASSERT_EQ(bytes.size(), (size_t)W * H * 3 * 4);
    std::vector<float> theirs[3];
    for (int c = 0; c < 3; c++) {
        theirs[c].resize((size_t)W * H);
        memcpy(theirs[c].data(), bytes.data() + (size_t)c * W * H * 4, (size_t)W * H * 4);
    }
    const Measure peer = measure(theirs[0], theirs[1], theirs[2], W, H);
    ASSERT_GT(mine.stars, 30u);
    ASSERT_GT(peer.stars, 30u);
    EXPECT_NEAR(mine.fwhm / peer.fwhm, 1.0, 0.10) << mine.fwhm << " px against siril's " << peer.fwhm;
    /* No noisier than siril's stack; quieter is allowed (this program
     * weighs the lights by their noise and stars, siril's "w" does not),
     * as long as the stars stay as sharp (above). */
    EXPECT_LT(mine.noise / peer.noise, 1.10) << mine.noise << " against siril's " << peer.noise;
    EXPECT_GT(mine.noise / peer.noise, 0.70) << mine.noise << " against siril's " << peer.noise;
    ::testing::Test::RecordProperty("fwhm_ratio", std::to_string(mine.fwhm / peer.fwhm));
    ::testing::Test::RecordProperty("noise_ratio", std::to_string(mine.noise / peer.noise));
    /* siril tells what it rejected; this program rejects the same trail
     * and hot sites (the truth test above), its share is not counted. */
    const size_t at = log.find("Pixel rejection in channel #1: ");
    EXPECT_NE(at, std::string::npos) << log;
    if (at != std::string::npos)
        ::testing::Test::RecordProperty("siril_rejection_green", log.substr(at + 31, log.find('\n', at) - at - 31));
}

} // namespace
