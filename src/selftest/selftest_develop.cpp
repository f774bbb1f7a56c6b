/* selftest_develop: the two self tests of the develop view that stand
 * beside the start-up: the levels test (raising the input black darkens
 * the preview, lowering the white brightens it, one undo takes the white
 * back) and the proof test (the soft-proof key proofs the view against a
 * press profile and the same key puts it back).
 *
 * Both read the preview from drawn frames in ten horizontal bands and
 * print their report on the standard output (see selftest.h). UI thread,
 * after start-up; no state of their own. */
#include "selftest.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "app/app_settings.h"
#include "app/app_state.h"
#include "edit/edit_params.h"
#include "input/shortcut.h"
#include "output/output.h"
#include "ui/ui_adjust.h"
#include "ui/ui_browser.h"
#include "ui/ui_develop.h"
#include "ui/ui_shell.h"

/* The shell's: the grid cursor's photograph into the loupe. */
void ui_shell_open_cursor(APP_STATE *app);

static double mean_of(const double bands[10])
{
    double sum = 0;
    for (int i = 0; i < 10; i++) sum += bands[i];
    return sum / 10.0;
}

static double sum_of(const double bands[10])
{
    return mean_of(bands) * 10.0;
}

/* The rgb levels of the open edit; neutral ones without a photograph. */
static EDIT_LEVELS open_levels(void)
{
    const EDIT_PARAMS *edit = ui_develop_edit();
    return edit ? edit->levels[0] : EDIT_LEVELS{};
}

/* The open sections back in the settings and the panel, saved. */
static void put_sections_back(APP_STATE *app, int sections)
{
    app->settings.panel_sections = sections;
    ui_adjust_set_open_sections(app, sections);
    app_settings_save(&app->settings);
}

int selftest_levels(APP_STATE *app)
{
    if (!app || !app->gui || !app->display) {
        printf("levels: FAILED, there is no display\n");
        return 1;
    }
    const int sections = app->settings.panel_sections;
    ui_browser_tick(app);
    if (!selftest_ensure_photograph(app)) {
        printf("levels: FAILED, no photograph opened\n");
        fflush(stdout);
        return 1;
    }
    int failures = 0;
    const int curve = selftest_section_titled("Curve");
    if (curve >= 0) ui_adjust_open_section(app, curve);
    ui_develop_zoom_fit(app);
    ui_shell_layout(app);
    selftest_wait_preview(app);
    double baseline[10], black[10], white[10];
    selftest_preview_bands(app, baseline);

    const int in_black = ui_adjust_levels_slider(0), in_white = ui_adjust_levels_slider(1);
    selftest_scroll_to(app, in_black);
    selftest_click_at(app, in_black, 0.33f);
    selftest_wait_preview(app);
    selftest_preview_bands(app, black);
    printf("levels: input black at %.2f\n", open_levels().in_black);
    fflush(stdout);
    if (selftest_forced_fault("levels", "the input black raised")) {
        printf("levels: FAILED\n");
        fflush(stdout);
        return 1; /* midway: the edit and the open sections stay as they are */
    }

    selftest_scroll_to(app, in_white);
    selftest_click_at(app, in_black, 0.01f);
    selftest_click_at(app, in_white, 0.6f);
    selftest_wait_preview(app);
    selftest_preview_bands(app, white);
    if (app->options.shot_png[0]) selftest_shot(app, app->options.shot_png);
    printf("levels: input black back at %.2f, input white at %.2f\n", open_levels().in_black,
           1.0f - open_levels().in_white_cut);
    printf("levels: preview brightness %.1f, with black raised %.1f, with white lowered %.1f\n", mean_of(baseline),
           mean_of(black), mean_of(white));
    if (!(sum_of(black) < sum_of(baseline) - 1.0 && sum_of(white) > sum_of(baseline) + 1.0)) {
        printf("  FAIL: raising the input black must darken, lowering the white brighten\n");
        failures++;
    }

    if (ui_develop_undo(app)) ui_adjust_refresh(app);
    printf("levels: after one undo the input white is %.2f\n", 1.0f - open_levels().in_white_cut);
    if (open_levels().in_white_cut != 0.0f) {
        printf("  FAIL: one undo must take the input white back\n");
        failures++;
    }
    for (;;) {
        const EDIT_LEVELS now = open_levels();
        if (edit_levels_is_neutral(&now) || !ui_develop_undo(app)) break;
        ui_adjust_refresh(app);
    }
    put_sections_back(app, sections);
    printf("levels: %s\n", failures ? "FAILED" : "ok");
    fflush(stdout);
    return failures ? 1 : 0;
}

// ---- the proof test ----

static const char *const PRESS_PROFILES[] = {
    "/usr/share/color/icc/colord/FOGRA39L_coated.icc",
    "/usr/share/color/icc/ghostscript/default_cmyk.icc",
};

static const char *press_profile(void)
{
    for (const char *path : PRESS_PROFILES) {
        struct stat sb;
        if (stat(path, &sb) == 0 && S_ISREG(sb.st_mode)) return path;
    }
    return nullptr;
}

static int soft_proof_action(void)
{
    for (int i = 0; i < SHORTCUT_ACTIONS; i++)
        if (strcmp(shortcut_action_id(i), "soft-proof") == 0) return i;
    return -1;
}

/* The sum over the bands of how far the means and spreads moved. */
static double moved(const double am[10], const double as[10], const double bm[10], const double bs[10])
{
    double d = 0;
    for (int i = 0; i < 10; i++) d += fabs(am[i] - bm[i]) + fabs(as[i] - bs[i]);
    return d;
}

int selftest_proof(APP_STATE *app)
{
    const char *profile = press_profile();
    if (!profile || !proof_available()) {
        printf("proof: SKIP, %s\n", !profile ? "no press profile installed" : "built without lcms2");
        fflush(stdout);
        return 0;
    }
    if (!app || !app->gui || !app->display) {
        printf("proof: FAILED, there is no display\n");
        return 1;
    }
    APP_SETTINGS *st = &app->settings;
    char saved_profile[sizeof st->proof_profile];
    snprintf(saved_profile, sizeof saved_profile, "%s", st->proof_profile);
    const int32_t saved_intent = st->proof_intent, saved_gamut = st->proof_gamut;
    ui_browser_tick(app);
    if (!selftest_ensure_photograph(app)) {
        printf("proof: FAILED, no photograph opened\n");
        fflush(stdout);
        return 1;
    }
    snprintf(st->proof_profile, sizeof st->proof_profile, "%s", profile);
    st->proof_intent = 1;
    st->proof_gamut = 1;
    if (ui_browser_cursor_path()) ui_shell_open_cursor(app);
    ui_develop_zoom_fit(app);
    ui_shell_layout(app);
    selftest_wait_preview(app);
    double before_m[10], before_s[10], on_m[10], on_s[10], off_m[10], off_s[10];
    selftest_preview_bands_rgb(app, before_m, before_s);

    int failures = 0;
    const int action = soft_proof_action();
    selftest_shortcut(app, action);
    selftest_wait_preview(app);
    selftest_preview_bands_rgb(app, on_m, on_s);
    if (app->options.shot_png[0]) selftest_shot(app, app->options.shot_png);
    char status[APP_STATUS_SIZE];
    snprintf(status, sizeof status, "%s", app->status);
    printf("proof: %s\n", status);
    fflush(stdout);
    if (selftest_forced_fault("proof", "the proof on")) {
        printf("proof: FAILED\n");
        fflush(stdout);
        return 1; /* midway: the proof and its settings stay as they are */
    }

    selftest_shortcut(app, action);
    selftest_wait_preview(app);
    selftest_preview_bands_rgb(app, off_m, off_s);
    const double on = moved(on_m, on_s, before_m, before_s), back = moved(off_m, off_s, before_m, before_s);
    printf("proof: the view moved by %.1f with the proof on, and is %.2f from where it was after\n", on, back);
    if (on < 1.0 || !strstr(status, "proof")) {
        printf("  FAIL: S must proof the view and say against what\n");
        failures++;
    }
    if (ui_develop_soft_proof() || back > 0.05) {
        printf("  FAIL: S again must put the view back exactly\n");
        failures++;
    }
    snprintf(st->proof_profile, sizeof st->proof_profile, "%s", saved_profile);
    st->proof_intent = saved_intent;
    st->proof_gamut = saved_gamut;
    printf("proof: %s\n", failures ? "FAILED" : "ok");
    fflush(stdout);
    return failures ? 1 : 0;
}
