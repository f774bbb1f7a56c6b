/* selftest_keys: where input goes. The keys test sends every shortcut the
 * screen offers to the router and checks each is taken and leaves the
 * screen as it was; the routing test presses dividers, a folded column's
 * tab, the preview's fold button and a thumbnail and reads the router's
 * route; the cursors test hovers the photograph and the panel with each
 * tool and reads the pointer's shape. UI thread, after start-up; each puts
 * back what it changed (columns, tools, the open edit). */
#include <allegro5/allegro.h>
#include <cstdio>
#include <cstring>

#include "app/app_loop.h"
#include "app/app_state.h"
#include "edit/edit_params.h"
#include "input/shortcut.h"
#include "q_gui.h"
#include "q_gui_color.h"
#include "selftest/selftest.h"
#include "ui/ui_adjust.h"
#include "ui/ui_browser.h"
#include "ui/ui_confirm.h"
#include "ui/ui_denoise_preview.h"
#include "ui/ui_develop.h"
#include "ui/ui_export.h"
#include "ui/ui_hdr.h"
#include "ui/ui_libs.h"
#include "ui/ui_models.h"
#include "ui/ui_output.h"
#include "ui/ui_paste.h"
#include "ui/ui_sections.h"
#include "ui/ui_shell.h"
#include "ui/ui_stack.h"
#include "ui/ui_timelapse.h"

/* Closes whatever a key opened. */
static void close_opened(APP_STATE *app)
{
    // Each window is asked on its own, so a key that opened two of them leaves neither in the way
    // of the next key.
    if (ui_export_is_open(app)) ui_export_hide(app);
    if (ui_paste_is_open(app)) ui_paste_hide(app);
    if (ui_sections_is_open(app)) ui_sections_hide(app);
    if (ui_models_is_open(app)) ui_models_hide(app);
    if (ui_denoise_preview_is_open(app)) ui_denoise_preview_hide(app);
    if (ui_hdr_is_open(app)) ui_hdr_hide(app);
    if (ui_timelapse_is_open(app)) ui_timelapse_hide(app);
    if (ui_stack_is_open(app)) ui_stack_hide(app);
    if (ui_libs_is_open(app)) ui_libs_hide(app);
    if (ui_output_is_open(app)) ui_output_hide(app);
    if (ui_confirm_is_open(app)) ui_confirm_hide(app);
    // The picker may not exist, hence the null check first.
    if (app->color_picker && q_gui_color_picker_is_open(app->color_picker))
        q_gui_color_picker_close(app->color_picker);
}

// Actions the sweep leaves out because their effect would outlast the key or spoil the keys after
// it. open-in-loupe and back-to-grid change the view on purpose and have their own check in
// selftest_keys; fold-preview is sent by selftest_routing. The ids are compared whole, so a new
// action that must not run in the sweep needs its exact id here.
static const char *const NEVER_SENT[] = {"quit",        "external-edit", "cancel",      "workspace-1",
                                         "workspace-2", "workspace-3",   "workspace-4", "workspace-5",
                                         "workspace-6", "workspace-7",   "workspace-8", "workspace-9",
                                         "fold-preview", "open-in-loupe", "hdr-merge",  "delete",
                                         "back-to-grid"};

static int never_sent(const char *id)
{
    for (const char *n : NEVER_SENT)
        if (strcmp(n, id) == 0) return 1;
    return 0;
}

/* The first key of an action to the router only: whether it was taken. */
static int send_first_key(APP_STATE *app, int action)
{
    // The action must be a valid index into the bindings. Unlike selftest_route_shortcut, this
    // sets the event's display and does not show the event to the spy.
    const SHORTCUT_BINDING *b = &app->shortcuts.bindings[action];
    ALLEGRO_EVENT e;
    memset(&e, 0, sizeof e);
    e.type = ALLEGRO_EVENT_KEY_CHAR;
    e.keyboard.keycode = b->key;
    e.keyboard.modifiers = (unsigned)b->mods;
    e.keyboard.display = app->display;
    return ui_shell_handle_event(app, &e);
}

int selftest_keys(APP_STATE *app)
{
    // The view at entry picks which shortcuts apply. It is read before the photograph is ensured,
    // which may change the view; the view after that is the one each key must leave alone.
    const int first = app->view;
    selftest_ensure_photograph(app);
    const int reference = app->view;
    printf("keys: %s\n", first == 1 ? "loupe" : "browser");
    int ignored = 0, tested = 0;
    for (int i = 0; i < SHORTCUT_ACTIONS; i++) {
        const char *id = shortcut_action_id(i);
        const int scope = shortcut_action_scope(i);
        // An action that takes no key, or has none bound at present, cannot be sent and is not
        // counted as tested.
        if (!shortcut_action_has_key(i) || app->shortcuts.bindings[i].key == 0 || never_sent(id)) continue;
        // Shortcuts that hold everywhere are sent, and of the others those of the screen the test
        // began on: the loupe's for view 1, else the browser's.
        if (scope != SHORTCUT_SCOPE_EVERYWHERE &&
            scope != (first == 1 ? SHORTCUT_SCOPE_LOUPE : SHORTCUT_SCOPE_BROWSER))
            continue;
        char keys[64];
        shortcut_action_keys_text(&app->shortcuts, i, keys, sizeof keys);
        const int taken = send_first_key(app, i);
        tested++;
        printf("  %-22s %-24s %s\n", id, keys, taken ? "taken" : "IGNORED");
        if (!taken) ignored++;
        // The view is put back at once so that the next key starts from the same screen. A key
        // that was not taken and still changed the view counts twice.
        if (app->view != reference) {
            printf("  %-22s changed the screen, which it must not\n", id);
            app->view = reference;
            app->relayout = 1;
            ignored++;
        }
        // An open window could take the next key and make it look answered or ignored for the
        // wrong reason.
        close_opened(app);
    }
    // Needs a start in the browser and a frame under its cursor, as the loupe has to have
    // something to open.
    if (first != 1 && ui_browser_cursor_entry(NULL, NULL)) {
        const struct {
            const char *id, *key;
            // The view the key must lead to. The key names beside it are only printed; what is
            // sent is the current binding.
            int view;
        } pair[] = {{"open-in-loupe", "Enter", 1}, {"back-to-grid", "G", 0}};
        // The order matters: the first key goes to the loupe, view 1, and the second has to come
        // back from there to the grid, view 0. The view reached is the proof here, not the
        // router's answer.
        for (const auto &p : pair) {
            send_first_key(app, shortcut_action_find(p.id));
            tested++;
            const int acted = app->view == p.view;
            printf("  %-22s %-24s %s\n", p.id, p.key, acted ? "taken" : "IGNORED");
            if (!acted) ignored++;
        }
    }
    // Only now is a layout asked for during the sweep carried out.
    if (app->relayout) ui_shell_layout(app);
    printf("keys: %d tested, %d ignored\n", tested, ignored);
    printf("keys: %s\n", ignored ? "FAILED" : "ok");
    return ignored != 0;
}

// ---- routing ----

/* A column's rectangle in display coordinates: 1, or 0 without one. */
static int column(APP_STATE *app, int which, float *x, float *y, float *w, float *h)
{
    float cx, cy, cw, ch;
    // A column of no width counts as missing, and then the four results are left untouched.
    if (ui_shell_column_rect(which, &cx, &cy, &cw, &ch) != 0 || cw <= 0) return 0;
    // The shell gives the rectangle relative to the content window, so that window's corner is
    // added: a column at y 0 in a window at y 30 starts at 30 on the display.
    const Q_GUI_WINDOW *content = q_gui_get_window(app->gui, ui_shell_window_id(1));
    *x = cx + (content ? content->x : 0);
    *y = cy + (content ? content->y : 0);
    *w = cw;
    *h = ch;
    return 1;
}

// The layout comes first, so the frame is drawn with the new columns and the rectangles read
// afterwards match the settings just changed.
static void relayout(APP_STATE *app)
{
    ui_shell_layout(app);
    draw_frame(app);
}

// Returns 1 so that a caller can add it straight to its count of failures.
static int fail(const char *text)
{
    printf("  FAIL: %s\n", text);
    return 1;
}

int selftest_routing(APP_STATE *app)
{
    int failed = 0;
    // Takes the first frame of the browser when nothing is open; with an empty browser the test is
    // skipped and counts as passed.
    if (!ui_develop_is_open() && ui_browser_count() > 0) selftest_open_photograph(app, ui_browser_item_path(0));
    if (!ui_develop_is_open()) {
        printf("routing: SKIP, no photograph is open\n");
        return 0;
    }
    /* the loupe pans only a picture it shows */
    selftest_wait_preview(app);
    APP_SETTINGS *st = &app->settings;
    // All four columns are opened, because the divider tested first lies between the thumbnails
    // and the preview.
    st->fold_folders = st->fold_thumbs = st->fold_preview = st->fold_panel = 0;
    relayout(app);
    float x, y, w, h;
    // Column 2 is the preview, so its left edge is the divider. Column 1 is the thumbnails and, in
    // the cursors test, column 3 the panel.
    if (!column(app, 2, &x, &y, &w, &h)) {
        fail("the preview column has no rectangle");
        return 1;
    }
    printf("routing: the thumbnails meet the photograph at x %.0f\n", x);
    // Half way down the display, the height used for the dividers, the tabs and the photograph
    // alike.
    const float Y = (float)al_get_display_height(app->display) / 2;
    // The three steps of a drag 40 pixels to the right go to the router alone, and 0 is the right
    // answer to each. The move and the release already lie over the photograph, yet they still
    // belong to the divider that was pressed.
    if (selftest_route_mouse(app, x, Y, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN))
        failed += fail("a column took the press meant for the divider");
    if (selftest_route_mouse(app, x + 40, Y, ALLEGRO_EVENT_MOUSE_AXES))
        failed += fail("a column took the drag away from the divider");
    if (selftest_route_mouse(app, x + 40, Y, ALLEGRO_EVENT_MOUSE_BUTTON_UP))
        failed += fail("a column took the end of the divider drag");
    relayout(app);
    // Read again after the layout, since the middle of the photograph is worked out from it.
    column(app, 2, &x, &y, &w, &h);
    {
        /* the toolkit learns that the pointer left the divider */
        ALLEGRO_EVENT e;
        memset(&e, 0, sizeof e);
        e.type = ALLEGRO_EVENT_MOUSE_AXES;
        e.mouse.x = (int)(x + w / 2);
        e.mouse.y = (int)Y;
        // Made a movement by hand. It goes to the toolkit alone, because the router-only events
        // before it never reached the toolkit.
        e.mouse.dx = 1;
        e.mouse.display = app->display;
        selftest_feed_toolkit(app, &e);
    }
    // Here the answer is the other way round: the router must take the press, as that starts the
    // pan.
    if (selftest_route_mouse(app, x + w / 2, Y, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN))
        printf("routing: a press in the middle of the photograph still pans it\n");
    else
        failed += fail("a press in the middle of the photograph must pan it");
    // Ends the pan, which would otherwise still be under way when the next press is sent.
    selftest_route_mouse(app, x + w / 2, Y, ALLEGRO_EVENT_MOUSE_BUTTON_UP);
    /* a folded column's tab */
    st->fold_thumbs = 1;
    relayout(app);
    if (!column(app, 1, &x, &y, &w, &h)) {
        failed += fail("the thumbnail column has no rectangle");
    } else {
        printf("routing: folded, the thumbnails are a tab %.0f wide at x %.0f\n", w, x);
        // The tab stands where the column was, so a router that still counted the folded column as
        // open would take this press.
        if (selftest_route_mouse(app, x + w / 2, Y, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN))
            failed += fail("a hidden column took the press meant for its own tab");
        selftest_route_mouse(app, x + w / 2, Y, ALLEGRO_EVENT_MOUSE_BUTTON_UP);
    }
    st->fold_thumbs = 0;
    relayout(app);
    /* the preview's fold button */
    float bx, by, bw, bh;
    // Fold buttons are numbered apart from columns: the preview is button 4 here and column 2 in
    // column().
    const int button = ui_shell_fold_button(4);
    if (button < 0 || !q_gui_widget_screen_rect(app->gui, button, &bx, &by, &bw, &bh)) {
        failed += fail("the preview has no fold button");
    } else {
        const float cx = bx + bw / 2, cy = by + bh / 2;
        // Two passes over the same point. The router alone must leave the press; the full click
        // that follows then reaches the toolkit, which folds the preview.
        if (selftest_route_mouse(app, cx, cy, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN))
            failed += fail("the photograph took the press meant for its fold button");
        selftest_route_mouse(app, cx, cy, ALLEGRO_EVENT_MOUSE_BUTTON_UP);
        selftest_press(app, cx, cy);
        selftest_release(app, cx, cy);
        relayout(app);
        column(app, 2, &x, &y, &w, &h);
        printf("routing: the corner button folds the preview: %s, a tab %.0f wide\n",
               st->fold_preview ? "folded" : "open", w);
        // View 0 is the grid, which must get the keyboard once the photograph is out of sight.
        if (!st->fold_preview || app->view != 0)
            failed += fail("the corner button must fold the preview and give the grid the keyboard");
        // The same two passes for the tab: first that the router leaves it, then a full click that
        // must unfold the preview.
        if (selftest_route_mouse(app, x + w / 2, Y, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN))
            failed += fail("a folded preview's tab was taken by something else");
        selftest_route_mouse(app, x + w / 2, Y, ALLEGRO_EVENT_MOUSE_BUTTON_UP);
        selftest_press(app, x + w / 2, Y);
        selftest_release(app, x + w / 2, Y);
        relayout(app);
        if (st->fold_preview) failed += fail("the folded preview's tab must open it again");
    }
    /* the fold-preview key */
    send_first_key(app, shortcut_action_find("fold-preview"));
    printf("routing: the fold-preview key folds it: %s\n", st->fold_preview ? "yes" : "no");
    if (!st->fold_preview) failed += fail("the fold-preview key must fold the preview");
    relayout(app);
    /* a double click on a thumbnail */
    float tx, ty;
    // The first cell serves for the double click; without one on screen the preview is unfolded by
    // hand, as the click cannot do it.
    if (!ui_browser_cell_centre(0, &tx, &ty)) {
        failed += fail("no thumbnail on screen to double click");
        st->fold_preview = 0;
    } else {
        selftest_double_click(app, tx, ty);
        relayout(app);
        printf("routing: a double click on a thumbnail: preview %s, %s has the keyboard\n",
               st->fold_preview ? "folded" : "open", app->view == 1 ? "the loupe" : "the grid");
        if (st->fold_preview || app->view != 1) {
            failed += fail("a double click on a thumbnail must open it, and the preview");
            // Unfolds after a failure too, so the test does not leave the preview folded.
            st->fold_preview = 0;
        }
    }
    relayout(app);
    printf("routing: %s\n", failed ? "FAILED" : "ok");
    return failed != 0;
}

// ---- the pointer ----

/* Hovers and compares the pointer with the expected system cursor (0: the
 * pipette, or the precision cursor when the program has none). */
static int check_cursor(APP_STATE *app, float x, float y, const char *words, int expected)
{
    // The hover also updates the pointer's shape, so the cursor read next belongs to this point.
    selftest_hover(app, x, y);
    ALLEGRO_MOUSE_CURSOR *custom = NULL;
    const int id = q_gui_get_cursor(app->gui, &custom);
    int ok;
    const char *want;
    // With the pipette made, the very same cursor object must be set. Otherwise the system
    // cursor's number is compared and no custom cursor may be set, so a pipette left behind fails
    // even when the number matches.
    if (expected == 0 && app->cursor) {
        ok = custom == app->cursor;
        want = "the pipette";
    } else {
        const int sys = expected == 0 ? ALLEGRO_SYSTEM_MOUSE_CURSOR_PRECISION : expected;
        ok = custom == NULL && id == sys;
        want = sys == ALLEGRO_SYSTEM_MOUSE_CURSOR_DEFAULT     ? "the default cursor"
               : sys == ALLEGRO_SYSTEM_MOUSE_CURSOR_PRECISION ? "the precision cursor"
               : sys == ALLEGRO_SYSTEM_MOUSE_CURSOR_MOVE      ? "the move cursor"
                                                              : "another cursor";
    }
    printf("cursors: %s: %s\n", words, ok ? want : "WRONG");
    if (!ok) printf("  FAIL: %s must show %s, shows cursor %d%s\n", words, want, id, custom ? " (custom)" : "");
    // 1 for a wrong cursor, to be added up by the caller.
    return !ok;
}

int selftest_cursors(APP_STATE *app)
{
    if (!ui_develop_is_open() && ui_browser_count() > 0) selftest_open_photograph(app, ui_browser_item_path(0));
    if (!selftest_ensure_photograph(app) || !ui_develop_edit()) {
        printf("cursors: SKIP, no photograph is open\n");
        return 0;
    }
    printf("cursors: the pipette %s\n", app->cursor ? "was made" : "could not be made, the crosshair stands in");
    // A copy by value, so the crop tried below cannot change it and the edit can be put back from
    // it.
    const EDIT_PARAMS saved = *ui_develop_edit();
    // Fitted, laid out, developed and drawn before the first hover, so that the column's centre
    // lies over a picture on the screen.
    ui_develop_zoom_fit(app);
    ui_shell_layout(app);
    selftest_wait_preview(app);
    draw_frame(app);
    float px, py, pw, ph, ax, ay, aw, ah;
    if (!column(app, 2, &px, &py, &pw, &ph) || !column(app, 3, &ax, &ay, &aw, &ah) || pw <= 0 || aw <= 0) {
        printf("  FAIL: the loupe or the panel has no rectangle\n");
        printf("cursors: FAILED\n");
        return 1;
    }
    // The centre of the preview column is hovered again and again; only the tool changes between
    // most checks, so a different cursor is the tool's doing.
    const float cx = px + pw / 2, cy = py + ph / 2;
    const int DEF = ALLEGRO_SYSTEM_MOUSE_CURSOR_DEFAULT;
    int failed = 0;
    failed += check_cursor(app, cx, cy, "no tool, over the photograph", DEF);
    ui_develop_set_pick_white(app, 1);
    failed += check_cursor(app, cx, cy, "white pick, over the photograph", 0);
    // The pick is still on: its cursor belongs to the photograph and must not follow the pointer
    // to the panel.
    failed += check_cursor(app, ax + aw / 2, ay + ah / 2, "white pick, over the panel", DEF);
    const float white[4] = {1, 1, 1, 1};
    if (app->color_picker) q_gui_color_picker_open(app->color_picker, "test", white, NULL, NULL);
    // Drawn after the opening and again after the closing, so each hover meets the windows as they
    // are then.
    draw_frame(app);
    failed += check_cursor(app, cx, cy, "white pick, a window open over the columns", DEF);
    if (app->color_picker) q_gui_color_picker_close(app->color_picker);
    draw_frame(app);
    ui_develop_set_pick_white(app, 0);
    failed += check_cursor(app, cx, cy, "white pick put away", DEF);
    ui_develop_set_straighten(app, 1);
    failed += check_cursor(app, cx, cy, "level tool, over the photograph", ALLEGRO_SYSTEM_MOUSE_CURSOR_PRECISION);
    ui_develop_set_straighten(app, 0);
    EDIT_PARAMS cropped = saved;
    // The crop runs from 0.25 to 0.75 both ways. The centre, 0.5, is inside it, and a point at 0.1
    // of the column's width is left of it.
    cropped.crop.x = cropped.crop.y = 0.25f;
    cropped.crop.w = cropped.crop.h = 0.5f;
    ui_develop_change(app, &cropped, 9);
    // The crop is set before its mode is switched on, and the preview awaited, so the rectangle
    // hovered is the new one.
    ui_develop_set_crop_mode(app, 1);
    ui_shell_layout(app);
    selftest_wait_preview(app);
    draw_frame(app);
    failed += check_cursor(app, cx, cy, "crop, inside the rectangle", ALLEGRO_SYSTEM_MOUSE_CURSOR_MOVE);
    failed += check_cursor(app, px + 0.1f * pw, cy, "crop, outside the rectangle", ALLEGRO_SYSTEM_MOUSE_CURSOR_PRECISION);
    // The mode is left before the saved edit returns. The last hover then shows that no tool's
    // cursor has stayed behind.
    ui_develop_set_crop_mode(app, 0);
    ui_develop_change(app, &saved, 9);
    ui_shell_layout(app);
    draw_frame(app);
    failed += check_cursor(app, cx, cy, "every tool put away", DEF);
    printf("cursors: %s\n", failed ? "FAILED" : "ok");
    return failed != 0;
}
