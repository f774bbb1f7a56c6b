/* selftest_regions: the self tests of the adjustment panel's local
 * corrections and selective colour on the real interface. The region test
 * makes a graduated region, sets its exposure, inverts it, undoes, drags
 * its start, turns a radial region by its axis handle, paints and erases a
 * brush region, shows and hides its mask and removes it, then makes a spot
 * on the loupe under Local and finds it in the spot list at the next
 * frame, and takes it off again; the colour test
 * takes the colour out of the oranges over the whole photograph, then
 * inside a graduated region only.
 *
 * Both judge the preview the loupe draws, cut into ten horizontal strips,
 * and read the open edit for the values the controls set. The region test
 * undoes and removes what it made, the colour test hands the edit it found
 * back; both give the panel's open sections back. The sidecar the changes
 * write is put back by the run's held copies. UI thread, after start-up;
 * no state beyond one run. */
#include "selftest.h"

#include <allegro5/allegro.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/app_loop.h"
#include "app/app_settings.h"
#include "app/app_state.h"
#include "edit/edit_params.h"
#include "q_gui.h"
#include "ui/ui_adjust.h"
#include "ui/ui_browser.h"
#include "ui/ui_develop.h"
#include "ui/ui_shell.h"

// ---- the strips ----

/* The rectangle the strips cut: the shown image, else the photograph
 * column in display coordinates. */
static int strip_rect(APP_STATE *app, float *x, float *y, float *w, float *h)
{
    if (ui_develop_image_rect(x, y, w, h)) return 1;
    if (!app || !app->gui || ui_shell_column_rect(2, x, y, w, h) != 0) return 0;
    if (const Q_GUI_WINDOW *content = q_gui_get_window(app->gui, ui_shell_window_id(1))) {
        *x += content->x;
        *y += content->y;
    }
    return 1;
}

/* Mean R, G and B bytes of rows x cols cells of equal size over the strip
 * rectangle's height and the share [from, to] of its width, row by row
 * into rgb (3 values a cell, -1 where nothing was read). Draws a frame. */
static void cell_means(APP_STATE *app, float from, float to, int rows, int cols, double *rgb)
{
    for (int i = 0; i < rows * cols * 3; i++) rgb[i] = -1.0;
    if (!app || !app->display) return;
    al_set_target_backbuffer(app->display);
    draw_frame(app); /* the image rectangle is the one this frame drew */
    float x, y, w, h;
    if (!strip_rect(app, &x, &y, &w, &h)) return;
    ALLEGRO_BITMAP *copy = al_clone_bitmap(al_get_backbuffer(app->display));
    if (!copy) return;
    ALLEGRO_LOCKED_REGION *lock = al_lock_bitmap(copy, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_READONLY);
    const int fw = al_get_bitmap_width(copy), fh = al_get_bitmap_height(copy);
    for (int r = 0; lock && r < rows; r++)
        for (int c = 0; c < cols; c++) {
            const float left = x + w * (from + (to - from) * (float)c / (float)cols);
            const float right = x + w * (from + (to - from) * (float)(c + 1) / (float)cols);
            int x0 = (int)left, x1 = (int)right, y0 = (int)(y + (float)r * h / (float)rows),
                y1 = (int)(y + (float)(r + 1) * h / (float)rows);
            if (x0 < 0) x0 = 0;
            if (y0 < 0) y0 = 0;
            if (x1 > fw) x1 = fw;
            if (y1 > fh) y1 = fh;
            if (x1 <= x0 || y1 <= y0) continue;
            double sum[3] = {0, 0, 0};
            for (int yy = y0; yy < y1; yy++) {
                const unsigned char *p = (const unsigned char *)lock->data + (ptrdiff_t)yy * lock->pitch + x0 * 4;
                for (int xx = x0; xx < x1; xx++, p += 4)
                    for (int k = 0; k < 3; k++) sum[k] += p[k];
            }
            const double n = (double)(x1 - x0) * (double)(y1 - y0);
            for (int k = 0; k < 3; k++) rgb[(r * cols + c) * 3 + k] = sum[k] / n;
        }
    if (lock) al_unlock_bitmap(copy);
    al_destroy_bitmap(copy);
}

void selftest_image_bands(APP_STATE *app, double out[10])
{
    double rgb[30];
    cell_means(app, 0.25f, 0.75f, 10, 1, rgb);
    for (int i = 0; i < 10; i++)
        out[i] = rgb[i * 3] < 0 ? -1.0 : (rgb[i * 3] + rgb[i * 3 + 1] + rgb[i * 3 + 2]) / 3.0;
}

namespace {

int failures;

void fail(const char *text)
{
    printf("  FAIL: %s\n", text);
    failures++;
}

/* The first and last strip where any of the later measures differs from
 * before by more than tolerance; both -1 when none does. */
void changed_strips(const double before[10], const double *const later[], int count, double tolerance, int *top,
                    int *bottom)
{
    *top = *bottom = -1;
    for (int i = 0; i < 10; i++)
        for (int k = 0; k < count; k++)
            if (fabs(later[k][i] - before[i]) > tolerance) {
                if (*top < 0) *top = i;
                *bottom = i;
                break;
            }
}

/* The open sections back in the settings and the panel, saved. */
void put_sections_back(APP_STATE *app, int sections)
{
    app->settings.panel_sections = sections;
    ui_adjust_set_open_sections(app, sections);
    app_settings_save(&app->settings);
}

void open_alone(APP_STATE *app, const char *title)
{
    const int section = selftest_section_titled(title);
    if (section >= 0) ui_adjust_open_section(app, section);
    ui_shell_layout(app);
}

/* A panel control brought into view and clicked at the fraction. */
void click(APP_STATE *app, int widget, float fraction)
{
    selftest_scroll_to(app, widget);
    selftest_click_at(app, widget, fraction);
}

/* A drag on the loupe, the pointer brought over its start first (as a
 * hand would), so the press is not taken for the panel control the last
 * click left hovered. */
void drag(APP_STATE *app, float x0, float y0, float x1, float y1)
{
    selftest_hover(app, x0, y0);
    selftest_drag(app, x0, y0, x1, y1);
}

void undo(APP_STATE *app)
{
    if (ui_develop_undo(app)) ui_adjust_refresh(app);
}

int region_count(void)
{
    const EDIT_PARAMS *e = ui_develop_edit();
    return e ? e->region_count : -1;
}

/* Region i of the open edit, a zeroed one when there is none. */
EDIT_REGION region(int i)
{
    const EDIT_PARAMS *e = ui_develop_edit();
    if (e && i >= 0 && i < e->region_count && i < EDIT_MAX_REGIONS) return e->regions[i];
    EDIT_REGION none;
    memset(&none, 0, sizeof none);
    return none;
}

/* One mouse event of the erasing stroke (button 2), router then toolkit. */
void erase_event(APP_STATE *app, unsigned int type, int x, int y, int dx)
{
    ALLEGRO_EVENT e;
    memset(&e, 0, sizeof e);
    e.type = type;
    e.mouse.x = x;
    e.mouse.y = y;
    e.mouse.dx = dx;
    if (type != ALLEGRO_EVENT_MOUSE_AXES) e.mouse.button = 2;
    selftest_send(app, &e);
}

/* The spot list under Local: a spot made with a press on the loupe is
 * listed by the refresh the event loop runs before it draws the next
 * frame, with no idle turn between; a right press on it takes it off the
 * list the same way. */
void spot_listed(APP_STATE *app)
{
    const int section = selftest_section_titled("Local");
    const int list = ui_adjust_local_widget(7);
    float x, y, w, h;
    if (section < 0 || list < 0 || !ui_adjust_open_only(app, section)) {
        fail("the panel must have a Local section with a spot list");
        return;
    }
    ui_shell_layout(app);
    ui_shell_refresh_status(app);
    draw_frame(app);
    const EDIT_PARAMS *e = ui_develop_edit();
    const int had = e ? e->layer_count : -1;
    if (!ui_develop_spot_mode() || had < 0 || !ui_develop_image_rect(&x, &y, &w, &h)) {
        fail("opening Local must turn the spot tool on over a shown photograph");
        return;
    }
    const float px = x + 0.3f * w, py = y + 0.6f * h;
    selftest_hover(app, px, py);
    selftest_press(app, px, py);
    selftest_release(app, px, py);
    e = ui_develop_edit();
    const int made = e ? e->layer_count : -1;
    ui_shell_refresh_status(app); /* the loop's refresh before the next frame */
    int shown = q_gui_listbox_get_count(app->gui, list);
    const char *last = shown > 0 ? q_gui_listbox_get_item_text(app->gui, list, shown - 1) : "";
    char want[32];
    snprintf(want, sizeof want, "%d. Blemish", had + 1);
    printf("regions: a press on the loupe made %d spot(s) from %d; the next frame lists %d, the last \"%s\"\n", made,
           had, shown, last ? last : "");
    if (made != had + 1) fail("a press on the loupe with Local open must make a spot");
    else if (shown != made || !last || strcmp(last, want) != 0 ||
             q_gui_listbox_get_selected(app->gui, list) != made - 1)
        fail("the spot list must show the new spot, chosen, at the next frame");
    erase_event(app, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, (int)px, (int)py, 0);
    erase_event(app, ALLEGRO_EVENT_MOUSE_BUTTON_UP, (int)px, (int)py, 0);
    e = ui_develop_edit();
    const int left = e ? e->layer_count : -1;
    ui_shell_refresh_status(app);
    shown = q_gui_listbox_get_count(app->gui, list);
    printf("regions: a right press on it leaves %d spot(s); the next frame lists %d\n", left, shown);
    if (left != had || shown != had) fail("a spot taken off on the loupe must leave the list at the next frame");
}

/* The region test's end: what it set aside and the open sections back. */
int regions_done(APP_STATE *app, const SELFTEST_ASIDE *off, int sections)
{
    if (ui_develop_is_open()) selftest_put_back(app, off);
    put_sections_back(app, sections);
    printf("regions: %s\n", failures ? "FAILED" : "ok");
    fflush(stdout);
    return failures ? 1 : 0;
}

/* Graduated exposure and inversion against the first strips: steps on
 * the lit and the inverted preview, then two undos. */
void graduated_strips(APP_STATE *app, const double before[10])
{
    double lit[10], inverted[10];
    click(app, ui_adjust_region_widget(4), 0.9f);
    selftest_wait_preview(app);
    printf("regions: exposure %+.2f\n", region(0).exposure);
    if (!(region(0).exposure >= 2.0f)) fail("the exposure slider must set the region's exposure");
    selftest_image_bands(app, lit);

    click(app, ui_adjust_region_widget(9), 0.5f);
    selftest_wait_preview(app);
    printf("regions: inverted %d\n", region(0).invert);
    selftest_image_bands(app, inverted);
    printf("regions: preview brightness by tenth of the photograph, top to bottom:\n");
    for (int i = 0; i < 10; i++) printf("  %2d  %6.1f  %6.1f  %6.1f\n", i, before[i], lit[i], inverted[i]);

    const double *const later[2] = {lit, inverted};
    int top, bottom;
    changed_strips(before, later, 2, 0.05, &top, &bottom);
    printf("regions: the photograph spans strips %d to %d\n", top, bottom);
    if (top < 0 || bottom - top < 2) {
        fail("the region changed too little of the preview to judge");
    } else {
        const double lit_top = fmax(lit[top] - before[top], lit[top + 1] - before[top + 1]);
        if (lit_top < 20 || fabs(lit[bottom] - before[bottom]) > 0.05)
            fail("lit, the top must brighten and the bottom stay as it was");
        const double inv_bottom =
            fmax(inverted[bottom] - before[bottom], inverted[bottom - 1] - before[bottom - 1]);
        if (inv_bottom < 20 || inverted[top] - before[top] > (lit[top] - before[top]) / 2)
            fail("inverted, the bottom must brighten and the top not");
    }

    undo(app);
    undo(app);
    printf("regions: after two undos, exposure %+.2f, inverted %d\n", region(0).exposure, region(0).invert);
    if (region_count() != 1 || region(0).exposure != 0.0f || region(0).invert)
        fail("two undos must take the inversion and the exposure back");
}

/* The graduated region's start dragged to twice its length on, and one
 * undo. */
void drag_start(APP_STATE *app)
{
    ui_develop_select_region(app, 0);
    ui_adjust_refresh(app);
    click(app, ui_adjust_region_widget(4), 0.9f);
    selftest_wait_preview(app);
    float x1, y1, x2, y2;
    if (!ui_develop_region_handle_pos(1, &x1, &y1) || !ui_develop_region_handle_pos(2, &x2, &y2)) {
        fail("a selected graduated filter must have its two handles");
        return;
    }
    const float was = region(0).y0;
    drag(app, x1, y1, x1 + 2 * (x2 - x1), y1 + 2 * (y2 - y1));
    const float now = region(0).y0;
    printf("regions: start dragged from %.2f to %.2f\n", was, now);
    if (fabsf(now - 1.0f) > 0.03f) fail("dragging the start handle must move the start");
    selftest_wait_preview(app);
    undo(app);
    printf("regions: one undo puts the start at %.2f with exposure %+.2f\n", region(0).y0, region(0).exposure);
    if (region(0).y0 != was || !(region(0).exposure >= 2.0f)) fail("one undo must take back the drag and only the drag");
}

/* A radial region turned upright and shortened by its first axis handle. */
void turn_ellipse(APP_STATE *app)
{
    click(app, ui_adjust_region_widget(1), 0.5f);
    click(app, ui_adjust_region_widget(4), 0.2f);
    selftest_wait_preview(app);
    float cx, cy, ex, ey;
    if (!ui_develop_region_handle_pos(4, &cx, &cy) || !ui_develop_region_handle_pos(5, &ex, &ey)) {
        fail("a selected ellipse must have its handles");
        return;
    }
    const float distance = hypotf(ex - cx, ey - cy);
    drag(app, ex, ey, cx, cy + distance / 2);
    printf("regions: the ellipse turned to %.1f degrees, first radius %.2f\n", region(1).angle, region(1).rx);
    if (fabsf(region(1).angle - 90.0f) > 3.0f || !(region(1).rx < 0.375f))
        fail("dragging the first axis must turn the ellipse and size it");
    selftest_wait_preview(app);
}

/* A brush region painted, its mask shown and hidden, erased and the
 * erasing undone. */
void brush(APP_STATE *app, const double before[10])
{
    ui_develop_select_region(app, 1);
    click(app, ui_adjust_region_widget(11), 0.5f);
    ui_develop_select_region(app, 0);
    click(app, ui_adjust_region_widget(11), 0.5f);
    click(app, ui_adjust_region_widget(2), 0.5f);
    click(app, ui_adjust_region_widget(4), 0.9f);
    click(app, ui_adjust_region_widget(13), 0.97f);
    selftest_wait_preview(app);

    float x, y, w, h;
    if (!strip_rect(app, &x, &y, &w, &h)) {
        fail("the loupe shows no photograph to paint on");
        return;
    }
    double painted[10], shown[10], hidden[10], erased[10];
    drag(app, x + 0.1f * w, y + 0.25f * h, x + 0.9f * w, y + 0.25f * h);
    selftest_wait_preview(app);
    const int dabs = region(0).dab_count;
    selftest_image_bands(app, painted);
    printf("regions: one stroke laid %d dabs; strip %d went from %.1f to %.1f\n", dabs, 2, before[2], painted[2]);
    if (dabs < 5 || painted[2] - before[2] < 10) fail("a painted stroke must lay dabs and brighten under them");
    if (fabs(painted[7] - before[7]) > 0.05) {
        printf("  FAIL: far from the stroke nothing may move (%.2f)\n", painted[7] - before[7]);
        failures++;
    }

    click(app, ui_adjust_region_widget(14), 0.5f);
    printf("regions: after Show mask the mask is %s\n", ui_develop_show_mask() ? "shown" : "not shown");
    selftest_wait_preview(app);
    selftest_image_bands(app, shown);
    if (app->options.shot_png[0]) selftest_shot(app, app->options.shot_png);
    const int marked = region(0).show_mask;
    click(app, ui_adjust_region_widget(14), 0.5f);
    selftest_wait_preview(app);
    selftest_image_bands(app, hidden);
    printf("regions: with the mask shown strip %d reads %.1f, hidden again %.1f\n", 2, shown[2], hidden[2]);
    if (shown[2] == painted[2] || fabs(hidden[2] - painted[2]) > 0.05 || marked || region(0).show_mask)
        fail("Show mask must change the view, Hide put it back, the edit keep no trace");

    const int px = (int)(x + 0.1f * w), py = (int)(y + 0.25f * h);
    int step = (int)(0.1f * w);
    if (step < 1) step = 1;
    selftest_hover(app, (float)px, (float)py);
    erase_event(app, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, px, py, 0);
    for (int i = 1; i <= 8; i++)
        erase_event(app, ALLEGRO_EVENT_MOUSE_AXES, (int)(x + (0.1f * (float)i + 0.1f) * w), py, step);
    erase_event(app, ALLEGRO_EVENT_MOUSE_BUTTON_UP, (int)(x + 0.9f * w), py, 0);
    selftest_wait_preview(app);
    selftest_image_bands(app, erased);
    const int more = region(0).dab_count - dabs;
    printf("regions: erased with %d more dabs, strip %d back to %.1f\n", more, 2, erased[2]);
    if (more <= 0 || erased[2] - before[2] > (painted[2] - before[2]) / 2)
        fail("erasing along the stroke must take most of it back");

    undo(app);
    printf("regions: one undo leaves %d dabs\n", region(0).dab_count);
    if (region(0).dab_count != dabs) fail("one undo must take back the erasing stroke alone");
}

// ---- the colour test's readings ----

constexpr int CELL_ROWS = 10, CELL_COLS = 16;

/* One reading of the colour test: the mean colour of each cell of the
 * shown image, row by row. */
struct CELLS {
    double rgb[CELL_ROWS * CELL_COLS * 3];
};

double spread_of(const double *rgb)
{
    return fmax(rgb[0], fmax(rgb[1], rgb[2])) - fmin(rgb[0], fmin(rgb[1], rgb[2]));
}

/* The hue in degrees as HSV has it, -1 for a grey. */
double hue_of(const double *rgb)
{
    const double hi = fmax(rgb[0], fmax(rgb[1], rgb[2])), chroma = spread_of(rgb);
    if (!(chroma > 0)) return -1;
    double h = rgb[0] == hi ? fmod((rgb[1] - rgb[2]) / chroma, 6.0)
               : rgb[1] == hi ? (rgb[2] - rgb[0]) / chroma + 2.0
                              : (rgb[0] - rgb[1]) / chroma + 4.0;
    h *= 60.0;
    return h < 0 ? h + 360.0 : h;
}

/* An orange cell: a clear colour (spread 20 or more) of hue 10 to 50. */
int is_orange(const double *rgb)
{
    const double h = hue_of(rgb);
    return rgb[0] >= 0 && spread_of(rgb) >= 20 && h >= 10 && h <= 50;
}

/* The mean spread of the cells that were orange before and whose centre
 * lies between top and bottom (fractions of the image's height), before
 * and in a later reading. */
struct ORANGES {
    int count;
    double before, later;
};

ORANGES oranges_between(const CELLS &before, const CELLS &later, double top, double bottom)
{
    ORANGES o = {0, 0, 0};
    for (int r = 0; r < CELL_ROWS; r++) {
        const double centre = (r + 0.5) / CELL_ROWS;
        if (centre < top || centre > bottom) continue;
        for (int c = 0; c < CELL_COLS; c++) {
            const double *b = before.rgb + (r * CELL_COLS + c) * 3, *l = later.rgb + (r * CELL_COLS + c) * 3;
            if (!is_orange(b) || l[0] < 0) continue;
            o.before += spread_of(b);
            o.later += spread_of(l);
            o.count++;
        }
    }
    if (o.count) {
        o.before /= o.count;
        o.later /= o.count;
    }
    return o;
}

/* The mean of the channel means over every cell read. */
double brightness_of(const CELLS &cells)
{
    double sum = 0;
    int n = 0;
    for (int i = 0; i < CELL_ROWS * CELL_COLS; i++)
        if (cells.rgb[i * 3] >= 0) {
            sum += (cells.rgb[i * 3] + cells.rgb[i * 3 + 1] + cells.rgb[i * 3 + 2]) / 3.0;
            n++;
        }
    return n ? sum / n : -1.0;
}

void read_cells(APP_STATE *app, CELLS *cells)
{
    cell_means(app, 0.0f, 1.0f, CELL_ROWS, CELL_COLS, cells->rgb);
}

} // namespace

int selftest_regions(APP_STATE *app)
{
    if (!app || !app->gui || !app->display) {
        printf("regions: FAILED, there is no display\n");
        return 1;
    }
    failures = 0;
    const int sections = app->settings.panel_sections;
    ui_browser_tick(app);
    if (!selftest_ensure_photograph(app)) {
        printf("regions: FAILED, no photograph opened\n");
        fflush(stdout);
        return 1;
    }
    SELFTEST_ASIDE off;
    selftest_set_aside(app, &off, 1);

    const int section = selftest_section_titled("Regions");
    if (section >= 0) ui_adjust_open_section(app, section);
    ui_develop_zoom_fit(app);
    ui_shell_layout(app);
    selftest_wait_preview(app);
    printf("regions: the section is %d, the tool is %s\n", section, ui_develop_region_mode() ? "on" : "off");
    if (!ui_develop_region_mode()) fail("opening the section must turn the region tool on");

    double before[10];
    selftest_image_bands(app, before);
    click(app, ui_adjust_region_widget(0), 0.5f);
    printf("regions: after Graduated, %d region(s), %d selected\n", region_count(), ui_develop_selected_region());
    fflush(stdout);
    if (region_count() != 1 || ui_develop_selected_region() != 0) {
        fail("Graduated must add a region and select it");
        printf("regions: FAILED\n");
        fflush(stdout);
        if (ui_develop_is_open()) selftest_put_back(app, &off);
        return 1;
    }

    graduated_strips(app, before);
    drag_start(app);
    turn_ellipse(app);
    brush(app, before);

    ui_develop_select_region(app, 0);
    click(app, ui_adjust_region_widget(11), 0.5f);
    printf("regions: after Remove, %d region(s)\n", region_count());
    if (region_count() != 0) fail("Remove must take the selected region off");
    spot_listed(app);
    return regions_done(app, &off, sections);
}

// ---- the colour test ----

int selftest_hsl(APP_STATE *app)
{
    if (!app || !app->gui || !app->display) {
        printf("hsl: FAILED, there is no display\n");
        return 1;
    }
    failures = 0;
    const int sections = app->settings.panel_sections;
    ui_browser_tick(app);
    if (!selftest_ensure_photograph(app) || !ui_develop_edit()) {
        printf("hsl: FAILED, no photograph opened\n");
        fflush(stdout);
        return 1;
    }
    std::unique_ptr<EDIT_PARAMS> kept(new EDIT_PARAMS(*ui_develop_edit()));
    {
        std::unique_ptr<EDIT_PARAMS> plain(new EDIT_PARAMS);
        edit_params_init(plain.get());
        ui_develop_change(app, plain.get(), 0);
    }
    ui_adjust_refresh(app);
    open_alone(app, "Colour");
    ui_develop_zoom_fit(app);
    ui_shell_layout(app);
    selftest_wait_preview(app);
    std::unique_ptr<CELLS> before(new CELLS), after(new CELLS), inside(new CELLS);
    read_cells(app, before.get());

    /* the whole photograph's oranges at -100 */
    q_gui_combobox_set_selected(app->gui, ui_adjust_hsl_widget(0), 1);
    ui_adjust_refresh(app);
    click(app, ui_adjust_hsl_widget(2), 0.01f);
    selftest_wait_preview(app);
    read_cells(app, after.get());
    if (app->options.shot_png[0]) selftest_shot(app, app->options.shot_png);

    const ORANGES whole = oranges_between(*before, *after, 0.0, 1.0);
    const float oranges = ui_develop_edit() ? ui_develop_edit()->hsl.saturation[1] : 0.0f;
    const double bright_before = brightness_of(*before), bright_after = brightness_of(*after);
    printf("hsl: %d of the photograph's %d cells are orange\n", whole.count, CELL_ROWS * CELL_COLS);
    printf("hsl: oranges' saturation %+.0f; colour spread %.1f to %.1f, brightness %.1f to %.1f\n", oranges,
           whole.before, whole.later, bright_before, bright_after);
    if (whole.count == 0) {
        fail("the photograph shows no oranges to judge by");
    } else if (oranges > -95 || whole.later > 0.6 * whole.before ||
               fabs(bright_after - bright_before) > 0.15 * bright_before) {
        fail("oranges at -100 must take most colour out and keep the brightness");
    }

    for (;;) {
        const EDIT_PARAMS *e = ui_develop_edit();
        if (!e || edit_hsl_is_neutral(&e->hsl) || !ui_develop_undo(app)) break;
        ui_adjust_refresh(app);
    }

    /* the oranges at -100 inside a graduated region from the top down to
     * the middle */
    open_alone(app, "Regions");
    selftest_wait_preview(app);
    click(app, ui_adjust_region_widget(0), 0.5f);
    q_gui_combobox_set_selected(app->gui, ui_adjust_hsl_widget(4), 1);
    ui_adjust_refresh(app);
    click(app, ui_adjust_hsl_widget(6), 0.01f);
    selftest_wait_preview(app);
    read_cells(app, inside.get());

    const ORANGES start = oranges_between(*before, *inside, 0.0, 0.25), past = oranges_between(*before, *inside, 0.6, 1.0);
    printf("hsl: in the region, the oranges near its start went from %.1f to %.1f (%d cells), past its end from %.1f "
           "to %.1f (%d cells)\n",
           start.before, start.later, start.count, past.before, past.later, past.count);
    if (start.count == 0 || past.count == 0) {
        fail("the photograph shows no oranges near the region's start and past its end");
    } else if (start.later > 0.85 * start.before || fabs(past.later - past.before) > 0.5) {
        fail("inside the region the colour goes, past its end it stays");
    }

    while (region_count() > 0 && ui_develop_undo(app)) ui_adjust_refresh(app);
    ui_develop_change(app, kept.get(), 0);
    ui_adjust_refresh(app);
    put_sections_back(app, sections);
    printf("hsl: %s\n", failures ? "FAILED" : "ok");
    fflush(stdout);
    return failures ? 1 : 0;
}
