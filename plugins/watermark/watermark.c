/* watermark: stamps a text of one or several lines, or a small image, onto
 * a photograph at the output stage; says where the mark goes without
 * drawing it (overlay), and turns a dragged rectangle into settings,
 * snapping to the nearest of nine places when the drag ends near one.
 *
 * Sections: descriptor; settings; the stamp and its place; overlay and
 * drag; tint and composite; apply; export.
 *
 * Stamps are made, cached and owned by the host (measure_text,
 * render_text_ex, load_image, release): the library opens no file of its
 * own, so image and font paths reach the disk only through the host, which
 * opens regular files alone. Holds no state; the tint buffer is the call's
 * and freed before it returns, every stamp taken is given back, and the
 * image is written only by the last pass. Tint and composite run as slices
 * of the host's parallel loop, each writing its own rows. */
#include "watermark.h"

#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "effect.h"

#define WATERMARK_MEASURE_SIZE 100 /* pixel size a text is measured at */
#define WATERMARK_PIXEL_MIN 6      /* smallest pixel size asked of the host */
#define WATERMARK_PIXEL_MAX 4096   /* largest */
#define WATERMARK_SNAP 0.04        /* snapping distance over the long edge */
#define WATERMARK_PI 3.14159265358979323846

// ---- descriptor ----

static const VELT_PLUGIN_PARAM watermark_params[13] = {
    {"Position", 0.0f, 9.0f, 8.0f,
     "Where it sits: 0 is the top left, 4 the middle, 8 the bottom right, counting left to right and then down. 9 "
     "is wherever it was dragged to in the develop view; a drag that ends near one of the nine snaps to it."},
    {"Opacity", 0.0f, 100.0f, 60.0f,
     "How solid the mark is. Enough to be seen and not so much that it takes the photograph over."},
    {"Size", 1.0f, 100.0f, 20.0f,
     "How wide the mark is, as a percentage of the photograph's long edge. Against the long edge so that the same "
     "setting marks a portrait and a landscape frame alike."},
    {"Rotation", -180.0f, 180.0f, 0.0f, "Turned this many degrees clockwise."},
    {"Margin", 0.0f, 25.0f, 3.0f,
     "How far in from the edge, as a percentage of the long edge. Ignored by the middle positions, which have no "
     "edge to sit against."},
    {"Across", 0.0f, 100.0f, 50.0f,
     "Where the middle of the mark is, as a percentage of the width, when Position is 9. Dragging the mark sets "
     "it."},
    {"Down", 0.0f, 100.0f, 50.0f,
     "Where the middle of the mark is, as a percentage of the height, when Position is 9. Dragging the mark sets "
     "it."},
    {"Align", 0.0f, 2.0f, 1.0f,
     "How lines sit against each other when the text has several: 0 to the left, 1 centred, 2 to the right."},
    {"Line spacing", 50.0f, 300.0f, 100.0f,
     "The distance from one line to the next, as a percentage of the font's own line height."},
    {"Bold", 0.0f, 1.0f, 0.0f,
     "The family's bold face when there is one beside the font, the regular one thickened when there is not."},
    {"Italic", 0.0f, 1.0f, 0.0f,
     "The family's italic or oblique face when there is one beside the font, the regular one slanted when there "
     "is not."},
    {"Underline", 0.0f, 1.0f, 0.0f, "A line under every line of the text."},
    {"Strike", 0.0f, 1.0f, 0.0f, "A line through every line of the text."},
};

static const VELT_PLUGIN_TEXT watermark_texts[3] = {
    {"Text", "(c)",
     "What to stamp, on as many lines as it has; Enter starts a new one. Leave it empty to stamp an image "
     "instead.",
     {.flags = VELT_PLUGIN_TEXT_MULTILINE}},
    {"Image", NULL,
     "A file to stamp instead of the text, its transparency respected. A PNG with an alpha channel is what this "
     "is for.",
     {.flags = VELT_PLUGIN_TEXT_PATH}},
    {"Font", NULL,
     "The font the text is set in: one from the list, or any TrueType or OpenType file. Empty is DejaVu Sans. A "
     "font missing on another machine is replaced by DejaVu Sans there.",
     {.flags = VELT_PLUGIN_TEXT_PATH | VELT_PLUGIN_TEXT_FONT}},
};

static const VELT_PLUGIN_COLOR watermark_colors[1] = {
    {"Colour", {1.0f, 1.0f, 1.0f, 1.0f},
     "What colour the text is drawn in, and how solid. An image is drawn in its own colours and only takes the "
     "transparency."},
};

static const VELT_PLUGIN_PACK watermark_packs[2] = {
    {"Placement", 0x79u, 0u, 0u},
    {"Mark", 0x1f86u, 0x7u, 0x1u},
};

static const VELT_PLUGIN watermark_descriptor = {
    .abi = 7,
    .id = "watermark",
    .name = "Watermark",
    .description = "Stamps text or a small image onto an export",
    .author = "Veltrano",
    .version = "1.0",
    .param_count = 13,
    .params = watermark_params,
    .text_count = 3,
    .texts = watermark_texts,
    .stage = VELT_PLUGIN_STAGE_OUTPUT,
    .apply = watermark_apply,
    .overlay = watermark_overlay,
    .drag = watermark_drag,
    .color_count = 1,
    .colors = watermark_colors,
    .pack_count = 2,
    .packs = watermark_packs,
    .color_params = NULL,
    .colors_optional = 0,
    .toggle_params = 0x1e00u,
    .max_instances = 4,
};

// ---- settings ----

void watermark_settings(const VELT_PLUGIN_CALL *call, WATERMARK_SETTINGS *s)
{
    float v[13];
    for (int i = 0; i < 13; i++) v[i] = effect_value(call, i, watermark_params[i].initial);
    s->position = v[0];
    s->opacity = v[1] / 100.0f;
    s->size = v[2] / 100.0f;
    s->rotation = v[3];
    s->margin = v[4] / 100.0f;
    s->across = v[5] / 100.0f;
    s->down = v[6] / 100.0f;
    s->align = effect_whole(v[7] + 0.5f);
    if (s->align < 0 || s->align > 2) s->align = 1;
    s->line_spacing = v[8] / 100.0f;
    s->bold = v[9] >= 0.5f;
    s->italic = v[10] >= 0.5f;
    s->underline = v[11] >= 0.5f;
    s->strike = v[12] >= 0.5f;
    if (call->color_count >= 1 && call->colors) {
        memcpy(s->color, call->colors, sizeof s->color);
    } else {
        for (int c = 0; c < 4; c++) s->color[c] = 1.0f;
    }
}

// ---- the stamp and its place ----

int watermark_pixel_size(double long_edge, double diagonal, double size, int w100, int h100)
{
    double m = long_edge * size * WATERMARK_MEASURE_SIZE / w100;
    /* A text of many lines at a large size would be rendered far taller
     * than the image: no more than the image's diagonal can ever show. */
    if (h100 > 0) {
        double tallest = diagonal * WATERMARK_MEASURE_SIZE / h100;
        if (m > tallest) m = tallest;
    }
    if (!(m >= WATERMARK_PIXEL_MIN)) return WATERMARK_PIXEL_MIN;
    if (m > WATERMARK_PIXEL_MAX) m = WATERMARK_PIXEL_MAX;
    return (int)(m + 0.5);
}

void watermark_mark_release(const VELT_PLUGIN_CALL *call, WATERMARK_MARK *mark)
{
    if (mark->stamp.rgb && call->host->release) call->host->release(&mark->stamp);
    mark->stamp.rgb = NULL;
}

/* Takes the text or image stamp of the call into mark->stamp. */
static int take_stamp(const VELT_PLUGIN_CALL *call, const WATERMARK_SETTINGS *s, unsigned width, unsigned height,
                      WATERMARK_MARK *mark)
{
    const VELT_PLUGIN_HOST *host = call->host;
    const char *text = effect_text(call, 0), *image = effect_text(call, 1);
    if (image[0] && host->load_image) {
        mark->is_text = 0;
        return host->load_image(image, &mark->stamp);
    }
    if (!text[0] || !host->render_text_ex || !host->measure_text) return -1;
    VELT_PLUGIN_TEXT_STYLE style;
    memset(&style, 0, sizeof style);
    style.text = text;
    style.pixel_size = WATERMARK_MEASURE_SIZE;
    style.font_path = call->text_count >= 3 ? effect_text(call, 2) : NULL;
    style.bold = s->bold;
    style.italic = s->italic;
    style.underline = s->underline;
    style.strike = s->strike;
    style.align = s->align;
    style.line_spacing = s->line_spacing;
    int w100 = 0, h100 = 0;
    if (host->measure_text(&style, &w100, &h100) != 0 || w100 <= 0) return -1;
    double w = width, h = height;
    style.pixel_size = watermark_pixel_size(w > h ? w : h, sqrt(w * w + h * h), s->size, w100, h100);
    mark->is_text = 1;
    return host->render_text_ex(&style, &mark->stamp);
}

int watermark_mark(const VELT_PLUGIN_CALL *call, const WATERMARK_SETTINGS *s, unsigned width, unsigned height,
                   WATERMARK_MARK *mark)
{
    memset(mark, 0, sizeof *mark);
    const char *text = effect_text(call, 0), *image = effect_text(call, 1);
    if (call->text_count < 1 || (!text[0] && !image[0]) || !(s->opacity > 0.0f) || !(s->size > 0.0f)) return 1;
    int rc = take_stamp(call, s, width, height, mark);
    const VELT_PLUGIN_IMAGE *st = &mark->stamp;
    if (rc != 0 || !st->rgb || st->width == 0 || st->height == 0 || st->channels < 4) {
        watermark_mark_release(call, mark);
        return -1;
    }

    double L = width > height ? width : height, sw = st->width, sh = st->height;
    mark->k = s->size * L / sw;
    mark->w = sw * mark->k;
    mark->h = sh * mark->k;
    int p = effect_whole(s->position + 0.5f);
    if (p == WATERMARK_PLACE) {
        mark->x = width * (double)s->across - mark->w / 2;
        mark->y = height * (double)s->down - mark->h / 2;
        return 0;
    }
    double margin = L * s->margin;
    if (p < 0) {
        mark->x = mark->y = margin;
        return 0;
    }
    if (p > WATERMARK_PLACE) p = 8;
    int column = p % 3, row = p / 3;
    mark->x = column == 0 ? margin : (column == 1 ? (width - mark->w) / 2 : width - mark->w - margin);
    mark->y = row == 0 ? margin : (row == 1 ? (height - mark->h) / 2 : height - mark->h - margin);
    return 0;
}

// ---- overlay and drag ----

int watermark_overlay(const VELT_PLUGIN_CALL *call, VELT_PLUGIN_RECT *out)
{
    if (!call || !call->image || call->image->width == 0 || call->image->height == 0 || !out || !call->host)
        return -1;
    WATERMARK_SETTINGS s;
    watermark_settings(call, &s);
    WATERMARK_MARK mark;
    unsigned width = call->image->width, height = call->image->height;
    int rc = watermark_mark(call, &s, width, height, &mark);
    if (rc != 0) return rc;
    out->x = (float)(mark.x / width);
    out->y = (float)(mark.y / height);
    out->w = (float)(mark.w / width);
    out->h = (float)(mark.h / height);
    out->rotation = s.rotation;
    watermark_mark_release(call, &mark);
    return 0;
}

static float unit(float v)
{
    return v >= 0.0f ? (v <= 1.0f ? v : 1.0f) : 0.0f; /* NaN gives 0 */
}

int watermark_drag(const VELT_PLUGIN_CALL *call, float x, float y, int ended, float *values)
{
    VELT_PLUGIN_RECT r;
    if (!values || watermark_overlay(call, &r) != 0) return -1;
    float cx = unit(x + r.w / 2), cy = unit(y + r.h / 2);
    values[0] = WATERMARK_PLACE;
    values[5] = 100.0f * cx;
    values[6] = 100.0f * cy;
    if (!ended) return 0;

    double width = call->image->width, height = call->image->height, L = width > height ? width : height;
    double W = r.w * width, H = r.h * height, M = values[4] / 100.0 * L;
    double px = cx * width, py = cy * height;
    double columns[3] = {M + W / 2, width / 2, width - M - W / 2};
    double rows[3] = {M + H / 2, height / 2, height - M - H / 2};
    double nearest = WATERMARK_SNAP * L;
    int place = -1;
    for (int i = 0; i < 9; i++) {
        double d = hypot(px - columns[i % 3], py - rows[i / 3]);
        if (d <= nearest) { /* on a tie the later, higher-numbered place wins */
            nearest = d;
            place = i;
        }
    }
    if (place >= 0) values[0] = (float)place;
    return 0;
}

// ---- tint and composite ----

/* What the tint pass reads and writes. */
typedef struct WATERMARK_TINT {
    const VELT_PLUGIN_IMAGE *stamp;
    float *tinted;  /* stamp width x height x 4: premultiplied linear light and alpha */
    float color[3]; /* multiplies the stamp's display-encoded colours */
} WATERMARK_TINT;

void watermark_tint_rows(size_t first, size_t last, void *user)
{
    const WATERMARK_TINT *t = (const WATERMARK_TINT *)user;
    size_t w = t->stamp->width, ch = t->stamp->channels;
    /* A text stamp is one colour throughout: decode each value once. */
    float seen[3] = {NAN, NAN, NAN}, decoded[3] = {0.0f, 0.0f, 0.0f};
    for (size_t y = first; y < last; y++) {
        const float *src = t->stamp->rgb + y * w * ch;
        float *dst = t->tinted + y * w * 4;
        for (size_t x = 0; x < w; x++, src += ch, dst += 4) {
            float a = src[3];
            if (a > 0.0f) {
                for (int c = 0; c < 3; c++) {
                    float e = src[c] * t->color[c];
                    if (e != seen[c]) {
                        seen[c] = e;
                        decoded[c] = effect_srgb_decode(e);
                    }
                    dst[c] = decoded[c] * a;
                }
                dst[3] = a;
            } else {
                dst[0] = dst[1] = dst[2] = dst[3] = 0.0f;
            }
        }
    }
}

/* What the composite pass reads; rows are the image rows it is run over. */
typedef struct WATERMARK_BLEND {
    const VELT_PLUGIN_IMAGE *image;
    const float *tinted;
    size_t stamp_width, stamp_height;
    size_t column_first, column_end; /* the covered columns, end exclusive */
    double cx, cy;                   /* the mark's centre in image pixels */
    double cos_r, sin_r;             /* of the clockwise rotation */
    double inv_k;                    /* stamp pixels per image pixel */
    float alpha;                     /* Opacity x the colour's alpha */
} WATERMARK_BLEND;

/* Texel (x, y) of the tinted stamp; all zero outside it. */
static const float *texel(const WATERMARK_BLEND *b, long x, long y)
{
    static const float none[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    if (x < 0 || y < 0 || (size_t)x >= b->stamp_width || (size_t)y >= b->stamp_height) return none;
    return b->tinted + ((size_t)y * b->stamp_width + (size_t)x) * 4;
}

void watermark_composite_rows(size_t first, size_t last, void *user)
{
    const WATERMARK_BLEND *b = (const WATERMARK_BLEND *)user;
    const VELT_PLUGIN_IMAGE *im = b->image;
    size_t ch = im->channels;
    double half_w = (double)b->stamp_width / 2 - 0.5, half_h = (double)b->stamp_height / 2 - 0.5;
    double sw = (double)b->stamp_width, sh = (double)b->stamp_height;
    for (size_t py = first; py < last; py++) {
        double v = (double)py + 0.5 - b->cy;
        float *px = im->rgb + (py * im->width + b->column_first) * ch;
        for (size_t x = b->column_first; x < b->column_end; x++, px += ch) {
            double u = (double)x + 0.5 - b->cx;
            double sx = (b->cos_r * u + b->sin_r * v) * b->inv_k + half_w;
            double sy = (b->cos_r * v - b->sin_r * u) * b->inv_k + half_h;
            if (sx < -1.0 || sy < -1.0 || sx >= sw || sy >= sh) continue;
            double fx0 = floor(sx), fy0 = floor(sy);
            long x0 = (long)fx0, y0 = (long)fy0;
            float fx = (float)(sx - fx0), fy = (float)(sy - fy0);
            const float *t00 = texel(b, x0, y0), *t01 = texel(b, x0 + 1, y0);
            const float *t10 = texel(b, x0, y0 + 1), *t11 = texel(b, x0 + 1, y0 + 1);
            float s[4];
            for (int c = 0; c < 4; c++)
                s[c] = (1.0f - fy) * ((1.0f - fx) * t00[c] + fx * t01[c]) + fy * ((1.0f - fx) * t10[c] + fx * t11[c]);
            float a = s[3] * b->alpha;
            if (a > 0.0f)
                for (int c = 0; c < 3; c++) px[c] = px[c] * (1.0f - a) + b->alpha * s[c];
        }
    }
}

/* The covered range [first, end) along one axis of length size, from a
 * centre and the half diagonal. */
static void covered(double centre, double half, size_t size, size_t *first, size_t *end)
{
    double lo = floor(centre - half) - 1, hi = floor(centre + half) + 1;
    if (lo < 0) lo = 0;
    if (hi > (double)size) hi = (double)size;
    if (!(hi > lo)) lo = hi = 0; /* off the image (or NaN): nothing */
    *first = (size_t)lo;
    *end = (size_t)hi;
}

// ---- apply ----

int watermark_apply(const VELT_PLUGIN_CALL *call)
{
    if (!effect_call_usable(call) || !call->host) return -1;
    WATERMARK_SETTINGS s;
    watermark_settings(call, &s);
    VELT_PLUGIN_IMAGE *im = call->image;
    WATERMARK_MARK mark;
    int rc = watermark_mark(call, &s, im->width, im->height, &mark);
    if (rc != 0) return rc > 0 ? 0 : -1;
    if (!(mark.k > 0.0)) {
        watermark_mark_release(call, &mark);
        return 0;
    }

    const VELT_PLUGIN_IMAGE *st = &mark.stamp;
    uint64_t texels = (uint64_t)st->width * st->height;
    float *tinted = texels <= SIZE_MAX / (4 * sizeof(float)) ? (float *)malloc((size_t)texels * 4 * sizeof(float))
                                                             : NULL;
    if (!tinted) {
        watermark_mark_release(call, &mark);
        return -1;
    }
    WATERMARK_TINT tint = {st, tinted, {1.0f, 1.0f, 1.0f}};
    if (mark.is_text)
        for (int c = 0; c < 3; c++) tint.color[c] = s.color[c];
    call->host->parallel_for(0, st->height, EFFECT_GRAIN_ROWS, watermark_tint_rows, &tint);

    WATERMARK_BLEND blend;
    memset(&blend, 0, sizeof blend);
    blend.image = im;
    blend.tinted = tinted;
    blend.stamp_width = st->width;
    blend.stamp_height = st->height;
    blend.cx = mark.x + mark.w / 2;
    blend.cy = mark.y + mark.h / 2;
    double half = sqrt(mark.w * mark.w + mark.h * mark.h) / 2, r = s.rotation * WATERMARK_PI / 180.0;
    blend.cos_r = cos(r);
    blend.sin_r = sin(r);
    blend.inv_k = 1.0 / mark.k;
    blend.alpha = s.opacity * s.color[3];
    size_t row_first, row_end;
    covered(blend.cx, half, im->width, &blend.column_first, &blend.column_end);
    covered(blend.cy, half, im->height, &row_first, &row_end);
    if (row_end > row_first && blend.column_end > blend.column_first)
        call->host->parallel_for(row_first, row_end, EFFECT_GRAIN_ROWS, watermark_composite_rows, &blend);

    free(tinted);
    watermark_mark_release(call, &mark);
    return 0;
}

// ---- export ----

const VELT_PLUGIN *velt_plugin_describe(int host_abi)
{
    return host_abi == VELT_PLUGIN_ABI_VERSION ? &watermark_descriptor : NULL;
}
