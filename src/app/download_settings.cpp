/* download_settings: one static record under a mutex, and the bounded
 * download runner. The mutex is static (not made on first use), so readers
 * on worker threads never race its creation. */
#include "download_settings.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <unistd.h>

#include "q_common.h"
#include "q_spawn.h"

static DOWNLOAD_SETTINGS settings = {"curl", "", ""};
static std::mutex settings_lock;

void download_settings_set(const char *curl_program, int max_time, const char *proxy)
{
    std::lock_guard<std::mutex> guard(settings_lock);
    if (!curl_program || !*curl_program) {
        snprintf(settings.curl_program, sizeof settings.curl_program, "curl");
    } else if (strlen(curl_program) >= sizeof settings.curl_program) {
        q_log(LOG_ERR, "downloads: the curl program path is longer than %zu bytes, kept %s",
              sizeof settings.curl_program - 1, settings.curl_program);
    } else {
        snprintf(settings.curl_program, sizeof settings.curl_program, "%s", curl_program);
    }
    if (max_time > 0)
        snprintf(settings.max_time, sizeof settings.max_time, "%d", max_time);
    else
        settings.max_time[0] = '\0';
    snprintf(settings.proxy, sizeof settings.proxy, "%s", proxy ? proxy : "");
}

void download_settings_get(DOWNLOAD_SETTINGS *out)
{
    if (!out) return;
    std::lock_guard<std::mutex> guard(settings_lock);
    *out = settings;
}

int download_settings_args(const DOWNLOAD_SETTINGS *s, const char **argv, int index, int capacity)
{
    if (!s || !argv) return index;
    if (s->max_time[0] && index + 2 < capacity) {
        argv[index++] = "--max-time";
        argv[index++] = s->max_time;
    }
    /* a proxy with credentials ("user:pass@host") never goes on an argument
     * vector, where every user of the machine can read it: the caller hands
     * it to curl in a private configuration file (camera_fetch_proxy_args) */
    if (s->proxy[0] && !strchr(s->proxy, '@') && index + 2 < capacity) {
        argv[index++] = "--proxy";
        argv[index++] = s->proxy;
    }
    return index;
}

const char *download_curl_reason(int code)
{
    switch (code) {
    case 1:
        return "the address uses a protocol that is not allowed: an https:// address, or file:// for a folder of "
               "your own";
    case 5: return "the proxy could not be found: check the proxy setting";
    case 6: return "no network connection: the host could not be found";
    case 7: return "the server could not be reached: it refused the connection or is down";
    case 22: return "the server refused the file: the address may be wrong, or the file gone";
    case 23: return "the file could not be written where the download goes";
    case 28: return "the connection timed out: the network or the server is too slow";
    case 35: return "the secure connection to the server could not be set up";
    case 37: return "the file at that address could not be read";
    case 47: return "the server sent the download round too many redirections";
    case 52: return "the server answered with nothing";
    case 56: return "the connection broke off in the middle of the download";
    case 60: return "the server's certificate could not be verified, so nothing was taken from it";
    case 63: return "the file is larger than it should be, so the download was stopped";
    default: return NULL;
    }
}

// ---- the bounded download ----

#define DOWNLOAD_CHUNK 65536 /* bytes read from curl at a time */

/* Writes all n bytes: 1, or 0. */
static int write_all(int fd, const char *data, size_t n)
{
    while (n > 0) {
        const ssize_t w = write(fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return 0;
        data += w;
        n -= (size_t)w;
    }
    return 1;
}

int download_run(const char *program, const char *const *argv, const char *path, int64_t limit,
                 const std::atomic<int32_t> *cancel, int *curl_code, int64_t *written)
{
    if (curl_code) *curl_code = -1;
    if (written) *written = 0;
    q_check(program && argv && path && limit > 0, return 0);
    const int out = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (out < 0) {
        if (curl_code) *curl_code = DOWNLOAD_NO_WRITE;
        return 0;
    }
    Q_SPAWN_PIPE *child = q_spawn_pipe_open_read(program, argv, NULL);
    if (!child) {
        close(out);
        return 0;
    }
    static thread_local char buffer[DOWNLOAD_CHUNK];
    int64_t total = 0;
    int code = -1, stop = 0; /* stop: the code to end with when curl is stopped */
    for (;;) {
        if (cancel && cancel->load()) {
            stop = -1;
            break;
        }
        struct pollfd p = {child->pipe, POLLIN, 0};
        const int ready = poll(&p, 1, Q_SPAWN_CANCEL_STEP_MS);
        if (ready < 0 && errno != EINTR) {
            stop = -1;
            break;
        }
        if (ready <= 0) continue;
        const ssize_t n = read(child->pipe, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) {
            stop = -1;
            break;
        }
        if (n == 0) break; /* curl closed its output: it is ending */
        if ((int64_t)n > limit - total) {
            stop = DOWNLOAD_TOO_LARGE; /* nothing past the limit is written */
            break;
        }
        if (!write_all(out, buffer, (size_t)n)) {
            stop = DOWNLOAD_NO_WRITE;
            break;
        }
        total += n;
    }
    int ok = 0;
    if (stop) {
        q_spawn_pipe_close(&child, 1, NULL);
        code = stop;
    } else {
        ok = q_spawn_pipe_close(&child, 0, &code);
    }
    if (close(out) != 0 && ok) {
        ok = 0;
        code = DOWNLOAD_NO_WRITE;
    }
    if (curl_code) *curl_code = code;
    if (written) *written = total;
    if (ok && code == 0) return 1;
    unlink(path); /* nothing of a failed download is left */
    return 0;
}
