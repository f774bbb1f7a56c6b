/* export_jpeg: the JPEG writer, through libjpeg: quality, chroma
 * subsampling and coding from the export settings, the EXIF and XMP blocks
 * in APP1 markers, the output space's ICC profile in APP2 chunks, rows
 * encoded one at a time.
 *
 * libjpeg's own error handling would print and end the process; here a
 * fatal library error (a full disk during the write, for one) jumps back
 * to the writer, which removes its temporary file and returns 4, and the
 * library's messages go to the log. Reentrant: each call owns its
 * compressor. */
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include "export/export.h"
#include "export/export_int.h"
#include "q_common.h"

#define XMP_SIGNATURE "http://ns.adobe.com/xap/1.0/" /* with its zero: 29 bytes */
#define ICC_SIGNATURE "ICC_PROFILE"                  /* with its zero: 12 bytes */
#define ICC_CHUNK 65519                              /* profile bytes per APP2 marker */

struct JPEG_ERROR {
    struct jpeg_error_mgr mgr; /* first: libjpeg sees only this */
    jmp_buf jump;
    const char *path;
};

static void jpeg_error_exit(j_common_ptr cinfo)
{
    JPEG_ERROR *e = (JPEG_ERROR *)cinfo->err;
    char text[JMSG_LENGTH_MAX];
    e->mgr.format_message(cinfo, text);
    q_log(LOG_ERR, "libjpeg failed writing %s: %s", e->path, text);
    longjmp(e->jump, 1);
}

static void jpeg_output_message(j_common_ptr cinfo)
{
    JPEG_ERROR *e = (JPEG_ERROR *)cinfo->err;
    char text[JMSG_LENGTH_MAX];
    e->mgr.format_message(cinfo, text);
    q_log(LOG_WARNING, "libjpeg, writing %s: %s", e->path, text);
}

/* The metadata markers; must follow jpeg_start_compress. A block that does
 * not fit is left out. */
static void write_meta_markers(j_compress_ptr cinfo, const EXPORT_META *meta, int space)
{
    unsigned char *exif = NULL;
    unsigned char *xmp = NULL;
    size_t length = 0;
    q_calloc(exif, unsigned char, EXPORT_EXIF_CAPACITY);
    if (exif && export_exif_build(meta, space, exif, EXPORT_EXIF_CAPACITY, &length) == 0)
        jpeg_write_marker(cinfo, JPEG_APP0 + 1, exif, (unsigned int)length);
    free(exif);

    const size_t sig = sizeof XMP_SIGNATURE; /* 29 */
    q_calloc(xmp, unsigned char, sig + EXPORT_XMP_CAPACITY);
    if (xmp && export_xmp_build(meta, (char *)xmp + sig, EXPORT_XMP_CAPACITY, &length) == 0 &&
        sig + length <= 24608) {
        memcpy(xmp, XMP_SIGNATURE, sig);
        jpeg_write_marker(cinfo, JPEG_APP0 + 1, xmp, (unsigned int)(sig + length));
    }
    free(xmp);
}

static void write_icc_markers(j_compress_ptr cinfo, const EXPORT_ENCODING *encoding)
{
    size_t size = encoding->icc_size;
    if (!encoding->icc || size < 1 || size > (size_t)255 * ICC_CHUNK) return;
    unsigned char *chunk = NULL;
    q_calloc(chunk, unsigned char, ICC_CHUNK + 14);
    if (!chunk) return;
    unsigned n = (unsigned)((size + ICC_CHUNK - 1) / ICC_CHUNK);
    for (unsigned i = 0; i < n; i++) {
        size_t at = (size_t)i * ICC_CHUNK;
        size_t part = size - at < ICC_CHUNK ? size - at : ICC_CHUNK;
        memcpy(chunk, ICC_SIGNATURE, 12);
        chunk[12] = (unsigned char)(i + 1);
        chunk[13] = (unsigned char)n;
        memcpy(chunk + 14, encoding->icc + at, part);
        jpeg_write_marker(cinfo, JPEG_APP0 + 2, chunk, (unsigned int)(part + 14));
    }
    free(chunk);
}

/* Compresses the image into stream. 0, or 4 after a library error (logged,
 * the compressor destroyed). Nothing here changes after the setjmp what it
 * reads after a jump back. */
static int compress_to(FILE *stream, const PIPE_IMAGE *image, const char *path, const EXPORT_SETTINGS *settings,
                       const EXPORT_META *meta, const EXPORT_ENCODING *encoding, unsigned char *row)
{
    struct jpeg_compress_struct cinfo;
    JPEG_ERROR err;
    memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_error_exit;
    err.mgr.output_message = jpeg_output_message;
    err.path = path;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return 4;
    }
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, stream);
    cinfo.image_width = image->width;
    cinfo.image_height = image->height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, settings->quality < 1 ? 1 : settings->quality > 100 ? 100 : settings->quality, TRUE);
    if (settings->jpeg_chroma == 1) {
        cinfo.comp_info[0].h_samp_factor = 2;
        cinfo.comp_info[0].v_samp_factor = 1;
    } else if (settings->jpeg_chroma == 2) {
        cinfo.comp_info[0].h_samp_factor = 1;
        cinfo.comp_info[0].v_samp_factor = 1;
    }
    if (settings->jpeg_coding == 1)
        cinfo.optimize_coding = TRUE;
    else if (settings->jpeg_coding == 2)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);

    if (meta) write_meta_markers(&cinfo, meta, encoding->space);
    write_icc_markers(&cinfo, encoding);

    for (uint32_t y = 0; y < image->height; y++) {
        export_row_8(image, encoding, y, row);
        JSAMPROW rows[1] = {row};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return 0;
}

int write_jpeg(const PIPE_IMAGE *image, const char *path, const EXPORT_SETTINGS *settings,
               const EXPORT_META *meta, const EXPORT_ENCODING *encoding)
{
    if (!image || !image->rgb || !path || !settings || image->width == 0 || image->height == 0) return 1;
    static const EXPORT_ENCODING srgb = {};
    if (image->width > JPEG_MAX_DIMENSION || image->height > JPEG_MAX_DIMENSION) {
        q_log(LOG_ERR, "cannot write %s: %ux%u is larger than a JPEG can be", path, image->width, image->height);
        return 4;
    }
    EXPORT_FILE file;
    int rc = export_file_open(&file, path);
    if (rc != 0) return rc;
    unsigned char *row = NULL;
    q_calloc(row, unsigned char, (size_t)image->width * 3);
    if (!row) {
        export_file_abort(&file);
        return 6;
    }
    rc = compress_to(file.stream, image, path, settings, meta, encoding ? encoding : &srgb, row);
    free(row);
    if (rc != 0) {
        export_file_abort(&file);
        return rc;
    }
    return export_file_commit(&file);
}
