/* Edgelift: the Gaussian's reach and shape, the sharpening of an edge
 * against a reference computed here in double precision from the same
 * definition (fine and coarse detail, the halo limit with its floor of 0.2
 * times the edge's contrast, edges only), and what it leaves alone: initial
 * settings (without allocating), uniform frames and black pixels. */
#include "effect_test_host.h"

#include <array>
#include <climits>

#include "edgelift.h"

namespace {

/* The normalised Gaussian weights of sigma, cut at half either side. */
std::vector<double> gaussian(double sigma, int half)
{
    std::vector<double> w;
    double sum = 0;
    for (int i = -half; i <= half; i++) {
        w.push_back(std::exp(-0.5 * (i / sigma) * (i / sigma)));
        sum += w.back();
    }
    for (double &v : w) v /= sum;
    return w;
}

/* A row of values blurred with edge samples repeated. */
std::vector<double> blur_row(const std::vector<double> &row, double sigma, int half)
{
    std::vector<double> w = gaussian(sigma, half), out(row.size());
    int n = (int)row.size();
    for (int x = 0; x < n; x++)
        for (int i = -half; i <= half; i++) out[x] += w[i + half] * row[std::clamp(x + i, 0, n - 1)];
    return out;
}

int half_width(double sigma)
{
    return std::clamp((int)(3 * sigma + 0.5), 1, 31);
}

/* A frame whose columns change and rows repeat: blurring down a column
 * changes nothing, so the reference needs only one row. */
TestImage columns(const std::vector<std::array<float, 3>> &row, unsigned height)
{
    TestImage image((unsigned)row.size(), height);
    for (unsigned y = 0; y < height; y++)
        for (unsigned x = 0; x < row.size(); x++) image.set(x, y, row[x][0], row[x][1], row[x][2]);
    return image;
}

} // namespace

TEST(Edgelift, GaussianReachesWholeOfThreeSigmaAndNoFurtherThan31)
{
    struct Case {
        float sigma;
        int half;
    };
    /* radius 0.3 and 1 for the fine pass, 4 for the fine pass, 16 = 4 x 4 for the coarse one */
    for (Case c : {Case{0.3f, 1}, Case{1.0f, 3}, Case{1.2f, 4}, Case{4.0f, 12}, Case{16.0f, 31}}) {
        SCOPED_TRACE(c.sigma);
        const unsigned n = 101;
        std::vector<float> plane(n * n, 0.0f), scratch(n * n);
        plane[50 * n + 50] = 1.0f;
        FakeHost host;
        TestCall call;
        TestImage unused(1, 1);
        ASSERT_EQ(edgelift_gaussian(call.make(unused, host.host()), plane.data(), scratch.data(), n, n, c.sigma), 0);
        int reach_x = 0, reach_y = 0;
        double total = 0;
        for (unsigned y = 0; y < n; y++)
            for (unsigned x = 0; x < n; x++) {
                float v = plane[y * n + x];
                total += v;
                if (v != 0.0f) {
                    reach_x = std::max(reach_x, std::abs((int)x - 50));
                    reach_y = std::max(reach_y, std::abs((int)y - 50));
                }
            }
        EXPECT_EQ(reach_x, c.half);
        EXPECT_EQ(reach_y, c.half);
        EXPECT_NEAR(total, 1.0, 1e-5);
        /* separable Gaussian weights: the product of two rows of them */
        std::vector<double> w = gaussian(c.sigma, c.half);
        for (int dy : {0, 1, c.half})
            for (int dx : {0, 1, c.half})
                EXPECT_NEAR(plane[(50 + dy) * n + 50 + dx], w[c.half + dx] * w[c.half + dy], 1e-6) << dx << "," << dy;
    }
}

TEST(Edgelift, GaussianRepeatsTheEdgeSampleAndIgnoresSigmaZero)
{
    FakeHost host;
    TestCall call;
    TestImage unused(1, 1);
    const unsigned w = 9, h = 3;
    std::vector<float> plane(w * h, 0.0f), scratch(w * h);
    for (unsigned y = 0; y < h; y++) plane[y * w] = 1.0f; /* the left column lit */
    ASSERT_EQ(edgelift_gaussian(call.make(unused, host.host()), plane.data(), scratch.data(), w, h, 1.0f), 0);
    std::vector<double> row(w, 0.0);
    row[0] = 1.0;
    std::vector<double> want = blur_row(row, 1.0, 3);
    for (unsigned y = 0; y < h; y++)
        for (unsigned x = 0; x < w; x++) EXPECT_NEAR(plane[y * w + x], want[x], 1e-6) << x << "," << y;
    /* the left column holds the weights of every tap that reaches past it */
    std::vector<double> g = gaussian(1.0, 3);
    EXPECT_NEAR(plane[0], g[0] + g[1] + g[2] + g[3], 1e-6);

    std::vector<float> before = plane;
    EXPECT_EQ(edgelift_gaussian(call.make(unused, host.host()), plane.data(), scratch.data(), w, h, 0.0f), 0);
    EXPECT_EQ(edgelift_gaussian(call.make(unused, host.host()), plane.data(), scratch.data(), w, h, -2.0f), 0);
    EXPECT_EQ(before, plane);
    EXPECT_EQ(edgelift_gaussian(call.make(unused, host.host()), plane.data(), scratch.data(), w, h, NAN), -1);
    EXPECT_EQ(before, plane);
}

TEST(Edgelift, EdgeSharpenedAsTheDefinitionSays)
{
    /* a soft step from a dark warm grey to a bright cool one, then a thin
     * bright line: fine detail, coarse detail and a clear edge */
    std::vector<std::array<float, 3>> row;
    for (int x = 0; x < 120; x++) {
        float t = std::clamp((x - 40) / 4.0f, 0.0f, 1.0f);
        std::array<float, 3> p = {0.3f + 0.3f * t, 0.2f + 0.6f * t, 0.1f + 0.8f * t};
        if (x == 90) p = {0.9f, 0.9f, 0.9f};
        row.push_back(p);
    }
    const TestImage scene = columns(row, 5);
    struct Case {
        float fine, coarse, radius, halo, edges;
    };
    const Case cases[] = {
        {200, 0, 1, 0, 0},     /* the halo floor: 0.2 times the edge contrast */
        {200, 0, 1, 50, 0},    /* 1.2 times */
        {200, 0, 1, 100, 0},   /* no limit */
        {0, 150, 0.5f, 70, 0}, /* coarse alone */
        {80, 120, 2, 100, 0},  /* both */
        {120, 60, 1, 100, 100}, /* edges only: flat areas kept */
        {100, 100, 4, 30, 40},  /* the coarse kernel at its cut of 31 */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.fine << " " << c.coarse << " " << c.radius << " " << c.halo << " "
                                        << c.edges);
        TestImage image = scene;
        FakeHost host;
        TestCall call({c.fine, c.coarse, c.radius, c.halo, c.edges});
        ASSERT_EQ(edgelift_apply(call.make(image, host.host())), 0);

        std::vector<double> y;
        for (const auto &p : row) y.push_back(0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]);
        std::vector<double> f = blur_row(y, c.radius, half_width(c.radius));
        std::vector<double> k = blur_row(y, 4 * c.radius, half_width(4 * c.radius));
        double halo = c.halo / 100, edges = c.edges / 100;
        int limited = 0;
        for (unsigned x = 0; x < row.size(); x++) {
            double d = (y[x] - f[x]) * c.fine / 100 + (f[x] - k[x]) * c.coarse / 100;
            double e = std::fabs(y[x] - k[x]);
            if (edges > 0) d *= std::min(1.0, e / (edges * 0.05));
            if (halo < 1) {
                double limit = (2 * halo + 0.2) * e;
                limited += std::fabs(d) > limit;
                d = std::clamp(d, -limit, limit);
            }
            double gain = std::max(0.0, (y[x] + d) / y[x]);
            for (unsigned yy = 0; yy < image.height; yy += 2)
                for (int ch = 0; ch < 3; ch++)
                    ASSERT_NEAR(image.at(x, yy)[ch], row[x][ch] * gain, 2e-5) << "column " << x << " channel " << ch;
        }
        if (c.halo == 0) {
            EXPECT_GT(limited, 10) << "the limit was meant to hold";
        }
        EXPECT_FALSE(image == scene);
    }
}

TEST(Edgelift, InitialSettingsChangeNothingAndAllocateNothing)
{
    const TestImage scene = test_scene(40, 30);
    const std::vector<float> neutral[] = {{}, {0}, {0, 0}, {0, 0, 1, 70, 0}, {50, 0, 0}, {0, 50, -1}};
    for (const std::vector<float> &values : neutral) {
        FakeHost host;
        TestImage image = scene;
        TestCall call(values);
        EXPECT_EQ(edgelift_apply(call.make(image, host.host())), 0);
        EXPECT_TRUE(image == scene);
        EXPECT_EQ(host.loops.load(), 0);

        /* a claimed frame no memory could hold: returning 0 shows that
         * nothing was asked of the allocator */
        float pixel[3] = {0.5f, 0.5f, 0.5f};
        VELT_PLUGIN_IMAGE huge = {pixel, UINT_MAX, UINT_MAX, 3};
        EXPECT_EQ(edgelift_apply(call.make(&huge, host.host())), 0);
    }
    FakeHost host;
    float pixel[3] = {0.5f, 0.5f, 0.5f};
    VELT_PLUGIN_IMAGE huge = {pixel, UINT_MAX, UINT_MAX, 3};
    TestCall sharpen({50});
    EXPECT_EQ(edgelift_apply(sharpen.make(&huge, host.host())), -1);
    EXPECT_EQ(pixel[0], 0.5f);
    EXPECT_EQ(host.loops.load(), 0);
}

TEST(Edgelift, UniformFramesAndBlackPixelsStay)
{
    const std::vector<float> strong[] = {{200, 200, 4, 100, 0}, {200, 0, 0.3f, 0, 100}, {100, 100, 1, 70, 50}};
    for (const std::vector<float> &values : strong) {
        FakeHost host;
        TestCall call(values);
        TestImage flat(70, 50);
        for (unsigned y = 0; y < 50; y++)
            for (unsigned x = 0; x < 70; x++) flat.set(x, y, 0.3f, 0.5f, 0.2f);
        const TestImage before = flat;
        ASSERT_EQ(edgelift_apply(call.make(flat, host.host())), 0);
        for (size_t i = 0; i < flat.px.size(); i++) ASSERT_NEAR(flat.px[i], before.px[i], 1e-6f * before.px[i]) << i;
    }

    /* black and all but black squares on a bright field: never changed,
     * and the dark side of a hard edge never goes below 0 */
    TestImage image(60, 40, 3, 0.9f);
    for (unsigned y = 10; y < 30; y++)
        for (unsigned x = 10; x < 30; x++) image.set(x, y, 0, 0, 0);
    image.set(40, 20, 1e-7f, 0, 2e-6f);  /* luminance 1.6e-7 */
    image.set(45, 20, 0.0f, 1e-6f, 0.0f); /* 7.2e-7 */
    for (unsigned y = 0; y < 40; y++) image.set(52, y, 0.05f, 0.05f, 0.05f);
    const TestImage before = image;
    FakeHost host;
    TestCall call({200, 200, 2, 100, 0});
    ASSERT_EQ(edgelift_apply(call.make(image, host.host())), 0);
    for (unsigned y = 10; y < 30; y++)
        for (unsigned x = 10; x < 30; x++) ASSERT_EQ(std::memcmp(image.at(x, y), before.at(x, y), 12), 0);
    EXPECT_EQ(std::memcmp(image.at(40, 20), before.at(40, 20), 12), 0);
    EXPECT_EQ(std::memcmp(image.at(45, 20), before.at(45, 20), 12), 0);
    EXPECT_EQ(image.at(52, 20)[0], 0.0f) << "a gain below 0 is held at 0";
    for (float v : image.px) ASSERT_GE(v, 0.0f);
    EXPECT_GT(image.at(9, 20)[0], 0.9f) << "the bright side of the edge was lifted";
}
