/* Widgets driven by xdotool on a real X display at UI scales 1 and 2: a
 * slider dragged and drawn at its new value, the wheel over a list, a field
 * whose suggestions are picked with Down and Return, and a Markdown view
 * whose dragged and double-clicked text other programs read back with
 * `xclip -selection primary -o`, and whose link calls back. */
#include <functional>
#include <string>
#include <vector>

#include "gui_x11_test.h"
#include "q_clipboard.h"

namespace {

ALLEGRO_COLOR opaque(int r, int g, int b)
{
    // The float divisor matters: 200 becomes about 0.784, while an integer division would give 0
    // for anything below 255.
    return ALLEGRO_COLOR{r / 255.0f, g / 255.0f, b / 255.0f, 1};
}

const char *TTF = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Link targets in the order on_link received them, shared by the whole run; SetUp empties it, and
// the Markdown test does so again after each scale.
std::vector<std::string> links;
void on_link(int, const char *link, void *)
{
    links.push_back(link);
}
void suggest_colours(const char *query, Q_GUI_SUGGEST *handle, void *)
{
    // Offers the words that begin with the query: "ab" gives abc and abd, and an empty query gives
    // all three, since comparing zero characters counts as equal.
    for (const char *c : {"abc", "abd", "bcd"})
        if (!strncmp(c, query, strlen(query))) q_gui_suggest_add(handle, c);
}

// Sends real pointer and key input through xdotool, then routes the resulting Allegro events into
// the toolkit before the next step. A test makes its window with scaled_window, calls frame() so
// there is something to hit, and computes screen positions as 100 + units * s.
class GuiX11Interact : public GuiX11 {
protected:
    void SetUp() override
    {
        GuiX11::SetUp();
        // A fatal failure or skip in the base SetUp only returns from that function, so without
        // this check the lines below would run on a half-made fixture.
        if (HasFatalFailure() || IsSkipped()) return;
        ASSERT_TRUE(al_init_ttf_addon());
        q_gui_set_display_size(ctx, 1280, 800);
        main_id = display_find_window("Veltrano test");
        ASSERT_NE(main_id, 0ul);
        // xdotool types into whichever window has the X focus, so this has to succeed before a
        // test sends keys.
        ASSERT_TRUE(display_focus(main_id));
        links.clear();
    }
    void TearDown() override
    {
        // A test that stops between mousedown and mouseup leaves the X server's button pressed
        // beyond this process's own state.
        if (HasFailure()) xdo({"mouseup", "1"}); /* no button left down for the next test */
        // The context goes before the font, as the font is its default and its widgets draw with
        // it.
        if (ctx) q_gui_destroy_ctx(&ctx);
        if (ttf) al_destroy_font(ttf);
        ttf = nullptr;
        q_gui_forget_font(NULL);
        GuiX11::TearDown();
    }
    static bool xdo(std::vector<std::string> args)
    {
        args.insert(args.begin(), "/usr/bin/xdotool");
        return display_run(args) == 0;
    }
    /* Routes the queue's events through the toolkit until one the predicate
     * takes was routed; false when none came within 30 seconds. */
    bool route_until(const std::function<bool(const ALLEGRO_EVENT &)> &want)
    {
        // The deadline is set once, so a stream of unwanted events cannot stretch the wait: after
        // 12 seconds of them, 18 are left.
        const double deadline = al_get_time() + 30;
        ALLEGRO_EVENT ev;
        for (;;) {
            double left = deadline - al_get_time();
            if (left <= 0 || !al_wait_for_event_timed(queue, &ev, (float)left)) return false;
            // The toolkit handles the event before the predicate sees it, so a predicate may
            // ignore the event and ask for widget state instead, as the suggestion test does with
            // the field's length.
            q_gui_process_event(ctx, &ev);
            if (want(ev)) return true;
        }
    }
    bool routed(int type)
    {
        return route_until([type](const ALLEGRO_EVENT &e) { return (int)e.type == type; });
    }
    bool pointer(float x, float y)
    {
        // Coordinates are cut to whole pixels, so a computed position can land up to one pixel
        // left of or above the one asked for.
        return xdo({"mousemove", "--sync", std::to_string((int)x), std::to_string((int)y)}) &&
               routed(ALLEGRO_EVENT_MOUSE_AXES);
    }
    bool button(const char *how)
    {
        // Any word but "mousedown" is waited for as a button release, so pass only the two xdotool
        // commands "mousedown" and "mouseup".
        const int type = std::string(how) == "mousedown" ? ALLEGRO_EVENT_MOUSE_BUTTON_DOWN : ALLEGRO_EVENT_MOUSE_BUTTON_UP;
        return xdo({how, "1"}) && routed(type);
    }
    // xdotool presses wherever the pointer is, so the move comes first; a failed step ends the
    // chain and the later ones are not sent.
    bool click(float x, float y) { return pointer(x, y) && button("mousedown") && button("mouseup"); }
    /* The primary selection as another program reads it, once it equals
     * want or 30 seconds passed. */
    std::string primary(const std::string &want)
    {
        const double deadline = al_get_time() + 30;
        std::string out;
        do {
            // Emptied before each run so text from an earlier try cannot pass for the current
            // selection. On a timeout the last text read is returned, which lets the caller's
            // comparison show it.
            out.clear();
            display_run({"/usr/bin/xclip", "-selection", "primary", "-o"}, &out);
        } while (out != want && al_get_time() < deadline);
        return out;
    }
    /* A window without a title bar at (100, 100) of the scale, in the
     * DejaVu font at 13 px times the scale. */
    int scaled_window(float s, float w, float h)
    {
        // The second scale replaces the first one's font. The toolkit is told to forget it before
        // it is destroyed, and the tests close their window before coming back here.
        if (ttf) {
            q_gui_forget_font(ttf);
            al_destroy_font(ttf);
        }
        ttf = al_load_ttf_font(TTF, (int)(13 * s + 0.5f), 0);
        EXPECT_NE(ttf, nullptr) << "fonts-dejavu-core is needed";
        q_gui_set_default_font(ctx, ttf);
        // Starting from the default style keeps the factors below from piling up: without the
        // reset, the second pass would multiply values already scaled by the first.
        ctx->style = q_gui_default_style();
        gui_scale_style(&ctx->style, s);
        ctx->style.textarea_padding *= s;
        ctx->style.item_height_pad *= s;
        ctx->style.slider_handle_min_r *= s;
        ctx->style.slider_track_size *= s;
        // Only the size is scaled; the corner stays at pixel (100, 100). With no title bar, a
        // widget at 20 * s therefore starts at screen pixel 120 at scale 1 and 140 at scale 2.
        int id = q_gui_add_window(ctx, "Interact", 100, 100, w * s, h * s);
        q_gui_window_set_flags(ctx, id, Q_GUI_WINDOW_NO_TITLEBAR);
        win(id)->theme.bg_normal = opaque(0, 0, 0);
        return id;
    }
    // Gives the resting, hovered and active states red, green and blue backgrounds, so far apart
    // that a probe with a tolerance of 6 tells which state was drawn.
    Q_GUI_THEME flat(void)
    {
        Q_GUI_THEME t = q_gui_default_theme();
        t.bg_normal = opaque(200, 40, 40);
        t.bg_hover = opaque(40, 200, 40);
        t.bg_active = opaque(40, 40, 200);
        t.border_normal = t.border_hover = t.border_active = opaque(250, 250, 250);
        t.text_normal = t.text_hover = t.text_active = opaque(255, 255, 0);
        return t;
    }

    unsigned long main_id = 0;
    // Owned by the fixture: scaled_window replaces it and TearDown destroys it. Null until the
    // first scaled_window call.
    ALLEGRO_FONT *ttf = nullptr;
};

} // namespace

TEST_F(GuiX11Interact, DraggedSliderIsDrawnAtItsValueAndTheWheelScrollsAList)
{
    for (int s : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "scale " << s);
        int w = scaled_window((float)s, 400, 200);
        int slider = q_gui_add_slider(ctx, w, 20 * s, 20 * s, 200 * s, 20 * s, 0, 100, 0, 0, NULL, NULL);
        q_gui_slider_set_show_value(ctx, slider, 0);
        Q_GUI_THEME th = flat();
        q_gui_widget_set_theme(ctx, slider, &th);
        int list = q_gui_add_listbox(ctx, w, 20 * s, 60 * s, 150 * s, 100 * s, 1, NULL, NULL);
        for (int i = 0; i < 20; i++) q_gui_listbox_add_item(ctx, list, ("Row " + std::to_string(i)).c_str());
        frame();

        float pos = 0, r = 0;
        ASSERT_TRUE(q_gui_slider_handle_geometry(ctx, slider, &pos, &r));
        // The handle's centre travels from r to width - r, so the usable track is the width less
        // two radii. Were r 8 at scale 1, the track would be 184 pixels and value 75 would lie at
        // 120 + 8 + 138 = 266.
        const float track = 200 * s - 2 * r, left = 100 + 20 * s;
        ASSERT_TRUE(pointer(left + pos, 100 + 30 * s));
        ASSERT_TRUE(button("mousedown"));
        ASSERT_TRUE(pointer(left + r + 0.75f * track, 100 + 30 * s));
        // The window ends at y 300 or 500 depending on the scale, so 700 is below it yet still
        // inside the 800 pixel display.
        ASSERT_TRUE(pointer(left + r + 0.75f * track, 700)); /* off every window: it still follows */
        ASSERT_TRUE(button("mouseup"));
        // The tolerance is the value of one pixel of travel, as the pointer can only stop on whole
        // pixels.
        EXPECT_NEAR(q_gui_slider_get_value(ctx, slider), 75, 100 / track);
        frame();
        Screenshot shot;
        TAKE_SHOT(shot, "interact-slider-" + std::to_string(s));
        const int y = 100 + 30 * s;
        // The probes at 0.4 and 0.95 lie on either side of the handle at 0.75, clear of the handle
        // itself.
        EXPECT_TRUE(shot.near((int)(left + r + 0.4f * track), y, 40, 40, 200, 6))
            << "filled up to the handle: " << shot.describe((int)(left + r + 0.4f * track), y);
        EXPECT_TRUE(shot.near((int)(left + r + 0.95f * track), y, 200, 40, 40, 6))
            << "the track past it: " << shot.describe((int)(left + r + 0.95f * track), y);

        ASSERT_TRUE(pointer(100 + 60 * s, 100 + 100 * s));
        for (int notch = 0; notch < 2; notch++) {
            ASSERT_TRUE(xdo({"click", "5"}));
            // Plain motion arrives as the same event type, so a nonzero dz is what marks a wheel
            // step. Waiting per notch makes sure both are routed before the scroll position is
            // read.
            ASSERT_TRUE(route_until([](const ALLEGRO_EVENT &e) { return e.type == ALLEGRO_EVENT_MOUSE_AXES && e.mouse.dz; }));
        }
        EXPECT_EQ(q_gui_listbox_get_scroll(ctx, list), 2);
        q_gui_close_window(ctx, w);
    }
}

TEST_F(GuiX11Interact, SuggestionsArePickedWithDownAndReturn)
{
    for (int s : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "scale " << s);
        int w = scaled_window((float)s, 400, 300);
        int field = q_gui_add_textarea(ctx, w, 20 * s, 20 * s, 300 * s, 26 * s, 0, 0, NULL, NULL);
        Q_GUI_THEME th = flat();
        q_gui_widget_set_theme(ctx, field, &th);
        q_gui_textarea_set_suggest(ctx, field, suggest_colours, ",", NULL);
        frame();
        ASSERT_TRUE(click(100 + 100 * s, 100 + 30 * s));
        ASSERT_EQ(q_gui_get_focus(ctx), field);
        ASSERT_TRUE(xdo({"type", "--delay", "40", "x, ab"}));
        // Five is the length of "x, ab"; waiting on the text rather than counting key events
        // ensures the last letter has reached the field.
        ASSERT_TRUE(route_until([&](const ALLEGRO_EVENT &) { return q_gui_textarea_get_length(ctx, field) == 5; }));
        ASSERT_EQ(q_gui_textarea_suggest_is_open(ctx, field), 1);
        frame();
        Screenshot shot;
        TAKE_SHOT(shot, "interact-suggest-" + std::to_string(s));
        /* two rows below the field (bottom at 100 + 46 s): the second at rest */
        float x, y, lw, lh, rh;
        int rows;
        ASSERT_TRUE(_suggest_geometry(ctx, q_gui_get_widget(ctx, field), &x, &y, &lw, &lh, &rh, &rows));
        EXPECT_FLOAT_EQ(y, 100 + 46 * s);
        EXPECT_EQ(rows, 2);
        // Probed 10 units in from the list's right edge, away from the short words; 1.5 and 0.5
        // row heights are the middles of the second and first rows.
        EXPECT_TRUE(shot.near((int)(x + lw - 10 * s), (int)(y + 1.5f * rh), 200, 40, 40, 6))
            << "the list's second row: " << shot.describe((int)(x + lw - 10 * s), (int)(y + 1.5f * rh));
        EXPECT_TRUE(shot.near((int)(x + lw - 10 * s), (int)(y + 0.5f * rh), 40, 40, 200, 6))
            << "its highlighted first row: " << shot.describe((int)(x + lw - 10 * s), (int)(y + 0.5f * rh));

        // The first row, abc, is already highlighted, so one Down moves to abd and Return takes
        // it. Only the part after the comma is replaced, which leaves "x, " in place.
        ASSERT_TRUE(xdo({"key", "Down", "Return"}));
        ASSERT_TRUE(route_until([&](const ALLEGRO_EVENT &) { return q_gui_textarea_suggest_is_open(ctx, field) == 0; }));
        EXPECT_EQ(std::string(q_gui_textarea_get_text(ctx, field)), "x, abd");
        q_gui_close_window(ctx, w);
    }
}

TEST_F(GuiX11Interact, MarkdownSelectionReachesOtherProgramsAndLinksCallBack)
{
    if (!q_clipboard_available()) GTEST_SKIP() << "xclip cannot reach the X server";
    for (int s : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "scale " << s);
        int w = scaled_window((float)s, 500, 200);
        Q_GUI_MARKDOWN_FONTS fonts = {};
        fonts.regular = ttf;
        int view = q_gui_add_markdownview(ctx, w, 20 * s, 20 * s, 460 * s, 150 * s, &fonts);
        Q_GUI_THEME th = flat();
        q_gui_widget_set_theme(ctx, view, &th);
        const char *text = "Drag over these words, or [open the link](https://example.org/help) here.";
        q_gui_markdownview_set_text(ctx, view, text);
        q_gui_markdownview_set_link_callback(ctx, view, on_link, NULL);
        frame();
        /* the first line starts at the padding; words are measured in the font */
        const float ox = 100 + 20 * s + ctx->style.textarea_padding;
        const float oy = 100 + 20 * s + ctx->style.textarea_padding + al_get_font_line_height(ttf) / 2.0f;
        // Gives the screen x where the text following this prefix begins. It holds only on the
        // first line and for text shown in the regular font.
        auto at = [&](const char *before) { return ox + (float)al_get_text_width(ttf, before); };

        ASSERT_TRUE(pointer(ox + 1, oy));
        ASSERT_TRUE(button("mousedown"));
        // One pixel past the last letter of "these" ends the selection before the following space.
        ASSERT_TRUE(pointer(at("Drag over these") + 1, oy));
        ASSERT_TRUE(button("mouseup"));
        EXPECT_EQ(primary("Drag over these"), "Drag over these");
        EXPECT_TRUE(links.empty());

        const float mid = (at("Drag over these ") + at("Drag over these words")) / 2;
        ASSERT_TRUE(pointer(mid, oy));
        ASSERT_TRUE(xdo({"click", "--repeat", "2", "--delay", "100", "1"}));
        int ups = 0;
        // One xdotool call sends both clicks, so two releases are counted; stopping at the first
        // would leave the second click unrouted.
        ASSERT_TRUE(route_until([&](const ALLEGRO_EVENT &e) { return e.type == ALLEGRO_EVENT_MOUSE_BUTTON_UP && ++ups == 2; }));
        EXPECT_EQ(primary("words"), "words");

        frame();
        Screenshot shot;
        TAKE_SHOT(shot, "interact-markdown-" + std::to_string(s));
        /* along the top row of the line: the word under the highlight, the
         * rest of the line on the view's own background */
        const int top = (int)(100 + 20 * s + ctx->style.textarea_padding) + 1;
        const float w0 = at("Drag over these ") + 2, w1 = at("Drag over these words") - 2;
        int lit = 0;
        // Ten samples run from 2 pixels inside the word's start to 2 inside its end; one of them
        // may still match the plain background.
        for (int i = 0; i < 10; i++) lit += !shot.near((int)(w0 + (w1 - w0) * (float)i / 9), top, 200, 40, 40, 6);
        EXPECT_GE(lit, 9) << "the word is highlighted: " << shot.describe((int)w0, top);
        EXPECT_TRUE(shot.near((int)(ox + 420 * s), top, 200, 40, 40, 6))
            << "nothing else: " << shot.describe((int)(ox + 420 * s), top);

        /* far from the double click: a single click on the link */
        const float link = (at("Drag over these words, or ") + at("Drag over these words, or open the link")) / 2;
        ASSERT_TRUE(click(link, oy));
        EXPECT_EQ(links, std::vector<std::string>{"https://example.org/help"});
        // SetUp runs once per test, not per scale, and the next pass expects the list to be empty
        // after its drag.
        links.clear();
        q_gui_close_window(ctx, w);
    }
}
