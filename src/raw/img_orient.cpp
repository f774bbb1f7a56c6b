/* img_orient: which way up a photograph that is not a camera RAW file is
 * meant to be seen, read from its own header, as the decoder's flip code
 * that a RAW carries: the Orientation tag of a TIFF's first directory, or
 * of the EXIF block of a JPEG (an APP1 segment before the picture data), a
 * PNG (its eXIf chunk before the picture data) or a WebP (its EXIF chunk).
 * Phones and cameras store a portrait frame as the sensor read it and tag
 * it; without the tag read, the picture lies on its side.
 *
 * Only the file's start is read (the EXIF of these kinds comes before the
 * picture), the TIFF's directory wherever it lies. Each walk of markers,
 * chunks or entries takes a step only when the bytes of that step were
 * read: a segment or chunk that claims more than there is ends the walk,
 * also the last chunk of a WebP left without its pad byte. Only regular
 * files are read, opened without waiting, so a pipe or a device that
 * carries an image's name never blocks the caller. Any thread; no shared
 * state. */
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "q_common.h"
#include "q_tiff.h"
#include "raw/img_int.h"
#include "raw/img_kind.h"
#include "raw/img_open.h"

#define ORIENT_READ_BYTES 262144 /* bytes of a JPEG, PNG or WebP walked for the tag */
#define TAG_ORIENTATION 274

int img_flip_of_orientation(int orientation)
{
    /* EXIF 1..8 as the decoder numbers them: bit 1 mirrors left to right,
     * bit 2 top to bottom, bit 4 swaps the axes first */
    static const int flip[9] = {0, 0, 1, 3, 2, 4, 6, 7, 5};
    return orientation >= 1 && orientation <= 8 ? flip[orientation] : 0;
}

int img_flip_swaps_sides(int flip)
{
    return flip == 4 || flip == 5 || flip == 6 || flip == 7;
}

/* A regular file opened for reading without waiting, its length in
 * *bytes; NULL (errno set) otherwise. */
static FILE *open_regular(const char *path, uint64_t *bytes)
{
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return NULL;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return NULL;
    }
    *bytes = st.st_size > 0 ? (uint64_t)st.st_size : 0;
    FILE *file = fdopen(fd, "rb");
    if (!file) close(fd);
    return file;
}

/* The Orientation of a TIFF structure's first directory, 0 without one. */
static int tiff_block_orientation(const unsigned char *data, size_t length)
{
    Q_TIFF *tiff = q_tiff_parse(data, length);
    double v = 0;
    int orientation = 0;
    if (tiff && q_tiff_get_doubles(tiff, TAG_ORIENTATION, &v, 1) == 1 && v >= 1 && v <= 8) orientation = (int)v;
    q_tiff_free(&tiff);
    return orientation;
}

int img_orientation_exif(const unsigned char *data, size_t length)
{
    if (!data) return 0;
    if (length >= 6 && memcmp(data, "Exif\0\0", 6) == 0) {
        data += 6;
        length -= 6;
    }
    return length >= 8 ? tiff_block_orientation(data, length) : 0;
}

static uint32_t be32(const unsigned char *p)
{
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

static uint32_t le32(const unsigned char *p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

/* The JPEG's marker segments up to the picture data: the first APP1 that
 * holds EXIF. pos stays within length: a step is taken only when the
 * segment it passes was read whole. */
int img_orientation_jpeg(const unsigned char *d, size_t length)
{
    if (!d || length < 4 || d[0] != 0xFF || d[1] != 0xD8) return 0;
    size_t pos = 2;
    while (length - pos >= 4) {
        if (d[pos] != 0xFF) return 0;
        unsigned marker = d[pos + 1];
        if (marker == 0xFF) { /* fill byte */
            pos++;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) return 0; /* the picture data, or the end */
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            pos += 2;
            continue;
        }
        size_t segment = ((size_t)d[pos + 2] << 8) | d[pos + 3];
        if (segment < 2) return 0;
        size_t body = pos + 4, body_length = segment - 2;
        if (body_length > length - body) body_length = length - body; /* cut by the read: what is there */
        if (marker == 0xE1 && body_length >= 6 && memcmp(d + body, "Exif\0\0", 6) == 0)
            return img_orientation_exif(d + body, body_length);
        if (segment + 2 > length - pos) return 0;
        pos += segment + 2;
    }
    return 0;
}

/* The PNG's chunks up to the picture data: eXIf. Each chunk (length,
 * type, data and CRC) must have been read whole before it is passed. */
int img_orientation_png(const unsigned char *d, size_t length)
{
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (!d || length < 8 || memcmp(d, signature, 8) != 0) return 0;
    size_t pos = 8;
    while (length - pos >= 12) {
        uint32_t size = be32(d + pos);
        const unsigned char *type = d + pos + 4;
        if (memcmp(type, "IDAT", 4) == 0 || memcmp(type, "IEND", 4) == 0) return 0;
        if (size > length - pos - 12) return 0;
        if (memcmp(type, "eXIf", 4) == 0) return img_orientation_exif(d + pos + 8, size);
        pos += 12 + (size_t)size;
    }
    return 0;
}

/* The WebP's RIFF chunks: EXIF. A chunk of an odd size is followed by a
 * pad byte, which the file's last chunk may lack: the walk ends where the
 * bytes read end, never past them. */
int img_orientation_webp(const unsigned char *d, size_t length)
{
    if (!d || length < 12 || memcmp(d, "RIFF", 4) != 0 || memcmp(d + 8, "WEBP", 4) != 0) return 0;
    size_t pos = 12;
    while (length - pos >= 8) {
        const uint32_t size = le32(d + pos + 4);
        if (size > length - pos - 8) return 0; /* cut by the read, or claiming more than the file */
        if (memcmp(d + pos, "EXIF", 4) == 0) return img_orientation_exif(d + pos + 8, size);
        const size_t step = 8 + (size_t)size + (size & 1);
        if (step >= length - pos) return 0; /* the last chunk read */
        pos += step;
    }
    return 0;
}

/* The TIFF's first directory, wherever it lies. */
static int tiff_orientation(FILE *file)
{
    TIFF_INFO info;
    memset(&info, 0, sizeof info);
    int le = 1, orientation = 0;
    if (tiff_read_tags(file, &info, &le) == IMG_OK) orientation = (int)info.orientation;
    tiff_info_free(&info);
    return orientation;
}

int img_orientation_flip(const char *path)
{
    if (!path) return 0;
    IMG_KIND kind = img_kind_of_path(path);
    if (kind != IMG_KIND_JPEG && kind != IMG_KIND_PNG && kind != IMG_KIND_WEBP && kind != IMG_KIND_TIFF) return 0;
    uint64_t bytes = 0;
    FILE *file = open_regular(path, &bytes);
    if (!file) return 0;
    int orientation = 0;
    if (kind == IMG_KIND_TIFF) {
        orientation = tiff_orientation(file);
    } else if (bytes > 0) {
        /* as many bytes as there are to read, so that a walk past them
         * meets no byte that was not read */
        const size_t want = bytes < ORIENT_READ_BYTES ? (size_t)bytes : ORIENT_READ_BYTES;
        unsigned char *data = (unsigned char *)malloc(want);
        const size_t length = data ? fread(data, 1, want, file) : 0;
        /* by content: a PNG named .jpg is read as the PNG it is */
        if (length >= 2 && data[0] == 0xFF && data[1] == 0xD8)
            orientation = img_orientation_jpeg(data, length);
        else if (length >= 8 && data[0] == 0x89)
            orientation = img_orientation_png(data, length);
        else if (length >= 12)
            orientation = img_orientation_webp(data, length);
        free(data);
    }
    fclose(file);
    return img_flip_of_orientation(orientation);
}
