/* img_tiff: the program's own TIFF strip reader, so that 16-bit and 32-bit
 * float TIFFs (HDR merges, stack results) keep their precision and range.
 * It reads the first directory only: strips, chunky samples, grey (and
 * alpha) or RGB (and a fourth sample) of 8 or 16 unsigned bits or 32-bit
 * float, palette pictures of 1, 2, 4 or 8 bits through their colour map,
 * no compression, LZW, Deflate or PackBits, with the horizontal or
 * floating-point predictor; it refuses anything else with a message naming
 * what it found (CMYK and the other colour kinds it does not read in the
 * user's words), never reading such samples as though they were RGB.
 *
 * Sizes taken from the file (the picture's, strip counts, strip sizes,
 * offsets, the rows the strips must give) are checked against the pixel
 * cap and the file's length before anything is allocated for them; the
 * strip tables are read a block at a time, and only as far as the strips
 * the picture reads. Strips
 * are decoded a piece of a row at a time (at most TIFF_PIECE_PIXELS) from a
 * chunk of their compressed bytes, so a strip of any size and a row of any
 * width cost a piece and a chunk (a row under the floating-point predictor
 * is held whole, up to IMG_MAX_ROW_PIXELS); a reduced read hands each
 * piece to the streaming reduction and never holds the whole picture. No
 * byte of the file is read twice. Any thread; no shared state. Never
 * writes a file.
 *
 * Sections: directory, decoders, predictors, strips to pixels. */
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <zlib.h>

#include "pipe/pipe_image.h"
#include "q_common.h"
#include "q_files.h"
#include "q_log.h"
#include "raw/img_int.h"
#include "raw/img_open.h"

#define TIFF_ALL_ROWS 0xFFFFFFFFu
/* The most pixels of a row decoded at once: a row of a picture of any
 * width costs a piece of at most 256 KB of samples (16 bytes a pixel) */
#define TIFF_PIECE_PIXELS 16384u

// ---- directory ----

static uint16_t tiff_u16(const uint8_t *p, int little_endian)
{
    return little_endian ? (uint16_t)(p[0] | (p[1] << 8)) : (uint16_t)((p[0] << 8) | p[1]);
}

static uint32_t tiff_u32(const uint8_t *p, int little_endian)
{
    if (little_endian)
        return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | (uint32_t)p[3];
}

static uint64_t tiff_file_size(FILE *file)
{
    struct stat st;
    if (fstat(fileno(file), &st) != 0 || st.st_size < 0) return 0;
    return (uint64_t)st.st_size;
}

uint32_t tiff_entry_value(const uint8_t entry[12], int little_endian, FILE *file, unsigned index)
{
    if (!entry) return 0;
    uint16_t type = tiff_u16(entry + 2, little_endian);
    uint32_t count = tiff_u32(entry + 4, little_endian);
    unsigned size = type == 3 ? 2u : type == 4 ? 4u : 0u;
    if (!size || index >= count) return 0;
    if ((uint64_t)count * size <= 4) return size == 2 ? tiff_u16(entry + 8 + index * 2, little_endian) : tiff_u32(entry + 8, little_endian);
    if (!file) return 0;
    uint64_t at = (uint64_t)tiff_u32(entry + 8, little_endian) + (uint64_t)index * size;
    uint8_t b[4];
    if (fseeko(file, (off_t)at, SEEK_SET) != 0 || fread(b, 1, size, file) != size) return 0;
    return size == 2 ? tiff_u16(b, little_endian) : tiff_u32(b, little_endian);
}

void tiff_info_free(TIFF_INFO *info)
{
    if (!info) return;
    free(info->strip_offset);
    free(info->strip_bytes);
    free(info->colour_map);
    memset(info, 0, sizeof(*info));
}

static void tiff_info_reset(TIFF_INFO *info)
{
    tiff_info_free(info);
    info->bits_per_sample = 8;
    info->sample_format = 1;
    info->samples_per_pixel = 1;
    info->compression = 1;
    info->predictor = 1;
    info->photometric = 1;
    info->rows_per_strip = TIFF_ALL_ROWS;
    info->orientation = 1;
}

/* Values of a strip table read at once: one read of the file gives this
 * many, so a table of any length costs a read per block, not a seek per
 * value. */
#define TIFF_TABLE_BLOCK 4096

/* The strips a picture of info's height and rows per strip reads: one
 * for rows beyond the picture, none for 0 rows (refused later). */
static uint64_t tiff_strips_needed(const TIFF_INFO *info)
{
    const uint64_t rows = info->rows_per_strip;
    if (rows == 0) return 0;
    if (rows == TIFF_ALL_ROWS || rows >= info->height) return 1;
    return ((uint64_t)info->height + rows - 1) / rows;
}

/* Bytes of the file the first count values of a table entry take there:
 * 0 for values held in the entry itself, or of a type that gives none. */
static uint64_t tiff_table_bytes(const uint8_t entry[12], int le, uint32_t count)
{
    const uint16_t type = tiff_u16(entry + 2, le);
    const uint64_t size = type == 3 ? 2u : type == 4 ? 4u : 0u;
    return size * tiff_u32(entry + 4, le) > 4 ? size * count : 0;
}

/* Reads the first count values of a strip table entry (273 offsets, else
 * 279 sizes) into a new array, a block at a time. A table whose declared
 * values do not all lie inside the file is treated as absent (array left
 * NULL). 2 on a failed read, 5 on allocation failure. */
static int tiff_read_array(const uint8_t entry[12], int le, FILE *file, uint64_t file_size, TIFF_INFO *info,
                           int offsets, uint32_t count)
{
    const uint16_t type = tiff_u16(entry + 2, le);
    const uint32_t declared = tiff_u32(entry + 4, le);
    const unsigned size = type == 3 ? 2u : type == 4 ? 4u : 0u;
    if (!size || !count) return 0;
    const uint64_t at = tiff_u32(entry + 8, le);
    if (tiff_table_bytes(entry, le, declared) && at + (uint64_t)declared * size > file_size) {
        q_log(LOG_WARNING, "TIFF strip table of %u values lies outside the file", declared);
        return 0;
    }
    uint32_t *values = NULL;
    if (offsets) {
        q_calloc(info->strip_offset, uint32_t, count);
        values = info->strip_offset;
        info->strip_count = values ? count : 0;
    } else {
        q_calloc(info->strip_bytes, uint32_t, count);
        values = info->strip_bytes;
        info->strip_bytes_count = values ? count : 0;
    }
    if (!values) return 5;
    if ((uint64_t)declared * size <= 4) {
        for (uint32_t i = 0; i < count; i++) values[i] = tiff_entry_value(entry, le, NULL, i);
        return 0;
    }
    uint8_t block[TIFF_TABLE_BLOCK * 4];
    if (fseeko(file, (off_t)at, SEEK_SET) != 0) return 2;
    for (uint32_t first = 0; first < count; first += TIFF_TABLE_BLOCK) {
        const uint32_t n = count - first < TIFF_TABLE_BLOCK ? count - first : TIFF_TABLE_BLOCK;
        if (fread(block, size, n, file) != n) return 2;
        for (uint32_t i = 0; i < n; i++)
            values[first + i] = size == 2 ? tiff_u16(block + i * 2, le) : tiff_u32(block + i * 4, le);
    }
    return 0;
}

/* The largest colour map read: three tables of 2^16 values (16-bit
 * palettes, which are refused, still have theirs read whole). */
#define TIFF_MAX_COLOUR_MAP (3u << 16)

/* Reads the colour map entry (320): every value, when the entry is SHORT,
 * holds at most TIFF_MAX_COLOUR_MAP values and lies inside the file;
 * otherwise the map is left absent. 5 on allocation failure. */
static int tiff_read_colour_map(const uint8_t entry[12], int le, FILE *file, uint64_t file_size, TIFF_INFO *info)
{
    const uint16_t type = tiff_u16(entry + 2, le);
    const uint32_t count = tiff_u32(entry + 4, le);
    if (type != 3 || count == 0 || count > TIFF_MAX_COLOUR_MAP) return 0;
    if ((uint64_t)count * 2 > 4 && (uint64_t)tiff_u32(entry + 8, le) + (uint64_t)count * 2 > file_size) return 0;
    free(info->colour_map);
    info->colour_map = NULL;
    info->colour_map_count = 0;
    q_calloc(info->colour_map, uint16_t, count);
    if (!info->colour_map) return 5;
    info->colour_map_count = count;
    if ((uint64_t)count * 2 <= 4) {
        for (uint32_t i = 0; i < count; i++) info->colour_map[i] = tiff_u16(entry + 8 + i * 2, le);
        return 0;
    }
    /* one read of the whole table, not a seek a value */
    uint8_t *raw = NULL;
    q_calloc(raw, uint8_t, (size_t)count * 2);
    if (!raw) return 5;
    const int ok = fseeko(file, (off_t)tiff_u32(entry + 8, le), SEEK_SET) == 0 &&
                   fread(raw, 1, (size_t)count * 2, file) == (size_t)count * 2;
    for (uint32_t i = 0; ok && i < count; i++) info->colour_map[i] = tiff_u16(raw + (size_t)i * 2, le);
    free(raw);
    if (!ok) {
        free(info->colour_map);
        info->colour_map = NULL;
        info->colour_map_count = 0;
    }
    return 0;
}

/* Reads the header and the first directory; the strip tables too when
 * tables is set, else only their counts. */
static int tiff_directory(FILE *file, TIFF_INFO *info, int *little_endian, int tables)
{
    if (!file || !info) return 2;
    tiff_info_reset(info);
    uint8_t head[8];
    if (fseeko(file, 0, SEEK_SET) != 0 || fread(head, 1, 8, file) != 8) return 2;
    int le;
    if (head[0] == 'I' && head[1] == 'I')
        le = 1;
    else if (head[0] == 'M' && head[1] == 'M')
        le = 0;
    else
        return 3;
    if (tiff_u16(head + 2, le) != 42) return 3;
    if (little_endian) *little_endian = le;
    uint64_t file_size = tiff_file_size(file);
    uint32_t ifd = tiff_u32(head + 4, le);
    uint8_t b[12], offsets_entry[12] = {0}, bytes_entry[12] = {0};
    int has_offsets = 0, has_bytes = 0;
    if (fseeko(file, (off_t)ifd, SEEK_SET) != 0 || fread(b, 1, 2, file) != 2) return 2;
    uint32_t entries = tiff_u16(b, le);
    int has_photometric = 0;
    for (uint32_t i = 0; i < entries; i++) {
        uint64_t at = (uint64_t)ifd + 2 + (uint64_t)i * 12;
        if (fseeko(file, (off_t)at, SEEK_SET) != 0 || fread(b, 1, 12, file) != 12) return 2;
        uint16_t tag = tiff_u16(b, le);
        int rc = 0;
        switch (tag) {
        case 256: info->width = tiff_entry_value(b, le, file, 0); break;
        case 257: info->height = tiff_entry_value(b, le, file, 0); break;
        case 258: info->bits_per_sample = tiff_entry_value(b, le, file, 0); break;
        case 259: info->compression = tiff_entry_value(b, le, file, 0); break;
        case 262:
            info->photometric = tiff_entry_value(b, le, file, 0);
            has_photometric = 1;
            break;
        case 320: rc = tiff_read_colour_map(b, le, file, file_size, info); break;
        case 277: info->samples_per_pixel = tiff_entry_value(b, le, file, 0); break;
        case 278: info->rows_per_strip = tiff_entry_value(b, le, file, 0); break;
        case 317: info->predictor = tiff_entry_value(b, le, file, 0); break;
        case 339: info->sample_format = tiff_entry_value(b, le, file, 0); break;
        case 284: info->planar = tiff_entry_value(b, le, file, 0) == 2; break;
        case 322:
        case 324: info->tiled = 1; break;
        case 274: {
            uint32_t v = tiff_entry_value(b, le, file, 0);
            info->orientation = v >= 1 && v <= 8 ? v : 1;
            break;
        }
        /* the tables are read once the rows per strip are known: only the
         * strips the picture reads are kept */
        case 273:
            memcpy(offsets_entry, b, 12);
            has_offsets = 1;
            break;
        case 279:
            memcpy(bytes_entry, b, 12);
            has_bytes = 1;
            break;
        default: break;
        }
        if (rc) return rc;
    }
    const uint32_t offsets_count = has_offsets ? tiff_u32(offsets_entry + 4, le) : 0;
    const uint32_t bytes_count = has_bytes ? tiff_u32(bytes_entry + 4, le) : 0;
    if (!tables) {
        info->strip_count = offsets_count;
        info->strip_bytes_count = bytes_count;
    } else if (offsets_count && info->height) {
        const uint64_t needed = tiff_strips_needed(info);
        const uint32_t kept = offsets_count < needed ? offsets_count : (uint32_t)needed;
        const uint32_t kept_bytes = bytes_count < kept ? bytes_count : kept;
        /* every strip read takes its two table values and at least a byte
         * of its own from the file: tables claiming more strips than that
         * are damaged, and refused before anything is allocated for them */
        const uint64_t least = tiff_table_bytes(offsets_entry, le, kept) +
                               (has_bytes ? tiff_table_bytes(bytes_entry, le, kept_bytes) : 0) + kept;
        if (least > file_size) return IMG_ERR_DAMAGED;
        int rc = tiff_read_array(offsets_entry, le, file, file_size, info, 1, kept);
        if (!rc && has_bytes) rc = tiff_read_array(bytes_entry, le, file, file_size, info, 0, kept_bytes);
        if (rc) return rc;
    }
    /* a file that does not say what its samples are: three or more are
     * red, green and blue, fewer are grey */
    if (!has_photometric && info->samples_per_pixel >= 3) info->photometric = 2;
    if (!info->width || !info->height || (!info->strip_count && !info->tiled)) return 3;
    return 0;
}

int tiff_read_directory(FILE *file, TIFF_INFO *info, int *little_endian)
{
    return tiff_directory(file, info, little_endian, 1);
}

int tiff_read_tags(FILE *file, TIFF_INFO *info, int *little_endian)
{
    return tiff_directory(file, info, little_endian, 0);
}

// ---- decoders ----

/* The compressed bytes of one strip, read from the file a chunk at a time
 * (or all at hand in memory), so that a strip of any size costs one chunk. */
#define TIFF_CHUNK 65536

struct TIFF_INPUT {
    FILE *file;          /* NULL: every byte is in buf already */
    uint64_t left;       /* bytes of the strip still in the file */
    const uint8_t *buf;  /* the bytes at hand */
    size_t len, pos;
    uint8_t *chunk;      /* TIFF_CHUNK bytes when reading a file */
    int failed;          /* a read of the file failed */
};

/* Brings more bytes to hand: 1, or 0 at the end of the strip. */
static int input_fill(TIFF_INPUT *in)
{
    if (in->pos < in->len) return 1;
    if (!in->file || in->left == 0) return 0;
    const size_t n = in->left < TIFF_CHUNK ? (size_t)in->left : TIFF_CHUNK;
    if (fread(in->chunk, 1, n, in->file) != n) {
        in->failed = 1;
        return 0;
    }
    in->left -= n;
    in->buf = in->chunk;
    in->len = n;
    in->pos = 0;
    return 1;
}

static int input_byte(TIFF_INPUT *in, uint8_t *b)
{
    if (!input_fill(in)) return 0;
    *b = in->buf[in->pos++];
    return 1;
}

/* The LZW decoder's state between calls: its table (each entry its prefix
 * code and last byte, strings written backwards from their length, kept
 * beside them), the bits at hand and the string not yet handed out. */
struct TIFF_LZW {
    uint16_t prefix[4096];
    uint8_t last[4096];
    uint8_t first[4096];
    uint16_t length[4096];
    int width, next, old;
    uint32_t bits;    /* bits at hand, the first in the highest place used */
    int nbits;
    uint8_t pending[4096];
    size_t pend_pos, pend_len;
};

static void lzw_start(TIFF_LZW *z)
{
    for (int i = 0; i < 256; i++) {
        z->prefix[i] = 0xFFFF;
        z->last[i] = (uint8_t)i;
        z->first[i] = (uint8_t)i;
        z->length[i] = 1;
    }
    z->width = 9;
    z->next = 258;
    z->old = -1;
    z->bits = 0;
    z->nbits = 0;
    z->pend_pos = z->pend_len = 0;
}

/* The next code of width bits: 1, or 0 when fewer bits are left. */
static int lzw_code(TIFF_LZW *z, TIFF_INPUT *in, int *code)
{
    while (z->nbits < z->width) {
        uint8_t b;
        if (!input_byte(in, &b)) return 0;
        z->bits = (z->bits << 8) | b;
        z->nbits += 8;
    }
    *code = (int)((z->bits >> (z->nbits - z->width)) & ((1u << z->width) - 1));
    z->nbits -= z->width;
    return 1;
}

/* Decodes codes up to the next string, left in pending: 1; 0 at the end
 * of the data (the end code, or too few bits); -1 for a code the table
 * cannot have. */
static int lzw_step(TIFF_LZW *z, TIFF_INPUT *in)
{
    static const int MAX = 4096;
    for (;;) {
        int code;
        if (!lzw_code(z, in, &code) || code == 257) return 0;
        if (code == 256) {
            z->width = 9;
            z->next = 258;
            z->old = -1;
            continue;
        }
        if (z->old < 0) {
            if (code > 255) return -1;
            z->pending[0] = (uint8_t)code;
            z->pend_pos = 0;
            z->pend_len = 1;
            z->old = code;
            return 1;
        }
        if (code > z->next) return -1;
        int str = code;
        uint8_t head = code < z->next ? z->first[code] : z->first[z->old];
        if (z->next < MAX) {
            z->prefix[z->next] = (uint16_t)z->old;
            z->last[z->next] = head;
            z->first[z->next] = z->first[z->old];
            z->length[z->next] = (uint16_t)(z->length[z->old] + 1);
            z->next++;
        }
        if (str >= z->next) return -1; /* a KwKwK code with a full table */
        size_t n = z->length[str];
        for (size_t k = n; k > 0; k--) {
            z->pending[k - 1] = z->last[str];
            str = z->prefix[str];
        }
        z->pend_pos = 0;
        z->pend_len = n;
        z->old = code;
        if (z->next + 1 >= (1 << z->width) && z->width < 12) z->width++;
        return 1;
    }
}

/* Exactly len bytes into out: 1, or 0 when the data end first or break. */
static int lzw_read(TIFF_LZW *z, TIFF_INPUT *in, uint8_t *out, size_t len)
{
    while (len > 0) {
        if (z->pend_pos == z->pend_len && lzw_step(z, in) != 1) return 0;
        size_t n = z->pend_len - z->pend_pos;
        if (n > len) n = len;
        memcpy(out, z->pending + z->pend_pos, n);
        z->pend_pos += n;
        out += n;
        len -= n;
    }
    return 1;
}

/* 1 when the data give nothing more: no string left over and no code
 * after but clears and the end. */
static int lzw_done(TIFF_LZW *z, TIFF_INPUT *in)
{
    return z->pend_pos == z->pend_len && lzw_step(z, in) == 0;
}

int tiff_lzw_decode(const uint8_t *in, size_t in_len, uint8_t *out, size_t out_len)
{
    if (!in) return out_len == 0;
    TIFF_INPUT input;
    memset(&input, 0, sizeof input);
    input.buf = in;
    input.len = in_len;
    TIFF_LZW *z = NULL;
    q_calloc(z, TIFF_LZW, 1);
    if (!z) return 0;
    lzw_start(z);
    const int ok = lzw_read(z, &input, out, out_len) && lzw_done(z, &input);
    free(z);
    return ok;
}

/* One strip's rows as its decoder gives them. */
struct TIFF_STRIP {
    uint32_t compression; /* 1, 5, 8 or 32946, 32773 */
    TIFF_INPUT in;
    TIFF_LZW lzw;
    z_stream z;
    int z_open, z_ended;
    size_t run_left;      /* PackBits: bytes left of the run being read */
    int run_literal;      /* 1: a literal run; 0: a repeat of run_byte */
    uint8_t run_byte;
};

static void strip_close(TIFF_STRIP *s)
{
    if (s->z_open) inflateEnd(&s->z);
    s->z_open = 0;
}

/* Starts reading the strip of bytes at offset; 0, or -1 (a seek failure,
 * or no memory for the inflater). */
static int strip_open(TIFF_STRIP *s, FILE *file, uint64_t offset, uint64_t bytes, uint32_t compression)
{
    strip_close(s);
    uint8_t *chunk = s->in.chunk;
    memset(&s->in, 0, sizeof s->in);
    s->in.chunk = chunk;
    s->in.file = file;
    s->in.left = bytes;
    s->compression = compression;
    s->run_left = 0;
    s->z_ended = 0;
    if (fseeko(file, (off_t)offset, SEEK_SET) != 0) return -1;
    if (compression == 5) lzw_start(&s->lzw);
    if (compression == 8 || compression == 32946) {
        memset(&s->z, 0, sizeof s->z);
        if (inflateInit(&s->z) != Z_OK) return -1;
        s->z_open = 1;
    }
    return 0;
}

static int packbits_read(TIFF_STRIP *s, uint8_t *out, size_t len)
{
    while (len > 0) {
        if (s->run_left == 0) {
            uint8_t head;
            if (!input_byte(&s->in, &head)) return 0;
            const int c = (int8_t)head;
            if (c == -128) continue;
            s->run_literal = c >= 0;
            s->run_left = c >= 0 ? (size_t)c + 1 : (size_t)(1 - c);
            if (!s->run_literal && !input_byte(&s->in, &s->run_byte)) return 0;
        }
        size_t n = s->run_left < len ? s->run_left : len;
        if (s->run_literal) {
            for (size_t k = 0; k < n; k++)
                if (!input_byte(&s->in, out + k)) return 0;
        } else {
            memset(out, s->run_byte, n);
        }
        s->run_left -= n;
        out += n;
        len -= n;
    }
    return 1;
}

static int inflate_read(TIFF_STRIP *s, uint8_t *out, size_t len)
{
    s->z.next_out = out;
    s->z.avail_out = (uInt)len;
    while (s->z.avail_out > 0) {
        if (s->z_ended) return 0;
        if (s->z.avail_in == 0) {
            if (!input_fill(&s->in)) return 0;
            s->z.next_in = (Bytef *)(s->in.buf + s->in.pos);
            s->z.avail_in = (uInt)(s->in.len - s->in.pos);
            s->in.pos = s->in.len;
        }
        const int rc = inflate(&s->z, Z_NO_FLUSH);
        if (rc == Z_STREAM_END)
            s->z_ended = 1;
        else if (rc != Z_OK)
            return 0;
    }
    return 1;
}

/* Exactly len bytes of the strip's rows: 1, or 0 when they are not there. */
static int strip_read(TIFF_STRIP *s, uint8_t *out, size_t len)
{
    switch (s->compression) {
    case 1:
        if (s->in.left < len || fread(out, 1, len, s->in.file) != len) return 0;
        s->in.left -= len;
        return 1;
    case 5: return lzw_read(&s->lzw, &s->in, out, len);
    case 32773: return packbits_read(s, out, len);
    default: return inflate_read(s, out, len);
    }
}

/* 1 when the strip gave all it holds: no run, string or compressed output
 * left over past its rows. */
static int strip_done(TIFF_STRIP *s)
{
    switch (s->compression) {
    case 5: return lzw_done(&s->lzw, &s->in);
    case 32773: return s->run_left == 0;
    case 8:
    case 32946: {
        uint8_t spare;
        while (!s->z_ended) {
            s->z.next_out = &spare;
            s->z.avail_out = 1;
            if (s->z.avail_in == 0) {
                if (!input_fill(&s->in)) return 0;
                s->z.next_in = (Bytef *)(s->in.buf + s->in.pos);
                s->z.avail_in = (uInt)(s->in.len - s->in.pos);
                s->in.pos = s->in.len;
            }
            const int rc = inflate(&s->z, Z_NO_FLUSH);
            if (s->z.avail_out == 0) return 0; /* more than the rows */
            if (rc == Z_STREAM_END)
                s->z_ended = 1;
            else if (rc != Z_OK)
                return 0;
        }
        return 1;
    }
    default: return 1;
    }
}

// ---- predictors ----

static void tiff_unpredict_bytes(uint8_t *row, size_t bytes, uint32_t distance)
{
    for (size_t i = distance; i < bytes; i++) row[i] = (uint8_t)(row[i] + row[i - distance]);
}

static void tiff_unpredict_16(uint8_t *row, size_t samples, uint32_t distance, int le)
{
    for (size_t i = distance; i < samples; i++) {
        uint16_t v = (uint16_t)(tiff_u16(row + i * 2, le) + tiff_u16(row + (i - distance) * 2, le));
        if (le) {
            row[i * 2] = (uint8_t)v;
            row[i * 2 + 1] = (uint8_t)(v >> 8);
        } else {
            row[i * 2] = (uint8_t)(v >> 8);
            row[i * 2 + 1] = (uint8_t)v;
        }
    }
}

int tiff_unpredict_float(uint8_t *row, uint32_t width, uint32_t samples, int little_endian)
{
    size_t m = (size_t)width * samples;
    tiff_unpredict_bytes(row, m * 4, samples);
    unsigned char *tmp = NULL;
    q_calloc(tmp, unsigned char, m * 4);
    if (!tmp) return -1;
    memcpy(tmp, row, m * 4);
    /* plane 0 holds the most significant bytes; the float is rebuilt in
     * the file's byte order so the sample conversion swaps it like any */
    for (size_t j = 0; j < m; j++) {
        for (int p = 0; p < 4; p++) {
            uint8_t v = tmp[(size_t)p * m + j];
            if (little_endian)
                row[j * 4 + (3 - p)] = v;
            else
                row[j * 4 + p] = v;
        }
    }
    free(tmp);
    return 0;
}

/* Undoes the horizontal predictor on the n pixels of a piece of a row;
 * last holds the samples of the pixel before the piece (of the piece
 * before it in the same row: first is 0), and keeps this piece's last
 * pixel for the next. */
static void tiff_unpredict_piece(uint8_t *p, uint32_t n, const TIFF_INFO *info, int le, uint8_t *last, int first)
{
    const uint32_t spp = info->samples_per_pixel;
    const size_t pixel = (size_t)spp * info->bits_per_sample / 8, bytes = (size_t)n * pixel;
    if (info->bits_per_sample == 8) {
        for (uint32_t i = 0; !first && i < spp; i++) p[i] = (uint8_t)(p[i] + last[i]);
        tiff_unpredict_bytes(p, bytes, spp);
    } else {
        for (uint32_t i = 0; !first && i < spp; i++) {
            const uint16_t v = (uint16_t)(tiff_u16(p + i * 2, le) + tiff_u16(last + i * 2, le));
            p[i * 2] = (uint8_t)(le ? v : v >> 8);
            p[i * 2 + 1] = (uint8_t)(le ? v >> 8 : v);
        }
        tiff_unpredict_16(p, bytes / 2, spp, le);
    }
    memcpy(last, p + bytes - pixel, pixel);
}

// ---- strips to pixels ----

static float tiff_f32(const uint8_t *p, int le)
{
    uint32_t u = tiff_u32(p, le);
    float f;
    memcpy(&f, &u, 4);
    return f;
}

/* The light of each 8-bit sample value, as the conversion below gives
 * it, looked up for the many pixels of a large picture. */
static void tiff_byte_values(const TIFF_INFO *info, float value[256])
{
    for (int b = 0; b < 256; b++) {
        float x = b / 255.0f;
        if (info->photometric == 0) x = 1.0f - x;
        value[b] = img_srgb_to_linear(x);
    }
}

/* The light of each colour of a palette picture (photometric 3): red,
 * green and blue of index i at palette[i * 3 ..]. The map's 16-bit values
 * are encoded like any sample. tiff_accept has checked that the map holds
 * a colour for every index the bits can give. */
static void tiff_palette_values(const TIFF_INFO *info, float palette[256 * 3])
{
    memset(palette, 0, sizeof(float) * 256 * 3);
    if (info->photometric != 3 || !info->colour_map || info->bits_per_sample > 8) return;
    const uint32_t colours = 1u << info->bits_per_sample;
    for (uint32_t i = 0; i < colours; i++)
        for (uint32_t c = 0; c < 3; c++)
            palette[i * 3 + c] = img_srgb_to_linear(info->colour_map[c * colours + i] / 65535.0f);
}

/* count pixels of the file's samples at data into R, G, B floats at dst;
 * 8-bit samples through value (tiff_byte_values), palette indices (1, 2,
 * 4 or 8 bits, packed from the highest bit of each byte) through palette
 * (tiff_palette_values). */
static void tiff_pixels(const TIFF_INFO *info, int le, const float value[256], const float palette[256 * 3],
                        const uint8_t *data, size_t count, float *dst)
{
    uint32_t spp = info->samples_per_pixel, bits = info->bits_per_sample;
    size_t bps = bits / 8;
    size_t n = count;
    if (info->photometric == 3) {
        const uint32_t mask = (1u << bits) - 1;
        for (size_t i = 0; i < n; i++, dst += 3) {
            const size_t bit = i * bits;
            const uint32_t index = (uint32_t)(data[bit / 8] >> (8 - bits - bit % 8)) & mask;
            memcpy(dst, palette + index * 3, sizeof(float) * 3);
        }
        return;
    }
    if (bits == 8) {
        for (size_t i = 0; i < n; i++, dst += 3) {
            const uint8_t *px = data + i * spp;
            dst[0] = value[px[0]];
            dst[1] = spp >= 3 ? value[px[1]] : dst[0];
            dst[2] = spp >= 3 ? value[px[2]] : dst[0];
        }
        return;
    }
    for (size_t i = 0; i < n; i++, dst += 3) {
        const uint8_t *px = data + i * spp * bps;
        float v[3];
        int channels = spp >= 3 ? 3 : 1;
        for (int c = 0; c < channels; c++) {
            const uint8_t *s = px + (size_t)c * bps;
            if (bits == 32) {
                v[c] = tiff_f32(s, le);
                continue;
            }
            float x = tiff_u16(s, le) / 65535.0f;
            if (info->photometric == 0) x = 1.0f - x;
            v[c] = img_srgb_to_linear(x);
        }
        if (channels == 1) v[1] = v[2] = v[0];
        dst[0] = v[0];
        dst[1] = v[1];
        dst[2] = v[2];
    }
}

/* Refusals are logged under the reader's own name, where a user looks. */
#define TIFF_REFUSE(...) _q_log(LOG_ERR, __FILE__, "read_tiff", __LINE__, __VA_ARGS__)

/* A refusal the user reads: logged under the reader's name with the
 * path, and said in why without it. */
static void tiff_refuse_in_words(const char *path, char *why, size_t why_size, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
static void tiff_refuse_in_words(const char *path, char *why, size_t why_size, const char *format, ...)
{
    char words[256];
    va_list args;
    va_start(args, format);
    vsnprintf(words, sizeof words, format, args);
    va_end(args);
    TIFF_REFUSE("%s: %s", path, words);
    if (why && why_size) snprintf(why, why_size, "%s", words);
}

/* The names of the photometric kinds this reader does not read. */
static const char *tiff_photometric_name(uint32_t photometric)
{
    switch (photometric) {
    case 4: return "a transparency mask";
    case 6: return "YCbCr";
    case 8: return "CIE L*a*b*";
    case 9: return "ICC L*a*b*";
    case 10: return "ITU L*a*b*";
    case 32803: return "a colour filter array";
    case 32844: return "LogL";
    case 32845: return "LogLuv";
    case 34892: return "linear raw";
    default: return NULL;
    }
}

/* What the samples of a pixel stand for, and their layout: 0 when this
 * reader reads them, else the code, the refusal in words (why) and in the
 * log. Grey (photometric 0 and 1) is one sample and maybe alpha; RGB (2)
 * three and maybe a fourth; a palette (3) one index of 1, 2, 4 or 8 bits
 * into a colour map that holds every colour the bits can name. Anything
 * else, CMYK among it, is never read as though it were RGB. */
static int tiff_accept_colours(const char *path, const TIFF_INFO *info, char *why, size_t why_size)
{
    const uint32_t p = info->photometric, spp = info->samples_per_pixel, bits = info->bits_per_sample;
    if (p == 5) {
        tiff_refuse_in_words(path, why, why_size, "its colours are CMYK, which this program does not read");
        return IMG_ERR_LAYOUT;
    }
    if (p > 3) {
        const char *name = tiff_photometric_name(p);
        if (name)
            tiff_refuse_in_words(path, why, why_size, "its colours are %s (TIFF photometric %u), which this program does not read",
                                 name, p);
        else
            tiff_refuse_in_words(path, why, why_size, "its colours are of TIFF photometric %u, which this program does not read", p);
        return IMG_ERR_LAYOUT;
    }
    if (spp < 1 || spp > 4 || (p <= 1 && spp > 2) || (p == 2 && spp < 3) || (p == 3 && spp != 1)) {
        static const char *const kinds[] = {"grey", "grey", "RGB", "palette"};
        tiff_refuse_in_words(path, why, why_size, "a %s TIFF of %u samples a pixel is not one this program reads",
                             kinds[p], spp);
        return IMG_ERR_LAYOUT;
    }
    if (p != 3) return 0;
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8) {
        tiff_refuse_in_words(path, why, why_size, "a palette TIFF of %u bits a sample is not one this program reads",
                             bits);
        return IMG_ERR_LAYOUT;
    }
    if (info->predictor == 2 && bits < 8) {
        tiff_refuse_in_words(path, why, why_size, "TIFF predictor %u is not one this reader knows", info->predictor);
        return IMG_ERR_LAYOUT;
    }
    if (!info->colour_map || info->colour_map_count < (3u << bits)) {
        tiff_refuse_in_words(path, why, why_size, "the palette TIFF has no colour map for its %u colours",
                             1u << bits);
        return IMG_ERR_KIND;
    }
    return 0;
}

/* The acceptance checks; 0 when the layout is read, else the code, with
 * the reason in why for every layout this reader does not read. */
static int tiff_accept(const char *path, const TIFF_INFO *info, char *why, size_t why_size)
{
    if (info->tiled) {
        tiff_refuse_in_words(path, why, why_size, "tiled TIFFs are not read by this program");
        return IMG_ERR_LAYOUT;
    }
    uint32_t c = info->compression;
    if (c != 1 && c != 5 && c != 8 && c != 32946 && c != 32773) {
        tiff_refuse_in_words(path, why, why_size, "TIFF compression %u is not one this reader knows", c);
        return IMG_ERR_LAYOUT;
    }
    if (info->predictor != 1 && info->predictor != 2 && !(info->predictor == 3 && info->bits_per_sample == 32)) {
        tiff_refuse_in_words(path, why, why_size, "TIFF predictor %u is not one this reader knows", info->predictor);
        return IMG_ERR_LAYOUT;
    }
    if (info->planar) {
        tiff_refuse_in_words(path, why, why_size, "a planar TIFF is not supported");
        return IMG_ERR_LAYOUT;
    }
    if ((info->sample_format != 1 && info->sample_format != 3) ||
        ((info->sample_format == 3) != (info->bits_per_sample == 32))) {
        tiff_refuse_in_words(path, why, why_size, "TIFF sample format %u at %u bits is not supported",
                             info->sample_format, info->bits_per_sample);
        return IMG_ERR_LAYOUT;
    }
    if (info->bits_per_sample == 32 && info->predictor == 2) {
        tiff_refuse_in_words(path, why, why_size, "a predictor on float samples is not supported");
        return IMG_ERR_LAYOUT;
    }
    if (info->photometric != 3 && info->bits_per_sample != 32 && info->bits_per_sample != 8 &&
        info->bits_per_sample != 16) {
        tiff_refuse_in_words(path, why, why_size, "%u bits a sample is not supported", info->bits_per_sample);
        return IMG_ERR_LAYOUT;
    }
    const int colours = tiff_accept_colours(path, info, why, why_size);
    if (colours) return colours;
    if (!info->strip_bytes) return IMG_ERR_KIND;
    /* tables that end before the picture does would leave its last rows
     * unread: black rows shown as though they were the photograph's */
    const uint32_t listed = info->strip_bytes_count < info->strip_count ? info->strip_bytes_count : info->strip_count;
    const uint64_t needed = tiff_strips_needed(info);
    if (listed < needed) {
        tiff_refuse_in_words(path, why, why_size,
                             "its strip tables list %u of the %llu strips its picture needs: it is damaged", listed,
                             (unsigned long long)needed);
        return IMG_ERR_DAMAGED;
    }
    /* every strip must have its size: never read past the smaller table */
    if (info->strip_bytes_count < info->strip_count) return IMG_ERR_KIND;
    return 0;
}

/* The bytes of count pixels of a row from its start (or from a piece's,
 * TIFF_PIECE_PIXELS being a whole number of bytes at any depth). */
static uint64_t tiff_bytes_of(const TIFF_INFO *info, uint64_t count)
{
    return (count * info->samples_per_pixel * info->bits_per_sample + 7) / 8;
}

/* Most bytes any of the decoders can make of one compressed byte: a
 * strip asking for more than this times its size cannot decode. PackBits
 * turns 2 bytes into 128, an LZW code of at least 9 bits gives at most
 * 4096 bytes, Deflate at most 1032 bytes a byte. */
static uint64_t tiff_max_expansion(uint32_t compression)
{
    switch (compression) {
    case 32773: return 64;
    case 5: return 4096;
    default: return 1032;
    }
}

/* Checks the strips the image will read against the file before anything
 * is allocated for them: each lies inside the file, together they claim no
 * more than the file holds (overlapping strips that each claim the rest of
 * the file would otherwise be read again and again), and no compressed
 * strip is too small to give its rows. 0, or the code (logged). */
static int tiff_check_strips(const char *path, const TIFF_INFO *info, uint64_t file_size, uint64_t row_size,
                             uint64_t rows)
{
    uint64_t claimed = 0, y = 0;
    for (uint32_t k = 0; k < info->strip_count && y < info->height; k++) {
        uint64_t n = rows < info->height - y ? rows : info->height - y;
        uint64_t len, size, at = info->strip_offset[k];
        if (__builtin_mul_overflow(n, row_size, &len)) len = UINT64_MAX;
        size = info->compression == 1 ? len : (uint64_t)info->strip_bytes[k];
        if (at > file_size || size > file_size - at) {
            TIFF_REFUSE("%s: strip %u reaches past the end of the file (%llu bytes): it is damaged or incomplete",
                        path, k, (unsigned long long)file_size);
            return IMG_ERR_READ;
        }
        claimed += size; /* each at most the file's size: no overflow */
        if (claimed > file_size) {
            TIFF_REFUSE("%s: the TIFF strips claim more bytes than the file holds (%llu): it is damaged", path,
                        (unsigned long long)file_size);
            return IMG_ERR_READ;
        }
        if (info->compression != 1) {
            if (len / tiff_max_expansion(info->compression) > size) {
                q_log(LOG_ERR, "%s: strip %u does not decode to the %zu bytes it should", path, k,
                      len > (uint64_t)SIZE_MAX ? SIZE_MAX : (size_t)len);
                return IMG_ERR_KIND;
            }
        }
        y += n;
    }
    return 0;
}

/* Reads the TIFF at path row by row, each row in pieces of at most
 * TIFF_PIECE_PIXELS: the whole picture (edge 0) into a new image, or
 * brought down by img_plan_image for edge through the streaming
 * reduction, which then costs a piece, a chunk of the file and the small
 * picture whatever the picture's width. A row under the floating-point
 * predictor (its bytes in planes across the whole row) is decoded whole,
 * and refused when it is wider than IMG_MAX_ROW_PIXELS. The image, or
 * NULL with the code in *code and, for a refusal of its size, the reason
 * in why. */
static PIPE_IMAGE *tiff_read(const char *path, uint32_t edge, int *code, int *is_float, uint32_t *width,
                             uint32_t *height, char *why, size_t why_size)
{
    int rc = IMG_ERR_READ, le = 1;
    TIFF_INFO info;
    memset(&info, 0, sizeof(info));
    PIPE_IMAGE *image = NULL;
    TIFF_STRIP *strip = NULL;
    IMG_SHRINK shrink;
    IMG_PLAN plan;
    memset(&shrink, 0, sizeof shrink);
    uint8_t *buf = NULL;
    uint8_t last[16];     /* the samples of a piece's last pixel, for the next piece */
    float *fpiece = NULL; /* a piece in linear light, for the reduction */
    uint64_t file_size, pixel_size, row_size, rows;
    uint32_t piece;
    int whole_row;
    float value[256], palette[256 * 3];
    if (why && why_size) why[0] = '\0';
    FILE *file = path ? q_file_fopen_regular(path, NULL) : NULL;
    if (!file) goto done;
    rc = tiff_read_directory(file, &info, &le);
    /* strips of no rows hold none of the picture its directory declares:
     * the directory keeps none of them, which would otherwise read as no
     * TIFF at all */
    if ((rc == 0 || rc == 3) && info.rows_per_strip == 0 && info.width && info.height && !info.tiled) {
        tiff_refuse_in_words(path, why, why_size, "its strips hold 0 rows: it is a damaged TIFF");
        rc = IMG_ERR_DAMAGED;
        goto done;
    }
    if (rc == IMG_ERR_DAMAGED) {
        char text[200];
        snprintf(text, sizeof text, "its strip tables claim more strips than a file of %llu bytes holds: it is damaged",
                 (unsigned long long)tiff_file_size(file));
        TIFF_REFUSE("%s: %s", path, text);
        if (why && why_size) snprintf(why, why_size, "%s", text);
    }
    if (rc) goto done;
    rc = tiff_accept(path, &info, why, why_size);
    if (rc) goto done;
    file_size = tiff_file_size(file);
    /* whole bytes a pixel from 8 bits a sample on; a palette's indices of
     * 1, 2 or 4 bits are packed, each row starting on a byte */
    pixel_size = (uint64_t)info.samples_per_pixel * info.bits_per_sample / 8;
    row_size = tiff_bytes_of(&info, info.width);
    /* rows per strip beyond the image mean one strip for all of it */
    rows = info.rows_per_strip == TIFF_ALL_ROWS || info.rows_per_strip > info.height ? info.height
                                                                                     : info.rows_per_strip;
    rc = tiff_check_strips(path, &info, file_size, row_size, rows);
    if (rc) goto done;
    rc = img_size_allowed(path, info.width, info.height, file_size, 0, why, why_size);
    if (rc) goto done;
    whole_row = info.predictor == 3;
    if (whole_row) {
        rc = img_row_allowed(path, info.width, why, why_size);
        if (rc) goto done;
    }
    piece = info.width < TIFF_PIECE_PIXELS ? info.width : TIFF_PIECE_PIXELS;
    tiff_byte_values(&info, value);
    tiff_palette_values(&info, palette);
    rc = IMG_ERR_MEMORY;
    if (edge) {
        img_plan_image(info.width, info.height, edge, &plan);
        image = pipe_image_new(plan.out_w, plan.out_h);
        if (!image || img_shrink_begin(&shrink, &plan, 8, 1, 0, image->rgb, 0) != 0) goto done;
        q_calloc(fpiece, float, (size_t)piece * 3);
        if (!fpiece) goto done;
    } else {
        image = pipe_image_new(info.width, info.height);
        if (!image) goto done;
    }
    q_calloc(buf, uint8_t, (size_t)(whole_row ? row_size : tiff_bytes_of(&info, piece)));
    q_calloc(strip, TIFF_STRIP, 1);
    if (!buf || !strip) goto done;
    q_calloc(strip->in.chunk, uint8_t, TIFF_CHUNK);
    if (!strip->in.chunk) goto done;
    {
        uint32_t y = 0;
        for (uint32_t k = 0; k < info.strip_count && y < info.height; k++) {
            const uint32_t n = (uint32_t)(rows < info.height - y ? rows : info.height - y);
            const uint64_t bytes = info.compression == 1 ? n * row_size : (uint64_t)info.strip_bytes[k];
            rc = IMG_ERR_READ;
            if (strip_open(strip, file, info.strip_offset[k], bytes, info.compression) != 0) goto done;
            for (uint32_t r = 0; r < n; r++, y++) {
                if (whole_row) {
                    if (!strip_read(strip, buf, row_size)) goto cut_short;
                    if (tiff_unpredict_float(buf, info.width, info.samples_per_pixel, le) != 0) {
                        rc = IMG_ERR_MEMORY;
                        goto done;
                    }
                }
                for (uint32_t x0 = 0; x0 < info.width; x0 += TIFF_PIECE_PIXELS) {
                    const uint32_t count = info.width - x0 < TIFF_PIECE_PIXELS ? info.width - x0 : TIFF_PIECE_PIXELS;
                    const uint8_t *samples = buf + (whole_row ? (size_t)x0 * pixel_size : 0);
                    if (!whole_row) {
                        if (!strip_read(strip, buf, (size_t)tiff_bytes_of(&info, count))) goto cut_short;
                        if (info.predictor == 2) tiff_unpredict_piece(buf, count, &info, le, last, x0 == 0);
                    }
                    if (edge) {
                        tiff_pixels(&info, le, value, palette, samples, count, fpiece);
                        img_shrink_piece_linear(&shrink, y, x0, count, fpiece);
                    } else {
                        tiff_pixels(&info, le, value, palette, samples, count,
                                    image->rgb + ((size_t)y * info.width + x0) * 3);
                    }
                }
            }
            if (info.compression != 1 && !strip_done(strip)) {
                if (strip->in.failed) goto done;
                q_log(LOG_ERR, "%s: strip %u does not decode to the %zu bytes it should", path, k,
                      (size_t)(n * row_size));
                rc = IMG_ERR_KIND;
                goto done;
            }
            continue;
        cut_short: /* the strip gave fewer bytes than its rows */
            if (strip->in.failed || info.compression == 1) goto done;
            q_log(LOG_ERR, "%s: strip %u does not decode to the %zu bytes it should", path, k, (size_t)(n * row_size));
            rc = IMG_ERR_KIND;
            goto done;
        }
    }
    if (edge) img_shrink_end(&shrink);
    if (is_float) *is_float = info.bits_per_sample == 32;
    if (width) *width = info.width;
    if (height) *height = info.height;
    rc = IMG_OK;
done:
    if (file) fclose(file);
    if (strip) {
        strip_close(strip);
        free(strip->in.chunk);
        free(strip);
    }
    free(buf);
    free(fpiece);
    img_shrink_free(&shrink);
    tiff_info_free(&info);
    if (rc != IMG_OK) pipe_image_free(&image);
    if (code) *code = rc;
    return image;
}

PIPE_IMAGE *read_tiff(const char *path, int *code, int *is_float)
{
    return tiff_read(path, 0, code, is_float, NULL, NULL, NULL, 0);
}

PIPE_IMAGE *read_tiff_why(const char *path, int *code, int *is_float, char *why, size_t why_size)
{
    return tiff_read(path, 0, code, is_float, NULL, NULL, why, why_size);
}

PIPE_IMAGE *read_tiff_reduced(const char *path, uint32_t edge, uint32_t *width, uint32_t *height, int *code,
                              int *is_float, char *why, size_t why_size)
{
    if (edge < 1) {
        if (code) *code = IMG_ERR_ARGS;
        return NULL;
    }
    return tiff_read(path, edge, code, is_float, width, height, why, why_size);
}
