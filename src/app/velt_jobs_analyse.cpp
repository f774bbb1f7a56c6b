/* velt_jobs_analyse: jobs that measure or preview something for a window
 * and write no output file: masks, the denoise model's before-and-after
 * piece, cull measures, the HDR merge preview, automatic settings and the
 * analysis of an image stack's frames.
 *
 * Owns the kept HDR frames: the bracket developed binned to 1600 pixels
 * (with its frame corrections) and the reference's full decode, kept
 * between previews so that another option only merges again. They are
 * touched only on the export worker's single thread (HDR previews) and by
 * jobs_shutdown once that pool is gone, so they take no lock. Masks, cull
 * and auto jobs run on the workers pool, several at once, and keep
 * nothing. */
#include <atomic>
#include <cstring>

#include "cull/cull.h"
#include "edit/edit_auto.h"
#include "hdr/hdr.h"
#include "model/model.h"
#include "pipe/pipe_develop.h"
#include "pipe/pipe_image.h"
#include "q_common.h"
#include "q_log.h"
#include "q_time.h"
#include "raw/img_kind.h"
#include "raw/img_open.h"
#include "raw/raw.h"
#include "raw/raw_info.h"
#include "stack/stack.h"
#include "velt_jobs_int.h"

#define HDR_PREVIEW_EDGE 1600 /* long edge of the kept frames */
#define DENOISE_PIECE 512     /* side of the denoise preview's piece at most */
#define STACK_PREVIEW_EDGE 900

// ---- masks and cull ----

JOB_RESULT *run_mask(JOB *job)
{
    JOB_RESULT *result = JOBS_NEW_RESULT();
    if (!result) return NULL;
    result->kind = JOB_MASK;
    result->generation = job->generation;
    snprintf(result->text, sizeof result->text, "%s", job->path);
    result->ok = model_mask_compute(job->path, job->mask_kind, result->message, sizeof result->message) == 0;
    return result;
}

JOB_RESULT *run_cull(JOB *job)
{
    JOB_RESULT *result = JOBS_NEW_RESULT();
    if (!result) return NULL;
    result->kind = JOB_CULL;
    result->task = job->task;
    result->tag = job->tag;
    result->generation = job->generation;
    snprintf(result->text, sizeof result->text, "%s", job->path);
    result->ok = cull_analyse(job->path, &result->cull, NULL, 0) == 0;
    return result;
}

// ---- the denoise preview ----

/* One axis of the piece: its start for an image of size with a piece of
 * side, centred at the fraction centre. */
static uint32_t piece_start(uint32_t size, uint32_t side, float centre)
{
    int64_t c = (int64_t)((double)size * (double)centre);
    int64_t start = c - (int64_t)(side / 2);
    if (c < (int64_t)(side / 2)) start = 0;
    if (start + (int64_t)side > (int64_t)size) start = (int64_t)size - (int64_t)side;
    return start < 0 ? 0 : (uint32_t)start;
}

void _jobs_denoise_piece(uint32_t width, uint32_t height, float centre_x, float centre_y, uint32_t *x, uint32_t *y,
                         uint32_t *pw, uint32_t *ph)
{
    *pw = width < DENOISE_PIECE ? width : DENOISE_PIECE;
    *ph = height < DENOISE_PIECE ? height : DENOISE_PIECE;
    *x = piece_start(width, *pw, centre_x);
    *y = piece_start(height, *ph, centre_y);
}

JOB_RESULT *run_denoise_preview(JOB *job)
{
    EDIT_PARAMS copy = job->edit;
    copy.denoise_model[0] = '\0';
    copy.quick_render = 0;
    JOB_RESULT *result = JOBS_NEW_RESULT();
    if (!result) return NULL;
    result->kind = JOB_DENOISE_PREVIEW;
    result->generation = job->generation;
    snprintf(result->text, sizeof result->text, "%s", job->path);

    RAW_IMAGE *raw = NULL;
    PIPE_IMAGE *base = NULL, *developed = NULL;
    /* the model skips itself in silence where it cannot run; a preview
     * says so rather than show two equal halves as its work */
    if (model_denoise_missing(job->edit.denoise_model, result->message, sizeof result->message)) goto done;
    if (!(job->edit.denoise_keep < 100.0f)) {
        snprintf(result->message, sizeof result->message, "the model's strength is 0%%, so nothing of it is used");
        goto done;
    }
    if (img_kind_is_raw(img_kind_of_path(job->path))) {
        raw = raw_open(job->path, NULL);
        if (raw) base = pipe_develop_base_for_edit(raw, 1, jobs_demosaic_export(), &copy, NULL);
    } else {
        raw = img_open_preview(job->path, &base, NULL, 0);
    }
    if (raw && base) developed = pipe_develop_edit(raw, base, &copy, NULL);
    if (!raw || !base || !developed) {
        snprintf(result->message, sizeof result->message, "the photograph could not be developed");
        goto done;
    }
    {
        uint32_t x, y, pw, ph;
        _jobs_denoise_piece(developed->width, developed->height, job->centre_x, job->centre_y, &x, &y, &pw, &ph);
        result->image = pipe_image_new(pw, ph);
        result->image2 = pipe_image_new(pw, ph);
        if (!result->image || !result->image2) {
            pipe_image_free(&result->image);
            pipe_image_free(&result->image2);
            snprintf(result->message, sizeof result->message, "no memory for the piece");
            goto done;
        }
        for (uint32_t row = 0; row < ph; row++)
            memcpy(result->image->rgb + (size_t)row * pw * 3,
                   developed->rgb + ((size_t)(y + row) * developed->width + x) * 3, (size_t)pw * 3 * sizeof(float));
        memcpy(result->image2->rgb, result->image->rgb, (size_t)pw * ph * 3 * sizeof(float));
        HI_TIMER lap;
        start_HiTimer(&lap);
        if (model_denoise_run(result->image2, job->edit.denoise_model, job->edit.denoise_keep / 100.0f, 0, NULL) !=
            0) {
            snprintf(result->message, sizeof result->message, "the model failed; see the log");
            goto done;
        }
        result->seconds = (double)get_msec(&lap) / 1000.0;
        snprintf(result->device, sizeof result->device, "%s", model_denoise_device(job->edit.denoise_model));
        result->ok = 1;
    }
done:
    pipe_image_free(&developed);
    pipe_image_free(&base);
    raw_image_free(&raw);
    return result;
}

// ---- the kept HDR frames ----

static struct {
    char *paths[HDR_MAX_FRAMES];
    uint64_t count;
    PIPE_IMAGE *images[HDR_MAX_FRAMES];
    float evs[HDR_MAX_FRAMES];
    uint32_t first_width;
    RAW_IMAGE *ref_raw;
    int64_t ref_index;
    int32_t corrections;
    int64_t reference;
} kept = {{}, 0, {}, {}, 0, NULL, -1, 0, 0};

static std::atomic<int> hdr_decodes{0};

int _jobs_hdr_decodes(void)
{
    return hdr_decodes.load();
}

/* The RAW at path; NULL with *short_of_memory 1 when memory ran short. */
static RAW_IMAGE *decode(const char *path, int *short_of_memory)
{
    hdr_decodes.fetch_add(1);
    int code = RAW_OK;
    RAW_IMAGE *raw = raw_open(path, &code);
    if (!raw && short_of_memory) *short_of_memory = code == RAW_ERR_MEMORY;
    return raw;
}

/* The code of a frame that could not be read or developed. */
static int frame_failure(int short_of_memory)
{
    return short_of_memory ? HDR_ERR_MEMORY : HDR_ERR_READ;
}

void jobs_hdr_kept_release(void)
{
    for (uint64_t i = 0; i < kept.count; i++) {
        free(kept.paths[i]);
        pipe_image_free(&kept.images[i]);
    }
    raw_image_free(&kept.ref_raw);
    memset(kept.paths, 0, sizeof kept.paths);
    memset(kept.images, 0, sizeof kept.images);
    memset(kept.evs, 0, sizeof kept.evs);
    kept.count = 0;
    kept.first_width = 0;
    kept.ref_index = -1;
    kept.corrections = 0;
    kept.reference = 0;
}

int _jobs_hdr_kept_count(void)
{
    return (int)kept.count;
}

int hdr_kept_load(const char *const *paths, size_t count, int corrections, int reference_choice)
{
    if (!paths || count < 1 || count > HDR_MAX_FRAMES) return HDR_ERR_READ;
    float evs[HDR_MAX_FRAMES];
    for (size_t i = 0; i < count; i++) {
        RAW_INFO info;
        if (!paths[i]) return HDR_ERR_READ;
        const int code = raw_read_info(paths[i], &info);
        if (code != 0) return frame_failure(code == RAW_ERR_MEMORY);
        evs[i] = hdr_frame_ev(&info);
    }
    size_t ref = hdr_merge_reference(evs, paths, count, reference_choice);

    if (kept.count == count && kept.corrections == corrections &&
        !(corrections != 0 && (int64_t)ref != kept.reference)) {
        size_t i = 0;
        while (i < count && strcmp(kept.paths[i], paths[i]) == 0) i++;
        if (i == count) return 0;
    }
    jobs_hdr_kept_release();

    EDIT_PARAMS edit;
    memset(&edit, 0, sizeof edit);
    int short_of_memory = 0;
    if (corrections != 0) {
        RAW_IMAGE *raw = decode(paths[ref], &short_of_memory);
        if (!raw) return frame_failure(short_of_memory);
        hdr_frame_edit(raw, corrections == 2, &edit);
        raw_image_free(&raw);
    }
    kept.corrections = corrections;
    kept.reference = (int64_t)ref;

    for (size_t i = 0; i < count; i++) {
        kept.paths[i] = q_dup_text(paths[i]);
        if (!kept.paths[i]) {
            jobs_hdr_kept_release();
            return HDR_ERR_MEMORY;
        }
        kept.count = i + 1;
        kept.evs[i] = evs[i];
        RAW_IMAGE *raw = decode(paths[i], &short_of_memory);
        PIPE_IMAGE *image = raw ? pipe_develop_binned(raw, HDR_PREVIEW_EDGE, NULL) : NULL;
        /* a frame read whose develop failed: the develop's buffers */
        if (raw && !image) short_of_memory = 1;
        if (image && corrections != 0 && hdr_frame_correct(raw, &image, &edit) != 0)
            q_log(LOG_WARNING, "hdr: %s could not be corrected for the preview", paths[i]);
        if (raw && i == 0) kept.first_width = raw->width;
        raw_image_free(&raw);
        if (!image) {
            jobs_hdr_kept_release();
            return frame_failure(short_of_memory);
        }
        kept.images[i] = image;
        if (image->width != kept.images[0]->width || image->height != kept.images[0]->height) {
            jobs_hdr_kept_release();
            return 3;
        }
    }
    kept.ref_index = -1;
    return 0;
}

JOB_RESULT *run_hdr_preview(JOB *job)
{
    if (job->frame_count == 0) {
        jobs_hdr_kept_release();
        return NULL;
    }
    if (job->serial != jobs_hdr_preview_request()) return NULL;
    JOB_RESULT *result = JOBS_NEW_RESULT();
    if (!result) return NULL;
    result->kind = JOB_HDR_PREVIEW;
    result->generation = job->generation;
    result->serial = job->serial;
    result->frame_count = job->frame_count;
    HI_TIMER lap;
    start_HiTimer(&lap);

    int mode = job->hdr.frame_corrections == 0 ? 0 : (job->hdr.lens_auto ? 2 : 1);
    result->hdr_code = hdr_kept_load(job->frames, job->frame_count, mode, job->hdr.reference);
    if (result->hdr_code != 0) return result;

    PIPE_IMAGE *images[HDR_MAX_FRAMES];
    memcpy(images, kept.images, sizeof images);
    HDR_OPTIONS options = job->hdr;
    memcpy(result->evs, kept.evs, sizeof result->evs);
    size_t ref = hdr_merge_reference(kept.evs, kept.paths, kept.count, options.reference);
    if ((int64_t)ref != kept.ref_index) {
        raw_image_free(&kept.ref_raw);
        int short_of_memory = 0;
        kept.ref_raw = decode(kept.paths[ref], &short_of_memory);
        if (!kept.ref_raw) {
            kept.ref_index = -1;
            result->hdr_code = frame_failure(short_of_memory);
            return result;
        }
        kept.ref_index = (int64_t)ref;
    }
    result->reference = ref;
    uint32_t w = images[0]->width;
    result->scale = w ? (float)kept.first_width / (float)w : 1.0f;
    int code = 0;
    result->image2 = hdr_merge_preview(kept.ref_raw, images, kept.evs, kept.paths, kept.count, &options,
                                       result->hdr_frames, &result->hdr_ghost, &code);
    result->hdr_code = code;
    result->seconds = (double)get_msec(&lap) / 1000.0;
    result->ok = result->image2 != NULL;
    return result;
}

// ---- automatic settings ----

JOB_RESULT *run_auto(JOB *job)
{
    JOB_RESULT *result = JOBS_NEW_RESULT();
    if (!result) return NULL;
    result->kind = JOB_AUTO;
    result->task = job->task;
    result->auto_version = job->version;
    snprintf(result->text, sizeof result->text, "%s", job->path);
    q_calloc(result->auto_edits, EDIT_PARAMS, 2);
    if (!result->auto_edits) return result;
    result->auto_edits[0] = job->edit;
    result->auto_edits[1] = job->edit;
    char error[256] = "";
    PIPE_IMAGE *image = NULL;
    RAW_IMAGE *raw = img_open_preview(job->path, &image, error, sizeof error);
    if (raw && image) {
        edit_auto_run(raw, image, &result->auto_edits[1], job->edit.auto_pending, result->message,
                      sizeof result->message);
        result->ok = 1;
    } else {
        snprintf(result->message, sizeof result->message, "%s", error[0] ? error : "could not be opened");
    }
    pipe_image_free(&image);
    raw_image_free(&raw);
    return result;
}

// ---- stack analysis ----

JOB_RESULT *run_stack_analyse(JOB *job)
{
    JOB_RESULT *result = JOBS_NEW_RESULT();
    if (!result) return NULL;
    result->kind = JOB_STACK_ANALYSE;
    result->serial = job->serial;
    result->generation = job->generation;
    int code = 0;
    STACK_SOURCE *source =
        stack_source_open(job->frames, job->frame_count, job->ffmpeg, (unsigned)jobs_demosaic_export(), &code);
    if (source) {
        result->stack_count = stack_source_count(source);
        q_calloc(result->stack_quality, float, result->stack_count ? result->stack_count : 1);
        if (!result->stack_quality) {
            code = STACK_ERR_MEMORY;
        } else {
            size_t reference = 0;
            code = stack_lucky_preview(source, &job->stack, job->cancel, job->progress, result->stack_quality,
                                       &reference, &result->stack_plane, &result->image2, STACK_PREVIEW_EDGE);
            result->stack_reference = reference;
        }
        stack_source_free(&source);
    }
    result->stack_code = code;
    result->ok = code == 0;
    if (code != 0 && code != STACK_ERR_STOPPED)
        q_log(LOG_ERR, "stack: the analysis failed: %s", stack_strerror(code));
    return result;
}
