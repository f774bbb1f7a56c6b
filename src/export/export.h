/* export: how a developed picture becomes a file. The export settings
 * record with its formats, sharpening media and result codes; the contact
 * sheet and web gallery records; file names from templates and the target
 * path; the metadata record with the EXIF and XMP blocks built from it; the
 * row encoding into stored samples; and the writers: the program's own
 * JPEG, PNG and TIFF writers, the toolkit path for WebP, BMP, Targa and
 * PCX, and the one entry every image file goes through, write_allegro,
 * which picks the sample width and output space and makes the ICC profile;
 * and on them the export of one photograph, contact sheets and web
 * galleries.
 *
 *   settings and formats  export_settings.cpp
 *   names and paths       export_names.cpp
 *   EXIF and XMP          export_meta.cpp
 *   row encoding          export_rows.cpp
 *   JPEG, PNG, TIFF       export_jpeg.cpp, export_png.cpp, export_tiff.cpp
 *   dispatch, profiles    export_write.cpp
 *   safe replacement      export_file.cpp (private, export_int.h)
 *   one photograph        export_one.cpp
 *   contact sheets        export_sheet.cpp
 *   web galleries         export_gallery.cpp
 *
 * A writer never writes into the target itself: it writes a new, uniquely
 * named temporary file in the target's folder, flushes it to the disk and
 * only then renames it over the target. A failed write (a full disk, a
 * library error) removes the temporary file and leaves an existing target
 * whole; it never ends the program.
 *
 * Everything here runs on the calling thread (an export or copy worker,
 * the UI thread) and may run on several threads at once; the only shared
 * state is the file-dialog pattern (built once) and the toolkit's
 * process-wide WebP quality key, set and restored under a module mutex. */
#ifndef EXPORT_H
#define EXPORT_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "edit/edit_params.h"
#include "meta/meta.h"
#include "pipe/pipe_image.h"
#include "raw/raw_image.h"

struct ALLEGRO_BITMAP;
struct ALLEGRO_FONT;

// ---- result codes (export_strerror) ----

#define EXPORT_OK 0            /* "no error" */
#define EXPORT_ERR_ARGUMENT 1  /* "bad argument" */
#define EXPORT_ERR_READ 2      /* "the photograph could not be read" */
#define EXPORT_ERR_PIPELINE 3  /* "the pipeline failed, most likely for want of memory" */
#define EXPORT_ERR_WRITE 4     /* "the file could not be written" */
#define EXPORT_ERR_CANCELLED 5 /* "cancelled" */
#define EXPORT_ERR_MEMORY 6    /* "out of memory" */
#define EXPORT_ERR_EFFECT 7    /* "it uses an effect that is not available here" */
#define EXPORT_ERR_ITSELF 8    /* "the export would replace the photograph itself" */
#define EXPORT_ERR_SOURCE 9    /* "it would replace one of its own photographs" */
#define EXPORT_ERR_PAGE 10     /* "its folder holds an index.html that no gallery wrote" */
#define EXPORT_ERR_MARK_IMAGE 11 /* "the watermark's image could not be read" */
#define EXPORT_ERR_SIDECAR 12  /* "its sidecar could not be read" */

/* The constant text of a code; "unknown error" for any other. */
const char *export_strerror(int code);
/* What a code this thread's last export (photograph, sheet or gallery)
 * ended with means for the user: for EXPORT_ERR_WRITE the cause in words
 * when the disk told one ("the disk is full", "permission denied",
 * "read-only file system", q_file_error_text), else the code's own text.
 * Static text. */
const char *export_cause(int code);

// ---- formats ----

#define EXPORT_FORMAT_JPEG 0
#define EXPORT_FORMAT_PNG 1
#define EXPORT_FORMAT_TIFF 2
#define EXPORT_FORMAT_WEBP 3
#define EXPORT_FORMAT_BMP 4
#define EXPORT_FORMAT_TGA 5
#define EXPORT_FORMAT_PCX 6
#define EXPORT_FORMAT_COUNT 7

/* "JPEG", "PNG", "TIFF", "WebP", "BMP", "Targa", "PCX"; a number outside
 * 0..6 is JPEG. Static text. */
const char *export_format_name(uint32_t format);
/* ".jpg", ".png", ".tif", ".webp", ".bmp", ".tga", ".pcx"; JPEG's for any
 * other number. Static text. */
const char *export_format_ext(uint32_t format);
/* The format of a file name's extension (the text from its last '.',
 * without regard to case; ".jpeg" and ".tiff" included); fallback for no
 * name, no '.' or any other extension. */
uint32_t export_format_from_ext(const char *file_name, uint32_t fallback);
/* "*.jpg;*.JPG;...;*.pcx;*.PCX;*": the file dialog's pattern, built on the
 * first call and kept. Static text; any thread. */
const char *export_file_filter(void);
/* 1 for JPEG and WebP (the quality setting is read), else 0. */
int export_format_has_quality(uint32_t format);
/* 1 for PNG and TIFF (16 bits per channel can be written), else 0. */
int export_format_has_16bit(uint32_t format);
/* 1 for JPEG, PNG and TIFF (metadata is embedded), else 0. */
int export_format_has_metadata(uint32_t format);
/* 1 for JPEG, PNG and TIFF (an ICC profile is embedded), else 0. */
int export_format_has_icc(uint32_t format);

// ---- the settings of one export ----

#define EXPORT_MAX_MARKS 4        /* the export's own watermark slots */
#define EXPORT_FOLDER_SIZE 1024   /* folder: at most 1023 bytes */
#define EXPORT_SUBFOLDER_SIZE 256 /* subfolder: at most 255 bytes */
#define EXPORT_PATTERN_SIZE 256   /* name template: at most 255 bytes */

/* A plain record copied by value (into batches, output presets, the
 * gallery's copy). export_settings_clamp brings every field into range;
 * the three texts are bounded by whoever writes them. */
struct EXPORT_SETTINGS {
    uint32_t format;          /* EXPORT_FORMAT_*, 0..6 */
    int32_t quality;          /* JPEG and WebP quality 1..100; WebP 100 is lossless */
    int32_t bit_depth;        /* bits per channel: 8, or 16 for PNG and TIFF */
    uint32_t jpeg_chroma;     /* 0 4:2:0, 1 4:2:2, 2 4:4:4 */
    uint32_t jpeg_coding;     /* 0 baseline, 1 optimised Huffman tables, 2 progressive */
    uint32_t png_level;       /* zlib level 0..9 */
    int32_t tiff_deflate;     /* 1 Deflate, 0 uncompressed */
    int32_t tiff_predictor;   /* 1 horizontal predictor with Deflate */
    uint32_t resize;          /* 0 full size, 1 fit the long edge, 2 percentage */
    int32_t long_edge;        /* pixels, 1..65535, for resize 1 */
    int32_t percent;          /* 1..100, for resize 2 */
    uint32_t sharpen_for;     /* output sharpening: 0 off, 1 screen, 2 matte, 3 glossy paper */
    int32_t sharpen_amount;   /* 0 low, 1 standard, 2 high */
    char folder[EXPORT_FOLDER_SIZE];       /* output folder; empty: the photograph's own */
    char subfolder[EXPORT_SUBFOLDER_SIZE]; /* made inside it when missing; empty: none */
    char name_pattern[EXPORT_PATTERN_SIZE]; /* file-name template; empty: the photograph's name */
    int32_t overwrite;        /* 1 replaces an existing file, 0 takes the next free name */
    int32_t ask_folder;       /* 1: the dialog asks for the folder at every export */
    int32_t all_shown;        /* 1: export every photograph the grid shows */
    uint32_t demosaic;        /* full-size develop: 0 bilinear, 1 RCD, 2 AMaZE; never stored */
    uint32_t gamut;           /* output space: 0 sRGB, 1 Adobe RGB (1998), 2 Display P3, 3 ProPhoto RGB */
    EDIT_PLUGIN_SLOT marks[EXPORT_MAX_MARKS]; /* the export's own watermark slots */
    int32_t mark_count;       /* slots of marks in use, 0..4 */
    int32_t skip_own_marks;   /* 1: leave out the photographs' own slots of the marks' plug-ins */
};

/* Zeroes the record and sets the defaults (JPEG, quality 90, 8 bits, PNG
 * level 6, Deflate with the predictor, long edge 2048, 100 %, standard
 * sharpening amount). NULL does nothing. */
void export_settings_defaults(EXPORT_SETTINGS *settings);
/* Brings every field into its range; the first mark_count marks are
 * sanitised and the others zeroed. NULL does nothing. */
void export_settings_clamp(EXPORT_SETTINGS *settings);
/* The output sharpening of sharpen_for 1..3 and sharpen_amount: fills
 * whichever of radius (pixels), amount and threshold (always 0.004) is
 * given and returns 1; 0 (nothing filled) for NULL settings or another
 * medium. */
int export_sharpen_params(const EXPORT_SETTINGS *settings, float *radius, float *amount, float *threshold);
/* "Off", "Screen", "Matte paper", "Glossy paper"; "Off" above 3. */
const char *export_sharpen_name(uint32_t medium);
/* 1 when gamut is 0..3. */
int export_gamut_valid(uint32_t gamut);
/* The space the writers really use: gamut when it is 1..3 and the format
 * is JPEG, PNG or TIFF, else 0 (also for NULL). */
uint32_t export_effective_gamut(const EXPORT_SETTINGS *settings);

// ---- contact sheet and web gallery ----

#define EXPORT_TITLE_SIZE 256

struct SHEET_SETTINGS {
    int32_t columns;    /* cells across, 0..64; 0 works it out from the count */
    int32_t cell;       /* side of one square cell, pixels, 32..2048 */
    float background;   /* grey of the paper, linear, 0 black .. 1 white */
    char title[EXPORT_TITLE_SIZE]; /* printed across the top; empty for none */
    uint32_t format;    /* EXPORT_FORMAT_*, 0..6 */
    int32_t quality;    /* 1..100 */
};

struct GALLERY_SETTINGS {
    char title[EXPORT_TITLE_SIZE]; /* heading of the page */
    int32_t long_edge;  /* long edge of the images, pixels, 1..65535 */
    int32_t quality;    /* their JPEG quality, 1..100 */
    int32_t thumb_edge; /* long edge of the thumbnails, 32..long_edge */
    int32_t metadata;   /* 1: "Show the camera settings" */
};

/* Defaults and clamps of the two records; NULL does nothing. */
void export_sheet_defaults(SHEET_SETTINGS *sheet);
void export_sheet_clamp(SHEET_SETTINGS *sheet);
void export_gallery_defaults(GALLERY_SETTINGS *gallery);
void export_gallery_clamp(GALLERY_SETTINGS *gallery);

// ---- contact sheets and web galleries (export_sheet.cpp, export_gallery.cpp) ----
// Both run on a worker thread (tasks of the export kind) and take the task
// list's cancel word; the sheet also a progress word (per mille).

/* A new memory bitmap holding the sheet's title in font on the sheet's
 * grey (black text on light paper, white on dark), or NULL when the title
 * is empty, no font is given or the text has no size. UI thread (fonts
 * belong to the GUI); the caller destroys it. */
ALLEGRO_BITMAP *export_sheet_title_bitmap(const SHEET_SETTINGS *sheet, ALLEGRO_FONT *font);
/* Stamps the photograph's own output-stage plug-ins on its preview: 0 with
 * *bitmap replaced by the marked one (or unchanged when nothing stamps), or
 * -1 (logged) when the photograph must be left off the sheet, *bitmap then
 * destroyed and NULL. */
int mark_preview(const char *path, ALLEGRO_BITMAP **bitmap);
/* Draws bitmap (8-bit sRGB) into the box of sheet at x, y (box_w x box_h
 * pixels), fitted and centred, nearest neighbour, decoded to linear;
 * pixels outside the sheet are skipped. */
void sheet_draw_cell(PIPE_IMAGE *sheet, ALLEGRO_BITMAP *bitmap, int x, int y, int box_w, int box_h);
/* The embedded previews of count photographs as a grid under the title
 * bitmap (may be NULL; only read), written to output through write_allegro
 * with settings' format, quality, bit depth and output space. A photograph
 * without a preview, or whose plug-in cannot run, keeps an empty cell. An
 * export result code: 1 bad arguments, 2 nothing placed, 4, 5 stopped, 6. */
int export_contact_sheet(const char *const *paths, size_t count, const EXPORT_SETTINGS *settings,
                         const SHEET_SETTINGS *sheet, ALLEGRO_BITMAP *title, const char *output,
                         const std::atomic<int32_t> *cancel, std::atomic<int32_t> *progress);
/* A web gallery in folder: every photograph exported as a JPEG of the
 * gallery's long edge and quality (no GPS position in it), a PNG thumbnail
 * of each in "thumbs", and an index.html showing them. Clashing names of
 * one run are numbered; texts are HTML-escaped and addresses
 * percent-encoded. The page is written for the images done, also after a
 * stop. No file of the gallery is ever one of its photographs' own files,
 * and none is written through a link. An export result code: 0; 1 bad
 * arguments; 2 nothing written; 4 (a folder or the page could not be
 * written, or "thumbs" is not a folder of its own); 5 stopped (the page of
 * the images done is still written when there are any); 6; 9 (logged,
 * nothing written) when an image, a thumbnail or the page would replace
 * one of the photographs or its sidecar; 10 (logged, nothing written) when
 * the folder holds an index.html that no gallery wrote (or that changed
 * since) and settings' overwrite is off: with it on, such a page is
 * replaced (the user said so). A file of an earlier gallery is replaced
 * only while it has the size and content that gallery recorded in its
 * page; any other file of an image's or thumbnail's name stays, and the
 * image takes the next free number. */
int export_web_gallery(const char *const *paths, size_t count, const EXPORT_SETTINGS *settings,
                       const GALLERY_SETTINGS *gallery, const char *folder, const std::atomic<int32_t> *cancel);
/* 1 when folder holds an index.html (of any kind) that is no page a
 * gallery wrote there, unchanged since: what a gallery into folder would
 * replace only when asked to. 0 when there is none, or it is a gallery's. */
int export_gallery_page_foreign(const char *folder);

// ---- file names and target paths ----

#define EXPORT_NAME_SIZE 256 /* a file name without folder and extension */

/* What a name template is expanded from. */
struct EXPORT_NAME_CTX {
    const RAW_IMAGE *photo;  /* the opened photograph (file name, path, camera facts); borrowed */
    int32_t number;          /* 1-based place in the export */
    int32_t total;           /* photographs in the export; 0 or less: not known */
    const PHOTO_META *meta;  /* title and artist, or NULL; borrowed */
    int32_t rating;          /* stars 0..5; other values: not known */
    int64_t captured;        /* capture time to use, a clock reading (meta.h); below 1: the photograph's own */
    int32_t version;         /* virtual-copy number; above 0 adds "-v%d" */
};

/* photo and number given, total 0, no metadata, rating -1, captured 0,
 * version 0. NULL does nothing. */
void export_name_ctx_init(EXPORT_NAME_CTX *ctx, const RAW_IMAGE *photo, int32_t number);
/* Expands a template of text and {tokens} into a file name without folder
 * or extension (an empty template: the photograph's base name). Characters
 * that would make folders or are not allowed in names become '_', as do
 * leading and trailing dots. 0, or -1 for a missing context, photograph or
 * output, a size of 1 or less, or a name that does not fit. */
int export_name_expand(const char *name_template, const EXPORT_NAME_CTX *ctx, char *out, size_t size);
/* export_name_expand with a fresh context of that photograph and number. */
int export_name_expand_raw(const char *name_template, const RAW_IMAGE *photo, int32_t number, char *out,
                           size_t size);
/* The whole path of the file to write: the folder (made with its parents
 * when missing), the expanded name, "-v%d" for a version, the format's
 * extension, and without overwrite the next free "-%d" (1..999). A name
 * too long for one folder entry (255 bytes) with what follows it keeps its
 * first bytes (never half a character) and "~" with the first 16 hex digits
 * of the SHA-256 of the whole name, so names that begin alike never meet.
 * 0; 1 for a missing argument or something that does not fit; 4 when the
 * folder cannot be made or no free name is left (logged). */
int export_target_path(const EXPORT_SETTINGS *settings, const EXPORT_NAME_CTX *ctx, char *out, size_t size);

/* The photographs of one export run and the files the run has given them,
 * shared by its photographs' exports (export_one_in_run) so that no target
 * of the run is any photograph it was given, and no two of its photographs
 * write one file. Opaque; it locks itself, so the exports of one run may
 * run on several threads. */
struct EXPORT_RUN;

/* A run of the count photographs (their paths are copied; NULL and empty
 * entries are left out); NULL when it cannot be made. Any thread. */
EXPORT_RUN *export_run_new(const char *const *photos, size_t count);
/* Frees *run and clears it; NULL or a pointer to NULL does nothing. No
 * export of the run may still be using it. */
void export_run_free(EXPORT_RUN **run);
/* export_target_path for a photograph of a run (run NULL: the same as
 * export_target_path). A name the run has already given another of its
 * photographs counts as taken, "Replace it" or not, so the photograph gets
 * the next free number; the path chosen is then the run's, until
 * export_run_release gives it back. Same results, and 6 when the run
 * has no memory to keep the path. */
int export_target_path_in_run(const EXPORT_SETTINGS *settings, const EXPORT_NAME_CTX *ctx, EXPORT_RUN *run,
                              char *out, size_t size);
/* Gives back a path export_target_path_in_run took for a photograph whose
 * export then wrote nothing. NULL arguments do nothing. */
void export_run_release(EXPORT_RUN *run, const char *path);
/* 1 (with the photograph's index in *which, may be NULL) when writing
 * target would replace one of the run's photographs or their sidecars, as
 * export_replaces_photo tells; else 0 and -1. */
int export_run_replaces_photo(const EXPORT_RUN *run, const char *target, int *which);
/* The path of the run's photograph at index, or NULL. */
const char *export_run_photo(const EXPORT_RUN *run, int index);

/* 1 when writing target would replace one of the own files of any of the
 * count photographs: the photograph itself or its sidecar (its path with
 * ".velt"), reached by target as the same file with every link followed
 * (q_file_same_as_any): the name itself, a link to it or to its folder, a
 * hard link, or where the file system folds case a name differing only in
 * case. *which (may be NULL) gets the index of the first such photograph,
 * else -1. 0 for a target that does not exist yet; NULL and empty
 * photographs are skipped. Every output asks this of each file it will
 * write before it writes anything. Any thread. */
int export_replaces_photo(const char *target, const char *const *photos, size_t count, int *which);

// ---- metadata blocks ----

#define EXPORT_PRODUCT "Veltrano"
#define EXPORT_VERSION "0.23.9"
#define EXPORT_SOFTWARE EXPORT_PRODUCT " " EXPORT_VERSION
#define EXPORT_EXIF_CAPACITY 4096  /* the JPEG writer's EXIF buffer */
#define EXPORT_XMP_CAPACITY 24576  /* the JPEG writer's XMP buffer */

/* What the writers embed about a photograph. Zero (export_meta_init) is
 * "nothing known". */
struct EXPORT_META {
    PHOTO_META meta;       /* title, caption, artist, copyright, place, keywords */
    char make[128];        /* camera maker, empty when not known */
    char model[128];       /* camera model */
    char lens[128];        /* lens */
    double iso;            /* ISO sensitivity, 0 when not recorded */
    double aperture;       /* f-number, 0 when not recorded */
    double shutter;        /* exposure time, seconds, 0 when not recorded */
    double focal;          /* focal length, millimetres, 0 when not recorded */
    int64_t captured;      /* capture time, the camera's clock reading (meta.h), 0 none */
    int32_t has_gps;       /* 1 when the three below hold a fix */
    double latitude;       /* degrees, negative south */
    double longitude;      /* degrees, negative west */
    double altitude;       /* metres, negative below sea level */
};

/* One EXIF directory entry for export_exif_ifd_write. */
struct EXPORT_EXIF_ENTRY {
    uint16_t tag;
    uint16_t type;       /* 1 BYTE, 2 ASCII, 3 SHORT, 4 LONG, 5 RATIONAL, 7 UNDEFINED */
    uint32_t count;      /* values (ASCII: bytes with the terminating zero) */
    const void *data;    /* count values in the machine's order (rationals: numerator,
                            denominator as two uint32); borrowed */
};

/* Zeroes the record. NULL does nothing. */
void export_meta_init(EXPORT_META *meta);
/* Copies text into out with the five XML entities, dropping the control
 * bytes but the line feed; stops where fewer than 8 bytes would remain,
 * never inside a UTF-8 character. Always terminates out (size above 0). */
void export_xml_escape(char *out, size_t size, const char *text);
/* The JPEG APP1 EXIF payload ("Exif\0\0" and a little-endian TIFF
 * structure with IFD0, the Exif IFD and, with a fix, the GPS IFD) of meta
 * for pixels in output space `space` (0 sRGB: ColorSpace 1; any other:
 * 0xFFFF, uncalibrated). 0 with *length set, or -1 for a missing argument
 * or a payload over capacity. */
int export_exif_build(const EXPORT_META *meta, int space, unsigned char *out, size_t capacity, size_t *length);
/* The XMP packet of meta (no line breaks, zero-terminated). 0 with *length
 * (the terminating zero excluded), or -1 for a missing argument or when
 * any piece does not fit. */
int export_xmp_build(const EXPORT_META *meta, char *out, size_t capacity, size_t *length);
/* Writes one IFD at byte `offset` of a TIFF structure that starts at tiff
 * (capacity bytes): the entry count, the entries (sorted by tag by the
 * caller) with pointer_tag inserted in its place when it is not 0, a zero
 * next-IFD offset, then the values longer than 4 bytes, each at an even
 * offset. Little-endian. Returns the offset just past the IFD and its
 * values, or 0 when it does not fit. */
size_t export_exif_ifd_write(const EXPORT_EXIF_ENTRY *entries, int count, unsigned char *tiff, size_t capacity,
                             size_t offset, uint16_t pointer_tag, uint32_t pointer_value);

// ---- row encoding ----

/* How one write stores the linear working-space pixels. All zero: sRGB
 * without a profile. */
struct EXPORT_ENCODING {
    int32_t space;             /* 0 sRGB, 1 Adobe RGB (1998), 2 Display P3, 3 ProPhoto RGB */
    float matrix[3][3];        /* working linear RGB to the space's linear RGB, a row per channel */
    const unsigned char *icc;  /* the space's ICC profile, or NULL; borrowed */
    size_t icc_size;           /* its bytes */
};

/* Encodes row `row` of image: width x 3 bytes, or width x 3 samples in the
 * machine's byte order. sRGB (space 0) encodes each channel alone; another
 * space applies the matrix, then its transfer curve; values are clamped to
 * 0..1 and stored as v x 255 (65535) + 0.5, truncated. NULL encoding is
 * sRGB. Any thread. */
void export_row_8(const PIPE_IMAGE *image, const EXPORT_ENCODING *encoding, uint32_t row, unsigned char *out);
void export_row_16(const PIPE_IMAGE *image, const EXPORT_ENCODING *encoding, uint32_t row, uint16_t *out);

// ---- writers ----

/* Each returns an export result code: 0, 4 (the file could not be
 * written; logged with the path, an existing file left whole) or 6. The
 * image is only read; meta may be NULL (nothing embedded); encoding NULL
 * means sRGB without a profile. */

/* JPEG through libjpeg: quality, chroma and coding from settings, the EXIF
 * and XMP blocks of meta (a block that does not fit is left out), the ICC
 * profile in APP2 chunks. */
int write_jpeg(const PIPE_IMAGE *image, const char *path, const EXPORT_SETTINGS *settings,
               const EXPORT_META *meta, const EXPORT_ENCODING *encoding);
/* PNG through libpng: bits 8 or 16, zlib level 0..9 (6 keeps the
 * library's default), up to five text chunks, an iCCP chunk. */
int write_png(const PIPE_IMAGE *image, const char *path, int bits, int level, const EXPORT_META *meta,
              const EXPORT_ENCODING *encoding);
/* The program's own baseline TIFF: one strip, 8 or 16 bits, or 32-bit
 * floats stored as they are (no profile); Deflate with the horizontal
 * predictor when asked; text tags; the ICC profile. A file whose pixel data
 * would pass the format's 32-bit offsets is refused with 4. */
int write_tiff(const PIPE_IMAGE *image, const char *path, int bits, int deflate, int predictor,
               const EXPORT_META *meta, const EXPORT_ENCODING *encoding);

/* The one entry every image file is written through: picks the sample
 * width (16 from bit_depth 16 for PNG and TIFF, 32 for TIFF from 32,
 * otherwise 8) and the output space (export_effective_gamut), makes the
 * space's profile (none for sRGB), and writes JPEG, PNG or TIFF with the
 * program's own writers (meta embedded) or WebP, BMP, Targa and PCX
 * through the toolkit's image saver (8-bit sRGB, nothing embedded; WebP at
 * quality 100 lossless). 1 for a missing argument or an empty image, 3
 * when the profile cannot be made, else the writer's code. The toolkit
 * formats need the Allegro system and its image add-on. */
int write_allegro(const PIPE_IMAGE *image, const char *path, const EXPORT_SETTINGS *settings,
                  const EXPORT_META *meta);
/* The RGB ICC profile (described by the space's name) of output
 * space 0..3, made with Little CMS: 0 with a new buffer the caller frees,
 * or -1 (logged). */
int export_gamut_icc(int space, unsigned char **bytes, size_t *size);

// ---- the export of one photograph (export_one.cpp) ----
// The cancel word (may be NULL) is set by the task list to stop a batch and
// only read here, between the steps. Results are the codes above. Any
// thread; everything a call holds is its own.

/* Opens the photograph and settles the edit to develop: *edit is the lent
 * edit or NULL (the sidecar's is read into edit_buffer); on 0 it points at
 * the edit in use (copy_buffer once the lens lookup or the automatic modes
 * changed it) and the caller owns *raw and *preview (the developed base of
 * a picture that is not a RAW, else NULL). 7 (logged) when an effect of
 * the edit cannot run here, 12 (logged) when no edit is given and the
 * sidecar is there but does not load, 2 when the photograph cannot be
 * read, 5. */
int open_photo(const char *path, const EDIT_PARAMS **edit, EDIT_PARAMS *edit_buffer, EDIT_PARAMS *copy_buffer,
               RAW_IMAGE **raw, PIPE_IMAGE **preview, const std::atomic<int32_t> *cancel);
/* Develops the photograph for the export: the full-size base (*base, or a
 * new one from the RAW; freed either way), the missing region masks, the
 * edit in the export's output space, the resize, the output sharpening,
 * the photograph's own output-stage plug-ins and the export's marks. 0 with
 * *out the caller's; 3, 5, or 7 (logged, naming the plug-in) when a
 * plug-in fails. */
int develop_photo(const RAW_IMAGE *raw, PIPE_IMAGE **base, const EDIT_PARAMS *edit, const EXPORT_SETTINGS *settings,
                  const std::atomic<int32_t> *cancel, PIPE_IMAGE **out);
/* The developed image export_one would write (no file, no metadata); on 0
 * the caller owns *out. edit NULL: the sidecar's. */
int export_render(const char *path, const EDIT_PARAMS *edit, const EXPORT_SETTINGS *settings,
                  const std::atomic<int32_t> *cancel, PIPE_IMAGE **out);
/* Exports one photograph: number is its 1-based place in the export, total
 * the count (0 not known), rating its stars (-1 not known), version its
 * virtual-copy number; they feed the name template. On 0 the written path
 * goes to out_path (when given). Nothing is written unless the whole
 * picture is; a refused photograph (7) writes nothing, nor does one whose
 * target is the photograph itself or its sidecar (8, logged). */
int export_one(const char *path, const EDIT_PARAMS *edit, const EXPORT_SETTINGS *settings, int number, int total,
               int rating, int version, const std::atomic<int32_t> *cancel, char *out_path, size_t out_size);
/* export_one for a photograph of a run (run NULL: export_one): its target
 * comes from export_target_path_in_run, and a target that is another
 * photograph of the run or its sidecar is refused with 9 (logged), nothing
 * written. */
int export_one_in_run(const char *path, const EDIT_PARAMS *edit, const EXPORT_SETTINGS *settings, int number,
                      int total, int rating, int version, EXPORT_RUN *run, const std::atomic<int32_t> *cancel,
                      char *out_path, size_t out_size);

// ---- end of the export of one photograph ----

#endif
