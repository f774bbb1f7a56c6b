/* q_zip: reads single members out of ZIP archives.
 *
 * A member is found through the central directory (by exact name or by the
 * end of its name) and extracted, stored or deflated, to a file or to
 * memory, its size and CRC-32 checked. Only what is needed is read, with
 * seeks: the end of the file, the central directory, one local header and
 * the member's data. One disk, 32-bit sizes (ZIP64 is refused), methods 0
 * and 8. Every call opens the archive anew and closes it; no shared state,
 * any thread. Results: 0 success, -1 failure; messages at level 3 begin
 * with "zip: ". */
#ifndef Q_ZIP_H
#define Q_ZIP_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

/* What the central directory says of a member. */
struct Q_ZIP_MEMBER {
    int method;                /* 0 stored, 8 deflate; others are refused when extracting */
    uint64_t compressed_size;  /* bytes of member data in the archive, below 2^32 */
    uint64_t size;             /* bytes after extraction, below 2^32 */
    uint32_t crc;              /* CRC-32 of the extracted bytes */
    uint64_t offset;           /* position of the member's local header */
};

/* Where an extraction writes: an open file, or memory with a capacity that
 * a write may not pass. */
struct Q_ZIP_OUTPUT {
    FILE *file;               /* when not NULL, written with fwrite */
    unsigned char *memory;    /* otherwise the memory area */
    uint64_t position;        /* bytes written to memory so far */
    uint64_t capacity;        /* bytes of memory */
};

/* Finds a member: suffix 0 matches the whole name, non-zero the first name
 * ending with name. member and full_name (cut to full_name_size - 1 bytes)
 * receive what was found when given. 0 found, -1 not. */
int zip_scan(const char *path, const char *name, int suffix, Q_ZIP_MEMBER *member, char *full_name,
             size_t full_name_size);
int q_zip_find(const char *path, const char *name, Q_ZIP_MEMBER *member);
/* The first member whose name ends with ending; its full name goes to
 * full_name. -1 at once for a NULL buffer or a size of 0. */
int q_zip_find_suffix(const char *path, const char *ending, char *full_name, size_t full_name_size);
/* Extracts a member found before; name serves the messages only. Stops as
 * soon as the output passes the member's declared size. */
int zip_unpack(const char *path, const char *name, const Q_ZIP_MEMBER *member, Q_ZIP_OUTPUT *output);
/* Extracts the member named exactly name into a new file at output_path; on
 * any failure after the file was made it is removed. */
int q_zip_extract(const char *path, const char *name, const char *output_path);
/* Extracts the member named exactly name (at most limit bytes) into a new
 * NUL-terminated buffer freed by the caller with free(). *data and *size are
 * NULL and 0 on failure. */
int q_zip_read(const char *path, const char *name, size_t limit, unsigned char **data,
               uint64_t *size);

#endif
