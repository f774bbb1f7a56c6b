/* ui_develop_jobs: the develop view's side of the job system. It queues
 * the develop, full-frame and render jobs of the open photograph and takes
 * their results: a develop result becomes the decoded photograph, a
 * full-frame result the full frame, a render result the shown picture,
 * each only when it belongs to the current opening (photograph counter)
 * and, for renders, to the newest request (render sequence). UI thread.
 * Never keeps a result: what it takes is cleared in the result. */
#include <cstdio>
#include <cstring>

#include "app/app_state.h"
#include "app/velt_jobs.h"
#include "q_gui.h"
#include "q_log.h"
#include "ui/ui_develop.h"
#include "ui/ui_develop_int.h"

// ---- queuing ----

int develop_submit_develop(unsigned serial, const char *path, int edge)
{
    return jobs_submit_develop(serial, path, edge);
}

int develop_submit_full(unsigned serial, const char *path)
{
    return jobs_submit_develop_full(serial, path);
}

int develop_submit_render(unsigned serial, unsigned render_serial, const RAW_IMAGE *raw, const PIPE_IMAGE *image,
                          const EDIT_PARAMS *edit, const JOB_RENDER_OUTPUT *output, const PROOF *proof)
{
    return jobs_submit_render_output(serial, render_serial, raw, image, edit, output, proof);
}

// ---- results ----

static void take_develop(APP_STATE *app, JOB_RESULT *r)
{
    if (!app) return;
    if (!dv.open || !dv.develop_pending || r->serial != dv.serial) {
        q_log(LOG_DEBUG, "develop for %s arrived after it was wanted", r->text);
        return;
    }
    dv.develop_pending = 0;
    if (r->ok && r->raw && r->image && r->image2) {
        if (dv.shown) al_destroy_bitmap(dv.shown);
        dv.shown = NULL;
        dv.raw = r->raw;
        dv.base = r->image;
        dv.reduced = r->image2;
        r->raw = NULL;
        r->image = r->image2 = NULL;
        develop_after_decode(app);
        dv.quick_pending = 0;
        if (ui_develop_render(app, 1) != 0) {
            snprintf(dv.title, sizeof dv.title, "%.180s: cannot build the preview", develop_file_name(dv.path));
        } else {
            dv.view_state = 2;
            develop_restore_zoom(app);
            q_gui_mark_dirty(app->gui);
        }
        return;
    }
    /* the opener's own words when it gave them ("x.jpg: the file is
     * empty"); the title and the status line both say why */
    char title[DEVELOP_TITLE_SIZE];
    if (r->message[0])
        snprintf(title, sizeof title, "%s", r->message);
    else
        snprintf(title, sizeof title, "%.180s: could not be opened", develop_file_name(r->text));
    q_log(LOG_ERR, "%s", title);
    /* a photograph that only came under the cursor (a folder opened for a
     * video named on the command line) covers no message already said */
    const int say = !dv.followed || !app->status[0];
    ui_develop_close(app);
    memcpy(dv.title, title, sizeof title);
    /* and on the loupe, which has no picture to show */
    q_gui_text_cut(title, Q_GUI_FIT_MESSAGE, dv.open_failure, sizeof dv.open_failure);
    if (say) app_state_set_status(app, title);
    q_gui_mark_dirty(app->gui);
}

static void take_render(APP_STATE *app, JOB_RESULT *r)
{
    if (!develop_held_render_back(r->serial, r->render_serial) && dv.renders_out > 0) dv.renders_out--;
    const int current = r->serial == dv.serial && r->render_serial == dv.render_serial;
    /* why the picture or a plug-in on it failed, said on the loupe (for as
     * long as it holds) and the status line, as the grid says why a
     * thumbnail is missing */
    if (current && dv.open) {
        snprintf(dv.render_failure, sizeof dv.render_failure, "%s", r->message);
        if (r->message[0]) {
            q_log(LOG_ERR, "%s", r->message);
            app_state_set_status(app, r->message);
        }
        q_gui_mark_dirty(app ? app->gui : NULL);
    }
    if (dv.open && dv.raw && dv.render_wanted && r->ok && r->developed && r->bitmap && current) {
        /* the output stage of the last render, redone on a loupe worker */
        ALLEGRO_BITMAP *bitmap = r->bitmap;
        r->bitmap = NULL;
        dv.render_wanted = 0;
        develop_show_output(app, bitmap, r->proofed);
    } else if (dv.open && dv.raw && dv.render_wanted && r->ok && r->image && current) {
        PIPE_IMAGE *image = r->image;
        ALLEGRO_BITMAP *bitmap = r->bitmap;
        r->image = NULL;
        r->bitmap = NULL;
        dv.render_wanted = 0;
        ui_develop_show_render(app, image, dv.render_open_edit, dv.render_scale, 0, bitmap,
                               r->histogram_ok ? &r->histogram : NULL, r->proofed);
        ui_develop_update_title();
    } else if (current) {
        dv.render_wanted = 0; /* the newest render failed */
    }
    if (dv.renders_out == 0) develop_free_retired_lists();
}

static void take_full(APP_STATE *app, JOB_RESULT *r)
{
    if (!dv.open || !dv.full_pending || r->serial != dv.serial) return;
    dv.full_pending = 0;
    if (r->ok && r->image && ui_develop_full_frame_wanted()) {
        develop_retire_image(&dv.full);
        dv.full = r->image;
        r->image = NULL;
        dv.quick_pending = 0;
        ui_develop_render(app, 0);
        ui_develop_update_title();
        q_gui_mark_dirty(develop_ctx(app));
    }
}

int ui_develop_handle_job(APP_STATE *app, JOB_RESULT *result)
{
    if (!result) return 0;
    switch (result->kind) {
    case JOB_DEVELOP: take_develop(app, result); return 1;
    case JOB_DEVELOP_FULL: take_full(app, result); return 1;
    case JOB_RENDER: take_render(app, result); return 1;
    default: return 0;
    }
}
