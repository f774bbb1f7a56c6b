/* selftest_probe: readings of the drawn frame, the layout checker, the
 * temporary folders and files, and the window table (see selftest.h).
 * A frame is drawn into the backbuffer and never flipped, so nothing of a
 * reading reaches the screen. UI thread; the only state is the combo-entry
 * check flag. */
#include "selftest.h"

#include <allegro5/allegro_font.h>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/app_loop.h"
#include "app/app_state.h"
#include "platform/platform.h"
#include "q_gui.h"
#include "q_gui_color.h"
#include "q_list.h"
#include "ui/ui_adjust.h"
#include "ui/ui_confirm.h"
#include "ui/ui_export.h"
#include "ui/ui_help.h"
#include "ui/ui_meta.h"
#include "ui/ui_output.h"
#include "ui/ui_paste.h"
#include "ui/ui_sections.h"
#include "ui/ui_shell.h"
#include "ui/ui_shortcuts.h"
#include "ui/ui_tasks.h"

// Off by default. It gates one branch of selftest_clip_check, the one that measures every entry of
// each combo box, and it keeps its value from one check to the next until it is set again.
static int combo_check = 0;

void selftest_set_combo_check(int on)
{
    combo_check = on != 0;
}

// ---- frame sampling ----

/* A drawn frame, cloned and locked read-only as R, G, B, A bytes. */
struct FRAME {
    // The destructor releases whatever grab managed to acquire, so a half-filled FRAME needs no
    // cleanup by its caller. The struct owns both pointers and has no copy handling of its own:
    // pass it by pointer, because a copy would unlock and destroy the same bitmap twice.
    ALLEGRO_BITMAP *copy = nullptr;
    ALLEGRO_LOCKED_REGION *lock = nullptr;
    int w = 0, h = 0;
    ~FRAME()
    {
        if (lock) al_unlock_bitmap(copy);
        if (copy) al_destroy_bitmap(copy);
    }
    // The pitch is signed and Allegro may hand back a bottom-up bitmap with a negative one, hence
    // the ptrdiff_t arithmetic. Valid for y from 0 to h - 1 and only after a successful grab.
    const unsigned char *row(int y) const { return (const unsigned char *)lock->data + (ptrdiff_t)y * lock->pitch; }
};

// Draws a fresh frame on each call, then clones the backbuffer and locks the clone, so the reading
// does not hold a lock on the display's own bitmap. It leaves the backbuffer as the target bitmap.
// On 0 the sizes may still be zero and the pixels must not be read; pass a newly built FRAME,
// since earlier pointers in it would be overwritten.
static int grab(APP_STATE *app, FRAME *f)
{
    if (!app || !app->display) return 0;
    al_set_target_backbuffer(app->display);
    draw_frame(app);
    f->copy = al_clone_bitmap(al_get_backbuffer(app->display));
    if (!f->copy) return 0;
    f->lock = al_lock_bitmap(f->copy, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_READONLY);
    if (!f->lock) return 0;
    f->w = al_get_bitmap_width(f->copy);
    f->h = al_get_bitmap_height(f->copy);
    return 1;
}

/* The rectangle cut to the frame: 1 when something is left. */
static int cut(const FRAME *f, float x, float y, float w, float h, int *x0, int *y0, int *x1, int *y1)
{
    *x0 = (int)x;
    *y0 = (int)y;
    *x1 = (int)(x + w);
    *y1 = (int)(y + h);
    // The edges were truncated to whole pixels before this clamp: x 10.7 with w 5.5 gives columns
    // 10 up to, but not including, 16. The four outputs are written even when nothing is left, so
    // callers must test the return value before they use them.
    if (*x0 < 0) *x0 = 0;
    if (*y0 < 0) *y0 = 0;
    if (*x1 > f->w) *x1 = f->w;
    if (*y1 > f->h) *y1 = f->h;
    return *x1 > *x0 && *y1 > *y0;
}

// Multiplies by 31 and adds each byte, row by row, wrapping at 32 bits, so the result depends on
// the order of the pixels as well as their values. Alpha is hashed too. The rectangle must already
// be cut to the frame, as no bounds are checked here.
static uint32_t hash_rect(const FRAME *f, int x0, int y0, int x1, int y1)
{
    uint32_t hash = 0;
    for (int y = y0; y < y1; y++) {
        const unsigned char *p = f->row(y) + (size_t)x0 * 4;
        for (int i = 0; i < (x1 - x0) * 4; i++) hash = hash * 31u + p[i];
    }
    return hash;
}

// Two calls give the same value while the drawn frame is the same byte for byte. A result of 0
// stands for a frame that could not be grabbed, so a caller comparing two hashes should first see
// that neither is 0.
uint32_t selftest_screen_hash(APP_STATE *app)
{
    FRAME f;
    if (!grab(app, &f)) return 0;
    return hash_rect(&f, 0, 0, f.w, f.h);
}

// The column's rectangle comes relative to its window, so the window's position is added to x and
// y to get frame coordinates; w and h need no change. Without that window the rectangle is
// returned as it came. The shell call answers 0 for success, the reverse of this function's own 1.
int selftest_photo_column(APP_STATE *app, float *x, float *y, float *w, float *h)
{
    if (!app || !app->gui || ui_shell_column_rect(2, x, y, w, h) != 0) return 0;
    if (const Q_GUI_WINDOW *content = q_gui_get_window(app->gui, ui_shell_window_id(1))) {
        *x += content->x;
        *y += content->y;
    }
    return 1;
}

// The comparison is exact, including case, and the first match wins. A null name or an untitled
// section matches nothing, and -1 means not found.
int selftest_section_titled(const char *name)
{
    for (int i = 0; i < ui_adjust_section_count(); i++) {
        const char *title = ui_adjust_section_name(i);
        if (title && name && strcmp(title, name) == 0) return i;
    }
    return -1;
}

uint32_t selftest_preview_hash(APP_STATE *app)
{
    float x, y, w, h;
    if (!selftest_photo_column(app, &x, &y, &w, &h)) return 0;
    FRAME f;
    if (!grab(app, &f)) return 0;
    int x0, y0, x1, y1;
    // Keeps to the middle half in each direction, so changes near the column's border do not alter
    // the hash. A column at 200,40 of 800x600 is read from 400,190 to 800,490.
    if (!cut(&f, x + w / 4, y + h / 4, w / 2, h / 2, &x0, &y0, &x1, &y1)) return 0;
    return hash_rect(&f, x0, y0, x1, y1);
}

// Averages each colour channel over the cut rectangle, on the 0 to 255 scale, and leaves alpha
// out. A rectangle partly off the frame is averaged over the part that remains; one wholly off it
// returns 0 and leaves out untouched. The cut guarantees at least one pixel, so the division has a
// nonzero n.
static int mean_rgb(const FRAME *f, float x, float y, float w, float h, double out[3])
{
    int x0, y0, x1, y1;
    if (!cut(f, x, y, w, h, &x0, &y0, &x1, &y1)) return 0;
    double sum[3] = {0, 0, 0};
    for (int yy = y0; yy < y1; yy++) {
        const unsigned char *p = f->row(yy) + (size_t)x0 * 4;
        for (int xx = x0; xx < x1; xx++, p += 4)
            for (int c = 0; c < 3; c++) sum[c] += p[c];
    }
    const double n = (double)(x1 - x0) * (y1 - y0);
    for (int c = 0; c < 3; c++) out[c] = sum[c] / n;
    return 1;
}

// Costs one full draw for each call. To compare several places, use selftest_means_rgb, which
// reads them all from the same frame.
int selftest_mean_rgb(APP_STATE *app, float x, float y, float w, float h, double out[3])
{
    FRAME f;
    if (!grab(app, &f)) return 0;
    return mean_rgb(&f, x, y, w, h, out);
}

// All the rectangles are read from one grabbed frame, so their means belong to the same moment and
// the drawing is paid for once. Each ok[i] is cleared before the grab, which makes a failed grab
// report every rectangle as unread; out[i] holds a value only where ok[i] is 1.
void selftest_means_rgb(APP_STATE *app, const float (*rects)[4], int count, double (*out)[3], int *ok)
{
    for (int i = 0; i < count; i++) ok[i] = 0;
    FRAME f;
    if (count <= 0 || !grab(app, &f)) return;
    for (int i = 0; i < count; i++) ok[i] = mean_rgb(&f, rects[i][0], rects[i][1], rects[i][2], rects[i][3], out[i]);
}

// A plain average of the three channels with no weighting for the eye, so pure red (255, 0, 0)
// reads 85. The failure value -1 lies outside the 0 to 255 range and cannot be mistaken for black.
double selftest_mean_brightness(APP_STATE *app, float x, float y, float w, float h)
{
    double rgb[3];
    if (!selftest_mean_rgb(app, x, y, w, h, rgb)) return -1.0;
    return (rgb[0] + rgb[1] + rgb[2]) / 3.0;
}

// Splits the photo column into ten equal bands from top to bottom and gives the brightness of each
// over the middle half of the width. With h at 500, band 3 starts 150 below the top and is 50
// high. A band that has no pixels, as when the column is off the frame or too low, keeps its -1.
void selftest_preview_bands(APP_STATE *app, double out[10])
{
    float x, y, w, h;
    for (int i = 0; i < 10; i++) out[i] = -1.0;
    if (!selftest_photo_column(app, &x, &y, &w, &h)) return;
    FRAME f;
    if (!grab(app, &f)) return;
    for (int i = 0; i < 10; i++) {
        double rgb[3];
        if (mean_rgb(&f, x + w / 4, y + (float)i * h / 10, w / 2, h / 10, rgb))
            out[i] = (rgb[0] + rgb[1] + rgb[2]) / 3.0;
    }
}

// Reads the same ten bands as selftest_preview_bands, and adds the gap between the largest and
// smallest channel mean: 0 for a neutral grey, larger with a colour cast. Means of 120, 110 and 90
// give a spread of 30. The return value is the spread of the lowest band, or -1 if that band could
// not be read.
double selftest_preview_bands_rgb(APP_STATE *app, double means[10], double spreads[10])
{
    float x, y, w, h;
    for (int i = 0; i < 10; i++) means[i] = spreads[i] = -1.0;
    if (!selftest_photo_column(app, &x, &y, &w, &h)) return -1.0;
    FRAME f;
    if (!grab(app, &f)) return -1.0;
    for (int i = 0; i < 10; i++) {
        double rgb[3];
        if (!mean_rgb(&f, x + w / 4, y + (float)i * h / 10, w / 2, h / 10, rgb)) continue;
        double lo = rgb[0], hi = rgb[0];
        for (double v : rgb) {
            if (v < lo) lo = v;
            if (v > hi) hi = v;
        }
        means[i] = (rgb[0] + rgb[1] + rgb[2]) / 3.0;
        spreads[i] = hi - lo;
    }
    return spreads[9];
}

// Reads one frame for all the points and averages a 12x12 square around each, which evens out
// single-pixel noise. Failure leaves 0.0, the same value a grey gives, so this reading does not
// tell the two apart.
void selftest_saturations_at(APP_STATE *app, const float *x, const float *y, int count, double *out)
{
    for (int i = 0; i < count; i++) out[i] = 0.0;
    FRAME f;
    if (count <= 0 || !grab(app, &f)) return;
    for (int i = 0; i < count; i++) {
        double rgb[3];
        if (!mean_rgb(&f, x[i] - 6, y[i] - 6, 12, 12, rgb)) continue;
        double mx = rgb[0], mn = rgb[0];
        for (double v : rgb) {
            if (v > mx) mx = v;
            if (v < mn) mn = v;
        }
        // Saturation as in HSV, the channel gap over the largest channel: means of 200, 150 and
        // 100 give 0.5. At a largest mean of 1 or less the ratio would swing on tiny differences,
        // or divide by zero for black, so such a patch counts as unsaturated.
        out[i] = mx > 1.0 ? (mx - mn) / mx : 0.0;
    }
}

double selftest_saturation_at(APP_STATE *app, float x, float y)
{
    double s = 0.0;
    selftest_saturations_at(app, &x, &y, 1, &s);
    return s;
}

// ---- the layout checker ----

/* The whole text a widget draws in its text box. */
static const char *text_of(const Q_GUI_WIDGET *wd)
{
    // The kind decides which struct data points to, so each cast must match its case. Callers
    // check that data is not null before they come here. A text area yields its placeholder and
    // not what was typed into it.
    switch (wd->kind) {
    case Q_GUI_KIND_LABEL: return ((const Q_GUI_LABEL_DATA *)wd->data)->text;
    case Q_GUI_KIND_CHECKBOX: return ((const Q_GUI_CHECKBOX_DATA *)wd->data)->label;
    case Q_GUI_KIND_PROGRESSBAR: return ((const Q_GUI_PROGRESSBAR_DATA *)wd->data)->text;
    case Q_GUI_KIND_TEXTAREA: return ((const Q_GUI_TEXTAREA_DATA *)wd->data)->placeholder;
    case Q_GUI_KIND_BUTTON: return ((const Q_GUI_BUTTON_DATA *)wd->data)->label;
    case Q_GUI_KIND_DROPMENU: return ((const Q_GUI_DROPMENU_DATA *)wd->data)->label;
    case Q_GUI_KIND_COMBOBOX: {
        const Q_GUI_COMBOBOX_DATA *cd = (const Q_GUI_COMBOBOX_DATA *)wd->data;
        // The sign is tested before the cast, because a selection of -1 would turn into a huge
        // size_t. With nothing selected, or an index past the end, the text is empty.
        return cd->selected >= 0 && (size_t)cd->selected < cd->count ? cd->items[cd->selected].text : "";
    }
    default: return "";
    }
}

static const char *kind_name(int kind)
{
    switch (kind) {
    case Q_GUI_KIND_LABEL: return "label";
    case Q_GUI_KIND_BUTTON: return "button";
    case Q_GUI_KIND_CHECKBOX: return "checkbox";
    case Q_GUI_KIND_TEXTAREA: return "field";
    case Q_GUI_KIND_COMBOBOX: return "list";
    case Q_GUI_KIND_SLIDER: return "slider";
    case Q_GUI_KIND_PROGRESSBAR: return "progress bar";
    default: return "widget";
    }
}

/* 1 when the rectangle (x, y, w, h) lies inside r, within half a pixel. */
static int inside(float x, float y, float w, float h, const Q_GUI_WIDGET *r)
{
    return x >= r->x - 0.5f && y >= r->y - 0.5f && x + w <= r->x + r->w + 0.5f && y + h <= r->y + r->h + 0.5f;
}

/* Every line of text where its painter draws it: a text drawn across
 * another widget of the window overprints it (a widget that holds the
 * other whole, a panel behind controls, does not count); a text that ends
 * in "..." holds its whole self in its hint; a field's example and a
 * progress bar's text keep within their box. */
static int check_texts(Q_GUI_CTX *ctx, const Q_GUI_WINDOW *win, const char *name)
{
    int problems = 0;
    // Text boxes and widget rectangles are both in the window's own coordinates here, so they
    // compare directly without the window's position or scroll offset.
    for (LIST_NODE *n = win->widgets->start; n; n = n->next) {
        const Q_GUI_WIDGET *wd = (const Q_GUI_WIDGET *)n->ptr;
        float box[4];
        int cut = 0;
        if (!wd->visible || !wd->data || !q_gui_widget_text_box(ctx, wd->id, box, &cut)) continue;
        const char *text = text_of(wd);
        if (cut) {
            char hint[8192];
            // The hint must contain the text itself, not merely exist. An empty text is found in
            // whatever hint there is, so for such a widget the test comes down to having a hint at
            // all.
            if (!q_gui_widget_hint(ctx, wd->id, hint, sizeof hint) || !strstr(hint, text)) {
                printf("  CLIP %s: \"%.80s\" ends in \"...\" and no tooltip holds it whole\n", name, text);
                problems++;
            }
        }
        // The field's padding is taken off the right edge alone. A field at x 10, 200 wide with
        // padding 4, lets its text run from 9.5 to 206.5, the half pixel being the rounding
        // tolerance used throughout these checks.
        const float inner = wd->kind == Q_GUI_KIND_TEXTAREA ? ctx->style.textarea_padding : 0.0f;
        if ((wd->kind == Q_GUI_KIND_TEXTAREA || wd->kind == Q_GUI_KIND_PROGRESSBAR) &&
            (box[0] < wd->x - 0.5f || box[0] + box[2] > wd->x + wd->w - inner + 0.5f)) {
            printf("  CLIP %s: \"%.80s\" needs %.0f in a %s %.0f wide, and is cut without \"...\"\n", name, text,
                   box[2], kind_name(wd->kind), wd->w);
            problems++;
            // A text that already overran its own box is not compared with its neighbours, which
            // would report the same overrun a second time.
            continue;
        }
        // Starts from the head of the list, not from the next widget, because the test is
        // one-sided: this widget's text against the other's box. The reverse case comes up when
        // the outer loop reaches the other widget.
        for (LIST_NODE *m = win->widgets->start; m; m = m->next) {
            const Q_GUI_WIDGET *o = (const Q_GUI_WIDGET *)m->ptr;
            if (o == wd || !o->visible || !(o->w > 0) || !(o->h > 0)) continue;
            if (inside(wd->x, wd->y, wd->w, wd->h, o) || inside(o->x, o->y, o->w, o->h, wd)) continue;
            // The overlap on each axis is the nearer of the two far edges minus the farther of the
            // two near edges, and is negative when they stand apart. Text from 10 to 120 beside a
            // button from 100 to 150 gives 20. Both axes must overlap for the two to meet.
            const float ox = fminf(box[0] + box[2], o->x + o->w) - fmaxf(box[0], o->x);
            const float oy = fminf(box[1] + box[3], o->y + o->h) - fmaxf(box[1], o->y);
            if (ox > 0.5f && oy > 0.5f) {
                printf("  CLIP %s: \"%.80s\" runs %.0fx%.0f into the %s at %.0f,%.0f %.0fx%.0f\n", name, text, ox, oy,
                       kind_name(o->kind), o->x, o->y, o->w, o->h);
                problems++;
                // One report for each text is enough, so the scan stops at the first widget it
                // runs into.
                break;
            }
        }
    }
    return problems;
}

/* 1 for the kinds of control that draw a box of their own with text or a
 * value in it. */
static int control(int kind)
{
    return kind == Q_GUI_KIND_BUTTON || kind == Q_GUI_KIND_CHECKBOX || kind == Q_GUI_KIND_COMBOBOX ||
           kind == Q_GUI_KIND_TEXTAREA || kind == Q_GUI_KIND_SLIDER;
}

/* Two controls of the window laid over each other: what the one draws
 * covers the other's text, as a list's under a button. */
static int check_overlaps(const Q_GUI_WINDOW *win, const char *name)
{
    int problems = 0;
    for (LIST_NODE *n = win->widgets->start; n; n = n->next) {
        const Q_GUI_WIDGET *a = (const Q_GUI_WIDGET *)n->ptr;
        if (!a->visible || !control(a->kind) || !(a->w > 0) || !(a->h > 0)) continue;
        // Unlike the text check, this relation is symmetric, so starting after the first widget
        // visits each pair once. Every overlapping pair is counted; controls that merely share an
        // edge overlap by 0 and pass.
        for (LIST_NODE *m = n->next; m; m = m->next) {
            const Q_GUI_WIDGET *b = (const Q_GUI_WIDGET *)m->ptr;
            if (!b->visible || !control(b->kind) || !(b->w > 0) || !(b->h > 0)) continue;
            // A control lying wholly within another is taken as placed there on purpose and is not
            // reported.
            if (inside(a->x, a->y, a->w, a->h, b) || inside(b->x, b->y, b->w, b->h, a)) continue;
            const float ox = fminf(a->x + a->w, b->x + b->w) - fmaxf(a->x, b->x);
            const float oy = fminf(a->y + a->h, b->y + b->h) - fmaxf(a->y, b->y);
            if (ox > 0.5f && oy > 0.5f) {
                printf("  CLIP %s: a %s at %.0f,%.0f %.0fx%.0f and a %s at %.0f,%.0f %.0fx%.0f lie %.0fx%.0f over each "
                       "other\n",
                       name, kind_name(a->kind), a->x, a->y, a->w, a->h, kind_name(b->kind), b->x, b->y, b->w, b->h, ox,
                       oy);
                problems++;
            }
        }
    }
    return problems;
}

/* A dialog that scrolls sideways, as one wider than its display is cut
 * to scroll: its right part, the options or buttons there, is reached
 * only by that bar, which covers its lowest row besides. Its widgets must
 * keep within its width, less the bar it scrolls down beside when it
 * reaches below its foot. */
static int check_sideways(Q_GUI_CTX *ctx, const Q_GUI_WINDOW *win, const char *name)
{
    // A window that scrolls only downwards is left to the width test in selftest_clip_check; this
    // one covers those that may scroll both ways, where that test lets any width through.
    if (!(win->flags & Q_GUI_WINDOW_SCROLL) || (win->flags & Q_GUI_WINDOW_VSCROLL_ONLY)) return 0;
    const float view_h = win->h - ((win->flags & Q_GUI_WINDOW_NO_TITLEBAR) ? 0.0f : win->titlebar_h);
    float right = 0, foot = 0;
    for (LIST_NODE *n = win->widgets->start; n; n = n->next) {
        const Q_GUI_WIDGET *wd = (const Q_GUI_WIDGET *)n->ptr;
        if (!wd->visible) continue;
        right = fmaxf(right, wd->x + wd->w);
        foot = fmaxf(foot, wd->y + wd->h);
    }
    // The vertical bar takes its width only when the content is higher than the view. In a window
    // 600 wide with a bar of 14, content reaching below the foot leaves 586, so a widget ending at
    // 590 is reported, while with shorter content it would pass.
    const float view_w = win->w - (foot > view_h + 0.5f ? ctx->style.scrollbar_size : 0.0f);
    if (right <= view_w + 0.5f) return 0;
    printf("  CLIP %s: its widgets reach %.0f in a view %.0f wide: it needs a sideways scrollbar\n", name, right,
           view_w);
    return 1;
}

/* A dialog cut to the display scrolls down to its last row: scrolled to
 * its end, that row's lowest widget stands clear of the window's foot (its
 * frame is drawn there), by two pixels at least. */
static int check_foot(Q_GUI_CTX *ctx, const Q_GUI_WINDOW *win, const char *name)
{
    (void)ctx;
    if (!(win->flags & Q_GUI_WINDOW_SCROLL) || (win->flags & Q_GUI_WINDOW_NO_TITLEBAR)) return 0;
    const float view = win->h - win->titlebar_h;
    float foot = 0;
    for (LIST_NODE *n = win->widgets->start; n; n = n->next) {
        const Q_GUI_WIDGET *wd = (const Q_GUI_WIDGET *)n->ptr;
        if (wd->visible && wd->y + wd->h > foot) foot = wd->y + wd->h;
    }
    // content_h is the height the window scrolls over, and foot is where the lowest visible widget
    // ends. With content_h at 700, a foot of 690 leaves a margin of 10 and passes; a foot of 699
    // leaves 1 and is reported.
    if (win->content_h <= view) return 0; /* it does not scroll */
    const float margin = win->content_h - foot;
    if (margin >= 2.0f) return 0;
    printf("  CLIP %s: scrolled to its end, its lowest widget ends %.0f pixels above the window's foot\n", name,
           margin);
    return 1;
}

/* The scrollbars of the whole display, which come up while a window
 * reaches past it, lie over the windows at the display's edges: every
 * text of an open window under one of them is reported. */
static int check_display_bars(Q_GUI_CTX *ctx, const char *name)
{
    float bars[2][4];
    // The result is a bit mask that matches the array: bit 0 for the vertical bar in bars[0], bit
    // 1 for the horizontal one in bars[1]. A bar whose bit is clear is not compared.
    const int shown = q_gui_display_scrollbars(ctx, bars[0], bars[1]);
    if (!shown) return 0;
    int problems = 0;
    // Goes through every open window of the context, not just the one selftest_clip_check was
    // asked about; the name serves as a label in the report. Windows with a native display of
    // their own are passed over.
    for (LIST_NODE *wn = ctx->windows ? ctx->windows->start : nullptr; wn; wn = wn->next) {
        const Q_GUI_WINDOW *win = (const Q_GUI_WINDOW *)wn->ptr;
        if (!win || !(win->state & Q_GUI_WIN_OPEN) || win->native_display || !win->widgets) continue;
        const float title = (win->flags & Q_GUI_WINDOW_NO_TITLEBAR) ? 0.0f : win->titlebar_h;
        // Turns the window's inner coordinates into display coordinates, which the bars use: the
        // position, plus the title bar's height, less the scroll. A window at x 100 scrolled by 20
        // puts a text at inner x 30 on display x 110.
        const float ox = win->x - win->scroll_x, oy = win->y + title - win->scroll_y;
        for (LIST_NODE *n = win->widgets->start; n; n = n->next) {
            const Q_GUI_WIDGET *wd = (const Q_GUI_WIDGET *)n->ptr;
            float box[4];
            int cut = 0;
            if (!wd->visible || !wd->data || !q_gui_widget_text_box(ctx, wd->id, box, &cut)) continue;
            for (int b = 0; b < 2; b++) {
                if (!(shown & (1 << b))) continue;
                const float *r = bars[b];
                const float x = ox + box[0], y = oy + box[1];
                const float w = fminf(x + box[2], r[0] + r[2]) - fmaxf(x, r[0]);
                const float h = fminf(y + box[3], r[1] + r[3]) - fmaxf(y, r[1]);
                if (w > 0.5f && h > 0.5f) {
                    printf("  CLIP %s: the display's %s scrollbar at %.0f,%.0f %.0fx%.0f lies over \"%.80s\" of the "
                           "window \"%s\"\n",
                           name, b ? "horizontal" : "vertical", r[0], r[1], r[2], r[3], text_of(wd), win->title);
                    problems++;
                    // Leaves the loop over the bars, so a text in the corner under both is
                    // reported once.
                    break;
                }
            }
        }
    }
    return problems;
}

// Prints a line for each problem and returns how many there were. It first holds each widget
// against the window's reach and against what its own kind needs, then adds the checks that look
// at widgets together. It also returns 0 when there is no such window, so a caller has to make
// sure that the window exists before it takes 0 for a good layout.
int selftest_clip_check(APP_STATE *app, int window_id, const char *name)
{
    if (!app || !app->gui) return 0;
    Q_GUI_CTX *ctx = app->gui;
    Q_GUI_WINDOW *win = q_gui_get_window(ctx, window_id);
    if (!win || !win->widgets) return 0;
    const float title = (win->flags & Q_GUI_WINDOW_NO_TITLEBAR) ? 0.0f : win->titlebar_h;
    const float cw = win->w, ch = win->h - title;
    const Q_GUI_STYLE *st = &ctx->style;
    ALLEGRO_FONT *font = ctx->default_font;
    /* A scrolling window reaches all of its content along the ways it
     * scrolls; one that scrolls only down loses the width of its bar while
     * the bar shows, that is while its widgets reach below its foot. */
    float reach_w = cw, reach_h = ch;
    // Infinity stands for a direction the window can scroll in, where no widget can lie too far.
    // The width stays finite for a window that scrolls only down, and shrinks by the bar once the
    // lowest visible widget passes the client height.
    if (win->flags & Q_GUI_WINDOW_SCROLL) {
        reach_h = INFINITY;
        if (win->flags & Q_GUI_WINDOW_VSCROLL_ONLY) {
            float foot = 0;
            for (LIST_NODE *n = win->widgets->start; n; n = n->next) {
                const Q_GUI_WIDGET *wd = (const Q_GUI_WIDGET *)n->ptr;
                if (wd->visible && wd->y + wd->h > foot) foot = wd->y + wd->h;
            }
            if (foot > ch) reach_w = cw - st->scrollbar_size;
        } else {
            reach_w = INFINITY;
        }
    }
    int problems = 0;
    for (LIST_NODE *n = win->widgets->start; n; n = n->next) {
        const Q_GUI_WIDGET *wd = (const Q_GUI_WIDGET *)n->ptr;
        if (!wd->visible || !wd->data) continue;
        const float right = wd->x + wd->w, bottom = wd->y + wd->h;
        if (right > reach_w + 0.5f || bottom > reach_h + 0.5f) {
            printf("  CLIP %s: a widget ends at %.0f,%.0f in a client area of %.0fx%.0f\n", name, right, bottom,
                   std::isinf(reach_w) ? cw : reach_w, ch);
            problems++;
            // A widget beyond the reach is reported for that alone in this loop, and what its own
            // kind needs is not measured.
            continue;
        }
        if ((wd->kind == Q_GUI_KIND_BUTTON || wd->kind == Q_GUI_KIND_CHECKBOX) && font) {
            const char *label = wd->kind == Q_GUI_KIND_BUTTON ? ((const Q_GUI_BUTTON_DATA *)wd->data)->label
                                                               : ((const Q_GUI_CHECKBOX_DATA *)wd->data)->label;
            if (label[0]) {
                // The style's padding is counted on both sides of the label. A checkbox also loses
                // its square, as high as the widget up to a limit, and the gap after it. Width
                // 120, height 30, a limit of 18 and a gap of 6 leave 96, so a 90-pixel label with
                // padding 4 needs 98 and is reported.
                const float needs = (float)al_get_text_width(font, label) + 2.0f * st->label_padding;
                float has = wd->w;
                if (wd->kind == Q_GUI_KIND_CHECKBOX)
                    has -= (wd->h < st->checkbox_max_size ? wd->h : st->checkbox_max_size) + st->checkbox_label_gap;
                if (needs > has + 0.5f) {
                    printf("  CLIP %s: \"%s\" needs %.0f and has %.0f\n", name, label, needs, has);
                    problems++;
                }
            }
        } else if (wd->kind == Q_GUI_KIND_SLIDER) {
            /* a window that scrolls sideways reaches to its content's edge */
            const float edge = (win->flags & Q_GUI_WINDOW_SCROLL) && !(win->flags & Q_GUI_WINDOW_VSCROLL_ONLY)
                                   ? fmaxf(win->w, win->content_w)
                                   : win->w;
            // The readout is given the space between the slider's right end and the edge found
            // above, so the slider's own width does not count. In a window 300 wide, a slider
            // ending at 250 has 50 for it. A width of 0 means there is nothing to fit.
            const float readout = q_gui_slider_value_label_width(ctx, wd->id);
            const float has = edge - right;
            if (readout > 0.0f && readout > has + 0.5f) {
                printf("  CLIP %s: a slider's readout needs %.0f and has %.0f\n", name, readout, has);
                problems++;
            }
        } else if (wd->kind == Q_GUI_KIND_COMBOBOX && combo_check && font) {
            const Q_GUI_COMBOBOX_DATA *cb = (const Q_GUI_COMBOBOX_DATA *)wd->data;
            const float has = wd->w - st->item_text_padding - st->dropdown_arrow_reserve;
            // Every entry is measured, not just the selected one, since any of them can end up in
            // the closed box, where the padding and the arrow take their share of the width.
            for (size_t i = 0; i < cb->count; i++) {
                const float needs = (float)al_get_text_width(font, cb->items[i].text);
                if (needs > has + 0.5f) {
                    printf("  CLIP %s: the entry \"%s\" needs %.0f and has %.0f\n", name, cb->items[i].text, needs,
                           has);
                    problems++;
                }
            }
        } else if (wd->kind == Q_GUI_KIND_LABEL) {
            const Q_GUI_LABEL_DATA *ld = (const Q_GUI_LABEL_DATA *)wd->data;
            float nw = 0, nh = 0;
            // Only labels with ellipsis mode 0 must fit whole. When another mode shortens the
            // text, check_texts asks for a hint that holds it.
            if (ld->ellipsis_mode == 0 && !q_gui_label_fits(ctx, wd->id, &nw, &nh)) {
                printf("  CLIP %s: \"%s\" needs %.0fx%.0f in %.0fx%.0f\n", name, ld->text, nw, nh, wd->w, wd->h);
                problems++;
            }
        }
    }
    problems += check_texts(ctx, win, name);
    problems += check_overlaps(win, name);
    problems += check_sideways(ctx, win, name);
    problems += check_foot(ctx, win, name);
    problems += check_display_bars(ctx, name);
    // Pushes the report lines out now, so they are not lost in the buffer if the program ends
    // abruptly later on.
    fflush(stdout);
    return problems;
}

// ---- files and folders ----

/* Allegro's temporary folder with '/' separators and a closing '/'. */
static int temp_root(char *out, size_t size)
{
    ALLEGRO_PATH *p = al_get_standard_path(ALLEGRO_TEMP_PATH);
    if (!p) return 0;
    const char *text = al_path_cstr(p, '/');
    const size_t n = strlen(text);
    // The text belongs to the path object, so it has to be copied before the path is destroyed.
    // The test of n keeps an empty text from being read at index -1. A result as long as the
    // buffer or longer was truncated and counts as failure.
    const int fits = snprintf(out, size, "%s%s", text, n && text[n - 1] == '/' ? "" : "/") < (int)size;
    al_destroy_path(p);
    return fits;
}

int selftest_temp_folder(char *out, size_t size, const char *name)
{
    char root[4096];
    if (!out || size == 0) return 0;
    out[0] = '\0';
    if (!name || !temp_root(root, sizeof root)) return 0;
    const long now = (long)time(nullptr);
    // The clock is read once and the attempt number makes the names differ, ending in -0, then -1
    // and so on, so two folders asked for within the same second do not clash. Any failure of
    // mkdir moves on to the next number, and after 100 attempts the function gives up with out
    // left empty.
    for (int attempt = 0; attempt < 100; attempt++) {
        char path[4096];
        if (snprintf(path, sizeof path, "%s%s-%ld-%d", root, name, now, attempt) >= (int)sizeof path) return 0;
        struct stat sb;
        if (stat(path, &sb) == 0) continue;
        if (mkdir(path, 0700) != 0) continue;
        if (snprintf(out, size, "%s", path) >= (int)size) {
            // The folder exists by now but its name does not fit the caller's buffer, so it is
            // removed again; the caller would have no way to find it.
            rmdir(path);
            out[0] = '\0';
            return 0;
        }
        return 1;
    }
    return 0;
}

int selftest_private_folder(char *out, size_t size, const char *prefix)
{
    if (!out || size == 0) return 0;
    out[0] = '\0';
    const char *tmp = getenv("TMPDIR");
    if (!tmp || !tmp[0]) tmp = "/tmp";
    char pattern[4096];
    if (!prefix || snprintf(pattern, sizeof pattern, "%s/%sXXXXXX", tmp, prefix) >= (int)sizeof pattern) return 0;
    // mkdtemp replaces the six X in place with a unique ending and creates the folder for its
    // owner alone, so pattern must be a writable array and holds the final name afterwards. No
    // retry loop is needed here, unlike in selftest_temp_folder.
    if (!mkdtemp(pattern)) return 0;
    if (snprintf(out, size, "%s", pattern) >= (int)size) {
        rmdir(pattern);
        out[0] = '\0';
        return 0;
    }
    return 1;
}

// Returns 0 for a full copy and -1 otherwise. The source is opened first, so a missing one leaves
// the target as it was. After a read or write error the target stays behind incomplete, and
// removing it is up to the caller.
int selftest_copy_file(const char *from, const char *to)
{
    FILE *in = from ? fopen(from, "rb") : nullptr;
    if (!in) return -1;
    FILE *out = to ? fopen(to, "wb") : nullptr;
    if (!out) {
        fclose(in);
        return -1;
    }
    // Static to keep 64 KB off the stack. It is shared by all calls, so two copies must not run at
    // the same time.
    static unsigned char block[65536];
    size_t n;
    int rc = 0;
    while ((n = fread(block, 1, sizeof block, in)) > 0)
        if (fwrite(block, 1, n, out) != n) rc = -1;
    if (ferror(in)) rc = -1;
    fclose(in);
    // Buffered bytes may reach the disk only on closing, so a full disk can show up here first and
    // has to count as a failed copy.
    if (fclose(out) != 0) rc = -1;
    return rc;
}

// Removes the entries of the folder and then the folder itself, which is not part of the returned
// count. It does not descend: a subfolder with something in it stays, and then the last rmdir
// fails and the folder stays as well.
int selftest_empty_folder(const char *folder)
{
    if (!folder) return 0;
    DIR *d = opendir(folder);
    if (!d) return 0;
    int removed = 0;
    while (struct dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        char path[4096];
        if (snprintf(path, sizeof path, "%s/%s", folder, e->d_name) >= (int)sizeof path) continue;
        // unlink handles files and symbolic links, removing a link and not its target; rmdir then
        // takes a subfolder that is empty.
        if (unlink(path) == 0 || rmdir(path) == 0) removed++;
    }
    closedir(d);
    rmdir(folder);
    return removed;
}

int selftest_write_not_photograph(const char *path)
{
    FILE *f = path ? fopen(path, "wb") : nullptr;
    if (!f) return -1;
    const char text[] = "not a photograph";
    // One less than sizeof leaves out the closing NUL, so the file holds exactly 16 bytes.
    const int ok = fwrite(text, 1, sizeof text - 1, f) == sizeof text - 1;
    // fclose stands before the test of ok so that the file is closed even after a short write.
    return fclose(f) == 0 && ok ? 0 : -1;
}

// ---- the window table ----

/* The shell's own windows: 3 About, 4 Settings, 5 Plugins. */
static int shell_window_open(APP_STATE *app, int which)
{
    // A negative id means the window has not been made yet, and that counts as closed.
    const int id = ui_shell_window_id(which);
    return app && app->gui && id >= 0 && q_gui_window_is_open(app->gui, id);
}

static int about_window(APP_STATE *)
{
    return ui_shell_window_id(3);
}

static int about_is_open(APP_STATE *app)
{
    return shell_window_open(app, 3);
}

static int settings_window(APP_STATE *)
{
    return ui_shell_window_id(4);
}

static int settings_is_open(APP_STATE *app)
{
    return shell_window_open(app, 4);
}

static int plugins_window(APP_STATE *)
{
    return ui_shell_window_id(5);
}

static int plugins_is_open(APP_STATE *app)
{
    return shell_window_open(app, 5);
}

static int shortcuts_window(APP_STATE *)
{
    return ui_shortcuts_window();
}

static void open_export(APP_STATE *app)
{
    // The toggle would close a window that is already open, so it is called only when the window
    // is closed; opening twice then does no harm.
    if (!ui_export_is_open(app)) ui_export_toggle(app);
}

static int export_window(APP_STATE *)
{
    return ui_export_window();
}

static int tasks_window(APP_STATE *)
{
    return ui_tasks_window();
}

static int paste_window(APP_STATE *)
{
    return ui_paste_window();
}

static int sections_window(APP_STATE *)
{
    return ui_sections_window();
}

/* The output dialogs: 0 the contact sheet, 1 the web gallery. */
static int output_open(APP_STATE *app, int which)
{
    const int id = ui_output_window(which);
    return app && app->gui && id >= 0 && q_gui_window_is_open(app->gui, id);
}

static int sheet_window(APP_STATE *)
{
    return ui_output_window(0);
}

static int sheet_is_open(APP_STATE *app)
{
    return output_open(app, 0);
}

static int gallery_window(APP_STATE *)
{
    return ui_output_window(1);
}

static int gallery_is_open(APP_STATE *app)
{
    return output_open(app, 1);
}

static int help_window(APP_STATE *)
{
    return ui_help_window();
}

static int meta_window(APP_STATE *)
{
    return ui_meta_window();
}

static void ask_nothing(APP_STATE *app)
{
    ui_confirm_ask(app, "Nothing is about to happen.", "The self test is asking.", "Go ahead", nullptr, nullptr,
                   nullptr, nullptr);
}

static int confirm_window(APP_STATE *)
{
    return ui_confirm_window();
}

static void open_colour(APP_STATE *app)
{
    static const float white[4] = {1, 1, 1, 1};
    // Without a colour picker this does nothing, and colour_window and colour_is_open then answer
    // -1 and 0 to match.
    if (app && app->color_picker) q_gui_color_picker_open(app->color_picker, "Self test: Colour", white, nullptr, nullptr);
}

static int colour_window(APP_STATE *app)
{
    return app && app->color_picker ? q_gui_color_picker_window(app->color_picker) : -1;
}

static int colour_is_open(APP_STATE *app)
{
    return app && app->color_picker && q_gui_color_picker_is_open(app->color_picker);
}

// Each row joins a name, an opener, a getter for the window id, an open test and a button label.
// The small functions above give modules with differing calls the one signature the table needs.
// The count is taken from the array's size, so a new row is picked up without another change.
static const SELFTEST_WINDOW WINDOWS[] = {
    {"About", ui_shell_show_about, about_window, about_is_open, "Close"},
    {"Settings", ui_shell_show_settings, settings_window, settings_is_open, "Close"},
    {"Plugins", ui_shell_show_plugins, plugins_window, plugins_is_open, "Close"},
    {"Shortcuts", ui_shortcuts_show, shortcuts_window, ui_shortcuts_is_open, "Close"},
    {"Export", open_export, export_window, ui_export_is_open, "Close"},
    {"Tasks", ui_tasks_show, tasks_window, ui_tasks_is_open, "Close"},
    {"Selective copy", ui_paste_show_copy, paste_window, ui_paste_is_open, "Cancel"},
    {"Panel sections", ui_sections_show, sections_window, ui_sections_is_open, "Close"},
    {"Contact sheet", ui_output_show_sheet, sheet_window, sheet_is_open, "Cancel"},
    {"Web gallery", ui_output_show_gallery, gallery_window, gallery_is_open, "Cancel"},
    {"Help", ui_help_show, help_window, ui_help_is_open, "Close"},
    {"File metadata", ui_meta_show_current, meta_window, ui_meta_is_open, "Close"},
    {"Confirm", ask_nothing, confirm_window, ui_confirm_is_open, "Cancel"},
    {"Colour", open_colour, colour_window, colour_is_open, "Close"},
};

const SELFTEST_WINDOW *selftest_windows(int *count)
{
    if (count) *count = (int)(sizeof WINDOWS / sizeof WINDOWS[0]);
    return WINDOWS;
}

// ---- where a press goes ----

const char *selftest_route_name(int route)
{
    switch (route) {
    case SHELL_ROUTE_TOOLKIT: return "the toolkit";
    case SHELL_ROUTE_DIVIDER: return "a divider";
    case SHELL_ROUTE_CURVE: return "the curve editor";
    case SHELL_ROUTE_LOUPE: return "the photograph";
    case SHELL_ROUTE_POPUP: return "a popup";
    default: return "something else";
    }
}

int selftest_mouse_route(APP_STATE *app, float x, float y, unsigned int type)
{
    ALLEGRO_EVENT e;
    // Zeroing the event keeps stray stack bytes out of the fields that are not set here. A
    // movement carries no button, while every other type is sent as button 1.
    memset(&e, 0, sizeof e);
    e.type = type;
    e.mouse.x = (int)x;
    e.mouse.y = (int)y;
    if (type != ALLEGRO_EVENT_MOUSE_AXES) e.mouse.button = 1;
    selftest_send_mouse(app, &e);
    return ui_shell_event_route();
}

// Presses and releases at the middle of the widget and returns 1 only if the press went to the
// toolkit. A widget without a usable rectangle returns 0 as well, with its own line in the output.
int selftest_claim_probe(APP_STATE *app, int widget, const char *what)
{
    float x = 0, y = 0, w = 0, h = 0;
    if (!app || !app->gui || widget < 0 || !q_gui_widget_screen_rect(app->gui, widget, &x, &y, &w, &h) || w <= 0 ||
        h <= 0) {
        printf("  %-28s has no rectangle\n", what);
        fflush(stdout);
        return 0;
    }
    const float cx = x + w / 2, cy = y + h / 2;
    selftest_route_mouse(app, cx, cy, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN);
    // Read between the press and the release, since the release is an event of its own and the
    // question is where the press went. The release is still sent, so that no button is left held
    // down.
    const int route = ui_shell_event_route();
    selftest_route_mouse(app, cx, cy, ALLEGRO_EVENT_MOUSE_BUTTON_UP);
    printf("  %-28s at %4.0f,%4.0f went to %s\n", what, cx, cy, selftest_route_name(route));
    fflush(stdout);
    return route == SHELL_ROUTE_TOOLKIT;
}

void selftest_trash_take_out(const char *trash_files, const char *name)
{
    // An empty name has to be refused: the path built from it would be the folder of trashed files
    // itself, which would then be emptied.
    if (!trash_files || !name || !name[0]) return;
    char item[4096];
    if (snprintf(item, sizeof item, "%s/%s", trash_files, name) >= (int)sizeof item) return;
    struct stat st;
    // lstat looks at the entry itself, so a link to a folder is unlinked as a link and the folder
    // it points to is left alone. With stat, that folder's contents would be deleted.
    if (lstat(item, &st) == 0 && S_ISDIR(st.st_mode))
        selftest_empty_folder(item);
    else
        unlink(item);
    // The record lies in an info folder beside the files folder. For /t/Trash/files and the name
    // a.jpg, the item is /t/Trash/files/a.jpg and its record /t/Trash/info/a.jpg.trashinfo.
    char top[1024], info[4096];
    if (platform_dirname(trash_files, top, sizeof top) == 0 &&
        snprintf(info, sizeof info, "%s/info/%s.trashinfo", top, name) < (int)sizeof info)
        unlink(info);
}

// Finds the folder by trying it: it writes a small file at probe, sends it to the trash and takes
// the folder from the path where it arrived. A file already at probe is overwritten. On failure
// out is an empty string.
int selftest_find_trash(const char *probe, char *out, size_t size)
{
    if (!out || size == 0) return 0;
    out[0] = '\0';
    if (!probe || selftest_write_not_photograph(probe) != 0) return 0;
    char went[1024];
    if (platform_trash(probe, went, sizeof went) != 0 || !went[0]) {
        // The file may still be where it was written, so it is deleted there.
        unlink(probe);
        return 0;
    }
    if (platform_dirname(went, out, size) != 0) {
        unlink(went);
        out[0] = '\0';
        return 0;
    }
    // Takes the probe and its record out of the trash again; went still holds the full path, whose
    // last part is the name it was given there.
    selftest_trash_take_out(out, platform_basename(went));
    return 1;
}
