/* img_size: the size a picture's header declares, read before anything is
 * decoded, and the check every reader makes of it before it allocates.
 *
 * A picture of more than IMG_MAX_PIXELS is refused, and so is one whose
 * file holds fewer bytes than any complete file of its size could: a small
 * file that declares a huge picture is damaged, or made to exhaust memory.
 * The least bytes of each kind follow from how its data are coded: a
 * Huffman-coded JPEG spends at least one bit on every 8 x 8 block, Deflate
 * turns one byte into at most 1032, a run-length packet of TGA, PCX or BMP
 * gives at most 128, 63 or 255 pixels, and uncompressed data hold every
 * byte. Arithmetic-coded JPEG and WebP can code a plain picture in almost
 * nothing: for them only the pixel cap holds.
 *
 * Headers are read with a few small reads from the start of the file (a
 * JPEG's through libjpeg, which walks its markers to the frame header);
 * nothing is kept. No shared state: any thread. Never writes a file.
 *
 * Sections: the check, headers by kind, the dispatcher. */
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include <jpeglib.h>

#include "q_files.h"
#include "q_log.h"
#include "raw/img_fits.h"
#include "raw/img_int.h"
#include "raw/img_open.h"

// ---- the check ----

int img_size_allowed(const char *name, uint64_t width, uint64_t height, uint64_t file_bytes, uint64_t least_bytes,
                     char *why, size_t why_size)
{
    char text[200] = "";
    int rc = IMG_OK;
    const uint64_t pixels = width * height; /* both below 2^32: no overflow */
    if (width == 0 || height == 0) {
        snprintf(text, sizeof text, "its header declares a picture of %llux%llu pixels: it is damaged",
                 (unsigned long long)width, (unsigned long long)height);
        rc = IMG_ERR_DAMAGED;
    } else if (pixels > IMG_MAX_PIXELS) {
        snprintf(text, sizeof text, "the picture is %llu megapixels, more than this program opens",
                 (unsigned long long)((pixels + 500000) / 1000000));
        rc = IMG_ERR_TOO_LARGE;
    } else if (least_bytes > file_bytes) {
        snprintf(text, sizeof text,
                 "the file holds %llu bytes, too few for a picture of %llux%llu pixels: it is damaged or incomplete",
                 (unsigned long long)file_bytes, (unsigned long long)width, (unsigned long long)height);
        rc = IMG_ERR_DAMAGED;
    }
    if (rc != IMG_OK) {
        q_log(LOG_ERR, "%s: %s", name ? name : "(picture)", text);
        if (why && why_size) snprintf(why, why_size, "%s", text);
    }
    return rc;
}

int img_allegro_allowed(const char *path, IMG_KIND kind, char *why, size_t why_size)
{
    if (why && why_size) why[0] = '\0';
    IMG_DECLARED d;
    int rc = img_declared(path, kind, &d);
    if (rc != IMG_OK) return rc;
    const uint64_t pixels = (uint64_t)d.width * d.height;
    if (pixels <= IMG_ALLEGRO_PIXELS) return IMG_OK;
    char text[200];
    snprintf(text, sizeof text,
             "the picture is %llu megapixels, more than the %llu this program reads whole of this kind of file",
             (unsigned long long)((pixels + 500000) / 1000000), (unsigned long long)(IMG_ALLEGRO_PIXELS / 1000000));
    q_log(LOG_ERR, "%s: %s", path ? path : "(picture)", text);
    if (why && why_size) snprintf(why, why_size, "%s", text);
    return IMG_ERR_TOO_LARGE;
}

int img_row_allowed(const char *name, uint64_t width, char *why, size_t why_size)
{
    if (width <= IMG_MAX_ROW_PIXELS) return IMG_OK;
    char text[200];
    snprintf(text, sizeof text, "each of its rows is %llu pixels, more than the %llu this program reads at once",
             (unsigned long long)width, (unsigned long long)IMG_MAX_ROW_PIXELS);
    q_log(LOG_ERR, "%s: %s", name ? name : "(picture)", text);
    if (why && why_size) snprintf(why, why_size, "%s", text);
    return IMG_ERR_TOO_LARGE;
}

// ---- headers by kind ----

static uint16_t le16(const uint8_t *p)
{
    return (uint16_t)(p[0] | (p[1] << 8));
}

static uint32_t le32(const uint8_t *p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

static uint32_t be32(const uint8_t *p)
{
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | (uint32_t)p[3];
}

/* 1 when count bytes at offset could be read into buf. */
static int read_at(FILE *file, uint64_t offset, uint8_t *buf, size_t count)
{
    return fseeko(file, (off_t)offset, SEEK_SET) == 0 && fread(buf, 1, count, file) == count;
}

struct JPEG_HEAD_ERROR {
    struct jpeg_error_mgr base;
    jmp_buf jump;
};

static void jpeg_head_leave(j_common_ptr info)
{
    longjmp(((JPEG_HEAD_ERROR *)info->err)->jump, 1);
}

static void jpeg_head_quiet(j_common_ptr, int) {}

static int jpeg_declared(FILE *file, IMG_DECLARED *d)
{
    struct jpeg_decompress_struct info;
    JPEG_HEAD_ERROR err;
    /* the jump is set before the decoder is made, whose own memory may
     * not be had */
    memset(&info, 0, sizeof info);
    info.err = jpeg_std_error(&err.base);
    err.base.error_exit = jpeg_head_leave;
    err.base.emit_message = jpeg_head_quiet;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&info);
        return IMG_ERR_READ;
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    d->width = info.image_width;
    d->height = info.image_height;
    d->least_bytes = info.arith_code ? 0 : img_jpeg_least_bytes(d->width, d->height);
    jpeg_destroy_decompress(&info);
    return IMG_OK;
}

static int png_declared(FILE *file, IMG_DECLARED *d)
{
    uint8_t h[33];
    if (!read_at(file, 0, h, sizeof h)) return IMG_ERR_READ;
    if (memcmp(h, "\x89PNG\r\n\x1a\n", 8) != 0 || memcmp(h + 12, "IHDR", 4) != 0) return IMG_ERR_READ;
    d->width = be32(h + 16);
    d->height = be32(h + 20);
    d->least_bytes = img_png_least_bytes(d->width, d->height, h[24], h[25]);
    d->whole_rows = 1; /* libpng reads a row whole */
    return IMG_OK;
}

/* The canvas of a WebP: the VP8X header's, else the one image's. */
static int webp_declared(FILE *file, IMG_DECLARED *d)
{
    uint8_t h[30];
    if (!read_at(file, 0, h, sizeof h)) return IMG_ERR_READ;
    if (memcmp(h, "RIFF", 4) != 0 || memcmp(h + 8, "WEBP", 4) != 0) return IMG_ERR_READ;
    const uint8_t *c = h + 12, *p = h + 20;
    if (memcmp(c, "VP8X", 4) == 0) {
        d->width = 1 + (uint32_t)(p[4] | (p[5] << 8) | (p[6] << 16));
        d->height = 1 + (uint32_t)(p[7] | (p[8] << 8) | (p[9] << 16));
    } else if (memcmp(c, "VP8L", 4) == 0) {
        if (p[0] != 0x2f) return IMG_ERR_READ;
        const uint32_t bits = le32(p + 1);
        d->width = 1 + (bits & 0x3fff);
        d->height = 1 + ((bits >> 14) & 0x3fff);
    } else if (memcmp(c, "VP8 ", 4) == 0) {
        if (p[3] != 0x9d || p[4] != 0x01 || p[5] != 0x2a) return IMG_ERR_READ;
        d->width = le16(p + 6) & 0x3fff;
        d->height = le16(p + 8) & 0x3fff;
    } else {
        return IMG_ERR_READ;
    }
    d->least_bytes = 0;
    return IMG_OK;
}

static int bmp_declared(FILE *file, IMG_DECLARED *d)
{
    uint8_t h[34];
    if (!read_at(file, 0, h, 26) || h[0] != 'B' || h[1] != 'M') return IMG_ERR_READ;
    const uint32_t offset = le32(h + 10), header = le32(h + 14);
    uint32_t bits, compression = 0;
    if (header == 12) { /* the OS/2 header: 16-bit sizes */
        d->width = le16(h + 18);
        d->height = le16(h + 20);
        bits = le16(h + 24);
    } else {
        if (header < 40 || !read_at(file, 0, h, sizeof h)) return IMG_ERR_READ;
        const int32_t w = (int32_t)le32(h + 18), hh = (int32_t)le32(h + 22);
        /* a negative height is a picture stored top row first */
        d->width = w > 0 ? (uint32_t)w : 0;
        d->height = hh == INT32_MIN ? 0 : (uint32_t)(hh < 0 ? -hh : hh);
        bits = le16(h + 28);
        compression = le32(h + 30);
    }
    const uint64_t pixels = (uint64_t)d->width * d->height;
    if (compression == 0 || compression == 3 || compression == 6) /* rows as they are, each to 4 bytes */
        d->least_bytes = offset + ((uint64_t)d->width * bits + 31) / 32 * 4 * d->height;
    else if (compression == 1 || compression == 2) /* a two-byte run gives at most 255 pixels */
        d->least_bytes = offset + pixels / 255 * 2;
    else
        d->least_bytes = 0;
    d->whole_rows = 1; /* decoded a row at a time */
    return IMG_OK;
}

static int tga_declared(FILE *file, IMG_DECLARED *d)
{
    uint8_t h[18];
    if (!read_at(file, 0, h, sizeof h)) return IMG_ERR_READ;
    const unsigned type = h[2], pixel_bytes = (h[16] + 7u) / 8u;
    if ((type & ~8u) < 1 || (type & ~8u) > 3) return IMG_ERR_READ;
    d->width = le16(h + 12);
    d->height = le16(h + 14);
    const uint64_t pixels = (uint64_t)d->width * d->height;
    const uint64_t head = 18 + (uint64_t)h[0] + (h[1] ? (uint64_t)le16(h + 5) * ((h[7] + 7u) / 8u) : 0);
    if (type & 8u) /* a run-length packet: one byte and one pixel for at most 128 pixels */
        d->least_bytes = head + pixels / 128 * (1 + pixel_bytes);
    else
        d->least_bytes = head + pixels * pixel_bytes;
    d->whole_rows = 1;
    return IMG_OK;
}

static int pcx_declared(FILE *file, IMG_DECLARED *d)
{
    uint8_t h[128];
    if (!read_at(file, 0, h, sizeof h) || h[0] != 0x0a) return IMG_ERR_READ;
    const uint16_t x0 = le16(h + 4), y0 = le16(h + 6), x1 = le16(h + 8), y1 = le16(h + 10);
    d->width = x1 >= x0 ? (uint32_t)(x1 - x0) + 1 : 0;
    d->height = y1 >= y0 ? (uint32_t)(y1 - y0) + 1 : 0;
    const uint64_t data = (uint64_t)le16(h + 66) * h[65] * d->height; /* bytes a line x planes x rows */
    /* a run is two bytes for at most 63 */
    d->least_bytes = 128 + (h[2] == 1 ? data / 32 : data);
    d->whole_rows = 1;
    return IMG_OK;
}

static int tiff_declared(FILE *file, IMG_DECLARED *d)
{
    TIFF_INFO info;
    memset(&info, 0, sizeof info);
    int le = 1, rc = tiff_read_tags(file, &info, &le);
    if (rc == IMG_OK) {
        d->width = info.width;
        d->height = info.height;
        d->least_bytes = 0; /* the reader checks every strip against the file */
        d->whole_rows = info.predictor == 3;
    }
    tiff_info_free(&info);
    return rc;
}

static int fits_declared(FILE *file, IMG_DECLARED *d)
{
    FITS_HEADER h;
    int rc = read_header_cards(file, &h, NULL, NULL);
    if (rc != IMG_OK) return rc;
    d->width = (uint32_t)h.naxis1;
    d->height = (uint32_t)h.naxis2;
    d->least_bytes = 0; /* the reader checks its data against the file and says so */
    return IMG_OK;
}

uint64_t img_jpeg_least_bytes(uint64_t width, uint64_t height)
{
    return width * height / 512; /* one bit for each 8 x 8 block */
}

uint64_t img_png_least_bytes(uint64_t width, uint64_t height, unsigned bit_depth, unsigned colour_type)
{
    const unsigned channels = colour_type == 2 ? 3 : colour_type == 4 ? 2 : colour_type == 6 ? 4 : 1;
    const uint64_t row = (width * channels * bit_depth + 7) / 8 + 1; /* with its filter byte */
    return row * height / 1032;
}

// ---- the dispatcher ----

int img_declared(const char *path, IMG_KIND kind, IMG_DECLARED *declared)
{
    if (!path || !declared) return IMG_ERR_ARGS;
    memset(declared, 0, sizeof *declared);
    FILE *file = q_file_fopen_regular(path, NULL);
    if (!file) return IMG_ERR_READ;
    struct stat st;
    if (fstat(fileno(file), &st) == 0 && st.st_size > 0) declared->file_bytes = (uint64_t)st.st_size;
    int rc;
    switch (kind) {
    case IMG_KIND_JPEG: rc = jpeg_declared(file, declared); break;
    case IMG_KIND_PNG: rc = png_declared(file, declared); break;
    case IMG_KIND_WEBP: rc = webp_declared(file, declared); break;
    case IMG_KIND_BMP: rc = bmp_declared(file, declared); break;
    case IMG_KIND_TGA: rc = tga_declared(file, declared); break;
    case IMG_KIND_PCX: rc = pcx_declared(file, declared); break;
    case IMG_KIND_TIFF: rc = tiff_declared(file, declared); break;
    case IMG_KIND_FITS: rc = fits_declared(file, declared); break;
    default: rc = IMG_ERR_KIND; break;
    }
    fclose(file);
    return rc;
}

/* The name a kind's refusal gives its pictures, NULL for a kind with no
 * start of its own to tell. */
static const char *kind_words(IMG_KIND kind)
{
    switch (kind) {
    case IMG_KIND_JPEG: return "JPEG";
    case IMG_KIND_PNG: return "PNG";
    case IMG_KIND_WEBP: return "WebP";
    case IMG_KIND_BMP: return "BMP";
    case IMG_KIND_TGA: return "TGA";
    case IMG_KIND_PCX: return "PCX";
    case IMG_KIND_TIFF: return "TIFF";
    case IMG_KIND_FITS: return "FITS";
    default: return NULL;
    }
}

/* 1 when the bytes of sig (len of them) that the n bytes read reach, from
 * offset at, are the file's: a file cut within its signature still starts
 * as its kind, and is damaged rather than of another kind. */
static int has(const uint8_t *h, size_t n, size_t at, const char *sig, size_t len)
{
    if (n <= at) return 1;
    return memcmp(h + at, sig, n - at < len ? n - at : len) == 0;
}

/* 1 when the file's first bytes (n of them read, 1 at least) can start a
 * picture of the kind: its signature, or for a TGA, which has none, an
 * image type of colour-mapped, true-colour or grey pixels. */
static int starts_as(IMG_KIND kind, const uint8_t *h, size_t n)
{
    switch (kind) {
    case IMG_KIND_JPEG: return has(h, n, 0, "\xff\xd8", 2); /* its start of image: what follows may be damaged */
    case IMG_KIND_PNG: return has(h, n, 0, "\x89PNG\r\n\x1a\n", 8);
    case IMG_KIND_WEBP: return has(h, n, 0, "RIFF", 4) && has(h, n, 8, "WEBP", 4);
    case IMG_KIND_BMP: return has(h, n, 0, "BM", 2);
    case IMG_KIND_TGA: return n < 3 || ((h[2] & ~8u) >= 1 && (h[2] & ~8u) <= 3);
    case IMG_KIND_PCX: return h[0] == 0x0a;
    case IMG_KIND_TIFF:
        return has(h, n, 0, "II*\0", 4) || has(h, n, 0, "II+\0", 4) || has(h, n, 0, "MM\0*", 4) ||
               has(h, n, 0, "MM\0+", 4);
    case IMG_KIND_FITS: return has(h, n, 0, "SIMPLE  =", 9);
    default: return 1;
    }
}

int img_refuse_other_kind(const char *path, IMG_KIND kind, char *why, size_t why_size)
{
    const char *name = kind_words(kind);
    FILE *file = name && path ? q_file_fopen_regular(path, NULL) : NULL;
    if (!file) return IMG_OK;
    uint8_t h[18];
    const size_t n = fread(h, 1, sizeof h, file);
    fclose(file);
    /* an empty file says so in its own words */
    if (n == 0 || starts_as(kind, h, n)) return IMG_OK;
    char text[64];
    snprintf(text, sizeof text, "not a %s picture", name);
    q_log(LOG_ERR, "%s: %s", path, text);
    if (why && why_size) snprintf(why, why_size, "%s", text);
    return IMG_ERR_KIND;
}

int img_check_size(const char *path, IMG_KIND kind, uint32_t *width, uint32_t *height, char *why, size_t why_size)
{
    if (why && why_size) why[0] = '\0';
    IMG_DECLARED d;
    int rc = img_declared(path, kind, &d);
    /* a file of another kind under the name: its reader's words, never
     * that a picture of this kind is damaged */
    if (rc != IMG_OK && img_refuse_other_kind(path, kind, why, why_size) != IMG_OK) return IMG_ERR_KIND;
    if (rc != IMG_OK) return rc;
    rc = img_size_allowed(path, d.width, d.height, d.file_bytes, d.least_bytes, why, why_size);
    if (rc == IMG_OK && d.whole_rows) rc = img_row_allowed(path, d.width, why, why_size);
    if (rc != IMG_OK) return rc;
    if (width) *width = d.width;
    if (height) *height = d.height;
    return IMG_OK;
}
