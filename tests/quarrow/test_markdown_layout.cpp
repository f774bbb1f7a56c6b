/* Markdown layout with Allegro's built-in font: every character is 8 pixels
 * wide and every line 8 pixels high, so widths and positions are exact. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "q_markdown.h"

namespace {

class MarkdownLayout : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(al_init());
        ASSERT_TRUE(al_init_font_addon());
        ASSERT_TRUE(al_init_primitives_addon());
        font = al_create_builtin_font();
        ASSERT_NE(font, nullptr);
        ASSERT_EQ(al_get_text_width(font, "abc"), 24);
        ASSERT_EQ(al_get_font_line_height(font), 8);
        fonts = {};
        fonts.regular = font;
        ALLEGRO_COLOR white = {1, 1, 1, 1}, black = {0, 0, 0, 1};
        q_markdown_set_colours(&style, &white, &black, 8);
        /* round numbers for position arithmetic */
        style.block_gap = 4;
        style.indent = 10;
        style.code_pad = 2;
        style.min_column = 20;
    }
    void TearDown() override
    {
        if (bitmap) al_destroy_bitmap(bitmap);
        if (font) al_destroy_font(font);
    }

    float measure(const char *text, float width = 400) { return q_markdown_measure(&fonts, &style, width, text); }

    /* A black memory bitmap as the drawing target. */
    void target(int w, int h)
    {
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        al_set_new_bitmap_format(ALLEGRO_PIXEL_FORMAT_ABGR_8888);
        bitmap = al_create_bitmap(w, h);
        ASSERT_NE(bitmap, nullptr);
        al_set_target_bitmap(bitmap);
        al_clear_to_color(al_map_rgb(0, 0, 0));
    }
    bool lit(int x, int y)
    {
        ALLEGRO_COLOR c = al_get_pixel(bitmap, x, y);
        return c.r + c.g + c.b > 0.05f;
    }
    /* Leftmost lit column in rows [y0, y1), or -1. */
    int first_lit_x(int y0, int y1)
    {
        for (int x = 0; x < al_get_bitmap_width(bitmap); x++)
            for (int y = y0; y < y1; y++)
                if (lit(x, y)) return x;
        return -1;
    }
    bool row_lit(int y, int x0, int x1)
    {
        for (int x = x0; x < x1; x++)
            if (!lit(x, y)) return false;
        return true;
    }
    std::string plain(const char *text)
    {
        size_t n = 0;
        char *p = q_markdown_plain_text(text, strlen(text), style.options, &n);
        std::string s(p, n);
        free(p);
        return s;
    }

    ALLEGRO_FONT *font = nullptr;
    ALLEGRO_BITMAP *bitmap = nullptr;
    Q_MARKDOWN_FONTS fonts;
    Q_MARKDOWN_STYLE style;
};

} // namespace

TEST_F(MarkdownLayout, StyleFromColours)
{
    Q_MARKDOWN_STYLE s;
    ALLEGRO_COLOR text = {0.5f, 0.5f, 0.5f, 1}, light = {0.9f, 0.9f, 0.9f, 1}, dark = {0.1f, 0.2f, 0.1f, 1};
    q_markdown_set_colours(&s, &text, &light, 0.5f);
    EXPECT_FLOAT_EQ(s.block_gap, 0.45f * 16);
    EXPECT_FLOAT_EQ(s.indent, 0.8f * 16);
    EXPECT_FLOAT_EQ(s.code_pad, 0.35f * 16);
    EXPECT_FLOAT_EQ(s.min_column, 2.5f * 16);
    EXPECT_EQ(s.options, 35);
    EXPECT_EQ(s.hard_breaks, 0);
    EXPECT_FLOAT_EQ(s.quote_colour.r, 0.4f);
    EXPECT_FLOAT_EQ(s.quote_colour.a, 0.8f);
    EXPECT_FLOAT_EQ(s.rule_colour.a, 0.35f);
    EXPECT_FLOAT_EQ(s.link_colour.g, 170 / 255.0f);
    EXPECT_FLOAT_EQ(s.code_background.a, 0.06f);
    EXPECT_FLOAT_EQ(s.code_background.r, 0.0f);
    q_markdown_set_colours(&s, &text, &dark, 20);
    EXPECT_FLOAT_EQ(s.code_background.r, 0.1f);
    EXPECT_FLOAT_EQ(s.code_background.a, 0.1f);
    EXPECT_FLOAT_EQ(s.indent, 16.0f);
    q_markdown_set_colours(NULL, &text, &dark, 20);
}

TEST_F(MarkdownLayout, MeasuredHeights)
{
    struct Case {
        const char *text;
        float width, height;
    } cases[] = {
        {"", 400, 0},
        {"word", 400, 8},
        {"aaa bbb ccc", 56, 16},     /* wraps at the space: "aaa bbb" is exactly 56 */
        {"abcdefghij", 40, 16},      /* a word longer than the line is cut */
        {"a\nb", 400, 8},            /* line feeds are spaces by default */
        {"p\n\nq", 400, 8 + 4 + 8},  /* block gap between, none after */
        {"# T", 400, 8 + 3},         /* level 1 and 2 headings are 3 taller */
        {"## T", 400, 8 + 3},
        {"### T", 400, 8},
        {"```\nx\ny\n```", 400, 16 + 4}, /* code text plus twice the pad */
        {"- a\n- b", 400, 16},
        {"a|b\n-|-\nc|d", 400, 8 + 3 + 8},
        {"> q", 400, 8},
    };
    for (const Case &c : cases) EXPECT_FLOAT_EQ(measure(c.text, c.width), c.height) << c.text;
    style.hard_breaks = 1;
    EXPECT_FLOAT_EQ(measure("a\nb"), 16);
    style.options |= Q_MARKDOWN_OPT_RULES;
    EXPECT_FLOAT_EQ(measure("***"), 8);
    EXPECT_FLOAT_EQ(q_markdown_measure(NULL, &style, 100, "x"), 0);
    Q_MARKDOWN_FONTS none = {};
    EXPECT_FLOAT_EQ(q_markdown_measure(&none, &style, 100, "x"), 0);
    EXPECT_FLOAT_EQ(q_markdown_measure(&fonts, NULL, 100, "x"), 0);
    EXPECT_FLOAT_EQ(q_markdown_measure(&fonts, &style, 100, NULL), 0);
}

TEST_F(MarkdownLayout, LinksUnderThePoint)
{
    const char *text = "go [here](http://a.example/x) now";
    char buf[64] = "junk";
    /* "go " is 24 pixels; "here" spans 24..56 */
    EXPECT_EQ(q_markdown_link_at(&fonts, &style, 10, 20, 400, text, 10 + 30, 24, buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "http://a.example/x");
    EXPECT_EQ(q_markdown_link_at(&fonts, &style, 10, 20, 400, text, 10 + 5, 24, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(q_markdown_link_at(&fonts, &style, 10, 20, 400, text, 10 + 60, 24, buf, sizeof buf), 0);
    /* cut to the buffer */
    char small[8];
    EXPECT_EQ(q_markdown_link_at(&fonts, &style, 10, 20, 400, text, 10 + 30, 24, small, sizeof small), 1);
    EXPECT_STREQ(small, "http://");
    EXPECT_EQ(q_markdown_link_at(&fonts, &style, 10, 20, 400, text, 10 + 30, 24, NULL, 0), 1);
    /* unsafe targets stay text and answer no link */
    EXPECT_EQ(q_markdown_link_at(&fonts, &style, 0, 0, 400, "[x](javascript:alert(1))", 4, 4, buf, sizeof buf), 0);
    /* an image with an address answers like a link, over its decoration too */
    style.options |= Q_MARKDOWN_OPT_IMAGES;
    EXPECT_EQ(q_markdown_link_at(&fonts, &style, 0, 0, 400, "![x](http://i/p.png)", 4, 4, buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "http://i/p.png");
}

TEST_F(MarkdownLayout, OffsetsUnderThePoint)
{
    /* plain text "ab cd\n\nef": with width 24 the paragraph "ab cd" wraps */
    const char *text = "ab cd\n\nef";
    ASSERT_EQ(plain(text), "ab cd\n\nef");
    struct Case {
        float px, py;
        size_t want;
    } cases[] = {
        {5, -3, 0},   /* above the text */
        {5, 100, 9},  /* below it: the plain text's length */
        {-20, 2, 0},  /* left of the first line */
        {3, 2, 0},    {5, 2, 1},   {13, 2, 2}, /* right of the first line: just past it */
        {-20, 10, 3}, {50, 10, 5}, /* the paragraph's end offset */
        {9, 22, 8},   {50, 22, 9},
        {2, 17, 3},   /* in the gap: the nearer line (above) */
        {2, 19, 7},   /* in the gap: the nearer line (below) */
    };
    for (const Case &c : cases)
        EXPECT_EQ(q_markdown_offset_at(&fonts, &style, 0, 0, 24, text, c.px, c.py), c.want)
            << c.px << "," << c.py;
}

TEST_F(MarkdownLayout, OffsetsFollowThePlainText)
{
    style.options |= Q_MARKDOWN_OPT_RULES | Q_MARKDOWN_OPT_IMAGES;
    const char *text = "# Head\n\npara *em* [l](http://x)\n\n- one\n  - two\n- three\n\n"
                       "3. a\n4. b\n\n```\nc1\nc2\n```\n\nh1|h2\n--|--\nx|y\n\n> q\n\n***\n\n![alt](http://i)";
    std::string p = plain(text);
    EXPECT_EQ(q_markdown_offset_at(&fonts, &style, 0, 0, 400, text, 1, 10000), p.size());
    /* the first character of every text line: the offset left of its line */
    std::string lines[] = {"Head", "para", "- one", "  - two", "- three", "3. a", "4. b", "c1", "c2", "q", "alt"};
    float h = q_markdown_measure(&fonts, &style, 400, text);
    std::vector<size_t> found;
    for (float y = 0.5f; y < h; y += 1.0f) {
        size_t off = q_markdown_offset_at(&fonts, &style, 0, 0, 400, text, -50, y);
        if (found.empty() || found.back() != off) found.push_back(off);
    }
    for (const std::string &l : lines) {
        size_t at = p.find(l);
        ASSERT_NE(at, std::string::npos) << l;
        EXPECT_NE(std::find(found.begin(), found.end(), at), found.end()) << l;
    }
}

TEST_F(MarkdownLayout, TableColumns)
{
    /* natural widths: 8 + 2 x 2 = 12 per column; cell d starts at 12 + 2 */
    const char *text = "a|b\n-|-\nc|d";
    EXPECT_EQ(q_markdown_offset_at(&fonts, &style, 0, 0, 400, text, 15, 13), 6u);
    EXPECT_EQ(q_markdown_offset_at(&fonts, &style, 0, 0, 400, text, 3, 13), 4u);
    /* shrunk: two columns of natural width 8 x 10 + 4 = 84 in 100 pixels:
     * 50 each, text width 46, so "bbbbbbbbbb" wraps to two lines */
    const char *wide = "aaaaaaaaaa|bbbbbbbbbb\n-|-\nc|d";
    EXPECT_FLOAT_EQ(measure(wide, 100), 16 + 3 + 8);
    /* min_column holds: 3 columns in 45 pixels would be 15 each; min 20
     * makes 60 > 45, so all become 15 (text width 11: one char a line) */
    const char *three = "ab|cd|ef\n-|-|-";
    EXPECT_FLOAT_EQ(measure(three, 45), 16 + 3);
    /* a right-aligned column puts a short cell against its right edge */
    const char *right = "head|x\n--:|-\nr|y";
    /* column 0 natural 32 (bold falls back to regular): r drawn at 2 + 24 */
    EXPECT_EQ(q_markdown_offset_at(&fonts, &style, 0, 0, 400, right, 2 + 24 + 1, 13), 7u);
    EXPECT_EQ(q_markdown_offset_at(&fonts, &style, 0, 0, 400, right, 2 + 24 + 6, 13), 8u);
}

TEST_F(MarkdownLayout, DrawsIndentHeadingRuleAndSelection)
{
    target(200, 200);
    /* in a 100-pixel column a block is indented by depth x 10, at most by
     * half the width (50): depth 10 sits where depth 5 does */
    std::string nested;
    for (int d = 0; d <= 10; d++) nested += std::string(2 * d, ' ') + "- x\n";
    Q_MARKDOWN_DOC doc;
    q_markdown_parse(nested.data(), nested.size(), style.options, &doc);
    ASSERT_EQ(doc.count, 11u);
    ASSERT_EQ(doc.blocks[10].depth, 10);
    q_markdown_free(&doc);
    EXPECT_FLOAT_EQ(q_markdown_draw(&fonts, &style, 0, 0, 100, nested.c_str()), 11 * 8 + 10 * 4);
    int x0 = first_lit_x(0, 8), x4 = first_lit_x(48, 56), x5 = first_lit_x(60, 68);
    int x10 = first_lit_x(120, 128);
    EXPECT_GE(x0, 10); /* the marker sits one indent in */
    EXPECT_EQ(x4, x0 + 40);
    EXPECT_EQ(x5, x0 + 50);
    EXPECT_EQ(x10, x0 + 50);

    al_destroy_bitmap(bitmap);
    bitmap = nullptr;
    target(100, 40);
    /* level-1 heading: text rows 0..7, a full-width rule of one pixel row
     * right under the text (drawn at y = 9 with thickness 1), 3 pixels more */
    EXPECT_FLOAT_EQ(q_markdown_draw(&fonts, &style, 0, 0, 100, "# H"), 11);
    int rule_rows = 0;
    for (int y = 8; y < 12; y++) rule_rows += row_lit(y, 0, 100);
    EXPECT_EQ(rule_rows, 1);
    EXPECT_TRUE(row_lit(8, 0, 100) || row_lit(9, 0, 100));
    EXPECT_FALSE(row_lit(7, 0, 100));

    al_destroy_bitmap(bitmap);
    bitmap = nullptr;
    target(100, 40);
    q_markdown_draw(&fonts, &style, 0, 0, 100, "### H");
    for (int y = 8; y < 12; y++) EXPECT_FALSE(row_lit(y, 20, 100));

    /* a selection highlights the same pixels whichever end comes first;
     * the text itself is drawn transparent here so only the boxes show */
    ALLEGRO_COLOR sel = {0, 0, 1, 1};
    style.text_colour = ALLEGRO_COLOR{0, 0, 0, 0};
    std::string rows[2];
    for (int pass = 0; pass < 2; pass++) {
        al_destroy_bitmap(bitmap);
        bitmap = nullptr;
        target(100, 10);
        q_markdown_draw_selection(&fonts, &style, 0, 0, 100, "abcdef", pass ? 4 : 1, pass ? 1 : 4, &sel);
        for (int x = 0; x < 100; x++) rows[pass] += al_get_pixel(bitmap, x, 0).b > 0.5f ? '#' : '.';
    }
    EXPECT_EQ(rows[0], rows[1]);
    /* characters 1..3 highlighted: pixels 8..31 carry the blue box */
    EXPECT_EQ(rows[0].substr(0, 40), std::string(8, '.') + std::string(24, '#') + std::string(8, '.'));
}

TEST_F(MarkdownLayout, ClippedDrawingLeavesTheSamePixelsInsideTheClip)
{
    ASSERT_TRUE(al_init_ttf_addon());
    ALLEGRO_FONT *dejavu = al_load_ttf_font("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 15, 0);
    ASSERT_NE(dejavu, nullptr) << "fonts-dejavu-core is needed";
    std::string page;
    for (int i = 0; i < 6; i++)
        page += "## Heading " + std::to_string(i) + "\n\nA paragraph with *emphasis*, ~~struck~~ text and a [link](x) " +
                "long enough to wrap over several lines of the column.\n\n- one\n- two\n\n> quoted gyp\n\n" +
                "| a | b |\n|---|---|\n| 1 | 2 |\n\n```\ncode gjpqy\n```\n\n";
    const ALLEGRO_COLOR sel = {0.2f, 0.2f, 0.6f, 1};
    const int W = 220, H = 160, band_y = 53, band_h = 37;
    struct Case {
        const char *what;
        ALLEGRO_FONT *font;
        float scale, dx, dy;
    };
    const Case cases[] = {
        {"built-in font, scrolled", font, 1, 3, -141},
        {"DejaVu, scrolled", dejavu, 1, 0, -97},
        {"DejaVu, scaled twice", dejavu, 2, 5, -330},
    };
    for (const Case &c : cases) {
        fonts.regular = c.font;
        ALLEGRO_TRANSFORM t;
        al_identity_transform(&t);
        al_scale_transform(&t, c.scale, c.scale);
        al_translate_transform(&t, c.dx, c.dy);
        std::vector<ALLEGRO_COLOR> whole;
        float heights[2] = {0, 0};
        for (int pass = 0; pass < 2; pass++) {
            if (bitmap) al_destroy_bitmap(bitmap);
            bitmap = nullptr;
            target(W, H);
            al_use_transform(&t);
            if (pass == 1) al_set_clipping_rectangle(0, band_y, W, band_h);
            heights[pass] = q_markdown_draw_selection(&fonts, &style, 0, 0, 200, page.c_str(), 40, 900, &sel);
            ALLEGRO_TRANSFORM identity;
            al_identity_transform(&identity);
            al_use_transform(&identity);
            al_reset_clipping_rectangle();
            if (pass == 0) {
                for (int y = 0; y < H; y++)
                    for (int x = 0; x < W; x++) whole.push_back(al_get_pixel(bitmap, x, y));
                continue;
            }
            int differ = 0, lit_in_band = 0, lit_outside = 0;
            for (int y = 0; y < H; y++)
                for (int x = 0; x < W; x++) {
                    const bool inside = y >= band_y && y < band_y + band_h;
                    ALLEGRO_COLOR got = al_get_pixel(bitmap, x, y), want = whole[(size_t)(y * W + x)];
                    if (inside) {
                        differ += memcmp(&got, &want, sizeof got) != 0;
                        lit_in_band += lit(x, y);
                    } else {
                        lit_outside += lit(x, y);
                    }
                }
            EXPECT_EQ(differ, 0) << c.what;
            EXPECT_GT(lit_in_band, 100) << c.what << ": the band shows the page";
            EXPECT_EQ(lit_outside, 0) << c.what;
        }
        EXPECT_FLOAT_EQ(heights[1], heights[0]) << c.what << ": the height is the whole page's";
        EXPECT_FLOAT_EQ(heights[0], q_markdown_measure(&fonts, &style, 200, page.c_str())) << c.what;
    }
    fonts.regular = font;
    al_destroy_font(dejavu);
}

TEST_F(MarkdownLayout, ImagePlaceholders)
{
    style.options |= Q_MARKDOWN_OPT_IMAGES;
    /* "[image: x]" and "[image]" */
    EXPECT_FLOAT_EQ(q_markdown_line_width(&fonts, &style, "![x](http://i)"), 10 * 8);
    EXPECT_FLOAT_EQ(q_markdown_line_width(&fonts, &style, "![](http://i)"), 7 * 8);
    EXPECT_EQ(plain("![x](http://i)"), "x");
    /* drawn in the quote colour */
    ALLEGRO_COLOR text = {1, 1, 1, 1}, bg = {0, 0, 0, 1};
    q_markdown_set_colours(&style, &text, &bg, 8);
    style.options |= Q_MARKDOWN_OPT_IMAGES;
    target(100, 10);
    q_markdown_draw(&fonts, &style, 0, 0, 100, "![x](http://i)");
    float brightest = 0;
    for (int x = 0; x < 80; x++)
        for (int y = 0; y < 8; y++) {
            ALLEGRO_COLOR c = al_get_pixel(bitmap, x, y);
            if (c.r > brightest) brightest = c.r;
        }
    EXPECT_NEAR(brightest, 0.8f, 0.01f);
}

TEST_F(MarkdownLayout, OneLineForm)
{
    EXPECT_FLOAT_EQ(q_markdown_line_width(&fonts, &style, "# T\n\npara"), 6 * 8);
    EXPECT_FLOAT_EQ(q_markdown_line_width(&fonts, &style, "- a\n- b"), 3 * 8);
    EXPECT_FLOAT_EQ(q_markdown_line_width(&fonts, &style, "a|b\n-|-\nc|d"), 13 * 8);
    target(200, 10);
    EXPECT_FLOAT_EQ(q_markdown_draw_line(&fonts, &style, 0, 0, 0, "hello world"), 88);
    /* the built-in font has no U+2026: "..." of 24 pixels; "hell" + "..." */
    EXPECT_FLOAT_EQ(q_markdown_draw_line(&fonts, &style, 0, 0, 60, "hello world"), 56);
    /* trailing spaces of the cut text are dropped */
    EXPECT_FLOAT_EQ(q_markdown_draw_line(&fonts, &style, 0, 0, 65, "ab   cdefghij"), 16 + 24);
    EXPECT_FLOAT_EQ(q_markdown_draw_line(&fonts, &style, 0, 0, 20, "hello world"), 0);
}

TEST_F(MarkdownLayout, StruckTextIsCrossedOut)
{
    style.options |= Q_MARKDOWN_OPT_STRIKETHROUGH;
    /* struck blanks: no glyph pixels, only the line through them, at
     * 0.66 x the ascent below the line's top */
    target(100, 10);
    q_markdown_draw(&fonts, &style, 0, 0, 100, "a~~   ~~b");
    int asc = al_get_font_ascent(font);
    int y = (int)(0.66f * asc);
    bool crossed = row_lit(y, 9, 31) || row_lit(y - 1, 9, 31) || row_lit(y + 1, 9, 31);
    EXPECT_TRUE(crossed);
    int lit_rows = 0;
    for (int r = 0; r < 10; r++) lit_rows += row_lit(r, 9, 31);
    EXPECT_EQ(lit_rows, 1); /* one pixel thick for an ascent of 14 or less */
    al_destroy_bitmap(bitmap);
    bitmap = nullptr;
    target(100, 10);
    style.options &= ~Q_MARKDOWN_OPT_STRIKETHROUGH;
    q_markdown_draw(&fonts, &style, 0, 0, 100, "a~~   ~~b");
    /* "a~~" then three plain blanks at 24..48: nothing drawn over them */
    for (int r = 0; r < 10; r++)
        for (int x = 24; x < 48; x++) EXPECT_FALSE(lit(x, r)) << x << "," << r;
}

/* Drawing keeps the last page laid out; a page drawn after another whose
 * text (even of the same length), width or block gap differs is laid out
 * anew: the pixels and the height are those of the page drawn on its own. */
TEST_F(MarkdownLayout, APageDrawnAfterAnotherIsLaidOutAnew)
{
    struct Case {
        const char *what, *before, *after;
        float width_before, width_after, gap_before, gap_after;
    };
    const Case cases[] = {
        {"same length, blocks swapped", "# Head\n\npara one two", "para one two\n\n# Head", 200, 200, 4, 4},
        {"one byte changed", "- one\n- two\n\nthree four", "- one\n- two\n\nthree fous", 200, 200, 4, 4},
        {"narrower", "one two three four five six", "one two three four five six", 200, 48, 4, 4},
        {"wider block gap", "a\n\nb\n\nc", "a\n\nb\n\nc", 200, 200, 4, 9},
    };
    for (const Case &c : cases) {
        std::vector<ALLEGRO_COLOR> after_other;
        float heights[2] = {0, 0};
        for (int pass = 0; pass < 2; pass++) { /* after the other page, then on its own */
            if (bitmap) al_destroy_bitmap(bitmap);
            bitmap = nullptr;
            target(220, 120);
            style.block_gap = c.gap_before;
            if (pass == 0)
                q_markdown_draw(&fonts, &style, 0, 0, c.width_before, c.before);
            else
                q_markdown_forget_layout();
            al_clear_to_color(al_map_rgb(0, 0, 0));
            style.block_gap = c.gap_after;
            heights[pass] = q_markdown_draw(&fonts, &style, 0, 0, c.width_after, c.after);
            std::vector<ALLEGRO_COLOR> px;
            for (int y = 0; y < 120; y++)
                for (int x = 0; x < 220; x++) px.push_back(al_get_pixel(bitmap, x, y));
            if (pass == 0) {
                after_other = px;
                continue;
            }
            int differ = 0;
            for (size_t i = 0; i < px.size(); i++) differ += memcmp(&px[i], &after_other[i], sizeof px[i]) != 0;
            EXPECT_EQ(differ, 0) << c.what;
        }
        EXPECT_FLOAT_EQ(heights[0], heights[1]) << c.what;
        EXPECT_FLOAT_EQ(heights[0], measure(c.after, c.width_after)) << c.what;
    }
    style.block_gap = 4;
}

/* A table too wide for its column shrinks, but each column keeps its
 * widest word whole: "Underline," (80) is not broken at the column's edge
 * as a share of the width in proportion to the cells' lengths would break
 * it; "Strike" goes to the cell's second line instead. */
TEST_F(MarkdownLayout, AShrunkTableKeepsEachColumnsWidestWordWhole)
{
    const char *text = "Setting|What it does\n-|-\nUnderline, Strike|a line under, or through, every line of the text";
    const std::string plain_text = plain(text);
    const size_t strike = plain_text.find("Strike"), underline = plain_text.find("Underline");
    ASSERT_NE(strike, std::string::npos);
    /* the body row's lines start at 8 + 3 = 11 and 19: the second line of
     * the first cell starts with "Strike" */
    EXPECT_EQ(q_markdown_offset_at(&fonts, &style, 0, 0, 300, text, 3, 22), strike);
    EXPECT_EQ(q_markdown_offset_at(&fonts, &style, 0, 0, 300, text, 3, 14), underline);
    /* "Underline," whole on the first line: its comma at 2 + 9 x 8 */
    EXPECT_EQ(q_markdown_offset_at(&fonts, &style, 0, 0, 300, text, 2 + 9 * 8 + 3, 14), underline + 9);
    /* wide enough, the table keeps its natural widths: one line a row */
    EXPECT_FLOAT_EQ(measure(text, 600), 8 + 3 + 8);
}
