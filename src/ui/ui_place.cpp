/* ui_place: centring dialog windows (see ui_place.h). UI thread only. */
#include "ui/ui_place.h"

#include <allegro5/allegro.h>
#include <cmath>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "q_gui.h"

namespace {

/* A window cut to a display shorter than it: its size and flags before,
 * and the size it was cut to. */
struct CUT {
    const Q_GUI_CTX *ctx;
    int window;
    float w, h;
    int flags;
    float cut_w, cut_h;
};
const int MAX_CUTS = 32;
CUT cuts[MAX_CUTS];
int cut_count = 0;

/* The window's record while it still has the size it was cut to; a window
 * its owner has sized since keeps that size as its own. With sized, the
 * owner has just given the window its own size: the record stands
 * whatever the size, for its flags. */
CUT *find_cut(const Q_GUI_CTX *ctx, int window, const Q_GUI_WINDOW *win, int sized)
{
    for (int i = 0; i < cut_count; i++) {
        CUT *c = &cuts[i];
        if (c->ctx != ctx || c->window != window) continue;
        if (sized || (win->w == c->cut_w && win->h == c->cut_h)) return c;
        *c = cuts[--cut_count];
        return nullptr;
    }
    return nullptr;
}

/* ui_place_centre, for a window of size w x h of its own when sized. */
void place(APP_STATE *app, int window, int sized, float own_w, float own_h)
{
    if (!app || !app->gui) return;
    Q_GUI_CTX *ctx = app->gui;
    Q_GUI_WINDOW *win = q_gui_get_window(ctx, window);
    if (!win) return;
    float dw = ctx->display_w, dh = ctx->display_h;
    if ((dw <= 0 || dh <= 0) && app->display) {
        dw = (float)al_get_display_width(app->display);
        dh = (float)al_get_display_height(app->display);
    }
    if (dw <= 0 || dh <= 0) return;
    /* A window taller than the display is cut to its height and scrolls
     * down to the rest, wide enough that the bar covers none of its
     * widgets: its lowest rows (a Close button among them) stay in reach.
     * One wider than the display (or made so by that bar) is cut to its
     * width and scrolls sideways as well, so that no part of it lies past
     * the display, where only the display's own scrollbars would reach it,
     * laid over the windows at its edges. On a display that holds it
     * again it gets back its size and flags. */
    CUT *c = find_cut(ctx, window, win, sized);
    if (c && sized) {
        c->w = own_w;
        c->h = own_h;
    }
    float w = sized ? own_w : c ? c->w : win->w, h = sized ? own_h : c ? c->h : win->h;
    const int flags = c ? c->flags : q_gui_window_get_flags(ctx, window);
    if (h > dh || w > dw) {
        if (!c && cut_count < MAX_CUTS) {
            c = &cuts[cut_count++];
            *c = CUT{ctx, window, w, h, flags, 0, 0};
        }
        float right = 0, foot = 0;
        for (LIST_NODE *n = win->widgets ? win->widgets->start : nullptr; n; n = n->next) {
            const Q_GUI_WIDGET *wd = (const Q_GUI_WIDGET *)n->ptr;
            if (wd && wd->visible && wd->x + wd->w > right) right = wd->x + wd->w;
            if (wd && wd->visible && wd->y + wd->h > foot) foot = wd->y + wd->h;
        }
        const float S = ctx->style.scrollbar_size, own = h;
        if (h > dh) w = fmaxf(w, ceilf(right + S));
        const int wide = w > dw;
        /* its sideways bar takes a row of its own at the foot */
        if (wide && h <= dh) h = h + S;
        int cut_flags = flags | Q_GUI_WINDOW_SCROLL;
        if (wide)
            cut_flags &= ~Q_GUI_WINDOW_VSCROLL_ONLY;
        else if (!(flags & Q_GUI_WINDOW_SCROLL))
            cut_flags |= Q_GUI_WINDOW_VSCROLL_ONLY;
        if (cut_flags != q_gui_window_get_flags(ctx, window)) q_gui_window_set_flags(ctx, window, cut_flags);
        if (h > dh) {
            /* scrolled to its end it keeps the margin it had under its
             * lowest row, so that row's buttons stand clear of its foot */
            const float title = (flags & Q_GUI_WINDOW_NO_TITLEBAR) ? 0.0f : win->titlebar_h;
            q_gui_window_set_content_margin(ctx, window, fmaxf(own - title - foot, 4.0f));
        }
        w = fminf(w, dw);
        h = fminf(h, dh);
        if (c) {
            c->cut_w = w;
            c->cut_h = h;
        }
    } else if (c) {
        q_gui_window_set_flags(ctx, window, c->flags);
        *c = cuts[--cut_count];
    }
    const float x = floorf((dw - w) / 2), y = floorf((dh - h) / 2);
    /* the widgets keep their places in the window */
    q_gui_window_set_rect_axes(ctx, window, x > 0 ? x : 0, y > 0 ? y : 0, w, h, 0, 0);
}

} // namespace

void ui_place_centre(APP_STATE *app, int window)
{
    place(app, window, 0, 0, 0);
}

void ui_place_centre_sized(APP_STATE *app, int window, float w, float h)
{
    place(app, window, 1, w, h);
}

// ---- a line naming a file ----

void ui_label_set_name_line(Q_GUI_CTX *ctx, int label, const char *head, const char *name, const char *tail)
{
    if (!ctx) return;
    const std::string h = head ? head : "", n = name ? name : "", t = tail ? tail : "";
    q_gui_label_set_text(ctx, label, (h + n + t).c_str());
    if (q_gui_label_fits(ctx, label, nullptr, nullptr)) return;
    /* the byte offsets where the name's characters start, and its end */
    std::vector<size_t> starts;
    for (size_t i = 0; i < n.size(); i++)
        if (((unsigned char)n[i] & 0xC0) != 0x80) starts.push_back(i);
    const size_t count = starts.size();
    starts.push_back(n.size());
    if (count < 3) return;
    /* the most characters kept with which the line still fits (the width
     * only grows with them): a third from the start, the rest from the end,
     * where a camera's frame number and the extension are */
    auto line_keeping = [&](size_t kept) {
        const size_t front = kept / 3, back = kept - front;
        return h + n.substr(0, starts[front]) + "..." + n.substr(starts[count - back]) + t;
    };
    size_t lo = 3, hi = count - 1;
    while (lo < hi) {
        const size_t mid = (lo + hi + 1) / 2;
        q_gui_label_set_text(ctx, label, line_keeping(mid).c_str());
        if (q_gui_label_fits(ctx, label, nullptr, nullptr)) lo = mid;
        else hi = mid - 1;
    }
    q_gui_label_set_text(ctx, label, line_keeping(lo).c_str());
}
