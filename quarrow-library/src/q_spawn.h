/* q_spawn: starting outside programs (curl, ffmpeg, ffprobe, the DNG
 * converter, an external editor, the desktop's opener) as child processes.
 *
 * A program is named by its path, or by a name looked up in the absolute
 * folders of PATH (q_spawn_find_program), and its arguments by a
 * NULL-terminated vector that holds the arguments only (NULL
 * for none). The vector reaches the child exactly as given: no shell ever
 * runs, so blanks, quotes and leading dashes are plain characters. Children
 * inherit no descriptor but their standard streams. Every waited-for child
 * starts in a process group of its own, so a cancel or terminate stops it
 * together with the processes it started. Writing to a child that stopped
 * reading fails with a message; it never raises SIGPIPE in the caller.
 * Detached children are reaped in the background, never left as zombies.
 *
 * Exit codes: the child's exit status when it exited by itself, -1 when it
 * was stopped, killed by a signal or could not be waited for. Results are
 * 1 for success and 0 for failure unless said otherwise. No shared state:
 * any thread may call any function; one Q_SPAWN_PIPE is used by one thread
 * at a time. */
#ifndef Q_SPAWN_H
#define Q_SPAWN_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#define Q_SPAWN_CANCEL_STEP_MS 100 /* longest time between two looks at a cancel flag */

/* A child with one pipe, owned by the caller until q_spawn_pipe_close. */
struct Q_SPAWN_PIPE {
    int pipe;          /* caller's end: writing end for a writing child, reading end else */
    pid_t process;     /* the child, also its process group */
    int32_t reading;   /* 0: caller writes the child's input; 1: caller reads its output */
    char program[256]; /* the program's name, cut to 255 bytes, for messages */
};

#define Q_SPAWN_DEFAULT_SEARCH "/usr/local/bin:/usr/bin:/bin" /* when PATH is unset or empty */

/* The file a program name starts: a name holding a "/" as it stands; a
 * bare name in the first folder of PATH that holds an executable regular
 * file of that name, where only absolute folders are searched. An empty
 * entry, "." or any other relative one stands for the current folder
 * (which may be a photograph's or a download's) and is skipped, so a
 * program planted there never runs in the place of the real one. 1 with
 * the path in out, or 0 (out empty) when there is none or it does not fit.
 * Every child this library starts is found this way. Any thread. */
int q_spawn_find_program(const char *name, char *out, size_t size);

/* Runs the child to its end; 1 when it exited with code 0. *exit_code (may
 * be NULL) is -1 at once and the child's code once it exited by itself.
 * cancel (may be NULL) is looked at every Q_SPAWN_CANCEL_STEP_MS while the
 * child runs; when another thread sets it non-zero, the child and its
 * process group are killed and the result is 0 with exit code -1. */
int q_spawn_wait_cancel(const char *program, const char *const *argv, int *exit_code,
                        const std::atomic<int32_t> *cancel);
int q_spawn_wait(const char *program, const char *const *argv, int *exit_code);
/* Starts the child in a session of its own with its standard streams on
 * the null device and does not wait; 1 when it started. */
int q_spawn_detached(const char *program, const char *const *argv);

/* A child whose standard input is a pipe the caller writes; its output and
 * errors go to output_path (created or emptied) when given, else to ours. */
Q_SPAWN_PIPE *q_spawn_pipe_open(const char *program, const char *const *argv,
                                const char *output_path);
/* A child whose standard output is a pipe the caller reads; its input is
 * the null device and its errors go to error_path when given, else ours. */
Q_SPAWN_PIPE *q_spawn_pipe_open_read(const char *program, const char *const *argv,
                                     const char *error_path);
Q_SPAWN_PIPE *_q_spawn_pipe_start(const char *program, const char *const *argv, const char *path,
                                  int reading);
/* Reads up to n bytes: the count, short only when the output ended; 0 for
 * n = 0; -1 on failure. */
int64_t q_spawn_pipe_read(Q_SPAWN_PIPE *pipe, void *buffer, uint64_t n);
/* Writes all n bytes: 1, or 0 (a child that stopped reading included). */
int q_spawn_pipe_write(Q_SPAWN_PIPE *pipe, const void *buffer, uint64_t n);
/* Ends the exchange: with terminate, kills the child's process group and
 * returns 0 with exit code -1; else closes our end and waits for the child,
 * 1 when it exited with code 0. Frees the record and sets *pipe to NULL. */
int q_spawn_pipe_close(Q_SPAWN_PIPE **pipe, int terminate, int *exit_code);

/* Hands a web address (http or https), a folder or an ordinary file to the
 * desktop's opener (xdg-open) as one argument; a path is passed absolute, so
 * it can never be taken for an option. Programs (ELF files, scripts with a
 * "#!" line, desktop launchers) and special files are refused: this never
 * runs what it is given. 1 when the opener started. */
int q_open_with_default(const char *path);

/* Test hook: the opener q_open_with_default starts (NULL: "xdg-open"). */
void _q_spawn_set_opener(const char *program);

#endif
