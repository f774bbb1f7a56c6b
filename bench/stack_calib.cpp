/* Calibration speed: the rejection combiner per value, and a master bias
 * from 20 frames of 24 megapixels (6000 x 4000, 16-bit counts of 1000 with
 * read noise 4 and a few cosmic rays).
 *
 *   bench_stack_calib --write-frames DIR
 *       writes DIR/bias_00001.fits .. bias_00020.fits (16-bit Bayer FITS,
 *       for us and for siril-cli), then exits.
 *   bench_stack_calib --master DIR
 *       builds the master bias of those files once (frame cache in
 *       DIR/work), prints the time, exits.
 *   bench_stack_calib --master-memory DIR
 *       the same from 20 frames held in memory (no decoding: the frame
 *       cache's writes and reads and the combine), cache in DIR.
 *   bench_stack_calib [Google Benchmark options]
 *       BM_Combine: one stack_combine of 20 values per method (2 is the
 *       masters'), on sets with noise and outliers; BM_MasterMemory: the
 *       in-memory master, cache in VELT_BENCH_DIR (default /tmp).
 *
 * bench/stack_calib_compare.sh times --master against dd writing the same
 * bytes to the same disk and against siril-cli stacking the same files. */
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_fits.h"
#include "bench_rng.h"
#include "raw/raw_image.h"
#include "stack/stack.h"
#include "stack/stack_combine.h"

namespace {

const uint32_t W = 6000, H = 4000, FRAMES = 20;

/* One noise field a little longer than a frame; frame k starts k x 104729
 * values into it, so every frame has noise of its own without drawing
 * 480 million numbers. A cosmic ray every 50000 values. */
const std::vector<uint16_t> &noise_field()
{
    static std::vector<uint16_t> field;
    if (field.empty()) {
        Rng r{4242};
        field.resize((size_t)W * H + FRAMES * 104729ull);
        for (size_t i = 0; i < field.size(); i++) {
            double v = 1000.0 + 4.0 * r.normal();
            if (r.next() % 50000 == 0) v += 5000.0 + 20000.0 * r.uniform();
            field[i] = (uint16_t)std::min(65535.0, std::max(0.0, std::round(v)));
        }
    }
    return field;
}

const uint16_t *frame_values(uint32_t k)
{
    return noise_field().data() + (size_t)k * 104729ull;
}

// ---- files ----

/* A 16-bit Bayer FITS file of frame k (BZERO 32768, rows as stored). */
bool write_fits16(const std::string &path, uint32_t k)
{
    return bench_write_fits16(path, W, H, "0.001", frame_values(k));
}

std::vector<std::string> frame_files(const std::string &dir)
{
    std::vector<std::string> paths;
    for (uint32_t k = 0; k < FRAMES; k++) {
        char name[64];
        snprintf(name, sizeof name, "/bias_%05u.fits", k + 1);
        paths.push_back(dir + name);
    }
    return paths;
}

int write_frames(const std::string &dir)
{
    mkdir(dir.c_str(), 0755);
    for (uint32_t k = 0; k < FRAMES; k++)
        if (!write_fits16(frame_files(dir)[k], k)) return 1;
    return 0;
}

// ---- frames in memory ----

RAW_IMAGE *memory_read_raw(STACK_SOURCE *, size_t index, int *err)
{
    RAW_IMAGE *raw = (RAW_IMAGE *)calloc(1, sizeof(RAW_IMAGE));
    uint16_t *plane = (uint16_t *)malloc((size_t)W * H * sizeof(uint16_t));
    if (!raw || !plane) {
        free(raw);
        free(plane);
        *err = STACK_ERR_MEMORY;
        return NULL;
    }
    memcpy(plane, frame_values((uint32_t)index), (size_t)W * H * sizeof(uint16_t));
    raw->bayer = plane;
    raw->width = W;
    raw->height = H;
    raw->filters = 0x94949494u;
    raw->shutter = 0.001f;
    return raw;
}

PIPE_IMAGE *memory_read(STACK_SOURCE *, size_t, int *err, RAW_IMAGE **raw_out)
{
    if (raw_out) *raw_out = NULL;
    *err = STACK_ERR_NO_SENSOR;
    return NULL;
}

void memory_release(STACK_SOURCE *) {}

const STACK_SOURCE_OPS memory_ops = {memory_read, memory_read_raw, memory_release};

/* One master; its time in seconds in *seconds, a result code. */
int build_master(STACK_SOURCE *src, const std::string &work, double *seconds)
{
    STACK_MASTER m = {};
    const auto t0 = std::chrono::steady_clock::now();
    int rc = stack_master_build(src, NULL, 0, work.c_str(), NULL, NULL, &m);
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    stack_master_free(&m);
    return rc;
}

int master_once(const std::string &dir, bool memory)
{
    STACK_SOURCE *src = NULL;
    std::string work = dir;
    std::vector<std::string> paths = frame_files(dir);
    std::vector<char *> list;
    if (memory) {
        noise_field();
        src = stack_source_new(&memory_ops, FRAMES, NULL);
    } else {
        for (std::string &p : paths) list.push_back(&p[0]);
        src = stack_source_files(list.data(), list.size(), 0);
        work = dir + "/work";
        mkdir(work.c_str(), 0755);
    }
    double seconds = 0;
    int rc = build_master(src, work, &seconds);
    stack_source_free(&src);
    if (rc) {
        fprintf(stderr, "master: %s\n", stack_strerror(rc));
        return 1;
    }
    printf("master of %u frames of %ux%u in %.3f s\n", FRAMES, W, H, seconds);
    return 0;
}

// ---- benchmarks ----

void BM_Combine(benchmark::State &state)
{
    const int method = (int)state.range(0);
    const size_t n = 20, sets = 4096;
    Rng r{99};
    std::vector<float> values(n * sets), work(n), scratch(n);
    for (float &v : values) {
        double x = 1000.0 + 4.0 * r.normal();
        if (r.next() % 100 == 0) x += 500.0; /* one set in five has an outlier */
        v = (float)std::round(x);
    }
    const STACK_REJECT reject = {method, 3.0f, 3.0f, 0.2f, 0.2f};
    size_t s = 0;
    for (auto _ : state) {
        memcpy(work.data(), &values[s * n], n * sizeof(float));
        benchmark::DoNotOptimize(stack_combine(work.data(), NULL, n, &reject, scratch.data(), NULL));
        s = (s + 1) % sets;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Combine)->ArgName("method")->DenseRange(0, 4);

void BM_MasterMemory(benchmark::State &state)
{
    const char *dir = getenv("VELT_BENCH_DIR");
    noise_field();
    for (auto _ : state) {
        STACK_SOURCE *src = stack_source_new(&memory_ops, FRAMES, NULL);
        double seconds = 0;
        if (build_master(src, dir ? dir : "/tmp", &seconds) != 0) state.SkipWithError("the master failed");
        stack_source_free(&src);
    }
    state.counters["MB/s"] = benchmark::Counter((double)W * H * FRAMES * 2 / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_MasterMemory)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && strcmp(argv[1], "--write-frames") == 0) return write_frames(argv[2]);
    if (argc == 3 && strcmp(argv[1], "--master") == 0) return master_once(argv[2], false);
    if (argc == 3 && strcmp(argv[1], "--master-memory") == 0) return master_once(argv[2], true);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
