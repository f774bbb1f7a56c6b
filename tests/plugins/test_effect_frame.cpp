/* What every effect library shares, checked on the built libraries as the
 * program loads them: the one export and its descriptor, the refusals of
 * apply, the channels it must not touch, older edits with fewer values,
 * concurrent calls and any slicing of the parallel loop; and the binaries
 * themselves (their exports and the libraries they need). */
#include "effect_test_host.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <fstream>

#include "test_support.h"

namespace {

// Expected limits and start of one slider, compared with the descriptor exactly and without
// tolerance, so a row must use the same float values as the library, such as 0.3f for edgelift's
// smallest radius. The initial values are also passed to apply by NoValuesMeansTheInitialValues.
struct Slider {
    const char *name;
    float min, max, initial;
};

// Each mask has one bit per index, lowest first. Onepass's 0x0e sets bits 1, 2 and 3 and so covers
// Exposure, Light and Depth, while its 0x70 sets bits 4 to 6. Inserting a slider in the middle of
// a row shifts the bits of the sliders after it.
struct Pack {
    const char *name;
    unsigned params, texts, colors;
};

/* One library: its descriptor as the user and the sidecars see it, and a
 * call that changes a photograph. */
struct Expected {
    // Rows are filled by position, so the order of the fields here is the order of the table. This
    // name finds the loaded library, forms the path of the .so file and ends the gtest name, so it
    // must be unique and hold only letters, digits or underscores.
    const char *library;
    const char *id, *name, *description, *version;
    int stage;
    std::vector<Slider> sliders;
    std::vector<std::pair<const char *, int>> texts; /* name, flags */
    std::vector<std::vector<float>> colors;          /* initial RGBA */
    // With entries, the descriptor must have a table and each listed entry is compared by index.
    std::vector<int> color_params;                   /* empty: NULL */
    int colors_optional;
    std::vector<Pack> packs;
    bool marks; /* overlay and drag */
    // Bit mask over the sliders, as in the packs: watermark's 0x1e00 is bits 9 to 12, its four
    // sliders that run from 0 to 1.
    unsigned toggles;
    int max_instances;
    // Must visibly change test_scene, or FourthChannelKeptBitForBitAndColoursAsWithThree fails.
    // Strong values also give the threading tests something to compare.
    std::vector<float> values;           /* a call that changes the scene */
    std::vector<std::string> texts_used; /* its texts */
    // Flat list of four floats per colour, so huekeeper's six colours take 24. Its row differs
    // from initial_colors only in the fourth value of the first and third colours, 1 instead of 0.
    std::vector<float> colors_used;      /* its colours */
    // Passed with both calls of NoValuesMeansTheInitialValues. They are kept apart from texts
    // because that list holds only names and flags.
    std::vector<std::string> initial_texts;
    std::vector<float> initial_colors;
    // Checked both ways: true demands an untouched photograph and no parallel loop, false demands
    // that the initial values change it. A library that starts at a visible strength, like
    // onepass, must have false.
    bool initial_does_nothing; /* the initial values leave the photograph and return at once */
};

/* A small look for lookgrid's row: a 5^3 table that warms, darkens blue and
 * lifts the shadows, written once into the test's own folder. */
std::string frame_look()
{
    std::string text = "TITLE \"frame\"\nLUT_3D_SIZE 5\n";
    char row[96];
    // The .cube format lists its entries with red changing fastest, so r has to be the innermost
    // loop; swapping the loops would exchange the colour axes.
    for (int b = 0; b < 5; b++)
        for (int g = 0; g < 5; g++)
            for (int r = 0; r < 5; r++) {
                // Five points span 0 to 1, hence the division by 4. The second entry (r = 1, g = b
                // = 0) has fr = 0.25 and becomes 0.05 + 0.95 * 0.5 = 0.525, 0.02, 0. Blue at the
                // middle, 0.5, drops to 0.8 * 0.25 = 0.2.
                float fr = r / 4.0f, fg = g / 4.0f, fb = b / 4.0f;
                snprintf(row, sizeof row, "%.6f %.6f %.6f\n", 0.05f + 0.95f * std::sqrt(fr), 0.02f + 0.9f * fg,
                         0.8f * fb * fb);
                text += row;
            }
    std::string path = test_make_dir("frame-look") + "/warm.cube";
    EXPECT_TRUE(test_write_file(path, text));
    return path;
}

const std::vector<Expected> &libraries()
{
    // A function's static is built on the first call only, so frame_look writes its file once
    // however often the table is asked for. The const char pointers refer to string literals and
    // stay valid in the copies gtest makes.
    static const std::vector<Expected> table = {
        {"lookgrid", "lookgrid", "Colour look (.cube)", "A colour look from a .cube file, such as a film emulation",
         "1.0", VELT_PLUGIN_STAGE_DEVELOP, {{"Strength", 0, 100, 100}}, {{"Look file (.cube)", VELT_PLUGIN_TEXT_PATH}},
         {}, {}, 0, {}, false, 0, 1, {80}, {frame_look()}, {}, {""}, {}, true},
        {"dehaze", "dehaze", "Dehaze", "Takes the haze of distance out of a landscape, or puts some in", "1.0",
         VELT_PLUGIN_STAGE_DEVELOP, {{"Amount", -100, 100, 0}}, {}, {}, {}, 0, {}, false, 0, 1, {70}, {}, {}, {}, {},
         true},
        {"onepass", "onepass", "Onepass", "One click fix of exposure, light, depth, cast and vibrance", "1.0",
         VELT_PLUGIN_STAGE_DEVELOP,
         {{"Strength", 0, 100, 100},
          {"Exposure", 0, 100, 70},
          {"Light", 0, 100, 50},
          {"Depth", 0, 100, 30},
          {"Colour cast", 0, 100, 50},
          {"Vibrance", 0, 100, 30},
          {"Skin", 0, 100, 70}},
         {}, {}, {}, 0, {{"Tone", 0x0e, 0, 0}, {"Colour", 0x70, 0, 0}}, false, 0, 1,
         {90, 100, 80, 60, 100, 70, 40}, {}, {}, {}, {}, false},
        {"watermark", "watermark", "Watermark", "Stamps text or a small image onto an export", "1.0",
         VELT_PLUGIN_STAGE_OUTPUT,
         {{"Position", 0, 9, 8},
          {"Opacity", 0, 100, 60},
          {"Size", 1, 100, 20},
          {"Rotation", -180, 180, 0},
          {"Margin", 0, 25, 3},
          {"Across", 0, 100, 50},
          {"Down", 0, 100, 50},
          {"Align", 0, 2, 1},
          {"Line spacing", 50, 300, 100},
          {"Bold", 0, 1, 0},
          {"Italic", 0, 1, 0},
          {"Underline", 0, 1, 0},
          {"Strike", 0, 1, 0}},
         {{"Text", VELT_PLUGIN_TEXT_MULTILINE},
          {"Image", VELT_PLUGIN_TEXT_PATH},
          {"Font", VELT_PLUGIN_TEXT_PATH | VELT_PLUGIN_TEXT_FONT}},
         {{1, 1, 1, 1}}, {}, 0,
         {{"Placement", 0x79, 0, 0}, {"Mark", 0x1f86, 0x7, 0x1}}, true, 0x1e00, 4,
         {4, 80, 45, 17, 3, 50, 50, 1, 120, 1, 0, 1, 0}, {"Veltrano\nwide line two", "", ""},
         {1.0f, 0.5f, 0.25f, 0.9f}, {"(c)", "", ""}, {1, 1, 1, 1}, false},
        {"edgelift", "edgelift", "Sharpen, two radii", "Fine and coarse sharpening with the halos held down", "1.0",
         VELT_PLUGIN_STAGE_DEVELOP,
         {{"Fine", 0, 200, 0}, {"Coarse", 0, 200, 0}, {"Radius", 0.3f, 4, 1}, {"Halo limit", 0, 100, 70},
          {"Edges only", 0, 100, 0}},
         {}, {}, {}, 0, {{"Amounts", 0x03, 0, 0}, {"Limits", 0x18, 0, 0}}, false, 0, 1, {120, 80, 1.5f, 50, 20},
         {}, {}, {}, {}, true},
        {"huekeeper", "huekeeper", "Huekeeper", "Black and white, except the colours you choose to keep", "1.0",
         VELT_PLUGIN_STAGE_DEVELOP,
         {{"Range of colour 1", 0, 100, 30},
          {"Range of colour 2", 0, 100, 30},
          {"Range of colour 3", 0, 100, 30},
          {"Range of colour 4", 0, 100, 30},
          {"Range of colour 5", 0, 100, 30},
          {"Range of colour 6", 0, 100, 30},
          {"Softness", 0, 100, 40},
          {"Amount", 0, 100, 100}},
         {},
         {{0.85f, 0.1f, 0.1f, 0},
          {0.95f, 0.6f, 0.1f, 0},
          {0.2f, 0.7f, 0.2f, 0},
          {0.1f, 0.7f, 0.8f, 0},
          {0.15f, 0.3f, 0.9f, 0},
          {0.8f, 0.2f, 0.75f, 0}},
         {0, 1, 2, 3, 4, 5}, 1, {{"Kept colours", 0x3f, 0, 0x3f}}, false, 0, 1, {60, 30, 30, 30, 30, 30, 20, 90}, {},
         {0.85f, 0.1f, 0.1f, 1, 0.95f, 0.6f, 0.1f, 0, 0.2f, 0.7f, 0.2f, 1, 0.1f, 0.7f, 0.8f, 0, 0.15f, 0.3f, 0.9f, 0,
          0.8f, 0.2f, 0.75f, 0},
         {},
         {0.85f, 0.1f, 0.1f, 0, 0.95f, 0.6f, 0.1f, 0, 0.2f, 0.7f, 0.2f, 0, 0.1f, 0.7f, 0.8f, 0, 0.15f, 0.3f, 0.9f, 0,
          0.8f, 0.2f, 0.75f, 0},
         false},
        {"silverdust", "silverdust", "Silverdust", "Adds grain that is the same every time it is drawn", "1.0",
         VELT_PLUGIN_STAGE_DEVELOP, {{"Strength", 0, 100, 0}, {"Size", 1, 8, 2}, {"In shadows", 0, 100, 50}}, {}, {},
         {}, 0, {}, false, 0, 1, {60, 2, 40}, {}, {}, {}, {}, true},
        {"vignette", "vignette", "Vignette", "Darkens or lifts the corners of the cropped photograph", "1.0",
         VELT_PLUGIN_STAGE_DEVELOP,
         {{"Amount", -100, 100, 0}, {"Midpoint", 10, 100, 50}, {"Roundness", -100, 100, 0}, {"Feather", 0, 100, 60}},
         {}, {}, {}, 0, {{"Shape", 0x0e, 0, 0}}, false, 0, 1, {-70, 40, 30, 50}, {}, {}, {}, {}, true},
        {"monomix", "monomix", "Selective black and white", "Monochrome with a weight per colour and a print tone",
         "1.1", VELT_PLUGIN_STAGE_DEVELOP,
         {{"Red weight", 0, 200, 100},
          {"Green weight", 0, 200, 100},
          {"Blue weight", 0, 200, 100},
          {"Tone", -100, 100, 0},
          {"Strength", 0, 100, 100}},
         {}, {}, {}, 0, {{"Channel mix", 0x07, 0, 0}}, false, 0, 1, {80, 120, 40, 30, 90}, {}, {}, {}, {}, false},
        {"warmcool", "warmcool", "Warmcool", "Warms one end of the tonal range and cools the other", "1.0",
         VELT_PLUGIN_STAGE_DEVELOP, {{"Highlights", -100, 100, 0}, {"Shadows", -100, 100, 0}, {"Balance", -100, 100, 0}},
         {}, {}, {}, 0, {{"Tones", 0x03, 0, 0}}, false, 0, 1, {60, -40, 20}, {}, {}, {}, {}, true},
    };
    return table;
}

// Fixture run once per row of the table; GetParam gives the row. It keeps no state of its own, so
// each test makes its own host and images.
class EffectFrame : public ::testing::TestWithParam<Expected> {
protected:
    const VELT_PLUGIN *plugin()
    {
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and
        // cannot be used in a function that returns one. A null pointer is therefore reported and
        // still returned.
        const VELT_PLUGIN *p = EffectLibrary::get(GetParam().library).plugin();
        EXPECT_NE(p, nullptr);
        return p;
    }
    /* Applies the library's changing call to image; returns apply's result. */
    int apply_typical(TestImage &image, FakeHost &host)
    {
        // The call is built afresh from the row each time and lives only until apply returns, so
        // two threads can use this method at once with different images.
        const Expected &e = GetParam();
        TestCall call(e.values, e.texts_used, e.colors_used);
        return plugin()->apply(call.make(image, host.host()));
    }
};

/* gtest prints a parameter in test listings: the library's name says it. */
void PrintTo(const Expected &e, std::ostream *os)
{
    *os << e.library;
}

// Gives names such as Libraries/EffectFrame.DescriptorHoldsTheLibrarysValues/dehaze, which can be
// picked with a gtest filter; the default would be a bare index.
std::string library_name(const ::testing::TestParamInfo<Expected> &info)
{
    return info.param.library;
}

} // namespace

// A new row in libraries() gets all the tests of this suite with no further code.
INSTANTIATE_TEST_SUITE_P(Libraries, EffectFrame, ::testing::ValuesIn(libraries()), library_name);

TEST_P(EffectFrame, AnswersOnlyVersionSevenWithOneDescriptor)
{
    const EffectLibrary &lib = EffectLibrary::get(GetParam().library);
    ASSERT_NE(lib.describe, nullptr);
    // Both neighbours of 7 and the extremes of int are tried, so a library that tests for "at
    // least 7" or "at most 7" fails here.
    for (int version : {6, 0, 8, 2, -1, INT_MAX, INT_MIN}) EXPECT_EQ(lib.describe(version), nullptr) << version;
    const VELT_PLUGIN *first = lib.describe(7);
    ASSERT_NE(first, nullptr);
    // The same pointer, not just equal contents: a describe that builds a new descriptor for each
    // call would fail.
    EXPECT_EQ(lib.describe(7), first);
    EXPECT_EQ(lib.describe(6), nullptr); /* asking 7 changed nothing */
}

TEST_P(EffectFrame, DescriptorHoldsTheLibrarysValues)
{
    const Expected &e = GetParam();
    const VELT_PLUGIN *d = plugin();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->abi, 7);
    EXPECT_STREQ(d->id, e.id);
    EXPECT_STREQ(d->name, e.name);
    EXPECT_STREQ(d->description, e.description);
    EXPECT_STREQ(d->author, "Veltrano");
    EXPECT_STREQ(d->version, e.version);
    EXPECT_EQ(d->stage, e.stage);
    EXPECT_NE(d->apply, nullptr);
    // Overlay and drag come as a pair: both present when marks is set, both null otherwise.
    EXPECT_EQ(d->overlay != nullptr, e.marks);
    EXPECT_EQ(d->drag != nullptr, e.marks);
    EXPECT_EQ(d->colors_optional, e.colors_optional);
    if (e.color_params.empty()) {
        EXPECT_EQ(d->color_params, nullptr);
    } else {
        ASSERT_NE(d->color_params, nullptr);
        for (int i = 0; i < (int)e.color_params.size(); i++) EXPECT_EQ(d->color_params[i], e.color_params[i]) << i;
    }
    EXPECT_EQ(d->toggle_params, e.toggles);
    EXPECT_EQ(d->max_instances, e.max_instances);

    // The counts are asserted before each loop, since the loop also indexes the expected list and
    // a longer descriptor would read past its end.
    ASSERT_EQ(d->param_count, (int)e.sliders.size());
    for (int i = 0; i < d->param_count; i++) {
        const VELT_PLUGIN_PARAM &p = d->params[i];
        SCOPED_TRACE(e.sliders[i].name);
        EXPECT_STREQ(p.name, e.sliders[i].name);
        EXPECT_EQ(p.min, e.sliders[i].min);
        EXPECT_EQ(p.max, e.sliders[i].max);
        EXPECT_EQ(p.initial, e.sliders[i].initial);
        ASSERT_NE(p.help, nullptr);
        // The help text itself is not in the table; it only has to have at least 21 characters.
        EXPECT_GT(std::strlen(p.help), 20u);
    }
    ASSERT_EQ(d->text_count, (int)e.texts.size());
    // The pointer must be null exactly when the list is empty; a pointer to an unused array fails.
    // Colours and packs follow the same rule.
    EXPECT_EQ(d->texts == nullptr, e.texts.empty());
    for (int i = 0; i < d->text_count; i++) {
        EXPECT_STREQ(d->texts[i].name, e.texts[i].first);
        EXPECT_EQ(d->texts[i].flags, e.texts[i].second);
    }
    ASSERT_EQ(d->color_count, (int)e.colors.size());
    EXPECT_EQ(d->colors == nullptr, e.colors.empty());
    for (int i = 0; i < d->color_count; i++)
        for (int c = 0; c < 4; c++) EXPECT_EQ(d->colors[i].initial[c], e.colors[i][c]);
    ASSERT_EQ(d->pack_count, (int)e.packs.size());
    EXPECT_EQ(d->packs == nullptr, e.packs.empty());
    for (int i = 0; i < d->pack_count; i++) {
        EXPECT_STREQ(d->packs[i].name, e.packs[i].name);
        EXPECT_EQ(d->packs[i].param_mask, e.packs[i].params);
        EXPECT_EQ(d->packs[i].text_mask, e.packs[i].texts);
        EXPECT_EQ(d->packs[i].color_mask, e.packs[i].colors);
    }
}

TEST_P(EffectFrame, RefusesCallsItCannotWorkOnAndTouchesNothing)
{
    FakeHost host;
    const VELT_PLUGIN *d = plugin();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->apply(nullptr), -1);

    const Expected &e = GetParam();
    TestCall call(e.values, e.texts_used, e.colors_used);
    TestImage image = test_scene(20, 10);
    VELT_PLUGIN_CALL *c = call.make(image, host.host());
    // The image is taken away after make has filled the rest, so the missing image is the one
    // thing wrong with this call.
    c->image = nullptr;
    EXPECT_EQ(d->apply(c), -1);

    // Sensible size and channel count but no pixels, so the refusal has to come from the null data
    // pointer.
    VELT_PLUGIN_IMAGE bare = {nullptr, 20, 10, 3};
    EXPECT_EQ(d->apply(call.make(&bare, host.host())), -1);

    // Two channels are too few for a colour. The pixels are real here, so the comparison below can
    // show that none was written before the refusal.
    TestImage two(20, 10, 2, 0.25f);
    const TestImage before = two;
    EXPECT_EQ(d->apply(call.make(two, host.host())), -1);
    EXPECT_TRUE(two == before);
    EXPECT_EQ(host.loops.load(), 0); /* refused before any work */
}

TEST_P(EffectFrame, FourthChannelKeptBitForBitAndColoursAsWithThree)
{
    FakeHost host;
    TestImage three = test_scene(61, 37, 3), four = test_scene(61, 37, 4);
    /* a fourth channel of awkward bit patterns */
    const float odd[] = {-0.0f, NAN, INFINITY, -1e30f, 1e-40f, 0.5f};
    // Values that a plain load, calculation and store could alter: the sign of zero, NaN,
    // infinity, a huge negative number and a denormal, which flushing to zero would lose.
    for (size_t i = 0; i < (size_t)61 * 37; i++) four.px[i * 4 + 3] = odd[i % 6];
    const TestImage before = four;
    ASSERT_EQ(apply_typical(three, host), 0);
    ASSERT_EQ(apply_typical(four, host), 0);
    bool changed = false;
    for (size_t i = 0; i < (size_t)61 * 37; i++) {
        // Compared as bytes because == would mislead both ways: NaN never equals itself, and -0.0f
        // equals 0.0f.
        ASSERT_EQ(std::memcmp(&four.px[i * 4 + 3], &before.px[i * 4 + 3], sizeof(float)), 0) << i;
        for (int c = 0; c < 3; c++) {
            // Exact equality, so the pixel stride must not affect the arithmetic. This relies on
            // test_scene giving the same colours for three and four channels.
            ASSERT_EQ(four.px[i * 4 + c], three.px[i * 3 + c]) << i << " " << c;
            changed |= four.px[i * 4 + c] != before.px[i * 4 + c];
        }
    }
    EXPECT_TRUE(changed) << "the call was meant to change the photograph";
}

TEST_P(EffectFrame, NoValuesMeansTheInitialValues)
{
    const Expected &e = GetParam();
    FakeHost host;
    std::vector<float> initial;
    for (const Slider &s : e.sliders) initial.push_back(s.initial);
    TestImage none = test_scene(83, 41), all = none;
    // Texts and colours are the same in both calls, so the slider values are the only difference:
    // none at all against the full list of initial ones.
    TestCall empty({}, e.initial_texts, e.initial_colors), full(initial, e.initial_texts, e.initial_colors);
    EXPECT_EQ(plugin()->apply(empty.make(none, host.host())), 0);
    EXPECT_EQ(plugin()->apply(full.make(all, host.host())), 0);
    EXPECT_TRUE(none == all);
    if (e.initial_does_nothing) {
        EXPECT_TRUE(none == test_scene(83, 41));
        EXPECT_EQ(host.loops.load(), 0); /* and returns at once */
    } else {
        EXPECT_FALSE(none == test_scene(83, 41));
    }
}

TEST_P(EffectFrame, ConcurrentCallsEqualCallsOneAfterTheOther)
{
    FakeHost host;
    TestImage a = test_scene(300, 170), b = test_scene(170, 300);
    // The second image differs in shape and brightness, so sizes, buffers or measurements shared
    // between calls would show up in one of the results.
    for (float &v : b.px) v *= 0.4f;
    // Copied before any apply, because apply works in place and the threads below need the
    // untouched a and b.
    TestImage serial_a = a, serial_b = b;
    ASSERT_EQ(apply_typical(serial_a, host), 0);
    ASSERT_EQ(apply_typical(serial_b, host), 0);
    // Each thread writes only its own result and image, and these are read after both joins.
    // Starting at -1 means a result that was never set counts as a failure.
    int ra = -1, rb = -1;
    std::thread ta([&] { ra = apply_typical(a, host); });
    std::thread tb([&] { rb = apply_typical(b, host); });
    ta.join();
    tb.join();
    EXPECT_EQ(ra, 0);
    EXPECT_EQ(rb, 0);
    EXPECT_TRUE(a == serial_a);
    EXPECT_TRUE(b == serial_b);
}

TEST_P(EffectFrame, SameResultForAnyThreadsAndSlices)
{
    /* 1250 wide: blocks of 2, so grid rows and image rows differ */
    const TestImage scene = test_scene(1250, 97);
    // One thread gives the result every slicing must match. Floating point addition depends on its
    // order, so a library that summed per slice and then joined the sums could differ in the last
    // bits.
    TestImage reference = scene;
    {
        FakeHost host;
        host.threads = 1;
        ASSERT_EQ(apply_typical(reference, host), 0);
    }
    struct Slicing {
        int threads, parts;
    };
    // The scene has 97 rows, a prime number, so 7, 5 or 64 parts cannot divide them evenly and
    // slices of unequal length are covered.
    for (Slicing s : {Slicing{2, 0}, Slicing{2, 7}, Slicing{3, 5}, Slicing{4, 64}}) {
        FakeHost host;
        host.threads = s.threads;
        host.parts = s.parts;
        TestImage image = scene;
        ASSERT_EQ(apply_typical(image, host), 0);
        EXPECT_TRUE(image == reference) << s.threads << " threads, " << s.parts << " parts";
    }
}

// ---- the binaries ----

namespace {

/* Output of a command line built by the test from fixed words and a build
 * path (no outside text reaches it). */
std::string run(const std::string &command)
{
    // Returns only what the command prints; its exit status is dropped and a failed popen gives an
    // empty string. Callers must therefore recognise failure from the text, which is why their
    // commands end in 2>&1.
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (!p) return out;
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
    return out;
}

// Splits at newlines and drops empty lines, so counting the result counts real lines of output.
// The text "a\n\nb" gives "a" and "b"; a last line without a newline is kept.
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

} // namespace

TEST_P(EffectFrame, BinaryExportsOneFunctionAndNeedsOnlyLibcAndLibm)
{
    if (std::string(VELT_PLUGIN_PLAIN_DIR).empty())
        GTEST_SKIP() << "this build passes a sanitizer in its C flags, so no library here is free of its runtime";
    std::string path = std::string(VELT_PLUGIN_PLAIN_DIR) + "/" + GetParam().library + ".so";
    ASSERT_TRUE(std::ifstream(path).good()) << path;

    // An error message from nm lands in the same output, so it fails the checks on count or name
    // and is printed with them.
    std::vector<std::string> symbols = lines_of(run("nm -D --defined-only '" + path + "' 2>&1"));
    ASSERT_EQ(symbols.size(), 1u) << run("nm -D --defined-only '" + path + "' 2>&1");
    // A line of nm reads address, type, name, so the name is what follows the last space. The type
    // T means a global symbol in the code section: the export must be a function, not data.
    EXPECT_EQ(symbols[0].substr(symbols[0].rfind(' ') + 1), "velt_plugin_describe");
    EXPECT_NE(symbols[0].find(" T "), std::string::npos) << symbols[0];

    std::string dynamic = run("readelf -d '" + path + "' 2>&1");
    std::vector<std::string> needed;
    for (const std::string &line : lines_of(dynamic)) {
        if (line.find("(NEEDED)") == std::string::npos) continue;
        size_t open = line.find('['), close = line.find(']');
        ASSERT_NE(open, std::string::npos) << line;
        // From a line ending in "Shared library: [libm.so.6]" this keeps "libm.so.6", without the
        // brackets.
        needed.push_back(line.substr(open + 1, close - open - 1));
    }
    /* a library that calls nothing of libc (or libm) needs none of it */
    EXPECT_NE(dynamic.find("Dynamic section"), std::string::npos) << dynamic;
    // An empty list passes. The check for readelf's heading just above keeps a failed readelf from
    // passing as a library that needs nothing.
    for (const std::string &lib : needed) EXPECT_TRUE(lib == "libc.so.6" || lib == "libm.so.6") << lib;
}
