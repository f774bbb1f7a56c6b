/* The registered average: identical frames, a known shift and its edge
 * strips, a frame that cannot be placed, alignment off, the patch grid,
 * stopping, failures, and the same bits on one and two threads. */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "stack/stack.h"
#include "stack/stack_int.h"
#include "stack_test_util.h"
#include "test_support.h"

namespace {

/* Frames of one scene in memory, each with its turn and shift, with noise. */
struct Burst {
    uint32_t w, h;
    std::vector<PIPE_IMAGE *> frames;
    std::vector<STACK_XFORM> to_scene; /* frame -> scene (= reference) coordinates */
    // The noise seed goes to add() for each frame, while this seed fixes the scene. Two frames of
    // one Burst therefore differ in view and noise, but show the same subject.
    Burst(uint64_t seed, uint32_t w_, uint32_t h_) : w(w_), h(h_), scene(seed, w_, h_) {}
    // Burst owns every image in frames, including those a test pushes there directly. Sources
    // built from these pointers only borrow them, so they have to be freed before the Burst goes.
    ~Burst()
    {
        for (PIPE_IMAGE *&f : frames) pipe_image_free(&f);
    }
    // Renders the scene as seen through a turn about the frame's middle followed by a shift, then
    // adds noise. The transform leads from frame to scene, so the content moves the other way: sx
    // = -5 puts it 5 pixels to the right.
    void add(double degrees, double sx, double sy, double noise, uint64_t seed)
    {
        STACK_XFORM a = stk::turn_about(degrees, w / 2.0, h / 2.0, sx, sy);
        std::vector<float> v = scene.render(w, h, a);
        stk::Rng r(seed);
        // With zero noise the generator is not drawn from, the seed has no effect and the frame is
        // the plain render.
        if (noise > 0)
            for (float &x : v) x += (float)(noise * r.normal());
        frames.push_back(stk::grey_image(w, h, v));
        to_scene.push_back(a);
    }
    stk::Scene scene;
};

struct Outcome {
    // The starting values are ones a finished run does not leave behind, so an output that was not
    // written shows up in the checks. The image and the description belong to the Outcome, and its
    // destructor also runs on null pointers after failed runs.
    int rc = -1;
    PIPE_IMAGE *image = nullptr;
    RAW_IMAGE *raw = nullptr;
    size_t used = 99;
    int progress = -1;
    std::vector<STACK_FRAME> report;
    ~Outcome()
    {
        pipe_image_free(&image);
        raw_image_free(&raw);
    }
};

void run(STACK_SOURCE *src, const STACK_OPTIONS *opts, Outcome &r, int *stop = nullptr)
{
    // One entry per frame of the source, filled with nines. A zero found later was therefore
    // written by the run, even for frames it left out or never reached.
    r.report.assign(stack_source_count(src), STACK_FRAME{9, 9, 9, 9, 9});
    r.rc = stack_average(src, opts, stop, &r.progress, r.report.data(), &r.used, &r.image, &r.raw);
}

// Runs the average over frames in memory. The source is freed before the return, yet callers go on
// reading and freeing the frames, which stay theirs. A failed ASSERT leaves only this helper, and
// the caller then sees rc still at -1.
void run_frames(std::vector<PIPE_IMAGE *> &frames, const STACK_OPTIONS *opts, Outcome &r)
{
    STACK_SOURCE *src = stack_source_frames(frames.data(), frames.size());
    ASSERT_NE(src, nullptr);
    run(src, opts, r);
    stack_source_free(&src);
}

} // namespace

TEST(StackAverage, IdenticalFramesGiveTheFrameBack)
{
    Burst b(1, 160, 120);
    b.add(0, 0, 0, 0.01, 5);
    // A copy of frame 0, noise included, so the true shift and turn are zero. It gets no entry in
    // to_scene, which this test does not read. The copy is complete before push_back may move the
    // vector's storage.
    b.frames.push_back(stk::image_of(160, 120, [&](int x, int y, int c) { return b.frames[0]->rgb[(y * 160 + x) * 3 + c]; }));
    Outcome r;
    run_frames(b.frames, nullptr, r);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.used, 2u);
    // Progress is in thousandths of the frames: 1000 is the end, and 4 frames of 10 give 400 in
    // the stop test.
    EXPECT_EQ(r.progress, 1000);
    EXPECT_EQ(r.raw, nullptr) << "memory frames have no RAW_IMAGE";
    /* Each patch's sub-pixel step sees a correlation peak that is not
     * quite symmetric (its window ends differ), so the fit may turn by a
     * few hundredths of a degree. */
    for (const STACK_FRAME &f : r.report) {
        EXPECT_EQ(f.placed, 1);
        EXPECT_NEAR(f.shift_x, 0.0f, 0.05f);
        EXPECT_NEAR(f.shift_y, 0.0f, 0.05f);
        EXPECT_NEAR(f.turn, 0.0f, 0.05f);
        EXPECT_EQ(f.weight, 0.0f);
    }
    double worst = 0, sum = 0;
    for (size_t i = 0; i < 160 * 120 * 3; i++) {
        const double e = fabs(r.image->rgb[i] - b.frames[0]->rgb[i]);
        worst = std::max(worst, e);
        sum += e;
    }
    // Not bit for bit, because a fit that is off by a tiny turn resamples the second frame between
    // its pixels.
    EXPECT_LT(worst, 0.01) << "the average is the frame";
    EXPECT_LT(sum / (160 * 120 * 3), 5e-4);
}

TEST(StackAverage, KnownShiftIsReportedAndEdgesHoldTheReferenceAlone)
{
    /* The second frame's content sits 5 pixels right and 3 up: its pixel
     * (x + 5, y - 3) shows the reference's (x, y). */
    const uint32_t W = 200, H = 150;
    Burst b(2, W, H);
    b.add(0, 0, 0, 0, 0);
    b.add(0, -5, 3, 0, 0);
    Outcome r;
    run_frames(b.frames, nullptr, r);
    ASSERT_EQ(r.rc, 0);
    ASSERT_EQ(r.report[1].placed, 1);
    // The report leads from the reference to the frame, the inverse of what add() was given: (-5,
    // 3) there comes back as (5, -3).
    EXPECT_NEAR(r.report[1].shift_x, 5.0f, 0.05f);
    EXPECT_NEAR(r.report[1].shift_y, -3.0f, 0.05f);
    EXPECT_NEAR(r.report[1].turn, 0.0f, 0.02f);
    const PIPE_IMAGE *ref = b.frames[0];
    size_t strip = 0;
    for (uint32_t y = 0; y < H; y++) {
        for (uint32_t x = 0; x < W; x++) {
            const size_t i = ((size_t)y * W + x) * 3;
            // Reference pixel (x, y) needs the frame's (x + 5, y - 3). From x = 195 on that is
            // column 200 or more, and above y = 3 it is a negative row, so only the reference
            // counts and the match is exact. The two columns and two rows next to the strips are
            // not checked, as a slightly inexact fit may treat them either way.
            if (x >= W - 5 || y < 3) {
                ASSERT_EQ(r.image->rgb[i], ref->rgb[i]) << "strip pixel " << x << "," << y;
                strip++;
            } else if (x < W - 7 && y > 4) {
                ASSERT_NEAR(r.image->rgb[i], ref->rgb[i], 0.01f) << x << "," << y;
            }
        }
    }
    // 5 * 150 + 3 * 195 = 1335: the corner shared by both strips is counted once.
    EXPECT_EQ(strip, (size_t)(5 * H + 3 * (W - 5)));
}

TEST(StackAverage, FrameOfAnotherSubjectIsLeftOut)
{
    const uint32_t W = 128, H = 96;
    Burst b(3, W, H);
    b.add(0, 0, 0, 0.005, 1);
    b.add(0, 1.5, -0.5, 0.005, 2);
    stk::Rng noise(77);
    std::vector<float> other(W * H);
    for (float &v : other) v = (float)(0.3 + 0.2 * noise.uniform());
    std::string d = test_make_dir("average_other");
    // The foreign frame sits in the middle, so the run also has to carry on past it and still
    // place frame 2.
    std::vector<std::string> paths = {d + "/a.tif", d + "/other.tif", d + "/b.tif"};
    std::vector<float> a((size_t)W * H), c((size_t)W * H);
    // The frames are grey with three interleaved values per pixel, so every third value gives the
    // single channel to be written.
    for (size_t i = 0; i < a.size(); i++) {
        a[i] = b.frames[0]->rgb[i * 3];
        c[i] = b.frames[1]->rgb[i * 3];
    }
    ASSERT_TRUE(test_write_file(paths[0], stk::tiff_bytes(W, H, 1, a, 32)));
    ASSERT_TRUE(test_write_file(paths[1], stk::tiff_bytes(W, H, 1, other, 32)));
    ASSERT_TRUE(test_write_file(paths[2], stk::tiff_bytes(W, H, 1, c, 32)));

    STACK_OPTIONS o;
    stack_options_defaults(&o);
    o.search = 8;
    // The list points into the strings of paths, which stay alive and unchanged for both sources
    // below.
    char *list[3] = {(char *)paths[0].c_str(), (char *)paths[1].c_str(), (char *)paths[2].c_str()};
    STACK_SOURCE *src = stack_source_files(list, 3, 0);
    LogCapture log(7);
    Outcome r;
    run(src, &o, r);
    stack_source_free(&src);
    ASSERT_EQ(r.rc, 0);
    EXPECT_TRUE(log.has_message("stack: frame 1 (" + paths[1] + ") could not be placed, left out")) << log.text();
    EXPECT_TRUE(log.has_message("stack: 2 of 3 frames averaged"));
    EXPECT_EQ(r.used, 2u);
    EXPECT_EQ(r.report[1].placed, 0);
    // A frame left out reports zeros, not the result of its failed fit.
    EXPECT_EQ(r.report[1].shift_x, 0.0f);
    EXPECT_EQ(r.report[2].placed, 1);
    EXPECT_NEAR(r.report[2].shift_x, -1.5f, 0.25f);
    EXPECT_NEAR(r.report[2].shift_y, 0.5f, 0.25f);
    EXPECT_EQ(r.progress, 1000);
    ASSERT_NE(r.raw, nullptr);
    // The description comes from the first frame and holds the bare file name, without the folder.
    EXPECT_STREQ(r.raw->file_name, "a.tif");

    /* Two frames and the second left out: nothing to average. */
    char *pair[2] = {list[0], list[1]};
    src = stack_source_files(pair, 2, 0);
    Outcome r2;
    run(src, &o, r2);
    stack_source_free(&src);
    // The same code as for a source of one frame: what counts is how many frames were averaged,
    // not how many were given.
    EXPECT_EQ(r2.rc, 7);
    EXPECT_EQ(r2.image, nullptr);
    EXPECT_EQ(r2.raw, nullptr);
    EXPECT_EQ(r2.progress, 500) << "the reference alone was added";
}

TEST(StackAverage, AlignOffSumsFramesUnmovedWithEqualWeights)
{
    Burst b(4, 64, 48);
    // The contents are really displaced, by up to 4 pixels across and 2 up or down, so any
    // alignment that still took place would change the sums below.
    for (int k = 0; k < 3; k++) b.add(0, 2.0 * k, -1.0 * k, 0.01, 10 + k);
    STACK_OPTIONS o;
    stack_options_defaults(&o);
    o.align = 0;
    Outcome r;
    run_frames(b.frames, &o, r);
    ASSERT_EQ(r.rc, 0);
    for (size_t i = 0; i < 64 * 48 * 3; i++) {
        // The expected value is summed in double and rounded to float once, at the end. An average
        // kept in float could miss it by a last bit.
        const double sum = (double)b.frames[0]->rgb[i] + b.frames[1]->rgb[i] + b.frames[2]->rgb[i];
        ASSERT_EQ(r.image->rgb[i], (float)(sum / 3.0)) << i;
    }
    for (const STACK_FRAME &f : r.report) {
        EXPECT_EQ(f.placed, 1);
        EXPECT_EQ(f.shift_x, 0.0f);
        EXPECT_EQ(f.turn, 0.0f);
    }
}

TEST(StackAverage, PatchGridFollowsTheFrameSize)
{
    // A patch side is an eighth of the frame's, at least 16 but no more than the frame: 1000 gives
    // 125, 100 gives 16, 10 gives 10. Patches are centred in the thirds of the frame and rounded
    // down: 1000 / 6 - 125 / 2 = 104.17 gives 104. A start that would push the patch over an edge
    // is pulled back, so a width of 10 has all three at 0.
    struct Case {
        uint32_t w, h;
        uint32_t side_x, side_y;
        uint32_t xs[3], ys[3];
    } cases[] = {
        {100, 100, 16, 16, {8, 42, 75}, {8, 42, 75}},
        {1000, 600, 125, 75, {104, 437, 770}, {62, 262, 462}},
        {10, 130, 10, 16, {0, 0, 0}, {13, 57, 100}},
        {127, 128, 16, 16, {13, 55, 97}, {13, 56, 98}},
    };
    for (const Case &k : cases) {
        STACK_RECT p[9];
        stack_average_patches(k.w, k.h, p);
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 3; c++) {
                // The nine patches are stored row by row, so r selects the vertical position and c
                // the horizontal one.
                const STACK_RECT &q = p[r * 3 + c];
                EXPECT_EQ(q.x, k.xs[c]) << k.w << "x" << k.h << " band " << r << "," << c;
                EXPECT_EQ(q.y, k.ys[r]) << k.w << "x" << k.h << " band " << r << "," << c;
                EXPECT_EQ(q.w, k.side_x);
                EXPECT_EQ(q.h, k.side_y);
                EXPECT_LE(q.x + q.w, k.w);
                EXPECT_LE(q.y + q.h, k.h);
            }
    }
}

namespace {

/* Frames from a generator; frame 3's read sets the stop word. */
struct StopData {
    // Points to the same int that is given to stack_average as its stop word.
    int *stop;
    int reads;
};
// The stop word is set in the middle of a read that still succeeds. Frame 3 is therefore added and
// reported as placed, and the run ends before it asks for frame 4.
PIPE_IMAGE *stop_read(STACK_SOURCE *src, size_t index, int *, RAW_IMAGE **raw_out)
{
    StopData *d = (StopData *)src->data;
    d->reads++;
    if (index == 3) *d->stop = 1;
    if (raw_out) *raw_out = stack_describe_frame("/burst/frame", 32, 24);
    return stk::image_of(32, 24, [&](int x, int y, int) { return (float)((x * 7 + y * 3 + index) % 11) / 11.0f; });
}
// Raw reads fail with code 4 and are not counted in reads. The run below ends with 6, so its
// frames came through stop_read.
RAW_IMAGE *stop_read_raw(STACK_SOURCE *, size_t, int *err)
{
    *err = 4;
    return nullptr;
}
// Nothing to give back: the StopData lives on the test's own stack.
void stop_release(STACK_SOURCE *) {}
const STACK_SOURCE_OPS stop_ops = {stop_read, stop_read_raw, stop_release};

} // namespace

TEST(StackAverage, StopWordEndsTheRunBeforeTheNextFrame)
{
    int stop = 0;
    StopData data = {&stop, 0};
    STACK_SOURCE *src = stack_source_new(&stop_ops, 10, &data);
    STACK_OPTIONS o;
    stack_options_defaults(&o);
    o.align = 0;
    Outcome r;
    run(src, &o, r, &stop);
    EXPECT_EQ(r.rc, 6);
    EXPECT_EQ(data.reads, 4) << "frames 0 to 3 were read, frame 4 never";
    EXPECT_EQ(r.image, nullptr);
    EXPECT_EQ(r.raw, nullptr);
    EXPECT_EQ(r.progress, 400);
    EXPECT_EQ(r.report[3].placed, 1);
    // The 9 was replaced by 0, so entries of frames never reached are cleared too.
    EXPECT_EQ(r.report[4].placed, 0);
    stack_source_free(&src);
}

TEST(StackAverage, FailuresEndTheRunWithTheirCode)
{
    // The third frame has its sides swapped: 200 pixels like the others, so a check of the pixel
    // count alone would let it through.
    std::vector<PIPE_IMAGE *> frames = {stk::image_of(20, 10, [](int x, int, int) { return x * 0.05f; }),
                                        stk::image_of(20, 10, [](int x, int, int) { return x * 0.05f; }),
                                        stk::image_of(10, 20, [](int x, int, int) { return x * 0.05f; })};
    STACK_OPTIONS o;
    stack_options_defaults(&o);
    o.align = 0;
    Outcome r;
    run_frames(frames, &o, r);
    EXPECT_EQ(r.rc, 3);
    EXPECT_EQ(r.image, nullptr);

    // Borrows frame 0, which is freed once, through frames, at the end of the test.
    std::vector<PIPE_IMAGE *> one = {frames[0]};
    Outcome single;
    run_frames(one, &o, single);
    EXPECT_EQ(single.rc, 7) << "one frame is no stack";
    EXPECT_EQ(single.progress, 1000);

    STACK_SOURCE *src = stack_source_frames(frames.data(), 2);
    // A made-up address that is neither read nor freed. It shows that a call refused for its null
    // source still sets the image output to null.
    PIPE_IMAGE *img = (PIPE_IMAGE *)1;
    EXPECT_EQ(stack_average(src, &o, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(stack_average(nullptr, &o, nullptr, nullptr, nullptr, nullptr, &img, nullptr), 1);
    EXPECT_EQ(img, nullptr);
    /* Without the optional outputs the run still works. */
    EXPECT_EQ(stack_average(src, &o, nullptr, nullptr, nullptr, nullptr, &img, nullptr), 0);
    pipe_image_free(&img);
    stack_source_free(&src);

    // The first file reads well and the second does not exist, so the read error comes with a
    // frame already accepted.
    std::string missing = test_home() + "/none.tif";
    std::string d = test_make_dir("average_fail");
    std::string good = d + "/good.tif";
    ASSERT_TRUE(test_write_file(good, stk::tiff_bytes(20, 10, 1, std::vector<float>(200, 0.5f), 32)));
    char *list[2] = {(char *)good.c_str(), (char *)missing.c_str()};
    src = stack_source_files(list, 2, 0);
    Outcome unreadable;
    run(src, &o, unreadable);
    EXPECT_EQ(unreadable.rc, 2);
    stack_source_free(&src);
    for (PIPE_IMAGE *&f : frames) pipe_image_free(&f);
}

TEST(StackAverage, TurnedAndShiftedFramesAverageTheSameOnOneAndTwoThreads)
{
    const uint32_t W = 240, H = 180;
    Burst b(6, W, H);
    // Frame 0 has no turn or shift, so the reference's coordinates are the scene's.
    const double turns[4] = {0, 0.35, -0.2, 0.5}, sx[4] = {0, 1.3, -2.7, 0.45}, sy[4] = {0, -0.8, 1.9, 3.2};
    for (int k = 0; k < 4; k++) b.add(turns[k], sx[k], sy[k], 0.01, 100 + k);
    Outcome one, two;
    {
        // The block ends the life of p before the next run sets its own number of processors.
        stk::Processors p(1);
        run_frames(b.frames, nullptr, one);
    }
    {
        stk::Processors p(2);
        run_frames(b.frames, nullptr, two);
    }
    ASSERT_EQ(one.rc, 0);
    ASSERT_EQ(two.rc, 0);
    EXPECT_TRUE(stk::same_pixels(one.image, two.image));
    // Compares bytes, so even a 0 against a -0 would count as a difference.
    EXPECT_EQ(memcmp(one.report.data(), two.report.data(), one.report.size() * sizeof(STACK_FRAME)), 0);
    EXPECT_EQ(one.used, 4u);
    for (int k = 1; k < 4; k++) {
        /* The reference's (x, y) is the frame's inverse(a)(x, y). */
        STACK_XFORM t;
        ASSERT_EQ(stack_xform_invert(&b.to_scene[k], &t), 0);
        double cx, cy;
        stack_xform_apply(&t, W / 2.0, H / 2.0, &cx, &cy);
        // The shift is measured at the frame's middle: where the reference's centre lands in the
        // frame, less the centre itself. Frame 1, added with (1.3, -0.8), reports about (-1.3,
        // 0.8).
        EXPECT_NEAR(one.report[k].shift_x, cx - W / 2.0, 0.1) << k;
        EXPECT_NEAR(one.report[k].shift_y, cy - H / 2.0, 0.1) << k;
        EXPECT_NEAR(one.report[k].turn, -turns[k], 0.05) << k;
    }
    /* Inside the frames' common area the noise fell by about half. */
    std::vector<float> truth = b.scene.render(W, H, b.to_scene[0]);
    double e1 = 0, e4 = 0;
    size_t n = 0;
    // Shifts reach 3.2 pixels and half a degree moves a point 120 pixels away by about 1 more, so
    // 16 pixels from the edge all four frames contribute.
    for (uint32_t y = 16; y < H - 16; y++)
        for (uint32_t x = 16; x < W - 16; x++, n++) {
            const size_t i = (size_t)y * W + x;
            e1 += pow(b.frames[0]->rgb[i * 3] - truth[i], 2);
            e4 += pow(one.image->rgb[i * 3] - truth[i], 2);
        }
    // Averaging four frames of equal independent noise divides it by the square root of 4, which
    // is 0.5. The limit of 0.6 leaves room for chance and fit errors.
    EXPECT_LT(sqrt(e4 / n), 0.6 * sqrt(e1 / n));
}
