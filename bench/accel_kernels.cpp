/* The OpenCL kernels against the processor code they reproduce, in MP/s
 * (million pixels, or values for the combine, per second): the edit pass,
 * the bilinear demosaic, the detail stage and a whole edit develop at 6
 * megapixels; the deep-sky combine of 16 frames of 2 million values; the
 * sharpness measure and a cross-correlation search. Each case runs with
 * Arg 0 on the processor and Arg 1 on the OpenCL device chosen as the
 * program would (PoCL on a machine without a graphics device, where it
 * competes for the same processors: the figures are recorded, not
 * gated). Every case runs once untimed first: the device's first launch
 * of a kernel compiles it. PoCL's kernel cache goes to a temporary folder.
 *
 * The processor measure and search here are the plain sums of their
 * definitions, as the tests write them. */
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "accel/accel.h"
#include "edit/edit_params.h"
#include "pipe/pipe_demosaic.h"
#include "pipe/pipe_develop.h"
#include "pipe/pipe_sensor.h"
#include "pipe/pipe_stages.h"
#include "pipe/pipe_tone.h"
#include "q_parallel.h"
#include "stack/stack_combine.h"

namespace {

// The picture-based cases share this frame: 3000 x 2000 is 6,000,000 pixels, or 18,000,000 floats
// in an RGB image. W is also the period of the brightness ramp in picture().
const uint32_t W = 3000, H = 2000; /* 6 MP */

/* Starts OpenCL once for the program; false (the case skipped) when on
 * asks for a device and none started. */
bool use_device(benchmark::State &state, int on)
{
    // -1 means not tried yet; the first case to run, processor or device, makes the attempt and
    // later cases reuse its result. OpenCL is therefore up during processor cases too, which
    // matters to code that picks its backend by itself (BM_WholeDevelop).
    static int started = -1;
    if (started < 0) {
        // Has to come before accel_init, so that the variable is set when the OpenCL runtime
        // starts. A folder already chosen in the environment is kept.
        if (!getenv("POCL_CACHE_DIR")) {
            static char dir[] = "/tmp/velt-bench-pocl-XXXXXX";
            if (mkdtemp(dir)) setenv("POCL_CACHE_DIR", dir, 1);
        }
        started = accel_init(ACCEL_MODE_OPENCL, 0);
    }
    // A processor case goes on whatever accel_init returned. On false the caller must return at
    // once, before it allocates anything.
    if (on && started != 1) {
        state.SkipWithError("no OpenCL device");
        return false;
    }
    state.SetLabel(on ? accel_backend_name() : "processor");
    return true;
}

// Built on the first call and then shared by the cases until the process ends, so callers must
// neither free nor change it; those that edit in place copy it first.
PIPE_IMAGE *picture()
{
    static PIPE_IMAGE *img;
    if (img) return img;
    img = pipe_image_new(W, H);
    uint32_t a = 12345;
    for (size_t i = 0; i < (size_t)W * H * 3; i++) {
        // A fixed seed and unsigned wrap-around give the same noise on every run.
        a = a * 1103515245u + 12345u;
        // (i / 3) % W is the column, so the three channels of a pixel share one ramp and differ by
        // noise. Column 1500 gives 0.1 + 0.25 = 0.35 plus at most 0.05; the whole picture stays
        // between 0.1 and 0.65.
        img->rgb[i] = 0.1f + 0.5f * (float)((i / 3) % W) / W + (float)((a >> 16) & 255) / 255.0f * 0.05f;
    }
    return img;
}

// items is the work of one iteration; call this after the timed loop, when the iteration count is
// complete. kIsRate divides by the elapsed time: 6,000,000 pixels over 100 iterations in 2 s give
// 600 / 2 = 300 MP/s.
void rate(benchmark::State &state, double items)
{
    state.counters["MP/s"] = benchmark::Counter(items * (double)state.iterations() / 1e6, benchmark::Counter::kIsRate);
}

// ---- developing ----

void BM_EditPass(benchmark::State &state)
{
    int on = (int)state.range(0);
    if (!use_device(state, on)) return;
    // Static so that the row callbacks below can use the tables without capturing them: a lambda
    // with captures would not convert to the plain function pointer that pipe_image_for_rows is
    // given.
    static float tone[ST_TONE_TABLE_SIZE], curves[3 * ST_TONE_TABLE_SIZE];
    EDIT_PARAMS e;
    edit_params_init(&e);
    e.exposure = 0.5f;
    st_tone_build_table(&e, tone);
    // Three equal tables end to end, one for each channel; the modulo restarts the curve in each.
    // Entry 1023 holds 4 to the power 0.8, about 3.03.
    for (int i = 0; i < 3 * ST_TONE_TABLE_SIZE; i++) curves[i] = powf(4.0f * (i % ST_TONE_TABLE_SIZE) / 1023.0f, 0.8f);
    PIPE_EDIT_PASS pass;
    memset(&pass, 0, sizeof pass);
    // Each row sums to 1 (1.6 - 0.5 - 0.1), so equal red, green and blue come out equal.
    const float m[9] = {1.6f, -0.5f, -0.1f, -0.2f, 1.5f, -0.3f, 0.0f, -0.4f, 1.4f};
    pass.wb_factor[0] = 1.2f;
    pass.wb_factor[1] = 1.0f;
    pass.wb_factor[2] = 1.4f;
    memcpy(pass.matrix, m, sizeof m);
    memcpy(pass.matrix2, m, sizeof m);
    pass.tone_on = pass.curves_on = 1;
    pass.tone_table = tone;
    pass.curve_tables = curves;
    pass.toe_threshold = 1e30f;
    float m34[3][4] = {};
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) m34[r][c] = m[r * 3 + c];
    PIPE_IMAGE *img = pipe_image_new(W, H);
    // Both branches overwrite img, and both use the same factors, tables and matrix. The processor
    // order of white balance, tone, matrix, curves must stay, since the table lookups are not
    // linear and swapping stages changes the result.
    auto run = [&] {
        if (on) {
            if (accel_edit_pixels(img, &pass) != 0) state.SkipWithError("the device refused");
        } else {
            /* The processor pass of these settings, stage by stage. */
            st_whitebalance_image(img, pass.wb_factor);
            // The callback takes its bounds from the image it is handed, not from W and H, so it
            // also works on a band of rows.
            pipe_image_for_rows(img, [](PIPE_IMAGE *s, void *) {
                for (size_t i = 0; i < (size_t)s->width * s->height * 3; i++) s->rgb[i] = st_tone_lookup(tone, s->rgb[i]);
                return 0;
            }, nullptr);
            st_colorspace_apply_matrices(img, m34, nullptr, 1e30f);
            pipe_image_for_rows(img, [](PIPE_IMAGE *s, void *) {
                // i % 3 is the channel as long as the data starts on a whole pixel; it selects
                // that channel's table in curves.
                for (size_t i = 0; i < (size_t)s->width * s->height * 3; i++)
                    s->rgb[i] = st_tone_lookup(curves + (i % 3) * ST_TONE_TABLE_SIZE, s->rgb[i]);
                return 0;
            }, nullptr);
        }
    };
    run(); /* the first run pays for the kernel's first launch */
    for (auto _ : state) {
        state.PauseTiming();
        // Without a fresh copy each iteration would edit the previous one's output. The copy is 12
        // bytes a pixel, 72,000,000 in all, and is kept out of the timing.
        memcpy(img->rgb, picture()->rgb, (size_t)W * H * 12);
        state.ResumeTiming();
        run();
    }
    rate(state, (double)W * H);
    pipe_image_free(&img);
}
// Real time, because the work runs on other threads or on the device, which the calling thread's
// processor time would miss.
BENCHMARK(BM_EditPass)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Demosaic(benchmark::State &state)
{
    int on = (int)state.range(0);
    if (!use_device(state, on)) return;
    std::vector<float> plane((size_t)W * H);
    // One value a pixel, the channel changing with the index: pixel 4 takes channel 1, rgb[13].
    for (size_t i = 0; i < plane.size(); i++) plane[i] = picture()->rgb[i * 3 + (i % 3)];
    RAW_IMAGE *raw = (RAW_IMAGE *)calloc(1, sizeof(RAW_IMAGE));
    raw->width = W;
    raw->height = H;
    PIPE_IMAGE *img = pipe_image_new(W, H);
    // The job borrows raw, plane and img, so they must outlive every run.
    DEMOSAIC_ROWS job;
    job.raw = raw;
    job.plane = plane.data();
    job.image = img;
    const int32_t rggb[4] = {0, 1, 1, 2};
    memcpy(job.pattern, rggb, sizeof rggb);
    auto run = [&] {
        if (on) {
            if (accel_demosaic(plane.data(), W, H, rggb, img) != 0) state.SkipWithError("the device refused");
        } else {
            q_parallel_for(0, H, 16, st_demosaic_bilinear_rows, &job);
        }
    };
    run();
    // The plane is input and img output, so repeated runs need no refill.
    for (auto _ : state) run();
    rate(state, (double)W * H);
    pipe_image_free(&img);
    free(raw);
}
BENCHMARK(BM_Demosaic)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Detail(benchmark::State &state)
{
    int on = (int)state.range(0);
    if (!use_device(state, on)) return;
    EDIT_PARAMS e;
    edit_params_init(&e);
    e.noise_luminance = 30.0f;
    e.noise_chroma = 30.0f;
    e.sharpen_amount = 80.0f;
    e.sharpen_radius = 1.0f;
    PIPE_IMAGE *img = pipe_image_new(W, H);
    auto run = [&] {
        // Both functions work on img in place and report failure as nonzero.
        int rc = on ? accel_detail(img, &e) : st_detail_apply(img, &e);
        if (rc != 0) state.SkipWithError("the stage failed");
    };
    memcpy(img->rgb, picture()->rgb, (size_t)W * H * 12);
    run();
    for (auto _ : state) {
        // The picture is restored untimed, or each run would denoise and sharpen an already
        // treated image.
        state.PauseTiming();
        memcpy(img->rgb, picture()->rgb, (size_t)W * H * 12);
        state.ResumeTiming();
        run();
    }
    rate(state, (double)W * H);
    pipe_image_free(&img);
}
BENCHMARK(BM_Detail)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WholeDevelop(benchmark::State &state)
{
    int on = (int)state.range(0);
    if (!use_device(state, on)) return;
    RAW_IMAGE *raw = (RAW_IMAGE *)calloc(1, sizeof(RAW_IMAGE));
    raw->cam_mul[0] = 2.0f;
    raw->cam_mul[1] = 1.0f;
    raw->cam_mul[2] = 1.5f;
    // With calloc's zeros around it, this diagonal makes the camera matrix an identity.
    for (int c = 0; c < 3; c++) raw->rgb_cam[c][c] = 1.0f;
    EDIT_PARAMS e;
    edit_params_init(&e);
    e.exposure = 0.3f;
    e.sharpen_amount = 60.0f;
    e.noise_luminance = 30.0f;
    // Both cases call the same pipe_develop_edit, which takes no backend argument, so the
    // processor case has to stop OpenCL first.
    if (!on) accel_shutdown();
    auto run = [&] {
        PIPE_IMAGE *out = pipe_develop_edit(raw, picture(), &e, nullptr);
        if (!out) state.SkipWithError("the develop failed");
        pipe_image_free(&out);
    };
    run();
    for (auto _ : state) run();
    // use_device remembers its first result and will not start OpenCL again, so it must be
    // restarted here for the device cases that follow.
    if (!on) accel_init(ACCEL_MODE_OPENCL, 0);
    rate(state, (double)W * H);
    free(raw);
}
BENCHMARK(BM_WholeDevelop)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- stacking ----

void BM_Combine(benchmark::State &state)
{
    int on = (int)state.range(0);
    if (!use_device(state, on)) return;
    const uint64_t frames = 16, len = 2000000;
    std::vector<uint16_t> strip(frames * len);
    uint32_t a = 7;
    for (uint16_t &c : strip) {
        a = a * 1664525u + 1013904223u;
        // The base count is 20000 to 24095. The low eight bits of this generator are zero once in
        // every 256 values, and those get 20000 more as outliers; the largest, 44095, still fits
        // 16 bits.
        c = (uint16_t)(20000 + (a >> 20) + ((a & 255) == 0 ? 20000 : 0));
    }
    std::vector<float> weights(frames, 1.0f), out(len);
    ACCEL_COMBINE how = {(int32_t)state.range(1), 2.5f, 2.5f, 0.2f, 0.2f, 65535.0f, 0.0f};
    auto run = [&] {
        int rc = on ? accel_stack_combine(strip.data(), frames, len, weights.data(), &how, out.data())
                    : combine_rows(strip.data(), frames, len, weights.data(), &how, out.data());
        if (rc != 0) state.SkipWithError("the combine failed");
    };
    run();
    for (auto _ : state) run();
    // Counts the 2,000,000 combined values, not the 32,000,000 input counts.
    rate(state, (double)len);
}
// Eight cases: the first argument is the backend, the second goes into the first field of
// ACCEL_COMBINE.
BENCHMARK(BM_Combine)->ArgsProduct({{0, 1}, {1, 2, 3, 4}})->Unit(benchmark::kMillisecond)->UseRealTime();

// Averages f x f blocks, smooths the result with a 3 x 3 box, then divides the mean squared
// gradient by the squared mean, so scaling the brightness leaves the figure unchanged. f must not
// be zero; columns and rows that do not fill a block are dropped, so w = 5 with f = 2 gives two
// columns.
double plain_measure(const float *plane, uint32_t w, uint32_t h, uint32_t f)
{
    const uint32_t ow = w / f, oh = h / f;
    std::vector<float> red((size_t)ow * oh), tmp(red.size());
    for (uint32_t y = 0; y < oh; y++)
        for (uint32_t x = 0; x < ow; x++) {
            double s = 0;
            for (uint32_t j = 0; j < f; j++)
                for (uint32_t i = 0; i < f; i++) s += plane[((size_t)y * f + j) * w + x * f + i];
            red[(size_t)y * ow + x] = (float)(s / ((double)f * f));
        }
    // Clamps an index to the edge, repeating the border pixel: -1 becomes 0 and n becomes n - 1.
    auto at = [](int v, int n) { return v < 0 ? 0 : (v >= n ? n - 1 : v); };
    for (uint32_t y = 0; y < oh; y++)
        for (uint32_t x = 0; x < ow; x++) {
            double s = 0;
            // The box is split into a horizontal pass into tmp and a vertical one back into red;
            // within a single buffer, later pixels would read neighbours already smoothed.
            for (int k = -1; k <= 1; k++) s += red[(size_t)y * ow + at((int)x + k, (int)ow)];
            tmp[(size_t)y * ow + x] = (float)(s / 3.0);
        }
    for (uint32_t y = 0; y < oh; y++)
        for (uint32_t x = 0; x < ow; x++) {
            double s = 0;
            for (int k = -1; k <= 1; k++) s += tmp[(size_t)at((int)y + k, (int)oh) * ow + x];
            red[(size_t)y * ow + x] = (float)(s / 3.0);
        }
    double v = 0, t = 0;
    for (uint32_t y = 0; y < oh; y++)
        for (uint32_t x = 0; x < ow; x++) {
            auto p = [&](int dx, int dy) {
                return (double)red[(size_t)at((int)y + dy, (int)oh) * ow + at((int)x + dx, (int)ow)];
            };
            // Sobel differences, left unscaled: a ramp rising by 1 a column gives gx = 8 away from
            // the edges.
            double gx = (p(1, -1) + 2 * p(1, 0) + p(1, 1)) - (p(-1, -1) + 2 * p(-1, 0) + p(-1, 1));
            double gy = (p(-1, 1) + 2 * p(0, 1) + p(1, 1)) - (p(-1, -1) + 2 * p(0, -1) + p(1, -1));
            v += p(0, 0);
            t += gx * gx + gy * gy;
        }
    double mean = v / ((double)ow * oh);
    // A nearly black plane returns 0 instead of dividing by almost nothing. A mean squared
    // gradient of 64 at mean 4 gives 64 / 16 = 4.
    return mean > 1e-12 ? t / ((double)ow * oh) / (mean * mean) : 0.0;
}

void BM_Measure(benchmark::State &state)
{
    int on = (int)state.range(0);
    if (!use_device(state, on)) return;
    std::vector<float> plane((size_t)W * H);
    for (size_t i = 0; i < plane.size(); i++) plane[i] = picture()->rgb[i * 3 + 1];
    double m = 0;
    auto run = [&] {
        if (on) {
            if (accel_stack_measure(plane.data(), W, H, 2, &m) != 0) state.SkipWithError("the device refused");
        } else {
            m = plain_measure(plane.data(), W, H, 2);
        }
        benchmark::DoNotOptimize(m);
    };
    run();
    for (auto _ : state) run();
    rate(state, (double)W * H);
}
BENCHMARK(BM_Measure)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Ncc(benchmark::State &state)
{
    int on = (int)state.range(0);
    if (!use_device(state, on)) return;
    // Offsets run from 0 to 16 on both axes, 289 in all. The window is 272 pixels wide, so the
    // farthest offset, 16 + 256, just fits.
    const uint32_t w = 256, h = 256, r = 8, side = 2 * r + 1;
    std::vector<float> win((size_t)(w + 2 * r) * (h + 2 * r)), ref((size_t)w * h);
    for (size_t i = 0; i < win.size(); i++) win[i] = picture()->rgb[i * 3];
    // The reference is cut from the window 5 columns across and 3 rows down, so the correlation
    // peaks at 1 there: index 3 * 17 + 5 = 56.
    for (uint32_t j = 0; j < h; j++)
        for (uint32_t i = 0; i < w; i++) ref[(size_t)j * w + i] = win[(size_t)(j + 3) * (w + 2 * r) + i + 5];
    std::vector<double> out((size_t)side * side);
    auto run = [&] {
        if (on) {
            if (accel_stack_ncc(ref.data(), win.data(), w, h, r, out.data()) != 0) state.SkipWithError("refused");
        } else {
            for (uint32_t s = 0; s < side * side; s++) {
                uint32_t ox = s % side, oy = s / side;
                double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
                for (uint32_t j = 0; j < h; j++)
                    for (uint32_t i = 0; i < w; i++) {
                        double a = ref[(size_t)j * w + i], v = win[(size_t)(j + oy) * (w + 2 * r) + ox + i];
                        sa += a;
                        sb += v;
                        saa += a * a;
                        sbb += v * v;
                        sab += a * v;
                    }
                // Gets the centred sums from one pass, with no earlier pass for the means; P is
                // the pixel count. Both patches must vary, or the divisor below is zero; the
                // picture's ramp and noise see to that.
                double P = (double)w * h, q = saa - sa * sa / P, rr = sbb - sb * sb / P;
                out[s] = (sab - sa * sb / P) / sqrt(q * rr);
            }
        }
        benchmark::DoNotOptimize(out.data());
    };
    run();
    for (auto _ : state) run();
    /* Window-pixel products per second. */
    rate(state, (double)side * side * w * h);
}
BENCHMARK(BM_Ncc)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
