/* ui_develop_mouse: the loupe's mouse dispatch and its geometry tools.
 * ui_develop_mouse hands each mouse event (and the zoom keys) to one tool
 * in a fixed order: the before/after split line, the straighten line, the
 * perspective guides, the crop tool, then panning, wheel zoom and the zoom
 * keys. Each tool that changes the photograph edits a copy of the open
 * edit and hands it to ui_develop_change. The pickers, the spot, region
 * and brush tools and the mark handles are ui_develop_local.cpp's. Also the pointer shape over the
 * loupe (ui_develop_hit_test) and the screen places of guides and region
 * handles. UI thread only; state in DEVELOP_VIEW. Never renders itself. */
#include <allegro5/allegro.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/app_state.h"
#include "input/shortcut.h"
#include "pipe/geometry.h"
#include "q_gui.h"
#include "raw/raw_image.h"
#include "ui/ui_develop.h"
#include "ui/ui_develop_int.h"
#include "ui/ui_gridmenu.h"

// Fractions of the frame, not pixels: on a frame 6000 wide, 0.02 is 120 pixels. crop_edge_drag
// holds a dragged edge this far from the opposite one, so the two cannot meet or cross.
#define CROP_MIN 0.02f /* the narrowest and lowest crop, fractions of the frame */

// Turns pointer distances given for scale 1 into screen pixels. A missing app or a scale that is
// zero or negative counts as 1, so a reach or a threshold never collapses to nothing.
static float scale_of(const APP_STATE *app)
{
    return app && app->ui_scale > 0 ? app->ui_scale : 1.0f;
}

// The right and bottom borders are outside: with view_x 100 and view_w 800, x = 899 is in the view
// and x = 900 is not.
static int inside_view(float x, float y)
{
    return x >= dv.view_x && x < dv.view_x + dv.view_w && y >= dv.view_y && y < dv.view_y + dv.view_h;
}

static float clamp01(float v)
{
    return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;
}

/* The open edit's geometry with its crop cleared while the crop tool is
 * on, over the base image; 0 without a photograph and base. */
static int guide_map(GEOMETRY_MAP *map)
{
    if (!dv.raw || !dv.base) return 0;
    EDIT_PARAMS *copy = (EDIT_PARAMS *)malloc(sizeof *copy);
    if (!copy) return 0;
    *copy = dv.edit;
    // While the crop tool is on, the image rectangle on screen stands for the whole frame, so a
    // map that still held the crop would put guides in the wrong place.
    if (dv.crop_tool) memset(&copy->crop, 0, sizeof copy->crop);
    st_geometry_prepare(map, copy, dv.raw->flip, (float)dv.base->width, (float)dv.base->height);
    // The callers go on using the map after this, so a prepared map must not depend on the copy.
    free(copy);
    return 1;
}

/* Hands a copy of the open edit changed by fn to the change path. */
template <typename F> static void change_edit(APP_STATE *app, unsigned kind, F fn)
{
    // With no edit open, fn is never run. Otherwise it sees only the copy: dv.edit is not written
    // here, and a failed allocation drops the change silently.
    if (!dv.open) return;
    EDIT_PARAMS *copy = (EDIT_PARAMS *)malloc(sizeof *copy);
    if (!copy) return;
    *copy = dv.edit;
    fn(copy);
    ui_develop_change(app, copy, kind);
    // The copy lives only for the length of the call, so the change path may not keep a pointer to
    // it.
    free(copy);
}

// ---- screen places of guides and handles ----

int ui_develop_guide_on_screen(const GEOMETRY_MAP *map, const GUIDE_LINE *guide, float *x0, float *y0, float *x1,
                               float *y1)
{
    float left, top, W, H;
    develop_image_geometry(&left, &top, &W, &H);
    // Written as !(W > 0) so that a NaN size is refused along with zero and negative ones. The
    // outputs are untouched when 0 is returned.
    if (!map || !guide || !x0 || !y0 || !x1 || !y1 || !dv.shown || !(W > 0) || !(H > 0)) return 0;
    float ox, oy;
    // Guides are kept in source coordinates. The map turns each end into a fraction of the output
    // image, which is then scaled to the screen: with left 100 and W 800, a fraction of 0.25 lands
    // at x = 300.
    st_geometry_from_source(map, guide->x0, guide->y0, &ox, &oy);
    *x0 = left + ox * W;
    *y0 = top + oy * H;
    st_geometry_from_source(map, guide->x1, guide->y1, &ox, &oy);
    *x1 = left + ox * W;
    *y1 = top + oy * H;
    return 1;
}

int ui_develop_region_handle_pos(int handle, float *x, float *y)
{
    // The selection index is tested against the current region count before it is used, since -1
    // or an index left over from a longer list would read outside the regions.
    if (!x || !y || dv.selected_region < 0 || dv.selected_region >= dv.edit.region_count || !dv.base) return 0;
    float u, v;
    if (!ui_develop_region_handle_at(&dv.edit.regions[dv.selected_region], handle, &u, &v)) return 0;
    return ui_develop_map_to_screen(u, v, x, y);
}

// ---- pointer shape ----

int ui_develop_hit_test(float x, float y)
{
    float left, top, W, H;
    develop_image_geometry(&left, &top, &W, &H);
    if (!dv.shown || !(W > 0) || !(H > 0) || !inside_view(x, y)) return 0;
    if (dv.compare == 1 && !dv.before_view && !dv.crop_tool) {
        float sx = left + W * dv.split;
        // A running drag keeps its shape even when the pointer has left the 6 pixel band around
        // the line.
        if (dv.split_drag || fabsf(x - sx) <= 6.0f) return 3;
    }
    if (dv.straighten || dv.guides) return 2;
    if (dv.pick_white || dv.pick_plugin[0] || dv.pick_region)
        return x >= left && x < left + W && y >= top && y < top + H ? 1 : 0;
    if (dv.crop_tool && !dv.spot_mode) {
        // During a drag the stored state decides, not the place under the pointer, because a
        // clamped edge can stay behind the pointer. The bits are 1 left, 2 right, 4 top and 8
        // bottom, so the top left corner gives 4 + 5 = 9.
        if (dv.crop_edges) return dv.crop_moving ? 3 : 4 + dv.crop_edges;
        if (dv.crop_moving) return 3;
        int bits = ui_develop_crop_edges_at(x, y, left, top, W, H);
        if (bits) return 4 + bits;
        const EDIT_CROP *c = &dv.edit.crop;
        // With no crop in the edit there is nothing to move, and a press away from the edges would
        // draw a new one.
        if (c->w <= 0 || c->h <= 0) return 2;
        float ox = (x - left) / W, oy = (y - top) / H;
        return ox >= c->x && ox <= c->x + c->w && oy >= c->y && oy <= c->y + c->h ? 3 : 2;
    }
    return 0;
}

// ---- split line and straighten line ----

static int split_event(APP_STATE *app, const ALLEGRO_EVENT *ev, float x, float y)
{
    float left, top, W, H;
    develop_image_geometry(&left, &top, &W, &H);
    const float sx = left + W * dv.split;
    if (ev->type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN && ev->mouse.button == 1 && inside_view(x, y) &&
        fabsf(x - sx) <= 6.0f * scale_of(app)) {
        dv.split_drag = 1;
        return 1;
    }
    if (ev->type == ALLEGRO_EVENT_MOUSE_AXES && dv.split_drag) {
        // The split is a fraction of the image width, not of the view, so it stays on the same
        // part of the picture through zoom and pan. A pointer beyond the image pins it to 0 or 1.
        if (W > 0) dv.split = clamp01((x - left) / W);
        q_gui_mark_dirty(develop_ctx(app));
        return 1;
    }
    if (ev->type == ALLEGRO_EVENT_MOUSE_BUTTON_UP && dv.split_drag) {
        dv.split_drag = 0;
        return 1;
    }
    return 0;
}

/* A screen angle as a correction: folded into (-90, 90], then read from
 * the vertical past 45 degrees. */
static float level_angle(float dx, float dy)
{
    // Only the tilt counts, not the direction of drawing. A line with dx 100, dy -5 gives about
    // -2.9; drawn backwards it gives 177.1, folded to -2.9.
    float a = atan2f(dy, dx) * 180.0f / (float)M_PI;
    while (a > 90.0f) a -= 180.0f;
    while (a <= -90.0f) a += 180.0f;
    // A steep line is taken as something upright: dx 5, dy 100 reads 87.1 degrees and becomes
    // -2.9, the same correction as the matching level line.
    if (a > 45.0f) a -= 90.0f;
    if (a < -45.0f) a += 90.0f;
    return a;
}

// Press, move and release must come in that order; a move or release without the drag flag is left
// to other tools. The edit changes only on release, and the moves just update the line's end for
// drawing.
static int straighten_event(APP_STATE *app, const ALLEGRO_EVENT *ev, float x, float y)
{
    const float s = scale_of(app);
    if (ev->type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN && ev->mouse.button == 1 && inside_view(x, y)) {
        dv.straighten_drag = 1;
        dv.straighten_x0 = dv.straighten_x1 = x;
        dv.straighten_y0 = dv.straighten_y1 = y;
        return 1;
    }
    if (ev->type == ALLEGRO_EVENT_MOUSE_AXES && dv.straighten_drag) {
        dv.straighten_x1 = x;
        dv.straighten_y1 = y;
        q_gui_mark_dirty(develop_ctx(app));
        return 1;
    }
    if (ev->type != ALLEGRO_EVENT_MOUSE_BUTTON_UP || !dv.straighten_drag) return 0;
    dv.straighten_drag = 0;
    // One line ends the tool, even one that proves too short, so the user has to switch it on
    // again for another try.
    dv.straighten = 0;
    const float dx = dv.straighten_x1 - dv.straighten_x0, dy = dv.straighten_y1 - dv.straighten_y0;
    // Compares squared lengths to spare a square root: 100 * s * s means 10 pixels at scale 1 and
    // 20 at scale 2. A very short line would give a wild angle.
    if (dx * dx + dy * dy < 100.0f * s * s) {
        app_state_set_status(app, "draw a longer line along something that should be level");
    } else {
        // The measured angle is added to the correction already in the edit, so lines accumulate:
        // 1.5 in the edit and a line at 2.0 give 3.5. The sum is then held within 45 degrees
        // either way.
        float value = dv.edit.straighten + level_angle(dx, dy);
        value = value < -45.0f ? -45.0f : value > 45.0f ? 45.0f : value;
        change_edit(app, 0, [&](EDIT_PARAMS *e) { e->straighten = value; });
        char text[64];
        snprintf(text, sizeof text, "straightened to %.2f degrees", value);
        app_state_set_status(app, text);
    }
    q_gui_mark_dirty(develop_ctx(app));
    return 1;
}

// ---- guides ----

void ui_develop_apply_guides(APP_STATE *app)
{
    if (!dv.raw || !dv.base || dv.guide_count < 1) return;
    EDIT_PARAMS *copy = (EDIT_PARAMS *)malloc(sizeof *copy);
    if (!copy) return;
    *copy = dv.edit;
    // The fit writes tilt and angle into the copy, which the status text below reads back. A
    // negative residual means no usable fit; the copy is then dropped and the open edit stays as
    // it was.
    float residual = st_geometry_fit_guides(copy, dv.raw->flip, (float)dv.base->width, (float)dv.base->height,
                                            dv.guide, dv.guide_count);
    if (residual < 0) {
        app_state_set_status(app, "draw a longer guide");
    } else {
        if (dv.open) ui_develop_change(app, copy, 0);
        char text[160];
        snprintf(text, sizeof text, "%d guide(s): vertical tilt %+.1f, horizontal tilt %+.1f, angle %+.2f%s",
                 dv.guide_count, copy->perspective_vertical, copy->perspective_horizontal, copy->straighten,
                 residual > 0.5f ? "; the guides do not all agree" : "");
        app_state_set_status(app, text);
    }
    free(copy);
}

/* Distance from (px, py) to the segment (x0, y0)-(x1, y1). */
static float segment_distance(float px, float py, float x0, float y0, float x1, float y1)
{
    const float dx = x1 - x0, dy = y1 - y0, l2 = dx * dx + dy * dy;
    // t is the place of the nearest point along the line, 0 at the start and 1 at the end. For
    // (0,0)-(10,0) and the point (13,4), t is 1.3, clamped to 1, and the distance is 5. A segment
    // of no length keeps t at 0 and gives the distance to its start.
    float t = l2 > 0 ? ((px - x0) * dx + (py - y0) * dy) / l2 : 0.0f;
    t = clamp01(t);
    return hypotf(px - (x0 + t * dx), py - (y0 + t * dy));
}

// A left drag adds a guide and a right press removes the one nearest the pointer. The drag is held
// in screen pixels until release and only then turned into source coordinates.
int ui_develop_guides_event(APP_STATE *app, const ALLEGRO_EVENT *ev)
{
    if (!app || !ev) return 0;
    const float x = (float)ev->mouse.x, y = (float)ev->mouse.y, s = scale_of(app);
    const int press = ev->type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN;
    if (press && ev->mouse.button == 1 && inside_view(x, y)) {
        dv.guide_drag = 1;
        dv.guide_x0 = dv.guide_x1 = x;
        dv.guide_y0 = dv.guide_y1 = y;
        return 1;
    }
    if (press && ev->mouse.button == 2 && inside_view(x, y)) {
        GEOMETRY_MAP map;
        if (guide_map(&map)) {
            int nearest = -1;
            // The starting best doubles as the reach: a guide 8 scaled pixels away or farther is
            // never picked, and nearest stays -1.
            float best = 8.0f * s;
            for (int i = 0; i < dv.guide_count; i++) {
                float x0, y0, x1, y1;
                if (!ui_develop_guide_on_screen(&map, &dv.guide[i], &x0, &y0, &x1, &y1)) continue;
                float d = segment_distance(x, y, x0, y0, x1, y1);
                if (d < best) {
                    best = d;
                    nearest = i;
                }
            }
            if (nearest >= 0) {
                // Closes the gap and keeps the drawing order, which the dropping of the oldest
                // guide relies on. With 4 guides and nearest 1, two entries move down; for the
                // last guide none do.
                memmove(&dv.guide[nearest], &dv.guide[nearest + 1],
                        (size_t)(dv.guide_count - nearest - 1) * sizeof dv.guide[0]);
                dv.guide_count--;
                if (dv.guide_count > 0)
                    ui_develop_apply_guides(app);
                else
                    app_state_set_status(app, "guide removed; the correction is kept");
            }
        }
        // The press counts as taken even when no guide was near, so pan_event does not open the
        // grid menu while guides are being drawn.
        q_gui_mark_dirty(develop_ctx(app));
        return 1;
    }
    if (ev->type == ALLEGRO_EVENT_MOUSE_AXES && dv.guide_drag) {
        dv.guide_x1 = x;
        dv.guide_y1 = y;
        q_gui_mark_dirty(develop_ctx(app));
        return 1;
    }
    if (ev->type != ALLEGRO_EVENT_MOUSE_BUTTON_UP || !dv.guide_drag) return 0;
    dv.guide_drag = 0;
    const float dx = dv.guide_x1 - dv.guide_x0, dy = dv.guide_y1 - dv.guide_y0;
    // Short drags are refused below 20 scaled pixels, twice the limit of the straighten line,
    // before anything enters the list.
    if (dx * dx + dy * dy < 400.0f * s * s) {
        app_state_set_status(app, "draw a longer guide along something that should be upright or level");
        q_gui_mark_dirty(develop_ctx(app));
        return 1;
    }
    float left, top, W, H;
    develop_image_geometry(&left, &top, &W, &H);
    GEOMETRY_MAP map;
    if (dv.shown && W > 0 && H > 0 && guide_map(&map)) {
        DEVELOP_GUIDE g;
        // Storing source coordinates keeps a guide on the same detail of the photograph when the
        // fit that follows changes the geometry. The map must come from the edit as it stands now,
        // before the new fit.
        st_geometry_to_source(&map, (dv.guide_x0 - left) / W, (dv.guide_y0 - top) / H, &g.x0, &g.y0);
        st_geometry_to_source(&map, (dv.guide_x1 - left) / W, (dv.guide_y1 - top) / H, &g.x1, &g.y1);
        // The direction of the drag on screen decides what the guide stands for: dx 30, dy 200
        // makes it upright, and equal lengths make it level.
        g.vertical = fabsf(dy) > fabsf(dx) ? 1 : 0;
        // A full list drops its oldest guide, entry 0, to make room at the end, so the index below
        // stays within the array.
        if (dv.guide_count >= DEVELOP_GUIDES_MAX) {
            memmove(&dv.guide[0], &dv.guide[1], (DEVELOP_GUIDES_MAX - 1) * sizeof dv.guide[0]);
            dv.guide_count = DEVELOP_GUIDES_MAX - 1;
        }
        dv.guide[dv.guide_count++] = g;
        ui_develop_apply_guides(app);
    }
    q_gui_mark_dirty(develop_ctx(app));
    return 1;
}

// ---- crop tool ----

/* r: the crop width fraction that keeps the aspect for a height fraction
 * of 1; 0 without an aspect or a frame size. */
static float crop_ratio(void)
{
    if (!(dv.crop_aspect > 0) || !dv.raw || dv.raw->width == 0 || dv.raw->height == 0) return 0.0f;
    EDIT_PARAMS *frame = (EDIT_PARAMS *)malloc(sizeof *frame);
    if (!frame) return 0.0f;
    *frame = dv.edit;
    memset(&frame->crop, 0, sizeof frame->crop); /* the whole frame the tool shows */
    GEOMETRY_MAP map;
    // Only the ratio of the output sizes is used, so the raw size serves here. The prepared
    // geometry brings in the flip, which can swap width and height.
    st_geometry_prepare(&map, frame, dv.raw->flip, (float)dv.raw->width, (float)dv.raw->height);
    free(frame);
    int fw, fh;
    st_geometry_output_size(&map, &fw, &fh);
    if (fw <= 0 || fh <= 0) return 0.0f;
    // Crop sizes are fractions of a frame that is itself not square, so the aspect has to be
    // rescaled. A square crop on a 6000 by 4000 frame gives 1 * 4000 / 6000 = 0.667: at full
    // height the crop is two thirds of the width.
    return dv.crop_aspect * (float)fh / (float)fw;
}

static EDIT_CROP crop_or_frame(void)
{
    EDIT_CROP c = dv.edit.crop;
    // An empty crop in the edit means no crop, so the tools start from the whole frame.
    if (!(c.w > 0) || !(c.h > 0)) c = {0, 0, 1, 1};
    return c;
}

static void set_crop(APP_STATE *app, float x, float y, float w, float h)
{
    change_edit(app, 9, [&](EDIT_PARAMS *e) { e->crop = {x, y, w, h}; });
}

// Works from the crop saved at the press, not from the last result, so limits met on the way leave
// no trace: moving the pointer back brings the earlier crop back. With an aspect set, the dragged
// side leads and the other size follows.
static void crop_edge_drag(APP_STATE *app, float px, float py)
{
    const int e = dv.crop_edges;
    const float qx = clamp01(px), qy = clamp01(py);
    const EDIT_CROP st = dv.crop_start;
    float L = st.x, R = st.x + st.w, T = st.y, B = st.y + st.h;
    if (e & 1) L = fminf(qx, R - CROP_MIN);
    if (e & 2) R = fmaxf(qx, L + CROP_MIN);
    if (e & 4) T = fminf(qy, B - CROP_MIN);
    if (e & 8) B = fmaxf(qy, T + CROP_MIN);
    const float r = crop_ratio();
    if (r > 0) {
        float w = R - L, h = B - T;
        const int across = e & 3, down = e & 12;
        if (across && !down) {
            h = w / r;
            // The height would exceed the frame, so it stops at 1 and the width at r, with the
            // undragged edge held. With r 0.5, left edge 0.2 and the right edge dragged to 0.9,
            // width 0.7 asks for height 1.4; the result is width 0.5, height 1, right edge 0.7.
            if (h > 1.0f) {
                w = r;
                h = 1.0f;
                if (e & 1)
                    L = R - r;
                else
                    R = L + w;
            }
            // The height grows or shrinks around the middle of the old crop, then the crop is slid
            // back inside the frame where it would stick out.
            float t = fmaxf(0.0f, (T + B) / 2.0f - h / 2.0f);
            if (t + h > 1.0f) t = 1.0f - h;
            T = t;
            B = t + h;
        } else if (down && !across) {
            // The same steps with the axes swapped: the height leads, and the width is centred on
            // the old crop.
            w = r * h;
            if (w > 1.0f) {
                h = 1.0f / r;
                w = 1.0f;
                if (e & 4)
                    T = B - h;
                else
                    B = T + h;
            }
            float l = fmaxf(0.0f, (L + R) / 2.0f - w / 2.0f);
            if (l + w > 1.0f) l = 1.0f - w;
            L = l;
            R = l + w;
        } else if (across && down) {
            // At a corner the larger demand wins, and the opposite corner stays fixed. With r 1,
            // that corner at (0.5, 0.6) and the pointer at (0.9, 0.8), the sizes 0.4 and 0.2
            // become 0.4 by 0.4.
            w = fmaxf(w, r * h);
            // Room is the distance from the fixed edge to the frame border on the dragged side.
            // Both limits are applied to the width, the vertical one through r, so the height
            // derived from it fits as well and the aspect holds.
            const float room_x = e & 1 ? R : 1.0f - L;
            const float room_y = e & 4 ? B : 1.0f - T;
            w = fminf(w, room_x);
            w = fminf(w, r * room_y);
            h = w / r;
            if (e & 1)
                L = R - w;
            else
                R = L + w;
            if (e & 4)
                T = B - h;
            else
                B = T + h;
        }
    }
    set_crop(app, L, T, R - L, B - T);
}

static void crop_draw_drag(APP_STATE *app, float px, float py)
{
    const float ax = dv.crop_anchor_x, ay = dv.crop_anchor_y;
    float x = fminf(px, ax), y = fminf(py, ay), w = fabsf(px - ax), h = fabsf(py - ay);
    const float r = crop_ratio();
    if (r > 0) {
        // With an aspect the horizontal distance alone sets the size; the vertical one only tells
        // to which side of the anchor the crop opens.
        h = w / r;
        if (h > 1.0f) {
            h = 1.0f;
            w = r;
        }
        y = py < ay ? ay - h : ay;
        x = px < ax ? ax - w : ax;
        // The crop is slid into the frame rather than shrunk, so it may leave its anchor. Anchor
        // (0.2, 0.3), pointer (0.6, 0.4) and r 0.5 give 0.4 by 0.8; the bottom would be at 1.1, so
        // y becomes 0.2.
        if (x < 0) x = 0;
        if (y < 0) y = 0;
        if (x + w > 1.0f) x = 1.0f - w;
        if (y + h > 1.0f) y = 1.0f - h;
    }
    set_crop(app, x, y, w, h);
}

/* 1 taken, 0 not taken, -1 not taken and nothing after it may take it. */
static int crop_event(APP_STATE *app, const ALLEGRO_EVENT *ev, float x, float y)
{
    float left, top, W, H;
    develop_image_geometry(&left, &top, &W, &H);
    const int type = ev->type;
    if (type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN && ev->mouse.button == 2) return -1; /* no menu */
    if (!(W > 0) || !(H > 0)) return 0;
    const float px = (x - left) / W, py = (y - top) / H;
    if (type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN && ev->mouse.button == 1 && inside_view(x, y) && dv.shown) {
        int bits = ui_develop_crop_edges_at(x, y, left, top, W, H);
        const EDIT_CROP c = crop_or_frame();
        /* without a crop there is nothing to move: a press draws one */
        const int cropped = dv.edit.crop.w > 0 && dv.edit.crop.h > 0;
        // Edges are tested before the inside, because a point on the border also passes the inside
        // test and would move the crop instead of resizing it.
        if (bits) {
            dv.crop_edges = bits;
            dv.crop_start = c;
        } else if (cropped && px >= c.x && px <= c.x + c.w && py >= c.y && py <= c.y + c.h) {
            dv.crop_moving = 1;
            // Remembers where inside the crop it was grabbed, so the crop does not jump to put its
            // corner under the pointer.
            dv.crop_grab_x = px - c.x;
            dv.crop_grab_y = py - c.y;
        } else {
            dv.crop_drawing = 1;
            dv.crop_anchor_x = px;
            dv.crop_anchor_y = py;
        }
        return 1;
    }
    if (type == ALLEGRO_EVENT_MOUSE_AXES) {
        if (dv.crop_edges) {
            crop_edge_drag(app, px, py);
            return 1;
        }
        if (dv.crop_moving) {
            const EDIT_CROP c = crop_or_frame();
            // The size stays and only the place is limited. A crop 0.5 wide grabbed 0.1 from its
            // left edge, with the pointer at 0.95, asks for x 0.85 and stops at 0.5.
            float nx = fmaxf(0.0f, px - dv.crop_grab_x), ny = fmaxf(0.0f, py - dv.crop_grab_y);
            if (nx + c.w > 1.0f) nx = 1.0f - c.w;
            if (ny + c.h > 1.0f) ny = 1.0f - c.h;
            set_crop(app, nx, ny, c.w, c.h);
            return 1;
        }
        if (dv.crop_drawing) {
            crop_draw_drag(app, px, py);
            return 1;
        }
        return 0;
    }
    // Each move has already written the crop into the edit, so the release only ends the drag.
    if (type == ALLEGRO_EVENT_MOUSE_BUTTON_UP) {
        if (dv.crop_edges)
            dv.crop_edges = 0;
        else if (dv.crop_moving)
            dv.crop_moving = 0;
        else if (dv.crop_drawing)
            dv.crop_drawing = 0;
        else
            return 0;
        q_gui_mark_dirty(develop_ctx(app));
        return 1;
    }
    return 0;
}

// ---- panning, wheel, keys ----

static int action_is(const APP_STATE *app, const char *id, const ALLEGRO_EVENT *ev)
{
    return shortcut_event_is_id(&app->shortcuts, id, ev);
}

static int zoom_keys(APP_STATE *app, const ALLEGRO_EVENT *ev)
{
    if (action_is(app, "zoom-fit", ev))
        ui_develop_zoom_fit(app);
    else if (action_is(app, "zoom-actual", ev))
        ui_develop_zoom_actual(app);
    else if (action_is(app, "zoom-in", ev))
        ui_develop_zoom_step(app, 1.2f);
    else if (action_is(app, "zoom-out", ev))
        ui_develop_zoom_step(app, 1.0f / 1.2f);
    else
        return 0;
    return 1;
}

// The last stop of the dispatch: it takes any left press in the view that no tool wanted.
static int pan_event(APP_STATE *app, const ALLEGRO_EVENT *ev, float x, float y, int inside)
{
    Q_GUI_CTX *ctx = develop_ctx(app);
    if (ev->type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN && ev->mouse.button == 1 && inside) {
        dv.panning = 1;
        dv.pan_last_x = x;
        dv.pan_last_y = y;
        return 1;
    }
    if (ev->type == ALLEGRO_EVENT_MOUSE_AXES) {
        if (dv.panning) {
            // Moves by the step since the last event, which is why the last position has to be
            // updated right after.
            ui_develop_pan_by(ctx, x - dv.pan_last_x, y - dv.pan_last_y);
            dv.pan_last_x = x;
            dv.pan_last_y = y;
            return 1;
        }
        if (ev->mouse.dz != 0 && inside) {
            // Each wheel notch is a factor of 1.2, so two notches make 1.44 and turning back
            // divides it out again. The pointer position is passed along as the point to zoom at.
            ui_develop_zoom_at(ctx, dv.zoom * powf(1.2f, (float)ev->mouse.dz), x, y);
            ui_develop_update_title();
            q_gui_mark_dirty(ctx);
            return 1;
        }
        return 0;
    }
    if (ev->type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN && ev->mouse.button == 2 && inside && app) {
        ui_gridmenu_open_for_loupe(app, x, y); /* the grid menu for the loupe's photograph */
        return 1;
    }
    if (ev->type == ALLEGRO_EVENT_MOUSE_BUTTON_UP && ev->mouse.button == 1 && dv.panning) {
        dv.panning = 0;
        return 1;
    }
    return 0;
}

// ---- dispatch ----

int ui_develop_mouse(APP_STATE *app, const ALLEGRO_EVENT *ev)
{
    if (!app || !ev) return 0;
    const int type = ev->type;
    const int mouse = type == ALLEGRO_EVENT_MOUSE_AXES || type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN ||
                      type == ALLEGRO_EVENT_MOUSE_BUTTON_UP;
    if (!mouse && type != ALLEGRO_EVENT_KEY_CHAR) return 0;
    if (!dv.shown) {
        // Lets go of a pan whose release arrives after the loupe was hidden; otherwise it would go
        // on with the next move once the loupe is shown.
        if (type == ALLEGRO_EVENT_MOUSE_BUTTON_UP && ev->mouse.button == 1) dv.panning = 0;
        return 0;
    }
    if (type == ALLEGRO_EVENT_KEY_CHAR) {
        ui_develop_quick_render();
        return zoom_keys(app, ev);
    }
    /* a press or the wheel over an open menu or another window's widget
     * belongs to the toolkit */
    if (app->gui && (type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN || (type == ALLEGRO_EVENT_MOUSE_AXES && ev->mouse.dz))) {
        const int hovered = q_gui_hovered_widget(app->gui);
        if (q_gui_menu_is_open(app->gui) || (hovered >= 0 && hovered != dv.loupe)) return 0;
    }
    const float x = (float)ev->mouse.x, y = (float)ev->mouse.y;
    const int inside = inside_view(x, y);
    // An x of -1 marks the pointer as outside the view; y is stored either way.
    if (type == ALLEGRO_EVENT_MOUSE_AXES) dv.cursor_x = inside ? x : -1.0f, dv.cursor_y = y;
    if (!(type == ALLEGRO_EVENT_MOUSE_AXES && ev->mouse.dz == 0 && !inside)) ui_develop_quick_render();

    if ((dv.compare == 1 || dv.compare == 2) && !dv.before_view && !dv.crop_tool) {
        if (dv.compare == 1 && split_event(app, ev, x, y)) return 1;
        // In this mode presses and releases in the view stop here, while moves and the wheel pass
        // on, so wheel zoom still works.
        if (dv.compare == 2 && type != ALLEGRO_EVENT_MOUSE_AXES && inside) return 1;
    }
    if (dv.straighten && straighten_event(app, ev, x, y)) return 1;
    if (dv.guides) {
        int r = ui_develop_guides_event(app, ev);
        if (r) return r;
    }
    if ((dv.pick_white || dv.pick_plugin[0] || dv.pick_region) && develop_picker_event(app, ev, x, y, inside))
        return 1;
    if (dv.spot_mode && develop_spot_event(app, ev, x, y, inside)) return 1;
    if (dv.region_mode && !dv.crop_tool && develop_region_event(app, ev, x, y, inside)) return 1;
    if (dv.crop_tool) {
        int r = crop_event(app, ev, x, y);
        if (r > 0) return 1;
        if (r < 0) return 0;
    }
    // The handles must be asked before panning, since pan_event would take any left press in the
    // view.
    if (!dv.before_view && !dv.spot_mode && !dv.region_mode && develop_handle_event(app, ev, x, y, inside)) return 1;
    return pan_event(app, ev, x, y, inside);
}

// ---- test hooks ----

float _ui_develop_split(void)
{
    return dv.split;
}

// Takes a fraction of the image width, as the drag does, but marks nothing dirty.
void _ui_develop_set_split(float position)
{
    dv.split = clamp01(position);
}

// Hands out a copy in source coordinates, so the caller cannot change the list through it.
int _ui_develop_guide(int i, GUIDE_LINE *guide)
{
    if (!guide || i < 0 || i >= dv.guide_count) return 0;
    *guide = dv.guide[i];
    return 1;
}
