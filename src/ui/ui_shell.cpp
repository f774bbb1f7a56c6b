/* ui_shell: the main window, its column layout, status line, pointer shape
 * and the router (see ui_shell.h). Owns SHELL_STATE, file-static; UI
 * thread only. Never draws itself: the toolkit draws its windows and the
 * loupe draws the photograph. */
#include "ui_shell.h"

#include <allegro5/allegro_font.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "accel/accel.h"
#include "app/app_options.h"
#include "app/app_settings.h"
#include "app/app_state.h"
#include "app/velt_jobs.h"
#include "app/workspace.h"
#include "input/shortcut.h"
#include "model/model.h"
#include "q_gui.h"
#include "q_gui_color.h"
#include "q_list.h"
#include "q_log.h"
#include "ui/ui_browser.h"
#include "ui/ui_compare.h"
#include "ui/ui_confirm.h"
#include "ui/ui_crop.h"
#include "ui/ui_cull.h"
#include "ui/ui_develop.h"
#include "ui/ui_libs.h"
#include "ui/ui_meta.h"
#include "ui/ui_adjust.h"
#include "ui/ui_export.h"
#include "ui/ui_gridmenu.h"
#include "ui/ui_help.h"
#include "ui/ui_import.h"
#include "ui/ui_output.h"
#include "ui/ui_sections.h"
#include "ui/ui_paste.h"
#include "ui/ui_place.h"
#include "ui/ui_denoise_preview.h"
#include "ui/ui_hdr.h"
#include "ui/ui_models.h"
#include "ui/ui_timelapse.h"
#include "ui/ui_shortcuts.h"
#include "ui/ui_tasks.h"
#include "ui/ui_stack.h"
#include "ui/ui_theme.h"

// Heights of the fixed bars. The window layout and the column layout both take them times
// ui_scale, so a change here moves everything below the bar.
#define TOOLBAR_H 30.0f /* times the UI scale */
#define STATUS_H 22.0f
#define FILTER_H 30.0f
#define FOLDED_W 20.0f  /* F */
// The least width of an open column before scaling. ui_shell_columns_compute and
// ui_shell_divider_fractions both use it, so a drag cannot store a position that the next layout
// would push back for this reason.
#define COLUMN_MIN 90.0f /* M */
#define BAND_W 6.0f     /* b without a divider */
// Room for the key ui_shell_refresh_status writes: up to 4095 bytes of path, '#', a version of at
// most 11 characters and the terminator make 4108.
#define STATUS_KEY_SIZE 4112
#define NOTHING_OPEN "Nothing open. Use File > Open image to choose a RAW file."
#define FOLD_REFUSED "open another column first: the preview's width needs somewhere to go"

// Indices into shell.windows. ui_shell_window_id takes the same numbers from other code, so a new
// window goes before WIN_COUNT without renumbering the rest.
enum { WIN_TOOLBAR, WIN_CONTENT, WIN_STATUS, WIN_ABOUT, WIN_SETTINGS, WIN_PLUGINS, WIN_PHOTOGRAPH, WIN_COUNT };

// All the shell's state. Ids hold -1 until their widget exists, and the public functions that use
// it do nothing, or answer -1 or 0, until built is set at the end of a full build.
static struct {
    int built;
    int windows[WIN_COUNT];
    int menus[4];         /* File, View, Workspace, Help */
    int tasks, message;   /* the Tasks button, the message label */
    int dividers[3];
    int folds[5];         /* by column, then the photograph's own */
    int path_label, title_label, status_label;
    // 1 while the status label has text. place_status gives the whole line to the title when it is
    // 0, and a change of it asks for a new layout.
    int status_shown;
    // Written by ui_shell_layout and handed out by ui_shell_column_rect. y is the filter bar's
    // height, because the content window already starts below the toolbar.
    float x[SHELL_COLUMNS], w[SHELL_COLUMNS], y, h; /* the last layout, content coordinates */
    float pointer_x, pointer_y; /* on the main display; -1 unknown */
    // The last text put on the Tasks button, kept so that an unchanged text costs no relabelling.
    // An empty string forces the next update through.
    char tasks_text[64];
    // Path and version of the photograph the line last spoke about, as "path#version". A
    // difference means that another photograph came under focus.
    char status_key[STATUS_KEY_SIZE];
    // The status message as last copied to the label. It tells a message already shown from one
    // set since the last refresh.
    char status_seen[APP_STATUS_SIZE];
} shell;

// 0 lets every step run, as step numbers start at 1. It stands outside shell, so the memset in
// ui_shell_build does not clear it.
static int fail_step = 0;

// Makes build step n fail, by its number in STEP_TEXT. It has to be called before ui_shell_build
// to have an effect.
void ui_shell_fail_step(int n)
{
    fail_step = n;
}

/* The failure text of each build step, by the step's number. */
static const char *const STEP_TEXT[] = {
    "",
    "cannot create the shell windows",
    "cannot create the preview window",
    "cannot create the toolbar menus",
    "cannot create the shell labels",
    "cannot create the about window",
    "cannot create the settings window",
    "cannot create the plugin manager",
    "cannot create the column dividers",
    "cannot create the fold buttons",
    "cannot create the preview's fold button",
    "the task window could not be built",
    "cannot create the shortcuts window",
    "cannot create the paste dialog",
    "cannot create the import dialog",
    "cannot create the compare view",
    "cannot create the panel sections window",
    "cannot create the models window",
    "cannot create the noise reduction preview window",
    "cannot create the HDR merge dialog",
    "cannot create the timelapse dialog",
    "cannot create the image stack dialog",
    "cannot create the libraries window",
    "cannot create the file metadata window",
    "cannot create the culling window",
    "cannot create the grid's menu",
    "cannot create the confirmation window",
    "cannot create the colour picker",
    "cannot create the help window",
    "cannot create the output dialogs",
};
#define STEPS ((int)(sizeof STEP_TEXT / sizeof STEP_TEXT[0]) - 1)

/* Logs the step's failure text: -1. */
static int step_failed(int step)
{
    // The step indexes STEP_TEXT directly, without a range check, so a new build step needs its
    // text added at the same number.
    q_log(LOG_ERR, "%s", STEP_TEXT[step]);
    return -1;
}

/* 1 when step n fails: the test seam (asked first, so the step's
 * screen is not built), else the step's own result. */
#define FAILED(n, expr) (fail_step == (n) || (expr))

// ---- column widths ----

int ui_shell_divider_shown(const int fold[SHELL_COLUMNS], int divider)
{
    // Divider i stands between columns i and i + 1, so three dividers serve four columns. A folded
    // neighbour hides it, since a folded column has a set width and nothing to drag.
    if (divider < 0 || divider > 2) return 0;
    return !fold[divider] && !fold[divider + 1];
}

/* A shown column's minimum (folders and photograph M; thumbnails and
 * adjustments their own rules). */
static float column_min(const SHELL_COLUMN_INPUT *in, int column)
{
    const float s = in->scale, M = COLUMN_MIN * s, b = in->band;
    float m = M;
    if (column == 1) {
        // The strip's own minimum covers its content only; the bands beside it come on top. With a
        // strip of 100 and b = 6 the column needs 112 beside open folders and 106 beside folded
        // ones.
        const float t = in->thumbs_min + b + (in->fold[0] ? 0.0f : b);
        m = t > M ? t : M;
    } else if (column == 3) {
        // One band at the left is added, because the adjustment panel is laid out from x[3] + b.
        const float p = in->panel_min + b;
        m = p > M ? p : M;
    }
    return m;
}

// Turns the stored divider positions into pixel widths. Every column but one gets its stored or
// folded width, and the one left over, normally the photograph, takes what remains. With W = 1000,
// folders 0.15, thumbs 0.35 and panel 0.8 the widths are 150, 200, 450 and 200, provided no
// minimum is higher.
void ui_shell_columns_compute(const SHELL_COLUMN_INPUT *in, float w[SHELL_COLUMNS], float x[SHELL_COLUMNS])
{
    const float s = in->scale, F = FOLDED_W * s, W = in->width;
    const int Ff = in->fold[0] != 0, Ft = in->fold[1] != 0, Fv = in->fold[2] != 0, Fp = in->fold[3] != 0;
    w[0] = Ff ? F : in->folders * W;
    // The settings are positions from the left edge and not widths, so the thumbnails' share is
    // the difference of two of them. Moving the folders position alone therefore leaves the
    // photograph's left edge in place.
    w[1] = Ft ? F : (in->thumbs - in->folders) * W;
    w[2] = F;
    w[3] = Fp ? F : (1.0f - in->panel) * W;
    int flex = 2;
    // With the preview folded another column must absorb the rest, or the window would have a gap.
    // The thumbnails come first, then the folders, then the adjustments. If all four are folded
    // the photograph's column stretches after all, and the layout then shows the photograph in it.
    if (Fv) {
        if (!Ff && Ft)
            flex = 0;
        else if (!Ft)
            flex = 1;
        else if (!Fp)
            flex = 3;
        else
            flex = 2; /* all four folded */
    }
    // The sum of all widths except the flexible one's.
    float S = 0.0f;
    for (int i = 0; i < SHELL_COLUMNS; i++) {
        if (i == flex) continue;
        if (!in->fold[i]) {
            const float m = column_min(in, i);
            // Raising a narrow column takes the difference from the flexible column, which is
            // worked out afterwards.
            if (w[i] < m) w[i] = m;
        } else {
            w[i] = F;
        }
        S += w[i];
    }
    const float m = column_min(in, flex);
    w[flex] = W - S;
    // Too little is left for the flexible column: it gets its minimum and the others shrink in
    // proportion, even below their own minimums. With W = 400, m = 90 and S = 360 the factor is
    // 310 / 360, about 0.86. S above 0 guards the division.
    if (w[flex] < m && S > 0.0f) {
        // In a window narrower than m the factor is 0: the other columns vanish and the flexible
        // one keeps m.
        const float k = W - m > 0.0f ? (W - m) / S : 0.0f;
        for (int i = 0; i < SHELL_COLUMNS; i++)
            if (i != flex) w[i] *= k;
        w[flex] = m;
    }
    x[0] = 0.0f;
    // Each left edge is the sum of the widths before it, so the columns meet without gaps.
    for (int i = 1; i < SHELL_COLUMNS; i++) x[i] = x[i - 1] + w[i - 1];
}

// The inverse of ui_shell_columns_compute for one drag: turns the ratio r of the width into the
// setting that puts the divider there, held within the neighbours' minimums. Only the dragged
// divider's output is written, and null outputs are skipped. Returns -1, with nothing written, for
// a width of 0 or less or a divider outside 0 to 2.
int ui_shell_divider_fractions(const SHELL_COLUMN_INPUT *in, int divider, float r, float *folders, float *thumbs,
                               float *panel)
{
    const float W = in->width;
    // Written as a negation so that a NaN width is refused as well.
    if (!(W > 0.0f) || divider < 0 || divider > 2) return -1;
    float w[SHELL_COLUMNS], x[SHELL_COLUMNS];
    // The limits come from the columns as they now stand on screen, which can differ from the
    // stored fractions where a column is folded or held at its minimum.
    ui_shell_columns_compute(in, w, x);
    const float s = in->scale, M = COLUMN_MIN * s, b = in->band, X = r * W;
    // The thumbnails' least width during the drag, with two bands when both left columns are open
    // and one otherwise.
    float n = in->thumbs_min + b + (in->fold[0] || in->fold[1] ? 0.0f : b);
    if (n < M) n = M;
    auto clamp_lo = [](float v, float lo) { return v > lo ? v : lo; };
    auto clamp_hi = [](float v, float hi) { return v < hi ? v : hi; };
    if (divider == 0) {
        // The upper limit is applied first and the lower one last, so M wins when the two cross in
        // a narrow window.
        if (folders) *folders = clamp_lo(clamp_hi(X, x[2] - n), M) / W;
    } else if (divider == 1) {
        // A non-null folders is read here as well as being an output for divider 0.
        // on_divider_moved passes the live settings, so it is the current value.
        const float f = folders ? *folders : in->folders;
        // Stored as the folders position plus the column's width, not as X / W, because the width
        // is later computed as thumbs minus folders. With folders folded to 20 but stored at 0.15,
        // a drag to 220 of 1000 gives 0.15 + 0.2 = 0.35, which lays out as 200 again.
        if (thumbs) *thumbs = f + (clamp_lo(clamp_hi(X, x[3] - M), x[1] + n) - x[1]) / W;
    } else {
        const float p = in->panel_min + b > M ? in->panel_min + b : M;
        // The photograph keeps at least M at the left of this divider and the adjustments keep p
        // at its right.
        if (panel) *panel = clamp_lo(clamp_hi(X, W - p), x[2] + M) / W;
    }
    return 0;
}

/* b: the first divider's band once it exists and is above 0, else 6 s. */
static float band(APP_STATE *app)
{
    if (shell.built && shell.dividers[0] >= 0) {
        // The toolkit may answer 0, so the scaled constant stays as a fallback; a band of 0 would
        // leave the insets and fold buttons without width.
        const float t = q_gui_splitpane_band(app->gui, shell.dividers[0]);
        if (t > 0.0f) return t;
    }
    return BAND_W * app->ui_scale;
}

// The one place where settings, scale and the screens' minimum widths are gathered. Layout, drag
// and ui_shell_column_widths all go through it, so they work from the same numbers. The fold flags
// become 0 or 1.
static void column_input(APP_STATE *app, float W, SHELL_COLUMN_INPUT *in)
{
    const APP_SETTINGS *st = &app->settings;
    in->width = W;
    in->scale = app->ui_scale;
    in->band = band(app);
    in->thumbs_min = ui_browser_strip_min_width(app);
    in->panel_min = ui_adjust_min_width(app);
    in->folders = st->folders;
    in->thumbs = st->thumbs;
    in->panel = st->panel;
    in->fold[0] = st->fold_folders != 0;
    in->fold[1] = st->fold_thumbs != 0;
    in->fold[2] = st->fold_preview != 0;
    in->fold[3] = st->fold_panel != 0;
}

// The widths for any W, computed without touching the last layout in shell. It can be asked before
// the build too, when the band is the constant.
void ui_shell_column_widths(APP_STATE *app, float W, float w[SHELL_COLUMNS], float x[SHELL_COLUMNS])
{
    SHELL_COLUMN_INPUT in;
    column_input(app, W, &in);
    ui_shell_columns_compute(&in, w, x);
}

// ---- the build ----

static void on_divider_moved(int widget_id, float ratio, void *user);
static void place_status(APP_STATE *app);
static void on_fold_button(int widget_id, void *user);

/* A shown column's fold button: two divider bands, or the arrow's width
 * with the toolkit's padding each side when that is more. */
static float fold_width(APP_STATE *app, float b)
{
    // Without a font the arrow cannot be measured, so two bands have to do.
    if (!app->font || !app->gui) return 2 * b;
    // The wider of the two arrows is taken, so the button keeps its width when its label flips
    // between "<" and ">".
    const float arrow = (float)std::max(al_get_text_width(app->font, "<"), al_get_text_width(app->font, ">"));
    // With b = 6 the button is 12 wide; an arrow of 8 with a padding of 4 makes it 16.
    return std::max(2 * b, arrow + 2 * app->gui->style.label_padding);
}

// Makes and opens one of the windows that form the frame. The Photograph window, which lies over
// the content window, passes 1 as value where the other three pass 0.
static int add_fixed_window(Q_GUI_CTX *ctx, const char *title, float x, float y, float w, float h, int value)
{
    const int id = q_gui_add_window(ctx, title, x, y, w, h);
    if (id < 0) return -1;
    q_gui_window_set_flags(ctx, id, Q_GUI_WINDOW_NO_TITLEBAR | Q_GUI_WINDOW_NO_MOVE);
    q_gui_window_set_zorder(ctx, id, Q_GUI_ZORDER_FIXED, value);
    q_gui_open_window(ctx, id);
    return id;
}

// Makes a pop-up window at 0, 0 and returns its id, or -1. It neither opens nor centres it: both
// are left to the caller. on_close may be null.
int ui_shell_popup_window(Q_GUI_CTX *ctx, const char *title, float w, float h, int sizing, Q_GUI_WINDOW_CB on_close,
                          void *user)
{
    const int id = q_gui_add_window(ctx, title, 0, 0, w, h);
    Q_GUI_WINDOW *win = id >= 0 ? q_gui_get_window(ctx, id) : NULL;
    if (!win) return -1;
    q_gui_window_set_flags(ctx, id, Q_GUI_WINDOW_CLOSE_BUTTON);
    q_gui_window_set_zorder(ctx, id, Q_GUI_ZORDER_POPUP, 0);
    if (on_close) q_gui_window_set_close_callback(ctx, id, on_close, user);
    // With UI_POPUP_CONTENT_H h is the height of the content alone, so the title bar is added: 200
    // with a bar of 24 gives a window of 224. Otherwise h is the whole window.
    if (sizing == UI_POPUP_CONTENT_H) q_gui_window_set_rect(ctx, id, 0, 0, w, h + win->titlebar_h);
    return id;
}

/* The Workspace menu's width: 70 s, or the word's width plus 34 s. */
static float workspace_width(APP_STATE *app)
{
    const float s = app->ui_scale;
    float w = 70.0f * s;
    ALLEGRO_FONT *font = app->gui->default_font;
    if (font) {
        // Build and layout both ask this function, so the Help menu and the message, placed after
        // this width, move along when the font makes the word wider.
        const float t = (float)al_get_text_width(font, "Workspace") + 34.0f * s;
        if (t > w) w = t;
    }
    return w;
}

/* Steps 10: the other screens in their order; -1 after logging. */
static int build_screens(APP_STATE *app)
{
    // The order is tied to STEP_TEXT: the first entry is step 11 and the last step 26. Inserting a
    // screen here shifts the texts of all that follow, and of the steps numbered by hand below.
    int (*const builds[])(APP_STATE *) = {
        ui_tasks_build, ui_shortcuts_build, ui_paste_build,  ui_import_build,          ui_compare_build,
        ui_sections_build, ui_models_build, ui_denoise_preview_build, ui_hdr_build,   ui_timelapse_build,
        ui_stack_build, ui_libs_build,     ui_meta_build,   ui_cull_build,            ui_gridmenu_build,
        ui_confirm_build,
    };
    int step = 11;
    for (auto build : builds) {
        // The first failure ends the build, and the screens after it are not tried.
        if (FAILED(step, build(app) != 0)) return step_failed(step);
        step++;
    }
    /* 27: the colour picker, and the eyedropper cursor once */
    if (fail_step != step) app->color_picker = q_gui_color_picker_new(app->gui, "Colour", app->ui_scale);
    if (!app->color_picker) return step_failed(step);
    // A missing cursor is no build failure: ui_shell_update_pointer falls back to the default
    // pointer. One that app already holds is kept.
    if (!app->cursor) app->cursor = q_gui_eyedropper_cursor(app->ui_scale);
    if (FAILED(28, ui_help_build(app) != 0)) return step_failed(28);
    if (FAILED(29, ui_output_build(app) != 0)) return step_failed(29);
    return 0;
}

// Builds the windows, their widgets and then the other screens, and returns 0, or -1 after a
// failure. The order matters: widgets need their window's id, and the layout at the end needs
// everything. After a failure built stays 0, so the other entry points refuse to work on the
// half-made shell.
int ui_shell_build(APP_STATE *app)
{
    if (!shell.built) shell.tasks = -1; /* a refused second build changes nothing */
    if (!app || !app->gui) {
        q_log(LOG_ERR, "ui_shell_build called without a GUI context");
        return -1;
    }
    if (shell.built) {
        q_log(LOG_ERR, "ui_shell_build called twice");
        return -1;
    }
    memset(&shell, 0, sizeof shell);
    // The memset leaves 0, which the tests for id >= 0 would take for a real widget, so every id
    // is set to -1.
    for (int &id : shell.windows) id = -1;
    for (int &id : shell.menus) id = -1;
    for (int &id : shell.dividers) id = -1;
    for (int &id : shell.folds) id = -1;
    shell.tasks = shell.message = shell.path_label = shell.title_label = shell.status_label = -1;
    shell.pointer_x = shell.pointer_y = -1.0f;
    Q_GUI_CTX *ctx = app->gui;
    const float s = app->ui_scale;

    /* 1, 2: the windows */
    if (fail_step != 1) {
        // The widths and heights of 100 here and below are provisional. ui_shell_layout sets the
        // real rectangles once the display's size is known.
        shell.windows[WIN_TOOLBAR] = add_fixed_window(ctx, "toolbar", 0, 0, 100, TOOLBAR_H * s, 0);
        shell.windows[WIN_CONTENT] = add_fixed_window(ctx, "content", 0, TOOLBAR_H * s, 100, 100, 0);
        shell.windows[WIN_STATUS] = add_fixed_window(ctx, "status", 0, 0, 100, STATUS_H * s, 0);
    }
    if (shell.windows[WIN_TOOLBAR] < 0 || shell.windows[WIN_CONTENT] < 0 || shell.windows[WIN_STATUS] < 0)
        return step_failed(1);
    if (fail_step != 2) shell.windows[WIN_PHOTOGRAPH] = add_fixed_window(ctx, "Photograph", 0, 0, 100, 100, 1);
    if (shell.windows[WIN_PHOTOGRAPH] < 0) return step_failed(2);

    /* 3: the toolbar */
    const int bar = shell.windows[WIN_TOOLBAR];
    const float ww = workspace_width(app);
    // Times the scale: 6 of margin, then menus with 6 between them, so File covers 6 to 76, View
    // starts at 82 and Workspace at 158.
    shell.menus[0] = q_gui_add_dropmenu(ctx, bar, "File", 6 * s, 3 * s, 70 * s, 24 * s, nullptr, app);
    shell.menus[1] = q_gui_add_dropmenu(ctx, bar, "View", 82 * s, 3 * s, 70 * s, 24 * s, nullptr, app);
    shell.menus[2] = q_gui_add_dropmenu(ctx, bar, "Workspace", 158 * s, 3 * s, ww, 24 * s,
                                        ui_shell_on_workspace_menu_open, app);
    shell.menus[3] = q_gui_add_dropmenu(ctx, bar, "Help", 164 * s + ww, 3 * s, 70 * s, 24 * s, nullptr, app);
    // The x of 0 is provisional, as this button and the message are placed from the right edge or
    // the width left over.
    shell.tasks = q_gui_add_button(ctx, bar, "Tasks: idle", 0, 3 * s, 210 * s, 24 * s, 1, ui_shell_on_tasks_button, app);
    shell.message = q_gui_add_label(ctx, bar, "", 0, 3 * s, 10, 24 * s, 1);
    int bad = shell.tasks < 0 || shell.message < 0;
    for (int id : shell.menus) bad |= id < 0;
    // Short-circuiting keeps ui_shell_menus_fill from being called with an id of -1.
    if (FAILED(3, bad || ui_shell_menus_fill(app, shell.menus) != 0)) return step_failed(3);
    q_gui_button_set_toggle(ctx, shell.tasks, 1);
    // Matches the label just given to the button, so the first update changes it only if the text
    // differs.
    snprintf(shell.tasks_text, sizeof shell.tasks_text, "Tasks: idle");

    /* 4: the labels */
    shell.path_label = q_gui_add_label(ctx, shell.windows[WIN_CONTENT], "", 0, 0, 10, 10, 1);
    shell.title_label = q_gui_add_label(ctx, shell.windows[WIN_STATUS], "", 0, 0, 10, STATUS_H * s, 0);
    shell.status_label = q_gui_add_label(ctx, shell.windows[WIN_STATUS], "", 0, 0, 10, STATUS_H * s, 2);
    if (FAILED(4, shell.path_label < 0 || shell.title_label < 0 || shell.status_label < 0)) return step_failed(4);
    /* messages that may run longer than the line end in "..."; the path of
     * the photograph gives way in its middle */
    q_gui_label_set_ellipsis_mode(ctx, shell.message, Q_GUI_FIT_MESSAGE);
    q_gui_label_set_ellipsis_mode(ctx, shell.title_label, Q_GUI_FIT_MESSAGE);
    q_gui_label_set_ellipsis_mode(ctx, shell.status_label, Q_GUI_FIT_MESSAGE);
    q_gui_label_set_ellipsis_mode(ctx, shell.path_label, Q_GUI_FIT_MIDDLE);

    /* 5, 6: the loupe, the browser, the crop panel, the adjustment panel,
     * the Export dialog; they log their own failures */
    if (ui_develop_init(app, shell.windows[WIN_PHOTOGRAPH]) != 0) return -1;
    // Only after ui_develop_init, and only when a display profile mode other than 0 is set.
    if (app->settings.display_profile_mode != 0) ui_develop_apply_monitor_profile(app);
    const int content = shell.windows[WIN_CONTENT];
    if (ui_browser_build(app, content) != 0 || ui_crop_build(app, content) != 0 ||
        ui_adjust_build(app, content) != 0 || ui_export_build(app) != 0)
        return -1;

    /* 7: the About box, the Settings and Plugins windows */
    if (FAILED(5, ui_shell_build_about(app, &shell.windows[WIN_ABOUT]) != 0)) return step_failed(5);
    // The numbers given to FAILED and step_failed index STEP_TEXT; they are not the stage numbers
    // in the comments of this function.
    if (FAILED(6, ui_shell_build_settings(app, &shell.windows[WIN_SETTINGS]) != 0)) return step_failed(6);
    if (FAILED(7, ui_shell_build_plugins(app, &shell.windows[WIN_PLUGINS]) != 0)) return step_failed(7);

    /* 8: the dividers */
    bad = 0;
    for (int &id : shell.dividers) {
        // Each divider is a splitpane over the whole width of the columns, so its ratio is
        // directly a fraction of the window's width.
        id = q_gui_add_splitpane(ctx, content, 0, 0, 100, 100, 0, 0.5f, on_divider_moved, app);
        bad |= id < 0;
        // The loop goes on after a failure, so a refused widget must not reach the setters below;
        // the step fails after the loop.
        if (id < 0) continue;
        q_gui_splitpane_set_limits(ctx, id, 0.02f, 0.98f);
        q_gui_widget_set_tooltip(ctx, id, "Drag to resize the columns");
    }
    if (FAILED(8, bad)) return step_failed(8);

    /* 9: the fold buttons */
    static const char *const FOLD_TIPS[4] = {"Fold the folder column", "Fold the thumbnails",
                                             "Fold or unfold the preview (L)", "Fold the adjustment panel"};
    bad = 0;
    for (int i = 0; i < 4; i++) {
        // Position and arrow are provisional: the layout flips the label with the fold state.
        shell.folds[i] = q_gui_add_button(ctx, content, "<", 0, 0, 20, 20, 1, on_fold_button, app);
        bad |= shell.folds[i] < 0;
        if (shell.folds[i] >= 0) q_gui_widget_set_tooltip(ctx, shell.folds[i], FOLD_TIPS[i]);
    }
    if (FAILED(9, bad)) return step_failed(9);
    // The fifth button lives in the Photograph window and folds column 2 as folds[2] does. The
    // content window's own button would be covered by the photograph.
    shell.folds[4] = q_gui_add_button(ctx, shell.windows[WIN_PHOTOGRAPH], ">", 0, 0, 20, 20, 1, on_fold_button, app);
    if (FAILED(10, shell.folds[4] < 0)) return step_failed(10);
    q_gui_widget_set_tooltip(ctx, shell.folds[4], "Fold the preview (L)");

    /* 10: the other screens */
    if (build_screens(app) != 0) return -1;

    /* 11 */
    shell.built = 1;
    // built has to be set before this, since the layout and the refresh both return at once
    // without it.
    ui_shell_layout(app);
    ui_shell_refresh_status(app);
    q_gui_set_focus(ctx, -1);
    return 0;
}

// ---- layout ----

void ui_shell_layout(APP_STATE *app)
{
    if (!shell.built || !app || !app->gui || !app->display) return;
    Q_GUI_CTX *ctx = app->gui;
    const float s = app->ui_scale;
    const float W = (float)al_get_display_width(app->display);
    const float H = (float)al_get_display_height(app->display);
    q_gui_set_display_size(ctx, W, H);

    /* 1: the windows */
    float Hm = H - (TOOLBAR_H + STATUS_H) * s;
    // A display lower than the two bars leaves no room for columns. With a height of 1080 at scale
    // 1 the content gets 1028 and the status line starts at 1058.
    if (Hm < 0) Hm = 0;
    q_gui_window_set_rect(ctx, shell.windows[WIN_TOOLBAR], 0, 0, W, TOOLBAR_H * s);
    q_gui_window_set_rect(ctx, shell.windows[WIN_CONTENT], 0, TOOLBAR_H * s, W, Hm);
    q_gui_window_set_rect(ctx, shell.windows[WIN_STATUS], 0, TOOLBAR_H * s + Hm, W, STATUS_H * s);
    /* the content window has no body of its own: the columns stand on the
     * frame's background (a new scheme is copied into every window, so
     * this is done again at each layout) */
    if (Q_GUI_WINDOW *cw = q_gui_get_window(ctx, shell.windows[WIN_CONTENT])) cw->theme.bg_normal = al_map_rgba(0, 0, 0, 0);

    /* 2: the toolbar */
    const float ww = workspace_width(app);
    // The same figures as in the build, so the two have to be changed together.
    q_gui_widget_set_rect(ctx, shell.menus[0], 6 * s, 3 * s, 70 * s, 24 * s);
    q_gui_widget_set_rect(ctx, shell.menus[1], 82 * s, 3 * s, 70 * s, 24 * s);
    q_gui_widget_set_rect(ctx, shell.menus[2], 158 * s, 3 * s, ww, 24 * s);
    q_gui_widget_set_rect(ctx, shell.menus[3], 164 * s + ww, 3 * s, 70 * s, 24 * s);
    q_gui_widget_set_rect(ctx, shell.tasks, W - 216 * s, 3 * s, 210 * s, 24 * s);
    // The message fills the gap between Help and Tasks with 6 s free on each side: Help ends at
    // 234 s + ww and Tasks starts at W - 216 s.
    const float mx = 240 * s + ww, mw = W - 222 * s - mx;
    q_gui_widget_set_rect(ctx, shell.message, mx, 3 * s, mw > 0 ? mw : 0, 24 * s);

    /* 3: the columns */
    SHELL_COLUMN_INPUT in;
    // Read anew at each layout, so a changed fold, scale or minimum width takes effect here.
    column_input(app, W, &in);
    ui_shell_columns_compute(&in, shell.w, shell.x);
    const float b = in.band, top = FILTER_H * s;
    shell.y = top;
    shell.h = Hm - top > 0 ? Hm - top : 0;
    const float Hc = shell.h;
    const float *x = shell.x, *w = shell.w;
    const int *fold = in.fold;
    // In this state the photograph's column is the flexible one, so it is shown although its own
    // fold flag is set.
    const int all_folded = fold[0] && fold[1] && fold[2] && fold[3];
    const int open = ui_develop_is_open();

    /* 4: the photograph column's loupe, crop panel and toolbar heights */
    const int photo_shown = !fold[2] || all_folded;
    float T = 0, K = 0, L = Hc;
    if (photo_shown) {
        ui_crop_show(app, ui_develop_crop_mode() && open);
        // Toolbar and crop panel take their heights first, for this column's width, and the
        // photograph gets the rest.
        T = ui_adjust_toolbar_height(app, w[2]);
        K = ui_crop_height(app, w[2]);
        L = Hc - T - K;
        // Without room for both, the toolbar gets the whole height. With Hc = 300, T = 200 and K =
        // 150 the rest is -50, so T becomes 300 and the other two 0.
        if (L < 0) {
            T = Hc;
            K = 0;
            L = 0;
        }
    } else {
        ui_crop_show(app, 0);
    }

    /* 5: the path label and the filter bar */
    q_gui_widget_set_rect(ctx, shell.path_label, x[2], top, w[2], L);
    ui_browser_layout_filters(app, 0, 0, W, top);

    /* 6: the fold buttons, two bands wide unless the arrow needs more;
     * a wider one grows away from its divider's side */
    const float fw = fold_width(app, b);
    for (int i = 0; i < 2; i++) {
        // The button of a folded column fills the whole strip, so a click anywhere on it unfolds
        // the column.
        if (fold[i]) {
            q_gui_widget_set_rect(ctx, shell.folds[i], x[i], top, w[i], Hc);
            q_gui_button_set_label(ctx, shell.folds[i], ">");
        } else {
            const float E = x[i] + w[i];
            // Beside a shown divider the button straddles it: with the edge at 150, b = 6 and a
            // width of 12 it covers 144 to 156. Without one it ends at the column's edge.
            q_gui_widget_set_rect(ctx, shell.folds[i], (ui_shell_divider_shown(fold, i) ? E + b : E) - fw, top, fw,
                                  20 * s);
            q_gui_button_set_label(ctx, shell.folds[i], "<");
        }
        q_gui_widget_set_visible(ctx, shell.folds[i], 1);
    }
    const int detached = q_gui_window_is_detached(ctx, shell.windows[WIN_PHOTOGRAPH]);
    if (photo_shown) {
        // It ends where the adjustments' button begins, so the two stand side by side: with x[3] =
        // 800, b = 6 and a width of 12 they cover 782 to 794 and 794 to 806.
        q_gui_widget_set_rect(ctx, shell.folds[2], (ui_shell_divider_shown(fold, 2) ? x[3] - b : x[3]) - fw, top, fw,
                              20 * s);
        q_gui_button_set_label(ctx, shell.folds[2], ">");
        // Needed only while the photograph has its own display, since folds[4] is then hidden.
        // Otherwise the one on the photograph does this work.
        q_gui_widget_set_visible(ctx, shell.folds[2], detached);
    } else {
        q_gui_widget_set_rect(ctx, shell.folds[2], x[2], top, w[2], Hc);
        q_gui_button_set_label(ctx, shell.folds[2], "<");
        q_gui_widget_set_visible(ctx, shell.folds[2], 1);
    }
    if (fold[3]) {
        q_gui_widget_set_rect(ctx, shell.folds[3], x[3], top, w[3], Hc);
        q_gui_button_set_label(ctx, shell.folds[3], "<");
    } else {
        // The left edge is fixed and extra width goes to the right, away from the preview's
        // button.
        q_gui_widget_set_rect(ctx, shell.folds[3], ui_shell_divider_shown(fold, 2) ? x[3] - b : x[3], top, fw,
                              20 * s);
        q_gui_button_set_label(ctx, shell.folds[3], ">");
    }
    q_gui_widget_set_visible(ctx, shell.folds[3], 1);

    /* 7: the folder tree and the grid */
    ui_browser_layout_tree(app, x[0], 50 * s, w[0] - b > 1 ? w[0] - b : 1, Hc - 20 * s);
    // Insets of the grid: a at the left only where a divider stands there, r at the right. With a
    // divider at the right half of the fold button lies beyond the column's edge; without one the
    // button stands wholly inside, so two bands are kept clear.
    const float a = fold[0] || fold[1] ? 0 : b, r = !fold[1] && !fold[2] ? b : 2 * b;
    ui_browser_layout(app, x[1] + a, top, w[1] - a - r > 1 ? w[1] - a - r : 1, Hc);

    /* 8: the Photograph window */
    const int photo = shell.windows[WIN_PHOTOGRAPH];
    if (detached) {
        q_gui_widget_set_visible(ctx, shell.folds[4], 0);
        Q_GUI_WINDOW *pw = q_gui_get_window(ctx, photo);
        // A detached window has its own size, which the user can change, so the loupe follows the
        // window and not the column.
        if (pw) ui_develop_layout(app, 0, 0, pw->w, pw->h);
    } else if (photo_shown) {
        // A layout with the preview folded closes this window, so unfolding has to open it again.
        if (!q_gui_window_is_open(ctx, photo)) q_gui_open_window(ctx, photo);
        // One band is left free at each side so that the window does not cover the dividers. The
        // floor of 1 avoids an empty window.
        const float pw = w[2] - 2 * b > 1 ? w[2] - 2 * b : 1, ph = L > 1 ? L : 1;
        // In display coordinates, where the columns start below both the toolbar and the filter
        // bar: 60 at scale 1. The widgets of the content window count from below the toolbar
        // instead.
        q_gui_window_set_rect(ctx, photo, x[2] + b, (TOOLBAR_H + FILTER_H) * s, pw, ph);
        ui_develop_layout(app, 0, 0, pw, ph);
        // In the Photograph window's own coordinates, hence 0 for the top and its right end at pw.
        q_gui_widget_set_rect(ctx, shell.folds[4], pw - fw, 0, fw, 20 * s);
        q_gui_widget_set_visible(ctx, shell.folds[4], 1);
    } else {
        q_gui_close_window(ctx, photo);
    }

    /* 9: the crop panel and the photograph's toolbar under it */
    ui_crop_layout(app, x[2], top + L, w[2]);
    // Stacked from the top: the photograph (L), the crop panel (K), then this toolbar (T). The
    // three heights add up to Hc.
    ui_adjust_toolbar_layout(app, x[2], top + L + K, w[2], T);

    /* 10: the adjustment panel */
    ui_adjust_layout(app, x[3] + b, 50 * s, w[3] - b > 1 ? w[3] - b : 1, Hc - 20 * s);

    /* 11: visibility */
    ui_browser_show_tree(app, !fold[0]);
    ui_browser_show_grid(app, !fold[1]);
    // The adjustments need an open photograph; without one their column stays, but empty.
    ui_adjust_show(app, !fold[3] && open);
    ui_adjust_toolbar_show(app, open && photo_shown);

    /* 12: the dividers */
    for (int i = 0; i < 3; i++) {
        q_gui_widget_set_rect(ctx, shell.dividers[i], 0, top, W, Hc);
        // Taken from the computed edge and not the stored fraction, so the divider stands where
        // the columns really meet even when a minimum moved them.
        q_gui_splitpane_set_ratio(ctx, shell.dividers[i], W > 0 ? x[i + 1] / W : 0.0f);
        q_gui_widget_set_visible(ctx, shell.dividers[i], ui_shell_divider_shown(fold, i));
    }

    /* 13: the path label */
    q_gui_widget_set_visible(ctx, shell.path_label, !open && photo_shown);

    /* 14: the status window */
    place_status(app);

    /* 15: every dialog places itself again (those built so far) */
    ui_export_layout(app);
    ui_shortcuts_recentre(app);
    ui_tasks_center(app);
    ui_paste_centre(app);
    ui_compare_place(app);
    ui_import_center(app);
    ui_sections_centre(app);
    ui_models_recentre(app);
    ui_denoise_preview_layout(app);
    ui_hdr_layout(app);
    ui_timelapse_recentre(app);
    ui_stack_layout(app);
    ui_libs_recentre(app);
    ui_meta_recentre(app);
    ui_cull_layout(app);
    ui_output_centre_all(app);
    ui_help_recentre(app);

    /* 16: the shell's own dialogs, centred */
    for (int k : {WIN_ABOUT, WIN_SETTINGS, WIN_PLUGINS}) {
        Q_GUI_WINDOW *dw = q_gui_get_window(ctx, shell.windows[k]);
        if (!dw) continue;
        // A dialog larger than the display would get a negative position, which hides its top left
        // corner, so it is held at 0: one of 1000 on a display of 800 goes to 0 and not to -100.
        const float cx = (W - dw->w) / 2, cy = (H - dw->h) / 2;
        q_gui_window_set_rect(ctx, shell.windows[k], cx > 0 ? cx : 0, cy > 0 ? cy : 0, dw->w, dw->h);
    }

    /* 17 */
    app->relayout = 0;
    q_gui_mark_dirty(ctx);
}

// The column's rectangle from the last layout, in the content window's coordinates; add the
// toolbar's height for the display's. Null outputs are skipped. Returns -1, with the outputs
// untouched, before the build or for an unknown column.
int ui_shell_column_rect(int column, float *x, float *y, float *w, float *h)
{
    if (!shell.built || column < 0 || column >= SHELL_COLUMNS) return -1;
    if (x) *x = shell.x[column];
    if (y) *y = shell.y;
    if (w) *w = shell.w[column];
    if (h) *h = shell.h;
    return 0;
}

// ---- folding and the dividers ----

static int32_t *fold_setting(APP_SETTINGS *st, int column)
{
    // Null for any other column, which ui_shell_toggle_fold takes as a request to ignore.
    switch (column) {
    case 0: return &st->fold_folders;
    case 1: return &st->fold_thumbs;
    case 2: return &st->fold_preview;
    case 3: return &st->fold_panel;
    default: return nullptr;
    }
}

// Flips one column's fold, saves the settings and asks for a layout. Nothing moves here; the
// widths change when ui_shell_layout next runs.
void ui_shell_toggle_fold(APP_STATE *app, int column)
{
    if (!shell.built || !app || !app->gui) return;
    APP_SETTINGS *st = &app->settings;
    int32_t *fold = fold_setting(st, column);
    if (!fold) return;
    // With the other three folded no open column could take over the preview's width. The refusal
    // only sets the status message and leaves the settings alone.
    if (column == 2 && st->fold_folders && st->fold_thumbs && st->fold_panel) {
        app_state_set_status(app, FOLD_REFUSED);
        q_gui_mark_dirty(app->gui);
        return;
    }
    *fold = !*fold;
    // Folding the preview also leaves the photograph's view: in view 0 the title comes from the
    // browser.
    if (column == 2 && *fold) app->view = 0;
    app_settings_save(st);
    app->relayout = 1;
    q_gui_mark_dirty(app->gui);
}

static void on_fold_button(int widget_id, void *user)
{
    APP_STATE *app = (APP_STATE *)user;
    // Buttons 0 to 3 stand for their own column, and number 4, on the photograph, also for column
    // 2.
    for (int i = 0; i < 5; i++)
        if (shell.folds[i] == widget_id) ui_shell_toggle_fold(app, i < 4 ? i : 2);
}

static void on_divider_moved(int widget_id, float ratio, void *user)
{
    APP_STATE *app = (APP_STATE *)user;
    if (!shell.built || !app || !app->display) return;
    const float W = (float)al_get_display_width(app->display);
    // An unknown widget leaves -1, which ui_shell_divider_fractions refuses, so nothing is
    // changed.
    int divider = -1;
    for (int i = 0; i < 3; i++)
        if (shell.dividers[i] == widget_id) divider = i;
    SHELL_COLUMN_INPUT in;
    column_input(app, W, &in);
    APP_SETTINGS *st = &app->settings;
    // The settings are written in place, and only the dragged divider's one changes. Unlike a fold
    // this is not saved here, as a drag can call back many times; it only marks the state dirty.
    if (ui_shell_divider_fractions(&in, divider, ratio, &st->folders, &st->thumbs, &st->panel) != 0) return;
    app_state_mark_dirty(app);
    app->relayout = 1;
    q_gui_mark_dirty(app->gui);
}

int ui_shell_over_fold_button(APP_STATE *app, float x, float y)
{
    if (!shell.built || !app || !app->gui) return 0;
    for (int id : shell.folds) {
        float fx, fy, fw, fh;
        const Q_GUI_WIDGET *w = q_gui_get_widget(app->gui, id);
        // Hidden buttons keep their old rectangle and must not count as hit.
        if (!w || !w->visible || !q_gui_widget_screen_rect(app->gui, id, &fx, &fy, &fw, &fh)) continue;
        // Left and top edges belong to the button, right and bottom ones do not, so two buttons
        // side by side never both claim a point.
        if (x >= fx && x < fx + fw && y >= fy && y < fy + fh) return 1;
    }
    return 0;
}

// ---- the pointer ----

int ui_shell_cursor_for_hit(int hit)
{
    // Opposite edges together have no resize shape, so those combinations give the default
    // pointer.
    static const int RESIZE[16] = {
        /* by edge bits: 1 left, 2 right, 4 top, 8 bottom */
        ALLEGRO_SYSTEM_MOUSE_CURSOR_DEFAULT,  ALLEGRO_SYSTEM_MOUSE_CURSOR_RESIZE_W,
        ALLEGRO_SYSTEM_MOUSE_CURSOR_RESIZE_E, ALLEGRO_SYSTEM_MOUSE_CURSOR_DEFAULT,
        ALLEGRO_SYSTEM_MOUSE_CURSOR_RESIZE_N, ALLEGRO_SYSTEM_MOUSE_CURSOR_RESIZE_NW,
        ALLEGRO_SYSTEM_MOUSE_CURSOR_RESIZE_NE, ALLEGRO_SYSTEM_MOUSE_CURSOR_DEFAULT,
        ALLEGRO_SYSTEM_MOUSE_CURSOR_RESIZE_S, ALLEGRO_SYSTEM_MOUSE_CURSOR_RESIZE_SW,
        ALLEGRO_SYSTEM_MOUSE_CURSOR_RESIZE_SE, ALLEGRO_SYSTEM_MOUSE_CURSOR_DEFAULT,
        ALLEGRO_SYSTEM_MOUSE_CURSOR_DEFAULT,  ALLEGRO_SYSTEM_MOUSE_CURSOR_DEFAULT,
        ALLEGRO_SYSTEM_MOUSE_CURSOR_DEFAULT,  ALLEGRO_SYSTEM_MOUSE_CURSOR_DEFAULT,
    };
    // 0 stands for the eyedropper, which is no system cursor. It cannot be mistaken for the
    // default, whose value in Allegro is not 0.
    if (hit == 1) return 0;
    if (hit == 2) return ALLEGRO_SYSTEM_MOUSE_CURSOR_PRECISION;
    if (hit == 3) return ALLEGRO_SYSTEM_MOUSE_CURSOR_MOVE;
    // Hits 4 to 19 are 4 plus the edge bits. Hit 9 is 4 + 5, bits 1 and 4, so left and top: the
    // north-west shape.
    if (hit >= 4 && hit < 20) return RESIZE[hit - 4];
    return ALLEGRO_SYSTEM_MOUSE_CURSOR_DEFAULT;
}

/* 1 when a window over the main display wants the default pointer: an
 * open menu or list, an open pop-up window (every dialog is one), the
 * About, Settings or Plugins window, the colour picker. */
static int dialog_open(APP_STATE *app)
{
    Q_GUI_CTX *ctx = app->gui;
    if (q_gui_menu_is_open(ctx) || ui_confirm_is_open(app)) return 1;
    if (app->color_picker && q_gui_color_picker_is_open(app->color_picker)) return 1;
    for (int k : {WIN_ABOUT, WIN_SETTINGS, WIN_PLUGINS})
        if (shell.windows[k] >= 0 && q_gui_window_is_open(ctx, shell.windows[k])) return 1;
    for (LIST_NODE *n = ctx->windows ? ctx->windows->start : nullptr; n; n = n->next) {
        const Q_GUI_WINDOW *w = (const Q_GUI_WINDOW *)n->ptr;
        // A pop-up with its own native display does not lie over the main one, so it leaves the
        // pointer there alone.
        if (w->z_order == Q_GUI_ZORDER_POPUP && (w->state & Q_GUI_WIN_OPEN) && !w->native_display) return 1;
    }
    return 0;
}

// Notes where the pointer is, then chooses its shape. The event may be null: the shape is then
// worked out again for the last known position, for instance after a dialog opened under a still
// pointer.
void ui_shell_update_pointer(APP_STATE *app, const ALLEGRO_EVENT *event)
{
    if (!shell.built || !app || !app->gui || !app->display) return;
    if (event) {
        switch (event->type) {
        case ALLEGRO_EVENT_MOUSE_AXES:
        case ALLEGRO_EVENT_MOUSE_BUTTON_DOWN:
        case ALLEGRO_EVENT_MOUSE_BUTTON_UP:
            // Events of the detached photograph's display carry that display's coordinates and
            // would be wrong here.
            if (event->mouse.display == app->display) {
                shell.pointer_x = (float)event->mouse.x;
                shell.pointer_y = (float)event->mouse.y;
            }
            break;
        case ALLEGRO_EVENT_MOUSE_LEAVE_DISPLAY:
            if (event->mouse.display == app->display) shell.pointer_x = shell.pointer_y = -1.0f;
            break;
        default: break;
        }
    }
    const APP_SETTINGS *st = &app->settings;
    const int all_folded = st->fold_folders && st->fold_thumbs && st->fold_panel && st->fold_preview;
    const int attached = !q_gui_window_is_detached(app->gui, shell.windows[WIN_PHOTOGRAPH]);
    int cursor = ALLEGRO_SYSTEM_MOUSE_CURSOR_DEFAULT;
    // The loupe is asked only where the photograph can be under the pointer. With the preview
    // folded and attached its window is closed, except when all four columns are folded, since it
    // is then shown.
    if (!dialog_open(app) && shell.pointer_x >= 0 && !(st->fold_preview && !all_folded && attached))
        cursor = ui_shell_cursor_for_hit(ui_develop_hit_test(shell.pointer_x, shell.pointer_y));
    if (cursor == 0 && app->cursor)
        q_gui_set_cursor(app->gui, ALLEGRO_SYSTEM_MOUSE_CURSOR_DEFAULT, app->cursor);
    else
        q_gui_set_cursor(app->gui, cursor ? cursor : ALLEGRO_SYSTEM_MOUSE_CURSOR_DEFAULT, nullptr);
}

// ---- the status line ----

/* The width a label's one line takes with the toolkit's padding each side. */
static float line_need(Q_GUI_CTX *ctx, int label)
{
    const char *text = q_gui_label_get_text(ctx, label);
    const ALLEGRO_FONT *font = ctx->default_font;
    // An empty label needs nothing, not even its padding, so place_status can give its share away.
    if (!font || !text || !text[0]) return 0;
    return (float)al_get_text_width(font, text) + 2 * ctx->style.label_padding;
}

/* The title at the left and the message at the right of the status window
 * share its width: 55 to 45 while both need more than that, else the one
 * that needs less keeps what it needs and the other has the rest, so that
 * neither is shortened while the line has room for it. */
static void place_status(APP_STATE *app)
{
    Q_GUI_CTX *ctx = app->gui;
    const float s = app->ui_scale, h = STATUS_H * s;
    const Q_GUI_WINDOW *win = q_gui_get_window(ctx, shell.windows[WIN_STATUS]);
    // The 18 s are three gaps of 6 s: at the left edge, between the two labels and at the right
    // edge.
    const float W = win ? win->w : 0, room = W - 18 * s > 0 ? W - 18 * s : 0;
    const float need_title = line_need(ctx, shell.title_label),
                need_message = shell.status_shown ? line_need(ctx, shell.status_label) : 0;
    float title = room, message = 0;
    if (shell.status_shown) {
        // With a room of 1000 the shares start at 550 and 450. Needs of 900 and 800 keep them so;
        // a title needing 300 leaves 700 to the message; needs of 900 and 200 give 800 and 200.
        title = 0.55f * room;
        message = room - title;
        if (need_title < title)
            title = need_title;
        else if (need_message < message)
            message = need_message;
        /* what one does not need goes to the other */
        if (need_title > title)
            title = room - message;
        else
            message = room - title;
    }
    q_gui_widget_set_rect(ctx, shell.title_label, 6 * s, 0, title, h);
    q_gui_widget_set_rect(ctx, shell.status_label, W - 6 * s - message, 0, message, h);
    q_gui_widget_set_visible(ctx, shell.status_label, shell.status_shown);
    /* how the line is shared when that changed, for what drives the program
     * from outside */
    static float logged[5];
    const float now[5] = {W, title, need_title, message, need_message};
    // This runs at every layout and refresh, so only a change is logged.
    if (memcmp(now, logged, sizeof now) != 0) {
        memcpy(logged, now, sizeof now);
        q_log(LOG_DEBUG, "status line %.0f wide: the title %.0f of the %.0f it needs, the message %.0f of %.0f", W,
              title, need_title, message, need_message);
    }
}

/* The title as the line shows it: whole while it has room, else with the
 * file name it holds (at, length) shortened in its middle until the line
 * fits, its start and its end (a camera's counter, the extension) kept,
 * and the rest of the line whole; the label's tooltip then holds the
 * whole title. What was shown is logged when it changes, for the log
 * reader. */
static void fit_title(Q_GUI_CTX *ctx, const char *title, int named, size_t at, size_t length)
{
    // The text and the tooltip last set, kept over calls so that neither the toolkit nor the log
    // is bothered by an unchanged title.
    static std::string shown, tip;
    // The label must already hold the whole title and have its width, so this is called after
    // place_status. A title without a known file name counts as fitting and is left to the label's
    // own ellipsis.
    const int fits = !named || q_gui_label_fits(ctx, shell.title_label, nullptr, nullptr);
    if (!fits) {
        const std::string t = title;
        // The title is cut in three. In "12 of 40 IMG_0042.CR3 f/8" the name is at 9 with length
        // 12, and only that middle part may be shortened. The caller has checked that it lies
        // within the title, as substr throws for a start past the end.
        ui_label_set_name_line(ctx, shell.title_label, t.substr(0, at).c_str(), t.substr(at, length).c_str(),
                               t.substr(at + length).c_str());
    }
    const char *now = q_gui_label_get_text(ctx, shell.title_label);
    const std::string whole = fits ? "" : title;
    if (whole != tip) {
        tip = whole;
        q_gui_widget_set_tooltip(ctx, shell.title_label, tip.c_str());
    }
    if (now && shown != now) {
        shown = now;
        q_log(LOG_DEBUG, "title line: %s", now);
    }
}

// Brings the labels in line with the application's state. The order counts: the texts are set
// first, then a stale message is dropped, then the line is shared out, and last the title is
// fitted to its share.
void ui_shell_refresh_status(APP_STATE *app)
{
    if (!shell.built || !app || !app->gui) return;
    Q_GUI_CTX *ctx = app->gui;
    const int open = ui_develop_is_open();
    /* 1: the path label */
    const char *path = open ? ui_develop_path() : app->options.path;
    q_gui_label_set_text(ctx, shell.path_label, path && path[0] ? path : NOTHING_OPEN);
    /* 2: the title label, the file name it holds whole */
    char title[2048];
    size_t name_at = 0, name_length = 0;
    int named = 0;
    if (app->view == 0) {
        snprintf(title, sizeof title, "%s", ui_browser_status_text());
        named = ui_browser_status_name(&name_at, &name_length);
    } else if (open) {
        snprintf(title, sizeof title, "%s", ui_develop_title());
        named = ui_develop_title_name(&name_at, &name_length);
    } else {
        snprintf(title, sizeof title, "%s %s | %.40s | %d worker threads", VELT_PRODUCT, VELT_VERSION,
                 accel_backend_name(), (int)app->workers);
    }
    // snprintf may have cut the title, so a name that reaches past its end is dropped.
    named = named && name_at + name_length <= strlen(title);
    q_gui_label_set_text(ctx, shell.title_label, title);
    /* 3: a message about one photograph goes when another comes under focus */
    const char *key_path = nullptr;
    int version = 0;
    // The photograph in focus is the open one in view 1 and the one under the browser's cursor
    // otherwise.
    if (app->view == 1 && open) {
        key_path = ui_develop_path();
        version = ui_develop_version();
    } else {
        key_path = ui_browser_cursor_path();
        version = ui_browser_cursor_version();
    }
    char key[STATUS_KEY_SIZE];
    snprintf(key, sizeof key, "%.*s#%d", 4095, key_path ? key_path : "", version);
    if (strcmp(key, shell.status_key) != 0) {
        // Only a message that an earlier refresh has shown is cleared. One set together with the
        // move to another photograph differs from status_seen and survives. The first refresh has
        // no earlier key and clears nothing.
        if (shell.status_key[0] && app->status[0] && strcmp(app->status, shell.status_seen) == 0)
            app_state_set_status(app, nullptr);
        snprintf(shell.status_key, sizeof shell.status_key, "%s", key);
    }
    /* 4: the status label */
    if (strcmp(shell.status_seen, app->status) != 0) q_log(LOG_DEBUG, "status line: %s", app->status);
    // Copied after the clearing above, so it records what the label really shows.
    snprintf(shell.status_seen, sizeof shell.status_seen, "%s", app->status);
    q_gui_label_set_text(ctx, shell.status_label, app->status);
    const int shown = app->status[0] != 0;
    if (shown != shell.status_shown) {
        // Only appearing or disappearing asks for a layout; a changed text is handled by
        // place_status below.
        shell.status_shown = shown;
        app->relayout = 1;
    }
    place_status(app); /* the two texts share the line by what they need */
    fit_title(ctx, title, named, name_at, name_length);
    /* 5: the screens' own refreshes */
    ui_adjust_refresh_lists(app);
    ui_import_tick(app);
    /* the settings' runtime file, found not to serve when the runtime loaded */
    char refused[MODEL_REFUSAL_SIZE];
    if (model_runtime_file_refusal(refused, sizeof refused))
        ui_confirm_notify(app, "The runtime file was not loaded", refused);
    ui_confirm_pump(app);
    ui_stack_refresh_progress(app);
}

void ui_shell_update_tasks_button(APP_STATE *app)
{
    if (!shell.built || !app || !app->gui || shell.tasks < 0) return;
    char text[sizeof shell.tasks_text];
    // Pending thumbnail or index jobs are passed on as one yes or no. The returned number sets the
    // button's pressed state.
    const int running = ui_shell_tasks_text(jobs_pending_kind(JOB_THUMB) > 0 || jobs_pending_kind(JOB_INDEX) > 0,
                                            text, sizeof text);
    // The pressed state is compared through the text alone, so a caller who needs it set again has
    // to clear tasks_text first.
    if (strcmp(text, shell.tasks_text) == 0) return;
    snprintf(shell.tasks_text, sizeof shell.tasks_text, "%s", text);
    q_gui_button_set_label(app->gui, shell.tasks, text);
    q_gui_button_set_toggled(app->gui, shell.tasks, running > 0);
    q_gui_mark_dirty(app->gui);
}

void ui_shell_on_tasks_button(int widget_id, void *user)
{
    (void)widget_id;
    APP_STATE *app = (APP_STATE *)user;
    if (!shell.built || !app) return;
    if (ui_tasks_is_open(app))
        ui_tasks_hide(app);
    else
        ui_tasks_show(app);
    // The button is a toggle, so the click itself may have changed its pressed state. Clearing the
    // stored text makes the update below set it from the running tasks again.
    shell.tasks_text[0] = '\0';
    ui_shell_update_tasks_button(app);
}

// Sets the line beside the menus. Null counts as an empty text, and an unchanged one is neither
// logged nor drawn again.
void ui_shell_set_message(APP_STATE *app, const char *text)
{
    if (!shell.built || !app || !app->gui) return;
    const char *now = q_gui_label_get_text(app->gui, shell.message);
    if (now && strcmp(now, text ? text : "") == 0) return;
    q_gui_label_set_text(app->gui, shell.message, text ? text : "");
    q_log(LOG_DEBUG, "menu line: %s", text ? text : ""); /* what it says, for the log reader */
    q_gui_mark_dirty(app->gui);
}

// ---- the photograph's own display ----

void ui_shell_detach_preview(APP_STATE *app, int on)
{
    // Moves the Photograph window to a display of its own or back. The setting is stored only
    // after the toolkit did it, so a failure leaves settings and window in agreement and shows a
    // message.
    if (!shell.built || !app || !app->gui) return;
    const int photo = shell.windows[WIN_PHOTOGRAPH];
    // Made 0 or 1 so that it can be compared with the toolkit's answer and stored.
    on = on != 0;
    if (q_gui_window_is_detached(app->gui, photo) == on) return;
    if (on) {
        // The return value is not relied on alone: the window's state is asked as well, here and
        // when attaching.
        if (q_gui_window_detach(app->gui, photo, Q_GUI_DETACH_RESIZABLE) != 0 ||
            !q_gui_window_is_detached(app->gui, photo)) {
            app_state_set_status(app, "the photograph could not be given its own window");
            return;
        }
    } else if (q_gui_window_attach(app->gui, photo) != 0 || q_gui_window_is_detached(app->gui, photo)) {
        app_state_set_status(app, "the photograph could not be brought back");
        return;
    }
    app->settings.detach_preview = on;
    app_settings_save(&app->settings);
    app->relayout = 1;
    q_gui_mark_dirty(app->gui);
}

int ui_shell_preview_detached(APP_STATE *app)
{
    // 0 also before the build, so a caller needs no check of its own.
    return shell.built && app && app->gui && q_gui_window_is_detached(app->gui, shell.windows[WIN_PHOTOGRAPH]);
}

// ---- ids ----

int ui_shell_window_id(int which)
{
    // -1 before the build, for an unknown number, and for a window that has not been made.
    return shell.built && which >= 0 && which < WIN_COUNT ? shell.windows[which] : -1;
}

int ui_shell_fold_button(int which)
{
    // 0 to 3 are the columns' buttons and 4 is the one on the photograph.
    return shell.built && which >= 0 && which < 5 ? shell.folds[which] : -1;
}

int ui_shell_divider(int which)
{
    return shell.built && which >= 0 && which < 3 ? shell.dividers[which] : -1;
}

int ui_shell_label(int which)
{
    if (!shell.built) return -1;
    // 0 is the title, 1 the status message, 2 the path label. The order is this function's own and
    // not that of the fields.
    return which == 0 ? shell.title_label : which == 1 ? shell.status_label : which == 2 ? shell.path_label : -1;
}

int ui_shell_tasks_button(void)
{
    return shell.built ? shell.tasks : -1;
}

int ui_shell_message_label(void)
{
    return shell.built ? shell.message : -1;
}
