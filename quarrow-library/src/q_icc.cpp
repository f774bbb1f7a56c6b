/* q_icc: embedded ICC profile extraction.
 *
 * Sections: validity and copying, JPEG, PNG, WebP, TIFF, containers, files.
 * The container walks return a fourth code, ICC_MORE, when the buffer ended
 * before they could decide; the file reader then reads more of the file
 * (256 KiB, 1 MiB, 4 MiB, 16 MiB, 17 MiB) and the buffer reader answers 0.
 * Every length read from the image is compared with the bytes that remain
 * before anything is read or allocated. */
#include "q_icc.h"

#include <cstdio>
#include <cstring>
#include <zlib.h>

#include "q_common.h"
#include "q_files.h"
#include "q_tiff.h"

#define ICC_MORE 2                      /* the walk needs more bytes */
#define ICC_FIRST_READ 262144           /* bytes read from a file at first */
#define ICC_MAX_READ 17825792           /* most bytes ever read from a file */
#define ICC_INFLATE_START 65536         /* first output buffer of an iCCP inflate */
#define ICC_TIFF_TAG 34675              /* the ICC profile tag of TIFF */

static uint32_t be32(const unsigned char *p)
{
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

static uint32_t le32(const unsigned char *p)
{
    return ((uint32_t)p[3] << 24) | ((uint32_t)p[2] << 16) | ((uint32_t)p[1] << 8) | p[0];
}

// ---- validity and copying ----

int q_icc_is_valid(const void *buffer, size_t length)
{
    const unsigned char *p = (const unsigned char *)buffer;
    if (!p || length < 132) return 0;
    uint32_t size = be32(p);
    if (size < 132 || size > length) return 0;
    return memcmp(p + 36, "acsp", 4) == 0;
}

/* The profile held whole in a WebP chunk or a TIFF tag. */
static int icc_give(const unsigned char *data, size_t length, unsigned char **icc, size_t *icc_len)
{
    if (length < 132 || length > Q_ICC_MAX_PROFILE || !q_icc_is_valid(data, length)) {
        q_log(LOG_ERR, "icc: an embedded profile of %zu bytes is not a valid profile", length);
        return -1;
    }
    unsigned char *copy = (unsigned char *)malloc(length);
    if (!copy) return -1;
    memcpy(copy, data, length);
    *icc = copy;
    *icc_len = length;
    return 1;
}

// ---- JPEG ----

/* One APP2 chunk of a profile; the data stay in the caller's buffer. */
struct ICC_CHUNK {
    const unsigned char *data; /* NULL while not seen */
    size_t length;             /* bytes of profile data in the chunk */
};

static int icc_from_jpeg(const unsigned char *d, size_t length, unsigned char **icc, size_t *icc_len)
{
    if (length < 6) return ICC_MORE;
    ICC_CHUNK chunks[256] = {}; /* by sequence number 1..255 */
    int total = 0, found = 0, ended = 0;
    size_t pos = 2;

    for (;;) {
        while (pos < length && d[pos] == 0xFF) pos++; /* fill bytes */
        if (pos >= length) {
            ended = 1;
            break;
        }
        unsigned marker = d[pos++];
        if (marker == 0xD9 || marker == 0xDA) break;
        if (!((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01)) {
            if (length - pos < 2) {
                ended = 1;
                break;
            }
            size_t seglen = ((size_t)d[pos] << 8) | d[pos + 1];
            if (seglen < 2) break;
            if (seglen > length - pos) {
                ended = 1;
                break;
            }
            if (marker == 0xE2 && seglen >= 16 && memcmp(d + pos + 2, "ICC_PROFILE", 12) == 0) {
                int seq = d[pos + 14], of = d[pos + 15];
                if (seq == 0 || of == 0 || seq > of || (total && of != total) || chunks[seq].data) {
                    q_log(LOG_ERR, "icc: JPEG profile chunks do not agree");
                    return -1;
                }
                total = of;
                chunks[seq].data = d + pos + 16;
                chunks[seq].length = seglen - 16;
                found++;
            }
            pos += seglen;
        }
        if (length - pos < 4) {
            ended = 1;
            break;
        }
        if (d[pos] != 0xFF) break;
    }

    if (found == 0) return ended ? ICC_MORE : 0;
    if (ended && found < total) return ICC_MORE;
    size_t joined = 0;
    for (int i = 1; i <= total; i++) joined += chunks[i].length;
    if (found < total || joined > Q_ICC_MAX_PROFILE) {
        q_log(LOG_ERR, "icc: JPEG profile has %d of %d chunks", found, total);
        return -1;
    }
    unsigned char *profile = (unsigned char *)malloc(joined ? joined : 1);
    if (!profile) return -1;
    size_t at = 0;
    for (int i = 1; i <= total; i++) {
        memcpy(profile + at, chunks[i].data, chunks[i].length);
        at += chunks[i].length;
    }
    if (!q_icc_is_valid(profile, joined)) {
        q_log(LOG_ERR, "icc: the JPEG's profile chunks do not make a profile");
        free(profile);
        return -1;
    }
    *icc = profile;
    *icc_len = joined;
    return 1;
}

// ---- PNG ----

/* Inflates a zlib stream into a growing buffer of at most 16 MiB. 1 with a
 * new buffer, 0 when the stream is broken or too large, -1 when the
 * inflater or its first buffer could not be had. */
static int icc_inflate(const unsigned char *in, size_t in_len, unsigned char **out, size_t *out_len)
{
    z_stream z;
    memset(&z, 0, sizeof z);
    if (inflateInit(&z) != Z_OK) return -1;
    size_t cap = ICC_INFLATE_START;
    unsigned char *buf = (unsigned char *)malloc(cap);
    if (!buf) {
        inflateEnd(&z);
        return -1;
    }
    z.next_in = (Bytef *)in;
    z.avail_in = (uInt)in_len; /* a PNG chunk is below 2^31 bytes */
    int ok = 0;
    for (;;) {
        z.next_out = buf + z.total_out;
        z.avail_out = (uInt)(cap - z.total_out);
        int rc = inflate(&z, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) {
            ok = 1;
            break;
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR) break;
        if (z.avail_out == 0) {
            if (cap >= Q_ICC_MAX_PROFILE) break;
            unsigned char *grown = (unsigned char *)realloc(buf, cap * 2);
            if (!grown) break;
            buf = grown;
            cap *= 2;
        } else if (z.avail_in == 0) {
            break; /* the input ended before the stream did */
        }
    }
    size_t produced = z.total_out;
    inflateEnd(&z);
    if (!ok) {
        free(buf);
        return 0;
    }
    *out = buf;
    *out_len = produced;
    return 1;
}

static int icc_from_png(const unsigned char *d, size_t length, unsigned char **icc, size_t *icc_len)
{
    if (length < 20) return ICC_MORE;
    size_t pos = 8;
    for (;;) {
        if (length - pos < 12) return ICC_MORE;
        size_t len = be32(d + pos);
        const unsigned char *type = d + pos + 4;
        if (len > length - pos - 12) return ICC_MORE;
        if (memcmp(type, "IDAT", 4) == 0 || memcmp(type, "IEND", 4) == 0) return 0;
        if (memcmp(type, "iCCP", 4) == 0) {
            const unsigned char *c = d + pos + 8;
            size_t name = 0;
            while (name < len && name < 80 && c[name] != 0) name++;
            /* name of 1..79 bytes, its NUL, and a compression method of 0 */
            if (name < 1 || name > 79 || name + 2 > len || c[name + 1] != 0) {
                q_log(LOG_ERR, "icc: a PNG iCCP chunk with a broken header");
                return -1;
            }
            unsigned char *profile = NULL;
            size_t produced = 0;
            int rc = icc_inflate(c + name + 2, len - name - 2, &profile, &produced);
            if (rc < 0) return -1;
            if (rc == 0 || !q_icc_is_valid(profile, produced)) {
                q_log(LOG_ERR, "icc: a PNG iCCP chunk that does not inflate to a profile");
                free(profile);
                return -1;
            }
            *icc = profile;
            *icc_len = produced;
            return 1;
        }
        pos += 12 + len;
    }
}

// ---- WebP ----

static int icc_from_webp(const unsigned char *d, size_t length, unsigned char **icc, size_t *icc_len)
{
    if (length < 20) return ICC_MORE;
    size_t pos = 12;
    for (;;) {
        if (pos > length || length - pos < 8) return ICC_MORE;
        const unsigned char *fourcc = d + pos;
        size_t size = le32(d + pos + 4);
        if (size > length - pos - 8) return ICC_MORE;
        if (memcmp(fourcc, "VP8 ", 4) == 0 || memcmp(fourcc, "VP8L", 4) == 0 ||
            memcmp(fourcc, "ANIM", 4) == 0)
            return 0;
        if (memcmp(fourcc, "ICCP", 4) == 0) return icc_give(d + pos + 8, size, icc, icc_len);
        pos += 8 + size + (size & 1);
    }
}

// ---- TIFF ----

static int icc_from_tiff(const unsigned char *d, size_t length, unsigned char **icc, size_t *icc_len)
{
    Q_TIFF *tiff = q_tiff_parse(d, length);
    if (!tiff) return 0;
    int rc = 0;
    const Q_TIFF_ENTRY *entry = q_tiff_find(tiff, ICC_TIFF_TAG);
    if (entry && (entry->type == Q_TIFF_UNDEFINED || entry->type == Q_TIFF_BYTE))
        rc = icc_give(d + entry->value_offset, entry->count, icc, icc_len);
    q_tiff_free(&tiff);
    return rc;
}

/* Searches only the first directory of a TIFF file, with seeks and small
 * reads, so that a large image is never read whole. */
static int icc_tiff_file(FILE *f, unsigned char **icc, size_t *icc_len)
{
    unsigned char head[8], two[2], entry[12];
    if (fseek(f, 0, SEEK_SET) != 0 || fread(head, 1, 8, f) != 8) return 0;
    int big = head[0] == 'M';
    uint32_t ifd = big ? be32(head + 4) : le32(head + 4);
    if (fseeko(f, (off_t)ifd, SEEK_SET) != 0 || fread(two, 1, 2, f) != 2) return 0;
    unsigned count = big ? (unsigned)((two[0] << 8) | two[1]) : (unsigned)(two[0] | (two[1] << 8));
    if (count < 1 || count > Q_TIFF_MAX_ENTRIES) return 0;
    for (unsigned i = 0; i < count; i++) {
        if (fread(entry, 1, 12, f) != 12) return 0;
        unsigned tag = big ? (unsigned)((entry[0] << 8) | entry[1]) : (unsigned)(entry[0] | (entry[1] << 8));
        if (tag != ICC_TIFF_TAG) continue;
        unsigned type = big ? (unsigned)((entry[2] << 8) | entry[3]) : (unsigned)(entry[2] | (entry[3] << 8));
        uint32_t n = big ? be32(entry + 4) : le32(entry + 4);
        uint32_t at = big ? be32(entry + 8) : le32(entry + 8);
        if ((type != Q_TIFF_UNDEFINED && type != Q_TIFF_BYTE) || n < 132 || n > Q_ICC_MAX_PROFILE)
            return -1;
        unsigned char *profile = (unsigned char *)malloc(n);
        if (!profile) return -1;
        if (fseeko(f, (off_t)at, SEEK_SET) != 0 || fread(profile, 1, n, f) != n ||
            !q_icc_is_valid(profile, n)) {
            q_log(LOG_ERR, "icc: the TIFF's profile tag does not hold a profile");
            free(profile);
            return -1;
        }
        *icc = profile;
        *icc_len = n;
        return 1;
    }
    return 0;
}

// ---- containers ----

/* 1, 0, -1, or ICC_MORE when the buffer ended before the walk decided. */
static int icc_from_container(const unsigned char *d, size_t length, unsigned char **icc, size_t *icc_len)
{
    static const unsigned char png_sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (length < 4) return 0;
    if (d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return icc_from_jpeg(d, length, icc, icc_len);
    if (length < 8) return 0;
    if (memcmp(d, png_sig, 8) == 0) return icc_from_png(d, length, icc, icc_len);
    if (length >= 12 && memcmp(d, "RIFF", 4) == 0 && memcmp(d + 8, "WEBP", 4) == 0)
        return icc_from_webp(d, length, icc, icc_len);
    if ((d[0] == 'I' && d[1] == 'I') || (d[0] == 'M' && d[1] == 'M'))
        return icc_from_tiff(d, length, icc, icc_len);
    return 0;
}

int q_icc_from_buffer(const void *data, size_t length, unsigned char **icc, size_t *icc_len)
{
    q_check(data, return -1);
    q_check(icc, return -1);
    q_check(icc_len, return -1);
    *icc = NULL;
    *icc_len = 0;
    int rc = icc_from_container((const unsigned char *)data, length, icc, icc_len);
    return rc == ICC_MORE ? 0 : rc;
}

// ---- files ----

int q_icc_from_file(const char *path, unsigned char **icc, size_t *icc_len)
{
    q_check(path, return -1);
    q_check(icc, return -1);
    q_check(icc_len, return -1);
    *icc = NULL;
    *icc_len = 0;
    FILE *f = q_file_fopen_regular(path, NULL); /* never a pipe or a device */
    if (!f) return -1;
    size_t cap = ICC_FIRST_READ;
    size_t have = 0;
    int rc = -1;
    unsigned char *buf = (unsigned char *)malloc(cap);
    if (!buf) goto done;
    have = fread(buf, 1, cap, f);
    if (have >= 8 && ((buf[0] == 'I' && buf[1] == 'I') || (buf[0] == 'M' && buf[1] == 'M'))) {
        rc = icc_tiff_file(f, icc, icc_len);
        goto done;
    }
    for (;;) {
        rc = icc_from_container(buf, have, icc, icc_len);
        if (rc != ICC_MORE) break;
        if (have < cap || have >= ICC_MAX_READ) {
            rc = 0;
            break;
        }
        size_t grown_cap = cap * 4 < ICC_MAX_READ ? cap * 4 : ICC_MAX_READ;
        unsigned char *grown = (unsigned char *)realloc(buf, grown_cap);
        if (!grown) {
            rc = -1;
            break;
        }
        buf = grown;
        cap = grown_cap;
        have += fread(buf + have, 1, cap - have, f);
    }
done:
    free(buf);
    fclose(f);
    return rc;
}
