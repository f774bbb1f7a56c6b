/* selftest_straighten: the crop panel's straighten row and the Pick white
 * button on a RAW photograph. Three quarters along the Angle slider must
 * turn the photograph by about 22.5 degrees; the level tool must turn a
 * drawn slanting line level on the screen; a white picked on a light patch
 * must bring that patch close to grey.
 *
 * Works on the photograph the loupe has open (a RAW file of the grid when
 * the open one is not) and undoes everything it did: the angle, then the
 * white balance, then what it set aside for speed (the noise reduction and
 * the reduced preview's edge); it leaves the crop tool off. UI thread,
 * after start-up; prints "straighten: ..." lines (see selftest.h) and
 * returns 0 or 1. */
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/app_loop.h"
#include "app/app_state.h"
#include "edit/edit_params.h"
#include "q_gui.h"
#include "raw/img_kind.h"
#include "selftest/selftest.h"
#include "ui/ui_adjust.h"
#include "ui/ui_browser.h"
#include "ui/ui_crop.h"
#include "ui/ui_develop.h"
#include "ui/ui_shell.h"

namespace {

const float PI_F = 3.1415927f;

int is_raw(const char *path)
{
    return path && img_kind_is_raw(img_kind_of_path(path));
}

/* The first grid entry that is a RAW file, -1 for none. */
int first_raw_entry(void)
{
    for (int i = 0; i < ui_browser_count(); i++)
        if (is_raw(ui_browser_item_path(i))) return i;
    return -1;
}

/* A press and release at fraction of a slider's usable track: the part the
 * handle's centre runs over, the slider less a handle radius at each end.
 * 0 when the slider has no rectangle. */
int click_slider(APP_STATE *app, int slider, float fraction)
{
    if (!app || !app->gui || slider < 0) return 0;
    if (app->display) draw_frame(app);
    float x, y, w, h, pos, r;
    if (!q_gui_widget_screen_rect(app->gui, slider, &x, &y, &w, &h)) return 0;
    if (!q_gui_slider_handle_geometry(app->gui, slider, &pos, &r)) r = 0;
    const float px = x + r + fraction * (w - 2 * r), py = y + h / 2;
    selftest_press(app, px, py);
    selftest_release(app, px, py);
    if (app->display) draw_frame(app);
    return 1;
}

float open_straighten(void)
{
    const EDIT_PARAMS *e = ui_develop_edit();
    return e ? e->straighten : 0.0f;
}

/* Undoes (refreshing the panel) until done() holds or nothing is left. */
void undo_until(APP_STATE *app, int (*done)(const EDIT_PARAMS *edit))
{
    for (int guard = 0; guard < 256; guard++) {
        const EDIT_PARAMS *e = ui_develop_edit();
        if (!e || done(e) || !ui_develop_undo(app)) break;
        ui_adjust_refresh(app);
    }
}

double spread_of(const double c[3])
{
    return std::fmax(c[0], std::fmax(c[1], c[2])) - std::fmin(c[0], std::fmin(c[1], c[2]));
}

/* The mean R, G and B bytes of the 7 x 7 square around each of the 49
 * spots (x + k w/8, y + j h/8 for j and k 1..7), row by row, all read from
 * one drawn frame; ok[i] is 0 where nothing was read. */
void spot_means(APP_STATE *app, float x, float y, float w, float h, double rgb[49][3], int ok[49])
{
    float rects[49][4];
    for (int i = 0; i < 49; i++) {
        rects[i][0] = x + (float)(i % 7 + 1) * w / 8 - 3;
        rects[i][1] = y + (float)(i / 7 + 1) * h / 8 - 3;
        rects[i][2] = rects[i][3] = 7;
    }
    selftest_means_rgb(app, rects, 49, rgb, ok);
}

/* Where to pick white: the brightest of the 49 spots of the photograph
 * column (x + k w/8, y + j h/8 for j and k 1..7) that is light and close
 * to grey (its 7 x 7 mean between 120 and 245 in every channel, a spread
 * of at most a fifth of its brightest channel) and not already grey (a
 * spread of 3 or more); *x, *y are kept when none is. A white picked on a
 * saturated colour cannot come out grey through temperature and tint
 * alone. */
void light_patch(APP_STATE *app, float x, float y, float w, float h, float *sx, float *sy)
{
    double best = -1;
    double means[49][3];
    int ok[49];
    spot_means(app, x, y, w, h, means, ok);
    for (int j = 1; j <= 7; j++)
        for (int k = 1; k <= 7; k++) {
            const float px = x + (float)k * w / 8, py = y + (float)j * h / 8;
            const int i = (j - 1) * 7 + (k - 1);
            if (!ok[i]) continue;
            const double *c = means[i];
            const double lo = std::fmin(c[0], std::fmin(c[1], c[2])), hi = std::fmax(c[0], std::fmax(c[1], c[2]));
            const double spread = spread_of(c), mean = (c[0] + c[1] + c[2]) / 3;
            if (lo < 120 || hi > 245 || spread > 0.2 * hi || spread < 3 || mean <= best) continue;
            best = mean;
            *sx = px;
            *sy = py;
        }
}

int fail(const char *text)
{
    printf("  FAIL: %s\n", text);
    return 1;
}

void no_raw(void)
{
    printf("straighten: FAILED, no RAW photograph opened\n");
    fflush(stdout);
}

} // namespace

int selftest_straighten(APP_STATE *app)
{
    if (!app || !app->gui || !app->display) {
        printf("straighten: FAILED, there is no display\n");
        return 1;
    }
    ui_browser_tick(app);
    if (!selftest_ensure_photograph(app)) {
        no_raw();
        return 1;
    }
    if (!is_raw(ui_develop_path())) {
        const int entry = first_raw_entry();
        if (entry < 0 || !ui_browser_choose(app, entry, 0, 0)) {
            no_raw();
            return 1;
        }
        ui_browser_tick(app);
        if (!selftest_wait_develop(app) || !is_raw(ui_develop_path())) {
            no_raw();
            return 1;
        }
    }
    if (!selftest_ensure_photograph(app)) {
        no_raw();
        return 1;
    }
    int failures = 0;
    SELFTEST_ASIDE off;
    selftest_set_aside(app, &off, 0);

    // ---- the Angle slider ----
    ui_develop_set_crop_mode(app, 1);
    ui_develop_zoom_fit(app);
    ui_shell_layout(app);
    selftest_wait_preview(app);
    const int angle = ui_crop_angle_slider();
    click_slider(app, angle, 0.75f);
    selftest_wait_preview(app);
    printf("straighten: the slider set %.2f degrees\n", open_straighten());
    if (!(open_straighten() >= 20.0f && open_straighten() <= 25.0f))
        failures += fail("three quarters along the angle slider is about 22.5 degrees");
    selftest_click_at(app, angle, 0.5f);
    selftest_wait_preview(app);

    // ---- the level tool ----
    float cx = 0, cy = 0, cw = 0, ch = 0;
    ui_shell_column_rect(2, &cx, &cy, &cw, &ch);
    const float p1x = cx + 0.3f * cw, p1y = cy + 0.5f * ch;
    const float p2x = p1x + 0.4f * cw, p2y = p1y + 0.04f * cw;
    float u1 = 0, v1 = 0, u2 = 0, v2 = 0;
    ui_develop_screen_to_image(p1x, p1y, &u1, &v1);
    ui_develop_screen_to_image(p2x, p2y, &u2, &v2);
    selftest_click_at(app, ui_crop_level_button(), 0.5f);
    if (!ui_develop_straighten()) failures += fail("Level must arm the level tool");
    selftest_hover(app, p1x, p1y); /* the pointer comes over the photograph first, as a hand's would */
    selftest_drag(app, p1x, p1y, p2x, p2y);
    selftest_wait_preview(app);
    float s1x = 0, s1y = 0, s2x = 0, s2y = 0;
    ui_develop_image_to_screen(u1, v1, &s1x, &s1y);
    ui_develop_image_to_screen(u2, v2, &s2x, &s2y);
    const float drawn = std::atan2(p2y - p1y, p2x - p1x) * 180.0f / PI_F;
    const float apart = std::fabs(s2y - s1y);
    printf("straighten: a line at %.2f degrees gave an angle of %.2f; its ends are now %.1f pixels apart in "
           "height\n",
           drawn, open_straighten(), apart);
    if (ui_develop_straighten() || !(apart <= 2.0f))
        failures += fail("after levelling, the line's two ends must be level");

    ui_develop_set_crop_mode(app, 0);
    undo_until(app, [](const EDIT_PARAMS *e) { return e->straighten == 0.0f ? 1 : 0; });
    selftest_wait_preview(app);

    // ---- Pick white ----
    const int basic = selftest_section_titled("Basic");
    if (basic >= 0) ui_adjust_open_only(app, basic);
    ui_shell_layout(app);
    selftest_wait_preview(app);
    ui_shell_column_rect(2, &cx, &cy, &cw, &ch);
    float sx = cx + 0.5f * cw, sy = cy + 0.35f * ch;
    double before[3] = {0, 0, 0}, after[3] = {0, 0, 0};
    light_patch(app, cx, cy, cw, ch, &sx, &sy);
    selftest_mean_rgb(app, sx - 3, sy - 3, 7, 7, before);
    printf("straighten: picking white at %.0f,%.0f\n", sx, sy);
    const int pick = ui_adjust_pick_white_button();
    selftest_scroll_to(app, pick);
    selftest_click_at(app, pick, 0.5f);
    if (!ui_develop_pick_white()) failures += fail("Pick white must arm the pick");
    selftest_hover(app, sx, sy);
    selftest_press(app, sx, sy);
    selftest_release(app, sx, sy);
    selftest_wait_preview(app);
    selftest_mean_rgb(app, sx - 3, sy - 3, 7, 7, after);
    if (app->options.shot_png[0]) selftest_shot(app, app->options.shot_png);
    auto spread = spread_of;
    const EDIT_PARAMS *e = ui_develop_edit();
    const float temperature = e ? e->temperature : 0.0f, tint = e ? e->tint : 0.0f;
    printf("straighten: the white pick set %.0f K, tint %.1f; the spot went from %.0f %.0f %.0f (spread %.1f) "
           "to %.0f %.0f %.0f (spread %.1f)\n",
           temperature, tint, before[0], before[1], before[2], spread(before), after[0], after[1], after[2],
           spread(after));
    if (ui_develop_pick_white() || !(temperature > 0) || !(spread(after) < spread(before)) || spread(after) > 12)
        failures += fail("the picked spot must come out close to grey");
    if (ui_develop_pick_white()) ui_develop_set_pick_white(app, 0);

    undo_until(app, [](const EDIT_PARAMS *e) { return e->temperature == 0.0f && e->tint == 0.0f ? 1 : 0; });
    selftest_wait_preview(app);
    selftest_put_back(app, &off); /* rendered when the view next changes, as the colour test hands its edit back */
    printf("straighten: %s\n", failures ? "FAILED" : "ok");
    fflush(stdout);
    return failures ? 1 : 0;
}
