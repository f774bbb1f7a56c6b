/* The stacking kernels on the OpenCL device: the combine with rejection
 * against the processor combine, and the sharpness measure and the
 * cross-correlation search against plain sums written here from their
 * definitions. */
#include <cmath>
#include <cstring>
#include <vector>

#include "accel_test_util.h"
#include "stack/stack_combine.h"
#include "test_support.h"

namespace {

// Adds nothing to DeviceTest. The chunk table and the processor-only combine test below use plain
// TEST and do without this fixture.
class StackKernels : public DeviceTest {};

/* A strip of frames x len codes with noise, outliers, uncovered values and
 * a few values no frame covers. */
std::vector<uint16_t> make_strip(uint64_t frames, uint64_t len, const ACCEL_COMBINE &how, uint32_t seed)
{
    // Stored frame after frame: value i of frame f is at f * len + i. Code 0 means that the frame
    // does not cover the value.
    std::vector<uint16_t> strip(frames * len);
    uint32_t a = seed;
    // The top 24 bits of the state divided by 2^24 give a number from 0 up to but not including 1.
    // The unsigned arithmetic wraps, so a seed gives the same strip on each run.
    auto next = [&a]() {
        a = a * 1664525u + 1013904223u;
        return (double)(a >> 8) / 16777216.0;
    };
    for (uint64_t i = 0; i < len; i++) {
        double base = 0.2 + 0.6 * (double)(i % 97) / 97.0;
        for (uint64_t f = 0; f < frames; f++) {
            double v = base + 0.02 * (next() - 0.5);
            double r = next();
            // One draw decides both outlier and coverage. The bands below 0.05, from 0.05 to 0.08
            // and above 0.95 do not overlap, so an uncovered value is never an outlier as well.
            if (r < 0.05) v += 0.5;        /* a satellite */
            else if (r < 0.08) v -= 0.15;  /* a cold pixel */
            // With the scale 60000 and offset 0.05 of combine_of, a value of 0.2 becomes code 0.25
            // * 60000 = 15000.
            double code = (v + how.code_offset) * how.code_scale;
            // The lower limit is 1 because a covered value rounded to 0 would read as uncovered.
            // The upper limit is reached: 0.79 + 0.5 with the offset is about 1.34, or 80400
            // before clamping.
            uint16_t c = (uint16_t)std::min(65535.0, std::max(1.0, std::round(code)));
            if (r > 0.95) c = 0; /* this frame does not cover the value */
            // Hits values 5, 66, 127 and so on. The combine test reads value 5 and expects NaN
            // there, so the two must change together.
            if (i % 61 == 5) c = 0;  /* no frame covers it */
            strip[f * len + i] = c;
        }
    }
    return strip;
}

std::vector<float> make_weights(uint64_t frames)
{
    std::vector<float> w(frames);
    // Weights cycle through 0.5, 0.75, 1, 1.25 and 1.5, so with several frames a kernel that
    // ignored them would give a different mean.
    for (uint64_t f = 0; f < frames; f++) w[f] = 0.5f + (float)(f % 5) * 0.25f;
    return w;
}

/* Bit for bit, NaN matching NaN; the first difference in *where. */
bool same_floats(const std::vector<float> &a, const std::vector<float> &b, size_t *where)
{
    // Reads b at each index of a, so b must be at least as long. *where is set only when a value
    // differs, not when the lengths alone do.
    for (size_t i = 0; i < a.size(); i++) {
        bool na = std::isnan(a[i]), nb = std::isnan(b[i]);
        // NaN is settled first, since NaNs with different bits still count as a match here. For
        // the rest memcmp is stricter than ==: 0.0 and -0.0 differ.
        if (na != nb || (!na && memcmp(&a[i], &b[i], sizeof(float)) != 0)) {
            *where = i;
            return false;
        }
    }
    return a.size() == b.size();
}

ACCEL_COMBINE combine_of(int method, float klo, float khi, float plo = 0.0f, float phi = 0.0f)
{
    ACCEL_COMBINE how = {method, klo, khi, plo, phi, 60000.0f, 0.05f};
    return how;
}

} // namespace

TEST_F(StackKernels, CombineEqualsTheProcessorCombineExactly)
{
    struct Case {
        const char *name;
        ACCEL_COMBINE how;
    } cases[] = {
        {"sigma clipping", combine_of(1, 2.5f, 2.5f)},
        {"tight sigma clipping", combine_of(1, 0.8f, 1.2f)},
        {"winsorized sigma clipping", combine_of(2, 2.0f, 2.5f)},
        {"linear fit clipping", combine_of(3, 1.5f, 2.0f)},
        {"percentile clipping", combine_of(4, 0.0f, 0.0f, 0.1f, 0.15f)},
    };
    const uint64_t frame_counts[] = {1, 3, 8, 31};
    const uint64_t len = 700;
    for (const Case &c : cases)
        for (uint64_t frames : frame_counts) {
            SCOPED_TRACE(std::string(c.name) + ", frames " + std::to_string(frames));
            // The seed depends on the frame count alone (3 frames give 100), and combine_of fixes
            // scale and offset, so the five methods are compared on identical strips.
            std::vector<uint16_t> strip = make_strip(frames, len, c.how, (uint32_t)frames * 31u + 7u);
            std::vector<float> weights = make_weights(frames);
            // The two fill values differ, so an element that neither side writes shows up as a
            // difference instead of a match.
            std::vector<float> device(len, -1.0f), cpu(len, -2.0f);
            ASSERT_EQ(accel_stack_combine(strip.data(), frames, len, weights.data(), &c.how, device.data()), 0);
            ASSERT_EQ(combine_rows(strip.data(), frames, len, weights.data(), &c.how, cpu.data()), 0);
            size_t at = 0;
            EXPECT_TRUE(same_floats(device, cpu, &at)) << "value " << at << ": " << device[at] << " vs " << cpu[at];
            EXPECT_TRUE(std::isnan(device[5])) << "a value no frame covers";
        }
}

TEST_F(StackKernels, CombineWorksThroughChunks)
{
    /* 20 frames in a scratch budget of 300 values: four chunks, the last
     * one short. */
    const uint64_t frames = 20, len = 1000;
    ACCEL_COMBINE how = combine_of(2, 2.0f, 2.0f);
    std::vector<uint16_t> strip = make_strip(frames, len, how, 99);
    std::vector<float> weights = make_weights(frames);
    std::vector<float> device(len, -1.0f), cpu(len, -2.0f);
    // At 12 for each frame of each value, 20 * 12 * 300 = 72000 leaves room for 300 values at a
    // time: three chunks of 300 and one of 100.
    accel_test_combine_budget(frames * 12 * 300);
    // The code is kept and checked only after the budget call with 0. A failed ASSERT_EQ leaves
    // the test at once and would skip that call, so the small budget would stay set for later
    // tests.
    int rc = accel_stack_combine(strip.data(), frames, len, weights.data(), &how, device.data());
    accel_test_combine_budget(0);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(combine_rows(strip.data(), frames, len, weights.data(), &how, cpu.data()), 0);
    size_t at = 0;
    EXPECT_TRUE(same_floats(device, cpu, &at)) << "value " << at;
}

TEST(StackCombineChunks, ScratchStaysWithinItsBudget)
{
    struct Case {
        uint64_t frames, len, chunk;
    } cases[] = {
        {100, 1000000, 223696}, {20000, 1000000, 1118}, {100, 1000, 1000}, {65535, 1000000, 341},
        {100, 256, 256},        {100, 255, 0},          /* too short for the device */
        {100000, 1000000, 0},   /* a chunk of 223 values is not worth it */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.frames) + " frames of " + std::to_string(c.len));
        // The chunk is the smaller of len and what the budget holds, rounded down. The rows agree
        // with a budget of 2^28 at 12 per frame and value: 2^28 / (20000 * 12) = 1118.5 gives
        // 1118.
        EXPECT_EQ(accel_combine_chunk(c.frames, c.len, ACCEL_COMBINE_BUDGET), c.chunk);
    }
}

TEST_F(StackKernels, RejectionRulesOnHandMadeValues)
{
    /* Codes are the values themselves (scale 1, offset 0); every one of
     * the 256 values of the strip holds the same frames. */
    struct Case {
        const char *name;
        ACCEL_COMBINE how;
        // One code per frame, so the size of this list is the frame count. {0, 7, 0, 9} averages
        // only 7 and 9, giving 8.
        std::vector<uint16_t> codes;
        // Weights {4, 0, 0, 0, 1} on 2 to 10 give (4 * 2 + 1 * 10) / 5 = 3.6. When they add up to
        // 0 there is nothing to divide by, and the plain mean 30 / 5 = 6 is expected.
        std::vector<float> weights;
        // In decoded values, code / scale - offset. With scale 2 and offset 50, codes 100, 101,
        // 100, 99, 102 are 0, 0.5, 0, -0.5, 1. Only two equal the median 0, fewer than the three a
        // rejection must leave, so all stay and the mean is 0.2.
        float want;
    } cases[] = {
        /* Dropping 100 would leave two values: all three stay. */
        {"sigma clipping keeps three", {1, 0.5f, 0.5f, 0, 0, 1, 0}, {1, 1, 100}, {1, 1, 1}, 34.0f},
        {"sigma clipping drops the outlier", {1, 1.0f, 1.0f, 0, 0, 1, 0}, {1, 1, 1, 100}, {1, 1, 1, 1}, 1.0f},
        {"no spread keeps everything", {1, 0.1f, 0.1f, 0, 0, 1, 0}, {5, 5, 5, 5}, {1, 2, 3, 4}, 5.0f},
        {"winsorized drops the outlier", {2, 1.0f, 1.0f, 0, 0, 1, 0}, {10, 11, 9, 10, 90}, {1, 1, 1, 1, 1}, 10.0f},
        {"linear fit drops the outlier",
         {3, 1.0f, 1.0f, 0, 0, 1, 0},
         {10, 10, 50, 10, 10, 10, 10},
         {1, 1, 1, 1, 1, 1, 1},
         10.0f},
        /* Median 0: only the zeros are inside. */
        {"percentile around a median of 0", {4, 0, 0, 0.5f, 0.5f, 2, 50}, {100, 101, 100, 99, 100}, {1, 1, 1, 1, 1},
         0.0f},
        {"percentile keeps all rather than two", {4, 0, 0, 0.5f, 0.5f, 2, 50}, {100, 101, 100, 99, 102},
         {1, 1, 1, 1, 1}, 0.2f},
        {"weights weigh", {4, 0, 0, 1, 1, 1, 0}, {2, 4, 6, 8, 10}, {4, 0, 0, 0, 1}, 3.6f},
        {"all weights 0 give the plain mean", {4, 0, 0, 1, 1, 1, 0}, {2, 4, 6, 8, 10}, {0, 0, 0, 0, 0}, 6.0f},
        {"uncovered frames are left out", {1, 3, 3, 0, 0, 1, 0}, {0, 7, 0, 9}, {1, 1, 1, 1}, 8.0f},
    };
    // The shortest strip the device takes: the chunk table above gives 256 for a length of 256 and
    // 0 for 255.
    const uint64_t len = 256;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t frames = c.codes.size();
        std::vector<uint16_t> strip(frames * len);
        for (uint64_t f = 0; f < frames; f++)
            for (uint64_t i = 0; i < len; i++) strip[f * len + i] = c.codes[f];
        std::vector<float> device(len, -1.0f), cpu(len, -2.0f);
        ASSERT_EQ(accel_stack_combine(strip.data(), frames, len, c.weights.data(), &c.how, device.data()), 0);
        ASSERT_EQ(combine_rows(strip.data(), frames, len, c.weights.data(), &c.how, cpu.data()), 0);
        EXPECT_FLOAT_EQ(device[0], c.want);
        EXPECT_FLOAT_EQ(device[len - 1], c.want);
        // Exact, unlike the two checks against the hand-worked figure, which allow for float
        // rounding.
        EXPECT_EQ(cpu[0], device[0]);
    }
}

TEST(StackCombineProcessor, PlainMeanAndRefusals)
{
    /* Method 0 never reaches the device; on the processor it is the
     * weighted mean of every covered value. */
    const uint16_t strip[3 * 2] = {10, 0, 20, 0, 60, 0};
    const float weights[3] = {1, 1, 2};
    ACCEL_COMBINE how = {0, 0, 0, 0, 0, 1, 0};
    float out[2] = {-1, -1};
    ASSERT_EQ(combine_rows(strip, 3, 2, weights, &how, out), 0);
    // (10 + 20 + 120) / 4 = 37.5; a plain mean would give 30.
    EXPECT_FLOAT_EQ(out[0], (10.0f + 20.0f + 2 * 60.0f) / 4.0f);
    EXPECT_TRUE(std::isnan(out[1]));
    how.method = 5;
    EXPECT_EQ(combine_rows(strip, 3, 2, weights, &how, out), -1);
    // Back to a valid method, so that the zero frame count and then the null strip are the only
    // reasons left to refuse.
    how.method = 1;
    EXPECT_EQ(combine_rows(strip, 0, 2, weights, &how, out), -1);
    EXPECT_EQ(combine_rows(nullptr, 3, 2, weights, &how, out), -1);
}

TEST_F(StackKernels, CombineRefusesWhatStaysOnTheProcessor)
{
    std::vector<uint16_t> strip(4 * 300, 100);
    std::vector<float> weights(4, 1.0f), out(300, -1.0f);
    ACCEL_COMBINE how = combine_of(1, 2, 2);
    EXPECT_EQ(accel_stack_combine(strip.data(), 4, 200, weights.data(), &how, out.data()), -1); /* too short */
    // The length is now 300, long enough for the device, so the method alone causes the refusal.
    how.method = 7;
    EXPECT_EQ(accel_stack_combine(strip.data(), 4, 300, weights.data(), &how, out.data()), -1);
    how.method = 1;
    EXPECT_EQ(accel_stack_combine(strip.data(), 4, 300, nullptr, &how, out.data()), -1);
    // A refused call must leave the output as it was, here still at the -1 it was filled with.
    for (float v : out) ASSERT_EQ(v, -1.0f);
}

namespace {

/* The measure from its definition: reduce by factor (mean of each block),
 * blur rows then columns with radius 1 (clamped), then the mean value and
 * the mean Sobel energy; energy / mean^2. Sums in double, planes in
 * float. */
double plain_measure(const std::vector<float> &plane, uint32_t width, uint32_t height, uint32_t factor)
{
    // Whole blocks only: 53 x 41 by 2 gives 26 x 20, and the leftover column and row are not read.
    const uint32_t ow = width / factor, oh = height / factor;
    std::vector<float> red((size_t)ow * oh), tmp(red.size());
    for (uint32_t y = 0; y < oh; y++)
        for (uint32_t x = 0; x < ow; x++) {
            double s = 0;
            for (uint32_t j = 0; j < factor; j++)
                for (uint32_t i = 0; i < factor; i++) s += plane[((size_t)y * factor + j) * width + x * factor + i];
            // Rounding each plane to float is part of the definition. Keeping these planes in
            // double would shift the result by far more than the 1e-12 the test allows.
            red[(size_t)y * ow + x] = (float)(s * (1.0 / ((double)factor * factor)));
        }
    // Repeats the edge: -1 becomes 0 and n becomes n - 1. It takes int, and callers cast before
    // subtracting, because an unsigned 0 - 1 would wrap to a huge index.
    auto at = [](int v, int n) { return v < 0 ? 0 : (v >= n ? n - 1 : v); };
    for (uint32_t y = 0; y < oh; y++)
        for (uint32_t x = 0; x < ow; x++) {
            double s = 0;
            for (int k = -1; k <= 1; k++) s += red[(size_t)y * ow + at((int)x + k, (int)ow)];
            tmp[(size_t)y * ow + x] = (float)(s / 3.0);
        }
    for (uint32_t y = 0; y < oh; y++)
        for (uint32_t x = 0; x < ow; x++) {
            double s = 0;
            for (int k = -1; k <= 1; k++) s += tmp[(size_t)at((int)y + k, (int)oh) * ow + x];
            // Overwriting red is possible because this pass reads only tmp, which the row pass has
            // already filled completely.
            red[(size_t)y * ow + x] = (float)(s / 3.0);
        }
    double v = 0, t = 0;
    for (uint32_t y = 0; y < oh; y++) {
        double rv = 0, rt = 0;
        for (uint32_t x = 0; x < ow; x++) {
            auto p = [&](int dx, int dy) {
                return (double)red[(size_t)at((int)y + dy, (int)oh) * ow + at((int)x + dx, (int)ow)];
            };
            // With a single column, clamping makes left and right the same cell, so gx is 0 and
            // only gy adds energy. With a single row it is the other way round.
            double gx = (p(1, -1) + 2 * p(1, 0) + p(1, 1)) - (p(-1, -1) + 2 * p(-1, 0) + p(-1, 1));
            double gy = (p(-1, 1) + 2 * p(0, 1) + p(1, 1)) - (p(-1, -1) + 2 * p(0, -1) + p(1, -1));
            rv += p(0, 0);
            rt += gx * gx + gy * gy;
        }
        v += rv;
        t += rt;
    }
    double cells = (double)ow * oh, mean = v / cells, energy = t / cells;
    // Dividing by the squared mean cancels brightness: doubling the plane multiplies both by four.
    // A mean of 1e-12 or less gives 0 instead of a division by almost nothing.
    return mean > 1e-12 ? std::max(energy, 0.0) / (mean * mean) : 0.0;
}

std::vector<float> random_plane(uint32_t w, uint32_t h, uint32_t seed, float lo, float hi)
{
    std::vector<float> p((size_t)w * h);
    uint32_t a = seed;
    for (float &v : p) {
        a = a * 1664525u + 1013904223u;
        v = lo + (hi - lo) * (float)(a >> 8) / 16777216.0f;
    }
    return p;
}

} // namespace

TEST_F(StackKernels, MeasureEqualsItsPlainSums)
{
    struct Case {
        // 8 x 20 by 8 leaves 1 x 2 cells and 300 x 7 by 7 leaves 42 x 1, so both one-dimensional
        // edge cases are run.
        uint32_t w, h, factor;
    } cases[] = {{53, 41, 1}, {53, 41, 2}, {64, 48, 3}, {8, 20, 8} /* one column after reducing */, {300, 7, 7}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " by " + std::to_string(c.factor));
        std::vector<float> plane = random_plane(c.w, c.h, c.w * 7 + c.factor, 0.1f, 0.9f);
        double device = -1;
        ASSERT_EQ(accel_stack_measure(plane.data(), c.w, c.h, c.factor, &device), 0);
        double want = plain_measure(plane, c.w, c.h, c.factor);
        EXPECT_GT(want, 0.0);
        EXPECT_NEAR(device, want, 1e-12 * want);
    }
    /* A flat plane has no gradient; a black one no mean. */
    std::vector<float> flat(32 * 32, 0.5f), black(32 * 32, 0.0f);
    double m = -1;
    ASSERT_EQ(accel_stack_measure(flat.data(), 32, 32, 2, &m), 0);
    EXPECT_EQ(m, 0.0);
    ASSERT_EQ(accel_stack_measure(black.data(), 32, 32, 2, &m), 0);
    EXPECT_EQ(m, 0.0);
    /* Factors the plane cannot take. */
    EXPECT_EQ(accel_stack_measure(flat.data(), 32, 32, 0, &m), -1);
    EXPECT_EQ(accel_stack_measure(flat.data(), 32, 32, 33, &m), -1);
    // Nine fits the width of 32 but not the height of 8, so both sides have to be checked.
    EXPECT_EQ(accel_stack_measure(flat.data(), 32, 8, 9, &m), -1);
    EXPECT_EQ(accel_stack_measure(nullptr, 32, 32, 1, &m), -1);
}

namespace {

/* Scores of every shift from plain sums over the whole patch. */
std::vector<double> plain_ncc(const std::vector<float> &ref, const std::vector<float> &win, uint32_t w, uint32_t h,
                              uint32_t r)
{
    // The window is r wider than the patch on each side. Shift (0, 0) is its top left corner, (r,
    // r) the centre, and scores are stored at oy * side + ox.
    const uint32_t side = 2 * r + 1, ww = w + 2 * r;
    std::vector<double> out((size_t)side * side);
    for (uint32_t oy = 0; oy < side; oy++)
        for (uint32_t ox = 0; ox < side; ox++) {
            double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
            for (uint32_t j = 0; j < h; j++)
                for (uint32_t i = 0; i < w; i++) {
                    double a = ref[(size_t)j * w + i], v = win[(size_t)(j + oy) * ww + ox + i];
                    sa += a;
                    sb += v;
                    saa += a * a;
                    sbb += v * v;
                    sab += a * v;
                }
            // Sums of squares about the mean, for the patch and for the window piece under it.
            double P = (double)w * h, q = saa - sa * sa / P, rr = sbb - sb * sb / P;
            // A side whose spread is at most about 1e-12 of its raw squares counts as flat and
            // scores 0. An all-zero patch ends here too, before 0 / 0 could arise.
            out[(size_t)oy * side + ox] =
                ((saa + 1e-30) * 1e-12 >= q || (sbb + 1e-30) * 1e-12 >= rr) ? 0.0 : (sab - sa * sb / P) / sqrt(q * rr);
        }
    return out;
}

int device_ncc(const std::vector<float> &ref, const std::vector<float> &win, uint32_t w, uint32_t h, uint32_t r,
               std::vector<double> *out)
{
    // A correlation lies between -1 and 1, so a slot still at -9 was never written.
    out->assign((size_t)(2 * r + 1) * (2 * r + 1), -9.0);
    accel_lock();
    // Calls the OpenCL function directly, under the lock. accel_stack_ncc would turn down small
    // searches such as 40 x 30 with 49 shifts, which is only 58800 products.
    int rc = accel_opencl_stack_ncc(ref.data(), win.data(), w, h, r, out->data());
    accel_unlock();
    return rc;
}

} // namespace

TEST_F(StackKernels, CrossCorrelationEqualsItsPlainSums)
{
    struct Case {
        uint32_t w, h, r, sx, sy; /* the patch sits at shift (sx, sy) of the window */
    } cases[] = {{40, 30, 3, 1, 5}, {64, 100, 20, 33, 2} /* rows in blocks of ten */, {17, 1, 2, 4, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " radius " + std::to_string(c.r));
        const uint32_t ww = c.w + 2 * c.r, wh = c.h + 2 * c.r, side = 2 * c.r + 1;
        std::vector<float> win = random_plane(ww, wh, c.w + c.r, 0.0f, 1.0f), ref((size_t)c.w * c.h);
        // The patch is a dimmed and raised copy of the window piece. Correlation ignores gain and
        // offset, so the true shift must still score 1.
        for (uint32_t j = 0; j < c.h; j++)
            for (uint32_t i = 0; i < c.w; i++) ref[(size_t)j * c.w + i] = 0.5f * win[(size_t)(j + c.sy) * ww + c.sx + i] + 0.1f;
        std::vector<double> device;
        ASSERT_EQ(device_ncc(ref, win, c.w, c.h, c.r, &device), 0);
        std::vector<double> want = plain_ncc(ref, win, c.w, c.h, c.r);
        // The tolerance is absolute, since scores at wrong shifts can lie close to 0.
        for (size_t s = 0; s < want.size(); s++) ASSERT_NEAR(device[s], want[s], 1e-9) << "shift " << s;
        EXPECT_NEAR(device[(size_t)c.sy * side + c.sx], 1.0, 1e-9) << "the true shift";
    }
    /* A flat patch correlates with nothing. */
    std::vector<float> flat(20 * 20, 0.3f), win = random_plane(26, 26, 5, 0.0f, 1.0f);
    std::vector<double> device;
    ASSERT_EQ(device_ncc(flat, win, 20, 20, 3, &device), 0);
    for (double s : device) EXPECT_EQ(s, 0.0);
}

TEST_F(StackKernels, SmallSearchesStayOnTheProcessor)
{
    /* Radius 0: one shift, so the patch alone decides; 2^20 window-pixel
     * products go to the device, one row fewer does not. */
    std::vector<float> ref = random_plane(1024, 1024, 3, 0.0f, 1.0f), win(ref.size());
    for (size_t i = 0; i < ref.size(); i++) win[i] = 2.0f * ref[i] + 1.0f;
    double score = -9;
    EXPECT_EQ(accel_stack_ncc(ref.data(), win.data(), 1024, 1024, 0, &score), 0);
    EXPECT_NEAR(score, 1.0, 1e-9);
    score = -9;
    // 1024 * 1023 = 1047552 is just below 2^20 = 1048576. The score must stay at -9.
    EXPECT_EQ(accel_stack_ncc(ref.data(), win.data(), 1024, 1023, 0, &score), -1);
    EXPECT_EQ(score, -9);
    /* Radius 1 multiplies by nine. */
    std::vector<double> scores(9, -9);
    std::vector<float> big(344 * 344, 0.5f);
    // 342 * 342 * 9 = 1052676 reaches 2^20, while 341 * 341 * 9 = 1046529 does not. The flat
    // window makes the scores uninteresting; only the return codes are checked.
    EXPECT_EQ(accel_stack_ncc(ref.data(), big.data(), 342, 342, 1, scores.data()), 0);
    EXPECT_EQ(accel_stack_ncc(ref.data(), big.data(), 341, 341, 1, scores.data()), -1);
}

TEST_F(StackKernels, SumsAreDoubleOnADeviceWithDoublePrecision)
{
    // Must exist before stack_acc_size is called, or a message logged by that call would be
    // missed.
    LogCapture log(LOG_NOTICE);
    accel_lock();
    int size = stack_acc_size();
    accel_unlock();
    /* PoCL's processor device has double precision. */
    EXPECT_EQ(size, 8);
    EXPECT_FALSE(log.has_message("opencl: the device has no double precision; the stacking kernels sum in float"));
}
