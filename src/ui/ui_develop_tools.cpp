/* ui_develop_tools: the switches and queries of the loupe's tools (crop,
 * straighten, guides, the white-balance picker, colour picks for plug-ins
 * and regions, spot and region editing, the brush) and display modes
 * (before view, before/after comparison, clipping, masks, the export's
 * marks). Owns which of them exclude each other, which need a decoded
 * photograph, what each re-renders and what it reports; the mouse work of
 * the tools is in ui_develop_mouse.cpp, their drawing in ui_develop_draw.cpp.
 * UI thread only; state in DEVELOP_VIEW. */
#include <allegro5/allegro.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/app_state.h"
#include "pipe/geometry.h"
#include "q_gui.h"
#include "q_log.h"
#include "raw/raw_image.h"
#include "ui/ui_develop.h"
#include "ui/ui_develop_int.h"

// Holds when the view is open and both the raw data and the base image exist. Modes that need a
// photograph test it before they start; switching straighten, guides or the white picker off works
// without it.
static int decoded(void)
{
    return dv.open && dv.raw && dv.base;
}

// Does nothing before a photograph is decoded, so a caller such as the clipping switch need not
// check first.
static void rerender(APP_STATE *app)
{
    if (decoded()) ui_develop_render(app, 1);
}

// Asks for a redraw without rendering the photograph again, which is enough when a change touches
// just what is drawn over it.
static void mark(APP_STATE *app)
{
    q_gui_mark_dirty(develop_ctx(app));
}

// ---- before view, comparison, clipping ----

void ui_develop_set_before(APP_STATE *app, int on)
{
    // Reduced to 0 or 1 so that the comparison with the stored flag below is true for any nonzero
    // argument.
    on = on ? 1 : 0;
    if (!decoded() || on == dv.before_view) return;
    dv.before_view = on;
    rerender(app);
    dv.change_time = develop_now();
    ui_develop_update_title();
}

int ui_develop_before(void)
{
    return dv.before_view;
}

// Works without a photograph and never renders. Modes above 2 mean off, and so does a negative
// number passed in, since it wraps to a large unsigned one.
void ui_develop_set_compare(APP_STATE *app, unsigned mode)
{
    static const char *const status[3] = {"before and after off", "before and after: drag the line",
                                          "before and after, side by side"};
    // Keeps the index inside the three status texts: 7 becomes 0 and reports "before and after
    // off".
    if (mode > 2) mode = 0;
    dv.compare = (int)mode;
    dv.split_drag = 0;
    // The negated test also catches a NaN. A line left at 0.3 stays there from one mode to the
    // next; one at 0 or 1 returns to the middle.
    if (!(dv.split > 0.0f && dv.split < 1.0f)) dv.split = 0.5f;
    if (app) app_state_set_status(app, status[mode]);
    mark(app);
}

int ui_develop_compare_mode(void)
{
    return dv.compare;
}

// Turning it on renders again, even if it was on already; turning it off just frees the overlay.
void ui_develop_set_clipping(APP_STATE *app, int on)
{
    dv.show_clipping = on ? 1 : 0;
    if (on) {
        if (app) app_state_set_status(app, "clipping shown: red is white with nothing above it, blue is black");
        rerender(app);
    } else {
        if (dv.clip_overlay) al_destroy_bitmap(dv.clip_overlay);
        // Cleared so that a second switch-off cannot destroy the same bitmap twice.
        dv.clip_overlay = NULL;
        if (app) app_state_set_status(app, "clipping hidden");
    }
    mark(app);
}

int ui_develop_clipping(void)
{
    return dv.show_clipping;
}

// ---- crop, straighten, guides, upright ----

static void crop_drags_off(void)
{
    dv.crop_edges = 0;
    dv.crop_moving = 0;
    dv.crop_drawing = 0;
}

// Setting the count to 0 discards the guides drawn so far, so the next use starts with none.
static void guides_off(void)
{
    dv.guides = 0;
    dv.guide_drag = 0;
    dv.guide_count = 0;
}

// Leaving keeps the crop as edited; going back is the work of ui_develop_crop_cancel. The guides
// end with the tool because they can be switched on just while it is on.
void ui_develop_set_crop_mode(APP_STATE *app, int on)
{
    on = on ? 1 : 0;
    if (!decoded() || on == dv.crop_tool) return;
    if (on) {
        // Taken once on entry. A repeated "on" has returned above, so it cannot replace this copy
        // with a half-edited crop.
        dv.crop_before = dv.edit.crop;
        dv.crop_tool = 1;
    } else {
        dv.crop_tool = 0;
        guides_off();
    }
    crop_drags_off();
    q_log(LOG_DEBUG, "crop tool %s", on ? "on" : "off");
    rerender(app);
    dv.change_time = develop_now();
    if (app) app->relayout = 1;
    ui_develop_update_title();
    mark(app);
}

int ui_develop_crop_mode(void)
{
    return dv.crop_tool;
}

// Puts the crop of the tool's start back through ui_develop_change, then leaves the tool. Other
// edits made meanwhile stay, as the copy differs from the current edit in its crop alone. If the
// allocation fails the crop stays too, but the tool still closes.
void ui_develop_crop_cancel(APP_STATE *app)
{
    if (!decoded() || !dv.crop_tool) return;
    EDIT_PARAMS *copy = (EDIT_PARAMS *)malloc(sizeof *copy);
    if (copy) {
        *copy = dv.edit;
        copy->crop = dv.crop_before;
        ui_develop_change(app, copy, 9);
        free(copy);
    }
    if (decoded() && dv.crop_tool) ui_develop_set_crop_mode(app, 0);
}

// Zero, negative and NaN arguments are all stored as 0.
void ui_develop_set_crop_aspect(float aspect)
{
    dv.crop_aspect = aspect > 0.0f ? aspect : 0.0f;
}

float ui_develop_crop_aspect(void)
{
    return dv.crop_aspect;
}

// Gives the screen position of a crop handle. The bits of edges are 1 left, 2 right, 4 top and 8
// bottom; an axis without a bit gives its middle, so 5 is the top left corner and 2 the middle of
// the right side. With x 0.2, w 0.5, the image at 100 and 800 wide, edges 2 gives 0.7 and so x =
// 660.
int ui_develop_crop_edge_pos(int edges, float *x, float *y)
{
    if (!x || !y || !dv.crop_tool || !dv.shown) return 0;
    float left, top, W, H;
    develop_image_geometry(&left, &top, &W, &H);
    EDIT_CROP c = dv.edit.crop;
    // An empty crop counts as the whole picture; the change is made to the local copy, not to the
    // edit.
    if (!(c.w > 0) || !(c.h > 0)) c = {0, 0, 1, 1};
    float fx = edges & 1 ? c.x : edges & 2 ? c.x + c.w : c.x + c.w / 2.0f;
    float fy = edges & 4 ? c.y : edges & 8 ? c.y + c.h : c.y + c.h / 2.0f;
    *x = left + fx * W;
    *y = top + fy * H;
    return 1;
}

// Excludes the guides, which are discarded, and the white picker. Asking for it without a
// photograph switches it off.
void ui_develop_set_straighten(APP_STATE *app, int on)
{
    if (on && decoded()) {
        guides_off();
        dv.pick_white = 0;
        dv.straighten = 1;
    } else {
        dv.straighten = 0;
    }
    dv.straighten_drag = 0;
    mark(app);
}

int ui_develop_straighten(void)
{
    return dv.straighten;
}

// Needs the crop tool; an "on" without it acts as "off". Either way the guides drawn so far are
// dropped.
void ui_develop_set_guides(APP_STATE *app, int on)
{
    if (on && decoded() && dv.crop_tool) {
        dv.guides = 1;
        dv.guide_drag = 0;
        dv.straighten = 0;
        dv.straighten_drag = 0;
        dv.guide_count = 0;
        dv.pick_white = 0;
    } else {
        guides_off();
    }
    mark(app);
}

int ui_develop_guides(void)
{
    return dv.guides;
}

int ui_develop_guide_count(void)
{
    return dv.guide_count;
}

// Finds straight lines in the base image, fits tilt and angle to them in a copy of the edit, and
// applies the copy if the fit succeeds. Returns the fit's count of edges, or -1.
int ui_develop_auto_upright(APP_STATE *app)
{
    if (!app || !dv.raw || !dv.base) return -1;
    GUIDE_LINE *lines = (GUIDE_LINE *)malloc(256 * sizeof *lines);
    EDIT_PARAMS *copy = (EDIT_PARAMS *)malloc(sizeof *copy);
    int result = -1;
    if (lines && copy) {
        int found = st_geometry_detect_lines(dv.base, lines, 256);
        if (found > 0) {
            *copy = dv.edit;
            int r = st_geometry_fit_lines(copy, dv.raw->flip, (float)dv.base->width, (float)dv.base->height, lines,
                                          found);
            if (r >= 0) {
                // The test at the top does not ask for an open view, so the fit can run and report
                // without being applied.
                if (dv.open) ui_develop_change(app, copy, 0);
                char text[160];
                snprintf(text, sizeof text, "upright from %d of %d edge(s): vertical tilt %+.1f, angle %+.2f", r, found,
                         copy->perspective_vertical, copy->straighten);
                app_state_set_status(app, text);
                result = r;
            }
        }
    }
    // One message covers a failed allocation, no lines found and a failed fit.
    if (result < 0) app_state_set_status(app, "no straight edges found to level or upright the photograph by");
    free(lines);
    free(copy);
    return result;
}

// ---- pickers and colour picks ----

/* Ends the running colour picks: the plug-in pick, then the region pick,
 * each re-rendered and its done function called. */
static void end_picks(APP_STATE *app)
{
    // The id doubles as the flag: a nonempty string means that a plug-in pick is running.
    if (dv.pick_plugin[0]) {
        // The function is taken out and the state cleared before the call, so a done function that
        // asks finds this pick already over.
        void (*done)(APP_STATE *) = dv.pick_done;
        dv.pick_plugin[0] = 0;
        dv.pick_done = NULL;
        if (app) rerender(app);
        if (done) done(app);
    }
    if (dv.pick_region) {
        void (*done)(APP_STATE *) = dv.pick_done;
        dv.pick_region = 0;
        dv.pick_done = NULL;
        if (app) rerender(app);
        if (done) done(app);
    }
}

void ui_develop_set_pick_white(APP_STATE *app, int on)
{
    if (on && decoded()) {
        dv.pick_white = 1;
        dv.straighten = 0;
        dv.straighten_drag = 0;
        end_picks(app);
    } else {
        dv.pick_white = 0;
    }
    q_log(LOG_DEBUG, "white-balance picker %s", dv.pick_white ? "on" : "off");
    mark(app);
}

int ui_develop_pick_white(void)
{
    return dv.pick_white;
}

// Ends any running pick first, since both kinds share pick_done and the old function must be
// called before it is overwritten. A NULL or empty id therefore just ends the running pick.
void ui_develop_pick_plugin_colour(APP_STATE *app, const char *id, int row, void (*done)(APP_STATE *app))
{
    end_picks(app);
    if (!id || !id[0] || !decoded() || row < 0) return;
    dv.pick_white = 0;
    dv.straighten = 0;
    dv.straighten_drag = 0;
    snprintf(dv.pick_plugin, sizeof dv.pick_plugin, "%s", id);
    dv.pick_row = row;
    dv.pick_instance = 0;
    dv.pick_done = done;
    rerender(app);
    mark(app);
}

// A NULL id asks about any pick, a negative row about any row of that id. While row 2 is picked,
// its id matches with -1 and 2 but not with 3.
int ui_develop_picking_plugin_colour(const char *id, int row)
{
    if (!dv.pick_plugin[0]) return 0;
    if (!id) return 1;
    return strcmp(id, dv.pick_plugin) == 0 && (row < 0 || row == dv.pick_row);
}

void ui_develop_set_pick_instance(APP_STATE *app, int n)
{
    if (!dv.pick_plugin[0] || n < 0) return;
    dv.pick_instance = n;
    rerender(app);
}

// The -1 tells "no pick" apart from instance 0.
int ui_develop_pick_instance(void)
{
    return dv.pick_plugin[0] ? dv.pick_instance : -1;
}

void ui_develop_pick_region_colour(APP_STATE *app, int region, void (*done)(APP_STATE *app))
{
    if (dv.pick_region) {
        void (*old)(APP_STATE *) = dv.pick_done;
        dv.pick_region = 0;
        dv.pick_done = NULL;
        if (app) rerender(app);
        if (old) old(app);
    }
    // Tested after the old done function has run, so the region is checked against the count which
    // that function leaves.
    if (!decoded() || region < 0 || region >= dv.edit.region_count) return;
    end_picks(app);
    dv.pick_white = 0;
    dv.straighten = 0;
    dv.straighten_drag = 0;
    dv.pick_region = 1;
    dv.picked_region = region;
    dv.pick_done = done;
    rerender(app);
    mark(app);
}

int ui_develop_picking_region_colour(void)
{
    return dv.pick_region;
}

int ui_develop_cancel_pick(APP_STATE *app)
{
    // Noted before end_picks clears the flags it is made of.
    int any = dv.pick_white || dv.pick_plugin[0] || dv.pick_region;
    /* without a state the done functions are called with NULL */
    end_picks(app);
    dv.pick_white = 0;
    mark(app);
    return any;
}

// ---- spots, regions, brush, masks ----

void ui_develop_set_spot_mode(APP_STATE *app, int on, int kind)
{
    // A kind outside 0 to 3, such as -1, keeps the present one.
    on = on ? 1 : 0;
    int changed = on != dv.spot_mode;
    dv.spot_mode = on;
    if (kind >= 0 && kind <= 3) dv.spot_kind = kind;
    if (on) {
        dv.region_mode = 0;
        if (dv.crop_tool) {
            // Called here as well because ui_develop_set_crop_mode returns early without a decoded
            // photograph and would leave the drags running.
            crop_drags_off();
            ui_develop_set_crop_mode(app, 0);
        }
    } else {
        dv.selected_spot = -1;
        dv.spot_drag = 0;
    }
    if (dv.show_mask && changed && decoded()) rerender(app);
    mark(app);
}

int ui_develop_spot_mode(void)
{
    return dv.spot_mode;
}

int ui_develop_spot_kind(void)
{
    return dv.spot_kind;
}

// Spots are indexed among the edit's layers: with three layers 2 is kept, while 3 selects none.
void ui_develop_select_spot(int index)
{
    if (index < -1 || index >= dv.edit.layer_count) index = -1;
    dv.selected_spot = index;
}

int ui_develop_selected_spot(void)
{
    return dv.selected_spot;
}

void ui_develop_set_region_mode(APP_STATE *app, int on)
{
    on = on ? 1 : 0;
    int changed = on != dv.region_mode;
    dv.region_mode = on;
    if (on) {
        dv.spot_mode = 0;
        dv.selected_spot = -1;
        dv.spot_drag = 0;
        if (dv.crop_tool) {
            crop_drags_off();
            ui_develop_set_crop_mode(app, 0);
        }
    } else {
        dv.selected_region = -1;
        dv.region_drag = 0;
    }
    if (dv.show_mask && changed && decoded()) rerender(app);
    mark(app);
}

int ui_develop_region_mode(void)
{
    return dv.region_mode;
}

// Returns the index really selected, which is -1 for one out of range.
int ui_develop_select_region(APP_STATE *app, int index)
{
    if (index < -1 || index >= dv.edit.region_count) index = -1;
    int changed = index != dv.selected_region;
    dv.selected_region = index;
    if (dv.show_mask && dv.region_mode && changed && app) rerender(app);
    return index;
}

int ui_develop_selected_region(void)
{
    // The regions may have become fewer since the selection: index 2 with two regions left turns
    // into -1.
    if (dv.selected_region >= dv.edit.region_count) dv.selected_region = -1;
    return dv.selected_region;
}

// Zero or a negative value leaves that setting alone, so (0.1, 0) changes just the size. The caps
// are 2.0 and 1.0.
void ui_develop_set_brush(float size, float flow)
{
    if (size > 0) dv.brush_size = size > 2.0f ? 2.0f : size;
    if (flow > 0) dv.brush_flow = flow > 1.0f ? 1.0f : flow;
}

void ui_develop_brush(float *size, float *flow)
{
    if (size) *size = dv.brush_size > 0 ? dv.brush_size : 0.08f;
    if (flow) *flow = dv.brush_flow > 0 ? dv.brush_flow : 0.5f;
}

int ui_develop_set_show_mask(APP_STATE *app, int on)
{
    on = on ? 1 : 0;
    if (on == dv.show_mask) return on;
    dv.show_mask = on;
    if (app && decoded()) rerender(app);
    mark(app);
    return on;
}

int ui_develop_show_mask(void)
{
    return dv.show_mask;
}

// ---- the export's marks ----

/* The marks changed: redisplay the output stage or render again (for new
 * marks only while they are shown; showing or hiding them always). */
static void marks_changed(APP_STATE *app, int shown_changed)
{
    if ((!dv.marks_shown && !shown_changed) || !decoded()) return;
    if (dv.last_render && dv.reduced && dv.last_render->width == dv.reduced->width) {
        // Flags alone are set here; the work is left to whoever reads them.
        dv.redisplay_pending = 1;
    } else {
        dv.quick_owner = app;
        dv.render_pending = 1;
        dv.quick_pending = 1;
    }
    mark(app);
}

void ui_develop_set_export_watermarks(APP_STATE *app, const EDIT_PLUGIN_SLOT *slots, int count, int leave_own_out)
{
    // Starts from initialised parameters, so that no mark of the former list remains.
    edit_params_init(&dv.marks);
    int n = slots && count > 0 ? (count < EDIT_MAX_PLUGINS ? count : EDIT_MAX_PLUGINS) : 0;
    for (int i = 0; i < n; i++) dv.marks.plugins[i] = slots[i];
    dv.marks.plugin_count = n;
    dv.marks_leave_own_out = leave_own_out ? 1 : 0;
    dv.marks_changes++;
    marks_changed(app, 0);
}

void ui_develop_show_export_marks(APP_STATE *app, int on)
{
    on = on ? 1 : 0;
    if (on == dv.marks_shown) return;
    dv.marks_shown = on;
    dv.marks_changes++;
    // The 1 is needed for hiding: marks_shown is already 0 by then, and marks_changed would
    // otherwise return at once.
    marks_changed(app, 1);
}

int ui_develop_export_marks_shown(void)
{
    return dv.marks_shown;
}
