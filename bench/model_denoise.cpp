/* Noise reduction by model on a 12-megapixel image (4000 x 3000): the
 * tiled run of model_denoise_run against one run of the same model over
 * the whole image (sRGB-encoded tensor, one run, decode and mix), both
 * through the real ONNX Runtime with the same session settings. The model
 * is tests/data/onnx/denoise_conv.onnx, a small residual network of two
 * 3x3 convolutions, so the cost per pixel is real work and the tiles'
 * overlap and padding show. Target: tiling costs under 15% over the whole
 * run.
 *
 * The model store's cache folder is a temporary folder of the run
 * (XDG_CACHE_HOME), never the user's. */
#include <benchmark/benchmark.h>

#include <allegro5/allegro.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/velt_paths.h"
#include "model/model.h"
#include "pipe/pipe_image.h"
#include "q_parallel.h"
#include "q_sha256.h"

static const uint32_t WIDTH = 4000, HEIGHT = 3000;
static const char *const ID = "scunet-real-psnr"; /* its tiling: 512, multiples of 64, overlap 32 */

static std::string model_bytes;
static std::string digest;
static MODEL_INFO row;
static std::vector<float> master;

static bool setup(void)
{
    static int state = 0;
    if (state) return state > 0;
    state = -1;
    char templ[] = "/tmp/velt-bench-denoise-XXXXXX";
    std::string dir = mkdtemp(templ);
    setenv("XDG_CACHE_HOME", dir.c_str(), 1);
    al_set_app_name(VELT_APP_NAME);
    if (!al_init()) return false;
    MODEL_SETTINGS s;
    model_runtime_settings_defaults(&s);
    snprintf(s.library, sizeof s.library, "%s", VELT_ORT_LIBRARY);
    model_runtime_configure(&s);
    if (!model_runtime_available()) {
        fprintf(stderr, "ONNX Runtime is not at %s: scripts/setup fetches it\n", VELT_ORT_LIBRARY);
        return false;
    }
    std::ifstream in(std::string(VELT_TEST_DATA_DIR) + "/onnx/denoise_conv.onnx", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    model_bytes = text.str();
    unsigned char sum[SHA256_DIGEST_SIZE];
    char hex[SHA256_HEX_SIZE];
    sha256_buffer(model_bytes.data(), model_bytes.size(), sum);
    sha256_hex(sum, hex);
    digest = hex;
    const MODEL_INFO *real = model_store_find(ID);
    row = MODEL_INFO{real->id, real->title, real->kind, real->file, real->url, (int64_t)model_bytes.size(),
                     digest.c_str(), NULL, NULL, 0, NULL, real->licence, real->licence_url, NULL, 0, NULL};
    char path[4096];
    if (model_store_path(row.file, path, sizeof path) != 0) return false;
    std::ofstream(path, std::ios::binary) << model_bytes;
    _model_store_set_catalogue(&row, 1);
    master.resize((size_t)WIDTH * HEIGHT * 3);
    for (uint32_t y = 0; y < HEIGHT; y++)
        for (uint32_t x = 0; x < WIDTH; x++)
            for (int k = 0; k < 3; k++)
                master[((size_t)y * WIDTH + x) * 3 + k] =
                    0.5f + 0.4f * sinf((float)x * 0.013f * (float)(k + 1)) * cosf((float)y * 0.011f);
    state = 1;
    return true;
}

static PIPE_IMAGE *fresh_image(void)
{
    PIPE_IMAGE *img = pipe_image_new(WIDTH, HEIGHT);
    if (img) memcpy(img->rgb, master.data(), master.size() * sizeof(float));
    return img;
}

static void BM_TiledRun(benchmark::State &state)
{
    if (!setup()) {
        state.SkipWithError("no model runtime");
        return;
    }
    for (auto _ : state) {
        PIPE_IMAGE *img = fresh_image();
        if (model_denoise_run(img, ID, 0.4f, 0, NULL) != 0) state.SkipWithError("the tiled run failed");
        pipe_image_free(&img);
    }
    model_denoise_shutdown();
}

/* The whole image as one tensor: encode, run, decode and mix as the tiled
 * run does for each pixel. */
struct WHOLE {
    PIPE_IMAGE *image;
    float *tensor;
    const float *output;
};

static void encode_rows(uint64_t begin, uint64_t end, void *user)
{
    WHOLE *w = (WHOLE *)user;
    const size_t plane = (size_t)WIDTH * HEIGHT;
    for (uint64_t y = begin; y < end; y++)
        for (size_t x = 0; x < WIDTH; x++)
            for (int k = 0; k < 3; k++)
                w->tensor[k * plane + y * WIDTH + x] = pipe_output_srgb_encode(w->image->rgb[(y * WIDTH + x) * 3 + k]);
}

static void mix_rows(uint64_t begin, uint64_t end, void *user)
{
    WHOLE *w = (WHOLE *)user;
    const size_t plane = (size_t)WIDTH * HEIGHT;
    for (uint64_t y = begin; y < end; y++)
        for (size_t x = 0; x < WIDTH; x++)
            for (int k = 0; k < 3; k++) {
                float *o = &w->image->rgb[(y * WIDTH + x) * 3 + k];
                float d = pipe_output_srgb_decode(w->output[k * plane + y * WIDTH + x]);
                float c = fminf(fmaxf(*o, 0.0f), 1.0f);
                *o += 0.6f * (d - c);
            }
}

static void BM_WholeImageRun(benchmark::State &state)
{
    if (!setup()) {
        state.SkipWithError("no model runtime");
        return;
    }
    char path[4096], error[256];
    model_store_file_path(&row, path, sizeof path);
    MODEL_SESSION *session = model_session_open_with(path, 0, error, sizeof error);
    if (!session) {
        state.SkipWithError(error);
        return;
    }
    std::vector<float> tensor((size_t)WIDTH * HEIGHT * 3);
    for (auto _ : state) {
        PIPE_IMAGE *img = fresh_image();
        WHOLE w = {img, tensor.data(), NULL};
        q_parallel_for(0, HEIGHT, 8, encode_rows, &w);
        int64_t shape[4] = {1, 3, HEIGHT, WIDTH}, out_shape[MODEL_MAX_RANK];
        int rank = 0;
        float *out = NULL;
        if (model_session_run(session, tensor.data(), shape, 4, 0, &out, out_shape, &rank, error, sizeof error) != 0) {
            state.SkipWithError(error);
        } else {
            w.output = out;
            q_parallel_for(0, HEIGHT, 8, mix_rows, &w);
        }
        free(out);
        pipe_image_free(&img);
    }
    model_session_free(&session);
}

BENCHMARK(BM_TiledRun)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_WholeImageRun)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3)->UseRealTime();
