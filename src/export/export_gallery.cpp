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
 * that name, so photographs sharing a base name never overwrite each other;
 * an image of an older gallery of that name (its page lists it) is
 * replaced, and any other file of that name, or of its thumbnail's, but
 * the photographs' own (which refuse the gallery) is someone else's: the
 * image takes the next free number. Every file goes
 * in under a temporary name that is then renamed over its name, so a link
 * planted at a name is replaced, never written through; a "thumbs" that is
 * not a folder of its own is refused.
 *
 * Runs on a worker thread (a task of the export kind); holds one developed
 * photograph (inside export_one) and one thumbnail at a time. Never writes
 * a photograph or its sidecar. */
#include <allegro5/allegro.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_set>
#include <sys/stat.h>
#include <unistd.h>

#include "export/export.h"
#include "export/export_int.h"
#include "q_common.h"
#include "q_files.h"
#include "q_log.h"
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

/* What an earlier gallery wrote into the folder, as its page lists it:
 * the names of its images and of their thumbnails in "thumbs". Only these
 * may be replaced; any other file of a name the gallery would take is
 * someone else's (the camera's JPEG beside a RAW, a photograph kept in a
 * folder called "thumbs"). */
struct EARLIER {
    std::unordered_set<std::string> images, thumbs;
};

/* The percent-encoded address text up to the quote at *p (moved past it)
 * decoded into out; 0, or -1 when the text has no end or a bad escape. */
static int url_read(const char **p, std::string &out)
{
    out.clear();
    for (const char *c = *p; *c; c++) {
        if (*c == '"') {
            *p = c + 1;
            return 0;
        }
        if (*c != '%') {
            out += *c;
            continue;
        }
        int value = 0;
        for (int k = 1; k <= 2; k++) {
            const char h = c[k];
            const int digit = h >= '0' && h <= '9' ? h - '0' : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
            if (digit < 0) return -1;
            value = value * 16 + digit;
        }
        out += (char)value;
        c += 2;
    }
    return -1;
}

/* Reads the page an earlier gallery left in folder (nothing when there is
 * none, or it is not a file of the form this gallery writes). */
static void earlier_gallery(const char *folder, EARLIER *earlier)
{
    char path[GALLERY_PATH_SIZE];
    if (snprintf(path, sizeof path, "%s/index.html", folder) >= (int)sizeof path) return;
    struct stat st;
    if (lstat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > GALLERY_PAGE_MAX) return;
    FILE *f = fopen(path, "rb");
    if (!f) return;
    static const char item[] = "<li><figure><a href=\"", link[] = "\"><img src=\"thumbs/";
    try {
        std::string line;
        int c;
        do {
            c = fgetc(f);
            if (c != '\n' && c != EOF) {
                line += (char)c;
                continue;
            }
            const char *p = line.c_str();
            std::string image, thumb;
            if (strncmp(p, item, sizeof item - 1) == 0) {
                p += sizeof item - 1;
                if (url_read(&p, image) == 0 && strncmp(p - 1, link, sizeof link - 1) == 0) {
                    p += sizeof link - 2;
                    if (url_read(&p, thumb) == 0 && !image.empty() && image.find('/') == std::string::npos) {
                        earlier->images.insert(image);
                        /* "../image": the image stood in for its thumbnail */
                        if (!thumb.empty() && thumb.find('/') == std::string::npos) earlier->thumbs.insert(thumb);
                    }
                }
            }
            line.clear();
        } while (c != EOF);
    } catch (...) {
        q_log(LOG_WARNING, "gallery: no memory to read %s; nothing of it is replaced", path);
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

/* 1 when a file stands at path that is neither listed in known (what an
 * earlier gallery wrote) under name nor one of the photographs' own. */
static int someone_elses(const char *path, const std::unordered_set<std::string> &known, const char *name,
                         const RUN_PHOTOS *photos)
{
    struct stat st;
    if (lstat(path, &st) != 0 || known.count(name)) return 0;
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

static int write_index(const char *folder, const GALLERY_SETTINGS *g, const char (*images)[GALLERY_NAME_SIZE],
                       const char (*thumbs)[GALLERY_NAME_SIZE], size_t count)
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
    page += "</ul>\n</body>\n</html>\n";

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
    const int made_thumbs = lstat(thumbs, &st) != 0;
    if (!q_make_folders(thumbs, 0755)) {
        q_log(LOG_ERR, "cannot create %s", thumbs);
        return EXPORT_ERR_WRITE;
    }
    if (!mkdtemp(staging)) {
        q_log(LOG_ERR, "cannot create %s", staging);
        if (made_thumbs) rmdir(thumbs);
        return EXPORT_ERR_WRITE;
    }

    char(*images)[GALLERY_NAME_SIZE] = (char(*)[GALLERY_NAME_SIZE])calloc(count, GALLERY_NAME_SIZE);
    char(*thumb_names)[GALLERY_NAME_SIZE] = (char(*)[GALLERY_NAME_SIZE])calloc(count, GALLERY_NAME_SIZE);
    char(*staged)[GALLERY_PATH_SIZE] = (char(*)[GALLERY_PATH_SIZE])calloc(count, GALLERY_PATH_SIZE);
    EXPORT_SETTINGS *own = NULL;
    EARLIER *earlier = new (std::nothrow) EARLIER;
    RUN_PHOTOS photos = {NULL, 0};
    q_calloc(own, EXPORT_SETTINGS, 1);
    size_t exported = 0, written = 0;
    int stopped = 0, rc = EXPORT_ERR_MEMORY;
    if (!images || !thumb_names || !staged || !own || !earlier) goto done;
    earlier_gallery(folder, earlier);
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
        written++;
    }

    if (!written)
        rc = stopped ? EXPORT_ERR_CANCELLED : EXPORT_ERR_READ;
    else {
        rc = write_index(folder, &g, images, thumb_names, written);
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
    delete earlier;
    return rc;
}
