/* Every basic widget kind drawn on a real X display at UI scales 1 and 2,
 * checked on screenshots at the pixels that tell each apart (a hovered and
 * a toggled button, the check mark, the slider handle at its value, the
 * progress fill, the label's shortened end, the image fitted, the grid's
 * cells, the split pane's bar, the scrollbar's thumb, a custom drawing);
 * then a key binding fired by Return typed through the X server (also
 * from a one-line field, never from a multi-line one), and a
 * tooltip that shows once the pointer has rested for the delay. The
 * toolkit's clock is the test's, so the looks that last a while are drawn
 * at exact moments. */
#include <functional>
#include <string>
#include <vector>

#include "gui_x11_test.h"
#include "q_gui_grid.h"

namespace {

double clock_now = 1000;
double test_clock(void)
{
    return clock_now;
}

ALLEGRO_COLOR opaque(int r, int g, int b)
{
    return ALLEGRO_COLOR{r / 255.0f, g / 255.0f, b / 255.0f, 1};
}

const int RED[3] = {200, 0, 0}, GREEN[3] = {0, 200, 0}, BLUE[3] = {0, 0, 200}, WHITE[3] = {255, 255, 255},
          MAGENTA[3] = {255, 0, 255}, CYAN[3] = {0, 255, 255}, BODY[3] = {20, 20, 20},
          YELLOW[3] = {255, 255, 0}, TRACK[3] = {40, 40, 40};

Q_GUI_THEME probe_theme(float s)
{
    Q_GUI_THEME t = q_gui_default_theme();
    t.bg_normal = opaque(200, 0, 0);
    t.bg_hover = opaque(0, 200, 0);
    t.bg_active = opaque(0, 0, 200);
    t.border_normal = opaque(200, 0, 0);
    t.border_hover = opaque(0, 200, 0);
    t.border_active = opaque(0, 0, 200);
    t.text_normal = opaque(255, 255, 0);
    t.text_hover = opaque(255, 255, 0);
    t.text_active = opaque(255, 255, 255);
    t.corner_rx = t.corner_ry = 0;
    t.border_thickness = s;
    return t;
}

void draw_magenta_cell(int, size_t, float x, float y, float w, float h, void *)
{
    al_draw_filled_rectangle(x, y, x + w, y + h, opaque(255, 0, 255));
}

void draw_cyan(Q_GUI_WIDGET *w, float x, float y, ALLEGRO_FONT *, void *)
{
    al_draw_filled_rectangle(x, y, x + w->w, y + w->h, opaque(0, 255, 255));
}

int clicks = 0;
void count_click(int, void *)
{
    clicks++;
}

class GuiX11Kinds : public GuiX11 {
protected:
    void SetUp() override
    {
        GuiX11::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        q_gui_set_display_size(ctx, 1280, 800);
        main_id = display_find_window("Veltrano test");
        ASSERT_NE(main_id, 0ul);
        clock_now = 1000;
        _q_gui_set_clock(test_clock);
        clicks = 0;
    }
    void TearDown() override
    {
        _q_gui_set_clock(NULL);
        for (ALLEGRO_BITMAP *b : owned) al_destroy_bitmap(b);
        owned.clear();
        GuiX11::TearDown();
    }

    /* Routes the queue's events until one the predicate takes was routed;
     * false when none came within limit seconds. */
    bool route_until(const std::function<bool(const ALLEGRO_EVENT &)> &want, double limit = 30)
    {
        const double deadline = al_get_time() + limit;
        ALLEGRO_EVENT ev;
        for (;;) {
            double left = deadline - al_get_time();
            if (left <= 0 || !al_wait_for_event_timed(queue, &ev, (float)left)) return false;
            q_gui_process_event(ctx, &ev);
            if (want(ev)) return true;
        }
    }
    /* The pointer to (x, y) of the screen through the X server, its motion routed. */
    bool pointer(int x, int y)
    {
        return display_move_pointer(x, y) && route_until([x, y](const ALLEGRO_EVENT &e) {
                   return e.type == ALLEGRO_EVENT_MOUSE_AXES && e.mouse.x == x && e.mouse.y == y;
               });
    }
    int themed(int id, float s)
    {
        q_gui_get_widget(ctx, id)->theme = probe_theme(s);
        return id;
    }
    ALLEGRO_BITMAP *solid(int w, int h, ALLEGRO_COLOR c)
    {
        ALLEGRO_BITMAP *old = al_get_target_bitmap();
        ALLEGRO_BITMAP *b = al_create_bitmap(w, h);
        al_set_target_bitmap(b);
        al_clear_to_color(c);
        al_set_target_bitmap(old);
        owned.push_back(b);
        return b;
    }

    unsigned long main_id = 0;
    std::vector<ALLEGRO_BITMAP *> owned;
};

#define EXPECT_PIXEL(shot, x, y, c)                                                                                    \
    EXPECT_TRUE((shot).near((int)(x), (int)(y), (c)[0], (c)[1], (c)[2])) << "at " << (int)(x) << "," << (int)(y)   \
                                                                         << ": " << (shot).describe((int)(x), (int)(y))

} // namespace

TEST_F(GuiX11Kinds, EveryKindShowsItsTellTalePixelsAtScalesOneAndTwo)
{
    for (int si : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "scale " << si);
        const float s = (float)si;
        q_gui_destroy_ctx(&ctx);
        ctx = q_gui_new_ctx(font);
        q_gui_set_display(ctx, main_display);
        q_gui_set_event_queue(ctx, queue);
        q_gui_set_display_size(ctx, 1280, 800);
        Q_GUI_STYLE *st = &ctx->style;
        gui_scale_style(st, s);
        float *kind_lengths[] = {&st->checkbox_max_size,      &st->checkbox_mark_margin,   &st->checkbox_mark_thickness,
                                 &st->checkbox_label_offset,  &st->checkbox_label_gap,     &st->slider_track_size,
                                 &st->slider_track_corner_r,  &st->slider_handle_min_r,    &st->slider_handle_edge_offset,
                                 &st->slider_value_label_offset};
        for (float *v : kind_lengths) *v *= s;
        st->scrollbar_track_color = opaque(40, 40, 40);
        st->scrollbar_thumb_color = opaque(0, 255, 255);

        int w = q_gui_add_window(ctx, "Kinds", 0, 0, 640 * s, 400 * s);
        q_gui_window_set_flags(ctx, w, Q_GUI_WINDOW_NO_TITLEBAR);
        win(w)->theme.bg_normal = opaque(BODY[0], BODY[1], BODY[2]);

        int hovered = themed(q_gui_add_button(ctx, w, "", 10 * s, 10 * s, 100 * s, 30 * s, 0, NULL, NULL), s);
        themed(q_gui_add_toggle_button(ctx, w, "", 120 * s, 10 * s, 100 * s, 30 * s, 0, 1, NULL, NULL), s);
        int glyph = themed(q_gui_add_button(ctx, w, "", 230 * s, 10 * s, 40 * s, 40 * s, 0, NULL, NULL), s);
        q_gui_button_set_glyph(ctx, glyph, Q_GUI_GLYPH_PLUS);
        themed(q_gui_add_checkbox(ctx, w, "Sharpen", 10 * s, 50 * s, 150 * s, 20 * s, 1, NULL, NULL), s);
        themed(q_gui_add_slider(ctx, w, 10 * s, 80 * s, 200 * s, 20 * s, 0, 10, 7.5, 0, NULL, NULL), s);
        int pb = themed(q_gui_add_progressbar(ctx, w, 10 * s, 110 * s, 200 * s, 20 * s), s);
        q_gui_get_widget(ctx, pb)->theme.border_normal = ALLEGRO_COLOR{0, 0, 0, 0};
        q_gui_progressbar_set_fraction(ctx, pb, 0.25f);
        int label = themed(q_gui_add_label(ctx, w, "abcdefghijklmnopqrstuvwxyz", 10 * s, 140 * s, 100 * s, 20 * s, 0), s);
        themed(q_gui_add_image(ctx, w, 10 * s, 170 * s, 100 * s, 100 * s, solid(200, 100, opaque(0, 0, 200)), 0), s);
        Q_GUI_GRID_CALLBACKS cb = {};
        cb.draw_cell = draw_magenta_cell;
        int grid = q_gui_grid_new(ctx, w, &cb, NULL);
        q_gui_grid_set_rect(ctx, grid, 300 * s, 10 * s, 300 * s, 150 * s, 12 * s);
        q_gui_grid_set_cell_size(ctx, grid, 64 * s, 64 * s, 4 * s);
        q_gui_grid_set_count(ctx, grid, 40);
        themed(q_gui_add_splitpane(ctx, w, 300 * s, 170 * s, 200 * s, 100 * s, 0, 0.5f, NULL, NULL), s);
        int bar = themed(q_gui_add_scrollbar(ctx, w, 520 * s, 170 * s, 12 * s, 200 * s, 1, 0, 1000, 200, NULL, NULL), s);
        q_gui_scrollbar_set_pos(ctx, bar, 800);
        q_gui_add_custom(ctx, w, 550 * s, 170 * s, 50 * s, 50 * s, draw_cyan, NULL);

        /* the pointer rests on the first button, through the X server */
        ASSERT_TRUE(pointer(1, 1));
        ASSERT_TRUE(pointer((int)(20 * s), (int)(20 * s)));
        ASSERT_EQ(q_gui_get_widget(ctx, hovered)->state & Q_GUI_STATE_HOVER, Q_GUI_STATE_HOVER);
        frame();
        Screenshot shot;
        TAKE_SHOT(shot, "kinds-" + std::to_string(si));

        /* buttons: hovered green, toggled in blue, a plus in the text colour on red */
        EXPECT_PIXEL(shot, 100 * s, 25 * s, GREEN);
        EXPECT_PIXEL(shot, 210 * s, 25 * s, BLUE);
        EXPECT_PIXEL(shot, 250 * s, 30 * s - 7 * s, YELLOW);
        EXPECT_PIXEL(shot, 250 * s - 7 * s, 30 * s - 7 * s, RED);
        /* the check mark's first stroke, in the box */
        EXPECT_PIXEL(shot, 10 * s + 7 * s, 50 * s + 13 * s, WHITE);
        EXPECT_PIXEL(shot, 10 * s + 2 * s, 50 * s + 2 * s, RED);
        /* the slider: radius 8, centre at 8 + 0.75 x 184 = 146; fill before, the handle above the track */
        const float hx = 10 * s + 146 * s, hy = 90 * s;
        EXPECT_PIXEL(shot, hx - 12 * s, hy, BLUE);
        EXPECT_PIXEL(shot, hx, hy - 6 * s, RED);
        EXPECT_PIXEL(shot, hx + 12 * s, hy - 6 * s, BODY);
        /* the progress bar filled to a quarter: 50 of 200, veiled */
        EXPECT_NE(shot.pixel((int)(10 * s + 45 * s), (int)(120 * s)), shot.pixel((int)(10 * s + 55 * s), (int)(120 * s)));
        EXPECT_EQ(shot.pixel((int)(10 * s + 55 * s), (int)(120 * s)), shot.pixel((int)(10 * s + 190 * s), (int)(120 * s)));
        /* the label cut with an ellipsis: text right up to the padding, none past it */
        float need_w = 0;
        EXPECT_EQ(q_gui_label_fits(ctx, label, &need_w, NULL), 0);
        int last_text = -1;
        for (int x = (int)(10 * s); x < (int)(120 * s); x++)
            for (int y = (int)(140 * s); y < (int)(160 * s); y++)
                if (shot.near(x, y, 255, 255, 0, 60)) last_text = x;
        EXPECT_LE(last_text, (int)(110 * s - ctx->style.label_padding));
        EXPECT_GE(last_text, (int)(110 * s - ctx->style.label_padding) - 10) << "the dots end the room";
        /* the image: 100 x 50, 25 down */
        EXPECT_PIXEL(shot, 60 * s, 170 * s + 30 * s, BLUE);
        EXPECT_PIXEL(shot, 60 * s, 170 * s + 20 * s, BODY);
        /* the grid: 4 columns of cells, gaps between */
        EXPECT_PIXEL(shot, 300 * s + 10 * s, 10 * s + 10 * s, MAGENTA);
        EXPECT_PIXEL(shot, 300 * s + 200 * s, 10 * s + 145 * s, MAGENTA); /* row 2, clipped below */
        EXPECT_PIXEL(shot, 300 * s + 70 * s, 10 * s + 10 * s, BODY);
        EXPECT_EQ(q_gui_grid_scrollbar_shown(ctx, grid), 1);
        /* the split pane's bar, 6 thick (its band is not scaled), around x 400 */
        EXPECT_PIXEL(shot, 400 * s - 2, 180 * s, RED);
        EXPECT_PIXEL(shot, 400 * s - 6, 180 * s, BODY);
        /* the scrollbar's thumb at the end of its track */
        EXPECT_PIXEL(shot, 526 * s, 360 * s, CYAN);
        EXPECT_PIXEL(shot, 526 * s, 250 * s, TRACK);
        /* the custom widget's own drawing */
        EXPECT_PIXEL(shot, 575 * s, 195 * s, CYAN);
    }
}

TEST_F(GuiX11Kinds, ReturnFiresTheBoundButtonWhichLooksPressedForAMoment)
{
    int w = q_gui_add_window(ctx, "Dialog", 0, 0, 400, 200);
    q_gui_window_set_flags(ctx, w, Q_GUI_WINDOW_NO_TITLEBAR);
    int ok = q_gui_add_button(ctx, w, "OK", 100, 100, 100, 30, 0, count_click, NULL);
    q_gui_get_widget(ctx, ok)->theme = probe_theme(1);
    q_gui_button_set_key(ctx, ok, ALLEGRO_KEY_ENTER, 0);
    ASSERT_TRUE(pointer(600, 600)); /* away from the button */
    ASSERT_TRUE(display_focus(main_id));
    ASSERT_TRUE(display_key("Return"));
    ASSERT_TRUE(route_until([](const ALLEGRO_EVENT &e) {
        return e.type == ALLEGRO_EVENT_KEY_DOWN && e.keyboard.keycode == ALLEGRO_KEY_ENTER;
    }));
    EXPECT_EQ(clicks, 1);
    frame();
    Screenshot shot;
    TAKE_SHOT(shot, "bound-button-pressed");
    EXPECT_PIXEL(shot, 105, 105, BLUE);
    clock_now += 0.13;
    frame();
    TAKE_SHOT(shot, "bound-button-released");
    EXPECT_PIXEL(shot, 105, 105, RED);
}

/* A dialog's default button bound to Return: typed into a one-line field
 * the key still reaches it, typed into a multi-line field it is the text's
 * (a new line) and the button stays idle. Clicked into with the pointer
 * and typed through the X server. */
TEST_F(GuiX11Kinds, ReturnInAOneLineFieldReachesTheBoundButtonAndAMultiLineFieldKeepsIt)
{
    int w = q_gui_add_window(ctx, "Dialog", 0, 0, 500, 300);
    q_gui_window_set_flags(ctx, w, Q_GUI_WINDOW_NO_TITLEBAR);
    int one = q_gui_add_textarea(ctx, w, 20, 20, 300, 24, 0, 64, NULL, NULL);
    int many = q_gui_add_textarea(ctx, w, 20, 60, 300, 80, 1, 64, NULL, NULL);
    int ok = q_gui_add_button(ctx, w, "OK", 380, 240, 100, 30, 0, count_click, NULL);
    int f5 = 0;
    int other = q_gui_add_button(ctx, w, "Refresh", 260, 240, 100, 30, 0, [](int, void *u) { ++*(int *)u; }, &f5);
    q_gui_button_set_key(ctx, ok, ALLEGRO_KEY_ENTER, 0);
    q_gui_button_set_key(ctx, other, ALLEGRO_KEY_F5, 0);
    frame();
    ASSERT_TRUE(display_focus(main_id));
    auto key_char_of = [](int keycode) {
        return [keycode](const ALLEGRO_EVENT &e) {
            return e.type == ALLEGRO_EVENT_KEY_CHAR && e.keyboard.keycode == keycode;
        };
    };
    struct Case {
        int field;
        const char *name, *key;
        int keycode, ok_clicks, f5_clicks;
        std::string text;
    } cases[] = {
        {one, "one line", "Return", ALLEGRO_KEY_ENTER, 1, 0, "a"},
        {one, "one line", "F5", ALLEGRO_KEY_F5, 0, 0, "a"},
        {many, "multi-line", "Return", ALLEGRO_KEY_ENTER, 0, 0, "a\n"},
        {many, "multi-line", "F5", ALLEGRO_KEY_F5, 0, 0, "a"},
    };
    int at = 0; /* each click a little further along: the pointer must move to be routed */
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " field, " + c.key);
        clicks = 0;
        f5 = 0;
        q_gui_textarea_set_text(ctx, c.field, "");
        const Q_GUI_WIDGET *field = q_gui_get_widget(ctx, c.field);
        ASSERT_TRUE(pointer((int)(field->x + 40 + 20 * at++), (int)(field->y + 10)));
        ASSERT_TRUE(display_button(1, true));
        ASSERT_TRUE(route_until([](const ALLEGRO_EVENT &e) { return e.type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN; }));
        ASSERT_TRUE(display_button(1, false));
        ASSERT_TRUE(route_until([](const ALLEGRO_EVENT &e) { return e.type == ALLEGRO_EVENT_MOUSE_BUTTON_UP; }));
        ASSERT_EQ(q_gui_get_focus(ctx), c.field);
        ASSERT_TRUE(display_key("a"));
        ASSERT_TRUE(route_until(key_char_of(ALLEGRO_KEY_A)));
        ASSERT_TRUE(display_key(c.key));
        ASSERT_TRUE(route_until(key_char_of(c.keycode)));
        EXPECT_EQ(clicks, c.ok_clicks);
        EXPECT_EQ(f5, c.f5_clicks) << "the field keeps every other key";
        EXPECT_EQ(q_gui_textarea_get_text(ctx, c.field), c.text);
    }
    /* with nothing focused F5 fires its button */
    ASSERT_TRUE(pointer(450, 150));
    ASSERT_TRUE(display_button(1, true));
    ASSERT_TRUE(route_until([](const ALLEGRO_EVENT &e) { return e.type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN; }));
    ASSERT_TRUE(display_button(1, false));
    ASSERT_TRUE(route_until([](const ALLEGRO_EVENT &e) { return e.type == ALLEGRO_EVENT_MOUSE_BUTTON_UP; }));
    ASSERT_EQ(q_gui_get_focus(ctx), -1);
    f5 = 0;
    ASSERT_TRUE(display_key("F5"));
    ASSERT_TRUE(route_until([](const ALLEGRO_EVENT &e) {
        return e.type == ALLEGRO_EVENT_KEY_DOWN && e.keyboard.keycode == ALLEGRO_KEY_F5;
    }));
    EXPECT_EQ(f5, 1);
}

TEST_F(GuiX11Kinds, TooltipShowsOnceThePointerRestedForTheDelay)
{
    int w = q_gui_add_window(ctx, "Tips", 0, 0, 600, 400);
    q_gui_window_set_flags(ctx, w, Q_GUI_WINDOW_NO_TITLEBAR);
    win(w)->theme.bg_normal = opaque(BODY[0], BODY[1], BODY[2]);
    int b = q_gui_add_button(ctx, w, "Save", 100, 100, 100, 30, 0, NULL, NULL);
    q_gui_widget_set_tooltip(ctx, b, "Writes the sidecar");
    ctx->style.tooltip_bg_color = opaque(0, 120, 0);
    ASSERT_TRUE(pointer(400, 300));
    ASSERT_TRUE(pointer(150, 115));
    auto tooltip_pixels = [&](Screenshot &shot) {
        int n = 0;
        for (int y = 115; y < 200; y++)
            for (int x = 100; x < 400; x++) n += shot.near(x, y, 0, 120, 0, 4);
        return n;
    };
    clock_now += ctx->style.tooltip_delay - 0.01;
    frame();
    Screenshot shot;
    TAKE_SHOT(shot, "tooltip-early");
    EXPECT_EQ(tooltip_pixels(shot), 0);
    clock_now += 0.01;
    frame();
    TAKE_SHOT(shot, "tooltip-shown");
    EXPECT_GT(tooltip_pixels(shot), 500);
}
