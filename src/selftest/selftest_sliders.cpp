/* selftest_sliders: the adjustment panel's sliders and develop keys move
 * the edit by exactly the amounts the interface promises. Four phases:
 * the slider table, an arrow press and double clicks on Exposure
 * ("sliders: " lines); the develop keys on the open photograph, from a
 * focused slider, a text field and the grid ("devkeys: "); the develop
 * keys over a selection of three frames ("devsel: "); the reset values of
 * the levels and selective colour sliders, a double click on Input black
 * and how far one notch moves three sliders ("sliders: ").
 *
 * The first, second and last phases work on the open photograph and hand
 * its edit back after each (main puts its sidecar back after the run). The
 * selection phase works on copies of the first three frames in a folder
 * of its own under TMPDIR, which it removes with their catalog entries,
 * then shows the user's folder and photograph again. No phase looks at
 * noise, so the photographs are shown with their noise reduction off,
 * which is most of what each render would cost; the open one gets its
 * edit back at the end. UI thread, after start-up; returns 0 (passed or
 * skipped) or 1. */
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "app/app_loop.h"
#include "app/app_state.h"
#include "catalog/catalog.h"
#include "edit/edit_params.h"
#include "input/shortcut.h"
#include "q_gui.h"
#include "selftest/selftest.h"
#include "sidecar/sidecar.h"
#include "ui/ui_adjust.h"
#include "ui/ui_browser.h"
#include "ui/ui_crop.h"
#include "ui/ui_develop.h"
#include "ui/ui_shell.h"

namespace {

// Shared by all the phases. selftest_sliders sets it to zero at its start, devkeys and devsel
// remember its value on entry and report the difference, and the exit value is 1 when it is above
// zero.
int failures;

// For messages with fixed text. A check that prints numbers writes its own FAIL line and must
// raise failures itself, or the run would still end in "ok".
void fail(const char *text)
{
    printf("  FAIL: %s\n", text);
    failures++;
}

// Copies the live edit to the heap, so a caller can change one field and hand the whole edit to
// ui_develop_apply, or keep it for hand_back. Null when no photograph is open, which callers test
// before using it.
std::unique_ptr<EDIT_PARAMS> open_copy(void)
{
    const EDIT_PARAMS *e = ui_develop_edit();
    if (!e) return nullptr;
    return std::make_unique<EDIT_PARAMS>(*e);
}

// Reads the live edit afresh on each call, so it follows whatever the last key, click or undo did.
// With no edit open it gives 0.0, the same as a real zero, so the phases rely on selftest_sliders
// having made sure that a photograph is open.
double open_exposure(void)
{
    const EDIT_PARAMS *e = ui_develop_edit();
    return e ? e->exposure : 0.0;
}

/* The open edit with its exposure at value, applied as change kind. */
void set_exposure(APP_STATE *app, double value, unsigned kind)
{
    std::unique_ptr<EDIT_PARAMS> copy = open_copy();
    if (!copy) return;
    copy->exposure = (float)value;
    ui_develop_apply(app, copy.get(), kind);
    ui_adjust_refresh(app);
}

/* The open edit with its noise reduction off, unless it is off already. */
void open_noise_off(APP_STATE *app)
{
    std::unique_ptr<EDIT_PARAMS> copy = open_copy();
    // A negative value in both fields is what counts as off. With luminance at -1 and chroma at 0
    // the edit is still applied, setting both to -1; with both negative nothing is applied.
    if (!copy || (copy->noise_luminance < 0.0f && copy->noise_chroma < 0.0f)) return;
    copy->noise_luminance = copy->noise_chroma = -1.0f;
    ui_develop_apply(app, copy.get(), 0);
}

// Puts a whole edit back, not just the fields a phase touched. It does not check which photograph
// is open, so the caller must know that kept belongs to that one; selftest_sliders compares path
// and version before its last call.
void hand_back(APP_STATE *app, const EDIT_PARAMS *kept)
{
    if (!kept || !ui_develop_edit()) return;
    ui_develop_apply(app, kept, 10);
    ui_adjust_refresh(app);
}

// A title that is not found leaves the open sections as they are. The layout runs either way, so
// widget rectangles read afterwards belong to the sections now open.
void open_alone(APP_STATE *app, const char *title)
{
    const int section = selftest_section_titled(title);
    if (section >= 0) ui_adjust_open_only(app, section);
    ui_shell_layout(app);
}

// Gives the centre in screen coordinates, ready for a simulated click: a left edge of 100 and a
// width of 200 give x = 200. A negative widget, one without a rectangle or one with no width
// returns 0 and leaves the outputs unset, so the result must be tested first.
int centre_of(APP_STATE *app, int widget, float *x, float *y, float *w = nullptr, float *h = nullptr)
{
    float rx, ry, rw, rh;
    if (widget < 0 || !q_gui_widget_screen_rect(app->gui, widget, &rx, &ry, &rw, &rh) || !(rw > 0)) return 0;
    *x = rx + rw / 2;
    *y = ry + rh / 2;
    if (w) *w = rw;
    if (h) *h = rh;
    return 1;
}

/* The first binding of a develop key to the router alone: whether the
 * router took it; *bound (may be NULL) whether the id has a binding. */
int develop_key(APP_STATE *app, const char *id, int *bound = nullptr, int repeat = 0)
{
    int key = 0, mods = 0;
    // A return of 0 from this function can mean that the id has no key or that the router refused
    // it; bound tells the two apart. The event goes straight to ui_shell_handle_event, so a move
    // seen afterwards is the router's work and not the focused widget's.
    const int has = shortcut_develop_binding(&app->shortcuts, id, 0, &key, &mods);
    if (bound) *bound = has;
    if (!has) return 0;
    ALLEGRO_EVENT e;
    memset(&e, 0, sizeof e);
    e.type = ALLEGRO_EVENT_KEY_CHAR;
    e.keyboard.keycode = key;
    e.keyboard.modifiers = (unsigned)mods;
    e.keyboard.repeat = repeat != 0;
    e.keyboard.display = app->display;
    return ui_shell_handle_event(app, &e);
}

/* The edit of a photograph: the open one's when it is open, else its
 * sidecar's (the default edit without one). */
void edit_of(const char *path, EDIT_PARAMS *out)
{
    // The live edit may hold changes that are not in the sidecar yet, so it wins for the open
    // photograph. The version must be 0 because a virtual copy has the same path but an edit of
    // its own.
    if (ui_develop_edit() && ui_develop_path() && ui_develop_version() == 0 && strcmp(ui_develop_path(), path) == 0) {
        *out = *ui_develop_edit();
        return;
    }
    // The defaults go in first because the result of the read is ignored: without a sidecar, out
    // must still hold a complete edit.
    edit_params_init(out);
    sidecar_read_edit(path, out);
}

// ---- the first phase ----

void slider_table(APP_STATE *app)
{
    for (int kind = 0; kind <= 6; kind++) {
        const char *name = ui_adjust_step_kind_name(kind);
        const double step = ui_adjust_step_default(kind);
        printf("sliders: %-24s moves by %g\n", name ? name : "?", step);
        // Written as !(step > 0) so that a step that is not a number fails too, along with zero
        // and negative ones.
        if (!name || !(step > 0)) fail("every unit needs a name and a step");
    }
    for (int row = 0; row < ui_adjust_slider_count(); row++) {
        double min, max, def;
        if (!ui_adjust_slider_range(row, &min, &max, &def)) {
            printf("  FAIL: row %d has no range\n", row);
            failures++;
            continue;
        }
        // A default of 0 on a temperature row is a marker for "as shot" and not a temperature, so
        // it may lie outside the slider's range.
        if (ui_adjust_slider_kind(row) == SLIDER_KELVIN && def == 0.0) continue; /* as shot */
        if (def < min - 1e-9 || def > max + 1e-9) {
            printf("  FAIL: %s has a default of %g outside its range %g to %g\n", ui_adjust_slider_label(row), def,
                   min, max);
            failures++;
        }
    }
    (void)app;
}

void exposure_slider(APP_STATE *app)
{
    open_alone(app, "Basic");
    // The section is opened and a frame drawn before the slider's rectangle is read, since x and y
    // are reused for both double clicks further down.
    draw_frame(app);
    int row = -1;
    for (int i = 0; i < ui_adjust_slider_count() && row < 0; i++)
        if (ui_adjust_slider_label(i) && strcmp(ui_adjust_slider_label(i), "Exposure") == 0) row = i;
    const int slider = ui_adjust_slider_widget(row);
    float x, y;
    if (!centre_of(app, slider, &x, &y)) {
        fail("the Exposure slider has no rectangle");
        return;
    }
    const double stops = ui_adjust_step_default(SLIDER_STOPS);
    // Starting from 0 makes the exposure after the key press equal to the distance moved. The
    // focus has to be on the slider for the arrow key to reach it.
    set_exposure(app, 0, 3);
    q_gui_set_focus(app->gui, slider);
    selftest_key(app, ALLEGRO_KEY_RIGHT);
    printf("sliders: one arrow press moved Exposure by %.4f, wanted %.4f\n", open_exposure(), stops);
    // The exposure is stored as a float, so a step such as 1/3 comes back with a tiny rounding
    // error; 1e-4 allows for that and still catches a wrong step.
    if (std::fabs(open_exposure() - stops) > 1e-4) fail("an arrow press must move by the step for its unit");

    // The row must be away from its default for the reset to show. The clicks land on the slider
    // itself, so the undo below has to return to 2.00 and not to some value a single click left on
    // the way.
    set_exposure(app, 2, 10);
    const double before = open_exposure();
    selftest_double_click(app, x, y);
    printf("sliders: a double click took Exposure from %.2f to %.2f\n", before, open_exposure());
    if (std::fabs(open_exposure()) > 1e-6) fail("a double click must put the row back to its default");
    if (ui_develop_undo(app)) {
        ui_adjust_refresh(app);
        if (std::fabs(open_exposure() - before) > 1e-6) {
            printf("  FAIL: one undo must put back %.2f, got %.2f\n", before, open_exposure());
            failures++;
        } else {
            printf("sliders: one undo puts it back, so the gesture is one step\n");
        }
    } else {
        fail("the reset left nothing to undo");
    }

    set_exposure(app, 0, 10);
    // The work is in the loop conditions: the history is walked back to its oldest step, then
    // forward to its newest, which holds the exposure of 0 just set. The double click that follows
    // therefore meets a row at its default.
    while (ui_develop_undo(app)) {
    }
    while (ui_develop_redo(app)) {
    }
    ui_adjust_refresh(app);
    selftest_wait_preview(app);
    selftest_double_click(app, x, y);
    if (std::fabs(open_exposure()) <= 1e-6)
        printf("sliders: a double click on an untouched row changes nothing\n");
    else
        fail("a double click on a row at its default must change nothing");
}

// ---- the second phase ----

int devkeys(APP_STATE *app, double c)
{
    // The counter is shared with the other phases, so this phase's own result is the difference
    // from this value.
    const int before = failures;
    std::unique_ptr<EDIT_PARAMS> kept = open_copy();
    if (!kept) {
        printf("devkeys: SKIP, no photograph is open\n");
        return 0;
    }
    set_exposure(app, 0, 10);
    const double tint = ui_develop_edit()->tint;
    // Tint takes the focus as a witness: if the exposure key also reached the focused slider, the
    // tint would change, and if the router moved the focus, the check on q_gui_get_focus would
    // show it.
    const int tint_slider = ui_adjust_slider_widget(ui_adjust_slider_find("tint"));
    q_gui_set_focus(app->gui, tint_slider);

    int bound = 0;
    int taken = develop_key(app, "slider-up:exposure", &bound);
    char keys[64] = "no key";
    if (bound) shortcut_develop_text(&app->shortcuts, "slider-up:exposure", keys, sizeof keys);
    printf("devkeys: %s with Tint focused took Exposure to %.4f, wanted %.4f\n", bound ? keys : "no key",
           open_exposure(), c);
    if (!taken || std::fabs(open_exposure() - c) > 1e-4)
        fail("the exposure key must move Exposure by the stops step from anywhere");
    if (ui_develop_edit()->tint != tint || q_gui_get_focus(app->gui) != tint_slider)
        fail("the focused Tint slider must neither move nor lose the keyboard");
    const char *notice = ui_develop_current_notice();
    if (!notice || !strstr(notice, "Exposure")) {
        printf("  FAIL: the loupe must say what the key set, it says \"%s\"\n", notice ? notice : "");
        failures++;
    }

    // No other edit may come between this press and the one above, because the undo check expects
    // both to be one step. With a step of 1/3 the exposure goes 0, 0.3333, 0.6667, and a single
    // undo must bring it to 0, not to 0.3333.
    develop_key(app, "slider-up:exposure");
    if (std::fabs(open_exposure() - 2 * c) > 1e-4) {
        printf("  FAIL: a second press must add a step, Exposure is %.4f\n", open_exposure());
        failures++;
    }
    if (!ui_develop_undo(app) || std::fabs(open_exposure()) > 1e-6) {
        printf("  FAIL: one undo must take back the run of presses, Exposure is %.4f\n", open_exposure());
        failures++;
    } else {
        printf("devkeys: two presses in a run are one undo step\n");
    }
    ui_adjust_refresh(app);

    develop_key(app, "slider-down:exposure");
    // The undo above left the exposure at 0, so one step down must give -c and the sum must be
    // close to 0.
    if (std::fabs(open_exposure() + c) > 1e-4) fail("Alt+Down must lower Exposure by the step");

    set_exposure(app, 1, 10);
    taken = develop_key(app, "slider-reset:exposure");
    printf("devkeys: the reset key took Exposure from 1.00 to %.2f\n", open_exposure());
    if (!taken || std::fabs(open_exposure()) > 1e-6) fail("the reset key must put Exposure back to its default");

    // A key without modifiers is needed here, since it is also a letter that a text field wants.
    // The binding is made only for this block and is cleared again at its end; when it is refused,
    // the checks that depend on it are left out.
    if (shortcut_bind_develop(&app->shortcuts, "slider-up:vibrance", 0, ALLEGRO_KEY_V, 0) != SHORTCUT_OK) {
        fail("plain V could not be bound to Vibrance for the check");
    } else {
        q_gui_set_focus(app->gui, -1);
        double vibrance = ui_develop_edit()->vibrance;
        taken = develop_key(app, "slider-up:vibrance");
        if (!taken || ui_develop_edit()->vibrance == vibrance) fail("a plain develop key must work with nothing focused");

        const int sections = ui_adjust_open_sections();
        open_alone(app, "Info");
        // The keyword field is in the Info section, which has just been opened, so a frame is
        // drawn before the field is focused and tested for being visible.
        draw_frame(app);
        const int field = ui_adjust_keywords_field();
        q_gui_set_focus(app->gui, field);
        if (!q_gui_widget_is_visible(app->gui, field)) fail("the keyword field is not on show for the check");
        vibrance = ui_develop_edit()->vibrance;
        taken = develop_key(app, "slider-up:vibrance");
        // Both halves matter: the router must report the key as not taken, and the vibrance must
        // stay as it was.
        if (taken || ui_develop_edit()->vibrance != vibrance)
            fail("a text field must keep a key with no Ctrl or Alt");
        else
            printf("devkeys: a text field keeps plain V\n");
        // The value is read just before the press because the exposure is no longer at a fixed
        // start. After the reset to 0, a step of 1/3 takes it to 0.3333 here and to 0.6667 in the
        // grid check below.
        const double exposure = open_exposure();
        taken = develop_key(app, "slider-up:exposure");
        if (!taken || std::fabs(open_exposure() - (exposure + c)) > 1e-4)
            fail("Alt+Up must reach the exposure from a text field");
        q_gui_set_focus(app->gui, -1);
        shortcut_bind_develop(&app->shortcuts, "slider-up:vibrance", 0, 0, 0);
        ui_adjust_set_open_sections(app, sections);
        ui_shell_layout(app);
    }

    q_gui_set_focus(app->gui, -1);
    const int view = app->view;
    // View 0 is the grid. The view is switched only around this one key press and put back before
    // the next check, without a new layout.
    app->view = 0;
    double exposure = open_exposure();
    taken = develop_key(app, "slider-up:exposure");
    if (!taken || std::fabs(open_exposure() - (exposure + c)) > 1e-4)
        fail("from the grid the exposure key must reach the preview's photograph");
    else
        printf("devkeys: the grid's keyboard reaches the preview's photograph\n");
    app->view = view;

    const int first = ui_adjust_open_sections();
    if (selftest_route_shortcut(app, shortcut_action_find("section-next"))) {
        const int next = ui_adjust_open_sections();
        selftest_route_shortcut(app, shortcut_action_find("section-prev"));
        printf("devkeys: next section opened %#x, previous %#x\n", (unsigned)next,
               (unsigned)ui_adjust_open_sections());
        // With a single section there is no other one to open, so an unchanged value is accepted
        // then. The way back is only printed, and the sections are set to the remembered value
        // afterwards whatever the keys did.
        if (next == first && ui_adjust_section_count() > 1) fail("the next section key must open another section");
    } else {
        fail("the next section key was not taken");
    }
    ui_adjust_set_open_sections(app, first);

    if (selftest_route_shortcut(app, shortcut_action_find("auto-exposure"))) {
        // Bit 0 of auto_mode is the automatic exposure. The check expects the sequence off, on,
        // off, so the mode has to be off before the first press.
        const int on = (ui_develop_edit()->auto_mode & 1u) != 0;
        selftest_route_shortcut(app, shortcut_action_find("auto-exposure"));
        const int still = (ui_develop_edit()->auto_mode & 1u) != 0;
        printf("devkeys: auto exposure went %s, then %s\n", on ? "on" : "off", still ? "on" : "off");
        if (!on || still) fail("the auto exposure key must turn the mode on and off");
    } else {
        fail("the auto exposure key was not taken");
    }

    hand_back(app, kept.get());
    printf("devkeys: %s\n", failures > before ? "FAILED" : "ok");
    return failures - before;
}

// ---- the third phase, on copies of the first three frames ----

struct SELECTION_WORK {
    // Entry i of both arrays belongs to the same frame. The pair travels through the browser as
    // the user pointer of edit_by_name.
    std::string path[3];
    EDIT_PARAMS prepared[3];
};

// Called by ui_browser_change_chosen_ex for the chosen frames. It finds the prepared edit by path,
// so the order of the calls does not matter, and a frame with another path keeps its edit. devsel
// uses it twice, to set the starting values and to put the first edits back.
void edit_by_name(EDIT_PARAMS *edit, const char *path, void *user)
{
    const SELECTION_WORK *work = static_cast<const SELECTION_WORK *>(user);
    for (int i = 0; i < 3; i++)
        if (path && work->path[i] == path) *edit = work->prepared[i];
}

/* Home, then Shift+Right twice: all three chosen, the cursor on the third. */
void choose_three(APP_STATE *app)
{
    selftest_key_home(app);
    selftest_key_shift_right(app);
    selftest_key_shift_right(app);
}

/* Removes the folder of copies: their catalog entries, sidecars and files. */
void remove_copies(APP_STATE *app, const std::string &folder, const std::string names[3])
{
    for (int i = 0; i < 3; i++) {
        // A name is empty when devsel could not get that frame's path. A copy with no catalog
        // entry is passed over, and the folder is emptied in either case.
        if (names[i].empty()) continue;
        const std::string p = folder + "/" + names[i];
        int64_t id = 0;
        if (app->catalog && catalog_file_id(app->catalog, p.c_str(), &id) == 0) catalog_remove_file(app->catalog, id);
    }
    selftest_empty_folder(folder.c_str());
}

// Here c is the exposure step in stops and k the temperature step in kelvin. The result is the
// number of failures this phase added, and 0 also when it was skipped.
int devsel(APP_STATE *app, double c, double k)
{
    const int before = failures;
    int key = 0, mods = 0;
    // The key and modifiers found here are used again further down to build the held key's repeat
    // event by hand.
    if (ui_browser_count() <= 2 || !shortcut_develop_binding(&app->shortcuts, "slider-up:exposure", 0, &key, &mods)) {
        printf("devsel: SKIP, it needs three frames and a key on Exposure up\n");
        return 0;
    }
    /* the user's folder and photograph, shown again at the end */
    const std::string folder = ui_browser_folder();
    // Path and version are kept as values because opening the folder of copies changes what the
    // browser and the loupe have open.
    const std::string open_path = ui_develop_path() ? ui_develop_path() : "";
    const int open_version = ui_develop_version();
    const int view = app->view, fold = app->settings.fold_thumbs;

    /* three photographs of their own: no virtual copy, no file twice */
    for (int i = 0; i < 3; i++) {
        CATALOG_ENTRY a, b;
        memset(&a, 0, sizeof a);
        int plain_frame = ui_browser_entry_at(i, &a) && a.version == 0;
        for (int j = 0; j < i && plain_frame; j++) {
            memset(&b, 0, sizeof b);
            if (ui_browser_entry_at(j, &b) && strcmp(a.path, b.path) == 0) plain_frame = 0;
        }
        if (!plain_frame) {
            printf("devsel: SKIP, the first three frames are not three photographs\n");
            return 0;
        }
    }
    char temp[1024];
    std::string names[3];
    if (!selftest_private_folder(temp, sizeof temp, "veltrano-devsel-")) {
        fail("a folder for the copies could not be made");
        return failures - before;
    }
    const std::string copies = temp;
    int copied = 0;
    for (int i = 0; i < 3; i++) {
        const char *p = ui_browser_item_path(i);
        // A missing path or a failed copy is only passed over here; copied then stays below 3 and
        // the test after the loop ends the phase.
        if (!p) continue;
        const char *slash = strrchr(p, '/');
        names[i] = slash ? slash + 1 : p;
        const std::string copy = copies + "/" + names[i];
        if (selftest_copy_file(p, copy.c_str()) != 0) continue;
        copied++;
        // Each copy gets a new sidecar with default settings and the noise reduction off, so the
        // user's edit of the frame is not carried over. It is written before the folder is opened,
        // so that the frames are read with it.
        EDIT_PARAMS light;
        edit_params_init(&light);
        light.noise_luminance = light.noise_chroma = -1.0f;
        sidecar_write_edit(copy.c_str(), &light);
    }
    // The folder is opened only when all three copies exist. On failure the copies are removed and
    // the user's folder is shown again, since the browser may already have moved away from it.
    if (copied != 3 || ui_browser_open_folder(app, copies.c_str()) < 3) {
        fail("the copies of the first three frames could not be shown");
        remove_copies(app, copies, names);
        if (!folder.empty()) ui_browser_open_folder(app, folder.c_str());
        return failures - before;
    }
    ui_browser_tick(app);

    app->view = 0;
    // The selection checks need the grid unfolded, and no widget may hold the focus, or the Home
    // and arrow keys would go to that widget and not to the grid's cursor.
    app->settings.fold_thumbs = 0;
    ui_shell_layout(app);
    q_gui_set_focus(app->gui, -1);
    ui_browser_choose_all(app, 0);
    selftest_key_home(app);
    SELECTION_WORK *work = new SELECTION_WORK;
    int plain = 1;
    // The paths are collected by walking the cursor, so index i means the position in the grid,
    // which need not be the order in which the files were copied. The entry is cleared on each
    // turn, so a failed read gives an empty path.
    for (int i = 0; i < 3; i++) {
        CATALOG_ENTRY entry;
        memset(&entry, 0, sizeof entry);
        if (!ui_browser_cursor_entry(nullptr, &entry) || entry.version != 0) plain = 0;
        work->path[i] = entry.path;
        for (int j = 0; j < i; j++)
            if (work->path[j] == work->path[i]) plain = 0;
        selftest_key(app, ALLEGRO_KEY_RIGHT);
    }
    EDIT_PARAMS kept[3];
    if (!plain) {
        printf("devsel: SKIP, the first three frames are not three photographs\n");
    } else {
        // One of the three has to be the open photograph, so that the checks cover both a live
        // edit and edits read from sidecars.
        if (!ui_develop_path() || work->path[0] != ui_develop_path())
            selftest_open_photograph(app, work->path[0].c_str());
        // Three different starting values show whether a key adds to each frame or sets them all
        // alike. With a step of 1/3 they must become -0.1667, 0.3333 and 1.0333.
        static const double BASE[3] = {-0.5, 0, 0.7};
        for (int i = 0; i < 3; i++) {
            edit_of(work->path[i].c_str(), &kept[i]);
            work->prepared[i] = kept[i];
            // Zero means as shot, which the temperature check later starts from. The automatic
            // modes are switched off so that they cannot replace the exposures being measured.
            work->prepared[i].temperature = 0;
            work->prepared[i].exposure = (float)BASE[i];
            work->prepared[i].auto_mode = 0;
            work->prepared[i].auto_pending = 0;
        }
        choose_three(app);
        ui_browser_change_chosen_ex(app, edit_by_name, work, 10);
        auto exposure_of = [&](int i) {
            EDIT_PARAMS *e = new EDIT_PARAMS;
            edit_of(work->path[i].c_str(), e);
            const double v = e->exposure;
            delete e;
            return v;
        };

        int taken = develop_key(app, "slider-up:exposure");
        int wrong = !taken;
        for (int i = 0; i < 3; i++) {
            printf("devsel: Exposure up on three selected, frame %d went %+.2f -> %+.4f\n", i, BASE[i], exposure_of(i));
            if (std::fabs(exposure_of(i) - (BASE[i] + c)) > 1e-4) wrong = 1;
        }
        if (wrong) {
            printf("  FAIL: each selected frame must move by the step, %.4f, from its own value\n", c);
            failures++;
        }

        /* a held key's repeat, router then toolkit */
        ALLEGRO_EVENT e;
        memset(&e, 0, sizeof e);
        e.type = ALLEGRO_EVENT_KEY_CHAR;
        e.keyboard.keycode = key;
        e.keyboard.modifiers = (unsigned)mods;
        e.keyboard.repeat = true;
        e.keyboard.display = app->display;
        // selftest_send is used in place of develop_key so that the toolkit sees the event too.
        // The expected values are the same as after the first press, since a repeat must leave a
        // selection alone.
        selftest_send(app, &e);
        wrong = 0;
        for (int i = 0; i < 3; i++)
            if (std::fabs(exposure_of(i) - (BASE[i] + c)) > 1e-4) {
                printf("  FAIL: a held key's repeat must not move a selection, frame %d is at %+.4f\n", i,
                       exposure_of(i));
                failures++;
                wrong = 1;
            }
        if (!wrong) printf("devsel: a repeat over the selection moved nothing\n");

        selftest_key_home(app);
        selftest_key_shift_right(app);
        // Ctrl+Right moves the cursor without choosing, so frames 0 and 1 are selected and the
        // cursor stands on frame 2. With a step of 1/3 the wanted values are 0.1667, 0.6667 and an
        // unchanged 1.0333.
        selftest_key_mods(app, ALLEGRO_KEY_RIGHT, ALLEGRO_KEYMOD_CTRL);
        develop_key(app, "slider-up:exposure");
        double wanted[3] = {BASE[0] + 2 * c, BASE[1] + 2 * c, BASE[2] + c};
        for (int i = 0; i < 3; i++) {
            printf("devsel: two selected, cursor on the third: frame %d at %+.4f, wanted %+.4f\n", i, exposure_of(i),
                   wanted[i]);
            if (std::fabs(exposure_of(i) - wanted[i]) > 1e-4) {
                fail("the selection moves, a frame the cursor is on but not selected does not");
            }
        }

        app->settings.fold_thumbs = 1;
        ui_shell_layout(app);
        develop_key(app, "slider-down:exposure");
        app->settings.fold_thumbs = 0;
        ui_shell_layout(app);
        // Only frame 0 is expected to go down, being the photograph on show. Frame 1 is still
        // selected but must stay at two steps above its start, because the folded grid's selection
        // does not count.
        wanted[0] -= c;
        for (int i = 0; i < 3; i++) {
            const int shown = ui_develop_path() && work->path[i] == ui_develop_path();
            printf("devsel: grid folded, Exposure down: frame %d%s at %+.4f, wanted %+.4f\n", i,
                   shown ? " (on show)" : "", exposure_of(i), wanted[i]);
            if (std::fabs(exposure_of(i) - wanted[i]) > 1e-4)
                fail("with the grid folded the key must move the photograph on show only");
        }

        choose_three(app);
        int temp_bound = 0;
        develop_key(app, "slider-up:temp", &temp_bound);
        if (temp_bound) {
            selftest_wait_develop(app); /* moving the cursor may have opened the photograph on show again */
            float shot = 0, shot_tint = 0;
            const int rc = ui_develop_as_shot_white(&shot, &shot_tint);
            // The loupe's as shot white is known only for the open photograph and only when the
            // call returned 0 with a positive temperature. Without it, that frame gets the weaker
            // check too.
            const int known = rc == 0 && shot > 0;
            for (int i = 0; i < 3; i++) {
                EDIT_PARAMS *got = new EDIT_PARAMS;
                edit_of(work->path[i].c_str(), got);
                const double t = got->temperature;
                delete got;
                const int shown = ui_develop_path() && work->path[i] == ui_develop_path();
                printf("devsel: Temp up from as shot: frame %d%s at %.0f K", i, shown ? " (on show)" : "", t);
                if (shown && known) {
                    printf(", the loupe's as shot is %.0f K, wanted %.0f K\n", shot, shot + k);
                    // If the as shot value were 5200 K and the step 50 K, the result would have to
                    // be 5250 K, give or take 1. For the other frames it is enough that the
                    // temperature is above 0, since 0 would mean that it is still as shot.
                    if (!(t > 0) || std::fabs(t - (shot + k)) > 1)
                        fail("a frame at as shot must step from its own as shot temperature");
                } else {
                    printf("\n");
                    if (!(t > 0)) fail("a frame at as shot must step from its own as shot temperature");
                }
            }
        } else {
            printf("devsel: SKIP the temperature, Temp up has no key\n");
        }

        choose_three(app);
        // The prepared edits are replaced by the kept ones and sent through the same callback. All
        // three frames must be chosen again first, because the callback reaches only the chosen
        // ones.
        for (int i = 0; i < 3; i++) work->prepared[i] = kept[i];
        ui_browser_change_chosen_ex(app, edit_by_name, work, 10);
        ui_develop_save_if_dirty(app);
        for (int i = 0; i < 3; i++) {
            EDIT_PARAMS *got = new EDIT_PARAMS;
            edit_of(work->path[i].c_str(), got);
            // An exact comparison is right here, because the values were copied and not
            // calculated.
            if (got->exposure != kept[i].exposure || got->temperature != kept[i].temperature) {
                printf("  FAIL: frame %d's edit was not put back\n", i);
                failures++;
            }
            delete got;
        }
    }
    delete work;
    ui_browser_choose_all(app, 0);
    app->view = view;
    app->settings.fold_thumbs = fold;

    /* the user's folder and photograph again, the copies gone */
    ui_develop_save_if_dirty(app);
    if (!folder.empty()) ui_browser_open_folder(app, folder.c_str());
    ui_browser_tick(app);
    if (!open_path.empty()) {
        ui_develop_open_version(app, open_path.c_str(), open_version);
        selftest_wait_develop(app);
    }
    // The copies go only after the user's folder and photograph are shown again, so the browser is
    // not on that folder while its files disappear.
    remove_copies(app, copies, names);
    ui_shell_layout(app);
    printf("devsel: %s\n", failures > before ? "FAILED" : "ok");
    return failures - before;
}

// ---- the last phase ----

void reset_values(APP_STATE *app)
{
    // Only the existence of a default is asked for, hence the null output. A double click needs
    // one to know where to put the slider.
    for (int i = 0; i <= 4; i++)
        if (!q_gui_slider_get_default(app->gui, ui_adjust_levels_slider(i), nullptr)) {
            printf("  FAIL: levels slider %d has no default\n", i);
            failures++;
        }
    for (int i : {1, 2, 3, 5, 6, 7})
        if (!q_gui_slider_get_default(app->gui, ui_adjust_hsl_widget(i), nullptr)) {
            printf("  FAIL: selective colour slider %d has no default\n", i);
            failures++;
        }

    open_alone(app, "Curve");
    std::unique_ptr<EDIT_PARAMS> kept = open_copy();
    if (kept) {
        std::unique_ptr<EDIT_PARAMS> copy = open_copy();
        copy->levels[0].in_black = 0.3f;
        ui_develop_apply(app, copy.get(), 10);
        ui_adjust_refresh(app);
        const int slider = ui_adjust_levels_slider(0);
        // The section can be longer than the panel, so the slider is scrolled into view before its
        // rectangle is read for the click.
        selftest_scroll_to(app, slider);
        selftest_wait_preview(app);
        float x, y, w, h;
        auto in_black = [] { return ui_develop_edit() ? ui_develop_edit()->levels[0].in_black : 0.0f; };
        if (centre_of(app, slider, &x, &y, &w, &h)) {
            // x is the centre, so this point is 80% along the slider: a centre of 200 and a width
            // of 100 give 150 + 80 = 230. A click that only moved the handle there would not leave
            // the value at 0, so the check can tell a reset from a jump.
            selftest_double_click(app, x - w / 2 + 0.8f * w, y);
            printf("sliders: a double click took Input black from 0.30 to %.2f\n", in_black());
            if (std::fabs(in_black()) > 1e-6) {
                fail("a double click must put Input black back to 0");
            } else if (!ui_develop_undo(app) || std::fabs(in_black() - 0.3f) > 1e-6) {
                fail("one undo must put Input black back to 0.30");
            } else {
                printf("sliders: one undo puts it back, so the gesture is one step\n");
            }
        } else {
            fail("the Input black slider has no rectangle");
        }
        hand_back(app, kept.get());
    }

    const double angle = q_gui_slider_get_increment(app->gui, ui_crop_angle_slider());
    const double contrast = q_gui_slider_get_increment(app->gui, ui_adjust_region_widget(5));
    const double exposure = q_gui_slider_get_increment(app->gui, ui_adjust_region_widget(4));
    printf("sliders: a notch turns the angle %g degree, a region's contrast %g, its exposure %g\n", angle, contrast,
           exposure);
    // The angle must match exactly, apart from rounding, while the region's contrast and exposure
    // only have upper limits of 1 and 1/3, so finer notches pass.
    if (std::fabs(angle - 0.1) > 1e-9 || contrast > 1 + 1e-9 || exposure > 1.0 / 3 + 1e-9)
        fail("the angle must move a tenth of a degree a notch, and a region's sliders by their unit");
}

/* The settings' step of a value kind, else the default one. */
double step_of(APP_STATE *app, int kind)
{
    // The index is tested before the settings array is read, so a kind beyond its end gets the
    // default step. A stored step of 0 or less counts as not set and gets the default as well.
    const double s = kind < SETTINGS_SLIDER_UNITS ? app->settings.slider_steps[kind] : 0.0;
    return s > 0 ? s : ui_adjust_step_default(kind);
}

} // namespace

int selftest_sliders(APP_STATE *app)
{
    if (!app || !app->gui || !app->display) {
        printf("sliders: FAILED, there is no display\n");
        return 1;
    }
    // The counter outlives a call, so a second run would otherwise begin with the failures of the
    // first.
    failures = 0;
    ui_browser_tick(app);
    /* off before the first render is asked for, so that none is wasted */
    std::unique_ptr<EDIT_PARAMS> original = open_copy();
    // Path and version are noted together with the edit taken before the noise reduction goes off.
    // At the end they decide whether the photograph then open is the one this edit belongs to.
    const std::string original_path = original && ui_develop_path() ? ui_develop_path() : "";
    const int original_version = ui_develop_version();
    open_noise_off(app);
    // When no photograph can be ensured, the first frame of the grid is opened, and the test below
    // asks once more. If that fails too, the run counts as skipped and returns 0.
    if (!selftest_ensure_photograph(app) && ui_browser_count() > 0 && ui_browser_item_path(0))
        selftest_open_photograph(app, ui_browser_item_path(0));
    if (!selftest_ensure_photograph(app) || !ui_develop_edit()) {
        printf("sliders: SKIP, no photograph is open\n");
        fflush(stdout);
        return 0;
    }
    open_noise_off(app); /* ensuring may have opened another */
    const int sections = ui_adjust_open_sections();
    slider_table(app);
    {
        // This copy already has the noise reduction off, so handing it back keeps later renders
        // cheap. Only the original edit at the end brings the user's noise settings back.
        std::unique_ptr<EDIT_PARAMS> kept = open_copy();
        exposure_slider(app);
        hand_back(app, kept.get());
    }
    // Flushed after each phase, so that its lines are out even if a later phase does not come to
    // an end.
    fflush(stdout);
    // The steps come from the user's settings where these have one, because the develop keys are
    // expected to move by those amounts.
    const double c = step_of(app, SLIDER_STOPS), k = step_of(app, SLIDER_KELVIN);
    devkeys(app, c);
    fflush(stdout);
    devsel(app, c, k);
    fflush(stdout);
    reset_values(app);
    // The original edit is handed back only when the same path and version are open, since
    // hand_back would otherwise put it on another photograph.
    if (original && ui_develop_path() && original_path == ui_develop_path() && ui_develop_version() == original_version)
        hand_back(app, original.get());
    ui_adjust_set_open_sections(app, sections);
    ui_shell_layout(app);
    printf("sliders: %s\n", failures ? "FAILED" : "ok");
    fflush(stdout);
    return failures ? 1 : 0;
}
