/* The loupe's mouse on a 96 x 64 photograph (3:2) fitted into a 400 x 300
 * view: the pointer shapes, the split line, the straighten line, the
 * guides, the crop tool's edge, move and draw drags with and without an
 * aspect, panning and the wheel, and what side by side leaves alone. */
#include <cmath>
#include <cstring>

#include "develop_fixture.h"
#include "edit/edit_history.h"
#include "edit/edit_params.h"
#include "pipe/geometry.h"

namespace {

// Feeds hand-made Allegro mouse events to ui_develop_mouse and checks what comes back: 1 for an
// event the loupe took, 0 for one it left, and then the edit, zoom, split or status that resulted.
// Each test starts from a freshly opened photograph and the rectangle it fills on screen. Tests
// pick points as fractions of that rectangle, turn them into pixels with at(), and play them
// through send() or drag(). Because a drag returns the sum of its events' results, one number
// shows whether any event of it was refused.
double fake_time = 500.0;
double fake_clock()
{
    // Nothing here changes fake_time, so time stands still at 500 for the view during a test.
    return fake_time;
}

// Opens one photograph per test and holds its screen rectangle. The compare mode and the crop
// aspect are set anew in SetUp because tests leave them changed: the corner drag test, for one,
// ends with an aspect of 1.5.
class Mouse : public DevelopTest {
protected:
    void SetUp() override
    {
        DevelopTest::SetUp();
        _ui_develop_set_clock(fake_clock);
        _ui_develop_set_view(0, 0, 400, 300);
        // Without the lens lookup for new photographs the edit starts at its defaults, so the
        // tests can compare straighten and crop values directly.
        app->settings.lens_auto_new = 0;
        path = dng("m.dng", 96, 64);
        ASSERT_EQ(ui_develop_open(app, path.c_str()), 0) << ui_develop_title();
        ASSERT_EQ(ui_develop_state(), 2);
        ui_develop_set_compare(app, 0);
        ui_develop_set_crop_aspect(0);
        ASSERT_TRUE(ui_develop_image_rect(&left, &top, &W, &H));
        // The width decides the fit: 400 / 96 = 4.17 is less than 300 / 64 = 4.69. The picture is
        // thus 400 wide and 266.7 high, with about 16.7 pixels of backdrop above and below it.
        ASSERT_NEAR(W, 400, 0.5);
        ASSERT_NEAR(H, 400.0 * 64 / 96, 0.5);
    }
    void TearDown() override
    {
        // Needs app, so it comes before the base class takes its fixture down.
        ui_develop_set_compare(app, 0);
        DevelopTest::TearDown();
        _ui_develop_set_clock(nullptr);
    }
    int send(int type, float x, float y, int button = 1, int dz = 0)
    {
        ALLEGRO_EVENT ev;
        memset(&ev, 0, sizeof ev);
        ev.type = type;
        // Allegro's mouse positions are whole pixels, so a point can shift by half a pixel:
        // 0.00125 of the width or about 0.0019 of the height. The tolerances of the crop tests
        // allow for this at both ends of a drag.
        ev.mouse.x = (int)lroundf(x);
        ev.mouse.y = (int)lroundf(y);
        ev.mouse.button = (unsigned)button;
        ev.mouse.dz = dz;
        return ui_develop_mouse(app, &ev);
    }
    /* A left drag through the points given; what each event returned, summed. */
    int drag(std::initializer_list<std::pair<float, float>> points, int button = 1)
    {
        // The first point is the press, each later one a move, and the release repeats the last
        // point. So n points make n + 1 events: a fully taken drag returns 3 for two points and 4
        // for three.
        int taken = 0, i = 0;
        for (auto p : points) {
            taken += send(i == 0 ? ALLEGRO_EVENT_MOUSE_BUTTON_DOWN : ALLEGRO_EVENT_MOUSE_AXES, p.first, p.second,
                          button);
            i++;
        }
        // Needs at least one point; an empty list has no last element to read.
        auto last = *(points.end() - 1);
        taken += send(ALLEGRO_EVENT_MOUSE_BUTTON_UP, last.first, last.second, button);
        return taken;
    }
    /* Screen point of output fractions (fx, fy) of the shown frame. */
    std::pair<float, float> at(float fx, float fy) const
    {
        // Uses the rectangle as last read into the fields, so a test whose picture may have moved
        // must call ui_develop_image_rect again first.
        return {left + fx * W, top + fy * H};
    }
    void set_edit(void (*fn)(EDIT_PARAMS *))
    {
        // fn works on a copy, which then goes through ui_develop_change like any other edit. As fn
        // is a plain function pointer, the lambdas given to it cannot capture anything.
        EDIT_PARAMS e = *ui_develop_edit();
        fn(&e);
        ui_develop_change(app, &e, 0);
        ui_develop_quick_render();
    }
    std::string path;
    float left = 0, top = 0, W = 0, H = 0;
};

} // namespace

TEST_F(Mouse, PointerShapes)
{
    EXPECT_EQ(ui_develop_hit_test(200, 150), 0);
    EXPECT_EQ(ui_develop_hit_test(-5, 150), 0) << "outside the view";
    ui_develop_set_compare(app, 1);
    // The line can be grabbed a little to either side: 5 pixels away still counts, 9 no longer
    // does.
    EXPECT_EQ(ui_develop_hit_test(left + W / 2 + 5, 150), 3) << "on the split line";
    EXPECT_EQ(ui_develop_hit_test(left + W / 2 + 9, 150), 0);
    ui_develop_set_compare(app, 0);
    ui_develop_set_pick_white(app, 1);
    EXPECT_EQ(ui_develop_hit_test(200, 150), 1);
    EXPECT_EQ(ui_develop_hit_test(200, top / 2), 0) << "above the image";
    ui_develop_set_straighten(app, 1);
    EXPECT_EQ(ui_develop_hit_test(200, 150), 2);
    ui_develop_set_straighten(app, 0);
    ui_develop_cancel_pick(app);

    ui_develop_set_crop_mode(app, 1);
    ui_develop_quick_render();
    // at() below relies on these fields, so they are read again now that the crop tool is on.
    ASSERT_TRUE(ui_develop_image_rect(&left, &top, &W, &H));
    EXPECT_EQ(ui_develop_hit_test(200, 150), 2) << "no crop yet";
    set_edit([](EDIT_PARAMS *e) { e->crop = {0.25f, 0.25f, 0.5f, 0.5f}; });
    const struct {
        float fx, fy;
        // Inside the crop the code is 3 (move) and outside it 2 (draw a new one). On the border it
        // is 4 plus a mask of edges: 1 left, 2 right, 4 top, 8 bottom. The top-left corner is
        // therefore 4 + 1 + 4 = 9 and the bottom-right 4 + 2 + 8 = 14.
        int code;
    } cases[] = {{0.5f, 0.5f, 3},       {0.1f, 0.1f, 2},       {0.25f, 0.5f, 4 + 1}, {0.75f, 0.5f, 4 + 2},
                 {0.5f, 0.25f, 4 + 4},  {0.5f, 0.75f, 4 + 8},  {0.25f, 0.25f, 4 + 5}, {0.75f, 0.75f, 4 + 10}};
    for (const auto &c : cases) {
        auto p = at(c.fx, c.fy);
        EXPECT_EQ(ui_develop_hit_test(p.first, p.second), c.code) << c.fx << "," << c.fy;
    }
    float ex, ey;
    // Takes the same edge mask without the 4: left and bottom give the corner at (0.25, 0.75). A
    // mask with neither left nor right gives the middle in x, as the call with 0 shows.
    ASSERT_TRUE(ui_develop_crop_edge_pos(1 | 8, &ex, &ey));
    EXPECT_NEAR(ex, at(0.25f, 0).first, 0.01);
    EXPECT_NEAR(ey, at(0, 0.75f).second, 0.01);
    ASSERT_TRUE(ui_develop_crop_edge_pos(0, &ex, &ey));
    EXPECT_NEAR(ex, at(0.5f, 0).first, 0.01);
}

TEST_F(Mouse, AStraightenLineAddsItsAngleReadFromTheNearerAxis)
{
    // The angle is folded to the nearer axis, then added to the start and held to 45 either way. A
    // line at 60 degrees is nearer to upright, so it gives 60 - 90 = -30; one at -150 is the same
    // line as 30. From 40, a further 30 would make 70 and stops at 45. The 9 pixel line is too
    // short and leaves the 5 as it was.
    const struct {
        float start, degrees, length, want;
        const char *status;
    } cases[] = {
        {0, 30, 120, 30, "straightened to 30.00 degrees"},
        {0, 60, 120, -30, "straightened to -30.00 degrees"},
        {0, -150, 120, 30, "straightened to 30.00 degrees"},
        {40, 30, 120, 45, "straightened to 45.00 degrees"},
        {-40, -30, 120, -45, "straightened to -45.00 degrees"},
        {5, 30, 9, 5, "draw a longer line along something that should be level"},
    };
    for (const auto &c : cases) {
        const float start = c.start;
        EDIT_PARAMS e = *ui_develop_edit();
        e.straighten = start;
        ui_develop_change(app, &e, 0);
        ui_develop_quick_render();
        ui_develop_set_straighten(app, 1);
        ASSERT_EQ(ui_develop_straighten(), 1);
        const float a = c.degrees * (float)M_PI / 180.0f;
        const float x0 = 200, y0 = 150, x1 = x0 + c.length * cosf(a), y1 = y0 + c.length * sinf(a);
        // Even the line that is too short has its four events taken.
        EXPECT_EQ(drag({{x0, y0}, {(x0 + x1) / 2, (y0 + y1) / 2}, {x1, y1}}), 4);
        EXPECT_NEAR(ui_develop_edit()->straighten, c.want, 0.6) << c.degrees;
        if (c.length < 10) {
            EXPECT_STREQ(app->status, c.status);
        } else {
            char want[64]; /* the pointer's whole pixels make 29.98 of 30 */
            snprintf(want, sizeof want, "straightened to %.2f degrees", ui_develop_edit()->straighten);
            EXPECT_STREQ(app->status, want) << c.degrees;
        }
        EXPECT_EQ(ui_develop_straighten(), 0) << "one line only";
    }
}

TEST_F(Mouse, TheSplitLineIsDraggedAndStopsAtEitherEnd)
{
    ui_develop_set_compare(app, 1);
    EXPECT_FLOAT_EQ(_ui_develop_split(), 0.5f);
    const float sx = left + W / 2;
    // The press lands 3 pixels beside the line, within its reach.
    EXPECT_EQ(drag({{sx + 3, 150}, {left + W * 0.2f, 150}}), 3);
    EXPECT_NEAR(_ui_develop_split(), 0.2f, 0.01);
    EXPECT_EQ(drag({{left + W * 0.2f, 150}, {-300, 150}}), 3);
    EXPECT_FLOAT_EQ(_ui_develop_split(), 0.0f);
    EXPECT_EQ(drag({{left + 1, 150}, {900, 150}}), 3);
    EXPECT_FLOAT_EQ(_ui_develop_split(), 1.0f);
    /* a mode set while the line sits at an end puts it back in the middle */
    ui_develop_set_compare(app, 1);
    EXPECT_FLOAT_EQ(_ui_develop_split(), 0.5f);
}

TEST_F(Mouse, SideBySideTakesClicksAndDoesNothing)
{
    // Zoomed in, the picture is larger than the view and has room to pan, so an unchanged centre
    // really shows that side by side ignored the drag.
    ui_develop_zoom_at(app->gui, 8.0f, 200, 150);
    float cx, cy;
    ASSERT_TRUE(ui_develop_view_centre(&cx, &cy));
    ui_develop_set_compare(app, 2);
    EXPECT_EQ(send(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 200, 150), 1);
    send(ALLEGRO_EVENT_MOUSE_AXES, 120, 90);
    EXPECT_EQ(send(ALLEGRO_EVENT_MOUSE_BUTTON_UP, 120, 90), 1);
    float cx2, cy2;
    ASSERT_TRUE(ui_develop_view_centre(&cx2, &cy2));
    EXPECT_FLOAT_EQ(cx2, cx);
    EXPECT_FLOAT_EQ(cy2, cy);
    EXPECT_EQ(send(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 500, 150), 0) << "outside the view";

    /* without it the same drag pans */
    ui_develop_set_compare(app, 0);
    EXPECT_EQ(drag({{200, 150}, {120, 90}}), 3);
    ASSERT_TRUE(ui_develop_view_centre(&cx2, &cy2));
    const float z = ui_develop_zoom(nullptr);
    // The centre is a fraction of the shown bitmap; times the bitmap's size and the zoom it
    // becomes screen pixels. The pointer went 80 left and 60 up, so the centre moves 80 right and
    // 60 down in the picture.
    EXPECT_NEAR((cx2 - cx) * al_get_bitmap_width(_ui_develop_shown()) * z, 80, 0.01);
    EXPECT_NEAR((cy2 - cy) * al_get_bitmap_height(_ui_develop_shown()) * z, 60, 0.01);
}

TEST_F(Mouse, TheWheelZoomsAboutThePointer)
{
    float z = ui_develop_zoom(nullptr);
    EXPECT_EQ(send(ALLEGRO_EVENT_MOUSE_AXES, 200, 150, 0, 2), 1);
    // Each wheel step multiplies the zoom by 1.2, so two steps give 1.2 * 1.2 = 1.44.
    EXPECT_NEAR(ui_develop_zoom(nullptr), z * 1.44f, 1e-4);
    EXPECT_EQ(send(ALLEGRO_EVENT_MOUSE_AXES, 200, 150, 0, 0), 0) << "a plain move";
    EXPECT_EQ(send(ALLEGRO_EVENT_MOUSE_AXES, 450, 150, 0, 1), 0) << "outside the view";
    EXPECT_EQ(send(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 200, 150, 2), 1) << "a right press opens the grid menu for the loupe's photograph";
}

TEST_F(Mouse, GuidesAreDrawnReplacedAndRemovedKeepingTheCorrection)
{
    ui_develop_set_guides(app, 1);
    EXPECT_EQ(ui_develop_guides(), 0) << "only inside the crop tool";
    ui_develop_set_crop_mode(app, 1);
    ui_develop_quick_render();
    ui_develop_set_guides(app, 1);
    ASSERT_EQ(ui_develop_guides(), 1);

    // About 11 pixels long, which is too short for a guide, yet the events are still taken.
    EXPECT_EQ(drag({{100, 100}, {110, 105}}), 3);
    EXPECT_STREQ(app->status, "draw a longer guide along something that should be upright or level");
    EXPECT_EQ(ui_develop_guide_count(), 0);

    /* a nearly upright line tilted by a few degrees */
    EXPECT_EQ(drag({{200, 60}, {210, 240}}), 3);
    ASSERT_EQ(ui_develop_guide_count(), 1);
    GUIDE_LINE g;
    ASSERT_TRUE(_ui_develop_guide(0, &g));
    EXPECT_EQ(g.vertical, 1u);
    // With no correction made yet, the guide's stored fractions equal those of the screen
    // rectangle: x0 is 200 / 400 = 0.5 and y0 about 43.3 / 266.7 = 0.16.
    EXPECT_NEAR(g.x0, (200 - left) / W, 0.02);
    EXPECT_NEAR(g.y0, (60 - top) / H, 0.02);
    EXPECT_EQ(std::string(app->status).rfind("1 guide(s): vertical tilt ", 0), 0u) << app->status;
    const EDIT_PARAMS corrected = *ui_develop_edit();
    // The tilt, about 3 degrees, may be put right by straightening, by perspective or by both, so
    // the test asks only that their sum is noticeable.
    EXPECT_GT(fabsf(corrected.straighten) + fabsf(corrected.perspective_horizontal), 0.5f);

    /* a right click away from it removes nothing; on it, the guide goes
     * and the correction stays */
    ui_develop_quick_render();
    EXPECT_EQ(send(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 330, 150, 2), 1);
    EXPECT_EQ(ui_develop_guide_count(), 1);
    GEOMETRY_MAP map;
    EDIT_PARAMS whole = *ui_develop_edit();
    // The correction has moved the guide on screen, so its place is worked out through the current
    // geometry. The crop is cleared in the copy because the crop tool shows the whole frame.
    memset(&whole.crop, 0, sizeof whole.crop);
    st_geometry_prepare(&map, &whole, ui_develop_raw()->flip, (float)ui_develop_base_image()->width,
                        (float)ui_develop_base_image()->height);
    float x0, y0, x1, y1;
    ASSERT_TRUE(ui_develop_guide_on_screen(&map, &g, &x0, &y0, &x1, &y1));
    // Three pixels beside the middle of the guide still counts as on it.
    EXPECT_EQ(send(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, (x0 + x1) / 2 + 3, (y0 + y1) / 2, 2), 1);
    EXPECT_EQ(ui_develop_guide_count(), 0);
    EXPECT_STREQ(app->status, "guide removed; the correction is kept");
    EXPECT_TRUE(edit_params_equal(ui_develop_edit(), &corrected));

    /* a fifth guide pushes out the first */
    const float xs[5] = {60, 120, 180, 240, 300};
    for (float x : xs) drag({{x, 50}, {x + 4, 250}});
    ASSERT_EQ(ui_develop_guide_count(), 4);
    ASSERT_TRUE(_ui_develop_guide(0, &g));
    // 90 lies midway between the first two lines drawn, at 60 and 120, which leaves room for the
    // small shifts the corrections cause.
    EXPECT_GT(g.x0, (90 - left) / W) << "the guide at 60 went";

    /* leaving the crop tool forgets them */
    ui_develop_set_crop_mode(app, 0);
    EXPECT_EQ(ui_develop_guides(), 0);
    EXPECT_EQ(ui_develop_guide_count(), 0);
}

TEST_F(Mouse, ACornerDragWithTheFramesAspectKeepsItAndStopsAtTheFrame)
{
    ui_develop_set_crop_mode(app, 1);
    ui_develop_set_crop_aspect(1.5f); /* 3:2 in a 3:2 frame: w = h in fractions */
    ui_develop_quick_render();
    auto corner = at(1, 1);
    // No crop is set, yet the frame's own corner can be grabbed as if the crop were the whole
    // frame. The top-left corner then stays at 0, 0, where a newly drawn crop would hang from the
    // press instead.
    EXPECT_EQ(send(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, corner.first - 2, corner.second - 2), 1);
    auto p = at(0.6f, 0.8f);
    EXPECT_EQ(send(ALLEGRO_EVENT_MOUSE_AXES, p.first, p.second), 1);
    // Read before the button is released: the edit follows each move.
    EDIT_CROP c = ui_develop_edit()->crop;
    EXPECT_NEAR(c.w, c.h, 1e-5);
    EXPECT_NEAR(c.w, 0.8f, 0.01) << "the larger of the two";
    EXPECT_FLOAT_EQ(c.x, 0);
    EXPECT_FLOAT_EQ(c.y, 0);
    send(ALLEGRO_EVENT_MOUSE_AXES, 2000, 2000);
    c = ui_develop_edit()->crop;
    EXPECT_NEAR(c.w, 1.0f, 1e-5);
    EXPECT_NEAR(c.h, 1.0f, 1e-5);
    send(ALLEGRO_EVENT_MOUSE_BUTTON_UP, 2000, 2000);

    /* from a smaller crop the top-left corner dragged far out stops at the
     * frame's top and left */
    set_edit([](EDIT_PARAMS *e) { e->crop = {0.4f, 0.3f, 0.4f, 0.4f}; });
    // The opposite corner stays at (0.8, 0.7), which leaves 0.8 of room to the left and 0.7
    // upwards. With equal fractions the smaller room wins, so the crop ends 0.7 by 0.7 with its
    // top on the frame's.
    auto tl = at(0.4f, 0.3f);
    EXPECT_EQ(drag({{tl.first, tl.second}, {-900, -900}}), 3);
    c = ui_develop_edit()->crop;
    EXPECT_NEAR(c.w, c.h, 1e-5);
    EXPECT_GE(c.x, -1e-6);
    EXPECT_GE(c.y, -1e-6);
    EXPECT_NEAR(c.x + c.w, 0.8f, 1e-4) << "the opposite corner stays";
    EXPECT_NEAR(c.y + c.h, 0.7f, 1e-4);
    EXPECT_NEAR(c.h, 0.7f, 1e-4);
}

TEST_F(Mouse, AnEdgeDragNeverMakesTheCropNarrowerOrLowerThanTheMinimum)
{
    ui_develop_set_crop_mode(app, 1);
    ui_develop_quick_render();
    set_edit([](EDIT_PARAMS *e) { e->crop = {0.2f, 0.2f, 0.5f, 0.5f}; });
    auto l = at(0.2f, 0.45f);
    drag({{l.first, l.second}, {2000, l.second}});
    EDIT_CROP c = ui_develop_edit()->crop;
    EXPECT_NEAR(c.w, 0.02f, 1e-5);
    // The right edge stays at 0.2 + 0.5 = 0.7 and the least width is 0.02, so the left edge stops
    // at 0.68.
    EXPECT_NEAR(c.x, 0.68f, 1e-5);
    // The crop is now 0.02 wide, from 0.68 to 0.70, so its top edge has to be taken at 0.69.
    auto t = at(0.69f, 0.2f);
    drag({{t.first, t.second}, {t.first, 2000}});
    c = ui_develop_edit()->crop;
    EXPECT_NEAR(c.h, 0.02f, 1e-5);
    EXPECT_NEAR(c.y, 0.68f, 1e-5);
    /* the right edge dragged out stops at the frame */
    set_edit([](EDIT_PARAMS *e) { e->crop = {0.2f, 0.2f, 0.5f, 0.5f}; });
    auto r = at(0.7f, 0.45f);
    drag({{r.first, r.second}, {5000, r.second}});
    c = ui_develop_edit()->crop;
    EXPECT_NEAR(c.x + c.w, 1.0f, 1e-5);
    EXPECT_NEAR(c.h, 0.5f, 1e-5);
}

TEST_F(Mouse, ANewCropDrawnRightToLeftWithAnAspectHangsLeftOfTheAnchor)
{
    ui_develop_set_crop_mode(app, 1);
    ui_develop_quick_render();
    // A small crop out of the way: the press at (0.8, 0.5) falls outside it and draws a new crop,
    // where a press inside would move the old one.
    set_edit([](EDIT_PARAMS *e) { e->crop = {0.0f, 0.0f, 0.2f, 0.2f}; });
    ui_develop_set_crop_aspect(1.5f);
    auto a = at(0.8f, 0.5f), p = at(0.5f, 0.6f);
    EXPECT_EQ(drag({{a.first, a.second}, {p.first, p.second}}), 3);
    EDIT_CROP c = ui_develop_edit()->crop;
    // The pointer went 0.3 across and 0.1 down. The larger one sets the size, so the crop is 0.3
    // by 0.3 and spans 0.5 to 0.8 in both directions.
    EXPECT_NEAR(c.w, 0.3f, 0.006);
    EXPECT_NEAR(c.h, c.w, 1e-5);
    EXPECT_NEAR(c.x + c.w, 0.8f, 0.006) << "right edge at the anchor";
    EXPECT_NEAR(c.y, 0.5f, 0.006) << "below the anchor, as the pointer is";

    /* free: the rectangle between the two points; moved, it stays inside */
    ui_develop_set_crop_aspect(0);
    a = at(0.9f, 0.9f);
    p = at(0.6f, 0.5f);
    drag({{a.first, a.second}, {p.first, p.second}});
    c = ui_develop_edit()->crop;
    EXPECT_NEAR(c.x, 0.6f, 0.006);
    EXPECT_NEAR(c.y, 0.5f, 0.006);
    EXPECT_NEAR(c.w, 0.3f, 0.006);
    EXPECT_NEAR(c.h, 0.4f, 0.006);
    auto m = at(0.7f, 0.7f);
    drag({{m.first, m.second}, {m.first + 1000, m.second + 1000}});
    c = ui_develop_edit()->crop;
    EXPECT_NEAR(c.x + c.w, 1.0f, 1e-5);
    EXPECT_NEAR(c.y + c.h, 1.0f, 1e-5);
    EXPECT_NEAR(c.w, 0.3f, 0.006);
}

TEST_F(Mouse, CropDragsAreOneStepAndCancellingPutsBackTheCropItWasEnteredWith)
{
    set_edit([](EDIT_PARAMS *e) { e->crop = {0.1f, 0.1f, 0.6f, 0.6f}; });
    // Counted after the crop above was set, so that change is not among the steps the drags add.
    const int steps = edit_history_count(ui_develop_history());
    ui_develop_set_crop_mode(app, 1);
    ui_develop_quick_render();
    ASSERT_TRUE(ui_develop_image_rect(&left, &top, &W, &H));
    for (int i = 0; i < 3; i++) {
        auto m = at(0.4f, 0.4f);
        drag({{m.first, m.second}, {m.first + 10 * (i + 1), m.second + 5}});
    }
    // The three drags move it by 10, 20 and 30 pixels: 60 / 400 = 0.15 on top of the 0.1 it began
    // with.
    EXPECT_GT(ui_develop_edit()->crop.x, 0.15f);
    EXPECT_EQ(edit_history_count(ui_develop_history()), steps + 1);
    /* a right click in the tool opens nothing and is left to the toolkit */
    EXPECT_EQ(send(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 200, 150, 2), 0);
    EXPECT_EQ(send(ALLEGRO_EVENT_MOUSE_BUTTON_UP, 200, 150, 2), 0);

    ui_develop_crop_cancel(app);
    EXPECT_EQ(ui_develop_crop_mode(), 0);
    EXPECT_FLOAT_EQ(ui_develop_edit()->crop.x, 0.1f);
    EXPECT_FLOAT_EQ(ui_develop_edit()->crop.w, 0.6f);
    EXPECT_EQ(edit_history_count(ui_develop_history()), steps + 1) << "the drags and the cancel: one kind-9 step";
    EXPECT_EQ(app->relayout, 1);
}

TEST_F(Mouse, APressOnAnotherWindowsWidgetOverTheLoupeIsLeftToTheToolkit)
{
    const int other = q_gui_add_window(app->gui, "Over", 100, 100, 120, 80);
    ASSERT_GE(other, 0);
    const int button = q_gui_add_button(app->gui, other, "Press", 0, 0, 100, 50, 0, nullptr, nullptr);
    ASSERT_GE(button, 0);
    ALLEGRO_EVENT ev;
    memset(&ev, 0, sizeof ev);
    ev.type = ALLEGRO_EVENT_MOUSE_AXES;
    ev.mouse.x = 130;
    ev.mouse.y = 140;
    // The toolkit has to see the pointer move first, since the loupe's answer depends on which
    // widget is hovered. The point lies on the photograph too, so without the button above it the
    // press would be taken.
    q_gui_process_event(app->gui, &ev);
    ASSERT_EQ(q_gui_hovered_widget(app->gui), button);
    EXPECT_EQ(send(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 130, 140), 0);
    EXPECT_EQ(send(ALLEGRO_EVENT_MOUSE_AXES, 130, 140, 0, 1), 0) << "nor the wheel";
    EXPECT_EQ(send(ALLEGRO_EVENT_MOUSE_BUTTON_UP, 130, 140), 0);
}
