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
#include <sstream>
extern "C" { /* glibc 2.36 declares these without C linkage for C++ */
#include <sys/pidfd.h>
}
#include <grp.h>
#include <sys/inotify.h>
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

bool ProgramRun::start(const std::vector<std::string> &args)
{
    if (pid_ > 0) return false;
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

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    if (as_user_) {
        posix_spawn_file_actions_destroy(&actions);
        /* opened here, so that the files stay the test's */
        const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
        const int out = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (in >= 0 && out >= 0 && err >= 0) pid = fork();
        if (pid == 0) {
            /* only calls safe after a fork of a threaded process */
            if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || setgroups(0, nullptr) != 0 ||
                setgid(gid_) != 0 || setuid(uid_) != 0)
                _exit(126);
            execve(program_.c_str(), argv.data(), envp.data());
            _exit(127);
        }
        for (int fd : {in, out, err})
            if (fd >= 0) close(fd);
        if (pid < 0) return false;
        pid_ = pid;
        return true;
    }
    int rc = posix_spawn(&pid, program_.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    pid_ = pid;
    return true;
}

bool ProgramRun::set_user(uid_t uid, gid_t gid)
{
    /* the folders above the run's are the test's: passed through only */
    for (std::filesystem::path p = std::filesystem::path(home_).parent_path();
         p.string().rfind(test_home(), 0) == 0 && p.string().size() >= test_home().size(); p = p.parent_path()) {
        struct stat st;
        if (stat(p.c_str(), &st) != 0 || chmod(p.c_str(), (st.st_mode & 07777) | 0111) != 0) return false;
        if (p.string() == test_home()) break;
    }
    std::error_code ec;
    if (lchown(home_.c_str(), uid, gid) != 0) return false;
    for (auto it = std::filesystem::recursive_directory_iterator(home_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (lchown(it->path().c_str(), uid, gid) != 0) return false;
    if (ec) return false;
    as_user_ = true;
    uid_ = uid;
    gid_ = gid;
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
    std::vector<std::string> messages;
    std::istringstream lines(err());
    std::string line;
    while (std::getline(lines, line)) {
        /* LEVEL:time:file->function:line message */
        size_t arrow = line.find("->");
        size_t colon = line.find(':');
        if (arrow == std::string::npos || colon == std::string::npos || colon > arrow) continue;
        size_t space = line.find(' ', arrow);
        if (space != std::string::npos) messages.push_back(line.substr(space + 1));
    }
    return messages;
}

bool messages_in_order(const std::vector<std::string> &log, const std::vector<std::string> &wanted)
{
    size_t next = 0;
    for (const std::string &m : log)
        if (next < wanted.size() && m == wanted[next]) next++;
    return next == wanted.size();
}
