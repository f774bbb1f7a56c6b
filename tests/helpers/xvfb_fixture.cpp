/* velt_xvfb: the private X servers of the display tests.
 *
 *   velt_xvfb run PROGRAM ARGS  starts Xvfb on a display number it picks
 *                               itself, runs PROGRAM with the number in
 *                               VELT_TEST_DISPLAY (":N"), stops the server
 *                               and exits as PROGRAM did (128 + the signal
 *                               that ended it). Each display test suite
 *                               runs so, on a server no other test sees;
 *   velt_xvfb start STATE_DIR   starts Xvfb on a display number it picks
 *                               itself, writes STATE_DIR/pid and
 *                               STATE_DIR/display (":N") and returns once the
 *                               server accepts clients;
 *   velt_xvfb stop STATE_DIR    stops exactly the server that start recorded.
 *
 * The server runs in a session of its own with its output in a file
 * (STATE_DIR/xvfb.log, or an unnamed one for run), so CTest, which waits for
 * its tests' output to close, does not wait for it. It never resets when its
 * last client leaves (-noreset): tests start and end programs one after
 * another, and a client that connects while the server resets can stall.
 * Every wait is bounded: the display number comes through a pipe read with
 * a time limit, the end of the server through a process descriptor polled
 * with a time limit. A pid is only ever signalled after /proc shows it is
 * still an Xvfb, so a recycled number is never touched; the server of run
 * dies with it. */
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <spawn.h>
#include <string>
extern "C" { /* glibc 2.36 declares these without C linkage for C++ */
#include <sys/pidfd.h>
}
#include <sys/stat.h>
#include <unistd.h>

extern char **environ;

namespace {

const char *XVFB = "/usr/bin/Xvfb";
/* How long Xvfb may take to name its display: a server that fails ends
 * at once (its pipe closes), while one that is only slow, compiling its
 * keymap on two cores busy with other tests, may take far longer than a
 * second. */
const int START_LIMIT_MS = 180000;
const int STOP_LIMIT_MS = 10000;

std::string read_file(const std::string &path)
{
    std::string text;
    FILE *f = fopen(path.c_str(), "r");
    if (!f) return text;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    fclose(f);
    return text;
}

bool write_file(const std::string &path, const std::string &text)
{
    FILE *f = fopen(path.c_str(), "w");
    if (!f) return false;
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    return fclose(f) == 0 && ok;
}

/* True when the process is alive and its program is Xvfb. */
bool is_xvfb(pid_t pid)
{
    std::string cmdline = read_file("/proc/" + std::to_string(pid) + "/cmdline");
    std::string program = cmdline.substr(0, cmdline.find('\0'));
    size_t slash = program.rfind('/');
    return (slash == std::string::npos ? program : program.substr(slash + 1)) == "Xvfb";
}

/* Signals the process and waits until it is gone, at most limit_ms. */
bool end_process(pid_t pid, int sig, int limit_ms)
{
    int fd = pidfd_open(pid, 0);
    if (fd < 0) return errno == ESRCH;
    bool gone = false;
    if (pidfd_send_signal(fd, sig, NULL, 0) == 0 || errno == ESRCH) {
        struct pollfd p = {fd, POLLIN, 0};
        gone = poll(&p, 1, limit_ms) == 1;
    }
    close(fd);
    return gone;
}

/* The server's arguments: it writes its display number on descriptor 3. */
const char *const XVFB_ARGV[] = {"Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset", NULL};

/* The display number the server writes on fd, with a newline, once it is
 * ready; "" when none came within the start limit. Closes fd. */
std::string read_display_number(int fd)
{
    std::string number;
    struct pollfd p = {fd, POLLIN, 0};
    char c = 0;
    while (number.size() < 8 && poll(&p, 1, START_LIMIT_MS) == 1 && read(fd, &c, 1) == 1 && c != '\n')
        number += c;
    close(fd);
    return c == '\n' ? number : "";
}

/* Stops the server recorded in dir, if it still runs; 0 on success. */
int stop(const std::string &dir)
{
    std::string text = read_file(dir + "/pid");
    pid_t pid = (pid_t)atol(text.c_str());
    int rc = 0;
    if (pid > 1 && is_xvfb(pid)) {
        if (!end_process(pid, SIGTERM, STOP_LIMIT_MS) && !end_process(pid, SIGKILL, STOP_LIMIT_MS)) {
            fprintf(stderr, "velt_xvfb: Xvfb %d did not stop\n", (int)pid);
            rc = 1;
        }
    }
    unlink((dir + "/pid").c_str());
    unlink((dir + "/display").c_str());
    return rc;
}

int start(const std::string &dir)
{
    mkdir(dir.c_str(), 0700);
    stop(dir); /* a server left by an interrupted run */
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        perror("velt_xvfb: pipe");
        return 1;
    }
    std::string log = dir + "/xvfb.log";
    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 3); /* dup2 clears close-on-exec */
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, XVFB, &fa, &attr, (char *const *)XVFB_ARGV, environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    close(fds[1]);
    if (rc != 0) {
        fprintf(stderr, "velt_xvfb: cannot start %s: %s\n", XVFB, strerror(rc));
        close(fds[0]);
        return 1;
    }
    std::string number = read_display_number(fds[0]);
    if (number.empty()) {
        fprintf(stderr, "velt_xvfb: Xvfb gave no display number; its log:\n%s\n", read_file(log).c_str());
        end_process(pid, SIGKILL, STOP_LIMIT_MS);
        return 1;
    }
    if (!write_file(dir + "/pid", std::to_string(pid) + "\n") || !write_file(dir + "/display", ":" + number + "\n")) {
        fprintf(stderr, "velt_xvfb: cannot write into %s\n", dir.c_str());
        end_process(pid, SIGTERM, STOP_LIMIT_MS);
        return 1;
    }
    printf("Xvfb %d on :%s\n", (int)pid, number.c_str());
    return 0;
}

pid_t run_child = 0;

void pass_signal(int sig)
{
    if (run_child > 0) kill(run_child, sig);
}

/* Starts Xvfb as a child that dies with this process, in a session of its
 * own with its output in log_fd; the display number, or "" when the server
 * did not come up in time (it is then killed and reaped). */
std::string start_own(pid_t *server, int log_fd)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return "";
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(1);
        setsid();
        int null_fd = open("/dev/null", O_RDONLY);
        /* descriptor 3 is the pipe, open across exec (dup2 onto itself
         * would keep its close-on-exec) */
        if (null_fd < 0 || dup2(null_fd, 0) < 0 || dup2(log_fd, 1) < 0 || dup2(log_fd, 2) < 0 ||
            (fds[1] == 3 ? fcntl(3, F_SETFD, 0) : dup2(fds[1], 3)) < 0)
            _exit(127);
        execv(XVFB, (char *const *)XVFB_ARGV);
        _exit(127);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return "";
    }
    std::string number = read_display_number(fds[0]);
    if (number.empty()) {
        kill(pid, SIGKILL);
        waitpid(pid, NULL, 0);
        return "";
    }
    *server = pid;
    return ":" + number;
}

int run(char **argv)
{
    char log_path[] = "/tmp/velt-xvfb-XXXXXX";
    int log_fd = mkstemp(log_path);
    if (log_fd < 0) {
        perror("velt_xvfb: log file");
        return 1;
    }
    unlink(log_path);
    pid_t server = 0;
    std::string display = start_own(&server, log_fd);
    if (display.empty()) {
        std::string log;
        char buf[4096];
        ssize_t n;
        lseek(log_fd, 0, SEEK_SET);
        while ((n = read(log_fd, buf, sizeof buf)) > 0) log.append(buf, (size_t)n);
        fprintf(stderr, "velt_xvfb: Xvfb gave no display number; its log:\n%s\n", log.c_str());
        return 1;
    }
    close(log_fd);
    setenv("VELT_TEST_DISPLAY", display.c_str(), 1);
    struct sigaction sa = {};
    sa.sa_handler = pass_signal;
    sigaction(SIGTERM, &sa, NULL);
    sigaction(SIGINT, &sa, NULL);
    sigaction(SIGHUP, &sa, NULL);
    int rc = posix_spawn(&run_child, argv[0], NULL, NULL, argv, environ);
    int code = 1;
    if (rc != 0) {
        fprintf(stderr, "velt_xvfb: cannot start %s: %s\n", argv[0], strerror(rc));
    } else {
        int status = 0;
        while (waitpid(run_child, &status, 0) < 0 && errno == EINTR) {
        }
        code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    kill(server, SIGTERM);
    int fd = pidfd_open(server, 0);
    if (fd >= 0) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, STOP_LIMIT_MS) != 1) kill(server, SIGKILL);
        close(fd);
    }
    waitpid(server, NULL, 0);
    return code;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && !strcmp(argv[1], "start")) return start(argv[2]);
    if (argc == 3 && !strcmp(argv[1], "stop")) return stop(argv[2]);
    if (argc >= 3 && !strcmp(argv[1], "run")) return run(argv + 2);
    fprintf(stderr, "usage: velt_xvfb run PROGRAM [ARGS...] | start|stop STATE_DIR\n");
    return 2;
}
