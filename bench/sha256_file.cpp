/* sha256_file over a 256 MiB file against the system's sha256sum on the
 * same file (target: within 1.5x of its time). Build with -DVELT_BENCH=ON;
 * run bench_sha256_file. The file is made once in TMPDIR and removed. */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "q_sha256.h"

// Compares hashing a file in this process with running an external program on the same file. Both
// benchmarks take the path from one shared file object, created on first use and unlinked when the
// program exits. Each pass of the external run also includes starting the process and waiting for
// it.
extern char **environ;

namespace {

const size_t FILE_BYTES = 256u << 20;

struct BenchFile {
    std::string path;
    BenchFile()
    {
        // An empty TMPDIR counts as unset.
        const char *tmp = getenv("TMPDIR");
        std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/velt-bench-sha-XXXXXX";
        // mkstemp writes the chosen name into its argument, so it needs a writable copy ending in
        // a null byte.
        std::vector<char> name(templ.begin(), templ.end());
        name.push_back('\0');
        int fd = mkstemp(name.data());
        // The path stays empty on failure, which tells the destructor there is nothing to unlink.
        if (fd < 0) return;
        path = name.data();
        std::vector<unsigned char> block(1 << 20);
        // The xorshift state must not be zero, or each later value would be zero too. A fixed
        // start gives the same bytes on each run.
        uint64_t x = 88172645463325252ULL;
        for (size_t done = 0; done < FILE_BYTES; done += block.size()) {
            for (auto &b : block) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                b = (unsigned char)x;
            }
            if (write(fd, block.data(), block.size()) != (ssize_t)block.size()) break;
        }
        close(fd);
    }
    ~BenchFile()
    {
        if (!path.empty()) unlink(path.c_str());
    }
};

BenchFile &bench_file()
{
    static BenchFile file;
    return file;
}

/* Runs argv with standard output to /dev/null; the exit status. */
int run_quiet(const std::vector<std::string> &args)
{
    // The pointers borrow the strings in args, which outlive the spawned call; the list must end
    // in NULL.
    std::vector<char *> argv;
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(NULL);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    // posix_spawnp returns an error number directly instead of setting errno, so any nonzero value
    // means no child to wait for.
    int rc = posix_spawnp(&pid, argv[0], &actions, NULL, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal has no exit status and gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_sha256_file(benchmark::State &state)
{
    // Fetched before the loop, so writing the file is not timed.
    const std::string &path = bench_file().path;
    unsigned char digest[SHA256_DIGEST_SIZE];
    for (auto _ : state) {
        if (sha256_file(path.c_str(), digest) != 0) state.SkipWithError("sha256_file failed");
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)FILE_BYTES);
}

void BM_sha256sum(benchmark::State &state)
{
    const std::string &path = bench_file().path;
    for (auto _ : state) {
        if (run_quiet({"sha256sum", path}) != 0) state.SkipWithError("sha256sum failed or missing");
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)FILE_BYTES);
}

} // namespace

BENCHMARK(BM_sha256_file)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_sha256sum)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
