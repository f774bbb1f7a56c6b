/* Drawing the toolkit on memory bitmaps: the display size taken from the
 * target, display-wide and content scrollbars, minimised and disabled
 * windows and widgets, the focus ring, the kind painters' arguments, title
 * texts, body bitmaps and tooltips, checked by pixel probes. The same
 * drawing on a real display is in tests/gui_x11. */
#include <cstring>
#include <string>
#include <vector>

#include "gui_test.h"

namespace {

ALLEGRO_COLOR rgb(int r, int g, int b)
{
    return ALLEGRO_COLOR{r / 255.0f, g / 255.0f, b / 255.0f, 1};
}

const ALLEGRO_COLOR BODY = rgb(50, 50, 60); /* the default body over black */
const ALLEGRO_COLOR BLACK = rgb(0, 0, 0);

/* What the recording painter saw of each widget it painted. */
struct Painted {
    int id;
    float ox, oy, layout_w;
    int state;
};
std::vector<Painted> painted;

void recording_painter(Q_GUI_WIDGET *wgt, float ox, float oy, ALLEGRO_FONT *, const Q_GUI_STYLE *, float layout_w)
{
    painted.push_back({wgt->id, ox, oy, layout_w, wgt->state});
}

/* Paints the widget's rectangle white, as at rest, or yellow when hovered
 * or pressed. */
void filling_painter(Q_GUI_WIDGET *wgt, float ox, float oy, ALLEGRO_FONT *, const Q_GUI_STYLE *, float)
{
    ALLEGRO_COLOR c = (wgt->state & 3) ? rgb(255, 255, 0) : rgb(255, 255, 255);
    al_draw_filled_rectangle(ox + wgt->x, oy + wgt->y, ox + wgt->x + wgt->w, oy + wgt->y + wgt->h, c);
}

int content_calls = 0;
void count_content(int, void *)
{
    content_calls++;
}

class GuiDraw : public GuiTest {
protected:
    void TearDown() override
    {
        for (int k = 1; k <= Q_GUI_KIND_COUNT; k++) _q_gui_set_kind_painter(k, saved_painters[k]);
        painted.clear();
        content_calls = 0;
        GuiTest::TearDown();
    }
    void SetUp() override
    {
        GuiTest::SetUp();
        /* the kinds' own painters, put back after each test */
        for (int k = 1; k <= Q_GUI_KIND_COUNT; k++) {
            saved_painters[k] = _q_gui_set_kind_painter(k, NULL);
            _q_gui_set_kind_painter(k, saved_painters[k]);
        }
    }
    Q_GUI_WINDOW *win(int id) { return q_gui_get_window(ctx, id); }
    /* A display of w x h as a memory bitmap, told to the context. */
    void display(int w, int h)
    {
        target(w, h);
        q_gui_set_display_size(ctx, (float)w, (float)h);
    }
    void draw()
    {
        al_clear_to_color(BLACK);
        q_gui_draw(ctx);
    }
    Q_GUI_PAINTER saved_painters[Q_GUI_KIND_COUNT + 1] = {};
};

} // namespace

TEST_F(GuiDraw, TargetSizeIsTakenOnceNoticedWhileNoDisplaySizeIsSet)
{
    LogCapture log;
    target(1280, 800);
    q_gui_draw(ctx);
    const std::string notice = "q_gui: no display size was set, using the draw target's 1280x800; call "
                               "q_gui_set_display_size() at start up and on resize";
    EXPECT_EQ(log_line(log, notice).rfind("NOTICE:", 0), 0u) << log.text();
    EXPECT_FLOAT_EQ(ctx->display_w, 1280);
    EXPECT_FLOAT_EQ(ctx->display_h, 800);
    EXPECT_EQ(ctx->display_size_set, 0);
    EXPECT_EQ(ctx->dirty, 0);

    /* a resized target is taken again, without a second notice; a canvas is refitted */
    q_gui_set_virtual_size(ctx, 320, 200);
    log.clear();
    target(640, 300);
    q_gui_draw(ctx);
    EXPECT_FLOAT_EQ(ctx->display_w, 640);
    EXPECT_FLOAT_EQ(ctx->display_h, 300);
    EXPECT_FLOAT_EQ(ctx->virtual_scale, 1.5f);
    EXPECT_FLOAT_EQ(ctx->virtual_off_x, 80);
    EXPECT_EQ(log.text().find("no display size"), std::string::npos);

    /* once the program tells a size, the target's is never taken */
    q_gui_set_display_size(ctx, 100, 100);
    target(200, 200);
    q_gui_draw(ctx);
    EXPECT_FLOAT_EQ(ctx->display_w, 100);

    q_gui_draw(NULL);
    q_gui_draw_detached(NULL);
    EXPECT_TRUE(logged_check(log, "ctx"));
}

TEST_F(GuiDraw, DisplayScrollbarsShowHalfAUnitPastTheView)
{
    /* the view is 300 x 200, the bars 14 thick; the window's right and bottom
     * edges decide; probes sit on the bars' outer rows, where their thumbs
     * leave the track showing */
    ctx->style.global_scrollbar_track_color = rgb(255, 0, 255);
    struct Case {
        float w, h;
        bool vbar, hbar;
    } cases[] = {
        {300.4f, 100, false, false}, {300.6f, 100, false, true},  {100, 200.4f, false, false},
        {100, 200.6f, true, false},  {305, 186, false, true},      {305, 186.6f, true, true},
        {286.4f, 205, true, false},  {286.6f, 205, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        q_gui_destroy_ctx(&ctx);
        ctx = q_gui_new_ctx(font);
        ctx->style.global_scrollbar_track_color = rgb(255, 0, 255);
        display(300, 200);
        q_gui_add_window(ctx, "W", 0, 0, c.w, c.h);
        draw();
        EXPECT_EQ(px_is(299, 60, rgb(255, 0, 255)), c.vbar);
        EXPECT_EQ(px_is(60, 199, rgb(255, 0, 255)), c.hbar);
    }
}

TEST_F(GuiDraw, DisplayScrollIsClampedAndMovesTheWindows)
{
    display(300, 200);
    int w = q_gui_add_window(ctx, "Tall", 0, 0, 100, 500);
    q_gui_window_set_flags(ctx, w, Q_GUI_WINDOW_NO_TITLEBAR);
    ctx->scroll_y = 1000;
    ctx->scroll_x = 40; /* no horizontal bar: back to 0 */
    draw();
    EXPECT_FLOAT_EQ(ctx->scroll_y, 300); /* 500 - 200 */
    EXPECT_FLOAT_EQ(ctx->scroll_x, 0);
    EXPECT_FLOAT_EQ(ctx->extent_h, 500);
    /* the window's bottom edge is now at the view's bottom */
    EXPECT_TRUE(px_is(50, 190, BODY));
    /* without a view size nothing is clamped */
    q_gui_destroy_ctx(&ctx);
    ctx = q_gui_new_ctx(font);
    ctx->display_size_set = 1; /* as told, 0 x 0 */
    q_gui_add_window(ctx, "Tall", 0, 0, 100, 500);
    ctx->scroll_y = 1000;
    q_gui_draw(ctx);
    EXPECT_FLOAT_EQ(ctx->scroll_y, 1000);
}

TEST_F(GuiDraw, ContentScrollbarsFollowTheWidgetsAndTheFlags)
{
    /* a 200 x 150 window (122 below its title bar) over a 300 x 300 widget */
    ctx->style.scrollbar_track_color = rgb(255, 0, 255);
    struct Case {
        int flags;
        bool vbar, hbar;
    } cases[] = {
        {Q_GUI_WINDOW_SCROLL, true, true},
        {Q_GUI_WINDOW_SCROLL | Q_GUI_WINDOW_VSCROLL_ONLY, true, false},
        {0, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flags);
        q_gui_destroy_ctx(&ctx);
        ctx = q_gui_new_ctx(font);
        ctx->style.scrollbar_track_color = rgb(255, 0, 255);
        display(400, 300);
        int w = q_gui_add_window(ctx, "W", 10, 10, 200, 150);
        q_gui_window_set_flags(ctx, w, c.flags);
        widget(w, 99, 0, 0, 300, 300);
        win(w)->scroll_x = 50;
        win(w)->scroll_y = 500;
        draw();
        EXPECT_EQ(px_is(209, 80, rgb(255, 0, 255)), c.vbar);
        EXPECT_EQ(px_is(60, 159, rgb(255, 0, 255)), c.hbar);
        EXPECT_FLOAT_EQ(win(w)->scroll_x, c.hbar ? 50 : 0);
        /* clamped so the content's bottom meets the view's bottom */
        EXPECT_FLOAT_EQ(win(w)->scroll_y, c.vbar ? 300 - (122 - (c.hbar ? 12 : 0)) : 0);
    }
}

TEST_F(GuiDraw, MinimisedWindowShowsItsTitleBarOnly)
{
    display(300, 200);
    int w = q_gui_add_window(ctx, "Rolled", 20, 20, 200, 150);
    q_gui_window_set_content_draw_callback(ctx, w, count_content, NULL);
    _q_gui_set_kind_painter(1, filling_painter);
    widget(w, Q_GUI_KIND_BUTTON, 10, 10, 50, 50);
    draw();
    EXPECT_EQ(content_calls, 1);
    EXPECT_TRUE(px_is(100, 120, BODY));
    EXPECT_TRUE(px_is(40, 70, rgb(255, 255, 255)));

    q_gui_minimize_window(ctx, w);
    draw();
    EXPECT_EQ(content_calls, 1); /* not called while rolled up */
    EXPECT_TRUE(px_is(100, 34, rgb(90, 90, 110), 2)) << "title bar in bg_active";
    EXPECT_TRUE(px_is(100, 47, rgb(120, 120, 140), 2) || px_is(100, 48, rgb(120, 120, 140), 2))
        << "outline along the title bar's bottom";
    EXPECT_TRUE(px_is(100, 120, BLACK));
    EXPECT_TRUE(px_is(40, 70, BLACK));
}

TEST_F(GuiDraw, DisabledWidgetsAreDrawnAtRestUnderAVeil)
{
    display(300, 200);
    int w = q_gui_add_window(ctx, "W", 0, 0, 300, 200);
    _q_gui_set_kind_painter(1, filling_painter);
    int off = widget(w, Q_GUI_KIND_BUTTON, 10, 10, 40, 40);
    int bare = widget(w, 77, 100, 10, 40, 40); /* a kind without a painter: the veil alone */
    q_gui_get_widget(ctx, off)->state = Q_GUI_STATE_HOVER | Q_GUI_STATE_PRESSED;
    q_gui_widget_set_enabled(ctx, off, 0);
    q_gui_widget_set_enabled(ctx, bare, 0);
    draw();
    EXPECT_TRUE(px_is(30, 58, rgb(135, 135, 135))) << "white at rest, not yellow, veiled";
    EXPECT_TRUE(px_is(120, 58, rgb(26, 26, 31))) << "the body darkened to 0.529";
    EXPECT_TRUE(px_is(200, 58, BODY));
    EXPECT_EQ(q_gui_get_widget(ctx, off)->state, Q_GUI_STATE_HOVER | Q_GUI_STATE_PRESSED);
}

TEST_F(GuiDraw, FocusRingGoesAroundFocusTakingKindsThatHaveRoom)
{
    display(300, 200);
    int w = q_gui_add_window(ctx, "W", 0, 0, 300, 200);
    q_gui_window_set_flags(ctx, w, Q_GUI_WINDOW_NO_TITLEBAR);
    const ALLEGRO_COLOR ring = rgb(200, 200, 220);
    struct Case {
        int kind;
        float h, border;
        bool ring;
    } cases[] = {
        {Q_GUI_KIND_BUTTON, 30, 1, true},      {Q_GUI_KIND_LISTBOX, 30, 1, true},
        {Q_GUI_KIND_TEXTAREA, 30, 1, false},   {Q_GUI_KIND_CUSTOM, 30, 1, false},
        {Q_GUI_KIND_BUTTON, 10, 6, false}, /* ring 12 thick, widget 10 tall */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " height " << c.h);
        Q_GUI_WIDGET *wgt = q_gui_get_widget(ctx, widget(w, c.kind, 50, 50, 100, c.h));
        wgt->theme.border_thickness = c.border;
        wgt->theme.corner_rx = wgt->theme.corner_ry = 0;
        wgt->state = Q_GUI_STATE_FOCUSED;
        draw();
        EXPECT_EQ(px_is(100, 51, ring), c.ring); /* within the 2-unit ring along the top */
        EXPECT_TRUE(px_is(100, 50 + c.h / 2 + 0.5f, BODY)) << "nothing inside";
        wgt->visible = 0;
    }
}

TEST_F(GuiDraw, PaintersGetTheScrolledContentOriginInListOrder)
{
    display(400, 300);
    _q_gui_set_kind_painter(Q_GUI_KIND_BUTTON, recording_painter);
    _q_gui_set_kind_painter(Q_GUI_KIND_LABEL, recording_painter);
    int w = q_gui_add_window(ctx, "W", 100, 50, 200, 150);
    q_gui_window_set_flags(ctx, w, Q_GUI_WINDOW_SCROLL);
    int a = widget(w, Q_GUI_KIND_LABEL, 0, 0, 150, 300);
    int hidden = widget(w, Q_GUI_KIND_BUTTON, 0, 0, 10, 10);
    int b = widget(w, Q_GUI_KIND_BUTTON, 5, 5, 10, 10);
    q_gui_widget_set_visible(ctx, hidden, 0);
    win(w)->scroll_y = 10;
    draw();
    ASSERT_EQ(painted.size(), 2u);
    EXPECT_EQ(painted[0].id, a);
    EXPECT_EQ(painted[1].id, b);
    EXPECT_FLOAT_EQ(painted[0].ox, 100);
    EXPECT_FLOAT_EQ(painted[0].oy, 50 + 28 - 10);
    /* labels lay out to the content width plus the title reserve and padding */
    EXPECT_FLOAT_EQ(painted[0].layout_w, 150 + 16 + 4);
    EXPECT_FLOAT_EQ(painted[1].layout_w, 0);

    painted.clear();
    q_gui_window_set_flags(ctx, w, Q_GUI_WINDOW_RESIZE_GRIP);
    draw();
    ASSERT_EQ(painted.size(), 2u);
    EXPECT_FLOAT_EQ(painted[0].layout_w, 200); /* the window's width */
    EXPECT_FLOAT_EQ(painted[0].oy, 50 + 28);   /* no content scroll without the flag */
}

TEST_F(GuiDraw, TitleIsCutShortOfTheButtonsAndOutlineAndGripAreDrawn)
{
    display(300, 200);
    int w = q_gui_add_window(ctx, "A title much longer than the window can show", 10, 10, 200, 150);
    q_gui_window_set_flags(ctx, w, Q_GUI_WINDOW_MINIMIZE_BUTTON | Q_GUI_WINDOW_MAXIMIZE_BUTTON |
                                       Q_GUI_WINDOW_CLOSE_BUTTON | Q_GUI_WINDOW_RESIZE_GRIP);
    draw();
    /* the title's white ends before 200 - 16 - (2 * 2 + 3 * 24 + 4) = 104 units */
    int first = -1, last = -1;
    for (int x = 10; x < 210; x++)
        for (int y = 16; y < 32; y++)
            if (px_is(x, y, rgb(255, 255, 255), 30)) {
                if (first < 0) first = x;
                last = x;
            }
    EXPECT_EQ(first, 18) << "title padding 8";
    EXPECT_LT(last, 18 + 104);
    EXPECT_GT(last, 18 + 104 - 12) << "cut, not dropped";
    /* the grip's first line runs from (198, 158) to (208, 148) */
    bool grip = false;
    for (int dx = -1; dx <= 1; dx++)
        for (int dy = -1; dy <= 1; dy++) grip |= px(203 + dx, 153 + dy)[0] > 120;
    EXPECT_TRUE(grip);
    EXPECT_LT(px(190, 153)[0], 60) << "body beside it";
    /* the outline in border_normal along the left edge */
    EXPECT_TRUE(px_is(10, 100, rgb(120, 120, 140), 2) || px_is(9, 100, rgb(120, 120, 140), 2));
}

TEST_F(GuiDraw, BodyBitmapIsStretchedCentredOrFitted)
{
    display(300, 300);
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    ALLEGRO_BITMAP *skin = al_create_bitmap(20, 10);
    ALLEGRO_BITMAP *keep = al_get_target_bitmap();
    al_set_target_bitmap(skin);
    al_clear_to_color(rgb(0, 200, 0));
    al_set_target_bitmap(keep);
    int w = q_gui_add_window(ctx, "W", 0, 0, 200, 100);
    q_gui_window_set_flags(ctx, w, Q_GUI_WINDOW_NO_TITLEBAR);
    struct Case {
        int mode;
        float body_h;
        int x, y;
        bool green;
    } cases[] = {
        {1, 100, 5, 5, true},     {1, 100, 195, 95, true},  /* stretched over the body */
        {2, 100, 100, 50, true},  {2, 100, 88, 50, false},  /* natural 20 x 10, centred */
        {2, 100, 100, 44, false}, {0, 200, 5, 100, true},   /* fitted into 200 x 200: */
        {0, 200, 100, 45, false}, {0, 200, 100, 155, false}, /* 200 x 100 from y = 50 */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " at " << c.x << "," << c.y);
        q_gui_window_set_bitmaps(ctx, w, skin, NULL, c.mode);
        win(w)->h = c.body_h;
        draw();
        EXPECT_EQ(px_is(c.x, c.y, rgb(0, 200, 0), 4), c.green);
    }
    q_gui_window_set_bitmaps(ctx, w, NULL, NULL, 0);
    al_destroy_bitmap(skin);
}

TEST_F(GuiDraw, TooltipStaysInTheDisplayAndWaitsForItsDelay)
{
    /* builtin font: 8-unit glyphs and lines, so the pitch is 10 */
    const ALLEGRO_COLOR tip = rgb(31, 33, 39); /* rgba(28, 30, 36, 240) over the body */
    display(640, 400);
    int w = q_gui_add_window(ctx, "W", 0, 0, 640, 400);
    int b = widget(w, Q_GUI_KIND_BUTTON, 0, 0, 640, 372);
    q_gui_get_widget(ctx, b)->tooltip = strdup("Hint"); /* 32 wide: a 48 x 20 box */
    ctx->tooltip_widget = b;
    ctx->hover_since = gui_test_time - 1;
    struct Case {
        int mx, my;
        int left, top; /* the box's corner */
    } cases[] = {
        {100, 100, 114, 120},         /* right of and below the pointer */
        {630, 100, 640 - 48, 120},    /* moved left to end at the edge */
        {630, 390, 640 - 48, 364},    /* above the pointer: 390 - 20 - 6 */
        {5, 395, 19, 369},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "pointer " << c.mx << "," << c.my);
        ctx->mouse_x = c.mx;
        ctx->mouse_y = c.my;
        EXPECT_EQ(_tooltip_phase(ctx), 2);
        draw();
        EXPECT_TRUE(px_is(c.left + 2, c.top + 2, tip, 2));
        EXPECT_TRUE(px_is(c.left + 45, c.top + 17, tip, 2));
        EXPECT_FALSE(px_is(c.left - 2, c.top + 10, tip, 2));
        EXPECT_FALSE(px_is(c.left + 24, c.top + 22, tip, 2));
    }

    /* before its delay, or with no delay at all, nothing shows */
    ctx->mouse_x = ctx->mouse_y = 100;
    ctx->hover_since = gui_test_time - 0.5;
    EXPECT_EQ(_tooltip_phase(ctx), 1);
    draw();
    EXPECT_FALSE(px_is(116, 122, tip, 2));
    ctx->hover_since = gui_test_time - 100;
    ctx->style.tooltip_delay = 0;
    EXPECT_EQ(_tooltip_phase(ctx), 0);
    draw();
    EXPECT_FALSE(px_is(116, 122, tip, 2));
}

TEST_F(GuiDraw, TooltipNeedsItsWindowOnTopAndWrapsLongTexts)
{
    const ALLEGRO_COLOR tip = rgb(31, 33, 39); /* rgba(28, 30, 36, 240) over the body */
    display(400, 300);
    int under = q_gui_add_window(ctx, "Under", 0, 0, 400, 300);
    int b = widget(under, Q_GUI_KIND_BUTTON, 0, 0, 400, 272);
    /* 60 characters: 480 units, wider than 400 - 20; wraps into lines of 380 */
    std::string text;
    for (int i = 0; i < 12; i++) text += "word ";
    text += "words";
    q_gui_get_widget(ctx, b)->tooltip = strdup(text.c_str());
    ctx->tooltip_widget = b;
    ctx->hover_since = gui_test_time - 1;
    ctx->mouse_x = 10;
    ctx->mouse_y = 10;
    draw();
    int lines = 0;
    al_do_multiline_text(font, 380, text.c_str(), _count_lines_cb, &lines);
    ASSERT_GE(lines, 2);
    /* 380 + 16 wide, moved left to end at 400; lines x 10 + 10 high */
    EXPECT_TRUE(px_is(6, 32, tip, 2));
    EXPECT_TRUE(px_is(396, 30 + lines * 10 + 10 - 3, tip, 2));
    EXPECT_FALSE(px_is(200, 30 + lines * 10 + 10 + 2, tip, 2));

    /* another window over the pointer hides it */
    q_gui_add_window(ctx, "Over", 0, 0, 50, 50);
    EXPECT_EQ(_tooltip_phase(ctx), 0);
    ctx->mouse_x = 60;
    EXPECT_EQ(_tooltip_phase(ctx), 2);
}

/* A hint holding one word wider than the display (a file name, an
 * address) is broken within the word into lines of the wrap's width, so
 * that its text stays in its box and the box in the display: the target is
 * wider than the display the context is told of, so that a line running
 * past the display's edge would show there. */
TEST_F(GuiDraw, ALongWordOfAHintIsBrokenToStayInTheDisplay)
{
    const ALLEGRO_COLOR ink = ctx->style.tooltip_text_color;
    target(600, 300);
    q_gui_set_display_size(ctx, 400, 300);
    int w = q_gui_add_window(ctx, "W", 0, 0, 400, 300);
    int b = widget(w, Q_GUI_KIND_BUTTON, 0, 0, 400, 272);
    /* a 100-character word is 800 units of the built-in font: the wrap is
     * 400 - 20, so it takes three lines */
    const std::string word =
        "2003-05-12_18-30-45_01-colour-checker_Canon_PowerShot_studio_session_in_the_mountains_0412.crw______";
    ASSERT_EQ(word.size(), 100u);
    for (const std::string &text : {word, "the whole name: " + word + " (as the camera wrote it)"}) {
        SCOPED_TRACE(text);
        free(q_gui_get_widget(ctx, b)->tooltip);
        q_gui_get_widget(ctx, b)->tooltip = strdup(text.c_str());
        ctx->tooltip_widget = b;
        ctx->hover_since = gui_test_time - 1;
        ctx->mouse_x = 300;
        ctx->mouse_y = 10;
        float x, y, bw, bh;
        ASSERT_TRUE(q_gui_tooltip_rect(ctx, &x, &y, &bw, &bh));
        EXPECT_GE(x, 0.0f);
        EXPECT_LE(x + bw, 400.0f);
        EXPECT_GE(bh, 3 * 10 + 10.0f) << "three lines at least";
        draw();
        int inside = 0, past = 0;
        for (int py = 0; py < 300; py++)
            for (int px_ = 0; px_ < 600; px_++) {
                if (!px_is(px_, py, ink, 8)) continue;
                if (px_ >= x && px_ < x + bw && py >= y && py < y + bh) inside++;
                if (px_ >= 400) past++;
            }
        EXPECT_GT(inside, 100) << "the text is drawn";
        EXPECT_EQ(past, 0) << "no ink past the display's edge";
    }
}

TEST_F(GuiDraw, AHintBesideItsWidgetCoversNoneOfItsRows)
{
    /* a menu-like column of rows 20 high: the hint beside it, on the side
     * with room, its top at the pointer's row, wrapped to that side */
    display(640, 400);
    const int w = q_gui_add_window(ctx, "Menu", 0, 0, 640, 400);
    q_gui_window_set_flags(ctx, w, Q_GUI_WINDOW_NO_TITLEBAR);
    const int menu = widget(w, Q_GUI_KIND_BUTTON, 100, 50, 200, 200);
    q_gui_get_widget(ctx, menu)->tooltip = strdup("Hint");
    q_gui_widget_set_tooltip_beside(ctx, menu, 1);
    ctx->tooltip_widget = menu;
    ctx->hover_since = gui_test_time - 1;
    ctx->mouse_x = 150;
    ctx->mouse_y = 100;
    float x, y, bw, bh;
    ASSERT_TRUE(q_gui_tooltip_rect(ctx, &x, &y, &bw, &bh));
    EXPECT_FLOAT_EQ(x, 304); /* right of the widget's edge at 300 */
    EXPECT_FLOAT_EQ(y, 100 - 5 - 5);
    EXPECT_FLOAT_EQ(bw, 48);
    /* no room on the right: on the left, wrapped to the room there */
    q_gui_widget_set_rect(ctx, menu, 430, 50, 200, 200);
    std::string text;
    for (int i = 0; i < 59; i++) text += "word ";
    free(q_gui_get_widget(ctx, menu)->tooltip);
    q_gui_get_widget(ctx, menu)->tooltip = strdup(text.c_str());
    ctx->mouse_x = 500;
    ASSERT_TRUE(q_gui_tooltip_rect(ctx, &x, &y, &bw, &bh));
    EXPECT_LE(x + bw, 426);
    EXPECT_GE(x, 0);
    EXPECT_GT(bh, 20); /* several lines */
    /* below the pointer, as every other widget's, when it is not asked for */
    q_gui_widget_set_tooltip_beside(ctx, menu, 0);
    ASSERT_TRUE(q_gui_tooltip_rect(ctx, &x, &y, &bw, &bh));
    EXPECT_FLOAT_EQ(y, 120);
}

TEST_F(GuiDraw, TooltipIsPlacedInDisplayPixelsUnderACanvas)
{
    const ALLEGRO_COLOR tip = rgb(31, 33, 39); /* rgba(28, 30, 36, 240) over the body */
    display(1280, 800);
    q_gui_set_virtual_size(ctx, 640, 400); /* scale 2 */
    int w = q_gui_add_window(ctx, "W", 0, 0, 640, 400);
    int b = widget(w, Q_GUI_KIND_BUTTON, 0, 0, 640, 372);
    q_gui_get_widget(ctx, b)->tooltip = strdup("Hint");
    ctx->tooltip_widget = b;
    ctx->hover_since = gui_test_time - 1;
    ctx->mouse_x = 100;
    ctx->mouse_y = 100;
    draw();
    EXPECT_TRUE(px_is(116, 122, tip, 2)) << "beside the pointer";
    EXPECT_FALSE(px_is(230, 242, tip, 2)) << "not scaled by the canvas";
}

TEST_F(GuiDraw, AnIdleScreenAsksForNoFrameUnlessAFocusedTextAreaBlinks)
{
    display(640, 400);
    const int w = q_gui_add_window(ctx, "Everything", 0, 0, 600, 380);
    q_gui_add_button(ctx, w, "Go", 4, 4, 60, 20, 0, NULL, NULL);
    q_gui_add_slider(ctx, w, 70, 4, 80, 20, 0, 1, 0.5, 0, NULL, NULL);
    q_gui_add_label(ctx, w, "A label", 160, 4, 80, 20, 0);
    const int list = q_gui_add_listbox(ctx, w, 4, 30, 150, 100, 1, NULL, NULL);
    for (int i = 0; i < 200; i++) q_gui_listbox_add_item(ctx, list, ("Row " + std::to_string(i)).c_str());
    const int grid = q_gui_add_datagrid(ctx, w, 160, 30, 200, 100, NULL, NULL);
    q_gui_datagrid_add_column(ctx, grid, "Name", 80);
    const char *row[] = {"cell"};
    for (int i = 0; i < 50; i++) q_gui_datagrid_add_row(ctx, grid, row);
    Q_GUI_MARKDOWN_FONTS fonts = {};
    fonts.regular = font;
    const int page = q_gui_add_markdownview(ctx, w, 4, 140, 300, 100, &fonts);
    std::string text;
    for (int i = 0; i < 40; i++) text += "## Part " + std::to_string(i) + "\n\nSome *text* and `code`.\n\n";
    q_gui_markdownview_set_text(ctx, page, text.c_str());
    const int area = q_gui_add_textarea(ctx, w, 320, 140, 200, 60, 1, 0, NULL, NULL);
    q_gui_textarea_set_text(ctx, area, "notes");

    EXPECT_EQ(q_gui_needs_redraw(ctx), 1) << "widgets were added";
    draw();
    EXPECT_EQ(q_gui_needs_redraw(ctx), 0) << "nothing changed since the frame";
    gui_test_time += 5; /* time passes without events */
    EXPECT_EQ(q_gui_needs_redraw(ctx), 0);
    draw();
    EXPECT_EQ(q_gui_needs_redraw(ctx), 0) << "a second frame changes nothing either";

    q_gui_set_focus(ctx, area);
    draw();
    EXPECT_EQ(q_gui_needs_redraw(ctx), 1) << "the caret blinks";
    q_gui_set_focus(ctx, list);
    draw();
    EXPECT_EQ(q_gui_needs_redraw(ctx), 0) << "a focused list box does not blink";
    q_gui_set_focus(ctx, -1);
    draw();
    EXPECT_EQ(q_gui_needs_redraw(ctx), 0);
}
