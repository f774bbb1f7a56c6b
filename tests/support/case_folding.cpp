/* The exFAT folder of case_folding.h: image, loop device, FUSE mount. */
#include "case_folding.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "test_support.h"

extern char **environ;

namespace {

double seconds_now()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + t.tv_nsec / 1e9;
}

/* Runs argv (argv[0] a full path) with its output in *out: its exit code,
 * or -1 when it could not start or had to be stopped after limit seconds
 * (then only that child is killed). */
int run_tool(const std::vector<std::string> &argv, std::string *out, double limit = 30)
{
    if (out) out->clear();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back((char *)a.c_str());
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        return -1;
    }
    const double deadline = seconds_now() + limit;
    bool stopped = false;
    char buf[512];
    for (;;) {
        const double left = deadline - seconds_now();
        if (left <= 0) {
            stopped = true;
            break;
        }
        struct pollfd p = {fds[0], POLLIN, 0};
        const int ready = poll(&p, 1, (int)(left * 1000) + 1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            stopped = true;
            break;
        }
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (out) out->append(buf, (size_t)n);
    }
    close(fds[0]);
    if (stopped) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (stopped || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

bool executable(const std::string &path)
{
    return access(path.c_str(), X_OK) == 0;
}

} // namespace

CaseFoldingFolder::CaseFoldingFolder(const std::string &name)
{
    const std::string mkfs = "/usr/sbin/mkfs.exfat", fuse = "/usr/sbin/mount.exfat-fuse",
                      losetup = "/usr/sbin/losetup", umount = "/usr/bin/umount";
    if (geteuid() != 0) {
        why_ = "mounting a file system that folds case needs root";
        return;
    }
    for (const std::string &tool : {mkfs, fuse, losetup, umount})
        if (!executable(tool)) {
            why_ = tool + " is missing (the exfatprogs, exfat-fuse and mount packages)";
            return;
        }
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
        why_ = "/dev/fuse cannot be opened here";
        return;
    }
    const std::string dir = test_make_dir(name), image = dir + "/exfat.img";
    mount_ = dir + "/mnt";
    if (mkdir(mount_.c_str(), 0755) != 0 || !test_write_file(image, "") || truncate(image.c_str(), 8 << 20) != 0) {
        why_ = "cannot make the image file " + image;
        return;
    }
    std::string out;
    if (run_tool({mkfs, image}, &out) != 0) {
        why_ = "mkfs.exfat failed: " + out;
        return;
    }
    if (run_tool({losetup, "--find", "--show", image}, &out) != 0 || out.rfind("/dev/loop", 0) != 0) {
        why_ = "no loop device could be attached: " + out;
        return;
    }
    loop_ = out.substr(0, out.find('\n'));
    if (run_tool({fuse, loop_, mount_}, &out) != 0) {
        why_ = "exfat-fuse could not mount " + loop_ + ": " + out;
        run_tool({losetup, "--detach", loop_}, nullptr);
        loop_.clear();
        return;
    }
    /* Detached at once: the kernel lets the device go by itself once the
     * FUSE daemon, which holds it open, ends with the mount. */
    run_tool({losetup, "--detach", loop_}, nullptr);
    path_ = mount_;
}

CaseFoldingFolder::~CaseFoldingFolder()
{
    /* umount ends the FUSE daemon of this mount and no other */
    if (!path_.empty()) run_tool({"/usr/bin/umount", mount_}, nullptr);
}
