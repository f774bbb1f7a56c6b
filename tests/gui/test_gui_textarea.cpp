/* Text areas: capacity, set texts, typing, deleting, caret moves over
 * UTF-8 and wrapped lines, the clipboard and the primary selection through
 * an in-memory clipboard, and the pixels of masks, placeholders and the
 * blinking caret. */
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "gui_test.h"
#include "q_clipboard.h"

namespace {

ALLEGRO_COLOR rgb(int r, int g, int b)
{
    return ALLEGRO_COLOR{r / 255.0f, g / 255.0f, b / 255.0f, 1};
}

// ---- a clipboard in memory ----

std::map<unsigned, std::string> board;
int board_ready = 0;
int fake_init(void)
{
    return board_ready ? 0 : -1;
}
int fake_put(unsigned selection, const char *, const void *bytes, size_t count)
{
    board[selection] = std::string((const char *)bytes, count);
    return 0;
}
int fake_has(unsigned selection, const char *)
{
    return board.count(selection) ? 1 : 0;
}
void *fake_take(unsigned selection, const char *, size_t, size_t *count)
{
    auto it = board.find(selection);
    if (it == board.end()) return NULL;
    *count = it->second.size();
    void *block = malloc(*count + 1);
    memcpy(block, it->second.data(), *count);
    return block;
}
const Q_CLIPBOARD_BACKEND FAKE = {"test", fake_init, fake_put, fake_has, fake_take, 0, "UTF8_STRING"};

std::vector<std::string> changes;
void on_change(int, const char *text, void *)
{
    changes.push_back(text);
}

int fake_display_storage;

class GuiTextarea : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        board.clear();
        board_ready = 1;
        changes.clear();
        _q_clipboard_set_backend(&FAKE);
        win = q_gui_add_window(ctx, "Text", 0, 0, 400, 300);
        ASSERT_GE(win, 0);
        /* the clipboard needs a display to be named; the in-memory one never uses it */
        ctx->input_display = (ALLEGRO_DISPLAY *)&fake_display_storage;
    }
    void TearDown() override
    {
        if (ctx) ctx->input_display = NULL;
        GuiTest::TearDown();
        _q_clipboard_set_backend(NULL);
    }
    Q_GUI_TEXTAREA_DATA *td(int id) { return (Q_GUI_TEXTAREA_DATA *)q_gui_get_widget(ctx, id)->data; }
    int area(int multiline, size_t capacity, float w = 200, float h = 24)
    {
        return q_gui_add_textarea(ctx, win, 0, 0, w, h, multiline, capacity, on_change, NULL);
    }
    /* A KEY_CHAR event as Allegro gives it. */
    int press(int id, int keycode, int unichar = 0, int mods = 0)
    {
        ALLEGRO_EVENT ev = {};
        ev.type = ALLEGRO_EVENT_KEY_CHAR;
        ev.keyboard.keycode = keycode;
        ev.keyboard.unichar = unichar;
        ev.keyboard.modifiers = (unsigned)mods;
        Q_GUI_WIDGET *w = q_gui_get_widget(ctx, id);
        return _textarea_handle_key(w, &ev, w->font ? w->font : font, ctx->style.textarea_padding,
                                    ctx->style.scrollbar_size, ctx);
    }
    void type(int id, const std::vector<int> &chars)
    {
        for (int c : chars) press(id, 0, c);
    }
    std::string text(int id) { return q_gui_textarea_get_text(ctx, id); }
    int win = -1;
};

TEST_F(GuiTextarea, CapacityLimitsTyping)
{
    int big = area(0, 0);
    EXPECT_EQ(td(big)->max_len, 4095u);
    EXPECT_EQ(td(big)->size, 4096u);
    int ten = area(0, 10);
    type(ten, {0xE9, 0xE9, 0xE9, 0xE9, 0xE9, 0xE9}); /* é is 2 bytes: five fit */
    EXPECT_EQ(text(ten), "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9");
    EXPECT_EQ(changes.size(), 5u);
    int nine = area(0, 9);
    type(nine, {'a', 'b', 'c', 'd', 'e', 'f', 'g', 0x20AC, 'h'}); /* € (3 bytes) does not fit after 7 */
    EXPECT_EQ(text(nine), "abcdefgh");
    type(nine, {'i', 'j'});
    EXPECT_EQ(text(nine), "abcdefghi");
}

TEST_F(GuiTextarea, SetTextKeepsWholeCharactersAndDropsCarriageReturns)
{
    int id = area(0, 5);
    struct {
        const char *in;
        std::string kept;
    } cases[] = {
        {"abc\r\ndef", "abc\n"},            /* five bytes kept, then the return dropped */
        {"ab\ncd", "ab\ncd"},               /* line feeds stay even on one line */
        {"abcd\xe2\x82\xac", "abcd"},       /* € would be cut: it goes whole */
        {"ab\xe2\x82\xac!", "ab\xe2\x82\xac"},
        {NULL, ""},
        {"\r\r\r\r\rxy", ""},               /* the first five bytes are all returns */
    };
    for (auto &c : cases) {
        EXPECT_EQ(q_gui_textarea_set_text(ctx, id, c.in), c.kept.size());
        EXPECT_EQ(text(id), c.kept);
        EXPECT_EQ(td(id)->cursor, c.kept.size());
    }
    q_gui_textarea_set_text(ctx, id, "abcde");
    q_gui_textarea_set_selection(ctx, id, 1, 9);
    EXPECT_EQ(td(id)->sel_end, 5u);
    q_gui_textarea_set_text(ctx, id, "ab");
    EXPECT_EQ(td(id)->sel_start, 1u);
    EXPECT_EQ(td(id)->sel_end, 2u);
    EXPECT_TRUE(changes.empty());
    /* a selection running back from past the new text's end keeps to it:
     * Shift+End then selects nothing, Shift+Home the whole text */
    q_gui_textarea_set_text(ctx, id, "abcde");
    q_gui_textarea_set_selection(ctx, id, 4, 1);
    q_gui_textarea_set_text(ctx, id, "ab");
    EXPECT_EQ(td(id)->sel_start, 2u);
    EXPECT_EQ(td(id)->sel_end, 1u);
    press(id, ALLEGRO_KEY_END, 0, ALLEGRO_KEYMOD_SHIFT);
    EXPECT_EQ(q_gui_textarea_has_selection(ctx, id), 0);
    EXPECT_EQ(td(id)->cursor, 2u);
    press(id, ALLEGRO_KEY_HOME, 0, ALLEGRO_KEYMOD_SHIFT);
    EXPECT_EQ(td(id)->sel_start, 2u);
    EXPECT_EQ(td(id)->sel_end, 0u);
    EXPECT_EQ(td(id)->cursor, 0u);
    EXPECT_EQ(std::string(q_gui_textarea_get_text(ctx, 999)), "");
    EXPECT_EQ(q_gui_textarea_set_text(ctx, 999, "x"), 0u);
}

TEST_F(GuiTextarea, ControlKeysInsertNothingAndEnterOnOneLineIsNotConsumed)
{
    int one = area(0, 0), multi = area(1, 0, 200, 100);
    struct {
        int keycode, unichar, mods;
    } keys[] = {
        {ALLEGRO_KEY_TAB, '\t', 0},
        {ALLEGRO_KEY_ESCAPE, 27, 0},
        {ALLEGRO_KEY_PAD_ENTER, '\r', 0},
        {ALLEGRO_KEY_B, 2, ALLEGRO_KEYMOD_CTRL},
        {0, 0x110000, 0},
    };
    for (auto &k : keys) {
        EXPECT_EQ(press(one, k.keycode, k.unichar, k.mods), 1);
        EXPECT_EQ(press(multi, k.keycode, k.unichar, k.mods), 1);
    }
    EXPECT_EQ(text(one), "");
    EXPECT_EQ(text(multi), "");
    EXPECT_EQ(press(one, ALLEGRO_KEY_ENTER, '\r'), 0);
    EXPECT_EQ(text(one), "");
    EXPECT_EQ(press(multi, ALLEGRO_KEY_ENTER, '\r'), 1);
    EXPECT_EQ(text(multi), "\n");
    EXPECT_TRUE(changes.size() == 1);
    /* Enter in a full multi-line area inserts nothing; over a selection it
     * replaces it */
    int full = area(1, 3, 200, 100);
    q_gui_textarea_set_text(ctx, full, "abc");
    EXPECT_EQ(press(full, ALLEGRO_KEY_ENTER, '\r'), 1);
    EXPECT_EQ(text(full), "abc");
    q_gui_textarea_set_selection(ctx, full, 1, 2);
    press(full, ALLEGRO_KEY_ENTER, '\r');
    EXPECT_EQ(text(full), "a\nc");
}

TEST_F(GuiTextarea, TypingOverASelectionInAFullAreaOnlyDeletesIt)
{
    int id = area(0, 4);
    q_gui_textarea_set_text(ctx, id, "abcd");
    q_gui_textarea_set_selection(ctx, id, 3, 1); /* anchor after the end */
    press(id, 0, 0x20AC);
    EXPECT_EQ(text(id), "ad");
    EXPECT_EQ(td(id)->cursor, 1u);
    press(id, 0, 'X');
    EXPECT_EQ(text(id), "aXd");
    EXPECT_EQ((std::vector<std::string>{"ad", "aXd"}), changes);
}

TEST_F(GuiTextarea, BackspaceDeleteAndArrowsStepWholeCharacters)
{
    int id = area(0, 0);
    q_gui_textarea_set_text(ctx, id, "a\xe2\x82\xac" "b");
    struct {
        int keycode, mods;
        std::string text;
        size_t cursor, sel_start, sel_end;
    } steps[] = {
        {ALLEGRO_KEY_LEFT, 0, "a\xe2\x82\xac" "b", 4, 4, 4},
        {ALLEGRO_KEY_LEFT, ALLEGRO_KEYMOD_SHIFT, "a\xe2\x82\xac" "b", 1, 4, 1},
        {ALLEGRO_KEY_RIGHT, 0, "a\xe2\x82\xac" "b", 4, 4, 4}, /* collapses to the upper end */
        {ALLEGRO_KEY_BACKSPACE, 0, "ab", 1, 1, 1},               /* the 3-byte € whole */
        {ALLEGRO_KEY_HOME, ALLEGRO_KEYMOD_SHIFT, "ab", 0, 1, 0},
        {ALLEGRO_KEY_DELETE, 0, "b", 0, 0, 0},
        {ALLEGRO_KEY_END, 0, "b", 1, 1, 1},
        {ALLEGRO_KEY_RIGHT, ALLEGRO_KEYMOD_SHIFT, "b", 1, 1, 1}, /* nothing at the end */
        {ALLEGRO_KEY_LEFT, ALLEGRO_KEYMOD_CTRL, "b", 0, 0, 0},   /* Ctrl+Left is Left */
    };
    for (auto &s : steps) {
        EXPECT_EQ(press(id, s.keycode, 0, s.mods), 1);
        EXPECT_EQ(text(id), s.text) << s.keycode;
        EXPECT_EQ(td(id)->cursor, s.cursor) << s.keycode;
        EXPECT_EQ(td(id)->sel_start, s.sel_start) << s.keycode;
        EXPECT_EQ(td(id)->sel_end, s.sel_end) << s.keycode;
    }
    /* a stray continuation byte is never kept as it is: it shows as its
     * code, four letters that go one at a time */
    q_gui_textarea_set_text(ctx, id, "\x80");
    EXPECT_EQ(text(id), "\\x80");
    press(id, ALLEGRO_KEY_BACKSPACE);
    EXPECT_EQ(text(id), "\\x8");
    q_gui_textarea_set_text(ctx, id, "a\x80");
    EXPECT_EQ(text(id), "a\\x80");
}

TEST_F(GuiTextarea, UpAndDownMoveByLinesAndClampAtTheEnds)
{
    /* built-in font: 8 pixels a character; 100 - 2 x 4 = 92: eleven per line */
    int id = area(1, 0, 100, 200);
    q_gui_textarea_set_text(ctx, id, "abcdef\nxy\nlonger line here");
    /* lines: "abcdef" | "xy" | "longer line" (11) | " here" */
    struct {
        size_t from;
        int keycode, mods;
        size_t cursor, sel_start;
    } cases[] = {
        {3, ALLEGRO_KEY_UP, 0, 0, 0},                      /* first line: to 0 */
        {3, ALLEGRO_KEY_UP, ALLEGRO_KEYMOD_SHIFT, 0, 3},   /* extending */
        {5, ALLEGRO_KEY_DOWN, 0, 9, 9},                     /* x 40 onto "xy": its end */
        {8, ALLEGRO_KEY_DOWN, 0, 11, 11},                   /* x 8 on "xy" -> "l|onger" */
        {12, ALLEGRO_KEY_UP, 0, 9, 9},                      /* from "lo|nger" x 16 to the end of "xy" */
        {13, ALLEGRO_KEY_DOWN, ALLEGRO_KEYMOD_SHIFT, 24, 13}, /* x 24 onto " here": after " he" */
        {26, ALLEGRO_KEY_DOWN, 0, 26, 26},                  /* the last line: to the end */
        {20, ALLEGRO_KEY_DOWN, 0, 26, 26},                  /* x 80 onto the shorter " here": its end */
    };
    for (auto &c : cases) {
        q_gui_textarea_set_selection(ctx, id, c.from, c.from);
        press(id, c.keycode, 0, c.mods);
        EXPECT_EQ(td(id)->cursor, c.cursor) << c.from << " " << c.keycode;
        EXPECT_EQ(td(id)->sel_start, c.sel_start) << c.from << " " << c.keycode;
        EXPECT_EQ(td(id)->sel_end, c.cursor);
    }
    /* on one line Up and Down do nothing */
    int one = area(0, 0);
    q_gui_textarea_set_text(ctx, one, "abc");
    q_gui_textarea_set_selection(ctx, one, 1, 1);
    press(one, ALLEGRO_KEY_UP);
    EXPECT_EQ(td(one)->cursor, 1u);
}

TEST_F(GuiTextarea, TextHeightCountsLineFeedsAndWraps)
{
    int id = area(1, 0, 100, 200);
    struct {
        const char *text;
        int lines;
    } cases[] = {{"", 1}, {"abc", 1}, {"a\nb\n", 3}, {"abcdefghijkl", 2}, {"abcdefghijk", 1}};
    for (auto &c : cases) {
        q_gui_textarea_set_text(ctx, id, c.text);
        EXPECT_FLOAT_EQ(_textarea_text_height(td(id), font, 100, 4), 8.0f * c.lines) << c.text;
    }
    Q_GUI_GLYPH_STEP st = _textarea_glyph_step("\xe2\x82", 2, 0, font, 0, 100, 0);
    EXPECT_EQ(st.bytes, 2u); /* cut at the end of the text */
    st = _textarea_glyph_step("ab", 2, 1, font, 96, 100, 0);
    EXPECT_EQ(st.wrap, 1);
    st = _textarea_glyph_step("ab", 2, 1, font, 0, 4, 0);
    EXPECT_EQ(st.wrap, 0); /* the first on its line never wraps */
}

TEST_F(GuiTextarea, CopyCutAndPasteGoThroughTheFoundationClipboard)
{
    int id = area(0, 0);
    q_gui_textarea_set_text(ctx, id, "h\xc3\xa9llo world");
    q_gui_textarea_set_selection(ctx, id, 0, 6);
    press(id, ALLEGRO_KEY_C, 3, ALLEGRO_KEYMOD_CTRL);
    EXPECT_EQ(board[0], "h\xc3\xa9llo");
    press(id, ALLEGRO_KEY_X, 24, ALLEGRO_KEYMOD_CTRL);
    EXPECT_EQ(text(id), " world");
    press(id, ALLEGRO_KEY_END);
    press(id, ALLEGRO_KEY_V, 22, ALLEGRO_KEYMOD_CTRL);
    EXPECT_EQ(text(id), " worldh\xc3\xa9llo");
    /* control bytes and returns are dropped; a single line drops line feeds */
    board[0] = "a\r\nb\tc";
    press(id, ALLEGRO_KEY_HOME);
    press(id, ALLEGRO_KEY_V, 22, ALLEGRO_KEYMOD_CTRL);
    EXPECT_EQ(text(id), "abc worldh\xc3\xa9llo");
    int multi = area(1, 0, 200, 100);
    press(multi, ALLEGRO_KEY_V, 22, ALLEGRO_KEYMOD_CTRL);
    EXPECT_EQ(text(multi), "a\nbc");
    /* without a display the clipboard keys do nothing */
    ctx->input_display = NULL;
    q_gui_textarea_set_selection(ctx, id, 0, 3);
    press(id, ALLEGRO_KEY_X, 24, ALLEGRO_KEYMOD_CTRL);
    EXPECT_EQ(text(id), "abc worldh\xc3\xa9llo");
}

TEST_F(GuiTextarea, PasteThatDoesNotFitInsertsNothing)
{
    int id = area(0, 10);
    q_gui_textarea_set_text(ctx, id, "12345678");
    board[0] = "abc";
    press(id, ALLEGRO_KEY_V, 22, ALLEGRO_KEYMOD_CTRL);
    EXPECT_EQ(text(id), "12345678");
    board[0] = "ab";
    press(id, ALLEGRO_KEY_V, 22, ALLEGRO_KEYMOD_CTRL);
    EXPECT_EQ(text(id), "12345678ab");
    /* more than 4095 kept bytes are cut to 4095 first: they then fit a 4095 area */
    int big = area(0, 0);
    board[0] = std::string(5000, 'z');
    press(big, ALLEGRO_KEY_V, 22, ALLEGRO_KEYMOD_CTRL);
    EXPECT_EQ(q_gui_textarea_get_length(ctx, big), 4095u);
    /* ... at a character boundary */
    int big2 = area(0, 0);
    board[0] = std::string(4094, 'z') + "\xc3\xa9" + "more";
    press(big2, ALLEGRO_KEY_V, 22, ALLEGRO_KEYMOD_CTRL);
    EXPECT_EQ(text(big2), std::string(4094, 'z'));
}

TEST_F(GuiTextarea, PrimarySelectionIsPublishedButNeverAPassword)
{
    int id = area(0, 0);
    q_gui_set_focus(ctx, id);
    q_gui_textarea_set_text(ctx, id, "visible");
    press(id, ALLEGRO_KEY_A, 1, ALLEGRO_KEYMOD_CTRL);
    EXPECT_EQ(board[1], "visible");
    EXPECT_EQ(td(id)->sel_start, 0u);
    EXPECT_EQ(td(id)->sel_end, 7u);

    board.clear();
    int secret = area(0, 0);
    q_gui_set_focus(ctx, secret);
    q_gui_textarea_set_mask_char(ctx, secret, '*');
    q_gui_textarea_set_text(ctx, secret, "hunter2");
    press(secret, ALLEGRO_KEY_A, 1, ALLEGRO_KEYMOD_CTRL);
    press(secret, ALLEGRO_KEY_LEFT, 0, ALLEGRO_KEYMOD_SHIFT);
    EXPECT_EQ(board.count(1), 0u);
    press(secret, ALLEGRO_KEY_C, 3, ALLEGRO_KEYMOD_CTRL); /* Ctrl+C still copies the real text */
    EXPECT_EQ(board[0], "hunter");
}

TEST_F(GuiTextarea, WithoutTheFoundationClipboardNothingReachesIt)
{
    board_ready = 0;
    q_clipboard_quit();
    int id = area(0, 0);
    q_gui_set_focus(ctx, id);
    q_gui_textarea_set_text(ctx, id, "abc");
    press(id, ALLEGRO_KEY_A, 1, ALLEGRO_KEYMOD_CTRL);
    EXPECT_TRUE(board.empty());
}

class GuiTextareaDraw : public GuiTextarea {
protected:
    Q_GUI_THEME flat()
    {
        Q_GUI_THEME t = q_gui_default_theme();
        t.bg_normal = t.bg_hover = t.bg_active = rgb(0, 0, 0);
        t.border_normal = t.border_hover = t.border_active = rgb(0, 0, 0);
        t.text_normal = rgb(200, 100, 40);
        t.text_active = rgb(0, 255, 0);
        return t;
    }
    /* Columns with a lit pixel in the text line's band. */
    int lit_columns(int x0, int x1, int y0, int y1)
    {
        int n = 0;
        for (int x = x0; x < x1; x++) {
            bool any = false;
            for (int y = y0; y < y1; y++) any |= lit(x, y);
            n += any;
        }
        return n;
    }
};

TEST_F(GuiTextareaDraw, MaskShowsOneCharacterPerByte)
{
    /* the reference: "**" drawn alone */
    target(200, 40);
    al_draw_text(font, rgb(200, 100, 40), 4, 8, 0, "**");
    int want = lit_columns(0, 100, 0, 40);
    ASSERT_GT(want, 0);
    target(200, 40);
    int id = area(0, 0, 100, 24);
    q_gui_get_widget(ctx, id)->theme = flat();
    q_gui_textarea_set_mask_char(ctx, id, '*');
    q_gui_textarea_set_text(ctx, id, "\xc3\xa9"); /* one character, two bytes */
    _textarea_draw(q_gui_get_widget(ctx, id), 0, 0, font, &ctx->style, 0);
    EXPECT_EQ(lit_columns(0, 100, 0, 40), want);
    EXPECT_TRUE(lit(4 + 8 + 3, 12)); /* the second star */
    EXPECT_EQ(std::string(q_gui_textarea_get_text(ctx, id)), "\xc3\xa9");
}

TEST_F(GuiTextareaDraw, PlaceholderIsHalfwayBetweenTextAndBackground)
{
    target(200, 40);
    int id = area(0, 0, 150, 24);
    Q_GUI_THEME t = flat();
    t.bg_normal = rgb(0, 0, 100);
    q_gui_get_widget(ctx, id)->theme = t;
    q_gui_textarea_set_placeholder(ctx, id, "WWWW");
    _textarea_draw(q_gui_get_widget(ctx, id), 0, 0, font, &ctx->style, 0);
    int half = 0;
    for (int x = 4; x < 36; x++)
        for (int y = 8; y < 16; y++) half += px_is(x, y, rgb(100, 50, 70), 2);
    EXPECT_GT(half, 20);
    q_gui_textarea_set_text(ctx, id, "a");
    target(200, 40);
    _textarea_draw(q_gui_get_widget(ctx, id), 0, 0, font, &ctx->style, 0);
    half = 0;
    for (int x = 4; x < 36; x++)
        for (int y = 8; y < 16; y++) half += px_is(x, y, rgb(100, 50, 70), 2);
    EXPECT_EQ(half, 0);
}

TEST_F(GuiTextareaDraw, CaretBlinksWithAOneSecondPeriodWhenThePeriodIsZero)
{
    ctx->style.textarea_cursor_blink_period = 0;
    int id = area(0, 0, 100, 24);
    Q_GUI_WIDGET *w = q_gui_get_widget(ctx, id);
    w->theme = flat();
    q_gui_set_focus(ctx, id);
    gui_test_time = 50;
    press(id, 0, 'a'); /* last input at 50 */
    struct {
        double t;
        bool shown;
    } cases[] = {{50.0, true}, {50.4, true}, {50.6, false}, {51.2, true}, {51.7, false}};
    for (auto &c : cases) {
        gui_test_time = c.t;
        target(120, 40);
        _textarea_draw(w, 0, 0, font, &ctx->style, 0);
        EXPECT_EQ(px_is(4 + 8, 12, rgb(0, 255, 0)), c.shown) << c.t;
    }
}

} // namespace
