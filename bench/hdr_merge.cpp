/* The HDR merge of three brackets of a real camera RAW, run as a whole
 * process so that bench/hdr_compare.sh can time it beside Hugin's
 * align_image_stack and enfuse on the same brackets.
 *
 *   bench_hdr_merge --brackets RAW FOLDER
 *       decodes RAW and writes FOLDER/bracket-1.dng, bracket-2.dng and
 *       bracket-3.dng with the tests' DNG writer: the same sensor counts
 *       scaled to +2, 0 and -2 EV (clipped at the white level), with the
 *       camera's levels, colour matrix and as-shot balance, and shutter
 *       times that say so;
 *   bench_hdr_merge --merge A B C
 *       one full merge with the default options (decode, AMaZE, frame
 *       corrections, alignment with turns, ghosts, local tone mapping,
 *       develop, 16-bit TIFF beside A), printing the written path;
 *   bench_hdr_merge [benchmark options]
 *       with VELT_BENCH_BRACKETS=A:B:C, BM_MergeFiles times the same merge
 *       inside the process.
 * VELT_BENCH_LOG=N sets the log level (6 shows each stage's timing). */
#include <benchmark/benchmark.h>

#include <allegro5/allegro.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/velt_paths.h"
#include "dng_writer.h"
#include "hdr/hdr.h"
#include "q_log.h"
#include "raw/raw.h"

namespace {

/* A shutter time as an exact-enough rational: 1/n for short times. */
void shutter_rational(double seconds, uint32_t out[2])
{
    if (seconds >= 1.0) {
        out[0] = (uint32_t)std::lround(seconds * 10.0);
        out[1] = 10;
    } else {
        out[0] = 1000;
        out[1] = (uint32_t)std::lround(1000.0 / seconds);
    }
}

int write_brackets(const char *raw_path, const std::string &folder)
{
    int code = 0;
    RAW_IMAGE *raw = raw_open(raw_path, &code);
    if (!raw || !raw->bayer) {
        fprintf(stderr, "%s: %s\n", raw_path, raw_open_strerror(code));
        return 1;
    }
    TEST_DNG d;
    d.width = raw->width;
    d.height = raw->height;
    uint32_t colour[4]; /* CFA colour index of the tile's four sites */
    for (uint32_t k = 0; k < 4; k++) {
        colour[k] = raw_image_cfa_colour(raw, k >> 1, k & 1);
        char letter = raw->cfa_letters[colour[k]];
        d.cfa[k] = letter == 'R' ? 0 : letter == 'B' ? 2 : 1;
        d.black[k] = (uint16_t)std::lround(raw->black[colour[k]]);
    }
    d.white = (uint16_t)std::lround(raw->white);
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) d.color_matrix1[r * 3 + c] = raw->cam_xyz[r][c];
    float green = raw->cam_mul[1] > 0 ? raw->cam_mul[1] : 1.0f;
    for (uint32_t k = 0; k < 4; k++)
        if (raw->cam_mul[colour[k]] > 0) d.as_shot_neutral[d.cfa[k]] = green / raw->cam_mul[colour[k]];
    d.make = raw->make;
    d.model = raw->model;
    d.lens = raw->lens;
    d.iso = (uint16_t)std::lround(raw->iso > 0 ? raw->iso : 100);
    d.fnumber[0] = (uint32_t)std::lround((raw->aperture > 0 ? raw->aperture : 2.8) * 10.0);
    d.fnumber[1] = 10;
    const double shutter = raw->shutter > 0 ? raw->shutter : 1.0 / 60;
    const int evs[3] = {2, 0, -2};
    for (int i = 0; i < 3; i++) {
        double gain = std::ldexp(1.0, evs[i]);
        d.pixels.resize((size_t)d.width * d.height);
        for (uint32_t y = 0; y < d.height; y++)
            for (uint32_t x = 0; x < d.width; x++) {
                double black = d.black[(y & 1) * 2 + (x & 1)];
                double v = black + ((double)raw->bayer[(size_t)y * d.width + x] - black) * gain;
                d.pixels[(size_t)y * d.width + x] = (uint16_t)std::lround(std::fmin(std::fmax(v, 0.0), d.white));
            }
        shutter_rational(shutter * gain, d.exposure);
        std::string path = folder + "/bracket-" + std::to_string(i + 1) + ".dng";
        if (!test_dng_write(path, d)) {
            fprintf(stderr, "cannot write %s\n", path.c_str());
            raw_image_free(&raw);
            return 1;
        }
        printf("%s\n", path.c_str());
    }
    raw_image_free(&raw);
    return 0;
}

int merge(const char *const *paths, size_t count)
{
    char out[1024];
    int rc = hdr_merge_files(paths, count, 2, NULL, NULL, out, sizeof out);
    if (rc != HDR_OK) {
        fprintf(stderr, "hdr: %s\n", hdr_merge_strerror(rc));
        return 1;
    }
    printf("%s\n", out);
    return 0;
}

void merge_files(benchmark::State &state, std::vector<std::string> paths)
{
    std::vector<const char *> p;
    for (const auto &s : paths) p.push_back(s.c_str());
    for (auto _ : state) {
        char out[1024];
        if (hdr_merge_files(p.data(), p.size(), 2, NULL, NULL, out, sizeof out) != HDR_OK) {
            state.SkipWithError("the merge failed");
            break;
        }
        state.PauseTiming();
        remove(out);
        state.ResumeTiming();
    }
}

} // namespace

int main(int argc, char **argv)
{
    /* camera profile lookups and the writers resolve paths through Allegro */
    al_set_app_name(VELT_APP_NAME);
    al_init();
    if (getenv("VELT_BENCH_LOG")) log_set_level(atoi(getenv("VELT_BENCH_LOG"))); /* the stages' own timings */
    if (argc == 4 && !strcmp(argv[1], "--brackets")) return write_brackets(argv[2], argv[3]);
    if (argc >= 4 && !strcmp(argv[1], "--merge")) return merge((const char *const *)argv + 2, (size_t)(argc - 2));
    if (const char *list = getenv("VELT_BENCH_BRACKETS")) {
        std::vector<std::string> paths;
        std::string all = list;
        for (size_t start = 0; start <= all.size();) {
            size_t end = all.find(':', start);
            if (end == std::string::npos) end = all.size();
            if (end > start) paths.push_back(all.substr(start, end - start));
            start = end + 1;
        }
        benchmark::RegisterBenchmark("BM_MergeFiles", merge_files, paths)->Unit(benchmark::kMillisecond)->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
