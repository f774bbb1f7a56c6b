/* ui_export: the Export dialog (see ui_export.h): its widgets, the kept
 * settings behind them, presets, the format's Encoding lists, the export's
 * own watermarks, the folder choosers and the caption.
 *
 * UI thread only. Owns the file-static EXPORT_DIALOG shared with
 * ui_export_run.cpp. Never writes the settings file; presets are written
 * only on Save and Delete. */
#include "ui_export.h"

#include <allegro5/allegro_font.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "app/app_state.h"
#include "output/output.h"
#include "platform/platform.h"
#include "q_gui.h"
#include "q_list.h"
#include "q_log.h"
#include "ui/ui_adjust.h"
#include "ui/ui_browser.h"
#include "ui/ui_develop.h"
#include "ui/ui_place.h"
#include "ui/ui_shell.h"
#include "ui_export_int.h"

/* The dialog's content height at UI scale 1. */
#define DIALOG_H 524.0f

// Holds the widget ids and, in kept, the settings that came from the defaults, a preset or the
// watermark calls. Most widget edits do not reach kept: ui_export_read_settings copies it and lays
// the widgets' values over the copy. The exceptions are the Encoding choices, stored when the
// format changes, and the watermarks with their "leave out" box. The built flag gates most calls.
EXPORT_DIALOG ed;

// The index is the row in ui_export_layout. The empty names at 9 and 14 are rows that hold just a
// checkbox: "Ask each time" under the folder, and the one that leaves out the photographs' own
// marks.
static const char *const ROW_NAMES[EXPORT_ROWS] = {
    "Preset", "Format",  "Quality", "Encoding",     "Bits",        "Colours",    "Resize",     "Sharpen for",
    "Folder", "",        "Name",    "If it exists", "Photographs", "Watermarks", "",
};
static const char *const BITS[] = {"8", "16"};
// The index is stored as the resize setting, so the order matters: 2 makes the size field a
// percentage, and the other two leave it a long edge.
static const char *const RESIZE_MODES[] = {"Full size", "Long edge", "Percent"};
// Stored by index as well; 1 is both the selection after the build and the fallback when nothing
// valid is selected.
static const char *const AMOUNTS[] = {"Low", "Standard", "High"};
static const char *const IF_EXISTS[] = {"Add -1, -2... to the name", "Replace it"};
// The index is taken as the gamut number, checked by export_gamut_valid.
static const char *const COLOUR_SPACES[] = {"sRGB", "Adobe RGB (1998)", "Display P3", "ProPhoto RGB"};

// Always entry 0 of the preset list; on_preset ignores that index, so choosing it loads nothing.
#define PRESET_NONE "Preset..."

// Drops ids and settings without closing the window or touching the GUI. Calls that test built
// then do nothing until ui_export_build runs again.
void _ui_export_forget(void)
{
    ed = {};
}

const char *_ui_export_status(void)
{
    return ed.status_text;
}

// Keeps the text first and updates the label second, so the last message can be read through
// _ui_export_status even while no dialog is built. NULL clears it, and a long text is cut to the
// field.
void export_say(const char *text)
{
    snprintf(ed.status_text, sizeof ed.status_text, "%s", text ? text : "");
    if (ed.built && ed.app && ed.app->gui) {
        q_gui_label_set_text(ed.app->gui, ed.status, ed.status_text);
        q_gui_mark_dirty(ed.app->gui);
    }
}

// NULL and the empty string count as no folder. A symbolic link to a folder passes, since stat
// follows links.
static int is_folder(const char *path)
{
    struct stat st;
    return path && path[0] && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// ---- the source of an export ----

int export_browser_is_source(APP_STATE *app)
{
    // Testing built first keeps an id that was never assigned from being asked for its state.
    const int all = ed.built && q_gui_checkbox_is_checked(app->gui, ed.all);
    // Any one of the four conditions makes the grid the source. The open photograph is exported
    // when the box is off, nothing is chosen, the view is not 0 and a photograph is open.
    return all || ui_browser_chosen_count() > 0 || app->view == 0 || !ui_develop_is_open();
}

// Turns an empty path into NULL, so callers have one case to test. The pointer is the browser's or
// the develop view's own and is not to be freed.
const char *export_source_photo(APP_STATE *app)
{
    const char *p = export_browser_is_source(app) ? ui_browser_cursor_path() : ui_develop_path();
    return p && p[0] ? p : NULL;
}

// ---- the Encoding lists ----

static void combo_fill(Q_GUI_CTX *ctx, int id, const char *const *items, int count)
{
    q_gui_combobox_clear(ctx, id);
    for (int i = 0; i < count; i++) q_gui_combobox_add_item(ctx, id, items[i]);
}

// The index goes straight into jpeg_chroma and comes back from it, so reordering the entries would
// change what a stored setting means. JPEG_CODING works the same way with jpeg_coding.
static const char *const JPEG_CHROMA[] = {"Colour 4:2:0 (smallest)", "Colour 4:2:2", "Colour 4:4:4 (full)"};
static const char *const JPEG_CODING[] = {"Baseline", "Optimised tables", "Progressive"};
// Entry 0 is "on" and entry 1 "off", the reverse of the stored flags; store_encoding and
// show_format both turn it round.
static const char *const TIFF_DEFLATE[] = {"Deflate", "No compression"};
static const char *const TIFF_PREDICTOR[] = {"Predictor", "No predictor"};

/* The PNG list's entry of a compression level (0..9). */
static void png_level_item(int level, char *item, size_t size)
{
    // Level 6 gives "Compression 6 (usual)" and level 3 plain "Compression 3". Measuring and
    // filling both use this text, so the measured width fits what the list shows.
    snprintf(item, size, "Compression %d%s", level,
             level == 0 ? " (none)" : level == 6 ? " (usual)" : level == 9 ? " (smallest)" : "");
}

/* The widths the two Encoding lists need to show every entry of the
 * format whole (text, inset and arrow); 0 for a list the format leaves
 * empty, or without a font. */
static void encoding_needs(Q_GUI_CTX *ctx, int format, float *first, float *second)
{
    *first = *second = 0;
    const ALLEGRO_FONT *font = ctx->default_font;
    // Both needs stay 0 here, and the layout then keeps its usual width and even split.
    if (!font) return;
    const float frame = ctx->style.item_text_padding + ctx->style.dropdown_arrow_reserve + 1.0f;
    // Only ever raises the need, so it can be called repeatedly for one list, as the PNG levels do
    // with one entry at a time.
    auto widest = [&](const char *const *items, int count, float *need) {
        for (int i = 0; i < count; i++) {
            const float w = (float)al_get_text_width(font, items[i]) + frame;
            if (w > *need) *need = w;
        }
    };
    if (format == EXPORT_FORMAT_JPEG) {
        widest(JPEG_CHROMA, 3, first);
        widest(JPEG_CODING, 3, second);
    } else if (format == EXPORT_FORMAT_TIFF) {
        widest(TIFF_DEFLATE, 2, first);
        widest(TIFF_PREDICTOR, 2, second);
    } else if (format == EXPORT_FORMAT_PNG) {
        for (int level = 0; level <= 9; level++) {
            char item[48];
            png_level_item(level, item, sizeof item);
            const char *one[1] = {item};
            widest(one, 1, first);
        }
    }
}

/* Stores the Encoding selections into s for format. */
static void store_encoding(int format, EXPORT_SETTINGS *s)
{
    Q_GUI_CTX *ctx = ed.app->gui;
    const int a = q_gui_combobox_get_selected(ctx, ed.enc1);
    const int b = q_gui_combobox_get_selected(ctx, ed.enc2);
    // The format must be the one whose entries the lists hold now, which is why callers pass
    // shown_format and not the Format box's selection. A selection of -1 falls back: 0 for the
    // JPEG lists, 6 for PNG, and on for both TIFF flags, since -1 is not 1. Other formats store
    // nothing.
    switch (format) {
    case EXPORT_FORMAT_JPEG:
        s->jpeg_chroma = (uint32_t)(a < 0 ? 0 : a);
        s->jpeg_coding = (uint32_t)(b < 0 ? 0 : b);
        break;
    case EXPORT_FORMAT_PNG: s->png_level = (uint32_t)(a < 0 ? 6 : a); break;
    case EXPORT_FORMAT_TIFF:
        s->tiff_deflate = a != 1;
        s->tiff_predictor = b != 1;
        break;
    default: break;
    }
}

// Refills the two Encoding lists for a format and selects what s holds for it. The former entries
// are lost here, so on_format stores their selections beforehand.
static void show_format(int format, const EXPORT_SETTINGS *s)
{
    if (!ed.app || !ed.app->gui) return;
    Q_GUI_CTX *ctx = ed.app->gui;
    q_gui_combobox_clear(ctx, ed.enc1);
    q_gui_combobox_clear(ctx, ed.enc2);
    // Set before the layout call below, which measures the entries of this format.
    ed.shown_format = format;
    if (format == EXPORT_FORMAT_JPEG) {
        combo_fill(ctx, ed.enc1, JPEG_CHROMA, 3);
        combo_fill(ctx, ed.enc2, JPEG_CODING, 3);
        q_gui_combobox_set_selected(ctx, ed.enc1, (int)s->jpeg_chroma);
        q_gui_combobox_set_selected(ctx, ed.enc2, (int)s->jpeg_coding);
    } else if (format == EXPORT_FORMAT_PNG) {
        for (int level = 0; level <= 9; level++) {
            char item[48];
            png_level_item(level, item, sizeof item);
            q_gui_combobox_add_item(ctx, ed.enc1, item);
        }
        q_gui_combobox_set_selected(ctx, ed.enc1, (int)s->png_level);
    } else if (format == EXPORT_FORMAT_TIFF) {
        combo_fill(ctx, ed.enc1, TIFF_DEFLATE, 2);
        combo_fill(ctx, ed.enc2, TIFF_PREDICTOR, 2);
        q_gui_combobox_set_selected(ctx, ed.enc1, s->tiff_deflate ? 0 : 1);
        q_gui_combobox_set_selected(ctx, ed.enc2, s->tiff_predictor ? 0 : 1);
    } else {
        // A single entry explains the row, and the list is disabled below because there is nothing
        // to choose.
        q_gui_combobox_add_item(ctx, ed.enc1, "Nothing to set for this format");
        q_gui_combobox_set_selected(ctx, ed.enc1, 0);
    }
    // Relies on the formats with settings being numbered no higher than TIFF; a new format's
    // number decides whether its list is enabled.
    q_gui_widget_set_enabled(ctx, ed.enc1, format <= EXPORT_FORMAT_TIFF);
    // Must come before the layout, which reads this visibility to choose between one list over the
    // whole row and two side by side.
    q_gui_widget_set_visible(ctx, ed.enc2, format == EXPORT_FORMAT_JPEG || format == EXPORT_FORMAT_TIFF);
    ui_export_layout(ed.app); /* the Encoding row shares its width after the entries */
    q_gui_mark_dirty(ctx);
}

// Saves the old format's choices in kept before the lists are refilled. Picking 4:4:4, going to
// TIFF and coming back thus stores 2 in jpeg_chroma and selects entry 2 again.
static void on_format(int widget_id, int index, void *user)
{
    (void)widget_id;
    (void)user;
    if (!ed.built || index < 0 || index >= EXPORT_FORMAT_COUNT) return;
    store_encoding(ed.shown_format, &ed.kept);
    show_format(index, &ed.kept);
}

// ---- reading and writing the widgets ----

void ui_export_read_settings(APP_STATE *app, EXPORT_SETTINGS *out)
{
    if (!out) return;
    *out = ed.kept;
    // Without a dialog the kept settings are the answer. With one, they still supply what no
    // widget shows, such as the list of watermarks and the encoding values of the other formats.
    if (!ed.built || !app || !app->gui) return;
    Q_GUI_CTX *ctx = app->gui;
    const int format = q_gui_combobox_get_selected(ctx, ed.format);
    out->format = (uint32_t)(format >= 0 && format < EXPORT_FORMAT_COUNT ? format : EXPORT_FORMAT_JPEG);
    // Adding a half before the cast rounds to the nearest whole number: 89.6 becomes 90, where the
    // cast alone would give 89.
    out->quality = (int32_t)(q_gui_slider_get_value(ctx, ed.quality) + 0.5);
    // Goes by shown_format, as the lists may be read only as entries of the format they were
    // filled for.
    store_encoding(ed.shown_format, out);
    out->bit_depth = q_gui_combobox_get_selected(ctx, ed.bits) == 1 ? 16 : 8;
    const int gamut = q_gui_combobox_get_selected(ctx, ed.colours);
    // The range is tested first, so a selection of -1 never reaches the validity check as a huge
    // unsigned number; it ends as 0.
    out->gamut = (uint32_t)(gamut >= 0 && gamut < 4 && export_gamut_valid((uint32_t)gamut) ? gamut : 0);
    const int resize = q_gui_combobox_get_selected(ctx, ed.resize);
    out->resize = (uint32_t)(resize >= 0 && resize < 3 ? resize : 0);
    const char *size = q_gui_textarea_get_text(ctx, ed.size);
    // An empty field leaves both kept numbers as they were. Otherwise just the number belonging to
    // the resize mode changes, so the percentage survives while a long edge is typed, and the
    // other way round.
    if (size[0]) {
        // Reads the leading digits: "1200px" gives 1200, and "abc" gives 0, which falls back to
        // 100 per cent or a long edge of 2048. Larger numbers stop at 65535 before the cast to 32
        // bits.
        long n = strtol(size, NULL, 10);
        if (n > 65535) n = 65535;
        if (out->resize == 2)
            out->percent = n > 0 ? (int32_t)n : 100;
        else
            out->long_edge = n > 0 ? (int32_t)n : 2048;
    }
    const int target = q_gui_combobox_get_selected(ctx, ed.sharpen);
    out->sharpen_for = (uint32_t)(target >= 0 && target < 4 ? target : 0);
    const int amount = q_gui_combobox_get_selected(ctx, ed.amount);
    out->sharpen_amount = amount >= 0 && amount < 3 ? amount : 1;
    snprintf(out->folder, sizeof out->folder, "%s", q_gui_textarea_get_text(ctx, ed.folder));
    snprintf(out->name_pattern, sizeof out->name_pattern, "%s", q_gui_textarea_get_text(ctx, ed.pattern));
    out->overwrite = q_gui_combobox_get_selected(ctx, ed.exists) == 1;
    out->ask_folder = q_gui_checkbox_is_checked(ctx, ed.ask);
    out->all_shown = q_gui_checkbox_is_checked(ctx, ed.all);
    out->skip_own_marks = q_gui_checkbox_is_checked(ctx, ed.leave);
}

// A pointer into the dialog's own state, so later changes show through it. For the values on the
// widgets at this moment use ui_export_read_settings.
const EXPORT_SETTINGS *ui_export_kept_settings(void)
{
    return &ed.kept;
}

// The grey text says what an empty folder means, and that depends on the box: with asking on, it
// is where the chooser starts; with it off, where the files go.
static void set_placeholder(Q_GUI_CTX *ctx, int ask)
{
    q_gui_textarea_set_placeholder(ctx, ed.folder, ask ? "photograph's folder" : "beside the original");
}

// The counterpart of ui_export_read_settings: a value out of range selects a valid entry in place
// of none. It leaves out the Encoding lists and the watermark label, so on_preset calls
// show_format and marks_label as well.
static void write_widgets(Q_GUI_CTX *ctx, const EXPORT_SETTINGS *s)
{
    q_gui_combobox_set_selected(ctx, ed.format, (int)(s->format < EXPORT_FORMAT_COUNT ? s->format : 0));
    q_gui_slider_set_value(ctx, ed.quality, s->quality);
    q_gui_combobox_set_selected(ctx, ed.bits, s->bit_depth > 15 ? 1 : 0);
    q_gui_combobox_set_selected(ctx, ed.colours, s->gamut < 4 && export_gamut_valid(s->gamut) ? (int)s->gamut : 0);
    q_gui_combobox_set_selected(ctx, ed.resize, (int)(s->resize < 3 ? s->resize : 0));
    char size[16];
    // One field serves two numbers, chosen by the same rule as when reading: the percentage for
    // mode 2, the long edge for the others.
    snprintf(size, sizeof size, "%d", (int)(s->resize == 2 ? s->percent : s->long_edge));
    q_gui_textarea_set_text(ctx, ed.size, size);
    q_gui_combobox_set_selected(ctx, ed.sharpen, (int)(s->sharpen_for < 4 ? s->sharpen_for : 0));
    q_gui_combobox_set_selected(ctx, ed.amount, s->sharpen_amount >= 0 && s->sharpen_amount < 3 ? s->sharpen_amount : 1);
    q_gui_textarea_set_text(ctx, ed.folder, s->folder);
    q_gui_textarea_set_text(ctx, ed.pattern, s->name_pattern);
    q_gui_combobox_set_selected(ctx, ed.exists, s->overwrite ? 1 : 0);
    q_gui_checkbox_set_checked(ctx, ed.ask, s->ask_folder != 0);
    // Set here too, so that the text agrees with the box whether or not setting the box from code
    // runs on_ask.
    set_placeholder(ctx, s->ask_folder != 0);
    q_gui_checkbox_set_checked(ctx, ed.all, s->all_shown != 0);
    q_gui_checkbox_set_checked(ctx, ed.leave, s->skip_own_marks != 0);
}

// ---- watermarks ----

static void marks_label(Q_GUI_CTX *ctx)
{
    // Counts the enabled marks, not the stored ones: three marks with one switched off read "2 on
    // every photograph". The second bound keeps the loop inside the array whatever the count says.
    int on = 0;
    for (int i = 0; i < ed.kept.mark_count && i < EXPORT_MAX_MARKS; i++)
        if (ed.kept.marks[i].enabled) on++;
    char text[48];
    if (on > 0)
        snprintf(text, sizeof text, "%d on every photograph", on);
    else
        snprintf(text, sizeof text, "None");
    q_gui_label_set_text(ctx, ed.marks, text);
}

// Hands the kept marks to the develop view, which draws from its own list. A change to the marks
// or to skip_own_marks must be followed by this call, or the view goes on showing the former ones.
static void give_develop_marks(APP_STATE *app)
{
    ui_develop_set_export_watermarks(app, ed.kept.marks, ed.kept.mark_count, ed.kept.skip_own_marks);
}

// Returns the number that fits, not the number kept: with three marks and room for two it copies
// and returns 2. Either pointer may be NULL. Without a dialog it returns 0 and leaves
// leave_own_out unwritten.
int ui_export_get_watermarks(EDIT_PLUGIN_SLOT *slots, int room, int *leave_own_out)
{
    if (!ed.built) return 0;
    int n = ed.kept.mark_count < room ? ed.kept.mark_count : room;
    if (n < 0) n = 0;
    if (slots && n > 0) memcpy(slots, ed.kept.marks, sizeof(EDIT_PLUGIN_SLOT) * (size_t)n);
    if (leave_own_out) *leave_own_out = ed.kept.skip_own_marks;
    return n;
}

// Replaces the whole list; a count of 0 or less empties it, and a count above EXPORT_MAX_MARKS is
// cut to that.
void ui_export_set_watermarks(APP_STATE *app, const EDIT_PLUGIN_SLOT *slots, int count)
{
    if (!ed.built || !app || !app->gui) return;
    if (count > 0 && slots) {
        const int n = count < EXPORT_MAX_MARKS ? count : EXPORT_MAX_MARKS;
        memcpy(ed.kept.marks, slots, sizeof(EDIT_PLUGIN_SLOT) * (size_t)n);
    }
    ed.kept.mark_count = count < 0 ? 0 : count > EXPORT_MAX_MARKS ? EXPORT_MAX_MARKS : count;
    // Clamped before the label and the develop view read the marks, so both work from the same
    // corrected values.
    export_settings_clamp(&ed.kept);
    marks_label(app->gui);
    give_develop_marks(app);
    q_gui_mark_dirty(app->gui);
}

static void on_leave(int widget_id, int checked, void *user)
{
    (void)widget_id;
    APP_STATE *app = (APP_STATE *)user;
    // Written to kept at once, unlike the other checkboxes, because the develop view is given the
    // flag from there in the next line.
    ed.kept.skip_own_marks = checked != 0;
    give_develop_marks(app);
}

/* "Set up": the Plugins section over the open photograph, with the
 * watermark plug-in chosen for the export and the export's marks drawn. */
static void on_setup(int widget_id, void *user)
{
    (void)widget_id;
    APP_STATE *app = (APP_STATE *)user;
    export_say(ui_adjust_setup_export_watermark(app) ? "Set them up in the Plugins panel; they show on the open "
                                                       "photograph with their own outline"
                                                     : "Open a photograph to set the export's watermarks up over it");
}

// ---- presets ----

static void fill_presets(Q_GUI_CTX *ctx)
{
    // Rebuilds the list from the saved presets and goes back to entry 0, so after a save or a
    // delete the box shows the heading and not a preset's name. If the presets cannot be listed,
    // the heading stands alone.
    q_gui_combobox_clear(ctx, ed.preset);
    q_gui_combobox_add_item(ctx, ed.preset, PRESET_NONE);
    LIST *names = new_generic_list(-1);
    if (names && output_preset_list(names) == 0)
        for (LIST_NODE *n = names->start; n; n = n->next) q_gui_combobox_add_item(ctx, ed.preset, (const char *)n->ptr);
    if (names) list_destroy(&names);
    q_gui_combobox_set_selected(ctx, ed.preset, 0);
}

static void on_preset(int widget_id, int index, void *user)
{
    (void)widget_id;
    APP_STATE *app = (APP_STATE *)user;
    // Entry 0 is the heading, not a preset.
    if (!ed.built || index <= 0) return;
    Q_GUI_CTX *ctx = app->gui;
    char name[64];
    // The 64 bytes match the 63 characters that the Name field accepts.
    snprintf(name, sizeof name, "%s", q_gui_combobox_get_item_text(ctx, ed.preset, index));
    EXPORT_SETTINGS s;
    // Loaded into a local first, so a preset that cannot be read leaves both the widgets and the
    // kept settings as they were.
    if (output_preset_load(name, &s) != 0) {
        export_say("that preset could not be read");
        return;
    }
    write_widgets(ctx, &s);
    // Must come before the next calls: show_format is handed kept, and marks_label and
    // give_develop_marks read the marks from it.
    ed.kept = s;
    // Applies the same fallback to 0 as write_widgets, so the Encoding lists always belong to the
    // format selected in the box.
    show_format((int)(s.format < EXPORT_FORMAT_COUNT ? s.format : 0), &ed.kept);
    marks_label(ctx);
    give_develop_marks(app);
    ui_adjust_refresh_export_plugin(app);
    // Fills in the name, so that Save and Delete act on the preset just loaded without its being
    // typed.
    q_gui_textarea_set_text(ctx, ed.name, name);
    export_say(output_preset_has_old_watermark(name) && s.mark_count > 0
                   ? "preset loaded. Its old watermark is the export's own watermark now; save to keep it"
                   : "preset loaded");
}

// Saves what the widgets show now, through ui_export_read_settings, and leaves kept alone. The
// list is filled again afterwards so that a new name appears in it.
static void on_save(int widget_id, void *user)
{
    (void)widget_id;
    APP_STATE *app = (APP_STATE *)user;
    const char *name = q_gui_textarea_get_text(app->gui, ed.name);
    if (!name[0]) {
        export_say("give the preset a name first");
        return;
    }
    EXPORT_SETTINGS s;
    ui_export_read_settings(app, &s);
    if (output_preset_save(name, &s) != 0) {
        export_say("that preset could not be saved");
        return;
    }
    export_say("preset saved. Its key is set in View > Shortcuts");
    fill_presets(app->gui);
}

static void on_delete(int widget_id, void *user)
{
    (void)widget_id;
    APP_STATE *app = (APP_STATE *)user;
    // The name comes from the text field and not from the preset list, which may stand on its
    // heading. Deleting leaves the dialog's present settings untouched.
    const char *name = q_gui_textarea_get_text(app->gui, ed.name);
    if (!name[0]) {
        export_say("give the preset a name first");
        return;
    }
    if (output_preset_delete(name) != 0) {
        export_say("there is no preset by that name");
        return;
    }
    export_say("preset deleted");
    fill_presets(app->gui);
}

// ---- folders ----

const char *ui_export_pick_start_folder(const char *typed, const char *photo, const char *fallback, char *buffer,
                                        size_t size)
{
    // The order of choice is the typed folder if it exists, then the photograph's folder, then the
    // fallback, which is passed on unchecked and may be NULL. The result is one of the caller's
    // own pointers or the buffer, so it lasts no longer than they do.
    if (is_folder(typed)) return typed;
    if (photo && buffer && size > 0 && platform_dirname(photo, buffer, size) == 0 && is_folder(buffer))
        return buffer;
    return fallback;
}

static const char *browser_folder(void)
{
    const char *f = ui_browser_folder();
    return f && f[0] ? f : NULL;
}

// The result may point at the Folder field's text or at ed.start_folder, so it should be used
// before either of them changes.
const char *ui_export_start_folder(APP_STATE *app)
{
    if (!ed.built || !app || !app->gui) return NULL;
    return ui_export_pick_start_folder(q_gui_textarea_get_text(app->gui, ed.folder), export_source_photo(app),
                                       browser_folder(), ed.start_folder, sizeof ed.start_folder);
}

/* The chooser of a folder into a path of at most 4095 bytes; the
 * platform's result, with the too-long case logged. */
static int choose_folder(APP_STATE *app, const char *title, const char *start, char *path, size_t size)
{
    int rc = platform_choose_folder(app->display, title, start, path, size);
    // The figure is that of the callers' 4096-byte buffers less the closing zero. The result is
    // returned unchanged, so callers still handle this case themselves.
    if (rc == PLATFORM_CHOOSER_TOO_LONG) q_log(LOG_ERR, "the chosen path is longer than %zu bytes", (size_t)4095);
    return rc;
}

// Returns 1 when a folder was written to out. On 0, whether cancelled, unavailable or too long,
// out is left as it was.
int ui_export_ask_folder(APP_STATE *app, const char *typed, const char *photo, char *out, size_t size)
{
    char start_buffer[EXPORT_FOLDER_SIZE];
    const char *start = ui_export_pick_start_folder(typed, photo, browser_folder(), start_buffer, sizeof start_buffer);
    char path[4096];
    int rc = choose_folder(app, "Export into", start, path, sizeof path);
    // Handled apart from the other results because it gets a message; the remaining ones without a
    // path end quietly below.
    if (rc == PLATFORM_CHOOSER_UNAVAILABLE) {
        q_log(LOG_ERR, "cannot create the folder chooser");
        app_state_set_status(app, "the file chooser is unavailable on this system");
        return 0;
    }
    if (rc <= 0) return 0;
    // Counts the closing zero: a path of 10 bytes needs a size of 11. Refusing is better than
    // cutting, which would name a different folder.
    if (strlen(path) + 1 > size) {
        app_state_set_status(app, "that folder's name is too long to export into");
        return 0;
    }
    memcpy(out, path, strlen(path) + 1);
    return 1;
}

// Checks the arguments and passes them on; ui_export_ask_folder uses app and out without testing
// them.
int ui_export_choose_folder(APP_STATE *app, const char *typed, const char *photo, char *out, size_t size)
{
    if (!app || !out || size == 0) return 0;
    return ui_export_ask_folder(app, typed, photo, out, size);
}

static void on_browse(int widget_id, void *user)
{
    (void)widget_id;
    APP_STATE *app = (APP_STATE *)user;
    char path[4096];
    int rc = choose_folder(app, "Export to", ui_export_start_folder(app), path, sizeof path);
    if (rc == PLATFORM_CHOOSER_UNAVAILABLE) {
        q_log(LOG_ERR, "cannot create the file chooser");
        app_state_set_status(app, "the file chooser is unavailable on this system");
        return;
    }
    // The Folder field takes at most EXPORT_FOLDER_SIZE - 1 bytes, so a longer path is not put
    // into it and the field keeps its text.
    if (rc <= 0 || strlen(path) >= EXPORT_FOLDER_SIZE) return;
    // The field is the only place changed. The settings pick the folder up when they are next read
    // from the widgets.
    q_gui_textarea_set_text(app->gui, ed.folder, path);
    q_gui_mark_dirty(app->gui);
}

static void on_ask(int widget_id, int checked, void *user)
{
    (void)widget_id;
    APP_STATE *app = (APP_STATE *)user;
    // Just the grey text follows at once; the box itself is read by ui_export_read_settings.
    set_placeholder(app->gui, checked);
}

// ---- the caption ----

void ui_export_refresh_title(APP_STATE *app, int forced)
{
    // A closed dialog is skipped, so its caption can be out of date until ui_export_toggle opens
    // it and forces a refresh.
    if (!ed.built || !app || !app->gui || !q_gui_window_is_open(app->gui, ed.window)) return;
    /* the grid's count: every shown photograph with the box ticked, else
     * the chosen ones, else the cursor's */
    const int count =
        export_browser_is_source(app) ? ui_browser_selection_count(q_gui_checkbox_is_checked(app->gui, ed.all)) : 1;
    // Makes repeated calls cheap: the caption is rebuilt only when the count differs from the one
    // it shows, or when forced.
    if (!forced && count == ed.caption_count) return;
    ed.caption_count = count;
    char caption[64];
    snprintf(caption, sizeof caption, "Export - %d photograph%s", count, count == 1 ? "" : "s");
    q_gui_window_set_caption(app->gui, ed.window, caption);
    q_gui_mark_dirty(app->gui);
}

// ---- showing, hiding and laying out ----

int ui_export_is_open(APP_STATE *app)
{
    return ed.built && app && app->gui && q_gui_window_is_open(app->gui, ed.window);
}

// Closes the window but keeps the widgets and settings for the next opening. It does not stop an
// export; that is left to ui_export_stop.
void ui_export_hide(APP_STATE *app)
{
    if (!ed.built || !app || !app->gui) return;
    q_gui_close_window(app->gui, ed.window);
    q_gui_mark_dirty(app->gui);
}

static void on_close_button(int widget_id, void *user)
{
    (void)widget_id;
    ui_export_hide((APP_STATE *)user);
}

static void on_window_close(int window_id, void *user)
{
    (void)window_id;
    ui_export_hide((APP_STATE *)user);
}

// Opening clears the old message and lists the presets afresh, so presets changed since the last
// time appear.
void ui_export_toggle(APP_STATE *app)
{
    if (!ed.built || !app || !app->gui) return;
    if (ui_export_is_open(app)) {
        ui_export_hide(app);
        return;
    }
    export_say("");
    fill_presets(app->gui);
    q_gui_open_window(app->gui, ed.window);
    // Has to follow the opening, because the refresh returns early for a closed window.
    ui_export_refresh_title(app, 1);
    ui_export_layout(app);
    q_gui_raise_window(app->gui, ed.window);
    q_gui_focus_window(app->gui, ed.window);
    q_gui_mark_dirty(app->gui);
}

// Sets the window's size first, then places the widgets from it, and centres the window last. It
// runs at the build, at each opening and after each change of format, since the Encoding entries
// can widen the dialog. Lengths in the design's units are multiplied by the UI scale.
void ui_export_layout(APP_STATE *app)
{
    if (!ed.built || !app || !app->gui) return;
    Q_GUI_CTX *ctx = app->gui;
    Q_GUI_WINDOW *win = q_gui_get_window(ctx, ed.window);
    if (!win) return;
    const float s = app->ui_scale > 0 ? app->ui_scale : 1.0f;
    /* 460 wide, or wider when the Encoding lists cannot show each of their
     * entries whole side by side (or the one list alone) */
    float need1, need2;
    encoding_needs(ctx, ed.shown_format, &need1, &need2);
    const int pair = q_gui_widget_is_visible(ctx, ed.enc2);
    // Two lists share 0.98 of the row, the rest being the gap, hence the division: needs of 200
    // and 192 ask for a row of 400.
    const float row_need = pair ? (need1 + need2) / 0.98f : need1;
    float width = 460 * s;
    // The 136 is the 126 left of the widgets plus a margin of 10. At scale 1 a row of 400 makes
    // the dialog 536 wide, while one of 300 leaves it at 460.
    if (row_need + 136 * s > width) width = ceilf(row_need + 136 * s);
    /* its own height; a display too short for it gets it cut to its height,
     * scrolling down to the rest (placed at the end) */
    const float own_h = DIALOG_H * s + win->titlebar_h;
    q_gui_window_set_rect(ctx, ed.window, win->x, win->y, width, own_h);
    const float W = width;
    // The width of the widget column: 324 at scale 1 in a dialog 460 wide, and never under 60.
    const float F = W - 136 * s > 60 * s ? W - 136 * s : 60 * s;
    const float X = 126 * s, H = 22 * s;
    // Rows are 28 apart and 22 high: at scale 1 row 3 starts at 94 and row 14 at 402.
    auto row_y = [s](int i) { return (10 + 28 * (float)i) * s; };
    for (int i = 0; i < EXPORT_ROWS; i++) q_gui_widget_set_rect(ctx, ed.row_labels[i], 10 * s, row_y(i), 110 * s, H);
    /* row 0 */
    float B = 6 * s + 2 * ctx->style.label_padding;
    // Both buttons get the width of "Delete", the longer of their two captions.
    if (ctx->default_font) B += (float)al_get_text_width(ctx->default_font, "Delete");
    // The 18 is three gaps of 6 between the four widgets. With F 324 and B 60 each half is 93, and
    // 2 x 93 + 2 x 60 + 18 fills the 324 exactly.
    float half = (F - 2 * B - 18 * s) / 2;
    if (half < 40 * s) half = 40 * s;
    q_gui_widget_set_rect(ctx, ed.preset, X, row_y(0), half, H);
    q_gui_widget_set_rect(ctx, ed.name, X + half + 6 * s, row_y(0), half, H);
    q_gui_widget_set_rect(ctx, ed.save, X + 2 * half + 12 * s, row_y(0), B, H);
    q_gui_widget_set_rect(ctx, ed.del, X + 2 * half + B + 18 * s, row_y(0), B, H);
    /* one widget a row */
    const int single[] = {ed.format, ed.bits, ed.colours, ed.ask, ed.pattern, ed.exists, ed.all, ed.leave};
    // Runs in step with the ids above: entry i is the row of widget i. A widget added to one list
    // needs its row in the other and a higher bound in the loop.
    const int rows[] = {1, 4, 5, 9, 10, 11, 12, 14};
    for (int i = 0; i < 8; i++) q_gui_widget_set_rect(ctx, single[i], X, row_y(rows[i]), F, H);
    // The slider's value label takes its width out of the row, so the track is shortened by it,
    // down to 80 at the least.
    float slider = F - q_gui_slider_value_label_width(ctx, ed.quality);
    q_gui_widget_set_rect(ctx, ed.quality, X, row_y(2), slider > 80 * s ? slider : 80 * s, H);
    /* row 3: two lists of 0.49 F, the one whose entries need more taking
     * it from the other; one list alone the whole row */
    float first = 0.49f * F, second = 0.49f * F;
    if (!pair) {
        first = F;
    } else if (first < need1) {
        first = need1;
        // With F 400 each list starts at 196; if the first needs 250, the second keeps 392 - 250 =
        // 142. The width worked out above makes 0.98 F at least the sum of both needs, so the
        // second still shows its entries whole.
        second = 0.98f * F - first;
    } else if (second < need2) {
        second = need2;
        first = 0.98f * F - second;
    }
    q_gui_widget_set_rect(ctx, ed.enc1, X, row_y(3), first, H);
    q_gui_widget_set_rect(ctx, ed.enc2, X + first + 0.02f * F, row_y(3), second, H);
    // The list, a gap of 0.02 and the field of 0.38 add up to the full row; the sharpening row
    // below is divided the same way.
    q_gui_widget_set_rect(ctx, ed.resize, X, row_y(6), 0.6f * F, H);
    q_gui_widget_set_rect(ctx, ed.size, X + 0.62f * F, row_y(6), 0.38f * F, H);
    q_gui_widget_set_rect(ctx, ed.sharpen, X, row_y(7), 0.6f * F, H);
    q_gui_widget_set_rect(ctx, ed.amount, X + 0.62f * F, row_y(7), 0.38f * F, H);
    q_gui_widget_set_rect(ctx, ed.folder, X, row_y(8), F - 36 * s, H);
    // The 36 taken off the folder field is this button's 32 and a gap of 4.
    q_gui_widget_set_rect(ctx, ed.browse, X + F - 32 * s, row_y(8), 32 * s, H);
    q_gui_widget_set_rect(ctx, ed.marks, X, row_y(13), F - 86 * s, H);
    q_gui_widget_set_rect(ctx, ed.setup, X + F - 80 * s, row_y(13), 80 * s, H);
    // At scale 1 the message sits at 436 and the buttons at 464, ending at 486 and so inside the
    // content height of 524.
    const float status_y = row_y(14) + 34 * s, buttons_y = status_y + 28 * s;
    q_gui_widget_set_rect(ctx, ed.status, 10 * s, status_y, W - 20 * s, H);
    // The three buttons are placed from the right edge, each 80 wide with gaps of 6 and a margin
    // of 10: at width 460 they start at 198, 284 and 370.
    q_gui_widget_set_rect(ctx, ed.export_button, W - 262 * s, buttons_y, 80 * s, H);
    q_gui_widget_set_rect(ctx, ed.stop, W - 176 * s, buttons_y, 80 * s, H);
    q_gui_widget_set_rect(ctx, ed.close, W - 90 * s, buttons_y, 80 * s, H);
    ui_place_centre_sized(app, ed.window, width, own_h);
    q_gui_mark_dirty(ctx);
}

// ---- the build ----

static int add_combo(Q_GUI_CTX *ctx, const char *const *items, int count, Q_GUI_SELECT_CB cb, void *user)
{
    int id = q_gui_add_combobox(ctx, ed.window, 0, 0, 100, 22, cb, user);
    // Passing NULL for items leaves the list empty, for fill_presets or show_format to fill later.
    if (id >= 0 && items) {
        combo_fill(ctx, id, items, count);
        q_gui_combobox_set_selected(ctx, id, 0);
    }
    return id;
}

static void on_export_button(int widget_id, void *user)
{
    (void)widget_id;
    ui_export_start((APP_STATE *)user);
}

static void on_stop_button(int widget_id, void *user)
{
    (void)widget_id;
    ui_export_stop((APP_STATE *)user);
}

// Reads the ids from ed, so it must run after the widgets have been created.
static void set_tips(Q_GUI_CTX *ctx)
{
    const struct {
        int id;
        const char *tip;
    } tips[] = {
        {ed.preset, "Load a saved set of export settings. Its key is set in View > Shortcuts."},
        {ed.name, "What to call it"},
        {ed.save, "Save everything below under that name"},
        {ed.del, "Forget the preset of that name. Its key is left alone."},
        {ed.format, "JPEG or WebP for sharing, PNG or TIFF to keep. WebP, BMP, Targa and PCX carry no EXIF, no XMP "
                    "and no copyright"},
        {ed.quality, "JPEG and WebP quality. The other formats ignore it. Double click to put it back to the default."},
        {ed.enc1, "JPEG: how much colour detail is kept, 4:4:4 keeping it all. PNG: how hard it is compressed, the "
                  "picture the same at every level. TIFF: Deflate, or none, which any program reads and is quickest "
                  "to write"},
        {ed.enc2, "JPEG: optimised tables are a few per cent smaller; progressive shows a coarse picture first as it "
                  "loads. TIFF: the predictor makes a photograph much smaller"},
        {ed.bits, "Sixteen bits keeps more in the shadows. PNG and TIFF alone hold it"},
        {ed.colours, "The colour space written, with its profile embedded. sRGB for the web and most screens. Adobe "
                     "RGB for print, Display P3 for phones and recent screens, ProPhoto for more editing, in 16 bits: "
                     "they keep colours sRGB cannot. JPEG, PNG and TIFF only; the others are always sRGB."},
        {ed.resize, "Export at full size, or fit the long edge, or scale by a percentage"},
        {ed.size, "Pixels for the long edge, or a percentage"},
        {ed.sharpen, "Sharpen the image at the size it goes out at, for a screen or for matte or glossy paper. Print "
                     "assumes about 300 pixels an inch."},
        {ed.amount, "How much output sharpening"},
        {ed.folder, "Where to write. Empty means beside the original"},
        {ed.browse, "Pick the output folder"},
        {ed.ask, "Ask for the folder at every export. The chooser opens in the folder above, or in the photograph's "
                 "folder when it is empty"},
        {ed.pattern, "Output name: text and {tokens}, e.g. {dateiso}_{name}. {name} {ext} {folder} {num} {seq} "
                     "{seq:3} {total} {date} {time} {datetime} {year} {month} {day} {hour} {minute} {second} {make} "
                     "{model} {lens} {iso} {aperture} {shutter} {focal} {title} {artist} {rating}. Help has the full "
                     "list"},
        {ed.exists, "When a file of that name is already there: keep it and add -1, -2... until a name is free, or "
                    "replace it"},
        {ed.all, "Export every photograph the grid shows, whatever is selected. Off, the selected ones are exported, "
                 "or the one under the cursor. Saved with a preset, so one can be kept for exporting a whole folder"},
        {ed.setup, "Watermarks this export puts on every photograph, whatever each one carries. Set up in the Plugins "
                   "panel over the open photograph, saved with a preset"},
        {ed.leave, "Leave out the watermarks the photographs carry themselves, so the export's are the only ones. "
                   "Off, a photograph keeps its own and gets the export's too"},
        {ed.export_button, "Export the selected photographs, or the one under the cursor, or the open image; the "
                           "title bar says how many"},
        {ed.stop, "Stop the export that is running"},
        {ed.close, "Close this dialog"},
    };
    for (const auto &t : tips) q_gui_widget_set_tooltip(ctx, t.id, t.tip);
    q_gui_textarea_set_placeholder(ctx, ed.name, "name");
    q_gui_textarea_set_placeholder(ctx, ed.size, "2048");
    q_gui_textarea_set_placeholder(ctx, ed.pattern, "{name}");
    set_placeholder(ctx, 0);
}

// Creates the dialog once, hidden, and returns 0; a second call returns -1 and leaves the existing
// dialog alone. The rectangles given to the widgets are provisional, as ui_export_layout sets the
// real ones at the end.
int ui_export_build(APP_STATE *app)
{
    if (ed.built || !app || !app->gui) return -1;
    Q_GUI_CTX *ctx = app->gui;
    const float s = app->ui_scale > 0 ? app->ui_scale : 1.0f;
    const int window =
        ui_shell_popup_window(ctx, "Export", 460 * s, DIALOG_H * s, UI_POPUP_CONTENT_H, on_window_close, app);
    if (window < 0) return -1;
    // Done after the window exists, so a failure to create it leaves the state as it was.
    memset(&ed, 0, sizeof ed);
    ed.app = app;
    // Needed before the first add_combo, which takes its window from here.
    ed.window = window;

    // Gathers failures as they come, so all widgets are attempted and one test further down
    // decides.
    int bad = 0;
    for (int i = 0; i < EXPORT_ROWS; i++) {
        ed.row_labels[i] = q_gui_add_label(ctx, window, ROW_NAMES[i], 0, 0, 110, 22, 0);
        bad |= ed.row_labels[i] < 0;
    }
    const char *formats[EXPORT_FORMAT_COUNT];
    // Listed by format number, so the selected index of the Format box is the format itself, as
    // on_format and ui_export_read_settings assume.
    for (int i = 0; i < EXPORT_FORMAT_COUNT; i++) formats[i] = export_format_name((uint32_t)i);
    const char *targets[4];
    for (int i = 0; i < 4; i++) targets[i] = export_sharpen_name((uint32_t)i);
    ed.preset = add_combo(ctx, NULL, 0, on_preset, app);
    ed.name = q_gui_add_textarea(ctx, window, 0, 0, 100, 22, 0, 63, NULL, NULL);
    ed.save = q_gui_add_button(ctx, window, "Save", 0, 0, 60, 22, 1, on_save, app);
    ed.del = q_gui_add_button(ctx, window, "Delete", 0, 0, 60, 22, 1, on_delete, app);
    ed.format = add_combo(ctx, formats, EXPORT_FORMAT_COUNT, on_format, app);
    ed.quality = q_gui_add_slider(ctx, window, 0, 0, 100, 22, 1, 100, 90, 0, NULL, NULL);
    ed.enc1 = add_combo(ctx, NULL, 0, NULL, NULL);
    ed.enc2 = add_combo(ctx, NULL, 0, NULL, NULL);
    ed.bits = add_combo(ctx, BITS, 2, NULL, NULL);
    ed.colours = add_combo(ctx, COLOUR_SPACES, 4, NULL, NULL);
    ed.resize = add_combo(ctx, RESIZE_MODES, 3, NULL, NULL);
    ed.size = q_gui_add_textarea(ctx, window, 0, 0, 100, 22, 0, 8, NULL, NULL);
    ed.sharpen = add_combo(ctx, targets, 4, NULL, NULL);
    ed.amount = add_combo(ctx, AMOUNTS, 3, NULL, NULL);
    ed.folder = q_gui_add_textarea(ctx, window, 0, 0, 100, 22, 0, EXPORT_FOLDER_SIZE - 1, NULL, NULL);
    ed.browse = q_gui_add_button(ctx, window, "...", 0, 0, 32, 22, 1, on_browse, app);
    ed.ask = q_gui_add_checkbox(ctx, window, "Ask each time", 0, 0, 100, 22, 0, on_ask, app);
    ed.pattern = q_gui_add_textarea(ctx, window, 0, 0, 100, 22, 0, EXPORT_PATTERN_SIZE - 1, NULL, NULL);
    ed.exists = add_combo(ctx, IF_EXISTS, 2, NULL, NULL);
    ed.all = q_gui_add_checkbox(ctx, window, "Every one the grid shows", 0, 0, 100, 22, 0, NULL, NULL);
    ed.marks = q_gui_add_label(ctx, window, "None", 0, 0, 100, 22, 0);
    ed.setup = q_gui_add_button(ctx, window, "Set up", 0, 0, 80, 22, 1, on_setup, app);
    ed.leave = q_gui_add_checkbox(ctx, window, "Leave out the photographs' own", 0, 0, 100, 22, 0, on_leave, app);
    ed.status = q_gui_add_label(ctx, window, "", 0, 0, 100, 22, 0);
    ed.export_button = q_gui_add_button(ctx, window, "Export", 0, 0, 80, 22, 1, on_export_button, app);
    ed.stop = q_gui_add_button(ctx, window, "Stop", 0, 0, 80, 22, 1, on_stop_button, app);
    ed.close = q_gui_add_button(ctx, window, "Close", 0, 0, 80, 22, 1, on_close_button, app);
    const int ids[] = {ed.preset, ed.name,   ed.save,   ed.del,     ed.format, ed.quality,       ed.enc1,
                       ed.enc2,   ed.bits,   ed.colours, ed.resize, ed.size,   ed.sharpen,       ed.amount,
                       ed.folder, ed.browse, ed.ask,    ed.pattern, ed.exists, ed.all,           ed.marks,
                       ed.setup,  ed.leave,  ed.status, ed.close,   ed.stop,   ed.export_button};
    // Covers the widgets outside the label loop, which has checked its own ids. A widget added to
    // the dialog belongs in this list, or its failure would go unnoticed.
    for (int id : ids) bad |= id < 0;
    if (bad) {
        q_log(LOG_ERR, "cannot create the export dialog");
        q_gui_close_window(ctx, window);
        // Leaves built at 0, so the other calls keep doing nothing and the build can be tried
        // again.
        ed = {};
        return -1;
    }
    q_gui_slider_set_step(ctx, ed.quality, 1);
    q_gui_slider_set_default(ctx, ed.quality, 90);
    q_gui_combobox_set_selected(ctx, ed.amount, 1);
    export_settings_defaults(&ed.kept);
    // Must be set before show_format, whose layout call returns at once while the dialog does not
    // count as built.
    ed.built = 1;
    ed.shown_format = -1;
    // No count equals -1, so the first refresh writes the caption even without being forced.
    ed.caption_count = -1;
    show_format(EXPORT_FORMAT_JPEG, &ed.kept);
    set_tips(ctx);
    ui_export_layout(app);
    // The window was there for building and laying out; ui_export_toggle opens it for use.
    q_gui_close_window(ctx, window);
    return 0;
}

// ---- ids ----

int ui_export_window(void)
{
    // The answer is -1 until the dialog is built, because 0 passes as a real id: the build treats
    // only negative ones as failures. The other id queries below do the same.
    return ed.built ? ed.window : -1;
}
int ui_export_button(void)
{
    return ed.built ? ed.export_button : -1;
}
int ui_export_stop_button(void)
{
    return ed.built ? ed.stop : -1;
}
int ui_export_folder_field(void)
{
    return ed.built ? ed.folder : -1;
}
int ui_export_ask_checkbox(void)
{
    return ed.built ? ed.ask : -1;
}

// Finds a widget by a fixed name, for callers that do not know the dialog's fields. An unknown
// name gives -1, like a dialog not yet built.
int ui_export_widget(const char *name)
{
    if (!ed.built || !name) return -1;
    // Built at each call so that it holds the present ids. The names are separate from the
    // captions on screen, such as "encoding1" and "encoding2" for the two lists of one row, so a
    // caption can change without affecting callers.
    const struct {
        const char *name;
        int id;
    } table[] = {
        {"preset", ed.preset},   {"name", ed.name},         {"save", ed.save},     {"delete", ed.del},
        {"format", ed.format},   {"quality", ed.quality},   {"encoding1", ed.enc1}, {"encoding2", ed.enc2},
        {"bits", ed.bits},       {"colours", ed.colours},   {"resize", ed.resize}, {"size", ed.size},
        {"sharpen", ed.sharpen}, {"amount", ed.amount},     {"folder", ed.folder}, {"browse", ed.browse},
        {"ask", ed.ask},         {"pattern", ed.pattern},   {"exists", ed.exists}, {"all", ed.all},
        {"marks", ed.marks},     {"setup", ed.setup},       {"leave", ed.leave},   {"status", ed.status},
        {"export", ed.export_button}, {"stop", ed.stop},    {"close", ed.close},
    };
    for (const auto &t : table)
        if (strcmp(t.name, name) == 0) return t.id;
    return -1;
}
