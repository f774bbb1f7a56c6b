/* edit_auto_run: the runner of the automatic modes of an edit (Auto
 * exposure, Auto adjust, AI Auto) for one photograph, the develop the tone
 * search measures, and AI Auto, which asks the SepLUT model of the model
 * store for red, green and blue curves.
 *
 * Runs on the caller's thread (an auto job's worker, the UI thread for the
 * develop view, the export worker) on records the caller owns. The model
 * store and the SepLUT module lock themselves. Never writes a sidecar: the
 * caller decides what to keep. */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "edit/edit_auto.h"
#include "model/model.h"
#include "pipe/pipe_develop.h"
#include "pipe/pipe_image.h"
#include "q_common.h"
#include "q_log.h"
#include "raw/raw_image.h"

#define AUTO_MESSAGE_SIZE 256

/* Appends message to status, after "; " when status holds text already,
 * bounded by the buffer. */
static void append(char *status, size_t size, const char *message)
{
    if (!status || size == 0 || !message || !message[0]) return;
    size_t len = strnlen(status, size);
    // A buffer of 8 with 7 characters in it is full and returns here. A status with no terminator
    // gives len equal to size and returns too, so the write below never starts outside the buffer.
    if (len + 1 >= size) return;
    snprintf(status + len, size - len, "%s%s", len ? "; " : "", message);
}

// Callback that edit_auto_tone gets from edit_auto_run; user is the EDIT_AUTO_CONTEXT built there.
// The candidate is const, so quick_render is set on a heap copy, which also keeps a large record
// off a worker's stack. Returns NULL for missing input or no memory.
PIPE_IMAGE *develop_for_auto(const EDIT_PARAMS *candidate, void *user)
{
    const EDIT_AUTO_CONTEXT *context = (const EDIT_AUTO_CONTEXT *)user;
    if (!candidate || !context || !context->raw || !context->reduced) return NULL;
    EDIT_PARAMS *copy = NULL;
    q_calloc(copy, EDIT_PARAMS, 1);
    if (!copy) return NULL;
    *copy = *candidate;
    copy->quick_render = 1;
    PIPE_IMAGE *shown = pipe_develop_edit(context->raw, context->reduced, copy, NULL);
    free(copy);
    return shown;
}

// Returns 0 once the curves are in edit, otherwise -1 with the reason in message. edit is written
// in one place, after every test has passed, so a failed run leaves it as it was. message may be
// NULL; the texts then go to a local buffer.
int run_ai(const RAW_IMAGE *raw, const PIPE_IMAGE *base, EDIT_PARAMS *edit, char message[EDIT_AUTO_MESSAGE_SIZE])
{
    char scratch[EDIT_AUTO_MESSAGE_SIZE];
    if (!message) message = scratch;
    message[0] = '\0';
    if (!raw || !base || !edit) {
        snprintf(message, EDIT_AUTO_MESSAGE_SIZE, "AI Auto could not run");
        return -1;
    }
    char path[MODEL_PATH_SIZE], why[128];
    const MODEL_INFO *model = model_store_find(EDIT_AUTO_SEPLUT_ID);
    if (!model || model_store_checked_path(model, path, sizeof path, why, sizeof why) != 0) {
        /* a file that is here but not the published one is said as such */
        if (model && model_store_is_fetched(model))
            snprintf(message, EDIT_AUTO_MESSAGE_SIZE, "AI Auto: %s", why);
        else
            snprintf(message, EDIT_AUTO_MESSAGE_SIZE, "AI Auto needs its model: View > Models...");
        return -1;
    }
    MODEL_SEPLUT_RESULT *result = NULL;
    q_calloc(result, MODEL_SEPLUT_RESULT, 1);
    if (!result) {
        snprintf(message, EDIT_AUTO_MESSAGE_SIZE, "AI Auto: no memory");
        return -1;
    }

    // Failure is the default: every way to done returns -1 unless the curves were set. shown
    // starts as NULL so that the cleanup has a defined value when the reduction or the develop
    // fails.
    int rc = -1;
    PIPE_IMAGE *shown = NULL;
    PIPE_IMAGE *reduced = pipe_image_reduce(base, EDIT_AUTO_AI_SIDE, EDIT_AUTO_AI_SIDE);
    if (reduced) {
        EDIT_PARAMS *copy = NULL;
        q_calloc(copy, EDIT_PARAMS, 1);
        if (copy) {
            *copy = *edit;
            // Curves 1 to 3 are red, green and blue; curve 0, the RGB curve, stays. The model
            // therefore measures the photograph without earlier channel curves, and a second run
            // does not build on the result of the first.
            for (int c = 1; c <= 3; c++) memset(&copy->curves[c], 0, sizeof copy->curves[c]);
            copy->quick_render = 1;
            shown = pipe_develop_edit(raw, reduced, copy, NULL);
            free(copy);
        }
        pipe_image_free(&reduced);
    }
    // The model is not run on a failed develop. message is still empty in that case, so the
    // general text below fills it; a text left by the model call is kept.
    if (!shown || model_seplut_run(path, shown, result, message, EDIT_AUTO_MESSAGE_SIZE) != 0) {
        if (!message[0]) snprintf(message, EDIT_AUTO_MESSAGE_SIZE, "AI Auto could not run");
        goto done;
    }
    // Tempering comes before the usable test, so the curves that are judged are the ones that get
    // set. It reads shown, which must therefore live until done.
    model_seplut_temper(result, shown);
    if (model_seplut_usable(result)) {
        model_seplut_set_curves(result, edit);
        snprintf(message, EDIT_AUTO_MESSAGE_SIZE, "AI Auto: red, green and blue curves set; see the Curve section");
        rc = 0;
    } else {
        snprintf(message, EDIT_AUTO_MESSAGE_SIZE, "AI Auto: the model has nothing usable to propose for this photograph");
    }
done:
    pipe_image_free(&shown);
    free(result);
    return rc;
}

// Returns the bits of the modes that succeeded. Exposure or adjust runs before AI Auto, because
// run_ai develops with the edit as it then stands and so sees the new tone values.
unsigned int edit_auto_run(const RAW_IMAGE *raw, const PIPE_IMAGE *base, EDIT_PARAMS *edit, unsigned int modes,
                           char *status, size_t status_size)
{
    if (status && status_size > 0) status[0] = '\0';
    if (!edit) return 0;
    modes &= EDIT_AUTO_EXPOSURE | EDIT_AUTO_ADJUST | EDIT_AUTO_AI;
    // Pending is cleared before anything is tried, so a mode that fails is not left waiting for
    // another attempt.
    edit->auto_pending &= ~modes;
    if (!modes) return 0;
    if (!raw || !base) {
        edit->auto_mode &= ~modes;
        append(status, status_size, "open a photograph first");
        return 0;
    }

    unsigned int done = 0, failed = 0;
    char message[AUTO_MESSAGE_SIZE];
    message[0] = '\0';
    // Auto adjust takes precedence: when both bits are asked for, Auto exposure is not run and
    // appears in neither done nor failed.
    if (modes & EDIT_AUTO_ADJUST) {
        WB_CAMERA camera;
        wb_camera_init(&raw->cam_xyz[0][0], raw->cam_mul, &camera);
        // White balance goes first, since the tone search then works from the edit that this call
        // was given to set.
        int white = edit_auto_white(base, &camera, camera.gains, edit);
        // A failed reduction leaves this at -1 and counts as no tone result, while white balance
        // alone can still make the mode succeed.
        int tone = -1;
        PIPE_IMAGE *reduced = pipe_image_reduce(base, EDIT_AUTO_TONE_SIDE, EDIT_AUTO_TONE_SIDE);
        if (reduced) {
            // The context only borrows raw and reduced and lives on this stack, so it is valid
            // during the edit_auto_tone call and not after it.
            EDIT_AUTO_CONTEXT context = {raw, reduced};
            tone = edit_auto_tone(base, develop_for_auto, &context, edit);
            pipe_image_free(&reduced);
        }
        if (white != 0 && tone != 0) {
            snprintf(message, sizeof message, "Auto adjust: there is nothing in this photograph to set from");
            failed |= EDIT_AUTO_ADJUST;
        } else {
            snprintf(message, sizeof message, "Auto adjust: exposure %+.2f EV%s", edit->exposure,
                     white == 0 ? ", white balance set" : ", white balance left as shot");
            done |= EDIT_AUTO_ADJUST;
        }
        append(status, status_size, message);
    } else if (modes & EDIT_AUTO_EXPOSURE) {
        if (edit_auto_levels(base, edit) == 0) {
            snprintf(message, sizeof message, "Auto exposure: exposure %+.2f EV", edit->exposure);
            done |= EDIT_AUTO_EXPOSURE;
        } else {
            snprintf(message, sizeof message, "Auto exposure: there is no range in this photograph to level");
            failed |= EDIT_AUTO_EXPOSURE;
        }
        append(status, status_size, message);
    }
    if (modes & EDIT_AUTO_AI) {
        char ai[EDIT_AUTO_MESSAGE_SIZE];
        if (run_ai(raw, base, edit, ai) == 0)
            done |= EDIT_AUTO_AI;
        else
            failed |= EDIT_AUTO_AI;
        append(status, status_size, ai);
    }
    // Failed modes are switched off in the edit; successful ones keep their state. With exposure
    // and AI asked for and only AI failing, the AI bit is cleared and the exposure bit is
    // returned.
    edit->auto_mode &= ~failed;
    if (failed)
        q_log(LOG_INFO, "auto modes %d could not run: %s", (int)failed, status && status_size ? status : "");
    return done;
}
