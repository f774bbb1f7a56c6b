/* Markdown views: the text, scroll and selection they keep, the word a
 * double click selects, the plain text cached per parse option, links
 * called back at the release of a press that selected nothing, the
 * selection dragged and copied, the wheel, the keys and the scrollbar, and
 * the pixels of the box and the highlight. The built-in font makes every
 * glyph 8 pixels wide and every line 8 high; the view's padding is 4. */
#include <string>
#include <vector>

#include "gui_clip_test.h"

namespace {

std::vector<std::string> links;
// The text of the link is copied into the vector, so the checks do not depend on how long the view
// keeps its own string.
void on_link(int, const char *link, void *)
{
    links.push_back(link);
}

class GuiMarkdown : public GuiClipTest {
protected:
    void SetUp() override
    {
        GuiClipTest::SetUp();
        links.clear();
    }
    // Unchecked cast: the id must be that of a markdown view.
    Q_GUI_MARKDOWNVIEW_DATA *md(int id) { return (Q_GUI_MARKDOWNVIEW_DATA *)wgt(id)->data; }
    /* A view at (10, 10), its text from (14, 14). */
    int add(const char *text, float w = 300, float h = 100)
    {
        // Just the regular font is given and the other entries stay null, so the test texts have
        // to lay out with that one font.
        Q_GUI_MARKDOWN_FONTS fonts = {};
        fonts.regular = font;
        int id = q_gui_add_markdownview(ctx, win_id, 10, 10, w, h, &fonts);
        q_gui_markdownview_set_text(ctx, id, text);
        return id;
    }
    // The view hands out a string that the caller must free, or null when nothing is selected.
    // Both become a std::string here, and free accepts the null.
    std::string selection(int id)
    {
        char *s = q_gui_markdownview_get_selection(ctx, id);
        std::string out = s ? s : "";
        free(s);
        return out;
    }
    // The blank line after each text makes 30 separate paragraphs, far taller than the views used
    // here.
    std::string long_text()
    {
        std::string t;
        for (int i = 0; i < 30; i++) t += "Paragraph " + std::to_string(i) + "\n\n";
        return t;
    }
};

} // namespace

TEST_F(GuiMarkdown, NewTextResetsScrollAndSelection)
{
    int id = add("first *text*");
    EXPECT_EQ(std::string(q_gui_markdownview_get_plain_text(ctx, id)), "first text");
    // The asterisks are not part of the plain text, which has 10 bytes, so an end of 50 is cut to
    // 10.
    q_gui_markdownview_set_selection(ctx, id, 2, 50);
    size_t lo, hi;
    EXPECT_EQ(q_gui_markdownview_get_selection_range(ctx, id, &lo, &hi), 1);
    EXPECT_EQ(lo, 2u);
    EXPECT_EQ(hi, 10u) << "cut to the plain text";
    q_gui_markdownview_set_scroll(ctx, id, 40);
    q_gui_markdownview_set_text(ctx, id, "second");
    EXPECT_FLOAT_EQ(q_gui_markdownview_get_scroll(ctx, id), 0);
    EXPECT_EQ(q_gui_markdownview_get_selection_range(ctx, id, &lo, &hi), 0);
    EXPECT_EQ(selection(id), "");
    EXPECT_EQ(std::string(q_gui_markdownview_get_text(ctx, id)), "second");
    q_gui_markdownview_set_text(ctx, id, NULL);
    EXPECT_EQ(std::string(q_gui_markdownview_get_text(ctx, id)), "");
    EXPECT_EQ(q_gui_markdownview_get_text(ctx, 9999), nullptr) << "no such view";
}

TEST_F(GuiMarkdown, SelectionIsCutWhenOtherParseOptionsShortenThePlainText)
{
    int id = add("a ~~b~~ c");
    // Without the option the tildes are ordinary text, so selecting all covers 9 bytes.
    EXPECT_EQ(std::string(q_gui_markdownview_get_plain_text(ctx, id)), "a ~~b~~ c");
    q_gui_markdownview_select_all(ctx, id);
    // The option is changed through the pointer, with no setter to announce it. The next query has
    // to notice that the cached plain text belongs to other options.
    q_gui_markdownview_get_style(ctx, id)->options |= Q_MARKDOWN_OPT_STRIKETHROUGH;
    EXPECT_EQ(md(id)->auto_colours, 0);
    EXPECT_EQ(selection(id), "a b c");
    // The shorter text has 5 bytes, and the stored end is brought down from 9 as well, not just
    // the copy handed out.
    EXPECT_EQ(md(id)->sel_end, 5u);
}

TEST_F(GuiMarkdown, DoubleClickSelectsTheWordAtOrJustBeforeThePress)
{
    // The literal is split before the "e" because a hex escape takes in all hex digits that
    // follow, and e is one.
    int id = add("alpha beta, gr\xc3\xbc\xc3\x9f" "e");
    ASSERT_EQ(std::string(q_gui_markdownview_get_plain_text(ctx, id)), "alpha beta, gr\xc3\xbc\xc3\x9f" "e");
    struct Case {
        size_t pos;
        const char *word;
    } cases[] = {
        {2, "alpha"},  {5, "alpha"} /* the space right after it */,
        {10, "beta"} /* the comma right after it */,
        {11, " "} /* a space after a comma: itself */,
        {13, "gr\xc3\xbc\xc3\x9f" "e"} /* inside a two-byte letter */,
        {1000, "gr\xc3\xbc\xc3\x9f" "e"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pos);
        // Positions are bytes of the plain text. "beta" covers 6 to 9, so 10 is the comma and the
        // word before it is taken. 1000 is past the end and gives the last word.
        q_gui_markdownview_select_word(ctx, id, c.pos);
        EXPECT_EQ(selection(id), c.word);
    }

    /* through the mouse: two quick presses on "beta" (x 14 + 6 * 8 on) */
    q_gui_markdownview_set_selection(ctx, id, 0, 0);
    display(400, 200);
    draw();
    // Glyph 8 is the "t" of "beta", and y 18 is the middle of the first line, which runs from 14
    // to 22.
    press(14 + 8 * 8, 18);
    release(14 + 8 * 8, 18);
    press(14 + 8 * 8, 18);
    release(14 + 8 * 8, 18);
    EXPECT_EQ(selection(id), "beta");
    // Selecting by mouse fills clipboard 1 at once; clipboard 0 is left to the explicit copy,
    // tested further down.
    EXPECT_EQ(board[1], "beta");
}

TEST_F(GuiMarkdown, LinkCallsBackAtAReleaseThatSelectedNothing)
{
    int id = add("[go](https://example.com/a) and more words");
    q_gui_markdownview_set_link_callback(ctx, id, on_link, NULL);
    display(400, 200);
    draw();
    press(18, 18); /* on "go" */
    EXPECT_EQ(q_gui_get_focus(ctx), id);
    EXPECT_TRUE(links.empty()) << "not at the press";
    release(18, 18);
    EXPECT_EQ(links, std::vector<std::string>{"https://example.com/a"});
    // The link is remembered between press and release alone; left set, it could be called by a
    // later release.
    EXPECT_EQ(md(id)->pressed_link, nullptr);

    // Moves the clock on, so that the next press is not taken as the second half of a double
    // click.
    gui_test_time += 1;
    press(14, 18);
    // Six glyphs of 8 pixels cover "go and". The press was on the link, but the selection made by
    // the drag cancels the call.
    move(14 + 8 * 6, 18);
    release(14 + 8 * 6, 18);
    EXPECT_EQ(links.size(), 1u) << "a drag from a link selects and calls nothing";
    EXPECT_EQ(selection(id), "go and");
    EXPECT_EQ(board[1], "go and");

    /* without a callback no link is kept */
    q_gui_markdownview_set_link_callback(ctx, id, NULL, NULL);
    gui_test_time += 1;
    press(18, 18);
    EXPECT_EQ(md(id)->pressed_link, nullptr);
    release(18, 18);
}

TEST_F(GuiMarkdown, ScrollIsCutToTheLastPageAndMovedByWheelKeysAndBar)
{
    display(400, 300);
    const std::string text = long_text();
    // The padding of 4 above and below takes 8 from the height of 108.
    int id = add(text.c_str(), 300, 108); /* a view of 100 */
    q_gui_markdownview_set_scroll(ctx, id, -5);
    EXPECT_FLOAT_EQ(q_gui_markdownview_get_scroll(ctx, id), 0) << "negative: 0 at once";
    q_gui_markdownview_set_scroll(ctx, id, 1e6f);
    // The height of the content is known after layout, so the setter keeps a value that is too
    // large and the next paint cuts it.
    EXPECT_FLOAT_EQ(q_gui_markdownview_get_scroll(ctx, id), 1e6f);
    draw();
    const float content = q_gui_markdownview_get_content_height(ctx, id), last = content - 100;
    ASSERT_GT(content, 300);
    EXPECT_FLOAT_EQ(q_gui_markdownview_get_scroll(ctx, id), last) << "cut at the next paint";
    EXPECT_GT(wgt(id)->zone_a.w, 0) << "a bar to drag";

    q_gui_set_focus(ctx, id);
    EXPECT_EQ(key_char(ALLEGRO_KEY_HOME), 1);
    EXPECT_FLOAT_EQ(q_gui_markdownview_get_scroll(ctx, id), 0);
    EXPECT_EQ(key_char(ALLEGRO_KEY_PGDN), 1); /* a page: the view less a line */
    // 100 - 8 = 92, so one line of the old page stays in sight. Up then goes back one line of 8,
    // to 84.
    EXPECT_FLOAT_EQ(q_gui_markdownview_get_scroll(ctx, id), 92);
    EXPECT_EQ(key_char(ALLEGRO_KEY_UP), 1);
    EXPECT_FLOAT_EQ(q_gui_markdownview_get_scroll(ctx, id), 84);
    EXPECT_EQ(key_char(ALLEGRO_KEY_END), 1);
    EXPECT_FLOAT_EQ(q_gui_markdownview_get_scroll(ctx, id), last);
    EXPECT_EQ(key_char(ALLEGRO_KEY_DOWN), 1) << "used at the bottom too";
    EXPECT_EQ(key_char(ALLEGRO_KEY_X), 0);
    EXPECT_EQ(wheel(50, 50, -1), 1);
    EXPECT_FLOAT_EQ(q_gui_markdownview_get_scroll(ctx, id), last);
    EXPECT_EQ(wheel(50, 50, 2), 1);
    // Two notches up move by 40, which is 20 per notch. At the bottom a notch down was still used
    // although nothing moved.
    EXPECT_FLOAT_EQ(q_gui_markdownview_get_scroll(ctx, id), last - 40);

    /* the bar along the right edge: the thumb's centre follows the pointer */
    press(305, 14);
    EXPECT_EQ(ctx->captured, id);
    EXPECT_FLOAT_EQ(q_gui_markdownview_get_scroll(ctx, id), 0);
    move(305, 200);
    EXPECT_FLOAT_EQ(q_gui_markdownview_get_scroll(ctx, id), last);
    release(305, 200);
    EXPECT_EQ(md(id)->selecting, 0);
    EXPECT_EQ(selection(id), "") << "the bar selects nothing";

    /* a drag below the view scrolls by the distance */
    q_gui_markdownview_set_scroll(ctx, id, 0);
    gui_test_time += 1;
    press(20, 20);
    // The view ends at 10 + 108 - 4 = 114 and the pointer is 30 below that, so the scroll moves by
    // 30.
    move(20, 10 + 108 - 4 + 30);
    EXPECT_FLOAT_EQ(q_gui_markdownview_get_scroll(ctx, id), 30);
    release(20, 148);
    EXPECT_NE(selection(id), "");
}

TEST_F(GuiMarkdown, FittingTextShowsNoBarAndCtrlKeysSelectAndCopy)
{
    display(400, 200);
    int id = add("Short *text*.");
    draw();
    EXPECT_EQ(wgt(id)->zone_a.w, 0);
    // The box reaches to x 310 and the text area to 306. With a bar shown this press would have
    // captured the pointer, as in the test above.
    press(308, 18); /* the right margin: no bar to hit, a selection starts */
    EXPECT_EQ(ctx->captured, -1);
    EXPECT_EQ(md(id)->selecting, 1);
    release(308, 18);
    EXPECT_EQ(key_with(ALLEGRO_KEY_A, ALLEGRO_KEYMOD_CTRL, 1), 1);
    EXPECT_EQ(board[1], "Short text.");
    EXPECT_EQ(key_with(ALLEGRO_KEY_C, ALLEGRO_KEYMOD_CTRL, 3), 1);
    EXPECT_EQ(board[0], "Short text.");
    // Start equals end, so nothing is selected. Clipboard 0 is erased next, since the text of the
    // earlier copy would hide a wrong write.
    q_gui_markdownview_set_selection(ctx, id, 3, 3);
    board.erase(0);
    EXPECT_EQ(q_gui_markdownview_copy_selection(ctx, id), 0);
    EXPECT_EQ(board.count(0), 0u) << "an empty selection copies nothing";
}

TEST_F(GuiMarkdown, BoxKeepsItsColoursAndTheSelectionIsHighlighted)
{
    display(400, 200);
    int id = add("Words to select");
    Q_GUI_WIDGET *w = themed(id);
    w->theme.selection_color = kinds_rgb(0, 0, 255);
    draw();
    // The probe lies inside the box but well below the single line of text, so it sees the bare
    // background.
    const std::array<int, 4> rest = px(200, 80);
    EXPECT_TRUE(px_is(200, 80, kinds_rgb(200, 0, 0))) << "the normal background";
    const int before = count(14, 14, 200, 22, kinds_rgb(0, 0, 255), 4);
    EXPECT_EQ(before, 0);
    q_gui_set_focus(ctx, id);
    // Set by hand instead of by a mouse move, so that the hover look is requested without any
    // other effect of the pointer.
    w->state |= Q_GUI_STATE_HOVER;
    q_gui_markdownview_select_all(ctx, id);
    draw();
    EXPECT_EQ(px(200, 80), rest) << "hover and focus keep the box's colours";
    // Fifteen glyphs of 8 pixels run from 14 to 134. The area has 960 pixels; asking for 200
    // leaves room for those the letters cover.
    EXPECT_GT(count(14, 14, 134, 22, kinds_rgb(0, 0, 255), 4), 200) << "the selected words are highlighted";
    EXPECT_EQ(count(140, 14, 300, 22, kinds_rgb(0, 0, 255), 4), 0) << "nothing right of them";
}

TEST_F(GuiMarkdown, CreationFailsCleanlyAndOtherKindsAreIgnored)
{
    EXPECT_EQ(q_gui_add_markdownview(ctx, 999, 0, 0, 10, 10, NULL), -1);
    EXPECT_EQ(q_gui_add_markdownview(NULL, win_id, 0, 0, 10, 10, NULL), -1);
    // The first allocation succeeds and the second fails, so creation has to back out with a
    // half-made widget in hand. Passing 0 afterwards ends the forced failure.
    _q_gui_fail_alloc(2); /* the widget record, then its data */
    EXPECT_EQ(q_gui_add_markdownview(ctx, win_id, 0, 0, 10, 10, NULL), -1);
    _q_gui_fail_alloc(0);
    int view = q_gui_add_markdownview(ctx, win_id, 0, 0, 10, 10, NULL);
    ASSERT_GE(view, 0);
    // No real width equals -1, so a new view cannot take its layout for a current one.
    EXPECT_EQ(md(view)->layout_w, -1);
    EXPECT_EQ(md(view)->dirty, 1);
    EXPECT_EQ(md(view)->style.options, 35);
    // A button stands for any other kind of widget: the setter must leave it alone and the queries
    // answer null.
    int button = q_gui_add_button(ctx, win_id, "b", 0, 0, 10, 10, 0, NULL, NULL);
    q_gui_markdownview_set_text(ctx, button, "x");
    EXPECT_EQ(q_gui_markdownview_get_style(ctx, button), nullptr);
    EXPECT_EQ(q_gui_markdownview_get_selection(ctx, button), nullptr);
    /* without any font the view draws nothing and survives */
    display(50, 50);
    // The view was created without fonts, so the default was the last one it could fall back on.
    // It is put back after the draw, for whatever uses the context next.
    ctx->default_font = NULL;
    draw();
    ctx->default_font = font;
}
