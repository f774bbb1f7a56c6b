/* ui_develop_local: the loupe's local-correction tools, its pickers and the
 * plug-in mark handles - the parts of ui_develop_mouse's dispatch that
 * place, select, move and remove spots, drag region handles and select
 * regions by their markers, paint brush regions, read a colour from the
 * photograph (white balance, a plug-in's colour, a region's colour range),
 * and drag the marks plug-ins lay over the photograph (the export's own
 * marks too), with a preview of the mark alone while the button is held.
 *
 * UI thread only; state in DEVELOP_VIEW. Every change is made on a copy of
 * the open edit and handed to ui_develop_change; a drag's release breaks
 * the undo history so the next drag is a step of its own. The pickers
 * develop the reduced preview once per click; a mark preview is rendered
 * once per drag at most 1600 pixels on its longer side. */
#include <allegro5/allegro.h>
#include <allegro5/allegro_primitives.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/app_state.h"
#include "pipe/pipe_bitmap.h"
#include "pipe/pipe_develop.h"
#include "pipe/pipe_stages.h"
#include "plugin/plugin_host.h"
#include "q_gui.h"
#include "q_log.h"
#include "raw/raw_image.h"
#include "ui/ui_develop.h"
#include "ui/ui_develop_int.h"
#include "ui/ui_export.h"

// Bounds the cost of a preview, since ui_develop_render_slot_overlay runs the plug-in twice over
// float images of this size. The preview's place and size are kept as fractions of the picture, so
// a smaller render costs sharpness but does not change where develop_draw_handles puts it.
#define PREVIEW_EDGE 1600 /* the longest side a mark preview is rendered at */

// A null app or a scale that is not positive counts as 1, so a grab distance multiplied by this
// cannot shrink to zero.
static float scale_of(const APP_STATE *app)
{
    return app && app->ui_scale > 0 ? app->ui_scale : 1.0f;
}

static void mark_dirty(APP_STATE *app)
{
    q_gui_mark_dirty(develop_ctx(app));
}

// Gives a heap copy that the caller must free, or NULL when memory runs out, in which case the
// tools leave the edit as it was. The tools here write to this copy and not to dv.edit.
static EDIT_PARAMS *copy_edit(void)
{
    EDIT_PARAMS *copy = (EDIT_PARAMS *)malloc(sizeof *copy);
    if (copy) *copy = dv.edit;
    return copy;
}

// The caller still owns the copy and frees it afterwards. The kind is 14 for a spot being moved,
// 15 for plug-in values, 23 for regions, and 0 for single steps such as adding or removing a spot.
// Nothing is passed on when no photograph is open.
static void hand_over(APP_STATE *app, EDIT_PARAMS *copy, unsigned kind)
{
    if (dv.open && copy) ui_develop_change(app, copy, kind);
}

// The selection is an index kept beside the edit, so a change that shortens the list can leave it
// past the end. Test it before indexing layers; -1 stands for no selection.
static int selected_spot_valid(void)
{
    return dv.selected_spot >= 0 && dv.selected_spot < dv.edit.layer_count;
}

static int selected_region_valid(void)
{
    return dv.selected_region >= 0 && dv.selected_region < dv.edit.region_count;
}

static int is_press(const ALLEGRO_EVENT *ev)
{
    return ev->type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN;
}

static int is_move(const ALLEGRO_EVENT *ev)
{
    return ev->type == ALLEGRO_EVENT_MOUSE_AXES;
}

static int is_release(const ALLEGRO_EVENT *ev)
{
    return ev->type == ALLEGRO_EVENT_MOUSE_BUTTON_UP;
}

// ---- spots ----

int ui_develop_spot_hit(const EDIT_PARAMS *edit, float bw0, float bh0, float u, float v, int *which)
{
    // The whole list is scanned and the last match kept, so of overlapping spots the one later in
    // the list wins. The part reported is 1 for the spot itself and 2 for its source.
    int hit = -1, part = 0;
    // On this return *which is not written, so a caller has to set it beforehand. The negated
    // comparisons also turn away a NaN size.
    if (!edit || !(bw0 > 0) || !(bh0 > 0)) return -1;
    const float shorter = bw0 < bh0 ? bw0 : bh0;
    for (int i = 0; i < edit->layer_count && i < EDIT_MAX_SPOTS; i++) {
        const EDIT_SPOT &s = edit->layers[i];
        // A radius is a fraction of half the shorter side: on a 3000 by 2000 base, 0.1 means 100
        // pixels. The offsets u and v are fractions of different lengths, so they are turned into
        // pixels before the distance is taken; otherwise the circle would be tested as an ellipse.
        const float R = s.radius * shorter * 0.5f;
        if (hypotf((u - s.x) * bw0, (v - s.y) * bh0) <= R) {
            hit = i;
            // A source at exactly 0, 0 counts as not set. The source is tried only when the spot's
            // own circle missed, so where the two overlap the press takes the spot.
            part = 1;
        } else if ((s.kind == EDIT_SPOT_HEAL || s.kind == EDIT_SPOT_CLONE) && (s.source_x != 0 || s.source_y != 0) &&
                   hypotf((u - s.source_x) * bw0, (v - s.source_y) * bh0) <= R) {
            hit = i;
            part = 2;
        }
    }
    if (which) *which = part;
    return hit;
}

// Size, feather and opacity carry over from like, so a row of spots can share one setting; with
// NULL they stay as edit_spot_init left them. That call comes first because the later lines
// overwrite parts of what it sets up.
void ui_develop_new_spot(EDIT_SPOT *spot, int kind, float u, float v, const EDIT_SPOT *like)
{
    edit_spot_init(spot, (unsigned)kind);
    spot->x = u;
    spot->y = v;
    if (like) {
        spot->radius = like->radius;
        spot->feather = like->feather;
        spot->opacity = like->opacity;
    }
    if (spot->kind == EDIT_SPOT_HEAL || spot->kind == EDIT_SPOT_CLONE) {
        // The source starts half the radius value to the right, measured in widths, or to the left
        // when that would pass the right edge. With radius 0.1 on a 3000 by 2000 base that is 0.05
        // * 3000 = 150 pixels, beyond the 100 pixel radius. At u = 0.98 the sum is 1.03, so the
        // source goes to 0.93.
        float sx = u + spot->radius / 2.0f;
        if (sx > 1.0f) sx = u - spot->radius / 2.0f;
        spot->source_x = sx;
        spot->source_y = v;
    }
}

// Returns 1 when the event is used up. A press selects or adds a spot and sets spot_drag (1 moves
// the spot, 2 its source, 0 no drag), moves then change that part on a fresh copy, and the release
// ends the drag.
int develop_spot_event(APP_STATE *app, const ALLEGRO_EVENT *ev, float x, float y, int inside)
{
    float u, v;
    if (is_press(ev)) {
        if (!inside || !ui_develop_pick_point(x, y, &u, &v)) return 0;
        const int button = (int)ev->mouse.button;
        if (button != 1 && button != 2) return 0;
        int which = 0;
        // Hit testing needs the base's pixel size. Without a base nothing is hit, and a left press
        // goes on to add a spot.
        const int hit = dv.base ? ui_develop_spot_hit(&dv.edit, (float)dv.base->width, (float)dv.base->height, u, v,
                                                      &which)
                                : -1;
        if (button == 2) {
            if (hit >= 0) {
                EDIT_PARAMS *copy = copy_edit();
                if (copy) {
                    edit_spot_remove(copy, hit);
                    // Removing an entry can renumber those after it, so the old index is dropped
                    // before the change is handed over.
                    dv.selected_spot = -1;
                    hand_over(app, copy, 0);
                    free(copy);
                }
            }
            return 1; /* taken either way: no menu in this tool */
        }
        if (hit >= 0) {
            dv.selected_spot = hit;
            dv.spot_drag = which;
            mark_dirty(app);
            return 1;
        }
        EDIT_SPOT spot;
        // The selected spot serves as the pattern for the new one, so it has to be read before the
        // selection moves to the new index.
        ui_develop_new_spot(&spot, dv.spot_kind, u, v, selected_spot_valid() ? &dv.edit.layers[dv.selected_spot] : NULL);
        EDIT_PARAMS *copy = copy_edit();
        if (!copy) return 1;
        const int index = edit_spot_add(copy, &spot);
        if (index < 0) {
            app_state_set_status(app, "this photograph has as many corrections as it can hold");
        } else {
            // Selection and drag are set before the hand-over, so code run by the change already
            // finds the new spot selected.
            dv.selected_spot = index;
            // A new heal or clone spot stays where it was pressed and the held button drags its
            // source. Other kinds have no source, so the spot itself follows the pointer.
            dv.spot_drag = spot.kind == EDIT_SPOT_HEAL || spot.kind == EDIT_SPOT_CLONE ? 2 : 1;
            hand_over(app, copy, 0);
        }
        free(copy);
        return 1;
    }
    if (is_move(ev) && dv.spot_drag) {
        // Off the photograph the move is passed on unused, but the drag stays on and resumes when
        // the pointer comes back.
        if (!ui_develop_pick_point(x, y, &u, &v)) return 0;
        // The edit may have lost the spot since the press; without this test the index below could
        // reach past the list.
        if (!selected_spot_valid()) {
            dv.spot_drag = 0;
            return 0;
        }
        EDIT_PARAMS *copy = copy_edit();
        if (copy) {
            EDIT_SPOT &s = copy->layers[dv.selected_spot];
            if (dv.spot_drag == 2) {
                s.source_x = u;
                s.source_y = v;
            } else {
                s.x = u;
                s.y = v;
            }
            hand_over(app, copy, 14);
            free(copy);
        }
        return 1;
    }
    if (is_release(ev) && dv.spot_drag) {
        dv.spot_drag = 0;
        ui_develop_history_break();
        return 1;
    }
    return 0;
}

// ---- the brush ----

int ui_develop_brush_stroke(EDIT_REGION *region, float u, float v, int first)
{
    // Lays dabs on the region passed in, normally one inside a copied edit. It returns the number
    // laid, 0 when there is none yet or no base to measure by, and -1 when the region can take no
    // more. The position of the last dab lives in dv between calls, so a stroke must begin with
    // first set.
    if (!region || !dv.base || dv.base->width == 0 || dv.base->height == 0) return 0;
    float size, flow;
    ui_develop_brush(&size, &flow);
    // brush_sign is 1 for painting and -1 for erasing, so erasing is a dab of negative strength.
    const float strength = (float)dv.brush_sign * flow;
    EDIT_DAB dab = {u, v, size, strength};
    // The first dab is laid at once, so a click without movement still leaves a mark, and it
    // becomes the point from which spacing is measured.
    if (first) {
        dv.last_dab_u = u;
        dv.last_dab_v = v;
        return edit_region_add_dab(region, &dab) < 0 ? -1 : 1;
    }
    const double bw0 = dv.base->width, bh0 = dv.base->height;
    // Dabs lie 0.3 of the brush radius apart. With size 0.1 on a 3000 by 2000 base the radius is
    // 100 pixels and the spacing 30. The floor of one pixel keeps a tiny brush from laying endless
    // dabs and keeps the division by distance below away from zero.
    double spacing = (bw0 < bh0 ? bw0 : bh0) * 0.5 * size * 0.3;
    if (spacing < 1.0) spacing = 1.0;
    int laid = 0;
    for (;;) {
        const double dx = ((double)u - dv.last_dab_u) * bw0, dy = ((double)v - dv.last_dab_v) * bh0;
        const double distance = hypot(dx, dy);
        /* a hair's tolerance, so a stroke of exactly n spacings lays n dabs */
        if (distance < spacing - 1e-3) break;
        // Steps one spacing towards the pointer and stores that point rather than the pointer's
        // own. A move of 100 pixels at spacing 30 lays dabs at 30, 60 and 90; the last 10 pixels
        // count towards the next move, so spacing does not depend on how often events arrive.
        dv.last_dab_u += dx / distance * spacing / bw0;
        dv.last_dab_v += dy / distance * spacing / bh0;
        dab.x = (float)dv.last_dab_u;
        dab.y = (float)dv.last_dab_v;
        // Dabs laid earlier in this call stay in the region, which is why region_move hands the
        // copy over on -1 as well.
        if (edit_region_add_dab(region, &dab) < 0) return -1;
        laid++;
    }
    return laid;
}

static const char BRUSH_FULL[] = "this brush region is full; make another Brush region to paint more";

// Clearing brush_sign ends the stroke while the button is still down, so later moves do not try
// the full region again and repeat the message.
static void stroke_full(APP_STATE *app)
{
    app_state_set_status(app, BRUSH_FULL);
    dv.brush_sign = 0;
    ui_develop_history_break();
}

// ---- regions ----

static int selected_is_brush(void)
{
    return selected_region_valid() && dv.edit.regions[dv.selected_region].kind == EDIT_REGION_BRUSH;
}

// A running brush stroke comes first, then a handle drag; with neither, the move is returned
// unused. While a drag is on, a point that cannot be mapped to the photograph is swallowed and
// changes nothing.
static int region_move(APP_STATE *app, float x, float y)
{
    // With a brush region selected the view is redrawn on moves even when nothing is being
    // painted.
    if (selected_is_brush()) mark_dirty(app);
    float u, v;
    if (dv.brush_sign != 0) {
        if (!selected_is_brush()) {
            dv.brush_sign = 0;
        } else {
            if (!ui_develop_map_from_screen(x, y, &u, &v)) return 1;
            EDIT_PARAMS *copy = copy_edit();
            if (!copy) return 1;
            const int laid = ui_develop_brush_stroke(&copy->regions[dv.selected_region], u, v, 0);
            // Zero means the pointer has not yet travelled one spacing, so no change is made. On
            // -1 the dabs that still fitted are handed over before the stroke is closed.
            if (laid != 0) hand_over(app, copy, 23);
            if (laid < 0) stroke_full(app);
            free(copy);
            return 1;
        }
    }
    if (!dv.region_drag) return 0;
    if (!selected_region_valid()) {
        dv.region_drag = 0;
        return 0;
    }
    if (!ui_develop_map_from_screen(x, y, &u, &v)) return 1;
    if (!dv.base) return 1;
    EDIT_PARAMS *copy = copy_edit();
    if (!copy) return 1;
    EDIT_REGION &r = copy->regions[dv.selected_region];
    const float bw0 = (float)dv.base->width, bh0 = (float)dv.base->height;
    // Radii are stored in units of half the shorter side, the same measure spots and the brush
    // use.
    const float half = (bw0 < bh0 ? bw0 : bh0) / 2.0f;
    switch (dv.region_drag) {
    // Handles 1 and 4 both carry the point x0, y0, handle 2 carries x1, y1, and handle 3 carries
    // both together.
    case 1:
    case 4:
        r.x0 = u;
        r.y0 = v;
        break;
    case 2:
        r.x1 = u;
        r.y1 = v;
        break;
    // Both points are worked out from where they stood at the press plus the pointer's total
    // travel, not from the last move. Their distance stays the same and rounding does not build up
    // over a long drag.
    case 3:
        r.x0 = dv.grab_x0 + (u - dv.grab_u);
        r.y0 = dv.grab_y0 + (v - dv.grab_v);
        r.x1 = dv.grab_x1 + (u - dv.grab_u);
        r.y1 = dv.grab_y1 + (v - dv.grab_v);
        break;
    // This handle sets the first radius and the angle together. On a 3000 by 2000 base, 300 pixels
    // right and 300 down of the centre gives rx = 424 / 1000 = 0.424 and an angle of 45 degrees; y
    // grows downwards, so positive angles turn clockwise on screen.
    case 5: {
        const float dx = (u - r.x0) * bw0, dy = (v - r.y0) * bh0;
        r.rx = hypotf(dx, dy) / half;
        r.angle = atan2f(dy, dx) * 180.0f / (float)M_PI;
        break;
    }
    // Only the pointer's distance from the region's own axis counts, taken by turning the offset
    // back through the angle, so sliding along the axis leaves ry alone. At angle 0 this is simply
    // the vertical distance over half the shorter side.
    case 6: {
        const float dx = (u - r.x0) * bw0, dy = (v - r.y0) * bh0;
        const float a = r.angle * (float)M_PI / 180.0f;
        r.ry = fabsf(dy * cosf(a) - dx * sinf(a)) / half;
        break;
    }
    default: break;
    }
    hand_over(app, copy, 23);
    free(copy);
    return 1;
}

// With a brush region selected a press paints or erases and does not look for markers, so another
// region cannot be picked by its marker meanwhile. Otherwise the selected region's handles are
// tried first, then the markers of the regions.
static int region_press(APP_STATE *app, const ALLEGRO_EVENT *ev, float x, float y, int inside)
{
    const int button = (int)ev->mouse.button;
    float u, v;
    if (selected_is_brush()) {
        if ((button != 1 && button != 2) || !inside || !ui_develop_map_from_screen(x, y, &u, &v)) return 0;
        // Cuts the history before the stroke, so it does not join a change of the same kind made
        // just before.
        ui_develop_history_break();
        dv.brush_sign = button == 1 ? 1 : -1;
        EDIT_PARAMS *copy = copy_edit();
        if (!copy) return 1;
        if (ui_develop_brush_stroke(&copy->regions[dv.selected_region], u, v, 1) < 0)
            stroke_full(app);
        else
            hand_over(app, copy, 23);
        free(copy);
        return 1;
    }
    if (button != 1 || !inside) return 0;
    // The reach is in screen pixels and does not depend on zoom: 10 at scale 1, 15 at scale 1.5.
    const float grab = 10.0f * scale_of(app);
    if (selected_region_valid()) {
        const EDIT_REGION &r = dv.edit.regions[dv.selected_region];
        // Handle 3, which moves the whole shape, comes last, so a point or radius handle lying
        // within reach of the same press wins over it.
        static const int order[6] = {1, 2, 4, 5, 6, 3};
        for (int h : order) {
            float hu, hv, sx, sy;
            if (!ui_develop_region_handle_at(&r, h, &hu, &hv) || !ui_develop_map_to_screen(hu, hv, &sx, &sy)) continue;
            if (hypotf(sx - x, sy - y) > grab) continue;
            if (!ui_develop_map_from_screen(x, y, &u, &v)) break; /* the markers are tried */
            // Records the pointer and both points at the press; region_move measures the
            // whole-shape drag from these, so they must stay unchanged until the release.
            dv.grab_u = u;
            dv.grab_v = v;
            dv.grab_x0 = r.x0;
            dv.grab_y0 = r.y0;
            dv.grab_x1 = r.x1;
            dv.grab_y1 = r.y1;
            dv.region_drag = h;
            ui_develop_history_break();
            return 1;
        }
    }
    // A linear or radial region is found by its first point, a brush region by its first dab; a
    // brush region without dabs has no marker. When several are in reach, the later one in the
    // list is taken.
    int found = -1;
    for (int i = 0; i < dv.edit.region_count && i < EDIT_MAX_REGIONS; i++) {
        const EDIT_REGION &r = dv.edit.regions[i];
        float mu, mv;
        if (r.kind == EDIT_REGION_LINEAR || r.kind == EDIT_REGION_RADIAL) {
            mu = r.x0;
            mv = r.y0;
        } else if (r.kind == EDIT_REGION_BRUSH && r.dab_count > 0) {
            mu = r.dabs[0].x;
            mv = r.dabs[0].y;
        } else {
            continue;
        }
        float sx, sy;
        if (ui_develop_map_to_screen(mu, mv, &sx, &sy) && hypotf(sx - x, sy - y) <= grab) found = i;
    }
    if (found < 0) return 0;
    const int changed = found != dv.selected_region;
    dv.selected_region = found;
    // With the mask shown, a new selection needs a new picture. Pressing the marker of the region
    // already selected saves that render.
    if (dv.show_mask && changed) ui_develop_render(app, 1);
    mark_dirty(app);
    return 1;
}

int develop_region_event(APP_STATE *app, const ALLEGRO_EVENT *ev, float x, float y, int inside)
{
    if (is_move(ev)) return region_move(app, x, y);
    if (is_press(ev)) return region_press(app, ev, x, y, inside);
    // A release with no drag or stroke running is left for others. Breaking the history here makes
    // the next drag a separate undo step.
    if (is_release(ev) && (dv.region_drag || dv.brush_sign)) {
        dv.region_drag = 0;
        dv.brush_sign = 0;
        ui_develop_history_break();
        return 1;
    }
    return 0;
}

// ---- reading a colour ----

int ui_develop_white_sample(const PIPE_IMAGE *base, float u, float v, float mean[3])
{
    // Averages a square of 7 by 7 pixels around the point. It returns 1 with mean filled, 0 when
    // there is nothing to read, -1 when too much is clipped and -2 when a channel is too dark;
    // pick_white turns the last two into messages.
    if (!base || !base->rgb || base->width == 0 || base->height == 0) return 0;
    const int cx = (int)((float)base->width * u), cy = (int)((float)base->height * v);
    double sum[3] = {0, 0, 0};
    int n = 0, clipped = 0;
    for (int y = cy - 3; y <= cy + 3; y++) {
        // Pixels beyond the edge are left out rather than repeated, so n shrinks there: at the top
        // left corner only 4 by 4 = 16 pixels count.
        if (y < 0 || y >= (int)base->height) continue;
        for (int x = cx - 3; x <= cx + 3; x++) {
            if (x < 0 || x >= (int)base->width) continue;
            const float *p = base->rgb + ((size_t)y * base->width + (size_t)x) * 3;
            for (int c = 0; c < 3; c++) sum[c] += p[c];
            // One channel near full scale is enough to count a pixel as clipped, because its true
            // ratio to the other channels is then lost.
            if (p[0] >= 0.98f || p[1] >= 0.98f || p[2] >= 0.98f) clipped++;
            n++;
        }
    }
    if (n == 0) return 0;
    // More than half must be clipped to refuse the spot: 25 of the full 49, or 9 of the 16 in a
    // corner. A few specular pixels do not spoil a pick.
    if (2 * clipped > n) return -1;
    for (int c = 0; c < 3; c++) {
        mean[c] = (float)(sum[c] / n);
        // The caller divides by these means, so zero has to be kept out; the negated test also
        // stops NaN. On this return mean may be only partly filled.
        if (!(mean[c] >= 0.0001f)) return -2;
    }
    return 1;
}

// Reads a colour at a screen point by developing the reduced preview again, so the result comes
// from linear float data and not from the shown bitmap. On 0 rgb is not written. That is one
// development per call, so use it for clicks and not for pointer moves.
int ui_develop_read_colour(APP_STATE *app, float x, float y, float rgb[3])
{
    if (!dv.shown || !rgb) return 0;
    float left, top, W, H;
    develop_image_geometry(&left, &top, &W, &H);
    if (!(W > 0) || !(H > 0) || x < left || x >= left + W || y < top || y >= top + H) return 0;
    EDIT_PARAMS *scratch = (EDIT_PARAMS *)malloc(sizeof *scratch);
    if (!scratch) return 0;
    const EDIT_PARAMS *edit = NULL;
    // The edit to develop with comes back through the last argument and may lie in scratch, so
    // scratch is freed only after the development has run.
    PIPE_IMAGE *input = ui_develop_render_input(1, scratch, &edit);
    int status = 0;
    PIPE_IMAGE *image = input ? pipe_develop_edit(dv.raw, input, edit, &status) : NULL;
    free(scratch);
    if (!image) {
        app_state_set_status(app, "the colour could not be read");
        return 0;
    }
    const int w = (int)image->width, h = (int)image->height;
    // The patch grows with the image so that it covers a similar share of the picture: at 1600
    // pixels wide r is 4 and the patch 9 by 9, and below 400 it stays 3 by 3.
    const int r = w < 400 ? 1 : w / 400;
    const int cx = (int)((x - left) / W * (float)w), cy = (int)((y - top) / H * (float)h);
    double sum[3] = {0, 0, 0};
    long n = 0;
    for (int yy = cy - r; yy <= cy + r; yy++) {
        if (yy < 0 || yy >= h) continue;
        for (int xx = cx - r; xx <= cx + r; xx++) {
            if (xx < 0 || xx >= w) continue;
            const float *p = image->rgb + ((size_t)yy * (size_t)w + (size_t)xx) * 3;
            for (int c = 0; c < 3; c++) sum[c] += p[c];
            n++;
        }
    }
    pipe_image_free(&image);
    if (n == 0) return 0;
    for (int c = 0; c < 3; c++) rgb[c] = (float)(sum[c] / (double)n);
    return 1;
}

// ---- the pickers ----

static void pick_white(APP_STATE *app, float x, float y)
{
    // The pick is over whatever the outcome, so a clipped or dark spot means choosing the tool
    // again. The plug-in and region picks differ: they stay on when no colour could be read.
    dv.pick_white = 0;
    mark_dirty(app);
    if (!dv.raw || !dv.base) return;
    float u, v, mean[3];
    if (!ui_develop_pick_point(x, y, &u, &v)) return;
    const int sample = ui_develop_white_sample(dv.base, u, v, mean);
    if (sample == 0) return;
    if (sample == -1) {
        app_state_set_status(app, "that spot is clipped white; pick a bright grey instead");
        return;
    }
    if (sample == -2) {
        app_state_set_status(app, "that spot is too dark to read a colour from");
        return;
    }
    WB_CAMERA camera;
    wb_camera_init(&dv.raw->cam_xyz[0][0], dv.raw->cam_mul, &camera);
    /* the landed conversion takes red, green and blue: the second green is left out */
    const float gains[3] = {camera.gains[0] * mean[1] / mean[0], camera.gains[1], camera.gains[2] * mean[1] / mean[2]};
    float found[2];
    if (wb_gains_to_temperature(&camera, gains, found) != 0) {
        app_state_set_status(app, "no white balance matches that spot");
        return;
    }
    EDIT_PARAMS *copy = copy_edit();
    if (!copy) return;
    copy->temperature = found[0];
    copy->tint = found[1];
    hand_over(app, copy, 0);
    free(copy);
    char text[96];
    // The message reads dv.edit after the change, so it reports the values the edit now holds
    // rather than those asked for.
    snprintf(text, sizeof text, "white balance picked: %.0f K, tint %.1f", dv.edit.temperature, dv.edit.tint);
    develop_claim(app, text);
    q_log(LOG_INFO, "%s", text);
}

// Ends the pick without a colour. The callback is saved and the state cleared before anything else
// runs, so a callback that ends the pick again returns at the first line. It is called even when
// there is no picture left to render.
void ui_develop_end_plugin_pick(APP_STATE *app)
{
    if (!dv.pick_plugin[0]) return;
    void (*done)(APP_STATE *) = dv.pick_done;
    dv.pick_plugin[0] = 0;
    dv.pick_done = NULL;
    if (app && dv.open && dv.raw) ui_develop_render(app, 1);
    if (done) done(app);
}

// Linear light to sRGB, clamped to 0..1 first; linear 0.214 becomes about 0.5. Plug-in colours are
// stored encoded, while the picture is read in linear values.
static float srgb_encode(float c)
{
    c = c < 0 ? 0 : c > 1 ? 1 : c;
    return c <= 0.0031308f ? 12.92f * c : 1.055f * powf(c, 1.0f / 2.4f) - 0.055f;
}

static void pick_plugin_colour(APP_STATE *app, float x, float y)
{
    float rgb[3];
    if (!ui_develop_read_colour(app, x, y, rgb)) return; /* the pick stays on */
    for (float &c : rgb) c = srgb_encode(c);
    EDIT_PARAMS *copy = copy_edit();
    if (!copy) return;
    // The slot is created when the photograph does not use the plug-in yet, which can fail when
    // the slots are used up. It is then switched on and filled in before color_count is trusted as
    // the limit for the row.
    const int i = edit_plugin_ensure_nth(copy, dv.pick_plugin, dv.pick_instance);
    if (i < 0) {
        app_state_set_status(app, "this photograph already uses as many plugins as it can");
        free(copy);
        ui_develop_end_plugin_pick(app);
        return;
    }
    EDIT_PLUGIN_SLOT &slot = copy->plugins[i];
    slot.enabled = 1;
    plugin_host_fill_slot(&slot);
    const int row = dv.pick_row;
    if (row < 0 || row >= slot.color_count) {
        free(copy);
        ui_develop_end_plugin_pick(app);
        return;
    }
    // Picking replaces the colour but keeps its opacity. An opacity of zero becomes 1, since the
    // picked colour would otherwise not be visible.
    const float alpha = slot.colors[row][3] > 0 ? slot.colors[row][3] : 1.0f;
    slot.colors[row][0] = rgb[0];
    slot.colors[row][1] = rgb[1];
    slot.colors[row][2] = rgb[2];
    slot.colors[row][3] = alpha;
    // The pick is closed before the hand-over, so whatever the change renders no longer sees a
    // pick in progress.
    void (*done)(APP_STATE *) = dv.pick_done;
    dv.pick_plugin[0] = 0;
    dv.pick_done = NULL;
    hand_over(app, copy, 15);
    free(copy);
    if (done) done(app);
    char text[64];
    snprintf(text, sizeof text, "colour picked: #%02X%02X%02X", (int)lroundf(rgb[0] * 255.0f),
             (int)lroundf(rgb[1] * 255.0f), (int)lroundf(rgb[2] * 255.0f));
    develop_claim(app, text);
}

// Limits a region to the colour under the pointer. The colour is kept as Oklab values, converted
// from linear rgb without the sRGB encoding the plug-in pick uses. If the region has gone since
// the pick began, the pick is simply ended and its callback run.
static void pick_region_colour(APP_STATE *app, float x, float y)
{
    const int region = dv.picked_region;
    if (region >= 0 && region < dv.edit.region_count) {
        float rgb[3], lab[3];
        if (!ui_develop_read_colour(app, x, y, rgb)) return; /* the pick stays on */
        st_region_oklab(rgb, lab);
        EDIT_PARAMS *copy = copy_edit();
        if (!copy) return;
        // Setting the flag is what makes the stored colour count.
        copy->regions[region].colour_range_on = 1;
        for (int c = 0; c < 3; c++) copy->regions[region].colour_range[c] = lab[c];
        void (*done)(APP_STATE *) = dv.pick_done;
        dv.pick_region = 0;
        dv.pick_done = NULL;
        if (dv.raw) ui_develop_render(app, 1);
        if (done) done(app);
        hand_over(app, copy, 23);
        free(copy);
        char text[128];
        snprintf(text, sizeof text, "region %d limited to the colour picked (lightness %.0f%%); Colour range widens it",
                 region + 1, lab[0] * 100.0f);
        develop_claim(app, text);
        return;
    }
    void (*done)(APP_STATE *) = dv.pick_done;
    dv.pick_region = 0;
    dv.pick_done = NULL;
    if (dv.raw) ui_develop_render(app, 1);
    if (done) done(app);
}

// Only a left press inside the view is looked at, and at most one pick answers it: white balance
// first, then the plug-in's, then the region's. The press is used up even when the pick fails, so
// it cannot also start a drag.
int develop_picker_event(APP_STATE *app, const ALLEGRO_EVENT *ev, float x, float y, int inside)
{
    if (!is_press(ev) || ev->mouse.button != 1 || !inside) return 0;
    if (dv.pick_white) {
        pick_white(app, x, y);
        return 1;
    }
    if (dv.pick_plugin[0]) {
        pick_plugin_colour(app, x, y);
        mark_dirty(app);
        return 1;
    }
    if (dv.pick_region) {
        pick_region_colour(app, x, y);
        mark_dirty(app);
        return 1;
    }
    return 0;
}

// ---- mark handles ----

void ui_develop_drop_drag_preview(void)
{
    // The two bitmaps belong together, as develop_draw_handles uses them only when both exist.
    // Clearing the pointers makes a second call harmless.
    if (dv.preview_photo) al_destroy_bitmap(dv.preview_photo);
    if (dv.preview_mark) al_destroy_bitmap(dv.preview_mark);
    dv.preview_photo = dv.preview_mark = NULL;
}

// Chooses the cheaper way to bring the picture up to date. When the last render is as wide as the
// reduced preview, its output is only shown again; otherwise a quick render is asked for. Both are
// only flagged here and done later.
void ui_develop_request_redisplay(APP_STATE *app)
{
    if (!dv.open || !dv.raw) return;
    if (dv.last_render && dv.reduced && dv.last_render->width == dv.reduced->width) {
        dv.redisplay_pending = 1;
    } else {
        dv.quick_owner = app;
        dv.quick_pending = 1;
    }
    mark_dirty(app);
}

// Rebuilds the list of marks on the shown picture, first the edit's own, then those of the export.
// Called on each draw, so it returns early while nothing it is stamped with has changed.
void ui_develop_refresh_handles(void)
{
    if (!dv.shown) {
        dv.handle_count = 0;
        dv.stamp_valid = 0;
        return;
    }
    const int w = al_get_bitmap_width(dv.shown), h = al_get_bitmap_height(dv.shown);
    const int n = dv.edit.plugin_count < EDIT_MAX_PLUGINS ? dv.edit.plugin_count : EDIT_MAX_PLUGINS;
    // The stamp covers the picture size, the plug-in slots byte by byte and marks_changes. Code
    // that alters dv.marks has to raise marks_changes, as drag_to does, or the old handles stay.
    if (dv.stamp_valid && dv.stamp_slots == n && dv.stamp_w == w && dv.stamp_h == h &&
        dv.stamp_changes == dv.marks_changes &&
        memcmp(dv.stamp_plugins, dv.edit.plugins, sizeof(EDIT_PLUGIN_SLOT) * (size_t)n) == 0)
        return;
    const int marks = develop_marks_on();
    EDIT_PARAMS *own = NULL;
    const EDIT_PARAMS *asked = &dv.edit;
    // Slots that the export's marks also cover are switched off in a copy, so the same mark does
    // not get two handles. If no copy can be made, the edit is asked as it is.
    if (marks && dv.marks_leave_own_out && (own = copy_edit()) != NULL) {
        plugin_host_switch_off_slots(own, dv.marks.plugins, dv.marks.plugin_count);
        asked = own;
    }
    int count = plugin_host_marks(asked, (uint32_t)w, (uint32_t)h, dv.handles, DEVELOP_HANDLES_MAX);
    if (count < 0) count = 0;
    free(own);
    for (int i = 0; i < count; i++) dv.handle_is_export[i] = 0;
    // The export's marks fill what room is left behind the edit's own, and handle_is_export tells
    // the two apart. A negative result adds nothing.
    if (marks && count < DEVELOP_HANDLES_MAX) {
        int more = plugin_host_marks(&dv.marks, (uint32_t)w, (uint32_t)h, dv.handles + count,
                                     DEVELOP_HANDLES_MAX - count);
        for (int i = 0; i < more; i++) dv.handle_is_export[count + i] = 1;
        if (more > 0) count += more;
    }
    dv.handle_count = count;
    dv.stamp_valid = 1;
    dv.stamp_slots = n;
    dv.stamp_w = w;
    dv.stamp_h = h;
    dv.stamp_changes = dv.marks_changes;
    memcpy(dv.stamp_plugins, dv.edit.plugins, sizeof(EDIT_PLUGIN_SLOT) * (size_t)n);
}

// Goes from the end of the list, so of overlapping marks the one drawn last is taken. Fixed marks
// are passed over and do not shield what lies beneath them.
int ui_develop_handle_at(float x, float y)
{
    float left, top, W, H;
    develop_image_geometry(&left, &top, &W, &H);
    if (!(W > 0) || !(H > 0)) return -1;
    for (int i = dv.handle_count - 1; i >= 0; i--) {
        const PLUGIN_MARK &m = dv.handles[i];
        if (!m.draggable) continue;
        const float cx = left + (m.x + m.w / 2.0f) * W, cy = top + (m.y + m.h / 2.0f) * H;
        // Turning the pointer back lets the test use an upright box. For a mark of 200 by 40
        // pixels turned 90 degrees, a point 80 below the centre becomes rx = 80, ry = 0 and is a
        // hit; upright, the half height of 20 would have excluded it.
        const float a = -m.rotation * (float)M_PI / 180.0f; /* turned back */
        const float dx = x - cx, dy = y - cy;
        const float rx = dx * cosf(a) - dy * sinf(a), ry = dx * sinf(a) + dy * cosf(a);
        if (fabsf(rx) <= m.w * W / 2.0f && fabsf(ry) <= m.h * H / 2.0f) return i;
    }
    return -1;
}

int ui_develop_plugin_handle_pos(int slot, float *x, float *y)
{
    ui_develop_refresh_handles();
    float left, top, W, H;
    develop_image_geometry(&left, &top, &W, &H);
    if (!(W > 0) || !(H > 0)) return 0;
    for (int i = 0; i < dv.handle_count; i++) {
        const PLUGIN_MARK &m = dv.handles[i];
        // The edit and the export number their slots separately, so an export mark with the same
        // slot number is a different mark.
        if (dv.handle_is_export[i] || m.slot != slot) continue;
        if (x) *x = left + (m.x + m.w / 2.0f) * W;
        if (y) *y = top + (m.y + m.h / 2.0f) * H;
        return 1;
    }
    return 0;
}

// Builds dv.preview_mark, the mark of one slot alone with transparency around it. Returns 0 on
// success and -1 otherwise; a preview already held is replaced only once the new one is ready.
int ui_develop_render_slot_overlay(const EDIT_PARAMS *edit, int slot, int width, int height)
{
    if (!edit || slot < 0 || slot >= edit->plugin_count || width <= 0 || height <= 0) return -1;
    EDIT_PARAMS *copy = (EDIT_PARAMS *)malloc(sizeof *copy);
    if (!copy) return -1;
    *copy = *edit;
    // The others are switched off rather than removed, so slot still names the same entry.
    for (int i = 0; i < copy->plugin_count; i++)
        if (i != slot) copy->plugins[i].enabled = 0;
    if (width > PREVIEW_EDGE || height > PREVIEW_EDGE) {
        // The longer side becomes 1600 and the other follows: 6000 by 4000 gives 1600 by 1067. On
        // a very narrow picture the short side could round to 0, hence the floor of 1.
        const double k = (double)PREVIEW_EDGE / (width > height ? width : height);
        width = (int)lround(width * k);
        height = (int)lround(height * k);
        if (width < 1) width = 1;
        if (height < 1) height = 1;
    }
    PLUGIN_MARK marks[DEVELOP_HANDLES_MAX];
    const int n = plugin_host_marks(copy, (uint32_t)width, (uint32_t)height, marks, DEVELOP_HANDLES_MAX);
    int found = -1;
    for (int i = 0; i < n; i++)
        if (marks[i].slot == slot) found = i;
    if (found < 0) {
        free(copy);
        return -1;
    }
    const PLUGIN_MARK m = marks[found];
    const double a = m.rotation * M_PI / 180.0;
    const double cx = (m.x + m.w / 2.0) * width, cy = (m.y + m.h / 2.0) * height;
    // Half the width and height of the upright box that encloses the turned mark. At 90 degrees a
    // mark of 200 by 40 gives hx = 20 and hy = 100. Only this box is turned into a bitmap, with
    // two pixels to spare for soft edges and clipped to the picture.
    const double hx = (m.w * width * fabs(cos(a)) + m.h * height * fabs(sin(a))) / 2.0;
    const double hy = (m.w * width * fabs(sin(a)) + m.h * height * fabs(cos(a))) / 2.0;
    int x0 = (int)floor(cx - hx) - 2, y0 = (int)floor(cy - hy) - 2;
    int x1 = (int)ceil(cx + hx) + 2, y1 = (int)ceil(cy + hy) + 2;
    x0 = x0 < 0 ? 0 : x0;
    y0 = y0 < 0 ? 0 : y0;
    x1 = x1 > width ? width : x1;
    y1 = y1 > height ? height : y1;
    if (x1 <= x0 || y1 <= y0) {
        free(copy);
        return -1;
    }
    // The plug-in draws over the picture and reports no transparency, so it is run once on black
    // and once on white. Where the mark is opaque the two results agree, and where it is absent
    // they differ by 1.
    PIPE_IMAGE *black = pipe_image_new((uint32_t)width, (uint32_t)height);
    PIPE_IMAGE *white = pipe_image_new((uint32_t)width, (uint32_t)height);
    int result = -1;
    if (black && white) {
        const size_t count = (size_t)width * (size_t)height * 3;
        for (size_t i = 0; i < count; i++) {
            black->rgb[i] = 0.0f;
            white->rgb[i] = 1.0f;
        }
        plugin_host_run_output(black, copy);
        plugin_host_run_output(white, copy);
        ALLEGRO_BITMAP *bitmap = pipe_bitmap_new(x1 - x0, y1 - y0, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE);
        if (bitmap) {
            ALLEGRO_LOCKED_REGION *lock =
                al_lock_bitmap(bitmap, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_WRITEONLY);
            if (lock) {
                for (int y = y0; y < y1; y++) {
                    // Allegro's pitch can be negative when rows are stored bottom up, so the row
                    // offset is computed as a signed value.
                    unsigned char *row = (unsigned char *)lock->data + (ptrdiff_t)(y - y0) * lock->pitch;
                    for (int x = x0; x < x1; x++) {
                        const size_t i = ((size_t)y * (size_t)width + (size_t)x) * 3;
                        double diff = 0;
                        for (int c = 0; c < 3; c++) diff += white->rgb[i + c] - black->rgb[i + c];
                        // A pure red mark at 25 percent gives 0.25, 0, 0 on black and 1, 0.75,
                        // 0.75 on white. The differences add up to 2.25, so alpha is 1 - 0.75 =
                        // 0.25, and dividing the black result by it brings back full red.
                        double alpha = 1.0 - diff / 3.0;
                        if (alpha > 1) alpha = 1;
                        unsigned char *px = row + (x - x0) * 4;
                        // Nearly clear pixels are written as empty, which keeps the division by
                        // alpha below away from zero.
                        if (!(alpha >= 0.002)) {
                            px[0] = px[1] = px[2] = px[3] = 0;
                            continue;
                        }
                        for (int c = 0; c < 3; c++) {
                            double b = black->rgb[i + c] / alpha;
                            b = b > 1 ? 1 : b;
                            // The colour is encoded first and multiplied by alpha afterwards, as
                            // Allegro's default blending expects. In the red example both the red
                            // byte and the alpha byte come to 64.
                            px[c] = (unsigned char)lround(srgb_encode((float)b) * alpha * 255.0);
                        }
                        px[3] = (unsigned char)lround(alpha * 255.0);
                    }
                }
                al_unlock_bitmap(bitmap);
                const int vflags = develop_push_video_flags();
                // Cloning uses the bitmap flags in force at that moment, so they are set just
                // around the call and then restored. If the clone fails, the first bitmap is used
                // as it is.
                ALLEGRO_BITMAP *video = al_clone_bitmap(bitmap);
                develop_pop_video_flags(vflags);
                if (video) {
                    al_destroy_bitmap(bitmap);
                    bitmap = video;
                }
                if (dv.preview_mark) al_destroy_bitmap(dv.preview_mark);
                dv.preview_mark = bitmap;
                bitmap = NULL;
                // The offset runs from the mark's centre to the preview's corner, in fractions of
                // the picture. During a drag only the centre changes, so the same bitmap can
                // follow the mark without a new render.
                dv.preview_dx = (float)x0 / (float)width - (m.x + m.w / 2.0f);
                dv.preview_dy = (float)y0 / (float)height - (m.y + m.h / 2.0f);
                dv.preview_w = (float)(x1 - x0) / (float)width;
                dv.preview_h = (float)(y1 - y0) / (float)height;
                dv.preview_renders++;
                result = 0;
            }
            if (bitmap) al_destroy_bitmap(bitmap);
        }
    }
    pipe_image_free(&black);
    pipe_image_free(&white);
    free(copy);
    return result;
}

/* The preview of a drag: the mark alone and the photograph without it. */
static void make_preview(int handle)
{
    // Without a finished render there is no photograph to put beneath the mark, and the drag goes
    // on with ordinary renders.
    if (!dv.last_render) return;
    const EDIT_PARAMS *owner = dv.handle_is_export[handle] ? &dv.marks : &dv.edit;
    const int slot = dv.handles[handle].slot;
    if (ui_develop_render_slot_overlay(owner, slot, (int)dv.last_render->width, (int)dv.last_render->height) != 0)
        return;
    EDIT_PARAMS *without = (EDIT_PARAMS *)malloc(sizeof *without);
    ALLEGRO_BITMAP *photo = NULL;
    if (without) {
        *without = dv.edit;
        // Only the edit's own mark has to be taken out of the photograph. For an export mark the
        // slot number refers to dv.marks and would switch off the wrong plug-in here.
        if (!dv.handle_is_export[handle] && slot < without->plugin_count) without->plugins[slot].enabled = 0;
        photo = ui_develop_image_bitmap(dv.last_render, without, NULL, 0);
        free(without);
    }
    // A mark without its photograph is of no use to the drawing code, and drag_to would hold back
    // redisplays because of it, so both are dropped.
    if (!photo) {
        ui_develop_drop_drag_preview();
        return;
    }
    if (dv.preview_photo) al_destroy_bitmap(dv.preview_photo);
    dv.preview_photo = photo;
    dv.preview_export = dv.handle_is_export[handle];
}

static int preview_tried; /* the current drag has tried its preview */

// One step of a mark drag, and the last one when ended is set. The plug-in host works out the new
// values, which go to the export's marks or, on a copy, to the open edit; then the handles are
// read afresh.
static void drag_to(APP_STATE *app, float x, float y, int ended)
{
    const int handle = dv.dragged_handle;
    float left, top, W, H;
    develop_image_geometry(&left, &top, &W, &H);
    if (handle < 0 || handle >= dv.handle_count || !(W > 0) || !(H > 0) || !dv.shown) {
        dv.dragged_handle = -1;
        return;
    }
    const int is_export = dv.handle_is_export[handle];
    // The preview waits for the first move, so a plain click on a mark does not pay for it.
    if (!ended && !preview_tried) {
        preview_tried = 1; /* once per drag, whether it works or not */
        make_preview(handle);
    }
    const float px = (x - left) / W, py = (y - top) / H;
    // The mark's own corner position, found by taking off the distance between pointer and corner
    // measured at the press. This keeps the mark from jumping to the pointer.
    const float nx = px - dv.drag_grab_x, ny = py - dv.drag_grab_y;
    const uint32_t bw = (uint32_t)al_get_bitmap_width(dv.shown), bh = (uint32_t)al_get_bitmap_height(dv.shown);
    const int slot = dv.handles[handle].slot;
    if (is_export) {
        if (plugin_host_drag(&dv.marks, slot, bw, bh, nx, ny, ended)) {
            // Raises the counter refresh_handles is stamped with, and passes the new values to the
            // export so that both keep the same marks.
            dv.marks_changes++;
            ui_export_set_watermarks(app, dv.marks.plugins, dv.marks.plugin_count);
            // With a preview the mark moves as an overlay and the photograph can wait. Without
            // one, each change has to be shown by a new output.
            if (!dv.preview_mark) ui_develop_request_redisplay(app);
        }
    } else {
        EDIT_PARAMS *copy = copy_edit();
        if (copy) {
            if (plugin_host_drag(copy, slot, bw, bh, nx, ny, ended)) hand_over(app, copy, 15);
            free(copy);
        }
    }
    if (ended) {
        dv.dragged_handle = -1;
        const int had = dv.preview_mark != NULL;
        ui_develop_drop_drag_preview();
        // The picture on screen still has the mark where it was before the drag, so it is shown
        // anew from the last render once the preview is gone.
        if (had || is_export) {
            if (dv.last_render) {
                dv.redisplay_pending = 1;
                mark_dirty(app);
            } else {
                ui_develop_request_redisplay(app);
            }
        }
    }
    ui_develop_refresh_handles();
    mark_dirty(app);
}

int develop_handle_event(APP_STATE *app, const ALLEGRO_EVENT *ev, float x, float y, int inside)
{
    // A running drag gets its moves and release even outside the picture. A move with the button
    // no longer held also ends it, which covers a release that did not arrive here.
    if (dv.dragged_handle >= 0 && (is_move(ev) || is_release(ev))) {
        const int ended = is_release(ev) || !_ui_develop_button_held();
        drag_to(app, x, y, ended);
        return 1;
    }
    if (!is_press(ev) || ev->mouse.button != 1 || !inside) return 0;
    // The other tools and the before view have the pointer for themselves; develop_draw_handles
    // hides the handles under the same conditions.
    if (dv.before_view || dv.spot_mode || dv.region_mode || dv.crop_tool) return 0;
    ui_develop_refresh_handles();
    const int hit = ui_develop_handle_at(x, y);
    if (hit < 0) return 0;
    float left, top, W, H;
    develop_image_geometry(&left, &top, &W, &H);
    dv.dragged_handle = hit;
    preview_tried = 0;
    // W and H are positive here, because ui_develop_handle_at finds nothing otherwise. The
    // distance is a fraction of the picture, so it holds at any zoom.
    dv.drag_grab_x = (x - left) / W - dv.handles[hit].x;
    dv.drag_grab_y = (y - top) / H - dv.handles[hit].y;
    return 1;
}

void develop_draw_handles(APP_STATE *app, float s, float left, float top, float W, float H)
{
    if (dv.dragged_handle >= 0 && !_ui_develop_button_held()) {
        /* the button went up outside the loupe */
        drag_to(app, dv.cursor_x >= 0 ? dv.cursor_x : left + (dv.handles[dv.dragged_handle].x + dv.drag_grab_x) * W,
                dv.cursor_y, 1);
    }
    if (dv.before_view || dv.spot_mode || dv.region_mode || dv.crop_tool) return;
    ui_develop_refresh_handles();
    const int dragging = dv.dragged_handle >= 0 && dv.dragged_handle < dv.handle_count;
    // The photograph without the mark covers the shown picture, and the mark is laid over it at
    // its current place. The handle outlines come last and stay on top.
    if (dragging && dv.preview_photo && dv.preview_mark) {
        al_draw_scaled_bitmap(dv.preview_photo, 0, 0, (float)al_get_bitmap_width(dv.preview_photo),
                              (float)al_get_bitmap_height(dv.preview_photo), left, top, W, H, 0);
        const PLUGIN_MARK &m = dv.handles[dv.dragged_handle];
        const float cx = m.x + m.w / 2.0f, cy = m.y + m.h / 2.0f;
        al_draw_scaled_bitmap(dv.preview_mark, 0, 0, (float)al_get_bitmap_width(dv.preview_mark),
                              (float)al_get_bitmap_height(dv.preview_mark), left + (cx + dv.preview_dx) * W,
                              top + (cy + dv.preview_dy) * H, dv.preview_w * W, dv.preview_h * H, 0);
    }
    for (int i = 0; i < dv.handle_count; i++) {
        const PLUGIN_MARK &m = dv.handles[i];
        const float cx = left + (m.x + m.w / 2.0f) * W, cy = top + (m.y + m.h / 2.0f) * H;
        const float a = m.rotation * (float)M_PI / 180.0f, hw = m.w * W / 2.0f, hh = m.h * H / 2.0f;
        float px[4], py[4];
        const float sx[4] = {-hw, hw, hw, -hw}, sy[4] = {-hh, -hh, hh, hh};
        for (int k = 0; k < 4; k++) {
            // Corners are turned about the mark's centre in screen pixels, the reverse of the turn
            // in ui_develop_handle_at; the two must agree or presses would miss the outline.
            px[k] = cx + sx[k] * cosf(a) - sy[k] * sinf(a);
            py[k] = cy + sx[k] * sinf(a) + sy[k] * cosf(a);
        }
        const ALLEGRO_COLOR c = dv.handle_is_export[i] ? al_map_rgb(255, 190, 60) : al_map_rgb(230, 230, 230);
        for (int k = 0; k < 4; k++)
            al_draw_line(px[k], py[k], px[(k + 1) % 4], py[(k + 1) % 4], c, (i == dv.dragged_handle ? 2.0f : 1.0f) * s);
    }
}

// ---- test hooks ----

int _ui_develop_handle_count(void)
{
    // The count as of the last refresh; nothing is brought up to date here.
    return dv.handle_count;
}

int _ui_develop_handle(int i, PLUGIN_MARK *mark)
{
    if (!mark || i < 0 || i >= dv.handle_count) return 0;
    *mark = dv.handles[i];
    return 1;
}

int _ui_develop_dragged_handle(void)
{
    return dv.dragged_handle;
}

int _ui_develop_preview_renders(void)
{
    // Grows by one for each mark preview built and is not reset here, so a test compares it before
    // and after a drag.
    return dv.preview_renders;
}

int _ui_develop_preview_mark_size(int *w, int *h)
{
    if (!dv.preview_mark) return 0;
    if (w) *w = al_get_bitmap_width(dv.preview_mark);
    if (h) *h = al_get_bitmap_height(dv.preview_mark);
    return 1;
}
