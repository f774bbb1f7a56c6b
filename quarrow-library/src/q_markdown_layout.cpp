/* q_markdown_layout: lays out and draws Markdown in a column with Allegro's
 * font and primitives add-ons.
 *
 * Sections: style, glyphs, the line handler, paragraphs, tables, the layout
 * pass, the one-line form. Text is laid out character by character: one
 * glyph per UTF-8 character measured alone (no kerning), broken into lines
 * by q_text_wrap_lines. One pass serves four modes: measure, draw, find the
 * link under a point, find the plain-text offset under a point; its offsets
 * advance exactly as q_markdown_plain_text writes. Drawing keeps the last
 * page drawn parsed, with where each of its blocks starts, and lays out
 * only the blocks near the clipping rectangle. UI thread only (it draws on
 * the current target bitmap); glyph arrays live for one call. */
#include <allegro5/allegro_primitives.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "q_linebreak.h"
#include "q_markdown.h"

// ---- style ----

static ALLEGRO_COLOR colour_scaled(ALLEGRO_COLOR c, float k)
{
    ALLEGRO_COLOR out = {c.r * k, c.g * k, c.b * k, c.a * k};
    return out;
}

void q_markdown_set_colours(Q_MARKDOWN_STYLE *style, const ALLEGRO_COLOR *text,
                            const ALLEGRO_COLOR *background, float size)
{
    if (!style) return;
    float s = size < 1.0f ? 16.0f : size;
    ALLEGRO_COLOR t = text ? *text : ALLEGRO_COLOR{0, 0, 0, 1};
    ALLEGRO_COLOR bg = background ? *background : ALLEGRO_COLOR{1, 1, 1, 1};
    style->text_colour = t;
    style->heading_colour = t;
    style->code_colour = t;
    style->link_colour = ALLEGRO_COLOR{120 / 255.0f, 170 / 255.0f, 245 / 255.0f, 1.0f};
    style->quote_colour = colour_scaled(t, 0.8f);
    style->rule_colour = colour_scaled(t, 0.35f);
    /* premultiplied: black at alpha 0.06 on light backgrounds, white at 0.1 on dark */
    if ((bg.r + bg.g + bg.b) / 3.0f > 0.5f)
        style->code_background = ALLEGRO_COLOR{0, 0, 0, 0.06f};
    else
        style->code_background = ALLEGRO_COLOR{0.1f, 0.1f, 0.1f, 0.1f};
    style->block_gap = 0.45f * s;
    style->indent = 0.8f * s;
    style->code_pad = 0.35f * s;
    style->min_column = 2.5f * s;
    style->options = Q_MARKDOWN_OPT_HEADINGS | Q_MARKDOWN_OPT_TABLES | Q_MARKDOWN_OPT_NESTING;
    style->hard_breaks = 0;
}

// ---- glyphs ----

enum { ROLE_TEXT = 0, ROLE_LINK = 1, ROLE_CODE = 2, ROLE_HEADING = 3, ROLE_QUOTE = 4 };
enum { MODE_MEASURE = 0, MODE_DRAW = 1, MODE_LINK = 2, MODE_OFFSET = 3 };

struct MD_GLYPH {
    const ALLEGRO_FONT *font;
    const char *url; /* link or image address (lent from the document), or NULL */
    float width;     /* advance of the character alone, pixels */
    int bytes;       /* bytes to draw (0 for a forced break) */
    int role;        /* colour role 0..4 */
    int flags;       /* Q_TEXT_ITEM_* */
    int strike;      /* 1 for struck text */
    char ch[5];      /* the character, NUL-terminated */
    size_t offset;   /* plain-text offset of the character */
};

/* Fonts with their fallbacks resolved. */
struct MD_FONTS {
    const ALLEGRO_FONT *regular, *bold, *italic, *bold_italic, *mono, *heading[3];
};

/* ASCII advance widths measured once per font within one call. */
struct MD_WIDTHS {
    const ALLEGRO_FONT *font[8];
    float w[8][128];
    int known[8][128];
};

struct MD_GLYPHS {
    MD_GLYPH *g;
    size_t n, cap;
    int failed;
};

/* The hit record of one layout call. */
struct MD_HIT {
    float px, py;             /* the point (modes 2 and 3) */
    size_t sel_lo, sel_hi;    /* selection (mode 1), lo < hi when given */
    ALLEGRO_COLOR sel_colour; /* selection box colour */
    char *buffer;             /* link address out (mode 2) */
    size_t size;
    int link_found;
    int offset_found; /* mode 3: a line was chosen */
    float best_vd, best_hd;
    size_t offset;
};

struct MD_CTX {
    MD_FONTS f;
    const Q_MARKDOWN_STYLE *style;
    int mode;
    MD_HIT *hit;
    MD_WIDTHS *widths;
    /* drawing: the layout's y range the clipping rectangle lets through;
     * lines wholly outside it are laid out but not drawn */
    float seen_top, seen_bottom;
};

static float char_width(MD_CTX *c, const ALLEGRO_FONT *font, const char *ch, int bytes)
{
    unsigned char b = (unsigned char)ch[0];
    if (bytes == 1 && b < 128) {
        MD_WIDTHS *w = c->widths;
        for (int k = 0; k < 8; k++) {
            if (w->font[k] == NULL) w->font[k] = font;
            if (w->font[k] != font) continue;
            if (!w->known[k][b]) {
                w->w[k][b] = (float)al_get_text_width(font, ch);
                w->known[k][b] = 1;
            }
            return w->w[k][b];
        }
    }
    return (float)al_get_text_width(font, ch);
}

static MD_GLYPH *glyph_add(MD_GLYPHS *gs)
{
    if (gs->failed) return NULL;
    if (gs->n == gs->cap) {
        size_t cap = gs->cap ? gs->cap * 2 : 64;
        MD_GLYPH *grown = (MD_GLYPH *)realloc(gs->g, cap * sizeof(MD_GLYPH));
        if (!grown) {
            gs->failed = 1;
            return NULL;
        }
        gs->g = grown;
        gs->cap = cap;
    }
    MD_GLYPH *g = &gs->g[gs->n++];
    memset(g, 0, sizeof *g);
    return g;
}

/* Byte length of the UTF-8 character at s (1..4, never past the NUL). */
static int utf8_len(const char *s)
{
    unsigned char b = (unsigned char)s[0];
    int n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    for (int k = 1; k < n; k++)
        if (((unsigned char)s[k] & 0xC0) != 0x80) return k;
    return n;
}

/* Appends one glyph per character of text. When advance is set the
 * plain-text offset moves on by each character's bytes, else every glyph
 * takes *offset (decorations). Line feeds are forced breaks when breaks is
 * set, else spaces that may break. */
static void glyphs_text(MD_CTX *c, MD_GLYPHS *gs, const char *text, const ALLEGRO_FONT *font,
                        int role, const char *url, int strike, size_t *offset, int advance,
                        int breaks)
{
    for (const char *p = text; *p;) {
        int n = utf8_len(p);
        MD_GLYPH *g = glyph_add(gs);
        if (!g) return;
        g->font = font;
        g->url = url;
        g->role = role;
        g->strike = strike;
        g->offset = *offset;
        if (*p == '\n') {
            if (breaks) {
                g->flags = Q_TEXT_ITEM_FORCED;
            } else {
                g->flags = Q_TEXT_ITEM_BREAK;
                g->ch[0] = ' ';
                g->bytes = 1;
                g->width = char_width(c, font, " ", 1);
            }
        } else {
            memcpy(g->ch, p, (size_t)n);
            g->ch[n] = 0;
            g->bytes = n;
            if (*p == ' ' || *p == '\t') g->flags = Q_TEXT_ITEM_BREAK;
            g->width = char_width(c, font, g->ch, n);
        }
        if (advance) *offset += (size_t)n;
        p += n;
    }
}

static const ALLEGRO_FONT *styled_font(const MD_FONTS *f, uint32_t flags)
{
    int strong = flags & Q_MARKDOWN_SPAN_STRONG, em = flags & Q_MARKDOWN_SPAN_EMPHASIS;
    if (strong && em) return f->bold_italic;
    if (strong) return f->bold;
    if (em) return f->italic;
    return f->regular;
}

/* Glyphs of a span list. heading is the heading font (NULL outside
 * headings); role is the block's colour role. */
static void glyphs_spans(MD_CTX *c, MD_GLYPHS *gs, const Q_MARKDOWN_SPANS *spans, uint32_t extra,
                         const ALLEGRO_FONT *heading, int role, size_t *offset, int hard_breaks)
{
    const MD_FONTS *f = &c->f;
    for (size_t i = 0; i < spans->count; i++) {
        const Q_MARKDOWN_SPAN *s = &spans->spans[i];
        uint32_t flags = s->flags | extra;
        int strike = (flags & Q_MARKDOWN_SPAN_STRIKE) ? 1 : 0;
        const ALLEGRO_FONT *font;
        int r;
        int code = flags & Q_MARKDOWN_SPAN_CODE;
        const ALLEGRO_FONT *mono = c->f.mono ? c->f.mono : (heading ? heading : f->regular);
        if (flags & Q_MARKDOWN_SPAN_IMAGE) {
            font = code ? mono : heading ? heading : (flags & Q_MARKDOWN_SPAN_STRONG) ? f->bold_italic : f->italic;
            r = ROLE_QUOTE;
        } else if (code) {
            font = mono;
            r = ROLE_CODE;
        } else if (flags & Q_MARKDOWN_SPAN_LINK) {
            font = heading ? heading : styled_font(f, flags);
            r = ROLE_LINK;
        } else {
            font = heading ? heading : styled_font(f, flags);
            r = role;
        }
        if (flags & Q_MARKDOWN_SPAN_IMAGE) {
            size_t at = *offset;
            if (s->text[0]) {
                glyphs_text(c, gs, "[image: ", font, r, s->url, strike, &at, 0, 0);
                glyphs_text(c, gs, s->text, font, r, s->url, strike, offset, 1, code || hard_breaks);
                at = *offset;
                glyphs_text(c, gs, "]", font, r, s->url, strike, &at, 0, 0);
            } else {
                glyphs_text(c, gs, "[image]", font, r, s->url, strike, &at, 0, 0);
            }
            continue;
        }
        glyphs_text(c, gs, s->text, font, r, s->url, strike, offset, 1, code || hard_breaks);
    }
}

// ---- the line handler ----

struct MD_PARA {
    MD_CTX *c;
    const MD_GLYPH *g;
    size_t n;
    float left, top, line_h;
    float cell_width; /* table cells: the width the alignment uses */
    int align;        /* 0 left, 1 centre, 2 right */
    size_t end_offset; /* plain-text offset after the paragraph's text */
};

static ALLEGRO_COLOR role_colour(const Q_MARKDOWN_STYLE *st, int role)
{
    switch (role) {
    case ROLE_LINK:
        return st->link_colour;
    case ROLE_CODE:
        return st->code_colour;
    case ROLE_HEADING:
        return st->heading_colour;
    case ROLE_QUOTE:
        return st->quote_colour;
    default:
        return st->text_colour;
    }
}

/* Draws glyphs [first, end) from x as runs of one font, colour and
 * strikethrough. Runs share the line's top y, or with base_font set the
 * baseline of base_font. */
static void draw_run(const MD_GLYPH *g, size_t first, size_t end, float x, float y,
                     const ALLEGRO_FONT *base_font, const Q_MARKDOWN_STYLE *st)
{
    char buf[1024];
    size_t i = first;
    while (i < end) {
        if (g[i].bytes == 0) {
            x += g[i].width;
            i++;
            continue;
        }
        size_t len = 0;
        float run_x = x, run_w = 0;
        size_t j = i;
        while (j < end && g[j].font == g[i].font && g[j].role == g[i].role &&
               g[j].strike == g[i].strike && (g[j].bytes == 0 || len + (size_t)g[j].bytes <= 1023)) {
            if (g[j].bytes) {
                memcpy(buf + len, g[j].ch, (size_t)g[j].bytes);
                len += (size_t)g[j].bytes;
            }
            run_w += g[j].width;
            j++;
        }
        buf[len] = 0;
        ALLEGRO_COLOR col = role_colour(st, g[i].role);
        const ALLEGRO_FONT *font = g[i].font;
        float ty = y;
        if (base_font) ty += (float)(al_get_font_ascent(base_font) - al_get_font_ascent(font));
        al_draw_text(font, col, run_x, ty, ALLEGRO_ALIGN_LEFT, buf);
        if (g[i].strike) {
            float asc = (float)al_get_font_ascent(font);
            float thick = asc > 14.0f ? asc / 14.0f : 1.0f;
            al_draw_line(run_x, ty + 0.66f * asc, run_x + run_w, ty + 0.66f * asc, col, thick);
        }
        x = run_x + run_w;
        i = j;
    }
}

static void para_line(size_t first, size_t end, size_t line, double width, void *user)
{
    MD_PARA *p = (MD_PARA *)user;
    MD_CTX *c = p->c;
    MD_HIT *hit = c->hit;
    float w = (float)width;
    float lx = p->left;
    if (p->align == 1)
        lx += (p->cell_width - w) / 2.0f;
    else if (p->align == 2)
        lx += p->cell_width - w;
    if (lx < p->left) lx = p->left;
    float ly = p->top + (float)line * p->line_h, h = p->line_h;
    const MD_GLYPH *g = p->g;

    if (c->mode == MODE_DRAW) {
        /* a line a whole line height clear of the clip could not leave a pixel */
        if (ly + 2 * h < c->seen_top || ly - h > c->seen_bottom) return;
        if (hit && hit->sel_lo < hit->sel_hi) {
            float gx = lx;
            for (size_t k = first; k < end; k++) {
                if (g[k].width > 0 && g[k].offset >= hit->sel_lo && g[k].offset < hit->sel_hi)
                    al_draw_filled_rectangle(gx, ly, gx + g[k].width, ly + h, hit->sel_colour);
                gx += g[k].width;
            }
        }
        draw_run(g, first, end, lx, ly, NULL, c->style);
    } else if (c->mode == MODE_LINK && hit) {
        float gx = lx;
        for (size_t k = first; k < end; k++) {
            if (g[k].url && hit->px >= gx && hit->px < gx + g[k].width && hit->py >= ly &&
                hit->py < ly + h) {
                if (hit->buffer && hit->size) snprintf(hit->buffer, hit->size, "%s", g[k].url);
                hit->link_found = 1;
            }
            gx += g[k].width;
        }
    } else if (c->mode == MODE_OFFSET && hit) {
        float vd, hd;
        if (hit->py >= ly && hit->py < ly + h)
            vd = 0.0f;
        else if (hit->py < ly)
            vd = ly - hit->py;
        else
            vd = hit->py - (ly + h) + 0.001f;
        if (hit->px >= lx && hit->px <= lx + w)
            hd = 0.0f;
        else
            hd = hit->px < lx ? lx - hit->px : hit->px - (lx + w);
        if (!hit->offset_found || vd < hit->best_vd || (vd == hit->best_vd && hd < hit->best_hd)) {
            hit->offset_found = 1;
            hit->best_vd = vd;
            hit->best_hd = hd;
            size_t off = end < p->n ? g[end].offset : p->end_offset;
            float gx = lx;
            for (size_t k = first; k < end; k++) {
                if (hit->px < gx + g[k].width / 2.0f) {
                    off = g[k].offset;
                    break;
                }
                gx += g[k].width;
            }
            hit->offset = off;
        }
    }
}

// ---- paragraphs ----

/* Lays out glyphs as one paragraph; returns its height. */
static float lay_glyphs(MD_CTX *c, const MD_GLYPHS *gs, float left, float top, float width,
                        float line_h, int align, size_t end_offset)
{
    if (gs->failed || gs->n == 0) return line_h;
    Q_TEXT_ITEM stack_items[256];
    Q_TEXT_ITEM *items = gs->n <= 256 ? stack_items : (Q_TEXT_ITEM *)malloc(gs->n * sizeof(Q_TEXT_ITEM));
    if (!items) return line_h;
    for (size_t i = 0; i < gs->n; i++) {
        items[i].width = gs->g[i].width;
        items[i].flags = gs->g[i].flags;
    }
    double max = width > 1.0f ? width : 1.0;
    MD_PARA para = {c, gs->g, gs->n, left, top, line_h, width, align, end_offset};
    size_t lines = q_text_wrap_lines(items, gs->n, max, c->mode == MODE_MEASURE ? NULL : para_line, &para);
    if (items != stack_items) free(items);
    return (float)lines * line_h;
}

/* A run of spans (with an optional marker taking the plain-text offset
 * marker_at) as one paragraph; align 0 left, 1 centre, 2 right within width. */
static float lay_spans(MD_CTX *c, const Q_MARKDOWN_SPANS *spans, const char *marker, size_t marker_at,
                       uint32_t extra, const ALLEGRO_FONT *heading, int role, float left, float top,
                       float width, float line_h, int hard_breaks, int align, size_t *offset)
{
    MD_GLYPHS gs = {};
    if (marker) {
        size_t at = marker_at;
        glyphs_text(c, &gs, marker, c->f.regular, ROLE_TEXT, NULL, 0, &at, 0, 0);
    }
    glyphs_spans(c, &gs, spans, extra, heading, role, offset, hard_breaks);
    float h = lay_glyphs(c, &gs, left, top, width, line_h, align, *offset);
    free(gs.g);
    return h;
}

static float font_line_h(const ALLEGRO_FONT *f)
{
    return (float)al_get_font_line_height(f);
}

// ---- tables ----

static float spans_width(MD_CTX *c, const Q_MARKDOWN_SPANS *spans, uint32_t extra)
{
    MD_GLYPHS gs = {};
    size_t off = 0;
    glyphs_spans(c, &gs, spans, extra, NULL, ROLE_TEXT, &off, 0);
    float w = 0;
    for (size_t i = 0; i < gs.n; i++) w += gs.g[i].width;
    free(gs.g);
    return w;
}

/* The widest word of a cell: the longest run of characters between spaces
 * and line breaks. */
static float spans_widest_word(MD_CTX *c, const Q_MARKDOWN_SPANS *spans, uint32_t extra)
{
    MD_GLYPHS gs = {};
    size_t off = 0;
    glyphs_spans(c, &gs, spans, extra, NULL, ROLE_TEXT, &off, 0);
    float widest = 0, word = 0;
    for (size_t i = 0; i < gs.n; i++) {
        if (gs.g[i].flags & (Q_TEXT_ITEM_BREAK | Q_TEXT_ITEM_FORCED)) {
            word = 0;
            continue;
        }
        word += gs.g[i].width;
        if (word > widest) widest = word;
    }
    free(gs.g);
    return widest;
}

static float lay_table(MD_CTX *c, const Q_MARKDOWN_BLOCK *b, float left, float top, float avail,
                       size_t *offset)
{
    const Q_MARKDOWN_STYLE *st = c->style;
    size_t cols = b->columns ? b->columns : 1;
    size_t rows = b->item_count / cols;
    float L = font_line_h(c->f.regular);
    float N[Q_MARKDOWN_MAX_COLUMNS] = {}, W[Q_MARKDOWN_MAX_COLUMNS], M[Q_MARKDOWN_MAX_COLUMNS] = {};
    for (size_t r = 0; r < rows; r++)
        for (size_t k = 0; k < cols; k++) {
            const uint32_t extra = r == 0 ? Q_MARKDOWN_SPAN_STRONG : 0;
            float w = spans_width(c, &b->items[r * cols + k], extra);
            if (w > N[k]) N[k] = w;
            w = spans_widest_word(c, &b->items[r * cols + k], extra);
            if (w > M[k]) M[k] = w;
        }
    float sum = 0, least = 0;
    for (size_t k = 0; k < cols; k++) {
        W[k] = N[k] + 2 * st->code_pad;
        M[k] += 2 * st->code_pad;
        if (M[k] < st->min_column) M[k] = st->min_column;
        sum += W[k];
        least += M[k];
    }
    if (sum > avail && sum > 0 && least <= avail) {
        /* each column keeps its widest word whole; the room left over is
         * shared in proportion to what each would take beyond that */
        float beyond = 0;
        for (size_t k = 0; k < cols; k++) beyond += fmaxf(0.0f, W[k] - M[k]);
        for (size_t k = 0; k < cols; k++)
            W[k] = M[k] + (beyond > 0 ? fmaxf(0.0f, W[k] - M[k]) * ((avail - least) / beyond) : 0.0f);
        sum = 0;
        for (size_t k = 0; k < cols; k++) {
            N[k] = W[k] - 2 * st->code_pad;
            sum += W[k];
        }
    } else if (sum > avail && sum > 0) {
        float scaled = 0;
        for (size_t k = 0; k < cols; k++) {
            W[k] = W[k] * (avail / sum);
            if (W[k] < st->min_column) W[k] = st->min_column;
            scaled += W[k];
        }
        if (scaled > avail)
            for (size_t k = 0; k < cols; k++) W[k] = avail / (float)cols;
        sum = 0;
        for (size_t k = 0; k < cols; k++) {
            N[k] = W[k] - 2 * st->code_pad;
            sum += W[k];
        }
    }
    float y = top;
    int saved = c->mode;
    for (size_t r = 0; r < rows; r++) {
        /* the row's height comes first; the cells are then laid out at it */
        float row_h = 0;
        c->mode = MODE_MEASURE;
        for (size_t k = 0; k < cols; k++) {
            size_t off = 0;
            float h = lay_spans(c, &b->items[r * cols + k], NULL, 0, r == 0 ? Q_MARKDOWN_SPAN_STRONG : 0,
                                NULL, ROLE_TEXT, 0, 0, N[k], L, st->hard_breaks, 0, &off);
            if (h > row_h) row_h = h;
        }
        c->mode = saved;
        float cx = left;
        for (size_t k = 0; k < cols; k++) {
            size_t idx = r * cols + k;
            if (idx > 0) *offset += 1; /* the tab or line feed between cells */
            if (c->mode != MODE_MEASURE) {
                lay_spans(c, &b->items[idx], NULL, 0, r == 0 ? Q_MARKDOWN_SPAN_STRONG : 0, NULL,
                          ROLE_TEXT, cx + st->code_pad, y, N[k], L, st->hard_breaks,
                          b->align ? b->align[k] : 0, offset);
            } else {
                MD_GLYPHS gs = {};
                glyphs_spans(c, &gs, &b->items[idx], 0, NULL, ROLE_TEXT, offset, 0);
                free(gs.g);
            }
            cx += W[k];
        }
        y += row_h;
        if (r == 0) {
            if (c->mode == MODE_DRAW)
                al_draw_line(left, y + 1, left + sum, y + 1, st->rule_colour, 1.0f);
            y += 3;
        }
    }
    if (rows == 0) y += 3;
    return y - top;
}

// ---- the layout pass ----

static int fonts_resolve(const Q_MARKDOWN_FONTS *in, MD_FONTS *f)
{
    if (!in || !in->regular) return 0;
    f->regular = in->regular;
    f->bold = in->bold ? in->bold : in->regular;
    f->italic = in->italic ? in->italic : in->regular;
    f->bold_italic = in->bold_italic ? in->bold_italic
                     : in->bold      ? in->bold
                     : in->italic    ? in->italic
                                     : in->regular;
    f->mono = in->mono; /* NULL: regular, or the heading font inside headings */
    const ALLEGRO_FONT *hf[3] = {in->heading1, in->heading2, in->heading3};
    for (int k = 0; k < 3; k++) f->heading[k] = hf[k] ? hf[k] : f->bold;
    return 1;
}

/* 1 when the transform only moves, scales, rotates or shears in the plane. */
static int flat_transform(const ALLEGRO_TRANSFORM *t)
{
    return t->m[0][2] == 0 && t->m[1][2] == 0 && t->m[2][0] == 0 && t->m[2][1] == 0 && t->m[0][3] == 0 &&
           t->m[1][3] == 0 && t->m[2][3] == 0 && t->m[3][3] == 1;
}

/* 1 when the projection is the target's own pixel grid, as Allegro sets it. */
static int pixel_projection(ALLEGRO_BITMAP *target)
{
    const ALLEGRO_TRANSFORM *p = al_get_current_projection_transform();
    if (!p) return 0;
    ALLEGRO_TRANSFORM want;
    al_identity_transform(&want);
    al_orthographic_transform(&want, 0, 0, -1, (float)al_get_bitmap_width(target),
                              (float)al_get_bitmap_height(target), 1);
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            if (fabsf(p->m[i][j] - want.m[i][j]) > 1e-6f) return 0;
    return 1;
}

/* The y range of the current transform's space that the target's clipping
 * rectangle lets through; everything when there is no target or the
 * transforms are not the plain pixel grid under a flat, invertible view. */
static void seen_range(float *top, float *bottom)
{
    *top = -1e30f;
    *bottom = 1e30f;
    ALLEGRO_BITMAP *target = al_get_target_bitmap();
    if (!target || !pixel_projection(target)) return;
    int cx, cy, cw, ch;
    al_get_clipping_rectangle(&cx, &cy, &cw, &ch);
    ALLEGRO_TRANSFORM inv;
    al_copy_transform(&inv, al_get_current_transform());
    if (!flat_transform(&inv) || !al_check_inverse(&inv, 1e-6f)) return;
    al_invert_transform(&inv);
    const float xs[4] = {(float)cx, (float)(cx + cw), (float)cx, (float)(cx + cw)};
    const float ys[4] = {(float)cy, (float)cy, (float)(cy + ch), (float)(cy + ch)};
    float lo = 1e30f, hi = -1e30f;
    for (int k = 0; k < 4; k++) {
        float px = xs[k], py = ys[k];
        al_transform_coordinates(&inv, &px, &py);
        if (py < lo) lo = py;
        if (py > hi) hi = py;
    }
    *top = lo;
    *bottom = hi;
}

/* Lays out block bi of doc at voff below y; its height. */
static float lay_block(MD_CTX *c, const Q_MARKDOWN_DOC *doc, size_t bi, float x, float y, float width, float voff,
                       size_t *offset_io)
{
    const Q_MARKDOWN_STYLE *style = c->style;
    const int mode = c->mode;
    const Q_MARKDOWN_BLOCK *b = &doc->blocks[bi];
    float L = font_line_h(c->f.regular);
    const ALLEGRO_FONT *mono = c->f.mono ? c->f.mono : c->f.regular;
    size_t offset = *offset_io;
    float ind = (float)b->depth * style->indent;
    if (ind > width / 2) ind = width / 2;
    float left = x + ind, avail = width - ind, right = x + width, top = y + voff;
    float h = 0;
    switch (b->type) {
    case Q_MARKDOWN_BLOCK_PARAGRAPH:
        h = lay_spans(c, &b->spans, NULL, 0, 0, NULL, ROLE_TEXT, left, top, avail, L,
                      style->hard_breaks, 0, &offset);
        break;
    case Q_MARKDOWN_BLOCK_QUOTE: {
        if (mode == MODE_DRAW) {
            size_t o = offset;
            c->mode = MODE_MEASURE;
            float th = lay_spans(c, &b->spans, NULL, 0, 0, NULL, ROLE_QUOTE, left + style->indent,
                                 top, avail - style->indent, L, style->hard_breaks, 0, &o);
            c->mode = mode;
            al_draw_filled_rectangle(left, top, left + 2, top + th, style->quote_colour);
        }
        h = lay_spans(c, &b->spans, NULL, 0, 0, NULL, ROLE_QUOTE, left + style->indent, top,
                      avail - style->indent, L, style->hard_breaks, 0, &offset);
        break;
    }
    case Q_MARKDOWN_BLOCK_CODE: {
        float mh = font_line_h(mono);
        MD_GLYPHS gs = {};
        glyphs_text(c, &gs, b->code, mono, ROLE_CODE, NULL, 0, &offset, 1, 1);
        float tw = avail - 2 * style->indent;
        if (mode == MODE_DRAW) {
            c->mode = MODE_MEASURE;
            float th = lay_glyphs(c, &gs, left + style->indent, top, tw, mh, 0, offset);
            c->mode = mode;
            al_draw_filled_rectangle(left, top - style->code_pad, right, top + th + style->code_pad,
                                     style->code_background);
        }
        h = lay_glyphs(c, &gs, left + style->indent, top, tw, mh, 0, offset) + 2 * style->code_pad;
        free(gs.g);
        break;
    }
    case Q_MARKDOWN_BLOCK_BULLETS:
    case Q_MARKDOWN_BLOCK_ORDERED:
        for (size_t i = 0; i < b->item_count; i++) {
            if (i) offset += 1; /* the line feed between items */
            char marker[48];
            if (b->type == Q_MARKDOWN_BLOCK_BULLETS)
                snprintf(marker, sizeof marker, "-  ");
            else
                snprintf(marker, sizeof marker, "%ld. ", (long)(b->start < 1 ? 1 : b->start) + (long)i);
            char prefix[96];
            size_t item_start = offset;
            offset += (size_t)q_markdown_list_prefix(b, (unsigned)i, prefix, sizeof prefix);
            h += lay_spans(c, &b->items[i], marker, item_start, 0, NULL, ROLE_TEXT,
                           left + style->indent, top + h, avail - style->indent, L,
                           style->hard_breaks, 0, &offset);
        }
        break;
    case Q_MARKDOWN_BLOCK_HEADING: {
        int level = b->level < 1 ? 1 : b->level;
        const ALLEGRO_FONT *hf = c->f.heading[level >= 3 ? 2 : level - 1];
        h = lay_spans(c, &b->spans, NULL, 0, 0, hf, ROLE_HEADING, left, top, avail, font_line_h(hf),
                      style->hard_breaks, 0, &offset);
        if (level <= 2) {
            if (mode == MODE_DRAW) al_draw_line(left, top + h + 1, right, top + h + 1, style->rule_colour, 1.0f);
            h += 3;
        }
        break;
    }
    case Q_MARKDOWN_BLOCK_RULE:
        if (mode == MODE_DRAW) al_draw_line(left, top + L / 2, right, top + L / 2, style->rule_colour, 1.0f);
        h = L;
        offset += 3;
        break;
    case Q_MARKDOWN_BLOCK_TABLE:
        h = lay_table(c, b, left, top, avail, &offset);
        break;
    }
    *offset_io = offset;
    return h;
}

/* The last page laid out for drawing: its text, what its layout depends
 * on, its parse and where each block starts, so a view redrawn at every
 * frame neither parses nor lays out again the blocks its clip hides. One
 * page, kept until another replaces it or q_markdown_forget_layout. */
struct MD_PAGE {
    char *text;
    size_t length;
    MD_FONTS f;
    int line_h[8];
    float width, block_gap, indent, code_pad, min_column;
    int options, hard_breaks;
    Q_MARKDOWN_DOC doc;
    float top[1025];     /* each block's voff, then the page's end */
    size_t offset[1025]; /* the plain-text offset where each block starts, then the end */
    int valid;
};
static MD_PAGE page_cache;

void q_markdown_forget_layout(void)
{
    if (page_cache.valid) q_markdown_free(&page_cache.doc);
    free(page_cache.text);
    memset(&page_cache, 0, sizeof page_cache);
}

static void font_heights(const MD_FONTS *f, int *h)
{
    const ALLEGRO_FONT *all[8] = {f->regular, f->bold, f->italic, f->bold_italic, f->mono,
                                  f->heading[0], f->heading[1], f->heading[2]};
    for (int k = 0; k < 8; k++) h[k] = all[k] ? al_get_font_line_height(all[k]) : 0;
}

static int page_matches(const MD_PAGE *p, const MD_CTX *c, float width, const char *text, size_t length)
{
    const Q_MARKDOWN_STYLE *st = c->style;
    if (!p->valid || p->length != length || p->width != width || memcmp(&p->f, &c->f, sizeof p->f) != 0 ||
        p->block_gap != st->block_gap || p->indent != st->indent || p->code_pad != st->code_pad ||
        p->min_column != st->min_column || p->options != st->options || p->hard_breaks != st->hard_breaks)
        return 0;
    int h[8];
    font_heights(&c->f, h);
    return memcmp(h, p->line_h, sizeof h) == 0 && memcmp(p->text, text, length) == 0;
}

/* The page for text in width, parsed and measured block by block when it
 * is not the kept one; NULL when memory runs out. */
static const MD_PAGE *page_for(MD_CTX *c, float width, const char *text)
{
    const size_t length = strlen(text);
    if (page_matches(&page_cache, c, width, text, length)) return &page_cache;
    q_markdown_forget_layout();
    MD_PAGE *p = &page_cache;
    p->text = (char *)malloc(length + 1);
    if (!p->text) return NULL;
    memcpy(p->text, text, length + 1);
    p->length = length;
    p->f = c->f;
    font_heights(&c->f, p->line_h);
    const Q_MARKDOWN_STYLE *st = c->style;
    p->width = width;
    p->block_gap = st->block_gap;
    p->indent = st->indent;
    p->code_pad = st->code_pad;
    p->min_column = st->min_column;
    p->options = st->options;
    p->hard_breaks = st->hard_breaks;
    q_markdown_parse(p->text, length, st->options, &p->doc);
    const int mode = c->mode;
    c->mode = MODE_MEASURE;
    float voff = 0;
    size_t offset = 0;
    for (size_t bi = 0; bi < p->doc.count; bi++) {
        offset += (size_t)q_markdown_block_separator(&p->doc, bi);
        p->top[bi] = voff;
        p->offset[bi] = offset;
        voff += lay_block(c, &p->doc, bi, 0, 0, width, voff, &offset) + st->block_gap;
    }
    p->top[p->doc.count] = voff;
    p->offset[p->doc.count] = offset;
    c->mode = mode;
    p->valid = 1;
    return p;
}

static float md_layout(const Q_MARKDOWN_FONTS *fonts, const Q_MARKDOWN_STYLE *style, float x, float y,
                       float width, const char *text, int mode, MD_HIT *hit)
{
    MD_CTX c = {};
    if (!style || !fonts_resolve(fonts, &c.f)) return 0;
    c.seen_top = -1e30f;
    c.seen_bottom = 1e30f;
    if (mode == MODE_DRAW) seen_range(&c.seen_top, &c.seen_bottom);
    MD_WIDTHS *widths = (MD_WIDTHS *)calloc(1, sizeof(MD_WIDTHS));
    if (!widths) return 0;
    c.style = style;
    c.mode = mode;
    c.hit = hit;
    c.widths = widths;
    if (!text) text = "";
    const MD_PAGE *page = mode == MODE_DRAW ? page_for(&c, width, text) : NULL;
    if (page) {
        /* only the blocks near the clip: no glyph, code box or rule of a
         * block reaches further than two of the tallest lines and a code
         * box's padding past its own span */
        const ALLEGRO_FONT *all[5] = {c.f.regular, c.f.mono ? c.f.mono : c.f.regular, c.f.heading[0], c.f.heading[1],
                                      c.f.heading[2]};
        float tallest = 0;
        for (const ALLEGRO_FONT *f : all) tallest = fmaxf(tallest, font_line_h(f));
        const float reach = 2 * tallest + style->code_pad + 2;
        for (size_t bi = 0; bi < page->doc.count; bi++) {
            const float top = y + page->top[bi], bottom = y + page->top[bi + 1];
            if (bottom + reach < c.seen_top) continue;
            if (top - reach > c.seen_bottom) break;
            size_t offset = page->offset[bi];
            lay_block(&c, &page->doc, bi, x, y, width, page->top[bi], &offset);
        }
        free(widths);
        const size_t n = page->doc.count;
        return n ? page->top[n] - style->block_gap : 0;
    }
    Q_MARKDOWN_DOC doc;
    q_markdown_parse(text, strlen(text), style->options, &doc);
    float voff = 0;
    size_t offset = 0;
    for (size_t bi = 0; bi < doc.count; bi++) {
        offset += (size_t)q_markdown_block_separator(&doc, bi);
        voff += lay_block(&c, &doc, bi, x, y, width, voff, &offset) + style->block_gap;
    }
    float height = doc.count ? voff - style->block_gap : 0;
    if (mode == MODE_OFFSET && hit) {
        if (!hit->offset_found || hit->py < y)
            hit->offset = 0;
        else if (hit->py >= y + height)
            hit->offset = offset;
    }
    q_markdown_free(&doc);
    free(widths);
    return height;
}

float q_markdown_measure(const Q_MARKDOWN_FONTS *fonts, const Q_MARKDOWN_STYLE *style, float width,
                         const char *text)
{
    return md_layout(fonts, style, 0, 0, width, text, MODE_MEASURE, NULL);
}

float q_markdown_draw(const Q_MARKDOWN_FONTS *fonts, const Q_MARKDOWN_STYLE *style, float x, float y,
                      float width, const char *text)
{
    MD_HIT hit = {};
    return md_layout(fonts, style, x, y, width, text, MODE_DRAW, &hit);
}

float q_markdown_draw_selection(const Q_MARKDOWN_FONTS *fonts, const Q_MARKDOWN_STYLE *style, float x,
                                float y, float width, const char *text, size_t sel_a, size_t sel_b,
                                const ALLEGRO_COLOR *sel_colour)
{
    MD_HIT hit = {};
    hit.sel_lo = sel_a < sel_b ? sel_a : sel_b;
    hit.sel_hi = sel_a < sel_b ? sel_b : sel_a;
    if (sel_colour)
        hit.sel_colour = *sel_colour;
    else
        hit.sel_hi = hit.sel_lo;
    return md_layout(fonts, style, x, y, width, text, MODE_DRAW, &hit);
}

int q_markdown_link_at(const Q_MARKDOWN_FONTS *fonts, const Q_MARKDOWN_STYLE *style, float x, float y,
                       float width, const char *text, float px, float py, char *buffer, size_t size)
{
    if (buffer && size) buffer[0] = 0;
    MD_HIT hit = {};
    hit.px = px;
    hit.py = py;
    hit.buffer = buffer;
    hit.size = buffer ? size : 0;
    md_layout(fonts, style, x, y, width, text, MODE_LINK, &hit);
    return hit.link_found;
}

size_t q_markdown_offset_at(const Q_MARKDOWN_FONTS *fonts, const Q_MARKDOWN_STYLE *style, float x,
                            float y, float width, const char *text, float px, float py)
{
    MD_HIT hit = {};
    hit.px = px;
    hit.py = py;
    md_layout(fonts, style, x, y, width, text, MODE_OFFSET, &hit);
    return hit.offset;
}

// ---- the one-line form ----

static void line_glyphs(MD_CTX *c, MD_GLYPHS *gs, const char *text)
{
    Q_MARKDOWN_DOC doc;
    q_markdown_parse(text, strlen(text), c->style->options, &doc);
    const ALLEGRO_FONT *mono = c->f.mono ? c->f.mono : c->f.regular;
    size_t off = 0;
    for (size_t bi = 0; bi < doc.count; bi++) {
        const Q_MARKDOWN_BLOCK *b = &doc.blocks[bi];
        if (bi) glyphs_text(c, gs, " ", c->f.regular, ROLE_TEXT, NULL, 0, &off, 1, 0);
        switch (b->type) {
        case Q_MARKDOWN_BLOCK_PARAGRAPH:
            glyphs_spans(c, gs, &b->spans, 0, NULL, ROLE_TEXT, &off, 0);
            break;
        case Q_MARKDOWN_BLOCK_QUOTE:
            glyphs_spans(c, gs, &b->spans, 0, NULL, ROLE_QUOTE, &off, 0);
            break;
        case Q_MARKDOWN_BLOCK_HEADING:
            glyphs_spans(c, gs, &b->spans, 0, NULL, ROLE_HEADING, &off, 0);
            break;
        case Q_MARKDOWN_BLOCK_CODE:
            glyphs_text(c, gs, b->code, mono, ROLE_CODE, NULL, 0, &off, 1, 0);
            break;
        case Q_MARKDOWN_BLOCK_BULLETS:
        case Q_MARKDOWN_BLOCK_ORDERED:
            for (size_t i = 0; i < b->item_count; i++) {
                if (i) glyphs_text(c, gs, " ", c->f.regular, ROLE_TEXT, NULL, 0, &off, 1, 0);
                glyphs_spans(c, gs, &b->items[i], 0, NULL, ROLE_TEXT, &off, 0);
            }
            break;
        case Q_MARKDOWN_BLOCK_TABLE:
            for (size_t i = 0; i < b->item_count; i++) {
                if (i) glyphs_text(c, gs, " | ", c->f.regular, ROLE_TEXT, NULL, 0, &off, 1, 0);
                glyphs_spans(c, gs, &b->items[i], 0, NULL, ROLE_TEXT, &off, 0);
            }
            break;
        default:
            break;
        }
    }
    q_markdown_free(&doc);
}

/* Sets up a context for the one-line form; 0 when the fonts are unusable. */
static int line_ctx(MD_CTX *c, const Q_MARKDOWN_FONTS *fonts, const Q_MARKDOWN_STYLE *style)
{
    memset(c, 0, sizeof *c);
    if (!style || !fonts_resolve(fonts, &c->f)) return 0;
    c->widths = (MD_WIDTHS *)calloc(1, sizeof(MD_WIDTHS));
    if (!c->widths) return 0;
    c->style = style;
    return 1;
}

float q_markdown_line_width(const Q_MARKDOWN_FONTS *fonts, const Q_MARKDOWN_STYLE *style, const char *text)
{
    MD_CTX c;
    if (!line_ctx(&c, fonts, style)) return 0;
    MD_GLYPHS gs = {};
    line_glyphs(&c, &gs, text ? text : "");
    float w = 0;
    for (size_t i = 0; i < gs.n; i++) w += gs.g[i].width;
    free(gs.g);
    free(c.widths);
    return w;
}

/* 1 when one of the font's glyph ranges holds the code point. */
static int font_has(const ALLEGRO_FONT *font, int cp)
{
    int count = al_get_font_ranges((ALLEGRO_FONT *)font, 0, NULL);
    if (count <= 0) return 0;
    int *ranges = (int *)malloc(sizeof(int) * 2 * (size_t)count);
    if (!ranges) return 0;
    al_get_font_ranges((ALLEGRO_FONT *)font, count, ranges);
    int found = 0;
    for (int i = 0; i < count && !found; i++)
        if (cp >= ranges[2 * i] && cp <= ranges[2 * i + 1]) found = 1;
    free(ranges);
    return found;
}

float q_markdown_draw_line(const Q_MARKDOWN_FONTS *fonts, const Q_MARKDOWN_STYLE *style, float x, float y,
                           float max_width, const char *text)
{
    MD_CTX c;
    if (!line_ctx(&c, fonts, style)) return 0;
    MD_GLYPHS gs = {};
    line_glyphs(&c, &gs, text ? text : "");
    float total = 0;
    for (size_t i = 0; i < gs.n; i++) total += gs.g[i].width;
    float drawn = total;
    size_t keep = gs.n;
    const char *ellipsis = NULL;
    float ew = 0;
    if (max_width > 0 && total > max_width) {
        ellipsis = font_has(c.f.regular, 0x2026) ? "\xE2\x80\xA6" : "...";
        ew = (float)al_get_text_width(c.f.regular, ellipsis);
        if (ew > max_width) {
            free(gs.g);
            free(c.widths);
            return 0;
        }
        float w = 0;
        keep = 0;
        while (keep < gs.n && w + gs.g[keep].width + ew <= max_width) w += gs.g[keep++].width;
        while (keep > 0 && gs.g[keep - 1].ch[0] == ' ') w -= gs.g[--keep].width;
        drawn = w + ew;
    }
    /* every run on the baseline of the regular font */
    size_t i = 0;
    float gx = x;
    while (i < keep) {
        size_t j = i;
        float w = 0;
        while (j < keep && gs.g[j].font == gs.g[i].font && gs.g[j].role == gs.g[i].role &&
               gs.g[j].strike == gs.g[i].strike)
            w += gs.g[j++].width;
        draw_run(gs.g, i, j, gx, y, c.f.regular, style);
        gx += w;
        i = j;
    }
    if (ellipsis) al_draw_text(c.f.regular, style->text_colour, gx, y, ALLEGRO_ALIGN_LEFT, ellipsis);
    free(gs.g);
    free(c.widths);
    return drawn;
}
