/* ui_shell_router: the router that is offered every input event before the
 * GUI toolkit. It finds the program's key bindings, walks the Escape chain
 * (the first open window closes, then the loupe goes back to the grid, then
 * the quit question), leaves keys to a focused text field, sends the
 * develop keys to the adjustment panel and the rest to the browser or the
 * loupe. It keeps the route of the last decision and whether a divider is
 * being dragged; nothing else. UI thread only; never draws. */
#include <allegro5/allegro.h>
#include <cstdio>
#include <cstring>

#include "app/app_state.h"
#include "app/workspace.h"
#include "edit/edit_params.h"
#include "input/shortcut.h"
#include "q_gui.h"
#include "q_gui_color.h"
#include "q_log.h"
#include "ui/ui_adjust.h"
#include "ui/ui_browser.h"
#include "ui/ui_compare.h"
#include "ui/ui_confirm.h"
#include "ui/ui_crop.h"
#include "ui/ui_cull.h"
#include "ui/ui_denoise_preview.h"
#include "ui/ui_develop.h"
#include "ui/ui_export.h"
#include "ui/ui_help.h"
#include "ui/ui_gridmenu.h"
#include "ui/ui_hdr.h"
#include "ui/ui_import.h"
#include "ui/ui_libs.h"
#include "ui/ui_models.h"
#include "ui/ui_output.h"
#include "ui/ui_paste.h"
#include "ui/ui_sections.h"
#include "ui/ui_shell.h"
#include "ui/ui_meta.h"
#include "ui/ui_shortcuts.h"
#include "ui/ui_stack.h"
#include "ui/ui_tasks.h"
#include "ui/ui_timelapse.h"

// Written only where the router hands an event to a popup, a divider, the curve, the toolkit or
// the loupe. A key taken by a binding returns without touching it, so the value then still tells
// of an earlier event.
static int route;         /* SHELL_ROUTE_* of the last decision */
// Set by a press and cleared by the release of button 1, so a drag goes on when the pointer leaves
// the narrow band.
static int divider_drag;  /* button 1 went down on a divider's band */

int ui_shell_event_route(void)
{
    return route;
}

// A negative id for window 0 counts as a shell not yet built; the router and the Escape chain then
// refuse every event.
static int built(void)
{
    return ui_shell_window_id(0) >= 0;
}

// The id is checked first, so a window that was never made counts as closed and the toolkit is not
// asked about a negative id.
static int window_open(APP_STATE *app, int which)
{
    const int id = ui_shell_window_id(which);
    return id >= 0 && q_gui_window_is_open(app->gui, id);
}


static int is_key_event(const ALLEGRO_EVENT *event)
{
    return event->type == ALLEGRO_EVENT_KEY_DOWN || event->type == ALLEGRO_EVENT_KEY_CHAR ||
           event->type == ALLEGRO_EVENT_KEY_UP;
}

// Allegro's other mouse events, such as the pointer entering or leaving a display, do not count
// here and go on past the mouse steps.
static int is_mouse_event(const ALLEGRO_EVENT *event)
{
    return event->type == ALLEGRO_EVENT_MOUSE_AXES || event->type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN ||
           event->type == ALLEGRO_EVENT_MOUSE_BUTTON_UP;
}

static int picker_open(APP_STATE *app)
{
    return app->color_picker && q_gui_color_picker_is_open(app->color_picker);
}

/* The focused widget when it is a visible, enabled text area, else -1. */
static int focused_text_area(APP_STATE *app)
{
    const int id = q_gui_get_focus(app->gui);
    if (id < 0) return -1;
    const Q_GUI_WIDGET *w = q_gui_get_widget(app->gui, id);
    return w && w->kind == Q_GUI_KIND_TEXTAREA && w->visible && w->enabled ? id : -1;
}

// Changes the view alone: nothing here closes the photograph, so ui_develop_is_open may still hold
// in the grid, and the router's undo step allows for that.
static void show_browser(APP_STATE *app)
{
    app->view = 0;
    app->relayout = 1;
    q_gui_mark_dirty(app->gui);
}

// ---- the Escape chain ----

int ui_shell_escape(APP_STATE *app)
{
    // From here on the answer is 1, as each press does exactly one step: the first branch that
    // matches ends the chain. The order of the branches is therefore the order in which things
    // close, and a new window needs its place here as well as in modal_open.
    if (!app || !app->gui || !built()) return 0;
    Q_GUI_CTX *ctx = app->gui;
    // This call both tests and acts: a nonzero answer means that a pick was under way and has just
    // ended, so only the message is left to write.
    if (ui_develop_cancel_pick(app)) {
        app_state_set_status(app, "pick cancelled");
    } else if (ui_gridmenu_is_open(app)) {
        ui_gridmenu_close();
    } else if (ctx->open_dropmenu >= 0) {
        q_gui_dropmenu_set_open(ctx, ctx->open_dropmenu, 0); /* a toolbar menu: closed, nothing chosen */
    } else if (ctx->open_combobox >= 0) {
        /* an open list, wherever it is: closed, nothing chosen, and the keys
         * go back to the program rather than to its box */
        if (q_gui_get_focus(ctx) == ctx->open_combobox) q_gui_set_focus(ctx, -1);
        q_gui_close_menus(ctx);
    } else if (ui_confirm_is_open(app)) {
        ui_confirm_hide(app);
    } else if (picker_open(app)) {
        q_gui_color_picker_close(app->color_picker);
    } else if (window_open(app, 3)) {
        q_gui_close_window(ctx, ui_shell_window_id(3));
    } else if (window_open(app, 4)) {
        ui_shell_settings_close(app);
    } else if (window_open(app, 5)) {
        q_gui_close_window(ctx, ui_shell_window_id(5));
    } else if (ui_shortcuts_is_open(app)) {
        ui_shortcuts_hide(app);
    } else if (ui_tasks_is_open(app)) {
        ui_tasks_hide(app);
    } else if (ui_export_is_open(app)) {
        // The toggle can only close here, since the branch has just found the window open.
        ui_export_toggle(app);
    } else if (ui_output_is_open(app)) {
        ui_output_hide(app);
    } else if (ui_paste_is_open(app)) {
        ui_paste_hide(app);
    } else if (ui_compare_is_open(app)) {
        // A detached comparison is closed by Escape too, although modal_open does not let it hold
        // back other events.
        ui_compare_close(app);
    } else if (ui_import_is_open(app)) {
        ui_import_hide(app);
    } else if (ui_sections_is_open(app)) {
        ui_sections_hide(app);
    } else if (ui_models_is_open(app)) {
        ui_models_hide(app);
    } else if (ui_denoise_preview_is_open(app)) {
        ui_denoise_preview_hide(app);
    } else if (ui_timelapse_is_open(app)) {
        ui_timelapse_hide(app);
    } else if (ui_stack_is_open(app)) {
        ui_stack_hide(app);
    } else if (ui_hdr_is_open(app)) {
        ui_hdr_hide(app);
    } else if (ui_libs_is_open(app)) {
        ui_libs_hide(app);
    } else if (ui_meta_is_open(app)) {
        ui_meta_hide(app);
    } else if (ui_cull_is_open(app)) {
        ui_cull_hide(app);
    } else if (ui_help_is_open(app)) {
        ui_help_hide(app);
    } else if (app->view == 1) {
        show_browser(app);
        // Returns at once because show_browser has already marked the window dirty.
        return 1;
    } else {
        // Reached only in the grid with nothing left to close, so several presses of Escape walk
        // back one step at a time before the quit question comes.
        ui_shell_request_quit(app);
        return 1;
    }
    q_gui_mark_dirty(ctx);
    return 1;
}

/* A menu or list, a modal window or a dialog is up: the toolkit gets the
 * event. */
static int modal_open(APP_STATE *app)
{
    // Asks about the same windows that the Escape chain closes. One missing here would let keys
    // and clicks reach the grid or the loupe behind it while it is open.
    if (q_gui_menu_is_open(app->gui) || ui_confirm_is_open(app) || picker_open(app)) return 1;
    if (window_open(app, 3) || window_open(app, 4) || window_open(app, 5)) return 1;
    if (ui_shortcuts_is_open(app) || ui_export_is_open(app) || ui_output_is_open(app) || ui_paste_is_open(app) ||
        ui_tasks_is_open(app) || ui_sections_is_open(app) || ui_models_is_open(app) ||
        ui_denoise_preview_is_open(app) || ui_hdr_is_open(app) || ui_timelapse_is_open(app) ||
        ui_stack_is_open(app) || ui_libs_is_open(app) || ui_meta_is_open(app) || ui_gridmenu_is_open(app) ||
        ui_cull_is_open(app) || ui_import_is_open(app) || ui_help_is_open(app))
        return 1;
    // A comparison blocks the main window only while it is shown inside it; once detached, the
    // main window goes on working beside it.
    return ui_compare_is_open(app) && !ui_compare_is_detached(app);
}

// ---- steps ----

/* The clipboard of adjustments: 1 when taken. */
static int clipboard_keys(APP_STATE *app, const ALLEGRO_EVENT *event)
{
    // A focused text area keeps Ctrl+V, and Ctrl+C only while it has a selection. With the focus
    // in a field and nothing selected, Ctrl+C goes on to the bindings below and can copy the
    // adjustments instead.
    const int field = focused_text_area(app);
    const int key = event->keyboard.keycode;
    if (field >= 0 && (event->keyboard.modifiers & ALLEGRO_KEYMOD_CTRL) &&
        (key == ALLEGRO_KEY_V || (key == ALLEGRO_KEY_C && q_gui_textarea_has_selection(app->gui, field))))
        return 0;
    if (shortcut_event_is_id(&app->shortcuts, "copy-settings-parts", event)) {
        ui_paste_show_copy(app);
        return 1;
    }
    // The first binding that matches decides, and the browser's own answer is passed back: a 0
    // lets the event go on to the router's later steps.
    for (const char *id : {"copy-settings", "paste-settings", "paste-settings-all"})
        if (shortcut_event_is_id(&app->shortcuts, id, event)) return ui_browser_clipboard_key(app, id);
    return 0;
}

/* A key held down repeats: a command that changes the edit, while it goes
 * to the chosen photographs, is taken without running, so that holding
 * the key never repeats a batch change. Commands that only steer the view
 * (the next section, the panel's focus) repeat as any key does. */
static int held_batch_change(APP_STATE *app, const ALLEGRO_EVENT *event, int action, const char *key)
{
    // Allegro sets the repeat flag on character events, and develop_keys is called with no others.
    // The first press has the flag clear and runs; the repeats that follow are stopped if the
    // other two tests hold as well.
    return event->keyboard.repeat && ui_adjust_keys_on_selection(app) && ui_adjust_key_changes_edit(action, key);
}

/* The develop view's actions and develop keys: 1 when taken. */
static int develop_keys(APP_STATE *app, const ALLEGRO_EVENT *event)
{
    const SHORTCUTS *keys = &app->shortcuts;
    // Named actions come before the develop keys, and the first match settles it: if the panel
    // declines the action, 0 is returned and the develop keys are not tried for that event.
    for (int i = 0; i < SHORTCUT_ACTIONS; i++) {
        if (shortcut_action_scope(i) != SHORTCUT_SCOPE_DEVELOP || !shortcut_event_is(keys, i, event)) continue;
        if (held_batch_change(app, event, i, NULL)) return 1;
        return ui_adjust_run_action(app, i) != 0;
    }
    const char *develop_key = shortcut_develop_for_event(keys, event);
    if (!develop_key) return 0;
    // SHORTCUT_ACTIONS is one past the last action's index, so it stands for no action here and
    // the key's name decides; the call in the loop above does the reverse, with an index and no
    // name.
    if (held_batch_change(app, event, SHORTCUT_ACTIONS, develop_key)) return 1;
    // The time holds for this one call. It goes back to 0 before the return, so that a later
    // change made without a key does not carry the time of this press.
    ui_adjust_set_key_time(event->any.timestamp);
    const int taken = ui_adjust_run_key(app, develop_key);
    ui_adjust_set_key_time(0);
    return taken != 0;
}

/* The grid's actions that the router runs itself: 1 when one matched. */
static int browser_actions(APP_STATE *app, const ALLEGRO_EVENT *event)
{
    if (shortcut_event_is_id(&app->shortcuts, "select-all", event)) {
        ui_browser_choose_all(app, 1);
    } else if (shortcut_event_is_id(&app->shortcuts, "select-none", event)) {
        ui_browser_choose_all(app, 0);
    } else if (shortcut_event_is_id(&app->shortcuts, "stack", event)) {
        // A negative count gets no message here; zero and above are told apart so that the user
        // learns why nothing was stacked.
        const int n = ui_browser_stack_chosen(app);
        if (n >= 0)
            app_state_set_status(app, n > 0 ? "stacked under the frame under the cursor"
                                            : "select two frames or more to stack them");
    } else if (shortcut_event_is_id(&app->shortcuts, "unstack", event)) {
        const int n = ui_browser_unstack_chosen(app);
        if (n >= 0) app_state_set_status(app, n > 0 ? "taken out of their stacks" : "none of them is in a stack");
    } else if (shortcut_event_is_id(&app->shortcuts, "stack-toggle", event)) {
        if (!ui_browser_toggle_stack(app)) app_state_set_status(app, "the frame under the cursor is not in a stack");
    } else if (shortcut_event_is_id(&app->shortcuts, "compare", event)) {
        ui_compare_open(app);
    } else {
        // With no match nothing is marked dirty, and the caller goes on to its next step with the
        // same event.
        return 0;
    }
    q_gui_mark_dirty(app->gui);
    return 1;
}

/* Undo, redo and the loupe's switches, with a photograph open. */
static int edit_actions(APP_STATE *app, const ALLEGRO_EVENT *event)
{
    // The key counts as taken even when there is nothing to undo; the panel is refreshed only when
    // the edit did change.
    if (shortcut_event_is_id(&app->shortcuts, "undo", event)) {
        if (ui_develop_undo(app)) ui_adjust_refresh(app);
    } else if (shortcut_event_is_id(&app->shortcuts, "redo", event)) {
        if (ui_develop_redo(app)) ui_adjust_refresh(app);
    } else if (shortcut_event_is_id(&app->shortcuts, "show-before", event)) {
        ui_develop_set_before(app, !ui_develop_before());
    } else if (shortcut_event_is_id(&app->shortcuts, "clip-warning", event)) {
        ui_develop_set_clipping(app, !ui_develop_clipping());
    } else if (shortcut_event_is_id(&app->shortcuts, "split-view", event)) {
        // Steps through three modes and round again: 0 gives 1, 1 gives 2, and 2 gives 3 % 3 = 0.
        ui_develop_set_compare(app, (unsigned)(ui_develop_compare_mode() + 1) % 3);
    } else if (shortcut_event_is_id(&app->shortcuts, "crop-toggle", event)) {
        ui_develop_set_crop_mode(app, !ui_develop_crop_mode());
    } else {
        return 0;
    }
    q_gui_mark_dirty(app->gui);
    return 1;
}

/* The loupe's own keys (scope Loupe: zoom and the edit switches): 1 when
 * taken. */
static int loupe_key(APP_STATE *app, const ALLEGRO_EVENT *event)
{
    // One press sends a key-down, a character and a key-up event. Acting on the character alone
    // keeps a switch from flipping twice for one press.
    if (event->type != ALLEGRO_EVENT_KEY_CHAR) return 0;
    const SHORTCUTS *keys = &app->shortcuts;
    for (int i = 0; i < SHORTCUT_ACTIONS; i++) {
        // The first Loupe action bound to this event decides. One that is not named below goes to
        // edit_actions, which matches the event afresh by its own ids and not by this index.
        if (shortcut_action_scope(i) != SHORTCUT_SCOPE_LOUPE || !shortcut_event_is(keys, i, event)) continue;
        // The two zoom factors are inverses, 1.2 and 1 / 1.2, so a step in followed by a step out
        // multiplies to 1.
        const char *id = shortcut_action_id(i);
        if (i == SHORTCUT_BACK_TO_GRID)
            show_browser(app);
        else if (strcmp(id, "zoom-fit") == 0)
            ui_develop_zoom_fit(app);
        else if (strcmp(id, "zoom-actual") == 0)
            ui_develop_zoom_actual(app);
        else if (strcmp(id, "zoom-in") == 0 || strcmp(id, "zoom-out") == 0)
            ui_develop_zoom_step(app, strcmp(id, "zoom-in") == 0 ? 1.2f : 1.0f / 1.2f);
        else if (strcmp(id, "soft-proof") == 0)
            ui_develop_set_soft_proof(app, !ui_develop_soft_proof());
        else if (!edit_actions(app, event))
            return 0;
        q_gui_mark_dirty(app->gui);
        return 1;
    }
    return 0;
}

/* A press on a divider's band that is not a fold button. */
static int on_divider(APP_STATE *app, float x, float y)
{
    const int pane = q_gui_splitpane_at(app->gui, x, y);
    if (pane < 0) return 0;
    int ours = 0;
    // A negative pane has been refused above, so a divider with a negative id cannot match. Split
    // panes that are not among the shell's three leave this at 0.
    for (int i = 0; i < 3; i++) ours |= ui_shell_divider(i) == pane;
    return ours && !ui_shell_over_fold_button(app, x, y);
}

static int loupe_mouse(APP_STATE *app, const ALLEGRO_EVENT *event)
{
    // Set before the tests, so that each early return of 0 below leaves the event with the
    // toolkit; only an event the loupe takes changes it.
    route = SHELL_ROUTE_TOOLKIT;
    if (event->mouse.display && event->mouse.display != app->display) return 0; /* a detached window's */
    const float x = (float)event->mouse.x, y = (float)event->mouse.y;
    if (ui_shell_over_fold_button(app, x, y)) return 0;
    const APP_SETTINGS *st = &app->settings;
    // A folded preview leaves no loupe to click unless it is detached, with one exception: when
    // all four parts are folded the event still goes on. With fold_preview 1 and fold_panel 0 this
    // is 0 and the next line returns; with all four at 1 it passes.
    const int all_folded = st->fold_folders && st->fold_thumbs && st->fold_panel && st->fold_preview;
    if (st->fold_preview && !all_folded && !ui_shell_preview_detached(app)) return 0;
    if (!ui_develop_mouse(app, event)) return 0;
    route = SHELL_ROUTE_LOUPE;
    // A press that the loupe took makes it the active view and drops the widget focus, so the keys
    // that follow are not held by a text field or a list. Moves and releases change neither.
    if (event->type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN && ui_develop_is_open()) {
        app->view = 1;
        q_gui_set_focus(app->gui, -1);
    }
    if (ui_develop_crop_mode()) ui_crop_refresh(app);
    return 1;
}

// Returns 1 when the event is used up and 0 when the toolkit is to have it. The order of the steps
// is the rule here: each relies on the earlier ones having returned. The button tracking comes
// before them all, so it also sees events that a later step takes.
int ui_shell_handle_event(APP_STATE *app, const ALLEGRO_EVENT *event)
{
    if (!app || !event || !app->gui || !built()) return 0;
    /* 1, 2 */
    ui_develop_track_button(event);
    // Comes before the bindings, so that a key pressed to be recorded as a new shortcut is
    // recorded and does not also run what it is bound to, quit and cancel included.
    if (ui_shortcuts_capture_key(app, event)) return 1;
    const int key_char = event->type == ALLEGRO_EVENT_KEY_CHAR;
    /* 3, 4 */
    if (shortcut_event_is_id(&app->shortcuts, "quit", event)) {
        // Quit and cancel are tested ahead of the modal check and the focus check, so they work
        // over an open window and from inside a text field.
        ui_shell_request_quit(app);
        return 1;
    }
    if (shortcut_event_is_id(&app->shortcuts, "cancel", event)) {
        ui_shell_escape(app);
        return 1;
    }
    /* 6, 7 */
    if (key_char && ui_compare_is_open(app) && ui_compare_handle_key(app, event)) return 1;
    /* a press outside the grid menu only closes it */
    if (event->type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN && ui_gridmenu_is_open(app) &&
        !ui_gridmenu_contains(app, (float)event->mouse.x, (float)event->mouse.y)) {
        // The press is used up, so it does not also choose or drag whatever lies under the
        // pointer.
        ui_gridmenu_close();
        q_gui_mark_dirty(app->gui);
        return 1;
    }
    // From here down no popup or modal window is open. Without this stop a click in a dialog could
    // also reach the loupe behind it.
    if (modal_open(app)) {
        route = SHELL_ROUTE_POPUP;
        return 0;
    }
    /* 8, 9 */
    if (key_char && clipboard_keys(app, event)) return 1;
    // Has a meaning for key events only, which is why the next line tests key_char before using
    // it. With a text area focused, a plain letter is left for typing, while the same letter with
    // Ctrl or Alt can still be a develop key.
    const int ctrl_alt = event->keyboard.modifiers & (ALLEGRO_KEYMOD_CTRL | ALLEGRO_KEYMOD_ALT);
    if (key_char && !(focused_text_area(app) >= 0 && !ctrl_alt) && develop_keys(app, event)) return 1;
    /* 10 */
    if (is_key_event(event) && q_gui_focus_takes_key(app->gui, event->keyboard.keycode)) {
        // A key that the focused widget wants is passed on before the single-key bindings below
        // can claim it; this covers its down and up events as well as the character.
        route = SHELL_ROUTE_POPUP;
        return 0;
    }
    if (key_char) {
        /* 11 */
        if (shortcut_event_is_id(&app->shortcuts, "export", event)) {
            ui_export_toggle(app);
            return 1;
        }
        if (shortcut_event_is_id(&app->shortcuts, "sync-settings", event)) {
            ui_paste_show_sync(app);
            return 1;
        }
        if (shortcut_event_is_id(&app->shortcuts, "external-edit", event)) {
            ui_export_for_editor(app);
            return 1;
        }
        /* 12 */
        for (int n = 1; n <= SHORTCUT_WORKSPACE_KEYS; n++) {
            // Keys count from 1 and layouts from 0: for n = 1 the action is SHORTCUT_WORKSPACE_1
            // itself and the layout is 0.
            if (!shortcut_event_is(&app->shortcuts, SHORTCUT_WORKSPACE_1 + n - 1, event)) continue;
            // An empty slot still uses up the key and only says so, with the number the user
            // pressed.
            if (!ui_shell_apply_workspace(app, n - 1)) {
                char text[96];
                snprintf(text, sizeof text, "No workspace %d; Workspace > Save the layout as...", n);
                app_state_set_status(app, text);
            }
            return 1;
        }
        /* 13 */
        if (shortcut_event_is_id(&app->shortcuts, "fold-preview", event)) {
            ui_shell_toggle_fold(app, 2);
            return 1;
        }
        /* 14, 15 */
        if (app->view == 0 && browser_actions(app, event)) return 1;
        // The test of an open photograph lets undo, redo and the view switches work from the grid
        // too.
        if ((app->view == 1 || ui_develop_is_open()) && edit_actions(app, event)) return 1;
    }
    /* 16 */
    if (is_mouse_event(event)) {
        if (event->type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN && event->mouse.button == 1 &&
            on_divider(app, (float)event->mouse.x, (float)event->mouse.y))
            divider_drag = 1;
        // The release clears the flag but still takes the divider's route, so the toolkit sees the
        // end of the drag it began.
        if (divider_drag) {
            if (event->type == ALLEGRO_EVENT_MOUSE_BUTTON_UP && event->mouse.button == 1) divider_drag = 0;
            route = SHELL_ROUTE_DIVIDER;
            return 0;
        }
        /* 17 */
        if (event->type != ALLEGRO_EVENT_MOUSE_BUTTON_DOWN && ui_adjust_curve_dragging(app)) {
            // Moves and the release stay with the toolkit while a curve point is dragged, even
            // over the loupe, which would otherwise take them at the next mouse step. A new press
            // is left out of this.
            route = SHELL_ROUTE_CURVE;
            return 0;
        }
    }
    if (key_char) {
        /* 18 */
        if (app->view == 0 && shortcut_event_is_id(&app->shortcuts, "open-in-loupe", event)) {
            ui_shell_open_cursor(app);
            return 1;
        }
        /* 19 */
        if (shortcut_event_is_id(&app->shortcuts, "back-to-grid", event)) {
            // Not tied to a view: in the grid it just shows the grid again and is taken.
            show_browser(app);
            return 1;
        }
        if (shortcut_event_is_id(&app->shortcuts, "soft-proof", event)) {
            ui_develop_set_soft_proof(app, !ui_develop_soft_proof());
            q_gui_mark_dirty(app->gui);
            return 1;
        }
        /* 20 */
        if (const char *name = shortcut_named_for_event(&app->shortcuts, event)) {
            // The export works from its own copy and does not depend on the returned pointer
            // staying good; 127 characters fit, and a longer name is cut.
            char preset[128];
            snprintf(preset, sizeof preset, "%s", name);
            ui_shell_export_preset(app, preset);
            return 1;
        }
    }
    /* 21 */
    if (is_mouse_event(event)) return loupe_mouse(app, event);
    /* 22 */
    if (app->view == 0) {
        // In the grid the browser has first choice of the key and the loupe's bindings come
        // second; in the loupe, below, the order is reversed. Key-down and key-up events are
        // offered to the browser as well.
        if (ui_browser_handle_key(app, event)) return 1;
        return key_char && loupe_key(app, event);
    }
    if (!key_char) return 0;
    // In the loupe view a Loupe binding wins over a browser key on the same combination. Its
    // answer is final: a 0 sends the event to the toolkit without asking the browser.
    for (int i = 0; i < SHORTCUT_ACTIONS; i++)
        if (shortcut_action_scope(i) == SHORTCUT_SCOPE_LOUPE && shortcut_event_is(&app->shortcuts, i, event))
            return loupe_key(app, event);
    if (browser_actions(app, event) || ui_browser_handle_key(app, event)) return 1;
    return loupe_key(app, event);
}
