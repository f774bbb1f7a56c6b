/* ui_crop: the crop panel (see ui_crop.h). UI thread; one file-static
 * record of widget ids. Every change of the edit is a whole copy of the
 * open edit handed to ui_develop_apply; the panel never writes the open
 * edit itself.
 *
 * Sections: building and showing; layout; the aspect; refresh; the
 * slider and the buttons. */
#include "ui_crop.h"

#include <allegro5/allegro_font.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/app_state.h"
#include "edit/edit_params.h"
#include "pipe/geometry.h"
#include "q_gui.h"
#include "q_log.h"
#include "raw/raw_image.h"
#include "ui/ui_develop.h"

const char *const ui_crop_aspect_names[CROP_ASPECTS] = {"Free", "Original", "1:1", "3:2",
                                                        "4:3",  "5:4",      "16:9", "7:5"};
/* width / height of each item; "Original" (-1) is the photograph's own */
static const float ASPECT_RATIOS[CROP_ASPECTS] = {0.0f,         -1.0f, 1.0f,          1.5f,
                                                  4.0f / 3.0f, 1.25f, 16.0f / 9.0f, 1.4f};
#define ORIGINAL 1
#define BOX_BYTES 8

enum { BOX_X, BOX_Y, BOX_W, BOX_H, BOXES };

static struct {
    int built;
    int shown;
    APP_STATE *app;
    int aspect_combo, swap;
    int boxes[BOXES], box_labels[BOXES];
    int clear, done, cancel;
    int angle_label, slider, level, guides, upright;
    int refreshing; /* 1 while the panel writes its own widgets */
    float aspect;   /* width / height held to; 0 free */
} cp = {0, 0, NULL, -1, -1, {-1, -1, -1, -1}, {-1, -1, -1, -1}, -1, -1, -1, -1, -1, -1, -1, -1, 0, 0.0f};

void _ui_crop_forget(void)
{
    cp = {};
    cp.aspect_combo = cp.swap = cp.clear = cp.done = cp.cancel = -1;
    cp.angle_label = cp.slider = cp.level = cp.guides = cp.upright = -1;
    for (int i = 0; i < BOXES; i++) cp.boxes[i] = cp.box_labels[i] = -1;
}

static float scale_of(const APP_STATE *app)
{
    return app && app->ui_scale > 0 ? app->ui_scale : 1.0f;
}

/* Every widget id in the order of ui_crop_widgets. */
static int all_widgets(int ids[CROP_WIDGETS])
{
    const int list[CROP_WIDGETS] = {cp.aspect_combo, cp.swap,   cp.boxes[0],   cp.boxes[1],   cp.boxes[2],
                                    cp.boxes[3],     cp.clear,  cp.done,       cp.cancel,     cp.angle_label,
                                    cp.slider,       cp.level,  cp.guides,     cp.upright,    cp.box_labels[0],
                                    cp.box_labels[1], cp.box_labels[2], cp.box_labels[3]};
    memcpy(ids, list, sizeof list);
    return CROP_WIDGETS;
}

int ui_crop_widgets(int *ids, int max)
{
    if (!cp.built || !ids) return 0;
    int all[CROP_WIDGETS];
    all_widgets(all);
    int n = 0;
    for (; n < CROP_WIDGETS && n < max; n++) ids[n] = all[n];
    return n;
}

int ui_crop_aspect_combo(void)
{
    return cp.built ? cp.aspect_combo : -1;
}

int ui_crop_level_button(void)
{
    return cp.built ? cp.level : -1;
}

int ui_crop_angle_slider(void)
{
    return cp.built ? cp.slider : -1;
}

float ui_crop_aspect(void)
{
    return cp.aspect;
}

float ui_crop_held_ratio(void)
{
    if (!cp.built || !cp.app || !cp.app->gui) return 0.0f;
    const int item = q_gui_combobox_get_selected(cp.app->gui, cp.aspect_combo);
    if (item < 0 || item >= CROP_ASPECTS) return 0.0f;
    return ASPECT_RATIOS[item] > 0.0f ? ASPECT_RATIOS[item] : 0.0f;
}

// ---- building and showing ----

static int add_button(Q_GUI_CTX *ctx, int window, const char *label, const char *tip)
{
    int id = q_gui_add_button(ctx, window, label, 0, 0, 62, 22, 1, ui_crop_on_button, cp.app);
    if (id >= 0) q_gui_widget_set_tooltip(ctx, id, tip);
    return id;
}

int ui_crop_build(APP_STATE *app, int window)
{
    if (!app || !app->gui) return -1;
    if (cp.built) {
        q_log(LOG_ERR, "ui_crop_build called twice");
        return -1;
    }
    _ui_crop_forget();
    cp.app = app;
    Q_GUI_CTX *ctx = app->gui;

    cp.aspect_combo = q_gui_add_combobox(ctx, window, 0, 0, 110, 22, ui_crop_on_aspect, app);
    if (cp.aspect_combo < 0) return -1;
    for (const char *name : ui_crop_aspect_names)
        if (q_gui_combobox_add_item(ctx, cp.aspect_combo, name) < 0) return -1;
    q_gui_combobox_set_selected(ctx, cp.aspect_combo, ORIGINAL);
    q_gui_widget_set_tooltip(ctx, cp.aspect_combo,
                             "Hold the crop to a shape while you drag it or its edges. Original is the photograph's "
                             "own; Free lets it be any shape.");
    cp.swap = add_button(ctx, window, "Swap", "Turn the crop on its side, portrait to landscape and back");

    static const char *const NAMES[BOXES] = {"X", "Y", "W", "H"};
    static const char *const TIPS[BOXES] = {"Left edge of the crop, in pixels of the full frame",
                                            "Top edge of the crop, in pixels of the full frame",
                                            "Width of the crop in pixels. Taken when you press Done.",
                                            "Height of the crop in pixels. Taken when you press Done."};
    for (int i = 0; i < BOXES; i++) {
        cp.box_labels[i] = q_gui_add_label(ctx, window, NAMES[i], 0, 0, 16, 22, 1);
        cp.boxes[i] = q_gui_add_textarea(ctx, window, 0, 0, 64, 22, 0, BOX_BYTES, NULL, NULL);
        if (cp.box_labels[i] < 0 || cp.boxes[i] < 0) return -1;
        q_gui_widget_set_tooltip(ctx, cp.boxes[i], TIPS[i]);
    }
    cp.clear = add_button(ctx, window, "Clear",
                          "Clear everything the crop sets: the rectangle, the level, the perspective and its guides, "
                          "the turns and the mirrors, as one step to undo");
    cp.done = add_button(ctx, window, "Done", "Take the crop, including anything typed in the boxes");
    cp.cancel = add_button(ctx, window, "Cancel", "Leave the crop as it was before the tool was opened");
    cp.angle_label = q_gui_add_label(ctx, window, "Angle", 0, 0, 96, 22, 0);
    cp.slider = q_gui_add_slider(ctx, window, 0, 0, 100, 22, -45.0, 45.0, 0.0, 0, ui_crop_on_angle, app);
    if (cp.swap < 0 || cp.clear < 0 || cp.done < 0 || cp.cancel < 0 || cp.angle_label < 0 || cp.slider < 0)
        return -1;
    q_gui_slider_set_show_value(ctx, cp.slider, 0);
    q_gui_slider_set_increment(ctx, cp.slider, 0.1);
    q_gui_slider_set_default(ctx, cp.slider, 0.0);
    q_gui_widget_set_tooltip(ctx, cp.slider,
                             "Straighten: turn the photograph by up to 45 degrees either way. The frame is cropped to "
                             "what is still picture. Double click to put it back level.");
    cp.level = add_button(ctx, window, "Level",
                          "Then drag a line on the photograph along a horizon or an upright, and it is made level");
    cp.guides = add_button(ctx, window, "Guides",
                           "Then drag lines on the photograph along edges that should be upright or level, up to "
                           "four. Two upright lines set the vertical tilt, two level ones the horizontal tilt, and "
                           "any line the angle. Right click a line to remove it; press again to finish");
    cp.upright = add_button(ctx, window, "Upright",
                            "Find the straight edges of the photograph and make its uprights upright: the vertical "
                            "tilt and the angle. With too few uprights it levels the photograph instead. One undo "
                            "step");
    if (cp.level < 0 || cp.guides < 0 || cp.upright < 0) return -1;
    cp.built = 1;
    ui_crop_show(app, 0);
    return 0;
}

void ui_crop_show(APP_STATE *app, int shown)
{
    if (!cp.built || !app || !app->gui) return;
    cp.shown = shown ? 1 : 0;
    int ids[CROP_WIDGETS];
    all_widgets(ids);
    for (int id : ids) q_gui_widget_set_visible(app->gui, id, cp.shown);
}

// ---- layout ----

/* The strip less its margins fits the boxes on the first row. */
static int wide(float width, float s)
{
    return width - 16.0f * s >= 742.0f * s;
}

/* The angle label's width: its widest reading, the slider's far ends,
 * whole. */
static float angle_width(Q_GUI_CTX *ctx, float s)
{
    float w = 96.0f * s;
    ALLEGRO_FONT *font = ctx ? ctx->default_font : nullptr;
    for (const char *widest : {"Angle -45.00", "Angle +45.00"})
        if (font) w = fmaxf(w, (float)al_get_text_width(font, widest) + 2.0f * ctx->style.label_padding);
    return w;
}

/* How a strip of that width lays its rows out: the aspect and Swap share
 * their row with Clear, Done and Cancel when they fit beside each other,
 * and the angle its row with Level, Guides and Upright when the slider
 * keeps 60 units there; else each goes on a row of its own. */
struct CROP_ROWS {
    int wide, split_top, split_angle, rows;
};

static CROP_ROWS crop_rows(Q_GUI_CTX *ctx, float width, float s)
{
    CROP_ROWS r;
    const float m = 8.0f * s, gap = 4.0f * s, bw = 62.0f * s;
    r.wide = wide(width, s);
    r.split_top = !r.wide && width < 2 * m + 110.0f * s + gap + bw + gap + 3 * bw + 2 * gap;
    r.split_angle = width < 2 * m + angle_width(ctx, s) + gap + 60.0f * s + gap + 3 * bw + 2 * gap;
    r.rows = (r.wide ? 2 : 3) + r.split_top + r.split_angle;
    return r;
}

float ui_crop_height(APP_STATE *app, float width)
{
    if (!cp.built || !cp.shown || !app) return 0.0f;
    const float s = scale_of(app);
    return ((float)crop_rows(app->gui, width, s).rows * 26.0f + 4.0f) * s;
}

void ui_crop_layout(APP_STATE *app, float x, float y, float width)
{
    if (!cp.built || !app || !app->gui) return;
    Q_GUI_CTX *ctx = app->gui;
    const float s = scale_of(app), rh = 22.0f * s, gap = 4.0f * s, m = 8.0f * s, bw = 62.0f * s;
    const float row0 = y + 4.0f * s, step = rh + gap;
    const CROP_ROWS rows = crop_rows(ctx, width, s);
    float row = row0;

    q_gui_widget_set_rect(ctx, cp.aspect_combo, x + m, row, 110.0f * s, rh);
    const float swap_x = x + m + 110.0f * s + gap;
    q_gui_widget_set_rect(ctx, cp.swap, swap_x, row, bw, rh);
    if (rows.split_top) row += step;
    const float cancel_x = x + width - m - bw, done_x = cancel_x - gap - bw, clear_x = done_x - gap - bw;
    q_gui_widget_set_rect(ctx, cp.clear, clear_x, row, bw, rh);
    q_gui_widget_set_rect(ctx, cp.done, done_x, row, bw, rh);
    q_gui_widget_set_rect(ctx, cp.cancel, cancel_x, row, bw, rh);

    ALLEGRO_FONT *font = ctx->default_font;
    const float lw = (font ? (float)al_get_text_width(font, "W") : 10.0f * s) + 2.0f * ctx->style.label_padding;
    float box_w = 64.0f * s, px = x + m, py = row + step;
    if (rows.wide) {
        px = swap_x + bw + gap;
        py = row;
        const float room = (clear_x - gap - px - 4.0f * lw - 3.0f * gap) / 4.0f;
        if (room < box_w) box_w = room;
    } else {
        /* the four boxes share the strip's width */
        const float room = (width - 2 * m - 4.0f * lw - 3.0f * gap) / 4.0f;
        if (room < box_w) box_w = room;
    }
    if (box_w < 1.0f) box_w = 1.0f;
    for (int i = 0; i < BOXES; i++) {
        q_gui_widget_set_rect(ctx, cp.box_labels[i], px, py, lw, rh);
        q_gui_widget_set_rect(ctx, cp.boxes[i], px + lw, py, box_w, rh);
        px += lw + box_w + gap;
    }

    float last = rows.wide ? row + step : py + step;
    const float angle_w = angle_width(ctx, s);
    q_gui_widget_set_rect(ctx, cp.angle_label, x + m, last, angle_w, rh);
    const float slider_x = x + m + angle_w + gap;
    float slider_w = (rows.split_angle ? x + width - m : clear_x - gap) - slider_x;
    if (slider_w < 10.0f * s) slider_w = 10.0f * s;
    q_gui_widget_set_rect(ctx, cp.slider, slider_x, last, slider_w, rh);
    if (rows.split_angle) last += step;
    q_gui_widget_set_rect(ctx, cp.level, clear_x, last, bw, rh);
    q_gui_widget_set_rect(ctx, cp.guides, done_x, last, bw, rh);
    q_gui_widget_set_rect(ctx, cp.upright, cancel_x, last, bw, rh);

    /* where the panel's controls stand on the screen, for the tests that
     * drive it with the pointer */
    if (!cp.shown) return;
    const struct {
        const char *name;
        int id;
    } probes[] = {{"aspect", cp.aspect_combo}, {"angle slider", cp.slider}, {"done", cp.done}};
    for (const auto &probe : probes) {
        float px0, py0, pw, ph;
        if (q_gui_widget_screen_rect(ctx, probe.id, &px0, &py0, &pw, &ph))
            q_log(LOG_DEBUG, "crop bar %s %.0f %.0f %.0f %.0f", probe.name, px0, py0, pw, ph);
    }
}

// ---- the aspect ----

/* The open photograph's full frame after its turns, straighten and
 * perspective but before its crop rectangle (ui_develop_output_size counts
 * the crop in, so the frame is measured with it left out); 0 without a
 * decoded photograph. */
static int frame_size(float *fw, float *fh)
{
    const RAW_IMAGE *raw = ui_develop_raw();
    const EDIT_PARAMS *edit = ui_develop_edit();
    if (!ui_develop_is_open() || !edit || !raw || raw->width == 0 || raw->height == 0) return 0;
    EDIT_PARAMS *uncropped = (EDIT_PARAMS *)malloc(sizeof *uncropped);
    if (!uncropped) return 0;
    *uncropped = *edit;
    uncropped->crop = {0.0f, 0.0f, 0.0f, 0.0f};
    GEOMETRY_MAP map;
    st_geometry_prepare(&map, uncropped, raw->flip, (float)raw->width, (float)raw->height);
    free(uncropped);
    int w = 0, h = 0;
    st_geometry_output_size(&map, &w, &h);
    if (w <= 0 || h <= 0) return 0;
    *fw = (float)w;
    *fh = (float)h;
    return 1;
}

/* The edit's crop rectangle, or the whole frame when it has none. */
static EDIT_CROP crop_or_frame(const EDIT_PARAMS *edit)
{
    EDIT_CROP c = edit->crop;
    if (!(c.w > 0.0f) || !(c.h > 0.0f)) c = {0.0f, 0.0f, 1.0f, 1.0f};
    return c;
}

/* Re-reads the combo, turns the ratio to the crop's orientation and hands
 * it to the crop tool. */
static void update_aspect(APP_STATE *app)
{
    if (!cp.built || !app || !app->gui) return;
    int item = q_gui_combobox_get_selected(app->gui, cp.aspect_combo);
    if (item < 0 || item >= CROP_ASPECTS) item = 0;
    float a = ASPECT_RATIOS[item];
    if (item == ORIGINAL) {
        const RAW_IMAGE *raw = ui_develop_raw();
        a = raw && raw->width > 0 && raw->height > 0 ? (float)raw->width / (float)raw->height : 0.0f;
    }
    float fw, fh;
    if (a > 0.0f && frame_size(&fw, &fh)) {
        const EDIT_CROP c = ui_develop_edit()->crop;
        const float r = c.w > 0.0f && c.h > 0.0f ? (fw * c.w) / (fh * c.h) : fw / fh;
        /* a portrait crop holds the portrait form of the ratio */
        if (fabsf(logf(r / a)) > fabsf(logf(r * a))) a = 1.0f / a;
    }
    cp.aspect = a > 0.0f ? a : 0.0f;
    ui_develop_set_crop_aspect(cp.aspect);
}

/* Applies a crop rectangle as the crop tool's change (kind 9). */
static void apply_crop(APP_STATE *app, EDIT_CROP c)
{
    EDIT_PARAMS *copy = (EDIT_PARAMS *)malloc(sizeof *copy);
    if (!copy) return;
    *copy = *ui_develop_edit();
    copy->crop = c;
    ui_develop_apply(app, copy, 9);
    free(copy);
}

/* Shifts a rectangle of sizes at most 1 inside the frame. */
static void shift_inside(EDIT_CROP *c)
{
    if (c->x + c->w > 1.0f) c->x = 1.0f - c->w;
    if (c->y + c->h > 1.0f) c->y = 1.0f - c->h;
    if (c->x < 0.0f) c->x = 0.0f;
    if (c->y < 0.0f) c->y = 0.0f;
}

/* Fits the crop to the held aspect, keeping its left, top and width. */
static void fit_aspect(APP_STATE *app)
{
    float fw, fh;
    if (!(cp.aspect > 0.0f) || !frame_size(&fw, &fh)) return;
    const float a = cp.aspect;
    EDIT_CROP c = crop_or_frame(ui_develop_edit());
    c.h = (fw * c.w / a) / fh;
    if (c.h > 1.0f) {
        c.h = 1.0f;
        c.w = a * fh / fw;
    }
    shift_inside(&c);
    apply_crop(app, c);
    ui_crop_refresh(app);
}

int ui_crop_set_aspect(APP_STATE *app, const char *name)
{
    if (!cp.built || !app || !app->gui || !name) return 0;
    for (int i = 0; i < CROP_ASPECTS; i++) {
        if (strcmp(name, ui_crop_aspect_names[i]) != 0) continue;
        q_gui_combobox_set_selected(app->gui, cp.aspect_combo, i);
        update_aspect(app);
        fit_aspect(app);
        q_gui_mark_dirty(app->gui);
        return 1;
    }
    return 0;
}

void ui_crop_on_aspect(int widget_id, int index, void *user)
{
    (void)widget_id;
    (void)index;
    APP_STATE *app = (APP_STATE *)user;
    if (!cp.built || !app) return;
    update_aspect(app);
    fit_aspect(app);
}

// ---- refresh ----

static void set_angle_label(APP_STATE *app, double angle)
{
    char text[32];
    snprintf(text, sizeof text, "Angle %+.2f", angle);
    q_gui_label_set_text(app->gui, cp.angle_label, text);
}

/* The four boxes from the open edit's crop in pixels of its frame; 0
 * without a frame size. */
static int fill_boxes(APP_STATE *app)
{
    float fw, fh;
    if (!cp.built || !app || !app->gui || !frame_size(&fw, &fh)) return 0;
    const EDIT_CROP c = ui_develop_edit()->crop;
    const int cropped = c.w > 0.0f && c.h > 0.0f;
    const float values[BOXES] = {cropped ? c.x * fw : 0.0f, cropped ? c.y * fh : 0.0f, cropped ? c.w * fw : fw,
                                 cropped ? c.h * fh : fh};
    const int focus = q_gui_get_focus(app->gui);
    for (int i = 0; i < BOXES; i++) {
        if (cp.boxes[i] == focus) continue; /* half typed: left alone */
        char text[32];
        snprintf(text, sizeof text, "%.0f", values[i]);
        q_gui_textarea_set_text(app->gui, cp.boxes[i], text);
    }
    return 1;
}

void ui_crop_refresh(APP_STATE *app)
{
    if (!cp.built || !app || !app->gui) return;
    cp.refreshing = 1;
    if (!fill_boxes(app)) {
        cp.refreshing = 0;
        return;
    }
    const EDIT_PARAMS *edit = ui_develop_edit();
    q_gui_slider_set_value(app->gui, cp.slider, edit->straighten);
    set_angle_label(app, edit->straighten);
    cp.refreshing = 0;
    update_aspect(app);
    q_gui_mark_dirty(app->gui);
}

// ---- the slider and the buttons ----

void ui_crop_on_angle(int widget_id, double value, void *user)
{
    (void)widget_id;
    APP_STATE *app = (APP_STATE *)user;
    if (!cp.built || cp.refreshing || !app || !ui_develop_is_open() || !ui_develop_edit()) return;
    EDIT_PARAMS *copy = (EDIT_PARAMS *)malloc(sizeof *copy);
    if (!copy) return;
    *copy = *ui_develop_edit();
    copy->straighten = (float)value;
    ui_develop_apply(app, copy, 8);
    free(copy);
    set_angle_label(app, value);
    /* the frame, and with it a held crop, changed: Done takes the boxes */
    cp.refreshing = 1;
    fill_boxes(app);
    cp.refreshing = 0;
}

/* Turns the crop on its side about its centre, fitted into the frame. */
static void swap_crop(APP_STATE *app)
{
    float fw, fh;
    if (!frame_size(&fw, &fh)) return;
    const EDIT_CROP c = crop_or_frame(ui_develop_edit());
    const float cx = c.x + c.w / 2.0f, cy = c.y + c.h / 2.0f;
    const float pw = c.w * fw, ph = c.h * fh;
    float k = 1.0f;
    if (fw / ph < k) k = fw / ph;
    if (fh / pw < k) k = fh / pw;
    EDIT_CROP n;
    n.w = ph * k / fw;
    n.h = pw * k / fh;
    n.x = cx - n.w / 2.0f;
    n.y = cy - n.h / 2.0f;
    shift_inside(&n);
    apply_crop(app, n);
    ui_crop_refresh(app);
    q_gui_mark_dirty(app->gui);
}

/* Clear: every geometry field back to 0 as one step of kind 0. */
static void clear_geometry(APP_STATE *app)
{
    if (ui_develop_is_open() && ui_develop_edit()) {
        EDIT_PARAMS *copy = (EDIT_PARAMS *)malloc(sizeof *copy);
        if (!copy) return;
        *copy = *ui_develop_edit();
        copy->crop = {0.0f, 0.0f, 0.0f, 0.0f};
        copy->straighten = 0.0f;
        copy->rotation = 0;
        copy->flip_horizontal = copy->flip_vertical = 0;
        copy->perspective_vertical = copy->perspective_horizontal = 0.0f;
        ui_develop_apply(app, copy, 0);
        free(copy);
        if (ui_develop_guides()) {
            /* off and on again drops the guides drawn */
            ui_develop_set_guides(app, 0);
            ui_develop_set_guides(app, 1);
        }
    }
    ui_crop_refresh(app);
    q_gui_mark_dirty(app->gui);
}

/* A box as a number of pixels: not a number reads 0, negatives 0; -1 when
 * it is empty. */
static double box_value(APP_STATE *app, int box)
{
    const char *text = q_gui_textarea_get_text(app->gui, box);
    if (!text || !*text) return -1.0;
    const double v = strtod(text, NULL);
    return std::isfinite(v) && v > 0.0 ? v : 0.0;
}

/* Done: takes the four boxes when all hold a size, then leaves the tool. */
static void done(APP_STATE *app)
{
    float fw, fh;
    if (frame_size(&fw, &fh)) {
        double v[BOXES];
        int empty = 0;
        for (int i = 0; i < BOXES; i++) {
            v[i] = box_value(app, cp.boxes[i]);
            empty |= v[i] < 0.0;
        }
        if (!empty && v[BOX_W] > 0.0 && v[BOX_H] > 0.0) {
            EDIT_CROP c;
            c.x = (float)(v[BOX_X] / fw);
            c.y = (float)(v[BOX_Y] / fh);
            c.w = (float)fmin(1.0, v[BOX_W] / fw);
            c.h = (float)fmin(1.0, v[BOX_H] / fh);
            if (c.x + c.w > 1.0f) c.x = 1.0f - c.w;
            if (c.y + c.h > 1.0f) c.y = 1.0f - c.h;
            apply_crop(app, c);
        }
    }
    ui_develop_set_crop_mode(app, 0);
}

void ui_crop_on_button(int widget_id, void *user)
{
    APP_STATE *app = (APP_STATE *)user;
    if (!cp.built || !app || !app->gui) return;
    if (widget_id == cp.level) {
        ui_develop_set_straighten(app, 1);
        app_state_set_status(app, "drag a line along something that should be level or upright");
    } else if (widget_id == cp.guides) {
        if (ui_develop_guides()) {
            ui_develop_set_guides(app, 0);
            app_state_set_status(app, "guides put away");
        } else {
            ui_develop_set_guides(app, 1);
            app_state_set_status(app, "drag guides along lines that should be upright or level, up to four; right "
                                      "click one to remove it; Guides again to finish");
        }
    } else if (widget_id == cp.upright) {
        ui_develop_set_guides(app, 0);
        ui_develop_auto_upright(app);
        ui_crop_refresh(app);
    } else if (widget_id == cp.swap) {
        swap_crop(app);
    } else if (widget_id == cp.clear) {
        clear_geometry(app);
    } else if (widget_id == cp.done) {
        done(app);
    } else if (widget_id == cp.cancel) {
        ui_develop_crop_cancel(app);
    }
    q_gui_mark_dirty(app->gui);
}
