/* ui_sections: the "Panel sections" window (see ui_sections.h): a list of
 * the panel's sections in their order, "(hidden)" after those left out,
 * and the buttons that move, hide and reset them.
 *
 * UI thread only. The order it works on is always complete - the settings'
 * panel_order parsed, unknown keys and repeats dropped, the sections it
 * does not name appended - and every change is saved at once; there is no
 * cancel. */
#include "ui/ui_sections.h"

#include <cstdio>
#include <cstring>

#include "app/app_settings.h"
#include "app/app_state.h"
#include "q_gui.h"
#include "q_log.h"
#include "ui/ui_adjust.h"
#include "ui/ui_shell.h"

// Layout lengths are for a scale of 1 and get multiplied by the UI scale where they are used.
// Across, the list ends at 8 + 246 = 254 and the buttons start at 380 - 8 - 110 = 262, which
// leaves one margin between them.
#define ROW_H 24.0f
#define MARGIN 8.0f
#define WIN_W 380.0f
#define LIST_W 246.0f
#define BUTTON_W 110.0f

namespace {
// The fields other than built hold usable ids only while built is 1, so the functions below test
// it before they touch a widget.
struct SECTIONS_WINDOW {
    int built;
    int window, list;
    int button[5]; /* Up, Down, Show or hide, Default, Close */
};
SECTIONS_WINDOW sw = {0, -1, -1, {-1, -1, -1, -1, -1}};

// A missing state or a scale of zero or less counts as 1, so the window never gets an empty size.
float scale(const APP_STATE *app)
{
    return app && app->ui_scale > 0 ? app->ui_scale : 1.0f;
}

/* The full order of the settings. */
void current_order(const APP_STATE *app, int order[ADJUST_SECTION_COUNT])
{
    // The parse returns how many entries it filled. With 0 the loop below writes 0, 1, 2 and so
    // on, and with a full parse it has nothing to do.
    const int n = ui_adjust_parse_section_order(app->settings.panel_order, order, ADJUST_SECTION_COUNT);
    for (int i = n; i < ADJUST_SECTION_COUNT; i++) order[i] = i;
}

// The caller changes app->settings first. The list is not refilled here, so a caller with the
// window showing calls fill afterwards, as the button callback does.
void save_and_apply(APP_STATE *app)
{
    app_settings_save(&app->settings);
    ui_adjust_apply_section_order(app);
}

/* Fills the list in the current order and selects entry select (the last
 * when beyond the end). */
void fill(APP_STATE *app, int select)
{
    // app and app->gui are used unchecked, so callers test both first.
    Q_GUI_CTX *ctx = app->gui;
    int order[ADJUST_SECTION_COUNT];
    current_order(app, order);
    q_gui_listbox_clear(ctx, sw.list);
    for (int i = 0; i < ADJUST_SECTION_COUNT; i++) {
        char text[96];
        // The bit is looked up by section number, not by list position: a panel_hidden of 4 marks
        // section 2 wherever it stands in the order.
        snprintf(text, sizeof text, "%s%s", ui_adjust_section_name(order[i]),
                 (app->settings.panel_hidden >> order[i]) & 1 ? "  (hidden)" : "");
        q_gui_listbox_add_item(ctx, sw.list, text);
    }
    if (select >= ADJUST_SECTION_COUNT) select = ADJUST_SECTION_COUNT - 1;
    if (select >= 0) q_gui_listbox_set_selected(ctx, sw.list, select, 1);
    q_gui_mark_dirty(ctx);
}
} // namespace

int ui_sections_build(APP_STATE *app)
{
    if (!app || !app->gui) return -1;
    if (sw.built) {
        q_log(LOG_ERR, "ui_sections_build called twice");
        return -1;
    }
    Q_GUI_CTX *ctx = app->gui;
    const float s = scale(app);
    // With fifteen rows the list is 15 * 24 = 360 high and ends at 368. Close starts a margin
    // lower, at 376, and ends at 400, and one more margin gives 408.
    const int window = ui_shell_popup_window(ctx, "Panel sections", WIN_W * s, 408 * s, UI_POPUP_CONTENT_H, NULL, NULL);
    if (window < 0) return -1;
    const int list = q_gui_add_listbox(ctx, window, MARGIN * s, MARGIN * s, LIST_W * s,
                                       ADJUST_SECTION_COUNT * ROW_H * s, 1, NULL, app);
    // The order of this table is the order of sw.button, and the click callback tells the buttons
    // apart by that index, so a reordering here must be made there too.
    static const struct {
        const char *label, *tip;
        float y;
    } buttons[5] = {
        {"Up", "Move the selected section up the panel", 8},
        {"Down", "Move it down", 40},
        {"Show or hide", "Leave it out of the panel, or put it back. What it holds is kept", 72},
        {"Default", "The program's own order, every section shown", 104},
        {"Close", NULL, 376},
    };
    int ids[5];
    int ok = list >= 0;
    for (int i = 0; i < 5; i++) {
        ids[i] = q_gui_add_button(ctx, window, buttons[i].label, (WIN_W - MARGIN - BUTTON_W) * s, buttons[i].y * s,
                                  BUTTON_W * s, ROW_H * s, 0, ui_sections_on_button, app);
        if (ids[i] < 0) ok = 0;
        else if (buttons[i].tip) q_gui_widget_set_tooltip(ctx, ids[i], buttons[i].tip);
    }
    // Closed before the result is tested, so a failed build leaves no open window behind either.
    q_gui_close_window(ctx, window);
    if (!ok) return -1;
    // The record is filled only once every widget exists, with built set last, so the other
    // functions see a whole window or none.
    sw.window = window;
    sw.list = list;
    memcpy(sw.button, ids, sizeof ids);
    sw.built = 1;
    return 0;
}

void ui_sections_centre(APP_STATE *app)
{
    if (!sw.built || !app || !app->gui) return;
    Q_GUI_CTX *ctx = app->gui;
    Q_GUI_WINDOW *w = q_gui_get_window(ctx, sw.window);
    if (!w) return;
    // A 380 wide window on a 1920 wide display goes to x = 770. On a 300 wide one the sum gives
    // -40, which becomes 0, so the left edge stays in view.
    const float x = (ctx->display_w - w->w) / 2.0f, y = (ctx->display_h - w->h) / 2.0f;
    q_gui_window_set_rect(ctx, sw.window, x > 0 ? x : 0, y > 0 ? y : 0, w->w, w->h);
}

void ui_sections_show(APP_STATE *app)
{
    if (!sw.built || !app || !app->gui) return;
    fill(app, 0);
    ui_sections_centre(app);
    q_gui_open_window(app->gui, sw.window);
    q_gui_raise_window(app->gui, sw.window);
    q_gui_mark_dirty(app->gui);
}

void ui_sections_hide(APP_STATE *app)
{
    if (!sw.built || !app || !app->gui) return;
    q_gui_close_window(app->gui, sw.window);
    q_gui_mark_dirty(app->gui);
}

int ui_sections_is_open(APP_STATE *app)
{
    return sw.built && app && app->gui && q_gui_window_is_open(app->gui, sw.window);
}

int ui_sections_window(void)
{
    return sw.built ? sw.window : -1;
}

int ui_sections_move(APP_STATE *app, int index, int delta)
{
    const int to = index + delta;
    if (!app || index < 0 || index >= ADJUST_SECTION_COUNT || to < 0 || to >= ADJUST_SECTION_COUNT) return -1;
    int order[ADJUST_SECTION_COUNT];
    current_order(app, order);
    const int t = order[index];
    // A swap, not a shift: index 5 with delta -2 exchanges entries 5 and 3 and leaves 4 alone.
    order[index] = order[to];
    order[to] = t;
    ui_adjust_format_section_order(order, ADJUST_SECTION_COUNT, app->settings.panel_order,
                                   sizeof app->settings.panel_order);
    save_and_apply(app);
    return to;
}

void ui_sections_set_hidden(APP_STATE *app, int section, int hidden)
{
    if (!app || section < 0 || section >= ADJUST_SECTION_COUNT) return;
    // Section 3 is the bit of value 8. Setting or clearing it leaves the other sections' bits as
    // they were.
    if (hidden) app->settings.panel_hidden |= 1 << section;
    else app->settings.panel_hidden &= ~(1 << section);
    save_and_apply(app);
}

void ui_sections_reset(APP_STATE *app)
{
    if (!app) return;
    app->settings.panel_order[0] = 0;
    app->settings.panel_hidden = 0;
    save_and_apply(app);
}

void ui_sections_on_button(int widget, void *user)
{
    APP_STATE *app = static_cast<APP_STATE *>(user);
    if (!sw.built || !app || !app->gui) return;
    // Close and Default are handled before the selection is read, since they work with nothing
    // selected.
    if (widget == sw.button[4]) {
        ui_sections_hide(app);
        return;
    }
    if (widget == sw.button[3]) {
        ui_sections_reset(app);
        fill(app, 0);
        return;
    }
    const int at = q_gui_listbox_get_selected(app->gui, sw.list);
    if (at < 0 || at >= ADJUST_SECTION_COUNT) {
        app_state_set_status(app, "choose a section in the list first");
        return;
    }
    if (widget == sw.button[0] || widget == sw.button[1]) {
        // The selection follows the moved section. At either end the move returns -1, nothing is
        // saved and the same entry stays selected.
        const int to = ui_sections_move(app, at, widget == sw.button[0] ? -1 : 1);
        fill(app, to >= 0 ? to : at);
    } else if (widget == sw.button[2]) {
        // The list gives a position while the hidden bits go by section, so the position is
        // translated through the current order.
        int order[ADJUST_SECTION_COUNT];
        current_order(app, order);
        const int section = order[at];
        ui_sections_set_hidden(app, section, !((app->settings.panel_hidden >> section) & 1));
        // The selection steps to the next entry, so repeated clicks walk down the list; on the
        // last entry it stays.
        fill(app, at + 1 < ADJUST_SECTION_COUNT ? at + 1 : at);
    }
}

int ui_sections_list(void)
{
    return sw.built ? sw.list : -1;
}

int ui_sections_button(int which)
{
    return sw.built && which >= 0 && which < 5 ? sw.button[which] : -1;
}

void _ui_sections_forget(void)
{
    // Only the record is reset, and no widget is destroyed. With built back at 0 the next build is
    // accepted.
    sw = SECTIONS_WINDOW{0, -1, -1, {-1, -1, -1, -1, -1}};
}
