/* Calibration against a peer: the sensor kit's bias, dark, flat and light
 * frames are written as 16-bit Bayer FITS files (through astropy), and
 * both this program and siril-cli make masters of them and calibrate the
 * lights. Siril's steps: stack the bias and the darks by winsorized
 * clipping without normalising, take the bias off the flats and stack them
 * normalised, then take the dark off the lights, divide by the flat and
 * correct the dark's hot sites. Its files hold counts / 65535.
 *
 * The masters must agree within 0.1 count on average and the calibrated
 * lights within 0.5 % at every site but the flat's dead ones, which this
 * program repairs and Siril's dark-based correction does not see. */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "calib_test_util.h"
#include "sensor_kit.h"
#include "stack/stack.h"
#include "stack_test_util.h"
#include "test_support.h"

namespace {

const int FRAMES = 25, LIGHTS = 2; /* an odd count: both take the middle value as the median */

/* One frame to write: its sensor plane, file and exposure. */
struct FitsFrame {
    RAW_IMAGE *raw;
    std::string path;
};

/* Writes every frame as a 16-bit FITS file with BAYERPAT and EXPTIME
 * through one astropy run. Rows go in the order of the sensor plane: the
 * first row stored first, which FITS calls the bottom. */
bool write_fits(const std::string &dir, const std::vector<FitsFrame> &frames)
{
    std::vector<std::string> args;
    for (size_t k = 0; k < frames.size(); k++) {
        const RAW_IMAGE *r = frames[k].raw;
        const std::string raw = dir + "/frame" + std::to_string(k) + ".u16";
        if (!test_write_file(raw, std::string((const char *)r->bayer, (size_t)r->width * r->height * 2))) return false;
        args.insert(args.end(), {raw, frames[k].path, std::to_string(r->width), std::to_string(r->height),
                                 std::to_string(r->shutter)});
    }
    return stk::run_python(R"(import sys
import numpy as np
from astropy.io import fits
a = sys.argv[1:]
for raw, path, w, h, exptime in zip(a[0::5], a[1::5], a[2::5], a[3::5], a[4::5]):
    v = np.fromfile(raw, dtype='<u2').reshape(int(h), int(w))
    hdu = fits.PrimaryHDU(v)
    hdu.header['BAYERPAT'] = 'RGGB'
    hdu.header['EXPTIME'] = float(exptime)
    hdu.writeto(path, overwrite=True)
)",
                           args);
}

/* The planes of FITS files as they are stored (first stored row first),
 * times 65535, through one astropy run; empty vectors for files that
 * cannot be read. */
std::vector<std::vector<float>> read_stored(const std::vector<std::string> &paths)
{
    std::vector<std::string> args;
    for (const std::string &p : paths) args.insert(args.end(), {p, p + ".f32"});
    stk::run_python(R"(import sys
import numpy as np
from astropy.io import fits
a = sys.argv[1:]
for path, raw in zip(a[0::2], a[1::2]):
    (fits.getdata(path).astype(np.float64) * 65535.0).astype('<f4').tofile(raw)
)",
                    args);
    std::vector<std::vector<float>> out;
    for (const std::string &p : paths) {
        std::string bytes = test_read_file(p + ".f32");
        out.emplace_back(bytes.size() / 4);
        memcpy(out.back().data(), bytes.data(), bytes.size() / 4 * 4);
    }
    return out;
}

} // namespace

TEST(StackCalibPeer, MastersAndLightsAgreeWithSiril)
{
    if (access("/usr/bin/siril-cli", X_OK) != 0) GTEST_SKIP() << "siril-cli is not installed (Debian package siril)";
    const std::string dir = test_make_dir("calib-peer"), home = test_make_dir("calib-peer-home"),
                      work = test_make_dir("calib-peer-work");

    SENSOR_KIT kit;
    kit.width = 128;
    kit.height = 96;
    kit.scene = KIT_FLAT;
    kit.flat[0] = kit.flat[1] = kit.flat[2] = 0.5f;
    kit.white = 65535.0f;
    SENSOR_KIT_CALIB cal;
    cal.light_scale = 20000.0f;
    SENSOR_KIT_CALIB_TRUTH truth;
    sensor_kit_calib_truth(&kit, &cal, &truth);
    const uint32_t W = kit.width, H = kit.height;
    const size_t N = (size_t)W * H;

    /* Bias, darks, flats and lights, named as Siril finds its sequences. */
    const char *stems[4] = {"bias", "dark", "flat", "light"};
    const int kinds[4] = {KIT_FRAME_BIAS, KIT_FRAME_DARK, KIT_FRAME_FLAT, KIT_FRAME_LIGHT};
    std::vector<std::string> paths[4];
    std::vector<FitsFrame> all;
    for (int k = 0; k < 4; k++)
        for (int i = 0; i < (k == 3 ? LIGHTS : FRAMES); i++) {
            char name[64];
            snprintf(name, sizeof(name), "/%s_%05d.fits", stems[k], i + 1);
            paths[k].push_back(dir + name);
            all.push_back({sensor_kit_calib_frame(&kit, &cal, kinds[k], i), dir + name});
        }
    const bool written = write_fits(dir, all);
    for (FitsFrame &f : all) raw_image_free(&f.raw);
    ASSERT_TRUE(written) << "astropy fixture";

    const std::string script = dir + "/calibrate.ssf", log = dir + "/siril.log";
    ASSERT_TRUE(test_write_file(script, "requires 1.0.0\n"
                                        "set32bits\n"
                                        "setext fits\n"
                                        "stack bias rej w 3 3 -nonorm\n"
                                        "stack dark rej w 3 3 -nonorm\n"
                                        "preprocess flat -bias=bias_stacked\n"
                                        "stack pp_flat rej w 3 3 -norm=mul\n"
                                        "preprocess light -dark=dark_stacked -flat=pp_flat_stacked -cc=dark\n"));
    ASSERT_EQ(stk::run_siril(dir, home, script, log), 0) << test_read_file(log);
    std::vector<std::vector<float>> theirs = read_stored({dir + "/bias_stacked.fits", dir + "/dark_stacked.fits",
                                                          dir + "/pp_flat_stacked.fits", dir + "/pp_light_00001.fits",
                                                          dir + "/pp_light_00002.fits"});
    for (const std::vector<float> &t : theirs) ASSERT_EQ(t.size(), N) << "Siril's outputs, read back";

    /* Ours, on the same files. */
    std::vector<char *> lists[4];
    STACK_CALIB_FILES files = {};
    for (int k = 0; k < 4; k++)
        for (std::string &p : paths[k]) lists[k].push_back(&p[0]);
    for (int k = 0; k < 3; k++) {
        files.paths[k] = lists[k].data();
        files.count[k] = lists[k].size();
    }
    STACK_CALIB set = {};
    ASSERT_EQ(stack_masters_build(&files, 0, nullptr, work.c_str(), nullptr, nullptr, &set), 0);

    /* Our planes are top-down: our row y is stored row H - 1 - y. */
    auto stored = [&](size_t i) { return (H - 1 - i / W) * W + i % W; };
    auto colour = [&](size_t i) { return stack_master_colour(&set.flat, (uint32_t)(i / W), (uint32_t)(i % W)); };

    /* The two programs clip a few values differently (about one site in
     * fifteen differs at all); on average the masters agree within 0.1
     * count. */
    const STACK_MASTER *ours[2] = {&set.bias, &set.dark};
    for (int k = 0; k < 2; k++) {
        SCOPED_TRACE(stems[k]);
        double sum = 0;
        for (size_t i = 0; i < N; i++) sum += fabs((double)ours[k]->v[i] - theirs[k][stored(i)]);
        EXPECT_LE(sum / N, 0.1);
    }
    {
        /* Siril's flat stays in counts, ours is normalised per colour:
         * Siril's over its means per colour, in counts of the flat's
         * level. */
        double mean[4] = {0, 0, 0, 0}, sum = 0;
        size_t count[4] = {0, 0, 0, 0};
        for (size_t i = 0; i < N; i++) {
            mean[colour(i)] += theirs[2][stored(i)];
            count[colour(i)]++;
        }
        for (size_t i = 0; i < N; i++)
            sum += fabs((double)set.flat.v[i] - theirs[2][stored(i)] / (mean[colour(i)] / count[colour(i)])) *
                   cal.flat_level;
        EXPECT_LE(sum / N, 0.1) << "flat";
    }

    /* The lights. Siril divides by its flat scaled to another level than
     * the mean (one near the middle of the frame's), so the two differ by
     * one factor, taken as the median ratio; past it every site but the
     * flat's dead ones agrees within 0.5 %. */
    STACK_SOURCE *src = stack_source_files(lists[3].data(), LIGHTS, 0);
    ASSERT_NE(src, nullptr);
    for (int k = 0; k < LIGHTS; k++) {
        SCOPED_TRACE("light " + std::to_string(k + 1));
        const std::vector<float> &t = theirs[3 + k];
        RAW_IMAGE *light = nullptr;
        ASSERT_EQ(stack_source_read_raw(src, k, &light), 0);
        ASSERT_EQ(stack_calibrate(light, &set.use), 0);
        std::vector<double> ratios;
        for (size_t i = 0; i < N; i++)
            if (!std::binary_search(truth.dead.begin(), truth.dead.end(), stored(i)))
                ratios.push_back(t[stored(i)] / std::max(1.0, (double)light->bayer[i]));
        std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
        const double factor = ratios[ratios.size() / 2];
        EXPECT_GT(factor, 0.9);
        EXPECT_LT(factor, 1.2);
        double worst = 0;
        size_t worst_at = 0;
        for (size_t i = 0; i < N; i++) {
            if (std::binary_search(truth.dead.begin(), truth.dead.end(), stored(i))) continue;
            const double rel = fabs(light->bayer[i] * factor - t[stored(i)]) / t[stored(i)];
            if (rel > worst) worst = rel, worst_at = i;
        }
        EXPECT_LE(worst, 0.005) << "at " << worst_at % W << "," << worst_at / W << ": ours "
                                << light->bayer[worst_at] << " x " << factor << ", Siril " << t[stored(worst_at)];
        raw_image_free(&light);
    }
    stack_source_free(&src);
    stack_calib_free(&set);
}
