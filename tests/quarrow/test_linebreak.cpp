#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "q_linebreak.h"

namespace {

/* Items from a text: each character is 1 wide (wider for digits: '0'..'9'
 * are 0..9 wide, so widths can be set per item), ' ' is a break
 * opportunity and '\n' a forced break. */
std::vector<Q_TEXT_ITEM> items_of(const std::string &text)
{
    std::vector<Q_TEXT_ITEM> v;
    for (char c : text) {
        Q_TEXT_ITEM it = {1.0, 0};
        if (c == ' ') it.flags = Q_TEXT_ITEM_BREAK;
        if (c == '\n') {
            it.flags = Q_TEXT_ITEM_FORCED;
            it.width = 99.0; /* never measured */
        }
        if (c >= '0' && c <= '9') it.width = c - '0';
        v.push_back(it);
    }
    return v;
}

struct Line {
    size_t first, end, index;
    double width;
    bool operator==(const Line &o) const
    {
        return first == o.first && end == o.end && index == o.index && width == o.width;
    }
};

void collect(size_t first, size_t end, size_t line, double width, void *user)
{
    ((std::vector<Line> *)user)->push_back({first, end, line, width});
}

std::string show(const std::vector<Line> &lines)
{
    std::string s;
    for (const Line &l : lines)
        s += "[" + std::to_string(l.first) + "," + std::to_string(l.end) + ")w" +
             std::to_string((int)l.width) + " ";
    return s;
}

struct Span {
    size_t line;
    double x0, x1;
};

void collect_span(size_t line, double x0, double x1, void *user)
{
    ((std::vector<Span> *)user)->push_back({line, x0, x1});
}

} // namespace

TEST(LineBreak, GreedyPassTable)
{
    struct Case {
        const char *text;
        double max;
        size_t count;
        const char *lines;
    } cases[] = {
        {"", 10, 1, ""},
        {"a b", 2, 2, "[0,1)w1 [2,3)w1 "},   /* the space belongs to neither line */
        {"abc", 3, 1, "[0,3)w3 "},           /* exactly the maximum fits */
        {"9", 3, 1, "[0,1)w9 "},             /* one item wider than the line */
        {"abcdef", 4, 2, "[0,4)w4 [4,6)w2 "}, /* a run cut at the last item that fits */
        {"ab\n", 10, 2, "[0,2)w2 "},         /* forced break at the end: 2 lines, 1 call */
        {"a\n\nb", 10, 3, "[0,1)w1 [2,2)w0 [3,4)w1 "},
        {"ab  cd", 3, 2, "[0,3)w3 [4,6)w2 "}, /* first space stays in the line */
        {"ab cd", 4, 2, "[0,2)w2 [3,5)w2 "},  /* break behind the overflow point */
        {"ab cdef", 4, 2, "[0,2)w2 [3,7)w4 "},
        {"a ", 1, 2, "[0,1)w1 "},             /* a dropped space at the very end */
        {"abc de", 2, 3, "[0,2)w2 [2,3)w1 [4,6)w2 "},
        {"a 55", 10, 2, "[0,1)w1 [2,4)w10 "}, /* carried width after the break */
        {"a 55", 6, 3, "[0,1)w1 [2,3)w5 [3,4)w5 "},
    };
    for (const Case &c : cases) {
        std::vector<Q_TEXT_ITEM> items = items_of(c.text);
        std::vector<Line> lines;
        size_t n = q_text_wrap_lines(items.data(), items.size(), c.max, collect, &lines);
        EXPECT_EQ(n, c.count) << c.text;
        EXPECT_EQ(show(lines), c.lines) << c.text;
        for (size_t k = 0; k < lines.size(); k++) EXPECT_EQ(lines[k].index, k);
        EXPECT_EQ(q_text_wrap_lines(items.data(), items.size(), c.max, NULL, NULL), c.count);
    }
    std::vector<Line> none;
    EXPECT_EQ(q_text_wrap_lines(NULL, 5, 10, collect, &none), 1u);
    EXPECT_TRUE(none.empty());
}

TEST(LineBreak, ItemAtPoint)
{
    /* "ab cd" at max 3: lines [0,2) and [3,5), line height 10 */
    std::vector<Q_TEXT_ITEM> items = items_of("ab cd");
    struct Case {
        double x, y;
        size_t want;
    } cases[] = {
        {0.2, 0, 0},   /* left of the first item's middle */
        {0.6, 5, 1},   {1.6, 9.9, 2}, /* right of the line's end: its end index */
        {-5, 12, 3},   {1.4, 15, 4},  {50, 15, 5},
        {0, 20, 5},    /* below the last line */
        {0, -1, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(q_text_wrap_index_at(items.data(), items.size(), 3, 10, c.x, c.y), c.want)
            << c.x << "," << c.y;
    EXPECT_EQ(q_text_wrap_index_at(items.data(), items.size(), 3, 0, 1.6, 500), 2u);
    EXPECT_EQ(q_text_wrap_index_at(NULL, 0, 3, 10, 0, 0), 0u);
    /* the empty line after a final forced break is never reported */
    std::vector<Q_TEXT_ITEM> forced = items_of("ab\n");
    EXPECT_EQ(q_text_wrap_index_at(forced.data(), forced.size(), 10, 10, 0, 15), 3u);

    Q_TEXT_HIT hit = {items.data(), 1, 0.4, 0, 0};
    q_text_wrap_lines(items.data(), items.size(), 3, q_text_wrap_hit_line, &hit);
    EXPECT_EQ(hit.found, 1u);
    EXPECT_EQ(hit.index, 3u);
}

TEST(LineBreak, SelectionSpans)
{
    std::vector<Q_TEXT_ITEM> items = items_of("ab cd");
    std::vector<Span> fwd, rev, clamp;
    EXPECT_EQ(q_text_wrap_selection(items.data(), items.size(), 3, 1, 4, collect_span, &fwd), 2u);
    EXPECT_EQ(q_text_wrap_selection(items.data(), items.size(), 3, 4, 1, collect_span, &rev), 2u);
    ASSERT_EQ(fwd.size(), 2u);
    ASSERT_EQ(rev.size(), 2u);
    for (size_t k = 0; k < 2; k++) {
        EXPECT_EQ(fwd[k].line, rev[k].line);
        EXPECT_EQ(fwd[k].x0, rev[k].x0);
        EXPECT_EQ(fwd[k].x1, rev[k].x1);
    }
    EXPECT_EQ(fwd[0].line, 0u);
    EXPECT_EQ(fwd[0].x0, 1.0);
    EXPECT_EQ(fwd[0].x1, 2.0);
    EXPECT_EQ(fwd[1].line, 1u);
    EXPECT_EQ(fwd[1].x0, 0.0);
    EXPECT_EQ(fwd[1].x1, 1.0);
    EXPECT_EQ(q_text_wrap_selection(items.data(), items.size(), 3, 3, 99, collect_span, &clamp), 1u);
    ASSERT_EQ(clamp.size(), 1u);
    EXPECT_EQ(clamp[0].x1, 2.0);
    /* only the dropped space selected: no span of positive width */
    EXPECT_EQ(q_text_wrap_selection(items.data(), items.size(), 3, 2, 3, collect_span, &clamp), 0u);
    EXPECT_EQ(q_text_wrap_selection(items.data(), items.size(), 3, 2, 2, NULL, NULL), 0u);
    /* spans are counted without a callback */
    EXPECT_EQ(q_text_wrap_selection(items.data(), items.size(), 3, 0, 5, NULL, NULL), 2u);
}
