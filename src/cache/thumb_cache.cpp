/* thumb_cache: the thumbnail cache's folder choice, keys, edit hashes,
 * entries and housekeeping (size, prune, expire).
 *
 * Sections: state, folders, edit hashes, keys, entries, housekeeping.
 * The module's state lives behind g_lock; g_ready says whether the module
 * was set up (init ran and shutdown has not). Nothing here writes outside
 * the cache folder, and nothing but entry files in it. */
#include "cache.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <unordered_map>
#include <sys/stat.h>
#include <unistd.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>
#include <zlib.h>

#include "app/velt_paths.h"
#include "edit/edit_params.h"
#include "pipe/pipe_develop.h"
#include "q_common.h"
#include "q_files.h"
#include "q_icc.h"
#include "q_murmur.h"
#include "raw/img_open.h"
#include "sidecar/sidecar.h"

// ---- state ----

static std::mutex g_lock;
static std::atomic<int> g_ready{0};
static char g_configured[THUMB_CACHE_DIR_SIZE]; /* the settings' folder, "" for the default */
static char g_in_use[THUMB_CACHE_DIR_SIZE];     /* the open cache's folder, "" when none */
static Q_DISK_CACHE *g_cache;

// ---- folders ----

/* Makes folder and its parents; 1 when it is a folder afterwards. */
static int make_folder(const char *folder)
{
    char path[THUMB_CACHE_DIR_SIZE];
    size_t length = strlen(folder);
    if (length == 0 || length >= sizeof(path)) return 0;
    memcpy(path, folder, length + 1);
    for (size_t i = 1; i <= length; i++) {
        if (path[i] != '/' && path[i] != '\0') continue;
        char kept = path[i];
        path[i] = '\0';
        if (mkdir(path, 0755) != 0 && errno != EEXIST) return 0;
        path[i] = kept;
    }
    struct stat st;
    return stat(folder, &st) == 0 && S_ISDIR(st.st_mode);
}

/* Opens folder (NULL: none) as the cache in use, closing the one before. */
static int use_dir(const char *folder)
{
    Q_DISK_CACHE *opened = folder ? q_disk_cache_open(folder) : NULL;
    char shown[THUMB_CACHE_DIR_SIZE];
    {
        std::lock_guard<std::mutex> guard(g_lock);
        q_disk_cache_close(&g_cache);
        g_cache = opened;
        snprintf(g_in_use, sizeof(g_in_use), "%s", q_disk_cache_dir(opened));
        snprintf(shown, sizeof(shown), "%s", g_in_use);
    }
    if (!opened) return -1;
    q_log(LOG_NOTICE, "thumbnail cache: %s", shown);
    return 0;
}

/* A folder chosen in the settings may be any folder, a photograph folder
 * too, and the cache is pruned and expired at every shut-down: the entries
 * live in a sub-folder this program made there, marked by a file of its
 * own, never in the chosen folder itself. The sub-folder's path goes to
 * out; 0, or -1 when there is a sub-folder of that name this program did
 * not make, or it cannot be made or marked. */
static int own_subfolder(const char *folder, char *out, size_t size)
{
    int n = snprintf(out, size, "%s/%s", folder, THUMB_CACHE_SUBFOLDER);
    if (n <= 0 || (size_t)n >= size) return -1;
    char marker[THUMB_CACHE_DIR_SIZE + 64];
    n = snprintf(marker, sizeof marker, "%s/%s", out, THUMB_CACHE_MARKER);
    if (n <= 0 || (size_t)n >= sizeof marker) return -1;
    struct stat st;
    if (lstat(out, &st) == 0) {
        /* only a real folder that carries the mark is the program's own */
        if (!S_ISDIR(st.st_mode)) return -1;
        return lstat(marker, &st) == 0 && S_ISREG(st.st_mode) ? 0 : -1;
    }
    if (!make_folder(out)) return -1;
    int fd = open(marker, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    static const char TEXT[] = "Veltrano's thumbnail cache: files here are deleted as the cache sees fit.\n";
    const int ok = write(fd, TEXT, sizeof TEXT - 1) == (ssize_t)(sizeof TEXT - 1);
    close(fd);
    return ok ? 0 : -1;
}

int thumb_cache_init(void)
{
    char configured[THUMB_CACHE_DIR_SIZE];
    {
        std::lock_guard<std::mutex> guard(g_lock);
        memcpy(configured, g_configured, sizeof(configured));
        g_ready = 1;
    }
    if (configured[0]) {
        char own[THUMB_CACHE_DIR_SIZE];
        if (make_folder(configured) && own_subfolder(configured, own, sizeof own) == 0 && use_dir(own) == 0)
            return 0;
        q_log(LOG_WARNING, "cache directory %s cannot be used, falling back", configured);
        std::lock_guard<std::mutex> guard(g_lock);
        g_configured[0] = '\0';
    }
    char thumbs[THUMB_CACHE_DIR_SIZE];
    if (cache_path(thumbs, sizeof(thumbs), "thumbs") == 0 && use_dir(thumbs) == 0) return 0;
    q_log(LOG_WARNING, "no usable cache directory, thumbnails will be rebuilt every time");
    use_dir(NULL);
    return -1;
}

int thumb_cache_set_dir(const char *folder)
{
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_configured[0] = '\0';
        if (folder && strlen(folder) < sizeof(g_configured))
            memcpy(g_configured, folder, strlen(folder) + 1);
    }
    return thumb_cache_init();
}

const char *thumb_cache_dir(char *buffer, size_t size)
{
    if (!buffer || size == 0) return buffer;
    std::lock_guard<std::mutex> guard(g_lock);
    snprintf(buffer, size, "%s", g_in_use);
    return buffer;
}

void thumb_cache_shutdown(void)
{
    std::lock_guard<std::mutex> guard(g_lock);
    q_disk_cache_close(&g_cache);
    g_in_use[0] = '\0';
    g_ready = 0;
}

// ---- edit hashes ----

/* The pipeline version XOR the word "VTHC" (first character highest). */
static uint32_t hash_seed(void)
{
    return pipe_version() ^ 0x56544843u;
}

static int64_t hash_edit(const EDIT_PARAMS *edit, uint32_t seed)
{
    uint64_t h[2];
    ht_murmur3_x64_128(edit, sizeof(*edit), seed, h);
    return (int64_t)(h[0] ^ h[1]);
}

int64_t thumb_cache_hash_of(const EDIT_PARAMS *edit)
{
    if (!edit || edit_params_is_default(edit)) return 0;
    int64_t hash = hash_edit(edit, hash_seed());
    return hash ? hash : 1;
}

int64_t thumb_cache_edit_hash(const char *path, int version)
{
    if (!path || version < 0) return 0;
    EDIT_PARAMS edit;
    memset(&edit, 0, sizeof(edit)); /* every byte is hashed, padding included */
    if (sidecar_version_read(path, version, &edit, NULL, 0) != SIDECAR_OK) return 0;
    return thumb_cache_hash_of(&edit);
}

int64_t thumb_cache_file_hash(const char *path)
{
    return thumb_cache_edit_hash(path, 0);
}

int64_t thumb_cache_default_hash(void)
{
    EDIT_PARAMS edit;
    memset(&edit, 0, sizeof(edit));
    edit_params_init(&edit);
    int64_t hash = hash_edit(&edit, hash_seed() + 0x9E3779B9u);
    return hash ? hash : 2;
}

// ---- keys ----

int thumb_cache_key(const char *path, int64_t mtime, int64_t size, int64_t edit_hash, int long_edge, int flip,
                    char *out, size_t out_size)
{
    if (!path || !out || out_size == 0) return 0;
    /* A JPEG, PNG, WebP or TIFF whose Orientation tag turns or mirrors it
     * was once filed sideways under the plain key: its turn joins the key,
     * so those entries are never found and an upright one is made. Every
     * other photograph keeps the key it always had, and its entries stay
     * good. */
    int n;
    if (flip)
        n = snprintf(out, out_size, "%s|%lld|%lld|%lld|%d|%d", path, (long long)mtime, (long long)size,
                     (long long)edit_hash, long_edge, flip);
    else
        n = snprintf(out, out_size, "%s|%lld|%lld|%lld|%d", path, (long long)mtime, (long long)size,
                     (long long)edit_hash, long_edge);
    if (n < 1 || n > THUMB_CACHE_KEY_MAX || (size_t)n >= out_size) {
        out[0] = '\0';
        return 0;
    }
    return n;
}

/* 1 when the photograph at path is a JPEG, PNG or WebP that carries an
 * ICC profile. Such thumbnails were once filed with the file's values
 * unconverted: their entries are filed under a key of their own, so the
 * old ones are never found and one through the profile is made. Every
 * other photograph keeps its key and its entries. */
static int profile_mark(const char *path)
{
    const IMG_KIND kind = img_kind_of_path(path);
    if (kind != IMG_KIND_JPEG && kind != IMG_KIND_PNG && kind != IMG_KIND_WEBP) return 0;
    unsigned char *icc = NULL;
    size_t length = 0;
    const int found = q_icc_from_file(path, &icc, &length) == 1;
    free(icc);
    return found;
}

int thumb_cache_stamp(const char *path, THUMB_CACHE_STAMP *stamp)
{
    if (!stamp) return 0;
    memset(stamp, 0, sizeof *stamp);
    struct stat st;
    if (!path || stat(path, &st) != 0) return 0;
    stamp->mtime_ns = (int64_t)st.st_mtim.tv_sec * 1000000000 + (int64_t)st.st_mtim.tv_nsec;
    stamp->ctime_ns = (int64_t)st.st_ctim.tv_sec * 1000000000 + (int64_t)st.st_ctim.tv_nsec;
    stamp->known = 1;
    return 1;
}

/* The entry file of a key, or 0 when the key does not fit, the module is
 * not set up or no cache is open. Reads the photograph's start for its
 * turn and its profile (a RAW file is not opened), and its stamp when
 * none is given.
 *
 * The stamp joins every key of a file that can be read: the caller's time
 * holds whole seconds, so a photograph replaced within the same second by
 * another of its size (or by a copy that keeps its times to the
 * nanosecond, whose change time is new) was shown its old thumbnail. The
 * entries filed before the stamp joined the key are never found again:
 * each costs one rebuild. */
static int entry_path(const char *path, int64_t mtime, int64_t size, int64_t edit_hash,
                      int long_edge, const THUMB_CACHE_STAMP *stamp, char *out, size_t out_size)
{
    if (!path || !g_ready) return 0;
    char key[THUMB_CACHE_KEY_MAX + 1];
    int n = thumb_cache_key(path, mtime, size, edit_hash, long_edge, img_orientation_flip(path), key, sizeof key);
    if (n < 1 || n > THUMB_CACHE_KEY_MAX) return 0;
    if (profile_mark(path)) {
        if (n + 4 > THUMB_CACHE_KEY_MAX) return 0;
        memcpy(key + n, "|icc", 5);
        n += 4;
    }
    THUMB_CACHE_STAMP now;
    if (!stamp) {
        thumb_cache_stamp(path, &now);
        stamp = &now;
    }
    if (stamp->known) {
        const int more = snprintf(key + n, sizeof key - (size_t)n, "|m%lld|c%lld", (long long)stamp->mtime_ns,
                                  (long long)stamp->ctime_ns);
        if (more < 1 || n + more > THUMB_CACHE_KEY_MAX) return 0;
        n += more;
    }
    std::lock_guard<std::mutex> guard(g_lock);
    if (!g_cache) return 0;
    return q_disk_cache_path(g_cache, key, (size_t)n, THUMB_CACHE_SUFFIX, out, out_size);
}

// ---- entries ----

/* Pruning goes by access time, which relatime and noatime mounts would
 * not keep up to date. */
static void touch(const char *entry)
{
    struct timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
    utimensat(AT_FDCWD, entry, times, 0);
}

/* Whether file holds one whole PNG: the signature, then chunks that each
 * lie within the file and carry the CRC of their type and data, up to the
 * IEND that ends the file. libpng passes over an ancillary chunk whose CRC
 * is wrong and never reads past the picture's data: an entry damaged
 * there is found out here. */
static int png_whole(const char *file)
{
    static const unsigned char SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    FILE *f = q_file_fopen_regular(file, NULL);
    if (!f) return 0;
    unsigned char head[8], block[8192];
    int whole = fread(head, 1, 8, f) == 8 && memcmp(head, SIGNATURE, 8) == 0;
    while (whole) {
        if (fread(head, 1, 8, f) != 8) {
            whole = 0;
            break;
        }
        uint32_t left = (uint32_t)head[0] << 24 | (uint32_t)head[1] << 16 | (uint32_t)head[2] << 8 | head[3];
        if (left > 0x7fffffffu) {
            whole = 0;
            break;
        }
        uLong crc = crc32(0L, head + 4, 4);
        while (left > 0) {
            const size_t n = left < sizeof block ? left : sizeof block;
            if (fread(block, 1, n, f) != n) break;
            crc = crc32(crc, block, (uInt)n);
            left -= (uint32_t)n;
        }
        unsigned char stored[4];
        if (left > 0 || fread(stored, 1, 4, f) != 4 ||
            ((uint32_t)stored[0] << 24 | (uint32_t)stored[1] << 16 | (uint32_t)stored[2] << 8 | stored[3]) !=
                (uint32_t)crc) {
            whole = 0;
            break;
        }
        if (memcmp(head + 4, "IEND", 4) == 0) {
            whole = fgetc(f) == EOF;
            break;
        }
    }
    fclose(f);
    return whole;
}

int thumb_cache_has(const char *path, int64_t mtime, int64_t size, int64_t edit_hash, int long_edge)
{
    char entry[THUMB_CACHE_DIR_SIZE];
    if (!entry_path(path, mtime, size, edit_hash, long_edge, NULL, entry, sizeof(entry))) return 0;
    struct stat st;
    if (stat(entry, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return 0;
    touch(entry);
    return 1;
}

ALLEGRO_BITMAP *thumb_cache_load(const char *path, int64_t mtime, int64_t size, int64_t edit_hash,
                                 int long_edge)
{
    char entry[THUMB_CACHE_DIR_SIZE];
    if (long_edge < 1 || !entry_path(path, mtime, size, edit_hash, long_edge, NULL, entry, sizeof(entry)))
        return NULL;
    struct stat st;
    if (stat(entry, &st) != 0) return NULL;
    /* Read by the program's own reader into a bitmap it makes, never by
     * Allegro's loader, which stops the program on an assertion when its
     * bitmap's memory cannot be had and keeps what it took when the pixel
     * data are damaged; and no larger than the edge the key names, which
     * every entry this program writes keeps to, so that an entry declaring
     * a huge picture costs nothing. */
    int code = IMG_OK;
    char why[256] = "";
    ALLEGRO_BITMAP *bitmap = png_whole(entry) ? img_png_whole(entry, long_edge, &code, why, sizeof why) : NULL;
    if (!bitmap && code == IMG_ERR_MEMORY) {
        /* no memory for its pixels: a miss, and the entry stays */
        q_log(LOG_DEBUG, "cache entry %s: %s", entry, why);
        return NULL;
    }
    if (!bitmap) {
        if (why[0]) q_log(LOG_DEBUG, "cache entry %s: %s", entry, why);
        q_log(LOG_DEBUG, "unreadable cache entry, removing: %s", entry);
        unlink(entry);
        return NULL;
    }
    touch(entry);
    return bitmap;
}

int thumb_cache_store(const char *path, int64_t mtime, int64_t size, int64_t edit_hash,
                      int long_edge, ALLEGRO_BITMAP *bitmap)
{
    return thumb_cache_store_stamped(path, mtime, size, edit_hash, long_edge, NULL, bitmap);
}

int thumb_cache_store_stamped(const char *path, int64_t mtime, int64_t size, int64_t edit_hash, int long_edge,
                              const THUMB_CACHE_STAMP *stamp, ALLEGRO_BITMAP *bitmap)
{
    char entry[THUMB_CACHE_DIR_SIZE], temp[THUMB_CACHE_DIR_SIZE + 16];
    if (!bitmap || !entry_path(path, mtime, size, edit_hash, long_edge, stamp, entry, sizeof(entry)))
        return -1;
    if (!al_is_image_addon_initialized()) return -1;
    /* A unique temporary file renamed over the entry: two threads storing
     * the same thumbnail never write into one file, and a reader sees the
     * old entry or the whole new one. */
    snprintf(temp, sizeof(temp), "%s.tmpXXXXXX", entry);
    int fd = mkstemp(temp);
    if (fd < 0) {
        q_log(LOG_DEBUG, "cannot write the cache entry %s", entry);
        return -1;
    }
    ALLEGRO_FILE *file = al_fopen_fd(fd, "wb");
    int ok = 0;
    if (file) {
        ok = al_save_bitmap_f(file, THUMB_CACHE_SUFFIX, bitmap);
        ok = al_fclose(file) && ok; /* closes fd */
    } else {
        close(fd);
    }
    if (ok && rename(temp, entry) == 0) return 0;
    unlink(temp);
    q_log(LOG_DEBUG, "cannot write the cache entry %s", entry);
    return -1;
}

// ---- housekeeping ----

int64_t thumb_cache_size(void)
{
    if (!g_ready) return 0;
    std::lock_guard<std::mutex> guard(g_lock);
    uint64_t total = 0;
    if (!g_cache || q_disk_cache_size(g_cache, &total) < 0) return 0;
    return (int64_t)total;
}

int thumb_cache_prune(uint64_t budget)
{
    if (!g_ready) return -1;
    int removed;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        if (!g_cache) return -1;
        removed = q_disk_cache_prune(g_cache, budget);
    }
    if (removed > 0) q_log(LOG_NOTICE, "thumbnail cache: removed %d entries", removed);
    return removed;
}

int thumb_cache_prune_with(uint64_t budget, Q_DISK_CACHE *dng)
{
    if (!dng) return thumb_cache_prune(budget);
    if (!g_ready) return -1;
    int removed;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        Q_DISK_CACHE *group[2] = {g_cache, dng}; /* a missing thumbnail folder is skipped */
        removed = q_disk_cache_prune_group(group, 2, budget);
    }
    if (removed > 0) q_log(LOG_NOTICE, "thumbnail and DNG caches: removed %d entries", removed);
    return removed;
}

/* The long edge of a PNG entry from its header, 0 when it is no PNG. */
static int png_long_edge(const char *file)
{
    unsigned char head[24];
    const int fd = open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    const ssize_t got = read(fd, head, sizeof head);
    close(fd);
    static const unsigned char SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (got != (ssize_t)sizeof head || memcmp(head, SIGNATURE, 8) != 0 || memcmp(head + 12, "IHDR", 4) != 0)
        return 0;
    const uint32_t w = (uint32_t)head[16] << 24 | (uint32_t)head[17] << 16 | (uint32_t)head[18] << 8 | head[19];
    const uint32_t h = (uint32_t)head[20] << 24 | (uint32_t)head[21] << 16 | (uint32_t)head[22] << 8 | head[23];
    const uint32_t edge = w > h ? w : h;
    return edge > INT32_MAX ? 0 : (int)edge;
}

/* What the ranked prune is given to rank by. */
struct SHOWN_RANKS {
    std::unordered_map<std::string, int> shown; /* entry file name: its long edge */
    const char *dir;                            /* the thumbnail folder */
    int grid_edge;
};

static int shown_rank(int index, const Q_DISK_CACHE_ENTRY *entry, void *user)
{
    const SHOWN_RANKS *r = (const SHOWN_RANKS *)user;
    if (index != 0) return 0; /* a DNG conversion */
    auto found = r->shown.find(entry->name);
    if (found != r->shown.end()) return found->second <= r->grid_edge ? 3 : 2;
    char file[THUMB_CACHE_DIR_SIZE];
    const int n = snprintf(file, sizeof file, "%s/%s", r->dir, entry->name);
    if (n <= 0 || (size_t)n >= sizeof file) return 0;
    const int edge = png_long_edge(file);
    return edge > 0 && edge <= r->grid_edge ? 1 : 0;
}

int thumb_cache_prune_shown(uint64_t budget, Q_DISK_CACHE *dng, const THUMB_CACHE_KEY *shown, size_t count,
                            int grid_edge)
{
    if (!g_ready) return -1;
    SHOWN_RANKS ranks;
    ranks.grid_edge = grid_edge;
    ranks.shown.reserve(shown ? count : 0);
    for (size_t i = 0; shown && i < count; i++) {
        char entry[THUMB_CACHE_DIR_SIZE];
        const THUMB_CACHE_KEY *k = &shown[i];
        if (!entry_path(k->path, k->mtime, k->size, k->edit_hash, k->long_edge, NULL, entry, sizeof entry)) continue;
        const char *name = strrchr(entry, '/');
        ranks.shown[name ? name + 1 : entry] = k->long_edge;
    }
    int removed;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        if (!g_cache && !dng) return -1;
        ranks.dir = q_disk_cache_dir(g_cache);
        Q_DISK_CACHE *group[2] = {g_cache, dng}; /* a missing cache is skipped */
        removed = q_disk_cache_prune_ranked(group, 2, budget, shown_rank, &ranks);
    }
    if (removed > 0 && dng) q_log(LOG_NOTICE, "thumbnail and DNG caches: removed %d entries", removed);
    if (removed > 0 && !dng) q_log(LOG_NOTICE, "thumbnail cache: removed %d entries", removed);
    return removed;
}

int thumb_cache_expire(int64_t age)
{
    if (!g_ready) return -1;
    int removed;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        if (!g_cache) return -1;
        removed = q_disk_cache_expire(g_cache, age);
    }
    if (removed > 0)
        q_log(LOG_NOTICE, "thumbnail cache: removed %d entries older than %lld second(s)", removed,
              (long long)age);
    return removed;
}
