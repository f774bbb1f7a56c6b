/* q_tiff: read-only parser of one TIFF image file directory (IFD) over a
 * buffer held in memory.
 *
 * It knows no particular tag and never follows a pointer by itself: a caller
 * that wants the EXIF or GPS directory reads the pointer tag (34665, 34853)
 * as a number and parses that directory from the same buffer with
 * q_tiff_parse_ifd. Entries hold offsets into the caller's buffer; values
 * are converted only when asked for. Every entry kept has all its values
 * inside the buffer, so no lookup can read outside it. BigTIFF is not read.
 *
 * A Q_TIFF is built in one call and only read afterwards; nothing here locks
 * or keeps state outside the records, so any thread may parse. */
#ifndef Q_TIFF_H
#define Q_TIFF_H

#include <cstddef>
#include <cstdint>

#define Q_TIFF_MAX_ENTRIES 4096 /* largest directory accepted */

/* TIFF 6.0 field types kept by the parser (1..12). */
#define Q_TIFF_BYTE 1
#define Q_TIFF_ASCII 2
#define Q_TIFF_SHORT 3
#define Q_TIFF_LONG 4
#define Q_TIFF_RATIONAL 5
#define Q_TIFF_SBYTE 6
#define Q_TIFF_UNDEFINED 7
#define Q_TIFF_SSHORT 8
#define Q_TIFF_SLONG 9
#define Q_TIFF_SRATIONAL 10
#define Q_TIFF_FLOAT 11
#define Q_TIFF_DOUBLE 12

/* One kept entry of a directory. */
struct Q_TIFF_ENTRY {
    uint16_t tag;          /* tag number, host order */
    uint16_t type;         /* field type 1..12 */
    uint32_t count;        /* number of values, never 0 */
    uint64_t value_offset; /* offset of the first value from the start of data; for values of
                              at most 4 bytes the entry's own value field (entry + 8) */
};

/* One parsed directory, owned by the caller that parsed it. */
struct Q_TIFF {
    const unsigned char *data; /* the caller's buffer, starting with the TIFF header; borrowed */
    uint64_t length;           /* bytes in data */
    uint32_t big_endian;       /* 0 for "II", 1 for "MM" */
    uint16_t magic;            /* header word 2 in host order: 42 for TIFF, 0x4352 for a DNG
                                  camera profile; stored, not checked */
    Q_TIFF_ENTRY *entries;     /* kept entries in file order, owned */
    uint64_t count;            /* entries kept, 0..4096 */
};

/* Size in bytes of one value of a field type 1..12, 0 for any other. */
unsigned q_tiff_type_size(unsigned type);

/* The header at the start of data and its first directory. A new record
 * (free it with q_tiff_free) or NULL when the header, the directory offset,
 * its entry count (1..4096) or its size does not fit the buffer. */
Q_TIFF *q_tiff_parse(const void *data, uint64_t length);
/* The directory at byte offset of a buffer that starts with the header
 * (data points at the header, not at the directory). */
Q_TIFF *q_tiff_parse_ifd(const void *data, uint64_t length, uint64_t offset);
/* Frees the record and sets *tiff to NULL; the buffer is not freed. */
void q_tiff_free(Q_TIFF **tiff);

/* The first kept entry with this tag, or NULL. */
const Q_TIFF_ENTRY *q_tiff_find(const Q_TIFF *tiff, uint16_t tag);
/* Value count of the first entry with this tag, 0 when there is none. */
uint32_t q_tiff_count(const Q_TIFF *tiff, uint16_t tag);
/* Writes up to n numeric values of the tag to out as doubles and returns how
 * many; 0 for a missing tag and for ASCII and UNDEFINED entries. */
size_t q_tiff_get_doubles(const Q_TIFF *tiff, uint16_t tag, double *out, size_t n);
/* Copies an ASCII tag into out (size bytes, always terminated, stopping at
 * the first NUL, cut without notice). 0 when copied; -1 otherwise, with out
 * left empty whenever size is above 0. */
int q_tiff_get_ascii(const Q_TIFF *tiff, uint16_t tag, char *out, size_t size);

#endif
