/* ui_develop_render: the develop view's renders. Quick renders of the
 * reduced preview on the UI thread, render jobs of the base or full frame
 * on the loupe workers, the acceptance of their results by photograph
 * counter and render sequence, the full-frame check, turning a rendered
 * float image into the shown bitmap (clipping overlay, histogram), the
 * preview edge, the monitor transform and the soft proof. UI thread; state
 * in DEVELOP_VIEW. Never frees what a render job reads while one is out.
 *
 * Plug-in code never runs here while a loupe worker can take it: a render
 * whose edit calls a plug-in (a develop-stage slot, or for the open edit an
 * output-stage slot or the export's marks) goes to a render job, the quick
 * render of the reduced preview included, and so does the redisplay of the
 * output stage, which then develops nothing. A plug-in that is slow or
 * never returns holds back its picture, not the window.
 *
 *   render input and requests
 *   showing a render, clipping overlay
 *   full frame, quick render at draw time, preview edge
 *   monitor profile and soft proof */
#include <allegro5/allegro.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/app_state.h"
#include "app/velt_jobs.h"
#include "output/output.h"
#include "pipe/pipe_bitmap.h"
#include "pipe/pipe_develop.h"
#include "pipe/pipe_tone.h"
#include "platform/platform.h"
#include "plugin/plugin_host.h"
#include "q_files.h"
#include "q_gui.h"
#include "q_icc.h"
#include "q_log.h"
#include "raw/raw_image.h"
#include "ui/ui_develop.h"
#include "ui/ui_develop_int.h"
#include "ui/ui_histogram.h"

#define CLIP_HIGH 0.9999f
#define CLIP_LOW 0.00015f
#define PROOF_MESSAGE 192

// ---- render input and requests ----

PIPE_IMAGE *ui_develop_render_input(int quick, EDIT_PARAMS *scratch, const EDIT_PARAMS **edit)
{
    PIPE_IMAGE *image = quick ? dv.reduced : dv.full ? dv.full : dv.base;
    if (edit) *edit = &dv.edit;
    if (!image || !dv.raw || !scratch || !edit) return NULL;
    int copied = 0;
    auto copy = [&] {
        if (!copied) *scratch = dv.edit;
        copied = 1;
        *edit = scratch;
    };
    if (dv.before_view) {
        copy();
        edit_params_init(scratch);
    } else if (dv.crop_tool) {
        copy();
        memset(&scratch->crop, 0, sizeof scratch->crop); /* the whole frame, the crop drawn over it */
    }
    if (dv.pick_plugin[0] && !dv.before_view) {
        /* the colour is picked from the photograph without that effect */
        int slot = edit_plugin_find_nth(*edit, dv.pick_plugin, dv.pick_instance);
        if (slot >= 0) {
            copy();
            scratch->plugins[slot].enabled = 0;
        }
    }
    if (dv.pick_region && !dv.before_view && dv.picked_region >= 0 && dv.picked_region < (*edit)->region_count) {
        copy();
        scratch->regions[dv.picked_region].enabled = 0;
    }
    if (dv.show_mask && !dv.before_view) {
        if (!dv.pick_region && dv.region_mode && dv.selected_region >= 0 &&
            dv.selected_region < (*edit)->region_count) {
            copy();
            scratch->regions[dv.selected_region].show_mask = 1;
        }
        if (dv.spot_mode && (*edit)->layer_count > 0) {
            copy();
            for (int i = 0; i < scratch->layer_count; i++) scratch->layers[i].show_marker = 1;
        }
    }
    if ((*edit)->denoise_model[0]) {
        copy();
        scratch->quick_render = 1;
    }
    return image;
}

/* 1 when rendering edit calls plug-in code: a develop-stage slot that
 * runs, or, when the display's output stage follows (the open edit
 * itself), an output-stage slot or the export's marks. */
static int render_calls_plugins(const EDIT_PARAMS *edit)
{
    if (plugin_host_has_develop(edit)) return 1;
    return edit == &dv.edit && (plugin_host_has_output(edit) || develop_marks_on());
}

/* Queues a render job of image with edit, or with developed set only the
 * output stage and bitmap of image, a picture already developed; the job
 * runs the display's output stage when the edit is the open edit. 0 when
 * queued (the view then waits for it), -1 when refused. */
static int queue_render(const PIPE_IMAGE *image, const EDIT_PARAMS *edit, int developed)
{
    JOB_RENDER_OUTPUT *output = (JOB_RENDER_OUTPUT *)calloc(1, sizeof *output);
    if (!output) return -1;
    output->developed = developed;
    if (edit == &dv.edit) {
        output->stage = plugin_host_has_output(edit);
        if (develop_marks_on()) {
            int n = dv.marks.plugin_count < EDIT_MAX_PLUGINS ? dv.marks.plugin_count : EDIT_MAX_PLUGINS;
            output->mark_count = n;
            memcpy(output->marks, dv.marks.plugins, (size_t)n * sizeof output->marks[0]);
            output->leave_own_out = dv.marks_leave_own_out;
        }
    }
    const PROOF *proof = dv.soft_proof && !dv.before_view ? dv.soft_proof : dv.monitor;
    const int rc = develop_submit_render(dv.serial, dv.render_serial + 1, dv.raw, image, edit, output, proof);
    free(output);
    if (rc != 0) return -1;
    dv.render_serial++;
    dv.renders_out++;
    dv.render_wanted = 1;
    /* an older picture shows meanwhile: the wait for this one begins now */
    if (dv.shown) dv.wait_since = develop_now();
    if (developed) dv.last_render_lent = 1;
    if (!developed) {
        dv.render_open_edit = edit == &dv.edit;
        dv.render_scale = pipe_develop_scale(dv.raw, image);
    }
    return 0;
}

/* A record for ui_develop_render_input to change the edit in, off the UI
 * thread's stack (90 KB it may not have when memory runs short); NULL
 * logged. */
static EDIT_PARAMS *new_scratch(void)
{
    EDIT_PARAMS *scratch = (EDIT_PARAMS *)malloc(sizeof *scratch);
    if (!scratch) q_log(LOG_ERR, "develop: no memory for the edit of a render");
    return scratch;
}

int ui_develop_render(APP_STATE *app, int quick)
{
    PIPE_IMAGE *image = dv.full ? dv.full : dv.base;
    if (!image || !dv.raw) return -1;
    EDIT_PARAMS *scratch = new_scratch();
    const EDIT_PARAMS *edit = NULL;
    int rc = 0;
    if (!scratch || !ui_develop_render_input(0, scratch, &edit)) {
        rc = -1;
    } else {
        /* with plug-ins the job below is the render: a quick one would
         * only run them on this thread, or be overtaken by it at once */
        if ((quick || !dv.shown) && dv.reduced && !render_calls_plugins(edit)) rc = ui_develop_render_now(app, 1);
        if (rc == 0 && queue_render(image, edit, 0) != 0) rc = ui_develop_render_now(app, 0);
    }
    free(scratch);
    return rc;
}

/* The render of ui_develop_render_now from its input and edit. */
static int render_now(APP_STATE *app, int quick, PIPE_IMAGE *image, const EDIT_PARAMS *edit)
{
    double start = al_get_time();
    if (!image) return -1;
    /* the quick render of an edit with plug-ins is a render job of the
     * reduced preview; on this thread only when no loupe worker takes it */
    if (quick && render_calls_plugins(edit) && queue_render(image, edit, 0) == 0) return 0;
    PIPE_IMAGE *out = pipe_develop_edit(dv.raw, image, edit, NULL);
    if (!out) return -1;
    float scale = pipe_develop_scale(dv.raw, image);
    if (!quick) {
        dv.render_serial++; /* no render job still out can be shown now */
        dv.render_wanted = 0;
        return ui_develop_show_render(app, out, edit == &dv.edit, scale, 0, NULL, NULL, 0);
    }
    if (ui_develop_show_render(app, out, edit == &dv.edit, scale, 1, NULL, NULL, 0) != 0) return -1;
    dv.quick_ms = (al_get_time() - start) * 1000.0;
    return 0;
}

int ui_develop_render_now(APP_STATE *app, int quick)
{
    EDIT_PARAMS *scratch = new_scratch();
    if (!scratch) return -1;
    const EDIT_PARAMS *edit = NULL;
    PIPE_IMAGE *image = ui_develop_render_input(quick, scratch, &edit);
    const int rc = render_now(app, quick, image, edit);
    free(scratch);
    return rc;
}

void ui_develop_rerender(APP_STATE *app)
{
    if (dv.raw) ui_develop_render(app, 1);
    q_gui_mark_dirty(develop_ctx(app));
}

void ui_develop_rerender_path(APP_STATE *app, const char *path)
{
    if (dv.open && dv.raw && path && strcmp(path, dv.path) == 0) ui_develop_rerender(app);
}

int ui_develop_idle(void)
{
    return !dv.render_pending && !dv.quick_pending && !dv.render_wanted;
}

// ---- showing a render, clipping overlay ----

ALLEGRO_BITMAP *ui_develop_clipping_bitmap(const PIPE_IMAGE *image)
{
    if (!image || !image->rgb || image->width == 0 || image->height == 0) return NULL;
    if (image->width > INT_MAX || image->height > INT_MAX) return NULL;
    ALLEGRO_BITMAP *bmp = pipe_bitmap_new((int)image->width, (int)image->height, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE);
    if (!bmp) return NULL;
    ALLEGRO_LOCKED_REGION *lr = al_lock_bitmap(bmp, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_WRITEONLY);
    if (!lr) {
        al_destroy_bitmap(bmp);
        return NULL;
    }
    for (uint32_t y = 0; y < image->height; y++) {
        unsigned char *row = (unsigned char *)lr->data + (ptrdiff_t)y * lr->pitch;
        const float *px = image->rgb + (size_t)y * image->width * 3;
        for (uint32_t x = 0; x < image->width; x++, px += 3) {
            float m = px[0] > px[1] ? px[0] : px[1];
            if (px[2] > m) m = px[2];
            unsigned char *o = row + x * 4; /* bytes R, G, B, A */
            if (m >= CLIP_HIGH) {
                o[0] = 255, o[1] = 30, o[2] = 30, o[3] = 230;
            } else if (m <= CLIP_LOW) {
                o[0] = 40, o[1] = 110, o[2] = 255, o[3] = 230;
            } else {
                o[0] = o[1] = o[2] = o[3] = 0;
            }
        }
    }
    al_unlock_bitmap(bmp);
    return bmp;
}

/* The overlay of the last render (or of image), uploaded. */
static void build_overlay(const PIPE_IMAGE *image)
{
    if (dv.clip_overlay) al_destroy_bitmap(dv.clip_overlay);
    dv.clip_overlay = ui_develop_clipping_bitmap(image);
    if (!dv.clip_overlay) return;
    int old = develop_push_video_flags_for(dv.clip_overlay);
    al_convert_bitmap(dv.clip_overlay);
    develop_pop_video_flags(old);
}

int ui_develop_show_render(APP_STATE *app, PIPE_IMAGE *image, int uses_open_edit, float scale, int keep,
                           ALLEGRO_BITMAP *bitmap, const PIPE_HISTOGRAM *histogram, int proofed)
{
    ALLEGRO_BITMAP *shown = ui_develop_image_bitmap(image, uses_open_edit ? &dv.edit : NULL, bitmap, proofed);
    if (!shown) {
        pipe_image_free(&image);
        return -1;
    }
    ui_develop_drop_drag_preview(); /* built from the render this one replaces */
    if (dv.shown) {
        float ow = (float)al_get_bitmap_width(dv.shown), oh = (float)al_get_bitmap_height(dv.shown);
        float nw = (float)al_get_bitmap_width(shown), nh = (float)al_get_bitmap_height(shown);
        if (ow > 0 && oh > 0 && nw > 0 && nh > 0) {
            /* the photograph keeps its place and size on the screen */
            dv.centre_x *= nw / ow;
            dv.centre_y *= nh / oh;
            if (!dv.fit && ow != nw) dv.zoom *= ow / nw;
        }
        al_destroy_bitmap(dv.shown);
    }
    dv.preview_scale = scale;
    develop_drop_last_render();
    dv.shown = shown;
    dv.last_render = image;
    if (dv.show_clipping) build_overlay(image);
    if (dv.zoom_due)
        develop_restore_zoom(app); /* the opening's first picture: fitted or carried, centred */
    else if (dv.fit)
        dv.zoom = develop_fit_zoom();
    if (histogram)
        ui_histogram_set(histogram);
    else
        ui_histogram_from_image(image);
    int needs_float = uses_open_edit && (plugin_host_has_output(&dv.edit) || develop_marks_on());
    if (!keep && !needs_float) develop_drop_last_render();
    if (app) {
        ui_develop_layout_scrollbars(app->gui);
        q_gui_mark_dirty(app->gui);
    }
    return 0;
}

void develop_drop_last_render(void)
{
    /* only a picture lent to a job waits on the retired list: the quick
     * renders of a drag are freed at once */
    if (dv.last_render_lent)
        develop_retire_image(&dv.last_render);
    else
        pipe_image_free(&dv.last_render);
    dv.last_render_lent = 0;
}

int develop_show_output(APP_STATE *app, ALLEGRO_BITMAP *bitmap, int proofed)
{
    /* the same picture with its output stage redone: same size, so the
     * view, the overlay and the histogram stay */
    ALLEGRO_BITMAP *shown = ui_develop_image_bitmap(NULL, NULL, bitmap, proofed);
    if (!shown || !dv.shown) {
        if (shown) al_destroy_bitmap(shown);
        return -1;
    }
    al_destroy_bitmap(dv.shown);
    dv.shown = shown;
    if (app) q_gui_mark_dirty(app->gui);
    return 0;
}

// ---- full frame, quick render at draw time, preview edge ----

int ui_develop_full_frame_wanted(void)
{
    /* the full frame of a RAW is developed for one with a camera matrix;
     * a picture without sensor data whose base came brought down has its
     * full frame read whole */
    if (!dv.raw || (!st_tone_has_camera_matrix(dv.raw) && dv.raw->bayer) || !dv.base) return 0;
    float b = pipe_develop_scale(dv.raw, dv.base);
    if (!(b < 1.0f) || !dv.shown || dv.raw->width == 0 || dv.view_state != 2) return 0;
    return dv.zoom * dv.preview_scale > b * 1.01f;
}

int develop_full_frame_check(APP_STATE *app)
{
    if (!dv.open) return 0;
    int wanted = ui_develop_full_frame_wanted();
    if (wanted && !dv.full && !dv.full_pending && !dv.develop_pending) {
        if (develop_submit_full(dv.serial, dv.path) == 0) {
            dv.full_pending = 1;
            q_log(LOG_INFO, "%s: zoomed past the preview, developing the full frame", platform_basename(dv.path));
        }
        return 0;
    }
    if (!wanted && dv.full && dv.shown && dv.raw && dv.raw->width > 0 && dv.view_state == 2 &&
        dv.zoom * dv.preview_scale > 0) {
        develop_retire_image(&dv.full);
        ui_develop_render(app, 0);
        ui_develop_update_title();
        return 1;
    }
    return 0;
}

int ui_develop_quick_render(void)
{
    if (dv.quick_pending) {
        dv.quick_pending = 0;
        dv.redisplay_pending = 0;
        if (dv.quick_owner && dv.open && dv.raw) ui_develop_render_now(dv.quick_owner, 1);
        return 1;
    }
    if (!dv.redisplay_pending) return 0;
    dv.redisplay_pending = 0;
    if (dv.last_render && dv.shown && !dv.before_view && !dv.crop_tool) {
        /* an output stage with plug-ins is redone by a render job */
        if ((plugin_host_has_output(&dv.edit) || develop_marks_on()) && queue_render(dv.last_render, &dv.edit, 1) == 0)
            return 1;
        ALLEGRO_BITMAP *b = ui_develop_image_bitmap(dv.last_render, &dv.edit, NULL, 0);
        if (b) {
            al_destroy_bitmap(dv.shown);
            dv.shown = b;
        }
    }
    return 1;
}

int ui_develop_redraw_pending(void)
{
    return dv.quick_pending || dv.redisplay_pending;
}

void ui_develop_set_preview_edge(APP_STATE *app, int edge)
{
    if (edge < 256 || edge == dv.preview_edge) return;
    dv.preview_edge = edge;
    dv.quick_ms = 0;
    if (!dv.open || !dv.base) return;
    PIPE_IMAGE *reduced = pipe_image_reduce(dv.base, (uint32_t)edge, (uint32_t)edge);
    if (!reduced) return;
    develop_retire_image(&dv.reduced); /* a quick render job may read it */
    dv.reduced = reduced;
    if (app && dv.raw) ui_develop_render(app, 1);
}

int ui_develop_preview_edge(void)
{
    return dv.preview_edge;
}

double ui_develop_quick_render_ms(void)
{
    return dv.quick_ms;
}

// ---- monitor profile and soft proof ----

int ui_develop_read_profile(const char *path, unsigned char **bytes, size_t *size)
{
    *bytes = NULL;
    *size = 0;
    if (!path || !path[0]) return 0;
    /* only a regular file is read: a named pipe cannot hang the UI thread */
    struct stat st;
    int fd = q_file_open_regular(path, &st);
    if (fd < 0) return 0;
    unsigned char *buf = NULL;
    size_t got = 0;
    if (st.st_size <= 0 || st.st_size > Q_ICC_MAX_PROFILE) goto fail;
    buf = (unsigned char *)malloc((size_t)st.st_size);
    if (!buf) goto fail;
    while (got < (size_t)st.st_size) {
        ssize_t n = read(fd, buf + got, (size_t)st.st_size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) goto fail; /* a short read */
        got += (size_t)n;
    }
    if (!q_icc_is_valid(buf, got)) goto fail;
    close(fd);
    *bytes = buf;
    *size = got;
    return 1;
fail:
    free(buf);
    close(fd);
    return 0;
}

int ui_develop_build_soft_proof(APP_STATE *app, int on)
{
    develop_retire_proof(&dv.soft_proof);
    char status[APP_STATUS_SIZE];
    if (!on) {
        snprintf(status, sizeof status, "soft proof off");
    } else if (!app->settings.proof_profile[0]) {
        /* without a proof profile the transform would only be the view's
         * own: that is no soft proof */
        snprintf(status, sizeof status, "no soft proof: no proof profile is set");
    } else {
        char message[PROOF_MESSAGE] = "";
        dv.soft_proof = proof_open_display(app->settings.proof_profile, dv.monitor_bytes, dv.monitor_size,
                                           app->settings.proof_intent, app->settings.proof_gamut, message,
                                           sizeof message);
        if (dv.soft_proof)
            snprintf(status, sizeof status, "soft proof: %.120s%s", proof_description(dv.soft_proof),
                     app->settings.proof_gamut ? ", what it cannot print in magenta" : "");
        else
            snprintf(status, sizeof status, "no soft proof: %s", message);
    }
    app_state_set_status(app, status);
    if (dv.raw) ui_develop_render(app, 1);
    q_gui_mark_dirty(app->gui);
    return dv.soft_proof != NULL;
}

int ui_develop_set_soft_proof(APP_STATE *app, int on)
{
    if (!app) return 0;
    return ui_develop_build_soft_proof(app, on);
}

int ui_develop_soft_proof(void)
{
    return dv.soft_proof != NULL;
}

int ui_develop_apply_monitor_profile(APP_STATE *app)
{
    if (!app) return 0;
    const APP_SETTINGS *s = &app->settings;
    unsigned char *bytes = NULL;
    size_t size = 0;
    char reason[256] = "";
    if (s->display_profile_mode == 1) {
        if (platform_monitor_profile(&bytes, &size) != 1 || !bytes || !q_icc_is_valid(bytes, size)) {
            free(bytes);
            bytes = NULL;
            size = 0;
            snprintf(reason, sizeof reason, "the system has no profile for this screen");
        }
    } else if (s->display_profile_mode == 2) {
        if (!ui_develop_read_profile(s->display_profile, &bytes, &size))
            snprintf(reason, sizeof reason, "%.120s is not an ICC profile this can read", s->display_profile);
    }
    develop_retire_proof(&dv.monitor);
    free(dv.monitor_bytes);
    dv.monitor_bytes = bytes;
    dv.monitor_size = size;
    char status[APP_STATUS_SIZE] = "";
    if (bytes) {
        char message[PROOF_MESSAGE] = "";
        dv.monitor = proof_open_display(NULL, bytes, size, 0, 0, message, sizeof message);
        if (dv.monitor)
            snprintf(status, sizeof status, "view shown through %.160s", proof_description(dv.monitor));
        else
            snprintf(reason, sizeof reason, "%s", message);
    }
    if (!dv.monitor && s->display_profile_mode != 0)
        snprintf(status, sizeof status, "view taken as sRGB: %.230s", reason[0] ? reason : "no monitor profile");
    if (status[0]) app_state_set_status(app, status);
    if (dv.soft_proof)
        ui_develop_build_soft_proof(app, 1);
    else if (dv.raw)
        ui_develop_render(app, 1);
    q_gui_mark_dirty(app->gui);
    return dv.monitor != NULL;
}
