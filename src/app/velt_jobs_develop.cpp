/* velt_jobs_develop: the bodies of the develop view's jobs: a develop job
 * opens the photograph and makes its preview base and a reduced preview,
 * a full-frame job makes the full-size base, and a render job applies an
 * edit to a borrowed base and makes the picture, its histogram and, when
 * asked, a display bitmap passed through the display or soft-proof
 * transform.
 *
 * Pool threads (the loupe's two, or the workers). A render borrows the
 * develop view's RAW_IMAGE, base and PROOF and only reads them, so two
 * renders may share them; each result is touched only by its own thread
 * until it is sent. These bodies keep no state between runs. */
#include <cstdio>

#include "output/output.h"
#include "pipe/pipe_develop.h"
#include "pipe/pipe_image.h"
#include "q_log.h"
#include "raw/img_kind.h"
#include "raw/img_open.h"
#include "raw/raw.h"
#include "velt_jobs_int.h"

JOB_RESULT *run_develop(JOB *job)
{
    JOB_RESULT *result = JOBS_NEW_RESULT();
    if (!result) return NULL;
    result->kind = JOB_DEVELOP;
    result->generation = job->generation;
    result->serial = job->serial;
    snprintf(result->text, sizeof result->text, "%s", job->path);
    char error[256];
    result->raw = img_open_preview(job->path, &result->image, error, sizeof error);
    if (!result->raw) {
        q_log(LOG_ERR, "%s", error[0] ? error : job->path);
        snprintf(result->message, sizeof result->message, "%s", error);
        return result;
    }
    if (jobs_stopping()) return result;
    result->image2 = pipe_image_reduce(result->image, job->edge, job->edge);
    result->ok = result->image2 != NULL;
    return result;
}

JOB_RESULT *run_develop_full(JOB *job)
{
    JOB_RESULT *result = JOBS_NEW_RESULT();
    if (!result) return NULL;
    result->kind = JOB_DEVELOP_FULL;
    result->generation = job->generation;
    result->serial = job->serial;
    snprintf(result->text, sizeof result->text, "%s", job->path);
    RAW_IMAGE *raw = NULL;
    if (img_kind_is_raw(img_kind_of_path(job->path))) {
        raw = raw_open(job->path, NULL);
        if (raw && !jobs_stopping()) result->image = pipe_develop_base_demosaic(raw, 1, jobs_demosaic_view(), NULL);
    } else {
        raw = img_open_preview(job->path, &result->image, NULL, 0);
    }
    raw_image_free(&raw);
    result->ok = result->image != NULL;
    return result;
}

JOB_RESULT *run_render(JOB *job)
{
    JOB_RESULT *result = JOBS_NEW_RESULT();
    if (!result) return NULL;
    result->kind = JOB_RENDER;
    result->generation = job->generation;
    result->serial = job->serial;
    result->render_serial = job->render_serial;
    if (jobs_render_superseded(job->serial, job->render_serial)) return result;
    result->image = pipe_develop_edit(job->raw, job->base, &job->edit, NULL);
    if (!result->image) return result;
    result->ok = 1;
    result->histogram_ok = pipe_output_histogram(result->image, &result->histogram) == 0;
    if (job->no_bitmap || jobs_stopping()) return result;
    result->bitmap = pipe_output_bitmap(result->image, 0, 0);
    if (!result->bitmap || !job->proof) return result;
    ALLEGRO_LOCKED_REGION *lock =
        al_lock_bitmap(result->bitmap, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_READWRITE);
    if (!lock) return result;
    proof_apply(job->proof, (unsigned char *)lock->data, al_get_bitmap_width(result->bitmap),
                al_get_bitmap_height(result->bitmap), (ptrdiff_t)lock->pitch);
    al_unlock_bitmap(result->bitmap);
    result->proofed = 1;
    return result;
}
