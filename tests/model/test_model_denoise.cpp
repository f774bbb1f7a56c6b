/* Noise reduction by model, run through the real ONNX Runtime on stand-in
 * models (tests/data/gen_onnx_fakes.py): "denoise_rgb" and
 * "denoise_linear" give their input back, "denoise_level" gives it back
 * only when its fourth plane holds 11/255, "denoise_half" halves it and
 * "denoise_grey" answers with one plane. The tile hook shows each tensor
 * as the model is given it. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/velt_paths.h"
#include "edit/edit_params.h"
#include "model/model.h"
#include "model_test_util.h"
#include "pipe/pipe_image.h"
#include "pipe/pipe_stages.h"
#include "test_support.h"

// Catalogue ids of the three models under test; SetUp puts a small fixture model behind each.
static const char *const SCUNET = "scunet-real-psnr";
static const char *const RAWNIND = "rawnind-linear";
static const char *const DRUNET = "drunet-color";

/* A width x height image whose every value differs: a smooth ramp per
 * channel within lo..hi. */
static PIPE_IMAGE *ramp_image(uint32_t width, uint32_t height, float lo = 0.02f, float hi = 0.9f)
{
    PIPE_IMAGE *img = pipe_image_new(width, height);
    for (uint32_t y = 0; y < height; y++)
        for (uint32_t x = 0; x < width; x++)
            for (int k = 0; k < 3; k++) {
                // The remainder is at most 996, so t covers 0..1 with both ends included. Pixel
                // (10, 2), channel 1: 70 + 26 + 101 = 197, t = 0.198, and with the default range
                // the value is 0.02 + 0.88 * 0.198 = 0.194. Nothing is random, so a second call
                // with the same arguments gives the same picture.
                float t = (float)((x * 7 + y * 13 + (uint32_t)k * 101) % 997) / 996.0f;
                img->rgb[((size_t)y * width + x) * 3 + k] = lo + (hi - lo) * t;
            }
    return img;
}

// Taken before a run, because model_denoise_run writes its result into the image it is given.
static std::vector<float> pixels_of(const PIPE_IMAGE *img)
{
    return std::vector<float>(img->rgb, img->rgb + (size_t)img->width * img->height * 3);
}

static float max_difference(const PIPE_IMAGE *img, const std::vector<float> &want)
{
    float worst = 0;
    for (size_t i = 0; i < want.size(); i++) worst = std::max(worst, fabsf(img->rgb[i] - want[i]));
    return worst;
}

/* What the tile hook saw. */
struct Seen {
    // tiles[i] and tensors[i] come from the same call of the hook. The tensor's values are copied
    // because the copied tile struct carries only the pointer to them.
    std::vector<MODEL_DENOISE_TILE> tiles;
    std::vector<std::vector<float>> tensors;
    std::vector<int> progress_at_tile;
    // progress and stop point to variables of the test and may be null, in which case they are
    // left alone. stop_at is the index of the tile at which to ask for a stop; -1 matches none.
    int *progress = nullptr;
    int *stop = nullptr;
    int stop_at = -1;
};

// Appends without a lock, so it suits runs from one thread at a time. Progress is read at the
// moment of the call, which shows what had been reported when this tile was handed over.
static void record_tile(const MODEL_DENOISE_TILE *tile, void *user)
{
    Seen *seen = (Seen *)user;
    seen->tiles.push_back(*tile);
    seen->tensors.emplace_back(tile->tensor, tile->tensor + (size_t)tile->planes * tile->ph * tile->pw);
    if (seen->progress) seen->progress_at_tile.push_back(*seen->progress);
    if (seen->stop && tile->index == seen->stop_at) *seen->stop = 1;
}

class ModelDenoise : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The name is set before al_init so that the folders Allegro derives from it are this
        // program's from the start.
        al_set_app_name(VELT_APP_NAME);
        ASSERT_TRUE(al_init());
    }
    void SetUp() override
    {
        // The skip returns from SetUp only. GoogleTest then leaves out the test body but still
        // calls TearDown, which therefore has to work when nothing below this line has run.
        REQUIRE_REAL_ORT();
        use_runtime(real_ort_library());
        use_fixture_models({{SCUNET, "denoise_rgb.onnx"}, {RAWNIND, "denoise_linear.onnx"},
                            {DRUNET, "denoise_level.onnx"}});
        // The hook keeps the address of seen_, so tests clear it by assigning a new Seen in place.
        _model_denoise_set_tile_hook(record_tile, &seen_);
    }
    // Takes back the settings that outlive a test. The hook points to seen_, which goes away with
    // this fixture object, and a bound job may point to local variables of a test body that has
    // already ended.
    void TearDown() override
    {
        model_denoise_shutdown();
        _model_denoise_set_tile_hook(NULL, NULL);
        model_denoise_bind_job(NULL, NULL);
        _model_store_set_catalogue(NULL, 0);
        _model_runtime_reset();
    }

    Seen seen_;
};

// Uses no fixture, as these are lookups by id that need no runtime. SCUNet alone has a strength of
// its own, 60; a model of another kind, an empty id and NULL all give 100 and stay out of the
// preview.
TEST(ModelDenoiseTable, StrengthAndPreviewFlags)
{
    struct Row {
        const char *id;
        float strength;
        int in_preview;
    } rows[] = {{"scunet-real-psnr", 60, 0}, {"rawnind-linear", 100, 0}, {"drunet-color", 100, 0},
                {"birefnet-general-tiny", 100, 0}, {"", 100, 0}, {NULL, 100, 0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.id ? r.id : "NULL");
        EXPECT_EQ(model_denoise_strength(r.id), r.strength);
        EXPECT_EQ(model_denoise_in_preview(r.id), r.in_preview);
    }
}

// Doing nothing counts as success: each of these runs returns 0 and leaves the pixels bit for bit
// as they were.
TEST_F(ModelDenoise, RunsThatDoNothing)
{
    struct Case {
        const char *what;
        const char *id;
        float keep;
        int preview;
    } cases[] = {
        {"keep 1", SCUNET, 1.0f, 0},
        {"keep above 1", RAWNIND, 1.5f, 0},
        {"live preview", SCUNET, 0.0f, 1},
        {"live preview, linear", RAWNIND, 0.0f, 1},
        {"not a noise-reduction model", "birefnet-general-tiny", 0.0f, 0},
        {"unknown id", "nothing", 0.0f, 0},
        {"no id", NULL, 0.0f, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The range goes below 0 and above 1, so even a stray clamp or a round trip through the
        // display curve would show in the byte comparison.
        PIPE_IMAGE *img = ramp_image(40, 30, -0.5f, 2.0f);
        std::vector<float> before = pixels_of(img);
        EXPECT_EQ(model_denoise_run(img, c.id, c.keep, c.preview, NULL), 0);
        EXPECT_EQ(memcmp(img->rgb, before.data(), before.size() * sizeof(float)), 0);
        pipe_image_free(&img);
    }
    /* Nothing was opened or run. */
    EXPECT_TRUE(seen_.tiles.empty());
    EXPECT_STREQ(model_denoise_device(SCUNET), "");
    EXPECT_STREQ(model_denoise_device(RAWNIND), "");

    /* A model in the catalogue whose file is not here is skipped too. */
    char path[4096];
    ASSERT_EQ(model_store_file_path(model_store_find(DRUNET), path, sizeof path), 0);
    // The catalogue still knows the model and only its file is gone. That gives 0, whereas a file
    // that is present but damaged gives -1.
    ASSERT_EQ(unlink(path), 0);
    PIPE_IMAGE *img = ramp_image(40, 30);
    std::vector<float> before = pixels_of(img);
    EXPECT_EQ(model_denoise_run(img, DRUNET, 0.0f, 0, NULL), 0);
    EXPECT_EQ(memcmp(img->rgb, before.data(), before.size() * sizeof(float)), 0);
    EXPECT_STREQ(model_denoise_device(DRUNET), "");
    EXPECT_TRUE(seen_.tiles.empty());
    EXPECT_EQ(model_denoise_run(NULL, SCUNET, 0.0f, 0, NULL), 0);
    pipe_image_free(&img);
}

/* Reflection about the first and last pixel, written out. */
static int reflect(int v, int n)
{
    while (v < 0 || v >= n) v = v < 0 ? -v : 2 * n - 2 - v;
    // One mirroring may land outside again, hence the loop: with n = 10, v = 25 becomes -7 and
    // then 7. n must be at least 2, because with a single pixel v would swing between 1 and -1 for
    // ever.
    return v;
}

TEST_F(ModelDenoise, SmallImageIsOneTilePaddedWithMirroredPixels)
{
    PIPE_IMAGE *img = ramp_image(100, 80);
    ASSERT_EQ(model_denoise_run(img, SCUNET, 0.0f, 0, NULL), 0);
    ASSERT_EQ(seen_.tiles.size(), 1u);
    const MODEL_DENOISE_TILE &t = seen_.tiles[0];
    EXPECT_EQ(t.count, 1);
    EXPECT_EQ(t.x, 0);
    EXPECT_EQ(t.y, 0);
    // 32 mirrored pixels are added on each side: 100 + 64 = 164 and 80 + 64 = 144. Both are then
    // padded up to the next multiple of 64, which is 192.
    EXPECT_EQ(t.tw, 164);
    EXPECT_EQ(t.th, 144);
    EXPECT_EQ(t.pw, 192);
    EXPECT_EQ(t.ph, 192);
    EXPECT_EQ(t.planes, 3);
    // The run has overwritten img, so the expected values are read from a second, identical ramp.
    PIPE_IMAGE *orig = ramp_image(100, 80);
    auto value = [&](int row, int col, int k) { return orig->rgb[((size_t)row * 100 + col) * 3 + k]; };
    const std::vector<float> &tensor = seen_.tensors[0];
    // The tensor holds one whole plane per channel, while the image keeps the three channels of a
    // pixel together.
    auto at = [&](int k, int r, int c) { return tensor[((size_t)k * 192 + r) * 192 + c]; };
    /* Corners by hand: tensor (0, 0) reads image (32, 32); (191, 191)
     * reads row 159 -> 2 * 80 - 2 - 159 = -1 -> 1 and column 159 -> 39. */
    EXPECT_FLOAT_EQ(at(0, 0, 0), pipe_output_srgb_encode(value(32, 32, 0)));
    EXPECT_FLOAT_EQ(at(2, 191, 191), pipe_output_srgb_encode(value(1, 39, 2)));
    EXPECT_FLOAT_EQ(at(1, 32, 32), pipe_output_srgb_encode(value(0, 0, 1)));
    // Counts the mismatches over all 110592 values and checks once, so a fault gives one message
    // instead of thousands. The comparison can be exact because both sides should come from the
    // same encoding of the same pixel.
    int wrong = 0;
    for (int k = 0; k < 3; k++)
        for (int r = 0; r < 192; r++)
            for (int c = 0; c < 192; c++)
                wrong += at(k, r, c) != pipe_output_srgb_encode(value(reflect(r - 32, 80), reflect(c - 32, 100), k));
    EXPECT_EQ(wrong, 0);
    pipe_image_free(&orig);
    pipe_image_free(&img);
}

TEST_F(ModelDenoise, TileGeometry)
{
    // xs and the sizes are in the picture widened by 32 pixels on each side, and tiles of 512
    // start every 480. For SCUNet 1000 + 64 = 1064, so the third tile starts at 960 and has 1064 -
    // 960 = 104 columns left. For DRUNet 500 + 64 = 564 leaves 84, padded to 88, and the height 10
    // + 64 = 74 becomes 80. RawNIND's 104 rows are padded to the full 512.
    struct Case {
        const char *id;
        uint32_t width, height;
        std::vector<int64_t> xs;
        std::vector<int> tws, pws;
        int th, ph;
    } cases[] = {
        /* Whole 512 tiles: the last one moves back to 664 - 512 = 152. */
        {RAWNIND, 600, 40, {0, 152}, {512, 512}, {512, 512}, 104, 512},
        /* Multiples of 64: the last tile is partial, padded to 128. */
        {SCUNET, 1000, 8, {0, 480, 960}, {512, 512, 104}, {512, 512, 128}, 72, 128},
        /* Multiples of 8 with the noise-level plane. */
        {DRUNET, 500, 10, {0, 480}, {512, 84}, {512, 88}, 74, 80},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        seen_ = Seen();
        PIPE_IMAGE *img = ramp_image(c.width, c.height);
        ASSERT_EQ(model_denoise_run(img, c.id, 0.0f, 0, NULL), 0);
        ASSERT_EQ(seen_.tiles.size(), c.xs.size());
        for (size_t i = 0; i < c.xs.size(); i++) {
            const MODEL_DENOISE_TILE &t = seen_.tiles[i];
            EXPECT_EQ(t.index, (int)i);
            EXPECT_EQ(t.count, (int)c.xs.size());
            EXPECT_EQ(t.x, c.xs[i]);
            EXPECT_EQ(t.y, 0);
            EXPECT_EQ(t.tw, c.tws[i]);
            EXPECT_EQ(t.pw, c.pws[i]);
            EXPECT_EQ(t.th, c.th);
            EXPECT_EQ(t.ph, c.ph);
        }
        pipe_image_free(&img);
    }
}

TEST_F(ModelDenoise, IdentityModelsGiveTheImageBackWithoutSeams)
{
    /* 2 x 2 tiles whose overlaps cross the picture. The linear model's
     * two colour matrices, six decimals each, give the identity back
     * within 1.06e-6 per unit of the pixel's largest value. */
    struct Case {
        const char *id;
        int planes;
        float tolerance;
    } cases[] = {{SCUNET, 3, 1e-6f}, {DRUNET, 4, 1e-6f}, {RAWNIND, 3, 1.1e-6f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        seen_ = Seen();
        PIPE_IMAGE *img = ramp_image(700, 530);
        std::vector<float> before = pixels_of(img);
        ASSERT_EQ(model_denoise_run(img, c.id, 0.0f, 0, NULL), 0);
        // 700 + 64 = 764 and 530 + 64 = 594 both exceed 512 but fit in two tiles, so there are two
        // across and two down.
        EXPECT_EQ(seen_.tiles.size(), 4u);
        EXPECT_LE(max_difference(img, before), c.tolerance);
        for (const MODEL_DENOISE_TILE &t : seen_.tiles) EXPECT_EQ(t.planes, c.planes);
        // The noise level follows the three colour planes, hence the offset of 3 * plane, and it
        // must fill the whole plane, padding included. With any other value this model would not
        // give its input back.
        if (c.planes == 4) {
            const std::vector<float> &tensor = seen_.tensors[0];
            const MODEL_DENOISE_TILE &t = seen_.tiles[0];
            size_t plane = (size_t)t.ph * t.pw;
            int wrong = 0;
            for (size_t i = 0; i < plane; i++) wrong += tensor[3 * plane + i] != 11.0f / 255.0f;
            EXPECT_EQ(wrong, 0);
        }
        EXPECT_STREQ(model_denoise_device(c.id), "processor");
        pipe_image_free(&img);
    }
}

TEST_F(ModelDenoise, TilesMeetOnRamps)
{
    /* 600 x 20 with a model that answers each tile's mean: tile A covers
     * image columns -32..479, tile B 448..631. Over the shared columns
     * 448 + k (k = 0..31), A weighs max(0, 23.5 - k) and B max(0, k - 7.5)
     * (ramps over the overlap of 32 that start a quarter of it in). */
    use_fixture_models({{SCUNET, "denoise_mean.onnx"}});
    PIPE_IMAGE *img = ramp_image(600, 20);
    ASSERT_EQ(model_denoise_run(img, SCUNET, 0.0f, 0, NULL), 0);
    ASSERT_EQ(seen_.tiles.size(), 2u);
    // 480 counts from the widened picture's edge, which is image column 480 - 32 = 448.
    ASSERT_EQ(seen_.tiles[1].x, 480);
    double mean[2][3];
    for (int t = 0; t < 2; t++) {
        const MODEL_DENOISE_TILE &tile = seen_.tiles[t];
        size_t plane = (size_t)tile.ph * tile.pw;
        for (int k = 0; k < 3; k++) {
            double sum = 0;
            for (size_t i = 0; i < plane; i++) sum += seen_.tensors[t][k * plane + i];
            // The model averages display-encoded values over the whole padded tile, so the mean is
            // taken first and decoded afterwards; the other order would give another number.
            mean[t][k] = pipe_output_srgb_decode((float)(sum / (double)plane));
        }
    }
    int wrong = 0;
    for (uint32_t y = 0; y < 20; y++)
        for (int x = 0; x < 600; x++) {
            // At column 460, k = 12: a = 11.5 and b = 4.5, so tile A counts for 11.5 / 16 = 0.72.
            // The weights are never both 0: a is positive up to k = 23 and b from k = 8 on.
            double a = x < 448 ? 1 : std::max(0.0, 23.5 - (x - 448));
            double b = x > 479 ? 1 : x < 448 ? 0 : std::max(0.0, (x - 448) - 7.5);
            for (int k = 0; k < 3; k++) {
                double want = (a * mean[0][k] + b * mean[1][k]) / (a + b);
                // Written as a negated "within tolerance" so that a NaN, which fails every
                // comparison, is counted as wrong.
                wrong += !(fabs(img->rgb[((size_t)y * 600 + x) * 3 + k] - want) <= 2e-6);
            }
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(fabs(mean[0][0] - mean[1][0]), 1e-3); /* the tiles differ, so the ramps show */
    pipe_image_free(&img);
}

TEST_F(ModelDenoise, ValuesTheModelCannotSeeSurvive)
{
    /* Above 1 and below 0 for the display models, below 0 for the linear
     * one (which sees values above 1 as they are). */
    const float values[] = {-0.2f, 0.0f, 0.5f, 1.0f, 1.5f, 4.0f};
    for (const char *id : {SCUNET, RAWNIND}) {
        SCOPED_TRACE(id);
        PIPE_IMAGE *img = pipe_image_new(64, 48);
        // Pixel number plus channel picks the value, so a single pixel mixes the kinds: pixel 5
        // gets 4.0, -0.2 and 0.0.
        for (size_t i = 0; i < (size_t)64 * 48 * 3; i++) img->rgb[i] = values[(i / 3 + i % 3) % 6];
        std::vector<float> before = pixels_of(img);
        EXPECT_EQ(model_denoise_run(img, id, 0.0f, 0, NULL), 0);
        /* Within 1e-6 (display) or the linear matrices' 1.06e-6 per unit of
         * the pixel's largest value, rounding aside. */
        int wrong = 0;
        for (size_t i = 0; i < before.size(); i++) {
            // Points to the first channel of the pixel that value i belongs to: i = 14 gives 12,
            // the start of pixel 4. The tolerance grows with that pixel's largest value but never
            // falls below that for 1, so a pixel holding 4.0 is allowed 4.8e-6.
            const float *p = &before[i - i % 3];
            float largest = std::max({1.0f, fabsf(p[0]), fabsf(p[1]), fabsf(p[2])});
            wrong += !(fabsf(img->rgb[i] - before[i]) <= 1.2e-6f * largest);
        }
        EXPECT_EQ(wrong, 0);
        pipe_image_free(&img);
    }
}

TEST_F(ModelDenoise, KeepIsTheShareOfTheUnfilteredImage)
{
    use_fixture_models({{SCUNET, "denoise_half.onnx"}, {RAWNIND, "denoise_half.onnx"}});
    PIPE_IMAGE *img = ramp_image(90, 70, -0.1f, 1.3f);
    std::vector<float> before = pixels_of(img);
    ASSERT_EQ(model_denoise_run(img, SCUNET, 0.25f, 0, NULL), 0);
    float worst = 0;
    for (size_t i = 0; i < before.size(); i++) {
        // The model sees c, the value clamped to 0..1, and only its change d - c is applied to o,
        // by the share 1 - keep. So what lies outside the range is carried over. For o = 1.3: c =
        // 1, half of the encoded 1 decodes to about 0.214, and the result is 1.3 + 0.75 * (0.214 -
        // 1) = 0.71.
        float o = before[i], c = std::min(std::max(o, 0.0f), 1.0f);
        float d = pipe_output_srgb_decode(0.5f * pipe_output_srgb_encode(c));
        worst = std::max(worst, fabsf(img->rgb[i] - (o + 0.75f * (d - c))));
    }
    EXPECT_LE(worst, 1e-6f);

    /* A linear model that halves everything is brought back to the input's
     * level by the gain: the picture comes back whole. */
    pipe_image_free(&img);
    img = ramp_image(90, 70, 0.0f, 3.0f);
    before = pixels_of(img);
    ASSERT_EQ(model_denoise_run(img, RAWNIND, 0.0f, 0, NULL), 0);
    // Wider than for the ramps up to 0.9, because the error of the colour matrices grows with the
    // pixel and this picture reaches 3.
    EXPECT_LE(max_difference(img, before), 4e-6f);
    pipe_image_free(&img);
}

TEST_F(ModelDenoise, ProgressPerMilleAndStop)
{
    // -5 is no progress value, so the 0 recorded at the first tile shows that the run itself wrote
    // it.
    int progress = -5, stop = 0;
    seen_.progress = &progress;
    model_denoise_bind_job(&progress, &stop);
    PIPE_IMAGE *img = ramp_image(700, 530); /* four tiles */
    ASSERT_EQ(model_denoise_run(img, SCUNET, 0.0f, 0, NULL), 0);
    // Each entry is the number of tiles already finished out of four, times 1000. The final 1000
    // comes after the last tile, when the hook is no longer called.
    EXPECT_EQ(seen_.progress_at_tile, (std::vector<int>{0, 250, 500, 750}));
    EXPECT_EQ(progress, 1000);

    /* Stopped after the second of three tiles: -1 and not one bit moved. */
    seen_ = Seen();
    // The new Seen has null pointers, so progress has to be attached again.
    seen_.progress = &progress;
    seen_.stop = &stop;
    seen_.stop_at = 1;
    pipe_image_free(&img);
    // 300 + 64 rows fit one tile and 1000 + 64 columns need three.
    img = ramp_image(1000, 300, -0.3f, 1.7f);
    std::vector<float> before = pixels_of(img);
    EXPECT_EQ(model_denoise_run(img, SCUNET, 0.0f, 0, NULL), -1);
    EXPECT_EQ(seen_.tiles.size(), 2u);
    // The tile during which the stop was asked for is still finished and counted: 2 * 1000 / 3 =
    // 666. The third never reaches the hook.
    EXPECT_EQ(progress, 666);
    EXPECT_EQ(memcmp(img->rgb, before.data(), before.size() * sizeof(float)), 0);

    /* Unbound, the thread reports nothing and cannot be stopped. */
    model_denoise_bind_job(NULL, NULL);
    progress = -5;
    seen_ = Seen();
    // stop still holds the 1 set by the hook, so a run that went on reading it would end early
    // instead of finishing all three tiles.
    EXPECT_EQ(model_denoise_run(img, SCUNET, 0.0f, 0, NULL), 0);
    EXPECT_EQ(progress, -5);
    EXPECT_EQ(seen_.tiles.size(), 3u);
    pipe_image_free(&img);
}

TEST_F(ModelDenoise, FailuresLeaveTheImageAndSayWhy)
{
    LogCapture log;
    use_fixture_models({{SCUNET, "denoise_grey.onnx"}, {RAWNIND, "denoise_linear.onnx"}});
    PIPE_IMAGE *img = ramp_image(50, 40);
    std::vector<float> before = pixels_of(img);
    // This model answers with one plane where three are needed, which can only be noticed after it
    // has run; the image must not have been touched by then.
    EXPECT_EQ(model_denoise_run(img, SCUNET, 0.0f, 0, NULL), -1);
    EXPECT_TRUE(log.has_message("denoise: SCUNet real noise (PSNR): an output of another shape")) << log.text();
    EXPECT_EQ(memcmp(img->rgb, before.data(), before.size() * sizeof(float)), 0);

    /* A damaged file is not opened. */
    char path[4096];
    ASSERT_EQ(model_store_file_path(model_store_find(RAWNIND), path, sizeof path), 0);
    std::string bytes = test_read_file(path);
    // Flips a single bit and keeps the length, so comparing file sizes would not reveal the
    // damage.
    bytes[bytes.size() / 2] ^= 1;
    ASSERT_TRUE(test_write_file(path, bytes));
    // Drops the first failure's message so that the next check can only be met by a new one.
    log.clear();
    EXPECT_EQ(model_denoise_run(img, RAWNIND, 0.0f, 0, NULL), -1);
    EXPECT_TRUE(log.has_message("denoise: RawNIND UtNet2 (linear): the model file is damaged; fetch it again"))
        << log.text();
    EXPECT_EQ(memcmp(img->rgb, before.data(), before.size() * sizeof(float)), 0);
    EXPECT_STREQ(model_denoise_device(RAWNIND), "");
    pipe_image_free(&img);
}

TEST_F(ModelDenoise, ReachedThroughThePipelineHook)
{
    use_fixture_models({{SCUNET, "denoise_half.onnx"}});
    st_detail_set_denoise_hook(model_denoise_run, NULL);
    EDIT_PARAMS edit;
    edit_params_init(&edit);
    snprintf(edit.denoise_model, sizeof edit.denoise_model, "%s", SCUNET);
    edit.denoise_keep = 40; /* percent of the unfiltered image kept */

    PIPE_IMAGE *img = ramp_image(60, 50);
    std::vector<float> before = pixels_of(img);
    // A quick render reaches the model as a live preview, so the run is skipped and counts as
    // success.
    edit.quick_render = 1;
    EXPECT_EQ(st_detail_denoise_model(img, &edit), 0);
    EXPECT_EQ(memcmp(img->rgb, before.data(), before.size() * sizeof(float)), 0);

    edit.quick_render = 0;
    EXPECT_EQ(st_detail_denoise_model(img, &edit), 0);
    float worst = 0;
    for (size_t i = 0; i < before.size(); i++) {
        float o = before[i];
        // No clamp is needed here as the ramp stays within 0.02..0.9. Keeping 40 percent then
        // comes down to 0.4 * o + 0.6 * d.
        float d = pipe_output_srgb_decode(0.5f * pipe_output_srgb_encode(o));
        worst = std::max(worst, fabsf(img->rgb[i] - (0.4f * o + 0.6f * d)));
    }
    EXPECT_LE(worst, 1e-6f);

    /* A stopped run reaches the pipeline as a failure, the pixels as they
     * came in. */
    int stop = 1;
    model_denoise_bind_job(NULL, &stop);
    before = pixels_of(img);
    EXPECT_EQ(st_detail_denoise_model(img, &edit), -1);
    EXPECT_EQ(memcmp(img->rgb, before.data(), before.size() * sizeof(float)), 0);
    // TearDown does not remove this hook, so it is done here. The checks above are EXPECTs, which
    // let the test go on to this point even when one fails.
    st_detail_set_denoise_hook(NULL, NULL);
    pipe_image_free(&img);
}

TEST_F(ModelDenoise, ThreadsShareASessionAndReportToTheirOwnJobs)
{
    // record_tile appends to shared vectors without a lock, so it must not be called from several
    // threads at once.
    _model_denoise_set_tile_hook(NULL, NULL);
    const int THREADS = 4;
    // Each thread writes only its own element, and the values are read after the joins, so no lock
    // is needed.
    int progress[THREADS], results[THREADS];
    float worst[THREADS];
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; i++) {
        progress[i] = -1;
        // i is captured by value because the loop changes it while the threads run; the arrays are
        // captured by reference and outlive the joins.
        threads.emplace_back([&, i] {
            model_denoise_bind_job(&progress[i], NULL);
            // The widths differ, 520 to 550, so a result mixed up between threads would not match
            // its own picture. With the border each needs two tiles.
            PIPE_IMAGE *img = ramp_image(520 + 10 * i, 100);
            std::vector<float> before = pixels_of(img);
            // Threads 0 and 2 run SCUNet, 1 and 3 DRUNet, so each model is in use by two threads
            // at a time.
            results[i] = model_denoise_run(img, i % 2 ? DRUNET : SCUNET, 0.0f, 0, NULL);
            worst[i] = max_difference(img, before);
            pipe_image_free(&img);
            model_denoise_bind_job(NULL, NULL);
        });
    }
    for (std::thread &t : threads) t.join();
    for (int i = 0; i < THREADS; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(results[i], 0);
        EXPECT_EQ(progress[i], 1000);
        EXPECT_LE(worst[i], 1e-6f);
    }
}
