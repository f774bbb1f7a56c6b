/* img_rows: BMP, TGA and PCX pictures decoded by the program itself, a row
 * at a time, into the streaming reduction of img_shrink (a thumbnail, a
 * small linear picture) or straight into a whole linear picture, so that
 * a small picture of a large one costs what the small picture costs: a
 * run-length BMP or TGA of a few megabytes can declare half a gigapixel,
 * which Allegro's loader would allocate whole before it read a row.
 *
 * The layouts read: BMP with the Windows (40 bytes and more) or OS/2
 * header, 1, 2, 4 or 8 bits of palette index (plain, or run-length coded
 * at 8 and 4 bits), 16 or 32 bits with colour masks, 24 or 32 bits of
 * B, G, R; TGA of colour-mapped, true-colour (15, 16, 24 or 32 bits) or
 * grey pixels, plain or run-length coded, from any corner; PCX of one
 * plane of 8-bit palette indices or three planes of 8-bit R, G, B. Any
 * other layout is left to Allegro's loader (IMG_ERR_KIND, without words).
 *
 * Pixels come as R, G, B, A bytes with the colours multiplied by alpha
 * (rounded down), as the loader gives them: a 32-bit TGA always has
 * alpha; a 32-bit BMP without masks has it when any pixel's fourth byte
 * is not 0 (else the byte is padding); a BMP whose masks give alpha has
 * it; palettes are opaque. Pixels a run-length BMP skips take palette
 * entry 0, an index past the palette black. A run-length TGA or PCX
 * whose data end before its last row is refused as damaged; a run-length
 * BMP may end early (its last rows take entry 0).
 *
 * The size the header declares is checked (img_check_size, which also
 * holds a row to IMG_MAX_ROW_PIXELS: rows are decoded whole) before
 * anything is allocated for the pixels. Rows stored bottom first are fed
 * to the reduction in reverse and the small picture turned over after.
 *
 * No shared state: any thread. Never writes a file.
 *
 * Sections: input, headers, rows, entry points. */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "pipe/pipe_image.h"
#include "q_common.h"
#include "q_files.h"
#include "q_log.h"
#include "raw/img_int.h"
#include "raw/img_kind.h"
#include "raw/img_open.h"

// ---- input ----

#define ROWS_CHUNK 65536 /* bytes read from the file at once */

/* The file read forward a chunk at a time. */
struct ROWS_IN {
    FILE *file;
    uint8_t *chunk;
    size_t pos, len;
    int ended; /* no more bytes: the end of the file or a failed read */
};

/* 1 with the next byte in *b, or 0 at the end of the file. */
static inline int in_byte(ROWS_IN *in, uint8_t *b)
{
    if (in->pos == in->len) {
        if (in->ended) return 0;
        in->len = fread(in->chunk, 1, ROWS_CHUNK, in->file);
        in->pos = 0;
        if (in->len == 0) {
            in->ended = 1;
            return 0;
        }
    }
    *b = in->chunk[in->pos++];
    return 1;
}

/* 1 when n bytes were read into out (NULL: skipped). */
static int in_bytes(ROWS_IN *in, uint8_t *out, size_t n)
{
    while (n > 0) {
        if (in->pos == in->len) {
            uint8_t b;
            if (!in_byte(in, &b)) return 0;
            in->pos--;
        }
        size_t k = in->len - in->pos < n ? in->len - in->pos : n;
        if (out) {
            memcpy(out, in->chunk + in->pos, k);
            out += k;
        }
        in->pos += k;
        n -= k;
    }
    return 1;
}

/* Starts reading at offset; 0, or -1 when the file cannot seek there. */
static int in_seek(ROWS_IN *in, uint64_t offset)
{
    in->pos = in->len = 0;
    in->ended = 0;
    return fseeko(in->file, (off_t)offset, SEEK_SET) == 0 ? 0 : -1;
}

// ---- headers ----

/* How a pixel's bytes are read. */
enum ROWS_LAYOUT {
    ROWS_INDEX,  /* bits of palette index, packed high bits first */
    ROWS_MASKS,  /* a 16- or 32-bit little-endian word and a mask for each channel */
    ROWS_BGR,    /* 3 or 4 bytes B, G, R (, A) */
    ROWS_TGA16,  /* 15 or 16 bits x R5 G5 B5, little-endian */
    ROWS_GREY,   /* one byte of grey */
    ROWS_PLANES, /* PCX: the row's planes one after the other, bytes_per_line each */
};

/* Run-length coding. */
enum ROWS_CODING { ROWS_PLAIN, ROWS_BMP_RLE8, ROWS_BMP_RLE4, ROWS_TGA_RLE, ROWS_PCX_RLE };

struct ROWS {
    const char *path;
    ROWS_IN in;
    uint32_t width, height;  /* pixels */
    int bottom_up;           /* rows come bottom row first */
    int right_to_left;       /* TGA: a row's pixels come right to left */
    int alpha;               /* 1: the fourth byte is alpha (colours multiplied by it) */
    ROWS_LAYOUT layout;
    ROWS_CODING coding;
    unsigned bits;           /* bits of a pixel in the file */
    unsigned planes;         /* PCX: 1 or 3 */
    size_t stride;           /* bytes of a stored row (plain), or of a PCX row's planes */
    uint32_t palette_first;  /* TGA: the index of the first entry */
    uint32_t palette_count;  /* entries, at most 256 */
    uint8_t palette[256][4]; /* R, G, B, A */
    uint32_t mask[4];        /* ROWS_MASKS: R, G, B, A (0: none) */
    unsigned shift[4];
    uint32_t top[4];         /* each mask shifted down */
    uint8_t *raw;            /* one stored row, or one decoded PCX row */
    uint32_t given;          /* rows given so far */
    /* BMP run-length state */
    uint32_t x;              /* the next pixel of the row being decoded */
    uint32_t blank;          /* rows of entry 0 owed by a jump */
    int done;                /* the end of the picture was met */
    /* TGA and PCX run-length state */
    uint32_t run;            /* pixels (bytes for PCX) left of the packet */
    int literal;             /* TGA: 1 a raw packet */
    uint8_t run_pixel[4];    /* TGA: the pixel repeated; PCX: byte 0 the byte */
};

static uint16_t le16(const uint8_t *p)
{
    return (uint16_t)(p[0] | (p[1] << 8));
}

static uint32_t le32(const uint8_t *p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

static uint64_t rows_file_size(FILE *file)
{
    struct stat st;
    return fstat(fileno(file), &st) == 0 && st.st_size > 0 ? (uint64_t)st.st_size : 0;
}

/* 1 when count bytes at offset of the file could be read into buf. */
static int read_at(ROWS *r, uint64_t offset, uint8_t *buf, size_t count)
{
    return in_seek(&r->in, offset) == 0 && in_bytes(&r->in, buf, count);
}

static void set_mask(ROWS *r, int c, uint32_t mask)
{
    r->mask[c] = mask;
    r->shift[c] = 0;
    r->top[c] = 0;
    if (!mask) return;
    while (!((mask >> r->shift[c]) & 1)) r->shift[c]++;
    r->top[c] = mask >> r->shift[c];
}

/* The palette of count entries of size bytes (B, G, R first) at offset;
 * entries past it are black. 0, or -1 when they cannot be read. */
static int read_palette(ROWS *r, uint64_t offset, uint32_t count, unsigned size)
{
    for (int i = 0; i < 256; i++) {
        r->palette[i][0] = r->palette[i][1] = r->palette[i][2] = 0;
        r->palette[i][3] = 255;
    }
    if (count > 256) count = 256;
    r->palette_count = count;
    if (!count) return 0;
    uint8_t entries[256 * 4];
    if (!read_at(r, offset, entries, (size_t)count * size)) return -1;
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t *e = entries + (size_t)i * size;
        if (size == 2) { /* a TGA entry of 15 or 16 bits */
            const unsigned v = le16(e);
            r->palette[i][0] = (uint8_t)(((v >> 10) & 31) * 255 / 31);
            r->palette[i][1] = (uint8_t)(((v >> 5) & 31) * 255 / 31);
            r->palette[i][2] = (uint8_t)((v & 31) * 255 / 31);
        } else {
            r->palette[i][0] = e[2];
            r->palette[i][1] = e[1];
            r->palette[i][2] = e[0];
        }
    }
    return 0;
}

/* 1 when any pixel's fourth byte of a plain 32-bit BMP is not 0. */
static int bmp_any_alpha(ROWS *r, uint64_t offset)
{
    if (in_seek(&r->in, offset) != 0) return 0;
    const uint64_t bytes = (uint64_t)r->stride * r->height;
    uint8_t b[4];
    for (uint64_t i = 0; i < bytes / 4; i++) {
        if (!in_bytes(&r->in, b, 4)) return 0;
        if (b[3]) return 1;
    }
    return 0;
}

/* IMG_OK, or IMG_ERR_KIND for a layout this reader leaves to Allegro. */
static int bmp_header(ROWS *r, uint64_t *data_at)
{
    uint8_t h[14 + 124 + 16];
    memset(h, 0, sizeof h);
    if (!read_at(r, 0, h, 18) || h[0] != 'B' || h[1] != 'M') return IMG_ERR_READ;
    const uint32_t offset = le32(h + 10), header = le32(h + 14);
    uint32_t compression = 0, used = 0;
    int32_t height;
    unsigned entry = 4;
    if (header == 12) { /* OS/2 1.x: 16-bit sizes, stored bottom row first, 3-byte palette */
        if (!read_at(r, 0, h, 26)) return IMG_ERR_READ;
        r->width = le16(h + 18);
        height = le16(h + 20);
        r->bits = le16(h + 24);
        entry = 3;
    } else if (header >= 40 && header <= 124) {
        if (!read_at(r, 0, h, 14 + header)) return IMG_ERR_READ;
        r->width = le32(h + 18);
        height = (int32_t)le32(h + 22);
        r->bits = le16(h + 28);
        compression = le32(h + 30);
        used = le32(h + 46);
        /* the OS/2 2.x header's codes 3 and 4 are Huffman and 24-bit runs */
        if (header == 64 && compression > 2) return IMG_ERR_KIND;
    } else {
        return IMG_ERR_KIND;
    }
    if (height == INT32_MIN) return IMG_ERR_KIND;
    r->bottom_up = height > 0;
    r->height = (uint32_t)(height < 0 ? -height : height);
    uint64_t palette_at = 14 + (uint64_t)header;
    if (compression == 3 || compression == 6) {
        /* after a 40-byte header three masks (four with alpha) follow it */
        const unsigned masks = compression == 6 ? 4 : 3;
        if (header == 40) {
            if (!read_at(r, 14 + 40, h + 14 + 40, masks * 4)) return IMG_ERR_READ;
            palette_at += masks * 4;
        }
        if (r->bits != 16 && r->bits != 32) return IMG_ERR_KIND;
        r->layout = ROWS_MASKS;
        for (unsigned c = 0; c < 4; c++) set_mask(r, (int)c, c < masks || header >= 56 ? le32(h + 54 + c * 4) : 0);
        r->alpha = r->mask[3] != 0;
    } else if (compression == 1 || compression == 2) {
        if (r->bits != (compression == 1 ? 8u : 4u)) return IMG_ERR_KIND;
        r->layout = ROWS_INDEX;
        r->coding = compression == 1 ? ROWS_BMP_RLE8 : ROWS_BMP_RLE4;
    } else if (compression == 0) {
        if (r->bits == 1 || r->bits == 2 || r->bits == 4 || r->bits == 8) {
            r->layout = ROWS_INDEX;
        } else if (r->bits == 16) { /* x R5 G5 B5 */
            r->layout = ROWS_MASKS;
            set_mask(r, 0, 0x7c00);
            set_mask(r, 1, 0x03e0);
            set_mask(r, 2, 0x001f);
            set_mask(r, 3, 0);
        } else if (r->bits == 24 || r->bits == 32) {
            r->layout = ROWS_BGR;
        } else {
            return IMG_ERR_KIND;
        }
    } else {
        return IMG_ERR_KIND;
    }
    if (r->layout == ROWS_INDEX) {
        uint32_t count = used ? used : 1u << r->bits;
        /* no more entries than lie between the header and the pixels */
        const uint64_t room = offset > palette_at ? (offset - palette_at) / entry : 0;
        if (count > room) count = (uint32_t)room;
        if (read_palette(r, palette_at, count, entry) != 0) return IMG_ERR_READ;
    }
    r->stride = (size_t)(((uint64_t)r->width * r->bits + 31) / 32 * 4);
    *data_at = offset;
    if (r->layout == ROWS_BGR && r->bits == 32) r->alpha = bmp_any_alpha(r, offset);
    return IMG_OK;
}

static int tga_header(ROWS *r, uint64_t *data_at)
{
    uint8_t h[18];
    if (!read_at(r, 0, h, sizeof h)) return IMG_ERR_READ;
    const unsigned type = h[2], depth = h[16], descriptor = h[17];
    const unsigned entry_bits = h[7], entry = (entry_bits + 7) / 8;
    const uint32_t map_first = le16(h + 3), map_count = le16(h + 5);
    r->width = le16(h + 12);
    r->height = le16(h + 14);
    r->bottom_up = !(descriptor & 0x20);
    r->right_to_left = (descriptor & 0x10) != 0;
    r->bits = depth;
    r->coding = type & 8 ? ROWS_TGA_RLE : ROWS_PLAIN;
    const uint64_t map_at = 18 + (uint64_t)h[0];
    *data_at = map_at + (h[1] ? (uint64_t)map_count * entry : 0);
    switch (type & ~8u) {
    case 1: /* colour-mapped: 8-bit indices into 15-, 16-, 24- or 32-bit entries */
        if (!h[1] || depth != 8 || (entry_bits != 15 && entry_bits != 16 && entry_bits != 24 && entry_bits != 32))
            return IMG_ERR_KIND;
        r->layout = ROWS_INDEX;
        r->palette_first = map_first;
        if (read_palette(r, map_at, map_count, entry) != 0) return IMG_ERR_READ;
        if (map_count > 256) r->palette_count = 256;
        return IMG_OK;
    case 2:
        if (depth == 15 || depth == 16) {
            r->layout = ROWS_TGA16;
        } else if (depth == 24 || depth == 32) {
            r->layout = ROWS_BGR;
            r->alpha = depth == 32;
        } else {
            return IMG_ERR_KIND;
        }
        return IMG_OK;
    case 3:
        if (depth != 8) return IMG_ERR_KIND;
        r->layout = ROWS_GREY;
        return IMG_OK;
    default: return IMG_ERR_KIND;
    }
}

static int pcx_header(ROWS *r, uint64_t *data_at)
{
    uint8_t h[128];
    if (!read_at(r, 0, h, sizeof h) || h[0] != 0x0a) return IMG_ERR_READ;
    const uint16_t x0 = le16(h + 4), y0 = le16(h + 6), x1 = le16(h + 8), y1 = le16(h + 10);
    r->width = x1 >= x0 ? (uint32_t)(x1 - x0) + 1 : 0;
    r->height = y1 >= y0 ? (uint32_t)(y1 - y0) + 1 : 0;
    r->bits = h[3];
    r->planes = h[65];
    const uint32_t line = le16(h + 66);
    if (h[3] != 8 || (r->planes != 1 && r->planes != 3) || h[2] > 1) return IMG_ERR_KIND;
    if (line < r->width) return IMG_ERR_DAMAGED;
    r->layout = ROWS_PLANES;
    r->coding = h[2] == 1 ? ROWS_PCX_RLE : ROWS_PLAIN;
    r->stride = (size_t)line * r->planes;
    *data_at = 128;
    if (r->planes == 1) {
        /* the 256 colours follow a byte 12 at the end of the file */
        const uint64_t size = rows_file_size(r->in.file);
        uint8_t rgb[769];
        if (size < 128 + 769 || !read_at(r, size - 769, rgb, sizeof rgb) || rgb[0] != 12) return IMG_ERR_DAMAGED;
        for (int i = 0; i < 256; i++) {
            r->palette[i][0] = rgb[1 + i * 3];
            r->palette[i][1] = rgb[2 + i * 3];
            r->palette[i][2] = rgb[3 + i * 3];
            r->palette[i][3] = 255;
        }
        r->palette_count = 256;
    }
    return IMG_OK;
}

/* Opens the picture at path: IMG_OK with r ready for its first row, or
 * the refusal (in why for its size; IMG_ERR_KIND without words for a
 * layout left to Allegro). Frees nothing on failure: rows_close does. */
static int rows_open(ROWS *r, const char *path, IMG_KIND kind, char *why, size_t why_size)
{
    memset(r, 0, sizeof *r);
    r->path = path;
    int rc = img_check_size(path, kind, NULL, NULL, why, why_size);
    if (rc != IMG_OK) return rc;
    r->in.file = q_file_fopen_regular(path, NULL);
    if (!r->in.file) return IMG_ERR_READ;
    q_calloc(r->in.chunk, uint8_t, ROWS_CHUNK);
    if (!r->in.chunk) return IMG_ERR_MEMORY;
    uint64_t data_at = 0;
    if (kind == IMG_KIND_BMP)
        rc = bmp_header(r, &data_at);
    else if (kind == IMG_KIND_TGA)
        rc = tga_header(r, &data_at);
    else if (kind == IMG_KIND_PCX)
        rc = pcx_header(r, &data_at);
    else
        rc = IMG_ERR_KIND;
    if (rc != IMG_OK) return rc;
    if (!r->width || !r->height) return IMG_ERR_DAMAGED;
    if (kind == IMG_KIND_TGA) /* whole bytes a pixel (15 bits take two), rows unpadded */
        r->stride = (size_t)r->width * ((r->bits + 7) / 8);
    const size_t raw = r->stride > (size_t)r->width * 4 ? r->stride : (size_t)r->width * 4;
    q_calloc(r->raw, uint8_t, raw);
    if (!r->raw) return IMG_ERR_MEMORY;
    if (in_seek(&r->in, data_at) != 0) return IMG_ERR_READ;
    return IMG_OK;
}

static void rows_close(ROWS *r)
{
    if (r->in.file) fclose(r->in.file);
    free(r->in.chunk);
    free(r->raw);
    memset(r, 0, sizeof *r);
}

// ---- rows ----

static inline void put_entry(const ROWS *r, uint32_t index, uint8_t *p)
{
    const uint32_t i = index - r->palette_first;
    if (index < r->palette_first || i >= r->palette_count) {
        p[0] = p[1] = p[2] = 0;
        p[3] = 255;
        return;
    }
    memcpy(p, r->palette[i], 4);
}

static inline uint8_t mask_value(const ROWS *r, uint32_t word, int c)
{
    if (!r->mask[c]) return c == 3 ? 255 : 0;
    return (uint8_t)((uint64_t)((word & r->mask[c]) >> r->shift[c]) * 255 / r->top[c]);
}

/* One pixel's bytes of the file (bits of them, a whole number of bytes
 * but for indices) into R, G, B, A. */
static inline void put_pixel(const ROWS *r, const uint8_t *s, uint8_t *p)
{
    switch (r->layout) {
    case ROWS_MASKS: {
        const uint32_t word = r->bits == 16 ? le16(s) : le32(s);
        for (int c = 0; c < 4; c++) p[c] = mask_value(r, word, c);
        break;
    }
    case ROWS_BGR:
        p[0] = s[2];
        p[1] = s[1];
        p[2] = s[0];
        p[3] = r->bits == 32 && r->alpha ? s[3] : 255;
        break;
    case ROWS_TGA16: {
        const unsigned v = le16(s);
        p[0] = (uint8_t)(((v >> 10) & 31) * 255 / 31);
        p[1] = (uint8_t)(((v >> 5) & 31) * 255 / 31);
        p[2] = (uint8_t)((v & 31) * 255 / 31);
        p[3] = 255;
        break;
    }
    case ROWS_GREY:
        p[0] = p[1] = p[2] = s[0];
        p[3] = 255;
        break;
    default: put_entry(r, s[0], p); break;
    }
}

/* A stored row of plain pixels into R, G, B, A. */
static void plain_row(const ROWS *r, const uint8_t *s, uint8_t *rgba)
{
    if (r->layout == ROWS_INDEX) {
        const unsigned bits = r->bits, per = 8 / bits, max = (1u << bits) - 1;
        for (uint32_t x = 0; x < r->width; x++) {
            const unsigned shift = 8 - bits * (x % per + 1);
            put_entry(r, (s[x / per] >> shift) & max, rgba + (size_t)x * 4);
        }
        return;
    }
    const size_t size = r->bits == 15 ? 2 : r->bits / 8;
    for (uint32_t x = 0; x < r->width; x++) put_pixel(r, s + x * size, rgba + (size_t)x * 4);
}

/* A row of entry 0: what a run-length BMP leaves where it writes nothing. */
static void blank_row(const ROWS *r, uint8_t *rgba)
{
    uint8_t p[4];
    put_entry(r, 0, p);
    for (uint32_t x = 0; x < r->width; x++) memcpy(rgba + (size_t)x * 4, p, 4);
}

/* The next row of a run-length BMP: 1, or 0 on a damaged jump. Data that
 * end early end the picture. */
static int bmp_rle_row(ROWS *r, uint8_t *rgba)
{
    blank_row(r, rgba);
    if (r->blank) {
        r->blank--;
        return 1;
    }
    if (r->done) return 1;
    const int four = r->coding == ROWS_BMP_RLE4;
    for (;;) {
        uint8_t a, b;
        if (!in_byte(&r->in, &a) || !in_byte(&r->in, &b)) {
            r->done = 1;
            return 1;
        }
        if (a > 0) { /* a pixels of b (two alternating indices of four bits) */
            for (unsigned i = 0; i < a; i++, r->x++)
                if (r->x < r->width)
                    put_entry(r, four ? (i & 1 ? b & 15 : b >> 4) : b, rgba + (size_t)r->x * 4);
            continue;
        }
        if (b == 0) { /* the end of the row */
            r->x = 0;
            return 1;
        }
        if (b == 1) { /* the end of the picture */
            r->done = 1;
            return 1;
        }
        if (b == 2) { /* a jump right and up */
            uint8_t dx, dy;
            if (!in_byte(&r->in, &dx) || !in_byte(&r->in, &dy)) {
                r->done = 1;
                return 1;
            }
            r->x += dx;
            if (dy == 0) continue;
            r->blank = dy - 1u;
            return 1;
        }
        /* b indices as they are, padded to a whole number of words */
        const unsigned bytes = four ? (b + 1u) / 2 : b, padded = (bytes + 1u) & ~1u;
        uint8_t run[256];
        if (!in_bytes(&r->in, run, padded)) {
            r->done = 1;
            return 1;
        }
        for (unsigned i = 0; i < b; i++, r->x++)
            if (r->x < r->width)
                put_entry(r, four ? (i & 1 ? run[i / 2] & 15 : run[i / 2] >> 4) : run[i], rgba + (size_t)r->x * 4);
    }
}

/* The next row of a run-length TGA: 1, or 0 when the data end first. */
static int tga_rle_row(ROWS *r, uint8_t *rgba)
{
    const size_t size = r->bits == 15 ? 2 : r->bits / 8;
    uint8_t pixel[4];
    for (uint32_t x = 0; x < r->width; x++) {
        if (r->run == 0) {
            uint8_t head;
            if (!in_byte(&r->in, &head)) return 0;
            r->run = (head & 0x7fu) + 1;
            r->literal = !(head & 0x80);
            if (!r->literal && !in_bytes(&r->in, r->run_pixel, size)) return 0;
        }
        if (r->literal) {
            if (!in_bytes(&r->in, pixel, size)) return 0;
            put_pixel(r, pixel, rgba + (size_t)x * 4);
        } else {
            put_pixel(r, r->run_pixel, rgba + (size_t)x * 4);
        }
        r->run--;
    }
    return 1;
}

/* The next row of a run-length PCX's bytes into raw: 1, or 0 when the
 * data end first. */
static int pcx_rle_row(ROWS *r)
{
    for (size_t i = 0; i < r->stride; i++) {
        while (r->run == 0) {
            uint8_t b;
            if (!in_byte(&r->in, &b)) return 0;
            if ((b & 0xc0) == 0xc0) {
                r->run = b & 0x3fu;
                if (!in_byte(&r->in, &r->run_pixel[0])) return 0;
            } else {
                r->run = 1;
                r->run_pixel[0] = b;
            }
        }
        r->raw[i] = r->run_pixel[0];
        r->run--;
    }
    return 1;
}

/* Multiplies a row's colours by its alpha, rounded down. */
static void premultiply(uint8_t *rgba, uint32_t width)
{
    for (uint32_t x = 0; x < width; x++, rgba += 4) {
        const unsigned a = rgba[3];
        if (a == 255) continue;
        rgba[0] = (uint8_t)(rgba[0] * a / 255);
        rgba[1] = (uint8_t)(rgba[1] * a / 255);
        rgba[2] = (uint8_t)(rgba[2] * a / 255);
    }
}

/* The next row as the file stores them, its place in *y (from the top):
 * 1, 0 after the last, or -1 when the data end first. */
static int rows_next(ROWS *r, uint32_t *y, uint8_t *rgba)
{
    if (r->given >= r->height) return 0;
    int ok = 1;
    switch (r->coding) {
    case ROWS_BMP_RLE8:
    case ROWS_BMP_RLE4: ok = bmp_rle_row(r, rgba); break;
    case ROWS_TGA_RLE: ok = tga_rle_row(r, rgba); break;
    case ROWS_PCX_RLE: ok = pcx_rle_row(r); break;
    default: ok = in_bytes(&r->in, r->raw, r->stride); break;
    }
    if (!ok) return -1;
    if (r->layout == ROWS_PLANES) {
        const size_t line = r->stride / r->planes;
        for (uint32_t x = 0; x < r->width; x++) {
            uint8_t *p = rgba + (size_t)x * 4;
            if (r->planes == 1) {
                memcpy(p, r->palette[r->raw[x]], 4);
            } else {
                p[0] = r->raw[x];
                p[1] = r->raw[line + x];
                p[2] = r->raw[2 * line + x];
                p[3] = 255;
            }
        }
    } else if (r->coding == ROWS_PLAIN) {
        plain_row(r, r->raw, rgba);
    }
    if (r->right_to_left)
        for (uint32_t a = 0, b = r->width - 1; a < b; a++, b--) {
            uint8_t t[4];
            memcpy(t, rgba + (size_t)a * 4, 4);
            memcpy(rgba + (size_t)a * 4, rgba + (size_t)b * 4, 4);
            memcpy(rgba + (size_t)b * 4, t, 4);
        }
    if (r->alpha) premultiply(rgba, r->width);
    *y = r->bottom_up ? r->height - 1 - r->given : r->given;
    r->given++;
    return 1;
}

// ---- entry points ----

/* The reason of a refusal, logged under path and into why. */
static void rows_refuse(const char *path, const char *text, char *why, size_t why_size)
{
    q_log(LOG_ERR, "%s: %s", path, text);
    if (why && why_size) snprintf(why, why_size, "%s", text);
}

/* Turns the out_h rows of pitch bytes at data upside down. */
static int flip_rows(uint8_t *data, uint32_t rows, size_t pitch)
{
    uint8_t *t = (uint8_t *)malloc(pitch ? pitch : 1);
    if (!t) return -1;
    for (uint32_t a = 0, b = rows - 1; rows && a < b; a++, b--) {
        memcpy(t, data + (size_t)a * pitch, pitch);
        memcpy(data + (size_t)a * pitch, data + (size_t)b * pitch, pitch);
        memcpy(data + (size_t)b * pitch, t, pitch);
    }
    free(t);
    return 0;
}

/* Reads the picture at path: a thumbnail for edge (linear 0: bytes into
 * *small, out_w x out_h of 4 bytes), or in linear light brought down by
 * img_plan_image for edge, or whole for edge 0 (*image). The plan's
 * sizes in *plan. */
static int rows_read(const char *path, IMG_KIND kind, uint32_t edge, int linear, IMG_PLAN *plan, uint8_t **small,
                     PIPE_IMAGE **image, uint32_t *width, uint32_t *height, char *why, size_t why_size)
{
    ROWS r;
    IMG_SHRINK shrink;
    memset(&shrink, 0, sizeof shrink);
    uint8_t *rgba = NULL, *out = NULL;
    float *frow = NULL;
    PIPE_IMAGE *pixels = NULL;
    float value[256];
    int rc = rows_open(&r, path, kind, why, why_size);
    if (rc != IMG_OK) goto done;
    if (!linear)
        img_plan_thumb(r.width, r.height, edge, plan);
    else if (edge)
        img_plan_image(r.width, r.height, edge, plan);
    else
        *plan = IMG_PLAN{r.width, r.height, 1, 1, r.width, r.height};
    rc = IMG_ERR_MEMORY;
    if (linear) {
        pixels = pipe_image_new(plan->out_w, plan->out_h);
        if (!pixels) goto done;
        q_calloc(frow, float, (size_t)r.width * 3);
        if (!frow) goto done;
    } else {
        q_calloc(out, uint8_t, (size_t)plan->out_w * plan->out_h * 4);
        if (!out) goto done;
    }
    if ((edge || !linear) &&
        img_shrink_begin(&shrink, plan, 8, linear, 0, linear ? (void *)pixels->rgb : (void *)out,
                         (ptrdiff_t)plan->out_w * 4) != 0)
        goto done;
    q_calloc(rgba, uint8_t, (size_t)r.width * 4);
    if (!rgba) goto done;
    for (int i = 0; i < 256; i++) value[i] = img_srgb_to_linear((float)i / 255.0f);
    {
        /* rows stored bottom first go to the reduction in reverse, from the
         * last row its blocks take: the result comes upside down */
        const uint32_t taken = plan->out_h * plan->fy;
        uint32_t y;
        int got;
        while ((got = rows_next(&r, &y, rgba)) == 1) {
            if (linear)
                for (uint32_t x = 0; x < r.width; x++)
                    for (int c = 0; c < 3; c++) frow[x * 3 + c] = value[rgba[x * 4 + c]];
            if (linear && !edge) {
                memcpy(pixels->rgb + (size_t)y * r.width * 3, frow, (size_t)r.width * 3 * sizeof(float));
                continue;
            }
            uint32_t t = y;
            if (r.bottom_up) {
                if (y >= taken) continue;
                t = taken - 1 - y;
            }
            if (linear)
                img_shrink_row_linear(&shrink, t, frow);
            else
                img_shrink_row_bytes(&shrink, t, rgba);
        }
        if (got < 0) {
            rc = IMG_ERR_DAMAGED;
            rows_refuse(path, "the file ends before its last row: it is damaged or incomplete", why, why_size);
            goto done;
        }
    }
    if (edge || !linear) {
        img_shrink_end(&shrink);
        if (r.bottom_up &&
            flip_rows(linear ? (uint8_t *)pixels->rgb : out, plan->out_h,
                      (size_t)plan->out_w * (linear ? 3 * sizeof(float) : 4)) != 0)
            goto done;
    }
    if (width) *width = r.width;
    if (height) *height = r.height;
    rc = IMG_OK;
done:
    if (rc == IMG_ERR_MEMORY) rows_refuse(path, "out of memory for the picture", why, why_size);
    rows_close(&r);
    img_shrink_free(&shrink);
    free(rgba);
    free(frow);
    if (rc == IMG_OK) {
        *small = out;
        *image = pixels;
    } else {
        free(out);
        pipe_image_free(&pixels);
    }
    return rc;
}

ALLEGRO_BITMAP *img_rows_thumb(const char *path, IMG_KIND kind, int edge, int *code, char *why, size_t why_size)
{
    if (why && why_size) why[0] = '\0';
    IMG_PLAN plan;
    uint8_t *small = NULL;
    PIPE_IMAGE *none = NULL;
    int rc = IMG_ERR_ARGS;
    if (path && edge >= 1)
        rc = rows_read(path, kind, (uint32_t)edge, 0, &plan, &small, &none, NULL, NULL, why, why_size);
    ALLEGRO_BITMAP *bitmap = NULL;
    if (rc == IMG_OK) {
        bitmap = img_bytes_bitmap(small, plan.out_w, plan.out_h);
        if (!bitmap) rc = IMG_ERR_MEMORY;
    }
    free(small);
    if (code) *code = rc;
    return bitmap;
}

PIPE_IMAGE *img_rows_read(const char *path, IMG_KIND kind, uint32_t edge, uint32_t *width, uint32_t *height, int *code,
                          char *why, size_t why_size)
{
    if (why && why_size) why[0] = '\0';
    IMG_PLAN plan;
    uint8_t *none = NULL;
    PIPE_IMAGE *image = NULL;
    int rc = IMG_ERR_ARGS;
    if (path) rc = rows_read(path, kind, edge, 1, &plan, &none, &image, width, height, why, why_size);
    if (code) *code = rc;
    return image;
}
