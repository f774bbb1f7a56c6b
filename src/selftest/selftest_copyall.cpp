/* selftest_copyall: every copyable setting set on one photograph (S) and
 * carried to another (T) each way the interface offers - the copy and
 * paste keys in the loupe and in the grid, the Copy settings dialog's All,
 * and each row of its Advanced view pressed alone - with nothing more and
 * nothing less arriving; what the dialog ticks for a changed frame, for a
 * sync and for a frame at its defaults; and Auto adjust pasted into the
 * loupe, worked out there.
 *
 * It copies S's and T's sidecars aside at the start and puts them back at
 * its end. UI thread, after start-up; prints "copyall: ..." lines and
 * returns 0 (passed or skipped) or 1. */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/app_loop.h"
#include "app/app_state.h"
#include "edit/edit_params.h"
#include "input/shortcut.h"
#include "plugin/plugin_host.h"
#include "q_gui.h"
#include "selftest/selftest.h"
#include "sidecar/sidecar.h"
#include "ui/ui_browser.h"
#include "ui/ui_develop.h"
#include "ui/ui_paste.h"
#include "ui/ui_shell.h"
#include "velt_plugin/velt_plugin.h"

namespace {

// Failed checks of the run so far, shared by the helpers and set to 0 when selftest_copyall
// starts. check_paste adds its own findings, so a caller must not add the number it returns as
// well.
int failures;

// Reports a failure whose text is fixed. Where the line needs a name or a number, the code prints
// it and raises the count itself.
void fail(const char *text)
{
    printf("  FAIL: %s\n", text);
    failures++;
}

// Chooses the frame showing this path as a click without modifiers does. The index is looked up at
// each call, so the steps hold on to paths and not to positions in the browser.
void plain(APP_STATE *app, const char *path)
{
    ui_browser_choose(app, selftest_frame_of(path), 0, 0);
}

// Gives the part after the last '/', so "/a/b.raw" gives "b.raw", and the whole text when there is
// no slash. The result points into the path and lives only as long as it does.
const char *name_of(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Puts a sidecar of default settings in place of the one there. Used on T before a paste, it makes
// sure that what is found afterwards came with that paste and was not left by the step before.
void write_default(const char *path)
{
    EDIT_PARAMS *e = new EDIT_PARAMS;
    edit_params_init(e);
    sidecar_write_edit(path, e);
    delete e;
}

/* The lines of the differences between what was sent and what arrived:
 * their number. */
int check_paste(const char *label, const EDIT_PARAMS *sent, const EDIT_PARAMS *seen)
{
    int n = 0;
    EDIT_PARAMS *probe = new EDIT_PARAMS;
    char key[EDIT_COPY_KEY_SIZE];
    // The probe is what was sent with item i alone taken from what arrived. If it still equals
    // what was sent, that item came over unchanged. With exposure sent as 0.7 and seen as 0, only
    // the probe for that item differs, so the line can name it.
    for (unsigned i = 0; i < EDIT_COPY_ITEM_COUNT; i++) {
        *probe = *sent;
        edit_copy_item_apply(i, seen, probe);
        if (edit_params_equal(probe, sent)) continue;
        edit_copy_item_key(i, key, sizeof key);
        printf("  FAIL: %s: %s is not what was sent\n", label, key);
        n++;
    }
    // Regions are compared apart from the items. The counts come first: memcmp runs only when they
    // agree, and then over the used entries alone, so what lies in the unused ones does not
    // matter.
    if (sent->region_count != seen->region_count ||
        memcmp(sent->regions, seen->regions, sizeof sent->regions[0] * (size_t)sent->region_count) != 0) {
        printf("  FAIL: %s: the regions are not what was sent\n", label);
        n++;
    }
    if (sent->plugin_count != seen->plugin_count ||
        memcmp(sent->plugins, seen->plugins, sizeof sent->plugins[0] * (size_t)sent->plugin_count) != 0) {
        printf("  FAIL: %s: the plug-ins are not what was sent\n", label);
        n++;
    }
    // Catches a difference that no item, region or plug-in accounts for. It is looked at only when
    // nothing else was found, as the whole edit would differ in those cases too and be counted
    // twice.
    if (n == 0 && !edit_params_equal(sent, seen)) {
        printf("  FAIL: %s: the edit is not what was sent\n", label);
        n++;
    }
    delete probe;
    failures += n;
    return n;
}

// Checks what was stored, not what the loupe holds: the sidecar is read back and handed to
// check_paste. A sidecar that cannot be read counts as one failure.
void check_file(const char *label, const EDIT_PARAMS *sent, const char *path)
{
    EDIT_PARAMS *seen = new EDIT_PARAMS;
    if (sidecar_read_edit(path, seen) != SIDECAR_OK) {
        printf("  FAIL: %s: %s has no sidecar\n", label, name_of(path));
        failures++;
    } else {
        check_paste(label, sent, seen);
    }
    delete seen;
}

// Fills an edit with settings meant to lie away from their defaults, since one left at its default
// would look the same whether the paste carried it or dropped it. Neighbouring entries of an array
// get different values, so that a mix-up between them shows as well.
void full_edit(EDIT_PARAMS *e)
{
    edit_params_init(e);
    e->temperature = 4800, e->tint = 12, e->saturation = 10, e->exposure = 0.7f, e->black_point = 0.02f;
    e->fill_light = 20, e->highlight_recovery = 30, e->shadow_darken = 11, e->highlight_boost = 12, e->whites = 13;
    // Gives 0.1 for the first entry up to 0.9 for the ninth.
    for (int i = 0; i < 9; i++) e->toneeq[i] = 0.1f * (float)(i + 1);
    e->highlight_mode = 1, e->contrast = 25, e->tone_mapper = 1;
    e->tone_contrast = 5, e->tone_white = 6, e->tone_black = 7;
    // The curves keep their ends at (0, 0) and (1, 1) and differ in the middle point, which goes
    // from 0.55 to 0.58 over the four. The black input level goes from 0.02 to 0.05 in the same
    // way, so exchanged channels do not compare equal.
    for (int c = 0; c < 4; c++) {
        EDIT_CURVE &k = e->curves[c];
        k.count = 3;
        k.x[0] = 0, k.y[0] = 0, k.x[1] = 0.5f, k.y[1] = 0.55f + 0.01f * (float)c, k.x[2] = 1, k.y[2] = 1;
        EDIT_LEVELS &l = e->levels[c];
        l.in_black = 0.02f + 0.01f * (float)c, l.in_white_cut = 0.03f, l.midtones = 1.2f, l.out_black = 0.01f,
        l.out_white_cut = 0.02f;
    }
    for (int i = 0; i < 3; i++) e->balance_warm[i] = (float)(5 + i), e->balance_tint[i] = (float)(-3 - i);
    e->grade_warm = 3, e->grade_tint = 2, e->grade_lum[0] = 4, e->grade_lum[1] = 5, e->grade_lum[2] = 6;
    e->grade_lum[3] = 9, e->grade_balance = 8, e->grade_blend = 7;
    const float mixer[6] = {10, -10, 11, -11, 12, -12};
    memcpy(e->mixer, mixer, sizeof mixer);
    e->vibrance = 15;
    // Hue runs from 1 to 8, saturation from -1 to -8 and lightness over the odd numbers 1 to 15,
    // so neither the bands nor the three arrays can be exchanged unnoticed.
    for (int b = 0; b < 8; b++)
        e->hsl.hue[b] = (float)(b + 1), e->hsl.saturation[b] = (float)(-b - 1), e->hsl.lightness[b] = (float)(2 * b + 1);
    e->clarity = 20, e->sharpen_amount = 80, e->sharpen_radius = 1.5f, e->sharpen_threshold = 5;
    for (int i = 0; i < 6; i++) e->wavelet_gain[i] = 20.0f * (float)(i + 1), e->wavelet_denoise[i] = 5.0f * (float)(i + 1);
    e->stretch_gradient = 2, e->stretch_amount = 40;
    e->stretch_black[0] = 0.01f, e->stretch_black[1] = 0.02f, e->stretch_black[2] = 0.03f;
    /* the noise reduction set off (-1), away from its default as every
       setting here is, and the most of every render's work spared */
    e->smooth_amount = 10, e->smooth_radius = 3, e->noise_luminance = -1;
    snprintf(e->denoise_model, sizeof e->denoise_model, "%s", "selftest-model");
    e->denoise_keep = 40, e->noise_chroma = -1, e->noise_impulse = 5, e->noise_banding = 6;
    e->distortion = 5, e->vignetting = 10, e->ca_red = 1, e->ca_blue = -1;
    e->defringe_purple = 3, e->defringe_green = 4, e->defringe_core = 5;
    snprintf(e->dcp_profile, sizeof e->dcp_profile, "%s", "selftest-profile");
    e->dcp_no_look = 1, e->dcp_tone_curve = 1;
    e->rotation = 90, e->flip_horizontal = 1, e->flip_vertical = 1, e->straighten = 2.5f;
    e->perspective_vertical = 20, e->perspective_horizontal = -30;
    // The crop ends at 0.1 + 0.6 = 0.7 across and 0.1 + 0.7 = 0.8 down, so it stays within 0 to 1.
    e->crop.x = 0.1f, e->crop.y = 0.1f, e->crop.w = 0.6f, e->crop.h = 0.7f;
    EDIT_SPOT spot;
    // Cleared first, so that the fields not set below have a known value when the spot is
    // compared.
    memset(&spot, 0, sizeof spot);
    spot.kind = EDIT_SPOT_SPOT, spot.enabled = 1, spot.x = 0.25f, spot.y = 0.25f, spot.radius = 0.05f;
    spot.feather = 0, spot.opacity = 1;
    edit_spot_add(e, &spot);
    // Two regions of different kinds and exposures, so an exchange of the two shows. In a copy
    // mask they are bits 0 and 1, which makes 3 the mask for both.
    EDIT_REGION region;
    edit_region_init(&region, EDIT_REGION_LINEAR);
    region.exposure = 0.5f;
    edit_region_add(e, &region);
    edit_region_init(&region, EDIT_REGION_RADIAL);
    region.exposure = 1.5f;
    edit_region_add(e, &region);
    const int plugins = plugin_host_count();
    // Adds a slot for each plug-in that is loaded and usable, until the edit has no slot left.
    // With no such plug-in the edit has none, and the plug-in checks have nothing to compare.
    for (int k = 0; k < plugins && e->plugin_count < EDIT_MAX_PLUGINS; k++) {
        const PLUGIN_HOST_ENTRY *entry = plugin_host_entry(k);
        const VELT_PLUGIN *d = entry ? entry->descriptor : NULL;
        if (!d || !entry->usable) continue;
        EDIT_PLUGIN_SLOT *slot = &e->plugins[e->plugin_count];
        memset(slot, 0, sizeof *slot);
        // The id goes in before plugin_host_fill_slot, because in a cleared slot it is all that
        // tells which plug-in is meant. The enabled flag and the values follow, so that they
        // replace what the fill put there.
        snprintf(slot->id, sizeof slot->id, "%s", d->id);
        plugin_host_fill_slot(slot);
        slot->enabled = 1;
        // Sets each value a quarter of the way up its range: 25 for 0 to 100, -50 for -100 to 100.
        // Both counts bound the loop, so neither the slot's values nor the descriptor's parameters
        // are read past their end.
        for (int v = 0; v < slot->value_count && v < d->param_count; v++)
            slot->values[v] = d->params[v].min + (d->params[v].max - d->params[v].min) * 0.25f;
        // Raised only when the slot is complete, so a plug-in that was skipped leaves no gap.
        e->plugin_count++;
    }
    // Comes last, over the finished edit, so that everything later is compared with the settings
    // in their sanitised form.
    edit_params_sanitise(e);
}

// Returns 1 once the photograph is open and developed, 0 otherwise. ui_develop_open reports
// success as 0, and the wait is only entered after it.
int open_and_wait(APP_STATE *app, const char *path)
{
    return ui_develop_open(app, path) == 0 && selftest_wait_develop(app);
}

// The steps pass 1 for the loupe and 0 for the grid. The layout is done here and not left to the
// next frame, so a key or click sent right after meets the new view.
void set_view(APP_STATE *app, int view)
{
    app->view = view;
    app->relayout = 1;
    ui_shell_layout(app);
}

/* The dialog's visible tick boxes right of its list, top to bottom. */
std::vector<int> row_boxes(APP_STATE *app)
{
    float lx, ly, lw, lh;
    std::vector<std::pair<float, int>> rows;
    // The list's right edge is what tells a row's box from the others, so without the list's
    // rectangle there are no rows to give.
    if (!q_gui_widget_screen_rect(app->gui, ui_paste_list(), &lx, &ly, &lw, &lh)) return {};
    for (int r = 0; r < 64; r++) {
        const int box = ui_paste_row_box(r);
        if (box < 0) break;
        const Q_GUI_WIDGET *w = q_gui_get_widget(app->gui, box);
        float x, y, bw, bh;
        // A hidden box is passed over without ending the search, as visible ones may follow it;
        // only a negative id ends it. With the list at x 10 and 200 wide, a box at 215 is kept and
        // one at 40 is not.
        if (!w || !w->visible || !q_gui_widget_screen_rect(app->gui, box, &x, &y, &bw, &bh)) continue;
        if (x >= lx + lw) rows.push_back({y, box});
    }
    // Pairs sort by height first and by widget id where heights are equal. Position j therefore
    // names the same row each time the dialog is opened again, which rows_one_by_one depends on.
    std::sort(rows.begin(), rows.end());
    std::vector<int> out;
    for (const auto &r : rows) out.push_back(r.second);
    return out;
}

/* Down and up at the middle of the widget, after a frame is drawn so that
 * it lies where the user sees it: 1, or 0 when it has no rectangle. The
 * frame after the click is left to the next one: drawing is most of the
 * cost of a click, and nothing here reads the screen. */
int click(APP_STATE *app, int widget)
{
    if (!app || !app->gui || widget < 0) return 0;
    if (app->display) draw_frame(app);
    float x, y, w, h;
    if (!q_gui_widget_screen_rect(app->gui, widget, &x, &y, &w, &h)) return 0;
    selftest_press(app, x + w / 2.0f, y + h / 2.0f);
    selftest_release(app, x + w / 2.0f, y + h / 2.0f);
    return 1;
}

/* Opens the dialog when closed, switches it to Advanced, selects list
 * entry i and clicks None: 1, or 0. */
int pick(APP_STATE *app, int entry, int parts)
{
    if (!ui_paste_is_open(app)) selftest_shortcut(app, parts);
    if (!ui_paste_is_open(app)) return 0;
    ui_paste_set_advanced(app, 1);
    const int list = ui_paste_list();
    // Refuses an entry past the end of the list, so the caller gets 0 instead of the rows of some
    // other entry.
    if (list < 0 || entry >= q_gui_listbox_get_count(app->gui, list)) return 0;
    // The entry is selected in the listbox and the dialog's own list handler is then called with
    // the same values, which stands in for a user's click on it.
    q_gui_listbox_set_selected(app->gui, list, entry, 1);
    ui_paste_on_list(list, entry, 1, app);
    // Clears what the dialog ticked when it opened. Without this the next box pressed would add to
    // those ticks, and the row could not be judged alone.
    click(app, ui_paste_button("none"));
    return 1;
}

/* Step 9 and 10: every row of the dialog pressed alone. */
void rows_one_by_one(APP_STATE *app, const char *s, const char *t, const EDIT_PARAMS *full, int parts, int paste)
{
    // Gathers the items and regions ticked by any row pressed. What is still absent after the
    // loops is on no row that could be pressed.
    EDIT_COPY_MASK *seen = new EDIT_COPY_MASK;
    edit_copy_mask_clear(seen);
    EDIT_PARAMS *target = new EDIT_PARAMS, *expected = new EDIT_PARAMS, *observed = new EDIT_PARAMS;
    int entries = 0, pressed = 0;
    // This first pick only serves to count the entries. If the dialog does not open, the count
    // stays 0, no row is pressed, and each item is then reported as missing from the window.
    if (pick(app, 0, parts)) entries = q_gui_listbox_get_count(app->gui, ui_paste_list());
    for (int i = 0; i < entries; i++) {
        // Ends when j passes the entry's last row or when the dialog cannot show the entry. With 5
        // rows, j runs from 0 to 4 and the turn at 5 breaks off. S is chosen again each time
        // because the turn before ended on T.
        for (int j = 0;; j++) {
            plain(app, s);
            if (!pick(app, i, parts)) {
                printf("  FAIL: the window would not show list entry %d\n", i);
                failures++;
                break;
            }
            // The boxes are looked up anew each turn, since the dialog was hidden in between and
            // its widget ids need not be the same.
            const std::vector<int> boxes = row_boxes(app);
            if (j >= (int)boxes.size()) break;
            char row[160];
            snprintf(row, sizeof row, "%s / %s", q_gui_listbox_get_item_text(app->gui, ui_paste_list(), i),
                     q_gui_checkbox_get_label(app->gui, boxes[(size_t)j]));
            // A row that cannot be pressed is no failure in itself. If it is the only one for an
            // item, that item stays out of the gathered mask and is reported after the loops.
            if (!q_gui_widget_is_enabled(app->gui, boxes[(size_t)j])) {
                ui_paste_hide(app);
                continue;
            }
            click(app, boxes[(size_t)j]);
            pressed++;
            // Taken by value before Copy is pressed, because the expected result is worked out
            // from it after the dialog has done its work.
            EDIT_COPY_MASK m = *ui_paste_selection();
            if (edit_copy_mask_count(&m) == 0) {
                printf("  FAIL: row %s ticks nothing\n", row);
                failures++;
                ui_paste_hide(app);
                continue;
            }
            seen->items[0] |= m.items[0];
            seen->items[1] |= m.items[1];
            seen->regions |= m.regions;
            seen->take_regions |= m.take_regions;
            click(app, ui_paste_button("copy"));
            // The edit in memory and T's sidecar both start at the defaults, so any difference
            // between target and observed was made by this paste.
            edit_params_init(target);
            write_default(t);
            plain(app, t);
            selftest_shortcut(app, paste);
            sidecar_read_edit(t, observed);
            *expected = *target;
            // Works out the expected edit straight from the mask, without the dialog or the keys.
            // For a row that ticks only the exposure it is the defaults with 0.7 in that one
            // place, so a setting too many fails just as a missing one does.
            edit_params_paste(full, expected, &m, plugin_host_fill_slot);
            const char *label = q_gui_checkbox_get_label(app->gui, boxes[(size_t)j]);
            // Three questions in order: whether T got what the mask says, whether a row not marked
            // "(default)" changed anything at all, and whether a row marked so left T alone. The
            // last is asked for list entries 0 to 8 only.
            if (!edit_params_equal(expected, observed)) {
                printf("  FAIL: row %s did not paste what it ticked\n", row);
                failures++;
                check_paste(row, expected, observed);
            } else if (edit_params_equal(observed, target) && !strstr(label, "(default)")) {
                printf("  FAIL: row %s pasted nothing\n", row);
                failures++;
            } else if (!edit_params_equal(observed, target) && i <= 8 && strstr(label, "(default)")) {
                printf("  FAIL: row %s is marked default and changed the frame\n", row);
                failures++;
            }
            ui_paste_hide(app);
        }
    }
    ui_paste_hide(app);
    printf("copyall: %d list entries, %d rows pressed one by one\n", entries, pressed);
    char key[EDIT_COPY_KEY_SIZE];
    for (unsigned i = 0; i < EDIT_COPY_ITEM_COUNT; i++) {
        if (edit_copy_mask_get(seen, (int)i)) continue;
        edit_copy_item_key(i, key, sizeof key);
        printf("  FAIL: no row of the window takes %s\n", key);
        failures++;
    }
    // Shifting a 32-bit value by 32 is undefined, so a full set of regions is written out as all
    // ones. For two regions the other branch gives (1 << 2) - 1 = 3.
    const uint32_t want = full->region_count >= 32 ? 0xffffffffu : (1u << full->region_count) - 1u;
    if ((seen->regions & want) != want) fail("some regions are on no row of the window");
    write_default(t);
    delete target;
    delete expected;
    delete observed;
    delete seen;
}

} // namespace

// S gets the full edit in the loupe step and keeps it until the defaults step overwrites it, while
// T is set to its defaults before each paste. The steps must stay in this order, as the grid,
// dialog and row steps all copy from the sidecar the loupe step saved. Most failures are counted
// and the run goes on.
int selftest_copyall(APP_STATE *app)
{
    failures = 0;
    ui_browser_tick(app);
    const char *list[8];
    const int count = ui_browser_list_paths(list, 8);
    // Paths are counted, not frames, so a photograph and its virtual copy do not make the two
    // files needed. This returns before any sidecar is touched.
    if (count < 2) {
        printf("copyall: SKIP, the folder has %d frames and this needs two\n", count);
        return 0;
    }
    // The listed pointers belong to the browser, while these paths are needed until the sidecars
    // are put back, so they are copied into buffers of their own.
    char s[4096], t[4096];
    snprintf(s, sizeof s, "%s", list[0]);
    snprintf(t, sizeof t, "%s", list[1]);
    const int copy = shortcut_action_find("copy-settings"), paste = shortcut_action_find("paste-settings"), parts = shortcut_action_find("copy-settings-parts");

    /* 2: the sidecars aside */
    char kept_path[2][4200];
    // Set to 1 for a photograph whose sidecar was copied aside, which tells the last step that
    // there is a file to put back.
    int kept[2] = {0, 0};
    const char *both[2] = {s, t};
    for (int i = 0; i < 2; i++) {
        char sidecar[4096];
        snprintf(kept_path[i], sizeof kept_path[i], "%s", "");
        if (sidecar_path(both[i], sidecar, sizeof sidecar) != 0 || !sidecar_exists(both[i])) continue;
        // At most 4095 characters of path, 8 of ".copyall" and the closing zero make 4104, which
        // fits the 4200 of the buffer.
        snprintf(kept_path[i], sizeof kept_path[i], "%.4095s.copyall", sidecar);
        kept[i] = selftest_copy_file(sidecar, kept_path[i]) == 0;
    }

    /* 3 */
    EDIT_PARAMS *full = new EDIT_PARAMS;
    full_edit(full);
    printf("copyall: %d items, %d region(s), %d layer(s), %d plugin(s), from %s onto %s\n", EDIT_COPY_ITEM_COUNT,
           full->region_count, full->layer_count, full->plugin_count, name_of(s), name_of(t));
    EDIT_PARAMS *seen = new EDIT_PARAMS;

    /* 4: the loupe */
    write_default(t);
    plain(app, s);
    if (!open_and_wait(app, s)) {
        printf("copyall: FAILED, %s would not open\n", s);
        return 1;
    }
    set_view(app, 1);
    // The edit is compared as soon as the loupe has taken it, so a setting altered on the way in
    // is reported here and not mistaken for a fault of the paste.
    ui_develop_apply(app, full, 0);
    if (ui_develop_edit()) check_paste("set in the loupe", full, ui_develop_edit());
    // Puts the full edit into S's sidecar as well, where the later grid and dialog copies find it.
    ui_develop_save_if_dirty(app);
    selftest_shortcut(app, copy);
    plain(app, t);
    if (!open_and_wait(app, t)) {
        printf("copyall: FAILED, %s would not open\n", t);
        return 1;
    }
    selftest_shortcut(app, paste);
    printf("copyall: loupe, Ctrl+C then Ctrl+V: %s\n", app->status);
    // Checked twice: first as the loupe holds it, then after the save as the sidecar gives it
    // back, so a loss in storing is told from a loss in pasting.
    if (ui_develop_edit()) check_paste("loupe paste", full, ui_develop_edit());
    ui_develop_save_if_dirty(app);
    check_file("loupe paste, on the disk", full, t);

    /* 5: the grid */
    write_default(t);
    open_and_wait(app, s);
    set_view(app, 0);
    plain(app, s);
    selftest_shortcut(app, copy);
    plain(app, t);
    // No loupe save follows here. In the grid the paste itself has to bring the settings into T's
    // sidecar, which is read next.
    selftest_shortcut(app, paste);
    printf("copyall: grid, Ctrl+C then Ctrl+V: %s\n", app->status);
    check_file("grid paste", full, t);
    write_default(t);

    /* 6: the dialog's All */
    plain(app, s);
    selftest_shortcut(app, parts);
    if (ui_paste_is_open(app)) {
        // The dialog only decides what is copied. The paste after it is the same key as in the
        // steps before.
        click(app, ui_paste_button("all"));
        click(app, ui_paste_button("copy"));
        printf("copyall: the window, All then Copy: %s\n", app->status);
        plain(app, t);
        selftest_shortcut(app, paste);
        check_file("All in the window", full, t);
    } else {
        fail("Ctrl+Shift+C did not open the selective copy window");
    }
    write_default(t);

    /* 7: what the dialog ticks */
    plain(app, s);
    selftest_shortcut(app, parts);
    // Keeps the ticks for the comparison with the sync window. It starts empty, so it is defined
    // even when the dialog did not open.
    EDIT_COPY_MASK *selection = new EDIT_COPY_MASK;
    edit_copy_mask_clear(selection);
    if (ui_paste_is_open(app)) {
        // Points at the dialog's own selection, which changes with every click in it. It is
        // therefore copied out below before None is pressed.
        const EDIT_COPY_MASK *m = ui_paste_selection();
        int wrong = 0;
        char key[EDIT_COPY_KEY_SIZE];
        for (unsigned i = 0; i < EDIT_COPY_ITEM_COUNT; i++) {
            // An item must be ticked exactly when the frame changed it, so a tick too many is
            // reported as well as one missing.
            const int ticked = edit_copy_mask_get(m, (int)i), changed = !edit_params_item_is_default(full, i);
            if (ticked == changed) continue;
            edit_copy_item_key(i, key, sizeof key);
            printf("  FAIL: the window opened with %s %s, which the frame %s\n", key, ticked ? "ticked" : "unticked",
                   changed ? "changed" : "left at its default");
            failures++;
            wrong++;
        }
        // Two regions give 3, and the selection must hold just those bits; a bit for a region the
        // frame does not have fails too.
        const uint32_t want = (1u << full->region_count) - 1u;
        if (!m->take_regions || m->regions != want) fail("the window opened without the frame's regions ticked");
        for (int k = 0; k < full->plugin_count; k++) {
            if (edit_copy_mask_plugin_state(m, &full->plugins[k]) == 1) continue;
            printf("  FAIL: the window opened without all of plugin %s ticked\n", full->plugins[k].id);
            failures++;
        }
        printf("copyall: the window opened with %d setting(s) ticked, %d wrong\n", edit_copy_mask_count(m), wrong);
        *selection = *m;
    } else {
        fail("Ctrl+Shift+C did not open the selective copy window");
    }

    /* 8: the sync window ticks the same */
    if (ui_paste_is_open(app)) {
        // The ticks are cleared before the dialog is hidden, so the sync window has to work them
        // out from the frame and cannot pass by showing what was left over.
        click(app, ui_paste_button("none"));
        ui_paste_hide(app);
    }
    ui_paste_show_sync(app);
    // -1 stands for a window that did not open, so that it cannot be taken for one with nothing
    // ticked.
    const int sync_ticked = ui_paste_is_open(app) ? edit_copy_mask_count(ui_paste_selection()) : -1;
    printf("copyall: the sync window opened with %d setting(s) ticked\n", sync_ticked);
    // The items are compared one for one besides the count, because a different set of the same
    // size would have the same count. The selection is only read once the window is known to be
    // open.
    if (!ui_paste_is_open(app) || !edit_copy_mask_items_equal(ui_paste_selection(), selection) ||
        sync_ticked != edit_copy_mask_count(selection))
        fail("the sync window must tick what the frame changed, as the copy does");
    ui_paste_hide(app);
    delete selection;

    /* 9-10 */
    rows_one_by_one(app, s, t, full, parts, paste);

    /* 11: a frame at its defaults */
    write_default(s);
    // Closes the loupe after the defaults are written, so that an edit still open there is not
    // what the dialog looks at.
    ui_develop_close(app);
    plain(app, s);
    selftest_shortcut(app, parts);
    // Only 0 passes: the -1 of a dialog that did not open fails the check below just as a ticked
    // setting does.
    const int at_defaults = ui_paste_is_open(app) ? edit_copy_mask_count(ui_paste_selection()) : -1;
    printf("copyall: on a frame at its defaults the window opens with %d setting(s) ticked\n", at_defaults);
    if (at_defaults != 0) fail("a frame at its defaults has nothing to tick");
    ui_paste_hide(app);
    ui_paste_show_sync(app);
    if (!ui_paste_is_open(app) || edit_copy_mask_count(ui_paste_selection()) != 0)
        fail("a frame at its defaults has nothing to tick for a sync either");
    ui_paste_hide(app);

    /* 12: Auto adjust pasted into the loupe */
    EDIT_PARAMS *sent = new EDIT_PARAMS(*full);
    // Changed on a copy of the full edit, saved as S's sidecar and read in by opening S again, so
    // the loupe meets Auto adjust as part of a stored edit.
    sent->auto_mode = EDIT_AUTO_ADJUST;
    sidecar_write_edit(s, sent);
    write_default(t);
    ui_develop_close(app);
    plain(app, s);
    if (open_and_wait(app, s)) {
        set_view(app, 1);
        const EDIT_PARAMS *e = ui_develop_edit();
        printf("copyall: the source opened with Auto adjust %s\n", e && (e->auto_mode & 2u) ? "on" : "off");
        selftest_shortcut(app, copy);
        plain(app, t);
        // T must be open and developed before the paste, since the adjustment has to be worked out
        // for T's picture and not carried over from S.
        if (open_and_wait(app, t)) {
            selftest_shortcut(app, paste);
            e = ui_develop_edit();
            if (e) {
                *seen = *e;
                printf("copyall: Auto adjust pasted into the loupe: mode %u, pending %u, exposure %+.2f, %s\n",
                       seen->auto_mode, seen->auto_pending, seen->exposure, app->status);
                // Both halves are needed: the mode bit shows that the setting arrived, and a
                // pending value of 0 that its work was done and not just noted for later.
                if (!(seen->auto_mode & 2u) || seen->auto_pending != 0)
                    fail("Auto adjust must arrive on and be worked out");
                // The values Auto adjust worked out for T cannot be expected to match those of S.
                // They are copied from what arrived into what was sent, so they compare equal and
                // only the other settings are still judged.
                edit_params_copy_auto_results(sent, seen, EDIT_AUTO_ADJUST);
                check_paste("with Auto adjust, what it does not own", sent, seen);
            }
        }
    }
    delete sent;

    /* 13: the sidecars back */
    set_view(app, 0);
    // The loupe is closed before the sidecars are put back, so anything it writes on closing comes
    // first and cannot replace the restored ones.
    ui_develop_close(app);
    for (int i = 0; i < 2; i++) {
        char sidecar[4096];
        if (sidecar_path(both[i], sidecar, sizeof sidecar) != 0) continue;
        if (kept[i]) {
            selftest_copy_file(kept_path[i], sidecar);
            remove(kept_path[i]);
        } else {
            remove(sidecar);
        }
    }
    delete seen;
    delete full;
    printf("copyall: %s\n", failures ? "FAILED" : "ok");
    fflush(stdout);
    // The number of failures is reduced to 1, the value the caller takes for a failed test.
    return failures ? 1 : 0;
}
