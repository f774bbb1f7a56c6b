/* Sliders, scrollbars, progress bars and split panes: the ranges their
 * setters keep (snapping, clamping, the effective increment, value label
 * formats), the split pane under a point, and where each draws its
 * tell-tale parts on a memory bitmap. */
#include <cstring>
#include <string>

#include "gui_kinds_test.h"

namespace {

// The fixture adds one shortcut to the shared GUI fixture: sd() reads a slider's stored data
// directly, so a test can tell what a setter kept from what a getter works out. The cast is
// unchecked, so the id must belong to a slider.
class GuiSlider : public GuiKindsTest {
protected:
    Q_GUI_SLIDER_DATA *sd(int id) { return (Q_GUI_SLIDER_DATA *)wgt(id)->data; }
};

} // namespace

// Setting a value snaps it first and clamps it second, so the maximum can be reached even when it
// is not on the step grid.
TEST_F(GuiSlider, ValuesAreClampedAndSnappedToTheStepGrid)
{
    // The starting value goes through the same clamp as a later one: 12 on 0..10 is stored as 10.
    int s = q_gui_add_slider(ctx, win_id, 0, 0, 100, 20, 0, 10, 12, 0, NULL, NULL);
    EXPECT_DOUBLE_EQ(q_gui_slider_get_value(ctx, s), 10);
    // The 1 after the value replaces the given range 5..6 with 0..100, which is why 50 is kept and
    // not cut to 6.
    int pct = q_gui_add_slider(ctx, win_id, 0, 0, 100, 20, 5, 6, 50, 1, NULL, NULL);
    EXPECT_DOUBLE_EQ(sd(pct)->min, 0);
    EXPECT_DOUBLE_EQ(sd(pct)->max, 100);
    EXPECT_DOUBLE_EQ(q_gui_slider_get_value(ctx, pct), 50);
    EXPECT_EQ(sd(pct)->show_value, 1);

    // Steps are counted from min, not from zero: -0.25 on -1..1 with step 0.5 is (-0.25 + 1) / 0.5
    // = 1.5 steps, rounded to 2, which gives -1 + 2 x 0.5 = 0. A step of zero or less turns
    // snapping off and leaves only the clamp, so 3.3 stays 3.3.
    struct Case {
        double min, max, step, in, want;
    } cases[] = {
        {0, 1, 0.3, 0.95, 0.9}, {0, 1, 0.3, 1.0, 0.9}, /* 1.0 / 0.3 rounds to 3 */
        {0, 1, 0.3, 1.05, 1.0},                        /* rounds to 4: 1.2 is clamped */
        {0, 1, 0.3, 0.14, 0},   {0, 1, 0.3, -5, 0},
        {0, 10, 0.5, 0.25, 0.5}, /* halves away from zero */
        {-1, 1, 0.5, -0.25, 0.0}, {0, 10, 0, 12, 10}, {0, 10, 0, -3, 0}, {0, 10, -1, 3.3, 3.3},
        {5, 2, 0, 1, 5}, /* reversed, continuous: below min gives min */
        {5, 2, 0, 10, 2}, {5, 2, 1, 10, 2}, {5, 2, 1, 1, 2}, /* with a step: max */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.in << " on " << c.min << ".." << c.max << " step " << c.step);
        // The value is set last because the range and step setters also adjust the value left by
        // the previous row; only the final call decides the result.
        q_gui_slider_set_range(ctx, s, c.min, c.max);
        q_gui_slider_set_step(ctx, s, c.step);
        q_gui_slider_set_value(ctx, s, c.in);
        // Three steps of 0.3 do not add up to exactly 0.9 in binary, hence the small tolerance.
        EXPECT_NEAR(q_gui_slider_get_value(ctx, s), c.want, 1e-12);
    }

    /* a new step or range re-snaps the value at once */
    q_gui_slider_set_step(ctx, s, 0);
    q_gui_slider_set_range(ctx, s, 0, 10);
    q_gui_slider_set_value(ctx, s, 3.3);
    // 3.3 / 2 = 1.65 rounds to 2 steps, so the value becomes 4 without another call to set it.
    q_gui_slider_set_step(ctx, s, 2);
    EXPECT_DOUBLE_EQ(q_gui_slider_get_value(ctx, s), 4);
    // The 4 is now below the new minimum and is raised to 5.
    q_gui_slider_set_range(ctx, s, 5, 10);
    EXPECT_DOUBLE_EQ(q_gui_slider_get_value(ctx, s), 5);

    /* the default: none, then any value, unclamped */
    double def = -1;
    // The return value tells whether a default exists, which the number alone could not.
    EXPECT_EQ(q_gui_slider_get_default(ctx, s, &def), 0);
    // 42 is outside the current range 5..10 and still comes back unchanged.
    q_gui_slider_set_default(ctx, s, 42);
    EXPECT_EQ(q_gui_slider_get_default(ctx, s, &def), 1);
    EXPECT_DOUBLE_EQ(def, 42);
    // The output pointer is optional, so a caller can ask only whether a default is set.
    EXPECT_EQ(q_gui_slider_get_default(ctx, s, NULL), 1);
}

// The first usable source wins: an explicit increment, then the step, then a twentieth of the
// range, and 1 when the range is empty or reversed.
TEST_F(GuiSlider, EffectiveIncrementFallsBackToStepThenATwentieth)
{
    int s = q_gui_add_slider(ctx, win_id, 0, 0, 100, 20, 0, 100, 0, 0, NULL, NULL);
    // 0..100 gives 100 / 20 = 5. On 0..1 the step 0.3 wins over the twentieth, 0.05, and an
    // explicit 0.05 in turn wins over the step.
    struct {
        double min, max, step, inc, want;
    } cases[] = {
        {0, 100, 0, 0, 5}, {5, 5, 0, 0, 1}, {10, 0, 0, 0, 1}, {0, 1, 0.3, 0, 0.3}, {0, 1, 0.3, 0.05, 0.05},
        {0, 100, 0, -4, 5}, /* a negative increment is stored as 0 */
    };
    for (const auto &c : cases) {
        q_gui_slider_set_range(ctx, s, c.min, c.max);
        q_gui_slider_set_step(ctx, s, c.step);
        q_gui_slider_set_increment(ctx, s, c.inc);
        EXPECT_DOUBLE_EQ(q_gui_slider_get_increment(ctx, s), c.want) << c.min << ".." << c.max << " inc " << c.inc;
    }
    // This reads the field itself, because the getter returns the fallback 5 and would hide what
    // was stored for -4.
    EXPECT_DOUBLE_EQ(sd(s)->increment, 0);
    // An unknown widget gives 0, which differs from the fallback of 1 for an empty range.
    EXPECT_DOUBLE_EQ(q_gui_slider_get_increment(ctx, 999), 0);
}

// A label format goes to a printf-style call with one double, where any other conversion would be
// undefined behaviour: %s would read a pointer, %n would write through one and %*f would take an
// extra int. Such formats are refused, while %% is accepted as a literal sign.
TEST_F(GuiSlider, FormatMustPrintExactlyOneDouble)
{
    int s = q_gui_add_slider(ctx, win_id, 0, 0, 100, 20, -100, 100, 0.5, 0, NULL, NULL);
    struct {
        const char *fmt;
        const char *shown; /* the value 0.5 as the label prints it */
    } cases[] = {
        {"%.2f", "0.50"},          {"%+6.1f dB", "  +0.5 dB"}, {"%.0f%%", "0%"}, /* rounds to even */
        {"%g EV", "0.5 EV"},       {"%lf", "0.500000"},        {"%E", "5.000000E-01"},
        {"%d", "0.5"},             {"%s", "0.5"},              {"%f and %f", "0.5"},
        {"%n", "0.5"},             {"%*f", "0.5"},             {"%Lf", "0.5"},
        {"100%", "0.5"},           {"no value", "0.5"},        {"", "0.5"},
        {NULL, "0.5"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fmt ? c.fmt : "NULL");
        // A valid format goes in first to show that a refused one falls back to the built-in
        // format and does not keep the previous one, which would print 0.500.
        q_gui_slider_set_format(ctx, s, "%.3f");
        q_gui_slider_set_format(ctx, s, c.fmt);
        char text[32];
        _slider_text(sd(s), 0.5, text);
        EXPECT_STREQ(text, c.shown);
    }
    /* the width beside the slider: the wider of "-100.0" and "100.0" plus 8 */
    EXPECT_FLOAT_EQ(q_gui_slider_value_label_width(ctx, s), 48 + 8);
    q_gui_slider_set_show_value(ctx, s, 0);
    EXPECT_FLOAT_EQ(q_gui_slider_value_label_width(ctx, s), 0);
    /* a long format is cut to 31 bytes */
    q_gui_slider_set_format(ctx, s, "%.1f plus a very long unit name here");
    // The cut drops only the final " here"; the conversion at the front survives.
    EXPECT_STREQ(sd(s)->format, "%.1f plus a very long unit name");
}

// The handle's centre travels between one radius from each end, so the whole handle stays inside
// the widget.
TEST_F(GuiSlider, HandleGeometryStaysCentredWithoutRoom)
{
    int s = q_gui_add_slider(ctx, win_id, 0, 0, 200, 20, 0, 10, 10, 0, NULL, NULL);
    float pos = -1, r = -1;
    ASSERT_EQ(q_gui_slider_handle_geometry(ctx, s, &pos, &r), 1);
    EXPECT_FLOAT_EQ(r, 8); /* 20 / 2 - 2 */
    // At the maximum the centre is at 200 - 8 = 192.
    EXPECT_FLOAT_EQ(pos, 192);
    int v = q_gui_add_vslider(ctx, win_id, 0, 0, 20, 200, 0, 10, 10, 0, NULL, NULL);
    ASSERT_EQ(q_gui_slider_handle_geometry(ctx, v, &pos, NULL), 1);
    EXPECT_FLOAT_EQ(pos, 8) << "a vertical slider's maximum is at the top";
    // Two radii need 16 pixels and the width is 10, so the travel would be negative; the handle
    // then stays at 10 / 2 = 5 for both ends of the range.
    q_gui_widget_set_rect(ctx, s, 0, 0, 10, 20); /* radius 8: no room */
    for (double value : {0.0, 10.0}) {
        q_gui_slider_set_value(ctx, s, value);
        q_gui_slider_handle_geometry(ctx, s, &pos, &r);
        EXPECT_FLOAT_EQ(pos, 5);
    }
    EXPECT_EQ(q_gui_slider_handle_geometry(ctx, 999, &pos, &r), 0);
}

TEST_F(GuiSlider, ScrollbarSplitPaneAndProgressBarKeepTheirRanges)
{
    // The content size 0 and the view size -5 are both raised to 1, so neither is ever zero or
    // negative here.
    int sb = q_gui_add_scrollbar(ctx, win_id, 0, 0, 12, 200, 1, 1, 0, -5, NULL, NULL);
    Q_GUI_SCROLLBAR_DATA *bd = (Q_GUI_SCROLLBAR_DATA *)wgt(sb)->data;
    EXPECT_DOUBLE_EQ(bd->content, 1);
    EXPECT_DOUBLE_EQ(bd->view, 1);
    q_gui_scrollbar_set_sizes(ctx, sb, 1000, 200);
    // The furthest position is content minus view, 1000 - 200 = 800.
    struct {
        double in, want;
    } pos[] = {{1e9, 800}, {-5, 0}, {300, 300}};
    for (const auto &p : pos) {
        q_gui_scrollbar_set_pos(ctx, sb, p.in);
        EXPECT_DOUBLE_EQ(q_gui_scrollbar_get_pos(ctx, sb), p.want) << p.in;
    }
    // The position was 300 from the last row. With the view larger than the content there is
    // nothing to scroll, and the new sizes move it to 0 at once.
    q_gui_scrollbar_set_sizes(ctx, sb, 100, 400);
    EXPECT_DOUBLE_EQ(q_gui_scrollbar_get_pos(ctx, sb), 0);
    q_gui_scrollbar_set_step(ctx, sb, -3);
    EXPECT_DOUBLE_EQ(bd->step, 0);

    // An orientation of 5 is stored as 0, and the ratio 0.99 is cut to the initial upper limit of
    // 0.95.
    int sp = q_gui_add_splitpane(ctx, win_id, 0, 0, 200, 100, 5, 0.99f, NULL, NULL);
    Q_GUI_SPLITPANE_DATA *spd = (Q_GUI_SPLITPANE_DATA *)wgt(sp)->data;
    EXPECT_EQ(spd->orientation, 0);
    EXPECT_FLOAT_EQ(q_gui_splitpane_get_ratio(ctx, sp), 0.95f);
    EXPECT_FLOAT_EQ(q_gui_splitpane_band(ctx, sp), 12);
    // A minimum above the maximum is lowered to it, so both become 0.2 and the ratio is pinned
    // there.
    q_gui_splitpane_set_limits(ctx, sp, 0.7f, 0.2f);
    EXPECT_FLOAT_EQ(spd->min_ratio, 0.2f);
    EXPECT_FLOAT_EQ(spd->max_ratio, 0.2f);
    EXPECT_FLOAT_EQ(q_gui_splitpane_get_ratio(ctx, sp), 0.2f);
    q_gui_splitpane_set_limits(ctx, sp, -1, 2);
    EXPECT_FLOAT_EQ(spd->min_ratio, 0);
    EXPECT_FLOAT_EQ(spd->max_ratio, 1);
    // The ratio was still 0.2 after the limits were widened; raising the minimum pushes it up to
    // 0.3.
    q_gui_splitpane_set_limits(ctx, sp, 0.3f, 0.6f);
    EXPECT_FLOAT_EQ(q_gui_splitpane_get_ratio(ctx, sp), 0.3f);
    q_gui_splitpane_set_ratio(ctx, sp, 0.9f);
    EXPECT_FLOAT_EQ(q_gui_splitpane_get_ratio(ctx, sp), 0.6f);
    EXPECT_FLOAT_EQ(q_gui_splitpane_get_ratio(ctx, sb), 0.5f) << "not a split pane";
    EXPECT_FLOAT_EQ(q_gui_splitpane_band(ctx, sb), 0);

    int pb = q_gui_add_progressbar(ctx, win_id, 0, 0, 100, 20);
    // A progress bar is created disabled, which also affects how it is painted.
    EXPECT_EQ(wgt(pb)->enabled, 0);
    struct {
        float in, want;
    } fractions[] = {{1.5f, 1}, {-0.1f, 0}, {0.25f, 0.25f}};
    for (const auto &f : fractions) {
        q_gui_progressbar_set_fraction(ctx, pb, f.in);
        EXPECT_FLOAT_EQ(q_gui_progressbar_get_fraction(ctx, pb), f.want);
    }
    std::string long_text(5000, 'x');
    q_gui_progressbar_set_text(ctx, pb, long_text.c_str());
    // Text that is too long is cut and not refused.
    EXPECT_EQ(strlen(((Q_GUI_PROGRESSBAR_DATA *)wgt(pb)->data)->text), 4095u);
}

TEST_F(GuiSlider, SplitPaneUnderAPointIsTheLastWidgetThere)
{
    /* the window at (50, 40) with its title bar: content origin (50, 68) */
    int w2 = q_gui_add_window(ctx, "Panes", 50, 40, 300, 200);
    q_gui_add_button(ctx, w2, "b", 95, 0, 10, 100, 0, NULL, NULL); /* under the pane */
    int sp = q_gui_add_splitpane(ctx, w2, 0, 0, 200, 100, 0, 0.5f, NULL, NULL);
    // The divider is half-way across the 200 pixel pane, and y is half-way down its height of 100.
    const float dx = 50 + 100, y = 68 + 50;
    // The band reaches 12 pixels to each side, both ends included. The point at +80 is still
    // inside the pane but off the band, so it finds nothing.
    struct {
        float x;
        int hit;
    } cases[] = {{dx, 1}, {dx + 12, 1}, {dx - 12, 1}, {dx + 13, 0}, {dx + 80, 0}};
    for (const auto &c : cases) EXPECT_EQ(q_gui_splitpane_at(ctx, c.x, y), c.hit ? sp : -1) << c.x;
    /* a button later in the list covers the band; the one before it did not */
    int later = q_gui_add_button(ctx, w2, "l", 95, 0, 10, 100, 0, NULL, NULL);
    EXPECT_EQ(q_gui_splitpane_at(ctx, dx, y), -1);
    // A hidden widget covers nothing, so the divider can be reached again.
    q_gui_widget_set_visible(ctx, later, 0);
    EXPECT_EQ(q_gui_splitpane_at(ctx, dx, y), sp);
    /* stacked: the divider across at y = 68 + 100 * ratio */
    int st = q_gui_add_splitpane(ctx, w2, 0, 110, 200, 60, 1, 0.5f, NULL, NULL);
    EXPECT_EQ(q_gui_splitpane_at(ctx, 100, 68 + 140 + 12), st);
    EXPECT_EQ(q_gui_splitpane_at(ctx, 100, 68 + 140 + 13), -1);
}

TEST_F(GuiSlider, PaintersShowHandleFillThumbAndDivider)
{
    display(400, 300);
    // The scrollbar takes its colours from the context's style and not from the widget's theme, so
    // they are set here.
    ctx->style.scrollbar_track_color = kinds_rgb(40, 40, 40);
    ctx->style.scrollbar_thumb_color = kinds_rgb(0, 255, 255);
    const ALLEGRO_COLOR red = kinds_rgb(200, 0, 0), green = kinds_rgb(0, 200, 0), blue = kinds_rgb(0, 0, 200);

    /* slider at (10, 10) 200 x 20, 0..10 at 2.5: handle radius 8 at 8 + 0.25 x 184 = 54 */
    int s = q_gui_add_slider(ctx, win_id, 10, 10, 200, 20, 0, 10, 2.5, 0, NULL, NULL);
    // The state is set by hand, so the hover colour is painted without any mouse event.
    themed(s)->state = Q_GUI_STATE_HOVER;
    draw();
    EXPECT_TRUE(px_is(64, 20, green)) << "the handle";
    // Row 13 is 7 above the centre line at 20: inside the handle's radius of 8 but outside the 6
    // pixel track, so only the handle can colour it.
    EXPECT_TRUE(px_is(64, 13, green));
    EXPECT_TRUE(px_is(40, 20, blue)) << "filled up to it";
    EXPECT_TRUE(px_is(150, 20, red)) << "the track beyond";
    EXPECT_FALSE(px_is(150, 13, red)) << "the track is 6 thick";
    EXPECT_GT(count(218, 10, 260, 30, kinds_rgb(255, 255, 0), 2), 5) << "the value 8 right of it";
    q_gui_widget_set_visible(ctx, s, 0);

    /* vertical scrollbar 12 x 200 at (300, 10): content 1000, view 200, at the end:
     * thumb 40 long at the bottom; a view larger than the content: the whole track */
    int sb = q_gui_add_scrollbar(ctx, win_id, 300, 10, 12, 200, 1, 0, 1000, 200, NULL, NULL);
    themed(sb);
    q_gui_scrollbar_set_pos(ctx, sb, 800);
    draw();
    const ALLEGRO_COLOR thumb = kinds_rgb(0, 255, 255), track = kinds_rgb(40, 40, 40);
    // The thumb is 200 x 200 / 1000 = 40 long and covers y 170 to 210, so 175 and 205 hit it and
    // 165 is still track.
    EXPECT_TRUE(px_is(306, 175, thumb));
    EXPECT_TRUE(px_is(306, 205, thumb));
    EXPECT_TRUE(px_is(306, 165, track));
    q_gui_scrollbar_set_sizes(ctx, sb, 100, 400);
    draw();
    EXPECT_TRUE(px_is(306, 14, thumb));
    EXPECT_TRUE(px_is(306, 205, thumb));
    q_gui_widget_set_visible(ctx, sb, 0);

    /* split pane (10, 50) 200 x 100 at 0.5: a bar 6 wide around x 110, a grip line */
    int sp = q_gui_add_splitpane(ctx, win_id, 10, 50, 200, 100, 0, 0.5f, NULL, NULL);
    Q_GUI_WIDGET *spw = themed(sp);
    spw->theme.border_normal = kinds_rgb(255, 0, 255);
    draw();
    // The bar is sampled at y 60, away from the grip, which is drawn around the middle at y 100.
    EXPECT_TRUE(px_is(108, 60, red));
    EXPECT_TRUE(px_is(110, 100, kinds_rgb(255, 0, 255)));
    EXPECT_FALSE(px_is(115, 60, red));
    spw->state = Q_GUI_STATE_HOVER;
    draw();
    EXPECT_TRUE(px_is(110, 100, blue)) << "the grip lights while hovered";
    q_gui_widget_set_visible(ctx, sp, 0);
}

TEST_F(GuiSlider, ProgressFillIsAtLeastOnePixel)
{
    display(200, 100);
    int pb = q_gui_add_progressbar(ctx, win_id, 10, 10, 100, 20);
    Q_GUI_WIDGET *w = themed(pb);
    // The border is made transparent so that column 10, the first of the bar, shows the fill and
    // not an outline.
    w->theme.border_normal = ALLEGRO_COLOR{0, 0, 0, 0};
    /* veiled as a disabled widget: compare the fill with the empty part */
    q_gui_progressbar_set_fraction(ctx, pb, 0);
    draw();
    const std::array<int, 4> empty = px(50, 20);
    // 0.001 of 100 pixels is a tenth of a pixel, which is raised to one whole column.
    q_gui_progressbar_set_fraction(ctx, pb, 0.001f);
    draw();
    EXPECT_NE(px(10, 20), empty) << "1 pixel filled";
    EXPECT_EQ(px(11, 20), empty);
    const std::array<int, 4> fill = px(10, 20);
    q_gui_progressbar_set_fraction(ctx, pb, 0.5f);
    q_gui_progressbar_set_text(ctx, pb, "50%");
    draw();
    // Half of 100 pixels puts the edge of the fill at x 60. Row 12 is above the text, so only fill
    // and empty part show there.
    EXPECT_EQ(px(58, 12), fill);
    EXPECT_EQ(px(62, 12), empty);
    int text = 0; /* the text centred over the middle, rows 16 to 24 */
    for (int y = 16; y < 24; y++)
        for (int x = 48; x < 72; x++) text += px(x, y) != fill && px(x, y) != empty;
    EXPECT_GT(text, 5);
}
