/* Focus stacking against a peer: a synthetic scene with a depth at every
 * place, photographed in six frames focused from near to far with a
 * magnification that grows with the focus distance. Our three methods,
 * and Hugin's align_image_stack -m followed by enfuse with a hard mask on
 * local contrast alone, are each compared with the sharp scene as their
 * reference frame shows it (ours: the middle frame; align_image_stack:
 * the first). None of ours may be further from it than enfuse's. */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "raw/img_open.h"
#include "stack/stack.h"
#include "stack_modes_util.h"
#include "stack_test_util.h"
#include "test_support.h"

namespace {

const uint32_t W = 256, H = 192, FRAMES = 6;
const double STEP = 0.008; /* magnification per frame */

/* The RMS difference of the green channel with truth over the middle
 * 70 % of the frame, which every frame covers in both geometries. */
double centre_error(const std::vector<float> &got, const std::vector<float> &truth)
{
    return stm::rms(got, truth, W, W * 15 / 100, H * 15 / 100, W * 85 / 100, H * 85 / 100);
}

} // namespace

TEST(StackPeer, FocusStackNoFurtherFromTheSceneThanEnfuse)
{
    if (!stm::have_program("/usr/bin/align_image_stack") || !stm::have_program("/usr/bin/enfuse"))
        GTEST_SKIP() << "align_image_stack and enfuse are not installed (Debian packages hugin-tools and enfuse)";
    const std::string dir = test_make_dir("peer_focus");
    stm::FocusScene scene(W, H, FRAMES - 1, 0.8, 23);
    std::vector<std::string> files;
    stm::Watched ours_src;
    for (uint32_t k = 0; k < FRAMES; k++) {
        const std::vector<float> v = scene.frame(k, 1.0 + STEP * k);
        std::vector<float> rgb(v.size() * 3);
        for (size_t i = 0; i < v.size(); i++) rgb[i * 3] = rgb[i * 3 + 1] = rgb[i * 3 + 2] = v[i];
        files.push_back(dir + "/f" + std::to_string(k) + ".tif");
        ASSERT_TRUE(test_write_file(files.back(), stm::tiff16(W, H, 3, rgb)));
        /* Ours reads the same 16-bit files. */
        PIPE_IMAGE *img = nullptr;
        RAW_IMAGE *raw = img_open(files.back().c_str(), &img, nullptr);
        ASSERT_NE(img, nullptr);
        raw_image_free(&raw);
        ours_src.frames.push_back(img);
    }

    /* The peer: align with magnification, then fuse by contrast alone. */
    std::vector<std::string> align = {"align_image_stack", "-m", "-a", dir + "/aligned_"};
    align.insert(align.end(), files.begin(), files.end());
    std::string log;
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(stm::run_program(align, &log, dir), 0) << log;
    std::vector<std::string> fuse = {"enfuse", "--hard-mask", "--contrast-weight=1", "--exposure-weight=0",
                                     "--saturation-weight=0", "-o", dir + "/fused.tif"};
    for (uint32_t k = 0; k < FRAMES; k++) {
        char name[64];
        snprintf(name, sizeof name, "/aligned_%04u.tif", k);
        fuse.push_back(dir + name);
    }
    ASSERT_EQ(stm::run_program(fuse, &log, dir), 0) << log;
    const double peer_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    PIPE_IMAGE *fused = nullptr;
    RAW_IMAGE *fused_raw = img_open((dir + "/fused.tif").c_str(), &fused, nullptr);
    ASSERT_NE(fused, nullptr) << "enfuse's TIFF";
    ASSERT_EQ(fused->width, W);
    ASSERT_EQ(fused->height, H);
    const double e_enfuse = centre_error(stm::channel(fused), scene.truth(1.0));
    pipe_image_free(&fused);
    raw_image_free(&fused_raw);

    /* Each frame alone, in its own geometry, for scale. */
    double e_frames = 1e9;
    for (uint32_t k = 0; k < FRAMES; k++)
        e_frames = std::min(e_frames, centre_error(stm::channel(ours_src.frames[k]), scene.truth(1.0 + STEP * k)));

    const std::vector<float> truth = scene.truth(1.0 + STEP * (FRAMES / 2));
    const char *names[3] = {"weighted", "PMax", "DMap"};
    double e_ours[3];
    const auto t1 = std::chrono::steady_clock::now();
    for (int method = 0; method < 3; method++) {
        STACK_OPTIONS o;
        stack_options_defaults(&o);
        o.mode = 2;
        o.focus_method = method;
        o.crop = 0;
        o.search = 16;
        PIPE_IMAGE *img = nullptr;
        ASSERT_EQ(stack_focus(ours_src.source(), &o, nullptr, nullptr, nullptr, nullptr, &img, nullptr), 0);
        e_ours[method] = centre_error(stm::channel(img), truth);
        pipe_image_free(&img);
    }
    const double our_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
    printf("peer focus: %u frames of %ux%u; error against the sharp scene: weighted %.5f, PMax %.5f, DMap %.5f, "
           "enfuse %.5f, best single frame %.5f (align_image_stack and enfuse %.1f s, our three methods %.1f s)\n",
           FRAMES, W, H, e_ours[0], e_ours[1], e_ours[2], e_enfuse, e_frames, peer_seconds, our_seconds);
    for (int method = 0; method < 3; method++) {
        RecordProperty(std::string("error_") + names[method], std::to_string(e_ours[method]));
        EXPECT_LE(e_ours[method], e_enfuse) << names[method];
    }
    RecordProperty("error_enfuse", std::to_string(e_enfuse));
    EXPECT_LT(e_enfuse, e_frames) << "enfuse's fusion is a fusion";
}
