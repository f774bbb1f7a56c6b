/* velt_jobs_develop: the bodies of the develop view's jobs: a develop job
 * opens the photograph and makes its preview base and a reduced preview,
 * a full-frame job makes the full-size base, and a render job applies an
 * edit to a borrowed base and makes the picture, its histogram and, when
 * asked, a display bitmap passed through the output stage (the edit's
 * output-stage plug-ins and the export's marks, on a copy) and the display
 * or soft-proof transform. A render of a picture already developed makes
 * only that bitmap. Plug-ins thus run here and never on the UI thread.
 *
 * Pool threads (the loupe's two, or the workers). A render borrows the
 * develop view's RAW_IMAGE, base and PROOF and only reads them, so two
 * renders may share them; each result is touched only by its own thread
 * until it is sent. These bodies keep no state between runs. */
#include <cstdio>

#include <cstdlib>
#include <cstring>

#include "output/output.h"
#include "pipe/pipe_develop.h"
#include "pipe/pipe_image.h"
#include "plugin/plugin_host.h"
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
    result->raw = img_open_view(job->path, &result->image, error, sizeof error);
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

/* Why a plug-in of the last run failed on this photograph, into the
 * result's message unless it holds a reason already. */
static void keep_plugin_failure(JOB_RESULT *result)
{
    const char *why = plugin_host_failure();
    if (why[0] && !result->message[0]) snprintf(result->message, sizeof result->message, "%s", why);
}

/* The 8-bit display bitmap of image after the job's output stage, which
 * runs on a copy so that image stays the develop's own; why a plug-in
 * failed on it into the result's message. NULL on failure. */
static ALLEGRO_BITMAP *output_bitmap(JOB *job, const PIPE_IMAGE *image, JOB_RESULT *result)
{
    const JOB_RENDER_OUTPUT *o = &job->output;
    if (!o->stage && o->mark_count <= 0) return pipe_output_bitmap(image, 0, 0);
    PIPE_IMAGE *copy = pipe_image_new(image->width, image->height);
    if (!copy) return NULL;
    memcpy(copy->rgb, image->rgb, (size_t)pipe_image_bytes(image->width, image->height));
    memcpy(copy->wb, image->wb, sizeof copy->wb);
    if (o->stage) {
        /* the export's marks replace the photograph's own slots of their id */
        if (o->leave_own_out && o->mark_count > 0)
            plugin_host_switch_off_slots(&job->edit, o->marks, o->mark_count);
        plugin_host_run_output(copy, &job->edit);
        keep_plugin_failure(result);
    }
    if (o->mark_count > 0) {
        plugin_host_run_output_slots(copy, o->marks, o->mark_count);
        keep_plugin_failure(result);
    }
    ALLEGRO_BITMAP *bitmap = jobs_stopping() ? NULL : pipe_output_bitmap(copy, 0, 0);
    pipe_image_free(&copy);
    return bitmap;
}

JOB_RESULT *run_render(JOB *job)
{
    JOB_RESULT *result = JOBS_NEW_RESULT();
    if (!result) return NULL;
    result->kind = JOB_RENDER;
    result->generation = job->generation;
    result->serial = job->serial;
    result->render_serial = job->render_serial;
    result->developed = job->output.developed;
    if (jobs_render_superseded(job->serial, job->render_serial)) return result;
    if (job->output.developed) {
        /* the picture is the develop view's, borrowed: only its bitmap */
        result->bitmap = output_bitmap(job, job->base, result);
        result->ok = result->bitmap != NULL;
    } else {
        plugin_host_forget_failure();
        result->image = pipe_develop_edit(job->raw, job->base, &job->edit, NULL);
        keep_plugin_failure(result);
        if (!result->image) {
            if (!result->message[0])
                snprintf(result->message, sizeof result->message, "%.180s: out of memory for the picture",
                         job->raw ? job->raw->file_name : "the photograph");
            return result;
        }
        result->ok = 1;
        result->histogram_ok = pipe_output_histogram(result->image, &result->histogram) == 0;
        if (job->no_bitmap || jobs_stopping()) return result;
        result->bitmap = output_bitmap(job, result->image, result);
    }
    if (!result->bitmap && !jobs_stopping() && !result->message[0])
        snprintf(result->message, sizeof result->message, "%.180s: out of memory for the picture",
                 job->raw ? job->raw->file_name : "the photograph");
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
