/* Focus stacking: matching neighbours and the middle reference, identical
 * frames under every method, a pair that cannot be matched, cropping and
 * its tie order, PMax on a small frame, the progress word, depth-blurred
 * frames blended sharper than any of them, the Laplacian pyramid, thread
 * counts and failures. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "stack/stack.h"
#include "stack/stack_int.h"
#include "stack_modes_util.h"
#include "stack_test_util.h"
#include "test_support.h"

namespace {

struct FocusRun {
    int rc = -1;
    PIPE_IMAGE *image = nullptr;
    RAW_IMAGE *raw = nullptr;
    size_t used = 99;
    int progress = -1;
    std::vector<STACK_FRAME> report;
    ~FocusRun()
    {
        pipe_image_free(&image);
        raw_image_free(&raw);
    }
    void run(STACK_SOURCE *src, const STACK_OPTIONS *o, int *stop = nullptr)
    {
        report.assign(stack_source_count(src), STACK_FRAME{9, 9, 9, 9, 9});
        rc = stack_focus(src, o, stop, &progress, report.data(), &used, &image, &raw);
    }
};

STACK_OPTIONS focus_options(int method, int crop)
{
    STACK_OPTIONS o;
    stack_options_defaults(&o);
    o.mode = 2;
    o.focus_method = method;
    o.crop = crop;
    o.search = 8; /* the frames move by a few pixels at most */
    return o;
}

/* n frames of a focus scene, focused at depths 0..n-1, magnification
 * growing by step a frame. */
void focus_frames(stm::Watched &w, const stm::FocusScene &scene, int n, double step)
{
    for (int k = 0; k < n; k++) w.add(scene.W, scene.H, scene.frame(k, 1.0 + step * k));
}

} // namespace

TEST(StackFocusAlign, MiddleReferenceAndTheMagnificationChain)
{
    stm::FocusScene scene(200, 150, 4.0, 0.5);
    for (int n : {5, 4}) {
        stm::Watched w;
        focus_frames(w, scene, n, 0.01);
        std::vector<STACK_XFORM> xf(n);
        size_t ref = 99;
        int progress = -1;
        ASSERT_EQ(stack_focus_align(w.source(), nullptr, nullptr, &progress, xf.data(), &ref), 0);
        EXPECT_EQ(ref, 2u) << n << " frames";
        EXPECT_EQ(progress, 1000);
        EXPECT_EQ(xf[2].a, 1.0);
        EXPECT_EQ(xf[2].tx, 0.0);
        /* Frame k shows the reference's point p at c + (p - c) m_k / m_ref. */
        for (int k = 0; k < n; k++) {
            const double s = (1.0 + 0.01 * k) / (1.0 + 0.01 * 2);
            for (double px : {10.0, 190.0})
                for (double py : {10.0, 140.0}) {
                    double fx, fy;
                    stack_xform_apply(&xf[k], px, py, &fx, &fy);
                    EXPECT_NEAR(fx, 100 + (px - 100) * s, 0.3) << "frame " << k;
                    EXPECT_NEAR(fy, 75 + (py - 75) * s, 0.3) << "frame " << k;
                }
        }
    }
}

TEST(StackFocus, IdenticalFramesComeBackUnderEveryMethod)
{
    /* Frames narrower than a patch are never matched, so they stay where
     * they are, and every method gives the frame itself. */
    const std::vector<float> narrow = stm::surface(15, 40, 0, 0);
    for (int method : {0, 1, 2}) {
        stm::Watched w;
        for (int k = 0; k < 2; k++) w.add(15, 40, narrow);
        STACK_OPTIONS o = focus_options(method, 1);
        FocusRun r;
        r.run(w.source(), &o);
        ASSERT_EQ(r.rc, 0) << method;
        ASSERT_EQ(r.image->width, 15u) << method;
        ASSERT_EQ(r.image->height, 40u);
        for (size_t i = 0; i < 15 * 40 * 3; i++) ASSERT_NEAR(r.image->rgb[i], w.frames[0]->rgb[i], 1e-6) << method;
        EXPECT_EQ(r.used, 2u);
        EXPECT_EQ(r.progress, 1000);
        for (int k = 0; k < 2; k++) {
            EXPECT_EQ(r.report[k].placed, 1);
            EXPECT_EQ(r.report[k].shift_x, 0.0f);
            EXPECT_EQ(r.report[k].turn, 0.0f);
            EXPECT_EQ(r.report[k].weight, 9.0f) << "left as it was";
        }
    }

    /* Larger identical frames are matched to within a few hundredths of a
     * pixel, and come back as closely. */
    const std::vector<float> v = stm::surface(120, 90, 0, 0);
    for (int method : {0, 1, 2}) {
        stm::Watched w;
        for (int k = 0; k < 2; k++) w.add(120, 90, v);
        STACK_OPTIONS o = focus_options(method, 0);
        FocusRun r;
        r.run(w.source(), &o);
        ASSERT_EQ(r.rc, 0) << method;
        EXPECT_LT(stm::rms(stm::channel(r.image), v, 120, 2, 2, 118, 88), 2e-3) << method;
        EXPECT_NEAR(r.report[1].shift_x, 0.0, 0.05);
        EXPECT_NEAR(r.report[1].turn, 0.0, 0.05);
    }
}

TEST(StackFocus, IdenticalTexturedFramesComeBackWholeUnderEveryMethodAndCrop)
{
    /* Identical frames large enough to be matched: the match finds them
     * unmoved to within its sub-pixel noise (of this surface, two
     * thousandths of a pixel and a thousandth of a degree), which must
     * neither shift the picture nor cost the crop a border row. The
     * default search. */
    const uint32_t W = 240, H = 160;
    const std::vector<float> v = stm::surface(W, H, 0, 0, 1);
    struct Case {
        int method, crop;
    } cases[] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "method " << c.method << ", crop " << c.crop);
        stm::Watched w;
        for (int k = 0; k < 2; k++) w.add(W, H, v);
        STACK_OPTIONS o;
        stack_options_defaults(&o);
        o.mode = 2;
        o.focus_method = c.method;
        o.crop = c.crop;
        FocusRun r;
        r.run(w.source(), &o);
        ASSERT_EQ(r.rc, 0);
        ASSERT_EQ(r.image->width, W);
        ASSERT_EQ(r.image->height, H);
        double worst = 0;
        for (size_t i = 0; i < (size_t)W * H * 3; i++)
            worst = std::max(worst, (double)fabs(r.image->rgb[i] - w.frames[0]->rgb[i]));
        EXPECT_LT(worst, 1e-5) << "the frame itself, within float rounding";
        for (int k = 0; k < 2; k++) {
            EXPECT_EQ(r.report[k].shift_x, 0.0f) << k;
            EXPECT_EQ(r.report[k].shift_y, 0.0f) << k;
            EXPECT_EQ(r.report[k].turn, 0.0f) << k;
        }
    }
    /* a quarter of a pixel is a move, and stays one */
    stm::Watched w;
    w.add(W, H, v);
    w.add(W, H, stm::surface(W, H, 0.25, 0, 1));
    FocusRun r;
    r.run(w.source(), nullptr);
    ASSERT_EQ(r.rc, 0);
    EXPECT_NEAR(r.report[0].shift_x, 0.25, 0.05);
}

TEST(StackFocus, UnmatchedPairIsLoggedAndTakenAsNotMoved)
{
    stm::Watched w;
    w.add(128, 96, stm::surface(128, 96, 0, 0));
    w.add(128, 96, std::vector<float>(128 * 96, 0.4f)); /* nothing to match */
    w.add(128, 96, stm::surface(128, 96, 3, 2));
    LogCapture log;
    FocusRun r;
    STACK_OPTIONS o = focus_options(0, 0);
    r.run(w.source(), &o);
    ASSERT_EQ(r.rc, 0);
    EXPECT_TRUE(log.has_message("stack: frames 0 and 1 of the focus stack could not be matched; taken as not moved"))
        << log.text();
    EXPECT_TRUE(log.has_message("stack: frames 1 and 2 of the focus stack could not be matched; taken as not moved"));
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(r.report[k].shift_x, 0.0f) << k;
        EXPECT_EQ(r.report[k].shift_y, 0.0f) << k;
    }
    EXPECT_EQ(r.image->width, 128u);
}

TEST(StackFocusCrop, BordersGoMostUncoveredFirstTiesTopBottomLeftRight)
{
    struct Case {
        std::vector<std::pair<int, int>> uncovered;
        STACK_RECT want;
    } cases[] = {
        {{}, {0, 0, 10, 8}},
        {{{0, 0}}, {0, 1, 10, 7}},        /* top and left tie: top */
        {{{9, 7}}, {0, 0, 10, 7}},        /* bottom and right: bottom */
        {{{0, 7}}, {0, 0, 10, 7}},        /* bottom and left: bottom */
        {{{9, 0}}, {0, 1, 10, 7}},        /* top and right: top */
        {{{0, 3}}, {1, 0, 9, 8}},         /* left alone */
        {{{9, 3}, {9, 4}}, {0, 0, 9, 8}}, /* right alone */
        {{{0, 0}, {0, 1}, {0, 2}, {1, 0}}, {1, 1, 9, 7}}, /* left (3) first, then top */
    };
    for (const Case &c : cases) {
        STACK_PLANE *valid = stk::plane_of(10, 8, [](int, int) { return 1.0f; });
        for (auto [x, y] : c.uncovered) valid->v[y * 10 + x] = 0.0f;
        STACK_RECT got;
        focus_crop_rect(valid, &got);
        EXPECT_EQ(got.x, c.want.x);
        EXPECT_EQ(got.y, c.want.y);
        EXPECT_EQ(got.w, c.want.w);
        EXPECT_EQ(got.h, c.want.h) << c.uncovered.size();
        stack_plane_free(&valid);
    }
    STACK_PLANE *none = stk::plane_of(4, 3, [](int, int) { return 0.0f; });
    STACK_RECT got;
    focus_crop_rect(none, &got);
    EXPECT_TRUE(got.w == 0 || got.h == 0) << "nothing covered by every frame";
    stack_plane_free(&none);
}

TEST(StackFocus, CropOffKeepsTheFrameCropOnTrimsWhatMagnificationUncovered)
{
    stm::FocusScene scene(160, 120, 3.0, 0.5);
    stm::Watched w;
    focus_frames(w, scene, 4, 0.02);
    for (int crop : {0, 1}) {
        STACK_OPTIONS o = focus_options(1, crop);
        FocusRun r;
        r.run(w.source(), &o);
        ASSERT_EQ(r.rc, 0);
        if (!crop) {
            EXPECT_EQ(r.image->width, 160u);
            EXPECT_EQ(r.image->height, 120u);
            continue;
        }
        /* The most magnified frame (1.06 against the reference's 1.04)
         * covers the middle 160 x 1.04 / 1.06 by 120 x 1.04 / 1.06. */
        EXPECT_NEAR((double)r.image->width, 160 * 1.04 / 1.06, 2.0);
        EXPECT_NEAR((double)r.image->height, 120 * 1.04 / 1.06, 2.0);
    }
}

TEST(StackFocus, PmaxOfASmallFrameIsTheMeanOfTheFrames)
{
    const std::vector<float> v = stm::surface(40, 30, 0, 0, 3);
    stm::Watched w;
    for (float gain : {0.8f, 1.0f, 1.3f}) {
        std::vector<float> g = v;
        for (float &x : g) x *= gain;
        w.add(40, 30, g);
    }
    STACK_OPTIONS o = focus_options(1, 0);
    o.search = 2;
    FocusRun r;
    LogCapture log(6);
    r.run(w.source(), &o);
    ASSERT_EQ(r.rc, 0);
    EXPECT_TRUE(log.has_message("stack: focus, 3 frames, method 1, 40x30")) << log.text();
    /* Inside the border, which the frames moved by a hundredth of a pixel
     * do not all cover. */
    double worst = 0;
    for (int y = 1; y < 29; y++)
        for (int x = 1; x < 39; x++)
            for (int c = 0; c < 3; c++)
                worst = std::max(worst, fabs(r.image->rgb[(y * 40 + x) * 3 + c] - v[y * 40 + x] * (0.8 + 1.0 + 1.3) / 3));
    EXPECT_LT(worst, 0.02) << "the mean (a pick of the sharpest would be 30 % off)";
}

TEST(StackFocus, ProgressReads300AfterMatching)
{
    stm::FocusScene scene(120, 90, 3.0, 0.6);
    for (int method : {1, 2}) {
        stm::Watched w;
        focus_frames(w, scene, 4, 0.005);
        FocusRun r;
        w.progress = &r.progress;
        STACK_OPTIONS o = focus_options(method, 1);
        r.run(w.source(), &o);
        ASSERT_EQ(r.rc, 0);
        /* 4 luma reads while matching, then the reference, then the frames
         * of each pass. */
        const size_t passes = method == 2 ? 2 : 1;
        ASSERT_EQ(w.seen.size(), 4 + 1 + 4 * passes);
        EXPECT_EQ(w.seen[4], 300);
        EXPECT_EQ(w.seen[5], 300);
        EXPECT_EQ(w.seen[6], 300 + 700 / (4 * passes));
        EXPECT_EQ(r.progress, 1000);
    }
}

TEST(StackFocus, DepthBlurredFramesBlendSharperThanAnyFrame)
{
    const int n = 5;
    const double step = 0.006;
    stm::FocusScene scene(160, 120, n - 1, 0.9);
    stm::Watched w;
    focus_frames(w, scene, n, step);
    const std::vector<float> truth = scene.truth(1.0 + step * 2);
    const uint32_t W = 160, H = 120, m = 10;
    double best_frame = 1e9;
    for (int k = 0; k < n; k++) {
        if (k != 2) continue; /* only the reference shares the truth's geometry */
        best_frame = stm::rms(stm::channel(w.frames[k]), truth, W, m, m, W - m, H - m);
    }
    for (int method : {0, 1, 2}) {
        STACK_OPTIONS o = focus_options(method, 0);
        o.interp = 0; /* bilinear: no overshoot, so blends stay within the frames */
        FocusRun r;
        r.run(w.source(), &o);
        ASSERT_EQ(r.rc, 0);
        const std::vector<float> got = stm::channel(r.image);
        const double e = stm::rms(got, truth, W, m, m, W - m, H - m);
        printf("focus method %d: error %.5f, the reference frame %.5f\n", method, e, best_frame);
        EXPECT_LT(e, 0.6 * best_frame) << "method " << method;
        float lo = 1e9f, hi = -1e9f;
        for (const PIPE_IMAGE *f : w.frames)
            for (size_t i = 0; i < (size_t)W * H * 3; i++) {
                lo = std::min(lo, f->rgb[i]);
                hi = std::max(hi, f->rgb[i]);
            }
        for (size_t i = 0; i < (size_t)W * H * 3; i++) {
            ASSERT_TRUE(std::isfinite(r.image->rgb[i]));
            if (method != 1) {
                /* a blend of frames stays within them */
                ASSERT_GE(r.image->rgb[i], lo - 1e-5f);
                ASSERT_LE(r.image->rgb[i], hi + 1e-5f);
            }
        }
    }
}

TEST(StackFocusPyramid, LevelsAndCollapse)
{
    PIPE_IMAGE *img = stk::image_of(37, 22, [](int x, int y, int c) { return (float)(0.3 + 0.2 * sin(x * 0.7 + c) * cos(y * 0.4)); });
    for (int levels : {1, 2, 4}) {
        FOCUS_PYRAMID p;
        ASSERT_EQ(focus_pyramid_build(img, levels, &p), 0);
        ASSERT_EQ(p.levels, levels);
        uint32_t w = 37, h = 22;
        for (int l = 0; l < levels; l++) {
            EXPECT_EQ(p.level[l]->width, w);
            EXPECT_EQ(p.level[l]->height, h);
            w = (w + 1) / 2;
            h = (h + 1) / 2;
        }
        /* Collapsing: expand the top and add each level below. */
        PIPE_IMAGE *acc = p.level[levels - 1];
        for (int l = levels - 2; l >= 0; l--) {
            PIPE_IMAGE *next = stk::image_of(p.level[l]->width, p.level[l]->height, [&](int x, int y, int c) {
                float s[3];
                stack_sample(acc, x * 0.5, y * 0.5, 0, s);
                return s[c] + p.level[l]->rgb[(y * p.level[l]->width + x) * 3 + c];
            });
            if (acc != p.level[levels - 1]) pipe_image_free(&acc);
            acc = next;
        }
        double worst = 0;
        for (size_t i = 0; i < 37 * 22 * 3; i++) worst = std::max(worst, (double)fabs(acc->rgb[i] - img->rgb[i]));
        EXPECT_LT(worst, 1e-5) << levels;
        if (acc != p.level[levels - 1]) pipe_image_free(&acc);
        focus_pyramid_free(&p);
        EXPECT_EQ(p.levels, 0);
    }
    FOCUS_PYRAMID p;
    EXPECT_EQ(focus_pyramid_build(img, 9, &p), -1);
    EXPECT_EQ(focus_pyramid_build(nullptr, 2, &p), -1);
    pipe_image_free(&img);
}

TEST(StackFocus, SameBitsOnOneAndTwoThreads)
{
    stm::FocusScene scene(160, 120, 3.0, 0.8);
    stm::Watched w;
    focus_frames(w, scene, 4, 0.008);
    for (int method : {0, 1, 2}) {
        STACK_OPTIONS o = focus_options(method, 1);
        FocusRun one, two;
        {
            stk::Processors p(1);
            one.run(w.source(), &o);
        }
        {
            stk::Processors p(2);
            two.run(w.source(), &o);
        }
        ASSERT_EQ(one.rc, 0);
        ASSERT_EQ(two.rc, 0);
        EXPECT_TRUE(stk::same_pixels(one.image, two.image)) << method;
    }
}

TEST(StackFocus, FailuresAndStopping)
{
    stm::Watched w;
    w.add(96, 64, stm::surface(96, 64, 0, 0));
    w.add(96, 64, stm::surface(96, 64, 1, 0));
    w.add(64, 96, stm::surface(64, 96, 0, 0));
    FocusRun r;
    r.run(w.source(), nullptr);
    EXPECT_EQ(r.rc, 3) << "a frame of another size";
    EXPECT_EQ(r.image, nullptr);

    stm::Watched ok;
    ok.add(96, 64, stm::surface(96, 64, 0, 0));
    ok.add(96, 64, stm::surface(96, 64, 1, 0));
    int stop = 1;
    FocusRun s;
    s.run(ok.source(), nullptr, &stop);
    EXPECT_EQ(s.rc, 6);
    EXPECT_EQ(ok.reads, 0u);
    stop = 0;
    ok.stop = &stop;
    ok.stop_after = 3; /* during the blending pass */
    FocusRun t;
    t.run(ok.source(), nullptr, &stop);
    EXPECT_EQ(t.rc, 6);
    EXPECT_EQ(t.image, nullptr);

    RAW_IMAGE *raw = (RAW_IMAGE *)1;
    EXPECT_EQ(stack_focus(ok.source(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &raw), 1);
    EXPECT_EQ(raw, nullptr);
    PIPE_IMAGE *img = nullptr;
    EXPECT_EQ(stack_focus(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &img, nullptr), 1);
    STACK_XFORM xf[2];
    EXPECT_EQ(stack_focus_align(ok.source(), nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(stack_focus_align(nullptr, nullptr, nullptr, nullptr, xf, nullptr), 1);
}
