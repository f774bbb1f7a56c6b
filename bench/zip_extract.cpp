/* ZIP extraction of one deflated 128 MiB member through q_zip_extract
 * against `unzip -p` of the same member, both writing to /dev/null (target:
 * within 1.3x of unzip's time). Build with -DVELT_BENCH=ON; run
 * bench_zip_extract. The archive is written once with zlib in TMPDIR. */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "q_zip.h"

// Times two ways of extracting the same member from one ZIP archive: an in-process call to
// q_zip_extract and a spawned unzip process. The first benchmark to ask for the archive builds it,
// before its timed loop starts, and the other reuses the same file. Both count uncompressed bytes,
// so their throughput figures compare directly. The file is removed when static objects are
// destroyed at normal exit.
extern char **environ;

namespace {

const size_t MEMBER_BYTES = 128u << 20;
const char *MEMBER = "model/weights.bin";

// Appends the low n bytes of v, lowest first, as ZIP headers need on any host: le(s, 20, 2) adds
// 0x14 then 0x00.
void le(std::string &s, uint64_t v, int n)
{
    for (int i = 0; i < n; i++) s += (char)((v >> (8 * i)) & 0xff);
}

/* Bytes that compress to roughly a third: text-like runs with noise. */
std::vector<unsigned char> member_bytes()
{
    std::vector<unsigned char> data(MEMBER_BYTES);
    uint64_t x = 88172645463325252ULL;
    for (size_t i = 0; i < data.size(); i++) {
        if ((i & 15) == 0) {
            // One xorshift step serves 16 bytes. The state must start non-zero, since zero would
            // stay zero; the fixed seed gives the same data on each run.
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
        }
        // Each byte takes its own 4 bits of x, at shifts 0 to 60: 0 gives 'a', 15 gives 'p'.
        data[i] = (unsigned char)('a' + ((x >> ((i & 15) * 4)) & 15));
    }
    return data;
}

struct BenchArchive {
    std::string path;
    BenchArchive()
    {
        std::vector<unsigned char> data = member_bytes();
        uLong crc = crc32(0, data.data(), (uInt)data.size());
        z_stream z;
        memset(&z, 0, sizeof(z));
        // Negative window bits produce raw deflate without the zlib header and trailer, which is
        // the form ZIP stores.
        deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        // Sized to the worst case so that a single Z_FINISH call can complete the stream.
        std::vector<unsigned char> packed(deflateBound(&z, data.size()));
        z.next_in = data.data();
        z.avail_in = (uInt)data.size();
        z.next_out = packed.data();
        z.avail_out = (uInt)packed.size();
        deflate(&z, Z_FINISH);
        size_t csize = z.total_out;
        deflateEnd(&z);

        // fields holds the 24 bytes, flags through extra length, that the local and central
        // headers share.
        std::string name = MEMBER, fields, local, central, end;
        le(fields, 0, 2);
        le(fields, 8, 2);
        le(fields, 0, 4);
        le(fields, crc, 4);
        le(fields, csize, 4);
        le(fields, data.size(), 4);
        le(fields, name.size(), 2);
        le(fields, 0, 2);
        le(local, 0x04034b50u, 4);
        le(local, 20, 2);
        local += fields + name;
        le(central, 0x02014b50u, 4);
        le(central, 20, 2);
        le(central, 20, 2);
        central += fields;
        le(central, 0, 2);
        le(central, 0, 2);
        le(central, 0, 2);
        le(central, 0, 4);
        // Offset of the local header: zero, because the member starts the file.
        le(central, 0, 4);
        central += name;
        le(end, 0x06054b50u, 4);
        le(end, 0, 4);
        le(end, 1, 2);
        le(end, 1, 2);
        le(end, central.size(), 4);
        // The central directory follows the local header and packed data, so with the 17-byte name
        // it starts at 47 + csize.
        le(end, local.size() + csize, 4);
        le(end, 0, 2);

        const char *tmp = getenv("TMPDIR");
        std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/velt-bench-zip-XXXXXX";
        // mkstemp overwrites the X characters, so it needs a writable, terminated copy.
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back('\0');
        int fd = mkstemp(buf.data());
        if (fd < 0) return;
        path = buf.data();
        FILE *f = fdopen(fd, "wb");
        fwrite(local.data(), 1, local.size(), f);
        fwrite(packed.data(), 1, csize, f);
        fwrite(central.data(), 1, central.size(), f);
        fwrite(end.data(), 1, end.size(), f);
        fclose(f);
    }
    ~BenchArchive()
    {
        if (!path.empty()) unlink(path.c_str());
    }
};

BenchArchive &archive()
{
    static BenchArchive a;
    return a;
}

int run_quiet(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(NULL);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Redirects standard output in the child only; the benchmark's own output is untouched.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &actions, NULL, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by a signal also gives -1, so callers need only test for non-zero.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_q_zip_extract(benchmark::State &state)
{
    const std::string &path = archive().path;
    for (auto _ : state)
        if (q_zip_extract(path.c_str(), MEMBER, "/dev/null") != 0) state.SkipWithError("q_zip_extract failed");
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)MEMBER_BYTES);
}

void BM_unzip_p(benchmark::State &state)
{
    const std::string &path = archive().path;
    for (auto _ : state)
        if (run_quiet({"unzip", "-p", path, MEMBER}) != 0) state.SkipWithError("unzip failed or missing");
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)MEMBER_BYTES);
}

} // namespace

// Wall time is used because unzip works in a child process, which this process's CPU time would
// not include.
BENCHMARK(BM_q_zip_extract)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_unzip_p)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
