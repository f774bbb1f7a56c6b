/* q_gui_batch: the shapes and texts of the toolkit sent to the GPU in few
 * draws. A painter that draws several filled and outlined rectangles,
 * rounded rectangles and circles in a row queues them here and flushes
 * once: the triangles are the very ones the primitives add-on would send
 * for each shape (the same vertices, the same fan and strip split into
 * triangles, in the same order), so the pixels are the same, but the GPU
 * driver sees one draw instead of five. A fill with its outline over it, in
 * colours that hide what is under them, goes out as the outline's outer and
 * inner polygons: the pixels of the two shapes in fewer triangles (below).
 * Shapes whose tessellation this file does not reproduce (a transform that
 * rotates, shears or scales unevenly; radii so small the add-on draws a
 * plain rectangle or nothing; arcs longer than the add-on's own vertex
 * cache) are handed to the add-on itself, after what is queued, so the
 * order holds.
 *
 * While a window's painter defers (_batch_defer), the painters of plain
 * widgets (buttons, sliders, labels) leave their shapes queued past their
 * own end and queue their texts too, so a row of widgets goes out as one
 * draw of shapes and one held run of glyphs. The flush draws the queued
 * shapes, then the queued texts: a shape queued over a queued text's box
 * first flushes both, so no pixel is drawn in another order than the
 * painters asked for, and shapes and texts that share no pixel commute.
 *
 * Owns fixed arrays (nothing is allocated). UI thread only; whoever queues
 * flushes before drawing anything else (a bitmap, a text drawn by itself)
 * and before changing the transform, the clipping, the blender or the
 * target. */
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>

#include <cmath>
#include <cstring>

#include "q_gui_int.h"

/* The add-on's quality constant: segments of a circle of radius r at scale
 * s are (int)(10 * sqrt(s * r)); a corner of a rounded rectangle gets a
 * quarter of them. */
static const float PRIM_QUALITY = 10.0f;
/* Longest arc reproduced here, in points; longer ones go to the add-on. */
#define BATCH_ARC_MAX 64
/* Corners of triangles queued at most (triangles times three); the
 * vertices they index are never more, as every shape is a fan or a strip
 * of three or more. */
#define BATCH_VERTICES 3072

/* Texts queued at most, and the bytes their strings may take. */
#define BATCH_TEXTS 512
#define BATCH_TEXT_BYTES 16384
/* Device pixels a glyph may reach past its text's measured box. */
static const float TEXT_MARGIN = 2.0f;

static ALLEGRO_VERTEX batch[BATCH_VERTICES];
static int batch_index[BATCH_VERTICES];
static int batch_count = 0, batch_used = 0;

/* A queued text: where it is drawn, the box its glyphs may touch (the
 * transform's coordinates) and its string's place in text_bytes. */
struct BATCH_TEXT {
    const ALLEGRO_FONT *font;
    ALLEGRO_COLOR colour;
    float x, y;
    float x1, y1, x2, y2;
    int at;
};
static BATCH_TEXT texts[BATCH_TEXTS];
static int text_count = 0, text_used = 0;
static char text_bytes[BATCH_TEXT_BYTES];
/* The union of the queued texts' boxes: most shapes miss it at once. */
static float text_x1, text_y1, text_x2, text_y2;
static int deferring = 0;

static void draw_texts(void)
{
    if (text_count == 0) return;
    const bool held = al_is_bitmap_drawing_held();
    if (!held) al_hold_bitmap_drawing(true);
    for (int i = 0; i < text_count; i++)
        al_draw_text(texts[i].font, texts[i].colour, texts[i].x, texts[i].y, 0, text_bytes + texts[i].at);
    if (!held) al_hold_bitmap_drawing(false);
    text_count = text_used = 0;
}

void _batch_flush(void)
{
    if (batch_count > 0) al_draw_indexed_prim(batch, NULL, NULL, batch_index, batch_count, ALLEGRO_PRIM_TRIANGLE_LIST);
    batch_count = batch_used = 0;
    draw_texts();
}

int _batch_queued(void)
{
    return batch_count / 3;
}

void _batch_end(void)
{
    if (!deferring) _batch_flush();
}

int _batch_defer(int on)
{
    const int was = deferring;
    if (!on && deferring) _batch_flush();
    deferring = on ? 1 : 0;
    return was;
}

/* The current transform's scale when it only scales evenly and moves; 0
 * otherwise (the add-on's own measure of scale is then not reproduced). */
static float batch_scale(void)
{
    const ALLEGRO_TRANSFORM *t = al_get_current_transform();
    if (!t) return 0;
    if (t->m[0][1] != 0 || t->m[1][0] != 0 || t->m[0][0] != t->m[1][1] || !(t->m[0][0] > 0)) return 0;
    return t->m[0][0];
}

/* Room for n more vertices, flushing what is queued when needed; 0 when n
 * can never fit. */
static int batch_room(int n)
{
    if (n > BATCH_VERTICES) return 0;
    if (batch_count + n > BATCH_VERTICES) _batch_flush();
    return 1;
}

/* Flushes what is queued when the n vertices at v would cover a pixel of
 * a queued text, which must stay above them. */
static void before_shape(const ALLEGRO_VERTEX *v, int n)
{
    if (text_count == 0 || n <= 0) return;
    float x1 = v[0].x, y1 = v[0].y, x2 = x1, y2 = y1;
    for (int i = 1; i < n; i++) {
        x1 = fminf(x1, v[i].x);
        x2 = fmaxf(x2, v[i].x);
        y1 = fminf(y1, v[i].y);
        y2 = fmaxf(y2, v[i].y);
    }
    if (x2 < text_x1 || x1 > text_x2 || y2 < text_y1 || y1 > text_y2) return;
    for (int i = 0; i < text_count; i++) {
        const BATCH_TEXT &t = texts[i];
        if (x2 >= t.x1 && x1 <= t.x2 && y2 >= t.y1 && y1 <= t.y2) {
            _batch_flush();
            return;
        }
    }
}

/* The shape's vertices, stored once: its triangles index them, so a fan
 * or strip sends each vertex through the driver once, not up to three
 * times. Returns the first one's index. */
static int put_vertices(const ALLEGRO_VERTEX *v, int n)
{
    const int base = batch_used;
    memcpy(batch + base, v, sizeof *v * (size_t)n);
    batch_used += n;
    return base;
}

static void put(int i)
{
    batch_index[batch_count++] = i;
}

static ALLEGRO_VERTEX vtx(float x, float y, ALLEGRO_COLOR c)
{
    ALLEGRO_VERTEX v;
    v.x = x;
    v.y = y;
    v.z = 0;
    v.u = 0;
    v.v = 0;
    v.color = c;
    return v;
}

/* A triangle fan of n vertices as triangles: (0, i, i + 1). */
static void put_fan(const ALLEGRO_VERTEX *v, int n)
{
    if (n < 3) return;
    before_shape(v, n);
    const int b = put_vertices(v, n);
    for (int i = 1; i + 1 < n; i++) {
        put(b);
        put(b + i);
        put(b + i + 1);
    }
}

/* A triangle strip of n vertices as triangles, every odd one's first two
 * vertices swapped as a strip keeps its winding. */
static void put_strip(const ALLEGRO_VERTEX *v, int n)
{
    if (n < 3) return;
    before_shape(v, n);
    const int b = put_vertices(v, n);
    for (int i = 0; i + 2 < n; i++) {
        if (i & 1) {
            put(b + i + 1);
            put(b + i);
        } else {
            put(b + i);
            put(b + i + 1);
        }
        put(b + i + 2);
    }
}

static int fan_vertices(int n)
{
    return n > 2 ? 3 * (n - 2) : 0;
}

/* Segments of a circle of radius r (or of four corners of radii rx, ry) at
 * scale s, as the add-on counts them. */
static int circle_segments(float s, float r)
{
    return (int)(PRIM_QUALITY * sqrtf(s * (r + r) / 2.0f));
}

static int corner_segments(float s, float rx, float ry)
{
    return (int)(PRIM_QUALITY * sqrtf(s * (rx + ry) / 2.0f) / 4);
}

// ---- shapes ----

void _batch_filled_rect(float x1, float y1, float x2, float y2, ALLEGRO_COLOR c)
{
    if (!batch_scale() || !batch_room(6)) {
        _batch_flush();
        al_draw_filled_rectangle(x1, y1, x2, y2, c);
        return;
    }
    const ALLEGRO_VERTEX v[4] = {vtx(x1, y1, c), vtx(x1, y2, c), vtx(x2, y2, c), vtx(x2, y1, c)};
    put_fan(v, 4);
}

void _batch_rect(float x1, float y1, float x2, float y2, ALLEGRO_COLOR c, float t)
{
    if (!(t > 0) || !batch_scale() || !batch_room(24)) {
        _batch_flush();
        al_draw_rectangle(x1, y1, x2, y2, c, t);
        return;
    }
    const float h = t / 2;
    const ALLEGRO_VERTEX v[10] = {vtx(x1 - h, y1 - h, c), vtx(x1 + h, y1 + h, c), vtx(x2 + h, y1 - h, c),
                                  vtx(x2 - h, y1 + h, c), vtx(x2 + h, y2 + h, c), vtx(x2 - h, y2 - h, c),
                                  vtx(x1 - h, y2 + h, c), vtx(x1 + h, y2 - h, c), vtx(x1 - h, y1 - h, c),
                                  vtx(x1 + h, y1 + h, c)};
    put_strip(v, 10);
}

void _batch_filled_rounded_rect(float x1, float y1, float x2, float y2, float rx, float ry, ALLEGRO_COLOR c)
{
    const float s = batch_scale();
    const int n = s > 0 && rx > 0 && ry > 0 ? corner_segments(s, rx, ry) : 0;
    if (n < 2 || n + 1 > BATCH_ARC_MAX || !batch_room(fan_vertices(4 * n))) {
        _batch_flush();
        al_draw_filled_rounded_rectangle(x1, y1, x2, y2, rx, ry, c);
        return;
    }
    /* a quarter arc of n + 1 points, the last (at 90 degrees) left out:
     * the next corner starts there */
    float arc[2 * (BATCH_ARC_MAX + 1)];
    al_calculate_arc(arc, 2 * sizeof(float), 0, 0, rx, ry, 0, ALLEGRO_PI / 2, 0, n + 1);
    ALLEGRO_VERTEX v[4 * BATCH_ARC_MAX];
    for (int i = 0; i < n; i++) {
        const float *a = &arc[2 * i], *b = &arc[2 * (n - 1 - i)];
        v[i] = vtx(x2 - rx + a[0], y1 + ry - a[1], c);
        v[i + n] = vtx(x1 + rx - b[0], y1 + ry - b[1], c);
        v[i + 2 * n] = vtx(x1 + rx - a[0], y2 - ry + a[1], c);
        v[i + 3 * n] = vtx(x2 - rx + b[0], y2 - ry + b[1], c);
    }
    put_fan(v, 4 * n);
}

/* The outline's strip: a quarter arc of n points, 0 to 90 degrees, each an
 * outer and an inner point, four corners and the first pair again; 2 * (4n
 * + 1) vertices. */
static void rounded_ring(ALLEGRO_VERTEX *v, float x1, float y1, float x2, float y2, float rx, float ry,
                         ALLEGRO_COLOR c, float t, int n)
{
    float arc[4 * BATCH_ARC_MAX];
    al_calculate_arc(arc, 2 * sizeof(float), 0, 0, rx, ry, 0, ALLEGRO_PI / 2, t, n);
    for (int i = 0; i < n; i++) {
        for (int k = 0; k < 2; k++) {
            const float *a = &arc[2 * (2 * i + k)], *b = &arc[2 * (2 * (n - 1 - i) + k)];
            v[2 * i + k] = vtx(x2 - rx + a[0], y1 + ry - a[1], c);
            v[2 * (i + n) + k] = vtx(x1 + rx - b[0], y1 + ry - b[1], c);
            v[2 * (i + 2 * n) + k] = vtx(x1 + rx - a[0], y2 - ry + a[1], c);
            v[2 * (i + 3 * n) + k] = vtx(x2 - rx + b[0], y2 - ry + b[1], c);
        }
    }
    v[8 * n] = v[0];
    v[8 * n + 1] = v[1];
}

void _batch_rounded_rect(float x1, float y1, float x2, float y2, float rx, float ry, ALLEGRO_COLOR c, float t)
{
    const float s = batch_scale();
    const int n = s > 0 && rx > 0 && ry > 0 && t > 0 ? corner_segments(s, rx, ry) : 0;
    const int count = 2 * (4 * n + 1);
    if (n < 2 || n > BATCH_ARC_MAX || !batch_room(3 * (count - 2))) {
        _batch_flush();
        al_draw_rounded_rectangle(x1, y1, x2, y2, rx, ry, c, t);
        return;
    }
    ALLEGRO_VERTEX v[2 * (4 * BATCH_ARC_MAX + 1)];
    rounded_ring(v, x1, y1, x2, y2, rx, ry, c, t, n);
    put_strip(v, count);
}

void _batch_filled_circle(float cx, float cy, float r, ALLEGRO_COLOR c)
{
    const float s = batch_scale();
    const int n = s > 0 && r > 0 ? circle_segments(s, r) : 0;
    if (n < 2 || n > BATCH_ARC_MAX || !batch_room(fan_vertices(n + 1))) {
        _batch_flush();
        al_draw_filled_circle(cx, cy, r, c);
        return;
    }
    float arc[2 * BATCH_ARC_MAX];
    al_calculate_arc(arc, 2 * sizeof(float), cx, cy, r, r, 0, ALLEGRO_PI * 2, 0, n);
    ALLEGRO_VERTEX v[BATCH_ARC_MAX + 1];
    v[0] = vtx(cx, cy, c);
    for (int i = 0; i < n; i++) v[i + 1] = vtx(arc[2 * i], arc[2 * i + 1], c);
    put_fan(v, n + 1);
}

/* The ring's strip: n outer and inner pairs around the circle, the last
 * pair on the first; 2n vertices. */
static void circle_ring(ALLEGRO_VERTEX *v, float cx, float cy, float r, ALLEGRO_COLOR c, float t, int n)
{
    float arc[4 * BATCH_ARC_MAX];
    al_calculate_arc(arc, 2 * sizeof(float), cx, cy, r, r, 0, ALLEGRO_PI * 2, t, n);
    for (int i = 0; i < 2 * n; i++) v[i] = vtx(arc[2 * i], arc[2 * i + 1], c);
}

void _batch_circle(float cx, float cy, float r, ALLEGRO_COLOR c, float t)
{
    const float s = batch_scale();
    const int n = s > 0 && r > 0 && t > 0 ? circle_segments(s, r) : 0;
    if (n < 2 || n > BATCH_ARC_MAX || !batch_room(3 * (2 * n - 2))) {
        _batch_flush();
        al_draw_circle(cx, cy, r, c, t);
        return;
    }
    ALLEGRO_VERTEX v[2 * BATCH_ARC_MAX];
    circle_ring(v, cx, cy, r, c, t, n);
    put_strip(v, 2 * n);
}

// ---- filled and outlined shapes ----
/* A fill and then an outline over its edge, both opaque: every pixel the
 * outline's strip covers ends in the outline's colour, and every other
 * pixel of the fill in the fill's. The strip's outer points as one polygon
 * in the outline's colour and its inner points as another in the fill's
 * give those very pixels: the inner polygon's edges are the strip's, so a
 * pixel on one belongs to exactly one of the two, as the rasteriser's rule
 * for shared edges has it. That is the fill's triangles and the strip's
 * (about three per point of the outline) as two per point. It holds where
 * the fill lies inside the outer polygon and the inner polygon inside the
 * fill, by a margin the rasteriser's rounding cannot cross; elsewhere, and
 * for colours or a blender through which a shape shows what is under it,
 * the two shapes are queued as they are. */

/* Device pixels the polygons' edges stay apart at least. */
static const float NEST_MARGIN = 1.0f / 64;

/* 1 when shapes in colours a and b hide what is under them. */
static int hide(ALLEGRO_COLOR a, ALLEGRO_COLOR b)
{
    if (!(a.a >= 1.0f) || !(b.a >= 1.0f)) return 0;
    int op, src, dst, aop, asrc, adst;
    al_get_separate_blender(&op, &src, &dst, &aop, &asrc, &adst);
    return op == ALLEGRO_ADD && (src == ALLEGRO_ONE || src == ALLEGRO_ALPHA) && dst == ALLEGRO_INVERSE_ALPHA &&
           aop == ALLEGRO_ADD && (asrc == ALLEGRO_ONE || asrc == ALLEGRO_ALPHA) && adst == ALLEGRO_INVERSE_ALPHA;
}

/* The strip of pairs at v (pairs pairs, the last on the first when closed)
 * as its outer polygon, fanned from centre when given, else from its first
 * point, in colour line, then its inner polygon in colour fill. */
static void put_nested(const ALLEGRO_VERTEX *v, int pairs, const ALLEGRO_VERTEX *centre, ALLEGRO_COLOR fill,
                       ALLEGRO_COLOR line)
{
    ALLEGRO_VERTEX p[2 * BATCH_ARC_MAX * 4 + 2];
    for (int k = 0; k < 2; k++) {
        int m = 0;
        if (centre) p[m++] = vtx(centre->x, centre->y, k ? fill : line);
        for (int i = 0; i < pairs; i++) p[m++] = vtx(v[2 * i + k].x, v[2 * i + k].y, k ? fill : line);
        put_fan(p, m);
    }
}

void _batch_outlined_rect(float x1, float y1, float x2, float y2, ALLEGRO_COLOR fill, float lx1, float ly1,
                          float lx2, float ly2, ALLEGRO_COLOR line, float t)
{
    const float h = t / 2;
    const float ox1 = lx1 - h, oy1 = ly1 - h, ox2 = lx2 + h, oy2 = ly2 + h, ix1 = lx1 + h, iy1 = ly1 + h,
                ix2 = lx2 - h, iy2 = ly2 - h;
    const int nests = t > 0 && ox1 <= x1 && oy1 <= y1 && x2 <= ox2 && y2 <= oy2 && x1 <= ix1 && y1 <= iy1 &&
                      ix2 <= x2 && iy2 <= y2 && ix1 < ix2 && iy1 < iy2;
    if (!nests || !batch_scale() || !hide(fill, line) || !batch_room(12)) {
        _batch_filled_rect(x1, y1, x2, y2, fill);
        _batch_rect(lx1, ly1, lx2, ly2, line, t);
        return;
    }
    const ALLEGRO_VERTEX o[4] = {vtx(ox1, oy1, line), vtx(ox1, oy2, line), vtx(ox2, oy2, line), vtx(ox2, oy1, line)};
    const ALLEGRO_VERTEX i[4] = {vtx(ix1, iy1, fill), vtx(ix1, iy2, fill), vtx(ix2, iy2, fill), vtx(ix2, iy1, fill)};
    put_fan(o, 4);
    put_fan(i, 4);
}

void _batch_outlined_rounded_rect(float x1, float y1, float x2, float y2, float rx, float ry, ALLEGRO_COLOR fill,
                                  ALLEGRO_COLOR line, float t)
{
    const float s = batch_scale(), r = rx;
    const int n = s > 0 && rx > 0 && rx == ry && t > 0 ? corner_segments(s, rx, ry) : 0;
    /* the fill's corner has n segments, the outline's n - 1 */
    const float m = n >= 2 ? NEST_MARGIN / s : 0;
    const int nests = n >= 2 && n + 1 <= BATCH_ARC_MAX && x2 - x1 >= 2 * r && y2 - y1 >= 2 * r &&
                      r - t / 2 > 0 && r - t / 2 + m <= r * cosf(ALLEGRO_PI / (4 * n)) &&
                      r + m <= (r + t / 2) * cosf(ALLEGRO_PI / (4 * (n - 1)));
    if (!nests || !hide(fill, line) || !batch_room(2 * fan_vertices(4 * n))) {
        _batch_filled_rounded_rect(x1, y1, x2, y2, rx, ry, fill);
        _batch_rounded_rect(x1, y1, x2, y2, rx, ry, line, t);
        return;
    }
    ALLEGRO_VERTEX v[2 * (4 * BATCH_ARC_MAX + 1)];
    rounded_ring(v, x1, y1, x2, y2, r, r, line, t, n);
    put_nested(v, 4 * n, NULL, fill, line);
}

void _batch_outlined_circle(float cx, float cy, float r, ALLEGRO_COLOR fill, ALLEGRO_COLOR line, float t)
{
    const float s = batch_scale();
    const int n = s > 0 && r > 0 && t > 0 ? circle_segments(s, r) : 0;
    /* the fill's points lie on the ring's, between its inner and outer */
    const int nests = n >= 2 && n <= BATCH_ARC_MAX && t / 2 >= NEST_MARGIN / s && r - t / 2 > 0;
    if (!nests || !hide(fill, line) || !batch_room(2 * fan_vertices(n + 1))) {
        _batch_filled_circle(cx, cy, r, fill);
        _batch_circle(cx, cy, r, line, t);
        return;
    }
    ALLEGRO_VERTEX v[2 * BATCH_ARC_MAX];
    circle_ring(v, cx, cy, r, line, t, n);
    const ALLEGRO_VERTEX centre = vtx(cx, cy, line);
    put_nested(v, n, &centre, fill, line);
}

// ---- texts ----

/* A text starts on a whole device pixel: a glyph's one-pixel stroke (the
 * bar of a minus sign) drawn half a pixel off falls between pixel centres
 * and may vanish from the line. Only a transform that moves and scales
 * evenly is followed; under any other the point stays. */
void _text_snap(float *x, float *y)
{
    const ALLEGRO_TRANSFORM *t = al_get_current_transform();
    if (!t) return;
    const float sx = t->m[0][0], sy = t->m[1][1];
    if (t->m[0][1] != 0 || t->m[1][0] != 0 || !(sx > 0) || !(sy > 0)) return;
    *x = (roundf(*x * sx + t->m[3][0]) - t->m[3][0]) / sx;
    *y = (roundf(*y * sy + t->m[3][1]) - t->m[3][1]) / sy;
}

void _batch_text(const ALLEGRO_FONT *font, ALLEGRO_COLOR c, float x, float y, const char *text)
{
    if (!font || !text || !*text) return;
    char safe[Q_GUI_FIT_BUFFER];
    text = q_gui_text_safe(text, safe, sizeof safe);
    const float s = deferring ? batch_scale() : 0;
    const size_t len = strlen(text);
    if (!(s > 0) || len >= BATCH_TEXT_BYTES) {
        _batch_flush();
        al_draw_text(font, c, x, y, 0, text);
        return;
    }
    if (text_count == BATCH_TEXTS || text_used + (int)len + 1 > BATCH_TEXT_BYTES) _batch_flush();
    int bx, by, bw, bh;
    _text_dims_cached(font, text, &bx, &by, &bw, &bh);
    const float m = TEXT_MARGIN / s;
    BATCH_TEXT &t = texts[text_count];
    t.font = font;
    t.colour = c;
    t.x = x;
    t.y = y;
    t.x1 = x + (float)bx - m;
    t.y1 = y + (float)by - m;
    t.x2 = x + (float)(bx + bw) + m;
    t.y2 = y + (float)(by + bh) + m;
    t.at = text_used;
    memcpy(text_bytes + text_used, text, len + 1);
    text_used += (int)len + 1;
    if (text_count == 0) {
        text_x1 = t.x1;
        text_y1 = t.y1;
        text_x2 = t.x2;
        text_y2 = t.y2;
    } else {
        text_x1 = fminf(text_x1, t.x1);
        text_y1 = fminf(text_y1, t.y1);
        text_x2 = fmaxf(text_x2, t.x2);
        text_y2 = fmaxf(text_y2, t.y2);
    }
    text_count++;
}
