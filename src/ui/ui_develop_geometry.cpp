/* ui_develop_geometry: where the shown bitmap lies on the screen. The zoom
 * and the bitmap point at the view's centre, fitting, zooming about a
 * point, panning, the two scrollbars beside the loupe, the maps between
 * screen points and source fractions of the base image (through the
 * edit's geometry), region handles, the crop edge test and the pointer
 * shape. UI thread; state in DEVELOP_VIEW. Never renders or frees images.
 *
 *   derived values and fitting
 *   zoom and pan
 *   scrollbars
 *   maps
 *   handles, crop edges, pointer shape */
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "app/app_state.h"
#include "edit/edit_params.h"
#include "pipe/geometry.h"
#include "q_gui.h"
#include "raw/raw_image.h"
#include "ui/ui_develop.h"
#include "ui/ui_develop_int.h"

// ---- derived values and fitting ----

void develop_shown_size(float *bw, float *bh)
{
    *bw = dv.shown ? (float)al_get_bitmap_width(dv.shown) : 0.0f;
    *bh = dv.shown ? (float)al_get_bitmap_height(dv.shown) : 0.0f;
}

// The smaller of the two ratios makes both sides fit: an 1800 by 800 bitmap in a 900 by 600 view
// gives 0.5 and 0.75, so 0.5, shown as 900 by 400. The result is not held to the DEVELOP_ZOOM
// limits.
float develop_fit_zoom(void)
{
    float bw, bh;
    develop_shown_size(&bw, &bh);
    // Written as !(x > 0) so that a NaN is refused along with zero and negative sizes before the
    // division.
    if (!(dv.view_w > 0) || !(dv.view_h > 0) || !(bw > 0) || !(bh > 0)) return 1.0f;
    return fminf(dv.view_w / bw, dv.view_h / bh);
}

// Places the image so that the bitmap point centre_x, centre_y falls on the view's middle. With
// view_x 0, view_w 800, zoom 2 and centre_x 100, left is 400 - 200 = 200, and bitmap column 100
// lands at 200 + 100 * 2 = 400.
void develop_image_geometry(float *left, float *top, float *w, float *h)
{
    float bw, bh;
    develop_shown_size(&bw, &bh);
    *w = bw * dv.zoom;
    *h = bh * dv.zoom;
    *left = dv.view_x + dv.view_w / 2.0f - dv.zoom * dv.centre_x;
    *top = dv.view_y + dv.view_h / 2.0f - dv.zoom * dv.centre_y;
}

// The centre may reach the bitmap's edge but not pass it, so at a corner part of the view stays
// empty while some of the image stays in reach. Without a bitmap the centre becomes 0, 0.
static void clamp_centre(void)
{
    float bw, bh;
    develop_shown_size(&bw, &bh);
    dv.centre_x = fminf(fmaxf(dv.centre_x, 0.0f), bw);
    dv.centre_y = fminf(fmaxf(dv.centre_y, 0.0f), bh);
}

// ---- zoom and pan ----

void ui_develop_zoom_at(Q_GUI_CTX *ctx, float zoom, float x, float y)
{
    if (!(zoom >= DEVELOP_ZOOM_MIN)) zoom = DEVELOP_ZOOM_MIN; /* NaN too */
    if (zoom > DEVELOP_ZOOM_MAX) zoom = DEVELOP_ZOOM_MAX;
    // With no bitmap or no usable old zoom there is no point to hold still, so the zoom is stored
    // and the fit flag and centre stay as they were.
    if (!dv.shown || !(dv.zoom > 0)) {
        dv.zoom = zoom;
        return;
    }
    // Choosing a zoom ends fitting; the scrollbar layout below shows no bar while fit is set.
    dv.fit = 0;
    // Offsets from the view's middle in screen pixels. With dx 100 and the zoom going from 1 to 2,
    // the centre moves by 100 - 50 = 50; the pointer was over centre + 100 and is now over (centre
    // + 50) + 100 / 2, the same point.
    float dx = x - (dv.view_x + dv.view_w / 2.0f);
    float dy = y - (dv.view_y + dv.view_h / 2.0f);
    /* the bitmap point under the pointer stays put */
    dv.centre_x += dx / dv.zoom - dx / zoom;
    dv.centre_y += dy / dv.zoom - dy / zoom;
    // Stored after the two centre steps, which still divide by the old zoom.
    dv.zoom = zoom;
    // Near an edge the limit wins over holding the point under the pointer, which may then shift.
    clamp_centre();
    if (ctx) ui_develop_layout_scrollbars(ctx);
}

void ui_develop_pan_by(Q_GUI_CTX *ctx, float dx, float dy)
{
    if (!dv.shown || !(dv.zoom > 0)) return;
    // Screen pixels become bitmap pixels, and the sign is reversed because moving the picture
    // right brings what lies to its left to the middle: dx 10 at zoom 2 moves the centre 5 to the
    // left.
    dv.centre_x -= dx / dv.zoom;
    dv.centre_y -= dy / dv.zoom;
    clamp_centre();
    if (ctx) {
        ui_develop_layout_scrollbars(ctx);
        q_gui_mark_dirty(ctx);
    }
}

float ui_develop_zoom(int *fit)
{
    ui_develop_quick_render();
    if (fit) *fit = dv.fit;
    return dv.shown ? dv.zoom : 0.0f;
}

void ui_develop_scrollbars(int *horizontal, int *vertical)
{
    ui_develop_quick_render();
    if (horizontal) *horizontal = dv.h_shown;
    if (vertical) *vertical = dv.v_shown;
}

int ui_develop_view_centre(float *x, float *y)
{
    float bw, bh;
    develop_shown_size(&bw, &bh);
    // A cached thumbnail (view_state 1) is refused as well; a centre is reported for the developed
    // picture alone.
    if (!x || !y || !(bw > 0) || !(bh > 0) || dv.view_state != 2) return 0;
    *x = dv.centre_x / bw;
    *y = dv.centre_y / bh;
    return 1;
}

int ui_develop_image_rect(float *x, float *y, float *w, float *h)
{
    if (!x || !y || !w || !h || !dv.shown) return 0;
    float left, top, W, H;
    develop_image_geometry(&left, &top, &W, &H);
    // The rectangle is the displayed image cut to the view, so a zoomed-in image reports just its
    // visible part. With no overlap, or edges that merely touch, the result is 0 and the outputs
    // are left alone.
    float x0 = fmaxf(left, dv.view_x), y0 = fmaxf(top, dv.view_y);
    float x1 = fminf(left + W, dv.view_x + dv.view_w), y1 = fminf(top + H, dv.view_y + dv.view_h);
    if (!(x1 > x0) || !(y1 > y0)) return 0;
    *x = x0;
    *y = y0;
    *w = x1 - x0;
    *h = y1 - y0;
    return 1;
}

// ---- scrollbars ----

void ui_develop_layout_scrollbars(Q_GUI_CTX *ctx)
{
    if (!ctx || dv.loupe < 0 || dv.hbar < 0 || dv.vbar < 0) return;
    const float bar = DEVELOP_BAR * (dv.ui_scale > 0 ? dv.ui_scale : 1.0f);
    float bw, bh;
    develop_shown_size(&bw, &bh);
    int need_h = 0, need_v = 0;
    if (dv.shown && dv.zoom > 0 && !dv.fit) {
        const float W = bw * dv.zoom, H = bh * dv.zoom;
        /* first pass: a bar for the other axis is guessed from the whole
         * area; second: each bar against what the first guess leaves */
        float avail_w = dv.area_w - (H > dv.area_h + 0.5f ? bar : 0.0f);
        // One bar takes room from the other axis. With an 800 by 600 area, bars of 12 and a 795 by
        // 700 image, the height needs a bar, which leaves 788 of width, so the 795 wide image
        // needs one too. The half pixel of slack keeps rounding from calling up a bar.
        float avail_h = dv.area_h - (W > dv.area_w + 0.5f ? bar : 0.0f);
        need_h = W > avail_w + 0.5f;
        need_v = H > avail_h + 0.5f;
    }
    // At least one pixel is kept, so a tiny or empty area does not give the widgets a zero or
    // negative size.
    float lw = fmaxf(1.0f, dv.area_w - (need_v ? bar : 0.0f));
    float lh = fmaxf(1.0f, dv.area_h - (need_h ? bar : 0.0f));
    q_gui_widget_set_rect(ctx, dv.loupe, dv.area_x, dv.area_y, lw, lh);
    q_gui_widget_set_rect(ctx, dv.hbar, dv.area_x, dv.area_y + lh, lw, bar);
    q_gui_widget_set_rect(ctx, dv.vbar, dv.area_x + lw, dv.area_y, bar, lh);
    q_gui_widget_set_visible(ctx, dv.hbar, need_h);
    q_gui_widget_set_visible(ctx, dv.vbar, need_v);
    dv.h_shown = need_h;
    dv.v_shown = need_v;
    if (need_h || need_v) {
        // While this is set ui_develop_on_scroll returns at once, so moving a bar from here cannot
        // write its position back into the centre.
        dv.scroll_updating = 1;
        if (need_h) {
            // The bars count in bitmap pixels: the whole side, the part in sight, and the position
            // of its left or top edge. A loupe 800 wide at zoom 2 shows 400, so centre_x 500 gives
            // position 300.
            q_gui_scrollbar_set_sizes(ctx, dv.hbar, bw, lw / dv.zoom);
            q_gui_scrollbar_set_pos(ctx, dv.hbar, dv.centre_x - (lw / dv.zoom) / 2.0f);
        }
        if (need_v) {
            q_gui_scrollbar_set_sizes(ctx, dv.vbar, bh, lh / dv.zoom);
            q_gui_scrollbar_set_pos(ctx, dv.vbar, dv.centre_y - (lh / dv.zoom) / 2.0f);
        }
        dv.scroll_updating = 0;
    }
}

void ui_develop_on_scroll(int scrollbar_id, double pos, void *user)
{
    Q_GUI_CTX *ctx = (Q_GUI_CTX *)user;
    if (!ctx || !dv.shown || dv.scroll_updating || !(dv.zoom > 0)) return;
    // The reverse of the layout's position: half the visible extent is added to the edge to get
    // the centre, so position 300 with an 800 wide view at zoom 2 gives 300 + 200 = 500.
    if (scrollbar_id == dv.hbar)
        dv.centre_x = (float)pos + (dv.view_w / 2.0f) / dv.zoom;
    else if (scrollbar_id == dv.vbar)
        dv.centre_y = (float)pos + (dv.view_h / 2.0f) / dv.zoom;
    else
        return;
    clamp_centre();
    q_gui_mark_dirty(ctx);
}

// ---- maps ----

/* The shown image's geometry map from the open edit; 0 when the maps
 * cannot work (no bitmap, photograph or base, or an empty image). */
static int prepare_map(GEOMETRY_MAP *map, float *left, float *top, float *W, float *H)
{
    develop_image_geometry(left, top, W, H);
    if (!dv.shown || !(*W > 0) || !(*H > 0) || !dv.raw || !dv.base) return 0;
    // The map is built anew from the open edit on each call, so it cannot lag behind a changed
    // crop or rotation.
    st_geometry_prepare(map, &dv.edit, dv.raw->flip, (float)dv.base->width, (float)dv.base->height);
    return 1;
}

// Goes from the screen to a fraction of the displayed image, then through the edit's geometry to
// the source: with left 100 and W 400, x 200 enters the map as 0.25. Points off the image are not
// refused here; ui_develop_pick_point does that.
int ui_develop_map_from_screen(float x, float y, float *u, float *v)
{
    GEOMETRY_MAP map;
    float left, top, W, H;
    if (!u || !v || !prepare_map(&map, &left, &top, &W, &H)) return 0;
    st_geometry_to_source(&map, (x - left) / W, (y - top) / H, u, v);
    return 1;
}

int ui_develop_map_to_screen(float u, float v, float *x, float *y)
{
    GEOMETRY_MAP map;
    float left, top, W, H, ox, oy;
    if (!x || !y || !prepare_map(&map, &left, &top, &W, &H)) return 0;
    st_geometry_from_source(&map, u, v, &ox, &oy);
    *x = left + ox * W;
    *y = top + oy * H;
    return 1;
}

int ui_develop_pick_point(float x, float y, float *u, float *v)
{
    float left, top, W, H;
    develop_image_geometry(&left, &top, &W, &H);
    if (!(W > 0) || !(H > 0)) return 0;
    float ox = (x - left) / W, oy = (y - top) / H;
    // Both borders count as inside, so fractions of exactly 0 and 1 are accepted.
    if (ox < 0 || ox > 1 || oy < 0 || oy > 1) return 0;
    return ui_develop_map_from_screen(x, y, u, v);
}

int ui_develop_screen_to_image(float x, float y, float *u, float *v)
{
    if (!u || !v) return 0;
    return ui_develop_map_from_screen(x, y, u, v);
}

int ui_develop_image_to_screen(float u, float v, float *x, float *y)
{
    if (!x || !y) return 0;
    return ui_develop_map_to_screen(u, v, x, y);
}

// ---- handles, crop edges, pointer shape ----

int ui_develop_region_handle_at(const void *region_p, int handle, float *x, float *y)
{
    const EDIT_REGION *r = (const EDIT_REGION *)region_p;
    if (!r || !x || !y || !dv.base || dv.base->width == 0 || dv.base->height == 0) return 0;
    const float bw0 = (float)dv.base->width, bh0 = (float)dv.base->height;
    // Radii are measured in halves of the base's shorter side and divided by each side's own
    // length to become fractions. On a 3000 by 2000 base, rx 0.5 at angle 0 is 500 pixels, so
    // handle 5 lies 500 / 3000 = 0.167 to the right of x0.
    const float half = fminf(bw0, bh0) / 2.0f;
    const float a = r->angle * (float)M_PI / 180.0f;
    if (r->kind == 0) {
        switch (handle) {
        case 1: *x = r->x0; *y = r->y0; return 1;
        case 2: *x = r->x1; *y = r->y1; return 1;
        case 3: *x = (r->x0 + r->x1) / 2.0f; *y = (r->y0 + r->y1) / 2.0f; return 1;
        default: return 0;
        }
    }
    if (r->kind == 1) {
        switch (handle) {
        case 4: *x = r->x0; *y = r->y0; return 1;
        case 5:
            *x = r->x0 + cosf(a) * r->rx * half / bw0;
            *y = r->y0 + sinf(a) * r->rx * half / bh0;
            return 1;
        // This axis stands at a right angle to the one of handle 5, hence -sin and cos in place of
        // cos and sin.
        case 6:
            *x = r->x0 - sinf(a) * r->ry * half / bw0;
            *y = r->y0 + cosf(a) * r->ry * half / bh0;
            return 1;
        default: return 0;
        }
    }
    return 0;
}

/* The crop rectangle on the screen: the edit's crop, or the whole image. */
static void crop_on_screen(float left, float top, float W, float H, float *cx, float *cy, float *cw, float *ch)
{
    const EDIT_CROP *c = &dv.edit.crop;
    // A crop without width or height stands for no crop.
    if (c->w <= 0 || c->h <= 0) {
        *cx = left, *cy = top, *cw = W, *ch = H;
        return;
    }
    *cx = left + c->x * W;
    *cy = top + c->y * H;
    *cw = c->w * W;
    *ch = c->h * H;
}

// ---- the crop's held shape ----

int develop_frame_size(const EDIT_PARAMS *edit, float *fw, float *fh)
{
    if (!edit || !dv.raw || dv.raw->width == 0 || dv.raw->height == 0) return 0;
    EDIT_PARAMS *frame = (EDIT_PARAMS *)malloc(sizeof *frame);
    if (!frame) return 0;
    *frame = *edit;
    // An empty crop makes the geometry give the whole frame. It is cleared in a copy, so the
    // caller's edit keeps its crop.
    memset(&frame->crop, 0, sizeof frame->crop);
    GEOMETRY_MAP map;
    st_geometry_prepare(&map, frame, dv.raw->flip, (float)dv.raw->width, (float)dv.raw->height);
    free(frame);
    int w = 0, h = 0;
    st_geometry_output_size(&map, &w, &h);
    if (w <= 0 || h <= 0) return 0;
    *fw = (float)w;
    *fh = (float)h;
    return 1;
}

int ui_develop_frame_size(const EDIT_PARAMS *edit, float *fw, float *fh)
{
    return fw && fh ? develop_frame_size(edit, fw, fh) : 0;
}

int ui_develop_crop_reshape(const EDIT_CROP *c, float aspect, float fw, float fh, EDIT_CROP *out)
{
    // The crop is copied out before the other checks, so a refused reshape still leaves the given
    // crop in out.
    if (!c || !out) return 0;
    *out = *c;
    if (!(c->w > 0.0f) || !(c->h > 0.0f) || !(aspect > 0.0f) || !(fw > 0.0f) || !(fh > 0.0f)) return 0;
    if (!std::isfinite(aspect) || !std::isfinite(fw) || !std::isfinite(fh)) return 0;
    // The new crop keeps the pixel area and, where it fits, the centre. Half of each side of a
    // 3000 by 2000 frame is 1,500,000 pixels; aspect 1 makes it about 1225 square, or 0.408 by
    // 0.612 of the frame.
    const double area = (double)c->w * fw * (double)c->h * fh; /* pixels */
    double w = std::sqrt(area * aspect), h = std::sqrt(area / aspect);
    // A side longer than the frame is cut to it and the other shrinks by the same factor, which
    // keeps the aspect. The second test can only shrink the width further, so the first stays
    // satisfied.
    if (w > fw) {
        h *= fw / w;
        w = fw;
    }
    if (h > fh) {
        w *= fh / h;
        h = fh;
    }
    EDIT_CROP n;
    n.w = (float)(w / fw);
    n.h = (float)(h / fh);
    if (n.w > 1.0f) n.w = 1.0f;
    if (n.h > 1.0f) n.h = 1.0f;
    n.x = c->x + c->w / 2.0f - n.w / 2.0f;
    n.y = c->y + c->h / 2.0f - n.h / 2.0f;
    // Pushes the crop back inside instead of cutting it: a width of 0.4 centred on 0.9 starts at
    // 0.7 and would end at 1.1, so it moves to 0.6.
    if (n.x + n.w > 1.0f) n.x = 1.0f - n.w;
    if (n.y + n.h > 1.0f) n.y = 1.0f - n.h;
    if (n.x < 0.0f) n.x = 0.0f;
    if (n.y < 0.0f) n.y = 0.0f;
    *out = n;
    return 1;
}

/* Within half a per cent of the shape: a crop made to a held aspect
 * carries it to a few millionths; one made freely seldom comes this near. */
#define HELD_SHAPE 0.005f

// Compares next with dv.edit, so it has to run before next becomes the open edit.
void develop_hold_crop_aspect(EDIT_PARAMS *next)
{
    const float a = dv.crop_aspect;
    const EDIT_CROP c = next ? next->crop : EDIT_CROP{};
    if (!next || !(a > 0.0f) || !(c.w > 0.0f) || !(c.h > 0.0f)) return;
    /* a change that sets the crop itself (a drag, the boxes, a paste) is
     * taken as it is */
    if (memcmp(&c, &dv.edit.crop, sizeof c) != 0) return;
    float ow, oh, nw, nh;
    if (!develop_frame_size(&dv.edit, &ow, &oh) || !develop_frame_size(next, &nw, &nh)) return;
    // An odd difference in rotation is a quarter turn. It is tested apart from the sizes because a
    // square frame keeps its size when turned.
    const int turned = ((next->rotation - dv.edit.rotation) & 1) != 0;
    if (ow == nw && oh == nh && !turned) return;
    // The crop's shape in pixels, matched with the held aspect upright or lying. Half of each side
    // of a 2000 by 3000 frame gives 0.667, which matches 1 / 1.5 when 1.5 is held. The logarithm
    // weighs too wide and too narrow alike.
    const float r = (c.w * ow) / (c.h * oh);
    float held;
    if (std::fabs(std::log(r / a)) < HELD_SHAPE)
        held = a;
    else if (std::fabs(std::log(r * a)) < HELD_SHAPE)
        held = 1.0f / a;
    else
        return; /* a free crop: nothing holds it */
    /* a quarter turn turns the crop with the photograph */
    if (turned) held = 1.0f / held;
    ui_develop_crop_reshape(&c, held, nw, nh, &next->crop);
}

int ui_develop_crop_edges_at(float x, float y, float left, float top, float w, float h)
{
    float cx, cy, cw, ch;
    crop_on_screen(left, top, w, h, &cx, &cy, &cw, &ch);
    // The grab distance is 8 screen pixels, but at most a third of the shorter side: a crop 12
    // wide gets 4, which leaves its middle free of both edges.
    const float t = fminf(8.0f, fminf(cw / 3.0f, ch / 3.0f));
    // Bits are 1 left, 2 right, 4 top and 8 bottom. A corner sets two, so the top left gives 5,
    // while opposite edges cannot be set together.
    int bits = 0;
    if (y >= cy - t && y <= cy + ch + t) {
        if (fabsf(x - cx) <= t)
            bits |= 1;
        else if (fabsf(x - (cx + cw)) <= t)
            bits |= 2;
    }
    if (x >= cx - t && x <= cx + cw + t) {
        if (fabsf(y - cy) <= t)
            bits |= 4;
        else if (fabsf(y - (cy + ch)) <= t)
            bits |= 8;
    }
    return bits;
}

// ---- fit, actual pixels and zoom steps ----

void ui_develop_zoom_fit(APP_STATE *app)
{
    ui_develop_quick_render();
    if (dv.shown) {
        float bw, bh;
        develop_shown_size(&bw, &bh);
        // Set before the scrollbars are laid out below, which hides both bars.
        dv.fit = 1;
        dv.zoom = develop_fit_zoom();
        dv.centre_x = bw / 2.0f;
        dv.centre_y = bh / 2.0f;
    }
    ui_develop_update_title();
    ui_develop_layout_scrollbars(develop_ctx(app));
    q_gui_mark_dirty(develop_ctx(app));
}

void ui_develop_zoom_actual(APP_STATE *app)
{
    ui_develop_quick_render();
    if (dv.shown) {
        // The inverse of preview_scale puts one photograph pixel on one screen pixel: a bitmap at
        // half size needs zoom 2. A thumbnail is shown at 1.
        float z = dv.view_state == 2 && dv.preview_scale > 0 ? 1.0f / dv.preview_scale : 1.0f;
        ui_develop_zoom_at(develop_ctx(app), z, dv.view_x + dv.view_w / 2.0f, dv.view_y + dv.view_h / 2.0f);
    }
    ui_develop_update_title();
    q_gui_mark_dirty(develop_ctx(app));
}

void ui_develop_zoom_step(APP_STATE *app, float factor)
{
    ui_develop_quick_render();
    if (!dv.shown) return;
    // Zooming about the view's middle makes both offsets 0, so the centre stays;
    // ui_develop_zoom_at also holds the product to the zoom limits.
    ui_develop_zoom_at(develop_ctx(app), dv.zoom * factor, dv.view_x + dv.view_w / 2.0f,
                       dv.view_y + dv.view_h / 2.0f);
    ui_develop_update_title();
    q_gui_mark_dirty(develop_ctx(app));
}
