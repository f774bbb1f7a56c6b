/*
 * Pins down how an EDIT_PARAMS record is sanitised, compared and hashed. The tests start from
 * zeroed heap records, write out-of-range, NaN or surplus data into them, call
 * edit_params_sanitise and read the repaired fields back. Later tests build on those rules: random
 * records must end valid and unchanged by a second pass, and records that compare equal must
 * sanitise to identical bytes and so to one hash. Since the byte comparison and the hash read the
 * whole struct, data past counts and terminators matters as much as live values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "edit_test_util.h"
#include "q_murmur.h"

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

/* Records are 90 KiB: keep them off the test's stack. */
std::unique_ptr<EDIT_PARAMS> zeroed()
{
    // Plain new without parentheses does not promise zeroed members, so the init call below is
    // what gives the tests their known start.
    std::unique_ptr<EDIT_PARAMS> e(new EDIT_PARAMS);
    edit_params_init(e.get());
    return e;
}

// Stricter than edit_params_equal: 0.0 and -0.0 differ here, while two NaNs with the same bits
// match. Padding and unused array slots count too.
bool same_bytes(const EDIT_PARAMS &a, const EDIT_PARAMS &b) { return memcmp(&a, &b, sizeof(a)) == 0; }

// Covers the raw bytes of the whole struct, so a difference in a field nobody reads can still
// change the result. Two records are only sure to agree after sanitising.
void hash(const EDIT_PARAMS &e, uint64_t out[2]) { ht_murmur3_x64_128(&e, sizeof(e), 0, out); }

} // namespace

TEST(EditRecord, InitGivesAllZeroBytesAndNullIsHarmless)
{
    auto e = zeroed();
    // zeroed() has already run init once. Without this non-zero fill the loop below would pass
    // even if the second init wrote nothing.
    memset(e.get(), 0xA5, sizeof(*e));
    edit_params_init(e.get());
    const unsigned char *b = (const unsigned char *)e.get();
    for (size_t i = 0; i < sizeof(*e); i++) ASSERT_EQ(b[i], 0) << i;
    // The null calls carry no expectation; returning without a crash is the whole check.
    edit_params_init(nullptr);
    edit_params_sanitise(nullptr);
    edit_region_sanitise(nullptr);
    edit_curve_sort(nullptr);
}

TEST(EditSanitise, ZeroRecordOnlyGainsUnitTcaScalesAndStaysDefault)
{
    auto e = zeroed();
    edit_params_sanitise(e.get());
    EXPECT_EQ(e->lens.tca[0], 1.0f);
    EXPECT_EQ(e->lens.tca[1], 1.0f);
    // These two scales are the only fields sanitising may change in a zero record. Putting them
    // back to 0 lets one byte comparison prove that nothing else moved.
    e->lens.tca[0] = e->lens.tca[1] = 0.0f;
    auto z = zeroed();
    EXPECT_TRUE(same_bytes(*e, *z));
    // z was never sanitised, so its scales are still 0: the raw zero record must count as default
    // as well.
    EXPECT_EQ(edit_params_is_default(z.get()), 1);
}

/* One scalar float field, its input and what sanitising makes of it. */
struct ScalarCase {
    const char *name;
    // A pointer to member lets one loop drive many fields, but it only reaches plain float
    // members. Arrays, integers and nested structs need the separate test below.
    float EDIT_PARAMS::*field;
    float in;
    float out;
};

TEST(EditSanitise, ScalarRules)
{
    // Watch the fields where 0 has its own meaning: temperature 0 stays 0 although 100 and -5 both
    // rise to 1500. NaN mostly lands on the lower bound, as exposure does at -5, yet
    // noise_luminance NaN gives 0 and not the negative "off" value. stretch_gradient is rounded as
    // well as clamped: 1.5 becomes 2, 2.4 becomes 2, 7 becomes 3.
    const ScalarCase cases[] = {
        {"temperature 100 K", &EDIT_PARAMS::temperature, 100, 1500},
        {"temperature 0 is as shot", &EDIT_PARAMS::temperature, 0, 0},
        {"temperature -0 is as shot", &EDIT_PARAMS::temperature, -0.0f, 0},
        {"temperature 20000", &EDIT_PARAMS::temperature, 20000, 15000},
        {"temperature NaN", &EDIT_PARAMS::temperature, kNaN, 1500},
        {"temperature -5", &EDIT_PARAMS::temperature, -5, 1500},
        {"tint -inf", &EDIT_PARAMS::tint, -kInf, -150},
        {"exposure 7", &EDIT_PARAMS::exposure, 7, 5},
        {"exposure NaN is the lower bound", &EDIT_PARAMS::exposure, kNaN, -5},
        {"black_point 0.6", &EDIT_PARAMS::black_point, 0.6f, 0.5f},
        {"fill_light -3", &EDIT_PARAMS::fill_light, -3, 0},
        {"saturation 150", &EDIT_PARAMS::saturation, 150, 100},
        {"contrast -0 becomes 0", &EDIT_PARAMS::contrast, -0.0f, 0},
        {"straighten 50", &EDIT_PARAMS::straighten, 50, 45},
        {"perspective -300", &EDIT_PARAMS::perspective_vertical, -300, -200},
        {"sharpen_amount 400", &EDIT_PARAMS::sharpen_amount, 400, 300},
        {"sharpen_radius 0.1", &EDIT_PARAMS::sharpen_radius, 0.1f, 0.3f},
        {"sharpen_radius 0 is the default", &EDIT_PARAMS::sharpen_radius, 0, 0},
        {"sharpen_radius 9", &EDIT_PARAMS::sharpen_radius, 9, 5},
        {"stretch_gradient 1.5", &EDIT_PARAMS::stretch_gradient, 1.5f, 2},
        {"stretch_gradient 2.4", &EDIT_PARAMS::stretch_gradient, 2.4f, 2},
        {"stretch_gradient 7", &EDIT_PARAMS::stretch_gradient, 7, 3},
        {"stretch_gradient -0.4", &EDIT_PARAMS::stretch_gradient, -0.4f, 0},
        {"stretch_gradient NaN", &EDIT_PARAMS::stretch_gradient, kNaN, 0},
        {"smooth_radius 20", &EDIT_PARAMS::smooth_radius, 20, 12},
        {"noise_chroma -0.5 is off", &EDIT_PARAMS::noise_chroma, -0.5f, -1},
        {"noise_chroma 0 is the default", &EDIT_PARAMS::noise_chroma, 0, 0},
        {"noise_chroma -inf is off", &EDIT_PARAMS::noise_chroma, -kInf, -1},
        {"noise_luminance NaN", &EDIT_PARAMS::noise_luminance, kNaN, 0},
        {"noise_luminance 250", &EDIT_PARAMS::noise_luminance, 250, 100},
        {"denoise_keep 101", &EDIT_PARAMS::denoise_keep, 101, 100},
        {"defringe_core -1", &EDIT_PARAMS::defringe_core, -1, 0},
        {"ca_blue 1e30", &EDIT_PARAMS::ca_blue, 1e30f, 100},
    };
    for (const ScalarCase &c : cases) {
        auto e = zeroed();
        e.get()->*c.field = c.in;
        edit_params_sanitise(e.get());
        float got = e.get()->*c.field;
        EXPECT_EQ(got, c.out) << c.name;
        // 0.0f == -0.0f holds, so the comparison above cannot see a negative zero. Its sign bit
        // would still make the bytes, and with them the hash, of equal edits differ.
        EXPECT_FALSE(std::signbit(got) && got == 0.0f) << c.name << " left -0.0";
    }
}

TEST(EditSanitise, ArraysFlagsEnumsAndAutoModes)
{
    auto e = zeroed();
    e->toneeq[8] = 3;
    e->wavelet_gain[0] = 500;
    e->stretch_black[2] = 1;
    e->hsl.lightness[7] = -kInf;
    // Three repairs differ here. An unknown mode falls back to 0, not to the nearest legal value;
    // a flag turns any non-zero number into 1, even -2; rotation wraps in steps of four, so -1
    // becomes 3 and 6 becomes 2.
    e->highlight_mode = 3;
    e->tone_mapper = -1;
    e->lens_auto = 7;
    e->flip_vertical = -2;
    e->quick_render = 5;
    e->rotation = -1;
    // The value 3 sets both mode bits, and only 2 may remain. The pending bits end up within the
    // chosen mode: 6 with mode 2 leaves 2, and further down 0xff with mode 1 leaves 1.
    e->auto_mode = 3;
    e->auto_pending = 6;
    // A negative or NaN scale is replaced by the neutral 1, whereas the entry at index 2 is
    // clamped from 3 down to 1.
    e->lens.tca[0] = -2;
    e->lens.tca[1] = kNaN;
    e->lens.tca[2] = 3;
    e->lens.distortion[0] = 9;
    edit_params_sanitise(e.get());
    EXPECT_EQ(e->toneeq[8], 2);
    EXPECT_EQ(e->wavelet_gain[0], 400);
    EXPECT_EQ(e->stretch_black[2], 0.5f);
    EXPECT_EQ(e->hsl.lightness[7], -100);
    EXPECT_EQ(e->highlight_mode, 0);
    EXPECT_EQ(e->tone_mapper, 0);
    EXPECT_EQ(e->lens_auto, 1);
    EXPECT_EQ(e->flip_vertical, 1);
    EXPECT_EQ(e->quick_render, 1);
    EXPECT_EQ(e->rotation, 3);
    EXPECT_EQ(e->auto_mode, 2u) << "Auto adjust wins over Auto exposure";
    EXPECT_EQ(e->auto_pending, 2u);
    EXPECT_EQ(e->lens.tca[0], 1.0f);
    EXPECT_EQ(e->lens.tca[1], 1.0f);
    EXPECT_EQ(e->lens.tca[2], 1.0f);
    EXPECT_EQ(e->lens.distortion[0], 4.0f);

    // Here 9 is 8 + 1: the unknown high bit is dropped and the valid low one kept, so a stray bit
    // does not cancel the mode.
    e->auto_mode = 9;
    e->auto_pending = 0xff;
    e->rotation = 6;
    edit_params_sanitise(e.get());
    EXPECT_EQ(e->auto_mode, 1u);
    EXPECT_EQ(e->auto_pending, 1u);
    EXPECT_EQ(e->rotation, 2);
}

TEST(EditSanitise, TextsAreTerminatedAndTheirTailsCleared)
{
    auto e = zeroed();
    // Fills the buffer with no terminator at all. Sanitising has to give up the last byte for one,
    // which leaves 47 characters.
    memset(e->denoise_model, 'm', sizeof(e->denoise_model));
    // The 12 bytes are seven letters, a terminator and "junk", so the leftover text starts at
    // index 8, the byte checked below.
    memcpy(e->dcp_profile, "builtin\0junk", 12);
    edit_params_sanitise(e.get());
    EXPECT_EQ(std::string(e->denoise_model), std::string(47, 'm'));
    EXPECT_STREQ(e->dcp_profile, "builtin");
    EXPECT_EQ(e->dcp_profile[8], 0) << "bytes after the terminator are cleared";
}

TEST(EditSanitise, LevelsKeepTheirSumsInRange)
{
    auto e = zeroed();
    // Black wins and the white cut gives way. Input: 0.6 + 0.5 exceeds the limit, so the cut
    // shrinks to 0.38 and the sum is 0.98, leaving a range of 0.02 to divide by. Output: 0.7 + 0.6
    // shrinks to 0.7 + 0.3, as that sum may reach 1.
    e->levels[0] = {0.6f, 0.5f, 3, 0.7f, 0.6f};
    // With black at 0 the sum rule does not bite, so this row shows the limits of the single
    // fields: the input cut stops at 0.95, the output cut at 1 and midtones at -2.
    e->levels[2] = {kNaN, 2, -9, -1, kInf};
    edit_params_sanitise(e.get());
    EXPECT_FLOAT_EQ(e->levels[0].in_black, 0.6f);
    EXPECT_NEAR(e->levels[0].in_white_cut, 0.38f, 1e-6);
    EXPECT_EQ(e->levels[0].midtones, 2);
    EXPECT_FLOAT_EQ(e->levels[0].out_black, 0.7f);
    EXPECT_NEAR(e->levels[0].out_white_cut, 0.3f, 1e-6);
    EXPECT_EQ(e->levels[2].in_black, 0);
    EXPECT_EQ(e->levels[2].in_white_cut, 0.95f);
    EXPECT_EQ(e->levels[2].midtones, -2);
    EXPECT_EQ(e->levels[2].out_black, 0);
    EXPECT_EQ(e->levels[2].out_white_cut, 1);
}

TEST(EditSanitise, CurvesAreSortedAndNearDuplicatesDropped)
{
    auto e = zeroed();
    EDIT_CURVE &c = e->curves[1];
    c.count = 3;
    c.x[0] = 0.5f, c.y[0] = 0.1f;
    c.x[1] = 0.2f, c.y[1] = 0.2f;
    // About 1e-7 above the first point: a distinct float, but too close to keep both.
    c.x[2] = 0.5000001f, c.y[2] = 0.9f;
    c.x[5] = 0.3f; /* garbage past the count */
    edit_params_sanitise(e.get());
    ASSERT_EQ(c.count, 2);
    EXPECT_EQ(c.x[0], 0.2f);
    EXPECT_EQ(c.y[0], 0.2f);
    EXPECT_EQ(c.x[1], 0.5000001f);
    EXPECT_EQ(c.y[1], 0.9f) << "the later point survives with its own y";
    // The slot freed by the dropped point must be zero too, not just the garbage further out, or
    // equal curves would differ in bytes.
    EXPECT_EQ(c.x[2], 0.0f);
    EXPECT_EQ(c.x[5], 0.0f);

    /* Clamping before sorting: values outside 0..1 collapse onto the ends
     * and then thin out. */
    EDIT_CURVE &d = e->curves[0];
    // A count of 40 is cut to the 16 stored points. Even indices clamp to x 0 and odd ones to x 1,
    // so eight points pile up on each end and one of each survives. The NaN y values become 0.
    d.count = 40;
    for (int i = 0; i < 16; i++) d.x[i] = (i % 2) ? 5.0f : -5.0f, d.y[i] = kNaN;
    edit_params_sanitise(e.get());
    ASSERT_EQ(d.count, 2);
    EXPECT_EQ(d.x[0], 0.0f);
    EXPECT_EQ(d.x[1], 1.0f);
    EXPECT_EQ(d.y[1], 0.0f);
}

TEST(EditSanitise, CropRules)
{
    // The origin is clamped first and the size is then trimmed to what is left: x 0.8 leaves a
    // width of 0.2. If no area remains, as with x at 1, a zero height or a NaN width, the whole
    // crop is cleared instead of keeping a half-valid rectangle.
    struct {
        EDIT_CROP in, out;
    } cases[] = {
        {{0.8f, 0.1f, 0.5f, 0.5f}, {0.8f, 0.1f, 0.2f, 0.5f}},
        {{1.0f, 0.1f, 0.5f, 0.5f}, {0, 0, 0, 0}},
        {{0.2f, 0.3f, 0.5f, 0.0f}, {0, 0, 0, 0}},
        {{0.2f, 0.3f, kNaN, 0.5f}, {0, 0, 0, 0}},
        {{-1.0f, 0.5f, 7.0f, 0.75f}, {0, 0.5f, 1, 0.5f}},
        {{0.1f, 0.1f, 0.2f, 0.2f}, {0.1f, 0.1f, 0.2f, 0.2f}},
    };
    for (const auto &c : cases) {
        auto e = zeroed();
        e->crop = c.in;
        edit_params_sanitise(e.get());
        EXPECT_NEAR(e->crop.x, c.out.x, 1e-6) << c.in.x << " " << c.in.w;
        EXPECT_NEAR(e->crop.y, c.out.y, 1e-6);
        EXPECT_NEAR(e->crop.w, c.out.w, 1e-6) << c.in.x << " " << c.in.w;
        EXPECT_NEAR(e->crop.h, c.out.h, 1e-6);
    }
}

TEST(EditSanitise, SpotsRegionsAndDabs)
{
    auto e = zeroed();
    e->layer_count = 2;
    e->layers[0].kind = 7;
    e->layers[0].radius = 4;
    e->layers[1].kind = -3;
    e->layers[1].show_marker = 9;
    e->layers[5].opacity = 1; /* past the count */
    e->region_count = 3;
    e->regions[0].kind = 9;
    // The count claims 600 dabs while the array holds EDIT_MAX_DABS. The kind of 9 ends as a
    // brush, so these dabs are kept and clamped, unlike those of the linear region below.
    e->regions[0].dab_count = 600;
    for (int i = 0; i < EDIT_MAX_DABS; i++) e->regions[0].dabs[i] = {3, -3, 5, -2};
    e->regions[1].kind = EDIT_REGION_LINEAR;
    e->regions[1].dab_count = 4;
    e->regions[1].dabs[0] = {0.5f, 0.5f, 0.1f, 1};
    e->regions[2].kind = EDIT_REGION_BRUSH;
    e->regions[2].dab_count = -2;
    // The bounds are crossed on purpose; the low one must come back as 0.3 and no longer lie above
    // the high one.
    e->regions[2].range_low = 0.8f;
    e->regions[2].range_high = 0.3f;
    // The colour values only count while a colour is picked, so the flag must be on for the
    // clamping to 1.5 and -0.5 to be seen.
    e->regions[2].colour_range_on = 1;
    e->regions[2].colour_range[0] = 2;
    e->regions[2].colour_range[1] = -1;
    edit_params_sanitise(e.get());

    EXPECT_EQ(e->layers[0].kind, 0);
    EXPECT_EQ(e->layers[0].radius, 1);
    EXPECT_EQ(e->layers[1].kind, 0);
    EXPECT_EQ(e->layers[1].show_marker, 1);
    EXPECT_EQ(e->layers[5].opacity, 0);
    EXPECT_EQ(e->regions[0].kind, EDIT_REGION_BRUSH);
    EXPECT_EQ(e->regions[0].dab_count, 512) << "a brush of 600 dabs keeps 512";
    EXPECT_EQ(e->regions[0].dabs[511].x, 2);
    EXPECT_EQ(e->regions[0].dabs[511].y, -1);
    EXPECT_EQ(e->regions[0].dabs[511].radius, 2);
    EXPECT_EQ(e->regions[0].dabs[511].strength, -1);
    EXPECT_EQ(e->regions[1].dab_count, 0) << "a linear region loses its dabs";
    EXPECT_EQ(e->regions[1].dabs[0].x, 0);
    EXPECT_EQ(e->regions[2].dab_count, 0);
    EXPECT_EQ(e->regions[2].range_low, 0.3f);
    EXPECT_EQ(e->regions[2].colour_range[0], 1.5f);
    EXPECT_EQ(e->regions[2].colour_range[1], -0.5f);
}

TEST(EditSanitise, PluginSlots)
{
    auto e = zeroed();
    e->plugin_count = 20;
    EDIT_PLUGIN_SLOT &s = e->plugins[0];
    memset(s.id, 'x', sizeof(s.id));
    s.enabled = 3;
    s.value_count = 3;
    // Plug-in values beyond the limit are reset to 0, not clamped to it, unlike the scalar fields.
    s.values[0] = 2e9f;
    s.values[1] = -1e9f;
    s.values[2] = 123.5f;
    s.values[3] = 7; /* past value_count */
    s.text_count = 1;
    memset(s.texts[0], 'a', EDIT_PLUGIN_TEXT_SIZE);
    strcpy(s.texts[1], "beyond the count");
    s.color_count = 9;
    // The loop fills every colour in the array, whatever color_count says, so the last one at
    // index 5 has data to check once the count of 9 is cut to 6.
    for (auto &c : s.colors) c[0] = 2, c[1] = -1, c[2] = kNaN, c[3] = 0.5f;
    edit_params_sanitise(e.get());

    EXPECT_EQ(e->plugin_count, 12);
    EXPECT_EQ(strlen(s.id), 31u);
    EXPECT_EQ(s.enabled, 1);
    EXPECT_EQ(s.values[0], 0) << "2e9 is no plug-in value";
    EXPECT_EQ(s.values[1], 0);
    EXPECT_EQ(s.values[2], 123.5f);
    EXPECT_EQ(s.values[3], 0);
    EXPECT_EQ(strlen(s.texts[0]), 511u);
    /* Deliberately stricter than "texts past the count keep their bytes":
     * nothing reads them, and equal slots must be equal bytes. */
    EXPECT_EQ(s.texts[1][0], 0);
    EXPECT_EQ(s.color_count, 6);
    EXPECT_EQ(s.colors[5][0], 1);
    EXPECT_EQ(s.colors[5][1], 0);
    EXPECT_EQ(s.colors[5][2], 0);
    EXPECT_EQ(s.colors[5][3], 0.5f);
}

/* The property: whatever the bytes, sanitising stays in bounds (ASan),
 * leaves every invariant true, and a second pass changes nothing. */
TEST(EditSanitise, HostileRecordsEndValidAndIdempotent)
{
    // The fixed seed replays the same generator sequence on each run, so the round number in a
    // failure message leads back to the same record.
    std::mt19937_64 rng(20261213);
    auto e = zeroed(), once = zeroed(), twice = zeroed();
    for (int round = 0; round < 400; round++) {
        edit_fill_hostile(*e, rng);
        *once = *e;
        edit_params_sanitise(once.get());
        auto violations = edit_invariant_violations(*once);
        // front() on an empty list would be undefined, but the message is only evaluated when the
        // assertion fails, and then the list has an entry.
        ASSERT_TRUE(violations.empty()) << "round " << round << ": " << violations.front();
        *twice = *once;
        edit_params_sanitise(twice.get());
        ASSERT_TRUE(same_bytes(*once, *twice)) << "round " << round;
        // Compares the raw record with its sanitised copy: equality has to judge both by their
        // sanitised meaning, not by the stored numbers.
        ASSERT_EQ(edit_params_equal(e.get(), once.get()), 1) << "round " << round;
        ASSERT_EQ(edit_params_equal(e.get(), e.get()), 1) << "NaN fields must not break self-equality";
    }
}

/* Equal edits hash equal: two records that differ only where nobody reads
 * (garbage past counts and terminators, -0.0 against 0.0, an unpicked
 * colour) compare equal and sanitise to the same bytes and hash. */
TEST(EditSanitise, EqualEditsSanitiseToIdenticalBytes)
{
    std::mt19937_64 rng(77);
    auto a = zeroed(), b = zeroed();
    for (int round = 0; round < 200; round++) {
        edit_fill_hostile(*a, rng);
        edit_params_sanitise(a.get());
        // edit_params_equal ignores these flags, but they are part of the bytes compared below.
        // They are cleared before the copy so that both records start with them at 0.
        a->quick_render = 0;
        for (auto &s : a->layers) s.show_marker = 0;
        for (auto &r : a->regions) r.show_mask = 0;
        *b = *a;
        edit_scribble_ignored(*b, rng);
        ASSERT_EQ(edit_params_equal(a.get(), b.get()), 1) << "round " << round;
        // Only b needs a second pass. a was sanitised before its flags were cleared and must
        // already be in its final form.
        edit_params_sanitise(b.get());
        ASSERT_TRUE(same_bytes(*a, *b)) << "round " << round;
        uint64_t ha[2], hb[2];
        hash(*a, ha);
        hash(*b, hb);
        ASSERT_EQ(ha[0], hb[0]);
        ASSERT_EQ(ha[1], hb[1]);
    }
}

TEST(EditEqual, RunTimeFlagsAndUnreadBytesDoNotCountButValuesDo)
{
    auto a = zeroed(), b = zeroed();
    EXPECT_EQ(edit_params_equal(a.get(), nullptr), 0);
    EXPECT_EQ(edit_params_equal(nullptr, b.get()), 0);
    EXPECT_EQ(edit_params_is_default(nullptr), 0);

    // The counts make slot 0 of both lists live. At count 0 the differences set below would be
    // ignored simply for lying past the end.
    a->layer_count = b->layer_count = 1;
    a->region_count = b->region_count = 1;
    b->quick_render = 1;
    b->layers[0].show_marker = 1;
    b->regions[0].show_mask = 1;
    b->regions[0].colour_range[0] = 0.9f; /* no colour picked */
    EXPECT_EQ(edit_params_equal(a.get(), b.get()), 1);

    // Different numbers with one meaning: 20000 sanitises to 15000, and any negative noise value
    // to -1, so the records stay equal.
    a->temperature = 20000;
    b->temperature = 15000;
    a->noise_chroma = -5;
    b->noise_chroma = -1;
    EXPECT_EQ(edit_params_equal(a.get(), b.get()), 1);

    b->exposure = 0.5f;
    EXPECT_EQ(edit_params_equal(a.get(), b.get()), 0);
    // Exposure is put back first; otherwise the next unequal result would say nothing about the
    // colour flag.
    b->exposure = 0;
    b->regions[0].colour_range_on = 1;
    EXPECT_EQ(edit_params_equal(a.get(), b.get()), 0);

    auto c = zeroed();
    // The init writes 1 into several lens fields, so this record is no longer all zero bytes and a
    // plain memcmp with a zero record would call it changed.
    edit_lens_init(&c->lens);
    EXPECT_EQ(edit_params_is_default(c.get()), 1) << "an identity lens is no change, whatever its bytes";
    c->lens.distortion[0] = 1.01f;
    EXPECT_EQ(edit_params_is_default(c.get()), 0);
}
