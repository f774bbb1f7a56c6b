/* ui_develop: the develop view's state, opening, closing and kept
 * photographs (see ui_develop.h). It owns DEVELOP_VIEW and the retired
 * lists, creates and lays out the loupe widget, takes develop results,
 * reads the sidecar of what it opens, builds the title line and shows
 * notices. UI thread only. Never frees an object a render job may still
 * read: that goes through the retire rules.
 *
 *   state, retired lists
 *   the loupe widget and its layout
 *   sidecar, lens correction, auto modes, pending tools, zoom restore
 *   opening, develop results, closing, kept photographs
 *   title, notices, accessors */
#include "ui_develop.h"

#include <allegro5/allegro.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <vector>

#include "app/app_state.h"
#include "app/velt_jobs.h"
#include "cache/cache.h"
#include "edit/edit_auto.h"
#include "lens/lens.h"
#include "output/output.h"
#include "pipe/geometry.h"
#include "pipe/pipe_develop.h"
#include "platform/platform.h"
#include "plugin/plugin_host.h"
#include "q_gui.h"
#include "q_log.h"
#include "raw/img_open.h"
#include "raw/raw_image.h"
#include "sidecar/sidecar.h"
#include "ui/ui_browser.h"
#include "ui/ui_develop_int.h"
#include "ui/ui_histogram.h"
#include "ui/ui_text.h"

// ---- state, retired lists ----

DEVELOP_VIEW dv = [] {
    DEVELOP_VIEW v;
    memset(&v, 0, sizeof v);
    v.loupe = v.hbar = v.vbar = -1;
    v.zoom = 1.0f;
    v.fit = 1;
    v.preview_scale = 1.0f;
    v.preview_edge = DEVELOP_PREVIEW_EDGE;
    v.ui_scale = 1.0f;
    v.split = 0.5f;
    v.selected_spot = v.selected_region = -1;
    v.cursor_x = -1.0f;
    v.dragged_handle = -1;
    return v;
}();

/* Objects a render job may still read; they grow past their first 64
 * slots rather than free anything under a running job. */
static std::vector<PIPE_IMAGE *> retired_images;
static std::vector<RAW_IMAGE *> retired_raws;
static std::vector<PROOF *> retired_proofs;

/* Renders held inside a plug-in (jobs_render_held_next) are not counted
 * in renders_out, so that the retired lists are freed while they hold;
 * what each borrows waits on the parked lists until its result comes. */
struct DEVELOP_HELD {
    unsigned serial, render_serial;
    const void *raw, *base, *proof;
};
static DEVELOP_HELD held_renders[DEVELOP_HELD_MAX];
static int held_count = 0;
static std::vector<PIPE_IMAGE *> parked_images;
static std::vector<RAW_IMAGE *> parked_raws;
static std::vector<PROOF *> parked_proofs;

/* 1 when a held render borrows p. */
static int held_borrows(const void *p)
{
    for (int i = 0; i < held_count; i++)
        if (held_renders[i].raw == p || held_renders[i].base == p || held_renders[i].proof == p) return 1;
    return 0;
}

void develop_retire_image(PIPE_IMAGE **p)
{
    if (!p || !*p) return;
    if (held_borrows(*p)) {
        parked_images.push_back(*p);
    } else if (dv.renders_out <= 0) {
        pipe_image_free(p);
        return;
    } else {
        retired_images.push_back(*p);
    }
    *p = NULL;
}

void develop_retire_raw(RAW_IMAGE **p)
{
    if (!p || !*p) return;
    if (held_borrows(*p)) {
        parked_raws.push_back(*p);
    } else if (dv.renders_out <= 0) {
        raw_image_free(p);
        return;
    } else {
        retired_raws.push_back(*p);
    }
    *p = NULL;
}

void develop_retire_proof(PROOF **p)
{
    if (!p || !*p) return;
    if (held_borrows(*p)) {
        parked_proofs.push_back(*p);
    } else if (dv.renders_out <= 0) {
        proof_close(p);
        return;
    } else {
        retired_proofs.push_back(*p);
    }
    *p = NULL;
}

void develop_free_retired_lists(void)
{
    /* what a held render borrows is parked instead */
    for (PIPE_IMAGE *&p : retired_images)
        if (held_borrows(p)) parked_images.push_back(p);
        else pipe_image_free(&p);
    for (RAW_IMAGE *&p : retired_raws)
        if (held_borrows(p)) parked_raws.push_back(p);
        else raw_image_free(&p);
    for (PROOF *&p : retired_proofs)
        if (held_borrows(p)) parked_proofs.push_back(p);
        else proof_close(&p);
    retired_images.clear();
    retired_raws.clear();
    retired_proofs.clear();
    retired_images.reserve(DEVELOP_RETIRED_INITIAL);
}

/* The parked objects no held render borrows any more go by the retire
 * rules. */
static void unpark(void)
{
    std::vector<PIPE_IMAGE *> images;
    std::vector<RAW_IMAGE *> raws;
    std::vector<PROOF *> proofs;
    images.swap(parked_images);
    raws.swap(parked_raws);
    proofs.swap(parked_proofs);
    for (PIPE_IMAGE *p : images) develop_retire_image(&p);
    for (RAW_IMAGE *p : raws) develop_retire_raw(&p);
    for (PROOF *p : proofs) develop_retire_proof(&p);
}

void develop_take_held_renders(void)
{
    JOB_HELD_RENDER h;
    while (held_count < DEVELOP_HELD_MAX && dv.renders_out > 0 && jobs_render_held_next(&h)) {
        held_renders[held_count++] = DEVELOP_HELD{h.serial, h.render_serial, h.raw, h.base, h.proof};
        dv.renders_out--;
        q_log(LOG_NOTICE, "develop: a render is held by the plug-in %s; what it reads is kept until it returns",
              h.plugin);
        if (dv.renders_out == 0) develop_free_retired_lists();
    }
}

int develop_held_render_back(unsigned serial, unsigned render_serial)
{
    for (int i = 0; i < held_count; i++) {
        if (held_renders[i].serial != serial || held_renders[i].render_serial != render_serial) continue;
        held_renders[i] = held_renders[--held_count];
        unpark();
        return 1;
    }
    return 0;
}

int develop_held_renders_of(unsigned serial)
{
    int n = 0;
    for (int i = 0; i < held_count; i++) n += held_renders[i].serial == serial;
    return n;
}

void ui_develop_free_retired(void)
{
    dv.render_wanted = 0;
    dv.renders_out = 0;
    held_count = 0;
    develop_free_retired_lists();
    unpark();
}

int _ui_develop_retired_count(void)
{
    return (int)(retired_images.size() + retired_raws.size() + retired_proofs.size());
}

int _ui_develop_parked_count(void)
{
    return (int)(parked_images.size() + parked_raws.size() + parked_proofs.size());
}

void _ui_develop_widgets(int *loupe, int *horizontal, int *vertical)
{
    if (loupe) *loupe = dv.loupe;
    if (horizontal) *horizontal = dv.hbar;
    if (vertical) *vertical = dv.vbar;
}

int _ui_develop_renders_out(void)
{
    return dv.renders_out;
}

Q_GUI_CTX *develop_ctx(APP_STATE *app)
{
    return app ? app->gui : NULL;
}

int develop_push_video_flags(void)
{
    int old = al_get_new_bitmap_flags();
    al_set_new_bitmap_flags(ALLEGRO_VIDEO_BITMAP | ALLEGRO_MIPMAP | ALLEGRO_MIN_LINEAR);
    return old;
}

int develop_push_video_flags_for(ALLEGRO_BITMAP *bitmap)
{
    int old = al_get_new_bitmap_flags();
    const int thin = bitmap && (al_get_bitmap_width(bitmap) < 16 || al_get_bitmap_height(bitmap) < 16);
    al_set_new_bitmap_flags(ALLEGRO_VIDEO_BITMAP | ALLEGRO_MIN_LINEAR | (thin ? 0 : ALLEGRO_MIPMAP));
    return old;
}

void develop_pop_video_flags(int old)
{
    al_set_new_bitmap_flags(old);
}

// ---- the loupe widget and its layout ----

int ui_develop_init(APP_STATE *app, int window_id)
{
    if (!app || !app->gui) return -1;
    Q_GUI_CTX *ctx = app->gui;
    dv.loupe = q_gui_add_custom(ctx, window_id, 0, 0, 16, 16, draw_loupe, app);
    if (dv.loupe < 0) {
        q_log(LOG_ERR, "cannot create the loupe widget");
        return -1;
    }
    dv.hbar = q_gui_add_scrollbar(ctx, window_id, 0, 0, 16, 16, 0, 0, 1.0, 1.0, ui_develop_on_scroll, ctx);
    dv.vbar = q_gui_add_scrollbar(ctx, window_id, 0, 0, 16, 16, 1, 0, 1.0, 1.0, ui_develop_on_scroll, ctx);
    if (dv.hbar < 0 || dv.vbar < 0) {
        q_log(LOG_ERR, "cannot create the preview scrollbars");
        return -1;
    }
    q_gui_widget_set_visible(ctx, dv.hbar, 0);
    q_gui_widget_set_visible(ctx, dv.vbar, 0);
    dv.zoom = 1.0f;
    dv.fit = 1;
    dv.ui_scale = app->ui_scale > 0 ? app->ui_scale : 1.0f;
    return 0;
}

void ui_develop_layout(APP_STATE *app, float x, float y, float w, float h)
{
    if (!app || !app->gui || dv.loupe < 0) return;
    dv.area_x = x;
    dv.area_y = y;
    dv.area_w = w;
    dv.area_h = h;
    dv.ui_scale = app->ui_scale > 0 ? app->ui_scale : 1.0f;
    if (dv.hbar >= 0 && dv.vbar >= 0) ui_develop_layout_scrollbars(app->gui);
}

void _ui_develop_set_view(float x, float y, float w, float h)
{
    dv.view_x = x;
    dv.view_y = y;
    dv.view_w = w;
    dv.view_h = h;
}

void _ui_develop_set_shown(int w, int h, int view_state, float preview_scale)
{
    if (dv.shown) al_destroy_bitmap(dv.shown);
    int old = al_get_new_bitmap_flags();
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    dv.shown = w > 0 && h > 0 ? al_create_bitmap(w, h) : NULL;
    al_set_new_bitmap_flags(old);
    dv.view_state = view_state;
    dv.preview_scale = preview_scale;
}

ALLEGRO_BITMAP *_ui_develop_shown(void)
{
    return dv.shown;
}

// ---- sidecar, lens correction, auto modes, pending tools, zoom restore ----

const char *develop_file_name(const char *path)
{
    return platform_basename(path ? path : "");
}

/* Modification time (whole seconds) and size of a file, 0 and 0 when
 * unreadable. */
static void file_stamp(const char *path, int64_t *mtime, int64_t *size)
{
    *mtime = 0;
    *size = 0;
    struct stat st;
    if (!path || stat(path, &st) != 0) return;
    *mtime = (int64_t)st.st_mtime;
    *size = (int64_t)st.st_size;
}

/* What a kept picture is checked against (DEVELOP_FILE_STAMP); all 0 when
 * the file cannot be read. */
static void kept_stamp(const char *path, DEVELOP_FILE_STAMP *stamp)
{
    struct stat st;
    memset(stamp, 0, sizeof *stamp);
    if (stat(path, &st) != 0) return;
    stamp->mtime_ns = (int64_t)st.st_mtim.tv_sec * 1000000000 + (int64_t)st.st_mtim.tv_nsec;
    stamp->ctime_ns = (int64_t)st.st_ctim.tv_sec * 1000000000 + (int64_t)st.st_ctim.tv_nsec;
    stamp->device = (uint64_t)st.st_dev;
    stamp->inode = (uint64_t)st.st_ino;
    stamp->size = (int64_t)st.st_size;
}

static int same_stamp(const DEVELOP_FILE_STAMP *a, const DEVELOP_FILE_STAMP *b)
{
    return a->mtime_ns == b->mtime_ns && a->ctime_ns == b->ctime_ns && a->device == b->device &&
           a->inode == b->inode && a->size == b->size;
}

static void load_sidecar(APP_STATE *app, const char *path)
{
    int rc;
    if (dv.version == 0) {
        rc = sidecar_read_all(path, &dv.edit, &dv.meta);
    } else {
        rc = sidecar_read_all(path, NULL, &dv.meta);
        if (rc == SIDECAR_OK || rc == SIDECAR_ERR_MISSING)
            rc = sidecar_version_read(path, dv.version, &dv.edit, NULL, 0);
    }
    if (rc != SIDECAR_OK && rc != SIDECAR_ERR_MISSING) {
        q_log(LOG_ERR, "%s: %s", path, sidecar_strerror(rc));
        edit_params_init(&dv.edit);
        meta_clear(&dv.meta);
    }
    if (rc == SIDECAR_ERR_MISSING && dv.version == 0 && app && app->settings.lens_auto_new) dv.edit.lens_auto = 1;
    if (rc == SIDECAR_OK && !edit_params_is_default(&dv.edit))
        q_log(LOG_NOTICE, "%s: opened with its saved edit", develop_file_name(path));
    PHOTO_META own;
    meta_clear(&own);
    if (meta_from_file(path, &own, NULL, NULL, NULL) == 0) meta_fill_missing(&dv.meta, &own);
    edit_history_free(&dv.history);
    dv.history = edit_history_new(&dv.edit);
}

static void apply_lens_auto(void)
{
    if (!dv.raw || !dv.edit.lens_auto || dv.raw->developed) return;
    EDIT_LENS correction;
    char name[96];
    if (lens_correction_find(dv.raw->make, dv.raw->model, dv.raw->lens, dv.raw->focal_length, dv.raw->aperture,
                             &correction, name, sizeof name) == 0)
        lens_profile_apply(&correction, name, &dv.edit);
}

static void run_pending_auto(APP_STATE *app)
{
    if (!dv.raw || !dv.base || dv.edit.auto_pending == 0) return;
    char message[384];
    /* in place: a copy of the edit on the UI thread's stack is 90 KB the
     * stack may not have when memory runs short */
    edit_auto_run(dv.raw, dv.base, &dv.edit, dv.edit.auto_pending, message, sizeof message);
    if (!dv.history || dv.history->count < 2) {
        if (dv.history)
            edit_history_reset(dv.history, &dv.edit);
        else
            dv.history = edit_history_new(&dv.edit);
    } else {
        edit_history_push(dv.history, &dv.edit, 35);
    }
    dv.dirty = 1;
    if (message[0]) develop_claim(app, message);
}

/* The crop, straighten and guides tools switched on again after an
 * opening, as far as this view has them. */
static void restore_tools(APP_STATE *app)
{
    int bits = dv.pending_tools;
    dv.pending_tools = 0;
    if (!bits || !dv.raw) return;
    int changed = 0;
    if ((bits & DEVELOP_TOOL_CROP) && !dv.crop_tool) {
        dv.crop_tool = 1;
        dv.crop_before = dv.edit.crop; /* what cancelling puts back */
        dv.change_time = develop_now();
        if (app) app->relayout = 1;
        ui_develop_render(app, 1);
        ui_develop_update_title();
        changed = 1;
    }
    if (bits & DEVELOP_TOOL_STRAIGHTEN) {
        dv.straighten = 1;
        dv.guides = 0;
        changed = 1;
    }
    if (bits & DEVELOP_TOOL_GUIDES) {
        dv.guides = dv.crop_tool ? 1 : 0;
        changed = 1;
    }
    if (changed && app) q_gui_mark_dirty(app->gui);
}

void develop_restore_zoom(APP_STATE *app)
{
    float bw, bh;
    develop_shown_size(&bw, &bh);
    /* without a picture (its render is a job still out) there is nothing
     * to fit or centre yet: the first picture taken does it */
    dv.zoom_due = !dv.shown;
    if (dv.carry) {
        dv.centre_x = dv.carry_cx * bw;
        dv.centre_y = dv.carry_cy * bh;
        dv.fit = dv.carry_fit;
        if (dv.fit)
            dv.zoom = develop_fit_zoom();
        else if (dv.view_state == 2 && dv.preview_scale > 0)
            dv.zoom = dv.carry_zoom / dv.preview_scale;
        else if (dv.view_w > 0 && dv.view_h > 0 && bw > 0 && bh > 0)
            dv.zoom = dv.carry_rel * develop_fit_zoom();
        else
            dv.zoom = dv.carry_rel;
        dv.centre_x = fminf(fmaxf(dv.centre_x, 0.0f), bw);
        dv.centre_y = fminf(fmaxf(dv.centre_y, 0.0f), bh);
    } else {
        dv.centre_x = bw / 2.0f;
        dv.centre_y = bh / 2.0f;
        dv.fit = 1;
        dv.zoom = develop_fit_zoom();
    }
    ui_develop_layout_scrollbars(develop_ctx(app));
    ui_develop_update_title();
}

/* What follows a decoded photograph: lens correction, auto modes, tools. */
void develop_after_decode(APP_STATE *app)
{
    /* what this photograph starts with when it was never edited: the
     * default edit and, when the setting asks for it, its lens looked up */
    edit_params_init(&dv.fresh);
    if (app && app->settings.lens_auto_new) dv.fresh.lens_auto = 1;
    if (dv.fresh.lens_auto && dv.raw && !dv.raw->developed) {
        EDIT_LENS correction;
        char name[96];
        if (lens_correction_find(dv.raw->make, dv.raw->model, dv.raw->lens, dv.raw->focal_length, dv.raw->aperture,
                                 &correction, name, sizeof name) == 0)
            lens_profile_apply(&correction, name, &dv.fresh);
    }
    dv.fresh_set = 1;
    apply_lens_auto();
    run_pending_auto(app);
    restore_tools(app);
}

// ---- opening, develop results, closing, kept photographs ----

static void kept_free_entry(DEVELOP_KEPT *k)
{
    develop_retire_image(&k->reduced);
    develop_retire_image(&k->base);
    develop_retire_raw(&k->raw);
}

static void kept_remove(int i)
{
    memmove(&dv.kept[i], &dv.kept[i + 1], (size_t)(dv.kept_count - i - 1) * sizeof dv.kept[0]);
    dv.kept_count--;
    memset(&dv.kept[dv.kept_count], 0, sizeof dv.kept[0]);
}

/* Takes the kept entry of path when its file is unchanged; a stale entry
 * is freed. 1 when raw, base and reduced were taken. */
static int kept_take(const char *path)
{
    if (!path[0] || dv.kept_count == 0) return 0;
    DEVELOP_FILE_STAMP now;
    kept_stamp(path, &now);
    for (int i = 0; i < dv.kept_count; i++) {
        DEVELOP_KEPT *k = &dv.kept[i];
        if (strcmp(k->path, path) != 0) continue;
        int taken = 0;
        if (same_stamp(&k->stamp, &now)) {
            dv.raw = k->raw;
            dv.base = k->base;
            dv.reduced = k->reduced;
            k->raw = NULL;
            k->base = k->reduced = NULL;
            taken = 1;
        } else {
            kept_free_entry(k);
        }
        kept_remove(i);
        return taken;
    }
    return 0;
}

int ui_develop_drop_kept(void)
{
    while (dv.kept_count > 0) {
        kept_free_entry(&dv.kept[dv.kept_count - 1]);
        memset(&dv.kept[dv.kept_count - 1], 0, sizeof dv.kept[0]);
        dv.kept_count--;
    }
    return 0;
}

void ui_develop_close(APP_STATE *app)
{
    /* the last try, whatever the retry's back-off says; a failure here is
     * the edit's last word, so it is logged even in a hushed run */
    if (dv.open && dv.dirty && ui_develop_save(app) != 0)
        q_log(LOG_ERR, "%s: closed with its last edit not written: %s; %s", dv.path, dv.save_cause,
              dv.recovery_stale ? "no recovery copy holds it" : "the recovery copy holds it");
    char path[DEVELOP_PATH_SIZE];
    memcpy(path, dv.path, sizeof path);
    dv.path[0] = 0;
    dv.open = 0;
    dv.render_failure[0] = 0;
    dv.open_failure[0] = 0;
    develop_drop_claim(app); /* said of the photograph that goes */
    ui_histogram_clear(app);

    if (dv.clip_overlay) al_destroy_bitmap(dv.clip_overlay);
    dv.clip_overlay = NULL;
    develop_drop_before_bitmap();
    dv.view_state = 0;
    dv.develop_pending = 0;
    dv.full_pending = 0;
    if (dv.shown) al_destroy_bitmap(dv.shown);
    dv.shown = NULL;
    dv.zoom_due = 0;
    develop_drop_last_render();
    dv.render_wanted = 0;
    develop_retire_image(&dv.full);

    int keep = app ? app->settings.develop_keep : 0;
    if (keep > DEVELOP_KEPT_MAX) keep = DEVELOP_KEPT_MAX;
    if (dv.raw && keep > 0 && path[0]) {
        if (dv.reduced && dv.base) {
            for (int i = 0; i < dv.kept_count; i++) {
                if (strcmp(dv.kept[i].path, path) == 0) {
                    kept_free_entry(&dv.kept[i]);
                    kept_remove(i);
                    break;
                }
            }
            while (dv.kept_count >= keep) {
                kept_free_entry(&dv.kept[dv.kept_count - 1]);
                memset(&dv.kept[dv.kept_count - 1], 0, sizeof dv.kept[0]);
                dv.kept_count--;
            }
            memmove(&dv.kept[1], &dv.kept[0], (size_t)dv.kept_count * sizeof dv.kept[0]);
            DEVELOP_KEPT *k = &dv.kept[0];
            memset(k, 0, sizeof *k);
            memcpy(k->path, path, sizeof k->path);
            /* the file as it was when this picture was read from it: a
             * file replaced since then is not this picture's */
            k->stamp = dv.opened;
            k->raw = dv.raw;
            k->base = dv.base;
            k->reduced = dv.reduced;
            dv.raw = NULL;
            dv.base = dv.reduced = NULL;
            dv.kept_count++;
        }
    } else {
        develop_retire_image(&dv.reduced);
        develop_retire_image(&dv.base);
    }
    memset(&dv.opened, 0, sizeof dv.opened);
    dv.followed = 0;
    edit_history_free(&dv.history);
    develop_retire_image(&dv.reduced);
    develop_retire_image(&dv.base);
    develop_retire_raw(&dv.raw);

    /* no tool of the photograph that went stays on for the next: a
     * running colour pick ends (its done function puts its button back),
     * the white picker, spot and region editing go off */
    ui_develop_cancel_pick(app);
    dv.spot_mode = dv.spot_kind = dv.region_mode = 0;
    edit_params_init(&dv.edit);
    dv.fresh_set = 0;
    meta_clear(&dv.meta);
    dv.before_view = dv.crop_tool = dv.straighten = dv.guides = 0;
    dv.split_drag = dv.crop_edges = dv.crop_moving = dv.crop_drawing = 0;
    dv.straighten_drag = dv.guide_drag = dv.guide_count = 0;
    dv.selected_spot = dv.selected_region = -1;
    dv.spot_drag = dv.region_drag = 0;
    ui_develop_drop_drag_preview();
    dv.dragged_handle = -1;
    dv.handle_count = dv.stamp_valid = dv.brush_sign = 0;
    dv.render_pending = dv.quick_pending = dv.redisplay_pending = 0;
    dv.quick_owner = NULL;
    dv.dirty = 0;
    dv.synced = dv.save_error_said = dv.recovery_stale = 0;
    dv.save_failed_at = 0;
    dv.save_error[0] = 0;
    dv.save_cause[0] = 0;
    dv.title[0] = 0;
    dv.title_zoom = 0;
    dv.preview_scale = 1.0f;
    dv.zoom = 1.0f;
    dv.fit = 1;
    dv.centre_x = dv.centre_y = 0;
    dv.panning = 0;
}

/* Same file: another version swaps only the edit. */
static int open_same_file(APP_STATE *app, int version)
{
    if (version != dv.version) {
        if (dv.dirty) ui_develop_save(app);
        dv.version = version;
        load_sidecar(app, dv.path);
        dv.dirty = 0;
        if (dv.raw) ui_develop_render(app, 1);
        ui_develop_update_title();
        q_gui_mark_dirty(develop_ctx(app));
    }
    return 0;
}

static void carry_zoom(APP_STATE *app)
{
    float bw, bh;
    develop_shown_size(&bw, &bh);
    if (app->settings.preserve_zoom && dv.view_state == 2 && dv.shown && dv.preview_scale > 0) {
        dv.carry = 1;
        dv.carry_fit = dv.fit;
        dv.carry_zoom = dv.zoom * dv.preview_scale;
        int sized = dv.view_w > 0 && dv.view_h > 0 && bw > 0 && bh > 0;
        dv.carry_rel = sized ? dv.zoom / develop_fit_zoom() : dv.zoom;
        dv.carry_cx = bw > 0 ? dv.centre_x / bw : 0.5f;
        dv.carry_cy = bh > 0 ? dv.centre_y / bh : 0.5f;
    } else if (app->settings.preserve_zoom && dv.carry) {
        /* the previous photograph never finished opening: carry its zoom again */
    } else {
        dv.carry = 0;
        dv.carry_fit = 1;
        dv.carry_zoom = dv.carry_rel = 1.0f;
        dv.carry_cx = dv.carry_cy = 0.5f;
    }
}

/* Opening on the UI thread, when no develop job can be queued. */
static int open_now(APP_STATE *app, const char *path)
{
    dv.raw = img_open_view(path, &dv.base, dv.title, sizeof dv.title);
    if (!dv.raw) {
        q_log(LOG_ERR, "%s", dv.title);
        dv.path[0] = 0;
        dv.open = 0;
        q_gui_text_cut(dv.title, Q_GUI_FIT_MESSAGE, dv.open_failure, sizeof dv.open_failure);
        return -1;
    }
    int e = dv.preview_edge;
    dv.reduced = pipe_image_reduce(dv.base, (uint32_t)e, (uint32_t)e);
    if (!dv.reduced) {
        char title[DEVELOP_TITLE_SIZE];
        snprintf(title, sizeof title, "%.180s: %s", path, PIPE_FAILED_TEXT);
        ui_develop_close(app);
        memcpy(dv.title, title, sizeof title);
        q_gui_text_cut(title, Q_GUI_FIT_MESSAGE, dv.open_failure, sizeof dv.open_failure);
        return -1;
    }
    develop_after_decode(app);
    if (ui_develop_render_now(app, 0) != 0) {
        snprintf(dv.title, sizeof dv.title, "%.180s: cannot build the preview", path);
        return -1;
    }
    return 0;
}

int ui_develop_open_version(APP_STATE *app, const char *path, int version)
{
    if (!path || version < 0 || !app) return -1;
    if (dv.open && strcmp(dv.path, path) == 0) return open_same_file(app, version);
    carry_zoom(app);
    int tools = (dv.crop_tool ? DEVELOP_TOOL_CROP : 0) | (dv.straighten ? DEVELOP_TOOL_STRAIGHTEN : 0) |
                (dv.guides ? DEVELOP_TOOL_GUIDES : 0);

    /* the kept entry is looked up before closing, so that the photograph
     * being closed (kept anew) is never the one taken */
    RAW_IMAGE *kraw = NULL;
    PIPE_IMAGE *kbase = NULL, *kreduced = NULL;
    int kept = 0;
    {
        RAW_IMAGE *r = dv.raw;
        PIPE_IMAGE *b = dv.base, *rd = dv.reduced;
        dv.raw = NULL;
        dv.base = dv.reduced = NULL;
        kept = kept_take(path);
        kraw = dv.raw;
        kbase = dv.base;
        kreduced = dv.reduced;
        dv.raw = r;
        dv.base = b;
        dv.reduced = rd;
    }
    dv.last_open_kept = kept;
    ui_develop_close(app);
    /* before anything is read of it: a file replaced from here on is seen
     * as another when the picture comes to be kept */
    kept_stamp(path, &dv.opened);

    dv.open = 1;
    snprintf(dv.path, sizeof dv.path, "%s", path);
    dv.serial++;
    dv.wait_since = develop_now();
    dv.version = version;
    dv.pending_tools = tools;
    dv.quick_owner = app;
    load_sidecar(app, path);
    dv.dirty = 0;

    if (kept) {
        dv.raw = kraw;
        dv.base = kbase;
        dv.reduced = kreduced;
        develop_after_decode(app);
        if (ui_develop_render(app, 1) != 0) {
            snprintf(dv.title, sizeof dv.title, "%.180s: cannot build the preview", develop_file_name(path));
            return -1;
        }
    } else if (develop_submit_develop(dv.serial, path, dv.preview_edge) == 0) {
        dv.develop_pending = 1;
        int64_t mtime, size;
        file_stamp(path, &mtime, &size);
        ALLEGRO_BITMAP *thumb = thumb_cache_load(path, mtime, size, thumb_cache_edit_hash(path, version),
                                                 app->settings.cache_preview_edge);
        if (thumb) {
            int old = develop_push_video_flags_for(thumb);
            al_convert_bitmap(thumb);
            develop_pop_video_flags(old);
            dv.shown = thumb;
            dv.view_state = 1;
            dv.preview_scale = 1.0f;
            develop_restore_zoom(app);
        } else {
            dv.view_state = 0;
            snprintf(dv.title, sizeof dv.title, "%.180s: opening...", develop_file_name(path));
        }
        q_gui_mark_dirty(develop_ctx(app));
        return 0;
    } else if (open_now(app, path) != 0) {
        return -1;
    }
    dv.view_state = 2;
    develop_restore_zoom(app);
    q_gui_mark_dirty(develop_ctx(app));
    return 0;
}

int ui_develop_open(APP_STATE *app, const char *path)
{
    return ui_develop_open_version(app, path, 0);
}

int ui_develop_follow_version(APP_STATE *app, const char *path, int version)
{
    const int same = dv.open && path && strcmp(dv.path, path) == 0;
    const int rc = ui_develop_open_version(app, path, version);
    if (!same) dv.followed = 1; /* this opening's own: a new opening clears it */
    return rc;
}

// ---- title, notices, accessors ----

void ui_develop_update_title(void)
{
    char missing[160] = "";
    char text[120];
    int n = plugin_host_missing(&dv.edit, text, sizeof text);
    if (n == 1)
        snprintf(missing, sizeof missing, "%s | ", text);
    else if (n > 1)
        snprintf(missing, sizeof missing, "%s, and %d more effect%s | ", text, n - 1, n - 1 == 1 ? "" : "s");
    if (!dv.raw) {
        dv.title_zoom = 0;
        if (dv.open)
            snprintf(dv.title, sizeof dv.title, "%.180s: opening...", develop_file_name(dv.path));
        else
            dv.title[0] = 0;
        return;
    }
    dv.title_zoom = dv.zoom;
    /* the whole name (its bytes that are not UTF-8 escaped): the line it
     * stands in shortens it to its room */
    char name[1024];
    ui_text_file_name(dv.path, sizeof name - 1, name, sizeof name);
    /* edited: changed from what the photograph started with, never
     * edited (its automatic lens correction is not an edit) */
    const int edited = !edit_params_is_default(&dv.edit) && !(dv.fresh_set && edit_params_equal(&dv.edit, &dv.fresh));
    const char *state = dv.before_view ? " | before" : edited ? " | edited" : "";
    const char *black = dv.raw->black_measured ? " | black level measured" : "";
    double percent = dv.preview_scale > 0 ? dv.zoom * dv.preview_scale * 100.0 : dv.zoom * 100.0;
    char full[DEVELOP_TITLE_SIZE];
    if (dv.raw->make[0] || dv.raw->iso > 0) {
        char exposure[64];
        ui_browser_format_exposure(dv.raw->iso, dv.raw->aperture, dv.raw->shutter, exposure, sizeof exposure);
        char camera[64];
        char shown_make[21], shown_model[41];
        snprintf(shown_make, sizeof shown_make, "%.20s", dv.raw->make);
        snprintf(shown_model, sizeof shown_model, "%.40s", dv.raw->model);
        snprintf(full, sizeof full, "%s%s | %s | %ux%u | %s | %.0f%%%s%s", missing, name,
                 ui_text_camera(shown_make, shown_model, camera, sizeof camera), dv.raw->width, dv.raw->height,
                 exposure, percent, state, black);
    } else {
        snprintf(full, sizeof full, "%s%s | %ux%u | %.0f%%%s%s", missing, name, dv.raw->width, dv.raw->height, percent,
                 state, black);
    }
    q_gui_text_cut(full, Q_GUI_FIT_MESSAGE, dv.title, sizeof dv.title);
}

const char *ui_develop_title(void)
{
    return dv.title;
}

int ui_develop_title_name(size_t *at, size_t *length)
{
    char name[1024];
    ui_text_file_name(dv.path, sizeof name - 1, name, sizeof name);
    const char *found = name[0] ? strstr(dv.title, name) : NULL;
    if (!found) return 0;
    if (at) *at = (size_t)(found - dv.title);
    if (length) *length = strlen(name);
    return 1;
}

double ui_develop_show_notice(APP_STATE *app, const char *text)
{
    snprintf(dv.notice, sizeof dv.notice, "%s", text ? text : "");
    dv.notice_until = develop_now() + DEVELOP_NOTICE_SECONDS;
    q_gui_mark_dirty(develop_ctx(app));
    return dv.notice_until;
}

const char *ui_develop_current_notice(void)
{
    return develop_now() < dv.notice_until ? dv.notice : "";
}

int ui_develop_is_open(void)
{
    return dv.open;
}

const char *ui_develop_path(void)
{
    return dv.open ? dv.path : NULL;
}

int ui_develop_version(void)
{
    return dv.open ? dv.version : 0;
}

int ui_develop_state(void)
{
    ui_develop_quick_render();
    return dv.view_state;
}

const RAW_IMAGE *ui_develop_raw(void)
{
    return dv.raw;
}

const PIPE_IMAGE *ui_develop_base_image(void)
{
    return dv.base;
}

const EDIT_PARAMS *ui_develop_edit(void)
{
    return dv.open ? &dv.edit : NULL;
}

int ui_develop_last_open_kept(void)
{
    return dv.last_open_kept;
}

int ui_develop_kept_count(void)
{
    return dv.kept_count;
}

int ui_develop_output_size(float *w, float *h)
{
    if (!w || !h || !dv.raw || dv.raw->width == 0 || dv.raw->height == 0) return 0;
    GEOMETRY_MAP map;
    st_geometry_prepare(&map, &dv.edit, dv.raw->flip, (float)dv.raw->width, (float)dv.raw->height);
    int ow, oh;
    st_geometry_output_size(&map, &ow, &oh);
    if (ow <= 0 || oh <= 0) return 0;
    *w = (float)ow;
    *h = (float)oh;
    return 1;
}

int ui_develop_has_camera_matrix(void)
{
    if (!dv.raw) return 0;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            if (dv.raw->cam_xyz[i][j] != 0) return 1;
    return 0;
}

int ui_develop_as_shot_white(float *temperature, float *tint)
{
    if (!dv.raw || !temperature || !tint) return -1;
    float xyz_to_cam[9];
    for (int i = 0; i < 9; i++) xyz_to_cam[i] = dv.raw->cam_xyz[i / 3][i % 3];
    WB_CAMERA camera;
    wb_camera_init(xyz_to_cam, dv.raw->cam_mul, &camera);
    /* the converter takes the as-shot red, green and blue */
    const float as_shot[3] = {camera.gains[0], camera.gains[1], camera.gains[2]};
    float out[2];
    int rc = wb_gains_to_temperature(&camera, as_shot, out);
    *temperature = out[0];
    *tint = out[1];
    return rc;
}
