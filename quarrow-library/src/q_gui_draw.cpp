/* q_gui_draw: drawing the toolkit. q_gui_draw paints the main display's
 * windows in z-order (bottom first), then the open lists, the display-wide
 * scrollbars and the tooltip; q_gui_draw_detached paints and flips the
 * native display of every detached window. The window painter draws one
 * window's frame (title bar and its buttons, body, border, content
 * scrollbars, resize grip) and hands each visible widget to the painter of
 * its kind.
 *
 * Sections: kind painters, title bar, the window painter, tooltips, the
 * main display, detached displays.
 *
 * UI thread only. Both calls change the thread's target bitmap, transform
 * and clipping only while they run. Drawing stores what it works out (the
 * display size while the program never gave one, the clamped scroll
 * offsets, content extents, autofit sizes) and clears the redraw flag; it
 * never calls a widget's callbacks. */
#include <allegro5/allegro_primitives.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "q_common.h"
#include "q_gui.h"
#include "q_gui_int.h"
#include "q_log.h"

// ---- kind painters ----

/* The painter of each kind by kind number; a kind without one draws nothing
 * (a disabled one its veil only). Each kind's painter joins this table when
 * the kind is built. */
static Q_GUI_PAINTER kind_painters[Q_GUI_KIND_COUNT + 1] = {
    NULL,                   /* 0: no kind */
    _draw_button,           /* 1 */
    _draw_slider,           /* 2 */
    _textarea_draw,         /* 3 */
    _draw_checkbox,         /* 4 */
    _draw_scrollbar_widget, /* 5 */
    _draw_listbox,          /* 6 */
    _draw_radiolist,        /* 7 */
    _draw_combobox,         /* 8 */
    _draw_image,            /* 9 */
    _draw_label,            /* 10 */
    _draw_dropmenu,         /* 11 */
    _draw_splitpane,        /* 12 */
    _draw_hexview,          /* 13 */
    _draw_syntaxview,       /* 14 */
    _draw_datagrid,         /* 15 */
    _draw_progressbar,      /* 16 */
    _draw_custom,           /* 17 */
    _draw_markdownview,     /* 18 */
};

Q_GUI_PAINTER _q_gui_set_kind_painter(int kind, Q_GUI_PAINTER painter)
{
    if (kind < 1 || kind > Q_GUI_KIND_COUNT) return NULL;
    Q_GUI_PAINTER old = kind_painters[kind];
    kind_painters[kind] = painter;
    return old;
}

static void paint_kind(Q_GUI_WIDGET *wgt, float ox, float oy, ALLEGRO_FONT *font, const Q_GUI_STYLE *style,
                       float layout_w)
{
    if (wgt->kind < 1 || wgt->kind > Q_GUI_KIND_COUNT || !kind_painters[wgt->kind]) return;
    kind_painters[wgt->kind](wgt, ox, oy, font, style, wgt->kind == Q_GUI_KIND_LABEL ? layout_w : 0);
}

/* Kinds that show the focus ring: buttons, sliders, checkboxes, scrollbars,
 * list boxes, radio lists, combo boxes, drop-down menus, data grids and
 * Markdown views. Text areas show their caret instead. */
static int kind_has_focus_ring(int kind)
{
    switch (kind) {
    case Q_GUI_KIND_BUTTON:
    case Q_GUI_KIND_SLIDER:
    case Q_GUI_KIND_CHECKBOX:
    case Q_GUI_KIND_SCROLLBAR:
    case Q_GUI_KIND_LISTBOX:
    case Q_GUI_KIND_RADIOLIST:
    case Q_GUI_KIND_COMBOBOX:
    case Q_GUI_KIND_DROPMENU:
    case Q_GUI_KIND_DATAGRID:
    case Q_GUI_KIND_MARKDOWN: return 1;
    default: return 0;
    }
}

/* Kinds whose painters draw through the queue only, flushing it
 * before anything they draw by themselves: a window's run of them goes out
 * in few draws. */
static int kind_defers(int kind)
{
    return kind == Q_GUI_KIND_BUTTON || kind == Q_GUI_KIND_SLIDER || kind == Q_GUI_KIND_LABEL;
}

static void draw_focus_ring(const Q_GUI_WIDGET *wgt, float X, float Y)
{
    float t = _device_px(fmaxf(2.0f, 2.0f * wgt->theme.border_thickness));
    if (wgt->w <= t || wgt->h <= t) return;
    float x1 = X + t / 2, y1 = Y + t / 2, x2 = X + wgt->w - t / 2, y2 = Y + wgt->h - t / 2;
    if (wgt->theme.corner_rx > 0)
        al_draw_rounded_rectangle(x1, y1, x2, y2, wgt->theme.corner_rx, wgt->theme.corner_ry,
                                  wgt->theme.border_active, t);
    else
        al_draw_rectangle(x1, y1, x2, y2, wgt->theme.border_active, t);
}

// ---- title bar ----

/* Side of a title-bar button. */
static float tb_button_side(const Q_GUI_WINDOW *win, const Q_GUI_STYLE *style)
{
    return style->tb_btn_size > 0 ? style->tb_btn_size : win->titlebar_h - 4;
}

int _tb_button_rect(const Q_GUI_WINDOW *win, const Q_GUI_STYLE *style, int type, float *x, float *y,
                    float *w, float *h)
{
    if (!win || !style || (win->flags & Q_GUI_WINDOW_NO_TITLEBAR)) return 0;
    const int has_min = win->flags & Q_GUI_WINDOW_MINIMIZE_BUTTON, has_max = win->flags & Q_GUI_WINDOW_MAXIMIZE_BUTTON,
              has_close = win->flags & Q_GUI_WINDOW_CLOSE_BUTTON;
    int right_of = 0; /* existing buttons right of this one */
    switch (type) {
    case Q_GUI_TB_MINIMIZE:
        if (!has_min) return 0;
        right_of = !!has_max + !!has_close;
        break;
    case Q_GUI_TB_MAXIMIZE:
        if (!has_max) return 0;
        right_of = !!has_close;
        break;
    case Q_GUI_TB_CLOSE:
        if (!has_close) return 0;
        break;
    default: return 0;
    }
    float b = tb_button_side(win, style);
    if (x) *x = win->x + win->w - style->tb_btn_right_margin - b - (style->tb_btn_spacing + b) * right_of;
    if (y) *y = win->y + (win->titlebar_h - b) / 2;
    if (w) *w = b;
    if (h) *h = b;
    return 1;
}

/* Width kept free right of the title for the buttons. */
static float tb_button_reserve(const Q_GUI_WINDOW *win, const Q_GUI_STYLE *style)
{
    int n = !!(win->flags & Q_GUI_WINDOW_MINIMIZE_BUTTON) + !!(win->flags & Q_GUI_WINDOW_MAXIMIZE_BUTTON) +
            !!(win->flags & Q_GUI_WINDOW_CLOSE_BUTTON);
    if (n == 0) return 0;
    float b = tb_button_side(win, style);
    return (float)(n - 1) * style->tb_btn_spacing + (float)n * b + style->tb_btn_right_margin;
}

static void draw_tb_button(const Q_GUI_WINDOW *win, const Q_GUI_STYLE *style, int type)
{
    float bx, by, b, unused;
    if (!_tb_button_rect(win, style, type, &bx, &by, &b, &unused)) return;
    int state = win->tb_pressed == type ? 2 : win->tb_hover == type ? 1 : 0;
    ALLEGRO_BITMAP *const *skins = win->tb_bitmaps[type - 1];
    ALLEGRO_BITMAP *skin = skins[state] ? skins[state] : skins[0];
    if (skin) {
        al_draw_scaled_bitmap(skin, 0, 0, (float)al_get_bitmap_width(skin), (float)al_get_bitmap_height(skin), bx, by,
                              b, b, 0);
        return;
    }
    const Q_GUI_THEME *theme = type == Q_GUI_TB_CLOSE ? &win->tb_close_theme : &win->tb_btn_theme;
    _draw_theme_box(theme, state == 2 ? Q_GUI_STATE_PRESSED : state == 1 ? Q_GUI_STATE_HOVER : 0, bx, by, b, b, 1);
    ALLEGRO_COLOR c = state == 2 ? theme->text_active : state == 1 ? theme->text_hover : theme->text_normal;
    float t = _device_px(style->tb_btn_glyph_thickness);
    float cx = bx + b / 2, cy = by + b / 2, d = 0.22f * b;
    switch (type) {
    case Q_GUI_TB_MINIMIZE: al_draw_line(cx - d, cy + d / 2, cx + d, cy + d / 2, c, t); break;
    case Q_GUI_TB_MAXIMIZE:
        if (win->state & Q_GUI_WIN_MAXIMISED) {
            float k = 0.4f * d;
            al_draw_rectangle(cx - d + k, cy - d, cx + d, cy + d - k, c, t);
            al_draw_rectangle(cx - d, cy - d + k, cx + d - k, cy + d, c, t);
        } else {
            al_draw_rectangle(cx - d, cy - d, cx + d, cy + d, c, t);
        }
        break;
    default:
        al_draw_line(cx - d, cy - d, cx + d, cy + d, c, t);
        al_draw_line(cx + d, cy - d, cx - d, cy + d, c, t);
        break;
    }
}

static void draw_title_bar(const Q_GUI_WINDOW *win, ALLEGRO_FONT *default_font, const Q_GUI_STYLE *style)
{
    const float tbh = win->titlebar_h;
    if (win->title_bitmap)
        al_draw_scaled_bitmap(win->title_bitmap, 0, 0, (float)al_get_bitmap_width(win->title_bitmap),
                              (float)al_get_bitmap_height(win->title_bitmap), win->x, win->y, win->w, tbh, 0);
    else
        al_draw_filled_rounded_rectangle(win->x, win->y, win->x + win->w, win->y + tbh, win->theme.corner_rx,
                                         win->theme.corner_ry, win->theme.bg_active);
    const char *text = win->caption[0] ? win->caption : win->title;
    ALLEGRO_FONT *font = win->font ? win->font : default_font;
    if (font && text[0]) {
        int bx, by, bw, bh;
        _text_dims_cached(font, text, &bx, &by, &bw, &bh);
        (void)bx;
        (void)bw;
        _draw_text_fit(font, win->theme.text_active, win->x + style->title_padding,
                       win->y + (tbh - (float)bh) / 2 - (float)by,
                       win->w - style->title_max_w_reserve - tb_button_reserve(win, style), text);
    }
    for (int type = Q_GUI_TB_MINIMIZE; type <= Q_GUI_TB_CLOSE; type++) draw_tb_button(win, style, type);
}

// ---- the window painter ----

/* The window's outline over (x, y)-(x + w, y + h): at least one device
 * pixel, inset by half its thickness inside a native display (whose edge
 * would cut the outer half off). */
static void draw_outline(const Q_GUI_WINDOW *win, float h)
{
    float t = _device_px(win->theme.border_thickness);
    float i = win->native_display ? t / 2 : 0;
    al_draw_rounded_rectangle(win->x + i, win->y + i, win->x + win->w - i, win->y + h - i, win->theme.corner_rx,
                              win->theme.corner_ry, win->theme.border_normal, t);
}

static void draw_body(const Q_GUI_WINDOW *win, const Q_GUI_STYLE *style, float tbh)
{
    float top = tbh > 0 ? win->y + tbh - 1 : win->y; /* a title bar's last row is shared */
    float bottom = win->y + win->h, body_h = bottom - top;
    if (win->bg_bitmap) {
        ALLEGRO_BITMAP *bmp = win->bg_bitmap;
        float bw = (float)al_get_bitmap_width(bmp), bh = (float)al_get_bitmap_height(bmp);
        if (win->bg_mode == 1) {
            al_draw_scaled_bitmap(bmp, 0, 0, bw, bh, win->x, top, win->w, body_h, 0);
        } else if (win->bg_mode == 2) {
            al_draw_bitmap(bmp, win->x + (win->w - bw) / 2, top + (body_h - bh) / 2, 0);
        } else if (bw > 0 && bh > 0) {
            float k = fminf(win->w / bw, body_h / bh);
            float dw = bw * k, dh = bh * k;
            al_draw_scaled_bitmap(bmp, 0, 0, bw, bh, win->x + (win->w - dw) / 2, top + (body_h - dh) / 2, dw, dh, 0);
        }
    } else if (tbh <= 0 && style->shape_mode == 1) {
        al_draw_filled_rounded_rectangle(win->x, win->y, win->x + win->w, bottom, win->theme.corner_rx,
                                         win->theme.corner_ry, win->theme.bg_normal);
    } else {
        al_draw_filled_rectangle(win->x, top, win->x + win->w, bottom, win->theme.bg_normal);
    }
}

/* The look of a window's content scrollbars. */
static Q_GUI_SCROLL_LOOK content_look(const Q_GUI_STYLE *style)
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

/* Thumb length and offset along a bar of length L showing `view` of
 * `content`, scrolled by `scroll`. */
static void thumb_geometry(float L, float view, float content, float scroll, float min_len, float *len, float *off)
{
    float ratio = content > 0 ? fminf(1.0f, view / content) : 1.0f;
    *len = fmaxf(min_len, ratio * L);
    float range = fmaxf(0.0f, content - view);
    *off = range > 0 ? (L - *len) * scroll / range : 0;
}

float _window_label_room(const Q_GUI_WINDOW *win, const Q_GUI_STYLE *style)
{
    if (win->flags & Q_GUI_WINDOW_SCROLL) return win->content_w + style->title_max_w_reserve + style->label_padding;
    if (win->flags & Q_GUI_WINDOW_RESIZE_GRIP) return win->w;
    return 0;
}

float _label_room(const Q_GUI_WINDOW *win, const Q_GUI_WIDGET *wgt, const Q_GUI_STYLE *style)
{
    const Q_GUI_LABEL_DATA *ld = wgt->kind == Q_GUI_KIND_LABEL ? (const Q_GUI_LABEL_DATA *)wgt->data : NULL;
    if (!ld || ld->ellipsis_mode == 0 || ld->align == 3) return _window_label_room(win, style);
    /* the view: the body less a shown vertical bar, from the content's left
     * edge as scrolled */
    const float VH = win->h - _window_titlebar_h(win), S = style->scrollbar_size;
    float view = win->w;
    if ((win->flags & Q_GUI_WINDOW_SCROLL) &&
        (win->content_h > VH || (win->content_w > win->w && win->content_h > VH - S)))
        view -= S;
    float right = win->scroll_x + view;
    const float top = wgt->y, bottom = wgt->y + wgt->h, own = wgt->x + wgt->w;
    list_foreach(win->widgets, node) {
        const Q_GUI_WIDGET *o = (const Q_GUI_WIDGET *)node->ptr;
        if (!o || o == wgt || !o->visible || !(o->w > 0) || !(o->h > 0)) continue;
        if (o->x >= own - 0.5f && o->y < bottom && o->y + o->h > top) right = fminf(right, o->x);
    }
    return right;
}

void _draw_window(Q_GUI_WINDOW *win, ALLEGRO_FONT *default_font, const Q_GUI_STYLE *style)
{
    if (!win || !style) return;
    const float tbh = _window_titlebar_h(win);
    if (tbh > 0) draw_title_bar(win, default_font, style);
    if (win->state & Q_GUI_WIN_MINIMISED) {
        draw_outline(win, tbh);
        return;
    }

    // content scroll: which bars show, and the offsets clamped to them
    const float W = win->w, VH = win->h - tbh, S = style->scrollbar_size;
    int vbar = 0, hbar = 0;
    if (win->flags & Q_GUI_WINDOW_SCROLL) {
        _window_content_extent(win, default_font);
        vbar = win->content_h > VH || (win->content_w > W && win->content_h > VH - S);
        hbar = !(win->flags & Q_GUI_WINDOW_VSCROLL_ONLY) &&
               (win->content_w > W || (vbar && win->content_w > W - S));
        float max_y = fmaxf(0.0f, win->content_h - (hbar ? VH - S : VH));
        float max_x = fmaxf(0.0f, win->content_w - (vbar ? W - S : W));
        win->scroll_y = vbar ? fminf(fmaxf(win->scroll_y, 0.0f), max_y) : 0;
        win->scroll_x = hbar ? fminf(fmaxf(win->scroll_x, 0.0f), max_x) : 0;
    } else {
        win->scroll_x = win->scroll_y = 0;
    }
    const float VW = vbar ? W - S : W, VVH = hbar ? VH - S : VH;

    draw_body(win, style, tbh);
    draw_outline(win, win->h);

    // widgets, clipped to the visible content area
    int cx, cy, cw, ch;
    al_get_clipping_rectangle(&cx, &cy, &cw, &ch);
    float p = tbh > 0 ? (float)(int)style->scrollbar_thumb_padding : 0;
    _clip_to_rect((int)(win->x + p), (int)(win->y + tbh), (int)(VW - p), (int)VVH);
    const float ox = win->x - win->scroll_x, oy = win->y + tbh - win->scroll_y;
    list_foreach(win->widgets, node) {
        Q_GUI_WIDGET *wgt = (Q_GUI_WIDGET *)node->ptr;
        if (!wgt || !wgt->visible) continue;
        float X = ox + wgt->x, Y = oy + wgt->y;
        _batch_defer(wgt->enabled && kind_defers(wgt->kind));
        if (!wgt->enabled) {
            /* drawn as at rest, never hovered or pressed, under a veil */
            int state = wgt->state;
            wgt->state = 0;
            paint_kind(wgt, ox, oy, default_font, style, _label_room(win, wgt, style));
            wgt->state = state;
            al_draw_filled_rectangle(X, Y, X + wgt->w, Y + wgt->h, al_map_rgba(0, 0, 0, 120));
            continue;
        }
        paint_kind(wgt, ox, oy, default_font, style, _label_room(win, wgt, style));
        if ((wgt->state & Q_GUI_STATE_FOCUSED) && kind_has_focus_ring(wgt->kind)) {
            _batch_defer(0);
            draw_focus_ring(wgt, X, Y);
        }
    }
    _batch_defer(0);
    al_set_clipping_rectangle(cx, cy, cw, ch);

    // content scrollbars
    const int grip = win->flags & Q_GUI_WINDOW_RESIZE_GRIP;
    Q_GUI_SCROLL_LOOK look = content_look(style);
    if (vbar) {
        Q_GUI_SCROLL_LOOK vlook = look;
        if (tbh <= 0 && style->shape_mode == 1) {
            vlook.rounded_track = 1;
            vlook.track_inset = win->theme.corner_ry;
        }
        float L = VVH - (grip && !hbar ? S : 0), len, off;
        thumb_geometry(L, VVH, win->content_h, win->scroll_y, style->scrollbar_thumb_min, &len, &off);
        int state = (win->state & Q_GUI_WIN_VTHUMB_DRAG) ? Q_GUI_STATE_DRAGGING
                    : (win->state & Q_GUI_WIN_VBAR_HOVER) ? Q_GUI_STATE_HOVER
                                                          : 0;
        _draw_scrollbar(win->x + win->w - S, win->y + tbh, S, L, off, len, 1, state, NULL, &vlook, &win->theme);
    }
    if (hbar) {
        float L = VW - (grip && !vbar ? S : 0), len, off;
        thumb_geometry(L, VW, win->content_w, win->scroll_x, style->scrollbar_thumb_min, &len, &off);
        int state = (win->state & Q_GUI_WIN_HTHUMB_DRAG) ? Q_GUI_STATE_DRAGGING
                    : (win->state & Q_GUI_WIN_HBAR_HOVER) ? Q_GUI_STATE_HOVER
                                                          : 0;
        _draw_scrollbar(win->x, win->y + win->h - S, L, S, off, len, 0, state, NULL, &look, &win->theme);
    }

    if (grip) {
        float t = _device_px(style->grip_line_thickness), R = win->x + win->w, B = win->y + win->h,
              g = style->grip_size;
        for (int k = 0; k <= 8; k += 4)
            al_draw_line(R - g + (float)k, B - 2, R - 2, B - g + (float)k, style->grip_color, t);
    }
}

// ---- texts and hints ----

int q_gui_widget_text_box(Q_GUI_CTX *ctx, int widget_id, float box[4], int *shortened)
{
    q_check(ctx, return 0);
    const Q_GUI_WIDGET *wgt = q_gui_get_widget(ctx, widget_id);
    int cut = 0;
    if (shortened) *shortened = 0;
    if (!wgt || !wgt->data || !box) return 0;
    const Q_GUI_WINDOW *win = _widget_window(ctx, wgt);
    const ALLEGRO_FONT *f = wgt->font ? wgt->font : ctx->default_font;
    if (!win || !f) return 0;
    const Q_GUI_STYLE *st = &ctx->style;
    char shown[Q_GUI_FIT_BUFFER];
    int found = 0;
    if (wgt->kind == Q_GUI_KIND_LABEL) {
        found = _label_text_box(ctx, wgt, _label_room(win, wgt, st), box, &cut);
    } else if (wgt->kind == Q_GUI_KIND_CHECKBOX) {
        const Q_GUI_CHECKBOX_DATA *cd = (const Q_GUI_CHECKBOX_DATA *)wgt->data;
        if (cd->label[0]) {
            const float s = fminf(wgt->h, st->checkbox_max_size), room = wgt->w - s - st->checkbox_label_gap;
            const float U = _text_width_cached(f, cd->label);
            int bx, by, bw, bh;
            _text_dims_cached(f, cd->label, &bx, &by, &bw, &bh);
            cut = U > room;
            box[0] = wgt->x + s + st->checkbox_label_offset;
            box[1] = wgt->y + (wgt->h - (float)bh) / 2;
            box[2] = cut ? room : U;
            box[3] = (float)bh;
            found = 1;
        }
    } else if (wgt->kind == Q_GUI_KIND_PROGRESSBAR) {
        float x, w;
        const int r = _progressbar_text(wgt, f, st->label_padding, shown, sizeof shown, &x, &w);
        if (r) {
            const float lh = (float)al_get_font_line_height(f);
            box[0] = wgt->x + x;
            box[1] = wgt->y + (wgt->h - lh) / 2;
            box[2] = w;
            box[3] = lh;
            cut = r == 2;
            found = 1;
        }
    } else if (wgt->kind == Q_GUI_KIND_BUTTON) {
        const Q_GUI_BUTTON_DATA *bd = (const Q_GUI_BUTTON_DATA *)wgt->data;
        if (bd->label[0] && (bd->glyph < Q_GUI_GLYPH_UP || bd->glyph > Q_GUI_GLYPH_RESTORE)) {
            int bx, by, bw, bh;
            _text_dims_cached(f, bd->label, &bx, &by, &bw, &bh);
            const float pad = st->label_padding, avail = wgt->w - 2 * pad;
            cut = (float)bw > avail;
            box[0] = cut ? wgt->x + pad : wgt->x + (wgt->w - (float)bw) / 2;
            box[1] = _text_row_top(f, wgt->y, wgt->h) + (float)by;
            box[2] = cut ? avail : (float)bw;
            box[3] = (float)bh;
            found = 1;
        }
    } else if (wgt->kind == Q_GUI_KIND_COMBOBOX || wgt->kind == Q_GUI_KIND_DROPMENU) {
        const char *text = NULL;
        if (wgt->kind == Q_GUI_KIND_COMBOBOX) {
            const Q_GUI_COMBOBOX_DATA *cd = (const Q_GUI_COMBOBOX_DATA *)wgt->data;
            if (cd->selected >= 0 && (size_t)cd->selected < cd->count) text = cd->items[cd->selected].text;
        } else {
            text = ((const Q_GUI_DROPMENU_DATA *)wgt->data)->label;
        }
        if (text && text[0]) {
            int bx, by, bw, bh;
            _text_dims_cached(f, text, &bx, &by, &bw, &bh);
            const float room = wgt->w - st->item_text_padding - st->dropdown_arrow_reserve;
            const float U = _text_width_cached(f, text);
            cut = U > room;
            box[0] = wgt->x + st->item_text_padding;
            box[1] = _text_row_top(f, wgt->y, wgt->h) + (float)by;
            box[2] = cut ? room : U;
            box[3] = (float)bh;
            found = 1;
        }
    } else if (wgt->kind == Q_GUI_KIND_TEXTAREA) {
        const float p = st->textarea_padding, room = wgt->w - 2 * p;
        const int r = _textarea_placeholder_text(wgt, f, room, shown, sizeof shown);
        if (r) {
            const float lh = (float)al_get_font_line_height(f);
            box[0] = wgt->x + p;
            box[1] = wgt->y + (wgt->h - lh) / 2;
            box[2] = _text_width_cached(f, shown);
            box[3] = lh;
            cut = r == 2;
            found = 1;
        }
    }
    if (shortened) *shortened = found && cut;
    return found;
}

/* 1 when the pointer rests on the widget's open list (a combo box's or a
 * drop-down menu's), with the whole text of the row there when that row
 * is shortened in *whole, else NULL. */
static int pointer_on_list(Q_GUI_CTX *ctx, const Q_GUI_WIDGET *wgt, const char **whole, float *rect = NULL)
{
    *whole = NULL;
    if (wgt->id != ctx->open_combobox && wgt->id != ctx->open_dropmenu) return 0;
    float px, py;
    _map_pointer(ctx, (float)ctx->mouse_x, (float)ctx->mouse_y, 1, &px, &py);
    return _droplist_hint(ctx, wgt->id, px, py, whole, rect);
}

/* The whole text of a widget that shows it shortened, or NULL: over an
 * open list, its row's; else the widget's own. */
static const char *shortened_text(Q_GUI_CTX *ctx, const Q_GUI_WIDGET *wgt)
{
    const char *row = NULL;
    if (pointer_on_list(ctx, wgt, &row)) return row;
    if (wgt->kind == Q_GUI_KIND_LISTBOX) {
        /* the row the pointer rests on, when the list shortens it */
        float px, py;
        _map_pointer(ctx, (float)ctx->mouse_x, (float)ctx->mouse_y, 1, &px, &py);
        return _listbox_shortened_row(ctx, wgt, px, py);
    }
    float box[4];
    int cut = 0;
    if (!q_gui_widget_text_box(ctx, wgt->id, box, &cut) || !cut) return NULL;
    switch (wgt->kind) {
    case Q_GUI_KIND_LABEL: return ((const Q_GUI_LABEL_DATA *)wgt->data)->text;
    case Q_GUI_KIND_CHECKBOX: return ((const Q_GUI_CHECKBOX_DATA *)wgt->data)->label;
    case Q_GUI_KIND_PROGRESSBAR: return ((const Q_GUI_PROGRESSBAR_DATA *)wgt->data)->text;
    case Q_GUI_KIND_TEXTAREA: return ((const Q_GUI_TEXTAREA_DATA *)wgt->data)->placeholder;
    case Q_GUI_KIND_BUTTON: return ((const Q_GUI_BUTTON_DATA *)wgt->data)->label;
    case Q_GUI_KIND_COMBOBOX: {
        const Q_GUI_COMBOBOX_DATA *cd = (const Q_GUI_COMBOBOX_DATA *)wgt->data;
        return cd->items[cd->selected].text; /* the text box found it selected */
    }
    case Q_GUI_KIND_DROPMENU: return ((const Q_GUI_DROPMENU_DATA *)wgt->data)->label;
    default: return NULL;
    }
}

int q_gui_widget_hint(Q_GUI_CTX *ctx, int widget_id, char *out, size_t size)
{
    q_check(ctx, return 0);
    if (!out || size == 0) return 0;
    out[0] = 0;
    const Q_GUI_WIDGET *wgt = q_gui_get_widget(ctx, widget_id);
    if (!wgt) return 0;
    const char *whole = shortened_text(ctx, wgt), *own = wgt->tooltip && wgt->tooltip[0] ? wgt->tooltip : NULL;
    /* over its open list only the row's whole text: the widget's own
     * tooltip would cover the rows to choose from */
    const char *row;
    if (pointer_on_list(ctx, wgt, &row)) own = NULL;
    /* a tooltip that already says the whole text is not said twice */
    if (whole && own && strstr(own, whole)) whole = NULL;
    if (!whole && !own) return 0;
    snprintf(out, size, "%s%s%s", whole ? whole : "", whole && own ? "\n" : "", own ? own : "");
    return 1;
}

// ---- tooltips ----

/* 1 when the pointer lies on the window as hit-testing sees it (a rolled-up
 * window by its title bar only), the pointer taken where windows are placed. */
static int pointer_on_window(const Q_GUI_CTX *ctx, const Q_GUI_WINDOW *win)
{
    float mx, my;
    _map_pointer(ctx, (float)ctx->mouse_x, (float)ctx->mouse_y, 1, &mx, &my);
    return _window_contains(win, mx, my);
}

int _tooltip_phase(Q_GUI_CTX *ctx)
{
    if (!ctx || ctx->style.tooltip_delay <= 0 || ctx->tooltip_widget < 0) return 0;
    Q_GUI_WIDGET *wgt = q_gui_get_widget(ctx, ctx->tooltip_widget);
    if (!wgt) return 0;
    Q_GUI_WINDOW *home = _widget_window_origin(ctx, wgt, NULL, NULL);
    /* a widget whose window closed shows nothing: its hint goes with it */
    if (!home) return 0;
    const char *row;
    if (!pointer_on_list(ctx, wgt, &row)) {
        /* (its open list lies over every window) */
        const Q_GUI_WINDOW *top = NULL;
        list_foreach(ctx->windows, node) {
            const Q_GUI_WINDOW *win = (const Q_GUI_WINDOW *)node->ptr;
            if (!win || !(win->state & Q_GUI_WIN_OPEN) || win->native_display != ctx->event_display) continue;
            if (pointer_on_window(ctx, win)) top = win;
        }
        if (top != home) return 0;
    }
    return _gui_now() - ctx->hover_since >= (double)ctx->style.tooltip_delay ? 2 : 1;
}

/* The font of the tooltip pass, for the line-width callback. */
static const ALLEGRO_FONT *widest_font;

/* al_do_multiline_text's callback: the widest line so far in *extra. */
static bool _widest_line_cb(int line_num, const char *line, int size, void *extra)
{
    (void)line_num;
    ALLEGRO_USTR_INFO info;
    const float w = (float)al_get_ustr_width(widest_font, al_ref_buffer(&info, line, (size_t)size));
    float *widest = (float *)extra;
    if (w > *widest) *widest = w;
    return true;
}

int _widget_has_hint(Q_GUI_CTX *ctx, const Q_GUI_WIDGET *wgt)
{
    return (wgt->tooltip && wgt->tooltip[0]) || shortened_text(ctx, wgt);
}

/* 1 for a window that stands over what lies under it: one of the normal,
 * always-on-top or pop-up bands (a dialog, a question, a menu). The
 * windows of the fixed and always-behind bands are the tiles of the
 * screen itself, side by side, one over another only where the program
 * lays a view into another: a hint may reach across them. */
static int stands_over(const Q_GUI_WINDOW *win)
{
    return win->z_order != Q_GUI_ZORDER_FIXED && win->z_order != Q_GUI_ZORDER_ALWAYS_BEHIND;
}

/* The first open window of the pass other than home that the box overlaps
 * and that stands over home (later in the list, in one of the bands that
 * stand over others), or, with popups set, any open pop-up without a
 * title bar (a menu, an open list) other than home; NULL when none. */
static const Q_GUI_WINDOW *box_covers_window(Q_GUI_CTX *ctx, const Q_GUI_WINDOW *home, float x, float y, float w,
                                             float h, int popups)
{
    int above = 0;
    list_foreach(ctx->windows, node) {
        const Q_GUI_WINDOW *win = (const Q_GUI_WINDOW *)node->ptr;
        if (!win) continue;
        if (win == home) {
            above = 1;
            continue;
        }
        if (!(win->state & Q_GUI_WIN_OPEN) || win->native_display != ctx->event_display) continue;
        if (!(above && stands_over(win)) &&
            !(popups && win->z_order == Q_GUI_ZORDER_POPUP && (win->flags & Q_GUI_WINDOW_NO_TITLEBAR)))
            continue;
        if (x < win->x + win->w && x + w > win->x && y < win->y + win->h && y + h > win->y) return win;
    }
    return NULL;
}

/* Copies text into out (size bytes) with every word wider than wrap
 * broken into pieces that fit it, a line feed after each piece but the
 * last, whole UTF-8 characters only, so that no line of the text wrapped to
 * wrap runs past it: a file name or an address is one long word. What does
 * not fit out is copied unbroken as far as it goes. */
static void break_long_words(const ALLEGRO_FONT *font, const char *text, float wrap, char *out, size_t size)
{
    size_t o = 0;
    if (size == 0) return;
    const char *p = text;
    while (*p && o + 1 < size) {
        if (*p == ' ' || *p == '\n' || *p == '\t') {
            out[o++] = *p++;
            continue;
        }
        const char *end = p;
        while (*end && *end != ' ' && *end != '\n' && *end != '\t') end++;
        ALLEGRO_USTR_INFO info;
        const float whole = (float)al_get_ustr_width(font, al_ref_buffer(&info, p, (size_t)(end - p)));
        const char *piece = p;
        while (p < end && o + 1 < size) {
            /* the next character, whole */
            const char *next = p + 1;
            while (next < end && ((unsigned char)*next & 0xC0) == 0x80) next++;
            if (whole > wrap && p > piece &&
                (float)al_get_ustr_width(font, al_ref_buffer(&info, piece, (size_t)(next - piece))) > wrap) {
                if (o + 2 >= size) break;
                out[o++] = '\n';
                piece = p;
            }
            if (o + (size_t)(next - p) >= size) break;
            while (p < next) out[o++] = *p++;
        }
        if (p < end) break; /* out is full */
    }
    out[o] = 0;
}

/* The hint's text as its widget gives it, before its long words are
 * broken for drawing: what the log tells. UI thread. */
static char hint_whole[4 * Q_GUI_FIT_BUFFER];

/* Where the tooltip of tooltip_widget goes in the pass of event_display:
 * its text (into text), its box, wrap width and line pitch; 0 when it
 * shows nowhere here. */
static int tooltip_box(Q_GUI_CTX *ctx, char *text, size_t size, float *bx_out, float *by_out, float *bw_out,
                       float *bh_out, float *m_out, float *pitch_out)
{
    if (!ctx || ctx->tooltip_widget < 0) return 0;
    Q_GUI_WIDGET *wgt = q_gui_get_widget(ctx, ctx->tooltip_widget);
    ALLEGRO_FONT *font = ctx->default_font;
    if (!wgt || !wgt->visible || !font || !q_gui_widget_hint(ctx, wgt->id, text, size)) return 0;
    Q_GUI_WINDOW *home = _widget_window_origin(ctx, wgt, NULL, NULL);
    ALLEGRO_DISPLAY *pass = home && home->native_display ? home->native_display : NULL;
    if (pass != ctx->event_display) return 0;

    float ax = 0, ay = 0, aw = ctx->display_w, ah = ctx->display_h;
    if (pass) {
        aw = (float)al_get_display_width(pass);
        ah = (float)al_get_display_height(pass);
        float x1 = fmaxf(ax, home->x), y1 = fmaxf(ay, home->y);
        float x2 = fminf(ax + aw, home->x + home->w), y2 = fminf(ay + ah, home->y + home->h);
        if (x2 - x1 >= 8 && y2 - y1 >= 8) {
            ax = x1;
            ay = y1;
            aw = x2 - x1;
            ah = y2 - y1;
        }
    }
    const float pitch = (float)al_get_font_line_height(font) + 2;
    float m = aw - 20;
    if (ctx->style.tooltip_max_w > 0) m = fminf(ctx->style.tooltip_max_w, m);
    m = fmaxf(1.0f, m);
    widest_font = font;
    /* the box of the text wrapped to wrap, its long words broken to it: its
     * width and height (its widest line as written, line feeds apart, and
     * the box as wide as the wrap when that line is wider) */
    float text_w = 0;
    al_do_multiline_text(font, 1e9f, text, _widest_line_cb, &text_w);
    static char broken[8 * Q_GUI_FIT_BUFFER]; /* UI thread: off its stack */
    snprintf(hint_whole, sizeof hint_whole, "%s", text);
    auto measure = [&](float wrap, float *bw, float *bh) {
        break_long_words(font, hint_whole, wrap, broken, sizeof broken);
        int lines = 0;
        al_do_multiline_text(font, wrap, broken, _count_lines_cb, &lines);
        if (lines < 1) lines = 1;
        *bw = fminf(text_w, wrap) + 16;
        *bh = (float)lines * pitch + 10;
    };
    const float mx = (float)ctx->mouse_x, my = (float)ctx->mouse_y;
    float bw, bh, bx = mx + 14, by = my + 20;
    /* beside the widget, its top at the pointer's row, wrapped to the room
     * on that side when it is not too narrow to read: on the side with
     * more room, unless the hint would cover another pop-up there (the
     * menu a submenu came from) and the other side is free of them */
    float left = 0, right = 0, ox = 0, oy = 0, list[4];
    int beside = 0;
    /* a row of an open list: beside the list, so that the rows stay in
     * view */
    const char *row;
    const int on_list = pointer_on_list(ctx, wgt, &row, list);
    if ((on_list || wgt->tooltip_beside) && home && _widget_window_origin(ctx, wgt, &ox, &oy)) {
        left = on_list ? list[0] : ox + wgt->x;
        right = left + (on_list ? list[2] : wgt->w);
        const float room_r = ax + aw - (right + 4) - 16, room_l = left - 4 - ax - 16;
        const int first = room_r >= room_l ? 1 : -1;
        if ((first > 0 ? room_r : room_l) >= 160) {
            /* the side with more room, next to the widget */
            beside = first;
            m = fmaxf(1.0f, fminf(m, first > 0 ? room_r : room_l));
            measure(m, &bw, &bh);
            bx = first > 0 ? right + 4 : left - 4 - bw;
            by = fmaxf(ay, fminf(my - pitch / 2 - 5, ay + ah - bh));
        }
        /* over another pop-up there: the place nearest the widget, on
         * either side, where it has room clear of every pop-up, next to
         * the widget or past the pop-ups it would cover */
        if (beside && box_covers_window(ctx, home, bx, by, bw, bh, 1)) {
            float best = INFINITY;
            for (int side : {first, -first}) {
                float edge = side > 0 ? right : left;
                for (int tries = 0; tries < 8; tries++) {
                    const float room = side > 0 ? ax + aw - (edge + 4) - 16 : edge - 4 - ax - 16;
                    if (room < 160) break;
                    float wrap = fminf(aw - 20, room);
                    if (ctx->style.tooltip_max_w > 0) wrap = fminf(ctx->style.tooltip_max_w, wrap);
                    float w, h;
                    measure(wrap, &w, &h);
                    const float x = side > 0 ? edge + 4 : edge - 4 - w;
                    const float y = fmaxf(ay, fminf(my - pitch / 2 - 5, ay + ah - h));
                    const Q_GUI_WINDOW *over = box_covers_window(ctx, home, x, y, w, h, 1);
                    if (over) {
                        edge = side > 0 ? fmaxf(edge, over->x + over->w) : fminf(edge, over->x);
                        continue;
                    }
                    const float gap = side > 0 ? x - right : left - (x + w);
                    if (gap < best) {
                        best = gap;
                        beside = side;
                        m = wrap;
                        bw = w;
                        bh = h;
                        bx = x;
                        by = y;
                    }
                    break;
                }
            }
        }
    }
    if (!beside) measure(m, &bw, &bh);
    if (bx + bw > ax + aw) bx = ax + aw - bw;
    if (by + bh > ay + ah) {
        by = beside ? ay + ah - bh : my - bh - 6;
        if (by + bh > ay + ah) by = ay + ah - bh;
    }
    bx = fmaxf(bx, ax);
    by = fmaxf(by, ay);
    /* a hint is never drawn over a window standing above its widget's: a
     * question asked over the grid is not covered by the grid's hint. Under
     * the pointer it may go above it or to its left instead, where it
     * covers none */
    if (home && box_covers_window(ctx, home, bx, by, bw, bh, 0)) {
        if (beside) return 0;
        const float places[3][2] = {{mx + 14, my - bh - 6}, {mx - 14 - bw, my + 20}, {mx - 14 - bw, my - bh - 6}};
        int free = 0;
        for (const auto &p : places) {
            const float x = fmaxf(ax, fminf(p[0], ax + aw - bw)), y = fmaxf(ay, fminf(p[1], ay + ah - bh));
            if (!box_covers_window(ctx, home, x, y, bw, bh, 0)) {
                bx = x;
                by = y;
                free = 1;
                break;
            }
        }
        if (!free) return 0;
    }
    /* the text as measured for the wrap it is drawn at */
    break_long_words(font, hint_whole, m, text, size);
    *bx_out = bx;
    *by_out = by;
    *bw_out = bw;
    *bh_out = bh;
    *m_out = m;
    *pitch_out = pitch;
    return 1;
}

/* The hint logged last: its widget and when its rest began. */
static int hint_logged = -1;
static double hint_logged_since = 0;

void _draw_tooltip(Q_GUI_CTX *ctx)
{
    float bx, by, bw, bh, m, pitch;
    static char text[4 * Q_GUI_FIT_BUFFER]; /* its long words broken: UI thread, off its stack */
    if (!tooltip_box(ctx, text, sizeof text, &bx, &by, &bw, &bh, &m, &pitch)) return;
    if (ctx->tooltip_widget != hint_logged || ctx->hover_since != hint_logged_since) {
        /* once a rest, at debug level, for what drives the program from
         * outside: where the hint stands and its first words */
        hint_logged = ctx->tooltip_widget;
        hint_logged_since = ctx->hover_since;
        char first[128];
        _copy_text_field(first, sizeof first, hint_whole); /* its words whole, as the widget gave them */
        for (char *c = first; *c; c++)
            if (*c == '\n') *c = ' ';
        q_log(LOG_DEBUG, "hint %.0f %.0f %.0f %.0f: %s", bx, by, bw, bh, first);
    }
    al_draw_filled_rounded_rectangle(bx, by, bx + bw, by + bh, 4, 4, ctx->style.tooltip_bg_color);
    al_draw_rounded_rectangle(bx, by, bx + bw, by + bh, 4, 4, ctx->style.tooltip_border_color, _device_px(1));
    al_draw_multiline_text(ctx->default_font, ctx->style.tooltip_text_color, bx + 8, by + 5, m, pitch,
                           ALLEGRO_ALIGN_LEFT, text);
}

int q_gui_tooltip_rect(Q_GUI_CTX *ctx, float *x, float *y, float *w, float *h)
{
    q_check(ctx, return 0);
    ALLEGRO_DISPLAY *was = ctx->event_display;
    ctx->event_display = NULL; /* the main display's pass */
    float bx, by, bw, bh, m, pitch;
    static char text[4 * Q_GUI_FIT_BUFFER]; /* UI thread, off its stack */
    /* a hint whose widget lies under another window is never drawn */
    const int shown = _tooltip_phase(ctx) > 0 && tooltip_box(ctx, text, sizeof text, &bx, &by, &bw, &bh, &m, &pitch);
    ctx->event_display = was;
    if (!shown) return 0;
    if (x) *x = bx;
    if (y) *y = by;
    if (w) *w = bw;
    if (h) *h = bh;
    return 1;
}

// ---- the main display ----

/* The open lists of combo boxes, drop-down menus and text-area suggestions
 * of windows on the display being drawn, above every window. Each list's
 * painter joins here when its kind is built. */
static void draw_open_lists(Q_GUI_CTX *ctx)
{
    _draw_combobox_list(ctx);
    _draw_dropmenu_list(ctx);
    _suggest_draw(ctx);
}

/* The look of the display-wide scrollbars. */
static Q_GUI_SCROLL_LOOK global_look(const Q_GUI_STYLE *style)
{
    Q_GUI_SCROLL_LOOK look;
    look.track_color = style->global_scrollbar_track_color;
    look.thumb_color = style->global_scrollbar_thumb_color;
    look.thumb_padding = style->global_scrollbar_thumb_padding;
    look.thumb_corner_r = style->global_scrollbar_thumb_corner_r;
    look.thumb_border_color = style->global_scrollbar_thumb_border_color;
    look.thumb_border_thickness = style->global_scrollbar_border_thickness;
    look.rounded_track = 0;
    look.track_inset = 0;
    return look;
}

/* Takes the draw target's size as the display size while the program never
 * told one (noticed once). */
static void adopt_target_size(Q_GUI_CTX *ctx)
{
    if (ctx->display_size_set) return;
    ALLEGRO_BITMAP *target = al_get_target_bitmap();
    if (!target) return;
    float w = (float)al_get_bitmap_width(target), h = (float)al_get_bitmap_height(target);
    if (!(w > 0) || !(h > 0) || (w == ctx->display_w && h == ctx->display_h)) return;
    if (!ctx->display_size_warned) {
        q_log(LOG_NOTICE,
              "q_gui: no display size was set, using the draw target's %.0fx%.0f; call q_gui_set_display_size() at "
              "start up and on resize",
              (double)w, (double)h);
        ctx->display_size_warned = 1;
    }
    ctx->display_w = w;
    ctx->display_h = h;
    if (ctx->resize_mode == Q_GUI_RESIZE_ADAPTIVE)
        q_gui_apply_adaptive_resize(ctx, w, h);
    else if (ctx->virtual_w > 0 && ctx->virtual_h > 0)
        _canvas_fit(ctx);
}

/* The extent of the open windows of the main display into the context,
 * the view (Vw x Vh, canvas units) and which display-wide bars show. */
static void display_bars(Q_GUI_CTX *ctx, float *Vw_out, float *Vh_out, int *vbar_out, int *hbar_out)
{
    ctx->extent_w = ctx->extent_h = 0;
    list_foreach(ctx->windows, node) {
        const Q_GUI_WINDOW *win = (const Q_GUI_WINDOW *)node->ptr;
        if (!win || !(win->state & Q_GUI_WIN_OPEN) || win->native_display) continue;
        ctx->extent_w = fmaxf(ctx->extent_w, win->x + win->w);
        ctx->extent_h = fmaxf(ctx->extent_h, win->y + win->h);
    }
    float Vw = 0, Vh = 0;
    if (ctx->virtual_w > 0 && ctx->virtual_h > 0) {
        Vw = ctx->virtual_w;
        Vh = ctx->virtual_h;
    } else if (ctx->display_w > 0 && ctx->display_h > 0) {
        Vw = ctx->display_w;
        Vh = ctx->display_h;
    }
    const float S = ctx->style.global_scrollbar_size;
    int vbar = 0, hbar = 0;
    if (Vw > 0 && Vh > 0) {
        const float ew = ctx->extent_w, eh = ctx->extent_h;
        vbar = eh > Vh + 0.5f || (ew > Vw + 0.5f && eh > Vh - S + 0.5f);
        hbar = ew > Vw + 0.5f || (vbar && ew > Vw - S + 0.5f);
    }
    *Vw_out = Vw;
    *Vh_out = Vh;
    *vbar_out = vbar;
    *hbar_out = hbar;
}

int q_gui_display_scrollbars(Q_GUI_CTX *ctx, float vbar_rect[4], float hbar_rect[4])
{
    q_check(ctx, return 0);
    q_check(ctx->windows, return 0);
    float Vw, Vh;
    int vbar, hbar;
    display_bars(ctx, &Vw, &Vh, &vbar, &hbar);
    const float S = ctx->style.global_scrollbar_size;
    /* drawn at the view's edges, which the display-wide scroll moves over
     * the windows */
    const float rects[2][4] = {{Vw - S, 0, S, Vh - (hbar ? S : 0)}, {0, Vh - S, Vw - (vbar ? S : 0), S}};
    float *outs[2] = {vbar_rect, hbar_rect};
    for (int i = 0; i < 2; i++) {
        if (!outs[i]) continue;
        outs[i][0] = rects[i][0] + ctx->scroll_x;
        outs[i][1] = rects[i][1] + ctx->scroll_y;
        outs[i][2] = rects[i][2];
        outs[i][3] = rects[i][3];
    }
    return (vbar ? 1 : 0) | (hbar ? 2 : 0);
}

void q_gui_draw(Q_GUI_CTX *ctx)
{
    q_check(ctx, return);
    q_check(ctx->windows, return);
    adopt_target_size(ctx);
    ctx->event_display = NULL;

    // display-wide scrollbars: which show, and the scroll clamped to them
    const int canvas = ctx->virtual_w > 0 && ctx->virtual_h > 0 && ctx->virtual_scale > 0;
    float Vw, Vh;
    int vbar, hbar;
    display_bars(ctx, &Vw, &Vh, &vbar, &hbar);
    const float S = ctx->style.global_scrollbar_size;
    if (Vw > 0 && Vh > 0) {
        const float ew = ctx->extent_w, eh = ctx->extent_h;
        ctx->scroll_y = vbar ? fminf(fmaxf(ctx->scroll_y, 0.0f), fmaxf(0.0f, eh - (hbar ? Vh - S : Vh))) : 0;
        ctx->scroll_x = hbar ? fminf(fmaxf(ctx->scroll_x, 0.0f), fmaxf(0.0f, ew - (vbar ? Vw - S : Vw))) : 0;
    }

    // transform: the display-wide scroll, then the canvas, then the caller's
    ALLEGRO_TRANSFORM t0, view, bars;
    al_copy_transform(&t0, al_get_current_transform());
    al_identity_transform(&bars);
    if (canvas) {
        al_scale_transform(&bars, ctx->virtual_scale, ctx->virtual_scale);
        al_translate_transform(&bars, ctx->virtual_off_x, ctx->virtual_off_y);
    }
    al_compose_transform(&bars, &t0);
    al_identity_transform(&view);
    al_translate_transform(&view, -ctx->scroll_x, -ctx->scroll_y);
    al_compose_transform(&view, &bars);
    al_use_transform(&view);

    int cx = 0, cy = 0, cw = 0, ch = 0;
    const int clipped = vbar || hbar;
    if (clipped) {
        al_get_clipping_rectangle(&cx, &cy, &cw, &ch);
        float W = vbar ? Vw - S : Vw, H = hbar ? Vh - S : Vh;
        if (canvas)
            al_set_clipping_rectangle((int)ctx->virtual_off_x, (int)ctx->virtual_off_y, (int)(W * ctx->virtual_scale),
                                      (int)(H * ctx->virtual_scale));
        else
            al_set_clipping_rectangle(0, 0, (int)W, (int)H);
    }

    list_foreach(ctx->windows, node) {
        Q_GUI_WINDOW *win = (Q_GUI_WINDOW *)node->ptr;
        if (win && !win->native_display && win->autofit_flags) q_gui_window_apply_autofit(ctx, win->id);
    }
    list_foreach(ctx->windows, node) {
        Q_GUI_WINDOW *win = (Q_GUI_WINDOW *)node->ptr;
        if (!win || win->native_display) continue;
        if (win->state & Q_GUI_WIN_OPEN) _draw_window(win, ctx->default_font, &ctx->style);
        if (win->on_content_draw && (win->state & Q_GUI_WIN_OPEN) && !(win->state & Q_GUI_WIN_MINIMISED))
            win->on_content_draw(win->id, win->content_draw_data);
    }
    draw_open_lists(ctx);
    if (clipped) al_set_clipping_rectangle(cx, cy, cw, ch);

    al_use_transform(&bars);
    Q_GUI_SCROLL_LOOK look = global_look(&ctx->style);
    if (vbar) {
        float L = Vh - (hbar ? S : 0), len, off;
        thumb_geometry(L, L, ctx->extent_h, ctx->scroll_y, ctx->style.global_scrollbar_thumb_min, &len, &off);
        _draw_scrollbar(Vw - S, 0, S, L, off, len, 1, ctx->vbar_drag ? Q_GUI_STATE_DRAGGING : 0, NULL, &look,
                        &ctx->theme);
    }
    if (hbar) {
        float L = Vw - (vbar ? S : 0), len, off;
        thumb_geometry(L, L, ctx->extent_w, ctx->scroll_x, ctx->style.global_scrollbar_thumb_min, &len, &off);
        _draw_scrollbar(0, Vh - S, L, S, off, len, 0, ctx->hbar_drag ? Q_GUI_STATE_DRAGGING : 0, NULL, &look,
                        &ctx->theme);
    }

    /* the pointer and the tooltip's area are in display pixels */
    al_use_transform(&t0);
    /* (due before the hint is looked at, so that a frame counted as the
     * rest's showed its hint, or nothing where none may stand) */
    const int due = ctx->tooltip_widget >= 0 && ctx->style.tooltip_delay > 0 &&
                    _gui_now() - ctx->hover_since >= (double)ctx->style.tooltip_delay;
    if (_tooltip_phase(ctx) == 2) _draw_tooltip(ctx);
    if (due) ctx->hint_frame_since = ctx->hover_since;
    ctx->dirty = 0;
}

// ---- detached displays ----

void q_gui_draw_detached(Q_GUI_CTX *ctx)
{
    q_check(ctx, return);
    q_check(ctx->windows, return);
    ALLEGRO_BITMAP *target = al_get_target_bitmap();

    /* windows closed while detached give their displays up and are parked */
    for (;;) {
        Q_GUI_WINDOW *closed = NULL;
        list_foreach(ctx->windows, node) {
            Q_GUI_WINDOW *win = (Q_GUI_WINDOW *)node->ptr;
            if (win && win->native_display && win->native_hidden) {
                closed = win;
                break;
            }
        }
        if (!closed) break;
        if (target && target == al_get_backbuffer(closed->native_display)) target = NULL;
        _destroy_native_display(ctx, closed);
        closed->x = closed->attached_x;
        closed->y = closed->attached_y;
        closed->w = closed->attached_w;
        closed->h = closed->attached_h;
        closed->flags = closed->attached_flags;
    }

    list_foreach(ctx->windows, node) {
        Q_GUI_WINDOW *win = (Q_GUI_WINDOW *)node->ptr;
        if (!win || !win->native_display || !(win->state & Q_GUI_WIN_OPEN) || win->native_halted) continue;
        ALLEGRO_DISPLAY *display = win->native_display;
        if (al_get_display_flags(display) & ALLEGRO_MINIMIZED) continue;
        al_set_target_backbuffer(display);
        ALLEGRO_TRANSFORM saved, identity;
        al_copy_transform(&saved, al_get_current_transform());
        al_identity_transform(&identity);
        al_use_transform(&identity);
        al_clear_to_color(win->theme.bg_normal);
        ctx->event_display = display;
        if (win->autofit_flags) q_gui_window_apply_autofit(ctx, win->id);
        _draw_window(win, ctx->default_font, &ctx->style);
        if (win->on_content_draw && !(win->state & Q_GUI_WIN_MINIMISED))
            win->on_content_draw(win->id, win->content_draw_data);
        draw_open_lists(ctx);
        if (_tooltip_phase(ctx) == 2) _draw_tooltip(ctx);
        ctx->event_display = NULL;
        al_use_transform(&saved);
        al_flip_display();
    }
    if (target) al_set_target_bitmap(target);
}
