/* Text areas and combo lists on a real X display: characters typed by
 * xdotool arrive as UTF-8, Ctrl+C and Ctrl+V go through the foundation
 * clipboard (xclip) and, without it, through Allegro's own X clipboard, and
 * screenshots show combo lists opening below and, near the bottom of the
 * display, above their boxes. */
#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "gui_x11_test.h"
#include "q_clipboard.h"

namespace {

ALLEGRO_COLOR opaque(int r, int g, int b)
{
    return ALLEGRO_COLOR{r / 255.0f, g / 255.0f, b / 255.0f, 1};
}

int no_clipboard(void)
{
    return -1;
}
const Q_CLIPBOARD_BACKEND NONE = {"none", no_clipboard, NULL, NULL, NULL, 0, "UTF8_STRING"};

class GuiX11Text : public GuiX11 {
protected:
    void SetUp() override
    {
        GuiX11::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        q_gui_set_display_size(ctx, 1280, 800);
        main_id = display_find_window("Veltrano test");
        ASSERT_NE(main_id, 0ul);
        ASSERT_TRUE(display_focus(main_id));
    }
    void TearDown() override
    {
        _q_clipboard_set_backend(NULL);
        GuiX11::TearDown();
    }
    static bool xdo(std::vector<std::string> args)
    {
        args.insert(args.begin(), "/usr/bin/xdotool");
        return display_run(args) == 0;
    }
    /* Routes the queue's events through the toolkit until done() holds;
     * false when it did not within limit seconds. */
    bool route_until(const std::function<bool()> &done, double limit = 30)
    {
        const double deadline = al_get_time() + limit;
        ALLEGRO_EVENT ev;
        while (!done()) {
            double left = deadline - al_get_time();
            if (left <= 0 || !al_wait_for_event_timed(queue, &ev, (float)left)) return done();
            q_gui_process_event(ctx, &ev);
        }
        return true;
    }
    /* Presses a key chord and routes until its character event was seen. */
    bool chord(const std::string &keys)
    {
        int chars = 0;
        if (!xdo({"key", "--clearmodifiers", keys})) return false;
        const double deadline = al_get_time() + 30;
        ALLEGRO_EVENT ev;
        while (chars == 0) {
            double left = deadline - al_get_time();
            if (left <= 0 || !al_wait_for_event_timed(queue, &ev, (float)left)) return false;
            q_gui_process_event(ctx, &ev);
            if (ev.type == ALLEGRO_EVENT_KEY_CHAR) chars++;
        }
        return true;
    }
    int text_window()
    {
        int w = q_gui_add_window(ctx, "Text", 100, 100, 400, 200);
        int id = q_gui_add_textarea(ctx, w, 10, 10, 300, 30, 0, 0, NULL, NULL);
        q_gui_set_focus(ctx, id);
        frame();
        return id;
    }
    unsigned long main_id = 0;
};

} // namespace

TEST_F(GuiX11Text, TypedCharactersArriveAsUtf8)
{
    int id = text_window();
    /* xdotool types a character the keymap lacks by binding it to a spare
     * key first; a key pressed before the program has seen that change
     * arrives as the key's old meaning, or not at all. That race is the
     * tool's, so a mistyped attempt is typed again, at most three times. */
    std::string typed;
    for (int attempt = 0; attempt < 3 && typed != "\xc3\xa9\xe2\x82\xac"; attempt++) {
        q_gui_textarea_set_text(ctx, id, "");
        ASSERT_TRUE(xdo({"type", "--delay", "50", "\xc3\xa9\xe2\x82\xac"}));
        route_until([&] { return q_gui_textarea_get_length(ctx, id) >= 5; });
        typed = q_gui_textarea_get_text(ctx, id);
    }
    EXPECT_EQ(typed, "\xc3\xa9\xe2\x82\xac");
}

TEST_F(GuiX11Text, CopyAndPasteRoundTripThroughEitherClipboard)
{
    if (!q_clipboard_available()) GTEST_SKIP() << "xclip cannot reach the X server";
    for (int foundation = 1; foundation >= 0; foundation--) {
        SCOPED_TRACE(foundation ? "foundation clipboard" : "Allegro's clipboard");
        if (!foundation) _q_clipboard_set_backend(&NONE);
        EXPECT_EQ(q_clipboard_available(), foundation);
        int id = text_window();
        const std::string word = foundation ? "caf\xc3\xa9" : "na\xc3\xafve";
        q_gui_textarea_set_text(ctx, id, word.c_str());
        ASSERT_TRUE(chord("ctrl+a"));
        ASSERT_TRUE(chord("ctrl+c"));
        ASSERT_TRUE(chord("End"));
        ASSERT_TRUE(chord("ctrl+v"));
        EXPECT_EQ(std::string(q_gui_textarea_get_text(ctx, id)), word + word);
        if (foundation) {
            char *got = q_clipboard_get(0);
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(std::string(got), word);
            free(got);
        }
    }
}

TEST_F(GuiX11Text, ComboListsOpenBelowAndNearTheBottomAbove)
{
    int w = q_gui_add_window(ctx, "Combos", 100, 50, 400, 720);
    q_gui_window_set_flags(ctx, w, Q_GUI_WINDOW_NO_TITLEBAR);
    Q_GUI_THEME th = q_gui_default_theme();
    th.bg_normal = opaque(20, 160, 40); /* the open lists' fill */
    th.bg_hover = th.bg_active = opaque(20, 160, 40);
    int top = q_gui_add_combobox(ctx, w, 20, 20, 200, 30, NULL, NULL);
    int low = q_gui_add_combobox(ctx, w, 20, 650, 200, 30, NULL, NULL);
    for (int id : {top, low}) {
        q_gui_widget_set_theme(ctx, id, &th);
        for (const char *t : {"one", "two", "three", "four"}) q_gui_combobox_add_item(ctx, id, t);
    }
    q_gui_get_window(ctx, w)->theme.bg_normal = opaque(0, 0, 0);
    frame();
    /* the top box at (120, 70)..(320, 100): its list of 4 x 30 goes below */
    ASSERT_TRUE(xdo({"mousemove", "--sync", "200", "85"}));
    ASSERT_TRUE(xdo({"click", "1"}));
    ASSERT_TRUE(route_until([&] { return ctx->open_combobox == top; }));
    frame();
    Screenshot below;
    TAKE_SHOT(below, "combo_below");
    EXPECT_TRUE(below.near(300, 100 + 60, 20, 160, 40, 6)) << below.describe(300, 160);
    EXPECT_TRUE(below.near(300, 70 - 30, 0, 0, 0, 6)) << below.describe(300, 40);

    /* the low box at (120, 700)..(320, 730): 730 + 120 passes 800, so above */
    ASSERT_TRUE(xdo({"mousemove", "--sync", "200", "715"}));
    ASSERT_TRUE(xdo({"click", "1"}));
    ASSERT_TRUE(route_until([&] { return ctx->open_combobox == low; }));
    frame();
    Screenshot above;
    TAKE_SHOT(above, "combo_above");
    EXPECT_TRUE(above.near(300, 700 - 60, 20, 160, 40, 6)) << above.describe(300, 640);
    EXPECT_TRUE(above.near(300, 760, 0, 0, 0, 6)) << above.describe(300, 760);
    EXPECT_TRUE(above.near(300, 160, 0, 0, 0, 6)) << "the first list closed: " << above.describe(300, 160);
}

/* A label drawn wherever its box sits (a box of odd height centres its line
 * half a pixel down) keeps every stroke of its text: the glyphs land on
 * whole pixels, so the one-pixel bar of a minus sign never falls between
 * two rows and vanishes. Each placement's lit pixels, taken from the top
 * left of its ink, are those of the label on whole pixels. */
TEST_F(GuiX11Text, ALabelKeepsEveryStrokeWhereverItsBoxSits)
{
    ASSERT_TRUE(al_init_ttf_addon());
    ALLEGRO_FONT *dejavu = al_load_ttf_font("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 15, 0);
    ASSERT_NE(dejavu, nullptr) << "fonts-dejavu-core is needed";
    const int w = q_gui_add_window(ctx, "Labels", 0, 0, 400, 300);
    q_gui_window_set_flags(ctx, w, Q_GUI_WINDOW_NO_TITLEBAR | Q_GUI_WINDOW_NO_MOVE);
    const int label = q_gui_add_label(ctx, w, "Shadows -53", 10, 10, 240, 18, 0);
    q_gui_get_widget(ctx, label)->font = dejavu;
    /* the pixels of the label's neighbourhood that differ from the window's
     * own background, relative to the top left of that ink */
    auto ink = [&]() {
        al_set_target_backbuffer(main_display);
        al_clear_to_color(background);
        q_gui_draw(ctx);
        std::vector<std::array<int, 3>> lit;
        ALLEGRO_LOCKED_REGION *r =
            al_lock_bitmap_region(al_get_backbuffer(main_display), 0, 0, 400, 300, ALLEGRO_PIXEL_FORMAT_ABGR_8888,
                                  ALLEGRO_LOCK_READONLY);
        if (!r) return lit;
        auto value = [&](int x, int y) {
            const unsigned char *p = (const unsigned char *)r->data + y * r->pitch + x * 4;
            return p[0] + p[1] + p[2];
        };
        const int plain = value(390, 290);
        int x0 = 400, y0 = 300;
        for (int pass = 0; pass < 2; pass++)
            for (int y = 2; y < 60; y++)
                for (int x = 2; x < 300; x++) {
                    const int v = value(x, y);
                    if (v == plain) continue;
                    if (pass == 0) {
                        x0 = std::min(x0, x);
                        y0 = std::min(y0, y);
                    } else {
                        lit.push_back({x - x0, y - y0, v});
                    }
                }
        al_unlock_bitmap(al_get_backbuffer(main_display));
        al_flip_display();
        return lit;
    };
    const auto whole = ink();
    ASSERT_GT(whole.size(), 50u);
    for (float h : {18.0f, 19.0f, 20.0f, 21.0f})
        for (float dy : {0.0f, 0.25f, 0.5f, 0.75f}) {
            SCOPED_TRACE(testing::Message() << "box " << h << " high at y " << 10 + dy);
            q_gui_widget_set_rect(ctx, label, 10, 10 + dy, 240, h);
            const auto placed = ink();
            EXPECT_EQ(placed.size(), whole.size());
            EXPECT_TRUE(placed == whole);

        }
    q_gui_get_widget(ctx, label)->font = NULL;
    q_gui_forget_font(dejavu);
    al_destroy_font(dejavu);
}

/* A row of buttons as the program makes them, 110 x 24 at UI scale 1 and
 * 165 x 36 at 1.5 (the interface font at 14 and 21 pixels), wherever its
 * box sits (a dialog centred on an odd size starts half a pixel in): every
 * label keeps each stroke of its glyphs, the lit pixels of each placement
 * those of the label drawn on whole pixels (the t of "Default" keeps its
 * top and bar), and the labels of the row share one baseline whatever
 * their letters: each sits as high over it as the same text drawn on one
 * line does ("Crop" and "Replace" with their descenders no higher than
 * "Mirror", "Turn R" and "Cancel"). */
TEST_F(GuiX11Text, ButtonLabelsKeepEveryStrokeOnTheRowsBaseline)
{
    ASSERT_TRUE(al_init_ttf_addon());
    const char *labels[] = {"Default", "Mirror", "Turn R", "Crop", "Replace", "Cancel"};
    const ALLEGRO_COLOR bg = opaque(40, 40, 40), ink_colour = opaque(230, 230, 230);
    background = bg;
    const int w = q_gui_add_window(ctx, "Buttons", 0, 0, 1280, 800);
    q_gui_window_set_flags(ctx, w, Q_GUI_WINDOW_NO_TITLEBAR | Q_GUI_WINDOW_NO_MOVE);
    win(w)->theme.bg_normal = bg;
    win(w)->theme.border_normal = bg;
    /* the lit pixels of a region of the backbuffer (what differs from the
     * background), with their value, and the top row of the ink */
    struct Ink {
        std::vector<std::array<int, 3>> lit; /* relative to the ink's top left */
        int x0 = -1, y0 = -1;
    };
    auto read_ink = [&](int rx, int ry, int rw, int rh) {
        Ink ink;
        ALLEGRO_LOCKED_REGION *r = al_lock_bitmap_region(al_get_backbuffer(main_display), rx, ry, rw, rh,
                                                         ALLEGRO_PIXEL_FORMAT_ABGR_8888, ALLEGRO_LOCK_READONLY);
        if (!r) return ink;
        auto value = [&](int x, int y) {
            const unsigned char *p = (const unsigned char *)r->data + y * r->pitch + x * 4;
            return p[0] + p[1] + p[2];
        };
        const int plain = 3 * 40;
        int x0 = rw, y0 = rh;
        for (int pass = 0; pass < 2; pass++)
            for (int y = 0; y < rh; y++)
                for (int x = 0; x < rw; x++) {
                    const int v = value(x, y);
                    if (v == plain) continue;
                    if (pass == 0) {
                        x0 = std::min(x0, x);
                        y0 = std::min(y0, y);
                    } else {
                        ink.lit.push_back({x - x0, y - y0, v});
                    }
                }
        al_unlock_bitmap(al_get_backbuffer(main_display));
        ink.x0 = rx + x0;
        ink.y0 = ry + y0;
        return ink;
    };
    for (float s : {1.0f, 1.5f}) {
        const int px = s == 1.0f ? 14 : 21;
        ALLEGRO_FONT *dejavu = al_load_ttf_font("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", px, 0);
        ASSERT_NE(dejavu, nullptr) << "fonts-dejavu-core is needed";
        const float bw = 110 * s, bh = 24 * s;
        /* each label on one line, its ink's top over that line's top */
        std::vector<int> over_line;
        for (const char *label : labels) {
            al_set_target_backbuffer(main_display);
            al_clear_to_color(bg);
            al_draw_text(dejavu, ink_colour, 20, 20, 0, label);
            over_line.push_back(read_ink(0, 0, 300, 100).y0 - 20);
        }
        std::vector<int> buttons;
        for (size_t i = 0; i < std::size(labels); i++) {
            const int b = q_gui_add_button(ctx, w, labels[i], 0, 0, bw, bh, 0, nullptr, nullptr);
            Q_GUI_WIDGET *wd = q_gui_get_widget(ctx, b);
            wd->font = dejavu;
            wd->theme.bg_normal = bg;
            wd->theme.border_normal = bg;
            wd->theme.text_normal = ink_colour;
            buttons.push_back(b);
        }
        for (float d : {0.0f, 0.25f, 0.5f, 0.75f}) {
            SCOPED_TRACE(testing::Message() << "scale " << s << ", the row " << d << " of a pixel in");
            /* the row at (10 + 120 s i + d, 300 + d) */
            for (size_t i = 0; i < buttons.size(); i++)
                q_gui_widget_set_rect(ctx, buttons[i], 10 + 120 * s * (float)i + d, 300 + d, bw, bh);
            al_set_target_backbuffer(main_display);
            al_clear_to_color(bg);
            q_gui_draw(ctx);
            std::vector<Ink> drawn;
            for (size_t i = 0; i < buttons.size(); i++)
                drawn.push_back(read_ink((int)(10 + 120 * s * (float)i), 300, (int)bw + 2, (int)bh + 2));
            al_flip_display();
            int line = 0;
            for (size_t i = 0; i < buttons.size(); i++) {
                SCOPED_TRACE(labels[i]);
                /* the same label on whole pixels, where the button put it */
                al_set_target_backbuffer(main_display);
                al_clear_to_color(bg);
                al_draw_text(dejavu, ink_colour, 20, 20, 0, labels[i]);
                const Ink whole = read_ink(0, 0, 300, 100);
                ASSERT_GT(whole.lit.size(), 20u);
                EXPECT_TRUE(drawn[i].lit == whole.lit) << drawn[i].lit.size() << " lit pixels, " << whole.lit.size()
                                                       << " on whole pixels";
                const int baseline = drawn[i].y0 - over_line[i];
                if (i == 0) line = baseline;
                EXPECT_EQ(baseline, line) << "its line starts " << baseline << ", the row's at " << line;
            }
        }
        for (int b : buttons) {
            q_gui_widget_set_visible(ctx, b, 0);
            q_gui_get_widget(ctx, b)->font = NULL;
        }
        q_gui_forget_font(dejavu);
        al_destroy_font(dejavu);
    }
}
