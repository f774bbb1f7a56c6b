/* The RAW decoder: raw_read_info over a folder of 200 photographs, and
 * raw_open of a real Canon EOS 30D CR2 and of a 24-megapixel DNG, each
 * beside LibRaw's own dcraw_emu (Debian libraw-bin) decoding the same file
 * without interpolation in the same run.
 *
 * The CR2 is taken from $VELT_BENCH_CR2 (the test suite leaves one in
 * tests/raw_cache/IMG_5952.CR2 of the build tree); without it those two
 * benchmarks are skipped. The folder and the DNG are made by the tests' DNG
 * writer in a temporary folder removed at the end. dcraw_emu's time includes
 * starting the process and writing its output file; it has no "-d" (dcraw's
 * document mode), so "-disinterp -o 0" (no interpolation, camera colour)
 * stands in for it. */
#include <benchmark/benchmark.h>

#include <allegro5/allegro.h>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/velt_paths.h"
#include "dng_writer.h"
#include "raw/raw.h"

namespace {

/* The temporary folder with 200 small DNGs and one 24-megapixel DNG. */
struct Fixture {
    std::string dir, big;
    Fixture()
    {
        char tmpl[] = "/tmp/velt-bench-raw-XXXXXX";
        if (!mkdtemp(tmpl)) abort();
        dir = tmpl;
        /* Camera profile lookups resolve standard paths through Allegro. */
        al_set_app_name(VELT_APP_NAME);
        al_init();
        mkdir((dir + "/folder").c_str(), 0755);
        TEST_DNG small;
        small.width = 320;
        small.height = 240;
        for (int i = 0; i < 200; i++) {
            small.iso = (uint16_t)(100 + i);
            test_dng_write(dir + "/folder/IMG_" + std::to_string(1000 + i) + ".dng", small);
        }
        TEST_DNG large;
        large.width = 6000;
        large.height = 4000;
        large.margin_left = 32;
        big = dir + "/big.dng";
        test_dng_write(big, large);
    }
    ~Fixture()
    {
        const char *argv[] = {"rm", "-rf", "--", dir.c_str(), NULL};
        run(argv);
    }
    /* Runs argv with its output on the null device; true for exit code 0. */
    static bool run(const char *const *argv)
    {
        pid_t pid = fork();
        if (pid < 0) return false;
        if (pid == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 1);
            dup2(null, 2);
            execvp(argv[0], (char *const *)argv);
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

std::string cr2_path()
{
    const char *env = getenv("VELT_BENCH_CR2");
    return env && access(env, R_OK) == 0 ? env : "";
}

void open_one(benchmark::State &state, const std::string &path)
{
    for (auto _ : state) {
        int code = 0;
        RAW_IMAGE *img = raw_open(path.c_str(), &code);
        if (!img) {
            state.SkipWithError(raw_open_strerror(code));
            break;
        }
        raw_image_free(&img);
    }
}

void dcraw_emu_one(benchmark::State &state, const std::string &path)
{
    std::string out = fixture().dir + "/dcraw_emu.ppm";
    const char *argv[] = {"dcraw_emu", "-disinterp", "-o", "0", "-Z", out.c_str(), path.c_str(), NULL};
    for (auto _ : state)
        if (!Fixture::run(argv)) {
            state.SkipWithError("dcraw_emu did not run (install libraw-bin)");
            break;
        }
}

void BM_ReadInfoFolder200(benchmark::State &state)
{
    std::string folder = fixture().dir + "/folder/IMG_";
    for (auto _ : state) {
        for (int i = 0; i < 200; i++) {
            RAW_INFO info;
            std::string path = folder + std::to_string(1000 + i) + ".dng";
            if (raw_read_info(path.c_str(), &info) != RAW_OK) state.SkipWithError("raw_read_info failed");
        }
    }
    state.SetItemsProcessed(state.iterations() * 200);
}
BENCHMARK(BM_ReadInfoFolder200)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawOpenDng24MP(benchmark::State &state)
{
    open_one(state, fixture().big);
}
BENCHMARK(BM_RawOpenDng24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DcrawEmuDng24MP(benchmark::State &state)
{
    dcraw_emu_one(state, fixture().big);
}
BENCHMARK(BM_DcrawEmuDng24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawOpenCr2(benchmark::State &state)
{
    std::string path = cr2_path();
    if (path.empty()) {
        state.SkipWithError("set VELT_BENCH_CR2 to the Canon EOS 30D CR2");
        return;
    }
    open_one(state, path);
}
BENCHMARK(BM_RawOpenCr2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DcrawEmuCr2(benchmark::State &state)
{
    std::string path = cr2_path();
    if (path.empty()) {
        state.SkipWithError("set VELT_BENCH_CR2 to the Canon EOS 30D CR2");
        return;
    }
    dcraw_emu_one(state, path);
}
BENCHMARK(BM_DcrawEmuCr2)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
