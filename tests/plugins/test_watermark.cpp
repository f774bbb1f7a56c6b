/* Watermark: its settings, which stamp it makes and at what size, where
 * the mark sits and how it turns, how it blends, what a drag writes and
 * where it snaps, and every failure giving back the stamps it took. The
 * fake host's text is 0.6 px wide per glyph and 1.2 px per line at pixel
 * size px. */
#include "effect_test_host.h"

#include "watermark.h"

namespace {

/* The fake stamp size of text at pixel size px. */
void fake_size(const char *text, int px, int *w, int *h)
{
    // The style is zeroed first, so flags and font stay unset. Text_size also hands back a glyph
    // width that the callers here have no use for.
    VELT_PLUGIN_TEXT_STYLE s{};
    s.text = text;
    s.pixel_size = px;
    s.line_spacing = 1.0f;
    int glyph;
    FakeHost::text_size(&s, w, h, &glyph);
}

/* Values 0..n-1 given, the rest left to their initials. */
std::vector<float> values(std::initializer_list<float> v)
{
    return std::vector<float>(v);
}

// Asks for the mark's rectangle on a w x h frame whose pixel pointer is null, so the overlay has
// to work from the frame's size alone. Without rc a nonzero result fails the test; with rc the
// caller checks it, as the tests for 1 (nothing to stamp) and -1 (failure) do.
VELT_PLUGIN_RECT overlay(FakeHost &host, unsigned w, unsigned h, TestCall &call, int *rc = nullptr)
{
    VELT_PLUGIN_IMAGE image = {nullptr, w, h, 3};
    VELT_PLUGIN_RECT r{};
    int result = watermark_overlay(call.make(&image, host.host()), &r);
    if (rc) *rc = result;
    else EXPECT_EQ(result, 0);
    return r;
}

} // namespace

// Position stays a plain number while opacity, size, margin, across, down and line spacing are
// percentages divided by 100. The host is null here, so reading the settings must not need one.
TEST(Watermark, SettingsWithNoValuesAreTheInitialOnes)
{
    TestCall call;
    TestImage image(1, 1);
    WATERMARK_SETTINGS s;
    watermark_settings(call.make(image, nullptr), &s);
    EXPECT_EQ(s.position, 8.0f);
    EXPECT_FLOAT_EQ(s.opacity, 0.6f);
    EXPECT_FLOAT_EQ(s.size, 0.2f);
    EXPECT_EQ(s.rotation, 0.0f);
    EXPECT_FLOAT_EQ(s.margin, 0.03f);
    EXPECT_FLOAT_EQ(s.across, 0.5f);
    EXPECT_FLOAT_EQ(s.down, 0.5f);
    EXPECT_EQ(s.align, 1);
    EXPECT_FLOAT_EQ(s.line_spacing, 1.0f);
    EXPECT_EQ(s.bold + s.italic + s.underline + s.strike, 0);
    for (float c : s.color) EXPECT_EQ(c, 1.0f);

    // Two values of thirteen: 1 is the position, 2 % becomes 0.02, and the size, being absent,
    // falls back to 0.2. The colour comes in apart from the values, as four floats with alpha
    // last.
    TestCall coloured(values({1, 2}), {}, {0.1f, 0.2f, 0.3f, 0.4f});
    watermark_settings(coloured.make(image, nullptr), &s);
    EXPECT_EQ(s.position, 1.0f);
    EXPECT_FLOAT_EQ(s.opacity, 0.02f);
    EXPECT_FLOAT_EQ(s.size, 0.2f); /* from its initial */
    EXPECT_EQ(s.color[3], 0.4f);
}

// Traces the whole sizing path: the text measures 180 wide at size 100, the mark shall be 200
// wide, so it is rendered at 111 and then scaled to exactly 200.
TEST(Watermark, DefaultMarkSitsBottomRightAtAFifthInWhite)
{
    FakeHost host;
    TestCall call({}, {"(c)"});
    VELT_PLUGIN_RECT r = overlay(host, 1000, 500, call);
    int sw, sh;
    fake_size("(c)", 111, &sw, &sh); /* 1000 x 0.2 x 100 / 180 = 111.1 */
    ASSERT_EQ(host.rendered().back().pixel_size, 111);
    // Stamp sizes are whole pixels, so the mark's height follows from the rendered stamp's own
    // proportions and not from 1.2 x 111.
    float H = sh * 200.0f / sw;
    EXPECT_FLOAT_EQ(r.w, 0.2f);
    EXPECT_FLOAT_EQ(r.h, H / 500);
    EXPECT_FLOAT_EQ(r.x, 0.77f);                 /* 1000 - 200 - 3 % of 1000 */
    EXPECT_FLOAT_EQ(r.y, (500 - H - 30) / 500);  /* 3 % of the long edge from the bottom too */
    EXPECT_EQ(r.rotation, 0.0f);

    // The mark covers x 770 to 970 and y from about 336 to 470. The lit points lie just inside
    // those edges, the points that must stay black a few pixels outside them, plus one far away.
    TestImage image(1000, 500, 3, 0.0f);
    ASSERT_EQ(watermark_apply(call.make(image, host.host())), 0);
    EXPECT_NEAR(image.at(870, 400)[0], 0.6f, 1e-5) << "white at opacity 0.6 over black";
    EXPECT_NEAR(image.at(773, 440)[1], 0.6f, 1e-5);
    EXPECT_NEAR(image.at(966, 340)[2], 0.6f, 1e-5);
    for (auto [x, y] : {std::pair{767, 400}, {973, 400}, {870, 332}, {870, 472}, {100, 100}})
        EXPECT_EQ(image.at(x, y)[0], 0.0f) << x << "," << y;
}

// Places 0 to 8 run row by row from the top left, and 9 is the dragged place. The same 200 px wide
// mark is used throughout, so the rectangle's corner alone tells which place was taken.
TEST(Watermark, PositionsMarginsAndTheDraggedPlace)
{
    FakeHost host;
    int sw, sh;
    fake_size("(c)", 111, &sw, &sh);
    const float W = 200, H = sh * 200.0f / sw;
    struct Row {
        float position;
        float x, y; /* pixels */
    };
    // With a margin of 30 the columns start at 30, (1000 - 200) / 2 = 400 and 1000 - 200 - 30 =
    // 770. Position 11 must end at place 8 and not at the dragged place 9, which would put the
    // mark in the middle here.
    const Row rows[] = {
        {0, 30, 30},           {1, 400, 30},           {2, 770, 30},
        {3, 30, (500 - H) / 2}, {4, 400, (500 - H) / 2}, {5, 770, (500 - H) / 2},
        {6, 30, 470 - H},      {7, 400, 470 - H},      {8, 770, 470 - H},
        {3.4f, 30, (500 - H) / 2}, {3.5f, 400, (500 - H) / 2}, /* rounded */
        {-2, 30, 30},          {11, 770, 470 - H},      /* outside the range */
    };
    for (const Row &r : rows) {
        TestCall call(values({r.position}), {"(c)"});
        VELT_PLUGIN_RECT rect = overlay(host, 1000, 500, call);
        EXPECT_NEAR(rect.x * 1000, r.x, 1e-3) << r.position;
        EXPECT_NEAR(rect.y * 500, r.y, 1e-3) << r.position;
    }
    // Position 9 reads across 25 and down 75 as the mark's centre: 250 of 1000 and 375 of 500
    // pixels. The margin of 3 % plays no part.
    TestCall dragged(values({9, 60, 20, 0, 3, 25, 75}), {"(c)"});
    VELT_PLUGIN_RECT rect = overlay(host, 1000, 500, dragged);
    EXPECT_NEAR(rect.x * 1000, 250 - W / 2, 1e-3);
    EXPECT_NEAR(rect.y * 500, 375 - H / 2, 1e-3);
}

// When both a text and an image path are given, the image is stamped and the text services are not
// asked at all. The grey colour of 0.2 would show at once if it tinted the logo.
TEST(Watermark, ImageWinsOverTextAndKeepsItsColours)
{
    FakeHost host;
    /* a 4 x 2 logo: red, the right half at alpha 0.5 */
    host.images["/logo.png"] = {4, 2, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 0.5f, 1, 0, 0, 0.5f,
                                1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 0.5f, 1, 0, 0, 0.5f};
    // Half of the long edge 400 makes the logo 200 wide, and its 4:2 shape makes it 100 high, so
    // it covers x 100 to 300. Alpha changes at x = 200; the points at 130 and 270 are far enough
    // from there that blending between texels cannot touch them.
    TestCall call(values({4, 100, 50}), {"(c)", "/logo.png"}, {0.2f, 0.2f, 0.2f, 1.0f});
    TestImage image(400, 200, 3, 0.25f);
    ASSERT_EQ(watermark_apply(call.make(image, host.host())), 0);
    EXPECT_TRUE(host.rendered().empty());
    EXPECT_TRUE(host.measured().empty());
    /* the mark is 200 x 100 in the middle: k = 50 per texel */
    EXPECT_NEAR(image.at(130, 100)[0], 1.0f, 1e-5) << "the image's own red, not the colour";
    EXPECT_NEAR(image.at(130, 100)[1], 0.0f, 1e-5);
    EXPECT_NEAR(image.at(270, 100)[0], 0.25f * 0.5f + 0.5f, 1e-5) << "half transparent texels blend half";
    EXPECT_NEAR(image.at(270, 100)[2], 0.25f * 0.5f, 1e-5);
    EXPECT_EQ(image.at(60, 100)[0], 0.25f);

    /* the colour's alpha still applies to an image */
    TestCall faint(values({4, 100, 50}), {"", "/logo.png"}, {1, 1, 1, 0.5f});
    TestImage black(400, 200, 3, 0.0f);
    ASSERT_EQ(watermark_apply(faint.make(black, host.host())), 0);
    EXPECT_NEAR(black.at(130, 100)[0], 0.5f, 1e-5);
}

// Nothing to stamp is not a failure: apply returns 0 and keeps the image, while the overlay
// returns 1 to say that there is no rectangle to show.
TEST(Watermark, NothingToStamp)
{
    FakeHost host;
    struct Row {
        std::vector<float> values;
        std::vector<std::string> texts;
    };
    // The cases are no text and no image, opacity 0, size 0, and a negative opacity. The last one
    // names an image this host does not have; loading it would give -1, so the opacity must be
    // checked before the image is asked for.
    const Row rows[] = {
        {{}, {"", ""}}, {{}, {""}}, {{}, {}}, {{8, 0}, {"(c)"}}, {{8, 60, 0}, {"(c)"}}, {{8, -5}, {"", "/logo.png"}},
    };
    const TestImage scene = test_scene(60, 40);
    for (const Row &r : rows) {
        TestImage image = scene;
        TestCall call(r.values, r.texts);
        EXPECT_EQ(watermark_apply(call.make(image, host.host())), 0);
        EXPECT_TRUE(image == scene);
        int rc;
        overlay(host, 60, 40, call, &rc);
        EXPECT_EQ(rc, 1);
    }
    // One host serves every row, so these two checks cover all of the calls above: no pixel loop
    // was run and no text was measured.
    EXPECT_EQ(host.loops.load(), 0);
    EXPECT_TRUE(host.measured().empty());
}

// The width asked for holds whatever size the stamp could be rendered at. A lone W is 60 wide at
// size 100 and would need size 10000 to reach 6000, beyond the largest of 4096, so scaling the
// stamp must make up the rest. On the portrait frame the width comes out as 1.5 of the frame: the
// fractions may exceed 1.
TEST(Watermark, FullSizeMarkSpansTheLongEdgeWhateverTheText)
{
    FakeHost host;
    host.hollow = true; /* only sizes: a 6000 px stamp need not be drawn */
    for (const char *text : {"(c)", "Veltrano 2024, all rights kept", "W", "two\nlines"}) {
        TestCall call(values({8, 60, 100}), {text});
        VELT_PLUGIN_RECT r = overlay(host, 6000, 4000, call);
        EXPECT_NEAR(r.w * 6000, 6000, 1e-2) << text;
        EXPECT_NEAR(r.x * 6000, -180, 1e-2) << text; /* bottom right: 6000 - 6000 - 3 % */
        TestCall portrait(values({8, 60, 100}), {text});
        r = overlay(host, 4000, 6000, portrait);
        EXPECT_NEAR(r.w * 4000, 6000, 1e-2) << "against the long edge";
    }
}

// Text is not rendered below size 6. Here 3 % of 2000 is 60 px, and 60 x 100 / 2400 asks for size
// 2.5; the stamp is made at 6 and shrunk, so the floor must not make the mark larger.
TEST(Watermark, TinyMarksAreSetAtSixPixelsAndScaledDown)
{
    FakeHost host;
    const std::string text(40, 'x'); /* 2400 wide at 100 */
    TestCall call(values({8, 100, 3}), {text});
    VELT_PLUGIN_RECT r = overlay(host, 2000, 1000, call);
    ASSERT_EQ(host.measured().size(), 1u);
    EXPECT_EQ(host.measured()[0].pixel_size, 100);
    EXPECT_EQ(host.rendered().back().pixel_size, 6); /* wanted 2.5 */
    EXPECT_NEAR(r.w * 2000, 60.0f, 1e-3);          /* still 3 % of the long edge */
    int sw, sh;
    fake_size(text.c_str(), 6, &sw, &sh);
    EXPECT_NEAR(r.h * 1000, sh * 60.0f / sw, 1e-3);

    /* drawn at half a stamp pixel per image pixel: 60 x 3.5 px of white,
     * 60 px (3 %) in from the right and bottom */
    TestImage image(2000, 1000, 3, 0.0f);
    ASSERT_EQ(watermark_apply(call.make(image, host.host())), 0);
    int lit = 0;
    for (unsigned y = 0; y < 1000; y++)
        for (unsigned x = 0; x < 2000; x++) {
            float v = image.at(x, y)[0];
            if (v == 0.0f) continue;
            lit++;
            EXPECT_GE(x, 1879u);
            EXPECT_LE(x, 1941u);
            EXPECT_GE(y, 935u); /* 1000 - 60 - 3.5 */
            EXPECT_LE(y, 941u);
        }
    // The range of x and y above leaves about a pixel for soft edges. This count adds that the
    // mark is really filled, at least 60 x 3 pixels, and not smeared over more than 62 x 6.
    EXPECT_GE(lit, 60 * 3);
    EXPECT_LE(lit, 62 * 6);
}

// W100 and h100 are the text's size measured at 100. The wanted size is long_edge x size x 100 /
// w100, for example 1000 x 0.2 x 100 / 180 = 111. It is kept within 6 and 4096, and also so that
// the stamp's height does not pass the diagonal: 7211.1 x 100 / 7200 gives 100.
TEST(Watermark, PixelSizeFollowsTheMarkAndTheImage)
{
    struct Row {
        double long_edge, diagonal, size;
        int w100, h100, expected;
    };
    const Row rows[] = {
        {6000, 7211.1, 1.0, 180, 120, 3333},   /* as wide as the image */
        {1000, 1118.0, 0.2, 180, 120, 111},
        {200, 223.6, 0.01, 2400, 120, 6},      /* wanted 0.08 */
        {1000, 1118.0, 0.0591, 1000, 120, 6},  /* wanted 5.91 */
        {1000, 1118.0, 0.065, 1000, 120, 7},   /* 6.5 rounds up */
        {100000, 141421, 1.0, 180, 120, 4096}, /* the largest size */
        {6000, 7211.1, 1.0, 180, 7200, 100},   /* 60 lines: no taller than the diagonal */
        {600, 721.1, 1.0, 180, 7200, 10},
    };
    for (const Row &r : rows)
        EXPECT_EQ(watermark_pixel_size(r.long_edge, r.diagonal, r.size, r.w100, r.h100), r.expected)
            << r.long_edge << " " << r.size << " " << r.w100 << " " << r.h100;
}

// Sixty short lines measure 180 x 7200 at size 100. Going by the width alone would ask for size
// 333 and a stamp some 24000 px tall for a 600 x 400 image. The diagonal of 721.1 brings the size
// down to 10, and the small stamp is stretched to the full width instead.
TEST(Watermark, ManyLinesAtFullSizeMakeAStampNoTallerThanTheImageShows)
{
    FakeHost host;
    std::string text = "(c)";
    for (int i = 0; i < 59; i++) text += "\n(c)";
    TestCall call(values({4, 60, 100}), {text});
    VELT_PLUGIN_RECT r = overlay(host, 600, 400, call);
    ASSERT_FALSE(host.rendered().empty());
    int px = host.rendered().back().pixel_size, sw, sh;
    fake_size(text.c_str(), px, &sw, &sh);
    EXPECT_LE(sh, 722) << "the stamp is no taller than the image's diagonal";
    EXPECT_LE((double)sw * sh, 600.0 * 722) << "nor larger than the image can show";
    EXPECT_NEAR(r.w, 1.0f, 1e-5) << "the mark is still as wide as asked";

    /* one line at the same size is rendered at full resolution */
    TestCall one(values({4, 60, 100}), {"(c)"});
    overlay(host, 600, 400, one);
    EXPECT_EQ(host.rendered().back().pixel_size, 333);

    // The mark is now far taller than the frame and runs out at the top and bottom; drawing it
    // must still succeed.
    TestImage image = test_scene(600, 400);
    ASSERT_EQ(watermark_apply(call.make(image, host.host())), 0);
}

TEST(Watermark, RotationTurnsTheMarkClockwise)
{
    /* text stamps whose alpha rises glyph by glyph in reading order: the
     * direction of rising light is the direction the text reads */
    struct Row {
        float rotation;
        int dx, dy;
    };
    // Dx and dy give the reading direction with y pointing down, so 90 degrees reading downwards
    // is a clockwise turn.
    const Row rows[] = {{0, 1, 0}, {90, 0, 1}, {-90, 0, -1}, {180, -1, 0}};
    for (const Row &r : rows) {
        FakeHost host;
        host.text_ramp = true;
        // The mark is 200 px wide, half of 400, so each of the four glyphs takes 50 px and their
        // alphas are 0.25, 0.5, 0.75 and 1.
        TestCall call(values({4, 100, 50, r.rotation}), {"abcd"});
        TestImage image(400, 400, 3, 0.0f);
        ASSERT_EQ(watermark_apply(call.make(image, host.host())), 0);
        /* glyph centres 74 and 25 px either side of the middle */
        const int offsets[4] = {-74, -25, 24, 73};
        for (int g = 0; g < 4; g++) {
            int x = 200 + r.dx * offsets[g], y = 200 + r.dy * offsets[g];
            EXPECT_NEAR(image.at(x, y)[0], (g + 1) / 4.0f, 0.02f) << r.rotation << " glyph " << g;
        }
        /* across the reading direction the mark is about 101 px */
        int across = 0;
        // Swapping dx and dy steps at a right angle to the text through the middle of the mark.
        // That catches a mark whose glyphs are in the right order but whose height was not turned
        // along with them.
        for (int t = -150; t < 150; t++) across += image.at(200 + r.dy * t, 200 + r.dx * t)[0] > 0.1f;
        EXPECT_NEAR(across, 101, 3) << r.rotation;
        VELT_PLUGIN_RECT rect = overlay(host, 400, 400, call);
        // The angle comes back in degrees as it was given; -90 is not turned into 270.
        EXPECT_EQ(rect.rotation, r.rotation);
    }
}

// Opacity 1 with alpha 0.5 and opacity 0.5 with alpha 1 must look alike, since the two are
// multiplied. The check against the untouched scene rules out that both match because nothing was
// drawn.
TEST(Watermark, BlendsThroughOpacityTimesTheColoursAlpha)
{
    FakeHost host;
    const TestImage scene = test_scene(300, 200);
    TestImage half_alpha = scene, half_opacity = scene;
    TestCall a(values({4, 100, 60, 20}), {"Veltrano"}, {1, 1, 1, 0.5f});
    TestCall b(values({4, 50, 60, 20}), {"Veltrano"}, {1, 1, 1, 1});
    ASSERT_EQ(watermark_apply(a.make(half_alpha, host.host())), 0);
    ASSERT_EQ(watermark_apply(b.make(half_opacity, host.host())), 0);
    EXPECT_LE(max_difference(half_alpha, half_opacity), 1e-6f);
    EXPECT_GT(max_difference(half_alpha, scene), 0.2f);

    /* the colour is display-encoded: it is decoded to linear light */
    struct Row {
        float color[3], linear[3];
    };
    // The decoding is the sRGB curve, and the rows reach both of its pieces: 0.5 gives ((0.5 +
    // 0.055) / 1.055)^2.4 = 0.2140, while 0.04 lies on the straight part near black and gives 0.04
    // / 12.92 = 0.0031.
    const Row rows[] = {
        {{1, 1, 1}, {1, 1, 1}},
        {{0.5f, 0.5f, 0.5f}, {0.2140411f, 0.2140411f, 0.2140411f}},
        {{0.2f, 1, 0.04f}, {0.0331048f, 1, 0.0030960f}},
    };
    for (const Row &r : rows) {
        TestImage black(300, 200, 3, 0.0f);
        TestCall call(values({4, 100, 60}), {"(c)"}, {r.color[0], r.color[1], r.color[2], 1});
        ASSERT_EQ(watermark_apply(call.make(black, host.host())), 0);
        for (int c = 0; c < 3; c++) EXPECT_NEAR(black.at(150, 100)[c], r.linear[c], 1e-6) << r.color[c];
    }
}

TEST(Watermark, StyleCarriesTheTextSettings)
{
    struct Row {
        float align;
        int expected;
    };
    // Align is rounded to the nearest whole number first and then checked: 2.4 is still 2, but 2.5
    // becomes 3 and, like 7, falls back to the initial 1 and is not held at 2.
    const Row rows[] = {{1.4f, 1}, {1.5f, 2}, {0.4f, 0}, {0.5f, 1}, {2.4f, 2}, {2.5f, 1}, {-0.4f, 0}, {7, 1}};
    for (const Row &r : rows) {
        FakeHost host;
        TestCall call(values({8, 60, 20, 0, 3, 50, 50, r.align}), {"two\nlines"});
        overlay(host, 500, 300, call);
        ASSERT_EQ(host.rendered().size(), 1u);
        EXPECT_EQ(host.measured()[0].align, r.expected) << r.align;
        EXPECT_EQ(host.rendered()[0].align, r.expected) << r.align;
    }

    FakeHost host;
    // The three texts are the mark's text, the image path and the font path. Flags count as set
    // from 0.5 up, so 0.5 turns bold on and 0.49 leaves italic off.
    TestCall call(values({8, 60, 20, 0, 3, 50, 50, 0, 150, 0.5f, 0.49f, 1, 0}), {"A\nB", "", "/fonts/Serif.ttf"});
    overlay(host, 500, 300, call);
    // Measuring and rendering must ask for the same style apart from the pixel size; otherwise the
    // width measured at 100 would not predict the stamp's.
    for (const AskedStyle &s : {host.measured()[0], host.rendered()[0]}) {
        EXPECT_EQ(s.text, "A\nB");
        EXPECT_EQ(s.font_path, "/fonts/Serif.ttf");
        EXPECT_FLOAT_EQ(s.line_spacing, 1.5f);
        EXPECT_EQ(s.bold, 1);
        EXPECT_EQ(s.italic, 0);
        EXPECT_EQ(s.underline, 1);
        EXPECT_EQ(s.strike, 0);
        EXPECT_EQ(s.align, 0);
    }
    EXPECT_EQ(host.measured()[0].pixel_size, 100);
    FakeHost other;
    TestCall two_texts(values({}), {"A", ""});
    overlay(other, 500, 300, two_texts);
    EXPECT_EQ(other.rendered()[0].font_path, "<null>") << "no font text: the program's face";
}

// A drag passes the rectangle's top left corner as fractions of the frame, while across and down
// store the centre in percent, hence the W / 2 and H / 2 taken off in the call. Across and down
// get the dropped centre even when the mark snaps, and the position alone tells whether a place or
// the dragged centre counts.
TEST(Watermark, DragWritesTheDroppedCentreAndSnapsNearAPlace)
{
    /* 1000 x 800, default mark 200 x H, margin 30: the bottom-right place's
     * centre is (870, 770 - H / 2) */
    int sw, sh;
    fake_size("(c)", 111, &sw, &sh);
    const float W = 200, H = sh * 200.0f / sw, cy = 770 - H / 2;
    struct Row {
        float cx, cy;
        int ended;
        float position, across, down;
    };
    const Row rows[] = {
        {840, cy, 1, 8, 84, cy / 8},   /* 3 % of the long edge away: snaps */
        {820, cy, 1, 9, 82, cy / 8},   /* 5 % away from every place: stays where dropped */
        {870, cy, 0, 9, 87, cy / 8},   /* still moving: no snap */
        {500, 400, 1, 4, 50, 50},      /* the middle */
        {521, 421, 1, 4, 52.1f, 52.625f}, /* 29.7 px from the middle */
        {-300, 2000, 1, 9, 0, 100},    /* dragged off the image: kept within 0..100 */
    };
    for (const Row &r : rows) {
        FakeHost host;
        TestCall call({}, {"(c)"});
        VELT_PLUGIN_IMAGE image = {nullptr, 1000, 800, 3};
        // These are the thirteen values in their order, with across at 5 and down at 6. The drag
        // writes into this array, while the mark's size comes from the call's own values, here
        // none and so the initial ones.
        std::vector<float> v = {8, 60, 20, 0, 3, 50, 50, 1, 100, 0, 0, 0, 0};
        ASSERT_EQ(watermark_drag(call.make(&image, host.host()), (r.cx - W / 2) / 1000, (r.cy - H / 2) / 800, r.ended,
                                 v.data()),
                  0);
        EXPECT_EQ(v[0], r.position) << r.cx << "," << r.cy;
        EXPECT_NEAR(v[5], r.across, 1e-3);
        EXPECT_NEAR(v[6], r.down, 1e-3);
        EXPECT_EQ(v[1], 60.0f); /* the rest untouched */
        EXPECT_EQ(v[4], 3.0f);
    }
}

TEST(Watermark, DragTiesGoToTheHigherPlaceAndValuesStayInRange)
{
    /* 1024 x 1024, margin 0, a mark 1000 wide: the columns' centres are
     * 500, 512 and 524, so a drop at 506 or 518 is as near to two places */
    FakeHost host;
    // The size is 97.65625 %, which a float holds exactly. The check on r.w below makes sure the
    // mark is exactly 1000 wide; a rounding error there would break the ties and the test would
    // prove nothing.
    const float size = 100.0f * 1000 / 1024;
    TestCall call(values({8, 60, size, 0, 0}), {"(c)"});
    VELT_PLUGIN_IMAGE image = {nullptr, 1024, 1024, 3};
    VELT_PLUGIN_RECT r{};
    ASSERT_EQ(watermark_overlay(call.make(&image, host.host()), &r), 0);
    ASSERT_EQ(r.w, 1000.0f / 1024);
    // The drop at 506 is 6 px from both 500 and 512 and goes to place 4, and 518 lies between 512
    // and 524 and goes to 5. The drop at 500 is no tie and shows that place 3 can still be
    // reached.
    for (auto [drop, place] : {std::pair{506.0f, 4.0f}, {518.0f, 5.0f}, {500.0f, 3.0f}}) {
        std::vector<float> v = {8, 60, size, 0, 0, 50, 50, 1, 100, 0, 0, 0, 0};
        ASSERT_EQ(watermark_drag(call.make(&image, host.host()), drop / 1024 - r.w / 2, 0.5f - r.h / 2, 1, v.data()),
                  0);
        EXPECT_EQ(v[0], place) << drop;
    }

    // Drops far outside, infinite or not a number must not reach the stored values. A NaN would
    // fail these comparisons too, so they also prove that none was written.
    for (float x : {-5.0f, -0.4f, 0.3f, 1.7f, NAN, INFINITY, -INFINITY}) {
        std::vector<float> v = {8, 60, 20, 0, 3, 50, 50, 1, 100, 0, 0, 0, 0};
        TestCall c({}, {"(c)"});
        ASSERT_EQ(watermark_drag(c.make(&image, host.host()), x, -x, 1, v.data()), 0);
        EXPECT_GE(v[5], 0.0f) << x;
        EXPECT_LE(v[5], 100.0f) << x;
        EXPECT_GE(v[6], 0.0f) << x;
        EXPECT_LE(v[6], 100.0f) << x;
    }
}

// Each row breaks one step, and apply, overlay and drag must all report -1. An image that cannot
// be read is a failure even though a text is there: the mark does not quietly change to the text.
TEST(Watermark, FailuresGiveBackTheStampAndLeaveTheImage)
{
    struct Row {
        const char *what;
        void (*setup)(FakeHost &);
        std::vector<std::string> texts;
    };
    const Row rows[] = {
        {"measuring fails", [](FakeHost &h) { h.fail_measure = true; }, {"(c)"}},
        {"measures 0 wide", [](FakeHost &h) { h.measure_zero = true; }, {"(c)"}},
        {"rendering fails", [](FakeHost &h) { h.fail_render = true; }, {"(c)"}},
        {"a stamp of 3 channels", [](FakeHost &h) { h.stamp_channels = 3; }, {"(c)"}},
        {"no text services", [](FakeHost &h) { h.no_text_services = true; }, {"(c)"}},
        {"an image and no image service", [](FakeHost &h) { h.no_load_image = true; }, {"", "/logo.png"}},
        {"an image that cannot be read", [](FakeHost &) {}, {"(c)", "/missing.png"}},
    };
    const TestImage scene = test_scene(80, 50);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        FakeHost host;
        r.setup(host);
        // Every row gets this logo, so the row without an image service fails for want of the
        // service and not of the file.
        host.images["/logo.png"] = {1, 1, 1, 1, 1, 1};
        TestImage image = scene;
        TestCall call({}, r.texts);
        EXPECT_EQ(watermark_apply(call.make(image, host.host())), -1);
        EXPECT_TRUE(image == scene);
        int rc;
        overlay(host, 80, 50, call, &rc);
        EXPECT_EQ(rc, -1);
        // Sevens in all thirteen places show that a failed drag writes nothing, not even part of
        // its result.
        std::vector<float> v(13, 7.0f);
        VELT_PLUGIN_IMAGE size = {nullptr, 80, 50, 3};
        EXPECT_EQ(watermark_drag(call.make(&size, host.host()), 0.1f, 0.1f, 1, v.data()), -1);
        EXPECT_EQ(v, std::vector<float>(13, 7.0f));
    }

    FakeHost host;
    TestImage image = scene;
    TestCall call({}, {"(c)"});
    VELT_PLUGIN_CALL *c = call.make(image, nullptr);
    EXPECT_EQ(watermark_apply(c), -1);
    EXPECT_TRUE(image == scene);
    VELT_PLUGIN_RECT r;
    EXPECT_EQ(watermark_overlay(c, &r), -1);
    // The call is made anew with a working host, so the next two results can come only from the
    // null rectangle and the null values.
    c = call.make(image, host.host());
    EXPECT_EQ(watermark_overlay(c, nullptr), -1);
    EXPECT_EQ(watermark_drag(c, 0, 0, 1, nullptr), -1);
    // A frame of height 0 has to be refused, since the rectangle is given as fractions of the
    // frame's width and height.
    VELT_PLUGIN_IMAGE flat = {nullptr, 80, 0, 3};
    EXPECT_EQ(watermark_overlay(call.make(&flat, host.host()), &r), -1);
    EXPECT_EQ(watermark_overlay(nullptr, &r), -1);
}
