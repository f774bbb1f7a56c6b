/* Lucky imaging: keeping and ranking, the alignment point grid and its
 * filters, grades and the disc centre, the analysis (surface and planet
 * alignment, the reference, stopping, failures), the dialog's preview,
 * and the stack itself (sets, Hann windows, a sky with no detail, local
 * registration, stopping, thread counts). */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "stack/stack.h"
#include "stack/stack_int.h"
#include "stack_modes_util.h"
#include "stack_test_util.h"
#include "test_support.h"

namespace {

/* Frames of a surface, each moved by (sx[k], sy[k]) and blurred by
 * sigma[k], with a little noise. */
void surface_frames(stm::Watched &w, uint32_t W, uint32_t H, const std::vector<double> &sx,
                    const std::vector<double> &sy, const std::vector<double> &sigma)
{
    // One generator runs through all the frames, so each gets its own noise and frames of equal
    // blur still differ pixel by pixel.
    stk::Rng noise(11);
    for (size_t k = 0; k < sx.size(); k++) {
        // The order matters: the surface is moved first, then blurred, and the noise goes on last.
        // Noise added before the blur would be smoothed along with the texture, by a different
        // amount in each frame.
        std::vector<float> v = stm::gauss(stm::surface(W, H, sx[k], sy[k]), W, H, sigma[k]);
        for (float &x : v) x += (float)(0.002 * noise.normal());
        w.add(W, H, v);
    }
}

// Holds the outputs of one stack_lucky call and owns the image and RAW it returns; the destructor
// frees both, so a test may leave early through an ASSERT. The starting values -1 and 99 are ones
// no test expects, so an output the call never wrote shows up as a failure.
struct LuckyRun {
    int rc = -1;
    PIPE_IMAGE *image = nullptr;
    RAW_IMAGE *raw = nullptr;
    size_t used = 99;
    int progress = -1;
    std::vector<STACK_FRAME> report;
    ~LuckyRun()
    {
        pipe_image_free(&image);
        raw_image_free(&raw);
    }
    void run(STACK_SOURCE *src, const STACK_OPTIONS *o, int *stop = nullptr)
    {
        // The report needs one entry per frame of the source, so it is sized here rather than by
        // the caller. Filling it with 9 makes an entry that was left alone differ from the placed
        // values 0 and 1 and from the zero turn the tests look for.
        report.assign(stack_source_count(src), STACK_FRAME{9, 9, 9, 9, 9});
        rc = stack_lucky(src, o, stop, &progress, report.data(), &used, &image, &raw);
    }
};

STACK_OPTIONS lucky_options()
{
    STACK_OPTIONS o;
    stack_options_defaults(&o);
    o.mode = 1;
    return o;
}

} // namespace

// ---- keeping, ranking, the grid ----

TEST(StackLuckyKeep, CountsOfAKeepShare)
{
    // The share is rounded and then held between 1 and the count: 10 % of 3 frames is 0.3 and
    // still keeps 1, 50 % of 3 is 1.5 and keeps 2, and percentages of 0 and 250 act as the two
    // ends. An empty set keeps 0, the one case where the lower limit of 1 gives way.
    struct Case {
        size_t count;
        int percent;
        size_t kept;
    } cases[] = {{200, 25, 50}, {3, 10, 1}, {3, 50, 2}, {10, 0, 1}, {10, 250, 10}, {0, 50, 0}, {7, 100, 7}, {1, 1, 1}};
    for (const Case &c : cases) EXPECT_EQ(stack_lucky_keep(c.count, c.percent), c.kept) << c.count << " " << c.percent;
}

TEST(StackLuckyRank, HigherGradesFirstTiesByIndexNotANumberLast)
{
    // Indexes 0 and 2 tie at 0.5 and keep their order behind index 1. The grade -1, which
    // lucky_frame_quality gives for a plane it cannot grade, sorts behind the real grades.
    const float grades[] = {0.5f, 0.9f, 0.5f, -1.0f};
    size_t order[4];
    stack_rank(grades, 4, order);
    EXPECT_EQ(std::vector<size_t>(order, order + 4), (std::vector<size_t>{1, 0, 2, 3}));

    // NaN compares false with everything, so a plain comparison would give the sort no consistent
    // order. Here both NaNs come after even -1, and among themselves by index: 0, then 3.
    const float odd[] = {NAN, 0.1f, -1.0f, NAN, 0.1f};
    size_t order5[5];
    stack_rank(odd, 5, order5);
    EXPECT_EQ(std::vector<size_t>(order5, order5 + 5), (std::vector<size_t>{1, 4, 2, 0, 3}));

    LogCapture log;
    stack_rank(nullptr, 4, order);
    // The log text spells out the asserted condition, so renaming the parameters of stack_rank
    // changes what this line must look for.
    EXPECT_NE(log.text().find("if( !(quality && order) ) assert"), std::string::npos) << log.text();
}

TEST(StackApGrid, CountsAndPositions)
{
    // The count is room enough for the grid, not the number of squares in it. Squares step by half
    // a side, 32 here: 1000 / 32 rounds down to 31 and 600 / 32 to 18, and with 2 added to each,
    // 33 x 20 = 660. With a step of 1 a 10 x 10 plane gives 12 x 12 = 144.
    EXPECT_EQ(stack_ap_count(1000, 600, 64), 660u);
    EXPECT_EQ(stack_ap_count(10, 10, 1), 144u) << "a point size under 2 steps by 1";

    /* A bright, finely textured plane: every square is kept, in grid order. */
    STACK_PLANE *p = stk::plane_of(200, 100, [](int x, int y) {
        return (float)(0.6 + 0.3 * sin(x * 0.9) * cos(y * 1.3) + 0.05 * ((x * 7 + y * 13) % 5));
    });
    ASSERT_NE(p, nullptr);
    std::vector<STACK_RECT> rects(stack_ap_count(200, 100, 64));
    ASSERT_EQ(stack_ap_grid(p, 64, rects.data(), rects.size()), 18u);
    // Corners go up by 32 while a square of 64 still fits, then one more is set flush with the far
    // edge: 200 - 64 = 136 and 100 - 64 = 36. Without these last squares the right and bottom
    // borders would have no point. That makes 6 x 3 = 18.
    const uint32_t xs[] = {0, 32, 64, 96, 128, 136}, ys[] = {0, 32, 36};
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 6; c++) {
            const STACK_RECT &q = rects[r * 6 + c];
            EXPECT_EQ(q.x, xs[c]);
            EXPECT_EQ(q.y, ys[r]);
            EXPECT_EQ(q.w, 64u);
            EXPECT_EQ(q.h, 64u);
        }
    // An array one entry too small gives 0, not the first 17 squares, so a caller cannot take a
    // cut-off grid for a whole one. Exactly 18 entries are enough.
    EXPECT_EQ(stack_ap_grid(p, 64, rects.data(), 17), 0u) << "the grid does not fit";
    EXPECT_EQ(stack_ap_grid(p, 64, rects.data(), 18), 18u);

    std::vector<STACK_RECT> small(stack_ap_count(200, 100, 8));
    // The side is raised to 16 while the step stays 8. Across, 0 to 184 makes 24 corners. Down, 0
    // to 80 makes 11, and the one flush with the edge at 100 - 16 = 84 makes 12.
    EXPECT_EQ(stack_ap_grid(p, 8, small.data(), small.size()), 24u * 12u) << "squares of 16 every 8";
    EXPECT_EQ(small[0].w, 16u);
    EXPECT_EQ(small[1].x, 8u);

    STACK_PLANE *thin = stk::plane_of(200, 40, [](int x, int) { return (float)(x % 3); });
    EXPECT_EQ(stack_ap_grid(thin, 64, rects.data(), rects.size()), 0u) << "a side shorter than a point";
    EXPECT_EQ(stack_ap_grid(nullptr, 64, rects.data(), rects.size()), 0u);
    EXPECT_EQ(stack_ap_grid(p, 64, nullptr, 18), 0u);
    stack_plane_free(&thin);
    stack_plane_free(&p);
}

TEST(StackApGrid, SkyAndFlatAreasGetNoPoints)
{
    std::vector<STACK_RECT> rects(stack_ap_count(256, 128, 32));
    // The value 0.4 is as bright as the brightest part of its own plane, so it is not dark sky
    // that rules these squares out but the lack of detail. Zero and a negative level must give the
    // same answer.
    for (float value : {0.0f, 0.4f, -2.0f}) {
        STACK_PLANE *flat = stk::plane_of(256, 128, [&](int, int) { return value; });
        EXPECT_EQ(stack_ap_grid(flat, 32, rects.data(), rects.size()), 0u) << value;
        stack_plane_free(&flat);
    }

    /* The left half is a textured disc face, the right half dark sky with
     * faint noise: only squares over the left half are kept. */
    stk::Rng g(3);
    STACK_PLANE *half = stk::plane_of(256, 128, [&](int x, int y) {
        const float n = (float)(0.003 * g.normal());
        return x < 128 ? (float)(0.5 + 0.2 * sin(x * 0.7) * sin(y * 0.5)) + n : 0.01f + n;
    });
    const size_t kept = stack_ap_grid(half, 32, rects.data(), rects.size());
    ASSERT_GT(kept, 0u);
    size_t left = 0;
    for (size_t i = 0; i < kept; i++) {
        EXPECT_LT(rects[i].x, 128u) << "a sky square at " << rects[i].x << "," << rects[i].y;
        // Counts squares that lie wholly on the face. The squares with their corner at 112 reach
        // from the face into the sky and may be kept or not, so the test leaves them out of the
        // exact count.
        left += rects[i].x + rects[i].w <= 128;
    }
    // Squares of 32 step by 16, so the corners 0, 16, ... 96 fit in the 128 columns of the face
    // and likewise in the 128 rows: 7 each way.
    EXPECT_EQ(left, 7u * 7u) << "every square wholly on the face";
    for (size_t i = 1; i < kept; i++)
        EXPECT_TRUE(rects[i].y > rects[i - 1].y || (rects[i].y == rects[i - 1].y && rects[i].x > rects[i - 1].x))
            << "grid order";
    stack_plane_free(&half);
}

/* The sky is told by the level above which the brightest 1 % of the plane
 * lies: a square darker than a tenth of it gets no point. A block of
 * glints at 10 over a textured face of 0.3 to 0.7 sets that level when it
 * holds more than 1 % of the pixels (the face's squares are then sky, only
 * squares over the block keep points), and not when it holds less. */
TEST(StackApGrid, TheBrightestOnePercentSetsTheSkyLevel)
{
    const uint32_t W = 256, H = 128; /* 32768 pixels: 1 % is 327 */
    struct {
        uint32_t rows; /* of the block, 20 columns wide */
        // With 360 glints the level is 10 and a tenth of it, 1.0, lies above the face's highest
        // value of 0.7. With 300 the level falls back into the face, at most 0.7, and a tenth of
        // that, 0.07, lies below the face's lowest value of 0.3. So the two cases are far from the
        // threshold on either side.
        bool face_kept;
    } cases[] = {{18, false}, {15, true}}; /* 360 and 300 glints */
    std::vector<STACK_RECT> rects(stack_ap_count(W, H, 32));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rows);
        STACK_PLANE *p = stk::plane_of(W, H, [&](int x, int y) {
            if (x < 20 && y < (int)c.rows) return 10.0f;
            return (float)(0.5 + 0.2 * sin(x * 0.7) * sin(y * 0.5));
        });
        const size_t kept = stack_ap_grid(p, 32, rects.data(), rects.size());
        ASSERT_GT(kept, 0u);
        size_t on_face = 0;
        // The block starts at the plane's corner (0, 0), so a square is clear of it exactly when
        // its own corner is at or beyond the block's width or its height.
        for (size_t i = 0; i < kept; i++) on_face += rects[i].x >= 20 || rects[i].y >= c.rows;
        if (c.face_kept) {
            // Corners from 0 to 224 in steps of 16 make 15 across, and from 0 to 96 they make 7
            // down.
            EXPECT_EQ(kept, 15u * 7u) << "every square of the grid";
        } else {
            EXPECT_EQ(on_face, 0u) << "a face square kept";
        }
        stack_plane_free(&p);
    }
}

// ---- grades and the disc ----

TEST(StackLuckyGrade, SharperFramesGradeHigherAndBrightnessDoesNotCount)
{
    const uint32_t W = 160, H = 120;
    const std::vector<float> sharp = stm::surface(W, H, 0, 0);
    STACK_PLANE *a = stk::plane_of(W, H, [&](int x, int y) { return sharp[y * W + x]; });
    const std::vector<float> soft = stm::gauss(sharp, W, H, 3.0);
    STACK_PLANE *b = stk::plane_of(W, H, [&](int x, int y) { return soft[y * W + x]; });
    // Three times the brightness also makes every gradient three times as large. The grade has to
    // divide this out, or a change of exposure or haze between frames would pass for a change of
    // sharpness.
    STACK_PLANE *bright = stk::plane_of(W, H, [&](int x, int y) { return 3.0f * sharp[y * W + x]; });
    for (unsigned reduce : {1u, 2u, 4u}) {
        const double ga = lucky_frame_quality(a, reduce), gb = lucky_frame_quality(b, reduce);
        EXPECT_GT(ga, 0.0);
        EXPECT_GT(ga, 1.5 * gb) << "reduce " << reduce;
        EXPECT_NEAR(lucky_frame_quality(bright, reduce), ga, 1e-6 * ga) << "normalised";
    }
    // The value -1 cannot be mistaken for a low grade, since the textured planes above grade over
    // 0.
    EXPECT_EQ(lucky_frame_quality(a, 200), -1.0) << "a reduction larger than the plane";
    stack_plane_free(&a);
    stack_plane_free(&b);
    stack_plane_free(&bright);
}

TEST(StackLuckyDisc, CentreOfABrightDiscAndNoneOfAFlatPlane)
{
    /* A plain disc with a soft limb: its centre. */
    STACK_PLANE *disc = stk::plane_of(160, 120, [](int x, int y) {
        // The logistic edge falls from 0.65 inside to 0.05 outside over a pixel or so. The centre
        // lies off the pixel grid on purpose: an answer rounded to whole pixels would miss 70.3 by
        // 0.3, far more than the 0.02 allowed.
        return (float)(0.05 + 0.6 / (1.0 + exp((hypot(x - 70.3, y - 52.6) - 25.0) / 0.8)));
    });
    double c[2];
    ASSERT_EQ(lucky_disc_centroid(disc, c), 0);
    EXPECT_NEAR(c[0], 70.3, 0.02);
    EXPECT_NEAR(c[1], 52.6, 0.02);
    stack_plane_free(&disc);

    /* A planet with craters moved by (4.5, -3.25): the centre moves with it. */
    stm::Planet planet(5, 70.3, 52.6, 25);
    const std::vector<float> v = planet.render(160, 120, 0, 0);
    STACK_PLANE *p = stk::plane_of(160, 120, [&](int x, int y) { return v[y * 160 + x]; });
    ASSERT_EQ(lucky_disc_centroid(p, c), 0);
    // The offsets given to render run against the movement of the picture: -4.5 and 3.25 move the
    // disc by +4.5 and -3.25. The craters can pull the centroid off the true centre, so the two
    // centroids are compared with each other and not with 70.3 and 52.6.
    const std::vector<float> m = planet.render(160, 120, -4.5, 3.25);
    STACK_PLANE *q = stk::plane_of(160, 120, [&](int x, int y) { return m[y * 160 + x]; });
    double d[2];
    ASSERT_EQ(lucky_disc_centroid(q, d), 0);
    EXPECT_NEAR(d[0] - c[0], 4.5, 0.05);
    EXPECT_NEAR(d[1] - c[1], -3.25, 0.05);
    STACK_PLANE *flat = stk::plane_of(40, 40, [](int, int) { return 0.3f; });
    EXPECT_EQ(lucky_disc_centroid(flat, d), -1);
    stack_plane_free(&p);
    stack_plane_free(&q);
    stack_plane_free(&flat);
}

TEST(StackLuckyGrade, GradeFramesOfASource)
{
    stm::Watched w;
    surface_frames(w, 96, 80, {0, 1, 2}, {0, 0, 1}, {0.0, 2.0, 1.0});
    std::vector<float> grades(3, -9.0f);
    int progress = -1;
    ASSERT_EQ(stack_lucky_grade_frames(w.source(), 0, nullptr, &progress, grades.data()), 0);
    EXPECT_EQ(progress, 1000);
    // The grades must equal those computed here from each frame's luma, which ties the loop over
    // the source to lucky_frame_quality. The shifts between the frames play no part; the blurs of
    // 0, 1 and 2 decide the order 0, 2, 1 checked below.
    for (int k = 0; k < 3; k++) {
        STACK_PLANE *luma = stack_luma(w.frames[k]);
        EXPECT_FLOAT_EQ(grades[k], (float)lucky_frame_quality(luma, 1)) << "reduce 0 counts as 1";
        stack_plane_free(&luma);
    }
    EXPECT_GT(grades[0], grades[2]);
    EXPECT_GT(grades[2], grades[1]);
    int stop = 1;
    EXPECT_EQ(stack_lucky_grade_frames(w.source(), 2, &stop, nullptr, grades.data()), 6);
    EXPECT_EQ(stack_lucky_grade_frames(nullptr, 2, nullptr, nullptr, grades.data()), 1);
    EXPECT_EQ(stack_lucky_grade_frames(w.source(), 2, nullptr, nullptr, nullptr), 1);
}

// ---- the analysis ----

TEST(StackLuckyAnalyse, SurfaceFindsShiftsAgainstTheSharpestFrame)
{
    stm::Watched w;
    const std::vector<double> sx = {0, 2.4, -3.1, 5.6, 1.2, -0.7}, sy = {0, -1.7, 2.2, 0.9, -4.3, 3.5};
    // Frame 3 has the least blur, 0.3, and so must become the reference. It is neither the first
    // nor the last frame, so a default index would not pass.
    surface_frames(w, 160, 128, sx, sy, {1.2, 1.0, 0.9, 0.3, 1.4, 0.8});
    std::vector<STACK_FRAME> f(6);
    size_t ref = 99;
    int progress = -1;
    ASSERT_EQ(stack_lucky_analyse(w.source(), nullptr, nullptr, &progress, f.data(), &ref), 0);
    EXPECT_EQ(ref, 3u) << "the sharpest frame";
    EXPECT_EQ(progress, 1000);
    EXPECT_EQ(f[3].shift_x, 0.0f);
    EXPECT_EQ(f[3].shift_y, 0.0f);
    for (int k = 0; k < 6; k++) {
        EXPECT_EQ(f[k].placed, 1) << k;
        // A point p of the reference lies at p + shift in frame k. The offsets of surface run
        // against the movement of the picture, hence reference minus frame: for frame 1 the
        // expected shift is 5.6 - 2.4 = 3.2. The planet test below negates its offsets when
        // rendering, so there the difference is the other way round.
        EXPECT_NEAR(f[k].shift_x, sx[3] - sx[k], 0.15) << k;
        EXPECT_NEAR(f[k].shift_y, sy[3] - sy[k], 0.15) << k;
        EXPECT_EQ(f[k].turn, 0.0f);
        if (k != 3) {
            EXPECT_LT(f[k].weight, f[3].weight) << k;
        }
    }
}

TEST(StackLuckyAnalyse, PlanetAlignsByTheDiscCentre)
{
    stm::Watched w;
    stm::Planet planet(8, 64, 60, 28);
    const std::vector<double> sx = {0, 3.5, -6.25, 2.0, 9.0}, sy = {0, -2.5, 4.75, 7.0, -1.0};
    for (size_t k = 0; k < sx.size(); k++)
        w.add(128, 120, stm::gauss(planet.render(128, 120, -sx[k], -sy[k]), 128, 120, k == 2 ? 0.4 : 1.2));
    STACK_OPTIONS o = lucky_options();
    o.lucky_align = 1;
    std::vector<STACK_FRAME> f(5);
    size_t ref = 99;
    ASSERT_EQ(stack_lucky_analyse(w.source(), &o, nullptr, nullptr, f.data(), &ref), 0);
    EXPECT_EQ(ref, 2u);
    for (size_t k = 0; k < sx.size(); k++) {
        EXPECT_EQ(f[k].placed, 1);
        // For frame 1 this is 3.5 - (-6.25) = 9.75 pixels, still the position in the frame minus
        // the position in the reference.
        EXPECT_NEAR(f[k].shift_x, sx[k] - sx[2], 0.2) << k;
        EXPECT_NEAR(f[k].shift_y, sy[k] - sy[2], 0.2) << k;
    }
}

TEST(StackLuckyAnalyse, FlatFramesAndTies)
{
    /* Flat frames: planet alignment places none (7); surface alignment
     * always places frame 0 and takes it as the reference. */
    stm::Watched flat;
    for (int k = 0; k < 4; k++) flat.add(64, 64, std::vector<float>(64 * 64, 0.25f));
    STACK_OPTIONS o = lucky_options();
    std::vector<STACK_FRAME> f(4);
    size_t ref = 99;
    o.lucky_align = 1;
    EXPECT_EQ(stack_lucky_analyse(flat.source(), &o, nullptr, nullptr, f.data(), &ref), 7);
    o.lucky_align = 0;
    ASSERT_EQ(stack_lucky_analyse(flat.source(), &o, nullptr, nullptr, f.data(), &ref), 0);
    EXPECT_EQ(ref, 0u);
    EXPECT_EQ(f[0].placed, 1);
    for (int k = 1; k < 4; k++) EXPECT_EQ(f[k].placed, 0) << k;

    /* Equal best grades: the earliest placed frame is the reference. */
    stm::Watched same;
    const std::vector<float> v = stm::surface(96, 96, 0, 0);
    for (int k = 0; k < 3; k++) same.add(96, 96, v);
    ASSERT_EQ(stack_lucky_analyse(same.source(), nullptr, nullptr, nullptr, f.data(), &ref), 0);
    EXPECT_EQ(ref, 0u);
    // The reference's own shift is set to zero rather than measured, so it is compared exactly.
    // The other frames hold the same pixels but go through the matching, which leaves a small
    // sub-pixel error.
    EXPECT_EQ(f[0].shift_x, 0.0f) << "exactly";
    EXPECT_EQ(f[0].shift_y, 0.0f);
    for (int k = 1; k < 3; k++) {
        EXPECT_NEAR(f[k].shift_x, 0.0f, 0.05);
        EXPECT_NEAR(f[k].shift_y, 0.0f, 0.05);
    }
}

TEST(StackLuckyAnalyse, StopsReadFailuresAndArguments)
{
    stm::Watched w;
    surface_frames(w, 96, 80, {0, 1, 2, 3}, {0, 0, 0, 0}, {0, 0, 0, 0});
    std::vector<STACK_FRAME> f(4);
    size_t ref = 0;
    int stop = 1;
    EXPECT_EQ(stack_lucky_analyse(w.source(), nullptr, &stop, nullptr, f.data(), &ref), 6);
    EXPECT_EQ(w.reads, 0u) << "stopped before any frame is read";
    EXPECT_EQ(stack_lucky_analyse(nullptr, nullptr, nullptr, nullptr, f.data(), &ref), 1);
    EXPECT_EQ(stack_lucky_analyse(w.source(), nullptr, nullptr, nullptr, nullptr, &ref), 1);

    /* A frame of another size ends the analysis with the read's code. */
    stm::Watched odd;
    surface_frames(odd, 96, 80, {0, 1}, {0, 0}, {0, 0});
    odd.add(80, 96, stm::surface(80, 96, 0, 0));
    std::vector<STACK_FRAME> g(3);
    EXPECT_EQ(stack_lucky_analyse(odd.source(), nullptr, nullptr, nullptr, g.data(), &ref), 3);
}

// ---- the preview ----

TEST(StackLuckyPreview, GradesReferenceLumaAndASmallPicture)
{
    stm::Watched w;
    surface_frames(w, 300, 200, {0, 1.5, -2}, {0, 2, 1}, {1.0, 0.2, 1.3});
    std::vector<float> grades(3, -9.0f);
    size_t ref = 99;
    STACK_PLANE *luma = nullptr;
    PIPE_IMAGE *preview = nullptr;
    ASSERT_EQ(stack_lucky_preview(w.source(), nullptr, nullptr, nullptr, grades.data(), &ref, &luma, &preview, 100), 0);
    EXPECT_EQ(ref, 1u);
    EXPECT_GT(grades[1], grades[0]);
    EXPECT_GT(grades[1], grades[2]);
    ASSERT_NE(luma, nullptr);
    STACK_PLANE *want = stack_luma(w.frames[1]);
    ASSERT_EQ(luma->width, 300u);
    // Compared bit by bit: the plane handed back is neither reduced nor passed through any further
    // arithmetic.
    EXPECT_EQ(memcmp(luma->v, want->v, 300 * 200 * sizeof(float)), 0) << "the reference's own luma, full size";
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->width, 100u) << "reduced by 3 to fit 100";
    // 200 / 3 rounds down to 66, so the last two rows, which do not fill a block of 3, are
    // dropped.
    EXPECT_EQ(preview->height, 66u);
    // The first preview pixel is the mean of a 3 x 3 block. A row holds 300 x 3 = 900 floats, so
    // the offsets 900 and 1800 start the second and third rows, and steps of 3 stay in the first
    // channel.
    EXPECT_NEAR(preview->rgb[0], (w.frames[1]->rgb[0] + w.frames[1]->rgb[3] + w.frames[1]->rgb[6]) / 9.0 +
                                     (w.frames[1]->rgb[900] + w.frames[1]->rgb[903] + w.frames[1]->rgb[906] +
                                      w.frames[1]->rgb[1800] + w.frames[1]->rgb[1803] + w.frames[1]->rgb[1806]) /
                                         9.0,
                1e-5)
        << "memory frames have no RAW data: the reduced frame itself";
    stack_plane_free(&want);
    stack_plane_free(&luma);
    pipe_image_free(&preview);

    /* A tiny largest side still gives 64. */
    ASSERT_EQ(stack_lucky_preview(w.source(), nullptr, nullptr, nullptr, grades.data(), &ref, &luma, &preview, 10), 0);
    // The requested 10 is raised to 64. Reducing by 4 would leave 75 pixels, still too many, so
    // the factor is 5 and the width 300 / 5 = 60.
    EXPECT_EQ(preview->width, 60u) << "reduced by 5 to fit 64";
    stack_plane_free(&luma);
    pipe_image_free(&preview);

    // A non-null marker that is never followed: the call must set the output to null before it
    // refuses the missing preview pointer, so a caller can free its outputs after a failure.
    luma = (STACK_PLANE *)1;
    EXPECT_EQ(stack_lucky_preview(w.source(), nullptr, nullptr, nullptr, grades.data(), &ref, &luma, nullptr, 100), 1);
    EXPECT_EQ(luma, nullptr) << "cleared first";
    EXPECT_EQ(stack_lucky_preview(w.source(), nullptr, nullptr, nullptr, nullptr, &ref, &luma, &preview, 100), 1);
    EXPECT_EQ(preview, nullptr);
}

// ---- the stack ----

TEST(StackLucky, SetsOfTheRun)
{
    struct Case {
        // The reference set is a tenth of the placed frames, rounded to nearest, at least 1, at
        // most 50 and never more than the t frames kept. So 14 gives 1 and 15 gives 2, 600 gives
        // 50 instead of 60, and 40 frames at 5 % give 2 because only 2 are kept. The tenth is of
        // the placed frames, not the kept ones: 200 at 25 % gives 20, not 5.
        size_t placed;
        int keep;
        size_t t, ref_set;
    } cases[] = {{25, 100, 25, 3}, {600, 100, 600, 50}, {1, 100, 1, 1}, {14, 100, 14, 1}, {15, 100, 15, 2},
                 {40, 10, 4, 4},   {40, 5, 2, 2},       {200, 25, 50, 20}};
    for (const Case &c : cases) {
        const size_t n = c.placed + 3; /* three frames were not placed */
        std::vector<STACK_FRAME> info(n);
        // The grades are scattered so that rank and index disagree. The unplaced frames get 0, 37
        // and 74; with one placed frame, whose grade is 111 - 101 = 10, two of them grade higher,
        // so they must be kept out by their placed flag and not by their grade.
        for (size_t i = 0; i < n; i++) info[i] = STACK_FRAME{i < 3 ? 0 : 1, 0, 0, 0, (float)((i * 37) % 101)};
        std::vector<size_t> order(n);
        // The flags start at 9, so an entry that lucky_sets does not write fails the checks for 0
        // and 1.
        std::vector<unsigned char> bg(n, 9), ref(n, 9);
        size_t t = 0;
        ASSERT_EQ(lucky_sets(info.data(), n, c.keep, order.data(), bg.data(), ref.data(), &t), 0);
        EXPECT_EQ(t, c.t) << c.placed << " " << c.keep;
        size_t in_bg = 0, in_ref = 0;
        for (size_t m = 0; m < n; m++) {
            in_bg += bg[order[m]];
            in_ref += ref[order[m]];
            EXPECT_EQ(bg[order[m]], m < c.t ? 1 : 0) << "the best frames";
            EXPECT_EQ(ref[order[m]], m < c.ref_set ? 1 : 0);
        }
        EXPECT_EQ(in_bg, c.t);
        EXPECT_EQ(in_ref, c.ref_set) << c.placed << " " << c.keep;
        for (size_t i = 0; i < 3; i++) EXPECT_EQ(bg[i] + ref[i], 0) << "unplaced frames are in no set";
    }
}

TEST(StackLucky, HannWindowsHalfASideApartAddUpToOne)
{
    for (uint32_t f : {16u, 64u, 512u}) {
        std::vector<float> h(f);
        lucky_hann(h.data(), f);
        // Both properties together fix how the window is sampled. The squared sine at (i + 0.5) /
        // f of a half turn has both; sampled at i / f it would still add up to one but would not
        // be symmetric about the middle of the square.
        for (uint32_t i = 0; i < f; i++) EXPECT_FLOAT_EQ(h[i], h[f - 1 - i]) << "symmetric";
        /* A pixel inside the grid lies under four points: at offsets
         * (a, b), (a + f/2, b), (a, b + f/2), (a + f/2, b + f/2). */
        double worst = 0;
        for (uint32_t a = 0; a < f / 2; a++)
            for (uint32_t b = 0; b < f / 2; b++) {
                // The sum factors into (h[a] + h[a + f/2]) (h[b] + h[b + f/2]), so it is 1 when
                // the two halves of the window add up to 1. Overlapping points then blend without
                // changing the brightness.
                const double sum = (double)h[a] * h[b] + (double)h[a + f / 2] * h[b] + (double)h[a] * h[b + f / 2] +
                                   (double)h[a + f / 2] * h[b + f / 2];
                worst = std::max(worst, fabs(sum - 1.0));
            }
        EXPECT_LT(worst, 1e-6) << f;
    }
}

TEST(StackLucky, KeepAllStacksEveryPlacedFrameAtEveryPoint)
{
    stm::Watched w;
    stm::Planet planet(21, 80, 70, 45);
    stk::Rng noise(4);
    const int n = 8;
    for (int k = 0; k < n; k++) {
        // The blurs run from 0.5 to 1.1 in scattered order, so the frames have clearly different
        // grades. Keeping 100 % must still stack all 8 at each point, whatever their rank.
        std::vector<float> v = stm::gauss(planet.render(160, 140, 0.5 * k - 2, 1.0 - 0.3 * k, 0.6, k), 160, 140,
                                          0.5 + 0.1 * ((k * 5) % 7));
        for (float &x : v) x += (float)(0.003 * noise.normal());
        w.add(160, 140, v);
    }
    STACK_OPTIONS o = lucky_options();
    o.keep = 100;
    o.ap_size = 32;
    LuckyRun r;
    LogCapture log(6);
    r.run(w.source(), &o);
    ASSERT_EQ(r.rc, 0) << log.text();
    EXPECT_EQ(r.used, (size_t)n);
    EXPECT_EQ(r.progress, 1000);
    EXPECT_EQ(r.raw, nullptr);
    ASSERT_NE(r.image, nullptr);
    EXPECT_EQ(r.image->width, 160u);
    for (int k = 0; k < n; k++) {
        EXPECT_EQ(r.report[k].placed, 1) << k;
        EXPECT_GT(r.report[k].weight, 0.0f);
        EXPECT_EQ(r.report[k].turn, 0.0f);
    }
    const std::string text = log.text();
    // The reference's index and the number of points are left out of the searched text, since they
    // depend on the grades and on the texture and are not what this test fixes.
    EXPECT_NE(text.find("stack: lucky, 8 of 8 frames placed, reference "), std::string::npos) << text;
    EXPECT_NE(text.find(" alignment points of 32"), std::string::npos) << text;
    EXPECT_NE(text.find(" points, 8 each"), std::string::npos) << text;
}

TEST(StackLucky, UniformGreyPlacesNoPointAndGivesTheBackground)
{
    stm::Watched w;
    for (int k = 0; k < 5; k++) w.add(96, 96, std::vector<float>(96 * 96, 0.3f));
    LuckyRun r;
    LogCapture log(6);
    STACK_OPTIONS o = lucky_options();
    r.run(w.source(), &o);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.used, 0u);
    // Compared exactly: with no points the picture is the background alone, and averaging or
    // weighting must not move a constant by even one rounding step.
    for (size_t i = 0; i < 96 * 96 * 3; i++) ASSERT_EQ(r.image->rgb[i], 0.3f) << i;
    // One frame is placed, and a share of one frame is never less than 1, hence "1 each" although
    // there are no points to stack at.
    EXPECT_TRUE(log.has_message("stack: lucky, 0 frames stacked at 0 points, 1 each")) << log.text();
    // The analysis does place frame 0 of a flat set, as FlatFramesAndTies shows. The report of the
    // stack still reads 0 for it, in line with the used count of 0.
    for (int k = 0; k < 5; k++) EXPECT_EQ(r.report[k].placed, 0);
}

TEST(StackLucky, OddPointSizeWorksWithEvenSquares)
{
    stm::Watched w;
    stm::Planet planet(2, 90, 80, 60);
    for (int k = 0; k < 4; k++) w.add(180, 160, stm::gauss(planet.render(180, 160, k * 0.7, -k * 0.4), 180, 160, 0.6));
    STACK_OPTIONS o = lucky_options();
    // The squares step by half a side and their windows add up in halves, so the side has to be
    // even: 65 becomes 2 x 32 = 64.
    o.ap_size = 65;
    LuckyRun r;
    LogCapture log(6);
    r.run(w.source(), &o);
    ASSERT_EQ(r.rc, 0) << log.text();
    EXPECT_NE(log.text().find("alignment points of 64"), std::string::npos) << log.text();
    EXPECT_GT(r.used, 0u);
}

TEST(StackLucky, SharperAndCloserThanAverages)
{
    /* Every frame is the planet moved as a whole, warped locally by up to
     * 1.5 pixels and blurred by its own amount. The lucky stack must come
     * closer to the planet than the plain average of the frames, and
     * sharper than the average of the frames moved by their global
     * shifts. */
    const uint32_t W = 128, H = 128, N = 24;
    stm::Planet planet(33, 64, 64, 50);
    stm::Watched w;
    stk::Rng g(12);
    std::vector<double> gx, gy;
    for (uint32_t k = 0; k < N; k++) {
        // The global shifts are kept because the true picture can be rendered only once it is
        // known which frame became the reference.
        gx.push_back(4 * g.uniform() - 2);
        gy.push_back(4 * g.uniform() - 2);
        std::vector<float> v = stm::gauss(planet.render(W, H, gx.back(), gy.back(), 1.5, k * 2.1), W, H,
                                          0.3 + 1.2 * g.uniform());
        for (float &x : v) x += (float)(0.004 * g.normal());
        w.add(W, H, v);
    }
    STACK_OPTIONS o = lucky_options();
    o.ap_size = 32;
    LuckyRun r;
    r.run(w.source(), &o);
    ASSERT_EQ(r.rc, 0);

    size_t ref = N;
    // stack_lucky does not hand back the index of the reference, so it is found by its shift,
    // which is exactly zero.
    for (size_t k = 0; k < N && ref == N; k++)
        if (r.report[k].shift_x == 0.0f && r.report[k].shift_y == 0.0f) ref = k;
    ASSERT_LT(ref, N);
    // Rendered at the reference's position but without the local warp, so the stack has to even
    // out the warps of its frames to come close to it.
    const std::vector<float> truth = planet.render(W, H, gx[ref], gy[ref]);
    std::vector<float> plain((size_t)W * H, 0.0f), aligned((size_t)W * H, 0.0f);
    for (size_t k = 0; k < N; k++) {
        STACK_XFORM t;
        stack_xform_identity(&t);
        // The reported shift takes a reference position to its place in the frame, which is the
        // direction stack_warp_xform needs here, so it goes in without a change of sign.
        t.tx = r.report[k].shift_x;
        t.ty = r.report[k].shift_y;
        PIPE_IMAGE *m = stack_warp_xform(w.frames[k], &t, 1, W, H, nullptr);
        for (size_t i = 0; i < plain.size(); i++) {
            aligned[i] += m->rgb[i * 3 + 1] / (float)N;
            plain[i] += w.frames[k]->rgb[i * 3 + 1] / (float)N;
        }
        pipe_image_free(&m);
    }
    const std::vector<float> ours = stm::channel(r.image);
    auto sharpness = [&](const std::vector<float> &v) {
        STACK_PLANE *p = stk::plane_of(W, H, [&](int x, int y) { return v[y * W + x]; });
        // This measure sums squared gradients, so noise and ringing raise it as well as real
        // detail. That is why the result is also held below the sharpness of the true planet
        // further down.
        const double s = stack_measure(p, STACK_MEASURE_TENENGRAD, nullptr, 1);
        stack_plane_free(&p);
        return s;
    };
    // The 12 pixels along each side are left out, since the shifted frames do not all cover them.
    const double e_ours = stm::rms(ours, truth, W, 12, 12, W - 12, H - 12);
    const double e_plain = stm::rms(plain, truth, W, 12, 12, W - 12, H - 12);
    const double s_ours = sharpness(ours), s_aligned = sharpness(aligned), s_truth = sharpness(truth);
    printf("lucky: error %.5f (plain average %.5f), sharpness %.4f (aligned average %.4f, truth %.4f)\n", e_ours,
           e_plain, s_ours, s_aligned, s_truth);
    EXPECT_LT(e_ours, 0.7 * e_plain);
    EXPECT_GT(s_ours, 1.15 * s_aligned);
    EXPECT_LT(s_ours, s_truth) << "no sharper than the planet itself";
}

TEST(StackLucky, StopInTheThirdPassFreesEverything)
{
    stm::Watched w;
    stm::Planet planet(9, 64, 64, 48);
    for (int k = 0; k < 6; k++) w.add(128, 128, stm::gauss(planet.render(128, 128, 0.3 * k, 0.2 * k), 128, 128, 0.7));
    int stop = 0;
    w.stop = &stop;
    /* 6 analysis reads, the reference, 6 second-pass reads, then the first
     * frame of the third pass. */
    w.stop_after = 6 + 1 + 6 + 1;
    STACK_OPTIONS o = lucky_options();
    o.ap_size = 32;
    LuckyRun r;
    r.run(w.source(), &o, &stop);
    EXPECT_EQ(r.rc, 6);
    EXPECT_EQ(r.image, nullptr);
    EXPECT_EQ(r.used, 0u);
    // The 14th read raises the flag and no 15th follows. Frames are read in a fixed order, so a
    // change to the number of passes or to the reads in them also changes stop_after above.
    EXPECT_EQ(w.reads, 6u + 1 + 6 + 1) << "the pass ended at the next frame";
}

TEST(StackLucky, SameBitsOnOneAndTwoThreads)
{
    stm::Watched w;
    stm::Planet planet(14, 100, 80, 60);
    stk::Rng g(5);
    for (int k = 0; k < 6; k++) {
        std::vector<float> v = stm::gauss(planet.render(200, 160, g.uniform() * 3, g.uniform() * 3, 1.5, k), 200, 160,
                                          0.5 + g.uniform());
        for (float &x : v) x += (float)(0.004 * g.normal());
        w.add(200, 160, v);
    }
    STACK_OPTIONS o = lucky_options();
    o.ap_size = 32;
    LuckyRun one, two;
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
    EXPECT_TRUE(stk::same_pixels(one.image, two.image));
    // The shifts and grades must agree to the last bit too. A sum whose order depended on the
    // number of threads could differ by a rounding step and so change the ranking of close frames.
    EXPECT_EQ(memcmp(one.report.data(), two.report.data(), one.report.size() * sizeof(STACK_FRAME)), 0);
}

TEST(StackLucky, ArgumentsAndAnalysisFailures)
{
    stm::Watched w;
    for (int k = 0; k < 3; k++) w.add(64, 64, std::vector<float>(64 * 64, 0.2f));
    // The 7 and the non-null raw are markers: the call must reset both outputs even when it
    // refuses its arguments.
    size_t used = 7;
    RAW_IMAGE *raw = (RAW_IMAGE *)1;
    EXPECT_EQ(stack_lucky(w.source(), nullptr, nullptr, nullptr, nullptr, &used, nullptr, &raw), 1);
    EXPECT_EQ(raw, nullptr);
    EXPECT_EQ(used, 0u);
    PIPE_IMAGE *img = nullptr;
    EXPECT_EQ(stack_lucky(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &img, nullptr), 1);
    STACK_OPTIONS o = lucky_options();
    o.lucky_align = 1;
    // The code 7 comes from the analysis, where planet alignment finds no disc in any flat frame,
    // and the stack passes it on unchanged.
    EXPECT_EQ(stack_lucky(w.source(), &o, nullptr, nullptr, nullptr, nullptr, &img, nullptr), 7) << "no disc";
    EXPECT_EQ(img, nullptr);
}
