/* q_capture: running a program and collecting everything it prints within
 * a time limit and an output limit, and small process utilities (host name,
 * the program's own folder and name, readable files, the environment's
 * names, file extensions, a fatal exit, text from character codes).
 *
 * Programs run from an argument vector, never through a shell. A captured
 * child starts in a process group of its own with its standard input on the
 * null device and its standard output and error on one pipe; it inherits no
 * other descriptor. At the time limit the whole group is killed, so
 * processes the child started end with it. No shared state: any thread; a
 * capture blocks its caller until the child has ended or been stopped. */
#ifndef Q_CAPTURE_H
#define Q_CAPTURE_H

#include <cstddef>
#include <cstdint>

#include "q_str.h"

#define Q_CAPTURE_TIMED_OUT 1 /* flag: the time limit ran out and the child was stopped */
#define Q_CAPTURE_TRUNCATED 2 /* flag: the output limit was reached and output dropped */
#define Q_CAPTURE_CHUNK 8192  /* bytes read from the pipe at a time */

/* Runs program (a path, or a name looked up in PATH) with argv (the
 * arguments only, NULL-terminated; NULL for none) and collects its standard
 * output and error together. time_limit_ms <= 0 waits as long as the child
 * runs; output_limit 0 keeps everything. Outs (each may be NULL): the
 * output (a new Q_STR, the caller frees it; kept after a time-out), the exit
 * code (-1 when stopped, killed or not started) and the flags. 1 when the
 * child ended by itself with exit code 0, else 0. */
int q_spawn_capture(const char *program, const char *const *argv, int32_t time_limit_ms,
                    uint64_t output_limit, Q_STR **out, int *exit_code, uint32_t *flags);

/* The computer's name into buffer (size bytes); 1, or 0 with
 * "Unknown_Host_Name" cut to size - 1 bytes. */
int q_host_name(char *buffer, size_t size);
/* A new copy (free it) of the folder, or of the file name, of the running
 * program's own file; NULL on failure (the reason goes to standard error). */
char *q_program_dir(void);
char *q_program_name(void);
/* 1 when path can be opened for reading, else 0. */
int q_file_exists(const char *path);
/* Logs "env: NAME" for every entry of the environment at level, names
 * only: values may hold secrets. 1, or 0 when there is no environment. */
int log_environment(int level);
/* Pointer to the path's extension (at its dot), or to its terminating NUL
 * when it has none ("a." , ".profile", "dir.d/name"). "" for NULL. */
const char *q_get_file_extension(const char *path);
/* Writes the formatted message (cut to 1023 bytes) to standard error and
 * ends the process with exit code 1. */
[[noreturn]] void q_fatal_exit(const char *format, ...) __attribute__((format(printf, 1, 2)));
/* Writes the int arguments up to a 0 as bytes into buffer (size bytes, at
 * most size - 1 characters) and a NUL; 1, or 0 when they were cut. */
int q_chars_to_text(char *buffer, size_t size, ...);

#endif
