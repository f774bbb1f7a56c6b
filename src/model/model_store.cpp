/* model_store: the catalogue of the published models the program can use,
 * their files in the per-user cache folder "models", downloads through the
 * outside program curl, and digest checks.
 *
 * Sections: the catalogue; paths and checks; downloads; the public calls.
 *
 * A file appears under its final name only by a rename after its size and
 * SHA-256 were checked; a download goes to a file the store creates itself
 * (O_EXCL, O_NOFOLLOW, a unique name beside the destination), from what
 * curl sends it, never past the file's size (or MODEL_SIZE_CEILING for a
 * row of unknown size), whatever the server declares. curl runs
 * from an argument vector, never through a shell, reads no configuration
 * of the user's, takes https and file addresses only and follows redirects
 * to https only; a proxy's password never reaches its command line nor the
 * log. Downloads run on the network worker, one at a time; the other calls
 * on any thread. The verified flags are atomic ints; one lock guards the
 * stamps of files found damaged, never a digest. */
#include "model/model_int.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "app/download_settings.h"
#include "app/velt_paths.h"
#include "camera/camera_fetch.h"
#include "q_log.h"
#include "q_sha256.h"
#include "q_spawn.h"
#include "q_zip.h"

#define CURL_NOT_FOUND 127 /* the shell's "command not found" */
#define CURL_ARGS 28       /* room of the argument vector, NULL included */

// ---- the catalogue ----

static const char *const MIT = "https://opensource.org/license/mit";
static const char *const APACHE = "https://www.apache.org/licenses/LICENSE-2.0";
static const char *const GPL3 = "https://www.gnu.org/licenses/gpl-3.0.html";

/* Addresses, sizes (bytes) and SHA-256 digests of the published files.
 * Row 3's address is a ZIP archive, stored under its last path component
 * while its model member is unpacked. */
static const MODEL_INFO CATALOGUE[MODEL_STORE_ROWS] = {
    {"birefnet-general-tiny", "BiRefNet general (Swin tiny)", MODEL_KIND_SUBJECT,
     "BiRefNet-general-bb_swin_v1_tiny-epoch_232.onnx",
     "https://github.com/ZhengPeng7/BiRefNet/releases/download/v1/BiRefNet-general-bb_swin_v1_tiny-epoch_232.onnx",
     224005088, "5600024376f572a557870a5eb0afb1e5961636bef4e1e22132025467d0f03333", NULL, NULL, 0, NULL, "MIT", MIT,
     NULL, 0, NULL},
    {"skyseg", "Sky segmentation (U2-Net)", MODEL_KIND_SKY, "skyseg.onnx",
     "https://huggingface.co/JianyuanWang/skyseg/resolve/main/skyseg.onnx", 175997079,
     "ab9c34c64c3d821220a2886a4a06da4642ffa14d5b30e8d5339056a089aa1d39", NULL, NULL, 0, NULL, "MIT", MIT, NULL, 0,
     NULL},
    {"scunet-real-psnr", "SCUNet real noise (PSNR)", MODEL_KIND_DENOISE, "scunet_color_real_psnr.onnx",
     "https://huggingface.co/Heliosoph/scunet-onnx/resolve/main/scunet_color_real_psnr.onnx", 3798678,
     "231be201ab413dbc999d7951caa9844846b93a12a40a41e037d6b5888ed4e88c", "scunet_color_real_psnr.onnx.data",
     "https://huggingface.co/Heliosoph/scunet-onnx/resolve/main/scunet_color_real_psnr.onnx.data", 73138176,
     "98825ea1210b641c71e5f052f582c70c49fd44b35387ebe2c034268c17df3feb", "Apache-2.0", APACHE, NULL, 0, NULL},
    {"rawnind-linear", "RawNIND UtNet2 (linear)", MODEL_KIND_DENOISE, "rawdenoise-nind-linear.onnx",
     "https://github.com/darktable-org/darktable-ai/releases/download/release-5.6.0/rawdenoise-nind.dtmodel",
     57700134, "d71b5f1e727c85a359e6f74dca9e2016c9d8fc3e2f7ac3e9b347d80ceca969af", NULL, NULL, 0, NULL, "GPL-3.0",
     GPL3, "rawdenoise-nind/model_linear.onnx", 31053823,
     "df957efadcc152c007d5d3b0917bdff9e41c0d4a0efe56584ef30b36393cd181"},
    {"drunet-color", "DRUNet colour (noise level)", MODEL_KIND_DENOISE, "drunet_color.onnx",
     "https://huggingface.co/synthscript/drunet-color-onnx/resolve/a2b9fccfa27b197f44a3876c567f5e48970c44a7/"
     "drunet_color.onnx",
     130589232, "2ae3ab5eb15daac2ee79be984d584b908ce7f0f60b27be87d005f728c2aa0087", NULL, NULL, 0, NULL, "MIT", MIT,
     NULL, 0, NULL},
    {"seplut-fivek-srgb", "SepLUT tone curves (FiveK)", MODEL_KIND_TONE, "SepLUT-FiveK-sRGB-M8#3D17#1D17.pth",
     "https://raw.githubusercontent.com/ImCharlesY/SepLUT/49d8bc3f42c5dfc09140786d0da1e47e3adb0619/pretrained/"
     "SepLUT-FiveK-sRGB-M8%233D17%231D17.pth",
     486462, "f0388be5c37b03305d646188bb0fe3dbce9886a6fc895b22a21f5b820701dd28", NULL, NULL, 0, NULL, "Apache-2.0",
     APACHE, NULL, 0, NULL},
    {"yunet-2023mar", "YuNet face detector", MODEL_KIND_FACE, "face_detection_yunet_2023mar.onnx",
     "https://github.com/opencv/opencv_zoo/raw/main/models/face_detection_yunet/face_detection_yunet_2023mar.onnx",
     232589, "8f2383e4dd3cfbb4553ea8718107fc0423210dc964f9f4280604804ed2552fa4", NULL, NULL, 0, NULL, "MIT", MIT, NULL,
     0, NULL},
    {"mediapipe-face-landmarks", "MediaPipe face landmarks", MODEL_KIND_FACE, "face_landmarks.onnx",
     "https://huggingface.co/fernandotonon/QtMeshEditor-facemesh-onnx/resolve/"
     "32714088ed9830a98df6ee653ad406a3b83ef014/face_landmarks.onnx",
     4920979, "d16e5a55e6a480284d468ee32469692464049518c311662ab3956681de31e3e9", NULL, NULL, 0, NULL, "Apache-2.0",
     APACHE, NULL, 0, NULL},
};

static const char *const CAVEATS[][2] = {
    {"seplut-fivek-srgb", "Trained on MIT-Adobe FiveK, whose photographs are licensed for research only."},
    {"drunet-color",
     "Exported to ONNX by a third party; one of its training sets (DIV2K) is for academic research only."},
    {"scunet-real-psnr", "Exported to ONNX by a third party; the authors publish none."},
    {"skyseg", "Published by a third party, not the model's authors."},
    {"mediapipe-face-landmarks", "Google's weights converted to ONNX, unchanged, by a third party."},
};

/* Catalogue row of each role: subject, sky, noise reduction, tone curves,
 * face detection. */
static const int ROLE_ROWS[] = {0, 1, 2, 5, 6};

static const MODEL_INFO *rows = CATALOGUE;
static std::atomic<int64_t> size_ceiling{MODEL_SIZE_CEILING}; /* bytes of a download of unknown size */
static int row_count = MODEL_STORE_ROWS;
/* 1 once a row's files were fetched and checked, or passed a digest check,
 * in this process; never cleared. */
static std::atomic<int> verified[MODEL_STORE_ROWS];

/* The index of a row of the catalogue in use, -1 for others. */
static int row_index(const MODEL_INFO *row)
{
    for (int i = 0; i < row_count; i++)
        if (row == &rows[i]) return i;
    return -1;
}

/* The verified flag of a row of the catalogue in use, NULL for others. */
static std::atomic<int> *verified_flag(const MODEL_INFO *row)
{
    const int i = row_index(row);
    return i >= 0 ? &verified[i] : NULL;
}

/* What identifies one state of a file: a change of its bytes in place
 * moves its times, a new file (a fetch renames one in) has another inode. */
struct FILE_STAMP {
    uint64_t device, inode;
    int64_t size;
    int64_t changed_ns; /* the later of its modification and status change */
};

/* The stamps of a row's files as a digest check found them damaged, so
 * that asking again (the models window, at every show) does not hash a
 * large file again while it stays as it was. Under damage_lock. */
struct DAMAGE {
    int known;
    FILE_STAMP model, data;
    int64_t checked_ns; /* when the check began */
};
static std::mutex damage_lock;
static DAMAGE damage[MODEL_STORE_ROWS];

/* A file changed this close before its check may have changed again within
 * the same tick of the file system's clock, unseen by its stamp. */
#define STAMP_MARGIN_NS 2000000000LL
static std::atomic<int64_t> stamp_margin_ns{STAMP_MARGIN_NS};

static int64_t realtime_ns(void)
{
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return (int64_t)t.tv_sec * 1000000000LL + t.tv_nsec;
}

/* The stamp of the file at path: 0, or -1 when it cannot be read. */
static int stamp_of(const char *path, FILE_STAMP *out)
{
    struct stat st;
    memset(out, 0, sizeof *out);
    if (stat(path, &st) != 0) return -1;
    const int64_t m = (int64_t)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    const int64_t c = (int64_t)st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec;
    out->device = (uint64_t)st.st_dev;
    out->inode = (uint64_t)st.st_ino;
    out->size = (int64_t)st.st_size;
    out->changed_ns = m > c ? m : c;
    return 0;
}

static int same_stamp(const FILE_STAMP *a, const FILE_STAMP *b)
{
    return a->device == b->device && a->inode == b->inode && a->size == b->size && a->changed_ns == b->changed_ns;
}

/* The stamps of the row's model file (at path) and data file into out: 0,
 * or -1 when one cannot be read. */
static int row_stamps(const MODEL_INFO *row, const char *path, DAMAGE *out)
{
    memset(out, 0, sizeof *out);
    if (stamp_of(path, &out->model) != 0) return -1;
    if (!row->data_file) return 0;
    char data[MODEL_PATH_SIZE];
    return model_store_path(row->data_file, data, sizeof data) == 0 && stamp_of(data, &out->data) == 0 ? 0 : -1;
}

/* 1 when the row's files are as a check found them damaged, long enough
 * after their last change for their stamps to tell. */
static int known_damaged(int index, const DAMAGE *now)
{
    std::lock_guard<std::mutex> hold(damage_lock);
    const DAMAGE *d = &damage[index];
    const int64_t trusted_before = d->checked_ns - stamp_margin_ns.load();
    return d->known && same_stamp(&d->model, &now->model) && same_stamp(&d->data, &now->data) &&
           d->model.changed_ns < trusted_before && d->data.changed_ns < trusted_before;
}

static void remember_damage(int index, const DAMAGE *now, int64_t checked_ns)
{
    std::lock_guard<std::mutex> hold(damage_lock);
    damage[index] = *now;
    damage[index].known = 1;
    damage[index].checked_ns = checked_ns;
}

static void forget_damage(int index)
{
    std::lock_guard<std::mutex> hold(damage_lock);
    damage[index].known = 0;
}

// ---- paths and checks ----

/* Bytes of a regular file, -1 when there is none. */
static int64_t file_size(const char *path)
{
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return (int64_t)st.st_size;
}

/* 1 when the file's SHA-256 is digest (64 lower-case hex digits). */
static int digest_is(const char *path, const char *digest)
{
    unsigned char sum[SHA256_DIGEST_SIZE];
    char hex[SHA256_HEX_SIZE];
    if (!digest || strlen(digest) != SHA256_HEX_SIZE - 1 || sha256_file(path, sum) != 0) return 0;
    sha256_hex(sum, hex);
    return strcmp(hex, digest) == 0;
}

/* The address with its user information (user:password@) replaced by
 * "***", for the log. */
static std::string redacted(const std::string &address)
{
    size_t scheme = address.find("://");
    if (scheme == std::string::npos) return address;
    size_t start = scheme + 3;
    size_t end = address.find_first_of("/?#", start);
    if (end == std::string::npos) end = address.size();
    size_t at = address.rfind('@', end - 1);
    if (at == std::string::npos || at < start || end == start) return address;
    return address.substr(0, start) + "***" + address.substr(at);
}

/* A file name as one path segment of an address: every byte but letters,
 * digits and "-._~" written as %XX, so that a "#" is not taken for the
 * start of a fragment. */
static std::string address_segment(const char *name)
{
    static const char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char *c = (const unsigned char *)name; *c; c++) {
        if ((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '-' ||
            *c == '.' || *c == '_' || *c == '~') {
            out += (char)*c;
        } else {
            out += '%';
            out += HEX[*c >> 4];
            out += HEX[*c & 15];
        }
    }
    return out;
}

/* Creates an empty file beside dest under a unique name ending ".part"
 * (dest.XXXXXX.part), refusing to follow a link; 0 with its path in part. */
static int make_part(const char *dest, char *part, size_t size)
{
    if ((size_t)snprintf(part, size, "%s.XXXXXX.part", dest) >= size) return -1;
    int fd = mkostemps(part, 5, O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return -1;
    close(fd);
    return 0;
}

/* Removes the download files a stopped process left beside dest. */
static void remove_old_parts(const char *dest)
{
    std::string path(dest);
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return;
    std::string folder = path.substr(0, slash), stem = path.substr(slash + 1) + ".";
    DIR *dir = opendir(folder.c_str());
    if (!dir) return;
    while (struct dirent *e = readdir(dir)) {
        size_t len = strlen(e->d_name);
        if (len != stem.size() + 6 + 5 || strncmp(e->d_name, stem.c_str(), stem.size()) != 0 ||
            strcmp(e->d_name + len - 5, ".part") != 0)
            continue;
        std::string old = folder + "/" + e->d_name;
        struct stat st;
        if (lstat(old.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink(old.c_str());
    }
    closedir(dir);
}

// ---- downloads ----

static int cancelled(const std::atomic<int32_t> *cancel)
{
    return cancel && cancel->load();
}

/* Fetches one file into the cache folder "models" under name, from
 * mirror/name or else address, and checks its size and digest before it
 * takes its name. An intact file already there is kept. 0, or -1. */
static int fetch_one(const char *title, const char *name, const char *address, int64_t size, const char *digest,
                     const char *mirror, const std::atomic<int32_t> *cancel, char *error, size_t error_size)
{
    char dest[MODEL_PATH_SIZE], part[MODEL_PATH_SIZE], config[MODEL_PATH_SIZE + 32];
    if (!name || model_store_path(name, dest, sizeof dest) != 0) {
        model_error_set(error, error_size, "no place in the cache for the model");
        return -1;
    }
    if (file_size(dest) == size && digest && digest[0] && digest_is(dest, digest)) return 0;

    std::string source;
    if (mirror && mirror[0]) {
        source = mirror;
        if (source.back() != '/') source += '/';
        source += address_segment(name);
    } else {
        source = address ? address : "";
    }
    remove_old_parts(dest);
    if (make_part(dest, part, sizeof part) != 0) {
        model_error_set(error, error_size, "no place in the cache for the model");
        return -1;
    }

    DOWNLOAD_SETTINGS settings, limits;
    download_settings_get(&settings);
    limits = settings;
    limits.proxy[0] = '\0'; /* the proxy goes its own way, below */
    char max_size[32];
    snprintf(max_size, sizeof max_size, "%lld", (long long)size);
    const char *argv[CURL_ARGS];
    int n = 0;
    argv[n++] = "-q"; /* first: no .curlrc of the user's is read */
    for (const char *a : {"--fail", "--location", "--silent", "--show-error", "--proto", "=https,file", "--proto-redir",
                          "=https", "--retry", "2"})
        argv[n++] = a;
    if (size > 0) {
        argv[n++] = "--max-filesize";
        argv[n++] = max_size;
    }
    n = download_settings_args(&limits, argv, n, CURL_ARGS - 4);
    n = camera_fetch_proxy_args(settings.proxy, part, "model", argv, n, CURL_ARGS - 4, config, sizeof config);
    if (n < 0) {
        unlink(part);
        model_error_set(error, error_size, "the proxy setting cannot be used");
        return -1;
    }
    argv[n++] = source.c_str();
    argv[n] = NULL;

    /* the body comes to this program, which writes the part and stops curl
     * past the size: curl lets a body of no declared size through, and a
     * row of unknown size still has its ceiling */
    const int64_t limit = size > 0 ? size : size_ceiling.load();
    q_log(LOG_NOTICE, "model: fetching %s from %s", title, redacted(source).c_str());
    int code = -1;
    int ok = download_run(settings.curl_program, argv, part, limit, cancel, &code, NULL);
    if (config[0]) unlink(config);
    if (code == -1 && !cancelled(cancel) && !camera_fetch_program_found(settings.curl_program)) code = CURL_NOT_FOUND;
    if (ok && code == 0) {
        int64_t got = file_size(part);
        if (got != size) {
            model_error_set(error, error_size, "the file is %lld bytes, %lld were expected", (long long)got,
                            (long long)size);
        } else if (!digest || !digest_is(part, digest)) {
            model_error_set(error, error_size, "the file is not the published one: its SHA-256 differs");
            q_log(LOG_ERR, "model: %s from %s does not match its SHA-256, deleted", title, redacted(source).c_str());
        } else if (rename(part, dest) != 0) {
            model_error_set(error, error_size, "cannot move the file into the cache");
        } else {
            q_log(LOG_NOTICE, "model: %s fetched and checked, %lld bytes", name, (long long)size);
            return 0;
        }
    } else if (cancelled(cancel)) {
        model_error_set(error, error_size, "stopped");
    } else if (code == CURL_NOT_FOUND) {
        model_error_set(error, error_size, "%.200s could not be run", settings.curl_program);
    } else if (const char *reason = download_curl_reason(code)) {
        model_error_set(error, error_size, "%s", reason);
    } else {
        model_error_set(error, error_size, "the download failed (%.200s exit %d)", settings.curl_program, code);
    }
    unlink(part);
    return -1;
}

/* Fetches the row's archive and unpacks its model member, checked. */
static int fetch_member(const MODEL_INFO *row, const char *mirror, const std::atomic<int32_t> *cancel, char *error,
                        size_t error_size)
{
    const char *slash = row->url ? strrchr(row->url, '/') : NULL;
    const char *archive_name = slash ? slash + 1 : row->url;
    char dest[MODEL_PATH_SIZE], archive[MODEL_PATH_SIZE], part[MODEL_PATH_SIZE];
    if (!archive_name || !archive_name[0] || model_store_path(row->file, dest, sizeof dest) != 0 ||
        model_store_path(archive_name, archive, sizeof archive) != 0) {
        model_error_set(error, error_size, "no place in the cache for the model");
        return -1;
    }
    if (file_size(dest) == row->member_size && row->member_sha256 && row->member_sha256[0] &&
        digest_is(dest, row->member_sha256))
        return 0;
    if (fetch_one(row->title, archive_name, row->url, row->size, row->sha256, mirror, cancel, error, error_size) != 0)
        return -1;

    int rc = -1;
    part[0] = '\0';
    remove_old_parts(dest);
    if (make_part(dest, part, sizeof part) != 0 || q_zip_extract(archive, row->member, part) != 0) {
        model_error_set(error, error_size, "the model is not in the archive, or cannot be unpacked");
    } else if (file_size(part) != row->member_size ||
               (row->member_sha256 && row->member_sha256[0] && !digest_is(part, row->member_sha256))) {
        model_error_set(error, error_size, "the unpacked model is not the published one: its SHA-256 differs");
        q_log(LOG_ERR, "model: %s unpacked from %s does not match its SHA-256, deleted", row->member, archive_name);
    } else if (rename(part, dest) != 0) {
        model_error_set(error, error_size, "cannot move the file into the cache");
    } else {
        q_log(LOG_NOTICE, "model: %s unpacked and checked, %lld bytes", row->file, (long long)row->member_size);
        rc = 0;
    }
    if (part[0]) unlink(part);
    unlink(archive);
    return rc;
}

// ---- the public calls ----

int model_store_count(void)
{
    return row_count;
}

const MODEL_INFO *model_store_at(int index)
{
    return index >= 0 && index < row_count ? &rows[index] : NULL;
}

const MODEL_INFO *model_store_find(const char *id)
{
    if (!id) return NULL;
    for (int i = 0; i < row_count; i++)
        if (rows[i].id && !strcmp(rows[i].id, id)) return &rows[i];
    return NULL;
}

const MODEL_INFO *model_store_for_role(int role)
{
    if (role < 0 || role >= (int)(sizeof ROLE_ROWS / sizeof ROLE_ROWS[0])) return NULL;
    return model_store_at(ROLE_ROWS[role]);
}

const char *model_store_caveat(const MODEL_INFO *row)
{
    if (!row || !row->id) return NULL;
    for (const auto &c : CAVEATS)
        if (!strcmp(c[0], row->id)) return c[1];
    return NULL;
}

int model_store_path(const char *name, char *out, size_t size)
{
    char folder[MODEL_PATH_SIZE];
    if (!name || !out || size == 0 || cache_path(folder, sizeof folder, "models") != 0) return -1;
    size_t len = strlen(folder);
    if (len > 1 && folder[len - 1] == '/') folder[len - 1] = '\0'; /* the folder comes with its separator */
    int n = snprintf(out, size, "%s/%s", folder, name);
    if (n < 0 || (size_t)n >= size) {
        out[0] = '\0';
        return -1;
    }
    return 0;
}

int model_store_file_path(const MODEL_INFO *row, char *out, size_t size)
{
    if (!row) return -1;
    return model_store_path(row->file, out, size);
}

int model_store_is_fetched(const MODEL_INFO *row)
{
    char path[MODEL_PATH_SIZE];
    if (!row || model_store_file_path(row, path, sizeof path) != 0) return 0;
    if (file_size(path) != (row->member ? row->member_size : row->size)) return 0;
    if (row->data_file) {
        if (model_store_path(row->data_file, path, sizeof path) != 0 || file_size(path) != row->data_size) return 0;
    }
    return 1;
}

int model_store_fetch(const MODEL_INFO *row, const char *mirror, const std::atomic<int32_t> *cancel, char *error,
                      size_t error_size)
{
    model_error_clear(error, error_size);
    if (!row) {
        model_error_set(error, error_size, "no model");
        return -1;
    }
    if (row->data_file && fetch_one(row->title, row->data_file, row->data_url, row->data_size, row->data_sha256,
                                    mirror, cancel, error, error_size) != 0)
        return -1;
    int rc = row->member ? fetch_member(row, mirror, cancel, error, error_size)
                         : fetch_one(row->title, row->file, row->url, row->size, row->sha256, mirror, cancel, error,
                                     error_size);
    if (rc != 0) return -1;
    std::atomic<int> *flag = verified_flag(row);
    if (flag) flag->store(1);
    return 0;
}

int model_store_delete(const MODEL_INFO *row)
{
    char path[MODEL_PATH_SIZE];
    if (!row || model_store_file_path(row, path, sizeof path) != 0) return -1;
    struct stat st;
    if (lstat(path, &st) == 0 && unlink(path) != 0) return -1;
    if (row->data_file) {
        if (model_store_path(row->data_file, path, sizeof path) != 0) return -1;
        if (lstat(path, &st) == 0 && unlink(path) != 0) return -1;
    }
    return 0;
}

int model_store_checked_path(const MODEL_INFO *row, char *out, size_t size, char *error, size_t error_size)
{
    model_error_clear(error, error_size);
    if (!row || !model_store_is_fetched(row) || model_store_file_path(row, out, size) != 0) {
        model_error_set(error, error_size, "the model is not here yet");
        return -1;
    }
    std::atomic<int> *flag = verified_flag(row);
    if (flag && flag->load()) return 0;
    const int index = row_index(row);
    DAMAGE now;
    const int stamped = index >= 0 && row_stamps(row, out, &now) == 0;
    if (stamped && known_damaged(index, &now)) {
        model_error_set(error, error_size, "the model file is damaged; fetch it again");
        return -1;
    }
    const int64_t checked_ns = realtime_ns();
    int intact = digest_is(out, row->member ? row->member_sha256 : row->sha256);
    if (intact && row->data_file) {
        char data[MODEL_PATH_SIZE];
        intact = model_store_path(row->data_file, data, sizeof data) == 0 && digest_is(data, row->data_sha256);
    }
    if (!intact) {
        if (stamped) remember_damage(index, &now, checked_ns);
        model_error_set(error, error_size, "the model file is damaged; fetch it again");
        q_log(LOG_ERR, "model: %s in the cache does not match its SHA-256", row->title);
        return -1;
    }
    if (index >= 0) forget_damage(index);
    if (flag) flag->store(1);
    return 0;
}

int model_store_state(const MODEL_INFO *row)
{
    if (!model_store_is_fetched(row)) return MODEL_STORE_ABSENT;
    char path[MODEL_PATH_SIZE];
    return model_store_checked_path(row, path, sizeof path, NULL, 0) == 0 ? MODEL_STORE_HERE : MODEL_STORE_DAMAGED;
}

MODEL_SESSION *model_store_open(const MODEL_INFO *row, int allow_card, char *error, size_t error_size)
{
    char path[MODEL_PATH_SIZE];
    if (model_store_checked_path(row, path, sizeof path, error, error_size) != 0) return NULL;
    return model_session_open_with(path, allow_card, error, error_size);
}

MODEL_SESSION *model_store_open_card(const MODEL_INFO *row, char *error, size_t error_size)
{
    return model_store_open(row, 1, error, error_size);
}

void _model_store_set_catalogue(const MODEL_INFO *test_rows, int count)
{
    if (test_rows && count > 0 && count <= MODEL_STORE_ROWS) {
        rows = test_rows;
        row_count = count;
    } else {
        rows = CATALOGUE;
        row_count = MODEL_STORE_ROWS;
    }
    for (auto &flag : verified) flag.store(0);
    std::lock_guard<std::mutex> hold(damage_lock);
    for (DAMAGE &d : damage) d.known = 0;
}

/* Stand-in rows and the texts of their digests: the file, the data file
 * and the member of each row. */
static MODEL_INFO stand_in_rows[MODEL_STORE_ROWS];
static char stand_in_digests[MODEL_STORE_ROWS][3][SHA256_HEX_SIZE];

int _model_store_use_stand_ins(const char *list)
{
    FILE *f = list ? fopen(list, "r") : NULL;
    if (!f) return -1;
    for (int i = 0; i < MODEL_STORE_ROWS; i++) stand_in_rows[i] = CATALOGUE[i];
    char line[512], id[128], name[256], digest[80];
    long long size;
    int taken = 0;
    while (fgets(line, sizeof line, f)) {
        if (sscanf(line, "%127s %255s %lld %79s", id, name, &size, digest) != 4 ||
            strlen(digest) != SHA256_HEX_SIZE - 1)
            continue;
        for (int i = 0; i < MODEL_STORE_ROWS; i++) {
            MODEL_INFO *row = &stand_in_rows[i];
            if (strcmp(row->id, id) != 0) continue;
            const char *slash = row->member ? strrchr(row->url, '/') : NULL;
            int which = -1;
            if (slash && strcmp(slash + 1, name) == 0)
                which = 0; /* the archive */
            else if (!row->member && strcmp(row->file, name) == 0)
                which = 0;
            else if (row->data_file && strcmp(row->data_file, name) == 0)
                which = 1;
            else if (row->member && strcmp(row->file, name) == 0)
                which = 2; /* the model unpacked from the archive */
            if (which < 0) continue;
            snprintf(stand_in_digests[i][which], SHA256_HEX_SIZE, "%.64s", digest);
            if (which == 0) {
                row->size = size;
                row->sha256 = stand_in_digests[i][0];
            } else if (which == 1) {
                row->data_size = size;
                row->data_sha256 = stand_in_digests[i][1];
            } else {
                row->member_size = size;
                row->member_sha256 = stand_in_digests[i][2];
            }
            taken++;
        }
    }
    fclose(f);
    _model_store_set_catalogue(stand_in_rows, MODEL_STORE_ROWS);
    return taken;
}

void _model_store_set_stamp_margin(int64_t ns)
{
    stamp_margin_ns.store(ns >= 0 ? ns : STAMP_MARGIN_NS);
}

void _model_store_set_size_ceiling(int64_t bytes)
{
    size_ceiling.store(bytes > 0 ? bytes : MODEL_SIZE_CEILING);
}
