/* selftest_claims: every control of the main window and of each panel
 * section is pressed, router only, and the router's route tells which part
 * of the interface took the press: the grid's scrollbar, the ten buttons
 * under the photograph, and every slider each section shows. A press the
 * router kept (for the photograph, a divider, the curve) or a control
 * without a rectangle counts as a failure. UI thread, after start-up; it
 * leaves the loupe at fit and the first section open. */
#include <cstdio>

#include "app/app_loop.h"
#include "app/app_state.h"
#include "q_gui.h"
#include "selftest/selftest.h"
#include "ui/ui_adjust.h"
#include "ui/ui_browser.h"
#include "ui/ui_develop.h"
#include "ui/ui_shell.h"

/* The slider is shown and has a width to press. */
static int slider_shown(APP_STATE *app, int widget)
{
    const Q_GUI_WIDGET *w = widget >= 0 ? q_gui_get_widget(app->gui, widget) : nullptr;
    float x, y, width = 0, h;
    return w && w->visible && q_gui_widget_screen_rect(app->gui, widget, &x, &y, &width, &h) && width > 0;
}

int selftest_claims(APP_STATE *app)
{
    APP_SETTINGS *st = &app->settings;
    st->fold_folders = st->fold_thumbs = st->fold_panel = 0;
    ui_shell_layout(app);
    ui_browser_tick(app);
    selftest_wait_develop(app);
    if (!selftest_ensure_photograph(app)) {
        printf("claims: SKIP, no photograph is open\n");
        return 0;
    }
    ui_develop_zoom_actual(app);
    ui_shell_layout(app);
    draw_frame(app);
    printf("claims: everywhere\n");
    int probes = 0, reached = 0;
    /* a grid that fits its column keeps its hidden bar just right of it,
     * on the divider's grab band: there is nothing there to press */
    if (ui_browser_grid_has_scrollbar()) {
        probes++;
        reached += selftest_claim_probe(app, ui_browser_grid_scrollbar(), "the grid's scrollbar");
    } else {
        printf("  %-28s is hidden, the grid fits its column\n", "the grid's scrollbar");
    }
    for (int i = 0; i < ADJUST_TOOLBAR_COUNT; i++) {
        char what[32];
        snprintf(what, sizeof what, "the button row's %d", i + 1);
        probes++;
        reached += selftest_claim_probe(app, ui_adjust_toolbar_button(i), what);
    }
    for (int section = 0; section < ADJUST_SECTION_COUNT; section++) {
        ui_adjust_open_section(app, section);
        ui_shell_layout(app);
        draw_frame(app);
        const char *title = ui_adjust_section_name(section);
        printf("claims: the %s section\n", title ? title : "?");
        int sliders = 0;
        for (int row = 0; row < ADJUST_SLIDER_COUNT; row++) {
            const int widget = ui_adjust_slider_widget(row);
            if (!slider_shown(app, widget)) continue;
            char what[32];
            snprintf(what, sizeof what, "slider %d", row);
            probes++;
            sliders++;
            reached += selftest_claim_probe(app, widget, what);
        }
        if (!sliders) printf("  no sliders in this section\n");
        probes++;
        reached += selftest_claim_probe(app, ui_adjust_toolbar_button(0), "the button row's 1");
    }
    const int failed = probes - reached;
    ui_develop_zoom_fit(app);
    ui_adjust_open_section(app, 0);
    ui_shell_layout(app);
    printf("claims: %s\n", failed ? "FAILED" : "ok");
    return failed != 0;
}
