/* img_jpeg: the program's one JPEG decoder, over libjpeg, for the whole
 * picture (the loupe, export, stacking) and for small ones (thumbnails,
 * contact-sheet cells, developed thumbnails).
 *
 * A small picture is decoded at the fraction n / 8 of the whole that suits
 * its reduction (libjpeg's scaling: a fraction of the cost of the whole
 * decode) and its rows go, as they come, into the streaming reduction of
 * img_shrink, which keeps only the result's sums: a thumbnail of a 20000
 * pixel panorama costs what a thumbnail costs. The size the header
 * declares is checked against the pixel cap and the file's bytes before
 * the decode starts, and a decode of a small picture may take at most
 * JPEG_SMALL_MEMORY of libjpeg's memory (a progressive JPEG keeps the
 * coefficients of the whole picture).
 *
 * A JPEG this decoder refuses is damaged, too large, or of colours it does
 * not read: the reason is logged under the file's name and handed back in
 * words, and no other loader is tried (another loader's libjpeg source was
 * seen reading past its buffer, or never returning, on such files).
 *
 * No shared state: any thread. Never writes a file.
 *
 * Sections: errors, the fraction, one decode, entry points. */
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include <jpeglib.h>
#include <jerror.h>

#include "pipe/pipe_image.h"
#include "q_common.h"
#include "q_files.h"
#include "raw/img_int.h"
#include "raw/img_kind.h"
#include "raw/img_open.h"

#define JPEG_SMALL_MEMORY (384l << 20) /* bytes of libjpeg's memory a small picture's decode may take */

// ---- errors ----

struct JPEG_ERROR {
    struct jpeg_error_mgr base;
    jmp_buf jump;
};

static void jpeg_error_leave(j_common_ptr info)
{
    longjmp(((JPEG_ERROR *)info->err)->jump, 1);
}

/* Warnings (corrupt data the decoder gets past, a premature end) are not
 * refusals: the picture is decoded as libjpeg recovers it. */
static void jpeg_error_quiet(j_common_ptr, int) {}

// ---- the fraction ----

/* n of the n/8 decode for a reduction by fx across and fy down (both 1:
 * the whole picture), f the smaller of them.
 * Each decoded pixel is its area's mean in the file's encoding, and a
 * result pixel that takes a decoded pixel in part assumes it even across
 * that pixel: the fewer decoded pixels a result pixel takes, the further
 * an edge within it strays from the whole picture's mean. The n taken is
 * the smallest for which a result pixel spans at least four decoded pixels
 * a side; bytes (the 8-bit thumbnail, whose box means are of encoded
 * values too) take a smaller one still where a result pixel is then whole
 * decoded pixels (f * n a multiple of 8), which linear light does not, a
 * mean of encoded values not being the mean of the light. Either way the
 * worst of the camera JPEG stays within a few levels for much the cost of
 * the smallest decode (the entropy decoding of the whole file is most of
 * it). */
static int jpeg_numerator(uint32_t fx, uint32_t fy, int linear)
{
    const uint32_t f = fx < fy ? fx : fy;
    if (f <= 1) return 8;
    if (f >= 32) return 1;
    int n = (int)((32 + f - 1) / f);
    if (n > 8) n = 8;
    for (int k = 1; k < n && !linear; k++)
        if ((uint64_t)fx * k % 8 == 0 && (uint64_t)fy * k % 8 == 0) return k;
    return n;
}

// ---- one decode ----

enum { JPEG_THUMB, JPEG_REDUCED, JPEG_WHOLE };

/* One decode's inputs, results and everything it holds, kept in memory
 * (not in registers) across libjpeg's jumps back to the error handler. */
struct JPEG_JOB {
    const char *name;   /* for messages */
    int mode;           /* JPEG_THUMB, JPEG_REDUCED, JPEG_WHOLE */
    uint32_t edge;
    uint64_t file_bytes;
    const uint8_t *data; /* the JPEG in memory, or NULL for file */
    size_t size;
    FILE *file;
    /* held while decoding */
    IMG_SHRINK shrink;
    uint8_t *row;
    float *frow;
    uint8_t *small;     /* a thumbnail's bytes, out_w * out_h * 4 */
    /* results */
    ALLEGRO_BITMAP *bitmap;
    PIPE_IMAGE *image;
    uint32_t width, height;
    int code;
    char why[256];
};

/* Sets the refusal: text logged, said (text when NULL) the reason the
 * user reads; the first one given stands. */
static void jpeg_refuse(JPEG_JOB *job, int code, const char *text, const char *said = NULL)
{
    if (job->code != IMG_OK) return;
    job->code = code;
    snprintf(job->why, sizeof job->why, "%s", said ? said : text);
    q_log(LOG_ERR, "%s: %s", job->name, text);
}

static void jpeg_release(JPEG_JOB *job)
{
    img_shrink_free(&job->shrink);
    free(job->row);
    free(job->frow);
    free(job->small);
    job->row = NULL;
    job->frow = NULL;
    job->small = NULL;
}

static void jpeg_run(JPEG_JOB *job)
{
    struct jpeg_decompress_struct info;
    JPEG_ERROR err;
    float value[256];
    IMG_PLAN plan;
    job->code = IMG_OK;
    job->why[0] = '\0';
    memset(&job->shrink, 0, sizeof job->shrink);
    /* the jump is set before the decoder is made, whose own memory may
     * not be had: its error comes back here, never to a jump not yet set */
    memset(&info, 0, sizeof info);
    info.err = jpeg_std_error(&err.base);
    err.base.error_exit = jpeg_error_leave;
    err.base.emit_message = jpeg_error_quiet;
    if (setjmp(err.jump)) {
        char text[JMSG_LENGTH_MAX], why[JMSG_LENGTH_MAX + 64];
        (*err.base.format_message)((j_common_ptr)&info, text);
        if (err.base.msg_code == JERR_NO_BACKING_STORE) {
            snprintf(why, sizeof why, "a progressive JPEG of %u x %u pixels needs more memory than a small picture of it may take",
                     job->width, job->height);
            jpeg_refuse(job, IMG_ERR_MEMORY, why);
        } else if (err.base.msg_code == JERR_OUT_OF_MEMORY) {
            jpeg_refuse(job, IMG_ERR_MEMORY, "out of memory while decoding the JPEG");
        } else {
            /* the decoder's words go to the log; the user reads the
             * words every damaged file is given */
            snprintf(why, sizeof why, "the JPEG is damaged (%s)", text);
            jpeg_refuse(job, IMG_ERR_DAMAGED, why, "the file is damaged or incomplete");
        }
        goto fail;
    }
    jpeg_create_decompress(&info);
    if (job->data)
        jpeg_mem_src(&info, job->data, (unsigned long)job->size);
    else
        jpeg_stdio_src(&info, job->file);
    jpeg_read_header(&info, TRUE);
    job->width = info.image_width;
    job->height = info.image_height;
    if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK) {
        jpeg_refuse(job, IMG_ERR_LAYOUT, "its colours are CMYK, which this program does not read");
        goto fail;
    }
    if (info.jpeg_color_space != JCS_YCbCr && info.jpeg_color_space != JCS_RGB &&
        info.jpeg_color_space != JCS_GRAYSCALE) {
        jpeg_refuse(job, IMG_ERR_LAYOUT, "its colour space is not one this program reads");
        goto fail;
    }
    {
        char why[256] = "";
        const int rc = img_size_allowed(job->name, job->width, job->height, job->file_bytes,
                                        info.arith_code ? 0 : img_jpeg_least_bytes(job->width, job->height), why,
                                        sizeof why);
        if (rc != IMG_OK) {
            /* already logged */
            job->code = rc;
            snprintf(job->why, sizeof job->why, "%s", why);
            goto fail;
        }
    }
    if (job->mode == JPEG_THUMB)
        img_plan_thumb(job->width, job->height, job->edge, &plan);
    else if (job->mode == JPEG_REDUCED)
        img_plan_image(job->width, job->height, job->edge, &plan);
    else
        plan = {job->width, job->height, 1, 1, job->width, job->height};
    {
        const int linear = job->mode != JPEG_THUMB, comps = linear ? 3 : 4;
        const int n = jpeg_numerator(plan.fx, plan.fy, linear);
        if (job->mode != JPEG_WHOLE) info.mem->max_memory_to_use = JPEG_SMALL_MEMORY;
        info.scale_num = (unsigned int)n;
        info.scale_denom = 8;
        info.out_color_space = linear ? JCS_EXT_RGB : JCS_EXT_RGBA;
        jpeg_start_decompress(&info);
        /* the decoder's sizes are the picture's scaled and rounded up */
        const uint32_t dw = (uint32_t)(((uint64_t)job->width * n + 7) / 8),
                       dh = (uint32_t)(((uint64_t)job->height * n + 7) / 8);
        if (info.output_components != comps || info.output_width != dw || info.output_height != dh) {
            jpeg_refuse(job, IMG_ERR_DAMAGED, "the JPEG decoder gave a picture of another size");
            goto fail;
        }
        /* the result's own memory first, the reduction writing into it */
        if (job->mode == JPEG_THUMB)
            q_calloc(job->small, uint8_t, (size_t)plan.out_w * plan.out_h * 4);
        else
            job->image = pipe_image_new(plan.out_w, plan.out_h);
        if ((job->mode == JPEG_THUMB ? !job->small : !job->image) ||
            (job->mode != JPEG_WHOLE &&
             img_shrink_begin(&job->shrink, &plan, n, linear, 0,
                              job->mode == JPEG_THUMB ? (void *)job->small : (void *)job->image->rgb,
                              (ptrdiff_t)plan.out_w * 4) != 0)) {
            jpeg_refuse(job, IMG_ERR_MEMORY, "out of memory for the picture");
            goto fail;
        }
        q_calloc(job->row, uint8_t, (size_t)dw * comps);
        if (linear && job->mode != JPEG_WHOLE) q_calloc(job->frow, float, (size_t)dw * 3);
        if (!job->row || (linear && job->mode != JPEG_WHOLE && !job->frow)) {
            jpeg_refuse(job, IMG_ERR_MEMORY, "out of memory for the picture");
            goto fail;
        }
        if (linear)
            for (int i = 0; i < 256; i++) value[i] = img_srgb_to_linear((float)i / 255.0f);
        while (info.output_scanline < info.output_height) {
            const uint32_t y = info.output_scanline;
            JSAMPROW line = job->row;
            if (jpeg_read_scanlines(&info, &line, 1) != 1) break;
            if (job->mode == JPEG_THUMB) {
                img_shrink_row_bytes(&job->shrink, y, job->row);
                continue;
            }
            float *dst = job->mode == JPEG_WHOLE ? job->image->rgb + (size_t)y * dw * 3 : job->frow;
            for (size_t i = 0; i < (size_t)dw * 3; i++) dst[i] = value[job->row[i]];
            if (job->mode == JPEG_REDUCED) img_shrink_row_linear(&job->shrink, y, job->frow);
        }
        /* the rest of the file (markers after the last row) is not read */
        jpeg_abort_decompress(&info);
    }
    if (job->mode != JPEG_WHOLE) img_shrink_end(&job->shrink);
    if (job->mode == JPEG_THUMB) {
        job->bitmap = img_bytes_bitmap(job->small, plan.out_w, plan.out_h);
        if (!job->bitmap) jpeg_refuse(job, IMG_ERR_MEMORY, "out of memory for the small picture");
    }
    jpeg_release(job);
    jpeg_destroy_decompress(&info);
    return;
fail:
    jpeg_release(job);
    pipe_image_free(&job->image);
    if (job->bitmap) al_destroy_bitmap(job->bitmap);
    job->bitmap = NULL;
    jpeg_destroy_decompress(&info);
}

/* Opens path for a decode into job: 0, or -1 (code and reason set). */
static int jpeg_open(JPEG_JOB *job, const char *path)
{
    job->file = q_file_fopen_regular(path, NULL);
    if (!job->file) {
        job->code = IMG_ERR_READ;
        snprintf(job->why, sizeof job->why, "%s", img_open_strerror(IMG_ERR_READ));
        return -1;
    }
    /* libjpeg asks for 4096 bytes at a time: one large buffer reads the
     * file in few calls */
    setvbuf(job->file, NULL, _IOFBF, 1 << 20);
    struct stat st;
    if (fstat(fileno(job->file), &st) == 0 && st.st_size > 0) job->file_bytes = (uint64_t)st.st_size;
    return 0;
}

/* Hands back the code and the reason. */
static void jpeg_answer(const JPEG_JOB *job, int *code, char *why, size_t why_size)
{
    if (code) *code = job->code;
    if (why && why_size) snprintf(why, why_size, "%s", job->code != IMG_OK ? job->why : "");
}

// ---- entry points ----

ALLEGRO_BITMAP *img_jpeg_thumb(const char *name, const uint8_t *data, size_t size, int edge, int *code, char *why,
                               size_t why_size)
{
    JPEG_JOB *job = NULL;
    q_calloc(job, JPEG_JOB, 1);
    if (!job || !data || edge < 1) {
        if (code) *code = job ? IMG_ERR_ARGS : IMG_ERR_MEMORY;
        if (why && why_size) why[0] = '\0';
        free(job);
        return NULL;
    }
    job->name = name ? name : "(preview)";
    job->mode = JPEG_THUMB;
    job->edge = (uint32_t)edge;
    job->data = data;
    job->size = size;
    job->file_bytes = size;
    jpeg_run(job);
    ALLEGRO_BITMAP *bitmap = job->bitmap;
    jpeg_answer(job, code, why, why_size);
    free(job);
    return bitmap;
}

ALLEGRO_BITMAP *img_jpeg_thumb_file(const char *path, int edge, int *code, char *why, size_t why_size)
{
    JPEG_JOB *job = NULL;
    q_calloc(job, JPEG_JOB, 1);
    if (!job || !path || edge < 1) {
        if (code) *code = job ? IMG_ERR_ARGS : IMG_ERR_MEMORY;
        if (why && why_size) why[0] = '\0';
        free(job);
        return NULL;
    }
    job->name = path;
    job->mode = JPEG_THUMB;
    job->edge = (uint32_t)edge;
    if (jpeg_open(job, path) == 0) {
        jpeg_run(job);
        fclose(job->file);
    }
    ALLEGRO_BITMAP *bitmap = job->bitmap;
    jpeg_answer(job, code, why, why_size);
    free(job);
    return bitmap;
}

/* A decode of the file at path in mode; the image, or NULL. */
static PIPE_IMAGE *jpeg_image(const char *path, int mode, uint32_t edge, uint32_t *width, uint32_t *height, int *code,
                              char *why, size_t why_size)
{
    JPEG_JOB *job = NULL;
    q_calloc(job, JPEG_JOB, 1);
    if (!job || !path || (mode == JPEG_REDUCED && edge < 1)) {
        if (code) *code = job ? IMG_ERR_ARGS : IMG_ERR_MEMORY;
        if (why && why_size) why[0] = '\0';
        free(job);
        return NULL;
    }
    job->name = path;
    job->mode = mode;
    job->edge = edge;
    if (jpeg_open(job, path) == 0) {
        jpeg_run(job);
        fclose(job->file);
    }
    PIPE_IMAGE *image = job->image;
    if (image) {
        if (width) *width = job->width;
        if (height) *height = job->height;
    }
    jpeg_answer(job, code, why, why_size);
    free(job);
    return image;
}

PIPE_IMAGE *img_jpeg_reduced(const char *path, uint32_t edge, uint32_t *width, uint32_t *height, int *code, char *why,
                             size_t why_size)
{
    return jpeg_image(path, JPEG_REDUCED, edge, width, height, code, why, why_size);
}

PIPE_IMAGE *img_jpeg_read(const char *path, int *code, char *why, size_t why_size)
{
    return jpeg_image(path, JPEG_WHOLE, 0, NULL, NULL, code, why, why_size);
}
