/* SmallDisk (see small_disk.h): a tmpfs mounted with mount(2) in a mount
 * namespace of the test's own, filled by dd started with an argument
 * vector (no shell). */
#include "small_disk.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

#include "test_support.h"

extern char **environ;

namespace {

/* Moves the calling thread into a private mount namespace once; "" or why
 * not (then mounts go to the namespace the process has). */
std::string private_namespace()
{
    static int done = 0;
    static std::string why;
    if (done) return why;
    done = 1;
    if (unshare(CLONE_NEWNS) != 0) {
        why = std::string("no mount namespace of our own: ") + strerror(errno);
        return why;
    }
    /* nothing mounted here travels back to the system's namespace */
    if (mount("none", "/", NULL, MS_REC | MS_PRIVATE, NULL) != 0)
        why = std::string("the mounts could not be made private: ") + strerror(errno);
    return why;
}

/* Runs dd from /dev/zero into file with the block size bs until the disk
 * is full (its messages go nowhere); bounded by the disk's size. */
void dd(const std::string &file, const std::string &bs)
{
    std::string of = "of=" + file, block = "bs=" + bs;
    char *argv[] = {(char *)"dd", (char *)"if=/dev/zero", of.data(), block.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "dd", &actions, nullptr, argv, environ) == 0) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    posix_spawn_file_actions_destroy(&actions);
}

} // namespace

SmallDisk::SmallDisk(const std::string &name, int kib) : kib_(kib)
{
    path_ = test_make_dir(name);
    private_namespace();
    const std::string options = "size=" + std::to_string(kib) + "k,mode=0777";
    if (mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        why_ = "a small disk cannot be mounted here (" + std::string(strerror(errno)) +
               "); the tests of a full or read-only disk need root";
        return;
    }
    ok_ = true;
}

SmallDisk::~SmallDisk()
{
    if (!ok_) return;
    if (umount2(path_.c_str(), 0) != 0) umount2(path_.c_str(), MNT_DETACH);
}

bool SmallDisk::fill()
{
    if (!ok_) return false;
    /* dd stops at the first write that finds no room, with an error; a
     * tmpfs may still hold a part page after it, topped up byte by byte */
    dd(path_ + "/.filling", "4k");
    dd(path_ + "/.filling-tail", "1");
    return free_bytes() == 0;
}

bool SmallDisk::make_room()
{
    if (!ok_) return false;
    unlink((path_ + "/.filling-tail").c_str());
    return unlink((path_ + "/.filling").c_str()) == 0;
}

bool SmallDisk::set_read_only(bool read_only)
{
    if (!ok_) return false;
    const unsigned long flags = MS_REMOUNT | MS_NOSUID | MS_NODEV | (read_only ? MS_RDONLY : 0);
    const std::string options = "size=" + std::to_string(kib_) + "k,mode=0777";
    return mount("tmpfs", path_.c_str(), "tmpfs", flags, options.c_str()) == 0;
}

long long SmallDisk::free_bytes() const
{
    struct statvfs st;
    if (!ok_ || statvfs(path_.c_str(), &st) != 0) return -1;
    return (long long)st.f_bavail * (long long)st.f_frsize;
}

bool as_nobody(const std::function<std::string()> &body, std::string *result, std::string *why)
{
    int fds[2];
    if (pipe(fds) != 0) {
        *why = "no pipe";
        return false;
    }
    fflush(NULL);
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        *why = "no child process";
        return false;
    }
    if (pid == 0) {
        close(fds[0]);
        std::string out;
        if (setgroups(0, NULL) != 0 || setgid(65534) != 0 || setuid(65534) != 0 || getuid() != 65534)
            out = std::string(1, '\001') + "cannot drop root for nobody";
        else
            out = body();
        ssize_t n = write(fds[1], out.data(), out.size());
        (void)n;
        _exit(0);
    }
    close(fds[1]);
    std::string got;
    char buffer[512];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) got.append(buffer, (size_t)n);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!got.empty() && got[0] == '\001') {
        *why = got.substr(1);
        return false;
    }
    *result = got;
    return true;
}
