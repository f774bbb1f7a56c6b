/* export_png: the PNG writer, through libpng: 8 or 16 bits of RGB, the
 * zlib level of the settings, up to five text chunks from the metadata and
 * the output space's ICC profile in an iCCP chunk; rows encoded one at a
 * time.
 *
 * libpng's errors jump back here (its own error return); the writer then
 * frees everything, removes its temporary file and returns 4. Library
 * warnings go to the log. Reentrant: each call owns its structures. */
#include <csetjmp>
#include <cstring>

#include <png.h>

#include "export/export.h"
#include "export/export_int.h"
#include "pipe/pipe_tone.h"
#include "q_common.h"

#define KEYWORDS_SIZE 2079 /* the "Keywords" chunk's text */

struct PNG_CONTEXT {
    const char *path;
};

static void png_error_fn(png_structp png, png_const_charp message)
{
    const PNG_CONTEXT *c = (const PNG_CONTEXT *)png_get_error_ptr(png);
    q_log(LOG_DEBUG, "libpng: %s", message);
    q_log(LOG_ERR, "libpng failed writing %s", c->path);
    png_longjmp(png, 1);
}

static void png_warning_fn(png_structp png, png_const_charp message)
{
    const PNG_CONTEXT *c = (const PNG_CONTEXT *)png_get_error_ptr(png);
    q_log(LOG_WARNING, "libpng, writing %s: %s", c->path, message);
}

static void add_text(png_text *texts, int *n, const char *key, const char *text)
{
    if (!text[0]) return;
    png_text *t = &texts[(*n)++];
    memset(t, 0, sizeof *t);
    t->compression = PNG_TEXT_COMPRESSION_NONE;
    t->key = (png_charp)key;
    t->text = (png_charp)text;
    t->text_length = strlen(text);
}

/* Writes the PNG into stream. 0, 4 after a library error (logged) or 6
 * when the library's structures cannot be made; the structures are
 * destroyed either way. Nothing here changes after the setjmp what it
 * reads after a jump back. */
static int png_write_to(FILE *stream, const PIPE_IMAGE *image, const char *path, int bits, int level,
                        const EXPORT_META *meta, const EXPORT_ENCODING *encoding, unsigned char *row, char *keywords)
{
    PNG_CONTEXT context = {path};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &context, png_error_fn, png_warning_fn);
    png_infop info = png ? png_create_info_struct(png) : NULL;
    if (!png || !info) {
        png_destroy_write_struct(png ? &png : NULL, NULL);
        return 6;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return 4;
    }
    png_init_io(png, stream);
    png_set_IHDR(png, info, image->width, image->height, bits, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (level != 6) png_set_compression_level(png, level < 0 ? 0 : level > 9 ? 9 : level);

    if (meta) {
        png_text texts[5];
        int n = 0;
        const PHOTO_META *pm = &meta->meta;
        add_text(texts, &n, "Title", pm->title);
        add_text(texts, &n, "Description", pm->caption);
        add_text(texts, &n, "Author", pm->artist);
        add_text(texts, &n, "Copyright", pm->copyright);
        if (keywords) {
            meta_keywords_text(pm, keywords, KEYWORDS_SIZE);
            add_text(texts, &n, "Keywords", keywords);
        }
        if (n > 0) png_set_text(png, info, texts, n);
    }
    if (encoding->icc && encoding->icc_size > 0 && encoding->icc_size <= 0xFFFFFFFFu)
        png_set_iCCP(png, info, st_colorspace_name(encoding->space), PNG_COMPRESSION_TYPE_BASE, encoding->icc,
                     (png_uint_32)encoding->icc_size);

    png_write_info(png, info);
    if (bits == 16) {
        /* samples come in the machine's order; PNG stores them big-endian */
        const uint16_t probe = 1;
        if (*(const unsigned char *)&probe == 1) png_set_swap(png);
        for (uint32_t y = 0; y < image->height; y++) {
            export_row_16(image, encoding, y, (uint16_t *)row);
            png_write_row(png, row);
        }
    } else {
        for (uint32_t y = 0; y < image->height; y++) {
            export_row_8(image, encoding, y, row);
            png_write_row(png, row);
        }
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return 0;
}

int write_png(const PIPE_IMAGE *image, const char *path, int bits, int level, const EXPORT_META *meta,
              const EXPORT_ENCODING *encoding)
{
    if (!image || !image->rgb || !path || image->width == 0 || image->height == 0) return 1;
    static const EXPORT_ENCODING srgb = {};
    const int sample_bits = bits == 16 ? 16 : 8;
    EXPORT_FILE file;
    int rc = export_file_open(&file, path);
    if (rc != 0) return rc;
    unsigned char *row = NULL;
    char *keywords = NULL;
    q_calloc(row, unsigned char, (size_t)image->width * (size_t)(sample_bits / 8) * 3);
    if (meta) q_calloc(keywords, char, KEYWORDS_SIZE);
    if (!row || (meta && !keywords)) {
        rc = 6;
    } else {
        rc = png_write_to(file.stream, image, path, sample_bits, level, meta, encoding ? encoding : &srgb, row,
                          keywords);
    }
    free(row);
    free(keywords);
    if (rc != 0) {
        export_file_abort(&file);
        return rc;
    }
    return export_file_commit(&file);
}
