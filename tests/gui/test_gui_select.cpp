/* Text selection with the mouse: where a press puts a text area's caret
 * and how a drag selects, labels selected either way and copied, the
 * middle button pasting the primary selection, the wheel over text areas
 * and labels, and the primary selection published once per new text. The
 * built-in font makes every glyph 8 pixels wide and every line 8 high. */
#include <string>
#include <vector>

#include "gui_clip_test.h"

namespace {

std::vector<std::string> links;
void on_link(int, const char *link, void *)
{
    links.push_back(link);
}

class GuiSelect : public GuiClipTest {
protected:
    void SetUp() override
    {
        GuiClipTest::SetUp();
        links.clear();
    }
    Q_GUI_TEXTAREA_DATA *td(int id) { return (Q_GUI_TEXTAREA_DATA *)wgt(id)->data; }
    Q_GUI_LABEL_DATA *ld(int id) { return (Q_GUI_LABEL_DATA *)wgt(id)->data; }
    void click(int x, int y)
    {
        press(x, y);
        release(x, y);
        gui_test_time += 1; /* no double clicks */
    }
};

} // namespace

TEST_F(GuiSelect, PressPutsTheCaretAtTheNearestBoundaryOfTheLineUnderIt)
{
    /* text from (14, 14): "ab" on 14..22, "cdef" on 22..30, "g" on 30..38 */
    int id = q_gui_add_textarea(ctx, win_id, 10, 10, 200, 100, 1, 0, NULL, NULL);
    q_gui_textarea_set_text(ctx, id, "ab\ncdef\ng");
    struct Case {
        int x, y;
        size_t at;
    } cases[] = {
        {19, 18, 1},  /* 5 into "a": nearer its end */
        {18, 18, 0},  /* 4 into "a": a tie, the earlier boundary */
        {120, 18, 2}, /* right of "ab": before its line feed */
        {120, 26, 7}, /* right of "cdef": before its line feed */
        {31, 26, 5},  /* 17 in: "cd|ef" */
        {20, 34, 9},  /* "g|" at the end of the text */
        {40, 90, 9},  /* below the last line: the end */
        {11, 11, 0},  /* above and left of the text: the start */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        click(c.x, c.y);
        EXPECT_EQ(td(id)->cursor, c.at);
        EXPECT_EQ(td(id)->sel_start, c.at);
        EXPECT_EQ(td(id)->sel_end, c.at);
        EXPECT_EQ(q_gui_get_focus(ctx), id);
    }

    int empty = q_gui_add_textarea(ctx, win_id, 10, 150, 200, 24, 0, 0, NULL, NULL);
    click(100, 160);
    EXPECT_EQ(td(empty)->cursor, 0u);
    /* one line, masked: the mask is what is hit */
    q_gui_textarea_set_text(ctx, empty, "hello");
    q_gui_textarea_set_mask_char(ctx, empty, '*');
    click(14 + 2 * 8 + 5, 160);
    EXPECT_EQ(td(empty)->cursor, 3u);
    click(205, 160);
    EXPECT_EQ(td(empty)->cursor, 5u);
}

TEST_F(GuiSelect, DragSelectsWithTheAnchorAtThePress)
{
    int id = q_gui_add_textarea(ctx, win_id, 10, 10, 200, 24, 0, 0, NULL, NULL);
    q_gui_textarea_set_text(ctx, id, "caf\xc3\xa9 noir");
    press(14 + 8, 20); /* after "c" */
    move(14 + 4 * 8, 20);
    EXPECT_EQ(td(id)->sel_start, 1u);
    EXPECT_EQ(td(id)->sel_end, 5u) << "the two bytes of the accented letter are one step";
    EXPECT_EQ(td(id)->cursor, 5u);
    move(0, 20); /* left of the area: the start; the anchor stays */
    release(0, 20);
    EXPECT_EQ(td(id)->sel_start, 1u);
    EXPECT_EQ(td(id)->sel_end, 0u);
    EXPECT_EQ(board[1], "c") << "the release published the selection";
}

TEST_F(GuiSelect, LabelSelectionCopiesTheSameTextEitherWay)
{
    /* "Hello world" drawn from x 14 */
    int id = q_gui_add_label(ctx, win_id, "Hello world", 10, 100, 200, 20, 0);
    for (int backwards = 0; backwards < 2; backwards++) {
        SCOPED_TRACE(backwards ? "right to left" : "left to right");
        board.clear();
        const int from = backwards ? 14 + 11 * 8 : 14 + 5 * 8, to = backwards ? 14 + 5 * 8 : 14 + 11 * 8;
        press(from, 110);
        EXPECT_EQ(ctx->label_sel_owner, id);
        move(to, 110);
        release(to, 110);
        gui_test_time += 1;
        EXPECT_EQ(ld(id)->selecting, 0);
        EXPECT_EQ(key_down(ALLEGRO_KEY_C, ALLEGRO_KEYMOD_CTRL), 1);
        EXPECT_EQ(board[0], " world");
        /* the release published it the first time; the same text is not published again */
        EXPECT_EQ(board[1], backwards ? "" : " world");
        EXPECT_EQ(board_puts[1], 1);
    }
    EXPECT_EQ(q_gui_get_focus(ctx), -1) << "a label takes no focus";

    /* a press in a text area drops the label's selection */
    int area = q_gui_add_textarea(ctx, win_id, 10, 10, 200, 24, 0, 0, NULL, NULL);
    click(20, 20);
    EXPECT_EQ(ctx->label_sel_owner, -1);
    EXPECT_EQ(ld(id)->sel_start, -1);
    EXPECT_EQ(key_down(ALLEGRO_KEY_C, ALLEGRO_KEYMOD_CTRL), 0) << "nothing to copy";
    (void)area;
}

TEST_F(GuiSelect, LinkLabelCallsBackWithItsLinkAndAnEmptyLabelPassesThePressOn)
{
    int link = q_gui_add_link_label(ctx, win_id, "Manual", "https://example.org/manual", 10, 10, 200, 20, 0, on_link,
                                    NULL);
    click(20, 20);
    EXPECT_EQ(links, std::vector<std::string>{"https://example.org/manual"});
    EXPECT_EQ(ctx->label_sel_owner, link);

    /* no text: no selection, the press moves the window without a title bar */
    q_gui_add_label(ctx, win_id, "", 10, 50, 200, 20, 0);
    press(20, 60);
    move(50, 80);
    release(50, 80);
    EXPECT_FLOAT_EQ(win(win_id)->x, 30);
    EXPECT_FLOAT_EQ(win(win_id)->y, 20);
}

TEST_F(GuiSelect, MiddleButtonPastesThePrimarySelectionOnlyThroughTheFoundationClipboard)
{
    int id = q_gui_add_textarea(ctx, win_id, 10, 10, 200, 24, 0, 0, NULL, NULL);
    q_gui_textarea_set_text(ctx, id, "ab");
    q_gui_set_focus(ctx, id);
    q_gui_textarea_set_selection(ctx, id, 1, 1);
    board[1] = "XY";
    press(300, 250, 3); /* far from the text area */
    release(300, 250, 3);
    EXPECT_EQ(std::string(q_gui_textarea_get_text(ctx, id)), "aXYb");

    board_ready = 0;
    q_clipboard_quit();
    press(300, 250, 3);
    EXPECT_EQ(std::string(q_gui_textarea_get_text(ctx, id)), "aXYb");
}

TEST_F(GuiSelect, WheelScrollsAManyLineAreaAndAWrappedLabelElseTheWindow)
{
    q_gui_window_set_flags(ctx, win_id, Q_GUI_WINDOW_NO_TITLEBAR | Q_GUI_WINDOW_SCROLL);
    int one = q_gui_add_textarea(ctx, win_id, 10, 10, 200, 24, 0, 0, NULL, NULL);
    int many = q_gui_add_textarea(ctx, win_id, 10, 50, 200, 40, 1, 0, NULL, NULL);
    int wrapped = q_gui_add_label(ctx, win_id, "words", 10, 100, 200, 40, 3);
    int plain = q_gui_add_label(ctx, win_id, "words", 10, 150, 200, 20, 0);
    (void)plain;
    EXPECT_EQ(wheel(20, 20, 1), 1);
    EXPECT_FLOAT_EQ(win(win_id)->scroll_y, -20) << "a one-line area leaves the wheel to its window";
    win(win_id)->scroll_y = 0;
    EXPECT_EQ(wheel(20, 60, -1), 1);
    EXPECT_EQ(td(many)->scroll_y, 20);
    EXPECT_EQ(td(many)->scroll_locked, 1);
    EXPECT_EQ(wheel(20, 110, -1), 1);
    EXPECT_FLOAT_EQ(ld(wrapped)->scroll_y, 20);
    EXPECT_FLOAT_EQ(win(win_id)->scroll_y, 0);
    EXPECT_EQ(wheel(20, 160, -1), 1);
    EXPECT_FLOAT_EQ(win(win_id)->scroll_y, 20) << "a label of one line leaves it too";
    (void)one;
}

TEST_F(GuiSelect, PrimarySelectionIsPublishedOncePerNewText)
{
    int id = q_gui_add_textarea(ctx, win_id, 10, 10, 200, 24, 0, 0, NULL, NULL);
    q_gui_textarea_set_text(ctx, id, "alpha beta");
    auto select = [&](int a, int b) {
        press(14 + a * 8, 20);
        move(14 + b * 8, 20);
        release(14 + b * 8, 20);
        gui_test_time += 1;
    };
    select(0, 5);
    EXPECT_EQ(board[1], "alpha");
    select(0, 5); /* the same text again: no new helper */
    select(5, 0);
    EXPECT_EQ(board_puts[1], 1);
    select(6, 10);
    EXPECT_EQ(board[1], "beta");
    EXPECT_EQ(board_puts[1], 2);
    click(20, 20); /* an empty selection publishes nothing */
    EXPECT_EQ(board_puts[1], 2);
    q_gui_textarea_set_mask_char(ctx, id, '*');
    select(0, 3);
    EXPECT_EQ(board[1], "beta") << "never a masked text";
}
