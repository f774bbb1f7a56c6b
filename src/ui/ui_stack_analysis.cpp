/* ui_stack_analysis: the Image stack dialog's frame analysis (lucky
 * imaging): starting and stopping the grading job, taking its result,
 * placing the alignment points on the reference, the analysis line, and
 * drawing the graph of grades and the reference view. Owns the analysis
 * part of the dialog's state (ui_stack_int.h).
 *
 * UI thread only. The job on the export worker reads the stop word and
 * writes the progress word; each is one 32-bit atomic used with relaxed
 * order, as neither guards other data. Never starts a stack. */
#include "ui_stack_int.h"

#include <allegro5/allegro_primitives.h>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/app_settings.h"
#include "app/app_state.h"
#include "app/velt_jobs.h"
#include "pipe/pipe_image.h"
#include "platform/platform.h"
#include "q_common.h"
#include "q_log.h"

// ---- the analysis's records ----

void stack_analysis_free(void)
{
    // The counts are cleared together with their arrays, because the graph, the view and the
    // analysis line take n and point_count as the lengths of sorted and aps.
    Free(st.sorted);
    st.n = 0;
    stack_plane_free(&st.plane);
    if (st.reference) al_destroy_bitmap(st.reference);
    st.reference = NULL;
    Free(st.aps);
    st.point_count = 0;
}

// Does not wait for the job. Raising the generation makes a late result fail the serial test in
// ui_stack_handle_job, so it cannot bring back an analysis the dialog has given up. Grades already
// shown stay until stack_analysis_free.
void stack_analysis_stop(void)
{
    st.stop.store(1, std::memory_order_relaxed);
    st.analysing = 0;
    st.generation++;
}

// Works from the stored plane alone, so the points can be laid again for another point size
// without grading the frames again. Without a plane, or when memory is short, the count stays 0.
void stack_analysis_place_points(APP_STATE *app)
{
    if (st.aps) Free(st.aps);
    st.point_count = 0;
    if (!st.plane || !app) return;
    const unsigned a = (unsigned)stack_dialog_point_size(app);
    const size_t slots = stack_ap_count(st.plane->width, st.plane->height, a);
    q_calloc(st.aps, STACK_RECT, slots);
    if (!st.aps) return;
    // slots is only the capacity of the array; the number stack_ap_grid returns is the length that
    // the drawing loop may use.
    st.point_count = stack_ap_grid(st.plane, a, st.aps, slots);
}

void stack_analysis_line(APP_STATE *app)
{
    if (!st.built || !app || !app->gui) return;
    char line[160];
    if (st.analysing) {
        // The progress word counts in thousandths: 437 shows as 43%.
        const int percent = st.progress.load(std::memory_order_relaxed) / 10;
        snprintf(line, sizeof line, "Grading the frames... %d%%", percent);
        st.shown_percent = percent;
    } else if (st.n > 0 && st.analysed_reduce == stack_dialog_reduce(app)) {
        // The kept number is worked out anew from the present setting, so changing it needs no new
        // grading. Grades made with another reduce setting do not get this far.
        snprintf(line, sizeof line, "%zu frames graded; %zu kept at each of %zu points", st.n,
                 stack_lucky_keep(st.n, stack_dialog_keep(app)), st.point_count);
    } else if (st.n > 0) {
        snprintf(line, sizeof line, "The noise robustness changed: analyse again to see its grades.");
    } else {
        snprintf(line, sizeof line, "Analyse grades every frame and shows the alignment points.");
    }
    q_gui_label_set_text(app->gui, st.id.analysis_line, line);
}

// ---- starting, stopping, taking the result ----

void stack_analysis_on_button(APP_STATE *app)
{
    // While a job runs, the button only asks it to stop. The generation and analysing stay as they
    // are, so the job's own result is still accepted, clears analysing and reports the stop.
    if (st.analysing) {
        st.stop.store(1, std::memory_order_relaxed);
        return;
    }
    if (!st.frame_count) return;
    STACK_OPTIONS opts;
    ui_stack_read_options(app, &opts);
    // Both words are reset before the job is queued; a stop word left at 1 by an earlier stop
    // would end the new job too.
    st.stop.store(0, std::memory_order_relaxed);
    st.progress.store(0, std::memory_order_relaxed);
    st.generation++;
    /* The job takes the words as the plain ints every job body reads
     * through std::atomic_ref; the layouts are the same. */
    static_assert(sizeof(std::atomic<int32_t>) == sizeof(int) && std::atomic<int32_t>::is_always_lock_free,
                  "the dialog's words are handed to the job in place");
    if (jobs_submit_stack_analyse((const char *const *)st.frames, st.frame_count, &opts, app->settings.ffmpeg,
                                  st.generation, reinterpret_cast<int *>(&st.stop),
                                  reinterpret_cast<int *>(&st.progress)) != 0) {
        q_gui_label_set_text(app->gui, st.id.status, "The analysis could not be started.");
        q_gui_mark_dirty(app->gui);
        return;
    }
    st.analysing = 1;
    // Kept aside until the result arrives, as the widget may be changed while the job runs and the
    // grades belong to the value the job was given.
    st.pending_reduce = opts.reduce;
    // No real percentage equals -1, so the progress line counts as out of date until it is first
    // written.
    st.shown_percent = -1;
    stack_dialog_refresh(app);
}

int ui_stack_analyse(APP_STATE *app)
{
    // A running analysis is refused here because the button handler would stop it instead.
    if (!st.built || !ui_stack_is_open(app) || st.analysing || !st.frame_count) return -1;
    stack_analysis_on_button(app);
    return st.analysing ? 0 : -1;
}

/* The grades highest first (stack_rank: equal grades by index); in frame
 * order when memory is short. */
static void sort_grades(void)
{
    size_t *order = NULL;
    float *copy = NULL;
    q_calloc(order, size_t, st.n);
    if (order) q_calloc(copy, float, st.n);
    if (order && copy) {
        stack_rank(st.sorted, st.n, order);
        // Grades 3, 9, 5 give the order 1, 2, 0 and the copy 9, 5, 3.
        for (size_t i = 0; i < st.n; i++) copy[i] = st.sorted[order[i]];
        free(st.sorted);
        st.sorted = copy;
        // The dialog now owns this array; without the reset, the free below would release it.
        copy = NULL;
    }
    free(order);
    free(copy);
}

/* The display bitmap of the small reference picture; NULL when none. */
static ALLEGRO_BITMAP *reference_bitmap(APP_STATE *app, const PIPE_IMAGE *picture)
{
    if (!picture || !picture->rgb) return NULL;
    ALLEGRO_BITMAP *bmp = pipe_output_bitmap(picture, picture->width, picture->height);
    // al_convert_bitmap follows the thread's new-bitmap flags, so these are switched to video for
    // the call and then put back for later bitmaps.
    if (bmp && app->display && al_get_current_display()) {
        const int flags = al_get_new_bitmap_flags();
        al_set_new_bitmap_flags(ALLEGRO_VIDEO_BITMAP);
        al_convert_bitmap(bmp);
        al_set_new_bitmap_flags(flags);
    }
    return bmp;
}

int ui_stack_handle_job(APP_STATE *app, JOB_RESULT *r)
{
    if (!r || r->kind != JOB_STACK_ANALYSE) return 0;
    // A stale result counts as taken but leaves analysing alone, since a newer job may be the one
    // running.
    if (!st.built || !app || !app->gui || r->serial != st.generation) return 1;
    st.analysing = 0;
    // A failed or stopped job leaves the earlier grades, points and picture in place; they are
    // freed only once a good result is there to replace them.
    if (!r->ok) {
        q_gui_label_set_text(app->gui, st.id.status,
                             r->stack_code == STACK_ERR_STOPPED ? "The analysis was stopped."
                                                                : stack_strerror(r->stack_code));
        stack_dialog_refresh(app);
        return 1;
    }
    stack_analysis_free();
    st.sorted = r->stack_quality;
    // Ownership moves to the dialog; clearing the pointer keeps the result from still referring to
    // memory the dialog will free.
    r->stack_quality = NULL;
    st.n = st.sorted ? (size_t)r->stack_count : 0;
    if (st.n) sort_grades();
    st.plane = r->stack_plane;
    r->stack_plane = NULL;
    st.reference = reference_bitmap(app, r->image2);
    st.analysed_reduce = st.pending_reduce;
    stack_analysis_place_points(app);

    char line[512];
    const size_t ref = (size_t)r->stack_reference;
    // With one file the reference is a frame inside it, numbered from 1 for the reader; with
    // several, each frame is a file and is given by name.
    if (st.frame_count == 1) {
        snprintf(line, sizeof line, "; the reference is frame %zu, the sharpest", ref + 1);
        stack_name_line(app, "the frames of ", st.frames[0], 200, line);
    } else {
        snprintf(line, sizeof line, "%zu frames; the reference is ", st.frame_count);
        stack_name_line(app, line, st.frames[ref < st.frame_count ? ref : 0], 200, ", the sharpest");
    }
    q_gui_label_set_text(app->gui, st.id.status, "");
    stack_dialog_refresh(app);
    return 1;
}

size_t ui_stack_point_count(void)
{
    return st.built ? st.point_count : 0;
}

size_t ui_stack_graded_count(void)
{
    return st.built ? st.n : 0;
}

void ui_stack_refresh_progress(APP_STATE *app)
{
    if (!st.built || !st.analysing || !app || !app->gui) return;
    // Values 430 to 439 all show as 43%, so the dialog is not redrawn for them.
    if (st.progress.load(std::memory_order_relaxed) / 10 == st.shown_percent) return;
    stack_analysis_line(app);
    q_gui_mark_dirty(app->gui);
}

// ---- drawing ----

static void centred_text(ALLEGRO_FONT *font, float x, float y, float w, float h, const char *text)
{
    if (font)
        al_draw_text(font, al_map_rgb(160, 160, 160), x + w / 2, y + h / 2 - 6, ALLEGRO_ALIGN_CENTRE, text);
}

void stack_draw_graph(Q_GUI_WIDGET *widget, float x, float y, ALLEGRO_FONT *font, void *user)
{
    APP_STATE *app = (APP_STATE *)user;
    const float w = widget->w, h = widget->h;
    al_draw_filled_rectangle(x, y, x + w, y + h, al_map_rgb(24, 24, 24));
    // The best grade is the divisor of the curve's height; this form of the test also turns away a
    // NaN.
    if (!st.sorted || !st.n || !(st.sorted[0] > 0)) {
        centred_text(font, x, y, w, h, "the grades of the frames, sharpest first");
        return;
    }
    const size_t n = st.n;
    const size_t k = stack_lucky_keep(n, app ? stack_dialog_keep(app) : 25);
    // With 50 of 200 frames kept and a width of 400, the shaded part ends 100 pixels in.
    const float edge = x + (float)k * w / (float)n;
    al_draw_filled_rectangle(x, y, edge, y + h, al_map_rgb(40, 56, 40));
    // One frame has no segment to draw, and px would divide by zero.
    if (n > 1) {
        const float g0 = st.sorted[0];
        auto px = [&](size_t i) { return x + (float)i * w / (float)(n - 1); };
        // Leaves 4 pixels above the best grade: at height 100 it lies at y + 4, and half that
        // grade at y + 52.
        auto py = [&](size_t i) { return y + h - st.sorted[i] * (h - 4) / g0; };
        /* The grades fall monotonically, so with more segments than twice
         * the pixel columns one segment per column draws the same curve. */
        const size_t columns = w >= 1 ? (size_t)w : 1;
        // At width 300, 1000 frames have 999 segments, more than 600, so 300 are drawn; 500 frames
        // keep all 499.
        const size_t steps = n - 1 > 2 * columns ? columns : n - 1;
        size_t prev = 0;
        for (size_t c = 1; c <= steps; c++) {
            // The last step gives exactly n - 1, so the thinned curve still ends at the worst
            // frame.
            const size_t i = steps == n - 1 ? c : c * (n - 1) / steps;
            al_draw_line(px(prev), py(prev), px(i), py(i), al_map_rgb(220, 220, 220), 1.5f);
            prev = i;
        }
    }
    al_draw_line(edge, y, edge, y + h, al_map_rgb(120, 200, 120), 1.0f);
}

void stack_draw_view(Q_GUI_WIDGET *widget, float x, float y, ALLEGRO_FONT *font, void *user)
{
    (void)user;
    const float w = widget->w, h = widget->h;
    al_draw_filled_rectangle(x, y, x + w, y + h, al_map_rgb(24, 24, 24));
    // Cleared before the early return, so ui_stack_view_drawn reports 0 when there is no reference
    // to draw.
    st.drawn_squares = st.drawn_dots = 0;
    if (!st.reference || !st.plane || !st.plane->width) {
        centred_text(font, x, y, w, h, st.analysing ? "grading the frames..." : "the reference and its alignment points");
        return;
    }
    const float bw = (float)al_get_bitmap_width(st.reference), bh = (float)al_get_bitmap_height(st.reference);
    // The smaller ratio fits the whole picture: 600 by 400 in a 300 by 300 widget is scaled by 0.5
    // and centred with 50 pixels above and below.
    const float f = fminf(h / bh, w / bw);
    const float x0 = x + (w - bw * f) / 2, y0 = y + (h - bh * f) / 2;
    al_draw_scaled_bitmap(st.reference, 0, 0, bw, bh, x0, y0, bw * f, bh * f, 0);
    // The points are in pixels of the plane, whose width may differ from the bitmap's, so they
    // need a scale of their own.
    const float t = bw * f / (float)st.plane->width;
    const ALLEGRO_COLOR outline = al_premul_rgba(120, 200, 120, 160), dot = al_premul_rgba(120, 200, 120, 200);
    for (size_t i = 0; i < st.point_count; i++) {
        const STACK_RECT *p = &st.aps[i];
        const float d = (float)p->w * t;
        const float px = x0 + (float)p->x * t, py = y0 + (float)p->y * t;
        if (d >= 8) {
            al_draw_rectangle(px, py, px + d, py + d, outline, 1.0f);
            st.drawn_squares++;
            continue;
        }
        // At least 1, as it divides the coordinates below.
        const uint32_t q = p->w / 2 > 1 ? p->w / 2 : 1;
        const float step = (float)q * t;
        // Thins the dots to about 6 pixels apart or more. For a point 32 wide at scale 0.1, q is
        // 16 and a step 1.6 pixels, so e is 4: a point at x 64 passes the column test, one at x 80
        // does not.
        const uint32_t e = (uint32_t)ceilf(6.0f / (step > 0.01f ? step : 0.01f));
        if (e > 1 && ((p->x / q) % e != 0 || (p->y / q) % e != 0)) continue;
        const float cx = px + d / 2, cy = py + d / 2;
        al_draw_filled_rectangle(cx - 1, cy - 1, cx + 1, cy + 1, dot);
        st.drawn_dots++;
    }
}

void ui_stack_view_drawn(size_t *squares, size_t *dots)
{
    if (squares) *squares = st.drawn_squares;
    if (dots) *dots = st.drawn_dots;
}
