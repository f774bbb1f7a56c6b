/* The loupe's drawing into a memory bitmap: side by side without overlays
 * and without the zoom, the split line at either end, the crop tool's
 * bands, a tiny spot, and when the before bitmap is built again. Pixel
 * values are bytes; tolerances are stated where blending rounds. */
#include <cmath>
#include <cstring>
#include <vector>

#include "develop_fixture.h"
#include "edit/edit_params.h"
#include "ui/ui_theme.h"

namespace {

// The tests move this time by hand, so waiting for an edit to rest costs no real time, and two
// draws with no step between them see the same moment. SetUp puts it back to 100 before each test.
double fake_time = 100.0;
double fake_clock()
{
    return fake_time;
}

// Holds one opened photograph and a 400 x 300 bitmap to draw into. A test changes the edit or a
// mode, calls draw(), and compares the returned frames with each other, so few absolute colours
// need to be known.
class Draw : public DevelopTest {
protected:
    void SetUp() override
    {
        DevelopTest::SetUp();
        _ui_develop_set_clock(fake_clock);
        fake_time = 100.0;
        app->settings.lens_auto_new = 0;
        int loupe;
        _ui_develop_widgets(&loupe, nullptr, nullptr);
        widget = q_gui_get_widget(app->gui, loupe);
        ASSERT_NE(widget, nullptr);
        _ui_develop_set_view(0, 0, 400, 300);
        TEST_DNG desc;
        path = dng("d.dng", 96, 64, desc);
        ASSERT_EQ(ui_develop_open(app, path.c_str()), 0) << ui_develop_title();
        // The tests draw straight away without waiting, so opening must already have reached this
        // state here.
        ASSERT_EQ(ui_develop_state(), 2);
        target = al_create_bitmap(400, 300);
        ASSERT_NE(target, nullptr);
    }
    void TearDown() override
    {
        ui_develop_set_compare(app, 0);
        ui_develop_set_spot_mode(app, 0, 0);
        al_set_target_bitmap(nullptr);
        // GoogleTest runs TearDown even when an ASSERT in SetUp stopped early. The target may then
        // still be null, which al_destroy_bitmap ignores.
        al_destroy_bitmap(target);
        DevelopTest::TearDown();
        // Comes after the base TearDown, so closing down still runs on the fake clock.
        _ui_develop_set_clock(nullptr);
    }
    /* Draws the loupe without a font; every pixel's bytes. */
    std::vector<std::array<int, 4>> draw()
    {
        ui_develop_quick_render();
        int loupe;
        _ui_develop_widgets(&loupe, nullptr, nullptr);
        // Set again for each frame because showing scrollbars shrinks the loupe, and a zoom in the
        // test may have done that. The frames stay comparable only at the same size.
        q_gui_widget_set_rect(app->gui, loupe, 0, 0, 400, 300);
        al_set_target_bitmap(target);
        // Starting from one fixed colour keeps the last frame from showing through where the loupe
        // draws nothing.
        al_clear_to_color(al_map_rgb(255, 0, 255));
        draw_loupe(widget, 0, 0, nullptr, app);
        std::vector<std::array<int, 4>> px(400 * 300);
        for (int y = 0; y < 300; y++)
            for (int x = 0; x < 400; x++) px[(size_t)y * 400 + x] = pixel_bytes(target, x, y);
        return px;
    }
    static std::array<int, 4> at(const std::vector<std::array<int, 4>> &px, float x, float y)
    {
        return px[(size_t)lroundf(y) * 400 + (size_t)lroundf(x)];
    }
    // Copies the current edit, lets fn alter the copy and hands the whole edit back, so successive
    // calls build on each other. fn is a plain function pointer, so a lambda passed here cannot
    // capture anything.
    void change(void (*fn)(EDIT_PARAMS *), unsigned kind = 0)
    {
        EDIT_PARAMS e = *ui_develop_edit();
        fn(&e);
        ui_develop_change(app, &e, kind);
    }
    Q_GUI_WIDGET *widget = nullptr;
    ALLEGRO_BITMAP *target = nullptr;
    std::string path;
};

// Averages green over columns x0 to x1 - 1 and rows y0 to y1 - 1. An empty range gives 0 instead
// of dividing by zero.
double mean_green(const std::vector<std::array<int, 4>> &px, int x0, int x1, int y0, int y1)
{
    double sum = 0;
    int n = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++, n++) sum += px[(size_t)y * 400 + x][1];
    return n ? sum / n : 0;
}

} // namespace

TEST_F(Draw, SideBySideDrawsNoOverlayAndIgnoresTheZoom)
{
    change([](EDIT_PARAMS *e) {
        EDIT_SPOT s;
        edit_spot_init(&s, 0);
        s.x = 0.5f, s.y = 0.5f, s.radius = 0.3f;
        // A failed ASSERT leaves just the lambda: the exposure line is skipped, but change() still
        // submits the edit.
        ASSERT_GE(edit_spot_add(e, &s), 0);
        e->exposure = -2.0f;
    });
    ui_develop_set_spot_mode(app, 1, 0);
    auto plain = draw();
    ui_develop_set_spot_mode(app, 0, 0);
    auto without = draw();
    // A control: it proves that spot mode alters the frame at all before the side by side view is
    // looked at.
    ASSERT_NE(plain, without) << "the spot's circle is drawn outside side by side";

    ui_develop_set_spot_mode(app, 1, 0);
    ui_develop_set_compare(app, 2);
    auto fitted = draw();
    ui_develop_zoom_at(app->gui, 12.0f, 120, 80);
    auto zoomed = draw();
    EXPECT_EQ(fitted, zoomed);
    /* before on the left, after (two stops darker) on the right, on the backdrop */
    EXPECT_GT(mean_green(fitted, 20, 180, 130, 170), mean_green(fitted, 220, 380, 130, 170) + 30);
    const ALLEGRO_COLOR grey = ui_theme_text_grey(nullptr);
    unsigned char g, dummy;
    // Red lands in g while green and blue are thrown away, hence the comparison with channel 0
    // below.
    al_unmap_rgb(grey, &g, &dummy, &dummy);
    EXPECT_EQ(at(fitted, 200, 5)[0], g);
}

TEST_F(Draw, TheSplitLineAtZeroShowsNoBeforeImageAndAtOneOnlyTheBeforeImage)
{
    change([](EDIT_PARAMS *e) { e->exposure = -2.0f; });
    auto after = draw();
    float left, top, W, H;
    ASSERT_TRUE(ui_develop_image_rect(&left, &top, &W, &H));
    ui_develop_set_compare(app, 1);
    _ui_develop_set_split(0.0f);
    auto zero = draw();
    int differ = 0;
    for (int y = (int)top + 1; y < (int)(top + H) - 1; y++)
        for (int x = (int)left + 4; x < (int)(left + W) - 1; x++)
            for (int c = 0; c < 3; c++)
                if (abs(zero[(size_t)y * 400 + x][c] - after[(size_t)y * 400 + x][c]) > 1) differ++;
    EXPECT_EQ(differ, 0) << "past the line at the left edge the after image alone";

    _ui_develop_set_split(1.0f);
    auto one = draw();
    // Stops 6 pixels short of the right edge to keep the split line out of the mean.
    const double a = mean_green(after, (int)left + 2, (int)(left + W) - 6, (int)top + 2, (int)(top + H) - 2);
    const double b = mean_green(one, (int)left + 2, (int)(left + W) - 6, (int)top + 2, (int)(top + H) - 2);
    EXPECT_GT(b, a + 30) << "the after image is two stops darker";
    /* the line itself: (240, 240, 245) over black at alpha 160 */
    auto line = at(one, left + W - 0.5f, top + H / 2);
    EXPECT_GE(line[0], 200);
    EXPECT_GE(line[2], 200);
}

TEST_F(Draw, ACropOfWidthZeroFramesTheWholeImageWithNoBands)
{
    auto off = draw();
    ui_develop_set_crop_mode(app, 1);
    float left, top, W, H;
    ASSERT_TRUE(ui_develop_image_rect(&left, &top, &W, &H));
    change([](EDIT_PARAMS *e) { e->crop = {0.3f, 0.3f, 0.0f, 0.5f}; }, 9);
    auto none = draw();
    // This point lies outside the second crop, so the same place shows first no band and then the
    // band.
    const float px = left + W * 0.15f, py = top + H * 0.15f;
    for (int c = 0; c < 3; c++) EXPECT_NEAR(at(none, px, py)[c], at(off, px, py)[c], 1) << c;
    /* the frame round the whole image: the outline at its left edge */
    auto edge = at(none, left + 0.5f, top + H * 0.45f);
    EXPECT_GE(edge[0], 200);

    change([](EDIT_PARAMS *e) { e->crop = {0.5f, 0.5f, 0.4f, 0.4f}; }, 9);
    auto banded = draw();
    for (int c = 0; c < 3; c++)
        EXPECT_NEAR(at(banded, px, py)[c], at(off, px, py)[c] * 115.0 / 255.0, 2) << "black at alpha 140, " << c;
    const float ix = left + W * 0.6f, iy = top + H * 0.6f; /* inside the crop, off the thirds */
    for (int c = 0; c < 3; c++) EXPECT_NEAR(at(banded, ix, iy)[c], at(off, ix, iy)[c], 1) << c;
}

TEST_F(Draw, ATinySpotIsDrawnWithARadiusOfOnePixel)
{
    change([](EDIT_PARAMS *e) {
        EDIT_SPOT s;
        edit_spot_init(&s, 0);
        // On a view 400 pixels wide this radius is at most 0.4 pixel, so without a minimum the
        // circle could vanish.
        s.x = 0.5f, s.y = 0.5f, s.radius = 0.001f;
        ASSERT_GE(edit_spot_add(e, &s), 0);
    });
    // The spot is already in the edit here, so the two frames differ by the overlay alone.
    auto without = draw();
    ui_develop_set_spot_mode(app, 1, 0);
    auto with = draw();
    float cx, cy;
    ASSERT_TRUE(ui_develop_image_to_screen(0.5f, 0.5f, &cx, &cy));
    int near = 0, far = 0;
    for (int y = 0; y < 300; y++)
        for (int x = 0; x < 400; x++) {
            if (with[(size_t)y * 400 + x] == without[(size_t)y * 400 + x]) continue;
            (hypotf((float)x + 0.5f - cx, (float)y + 0.5f - cy) <= 3.0f ? near : far)++;
        }
    EXPECT_GT(near, 0);
    EXPECT_EQ(far, 0);
}

TEST_F(Draw, TheBeforeBitmapIsBuiltAgainOnlyForANewBeforeEditThatHasRested)
{
    change([](EDIT_PARAMS *e) { e->exposure = 0.5f; }); /* a sanitised edit from here on */
    fake_time += 1.0;
    ui_develop_set_compare(app, 1);
    // The test compares against this starting count, so builds made earlier do not matter.
    const int first = _ui_develop_before_builds();
    draw();
    EXPECT_EQ(_ui_develop_before_builds(), first + 1);
    change([](EDIT_PARAMS *e) { e->exposure = 1.0f; }); /* not part of the before edit */
    // Long enough to count as rested, so a missing build must come from exposure being left out
    // and not from waiting.
    fake_time += 1.0;
    draw();
    EXPECT_EQ(_ui_develop_before_builds(), first + 1);
    change([](EDIT_PARAMS *e) { e->distortion = 30.0f; }); /* optics: part of it */
    fake_time += 0.1;
    draw();
    EXPECT_EQ(_ui_develop_before_builds(), first + 1) << "not yet at rest";
    // Now 0.3 after the change, while 0.1 was too soon: the test pins the resting time between the
    // two.
    fake_time += 0.2;
    draw();
    EXPECT_EQ(_ui_develop_before_builds(), first + 2);
    // With nothing changed since, the bitmap is used again.
    draw();
    EXPECT_EQ(_ui_develop_before_builds(), first + 2);
}
