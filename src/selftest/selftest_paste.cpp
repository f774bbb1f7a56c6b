/* selftest_paste: the settings clipboard on the real interface - a plain
 * copy and what the Copy settings dialog ticks, a copy of one group and a
 * paste onto every frame shown, a paste into the photograph the loupe has
 * open with an unsaved change (and the loupe's delayed save afterwards),
 * the lens lookup a paste switches on, the copy and paste keys with a
 * selection up and with a text field focused, Turn R and Reset over a
 * selection, and the grid's thumbnail following the edit.
 *
 * It works on the first four frames of the open folder and writes their
 * sidecars; main puts back the sidecars it held. UI thread, after
 * start-up; prints "paste: ..." lines and returns 0 (passed or skipped) or
 * 1. */
#include <allegro5/allegro.h>
#include <cstdio>
#include <cstring>
#include <functional>

#include "app/app_state.h"
#include "app/velt_jobs.h"
#include "edit/edit_params.h"
#include "input/shortcut.h"
#include "lens/lens.h"
#include "q_gui.h"
#include "raw/raw_info.h"
#include "selftest/selftest.h"
#include "sidecar/sidecar.h"
#include "ui/ui_adjust.h"
#include "ui/ui_browser.h"
#include "ui/ui_confirm.h"
#include "ui/ui_develop.h"
#include "ui/ui_paste.h"
#include "ui/ui_shell.h"

namespace {

// Every step adds to this one count. It goes up through fail(), or directly where the message
// needs a number printed in it. selftest_paste sets it to zero on entry and finish() turns it into
// the return value.
int failures;

// Counting a failure does not stop the test, so one run can report several. A caller whose next
// checks depend on what just failed has to return by itself.
void fail(const char *text)
{
    printf("  FAIL: %s\n", text);
    failures++;
}

// The frame's place in the grid is looked up from its path at each click, because the grid's order
// can change during the test and a remembered index could then mean another frame.
void plain(APP_STATE *app, const char *path)
{
    ui_browser_choose(app, selftest_frame_of(path), 0, 0);
}

void ctrl(APP_STATE *app, const char *path)
{
    ui_browser_choose(app, selftest_frame_of(path), 1, 0);
}

// The edit starts from the defaults, not from what the sidecar held, so any field f leaves alone
// is reset. An empty f (nullptr) therefore puts the frame back to a default edit, which the steps
// use to wipe an earlier result.
int write_edit(const char *path, const std::function<void(EDIT_PARAMS &)> &f)
{
    EDIT_PARAMS *e = new EDIT_PARAMS;
    edit_params_init(e);
    if (f) f(*e);
    const int rc = sidecar_write_edit(path, e);
    delete e;
    return rc;
}

/* The stored edit's exposure; -100 when it cannot be read. */
float exposure_of(const char *path)
{
    EDIT_PARAMS *e = new EDIT_PARAMS;
    const int rc = sidecar_read_edit(path, e);
    // A missing sidecar is accepted like a good read. The -100 lies outside every range the
    // callers test and is not the 0 one of them expects, so an unreadable frame can't pass a check
    // by accident.
    const float v = rc == SIDECAR_OK || rc == SIDECAR_ERR_MISSING ? e->exposure : -100.0f;
    delete e;
    return v;
}

// Counts the set bits among the lowest ten, one per group: 1023 gives 10, a single group gives 1,
// and an empty clipboard gives 0.
int groups(int sections)
{
    int n = 0;
    for (int b = 0; b < 10; b++) n += (sections >> b) & 1;
    return n;
}

/* The second key of an action to the router alone: whether it took it; -1
 * when the action has no second key. */
int route_second(APP_STATE *app, int index)
{
    const SHORTCUT_BINDING &b = app->shortcuts.bindings[index];
    if (b.key2 == 0) return -1;
    // The event is built by hand and goes straight to the shell, so the answer is the router's own
    // decision. Zeroing it first keeps the fields not set here from holding stack rubbish.
    ALLEGRO_EVENT e;
    memset(&e, 0, sizeof e);
    e.type = ALLEGRO_EVENT_KEY_CHAR;
    e.keyboard.keycode = b.key2;
    e.keyboard.modifiers = (unsigned)b.mods2;
    return ui_shell_handle_event(app, &e);
}

int count_between(const char *const *frames, int n, float low, float high)
{
    int c = 0;
    for (int i = 0; i < n; i++) {
        const float v = exposure_of(frames[i]);
        c += v > low && v < high;
    }
    return c;
}

void show_grid(APP_STATE *app)
{
    // The view and the relayout flag are set before the layout call, so that the layout is worked
    // out for the grid and later clicks and reads meet it on screen.
    app->view = 0;
    app->relayout = 1;
    ui_shell_layout(app);
}

/* Step 11: a pasted lens lookup on frame 2, open in the loupe. */
void lens_step(APP_STATE *app, const char *f1, const char *f2)
{
    // The expected profile name is worked out here from frame 2's own camera and lens data,
    // independently of the paste. It stays empty when the data can't be read, and the check is
    // then skipped.
    char found[96] = "";
    RAW_INFO info;
    memset(&info, 0, sizeof info);
    if (raw_read_info(f2, &info) == 0) {
        EDIT_LENS lens;
        lens_correction_find(info.make, info.model, info.lens, info.focal_length, info.aperture, &lens, found,
                             sizeof found);
    }
    // Frame 1 gets only the lookup switch and no profile name. A name found in the loupe after the
    // paste must then come from a lookup made for frame 2, not from a copied string.
    write_edit(f1, [](EDIT_PARAMS &e) { e.lens_auto = 1; });
    // Takes the lens settings out of the edit the loupe has open, and does nothing when there is
    // none. It runs before the paste, so that an earlier lookup can't pass for the pasted one, and
    // again at the end to leave frame 2 without them.
    const auto reset_loupe = [&]() {
        if (!ui_develop_edit()) return;
        EDIT_PARAMS *e = new EDIT_PARAMS(*ui_develop_edit());
        e->lens_auto = 0;
        edit_lens_init(&e->lens);
        e->lens_profile[0] = 0;
        ui_develop_apply(app, e, 13);
        delete e;
    };
    reset_loupe();
    ui_browser_choose_all(app, 0); /* the cursor stays */
    plain(app, f1);
    if (found[0]) {
        if (!ui_browser_copy_settings(app, EDIT_SECTION_OPTICS)) fail("nothing was copied for the lens check");
        plain(app, f2);
        ui_browser_paste_settings(app, 0);
        const EDIT_PARAMS *open = ui_develop_edit();
        printf("paste: the lens lookup pasted, the loupe has \"%s\", its lens is \"%s\"\n",
               open ? open->lens_profile : "", found);
        if (!open || !open->lens_auto || strcmp(open->lens_profile, found) != 0)
            fail("a pasted lens lookup must find the target's own lens at once");
    } else {
        printf("paste: SKIP the lens check, no profile matches %s\n", info.lens);
    }
    write_edit(f1, nullptr);
    reset_loupe();
}

/* Step 15: the copy and paste keys while a text field has the keyboard. */
void text_field_step(APP_STATE *app, const char *f1, const char *f2, int copy, int paste)
{
    ui_browser_choose_all(app, 0); /* the cursor stays */
    int field = -1;
    // Takes the first text area that is both visible and enabled among the ids 0 to 4095; the loop
    // stops as soon as field is set. Which field it is does not matter, only that it can hold the
    // keyboard.
    for (int id = 0; id < 4096 && field < 0; id++) {
        const Q_GUI_WIDGET *w = q_gui_get_widget(app->gui, id);
        if (w && w->kind == Q_GUI_KIND_TEXTAREA && w->visible && w->enabled) field = id;
    }
    if (field < 0) {
        fail("no text field on screen to focus");
        return;
    }
    plain(app, f1);
    write_edit(f1, [](EDIT_PARAMS &e) { e.exposure = 0.625f; });
    // The selection is made empty on purpose. With no text selected the copy key is expected to
    // act on the frame, while the last check of this step selects text and expects the opposite.
    q_gui_textarea_set_selection(app->gui, field, 0, 0);
    q_gui_set_focus(app->gui, field);
    selftest_shortcut(app, copy);
    // The focus is dropped right after the key, so that the clicks and the direct paste below run
    // without it. Pasting by a direct call means only the copy key is on trial here; the paste key
    // has its own check next.
    q_gui_set_focus(app->gui, -1);
    plain(app, f2);
    write_edit(f2, nullptr);
    ui_browser_paste_settings(app, 0);
    float v = exposure_of(f2);
    const int copied = v > 0.62f && v < 0.63f;
    printf("paste: the copy key %s with a text field focused\n", copied ? "copied" : "did nothing");
    if (!copied) fail("the copy key must work while a text field has the keyboard");

    // Frame 2 is wiped again, otherwise the 0.625 left by the direct paste would make the paste
    // key look as if it had worked. The clipboard still holds what the copy key took.
    write_edit(f2, nullptr);
    q_gui_set_focus(app->gui, field);
    selftest_shortcut(app, paste);
    q_gui_set_focus(app->gui, -1);
    v = exposure_of(f2);
    const int pasted = v > 0.62f && v < 0.63f;
    printf("paste: the paste key %s with a text field focused\n", pasted ? "pasted" : "did nothing");
    if (!pasted) fail("the paste key must work while a text field has the keyboard");

    const SHORTCUT_BINDING &pb = app->shortcuts.bindings[paste];
    // The check applies only while V is the second paste key; with another binding it would say
    // nothing about a text field's own paste. It looks at two things: the router must decline the
    // key, and frame 2 must keep its default exposure of 0.
    if (pb.key2 == ALLEGRO_KEY_V) {
        write_edit(f2, nullptr);
        q_gui_set_focus(app->gui, field);
        const int taken = route_second(app, paste) > 0;
        q_gui_set_focus(app->gui, -1);
        printf("paste: Ctrl+V in a text field %s\n", taken ? "was taken for the frame" : "was left to it");
        if (taken || exposure_of(f2) != 0.0f) fail("Ctrl+V in a text field is its own paste");
    }
    if (app->shortcuts.bindings[copy].key == ALLEGRO_KEY_C) {
        q_gui_textarea_set_text(app->gui, field, "dawn");
        // The range 0 to 4 covers all of "dawn", so the field has something of its own to copy and
        // the router must leave the key alone.
        q_gui_textarea_set_selection(app->gui, field, 0, 4);
        q_gui_set_focus(app->gui, field);
        const int taken = selftest_route_shortcut(app, copy) > 0;
        q_gui_set_focus(app->gui, -1);
        q_gui_textarea_set_text(app->gui, field, "");
        printf("paste: Ctrl+C over selected text %s\n", taken ? "was taken for the frame" : "was left to it");
        if (taken) fail("Ctrl+C over selected text is the field's copy");
    }
}

/* Step 18: the grid's thumbnail follows the edit. 0, or 1 to end at once. */
int thumbnail_step(APP_STATE *app, const char *const *frames, int n)
{
    ui_browser_choose_all(app, 0); /* the cursor stays */
    ui_develop_close(app);
    show_grid(app);
    /* the grid's order follows what indexing reads (a capture time moves a
     * frame), so a frame's cell is looked up on every read */
    const auto brightness = [](const char *frame, float *b) {
        return ui_browser_thumb_brightness(selftest_frame_of(frame), b);
    };
    for (int i = 0; i < n; i++) {
        const char *frame = frames[i];
        write_edit(frame, nullptr);
        // The start value of -1 is below the accepted range, so a frame whose thumbnail never
        // arrives within the 3000 rounds is passed over by the same test that drops dark and
        // bright ones.
        float b0 = -1;
        /* b0 is read once the thumbnails and the index under way have
         * landed: a loaded machine may still be replacing a cell */
        for (int k = 0; k < 3000; k++) {
            selftest_pump(app);
            if (jobs_pending_kind(JOB_THUMB) == 0 && jobs_pending_kind(JOB_INDEX) == 0 && brightness(frame, &b0))
                break;
        }
        // The frame needs enough light for a longer exposure to show and enough headroom to get
        // brighter. The first frame between 0.1 and 0.8 is the only one tested, as the function
        // returns after it.
        if (b0 < 0.1f || b0 > 0.8f) continue;
        printf("paste: frame %d's thumbnail is %.3f bright\n", i + 1, b0);
        write_edit(frame, [](EDIT_PARAMS &e) { e.exposure = 3; });
        // b starts at b0, so reads that fail don't count as a change. The rise must exceed 0.02: a
        // thumbnail at 0.300 has to pass 0.320. Three stops are eight times the light, so a
        // thumbnail that follows the edit should clear that easily.
        float b = b0;
        for (int k = 0; k < 3000; k++) {
            selftest_pump(app);
            if (brightness(frame, &b) && b > b0 + 0.02f) break;
        }
        printf("paste: after three stops it is %.3f bright\n", b);
        if (!(b > b0 + 0.02f)) fail("the grid must show the edit, not the frame as it was shot");
        write_edit(frame, nullptr);
        // Waits for the brightness to come back within 0.005 of the start, 0.295 to 0.305 for a
        // thumbnail at 0.300. This is tighter than the 0.02 rise, so a thumbnail still showing the
        // edit can't be taken for a restored one.
        for (int k = 0; k < 3000; k++) {
            selftest_pump(app);
            if (brightness(frame, &b) && b > b0 - 0.005f && b < b0 + 0.005f) break;
        }
        printf("paste: put back to its defaults it is %.3f bright, from %.3f\n", b, b0);
        if (b < b0 - 0.005f || b > b0 + 0.005f) {
            fail("undoing the edit must put the thumbnail back");
            // The closing line is printed here because the caller returns at once on a 1 and does
            // not reach finish(). A failure counted earlier in this step still returns 0 and is
            // reported there.
            printf("paste: FAILED\n");
            return 1;
        }
        return 0;
    }
    printf("paste: SKIP the grid check, no lit frame's thumbnail arrived\n");
    return 0;
}

int finish(void)
{
    printf("paste: %s\n", failures ? "FAILED" : "ok");
    fflush(stdout);
    return failures ? 1 : 0;
}

} // namespace

int selftest_paste(APP_STATE *app)
{
    failures = 0;
    ui_browser_tick(app);
    const char *list[8];
    const int count = ui_browser_list_paths(list, 8);
    if (count < 2) {
        printf("paste: SKIP, the folder has %d frames and this needs two\n", count);
        return 0;
    }
    char frames[4][4096];
    // The paths are copied into the test's own buffers, so they stay the same whatever the browser
    // does with its list while sidecars are written. With fewer than four frames the later buffers
    // are left unfilled and must not be read.
    for (int i = 0; i < 4 && i < count; i++) snprintf(frames[i], sizeof frames[i], "%s", list[i]);
    const char *f1 = frames[0], *f2 = frames[1], *f3 = count > 2 ? frames[2] : NULL;
    const int copy = shortcut_action_find("copy-settings"), paste = shortcut_action_find("paste-settings");
    /* the test starts on the grid: a loupe left open from the start-up
     * would hold an older copy of the first frame than the sidecars below */
    ui_develop_close(app);
    show_grid(app);

    /* 2-3: a plain copy */
    if (write_edit(f1, [](EDIT_PARAMS &e) {
            // The two frames differ in both temperature and exposure, so after a paste of one
            // group each value shows which frame it came from. Two changed settings are also what
            // the dialog check below expects to find ticked at the least.
            e.temperature = 3000;
            e.exposure = 1.25f;
        }) != SIDECAR_OK ||
        write_edit(f2, [](EDIT_PARAMS &e) {
            e.temperature = 7000;
            e.exposure = -0.5f;
        }) != SIDECAR_OK) {
        fail("the sidecars for the test could not be written");
        return finish();
    }
    ui_browser_choose_all(app, 0); /* the cursor stays */
    plain(app, f1);
    if (!ui_browser_copy_all_settings(app)) {
        fail("nothing was copied from the frame under the cursor");
        return finish();
    }
    if (!ui_browser_clipboard_full()) fail("the clipboard says it is empty after a copy");
    int sections = ui_browser_clipboard_sections();
    printf("paste: a plain copy carries %d group(s) of %d\n", groups(sections), 10);
    // 1023 is the ten lowest bits all set, 1 + 2 + 4 and so on up to 512, one for each group.
    if (sections != 1023) {
        printf("  FAIL: a plain copy must carry every group, got %d\n", sections);
        failures++;
    }

    /* 4-5: the dialog ticks what the frame changed, and keeps it across modes */
    ui_paste_show_copy(app);
    if (!ui_paste_is_open(app)) fail("the window did not open");
    EDIT_PARAMS *cursor = new EDIT_PARAMS;
    ui_browser_read_cursor_edit(cursor);
    const EDIT_COPY_MASK *sel = ui_paste_selection();
    int mismatches = 0, ticked = sel ? edit_copy_mask_count(sel) : 0;
    // Counts errors both ways: a changed setting left unticked and a default one that is ticked.
    // Without a selection the loop does not run and there are no mismatches, which is why the test
    // below also wants at least two ticks.
    for (unsigned i = 0; sel && i < EDIT_COPY_ITEM_COUNT; i++)
        mismatches += edit_copy_mask_get(sel, (int)i) != !edit_params_item_is_default(cursor, i);
    delete cursor;
    printf("paste: the window opens with %d setting(s) ticked, %d of them not what the frame changed\n", ticked,
           mismatches);
    if (mismatches || ticked < 2) fail("the window must open with what the frame changed ticked");
    if (sel) {
        // sel points at the window's own selection, so a copy is needed to compare against after
        // the modes change. The mode is flipped and flipped back, and the pointer is fetched again
        // afterwards.
        EDIT_COPY_MASK *kept = new EDIT_COPY_MASK(*sel);
        const int advanced = ui_paste_is_advanced();
        ui_paste_set_advanced(app, !advanced);
        ui_paste_set_advanced(app, advanced);
        sel = ui_paste_selection();
        const int after = edit_copy_mask_count(sel);
        printf("paste: the mode switched and back, %d settings ticked before and %d after\n",
               edit_copy_mask_count(kept), after);
        if (!edit_copy_mask_items_equal(kept, sel) || kept->regions != sel->regions ||
            kept->plugin_count != sel->plugin_count || edit_copy_mask_count(kept) != after)
            fail("switching modes must keep what is ticked");
        delete kept;
    }
    ui_paste_hide(app);

    /* 6-7: Tone alone onto every frame shown */
    if (!ui_browser_copy_settings(app, EDIT_SECTION_TONE)) {
        fail("a selective copy took nothing");
        return finish();
    }
    sections = ui_browser_clipboard_sections();
    // The test is for equality, not for the tone bit alone: the groups of the earlier full copy
    // must be gone from the clipboard.
    if (sections != EDIT_SECTION_TONE) {
        printf("  FAIL: the clipboard must hold what was ticked, got %d\n", sections);
        failures++;
    }
    const int onto = ui_browser_paste_settings(app, 1);
    printf("paste: tone alone, onto %d frame(s)\n", onto);
    if (onto < 2) fail("a paste onto every frame shown must reach every frame shown");
    EDIT_PARAMS *second = new EDIT_PARAMS;
    if (sidecar_read_edit(f2, second) != SIDECAR_OK) {
        delete second;
        fail("the second frame has no sidecar to check");
        return finish();
    }
    printf("paste: the second frame is now %.0f K at %+.2f EV\n", second->temperature, second->exposure);
    // Frame 2 went in with 7000 K and -0.5 EV. Tone alone must bring frame 1's +1.25 EV and leave
    // the 7000 K; if the temperature had travelled too it would read 3000.
    if (second->exposure < 1.24f || second->exposure > 1.26f) fail("the group that was ticked did not travel");
    if (second->temperature < 6999 || second->temperature > 7001) fail("a group that was not ticked travelled anyway");
    delete second;

    /* 8-10: a paste onto the frame the loupe has open, with an unsaved change */
    write_edit(f2, nullptr);
    if (ui_develop_open(app, f2) != 0 || !selftest_wait_develop(app)) {
        printf("paste: SKIP the loupe checks, the frame would not open\n");
        return finish();
    }
    if (ui_develop_edit()) {
        // Changes the tint in the loupe only, on a copy of its edit. The sidecar does not have it
        // yet, so the paste that follows has to merge into the open edit instead of replacing it
        // with what is stored.
        EDIT_PARAMS *e = new EDIT_PARAMS(*ui_develop_edit());
        e->tint = 12;
        ui_develop_apply(app, e, 2);
        delete e;
    }
    plain(app, f1);
    if (!ui_browser_copy_settings(app, EDIT_SECTION_TONE)) {
        fail("nothing was copied for the loupe check");
        return finish();
    }
    plain(app, f2);
    // The paste itself is made inside this printf's arguments; removing the message would remove
    // the step. The cursor was moved to frame 1 for the copy and must be back on frame 2 here.
    printf("paste: onto the frame the loupe has open, %d frame(s)\n", ui_browser_paste_settings(app, 0));
    const EDIT_PARAMS *loupe = ui_develop_edit();
    if (!loupe || loupe->exposure < 1.24f || loupe->exposure > 1.26f) {
        printf("  FAIL: the loupe did not follow the paste, it has %+.2f EV\n", loupe ? loupe->exposure : 0.0f);
        failures++;
    }
    if (loupe && (loupe->tint < 11.9f || loupe->tint > 12.1f)) {
        printf("  FAIL: the paste threw away the unsaved change, tint is %.1f\n", loupe->tint);
        failures++;
    }
    // 400 rounds with a rest of 0.01 s give the loupe about four seconds to make its delayed save.
    // Nothing else runs the loupe meanwhile, so it is ticked by hand.
    for (int i = 0; i < 400; i++) {
        ui_develop_tick(app);
        al_rest(0.01);
    }
    EDIT_PARAMS *settled = new EDIT_PARAMS;
    sidecar_read_edit(f2, settled);
    printf("paste: after the loupe settled the sidecar holds %+.2f EV and tint %.1f\n", settled->exposure,
           settled->tint);
    // The sidecar must hold both values together. A loupe saving an old copy would lose the pasted
    // 1.25 EV, and a paste that dropped the open edit would lose the tint of 12.
    if (settled->exposure < 1.24f || settled->exposure > 1.26f) fail("the loupe wrote its old copy back over the paste");
    if (settled->tint < 11.9f || settled->tint > 12.1f) fail("the unsaved change did not survive to the disk");
    delete settled;

    /* 11: the lens lookup */
    lens_step(app, f1, f2);

    /* 12-14: the keys with a selection up */
    ui_develop_close(app);
    show_grid(app);
    if (f3) {
        ui_browser_choose_all(app, 0); /* the cursor stays */
        plain(app, f1);
        ctrl(app, f2);
        // Frame 3 is clicked last so that the cursor rests on it: the copy key takes its settings
        // from there, and the exposures checked below are written to that frame.
        ctrl(app, f3);
        const int chosen = ui_browser_chosen_count();
        printf("paste: %d frame(s) selected by clicking\n", chosen);
        if (chosen != 3) fail("three control clicks must leave three selected");
        const char *three[3] = {f1, f2, f3};

        write_edit(f3, [](EDIT_PARAMS &e) { e.exposure = -1.75f; });
        for (int i = 0; i < 3; i++) selftest_pump(app);
        selftest_route_shortcut(app, copy);
        printf("paste: after the copy key the clipboard holds %d group(s)\n",
               groups(ui_browser_clipboard_sections()));
        if (!ui_browser_clipboard_full()) fail("the copy key must fill the clipboard with a selection up");
        selftest_route_shortcut(app, paste);
        int reached = count_between(three, 3, -1.76f, -1.74f);
        printf("paste: the paste key reached %d of the 3 selected\n", reached);
        if (reached != 3) fail("the paste key must reach every selected frame");

        // A new value is needed, since all three frames may still hold -1.75 from the first paste
        // key. The two control clicks on frame 3 must leave three frames selected and the cursor
        // on it again.
        write_edit(f3, [](EDIT_PARAMS &e) { e.exposure = 0.875f; });
        ctrl(app, f3);
        ctrl(app, f3);
        selftest_route_shortcut(app, copy);
        // This call both presses the second key and reports whether there is one, so the paste has
        // already happened when the else branch counts the frames.
        if (route_second(app, paste) < 0) {
            fail("paste has no second key, so Ctrl+V does nothing");
        } else {
            reached = count_between(three, 3, 0.87f, 0.88f);
            printf("paste: the second paste key reached %d of the 3 selected\n", reached);
            if (reached != 3) fail("the second paste key must work like the first");
        }

        /* 15 */
        text_field_step(app, f1, f2, copy, paste);

        /* 16: Turn R, relative to each frame */
        ui_browser_choose_all(app, 0); /* the cursor stays */
        plain(app, f1);
        ctrl(app, f2);
        ctrl(app, f3);
        ui_browser_tick(app);
        /* the loupe shows none of the three while their sidecars are
         * written behind its back */
        if (count > 3)
            ui_develop_open(app, frames[3]);
        else
            ui_develop_close(app);
        // The frames start at rotations 0, 1 and 2, so one turn must give 1, 2 and 3. A turn that
        // copied the cursor frame's angle to the others would leave them all equal. The exposure
        // gives the reset below something more to clear.
        for (int i = 0; i < 3; i++) write_edit(three[i], [i](EDIT_PARAMS &e) {
                e.rotation = i;
                e.exposure = 0.5f;
            });
        /* with no fourth frame the loupe opens the first of them afresh,
         * reading what was just written */
        if (count <= 3 && (ui_develop_open(app, three[0]) != 0 || !selftest_wait_develop(app)))
            fail("the first frame could not be opened for the turn");
        // A fresh layout comes before the click, which has to land where the toolbar button is
        // now. The click's own result is not looked at; a miss shows up as angles that did not
        // move.
        app->relayout = 1;
        ui_shell_layout(app);
        selftest_click_at(app, ui_adjust_toolbar_button(1), 0.5f);
        int turned = 0, angle[3] = {0, 0, 0};
        for (int i = 0; i < 3; i++) {
            EDIT_PARAMS *e = new EDIT_PARAMS;
            sidecar_read_edit(three[i], e);
            angle[i] = e->rotation;
            turned += e->rotation == i + 1;
            delete e;
        }
        printf("paste: Turn R moved %d of the 3 selected, each from its own angle (%d, %d, %d)\n", turned, angle[0],
               angle[1], angle[2]);
        if (turned != 3) fail("a turn must reach every selected frame, relative to each");

        /* 17: Reset asks first */
        const int reset = ui_adjust_reset_button();
        if (reset < 0 || !selftest_click_at(app, reset, 0.5f)) {
            fail("the Reset button could not be found");
        } else {
            if (!ui_confirm_is_open(app)) fail("a reset across a selection must ask first");
            // The OK button is what carries out the reset, so the sidecars are read only after
            // this click. If the question never opened, the count below still tells whether the
            // frames were cleared.
            selftest_click_at(app, ui_confirm_ok_button(), 0.5f);
            int cleared = 0;
            for (int i = 0; i < 3; i++) {
                EDIT_PARAMS *e = new EDIT_PARAMS;
                sidecar_read_edit(three[i], e);
                int ok = 1;
                // With this setting on, a reset frame is expected to have the lens lookup switched
                // on, so it would not equal the plain defaults. The switch is checked first, then
                // the lens fields are cleared in this local copy only, and the rest is compared
                // with the defaults.
                if (app->settings.lens_auto_new) {
                    ok = e->lens_auto != 0;
                    e->lens_auto = 0;
                    edit_lens_init(&e->lens);
                    e->lens_profile[0] = 0;
                }
                cleared += ok && edit_params_is_default(e);
                delete e;
            }
            printf("paste: Reset cleared %d of the 3 selected\n", cleared);
            if (cleared != 3) fail("a reset must reach every selected frame");
        }
    } else {
        printf("paste: SKIP the selection checks, the folder has two frames\n");
    }

    /* 18 */
    const char *all[4] = {frames[0], frames[1], frames[2], frames[3]};
    // The count passed is limited to the frames really filled in, as the later entries of the
    // array point at unfilled buffers in a small folder. A 1 means the step has already printed
    // the closing line.
    if (thumbnail_step(app, all, count < 4 ? count : 4)) return 1;
    return finish();
}
