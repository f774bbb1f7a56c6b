/* img_png: small pictures of PNG files, read row by row through libpng
 * into the streaming reduction of img_shrink, so that a thumbnail of a PNG
 * costs what a thumbnail costs whatever the PNG's size (a PNG of a million
 * bytes can hold a picture of 20000 x 20000 pixels).
 *
 * The pixels are those Allegro's loader gives the whole picture, which the
 * loupe still opens: palettes, grey and low bit depths made R, G, B, A
 * bytes, 16-bit samples cut to their high byte, and the colours multiplied
 * by alpha (each rounded down). An interlaced PNG is read pass by pass,
 * each pass's pixels going to their places. The size the header declares
 * is checked against the pixel cap and the least bytes its rows could be
 * compressed to before anything is allocated for them, and every chunk
 * before the picture data against what is left of the file before libpng
 * reads it (libpng only warns of a chunk longer than its limit, then
 * allocates and zeroes the length it declares); a file that does not
 * start with the PNG signature is no PNG, whatever its name, and is
 * refused as such before any of its bytes are taken for a chunk. libpng is told to pass
 * over every ancillary chunk but tRNS: the orientation and the profile are
 * read by the program's own walkers, and nothing else changes the pixels.
 *
 * A PNG is also read whole, at most a given edge a side, into a bitmap
 * made here (the thumbnail cache's entries): a larger one is refused from
 * its header, before anything is allocated for its pixels, and a damaged
 * one costs nothing, libpng's jump back to the error handler freeing
 * everything the read took.
 *
 * No shared state: any thread. Never writes a file.
 *
 * Sections: one read, entry points. */
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include <png.h>

#include "pipe/pipe_image.h"
#include "q_common.h"
#include "q_files.h"
#include "raw/img_int.h"
#include "raw/img_kind.h"
#include "raw/img_open.h"

// ---- one read ----

static uint32_t png_be32(const uint8_t *p)
{
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | (uint32_t)p[3];
}

/* One read's inputs, results and what it holds, kept in memory across
 * libpng's jumps back to the error handler. */
struct PNG_JOB {
    const char *path;
    int linear;        /* 0: a thumbnail bitmap; 1: a linear image */
    int whole;         /* 1: the whole picture into bitmap, at most edge a side; nothing logged */
    uint32_t edge;
    FILE *file;
    uint64_t file_bytes;
    png_structp png;
    png_infop info;
    IMG_SHRINK shrink;
    uint8_t *row;      /* one whole row of R, G, B, A bytes */
    float *frow;       /* the same in linear light (linear only) */
    uint8_t *small;    /* a thumbnail's bytes, out_w * out_h * 4 */
    ALLEGRO_BITMAP *bitmap;
    int locked;        /* 1 while bitmap is locked for the rows (whole) */
    PIPE_IMAGE *image;
    uint32_t width, height;
    int code;
    char why[256];
    char text[200];    /* libpng's message */
};

static void png_refuse(PNG_JOB *job, int code, const char *text)
{
    if (job->code != IMG_OK) return;
    job->code = code;
    snprintf(job->why, sizeof job->why, "%s", text);
    if (!job->whole) q_log(LOG_ERR, "%s: %s", job->path, job->why);
}

static void png_error_leave(png_structp png, png_const_charp message)
{
    PNG_JOB *job = (PNG_JOB *)png_get_error_ptr(png);
    snprintf(job->text, sizeof job->text, "%s", message ? message : "");
    png_longjmp(png, 1);
}

static void png_warning_quiet(png_structp, png_const_charp) {}

/* Premultiplies one row as Allegro's loader does: each colour times its
 * alpha over 255, rounded down. */
static void png_premultiply(uint8_t *row, uint32_t width)
{
    for (uint32_t x = 0; x < width; x++, row += 4) {
        const unsigned a = row[3];
        if (a == 255) continue;
        row[0] = (uint8_t)(row[0] * a / 255);
        row[1] = (uint8_t)(row[1] * a / 255);
        row[2] = (uint8_t)(row[2] * a / 255);
    }
}

/* IMG_OK when the file starts with the PNG signature and every chunk from
 * the header to the first IDAT (the chunks png_read_info reads) lies
 * inside the file, its length and CRC with it; else IMG_ERR_KIND for a
 * file that is no PNG at all, IMG_ERR_DAMAGED for a chunk that claims
 * more than the file holds, with the reason in the job's words (logged).
 * The picture data are read as a stream, so their length costs nothing.
 * The file is left at its start. */
static int png_chunks_fit(PNG_JOB *job)
{
    uint64_t pos = 8;
    int rc = IMG_OK;
    /* a file of another kind named .png: its bytes are no chunks, and
     * whatever length they would give says nothing about it */
    uint8_t signature[8];
    if (fseeko(job->file, 0, SEEK_SET) != 0 || fread(signature, 1, sizeof signature, job->file) != sizeof signature ||
        memcmp(signature, "\x89PNG\r\n\x1a\n", sizeof signature) != 0) {
        png_refuse(job, IMG_ERR_KIND, "not a PNG picture");
        return IMG_ERR_KIND;
    }
    for (;;) {
        uint8_t h[8];
        if (fseeko(job->file, (off_t)pos, SEEK_SET) != 0 || fread(h, 1, sizeof h, job->file) != sizeof h)
            break; /* the end: libpng says what is missing */
        const uint32_t length = png_be32(h);
        const char *type = (const char *)h + 4;
        if (memcmp(type, "IDAT", 4) == 0 || memcmp(type, "IEND", 4) == 0) break;
        const uint64_t left = job->file_bytes > pos + 8 ? job->file_bytes - pos - 8 : 0;
        if ((uint64_t)length + 4 > left) {
            int named = 1;
            for (int i = 0; i < 4; i++)
                named &= (type[i] >= 'a' && type[i] <= 'z') || (type[i] >= 'A' && type[i] <= 'Z');
            char text[200];
            snprintf(text, sizeof text, "its %.4s chunk declares %u bytes, more than the %llu left in the file: it is "
                     "damaged", named ? type : "????", length, (unsigned long long)(left >= 4 ? left - 4 : 0));
            png_refuse(job, IMG_ERR_DAMAGED, text);
            rc = IMG_ERR_DAMAGED;
            break;
        }
        pos += (uint64_t)length + 12;
    }
    if (fseeko(job->file, 0, SEEK_SET) != 0 && rc == IMG_OK) {
        png_refuse(job, IMG_ERR_READ, img_open_strerror(IMG_ERR_READ));
        rc = IMG_ERR_READ;
    }
    return rc;
}

/* The rows of the whole picture straight into a bitmap made for it (R,
 * G, B, A bytes, which its lock hands over as they are): an interlaced
 * picture's passes each put their pixels in place, and the colours are
 * multiplied by alpha once every pass is in. libpng's errors jump back to
 * png_run's handler, which unlocks and destroys the bitmap. */
static void png_read_whole(PNG_JOB *job, int passes)
{
    job->bitmap = img_memory_bitmap((int)job->width, (int)job->height);
    if (!job->bitmap) {
        png_refuse(job, IMG_ERR_MEMORY, "out of memory for the picture");
        return;
    }
    ALLEGRO_LOCKED_REGION *region =
        al_lock_bitmap(job->bitmap, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_WRITEONLY);
    if (!region) {
        png_refuse(job, IMG_ERR_MEMORY, "out of memory for the picture");
        return;
    }
    job->locked = 1;
    for (int pass = 0; pass < passes; pass++)
        for (uint32_t y = 0; y < job->height; y++)
            png_read_row(job->png, (png_bytep)region->data + (ptrdiff_t)y * region->pitch, NULL);
    for (uint32_t y = 0; y < job->height; y++)
        png_premultiply((uint8_t *)region->data + (ptrdiff_t)y * region->pitch, job->width);
    al_unlock_bitmap(job->bitmap);
    job->locked = 0;
}

static void png_run(PNG_JOB *job)
{
    IMG_PLAN plan;
    float value[256];
    job->code = IMG_OK;
    job->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, job, png_error_leave, png_warning_quiet);
    if (job->png) job->info = png_create_info_struct(job->png);
    if (!job->png || !job->info) {
        png_refuse(job, IMG_ERR_MEMORY, "out of memory for the PNG reader");
        goto done;
    }
    if (setjmp(png_jmpbuf(job->png))) {
        char why[256];
        snprintf(why, sizeof why, "the PNG is damaged (%s)", job->text);
        png_refuse(job, IMG_ERR_DAMAGED, why);
        goto done;
    }
    png_init_io(job->png, job->file);
    /* every ancillary chunk but tRNS passed over unread */
    png_set_keep_unknown_chunks(job->png, PNG_HANDLE_CHUNK_NEVER, NULL, -1);
    /* the width is this reader's to refuse, in its words (libpng would
     * refuse more than its default of a million pixels as damaged) */
    png_set_user_limits(job->png, 0x7fffffffu, png_get_user_height_max(job->png));
    png_read_info(job->png, job->info);
    job->width = png_get_image_width(job->png, job->info);
    job->height = png_get_image_height(job->png, job->info);
    if (job->whole) {
        if (job->width > job->edge || job->height > job->edge) {
            char why[256];
            snprintf(why, sizeof why, "its picture of %ux%u pixels is larger than the %u a side it may have",
                     job->width, job->height, job->edge);
            png_refuse(job, IMG_ERR_TOO_LARGE, why);
            goto done;
        }
    } else {
        char why[256] = "";
        const int rc = img_size_allowed(
            job->path, job->width, job->height, job->file_bytes,
            img_png_least_bytes(job->width, job->height, png_get_bit_depth(job->png, job->info),
                                png_get_color_type(job->png, job->info)),
            why, sizeof why);
        const int row_rc = rc == IMG_OK ? img_row_allowed(job->path, job->width, why, sizeof why) : rc;
        if (row_rc != IMG_OK) {
            job->code = row_rc;
            snprintf(job->why, sizeof job->why, "%s", why);
            goto done;
        }
    }
    /* R, G, B, A bytes whatever the file holds */
    png_set_expand(job->png);
    png_set_strip_16(job->png);
    png_set_gray_to_rgb(job->png);
    png_set_add_alpha(job->png, 0xff, PNG_FILLER_AFTER);
    {
        const int passes = png_set_interlace_handling(job->png);
        png_read_update_info(job->png, job->info);
        if (png_get_rowbytes(job->png, job->info) != (size_t)job->width * 4) {
            png_refuse(job, IMG_ERR_DAMAGED, "the PNG reader gave rows of another size");
            goto done;
        }
        if (job->whole) {
            png_read_whole(job, passes);
            goto done;
        }
        if (job->linear)
            img_plan_image(job->width, job->height, job->edge, &plan);
        else
            img_plan_thumb(job->width, job->height, job->edge, &plan);
        /* an interlaced picture's pixels come a pass at a time, placed one
         * by one; the rows of a plain one come whole */
        if (job->linear)
            job->image = pipe_image_new(plan.out_w, plan.out_h);
        else
            q_calloc(job->small, uint8_t, (size_t)plan.out_w * plan.out_h * 4);
        if ((job->linear ? !job->image : !job->small) ||
            img_shrink_begin(&job->shrink, &plan, 8, job->linear, passes > 1,
                             job->linear ? (void *)job->image->rgb : (void *)job->small,
                             (ptrdiff_t)plan.out_w * 4) != 0) {
            png_refuse(job, IMG_ERR_MEMORY, "out of memory for the small picture");
            goto done;
        }
        q_calloc(job->row, uint8_t, (size_t)job->width * 4);
        if (job->linear) q_calloc(job->frow, float, (size_t)job->width * 3);
        if (!job->row || (job->linear && !job->frow)) {
            png_refuse(job, IMG_ERR_MEMORY, "out of memory for a row of the PNG");
            goto done;
        }
        for (int i = 0; i < 256; i++) value[i] = img_srgb_to_linear((float)i / 255.0f);
        for (int pass = 0; pass < passes; pass++) {
            for (uint32_t y = 0; y < job->height; y++) {
                png_read_row(job->png, job->row, NULL);
                if (passes > 1 && !PNG_ROW_IN_INTERLACE_PASS(y, pass)) continue;
                png_premultiply(job->row, job->width);
                if (job->linear)
                    for (uint32_t x = 0; x < job->width; x++)
                        for (int c = 0; c < 3; c++) job->frow[x * 3 + c] = value[job->row[x * 4 + c]];
                if (passes > 1) {
                    const uint32_t x0 = PNG_PASS_START_COL(pass), step = 1u << PNG_PASS_COL_SHIFT(pass);
                    if (job->linear)
                        img_shrink_pixels_linear(&job->shrink, y, x0, step, job->frow);
                    else
                        img_shrink_pixels_bytes(&job->shrink, y, x0, step, job->row);
                } else if (job->linear) {
                    img_shrink_row_linear(&job->shrink, y, job->frow);
                } else {
                    img_shrink_row_bytes(&job->shrink, y, job->row);
                }
            }
        }
    }
    img_shrink_end(&job->shrink);
    if (!job->linear) {
        job->bitmap = img_bytes_bitmap(job->small, plan.out_w, plan.out_h);
        if (!job->bitmap) png_refuse(job, IMG_ERR_MEMORY, "out of memory for the small picture");
    }
done:
    if (job->locked) al_unlock_bitmap(job->bitmap);
    job->locked = 0;
    png_destroy_read_struct(job->png ? &job->png : NULL, job->info ? &job->info : NULL, NULL);
    img_shrink_free(&job->shrink);
    free(job->row);
    free(job->frow);
    free(job->small);
    job->row = NULL;
    job->frow = NULL;
    job->small = NULL;
    if (job->code != IMG_OK) {
        pipe_image_free(&job->image);
        if (job->bitmap) al_destroy_bitmap(job->bitmap);
        job->bitmap = NULL;
    }
}

/* A read of path; the job (freed by the caller) with its results. */
static PNG_JOB *png_read(const char *path, uint32_t edge, int linear, int whole)
{
    PNG_JOB *job = NULL;
    q_calloc(job, PNG_JOB, 1);
    if (!job) return NULL;
    job->path = path;
    job->edge = edge;
    job->linear = linear;
    job->whole = whole;
    job->file = q_file_fopen_regular(path, NULL);
    if (!job->file) {
        job->code = IMG_ERR_READ;
        snprintf(job->why, sizeof job->why, "%s", img_open_strerror(IMG_ERR_READ));
        return job;
    }
    struct stat st;
    if (fstat(fileno(job->file), &st) == 0 && st.st_size > 0) job->file_bytes = (uint64_t)st.st_size;
    if (png_chunks_fit(job) == IMG_OK) png_run(job);
    fclose(job->file);
    return job;
}

static void png_answer(const PNG_JOB *job, int *code, char *why, size_t why_size)
{
    if (code) *code = job ? job->code : IMG_ERR_MEMORY;
    if (why && why_size) snprintf(why, why_size, "%s", job && job->code != IMG_OK ? job->why : "");
}

/* The bitmap of the picture at path read within edge (whole: a picture
 * larger than edge is refused rather than reduced). */
static ALLEGRO_BITMAP *png_bitmap(const char *path, int edge, int whole, int *code, char *why, size_t why_size)
{
    if (!path || edge < 1) {
        if (code) *code = IMG_ERR_ARGS;
        if (why && why_size) why[0] = '\0';
        return NULL;
    }
    PNG_JOB *job = png_read(path, (uint32_t)edge, 0, whole);
    png_answer(job, code, why, why_size);
    ALLEGRO_BITMAP *bitmap = job ? job->bitmap : NULL;
    free(job);
    return bitmap;
}

// ---- entry points ----

ALLEGRO_BITMAP *img_png_thumb(const char *path, int edge, int *code, char *why, size_t why_size)
{
    return png_bitmap(path, edge, 0, code, why, why_size);
}

PIPE_IMAGE *img_png_reduced(const char *path, uint32_t edge, uint32_t *width, uint32_t *height, int *code, char *why,
                            size_t why_size)
{
    if (!path || edge < 1) {
        if (code) *code = IMG_ERR_ARGS;
        if (why && why_size) why[0] = '\0';
        return NULL;
    }
    PNG_JOB *job = png_read(path, edge, 1, 0);
    png_answer(job, code, why, why_size);
    PIPE_IMAGE *image = job ? job->image : NULL;
    if (image) {
        if (width) *width = job->width;
        if (height) *height = job->height;
    }
    free(job);
    return image;
}

ALLEGRO_BITMAP *img_png_whole(const char *path, int edge, int *code, char *why, size_t why_size)
{
    return png_bitmap(path, edge, 1, code, why, why_size);
}
