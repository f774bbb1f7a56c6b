/* meta_xmp: the XMP operations of photograph metadata in a build without an
 * XML library. Every reader and writer exists and answers code 2, "built
 * without libxml2", after setting its outputs to their neutral values; it
 * never touches a file. Only the sidecar path and the code texts work. */
#include "meta.h"

#include <cstdio>
#include <cstring>

static const char *const xmp_texts[] = {
    "ok",                                    /* META_XMP_OK */
    "bad argument",                          /* META_XMP_BAD_ARGUMENT */
    "built without libxml2",                 /* META_XMP_UNAVAILABLE */
    "the file there is not XMP, left alone", /* META_XMP_NOT_XMP */
    "the file could not be written",         /* META_XMP_WRITE_FAILED */
    "out of memory",                         /* META_XMP_NO_MEMORY */
};

const char *meta_xmp_strerror(int code)
{
    if (code < 0 || code >= (int)(sizeof xmp_texts / sizeof xmp_texts[0])) return "unknown error";
    return xmp_texts[code];
}

int meta_xmp_available(void)
{
    return 0;
}

int meta_xmp_path(const char *photo, char *out, size_t size)
{
    if (!photo || !out || size == 0) return -1;
    int n = snprintf(out, size, "%s.xmp", photo);
    if (n < 0 || (size_t)n >= size) {
        out[0] = '\0';
        return -1;
    }
    return 0;
}

int meta_xmp_write(const char *photo, const void *data)
{
    (void)photo;
    (void)data;
    return META_XMP_UNAVAILABLE;
}

int meta_xmp_read_packet(const char *packet, size_t length, PHOTO_META *meta, int *rating,
                         int *label)
{
    (void)packet;
    (void)length;
    (void)meta;
    if (rating) *rating = -1;
    if (label) *label = 0;
    return META_XMP_UNAVAILABLE;
}

int meta_xmp_rows(const char *packet, size_t length, META_XMP_ROW_FN row_fn, void *user)
{
    (void)packet;
    (void)length;
    (void)row_fn;
    (void)user;
    return META_XMP_UNAVAILABLE;
}

int meta_xmp_read_file(const char *path, PHOTO_META *meta, int *rating, int64_t *stamp)
{
    (void)path;
    (void)meta;
    (void)rating;
    if (stamp) *stamp = 0;
    return META_XMP_UNAVAILABLE;
}
