/* raw_dng: sibling DNGs, the DNG cache and the outside converter.
 *
 * Sections: state, keys and names, the cache folder, running the
 * converter, conversion, finding.
 *
 * The converter writes into a ".part" file of a name no other conversion
 * uses (the entry's name, the process id and a counter), which becomes the
 * ".dng" entry by one rename only after the converter exited with 0 and
 * left a non-empty file; on every other outcome the ".part" file is
 * removed. A converter still running after the time limit is stopped with
 * its whole process group, so one hung converter holds the conversion lock
 * for at most that long. */
#include "raw_dng.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/velt_paths.h"
#include "img_kind.h"
#include "platform/platform.h"
#include "q_common.h"
#include "q_files.h"
#include "q_spawn.h"

#define DNG_KEY_START 0x14650fb0739d0383ULL /* not FNV's usual offset basis: keys of their own */
#define DNG_FNV_PRIME 0x100000001b3ULL
#define DNG_PATH_MAX 4096                   /* bytes of any path this module forms, NUL included */
#define DNG_DEFAULT_PATH "/usr/local/bin:/usr/bin:/bin" /* searched when PATH is not set */

// ---- state ----

/* The converter, the missing flag and the ring are touched only under
 * g_lock (or, before init and after shutdown, by the UI thread alone). */
static char g_converter[RAW_DNG_CONVERTER_SIZE] = RAW_DNG_CONVERTER_DEFAULT;
static int g_missing;                  /* 1: the converter cannot be run; convert nothing */
static uint64_t g_ring[RAW_DNG_RING];  /* keys of failed RAWs, 0 = empty slot */
static int g_ring_next;                /* slot written by the next failure */
static std::atomic<Q_DISK_CACHE *> g_cache{nullptr};
static std::atomic<pthread_mutex_t *> g_lock{nullptr};
static std::atomic<int64_t> g_time_limit_ms{RAW_DNG_TIME_LIMIT_MS};
static std::atomic<uint32_t> g_part_counter{0};

void _raw_dng_set_time_limit(int64_t milliseconds)
{
    g_time_limit_ms.store(milliseconds > 0 ? milliseconds : RAW_DNG_TIME_LIMIT_MS);
}

// ---- keys and names ----

static uint64_t fnv_bytes(uint64_t h, const unsigned char *bytes, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        h ^= bytes[i];
        h *= DNG_FNV_PRIME;
    }
    return h;
}

static void le64(uint64_t v, unsigned char out[8])
{
    for (int i = 0; i < 8; i++) out[i] = (unsigned char)(v >> (8 * i));
}

uint64_t raw_dng_key(const char *path, uint64_t size, int64_t mtime)
{
    uint64_t h = DNG_KEY_START;
    unsigned char word[8];
    if (path) h = fnv_bytes(h, (const unsigned char *)path, strlen(path));
    le64(size, word);
    h = fnv_bytes(h, word, 8);
    le64((uint64_t)mtime, word);
    h = fnv_bytes(h, word, 8);
    return h ? h : 1; /* 0 marks an empty ring slot */
}

int raw_dng_is_legacy_name(const char *file_name)
{
    if (!file_name) return 0;
    for (int i = 0; i < 16; i++) {
        char c = file_name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return 0;
    }
    return strcmp(file_name + 16, ".dng") == 0 || strcmp(file_name + 16, "-part.dng") == 0;
}

/* The key's entry path with a suffix; 1, or 0 when it does not fit. */
static int entry_path(const Q_DISK_CACHE *cache, uint64_t key, const char *suffix, char *out,
                      size_t size)
{
    unsigned char bytes[8];
    le64(key, bytes);
    return q_disk_cache_path(cache, bytes, sizeof bytes, suffix, out, size);
}

static int is_regular_file(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

static int copy_out(const char *path, char *out, size_t size)
{
    size_t len = strlen(path);
    if (len + 1 > size) return 0;
    memcpy(out, path, len + 1);
    return 1;
}

// ---- the cache folder ----

/* Deletes the regular files of the folder named in the earlier form. */
static void remove_legacy(const char *folder)
{
    LIST *files = new_generic_list(0);
    if (!files) return;
    int removed = 0;
    q_scan_dir(folder, files, 0);
    list_foreach(files, node)
    {
        const Q_FILE_INFO *info = (const Q_FILE_INFO *)node->ptr;
        if (raw_dng_is_legacy_name(platform_basename(info->path)) && platform_remove(info->path) == 0)
            removed++;
    }
    list_destroy(&files);
    if (removed > 0) q_log(LOG_NOTICE, "raw_dng: removed %d conversion(s) under their old names", removed);
}

/* Deletes ".part" files of this key left by a conversion that cannot still
 * be running (older than the time limit): a process that ended during a
 * conversion leaves one behind. */
static void remove_stale_parts(const Q_DISK_CACHE *cache, uint64_t key)
{
    char base[DNG_PATH_MAX];
    if (!entry_path(cache, key, ".", base, sizeof base)) return;
    const char *prefix = platform_basename(base); /* "<32 hex digits>." */
    size_t prefix_len = strlen(prefix);
    DIR *dir = opendir(q_disk_cache_dir(cache));
    if (!dir) return;
    time_t oldest = time(NULL) - (time_t)(g_time_limit_ms.load() / 1000) - 1;
    while (struct dirent *e = readdir(dir)) {
        size_t len = strlen(e->d_name);
        if (len < prefix_len + 5 || strncmp(e->d_name, prefix, prefix_len) != 0 ||
            strcmp(e->d_name + len - 5, ".part") != 0)
            continue;
        struct stat st;
        if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            st.st_mtime < oldest)
            unlinkat(dirfd(dir), e->d_name, 0);
    }
    closedir(dir);
}

int raw_dng_init(void)
{
    if (g_lock.load()) return 0;
    if (!g_cache.load()) {
        char folder[DNG_PATH_MAX];
        if (cache_path(folder, sizeof folder, "dng") == 0) {
            Q_DISK_CACHE *cache = q_disk_cache_open(folder);
            if (cache) {
                remove_legacy(q_disk_cache_dir(cache));
                g_cache.store(cache);
            }
        }
    }
    if (!g_cache.load())
        q_log(LOG_WARNING, "raw_dng: no cache directory; only DNGs beside the RAWs will be used");

    pthread_mutex_t *lock = NULL;
    q_calloc(lock, pthread_mutex_t, 1);
    if (!lock || pthread_mutex_init(lock, NULL) != 0) {
        free(lock);
        q_log(LOG_ERR, "raw_dng: no lock; only DNGs already there will be used");
        return -1;
    }
    g_lock.store(lock);
    return 0;
}

void raw_dng_shutdown(void)
{
    pthread_mutex_t *lock = g_lock.exchange(nullptr);
    if (lock) {
        pthread_mutex_destroy(lock);
        free(lock);
    }
    Q_DISK_CACHE *cache = g_cache.exchange(nullptr);
    q_disk_cache_close(&cache);
}

void raw_dng_set_converter(const char *program)
{
    pthread_mutex_t *lock = g_lock.load();
    if (lock) pthread_mutex_lock(lock);
    const char *text = program && *program ? program : RAW_DNG_CONVERTER_DEFAULT;
    size_t len = strlen(text);
    if (len > RAW_DNG_CONVERTER_SIZE - 1) len = RAW_DNG_CONVERTER_SIZE - 1;
    memcpy(g_converter, text, len);
    g_converter[len] = '\0';
    g_missing = 0;
    memset(g_ring, 0, sizeof g_ring); /* the next index is kept */
    if (lock) pthread_mutex_unlock(lock);
}

int raw_dng_expire(int64_t seconds)
{
    Q_DISK_CACHE *cache = g_cache.load();
    if (!cache) return 0;
    int removed = q_disk_cache_expire(cache, seconds);
    if (removed > 0)
        q_log(LOG_NOTICE, "DNG cache: removed %d conversion(s) unused for %lld second(s)", removed,
              (long long)seconds);
    return removed;
}

Q_DISK_CACHE *raw_dng_cache(void)
{
    return g_cache.load();
}

// ---- running the converter ----

static int is_program(const char *path)
{
    return is_regular_file(path) && access(path, X_OK) == 0;
}

/* The program file the converter text names: the text itself when it holds
 * a "/", else the first match in the absolute folders of PATH (a relative
 * entry, such as "." or an empty one, could be a photograph's folder and is
 * never searched). 1, or 0 when there is none that can be executed. */
static int resolve_program(const char *name, char *out, size_t size)
{
    if (!*name) return 0;
    if (strchr(name, '/')) return is_program(name) && copy_out(name, out, size);
    const char *search = getenv("PATH");
    if (!search || !*search) search = DNG_DEFAULT_PATH;
    size_t name_len = strlen(name);
    while (*search) {
        const char *end = strchr(search, ':');
        size_t len = end ? (size_t)(end - search) : strlen(search);
        if (len > 0 && search[0] == '/' && len + 1 + name_len + 1 <= size) {
            memcpy(out, search, len);
            out[len] = '/';
            memcpy(out + len + 1, name, name_len + 1);
            if (is_program(out)) return 1;
        }
        search += len;
        if (*search == ':') search++;
    }
    return 0;
}

static int64_t now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* 1 when the child has ended; it is left for q_spawn_pipe_close to reap. */
static int child_ended(pid_t pid)
{
    siginfo_t info;
    memset(&info, 0, sizeof info);
    return waitid(P_PID, (id_t)pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

/* Runs the program with standard input on the null device, its output read
 * and dropped (so a talkative converter never stalls on a full pipe), for
 * at most limit_ms. 1 when it exited with 0. *exit_code: the child's code;
 * RAW_DNG_CANNOT_RUN when it could not be started; -1 when it was stopped
 * at the time limit or its code could not be read. */
static int run_converter(const char *program, const char *const *argv, int64_t limit_ms,
                         int *exit_code)
{
    *exit_code = RAW_DNG_CANNOT_RUN;
    Q_SPAWN_PIPE *child = q_spawn_pipe_open_read(program, argv, NULL);
    if (!child) return 0;
    /* A descriptor that becomes readable when the child ends, so its end
     * is seen at once; without one, look every 10 ms. */
    int pidfd = (int)syscall(SYS_pidfd_open, child->process, 0);
    int64_t deadline = now_ms() + limit_ms;
    int output_open = 1, ended = 0;
    char sink[4096];
    while (!(ended = child_ended(child->process))) {
        int64_t left = deadline - now_ms();
        if (left <= 0) break;
        struct pollfd fds[2];
        int n = 0, out_slot = -1;
        if (output_open) {
            out_slot = n;
            fds[n++] = {child->pipe, POLLIN, 0};
        }
        if (pidfd >= 0) fds[n++] = {pidfd, POLLIN, 0};
        int wait = (int)(pidfd >= 0 ? (left < INT_MAX ? left : INT_MAX) : (left < 10 ? left : 10));
        if (poll(n ? fds : NULL, (nfds_t)n, wait) < 0 && errno != EINTR) poll(NULL, 0, 10);
        if (out_slot >= 0 && fds[out_slot].revents) {
            ssize_t got = read(child->pipe, sink, sizeof sink);
            if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) output_open = 0;
        }
    }
    if (pidfd >= 0) close(pidfd);
    if (!ended) {
        q_log(LOG_ERR, "raw_dng: %s was still running after %lld ms; stopped", program,
              (long long)limit_ms);
        q_spawn_pipe_close(&child, 1, exit_code);
        return 0;
    }
    return q_spawn_pipe_close(&child, 0, exit_code);
}

// ---- conversion ----

/* The path as an absolute one, so the converter can never read it as an
 * option (a file name may begin with "-"). 1, or 0 when it does not fit. */
static int absolute_path(const char *path, char *out, size_t size)
{
    if (path[0] == '/') return copy_out(path, out, size);
    char cwd[DNG_PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return 0;
    int n = snprintf(out, size, "%s/%s", cwd, path);
    return n > 0 && (size_t)n < size;
}

static int in_ring(uint64_t key)
{
    for (uint64_t slot : g_ring)
        if (slot == key) return 1;
    return 0;
}

/* Makes the key's ".dng" entry with the converter; called with the lock
 * held. 1 when the entry exists afterwards. */
static int convert(const char *raw_path, uint64_t key, const Q_DISK_CACHE *cache, const char *dng)
{
    if (g_missing || in_ring(key) || !cache) return 0;
    char suffix[64], part[DNG_PATH_MAX];
    snprintf(suffix, sizeof suffix, ".%ld-%u.part", (long)getpid(), (unsigned)g_part_counter.fetch_add(1));
    if (!entry_path(cache, key, suffix, part, sizeof part)) return 0;
    remove_stale_parts(cache, key);
    q_log(LOG_NOTICE, "raw_dng: %s convert %s", g_converter, raw_path);

    int code = -1;
    char program[DNG_PATH_MAX], raw_abs[DNG_PATH_MAX];
    if (!resolve_program(g_converter, program, sizeof program)) {
        code = RAW_DNG_CANNOT_RUN;
    } else if (absolute_path(raw_path, raw_abs, sizeof raw_abs)) {
        const char *argv[] = {"convert", raw_abs, part, NULL};
        run_converter(program, argv, g_time_limit_ms.load(), &code);
    }
    struct stat st;
    if (code == 0 && stat(part, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
        rename(part, dng) == 0) {
        q_log(LOG_NOTICE, "raw_dng: %s read through %s", raw_path, dng);
        return 1;
    }
    unlink(part);
    if (code == RAW_DNG_CANNOT_RUN) {
        q_log(LOG_ERR, "raw_dng: the DNG converter %s could not be run; install dnglab or set one in Settings",
              g_converter);
        g_missing = 1;
    } else {
        q_log(LOG_ERR, "raw_dng: %s could not convert %s (exit %d)", g_converter, raw_path, code);
        g_ring[g_ring_next] = key;
        g_ring_next = (g_ring_next + 1) % RAW_DNG_RING;
    }
    return 0;
}

// ---- finding ----

/* The RAW's path with its extension replaced by ".dng", then ".DNG": the
 * first that is a file. A candidate that does not fit ends the search. */
static int find_sibling(const char *raw_path, char *out, size_t size)
{
    const char *name = platform_basename(raw_path);
    const char *dot = strrchr(name, '.');
    if (!dot) return 0;
    size_t stem = (size_t)(dot - raw_path);
    static const char *const extensions[] = {".dng", ".DNG"};
    for (const char *ext : extensions) {
        if (stem + 5 > size) return 0;
        memcpy(out, raw_path, stem);
        memcpy(out + stem, ext, 5);
        if (is_regular_file(out)) return 1;
    }
    return 0;
}

int raw_dng_find(const char *raw_path, int may_convert, char *dng_path, size_t size)
{
    if (!raw_path || !dng_path || size == 0) return 0;
    size_t len = strlen(raw_path);
    if (len >= 5 && strcasecmp(raw_path + len - 4, ".dng") == 0) return 0;
    if (!img_kind_is_raw(img_kind_of_path(raw_path))) return 0;
    if (find_sibling(raw_path, dng_path, size)) return 1;
    dng_path[0] = '\0';

    struct stat st;
    if (stat(raw_path, &st) != 0) return 0;
    uint64_t key = raw_dng_key(raw_path, (uint64_t)st.st_size, (int64_t)st.st_mtime);
    Q_DISK_CACHE *cache = g_cache.load();
    char entry[DNG_PATH_MAX];
    int have_entry = cache && entry_path(cache, key, ".dng", entry, sizeof entry);
    if (have_entry && is_regular_file(entry)) return copy_out(entry, dng_path, size);

    pthread_mutex_t *lock = g_lock.load();
    if (!may_convert || !lock || !have_entry) return 0;
    pthread_mutex_lock(lock);
    /* Another thread may have made it while this one waited. */
    int found = is_regular_file(entry) || convert(raw_path, key, cache, entry);
    pthread_mutex_unlock(lock);
    return found && copy_out(entry, dng_path, size);
}
