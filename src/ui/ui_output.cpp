/* ui_output: the contact-sheet and web-gallery dialogs (see ui_output.h).
 * UI thread; one file-static record of window and widget ids.
 *
 * Sections: building; filling and showing; Make and Cancel; hand-over to
 * the shell. */
#include "ui_output.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/app_settings.h"
#include "app/app_state.h"
#include "export/export.h"
#include "q_gui.h"
#include "q_log.h"
#include "ui/ui_browser.h"
#include "ui/ui_shell.h"
#include "ui/ui_place.h"


// Collects the choices for a contact sheet and a web gallery in two popups, stores them in the
// application settings and hands over to the code that makes the output. Opening a dialog fills
// its fields from the settings; Make reads them back, limits them, saves the settings, hides both
// windows and calls a starter. The starter receives just the application state, so the settings
// must be complete before it runs. Cancel hides the windows without reading the fields, and the
// next opening overwrites what was typed. The build must succeed before the dialogs respond.
const float ui_output_paper_greys[OUTPUT_PAPERS] = {0.0f, 0.25f, 0.75f, 1.0f};
// In step with the greys above: the item's index in the Paper box is used to look up its grey, so
// the two tables must be reordered together.
static const char *const PAPER_NAMES[OUTPUT_PAPERS] = {"Black", "Dark grey", "Light grey", "White"};

#define SHEET_ROWS 6
// Four labelled fields and one checkbox row; the button row is not counted, add_dialog makes room
// for it.
#define GALLERY_ROWS 5
#define NUMBER_BYTES 8
#define TITLE_BYTES 255

/* Defaults of emptied number boxes. */
#define SHEET_COLUMNS_EMPTY 0
#define SHEET_CELL_EMPTY 320
#define SHEET_QUALITY_EMPTY 90
#define GALLERY_LONG_EMPTY 1600
#define GALLERY_QUALITY_EMPTY 85
#define GALLERY_THUMB_EMPTY 320

// Ids of both dialogs share one record and one built flag, so either both are usable or neither
// is.
static struct {
    int built;
    APP_STATE *app;
    int sheet;                               /* window */
    int columns, cell, paper, title, format, quality, sheet_make, sheet_cancel;
    int gallery;                             /* window */
    int g_title, long_edge, g_quality, thumb, metadata, gallery_make, gallery_cancel;
} od;

// While a starter is null, Make calls the shell's own function for that output.
static void (*start_sheet_fn)(APP_STATE *app) = NULL;
static void (*start_gallery_fn)(APP_STATE *app) = NULL;

void _ui_output_set_starters(void (*sheet)(APP_STATE *app), void (*gallery)(APP_STATE *app))
{
    // Null for either one brings back the shell's starter for that dialog.
    start_sheet_fn = sheet;
    start_gallery_fn = gallery;
}

void _ui_output_forget(void)
{
    // The starters live outside the record and survive this call.
    od = {};
}

// ---- building ----

static void on_window_close(int window_id, void *user)
{
    (void)window_id;
    // Closing either window from its title bar hides both, just as Cancel does.
    ui_output_hide((APP_STATE *)user);
}

/* A window of rows rows, its height grown once by its title bar. */
static int add_dialog(APP_STATE *app, const char *title, int rows)
{
    const float s = app->ui_scale > 0 ? app->ui_scale : 1.0f;
    // One extra row holds the buttons. The sheet's six rows give 7 * 28 + 20 = 216 units before
    // scaling: the buttons start at 10 + 6 * 28 = 178 and end at 200, leaving 16 below.
    return ui_shell_popup_window(app->gui, title, 380 * s, ((float)(rows + 1) * 28 + 20) * s, UI_POPUP_CONTENT_H,
                                 on_window_close, app);
}

/* Row row's label at the left (the field goes at x 170); its id or -1. */
static int add_label(APP_STATE *app, int window, int row, const char *text)
{
    const float s = app->ui_scale > 0 ? app->ui_scale : 1.0f;
    // Rows are 28 apart and 22 high, a gap of 6; row 2 starts at 10 + 56 = 66. Fields use the same
    // formula, which is what keeps label and field level.
    return q_gui_add_label(app->gui, window, text, 10 * s, (10 + 28 * (float)row) * s, 150 * s, 22 * s, 0);
}

static int add_text(APP_STATE *app, int window, int row, size_t bytes, const char *tip)
{
    const float s = app->ui_scale > 0 ? app->ui_scale : 1.0f;
    // The field runs from 170 to 370 in a window 380 wide, leaving the same margin of 10 as the
    // labels have at the left. A failed id is returned as it is and tested by the caller.
    int id = q_gui_add_textarea(app->gui, window, 170 * s, (10 + 28 * (float)row) * s, 200 * s, 22 * s, 0, bytes,
                                NULL, NULL);
    if (id >= 0 && tip) q_gui_widget_set_tooltip(app->gui, id, tip);
    return id;
}

static int add_combo(APP_STATE *app, int window, int row, const char *const *items, int count, const char *tip)
{
    const float s = app->ui_scale > 0 ? app->ui_scale : 1.0f;
    int id = q_gui_add_combobox(app->gui, window, 170 * s, (10 + 28 * (float)row) * s, 200 * s, 22 * s, NULL, NULL);
    if (id < 0) return -1;
    // Items go in by index, and callers store or look up the chosen index as the value itself. One
    // item that cannot be added fails the box, since a gap would shift the meaning of those after
    // it.
    for (int i = 0; i < count; i++)
        if (q_gui_combobox_add_item(app->gui, id, items[i]) < 0) return -1;
    // The first item is chosen at once, so the box has a selection before the dialog is first
    // filled.
    q_gui_combobox_set_selected(app->gui, id, 0);
    if (tip) q_gui_widget_set_tooltip(app->gui, id, tip);
    return id;
}

/* Cancel and Make below the last row. */
static int add_buttons(APP_STATE *app, int window, int rows, int *make, int *cancel)
{
    const float s = app->ui_scale > 0 ? app->ui_scale : 1.0f;
    // The buttons take the row after the last field, so rows must be the count given to
    // add_dialog. Make ends at 290 + 80 = 370, in line with the right edge of the fields.
    const float y = (10 + 28 * (float)rows) * s;
    *cancel = q_gui_add_button(app->gui, window, "Cancel", 204 * s, y, 80 * s, 22 * s, 1, ui_output_on_button, app);
    *make = q_gui_add_button(app->gui, window, "Make", 290 * s, y, 80 * s, 22 * s, 1, ui_output_on_button, app);
    // Both ids are written even when one failed; the result tells the caller whether they can be
    // used.
    return *cancel >= 0 && *make >= 0 ? 0 : -1;
}

static int build_sheet(APP_STATE *app)
{
    const int w = od.sheet = add_dialog(app, "Contact sheet", SHEET_ROWS);
    if (w < 0) return -1;
    const char *formats[EXPORT_FORMAT_COUNT];
    // Formats are listed by their number, so the selected index can be stored as the format
    // without a table.
    for (int i = 0; i < EXPORT_FORMAT_COUNT; i++) formats[i] = export_format_name((uint32_t)i);
    static const char *const labels[SHEET_ROWS] = {"Cells across", "Cell size", "Paper", "Title", "Write it as",
                                                   "Quality"};
    // A label and its field are paired by row number alone: the order of the labels must follow
    // the row numbers passed below.
    for (int row = 0; row < SHEET_ROWS; row++)
        if (add_label(app, w, row, labels[row]) < 0) return -1;
    od.columns = add_text(app, w, 0, NUMBER_BYTES, "How many cells across. Zero works out a squarish sheet.");
    od.cell = add_text(app, w, 1, NUMBER_BYTES, "The side of one cell, in pixels");
    od.paper = add_combo(app, w, 2, PAPER_NAMES, OUTPUT_PAPERS,
                         "What the sheet is printed on. Black keeps a bright border off whatever you print it on.");
    od.title = add_text(app, w, 3, TITLE_BYTES, "Printed across the top. Leave it empty for none.");
    od.format = add_combo(app, w, 4, formats, EXPORT_FORMAT_COUNT, NULL);
    od.quality = add_text(app, w, 5, NUMBER_BYTES, "JPEG quality, 1 to 100. The other formats ignore it.");
    // The ids are tested together once the fields exist; a single failure ends the build.
    if (od.columns < 0 || od.cell < 0 || od.paper < 0 || od.title < 0 || od.format < 0 || od.quality < 0) return -1;
    return add_buttons(app, w, SHEET_ROWS, &od.sheet_make, &od.sheet_cancel);
}

static int build_gallery(APP_STATE *app)
{
    const int w = od.gallery = add_dialog(app, "Web gallery", GALLERY_ROWS);
    if (w < 0) return -1;
    static const char *const labels[4] = {"Title", "Long edge", "Quality", "Thumbnail size"};
    // The fifth row needs no label here, because the checkbox carries its own text across the
    // width of the window.
    for (int row = 0; row < 4; row++)
        if (add_label(app, w, row, labels[row]) < 0) return -1;
    od.g_title = add_text(app, w, 0, TITLE_BYTES, "The heading on the page");
    od.long_edge = add_text(app, w, 1, NUMBER_BYTES, "How big the full size images are, in pixels");
    od.g_quality = add_text(app, w, 2, NUMBER_BYTES, "JPEG quality, 1 to 100");
    od.thumb = add_text(app, w, 3, NUMBER_BYTES, "The long edge of the small images on the index page");
    const float s = app->ui_scale > 0 ? app->ui_scale : 1.0f;
    od.metadata = q_gui_add_checkbox(app->gui, w, "Show the camera settings", 10 * s, (10 + 28 * 4) * s, 360 * s,
                                     22 * s, 1, NULL, NULL);
    // Tested before the tooltip is set, so that the call below gets a valid checkbox id.
    if (od.g_title < 0 || od.long_edge < 0 || od.g_quality < 0 || od.thumb < 0 || od.metadata < 0) return -1;
    q_gui_widget_set_tooltip(app->gui, od.metadata,
                             "Put the camera, the lens and the exposure under each photograph");
    return add_buttons(app, w, GALLERY_ROWS, &od.gallery_make, &od.gallery_cancel);
}

int ui_output_build(APP_STATE *app)
{
    if (!app || !app->gui) return -1;
    if (od.built) {
        q_log(LOG_ERR, "ui_output_build called twice");
        return -1;
    }
    memset(&od, 0, sizeof od);
    od.app = app;
    // Both windows count as not made until their builders store an id; zero could be mistaken for
    // one.
    od.sheet = od.gallery = -1;
    // The gallery is not tried when the sheet failed. built then stays 0, the dialogs remain
    // unusable and a later call may try again.
    if (build_sheet(app) != 0 || build_gallery(app) != 0) return -1;
    // The windows are hidden only after both are complete, and wait for a show call.
    q_gui_close_window(app->gui, od.sheet);
    q_gui_close_window(app->gui, od.gallery);
    od.built = 1;
    return 0;
}

int ui_output_window(int which)
{
    if (!od.built) return -1;
    // 0 means the sheet; other values mean the gallery.
    return which == 0 ? od.sheet : od.gallery;
}

int ui_output_widgets(int which, int *ids, int max)
{
    if (!od.built || !ids) return 0;
    // The ids follow the order of the rows, then Make, then Cancel. The counts 8 and 7 below must
    // match these two lists.
    const int sheet[] = {od.columns, od.cell, od.paper, od.title, od.format, od.quality, od.sheet_make,
                         od.sheet_cancel};
    const int gallery[] = {od.g_title, od.long_edge, od.g_quality, od.thumb, od.metadata, od.gallery_make,
                           od.gallery_cancel};
    const int *src = which == 0 ? sheet : gallery;
    const int n = which == 0 ? 8 : 7;
    int i = 0;
    // At most max ids are written and the number written is returned: max 3 gives the first three,
    // 0 or less gives none.
    for (; i < n && i < max; i++) ids[i] = src[i];
    return i;
}

// ---- filling and showing ----

static void set_number(APP_STATE *app, int id, int value)
{
    // Sixteen bytes hold the longest int, "-2147483648", 11 characters and the end mark.
    char text[16];
    snprintf(text, sizeof text, "%d", value);
    q_gui_textarea_set_text(app->gui, id, text);
}

/* The Paper item nearest the grey; the first of equal distances. */
static int nearest_paper(float grey)
{
    int best = 0;
    for (int i = 1; i < OUTPUT_PAPERS; i++)
        if (fabsf(grey - ui_output_paper_greys[i]) < fabsf(grey - ui_output_paper_greys[best])) best = i;
    return best;
}

static void centre(APP_STATE *app, int window)
{
    ui_place_centre(app, window);
}

void ui_output_centre_all(APP_STATE *app)
{
    if (!od.built || !app || !app->gui) return;
    // Both are centred whether open or not, so a hidden one is not left at a place that suited the
    // old layout.
    centre(app, od.sheet);
    centre(app, od.gallery);
}

static void show(APP_STATE *app, int window)
{
    // Centred before it opens, so the window does not appear in its old place first.
    centre(app, window);
    q_gui_open_window(app->gui, window);
    q_gui_focus_window(app->gui, window);
    q_gui_mark_dirty(app->gui);
}

void ui_output_show_sheet(APP_STATE *app)
{
    if (!od.built || !app || !app->gui) return;
    const SHEET_SETTINGS *sh = &app->settings.contact_sheet;
    // Refilled on each opening, so edits left by a Cancel do not come back.
    set_number(app, od.columns, sh->columns);
    set_number(app, od.cell, sh->cell);
    set_number(app, od.quality, sh->quality);
    q_gui_textarea_set_text(app->gui, od.title, sh->title);
    // The stored grey need not be one of the four papers, so the nearest is shown. The setting
    // keeps its exact value until Make replaces it with the chosen paper's grey.
    q_gui_combobox_set_selected(app->gui, od.paper, nearest_paper(sh->background));
    // A stored format beyond the known ones falls back to the first item, because it is used as an
    // index into the box.
    q_gui_combobox_set_selected(app->gui, od.format, sh->format < EXPORT_FORMAT_COUNT ? (int)sh->format : 0);
    show(app, od.sheet);
}

void ui_output_show_gallery(APP_STATE *app)
{
    if (!od.built || !app || !app->gui) return;
    const GALLERY_SETTINGS *g = &app->settings.gallery;
    q_gui_textarea_set_text(app->gui, od.g_title, g->title);
    set_number(app, od.long_edge, g->long_edge);
    set_number(app, od.g_quality, g->quality);
    set_number(app, od.thumb, g->thumb_edge);
    q_gui_checkbox_set_checked(app->gui, od.metadata, g->metadata != 0);
    show(app, od.gallery);
}

void ui_output_hide(APP_STATE *app)
{
    if (!od.built) return;
    // A null app falls back to the one remembered from the build.
    if (!app) app = od.app;
    if (!app || !app->gui) return;
    // Both are closed without asking which is open. No field is read here, which is what makes
    // Cancel discard the edits.
    q_gui_close_window(app->gui, od.sheet);
    q_gui_close_window(app->gui, od.gallery);
    q_gui_mark_dirty(app->gui);
}

int ui_output_is_open(APP_STATE *app)
{
    if (!od.built || !app || !app->gui) return 0;
    return q_gui_window_is_open(app->gui, od.sheet) || q_gui_window_is_open(app->gui, od.gallery);
}

// ---- Make and Cancel ----

/* A number box as a decimal integer: its leading digits (text that is no
 * number reads 0), the empty box's default when it holds nothing. */
static int32_t read_number(APP_STATE *app, int id, int32_t empty)
{
    const char *text = q_gui_textarea_get_text(app->gui, id);
    // An emptied box and a zero are different: "" gives the default, "0" gives 0. For example,
    // "12px" gives 12 and "abc" gives 0, and neither takes the default.
    if (!text[0]) return empty;
    long v = strtol(text, NULL, 10);
    // Where long has 64 bits, a bare cast could turn a huge number into a small one, 4294967297
    // into 1. Limiting first keeps it huge, and the clamp in the caller then brings it into range.
    if (v > INT_MAX) v = INT_MAX;
    if (v < INT_MIN) v = INT_MIN;
    return (int32_t)v;
}

static void make_sheet(APP_STATE *app)
{
    // Tested before anything is read, so with no photograph chosen the dialog stays open and the
    // settings are unchanged.
    if (ui_browser_chosen_count() <= 0) {
        app_state_set_status(app, "select the photographs for the contact sheet in the grid first");
        return;
    }
    SHEET_SETTINGS *sh = &app->settings.contact_sheet;
    sh->columns = read_number(app, od.columns, SHEET_COLUMNS_EMPTY);
    sh->cell = read_number(app, od.cell, SHEET_CELL_EMPTY);
    snprintf(sh->title, sizeof sh->title, "%s", q_gui_textarea_get_text(app->gui, od.title));
    const int paper = q_gui_combobox_get_selected(app->gui, od.paper);
    // With no valid selection the earlier paper stays in the settings; the format below is treated
    // in the same way.
    if (paper >= 0 && paper < OUTPUT_PAPERS) sh->background = ui_output_paper_greys[paper];
    const int format = q_gui_combobox_get_selected(app->gui, od.format);
    if (format >= 0) sh->format = (uint32_t)format;
    sh->quality = read_number(app, od.quality, SHEET_QUALITY_EMPTY);
    // Runs after the fields are read and before the save, so that raw numbers such as a quality of
    // 0 are brought into range before they reach the file or the starter.
    export_sheet_clamp(sh);
    app_settings_save(&app->settings);
    // The dialog goes away before the work starts, so whatever the starter shows is not behind it.
    ui_output_hide(app);
    if (start_sheet_fn)
        start_sheet_fn(app);
    else
        ui_shell_start_sheet(app);
}

static void make_gallery(APP_STATE *app)
{
    // The same order as for the sheet: check the selection, read, clamp, save, hide, start. Moving
    // the save or the start earlier would use numbers that have not been limited.
    if (ui_browser_chosen_count() <= 0) {
        app_state_set_status(app, "select the photographs for the gallery in the grid first");
        return;
    }
    GALLERY_SETTINGS *g = &app->settings.gallery;
    snprintf(g->title, sizeof g->title, "%s", q_gui_textarea_get_text(app->gui, od.g_title));
    g->long_edge = read_number(app, od.long_edge, GALLERY_LONG_EMPTY);
    g->quality = read_number(app, od.g_quality, GALLERY_QUALITY_EMPTY);
    g->thumb_edge = read_number(app, od.thumb, GALLERY_THUMB_EMPTY);
    // Stored as exactly 1 or 0, whatever nonzero value the checkbox reports.
    g->metadata = q_gui_checkbox_is_checked(app->gui, od.metadata) ? 1 : 0;
    export_gallery_clamp(g);
    app_settings_save(&app->settings);
    ui_output_hide(app);
    if (start_gallery_fn)
        start_gallery_fn(app);
    else
        ui_shell_start_gallery(app);
}

void ui_output_on_button(int widget_id, void *user)
{
    APP_STATE *app = (APP_STATE *)user;
    if (!od.built || !app || !app->gui) return;
    // The four buttons share this handler and are told apart by id alone; an id that matches none
    // of them does nothing. The test of built above matters here, because the ids are not valid
    // before the build is complete.
    if (widget_id == od.sheet_make)
        make_sheet(app);
    else if (widget_id == od.gallery_make)
        make_gallery(app);
    else if (widget_id == od.sheet_cancel || widget_id == od.gallery_cancel)
        ui_output_hide(app);
}
