/* plugin_services: the services the host lends every plug-in call: text and
 * image stamps, the parallel loop and text measurement, and the stamp cache
 * that lets a watermark's text or logo be drawn once and shared.
 *
 * Sections: stamp cache; stamps; text layout; drawing; images; tables.
 *
 * Every service may run on any thread at once. Fonts are opened per call
 * and never shared; drawing changes only the calling thread's own Allegro
 * target and state, and restores them. The cache locks itself; its pointer
 * changes only in a load or unload, under the exclusive table lock, while
 * no plug-in runs, so services must be called from inside a plug-in call.
 * Files named by a plug-in (fonts, images) are opened only when they are
 * regular files, so a named pipe cannot hang a worker. An image is read
 * by the program's own readers brought down to a stamp's size, never
 * handed whole to Allegro's loader, and what they refuse is refused in
 * their words: logged, and kept for the thread's plug-in run to say
 * (plugin_service_refusal). Every bitmap drawn or read here is checked
 * against memory running out (pipe_bitmap). */
#include "plugin_host.h"
#include "plugin_int.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_ttf.h>

#include "app/velt_fonts.h"
#include "app/velt_paths.h"
#include "pipe/pipe_bitmap.h"
#include "platform/platform.h"
#include "q_common.h"
#include "q_files.h"
#include "q_mem_cache.h"
#include "q_parallel.h"
#include "q_str.h"
#include "raw/img_open.h"

#define STAMP_SHEAR 0.2126f /* slant of synthetic italic, x per y */
#define FONT_PX_MAX 4096u   /* largest font pixel size */
/* An image stamp is read brought down to at most 4096 pixels a side and 4
 * megapixels (64 MB of floats, half the stamp cache's budget): more than
 * a mark on any photograph needs, and never a whole large picture. */
#define STAMP_EDGE 4096
#define STAMP_PIXELS 4194304ull

static std::atomic<Q_MEM_CACHE *> g_stamps{NULL};

/* The words of the last refusal of a service on this thread, and whether
 * it was an image's. */
static thread_local char refusal[PLUGIN_HOST_FAILURE_SIZE];
static thread_local int refusal_of_image;

const char *plugin_service_refusal(void)
{
    return refusal;
}

int plugin_service_refused_image(void)
{
    return refusal[0] && refusal_of_image;
}

void plugin_service_forget(void)
{
    refusal[0] = '\0';
    refusal_of_image = 0;
}

/* An image refused: logged as it always was (its reader has logged the
 * reason), and the reason kept for the plug-in run in the user's words
 * ("logo.bmp: <reason>"). */
static void image_refused(const char *path, const char *reason)
{
    q_log(LOG_ERR, "plugins: cannot read the image %s", path);
    char name[128];
    platform_display_name(platform_basename(path), name, sizeof name);
    snprintf(refusal, sizeof refusal, "%s: %s", name, reason);
    refusal_of_image = 1;
}

/* A text that could not be set for want of memory. */
static void text_refused(void)
{
    q_log(LOG_ERR, "plugins: no memory to set a text");
    snprintf(refusal, sizeof refusal, "out of memory for the text");
    refusal_of_image = 0;
}

// ---- stamp cache ----

static void stamp_free(void *block)
{
    free(block);
}

void plugin_stamp_cache_reset(int make)
{
    Q_MEM_CACHE *old = g_stamps.exchange(NULL);
    q_mem_cache_destroy(&old);
    if (!make) return;
    Q_MEM_CACHE *cache = q_mem_cache_new(PLUGIN_HOST_STAMP_BUDGET, stamp_free);
    if (!cache) q_log(LOG_ERR, "plugins: no stamp cache, every watermark is drawn afresh");
    g_stamps.store(cache);
}

/* Hands a stamp to out, or caches it first: the block handed out is the
 * one the cache returns (an equal entry another thread inserted meanwhile
 * wins). Without a key or cache, or when insertion fails, it is owned. */
static void stamp_hand_out(STAMP *stamp, const unsigned char *key, size_t key_length, VELT_PLUGIN_IMAGE *out)
{
    Q_MEM_CACHE *cache = g_stamps.load();
    STAMP *handed = NULL;
    if (key && cache) {
        uint64_t bytes = ((uint64_t)stamp->width * stamp->height + 1) * 16;
        handed = (STAMP *)q_mem_cache_put(cache, key, key_length, stamp, bytes);
    }
    if (!handed) {
        stamp->owned = 1;
        handed = stamp;
    }
    out->rgb = (float *)(handed + 1);
    out->width = handed->width;
    out->height = handed->height;
    out->channels = 4;
}

static int stamp_cached(const unsigned char *key, size_t key_length, VELT_PLUGIN_IMAGE *out)
{
    Q_MEM_CACHE *cache = g_stamps.load();
    if (!key || !cache) return 0;
    STAMP *stamp = (STAMP *)q_mem_cache_get(cache, key, key_length);
    if (!stamp) return 0;
    out->rgb = (float *)(stamp + 1);
    out->width = stamp->width;
    out->height = stamp->height;
    out->channels = 4;
    return 1;
}

// ---- stamps ----

STAMP *stamp_new(uint32_t width, uint32_t height)
{
    if (width == 0 || height == 0) return NULL;
    uint64_t pixels = (uint64_t)width * height; /* < 2^64 */
    if (pixels >= UINT64_MAX / 16 || (pixels + 1) * 16 > SIZE_MAX) return NULL;
    unsigned char *block = NULL;
    q_calloc(block, unsigned char, (size_t)((pixels + 1) * 16));
    if (!block) return NULL;
    STAMP *stamp = (STAMP *)block;
    stamp->width = width;
    stamp->height = height;
    return stamp;
}

STAMP *stamp_from_bitmap(ALLEGRO_BITMAP *bitmap)
{
    if (!bitmap) return NULL;
    int w = al_get_bitmap_width(bitmap), h = al_get_bitmap_height(bitmap);
    if (w <= 0 || h <= 0) return NULL;
    STAMP *stamp = stamp_new((uint32_t)w, (uint32_t)h);
    if (!stamp) return NULL;
    ALLEGRO_LOCKED_REGION *region = al_lock_bitmap(bitmap, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_READONLY);
    if (!region) {
        free(stamp);
        return NULL;
    }
    float *px = (float *)(stamp + 1);
    for (int y = 0; y < h; y++) {
        const unsigned char *row = (const unsigned char *)region->data + (ptrdiff_t)y * region->pitch;
        for (int x = 0; x < w; x++, px += 4) {
            const unsigned char *p = row + 4 * x;
            float alpha = p[3] / 255.0f;
            /* Allegro keeps colours premultiplied; stamps hold them straight. */
            for (int c = 0; c < 3; c++) {
                float v = alpha > 0.0f ? (p[c] / 255.0f) / alpha : 0.0f;
                px[c] = v < 1.0f ? v : 1.0f;
            }
            px[3] = alpha;
        }
    }
    al_unlock_bitmap(bitmap);
    return stamp;
}

void host_release(VELT_PLUGIN_IMAGE *image)
{
    if (!image || !image->rgb) return;
    STAMP *stamp = (STAMP *)image->rgb - 1;
    if (stamp->owned) {
        free(stamp);
    } else if (!q_mem_cache_release(g_stamps.load(), stamp)) {
        q_log(LOG_ERR, "plugins: a stamp was given back that the host does not hold");
    }
    image->rgb = NULL;
    image->width = image->height = image->channels = 0;
}

// ---- text layout ----

/* Opens path only when it is a regular file; st gets its entry. -1 for a
 * missing file, a folder, a pipe or a device: opening a pipe would block. */
static int open_regular(const char *path, struct stat *st)
{
    int fd = q_file_open_regular(path, st);
    return fd < 0 ? -1 : fd;
}

static int is_regular_file(const char *path)
{
    struct stat st;
    int fd = open_regular(path, &st);
    if (fd < 0) return 0;
    close(fd);
    return 1;
}

/* A font file loaded with memory bitmaps; NULL when it is not a regular
 * file or does not load. */
static ALLEGRO_FONT *load_font_file(const char *path, int px)
{
    struct stat st;
    int fd = open_regular(path, &st);
    if (fd < 0) return NULL;
    /* The font reads the descriptor that was checked, so the file cannot
     * be swapped for a pipe in between. The font owns the file from here,
     * also when loading fails (Allegro closes it then). */
    ALLEGRO_FILE *file = al_fopen_fd(fd, "rb");
    if (!file) {
        close(fd);
        return NULL;
    }
    ALLEGRO_STATE state;
    al_store_state(&state, ALLEGRO_STATE_NEW_BITMAP_PARAMETERS);
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    ALLEGRO_FONT *font = al_load_ttf_font_f(file, path, px, 0);
    al_restore_state(&state);
    return font;
}

static ALLEGRO_FONT *load_interface_font(int px)
{
    ALLEGRO_STATE state;
    al_store_state(&state, ALLEGRO_STATE_NEW_BITMAP_PARAMETERS);
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    ALLEGRO_FONT *font = velt_font_at(px);
    al_restore_state(&state);
    return font;
}

/* Calls fn(line, length, index, user) for every line of text: split at line
 * feeds, a carriage return ending a line dropped. A byte that is no part of
 * a UTF-8 character is set as "\xhh" (q_utf8_escape): Allegro would end
 * the line there, or measure and draw it for ever when it decodes past
 * U+10FFFF. Returns the line count; 0 when there was no memory for the
 * escaped text (said as the refusal). */
template <typename Fn> static int for_lines(const char *text, Fn fn)
{
    char *escaped = NULL;
    if (!str_is_valid_utf8(text, strlen(text))) {
        const size_t size = q_utf8_escaped_length(text) + 1;
        escaped = (char *)malloc(size);
        if (!escaped) {
            text_refused();
            return 0;
        }
        q_utf8_escape(text, escaped, size);
        text = escaped;
    }
    int index = 0;
    const char *p = text;
    for (;;) {
        const char *end = strchr(p, '\n');
        size_t n = end ? (size_t)(end - p) : strlen(p);
        size_t shown = n > 0 && p[n - 1] == '\r' ? n - 1 : n;
        fn(p, shown, index++);
        if (!end) break;
        p = end + 1;
    }
    free(escaped);
    return index;
}

/* Allegro width of a line given by pointer and length. */
static int line_width(ALLEGRO_FONT *font, const char *line, size_t n)
{
    ALLEGRO_USTR_INFO info;
    const ALLEGRO_USTR *u = al_ref_buffer(&info, line, n);
    return al_get_ustr_width(font, u);
}

void text_set_close(TEXT_SET *set)
{
    if (!set) return;
    if (set->font) al_destroy_font(set->font);
    memset(set, 0, sizeof *set);
}

int text_set_open(const VELT_PLUGIN_TEXT_STYLE *style, int quiet, TEXT_SET *set)
{
    if (!set) return -1;
    memset(set, 0, sizeof *set);
    if (!style || !style->text || !style->text[0] || style->pixel_size == 0) return -1;
    unsigned asked = (unsigned)style->pixel_size;
    int px = (int)(asked < FONT_PX_MAX ? asked : FONT_PX_MAX);

    char file[4096] = "";
    if (style->font_path && style->font_path[0]) {
        if (is_regular_file(style->font_path)) {
            snprintf(file, sizeof file, "%s", style->font_path);
        } else if (!quiet) {
            q_log(LOG_WARNING, "plugins: the font %s is not here, the text is set in DejaVu Sans", style->font_path);
        }
    }
    if (!file[0] && data_path(file, sizeof file, "fonts/DejaVuSans.ttf") != 0) file[0] = 0;

    int want_bold = style->bold != 0, want_italic = style->italic != 0;
    int synth_bold = 0, synth_italic = 0;
    ALLEGRO_FONT *font = NULL;
    if (file[0]) {
        if (!want_bold && !want_italic) {
            font = load_font_file(file, px);
        } else {
            char face[4096];
            if (font_path_variant(file, want_bold, want_italic, face, sizeof face))
                font = load_font_file(face, px);
            if (!font) {
                font = load_font_file(file, px);
                synth_bold = want_bold;
                synth_italic = want_italic;
            }
        }
    }
    if (!font) {
        font = load_interface_font(px);
        synth_bold = want_bold;
        synth_italic = want_italic;
    }
    if (!font) return -1;

    set->font = font;
    set->ascent = al_get_font_ascent(font);
    set->descent = al_get_font_descent(font);
    set->line_height = al_get_font_line_height(font);
    if (set->line_height < 1) set->line_height = px;
    float spacing = style->line_spacing > 0.0f ? style->line_spacing : 1.0f;
    set->line_step = (float)set->line_height * spacing;
    set->strokes = synth_bold ? (asked > 55 ? px / 28 : 1) : 0;
    set->shear = synth_italic ? STAMP_SHEAR : 0.0f;
    int widest = 0;
    /* measuring caches the glyphs in bitmaps of the font's own */
    const uint64_t mark = pipe_bitmap_mark();
    int lines = for_lines(style->text, [&](const char *line, size_t n, int) {
        int w = line_width(font, line, n);
        if (w > widest) widest = w;
    });
    if (pipe_bitmap_failed_since(mark)) {
        text_set_close(set);
        text_refused();
        return -1;
    }
    if (lines == 0) { /* no memory for its escaped form: refused as such */
        text_set_close(set);
        return -1;
    }
    set->widest = widest;
    set->left_pad = (int)ceilf((float)set->descent * set->shear);
    set->width = widest + set->strokes + set->left_pad + (int)ceilf((float)set->ascent * set->shear);
    set->height = (int)ceilf((float)(lines - 1) * set->line_step) + set->line_height;
    if (set->width <= 0 || set->height <= 0) {
        text_set_close(set);
        return -1;
    }
    return 0;
}

int host_measure_text(const VELT_PLUGIN_TEXT_STYLE *style, int *w, int *h)
{
    if (!style || !w || !h) return -1;
    TEXT_SET set;
    if (text_set_open(style, 1, &set) != 0) return -1;
    *w = set.width;
    *h = set.height;
    text_set_close(&set);
    return 0;
}

// ---- drawing ----

/* Builds the 'T' key; 0 when the text is too long to be cached. */
static size_t text_key(const VELT_PLUGIN_TEXT_STYLE *style, unsigned char *key, size_t size)
{
    const char *path = style->font_path ? style->font_path : "";
    size_t pl = strlen(path), tl = strlen(style->text);
    if (pl + tl + 41 > PLUGIN_HOST_KEY_MAX || pl + tl + 15 > size) return 0;
    float spacing = style->line_spacing > 0.0f ? style->line_spacing : 1.0f;
    unsigned char *p = key;
    *p++ = 'T';
    memcpy(p, &style->pixel_size, 4), p += 4;
    memcpy(p, &spacing, 4), p += 4;
    *p++ = style->bold ? 1 : 0;
    *p++ = style->italic ? 1 : 0;
    *p++ = style->underline ? 1 : 0;
    *p++ = style->strike ? 1 : 0;
    *p++ = (unsigned char)style->align;
    memcpy(p, path, pl + 1), p += pl + 1;
    memcpy(p, style->text, tl), p += tl;
    return (size_t)(p - key);
}

/* Fills whole pixels of a bar with opaque white, clipped to the stamp. */
static void stamp_bar(STAMP *stamp, float left, float right, float top, float thickness)
{
    long x0 = (long)floorf(left), x1 = (long)ceilf(right);
    long y0 = (long)floorf(top), y1 = (long)ceilf(top + thickness);
    if (x0 < 0) x0 = 0;
    if (y0 < 0) y0 = 0;
    if (x1 > (long)stamp->width) x1 = (long)stamp->width;
    if (y1 > (long)stamp->height) y1 = (long)stamp->height;
    float *px = (float *)(stamp + 1);
    for (long y = y0; y < y1; y++)
        for (long x = x0; x < x1; x++)
            for (int c = 0; c < 4; c++) px[((size_t)y * stamp->width + (size_t)x) * 4 + c] = 1.0f;
}

/* Left edge of a line of width lw, by the style's alignment. */
static float line_left(const VELT_PLUGIN_TEXT_STYLE *style, const TEXT_SET *set, int lw)
{
    float x0 = (float)set->left_pad;
    if (style->align == 1) x0 += (float)(set->widest - lw) * 0.5f;
    else if (style->align == 2) x0 += (float)(set->widest - lw);
    return x0;
}

/* Draws a laid-out text into a new stamp block; NULL on failure. */
static STAMP *text_draw(const VELT_PLUGIN_TEXT_STYLE *style, const TEXT_SET *set)
{
    /* in the byte order the stamp reads, so that no lock converts */
    ALLEGRO_BITMAP *bitmap = pipe_bitmap_new(set->width, set->height, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE);
    if (!bitmap) {
        text_refused();
        return NULL;
    }
    const uint64_t mark = pipe_bitmap_mark();
    ALLEGRO_STATE state;
    al_store_state(&state, ALLEGRO_STATE_TARGET_BITMAP | ALLEGRO_STATE_BLENDER);
    al_set_target_bitmap(bitmap);
    al_clear_to_color(al_map_rgba(0, 0, 0, 0));
    al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_INVERSE_ALPHA);
    ALLEGRO_COLOR white = al_map_rgba(255, 255, 255, 255);
    for_lines(style->text, [&](const char *line, size_t n, int i) {
        int lw = line_width(set->font, line, n);
        float y0 = (float)i * set->line_step;
        float x0 = line_left(style, set, lw);
        ALLEGRO_TRANSFORM t;
        al_identity_transform(&t);
        if (set->shear != 0.0f) {
            /* x moves right by shear x (baseline - y): glyphs slant forwards
             * about their own baseline */
            float baseline = y0 + (float)set->ascent;
            t.m[1][0] = -set->shear;
            t.m[3][0] = set->shear * baseline;
        }
        al_use_transform(&t);
        ALLEGRO_USTR_INFO info;
        const ALLEGRO_USTR *u = al_ref_buffer(&info, line, n);
        for (int k = 0; k <= set->strokes; k++) al_draw_ustr(set->font, white, x0 + (float)k, y0, 0, u);
        al_identity_transform(&t);
        al_use_transform(&t);
    });
    al_restore_state(&state);
    /* the glyphs drawn were cached in bitmaps of the font's own */
    STAMP *stamp = pipe_bitmap_failed_since(mark) ? NULL : stamp_from_bitmap(bitmap);
    al_destroy_bitmap(bitmap);
    if (!stamp) {
        text_refused();
        return NULL;
    }
    /* Bars are opaque white like the glyphs, so filling them after the
     * conversion gives the same pixels as drawing them before it. */
    if (stamp && (style->underline || style->strike)) {
        float thick = set->line_height < 28 ? 1.0f : (float)(set->line_height / 14);
        for_lines(style->text, [&](const char *line, size_t n, int i) {
            int lw = line_width(set->font, line, n);
            if (lw <= 0) return;
            float y0 = (float)i * set->line_step, x0 = line_left(style, set, lw);
            float right = x0 + (float)lw + (float)set->strokes;
            if (style->underline)
                stamp_bar(stamp, x0, right, y0 + (float)set->ascent + (float)(set->descent > 2 ? set->descent / 3 : 1), thick);
            if (style->strike)
                stamp_bar(stamp, x0, right, y0 + (float)set->ascent - 0.3f * (float)set->ascent - 0.5f * thick, thick);
        });
    }
    return stamp;
}

int host_render_text_ex(const VELT_PLUGIN_TEXT_STYLE *style, VELT_PLUGIN_IMAGE *out)
{
    if (!style || !style->text || !style->text[0] || !out || style->pixel_size == 0) return -1;
    unsigned char key[PLUGIN_HOST_KEY_MAX];
    size_t key_length = text_key(style, key, sizeof key);
    if (key_length && stamp_cached(key, key_length, out)) return 0;
    TEXT_SET set;
    if (text_set_open(style, 0, &set) != 0) return -1;
    STAMP *stamp = text_draw(style, &set);
    text_set_close(&set);
    if (!stamp) return -1;
    stamp_hand_out(stamp, key_length ? key : NULL, key_length, out);
    return 0;
}

int host_render_text(const char *text, int pixel_size, VELT_PLUGIN_IMAGE *out)
{
    VELT_PLUGIN_TEXT_STYLE style;
    memset(&style, 0, sizeof style);
    style.text = text;
    style.pixel_size = pixel_size;
    style.line_spacing = 1.0f;
    return host_render_text_ex(&style, out);
}

// ---- images ----

int host_load_image(const char *path, VELT_PLUGIN_IMAGE *out)
{
    if (!path || !path[0] || !out) return -1;
    struct stat st;
    int fd = open_regular(path, &st);
    if (fd < 0) {
        image_refused(path, img_failure_reason(path, 1, img_open_strerror(IMG_ERR_READ)));
        return -1;
    }
    close(fd);
    unsigned char key[PLUGIN_HOST_KEY_MAX];
    size_t pl = strlen(path), key_length = 0;
    if (pl + 41 <= PLUGIN_HOST_KEY_MAX) {
        /* The file as the thumbnails tell it: its modification time to the
         * nanosecond, so a file rewritten within the same second is new;
         * and its change time and inode, which a copy that keeps the times
         * and the size (cp -p, a restore) still sets anew, where the
         * modification time and the size alone would stamp the old
         * picture until the program ends. */
        const int64_t time = (int64_t)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec;
        const int64_t size = (int64_t)st.st_size;
        const int64_t changed = (int64_t)st.st_ctim.tv_sec * 1000000000 + st.st_ctim.tv_nsec;
        const uint64_t inode = (uint64_t)st.st_ino, device = (uint64_t)st.st_dev;
        key[0] = 'I';
        memcpy(key + 1, &time, 8);
        memcpy(key + 9, &size, 8);
        memcpy(key + 17, &changed, 8);
        memcpy(key + 25, &inode, 8);
        memcpy(key + 33, &device, 8);
        memcpy(key + 41, path, pl);
        key_length = pl + 41;
        if (stamp_cached(key, key_length, out)) return 0;
    }
    /* through the thumbnails' readers, brought down to a stamp's size:
     * what they refuse, in their words */
    int code = IMG_OK;
    char why[256] = "";
    ALLEGRO_BITMAP *bitmap = img_picture_small(path, STAMP_EDGE, STAMP_PIXELS, &code, why, sizeof why);
    if (!bitmap) {
        image_refused(path, img_failure_reason(path, code == IMG_ERR_READ, why[0] ? why : img_open_strerror(code)));
        return -1;
    }
    STAMP *stamp = stamp_from_bitmap(bitmap);
    al_destroy_bitmap(bitmap);
    if (!stamp) {
        image_refused(path, "out of memory for the picture");
        return -1;
    }
    stamp_hand_out(stamp, key_length ? key : NULL, key_length, out);
    return 0;
}

// ---- copies, the loop and the tables ----

/* Replaces a (possibly shared) stamp in out by an owned copy. */
static int own_copy(int rc, VELT_PLUGIN_IMAGE *out)
{
    if (rc != 0) return rc;
    STAMP *copy = stamp_new(out->width, out->height);
    if (!copy) {
        host_release(out);
        return -1;
    }
    memcpy(copy + 1, out->rgb, (size_t)out->width * out->height * 16);
    copy->owned = 1;
    host_release(out);
    out->rgb = (float *)(copy + 1);
    out->width = copy->width;
    out->height = copy->height;
    out->channels = 4;
    return 0;
}

int host_render_text_copy(const char *text, int pixel_size, VELT_PLUGIN_IMAGE *out)
{
    return own_copy(host_render_text(text, pixel_size, out), out);
}

int host_load_image_copy(const char *path, VELT_PLUGIN_IMAGE *out)
{
    return own_copy(host_load_image(path, out), out);
}

struct LOOP_ARGS {
    void (*fn)(size_t, size_t, void *);
    void *user;
};

static void loop_part(uint64_t first, uint64_t last, void *user)
{
    const LOOP_ARGS *args = (const LOOP_ARGS *)user;
    args->fn((size_t)first, (size_t)last, args->user);
}

int host_parallel_for(size_t begin, size_t end, size_t grain, void (*fn)(size_t, size_t, void *), void *user)
{
    if (!fn) return 0;
    LOOP_ARGS args = {fn, user};
    return q_parallel_for(begin, end, grain, loop_part, &args);
}

static const VELT_PLUGIN_HOST host_services = {
    host_render_text, host_load_image, host_release, host_parallel_for, host_render_text_ex, host_measure_text,
};

static const VELT_PLUGIN_HOST host_services_legacy = {
    host_render_text_copy, host_load_image_copy, host_release, host_parallel_for, host_render_text_ex,
    host_measure_text,
};

const VELT_PLUGIN_HOST *plugin_host_services(void)
{
    return &host_services;
}

const VELT_PLUGIN_HOST *plugin_host_services_legacy(void)
{
    return &host_services_legacy;
}
