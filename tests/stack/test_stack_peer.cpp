/* The registered average against a peer: a known scene, eight frames of it
 * with known sub-pixel shifts and small turns plus noise, written as TIFF
 * (for us) and FITS (through astropy, for Siril). Our average and
 * siril-cli's registration and mean stack are both compared with the
 * scene: we must find every frame's shift within 0.1 pixel and leave no
 * more than 10% more noise than Siril does.
 *
 * Siril 1.0's registration resamples bilinearly (a frame it moved keeps
 * about two thirds of its noise, as bilinear weights do; its -interp
 * option changes nothing in that version), which averages noise more than
 * a bicubic kernel at the price of sharpness. The noise comparison
 * therefore runs our average with bilinear sampling too; the default
 * (bicubic) run must find the same shifts. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "stack/stack.h"
#include "stack_test_util.h"
#include "test_support.h"

namespace {

const uint32_t W = 400, H = 300, FRAMES = 8;
const double NOISE = 0.02;
const uint32_t MARGIN = 20; /* beyond every frame's move */

/* Runs argv in folder with HOME at home, output to log; the exit code, or
 * -1 when it could not start. */
int run_in(const std::string &folder, const std::string &home, const std::string &log,
           const std::vector<std::string> &argv)
{
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int pid = out < 0 || null < 0 ? -1
                                        : test_spawn(argv, null, out, out, folder,
                                                     {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config"});
    for (int fd : {out, null})
        if (fd >= 0) close(fd);
    return test_wait_exit(pid);
}

bool have_siril()
{
    return access("/usr/bin/siril-cli", X_OK) == 0;
}

double rms_against(const std::vector<float> &image, size_t stride, const std::vector<float> &truth)
{
    double e = 0;
    size_t n = 0;
    for (uint32_t y = MARGIN; y < H - MARGIN; y++)
        for (uint32_t x = MARGIN; x < W - MARGIN; x++, n++) {
            const size_t i = (size_t)y * W + x;
            e += pow((double)image[i * stride] - truth[i], 2);
        }
    return sqrt(e / n);
}

} // namespace

TEST(StackPeer, AverageMatchesSirilOnAKnownScene)
{
    if (!have_siril()) GTEST_SKIP() << "siril-cli is not installed (Debian package siril)";
    const std::string dir = test_make_dir("peer"), home = test_make_dir("peer_home"), frames = dir + "/frames";
    ASSERT_EQ(mkdir(frames.c_str(), 0755), 0);

    /* The scene is the reference's view; frame k shows it turned and moved. */
    stk::Scene scene(2024, W, H, 25.0, 0.15, 0.6);
    const double turns[FRAMES] = {0, 0.12, -0.2, 0.31, -0.35, 0.25, -0.1, 0.4};
    const double sx[FRAMES] = {0, 1.37, -2.71, 0.55, 3.18, -1.05, 2.33, -3.62};
    const double sy[FRAMES] = {0, -0.61, 1.94, -2.48, 0.27, 3.41, -1.66, 0.83};
    std::vector<STACK_XFORM> known(FRAMES);
    std::vector<std::string> tifs, fits_args = {std::to_string(W), std::to_string(H)};
    stk::Rng noise(99);
    for (uint32_t k = 0; k < FRAMES; k++) {
        const STACK_XFORM a = stk::turn_about(turns[k], W / 2.0, H / 2.0, sx[k], sy[k]);
        ASSERT_EQ(stack_xform_invert(&a, &known[k]), 0);
        std::vector<float> v = scene.render(W, H, a);
        for (float &x : v) x += (float)(NOISE * noise.normal());
        tifs.push_back(dir + "/frame" + std::to_string(k) + ".tif");
        ASSERT_TRUE(test_write_file(tifs.back(), stk::tiff_bytes(W, H, 1, v, 32)));
        const std::string raw = dir + "/frame" + std::to_string(k) + ".f32";
        ASSERT_TRUE(stk::write_floats(raw, v));
        fits_args.push_back(raw);
        fits_args.push_back(frames + "/f" + std::to_string(k) + ".fits");
    }
    const std::vector<float> truth = scene.render(W, H, stk::turn_about(0, 0, 0, 0, 0));
    ASSERT_TRUE(stk::run_python(R"(import sys
import numpy as np
from astropy.io import fits
w, h = int(sys.argv[1]), int(sys.argv[2])
for raw, path in zip(sys.argv[3::2], sys.argv[4::2]):
    v = np.fromfile(raw, dtype='<f4').reshape(h, w)
    fits.PrimaryHDU(v).writeto(path, overwrite=True)
)",
                                fits_args))
        << "astropy fixture";

    /* Ours: the defaults (bicubic), then bilinear sampling. */
    std::vector<char *> list;
    for (std::string &t : tifs) list.push_back((char *)t.c_str());
    double worst_shift = 0, worst_turn = 0;
    std::vector<float> ours_v[2];
    for (int interp : {1, 0}) {
        STACK_OPTIONS o;
        stack_options_defaults(&o);
        o.interp = interp;
        STACK_SOURCE *src = stack_source_files(list.data(), FRAMES, 0);
        std::vector<STACK_FRAME> report(FRAMES);
        PIPE_IMAGE *ours = nullptr;
        size_t used = 0;
        ASSERT_EQ(stack_average(src, &o, nullptr, nullptr, report.data(), &used, &ours, nullptr), 0);
        stack_source_free(&src);
        EXPECT_EQ(used, FRAMES);
        for (uint32_t k = 0; k < FRAMES; k++) {
            double cx, cy;
            stack_xform_apply(&known[k], W / 2.0, H / 2.0, &cx, &cy);
            const double ex = report[k].shift_x - (cx - W / 2.0), ey = report[k].shift_y - (cy - H / 2.0);
            EXPECT_EQ(report[k].placed, 1) << k;
            EXPECT_LE(fabs(ex), 0.1) << "frame " << k << " x";
            EXPECT_LE(fabs(ey), 0.1) << "frame " << k << " y";
            worst_shift = std::max(worst_shift, std::max(fabs(ex), fabs(ey)));
            worst_turn = std::max(worst_turn, fabs(report[k].turn + turns[k]));
        }
        ours_v[interp].assign(ours->rgb, ours->rgb + (size_t)W * H * 3);
        pipe_image_free(&ours);
    }

    /* Siril: convert, register (stars), mean stack without normalisation. */
    ASSERT_TRUE(test_write_file(frames + "/stack.ssf", "requires 1.0.0\n"
                                                       "set32bits\n"
                                                       "setext fits\n"
                                                       "convert fr -out=seq\n"
                                                       "cd seq\n"
                                                       "register fr\n"
                                                       "stack r_fr mean none -nonorm\n"
                                                       "close\n"));
    const std::string log = dir + "/siril.log";
    ASSERT_EQ(run_in(frames, home, log, {"siril-cli", "-d", frames, "-s", frames + "/stack.ssf"}), 0)
        << test_read_file(log);
    EXPECT_NE(test_read_file(log).find("0 failed, 8 registered"), std::string::npos) << test_read_file(log);
    const std::string result = frames + "/seq/r_fr_stacked.fits", result_raw = dir + "/siril.f32";
    ASSERT_TRUE(test_exists(result)) << test_read_file(log);
    ASSERT_TRUE(stk::run_python(R"(import sys
import numpy as np
from astropy.io import fits
v = fits.getdata(sys.argv[1]).astype('<f4')
assert v.shape == (int(sys.argv[4]), int(sys.argv[3])), v.shape
v.tofile(sys.argv[2])
)",
                                {result, result_raw, std::to_string(W), std::to_string(H)}));
    const std::string bytes = test_read_file(result_raw);
    ASSERT_EQ(bytes.size(), (size_t)W * H * 4);
    std::vector<float> siril_v((size_t)W * H);
    memcpy(siril_v.data(), bytes.data(), bytes.size());

    const double rms_bilinear = rms_against(ours_v[0], 3, truth), rms_bicubic = rms_against(ours_v[1], 3, truth);
    const double rms_siril = rms_against(siril_v, 1, truth);
    printf("peer: %u frames of %ux%u, noise %.3f; residual against the scene: ours bilinear %.5f, ours bicubic "
           "%.5f, siril %.5f (ratios %.3f, %.3f); worst shift error %.4f px, worst turn error %.4f deg\n",
           FRAMES, W, H, NOISE, rms_bilinear, rms_bicubic, rms_siril, rms_bilinear / rms_siril,
           rms_bicubic / rms_siril, worst_shift, worst_turn);
    RecordProperty("residual_bilinear", std::to_string(rms_bilinear));
    RecordProperty("residual_bicubic", std::to_string(rms_bicubic));
    RecordProperty("residual_siril", std::to_string(rms_siril));
    EXPECT_LT(rms_siril, NOISE / 2) << "Siril's stack is a stack";
    EXPECT_LT(rms_bicubic, NOISE / 2);
    EXPECT_LE(rms_bilinear, 1.1 * rms_siril);
}
