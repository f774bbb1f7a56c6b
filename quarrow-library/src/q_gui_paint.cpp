/* q_gui_paint: the drawing and measuring routines every painter of the
 * toolkit shares: the text-measure cache, one line of a multi-line text,
 * texts cut to fit with "...", clipping to a widget, the themed box and the
 * scrollbar painters.
 *
 * The text-measure cache is one process-wide direct-mapped table of 1024
 * slots keyed by font pointer, line height and bytes; texts of 32 bytes or
 * more are never cached. Because a font freed by the program can be reborn
 * at the same address, the cache is cleared when the default font changes
 * and when a context is destroyed, and q_gui_forget_font drops one font.
 * Buttons and labels keep their own label's measurements in a memo in
 * front of the cache (a screen of hundreds of labels would otherwise evict
 * itself from the direct-mapped table at every frame).
 *
 * Every text measured, fitted or cut here passes q_gui_text_safe first, so
 * a byte that is no part of a UTF-8 character reaches Allegro as "\xhh"
 * and every cut falls between whole characters.
 *
 * Sections: device pixels, text measuring, text fitting, clipping, boxes
 * and scrollbars. UI thread only, no lock (the cache is shared by every
 * context on that thread), but for q_gui_text_safe and q_gui_text_cut.
 * Nothing here allocates but q_gui_text_cut, for a long text it escapes:
 * fitted texts are built in fixed buffers. */
#include <allegro5/allegro_primitives.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "q_gui.h"
#include "q_gui_int.h"
#include "q_log.h"
#include "q_markdown.h"
#include "q_str.h"

static Q_GUI_TEXT_SLOT text_cache[Q_GUI_TEXT_CACHE_SLOTS];

// ---- device pixels ----

float _device_px(float t)
{
    float s = 1.0f;
    const ALLEGRO_TRANSFORM *m = al_get_current_transform();
    if (m) {
        float sx = hypotf(m->m[0][0], m->m[0][1]), sy = hypotf(m->m[1][0], m->m[1][1]);
        s = sx > sy ? sx : sy;
    }
    float px = 1.0f / (s > 0.01f ? s : 0.01f);
    return t > px ? t : px;
}

// ---- text measuring ----

/* Lookups and hits of the cache since the last reset, for benchmarks. */
static uint64_t text_cache_lookups = 0, text_cache_hits = 0;

Q_GUI_TEXT_SLOT *_text_cache_slot(const ALLEGRO_FONT *font, const char *text, size_t len)
{
    int32_t line_height = al_get_font_line_height(font);
    uint32_t hash = 0x811C9DC5u;
    for (size_t i = 0; i < len; i++) {
        hash ^= (unsigned char)text[i];
        hash *= 0x01000193u;
    }
    hash ^= (uint32_t)line_height * 0x9E3779B1u;
    Q_GUI_TEXT_SLOT *slot = &text_cache[hash & (Q_GUI_TEXT_CACHE_SLOTS - 1)];
    text_cache_lookups++;
    if (slot->font == font && slot->line_height == line_height && slot->hash == hash &&
        slot->length == len && memcmp(slot->text, text, len) == 0) {
        text_cache_hits++;
        return slot;
    }
    memset(slot, 0, sizeof *slot);
    slot->font = font;
    slot->line_height = line_height;
    slot->hash = hash;
    slot->length = (uint16_t)len;
    memcpy(slot->text, text, len);
    return slot;
}

const Q_GUI_TEXT_SLOT *_q_gui_text_cache(void)
{
    return text_cache;
}

void _q_gui_text_cache_counts(uint64_t *lookups, uint64_t *hits, int reset)
{
    if (lookups) *lookups = text_cache_lookups;
    if (hits) *hits = text_cache_hits;
    if (reset) text_cache_lookups = text_cache_hits = 0;
}

const char *q_gui_text_safe(const char *text, char *buf, size_t size)
{
    if (!text || str_is_valid_utf8(text, strlen(text))) return text;
    if (!buf || size == 0) return "";
    q_utf8_escape(text, buf, size);
    return buf;
}

float q_gui_text_width(const ALLEGRO_FONT *font, const char *text)
{
    return _text_width_cached(font, text);
}

void q_gui_draw_text(const ALLEGRO_FONT *font, ALLEGRO_COLOR colour, float x, float y, int flags, const char *text)
{
    if (!font || !text || !*text) return;
    char safe[Q_GUI_FIT_BUFFER];
    al_draw_text(font, colour, x, y, flags, q_gui_text_safe(text, safe, sizeof safe));
}

float _text_width_cached(const ALLEGRO_FONT *font, const char *text)
{
    if (!font || !text || !*text) return 0;
    char safe[Q_GUI_FIT_BUFFER];
    text = q_gui_text_safe(text, safe, sizeof safe);
    size_t len = strlen(text);
    if (len > Q_GUI_TEXT_CACHE_MAX) return (float)al_get_text_width(font, text);
    Q_GUI_TEXT_SLOT *slot = _text_cache_slot(font, text, len);
    if (!slot->width_valid) {
        slot->width = (float)al_get_text_width(font, text);
        slot->width_valid = 1;
    }
    return slot->width;
}

void _text_dims_cached(const ALLEGRO_FONT *font, const char *text, int *x, int *y, int *w, int *h)
{
    int box[4] = {0, 0, 0, 0};
    char safe[Q_GUI_FIT_BUFFER];
    text = q_gui_text_safe(text, safe, sizeof safe);
    if (font && text && *text) {
        size_t len = strlen(text);
        if (len > Q_GUI_TEXT_CACHE_MAX) {
            al_get_text_dimensions(font, text, &box[0], &box[1], &box[2], &box[3]);
        } else {
            Q_GUI_TEXT_SLOT *slot = _text_cache_slot(font, text, len);
            if (!slot->bbox_valid) {
                int bx, by, bw, bh;
                al_get_text_dimensions(font, text, &bx, &by, &bw, &bh);
                slot->bbox[0] = bx;
                slot->bbox[1] = by;
                slot->bbox[2] = bw;
                slot->bbox[3] = bh;
                slot->bbox_valid = 1;
            }
            for (int i = 0; i < 4; i++) box[i] = slot->bbox[i];
        }
    }
    if (x) *x = box[0];
    if (y) *y = box[1];
    if (w) *w = box[2];
    if (h) *h = box[3];
}

/* Bumped whenever fonts are forgotten, so measurements kept outside the
 * cache (a list box's widest row) are taken again too. */
static unsigned text_epoch = 1;

unsigned _text_measure_epoch(void)
{
    return text_epoch;
}

/* The memo keyed for this text and font, emptied and re-keyed when it held
 * another; NULL when the text is too long to be kept. */
static Q_GUI_TEXT_MEMO *memo_for(Q_GUI_TEXT_MEMO *memo, const ALLEGRO_FONT *font, const char *text)
{
    const size_t len = strlen(text);
    if (!memo || len >= sizeof memo->text) return NULL;
    const int line_height = al_get_font_line_height(font);
    const unsigned epoch = text_epoch;
    if (memo->font == font && memo->line_height == line_height && memo->epoch == epoch &&
        memcmp(memo->text, text, len + 1) == 0)
        return memo;
    memset(memo, 0, sizeof *memo);
    memo->font = font;
    memo->line_height = line_height;
    memo->epoch = epoch;
    memcpy(memo->text, text, len + 1);
    return memo;
}

float _text_width_memo(Q_GUI_TEXT_MEMO *memo, const ALLEGRO_FONT *font, const char *text)
{
    if (!font || !text || !*text) return 0;
    Q_GUI_TEXT_MEMO *m = memo_for(memo, font, text);
    if (!m) return _text_width_cached(font, text);
    if (!m->width_valid) {
        m->width = _text_width_cached(font, text);
        m->width_valid = 1;
    }
    return m->width;
}

void _text_dims_memo(Q_GUI_TEXT_MEMO *memo, const ALLEGRO_FONT *font, const char *text, int *x, int *y, int *w,
                     int *h)
{
    Q_GUI_TEXT_MEMO *m = font && text && *text ? memo_for(memo, font, text) : NULL;
    if (!m) {
        _text_dims_cached(font, text, x, y, w, h);
        return;
    }
    if (!m->bbox_valid) {
        _text_dims_cached(font, text, &m->bbox[0], &m->bbox[1], &m->bbox[2], &m->bbox[3]);
        m->bbox_valid = 1;
    }
    if (x) *x = m->bbox[0];
    if (y) *y = m->bbox[1];
    if (w) *w = m->bbox[2];
    if (h) *h = m->bbox[3];
}

float _text_row_top(const ALLEGRO_FONT *font, float y, float h)
{
    int bx, by, bw, bh;
    _text_dims_cached(font, "H", &bx, &by, &bw, &bh);
    return y + (h - (float)bh) / 2 - (float)by;
}

void q_gui_forget_font(const ALLEGRO_FONT *font)
{
    text_epoch++;
    q_markdown_forget_layout();
    for (Q_GUI_TEXT_SLOT &slot : text_cache)
        if (!font || slot.font == font) memset(&slot, 0, sizeof slot);
}

Q_GUI_TEXT_BOUNDS q_gui_text_bounds(const ALLEGRO_FONT *font, const char *text)
{
    Q_GUI_TEXT_BOUNDS b = {0, 0, 0, 0};
    char safe[Q_GUI_FIT_BUFFER];
    text = q_gui_text_safe(text, safe, sizeof safe);
    if (font && text) al_get_text_dimensions(font, text, &b.x, &b.y, &b.w, &b.h);
    return b;
}

bool _count_lines_cb(int line_num, const char *line, int size, void *extra)
{
    (void)line_num;
    (void)line;
    (void)size;
    (*(int *)extra)++;
    return true;
}

int _text_get_line(const char *text, int n, char *dst)
{
    if (dst) dst[0] = '\0';
    if (!text || !dst || n < 0) return -1;
    const char *start = text;
    for (int i = 0; i < n; i++) {
        const char *lf = strchr(start, '\n');
        if (!lf) return -1;
        start = lf + 1;
    }
    const char *end = strchr(start, '\n');
    size_t len = end ? (size_t)(end - start) : strlen(start);
    if (len > 0 && start[len - 1] == '\r') len--;
    len = _utf8_prefix(start, len, Q_GUI_FIT_BUFFER - 1);
    memcpy(dst, start, len);
    dst[len] = '\0';
    return (int)(start - text);
}

// ---- text fitting ----

/* The longest prefix of whole characters of text, at most max_bytes long,
 * whose width stays within limit, written into buf (terminated); its
 * length. */
static size_t fit_prefix(const ALLEGRO_FONT *font, const char *text, float limit, size_t max_bytes,
                         char *buf)
{
    size_t len = strlen(text), n = 0;
    while (n < len) {
        size_t step = (size_t)_utf8_len((unsigned char)text[n]);
        if (step > len - n) step = len - n;
        if (n + step > max_bytes) break;
        memcpy(buf + n, text + n, step);
        buf[n + step] = '\0';
        if ((float)al_get_text_width(font, buf) > limit) break;
        n += step;
    }
    buf[n] = '\0';
    return n;
}

void _draw_text_fit(const ALLEGRO_FONT *font, ALLEGRO_COLOR colour, float x, float y, float max_w,
                    const char *text)
{
    _draw_text_fit_memo(NULL, font, colour, x, y, max_w, text);
}

void _draw_text_fit_memo(Q_GUI_TEXT_MEMO *memo, const ALLEGRO_FONT *font, ALLEGRO_COLOR colour, float x, float y,
                         float max_w, const char *text)
{
    if (!font || !text || !*text) return;
    char safe[Q_GUI_FIT_BUFFER];
    text = q_gui_text_safe(text, safe, sizeof safe);
    if (_text_width_memo(memo, font, text) <= max_w) {
        _batch_text(font, colour, x, y, text);
        return;
    }
    float limit = max_w - _text_width_cached(font, "...");
    if (limit < 0) limit = 0;
    char buf[Q_GUI_FIT_BUFFER];
    size_t n;
    /* after _text_width_memo the memo holds this text when it can */
    Q_GUI_TEXT_MEMO *m = memo && memo->font == font && strcmp(memo->text, text) == 0 ? memo : NULL;
    if (m && m->cut_valid && m->cut_limit == limit) {
        n = (size_t)m->cut_bytes;
        memcpy(buf, text, n);
    } else {
        n = fit_prefix(font, text, limit, Q_GUI_FIT_BUFFER - 5, buf);
        if (m) {
            m->cut_limit = limit;
            m->cut_bytes = (int)n;
            m->cut_valid = 1;
        }
    }
    memcpy(buf + n, "...", 4);
    _batch_text(font, colour, x, y, buf);
}

int _text_fit_start(const ALLEGRO_FONT *font, const char *text, float max_w, char *dst, size_t size)
{
    if (!dst || size == 0) return -1;
    char safe[Q_GUI_FIT_BUFFER];
    text = q_gui_text_safe(text, safe, sizeof safe);
    size_t len = strlen(text), i = 0;
    while (i < len) {
        size_t step = (size_t)_utf8_len((unsigned char)text[i]);
        i += step < len - i ? step : len - i;
        if (i >= len) break;
        if (len - i + 3 >= size) continue; /* the tail and "..." would not fit the buffer */
        snprintf(dst, size, "...%s", text + i);
        if ((float)al_get_text_width(font, dst) <= max_w) return 1;
    }
    snprintf(dst, size, "...");
    return 1;
}

static int fit_middle(const ALLEGRO_FONT *font, const char *text, float max_w, char *dst, size_t size);

int q_gui_text_fit(const ALLEGRO_FONT *font, const char *text, float max_w, int mode, char *dst,
                   size_t size)
{
    if (!dst || size == 0) return -1;
    dst[0] = '\0';
    if (!font || !text || size <= 4) return -1;
    char safe[Q_GUI_FIT_BUFFER];
    text = q_gui_text_safe(text, safe, sizeof safe);
    size_t len = strlen(text);
    _copy_text_field(dst, size, text);
    if (_text_width_cached(font, text) <= max_w && len < size) return 0;
    if (mode == 2) {
        const char *rest = text;
        for (;;) {
            const char *sep = strpbrk(rest, "/\\");
            if (!sep) break;
            const char *after = sep + strspn(sep, "/\\"); /* a run of separators counts as one */
            if (!*after) break;
            rest = after;
            if (strlen(rest) >= size - 4) continue;
            snprintf(dst, size, ".../%s", rest);
            if ((float)al_get_text_width(font, dst) <= max_w) return 1;
        }
        return _text_fit_start(font, rest, max_w, dst, size);
    }
    if (mode == 1) return _text_fit_start(font, text, max_w, dst, size);
    if (mode == Q_GUI_FIT_MIDDLE) return fit_middle(font, text, max_w, dst, size);
    float limit = max_w - _text_width_cached(font, "...");
    size_t n = fit_prefix(font, text, limit, size - 4, dst);
    memcpy(dst + n, "...", 4);
    return 1;
}

/* The byte offsets of the character boundaries of text[0, len): at[0] = 0
 * ... at[n] = len; n, at most max - 1 characters (the rest counts as one). */
static size_t char_bounds(const char *text, size_t len, size_t *at, size_t max)
{
    size_t n = 0, i = 0;
    at[0] = 0;
    while (i < len && n + 1 < max) {
        size_t step = (size_t)_utf8_len((unsigned char)text[i]);
        i += step < len - i ? step : len - i;
        at[++n] = i;
    }
    if (i < len) at[n] = len;
    return n;
}

/* head characters from the start, "...", tail from the end, into dst. */
static void join_middle(const char *text, size_t len, const size_t *at, size_t n, size_t head, size_t tail,
                        char *dst)
{
    memcpy(dst, text, at[head]);
    memcpy(dst + at[head], "...", 3);
    const size_t from = at[n - tail];
    memcpy(dst + at[head] + 3, text + from, len - from);
    dst[at[head] + 3 + len - from] = '\0';
}

/* The middle of a name given way: as many characters kept at the start as
 * at the end (the start gets the odd one), the most that fit max_w and the
 * buffer. */
static int fit_middle(const ALLEGRO_FONT *font, const char *text, float max_w, char *dst, size_t size)
{
    static size_t at[Q_GUI_FIT_BUFFER + 1];
    const size_t len = strlen(text), n = char_bounds(text, len, at, sizeof at / sizeof at[0]);
    /* keep k characters in all: find the largest k that fits */
    size_t lo = 0, hi = n > 0 ? n - 1 : 0;
    auto fits = [&](size_t k) {
        const size_t head = (k + 1) / 2, tail = k / 2;
        if (at[head] + 3 + (len - at[n - tail]) + 1 > size) return false;
        join_middle(text, len, at, n, head, tail, dst);
        return (float)al_get_text_width(font, dst) <= max_w;
    };
    while (lo < hi) {
        const size_t mid = (lo + hi + 1) / 2;
        if (fits(mid)) lo = mid;
        else hi = mid - 1;
    }
    join_middle(text, len, at, n, (lo + 1) / 2, lo / 2, dst);
    return 1;
}

int q_gui_text_cut(const char *text, int mode, char *dst, size_t size)
{
    if (!dst || size == 0) return -1;
    dst[0] = '\0';
    if (size < 4) return -1;
    if (!text) return 0;
    if (!str_is_valid_utf8(text, strlen(text))) {
        /* cut the escaped form, made whole: its end may be the part kept */
        const size_t need = q_utf8_escaped_length(text) + 1;
        char *escaped = (char *)calloc(need, 1);
        if (!escaped) {
            q_log(LOG_ERR, "out of memory");
            return -1;
        }
        q_utf8_escape(text, escaped, need);
        const int rc = q_gui_text_cut(escaped, mode, dst, size);
        free(escaped);
        return rc;
    }
    const size_t len = strlen(text);
    if (len < size) {
        memcpy(dst, text, len + 1);
        return 0;
    }
    const size_t room = size - 4; /* the bytes kept, besides "..." and the NUL */
    if (mode != Q_GUI_FIT_MIDDLE) {
        const size_t keep = _utf8_prefix(text, len, room);
        memcpy(dst, text, keep);
        memcpy(dst + keep, "...", 4);
        return 1;
    }
    /* the start keeps half of the room (the odd byte too), the end the rest;
     * each on a character boundary */
    const size_t head = _utf8_prefix(text, len, (room + 1) / 2);
    size_t from = len - (room - head);
    while (from < len && ((unsigned char)text[from] & 0xC0) == 0x80) from++;
    memcpy(dst, text, head);
    memcpy(dst + head, "...", 3);
    memcpy(dst + head + 3, text + from, len - from + 1);
    return 1;
}

// ---- clipping ----

void _clip_to_rect(int x, int y, int w, int h)
{
    float xs[4] = {(float)x, (float)(x + w), (float)x, (float)(x + w)};
    float ys[4] = {(float)y, (float)y, (float)(y + h), (float)(y + h)};
    const ALLEGRO_TRANSFORM *t = al_get_current_transform();
    float min_x = 0, max_x = 0, min_y = 0, max_y = 0;
    for (int i = 0; i < 4; i++) {
        if (t) al_transform_coordinates(t, &xs[i], &ys[i]);
        if (i == 0 || xs[i] < min_x) min_x = xs[i];
        if (i == 0 || xs[i] > max_x) max_x = xs[i];
        if (i == 0 || ys[i] < min_y) min_y = ys[i];
        if (i == 0 || ys[i] > max_y) max_y = ys[i];
    }
    int left = (int)min_x, top = (int)min_y;
    int right = left + (int)(max_x - min_x), bottom = top + (int)(max_y - min_y);
    int cx, cy, cw, ch;
    al_get_clipping_rectangle(&cx, &cy, &cw, &ch);
    if (left < cx) left = cx;
    if (top < cy) top = cy;
    if (right > cx + cw) right = cx + cw;
    if (bottom > cy + ch) bottom = cy + ch;
    al_set_clipping_rectangle(left, top, right > left ? right - left : 0, bottom > top ? bottom - top : 0);
}

// ---- boxes and scrollbars ----

void _draw_theme_box(const Q_GUI_THEME *theme, int state, float x, float y, float w, float h,
                     int rounded)
{
    if (!theme) return;
    ALLEGRO_COLOR fill = theme->bg_normal, line = theme->border_normal;
    if (state & Q_GUI_STATE_PRESSED) {
        fill = theme->bg_active;
        line = theme->border_active;
    } else if (state & Q_GUI_STATE_HOVER) {
        fill = theme->bg_hover;
        line = theme->border_hover;
    }
    float t = _device_px(theme->border_thickness), h2 = t / 2;
    if (rounded) {
        _batch_outlined_rounded_rect(x + h2, y + h2, x + w - h2, y + h - h2, theme->corner_rx, theme->corner_ry,
                                     fill, line, t);
    } else {
        _batch_outlined_rect(x, y, x + w, y + h, fill, x + h2, y + h2, x + w - h2, y + h - h2, line, t);
    }
    _batch_end();
}

static ALLEGRO_COLOR toward(ALLEGRO_COLOR c, ALLEGRO_COLOR b, float k)
{
    return ALLEGRO_COLOR{c.r + (b.r - c.r) * k, c.g + (b.g - c.g) * k, c.b + (b.b - c.b) * k,
                         c.a + (b.a - c.a) * k};
}

void _draw_scroll_thumb(float x, float y, float w, float h, int state, const Q_GUI_SCROLL_LOOK *look,
                        const Q_GUI_THEME *theme)
{
    if (!look || !theme) return;
    ALLEGRO_COLOR c = look->thumb_color, outline = theme->border_normal;
    if (state & (Q_GUI_STATE_PRESSED | Q_GUI_STATE_DRAGGING)) {
        c = toward(c, theme->border_active, 0.45f);
        outline = theme->border_active;
    } else if (state & Q_GUI_STATE_HOVER) {
        c = toward(c, theme->border_hover, 0.30f);
        outline = theme->border_hover;
    }
    if (w < 0 || h < 0) return;
    const int any = Q_GUI_STATE_HOVER | Q_GUI_STATE_PRESSED | Q_GUI_STATE_FOCUSED | Q_GUI_STATE_DRAGGING;
    float r = look->thumb_corner_r;
    if (r > 0) {
        al_draw_filled_rounded_rectangle(x, y, x + w, y + h, r, r, c);
        if (look->thumb_border_thickness > 0)
            al_draw_rounded_rectangle(x, y, x + w, y + h, r, r, look->thumb_border_color,
                                      _device_px(look->thumb_border_thickness));
        if (state & any) al_draw_rounded_rectangle(x, y, x + w, y + h, r, r, outline, _device_px(theme->border_thickness));
    } else {
        al_draw_filled_rectangle(x, y, x + w, y + h, c);
        if (look->thumb_border_thickness > 0)
            al_draw_rectangle(x, y, x + w, y + h, look->thumb_border_color, _device_px(look->thumb_border_thickness));
        if (state & any) al_draw_rectangle(x, y, x + w, y + h, outline, _device_px(theme->border_thickness));
    }
}

/* The one-pixel line that separates a square track from the content: along
 * the left edge of a vertical bar, the top edge of a horizontal one. */
static void draw_separator(float x, float y, float w, float h, int vertical, ALLEGRO_COLOR colour)
{
    float t = _device_px(1.0f);
    if (vertical)
        al_draw_line(x + t / 2, y, x + t / 2, y + h, colour, t);
    else
        al_draw_line(x, y + t / 2, x + w, y + t / 2, colour, t);
}

void _draw_scrollbar(float x, float y, float w, float h, float thumb_pos, float thumb_len,
                     int vertical, int state, Q_GUI_ZONE *hit, const Q_GUI_SCROLL_LOOK *look,
                     const Q_GUI_THEME *theme)
{
    if (!look || !theme) return;
    if (hit) {
        hit->x = x;
        hit->y = y;
        hit->w = w;
        hit->h = h;
        if (hit->in) state |= Q_GUI_STATE_HOVER;
    }
    if (look->rounded_track) {
        float tx = x, ty = y, tw = w, th = h, inset = look->track_inset;
        if (vertical && h > 2 * inset) {
            ty += inset;
            th -= 2 * inset;
        } else if (!vertical && w > 2 * inset) {
            tx += inset;
            tw -= 2 * inset;
        }
        float r = vertical ? w / 2 : h / 2;
        al_draw_filled_rounded_rectangle(tx, ty, tx + tw, ty + th, r, r, look->track_color);
    } else {
        al_draw_filled_rectangle(x, y, x + w, y + h, look->track_color);
        draw_separator(x, y, w, h, vertical, theme->border_normal);
    }
    float p = look->thumb_padding;
    if (vertical)
        _draw_scroll_thumb(x + p, y + thumb_pos, w - 2 * p, thumb_len, state, look, theme);
    else
        _draw_scroll_thumb(x + thumb_pos, y + p, thumb_len, h - 2 * p, state, look, theme);
}

/* The look of window and widget scrollbars, from the style. */
static Q_GUI_SCROLL_LOOK widget_look(const Q_GUI_STYLE *style)
{
    Q_GUI_SCROLL_LOOK look;
    look.track_color = style->scrollbar_track_color;
    look.thumb_color = style->scrollbar_thumb_color;
    look.thumb_padding = style->scrollbar_thumb_padding;
    look.thumb_corner_r = style->scrollbar_thumb_corner_r;
    look.thumb_border_color = ALLEGRO_COLOR{0, 0, 0, 0};
    look.thumb_border_thickness = 0;
    look.rounded_track = 0;
    look.track_inset = 0;
    return look;
}

/* The thumb's offset along a track of length track for a scroll position
 * pos of range (both in the same units); the position is kept within the
 * range so a stale scroll offset never draws the thumb outside its bar. */
static float thumb_offset(float track, float len, float pos, float range)
{
    if (!(range > 0)) return 0;
    float k = pos / range;
    if (k < 0) k = 0;
    if (k > 1) k = 1;
    return (track - len) * k;
}

void _draw_widget_hscroll(float x, float y, float view_w, float content_w, float scroll_x,
                          Q_GUI_ZONE *hit, const Q_GUI_STYLE *style, const Q_GUI_THEME *theme)
{
    if (!style || !theme) return;
    float S = style->scrollbar_size, p = style->scrollbar_thumb_padding, m = style->scrollbar_thumb_min;
    if (hit) {
        hit->x = x;
        hit->y = y;
        hit->w = view_w;
        hit->h = S;
    }
    al_draw_filled_rectangle(x, y, x + view_w, y + S, style->scrollbar_track_color);
    draw_separator(x, y, view_w, S, 0, theme->border_normal);
    float L = content_w > 0 ? fminf(1.0f, view_w / content_w) * view_w : view_w;
    if (L < m) L = m;
    float off = content_w > view_w ? thumb_offset(view_w, L, scroll_x, content_w - view_w) : 0;
    Q_GUI_SCROLL_LOOK look = widget_look(style);
    _draw_scroll_thumb(x + off, y + p, L, S - 2 * p, hit && hit->in ? Q_GUI_STATE_HOVER : 0, &look, theme);
}

/* The vertical bar of both widget painters: L long at offset off. */
static void draw_vbar(float x, float y, float w, float h, float L, float off, Q_GUI_ZONE *hit,
                      const Q_GUI_STYLE *style, const Q_GUI_THEME *theme)
{
    float S = style->scrollbar_size, p = style->scrollbar_thumb_padding;
    float bx = x + w - S;
    if (hit) {
        hit->x = bx;
        hit->y = y;
        hit->w = S;
        hit->h = h;
    }
    al_draw_filled_rectangle(bx, y, bx + S, y + h, style->scrollbar_track_color);
    draw_separator(bx, y, S, h, 1, theme->border_normal);
    Q_GUI_SCROLL_LOOK look = widget_look(style);
    _draw_scroll_thumb(bx + p, y + off, S - 2 * p, L, hit && hit->in ? Q_GUI_STATE_HOVER : 0, &look, theme);
}

void _draw_widget_vscroll(float x, float y, float w, float h, float content_h, float scroll_y,
                          Q_GUI_ZONE *hit, const Q_GUI_STYLE *style, const Q_GUI_THEME *theme)
{
    if (!style || !theme) return;
    float m = style->scrollbar_thumb_min;
    float L = content_h > 0 ? fminf(1.0f, h / content_h) * h : h;
    if (L < m) L = m;
    float off = content_h > h ? thumb_offset(h, L, scroll_y, content_h - h) : 0;
    draw_vbar(x, y, w, h, L, off, hit, style, theme);
}

void _draw_widget_vscroll_items(float x, float y, float w, float h, int count, int visible, int first,
                                Q_GUI_ZONE *hit, const Q_GUI_STYLE *style, const Q_GUI_THEME *theme)
{
    if (!style || !theme) return;
    float m = style->scrollbar_thumb_min;
    float L = count > 0 ? fminf(1.0f, (float)visible / (float)count) * h : h;
    if (L < m) L = m;
    float off = count > visible ? thumb_offset(h, L, (float)first, (float)(count - visible)) : 0;
    draw_vbar(x, y, w, h, L, off, hit, style, theme);
}
