/* download_settings: the curl program, time limit and proxy that every
 * download obeys, behind a lock. The settings set them on the UI thread;
 * network and job workers read a whole copy before each download. */
#ifndef VELT_DOWNLOAD_SETTINGS_H
#define VELT_DOWNLOAD_SETTINGS_H

#include <atomic>
#include <cstdint>

struct DOWNLOAD_SETTINGS {
    char curl_program[1024]; /* name on the search path or a path; "curl" by default */
    char max_time[16];       /* whole seconds as decimal text; "" for no limit */
    char proxy[1024];        /* as curl takes it; "" for none */
};

/* program NULL or "" means "curl"; a program longer than its field is
 * refused (logged) and the previous one kept, since a cut path could name
 * another program. max_time above 0 sets the limit, else none. */
void download_settings_set(const char *curl_program, int max_time, const char *proxy);
void download_settings_get(DOWNLOAD_SETTINGS *out);
/* Appends "--max-time" and "--proxy" pairs for the fields that are set (a
 * proxy carrying credentials, with an "@", is left out: it must reach curl
 * through a private configuration file, never the argument vector),
 * each only while index + 2 stays below capacity; returns the new index.
 * The entries point into settings, which must outlive argv. */
int download_settings_args(const DOWNLOAD_SETTINGS *settings, const char **argv, int index, int capacity);
#define DOWNLOAD_TOO_LARGE 63 /* curl's own code for a file larger than allowed */
#define DOWNLOAD_NO_WRITE 23  /* curl's own code for a file that could not be written */
#define DOWNLOAD_DEFAULT_SECONDS 3600 /* the time limit of a new settings file */

/* Runs the curl program with argv (arguments only, NULL-terminated, that
 * send the body to standard output: no "-o") and writes what it sends into
 * path (created or emptied, never through a link), at most limit bytes
 * (above 0): the bound is the program's own, whatever curl does with its
 * size options (a server that declares no size passes curl's
 * --max-filesize). Past the limit, or when cancel (may be NULL) is raised,
 * curl and what it started are stopped at once. 1 when curl ended with 0
 * within the limit; 0 else, with *curl_code (may be NULL) curl's exit code,
 * DOWNLOAD_TOO_LARGE past the limit, DOWNLOAD_NO_WRITE when path could not
 * be written, -1 when it was stopped or could not run, and path removed.
 * *written (may be
 * NULL) gets the bytes written. Any thread; the cancel flag is looked at
 * at least every Q_SPAWN_CANCEL_STEP_MS. */
int download_run(const char *program, const char *const *argv, const char *path, int64_t limit,
                 const std::atomic<int32_t> *cancel, int *curl_code, int64_t *written);
/* What one of curl's common exit codes means, in the words a message to
 * the user takes ("no network connection: the host could not be found"
 * for 6); NULL for a code it has no words for (0 included). */
const char *download_curl_reason(int code);

#endif
