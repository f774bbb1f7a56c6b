/* The test programs' main: every test runs with HOME and the XDG folders
 * pointed at a private temporary folder, so nothing touches the developer's
 * own settings, and with the Vulkan loader finding none of the machine's
 * graphics drivers. */
#include "test_support.h"
#include "test_wait.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <malloc.h>
#include <fstream>
#include <sstream>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <filesystem>

#include <gtest/gtest.h>

#include "pipe/pipe_bitmap.h"
#include "q_log.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
/* the sanitizer runtime's count of bytes its allocator has handed out
 * (g++ ships no header for it) */
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

static std::string g_home;

const std::string &test_home(void)
{
    return g_home;
}

std::string test_make_dir(const std::string &name)
{
    std::string path = g_home + "/" + name;
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
    return path;
}

bool test_write_file(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(bytes.data(), (std::streamsize)bytes.size());
    return (bool)out;
}

std::string test_read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

static int64_t change_time_ns(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return -1;
    return (int64_t)st.st_ctim.tv_sec * 1000000000 + st.st_ctim.tv_nsec;
}

bool test_wait_past_change_time(const std::string &path)
{
    const int64_t then = change_time_ns(path);
    if (then < 0) return false;
    const std::string tick = path + ".tick";
    bool moved = false;
    for (int i = 0; i < 1000000 && !moved; i++) {
        if (!test_write_file(tick, std::to_string(i))) break;
        moved = change_time_ns(tick) > then;
    }
    unlink(tick.c_str());
    return moved;
}

AllegroCannotAllocate::AllegroCannotAllocate()
{
    _pipe_bitmap_fail_from(1);
}

AllegroCannotAllocate::~AllegroCannotAllocate()
{
    _pipe_bitmap_fail_from(0);
}

namespace {

void *run_function(void *fn)
{
    (*(const std::function<void()> *)fn)();
    return nullptr;
}

} // namespace

bool test_run_on_stack(size_t bytes, const std::function<void()> &fn)
{
    const size_t page = (size_t)sysconf(_SC_PAGESIZE), guard = 1u << 20;
    bytes = (bytes + page - 1) / page * page;
    char *base = (char *)mmap(nullptr, guard + bytes, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (base == MAP_FAILED) return false;
    bool ran = false;
    pthread_attr_t attr;
    pthread_t thread;
    if (mprotect(base, guard, PROT_NONE) == 0 && pthread_attr_init(&attr) == 0) {
        if (pthread_attr_setstack(&attr, base + guard, bytes) == 0 &&
            pthread_create(&thread, &attr, run_function, (void *)&fn) == 0)
            ran = pthread_join(thread, nullptr) == 0;
        pthread_attr_destroy(&attr);
    }
    munmap(base, guard + bytes);
    return ran;
}

void test_returns_within(double seconds, const std::string &what, const std::function<void()> &fn)
{
    struct Watch {
        std::mutex lock;
        std::condition_variable changed;
        bool returned = false;
    } watch;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> hold(watch.lock);
        if (watch.changed.wait_for(hold, std::chrono::duration<double>(seconds), [&] { return watch.returned; }))
            return;
        ADD_FAILURE() << what << " did not return within " << seconds << " s: it would never have returned";
        fprintf(stderr, "[  FAILED  ] %s did not return within %.0f s; the test program ends here\n", what.c_str(),
                seconds);
        fflush(stdout);
        fflush(stderr);
        _exit(1);
    });
    fn();
    {
        std::lock_guard<std::mutex> hold(watch.lock);
        watch.returned = true;
    }
    watch.changed.notify_all();
    watchdog.join();
}

size_t test_heap_in_use(void)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
#endif
}

bool test_wait_until(const std::function<bool()> &done, double limit)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return done();
        usleep(10000);
    }
    return true;
}

bool test_exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> test_list_dir(const std::string &path)
{
    std::vector<std::string> names;
    DIR *dir = opendir(path.c_str());
    if (!dir) return names;
    while (struct dirent *e = readdir(dir)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        names.push_back(e->d_name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

LogCapture::LogCapture(int level)
{
    stream_ = open_memstream(&buffer_, &size_);
    log_set_level(level);
    set_log_file_fd(stream_);
}

LogCapture::~LogCapture()
{
    set_log_file_fd(stderr);
    log_set_level(LOG_TO_STDERR);
    log_set_level(LOG_OFF);
    fclose(stream_);
    free(buffer_);
}

std::string LogCapture::text()
{
    fflush(stream_);
    /* Without the colour escapes: once a terminal turned colours on, they
     * stay on for the process. */
    std::string raw(buffer_ ? buffer_ : "", size_), plain;
    for (size_t i = 0; i < raw.size(); i++) {
        if (raw[i] == '\033' && i + 1 < raw.size() && raw[i + 1] == '[') {
            size_t m = raw.find('m', i);
            if (m != std::string::npos) {
                i = m;
                continue;
            }
        }
        plain += raw[i];
    }
    return plain;
}

bool LogCapture::has_message(const std::string &msg)
{
    std::istringstream lines(text());
    std::string line;
    while (std::getline(lines, line)) {
        /* The header ends with "->function:line " ahead of the message. */
        size_t arrow = line.find("->");
        if (arrow == std::string::npos) continue;
        size_t space = line.find(' ', arrow);
        if (space == std::string::npos) continue;
        if (line.compare(space + 1, std::string::npos, msg) == 0) return true;
    }
    return false;
}

void LogCapture::clear()
{
    set_log_file_fd(stderr);
    fclose(stream_);
    free(buffer_);
    buffer_ = nullptr;
    size_ = 0;
    stream_ = open_memstream(&buffer_, &size_);
    set_log_file_fd(stream_);
}

/* ONNX Runtime's backend probe starts the Vulkan loader, which loads the
 * graphics drivers and implicit layers the machine has installed and
 * unloads them again: what the tests see would depend on the machine, and
 * a block a driver keeps shows at exit as a leak of a module that is gone,
 * which no suppression can name. The loader is given a list of drivers that
 * does not exist and no implicit layers, in this process and every program
 * it starts. */
static void keep_graphics_drivers_out(const std::string &home)
{
    const std::string none = home + "/no-vulkan-drivers.json";
    setenv("VK_DRIVER_FILES", none.c_str(), 1);
    setenv("VK_ICD_FILENAMES", none.c_str(), 1); /* the older loaders' name for it */
    setenv("VK_LOADER_LAYERS_DISABLE", "~implicit~", 1);
}

int main(int argc, char **argv)
{
    const char *tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/velt-test-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
        perror("mkdtemp");
        return 1;
    }
    g_home = buf.data();
    setenv("HOME", g_home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (g_home + "/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (g_home + "/.local/share").c_str(), 1);
    setenv("XDG_CACHE_HOME", (g_home + "/.cache").c_str(), 1);
    unsetenv("XDG_PICTURES_DIR");
    /* the desktop's scale is each test's own: a display test sets it on its
     * own X server (Xft.dpi), never through what the machine's session set */
    unsetenv("GDK_SCALE");
    keep_graphics_drivers_out(g_home);

    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    std::error_code ec;
    std::filesystem::remove_all(g_home, ec);
    return rc;
}

/* Tests check how code handles a failed allocation, so an impossible
 * request must return NULL under AddressSanitizer as it does without it. */
extern "C" const char *__asan_default_options(void)
{
    return "allocator_may_return_null=1";
}

/* Blocks that outside libraries leak at exit: Mesa's GLX and its software
 * driver, behind every display the display tests open. */
extern "C" const char *__lsan_default_suppressions(void)
{
    return "leak:libGLX_mesa.so\nleak:swrast_dri.so\n";
}

long test_mapped_kb()
{
    long mapped_kb = 0;
    FILE *f = fopen("/proc/self/status", "r");
    char line[256];
    while (f && fgets(line, sizeof line, f))
        if (strncmp(line, "VmSize:", 7) == 0) mapped_kb = strtol(line + 7, nullptr, 10);
    if (f) fclose(f);
    return mapped_kb;
}

bool test_bound_addresses(long spare_kb)
{
#if defined(__SANITIZE_ADDRESS__)
    /* the sanitizer's own report of a failure needs its list of modules,
     * made now while there is room for it */
    __sanitizer_print_stack_trace();
#endif
    const long mapped_kb = test_mapped_kb();
    if (mapped_kb <= 0) return false;
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = ((rlim_t)mapped_kb + (rlim_t)spare_kb) * 1024;
    return setrlimit(RLIMIT_AS, &limit) == 0;
}

int test_spawn(const std::vector<std::string> &argv, int in, int out, int err, const std::string &folder,
               const std::vector<std::string> &set_env)
{
    if (argv.empty()) return -1;
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env_text;
    for (char **e = environ; *e; e++) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const std::string &v : set_env) replaced = replaced || v.compare(0, name.size(), name) == 0;
        if (!replaced) env_text.push_back(entry);
    }
    env_text.insert(env_text.end(), set_env.begin(), set_env.end());
    std::vector<char *> envp;
    for (std::string &e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const int fds[3] = {in, out, err};
    for (int target = 0; target < 3; target++)
        if (fds[target] >= 0) posix_spawn_file_actions_adddup2(&actions, fds[target], target);
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

int test_wait_exit(int pid)
{
    if (pid <= 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
