/* q_spawn: child processes through posix_spawn, pipes, poll and waitpid.
 *
 * Sections: starting, waiting, detached children, pipes, the default opener.
 * Every descriptor made here is close-on-exec and the children close all
 * descriptors above 2 before the program starts, so no child inherits a
 * pipe or file meant for another. */
#include "q_spawn.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "q_common.h"

extern char **environ;

// ---- starting ----

static int is_executable_file(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, X_OK) == 0;
}

int q_spawn_find_program(const char *name, char *out, size_t size)
{
    q_check(out, return 0);
    q_check(size > 0, return 0);
    out[0] = '\0';
    if (!name || !name[0]) return 0;
    const size_t name_len = strlen(name);
    if (strchr(name, '/')) {
        if (name_len >= size) return 0;
        memcpy(out, name, name_len + 1);
        return 1;
    }
    const char *search = getenv("PATH");
    if (!search || !*search) search = Q_SPAWN_DEFAULT_SEARCH;
    while (*search) {
        const char *end = strchr(search, ':');
        const size_t len = end ? (size_t)(end - search) : strlen(search);
        if (len > 0 && search[0] == '/' && len + 1 + name_len < size) {
            memcpy(out, search, len);
            out[len] = '/';
            memcpy(out + len + 1, name, name_len + 1);
            if (is_executable_file(out)) return 1;
        }
        search += len;
        if (*search == ':') search++;
    }
    out[0] = '\0';
    return 0;
}

#define SPAWN_OWN_GROUP 1   /* a new process group led by the child */
#define SPAWN_OWN_SESSION 2 /* a new session: no controlling terminal */

/* Starts program with argv; in_fd, out_fd, err_fd become the child's
 * standard streams (-1: inherit ours). 0 on success, else the error code. */
static int spawn_start(const char *program, const char *const *argv, int in_fd, int out_fd,
                       int err_fd, int how, pid_t *pid)
{
    /* the program file is found here, never by posix_spawnp, which would
     * take an empty or relative PATH entry as the current folder */
    char file[PATH_MAX];
    if (!q_spawn_find_program(program, file, sizeof file)) return ENOENT;
    size_t count = 0;
    while (argv && argv[count]) count++;
    char **vector = NULL;
    q_calloc(vector, char *, count + 2);
    if (!vector) return ENOMEM;
    vector[0] = (char *)program;
    for (size_t i = 0; i < count; i++) vector[i + 1] = (char *)argv[i];

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    int fds[3] = {in_fd, out_fd, err_fd};
    for (int target = 0; target < 3; target++)
        if (fds[target] >= 0) posix_spawn_file_actions_adddup2(&actions, fds[target], target);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    /* The child starts with no signal blocked and SIGPIPE at its default,
     * whatever the calling thread had. */
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (how == SPAWN_OWN_GROUP) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attr, 0);
    } else if (how == SPAWN_OWN_SESSION) {
        flags |= POSIX_SPAWN_SETSID;
    }
    posix_spawnattr_setflags(&attr, flags);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);

    int rc = posix_spawn(pid, file, &actions, &attr, vector, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    free(vector);
    return rc;
}

// ---- waiting ----

/* Blocks until the child is gone; its exit code, or -1. */
static int wait_child(pid_t pid)
{
    int status = 0;
    pid_t r;
    while ((r = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (r != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/* Kills the child's whole process group (it leads it) and reaps the child. */
static void kill_group(pid_t pid)
{
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL); /* in case the group could not be made */
    wait_child(pid);
}

int q_spawn_wait_cancel(const char *program, const char *const *argv, int *exit_code,
                        const std::atomic<int32_t> *cancel)
{
    if (exit_code) *exit_code = -1;
    q_check(program, return 0);
    pid_t pid = 0;
    int rc = spawn_start(program, argv, -1, -1, -1, SPAWN_OWN_GROUP, &pid);
    if (rc != 0) {
        q_log(LOG_ERR, "q_spawn_wait: cannot start %s (%lu)", program, (unsigned long)rc);
        return 0;
    }
    int code = -1;
    if (!cancel) {
        code = wait_child(pid);
    } else {
        /* A descriptor that becomes readable when the child ends, so a
         * quick child is seen at once; without it, look every 10 ms. */
        int pidfd = (int)syscall(SYS_pidfd_open, pid, 0);
        for (;;) {
            int status = 0;
            pid_t r = waitpid(pid, &status, WNOHANG);
            if (r == pid) {
                code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                break;
            }
            if (r < 0 && errno != EINTR) break;
            if (cancel->load()) {
                kill_group(pid);
                if (pidfd >= 0) close(pidfd);
                q_log(LOG_NOTICE, "q_spawn_wait_cancel: %s stopped", program);
                return 0;
            }
            if (pidfd >= 0) {
                struct pollfd p = {pidfd, POLLIN, 0};
                poll(&p, 1, Q_SPAWN_CANCEL_STEP_MS);
            } else {
                poll(NULL, 0, 10);
            }
        }
        if (pidfd >= 0) close(pidfd);
    }
    if (exit_code) *exit_code = code;
    return code == 0;
}

int q_spawn_wait(const char *program, const char *const *argv, int *exit_code)
{
    return q_spawn_wait_cancel(program, argv, exit_code, NULL);
}

// ---- detached children ----

static void *reap_child(void *arg)
{
    pid_t pid = (pid_t)(intptr_t)arg;
    wait_child(pid);
    return NULL;
}

/* Starts a child in its own session on the null device and has a detached
 * thread wait for it, so it never lingers as a zombie. 0 or an error code. */
static int spawn_detached(const char *program, const char *const *argv)
{
    int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_t pid = 0;
    int rc = spawn_start(program, argv, null_fd, null_fd, null_fd, SPAWN_OWN_SESSION, &pid);
    if (null_fd >= 0) close(null_fd);
    if (rc != 0) return rc;
    pthread_attr_t attr;
    pthread_t thread;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, 65536);
    if (pthread_create(&thread, &attr, reap_child, (void *)(intptr_t)pid) != 0)
        q_log(LOG_WARNING, "q_spawn_detached: no thread to reap %s (pid %ld)", program, (long)pid);
    pthread_attr_destroy(&attr);
    return 0;
}

int q_spawn_detached(const char *program, const char *const *argv)
{
    q_check(program, return 0);
    int rc = spawn_detached(program, argv);
    if (rc != 0) {
        q_log(LOG_ERR, "q_spawn_detached: cannot start %s (%lu)", program, (unsigned long)rc);
        return 0;
    }
    return 1;
}

// ---- pipes ----

static int open_output_file(const char *name, const char *path)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) q_log(LOG_ERR, "%s: cannot write %s (%lu)", name, path, (unsigned long)errno);
    return fd;
}

Q_SPAWN_PIPE *_q_spawn_pipe_start(const char *program, const char *const *argv, const char *path,
                                  int reading)
{
    const char *name = reading ? "q_spawn_pipe_open_read" : "q_spawn_pipe_open";
    q_check(program, return NULL);
    Q_SPAWN_PIPE *sp = NULL;
    q_calloc(sp, Q_SPAWN_PIPE, 1);
    if (!sp) return NULL;
    snprintf(sp->program, sizeof sp->program, "%s", program);
    sp->reading = reading ? 1 : 0;
    sp->pipe = -1;

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        q_log(LOG_ERR, "%s: no pipe (%lu)", name, (unsigned long)errno);
        free(sp);
        return NULL;
    }
    int in_fd = -1, out_fd = -1, err_fd = -1, file_fd = -1, null_fd = -1;
    if (!reading) {
        in_fd = fds[0];
        sp->pipe = fds[1];
        if (path) file_fd = open_output_file(name, path);
        out_fd = err_fd = file_fd;
    } else {
        out_fd = fds[1];
        sp->pipe = fds[0];
        null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        in_fd = null_fd;
        if (path) file_fd = open_output_file(name, path);
        err_fd = file_fd;
    }
    pid_t pid = 0;
    int rc = spawn_start(program, argv, in_fd, out_fd, err_fd, SPAWN_OWN_GROUP, &pid);
    /* Our copies of the child's ends go in every case. */
    close(reading ? fds[1] : fds[0]);
    if (file_fd >= 0) close(file_fd);
    if (null_fd >= 0) close(null_fd);
    if (rc != 0) {
        q_log(LOG_ERR, "%s: cannot start %s (%lu)", name, program, (unsigned long)rc);
        close(sp->pipe);
        free(sp);
        return NULL;
    }
    sp->process = pid;
    return sp;
}

Q_SPAWN_PIPE *q_spawn_pipe_open(const char *program, const char *const *argv,
                                const char *output_path)
{
    return _q_spawn_pipe_start(program, argv, output_path, 0);
}

Q_SPAWN_PIPE *q_spawn_pipe_open_read(const char *program, const char *const *argv,
                                     const char *error_path)
{
    return _q_spawn_pipe_start(program, argv, error_path, 1);
}

#define SPAWN_IO_CHUNK ((uint64_t)1 << 30) /* bytes per read or write call, at most */

int64_t q_spawn_pipe_read(Q_SPAWN_PIPE *sp, void *buffer, uint64_t n)
{
    if (!sp || (!buffer && n > 0) || sp->pipe < 0) return -1;
    if (!sp->reading) {
        q_log(LOG_ERR, "q_spawn_pipe_read: %s was started to be written to", sp->program);
        return -1;
    }
    uint64_t done = 0;
    while (done < n) {
        uint64_t want = n - done < SPAWN_IO_CHUNK ? n - done : SPAWN_IO_CHUNK;
        ssize_t got = read(sp->pipe, (char *)buffer + done, (size_t)want);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            q_log(LOG_ERR, "q_spawn_pipe_read: reading %s failed (%lu)", sp->program,
                  (unsigned long)errno);
            return -1;
        }
        if (got == 0) break; /* the child closed its output */
        done += (uint64_t)got;
    }
    return (int64_t)done;
}

int q_spawn_pipe_write(Q_SPAWN_PIPE *sp, const void *buffer, uint64_t n)
{
    if (!sp) return 0;
    if (sp->reading) {
        q_log(LOG_ERR, "q_spawn_pipe_write: %s was started to be read from", sp->program);
        return 0;
    }
    if ((!buffer && n > 0) || sp->pipe < 0) return 0;
    if (n == 0) return 1;

    /* A write to a pipe nobody reads raises SIGPIPE in the writing thread.
     * It is blocked here, and one raised by these writes is taken back, so
     * the caller sees EPIPE and the process's disposition is left alone. */
    sigset_t pipe_set, old_set, pending;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
    sigemptyset(&pending);
    sigpending(&pending);
    int was_pending = sigismember(&pending, SIGPIPE);

    int result = 1;
    uint64_t done = 0;
    while (done < n) {
        uint64_t want = n - done < SPAWN_IO_CHUNK ? n - done : SPAWN_IO_CHUNK;
        ssize_t put = write(sp->pipe, (const char *)buffer + done, (size_t)want);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            int err = put < 0 ? errno : EPIPE;
            if (err == EPIPE && !was_pending) {
                struct timespec zero = {0, 0};
                while (sigtimedwait(&pipe_set, NULL, &zero) < 0 && errno == EINTR) {
                }
            }
            q_log(LOG_ERR, "q_spawn_pipe_write: %s stopped reading (%lu)", sp->program,
                  (unsigned long)err);
            result = 0;
            break;
        }
        done += (uint64_t)put;
    }
    pthread_sigmask(SIG_SETMASK, &old_set, NULL);
    return result;
}

int q_spawn_pipe_close(Q_SPAWN_PIPE **pipe_ptr, int terminate, int *exit_code)
{
    if (exit_code) *exit_code = -1;
    if (!pipe_ptr || !*pipe_ptr) return 0;
    Q_SPAWN_PIPE *sp = *pipe_ptr;
    int result = 0;
    if (terminate) {
        if (sp->pipe >= 0) close(sp->pipe);
        kill_group(sp->process);
    } else {
        /* Closing our end first: a writing child sees the end of its input. */
        if (sp->pipe >= 0) close(sp->pipe);
        int code = wait_child(sp->process);
        if (exit_code) *exit_code = code;
        result = code == 0;
    }
    free(sp);
    *pipe_ptr = NULL;
    return result;
}

// ---- the default opener ----

static std::atomic<const char *> spawn_opener{NULL};

void _q_spawn_set_opener(const char *program)
{
    spawn_opener.store(program);
}

static int has_prefix_nocase(const char *text, const char *prefix)
{
    for (; *prefix; text++, prefix++)
        if (tolower((unsigned char)*text) != *prefix) return 0;
    return 1;
}

/* 1 when the file would run as a program if an opener chose to: native or
 * Windows executables, scripts, and desktop launchers. Decided by content
 * and name, not by permission bits, which memory cards set on everything. */
static int is_program_file(const char *path)
{
    size_t len = strlen(path);
    if (len >= 8 && has_prefix_nocase(path + len - 8, ".desktop")) return 1;
    unsigned char head[4] = {0};
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return 1; /* unreadable: do not hand it on */
    ssize_t n = read(fd, head, sizeof head);
    close(fd);
    if (n >= 4 && memcmp(head, "\x7f" "ELF", 4) == 0) return 1;
    if (n >= 2 && (memcmp(head, "MZ", 2) == 0 || memcmp(head, "#!", 2) == 0)) return 1;
    return 0;
}

int q_open_with_default(const char *path)
{
    q_check(path, return 0);
    char resolved[PATH_MAX];
    const char *target = NULL;
    long code = 0;
    if (has_prefix_nocase(path, "http://") || has_prefix_nocase(path, "https://")) {
        target = path;
    } else if (strstr(path, "://")) {
        code = EINVAL; /* other schemes may name handlers that run things */
    } else if (!realpath(path, resolved)) {
        code = errno;
    } else {
        struct stat st;
        if (stat(resolved, &st) != 0)
            code = errno;
        else if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && !is_program_file(resolved)))
            target = resolved; /* absolute: starts with '/', never an option */
        else
            code = EPERM;
    }
    if (!target) {
        if (code == EPERM || code == EINVAL)
            q_log(LOG_ERR, "q_open_with_default: %s is not a web address, a folder or an ordinary file",
                  path);
        q_log(LOG_ERR, "q_open_with_default: cannot open %s (%ld)", path, code);
        return 0;
    }
    const char *opener = spawn_opener.load();
    if (!opener) opener = "xdg-open";
    const char *argv[] = {target, NULL};
    int rc = spawn_detached(opener, argv);
    if (rc != 0) {
        q_log(LOG_ERR, "q_open_with_default: cannot open %s (%ld)", path, (long)rc);
        return 0;
    }
    return 1;
}
