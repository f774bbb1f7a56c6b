/* A text area's suggestions: the token a provider is asked for, the list
 * it opens (duplicates once, at most 64), keys and the mouse that pick,
 * the token replaced by the pick, where the list opens on the display and
 * its pixels. The built-in font makes lines 8 high: rows are 8 + 4. */
#include <string>
#include <vector>

#include "gui_clip_test.h"
#include "test_support.h"

namespace {

std::vector<std::string> asked;
std::vector<std::string> answers; /* offered for every query */
std::vector<std::string> changes;
int clicks = 0;
int adds_refused = 0;

void provider(const char *query, Q_GUI_SUGGEST *handle, void *)
{
    asked.push_back(query);
    for (const std::string &a : answers)
        if (!q_gui_suggest_add(handle, a.c_str())) adds_refused++;
}
void on_change(int, const char *text, void *)
{
    changes.push_back(text);
}
void on_click(int, void *)
{
    clicks++;
}

class GuiSuggest : public GuiClipTest {
protected:
    void SetUp() override
    {
        GuiClipTest::SetUp();
        asked.clear();
        answers.clear();
        changes.clear();
        clicks = adds_refused = 0;
    }
    Q_GUI_TEXTAREA_DATA *td(int id) { return (Q_GUI_TEXTAREA_DATA *)wgt(id)->data; }
    /* A focused area with a provider and "," as separator, the caret at the end. */
    int field(const char *text, float y = 10, int multiline = 0, size_t capacity = 0)
    {
        int id = q_gui_add_textarea(ctx, win_id, 10, y, 200, multiline ? 60 : 20, multiline, capacity, on_change, NULL);
        q_gui_textarea_set_text(ctx, id, text);
        q_gui_textarea_set_suggest(ctx, id, provider, ",", NULL);
        q_gui_set_focus(ctx, id);
        return id;
    }
    int type(int c) { return key_with(0, 0, c); }
    std::string text(int id) { return q_gui_textarea_get_text(ctx, id); }
};

} // namespace

TEST_F(GuiSuggest, TokenRunsFromTheLastSeparatorPastItsSpacesToTheNextSeparator)
{
    int id = field("");
    struct Case {
        const char *text;
        size_t caret, start, end;
        const char *seps;
    } cases[] = {
        {"x, ab", 5, 3, 5, ","},    {"x, ab", 4, 3, 5, ","}, {"x, ab, cd", 4, 3, 5, ","},
        {"x,", 2, 2, 2, ","},       {"x,  ", 4, 4, 4, ","},  {"  ab", 1, 1, 4, ","},
        {"abc def", 5, 0, 7, ""},   {"a;b,c", 3, 2, 3, ",;"}, {"\tab", 3, 1, 3, ","},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.text << "\" at " << c.caret);
        q_gui_textarea_set_suggest(ctx, id, provider, c.seps, NULL);
        q_gui_textarea_set_text(ctx, id, c.text);
        td(id)->cursor = c.caret;
        size_t s = 99, e = 99;
        _suggest_token_bounds(td(id), &s, &e);
        EXPECT_EQ(s, c.start);
        EXPECT_EQ(e, c.end);
    }
}

TEST_F(GuiSuggest, TypingAsksForTheTokenAndAPickReplacesJustIt)
{
    answers = {"abc", "abd", "abc"};
    int id = field("x, a");
    EXPECT_EQ(type('b'), 1);
    EXPECT_EQ(asked, std::vector<std::string>{"ab"});
    EXPECT_EQ(q_gui_textarea_suggest_is_open(ctx, id), 1);
    EXPECT_EQ(ctx->suggest_owner, id);
    EXPECT_EQ(td(id)->suggest_count, 2) << "the same text shows once";
    EXPECT_EQ(q_gui_textarea_has_suggestions(ctx, id), 2);
    EXPECT_EQ(adds_refused, 1);
    EXPECT_EQ(td(id)->suggest_hover, 0);
    EXPECT_EQ(key_char(ALLEGRO_KEY_DOWN), 1);
    EXPECT_EQ(key_char(ALLEGRO_KEY_DOWN), 1) << "the last row stays";
    EXPECT_EQ(td(id)->suggest_hover, 1);
    changes.clear();
    EXPECT_EQ(key_char(ALLEGRO_KEY_ENTER), 1);
    EXPECT_EQ(text(id), "x, abd");
    EXPECT_EQ(td(id)->cursor, 6u);
    EXPECT_EQ(td(id)->sel_start, 6u);
    EXPECT_EQ(changes, std::vector<std::string>{"x, abd"});
    EXPECT_EQ(q_gui_textarea_suggest_is_open(ctx, id), 0);
    EXPECT_EQ(q_gui_textarea_has_suggestions(ctx, id), 0) << "a picked list offers nothing more";
    EXPECT_EQ(ctx->suggest_owner, -1);

    /* a caret right after a separator, or after its spaces, closes the list */
    asked.clear();
    type('x'); /* "abdx": asked */
    EXPECT_EQ(q_gui_textarea_suggest_is_open(ctx, id), 1);
    type(',');
    EXPECT_EQ(q_gui_textarea_suggest_is_open(ctx, id), 0);
    type(' ');
    EXPECT_EQ(q_gui_textarea_suggest_is_open(ctx, id), 0);
    EXPECT_EQ(asked, std::vector<std::string>{"abdx"});
    /* Tab picks while the list shows; Escape closes it */
    type('a');
    EXPECT_EQ(key_char(ALLEGRO_KEY_TAB), 1);
    EXPECT_EQ(text(id), "x, abdx, abc");
    EXPECT_EQ(q_gui_get_focus(ctx), id) << "Tab picked instead of moving the focus";
    type(',');
    type('a');
    EXPECT_EQ(key_char(ALLEGRO_KEY_ESCAPE), 1);
    EXPECT_EQ(q_gui_textarea_suggest_is_open(ctx, id), 0);
    EXPECT_EQ(text(id), "x, abdx, abc,a");
}

TEST_F(GuiSuggest, ProviderIsAskedAgainOnlyForANewQueryOrByForce)
{
    answers = {"one"};
    int id = field("o");
    Q_GUI_WIDGET *w = wgt(id);
    _suggest_refresh(ctx, w, 0);
    _suggest_refresh(ctx, w, 0);
    EXPECT_EQ(asked.size(), 1u);
    td(id)->suggest_hover = 0;
    _suggest_refresh(ctx, w, 1);
    EXPECT_EQ(asked.size(), 2u);
    /* Home puts the caret at the token's start: closed, nothing asked */
    EXPECT_EQ(key_char(ALLEGRO_KEY_HOME), 1);
    EXPECT_EQ(q_gui_textarea_suggest_is_open(ctx, id), 0);
    EXPECT_EQ(asked.size(), 2u);
    /* a click in the text neither asks nor opens */
    press(100, 20);
    release(100, 20);
    EXPECT_EQ(asked.size(), 2u);
}

TEST_F(GuiSuggest, AtMostSixtyFourDistinctSuggestionsAreHeld)
{
    for (int i = 0; i < 70; i++) answers.push_back("s" + std::to_string(i));
    answers.push_back("s3");
    answers.push_back("");
    int id = field("");
    type('s');
    EXPECT_EQ(td(id)->suggest_count, 64);
    EXPECT_EQ(adds_refused, 6 + 2);
    EXPECT_EQ(std::string(td(id)->suggest_items[63].text), "s63");
    EXPECT_EQ(q_gui_suggest_add(NULL, "x"), 0);
    Q_GUI_SUGGEST stale = {ctx, 9999};
    EXPECT_EQ(q_gui_suggest_add(&stale, "x"), 0);
    /* Up from the first row stays; Down walks and scrolls the 8 rows shown */
    EXPECT_EQ(key_char(ALLEGRO_KEY_UP), 1);
    EXPECT_EQ(td(id)->suggest_hover, 0);
    for (int i = 0; i < 9; i++) key_char(ALLEGRO_KEY_DOWN);
    EXPECT_EQ(td(id)->suggest_hover, 9);
    EXPECT_EQ(td(id)->suggest_first, 2);
}

TEST_F(GuiSuggest, DownInAManyLineAreaAsksFirstAndMovesTheCaretOnlyWithoutAnswers)
{
    int id = field("ab\ncd", 10, 1);
    td(id)->cursor = td(id)->sel_start = td(id)->sel_end = 1;
    EXPECT_EQ(key_char(ALLEGRO_KEY_DOWN), 1);
    EXPECT_EQ(td(id)->cursor, 4u) << "nothing offered: the caret went down";
    /* asked first, and again after the caret moved (a line feed is no separator) */
    EXPECT_EQ(asked, (std::vector<std::string>{"a", "ab\nc"}));
    td(id)->cursor = td(id)->sel_start = td(id)->sel_end = 1;
    answers = {"apple"};
    EXPECT_EQ(key_char(ALLEGRO_KEY_DOWN), 1);
    EXPECT_EQ(q_gui_textarea_suggest_is_open(ctx, id), 1);
    EXPECT_EQ(td(id)->cursor, 1u);
    /* the pick replaces the token up to the next separator: "ab\ncd" has none */
    EXPECT_EQ(key_char(ALLEGRO_KEY_PAD_ENTER), 1);
    EXPECT_EQ(text(id), "apple");
}

TEST_F(GuiSuggest, ListOpensBelowElseAboveElseOnTheRoomierSide)
{
    struct Case {
        float display_h, y, h;
        int rows;
        float list_y;
    } cases[] = {
        {300, 10, 20, 3, 30},   /* room below */
        {300, 270, 20, 3, 234}, /* none below, room above */
        {150, 40, 20, 8, 60},   /* neither: more room below */
        {150, 100, 20, 8, 4},   /* fits above */
        {150, 60, 30, 8, 90},   /* neither, a tie: below */
        {0, 280, 20, 8, 300},   /* display height unknown: below */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "display " << c.display_h << ", area at " << c.y);
        ctx->display_h = c.display_h;
        answers.clear();
        for (int i = 0; i < c.rows; i++) answers.push_back("w" + std::to_string(i));
        int id = q_gui_add_textarea(ctx, win_id, 10, c.y, 200, c.h, 0, 0, NULL, NULL);
        q_gui_textarea_set_suggest(ctx, id, provider, ",", NULL);
        q_gui_set_focus(ctx, id);
        type('w');
        float x, y, w, h, rh;
        int rows;
        ASSERT_EQ(_suggest_geometry(ctx, wgt(id), &x, &y, &w, &h, &rh, &rows), 1);
        EXPECT_FLOAT_EQ(y, c.list_y);
        EXPECT_FLOAT_EQ(h, (float)c.rows * 12);
        EXPECT_FLOAT_EQ(x, 10);
        EXPECT_FLOAT_EQ(w, 200);
        q_gui_widget_set_visible(ctx, id, 0);
    }
}

TEST_F(GuiSuggest, MousePicksARowAndAPressOutsideClosesTheListAndStillActs)
{
    answers = {"red", "green", "blue"};
    int id = field("");
    int b = q_gui_add_button(ctx, win_id, "OK", 250, 10, 80, 20, 0, on_click, NULL);
    type('r');
    /* the list: x 10..210, y 30..66, rows of 12 */
    EXPECT_EQ(move(50, 30 + 12 + 5), 1);
    EXPECT_EQ(td(id)->suggest_hover, 1);
    EXPECT_EQ(wheel(50, 47, -1), 1) << "the wheel over the list moves the highlight";
    EXPECT_EQ(td(id)->suggest_hover, 2);
    EXPECT_EQ(press(50, 30 + 5), 1);
    release(50, 35);
    EXPECT_EQ(text(id), "red");
    EXPECT_EQ(q_gui_textarea_suggest_is_open(ctx, id), 0);

    gui_test_time += 1;
    q_gui_set_focus(ctx, id);
    type('x');
    ASSERT_EQ(q_gui_textarea_suggest_is_open(ctx, id), 1);
    press(260, 20); /* on the button */
    EXPECT_EQ(q_gui_textarea_suggest_is_open(ctx, id), 0);
    release(260, 20);
    EXPECT_EQ(clicks, 1) << "the press outside still reached the button";
    EXPECT_EQ(text(id), "redx");
    (void)b;
}

TEST_F(GuiSuggest, PickThatWouldOverflowChangesNothingAndCloses)
{
    answers = {"abcdef"};
    int id = field("x, a", 10, 0, 6);
    type('b');
    ASSERT_EQ(q_gui_textarea_suggest_is_open(ctx, id), 1);
    changes.clear();
    EXPECT_EQ(key_char(ALLEGRO_KEY_ENTER), 1);
    EXPECT_EQ(text(id), "x, ab");
    EXPECT_EQ(q_gui_textarea_suggest_is_open(ctx, id), 0);
    EXPECT_TRUE(changes.empty());
}

TEST_F(GuiSuggest, ListIsPaintedAboveTheWindowsAndClosesWithTheFocus)
{
    display(300, 200);
    answers = {"alpha", "beta"};
    int id = field("");
    Q_GUI_WIDGET *w = themed(id);
    (void)w;
    type('a');
    draw();
    /* list at 10..210 x 30..54: fill, highlighted first row, outline */
    EXPECT_TRUE(px_is(10, 40, kinds_rgb(0, 0, 200))) << "the outline";
    EXPECT_TRUE(px_is(150, 36, kinds_rgb(0, 0, 200))) << "the highlighted row";
    EXPECT_TRUE(px_is(150, 48, kinds_rgb(200, 0, 0))) << "the other row";
    EXPECT_GT(count(10 + 4, 42, 10 + 4 + 32, 50, kinds_rgb(255, 255, 0), 8), 5) << "the second row's text";
    EXPECT_GT(count(10 + 4, 30, 10 + 4 + 40, 42, kinds_rgb(255, 255, 255), 8), 5) << "the first row's text";

    q_gui_set_focus(ctx, -1);
    draw();
    EXPECT_EQ(q_gui_textarea_suggest_is_open(ctx, id), 0) << "the owner lost the focus";
    EXPECT_EQ(ctx->suggest_owner, -1);
}

TEST_F(GuiSuggest, ProviderIsSetOnTextAreasOnly)
{
    LogCapture log;
    int b = q_gui_add_button(ctx, win_id, "b", 0, 0, 10, 10, 0, NULL, NULL);
    q_gui_textarea_set_suggest(ctx, b, provider, ",", NULL);
    EXPECT_EQ(q_gui_textarea_has_suggestions(ctx, b), 0);
    EXPECT_NE(log_line(log, "q_gui_textarea_set_suggest: widget " + std::to_string(b) + " is not a textarea"), "");
    answers = {"ab"};
    int id = field("");
    q_gui_textarea_set_suggest(ctx, id, provider, ",;:-/|.+", NULL);
    EXPECT_EQ(std::string(td(id)->suggest_separators), ",;:-/|.") << "7 kept";
    type('a');
    EXPECT_NE(td(id)->suggest_items, nullptr);
    q_gui_textarea_set_suggest(ctx, id, NULL, NULL, NULL);
    EXPECT_EQ(td(id)->suggest_items, nullptr);
    EXPECT_EQ(q_gui_textarea_suggest_is_open(ctx, id), 0);
    type('b');
    EXPECT_EQ(asked.size(), 1u);
}

TEST_F(GuiSuggest, HighlightMovesFromNothingToAnEndAndStaysVisible)
{
    struct Case {
        int hover, first, count, visible, delta, fallback;
        int want_hover, want_first;
    } cases[] = {
        {-1, 0, 10, 8, -1, -1, 9, 2}, /* Up from nothing: the last row, scrolled to */
        {-1, 0, 10, 8, 1, -1, 0, 0},  /* Down from nothing: the first */
        {-1, 0, 10, 8, 1, 4, 5, 0},   /* from the fallback */
        {3, 0, 10, 8, -5, -1, 0, 0},  /* not above the first row */
        {9, 2, 10, 8, 3, -1, 9, 2},   /* not past the last */
        {5, 5, 10, 8, -1, -1, 4, 4},  /* above the first shown: it becomes the first */
        {0, 0, 10, 0, 9, -1, 9, 0},   /* no rows shown: first stays */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.hover << " by " << c.delta);
        int hover = c.hover, first = c.first;
        _list_move_hover(&hover, &first, c.count, c.visible, c.delta, c.fallback);
        EXPECT_EQ(hover, c.want_hover);
        EXPECT_EQ(first, c.want_first);
    }
}
