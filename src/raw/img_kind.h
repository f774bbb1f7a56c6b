/* img_kind: what a file is, by its file-name extension alone (never by its
 * content), the pattern list of the file dialogs that pick photographs, and
 * the shared table-driven sRGB decode of 8- and 16-bit samples used by the
 * readers of other images.
 *
 * Kind lookups are pure and may run on any thread. The dialog pattern is
 * built on first use without a lock and is asked for only by the dialogs on
 * the UI thread. The sRGB decode table is built once per process under an
 * atomic state word, so readers on any thread may ask for it at once. */
#ifndef IMG_KIND_H
#define IMG_KIND_H

#include <cstddef>

/* The kind of a file. 0 means only that the table does not know the
 * extension; callers decide what that means. */
typedef int IMG_KIND;
#define IMG_KIND_UNKNOWN 0 /* not a photograph */
#define IMG_KIND_RAW 1     /* the RAW decoder (DNG too) */
#define IMG_KIND_JPEG 2    /* the image loader */
#define IMG_KIND_PNG 3     /* the image loader */
#define IMG_KIND_TIFF 4    /* the program's own TIFF strip reader */
#define IMG_KIND_WEBP 5    /* the image loader */
#define IMG_KIND_BMP 6     /* the image loader */
#define IMG_KIND_TGA 7     /* the image loader */
#define IMG_KIND_PCX 8     /* the image loader */
#define IMG_KIND_FITS 9    /* the program's own FITS reader */

/* One row of the extension table. */
struct IMG_EXTENSION {
    const char *extension; /* lower case, no dot */
    IMG_KIND kind;
};

/* The 58 rows, in the order of the dialog pattern. */
extern const IMG_EXTENSION img_extensions[];

/* The kind of a path by the text after its last '.', compared with the
 * table ignoring ASCII case; 0 for NULL, no dot or an unknown extension. */
IMG_KIND img_kind_of_path(const char *path);
/* 1 when kind is IMG_KIND_RAW, else 0. */
int img_kind_is_raw(IMG_KIND kind);
/* 58: the number of rows of the table. */
int img_kind_count(void);
/* The extension of row index, or NULL past the last row. */
const char *img_kind_extension(size_t index);
/* "*.cr2;*.CR2;...;*.fts;*.FTS;*": every extension in table order in both
 * cases, then "*". Static text owned by the module; UI thread only. */
const char *img_open_dialog_patterns(void);
/* Linear value of an sRGB-encoded v in 0..1 (values outside clamp to 0 and
 * 1) through a 1024-entry table with linear interpolation. Any thread. */
float img_srgb_to_linear(float v);

#endif
