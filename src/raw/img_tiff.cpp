/* img_tiff: the program's own TIFF strip reader, so that 16-bit and 32-bit
 * float TIFFs (HDR merges, stack results) keep their precision and range.
 * It reads the first directory only: strips, chunky samples, 1 to 4
 * samples of 8 or 16 unsigned bits or 32-bit float, no compression, LZW,
 * Deflate or PackBits, with the horizontal or floating-point predictor; it
 * refuses anything else with a message naming what it found.
 *
 * Sizes taken from the file (strip counts, strip sizes, offsets, the rows
 * the strips must give) are checked against the file's length before
 * anything is allocated for them; no byte of the file is read twice. Any
 * thread; no shared state. Never writes a file.
 *
 * Sections: directory, decoders, predictors, strips to pixels. */
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <zlib.h>

#include "pipe/pipe_image.h"
#include "q_common.h"
#include "q_log.h"
#include "raw/img_open.h"

#define TIFF_ALL_ROWS 0xFFFFFFFFu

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

/* Reads every value of a strip array entry (273 offsets, else 279 sizes).
 * Values stored out of line must lie inside the file; otherwise the tag is
 * treated as absent (array left NULL). 5 on allocation failure. */
static int tiff_read_array(const uint8_t entry[12], int le, FILE *file, uint64_t file_size, TIFF_INFO *info,
                           int offsets)
{
    uint16_t type = tiff_u16(entry + 2, le);
    uint32_t count = tiff_u32(entry + 4, le);
    unsigned size = type == 3 ? 2u : type == 4 ? 4u : 0u;
    if (!size || !count) return 0;
    if ((uint64_t)count * size > 4) {
        uint64_t at = tiff_u32(entry + 8, le);
        if (at + (uint64_t)count * size > file_size) {
            q_log(LOG_WARNING, "TIFF strip table of %u values lies outside the file", count);
            return 0;
        }
    }
    unsigned long *values;
    if (offsets) {
        free(info->strip_offset);
        q_calloc(info->strip_offset, unsigned long, count);
        values = info->strip_offset;
        info->strip_count = values ? count : 0;
    } else {
        free(info->strip_bytes);
        q_calloc(info->strip_bytes, unsigned long, count);
        values = info->strip_bytes;
        info->strip_bytes_count = values ? count : 0;
    }
    if (!values) return 5;
    for (uint32_t i = 0; i < count; i++) values[i] = tiff_entry_value(entry, le, file, i);
    return 0;
}

int tiff_read_directory(FILE *file, TIFF_INFO *info, int *little_endian)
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
    uint8_t b[12];
    if (fseeko(file, (off_t)ifd, SEEK_SET) != 0 || fread(b, 1, 2, file) != 2) return 2;
    uint32_t entries = tiff_u16(b, le);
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
        case 262: info->photometric = tiff_entry_value(b, le, file, 0); break;
        case 277: info->samples_per_pixel = tiff_entry_value(b, le, file, 0); break;
        case 278: info->rows_per_strip = tiff_entry_value(b, le, file, 0); break;
        case 317: info->predictor = tiff_entry_value(b, le, file, 0); break;
        case 339: info->sample_format = tiff_entry_value(b, le, file, 0); break;
        case 284: info->planar = tiff_entry_value(b, le, file, 0) == 2; break;
        case 274: {
            uint32_t v = tiff_entry_value(b, le, file, 0);
            info->orientation = v >= 1 && v <= 8 ? v : 1;
            break;
        }
        case 273: rc = tiff_read_array(b, le, file, file_size, info, 1); break;
        case 279:
            rc = tiff_read_array(b, le, file, file_size, info, 0);
            break;
        default: break;
        }
        if (rc) return rc;
    }
    if (!info->width || !info->height || !info->strip_count) return 3;
    return 0;
}

// ---- decoders ----

int tiff_lzw_decode(const uint8_t *in, size_t in_len, uint8_t *out, size_t out_len)
{
    if (!in || in_len < 2) return out_len == 0;
    /* Each entry is its prefix code and last byte; strings are written
     * backwards from their length, which is kept beside them. */
    static const int MAX = 4096;
    uint16_t prefix[4096];
    uint8_t last[4096];
    uint8_t first[4096];
    uint16_t length[4096];
    for (int i = 0; i < 256; i++) {
        prefix[i] = 0xFFFF;
        last[i] = (uint8_t)i;
        first[i] = (uint8_t)i;
        length[i] = 1;
    }
    size_t bitpos = 0, total_bits = in_len * 8, written = 0;
    int width = 9, next = 258, old = -1, overflow = 0;
    for (;;) {
        if (bitpos + (size_t)width > total_bits) break;
        int code = 0;
        for (int k = 0; k < width; k++, bitpos++) code = (code << 1) | ((in[bitpos >> 3] >> (7 - (bitpos & 7))) & 1);
        if (code == 257) break;
        if (code == 256) {
            width = 9;
            next = 258;
            old = -1;
            continue;
        }
        if (old < 0) {
            if (code > 255) return 0;
            if (written >= out_len) {
                overflow = 1;
                break;
            }
            out[written++] = (uint8_t)code;
            old = code;
            continue;
        }
        if (code > next) return 0;
        int str = code;
        uint8_t head = code < next ? first[code] : first[old];
        if (next < MAX) {
            prefix[next] = (uint16_t)old;
            last[next] = head;
            first[next] = first[old];
            length[next] = (uint16_t)(length[old] + 1);
            next++;
        }
        if (str >= next) return 0; /* a KwKwK code with a full table */
        size_t n = length[str];
        if (written + n > out_len) {
            overflow = 1;
            break;
        }
        for (size_t k = n; k > 0; k--) {
            out[written + k - 1] = last[str];
            str = prefix[str];
        }
        written += n;
        old = code;
        if (next + 1 >= (1 << width) && width < 12) width++;
    }
    return !overflow && written == out_len;
}

/* PackBits: 1 when exactly out_len bytes come out. */
static int tiff_packbits_decode(const uint8_t *in, size_t in_len, uint8_t *out, size_t out_len)
{
    size_t i = 0, o = 0;
    while (i < in_len && o < out_len) {
        int c = (int8_t)in[i++];
        if (c >= 0) {
            size_t n = (size_t)c + 1;
            if (i + n > in_len || o + n > out_len) return 0;
            memcpy(out + o, in + i, n);
            i += n;
            o += n;
        } else if (c != -128) {
            size_t n = (size_t)(1 - c);
            if (i >= in_len || o + n > out_len) return 0;
            memset(out + o, in[i++], n);
            o += n;
        }
    }
    return o == out_len;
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

// ---- strips to pixels ----

static float tiff_f32(const uint8_t *p, int le)
{
    uint32_t u = tiff_u32(p, le);
    float f;
    memcpy(&f, &u, 4);
    return f;
}

static void tiff_rows_to_pixels(const TIFF_INFO *info, int le, const uint8_t *data, uint32_t rows, float *dst)
{
    uint32_t spp = info->samples_per_pixel, bits = info->bits_per_sample;
    size_t bps = bits / 8;
    size_t n = (size_t)rows * info->width;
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
            float x = bits == 8 ? s[0] / 255.0f : tiff_u16(s, le) / 65535.0f;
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

/* The acceptance checks; 0 when the layout is read, else the code. */
static int tiff_accept(const char *path, const TIFF_INFO *info)
{
    uint32_t c = info->compression;
    if (c != 1 && c != 5 && c != 8 && c != 32946 && c != 32773) {
        TIFF_REFUSE("%s: TIFF compression %u is not one this reader knows", path, c);
        return IMG_ERR_LAYOUT;
    }
    if (info->predictor != 1 && info->predictor != 2 && !(info->predictor == 3 && info->bits_per_sample == 32)) {
        TIFF_REFUSE("%s: TIFF predictor %u is not one this reader knows", path, info->predictor);
        return IMG_ERR_LAYOUT;
    }
    if (info->planar) {
        TIFF_REFUSE("%s: a planar TIFF is not supported", path);
        return IMG_ERR_LAYOUT;
    }
    if ((info->sample_format != 1 && info->sample_format != 3) ||
        ((info->sample_format == 3) != (info->bits_per_sample == 32))) {
        TIFF_REFUSE("%s: TIFF sample format %u at %u bits is not supported", path, info->sample_format,
              info->bits_per_sample);
        return IMG_ERR_LAYOUT;
    }
    if (info->bits_per_sample == 32 && info->predictor == 2) {
        TIFF_REFUSE("%s: a predictor on float samples is not supported", path);
        return IMG_ERR_LAYOUT;
    }
    if (info->bits_per_sample != 32 && info->bits_per_sample != 8 && info->bits_per_sample != 16) {
        TIFF_REFUSE("%s: %u bits a sample is not supported", path, info->bits_per_sample);
        return IMG_ERR_LAYOUT;
    }
    if (info->samples_per_pixel < 1 || info->samples_per_pixel > 4) return IMG_ERR_LAYOUT;
    if (!info->strip_bytes) return IMG_ERR_KIND;
    /* every strip must have its size: never read past the smaller table */
    if (info->strip_bytes_count < info->strip_count) return IMG_ERR_KIND;
    if (info->rows_per_strip == 0) {
        TIFF_REFUSE("%s: a TIFF strip of 0 rows is not usable", path);
        return IMG_ERR_KIND;
    }
    return 0;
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
 * strip is too small to give its rows. 0 with the largest compressed strip
 * in *largest, or the code (logged). */
static int tiff_check_strips(const char *path, const TIFF_INFO *info, uint64_t file_size, uint64_t row_size,
                             uint64_t rows, uint64_t *largest)
{
    uint64_t claimed = 0, y = 0;
    *largest = 0;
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
            if (size > *largest) *largest = size;
        }
        y += n;
    }
    return 0;
}

PIPE_IMAGE *read_tiff(const char *path, int *code, int *is_float)
{
    int rc = IMG_ERR_READ, le = 1;
    TIFF_INFO info;
    memset(&info, 0, sizeof(info));
    PIPE_IMAGE *image = NULL;
    unsigned char *strip = NULL, *raw = NULL;
    uint64_t file_size, row_size, rows, largest = 0;
    FILE *file = path ? fopen(path, "rb") : NULL;
    if (!file) goto done;
    rc = tiff_read_directory(file, &info, &le);
    if (rc) goto done;
    rc = tiff_accept(path, &info);
    if (rc) goto done;
    file_size = tiff_file_size(file);
    row_size = (uint64_t)info.samples_per_pixel * info.width * info.bits_per_sample / 8;
    /* rows per strip beyond the image mean one strip for all of it */
    rows = info.rows_per_strip == TIFF_ALL_ROWS || info.rows_per_strip > info.height ? info.height
                                                                                     : info.rows_per_strip;
    rc = tiff_check_strips(path, &info, file_size, row_size, rows, &largest);
    if (rc) goto done;
    image = pipe_image_new(info.width, info.height);
    if (!image) {
        rc = IMG_ERR_MEMORY;
        goto done;
    }
    q_calloc(strip, unsigned char, row_size * (rows + 1));
    if (!strip) {
        rc = IMG_ERR_MEMORY;
        goto done;
    }
    if (info.compression != 1) {
        /* one buffer for the compressed bytes of every strip */
        q_calloc(raw, unsigned char, largest ? largest : 1);
        if (!raw) {
            rc = IMG_ERR_MEMORY;
            goto done;
        }
    }
    {
        uint32_t y = 0;
        for (uint32_t k = 0; k < info.strip_count && y < info.height; k++) {
            uint32_t n = (uint32_t)(rows < info.height - y ? rows : info.height - y);
            size_t len = (size_t)(n * row_size);
            rc = IMG_ERR_READ;
            if (fseeko(file, (off_t)info.strip_offset[k], SEEK_SET) != 0) goto done;
            if (info.compression == 1) {
                if (fread(strip, 1, len, file) != len) goto done;
            } else {
                uint64_t packed = info.strip_bytes[k];
                if (fread(raw, 1, packed, file) != packed) goto done;
                int ok = 0;
                if (info.compression == 5) {
                    ok = tiff_lzw_decode(raw, packed, strip, len);
                } else if (info.compression == 32773) {
                    ok = tiff_packbits_decode(raw, packed, strip, len);
                } else {
                    uLongf out_len = (uLongf)len;
                    ok = uncompress(strip, &out_len, raw, (uLong)packed) == Z_OK && out_len == len;
                }
                if (!ok) {
                    q_log(LOG_ERR, "%s: strip %u does not decode to the %zu bytes it should", path, k, len);
                    rc = IMG_ERR_KIND;
                    goto done;
                }
            }
            for (uint32_t r = 0; r < n; r++) {
                uint8_t *row = strip + r * row_size;
                if (info.predictor == 2) {
                    if (info.bits_per_sample == 8)
                        tiff_unpredict_bytes(row, row_size, info.samples_per_pixel);
                    else
                        tiff_unpredict_16(row, row_size / 2, info.samples_per_pixel, le);
                } else if (info.predictor == 3) {
                    if (tiff_unpredict_float(row, info.width, info.samples_per_pixel, le) != 0) {
                        rc = IMG_ERR_MEMORY;
                        goto done;
                    }
                }
            }
            tiff_rows_to_pixels(&info, le, strip, n, image->rgb + (size_t)y * info.width * 3);
            y += n;
        }
    }
    if (is_float) *is_float = info.bits_per_sample == 32;
    rc = IMG_OK;
done:
    if (file) fclose(file);
    free(raw);
    free(strip);
    tiff_info_free(&info);
    if (rc != IMG_OK) pipe_image_free(&image);
    if (code) *code = rc;
    return image;
}
