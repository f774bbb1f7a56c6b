/* Labels: the text they keep, whether it fits, how it is cut into words and
 * lines, the width a label lays out in, what a label adds to a scrolling
 * window's content, and where its text lands on a memory bitmap (the
 * built-in font: 8 x 8 per glyph, so widths are exact). */
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "gui_kinds_test.h"

namespace {

const ALLEGRO_COLOR TEXT = kinds_rgb(255, 255, 0);

std::string words(int n)
{
    std::string s;
    for (int i = 0; i < n; i++) s += i ? " a" : "a";
    return s;
}

class GuiLabel : public GuiKindsTest {
protected:
    Q_GUI_LABEL_DATA *ld(int id) { return (Q_GUI_LABEL_DATA *)wgt(id)->data; }
    int label(const char *text, float x, float y, float w, float h, int align)
    {
        int id = q_gui_add_label(ctx, win_id, text, x, y, w, h, align);
        themed(id);
        return id;
    }
    /* Columns of the band [y0, y1) holding text-coloured pixels: first and
     * one past the last, {-1, -1} when none. */
    std::pair<int, int> text_span(int y0, int y1)
    {
        int first = -1, last = -1;
        for (int x = 0; x < al_get_bitmap_width(bitmap); x++)
            if (count(x, y0, x + 1, y1, TEXT, 2)) {
                if (first < 0) first = x;
                last = x + 1;
            }
        return {first, last};
    }
    /* The text drawn in the band [y0, y1) starts at x and ends within the
     * last glyph's cell (the built-in font leaves its right column blank). */
    void expect_text_at(int y0, int y1, const char *text, int x)
    {
        std::pair<int, int> got = text_span(y0, y1);
        const int w = al_get_text_width(font, text);
        EXPECT_EQ(got.first, x);
        EXPECT_GE(got.second, x + w - 2);
        EXPECT_LE(got.second, x + w);
    }
};

} // namespace

TEST_F(GuiLabel, TextDropsCarriageReturnsAndIsCutAtWholeCharacters)
{
    int l = label("a\r\nb", 0, 0, 100, 20, 0);
    EXPECT_EQ(std::string(q_gui_label_get_text(ctx, l)), "a\nb");
    ld(l)->sel_start = 1;
    ld(l)->sel_end = 2;
    ld(l)->scroll_y = 5;

    std::string big(5000, 'x');
    q_gui_label_set_text(ctx, l, big.c_str());
    EXPECT_EQ(strlen(q_gui_label_get_text(ctx, l)), 4095u);
    EXPECT_EQ(ld(l)->sel_end, 2) << "the selection is kept";
    EXPECT_EQ(ld(l)->scroll_y, 5);
    /* a three-byte character that would end past byte 4095 is left out whole */
    std::string cut(4093, 'x');
    cut += "\xe2\x82\xac"; /* € */
    q_gui_label_set_text(ctx, l, cut.c_str());
    EXPECT_EQ(std::string(q_gui_label_get_text(ctx, l)), std::string(4093, 'x'));
    q_gui_label_set_link(ctx, l, cut.c_str());
    EXPECT_EQ(strlen(ld(l)->link), 4093u);
    q_gui_label_set_text(ctx, l, NULL);
    EXPECT_STREQ(q_gui_label_get_text(ctx, l), "");

    int link = q_gui_add_link_label(ctx, win_id, "site", NULL, 0, 30, 100, 20, 0, NULL, NULL);
    EXPECT_STREQ(ld(link)->link, "");
    EXPECT_EQ(ld(link)->sel_start, -1);
    EXPECT_EQ(ld(link)->sel_end, -1);

    struct {
        int in, stored;
    } modes[] = {{1, 1}, {2, 2}, {Q_GUI_FIT_MIDDLE, 3}, {Q_GUI_FIT_MESSAGE, 4}, {5, 0}, {-1, 0}, {0, 0}};
    for (const auto &m : modes) {
        q_gui_label_set_ellipsis_mode(ctx, l, m.in);
        EXPECT_EQ(q_gui_label_get_ellipsis_mode(ctx, l), m.stored) << m.in;
    }
    EXPECT_EQ(q_gui_label_get_text(ctx, 999), nullptr);
}

TEST_F(GuiLabel, FitsWithinHalfAPixelAndNeverWhenWordsWereDropped)
{
    /* "abcd" is 32 wide, the padding 4: 40 wide fits */
    struct Case {
        const char *text;
        float w, h;
        int align;
        int fits;
        float need_w, need_h;
    } cases[] = {
        {"abcd", 40, 20, 0, 1, 40, 8},
        {"abcd", 39.5f, 20, 1, 1, 40, 8},
        {"abcd", 39, 20, 2, 0, 40, 8},
        {"abcd", 40, 7, 0, 0, 40, 8},
        {"ab\nabcd\na", 40, 24, 0, 1, 40, 24},
        {"ab\nabcd\na", 40, 23, 0, 0, 40, 24},
        /* wrapped at 92: "abcd abcd abcd" is 112 wide, two lines, plus the padding */
        {"abcd abcd abcd", 100, 20, 3, 1, 100, 20},
        {"abcd abcd abcd", 100, 19, 3, 0, 100, 20},
        {"", 1, 1, 0, 1, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " in " << c.w << " x " << c.h);
        int l = label(c.text, 0, 0, c.w, c.h, c.align);
        float nw = -1, nh = -1;
        EXPECT_EQ(q_gui_label_fits(ctx, l, &nw, &nh), c.fits);
        EXPECT_FLOAT_EQ(nw, c.need_w);
        EXPECT_FLOAT_EQ(nh, c.need_h);
        q_gui_widget_set_visible(ctx, l, 0);
    }
    /* 256 words are laid out whole; the 257th is dropped: a misfit however
     * large the label */
    int l = label(words(256).c_str(), 0, 0, 4000, 4000, 3);
    EXPECT_EQ(q_gui_label_fits(ctx, l, NULL, NULL), 1);
    q_gui_label_set_text(ctx, l, words(257).c_str());
    EXPECT_EQ(q_gui_label_fits(ctx, l, NULL, NULL), 0);

    LogCapture log;
    float nw = -1;
    EXPECT_EQ(q_gui_label_fits(NULL, l, &nw, NULL), 1);
    EXPECT_EQ(nw, 0);
    EXPECT_TRUE(logged_check(log, "ctx"));
    int b = q_gui_add_button(ctx, win_id, "x", 0, 0, 1, 1, 0, NULL, NULL);
    EXPECT_EQ(q_gui_label_fits(ctx, b, &nw, NULL), 1);
}

TEST_F(GuiLabel, WordsBreakIntoLinesAndParagraphs)
{
    struct Case {
        const char *text;
        float max_w;
        std::vector<int> starts; /* the line starts, the word count after them */
        std::vector<int> ends;   /* paragraph ends */
    } cases[] = {
        {"aaaa bbbb", 71, {0, 1, 2}, {0, 1}}, /* 32 + 8 + 32 = 72 */
        {"aaaa bbbb", 72, {0, 2}, {1}},
        {"aaaa  bbbb", 71, {0, 1, 2}, {0, 1}}, /* two spaces or a tab lay out as one */
        {"aaaa\tbbbb", 72, {0, 2}, {1}},
        {"aaaa bbbb\n", 100, {0, 2, 2}, {1, 1}}, /* a trailing line feed: an empty line */
        {"aaaa\nbbbb", 100, {0, 1, 2}, {1, 1}},
        {"aaaa\n\nbbbb", 100, {0, 1, 1, 2}, {1, 1, 1}},
        {"\naaaa", 100, {0, 0, 1}, {1, 1}}, /* an empty first line starts at the next word */
        {"aaaaaaaaaa", 40, {0, 1}, {1}}, /* too wide alone: a line of its own */
    };
    int offsets[Q_GUI_LABEL_WORDS], lengths[Q_GUI_LABEL_WORDS], breaks[Q_GUI_LABEL_WORDS + 1];
    int starts[Q_GUI_LABEL_WORDS + 1];
    unsigned char ends[Q_GUI_LABEL_WORDS];
    float widths[Q_GUI_LABEL_WORDS];
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.text << "\" at " << c.max_w);
        Q_GUI_LABEL_DATA d = {};
        strcpy(d.text, c.text);
        int n = _label_split_words(&d, font, offsets, lengths, widths, breaks);
        int lines = _label_break_lines(widths, breaks, n, 8, c.max_w, starts, ends);
        EXPECT_EQ(std::vector<int>(starts, starts + lines + 1), c.starts);
        EXPECT_EQ(std::vector<int>(ends, ends + lines), c.ends);
        if (c.max_w >= widths[0]) { /* a word too wide is cut into pieces below */
            EXPECT_FLOAT_EQ(_label_measure_wrapped(&d, font, c.max_w),
                            n == 1 && !breaks[0] && !breaks[1] ? 8 : 8.0f * lines);
        }
    }

    /* the word tables: offsets, lengths, widths and line feeds before each */
    Q_GUI_LABEL_DATA d = {};
    strcpy(d.text, " ab\n\n c\xc3\xa9 \n");
    ASSERT_EQ(_label_split_words(&d, font, offsets, lengths, widths, breaks), 2);
    EXPECT_EQ(std::vector<int>(offsets, offsets + 2), (std::vector<int>{1, 6}));
    EXPECT_EQ(std::vector<int>(lengths, lengths + 2), (std::vector<int>{2, 3}));
    EXPECT_EQ(std::vector<int>(breaks, breaks + 3), (std::vector<int>{0, 2, 1}));
    EXPECT_FLOAT_EQ(widths[0], 16);
    strcpy(d.text, " \n\n ");
    EXPECT_EQ(_label_split_words(&d, font, offsets, lengths, widths, breaks), 0);
    EXPECT_EQ(breaks[0], 2);
    EXPECT_FLOAT_EQ(_label_measure_wrapped(&d, font, 100), 0);

    /* 300 words: the first 256 */
    strcpy(d.text, words(300).c_str());
    EXPECT_EQ(_label_split_words(&d, font, offsets, lengths, widths, breaks), 256);
    EXPECT_EQ(breaks[256], 0);
    EXPECT_EQ(_label_words_dropped(&d), 1);
}

TEST_F(GuiLabel, LayoutWidthTakesTheRoomOfferedUnlessCentredTextFits)
{
    Q_GUI_LABEL_DATA d = {};
    strcpy(d.text, "abc"); /* 24 wide */
    struct {
        int align;
        const char *text;
        float room, x, want;
    } cases[] = {
        {0, "abc", 300, 10, 290}, {1, "abc", 300, 10, 100}, {2, "abc", 300, 10, 100},
        {1, "abcdefghijklm", 300, 10, 290}, /* 104 > 100 - 8 */
        {2, "a\nabcdefghijkl", 300, 10, 290}, {3, "abc", 300, 10, 290},
        {0, "abc", 0, 10, 100},   /* no room offered */
        {0, "abc", 110, 10, 100}, /* the room is no wider */
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.align << " " << c.text << " room " << c.room);
        d.align = c.align;
        strcpy(d.text, c.text);
        EXPECT_FLOAT_EQ(_label_layout_width(&d, font, 100, c.room, c.x, 4), c.want);
    }
}

TEST_F(GuiLabel, TextWidensTheContentOfAScrollingWindowOnly)
{
    /* 15 characters: 120 wide */
    label("abcdefghijklmno", 10, 0, 50, 20, 0);
    _window_content_extent(win(win_id), font);
    EXPECT_FLOAT_EQ(win(win_id)->content_w, 60);
    q_gui_window_set_flags(ctx, win_id, Q_GUI_WINDOW_NO_TITLEBAR | Q_GUI_WINDOW_SCROLL);
    _window_content_extent(win(win_id), font);
    EXPECT_FLOAT_EQ(win(win_id)->content_w, 138);
}

TEST_F(GuiLabel, SingleLinesAreAlignedOrShortenedWithinThePadding)
{
    display(300, 100);
    /* label at (10, 10), 100 x 20, padding 4 */
    struct {
        int align;
        int x; /* where the text starts */
    } cases[] = {{0, 14}, {1, 48}, {2, 82}, {7, 14}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.align);
        int l = label("abc", 10, 10, 100, 20, c.align);
        draw();
        expect_text_at(10, 30, "abc", c.x);
        q_gui_widget_set_visible(ctx, l, 0);
    }

    /* 26 letters (208) in 92: cut at the end, at the start, or as a path,
     * a widget standing right beside the label */
    widget(win_id, Q_GUI_KIND_BUTTON, 110, 10, 40, 20);
    struct {
        const char *text;
        int mode;
        const char *shown;
    } cuts[] = {
        {"abcdefghijklmnopqrstuvwxyz", 0, "abcdefgh..."},
        {"abcdefghijklmnopqrstuvwxyz", 1, "...stuvwxyz"},
        {"/home/me/photos/raw/x.dng", 2, ".../x.dng"},
    };
    for (const auto &c : cuts) {
        SCOPED_TRACE(c.mode);
        int l = label(c.text, 10, 10, 100, 20, 0);
        q_gui_label_set_ellipsis_mode(ctx, l, c.mode);
        draw();
        std::vector<ALLEGRO_COLOR> got;
        for (int y = 10; y < 30; y++)
            for (int x = 10; x < 110; x++) got.push_back(al_get_pixel(bitmap, x, y));
        float fw, fh;
        EXPECT_EQ(q_gui_label_fits(ctx, l, &fw, &fh), 0);
        /* the same text drawn by hand where the label draws it */
        int bx, by, bw, bh;
        al_get_text_dimensions(font, c.text, &bx, &by, &bw, &bh);
        al_clear_to_color(kinds_rgb(0, 0, 0));
        al_draw_text(font, TEXT, 14, 10 + (20 - (float)bh) / 2 - (float)by, 0, c.shown);
        int differ = 0, i = 0;
        for (int y = 10; y < 30; y++)
            for (int x = 10; x < 110; x++, i++) {
                bool a = colour_bytes(got[(size_t)i]) == colour_bytes(TEXT);
                bool b = px_is(x, y, TEXT, 2);
                differ += a != b;
            }
        EXPECT_EQ(differ, 0);
        q_gui_widget_set_visible(ctx, l, 0);
    }
}

TEST_F(GuiLabel, LinesAreCentredEachOnItsOwnWidth)
{
    display(300, 100);
    label("ab\nabcd", 10, 10, 100, 40, 1);
    draw();
    /* two lines of 8 centred in 40: the block starts at 22 */
    expect_text_at(22, 30, "ab", 10 + 42);
    expect_text_at(30, 38, "abcd", 10 + 34);
    EXPECT_EQ(count(0, 10, 300, 22, TEXT, 2), 0);
}

TEST_F(GuiLabel, WrappedLabelScrollsOnlyWhileTooTall)
{
    display(300, 200);
    /* 40 words of "abcd" at 92 wide: two a line */
    std::string many;
    for (int i = 0; i < 40; i++) many += i ? " abcd" : "abcd";
    int l = label(many.c_str(), 10, 10, 100, 40, 3);
    ld(l)->scroll_y = 1e6f;
    draw();
    /* the bar narrows the text to 80: still two a line, 20 lines of 8 */
    const float content = _label_measure_wrapped(ld(l), font, 92);
    EXPECT_FLOAT_EQ(content, 160);
    EXPECT_FLOAT_EQ(ld(l)->scroll_y, 160 - (40 - 4));
    EXPECT_EQ(count(10, 10, 110, 50, TEXT, 2) > 0, true);
    EXPECT_EQ(count(10, 50, 110, 200, TEXT, 2), 0) << "clipped to the label";

    q_gui_label_set_text(ctx, l, "abcd abcd");
    draw();
    EXPECT_FLOAT_EQ(ld(l)->scroll_y, 0);
    /* one line of two words ending the paragraph: set with one space */
    expect_text_at(12, 20, "abcd abcd", 14);
}

TEST_F(GuiLabel, WrappedLinesAreJustifiedExceptAParagraphsLast)
{
    display(300, 100);
    /* four words of 32 at 92 wide: two a line; the first line is stretched
     * to the full width, the last keeps one space */
    label("abcd abcd abcd abcd", 10, 10, 100, 40, 3);
    draw();
    /* the first line's top is 10 + 4 / 2 */
    std::pair<int, int> first = text_span(12, 20);
    EXPECT_EQ(first.first, 14);
    EXPECT_GE(first.second, 14 + 92 - 2);
    EXPECT_LE(first.second, 14 + 92);
    expect_text_at(20, 28, "abcd abcd", 14);
}

TEST_F(GuiLabel, AWordWiderThanTheLineIsCutIntoPiecesThatFillTheLines)
{
    /* at 100 wide: 12 characters a line; the address is 28 characters, cut
     * into pieces of one character (at most an eighth of the line) */
    Q_GUI_LABEL_DATA d = {};
    strcpy(d.text, "see the list at https://example.org/list.json now");
    Q_GUI_LABEL_LAYOUT lay;
    _label_layout(&d, font, 100, &lay);
    std::vector<std::string> lines;
    for (int l = 0; l < lay.lines; l++) {
        std::string line;
        for (int i = lay.starts[l]; i < lay.starts[l + 1]; i++) {
            if (i > lay.starts[l] && !lay.joined[i]) line += ' ';
            line.append(d.text + lay.offsets[i], (size_t)lay.lengths[i]);
        }
        lines.push_back(line);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"see the list", "at https://e", "xample.org/l", "ist.json now"}));
    EXPECT_FLOAT_EQ(_label_measure_wrapped(&d, font, 100), 32);
    /* a word that fits is never cut */
    strcpy(d.text, "abcdefghijkl abcdefghijkl");
    _label_layout(&d, font, 100, &lay);
    EXPECT_EQ(lay.count, 2);
    EXPECT_EQ(lay.lines, 2);
}

TEST_F(GuiLabel, LinesHoldingACutWordOrEndingTheTextAreNotSpread)
{
    display(300, 100);
    /* 92 wide inside the padding: 11 characters a line */
    label("ab cd ABCDEFGHIJKLMNOPQRSTUVWXYZ", 10, 10, 100, 40, 3);
    draw();
    /* the first line's top is 10 + 4 / 2; one space between its words, the
     * word's start filling the rest */
    expect_text_at(12, 20, "ab cd ABCDE", 14);
    expect_text_at(20, 28, "FGHIJKLMNOP", 14);
    expect_text_at(28, 36, "QRSTUVWXYZ", 14); /* the end of the word shows, no "..." */
}

TEST_F(GuiLabel, LinkIsUnderlinedWhileHoveredAndSelectionIsFilled)
{
    display(300, 100);
    int l = q_gui_add_link_label(ctx, win_id, "abc", "https://example.org", 10, 10, 100, 20, 0, NULL, NULL);
    Q_GUI_WIDGET *w = themed(l);
    const ALLEGRO_COLOR link = ctx->style.link_color_normal, hover = ctx->style.link_color_hover;
    /* the longest run of a colour along one row of the label */
    auto widest_row = [&](ALLEGRO_COLOR c) {
        int best = 0;
        for (int y = 10; y < 32; y++) best = std::max(best, count(10, y, 110, y + 1, c, 2));
        return best;
    };
    draw();
    EXPECT_GT(count(14, 10, 38, 30, link, 2), 10) << "drawn in the link colour";
    EXPECT_LT(widest_row(link), 23) << "no underline at rest";
    w->state = Q_GUI_STATE_HOVER;
    draw();
    EXPECT_EQ(count(14, 10, 38, 30, link, 2), 0);
    EXPECT_GE(widest_row(hover), 23) << "underlined under its 24-pixel text";

    /* the selection [1, 2) of a plain label: "b" only */
    int p = label("abc", 10, 50, 100, 20, 0);
    Q_GUI_WIDGET *pw = wgt(p);
    pw->theme.selection_color = kinds_rgb(0, 0, 255);
    ((Q_GUI_LABEL_DATA *)pw->data)->sel_start = 2;
    ((Q_GUI_LABEL_DATA *)pw->data)->sel_end = 1;
    draw();
    const ALLEGRO_COLOR sel = kinds_rgb(0, 0, 255);
    EXPECT_EQ(count(14, 50, 22, 70, sel, 2), 0);
    EXPECT_GT(count(22, 50, 30, 70, sel, 2), 30);
    EXPECT_EQ(count(30, 50, 60, 70, sel, 2), 0);
}
