/* lookgrid: a colour look from a .cube file. The file is read again on
 * every call (replacing it changes every photograph that uses it; a file
 * that is gone makes the effect fail), parsed line by line into a table,
 * and applied per pixel to the sRGB encoding of the photograph's values up
 * to white, by trilinear interpolation (3-D) or per channel (1-D); what is
 * above white is added back after the look, and the result is blended over
 * the photograph by the strength.
 *
 * Sections: descriptor; reading the file; pixels; apply; export.
 *
 * Holds no state: the table is allocated by the call and freed before it
 * returns; the pixels are written only after the table was read whole. The
 * file is opened without blocking and only a regular file no larger than
 * LOOKGRID_FILE_MAX is read, so a named pipe or a device named as the look
 * can neither hang nor spin a worker. The pixel pass runs as slices of the
 * host's parallel loop, each writing only its own pixels. Nothing is
 * logged (a library has no logger). */
#include "lookgrid.h"

#include <errno.h>
#include <fcntl.h>
#include <locale.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "effect.h"

#define LOOKGRID_CHUNK 16384 /* bytes read from the file at a time */

// ---- descriptor ----

static const VELT_PLUGIN_PARAM lookgrid_params[1] = {
    {"Strength", 0.0f, 100.0f, 100.0f,
     "How much of the look to apply, over the photograph as it was. Nothing happens until a file is chosen."},
};

static const VELT_PLUGIN_TEXT lookgrid_texts[1] = {
    {"Look file (.cube)", NULL,
     "A .cube file, three dimensional or one dimensional, made for pictures in the sRGB encoding, which is what "
     "nearly all of them are.",
     {.flags = VELT_PLUGIN_TEXT_PATH}},
};

static const VELT_PLUGIN lookgrid_descriptor = {
    .abi = 7,
    .id = "lookgrid",
    .name = "Colour look (.cube)",
    .description = "A colour look from a .cube file, such as a film emulation",
    .author = "Veltrano",
    .version = "1.0",
    .param_count = 1,
    .params = lookgrid_params,
    .text_count = 1,
    .texts = lookgrid_texts,
    .stage = VELT_PLUGIN_STAGE_DEVELOP,
    .apply = lookgrid_apply,
    .overlay = NULL,
    .drag = NULL,
    .color_count = 0,
    .colors = NULL,
    .pack_count = 0,
    .packs = NULL,
    .color_params = NULL,
    .colors_optional = 0,
    .toggle_params = 0,
    .max_instances = 1,
};

// ---- reading the file ----

/* Lines of an open file, read in chunks; counts every byte so that a file
 * that grows while it is read still stops at the cap. */
typedef struct LINE_READER {
    int fd;
    uint64_t total; /* bytes read from the file so far */
    size_t pos;     /* next unread byte of chunk */
    size_t len;     /* bytes in chunk */
    int ended;      /* the end of the file was met */
    int failed;     /* a read failed or the file passed the cap */
    char chunk[LOOKGRID_CHUNK];
} LINE_READER;

/* Next byte, or -1 at the end or on failure. */
static int reader_byte(LINE_READER *r)
{
    if (r->pos == r->len) {
        if (r->ended || r->failed) return -1;
        ssize_t n;
        do {
            n = read(r->fd, r->chunk, sizeof r->chunk);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) {
            if (n < 0) r->failed = 1;
            r->ended = 1;
            return -1;
        }
        r->total += (uint64_t)n;
        if (r->total > LOOKGRID_FILE_MAX) {
            r->failed = 1;
            return -1;
        }
        r->pos = 0;
        r->len = (size_t)n;
    }
    return (unsigned char)r->chunk[r->pos++];
}

/* The next line into line (LOOKGRID_LINE bytes), its line feed kept; a
 * longer line is cut at LOOKGRID_LINE - 1 characters and the rest of it is
 * skipped. 0 when nothing is left (or on failure, see r->failed). */
static size_t reader_line(LINE_READER *r, char *line)
{
    size_t n = 0;
    int c = 0;
    while (n < LOOKGRID_LINE - 1) {
        c = reader_byte(r);
        if (c < 0) break;
        line[n++] = (char)c;
        if (c == '\n') break;
    }
    line[n] = '\0';
    if (n == LOOKGRID_LINE - 1 && c != '\n')
        while ((c = reader_byte(r)) >= 0 && c != '\n') {
        }
    return n;
}

/* Reads up to count floats one after the other from p; returns how many
 * were read (the first that is missing ends it). */
static int read_floats(const char *p, float *out, int count, locale_t c_locale)
{
    for (int i = 0; i < count; i++) {
        char *end;
        float v = strtof_l(p, &end, c_locale);
        if (end == p) return i;
        out[i] = v;
        p = end;
    }
    return count;
}

/* A size line: allocates the rows; 0, or -1 to stop reading. */
static int start_table(LOOKGRID_TABLE *t, const char *number, int is_1d)
{
    if (t->entries) return -1; /* a second size line */
    char *end;
    long n = strtol(number, &end, 10);
    if (n < 2) return -1;
    if (is_1d ? n > LOOKGRID_MAX_1D : n > LOOKGRID_MAX_3D) return -1;
    size_t rows = is_1d ? (size_t)n : (size_t)n * (size_t)n * (size_t)n;
    t->entries = (float *)malloc(rows * 3 * sizeof(float));
    if (!t->entries) return -1;
    t->size = (int)n;
    t->is_1d = is_1d;
    t->expected = rows;
    t->stored = 0;
    return 0;
}

/* One line after its leading blanks: 0 to go on, -1 to stop reading. */
static int read_line(LOOKGRID_TABLE *t, const char *p, locale_t c_locale)
{
    if (*p == '\0' || *p == '\n' || *p == '\r' || *p == '#') return 0;
    if (strncmp(p, "LUT_3D_SIZE", 11) == 0) return start_table(t, p + 11, 0);
    if (strncmp(p, "LUT_1D_SIZE", 11) == 0) return start_table(t, p + 11, 1);
    if (strncmp(p, "DOMAIN_MIN", 10) == 0 || strncmp(p, "DOMAIN_MAX", 10) == 0) {
        float v[3] = {0.0f, 0.0f, 0.0f};
        read_floats(p + 10, v, 3, c_locale);
        memcpy(p[8] == 'I' ? t->domain_min : t->domain_max, v, sizeof v);
        return 0;
    }
    if (strncmp(p, "LUT_3D_INPUT_RANGE", 18) == 0 || strncmp(p, "LUT_1D_INPUT_RANGE", 18) == 0) {
        float v[2] = {0.0f, 0.0f};
        read_floats(p + 18, v, 2, c_locale);
        for (int c = 0; c < 3; c++) {
            t->domain_min[c] = v[0];
            t->domain_max[c] = v[1];
        }
        return 0;
    }
    if (!(*p == '+' || *p == '-' || *p == '.' || (*p >= '0' && *p <= '9'))) return 0; /* a title, a keyword */
    if (!t->entries || t->stored == t->expected) return -1;
    float *row = t->entries + t->stored * 3;
    if (read_floats(p, row, 3, c_locale) != 3) return -1;
    t->stored++;
    return 0;
}

void lookgrid_table_free(LOOKGRID_TABLE *table)
{
    if (!table) return;
    free(table->entries);
    table->entries = NULL;
    table->stored = table->expected = 0;
    table->size = 0;
}

/* Opens path for reading when it is a regular file within the cap: the
 * descriptor, or -1. O_NONBLOCK keeps the open of a pipe without a writer
 * from waiting; the file's kind is checked on what was opened. */
static int open_regular(const char *path)
{
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        (uint64_t)st.st_size > LOOKGRID_FILE_MAX) {
        close(fd);
        return -1;
    }
    return fd;
}

int lookgrid_read(const char *path, LOOKGRID_TABLE *table)
{
    if (!path || !table) return -1;
    memset(table, 0, sizeof *table);
    for (int c = 0; c < 3; c++) table->domain_max[c] = 1.0f;

    int rc = -1;
    LINE_READER *reader = NULL;
    locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", (locale_t)0);
    int fd = open_regular(path);
    if (fd < 0 || c_locale == (locale_t)0) goto done;
    reader = (LINE_READER *)malloc(sizeof *reader);
    if (!reader) goto done;
    reader->fd = fd;
    reader->total = 0;
    reader->pos = reader->len = 0;
    reader->ended = reader->failed = 0;

    char line[LOOKGRID_LINE];
    while (reader_line(reader, line) > 0) {
        const char *p = line;
        while (*p == ' ' || *p == '\t') p++;
        if (read_line(table, p, c_locale) != 0) break;
    }
    if (reader->failed || !table->entries || table->stored != table->expected) goto done;
    for (int c = 0; c < 3; c++)
        if (!(table->domain_max[c] > table->domain_min[c])) goto done;
    rc = 0;
done:
    if (rc != 0) lookgrid_table_free(table);
    free(reader);
    if (fd >= 0) close(fd);
    if (c_locale != (locale_t)0) freelocale(c_locale);
    return rc;
}

// ---- the sRGB curve ----

/* The curve's power is taken as 2^(k log2 x) by the short polynomials
 * below (within a few units in the last place of a float) rather than by
 * powf, so that a block of values is encoded or decoded in one loop the
 * compiler turns into vector code: the two powers per value are most of
 * the effect's time. Every value gets the same operations whether it falls
 * in the vector body or the tail of a loop, so any slicing gives the same
 * bits. */

static inline uint32_t bits_of(float f)
{
    uint32_t u;
    memcpy(&u, &f, sizeof u);
    return u;
}

static inline float float_of(uint32_t u)
{
    float f;
    memcpy(&f, &u, sizeof f);
    return f;
}

/* a when yes is non-zero, else b, chosen by bits so that neither side's
 * arithmetic is ever made conditional (which keeps the loops whole for the
 * vectoriser) */
static inline float pick(int yes, float a, float b)
{
    uint32_t mask = 0u - (uint32_t)(yes != 0);
    return float_of((bits_of(a) & mask) | (bits_of(b) & ~mask));
}

/* log2 of a normal positive float: the exponent, plus log2 of the mantissa
 * taken to [sqrt(1/2), sqrt(2)) (moving the bits by those of sqrt(1/2)
 * does both without a branch) by the series of atanh. */
static inline float curve_log2(float x)
{
    uint32_t d = bits_of(x) - 0x3f3504f3u;
    float e = (float)((int32_t)d >> 23);
    float m = float_of((d & 0x007fffffu) + 0x3f3504f3u);
    float t = (m - 1.0f) / (m + 1.0f), t2 = t * t;
    return e + t * (2.8853900818f + t2 * (0.9617966939f + t2 * (0.5770780164f + t2 * (0.4121985831f +
                                                                                      t2 * 0.3205988980f))));
}

/* 2^y: 0 below -126, infinity from 128, not a number for not a number. */
static inline float curve_exp2(float y)
{
    float c = pick(y > -126.0f, pick(y < 127.0f, y, 127.0f), -126.0f);
    float n = (c + 12582912.0f) - 12582912.0f; /* c rounded to a whole number */
    float f = c - n;                           /* -0.5..0.5 */
    float p = 1.0f + f * (0.6931471806f + f * (0.2402265070f + f * (0.0555041087f + f * (0.0096181291f +
              f * (0.0013333558f + f * (0.0001540353f + f * 0.0000152527f))))));
    float r = p * float_of((uint32_t)((int32_t)n + 127) << 23);
    r = pick(y >= 128.0f, INFINITY, r);
    r = pick(y < -126.0f, 0.0f, r);
    return pick(y == y, r, y);
}

/* Splits n linear values into their sRGB encoding up to white and what is
 * above white; values of 0 or less (or not numbers) give 0 and 0. */
static void encode_block(const float *x, float *encoded, float *excess, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        float v = pick(x[i] > 0.0f, x[i], 0.0f);
        float base = pick(v > 1.0f, 1.0f, v);
        excess[i] = v - base;
        float curve = 1.055f * curve_exp2(curve_log2(base) * (1.0f / 2.4f)) - 0.055f;
        encoded[i] = pick(base <= 0.0031308f, 12.92f * base, curve);
    }
}

/* Decodes n encoded values in place; 0 or less (or not a number) gives 0. */
static void decode_block(float *e, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        float v = e[i];
        float curve = curve_exp2(curve_log2((v + 0.055f) / 1.055f) * 2.4f);
        float d = pick(v <= 0.04045f, v / 12.92f, curve);
        e[i] = pick(v > 0.0f, d, 0.0f);
    }
}

// ---- pixels ----

#define LOOKGRID_BLOCK 256 /* pixels encoded, looked up and decoded together */

/* The table coordinate of an encoded value in channel c: 0..n-1, 0 for a
 * value that is not a number. */
static float coordinate(const LOOKGRID_TABLE *t, int c, float encoded)
{
    float v = (encoded - t->domain_min[c]) / (t->domain_max[c] - t->domain_min[c]) * (float)(t->size - 1);
    if (!(v > 0.0f)) return 0.0f;
    return v < (float)(t->size - 1) ? v : (float)(t->size - 1);
}

/* The lower lattice index of a coordinate (n - 2 at the top end) and its
 * fraction. */
static int lower(const LOOKGRID_TABLE *t, float v, float *fraction)
{
    int i = (int)v;
    if (i > t->size - 2) i = t->size - 2;
    *fraction = v - (float)i;
    return i;
}

/* The table's output (still encoded) for one encoded pixel. */
static void look_up(const LOOKGRID_TABLE *t, const float *encoded, float *out)
{
    if (t->is_1d) {
        for (int c = 0; c < 3; c++) {
            float f;
            int i = lower(t, coordinate(t, c, encoded[c]), &f);
            out[c] = (1.0f - f) * t->entries[i * 3 + c] + f * t->entries[(i + 1) * 3 + c];
        }
        return;
    }
    float fr, fg, fb;
    size_t n = (size_t)t->size;
    size_t ir = (size_t)lower(t, coordinate(t, 0, encoded[0]), &fr);
    size_t ig = (size_t)lower(t, coordinate(t, 1, encoded[1]), &fg);
    size_t ib = (size_t)lower(t, coordinate(t, 2, encoded[2]), &fb);
    const float *e000 = t->entries + ((ib * n + ig) * n + ir) * 3;
    const float *e010 = e000 + n * 3, *e001 = e000 + n * n * 3, *e011 = e001 + n * 3;
    for (int c = 0; c < 3; c++) {
        float c00 = (1.0f - fr) * e000[c] + fr * e000[3 + c];
        float c10 = (1.0f - fr) * e010[c] + fr * e010[3 + c];
        float c01 = (1.0f - fr) * e001[c] + fr * e001[3 + c];
        float c11 = (1.0f - fr) * e011[c] + fr * e011[3 + c];
        float c0 = (1.0f - fg) * c00 + fg * c10, c1 = (1.0f - fg) * c01 + fg * c11;
        out[c] = (1.0f - fb) * c0 + fb * c1;
    }
}

/* The look of count pixels (at most LOOKGRID_BLOCK) of ch floats each. */
static void look_block(const LOOKGRID_TABLE *t, float s, float *px, size_t count, size_t ch)
{
    float x[LOOKGRID_BLOCK * 3], encoded[LOOKGRID_BLOCK * 3], excess[LOOKGRID_BLOCK * 3];
    size_t n = count * 3;
    for (size_t i = 0; i < count; i++)
        for (int c = 0; c < 3; c++) x[i * 3 + c] = px[i * ch + c];
    encode_block(x, encoded, excess, n);
    for (size_t i = 0; i < count; i++) look_up(t, encoded + i * 3, encoded + i * 3);
    decode_block(encoded, n);
    for (size_t i = 0; i < n; i++) {
        float look = encoded[i] + excess[i];
        float v = s >= 1.0f ? look : x[i] + (look - x[i]) * s;
        x[i] = v > 0.0f ? v : 0.0f;
    }
    for (size_t i = 0; i < count; i++)
        for (int c = 0; c < 3; c++) px[i * ch + c] = x[i * 3 + c];
}

void lookgrid_pixel(const LOOKGRID_TABLE *t, float s, float *px)
{
    look_block(t, s, px, 1, 3);
}

/* What the pixel pass reads. */
typedef struct LOOKGRID_PASS {
    const VELT_PLUGIN_IMAGE *image;
    const LOOKGRID_TABLE *table;
    float strength; /* 0..1, above 0 */
} LOOKGRID_PASS;

void lookgrid_pixels(size_t first, size_t last, void *user)
{
    const LOOKGRID_PASS *pass = (const LOOKGRID_PASS *)user;
    size_t ch = pass->image->channels;
    for (size_t start = first; start < last; start += LOOKGRID_BLOCK) {
        size_t count = last - start < LOOKGRID_BLOCK ? last - start : LOOKGRID_BLOCK;
        look_block(pass->table, pass->strength, pass->image->rgb + start * ch, count, ch);
    }
}

// ---- apply ----

int lookgrid_apply(const VELT_PLUGIN_CALL *call)
{
    if (!effect_call_usable(call)) return -1;
    float strength = call->count > 0 ? effect_value(call, 0, 100.0f) / 100.0f : 1.0f;
    if (!(strength > 0.0f)) return 0;
    const char *path = effect_text(call, 0);
    if (!path[0]) return 0;

    LOOKGRID_TABLE table;
    if (lookgrid_read(path, &table) != 0) return -1;
    LOOKGRID_PASS pass = {call->image, &table, strength};
    call->host->parallel_for(0, (size_t)call->image->width * call->image->height, EFFECT_GRAIN_PIXELS,
                             lookgrid_pixels, &pass);
    lookgrid_table_free(&table);
    return 0;
}

// ---- export ----

const VELT_PLUGIN *velt_plugin_describe(int host_abi)
{
    return host_abi == VELT_PLUGIN_ABI_VERSION ? &lookgrid_descriptor : NULL;
}
