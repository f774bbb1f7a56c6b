/* What every step of a merge shares: the options with their ranges and
 * settings keys, the exposure of a frame, the reference and merge order,
 * the edit of a frame (sidecar, lens lookup) and the corrections applied
 * to a developed frame before it is aligned. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "edit/edit_params.h"
#include "hdr/hdr.h"
#include "hdr_test_util.h"
#include "lens/lens.h"
#include "raw/raw_image.h"
#include "sidecar/sidecar.h"
#include "test_support.h"

namespace {

// The tests feed options, exposures, names and small synthetic images to the steps around a merge
// and compare the results with values worked out by hand. The option tests start from defaults()
// and spoil single fields, so that a clamped value stands out from the untouched ones. The order
// tests pass plain arrays and need no images. The edit tests share a fixture that puts a raw path
// and a matching lens profile in place, and a sidecar written beside that path then steers the
// lookup. The correction tests hand over an image by the address of its pointer, because a
// correction may replace the image as well as change its pixels.
HDR_OPTIONS defaults()
{
    HDR_OPTIONS o;
    hdr_options_defaults(&o);
    return o;
}

// ---- options ----

TEST(HdrOptions, DefaultsSurviveSanitisingAndSanitisingIsIdempotent)
{
    HDR_OPTIONS o = defaults(), s = o;
    hdr_options_sanitise(&s);
    EXPECT_EQ(memcmp(&o, &s, sizeof o), 0);

    HDR_OPTIONS wild;
    memset(&wild, 0xA5, sizeof wild); /* every float a huge negative number, every int odd */
    hdr_options_sanitise(&wild);
    // A second pass has to leave the result of the first as it is, so options may go through
    // several sanitising entry points without drifting.
    HDR_OPTIONS again = wild;
    hdr_options_sanitise(&again);
    EXPECT_EQ(memcmp(&wild, &again, sizeof wild), 0);
}

// fmaxf returns its other argument when one is NaN, so taking the lower bound first turns NaN into
// that bound: clip NaN gives 0.5 and detail NaN gives 0. An ordinary value passes both steps:
// max_angle 45 stays 45 against 0, then drops to 30. The two enumerations differ: align 3 is
// clamped to 2, while tone 3 falls back to 0.
TEST(HdrOptions, SanitiseClampsLikeFmaxfThenFminf)
{
    // Lambdas without captures convert to plain function pointers, so each row can carry its own
    // setter and its own check.
    struct Row {
        const char *what;
        void (*set)(HDR_OPTIONS *);
        bool (*check)(const HDR_OPTIONS *);
    };
    const Row rows[] = {
        {"max_angle 45", [](HDR_OPTIONS *o) { o->max_angle = 45; }, [](const HDR_OPTIONS *o) { return o->max_angle == 30.0f; }},
        {"max_angle -1", [](HDR_OPTIONS *o) { o->max_angle = -1; }, [](const HDR_OPTIONS *o) { return o->max_angle == 0.0f; }},
        {"ghost_stops 0", [](HDR_OPTIONS *o) { o->ghost_stops = 0; }, [](const HDR_OPTIONS *o) { return o->ghost_stops == 0.1f; }},
        {"ghost_stops 9", [](HDR_OPTIONS *o) { o->ghost_stops = 9; }, [](const HDR_OPTIONS *o) { return o->ghost_stops == 4.0f; }},
        {"clip NaN", [](HDR_OPTIONS *o) { o->clip = NAN; }, [](const HDR_OPTIONS *o) { return o->clip == 0.5f; }},
        {"clip 2", [](HDR_OPTIONS *o) { o->clip = 2; }, [](const HDR_OPTIONS *o) { return o->clip == 1.0f; }},
        {"ghost_spread NaN", [](HDR_OPTIONS *o) { o->ghost_spread = NAN; }, [](const HDR_OPTIONS *o) { return o->ghost_spread == 1.0f; }},
        {"tone_stops 0", [](HDR_OPTIONS *o) { o->tone_stops = 0; }, [](const HDR_OPTIONS *o) { return o->tone_stops == 1.0f; }},
        {"detail NaN", [](HDR_OPTIONS *o) { o->detail = NAN; }, [](const HDR_OPTIONS *o) { return o->detail == 0.0f; }},
        {"brightness -7", [](HDR_OPTIONS *o) { o->brightness = -7; }, [](const HDR_OPTIONS *o) { return o->brightness == -6.0f; }},
        {"white 0", [](HDR_OPTIONS *o) { o->white = 0; }, [](const HDR_OPTIONS *o) { return o->white == 0.1f; }},
        {"align 3", [](HDR_OPTIONS *o) { o->align = 3; }, [](const HDR_OPTIONS *o) { return o->align == 2u; }},
        {"tone 3", [](HDR_OPTIONS *o) { o->tone = 3; }, [](const HDR_OPTIONS *o) { return o->tone == 0u; }},
        {"tone 2", [](HDR_OPTIONS *o) { o->tone = 2; }, [](const HDR_OPTIONS *o) { return o->tone == 2u; }},
        {"unranged fields pass", [](HDR_OPTIONS *o) { o->exposure = 7; o->reference = 42; o->demosaic = 9; o->deghost = -3; },
         [](const HDR_OPTIONS *o) { return o->exposure == 7 && o->reference == 42 && o->demosaic == 9 && o->deghost == -3; }},
    };
    for (const Row &r : rows) {
        // Each row starts from fresh defaults, so a value spoilt by one row cannot reach the next.
        HDR_OPTIONS o = defaults();
        r.set(&o);
        hdr_options_sanitise(&o);
        EXPECT_TRUE(r.check(&o)) << r.what;
    }
}

// Each field receives a number made from its row in the table, 100 + i for an integer and 0.5 + i
// for a real. A wrong offset therefore shows which row went astray: clip is row 6 and has to read
// 6.5, demosaic is row 12 and has to read 112.
TEST(HdrOptions, KeyTableNamesItsFields)
{
    /* every key written through the table lands in the field of its name */
    HDR_OPTIONS o;
    // Fields without a key have to stay 0, which the last two checks rely on.
    memset(&o, 0, sizeof o);
    for (int i = 0; i < HDR_OPTION_KEY_COUNT; i++) {
        // The offset counts bytes from the start of the struct, hence the char pointer; memcpy
        // then stores the value without reading the field through a wrong type.
        char *field = (char *)&o + hdr_option_keys[i].offset;
        if (hdr_option_keys[i].kind == HDR_KEY_INT) {
            int32_t v = 100 + i;
            memcpy(field, &v, sizeof v);
        } else {
            ASSERT_EQ(hdr_option_keys[i].kind, HDR_KEY_REAL);
            float v = 0.5f + (float)i;
            memcpy(field, &v, sizeof v);
        }
    }
    const std::vector<std::string> keys = {"align", "max_angle", "exposure", "deghost", "ghost_stops", "ghost_spread",
                                           "clip", "tone", "tone_stops", "detail", "brightness", "white", "demosaic",
                                           "edit_balance", "frame_corrections", "result_edit"};
    // Names are compared by position, so a key added to the table needs its name at the same place
    // in this list, and the numbers expected below shift for the rows after it.
    for (int i = 0; i < HDR_OPTION_KEY_COUNT; i++) EXPECT_EQ(keys[i], hdr_option_keys[i].key);
    EXPECT_EQ(o.align, 100u);
    EXPECT_EQ(o.max_angle, 1.5f);
    EXPECT_EQ(o.exposure, 102);
    EXPECT_EQ(o.deghost, 103);
    EXPECT_EQ(o.ghost_stops, 4.5f);
    EXPECT_EQ(o.ghost_spread, 5.5f);
    EXPECT_EQ(o.clip, 6.5f);
    EXPECT_EQ(o.tone, 107u);
    EXPECT_EQ(o.tone_stops, 8.5f);
    EXPECT_EQ(o.detail, 9.5f);
    EXPECT_EQ(o.brightness, 10.5f);
    EXPECT_EQ(o.white, 11.5f);
    EXPECT_EQ(o.demosaic, 112);
    EXPECT_EQ(o.edit_balance, 113);
    EXPECT_EQ(o.frame_corrections, 114);
    EXPECT_EQ(o.result_edit, 115);
    EXPECT_EQ(o.reference, 0); /* set per run: no key */
    EXPECT_EQ(o.lens_auto, 0);
}

TEST(HdrOptions, EntryPointsSanitiseACopy)
{
    PIPE_IMAGE *img = hdr_textured(64, 48);
    ASSERT_TRUE(img);
    HDR_OPTIONS o = defaults();
    o.max_angle = 45;
    o.clip = NAN;
    o.tone = 7;
    HDR_OPTIONS before = o;
    HDR_MERGE *merge = hdr_merge_begin_with(img, &o);
    ASSERT_TRUE(merge);
    EXPECT_EQ(merge->options.max_angle, 30.0f);
    EXPECT_EQ(merge->options.clip, 0.5f);
    EXPECT_EQ(merge->options.tone, 0u);
    // The caller's options still hold the NaN in clip, which is unequal to itself under ==, so the
    // check that nothing was written back compares bytes.
    EXPECT_EQ(memcmp(&o, &before, sizeof o), 0);
    hdr_merge_free(&merge);
    EXPECT_EQ(merge, nullptr);
    ASSERT_EQ(hdr_tonemap_with(img, &o), 0);
    EXPECT_EQ(memcmp(&o, &before, sizeof o), 0);
    pipe_image_free(&img);
}

// ---- exposure and order ----

TEST(HdrFrameEv, StopsFromShutterApertureAndIso)
{
    // The expected values follow log2(shutter * iso / aperture^2): 0.01 s at f/4 and ISO 100 is 1
    // / 16, so -4, and 0.04 s at ISO 400 is 16 / 16, so 0. A missing ISO is replaced by 100, but
    // without a usable shutter or aperture the exposure is unknown and comes back as NaN.
    struct Row {
        float shutter, aperture, iso;
        float expected; /* NaN: unknown */
        float tolerance;
    } rows[] = {
        {0.01f, 4.0f, 0.0f, -4.0f, 0.0f}, /* ISO 0 counts as 100 */
        {0.01f, 4.0f, -5.0f, -4.0f, 0.0f},
        {0.01f, 4.0f, 100.0f, -4.0f, 0.0f},
        {0.04f, 4.0f, 400.0f, 0.0f, 1e-6f}, /* two stops longer, two stops more sensitive */
        {1.0f / 60, 5.6f, 3200.0f, log2f(3200.0f / 60 / 31.36f), 1e-6f},
        {0.0f, 4.0f, 100.0f, NAN, 0.0f},
        {0.01f, 0.0f, 100.0f, NAN, 0.0f},
        {NAN, 4.0f, 100.0f, NAN, 0.0f},
        {0.01f, -2.0f, 100.0f, NAN, 0.0f},
    };
    for (const Row &r : rows) {
        RAW_INFO info;
        memset(&info, 0, sizeof info);
        info.shutter = r.shutter;
        info.aperture = r.aperture;
        info.iso = r.iso;
        float ev = hdr_frame_ev(&info);
        // NaN is not near anything, itself included, so unknown exposures need a check of their
        // own.
        if (std::isnan(r.expected))
            EXPECT_TRUE(std::isnan(ev)) << r.shutter << " " << r.aperture;
        else
            EXPECT_NEAR(ev, r.expected, r.tolerance) << r.shutter << " " << r.aperture << " " << r.iso;
    }
    EXPECT_TRUE(std::isnan(hdr_frame_ev(NULL)));
}

// With all exposures known, the frames rank from brightest to darkest, equal ones by name, and the
// reference stands n / 2 places down: {3, 1, 2, 0} ranks as 0, 2, 1, 3, so frame 1 is taken. One
// unknown exposure makes the first frame the reference. A forced reference swaps places with the
// automatic one: {2, 0, -2} has reference 1 and order {0, 2}, so forcing frame 2 gives {0, 1} and
// forcing frame 0 gives {1, 2}. A forced index of -1 or past the end counts as none.
TEST(HdrMergeOrder, ReferenceAndOrder)
{
    struct Row {
        const char *what;
        std::vector<float> ev;
        std::vector<const char *> names;
        int forced;
        size_t reference;
        std::vector<size_t> order;
    };
    const Row rows[] = {
        {"the middle of three", {0, 2, -2}, {"a", "b", "c"}, -1, 0, {1, 2}},
        {"two equal: the byte-wise larger name", {1, 1}, {"y", "x"}, -1, 0, {1}},
        {"one unknown: as given", {0, NAN, 2}, {"a", "b", "c"}, -1, 0, {1, 2}},
        {"forced: the automatic one put back", {2, 0, -2}, {"a", "b", "c"}, 2, 2, {0, 1}},
        {"forced to the brightest", {2, 0, -2}, {"a", "b", "c"}, 0, 0, {1, 2}},
        {"forced to the automatic one", {2, 0, -2}, {"a", "b", "c"}, 1, 1, {0, 2}},
        {"forced out of range", {2, 0, -2}, {"a", "b", "c"}, 3, 1, {0, 2}},
        {"four: the third brightest", {3, 1, 2, 0}, {"a", "b", "c", "d"}, -1, 1, {0, 2, 3}},
        {"equal names keep their order", {1, 1, 1}, {"s", "s", "s"}, -1, 1, {0, 2}},
        {"unknown and forced: the automatic one last", {NAN, 0, 1}, {"a", "b", "c"}, 2, 2, {1, 0}},
        {"one frame", {5}, {"a"}, -1, 0, {}},
    };
    for (const Row &r : rows) {
        // 99 is no frame's index here, so a slot that still holds it was not written.
        std::vector<size_t> order(9, 99);
        size_t ref = hdr_merge_order(r.ev.data(), r.names.data(), r.ev.size(), r.forced, order.data());
        EXPECT_EQ(ref, r.reference) << r.what;
        // The reference is not part of the order, so n frames leave n - 1 entries, and a single
        // frame leaves none.
        std::vector<size_t> got(order.begin(), order.begin() + (r.ev.size() - 1));
        EXPECT_EQ(got, r.order) << r.what;
        EXPECT_EQ(order[r.ev.size() - 1], 99u) << r.what << ": nothing past the order";
        // The function that gives only the reference has to agree with the one that also writes
        // the order.
        EXPECT_EQ(hdr_merge_reference(r.ev.data(), r.names.data(), r.ev.size(), r.forced), r.reference) << r.what;
    }
}

// Zero is also a valid reference, so the return value alone does not tell a refusal; the untouched
// order array does.
TEST(HdrMergeOrder, RefusedListsGiveZeroAndWriteNothing)
{
    float ev[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    const char *names[10] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
    size_t order[10];
    for (size_t &o : order) o = 99;
    EXPECT_EQ(hdr_merge_order(ev, names, 10, -1, order), 0u);
    EXPECT_EQ(hdr_merge_order(ev, names, 0, -1, order), 0u);
    EXPECT_EQ(hdr_merge_order(NULL, names, 3, -1, order), 0u);
    EXPECT_EQ(hdr_merge_order(ev, NULL, 3, -1, order), 0u);
    for (size_t o : order) EXPECT_EQ(o, 99u);
    EXPECT_EQ(hdr_merge_reference(ev, names, 10, -1), 0u);
    // Even a forced index within the count is not honoured when a list is missing.
    EXPECT_EQ(hdr_merge_reference(NULL, names, 3, 1), 0u);
    EXPECT_EQ(hdr_merge_reference(ev, NULL, 3, 1), 0u);
    // The same lists with an accepted count give the middle frame, 1, so the zeros above come from
    // the refusals.
    EXPECT_EQ(hdr_merge_reference(ev, names, 3, -1), 1u);
}

// ---- the edit of a frame ----

class HdrFrameEdit : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = test_make_dir("frame-edit");
        raw_ = (RAW_IMAGE *)calloc(1, sizeof(RAW_IMAGE));
        ASSERT_TRUE(raw_);
        // The sidecar tests write beside this path, and hdr_frame_edit finds the sidecar through
        // it.
        ASSERT_EQ(raw_image_set_path(raw_, (dir_ + "/frame.dng").c_str()), 0);
        snprintf(raw_->make, sizeof raw_->make, "Veltrano");
        snprintf(raw_->model, sizeof raw_->model, "Test Body");
        snprintf(raw_->lens, sizeof raw_->lens, "Bracket Lens 35mm");
        raw_->focal_length = 35.0f;
        raw_->aperture = 8.0f;
        /* a profile for that lens in the user's lens folder */
        LENS_PROFILE p;
        lens_profile_init(&p);
        snprintf(p.name, sizeof p.name, "bracket-lens");
        // This has to equal the lens name in the raw record above, or the lookup has nothing to
        // match.
        snprintf(p.lens, sizeof p.lens, "Bracket Lens 35mm");
        // A coefficient other than zero lets a test see that the profile's numbers arrive in the
        // edit, not just its name.
        p.correction.vignetting[0] = 0.3f;
        ASSERT_EQ(lens_profile_save(&p), LENS_PROFILE_OK);
    }
    void TearDown() override
    {
        // The profile lies in the user's lens folder, where it would be found by later tests if it
        // stayed.
        lens_profile_delete("bracket-lens");
        free(raw_);
    }
    std::string dir_;
    // TearDown runs even when SetUp stops at a failed assertion, so the pointer has to be null
    // until it is allocated.
    RAW_IMAGE *raw_ = nullptr;
};

TEST_F(HdrFrameEdit, WithoutSidecarTheOptionDecidesTheLookup)
{
    EDIT_PARAMS edit;
    // The filler shows up in the default check if hdr_frame_edit leaves part of the edit
    // unwritten.
    memset(&edit, 0x5A, sizeof edit);
    hdr_frame_edit(raw_, 0, &edit);
    EXPECT_TRUE(edit_params_is_default(&edit));

    hdr_frame_edit(raw_, 1, &edit);
    EXPECT_EQ(edit.lens_auto, 1);
    EXPECT_STREQ(edit.lens_profile, "bracket-lens");
    EXPECT_EQ(edit.lens.vignetting[0], 0.3f);
}

// Both directions are tried: stored 1 against option 0 still looks the lens up, and stored 0
// against option 1 does not.
TEST_F(HdrFrameEdit, TheSidecarsLensAutoWinsOverTheOption)
{
    EDIT_PARAMS stored, edit;
    edit_params_init(&stored);
    // The saturation has nothing to do with the lens; finding it in the result proves that the
    // sidecar was read.
    stored.saturation = 20.0f;
    stored.lens_auto = 1;
    ASSERT_EQ(sidecar_write_edit(raw_->path, &stored), SIDECAR_OK);
    hdr_frame_edit(raw_, 0, &edit);
    EXPECT_EQ(edit.saturation, 20.0f);
    EXPECT_STREQ(edit.lens_profile, "bracket-lens");

    stored.lens_auto = 0;
    ASSERT_EQ(sidecar_write_edit(raw_->path, &stored), SIDECAR_OK);
    hdr_frame_edit(raw_, 1, &edit);
    EXPECT_EQ(edit.saturation, 20.0f);
    EXPECT_EQ(edit.lens_auto, 0);
    EXPECT_STREQ(edit.lens_profile, "");

    /* an unreadable sidecar is as none */
    ASSERT_TRUE(test_write_file(std::string(raw_->path) + ".velt", "{ not json"));
    // The edit still holds the saturation of the call before, so this also checks that nothing of
    // it survives.
    hdr_frame_edit(raw_, 0, &edit);
    EXPECT_TRUE(edit_params_is_default(&edit));
}

// ---- corrections of a frame ----

/* A camera RAW record of a developed frame's size with a sensor plane and
 * a camera matrix, so that zero noise amounts mean the default amounts. */
RAW_IMAGE *frame_raw(uint32_t width, uint32_t height)
{
    // Zeroed memory leaves the fields not set here at 0. The caller releases the record with
    // raw_image_free.
    RAW_IMAGE *raw = (RAW_IMAGE *)calloc(1, sizeof(RAW_IMAGE));
    raw->width = width;
    raw->height = height;
    raw->bayer = (uint16_t *)calloc((size_t)width * height, sizeof(uint16_t));
    for (int i = 0; i < 3; i++) raw->cam_xyz[i][i] = 1.0f;
    return raw;
}

TEST(HdrFrameCorrect, RefusesMissingArguments)
{
    RAW_IMAGE *raw = frame_raw(32, 24);
    PIPE_IMAGE *img = hdr_textured(32, 24), *none = NULL;
    EDIT_PARAMS edit;
    edit_params_init(&edit);
    EXPECT_EQ(hdr_frame_correct(NULL, &img, &edit), -1);
    EXPECT_EQ(hdr_frame_correct(raw, NULL, &edit), -1);
    EXPECT_EQ(hdr_frame_correct(raw, &none, &edit), -1);
    EXPECT_EQ(hdr_frame_correct(raw, &img, NULL), -1);
    pipe_image_free(&img);
    raw_image_free(&raw);
}

TEST(HdrFrameCorrect, NoNoiseReductionLeavesPixelsUntouched)
{
    RAW_IMAGE *raw = frame_raw(40, 30);
    PIPE_IMAGE *img = hdr_test_image(40, 30, [](uint32_t x, uint32_t y, float *p) {
        // Red runs from -0.25 to about 1.19 across the 40 columns, so a clamp to 0..1 anywhere on
        // the way would change bytes.
        p[0] = -0.25f + 0.037f * (float)x; /* negatives, zeros and values above 1 */
        p[1] = 0.0f;
        p[2] = 1.7f - 0.011f * (float)(x + y);
    });
    PIPE_IMAGE *copy = hdr_copy(img), *before = img;
    EDIT_PARAMS edit;
    edit_params_init(&edit);
    // A negative amount switches the reduction off; 0 would ask for the default amounts.
    edit.noise_luminance = -1.0f;
    edit.noise_chroma = -1.0f;
    edit.rotation = 1; /* neither the turn nor the crop is the frame's business */
    edit.crop.w = 0.5f;
    edit.crop.h = 0.5f;
    ASSERT_EQ(hdr_frame_correct(raw, &img, &edit), 0);
    // With nothing to do, the image is kept, not replaced by an equal one.
    EXPECT_EQ(img, before);
    EXPECT_EQ(memcmp(img->rgb, copy->rgb, 40 * 30 * 3 * sizeof(float)), 0);
    pipe_image_free(&img);
    pipe_image_free(&copy);
    raw_image_free(&raw);
}

TEST(HdrFrameCorrect, NoiseReductionSmoothsAndKeepsTheLevel)
{
    RAW_IMAGE *raw = frame_raw(96, 64);
    uint32_t s = 3;
    // The seed is captured by reference, so the sequence runs on from pixel to pixel, and its
    // fixed start gives the same noise on every run.
    PIPE_IMAGE *img = hdr_test_image(96, 64, [&s](uint32_t, uint32_t, float *p) {
        for (int c = 0; c < 3; c++) {
            s = s * 1664525u + 1013904223u;
            // The upper 24 bits become a fraction from 0 to just under 1, which puts the values
            // evenly between 0.18 and 0.22 around a level of 0.2.
            p[c] = 0.2f + 0.04f * ((float)(s >> 8) / (float)(1u << 24) - 0.5f);
        }
    });
    // The deviation is the root of the mean square less the squared mean. Both are close to 0.04
    // here and differ by only about 0.00013, so the sums are kept in double.
    auto stats = [](const PIPE_IMAGE *im, double *mean, double *sd) {
        double sum = 0, sq = 0;
        size_t n = (size_t)im->width * im->height * 3;
        for (size_t i = 0; i < n; i++) {
            sum += im->rgb[i];
            sq += (double)im->rgb[i] * im->rgb[i];
        }
        *mean = sum / n;
        *sd = std::sqrt(sq / n - *mean * *mean);
    };
    double mean0, sd0, mean1, sd1;
    stats(img, &mean0, &sd0);
    EDIT_PARAMS edit;
    edit_params_init(&edit); /* the default amounts of a RAW with a camera matrix */
    ASSERT_EQ(hdr_frame_correct(raw, &img, &edit), 0);
    stats(img, &mean1, &sd1);
    EXPECT_NEAR(mean1, mean0, 0.01 * mean0);
    // Even noise 0.04 wide deviates by 0.04 / sqrt(12), about 0.0115, so the result has to fall
    // below about 0.0092.
    EXPECT_LT(sd1, 0.8 * sd0);
    pipe_image_free(&img);
    raw_image_free(&raw);
}

TEST(HdrFrameCorrect, LensVignettingAndGeometryAreApplied)
{
    RAW_IMAGE *raw = frame_raw(80, 60);
    PIPE_IMAGE *img = hdr_test_image(80, 60, [](uint32_t, uint32_t, float *p) { p[0] = p[1] = p[2] = 0.25f; });
    // White balance values unlike the default 1 show whether they are carried over to the new
    // image that the warp makes.
    img->wb[0] = 1.5f;
    img->wb[2] = 0.75f;
    PIPE_IMAGE *before = img;
    EDIT_PARAMS edit;
    edit_params_init(&edit);
    edit.noise_luminance = -1.0f;
    edit.noise_chroma = -1.0f;
    edit.vignetting = 60.0f; /* lifts the corners */
    ASSERT_EQ(hdr_frame_correct(raw, &img, &edit), 0);
    // The image was flat, so a corner more than 5% above the centre pixel (40, 30) can come only
    // from the correction.
    EXPECT_GT(img->rgb[0], img->rgb[(30 * 80 + 40) * 3] * 1.05f);

    // The second call works on the image already brightened; the amount goes back to 0 so that the
    // warp acts alone.
    edit.vignetting = 0.0f;
    edit.distortion = 40.0f; /* a lens warp: a new image */
    ASSERT_EQ(hdr_frame_correct(raw, &img, &edit), 0);
    // The old pointer serves only as an address to compare; its pixels are not to be read after
    // the replacement.
    EXPECT_NE(img, before);
    EXPECT_EQ(img->wb[0], 1.5f);
    EXPECT_EQ(img->wb[1], 1.0f);
    EXPECT_EQ(img->wb[2], 0.75f);
    pipe_image_free(&img);
    raw_image_free(&raw);
}

} // namespace
