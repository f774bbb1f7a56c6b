/* Runs of the real program: see program_run.h. */
#include "program_run.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
extern "C" { /* glibc 2.36 declares these without C linkage for C++ */
#include <sys/pidfd.h>
}
#include <grp.h>
#include <linux/capability.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <allegro5/allegro.h>

#include "display_test.h"
#include "test_support.h"

extern char **environ;

#define FIXTURE_RAW "canon-powershot-s40.crw"

ProgramRun::ProgramRun(const std::string &program, const std::string &name) : program_(program)
{
    home_ = test_make_dir(name);
    for (const char *sub : {"/.config", "/.local/share", "/.cache", "/tmp", "/photos"})
        std::filesystem::create_directories(home_ + sub);
    photos_ = home_ + "/photos";
    std::error_code ec;
    std::filesystem::copy_file(std::string(VELT_SHARED_DATA_DIR) + "/raw/" FIXTURE_RAW, photos_ + "/" FIXTURE_RAW,
                               ec);
    out_path_ = home_ + "/stdout.txt";
    err_path_ = home_ + "/stderr.txt";
    env_["HOME"] = home_;
    env_["XDG_CONFIG_HOME"] = home_ + "/.config";
    env_["XDG_DATA_HOME"] = home_ + "/.local/share";
    env_["XDG_CACHE_HOME"] = home_ + "/.cache";
    env_["TMPDIR"] = home_ + "/tmp";
    env_["TZ"] = "UTC";
    /* The desktop's opener (xdg-open) falls back to the mail-capability
     * lists, which on a machine with image programs installed open a
     * frame in a viewer that waits on the test's display: a run reads an
     * empty list of its own unless its test names another. */
    test_write_file(home_ + "/mailcap", "");
    env_["MAILCAPS"] = home_ + "/mailcap";
    /* the leak check runs when main is done, so that a report never
     * replaces the exit code the program chose */
    const char *lsan = getenv("LSAN_OPTIONS");
    env_["LSAN_OPTIONS"] = std::string(lsan && *lsan ? std::string(lsan) + ":" : "") + "leak_check_at_exit=0";
    env_["VELT_TEST_LEAK_CHECK"] = "1";
    /* PoCL builds OpenCL kernels with LLVM, which puts an alternate signal
     * stack of its own on the building thread; AddressSanitizer would
     * unmap that stack as its own when the thread ends (the automatic
     * acceleration choice runs on a thread that ends) and abort. Without
     * the sanitizer's alternate stacks LLVM's is left alone.
     * The sanitizer's tracking of dynamic thread-local blocks guesses a
     * block's size from the bytes before it when the block starts 16 bytes
     * into a page, and the leak check then scans a range from near address
     * zero and crashes; the blocks it would track belong to the libraries
     * the OpenGL and OpenCL drivers load (LLVM), so they are not tracked. */
    const char *asan = getenv("ASAN_OPTIONS");
    env_["ASAN_OPTIONS"] =
        std::string(asan && *asan ? std::string(asan) + ":" : "") + "use_sigaltstack=0:intercept_tls_get_addr=0";
}

ProgramRun::~ProgramRun()
{
    if (pid_ > 0) wait_exit(0);
}

#define NOBODY 65534 /* the user and group nobody and nogroup */

/* Hands a folder tree to a user (links are changed, never followed). */
static void give_tree(const std::string &root, uid_t uid, gid_t gid)
{
    std::error_code ec;
    lchown(root.c_str(), uid, gid);
    for (auto it = std::filesystem::recursive_directory_iterator(
             root, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        lchown(it->path().c_str(), uid, gid);
}

/* True when nobody can run the program and reach and write the folder. */
static bool nobody_reaches(const std::string &program, const std::string &folder)
{
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(NOBODY) != 0 || setuid(NOBODY) != 0) _exit(2);
        _exit(access(program.c_str(), X_OK) == 0 && access(folder.c_str(), R_OK | W_OK | X_OK) == 0 ? 0 : 1);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string ProgramRun::run_unprivileged()
{
    if (geteuid() != 0) {
        user_ = geteuid();
        return "";
    }
    /* the tests' home is made private (0700): others may pass through */
    struct stat st;
    if (stat(test_home().c_str(), &st) == 0) chmod(test_home().c_str(), (st.st_mode & 07777) | 0011);
    give_tree(home_, NOBODY, NOBODY);
    if (nobody_reaches(program_, home_)) {
        privileges_ = AS_NOBODY;
        user_ = NOBODY;
        return "";
    }
    give_tree(home_, 0, 0);
    if (prctl(PR_CAPBSET_READ, CAP_DAC_OVERRIDE) < 0) return "the rights of root cannot be dropped here";
    privileges_ = WITHOUT_OVERRIDE;
    user_ = 0;
    return "";
}

bool ProgramRun::start(const std::vector<std::string> &args)
{
    if (pid_ > 0) return false;
    messages_.clear();
    read_to_ = 0;
    std::vector<std::string> env_text;
    for (char **e = environ; *e; e++) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        if (!env_.count(name)) env_text.push_back(entry);
    }
    for (const auto &[name, value] : env_)
        if (value != std::string(1, '\0')) env_text.push_back(name + "=" + value);
    std::vector<char *> envp, argv;
    for (std::string &e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> all = {program_};
    all.insert(all.end(), args.begin(), args.end());
    for (std::string &a : all) argv.push_back(a.data());
    argv.push_back(nullptr);

    if (privileges_ != AS_IS) {
        if (privileges_ == AS_NOBODY) give_tree(home_, NOBODY, NOBODY);
        /* everything the child needs is made before the fork */
        const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
        const int out = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        pid_t pid = in >= 0 && out >= 0 && err >= 0 ? fork() : -1;
        if (pid == 0) {
            if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
            if (!folder_.empty() && chdir(folder_.c_str()) != 0) _exit(127);
            if (privileges_ == AS_NOBODY) {
                if (setgroups(0, nullptr) != 0 || setgid(NOBODY) != 0 || setuid(NOBODY) != 0) _exit(127);
            } else {
                for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
                    if (prctl(PR_CAPBSET_DROP, cap) != 0) _exit(127);
            }
            execve(program_.c_str(), argv.data(), envp.data());
            _exit(127);
        }
        for (int fd : {in, out, err})
            if (fd >= 0) close(fd);
        if (pid < 0) return false;
        pid_ = pid;
        return true;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!folder_.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder_.c_str());
    pid_t pid = -1;
    int rc = posix_spawn(&pid, program_.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    pid_ = pid;
    return true;
}

unsigned long ProgramRun::wait_window(double limit)
{
    if (pid_ <= 0) return 0;
    return display_find_window(VELT_PROGRAM_TITLE, limit);
}

bool ProgramRun::wait_log(const std::string &message, double limit)
{
    return wait_log_match([&](const std::string &m) { return m == message; }, limit) != "";
}

std::string ProgramRun::wait_log_prefix(const std::string &prefix, double limit)
{
    return wait_log_match([&](const std::string &m) { return m.rfind(prefix, 0) == 0; }, limit);
}

std::string ProgramRun::wait_log_match(const std::function<bool(const std::string &)> &want, double limit)
{
    std::string hit;
    auto logged = [&]() {
        for (const std::string &m : log_messages())
            if (want(m)) {
                hit = m.empty() ? std::string(" ") : m;
                return true;
            }
        return false;
    };
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return std::string();
    /* watched before the first look, so a line written in between wakes us */
    inotify_add_watch(fd, err_path_.c_str(), IN_MODIFY | IN_CLOSE_WRITE);
    const double deadline = al_get_time() + limit;
    bool found = logged();
    while (!found && pid_ > 0) {
        double left = deadline - al_get_time();
        if (left <= 0) break;
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, (int)(left * 1000) + 1) == 1) {
            char events[4096];
            while (read(fd, events, sizeof events) > 0) {
            }
        }
        found = logged();
    }
    close(fd);
    return found ? hit : std::string();
}

int ProgramRun::wait_exit(double limit)
{
    if (pid_ <= 0) return -1;
    int fd = pidfd_open(pid_, 0);
    bool ended = false;
    if (fd >= 0) {
        struct pollfd p = {fd, POLLIN, 0};
        const double deadline = al_get_time() + limit;
        for (;;) {
            double left = deadline - al_get_time();
            int ready = poll(&p, 1, left > 0 ? (int)(left * 1000) + 1 : 0);
            if (ready < 0 && errno == EINTR) continue;
            ended = ready == 1;
            break;
        }
        if (!ended) pidfd_send_signal(fd, SIGKILL, nullptr, 0);
        close(fd);
    } else if (errno != ESRCH) {
        kill(pid_, SIGKILL);
    }
    int status = 0;
    pid_t got;
    do {
        got = waitpid(pid_, &status, 0);
    } while (got < 0 && errno == EINTR);
    pid_ = -1;
    if (!ended || got < 0 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

int ProgramRun::run(const std::vector<std::string> &args, double limit)
{
    if (!start(args)) return -1;
    return wait_exit(limit);
}

std::string ProgramRun::out() const
{
    return test_read_file(out_path_);
}

std::string ProgramRun::err() const
{
    return test_read_file(err_path_);
}

std::vector<std::string> ProgramRun::log_messages() const
{
    struct stat st;
    if (stat(err_path_.c_str(), &st) != 0 || st.st_size < read_to_) {
        /* a new run started the file again */
        messages_.clear();
        read_to_ = 0;
    }
    int fd = open(err_path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return messages_;
    std::string fresh;
    char chunk[65536];
    ssize_t n;
    while ((n = pread(fd, chunk, sizeof chunk, read_to_ + (off_t)fresh.size())) > 0) fresh.append(chunk, (size_t)n);
    close(fd);
    size_t start = 0, end;
    while ((end = fresh.find('\n', start)) != std::string::npos) {
        const std::string line = fresh.substr(start, end - start);
        start = end + 1;
        /* LEVEL:time:file->function:line message */
        size_t arrow = line.find("->");
        size_t colon = line.find(':');
        if (arrow == std::string::npos || colon == std::string::npos || colon > arrow) continue;
        size_t space = line.find(' ', arrow);
        if (space != std::string::npos) messages_.push_back(line.substr(space + 1));
    }
    read_to_ += (off_t)start;
    return messages_;
}

bool messages_in_order(const std::vector<std::string> &log, const std::vector<std::string> &wanted)
{
    size_t next = 0;
    for (const std::string &m : log)
        if (next < wanted.size() && m == wanted[next]) next++;
    return next == wanted.size();
}

bool loupe_says(ProgramRun &run, const DisplayGeometry &g, const std::function<bool(const std::string &)> &want,
                double limit, std::string *words)
{
    const double deadline = al_get_time() + limit;
    float box[4] = {0, 0, 0, 0};
    std::string said;
    /* the newest "loupe words" line, once it says what is wanted */
    const std::string line = run.wait_log_match(
        [&](const std::string &m) {
            if (m.rfind("loupe words ", 0) != 0) return false;
            const size_t colon = m.find(": ");
            if (colon == std::string::npos) return false;
            std::string last;
            for (const std::string &other : run.log_messages())
                if (other.rfind("loupe words ", 0) == 0) last = other;
            return m == last && want(m.substr(colon + 2));
        },
        limit);
    if (line.empty() ||
        sscanf(line.c_str(), "loupe words %f %f %f %f", &box[0], &box[1], &box[2], &box[3]) != 4 || box[2] < 1)
        return false;
    said = line.substr(line.find(": ") + 2);
    if (words) *words = said;
    Screenshot shot;
    const int x0 = g.x + (int)box[0], y0 = g.y + (int)box[1], x1 = x0 + (int)box[2], y1 = y0 + (int)box[3];
    double left = deadline - al_get_time();
    return shot.take_until(
        "loupe-words",
        [&](const Screenshot &s) {
            /* what lies just left of the words (the backdrop, or the label they
             * stand on), and ink where they stand */
            const std::array<int, 3> backdrop = s.pixel(x0 - 2, (y0 + y1) / 2);
            int ink = 0;
            for (int y = y0; y < y1; y++)
                for (int x = x0; x < x1; x++) {
                    const std::array<int, 3> p = s.pixel(x, y);
                    if (abs(p[0] - backdrop[0]) + abs(p[1] - backdrop[1]) + abs(p[2] - backdrop[2]) > 90) ink++;
                }
            return ink >= (x1 - x0) / 2;
        },
        left > 10 ? left : 10);
}
