/* q_capture: output capture with limits, and the process utilities.
 *
 * Sections: capture, process utilities. The capture reads one pipe that
 * carries the child's standard output and error with poll, so it never
 * blocks past the time limit; stopping kills the child's process group. */
#include "q_capture.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "q_common.h"
#include "q_spawn.h"

extern char **environ;

#define CAPTURE_WAIT_MS 50 /* longest wait for the child between two looks */

// ---- capture ----

static int64_t capture_now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* Appends a chunk within the output limit (0: none), setting the
 * truncated flag when bytes are dropped. */
static void capture_append(Q_STR **out, const char *chunk, size_t n, uint64_t limit, uint32_t *flags)
{
    if (limit > 0) {
        uint64_t room = (*out)->written < limit ? limit - (*out)->written : 0;
        if (room < n) {
            *flags |= Q_CAPTURE_TRUNCATED;
            n = (size_t)room;
        }
    }
    if (n > 0) qstrcat_ex(out, chunk, n, 1);
}

/* Reads what the pipe holds now (up to its end); 0 once it is closed. */
static int capture_drain(int fd, Q_STR **out, uint64_t limit, uint32_t *flags)
{
    char chunk[Q_CAPTURE_CHUNK];
    for (;;) {
        ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return 1; /* EAGAIN: nothing more for now */
        if (got == 0) return 0;
        if (*out) capture_append(out, chunk, (size_t)got, limit, flags);
        if (!*out) return 0;
    }
}

int q_spawn_capture(const char *program, const char *const *argv, int32_t time_limit_ms,
                    uint64_t output_limit, Q_STR **out, int *exit_code, uint32_t *flags)
{
    const char *op = "q_spawn_capture";
    int code = -1, result = 0;
    uint32_t f = 0;
    if (exit_code) *exit_code = -1;
    if (flags) *flags = 0;
    if (out) *out = NULL;
    q_check(program && program[0], return 0);

    /* the vector the child sees: the program's name, then the arguments */
    size_t argc = 0;
    while (argv && argv[argc]) argc++;
    const char **child_argv = NULL;
    q_calloc(child_argv, const char *, argc + 2);
    if (!child_argv) return 0;
    child_argv[0] = program;
    for (size_t i = 0; i < argc; i++) child_argv[i + 1] = argv[i];

    Q_STR *text = new_qstr(Q_CAPTURE_CHUNK);
    q_check(text, free(child_argv); return 0);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        q_log(LOG_ERR, "%s: no pipe (%lu)", op, (unsigned long)errno);
        free_qstr_nolog(&text);
        free(child_argv);
        return 0;
    }
    int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    /* standard input: the null device, or ours when it cannot be opened */
    if (null_fd >= 0) posix_spawn_file_actions_adddup2(&actions, null_fd, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    /* nothing else is inherited, CLOEXEC or not */
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    /* found in the absolute folders of PATH only (q_spawn_find_program) */
    char file[PATH_MAX];
    int rc = q_spawn_find_program(program, file, sizeof file)
                 ? posix_spawn(&pid, file, &actions, &attr, (char *const *)child_argv, environ)
                 : ENOENT;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    free(child_argv);
    close(fds[1]);
    if (null_fd >= 0) close(null_fd);
    if (rc != 0) {
        q_log(LOG_ERR, "%s: cannot start %s (%lu)", op, program, (unsigned long)rc);
        close(fds[0]);
        free_qstr_nolog(&text);
        return 0;
    }
    int64_t start = capture_now_ms();
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);

    int pipe_open = 1, ended = 0, timed_out = 0, status = 0;
    while (!ended) {
        if (time_limit_ms > 0 && capture_now_ms() - start >= time_limit_ms) {
            /* the group first: the child's own children end with it */
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            f |= Q_CAPTURE_TIMED_OUT;
            timed_out = 1;
            break;
        }
        int wait_ms = CAPTURE_WAIT_MS;
        if (time_limit_ms > 0) {
            int64_t left = start + time_limit_ms - capture_now_ms();
            if (left < wait_ms) wait_ms = left > 0 ? (int)left : 0;
        }
        if (pipe_open) {
            struct pollfd pfd = {fds[0], POLLIN, 0};
            int r = poll(&pfd, 1, wait_ms);
            if (r > 0) pipe_open = capture_drain(fds[0], &text, output_limit, &f);
        } else {
            struct timespec ts = {0, (long)wait_ms * 1000000L};
            nanosleep(&ts, NULL);
        }
        pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid) {
            ended = 1;
            /* what the child left in the pipe; a grandchild still holding
             * it open does not keep the capture waiting */
            if (pipe_open) capture_drain(fds[0], &text, output_limit, &f);
        } else if (w < 0 && errno != EINTR) {
            ended = 1;
            status = -1;
        }
    }
    close(fds[0]);
    if (timed_out) {
        q_log(LOG_NOTICE, "%s: %s stopped after %d msecs", op, program, (int)time_limit_ms);
        code = -1;
        result = 0;
    } else {
        code = (status != -1 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
        result = code == 0;
    }
    if (exit_code) *exit_code = code;
    if (flags) *flags = f;
    if (out)
        *out = text;
    else if (text)
        free_qstr_nolog(&text);
    return result;
}

// ---- process utilities ----

int q_host_name(char *buffer, size_t size)
{
    if (!buffer || size == 0) return 0;
    memset(buffer, 0, size);
    char name[HOST_NAME_MAX + 1] = {0};
    if (gethostname(name, sizeof name) == 0 && strlen(name) < size) {
        memcpy(buffer, name, strlen(name) + 1);
        return 1;
    }
    snprintf(buffer, size, "%s", "Unknown_Host_Name");
    return 0;
}

/* The running program's own path, or "" (the reason on standard error). */
static int program_path(char *buffer, size_t size)
{
    ssize_t n = readlink("/proc/self/exe", buffer, size - 1);
    if (n < 0 || (size_t)n >= size - 1) {
        if (n >= 0) errno = ENAMETOOLONG;
        fprintf(stderr, "%s\n", strerror(errno));
        return 0;
    }
    buffer[n] = 0;
    return 1;
}

char *q_program_dir(void)
{
    char path[PATH_MAX];
    if (!program_path(path, sizeof path)) return NULL;
    char *slash = strrchr(path, '/');
    if (slash) *slash = 0;
    return q_dup_text(slash ? path : "");
}

char *q_program_name(void)
{
    char path[PATH_MAX];
    if (!program_path(path, sizeof path)) return NULL;
    char *slash = strrchr(path, '/');
    return q_dup_text(slash ? slash + 1 : path);
}

int q_file_exists(const char *path)
{
    if (!path) return 0;
    FILE *f = fopen(path, "rb");
    if (!f) return 0;
    fclose(f);
    return 1;
}

int log_environment(int level)
{
    if (!environ) return 0;
    for (char **entry = environ; *entry; entry++) {
        const char *eq = strchr(*entry, '=');
        int len = eq ? (int)(eq - *entry) : (int)strlen(*entry);
        q_log(level, "env: %.*s", len, *entry);
    }
    return 1;
}

const char *q_get_file_extension(const char *path)
{
    q_check(path, return "");
    size_t n = strlen(path);
    for (size_t i = n; i-- > 1;) {
        char c = path[i];
        if (c == '/' || c == '\\') break;
        if (c == '.') {
            char before = path[i - 1];
            if (i + 1 < n && before != '/' && before != '\\') return path + i;
            break;
        }
    }
    return path + n;
}

void q_fatal_exit(const char *format, ...)
{
    char message[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    fprintf(stderr, "%s\n", message);
    fflush(stderr);
    exit(1);
}

int q_chars_to_text(char *buffer, size_t size, ...)
{
    if (!buffer || size == 0) return 0;
    va_list args;
    va_start(args, size);
    size_t n = 0;
    int whole = 1;
    for (;;) {
        int c = va_arg(args, int);
        if (c == 0) break;
        if (n + 1 >= size) {
            whole = 0;
            break;
        }
        buffer[n++] = (char)c;
    }
    va_end(args);
    buffer[n] = 0;
    return whole;
}
