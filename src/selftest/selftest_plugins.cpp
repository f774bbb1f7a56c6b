/* selftest_plugins: the plug-in list of the adjustment panel on the real
 * interface. The list is sorted without regard to case; three wheel
 * notches over its open list scroll it, so that a click on its second row
 * picks the fifth entry; and the silverdust plug-in's On/Off switch
 * follows the photograph through two presses and two undos.
 *
 * It leaves the edit as the undos leave it (silverdust off) and whichever
 * plug-in the list picked shown; main puts the sidecar and settings.json
 * back. UI thread, after start-up; prints "plugins: ..." lines and returns
 * 0 (passed or skipped) or 1. */
#include "selftest.h"

#include <allegro5/allegro.h>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "app/app_loop.h"
#include "app/app_state.h"
#include "edit/edit_params.h"
#include "plugin/plugin_host.h"
#include "q_gui.h"
#include "ui/ui_adjust.h"
#include "ui/ui_browser.h"
#include "ui/ui_develop.h"
#include "ui/ui_shell.h"

namespace {

const char ID[] = "silverdust";

int failures;

void fail(const char *text)
{
    printf("  FAIL: %s\n", text);
    failures++;
}

/* Whether the open edit holds a silverdust slot that is on. */
int uses(void)
{
    const EDIT_PARAMS *open = ui_develop_edit();
    const int i = open ? edit_plugin_find(open, ID) : -1;
    return i >= 0 && open->plugins[i].enabled;
}

/* A motion event at the point with a wheel change of dz (none: x motion
 * 1), router then toolkit. */
void motion(APP_STATE *app, float x, float y, int dz)
{
    ALLEGRO_EVENT e;
    memset(&e, 0, sizeof e);
    e.type = ALLEGRO_EVENT_MOUSE_AXES;
    e.mouse.x = (int)x;
    e.mouse.y = (int)y;
    e.mouse.dz = dz;
    selftest_send_mouse(app, &e);
}

/* Step 3: the wheel over the open list scrolls it. */
void wheel_check(APP_STATE *app, int combo)
{
    const float H = (float)al_get_display_height(app->display);
    ui_shell_layout(app);
    selftest_scroll_to(app, combo);
    draw_frame(app);
    float x, y, w, h;
    if (!q_gui_widget_screen_rect(app->gui, combo, &x, &y, &w, &h)) {
        fail("the plugin list has no rectangle");
        return;
    }
    selftest_click_at(app, combo, 0.3f);
    const float top = y + h + 6 * h <= H ? y + h : y - 6 * h;
    const float px = x + 0.3f * w, py = top + 1.5f * h;
    motion(app, px, py, 0);
    for (int notch = 0; notch < 3; notch++) motion(app, px, py, -1);
    selftest_press(app, px, py);
    selftest_release(app, px, py);
    draw_frame(app);
    const int picked = q_gui_combobox_get_selected(app->gui, combo);
    const char *text = picked >= 0 ? q_gui_combobox_get_item_text(app->gui, combo, picked) : nullptr;
    printf("plugins: three wheel notches over the second row, then a click there, picked %d %s\n", picked,
           text ? text : "?");
    if (picked != 4) fail("the wheel must scroll the open list, so the click picks the fifth");
}

} // namespace

int selftest_plugins(APP_STATE *app)
{
    failures = 0;
    if (!app || !app->gui || !app->display) {
        printf("plugins: FAILED, there is no display\n");
        fflush(stdout);
        return 1;
    }
    ui_browser_tick(app);
    if (!selftest_ensure_photograph(app) && ui_browser_count() > 0) {
        const char *first = ui_browser_item_path(0);
        if (first) selftest_open_photograph(app, first);
    }
    if (!selftest_ensure_photograph(app) || !ui_develop_edit()) {
        printf("plugins: SKIP, no photograph is open\n");
        fflush(stdout);
        return 0;
    }
    if (plugin_host_find(ID) < 0) {
        printf("plugins: SKIP, the silverdust plugin is not installed\n");
        fflush(stdout);
        return 0;
    }

    const int section = selftest_section_titled("Plugins");
    if (section >= 0) ui_adjust_open_section(app, section);
    const int combo = ui_adjust_plugin_widget(0);
    const int count = combo >= 0 ? q_gui_combobox_get_count(app->gui, combo) : 0;
    for (int i = 0; i < count; i++) {
        const char *text = q_gui_combobox_get_item_text(app->gui, combo, i);
        printf("plugins: listed %d %s\n", i, text ? text : "?");
        const char *before = i > 0 ? q_gui_combobox_get_item_text(app->gui, combo, i - 1) : nullptr;
        if (i > 0 && strcasecmp(before ? before : "", text ? text : "") > 0)
            fail("the list is not in alphabetical order");
    }
    fflush(stdout);
    if (count > 6 && ui_adjust_select_plugin(app, "onepass")) wheel_check(app, combo);

    if (uses()) {
        EDIT_PARAMS *off = new EDIT_PARAMS(*ui_develop_edit());
        off->plugins[edit_plugin_find(off, ID)].enabled = 0;
        ui_develop_apply(app, off, 0);
        delete off;
    }
    if (!ui_adjust_select_plugin(app, ID)) {
        printf("  FAIL: the silverdust plugin could not be shown\n");
        printf("plugins: FAILED\n");
        fflush(stdout);
        return 1;
    }
    ui_shell_layout(app);
    draw_frame(app);

    const int onoff = ui_adjust_plugin_widget(1);
    for (int step = 0; step <= 4; step++) {
        if (step == 1 || step == 3) {
            selftest_scroll_to(app, onoff);
            if (!selftest_click_at(app, onoff, 0.5f)) {
                fail("the switch has no rectangle to press");
                break;
            }
        } else if (step == 2 || step == 4) {
            if (!ui_develop_undo(app)) fail("switching a plugin on left nothing to undo");
            ui_adjust_refresh(app);
            draw_frame(app);
        }
        const int on = uses();
        const char *label = q_gui_button_get_label(app->gui, onoff);
        const int pressed = q_gui_button_is_toggled(app->gui, onoff);
        printf("plugins: step %d, the photograph %s it, the switch reads %s%s\n", step, on ? "uses" : "does not use",
               label ? label : "", pressed ? ", pressed" : "");
        const int should = step == 1 || step == 3;
        if (on != should) fail("the press and the undo did not switch the plugin");
        if (on && (!label || strcmp(label, "On") != 0 || !pressed))
            fail("the switch must read On and be pressed");
        else if (!on && (!label || strcmp(label, "Off") != 0 || pressed))
            fail("the switch must read Off and not be pressed");
    }
    printf("plugins: %s\n", failures ? "FAILED" : "ok");
    fflush(stdout);
    return failures ? 1 : 0;
}
