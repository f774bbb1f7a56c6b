/* selftest_splash: the colour-splash self test on the real interface. The
 * huekeeper plug-in is shown in the Plugins section and switched on, which
 * turns the photograph grey; Add colour arms the pipette on a new colour
 * row and shows the photograph without the plug-in while picking; a click
 * on the most colourful spot keeps that colour, and Remove lets it go grey
 * again. The preview is measured at the picked spot at every stage.
 *
 * It keeps the open edit and hands it back at the end (the sidecar and
 * settings.json are put back by main). Meanwhile the photograph is shown
 * with its noise reduction off: nothing here looks at noise, and it is
 * most of what each of the test's renders would cost. UI thread, after start-up; prints
 * "splash: ..." lines and returns 0 (passed or skipped) or 1. */
#include "selftest.h"

#include <allegro5/allegro.h>
#include <cstdio>
#include <cstring>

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

const char ID[] = "huekeeper";

int failures;

void fail(const char *text)
{
    printf("  FAIL: %s\n", text);
    failures++;
}

/* The open edit's huekeeper slot, or NULL. */
const EDIT_PLUGIN_SLOT *slot_of_open(void)
{
    const EDIT_PARAMS *open = ui_develop_edit();
    const int i = open ? edit_plugin_find(open, ID) : -1;
    return i >= 0 ? &open->plugins[i] : nullptr;
}

/* The first colour's alpha of the open edit's slot; -1 without a slot. */
float first_alpha(void)
{
    const EDIT_PLUGIN_SLOT *slot = slot_of_open();
    return slot ? slot->colors[0][3] : -1.0f;
}

int widget_top(APP_STATE *app, int widget, float *top)
{
    float x, y, w, h;
    if (widget < 0 || !q_gui_widget_screen_rect(app->gui, widget, &x, &y, &w, &h)) return 0;
    *top = y;
    return 1;
}

void ensure_open(APP_STATE *app)
{
    ui_browser_tick(app);
    if (!selftest_ensure_photograph(app) && ui_browser_count() > 0) {
        const char *first = ui_browser_item_path(0);
        if (first) selftest_open_photograph(app, first);
    }
}

} // namespace

int selftest_splash(APP_STATE *app)
{
    failures = 0;
    if (!app || !app->gui || !app->display) {
        printf("splash: FAILED, there is no display\n");
        fflush(stdout);
        return 1;
    }
    ensure_open(app);
    const int plugin = plugin_host_find(ID);
    if (!selftest_ensure_photograph(app) || !ui_develop_edit() || plugin < 0) {
        printf("splash: SKIP, no photograph is open or the plugin is not installed\n");
        fflush(stdout);
        return 0;
    }

    /* the edit as it was, handed back at the end */
    EDIT_PARAMS *kept = new EDIT_PARAMS(*ui_develop_edit());
    const int had = edit_plugin_find(kept, ID);
    EDIT_PARAMS *plain = new EDIT_PARAMS(*kept);
    if (had >= 0) {
        plain->plugins[had].enabled = 0;
        for (int c = 0; c < EDIT_MAX_PLUGIN_COLORS; c++) plain->plugins[had].colors[c][3] = 0;
    }
    plain->noise_luminance = plain->noise_chroma = -1.0f;
    if (!edit_params_equal(plain, kept)) ui_develop_apply(app, plain, 15);
    delete plain;

    const int section = selftest_section_titled("Plugins");
    if (section >= 0) ui_adjust_open_section(app, section);
    ui_adjust_select_plugin(app, ID);
    ui_develop_zoom_fit(app);
    ui_shell_layout(app);
    selftest_wait_preview(app);

    float x, y, w, h;
    if (!selftest_photo_column(app, &x, &y, &w, &h) || !(w > 0)) {
        printf("  FAIL: the loupe has no rectangle\n");
        printf("splash: FAILED\n");
        fflush(stdout);
        delete kept;
        return 1;
    }
    /* a grid of 7 by 7 spots, read from one frame */
    float gx[49], gy[49];
    double gs[49];
    for (int j = 1; j <= 7; j++)
        for (int k = 1; k <= 7; k++) {
            gx[(j - 1) * 7 + k - 1] = x + (float)k * w / 8.0f;
            gy[(j - 1) * 7 + k - 1] = y + (0.25f + (float)j / 16.0f) * h;
        }
    selftest_saturations_at(app, gx, gy, 49, gs);
    float sx = 0, sy = 0;
    double best = -1;
    for (int i = 0; i < 49; i++)
        if (gs[i] > best) {
            best = gs[i];
            sx = gx[i];
            sy = gy[i];
        }
    printf("splash: the most colourful spot is at %.0f,%.0f, saturation %.3f\n", sx, sy, best);
    fflush(stdout);
    if (best < 0.15) {
        printf("splash: SKIP, nothing on this photograph is colourful enough to keep\n");
        ui_develop_apply(app, kept, 15);
        selftest_wait_preview(app);
        delete kept;
        fflush(stdout);
        return 0;
    }

    /* on, with nothing kept: grey */
    const int onoff = ui_adjust_plugin_widget(1), add = ui_adjust_plugin_widget(2), remove = ui_adjust_plugin_widget(3);
    selftest_scroll_to(app, onoff);
    selftest_click_at(app, onoff, 0.5f);
    selftest_wait_preview(app);
    const double on = selftest_saturation_at(app, sx, sy);
    printf("splash: switched on, the spot reads %.3f\n", on);
    if (on > 0.25 * best) fail("with no colour kept the spot must go grey");

    /* Add colour arms the pipette and shows the photograph as it was */
    selftest_scroll_to(app, add);
    selftest_click_at(app, add, 0.5f);
    selftest_wait_preview(app);
    const double s = selftest_saturation_at(app, sx, sy);
    selftest_hover(app, sx, sy);
    ALLEGRO_MOUSE_CURSOR *cursor = nullptr;
    q_gui_get_cursor(app->gui, &cursor);
    const int armed = ui_develop_picking_plugin_colour(ID, 0);
    const int pipette = app->cursor && cursor == app->cursor;
    printf("splash: after Add colour the pick is %s, the cursor is %s, the spot reads %.3f\n",
           armed ? "armed" : "not armed", pipette ? "the pipette" : "not the pipette", s);
    if (!armed) fail("Add colour must arm the pipette on the new colour");
    if (app->cursor && !pipette) fail("the cursor over the photograph must be the pipette while picking");
    if (s < 0.7 * best) fail("while picking, the photograph must be shown without the splash");

    /* the click keeps the colour under it */
    selftest_press(app, sx, sy);
    selftest_release(app, sx, sy);
    ALLEGRO_EVENT moved;
    memset(&moved, 0, sizeof moved);
    moved.type = ALLEGRO_EVENT_MOUSE_AXES;
    moved.mouse.x = (int)sx;
    moved.mouse.y = (int)sy;
    moved.mouse.display = app->display;
    ui_shell_update_pointer(app, &moved);
    selftest_wait_preview(app);
    const double p = selftest_saturation_at(app, sx, sy);
    const float alpha = first_alpha();
    const int picked = alpha > 0;
    printf("splash: picked %s, the spot reads %.3f\n", picked ? "a colour" : "nothing", p);
    if (!picked || ui_develop_picking_plugin_colour(nullptr, -1))
        fail("the click must put the colour in the list and disarm the pipette");
    if (p < 0.6 * best) fail("the picked colour must be kept where it was picked");

    /* the sliders that belong to no colour stand under Add colour */
    if (app->relayout) ui_shell_layout(app);
    draw_frame(app);
    if (app->options.shot_png[0]) selftest_shot(app, app->options.shot_png);
    float add_top = 0;
    const int add_placed = widget_top(app, add, &add_top);
    for (int n = 6; n <= 7; n++) {
        const int slider = ui_adjust_plugin_widget(10 + n);
        float top = 0;
        const int placed = slider >= 0 && q_gui_widget_is_visible(app->gui, slider) && widget_top(app, slider, &top);
        if (!placed || !add_placed || !(top > add_top)) {
            printf("  FAIL: slider %d must show under Add colour (at %.0f, Add colour at %.0f)\n", n, top, add_top);
            failures++;
        }
    }

    /* Remove: grey again */
    selftest_scroll_to(app, remove);
    selftest_click_at(app, remove, 0.5f);
    selftest_wait_preview(app);
    const double r = selftest_saturation_at(app, sx, sy);
    printf("splash: after Remove the colour's alpha is %.1f, the spot reads %.3f\n", first_alpha(), r);
    if (r > 0.25 * best) fail("with the colour removed the spot must go grey again");

    ui_develop_apply(app, kept, 15);
    selftest_wait_preview(app);
    delete kept;
    printf("splash: %s\n", failures ? "FAILED" : "ok");
    fflush(stdout);
    return failures ? 1 : 0;
}
