/* ui_browser_select: the grid's cursor and chosen set. Clicks (the grid's
 * mouse callback, installed by the build), the double click, the keyboard's
 * cursor moves and the grid's keys: selection keys, the culling marks and
 * the dialogs that act on the chosen frames. Every move made by the user's
 * hand writes the follow path, which the idle tick opens in the develop
 * view. Owns nothing beyond the browser's state; UI thread only. */
#include <allegro5/allegro.h>
#include <cstdio>
#include <cstring>

#include "app/app_state.h"
#include "input/shortcut.h"
#include "platform/platform.h"
#include "q_gui.h"
#include "q_gui_grid.h"
#include "q_log.h"
#include "ui/ui_browser.h"
#include "ui/ui_browser_int.h"
#include "ui/ui_gridmenu.h"
#include "ui/ui_shell.h"
#include "ui/ui_stack.h"
#include "ui/ui_timelapse.h"

// Negative means no override, so platform_mods_now asks the platform. Zero is a real override, "no
// modifier held", which is why the test there is >= 0.
static int fake_modifiers = -1;

// The value stays in force until the next call; a negative one gives control back to the real
// keyboard. It reaches clicks and double clicks only: ui_browser_handle_key takes its modifiers
// from the event.
void _ui_browser_fake_modifiers(int platform_bits)
{
    fake_modifiers = platform_bits;
}

/* The modifiers held now, in the platform's bits. */
static int platform_mods_now(void)
{
    return fake_modifiers >= 0 ? fake_modifiers : platform_modifiers();
}

int ui_browser_move_mods_from_platform(int platform_bits)
{
    int mods = 0;
    if (platform_bits & PLATFORM_MOD_SHIFT) mods |= UI_BROWSER_MOVE_SHIFT;
    if (platform_bits & PLATFORM_MOD_CTRL) mods |= UI_BROWSER_MOVE_CTRL;
    return mods;
}

// Gives the same move bits as the platform variant, but from the modifier bits that a shortcut
// match reports.
int ui_browser_move_mods_from_keymod(int keymod)
{
    int mods = 0;
    if (keymod & SHORTCUT_MOD_SHIFT) mods |= UI_BROWSER_MOVE_SHIFT;
    if (keymod & SHORTCUT_MOD_CTRL) mods |= UI_BROWSER_MOVE_CTRL;
    return mods;
}

// chosen_count has to equal the number of set chosen flags, since ui_browser_choose tests it
// against 0. Code that flips single flags or spans recounts here; code that knows the total sets
// it directly.
static void count_chosen(void)
{
    int n = 0;
    for (int i = 0; i < bs.item_count; i++) n += bs.items[i].chosen != 0;
    bs.chosen_count = n;
}

/* The cursor moved by the user's hand: the develop view follows it. */
static void set_follow(void)
{
    // With no valid cursor the previous follow path and version stay as they were.
    if (bs.cursor < 0 || bs.cursor >= bs.item_count) return;
    snprintf(bs.follow_path, sizeof bs.follow_path, "%s", bs.items[bs.cursor].entry.path);
    bs.follow_version = bs.items[bs.cursor].entry.version;
}

static void after_change(void)
{
    ui_browser_update_status();
    browser_redraw();
}

// Does nothing until the grid is built, so the cursor and the chosen set can change before that.
static void scroll_to(int index)
{
    if (bs.built && index >= 0 && index < bs.item_count) q_gui_grid_scroll_to(bs.ctx, bs.grid, (size_t)index);
}

// Leaves cursor, anchor and range_base_saved alone; a caller that starts a new selection resets
// those itself.
static void choose_none(void)
{
    for (int i = 0; i < bs.item_count; i++) bs.items[i].chosen = 0;
    bs.chosen_count = 0;
}

// Chooses every frame from the anchor to index, both ends included, in either direction. The
// cursor is not moved and nothing is redrawn; the callers do that afterwards.
void ui_browser_select_range(int index, int add)
{
    if (index < 0 || index >= bs.item_count) return;
    // Without a usable anchor the range starts at the cursor, or failing that at index itself,
    // which gives a range of one frame. Callers must therefore move the cursor only after this
    // call.
    if (bs.anchor < 0 || bs.anchor >= bs.item_count)
        bs.anchor = bs.cursor >= 0 && bs.cursor < bs.item_count ? bs.cursor : index;
    const int lo = bs.anchor < index ? bs.anchor : index, hi = bs.anchor < index ? index : bs.anchor;
    // The flags are saved once, at the first range from an anchor, and reused while the range is
    // stretched or shrunk. Code that sets the anchor elsewhere clears range_base_saved, or a later
    // range would bring back an outdated set.
    if (!bs.range_base_saved) {
        for (int i = 0; i < bs.item_count; i++) bs.items[i].chosen_before_range = bs.items[i].chosen;
        bs.range_base_saved = 1;
    }
    // With anchor 3, a range to 6 chooses 3 to 6; a following range to 4 leaves 3 and 4 chosen.
    // Frames 5 and 6 then return to their saved flags when add is set, and are cleared otherwise.
    for (int i = 0; i < bs.item_count; i++) {
        BROWSER_ITEM *it = &bs.items[i];
        if (i >= lo && i <= hi)
            it->chosen = 1;
        else
            it->chosen = add ? it->chosen_before_range : 0;
    }
    count_chosen();
}

// Range wins over toggle, which then only says whether frames chosen before the range are kept.
// With neither, the chosen set is emptied and just the cursor moves: the clicked frame gets no
// chosen flag. Returns 0, with nothing changed, for an index outside the list.
int ui_browser_choose(APP_STATE *app, int index, int toggle, int range)
{
    (void)app;
    if (index < 0 || index >= bs.item_count) return 0;
    if (range) {
        ui_browser_select_range(index, toggle);
        // The anchor stays put, so the next range is measured from the same frame.
        bs.cursor = index;
    } else if (toggle) {
        // When nothing is chosen yet, the cursor's frame joins the set first: cursor on 2, toggle
        // on 5, and both are chosen. The case cursor == index is left out because the flip below
        // would switch that frame straight off again.
        if (bs.chosen_count == 0 && bs.cursor != index && bs.cursor >= 0 && bs.cursor < bs.item_count)
            bs.items[bs.cursor].chosen = 1;
        bs.items[index].chosen = !bs.items[index].chosen;
        count_chosen();
        bs.cursor = bs.anchor = index;
        bs.range_base_saved = 0;
    } else {
        choose_none();
        bs.cursor = bs.anchor = index;
        bs.range_base_saved = 0;
    }
    set_follow();
    scroll_to(index);
    after_change();
    return 1;
}

// An invalid cursor counts as frame 0. The target is clamped to the list: with 10 frames, cursor 7
// and step 4, it goes from 11 to 9.
void ui_browser_move_cursor(int step, int modifiers)
{
    if (bs.item_count <= 0) return;
    const int from = bs.cursor >= 0 && bs.cursor < bs.item_count ? bs.cursor : 0;
    long target = (long)from + step;
    if (target < 0) target = 0;
    if (target > bs.item_count - 1) target = bs.item_count - 1;
    if (modifiers & UI_BROWSER_MOVE_SHIFT) {
        ui_browser_select_range((int)target, (modifiers & UI_BROWSER_MOVE_CTRL) != 0);
        bs.cursor = (int)target;
    } else {
        // Ctrl without Shift moves the cursor and anchor and keeps the chosen set, so the user can
        // walk to another frame and toggle it.
        if (!(modifiers & UI_BROWSER_MOVE_CTRL)) choose_none();
        bs.cursor = bs.anchor = (int)target;
        bs.range_base_saved = 0;
    }
    scroll_to(bs.cursor);
    set_follow();
    after_change();
}

// The cursor does not move and the follow path is not written. The anchor goes to the cursor even
// if that is invalid; ui_browser_select_range copes with it.
void ui_browser_choose_all(APP_STATE *app, int flag)
{
    (void)app;
    for (int i = 0; i < bs.item_count; i++) bs.items[i].chosen = flag != 0;
    bs.chosen_count = flag ? bs.item_count : 0;
    bs.anchor = bs.cursor;
    bs.range_base_saved = 0;
    after_change();
}

// Unlike a plain click this sets the frame's chosen flag, and it does not write the follow path.
// Path and version must both match, as versions of one file share a path. Returns 0 and changes
// nothing if no entry matches.
int ui_browser_choose_version(APP_STATE *app, const char *path, int version)
{
    (void)app;
    if (!path) return 0;
    for (int i = 0; i < bs.item_count; i++) {
        if (bs.items[i].entry.version != version || strcmp(bs.items[i].entry.path, path) != 0) continue;
        choose_none();
        bs.items[i].chosen = 1;
        bs.chosen_count = 1;
        bs.cursor = bs.anchor = i;
        bs.range_base_saved = 0;
        scroll_to(i);
        after_change();
        return 1;
    }
    return 0;
}

// ---- the mouse ----

void browser_grid_mouse(int grid_id, size_t index, int button, float x, float y, void *user)
{
    (void)grid_id;
    APP_STATE *app = (APP_STATE *)user;
    const int on_entry = index != Q_GUI_GRID_NONE && index < (size_t)bs.item_count;
    if (button == 2) {
        if (app) app->view = 0;
        if (bs.ctx) q_gui_set_focus(bs.ctx, -1);
        if (on_entry) {
            const int i = (int)index;
            // A press on a frame already chosen keeps the whole set; on any other frame the set
            // becomes that frame alone. This is settled before the menu opens.
            if (!bs.items[i].chosen) {
                choose_none();
                bs.items[i].chosen = 1;
                bs.chosen_count = 1;
            }
            bs.cursor = bs.anchor = i;
            bs.range_base_saved = 0;
            set_follow();
            ui_browser_update_status();
        }
        if (on_entry)
            ui_gridmenu_open(app, x, y);
        else
            ui_gridmenu_open_empty(app, x, y);
        browser_redraw();
        return;
    }
    if (!on_entry) return;
    if (app) app->view = 0;
    if (bs.ctx) q_gui_set_focus(bs.ctx, -1);
    // The callback is not given any modifiers, so they are read while the click is being handled.
    const int mods = platform_mods_now();
    ui_browser_choose(app, (int)index, (mods & PLATFORM_MOD_CTRL) != 0, (mods & PLATFORM_MOD_SHIFT) != 0);
}

// Opens the cursor's frame, relying on the click having already put the cursor there. With Ctrl or
// Shift held, two quick clicks are edits of the chosen set and open nothing.
void ui_browser_check_double_click(APP_STATE *app)
{
    if (!app || !bs.built || !bs.ctx) return;
    if (!q_gui_was_double_click(bs.ctx, bs.grid)) return;
    if (platform_mods_now() & (PLATFORM_MOD_CTRL | PLATFORM_MOD_SHIFT)) return;
    if (bs.cursor < 0 || bs.cursor >= bs.item_count) return;
    ui_shell_open_cursor(app);
}

// ---- the keys ----

/* The cursor actions: action id, step kind (0 one, 1 a row, 2 three rows,
 * 3 the whole grid) and direction. */
static const struct {
    const char *id;
    int kind, sign;
} CURSOR_KEYS[] = {
    {"cursor-left", 0, -1}, {"cursor-right", 0, 1}, {"cursor-up", 1, -1}, {"cursor-down", 1, 1},
    {"page-up", 2, -1},     {"page-down", 2, 1},    {"first", 3, -1},     {"last", 3, 1},
};


// Returns 0 when no action matches, so the key can be used elsewhere. Actions are tried in order
// and the first match ends the search, so a cursor action wins over a later one bound to the same
// key.
int ui_browser_handle_key(APP_STATE *app, const ALLEGRO_EVENT *event)
{
    if (!app || !event || event->type != ALLEGRO_EVENT_KEY_CHAR || !bs.built) return 0;
    const SHORTCUTS *keys = &app->shortcuts;
    for (const auto &c : CURSOR_KEYS) {
        const int i = shortcut_action_find(c.id);
        int extra = 0;
        if (i < 0 || !shortcut_event_matches(keys, i, event, &extra)) continue;
        int columns = bs.built ? q_gui_grid_columns(bs.ctx, bs.grid) : 1;
        // A column count below 1 would make the row steps zero and the up and down keys dead.
        if (columns < 1) columns = 1;
        // With 6 columns and 200 frames, down moves 6, page-down 18 and last 200, which
        // ui_browser_move_cursor clamps to frame 199.
        const int step = c.kind == 0 ? 1 : c.kind == 1 ? columns : c.kind == 2 ? 3 * columns : bs.item_count;
        ui_browser_move_cursor(c.sign * step, ui_browser_move_mods_from_keymod(extra));
        browser_redraw();
        return 1;
    }
    const int at = bs.cursor >= 0 && bs.cursor < bs.item_count ? bs.cursor : -1;
    if (shortcut_event_is_id(&app->shortcuts, "select-frame", event)) {
        // Without a valid cursor nothing is chosen, but the key still counts as handled.
        if (at >= 0) {
            choose_none();
            bs.items[at].chosen = 1;
            bs.chosen_count = 1;
            bs.anchor = at;
            bs.range_base_saved = 0;
        }
        after_change();
        return 1;
    }
    if (shortcut_event_is_id(&app->shortcuts, "toggle-selection", event)) {
        if (at >= 0) {
            // Only the cursor's frame flips; unlike a toggling click, no other frame is drawn into
            // the set.
            bs.items[at].chosen = !bs.items[at].chosen;
            count_chosen();
            bs.anchor = at;
            bs.range_base_saved = 0;
        }
        after_change();
        return 1;
    }
    if (shortcut_event_is_id(&app->shortcuts, "hdr-merge", event)) {
        ui_browser_open_hdr(app);
        browser_redraw();
        return 1;
    }
    if (shortcut_event_is_id(&app->shortcuts, "timelapse", event)) {
        ui_timelapse_show(app);
        browser_redraw();
        return 1;
    }
    if (shortcut_event_is_id(&app->shortcuts, "image-stack", event)) {
        ui_stack_show(app);
        browser_redraw();
        return 1;
    }
    if (shortcut_event_is_id(&app->shortcuts, "delete", event)) {
        ui_browser_ask_delete(app);
        browser_redraw();
        return 1;
    }
    static const char *const LABELS[] = {"label-red", "label-yellow", "label-green", "label-blue", "label-purple"};
    for (int k = 0; k < 5; k++)
        if (shortcut_event_is_id(&app->shortcuts, LABELS[k], event)) return ui_browser_mark_toggle(app, -1, k + 1, UI_BROWSER_KEEP_FLAG);
    // A flag of -1 means reject, so it cannot also mean "not given" as it does for rating and
    // label; the calls that set those pass UI_BROWSER_KEEP_FLAG instead.
    static const struct {
        const char *id;
        int flag;
    } FLAGS[] = {{"flag-pick", 1}, {"flag-reject", -1}, {"flag-clear", 0}};
    for (const auto &f : FLAGS)
        if (shortcut_event_is_id(&app->shortcuts, f.id, event)) return ui_browser_mark_toggle(app, -1, -1, f.flag);
    // Builds the ids rate-0 to rate-5. Rating 0 is a value of its own, distinct from the -1 passed
    // by the label and flag keys.
    for (int r = 0; r <= 5; r++) {
        char id[24];
        snprintf(id, sizeof id, "rate-%d", r);
        if (shortcut_event_is_id(&app->shortcuts, id, event)) return ui_browser_mark_toggle(app, r, -1, UI_BROWSER_KEEP_FLAG);
    }
    return 0;
}

// ---- what a question named ----

std::vector<BROWSER_NAMED> browser_named(const std::vector<int> &indices)
{
    std::vector<BROWSER_NAMED> out;
    out.reserve(indices.size());
    for (int i : indices) {
        // Indices outside the list are skipped, so the result can be shorter than the input.
        if (i < 0 || i >= bs.item_count) continue;
        const BROWSER_ENTRY &e = bs.items[i].entry;
        out.push_back({e.id, e.path ? e.path : "", e.version, e.size, e.mtime});
    }
    return out;
}

// A null path ends the loop before its first pass and gives -1. The index returned holds only as
// long as the item list is unchanged.
int browser_find_entry(const char *path, int version)
{
    for (int i = 0; path && i < bs.item_count; i++)
        if (bs.items[i].entry.version == version && strcmp(bs.items[i].entry.path, path) == 0) return i;
    return -1;
}
