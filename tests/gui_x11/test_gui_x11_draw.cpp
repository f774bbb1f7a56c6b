/* The toolkit's drawing on a real display, checked on screenshots of the
 * X server: z-order bands and each window's own theme, the letterboxed
 * virtual canvas, title-bar buttons at UI scales 1 and 2, display-wide and
 * content scrollbars, rolled-up and disabled looks, and a tooltip placed by
 * a real pointer. */
#include "gui_x11_test.h"
#include "../gui/gui_test.h"

#include <functional>

namespace {

ALLEGRO_COLOR opaque(int r, int g, int b)
{
    return ALLEGRO_COLOR{r / 255.0f, g / 255.0f, b / 255.0f, 1};
}

Q_GUI_THEME body_theme(int r, int g, int b)
{
    Q_GUI_THEME t = q_gui_default_theme();
    t.bg_normal = opaque(r, g, b);
    return t;
}

int painted_windows[2] = {0, 0};
void count_content(int, void *user)
{
    (*(int *)user)++;
}

class GuiX11Draw : public GuiX11 {};

} // namespace

TEST_F(GuiX11Draw, WindowsStackByBandWithTheirOwnThemes)
{
    LogCapture log;
    int a = q_gui_add_window(ctx, "A", 100, 100, 400, 300);
    int c = q_gui_add_window(ctx, "C", 400, 250, 300, 200);
    int b = q_gui_add_window(ctx, "B", 250, 200, 400, 300); /* added last, yet below */
    q_gui_window_set_zorder(ctx, c, Q_GUI_ZORDER_ALWAYS_ON_TOP, 0);
    q_gui_window_set_zorder(ctx, b, Q_GUI_ZORDER_ALWAYS_BEHIND, 0);
    win(a)->theme = body_theme(200, 40, 40);
    win(b)->theme = body_theme(40, 40, 200);
    win(c)->theme = body_theme(40, 200, 40);
    /* the context's theme reaches new windows only */
    q_gui_set_theme(ctx, body_theme(200, 200, 40));
    int d = q_gui_add_window(ctx, "D", 800, 100, 200, 150);
    (void)d;

    frame(); /* no display size told: the backbuffer's is taken */
    const std::string notice = "q_gui: no display size was set, using the draw target's 1280x800; call "
                               "q_gui_set_display_size() at start up and on resize";
    EXPECT_EQ(x11_log_line(log, notice).rfind("NOTICE:", 0), 0u) << log.text();
    EXPECT_FLOAT_EQ(ctx->display_w, 1280);
    EXPECT_FLOAT_EQ(ctx->display_h, 800);
    frame();
    EXPECT_EQ(log.text().find(notice), log.text().rfind(notice)) << "noticed once";

    Screenshot shot;
    TAKE_SHOT(shot, "bands");
    struct Probe {
        int x, y, r, g, b;
        const char *what;
    } probes[] = {
        {150, 200, 200, 40, 40, "A alone"},   {300, 350, 200, 40, 40, "A over B"},
        {550, 470, 40, 40, 200, "B alone"},   {450, 300, 40, 200, 40, "C over A"},
        {600, 300, 40, 200, 40, "C over B"},  {900, 200, 200, 200, 40, "D in the context's theme"},
        {1100, 600, 0, 0, 0, "background"},
    };
    for (const Probe &p : probes) EXPECT_TRUE(shot.near(p.x, p.y, p.r, p.g, p.b)) << p.what << ": " << shot.describe(p.x, p.y);
}

TEST_F(GuiX11Draw, VirtualCanvasIsLetterboxedOnTheDisplay)
{
    background = opaque(255, 255, 0);
    q_gui_set_display_size(ctx, 1280, 800);
    q_gui_set_virtual_size(ctx, 800, 600); /* scale 4/3, offsets (106.67, 0) */
    int w = q_gui_add_window(ctx, "Canvas", 0, 0, 800, 600);
    q_gui_window_set_flags(ctx, w, Q_GUI_WINDOW_NO_TITLEBAR);
    Q_GUI_THEME t = body_theme(0, 100, 200);
    t.border_thickness = 0;
    t.border_normal = t.bg_normal;
    t.corner_rx = t.corner_ry = 0;
    win(w)->theme = t;
    int inner = q_gui_add_window(ctx, "Inner", 600, 450, 200, 150); /* the canvas's bottom-right corner */
    q_gui_window_set_flags(ctx, inner, Q_GUI_WINDOW_NO_TITLEBAR);
    t.bg_normal = t.border_normal = opaque(250, 250, 250);
    win(inner)->theme = t;
    frame();

    Screenshot shot;
    TAKE_SHOT(shot, "canvas");
    struct Probe {
        int x, y, r, g, b;
        const char *what;
    } probes[] = {
        {0, 0, 255, 255, 0, "left margin"},         {105, 400, 255, 255, 0, "left margin's edge"},
        {1174, 400, 255, 255, 0, "right margin's edge"}, {1279, 799, 255, 255, 0, "right margin"},
        {107, 0, 0, 100, 200, "canvas top-left"},    {107, 799, 0, 100, 200, "canvas bottom-left"},
        {900, 598, 0, 100, 200, "above the inner window (canvas y 448.5)"},
        {1172, 799, 250, 250, 250, "canvas bottom-right: inner window"},
        {907, 602, 250, 250, 250, "inner window's top-left (canvas 600, 450)"},
    };
    for (const Probe &p : probes) EXPECT_TRUE(shot.near(p.x, p.y, p.r, p.g, p.b)) << p.what << ": " << shot.describe(p.x, p.y);
}

TEST_F(GuiX11Draw, TitleBarButtonsSitAtTheirOffsetsAtScalesOneAndTwo)
{
    /* one context per UI scale, both drawn in one frame */
    Q_GUI_CTX *scaled = q_gui_new_ctx(font);
    ASSERT_NE(scaled, nullptr);
    gui_scale_style(&scaled->style, 2);
    Q_GUI_THEME btn = q_gui_default_tb_btn_theme(), close = q_gui_default_tb_close_theme();
    btn.bg_normal = btn.border_normal = opaque(250, 120, 0);
    btn.text_normal = opaque(0, 0, 0);
    close.bg_normal = close.border_normal = opaque(0, 160, 250);
    close.text_normal = opaque(255, 255, 255);
    const int all = Q_GUI_WINDOW_MINIMIZE_BUTTON | Q_GUI_WINDOW_MAXIMIZE_BUTTON | Q_GUI_WINDOW_CLOSE_BUTTON;
    struct Scale {
        Q_GUI_CTX *gui;
        float s, x, y, w;
        int offsets[3]; /* close, maximise, minimise: left edges from x + w */
    } scales[] = {{ctx, 1, 100, 100, 400, {28, 54, 80}}, {scaled, 2, 100, 450, 800, {60, 116, 172}}};
    for (Scale &sc : scales) {
        q_gui_set_display_size(sc.gui, 1280, 800);
        int w = q_gui_add_window(sc.gui, "Buttons", sc.x, sc.y, sc.w, 300);
        q_gui_window_set_flags(sc.gui, w, all);
        q_gui_window_set_tb_btn_theme(sc.gui, w, &btn);
        q_gui_window_set_tb_close_theme(sc.gui, w, &close);
    }
    al_set_target_backbuffer(main_display);
    al_clear_to_color(background);
    q_gui_draw(ctx);
    q_gui_draw(scaled);
    al_flip_display();
    q_gui_destroy_ctx(&scaled);

    Screenshot shot;
    TAKE_SHOT(shot, "buttons");
    for (const Scale &sc : scales) {
        SCOPED_TRACE(testing::Message() << "scale " << sc.s);
        const int b = (int)(28 * sc.s - 4), top = (int)sc.y + 2, right = (int)(sc.x + sc.w);
        const int y = top + b / 4; /* clear of the rounded corners and the glyph */
        for (int k = 0; k < 3; k++) {
            SCOPED_TRACE(k == 0 ? "close" : k == 1 ? "maximise" : "minimise");
            const int left = right - sc.offsets[k];
            const int r = k == 0 ? 0 : 250, g = k == 0 ? 160 : 120, bl = k == 0 ? 250 : 0;
            EXPECT_TRUE(shot.near(left, y, r, g, bl)) << shot.describe(left, y);
            EXPECT_TRUE(shot.near(left + b - 1, y, r, g, bl)) << shot.describe(left + b - 1, y);
            EXPECT_TRUE(shot.near(left - 1, y, 90, 90, 110)) << "title bar left of it: " << shot.describe(left - 1, y);
            EXPECT_TRUE(shot.near(left + b, y, 90, 90, 110)) << "title bar right of it: " << shot.describe(left + b, y);
        }
        /* the close glyph's diagonals cross at the button's centre */
        const int cx = right - sc.offsets[0] + b / 2, cy = top + b / 2;
        EXPECT_GT(shot.pixel(cx, cy)[1], 200) << shot.describe(cx, cy);
        /* the title bar is 28 units high; the body takes its last row and what is below */
        EXPECT_TRUE(shot.near((int)sc.x + 100, (int)(sc.y + 26 * sc.s), 90, 90, 110));
        EXPECT_TRUE(shot.near((int)sc.x + 100, (int)(sc.y + 29 * sc.s), 50, 50, 60));
    }
}

TEST_F(GuiX11Draw, ScrollbarsRolledUpAndDisabledWindows)
{
    q_gui_set_display_size(ctx, 1280, 800);
    ctx->style.global_scrollbar_track_color = opaque(255, 0, 255);
    ctx->style.scrollbar_track_color = opaque(0, 255, 255);
    int edge = q_gui_add_window(ctx, "Edge", 1080.4f, 600, 200, 100); /* 0.4 past the right edge */
    int vonly = q_gui_add_window(ctx, "Vertical only", 100, 100, 300, 200);
    q_gui_window_set_flags(ctx, vonly, Q_GUI_WINDOW_SCROLL | Q_GUI_WINDOW_VSCROLL_ONLY);
    _add_widget(ctx, vonly, 99, 0, 0, 500, 500, 0, NULL, NULL, NULL);
    q_gui_window_set_content_draw_callback(ctx, vonly, count_content, &painted_windows[0]);
    int rolled = q_gui_add_window(ctx, "Rolled", 500, 100, 300, 200);
    q_gui_window_set_content_draw_callback(ctx, rolled, count_content, &painted_windows[1]);
    q_gui_minimize_window(ctx, rolled);
    int off = q_gui_add_window(ctx, "Disabled", 100, 400, 300, 200);
    int veiled = _add_widget(ctx, off, 99, 20, 20, 100, 60, 0, NULL, NULL, NULL);
    q_gui_widget_set_enabled(ctx, veiled, 0);

    frame();
    Screenshot shot;
    TAKE_SHOT(shot, "bars-0.4");
    EXPECT_FALSE(shot.near(640, 799, 255, 0, 255)) << "no display-wide bar: " << shot.describe(640, 799);
    EXPECT_TRUE(shot.near(399, 200, 0, 255, 255)) << "vertical content bar: " << shot.describe(399, 200);
    EXPECT_TRUE(shot.near(200, 296, 50, 50, 60)) << "no horizontal content bar: " << shot.describe(200, 296);
    EXPECT_FLOAT_EQ(win(vonly)->scroll_x, 0);
    EXPECT_TRUE(shot.near(650, 114, 90, 90, 110)) << "rolled-up title bar: " << shot.describe(650, 114);
    EXPECT_TRUE(shot.near(650, 200, 0, 0, 0)) << "nothing below it: " << shot.describe(650, 200);
    EXPECT_TRUE(shot.near(170, 478, 26, 26, 31, 1)) << "veil over (50, 50, 60): " << shot.describe(170, 478);
    EXPECT_TRUE(shot.near(250, 478, 50, 50, 60, 1)) << shot.describe(250, 478);

    win(edge)->x = 1080.6f; /* 0.6 past */
    frame();
    TAKE_SHOT(shot, "bars-0.6");
    EXPECT_TRUE(shot.near(640, 799, 255, 0, 255)) << "display-wide bar: " << shot.describe(640, 799);
    EXPECT_FALSE(shot.near(1279, 300, 255, 0, 255)) << "only the horizontal one: " << shot.describe(1279, 300);
    EXPECT_EQ(painted_windows[0], 2);
    EXPECT_EQ(painted_windows[1], 0) << "a rolled-up window's content is not drawn";
}

TEST_F(GuiX11Draw, TooltipNearTheCornerOpensAboveAndLeftOfThePointer)
{
    q_gui_set_display_size(ctx, 1280, 800);
    int w = q_gui_add_window(ctx, "Tips", 0, 0, 1280, 800);
    q_gui_window_set_flags(ctx, w, Q_GUI_WINDOW_NO_TITLEBAR);
    int target = _add_widget(ctx, w, 99, 0, 0, 1280, 800, 0, NULL, NULL, NULL);
    q_gui_get_widget(ctx, target)->tooltip = strdup("Reset the exposure"); /* 144 wide: a 160 x 20 box */

    /* the pointer comes through the X server as event processing sees it */
    ASSERT_TRUE(display_move_pointer(1200, 700)); /* from elsewhere, so the last move is a motion */
    ASSERT_TRUE(display_move_pointer(1270, 790));
    ALLEGRO_EVENT ev;
    ASSERT_TRUE(display_wait_event(
        queue, [](const ALLEGRO_EVENT &e) { return e.type == ALLEGRO_EVENT_MOUSE_AXES && e.mouse.x == 1270 && e.mouse.y == 790; },
        5, &ev));
    ctx->mouse_x = ev.mouse.x;
    ctx->mouse_y = ev.mouse.y;
    ctx->tooltip_widget = target;
    ctx->hover_since = al_get_time() - 1;
    frame();
    Screenshot shot;
    TAKE_SHOT(shot, "tooltip");
    /* the box ends at the display's right edge and 6 above the pointer:
     * (1120, 764) to (1280, 784); rgba(28, 30, 36, 240) over the body */
    EXPECT_TRUE(shot.near(1124, 768, 31, 33, 39)) << shot.describe(1124, 768);
    EXPECT_TRUE(shot.near(1276, 780, 31, 33, 39)) << shot.describe(1276, 780);
    EXPECT_TRUE(shot.near(1116, 774, 50, 50, 60)) << "left of the box: " << shot.describe(1116, 774);
    EXPECT_TRUE(shot.near(1200, 788, 50, 50, 60)) << "below the box: " << shot.describe(1200, 788);
    bool text = false;
    for (int x = 1128; x < 1272 && !text; x++)
        for (int y = 769; y < 779 && !text; y++) text = shot.pixel(x, y)[0] > 180;
    EXPECT_TRUE(text) << "its text";

    ctx->style.tooltip_delay = 0;
    frame();
    TAKE_SHOT(shot, "no-tooltip");
    EXPECT_TRUE(shot.near(1124, 768, 50, 50, 60)) << shot.describe(1124, 768);
}

/* A fill with its outline over it, queued as one shape, gives the pixels of
 * the two primitives drawn one after the other, on the display's rasteriser
 * and on Allegro's own: boxes, rounded boxes and discs of a slider's and a
 * button's sizes and others, at seven sub-pixel places, under transforms
 * that keep, double and scale by 1.5 with a shift, or turn (then drawn as
 * two shapes). Opaque colours are drawn as the outline's outer and inner
 * polygons, in fewer triangles; translucent ones as the two shapes. */
TEST_F(GuiX11Draw, FilledAndOutlinedShapesDrawThePixelsOfTheirTwoPrimitives)
{
    struct Shape {
        int kind; /* 0 box (outline inset by half its thickness), 1 rounded box, 2 disc */
        float a, b, c, d, r, t;
    };
    const Shape shapes[] = {
        {1, 10, 10, 74, 16, 3, 1},     /* a slider's track */
        {2, 42, 13, 6, 0, 0, 1.5f},    /* its handle */
        {2, 90, 13, 4, 0, 0, 1.5f},    /* a small handle */
        {0, 5, 24, 69, 40, 0, 1},      /* a square button */
        {0, 75, 24, 115, 44, 0, 2.5f}, /* a thick outline */
        {1, 5, 48, 85, 70, 4, 1},      /* a rounded button */
        {1, 90, 48, 140, 78, 12, 2.5f},/* a large corner */
        {1, 5, 76, 45, 86, 1, 1},      /* a corner of few segments */
        {1, 50, 82, 80, 92, 0.5f, 1},  /* too small a corner: a plain rectangle */
        {1, 150, 10, 175, 40, 2, 3},   /* an outline wider than its corner */
        {2, 130, 110, 20, 0, 0, 2},    /* a large disc */
        {2, 200, 40, 45, 0, 0, 3},     /* more points than are queued */
        {2, 60, 120, 9, 0, 0, 20},     /* a ring thicker than its radius */
    };
    auto draw = [](const Shape &s, ALLEGRO_COLOR fill, ALLEGRO_COLOR line, bool queued) {
        const float h = s.t / 2;
        switch (s.kind) {
        case 0:
            if (queued)
                _batch_outlined_rect(s.a, s.b, s.c, s.d, fill, s.a + h, s.b + h, s.c - h, s.d - h, line, s.t);
            else {
                al_draw_filled_rectangle(s.a, s.b, s.c, s.d, fill);
                al_draw_rectangle(s.a + h, s.b + h, s.c - h, s.d - h, line, s.t);
            }
            break;
        case 1:
            if (queued)
                _batch_outlined_rounded_rect(s.a, s.b, s.c, s.d, s.r, s.r, fill, line, s.t);
            else {
                al_draw_filled_rounded_rectangle(s.a, s.b, s.c, s.d, s.r, s.r, fill);
                al_draw_rounded_rectangle(s.a, s.b, s.c, s.d, s.r, s.r, line, s.t);
            }
            break;
        default:
            if (queued)
                _batch_outlined_circle(s.a, s.b, s.r, fill, line, s.t);
            else {
                al_draw_filled_circle(s.a, s.b, s.r, fill);
                al_draw_circle(s.a, s.b, s.r, line, s.t);
            }
            break;
        }
    };
    struct View {
        const char *name;
        float scale, dx, dy, turn;
    } views[] = {{"identity", 1, 0, 0, 0}, {"scale 2", 2, 0, 0, 0}, {"scale 1.5, moved", 1.5f, 3.25f, -7.5f, 0},
                 {"turned", 1, 60, -20, 0.3f}};
    for (int video = 0; video < 2; video++) {
        for (const View &v : views) {
            for (int place = 0; place < 7; place++) {
                SCOPED_TRACE(testing::Message() << (video ? "display" : "memory") << ", " << v.name << ", place "
                                                << place);
                const float sx = place / 7.0f, sy = (float)(place * 3 % 7) / 7.0f;
                ALLEGRO_BITMAP *out[3];
                for (int way = 0; way < 3; way++) { /* the primitives, queued, nothing */
                    out[way] = gui_viewed_canvas(240, 160, v.turn, v.scale, v.dx, v.dy, video);
                    ASSERT_NE(out[way], nullptr);
                    for (int i = 0; way < 2 && i < (int)(sizeof shapes / sizeof *shapes); i++) {
                        Shape s = shapes[i];
                        s.a += sx;
                        s.b += sy;
                        if (s.kind < 2) {
                            s.c += sx;
                            s.d += sy;
                        }
                        /* opaque pairs, and every third one translucent */
                        const int a = i % 3 == 2 ? 200 : 255;
                        const ALLEGRO_COLOR fill = al_map_rgba(40 + 12 * i, 200 - 9 * i, 90 + 5 * i, a);
                        const ALLEGRO_COLOR line = al_map_rgba(220 - 7 * i, 60 + 11 * i, 150, a);
                        draw(s, fill, line, way == 1);
                    }
                    if (way == 1) _batch_flush();
                }
                EXPECT_NE(gui_first_difference(out[0], out[2]), "") << "nothing drawn";
                EXPECT_EQ(gui_first_difference(out[0], out[1]), "");
                al_set_target_backbuffer(main_display);
                for (ALLEGRO_BITMAP *b : out) al_destroy_bitmap(b);
            }
        }
    }
}

/* The opaque pair is queued in fewer triangles than the same shapes in
 * translucent colours, which are queued as they come. */
TEST_F(GuiX11Draw, OpaqueFillsAndOutlinesTakeFewerTriangles)
{
    ALLEGRO_BITMAP *canvas = gui_viewed_canvas(240, 160, 0, 1, 0, 0, true);
    ASSERT_NE(canvas, nullptr);
    struct Case {
        const char *name;
        std::function<void(ALLEGRO_COLOR, ALLEGRO_COLOR)> queue;
    } cases[] = {
        {"box",
         [](ALLEGRO_COLOR f, ALLEGRO_COLOR l) {
             _batch_outlined_rect(5, 5, 60, 30, f, 5.5f, 5.5f, 59.5f, 29.5f, l, 1);
         }},
        {"rounded box",
         [](ALLEGRO_COLOR f, ALLEGRO_COLOR l) { _batch_outlined_rounded_rect(10, 10, 74, 16, 3, 3, f, l, 1); }},
        {"disc", [](ALLEGRO_COLOR f, ALLEGRO_COLOR l) { _batch_outlined_circle(40, 40, 6, f, l, 1.5f); }},
    };
    for (const Case &c : cases) {
        c.queue(opaque(50, 50, 60), opaque(120, 120, 140));
        const int merged = _batch_queued();
        _batch_flush();
        c.queue(al_map_rgba(50, 50, 60, 230), opaque(120, 120, 140));
        const int apart = _batch_queued();
        _batch_flush();
        EXPECT_GT(merged, 0) << c.name;
        EXPECT_LT(merged, apart) << c.name;
    }
    al_set_target_backbuffer(main_display);
    al_destroy_bitmap(canvas);
}
