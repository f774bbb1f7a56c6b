/* The loupe's local tools, pickers and mark handles on a 96 x 64 photograph
 * fitted into a 400 x 300 view, driven by mouse events: spots placed,
 * hit, dragged and removed; a radial region's handle; brush strokes and
 * the full brush; the white-balance sample rule on small images; the
 * pickers; and the handles of the host's fixture plug-in "alpha-one" (its
 * mark sits at (slider 2, 0.25), slider 3 wide and 0.1 high, and a drag
 * moves slider 2 to the mark's new left edge). */
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>

#include "develop_fixture.h"
#include "dng_writer.h"
#include "edit/edit_history.h"
#include "edit/edit_params.h"
#include "pipe/pipe_image.h"
#include "plugin/plugin_host.h"

namespace {

// Shared fixture: a 96 x 64 photograph opened in a 400 x 300 view, with helpers that turn
// positions given as fractions of the image into mouse events. The tests speak in those fractions,
// so they do not depend on where the fit puts the picture.
class Local : public DevelopTest {
protected:
    // The view is set before the photograph is opened, and the rectangle and base image are read
    // only once the state is 2. A 3:2 picture in this 4:3 view is 400 wide and about 267 high,
    // which leaves a strip of roughly 17 pixels above and below it.
    void SetUp() override
    {
        DevelopTest::SetUp();
        _ui_develop_set_view(0, 0, 400, 300);
        app->settings.lens_auto_new = 0;
        ASSERT_EQ(ui_develop_open(app, dng("l.dng", 96, 64).c_str()), 0) << ui_develop_title();
        ASSERT_EQ(ui_develop_state(), 2);
        ASSERT_TRUE(ui_develop_image_rect(&left, &top, &W, &H));
        ASSERT_NE(ui_develop_base_image(), nullptr);
        bw0 = (float)ui_develop_base_image()->width;
        bh0 = (float)ui_develop_base_image()->height;
    }
    // Sends a button release first, so that a test which stopped with the button held does not
    // pass that state on to the next one. The modes are switched off while the app still exists,
    // and the plug-ins are unloaded last, only when load_alpha got as far as setting its flag.
    void TearDown() override
    {
        ALLEGRO_EVENT up;
        memset(&up, 0, sizeof up);
        up.type = ALLEGRO_EVENT_MOUSE_BUTTON_UP;
        up.mouse.button = 1;
        ui_develop_track_button(&up);
        ui_develop_set_spot_mode(app, 0, 0);
        ui_develop_set_region_mode(app, 0);
        DevelopTest::TearDown();
        if (plugins) plugin_host_unload();
    }
    // Feeds one event through both entry points in order: the button tracker first, then the
    // loupe's mouse handler, whose return value comes back (1 when the event was taken). Positions
    // are rounded to whole pixels, about 0.0025 of the width each, which is why the tests compare
    // dragged positions with a tolerance.
    int send(int type, float x, float y, int button = 1)
    {
        ALLEGRO_EVENT ev;
        memset(&ev, 0, sizeof ev);
        ev.type = type;
        ev.mouse.x = (int)lroundf(x);
        ev.mouse.y = (int)lroundf(y);
        ev.mouse.button = (unsigned)button;
        ui_develop_track_button(&ev);
        return ui_develop_mouse(app, &ev);
    }
    int press(float fx, float fy, int button = 1) { return send(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, sx(fx), sy(fy), button); }
    int move(float fx, float fy) { return send(ALLEGRO_EVENT_MOUSE_AXES, sx(fx), sy(fy)); }
    int release(float fx, float fy, int button = 1)
    {
        return send(ALLEGRO_EVENT_MOUSE_BUTTON_UP, sx(fx), sy(fy), button);
    }
    // From a fraction of the image to a view coordinate: with left 0 and W 400, 0.3 becomes 120.
    // Values outside 0 to 1 would land beside the picture.
    float sx(float fx) const { return left + fx * W; }
    float sy(float fy) const { return top + fy * H; }
    // Changes a copy of the current edit and hands it over through ui_develop_change, the same
    // call the tests use for any other change. The history break and the quick render afterwards
    // settle that change before the test sends its first event.
    void set_edit(const std::function<void(EDIT_PARAMS &)> &fn)
    {
        EDIT_PARAMS *e = new EDIT_PARAMS(*ui_develop_edit());
        fn(*e);
        ui_develop_change(app, e, 0);
        delete e;
        ui_develop_history_break();
        ui_develop_quick_render();
    }
    const EDIT_PARAMS *edit() { return ui_develop_edit(); }
    // Copies the named fixture libraries into a plug-in folder under this test's own directory and
    // loads that folder. The count must match the list, so a library that fails to load shows up
    // here and not as a missing handle later.
    void load_alpha(std::initializer_list<const char *> libs = {"fx_good.so"})
    {
        const std::string folder = dir + "/plugins";
        std::filesystem::create_directories(folder);
        for (const char *lib : libs)
            std::filesystem::copy_file(std::string(VELT_PLUGIN_FIXTURES) + "/" + lib, folder + "/" + lib);
        const char *folders[] = {folder.c_str()};
        ASSERT_EQ(plugin_host_load_folders(folders, 1), (int)libs.size());
        plugins = 1;
    }
    // The image rectangle in view pixels, and the size of the base image in its own pixels. Brush
    // spacing and region radii are worked out from the second pair, not from the screen.
    float left = 0, top = 0, W = 0, H = 0, bw0 = 0, bh0 = 0;
    // Set once load_alpha has succeeded; TearDown unloads the host only then.
    int plugins = 0;
};

EDIT_SPOT spot_at(int kind, float x, float y, float radius)
{
    EDIT_SPOT s;
    edit_spot_init(&s, (unsigned)kind);
    s.x = x;
    s.y = y;
    s.radius = radius;
    return s;
}

} // namespace

// ---- spots ----

TEST(LocalRules, NewSpotsTakeTheSelectedOnesSizesAndTheirSourceInsideTheFrame)
{
    // The selected spot has a different kind and place from the ones made below, so only its
    // radius, feather and opacity can explain a match.
    EDIT_SPOT like = spot_at(EDIT_SPOT_REDEYE, 0.1f, 0.1f, 0.12f);
    like.feather = 0.2f;
    like.opacity = 0.6f;
    // The source lies half a radius to the right of the spot, or to the left when that would leave
    // the frame: at u 0.99 with radius 0.05, 0.99 + 0.025 is 1.015, so it becomes 0.965. With the
    // copied radius 0.12, 0.3 gives 0.36.
    const struct {
        int kind;
        float u;
        const EDIT_SPOT *like;
        float radius, source_x;
    } cases[] = {
        {EDIT_SPOT_HEAL, 0.99f, nullptr, 0.05f, 0.965f}, /* u + r/2 would pass 1 */
        {EDIT_SPOT_CLONE, 0.5f, nullptr, 0.05f, 0.525f},
        {EDIT_SPOT_SPOT, 0.5f, nullptr, 0.05f, 0.0f},     /* no source */
        {EDIT_SPOT_HEAL, 0.3f, &like, 0.12f, 0.36f},
    };
    for (const auto &c : cases) {
        EDIT_SPOT s;
        ui_develop_new_spot(&s, c.kind, c.u, 0.4f, c.like);
        EXPECT_EQ(s.kind, c.kind);
        EXPECT_FLOAT_EQ(s.radius, c.radius);
        EXPECT_FLOAT_EQ(s.source_x, c.source_x) << c.kind << " at " << c.u;
        // A source sits level with its spot, at the v of 0.4 passed in; a kind without a source
        // keeps 0 in both coordinates, so source_x tells the two cases apart.
        EXPECT_FLOAT_EQ(s.source_y, c.source_x > 0 ? 0.4f : 0.0f);
        if (c.like) {
            EXPECT_FLOAT_EQ(s.feather, 0.2f);
            EXPECT_FLOAT_EQ(s.opacity, 0.6f);
        }
    }
}

TEST(LocalRules, TheLaterOfTwoOverlappingSpotsIsHitAndAHealSourceCounts)
{
    EDIT_PARAMS *e = new EDIT_PARAMS;
    edit_params_init(e);
    // On 96 x 64 a radius of 0.2 is 0.2 of half the shorter side, 6.4 pixels. The centres are at x
    // 48 and 52.8, so the circles overlap widely.
    EDIT_SPOT a = spot_at(EDIT_SPOT_SPOT, 0.5f, 0.5f, 0.2f), b = spot_at(EDIT_SPOT_HEAL, 0.55f, 0.5f, 0.2f);
    b.source_x = 0.2f;
    b.source_y = 0.3f;
    edit_spot_add(e, &a);
    edit_spot_add(e, &b);
    // The first point is at x 49.92, 1.9 pixels from the first spot and 2.9 from the second, yet
    // the second is expected: the order in the list decides, not the distance. In which, 1 stands
    // for the spot itself, 2 for its source and 0 for a miss.
    const struct {
        float u, v;
        int hit, which;
    } cases[] = {
        {0.52f, 0.5f, 1, 1}, /* inside both */
        {0.46f, 0.5f, 0, 1}, /* only the first: 3.8 px from it, 8.6 px from the second, radius 6.4 px */
        {0.2f, 0.3f, 1, 2},  /* the heal spot's source */
        {0.9f, 0.9f, -1, 0},
    };
    for (const auto &c : cases) {
        int which = 0;
        EXPECT_EQ(ui_develop_spot_hit(e, 96, 64, c.u, c.v, &which), c.hit) << c.u << "," << c.v;
        EXPECT_EQ(which, c.which) << c.u << "," << c.v;
    }
    delete e;
}

TEST_F(Local, SpotsArePlacedSelectedDraggedAndRemovedByTheRightButton)
{
    ui_develop_set_spot_mode(app, 1, EDIT_SPOT_HEAL);
    /* a right click on empty image is taken and does nothing */
    EXPECT_EQ(press(0.3f, 0.3f, 2), 1);
    // The right press was taken but began no drag, so its release is left for others.
    EXPECT_EQ(release(0.3f, 0.3f, 2), 0);
    EXPECT_EQ(edit()->layer_count, 0);

    /* a new heal spot goes straight into a source drag */
    EXPECT_EQ(press(0.3f, 0.5f), 1);
    ASSERT_EQ(edit()->layer_count, 1);
    EXPECT_EQ(ui_develop_selected_spot(), 0);
    // The move carries the source and not the spot: source_x and source_y follow to (0.7, 0.2)
    // while x stays at 0.3, where the press was.
    EXPECT_EQ(move(0.7f, 0.2f), 1);
    EXPECT_EQ(release(0.7f, 0.2f), 1);
    EXPECT_NEAR(edit()->layers[0].source_x, 0.7f, 0.01f);
    EXPECT_NEAR(edit()->layers[0].source_y, 0.2f, 0.02f);
    EXPECT_NEAR(edit()->layers[0].x, 0.3f, 0.01f);

    /* a second spot, another kind, takes the selected one's sizes */
    set_edit([](EDIT_PARAMS &e) {
        e.layers[0].radius = 0.1f;
        e.layers[0].opacity = 0.4f;
    });
    ui_develop_set_spot_mode(app, 1, EDIT_SPOT_SPOT);
    // Spot 0 has to be the selected one at the press, because its radius 0.1 and opacity 0.4 are
    // what the new spot is checked for.
    ui_develop_select_spot(0);
    // This place is clear of the first spot at (0.3, 0.5) and of its source at (0.7, 0.2), so the
    // press adds a spot instead of picking one up.
    EXPECT_EQ(press(0.6f, 0.8f), 1);
    EXPECT_EQ(release(0.6f, 0.8f), 1);
    ASSERT_EQ(edit()->layer_count, 2);
    EXPECT_EQ(edit()->layers[1].kind, EDIT_SPOT_SPOT);
    EXPECT_FLOAT_EQ(edit()->layers[1].radius, 0.1f);
    EXPECT_FLOAT_EQ(edit()->layers[1].opacity, 0.4f);

    /* a right click on the first spot's source removes it */
    EXPECT_EQ(press(0.7f, 0.2f, 2), 1);
    ASSERT_EQ(edit()->layer_count, 1);
    // The second spot has moved down from index 1 to 0. The selection is cleared, so it does not
    // slide onto the spot that took the removed one's index.
    EXPECT_EQ(edit()->layers[0].kind, EDIT_SPOT_SPOT);
    EXPECT_EQ(ui_develop_selected_spot(), -1);
}

TEST_F(Local, AFullEditRefusesAnotherSpot)
{
    // Fills the list with tiny spots in one corner, far from the press at (0.6, 0.6), so that the
    // press is an attempt to add and not a hit on an existing spot.
    set_edit([](EDIT_PARAMS &e) {
        for (int i = 0; i < EDIT_MAX_SPOTS; i++) {
            EDIT_SPOT s = spot_at(EDIT_SPOT_SPOT, 0.05f, 0.05f, 0.01f);
            edit_spot_add(&e, &s);
        }
    });
    ui_develop_set_spot_mode(app, 1, EDIT_SPOT_SPOT);
    // The press counts as taken even though nothing is added; the refusal shows only in the
    // unchanged count and the status line.
    EXPECT_EQ(press(0.6f, 0.6f), 1);
    EXPECT_EQ(edit()->layer_count, EDIT_MAX_SPOTS);
    EXPECT_STREQ(app->status, "this photograph has as many corrections as it can hold");
}

// ---- regions and the brush ----

TEST_F(Local, ARadialsFirstRadiusDraggedStraightUpTurnsItToMinusNinety)
{
    set_edit([](EDIT_PARAMS &e) {
        EDIT_REGION *r = new EDIT_REGION;
        edit_region_init(r, EDIT_REGION_RADIAL);
        r->x0 = r->y0 = 0.5f;
        edit_region_add(&e, r);
        delete r;
    });
    ui_develop_set_region_mode(app, 1);
    ui_develop_select_region(app, 0);
    float hx, hy;
    ASSERT_TRUE(ui_develop_region_handle_pos(5, &hx, &hy));
    // The handle position is already in view coordinates, so it goes to send directly; press would
    // scale it a second time.
    EXPECT_EQ(send(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, hx, hy), 1);
    EXPECT_EQ(move(0.5f, 0.1f), 1);
    EXPECT_EQ(release(0.5f, 0.1f), 1);
    // Image y grows downwards, so a radius that points straight up from the centre has the angle
    // -90.
    EXPECT_NEAR(edit()->regions[0].angle, -90.0f, 0.5f);
    // The drag ends 0.4 of the height above the centre, and rx is measured in halves of the
    // shorter side. In a landscape picture that is 0.4 / 0.5 = 0.8.
    EXPECT_NEAR(edit()->regions[0].rx, 0.4f * bh0 / (std::min(bw0, bh0) / 2.0f), 0.05f);
    /* a press on empty image with a drawn region selected is not the tool's */
    EXPECT_EQ(press(0.05f, 0.95f), 1); /* panning takes it */
    // The press on empty image must not drop the selection.
    EXPECT_EQ(ui_develop_selected_region(), 0);
}

TEST_F(Local, BrushStrokesLayOneDabASpacingAndTheFullRegionEndsTheStroke)
{
    set_edit([](EDIT_PARAMS &e) {
        EDIT_REGION *r = new EDIT_REGION;
        edit_region_init(r, EDIT_REGION_BRUSH);
        edit_region_add(&e, r);
        delete r;
    });
    ui_develop_set_region_mode(app, 1);
    ui_develop_select_region(app, 0);
    ui_develop_set_brush(0.4f, 0.5f);
    // The same spacing worked out by hand: 0.3 of the brush radius, itself 0.4 of half the shorter
    // side, and at least one pixel. With a base image of 96 x 64 it is 32 x 0.4 x 0.3 = 3.84
    // pixels.
    const double spacing = std::max(1.0, std::min(bw0, bh0) * 0.5 * 0.4 * 0.3);

    EXPECT_EQ(press(0.3f, 0.5f), 1);
    ASSERT_EQ(edit()->regions[0].dab_count, 1);
    // Copied by value, since the edit goes on changing while the later steps still need the first
    // dab's place.
    const EDIT_DAB first = edit()->regions[0].dabs[0];
    EXPECT_FLOAT_EQ(first.strength, 0.5f);
    EXPECT_FLOAT_EQ(first.radius, 0.4f);
    /* a stroke ten spacings long, straight from the first dab */
    EDIT_REGION *r = new EDIT_REGION(edit()->regions[0]);
    EXPECT_EQ(ui_develop_brush_stroke(r, (float)(first.x + 10 * spacing / bw0), first.y, 0), 10);
    // The ten new dabs come on top of the one the press laid, so the last has index 10 and lies
    // ten spacings from the first.
    EXPECT_EQ(r->dab_count, 11);
    EXPECT_NEAR(r->dabs[10].x, first.x + 10 * spacing / bw0, 1e-5);
    /* less than a spacing further lays nothing */
    EXPECT_EQ(ui_develop_brush_stroke(r, (float)(first.x + 10.5 * spacing / bw0), first.y, 0), 0);
    delete r;
    EXPECT_EQ(release(0.3f, 0.5f), 1);

    /* the right button erases */
    EXPECT_EQ(press(0.6f, 0.5f, 2), 1);
    EXPECT_EQ(move(0.9f, 0.5f), 1);
    EXPECT_EQ(release(0.9f, 0.5f, 2), 1);
    const EDIT_REGION &after = edit()->regions[0];
    // The drag is 0.3 of the width, about 0.45 of the height, with a spacing of 0.06 of the
    // height, so some seven dabs follow the press. The check keeps the loop below from passing on
    // an almost empty list.
    ASSERT_GT(after.dab_count, 3);
    // Index 0 is the painted dab from the left button and is skipped. Erasing is stored as a dab
    // with the brush strength negated, here -0.5.
    for (int i = 1; i < after.dab_count; i++) EXPECT_FLOAT_EQ(after.dabs[i].strength, -0.5f) << i;

    /* 511 dabs: the press lays the 512th, the first move's next one is refused */
    set_edit([](EDIT_PARAMS &e) {
        EDIT_REGION &g = e.regions[0];
        // Empties the region first, so that the dabs of the strokes above do not count towards the
        // 511.
        g.dab_count = 0;
        for (int i = 0; i < 511; i++) {
            EDIT_DAB d = {0.1f, 0.1f, 0.05f, 1.0f};
            edit_region_add_dab(&g, &d);
        }
    });
    EXPECT_EQ(press(0.2f, 0.5f), 1);
    EXPECT_EQ(edit()->regions[0].dab_count, 512);
    // The move that meets the limit is still taken and reports the full region; only the one after
    // it comes back as 0.
    EXPECT_EQ(move(0.8f, 0.5f), 1);
    EXPECT_STREQ(app->status, "this brush region is full; make another Brush region to paint more");
    EXPECT_EQ(edit()->regions[0].dab_count, 512);
    /* the stroke has ended: further moves paint nothing */
    EXPECT_EQ(move(0.5f, 0.2f), 0);
}

// ---- pickers ----

TEST(LocalRules, TheWhiteSampleRefusesMoreThanHalfClippedCountingOnlyWhatLiesInside)
{
    // At 20 x 20 the sampled block of 7 x 7 can lie wholly inside or be cut by an edge.
    PIPE_IMAGE *img = pipe_image_new(20, 20);
    ASSERT_NE(img, nullptr);
    /* clips n pixels of the 7 x 7 block around (cx, cy) that lie inside */
    auto fill = [&](int cx, int cy, int n) {
        // Every pixel goes back to a mid grey first, so clipped pixels from the previous case do
        // not add up.
        for (uint32_t i = 0; i < 20u * 20u * 3u; i++) img->rgb[i] = 0.4f;
        for (int y = cy - 3; y <= cy + 3 && n > 0; y++)
            for (int x = cx - 3; x <= cx + 3 && n > 0; x++) {
                // Positions outside the image are passed over without using up n, so n is exactly
                // the number of clipped pixels inside.
                if (x < 0 || y < 0 || x >= 20 || y >= 20) continue;
                // Only the green value is raised: one channel near 1 is enough for the pixel to
                // count as clipped.
                img->rgb[(y * 20 + x) * 3 + 1] = 0.99f;
                n--;
            }
    };
    // The cases sit on both sides of one half. Of 49 pixels, 25 are refused and 24 accepted. At
    // the top edge rows 0 to 3 remain, 4 x 7 = 28 pixels: exactly half, 14, still passes and 15
    // does not. Counting against 49 there would let 15 through.
    const struct {
        int cx, cy, clipped, want;
    } cases[] = {
        {10, 10, 25, -1}, {10, 10, 24, 1}, /* 49 inside */
        {10, 0, 14, 1},   {10, 0, 15, -1}, /* the top edge: 28 inside */
    };
    for (const auto &c : cases) {
        fill(c.cx, c.cy, c.clipped);
        float mean[3];
        // The added 0.5 aims at the middle of the pixel: (10 + 0.5) / 20 = 0.525, which falls in
        // pixel 10.
        EXPECT_EQ(ui_develop_white_sample(img, (c.cx + 0.5f) / 20, (c.cy + 0.5f) / 20, mean), c.want)
            << c.clipped << " clipped at " << c.cx << "," << c.cy;
    }
    // An almost black image has its own result, -2, distinct from the -1 for clipping.
    for (uint32_t i = 0; i < 20u * 20u * 3u; i++) img->rgb[i] = 0.00005f;
    float mean[3];
    EXPECT_EQ(ui_develop_white_sample(img, 0.5f, 0.5f, mean), -2);
    pipe_image_free(&img);
}

TEST_F(Local, APickOnTheBorderOnlySwitchesThePickerOff)
{
    ASSERT_GT(top, 10.0f); /* a 3:2 photograph in a 4:3 view: grey above */
    ui_develop_set_pick_white(app, 1);
    ASSERT_EQ(ui_develop_pick_white(), 1);
    const float temperature = edit()->temperature;
    // A point halfway up the grey strip above the picture. The click is taken and ends the pick,
    // but the temperature must stay exactly as it was.
    EXPECT_EQ(send(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 200, top / 2), 1);
    EXPECT_EQ(ui_develop_pick_white(), 0);
    EXPECT_EQ(edit()->temperature, temperature);
    /* on the image it sets the white balance and says so */
    ui_develop_set_pick_white(app, 1);
    EXPECT_EQ(press(0.5f, 0.5f), 1);
    EXPECT_EQ(ui_develop_pick_white(), 0);
    char want[96];
    // The expected words are built from the values stored in the edit, so the message and the edit
    // are checked against each other.
    snprintf(want, sizeof want, "white balance picked: %.0f K, tint %.1f", edit()->temperature, edit()->tint);
    EXPECT_STREQ(app->status, want);
    EXPECT_GT(edit()->temperature, 1500.0f);
}

TEST_F(Local, TheStatusLineTakesBackAPickOnceTheEditChanges)
{
    // One thing that can happen after a pick, and what the status line should hold then. The step
    // is a plain function pointer, so the lambdas cannot capture and get the app and the picked
    // edit as arguments.
    struct Case {
        const char *what;
        void (*after)(APP_STATE *app, const EDIT_PARAMS &picked);
        const char *want; /* the status line afterwards; NULL: the pick's own words */
    };
    // An empty string means the pick's words were withdrawn. They go when the edit really changes,
    // stay when an equal edit is applied again, and a later message from elsewhere is left alone
    // even though the edit changes after it.
    const Case cases[] = {
        {"Reset",
         [](APP_STATE *app, const EDIT_PARAMS &) {
             EDIT_PARAMS *e = new EDIT_PARAMS();
             edit_params_init(e);
             ui_develop_apply(app, e, 10);
             delete e;
         },
         ""},
        {"undo", [](APP_STATE *app, const EDIT_PARAMS &) { EXPECT_TRUE(ui_develop_undo(app)); }, ""},
        {"another change",
         [](APP_STATE *app, const EDIT_PARAMS &picked) {
             EDIT_PARAMS e = picked;
             e.exposure = 1;
             ui_develop_change(app, &e, 1);
         },
         ""},
        {"the same edit again", [](APP_STATE *app, const EDIT_PARAMS &picked) { ui_develop_change(app, &picked, 0); },
         nullptr},
        {"a word said since",
         [](APP_STATE *app, const EDIT_PARAMS &picked) {
             app_state_set_status(app, "something else");
             EDIT_PARAMS e = picked;
             e.exposure = 1;
             ui_develop_change(app, &e, 1);
         },
         "something else"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the default edit, so the outcome of one does not carry over into
        // the next.
        set_edit([](EDIT_PARAMS &e) { edit_params_init(&e); });
        ui_develop_history_break();
        ui_develop_set_pick_white(app, 1);
        ASSERT_EQ(press(0.5f, 0.5f), 1);
        // A copy of the text, because the status line may be rewritten before the comparison.
        const std::string said = app->status;
        // Makes sure the pick did speak; otherwise the cases that expect an empty line would pass
        // without testing anything.
        ASSERT_EQ(said.rfind("white balance picked: ", 0), 0u) << said;
        // Taken by value, since the step that follows replaces the current edit.
        const EDIT_PARAMS picked = *edit();
        c.after(app, picked);
        EXPECT_EQ(std::string(app->status), c.want ? std::string(c.want) : said);
    }
}

TEST_F(Local, ARegionColourPickNumbersRegionsFromOne)
{
    // Two regions, so the test can see that the pick touches the one asked for and leaves its
    // neighbour alone.
    set_edit([](EDIT_PARAMS &e) {
        for (int k = 0; k < 2; k++) {
            EDIT_REGION *r = new EDIT_REGION;
            edit_region_init(r, EDIT_REGION_RADIAL);
            edit_region_add(&e, r);
            delete r;
        }
    });
    // Index 0 is passed in, while the status line further down calls it region 1.
    ui_develop_pick_region_colour(app, 0, nullptr);
    ASSERT_EQ(ui_develop_picking_region_colour(), 1);
    EXPECT_EQ(press(0.5f, 0.5f), 1);
    EXPECT_EQ(ui_develop_picking_region_colour(), 0);
    EXPECT_EQ(edit()->regions[0].colour_range_on, 1);
    EXPECT_EQ(edit()->regions[1].colour_range_on, 0);
    char want[128];
    snprintf(want, sizeof want, "region 1 limited to the colour picked (lightness %.0f%%); Colour range widens it",
             edit()->regions[0].colour_range[0] * 100.0f);
    EXPECT_STREQ(app->status, want);
}

#ifdef VELT_PLUGIN_FIXTURES
TEST_F(Local, APluginColourPickAddsTheSlotOrSaysThereIsNoRoom)
{
    load_alpha();
    // The edit has no slot for this plug-in yet; the press has to create it, enable it and fill in
    // its defaults besides storing the colour.
    ui_develop_pick_plugin_colour(app, "alpha-one", 0, nullptr);
    ASSERT_EQ(ui_develop_picking_plugin_colour("alpha-one", 0), 1);
    EXPECT_EQ(press(0.5f, 0.5f), 1);
    EXPECT_EQ(ui_develop_picking_plugin_colour(nullptr, -1), 0);
    const int i = edit_plugin_find(edit(), "alpha-one");
    ASSERT_GE(i, 0);
    const EDIT_PLUGIN_SLOT &s = edit()->plugins[i];
    EXPECT_EQ(s.enabled, 1);
    EXPECT_FLOAT_EQ(s.colors[0][3], 1.0f);
    // The expected text is rebuilt from the stored colour, each channel scaled to 255 and rounded:
    // 0.5 gives 127.5, then 128, shown as 80.
    char want[32];
    snprintf(want, sizeof want, "colour picked: #%02X%02X%02X", (int)lroundf(s.colors[0][0] * 255),
             (int)lroundf(s.colors[0][1] * 255), (int)lroundf(s.colors[0][2] * 255));
    EXPECT_STREQ(app->status, want);
    EXPECT_FLOAT_EQ(s.values[2], 0.5f); /* filled with its defaults */

    // Takes every slot with ids that differ from alpha-one, so there is neither a slot to reuse
    // nor a free one to add.
    set_edit([](EDIT_PARAMS &e) {
        for (int k = 0; k < EDIT_MAX_PLUGINS; k++) {
            memset(&e.plugins[k], 0, sizeof e.plugins[k]);
            snprintf(e.plugins[k].id, sizeof e.plugins[k].id, "other%d", k);
        }
        e.plugin_count = EDIT_MAX_PLUGINS;
    });
    ui_develop_pick_plugin_colour(app, "alpha-one", 0, nullptr);
    EXPECT_EQ(press(0.5f, 0.5f), 1);
    EXPECT_STREQ(app->status, "this photograph already uses as many plugins as it can");
    // The picker switches off after a refusal too, so the next click is an ordinary one.
    EXPECT_EQ(ui_develop_picking_plugin_colour(nullptr, -1), 0);
}

// ---- mark handles ----

TEST_F(Local, DraggingAMarkMovesItsSlotAndTheLaterOfTwoIsPicked)
{
    load_alpha();
    // Two slots of the same plug-in with their left edges at 0.2 and 0.25, so the marks overlap
    // over most of their width.
    set_edit([](EDIT_PARAMS &e) {
        for (int k = 0; k < 2; k++) {
            int i = edit_plugin_ensure_nth(&e, "alpha-one", k);
            e.plugins[i].enabled = 1;
            plugin_host_fill_slot(&e.plugins[i]);
            e.plugins[i].values[2] = 0.2f + 0.05f * (float)k; /* overlapping marks */
        }
    });
    // The handles are rebuilt from the edit here; the count and the positions read below depend on
    // it.
    ui_develop_refresh_handles();
    ASSERT_EQ(_ui_develop_handle_count(), 2);
    PLUGIN_MARK m0, m1;
    ASSERT_TRUE(_ui_develop_handle(0, &m0));
    ASSERT_TRUE(_ui_develop_handle(1, &m1));
    EXPECT_EQ(m1.draggable, 1);
    /* the second slot's handle on the screen; a slot without a mark has none */
    const int slot1 = edit_plugin_find_nth(edit(), "alpha-one", 1);
    float hx0 = 0, hy0 = 0;
    ASSERT_EQ(ui_develop_plugin_handle_pos(slot1, &hx0, &hy0), 1);
    // The reported position is the middle of the mark, not its corner.
    EXPECT_NEAR(hx0, sx(m1.x + m1.w / 2), 0.5f);
    EXPECT_NEAR(hy0, sy(m1.y + m1.h / 2), 0.5f);
    // Slot 7 holds nothing, so there is no position to return.
    EXPECT_EQ(ui_develop_plugin_handle_pos(7, nullptr, nullptr), 0);
    /* a point inside both */
    const float fx = 0.3f, fy = m0.y + m0.h / 2;
    EXPECT_EQ(ui_develop_handle_at(sx(fx), sy(fy)), 1);
    // The counter is compared after two moves: the mark's picture may be rendered once and then
    // has to be moved, not rendered again for each move.
    const int renders = _ui_develop_preview_renders();
    EXPECT_EQ(press(fx, fy), 1);
    EXPECT_EQ(_ui_develop_dragged_handle(), 1);
    EXPECT_EQ(move(fx + 0.1f, fy), 1);
    EXPECT_EQ(move(fx + 0.2f, fy), 1);
    EXPECT_LE(_ui_develop_preview_renders(), renders + 1); /* once per drag at most */
    EXPECT_EQ(release(fx + 0.2f, fy), 1);
    EXPECT_EQ(_ui_develop_dragged_handle(), -1);
    float hx1 = 0, hy1 = 0;
    ASSERT_EQ(ui_develop_plugin_handle_pos(slot1, &hx1, &hy1), 1);
    EXPECT_NEAR(hx1 - hx0, 0.2f * W, 0.02f * W) << "the handle follows the drag";
    EXPECT_NEAR(hy1, hy0, 0.5f);
    const int second = edit_plugin_find_nth(edit(), "alpha-one", 1);
    // The mark moves by the distance dragged, not to the pointer: its left edge goes from 0.25 by
    // 0.2 to 0.45. The first slot must keep 0.2 exactly.
    EXPECT_NEAR(edit()->plugins[second].values[2], 0.25f + 0.2f, 0.02f);
    EXPECT_FLOAT_EQ(edit()->plugins[edit_plugin_find_nth(edit(), "alpha-one", 0)].values[2], 0.2f);

    /* a release the loupe never saw ends the drag at the next draw */
    EXPECT_EQ(press(0.5f, fy), 1);
    ASSERT_EQ(_ui_develop_dragged_handle(), 1);
    ALLEGRO_EVENT up;
    memset(&up, 0, sizeof up);
    up.type = ALLEGRO_EVENT_MOUSE_BUTTON_UP;
    up.mouse.button = 1;
    // The release goes to the button tracker alone and skips ui_develop_mouse, so the drag is
    // still open until draw_loupe finds that no button is held.
    ui_develop_track_button(&up);
    ALLEGRO_BITMAP *target = al_create_bitmap(400, 300);
    al_set_target_bitmap(target);
    Q_GUI_WIDGET widget;
    memset(&widget, 0, sizeof widget);
    widget.w = 400;
    widget.h = 300;
    draw_loupe(&widget, 0, 0, nullptr, app);
    EXPECT_EQ(_ui_develop_dragged_handle(), -1);
    // The bitmap stops being the drawing target before it is destroyed.
    al_set_target_bitmap(nullptr);
    al_destroy_bitmap(target);
}

/* While the button is held over an output-stage plug-in's mark with its
 * preview on show, moving it renders nothing: the preview moves; the
 * release asks for the output stage once. A render shown in the middle of a drag drops the preview
 * built from the render it replaces, and the drag goes on rendering. */
TEST_F(Local, AMarksPreviewSparesRendersUntilTheReleaseAndANewRenderDropsIt)
{
    load_alpha({"fx_output.so"}); /* "wm": the same mark, at the output stage */
    set_edit([](EDIT_PARAMS &e) {
        int i = edit_plugin_ensure_nth(&e, "wm", 0);
        e.plugins[i].enabled = 1;
        plugin_host_fill_slot(&e.plugins[i]);
        e.plugins[i].values[2] = 0.2f;
    });
    ui_develop_refresh_handles();
    ASSERT_EQ(_ui_develop_handle_count(), 1);
    PLUGIN_MARK m;
    ASSERT_TRUE(_ui_develop_handle(0, &m));
    const float fy = m.y + m.h / 2;
    const int slot = edit_plugin_find(edit(), "wm");
    struct Due {
        int render, quick, redisplay;
    };
    // Reads the three pending flags at one moment, so that each step compares a consistent set.
    auto due = [] {
        Due d;
        _ui_develop_pending(&d.render, &d.quick, &d.redisplay);
        return d;
    };
    /* the render the edit asked for runs once the edit has rested */
    static double clock_now;
    clock_now = 1000.0;
    _ui_develop_set_clock([] { return clock_now; });
    // Puts the real clock back however the test ends, also when an ASSERT returns early; later
    // tests would otherwise run on a clock that stands still.
    struct ClockBack {
        ~ClockBack() { _ui_develop_set_clock(nullptr); }
    } clock_back;
    // Moves the clock past the rest period and ticks once, so the render requested by set_edit is
    // out of the way. The zero check below makes whatever is pending later the work of the drag.
    clock_now += 1.0;
    ui_develop_tick(app);
    ui_develop_quick_render();
    ASSERT_EQ(due().render + due().quick + due().redisplay, 0) << "nothing due before the drag";
    ASSERT_EQ(press(0.3f, fy), 1);
    ASSERT_EQ(_ui_develop_dragged_handle(), 0);
    for (int step = 1; step <= 3; step++) {
        SCOPED_TRACE(step);
        EXPECT_EQ(move(0.3f + 0.05f * (float)step, fy), 1);
        ASSERT_TRUE(_ui_develop_preview_mark_size(nullptr, nullptr)) << "the drag shows its preview";
        const Due d = due();
        EXPECT_EQ(d.render, 0);
        EXPECT_EQ(d.quick, 0);
        EXPECT_EQ(d.redisplay, 0) << "nothing is rendered while the preview moves";
        EXPECT_NEAR(edit()->plugins[slot].values[2], 0.2f + 0.05f * (float)step, 0.02f) << "the edit follows";
    }
    // The release point counts as well: the last move was at 0.45, and letting go at 0.5 puts the
    // left edge at 0.2 + 0.2 = 0.4.
    EXPECT_EQ(release(0.5f, fy), 1);
    EXPECT_EQ(_ui_develop_dragged_handle(), -1);
    EXPECT_FALSE(_ui_develop_preview_mark_size(nullptr, nullptr));
    EXPECT_NEAR(edit()->plugins[slot].values[2], 0.4f, 0.02f);
    Due d = due();
    EXPECT_EQ(d.redisplay, 1) << "the release redoes the output stage";
    EXPECT_EQ(d.render, 1);
    EXPECT_EQ(d.quick, 0);
    ui_develop_quick_render();

    /* a render arriving in the middle of a drag */
    ASSERT_EQ(press(0.5f, fy), 1);
    ASSERT_EQ(_ui_develop_dragged_handle(), 0);
    EXPECT_EQ(move(0.55f, fy), 1);
    ASSERT_TRUE(_ui_develop_preview_mark_size(nullptr, nullptr));
    // The incoming render has the size of the base image, so it is the arrival of a new picture
    // that drops the preview and not a change of dimensions.
    PIPE_IMAGE *image = pipe_image_new(ui_develop_base_image()->width, ui_develop_base_image()->height);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(ui_develop_show_render(app, image, 1, 1.0f, 1, nullptr, nullptr, 0), 0);
    EXPECT_FALSE(_ui_develop_preview_mark_size(nullptr, nullptr)) << "the new render drops the old preview";
    EXPECT_EQ(move(0.6f, fy), 1);
    d = due();
    // Exactly one of the two is pending; the test leaves open which, as long as the same move does
    // not ask for both.
    EXPECT_EQ(d.redisplay + d.quick, 1) << "without its preview the drag renders again";
    EXPECT_EQ(release(0.6f, fy), 1);
    EXPECT_EQ(_ui_develop_dragged_handle(), -1);
}

TEST_F(Local, AMarkThatCannotBeDraggedIsDrawnButNotPickedUp)
{
    load_alpha({"fx_good.so", "fx_nodrag.so"});
    set_edit([](EDIT_PARAMS &e) {
        // The order matters: nodrag is added second and becomes handle 1, on top of the draggable
        // mark.
        for (const char *id : {"alpha-one", "nodrag"}) {
            int i = edit_plugin_ensure_nth(&e, id, 0);
            e.plugins[i].enabled = 1;
            plugin_host_fill_slot(&e.plugins[i]);
            e.plugins[i].values[2] = 0.2f; /* the same place: the fixed mark on top */
        }
    });
    ui_develop_refresh_handles();
    ASSERT_EQ(_ui_develop_handle_count(), 2);
    PLUGIN_MARK fixed;
    ASSERT_TRUE(_ui_develop_handle(1, &fixed));
    EXPECT_EQ(fixed.draggable, 0);
    const float fy = fixed.y + fixed.h / 2;
    // The hit test passes over the fixed mark and finds the draggable one beneath it.
    EXPECT_EQ(ui_develop_handle_at(sx(0.3f), sy(fy)), 0);
    /* only the fixed mark: a press there pans instead */
    set_edit([](EDIT_PARAMS &e) { e.plugins[edit_plugin_find(&e, "alpha-one")].values[2] = 0.7f; });
    ui_develop_refresh_handles();
    EXPECT_EQ(ui_develop_handle_at(sx(0.3f), sy(fy)), -1);
    EXPECT_EQ(press(0.3f, fy), 1);
    EXPECT_EQ(_ui_develop_dragged_handle(), -1);
}

TEST_F(Local, AMarkPreviewIsRenderedAtMost1600PixelsLong)
{
    load_alpha();
    EDIT_PARAMS *e = new EDIT_PARAMS;
    edit_params_init(e);
    int i = edit_plugin_ensure_nth(e, "alpha-one", 0);
    e->plugins[i].enabled = 1;
    plugin_host_fill_slot(&e->plugins[i]);
    // The overlay is built from the edit passed in, which here never becomes the loupe's own. 4000
    // x 3000 is scaled by 0.4 to 1600 x 1200, so the mark is about 400 pixels wide instead of
    // 1000.
    ASSERT_EQ(ui_develop_render_slot_overlay(e, i, 4000, 3000), 0);
    int w = 0, h = 0;
    ASSERT_TRUE(_ui_develop_preview_mark_size(&w, &h));
    /* the mark is a quarter wide and a tenth high, slightly turned: about
     * 400 x 40 at 1600 x 1200, never 1000 x 300 at the full size */
    EXPECT_LE(w, 1600 * 0.25 * 1.01 + 1600 * 0.1 * 0.1 + 6);
    EXPECT_GE(w, 1600 * 0.25);
    EXPECT_LE(h, 1200 * 0.1 + 1600 * 0.25 * 0.08 + 6);
    // A zero width and a slot index with no plug-in behind it are both refused with -1.
    EXPECT_EQ(ui_develop_render_slot_overlay(e, i, 0, 100), -1);
    EXPECT_EQ(ui_develop_render_slot_overlay(e, 5, 400, 300), -1);
    ui_develop_drop_drag_preview();
    EXPECT_FALSE(_ui_develop_preview_mark_size(&w, &h));
    delete e;
}
#endif

/* A grey card lit by a tungsten-like 3200 K light: every site is what the
 * camera (its XYZ -> camera matrix) records of that light's white. */
TEST_F(Local, PickWhiteOnAGreyCardFindsTheLight)
{
    TEST_DNG desc;
    float x, y;
    wb_planck_xy(3200.0f, &x, &y);
    // The light's chromaticity turned into XYZ with Y set to 1; multiplying by the camera matrix
    // then gives the three raw responses to that white.
    const float xyz[3] = {x / y, 1.0f, (1.0f - x - y) / y};
    float cam[3];
    for (int r = 0; r < 3; r++)
        cam[r] = desc.color_matrix1[r * 3] * xyz[0] + desc.color_matrix1[r * 3 + 1] * xyz[1] +
                 desc.color_matrix1[r * 3 + 2] * xyz[2];
    // Dividing by the strongest response keeps the ratios between channels, which carry the colour
    // of the light, and holds all of them well below the top of the range.
    const float top_value = std::max(cam[0], std::max(cam[1], cam[2]));
    desc.width = 96;
    desc.height = 64;
    desc.pixels.resize(96 * 64);
    for (uint32_t r = 0; r < 64; r++)
        for (uint32_t c = 0; c < 96; c++) {
            // The colour of a site comes from the 2 x 2 pattern, by whether row and column are
            // odd: row 3, column 4 gives index 2.
            const int colour = desc.cfa[(r % 2) * 2 + c % 2];
            // The strongest channel becomes 256 + 0.4 x 3839 = 1791.6, stored as 1792; the others
            // lie proportionally lower above the same offset of 256.
            desc.pixels[r * 96 + c] = (uint16_t)lroundf(256.0f + 0.4f * (4095.0f - 256.0f) * cam[colour] / top_value);
        }
    // Opens a second photograph in place of the one from SetUp. It has the same size, so the image
    // rectangle read there still fits and press can be used as before.
    ASSERT_EQ(ui_develop_open(app, dng("card.dng", 96, 64, desc).c_str()), 0) << ui_develop_title();
    ASSERT_EQ(ui_develop_state(), 2);
    ui_develop_set_pick_white(app, 1);
    EXPECT_EQ(press(0.5f, 0.5f), 1);
    float temperature = 0, tint = 0;
    // Both numbers are read back from the status line, and the temperature is then checked in the
    // text and in the edit, so neither can be right alone.
    ASSERT_EQ(sscanf(app->status, "white balance picked: %f K, tint %f", &temperature, &tint), 2) << app->status;
    EXPECT_NEAR(temperature, 3200.0f, 100.0f) << app->status;
    EXPECT_NEAR(edit()->temperature, 3200.0f, 100.0f);
}
