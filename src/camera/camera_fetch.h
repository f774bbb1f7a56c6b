/* camera_fetch: downloads the program's camera profiles (".velt-camera")
 * from a place the user names (a GitHub repository or a folder in one, an
 * https web folder, or a file:// folder of the user's own) with the outside
 * program curl, and imports them into the user's camera-profile folder.
 *
 * The place holds "index.txt", one file name a line (a longer line than
 * CAMERA_FETCH_LINE_MAX makes it no list); each acceptable name
 * is fetched into the cache folder "profiles-fetch", checked as a local
 * import checks a profile, and saved under the name it was listed under.
 * Runs on the job system's network worker, one fetch at a time; the cancel
 * flag is set by another thread. curl is started from an argument vector
 * (no shell), with "-q" first so no curl configuration file of the user's
 * can add options, https and file addresses only and redirects to https
 * only; a proxy holding credentials is handed over in a private
 * configuration file, never on the command line. */
#ifndef CAMERA_FETCH_H
#define CAMERA_FETCH_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#define CAMERA_FETCH_OK 0        /* done (some files may have been refused) */
#define CAMERA_FETCH_ADDRESS 1   /* bad address */
#define CAMERA_FETCH_NO_CURL 2   /* curl not installed */
#define CAMERA_FETCH_FAILED 3    /* download, reading or import failure, or stopped */
#define CAMERA_FETCH_TOO_LONG 4  /* the list names too many files */

#define CAMERA_FETCH_MAX_NAMES 256           /* names a list may hold */
#define CAMERA_FETCH_MAX_BYTES 4194304       /* bytes a downloaded file may hold, the list included */
#define CAMERA_FETCH_LINE_MAX 1024           /* characters of a list's line, its end of line aside */
#define CAMERA_FETCH_FOLDER "profiles-fetch" /* download folder in the cache */
/* The one example of a place to fetch from, plainly an example: the words
 * for an empty address end with it and the Settings field shows it while
 * empty. */
#define CAMERA_FETCH_EXAMPLE "https://github.com/example/camera-profiles"

/* Fetches the list at address and every profile it names. cancel may be
 * NULL; imported, refused and message may be NULL (message_size 0: no
 * message). On failure message gets the text the settings window shows;
 * on success it is empty. Returns a CAMERA_FETCH_* code. */
int camera_fetch(const char *address, const std::atomic<int32_t> *cancel, int *imported, int *refused,
                 char *message, size_t message_size);
/* The base address of the folder an address names: 1, or 0 with message. */
int camera_fetch_base_url(const char *address, char *base, size_t base_size, char *message, size_t message_size);
/* 1 for an acceptable listed name: 13..127 characters of ASCII letters,
 * digits, '-', '.' and '_', not starting with '.', ending ".velt-camera". */
int camera_fetch_name_ok(const char *name);
/* Runs curl for url into path, at most CAMERA_FETCH_MAX_BYTES of it
 * (download_run); 1 when it exited with 0 within that and path exists.
 * *curl_code (may be NULL) gets curl's exit code, 63 past the limit, 127
 * when the program cannot be found, -1 when it did not run or was
 * stopped. */
int camera_fetch_download(const char *url, const char *path, int *curl_code, const std::atomic<int32_t> *cancel);
/* Appends a proxy to a curl argument vector at argv[count]: "--proxy" and
 * the proxy, or, for one holding credentials (user:password@host),
 * "--config" and a configuration file readable by this user alone, written
 * beside path, whose name goes to config (the caller removes it once curl
 * ended), so that no password shows on a command line. Nothing for an
 * empty proxy or when count + 2 does not stay below capacity. The new
 * count, or -1 when the file cannot be written (who names the caller in
 * the log). The entries point into proxy and config. */
int camera_fetch_proxy_args(const char *proxy, const char *path, const char *who, const char **argv, int count,
                            int capacity, char *config, size_t config_size);
/* 1 when program names an executable file, directly or on PATH. */
int camera_fetch_program_found(const char *program);
/* Removes "index.txt" and every "*.velt-camera" file of folder. */
void camera_fetch_clear(const char *folder);

#endif
