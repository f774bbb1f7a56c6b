/* replay_main: the driver that turns a libFuzzer entry point into a test
 * without clang. It feeds LLVMFuzzerTestOneInput every file named on the
 * command line, and every regular file of every folder named (in name
 * order), one after the other in one process, the way libFuzzer replays a
 * corpus. The build's sanitizers then catch a memory fault, a leak or an
 * abort of the entry point's own checks; an input that runs longer than
 * VELT_REPLAY_SECONDS (default 60) is reported by name and fails the run.
 *
 * HOME, TMPDIR and the XDG folders point into a private folder made at
 * start and removed at the end, so the entry points' temporary files never
 * reach the real ones. Test code only. */
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

static char current[4096]; /* the input being replayed, for the alarm */

static void on_alarm(int)
{
    const char *head = "replay: an input ran too long: ";
    ssize_t ignored = write(2, head, strlen(head));
    ignored = write(2, current, strlen(current));
    ignored = write(2, "\n", 1);
    (void)ignored;
    _exit(3);
}

static int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
    return remove(path);
}

static std::string private_home;

static void remove_private_home(void)
{
    if (!private_home.empty()) nftw(private_home.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

static bool make_private_home(void)
{
    const char *tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/velt-replay-XXXXXX";
    if (!mkdtemp(templ.data())) return false;
    private_home = templ;
    atexit(remove_private_home);
    setenv("HOME", templ.c_str(), 1);
    setenv("TMPDIR", templ.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (templ + "/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (templ + "/.local/share").c_str(), 1);
    setenv("XDG_CACHE_HOME", (templ + "/.cache").c_str(), 1);
    return true;
}

/* The inputs a path names: itself, or a folder's regular files by name. */
static void collect(const std::string &path, std::vector<std::string> *inputs)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        fprintf(stderr, "replay: %s: %s\n", path.c_str(), strerror(errno));
        exit(2);
    }
    if (!S_ISDIR(st.st_mode)) {
        inputs->push_back(path);
        return;
    }
    DIR *dir = opendir(path.c_str());
    if (!dir) {
        fprintf(stderr, "replay: cannot open %s\n", path.c_str());
        exit(2);
    }
    std::vector<std::string> names;
    while (struct dirent *e = readdir(dir)) {
        std::string full = path + "/" + e->d_name;
        if (e->d_name[0] != '.' && stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(full);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    inputs->insert(inputs->end(), names.begin(), names.end());
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s file-or-folder...\n(an entry point keeps its seeds in tests/fuzz/corpus/)\n",
                argv[0]);
        return 2;
    }
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; i++) collect(argv[i], &inputs);
    if (!make_private_home()) {
        fprintf(stderr, "replay: cannot make a private folder\n");
        return 2;
    }
    const char *limit = getenv("VELT_REPLAY_SECONDS");
    unsigned seconds = limit && atoi(limit) > 0 ? (unsigned)atoi(limit) : 60;
    signal(SIGALRM, on_alarm);
    for (const std::string &path : inputs) {
        FILE *f = fopen(path.c_str(), "rb");
        if (!f) {
            fprintf(stderr, "replay: cannot read %s\n", path.c_str());
            return 2;
        }
        std::vector<uint8_t> bytes;
        uint8_t block[65536];
        size_t n;
        while ((n = fread(block, 1, sizeof block, f)) > 0) bytes.insert(bytes.end(), block, block + n);
        fclose(f);
        snprintf(current, sizeof current, "%s", path.c_str());
        /* an exact-size copy, so a read past the end is caught */
        uint8_t *copy = (uint8_t *)malloc(bytes.size() ? bytes.size() : 1);
        if (!copy) return 2;
        if (!bytes.empty()) memcpy(copy, bytes.data(), bytes.size());
        alarm(seconds);
        LLVMFuzzerTestOneInput(copy, bytes.size());
        alarm(0);
        free(copy);
    }
    printf("replayed %zu inputs\n", inputs.size());
    return 0;
}
