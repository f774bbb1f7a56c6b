/* export_gallery: the web gallery. Every selected photograph is exported as
 * a JPEG of the gallery's long edge into a folder, a PNG thumbnail of each
 * is made from the file just written into "thumbs", and a self-contained
 * index.html shows them.
 *
 * Sections: names and addresses; one image; the page; the gallery.
 *
 * The page is a public one: every text in it is HTML-escaped, every address
 * percent-encoded, and the images carry no GPS position. Each image is
 * exported into a private staging folder inside the gallery; once all are
 * there, every name the gallery will write (images, thumbnails, the page)
 * is checked against the photographs' own files, and a gallery that would
 * replace one is refused with nothing written. Then each image is moved
 * to its name, numbered when an earlier photograph of the same run took
 * that name, so photographs sharing a base name never overwrite each other.
 * The page ends with a record, in an HTML comment, of the files the
 * gallery wrote (images and thumbnails, by size and SHA-256) and of the
 * page itself: a later gallery in that folder replaces a file of an
 * earlier one only while it still has the size and the content recorded,
 * and only a page whose record still matches it is taken for a gallery's.
 * Any other file of an image's name, or of its thumbnail's, but the
 * photographs' own (which refuse the gallery) is someone else's: the image
 * takes the next free number. An index.html no gallery wrote is replaced
 * only when the caller says so (the user answered the question), else the
 * gallery is refused in words with nothing written. Every file goes
 * in under a temporary name that is then renamed over its name, so a link
 * planted at a name is replaced, never written through; a "thumbs" that is
 * not a folder of its own is refused.
 *
 * Runs on a worker thread (a task of the export kind); holds one developed
 * photograph (inside export_one) and one thumbnail at a time. Never writes
 * a photograph or its sidecar. */
#include <algorithm>
#include <allegro5/allegro.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "export/export.h"
#include "export/export_int.h"
#include "q_common.h"
#include "q_files.h"
#include "q_log.h"
#include "q_sha256.h"
#include "q_str.h"
#include "raw/img_open.h"
#include "raw/raw.h"

#define GALLERY_NAME_BYTES 255 /* the longest name a folder entry holds */
#define GALLERY_NAME_SIZE 260  /* a name, or "../" and a name, with its end */
#define GALLERY_PATH_SIZE 1024
#define READ_MESSAGE_SIZE 512
#define GALLERY_PAGE_MAX (64 << 20) /* bytes of an earlier page read at most */

// ---- names and addresses ----

/* Appends text with the HTML special characters as entities. */
static void html_text(std::string &out, const char *text)
{
    for (const char *p = text; *p; p++) {
        switch (*p) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += *p;
        }
    }
}

/* Appends a relative address with every byte but the unreserved ones and
 * the path separator percent-encoded, so "#", "?", "&", "%", spaces and
 * quotes are taken as part of the name. */
static void url_path(std::string &out, const char *path)
{
    static const char hex[] = "0123456789ABCDEF";
    for (const unsigned char *p = (const unsigned char *)path; *p; p++) {
        if ((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') || *p == '-' ||
            *p == '.' || *p == '_' || *p == '~' || *p == '/') {
            out += (char)*p;
        } else {
            out += '%';
            out += hex[*p >> 4];
            out += hex[*p & 15];
        }
    }
}

/* The last path component. */
static const char *base_name(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

/* The thumbnail's name of an image: its name up to its last '.' with
 * ".png", that part cut (never inside a character) so that the whole fits
 * a folder entry. */
static void gallery_thumb_name(const char *image_name, char *out)
{
    const char *dot = strrchr(image_name, '.');
    const size_t stem = dot && dot != image_name ? (size_t)(dot - image_name) : strlen(image_name);
    const size_t keep = q_utf8_fit(image_name, stem, GALLERY_NAME_BYTES - 4);
    snprintf(out, GALLERY_NAME_SIZE, "%.*s.png", (int)keep, image_name);
}

/* One file a gallery wrote: its size and the digest of its content. */
struct WRITTEN {
    uint64_t size;
    std::string digest; /* SHA-256, 64 lower-case hex digits */
};

/* What an earlier gallery wrote into the folder, as its page's record
 * tells it: whether index.html is that page, unchanged since, and the
 * images and thumbnails it wrote. Only these may be replaced, and only
 * while they are as written; any other file of a name the gallery would
 * take is someone else's (the camera's JPEG beside a RAW, a picture
 * copied in under a gallery's name, a photograph kept in a folder called
 * "thumbs"). */
struct EARLIER {
    int page; /* 1: index.html is a gallery's page, unchanged */
    std::unordered_map<std::string, WRITTEN> images, thumbs;
};

/* The record's first and last lines, and the line that holds the page's
 * own digest (of the page without that line). */
static const char RECORD_HEAD[] = "<!-- gallery files: what this gallery wrote, by size and SHA-256\n";
static const char RECORD_END[] = "-->\n";
static const char PAGE_LINE[] = "page ";

static void hex_digest(const void *data, size_t size, std::string &out)
{
    unsigned char digest[SHA256_DIGEST_SIZE];
    char hex[SHA256_HEX_SIZE];
    sha256_buffer(data, size, digest);
    sha256_hex(digest, hex);
    out = hex;
}

/* 0 with the size and digest of the regular file at path (a link or
 * anything else is no file a gallery wrote), else -1. */
static int file_written(const char *path, WRITTEN *w)
{
    struct stat st;
    unsigned char digest[SHA256_DIGEST_SIZE];
    char hex[SHA256_HEX_SIZE];
    if (lstat(path, &st) != 0 || !S_ISREG(st.st_mode) || sha256_file(path, digest) != 0) return -1;
    sha256_hex(digest, hex);
    w->size = (uint64_t)st.st_size;
    w->digest = hex;
    return 0;
}

/* The percent-encoded text of a record's name decoded into out; 0, or -1
 * for a bad escape. */
static int name_read(const std::string &text, std::string &out)
{
    out.clear();
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        int value = 0;
        for (size_t k = 1; k <= 2; k++) {
            const char h = i + k < text.size() ? text[i + k] : '\0';
            const int digit = h >= '0' && h <= '9' ? h - '0' : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
            if (digit < 0) return -1;
            value = value * 16 + digit;
        }
        out += (char)value;
        i += 2;
    }
    return 0;
}

/* 1 when text is 64 lower-case hex digits. */
static int is_digest(const std::string &text)
{
    if (text.size() != 64) return 0;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return 0;
    return 1;
}

/* Reads the record of the page an earlier gallery left in folder: nothing
 * when there is no page, or it is not one a gallery wrote, or it changed
 * since (its own digest no longer matches). */
static void earlier_gallery(const char *folder, EARLIER *earlier)
{
    char path[GALLERY_PATH_SIZE];
    if (snprintf(path, sizeof path, "%s/index.html", folder) >= (int)sizeof path) return;
    struct stat st;
    if (lstat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > GALLERY_PAGE_MAX) return;
    FILE *f = fopen(path, "rb");
    if (!f) return;
    try {
        std::string page((size_t)st.st_size, '\0');
        const size_t got = fread(&page[0], 1, page.size(), f);
        page.resize(got);
        const size_t head = page.find(std::string("\n") + RECORD_HEAD);
        const size_t line = head == std::string::npos ? head : page.find(std::string("\n") + PAGE_LINE, head + 1);
        const size_t end = line == std::string::npos ? line : page.find('\n', line + 1);
        if (end != std::string::npos &&
            page.compare(end + 1, sizeof RECORD_END - 1, RECORD_END) == 0) {
            const std::string own = page.substr(line + 1 + sizeof PAGE_LINE - 1, end - line - sizeof PAGE_LINE);
            std::string without = page.substr(0, line + 1) + page.substr(end + 1), digest;
            hex_digest(without.data(), without.size(), digest);
            if (is_digest(own) && own == digest) {
                earlier->page = 1;
                /* the lines between the head and the page's own */
                size_t at = head + 1 + sizeof RECORD_HEAD - 1;
                while (at < line) {
                    const size_t eol = page.find('\n', at);
                    const std::string row = page.substr(at, eol - at);
                    at = eol + 1;
                    char kind[8], hex[80], name[GALLERY_NAME_SIZE * 3 + 1];
                    unsigned long long size = 0;
                    int used = 0;
                    std::string decoded;
                    /* every field whole: a longer name is no name written here */
                    if (sscanf(row.c_str(), "%7s %llu %79s %779s%n", kind, &size, hex, name, &used) != 4 ||
                        (size_t)used != row.size() || !is_digest(hex) || name_read(name, decoded) != 0 ||
                        decoded.empty() || decoded.find('/') != std::string::npos)
                        continue;
                    const WRITTEN w = {(uint64_t)size, hex};
                    if (strcmp(kind, "image") == 0) earlier->images[decoded] = w;
                    if (strcmp(kind, "thumb") == 0) earlier->thumbs[decoded] = w;
                }
            }
        }
    } catch (...) {
        q_log(LOG_WARNING, "gallery: no memory to read %s; nothing of it is replaced", path);
        earlier->page = 0;
        earlier->images.clear();
        earlier->thumbs.clear();
    }
    fclose(f);
}

/* The photographs of the gallery, whose own files are never taken in
 * passing: a name that reaches one refuses the whole gallery in words. */
struct RUN_PHOTOS {
    const char *const *paths;
    size_t count;
};

/* 1 when a file stands at path that is neither one an earlier gallery
 * wrote under name (in known), with the size and content it wrote, nor
 * one of the photographs' own. */
static int someone_elses(const char *path, const std::unordered_map<std::string, WRITTEN> &known, const char *name,
                         const RUN_PHOTOS *photos)
{
    struct stat st;
    if (lstat(path, &st) != 0) return 0;
    const auto row = known.find(name);
    WRITTEN now;
    if (row != known.end() && S_ISREG(st.st_mode) && (uint64_t)st.st_size == row->second.size &&
        file_written(path, &now) == 0 && now.size == row->second.size && now.digest == row->second.digest)
        return 0;
    return !export_replaces_photo(path, photos->paths, photos->count, NULL);
}

/* 1 (with its path in in_the_way) when a file of someone else's stands at
 * name in folder, or at its thumbnail's name in thumbs. */
static int taken_here(const char *folder, const char *thumbs, const EARLIER *earlier, const RUN_PHOTOS *photos,
                      const char *name, char *in_the_way, size_t size)
{
    char thumb[GALLERY_NAME_SIZE];
    snprintf(in_the_way, size, "%s/%s", folder, name);
    if (someone_elses(in_the_way, earlier->images, name, photos)) return 1;
    gallery_thumb_name(name, thumb);
    snprintf(in_the_way, size, "%.760s/%s", thumbs, thumb);
    return someone_elses(in_the_way, earlier->thumbs, thumb, photos);
}

/* A name for the image not yet taken in this run nor by a file in the
 * gallery's folder that an earlier gallery did not write: name itself,
 * else with "-1", "-2" ... before its extension, the part before it cut
 * (never inside a character) so that the whole fits a folder entry. 0, or
 * -1 when none fits. */
static int unique_name(const char (*taken)[GALLERY_NAME_SIZE], size_t used, const char *name, const char *folder,
                       const char *thumbs, const EARLIER *earlier, const RUN_PHOTOS *photos, char *out)
{
    if (strlen(name) > GALLERY_NAME_BYTES) return -1;
    const char *dot = strrchr(name, '.');
    const size_t stem = dot && dot != name ? (size_t)(dot - name) : strlen(name);
    const char *ext = name + stem;
    for (int n = 0; n < 10000; n++) {
        if (n == 0) {
            memcpy(out, name, strlen(name) + 1);
        } else {
            char number[16];
            const int digits = snprintf(number, sizeof number, "-%d", n);
            const size_t tail = (size_t)digits + strlen(ext);
            if (tail >= GALLERY_NAME_BYTES) return -1;
            const size_t keep = q_utf8_fit(name, stem, GALLERY_NAME_BYTES - tail);
            snprintf(out, GALLERY_NAME_SIZE, "%.*s%s%s", (int)keep, name, number, ext);
        }
        size_t k = 0;
        while (k < used && strcmp(taken[k], out) != 0) k++;
        if (k < used) continue;
        char in_the_way[GALLERY_PATH_SIZE + GALLERY_NAME_SIZE];
        if (!taken_here(folder, thumbs, earlier, photos, out, in_the_way, sizeof in_the_way)) return 0;
        q_log(LOG_INFO, "gallery: %s was not written by an earlier gallery; the image takes the next free name",
              in_the_way);
    }
    return -1;
}

// ---- one image ----

/* The thumbnail of the written image as "<thumbs>/<name cut at its last
 * '.'>.png" (thumb_name, from gallery_thumb_name), written as the images
 * are: a new file beside the name, then renamed over it, so a link there is
 * replaced and never written through. Its name relative to thumbs in
 * thumb, or "../<image name>" (the image itself) when it cannot be read,
 * made or saved. */
static void gallery_thumb(const char *written, const char *image_name, const char *thumbs, int edge, char *thumb)
{
    snprintf(thumb, GALLERY_NAME_SIZE, "../%s", image_name);
    char message[READ_MESSAGE_SIZE];
    PIPE_IMAGE *image = NULL;
    RAW_IMAGE *raw = img_open_preview(written, &image, message, sizeof message);
    if (!raw || !image) {
        q_log(LOG_ERR, "gallery: cannot read back %s for its thumbnail: %s", written, message);
        raw_image_free(&raw);
        pipe_image_free(&image);
        return;
    }
    raw_image_free(&raw);
    const uint32_t longer = image->width > image->height ? image->width : image->height;
    const double f = (double)edge / longer;
    if (f < 1.0) {
        uint32_t w = (uint32_t)(image->width * f + 0.5), h = (uint32_t)(image->height * f + 0.5);
        PIPE_IMAGE *smaller = pipe_image_resample(image, w ? w : 1, h ? h : 1);
        pipe_image_free(&image);
        image = smaller;
    }
    if (!image) return;
    char png[GALLERY_NAME_SIZE], path[GALLERY_PATH_SIZE + GALLERY_NAME_SIZE];
    gallery_thumb_name(image_name, png);
    snprintf(path, sizeof path, "%.760s/%s", thumbs, png);
    if (write_png(image, path, 8, 6, NULL, NULL) == EXPORT_OK)
        snprintf(thumb, GALLERY_NAME_SIZE, "%s", png);
    else
        q_log(LOG_ERR, "gallery: cannot write %s", path);
    pipe_image_free(&image);
}

// ---- the page ----

/* One record line: "<kind> <size> <digest> <name percent-encoded>". */
static void record_line(std::string &page, const char *kind, const std::string &name, const WRITTEN &w)
{
    char head[120];
    snprintf(head, sizeof head, "%s %llu %s ", kind, (unsigned long long)w.size, w.digest.c_str());
    page += head;
    url_path(page, name.c_str());
    page += '\n';
}

/* The page of count images (their names and thumbnails' names relative to
 * thumbs), and the record of the files written: each image's and
 * thumbnail's size and digest (an empty digest: not recorded), then the
 * files of the earlier gallery this one did not write again that are
 * still there at the size recorded, then the page's own digest. */
static int write_index(const char *folder, const GALLERY_SETTINGS *g, const char (*images)[GALLERY_NAME_SIZE],
                       const char (*thumbs)[GALLERY_NAME_SIZE], const WRITTEN *image_files,
                       const WRITTEN *thumb_files, size_t count, const EARLIER *earlier)
{
    char path[GALLERY_PATH_SIZE];
    if (snprintf(path, sizeof path, "%s/index.html", folder) >= (int)sizeof path) return EXPORT_ERR_ARGUMENT;
    const char *title = g->title[0] ? g->title : "Photographs";
    std::string page;
    page += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n";
    page += "<meta charset=\"utf-8\">\n";
    page += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    page += "<title>";
    html_text(page, title);
    page += "</title>\n";
    page += "<style>\n"
            "body { background:#141416; color:#ddd; font-family:sans-serif; margin:0; padding:24px; }\n"
            "h1 { font-size:20px; font-weight:normal; margin:0 0 20px; }\n"
            "ul { list-style:none; margin:0; padding:0; display:grid; "
            "grid-template-columns:repeat(auto-fill,minmax(220px,1fr)); gap:12px; }\n"
            "img { width:100%; height:auto; display:block; border-radius:3px; }\n"
            "a { color:inherit; text-decoration:none; }\n"
            "figcaption { font-size:12px; color:#999; padding-top:6px; }\n";
    page += "</style>\n</head>\n<body>\n";
    page += "<h1>";
    html_text(page, title);
    page += "</h1>\n<ul>\n";
    for (size_t i = 0; i < count; i++) {
        page += "<li><figure><a href=\"";
        url_path(page, images[i]);
        page += "\"><img src=\"thumbs/";
        url_path(page, thumbs[i]);
        page += "\" alt=\"";
        html_text(page, images[i]);
        page += "\"></a><figcaption>";
        html_text(page, images[i]);
        page += "</figcaption></figure></li>\n";
    }
    page += "</ul>\n";

    page += RECORD_HEAD;
    std::unordered_map<std::string, WRITTEN> written_images, written_thumbs;
    for (size_t i = 0; i < count; i++) {
        if (!image_files[i].digest.empty()) {
            record_line(page, "image", images[i], image_files[i]);
            written_images[images[i]] = image_files[i];
        }
        if (!thumb_files[i].digest.empty()) {
            record_line(page, "thumb", thumbs[i], thumb_files[i]);
            written_thumbs[thumbs[i]] = thumb_files[i];
        }
    }
    /* what an earlier gallery wrote here stays the galleries' while it is
     * as written, also when this one does not show it */
    auto carry = [&](const std::unordered_map<std::string, WRITTEN> &rows,
                     const std::unordered_map<std::string, WRITTEN> &now, const char *kind, const char *where) {
        std::vector<std::string> names;
        for (const auto &row : rows)
            if (!now.count(row.first)) names.push_back(row.first);
        std::sort(names.begin(), names.end());
        for (const std::string &name : names) {
            const WRITTEN &w = rows.at(name);
            char at[GALLERY_PATH_SIZE + GALLERY_NAME_SIZE + 8];
            snprintf(at, sizeof at, "%s%s/%s", folder, where, name.c_str());
            struct stat st;
            if (lstat(at, &st) == 0 && S_ISREG(st.st_mode) && (uint64_t)st.st_size == w.size)
                record_line(page, kind, name, w);
        }
    };
    carry(earlier->images, written_images, "image", "");
    carry(earlier->thumbs, written_thumbs, "thumb", "/thumbs");
    const std::string tail = std::string(RECORD_END) + "</body>\n</html>\n";
    std::string digest;
    hex_digest((page + tail).data(), page.size() + tail.size(), digest);
    page += PAGE_LINE + digest + "\n" + tail;

    EXPORT_FILE file = {};
    int rc = export_file_open(&file, path);
    if (rc != EXPORT_OK) return rc; /* logged */
    if (fwrite(page.data(), 1, page.size(), file.stream) != page.size()) {
        export_file_abort(&file);
        q_log(LOG_ERR, "cannot write %s", path);
        return EXPORT_ERR_WRITE;
    }
    rc = export_file_commit(&file); /* logs "cannot close %s, is the disk full?" */
    if (rc == EXPORT_OK) q_log(LOG_NOTICE, "web gallery: %zu image(s) in %s", count, folder);
    return rc;
}

// ---- the gallery ----

int export_gallery_page_foreign(const char *folder)
{
    char index[GALLERY_PATH_SIZE];
    struct stat st;
    if (!folder || snprintf(index, sizeof index, "%s/index.html", folder) >= (int)sizeof index ||
        lstat(index, &st) != 0)
        return 0;
    EARLIER *earlier = new (std::nothrow) EARLIER;
    if (!earlier) return 1;
    earlier->page = 0;
    earlier_gallery(folder, earlier);
    const int foreign = !earlier->page;
    delete earlier;
    return foreign;
}

/* 1 (logged) when a file the gallery would write at target is one of its
 * photographs' own files. */
static int replaces_photo(const char *target, const char *const *paths, size_t count)
{
    int which = -1;
    if (!export_replaces_photo(target, paths, count, &which)) return 0;
    q_log(LOG_ERR, "gallery: %s would replace the photograph %s; nothing was written", target, paths[which]);
    return 1;
}

/* Removes the images staged so far and the staging folder. */
static void drop_staging(const char *staging, char (*staged)[GALLERY_PATH_SIZE], size_t count)
{
    for (size_t i = 0; staged && i < count; i++)
        if (staged[i][0]) unlink(staged[i]);
    rmdir(staging);
}

int export_web_gallery(const char *const *paths, size_t count, const EXPORT_SETTINGS *settings,
                       const GALLERY_SETTINGS *gallery, const char *folder, const std::atomic<int32_t> *cancel)
{
    if (!paths || !count || !settings || !folder || !folder[0]) return EXPORT_ERR_ARGUMENT;
    GALLERY_SETTINGS g;
    if (gallery)
        g = *gallery;
    else
        export_gallery_defaults(&g);
    export_gallery_clamp(&g);

    char thumbs[GALLERY_PATH_SIZE], staging[GALLERY_PATH_SIZE], index[GALLERY_PATH_SIZE];
    if (!q_make_folders(folder, 0755)) {
        q_log(LOG_ERR, "cannot create the gallery folder %s", folder);
        return EXPORT_ERR_WRITE;
    }
    if (snprintf(thumbs, sizeof thumbs, "%s/thumbs", folder) >= (int)sizeof thumbs ||
        snprintf(staging, sizeof staging, "%s/.staging-XXXXXX", folder) >= (int)sizeof staging ||
        snprintf(index, sizeof index, "%s/index.html", folder) >= (int)sizeof index)
        return EXPORT_ERR_ARGUMENT;
    /* The thumbnails go into a folder of the gallery's own: a "thumbs" that
     * is a link (or not a folder) would take them somewhere else. */
    struct stat st;
    if (lstat(thumbs, &st) == 0 && !S_ISDIR(st.st_mode)) {
        q_log(LOG_ERR, "gallery: %s is not a folder of the gallery's own; nothing was written", thumbs);
        return EXPORT_ERR_WRITE;
    }
    if (replaces_photo(index, paths, count)) return EXPORT_ERR_SOURCE;
    EARLIER *earlier = new (std::nothrow) EARLIER;
    if (!earlier) return EXPORT_ERR_MEMORY;
    earlier->page = 0;
    earlier_gallery(folder, earlier);
    /* a page of someone else's goes only when the caller says it may */
    if (!earlier->page && lstat(index, &st) == 0 && !settings->overwrite) {
        q_log(LOG_ERR, "gallery: %s was not written by a gallery; nothing was written", index);
        delete earlier;
        return EXPORT_ERR_PAGE;
    }
    const int made_thumbs = lstat(thumbs, &st) != 0;
    if (!q_make_folders(thumbs, 0755)) {
        q_log(LOG_ERR, "cannot create %s", thumbs);
        delete earlier;
        return EXPORT_ERR_WRITE;
    }
    if (!mkdtemp(staging)) {
        q_log(LOG_ERR, "cannot create %s", staging);
        if (made_thumbs) rmdir(thumbs);
        delete earlier;
        return EXPORT_ERR_WRITE;
    }

    char(*images)[GALLERY_NAME_SIZE] = (char(*)[GALLERY_NAME_SIZE])calloc(count, GALLERY_NAME_SIZE);
    char(*thumb_names)[GALLERY_NAME_SIZE] = (char(*)[GALLERY_NAME_SIZE])calloc(count, GALLERY_NAME_SIZE);
    char(*staged)[GALLERY_PATH_SIZE] = (char(*)[GALLERY_PATH_SIZE])calloc(count, GALLERY_PATH_SIZE);
    EXPORT_SETTINGS *own = NULL;
    WRITTEN *image_files = new (std::nothrow) WRITTEN[count];
    WRITTEN *thumb_files = new (std::nothrow) WRITTEN[count];
    RUN_PHOTOS photos = {NULL, 0};
    q_calloc(own, EXPORT_SETTINGS, 1);
    size_t exported = 0, written = 0;
    int stopped = 0, rc = EXPORT_ERR_MEMORY;
    if (!images || !thumb_names || !staged || !own || !image_files || !thumb_files) goto done;
    photos = {paths, count};

    *own = *settings;
    own->format = EXPORT_FORMAT_JPEG;
    own->resize = 1;
    own->long_edge = g.long_edge;
    own->quality = g.quality;
    own->overwrite = 1;
    snprintf(own->folder, sizeof own->folder, "%s", staging);
    own->subfolder[0] = '\0';

    /* Every image is exported into the private staging folder first and
     * kept there under a number of its own (".staged", a name no export
     * takes), so that the names they will take are all known, and checked,
     * before anything of the gallery is in place. */
    for (size_t j = 0; j < count; j++) {
        if (!paths[j] || !paths[j][0]) continue;
        if (cancel && cancel->load(std::memory_order_relaxed)) {
            stopped = 1;
            break;
        }
        char out[GALLERY_PATH_SIZE];
        int one = export_one_without_location(paths[j], own, (int)j + 1, (int)count, cancel, out, sizeof out);
        if (one == EXPORT_ERR_CANCELLED) {
            stopped = 1;
            break;
        }
        if (one != EXPORT_OK) {
            q_log(LOG_ERR, "gallery: skipping %s", paths[j]);
            continue;
        }
        char *name = images[exported];
        if (unique_name(images, exported, base_name(out), folder, thumbs, earlier, &photos, name) != 0 ||
            snprintf(staged[exported], GALLERY_PATH_SIZE, "%s/%zu.staged", staging, exported) >= GALLERY_PATH_SIZE ||
            rename(out, staged[exported]) != 0) {
            q_log(LOG_ERR, "gallery: skipping %s: cannot stage %s (%s)", paths[j], out, strerror(errno));
            unlink(out);
            name[0] = '\0';
            staged[exported][0] = '\0';
            continue;
        }
        exported++;
    }

    for (size_t i = 0; i < exported; i++) {
        char final_path[GALLERY_PATH_SIZE + GALLERY_NAME_SIZE], thumb[GALLERY_NAME_SIZE],
            thumb_path[GALLERY_PATH_SIZE + GALLERY_NAME_SIZE];
        gallery_thumb_name(images[i], thumb);
        snprintf(final_path, sizeof final_path, "%s/%s", folder, images[i]);
        snprintf(thumb_path, sizeof thumb_path, "%.760s/%s", thumbs, thumb);
        if (replaces_photo(final_path, paths, count) || replaces_photo(thumb_path, paths, count)) {
            rc = EXPORT_ERR_SOURCE;
            goto done;
        }
    }

    /* In place: each image under its name, then its thumbnail from it. */
    for (size_t i = 0; i < exported; i++) {
        char final_path[GALLERY_PATH_SIZE + GALLERY_NAME_SIZE];
        snprintf(final_path, sizeof final_path, "%s/%s", folder, images[i]);
        if (rename(staged[i], final_path) != 0) {
            q_log(LOG_ERR, "gallery: cannot put %s in the gallery as %s (%s)", staged[i], final_path, strerror(errno));
            continue;
        }
        staged[i][0] = '\0';
        if (written != i) memcpy(images[written], images[i], GALLERY_NAME_SIZE);
        gallery_thumb(final_path, images[written], thumbs, g.thumb_edge, thumb_names[written]);
        /* what is recorded of each: a file that cannot be read back is
         * left out of the record, and so is no later gallery's to replace */
        if (file_written(final_path, &image_files[written]) != 0) image_files[written] = WRITTEN{0, ""};
        char thumb_path[GALLERY_PATH_SIZE + GALLERY_NAME_SIZE];
        snprintf(thumb_path, sizeof thumb_path, "%.760s/%s", thumbs, thumb_names[written]);
        if (strncmp(thumb_names[written], "../", 3) == 0 || file_written(thumb_path, &thumb_files[written]) != 0)
            thumb_files[written] = WRITTEN{0, ""};
        written++;
    }

    if (!written)
        rc = stopped ? EXPORT_ERR_CANCELLED : EXPORT_ERR_READ;
    else {
        rc = write_index(folder, &g, images, thumb_names, image_files, thumb_files, written, earlier);
        if (rc == EXPORT_OK && stopped) rc = EXPORT_ERR_CANCELLED;
    }
done:
    drop_staging(staging, staged, exported);
    /* a refused gallery leaves the folder as it found it */
    if (rc == EXPORT_ERR_SOURCE && made_thumbs) rmdir(thumbs);
    free(images);
    free(thumb_names);
    free(staged);
    free(own);
    delete[] image_files;
    delete[] thumb_files;
    delete earlier;
    return rc;
}
