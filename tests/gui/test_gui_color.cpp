/* The colour picker, the swatch, the hex text and the eyedropper: the
 * picker's window size at two scales, opening on a colour out of range
 * (sliders, labels, no change reported, centred), a slider change reported
 * once with its label, closing in its three ways, a picker reopened a
 * thousand times without new windows, failures while building, the swatch's
 * checkerboard and premultiplied fill, and the eyedropper's drawing, size
 * and hot spot. */
#include <cmath>
#include <string>
#include <vector>

#include "gui_kinds_test.h"
#include "q_gui_color.h"

namespace {

// Holds the four channels by value, because the callback receives just a pointer to them; user is
// kept to check that it comes back unchanged.
struct Change {
    float rgba[4];
    void *user;
};
// Shared by the tests of this file, so SetUp empties it before each one.
std::vector<Change> changes;
void note_change(const float rgba[4], void *user)
{
    changes.push_back({{rgba[0], rgba[1], rgba[2], rgba[3]}, user});
}

/* The cursor maker's arguments, kept as a copy of the bitmap. */
ALLEGRO_BITMAP *made_bitmap = nullptr;
// -1 is no valid hot spot, so a maker that was never called can't pass for one that got 0.
int made_x = -1, made_y = -1;
// Lends its address as a non-NULL cursor; it is no Allegro object and must not be handed to
// Allegro.
char fake_cursor;
bool refuse_cursor = false;
// Takes a copy, so the pixels can be read whatever the caller does with its bitmap afterwards. The
// previous copy is destroyed first, since one test makes several cursors.
ALLEGRO_MOUSE_CURSOR *keep_cursor(ALLEGRO_BITMAP *b, int x, int y)
{
    if (made_bitmap) al_destroy_bitmap(made_bitmap);
    // The flags apply to bitmaps made after this call, so they must be set before the clone. A
    // memory bitmap can be read pixel by pixel without a display.
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    made_bitmap = al_clone_bitmap(b);
    made_x = x;
    made_y = y;
    // A refusal comes after the copy, so even then made_bitmap and the hot spot are those of the
    // last call.
    return refuse_cursor ? nullptr : (ALLEGRO_MOUSE_CURSOR *)&fake_cursor;
}

// Gives the tests a picker that is freed for them, a list of reported changes and the last cursor
// bitmap. A test that keeps its picker in a local variable has to free it itself.
class GuiColor : public GuiKindsTest {
protected:
    void SetUp() override
    {
        GuiKindsTest::SetUp();
        changes.clear();
        // The centring checks depend on this size.
        display(400, 300);
    }
    void TearDown() override
    {
        // Must come before the base teardown, because the picker was built in ctx and its window
        // and widgets belong to it.
        if (picker) q_gui_color_picker_free(&picker);
        _q_gui_set_cursor_maker(nullptr);
        if (made_bitmap) al_destroy_bitmap(made_bitmap);
        // The pointer outlives the test, so without this the next keep_cursor would destroy the
        // same bitmap again.
        made_bitmap = nullptr;
        refuse_cursor = false;
        GuiKindsTest::TearDown();
    }
    const char *label(int channel)
    {
        return q_gui_label_get_text(ctx, picker->channel_labels[channel]);
    }
    /* What the slider's interaction does when the user sets a value. */
    void user_sets(int channel, double value)
    {
        int id = q_gui_color_picker_slider(picker, channel);
        Q_GUI_SLIDER_DATA *sd = (Q_GUI_SLIDER_DATA *)wgt(id)->data;
        // Setting the value doesn't report it, so the callback is called by hand below; if it did,
        // the test would count two changes for one user_sets.
        q_gui_slider_set_value(ctx, id, value);
        // In a helper this ASSERT ends just the helper; the test goes on with the failure
        // recorded.
        ASSERT_NE(sd->on_change, nullptr);
        // Passes the value the slider holds, not the argument, so whatever the slider did to it is
        // carried along.
        sd->on_change(id, sd->value, sd->user);
    }
    std::array<int, 4> made_px(int x, int y) { return colour_bytes(al_get_pixel(made_bitmap, x, y)); }

    Q_GUI_COLOR_PICKER *picker = nullptr;
};

} // namespace

// Sizes and positions are proportional to the scale given to the picker, so one set of numbers
// times s serves both rounds.
TEST_F(GuiColor, ThePickerWindowHoldsThreeHundredBy298UnitsOfContentAtEachScale)
{
    for (float s : {1.0f, 2.0f}) {
        SCOPED_TRACE(testing::Message() << "scale " << s);
        Q_GUI_COLOR_PICKER *p = q_gui_color_picker_new(ctx, NULL, s);
        ASSERT_NE(p, nullptr);
        Q_GUI_WINDOW *w = win(q_gui_color_picker_window(p));
        EXPECT_STREQ(w->title, "Colour");
        EXPECT_FLOAT_EQ(w->w, 300 * s);
        // The content height leaves out the title bar, which comes on top of the 298 units.
        EXPECT_FLOAT_EQ(w->h - w->titlebar_h, 298 * s);
        EXPECT_EQ(w->flags, Q_GUI_WINDOW_CLOSE_BUTTON);
        EXPECT_EQ(w->z_order, Q_GUI_ZORDER_POPUP);
        EXPECT_EQ(q_gui_color_picker_is_open(p), 0) << "made closed";
        /* the Close button ends a margin above the bottom; the last slider above it */
        Q_GUI_WIDGET *close = wgt(p->close_button), *alpha = wgt(q_gui_color_picker_slider(p, 3));
        // 288 is 298 less a margin of 10.
        EXPECT_FLOAT_EQ(close->y + close->h, 288 * s);
        EXPECT_FLOAT_EQ(close->x, 200 * s);
        // Alpha is channel 3 and rows are 42 apart, so its slider starts at 86 + 126 + 18 = 230,
        // or 460 at scale 2.
        EXPECT_FLOAT_EQ(alpha->y, (86 + 3 * 42 + 18) * s);
        EXPECT_STREQ(alpha->tooltip, "How solid, 0 see-through to 255 opaque");
        EXPECT_STREQ(wgt(q_gui_color_picker_slider(p, 1))->tooltip, "How much of this colour, 0 to 255");
        float rgba[4];
        ASSERT_EQ(q_gui_color_picker_get(p, rgba), 1);
        // Before any opening the colour is opaque white.
        EXPECT_EQ(std::vector<float>(rgba, rgba + 4), std::vector<float>(4, 1.0f));
        q_gui_color_picker_free(&p);
        // Freeing goes through the pointer's address and sets it to NULL, so no dangling picker is
        // left.
        EXPECT_EQ(p, nullptr);
    }
}

TEST_F(GuiColor, OpeningShowsTheClampedColourWithoutReportingAndAUserChangeIsReportedOnce)
{
    picker = q_gui_color_picker_new(ctx, "Tint", 1);
    ASSERT_NE(picker, nullptr);
    // Red and green are out of range and end at 1 and 0, thus 255 and 0 on the sliders. Blue is
    // 0.5 x 255 = 127.5, which rounds up to 128.
    const float start[4] = {1.5f, -0.2f, 0.5f, 1};
    int user = 0;
    q_gui_color_picker_open(picker, "Watermark colour", start, note_change, &user);
    EXPECT_TRUE(changes.empty()) << "opening reports nothing";
    const double want[4] = {255, 0, 128, 255};
    const char *labels[4] = {"Red 255", "Green 0", "Blue 128", "Alpha 255"};
    for (int c = 0; c < 4; c++) {
        EXPECT_EQ(q_gui_slider_get_value(ctx, q_gui_color_picker_slider(picker, c)), want[c]) << c;
        EXPECT_STREQ(label(c), labels[c]);
    }
    float rgba[4];
    q_gui_color_picker_get(picker, rgba);
    // Blue reads back as exactly 0.5, not 128 / 255 = 0.502: opening keeps the clamped colour and
    // rounds only what the slider shows.
    EXPECT_EQ(std::vector<float>(rgba, rgba + 4), (std::vector<float>{1, 0, 0.5f, 1}));
    EXPECT_STREQ(q_gui_label_get_text(ctx, picker->title_label), "Watermark colour");
    EXPECT_EQ(q_gui_color_picker_is_open(picker), 1);
    Q_GUI_WINDOW *w = win(q_gui_color_picker_window(picker));
    // (400 - 300) / 2 = 50. The 298 units of content plus the title bar exceed 300, so centring
    // would give a negative y, which is held at 0.
    EXPECT_FLOAT_EQ(w->x, 50) << "centred on the 400 x 300 display";
    EXPECT_FLOAT_EQ(w->y, 0) << "taller than the display: at the top";
    EXPECT_FLOAT_EQ(wgt(picker->swatch)->x, 10) << "the widgets keep their places in it";

    // Cleared so that the check below shows the slider change itself asking for a redraw.
    ctx->dirty = 0;
    user_sets(1, 64);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_FLOAT_EQ(changes[0].rgba[1], 64 / 255.0f);
    // A change of one channel reports the whole colour, so red comes along as it was.
    EXPECT_FLOAT_EQ(changes[0].rgba[0], 1);
    EXPECT_EQ(changes[0].user, &user);
    EXPECT_STREQ(label(1), "Green 64");
    EXPECT_EQ(ctx->dirty, 1);

    /* a slider of another widget reaches nothing; Close forgets the callback */
    Q_GUI_WIDGET *close = wgt(picker->close_button);
    Q_GUI_BUTTON_DATA *bd = (Q_GUI_BUTTON_DATA *)close->data;
    // Calls the button's handler directly, without mouse events.
    bd->on_click(close->id, bd->user);
    EXPECT_EQ(q_gui_color_picker_is_open(picker), 0);
    EXPECT_EQ(picker->on_change, nullptr);
    // The slider's own callback is still set, as user_sets asserts; the report stops at the
    // picker, whose on_change is NULL.
    user_sets(2, 10);
    EXPECT_EQ(changes.size(), 1u) << "nothing reported while closed";

    /* the window's own close button hides it the same way */
    q_gui_color_picker_open(picker, NULL, start, note_change, NULL);
    // A NULL title empties the label, so the one from the opening before doesn't linger.
    EXPECT_STREQ(q_gui_label_get_text(ctx, picker->title_label), "");
    Q_GUI_WINDOW *pw = win(q_gui_color_picker_window(picker));
    ASSERT_NE(pw->on_close, nullptr);
    // Calling the handler alone must both hide the picker and drop the callback.
    pw->on_close(pw->id, pw->close_data);
    EXPECT_EQ(q_gui_color_picker_is_open(picker), 0);
    EXPECT_EQ(picker->on_change, nullptr);
}

TEST_F(GuiColor, OnePickerServesAThousandOpeningsWithoutNewWindows)
{
    picker = q_gui_color_picker_new(ctx, NULL, 1);
    ASSERT_NE(picker, nullptr);
    // Counted after the build, so the picker's own window and widgets are part of the baseline.
    const uint64_t windows = ctx->windows->item_count;
    // Compares the next id instead of a count, so a widget made and destroyed again during an
    // opening would show too.
    const int widgets = ctx->next_widget_id;
    for (int i = 0; i < 1000; i++) {
        // Runs red through the 256 byte values and starts over: i = 255 gives 1 and i = 256 gives
        // 0.
        const float c[4] = {(float)(i % 256) / 255, 0, 0, 1};
        q_gui_color_picker_open(picker, "Again", c, note_change, NULL);
        q_gui_color_picker_close(picker);
    }
    EXPECT_EQ(ctx->windows->item_count, windows);
    EXPECT_EQ(ctx->next_widget_id, widgets);
    EXPECT_TRUE(changes.empty());
}

TEST_F(GuiColor, APickerThatCannotBeBuiltSaysSoAndLeavesItsWindowClosed)
{
    LogCapture log;
    EXPECT_EQ(q_gui_color_picker_new(nullptr, NULL, 1), nullptr);
    EXPECT_TRUE(logged_check(log, "ctx"));
    q_gui_color_picker_open(nullptr, NULL, NULL, NULL, NULL);
    EXPECT_TRUE(logged_check(log, "picker"));
    /* every allocation of the build failing in turn */
    int failures = 0;
    for (int nth = 2; nth < 200; nth++) {
        // Emptied each round, or the message of an earlier failure would satisfy the check.
        log.clear();
        // Armed just before the build and disarmed right after, so that neither freeing the picker
        // nor the checks run into the failure.
        _q_gui_fail_alloc(nth);
        Q_GUI_COLOR_PICKER *p = q_gui_color_picker_new(ctx, NULL, 1);
        _q_gui_fail_alloc(0);
        if (p) { /* the failed allocation was one the toolkit gets by without, or none */
            q_gui_color_picker_free(&p);
            continue;
        }
        failures++;
        EXPECT_TRUE(log.has_message("color picker: a widget could not be created")) << nth;
        // The fixture's own window is still the topmost open one, so a window left from the failed
        // build can't be seen.
        EXPECT_EQ(q_gui_get_topmost_open_window(ctx), win_id) << "its window stays closed, " << nth;
    }
    // Keeps the loop from passing without testing anything, should every build succeed.
    EXPECT_GT(failures, 10);
    draw(); /* nothing left reaches a freed picker */
}

TEST_F(GuiColor, HexTextRoundsEachChannelHalfAwayFromZero)
{
    // Halves go up: 0.5 x 255 = 127.5 is 128, hex 80, and 3 / 510 x 255 = 1.5 is 2. 0.25 gives
    // 63.75, so 64, hex 40. Values outside 0 to 1 are clamped, and NAN gives 00.
    struct Case {
        float rgba[4];
        const char *want;
    } cases[] = {
        {{1, 0.5f, 0, 1}, "#FF8000FF"},
        {{2, -1, 0.25f, 0}, "#FF004000"},
        {{1.0f / 510, 3.0f / 510, 0.999f, NAN}, "#0102FF00"},
    };
    for (const Case &c : cases) {
        char out[16];
        q_gui_color_to_hex(c.rgba, out, sizeof out);
        EXPECT_STREQ(out, c.want);
    }
    // Five bytes hold four characters and the terminator, so the text is cut, yet still
    // terminated.
    char small[5] = "zzzz";
    q_gui_color_to_hex(cases[0].rgba, small, sizeof small);
    EXPECT_STREQ(small, "#FF8");
    // With no colour the buffer is made an empty string, not left with the old text.
    q_gui_color_to_hex(NULL, small, sizeof small);
    EXPECT_STREQ(small, "");
}

TEST_F(GuiColor, TheSwatchShowsTheColourOverACheckerboardInsideItsOutline)
{
    target(40, 20, kinds_rgb(0, 0, 255));
    const float clear[4] = {1, 0, 0, 0}, half_red[4] = {1, 0, 0, 0.5f}, blue_ish[4] = {0.2f, 0.4f, 0.6f, 1};
    // Alpha 0 leaves the bare checkerboard to look at.
    q_gui_color_swatch(0, 0, 20, 20, clear);
    // Squares are 6 pixels wide and named row, column; an even sum is dark, 0.55 x 255 = 140, and
    // an odd one light, 0.8 x 255 = 204.
    EXPECT_EQ(px(2, 2), (std::array<int, 4>{140, 140, 140, 255})) << "square 0, 0 is 0.55";
    EXPECT_EQ(px(8, 2), (std::array<int, 4>{204, 204, 204, 255})) << "square 0, 1 is 0.8";
    EXPECT_EQ(px(8, 8), px(2, 2));
    EXPECT_NEAR(px(0, 10)[0], 76, 1) << "the outline darkens square 1, 0: 204 x 95 / 255";
    EXPECT_NEAR(px(19, 18)[0], 52, 1) << "the right edge over square 3, 3: 140 x 95 / 255";
    EXPECT_TRUE(px_is(20, 10, kinds_rgb(0, 0, 255))) << "nothing past the rectangle";
    q_gui_color_swatch(20, 0, 20, 20, half_red);
    // Red is 127.5 + 140 x 0.5 = 197.5, so 198, and the others are 70. Without premultiplying, red
    // would be 255 + 70 and saturate at 255.
    EXPECT_TRUE(px_is(22, 2, kinds_rgb(198, 70, 70), 1)) << "half red over 140: premultiplied";
    q_gui_color_swatch(0, 0, 20, 20, blue_ish);
    // An opaque colour hides the checkerboard: 0.2, 0.4 and 0.6 of 255 are 51, 102 and 153.
    EXPECT_TRUE(px_is(8, 8, kinds_rgb(51, 102, 153)));
    q_gui_color_swatch(0, 0, 0, 20, half_red); /* nothing */
    q_gui_color_swatch(0, 0, 20, 20, NULL);
    // Neither the zero width nor the NULL colour may draw, so the pixel keeps the colour of the
    // last real swatch.
    EXPECT_TRUE(px_is(8, 8, kinds_rgb(51, 102, 153)));
}

TEST_F(GuiColor, TheEyedropperIsDrawnAtItsSizeWithItsHotSpotOnTheTip)
{
    _q_gui_set_cursor_maker(keep_cursor);
    // The side is 32 times the scale, 1.5 giving 48, but at least 16: 0.25 would give 8.
    struct Case {
        float scale;
        int side;
    } cases[] = {{1.5f, 48}, {0.25f, 16}, {1, 32}, {2, 64}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "scale " << c.scale);
        ALLEGRO_MOUSE_CURSOR *cur = q_gui_eyedropper_cursor(c.scale);
        EXPECT_EQ(cur, (ALLEGRO_MOUSE_CURSOR *)&fake_cursor);
        ASSERT_NE(made_bitmap, nullptr);
        // The sides all differ, so a bitmap left from the round before can't pass here.
        EXPECT_EQ(al_get_bitmap_width(made_bitmap), c.side);
        EXPECT_EQ(al_get_bitmap_height(made_bitmap), c.side);
        EXPECT_EQ(made_x, 0);
        // The tip is in the bottom left corner, and the last row is one less than the side.
        EXPECT_EQ(made_y, c.side - 1);
    }
    /* the 48-pixel drawing: tip black, shaft light, bulb grey, corners clear */
    q_gui_eyedropper_cursor(1.5f);
    // Drawn again at 1.5, since the loop ended with the 64-pixel bitmap; this pixel is also the
    // hot spot for that size.
    EXPECT_EQ(made_px(0, 47), (std::array<int, 4>{0, 0, 0, 255}));
    EXPECT_EQ(made_px(17, 30), (std::array<int, 4>{235, 240, 245, 255}));
    EXPECT_EQ(made_px(38, 9), (std::array<int, 4>{70, 70, 80, 255}));
    // Checks alpha alone, as the colour of a fully clear pixel doesn't matter.
    EXPECT_EQ(made_px(0, 0)[3], 0);
    EXPECT_EQ(made_px(47, 47)[3], 0);
    EXPECT_EQ(made_px(38, 1), (std::array<int, 4>{255, 255, 255, 255})) << "the bulb's white rim";

    LogCapture log;
    refuse_cursor = true;
    // When the maker gives no cursor, the caller gets NULL and the log says why.
    EXPECT_EQ(q_gui_eyedropper_cursor(1), nullptr);
    EXPECT_TRUE(log.has_message("eyedropper cursor: Allegro could not make a cursor"));
}
