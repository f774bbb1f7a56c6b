/* velt_jobs_output: the bodies of batch output: one exported photograph,
 * a web gallery, a contact sheet, an HDR merge, a timelapse video and an
 * image stack. Each is one item of its task and writes its file through
 * the export, HDR, timelapse or stacking module.
 *
 * All run on the export worker's single thread, one at a time. They read
 * the task's cancel word and write its progress word (both the task's
 * plain 32-bit words, reached atomically); what they borrow from the
 * task's batch slot (calibration lists, the sheet's title) outlives them.
 * A stop is not an error for exports, galleries and sheets; it is logged
 * for HDR merges and stacks. */
#include <cstdio>
#include <cstring>

#include "export/export.h"
#include "hdr/hdr.h"
#include "plugin/plugin_host.h"
#include "model/model.h"
#include "q_log.h"
#include "stack/stack.h"
#include "timelapse/timelapse.h"
#include "velt_jobs_int.h"

/* Why an export, gallery or sheet failed, in the user's words, into the
 * result's message; read on this thread, right after the export ended. */
static void keep_cause(JOB_RESULT *result)
{
    /* a plug-in that failed says why when a host service refused it; a
     * watermark's image that could not be read, why the reader refused it */
    const char *plugin = plugin_host_failure(), *image = plugin_host_image_failure();
    if (result->code == EXPORT_ERR_MARK_IMAGE && image[0])
        snprintf(result->message, sizeof result->message, "%s: %s", export_strerror(result->code), image);
    else if (result->code == EXPORT_ERR_EFFECT && plugin[0])
        snprintf(result->message, sizeof result->message, "%s", plugin);
    else
        snprintf(result->message, sizeof result->message, "%s", export_cause(result->code));
}

JOB_RESULT *run_export(JOB *job)
{
    JOB_RESULT *result = JOBS_NEW_RESULT();
    if (!result) return NULL;
    result->kind = JOB_EXPORT;
    result->task = job->task;
    result->generation = job->generation;
    model_denoise_bind_job(job->progress, job->cancel);
    plugin_host_forget_failure();
    result->code = export_one_in_run(job->path, job->has_edit ? &job->edit : NULL, &job->export_settings,
                                     job->number, job->total, job->rating, job->version, job->export_run,
                                     jobs_word(job->cancel), result->text, sizeof result->text);
    model_denoise_bind_job(NULL, NULL);
    result->ok = result->code == 0;
    if (result->code != 0 && result->code != 5) {
        keep_cause(result);
        q_log(LOG_ERR, "export of %s: %s", job->path, export_strerror(result->code));
    }
    return result;
}

JOB_RESULT *run_gallery(JOB *job)
{
    JOB_RESULT *result = JOBS_NEW_RESULT();
    if (!result) return NULL;
    result->kind = JOB_GALLERY;
    result->task = job->task;
    result->generation = job->generation;
    result->code = export_web_gallery(job->paths, job->path_count, &job->export_settings, &job->gallery, job->path,
                                      jobs_word(job->cancel));
    result->ok = result->code == 0;
    if (result->code != 0 && result->code != 5) {
        keep_cause(result);
        q_log(LOG_ERR, "gallery: %s", export_strerror(result->code));
    }
    snprintf(result->text, sizeof result->text, "%s", job->path);
    return result;
}

JOB_RESULT *run_sheet(JOB *job)
{
    JOB_RESULT *result = JOBS_NEW_RESULT();
    if (!result) return NULL;
    result->kind = JOB_SHEET;
    result->task = job->task;
    result->generation = job->generation;
    result->code = export_contact_sheet(job->paths, job->path_count, &job->export_settings, &job->sheet,
                                        job->sheet_title, job->path, jobs_word(job->cancel),
                                        jobs_word(job->progress));
    result->ok = result->code == 0;
    if (result->code != 0 && result->code != 5) {
        keep_cause(result);
        q_log(LOG_ERR, "contact sheet: %s", export_strerror(result->code));
    }
    snprintf(result->text, sizeof result->text, "%s", job->path);
    return result;
}

JOB_RESULT *run_hdr(JOB *job)
{
    JOB_RESULT *result = JOBS_NEW_RESULT();
    if (!result) return NULL;
    result->kind = JOB_HDR;
    result->task = job->task;
    result->generation = job->generation;
    result->frame_count = job->frame_count;
    if (job->has_hdr)
        result->hdr_code = hdr_merge_files_with(job->frames, job->frame_count, &job->hdr, job->cancel,
                                                result->hdr_frames, result->text, sizeof result->text);
    else
        result->hdr_code = hdr_merge_files(job->frames, job->frame_count, jobs_demosaic_export(), job->cancel,
                                           result->hdr_frames, result->text, sizeof result->text);
    result->ok = result->hdr_code == 0;
    if (result->hdr_code != 0) q_log(LOG_ERR, "hdr: %s", hdr_merge_strerror(result->hdr_code));
    return result;
}

JOB_RESULT *run_timelapse(JOB *job)
{
    JOB_RESULT *result = JOBS_NEW_RESULT();
    if (!result) return NULL;
    result->kind = JOB_TIMELAPSE;
    result->task = job->task;
    result->generation = job->generation;
    TIMELAPSE_RUN run;
    memset(&run, 0, sizeof run);
    run.paths = job->frames;
    run.captured = job->tl_captured;
    run.count = job->frame_count;
    run.settings = job->timelapse;
    run.ffmpeg = job->tl_ffmpeg;
    run.encoder = job->tl_encoder;
    run.output = job->path;
    run.demosaic = (uint32_t)job->demosaic;
    int previews = 0;
    result->timelapse_code = timelapse_run(&run, jobs_word(job->cancel), jobs_word(job->progress), &previews,
                                           result->timelapse_message, sizeof result->timelapse_message);
    result->timelapse_previews = previews;
    result->ok = result->timelapse_code == 0;
    snprintf(result->text, sizeof result->text, "%s", job->path);
    return result;
}

JOB_RESULT *run_stack(JOB *job)
{
    JOB_RESULT *result = JOBS_NEW_RESULT();
    if (!result) return NULL;
    result->kind = JOB_STACK;
    result->task = job->task;
    result->generation = job->generation;
    result->stack_count = job->frame_count;
    result->stack_mode = job->stack.mode;
    size_t used = 0;
    unsigned demosaic = (unsigned)jobs_demosaic_export();
    if (job->frame_count == 1) {
        result->stack_code = stack_run_frames_file(job->frames[0], job->ffmpeg, demosaic, &job->stack, job->cancel,
                                                   job->progress, NULL, &used, result->text, sizeof result->text);
    } else {
        STACK_CALIB_FILES calibration;
        memset(&calibration, 0, sizeof calibration);
        for (int k = 0; k < STACK_CALIB_KINDS; k++) {
            calibration.paths[k] = job->calib_paths[k];
            calibration.count[k] = job->calib_counts[k];
        }
        int failed_master = -1;
        result->stack_code =
            stack_run_files_with(job->frames, job->frame_count, demosaic, &job->stack, &calibration, job->cancel,
                                 job->progress, NULL, &used, result->text, sizeof result->text, &failed_master);
        /* a calibration master at fault is named: its frames, not the
         * lights, are what to look at */
        if (result->stack_code != 0 && result->stack_code != STACK_ERR_STOPPED && failed_master >= 0)
            snprintf(result->message, sizeof result->message, "the master %s could not be made: %s",
                     stack_kind_word(failed_master), stack_strerror(result->stack_code));
    }
    result->stack_used = used;
    result->ok = result->stack_code == 0;
    if (result->stack_code != 0)
        q_log(LOG_ERR, "stack: %s", result->message[0] ? result->message : stack_strerror(result->stack_code));
    return result;
}
