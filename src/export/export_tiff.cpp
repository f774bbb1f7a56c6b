/* export_tiff: the program's own TIFF writer, without a TIFF library: one
 * little-endian baseline file with one image in one strip, RGB samples of
 * 8 or 16 bits or 32-bit floats (the linear results of stacks and HDR
 * merges), optionally Deflate-compressed with the horizontal predictor,
 * with text tags from the metadata and the output space's ICC profile.
 *
 * The strip's size is not known before the pixels are compressed, so it is
 * patched into its entry at the end and the file is written in one pass,
 * holding one row and one 32 KiB compression buffer. Offsets in a TIFF are
 * 32-bit: a file whose pixels would end past 4 GiB is refused before
 * anything is written. Reentrant. */
#include <cstring>
#include <ctime>

#include <zlib.h>

#include "export/export.h"
#include "export/export_int.h"
#include "q_common.h"

#define TEXT_LIMIT 2080      /* bytes of all text values together */
#define DEFLATE_CHUNK 32768  /* compressed bytes written at a time */
#define MAX_ENTRIES 21

#define T_ASCII 2
#define T_SHORT 3
#define T_LONG 4
#define T_RATIONAL 5
#define T_UNDEFINED 7

struct TIFF_ENTRY {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint32_t value;      /* the value itself (SHORT: in the low half) or its offset */
    const char *text;    /* a text entry's value (stored inline when 4 bytes or less) */
};

static void put16(unsigned char *p, uint16_t v)
{
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
}

static void put32(unsigned char *p, uint32_t v)
{
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16);
    p[3] = (unsigned char)(v >> 24);
}

static int write_all(FILE *f, const void *data, size_t n)
{
    return n == 0 || fwrite(data, 1, n, f) == n;
}

/* Horizontal differencing in place, from the row's last sample back to its
 * fourth, in the sample's own width. */
static void predict8(unsigned char *row, size_t samples)
{
    for (size_t i = samples; i-- > 3;) row[i] = (unsigned char)(row[i] - row[i - 3]);
}

static void predict16(uint16_t *row, size_t samples)
{
    for (size_t i = samples; i-- > 3;) row[i] = (uint16_t)(row[i] - row[i - 3]);
}

/* One text entry: added when the text is not empty and all texts so far
 * still fit the limit. */
static void add_text(TIFF_ENTRY *e, int *n, size_t *text_total, uint16_t tag, const char *text, size_t cap)
{
    size_t len = strnlen(text, cap);
    if (len == 0 || len == cap || *text_total + len + 1 > TEXT_LIMIT) return;
    *text_total += len + 1;
    e[(*n)++] = TIFF_ENTRY{tag, T_ASCII, (uint32_t)(len + 1), 0, text};
}

static void sort_entries(TIFF_ENTRY *e, int n)
{
    for (int i = 1; i < n; i++)
        for (int j = i; j > 0 && e[j - 1].tag > e[j].tag; j--) {
            TIFF_ENTRY t = e[j];
            e[j] = e[j - 1];
            e[j - 1] = t;
        }
}

int write_tiff(const PIPE_IMAGE *image, const char *path, int bits, int use_deflate, int predictor,
               const EXPORT_META *meta, const EXPORT_ENCODING *encoding)
{
    if (!image || !image->rgb || !path || image->width == 0 || image->height == 0) return 1;
    static const EXPORT_ENCODING srgb = {};
    if (!encoding) encoding = &srgb;
    if (bits != 16 && bits != 32) bits = 8;
    const int is_float = bits == 32;
    const int use_predictor = use_deflate && predictor && !is_float;
    const int with_icc = !is_float && encoding->icc && encoding->icc_size > 0;

    // ---- entries, text block and offsets ----
    char date[20] = "";
    static const char software[] = EXPORT_SOFTWARE;
    TIFF_ENTRY e[MAX_ENTRIES];
    int n = 0;
    size_t text_total = 0;
    if (meta) {
        const PHOTO_META *pm = &meta->meta;
        const char *description = pm->caption[0] ? pm->caption : pm->title;
        add_text(e, &n, &text_total, 270, description, pm->caption[0] ? sizeof pm->caption : sizeof pm->title);
        add_text(e, &n, &text_total, 305, software, sizeof software);
        struct tm tm;
        int64_t when = meta->captured;
        if (when != 0 && meta_clock_fields(when, &tm) == 0 &&
            strftime(date, sizeof date, "%Y:%m:%d %H:%M:%S", &tm) == 0)
            date[0] = '\0';
        add_text(e, &n, &text_total, 306, date, sizeof date);
        add_text(e, &n, &text_total, 315, pm->artist, sizeof pm->artist);
        add_text(e, &n, &text_total, 33432, pm->copyright, sizeof pm->copyright);
    }
    const uint32_t W = image->width, H = image->height;
    e[n++] = TIFF_ENTRY{256, T_LONG, 1, W, NULL};
    e[n++] = TIFF_ENTRY{257, T_LONG, 1, H, NULL};
    e[n++] = TIFF_ENTRY{258, T_SHORT, 3, 0, NULL};
    e[n++] = TIFF_ENTRY{259, T_SHORT, 1, use_deflate ? 8u : 1u, NULL};
    e[n++] = TIFF_ENTRY{262, T_SHORT, 1, 2, NULL};
    e[n++] = TIFF_ENTRY{273, T_LONG, 1, 0, NULL};
    e[n++] = TIFF_ENTRY{277, T_SHORT, 1, 3, NULL};
    e[n++] = TIFF_ENTRY{278, T_LONG, 1, H, NULL};
    e[n++] = TIFF_ENTRY{279, T_LONG, 1, 0, NULL};
    e[n++] = TIFF_ENTRY{282, T_RATIONAL, 1, 0, NULL};
    e[n++] = TIFF_ENTRY{283, T_RATIONAL, 1, 0, NULL};
    e[n++] = TIFF_ENTRY{284, T_SHORT, 1, 1, NULL};
    e[n++] = TIFF_ENTRY{296, T_SHORT, 1, 2, NULL};
    e[n++] = TIFF_ENTRY{317, T_SHORT, 1, use_predictor ? 2u : 1u, NULL};
    if (is_float) e[n++] = TIFF_ENTRY{339, T_SHORT, 3, 0, NULL};
    if (with_icc) e[n++] = TIFF_ENTRY{34675, T_UNDEFINED, (uint32_t)encoding->icc_size, 0, NULL};
    sort_entries(e, n);

    const uint64_t block_at = 12 * (uint64_t)n + 14; /* BitsPerSample, resolutions, SampleFormat */
    const uint64_t text_at = block_at + 28;
    uint64_t text_size = 0;
    for (int i = 0; i < n; i++)
        if (e[i].text && e[i].count > 4) text_size += e[i].count;
    text_size += text_size & 1;
    const uint64_t icc_at = text_at + text_size;
    const uint64_t icc_block = with_icc ? (uint64_t)encoding->icc_size + (encoding->icc_size & 1) : 0;
    const uint64_t strip_at = icc_at + icc_block;
    const uint64_t row_bytes = (uint64_t)W * 3 * (uint64_t)(bits / 8);
    if (strip_at + row_bytes * H > 0xFFFFFFFFull) {
        q_log(LOG_ERR, "cannot write %s: its %llu bytes of pixels pass the 4 GiB a TIFF file can address", path,
              (unsigned long long)(row_bytes * H));
        return 4;
    }

    int strip_count_index = -1;
    uint64_t text_next = text_at;
    for (int i = 0; i < n; i++) {
        switch (e[i].tag) {
        case 258: e[i].value = (uint32_t)block_at; break;
        case 273: e[i].value = (uint32_t)strip_at; break;
        case 279: strip_count_index = i; break;
        case 282: e[i].value = (uint32_t)(block_at + 6); break;
        case 283: e[i].value = (uint32_t)(block_at + 14); break;
        case 339: e[i].value = (uint32_t)(block_at + 22); break;
        case 34675: e[i].value = (uint32_t)icc_at; break;
        default:
            if (e[i].text && e[i].count > 4) {
                e[i].value = (uint32_t)text_next;
                text_next += e[i].count;
            }
        }
    }

    // ---- the header bytes ----
    const size_t head_size = (size_t)text_at + (size_t)text_size;
    unsigned char *head = NULL;
    q_calloc(head, unsigned char, head_size);
    if (!head) return 6;
    head[0] = 'I', head[1] = 'I';
    put16(head + 2, 42);
    put32(head + 4, 8);
    put16(head + 8, (uint16_t)n);
    for (int i = 0; i < n; i++) {
        unsigned char *p = head + 10 + 12 * i;
        put16(p, e[i].tag);
        put16(p + 2, e[i].type);
        put32(p + 4, e[i].count);
        if (e[i].text && e[i].count <= 4)
            memcpy(p + 8, e[i].text, e[i].count); /* a short text stands in the value field */
        else if (e[i].type == T_SHORT && e[i].count == 1)
            put16(p + 8, (uint16_t)e[i].value);
        else
            put32(p + 8, e[i].value);
        if (e[i].text && e[i].count > 4) memcpy(head + e[i].value, e[i].text, e[i].count);
    }
    /* next-IFD offset stays 0 */
    unsigned char *b = head + block_at;
    for (int k = 0; k < 3; k++) put16(b + 2 * k, (uint16_t)bits);
    put32(b + 6, 72), put32(b + 10, 1);
    put32(b + 14, 72), put32(b + 18, 1);
    for (int k = 0; k < 3; k++) put16(b + 22 + 2 * k, 3);

    // ---- the file ----
    EXPORT_FILE file;
    int rc = export_file_open(&file, path);
    if (rc != 0) {
        free(head);
        return rc;
    }
    unsigned char *row = NULL;
    unsigned char *zbuf = NULL;
    z_stream z;
    int z_started = 0;
    uint64_t written = 0;
    static const unsigned char pad = 0;
    q_calloc(row, unsigned char, (size_t)row_bytes);
    if (!row) {
        rc = 6;
        goto fail;
    }
    if (!write_all(file.stream, head, head_size) ||
        (with_icc && (!write_all(file.stream, encoding->icc, encoding->icc_size) ||
                      ((encoding->icc_size & 1) && !write_all(file.stream, &pad, 1))))) {
        q_log(LOG_ERR, "cannot write the TIFF header of %s", path);
        rc = 4;
        goto fail;
    }
    if (use_deflate) {
        q_calloc(zbuf, unsigned char, DEFLATE_CHUNK);
        if (!zbuf) {
            rc = 6;
            goto fail;
        }
        memset(&z, 0, sizeof z);
        if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK) {
            q_log(LOG_ERR, "cannot start the deflate stream for %s", path);
            rc = 4;
            goto fail;
        }
        z_started = 1;
    }
    for (uint32_t y = 0; y < H; y++) {
        if (is_float)
            memcpy(row, image->rgb + (size_t)y * W * 3, (size_t)row_bytes);
        else if (bits == 16)
            export_row_16(image, encoding, y, (uint16_t *)row);
        else
            export_row_8(image, encoding, y, row);
        if (use_predictor) {
            if (bits == 16)
                predict16((uint16_t *)row, (size_t)W * 3);
            else
                predict8(row, (size_t)W * 3);
        }
        if (!use_deflate) {
            if (!write_all(file.stream, row, (size_t)row_bytes)) goto disk_full;
            written += row_bytes;
            continue;
        }
        z.next_in = row;
        z.avail_in = (uInt)row_bytes;
        int flush = y + 1 == H ? Z_FINISH : Z_NO_FLUSH;
        int zr;
        do {
            z.next_out = zbuf;
            z.avail_out = DEFLATE_CHUNK;
            zr = deflate(&z, flush);
            if (zr == Z_STREAM_ERROR) goto disk_full;
            size_t have = DEFLATE_CHUNK - z.avail_out;
            if (!write_all(file.stream, zbuf, have)) goto disk_full;
            written += have;
        } while (z.avail_out == 0 || (flush == Z_FINISH && zr != Z_STREAM_END));
        if (strip_at + written > 0xFFFFFFFFull) goto disk_full; /* compressed past 4 GiB */
    }
    {
        unsigned char count[4];
        put32(count, (uint32_t)written);
        if (fseek(file.stream, 18 + 12 * (long)strip_count_index, SEEK_SET) != 0 ||
            !write_all(file.stream, count, 4)) {
            q_log(LOG_ERR, "cannot write the strip size of %s", path);
            rc = 4;
            goto fail;
        }
    }
    if (z_started) deflateEnd(&z);
    free(zbuf);
    free(row);
    free(head);
    return export_file_commit(&file);

disk_full:
    q_log(LOG_ERR, "cannot write %s, is the disk full?", path);
    rc = 4;
fail:
    if (z_started) deflateEnd(&z);
    free(zbuf);
    free(row);
    free(head);
    export_file_abort(&file);
    return rc;
}
