/* The combiner with outlier rejection: hand-made cases with known answers,
 * and a seeded table of ten thousand cases against a plain reference that
 * follows the rules as stated (full sorts, doubles, fresh vectors), for
 * every method, with and without weights. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "stack/stack_combine.h"

namespace {

// Exercises stack_combine, keep_in_range and stack_median from two sides. Small literal inputs go
// through reject and run, or straight to the functions, and are checked against answers worked out
// by hand. Random inputs go both to stack_combine and to Ref, a second implementation that works
// on its own double copies, and the kept count and mean must agree. Since stack_combine rearranges
// the caller's values and weights in place, a Ref has to be built before the call it is compared
// with.
STACK_REJECT reject(int method, float kl, float kh, float pl = 0, float ph = 0)
{
    return STACK_REJECT{method, kl, kh, pl, ph};
}

struct Outcome {
    float mean;
    size_t kept;
    std::vector<float> front; /* the kept values, at the front of the array */
};

// Takes v and w by value because the call moves elements about inside them; the case tables stay
// intact. An empty w is passed as a null pointer, which asks for the plain mean.
Outcome run(std::vector<float> v, const STACK_REJECT &r, std::vector<float> w = {})
{
    std::vector<float> scratch(v.size() + 1);
    size_t kept = 99;
    float mean = stack_combine(v.data(), w.empty() ? nullptr : w.data(), v.size(), &r, scratch.data(), &kept);
    // Valid only while kept is at most v.size(), since it is used directly as an iterator offset.
    return Outcome{mean, kept, std::vector<float>(v.begin(), v.begin() + (long)kept)};
}

TEST(StackCombine, HandMadeCasesGiveTheirMeans)
{
    // Example for kappa 1.5: the median is 12 and the spread about 35.4, so the upper limit is
    // about 65 and 100 goes. Of 10 to 13, the upper middle is again 12 and the spread 1.118,
    // giving [10.32, 13.68], so 10 goes. For 11 to 13 the limits are about 12 ± 1.22 and nothing
    // more leaves.
    struct Case {
        const char *name;
        std::vector<float> values;
        STACK_REJECT r;
        float mean;
        size_t kept;
    } cases[] = {
        /* pass 1: median 3, sigma 42.4, 100 goes; pass 2 would keep only
         * the 2 and so rejects nothing */
        {"sigma clipping, kappa 1", {1, 2, 3, 100}, reject(1, 1, 1), 2.0f, 3},
        {"sigma clipping, kappa 3 keeps all", {1, 2, 3, 100}, reject(1, 3, 3), 26.5f, 4},
        /* 100 in the first pass, 10 in the second, nothing in the third */
        {"sigma clipping, kappa 1.5", {10, 11, 12, 13, 100}, reject(1, 1.5f, 1.5f), 12.0f, 3},
        {"a method outside 1..4 rejects nothing", {1, 2, 3, 100}, reject(7, 0.1f, 0.1f), 26.5f, 4},
        {"method 0 rejects nothing", {1, 2, 3, 100}, reject(0, 0.1f, 0.1f), 26.5f, 4},
        /* median -10: [-12, -9] with both ends inside */
        {"percentile around a negative median", {-15, -12, -10, -9, -5}, reject(4, 0, 0, 0.2f, 0.1f), -31.0f / 3, 3},
        {"percentile keeps all rather than two", {-15, -12, -10, -8, -5}, reject(4, 0, 0, 0.1f, 0.1f), -10.0f, 5},
        {"one value", {7}, reject(1, 0.1f, 0.1f), 7.0f, 1},
        {"two values are averaged whatever the method", {1, 100}, reject(3, 0.1f, 0.1f), 50.5f, 2},
        {"three equal values, sigma 0", {5, 5, 5}, reject(1, 0.5f, 0.5f), 5.0f, 3},
        {"three equal values, winsorized", {5, 5, 5}, reject(2, 0.5f, 0.5f), 5.0f, 3},
        {"winsorized drops a cosmic ray", {1000, 1002, 998, 1001, 999, 1000, 60000}, reject(2, 3, 3), 1000.0f, 6},
        /* the line through six 10s and a 50 leaves the upper three values
         * too far from it: the four kept then lie on a flat line */
        {"linear fit drops the outlier", {10, 10, 50, 10, 10, 10, 10}, reject(3, 1, 1), 10.0f, 4},
        {"linear fit of a straight ramp keeps all", {1, 2, 3, 4, 5, 6}, reject(3, 1, 1), 3.5f, 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = run(c.values, c.r);
        EXPECT_FLOAT_EQ(o.mean, c.mean);
        EXPECT_EQ(o.kept, c.kept);
    }
}

TEST(StackCombine, KeptValuesEndAtTheFrontWithTheirWeights)
{
    /* The satellite at 500 goes; the kept values keep their order and
     * their weights: (1*1 + 2*3 + 4*2 + 3*1) / 7. */
    std::vector<float> v = {1, 500, 2, 4, 3}, w = {1, 10, 3, 2, 1}, scratch(5);
    // Kappa 2 is tight enough here: the median is 3 and the spread 199, so the upper limit is 401,
    // below 500. Kappa 3 would put it at 600 and keep the satellite.
    STACK_REJECT r = reject(1, 2.0f, 2.0f);
    size_t kept = 0;
    float mean = stack_combine(v.data(), w.data(), v.size(), &r, scratch.data(), &kept);
    ASSERT_EQ(kept, 4u);
    EXPECT_EQ(std::vector<float>(v.begin(), v.begin() + 4), (std::vector<float>{1, 2, 4, 3}));
    EXPECT_EQ(std::vector<float>(w.begin(), w.begin() + 4), (std::vector<float>{1, 3, 2, 1}));
    EXPECT_EQ(v[4], 500.0f) << "the rejected value stays behind the kept ones";
    EXPECT_FLOAT_EQ(mean, 18.0f / 7.0f);

    /* Weights that sum to 0 give the plain mean of the kept values. */
    std::vector<float> v2 = {1, 500, 2, 4, 3}, zero(5, 0.0f);
    EXPECT_FLOAT_EQ(stack_combine(v2.data(), zero.data(), 5, &r, scratch.data(), &kept), 2.5f);
}

TEST(StackCombine, RefusalsGiveZeroWithNothingKept)
{
    std::vector<float> v = {1, 2, 3}, scratch(3);
    STACK_REJECT r = reject(2, 3, 3);
    // Starts at a nonzero value so that the 0 expected below shows the refusal wrote it.
    size_t kept = 7;
    EXPECT_EQ(stack_combine(v.data(), nullptr, 0, &r, scratch.data(), &kept), 0.0f);
    EXPECT_EQ(kept, 0u);
    kept = 7;
    EXPECT_EQ(stack_combine(nullptr, nullptr, 3, &r, scratch.data(), &kept), 0.0f);
    EXPECT_EQ(kept, 0u);
    EXPECT_EQ(stack_combine(v.data(), nullptr, 3, nullptr, scratch.data(), &kept), 0.0f);
    EXPECT_EQ(stack_combine(v.data(), nullptr, 3, &r, nullptr, &kept), 0.0f);
    EXPECT_EQ(kept, 0u);
    // The kept output is optional: a null pointer there is no refusal, and the mean still comes
    // back.
    EXPECT_FLOAT_EQ(stack_combine(v.data(), nullptr, 3, &r, scratch.data(), nullptr), 2.0f);
}

TEST(StackCombine, KeepInRangeAndMedian)
{
    std::vector<float> v = {5, 1, 9, 2, 8}, w = {50, 10, 90, 20, 80};
    // Both ends belong to the range, so 8 stays at an upper limit of 8.0. The survivors keep their
    // input order, and the weights move with them.
    EXPECT_EQ(keep_in_range(v.data(), w.data(), 5, 1.5, 8.0), 3u);
    EXPECT_EQ(std::vector<float>(v.begin(), v.begin() + 3), (std::vector<float>{5, 2, 8}));
    EXPECT_EQ(std::vector<float>(w.begin(), w.begin() + 3), (std::vector<float>{50, 20, 80}));
    std::vector<float> sorted(v);
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<float>{1, 2, 5, 8, 9})) << "nothing lost, only moved";

    /* Two inside, or all inside: untouched. NaN is never inside. */
    std::vector<float> u = {5, 1, 9, 2, 8};
    // Only 5 and 8 lie in [4.0, 8.5]; two are too few to go on with, so the full count of 5 is
    // returned.
    EXPECT_EQ(keep_in_range(u.data(), nullptr, 5, 4.0, 8.5), 5u);
    EXPECT_EQ(u, (std::vector<float>{5, 1, 9, 2, 8}));
    EXPECT_EQ(keep_in_range(u.data(), nullptr, 5, 0.0, 10.0), 5u);
    std::vector<float> n = {1, NAN, 2, 3};
    EXPECT_EQ(keep_in_range(n.data(), nullptr, 4, -100.0, 100.0), 3u);
    EXPECT_EQ(std::vector<float>(n.begin(), n.begin() + 3), (std::vector<float>{1, 2, 3}));

    struct Case {
        std::vector<float> v;
        float want;
    } cases[] = {{{4, 1, 3, 2}, 3}, {{7}, 7}, {{2, 1}, 2}, {{3, 3, 1, 3, 2}, 3}, {{9, 8, 7, 6, 5, 4, 3}, 6}};
    // An even count gives the upper of the two middle values, not their average: {4, 1, 3, 2}
    // gives 3.
    for (Case &c : cases) EXPECT_EQ(stack_median(c.v.data(), c.v.size()), c.want);
}

// ---- the reference ----

/* The rules as stated, written plainly: fresh vectors, full sorts,
 * everything in double but the clamped values, which are stored as float. */
struct Ref {
    // v and w run in parallel and must be replaced together. w is filled even for unweighted
    // cases; weighted alone decides whether it counts in the mean.
    std::vector<double> v, w;
    bool weighted;

    size_t n() const { return v.size(); }
    double median() const
    {
        std::vector<double> s(v);
        std::sort(s.begin(), s.end());
        return s[s.size() / 2];
    }
    // Population spread: the squares are taken about the mean, not the median, and divided by n,
    // not n - 1.
    static double spread(const std::vector<double> &x)
    {
        double mean = 0;
        for (double a : x) mean += a;
        mean /= (double)x.size();
        double sq = 0;
        for (double a : x) sq += (a - mean) * (a - mean);
        return sqrt(sq / (double)x.size());
    }
    /* Keeps [lo, hi] unless all or at most two are inside; true when
     * something went. */
    bool keep(double lo, double hi)
    {
        std::vector<double> nv, nw;
        for (size_t k = 0; k < n(); k++)
            if (v[k] >= lo && v[k] <= hi) {
                nv.push_back(v[k]);
                nw.push_back(w[k]);
            }
        // Survivors are gathered aside, so returning here leaves v and w as they were.
        if (nv.size() == n() || nv.size() <= 2) return false;
        v = nv;
        w = nw;
        return true;
    }
    void sort_pairs()
    {
        std::vector<size_t> order(n());
        std::iota(order.begin(), order.end(), 0);
        // Sorting indices lets the weights follow their values; stability keeps equal values in
        // their earlier order, so their weights stay in a defined order too.
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return v[a] < v[b]; });
        std::vector<double> nv, nw;
        for (size_t k : order) {
            nv.push_back(v[k]);
            nw.push_back(w[k]);
        }
        v = nv;
        w = nw;
    }
    // Each pass takes median and spread afresh from the survivors, because one far outlier
    // inflates the spread and hides nearer ones. It ends when nothing goes, or after ten passes.
    void sigma_passes(const STACK_REJECT &r)
    {
        for (int pass = 0; pass < 10; pass++) {
            const double m = median();
            double s = spread(v);
            if (s <= 0) return;
            if (r.method == 2) {
                // Refines s by clamping and measuring again. In the cosmic ray case the plain
                // spread is about 20,600, so three times that exceeds the ray's distance of 59,000
                // and would keep it; ten steps bring s down to the order of a hundred, and it
                // goes.
                for (int step = 0; step < 10; step++) {
                    std::vector<double> c;
                    // Every step clamps the original v about the same median; only s changes, so
                    // clamping does not build up from step to step.
                    for (double a : v) c.push_back((double)(float)std::min(std::max(a, m - 1.5 * s), m + 1.5 * s));
                    const double again = 1.134 * spread(c);
                    // Has to be compared before s is overwritten; the newer estimate is used even
                    // when it has settled.
                    const bool settled = fabs(again - s) <= 0.0005 * s;
                    s = again;
                    if (settled) break;
                }
                if (s <= 0) return;
            }
            if (!keep(m - r.kappa_low * s, m + r.kappa_high * s)) return;
            if (n() <= 2) return;
        }
    }
    // Fits a least-squares line to the sorted values against their rank and drops those too far
    // from it. For six 10s and a 50, the slope is 4.29, the intercept 2.86 and the mean distance
    // 8.98. Ranks 0 to 3 lie within that; ranks 4, 5 and 6 miss by 10, 14.3 and 21.4 and go.
    void linear_passes(const STACK_REJECT &r)
    {
        for (int pass = 0; pass < 10; pass++) {
            sort_pairs();
            const double N = (double)n();
            double S = 0, Q = 0, V = 0, P = 0;
            for (size_t j = 0; j < n(); j++) {
                S += j;
                Q += (double)j * j;
                V += v[j];
                P += j * v[j];
            }
            const double D = N * Q - S * S;
            if (D <= 0) return;
            const double b = (N * P - S * V) / D, a = (V - S * b) / N;
            double h = 0;
            for (size_t j = 0; j < n(); j++) h += fabs(v[j] - (a + b * j));
            h /= N;
            // All values lie on the line, as in a straight ramp or equal values, so there is no
            // scatter to measure against.
            if (h <= 0) return;
            std::vector<double> nv, nw;
            for (size_t j = 0; j < n(); j++) {
                const double fit = a + b * j;
                // kappa_low limits values below the line and kappa_high those above; a value
                // exactly at its limit stays.
                if (fit - v[j] <= r.kappa_low * h && v[j] - fit <= r.kappa_high * h) {
                    nv.push_back(v[j]);
                    nw.push_back(w[j]);
                }
            }
            if (nv.size() == n() || nv.size() < 3) return;
            v = nv;
            w = nw;
        }
    }
    double combine(const STACK_REJECT &r, size_t *kept)
    {
        if (n() >= 3) {
            if (r.method == 1 || r.method == 2) sigma_passes(r);
            if (r.method == 3) linear_passes(r);
            if (r.method == 4) {
                const double m = median();
                // The absolute value keeps the limits in order for a negative median: -10 with 0.2
                // and 0.1 gives [-12, -9].
                keep(m - r.pct_low * fabs(m), m + r.pct_high * fabs(m));
            }
        }
        *kept = n();
        double sw = 0, swv = 0, sum = 0;
        for (size_t k = 0; k < n(); k++) {
            sw += w[k];
            swv += w[k] * v[k];
            sum += v[k];
        }
        // Weights that sum to 0 would divide by zero, so the plain mean takes over.
        return weighted && sw > 0 ? swv / sw : sum / (double)n();
    }
};

TEST(StackCombine, TenThousandSeededCasesAgreeWithThePlainReference)
{
    // The fixed seed makes a failing case number repeatable with the same standard library; the
    // distributions may draw differently in another.
    std::mt19937_64 gen(20240611);
    std::uniform_real_distribution<double> uni(0.0, 1.0);
    std::normal_distribution<double> normal(0.0, 1.0);
    const int methods[] = {0, 1, 2, 3, 4, 7};
    size_t rejected_some = 0, compared = 0;
    for (int c = 0; c < 10000; c++) {
        const int method = methods[c % 6];
        // Gives 1 to 48 values, so the sizes too small for rejection occur as well.
        const size_t n = 1 + (size_t)(gen() % 48);
        const bool counts = gen() % 3 == 0;   /* whole sensor counts, with ties */
        // Whole counts with method 3 run unweighted: equal values at different ranks can be split
        // between kept and dropped, as with the six 10s, and which weights survive would then
        // depend on how the sort orders ties.
        const bool weighted = !(counts && method == 3) && gen() % 2 == 0;
        // Centres run from -500 to 1500, so negative medians reach the percentile method.
        const double centre = uni(gen) * 2000.0 - 500.0, sigma = 0.5 + uni(gen) * 50.0;
        std::vector<float> v(n), w(n);
        for (size_t k = 0; k < n; k++) {
            double x = centre + sigma * normal(gen);
            const double u = uni(gen);
            if (u < 0.08) x += sigma * (5.0 + 40.0 * uni(gen)); /* hot or a satellite */
            else if (u < 0.12) x -= sigma * (4.0 + 20.0 * uni(gen));
            v[k] = counts ? (float)std::round(x) : (float)x;
            w[k] = gen() % 17 == 0 ? 0.0f : (float)(0.1 + uni(gen) * 3.0);
        }
        STACK_REJECT r = {method, (float)(0.8 + uni(gen) * 3.0), (float)(0.8 + uni(gen) * 3.0),
                          (float)(0.01 + uni(gen) * 0.3), (float)(0.01 + uni(gen) * 0.3)};

        // Copies v and w before stack_combine reorders them.
        Ref ref{std::vector<double>(v.begin(), v.end()), std::vector<double>(w.begin(), w.end()), weighted};
        size_t ref_kept = 0;
        const float want = (float)ref.combine(r, &ref_kept);

        std::vector<float> scratch(n);
        size_t kept = 0;
        const float got = stack_combine(v.data(), weighted ? w.data() : nullptr, n, &r, scratch.data(), &kept);
        ASSERT_EQ(kept, ref_kept) << "case " << c << ", method " << method << ", n " << n;
        // The tolerance is relative for means beyond 1 in size and absolute below, so means near 0
        // do not demand impossible precision.
        ASSERT_NEAR(got, want, 1e-6 * std::max(1.0, fabs((double)want))) << "case " << c << ", method " << method;
        compared++;
        if (kept < n) rejected_some++;
    }
    EXPECT_EQ(compared, 10000u);
    EXPECT_GT(rejected_some, 3000u) << "the table must exercise rejection, not only plain means";
}

} // namespace
