/* Scanning a folder of 20,000 files: the font list, camera profiles and
 * cache pruning all start with a scan. Target: well under a second. */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "q_files.h"
#include "q_log.h"

static std::string make_folder(int files)
{
    char templ[] = "/tmp/velt-bench-scan-XXXXXX";
    std::string dir = mkdtemp(templ);
    for (int i = 0; i < files; i++) {
        std::string path = dir + "/IMG_" + std::to_string(i) + ".CR2";
        int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
        /* Scattered times, many of them equal. */
        struct timespec times[2] = {{1600000000 + (i * 7919) % 5000, 0}, {1600000000 + (i * 7919) % 5000, 0}};
        futimens(fd, times);
        close(fd);
    }
    return dir;
}

static void BM_ScanDir(benchmark::State &state)
{
    std::string dir = make_folder((int)state.range(0));
    for (auto _ : state) {
        LIST *list = new_generic_list(0);
        q_scan_dir(dir.c_str(), list, 0);
        benchmark::DoNotOptimize(list->item_count);
        list_destroy(&list);
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ScanDir)->Arg(20000)->Unit(benchmark::kMillisecond);
