/* The develop kernels on the OpenCL device against the pipeline's own
 * processor stages: the edit pass, the bilinear demosaic and the detail
 * stage, on synthetic images. */
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "accel_test_util.h"
#include "edit/edit_params.h"
#include "pipe/pipe_demosaic.h"
#include "pipe/pipe_optics.h"
#include "pipe/pipe_sensor.h"
#include "pipe/pipe_stages.h"
#include "pipe/pipe_tone.h"
#include "q_parallel.h"

namespace {

// Relative limit used when a device result is compared with the processor's. The "changed nothing"
// checks ask for more than 1e-3, a hundred times as much, so a real effect cannot be mistaken for
// rounding.
const double kRelative = 1e-5; /* device against processor */

/* A pass that changes nothing: unit gains and identity matrices. */
PIPE_EDIT_PASS neutral_pass()
{
    // The memset leaves the table and map pointers null and the on flags and toe_amount 0, so a
    // case switches on just the steps it sets. Each matrix is 3x3 by rows; c * 4 gives entries 0,
    // 4 and 8, the diagonal.
    PIPE_EDIT_PASS p;
    memset(&p, 0, sizeof p);
    for (int c = 0; c < 3; c++) {
        p.wb_factor[c] = 1.0f;
        p.matrix[c * 4] = 1.0f;
        p.matrix2[c * 4] = 1.0f;
    }
    // The threshold is also the margin handed to the matrix step. 1e30 lies far above the pixel
    // values used here, and "matrices without a margin" relies on it staying in place.
    p.toe_threshold = 1e30f;
    return p;
}

/* The processor edit pass, stage by stage as the edit develop runs it. */
void processor_edit_pass(PIPE_IMAGE *img, const PIPE_EDIT_PASS *pass, bool has_m2)
{
    // An ASSERT that fails here leaves only this helper, not the test that called it: the test
    // goes on and compares a half-processed image, so read the first failure reported.
    ASSERT_EQ(st_whitebalance_image(img, pass->wb_factor), 0);
    if (pass->vignetting_on) {
        // The vignetting stage reads its settings from an EDIT_PARAMS, so the pass's slider value
        // and lens coefficients are carried over into a temporary one.
        EDIT_PARAMS *e = (EDIT_PARAMS *)calloc(1, sizeof(EDIT_PARAMS));
        edit_params_init(e);
        e->vignetting = pass->vignetting;
        memcpy(e->lens.vignetting, pass->lens_vignetting, sizeof e->lens.vignetting);
        ASSERT_EQ(st_lens_vignetting(img, e), 0);
        free(e);
    }
    size_t n = (size_t)img->width * img->height;
    // The processor side goes by the table pointers, here and for the curves, and does not look at
    // tone_on or curves_on. A case must therefore set flag and pointer together, or the two sides
    // may run different steps.
    if (pass->tone_table)
        for (size_t i = 0; i < n * 3; i++) img->rgb[i] = st_tone_lookup(pass->tone_table, img->rgb[i]);
    // The stage takes 3x4 matrices and the pass holds 3x3 ones. The empty initialiser keeps the
    // fourth column at 0.
    float m1[3][4] = {}, m2[3][4] = {};
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) {
            m1[r][c] = pass->matrix[r * 3 + c];
            m2[r][c] = pass->matrix2[r * 3 + c];
        }
    // PIPE_EDIT_PASS has no field that says whether matrix2 counts, hence has_m2. The cases that
    // pass false leave both matrices at the identity.
    ASSERT_EQ(st_colorspace_apply_matrices(img, m1, has_m2 ? m2 : nullptr, pass->toe_threshold), 0);
    // Built even when the pass has no map: local_light is then null and the sizes are 0 in the
    // cases without one. The cast is there because the struct takes a non-const pointer; the loop
    // below only hands the map to local_light_at.
    PIPE_LOCAL_LIGHT map = {const_cast<float *>(pass->local_light), pass->local_width, pass->local_height,
                            pass->local_factor};
    for (uint32_t y = 0; y < img->height; y++)
        for (uint32_t x = 0; x < img->width; x++) {
            // Toe and curves can share one loop because each works on a single pixel. The toe must
            // come first, since the curves map its result.
            float *p = img->rgb + ((size_t)y * img->width + x) * 3;
            if (pass->toe_amount > 0.0f)
                pipe_toe_pixel(p, local_light_at(&map, x, y), pass->toe_amount, pass->toe_threshold);
            if (pass->curve_tables)
                for (int c = 0; c < 3; c++) p[c] = st_tone_lookup(pass->curve_tables + c * ST_TONE_TABLE_SIZE, p[c]);
        }
}

class DevelopKernels : public DeviceTest {};

} // namespace

TEST_F(DevelopKernels, EditPassAgreesWithTheProcessorStages)
{
    // Static storage lets the lambdas without a capture name these arrays. tint and daylight are
    // locals, so the cases that copy them need [&].
    static float tone[ST_TONE_TABLE_SIZE], curves[3 * ST_TONE_TABLE_SIZE], map[5 * 3];
    EDIT_PARAMS *e = (EDIT_PARAMS *)calloc(1, sizeof(EDIT_PARAMS));
    edit_params_init(e);
    e->exposure = 0.7f;
    e->black_point = 2.0f;
    e->highlight_recovery = 30.0f;
    st_tone_build_table(e, tone);
    free(e);
    for (int i = 0; i < ST_TONE_TABLE_SIZE; i++) {
        // The tables span inputs 0 to 4: entry 0 stands for 0 and the last entry for 4. The second
        // curve starts at 0.02 instead of 0, so mirroring about entry 0 differs from a plain
        // change of sign.
        float x = 4.0f * (float)i / (ST_TONE_TABLE_SIZE - 1);
        curves[i] = powf(x, 0.8f);
        curves[ST_TONE_TABLE_SIZE + i] = 0.02f + powf(x, 0.7f);
        curves[2 * ST_TONE_TABLE_SIZE + i] = x * 0.9f;
    }
    // The values run 0, 1/3, 2/3, 1 and repeat. As the map is 5 wide, each row starts one step
    // further on, so mixing up rows and columns would show.
    for (int i = 0; i < 15; i++) map[i] = (float)(i % 4) / 3.0f;
    // Each row of both matrices adds up to 1, for example 1.6 - 0.4 - 0.2, so grey stays grey
    // while the negative entries can push saturated colours below 0.
    const float tint[9] = {1.6f, -0.4f, -0.2f, -0.3f, 1.5f, -0.2f, 0.05f, -0.5f, 1.45f};
    const float daylight[9] = {1.9f, -0.7f, -0.2f, -0.2f, 1.4f, -0.2f, 0.0f, -0.6f, 1.6f};

    struct Case {
        const char *name;
        std::function<void(PIPE_EDIT_PASS &)> set;
        bool has_m2;
    } cases[] = {
        {"white balance", [](PIPE_EDIT_PASS &p) { p.wb_factor[0] = 2.0f; p.wb_factor[2] = 1.5f; }, false},
        {"slider vignetting",
         [](PIPE_EDIT_PASS &p) {
             p.vignetting_on = 1;
             p.vignetting = 60.0f;
         },
         false},
        {"lens vignetting",
         [](PIPE_EDIT_PASS &p) {
             p.vignetting_on = 1;
             p.vignetting = -40.0f;
             p.lens_vignetting[0] = -0.3f;
             p.lens_vignetting[1] = 0.1f;
             p.lens_vignetting[2] = -0.05f;
         },
         false},
        {"tone table",
         [](PIPE_EDIT_PASS &p) {
             p.tone_on = 1;
             p.tone_table = tone;
         },
         false},
        {"matrices with a margin",
         [&](PIPE_EDIT_PASS &p) {
             memcpy(p.matrix, tint, sizeof tint);
             memcpy(p.matrix2, daylight, sizeof daylight);
             p.toe_threshold = 0.05f;
         },
         true},
        {"matrices without a margin",
         [&](PIPE_EDIT_PASS &p) {
             memcpy(p.matrix, tint, sizeof tint);
             memcpy(p.matrix2, daylight, sizeof daylight);
         },
         true},
        {"toe by pixel",
         [](PIPE_EDIT_PASS &p) {
             p.toe_amount = 0.03f;
             p.toe_threshold = 0.02f;
         },
         false},
        {"toe with a map",
         [](PIPE_EDIT_PASS &p) {
             p.toe_amount = 0.03f;
             p.toe_threshold = 0.02f;
             // With factor 8 the 5 x 3 map covers 40 x 24 pixels, just enough for the 37 x 23
             // source; its last column and row are only partly used.
             p.local_light = map;
             p.local_width = 5;
             p.local_height = 3;
             p.local_factor = 8;
         },
         false},
        {"curves",
         [](PIPE_EDIT_PASS &p) {
             p.curves_on = 1;
             p.curve_tables = curves;
         },
         false},
        {"everything",
         [&](PIPE_EDIT_PASS &p) {
             p.wb_factor[0] = 1.8f;
             p.wb_factor[2] = 1.3f;
             p.vignetting_on = 1;
             p.vignetting = 25.0f;
             p.lens_vignetting[0] = -0.2f;
             p.tone_on = 1;
             p.tone_table = tone;
             memcpy(p.matrix, tint, sizeof tint);
             memcpy(p.matrix2, daylight, sizeof daylight);
             p.toe_amount = 0.02f;
             p.toe_threshold = 0.03f;
             p.local_light = map;
             p.local_width = 5;
             p.local_height = 3;
             p.local_factor = 8;
             p.curves_on = 1;
             p.curve_tables = curves;
         },
         true},
    };
    /* Values below 0 and above 1 on purpose: the tables mirror and clip,
     * saturated colours blend matrices. */
    PIPE_IMAGE *source = accel_test_image(37, 23, 7, -0.1f, 2.5f);
    ASSERT_NE(source, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh neutral pass for each case, so no setting carries over from the case before.
        PIPE_EDIT_PASS pass = neutral_pass();
        c.set(pass);
        // Both sides work in place, so each gets its own copy and source stays as the yardstick
        // for the last check.
        PIPE_IMAGE *device = accel_test_copy(source), *cpu = accel_test_copy(source);
        ASSERT_EQ(accel_edit_pixels(device, &pass), 0);
        processor_edit_pass(cpu, &pass, c.has_m2);
        EXPECT_LE(accel_test_rel_error(device, cpu), kRelative);
        // Agreement alone would also hold if both sides skipped the step. This makes sure the case
        // has an effect.
        EXPECT_GT(accel_test_rel_error(device, source), 1e-3) << "the pass changed nothing";
        pipe_image_free(&device);
        pipe_image_free(&cpu);
    }
    pipe_image_free(&source);
}

TEST_F(DevelopKernels, TableLookupMirrorsNegativeValues)
{
    static float tone[ST_TONE_TABLE_SIZE];
    // Entry 0 is 0.1 and the last is 0.1 + sqrt(4) = 2.1. Input 7 must therefore give 2.1, and -7
    // must give 2 * 0.1 - 2.1 = -1.9.
    for (int i = 0; i < ST_TONE_TABLE_SIZE; i++) tone[i] = 0.1f + sqrtf(4.0f * (float)i / (ST_TONE_TABLE_SIZE - 1));
    const float values[] = {-7.0f, -4.0f, -2.5f, -0.3f, 0.0f, NAN, 0.3f, 2.5f, 4.0f, 7.0f, 1e-7f, -1e-7f};
    const size_t count = sizeof values / sizeof values[0];
    PIPE_IMAGE *img = pipe_image_new((uint32_t)count, 1);
    for (size_t i = 0; i < count; i++)
        for (int c = 0; c < 3; c++) img->rgb[i * 3 + c] = values[i];
    PIPE_EDIT_PASS pass = neutral_pass();
    pass.tone_on = 1;
    pass.tone_table = tone;
    ASSERT_EQ(accel_edit_pixels(img, &pass), 0);
    /* The table's value for a magnitude m: linear between entries, the
     * last entry from 4 on; below zero mirrored about entry 0. */
    auto mapped = [](float m) -> double {
        // Returning here also keeps the lookup inside the table: at m = 4 pos would be the last
        // index, and tone[i + 1] would lie past the end.
        if (m >= 4.0f) return tone[ST_TONE_TABLE_SIZE - 1];
        double pos = m / 4.0 * (ST_TONE_TABLE_SIZE - 1);
        int i = (int)pos;
        return tone[i] + (tone[i + 1] - tone[i]) * (pos - i);
    };
    for (size_t i = 0; i < count; i++) {
        float v = values[i];
        // NAN fails both comparisons and so expects tone[0], the same as 0.
        double want = v > 0 ? mapped(v) : v < 0 ? 2.0 * tone[0] - mapped(-v) : tone[0];
        SCOPED_TRACE(v);
        EXPECT_NEAR(img->rgb[i * 3], want, 1e-5 * fabs(want));
        // Stricter than the line above: device and processor lookup must give the very same float,
        // not just close ones.
        EXPECT_EQ(img->rgb[i * 3], st_tone_lookup(tone, v));
    }
    pipe_image_free(&img);
}

TEST_F(DevelopKernels, AMapLargerThanTheImageIsIgnored)
{
    /* A 5 x 3 map does not fit a 3 x 3 image: the toe works pixel by
     * pixel, as without a map. */
    static float map[15];
    // The map says 1 everywhere while the source is made with the range 0 to 0.05, so light taken
    // from the map would be far from the pixel's own.
    for (float &m : map) m = 1.0f;
    PIPE_IMAGE *source = accel_test_image(3, 3, 11, 0.0f, 0.05f);
    PIPE_EDIT_PASS pass = neutral_pass();
    pass.toe_amount = 0.03f;
    pass.toe_threshold = 0.02f;
    pass.local_light = map;
    pass.local_width = 5;
    pass.local_height = 3;
    pass.local_factor = 1;
    PIPE_IMAGE *device = accel_test_copy(source), *cpu = accel_test_copy(source);
    ASSERT_EQ(accel_edit_pixels(device, &pass), 0);
    // Cleared only after the device has run with the map, so the processor gives the map-free
    // answer the device has to match.
    pass.local_light = nullptr;
    processor_edit_pass(cpu, &pass, false);
    EXPECT_LE(accel_test_rel_error(device, cpu), kRelative);
    pipe_image_free(&device);
    pipe_image_free(&cpu);
    pipe_image_free(&source);
}

TEST_F(DevelopKernels, BilinearDemosaicAgreesWithTheProcessor)
{
    struct Pattern {
        const char *name;
        // The channel of each site in the 2x2 tile, by rows: 0 red, 1 green, 2 blue. RGBG is the
        // odd one out: its right column is all green, while red and blue share the left one.
        int32_t cfa[4];
    } patterns[] = {{"RGGB", {0, 1, 1, 2}}, {"BGGR", {2, 1, 1, 0}}, {"GRBG", {1, 0, 2, 1}},
                    {"GBRG", {1, 2, 0, 1}}, {"RGBG", {0, 1, 2, 1}}};
    // The tiny sizes put every pixel at an edge, and 1x1 has no site at all for two of the
    // channels.
    const uint32_t sizes[][2] = {{1, 1}, {2, 3}, {3, 2}, {17, 13}, {64, 48}};
    RAW_IMAGE *raw = (RAW_IMAGE *)calloc(1, sizeof(RAW_IMAGE));
    for (const Pattern &p : patterns)
        for (const auto &size : sizes) {
            uint32_t w = size[0], h = size[1];
            SCOPED_TRACE(std::string(p.name) + " " + std::to_string(w) + "x" + std::to_string(h));
            std::vector<float> plane((size_t)w * h);
            // Scattered but repeatable samples from 0.01 to about 1.01: i = 1 gives 919 / 997 +
            // 0.01, about 0.932. As 7919 shares no factor with 1000, no value repeats within 1000
            // samples.
            for (size_t i = 0; i < plane.size(); i++) plane[i] = 0.01f + (float)((i * 7919) % 1000) / 997.0f;
            PIPE_IMAGE *device = pipe_image_new(w, h), *cpu = pipe_image_new(w, h);
            ASSERT_EQ(accel_demosaic(plane.data(), w, h, p.cfa, device), 0);
            raw->width = w;
            raw->height = h;
            DEMOSAIC_ROWS job;
            job.raw = raw;
            job.plane = plane.data();
            job.image = cpu;
            memcpy(job.pattern, p.cfa, sizeof job.pattern);
            // The row worker is called directly for rows 0 to h, so the reference is made in one
            // piece on this thread.
            st_demosaic_bilinear_rows(0, h, &job);
            EXPECT_LE(accel_test_rel_error(device, cpu), kRelative);
            pipe_image_free(&device);
            pipe_image_free(&cpu);
        }
    free(raw);

    /* One site: its own channel gets the sample, the others stay 0. */
    const float one = 0.625f;
    const int32_t gbrg[4] = {1, 2, 0, 1};
    PIPE_IMAGE *img = pipe_image_new(1, 1);
    // Filled beforehand to prove that the channels without a site are written as 0 and not just
    // left alone.
    img->rgb[0] = img->rgb[2] = 9.0f;
    ASSERT_EQ(accel_demosaic(&one, 1, 1, gbrg, img), 0);
    EXPECT_EQ(img->rgb[0], 0.0f);
    EXPECT_FLOAT_EQ(img->rgb[1], one);
    EXPECT_EQ(img->rgb[2], 0.0f);
    pipe_image_free(&img);
}

TEST_F(DevelopKernels, DemosaicRefusesWhatItCannotDo)
{
    const float plane[4] = {1, 2, 3, 4};
    const int32_t rggb[4] = {0, 1, 1, 2}, bad[4] = {0, 1, 3, 2};
    PIPE_IMAGE *img = pipe_image_new(2, 2);
    EXPECT_EQ(accel_demosaic(plane, 2, 1, rggb, img), -1); /* not the output's size */
    EXPECT_EQ(accel_demosaic(plane, 2, 2, bad, img), -1);  /* a channel that does not exist */
    EXPECT_EQ(accel_demosaic(nullptr, 2, 2, rggb, img), -1);
    // The 2x2 image has 12 floats, 0 since it was made, so a refused call that wrote anything
    // nonzero would show here.
    for (int i = 0; i < 12; i++) EXPECT_EQ(img->rgb[i], 0.0f);
    pipe_image_free(&img);
}

namespace {

/* A picture with texture, colour noise and a few hot pixels. */
PIPE_IMAGE *noisy_picture(uint32_t w, uint32_t h)
{
    PIPE_IMAGE *img = accel_test_image(w, h, 3, -0.02f, 0.02f);
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
            float *p = img->rgb + ((size_t)y * w + x) * 3;
            // base swings between 0.05 and 0.45. The blue step of 0.3 in the right half adds a
            // colour edge for the noise and smoothing stages to cross.
            float base = 0.25f + 0.2f * sinf((float)x * 0.4f) * cosf((float)y * 0.3f);
            p[0] += base * 1.1f;
            p[1] += base;
            p[2] += base * 0.8f + (x > w / 2 ? 0.3f : 0.0f);
        }
    for (uint32_t k = 1; k < 6; k++) {
        // In the 48 x 40 picture the hot pixels land at (11, 7), (22, 14), (33, 21), (44, 28) and
        // (7, 35), each in one channel only, far above the texture around them.
        float *p = img->rgb + ((size_t)(k * 7 % h) * w + k * 11 % w) * 3;
        p[k % 3] = 3.0f;
    }
    return img;
}

// set runs last, so a case's values win over the defaults and the cleared amounts. The caller owns
// the result and releases it with free.
EDIT_PARAMS *detail_edit(std::function<void(EDIT_PARAMS &)> set)
{
    EDIT_PARAMS *e = (EDIT_PARAMS *)calloc(1, sizeof(EDIT_PARAMS));
    edit_params_init(e);
    /* The caller has scaled radii and amounts: nothing is left at "0 =
     * default" here. */
    e->noise_luminance = 0.0f;
    e->noise_chroma = 0.0f;
    e->sharpen_amount = 0.0f;
    set(*e);
    return e;
}

} // namespace

TEST_F(DevelopKernels, DetailStageAgreesWithTheProcessor)
{
    struct Case {
        const char *name;
        std::function<void(EDIT_PARAMS &)> set;
    } cases[] = {
        {"hot pixels", [](EDIT_PARAMS &e) { e.noise_impulse = 60.0f; }},
        {"colour noise", [](EDIT_PARAMS &e) { e.noise_chroma = 50.0f; }},
        {"luminance noise", [](EDIT_PARAMS &e) { e.noise_luminance = 40.0f; }},
        {"smoothing at the default radius", [](EDIT_PARAMS &e) { e.smooth_amount = 40.0f; }},
        {"smoothing, sigma 20", [](EDIT_PARAMS &e) {
             e.smooth_amount = 30.0f;
             e.smooth_radius = 20.0f;
         }},
        {"smoothing, sigma 0.1", [](EDIT_PARAMS &e) {
             e.smooth_amount = 30.0f;
             e.smooth_radius = 0.1f;
         }},
        {"sharpening with a threshold", [](EDIT_PARAMS &e) {
             e.sharpen_amount = 120.0f;
             e.sharpen_radius = 1.2f;
             e.sharpen_threshold = 0.01f;
         }},
        {"sharpening", [](EDIT_PARAMS &e) {
             e.sharpen_amount = 80.0f;
             e.sharpen_radius = 0.8f;
         }},
        {"everything", [](EDIT_PARAMS &e) {
             e.noise_impulse = 30.0f;
             e.noise_chroma = 25.0f;
             e.noise_luminance = 35.0f;
             e.smooth_amount = 20.0f;
             e.smooth_radius = 1.5f;
             e.sharpen_amount = 90.0f;
             e.sharpen_radius = 1.0f;
             e.sharpen_threshold = 0.005f;
         }},
    };
    PIPE_IMAGE *source = noisy_picture(48, 40);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EDIT_PARAMS *edit = detail_edit(c.set);
        PIPE_IMAGE *device = accel_test_copy(source), *cpu = accel_test_copy(source);
        ASSERT_EQ(accel_detail(device, edit), 0);
        ASSERT_EQ(st_detail_apply(cpu, edit), 0);
        EXPECT_LE(accel_test_rel_error(device, cpu), kRelative);
        // At sigma 0.1 a Gaussian's weight one pixel away is exp(-50), about 2e-22, too little to
        // move a float. This case may leave the picture unchanged, so only agreement is asked of
        // it.
        if (strcmp(c.name, "smoothing, sigma 0.1") != 0) {
            EXPECT_GT(accel_test_rel_error(device, source), 1e-3) << "the stage changed nothing";
        }
        pipe_image_free(&device);
        pipe_image_free(&cpu);
        free(edit);
    }
    pipe_image_free(&source);
}

TEST_F(DevelopKernels, DetailStageRefusalsAndNothingToDo)
{
    PIPE_IMAGE *source = noisy_picture(20, 16);
    struct Case {
        const char *name;
        std::function<void(EDIT_PARAMS &)> set;
        // -1 is a refusal, 0 means handled. In both kinds of case here the image must come back
        // untouched, so after a refusal the processor can still start from the same pixels.
        int rc;
    } cases[] = {
        /* Clarity has no kernel: refused before the device does anything. */
        {"clarity alone", [](EDIT_PARAMS &e) { e.clarity = 40.0f; }, -1},
        {"clarity with sharpening", [](EDIT_PARAMS &e) {
             e.clarity = -20.0f;
             e.sharpen_amount = 100.0f;
             e.sharpen_radius = 1.0f;
         }, -1},
        {"no detail settings", [](EDIT_PARAMS &) {}, 0},
        {"sharpening without a radius", [](EDIT_PARAMS &e) { e.sharpen_amount = 100.0f; }, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EDIT_PARAMS *edit = detail_edit(c.set);
        PIPE_IMAGE *img = accel_test_copy(source);
        EXPECT_EQ(accel_detail(img, edit), c.rc);
        // Compared byte for byte: 20 * 16 pixels of three 4-byte floats, 12 bytes each.
        EXPECT_EQ(memcmp(img->rgb, source->rgb, 20 * 16 * 12), 0) << "the image was touched";
        pipe_image_free(&img);
        free(edit);
    }
    pipe_image_free(&source);

    /* A noise-free picture gives no noise estimate: luminance noise
     * reduction leaves it as it is, as on the processor. */
    PIPE_IMAGE *flat = pipe_image_new(24, 24);
    for (size_t i = 0; i < 24 * 24 * 3; i++) flat->rgb[i] = 0.4f;
    EDIT_PARAMS *edit = detail_edit([](EDIT_PARAMS &e) { e.noise_luminance = 80.0f; });
    // Checks the premise first: if the estimate were not close to 0, the unchanged picture
    // expected below would prove nothing.
    ASSERT_LE(st_detail_noise_sigma(flat), 1e-4f);
    EXPECT_EQ(accel_detail(flat, edit), 0);
    for (size_t i = 0; i < 24 * 24 * 3; i++) ASSERT_EQ(flat->rgb[i], 0.4f);
    free(edit);
    pipe_image_free(&flat);
}

TEST_F(DevelopKernels, WideBlurStopsAtRadius31)
{
    /* One bright pixel on grey, smoothed with sigma 20: the blur's reach
     * is clamped to 31 pixels, so the pixel 31 to its right changes and
     * the one 32 away keeps its value exactly. */
    const uint32_t w = 80, h = 9, x0 = 20, y0 = 4;
    // The bright pixel sits at x = 20, so 51 and 52, the two columns checked, lie well inside the
    // width of 80 and no edge handling on the right affects them.
    PIPE_IMAGE *img = pipe_image_new(w, h);
    for (size_t i = 0; i < (size_t)w * h * 3; i++) img->rgb[i] = 0.3f;
    // The value is large so that its far reach still shows: at sigma 20 a Gaussian has about 0.30
    // of its peak at distance 31 and 0.28 at 32. Without the clamp the pixel at 32 would change
    // clearly too.
    for (int c = 0; c < 3; c++) img->rgb[((size_t)y0 * w + x0) * 3 + c] = 50.0f;
    PIPE_IMAGE *cpu = accel_test_copy(img);
    EDIT_PARAMS *edit = detail_edit([](EDIT_PARAMS &e) {
        e.smooth_amount = 100.0f;
        e.smooth_radius = 20.0f;
    });
    ASSERT_EQ(accel_detail(img, edit), 0);
    ASSERT_EQ(st_detail_apply(cpu, edit), 0);
    EXPECT_LE(accel_test_rel_error(img, cpu), kRelative);
    const float *row = img->rgb + (size_t)y0 * w * 3;
    // + 1 picks the green channel. Both checks compare exactly, because the rule is whether the
    // pixel was reached at all, not by how much.
    EXPECT_NE(row[(x0 + 31) * 3 + 1], 0.3f);
    EXPECT_EQ(row[(x0 + 32) * 3 + 1], 0.3f);
    free(edit);
    pipe_image_free(&img);
    pipe_image_free(&cpu);
}
