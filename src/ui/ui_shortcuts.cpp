/* ui_shortcuts: the Shortcuts window (see ui_shortcuts.h). Owns the
 * window's file-static state: widget ids, the current tab, the rows of
 * that tab and the pending capture. UI thread only. Never changes a
 * binding but through the shortcut registry, and never writes anything but
 * shortcuts.json through it. */
#include "ui/ui_shortcuts.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/app_state.h"
#include "input/shortcut.h"
#include "output/output.h"
#include "preset/preset.h"
#include "q_gui.h"
#include "q_list.h"
#include "q_log.h"
#include "ui/ui_adjust.h"
#include "ui/ui_place.h"
#include "ui/ui_shell.h"

// The tab index is also the scope number: fill_rows hands sw.tab to the registry as the scope, and
// the build asks shortcut_scope_name for each label by the same index. Tabs 3 and 5 get rows of
// their own in fill_rows.
#define TABS 6
#define ID_SIZE 80
#define PRESET_SIZE 64
// Caps the export preset tab at 64 rows, well inside the 512 that sw.rows holds.
#define PRESETS_MAX 64
// One past the last action index, so it is no action and also fails the range test in holder_name.
// Zero would not do as the empty value, because 0 is a real action index.
#define NO_ACTION SHORTCUT_ACTIONS

namespace {

// One thing that can be bound. The fill functions set one of the three members and empty the other
// two; readers test id first, then preset, and take action only when both are empty.
struct ROW {
    int action;            /* NO_ACTION when the row is a develop key or preset */
    char id[ID_SIZE];      /* develop key id, "" none */
    char preset[PRESET_SIZE]; /* export preset name, "" none */
};

struct SHORTCUTS_WINDOW {
    int built;
    int window;
    int tabs[TABS];
    // Widgets belong to visible lines, not to list rows: line v shows rows[offset + v], so
    // scrolling changes the texts and leaves the widgets where they are.
    int name[SHORTCUTS_ROWS_VISIBLE], keys[SHORTCUTS_ROWS_VISIBLE];
    int set[SHORTCUTS_ROWS_VISIBLE], set2[SHORTCUTS_ROWS_VISIBLE];
    int scrollbar, status, restore, close;
    int tab, offset;
    ROW rows[SHORTCUTS_ROWS_MAX];
    int count;
    /* the capture */
    int cap_action;
    // At most one of cap_action, cap_preset and cap_id is set; on_set calls end_capture before
    // filling one so that this holds.
    char cap_preset[PRESET_SIZE];
    char cap_id[ID_SIZE];
    // 0 for the first key of the row, 1 for its second.
    int cap_slot;
};

SHORTCUTS_WINDOW sw;

// A capture has no flag of its own: it is pending as long as one of the three targets is set, so
// clearing them in end_capture is what ends it.
bool capturing()
{
    return sw.cap_action != NO_ACTION || sw.cap_preset[0] || sw.cap_id[0];
}

void end_capture()
{
    sw.cap_action = NO_ACTION;
    sw.cap_preset[0] = sw.cap_id[0] = 0;
    sw.cap_slot = 0;
}

void set_status(APP_STATE *app, const char *text)
{
    q_gui_label_set_text(app->gui, sw.status, text ? text : "");
    q_gui_mark_dirty(app->gui);
}

/* The name a develop key shows: the panel has no descriptions of its own,
 * so the id itself. */
const char *develop_name(const char *id)
{
    return id;
}

// An id too long for ROW is left out instead of cut, since a shortened id would no longer be the
// one the registry is asked about. A full table drops the row silently.
void add_develop(const char *id)
{
    if (sw.count >= SHORTCUTS_ROWS_MAX || strlen(id) >= ID_SIZE) return;
    ROW *r = &sw.rows[sw.count++];
    r->action = NO_ACTION;
    snprintf(r->id, sizeof r->id, "%s", id);
    r->preset[0] = 0;
}

void add_action(int index)
{
    if (sw.count >= SHORTCUTS_ROWS_MAX) return;
    ROW *r = &sw.rows[sw.count++];
    r->action = index;
    r->id[0] = r->preset[0] = 0;
}

/* The rows of the current tab. */
void fill_rows()
{
    // Rebuilds the rows from nothing on each call, so presets that came or went are picked up. It
    // reads sw.tab and leaves the scroll offset to show_rows.
    sw.count = 0;
    if (sw.tab == 5) {
        LIST *list = new_generic_list(0);
        if (!list) return;
        output_preset_list(list);
        for (LIST_NODE *n = list->start; n && sw.count < PRESETS_MAX; n = n->next) {
            ROW *r = &sw.rows[sw.count++];
            r->action = NO_ACTION;
            r->id[0] = 0;
            // 63 bytes and the terminator just fill PRESET_SIZE.
            snprintf(r->preset, sizeof r->preset, "%.63s", (const char *)n->ptr);
        }
        list_destroy(&list);
        return;
    }
    int actions[SHORTCUT_ACTIONS];
    // The array has room for each action there is, so one scope's list fits.
    const int n = shortcut_actions_in_scope(sw.tab, actions, SHORTCUT_ACTIONS);
    for (int i = 0; i < n; i++) add_action(actions[i]);
    // The other scopes are done here; tab 3 goes on with a row for each thing of the develop
    // panel.
    if (sw.tab != 3) return;
    // Larger than ID_SIZE on purpose: the whole id is composed first, so add_develop can see that
    // it is too long.
    char id[256];
    for (int i = 0; i < ui_adjust_slider_count() && sw.count < SHORTCUTS_ROWS_MAX; i++) {
        const char *key = ui_adjust_slider_key(i);
        if (!key) continue;
        // Each slider gives three rows, in this order. A key "exposure" would give
        // slider-up:exposure, slider-down:exposure and slider-reset:exposure; the prefix is part
        // of the id the registry knows.
        for (const char *kind : {"slider-up:", "slider-down:", "slider-reset:"}) {
            snprintf(id, sizeof id, "%s%s", kind, key);
            add_develop(id);
        }
    }
    for (int i = 0; i < ui_adjust_section_count() && sw.count < SHORTCUTS_ROWS_MAX; i++) {
        const char *key = ui_adjust_section_key(i);
        if (!key) continue;
        snprintf(id, sizeof id, "section:%s", key);
        add_develop(id);
    }
    if (sw.count >= SHORTCUTS_ROWS_MAX) return;
    LIST *list = new_generic_list(0);
    if (!list) return;
    preset_list(list);
    for (LIST_NODE *p = list->start; p && sw.count < SHORTCUTS_ROWS_MAX; p = p->next) {
        snprintf(id, sizeof id, "preset:%.240s", (const char *)p->ptr);
        add_develop(id);
    }
    list_destroy(&list);
}

/* What a row is called in the list and the status line. */
const char *row_name(const ROW *r)
{
    if (r->id[0]) return develop_name(r->id);
    if (r->preset[0]) return r->preset;
    return shortcut_action_label(r->action);
}

// Puts the window of rows that starts at sw.offset into the fixed widgets. It does not rebuild the
// rows, which is why on_scroll can call it alone.
void show_rows(APP_STATE *app)
{
    Q_GUI_CTX *ctx = app->gui;
    const SHORTCUTS *keys = &app->shortcuts;
    // Clamps to the last full page: with 20 rows and 12 visible, an offset of 9 or more becomes 8.
    // A list shorter than a page gives a negative offset here, which the next line brings to 0.
    if (sw.offset >= sw.count - (SHORTCUTS_ROWS_VISIBLE - 1)) sw.offset = sw.count - SHORTCUTS_ROWS_VISIBLE;
    if (sw.offset < 0) sw.offset = 0;
    char text[256];
    for (int v = 0; v < SHORTCUTS_ROWS_VISIBLE; v++) {
        const int i = sw.offset + v;
        const int shown = i < sw.count;
        int settable = 0;
        if (shown) {
            const ROW *r = &sw.rows[i];
            q_gui_label_set_text(ctx, sw.name[v], row_name(r));
            /* a description longer than its column ends in "..." and is
             * read whole under the pointer */
            q_gui_widget_set_tooltip(ctx, sw.name[v],
                                     q_gui_label_fits(ctx, sw.name[v], nullptr, nullptr) ? NULL : row_name(r));
            if (r->id[0]) {
                if (!shortcut_develop_text(keys, r->id, text, sizeof text)) snprintf(text, sizeof text, "unbound");
                settable = 1;
            } else if (r->preset[0]) {
                if (!shortcut_named_text(keys, r->preset, text, sizeof text)) snprintf(text, sizeof text, "unbound");
                settable = 1;
            } else {
                shortcut_action_keys_text(keys, r->action, text, sizeof text);
                // An action that takes no key is listed with its text but gets no Set buttons.
                settable = shortcut_action_has_key(r->action);
            }
            q_gui_label_set_text(ctx, sw.keys[v], text);
        }
        // Lines past the end of the list are hidden and keep their old text, which the next fill
        // overwrites before they show again.
        q_gui_widget_set_visible(ctx, sw.name[v], shown);
        q_gui_widget_set_visible(ctx, sw.keys[v], shown);
        q_gui_widget_set_visible(ctx, sw.set[v], shown && settable);
        q_gui_widget_set_visible(ctx, sw.set2[v], shown && settable);
    }
    q_gui_scrollbar_set_sizes(ctx, sw.scrollbar, sw.count, SHORTCUTS_ROWS_VISIBLE);
    q_gui_scrollbar_set_pos(ctx, sw.scrollbar, sw.offset);
    q_gui_widget_set_visible(ctx, sw.scrollbar, sw.count > SHORTCUTS_ROWS_VISIBLE);
    q_gui_mark_dirty(ctx);
}

void refresh(APP_STATE *app)
{
    fill_rows();
    show_rows(app);
}

// Sets all of the buttons, not just the new one: they are separate toggles, and this is what makes
// them act as one choice, also when the current tab is clicked again.
void show_tab_buttons(APP_STATE *app)
{
    for (int i = 0; i < TABS; i++) q_gui_button_set_toggled(app->gui, sw.tabs[i], i == sw.tab);
}

void on_tab(int widget, void *user)
{
    APP_STATE *app = static_cast<APP_STATE *>(user);
    for (int i = 0; i < TABS; i++)
        if (sw.tabs[i] == widget) {
            ui_shortcuts_select_tab(app, i);
            return;
        }
}

// Serves both buttons of each line. The widget id gives the line and the slot, the offset gives
// the row, and the row's target is copied so that the capture does not depend on the rows staying
// as they are.
void on_set(int widget, void *user)
{
    APP_STATE *app = static_cast<APP_STATE *>(user);
    for (int v = 0; v < SHORTCUTS_ROWS_VISIBLE; v++) {
        if (widget != sw.set[v] && widget != sw.set2[v]) continue;
        const int i = sw.offset + v;
        if (i >= sw.count) return;
        const ROW *r = &sw.rows[i];
        if (!r->id[0] && !r->preset[0] && r->action == NO_ACTION) return;
        // Pressing Set while another capture waits replaces it; without this two targets could be
        // set at once and bind_captured would take the wrong one.
        end_capture();
        sw.cap_slot = widget == sw.set2[v];
        if (r->id[0])
            snprintf(sw.cap_id, sizeof sw.cap_id, "%s", r->id);
        else if (r->preset[0])
            snprintf(sw.cap_preset, sizeof sw.cap_preset, "%s", r->preset);
        else
            sw.cap_action = r->action;
        char text[400];
        snprintf(text, sizeof text, "Press the key for %s. Backspace clears it, Escape cancels.", row_name(r));
        set_status(app, text);
        return;
    }
}

void on_scroll(int, double value, void *user)
{
    APP_STATE *app = static_cast<APP_STATE *>(user);
    // The scrollbar reports a double; it is rounded to a whole row, and show_rows clamps it.
    sw.offset = (int)lround(value);
    show_rows(app);
}

void on_restore(int, void *user)
{
    APP_STATE *app = static_cast<APP_STATE *>(user);
    // Resets the bindings of every scope, not just of the tab shown. They are already reset in
    // memory when the save fails, hence the two messages.
    shortcut_reset(&app->shortcuts);
    end_capture();
    const int saved = shortcut_save(&app->shortcuts) == SHORTCUT_OK;
    set_status(app, saved ? "Every key is back to the default."
                          : "The keys are back to the defaults, but could not be saved.");
    refresh(app);
}

void on_close(int, void *user)
{
    ui_shortcuts_hide(static_cast<APP_STATE *>(user));
}

void on_window_close(int, void *user)
{
    ui_shortcuts_hide(static_cast<APP_STATE *>(user));
}

/* Binds (key 0: clears) the captured slot through the registry. */
int bind_captured(SHORTCUTS *keys, int key, int mods, int *conflict)
{
    *conflict = NO_ACTION;
    // Same order of targets as in on_set. Only the action form reports the holder through
    // conflict; for the other two it stays NO_ACTION and holder_name has to search.
    if (sw.cap_id[0]) return shortcut_bind_develop(keys, sw.cap_id, sw.cap_slot, key, mods);
    if (sw.cap_preset[0]) return shortcut_bind_named(keys, sw.cap_preset, sw.cap_slot, key, mods);
    return shortcut_bind(keys, sw.cap_action, sw.cap_slot, key, mods, conflict);
}

/* "what already holds the key" into out; 0 when nothing is named. */
int holder_name(const SHORTCUTS *keys, int key, int mods, int conflict, char *out, size_t size)
{
    // True when shortcut_bind named the action itself; NO_ACTION equals SHORTCUT_ACTIONS and falls
    // through to the search.
    if (conflict >= 0 && conflict < SHORTCUT_ACTIONS) {
        snprintf(out, size, "%s", shortcut_action_label(conflict));
        return 1;
    }
    SHORTCUT_HIT hit{};
    // The captured thing itself is passed to the search, so the capture must still be pending
    // here: ui_shortcuts_capture_key calls end_capture after this function, not before.
    const char *skip = sw.cap_id[0] ? sw.cap_id : sw.cap_preset[0] ? sw.cap_preset : nullptr;
    if (!shortcut_find_conflict(keys, key, mods, sw.cap_action, skip, &hit)) return 0;
    if (hit.what == SHORTCUT_HIT_ACTION) {
        snprintf(out, size, "%s", shortcut_action_label(hit.action));
        return 1;
    }
    if (hit.what == SHORTCUT_HIT_NAMED && hit.entry) {
        snprintf(out, size, "the export preset %s", ((const SHORTCUT_NAMED *)hit.entry)->name);
        return 1;
    }
    if (hit.what == SHORTCUT_HIT_DEVELOP && hit.entry) {
        snprintf(out, size, "%s", develop_name(((const SHORTCUT_DEVELOP *)hit.entry)->id));
        return 1;
    }
    return 0;
}

void centre(APP_STATE *app)
{
    ui_place_centre(app, sw.window);
}

} // namespace

// Creates the widgets once and fills in the first tab. sw.built is set only after every widget
// exists, so after a failure the other functions here act as if there were no window.
int ui_shortcuts_build(APP_STATE *app)
{
    if (sw.built) {
        q_log(LOG_ERR, "ui_shortcuts_build called twice");
        return -1;
    }
    if (!app || !app->gui) return -1;
    memset(&sw, 0, sizeof sw);
    // Needed after the memset: a zeroed cap_action would be action 0, and capturing() would report
    // a capture nobody asked for.
    end_capture();
    Q_GUI_CTX *ctx = app->gui;
    const float s = app->ui_scale;
    sw.window = ui_shell_popup_window(ctx, "Shortcuts", 720 * s, 390 * s, UI_POPUP_CONTENT_H, on_window_close, app);
    if (sw.window < 0) return -1;
    int bad = 0;
    for (int i = 0; i < TABS; i++) {
        // Each tab is 113 wide with a gap of 6: the last starts at 6 + 119 * 5 = 601 and ends at
        // 714, leaving 6 of the 720.
        sw.tabs[i] = q_gui_add_toggle_button(ctx, sw.window, shortcut_scope_name(i), (6 + 119 * i) * s, 6 * s,
                                             113 * s, 24 * s, 1, i == 0, on_tab, app);
        bad |= sw.tabs[i] < 0;
    }
    for (int v = 0; v < SHORTCUTS_ROWS_VISIBLE; v++) {
        // Twelve lines of 24 run from 36 to 324, the same span as the scrollbar's 36 + 288; a
        // change to the row count has to move what stands below.
        const float y = (36 + 24 * v) * s;
        sw.name[v] = q_gui_add_label(ctx, sw.window, "", 6 * s, y, 300 * s, 24 * s, 0);
        sw.keys[v] = q_gui_add_label(ctx, sw.window, "", 306 * s, y, 242 * s, 24 * s, 0);
        sw.set[v] = q_gui_add_button(ctx, sw.window, "Set", 554 * s, y, 62 * s, 24 * s, 1, on_set, app);
        sw.set2[v] = q_gui_add_button(ctx, sw.window, "Set 2nd", 622 * s, y, 62 * s, 24 * s, 1, on_set, app);
        bad |= sw.name[v] < 0 || sw.keys[v] < 0 || sw.set[v] < 0 || sw.set2[v] < 0;
        // Stops before the tooltips are set on an id that was not created.
        if (bad) break;
        q_gui_widget_set_tooltip(ctx, sw.set[v], "Give this action a key");
        q_gui_widget_set_tooltip(ctx, sw.set2[v],
                                 "Give it a second key, the way the keypad digits are a second key for the number row");
    }
    // The sizes given here are replaced by show_rows in the refresh below.
    sw.scrollbar = q_gui_add_scrollbar(ctx, sw.window, 690 * s, 36 * s, 24 * s, 288 * s, 1, 0, 96, 12, on_scroll, app);
    sw.status = q_gui_add_label(ctx, sw.window, "", 6 * s, 330 * s, 708 * s, 24 * s, 0);
    sw.restore = q_gui_add_button(ctx, sw.window, "Restore defaults", 6 * s, 360 * s, 210 * s, 24 * s, 1, on_restore, app);
    sw.close = q_gui_add_button(ctx, sw.window, "Close", 652 * s, 360 * s, 62 * s, 24 * s, 1, on_close, app);
    if (bad || sw.scrollbar < 0 || sw.status < 0 || sw.restore < 0 || sw.close < 0) return -1;
    q_gui_scrollbar_set_step(ctx, sw.scrollbar, 1);
    q_gui_window_set_wheel_scrollbar(ctx, sw.window, sw.scrollbar);
    q_gui_widget_set_tooltip(ctx, sw.restore, "Put every key back to what the program shipped with");
    sw.built = 1;
    refresh(app);
    q_gui_close_window(ctx, sw.window);
    return 0;
}

void ui_shortcuts_show(APP_STATE *app)
{
    if (!sw.built || !app || !app->gui) return;
    end_capture();
    set_status(app, "");
    // Rebuilt at each showing, because the lists behind the rows can change while the window is
    // closed; show_rows pulls the kept offset back if the list got shorter.
    refresh(app);
    centre(app);
    q_gui_open_window(app->gui, sw.window);
    q_gui_raise_window(app->gui, sw.window);
    q_gui_focus_window(app->gui, sw.window);
    q_gui_mark_dirty(app->gui);
}

void ui_shortcuts_hide(APP_STATE *app)
{
    if (!sw.built || !app || !app->gui) return;
    end_capture();
    set_status(app, "");
    q_gui_close_window(app->gui, sw.window);
    q_gui_mark_dirty(app->gui);
}

int ui_shortcuts_is_open(APP_STATE *app)
{
    return sw.built && app && app->gui && q_gui_window_is_open(app->gui, sw.window);
}

int ui_shortcuts_capture_key(APP_STATE *app, const ALLEGRO_EVENT *event)
{
    // 0 lets the event go on to the rest of the router; past this line every path returns 1.
    if (!event || event->type != ALLEGRO_EVENT_KEY_CHAR || !ui_shortcuts_is_open(app) || !capturing()) return 0;
    const int key = event->keyboard.keycode;
    // A modifier alone is taken and the capture stays pending, so for Ctrl+K it is the K that is
    // bound, with Ctrl in its modifiers.
    switch (key) {
    case ALLEGRO_KEY_LSHIFT:
    case ALLEGRO_KEY_RSHIFT:
    case ALLEGRO_KEY_LCTRL:
    case ALLEGRO_KEY_RCTRL:
    case ALLEGRO_KEY_ALT:
    case ALLEGRO_KEY_ALTGR: return 1;
    default: break;
    }
    SHORTCUTS *keys = &app->shortcuts;
    int conflict = NO_ACTION;
    // Escape and Backspace are handled before any binding, with or without modifiers, so neither
    // can be given to a row from this window.
    if (key == ALLEGRO_KEY_ESCAPE) {
        end_capture();
        set_status(app, "Left as it was.");
        return 1;
    }
    if (key == ALLEGRO_KEY_BACKSPACE) {
        // Key 0 empties the captured slot and leaves the row's other slot alone.
        bind_captured(keys, 0, 0, &conflict);
        end_capture();
        set_status(app, shortcut_save(keys) == SHORTCUT_OK ? "Cleared." : "Cleared, but could not be saved.");
        refresh(app);
        return 1;
    }
    // Only the bits in SHORTCUT_MODS become part of the binding; other modifier state in the event
    // is dropped.
    const int mods = event->keyboard.modifiers & SHORTCUT_MODS;
    const int rc = bind_captured(keys, key, mods, &conflict);
    if (rc == SHORTCUT_TAKEN) {
        char name[160], keytext[64], text[300];
        shortcut_key_text(key, mods, keytext, sizeof keytext);
        // Must run while the capture is pending, since holder_name reads the target from it.
        if (holder_name(keys, key, mods, conflict, name, sizeof name))
            snprintf(text, sizeof text, "%s already does %s. Nothing changed.", keytext, name);
        else
            snprintf(text, sizeof text, "%s is already doing something. Nothing changed.", keytext);
        end_capture();
        set_status(app, text);
        return 1;
    }
    end_capture();
    if (rc != SHORTCUT_OK) {
        set_status(app, shortcut_error_text(rc));
        return 1;
    }
    // The empty text also removes the "Press the key" prompt. When the save fails the new binding
    // still holds in memory.
    set_status(app, shortcut_save(keys) == SHORTCUT_OK ? "" : "Changed, but the file could not be written.");
    refresh(app);
    return 1;
}

void ui_shortcuts_select_tab(APP_STATE *app, int tab)
{
    if (!sw.built || !app || !app->gui || tab < 0 || tab >= TABS) return;
    sw.tab = tab;
    show_tab_buttons(app);
    end_capture();
    // The old offset belongs to another list, so the new tab starts at its top.
    sw.offset = 0;
    set_status(app, "");
    refresh(app);
}

void ui_shortcuts_recentre(APP_STATE *app)
{
    if (sw.built && app && app->gui) centre(app);
}

int ui_shortcuts_window(void)
{
    return sw.built ? sw.window : -1;
}

// Returns the id even when the line is hidden because the list is short; visibility is for the
// caller to ask about.
int ui_shortcuts_row_widget(int row, int column)
{
    if (!sw.built || row < 0 || row >= SHORTCUTS_ROWS_VISIBLE) return -1;
    switch (column) {
    case 0: return sw.name[row];
    case 1: return sw.keys[row];
    case 2: return sw.set[row];
    case 3: return sw.set2[row];
    default: return -1;
    }
}

int ui_shortcuts_tab_button(int tab)
{
    return sw.built && tab >= 0 && tab < TABS ? sw.tabs[tab] : -1;
}

int ui_shortcuts_widget(int which)
{
    if (!sw.built) return -1;
    switch (which) {
    case SHORTCUTS_SCROLLBAR: return sw.scrollbar;
    case SHORTCUTS_STATUS: return sw.status;
    case SHORTCUTS_RESTORE: return sw.restore;
    case SHORTCUTS_CLOSE: return sw.close;
    default: return -1;
    }
}

// Counts the rows scrolled out of view too, not just the visible lines.
int ui_shortcuts_row_count(void)
{
    return sw.built ? sw.count : 0;
}

int ui_shortcuts_offset(void)
{
    return sw.built ? sw.offset : 0;
}

void _ui_shortcuts_forget(void)
{
    // Enough to allow another build, since ui_shortcuts_build clears the rest of the state itself.
    sw.built = 0;
}
