/* q_log: writing log lines, the log-file setters, the system-log
 * destination and the thread-shared log file TS_LOG.
 *
 * The logger's state is plain globals written on the UI thread at start-up
 * and only read afterwards; it takes no lock of its own. Each line is three
 * stream writes made under the stream's own lock, so lines of concurrent
 * threads do not interleave. */
#include "q_log.h"

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include "q_common.h"

struct LOG_LEVEL_ROW {
    const char *name;
    int value;
    const char *colour;
};

static constexpr LOG_LEVEL_ROW log_levels[] = {
    {"EMERG", 0, "\033[31m"},    {"ALERT", 1, "\033[35m"},  {"CRITICAL", 2, "\033[31m"},
    {"ERR", 3, "\033[31m"},      {"WARNING", 4, "\033[33m"}, {"NOTICE", 5, "\033[32m"},
    {"INFO", 6, "\033[36m"},     {"DEBUG", 7, "\033[34m"},
};
static const char *const log_reset = "\033[0m";

static int log_level = LOG_OFF;
static int log_destination = LOG_TO_STDERR;
static FILE *log_stream = NULL;
static int log_stream_owned = 0;
static int log_colours = 0;
static char *log_identity = NULL;
static thread_local int log_hushed = 0; /* this thread's open hushes */

static void log_to_system(int level, const char *fmt, va_list args)
{
    char *message = NULL;
    if (vasprintf(&message, fmt ? fmt : "", args) < 0) message = NULL;
    /* The message is handed over as an argument of a fixed "%s" format, so
     * nothing in it is ever interpreted. */
    syslog(LOG_USER | (level & 7), "%s", message ? message : "<log: vasprintf failed>");
    free(message);
}

void _q_log(int level, const char *file, const char *func, int line, const char *fmt, ...)
{
    if (level == LOG_OFF) return;
    if (log_hushed > 0 && level >= LOG_ERR && level < LOG_DEBUG) level = LOG_DEBUG;
    FILE *out = log_stream ? log_stream : stderr;
    if (level > log_level) {
        fflush(out);
        return;
    }
    int known = level >= 0 && level <= 7;
    const char *colour = (log_colours && known) ? log_levels[level].colour : "";
    const char *reset = log_colours ? log_reset : "";

    va_list args;
    va_start(args, fmt);
    if (log_destination == LOG_TO_SYSJRNL) {
        log_to_system(level, fmt, args);
    } else {
        /* The line is three writes; holding the stream's lock across them
         * keeps lines of concurrent threads whole. */
        flockfile(out);
        fprintf(out, "%s%s:%jd:%s->%s:%d ", colour, known ? log_levels[level].name : "UNKNOWN",
                (intmax_t)time(NULL), file ? file : "NULL", func ? func : "NULL", line);
        if (fmt) vfprintf(out, fmt, args);
        fprintf(out, "%s\n", reset);
        funlockfile(out);
    }
    va_end(args);
    fflush(out);
}

void log_hush_begin(void)
{
    log_hushed++;
}

void log_hush_end(void)
{
    if (log_hushed > 0) log_hushed--;
}

void log_set_level(int value)
{
    if (value == LOG_TO_FILE || value == LOG_TO_STDERR || value == LOG_TO_SYSJRNL) {
        log_destination = value;
        return;
    }
    log_level = value;
    /* A terminal on standard output takes escape sequences: colours follow
     * what standard output is when the level is set. */
    log_colours = isatty(STDOUT_FILENO) ? 1 : 0;
}

int log_get_level(void)
{
    return log_level;
}

FILE *log_get_file(void)
{
    return log_stream;
}

static void log_drop_stream(void)
{
    if (log_stream && log_stream_owned) fclose(log_stream);
    log_stream = NULL;
    log_stream_owned = 0;
}

int set_log_file(const char *path)
{
    q_check(path, return 0);
    log_drop_stream();
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        q_log(LOG_ERR, "couldn't create %s with 0600 permission", path);
        return 0;
    }
    FILE *stream = fdopen(fd, "a");
    if (!stream) {
        close(fd);
        q_log(LOG_ERR, "fdopen returned an invalid file descriptor pointer for %s:%d", path, fd);
        return 0;
    }
    log_stream = stream;
    log_stream_owned = 1;
    log_destination = LOG_TO_FILE;
    return 1;
}

int set_log_file_fd(FILE *fd)
{
    q_check(fd, return 0);
    if (log_stream != fd && log_stream && log_stream_owned) fclose(log_stream);
    log_stream = fd;
    log_stream_owned = 0;
    log_destination = LOG_TO_FILE;
    return 1;
}

int open_sysjrnl(const char *identity)
{
    q_check(identity, return 0);
    char *copy = q_dup_text(identity);
    if (!copy) return 0;
    closelog();
    free(log_identity);
    log_identity = copy;
    openlog(log_identity, LOG_PID, LOG_USER);
    return 1;
}

void log_close_sysjrnl(void)
{
    closelog();
    free(log_identity);
    log_identity = NULL;
}

int log_format_length(const char *fmt, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    int n = vsnprintf(NULL, 0, fmt, copy);
    va_end(copy);
    return n;
}

// ---- thread-shared log file ----

int open_safe_logging(TS_LOG **log, const char *path, const char *mode)
{
    if (!log) {
        q_log(LOG_ERR, "Invalid log pointer (NULL)");
        return 0;
    }
    if (*log) {
        if ((*log)->file) {
            q_log(LOG_ERR, "Log file '%s' already open", path ? path : "NULL");
            return -1000;
        }
        q_log(LOG_ERR, "Log struct already allocated without file");
        return 0;
    }
    if (!path || !mode) {
        q_log(LOG_ERR, "Invalid pathname or mode (pathname=%s, opt=%s)", path ? path : "NULL",
              mode ? mode : "NULL");
        return 0;
    }
    q_calloc((*log), TS_LOG, 1);
    if (!*log) {
        q_log(LOG_ERR, "Failed to allocate TS_LOG structure");
        return 0;
    }
    pthread_mutex_init(&(*log)->lock, NULL);

    /* The "+" modes make a stream that can also read, which needs a
     * descriptor opened for both. */
    int flags = -1;
    if (!strcmp(mode, "a"))
        flags = O_WRONLY | O_CREAT | O_APPEND;
    else if (!strcmp(mode, "a+"))
        flags = O_RDWR | O_CREAT | O_APPEND;
    else if (!strcmp(mode, "w"))
        flags = O_WRONLY | O_CREAT | O_TRUNC;
    else if (!strcmp(mode, "w+"))
        flags = O_RDWR | O_CREAT | O_TRUNC;
    int fd = -1;
    if (flags < 0) {
        q_log(LOG_ERR, "Unsupported open mode '%s' for pathname '%s'", mode, path);
        goto fail;
    }
    fd = open(path, flags | O_CLOEXEC, 0600);
    if (fd < 0) {
        q_log(LOG_ERR, "Failed to open '%s' with 0600 permissions", path);
        goto fail;
    }
    (*log)->file = fdopen(fd, mode);
    if (!(*log)->file) {
        close(fd);
        q_log(LOG_ERR, "fdopen failed for '%s' (fd=%d, mode='%s')", path, fd, mode);
        goto fail;
    }
    return 1;
fail:
    pthread_mutex_destroy(&(*log)->lock);
    free(*log);
    *log = NULL;
    return 0;
}

int ts_log_write(TS_LOG *log, const char *fmt, ...)
{
    q_check(log, return 0);
    char buffer[2048];
    va_list args;
    va_start(args, fmt);
    vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    pthread_mutex_lock(&log->lock);
    if (log->file) {
        fputs(buffer, log->file);
        fflush(log->file);
    }
    pthread_mutex_unlock(&log->lock);
    return 1;
}

int ts_log_close(TS_LOG *log)
{
    q_check(log, return 0);
    pthread_mutex_lock(&log->lock);
    if (log->file) fflush(log->file);
    pthread_mutex_unlock(&log->lock);
    pthread_mutex_destroy(&log->lock);
    if (log->file) fclose(log->file);
    free(log);
    return 1;
}
