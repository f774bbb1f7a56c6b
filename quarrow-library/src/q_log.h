/* q_log: the one logger of the program.
 *
 * Every module reports through q_log(level, fmt, ...), which adds the
 * caller's file, function and line. Lines go to the standard error stream
 * (or to a log file that was set), one per message, with the level's name,
 * the time, the file, the function and the line ahead of the message.
 * Nothing is written before log_set_level has run. The logger keeps no lock:
 * its settings are written at start-up, before any worker thread exists. */
#ifndef Q_LOG_H
#define Q_LOG_H

#include <cstdarg>
#include <cstdio>
#include <pthread.h>

/* Levels 0..7, with the same values (and spelling) as the system log's. */
#define LOG_EMERG 0
#define LOG_ALERT 1
#define LOG_CRIT 2
#define LOG_ERR 3
#define LOG_WARNING 4
#define LOG_NOTICE 5
#define LOG_INFO 6
#define LOG_DEBUG 7

#define LOG_OFF (-1)        /* level before anything sets it; a message level never written */
#define LOG_TO_FILE (-3)    /* destination: the log stream */
#define LOG_TO_STDERR (-4)  /* destination: standard error (the default) */
#define LOG_TO_SYSJRNL 100  /* destination: the system log instead of the stream */

/* A log file shared by threads, created by open_safe_logging. */
struct TS_LOG {
    pthread_mutex_t lock;
    FILE *file;
};

void _q_log(int level, const char *file, const char *func, int line, const char *fmt, ...)
    __attribute__((format(printf, 5, 6)));

#define q_log(__level, ...) _q_log((__level), __FILE__, __func__, __LINE__, __VA_ARGS__)

/* -3, -4 and 100 set the destination; any other value becomes the level and
 * turns colours on when standard output is a terminal, off when it is not. */
void log_set_level(int value);
int log_get_level(void);

/* Hushing the calling thread: while it has a hush open, its error,
 * warning, notice and info lines are written as debug lines (emergency,
 * alert and critical ones stay as they are). A caller that retries an
 * operation that keeps failing says the failure once in its own words and
 * hushes the repeats, whose lines then show only at the debug level.
 * Hushes nest; every begin takes one end. Any thread; no lock. */
void log_hush_begin(void);
void log_hush_end(void);
FILE *log_get_file(void);

/* Opens path (create, append, 0600) as the log stream, owned by the logger.
 * 1, or 0 on failure (lines then go to standard error). */
int set_log_file(const char *path);
/* Uses an open stream as the log stream, not owned. 1, or 0 for NULL. */
int set_log_file_fd(FILE *stream);
/* Keeps a copy of the identity under which system-log entries are sent. */
int open_sysjrnl(const char *identity);
void log_close_sysjrnl(void);
/* Characters the formatted message would have. */
int log_format_length(const char *fmt, va_list args);

/* Thread-shared log file. 1 on success, -1000 when *log already holds an
 * open file, 0 otherwise (then *log is NULL when this call allocated it).
 * Modes: "a", "a+", "w", "w+". */
int open_safe_logging(TS_LOG **log, const char *path, const char *mode);
int ts_log_write(TS_LOG *log, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
/* Flushes, closes and frees; the caller's pointer is not cleared. */
int ts_log_close(TS_LOG *log);

#endif
