/* ui_browser_paste: the browser's settings clipboard - a whole edit and
 * the mask that says which of its settings count - with copy, paste and
 * sync. Copy fills it from the edit open in the loupe or from the cursor
 * frame's sidecar; paste writes the masked settings onto the chosen
 * photographs (or the cursor's, or every shown one) and sync writes one
 * photograph's masked settings straight onto the other chosen ones, both
 * through change_each, so the develop view follows and auto work is queued
 * as for every batch change. A paste into the open photograph goes through
 * the develop view's change path only. A crop that the crop bar held to a
 * fixed shape when it was copied (or synced) keeps that shape in pixels on
 * every target, whatever the target's own shape: its frame is the develop
 * view's for the photograph it shows decoded, else read from the file's
 * header.
 *
 * UI thread only. The clipboard is file-static: empty at start, never
 * saved, kept across folder changes. In every paste the copied edit is the
 * source and the photograph's edit the target. */
#include "ui_browser.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "app/app_state.h"
#include "app/task.h"
#include "edit/edit_params.h"
#include "plugin/plugin_host.h"
#include "pipe/geometry.h"
#include "q_log.h"
#include "raw/raw_info.h"
#include "sidecar/sidecar.h"
#include "ui/ui_adjust.h"
#include "ui/ui_crop.h"
#include "ui/ui_develop.h"
#include "ui_browser_int.h"

static SETTINGS_CLIPBOARD clipboard;

void _ui_browser_clipboard_forget(void)
{
    memset(&clipboard, 0, sizeof clipboard);
}

const SETTINGS_CLIPBOARD *ui_browser_clipboard(void)
{
    return &clipboard;
}

// ---- a crop held to a shape ----

/* 1 when mask takes the crop rectangle. */
static int takes_crop(const EDIT_COPY_MASK *mask)
{
    for (int i = 0; i < edit_copy_item_count(); i++)
        if (edit_copy_item_section((unsigned)i) == EDIT_SECTION_CROP &&
            strcmp(edit_copy_item_label((unsigned)i), "Crop") == 0)
            return (mask->items[i / 64] >> (i % 64)) & 1u;
    return 0;
}

/* The full frame in pixels that edit gives the photograph at path: the
 * develop view's when it shows that photograph decoded, else read from
 * the file's header, so that a paste while the view is still opening a
 * target (its thumbnail shown, the decode on its way) or busy on another
 * photograph takes the target's own frame all the same. 1, or 0 when it
 * cannot be told. */
static int frame_of(const char *path, const EDIT_PARAMS *edit, float *fw, float *fh)
{
    const char *open = ui_develop_is_open() ? ui_develop_path() : NULL;
    if (open && path && strcmp(open, path) == 0 && ui_develop_frame_size(edit, fw, fh)) return 1;
    RAW_INFO info;
    if (!path || raw_read_info(path, &info) != 0 || info.width == 0 || info.height == 0) return 0;
    EDIT_PARAMS *frame = new (std::nothrow) EDIT_PARAMS(*edit);
    if (!frame) return 0;
    memset(&frame->crop, 0, sizeof frame->crop);
    GEOMETRY_MAP map;
    st_geometry_prepare(&map, frame, info.flip, (float)info.width, (float)info.height);
    delete frame;
    int w = 0, h = 0;
    st_geometry_output_size(&map, &w, &h);
    if (w <= 0 || h <= 0) return 0;
    *fw = (float)w;
    *fh = (float)h;
    return 1;
}

/* Within half a per cent of a shape: a crop made to a held shape carries
 * it to a few millionths (as the develop view judges it). */
#define HELD_SHAPE 0.005f

/* The shape in pixels the crop of edit (of the photograph at path) is held
 * to: the crop bar's fixed shape, or its other way round, when the crop
 * has it; 0 when it has not, when the bar holds none or the frame cannot
 * be told. */
static float held_shape(const char *path, const EDIT_PARAMS *edit)
{
    const float ratio = ui_crop_held_ratio();
    const EDIT_CROP c = edit->crop;
    float fw, fh;
    if (!(ratio > 0.0f) || !(c.w > 0.0f) || !(c.h > 0.0f) || !frame_of(path, edit, &fw, &fh)) return 0.0f;
    const float r = (c.w * fw) / (c.h * fh);
    if (std::fabs(std::log(r / ratio)) < HELD_SHAPE) return ratio;
    if (std::fabs(std::log(r * ratio)) < HELD_SHAPE) return 1.0f / ratio;
    return 0.0f;
}

/* A pasted crop held to shape keeps that shape on the target's frame:
 * the same centre and area, fitted inside it. */
static void hold_shape(const char *path, EDIT_PARAMS *edit, float shape)
{
    float fw, fh;
    if (!(shape > 0.0f) || !(edit->crop.w > 0.0f) || !(edit->crop.h > 0.0f) || !frame_of(path, edit, &fw, &fh))
        return;
    const EDIT_CROP pasted = edit->crop;
    ui_develop_crop_reshape(&pasted, shape, fw, fh, &edit->crop);
}

void paste_change(EDIT_PARAMS *edit, const char *path, void *)
{
    edit_params_paste(&clipboard.edit, edit, &clipboard.mask, plugin_host_fill_slot);
    if (clipboard.crop_shape > 0.0f && takes_crop(&clipboard.mask)) hold_shape(path, edit, clipboard.crop_shape);
}

void sync_change(EDIT_PARAMS *edit, const char *path, void *user)
{
    const SYNC_SOURCE *source = (const SYNC_SOURCE *)user;
    edit_params_paste(source->edit, edit, source->mask, plugin_host_fill_slot);
    if (source->crop_shape > 0.0f && takes_crop(source->mask)) hold_shape(path, edit, source->crop_shape);
}

// ---- copy ----

int ui_browser_copy_settings_mask(APP_STATE *app, const EDIT_COPY_MASK *mask)
{
    if (!app || !mask || edit_copy_mask_count(mask) == 0) return 0;
    EDIT_PARAMS *edit = new (std::nothrow) EDIT_PARAMS;
    if (!edit) return 0;
    const EDIT_PARAMS *open = ui_develop_edit();
    const char *source = NULL;
    if (app->view == 1 && ui_develop_is_open() && open) {
        *edit = *open;
        source = ui_develop_path();
    } else {
        const char *cursor = ui_browser_cursor_path();
        source = cursor;
        if (!cursor) {
            delete edit;
            return 0;
        }
        /* the sidecar must hold what the loupe shows of that frame */
        if (ui_browser_is_open_photograph(cursor, ui_browser_cursor_version())) ui_develop_save_if_dirty(app);
        if (!ui_browser_read_cursor_edit(edit)) {
            q_log(LOG_ERR, "copy: %s: the sidecar could not be read", cursor);
            delete edit;
            return 0;
        }
    }
    clipboard.edit = *edit;
    clipboard.mask = *mask;
    clipboard.filled = 1;
    clipboard.crop_shape = takes_crop(mask) ? held_shape(source, edit) : 0.0f;
    delete edit;
    ui_browser_update_status();
    return 1;
}

int ui_browser_copy_settings(APP_STATE *app, int sections)
{
    EDIT_COPY_MASK *mask = new (std::nothrow) EDIT_COPY_MASK;
    if (!mask) return 0;
    edit_copy_mask_from_sections(mask, sections & 1023);
    const int ok = ui_browser_copy_settings_mask(app, mask);
    delete mask;
    return ok;
}

int ui_browser_copy_all_settings(APP_STATE *app)
{
    return ui_browser_copy_settings(app, 1023);
}

int ui_browser_clipboard_full(void)
{
    return clipboard.filled && edit_copy_mask_count(&clipboard.mask) > 0;
}

int ui_browser_clipboard_sections(void)
{
    if (!ui_browser_clipboard_full()) return 0;
    return edit_copy_mask_sections(&clipboard.mask, &clipboard.edit, NULL);
}

// ---- paste ----

int ui_browser_paste_settings(APP_STATE *app, int all_shown)
{
    if (!app || !ui_browser_clipboard_full() || bs.item_count <= 0) return 0;
    int *list = new (std::nothrow) int[UI_BROWSER_BATCH_MAX];
    if (!list) return 0;
    int n = 0, total = 0;
    for (int i = 0; i < bs.item_count; i++) {
        if (!all_shown && bs.chosen_count > 0 && !bs.items[i].chosen) continue;
        if (!all_shown && bs.chosen_count <= 0 && i != bs.cursor) continue;
        total++;
        if (n < UI_BROWSER_BATCH_MAX) list[n++] = i;
    }
    int written = 0;
    if (n > 0) {
        written = ui_browser_change_batch(app, list, n, total, NULL, paste_change, NULL, 22);
        q_log(LOG_NOTICE, "pasted %d setting(s) onto %d file(s)", edit_copy_mask_count(&clipboard.mask), written);
    }
    delete[] list;
    return written;
}

int ui_browser_paste_into_open(APP_STATE *app)
{
    const EDIT_PARAMS *open = ui_develop_edit();
    if (!app || !ui_browser_clipboard_full() || !ui_develop_is_open() || !open) return 0;
    EDIT_PARAMS *copy = new (std::nothrow) EDIT_PARAMS(*open);
    if (!copy) return 0;
    paste_change(copy, ui_develop_path(), NULL);
    ui_develop_apply(app, copy, 22);
    delete copy;
    ui_adjust_refresh(app);
    return 1;
}

// ---- sync ----

/* The source's path as the grid holds it: absolute when it can be made so. */
static const char *absolute(const char *path, char out[4096])
{
    if (path && path[0] != '/' && realpath(path, out)) return out;
    return path;
}

int ui_browser_sync(APP_STATE *app, const EDIT_PARAMS *edit, const char *path, int version,
                    const EDIT_COPY_MASK *mask)
{
    char full[4096];
    path = absolute(path, full);
    if (!app || !edit || !path || !mask || bs.chosen_count <= 0 || edit_copy_mask_count(mask) == 0) return 0;
    int *list = new (std::nothrow) int[UI_BROWSER_BATCH_MAX];
    if (!list) return 0;
    int n = 0, total = 0;
    for (int i = 0; i < bs.item_count; i++) {
        if (!bs.items[i].chosen) continue;
        const BROWSER_ENTRY &e = bs.items[i].entry;
        if (e.version == version && strcmp(e.path, path) == 0) continue;
        total++;
        if (n < UI_BROWSER_BATCH_MAX) list[n++] = i;
    }
    /* the source is copied first: a target may be the edit it points into */
    SYNC_SOURCE *source = new (std::nothrow) SYNC_SOURCE;
    EDIT_PARAMS *from = new (std::nothrow) EDIT_PARAMS(*edit);
    EDIT_COPY_MASK *taken = new (std::nothrow) EDIT_COPY_MASK(*mask);
    int written = 0;
    if (n > 0 && source && from && taken) {
        source->edit = from;
        source->mask = taken;
        source->crop_shape = takes_crop(taken) ? held_shape(path, from) : 0.0f;
        written = ui_browser_change_batch(app, list, n, total, NULL, sync_change, source, 22);
        q_log(LOG_NOTICE, "synced %d setting(s) onto %d file(s)", edit_copy_mask_count(mask), written);
    }
    delete taken;
    delete from;
    delete source;
    delete[] list;
    return written;
}

int ui_browser_sync_count(APP_STATE *app, const char *path, int version)
{
    char full[4096];
    path = absolute(path, full);
    if (!app || !path || bs.chosen_count <= 0) return 0;
    int count = 0, source_chosen = 0;
    for (int i = 0; i < bs.item_count; i++) {
        if (!bs.items[i].chosen) continue;
        const BROWSER_ENTRY &e = bs.items[i].entry;
        if (e.version == version && strcmp(e.path, path) == 0) source_chosen = 1;
        else count++;
    }
    return source_chosen ? count : 0;
}

int ui_browser_acted_count(APP_STATE *app)
{
    (void)app;
    if (!bs.built) return 0;
    return bs.chosen_count > 0 ? bs.chosen_count : bs.item_count;
}

// ---- the copy and paste keys ----

int ui_browser_clipboard_key(APP_STATE *app, const char *action)
{
    if (!app || !action) return 0;
    if (strcmp(action, "copy-settings") == 0) {
        if (ui_browser_copy_all_settings(app)) app_state_set_status(app, "every adjustment copied");
        return 1;
    }
    const int all = strcmp(action, "paste-settings-all") == 0;
    if (!all && strcmp(action, "paste-settings") != 0) return 0;
    char text[96];
    if (!all && app->view == 1 && ui_develop_is_open()) {
        app_state_set_status(app, ui_browser_paste_into_open(app) ? "adjustments pasted onto this photograph"
                                                                  : "nothing copied yet");
        return 1;
    }
    if (!ui_browser_clipboard_full()) {
        app_state_set_status(app, "nothing copied yet");
        return 1;
    }
    app_state_set_status(app, "");
    const int n = ui_browser_paste_settings(app, all);
    /* a refusal or a partial paste has said so already */
    if (ui_browser_batch_note()[0] || (n == 0 && app->status[0])) return 1;
    if (n > 0) snprintf(text, sizeof text, "adjustments pasted onto %d file%s", n, n == 1 ? "" : "s");
    else snprintf(text, sizeof text, "nothing to paste onto");
    app_state_set_status(app, text);
    return 1;
}
