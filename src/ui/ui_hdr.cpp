/* ui_hdr: the Merge to HDR dialog (see ui_hdr.h). UI thread only; one
 * file-static record of widget ids, the frames, the options and the shown
 * bitmaps.
 *
 * Sections: the option table; building; filling; previews asked for and
 * taken; Merge, Defaults and closing. */
#include "ui_hdr.h"

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/app_settings.h"
#include "app/app_state.h"
#include "app/velt_jobs.h"
#include "hdr/hdr.h"
#include "pipe/pipe_bitmap.h"
#include "pipe/pipe_develop.h"
#include "pipe/pipe_image.h"
#include "platform/platform.h"
#include "q_gui.h"
#include "q_log.h"
#include "ui/ui_browser.h"
#include "ui/ui_place.h"
#include "ui/ui_shell.h"

// ---- the option table ----

enum { OPT_COMBO, OPT_SLIDER, OPT_CHECK };

// The order ties four things together: the index into ROWS, the index into hd.controls, the widget
// number 6 + row that ui_hdr_widget answers, and the row's place on screen, 8 + 28 * row. A new
// option needs its ROWS entry at the same position, and a longer column also moves the 508 that
// content_height counts on.
enum {
    O_REFERENCE, O_EXPOSURE, O_ALIGN, O_MAX_ANGLE, O_DEGHOST, O_GHOST_STOPS, O_GHOST_SPREAD, O_SHOW_GHOST,
    O_CLIP, O_TONE, O_TONE_STOPS, O_DETAIL, O_WHITE, O_BRIGHTNESS, O_DEMOSAIC, O_EDIT_BALANCE,
    O_FRAME_CORRECTIONS, O_RESULT_EDIT, O_COUNT
};

// One line of the options' column, from which add_option makes the widget. The index in ROWS says
// which option it is; the handlers tell options apart by widget id, not by this record.
struct OPTION_ROW {
    int type;
    const char *label; /* the row's label, or a checkbox's own text */
    // Read for sliders only; lists and checkboxes leave them 0.
    double min, max, step;
    // The printf format of a slider's value label, which takes one double.
    const char *format;
    // NULL gives the widget no hint.
    const char *tip;
};

static const OPTION_ROW ROWS[O_COUNT] = {
    {OPT_COMBO, "Reference", 0, 0, 0, NULL,
     "The frame the others are aligned and scaled to, which sets the result's framing and exposure"},
    {OPT_COMBO, "Exposure", 0, 0, 0, NULL,
     "Measured: from the pixels the frames share, right whatever the camera said. From the files: shutter, "
     "aperture and ISO, for frames with little in common"},
    {OPT_COMBO, "Align", 0, 0, 0, NULL,
     "Off for a bracket shot from a tripod; shift for a hand held one; turn as well when the camera rotated "
     "between frames"},
    {OPT_SLIDER, "Largest turn", 0, 30, 0.5, "%.1f deg",
     "How far either way a frame's turn is looked for. Less is quicker and cannot mistake a scene for a turned "
     "one"},
    {OPT_CHECK, "Leave out what moved", 0, 0, 0, NULL,
     "Where something moved between frames, take it from the reference alone rather than showing it twice"},
    {OPT_SLIDER, "Ghost threshold", 0.2, 2, 0.05, "%.2f stops",
     "How far a pixel may differ from the reference before it is taken for something that moved. Lower catches "
     "more, and noise with it"},
    {OPT_SLIDER, "Ghost spread", 1, 6, 0.5, "%.1f", "How far the left out area is grown past what moved"},
    {OPT_CHECK, "Show what was left out, in red", 0, 0, 0, NULL, NULL},
    {OPT_SLIDER, "Highlight clip", 0.8, 0.98, 0.01, "%.2f",
     "Above this share of the sensor's white a pixel counts as clipped and gives nothing. Lower if clipped "
     "highlights show colour fringes"},
    {OPT_COMBO, "Tone mapping", 0, 0, 0, NULL,
     "Local compresses the large scale brightness and keeps the detail; global compresses every pixel alike; "
     "none keeps the reference's exposure and clips"},
    {OPT_SLIDER, "Compression", 3, 12, 0.5, "%.1f stops",
     "The range the brightness is brought into: less is flatter and shows more in shadows and highlights"},
    {OPT_SLIDER, "Detail", 0, 2, 0.05, "%.2f", "How much of the local contrast is put back after the compression"},
    {OPT_SLIDER, "White point", 0.5, 1, 0.01, "%.2f", "Where the brightest part of the scene lands"},
    {OPT_SLIDER, "Brightness", -3, 3, 0.1, "%+.1f EV", "Stops added to the whole result"},
    {OPT_COMBO, "Demosaic", 0, 0, 0, NULL,
     "How each frame's colour is interpolated at full size. The preview uses small copies that need none"},
    {OPT_CHECK, "White balance of the reference's edit", 0, 0, 0, NULL,
     "Develop the result with the temperature and tint set on the reference frame, rather than as shot"},
    {OPT_CHECK, "Lens and noise reduction of the reference", 0, 0, 0, NULL,
     "Correct every frame, before it is aligned, with the reference's lens correction (distortion, chromatic "
     "aberration, vignetting), noise reduction and banding: one setting for all, so the frames still agree. Its "
     "tone and colour are never applied to the frames: the merge needs them as the sensor saw them"},
    {OPT_CHECK, "Start the result with the reference's edit", 0, 0, 0, NULL,
     "Write the reference's colour, detail, plugins, crop and rotation beside the merged TIFF, so it opens in "
     "Develop as the reference was edited. Its tone and white balance stay out: the tone mapping has set them"},
};

// The position in each of these three lists is the value stored in HDR_OPTIONS, since on_combo
// writes the index straight through. "Shift and turn" is align 2 and "None (clipped)" is tone 2,
// the values update_enabled tests, so reordering the words changes what a choice does. The item
// counts are written out again in add_option.
static const char *const EXPOSURE_ITEMS[] = {"Measured from the pixels", "From the files"};
static const char *const ALIGN_ITEMS[] = {"Off (tripod)", "Shift", "Shift and turn"};
static const char *const TONE_ITEMS[] = {"Local (keeps detail)", "Global (flatter)", "None (clipped)"};

// Room for the labels beside lists and sliders: 13 of the 18 rows need one, a checkbox carrying
// its own text. When it is full add_option_label fails, and the build with it.
#define MAX_LABELS 16
#define FAIL_TEXT 160
// The column ends at 1024 and 8 are left as a margin. Likewise the height is the buttons' row at
// 727 plus 32, for a button of 24 and a margin of 8.
#define DIALOG_W 1032.0f /* the dialog's own width, times the scale */
#define DIALOG_H 759.0f  /* its own content height, times the scale */
#define PREVIEW_W 640.0f /* the preview's own size, times the scale */
#define PREVIEW_H 427.0f
#define OPTIONS_X 664.0f /* where the column of options starts */
#define BUTTONS_Y 727.0f /* the buttons' own row */

// An opening copies the paths and options in here, handlers change them, and request_preview sends
// a copy of them out under a new number. ui_hdr_handle_job takes back only the answer with that
// number. Indices of paths, ticked, frame_box and frame_label all mean the same frame.
static struct {
    // Set as the last step of a build that succeeded; the handlers and nearly all entry points do
    // nothing before it.
    int built;
    // Raised while the code itself writes widgets, so that their callbacks neither change the
    // options nor ask for a preview.
    int muted;
    // The state given at the build, for a hide that is called without one.
    APP_STATE *app;
    int window, preview, status, merge, defaults, cancel;
    int frame_box[HDR_MAX_FRAMES], frame_label[HDR_MAX_FRAMES];
    int labels[MAX_LABELS];
    int label_count;
    int controls[O_COUNT];
    // Own copies, made by ui_hdr_open and freed on hiding; only the first count are set.
    char *paths[HDR_MAX_FRAMES];
    size_t count;
    int ticked[HDR_MAX_FRAMES];
    // As the dialog shows them: reference is an index into paths, or -1 for automatic. What is
    // sent out is a copy with the index counted among the ticked frames.
    HDR_OPTIONS options;
    // The setting as it stood at the opening, put into each copy by ticked_list, so that it does
    // not change while the dialog is in use.
    int lens_auto;
    // generation counts up with each request and each hiding; requested is the number an answer
    // must carry to be taken.
    unsigned generation, requested;
    float give;          /* pixels the dialog is narrower than its own width, for a narrower display */
    ALLEGRO_BITMAP *bitmap, *ghost;
    // Previews taken and previews failed since the last opening.
    size_t shown, failed;
    char fail_text[FAIL_TEXT];
    char centre[256]; /* what the preview area says while it has no picture */
} hd;

#define CENTRE_MERGING "merging the preview..."


// Kept outside hd, so that clearing the record in a build or in _ui_hdr_forget leaves a
// replacement in force. NULL means the real job queue here and the browser's own start below.
static int (*submit_fn)(const char *const *, size_t, const HDR_OPTIONS *, unsigned) = NULL;
static int (*start_fn)(APP_STATE *, const char *const *, size_t, const HDR_OPTIONS *) = NULL;

void _ui_hdr_set_submit(int (*submit)(const char *const *paths, size_t count, const HDR_OPTIONS *options,
                                      unsigned request))
{
    submit_fn = submit;
}

void _ui_hdr_set_starter(int (*start)(APP_STATE *app, const char *const *paths, size_t count,
                                      const HDR_OPTIONS *options))
{
    start_fn = start;
}

// Clears both pointers after destroying, so it may be called again at any time and draw_preview
// falls back to its words.
static void free_bitmaps(void)
{
    if (hd.bitmap) al_destroy_bitmap(hd.bitmap);
    if (hd.ghost) al_destroy_bitmap(hd.ghost);
    hd.bitmap = hd.ghost = NULL;
}

// Goes over all slots rather than count, because ui_hdr_open calls it after a failed copy, when
// some paths are set and count is still 0.
static void free_paths(void)
{
    for (size_t i = 0; i < HDR_MAX_FRAMES; i++) {
        free(hd.paths[i]);
        hd.paths[i] = NULL;
    }
    hd.count = 0;
}

// Frees before clearing, as the record holds the only pointers to the bitmaps and paths. With
// built back at 0 a new ui_hdr_build is accepted; the widget ids are dropped without touching the
// windows.
void _ui_hdr_forget(void)
{
    free_bitmaps();
    free_paths();
    hd = {};
}

// Leaves the widget ids and built as they are; only what the record itself owns goes.
void ui_hdr_free(void)
{
    free_bitmaps();
    free_paths();
}

// ---- building ----

static float scale_of(const APP_STATE *app)
{
    return app && app->ui_scale > 0 ? app->ui_scale : 1.0f;
}

static void request_preview(APP_STATE *app);

// Finds the option by comparing the id with the controls, stores the value as float and asks for a
// new preview. Each change of value makes a request of its own; the numbering in request_preview
// sorts out which answer counts.
static void on_slider(int id, double value, void *user)
{
    if (hd.muted || !hd.built) return;
    HDR_OPTIONS *o = &hd.options;
    const float v = (float)value;
    if (id == hd.controls[O_MAX_ANGLE]) o->max_angle = v;
    else if (id == hd.controls[O_GHOST_STOPS]) o->ghost_stops = v;
    else if (id == hd.controls[O_GHOST_SPREAD]) o->ghost_spread = v;
    else if (id == hd.controls[O_CLIP]) o->clip = v;
    else if (id == hd.controls[O_TONE_STOPS]) o->tone_stops = v;
    else if (id == hd.controls[O_DETAIL]) o->detail = v;
    else if (id == hd.controls[O_WHITE]) o->white = v;
    else if (id == hd.controls[O_BRIGHTNESS]) o->brightness = v;
    else return;
    request_preview((APP_STATE *)user);
}

// Serves the option checkboxes and the frames' boxes alike; an id that is none of them is ignored.
static void on_check(int id, int checked, void *user)
{
    if (hd.muted || !hd.built) return;
    APP_STATE *app = (APP_STATE *)user;
    const int on = checked ? 1 : 0;
    // Only a matter of drawing: draw_preview reads the checkbox itself and the ghost bitmap is
    // already there, so a redraw does and no merge is asked for.
    if (id == hd.controls[O_SHOW_GHOST]) {
        q_gui_mark_dirty(app->gui);
        return;
    }
    // Concerns what is written beside the merged file, which the preview does not show, so the
    // picture is left alone.
    if (id == hd.controls[O_RESULT_EDIT]) {
        hd.options.result_edit = on;
        return;
    }
    if (id == hd.controls[O_DEGHOST]) hd.options.deghost = on;
    else if (id == hd.controls[O_EDIT_BALANCE]) hd.options.edit_balance = on;
    else if (id == hd.controls[O_FRAME_CORRECTIONS]) hd.options.frame_corrections = on;
    else {
        // The slot of the box is the index of its frame.
        size_t i = 0;
        while (i < HDR_MAX_FRAMES && hd.frame_box[i] != id) i++;
        if (i == HDR_MAX_FRAMES) return;
        hd.ticked[i] = on;
    }
    request_preview(app);
}

// Stores the chosen index and asks for a new preview.
static void on_combo(int id, int index, void *user)
{
    if (hd.muted || !hd.built) return;
    HDR_OPTIONS *o = &hd.options;
    // Item 0 is the automatic choice, so the frames start at item 1: item 3 gives frame 2, and
    // item 0 gives -1.
    if (id == hd.controls[O_REFERENCE]) o->reference = index - 1;
    else if (id == hd.controls[O_EXPOSURE]) o->exposure = index;
    else if (id == hd.controls[O_ALIGN]) o->align = index < 0 ? 0 : (uint32_t)index;
    else if (id == hd.controls[O_TONE]) o->tone = index < 0 ? 0 : (uint32_t)index;
    else if (id == hd.controls[O_DEMOSAIC]) o->demosaic = index;
    else return;
    request_preview((APP_STATE *)user);
}

static void on_button(int id, void *user)
{
    APP_STATE *app = (APP_STATE *)user;
    if (!hd.built) return;
    if (id == hd.merge) ui_hdr_merge(app);
    else if (id == hd.defaults) ui_hdr_reset_options(app);
    else if (id == hd.cancel) ui_hdr_hide(app);
}

// The window's own close button takes the same way as Cancel, so the pending preview is outdated
// and the paths are freed.
static void on_close(int window, void *user)
{
    (void)window;
    ui_hdr_hide((APP_STATE *)user);
}

/* The preview area: the newest preview fitted and centred, the ghost
 * bitmap over it when asked for, else a line saying it is coming. */
static void draw_preview(Q_GUI_WIDGET *widget, float x, float y, ALLEGRO_FONT *font, void *user)
{
    APP_STATE *app = (APP_STATE *)user;
    const float w = widget->w, h = widget->h;
    al_draw_filled_rectangle(x, y, x + w, y + h, al_map_rgb(24, 24, 24));
    if (hd.bitmap) {
        const float bw = (float)al_get_bitmap_width(hd.bitmap), bh = (float)al_get_bitmap_height(hd.bitmap);
        // The smaller ratio makes the whole picture fit. A 1200 by 900 bitmap in 640 by 427 gives
        // min(0.474, 0.533) = 0.474, so it is drawn about 569 by 427, with 35 free on either side.
        const float f = fminf(h / bh, w / bw);
        const float dw = bw * f, dh = bh * f, dx = x + (w - dw) / 2, dy = y + (h - dh) / 2;
        al_draw_scaled_bitmap(hd.bitmap, 0, 0, bw, bh, dx, dy, dw, dh, 0);
        // Drawn into the picture's own rectangle, so the red lies on the pixels it was computed
        // for.
        if (hd.ghost && app && q_gui_checkbox_is_checked(app->gui, hd.controls[O_SHOW_GHOST]))
            al_draw_scaled_bitmap(hd.ghost, 0, 0, (float)al_get_bitmap_width(hd.ghost),
                                  (float)al_get_bitmap_height(hd.ghost), dx, dy, dw, dh, 0);
    } else if (font) {
        al_draw_text(font, al_map_rgb(200, 200, 200), x + w / 2, y + h / 2 - al_get_font_line_height(font) / 2.0f,
                     ALLEGRO_ALIGN_CENTRE, ui_hdr_preview_words());
    }
}

// Returns the label's id, or -1 when the array is full or the label was not made. The id is kept
// because place_widgets has to move the label with its row.
static int add_option_label(APP_STATE *app, const char *text, float y)
{
    const float s = scale_of(app);
    if (hd.label_count >= MAX_LABELS) return -1;
    int id = q_gui_add_label(app->gui, hd.window, text, 664 * s, y, 130 * s, 24 * s, 0);
    if (id >= 0) hd.labels[hd.label_count++] = id;
    return id;
}

// Makes one row of the column at height y, with its label if it needs one, and returns the
// control's id or -1. The user pointer of each control is app, which the handlers cast back.
static int add_option(APP_STATE *app, int row, float y)
{
    const float s = scale_of(app);
    const OPTION_ROW *r = &ROWS[row];
    Q_GUI_CTX *ctx = app->gui;
    int id = -1;
    if (r->type == OPT_CHECK) {
        id = q_gui_add_checkbox(ctx, hd.window, r->label, 664 * s, y, 360 * s, 24 * s, 0, on_check, app);
    } else if (r->type == OPT_COMBO) {
        if (add_option_label(app, r->label, y) < 0) return -1;
        id = q_gui_add_combobox(ctx, hd.window, 794 * s, y, 230 * s, 24 * s, on_combo, app);
        // The Reference list stays empty here, as its items are the file names that ui_hdr_open
        // fills in. Demosaic takes its three names from the pipeline, again with the index as the
        // value.
        const char *const *items = NULL;
        int n = 0;
        if (row == O_EXPOSURE) items = EXPOSURE_ITEMS, n = 2;
        if (row == O_ALIGN) items = ALIGN_ITEMS, n = 3;
        if (row == O_TONE) items = TONE_ITEMS, n = 3;
        for (int i = 0; id >= 0 && i < n; i++)
            if (q_gui_combobox_add_item(ctx, id, items[i]) < 0) return -1;
        for (int i = 0; id >= 0 && row == O_DEMOSAIC && i < 3; i++)
            if (q_gui_combobox_add_item(ctx, id, pipe_demosaic_name(i)) < 0) return -1;
    } else {
        if (add_option_label(app, r->label, y) < 0) return -1;
        // Starts at its minimum; the default comes from set_slider_defaults and the value shown
        // from fill_widgets.
        id = q_gui_add_slider(ctx, hd.window, 794 * s, y, 230 * s, 24 * s, r->min, r->max, r->min, 0, on_slider,
                              app);
        if (id >= 0) {
            q_gui_slider_set_step(ctx, id, r->step);
            q_gui_slider_set_format(ctx, id, r->format);
            q_gui_slider_set_show_value(ctx, id, 1);
            // The number stands to the right of the slider, so the slider is shortened by its
            // width and both end at 1024: at scale 1 a label of 60 leaves a slider of 170. The
            // width is asked for after the format and the showing are set, as it depends on them.
            // A width of 0, or one that would leave 30 or less, changes nothing.
            float vw = q_gui_slider_value_label_width(ctx, id);
            if (vw > 0 && vw < 200 * s) q_gui_widget_set_rect(ctx, id, 794 * s, y, 230 * s - vw, 24 * s);
        }
    }
    if (id >= 0 && r->tip) q_gui_widget_set_tooltip(ctx, id, r->tip);
    return id;
}

// Takes the defaults from hdr_options_defaults, the source the Defaults button uses too, so the
// two agree. It lists all eight slider rows and needs their controls made.
static void set_slider_defaults(Q_GUI_CTX *ctx)
{
    HDR_OPTIONS d;
    hdr_options_defaults(&d);
    const struct {
        int row;
        double value;
    } defaults[] = {{O_MAX_ANGLE, d.max_angle}, {O_GHOST_STOPS, d.ghost_stops}, {O_GHOST_SPREAD, d.ghost_spread},
                    {O_CLIP, d.clip},           {O_TONE_STOPS, d.tone_stops},   {O_DETAIL, d.detail},
                    {O_WHITE, d.white},         {O_BRIGHTNESS, d.brightness}};
    for (const auto &e : defaults) q_gui_slider_set_default(ctx, hd.controls[e.row], e.value);
}

/* How far the preview's rows rise when the preview is give pixels
 * narrower: it keeps its shape, and what is under it moves up with it. */
static float preview_drop(float s, float give)
{
    return PREVIEW_H * s * give / (PREVIEW_W * s);
}

/* The dialog's content height for a give. The buttons stand under the
 * options' column, which ends at 508, however far the preview's rows
 * rose. */
static float content_height(float s, float give)
{
    return fmaxf(BUTTONS_Y * s - preview_drop(s, give), 516 * s) + 32 * s;
}

/* Places every widget for a dialog give pixels narrower than its own
 * width (a display narrower than it): the preview and the frame lines give
 * up all of it, the preview keeping its shape, so the status and frame
 * lines rise as it shortens, and the options' column and the buttons move
 * left by it, keeping their widths, so that no option is cut and Cancel
 * ends where it ends in a dialog of the full width. */
static void place_widgets(Q_GUI_CTX *ctx, float s, float give)
{
    const float drop = preview_drop(s, give);
    q_gui_widget_set_rect(ctx, hd.preview, 8 * s, 8 * s, PREVIEW_W * s - give, PREVIEW_H * s - drop);
    q_gui_widget_set_rect(ctx, hd.status, 8 * s, 439 * s - drop, PREVIEW_W * s - give, 24 * s);
    for (int i = 0; i < HDR_MAX_FRAMES; i++) {
        const float y = (467 + 28 * (float)i) * s - drop;
        q_gui_widget_set_rect(ctx, hd.frame_box[i], 8 * s, y, 24 * s, 24 * s);
        q_gui_widget_set_rect(ctx, hd.frame_label[i], 36 * s, y, 612 * s - give, 24 * s);
    }
    /* the column's widgets keep their sizes and rows; a label stands at
     * the column's start, a list or slider at 794, a checkbox at the start */
    for (int k = 0; k < hd.label_count; k++) {
        // y, w and h are read back from the widget, which keeps the shortened width of a slider
        // beside its value label.
        const Q_GUI_WIDGET *wd = q_gui_get_widget(ctx, hd.labels[k]);
        if (wd) q_gui_widget_set_rect(ctx, wd->id, OPTIONS_X * s - give, wd->y, wd->w, wd->h);
    }
    for (int row = 0; row < O_COUNT; row++) {
        const Q_GUI_WIDGET *wd = q_gui_get_widget(ctx, hd.controls[row]);
        const float x = ROWS[row].type == OPT_CHECK ? OPTIONS_X : 794;
        if (wd) q_gui_widget_set_rect(ctx, wd->id, x * s - give, wd->y, wd->w, wd->h);
    }
    // The content height less its last 32 is the buttons' row, so the buttons and the window's
    // height cannot drift apart.
    const float by = content_height(s, give) - 32 * s;
    q_gui_widget_set_rect(ctx, hd.defaults, OPTIONS_X * s - give, by, 90 * s, 24 * s);
    q_gui_widget_set_rect(ctx, hd.merge, 840 * s - give, by, 90 * s, 24 * s);
    q_gui_widget_set_rect(ctx, hd.cancel, 934 * s - give, by, 90 * s, 24 * s);
}

// Makes the window and all widgets once, at the full width, and leaves the window closed. On any
// failure it returns -1 with built still 0, so the other functions go on treating the dialog as
// absent.
int ui_hdr_build(APP_STATE *app)
{
    if (!app || !app->gui) return -1;
    if (hd.built) {
        q_log(LOG_ERR, "ui_hdr_build called twice");
        return -1;
    }
    free_bitmaps();
    free_paths();
    // Starts from an empty record, so that ids from a build that failed are not mixed with new
    // ones. The bitmaps and paths have to be freed first.
    hd = {};
    hd.app = app;
    Q_GUI_CTX *ctx = app->gui;
    const float s = scale_of(app);
    hd.window =
        ui_shell_popup_window(ctx, "Merge to HDR", DIALOG_W * s, DIALOG_H * s, UI_POPUP_CONTENT_H, on_close, app);
    if (hd.window < 0) return -1;

    hd.preview = q_gui_add_custom(ctx, hd.window, 8 * s, 8 * s, 640 * s, 427 * s, draw_preview, app);
    hd.status = q_gui_add_label(ctx, hd.window, "", 8 * s, 439 * s, 640 * s, 24 * s, 0);
    int ok = hd.preview >= 0 && hd.status >= 0;
    /* under a preview that gave way to a narrow display its line ends in
     * "...", its hint holding it whole */
    if (ok) q_gui_label_set_ellipsis_mode(ctx, hd.status, Q_GUI_FIT_MESSAGE);
    // A box and a label are made for the largest number of frames; ui_hdr_open later shows only as
    // many as it is given.
    for (int i = 0; i < HDR_MAX_FRAMES; i++) {
        const float y = (467 + 28 * (float)i) * s;
        hd.frame_box[i] = q_gui_add_checkbox(ctx, hd.window, "", 8 * s, y, 24 * s, 24 * s, 1, on_check, app);
        hd.frame_label[i] = q_gui_add_label(ctx, hd.window, "", 36 * s, y, 612 * s, 24 * s, 0);
        if (hd.frame_box[i] < 0 || hd.frame_label[i] < 0) {
            ok = 0;
        } else {
            q_gui_widget_set_tooltip(ctx, hd.frame_box[i], "Merge this frame; untick to leave it out");
            /* a long file name ends the line in "...": its hint holds it whole */
            q_gui_label_set_ellipsis_mode(ctx, hd.frame_label[i], Q_GUI_FIT_MESSAGE);
        }
    }
    for (int row = 0; ok && row < O_COUNT; row++) {
        // The first row stands at 8 and the last, row 17, at 484, ending at 508.
        hd.controls[row] = add_option(app, row, (8 + 28 * (float)row) * s);
        if (hd.controls[row] < 0) ok = 0;
    }
    const float by = BUTTONS_Y * s;
    hd.defaults = q_gui_add_button(ctx, hd.window, "Defaults", 664 * s, by, 90 * s, 24 * s, 1, on_button, app);
    hd.merge = q_gui_add_button(ctx, hd.window, "Merge", 840 * s, by, 90 * s, 24 * s, 1, on_button, app);
    hd.cancel = q_gui_add_button(ctx, hd.window, "Cancel", 934 * s, by, 90 * s, 24 * s, 1, on_button, app);
    if (!ok || hd.defaults < 0 || hd.merge < 0 || hd.cancel < 0) return -1;
    q_gui_widget_set_tooltip(ctx, hd.defaults, "Every option back to where a first merge starts");
    // Only after the check above, since it uses the slider ids without testing them.
    set_slider_defaults(ctx);
    q_gui_close_window(ctx, hd.window);
    // Last, so that a callback set off by the building itself finds built 0 and returns.
    hd.built = 1;
    return 0;
}

// Looks up a widget id by number: 0 to 5 for the window and its fixed parts, 6 + row for an option
// (8 is Align), 100 + i for a frame's box and 200 + i for its label. Anything else, or a call
// before the build, gives -1.
int ui_hdr_widget(int which)
{
    if (!hd.built) return -1;
    if (which >= 100 && which < 100 + HDR_MAX_FRAMES) return hd.frame_box[which - 100];
    if (which >= 200 && which < 200 + HDR_MAX_FRAMES) return hd.frame_label[which - 200];
    switch (which) {
    case 0: return hd.window;
    case 1: return hd.preview;
    case 2: return hd.status;
    case 3: return hd.merge;
    case 4: return hd.defaults;
    case 5: return hd.cancel;
    default: return which >= 6 && which < 6 + O_COUNT ? hd.controls[which - 6] : -1;
    }
}

// The serial that a JOB_RESULT must carry for ui_hdr_handle_job to take it. It goes up on hiding
// too, not only with a preview asked for.
unsigned ui_hdr_request(void)
{
    return hd.requested;
}

// Still owned by the dialog, which destroys it at the next answer taken, opening or hiding; NULL
// while there is no picture.
ALLEGRO_BITMAP *ui_hdr_preview_bitmap(void)
{
    return hd.bitmap;
}

// NULL when the last preview came without a mask or its bitmap could not be made; owned by the
// dialog like the preview.
ALLEGRO_BITMAP *ui_hdr_ghost_bitmap(void)
{
    return hd.ghost;
}

// Starts again at 0 with each opening and keeps its value after hiding.
size_t ui_hdr_preview_count(void)
{
    return hd.shown;
}

// An empty buffer stands for the merging line, so there are words to draw even before the first
// request has set any.
const char *ui_hdr_preview_words(void)
{
    return hd.centre[0] ? hd.centre : CENTRE_MERGING;
}

// The text is the reason of the latest failure and stays after a later preview succeeds; only an
// opening clears it. text may be NULL.
size_t ui_hdr_preview_failures(const char **text)
{
    if (text) *text = hd.fail_text;
    return hd.failed;
}

int ui_hdr_is_open(APP_STATE *app)
{
    if (!hd.built || !app || !app->gui) return 0;
    return q_gui_window_is_open(app->gui, hd.window);
}

// Works out how much the dialog must give up for the display, moves the widgets if that changed,
// and centres the window.
void ui_hdr_layout(APP_STATE *app)
{
    if (!hd.built || !app || !app->gui) return;
    Q_GUI_CTX *ctx = app->gui;
    const Q_GUI_WINDOW *win = q_gui_get_window(ctx, hd.window);
    if (!win) return;
    /* On a display narrower than the dialog (1548 wide at 144 dpi, the
     * display 1280) the preview gives way, rather than the options' column
     * being cut and Merge and Cancel reached by a sideways scroll. On a
     * display shorter than the dialog it scrolls down beside a bar that
     * must cover none of its widgets, which end at 1024. The preview gives
     * up at most half its width; a display narrower still cuts the
     * dialog. */
    const float s = scale_of(app), full = DIALOG_W * s;
    // The display has to hold the title bar as well, so it is added to the content height both in
    // the test and in the final size.
    const float title = (win->flags & Q_GUI_WINDOW_NO_TITLEBAR) ? 0.0f : win->titlebar_h;
    // The context's display size comes first; if either side is missing, the real display is
    // asked. With neither, give stays 0 and the dialog has its full size.
    float dw = ctx->display_w, dh = ctx->display_h;
    if (!(dw > 0 && dh > 0) && app->display) {
        dw = (float)al_get_display_width(app->display);
        dh = (float)al_get_display_height(app->display);
    }
    // Rounded up, so that no fraction of a pixel sticks out. At scale 1.5 the full width is 1548,
    // and a display of 1280 gives 268.
    float give = dw > 0 && dw < full ? ceilf(full - dw) : 0.0f;
    if (dh > 0 && content_height(s, give) + title > dh) {
        // Room for the widgets and the bar beside them. At scale 1.5, with a bar of 16, that is
        // 1552, so a display of 1280 raises the give from 268 to 272. The test uses the height for
        // the first give; the wider one only comes in when scrolling is needed.
        const float needs = ceilf(1024 * s + ctx->style.scrollbar_size);
        if (dw > 0 && dw < needs) give = fmaxf(give, ceilf(needs - dw));
    }
    give = fminf(give, PREVIEW_W * s / 2);
    // hd.give is the give the widgets now stand at, 0 after a build, so an unchanged layout moves
    // nothing.
    if (give != hd.give) {
        hd.give = give;
        place_widgets(ctx, s, give);
    }
    ui_place_centre_sized(app, hd.window, full - give, content_height(s, give) + title);
}

// ---- filling ----

/* Writes every option widget from the options, the handlers muted. */
static void fill_widgets(APP_STATE *app)
{
    Q_GUI_CTX *ctx = app->gui;
    const HDR_OPTIONS *o = &hd.options;
    hd.muted = 1;
    // Turns the frame index back into a list item, one further on because of the automatic entry;
    // an index outside the frames shows as automatic.
    const int reference = o->reference >= 0 && (size_t)o->reference < hd.count ? o->reference + 1 : 0;
    q_gui_combobox_set_selected(ctx, hd.controls[O_REFERENCE], reference);
    // Options may come from saved settings, so a value that has no item is shown as one that has:
    // exposure other than 1 as measured, align above 2 as shift and turn, tone above 2 as local,
    // demosaic outside 0 to 2 as item 2.
    q_gui_combobox_set_selected(ctx, hd.controls[O_EXPOSURE], o->exposure == 1 ? 1 : 0);
    q_gui_combobox_set_selected(ctx, hd.controls[O_ALIGN], o->align > 2 ? 2 : (int)o->align);
    q_gui_combobox_set_selected(ctx, hd.controls[O_TONE], o->tone > 2 ? 0 : (int)o->tone);
    q_gui_combobox_set_selected(ctx, hd.controls[O_DEMOSAIC], o->demosaic >= 0 && o->demosaic <= 2 ? o->demosaic : 2);
    q_gui_slider_set_value(ctx, hd.controls[O_MAX_ANGLE], o->max_angle);
    q_gui_slider_set_value(ctx, hd.controls[O_GHOST_STOPS], o->ghost_stops);
    q_gui_slider_set_value(ctx, hd.controls[O_GHOST_SPREAD], o->ghost_spread);
    q_gui_slider_set_value(ctx, hd.controls[O_CLIP], o->clip);
    q_gui_slider_set_value(ctx, hd.controls[O_TONE_STOPS], o->tone_stops);
    q_gui_slider_set_value(ctx, hd.controls[O_DETAIL], o->detail);
    q_gui_slider_set_value(ctx, hd.controls[O_WHITE], o->white);
    q_gui_slider_set_value(ctx, hd.controls[O_BRIGHTNESS], o->brightness);
    // The checkbox that shows the ghost has no field in the options, so it is not written here and
    // keeps its tick through Defaults and a new opening.
    q_gui_checkbox_set_checked(ctx, hd.controls[O_DEGHOST], o->deghost != 0);
    q_gui_checkbox_set_checked(ctx, hd.controls[O_EDIT_BALANCE], o->edit_balance != 0);
    q_gui_checkbox_set_checked(ctx, hd.controls[O_FRAME_CORRECTIONS], o->frame_corrections != 0);
    q_gui_checkbox_set_checked(ctx, hd.controls[O_RESULT_EDIT], o->result_edit != 0);
    for (size_t i = 0; i < HDR_MAX_FRAMES; i++) q_gui_checkbox_set_checked(ctx, hd.frame_box[i], hd.ticked[i]);
    hd.muted = 0;
}

// The demosaic choice follows the export setting instead of the merge's own default.
static void default_options(APP_STATE *app)
{
    hdr_options_defaults(&hd.options);
    hd.options.demosaic = app->settings.demosaic_export;
}

// Loads a bracket of 2 to HDR_MAX_FRAMES paths into the dialog, shows it and asks for the first
// preview. Bad arguments return -1 with nothing changed. A path that cannot be copied also returns
// -1, but by then the former frames and pictures are gone. Calling it while the dialog is open
// replaces the frames.
int ui_hdr_open(APP_STATE *app, const char *const *paths, size_t count)
{
    if (!hd.built || !app || !app->gui || !paths || count < 2 || count > HDR_MAX_FRAMES) return -1;
    for (size_t i = 0; i < count; i++)
        if (!paths[i] || !paths[i][0]) return -1;
    free_paths();
    free_bitmaps();
    for (size_t i = 0; i < count; i++) {
        hd.paths[i] = strdup(paths[i]);
        if (!hd.paths[i]) {
            free_paths();
            return -1;
        }
    }
    hd.count = count;
    // All given frames start ticked, and the slots past them unticked.
    for (size_t i = 0; i < HDR_MAX_FRAMES; i++) hd.ticked[i] = i < count;
    hd.shown = hd.failed = 0;
    hd.fail_text[0] = '\0';
    hd.centre[0] = '\0';
    // The options of the last merge if there was one, else the defaults.
    if (app->settings.hdr_present)
        hd.options = app->settings.hdr;
    else
        default_options(app);
    // An index would point into the frames of an earlier bracket, so each opening starts with the
    // automatic choice.
    hd.options.reference = -1;
    hd.lens_auto = app->settings.lens_auto_new ? 1 : 0;

    Q_GUI_CTX *ctx = app->gui;
    // Clearing and filling the list could otherwise reach on_combo and change the reference.
    hd.muted = 1;
    const int ref = hd.controls[O_REFERENCE];
    q_gui_combobox_clear(ctx, ref);
    q_gui_combobox_add_item(ctx, ref, "Middle exposure (automatic)");
    for (size_t i = 0; i < HDR_MAX_FRAMES; i++) {
        const int shown = i < count;
        if (shown) q_gui_combobox_add_item(ctx, ref, platform_basename(hd.paths[i]));
        q_gui_widget_set_visible(ctx, hd.frame_box[i], shown);
        q_gui_widget_set_visible(ctx, hd.frame_label[i], shown);
        q_gui_label_set_text(ctx, hd.frame_label[i], shown ? platform_basename(hd.paths[i]) : "");
    }
    hd.muted = 0;
    // After the items are in, because it selects one of them, and it sets and clears muted itself.
    fill_widgets(app);
    // Before the window opens, so that it appears at its final place and size.
    ui_hdr_layout(app);
    q_gui_open_window(ctx, hd.window);
    q_gui_raise_window(ctx, hd.window);
    q_gui_focus_window(ctx, hd.window);
    q_gui_mark_dirty(ctx);
    // Last, with muted back at 0, since request_preview returns at once while it is set.
    request_preview(app);
    return 0;
}

// ---- previews asked for and taken ----

/* The ticked frames in row order into list; the copy's reference is the
 * chosen frame's place among them, or automatic when it is unticked. */
static size_t ticked_list(const char **list, HDR_OPTIONS *copy)
{
    *copy = hd.options;
    // Stays -1 if the loop does not meet the chosen frame. hd.options keeps the choice, so ticking
    // that frame again brings it back as reference.
    copy->reference = -1;
    copy->lens_auto = hd.lens_auto;
    size_t n = 0;
    for (size_t i = 0; i < hd.count; i++) {
        if (!hd.ticked[i]) continue;
        if ((int)i == hd.options.reference) copy->reference = (int32_t)n;
        list[n++] = hd.paths[i];
    }
    return n;
}

// Greys out what has no effect: the largest turn unless align is 2, the ghost controls when moved
// parts are not left out, compression and white point without tone mapping, and detail with
// anything but the local one. It looks at the options only, so they have to be set first.
static void update_enabled(Q_GUI_CTX *ctx)
{
    const HDR_OPTIONS *o = &hd.options;
    q_gui_widget_set_enabled(ctx, hd.controls[O_MAX_ANGLE], o->align == 2);
    q_gui_widget_set_enabled(ctx, hd.controls[O_GHOST_STOPS], o->deghost != 0);
    q_gui_widget_set_enabled(ctx, hd.controls[O_GHOST_SPREAD], o->deghost != 0);
    q_gui_widget_set_enabled(ctx, hd.controls[O_SHOW_GHOST], o->deghost != 0);
    q_gui_widget_set_enabled(ctx, hd.controls[O_TONE_STOPS], o->tone != 2);
    q_gui_widget_set_enabled(ctx, hd.controls[O_WHITE], o->tone != 2);
    q_gui_widget_set_enabled(ctx, hd.controls[O_DETAIL], o->tone == 0);
}

// The single way to a new preview, which all handlers use after changing the options. The old
// picture stays up until the answer comes, so the words put in centre show only where there is
// none.
static void request_preview(APP_STATE *app)
{
    if (!hd.built || hd.muted || !app || !app->gui) return;
    Q_GUI_CTX *ctx = app->gui;
    update_enabled(ctx);
    const char *list[HDR_MAX_FRAMES];
    HDR_OPTIONS copy;
    const size_t n = ticked_list(list, &copy);
    // Merge follows the ticks here and ui_hdr_merge makes the same test again, as it can be called
    // without the button.
    q_gui_widget_set_enabled(ctx, hd.merge, n >= 2);
    if (n < 2) {
        q_gui_label_set_text(ctx, hd.status, "Tick two frames or more to merge.");
        snprintf(hd.centre, sizeof hd.centre, "Tick two frames or more to merge.");
        q_gui_mark_dirty(ctx);
        return;
    }
    // A new number outdates the requests before it: if a drag sends 5, 6 and 7, the answers to 5
    // and 6 no longer match and are dropped.
    hd.requested = ++hd.generation;
    int queued = submit_fn ? submit_fn(list, n, &copy, hd.requested)
                           : jobs_submit_hdr_preview(list, n, &copy, hd.requested);
    q_gui_label_set_text(ctx, hd.status, queued == 0 ? "Merging the preview..." : "The preview could not be started.");
    snprintf(hd.centre, sizeof hd.centre, "%s", queued == 0 ? CENTRE_MERGING : "The preview could not be started.");
    q_gui_mark_dirty(ctx);
}

/* A display bitmap made from a memory one (which is destroyed), or the
 * memory one when no display is current. */
static ALLEGRO_BITMAP *to_display(ALLEGRO_BITMAP *memory)
{
    if (!memory || !al_get_current_display()) return memory;
    // al_clone_bitmap goes by the thread's new-bitmap flags, so the memory flag is taken out for
    // this one call and the flags are put back before anything can return.
    const int flags = al_get_new_bitmap_flags();
    al_set_new_bitmap_flags(flags & ~ALLEGRO_MEMORY_BITMAP);
    ALLEGRO_BITMAP *shown = al_clone_bitmap(memory);
    al_set_new_bitmap_flags(flags);
    // If the clone fails the memory bitmap is still good for drawing, only slower, so it is kept.
    if (!shown) return memory;
    al_destroy_bitmap(memory);
    return shown;
}

/* Red, as much as the mask says (alpha the same), over a transparent
 * picture of the preview's size. */
static ALLEGRO_BITMAP *ghost_bitmap(const uint8_t *mask, uint32_t w, uint32_t h)
{
    // The bitmap calls take int, so a larger size is refused before the casts.
    if (w > INT_MAX || h > INT_MAX) return NULL;
    ALLEGRO_BITMAP *b = pipe_bitmap_new((int)w, (int)h, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE);
    if (!b) return NULL;
    ALLEGRO_LOCKED_REGION *lr = al_lock_bitmap(b, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_WRITEONLY);
    if (!lr) {
        al_destroy_bitmap(b);
        return NULL;
    }
    for (uint32_t y = 0; y < h; y++) {
        // The pitch may be negative, with rows running backwards in memory, so the offset is
        // reckoned in a signed type.
        unsigned char *row = (unsigned char *)lr->data + (ptrdiff_t)y * lr->pitch;
        for (uint32_t x = 0; x < w; x++) {
            // Two thirds of the mask, so the picture shows through even where it is full: 255
            // gives 510 / 3 = 170. Red carries the same number as alpha because Allegro's usual
            // blending expects colours already multiplied by alpha.
            const unsigned char v = (unsigned char)(2 * (unsigned)mask[(size_t)y * w + x] / 3);
            row[4 * x + 0] = v;
            // This format has its bytes in the order red, green, blue, alpha. All four are written
            // for each pixel, as a region locked for writing only starts with undefined contents.
            row[4 * x + 1] = 0;
            row[4 * x + 2] = 0;
            row[4 * x + 3] = v;
        }
    }
    al_unlock_bitmap(b);
    return to_display(b);
}

/* The report lines of the frame rows after a preview. */
static void report_frames(APP_STATE *app, const JOB_RESULT *r)
{
    Q_GUI_CTX *ctx = app->gui;
    // Keeps i within HDR_MAX_FRAMES whatever count the result reports; ticked rows beyond it show
    // the bare name.
    const size_t sent = r->frame_count < HDR_MAX_FRAMES ? (size_t)r->frame_count : HDR_MAX_FRAMES;
    size_t i = 0;
    for (size_t j = 0; j < hd.count; j++) {
        char line[256];
        const char *name = platform_basename(hd.paths[j]);
        if (!hd.ticked[j]) {
            // i is not moved on here, since this row has no frame in the result. Cutting the name
            // at 80 bytes leaves room in line for the figures.
            snprintf(line, sizeof line, "%.80s: left out", name);
        } else if (i >= sent) {
            snprintf(line, sizeof line, "%.80s", name);
        } else if (i == r->reference) {
            snprintf(line, sizeof line, "%.80s: reference", name);
            i++;
        } else {
            const HDR_FRAME_INFO *f = &r->hdr_frames[i];
            const float ev = r->evs[i];
            const float ref_ev = r->reference < HDR_MAX_FRAMES ? r->evs[r->reference] : NAN;
            // The difference from the reference as the files have it: an ev of 10 against 12 gives
            // -2.0. NaN marks a value that is not known, and then 0.0 is shown.
            const float files = std::isnan(ev) || std::isnan(ref_ev) ? 0.0f : ev - ref_ev;
            snprintf(line, sizeof line, "%.80s: %+.2f stops (files say %+.1f), shift %.0f,%.0f, turn %.2f deg%s", name,
                     (double)f->stops, (double)files, (double)(f->dx * r->scale), (double)(f->dy * r->scale),
                     (double)f->degrees, f->ghost_pixels > 0 ? ", something moved" : "");
            i++;
        }
        q_gui_label_set_text(ctx, hd.frame_label[j], line);
    }
}

// Returns 0 only for a result of another kind, so that the caller can offer it elsewhere; a
// preview counts as handled even when it is dropped.
int ui_hdr_handle_job(APP_STATE *app, JOB_RESULT *result)
{
    if (!result || result->kind != JOB_HDR_PREVIEW) return 0;
    // Dropped when the dialog is closed or the number is not the latest one, so that a late answer
    // cannot replace the picture of newer options.
    if (!hd.built || !app || !app->gui || !ui_hdr_is_open(app) || result->serial != hd.requested) return 1;
    Q_GUI_CTX *ctx = app->gui;
    if (!result->ok || !result->image2) {
        char line[256];
        snprintf(line, sizeof line, "No preview: %s.", hdr_merge_strerror(result->hdr_code));
        q_gui_label_set_text(ctx, hd.status, line);
        hd.failed++;
        snprintf(hd.fail_text, sizeof hd.fail_text, "%s", hdr_merge_strerror(result->hdr_code));
        snprintf(hd.centre, sizeof hd.centre, "%s", line);
        // The old picture goes too; otherwise draw_preview would go on showing it in place of the
        // reason.
        free_bitmaps();
        q_gui_mark_dirty(ctx);
        return 1;
    }
    // Both go before the new one is made, so that an old mask is not drawn over a new picture if
    // this result brings none.
    free_bitmaps();
    const PIPE_IMAGE *img = result->image2;
    hd.bitmap = to_display(pipe_output_bitmap(img, img->width, img->height));
    if (!hd.bitmap) {
        /* merged, but no picture could be made of it */
        const char *line = "No preview: out of memory for its picture.";
        q_gui_label_set_text(ctx, hd.status, line);
        hd.failed++;
        snprintf(hd.fail_text, sizeof hd.fail_text, "out of memory for its picture");
        snprintf(hd.centre, sizeof hd.centre, "%s", line);
        q_gui_mark_dirty(ctx);
        return 1;
    }
    if (result->hdr_ghost) hd.ghost = ghost_bitmap(result->hdr_ghost, img->width, img->height);
    hd.shown++;
    report_frames(app, result);
    char line[256];
    snprintf(line, sizeof line, "Preview of %zu frames at %ux%u, merged in %.1f s. Merge works at full size.",
             (size_t)result->frame_count, img->width, img->height, result->seconds);
    q_gui_label_set_text(ctx, hd.status, line);
    q_gui_mark_dirty(ctx);
    return 1;
}

// ---- Merge, Defaults and closing ----

int ui_hdr_merge(APP_STATE *app)
{
    if (!hd.built || !app || !app->gui || !ui_hdr_is_open(app) || hd.count == 0) return -1;
    const char *list[HDR_MAX_FRAMES];
    HDR_OPTIONS copy;
    const size_t n = ticked_list(list, &copy);
    if (n < 2) return -1;
    // The dialog's options are kept for the next opening, not the copy, whose reference counts
    // among the ticked frames. They are saved before the start, so they stay even if it fails.
    app->settings.hdr = hd.options;
    app->settings.hdr.reference = -1;
    app->settings.hdr_present = 1;
    app_settings_save(&app->settings);
    const int started = start_fn ? start_fn(app, list, n, &copy) : ui_browser_start_hdr(app, list, n, &copy);
    if (started != 0) return -1;
    // Only after the start, because hiding frees the paths that list points to.
    ui_hdr_hide(app);
    return 0;
}

// Ticks all the frames again as well as resetting the options. The saved settings are left alone
// until a merge.
void ui_hdr_reset_options(APP_STATE *app)
{
    if (!hd.built || !app || !app->gui) return;
    default_options(app);
    for (size_t i = 0; i < HDR_MAX_FRAMES; i++) hd.ticked[i] = i < hd.count;
    fill_widgets(app);
    request_preview(app);
}

// Goes through the slider and reads the value back, so the option holds what the slider accepted
// within its range of 0.2 to 2. The callback is muted, which leaves a single request at the end.
void ui_hdr_set_ghost_threshold(APP_STATE *app, double value)
{
    if (!hd.built || !app || !app->gui) return;
    const int id = hd.controls[O_GHOST_STOPS];
    hd.muted = 1;
    q_gui_slider_set_value(app->gui, id, value);
    hd.muted = 0;
    hd.options.ghost_stops = (float)q_gui_slider_get_value(app->gui, id);
    request_preview(app);
}

// The common end of Cancel, the close button and a started merge. Pictures and paths are freed, so
// a new opening must bring its frames again; the window and its widgets stay for it.
void ui_hdr_hide(APP_STATE *app)
{
    if (!hd.built) return;
    if (!app) app = hd.app;
    if (!app || !app->gui) return;
    q_gui_close_window(app->gui, hd.window);
    // A preview still under way now carries an old number, so its answer is dropped even if the
    // dialog has been opened again by then. The empty submission passes the new number on with no
    // frames.
    hd.requested = ++hd.generation;
    if (submit_fn)
        submit_fn(NULL, 0, NULL, hd.requested);
    else
        jobs_submit_hdr_preview(NULL, 0, NULL, hd.requested);
    free_bitmaps();
    free_paths();
    q_gui_mark_dirty(app->gui);
}
