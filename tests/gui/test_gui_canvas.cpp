/* Display size, the virtual canvas, adaptive resizing by window policy and
 * the DPI scale (its detection through a seam for the backbuffer size: on
 * X11 the backbuffer always equals the display). */
#include "gui_test.h"

namespace {

// The fixture adds a window lookup and a teardown to GuiTest. The tests drive the toolkit through
// its setters, then read the fields of ctx and of the windows directly to check the numbers that
// came out.
class GuiCanvas : public GuiTest {
protected:
    void TearDown() override
    {
        // The probe is set without a context, so it isn't tied to this test's ctx; left in place,
        // fake_probe could answer for a later test.
        _q_gui_set_display_probe(NULL);
        GuiTest::TearDown();
    }
    // Looks the window up by id at each use, so the tests hold ids and keep no window pointer
    // across calls that add or resize windows.
    Q_GUI_WINDOW *win(int id) { return q_gui_get_window(ctx, id); }
};

/* A display of 800 x 600 whose backbuffer is probe_w x probe_h. */
int probe_w = 0, probe_h = 0, probe_back = 1;
// Ignores the display it is given, so a test may pass a pointer that is no real display. A zero
// probe_back makes the probe report failure even though the sizes are filled in.
int fake_probe(ALLEGRO_DISPLAY *, int *dw, int *dh, int *bw, int *bh)
{
    *dw = 800;
    *dh = 600;
    *bw = probe_w;
    *bh = probe_h;
    return probe_back;
}

} // namespace

TEST_F(GuiCanvas, VirtualCanvasIsScaledUniformlyAndCentred)
{
    LogCapture log;
    // The smaller ratio wins: 1600 / 800 is 2 and 900 / 600 is 1.5, so the scale is 1.5. The
    // canvas is then 1200 wide, and half of the 400 left over is the offset of 200.
    q_gui_set_display_size(ctx, 1600, 900);
    EXPECT_EQ(ctx->display_size_set, 1);
    q_gui_set_virtual_size(ctx, 800, 600);
    EXPECT_FLOAT_EQ(ctx->virtual_scale, 1.5f);
    EXPECT_FLOAT_EQ(ctx->virtual_off_x, 200);
    EXPECT_FLOAT_EQ(ctx->virtual_off_y, 0);
    struct Point {
        float sx, sy, vx, vy;
    } points[] = {{200, 0, 0, 0}, {1400, 900, 800, 600}, {800, 450, 400, 300}, {0, 0, -133.333333f, 0}};
    for (const Point &p : points) {
        float vx = -1, vy = -1;
        q_gui_screen_to_virtual(ctx, p.sx, p.sy, &vx, &vy);
        EXPECT_NEAR(vx, p.vx, 1e-3) << p.sx << "," << p.sy;
        EXPECT_NEAR(vy, p.vy, 1e-3) << p.sx << "," << p.sy;
    }
    // Either output may be NULL; the check is that the call returns.
    q_gui_screen_to_virtual(ctx, 1400, 900, NULL, NULL);

    /* half a size is refused and changes nothing */
    q_gui_set_virtual_size(ctx, 800, 0);
    // rfind with position 0 can match only at the start of the line, so this requires the ERR:
    // prefix, not just its presence somewhere.
    EXPECT_EQ(log_line(log, "q_gui_set_virtual_size: both dimensions must be > 0 (got w=800.0, h=0.0); "
                            "virtual canvas not changed")
                  .rfind("ERR:", 0),
              0u)
        << log.text();
    // 300.25 is exact in binary, so one decimal is a tie, and the expected text has it rounded to
    // the even digit, 300.2.
    q_gui_set_virtual_size(ctx, -1, 300.25f);
    EXPECT_FALSE(log_line(log, "q_gui_set_virtual_size: both dimensions must be > 0 (got w=-1.0, h=300.2); "
                               "virtual canvas not changed")
                     .empty());
    EXPECT_FLOAT_EQ(ctx->virtual_w, 800);
    EXPECT_FLOAT_EQ(ctx->virtual_h, 600);
    EXPECT_FLOAT_EQ(ctx->virtual_scale, 1.5f);

    /* a resize of the display fits the canvas again */
    q_gui_set_display_size(ctx, 800, 1200);
    // Now the width limits: 800 / 800 is 1 against 1200 / 600 = 2. The canvas is 600 high on 1200,
    // which leaves 300 above it.
    EXPECT_FLOAT_EQ(ctx->virtual_scale, 1.0f);
    EXPECT_FLOAT_EQ(ctx->virtual_off_x, 0);
    EXPECT_FLOAT_EQ(ctx->virtual_off_y, 300);
    /* never below 0.01 */
    q_gui_set_display_size(ctx, 10, 10);
    q_gui_set_virtual_size(ctx, 4000, 4000);
    // 10 / 4000 would be 0.0025 and is raised to 0.01. The canvas is then 40 wide on a display of
    // 10, so centring gives a negative offset, (10 - 40) / 2 = -15.
    EXPECT_FLOAT_EQ(ctx->virtual_scale, 0.01f);
    EXPECT_FLOAT_EQ(ctx->virtual_off_x, -15);

    /* off again: points pass unchanged */
    q_gui_set_virtual_size(ctx, 0, 0);
    EXPECT_FLOAT_EQ(ctx->virtual_scale, 1);
    EXPECT_FLOAT_EQ(ctx->virtual_off_x, 0);
    float vx, vy;
    q_gui_screen_to_virtual(ctx, 7, 9, &vx, &vy);
    EXPECT_FLOAT_EQ(vx, 7);
    EXPECT_FLOAT_EQ(vy, 9);
}

// The canvas may be set before the display size is known: the scale stays 1 until both are there,
// and returns to 1 when the display loses a dimension.
TEST_F(GuiCanvas, CanvasWaitsForTheDisplaySize)
{
    q_gui_set_virtual_size(ctx, 800, 600);
    EXPECT_FLOAT_EQ(ctx->virtual_scale, 1);
    EXPECT_FLOAT_EQ(ctx->virtual_off_x, 0);
    // Writing the fields bypasses q_gui_set_display_size, so the transform has to be updated by
    // hand; 400 / 800 and 300 / 600 both give 0.5.
    ctx->display_w = 400;
    ctx->display_h = 300;
    q_gui_update_transform(ctx);
    EXPECT_FLOAT_EQ(ctx->virtual_scale, 0.5f);
    q_gui_set_display_size(ctx, 0, 300);
    EXPECT_FLOAT_EQ(ctx->virtual_scale, 1);
    EXPECT_FLOAT_EQ(ctx->virtual_off_y, 0);
}

// Flags and policies are set first, then the mode, which takes the 1000 x 500 display as
// reference. Later sizes are worked out from the fractions recorded against it.
TEST_F(GuiCanvas, AdaptiveWindowsFollowTheirPolicies)
{
    q_gui_set_display_size(ctx, 1000, 500);
    // Set so that there is a canvas for adaptive mode to turn off below.
    q_gui_set_virtual_size(ctx, 640, 480);
    // Gets no policy, so it shows that a window left at the default neither moves nor scales.
    int fixed = q_gui_add_window(ctx, "Fixed", 10, 20, 300, 200);
    int moving = q_gui_add_window(ctx, "Moving", 100, 50, 300, 200);
    int scaling = q_gui_add_window(ctx, "Scaling", 100, 50, 100, 50);
    int bare = q_gui_add_window(ctx, "Bare", 100, 50, 100, 50);
    int detached = q_gui_add_window(ctx, "Detached", 100, 50, 100, 50);
    q_gui_window_set_flags(ctx, bare, Q_GUI_WINDOW_NO_TITLEBAR);
    // Takes half the window's width and height, which makes its expected size easy to follow
    // through each resize.
    int g = widget(scaling, Q_GUI_KIND_SLIDER, 10, 5, 50, 25);
    q_gui_window_set_resize_policy(ctx, moving, Q_GUI_RESIZE_POLICY_MOVE);
    for (int id : {scaling, bare, detached}) q_gui_window_set_resize_policy(ctx, id, Q_GUI_RESIZE_POLICY_SCALE);
    EXPECT_EQ(q_gui_window_get_resize_policy(ctx, moving), Q_GUI_RESIZE_POLICY_MOVE);
    // An unknown window id gives 0 instead of failing.
    EXPECT_EQ(q_gui_window_get_resize_policy(ctx, 999), 0);

    q_gui_set_resize_mode(ctx, Q_GUI_RESIZE_ADAPTIVE);
    EXPECT_EQ(q_gui_get_resize_mode(ctx), Q_GUI_RESIZE_ADAPTIVE);
    EXPECT_FLOAT_EQ(ctx->virtual_w, 0); /* the canvas is off */
    EXPECT_FLOAT_EQ(ctx->virtual_scale, 1);
    EXPECT_FLOAT_EQ(ctx->ref_w, 1000);
    // 100 of 1000 across and 50 of 500 down are both a tenth.
    EXPECT_FLOAT_EQ(win(scaling)->norm_w, 0.1f);
    EXPECT_FLOAT_EQ(win(scaling)->norm_h, 0.1f);

    // A made-up address: being non-NULL is enough to mark the window as detached, and it must not
    // be dereferenced.
    ALLEGRO_DISPLAY *fake = (ALLEGRO_DISPLAY *)0x10;
    win(detached)->native_display = fake; /* never touched while detached */
    q_gui_set_display_size(ctx, 2000, 1000);
    // Cleared right after the resize, so that no later call, teardown included, meets the made-up
    // pointer.
    win(detached)->native_display = NULL;
    EXPECT_FLOAT_EQ(win(fixed)->x, 10);
    EXPECT_FLOAT_EQ(win(fixed)->w, 300);
    // The position is 100 / 1000 x 2000 = 200 and 50 / 500 x 1000 = 100, while the size stays as
    // it was.
    EXPECT_FLOAT_EQ(win(moving)->x, 200);
    EXPECT_FLOAT_EQ(win(moving)->y, 100);
    EXPECT_FLOAT_EQ(win(moving)->w, 300);
    EXPECT_FLOAT_EQ(win(moving)->h, 200);
    EXPECT_FLOAT_EQ(win(scaling)->w, 200);
    EXPECT_FLOAT_EQ(win(scaling)->h, 100);
    // The child scales with its window: x goes from 10 to 20 and the height from 25 to 50.
    EXPECT_FLOAT_EQ(q_gui_get_widget(ctx, g)->x, 20);
    EXPECT_FLOAT_EQ(q_gui_get_widget(ctx, g)->h, 50);
    EXPECT_FLOAT_EQ(win(detached)->x, 100);
    EXPECT_FLOAT_EQ(win(detached)->w, 100);

    /* shrinking stops at the smallest size, unless there is no title bar */
    q_gui_apply_adaptive_resize(ctx, 600, 400);
    // Worked out from the fractions, not from the 2000 x 1000 layout: a tenth of 600 and of 400.
    // The size would be 60 x 40 too, but is raised to 120 x 60.
    EXPECT_FLOAT_EQ(win(scaling)->x, 60);
    EXPECT_FLOAT_EQ(win(scaling)->y, 40);
    EXPECT_FLOAT_EQ(win(scaling)->w, 120);
    EXPECT_FLOAT_EQ(win(scaling)->h, 60);
    // The slider follows the size the window really got, not the 60 it would have had.
    EXPECT_FLOAT_EQ(q_gui_get_widget(ctx, g)->w, 60); /* half of 120 */
    EXPECT_FLOAT_EQ(win(bare)->w, 60);
    EXPECT_FLOAT_EQ(win(bare)->h, 40);
    q_gui_apply_adaptive_resize(ctx, 0, 400); /* ignored */
    EXPECT_FLOAT_EQ(win(scaling)->w, 120);

    /* a window added in adaptive mode records its rectangle at once */
    int late = q_gui_add_window(ctx, "Late", 500, 250, 250, 125);
    // 500 / 1000: the fraction is taken against the reference, still 1000 wide, although the
    // display is 2000 wide by now.
    EXPECT_FLOAT_EQ(win(late)->norm_x, 0.5f);
    EXPECT_FLOAT_EQ(win(late)->norm_w, 0.25f);
    /* the current display becomes the reference */
    q_gui_window_update_normalized(ctx, late);
    EXPECT_FLOAT_EQ(ctx->ref_w, 2000);
    // The same x of 500 is now measured against 2000.
    EXPECT_FLOAT_EQ(win(late)->norm_x, 0.25f);
    /* other modes are only stored */
    q_gui_set_resize_mode(ctx, 5);
    EXPECT_EQ(q_gui_get_resize_mode(ctx), 5);
    EXPECT_FLOAT_EQ(ctx->ref_w, 2000);
}

TEST_F(GuiCanvas, DpiScaleIsDetectedFromTheBackbuffer)
{
    LogCapture log;
    _q_gui_set_display_probe(fake_probe);
    ALLEGRO_DISPLAY *display = (ALLEGRO_DISPLAY *)0x10;
    // The scale follows the width: 1200 x 600 gives 1200 / 800 = 1.5 though the heights match. A
    // ratio of 10 is cut to 8, 266 / 800, about 0.33, gives 1, and so does a failed probe,
    // whatever its sizes.
    struct Case {
        int bw, bh, back;
        float scale;
    } cases[] = {
        {1600, 1200, 1, 2},   {800, 600, 1, 1},  {266, 200, 1, 1},    {8000, 6000, 1, 8},
        {1200, 600, 1, 1.5f}, {400, 300, 1, 0.5f}, {1600, 1200, 0, 1},
    };
    for (const Case &c : cases) {
        probe_w = c.bw;
        probe_h = c.bh;
        probe_back = c.back;
        // 3 is no case's result, so the getter below proves that the detected scale was stored.
        ctx->dpi_scale = 3;
        EXPECT_FLOAT_EQ(q_gui_detect_dpi_scale(ctx, display), c.scale) << c.bw << "x" << c.bh;
        EXPECT_FLOAT_EQ(q_gui_get_dpi_scale(ctx), c.scale);
    }
    probe_back = 1;
    ctx->dpi_scale = 3;
    EXPECT_FLOAT_EQ(q_gui_detect_dpi_scale(ctx, NULL), 1);
    EXPECT_FLOAT_EQ(ctx->dpi_scale, 3); /* not stored */
    EXPECT_TRUE(logged_check(log, "display"));

    struct Set {
        float given, stored;
    } sets[] = {{0.1f, 0.25f}, {2, 2}, {9, 8}, {-1, 0.25f}};
    // Values set by hand are clamped to 0.25 to 8, negative ones included, unlike a detected ratio
    // that is too small, which becomes 1.
    for (const Set &s : sets) {
        q_gui_set_dpi_scale(ctx, s.given);
        EXPECT_FLOAT_EQ(q_gui_get_dpi_scale(ctx), s.stored) << s.given;
    }
    // A NULL context reads as the defaults: scale 1, resize mode 0.
    EXPECT_FLOAT_EQ(q_gui_get_dpi_scale(NULL), 1);
    EXPECT_FLOAT_EQ(q_gui_detect_dpi_scale(NULL, display), 1);
    EXPECT_EQ(q_gui_get_resize_mode(NULL), 0);
}

TEST_F(GuiCanvas, TheToolkitNeverScalesByTheDpi)
{
    /* a scale-2 program doubles the style's metrics itself; the toolkit's
     * own sizes stay as given */
    q_gui_set_dpi_scale(ctx, 2);
    int w = q_gui_add_window(ctx, "W", 0, 0, 300, 200);
    EXPECT_FLOAT_EQ(win(w)->titlebar_h, 28);
    EXPECT_FLOAT_EQ(win(w)->w, 300);
    ctx->style.titlebar_h *= 2;
    ctx->style.min_win_w *= 2;
    // Created without a size, so its width comes from the style's minimum, 120 doubled to 240; its
    // title bar is 28 doubled to 56.
    int w2 = q_gui_add_window_at(ctx, "W2", 0, 0);
    EXPECT_FLOAT_EQ(win(w2)->titlebar_h, 56);
    EXPECT_FLOAT_EQ(win(w2)->w, 240);
    q_gui_set_display(ctx, NULL);
}
