/* The reduced grid and the guided filter that dehaze and onepass share:
 * block sizes, block means at ragged edges, the clipped box mean against a
 * direct sum, the filter keeping edges, the full-size evaluation and the
 * order statistics. */
#include "effect_test_host.h"

#include <algorithm>
#include <random>

#include "guided.h"

namespace {

struct Grid {
    GUIDED_GRID grid{};
    ~Grid() { guided_grid_free(&grid); }
};

/* The clipped-window mean by a direct sum. */
float direct_box(const std::vector<float> &src, int w, int h, int x, int y, int r)
{
    double sum = 0;
    int n = 0;
    for (int j = std::max(0, y - r); j <= std::min(h - 1, y + r); j++)
        for (int i = std::max(0, x - r); i <= std::min(w - 1, x + r); i++, n++) sum += src[(size_t)j * w + i];
    return (float)(sum / n);
}

std::vector<float> random_plane(size_t n, unsigned seed, float lo = -3.0f, float hi = 3.0f)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(lo, hi);
    std::vector<float> v(n);
    for (float &x : v) x = d(rng);
    return v;
}

} // namespace

TEST(GuidedGrid, BlockGrowsWithTheLongEdge)
{
    struct Row {
        unsigned width, height, block, grid_width, grid_height;
    };
    const Row rows[] = {
        {1000, 600, 1, 1000, 600}, {6000, 4000, 8, 750, 500}, {1200, 100, 2, 600, 50},  {100, 1199, 1, 100, 1199},
        {1999, 5, 2, 1000, 3},     {2000, 5, 3, 667, 2},      {4000, 6000, 8, 500, 750}, {1, 1, 1, 1, 1},
        {399, 2, 1, 399, 2},       {7, 1201, 2, 4, 601},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.width) + "x" + std::to_string(r.height));
        VELT_PLUGIN_IMAGE image = {nullptr, r.width, r.height, 3};
        Grid g;
        ASSERT_EQ(guided_grid_init(&g.grid, &image), 0);
        EXPECT_EQ(g.grid.block, r.block);
        EXPECT_EQ(g.grid.grid_width, r.grid_width);
        EXPECT_EQ(g.grid.grid_height, r.grid_height);
        EXPECT_EQ(g.grid.mean_log_luma - g.grid.mean_red, (ptrdiff_t)r.grid_width * r.grid_height * 3);
    }
    VELT_PLUGIN_IMAGE empty = {nullptr, 0, 10, 3};
    Grid g;
    EXPECT_EQ(guided_grid_init(&g.grid, &empty), -1);
    EXPECT_EQ(g.grid.planes, nullptr);
}

TEST(GuidedGrid, RaggedLastBlocksAverageThePixelsTheyHave)
{
    /* 7 x 1201 has blocks of 2: the last column and row are one pixel */
    TestImage image(7, 1201, 4);
    for (unsigned y = 0; y < 1201; y++)
        for (unsigned x = 0; x < 7; x++) image.set(x, y, (float)x, (float)y, x == 6 && y == 1200 ? 0.0f : 1.0f);
    FakeHost host;
    Grid g;
    ASSERT_EQ(guided_grid_init(&g.grid, image.image()), 0);
    guided_grid_fill(&g.grid, host.host());
    unsigned gw = g.grid.grid_width;
    ASSERT_EQ(gw, 4u);
    /* a full block (columns 2, 3; rows 10, 11) and a one-column block (6; 10, 11) */
    EXPECT_FLOAT_EQ(g.grid.mean_red[5 * gw + 1], 2.5f);
    EXPECT_FLOAT_EQ(g.grid.mean_green[5 * gw + 1], 10.5f);
    EXPECT_FLOAT_EQ(g.grid.mean_red[5 * gw + 3], 6.0f);
    EXPECT_FLOAT_EQ(g.grid.mean_green[5 * gw + 3], 10.5f);
    /* the corner block is the one pixel (6, 1200) */
    size_t corner = 600 * gw + 3;
    EXPECT_FLOAT_EQ(g.grid.mean_red[corner], 6.0f);
    EXPECT_FLOAT_EQ(g.grid.mean_green[corner], 1200.0f);
    EXPECT_FLOAT_EQ(g.grid.mean_blue[corner], 0.0f);
    EXPECT_FLOAT_EQ(g.grid.mean_log_luma[corner], std::log2(0.2126f * 6 + 0.7152f * 1200));
    /* the log mean is the mean of the logs, not the log of the mean */
    float a = std::log2(0.2126f * 2 + 0.7152f * 10 + 0.0722f), b = std::log2(0.2126f * 3 + 0.7152f * 10 + 0.0722f);
    float c = std::log2(0.2126f * 2 + 0.7152f * 11 + 0.0722f), d = std::log2(0.2126f * 3 + 0.7152f * 11 + 0.0722f);
    EXPECT_NEAR(g.grid.mean_log_luma[5 * gw + 1], (a + b + c + d) / 4, 1e-5);
}

TEST(GuidedGrid, BlackAndInvalidPixelsGuideToTheFloor)
{
    const float floor_log = std::log2(6.1e-5f);
    EXPECT_NEAR(floor_log, -14.0008f, 1e-3);
    EXPECT_LT(floor_log, -14.0f);
    for (float v : {0.0f, -1.0f, 1e-9f, NAN}) EXPECT_EQ(guided_log_luma(v, v, v), floor_log) << v;
    EXPECT_FLOAT_EQ(guided_log_luma(1, 1, 1), 0.0f);
    EXPECT_FLOAT_EQ(guided_log_luma(0.25f, 0.25f, 0.25f), -2.0f);

    TestImage black(30, 20, 3, 0.0f);
    FakeHost host;
    Grid g;
    ASSERT_EQ(guided_grid_init(&g.grid, black.image()), 0);
    guided_grid_fill(&g.grid, host.host());
    for (size_t i = 0; i < 600; i++) ASSERT_EQ(g.grid.mean_log_luma[i], floor_log);
}

TEST(GuidedBoxMean, MatchesTheClippedWindowMean)
{
    const int w = 13, h = 9;
    std::vector<float> src = random_plane((size_t)w * h, 7), dst(src.size()), tmp(src.size());
    const std::vector<float> kept = src;
    for (int r : {0, 1, 2, 4, 6, 8, 12, 40}) {
        ASSERT_EQ(guided_box_mean(src.data(), dst.data(), tmp.data(), w, h, r), 0);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                ASSERT_NEAR(dst[(size_t)y * w + x], direct_box(src, w, h, x, y, r), 2e-6) << r << " " << x << "," << y;
    }
    EXPECT_EQ(src, kept);
}

TEST(GuidedBoxMean, LargeRadiusGivesThePlaneMeanAndConstantsStay)
{
    const int w = 5, h = 4;
    std::vector<float> src = random_plane(20, 3), dst(20), tmp(20);
    double mean = 0;
    for (float v : src) mean += v;
    mean /= 20;
    ASSERT_EQ(guided_box_mean(src.data(), dst.data(), tmp.data(), w, h, 10), 0);
    for (float v : dst) EXPECT_NEAR(v, mean, 1e-6);

    for (float c : {0.37f, -14.0008f, 1e6f}) {
        std::vector<float> flat(9 * 6, c), out(9 * 6, 0), scratch(9 * 6);
        for (int r : {0, 1, 3, 20}) {
            ASSERT_EQ(guided_box_mean(flat.data(), out.data(), scratch.data(), 9, 6, r), 0);
            for (float v : out) ASSERT_FLOAT_EQ(v, c) << r;
        }
    }
    /* one long row and one long column: running sums do not drift */
    std::vector<float> row(5000, 0.1f), rout(5000), rtmp(5000);
    ASSERT_EQ(guided_box_mean(row.data(), rout.data(), rtmp.data(), 5000, 1, 7), 0);
    ASSERT_EQ(guided_box_mean(row.data(), rout.data(), rtmp.data(), 1, 5000, 7), 0);
    for (float v : rout) ASSERT_FLOAT_EQ(v, 0.1f);
}

TEST(GuidedFilter, FollowsEdgesAndSmoothsFlatAreas)
{
    /* guide: a step from -10 to -2 at column 20; input: the guide (self-
     * guided) and a noisy flat plane guided by a flat guide */
    const int w = 40, h = 10, n = w * h;
    std::vector<float> step(n), a(n), b(n), work((size_t)n * GUIDED_WORK_PLANES);
    for (int i = 0; i < n; i++) step[i] = i % w < 20 ? -10.0f : -2.0f;
    ASSERT_EQ(guided_filter(step.data(), step.data(), w, h, 4, 0.06f, a.data(), b.data(), work.data()), 0);
    for (int x : {0, 18, 19, 20, 21, 39}) {
        float q = a[5 * w + x] * step[5 * w + x] + b[5 * w + x];
        EXPECT_NEAR(q, step[5 * w + x], 0.05) << x; /* a box blur would give -6 at the step */
    }

    std::vector<float> flat(n, -3.0f), noisy = random_plane(n, 11, -0.5f, 0.5f);
    ASSERT_EQ(guided_filter(flat.data(), noisy.data(), w, h, 40, 0.02f, a.data(), b.data(), work.data()), 0);
    double mean = 0;
    for (float v : noisy) mean += v;
    mean /= n;
    for (int i = 0; i < n; i++) {
        EXPECT_NEAR(a[i], 0.0f, 1e-4);
        EXPECT_NEAR(a[i] * -3.0f + b[i], mean, 1e-4);
    }
}

TEST(GuidedFilter, EvaluatesBilinearlyBetweenBlockCentres)
{
    /* 8 x 2 pixels can only make blocks of 1, so build a grid by hand with
     * blocks of 2: b rises by 10 per cell, a is 0.5 everywhere */
    VELT_PLUGIN_IMAGE image = {nullptr, 8, 4, 3};
    GUIDED_GRID g{};
    g.image = &image;
    g.block = 2;
    g.grid_width = 4;
    g.grid_height = 2;
    std::vector<float> a(8, 0.5f), b(8);
    for (int i = 0; i < 8; i++) b[i] = (float)(i % 4) * 10 + (float)(i / 4) * 100;
    struct Row {
        unsigned x, y;
        float expected; /* at guide 2: 0.5 x 2 + b */
    };
    const Row rows[] = {
        {0, 0, 1.0f},      /* clamped before the first centre */
        {1, 0, 3.5f},      /* a quarter of the way from cell 0 to cell 1 */
        {2, 0, 8.5f},      /* three quarters */
        {3, 0, 13.5f},     /* cells 1 and 2 */
        {7, 0, 31.0f},     /* clamped at the last cell, which has no next one */
        {0, 1, 26.0f},     /* a quarter of the way down */
        {7, 3, 131.0f},    /* last cell of the last row */
        {5, 2, 98.5f},     /* between cells 2 and 3, three quarters down */
    };
    for (const Row &r : rows) {
        GUIDED_ROW row;
        guided_row(&g, a.data(), b.data(), r.y, &row);
        EXPECT_FLOAT_EQ(guided_eval(&g, &row, r.x, 2.0f), r.expected) << r.x << "," << r.y;
    }
}

TEST(GuidedSelect, GivesTheSortedOrderStatistic)
{
    std::mt19937 rng(5);
    std::vector<std::vector<float>> cases;
    cases.push_back(random_plane(1001, 1));
    cases.push_back(std::vector<float>(777, 0.25f)); /* all equal: a flat sky */
    std::vector<float> few(5000);
    for (float &v : few) v = (float)(rng() % 4); /* long runs of ties */
    cases.push_back(few);
    std::vector<float> rising(3000), falling(3000), pipe(3001);
    for (int i = 0; i < 3000; i++) rising[i] = (float)i, falling[i] = (float)-i;
    for (int i = 0; i < 3001; i++) pipe[i] = (float)std::min(i, 3000 - i);
    cases.push_back(rising);
    cases.push_back(falling);
    cases.push_back(pipe);
    std::vector<float> with_nan = random_plane(200, 9);
    with_nan[3] = with_nan[150] = NAN;
    cases.push_back(with_nan);
    cases.push_back({42.0f});
    for (size_t c = 0; c < cases.size(); c++) {
        std::vector<float> sorted = cases[c];
        for (float &v : sorted)
            if (std::isnan(v)) v = -INFINITY; /* NaN counts as lowest */
        std::sort(sorted.begin(), sorted.end());
        size_t n = sorted.size();
        for (size_t k : {(size_t)0, n / 50, n / 2, n - 1 - n / 1000, n - 1}) {
            std::vector<float> v = cases[c];
            EXPECT_EQ(guided_select(v.data(), n, k), sorted[k]) << "case " << c << " k " << k;
        }
    }
}
