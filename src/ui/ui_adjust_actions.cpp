/* ui_adjust_actions: what the adjustment panel's push buttons, the develop
 * keys and the develop shortcut actions do - on the open photograph, or on
 * the photographs chosen in the browser through its change functions - and
 * the opening and collapsing of the panel's sections.
 *
 * UI thread only. Every change of the open photograph is made on a whole
 * copy of its edit and handed over at once; the chosen photographs are
 * changed one after another by the browser. Nothing here keeps state but
 * the preset name waiting for its confirmation (the browser keeps the
 * photographs such a question names, ui_browser_keep_chosen). */
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/app_state.h"
#include "edit/edit_params.h"
#include "input/shortcut.h"
#include "lens/lens.h"
#include "model/model.h"
#include "pipe/pipe_optics.h"
#include "preset/preset.h"
#include "q_gui.h"
#include "raw/raw.h"
#include "ui/ui_adjust_int.h"
#include "ui/ui_browser.h"
#include "ui/ui_confirm.h"
#include "ui/ui_develop.h"
#include "ui/ui_meta.h"
#include "ui/ui_shell.h"

static const char OPEN_FIRST[] = "open a photograph first";
// action_on_chosen looks this name up in the model store, and refuses to switch AI Auto on or off
// for a selection until the model is reported as fetched.
static const char AI_AUTO_MODEL[] = "seplut-fivek-srgb";

static char pending_preset[80]; /* the preset waiting for its confirmation, "" none */
static ADJUST_ASK_HOOK ask_hook = nullptr;

void _ui_adjust_set_ask_hook(ADJUST_ASK_HOOK hook)
{
    // A null hook brings the normal confirmation dialog back, because ask tests the pointer at
    // each question.
    ask_hook = hook;
}

/* Asks a question with "Cancel" and a confirm button. */
static void ask(APP_STATE *app, const char *first, const char *second, const char *label, UI_CONFIRM_FN confirm)
{
    // A set hook takes the place of the dialog completely, so it is then up to the hook whether
    // the confirm function is called.
    if (ask_hook) ask_hook(app, first, second, label, confirm);
    else ui_confirm_ask(app, first, second, label, confirm, NULL, NULL, NULL);
}

void adjust_ask(APP_STATE *app, const char *first, const char *second, const char *label, UI_CONFIRM_FN confirm)
{
    ask(app, first, second, label, confirm);
}

// ---- small helpers ----

/* The message on the loupe for 1.2 s and on the status line. */
static void tell(APP_STATE *app, const char *message)
{
    ui_develop_show_notice(app, message);
    app_state_set_status(app, message);
}

/* "%s on %d photograph%s" of what into out (160 bytes). */
static void on_photographs(char *out, size_t size, const char *what, int count)
{
    snprintf(out, size, "%s on %d photograph%s", what, count, count == 1 ? "" : "s");
}

/* The panel's button index of a widget, -1 for none. */
static int button_index(int widget)
{
    // The index found here is what the switches and the change kinds below work with. Indexes 0 to
    // 3 also serve directly as positions in the turn and mirror tables, so the order of the
    // buttons cannot change alone.
    for (int i = 0; i < BTN_COUNT; i++)
        if (adjust_panel.button[i] == widget) return i;
    return -1;
}

/* The correction for the open photograph when lens_auto is on and it is
 * one the lens database may know (not one that opened developed). */
static void put_found_lens(EDIT_PARAMS *edit)
{
    // A missing raw, a developed one or a lens that is not found leaves the edit as it was. The
    // caller therefore has to put the edit into its default state first.
    const RAW_IMAGE *raw = ui_develop_raw();
    if (!raw || raw->developed) return;
    EDIT_LENS correction;
    char name[EDIT_LENS_PROFILE_SIZE];
    if (lens_correction_find(raw->make, raw->model, raw->lens, raw->focal_length, raw->aperture, &correction, name,
                             sizeof name) == 0)
        lens_profile_apply(&correction, name, edit);
}

static void seal(void)
{
    // Bulk changes and toolbar presses call this around their work, so that a change is not joined
    // in the history to whatever came before or after it.
    adjust_history_break();
}

// ---- the change functions for the chosen photographs ----

void ui_adjust_each_turn_left(EDIT_PARAMS *edit, void *)
{
    // Adding 3 modulo 4 is one step back without going below zero: 0 becomes 3 and 1 becomes 0.
    // Subtracting 1 would turn 0 into -1, as the remainder keeps its sign.
    edit->rotation = (edit->rotation + 3) % 4;
}

void ui_adjust_each_turn_right(EDIT_PARAMS *edit, void *)
{
    edit->rotation = (edit->rotation + 1) % 4;
}

void ui_adjust_each_mirror(EDIT_PARAMS *edit, void *)
{
    edit->flip_horizontal = !edit->flip_horizontal;
}

void ui_adjust_each_flip(EDIT_PARAMS *edit, void *)
{
    edit->flip_vertical = !edit->flip_vertical;
}

void ui_adjust_each_set_mode(EDIT_PARAMS *edit, void *user)
{
    // user points to the caller's ADJUST_MODE_CHANGE, where which 0 means the highlight mode and
    // anything else the tone mapper. The value is stored unchecked, so the caller brings it into
    // range.
    const ADJUST_MODE_CHANGE *c = static_cast<const ADJUST_MODE_CHANGE *>(user);
    if (c->which == 0) edit->highlight_mode = c->value;
    else edit->tone_mapper = c->value;
}

void ui_adjust_each_reset(EDIT_PARAMS *edit, void *user)
{
    // user is the application state here, unlike the small change records the other functions
    // take. A null one still resets the edit but leaves lens_auto at its default.
    const APP_STATE *app = static_cast<const APP_STATE *>(user);
    edit_params_init(edit);
    if (app && app->settings.lens_auto_new) edit->lens_auto = 1;
}

void ui_adjust_each_lens_auto(EDIT_PARAMS *edit, void *user)
{
    const int on = *static_cast<const int *>(user);
    edit->lens_auto = on ? 1 : 0;
    // Switching in either direction applies an empty correction without a profile name, so numbers
    // from an earlier lens do not stay behind. With lens_auto on, this function only sets the flag
    // and looks nothing up.
    const EDIT_LENS identity = {};
    lens_profile_apply(&identity, NULL, edit);
}

void ui_adjust_each_preset(EDIT_PARAMS *edit, void *user)
{
    // user is the loaded preset, which is only read here, so the same one serves the whole
    // selection.
    preset_apply(static_cast<const EDIT_PARAMS *>(user), edit);
}

void ui_adjust_each_auto_mode(EDIT_PARAMS *edit, void *user)
{
    const ADJUST_AUTO_CHANGE *c = static_cast<const ADJUST_AUTO_CHANGE *>(user);
    const unsigned mode = (unsigned)c->mode;
    if (c->on) {
        // Auto exposure and auto adjust exclude each other: switching one on clears the other from
        // both the mode and the pending bits. Any other mode gives other = 0 and leaves the two
        // alone.
        unsigned other = mode == EDIT_AUTO_EXPOSURE ? EDIT_AUTO_ADJUST : mode == EDIT_AUTO_ADJUST ? EDIT_AUTO_EXPOSURE : 0;
        edit->auto_mode = (edit->auto_mode & ~other) | mode;
        edit->auto_pending = (edit->auto_pending & ~other) | mode;
    } else {
        // Only the mode's two bits go. The slider values that the mode wrote stay in the edit.
        edit->auto_mode &= ~mode;
        edit->auto_pending &= ~mode;
    }
}

/* The as-shot temperature and whether a file has a camera matrix, from
 * its own header; temperature 0 when unknown. */
static void file_colour(const char *path, double *temperature, int *matrix)
{
    *temperature = 0;
    *matrix = 0;
    float mul[4], xyz[9];
    // An unreadable header returns with both results still 0, which callers take as no known
    // temperature and no matrix.
    if (!path || raw_read_colour(path, mul, xyz) != 0) return;
    // One entry other than zero is enough to count as a matrix; nine zeros mean the file has none.
    for (float v : xyz)
        if (v != 0) *matrix = 1;
    WB_CAMERA camera;
    wb_camera_init(xyz, mul, &camera);
    const float gains[3] = {camera.gains[0], camera.gains[1], camera.gains[2]};
    float out[2];
    // The temperature is taken over only when the conversion succeeds and gives a positive number,
    // so 0 keeps its meaning of unknown.
    if (wb_gains_to_temperature(&camera, gains, out) == 0 && out[0] > 0) *temperature = out[0];
}

void ui_adjust_each_nudge(EDIT_PARAMS *edit, const char *path, void *user)
{
    const ADJUST_NUDGE_CHANGE *c = static_cast<const ADJUST_NUDGE_CHANGE *>(user);
    const int row = c->row;
    if (row < 0 || row >= ADJUST_SLIDER_COUNT) return;
    // These rows belong to particular tone mappers: contrast needs one other than 0, and the two
    // filmic rows need mapper 2. A photograph with another mapper is left unchanged, even when
    // others in the same selection do change. focus_panel skips the rows by the same rule.
    if ((row == ROW_TONE_CONTRAST && edit->tone_mapper == 0) ||
        ((row == ROW_FILMIC_WHITE || row == ROW_FILMIC_BLACK) && edit->tone_mapper != 2))
        return;
    double shot = 0;
    int matrix = 0;
    // The header is read only for the rows that need it, which spares a file access per photograph
    // on all the others. A temperature of 0 or less means that none is stored, so the step has to
    // start from the as-shot value.
    if ((row == ROW_TEMP && edit->temperature <= 0) || row == ROW_NOISE_LUMINANCE || row == ROW_NOISE_COLOUR)
        file_colour(path, &shot, &matrix);
    const ADJUST_SLIDER &r = adjust_sliders[row];
    const double before = adjust_row_value_with(edit, row, matrix, shot);
    // The step is added to this photograph's own value, so a selection keeps its differences until
    // a limit is met. With a maximum of 100, values of 40 and 98 and a step of 5 give 45 and 100.
    double v = before + c->direction * c->step;
    if (v < r.min) v = r.min;
    if (v > r.max) v = r.max;
    // A row already at its limit ends here: with a maximum of 100, 100 + 5 is cut back to 100 and
    // the difference is 0. Nothing is then written into the edit.
    if (std::fabs(v - before) <= 1e-12) return;
    adjust_store_row(edit, row, v);
}

void ui_adjust_each_reset_row(EDIT_PARAMS *edit, void *user)
{
    // user points to the row number, which must be a valid slider row because it is not checked
    // here.
    ui_adjust_reset_row(edit, *static_cast<const int *>(user));
}

// ---- auto modes ----

void ui_adjust_light_auto_buttons(APP_STATE *app, int force)
{
    (void)app;
    if (!adjust_panel.built) return;
    const EDIT_PARAMS *e = ui_develop_edit();
    // Without an open photograph the bits are 0, so no auto button is lit. The mask keeps the
    // three lowest bits, where the modes 1, 2 and 4 lie.
    const int bits = e ? (int)(e->auto_mode & 7u) : 0;
    // Unchanged bits are skipped, which makes repeated calls cheap. force redraws the buttons all
    // the same.
    if (!force && bits == adjust_panel.auto_bits) return;
    adjust_light_auto_buttons(bits);
}

void ui_adjust_toggle_auto(APP_STATE *app, EDIT_PARAMS *copy, int mode, int change_kind)
{
    // copy stays the caller's: this function changes it and hands it to adjust_apply, but does not
    // free it.
    if (!app || !copy) return;
    const unsigned m = (unsigned)mode;
    // The direction comes from the copy's own bit, so the same call switches the mode on and off
    // again. Switching off needs no image, while switching on needs both the raw and the base
    // image.
    if (copy->auto_mode & m) {
        copy->auto_mode &= ~m;
        copy->auto_pending &= ~m;
        adjust_apply(app, copy, change_kind);
        char text[96];
        snprintf(text, sizeof text, "%s off: the sliders keep what it set", edit_auto_mode_name(m));
        app_state_set_status(app, text);
    } else if (ui_develop_raw() && ui_develop_base_image()) {
        const unsigned drop = m == EDIT_AUTO_EXPOSURE ? EDIT_AUTO_ADJUST : m == EDIT_AUTO_ADJUST ? EDIT_AUTO_EXPOSURE : 0;
        // The pending bit is set together with the mode bit before the copy is handed over, so the
        // edit arrives with the mode switched on and its work marked as still to do.
        copy->auto_pending |= m;
        copy->auto_mode = (copy->auto_mode & ~drop) | m;
        adjust_apply(app, copy, change_kind);
        ui_adjust_refresh(app);
    } else {
        app_state_set_status(app, OPEN_FIRST);
    }
    // Forced, because in the refused case the bits have not changed and the buttons would
    // otherwise be skipped.
    ui_adjust_light_auto_buttons(app, 1);
}

// ---- the chosen photographs ----

void ui_adjust_reset_chosen(APP_STATE *app, void *)
{
    if (!app) return;
    /* the photographs the question named, not those chosen by now */
    const int n = ui_browser_change_kept(app, ui_adjust_each_reset, app, 10);
    char text[96];
    if (n > 0) snprintf(text, sizeof text, "%d photograph%s reset", n, n == 1 ? "" : "s");
    else snprintf(text, sizeof text, "nothing was reset");
    app_state_set_status(app, text);
    ui_adjust_refresh(app);
}

/* The preset name on the chosen photographs, or on those the question
 * kept (kept set). */
static void apply_preset(APP_STATE *app, const char *name, int kept)
{
    if (!app || !name) return;
    static EDIT_PARAMS preset; /* file scope: too large for the stack */
    char text[192];
    // The preset is loaded once, before the first photograph is touched, so an unknown name
    // changes nothing and only gives a message.
    if (preset_load(name, &preset) != PRESET_OK) {
        snprintf(text, sizeof text, "no preset called %s", name);
    } else {
        ui_adjust_forget_nudge();
        seal();
        // kept decides whose photographs change: those recorded when the question was asked, or
        // those chosen at this moment. The direct route has no question and hence nothing
        // recorded.
        const int n = kept ? ui_browser_change_kept(app, ui_adjust_each_preset, &preset, 10)
                           : ui_browser_change_chosen(app, ui_adjust_each_preset, &preset, 10);
        seal();
        ui_adjust_refresh(app);
        char what[96];
        snprintf(what, sizeof what, "Preset %s", name);
        on_photographs(text, sizeof text, what, n);
    }
    tell(app, text);
}

void ui_adjust_apply_preset_chosen(APP_STATE *app, const char *name)
{
    apply_preset(app, name, 0);
}

void ui_adjust_preset_confirmed(APP_STATE *app, void *)
{
    // The name is copied out and cleared before it is used, so a second confirmation finds an
    // empty string and does nothing. The copy takes the whole array, terminator included.
    if (!pending_preset[0]) return;
    char name[sizeof pending_preset];
    memcpy(name, pending_preset, sizeof name);
    pending_preset[0] = 0;
    apply_preset(app, name, 1);
}

/* Turn, mirror or flip on the chosen photographs (button 0..3). */
static void turn_chosen(APP_STATE *app, int b)
{
    static const UI_BROWSER_CHANGE_FN fns[4] = {ui_adjust_each_turn_left, ui_adjust_each_turn_right,
                                                ui_adjust_each_mirror, ui_adjust_each_flip};
    // b indexes the table directly and must be 0 to 3, which ui_adjust_on_action ensures before it
    // calls. The change functions ignore their user pointer, so NULL is enough.
    const int n = ui_browser_change_chosen(app, fns[b], NULL, 0);
    char text[64];
    snprintf(text, sizeof text, "%d photograph%s turned", n, n == 1 ? "" : "s");
    app_state_set_status(app, text);
}

static void ask_reset_chosen(APP_STATE *app)
{
    const size_t n = (size_t)ui_browser_chosen_count();
    char first[96];
    snprintf(first, sizeof first, "Reset %zu photograph%s?", n, n == 1 ? "" : "s");
    // The selection is recorded before the question appears. It may change while the question is
    // open, and the confirmed reset must still reach the photographs that were counted in its
    // text.
    ui_browser_keep_chosen();
    ask(app, first, "Every adjustment on them goes. There is no undo across a selection.", "Reset",
        ui_adjust_reset_chosen);
}

// ---- the buttons ----

/* What a button does on the open photograph (step 10 of the dispatch). */
static void act_on_open(APP_STATE *app, int b)
{
    const EDIT_PARAMS *open = ui_develop_edit();
    // Without an open photograph the press is dropped silently, and this holds for the zoom and
    // detach buttons too.
    if (!open) return;
    switch (b) {
    case 0:
    case 1:
    case 2:
    case 3: {
        // The change is made on a copy that this function owns and deletes after adjust_apply. If
        // no copy can be had, the open edit stays as it is.
        EDIT_PARAMS *copy = adjust_edit_copy(app, open);
        if (!copy) return;
        static const UI_BROWSER_CHANGE_FN fns[4] = {ui_adjust_each_turn_left, ui_adjust_each_turn_right,
                                                    ui_adjust_each_mirror, ui_adjust_each_flip};
        fns[b](copy, NULL);
        adjust_apply(app, copy, 0);
        delete copy;
        break;
    }
    case 7: ui_develop_zoom_fit(app); break;
    case 8: ui_develop_zoom_actual(app); break;
    case BTN_DETACH: ui_shell_detach_preview(app, !ui_shell_preview_detached(app)); break;
    case BTN_PICK_WHITE:
        ui_develop_set_pick_white(app, 1);
        // The mode is read back after being switched on, because the request can be turned down;
        // the status line then asks for a photograph instead of a click.
        app_state_set_status(app, ui_develop_pick_white() ? "click something on the photograph that should be grey"
                                                          : OPEN_FIRST);
        break;
    case BTN_AUTO_ADJUST:
    case BTN_AI_AUTO:
    case BTN_AUTO_EXPOSURE: {
        EDIT_PARAMS *copy = adjust_edit_copy(app, open);
        if (!copy) return;
        // The third argument is the mode's bit in auto_mode and the last the change kind.
        // action_on_chosen passes the same pairs for a selection (1 with 19, 2 with 35, 4 with
        // 36), so the two places must stay in step.
        if (b == BTN_AUTO_ADJUST) ui_adjust_toggle_auto(app, copy, 2, 35);
        else if (b == BTN_AI_AUTO) ui_adjust_toggle_auto(app, copy, 4, 36);
        else ui_adjust_toggle_auto(app, copy, 1, 19);
        delete copy;
        break;
    }
    case BTN_RESET: {
        // No source edit is given, since edit_params_init fills the copy on the next step. The
        // lens is looked up after that, as the defaults would wipe out a correction put in
        // earlier.
        EDIT_PARAMS *copy = adjust_edit_copy(app, nullptr);
        if (!copy) return;
        edit_params_init(copy);
        if (app->settings.lens_auto_new) {
            copy->lens_auto = 1;
            put_found_lens(copy);
        }
        adjust_apply(app, copy, 10);
        delete copy;
        ui_adjust_refresh(app);
        break;
    }
    default: break;
    }
}

void ui_adjust_on_action(int widget, void *user)
{
    APP_STATE *app = static_cast<APP_STATE *>(user);
    ADJUST_PANEL &p = adjust_panel;
    if (!app || !p.built || widget < 0) return;
    // The region and plugin handlers get the widget first, and a claimed one goes no further.
    // Single widgets are compared next, then the toolbar buttons by index; only those can reach
    // the selection.
    if (adjust_region_action(app, widget) || adjust_plugin_action(app, widget)) return;
    const EDIT_PARAMS *open = ui_develop_edit();
    if (widget == p.stretch_auto) {
        const PIPE_IMAGE *base = ui_develop_base_image();
        if (!open || !base) {
            app_state_set_status(app, OPEN_FIRST);
            return;
        }
        EDIT_PARAMS *copy = adjust_edit_copy(app, open);
        if (!copy) return;
        // The stretch is worked out from the base image into the copy. On failure the copy is
        // dropped without being applied, so no half-made result reaches the open photograph.
        if (st_stretch_auto(base, copy) != 0) {
            app_state_set_status(app, OPEN_FIRST);
        } else {
            adjust_apply(app, copy, 38);
            ui_adjust_refresh(app);
        }
        delete copy;
        return;
    }
    if (widget == p.planetary) {
        if (!open) return;
        EDIT_PARAMS *copy = adjust_edit_copy(app, open);
        if (!copy) return;
        edit_params_set_wavelet_defaults(copy);
        adjust_apply(app, copy, 37);
        delete copy;
        ui_adjust_refresh(app);
        return;
    }
    if (widget == p.all_tags) {
        if (ui_develop_path()) build_page(app, ui_develop_path());
        return;
    }
    if (widget == p.lens_save) return adjust_save_lens(app);
    if (widget == p.denoise_preview) return adjust_preview_model(app);
    if (widget == p.preset_save) return adjust_save_preset(app);
    if (widget == p.snapshot_take) return adjust_take_snapshot(app);
    if (widget == p.snapshot_delete) return adjust_delete_snapshot(app);
    const int b = button_index(widget);
    if (b < 0) return;
    switch (b) {
    case BTN_UNDO:
    case BTN_REDO:
        // The panel is refreshed only when a step was really taken. Undo and redo return before
        // the selection is tested, so they work on the open photograph even while others are
        // chosen.
        if (b == BTN_UNDO ? ui_develop_undo(app) : ui_develop_redo(app)) ui_adjust_refresh(app);
        return;
    case 5: ui_develop_set_before(app, !ui_develop_before()); return;
    case BTN_COMPARE:
        // The compare mode runs through 0, 1 and 2 and back: from 2, (2 + 1) % 3 gives 0.
        ui_develop_set_compare(app, (unsigned)(ui_develop_compare_mode() + 1) % 3);
        ui_adjust_update_compare_button(app);
        return;
    case 4: ui_develop_set_crop_mode(app, !ui_develop_crop_mode()); return;
    default: break;
    }
    // Only the four turn buttons and reset have a form for a selection; the other buttons fall
    // through to the open photograph. press_on_open sets act_on_open to skip this branch.
    if (ui_browser_chosen_count() > 0 && !p.act_on_open) {
        if (b <= 3) return turn_chosen(app, b);
        if (b == BTN_RESET) return ask_reset_chosen(app);
    }
    act_on_open(app, b);
}

// ---- develop keys ----

namespace {
// The order is relied on: parse_key stores the position of the matching prefix as the form, the
// three slider forms must come first for the <= FORM_RESET tests, and they also index the endings
// in ui_adjust_describe_key.
enum KEY_FORM { FORM_UP, FORM_DOWN, FORM_RESET, FORM_SECTION, FORM_PRESET, FORM_NONE };

struct DEVELOP_KEY {
    int form;
    int index;        /* the row or section */
    const char *name; /* the preset's name */
};

DEVELOP_KEY parse_key(const char *id)
{
    static const char *const prefixes[] = {"slider-up:", "slider-down:", "slider-reset:", "section:", "preset:"};
    // The form stays FORM_NONE until the rest of the id has been checked, so a known prefix with
    // an unknown slider or section counts as no key at all.
    DEVELOP_KEY k = {FORM_NONE, -1, NULL};
    if (!id) return k;
    for (int f = 0; f < 5; f++) {
        const size_t n = strlen(prefixes[f]);
        if (strncmp(id, prefixes[f], n) != 0) continue;
        const char *rest = id + n;
        if (f <= FORM_RESET) {
            k.index = ui_adjust_slider_find(rest);
            if (k.index < 0) return k;
        } else if (f == FORM_SECTION) {
            for (int s = 0; s < ADJUST_SECTION_COUNT && k.index < 0; s++)
                if (strcmp(adjust_section_keys[s], rest) == 0) k.index = s;
            if (k.index < 0) return k;
        } else {
            // The name points into id and lasts no longer than it does. Whether such a preset
            // exists is not checked here.
            k.name = rest;
        }
        k.form = f;
        return k;
    }
    return k;
}
} // namespace

int ui_adjust_describe_key(const char *id, char *out, size_t size)
{
    // out is emptied first, so a caller that gets 0 has an empty string and not old text, except
    // where out itself is null or has no room.
    if (!out || size == 0) return 0;
    out[0] = 0;
    const DEVELOP_KEY k = parse_key(id);
    switch (k.form) {
    case FORM_UP:
    case FORM_DOWN:
    case FORM_RESET: {
        static const char *const endings[3] = {" up", " down", " back to default"};
        snprintf(out, size, "%s%s", adjust_sliders[k.index].label, endings[k.form]);
        return 1;
    }
    case FORM_SECTION: snprintf(out, size, "Show the %s section", adjust_section_titles[k.index]); return 1;
    case FORM_PRESET:
        if (!k.name[0]) return 0;
        snprintf(out, size, "Apply the preset %s", k.name);
        return 1;
    default: return 0;
    }
}

/* The amount text of one slider step on the chosen photographs. */
static void step_text(int row, double amount, char *out, size_t size)
{
    // The sign is always shown: 5 gives "+5" for a signed row and -0.25 gives "-0.25 EV" for
    // stops. Other kinds are formatted from the size alone, with the sign put in front.
    const int kind = adjust_sliders[row].kind;
    if (kind == SLIDER_SIGNED) {
        snprintf(out, size, "%+.0f", amount);
    } else if (kind == SLIDER_STOPS) {
        snprintf(out, size, "%+.2f EV", amount);
    } else {
        char v[ADJUST_VALUE_SIZE];
        ui_adjust_format_value(std::fabs(amount), kind, v);
        snprintf(out, size, "%c%s", amount < 0 ? '-' : '+', v);
    }
}

int ui_adjust_run_key(APP_STATE *app, const char *id)
{
    const DEVELOP_KEY k = parse_key(id);
    // 0 tells the caller that the id is not a develop key. Once it is recognised the answer is 1,
    // even when the panel is not built or nothing could be changed.
    if (k.form == FORM_NONE) return 0;
    if (!adjust_panel.built || !app) return 1;
    const int chosen = ui_adjust_keys_on_selection(app);
    if (k.form <= FORM_RESET && !chosen) {
        // The direction is 1, -1 or 0, with 0 for back to default. This path returns before
        // ui_adjust_forget_nudge, so repeated presses on the open photograph keep their running
        // nudge.
        ui_adjust_nudge_row(app, k.index, k.form == FORM_UP ? 1 : k.form == FORM_DOWN ? -1 : 0);
        return 1;
    }
    ui_adjust_forget_nudge();
    char message[192];
    message[0] = 0;
    switch (k.form) {
    case FORM_UP:
    case FORM_DOWN: {
        const ADJUST_SLIDER &r = adjust_sliders[k.index];
        // One step size is worked out for the whole selection. The message names this step,
        // although a photograph near its limit may have moved by less.
        ADJUST_NUDGE_CHANGE c = {k.index, k.form == FORM_UP ? 1 : -1, adjust_kind_step(app, r.kind)};
        seal();
        const int n = ui_browser_change_chosen_ex(app, ui_adjust_each_nudge, &c, r.change_kind);
        seal();
        ui_adjust_refresh(app);
        char amount[48], what[128];
        step_text(k.index, c.direction * c.step, amount, sizeof amount);
        snprintf(what, sizeof what, "%s %s", r.label, amount);
        on_photographs(message, sizeof message, what, n);
        break;
    }
    case FORM_RESET: {
        int row = k.index;
        seal();
        const int n = ui_browser_change_chosen(app, ui_adjust_each_reset_row, &row, adjust_sliders[row].change_kind);
        seal();
        ui_adjust_refresh(app);
        char what[128];
        snprintf(what, sizeof what, "%s back to default", adjust_sliders[row].label);
        on_photographs(message, sizeof message, what, n);
        break;
    }
    case FORM_SECTION:
        ui_adjust_open_only(app, k.index);
        snprintf(message, sizeof message, "%s", adjust_section_titles[k.index]);
        break;
    case FORM_PRESET:
        if (chosen) {
            const int n = ui_browser_chosen_count();
            // A single photograph gets the preset at once. For more, the name is stored because
            // the confirm function is not given it, and the photographs are recorded before the
            // question is shown.
            if (n == 1) {
                ui_adjust_apply_preset_chosen(app, k.name);
            } else {
                snprintf(pending_preset, sizeof pending_preset, "%s", k.name);
                ui_browser_keep_chosen();
                char first[160];
                snprintf(first, sizeof first, "Apply %s to %zu photographs?", pending_preset, (size_t)n);
                ask(app, first,
                    "Each keeps its crop and rotation; its other adjustments are replaced. There is no undo across "
                    "a selection.",
                    "Apply", ui_adjust_preset_confirmed);
            }
            return 1;
        }
        seal();
        if (!ui_develop_edit()) {
            app_state_set_status(app, OPEN_FIRST);
            return 1;
        }
        // The result of applying the preset picks the format string, and both take the name as
        // their one argument.
        snprintf(message, sizeof message, ui_adjust_apply_preset(app, k.name) ? "Preset %s" : "no preset called %s",
                 k.name);
        break;
    default: break;
    }
    if (message[0]) tell(app, message);
    return 1;
}

// ---- develop shortcut actions ----

/* The text of item value of a menu, "?" without one. */
static const char *menu_item(APP_STATE *app, int combo, int value)
{
    const char *t = app->gui ? q_gui_combobox_get_item_text(app->gui, combo, value) : NULL;
    return t ? t : "?";
}

/* Presses a toolbar button for the open photograph. */
static void press_on_open(APP_STATE *app, int b)
{
    // The flag is raised for this one call and lowered straight after it. Left at 1, it would send
    // later clicks on the turn and reset buttons to the open photograph despite a selection.
    seal();
    adjust_panel.act_on_open = 1;
    ui_adjust_on_action(adjust_panel.button[b], app);
    adjust_panel.act_on_open = 0;
}

static int section_shown(int s)
{
    return !q_gui_sectionlist_is_hidden(adjust_panel.sections, s);
}

static int section_open(int s)
{
    // One bit per section: a value of 5 means that sections 0 and 2 are open.
    return (adjust_panel.open_sections >> s) & 1;
}

/* The next (step 1) or previous (-1) shown section after the first shown
 * and open one, opened alone. */
static void step_section(APP_STATE *app, int step)
{
    int order[ADJUST_SECTION_COUNT];
    for (int i = 0; i < ADJUST_SECTION_COUNT; i++) {
        order[i] = q_gui_sectionlist_get_order(adjust_panel.sections, i);
        // order turns a position on screen into a section number. A number out of range falls back
        // to the position itself, as it goes on to index the titles and is used as a shift count.
        if (order[i] < 0 || order[i] >= ADJUST_SECTION_COUNT) order[i] = i;
    }
    int at = -1;
    for (int i = 0; i < ADJUST_SECTION_COUNT && at < 0; i++)
        if (section_shown(order[i]) && section_open(order[i])) at = i;
    // With nothing open the start lies just outside the list, so the first step lands on position
    // 0 going forward or on the last position going back.
    if (at < 0) at = step > 0 ? -1 : ADJUST_SECTION_COUNT;
    for (int k = 1; k <= ADJUST_SECTION_COUNT; k++) {
        // The second remainder brings negative positions round: with 10 sections, position 0 and
        // step -1 give -1, then 9. The loop makes a full round, so hidden sections are passed over
        // and a lone shown section finds itself again.
        const int pos = ((at + step * k) % ADJUST_SECTION_COUNT + ADJUST_SECTION_COUNT) % ADJUST_SECTION_COUNT;
        if (!section_shown(order[pos])) continue;
        ui_adjust_open_only(app, order[pos]);
        tell(app, adjust_section_titles[order[pos]]);
        return;
    }
}

static void focus_panel(APP_STATE *app)
{
    const EDIT_PARAMS *e = ui_develop_edit();
    for (int i = 0; i < ADJUST_SECTION_COUNT; i++) {
        // Sections are walked in the order they have on screen, so the focus goes to the uppermost
        // open section that has a usable slider, not to the one with the lowest number.
        int s = q_gui_sectionlist_get_order(adjust_panel.sections, i);
        if (s < 0 || s >= ADJUST_SECTION_COUNT) s = i;
        if (!section_shown(s) || !section_open(s)) continue;
        for (int row = 0; row < ADJUST_SLIDER_COUNT; row++) {
            if (adjust_sliders[row].section != s) continue;
            if (row == ROW_TONE_CONTRAST && (!e || e->tone_mapper == 0)) continue;
            if ((row == ROW_FILMIC_WHITE || row == ROW_FILMIC_BLACK) && (!e || e->tone_mapper != 2)) continue;
            if (!q_gui_widget_is_visible(app->gui, adjust_panel.slider[row])) continue;
            q_gui_set_focus(app->gui, adjust_panel.slider[row]);
            char text[96];
            snprintf(text, sizeof text, "keyboard on %s", adjust_sliders[row].label);
            app_state_set_status(app, text);
            return;
        }
    }
    app_state_set_status(app, "no slider is on show in the panel");
}

/* The action on the chosen photographs. */
static void action_on_chosen(APP_STATE *app, const char *id)
{
    EDIT_PARAMS *reference = adjust_edit_copy(app, nullptr);
    if (!reference) return;
    // The reference is the open photograph or, without one, the one at the browser's cursor. It
    // settles one target for the whole selection, so photographs with mixed settings end up alike
    // instead of each being toggled.
    int have = 0;
    if (ui_develop_edit()) {
        *reference = *ui_develop_edit();
        have = 1;
    } else {
        have = ui_browser_read_cursor_edit(reference);
    }
    char what[128], message[192];
    what[0] = 0;
    // The turn and reset branch leaves n at -1 and what empty, which suppresses the message at the
    // end: ui_adjust_on_action reports the turn or asks its question itself.
    int n = -1;
    int mode = strcmp(id, "auto-exposure") == 0 ? 1 : strcmp(id, "auto-adjust") == 0 ? 2 : strcmp(id, "ai-auto") == 0 ? 4 : 0;
    if (mode) {
        const MODEL_INFO *model = mode == 4 ? model_store_find(AI_AUTO_MODEL) : NULL;
        if (mode == 4 && !(model && model_store_is_fetched(model) == 1)) {
            tell(app, "AI Auto needs its model: fetch it from Models");
            delete reference;
            return;
        }
        // The new state is the opposite of the reference's: auto_mode 3 with mode 2 has the bit
        // set, so the mode goes off on all the chosen. Without a reference it goes on.
        ADJUST_AUTO_CHANGE c = {mode, have ? !(reference->auto_mode & (unsigned)mode) : 1};
        seal();
        n = ui_browser_change_chosen(app, ui_adjust_each_auto_mode, &c, mode == 1 ? 19 : mode == 2 ? 35 : 36);
        seal();
        ui_adjust_refresh(app);
        ui_adjust_light_auto_buttons(app, 1);
        snprintf(what, sizeof what, "%s %s", edit_auto_mode_name((unsigned)mode), c.on ? "on" : "off");
    } else if (strcmp(id, "turn-left") == 0 || strcmp(id, "turn-right") == 0 || strcmp(id, "mirror") == 0 ||
               strcmp(id, "flip") == 0 || strcmp(id, "reset-adjustments") == 0) {
        // Among the five ids that reach this branch, only reset-adjustments begins with "re", so
        // two letters tell it from the rest.
        const int b = id[0] == 'r' && id[1] == 'e' ? BTN_RESET
                      : strcmp(id, "turn-left") == 0 ? 0
                      : strcmp(id, "turn-right") == 0 ? 1
                      : strcmp(id, "mirror") == 0 ? 2
                                                  : 3;
        seal();
        // act_on_open is not raised here, unlike in press_on_open, so the press takes the branch
        // for the selection.
        ui_adjust_on_action(adjust_panel.button[b], app);
    } else if (strcmp(id, "lens-auto") == 0) {
        int on = !have || reference->lens_auto == 0;
        seal();
        n = ui_browser_change_chosen(app, ui_adjust_each_lens_auto, &on, 13);
        seal();
        ui_adjust_refresh(app);
        snprintf(what, sizeof what, "%s", on ? "Lens correction: automatic" : "Lens correction: none");
    } else if (strcmp(id, "cycle-highlight-mode") == 0 || strcmp(id, "cycle-tone-mapper") == 0) {
        const int which = strcmp(id, "cycle-tone-mapper") == 0;
        const int current = have ? (which ? reference->tone_mapper : reference->highlight_mode) : -1;
        // The step wraps from 2 to 0, and without a reference the cycle begins at 0. The check
        // after it is needed because a remainder keeps its sign: -5 + 1 leaves -1.
        ADJUST_MODE_CHANGE c = {which, have ? (current + 1) % 3 : 0};
        if (c.value < 0) c.value = 0;
        seal();
        n = ui_browser_change_chosen(app, ui_adjust_each_set_mode, &c, which ? 33 : 28);
        seal();
        ui_adjust_refresh(app);
        // The tone mapper decides which tone rows apply, so the panel is laid out again; the
        // highlight mode needs no such thing.
        if (which) app->relayout = 1;
        snprintf(what, sizeof what, "%s: %s", which ? "Tone mapper" : "Highlights",
                 menu_item(app, which ? adjust_panel.tone_combo : adjust_panel.highlight_combo, c.value));
    }
    if (what[0] && n >= 0) {
        on_photographs(message, sizeof message, what, n);
        tell(app, message);
    }
    delete reference;
}

/* The action on the open photograph. */
static void action_on_open(APP_STATE *app, const char *id)
{
    const EDIT_PARAMS *open = ui_develop_edit();
    if (!open) {
        app_state_set_status(app, OPEN_FIRST);
        return;
    }
    char text[160];
    const int mode = strcmp(id, "auto-exposure") == 0 ? 1 : strcmp(id, "auto-adjust") == 0 ? 2 : strcmp(id, "ai-auto") == 0 ? 4 : 0;
    if (mode) {
        const int b = mode == 1 ? BTN_AUTO_EXPOSURE : mode == 2 ? BTN_AUTO_ADJUST : BTN_AI_AUTO;
        press_on_open(app, b);
        // The edit is read again after the press, since switching on can be refused without an
        // image. The notice then says what really holds.
        const EDIT_PARAMS *after = ui_develop_edit();
        snprintf(text, sizeof text, "%s %s", adjust_toolbar_buttons[b].label,
                 after && (after->auto_mode & (unsigned)mode) ? "on" : "off");
        ui_develop_show_notice(app, text);
    } else if (strcmp(id, "pick-white") == 0) {
        // The key works as a switch, whereas the button only turns picking on. A second press of
        // the key puts it away.
        if (ui_develop_pick_white()) {
            ui_develop_set_pick_white(app, 0);
            app_state_set_status(app, "pick white put away");
        } else {
            press_on_open(app, BTN_PICK_WHITE);
        }
    } else if (strcmp(id, "turn-left") == 0 || strcmp(id, "turn-right") == 0 || strcmp(id, "mirror") == 0 ||
               strcmp(id, "flip") == 0) {
        const int b = strcmp(id, "turn-left") == 0 ? 0 : strcmp(id, "turn-right") == 0 ? 1 : strcmp(id, "mirror") == 0 ? 2 : 3;
        press_on_open(app, b);
        ui_develop_show_notice(app, adjust_toolbar_buttons[b].label);
    } else if (strcmp(id, "reset-adjustments") == 0) {
        press_on_open(app, BTN_RESET);
    } else if (strcmp(id, "lens-auto") == 0) {
        /* "Lens: match automatically" or "Lens: no profile", as if picked */
        ui_adjust_lens_chosen(adjust_panel.lens_combo, open->lens_auto == 0 ? 1 : 0, app);
        ui_adjust_refresh(app);
        const EDIT_PARAMS *after = ui_develop_edit();
        tell(app, after && after->lens_auto ? "Lens correction: automatic" : "Lens correction: none");
    } else if (strcmp(id, "cycle-highlight-mode") == 0 || strcmp(id, "cycle-tone-mapper") == 0) {
        const int which = strcmp(id, "cycle-tone-mapper") == 0;
        EDIT_PARAMS *copy = adjust_edit_copy(app, open);
        if (!copy) return;
        int value = ((which ? copy->tone_mapper : copy->highlight_mode) + 1) % 3;
        if (value < 0) value = 0;
        if (which) copy->tone_mapper = value;
        else copy->highlight_mode = value;
        // Sealing on both sides makes each press of the key a history step of its own, even when
        // the mode is cycled several times in a row.
        seal();
        adjust_apply(app, copy, which ? 33 : 28);
        seal();
        delete copy;
        if (which) app->relayout = 1;
        ui_adjust_refresh(app);
        snprintf(text, sizeof text, "%s: %s", which ? "Tone mapper" : "Highlights",
                 menu_item(app, which ? adjust_panel.tone_combo : adjust_panel.highlight_combo, value));
        tell(app, text);
    }
}

int ui_adjust_run_action(APP_STATE *app, int action)
{
    // 0 leaves actions of other scopes to the caller. A develop action is answered with 1 even
    // when it has nothing to work on.
    if (shortcut_action_scope(action) != SHORTCUT_SCOPE_DEVELOP) return 0;
    if (!adjust_panel.built || !app) return 1;
    ui_adjust_forget_nudge();
    const char *id = shortcut_action_id(action);
    if (!id) return 1;
    // Detaching, moving between sections and focusing concern the window and the panel, so they
    // are settled before the selection is looked at. pick-white also goes to the open photograph,
    // as it needs a click on that picture.
    if (strcmp(id, "detach-preview") == 0) {
        press_on_open(app, BTN_DETACH);
    } else if (strcmp(id, "section-next") == 0 || strcmp(id, "section-prev") == 0) {
        step_section(app, strcmp(id, "section-next") == 0 ? 1 : -1);
    } else if (strcmp(id, "focus-panel") == 0) {
        focus_panel(app);
    } else if (strcmp(id, "pick-white") != 0 && ui_adjust_keys_on_selection(app)) {
        action_on_chosen(app, id);
    } else {
        action_on_open(app, id);
    }
    return 1;
}

// ---- sections ----

/* The loupe modes that follow the Local and Regions sections. */
static void section_modes(APP_STATE *app, int section, int open)
{
    if (section == ADJ_LOCAL) {
        // The combo may report a negative index for no selection, which becomes kind 0. A closed
        // section passes 0 as well, together with the mode switched off.
        const int kind = open ? q_gui_combobox_get_selected(app->gui, adjust_panel.spot_combo) : 0;
        ui_develop_set_spot_mode(app, open, kind < 0 ? 0 : kind);
    } else if (section == ADJ_REGIONS) {
        ui_develop_set_region_mode(app, open);
    } else if (section == ADJ_INFO) {
        // Opening the section loads the metadata into it and collapsing it stores what it holds,
        // so text typed there is not lost when it closes.
        if (open) ui_adjust_load_metadata(app);
        else ui_adjust_store_metadata(app);
    }
}

void ui_adjust_section_clicked(int section, int collapsed, void *user)
{
    APP_STATE *app = static_cast<APP_STATE *>(user);
    if (!app || !adjust_panel.built || section < 0 || section >= ADJUST_SECTION_COUNT) return;
    section_modes(app, section, !collapsed);
    ui_adjust_section_toggled(app, section, collapsed);
    // ui_adjust_refresh_lists passes over the history while its section is closed, so the lists
    // have to be filled when it opens.
    if (!collapsed && section == ADJ_HISTORY) ui_adjust_refresh_lists(app);
}

int ui_adjust_open_only(APP_STATE *app, int section)
{
    if (!ui_adjust_open_section(app, section)) return 0;
    // Opening one section alone sets both loupe modes, on or off, so a mode does not outlive its
    // section. Outside the Local section the current spot kind is handed back unchanged.
    ui_develop_set_spot_mode(app, section == ADJ_LOCAL,
                             section == ADJ_LOCAL ? q_gui_combobox_get_selected(app->gui, adjust_panel.spot_combo)
                                                  : ui_develop_spot_kind());
    ui_develop_set_region_mode(app, section == ADJ_REGIONS);
    if (section == ADJ_INFO) ui_adjust_load_metadata(app);
    return 1;
}

void ui_adjust_refresh_lists(APP_STATE *app)
{
    if (!adjust_panel.built || !app) return;
    // The lists are rebuilt only while their section is open, which spares the work for lists
    // nobody can see.
    if (section_open(ADJ_HISTORY)) {
        ui_adjust_refresh_history(app);
        ui_adjust_refresh_snapshots(app, 0);
    }
    if (section_open(ADJ_INFO)) {
        ui_adjust_store_metadata(app);
        return;
    }
    if (section_open(ADJ_REGIONS)) adjust_refresh_local_lists(app, 1);
    if (section_open(ADJ_LOCAL)) adjust_refresh_local_lists(app, 0);
}
