/* spawn_child: a small program the tests start as a child process.
 *
 * Options run in the order given:
 *   --out N          write N bytes ('a' to 'z' repeated) to standard output
 *   --err N          write N bytes ('A' to 'Z' repeated) to standard error
 *   --text TEXT      write TEXT to standard output
 *   --sleep MS       sleep MS milliseconds
 *   --exit CODE      exit at once with CODE
 *   --grandchild MS FILE
 *                    start a copy of this program that sleeps MS milliseconds
 *                    (in the same process group) and write its pid to FILE
 *   --pid-file FILE  write this process's pid to FILE
 *   --count-stdin    read standard input to its end, print the byte count
 *   --argv ARGS...   print every remaining argument on a line of its own
 * With SPAWN_CHILD_ARGV_FILE set in the environment, all arguments are first
 * written to that file, one per line. Exit code 0 at the end, 2 on a bad
 * option. */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <errno.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

static void write_all(int fd, const char *data, size_t n)
{
    while (n > 0) {
        ssize_t put = write(fd, data, n);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) exit(3);
        data += put;
        n -= (size_t)put;
    }
}

static void write_pattern(int fd, long n, char first)
{
    char block[4096];
    for (size_t i = 0; i < sizeof block; i++) block[i] = (char)(first + (int)(i % 26));
    while (n > 0) {
        size_t chunk = n > (long)sizeof block ? sizeof block : (size_t)n;
        write_all(fd, block, chunk);
        n -= (long)chunk;
    }
}

static void sleep_ms(long ms)
{
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

static void write_pid_file(const char *path, long pid)
{
    char tmp[4096];
    snprintf(tmp, sizeof tmp, "%s.tmp", path);
    FILE *f = fopen(tmp, "w");
    if (!f) exit(4);
    fprintf(f, "%ld\n", pid);
    fclose(f);
    rename(tmp, path); /* the reader never sees a half-written file */
}

int main(int argc, char **argv)
{
    const char *argv_file = getenv("SPAWN_CHILD_ARGV_FILE");
    if (argv_file && *argv_file) {
        char tmp[4096];
        snprintf(tmp, sizeof tmp, "%s.tmp", argv_file);
        FILE *f = fopen(tmp, "w");
        if (f) {
            for (int i = 1; i < argc; i++) fprintf(f, "%s\n", argv[i]);
            fclose(f);
            rename(tmp, argv_file); /* the reader never sees a half-written file */
        }
    }
    for (int i = 1; i < argc; i++) {
        const char *opt = argv[i];
        int has1 = i + 1 < argc, has2 = i + 2 < argc;
        if (!strcmp(opt, "--out") && has1) {
            write_pattern(1, atol(argv[++i]), 'a');
        } else if (!strcmp(opt, "--err") && has1) {
            write_pattern(2, atol(argv[++i]), 'A');
        } else if (!strcmp(opt, "--text") && has1) {
            write_all(1, argv[i + 1], strlen(argv[i + 1]));
            i++;
        } else if (!strcmp(opt, "--sleep") && has1) {
            sleep_ms(atol(argv[++i]));
        } else if (!strcmp(opt, "--exit") && has1) {
            return atoi(argv[i + 1]);
        } else if (!strcmp(opt, "--pid-file") && has1) {
            write_pid_file(argv[++i], (long)getpid());
        } else if (!strcmp(opt, "--grandchild") && has2) {
            char *child_argv[] = {argv[0], (char *)"--sleep", argv[i + 1], NULL};
            pid_t pid = 0;
            if (posix_spawn(&pid, "/proc/self/exe", NULL, NULL, child_argv, environ) != 0) return 5;
            write_pid_file(argv[i + 2], (long)pid);
            i += 2;
        } else if (!strcmp(opt, "--count-stdin")) {
            char buffer[65536];
            long long total = 0;
            for (;;) {
                ssize_t got = read(0, buffer, sizeof buffer);
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) break;
                total += got;
            }
            char line[32];
            int len = snprintf(line, sizeof line, "%lld\n", total);
            write_all(1, line, (size_t)len);
        } else if (!strcmp(opt, "--argv")) {
            for (i++; i < argc; i++) {
                write_all(1, argv[i], strlen(argv[i]));
                write_all(1, "\n", 1);
            }
        } else {
            fprintf(stderr, "spawn_child: unknown option %s\n", opt);
            return 2;
        }
    }
    return 0;
}
