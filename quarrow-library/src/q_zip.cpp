/* q_zip: finding and extracting ZIP members.
 *
 * Sections: little-endian fields, finding, extracting, whole-member calls.
 * Sizes and offsets come from the central directory (local headers only
 * lead to the data); every sum of them is formed in 64 bits and checked
 * against the archive's length before a seek or an allocation. Extraction
 * streams through two fixed 256 KiB buffers and stops as soon as the output
 * would pass the member's declared size, so a member that inflates to more
 * than it claims (a compression bomb) cannot fill a disk or memory. */
#include "q_zip.h"

#include <cstdlib>
#include <cstring>
#include <sys/types.h>
#include <zlib.h>

#include "q_common.h"

#define ZIP_EOCD_SIZE 22
#define ZIP_EOCD_WINDOW 65557 /* end record and a comment of at most 65535 bytes */
#define ZIP_CENTRAL_SIZE 46
#define ZIP_LOCAL_SIZE 30
#define ZIP_SIG_EOCD 0x06054b50u
#define ZIP_SIG_CENTRAL 0x02014b50u
#define ZIP_SIG_LOCAL 0x04034b50u
#define ZIP_BUFFER 262144
// This is the largest signed 32-bit value, so a position tested against it converts to off_t
// unchanged even where off_t has 32 bits.
#define ZIP_POS_MAX 2147483647ULL
/* Deflate emits at most 258 bytes for a code of one bit, about 1032 bytes
 * per input byte; a member claiming more than that is damaged. */
#define ZIP_DEFLATE_RATIO 1032ULL

// ---- little-endian fields ----

static uint32_t rd16(const unsigned char *p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8);
}

static uint32_t rd32(const unsigned char *p)
{
    // Each byte is widened to unsigned before its shift, because a top byte of 0x80 or more
    // shifted by 24 as a plain int would overflow. The bytes 50 4B 05 06 give 0x06054b50 on any
    // host byte order, and p needs no alignment.
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// Leaves the file positioned at its end, so a caller has to seek before it reads.
static int64_t zip_file_length(FILE *file)
{
    if (fseeko(file, 0, SEEK_END) != 0) return -1;
    off_t end = ftello(file);
    return end < 0 ? -1 : (int64_t)end;
}

// ---- finding ----

int zip_scan(const char *path, const char *name, int suffix, Q_ZIP_MEMBER *member, char *full_name,
             size_t full_name_size)
{
    if (!path || !name) return -1;
    FILE *file = fopen(path, "rb");
    if (!file) return -1;
    int rc = -1;
    unsigned char *tail = NULL, *dir = NULL;
    int64_t length = zip_file_length(file);
    // An end record alone takes 22 bytes. The -1 of a failed length query is turned away here too.
    if (length <= 21) goto done;
    {
        // The block keeps these initialised variables out of the scope of done, since C++ forbids
        // a goto that enters a scope past an initialiser. A 100000-byte archive is read from 34443
        // on, a 1000-byte one whole.
        size_t window = (size_t)(length < ZIP_EOCD_WINDOW ? length : ZIP_EOCD_WINDOW);
        tail = (unsigned char *)malloc(window);
        if (!tail || fseeko(file, (off_t)(length - (int64_t)window), SEEK_SET) != 0) goto done;
        size_t got = fread(tail, 1, window, file);
        if (got < ZIP_EOCD_SIZE) goto done;
        // Starts one past the last place where a whole record fits, because the loop decrements
        // before it looks. With got at 22, only position 0 is tried. Going backwards picks the
        // signature nearest the end of the file.
        size_t at = got - ZIP_EOCD_SIZE + 1;
        const unsigned char *eocd = NULL;
        while (at-- > 0) {
            if (rd32(tail + at) == ZIP_SIG_EOCD) {
                eocd = tail + at;
                break;
            }
        }
        if (!eocd) goto done;
        uint32_t entries = rd16(eocd + 10);
        uint64_t dir_size = rd32(eocd + 12), dir_offset = rd32(eocd + 16);
        // A field of all ones is how ZIP64 says that the real value is kept elsewhere. Once this
        // test has passed, dir_size is no larger than the file, which bounds the allocation below.
        if (dir_size == 0xFFFFFFFFu || dir_offset == 0xFFFFFFFFu ||
            dir_offset + dir_size > (uint64_t)length) {
            q_log(LOG_ERR, "zip: %s is ZIP64 or damaged, not read", path);
            goto done;
        }
        if (entries == 0) goto done;
        // The extra byte keeps the request above zero for an empty directory, which then fails the
        // first bounds test in the loop.
        dir = (unsigned char *)malloc((size_t)dir_size + 1);
        if (!dir || fseeko(file, (off_t)dir_offset, SEEK_SET) != 0 ||
            fread(dir, 1, (size_t)dir_size, file) != (size_t)dir_size)
            goto done;
        size_t name_length = strlen(name);
        uint64_t pos = 0;
        for (uint32_t i = 0; i < entries; i++) {
            // The fixed part must fit before its signature and lengths are read, and the name
            // before it is compared. The extra field and comment are only skipped, so if they run
            // past the end this test stops the next turn. Leaving by break keeps rc at -1.
            if (pos + ZIP_CENTRAL_SIZE > dir_size) break;
            const unsigned char *h = dir + pos;
            if (rd32(h) != ZIP_SIG_CENTRAL) break;
            uint64_t n = rd16(h + 28), extra = rd16(h + 30), comment = rd16(h + 32);
            if (pos + ZIP_CENTRAL_SIZE + n > dir_size) break;
            const char *entry_name = (const char *)h + ZIP_CENTRAL_SIZE;
            // The length comparison comes first so that n - name_length cannot wrap. An ending of
            // 5 bytes is compared with a 7-byte name from its byte 2 on. An empty ending matches
            // the first entry.
            int match = suffix ? (n >= name_length &&
                                  memcmp(entry_name + n - name_length, name, name_length) == 0)
                               : (n == name_length && memcmp(entry_name, name, name_length) == 0);
            if (match) {
                if (full_name && full_name_size) {
                    // Names in the directory carry no terminator, so one is added after the cut.
                    // With room for 8 bytes, a 12-byte name keeps its first 7.
                    size_t copy = n < full_name_size - 1 ? (size_t)n : full_name_size - 1;
                    memcpy(full_name, entry_name, copy);
                    full_name[copy] = '\0';
                }
                Q_ZIP_MEMBER found;
                found.method = (int)rd16(h + 10);
                found.crc = rd32(h + 16);
                found.compressed_size = rd32(h + 20);
                found.size = rd32(h + 24);
                found.offset = rd32(h + 42);
                if (member) *member = found;
                // The outputs are already filled when a ZIP64 size is refused here, so a caller
                // may rely on them only after a result of 0. The search ends at the first match
                // either way, and a later entry of the same name is not considered.
                if (found.compressed_size != 0xFFFFFFFFu && found.size != 0xFFFFFFFFu) rc = 0;
                goto done;
            }
            pos += ZIP_CENTRAL_SIZE + n + extra + comment;
        }
    }
done:
    free(tail);
    free(dir);
    fclose(file);
    return rc;
}

int q_zip_find(const char *path, const char *name, Q_ZIP_MEMBER *member)
{
    return zip_scan(path, name, 0, member, NULL, 0);
}

int q_zip_find_suffix(const char *path, const char *ending, char *full_name, size_t full_name_size)
{
    // zip_scan takes a NULL or empty buffer to mean that the name is not wanted and could still
    // report success, so the case is refused first.
    if (!full_name || full_name_size == 0) return -1;
    return zip_scan(path, ending, 1, NULL, full_name, full_name_size);
}

// ---- extracting ----

/* Seeks file to the member's data after checking its local header and that
 * the data lie within the archive. 0, or -1 without a message. */
static int zip_seek_data(FILE *file, const Q_ZIP_MEMBER *member)
{
    unsigned char local[ZIP_LOCAL_SIZE];
    int64_t length = zip_file_length(file);
    if (length < 0 || member->offset > ZIP_POS_MAX) return -1;
    if (fseeko(file, (off_t)member->offset, SEEK_SET) != 0) return -1;
    if (fread(local, 1, sizeof(local), file) != sizeof(local)) return -1;
    if (rd32(local) != ZIP_SIG_LOCAL) return -1;
    // The name and extra lengths are taken from the local header because they may differ from the
    // central directory's. An offset of 1000 with a 5-byte name and 28 extra bytes puts the data
    // at 1063.
    uint64_t data = member->offset + ZIP_LOCAL_SIZE + rd16(local + 26) + rd16(local + 28);
    if (data > ZIP_POS_MAX || data + member->compressed_size > (uint64_t)length) return -1;
    return fseeko(file, (off_t)data, SEEK_SET) == 0 ? 0 : -1;
}

/* The running state of one extraction. */
struct ZIP_SINK {
    Q_ZIP_OUTPUT *output;
    uint64_t produced; /* bytes written so far */
    uLong crc;
    uint64_t limit;    /* the member's declared size */
    int over;          /* set when the output would pass the limit */
};

// Takes a chunk whole or not at all. Since produced never exceeds limit, the subtraction cannot
// wrap: with 90 of 100 bytes produced, 10 more pass and 11 set over. The CRC and the count advance
// only after the write succeeded, so both describe bytes that were delivered.
static int zip_emit(ZIP_SINK *sink, const unsigned char *bytes, size_t n)
{
    if (n == 0) return 0;
    if (n > sink->limit - sink->produced) {
        sink->over = 1;
        return -1;
    }
    Q_ZIP_OUTPUT *out = sink->output;
    if (out->file) {
        if (fwrite(bytes, 1, n, out->file) != n) return -1;
    } else {
        if (!out->memory || n > out->capacity - out->position) return -1;
        memcpy(out->memory + out->position, bytes, n);
        out->position += n;
    }
    sink->crc = crc32(sink->crc, bytes, (uInt)n);
    sink->produced += n;
    return 0;
}

int zip_unpack(const char *path, const char *name, const Q_ZIP_MEMBER *member, Q_ZIP_OUTPUT *output)
{
    if (!path || !name || !member || !output) return -1;
    if (member->method != 0 && member->method != 8) {
        q_log(LOG_ERR, "zip: %s in %s is compressed by method %u, not read", name, path,
              (unsigned)member->method);
        return -1;
    }
    FILE *file = fopen(path, "rb");
    if (!file) return -1;
    int rc = -1, inflating = 0;
    unsigned char *in = NULL, *out = NULL;
    z_stream stream;
    memset(&stream, 0, sizeof(stream));
    ZIP_SINK sink = {output, 0, crc32(0L, Z_NULL, 0), member->size, 0};
    uint64_t left = member->compressed_size;
    int ended = 0;
    // From here on failures leave through done, which can run at any stage because the buffers
    // start as NULL and inflating records whether the stream needs ending.
    if (zip_seek_data(file, member) != 0) goto done;
    in = (unsigned char *)malloc(ZIP_BUFFER);
    out = (unsigned char *)malloc(ZIP_BUFFER);
    if (!in || !out) goto done;
    if (member->method == 8) {
        // Negative window bits select raw deflate with a 32 KiB window, since ZIP members carry no
        // zlib header or trailer.
        if (inflateInit2(&stream, -15) != Z_OK) goto done;
        inflating = 1;
    }
    while (left > 0) {
        // A member of 300000 compressed bytes is read as 262144 and then 37856.
        size_t piece = left < ZIP_BUFFER ? (size_t)left : ZIP_BUFFER;
        if (fread(in, 1, piece, file) != piece) goto done;
        left -= piece;
        if (member->method == 0) {
            if (zip_emit(&sink, in, piece) != 0) goto done;
            continue;
        }
        if (ended) continue; /* bytes after the end of the stream are not data */
        stream.next_in = in;
        stream.avail_in = (uInt)piece;
        // One piece of input can fill the output buffer many times, so inflate is called until it
        // has used the piece and left room in the output.
        for (;;) {
            stream.next_out = out;
            stream.avail_out = ZIP_BUFFER;
            int z = inflate(&stream, Z_NO_FLUSH);
            // Z_BUF_ERROR only means that no progress was possible, as when the previous call used
            // up the input and filled the output exactly. The next piece is then fetched.
            if (z != Z_OK && z != Z_STREAM_END && z != Z_BUF_ERROR) goto done;
            if (zip_emit(&sink, out, ZIP_BUFFER - stream.avail_out) != 0) goto done;
            if (z == Z_STREAM_END) {
                ended = 1;
                break;
            }
            if (z == Z_BUF_ERROR) break;
            // A full output buffer may mean that inflate still holds bytes back, so the loop goes
            // round again even without input.
            if (stream.avail_in == 0 && stream.avail_out != 0) break;
        }
    }
    // A stream that stops early shows up here as too few bytes. An empty stored member skips the
    // loop and passes with size 0 and CRC 0.
    if (sink.produced != member->size || (uint32_t)sink.crc != member->crc) {
        q_log(LOG_ERR, "zip: %s in %s came out %llu bytes, crc %08lx; %llu, %08x expected", name,
              path, (unsigned long long)sink.produced, (unsigned long)sink.crc,
              (unsigned long long)member->size, (unsigned)member->crc);
        goto done;
    }
    rc = 0;
done:
    if (sink.over)
        q_log(LOG_ERR, "zip: %s in %s comes out longer than its %llu bytes, not read", name, path,
              (unsigned long long)member->size);
    if (inflating) inflateEnd(&stream);
    free(in);
    free(out);
    fclose(file);
    return rc;
}

// ---- whole-member calls ----

int q_zip_extract(const char *path, const char *name, const char *output_path)
{
    if (!output_path) return -1;
    Q_ZIP_MEMBER member;
    // The lookup comes before the open because "wb" empties an existing file; an unknown name
    // therefore leaves that file as it was.
    if (q_zip_find(path, name, &member) != 0) return -1;
    FILE *file = fopen(output_path, "wb");
    if (!file) return -1;
    Q_ZIP_OUTPUT output = {file, NULL, 0, 0};
    int rc = zip_unpack(path, name, &member, &output);
    // Closing flushes what stdio still buffers, so a full disk may only be noticed here.
    if (fclose(file) != 0) rc = -1;
    if (rc != 0) remove(output_path);
    return rc;
}

/* 1 when the member's data lie within the archive and can give its declared
 * size, so that a buffer of that size may be allocated. */
static int zip_member_plausible(const char *path, const Q_ZIP_MEMBER *member)
{
    if (member->method == 0 && member->size != member->compressed_size) return 0;
    // The added 1 gives small members some slack: 1000 compressed bytes may claim up to 1001 *
    // 1032 = 1033032. Sizes below 2^32 keep the product well within 64 bits.
    if (member->method == 8 && member->size > (member->compressed_size + 1) * ZIP_DEFLATE_RATIO)
        return 0;
    FILE *file = fopen(path, "rb");
    if (!file) return 0;
    int ok = zip_seek_data(file, member) == 0;
    fclose(file);
    return ok;
}

int q_zip_read(const char *path, const char *name, size_t limit, unsigned char **data,
               uint64_t *size)
{
    if (!data || !size) return -1;
    *data = NULL;
    *size = 0;
    Q_ZIP_MEMBER member;
    if (q_zip_find(path, name, &member) != 0) return -1;
    if (member.size > limit) {
        q_log(LOG_ERR, "zip: %s in %s is %llu bytes, more than the %zu allowed", name, path,
              (unsigned long long)member.size, limit);
        return -1;
    }
    // Other methods skip this test so that zip_unpack can report the method itself instead of
    // calling the member damaged.
    if ((member.method == 0 || member.method == 8) && !zip_member_plausible(path, &member)) {
        q_log(LOG_ERR, "zip: %s in %s is damaged, not read", name, path);
        return -1;
    }
    // The size has passed the size_t limit, so the cast loses nothing. The extra byte holds the
    // terminator and is kept out of the capacity given to zip_unpack.
    unsigned char *buffer = (unsigned char *)malloc((size_t)member.size + 1);
    if (!buffer) {
        q_log(LOG_ERR, "zip: no memory for %s in %s (%llu bytes)", name, path,
              (unsigned long long)member.size);
        return -1;
    }
    Q_ZIP_OUTPUT output = {NULL, buffer, 0, member.size};
    if (zip_unpack(path, name, &member, &output) != 0 || output.position != member.size) {
        free(buffer);
        return -1;
    }
    buffer[member.size] = '\0';
    *data = buffer;
    *size = member.size;
    return 0;
}
