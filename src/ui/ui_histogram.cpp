/* ui_histogram: the shown photograph's histogram (see ui_histogram.h). UI
 * thread; file-static state. */
#include "ui_histogram.h"

#include <allegro5/allegro_primitives.h>
#include <cstring>

#include "app/app_state.h"
#include "pipe/pipe_image.h"
#include "q_gui.h"

static struct {
    uint32_t bins[3][PIPE_HISTOGRAM_BINS]; /* red, green, blue counts per sRGB level */
    int32_t clip_low[3];                   /* pixels clipped at the bottom, per channel */
    int32_t clip_high[3];                  /* pixels clipped at the top */
    uint32_t peak;                         /* largest of bins 1..254; 0 when all are 0 */
    int32_t valid;                         /* a histogram is held */
} shown;

void ui_histogram_set(const PIPE_HISTOGRAM *histogram)
{
    memset(&shown, 0, sizeof shown);
    if (!histogram) return;
    memcpy(shown.bins, histogram->bins, sizeof shown.bins);
    for (int c = 0; c < 3; c++) {
        shown.clip_low[c] = (int32_t)histogram->clip_low[c];
        shown.clip_high[c] = (int32_t)histogram->clip_high[c];
        /* the end bins are left out so that a mass of clipped pixels does
         * not flatten the curves */
        for (int i = 1; i < PIPE_HISTOGRAM_BINS - 1; i++)
            if (shown.bins[c][i] > shown.peak) shown.peak = shown.bins[c][i];
    }
    shown.valid = 1;
}

void ui_histogram_from_image(const PIPE_IMAGE *image)
{
    PIPE_HISTOGRAM h;
    if (!image || pipe_output_histogram(image, &h) != 0) {
        ui_histogram_set(NULL);
        return;
    }
    ui_histogram_set(&h);
}

void ui_histogram_clear(APP_STATE *app)
{
    ui_histogram_set(NULL);
    if (app) q_gui_mark_dirty(app->gui);
}

uint32_t ui_histogram_bin(unsigned channel, unsigned bin)
{
    if (channel > 2 || bin > 255) return 0;
    return shown.bins[channel][bin];
}

void ui_histogram_clipping(unsigned channel, int32_t *low, int32_t *high)
{
    if (channel > 2) return;
    if (low) *low = shown.clip_low[channel];
    if (high) *high = shown.clip_high[channel];
}

uint32_t ui_histogram_clipped(unsigned channel, int high)
{
    int32_t n = 0;
    if (high)
        ui_histogram_clipping(channel, NULL, &n);
    else
        ui_histogram_clipping(channel, &n, NULL);
    return n > 0 ? (uint32_t)n : 0;
}

uint32_t ui_histogram_peak(void)
{
    return shown.peak;
}

int ui_histogram_valid(void)
{
    return shown.valid;
}

void ui_histogram_draw(float x, float y, float w, float h, float a)
{
    if (!shown.valid || shown.peak == 0 || !(w > 0) || !(h > 0)) return;
    float points[PIPE_HISTOGRAM_BINS * 2];
    for (int c = 0; c < 3; c++) {
        for (int i = 0; i < PIPE_HISTOGRAM_BINS; i++) {
            float f = (float)shown.bins[c][i] / (float)shown.peak;
            if (f > 1.0f) f = 1.0f; /* the end bins may pass the peak: drawn at the top edge */
            points[i * 2] = x + (float)i / 255.0f * w;
            points[i * 2 + 1] = y + h - f * h;
        }
        ALLEGRO_COLOR col = al_map_rgba_f(c == 0 ? a : 0, c == 1 ? a : 0, c == 2 ? a : 0, a);
        al_draw_polyline(points, 2 * sizeof(float), PIPE_HISTOGRAM_BINS, ALLEGRO_LINE_JOIN_NONE,
                         ALLEGRO_LINE_CAP_NONE, col, 1.0f, 1.0f);
    }
    for (int k = 0; k < 3; k++) {
        ALLEGRO_COLOR col = al_map_rgba_f(k == 0 ? 0.9f : 0, k == 1 ? 0.9f : 0, k == 2 ? 0.9f : 0, 0.9f);
        float top = y + (float)k * h / 3.0f + 1.0f;
        float bottom = y + (float)(k + 1) * h / 3.0f - 1.0f;
        if (shown.clip_low[k] != 0) al_draw_filled_rectangle(x + 1.0f, top, x + 4.0f, bottom, col);
        if (shown.clip_high[k] != 0) al_draw_filled_rectangle(x + w - 4.0f, top, x + w - 1.0f, bottom, col);
    }
}
