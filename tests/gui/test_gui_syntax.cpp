/* Syntax views: the coloured runs of each highlighting mode, lines and the
 * header end, selection, scrolling to an offset, the hit test, the pixels
 * of a painted view, and what presses, drags, Ctrl+A and the wheel do
 * through the event routing. */
#include <climits>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "gui_test.h"

namespace {

using Runs = std::vector<std::pair<std::string, char>>;

// Holds what the callback needs to turn byte offsets back into text, and the runs gathered so far.
// The line is borrowed, so it must outlive the call that reports the runs.
struct Collect {
    const char *line;
    Runs runs;
};
// Receives one run as the bytes from start up to but not including end. The colour number indexes
// the letters, so their order must match the numbering used by the highlighter, and a new colour
// needs a new letter here.
void collect(int start, int end, int colour, void *user)
{
    Collect *c = (Collect *)user;
    c->runs.push_back({std::string(c->line + start, (size_t)(end - start)), "NKPTHAD"[colour]});
}

// Highlights a single line and returns its runs in the order reported. The defaults describe an
// ordinary line in a text without a header end, which a view marks with INT_MAX; only the HTTP
// cases pass other values.
Runs runs(int mode, const std::string &line, int index = 1, int header_end = INT_MAX)
{
    Collect c{line.c_str(), {}};
    _syntax_line_runs(mode, line.c_str(), (int)line.size(), index, header_end, collect, &c);
    return c.runs;
}

class GuiSyntax : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        q_gui_set_display_size(ctx, 1280, 800);
        win = q_gui_add_window(ctx, "Syntax", 0, 0, 800, 400);
        q_gui_window_set_flags(ctx, win, Q_GUI_WINDOW_NO_TITLEBAR);
        ctx->style.textarea_padding = 4;
    }
    Q_GUI_SYNTAXVIEW_DATA *yd(int id) { return (Q_GUI_SYNTAXVIEW_DATA *)q_gui_get_widget(ctx, id)->data; }
    // The default height of 108 leaves 100 pixels between the paddings, which is ten lines.
    int view(const char *text, float w = 400, float h = 108, int mode = 0)
    {
        int id = q_gui_add_syntaxview(ctx, win, 0, 0, w, h, mode);
        q_gui_syntaxview_set_text(ctx, id, text);
        return id;
    }
    // The returned string belongs to the caller and must be freed; it is NULL when nothing is
    // selected, and free accepts that. The marker keeps a missing selection apart from real text.
    std::string selected(int id)
    {
        char *s = q_gui_syntaxview_get_selected_text(ctx, id);
        std::string out = s ? s : "<none>";
        free(s);
        return out;
    }
    // Sends a mouse event through the same entry point as real input, so hit testing and routing
    // are covered too. The event is zeroed first, so fields that are not set here carry no stray
    // values.
    int mouse(int type, int x, int y, int button = 1, int dz = 0)
    {
        ALLEGRO_EVENT ev = {};
        ev.type = (ALLEGRO_EVENT_TYPE)type;
        ev.mouse.x = x;
        ev.mouse.y = y;
        ev.mouse.button = (unsigned)button;
        ev.mouse.dz = dz;
        return q_gui_process_event(ctx, &ev);
    }
    int win = -1;
};

// Each line is coloured on its own. In JavaScript a slash after a name or a closing bracket
// divides, while after =, after return or at the start of the line it opens a regular expression;
// a slash inside [ ] or behind a backslash does not end it. A string that is never closed runs to
// the end of the line.
TEST(GuiSyntaxRuns, EachModeColoursItsTokens)
{
    // The runs of a row join up to the whole line without gaps, and neighbours of one colour are
    // merged: "]}" is one run, and the space before null belongs to the same run as the word.
    struct {
        int mode;
        std::string line;
        Runs want;
    } cases[] = {
        /* JSON: strings, numbers, punctuation, the rest */
        {Q_GUI_SYNTAX_JSON,
         "{\"a\": -1.5e3, \"b\\\"\": [true, null]}",
         {{"{", 'P'}, {"\"a\"", 'T'}, {":", 'P'}, {" ", 'N'}, {"-1.5e3", 'K'}, {",", 'P'}, {" ", 'N'},
          {"\"b\\\"\"", 'T'}, {":", 'P'}, {" ", 'N'}, {"[", 'P'}, {"true", 'N'}, {",", 'P'}, {" null", 'N'},
          {"]}", 'P'}}},
        {Q_GUI_SYNTAX_JSON, "\"open", {{"\"open", 'T'}}},
        /* markup: tags, names, quoted values, comments */
        {Q_GUI_SYNTAX_MARKUP,
         "<a href=\"x\" id='y'>hi</a><!-- c -->",
         {{"<", 'P'}, {"a", 'K'}, {" href=", 'N'}, {"\"x\"", 'T'}, {" id=", 'N'}, {"'y'", 'T'}, {">", 'P'},
          {"hi", 'N'}, {"</", 'P'}, {"a", 'K'}, {"><!-- c -->", 'P'}}},
        {Q_GUI_SYNTAX_MARKUP, "<?xml v", {{"<?", 'P'}, {"xml", 'K'}, {" v", 'N'}}},
        /* YAML: list markers, keys, quoted strings, comments */
        {Q_GUI_SYNTAX_YAML,
         "  - key: \"v\" # c",
         {{"  ", 'N'}, {"-", 'P'}, {" ", 'N'}, {"key", 'K'}, {":", 'P'}, {" ", 'N'}, {"\"v\"", 'T'}, {" ", 'N'},
          {"# c", 'P'}}},
        {Q_GUI_SYNTAX_YAML, "- - x", {{"-", 'P'}, {" ", 'N'}, {"-", 'P'}, {" x", 'N'}}},
        {Q_GUI_SYNTAX_YAML, "# only a comment", {{"# only a comment", 'P'}}},
        {Q_GUI_SYNTAX_YAML, "url: http://a#b", {{"url", 'K'}, {":", 'P'}, {" http://a", 'N'}, {"#b", 'P'}}},
        {Q_GUI_SYNTAX_YAML, "'a: b': c", {{"'a: b'", 'K'}, {":", 'P'}, {" c", 'N'}}},
        /* JavaScript: division against regular expressions, keywords by case */
        {Q_GUI_SYNTAX_JAVASCRIPT, "a = b / c / d;", {{"a = b / c / d", 'N'}, {";", 'P'}}},
        {Q_GUI_SYNTAX_JAVASCRIPT,
         "return /ab+c/gi.test(s);",
         {{"return", 'K'}, {" ", 'N'}, {"/ab+c/gi", 'T'}, {".test", 'N'}, {"(", 'P'}, {"s", 'N'}, {");", 'P'}}},
        {Q_GUI_SYNTAX_JAVASCRIPT, "x = /[/]\\//g", {{"x = ", 'N'}, {"/[/]\\//g", 'T'}}},
        {Q_GUI_SYNTAX_JAVASCRIPT, "/^a/.test(t)", {{"/^a/", 'T'}, {".test", 'N'}, {"(", 'P'}, {"t", 'N'}, {")", 'P'}}},
        {Q_GUI_SYNTAX_JAVASCRIPT, "typeof Typeof", {{"typeof", 'K'}, {" Typeof", 'N'}}},
        {Q_GUI_SYNTAX_JAVASCRIPT, "(x) / 2", {{"(", 'P'}, {"x", 'N'}, {")", 'P'}, {" / ", 'N'}, {"2", 'K'}}},
        {Q_GUI_SYNTAX_JAVASCRIPT, "a /* c */ / b // end", {{"a ", 'N'}, {"/* c */", 'P'}, {" / b ", 'N'}, {"// end", 'P'}}},
        {Q_GUI_SYNTAX_JAVASCRIPT,
         "s = 'it\\'s' + `t` + 12.5px",
         {{"s = ", 'N'}, {"'it\\'s'", 'T'}, {" + ", 'N'}, {"`t`", 'T'}, {" + ", 'N'}, {"12.5px", 'K'}}},
        {Q_GUI_SYNTAX_JAVASCRIPT, "$x_1 in y", {{"$x_1 ", 'N'}, {"in", 'K'}, {" y", 'N'}}},
        /* unified diff: whole lines */
        {Q_GUI_SYNTAX_DIFF, "@@ -1 +1 @@", {{"@@ -1 +1 @@", 'H'}}},
        {Q_GUI_SYNTAX_DIFF, "+", {{"+", 'A'}}},
        {Q_GUI_SYNTAX_DIFF, "-gone", {{"-gone", 'D'}}},
        {Q_GUI_SYNTAX_DIFF, "@x", {{"@x", 'N'}}},
        /* any other mode is plain */
        {0, "a: \"b\"", {{"a: \"b\"", 'N'}}},
        {99, "/re/", {{"/re/", 'N'}}},
    };
    for (auto &c : cases) EXPECT_EQ(runs(c.mode, c.line), c.want) << "mode " << c.mode << ": " << c.line;
    /* a multi-byte character is never split between runs of one colour */
    EXPECT_EQ(runs(Q_GUI_SYNTAX_JAVASCRIPT, "caf\xc3\xa9 = 1"), (Runs{{"caf\xc3\xa9 = ", 'N'}, {"1", 'K'}}));
}

TEST(GuiSyntaxRuns, HttpMessageColoursRequestLineHeadersAndBody)
{
    const int header_end = 2;
    EXPECT_EQ(runs(Q_GUI_SYNTAX_HTTP, "GET / HTTP/1.1", 0, header_end), (Runs{{"GET / HTTP/1.1", 'T'}}));
    EXPECT_EQ(runs(Q_GUI_SYNTAX_HTTP, "Host: example.org", 1, header_end),
              (Runs{{"Host", 'K'}, {": example.org", 'N'}}));
    // A colon in first place leaves no header name in front of it, so the line stays plain.
    EXPECT_EQ(runs(Q_GUI_SYNTAX_HTTP, ":authority x", 1, header_end), (Runs{{":authority x", 'N'}}));
    EXPECT_EQ(runs(Q_GUI_SYNTAX_HTTP, "no colon", 1, header_end), (Runs{{"no colon", 'N'}}));
    EXPECT_EQ(runs(Q_GUI_SYNTAX_HTTP, "a: b", 3, header_end), (Runs{{"a: b", 'N'}}));
}

TEST_F(GuiSyntax, LinesAndHeaderEndFollowTheText)
{
    struct {
        const char *text;
        int lines, header_end;
    } cases[] = {
        {"a\n", 2, 1},
        {"", 0, INT_MAX},
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\nbody\r\n", 5, 2},
        {"one\ntwo", 2, INT_MAX},
        {"\n", 2, 0},
    };
    for (auto &c : cases) {
        int id = view(c.text);
        EXPECT_EQ(q_gui_syntaxview_get_line_count(ctx, id), c.lines) << c.text;
        EXPECT_EQ(yd(id)->header_end, c.header_end) << c.text;
        // An empty text is reported as NULL and not as an empty string.
        EXPECT_EQ(q_gui_syntaxview_get_text(ctx, id) == nullptr, c.text[0] == 0);
    }
}

TEST_F(GuiSyntax, SelectionIsClampedAndNamesItsOwner)
{
    int a = view("abc"), b = view("hello");
    q_gui_syntaxview_set_selection(ctx, b, 1, 3);
    EXPECT_EQ(ctx->syntax_sel_owner, b);
    // Both offsets are cut to the length of 3, so nothing lies between them.
    q_gui_syntaxview_set_selection(ctx, a, 10, 10); /* empty: the owner stays */
    EXPECT_EQ(yd(a)->sel_anchor, 3);
    EXPECT_EQ(yd(a)->sel_end, 3);
    EXPECT_EQ(ctx->syntax_sel_owner, b);
    // 5 is cut to 3 while the end stays at 2. The selection keeps its backward direction, and the
    // selected text is still read from the lower offset to the higher: byte 2, "c".
    q_gui_syntaxview_set_selection(ctx, a, 5, 2);
    EXPECT_EQ(yd(a)->sel_anchor, 3);
    EXPECT_EQ(yd(a)->sel_end, 2);
    EXPECT_EQ(ctx->syntax_sel_owner, a);
    EXPECT_EQ(selected(a), "c");
    q_gui_syntaxview_set_selection(ctx, b, 2, 100);
    EXPECT_EQ(selected(b), "llo");
    // Equal offsets select nothing, even inside the text.
    q_gui_syntaxview_set_selection(ctx, b, 2, 2);
    EXPECT_EQ(selected(b), "<none>");
    q_gui_syntaxview_select_all(ctx, b);
    EXPECT_EQ(selected(b), "hello");
    /* a new text drops the selection and the ownership */
    q_gui_syntaxview_set_text(ctx, b, "new");
    EXPECT_EQ(selected(b), "<none>");
    EXPECT_EQ(ctx->syntax_sel_owner, -1);
    EXPECT_EQ(yd(b)->sel_anchor, -1);
}

TEST_F(GuiSyntax, ScrollToCentresTheLineOfTheOffset)
{
    std::string text;
    for (int i = 0; i < 100; i++) text += "line " + std::to_string(i) + "\n";
    text.pop_back();
    int id = view(text.c_str()); /* 108 high: 10 lines of 10 pixels shown */
    const int offset = (int)text.find("line 50") + 2;
    // Half of the ten visible lines go above the target: 50 - 5 = 45.
    q_gui_syntaxview_scroll_to(ctx, id, offset);
    EXPECT_EQ(yd(id)->first_line, 45);
    q_gui_syntaxview_scroll_to(ctx, id, 0);
    EXPECT_EQ(yd(id)->first_line, 0);
    q_gui_syntaxview_scroll_to(ctx, id, 1 << 30);
    EXPECT_EQ(yd(id)->first_line, 90);

    /* a long line scrolls sideways so the offset shows a third in */
    std::string wide = std::string(100, 'x') + "TARGET" + std::string(100, 'x');
    int w = view(wide.c_str(), 200, 60);
    // 206 characters of 8 pixels plus the padding of 4 on both sides.
    EXPECT_FLOAT_EQ(q_gui_syntaxview_content_width(ctx, w), 206 * 8 + 8);
    q_gui_syntaxview_scroll_to(ctx, w, 100);
    // Byte 100 is at x 800, and a third of the 192 pixels between the paddings is 64, so the view
    // scrolls to 736.
    EXPECT_FLOAT_EQ(q_gui_syntaxview_get_scroll_x(ctx, w), 800 - 192.0f / 3);
    // A third in would need 1648 - 64 = 1584, more than the largest scroll of 1656 - 200 = 1456.
    q_gui_syntaxview_scroll_to(ctx, w, 206); /* no further than the content's end */
    EXPECT_FLOAT_EQ(q_gui_syntaxview_get_scroll_x(ctx, w), 206 * 8 + 8 - 200);
    q_gui_syntaxview_set_scroll_x(ctx, w, -5);
    EXPECT_EQ(q_gui_syntaxview_get_scroll_x(ctx, w), 0);
}

TEST_F(GuiSyntax, HitTestTakesTheNearestByteBoundary)
{
    // Bytes 0 to 5 are the letters, 6 and 7 the line break, and the second line starts at 8. A
    // point 9 pixels into that line is nearest to its first boundary, hence 8 + 1 = 9.
    int id = view("abcdef\r\nxy");
    Q_GUI_WIDGET *w = q_gui_get_widget(ctx, id);
    struct {
        float x, y;
        int want;
    } cases[] = {
        {4 + 19, 5, 2},   /* 3 from the boundary at 16, 5 from 24 */
        {4 + 20, 5, 3},   /* half-way: the later one */
        {2, 5, 0},        /* left of the text: the line's start */
        {300, 5, 6},      /* right of it: before the carriage return */
        {4 + 9, 16, 9},   /* second line */
        {50, 90, 10},     /* below the last line: the end */
        {4 + 3, -20, 0},  /* above: the first line */
    };
    for (auto &c : cases) EXPECT_EQ(_syntaxview_offset_at(ctx, w, 0, 0, c.x, c.y), c.want) << c.x << "," << c.y;
}

TEST_F(GuiSyntax, DragSelectsAndCtrlASelectsAll)
{
    int id = view("first line\nsecond line");
    int label = q_gui_add_label(ctx, win, "label", 500, 0, 100, 20, 0);
    Q_GUI_LABEL_DATA *ld = (Q_GUI_LABEL_DATA *)q_gui_get_widget(ctx, label)->data;
    // The label is given a selection by hand to show that selections are exclusive across widget
    // kinds, not only between syntax views.
    ld->sel_start = 0;
    ld->sel_end = 3;
    ctx->label_sel_owner = label;
    mouse(ALLEGRO_EVENT_MOUSE_AXES, 4 + 8 * 6, 5);
    // x 52 is the boundary after six characters, just before "line", and y 5 is on the first line.
    mouse(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 4 + 8 * 6, 5);
    EXPECT_EQ(ctx->label_sel_owner, -1); /* the press took the selection from the label */
    EXPECT_EQ(ld->sel_start, -1);
    // Straight down to the second line, to byte 11 + 6 = 17, which is just after "second".
    mouse(ALLEGRO_EVENT_MOUSE_AXES, 4 + 8 * 6, 15);
    EXPECT_EQ(yd(id)->selecting, 1);
    mouse(ALLEGRO_EVENT_MOUSE_BUTTON_UP, 4 + 8 * 6, 15);
    EXPECT_EQ(yd(id)->selecting, 0);
    EXPECT_EQ(selected(id), "line\nsecond");
    EXPECT_EQ(ctx->syntax_sel_owner, id);
    EXPECT_EQ(q_gui_get_focus(ctx), -1); /* a syntax view never takes the focus */

    // No widget has the focus, yet Ctrl+A reaches the view that owns the selection and is reported
    // as handled.
    ALLEGRO_EVENT ev = {};
    ev.type = ALLEGRO_EVENT_KEY_DOWN;
    ev.keyboard.keycode = ALLEGRO_KEY_A;
    ev.keyboard.modifiers = ALLEGRO_KEYMOD_CTRL;
    EXPECT_EQ(q_gui_process_event(ctx, &ev), 1);
    EXPECT_EQ(selected(id), "first line\nsecond line");

    /* a press in another view drops this one's selection */
    int other = q_gui_add_syntaxview(ctx, win, 0, 200, 400, 100, 0);
    q_gui_syntaxview_set_text(ctx, other, "x");
    mouse(ALLEGRO_EVENT_MOUSE_AXES, 10, 210);
    // A press without a drag selects nothing but still makes this view the owner, unlike an empty
    // selection set through the function call.
    mouse(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 10, 210);
    mouse(ALLEGRO_EVENT_MOUSE_BUTTON_UP, 10, 210);
    EXPECT_EQ(selected(id), "<none>");
    EXPECT_EQ(ctx->syntax_sel_owner, other);
}

TEST_F(GuiSyntax, WheelScrollsLinesAndOverTheBarSideways)
{
    std::string text;
    // The line feed after the last row adds an empty line, which makes 31. Each row is 80 x 8 =
    // 640 pixels wide, far more than the view, so a horizontal bar appears.
    for (int i = 0; i < 30; i++) text += std::string(80, 'a' + i % 26) + "\n";
    ctx->style.scrollbar_size = 10;
    int id = view(text.c_str(), 200, 108);
    ctx->style.scroll_step = 10;
    mouse(ALLEGRO_EVENT_MOUSE_AXES, 50, 20, 0, -3);
    EXPECT_EQ(yd(id)->first_line, 3);
    mouse(ALLEGRO_EVENT_MOUSE_AXES, 50, 20, 0, -100);
    /* 31 lines; the horizontal bar leaves 9 visible */
    EXPECT_EQ(yd(id)->first_line, 31 - 9);
    /* over the horizontal bar the wheel scrolls sideways */
    mouse(ALLEGRO_EVENT_MOUSE_AXES, 50, 108 - 2, 0, -2);
    EXPECT_FLOAT_EQ(yd(id)->scroll_x, 20);
}

TEST_F(GuiSyntax, PaintsRunsInTheirThemeColoursAndTheSelection)
{
    int id = view("GET /\r\nHost: x\r\n\r\nbody", 400, 108, Q_GUI_SYNTAX_HTTP);
    Q_GUI_WIDGET *w = q_gui_get_widget(ctx, id);
    Q_GUI_THEME &t = w->theme;
    // Every role gets its own colour, so a pixel shows which theme entry painted it.
    t.bg_normal = ALLEGRO_COLOR{0, 0, 0, 1};
    t.border_normal = ALLEGRO_COLOR{0, 0, 0, 1};
    t.text_normal = al_map_rgb(255, 255, 255);
    t.text_active = al_map_rgb(255, 0, 0);
    t.border_active = al_map_rgb(0, 255, 0);
    t.border_hover = al_map_rgb(0, 0, 255);
    t.selection_color = al_map_rgb(90, 90, 0);
    // The body starts at byte 18: 7 bytes for the request line, 9 for the header and 2 for the
    // blank line, line breaks included.
    q_gui_syntaxview_set_selection(ctx, id, 18, 20); /* "bo" */
    al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_INVERSE_ALPHA); /* Allegro's default blending */
    target(400, 108);
    // The painter is called directly at the origin, so the cell positions need no window offset.
    _draw_syntaxview(w, 0, 0, font, &ctx->style, 0);
    /* count the colours in the cell box of each character */
    auto count = [&](int col, int line, ALLEGRO_COLOR c) {
        int n = 0;
        for (int y = 4 + line * 10; y < 4 + line * 10 + 8; y++)
            for (int x = 4 + col * 8; x < 4 + col * 8 + 8; x++) n += px_is(x, y, c, 2);
        return n;
    };
    EXPECT_GT(count(0, 0, t.text_active), 0);     /* G of the request line */
    EXPECT_GT(count(1, 1, t.border_active), 0);   /* o of the header name */
    EXPECT_GT(count(6, 1, t.text_normal), 0);     /* x of the value */
    // The header name must not contain any of the value's colour, which shows that the colour
    // changes at the colon.
    EXPECT_EQ(count(1, 1, t.text_normal), 0);
    EXPECT_GT(count(1, 3, t.text_normal), 0);     /* o of the body */
    EXPECT_GT(count(1, 3, t.selection_color), 0); /* behind it the selection */
    // The selection ends before byte 20, so the "d" in column 2 has no background.
    EXPECT_EQ(count(2, 3, t.selection_color), 0);
}

} // namespace
