/*
 * Checks an edit record against limits and byte-level rules written out here, and makes two kinds
 * of altered records for tests. The check hands one Checker through the helpers for curves,
 * levels, plug-in slots and regions; they set its prefix and add to one list of texts, which
 * becomes the result, and a finding does not end the check. The hostile fill covers the record
 * with random bytes first and then plants special floats and counts over them, so its order
 * matters. The scribbler needs a record whose counts are within their limits, because it uses them
 * unclamped as offsets and sizes.
 */
#include "edit_test_util.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {

/* Names are put together only when something fails: the checker runs on
 * every field of hundreds of records. */
struct Checker {
    // Texts in the order the checks run. An array field adds one per bad element, so a single
    // field can appear several times.
    std::vector<std::string> out;
    std::string prefix; /* the sub-record being checked, "" at the top */

    // Joins prefix, what and detail without a separator, so a dot or space has to come with what:
    // prefix "curves[2]" and ".count" give "curves[2].count out of range: 99".
    void fail(const char *what, const std::string &detail = std::string())
    {
        out.push_back(prefix + what + detail);
    }

    /* A canonical float in lo..hi: a number, not -0.0. */
    void range(const char *what, float v, float lo, float hi, int index = -1)
    {
        // NaN needs its own test because both comparisons are false for it. The bounds themselves
        // are allowed.
        bool bad = std::isnan(v) || v < lo || v > hi;
        // -0.0 compares equal to 0.0 and so passes the bounds of a 0..1 field; the sign bit alone
        // tells them apart.
        bool negzero = v == 0.0f && std::signbit(v);
        if (!bad && !negzero) return;
        std::string at = index >= 0 ? "[" + std::to_string(index) + "]" : "";
        // Where 0 lies outside lo..hi, -0.0 breaks both rules and is reported as out of range.
        fail(what, at + (bad ? " out of range: " + std::to_string(v) : " is -0.0"));
    }
    void ranges(const char *what, const float *v, int n, float lo, float hi)
    {
        for (int i = 0; i < n; i++) range(what, v[i], lo, hi, i);
    }
    // For fields where 0 is allowed although it lies outside lo..hi, such as a temperature of 0
    // beside 1500..15000. A -0.0 does not take the early return and is reported by range().
    void zero_or_range(const char *what, float v, float lo, float hi)
    {
        if (v == 0.0f && !std::signbit(v)) return;
        range(what, v, lo, hi);
    }
    void int_range(const char *what, int32_t v, int32_t lo, int32_t hi)
    {
        if (v < lo || v > hi) fail(what, " out of range: " + std::to_string(v));
    }
    // Stops at the first non-zero byte, so a block of garbage gives one text instead of thousands.
    // With n = 0, as when a count is at its cap, there is nothing to check and p is not read.
    void zero_bytes(const char *what, const void *p, size_t n)
    {
        const unsigned char *b = (const unsigned char *)p;
        for (size_t i = 0; i < n; i++) {
            if (b[i] != 0) {
                fail(what, " has a non-zero byte at " + std::to_string(i));
                return;
            }
        }
    }
    /* NUL inside the buffer and nothing but NULs after it. */
    void text(const char *what, const char *t, size_t size)
    {
        // strnlen returns size when the buffer holds no NUL, and does not read beyond it.
        size_t len = strnlen(t, size);
        if (len == size) {
            fail(what, " is not terminated");
            return;
        }
        // Starts at the terminator itself, so the reported position counts from there: after a
        // text of 4 characters, a stray byte at t[10] is reported at 6.
        zero_bytes(what, t + len, size - len);
    }
    void hsl(const EDIT_HSL &h)
    {
        ranges("hsl.hue", h.hue, 8, -100, 100);
        ranges("hsl.saturation", h.saturation, 8, -100, 100);
        ranges("hsl.lightness", h.lightness, 8, -100, 100);
    }
};

void check_curve(Checker &c, const std::string &name, const EDIT_CURVE &cv)
{
    c.prefix = name;
    c.int_range(".count", cv.count, 0, EDIT_MAX_CURVE_POINTS);
    // The count may just have failed its check, so it is clamped before it is used as a loop bound
    // or offset: -3 becomes 0, and a huge count becomes the cap. The points that do exist are then
    // still checked.
    int n = std::max(0, std::min(cv.count, EDIT_MAX_CURVE_POINTS));
    c.ranges(".x", cv.x, n, 0, 1);
    c.ranges(".y", cv.y, n, 0, 1);
    // Neighbours must lie at least 1e-6 apart: 0.5 and 0.5000001 ascend but fail. The subtraction
    // is done in double, and the negated comparison makes a NaN fail too. Curves of 0 or 1 points
    // have no pair to compare.
    for (int i = 1; i < n; i++)
        if (!((double)cv.x[i] - (double)cv.x[i - 1] >= 1e-6)) c.fail(" points not ascending");
    // Entries past the count must be zero bytes, so a -0.0 left there is a finding as well.
    c.zero_bytes(" unused x", cv.x + n, sizeof(float) * (size_t)(EDIT_MAX_CURVE_POINTS - n));
    c.zero_bytes(" unused y", cv.y + n, sizeof(float) * (size_t)(EDIT_MAX_CURVE_POINTS - n));
}

void check_levels(Checker &c, const std::string &name, const EDIT_LEVELS &l)
{
    c.prefix = name;
    c.range(".in_black", l.in_black, 0, 0.95f);
    c.range(".in_white_cut", l.in_white_cut, 0, 0.95f);
    // Either cut may reach 0.95 alone, but both share one input range: 0.6 with 0.5 makes 1.1 and
    // fails. The 1e-6 leaves room for float rounding in a sum meant to be exactly 0.98.
    if (l.in_black + l.in_white_cut > 0.98f + 1e-6f) c.fail(" input cuts exceed 0.98");
    c.range(".midtones", l.midtones, -2, 2);
    c.range(".out_black", l.out_black, 0, 1);
    c.range(".out_white_cut", l.out_white_cut, 0, 1);
    // A sum of 1 is still allowed here, where both output ends meet.
    if (l.out_black + l.out_white_cut > 1.0f + 1e-6f) c.fail(" output cuts exceed 1");
}

void check_region(Checker &c, const std::string &name, const EDIT_REGION &r)
{
    c.prefix = name;
    c.int_range(".kind", r.kind, 0, 5);
    c.int_range(".enabled", r.enabled, 0, 1);
    c.int_range(".invert", r.invert, 0, 1);
    c.int_range(".show_mask", r.show_mask, 0, 1);
    // The four coordinates share one name, so the text shows the bad value but not which
    // coordinate held it.
    for (float v : {r.x0, r.y0, r.x1, r.y1}) c.range(".geometry", v, -1, 2);
    c.range(".rx", r.rx, 0, 2);
    c.range(".ry", r.ry, 0, 2);
    c.range(".angle", r.angle, -180, 180);
    c.range(".feather", r.feather, 0, 1);
    c.range(".exposure", r.exposure, -4, 4);
    for (float v : {r.contrast, r.saturation, r.temperature, r.tint, r.highlights, r.shadows, r.clarity,
                    r.sharpness})
        c.range(".adjustment", v, -100, 100);
    c.range(".noise", r.noise, 0, 100);
    c.hsl(r.hsl);
    c.range(".range_low", r.range_low, 0, 1);
    c.range(".range_high", r.range_high, 0, 1);
    // Equal ends pass. A NaN makes this comparison false, but the two range checks before it have
    // reported it by then.
    if (r.range_low > r.range_high) c.fail(" range_low above range_high");
    c.range(".range_smooth", r.range_smooth, 0, 1);
    c.int_range(".colour_range_on", r.colour_range_on, 0, 1);
    // The three components have limits of their own only while the flag is set; otherwise all
    // their bytes must be zero. A flag of 7 is reported above and still takes the first branch.
    if (r.colour_range_on) {
        c.range(".colour_range[0]", r.colour_range[0], 0, 1.5f);
        c.range(".colour_range[1]", r.colour_range[1], -0.5f, 0.5f);
        c.range(".colour_range[2]", r.colour_range[2], -0.5f, 0.5f);
    } else {
        c.zero_bytes(".colour_range unpicked", r.colour_range, sizeof(r.colour_range));
    }
    c.range(".colour_amount", r.colour_amount, 0, 1);
    // The cap depends on the kind: a region that is not a brush may hold no dabs, so a dab_count
    // of 1 fails there.
    c.int_range(".dab_count", r.dab_count, 0, r.kind == EDIT_REGION_BRUSH ? EDIT_MAX_DABS : 0);
    // Clamped to the array's size and not to the kind's cap. A non-brush region with a count of 3
    // is reported for its count, and those 3 dabs are then checked as values, not as unused bytes.
    int n = std::max(0, std::min(r.dab_count, EDIT_MAX_DABS));
    for (int i = 0; i < n; i++) {
        const EDIT_DAB &d = r.dabs[i];
        c.range(".dab.x", d.x, -1, 2);
        c.range(".dab.y", d.y, -1, 2);
        c.range(".dab.radius", d.radius, 0, 2);
        c.range(".dab.strength", d.strength, -1, 1);
    }
    c.zero_bytes(" unused dabs", r.dabs + n, sizeof(EDIT_DAB) * (size_t)(EDIT_MAX_DABS - n));
}

void check_slot(Checker &c, const std::string &name, const EDIT_PLUGIN_SLOT &s)
{
    c.prefix = name;
    c.text(".id", s.id, sizeof(s.id));
    c.int_range(".enabled", s.enabled, 0, 1);
    c.int_range(".value_count", s.value_count, 0, EDIT_MAX_PLUGIN_VALUES);
    c.int_range(".text_count", s.text_count, 0, EDIT_MAX_PLUGIN_TEXTS);
    c.int_range(".color_count", s.color_count, 0, EDIT_MAX_PLUGIN_COLORS);
    int nv = std::max(0, std::min(s.value_count, EDIT_MAX_PLUGIN_VALUES));
    for (int i = 0; i < nv; i++) {
        float v = s.values[i];
        // Written as a negated test so that NaN fails as well. The bounds are exclusive: 1e9
        // itself is refused.
        if (!(v > -1e9f && v < 1e9f)) c.fail(" value out of range");
        if (v == 0.0f && std::signbit(v)) c.fail(" value is -0.0");
    }
    c.zero_bytes(" unused values", s.values + nv, sizeof(float) * (size_t)(EDIT_MAX_PLUGIN_VALUES - nv));
    int nt = std::max(0, std::min(s.text_count, EDIT_MAX_PLUGIN_TEXTS));
    // Walks the whole array, since a text past the count must be zero throughout, while one in use
    // need only be zero from its terminator on.
    for (int t = 0; t < EDIT_MAX_PLUGIN_TEXTS; t++) {
        if (t < nt)
            c.text(".text", s.texts[t], EDIT_PLUGIN_TEXT_SIZE);
        else
            c.zero_bytes(" unused text", s.texts[t], EDIT_PLUGIN_TEXT_SIZE);
    }
    int nc = std::max(0, std::min(s.color_count, EDIT_MAX_PLUGIN_COLORS));
    // The index in the message is that of the component within the colour, 0 to 3, not that of the
    // colour.
    for (int i = 0; i < nc; i++) c.ranges(".color", s.colors[i], 4, 0, 1);
    c.zero_bytes(" unused colours", s.colors + nc, sizeof(s.colors[0]) * (size_t)(EDIT_MAX_PLUGIN_COLORS - nc));
}

// Picks one of 16 values that sit on or beyond typical limits. 1e9, for example, is just refused
// as a plug-in value, while 0.5 is the highest black_point allowed.
float special_float(std::mt19937_64 &rng)
{
    static const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                                     -std::numeric_limits<float>::quiet_NaN(),
                                     std::numeric_limits<float>::infinity(),
                                     -std::numeric_limits<float>::infinity(),
                                     -0.0f, 0.0f, 1e30f, -1e30f, 1e9f, -1e9f, 0.5f, -0.5f,
                                     std::numeric_limits<float>::denorm_min(), 1.0f, 2.0f, 100.0f};
    return specials[rng() % (sizeof(specials) / sizeof(specials[0]))];
}

// Half of the draws break the limit: negative, the two int32 extremes, or 1 to 1000 too many. The
// other half are usable, one being the cap itself. With a cap of 10, case 3 gives 11 to 1010.
int32_t hostile_count(std::mt19937_64 &rng, int32_t cap)
{
    switch (rng() % 8) {
    case 0: return -1 - (int32_t)(rng() % 1000);
    case 1: return std::numeric_limits<int32_t>::max();
    case 2: return std::numeric_limits<int32_t>::min();
    case 3: return cap + 1 + (int32_t)(rng() % 1000);
    case 4: return cap;
    // The modulus is cap + 1 so that the cap can come up here too.
    default: return (int32_t)(rng() % (uint64_t)(cap + 1));
    }
}

} // namespace

std::vector<std::string> edit_invariant_violations(const EDIT_PARAMS &e)
{
    Checker c;
    // 0 is accepted beside the range, as it is for sharpen_radius below.
    c.zero_or_range("temperature", e.temperature, 1500, 15000);
    c.range("tint", e.tint, -150, 150);
    c.range("exposure", e.exposure, -5, 5);
    c.range("black_point", e.black_point, 0, 0.5f);
    for (float v : {e.fill_light, e.highlight_recovery, e.shadow_darken, e.highlight_boost})
        c.range("tone 0..100", v, 0, 100);
    for (float v : {e.saturation, e.whites, e.contrast, e.tone_contrast, e.tone_white, e.tone_black, e.clarity,
                    e.vibrance, e.grade_warm, e.grade_tint, e.grade_balance, e.grade_blend, e.distortion,
                    e.vignetting, e.ca_red, e.ca_blue})
        c.range("-100..100 field", v, -100, 100);
    c.ranges("toneeq", e.toneeq, 9, -2, 2);
    c.int_range("highlight_mode", e.highlight_mode, 0, 2);
    c.int_range("tone_mapper", e.tone_mapper, 0, 2);
    for (int i = 0; i < 4; i++) check_curve(c, "curves[" + std::to_string(i) + "]", e.curves[i]);
    c.prefix.clear();
    for (int i = 0; i < 4; i++) check_levels(c, "levels[" + std::to_string(i) + "]", e.levels[i]);
    // The helpers leave their last prefix behind; without this the next texts would begin with
    // "levels[3]".
    c.prefix.clear();
    // Bits 1, 2 and 4 are known, and 1 and 2 exclude each other: 5 and 6 pass, 3 and 7 fail the
    // next check.
    if (e.auto_mode & ~7u) c.fail("auto_mode has unknown bits");
    if ((e.auto_mode & 3u) == 3u) c.fail("auto_mode has bits 1 and 2");
    // Pending bits must be a subset of the mode's bits: mode 4 with pending 5 fails, because bit 1
    // is not in the mode.
    if (e.auto_pending & ~e.auto_mode) c.fail("auto_pending outside auto_mode");
    c.ranges("balance_warm", e.balance_warm, 3, -100, 100);
    c.ranges("balance_tint", e.balance_tint, 3, -100, 100);
    c.ranges("grade_lum", e.grade_lum, 4, -100, 100);
    c.ranges("mixer", e.mixer, 6, -100, 100);
    c.hsl(e.hsl);
    c.range("sharpen_amount", e.sharpen_amount, 0, 300);
    c.zero_or_range("sharpen_radius", e.sharpen_radius, 0.3f, 5);
    c.range("sharpen_threshold", e.sharpen_threshold, 0, 1);
    c.ranges("wavelet_gain", e.wavelet_gain, 6, 0, 400);
    c.ranges("wavelet_denoise", e.wavelet_denoise, 6, 0, 100);
    c.range("stretch_gradient", e.stretch_gradient, 0, 3);
    // A float that must hold 0, 1, 2 or 3. NaN differs from itself, so it is reported here as well
    // as by the range.
    if (e.stretch_gradient != std::floor(e.stretch_gradient)) c.fail("stretch_gradient not whole");
    c.range("stretch_amount", e.stretch_amount, 0, 100);
    c.ranges("stretch_black", e.stretch_black, 3, 0, 0.5f);
    c.range("smooth_amount", e.smooth_amount, 0, 100);
    c.range("smooth_radius", e.smooth_radius, 0, 12);
    // Exactly -1 is accepted beside 0..100; -0.5 is not.
    if (e.noise_luminance != -1.0f) c.range("noise_luminance", e.noise_luminance, 0, 100);
    if (e.noise_chroma != -1.0f) c.range("noise_chroma", e.noise_chroma, 0, 100);
    c.text("denoise_model", e.denoise_model, sizeof(e.denoise_model));
    c.text("lens_profile", e.lens_profile, sizeof(e.lens_profile));
    c.text("dcp_profile", e.dcp_profile, sizeof(e.dcp_profile));
    for (float v : {e.denoise_keep, e.noise_impulse, e.noise_banding, e.defringe_purple, e.defringe_green,
                    e.defringe_core})
        c.range("0..100 field", v, 0, 100);
    for (int32_t f : {e.quick_render, e.lens_auto, e.dcp_no_look, e.dcp_tone_curve, e.flip_horizontal,
                      e.flip_vertical})
        c.int_range("flag", f, 0, 1);
    c.int_range("rotation", e.rotation, 0, 3);
    c.ranges("lens.distortion", e.lens.distortion, 5, -4, 4);
    // The first two of the six values are held near 1, the other four around 0, so the array is
    // checked in two parts.
    c.ranges("lens.tca scale", e.lens.tca, 2, 0.5f, 2);
    c.ranges("lens.tca terms", e.lens.tca + 2, 4, -1, 1);
    c.ranges("lens.vignetting", e.lens.vignetting, 3, -4, 4);
    c.range("straighten", e.straighten, -45, 45);
    c.range("perspective_vertical", e.perspective_vertical, -200, 200);
    c.range("perspective_horizontal", e.perspective_horizontal, -200, 200);
    // Reads four floats in a row from crop.x, so the crop's members must stay adjacent floats.
    c.ranges("crop", &e.crop.x, 4, 0, 1);
    // No rounding slack here, unlike the sums of the levels: the sum computed in float has to stay
    // at or below 1.
    if (e.crop.x + e.crop.w > 1.0f || e.crop.y + e.crop.h > 1.0f) c.fail("crop leaves the image");
    // A crop without width or height has to be all zeros: w = 0 with h = 0.5 fails.
    if ((e.crop.w == 0.0f || e.crop.h == 0.0f) && (e.crop.x || e.crop.y || e.crop.w || e.crop.h))
        c.fail("empty crop not cleared");

    c.int_range("plugin_count", e.plugin_count, 0, EDIT_MAX_PLUGINS);
    int np = std::max(0, std::min(e.plugin_count, EDIT_MAX_PLUGINS));
    for (int i = 0; i < np; i++) check_slot(c, "plugins[" + std::to_string(i) + "]", e.plugins[i]);
    c.prefix.clear();
    // Whole slots are compared byte by byte, so any padding inside them has to be zero too.
    c.zero_bytes("unused plug-in slots", e.plugins + np, sizeof(EDIT_PLUGIN_SLOT) * (size_t)(EDIT_MAX_PLUGINS - np));

    c.int_range("layer_count", e.layer_count, 0, EDIT_MAX_SPOTS);
    int ns = std::max(0, std::min(e.layer_count, EDIT_MAX_SPOTS));
    for (int i = 0; i < ns; i++) {
        // Spots are checked with an empty prefix, so their texts carry no index.
        const EDIT_SPOT &s = e.layers[i];
        c.int_range("spot.kind", s.kind, 0, 3);
        c.int_range("spot.enabled", s.enabled, 0, 1);
        c.int_range("spot.show_marker", s.show_marker, 0, 1);
        for (float v : {s.x, s.y, s.source_x, s.source_y, s.radius, s.feather, s.opacity})
            c.range("spot field", v, 0, 1);
    }
    c.zero_bytes("unused spots", e.layers + ns, sizeof(EDIT_SPOT) * (size_t)(EDIT_MAX_SPOTS - ns));

    c.int_range("region_count", e.region_count, 0, EDIT_MAX_REGIONS);
    int nr = std::max(0, std::min(e.region_count, EDIT_MAX_REGIONS));
    for (int i = 0; i < nr; i++) check_region(c, "regions[" + std::to_string(i) + "]", e.regions[i]);
    c.prefix.clear();
    c.zero_bytes("unused regions", e.regions + nr, sizeof(EDIT_REGION) * (size_t)(EDIT_MAX_REGIONS - nr));
    return c.out;
}

void edit_fill_hostile(EDIT_PARAMS &e, std::mt19937_64 &rng)
{
    /* Random bytes everywhere: random floats include NaNs and infinities,
     * texts have no terminator. */
    unsigned char *bytes = (unsigned char *)&e;
    // Takes the low byte of each draw, so the same generator state fills the record the same way
    // again.
    for (size_t i = 0; i < sizeof(e); i++) bytes[i] = (unsigned char)rng();
    /* Sprinkle special floats over a share of the 4-byte words. */
    float *words = (float *)&e;
    size_t nwords = sizeof(e) / sizeof(float);
    // Positions can repeat, so at most an eighth of the words are replaced. This must come before
    // the counts are set, or a float's bit pattern could land in one of them.
    for (size_t k = 0; k < nwords / 8; k++) words[rng() % nwords] = special_float(rng);
    /* Counts and kinds near and past their limits, so that entries in use
     * are walked as often as the extremes. */
    for (EDIT_CURVE &c : e.curves) c.count = hostile_count(rng, EDIT_MAX_CURVE_POINTS);
    e.plugin_count = hostile_count(rng, EDIT_MAX_PLUGINS);
    // Covers slots beyond plugin_count too; those hold hostile counts although they are not in
    // use.
    for (EDIT_PLUGIN_SLOT &s : e.plugins) {
        s.value_count = hostile_count(rng, EDIT_MAX_PLUGIN_VALUES);
        s.text_count = hostile_count(rng, EDIT_MAX_PLUGIN_TEXTS);
        s.color_count = hostile_count(rng, EDIT_MAX_PLUGIN_COLORS);
    }
    e.layer_count = hostile_count(rng, EDIT_MAX_SPOTS);
    e.region_count = hostile_count(rng, EDIT_MAX_REGIONS);
    for (EDIT_REGION &r : e.regions) {
        // Two in three regions are brushes, as other kinds may hold no dabs. The rest draw -1 to
        // 7, which goes past both ends of the valid 0..5.
        r.kind = rng() % 3 ? EDIT_REGION_BRUSH : (int32_t)(rng() % 9) - 1;
        r.dab_count = hostile_count(rng, EDIT_MAX_DABS);
    }
    if (rng() % 2) {
        /* A curve with near-duplicate and unsorted points. */
        EDIT_CURVE &c = e.curves[rng() % 4];
        // Replaces the hostile count, so that these six points are certain to be in use.
        c.count = 6;
        // 0.5 and 0.5000001 are closer than the 1e-6 the check demands, 0.2 appears twice, and 0.0
        // comes last.
        float xs[6] = {0.5f, 0.2f, 0.5000001f, 0.9f, 0.2f, 0.0f};
        for (int i = 0; i < 6; i++) c.x[i] = xs[i];
    }
}

void edit_scribble_ignored(EDIT_PARAMS &e, std::mt19937_64 &rng)
{
    auto garbage = [&rng](void *p, size_t n) {
        unsigned char *b = (unsigned char *)p;
        // Setting the lowest bit keeps every byte odd and therefore non-zero.
        for (size_t i = 0; i < n; i++) b[i] = (unsigned char)(rng() | 1);
    };
    auto after_nul = [&](char *t, size_t size) {
        size_t len = strnlen(t, size);
        // With size 8 and a text of 3 characters, bytes 4 to 6 are filled and byte 7 stays NUL.
        // The condition also keeps the unsigned size from wrapping when the text nearly fills its
        // buffer.
        if (len + 2 < size) garbage(t + len + 1, size - len - 2); /* keep the last byte NUL */
    };
    auto negate_zero = [](float &v) {
        // The comparison matches both zeros and nothing else, so other values keep their bits.
        if (v == 0.0f) v = -0.0f;
    };
    after_nul(e.denoise_model, sizeof(e.denoise_model));
    after_nul(e.lens_profile, sizeof(e.lens_profile));
    after_nul(e.dcp_profile, sizeof(e.dcp_profile));
    // A sample across plain fields, array elements and fields with a special zero. Those that are
    // not zero stay as they are.
    for (float *v : {&e.tint, &e.exposure, &e.saturation, &e.contrast, &e.grade_lum[2], &e.hsl.hue[3],
                     &e.mixer[5], &e.straighten, &e.crop.x, &e.temperature, &e.sharpen_radius,
                     &e.noise_chroma, &e.lens.tca[4]})
        negate_zero(*v);
    for (EDIT_CURVE &c : e.curves) {
        // With the count at its cap the size is 0 and nothing is written. A count above the cap
        // would turn into a huge size_t.
        garbage(c.x + c.count, sizeof(float) * (size_t)(EDIT_MAX_CURVE_POINTS - c.count));
        garbage(c.y + c.count, sizeof(float) * (size_t)(EDIT_MAX_CURVE_POINTS - c.count));
        for (int i = 0; i < c.count; i++) negate_zero(c.y[i]);
    }
    for (int i = 0; i < e.plugin_count; i++) {
        EDIT_PLUGIN_SLOT &s = e.plugins[i];
        after_nul(s.id, sizeof(s.id));
        garbage(s.values + s.value_count, sizeof(float) * (size_t)(EDIT_MAX_PLUGIN_VALUES - s.value_count));
        for (int v = 0; v < s.value_count; v++) negate_zero(s.values[v]);
        // Texts past the count lose even their terminator, while those in use keep theirs.
        for (int t = 0; t < EDIT_MAX_PLUGIN_TEXTS; t++) {
            if (t < s.text_count)
                after_nul(s.texts[t], EDIT_PLUGIN_TEXT_SIZE);
            else
                garbage(s.texts[t], EDIT_PLUGIN_TEXT_SIZE);
        }
        garbage(s.colors + s.color_count, sizeof(s.colors[0]) * (size_t)(EDIT_MAX_PLUGIN_COLORS - s.color_count));
    }
    garbage(e.plugins + e.plugin_count, sizeof(EDIT_PLUGIN_SLOT) * (size_t)(EDIT_MAX_PLUGINS - e.plugin_count));
    garbage(e.layers + e.layer_count, sizeof(EDIT_SPOT) * (size_t)(EDIT_MAX_SPOTS - e.layer_count));
    for (int i = 0; i < e.region_count; i++) {
        EDIT_REGION &r = e.regions[i];
        garbage(r.dabs + r.dab_count, sizeof(EDIT_DAB) * (size_t)(EDIT_MAX_DABS - r.dab_count));
        // Both values would pass as a real pick, so only the cleared flag marks them as
        // meaningless.
        if (!r.colour_range_on) {
            r.colour_range[0] = 0.7f;
            r.colour_range[1] = -0.2f;
        }
        negate_zero(r.exposure);
    }
    garbage(e.regions + e.region_count, sizeof(EDIT_REGION) * (size_t)(EDIT_MAX_REGIONS - e.region_count));
}
