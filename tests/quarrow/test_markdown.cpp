/*
 * Checks the Markdown parser by turning its results into short strings and comparing them with
 * tables of expected ones. spans_str writes a list of inline spans; inline_str feeds it from the
 * inline parser and doc_str from the block parser, each freeing what was parsed once the text is
 * copied. The remaining tests look at limits, address rules, plain text, list prefixes and the
 * test for markup directly.
 */
#include <gtest/gtest.h>

#include <string>

#include "q_markdown.h"

namespace {

/* "text" for plain spans, "text/flags" with flags, "text/flags@url" with an address. */
std::string spans_str(const Q_MARKDOWN_SPANS &s)
{
    // Flags print as the sum of their bits. In the tables below strong gives 1, emphasis 2, code
    // 4, a link 8, strikethrough 16 and an image 32, so strong emphasis reads "b/3".
    std::string out;
    for (size_t i = 0; i < s.count; i++) {
        if (i) out += " | ";
        out += s.spans[i].text;
        if (s.spans[i].flags) out += "/" + std::to_string(s.spans[i].flags);
        if (s.spans[i].url) out += std::string("@") + s.spans[i].url;
    }
    return out;
}

std::string inline_str(const std::string &text, int options = 0)
{
    Q_MARKDOWN_SPANS list = {};
    q_markdown_parse_inline(&list, text.data(), text.size(), 0, 0, options);
    std::string out = spans_str(list);
    // A bare span list has no document around it for q_markdown_free, so each text, each address
    // and then the array are freed by hand. An address may be null, which free accepts.
    for (size_t i = 0; i < list.count; i++) {
        free(list.spans[i].text);
        free(list.spans[i].url);
    }
    free(list.spans);
    return out;
}

const char *kind_name(uint32_t t)
{
    // Indexed by the block type's number, so the order must follow the type constants; a type of 8
    // or more prints "?".
    static const char *names[] = {"P", "Q", "CODE", "UL", "OL", "H", "TABLE", "RULE"};
    return t < 8 ? names[t] : "?";
}

/* One line per block: kind, depth and content. */
std::string doc_str(const std::string &text, int options)
{
    Q_MARKDOWN_DOC doc;
    q_markdown_parse(text.data(), text.size(), options, &doc);
    std::string out;
    for (size_t i = 0; i < doc.count; i++) {
        const Q_MARKDOWN_BLOCK &b = doc.blocks[i];
        out += kind_name(b.type);
        if (b.type == Q_MARKDOWN_BLOCK_HEADING) out += std::to_string(b.level);
        if (b.depth) out += "@" + std::to_string(b.depth);
        if (b.type == Q_MARKDOWN_BLOCK_ORDERED) out += "#" + std::to_string(b.start);
        out += ":";
        switch (b.type) {
        case Q_MARKDOWN_BLOCK_CODE:
            out += "[" + std::string(b.code) + "]";
            break;
        case Q_MARKDOWN_BLOCK_BULLETS:
        case Q_MARKDOWN_BLOCK_ORDERED:
            for (size_t k = 0; k < b.item_count; k++) out += "[" + spans_str(b.items[k]) + "]";
            break;
        case Q_MARKDOWN_BLOCK_TABLE:
            out += std::to_string(b.columns) + " cols ";
            // The alignment value picks a letter: 0 is left, 1 centre, 2 right. The cells that
            // follow are one flat list, row after row with the header first.
            for (size_t c = 0; c < b.columns; c++) out += "lcr"[b.align[c]];
            for (size_t k = 0; k < b.item_count; k++) out += "[" + spans_str(b.items[k]) + "]";
            break;
        default:
            out += spans_str(b.spans);
        }
        out += "\n";
    }
    q_markdown_free(&doc);
    return out;
}

std::string plain(const std::string &text, int options)
{
    // Starts at a wrong value, so a call that left the length unset would not pass for an empty
    // result.
    size_t n = 99;
    char *p = q_markdown_plain_text(text.data(), text.size(), options, &n);
    std::string out(p, n);
    EXPECT_EQ(strlen(p), n);
    free(p);
    return out;
}

// The nine lowest option bits, 2^9 - 1.
const int ALL = 511;
const int VIEW = Q_MARKDOWN_OPT_HEADINGS | Q_MARKDOWN_OPT_TABLES | Q_MARKDOWN_OPT_NESTING;

} // namespace

// ---- inline syntax ----

TEST(MarkdownInline, SpansTable)
{
    // In the cases below, "**a*" has no closing "**", so its first star is text and the second
    // pairs with the last. An address ends at the first ")", which leaves the final one of
    // "alert(1))" as a span of its own. REL admits paths, fragments and mailto, but not other
    // schemes or "//h/x", which names a host.
    const int AUTO = Q_MARKDOWN_OPT_AUTOLINKS, REL = Q_MARKDOWN_OPT_RELATIVE_LINKS;
    struct Case {
        const char *text;
        int options;
        const char *want;
    } cases[] = {
        {"a *b* c", 0, "a  | b/2 |  c"},
        {"a * b * c", 0, "a  |  b /2 |  c"},
        {"snake_case_name", 0, "snake_case_name"},
        {"_a_", 0, "a/2"},
        {"x__a__", 0, "x__a__"},
        {"__a__ b", 0, "a/1 |  b"},
        {"**a *b* c**", 0, "a /1 | b/3 |  c/1"},
        {"**a", 0, "**a"},
        {"**a*", 0, "* | a/2"},
        {"`x`", 0, "x/4"},
        {"``x", 0, "``x"},
        {"`*a*`", 0, "*a*/4"},
        {"[t](http://x)", 0, "t/8@http://x"},
        {"[t](HTTPS://x)", 0, "t/8@HTTPS://x"},
        {"[t](javascript:x)", 0, "[t](javascript:x)"},
        {"[t](javascript:x)", REL, "[t](javascript:x)"},
        {"[t](JavaScript:alert(1))", REL, "[t](JavaScript:alert(1) | )"},
        {"[t](data:text/html)", REL, "[t](data:text/html)"},
        {"[t](a/b.md)", 0, "[t](a/b.md)"},
        {"[t](a/b.md)", REL, "t/8@a/b.md"},
        {"[t](#s)", REL, "t/8@#s"},
        {"[t](//h/x)", REL, "[t](//h/x)"},
        {"[t](mailto:a@b)", REL, "t/8@mailto:a@b"},
        {"[t] (http://x)", 0, "[t] (http://x)"},
        {"[t](http://x f)", 0, "[t](http://x f)"},
        {"[*t*](http://x)", 0, "*t*/8@http://x"},
        {"see http://x/a).", AUTO, "see  | http://x/a/8@http://x/a | )."},
        {"(http://x/a)", AUTO, "( | http://x/a/8@http://x/a | )"},
        {"ahttp://x", AUTO, "ahttp://x"},
        {"http://x", 0, "http://x"},
        {"<https://x>", AUTO, "https://x/8@https://x"},
        {"<https://>", AUTO, "<https://>"},
        {"http://", AUTO, "http://"},
        {"~~a~~", Q_MARKDOWN_OPT_STRIKETHROUGH, "a/16"},
        {"~~~~", Q_MARKDOWN_OPT_STRIKETHROUGH, "~~~~"},
        {"~~a~~", 0, "~~a~~"},
        {"\\*a\\*", Q_MARKDOWN_OPT_ESCAPES, "*a*"},
        {"\\a", Q_MARKDOWN_OPT_ESCAPES, "\\a"},
        {"\\*a*", 0, "\\ | a/2"},
        {"![x](http://i.png)", Q_MARKDOWN_OPT_IMAGES, "x/32@http://i.png"},
        {"![x](javascript:y)", Q_MARKDOWN_OPT_IMAGES, "x/32"},
        {"![](http://i.png)", Q_MARKDOWN_OPT_IMAGES, "/32@http://i.png"},
        {"![x](http://i.png)", 0, "! | x/8@http://i.png"},
    };
    // The input is added to the failure message, since the line number is the same for each case.
    for (const Case &c : cases) EXPECT_EQ(inline_str(c.text, c.options), c.want) << c.text;
}

TEST(MarkdownInline, NestingStopsAtSixteenLevels)
{
    /* the depth a nested construct passes on: at 15 emphasis and
     * strikethrough still open, at 16 their delimiters are text */
    const int opts = Q_MARKDOWN_OPT_STRIKETHROUGH;
    for (int depth : {15, 16}) {
        Q_MARKDOWN_SPANS list = {};
        const char *text = "*a* ~~b~~ `c`";
        // The enclosing flags and depth are passed in as a nested construct would. Strong (1) is
        // added to every span: emphasis becomes 3, strikethrough 17 and code 5.
        q_markdown_parse_inline(&list, text, strlen(text), Q_MARKDOWN_SPAN_STRONG, depth, opts);
        std::string got = spans_str(list);
        // The text has no link or image, so there are no addresses to free.
        for (size_t i = 0; i < list.count; i++) free(list.spans[i].text);
        free(list.spans);
        if (depth == 15)
            EXPECT_EQ(got, "a/3 |  /1 | b/17 |  /1 | c/5");
        else
            EXPECT_EQ(got, "*a* ~~b~~ /1 | c/5"); /* code spans know no depth */
    }
    /* strong around emphasis around strikethrough: three levels through the
     * public entry */
    EXPECT_EQ(inline_str("**a *b ~~c~~* d**", opts), "a /1 | b /3 | c/19 |  d/1");
    EXPECT_EQ(inline_str("__a _b_ c__", 0), "a /1 | b/3 |  c/1");
}

TEST(MarkdownInline, SpanListHoldsAtMost2048Spans)
{
    std::string text;
    // Adjacent code spans are not merged, so this asks for 3000 spans; those past 2048 are
    // dropped.
    for (int i = 0; i < 3000; i++) text += "`c`";
    Q_MARKDOWN_SPANS list = {};
    q_markdown_parse_inline(&list, text.data(), text.size(), 0, 0, 0);
    EXPECT_EQ(list.count, 2048u);
    for (size_t i = 0; i < list.count; i++) free(list.spans[i].text);
    free(list.spans);
}

TEST(MarkdownInline, UrlRules)
{
    struct Case {
        const char *t;
        int web, safe;
    } cases[] = {
        {"http://", 1, 0},   {"https://a", 1, 0}, {"hTTpS://a", 1, 0}, {"http:/", 0, 0},
        {"", 0, 1},          {"a/b", 0, 1},       {"?q=1", 0, 1},      {"#frag", 0, 1},
        {"javascript:x", 0, 0}, {"vbscript:x", 0, 0}, {"file:///etc", 0, 0}, {"//host", 0, 0},
        {"a\\b", 0, 0},      {"a\x01", 0, 0},    {"MAILTO:a", 0, 1},  {"mailto:", 0, 0},
        {"a/b:c", 0, 1},     {"name", 0, 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(q_markdown_url_is_web(c.t, strlen(c.t)), c.web) << c.t;
        if (!c.web) {
            EXPECT_EQ(q_markdown_url_is_safe(c.t, strlen(c.t)), c.safe) << c.t;
        }
    }
}

// ---- block parser ----

TEST(MarkdownParse, BlocksTable)
{
    // Each option is needed for its syntax: without it the same line is read as something else, as
    // "- - -" becomes a bullet holding "- -" when rules are off.
    const int H = Q_MARKDOWN_OPT_HEADINGS, N = Q_MARKDOWN_OPT_NESTING, T = Q_MARKDOWN_OPT_TABLES,
              R = Q_MARKDOWN_OPT_RULES;
    struct Case {
        const char *text;
        // Nesting also decides whether an ordered list keeps its first number: "3. x" gives start
        // 3 with it and 0 without.
        int options;
        // Some expected results trace a rule. Three tildes do not close a fence of four, so they
        // stay in the code. A fence indented by two takes two spaces off each code line, leaving "
        // x" and "y". Table rows are fitted to the header: a third cell under two columns is
        // dropped, and "|1|" under three is filled up with two empty cells.
        const char *want;
    } cases[] = {
        {"a\r\nb\rc", 0, "P:a\nb\nc\n"},
        {"# Title", H, "H1:Title\n"},
        {"#Title", H, "P:#Title\n"},
        {"####### x", H, "P:####### x\n"},
        {"# Title", 0, "P:# Title\n"},
        {"###   T ##", H, "H3:T ##\n"},
        {"#\tT", H, "P:#\tT\n"},
        {"- a\n- b", 0, "UL:[a][b]\n"},
        {"- a\n\n- b", 0, "UL:[a]\nUL:[b]\n"},
        {"- a\n  continued", 0, "UL:[a continued]\n"},
        {"- a\n  continued", N, "UL:[a continued]\n"},
        {"- a\n* b", 0, "UL:[a][b]\n"},
        {"- a\n  - b\n- c", N, "UL:[a]\nUL@1:[b]\nUL:[c]\n"},
        {"- a\n  - b\n    - c\n- d", N, "UL:[a]\nUL@1:[b]\nUL@2:[c]\nUL:[d]\n"},
        {"3. x\n4. y", N, "OL#3:[x][y]\n"},
        {"3. x\n4. y", 0, "OL#0:[x][y]\n"},
        {"- a\n\n    more", N, "UL:[a]\nP@1:more\n"},
        {"text\n\n    code", N, "P:text\nP:code\n"},
        {"```\ncode\n", 0, "CODE:[code\n]\n"},
        {"~~~~\na\n~~~\nb", 0, "CODE:[a\n~~~\nb]\n"},
        {"```js\na\n  b\n```\nafter", 0, "CODE:[a\n  b]\nP:after\n"},
        {"```\n```", 0, "CODE:[]\n"},
        {"  ```\n    x\n  y\n  ```", N, "CODE:[  x\ny]\n"},
        {"a | b\n--- | :-:\nc | d | e", T, "TABLE:2 cols lc[a][b][c][d]\n"},
        {"a | b\ntext", T, "P:a | b\ntext\n"},
        {"|a|b|c|\n|:--|--:|\n|1|", T, "TABLE:3 cols lrl[a][b][c][1][][]\n"},
        {"a|b\n-|-\nc|d\n\nnext", T, "TABLE:2 cols ll[a][b][c][d]\nP:next\n"},
        {"a|b\n-|-\nc|d\n# h", T | H, "TABLE:2 cols ll[a][b][c][d]\nH1:h\n"},
        {"***", R, "RULE:\n"},
        {"***", 0, "P:***\n"},
        {"- - -", R, "RULE:\n"},
        {"- - -", 0, "UL:[- -]\n"},
        {"__ _", R, "RULE:\n"},
        {"> a\n> b\nc", 0, "Q:a\nb\nP:c\n"},
        {">a\n>\n> - b", 0, "Q:a\n\n- b\n"},
        {"para\n- item", 0, "P:para\nUL:[item]\n"},
        {"para\n> q", 0, "P:para\nQ:q\n"},
        {"para\n1. x", 0, "P:para\nOL#0:[x]\n"},
        {"para\n1.x", 0, "P:para\n1.x\n"},
        {"", 0, ""},
        {"\n \n\t\n", 0, ""},
        {"-", 0, "P:-\n"},
        {"-\tx", 0, "UL:[x]\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(doc_str(c.text, c.options), c.want) << c.text;
}

TEST(MarkdownParse, LimitsDropContentButConsumeLines)
{
    std::string text;
    for (int i = 0; i < 2000; i++) text += "p" + std::to_string(i) + "\n\n";
    Q_MARKDOWN_DOC doc;
    q_markdown_parse(text.data(), text.size(), ALL, &doc);
    ASSERT_EQ(doc.count, 1024u);
    // The first 1024 blocks are the ones kept, so the last is p1023 and not p1999.
    EXPECT_STREQ(doc.blocks[1023].spans.spans[0].text, "p1023");
    q_markdown_free(&doc);
    // Freeing also resets the document, which lets the same variable be used for the next parse.
    EXPECT_EQ(doc.blocks, nullptr);
    EXPECT_EQ(doc.count, 0u);

    std::string row = "|";
    for (int i = 0; i < 40; i++) row += "c" + std::to_string(i) + "|";
    std::string delim = "|";
    for (int i = 0; i < 40; i++) delim += "-|";
    std::string table = row + "\n" + delim + "\n" + row + "\nafter";
    q_markdown_parse(table.data(), table.size(), Q_MARKDOWN_OPT_TABLES, &doc);
    ASSERT_EQ(doc.count, 2u);
    EXPECT_EQ(doc.blocks[0].columns, 32u);
    // 32 columns are kept in each of two rows, header and body. The last cell, number 63, is
    // therefore c31 of the body row.
    EXPECT_EQ(doc.blocks[0].item_count, 64u);
    EXPECT_STREQ(doc.blocks[0].items[63].spans[0].text, "c31");
    q_markdown_free(&doc);

    /* 1100 rows of one column: cells beyond 1024 dropped, rows consumed */
    std::string tall = "h|\n-|\n";
    // With the header that makes 1101 cells, 77 more than are stored. The surplus rows must still
    // be read as table lines, or they would turn up as paragraphs before "end".
    for (int i = 0; i < 1100; i++) tall += "r|\n";
    tall += "\nend";
    q_markdown_parse(tall.data(), tall.size(), Q_MARKDOWN_OPT_TABLES, &doc);
    ASSERT_EQ(doc.count, 2u);
    EXPECT_EQ(doc.blocks[0].item_count, 1024u);
    EXPECT_STREQ(doc.blocks[1].spans.spans[0].text, "end");
    q_markdown_free(&doc);

    // Null text gives an empty document even with a length of 5; freeing a null document is
    // accepted as well.
    q_markdown_parse(NULL, 5, ALL, &doc);
    EXPECT_EQ(doc.count, 0u);
    q_markdown_free(NULL);
}

TEST(MarkdownParse, PlainTextOfADocument)
{
    EXPECT_EQ(plain("# T\n\n- a\n- b", Q_MARKDOWN_OPT_HEADINGS), "T\n\n- a\n- b");
    std::string doc = "# Help\n"
                      "Some *bold* [link](http://x) and `code`.\n"
                      "Second line.\n"
                      "\n"
                      "- one\n"
                      "  - two\n"
                      "- three\n"
                      "\n"
                      "3. first\n"
                      "4. second\n"
                      "\n"
                      "```\n"
                      "x = 1\n"
                      "```\n"
                      "| k | v |\n"
                      "|---|--:|\n"
                      "| a | 1 |\n"
                      "\n"
                      "> quoted\n";
    // Blocks are parted by an empty line, except between list blocks of different depth: "one",
    // "two" and "three" are three blocks but read as one list. Numbers go on from the start value,
    // cells are joined by tabs, and no line feed follows the last block.
    EXPECT_EQ(plain(doc, VIEW | Q_MARKDOWN_OPT_RULES),
              "Help\n\n"
              "Some bold link and code.\nSecond line.\n\n"
              "- one\n"
              "  - two\n"
              "- three\n\n"
              "3. first\n4. second\n\n"
              "x = 1\n\n"
              "k\tv\na\t1\n\n"
              "quoted");
    EXPECT_EQ(plain("a\n\n---\n\nb", Q_MARKDOWN_OPT_RULES), "a\n\n---\n\nb");
    EXPECT_EQ(plain("", 0), "");
}

TEST(MarkdownParse, ListPrefixAndSeparators)
{
    Q_MARKDOWN_BLOCK b = {};
    b.type = Q_MARKDOWN_BLOCK_ORDERED;
    b.depth = 2;
    b.start = 0;
    char buf[64];
    // Depth 2 gives four spaces. A start of 0 counts as 1, so item index 4 is number 5, and "
    // 5. " has 7 characters.
    EXPECT_EQ(q_markdown_list_prefix(&b, 4, buf, sizeof buf), 7);
    EXPECT_STREQ(buf, "    5. ");
    // The result is the length written, not the length wanted: 4 bytes hold three spaces and the
    // terminator.
    EXPECT_EQ(q_markdown_list_prefix(&b, 4, buf, 4), 3);
    EXPECT_STREQ(buf, "   ");
    b.type = Q_MARKDOWN_BLOCK_BULLETS;
    b.depth = 40;
    // The indent stops at 31 pairs, 62 spaces, and "- " makes 64 characters. This buffer has room
    // for 63 and the terminator; the larger one below takes all 64.
    EXPECT_EQ(q_markdown_list_prefix(&b, 0, buf, sizeof buf), 64 - 1);
    char big[80];
    EXPECT_EQ(q_markdown_list_prefix(&b, 0, big, sizeof big), 64); /* 31 pairs at most */
    b.type = Q_MARKDOWN_BLOCK_PARAGRAPH;
    // Old content shows that a block without a prefix still gets an empty string written.
    strcpy(buf, "junk");
    EXPECT_EQ(q_markdown_list_prefix(&b, 0, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");

    std::string text = "- a\n  - b\n- c\n\npara";
    Q_MARKDOWN_DOC doc;
    q_markdown_parse(text.data(), text.size(), VIEW, &doc);
    ASSERT_EQ(doc.count, 4u);
    // The answer is the number of line feeds to put before a block: none before the first, none
    // for an index past the end or a null document.
    EXPECT_EQ(q_markdown_block_separator(&doc, 0), 0);
    EXPECT_EQ(q_markdown_block_separator(&doc, 1), 1); /* deeper block */
    EXPECT_EQ(q_markdown_block_separator(&doc, 2), 1); /* list after a deeper block */
    EXPECT_EQ(q_markdown_block_separator(&doc, 3), 2);
    EXPECT_EQ(q_markdown_block_separator(&doc, 4), 0);
    EXPECT_EQ(q_markdown_block_separator(NULL, 1), 0);
    q_markdown_free(&doc);
}

TEST(MarkdownParse, MarkupTest)
{
    struct Case {
        const char *text;
        // want is the answer under the given options, basic that of the call that takes none. They
        // part where syntax depends on an option: "# h" is markup only with headings on. A
        // backslash at the very end escapes nothing and does not count.
        int options, want, basic;
    } cases[] = {
        {"plain words", ALL, 0, 0},
        {"two\n\nparas", 0, 1, 1},
        {"# h", Q_MARKDOWN_OPT_HEADINGS, 1, 0},
        {"a *b*", 0, 1, 1},
        {"a \\* b", Q_MARKDOWN_OPT_ESCAPES, 1, 0},
        {"a \\* b", 0, 0, 0},
        {"ends with \\", Q_MARKDOWN_OPT_ESCAPES, 0, 0},
        {"http://x", Q_MARKDOWN_OPT_AUTOLINKS, 1, 0},
        {"", ALL, 0, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(q_markdown_has_markup(c.text, strlen(c.text), c.options), c.want) << c.text;
        EXPECT_EQ(q_markdown_has_markup_basic(c.text, strlen(c.text)), c.basic) << c.text;
    }
}
