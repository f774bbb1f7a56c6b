/* ui_browser_grid: draws the thumbnail grid's cells (picture, caption,
 * stars, label swatch, pick or reject mark, stack count) and background,
 * queues thumbnail jobs for visible entries without a current picture,
 * takes their results (and keeps why a photograph gave none, which the
 * status line says while it is the cursor photograph), marks edited
 * photographs stale, and keeps the display thumbnails within a byte
 * budget, least recently shown out first. UI thread only; drawing reads
 * no file. */
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_map>

#include "app/app_state.h"
#include "app/velt_jobs.h"
#include "cache/cache.h"
#include "meta/meta.h"
#include "q_log.h"
#include "ui/ui_theme.h"
#include "ui_browser_int.h"

void _ui_browser_count_thumb_request(void);

static uint64_t thumb_budget = 512ull << 20;

void ui_browser_set_thumb_budget(uint64_t bytes)
{
    thumb_budget = bytes;
}

uint64_t ui_browser_thumb_bytes(void)
{
    return bs.thumb_bytes;
}

static uint64_t bytes_of(ALLEGRO_BITMAP *b)
{
    return b ? (uint64_t)al_get_bitmap_width(b) * (uint64_t)al_get_bitmap_height(b) * 4u : 0;
}

void browser_drop_thumb(BROWSER_ITEM *item)
{
    if (!item->thumb) return;
    const uint64_t n = bytes_of(item->thumb);
    bs.thumb_bytes = bs.thumb_bytes > n ? bs.thumb_bytes - n : 0;
    al_destroy_bitmap(item->thumb);
    item->thumb = NULL;
}

/* Lets go of the least recently shown thumbnails until the budget holds;
 * an entry let go is asked again when it shows. keep is never let go. */
static void keep_budget(const BROWSER_ITEM *keep)
{
    while (bs.thumb_bytes > thumb_budget) {
        BROWSER_ITEM *oldest = NULL;
        for (int i = 0; i < bs.item_count; i++) {
            BROWSER_ITEM *it = &bs.items[i];
            if (it->thumb && it != keep && (!oldest || it->shown_at < oldest->shown_at)) oldest = it;
        }
        if (!oldest) return;
        browser_drop_thumb(oldest);
        oldest->requested = 0;
        oldest->stale = 0;
    }
}

static ALLEGRO_COLOR role(int r)
{
    return ui_theme_current()->colours[r];
}

static ALLEGRO_COLOR rgb(int r, int g, int b)
{
    return al_map_rgb((unsigned char)r, (unsigned char)g, (unsigned char)b);
}

static bool count_line(int, const char *, int, void *extra)
{
    (*(int *)extra)++;
    return true;
}

void browser_grid_draw_background(int, float x, float y, float w, float h, void *user)
{
    APP_STATE *app = (APP_STATE *)user;
    al_draw_filled_rectangle(x, y, x + w, y + h, role(UI_COLOUR_BACKGROUND));
    bs.frame++;
    if (bs.item_count > 0 || !app || !app->font) return;
    char trouble[160];
    const char *text = !bs.folder[0]                                            ? "Open a folder to start"
                       : browser_folder_trouble(trouble, sizeof trouble, 1) ? trouble
                                                                            : "Nothing here matches the filter";
    /* The words stay inside the grid: wider than it, they go on as many
     * centred lines as they need, the block centred as one line would be. */
    const float s = app->ui_scale > 0 ? app->ui_scale : 1.0f;
    const float room = w - 16 * s > 1 ? w - 16 * s : 1;
    const float line = (float)al_get_font_line_height(app->font);
    int lines = 0;
    al_do_multiline_text(app->font, room, text, count_line, &lines);
    if (lines < 1) lines = 1;
    al_draw_multiline_text(app->font, role(UI_COLOUR_TEXT), x + w / 2, y + h / 2 - lines * line / 2.0f, room, line,
                           ALLEGRO_ALIGN_CENTRE, text);
}

static void draw_caption(ALLEGRO_FONT *font, const BROWSER_ITEM *it, float x, float y, float w, float s)
{
    char text[200];
    const BROWSER_ENTRY *e = &it->entry;
    if (bs.caption_dates) {
        struct tm tm;
        char date[32], clock[32];
        /* the camera's clock reading, as it showed it */
        if (e->captured == 0 || meta_clock_fields(e->captured, &tm) != 0 ||
            !strftime(date, sizeof date, "%Y-%m-%d", &tm) ||
            !strftime(clock, sizeof clock, "%H:%M:%S", &tm)) {
            snprintf(text, sizeof text, "no date");
        } else {
            const float room = w - 34 * s;
            const int ms = e->captured_ms;
            snprintf(text, sizeof text, "%s %s.%03d", date, clock, ms);
            if (al_get_text_width(font, text) > room) snprintf(text, sizeof text, "%s %s", date, clock);
            if (al_get_text_width(font, text) > room) snprintf(text, sizeof text, "%s.%03d", clock, ms);
            if (al_get_text_width(font, text) > room) snprintf(text, sizeof text, "%s", clock);
        }
    } else {
        /* a long name gives way in its middle, ending before the pick or
         * reject mark beside it */
        char name[200];
        browser_shown_name(e, 127, name, sizeof name);
        const float room = e->flag != 0 ? w - 38 * s : w - 8 * s;
        q_gui_text_fit(font, name, room, Q_GUI_FIT_MIDDLE, text, sizeof text);
    }
    al_draw_text(font, role(UI_COLOUR_TEXT), x + 4 * s, y + w + 4 * s, ALLEGRO_ALIGN_LEFT, text);
}

void browser_grid_draw_cell(int, size_t index, float x, float y, float w, float h, void *user)
{
    if (index >= (size_t)bs.item_count) return;
    APP_STATE *app = (APP_STATE *)user;
    const float s = app && app->ui_scale > 0 ? app->ui_scale : 1.0f;
    ALLEGRO_FONT *font = app ? app->font : NULL;
    BROWSER_ITEM *it = &bs.items[index];
    it->shown_at = bs.frame;
    const int is_cursor = (int)index == bs.cursor;

    if (it->chosen || (is_cursor && bs.chosen_count == 0))
        al_draw_filled_rectangle(x - 3 * s, y - 3 * s, x + w + 3 * s, y + h + 3 * s, role(UI_COLOUR_ACCENT));
    if (is_cursor && bs.chosen_count > 0)
        al_draw_rectangle(x - 5 * s, y - 5 * s, x + w + 5 * s, y + h + 5 * s, role(UI_COLOUR_TEXT), 2 * s);

    al_draw_filled_rectangle(x, y, x + w, y + w, role(UI_COLOUR_SURFACE));
    if (it->thumb) {
        const float bw = (float)al_get_bitmap_width(it->thumb), bh = (float)al_get_bitmap_height(it->thumb);
        const float k = bw / bh > 1 ? w / bw : w / bh;
        /* a side shorter than a pixel (a thumbnail of a picture hundreds
         * of times taller than wide) is drawn one pixel across, so that
         * it shows */
        float dx = x + (w - k * bw) / 2, dy = y + (w - k * bh) / 2, dw = k * bw, dh = k * bh;
        if (dw < 1) {
            dx = floorf(x + w / 2);
            dw = 1;
        }
        if (dh < 1) {
            dy = floorf(y + w / 2);
            dh = 1;
        }
        al_draw_scaled_bitmap(it->thumb, 0, 0, bw, bh, dx, dy, dw, dh, 0);
    } else if (font) {
        al_draw_text(font, role(UI_COLOUR_DIM_TEXT), x + w / 2,
                     y + w / 2 - 6 * s - al_get_font_line_height(font) / 2.0f, ALLEGRO_ALIGN_CENTRE,
                     browser_unreadable(&it->entry) ? "cannot be read" : it->no_preview ? "no preview" : "...");
    }
    al_draw_filled_rectangle(x, y + w, x + w, y + h, role(UI_COLOUR_CONTROL));
    if (font && w >= 128 * s) draw_caption(font, it, x, y, w, s);

    float p = 11 * s;
    if ((w - 8 * s) / 5 < p) p = (w - 8 * s) / 5;
    float r = 0.4f * p;
    if (r > 3.15f * s) r = 3.15f * s;
    for (int n = 0; n < 5; n++)
        al_draw_filled_circle(x + 4 * s + p / 2 + n * p, y + w + 22 * s, r,
                              it->entry.rating > n ? rgb(235, 200, 90) : rgb(70, 70, 76));

    static const int swatch[6][3] = {{0, 0, 0}, {200, 60, 60}, {210, 180, 60}, {80, 180, 90}, {70, 130, 210},
                                     {150, 90, 200}};
    const int label = it->entry.label;
    if (label >= 1 && label <= 5)
        al_draw_filled_rectangle(x + w - 16 * s, y + w + 17 * s, x + w - 4 * s, y + w + 27 * s,
                                 rgb(swatch[label][0], swatch[label][1], swatch[label][2]));
    if (font && it->entry.flag == 1)
        al_draw_text(font, rgb(120, 220, 130), x + w - 30 * s, y + w + 4 * s, ALLEGRO_ALIGN_LEFT, "P");
    if (font && it->entry.flag == -1)
        al_draw_text(font, rgb(230, 110, 110), x + w - 30 * s, y + w + 4 * s, ALLEGRO_ALIGN_LEFT, "X");
    if (font && it->stack_count > 1) {
        char count[24];
        snprintf(count, sizeof count, it->collapsed ? "[%d]" : "%d", it->stack_count);
        al_draw_text(font, role(UI_COLOUR_ACCENT), x + w - 64 * s, y + w + 17 * s, ALLEGRO_ALIGN_LEFT, count);
    }
}

void browser_grid_visible_range(int, size_t first, size_t end, void *user)
{
    APP_STATE *app = (APP_STATE *)user;
    if (!app) return;
    const int edge = (int)((float)app->settings.thumb_edge * (app->ui_scale > 0 ? app->ui_scale : 1.0f));
    for (size_t i = first; i < end && i < (size_t)bs.item_count; i++) {
        BROWSER_ITEM *it = &bs.items[i];
        if ((it->thumb && !it->stale) || it->requested) continue;
        it->requested = 1;
        it->thumb_stamp = thumb_cache_edit_hash(it->entry.path, it->entry.version);
        jobs_submit_thumb((uint64_t)it->entry.id, it->entry.path, it->entry.version, it->entry.mtime, it->entry.size,
                          edge);
        _ui_browser_count_thumb_request();
    }
}

// ---- why a cell has no preview ----

/* "<file name>: <reason>" of each photograph whose last thumbnail job
 * failed, by path; one entry per failed file of the session */
static std::unordered_map<std::string, std::string> no_preview_why;
/* "path#version" of the cursor photograph whose reason the status line was
 * given, so it is given once each time the cursor comes to it */
static std::string said_for;
/* the reason last given, the one text of the status line it may replace */
static std::string said_text;

void browser_say_cursor_reason(APP_STATE *app)
{
    if (!bs.built || !app || bs.cursor < 0 || bs.cursor >= bs.item_count) {
        said_for.clear();
        return;
    }
    const BROWSER_ITEM *it = &bs.items[bs.cursor];
    const std::string key = std::string(it->entry.path) + "#" + std::to_string(it->entry.version);
    if (key == said_for) return;
    said_for.clear();
    if (!it->no_preview) return;
    auto found = no_preview_why.find(it->entry.path);
    if (found == no_preview_why.end()) return;
    /* the reason covers no other message (a video named on the command
     * line says there where to stack it): it waits while the line holds
     * anything but an earlier reason, until a move of the cursor empties
     * the line */
    if (app->status[0] && said_text != app->status) return;
    app_state_set_status(app, found->second.c_str());
    said_for = key;
    said_text = app->status;
}

void browser_take_thumb(APP_STATE *app, BROWSER_ITEM *it, JOB_RESULT *result)
{
    (void)app;
    /* a thumbnail of an edit saved over since (a job that was under way
     * when the edit changed) is not the cell's: the newer one is asked for
     * once the cell shows, and an older result arriving after it must not
     * cover it */
    if (result->thumb_stamp != it->thumb_stamp) return;
    if (result->bitmap)
        no_preview_why.erase(it->entry.path);
    else if (result->message[0])
        no_preview_why[it->entry.path] = result->message;
    if (result->bitmap) {
        /* made on a worker: a memory bitmap until converted here */
        al_convert_bitmap(result->bitmap);
        browser_drop_thumb(it);
        it->thumb = result->bitmap;
        result->bitmap = NULL;
        bs.thumb_bytes += bytes_of(it->thumb);
        it->stale = 0;
        it->shown_at = bs.frame;
        keep_budget(it);
    } else {
        it->no_preview = 1;
    }
}

int browser_mark_edited(void)
{
    int changed = 0;
    for (int i = 0; i < bs.item_count; i++) {
        BROWSER_ITEM *it = &bs.items[i];
        if (!it->thumb && !it->requested) continue;
        const int64_t now = thumb_cache_edit_hash(it->entry.path, it->entry.version);
        if (now == it->thumb_stamp) continue;
        it->requested = 0;
        it->no_preview = 0;
        it->stale = 1;
        it->thumb_stamp = now;
        changed++;
    }
    if (changed) {
        q_log(LOG_DEBUG, "thumbnails: %d frame(s) want a new one", changed);
        browser_redraw();
    }
    return changed;
}

static int thumbs_outdated_calls = 0;

int _ui_browser_thumbs_outdated_calls(void)
{
    return thumbs_outdated_calls;
}

int ui_browser_thumbs_outdated(APP_STATE *app)
{
    (void)app;
    thumbs_outdated_calls++;
    if (!bs.built) return 0;
    int n = 0;
    for (int i = 0; i < bs.item_count; i++) {
        BROWSER_ITEM *it = &bs.items[i];
        if (!it->thumb && !it->requested) continue;
        it->no_preview = 0;
        it->requested = 0;
        it->stale = 1;
        n++;
    }
    browser_redraw();
    return n;
}

int ui_browser_thumb_brightness(int index, float *out)
{
    if (!bs.built || !out || index < 0 || index >= bs.item_count) return 0;
    BROWSER_ITEM *it = &bs.items[index];
    if (!it->thumb || it->stale || it->thumb_stamp != thumb_cache_edit_hash(it->entry.path, it->entry.version))
        return 0;
    const int w = al_get_bitmap_width(it->thumb), h = al_get_bitmap_height(it->thumb);
    if (w <= 0 || h <= 0) return 0;
    ALLEGRO_LOCKED_REGION *lr = al_lock_bitmap(it->thumb, ALLEGRO_PIXEL_FORMAT_ABGR_8888, ALLEGRO_LOCK_READONLY);
    if (!lr) return 0;
    double sum = 0;
    for (int y = 0; y < h; y++) {
        const unsigned char *row = (const unsigned char *)lr->data + (ptrdiff_t)y * lr->pitch;
        for (int x = 0; x < w; x++) sum += row[4 * x] + row[4 * x + 1] + row[4 * x + 2];
    }
    al_unlock_bitmap(it->thumb);
    *out = (float)(sum / ((double)w * h * 3 * 255));
    return 1;
}
