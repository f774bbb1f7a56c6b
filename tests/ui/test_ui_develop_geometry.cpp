/* The loupe's geometry: zoom limits, zooming about a point, the two-pass
 * scrollbar layout, the scrollbars' callback, the maps between screen and
 * photograph, region handles and the crop edge test. */
#include <cmath>
#include <cstring>

#include "develop_fixture.h"
#include "edit/edit_params.h"
#include "pipe/pipe_image.h"

namespace {

class Geometry : public DevelopTest {};

} // namespace

TEST_F(Geometry, ZoomIsHeldBetweenOneFiftiethAndSixteen)
{
    _ui_develop_set_view(0, 0, 400, 300);
    _ui_develop_set_shown(200, 100, 2, 1.0f);
    const struct {
        float asked, stored;
    } cases[] = {{50, 16}, {16, 16}, {0.001f, 0.02f}, {-3, 0.02f}, {NAN, 0.02f}, {2.5f, 2.5f}};
    for (const auto &c : cases) {
        ui_develop_zoom_at(nullptr, c.asked, 200, 150);
        int fit = 1;
        EXPECT_FLOAT_EQ(ui_develop_zoom(&fit), c.stored) << c.asked;
        EXPECT_EQ(fit, 0);
    }
}

TEST_F(Geometry, ZoomingAtAPointKeepsThatPointAndZoomingBackKeepsTheCentre)
{
    _ui_develop_set_view(0, 0, 400, 300);
    _ui_develop_set_shown(800, 600, 2, 1.0f);
    ui_develop_zoom_at(nullptr, 1.0f, 200, 150);
    ui_develop_pan_by(nullptr, -400, -300); /* centre (400, 300) */
    float u0, v0;
    ASSERT_TRUE(ui_develop_view_centre(&u0, &v0));
    ASSERT_FLOAT_EQ(u0, 0.5f);
    /* the bitmap point under (330, 40) at zoom 1 */
    const float px = 330, py = 40;
    const float bx = 400 + (px - 200), by = 300 + (py - 150);
    ui_develop_zoom_at(nullptr, 2.4f, px, py);
    float u1, v1;
    ASSERT_TRUE(ui_develop_view_centre(&u1, &v1));
    EXPECT_NEAR(u1 * 800 + (px - 200) / 2.4f, bx, 1e-3);
    EXPECT_NEAR(v1 * 600 + (py - 150) / 2.4f, by, 1e-3);
    ui_develop_zoom_at(nullptr, 1.0f, px, py);
    float u2, v2;
    ASSERT_TRUE(ui_develop_view_centre(&u2, &v2));
    EXPECT_NEAR(u2, u0, 1e-5);
    EXPECT_NEAR(v2, v0, 1e-5);
    /* near an edge the clamp moves the centre: zooming out at the corner */
    ui_develop_zoom_at(nullptr, 0.1f, 0, 0);
    ASSERT_TRUE(ui_develop_view_centre(&u2, &v2));
    EXPECT_FLOAT_EQ(u2, 1.0f);
    EXPECT_FLOAT_EQ(v2, 1.0f);
}

TEST_F(Geometry, ScrollbarsAppearOnlyWhenNeededAndTheVerticalOneCanBringTheHorizontal)
{
    int loupe, hbar, vbar;
    _ui_develop_widgets(&loupe, &hbar, &vbar);
    ASSERT_GE(hbar, 0);
    const struct {
        const char *what;
        int bw, bh;
        float zoom;
        int h, v;
    } cases[] = {
        {"fits exactly", 200, 100, 1, 0, 0},
        {"half a pixel too wide still fits", 401, 100, 0.5f, 0, 0},
        {"one pixel too wide", 201, 50, 1, 1, 0},
        {"too tall", 100, 180, 1, 0, 1},
        {"too tall, then too wide for what the bar leaves", 195, 150, 1, 1, 1},
        {"both", 900, 900, 1, 1, 1},
    };
    for (const auto &c : cases) {
        _ui_develop_set_shown(c.bw, c.bh, 2, 1.0f);
        ui_develop_layout(app, 0, 0, 200, 100);
        _ui_develop_set_view(0, 0, 200, 100);
        ui_develop_zoom_at(app->gui, c.zoom, 100, 50);
        int h = -1, v = -1;
        ui_develop_scrollbars(&h, &v);
        EXPECT_EQ(h, c.h) << c.what;
        EXPECT_EQ(v, c.v) << c.what;
        EXPECT_EQ(q_gui_widget_is_visible(app->gui, hbar), c.h) << c.what;
        EXPECT_EQ(q_gui_widget_is_visible(app->gui, vbar), c.v) << c.what;
        Q_GUI_WIDGET *l = q_gui_get_widget(app->gui, loupe);
        EXPECT_FLOAT_EQ(l->w, c.v ? 188.0f : 200.0f) << c.what;
        EXPECT_FLOAT_EQ(l->h, c.h ? 88.0f : 100.0f) << c.what;
    }
}

TEST_F(Geometry, TheViewsOwnScrollbarMovesLeaveTheCentreAndTheUsersMoveIt)
{
    int loupe, hbar, vbar;
    _ui_develop_widgets(&loupe, &hbar, &vbar);
    _ui_develop_set_shown(1000, 800, 2, 1.0f);
    ui_develop_layout(app, 0, 0, 200, 100);
    _ui_develop_set_view(0, 0, 188, 88);
    ui_develop_zoom_at(app->gui, 1.0f, 94, 44);
    ui_develop_pan_by(app->gui, -300, -200); /* centre (300, 200) */
    float u, v;
    ASSERT_TRUE(ui_develop_view_centre(&u, &v));
    EXPECT_NEAR(u * 1000, 300, 1e-3);
    EXPECT_NEAR(v * 800, 200, 1e-3);
    /* laying out again sets the bars' positions without moving the view */
    ui_develop_layout_scrollbars(app->gui);
    EXPECT_NEAR(q_gui_scrollbar_get_pos(app->gui, hbar), 300 - 94, 1e-3);
    ASSERT_TRUE(ui_develop_view_centre(&u, &v));
    EXPECT_NEAR(u * 1000, 300, 1e-3);
    /* the user's move: centre = position + half the view */
    ui_develop_on_scroll(hbar, 500, app->gui);
    ui_develop_on_scroll(vbar, 10, app->gui);
    ASSERT_TRUE(ui_develop_view_centre(&u, &v));
    EXPECT_NEAR(u * 1000, 594, 1e-3);
    EXPECT_NEAR(v * 800, 54, 1e-3);
    ui_develop_on_scroll(hbar, 5000, app->gui); /* held to the bitmap */
    ASSERT_TRUE(ui_develop_view_centre(&u, &v));
    EXPECT_FLOAT_EQ(u, 1.0f);
}

TEST_F(Geometry, MapsRoundTripAndPickingRefusesTheGreyBorder)
{
    _ui_develop_set_view(0, 0, 400, 300);
    std::string path = dng("a.dng", 96, 64);
    ASSERT_EQ(ui_develop_open(app, path.c_str()), 0) << ui_develop_title();
    ASSERT_EQ(ui_develop_state(), 2);
    float x, y, w, h;
    ASSERT_TRUE(ui_develop_image_rect(&x, &y, &w, &h));
    EXPECT_NEAR(w, 400, 0.5);
    EXPECT_LT(y, 150 - 100); /* wider than tall: grey bands above and below */
    float u, v;
    /* on the image: picked and back again */
    ASSERT_TRUE(ui_develop_pick_point(100, 150, &u, &v));
    EXPECT_NEAR(u, 0.25, 1e-3);
    EXPECT_NEAR(v, 0.5, 1e-3);
    float sx, sy;
    ASSERT_TRUE(ui_develop_image_to_screen(u, v, &sx, &sy));
    EXPECT_NEAR(sx, 100, 1e-2);
    EXPECT_NEAR(sy, 150, 1e-2);
    /* on the grey border above the image */
    EXPECT_FALSE(ui_develop_pick_point(100, y / 2, &u, &v));
    ASSERT_TRUE(ui_develop_map_from_screen(100, y / 2, &u, &v));
    EXPECT_LT(v, 0.0f);
    EXPECT_FALSE(ui_develop_screen_to_image(1, 1, nullptr, &v));
}

TEST_F(Geometry, RegionHandlesFollowTheRadiiOfTheShorterSide)
{
    _ui_develop_set_view(0, 0, 400, 300);
    std::string path = dng("r.dng", 96, 64); /* base 48 x 32: half the shorter side 16 px */
    ASSERT_EQ(ui_develop_open(app, path.c_str()), 0) << ui_develop_title();
    const PIPE_IMAGE *base = ui_develop_base_image();
    ASSERT_NE(base, nullptr);
    const float bw = (float)base->width, bh = (float)base->height, half = fminf(bw, bh) / 2;
    EDIT_REGION r;
    memset(&r, 0, sizeof r);
    r.kind = 1;
    r.x0 = 0.5f, r.y0 = 0.4f, r.rx = 0.5f, r.ry = 0.25f, r.angle = 90;
    const struct {
        int handle, exists;
        float x, y;
    } cases[] = {
        {4, 1, 0.5f, 0.4f},
        {5, 1, 0.5f, 0.4f + 0.5f * half / bh},  /* turned 90 degrees: down */
        {6, 1, 0.5f - 0.25f * half / bw, 0.4f}, /* and left */
        {1, 0, 0, 0},
    };
    for (const auto &c : cases) {
        float x = -9, y = -9;
        EXPECT_EQ(ui_develop_region_handle_at(&r, c.handle, &x, &y), c.exists) << c.handle;
        if (!c.exists) continue;
        EXPECT_NEAR(x, c.x, 1e-5) << c.handle;
        EXPECT_NEAR(y, c.y, 1e-5) << c.handle;
    }
    r.kind = 0;
    r.x1 = 0.9f, r.y1 = 0.8f;
    float x, y;
    ASSERT_TRUE(ui_develop_region_handle_at(&r, 3, &x, &y));
    EXPECT_NEAR(x, 0.7f, 1e-6);
    EXPECT_NEAR(y, 0.6f, 1e-6);
    EXPECT_FALSE(ui_develop_region_handle_at(&r, 5, &x, &y));
}

TEST_F(Geometry, CropEdgesUseTheWholeImageWithoutACropAndAThirdOfANarrowOne)
{
    /* no crop is set: the image's border, 20 x 60 on the screen: t = 20 / 3 */
    const struct {
        float x, y;
        int bits;
    } cases[] = {
        {100 + 6.5f, 130, 1},       /* within 20/3 of the left edge */
        {100 + 6.8f, 130, 0},       /* just past it */
        {120 - 6.5f, 130, 2},       /* the right edge */
        {110, 100 + 6.0f, 4},       /* the top */
        {110, 160 - 1.0f, 8},       /* the bottom */
        {100, 100, 1 | 4},          /* a corner */
        {100 - 6.0f, 100 - 6.0f, 5}, /* outside but within the tolerance */
        {100, 170, 0},              /* below the band of the side edges */
    };
    for (const auto &c : cases)
        EXPECT_EQ(ui_develop_crop_edges_at(c.x, c.y, 100, 100, 20, 60), c.bits) << c.x << "," << c.y;
    /* a large image: the tolerance is 8 */
    EXPECT_EQ(ui_develop_crop_edges_at(7.9f, 50, 0, 0, 300, 200), 1);
    EXPECT_EQ(ui_develop_crop_edges_at(8.1f, 50, 0, 0, 300, 200), 0);
}
