/* Lookgrid: what a .cube look does to a photograph (in the sRGB encoding,
 * highlights above white kept aside, blended by the strength), which files
 * and lines it reads and which it refuses, that it reads the file on every
 * call, and that it never waits on a pipe or reads a device. Ground truth:
 * trilinear interpolation reproduces an affine look exactly, and lattice
 * points read their own rows. */
#include "effect_test_host.h"

#include <array>
#include <fcntl.h>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

#include "lookgrid.h"
#include "test_support.h"

namespace {

using Look = std::function<std::array<double, 3>(double r, double g, double b)>;

// Works on linear light and clamps nothing, so values above 1 encode above 1 and negatives take
// the straight branch. For example, 0.5 encodes to about 0.735.
double encode(double x)
{
    return x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1 / 2.4) - 0.055;
}

double decode(double e)
{
    // Written as a negated comparison so that NaN, for which every comparison is false, returns 0
    // along with zero and negatives.
    if (!(e > 0)) return 0;
    return e <= 0.04045 ? e / 12.92 : std::pow((e + 0.055) / 1.055, 2.4);
}

/* The text of an n^3 table of f over the lattice, red fastest. */
std::string cube_3d(int n, const Look &f, const std::string &head = "")
{
    // The head goes before the size line, so a caller's title or domain lines come first. n must
    // be at least 2, because the lattice step below divides by n - 1.
    std::string text = head + "LUT_3D_SIZE " + std::to_string(n) + "\n";
    char row[128];
    for (int b = 0; b < n; b++)
        for (int g = 0; g < n; g++)
            for (int r = 0; r < n; r++) {
                // Subtracting 1.0 makes this a floating-point division, so the first index gives
                // exactly 0 and the last exactly 1. With n = 3, red 1, green 2 and blue 0 are
                // written as row 1 + 3 * 2 = 7, counted from 0.
                std::array<double, 3> o = f(r / (n - 1.0), g / (n - 1.0), b / (n - 1.0));
                snprintf(row, sizeof row, "%.9g %.9g %.9g\n", o[0], o[1], o[2]);
                text += row;
            }
    return text;
}

/* rows copies of one row. */
std::string repeat(const char *row, size_t rows)
{
    std::string text;
    // The largest table asked for has 130^3 rows of 7 characters, about 15 MB, so the room is
    // taken once instead of growing step by step.
    text.reserve(rows * strlen(row));
    for (size_t i = 0; i < rows; i++) text += row;
    return text;
}

/* An affine look, which trilinear interpolation reproduces exactly. */
std::array<double, 3> affine(double r, double g, double b)
{
    // The results stay between 0.05 and 0.95 for inputs in 0..1, so no clamp can bend the look.
    // Each output mixes two inputs with different factors, which makes a swapped axis or column
    // show up.
    return {0.1 + 0.6 * r + 0.2 * g, 0.05 + 0.3 * b + 0.6 * g, 0.9 - 0.7 * r + 0.05 * b};
}

// GoogleTest builds a new fixture for each test, so the directory and the host start fresh every
// time. Within one test the host is shared by all calls and its loop count keeps growing.
class Lookgrid : public ::testing::Test {
protected:
    void SetUp() override { dir = test_make_dir("lookgrid"); }
    std::string write(const std::string &name, const std::string &text)
    {
        std::string path = dir + "/" + name;
        // An EXPECT, because ASSERT can only be used in functions that return void. The path is
        // returned even when the write failed.
        EXPECT_TRUE(test_write_file(path, text));
        return path;
    }
    /* apply with strength (or no values when below 0) and a path */
    int apply(TestImage &image, float strength, const std::string &path)
    {
        // A negative strength is only a marker and never reaches the effect; it selects the empty
        // value list, which tests the default.
        TestCall call(strength < 0 ? std::vector<float>{} : std::vector<float>{strength}, {path});
        return lookgrid_apply(call.make(image, host.host()));
    }
    /* the result of a file on one pixel at full strength; NAN on failure */
    std::array<float, 3> one(const std::string &text, float r, float g, float b)
    {
        // Every call reuses the same file name, so a test that calls this several times also
        // depends on the table being read afresh each time.
        std::string path = write("one.cube", text);
        TestImage image(1, 1);
        image.set(0, 0, r, g, b);
        if (apply(image, 100, path) != 0) return {NAN, NAN, NAN};
        return {image.px[0], image.px[1], image.px[2]};
    }

    std::string dir;
    FakeHost host;
};

// Both sides are linear light. The tolerance is 2e-6 at black and grows with the expected value,
// to 1.2e-5 at 1.0, so dark values are still held tightly while highlights get room for float
// rounding.
void expect_near_look(const float *got, const std::array<double, 3> &want, const char *what)
{
    for (int c = 0; c < 3; c++)
        EXPECT_NEAR(got[c], want[c], 2e-6 + 1e-5 * std::fabs(want[c])) << what << " channel " << c;
}

} // namespace

TEST_F(Lookgrid, AffineLookIsReproducedInTheEncodingAtAnyPoint)
{
    std::string path = write("affine.cube", cube_3d(7, affine, "TITLE \"affine\"\n"));
    TestImage image = test_scene(64, 40);
    /* the scene's highlights are 1.6: keep to 0..1 here */
    for (float &v : image.px) v = std::min(v, 1.0f);
    // The effect writes into the image it is given, so the input has to be copied before the call
    // to work out the expected values.
    const TestImage before = image;
    ASSERT_EQ(apply(image, 100, path), 0);
    for (size_t i = 0; i < before.px.size() / 3; i++) {
        const float *p = &before.px[i * 3];
        // The table is indexed by encoded values and its rows are encoded too, so the expected
        // pixel is encoded, put through the look and decoded, in that order.
        std::array<double, 3> o = affine(encode(p[0]), encode(p[1]), encode(p[2]));
        expect_near_look(&image.px[i * 3], {decode(o[0]), decode(o[1]), decode(o[2])}, "pixel");
        // Stops at the first bad pixel; otherwise one mistake could report up to 2560 pixels of
        // three channels each.
        if (HasFailure()) break;
    }

    /* one dimension: each channel reads its own column at its own value */
    std::string one_d = "LUT_1D_SIZE 5\n";
    // The columns are straight lines with different slopes, red even falling from 0.8 to 0.2.
    // Linear interpolation is therefore exact, and reading the wrong column gives a clearly wrong
    // value.
    for (int i = 0; i < 5; i++) {
        double x = i / 4.0;
        char row[96];
        snprintf(row, sizeof row, "%.9g %.9g %.9g\n", 0.8 - 0.6 * x, 0.1 + 0.7 * x, 0.5 * x);
        one_d += row;
    }
    std::array<float, 3> got = one(one_d, 0.05f, 0.5f, 0.9f);
    double er = encode(0.05), eg = encode(0.5), eb = encode(0.9);
    expect_near_look(got.data(), {decode(0.8 - 0.6 * er), decode(0.1 + 0.7 * eg), decode(0.5 * eb)}, "1-D");
}

TEST_F(Lookgrid, IdentityAtFullStrengthKeepsThePhotograph)
{
    const TestImage scene = test_scene(80, 50); /* highlights of 1.6 included */
    Look identity = [](double r, double g, double b) { return std::array<double, 3>{r, g, b}; };
    std::string one_d = "LUT_1D_SIZE 256\n";
    // std::to_string writes six decimals, so an entry is off by at most 5e-7, which stays within
    // the tolerance used below even after decoding.
    for (int i = 0; i < 256; i++) one_d += std::to_string(i / 255.0) + " " + std::to_string(i / 255.0) + " " +
                                           std::to_string(i / 255.0) + "\n";
    // Identity is affine, so even the two-point lattice must return it exactly; the size of the
    // table must not matter.
    for (const std::string &text : {cube_3d(17, identity), cube_3d(2, identity), one_d}) {
        TestImage image = scene;
        ASSERT_EQ(apply(image, 100, write("identity.cube", text)), 0);
        for (size_t i = 0; i < scene.px.size(); i++)
            ASSERT_NEAR(image.px[i], scene.px[i], 2e-6 + 1e-5 * scene.px[i]) << i;
    }
}

TEST_F(Lookgrid, AboveWhiteTheExcessReturnsAndBelowBlackTheCorner)
{
    /* a lattice of 3 whose corners differ */
    Look look = [](double r, double g, double b) {
        // White maps to 0.7, 0.9, 0.1 and black to 0.2, 0.3, 0.4, all encoded, so the two corners
        // cannot be confused and neither is itself black or white.
        return std::array<double, 3>{0.2 + 0.5 * r, 0.3 + 0.6 * g * b, 0.4 - 0.3 * b};
    };
    std::string text = cube_3d(3, look);
    std::array<double, 3> white = look(1, 1, 1), black = look(0, 0, 0);
    std::array<double, 3> white_linear = {decode(white[0]), decode(white[1]), decode(white[2])};
    std::array<double, 3> black_linear = {decode(black[0]), decode(black[1]), decode(black[2])};

    // The part above white is 3 - 1 = 2 in linear light. It is added after the look's white has
    // been decoded, so red should be decode(0.7) + 2.
    std::array<float, 3> got = one(text, 3.0f, 3.0f, 3.0f);
    expect_near_look(got.data(), {white_linear[0] + 2, white_linear[1] + 2, white_linear[2] + 2}, "3.0");
    got = one(text, 1.0f, 1.0f, 1.0f);
    expect_near_look(got.data(), white_linear, "1.0");
    got = one(text, 0.0f, -0.5f, NAN);
    expect_near_look(got.data(), black_linear, "0, -0.5, NaN");
    /* each channel alone: red above white, green and blue below black */
    got = one(text, 5.0f, -1.0f, 0.0f);
    // Red is held at 1 for the lookup and its excess of 5 - 1 = 4 comes back on red alone; green
    // and blue read the table at 0 and get nothing added.
    std::array<double, 3> corner = look(1, 0, 0);
    expect_near_look(got.data(), {decode(corner[0]) + 4, decode(corner[1]), decode(corner[2])}, "5, -1, 0");
}

TEST_F(Lookgrid, SizesWithinTheirLimitsAreReadAndOthersFail)
{
    struct Case {
        const char *keyword;
        size_t n, rows;
        int rc;
    };
    // These pairs sit on both sides of each limit: 2 to 129 for three dimensions, 2 to 65536 for
    // one. The refused sizes other than 0 come with the full number of rows, so only the size can
    // be the reason for the failure.
    const Case cases[] = {
        {"LUT_3D_SIZE", 129, 129u * 129u * 129u, 0},  {"LUT_3D_SIZE", 130, 130u * 130u * 130u, -1},
        {"LUT_3D_SIZE", 2, 8, 0},                     {"LUT_3D_SIZE", 1, 1, -1},
        {"LUT_3D_SIZE", 0, 1, -1},                    {"LUT_1D_SIZE", 65536, 65536, 0},
        {"LUT_1D_SIZE", 65537, 65537, -1},            {"LUT_1D_SIZE", 2, 2, 0},
        {"LUT_1D_SIZE", 1, 1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.keyword) + " " + std::to_string(c.n));
        // All rows are the same, so any input must give 1, decode(0.5) (about 0.214) and 0,
        // whatever the size. The row also uses a number with no digit before the point.
        std::string path = write("size.cube", std::string(c.keyword) + " " + std::to_string(c.n) + "\n" +
                                                  repeat("1 .5 0\n", c.rows));
        TestImage image(3, 2, 3, 0.3f);
        const TestImage before = image;
        ASSERT_EQ(apply(image, 100, path), c.rc);
        if (c.rc == 0) {
            for (unsigned x = 0; x < 3; x++) expect_near_look(image.at(x, 1), {1.0, decode(0.5), 0.0}, "constant");
        } else {
            EXPECT_TRUE(image == before);
        }
    }
}

TEST_F(Lookgrid, LinesTheReaderTakesSkipsOrStopsAt)
{
    // The identity on a 2^3 lattice, red fastest. Each row is exactly 6 characters long, so the
    // substr calls below drop whole rows: 6 skips one and 12 skips two.
    const std::string rows8 = "0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";
    const std::string rows7 = "0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n";
    // The hash, the space and 509 letters make 511 characters. If the rest were taken as a line of
    // its own, it would be a two-number row ahead of the size and the file would be refused.
    const std::string long_comment = "# " + std::string(509, 'x') + "0.5 0.5\n"; /* cut before the two numbers */
    const std::string long_row = "1 1 1" + std::string(600, ' ') + "junk\n";
    // After 508 spaces the numbers stand at characters 509, 511 and 513, so the first 511 hold
    // only two of them.
    const std::string cut_row = std::string(508, ' ') + "1 1 1\n"; /* its third number is past 511 */
    struct Case {
        const char *what;
        std::string text;
        int rc;
    };
    // Order decides several of these: an extra row, a short row or a second size does no harm once
    // all eight rows are in, while a stray row or a second size before that fails the file even
    // though eight good rows follow.
    const Case cases[] = {
        {"plain", "LUT_3D_SIZE 2\n" + rows8, 0},
        {"an extra row is not used", "LUT_3D_SIZE 2\n" + rows8 + "0.5 0.5 0.5\n", 0},
        {"a row missing", "LUT_3D_SIZE 2\n" + rows7, -1},
        {"titles, comments, blanks, tabs and CR LF",
         "TITLE \"x\"\r\n# comment\r\n\r\n   \t\r\n  LUT_3D_SIZE 2\r\nLUT_3D_INPUT_RANGE 0 1\r\n" + rows8, 0},
        {"a two-number row before the last", "LUT_3D_SIZE 2\n0 0 0\n1 0\n" + rows7.substr(6), -1},
        {"a two-number row after the last", "LUT_3D_SIZE 2\n" + rows8 + "1 0\n", 0},
        {"a row before the size", "0 0 0\nLUT_3D_SIZE 2\n" + rows8, -1},
        {"a second size before the rows are complete", "LUT_3D_SIZE 2\n0 0 0\nLUT_3D_SIZE 2\n" + rows8, -1},
        {"a second size after them", "LUT_3D_SIZE 2\n" + rows8 + "LUT_3D_SIZE 3\n", 0},
        {"keywords are case-sensitive", "lut_3d_size 2\n" + rows8, -1},
        {"a size that is not a number", "LUT_3D_SIZE two\n" + rows8, -1},
        {"signs and exponents", "LUT_3D_SIZE 2\n+0 -0.0 0e3\n1 .0 0\n" + rows8.substr(12), 0},
        {"a long comment is cut and its rest skipped", long_comment + "LUT_3D_SIZE 2\n" + rows8, 0},
        {"a long row keeps its first 511 characters", "LUT_3D_SIZE 2\n" + rows7 + long_row, 0},
        {"a row cut before its third number", "LUT_3D_SIZE 2\n" + rows7 + cut_row, -1},
        {"a domain whose maximum is not above its minimum", "DOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 0 1\nLUT_3D_SIZE 2\n" +
                                                                rows8,
         -1},
        {"an input range the wrong way round", "LUT_3D_INPUT_RANGE 1 0\nLUT_3D_SIZE 2\n" + rows8, -1},
        {"a missing domain number reads as 0", "DOMAIN_MIN 0 0\nDOMAIN_MAX 1 1\nLUT_3D_SIZE 2\n" + rows8, -1},
        {"an empty file", "", -1},
        {"no newline at the end", "LUT_3D_SIZE 2\n" + rows7 + "1 1 1", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The three inputs differ and lie between lattice points, so rows taken in the wrong order
        // would not return the same colour.
        std::array<float, 3> got = one(c.text, 0.2f, 0.6f, 0.9f);
        if (c.rc == 0) {
            /* the identity of 2^3 */
            expect_near_look(got.data(), {0.2, 0.6, 0.9}, c.what);
        } else {
            // one() gives NAN for every nonzero result, so this checks that the call failed but
            // not which code it returned.
            EXPECT_TRUE(std::isnan(got[0])) << got[0];
        }
    }
}

TEST_F(Lookgrid, DomainAndInputRangeScaleTheCoordinates)
{
    /* a lattice of 3 whose middle row along each axis holds 0.25, the ends 0 and 1 */
    Look steps = [](double r, double g, double b) {
        // The exact comparison is sound because the middle index gives 1 / 2.0, which is exactly
        // 0.5. Storing 0.25 there bends the look, so a wrongly scaled coordinate cannot land on
        // the right answer by chance.
        auto step = [](double v) { return v == 0.5 ? 0.25 : v; };
        return std::array<double, 3>{step(r), step(g), step(b)};
    };
    /* an input range of 0 to 2 puts an encoded 1 (linear 1) in the middle */
    std::array<float, 3> got = one(cube_3d(3, steps, "LUT_3D_INPUT_RANGE 0 2\n"), 1.0f, 1.0f, 1.0f);
    expect_near_look(got.data(), {decode(0.25), decode(0.25), decode(0.25)}, "input range 0..2");
    /* per channel: red 0..2 (middle), green 0..1 (top), blue 0.5..1 (below the domain) */
    got = one(cube_3d(3, steps, "DOMAIN_MIN 0 0 0.5\nDOMAIN_MAX 2 1 1\n"), 1.0f, 1.0f, 0.1f);
    // Red is (1 - 0) / 2 = 0.5, the middle row. Blue 0.1 encodes to about 0.349, below its minimum
    // of 0.5, so it is held at the first row and gives 0.
    expect_near_look(got.data(), {decode(0.25), 1.0, 0.0}, "per channel domain");
    /* one dimension too */
    got = one("LUT_1D_INPUT_RANGE 0 2\nLUT_1D_SIZE 3\n0 0 0\n0.25 0.25 0.25\n1 1 1\n", 1.0f, 1.0f, 1.0f);
    expect_near_look(got.data(), {decode(0.25), decode(0.25), decode(0.25)}, "1-D input range");
}

TEST_F(Lookgrid, StrengthBlendsThePhotographWithTheLook)
{
    std::string path = write("look.cube", cube_3d(5, affine));
    const TestImage scene = test_scene(40, 30);
    TestImage full = scene, half = scene, none = scene, no_values = scene;
    ASSERT_EQ(apply(full, 100, path), 0);
    ASSERT_EQ(apply(half, 50, path), 0);
    ASSERT_EQ(apply(no_values, -1, path), 0);
    EXPECT_TRUE(no_values == full) << "no values means strength 100";
    // The blend is made in linear light on the finished result, so the scene's highlights above
    // white follow the same average as everything else.
    for (size_t i = 0; i < scene.px.size(); i++)
        ASSERT_NEAR(half.px[i], 0.5f * (scene.px[i] + full.px[i]), 1e-6f + 1e-6f * scene.px[i]) << i;

    // The calls above have already run loops on this host, so the count is compared with this
    // saved value and not with 0.
    int loops = host.loops.load();
    EXPECT_EQ(apply(none, 0, path), 0);
    EXPECT_EQ(apply(none, 100, ""), 0) << "nothing happens until a file is chosen";
    // Passes no text at all, which is a different case from the empty path above; both must count
    // as success.
    TestCall no_text({100});
    EXPECT_EQ(lookgrid_apply(no_text.make(none, host.host())), 0);
    EXPECT_TRUE(none == scene);
    EXPECT_EQ(host.loops.load(), loops);
}

TEST_F(Lookgrid, FileIsReadAgainOnEveryCall)
{
    Look dark = [](double r, double g, double b) { return std::array<double, 3>{r * 0.5, g * 0.5, b * 0.5}; };
    std::string path = write("swap.cube", cube_3d(3, affine));
    const TestImage scene = test_scene(30, 20);
    TestImage first = scene, second = scene, third = scene;
    ASSERT_EQ(apply(first, 100, path), 0);
    write("swap.cube", cube_3d(3, dark));
    ASSERT_EQ(apply(second, 100, path), 0);
    // The path is the same for both calls, so a table remembered by name would make these two
    // images equal.
    EXPECT_FALSE(first == second);
    const float *p = scene.at(3, 4);
    expect_near_look(second.at(3, 4),
                     {decode(0.5 * encode(p[0])), decode(0.5 * encode(p[1])), decode(0.5 * encode(p[2]))}, "new look");
    /* gone: the effect fails and the photograph stays */
    ASSERT_EQ(unlink(path.c_str()), 0);
    EXPECT_EQ(apply(third, 100, path), -1);
    EXPECT_TRUE(third == scene);
}

TEST_F(Lookgrid, NeverWaitsOnAPipeNorReadsADeviceOrAHugeFile)
{
    std::string fifo = dir + "/look-pipe.cube";
    // Opening a pipe for reading normally blocks until a writer appears, and this one has none.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string sparse = dir + "/huge.cube";
    {
        int fd = open(sparse.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        // One byte over the limit, so the size alone is enough to refuse it.
        ASSERT_EQ(ftruncate(fd, (off_t)LOOKGRID_FILE_MAX + 1), 0); /* sparse: takes no room */
        close(fd);
    }
    const TestImage scene = test_scene(16, 8);
    for (const std::string &path : {fifo, std::string("/dev/zero"), std::string("/dev/null"), dir, sparse}) {
        SCOPED_TRACE(path);
        TestImage image = scene;
        // Runs on its own thread so that a blocked open can be noticed after 20 seconds. The
        // future's destructor waits for that thread, so the open must be released before the test
        // can leave.
        std::future<int> rc = std::async(std::launch::async, [&] { return apply(image, 100, path); });
        if (rc.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            /* a writer lets a waiting open go, so the test can end */
            int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            // A non-blocking open for writing fails when nobody is reading the pipe, so this
            // cannot hang in its turn, and there may be no descriptor to close.
            if (fd >= 0) close(fd);
            ADD_FAILURE() << "apply is still waiting on " << path;
        }
        EXPECT_EQ(rc.get(), -1);
        EXPECT_TRUE(image == scene);
    }
}
