/* q_tiff: one TIFF directory over a caller's buffer.
 *
 * Sections: byte access, parsing, lookups. The parser keeps an entry only
 * when all of its values lie inside the buffer (count x size is bounded by
 * dividing the length, so it cannot overflow), which is what lets the
 * lookups read values without further checks. A bad entry is skipped; only
 * a bad header or directory fails the parse, and without a message. */
#include "q_tiff.h"

#include <cstring>

#include "q_common.h"

// ---- byte access ----

static uint16_t rd16(const unsigned char *p, uint32_t big)
{
    // Building the value by shifts keeps it independent of host byte order and lets p be
    // unaligned: the bytes 01 02 give 258 when big is set and 513 when it is not.
    return big ? (uint16_t)((p[0] << 8) | p[1]) : (uint16_t)(p[0] | (p[1] << 8));
}

static uint32_t rd32(const unsigned char *p, uint32_t big)
{
    if (big)
        return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
    // Each byte is widened to uint32_t before the shift, because it would otherwise promote to a
    // signed int, which a top byte of 0x80 or more would overflow.
    return ((uint32_t)p[3] << 24) | ((uint32_t)p[2] << 16) | ((uint32_t)p[1] << 8) | p[0];
}

static uint64_t rd64(const unsigned char *p, uint32_t big)
{
    // The two halves trade places with the byte order as well; rd32 alone only orders the bytes
    // within each half.
    uint64_t hi = rd32(big ? p : p + 4, big), lo = rd32(big ? p + 4 : p, big);
    return (hi << 32) | lo;
}

unsigned q_tiff_type_size(unsigned type)
{
    // Indexed by the field type itself. Slot 0 gives 0, the same answer as for types above 12, and
    // the parser takes 0 as a reason to skip the entry.
    static const unsigned char sizes[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    return type <= 12 ? sizes[type] : 0;
}

// ---- parsing ----

/* 0 for "II", 1 for "MM", -1 for anything else. */
static int byte_order(const unsigned char *p)
{
    if (p[0] == 'I' && p[1] == 'I') return 0;
    if (p[0] == 'M' && p[1] == 'M') return 1;
    return -1;
}

Q_TIFF *q_tiff_parse_ifd(const void *data, uint64_t length, uint64_t offset)
{
    q_check(data, return NULL);
    if (length < 8) return NULL;
    const unsigned char *bytes = (const unsigned char *)data;
    Q_TIFF *tiff = NULL;
    q_calloc(tiff, Q_TIFF, 1);
    if (!tiff) return NULL;

    int order = byte_order(bytes);
    // The fail path also frees tiff->entries, so a jump from here relies on the record starting
    // out zeroed.
    if (order < 0) goto fail;
    tiff->data = bytes;
    tiff->length = length;
    tiff->big_endian = (uint32_t)order;
    tiff->magic = rd16(bytes + 2, tiff->big_endian);

    // An offset below 8 would overlap the header. The two bytes kept free at the end hold the
    // entry count, and length is at least 8 here, so the subtraction cannot wrap.
    if (offset < 8 || offset > length - 2) goto fail;
    {
        uint32_t declared = rd16(bytes + offset, tiff->big_endian);
        if (declared < 1 || declared > Q_TIFF_MAX_ENTRIES) goto fail;
        /* offset <= length - 2 and declared <= 4096, so the sum cannot wrap */
        if (offset + 2 + 12 * (uint64_t)declared > length) goto fail;
        // Sized for the declared entries; skipped ones just leave unused room at the end.
        q_calloc(tiff->entries, Q_TIFF_ENTRY, declared);
        if (!tiff->entries) goto fail;

        for (uint32_t i = 0; i < declared; i++) {
            uint64_t pos = offset + 2 + 12 * (uint64_t)i;
            const unsigned char *e = bytes + pos;
            Q_TIFF_ENTRY entry;
            entry.tag = rd16(e, tiff->big_endian);
            entry.type = rd16(e + 2, tiff->big_endian);
            entry.count = rd32(e + 4, tiff->big_endian);
            unsigned size = q_tiff_type_size(entry.type);
            // Besides dropping unknown types, this keeps the next line from dividing by zero.
            if (size == 0 || entry.count == 0) continue;
            // With a length of 1000 and 8-byte RATIONAL values, a count above 125 is skipped.
            if (entry.count > length / size) continue;
            uint64_t bytes_needed = (uint64_t)entry.count * size;
            // Small values sit in the entry's own last four bytes: two SHORTs (4 bytes) are read
            // in place, while three (6 bytes) are reached through an offset.
            if (bytes_needed <= 4) {
                entry.value_offset = pos + 8;
            } else {
                uint64_t at = rd32(e + 8, tiff->big_endian);
                // Testing at against length first keeps length - at from wrapping.
                if (at > length || length - at < bytes_needed) continue;
                entry.value_offset = at;
            }
            // count advances only for kept entries, so the array has no gaps and stays in file
            // order.
            tiff->entries[tiff->count++] = entry;
        }
    }
    return tiff;

fail:
    free(tiff->entries);
    free(tiff);
    return NULL;
}

Q_TIFF *q_tiff_parse(const void *data, uint64_t length)
{
    q_check(data, return NULL);
    if (length < 8) return NULL;
    const unsigned char *bytes = (const unsigned char *)data;
    int order = byte_order(bytes);
    if (order < 0) return NULL;
    // The byte order is needed here only to decode the directory offset at byte 4;
    // q_tiff_parse_ifd checks the header again for itself.
    return q_tiff_parse_ifd(data, length, rd32(bytes + 4, (uint32_t)order));
}

void q_tiff_free(Q_TIFF **tiff)
{
    if (!tiff || !*tiff) return;
    free((*tiff)->entries);
    free(*tiff);
    *tiff = NULL;
}

// ---- lookups ----

const Q_TIFF_ENTRY *q_tiff_find(const Q_TIFF *tiff, uint16_t tag)
{
    if (!tiff) return NULL;
    // A linear scan, so the directory need not be sorted; when a tag is repeated, the first kept
    // entry wins.
    for (uint64_t i = 0; i < tiff->count; i++)
        if (tiff->entries[i].tag == tag) return &tiff->entries[i];
    return NULL;
}

uint32_t q_tiff_count(const Q_TIFF *tiff, uint16_t tag)
{
    const Q_TIFF_ENTRY *entry = q_tiff_find(tiff, tag);
    return entry ? entry->count : 0;
}

/* Value number index of a kept entry; the parser guaranteed that all count
 * values lie inside the buffer. */
static double value_at(const Q_TIFF *tiff, const Q_TIFF_ENTRY *entry, uint32_t index)
{
    uint32_t big = tiff->big_endian;
    const unsigned char *p = tiff->data + entry->value_offset +
                             (uint64_t)index * q_tiff_type_size(entry->type);
    switch (entry->type) {
    case Q_TIFF_BYTE: return p[0];
    case Q_TIFF_SHORT: return rd16(p, big);
    case Q_TIFF_LONG: return rd32(p, big);
    case Q_TIFF_RATIONAL: {
        uint32_t num = rd32(p, big), den = rd32(p + 4, big);
        // A zero denominator yields 0.0, which a caller cannot tell from a true zero.
        return den ? (double)num / (double)den : 0.0;
    }
    // The cast brings back the sign: byte 0xFF becomes -1 here, but 255 as a Q_TIFF_BYTE.
    case Q_TIFF_SBYTE: return (int8_t)p[0];
    case Q_TIFF_SSHORT: return (int16_t)rd16(p, big);
    case Q_TIFF_SLONG: return (int32_t)rd32(p, big);
    case Q_TIFF_SRATIONAL: {
        int32_t num = (int32_t)rd32(p, big), den = (int32_t)rd32(p + 4, big);
        return den ? (double)num / (double)den : 0.0;
    }
    case Q_TIFF_FLOAT: {
        uint32_t bits = rd32(p, big);
        float f;
        // rd32 has already settled the byte order, so the bits are copied unchanged into the
        // float; a numeric conversion would alter them.
        memcpy(&f, &bits, sizeof f);
        return f;
    }
    case Q_TIFF_DOUBLE: {
        uint64_t bits = rd64(p, big);
        double d;
        memcpy(&d, &bits, sizeof d);
        return d;
    }
    default: return 0.0;
    }
}

size_t q_tiff_get_doubles(const Q_TIFF *tiff, uint16_t tag, double *out, size_t n)
{
    q_check(tiff, return 0);
    q_check(out, return 0);
    const Q_TIFF_ENTRY *entry = q_tiff_find(tiff, tag);
    if (!entry || entry->type == Q_TIFF_ASCII || entry->type == Q_TIFF_UNDEFINED) return 0;
    // Capped by the 32-bit count, so the index cast below loses nothing.
    size_t want = n < entry->count ? n : entry->count;
    for (size_t i = 0; i < want; i++) out[i] = value_at(tiff, entry, (uint32_t)i);
    return want;
}

int q_tiff_get_ascii(const Q_TIFF *tiff, uint16_t tag, char *out, size_t size)
{
    q_check(out, return -1);
    if (size == 0) return -1;
    // Done before the remaining checks, so that their failure returns leave an empty string.
    out[0] = '\0';
    q_check(tiff, return -1);
    const Q_TIFF_ENTRY *entry = q_tiff_find(tiff, tag);
    if (!entry || entry->type != Q_TIFF_ASCII) return -1;
    // One byte is reserved for the terminator: a size of 8 and a count of 20 copy at most 7
    // characters. The count also bounds the scan when the stored text has no NUL.
    size_t limit = entry->count < size - 1 ? entry->count : size - 1;
    const char *src = (const char *)tiff->data + entry->value_offset;
    size_t n = 0;
    while (n < limit && src[n] != '\0') n++;
    memcpy(out, src, n);
    out[n] = '\0';
    return 0;
}
