/* The curve editor: creation and its refusal, the default evaluator (the
 * identity, monotone between points, flat at a turn) and its agreement with
 * the edit model's curve (the program installs that one; both must draw the
 * same curve), replacing the points, the mouse adding, grabbing, dragging
 * within the neighbours and removing points, and what the editor draws. */
#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "edit/edit_params.h"
#include "gui_kinds_test.h"
#include "q_gui_curve.h"

namespace {

// File-level, so it outlives a test: the fixture's SetUp must empty it. Adding or removing a point
// records (id, 0), a drag step (id, 1).
std::vector<std::pair<int, int>> changes; /* (id, dragging) */
void note_change(int id, int dragging, void *)
{
    changes.push_back({id, dragging});
}

std::vector<std::string> backdrops;
void note_backdrop(float x, float y, float w, float h, void *user)
{
    // A rectangle at 10,10 of 200 by 100 becomes "10,10 200x100", with " user" appended only for a
    // non-null pointer, so one string comparison checks both the geometry and the user argument.
    backdrops.push_back(std::to_string((int)x) + "," + std::to_string((int)y) + " " + std::to_string((int)w) + "x" +
                        std::to_string((int)h) + (user ? " user" : ""));
}

// Adapts the edit model's curve to the evaluator signature of the editor by copying the points
// into an EDIT_CURVE on each call.
double edit_model_eval(const float *xs, const float *ys, int count, double x, void *)
{
    EDIT_CURVE c = {};
    c.count = count;
    // The second bound keeps the copy inside the fixed arrays of EDIT_CURVE.
    for (int i = 0; i < count && i < EDIT_MAX_CURVE_POINTS; i++) {
        c.x[i] = xs[i];
        c.y[i] = ys[i];
    }
    return edit_curve_eval(&c, (float)x);
}

// Ignores the points and x, so its drawing meets the identity curve only at x = 0.5.
double flat_half(const float *, const float *, int, double, void *)
{
    return 0.5;
}

class GuiCurve : public GuiKindsTest {
protected:
    void SetUp() override
    {
        GuiKindsTest::SetUp();
        changes.clear();
        backdrops.clear();
        display(400, 300);
    }
    // The editor sits at 10,10 in the window. At the default size the curve point (cx, cy) is
    // therefore window pixel (10 + 200 cx, 10 + 100 (1 - cy)), which is where the offsets in the
    // tests come from.
    int editor(float w = 200, float h = 100, int max_points = 16)
    {
        return q_gui_curve_new(ctx, win_id, 10, 10, w, h, max_points, note_change, NULL);
    }
    void set(int id, std::vector<float> xs, std::vector<float> ys)
    {
        // ASSERT needs a function returning void, and a failure here leaves only this helper: the
        // calling test is marked failed but goes on.
        ASSERT_EQ(q_gui_curve_set_points(ctx, id, xs.data(), ys.data(), (int)xs.size()), 1);
    }
    std::vector<std::pair<float, float>> points(int id)
    {
        float xs[64], ys[64];
        // The getter returns the full point count even when the buffers are shorter, so an editor
        // read through this helper may hold at most 64 points. The -1 for a widget that is no
        // editor gives an empty list.
        int n = q_gui_curve_get_points(ctx, id, xs, ys, 64);
        std::vector<std::pair<float, float>> out;
        for (int i = 0; i < n; i++) out.push_back({xs[i], ys[i]});
        return out;
    }
    /* A mouse record straight to the editor, at curve coordinates. */
    int mouse(int id, int type, int button, double cx, double cy)
    {
        // Calls the handler directly, without the toolkit's routing, so coordinates outside 0..1
        // reach it too. The result is the handler's own: 1 when it takes the event, 0 when it does
        // not.
        Q_GUI_WIDGET *w = wgt(id);
        Q_GUI_MOUSE_EVENT ev = {};
        ev.type = type;
        ev.button = button;
        ev.x = (float)(cx * w->w);
        // Curve y grows upwards and pixel y downwards: cy = 0.8 in an editor 100 high gives pixel
        // 20.
        ev.y = (float)((1 - cy) * w->h);
        const Q_GUI_CUSTOM_DATA *cd = (const Q_GUI_CUSTOM_DATA *)w->data;
        return cd->on_mouse(id, &ev, cd->mouse_user);
    }
    // The editor's record hangs on the custom widget as its draw_user. The cast holds only for ids
    // that q_gui_curve_new returned.
    Q_GUI_CURVE *rec(int id) { return (Q_GUI_CURVE *)((Q_GUI_CUSTOM_DATA *)wgt(id)->data)->draw_user; }
};

} // namespace

TEST_F(GuiCurve, ANewEditorHoldsTheIdentityAndRefusesFewerThanTwoPoints)
{
    LogCapture log;
    EXPECT_EQ(q_gui_curve_new(ctx, win_id, 0, 0, 10, 10, 1, NULL, NULL), -1);
    std::string line = log_line(log, "curve editor: max_points 1, needs 2 or more");
    // rfind with position 0 can match only at the start, so this demands that the line begin with
    // the error prefix.
    EXPECT_EQ(line.rfind("ERR:", 0), 0u) << line;
    EXPECT_EQ(q_gui_curve_new(nullptr, win_id, 0, 0, 10, 10, 4, NULL, NULL), -1);
    EXPECT_TRUE(logged_check(log, "ctx"));
    EXPECT_EQ(q_gui_curve_new(ctx, 999, 0, 0, 10, 10, 4, NULL, NULL), -1) << "no such window";

    int id = editor();
    ASSERT_GE(id, 0);
    EXPECT_EQ(points(id), (std::vector<std::pair<float, float>>{{0, 0}, {1, 1}}));
    for (float x : {0.0f, 0.25f, 0.7f, 1.0f}) EXPECT_FLOAT_EQ(q_gui_curve_eval(ctx, id, x), x);
    EXPECT_FLOAT_EQ(q_gui_curve_eval(ctx, id, 1.5f), 1) << "x clamped";

    /* a custom widget of another owner is no editor */
    int other = q_gui_add_custom(ctx, win_id, 0, 0, 10, 10, NULL, NULL);
    // A falling line, unlike the identity: had the foreign widget taken it, evaluating at 0.3
    // would give 0.7 and not x itself.
    const float xs[2] = {0, 1}, ys[2] = {1, 0};
    EXPECT_EQ(q_gui_curve_set_points(ctx, other, xs, ys, 2), 0);
    EXPECT_EQ(q_gui_curve_get_points(ctx, other, NULL, NULL, 0), -1);
    EXPECT_FLOAT_EQ(q_gui_curve_eval(ctx, other, 0.3f), 0.3f);
}

TEST_F(GuiCurve, TheDefaultCurveStaysWithinItsNeighboursAndIsFlatAtATurn)
{
    int id = editor();
    set(id, {0, 0.5f, 1}, {0, 0.8f, 1});
    const float quarter = q_gui_curve_eval(ctx, id, 0.25f);
    EXPECT_GT(quarter, 0);
    EXPECT_LT(quarter, 0.8f);
    // Starts below the whole value range, so the first sample passes.
    float prev = -1;
    for (int k = 0; k <= 1000; k++) {
        float v = q_gui_curve_eval(ctx, id, k / 1000.0f);
        ASSERT_GE(v, prev) << "monotone at " << k;
        prev = v;
    }
    EXPECT_FLOAT_EQ(q_gui_curve_eval(ctx, id, 0.5f), 0.8f) << "through its point";

    set(id, {0, 0.5f, 1}, {0, 1, 0});
    // Compared exactly, since even one rounding step above 1 would be an overshoot. Sample k = 500
    // below hits the peak, so the maximum found there must also be 1.
    EXPECT_EQ(q_gui_curve_eval(ctx, id, 0.5f), 1.0f) << "the peak is exactly 1";
    float top = 0;
    for (int k = 0; k <= 1000; k++) top = fmaxf(top, q_gui_curve_eval(ctx, id, k / 1000.0f));
    EXPECT_EQ(top, 1.0f) << "no overshoot";
    /* flat tangents: the curve leaves the peak quadratically on both sides */
    for (float d : {0.001f, 0.002f}) {
        // The bound shrinks with the square of d: 0.000008 at d = 0.001. A curve meeting the peak
        // with slope 1 would be off by about 0.001 and fail.
        EXPECT_NEAR(q_gui_curve_eval(ctx, id, 0.5f - d), 1, 8 * d * d);
        EXPECT_NEAR(q_gui_curve_eval(ctx, id, 0.5f + d), 1, 8 * d * d);
    }
}

TEST_F(GuiCurve, TheDefaultCurveAgreesWithTheEditModelsCurve)
{
    // The fixed shapes take indices 0 to 6 in the failure message; higher numbers are random
    // curves. The last fixed one has a single point, a case the setter refuses.
    std::vector<std::vector<std::pair<float, float>>> curves = {
        {{0, 0}, {1, 1}},
        {{0, 0}, {0.5f, 0.8f}, {1, 1}},
        {{0, 0}, {0.5f, 1}, {1, 0}},
        {{0.1f, 0.2f}, {0.3f, 0.25f}, {0.6f, 0.9f}, {0.9f, 0.85f}},
        {{0, 1}, {0.25f, 0.75f}, {0.5f, 0.5f}, {1, 0}},
        {{0, 0}, {0.05f, 0.6f}, {0.1f, 0.62f}, {0.8f, 0.7f}, {1, 1}},
        {{0.2f, 0.5f}},
    };
    // The fixed seed makes a failing curve index reproducible from run to run.
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> unit(0, 1);
    for (int r = 0; r < 20; r++) {
        // Gives 2 to 15 points, within the 16 that editor() allows. That limit matters because the
        // points are later written into the records without the setter's check.
        int n = 2 + (int)(unit(rng) * 14);
        std::vector<float> xs(n);
        for (float &x : xs) x = unit(rng);
        std::sort(xs.begin(), xs.end());
        std::vector<std::pair<float, float>> c;
        // The x values are sorted, so testing against the previous one keeps all surviving points
        // more than 0.001 apart. A y is drawn only for a point that is kept.
        for (int i = 0; i < n; i++)
            if (i == 0 || xs[i] - xs[i - 1] > 1e-3f) c.push_back({xs[i], unit(rng)});
        if (c.size() >= 2) curves.push_back(c);
    }
    int ours = editor(), theirs = editor();
    // Both editors are evaluated through q_gui_curve_eval, so the installed function is the one
    // difference between them.
    q_gui_curve_set_eval(ctx, theirs, edit_model_eval, NULL);
    for (size_t t = 0; t < curves.size(); t++) {
        std::vector<float> xs, ys;
        for (auto &p : curves[t]) {
            xs.push_back(p.first);
            ys.push_back(p.second);
        }
        Q_GUI_CURVE *a = rec(ours), *b = rec(theirs);
        /* one point is below the editors' minimum: set it by hand for both */
        for (Q_GUI_CURVE *c : {a, b}) {
            // Writing the record skips the setter's clamping, sorting and capacity check, so the
            // curves above must already be sorted, within 0..1 and small enough.
            c->count = (int)xs.size();
            std::copy(xs.begin(), xs.end(), c->xs);
            std::copy(ys.begin(), ys.end(), c->ys);
        }
        double worst = 0;
        for (int k = 0; k <= 2000; k++) {
            const float x = k / 2000.0f;
            // Subtracting in double adds no float rounding to the measured difference.
            worst = fmax(worst, fabs((double)q_gui_curve_eval(ctx, ours, x) - q_gui_curve_eval(ctx, theirs, x)));
        }
        EXPECT_LE(worst, 1e-6) << "curve " << t;
    }
}

TEST_F(GuiCurve, SettingPointsClampsAndSortsThemAndIsRefusedWhenItCannotHold)
{
    int id = editor(200, 100, 16);
    set(id, {0.5f, 0.2f, 0.9f, 0.2f, 1.4f}, {0.1f, 0.7f, -3, 0.3f, 0.4f});
    // The x of 1.4 becomes 1 and the y of -3 becomes 0. The two points at 0.2 keep 0.7 before 0.3,
    // which needs a stable order.
    EXPECT_EQ(points(id), (std::vector<std::pair<float, float>>{
                              {0.2f, 0.7f}, {0.2f, 0.3f}, {0.5f, 0.1f}, {0.9f, 0}, {1, 0.4f}}))
        << "sorted by x, equal x in their order, values clamped";
    std::vector<float> xs(17, 0.5f), ys(17, 0.5f);
    // One more than max_points, one fewer than the minimum, and a missing array are each refused.
    // Exactly 16 points are accepted, even though all share one x.
    EXPECT_EQ(q_gui_curve_set_points(ctx, id, xs.data(), ys.data(), 17), 0);
    EXPECT_EQ(q_gui_curve_set_points(ctx, id, xs.data(), ys.data(), 1), 0);
    EXPECT_EQ(q_gui_curve_set_points(ctx, id, NULL, ys.data(), 2), 0);
    EXPECT_EQ(q_gui_curve_set_points(ctx, id, xs.data(), ys.data(), 16), 1);
    float first[2];
    // The last argument limits what is copied, not what is returned: two x values are written and
    // the count is still 16. A NULL array is skipped.
    EXPECT_EQ(q_gui_curve_get_points(ctx, id, first, NULL, 2), 16);
    EXPECT_FLOAT_EQ(first[1], 0.5f);
    EXPECT_TRUE(changes.empty()) << "setting is not a user change";
}

TEST_F(GuiCurve, TheMouseAddsGrabsDragsAndRemovesPointsWithinTheirNeighbours)
{
    /* routed through the toolkit: a press between two points adds one
     * there and drags it */
    int id = editor(200, 100, 5);
    Q_GUI_WIDGET *w = wgt(id);
    // Local pixel (100, 40) of 200 by 100 is x = 0.5, y = 1 - 0.4 = 0.6. The new point takes the
    // place of the press, not the curve's value there, which is 0.5.
    ASSERT_EQ(press(10 + 100, 10 + 40), 1);
    EXPECT_EQ(changes, (std::vector<std::pair<int, int>>{{id, 0}}));
    ASSERT_EQ(points(id).size(), 3u);
    EXPECT_FLOAT_EQ(points(id)[1].first, 0.5f);
    EXPECT_FLOAT_EQ(points(id)[1].second, 0.6f);
    move(10 + 60, 10 + 20);
    EXPECT_EQ(changes.back(), std::make_pair(id, 1));
    EXPECT_FLOAT_EQ(points(id)[1].first, 0.3f);
    EXPECT_FLOAT_EQ(points(id)[1].second, 0.8f);
    const float xs[2] = {0, 1}, ys[2] = {0, 0};
    EXPECT_EQ(q_gui_curve_set_points(ctx, id, xs, ys, 2), 0) << "refused while a point is dragged";
    release(10 + 60, 10 + 20);
    // -1 means that no point is held.
    EXPECT_EQ(rec(id)->dragged, -1);
    (void)w;

    /* dragging past the neighbour stops 1/1024 short of it */
    changes.clear();
    EXPECT_EQ(mouse(id, Q_GUI_MOUSE_PRESS, 1, 0.3, 0.8), 1);
    EXPECT_TRUE(changes.empty()) << "grabbing adds nothing";
    // The neighbours are at x = 0 and x = 1, so the reachable range is 1/1024 to 1 - 1/1024,
    // however far outside the editor the mouse goes.
    mouse(id, Q_GUI_MOUSE_DRAG, 1, 1.7, 0.5);
    EXPECT_FLOAT_EQ(points(id)[1].first, 1 - 1.0f / 1024);
    mouse(id, Q_GUI_MOUSE_DRAG, 1, -0.5, 0.5);
    EXPECT_FLOAT_EQ(points(id)[1].first, 1.0f / 1024);
    mouse(id, Q_GUI_MOUSE_RELEASE, 1, 0, 0);

    /* the first point only moves up and down */
    mouse(id, Q_GUI_MOUSE_PRESS, 1, 0, 0);
    mouse(id, Q_GUI_MOUSE_DRAG, 1, 0.4, 0.25);
    // The drag's x of 0.4 is dropped while its y of 0.25 is taken.
    EXPECT_EQ(points(id)[0], std::make_pair(0.0f, 0.25f));
    mouse(id, Q_GUI_MOUSE_RELEASE, 1, 0, 0);

    /* presses that add nothing: too near a point's x, or past the last */
    set(id, {0, 0.2999f, 1}, {0, 0.9f, 1});
    changes.clear();
    // The handle at y = 0.9 is 80 pixels away, so nothing is grabbed, and the x gap of 0.0001 is
    // below 1/1024, so nothing is added. The press still counts as taken.
    EXPECT_EQ(mouse(id, Q_GUI_MOUSE_PRESS, 1, 0.3, 0.1), 1);
    EXPECT_EQ(points(id).size(), 3u);
    EXPECT_EQ(rec(id)->dragged, -1);
    EXPECT_EQ(mouse(id, Q_GUI_MOUSE_DRAG, 1, 0.5, 0.5), 0) << "no drag without a point";
    set(id, {0, 0.5f}, {0, 0.5f});
    // The last point is at x = 0.5, so 0.9 lies between no two points.
    EXPECT_EQ(mouse(id, Q_GUI_MOUSE_PRESS, 1, 0.9, 0.1), 1);
    EXPECT_EQ(points(id).size(), 2u);
    EXPECT_TRUE(changes.empty());
    mouse(id, Q_GUI_MOUSE_RELEASE, 1, 0, 0);

    /* a full editor adds nothing either */
    set(id, {0, 0.2f, 0.4f, 0.6f, 1}, {0, 0.2f, 0.4f, 0.6f, 1});
    // There is ample room between 0.6 and 1; only the capacity of 5 prevents a new point.
    mouse(id, Q_GUI_MOUSE_PRESS, 1, 0.8, 0.1);
    EXPECT_EQ(points(id).size(), 5u);
    mouse(id, Q_GUI_MOUSE_RELEASE, 1, 0, 0);

    /* right presses: an inner point goes, the ends and empty space stay */
    EXPECT_EQ(mouse(id, Q_GUI_MOUSE_PRESS, 2, 0.4, 0.4), 1);
    EXPECT_EQ(points(id).size(), 4u);
    // The list was last cleared before the refused presses, and set() reports nothing, so this
    // single entry is the removal.
    EXPECT_EQ(changes, (std::vector<std::pair<int, int>>{{id, 0}}));
    EXPECT_EQ(mouse(id, Q_GUI_MOUSE_PRESS, 2, 0, 0), 1);
    EXPECT_EQ(mouse(id, Q_GUI_MOUSE_PRESS, 2, 1, 1), 1);
    EXPECT_EQ(mouse(id, Q_GUI_MOUSE_PRESS, 2, 0.9, 0.1), 1);
    EXPECT_EQ(points(id).size(), 4u);
    EXPECT_EQ(changes.size(), 1u);
    EXPECT_EQ(mouse(id, Q_GUI_MOUSE_MOTION, 0, 0.5, 0.5), 0) << "motion is not the editor's";
}

/* Of two handles in reach of a press, the nearer takes it, and of two at
 * the same place the later: a dragged point then shows which one it was,
 * since each moves only between its own neighbours. */
TEST_F(GuiCurve, OfTwoPointsInReachThePressTakesTheNearerOrOnATieTheLater)
{
    // At 200 pixels wide, x = 0.5 and 0.52 are pixels 100 and 104. A press at 0.515 is 3 and 1
    // pixels away, so the later point goes and reaches 0.8. At 0.505 it is 1 and 3, so the earlier
    // goes and stops 1/1024 short of 0.52.
    struct {
        const char *name;
        std::vector<float> xs, ys;
        double press_x, press_y;
        std::vector<std::pair<float, float>> after; /* the points after a drag to (0.8, 0.7) */
    } cases[] = {
        {"two points at one place", {0, 0.5f, 0.5f, 1}, {0, 0.5f, 0.5f, 1}, 0.5, 0.5,
         {{0, 0}, {0.5f, 0.5f}, {0.8f, 0.7f}, {1, 1}}},
        {"the nearer, though the earlier is in reach", {0, 0.5f, 0.52f, 1}, {0, 0.5f, 0.5f, 1}, 0.515, 0.5,
         {{0, 0}, {0.5f, 0.5f}, {0.8f, 0.7f}, {1, 1}}},
        {"the nearer, though the later is in reach", {0, 0.5f, 0.52f, 1}, {0, 0.5f, 0.5f, 1}, 0.505, 0.5,
         {{0, 0}, {0.52f - 1.0f / 1024, 0.7f}, {0.52f, 0.5f}, {1, 1}}},
    };
    int id = editor(200, 100, 8);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        set(id, c.xs, c.ys);
        changes.clear();
        EXPECT_EQ(mouse(id, Q_GUI_MOUSE_PRESS, 1, c.press_x, c.press_y), 1);
        EXPECT_TRUE(changes.empty()) << "a grab adds no point";
        mouse(id, Q_GUI_MOUSE_DRAG, 1, 0.8, 0.7);
        // The editor is reused for the next case, and setting points is refused while one is
        // dragged.
        mouse(id, Q_GUI_MOUSE_RELEASE, 1, 0.8, 0.7);
        const auto got = points(id);
        // Stops on a wrong count, so the loop below cannot index past the expected points.
        ASSERT_EQ(got.size(), c.after.size());
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_FLOAT_EQ(got[i].first, c.after[i].first) << i;
            EXPECT_FLOAT_EQ(got[i].second, c.after[i].second) << i;
        }
    }
}

TEST_F(GuiCurve, TheEditorDrawsItsBackdropGridCurveAndHandles)
{
    Q_GUI_THEME t = kinds_theme();
    // The grid is drawn in this colour; blue tells it apart from the red background and the yellow
    // curve.
    t.border_normal = kinds_rgb(0, 0, 200);
    q_gui_set_theme(ctx, t);
    int id = editor(200, 100);
    // The context serves merely as a non-null user pointer for the backdrop record.
    q_gui_curve_set_backdrop(ctx, id, note_backdrop, ctx);
    draw();
    EXPECT_EQ(backdrops, std::vector<std::string>{"10,10 200x100 user"});
    const ALLEGRO_COLOR bg = kinds_rgb(200, 0, 0), grid = kinds_rgb(0, 0, 200), ink = kinds_rgb(255, 255, 0);
    /* a 1-pixel line on a pixel boundary lights one of the two pixels beside it */
    EXPECT_TRUE(px_is(10 + 50, 10 + 10, grid) || px_is(10 + 49, 10 + 10, grid)) << "the vertical at w / 4";
    EXPECT_TRUE(px_is(10 + 30, 10 + 75, grid) || px_is(10 + 30, 10 + 74, grid)) << "the horizontal at 3 h / 4";
    // Clear of everything drawn: the grid lines lie at quarters of the size, and at local x = 30
    // the curve is at y = 85.
    EXPECT_TRUE(px_is(10 + 30, 10 + 40, bg));
    // Local pixel (121, 39): the identity passes x = 121 at 100 - 60.5 = 39.5, away from the grid
    // lines.
    EXPECT_TRUE(px_is(131, 49, ink)) << "the identity curve: y = x";
    EXPECT_TRUE(px_is(10 + 198, 10 + 2, ink)) << "the handle of (1, 1)";
    /* another evaluator draws its own curve */
    q_gui_curve_set_eval(ctx, id, flat_half, NULL);
    EXPECT_FLOAT_EQ(q_gui_curve_eval(ctx, id, 0.9f), 0.5f);
    draw();
    // A constant 0.5 runs along local y = 50, covering the middle grid line, and the identity's
    // pixel must no longer be inked.
    EXPECT_TRUE(px_is(10 + 120, 10 + 50, ink, 60));
    EXPECT_FALSE(px_is(131, 49, ink, 60));
    // A NULL evaluator brings the default curve back; the points were untouched, so it is the
    // identity again.
    q_gui_curve_set_eval(ctx, id, NULL, NULL);
    EXPECT_FLOAT_EQ(q_gui_curve_eval(ctx, id, 0.9f), 0.9f);
    // A negative radius does not take effect: the record holds 4 afterwards.
    q_gui_curve_set_handle_radius(ctx, id, -2);
    EXPECT_FLOAT_EQ(rec(id)->handle_r, 4);
    q_gui_curve_set_handle_radius(ctx, id, 9);
    EXPECT_FLOAT_EQ(rec(id)->handle_r, 9);
}
