/* q_gui_syntax: the syntax view (kind 14), a text shown line by line with
 * highlighting in one of six modes (HTTP message, JSON, markup, YAML,
 * JavaScript, unified diff), scrolled both ways, with a mouse selection
 * that Ctrl+C copies.
 *
 * Owns each view's text (freed with the widget by q_gui_widget.cpp) and
 * the line count and width it measured of it. Holds the record's
 * operations, the highlighters, the layout, the painter and what the
 * mouse, the wheel and the copy keys do to it.
 *
 * Sections: lookup, operations, highlighting, measuring and layout,
 * painting, hit test, events.
 *
 * UI thread only; no lock. Painting measures and draws in pieces of at
 * most 511 bytes and allocates nothing. */
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <allegro5/allegro_primitives.h>

#include "q_common.h"
#include "q_gui.h"
#include "q_gui_int.h"
#include "q_str.h"

// A longer run is measured as the sum of its pieces, so kerning across a cut is not counted.
// Measuring and painting both cut with piece_end.
#define PIECE_MAX 511

// ---- lookup ----

static Q_GUI_WIDGET *syntax_widget(Q_GUI_CTX *ctx, int id)
{
    // Answers NULL for an unknown id, a widget of another kind or one without data, so the public
    // functions turn a wrong id into a no-op or a neutral result.
    q_check(ctx, return NULL);
    Q_GUI_WIDGET *wgt = q_gui_get_widget(ctx, id);
    if (!wgt || wgt->kind != Q_GUI_KIND_SYNTAXVIEW || !wgt->data) return NULL;
    return wgt;
}

static Q_GUI_SYNTAXVIEW_DATA *syntaxview(Q_GUI_CTX *ctx, int id)
{
    Q_GUI_WIDGET *wgt = syntax_widget(ctx, id);
    return wgt ? (Q_GUI_SYNTAXVIEW_DATA *)wgt->data : NULL;
}

static ALLEGRO_FONT *view_font(Q_GUI_CTX *ctx, const Q_GUI_WIDGET *wgt)
{
    return wgt->font ? wgt->font : ctx->default_font;
}

// ---- operations ----

int q_gui_add_syntaxview(Q_GUI_CTX *ctx, int window_id, float x, float y, float w, float h, int mode)
{
    Q_GUI_WIDGET *wgt = NULL;
    int id = _add_widget(ctx, window_id, Q_GUI_KIND_SYNTAXVIEW, x, y, w, h, sizeof(Q_GUI_SYNTAXVIEW_DATA), "yd",
                         "Q_GUI_SYNTAXVIEW_DATA", &wgt);
    if (id < 0 || !wgt) return -1;
    Q_GUI_SYNTAXVIEW_DATA *yd = (Q_GUI_SYNTAXVIEW_DATA *)wgt->data;
    yd->mode = mode;
    // -1 in both ends means no selection; 0 would be a real offset.
    yd->sel_anchor = yd->sel_end = -1;
    return id;
}

// Replaces the text and resets all that was derived from the old one: scroll position, selection,
// a running drag and both measurements. The old buffer is freed before the new text is read, so
// text must not point into what q_gui_syntaxview_get_text returned. An empty, oversized or
// unallocatable text leaves yd->text NULL and length 0.
void q_gui_syntaxview_set_text(Q_GUI_CTX *ctx, int id, const char *text)
{
    Q_GUI_SYNTAXVIEW_DATA *yd = syntaxview(ctx, id);
    if (!yd) return;
    free(yd->text);
    yd->text = NULL;
    yd->length = 0;
    yd->first_line = 0;
    yd->scroll_x = 0;
    yd->hbar_drag = 0;
    yd->sel_anchor = yd->sel_end = -1;
    yd->selecting = 0;
    yd->lines_valid = yd->width_valid = 0;
    // The offsets of the old selection mean nothing in the new text, so the context must also stop
    // naming this view as the selection's holder.
    if (ctx->syntax_sel_owner == id) ctx->syntax_sel_owner = -1;
    if (!text || !*text) return;
    /* kept as the toolkit keeps texts (_copy_text_field) */
    const size_t n = q_utf8_escaped_length(text);
    /* offsets are ints: a longer text is not shown */
    if (n >= (size_t)INT_MAX) return;
    yd->text = (char *)_gui_calloc_at(n + 1, 1, "yd->text", "char", __FILE__, __func__, __LINE__);
    if (!yd->text) return;
    _copy_text_field(yd->text, n + 1, text);
    yd->length = n;
}

// Returns the view's own buffer, not a copy: it lasts until the next set_text or the widget's
// removal. A view without text gives NULL, not an empty string.
const char *q_gui_syntaxview_get_text(Q_GUI_CTX *ctx, int id)
{
    Q_GUI_SYNTAXVIEW_DATA *yd = syntaxview(ctx, id);
    return yd ? yd->text : NULL;
}

void q_gui_syntaxview_set_mode(Q_GUI_CTX *ctx, int id, int mode)
{
    Q_GUI_SYNTAXVIEW_DATA *yd = syntaxview(ctx, id);
    // Nothing is invalidated, because the mode decides only colours; line count and width do not
    // depend on it.
    if (yd) yd->mode = mode;
}

// Counts the lines once per text and finds the first empty one, which ends the HTTP headers. "GET
// / HTTP/1.1\r\nHost: a\r\n\r\nbody" gives line_count 4 and header_end 2. Without an empty line
// header_end stays INT_MAX, so no line counts as body.
static void scan_lines(Q_GUI_SYNTAXVIEW_DATA *yd)
{
    if (yd->lines_valid) return;
    yd->line_count = 0;
    yd->header_end = INT_MAX;
    if (yd->text && yd->length) {
        int line = 0;
        size_t start = 0;
        // Running to i == length closes the last line, which has no newline of its own. A text
        // ending in a newline therefore has a final empty line: "a\n" counts as 2.
        for (size_t i = 0; i <= yd->length; i++) {
            if (i < yd->length && yd->text[i] != '\n') continue;
            const size_t n = i - start;
            if (yd->header_end == INT_MAX && (n == 0 || (n == 1 && yd->text[start] == '\r'))) yd->header_end = line;
            line++;
            start = i + 1;
        }
        yd->line_count = line;
    }
    yd->lines_valid = 1;
}

int q_gui_syntaxview_get_line_count(Q_GUI_CTX *ctx, int id)
{
    Q_GUI_SYNTAXVIEW_DATA *yd = syntaxview(ctx, id);
    if (!yd) return 0;
    scan_lines(yd);
    return yd->line_count;
}

// Brings an offset into 0 to length. The negative case is tested first, as the cast to size_t
// would turn it into a huge value.
static int clamp_offset(const Q_GUI_SYNTAXVIEW_DATA *yd, int v)
{
    return v < 0 ? 0 : (size_t)v > yd->length ? (int)yd->length : v;
}

// Takes the ends in either order and clamps them, so -5 and 3 select bytes 0 to 3, and passing -1
// twice gives an empty selection at 0. Only a non-empty selection makes this view the holder.
void q_gui_syntaxview_set_selection(Q_GUI_CTX *ctx, int id, int a, int b)
{
    Q_GUI_SYNTAXVIEW_DATA *yd = syntaxview(ctx, id);
    if (!yd) return;
    yd->sel_anchor = clamp_offset(yd, a);
    yd->sel_end = clamp_offset(yd, b);
    if (yd->sel_anchor != yd->sel_end) ctx->syntax_sel_owner = id;
}

void q_gui_syntaxview_select_all(Q_GUI_CTX *ctx, int id)
{
    Q_GUI_SYNTAXVIEW_DATA *yd = syntaxview(ctx, id);
    if (!yd) return;
    yd->sel_anchor = 0;
    yd->sel_end = (int)yd->length;
    if (yd->length) ctx->syntax_sel_owner = id;
}

// Returns a new string that the caller must free, or NULL when nothing is selected. The ends may
// be in either order, since a drag can run backwards.
static char *selected_copy(const Q_GUI_SYNTAXVIEW_DATA *yd)
{
    if (!yd->text || yd->sel_anchor < 0 || yd->sel_end < 0 || yd->sel_anchor == yd->sel_end) return NULL;
    size_t lo = (size_t)(yd->sel_anchor < yd->sel_end ? yd->sel_anchor : yd->sel_end);
    size_t hi = (size_t)(yd->sel_anchor < yd->sel_end ? yd->sel_end : yd->sel_anchor);
    if (lo > yd->length) lo = yd->length;
    if (hi > yd->length) hi = yd->length;
    if (hi <= lo) return NULL;
    // No terminator is written below; it is the extra byte of the zeroed allocation.
    char *out = (char *)_gui_calloc_at(hi - lo + 1, 1, "out", "char", __FILE__, __func__, __LINE__);
    if (!out) return NULL;
    memcpy(out, yd->text + lo, hi - lo);
    return out;
}

char *q_gui_syntaxview_get_selected_text(Q_GUI_CTX *ctx, int id)
{
    Q_GUI_SYNTAXVIEW_DATA *yd = syntaxview(ctx, id);
    return yd ? selected_copy(yd) : NULL;
}

float q_gui_syntaxview_get_scroll_x(Q_GUI_CTX *ctx, int id)
{
    Q_GUI_SYNTAXVIEW_DATA *yd = syntaxview(ctx, id);
    return yd ? yd->scroll_x : 0;
}

// Only the lower bound is applied here. The upper one needs the layout, so _draw_syntaxview
// applies it, and get_scroll_x can return a larger value until then.
void q_gui_syntaxview_set_scroll_x(Q_GUI_CTX *ctx, int id, float x)
{
    Q_GUI_SYNTAXVIEW_DATA *yd = syntaxview(ctx, id);
    if (yd) yd->scroll_x = x > 0 ? x : 0; /* NaN stores 0 */
}

// Clears the selection of whichever view holds it. The owner is reset even if that widget no
// longer exists, so a stale id does not linger.
void _syntax_selection_drop(Q_GUI_CTX *ctx)
{
    if (!ctx || ctx->syntax_sel_owner < 0) return;
    Q_GUI_SYNTAXVIEW_DATA *yd = syntaxview(ctx, ctx->syntax_sel_owner);
    if (yd) {
        yd->sel_anchor = yd->sel_end = -1;
        yd->selecting = 0;
    }
    ctx->syntax_sel_owner = -1;
}

// ---- highlighting ----

namespace {

/* Adjacent runs of one colour are handed on as one, so that no UTF-8
 * character is ever split between two runs of the same colour. */
struct RunSink {
    void (*run)(int, int, int, void *);
    void *user;
    int start = 0, end = 0, colour = -1;
    void put(int a, int b, int c)
    {
        // Empty runs are dropped, so the highlighters may report a range without checking that it
        // holds anything, such as a missing tag name or indent.
        if (b <= a) return;
        if (c == colour && a == end) {
            end = b;
            return;
        }
        flush();
        start = a;
        end = b;
        colour = c;
    }
    void flush()
    {
        if (colour >= 0 && end > start) run(start, end, colour, user);
        colour = -1;
    }
};

int is_digit(unsigned char c)
{
    return c >= '0' && c <= '9';
}
int is_alpha(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
int in_set(unsigned char c, const char *set)
{
    // strchr would match the set's own terminator for a zero byte, hence the test of c first.
    return c && strchr(set, c) != NULL;
}

/* The end of a string opened by the quote at i: after the next unescaped
 * same quote (a backslash skips the next byte), else the line end. */
int string_end(const char *s, int len, int i)
{
    const char q = s[i];
    int j = i + 1;
    while (j < len && s[j] != q) j += s[j] == '\\' ? 2 : 1;
    // Skipping an escaped byte can carry j past the end: for a quote, an 'a' and a final
    // backslash, len is 3 and j becomes 4. The result is held to len.
    return j < len ? j + 1 : len;
}

/* The end of a run quoted from i without escapes (markup, YAML). */
int quote_end(const char *s, int len, int i)
{
    // The search starts after the opening quote and stays within the line; an unclosed quote
    // colours the rest of the line.
    const char *close = (const char *)memchr(s + i + 1, s[i], (size_t)(len - i - 1));
    return close ? (int)(close - s) + 1 : len;
}

int find(const char *s, int len, int from, const char *what)
{
    const int n = (int)strlen(what);
    for (int i = from; i + n <= len; i++)
        if (!memcmp(s + i, what, (size_t)n)) return i;
    return -1;
}

// The first line is one colour. Up to header_end, "Host: a" becomes the name, 0 to 4, and the rest
// with its colon, 4 to 7. Lines without a colon, or starting with one, and the body are plain.
void runs_http(RunSink &out, const char *s, int len, int line, int header_end)
{
    if (line == 0) {
        out.put(0, len, Q_GUI_SYN_T);
        return;
    }
    if (line < header_end) {
        const char *colon = (const char *)memchr(s, ':', (size_t)len);
        if (colon && colon != s) {
            const int c = (int)(colon - s);
            out.put(0, c, Q_GUI_SYN_K);
            out.put(c, len, Q_GUI_SYN_N);
            return;
        }
    }
    out.put(0, len, Q_GUI_SYN_N);
}

// Splits the line into strings, numbers, punctuation and the rest, without checking that it is
// valid JSON. Each branch leaves j beyond i, so the loop moves on whatever the input. {"a":1}
// gives runs 0-1, 1-4, 4-5, 5-6 and 6-7; true, false and null come out as plain text.
void runs_json(RunSink &out, const char *s, int len)
{
    const char *punct = ",:[]{}";
    int i = 0;
    while (i < len) {
        const unsigned char c = (unsigned char)s[i];
        int j;
        if (c == '"') {
            j = string_end(s, len, i);
            out.put(i, j, Q_GUI_SYN_T);
        } else if (is_digit(c) || (c == '-' && i + 1 < len && is_digit((unsigned char)s[i + 1]))) {
            j = i + 1;
            while (j < len && in_set((unsigned char)s[j], "0123456789+-.eE")) j++;
            out.put(i, j, Q_GUI_SYN_K);
        } else if (in_set(c, punct)) {
            j = i + 1;
            out.put(i, j, Q_GUI_SYN_P);
        } else {
            /* up to a string, a number (a '-' before a digit starts one) or punctuation */
            j = i + 1;
            while (j < len && s[j] != '"' && !is_digit((unsigned char)s[j]) && !in_set((unsigned char)s[j], punct) &&
                   !(s[j] == '-' && j + 1 < len && is_digit((unsigned char)s[j + 1])))
                j++;
            out.put(i, j, Q_GUI_SYN_N);
        }
        i = j;
    }
}

// Alternates between text up to the next '<' and a tag up to its '>'. For <a href="x">t the runs
// are '<' 0-1, the name 1-2, plain 2-8, the quoted value 8-11, '>' 11-12 and text 12-13.
void runs_markup(RunSink &out, const char *s, int len)
{
    int i = 0;
    while (i < len) {
        if (s[i] != '<') {
            const char *lt = (const char *)memchr(s + i, '<', (size_t)(len - i));
            const int j = lt ? (int)(lt - s) : len;
            out.put(i, j, Q_GUI_SYN_N);
            i = j;
            continue;
        }
        // Comments are tested before ordinary tags, or "<!--" would be read as a tag and end at
        // the first '>' inside the comment.
        if (len - i >= 4 && !memcmp(s + i, "<!--", 4)) {
            const int close = find(s, len, i + 4, "-->");
            const int j = close >= 0 ? close + 3 : len;
            out.put(i, j, Q_GUI_SYN_P);
            i = j;
            continue;
        }
        int j = i + 1;
        while (j < len && in_set((unsigned char)s[j], "!/?")) j++;
        out.put(i, j, Q_GUI_SYN_P);
        i = j;
        while (j < len && (is_alpha((unsigned char)s[j]) || is_digit((unsigned char)s[j]) ||
                           in_set((unsigned char)s[j], "-:_")))
            j++;
        out.put(i, j, Q_GUI_SYN_K);
        i = j;
        // Quoted values are skipped as a whole, so a '>' inside one does not end the tag.
        while (i < len && s[i] != '>') {
            if (s[i] == '"' || s[i] == '\'') {
                j = quote_end(s, len, i);
                out.put(i, j, Q_GUI_SYN_T);
            } else {
                j = i + 1;
                while (j < len && s[j] != '"' && s[j] != '\'' && s[j] != '>') j++;
                out.put(i, j, Q_GUI_SYN_N);
            }
            i = j;
        }
        if (i < len) {
            out.put(i, i + 1, Q_GUI_SYN_P);
            i++;
        }
    }
}

// Peels off indent, list dashes and a key, then colours what remains as a value. For two blanks
// followed by - name: "x" # c the key is 4-8, its colon 8-9, the string 10-13 and the comment
// 14-17.
void runs_yaml(RunSink &out, const char *s, int len)
{
    int i = 0;
    while (i < len && (s[i] == ' ' || s[i] == '\t')) i++;
    out.put(0, i, Q_GUI_SYN_N);
    // The loop handles nested items such as "- - a". A dash counts only before a blank or at the
    // line end, so "-5" and "---" are not list marks.
    while (i < len && s[i] == '-' && (i + 1 == len || s[i + 1] == ' ')) {
        out.put(i, i + 1, Q_GUI_SYN_P);
        i++;
        if (i < len) {
            out.put(i, i + 1, Q_GUI_SYN_N);
            i++;
        }
    }
    if (i < len && s[i] == '#') {
        out.put(i, len, Q_GUI_SYN_P);
        return;
    }
    // Looks ahead for a key without reporting anything; if none is found, i is unchanged and the
    // last loop colours the same bytes as a value. Quoted parts are jumped over, so a colon inside
    // them does not end a key.
    for (int j = i; j < len;) {
        if (s[j] == '"' || s[j] == '\'') {
            j = quote_end(s, len, j);
            continue;
        }
        if (s[j] == '#') break;
        if (s[j] == ':' && (j + 1 == len || s[j + 1] == ' ')) {
            out.put(i, j, Q_GUI_SYN_K);
            out.put(j, j + 1, Q_GUI_SYN_P);
            i = j + 1;
            break;
        }
        j++;
    }
    while (i < len) {
        int j;
        if (s[i] == '"' || s[i] == '\'') {
            j = quote_end(s, len, i);
            out.put(i, j, Q_GUI_SYN_T);
        } else if (s[i] == '#') {
            j = len;
            out.put(i, j, Q_GUI_SYN_P);
        } else {
            j = i + 1;
            while (j < len && s[j] != '"' && s[j] != '\'' && s[j] != '#') j++;
            out.put(i, j, Q_GUI_SYN_N);
        }
        i = j;
    }
}

const char *const JS_KEYWORDS[] = {
    "async",  "await",   "break",  "case",      "catch",     "class",  "const",  "continue", "debugger",
    "default", "delete", "do",     "else",      "export",    "extends", "false", "finally",  "for",
    "function", "if",    "import", "in",        "instanceof", "let",   "new",    "null",     "of",
    "return", "static",  "super",  "switch",    "this",      "throw",  "true",   "try",      "typeof",
    "undefined", "var",  "void",   "while",     "with",      "yield"};
// Adding or removing a keyword means changing this count as well, or the build stops.
static_assert(sizeof JS_KEYWORDS / sizeof JS_KEYWORDS[0] == 42);
/* Keywords after which a '/' starts a regular expression. */
const char *const JS_BEFORE_REGEX[] = {"await", "case",       "delete", "do",     "else",   "in",   "instanceof",
                                       "new",   "of",         "return", "throw",  "typeof", "void", "yield"};

// The length is compared first, so "in" does not match "int" and memcmp does not read past either
// word.
int word_in(const char *s, int n, const char *const *words, size_t count)
{
    for (size_t k = 0; k < count; k++)
        if ((int)strlen(words[k]) == n && !memcmp(words[k], s, (size_t)n)) return 1;
    return 0;
}

// Goes token by token and remembers the previous one, because a '/' may start a pattern or mean
// division: in "x = /a/" it follows '=', in "a / b" it follows a name. Blanks and block comments
// skip the update at the end of the loop, so the token before them still decides.
void runs_javascript(RunSink &out, const char *s, int len)
{
    int prev_last = 0;    /* last byte of the previous token, 0 none yet */
    int prev_keyword = 0; /* the previous token is a keyword before which a '/' starts a pattern */
    int i = 0;
    while (i < len) {
        const unsigned char c = (unsigned char)s[i];
        int j = i + 1;
        if (c == ' ' || c == '\t') {
            while (j < len && (s[j] == ' ' || s[j] == '\t')) j++;
            out.put(i, j, Q_GUI_SYN_N);
            i = j;
            continue;
        }
        if (c == '/' && i + 1 < len && s[i + 1] == '/') {
            out.put(i, len, Q_GUI_SYN_P);
            return;
        }
        if (c == '/' && i + 1 < len && s[i + 1] == '*') {
            const int close = find(s, len, i + 2, "*/");
            j = close >= 0 ? close + 2 : len;
            out.put(i, j, Q_GUI_SYN_P);
            i = j;
            continue; /* a comment is not a token */
        }
        int keyword_next = 0;
        if (c == '/') {
            // ')' and ']' are deliberately not in the set: after them, as in "(a) / 2", the '/'
            // divides. At the start of the line there is no previous token and it counts as a
            // pattern.
            const int pattern = prev_last == 0 || in_set((unsigned char)prev_last, "(,=:[!&|?;{}<>+-*%~^") ||
                                prev_keyword;
            if (pattern) {
                // Inside brackets a '/' does not end the pattern. In "x = /a[/]b/g" the one at 7
                // is passed over, the one at 10 closes, and the flag is included, giving the run 4
                // to 12.
                int in_class = 0;
                while (j < len) {
                    if (s[j] == '\\') {
                        j += 2;
                        continue;
                    }
                    if (s[j] == '[')
                        in_class = 1;
                    else if (s[j] == ']')
                        in_class = 0;
                    else if (s[j] == '/' && !in_class)
                        break;
                    j++;
                }
                if (j < len) {
                    j++;
                    while (j < len && is_alpha((unsigned char)s[j])) j++;
                } else {
                    // Reached for an unclosed pattern; an escape as the last byte can have moved j
                    // one past the line.
                    j = len;
                }
                out.put(i, j, Q_GUI_SYN_T);
            } else {
                out.put(i, j, Q_GUI_SYN_N);
            }
        } else if (c == '"' || c == '\'' || c == '`') {
            j = string_end(s, len, i);
            out.put(i, j, Q_GUI_SYN_T);
        } else if (is_digit(c)) {
            while (j < len && (is_alpha((unsigned char)s[j]) || is_digit((unsigned char)s[j]) || s[j] == '.')) j++;
            out.put(i, j, Q_GUI_SYN_K);
        } else if (is_alpha(c) || c == '$' || c == '_') {
            while (j < len && (is_alpha((unsigned char)s[j]) || is_digit((unsigned char)s[j]) || s[j] == '$' ||
                               s[j] == '_'))
                j++;
            const int n = j - i;
            const int kw = word_in(s + i, n, JS_KEYWORDS, sizeof JS_KEYWORDS / sizeof JS_KEYWORDS[0]);
            out.put(i, j, kw ? Q_GUI_SYN_K : Q_GUI_SYN_N);
            // Kept apart from the colour: "this" is a keyword too, but a '/' after it divides, so
            // only the shorter list sets the flag.
            keyword_next = word_in(s + i, n, JS_BEFORE_REGEX, sizeof JS_BEFORE_REGEX / sizeof JS_BEFORE_REGEX[0]);
        } else if (in_set(c, "{}(),:;[]")) {
            out.put(i, j, Q_GUI_SYN_P);
        } else {
            out.put(i, j, Q_GUI_SYN_N);
        }
        if (j > len) j = len;
        // j is at least i + 1 here, so this is the token's last byte.
        prev_last = (unsigned char)s[j - 1];
        prev_keyword = keyword_next;
        i = j;
    }
}

// The first bytes decide the colour of the whole line. The "+++" and "---" file lines therefore
// look like added and removed lines.
void runs_diff(RunSink &out, const char *s, int len)
{
    int colour = Q_GUI_SYN_N;
    if (len >= 2 && s[0] == '@' && s[1] == '@')
        colour = Q_GUI_SYN_HUNK;
    else if (len >= 1 && s[0] == '+')
        colour = Q_GUI_SYN_ADD;
    else if (len >= 1 && s[0] == '-')
        colour = Q_GUI_SYN_DEL;
    out.put(0, len, colour);
}

} // namespace

// Hands one line, without its line break, to the highlighter of the mode. The runs come in order
// and cover the line without gaps, which draw_run needs to place its pen. No state passes between
// lines, so a comment or string left open on one line is not continued on the next.
void _syntax_line_runs(int mode, const char *line, int len, int line_index, int header_end,
                       void (*run)(int start, int end, int colour, void *user), void *user)
{
    if (!line || len <= 0 || !run) return;
    RunSink out;
    out.run = run;
    out.user = user;
    switch (mode) {
    case Q_GUI_SYNTAX_HTTP: runs_http(out, line, len, line_index, header_end); break;
    case Q_GUI_SYNTAX_JSON: runs_json(out, line, len); break;
    case Q_GUI_SYNTAX_MARKUP: runs_markup(out, line, len); break;
    case Q_GUI_SYNTAX_YAML: runs_yaml(out, line, len); break;
    case Q_GUI_SYNTAX_JAVASCRIPT: runs_javascript(out, line, len); break;
    case Q_GUI_SYNTAX_DIFF: runs_diff(out, line, len); break;
    default: out.put(0, len, Q_GUI_SYN_N); break;
    }
    // The last run is still held in the sink and would be lost without this.
    out.flush();
}

// ---- measuring and layout ----

/* The end of the piece starting at start: at most 511 bytes, cut before a
 * UTF-8 continuation byte. */
static size_t piece_end(const char *text, size_t start, size_t n)
{
    // If a two-byte character occupies bytes 510 and 511, the cut moves from 511 back to 510.
    // Stopping at start + 1 makes each piece at least one byte long even in a row of stray
    // continuation bytes, so the loops that call this end.
    size_t end = n - start > PIECE_MAX ? start + PIECE_MAX : n;
    while (end < n && end > start + 1 && ((unsigned char)text[end] & 0xC0) == 0x80) end--;
    return end;
}

// Short pieces keep their width in the text cache slot, so repeated painting does not measure them
// again. Longer ones are measured each time. al_ref_buffer only refers to the bytes and copies
// nothing.
static float piece_width(const ALLEGRO_FONT *font, const char *text, size_t len)
{
    if (len == 0) return 0;
    if (len <= Q_GUI_TEXT_CACHE_MAX) {
        Q_GUI_TEXT_SLOT *slot = _text_cache_slot(font, text, len);
        if (!slot->width_valid) {
            ALLEGRO_USTR_INFO info;
            slot->width = (float)al_get_ustr_width(font, al_ref_buffer(&info, text, len));
            slot->width_valid = 1;
        }
        return slot->width;
    }
    ALLEGRO_USTR_INFO info;
    return (float)al_get_ustr_width(font, al_ref_buffer(&info, text, len));
}

float _text_width_n(const ALLEGRO_FONT *font, const char *text, size_t n)
{
    if (!font || !text) return 0;
    float w = 0;
    for (size_t at = 0; at < n;) {
        const size_t end = piece_end(text, at, n);
        w += piece_width(font, text + at, end - at);
        at = end;
    }
    return w;
}

/* The line's end without its carriage return. */
static size_t line_stop(const char *text, size_t start, size_t end)
{
    return end > start && text[end - 1] == '\r' ? end - 1 : end;
}

// Finds the widest line, which takes a pass over the whole text, so the result is kept until the
// text or the font changes. The width includes padding on both sides, or is 0 when there is
// nothing to show, and then no horizontal bar appears.
static void measure(Q_GUI_SYNTAXVIEW_DATA *yd, ALLEGRO_FONT *font, float pad)
{
    if (yd->width_valid && yd->width_font == font) return;
    float widest = 0;
    if (font && yd->text) {
        size_t start = 0;
        for (size_t i = 0; i <= yd->length; i++) {
            if (i < yd->length && yd->text[i] != '\n') continue;
            const size_t stop = line_stop(yd->text, start, i);
            const float w = _text_width_n(font, yd->text + start, stop - start);
            if (w > widest) widest = w;
            start = i + 1;
        }
    }
    yd->content_w = widest > 0 ? widest + 2 * pad : 0;
    yd->width_font = font;
    yd->width_valid = 1;
}

float q_gui_syntaxview_content_width(Q_GUI_CTX *ctx, int id)
{
    Q_GUI_WIDGET *wgt = syntax_widget(ctx, id);
    if (!wgt) return 0;
    Q_GUI_SYNTAXVIEW_DATA *yd = (Q_GUI_SYNTAXVIEW_DATA *)wgt->data;
    measure(yd, view_font(ctx, wgt), ctx->style.textarea_padding);
    return yd->content_w;
}

namespace {
// Computed afresh by layout for each paint and event that needs it; not stored in the widget.
struct SyntaxLayout {
    float r;    /* row height */
    float vw;   /* view width */
    int hbar;   /* the horizontal bar shows */
    int vbar;   /* the vertical bar shows */
    int v;      /* lines shown */
};
} // namespace

// Decides which bars show, where each can force the other. With height 100, padding 4, rows of 18
// and bars of 12, 5 lines fit without a horizontal bar but only 4 with one. A text of 5 lines that
// is too wide therefore gets both. Line count and width are brought up to date on the way.
static void layout(Q_GUI_SYNTAXVIEW_DATA *yd, const Q_GUI_WIDGET *wgt, ALLEGRO_FONT *font, const Q_GUI_STYLE *st,
                   SyntaxLayout *out)
{
    const float pad = st->textarea_padding, S = st->scrollbar_size;
    out->r = font ? (float)al_get_font_line_height(font) + 2 : 18;
    scan_lines(yd);
    measure(yd, font, pad);
    int V = (int)floorf((wgt->h - 2 * pad) / out->r);
    // At least one line counts as shown even in a view too low for it, so the scroll arithmetic
    // does not meet a zero.
    if (V < 1) V = 1;
    out->vbar = V < yd->line_count;
    out->vw = out->vbar ? wgt->w - S : wgt->w;
    // One pixel of excess is tolerated before a bar takes up a row's space.
    out->hbar = yd->content_w > out->vw + 1;
    if (out->hbar) {
        V = (int)floorf((wgt->h - S - 2 * pad) / out->r);
        if (V < 1) V = 1;
        // The horizontal bar has just reduced the rows. The narrower width needs no second look at
        // hbar, which is already set.
        if (!out->vbar && V < yd->line_count) {
            out->vbar = 1;
            out->vw = wgt->w - S;
        }
    }
    out->v = V;
}

// The last page stays full: with 10 lines and 4 visible the highest first line is 6. A text
// shorter than the view stays at 0.
static int clamp_first(int first, int count, int visible)
{
    int top = count - visible;
    if (top < 0) top = 0;
    return first < 0 ? 0 : first > top ? top : first;
}

static float clamp_scroll_x(float sx, float content_w, float vw)
{
    float top = content_w - vw;
    // Written as a negated comparison so that NaN also ends up as 0, here and on the next line.
    if (!(top > 0)) top = 0;
    if (!(sx > 0)) return 0;
    return sx > top ? top : sx;
}

void q_gui_syntaxview_scroll_to(Q_GUI_CTX *ctx, int id, int offset)
{
    Q_GUI_WIDGET *wgt = syntax_widget(ctx, id);
    if (!wgt) return;
    Q_GUI_SYNTAXVIEW_DATA *yd = (Q_GUI_SYNTAXVIEW_DATA *)wgt->data;
    if (!yd->text) return;
    const size_t at = (size_t)clamp_offset(yd, offset);
    int c = 0;
    size_t s = 0;
    for (size_t i = 0; i < at; i++)
        if (yd->text[i] == '\n') {
            c++;
            s = i + 1;
        }
    ALLEGRO_FONT *font = view_font(ctx, wgt);
    SyntaxLayout L;
    layout(yd, wgt, font, &ctx->style, &L);
    yd->first_line = clamp_first(c - L.v / 2, yd->line_count, L.v);
    if (L.hbar) {
        const float pad = ctx->style.textarea_padding;
        const float px = _text_width_n(font, yd->text + s, at - s);
        float iw = L.vw - 2 * pad;
        if (iw < 1) iw = 1;
        // The horizontal position changes only when the offset lies outside the view, and then
        // puts it a third of the way in: at 900 with a width of 300, scroll_x becomes 800.
        if (px < yd->scroll_x || px > yd->scroll_x + iw) yd->scroll_x = px - iw / 3;
        yd->scroll_x = clamp_scroll_x(yd->scroll_x, yd->content_w, L.vw);
    }
}

// ---- painting ----

namespace {
// State carried from run to run while one line is drawn; draw_run receives it as its user pointer.
struct LinePen {
    const char *line;
    const ALLEGRO_FONT *font;
    const Q_GUI_THEME *theme;
    float x, y;        /* pen */
    float left, right; /* the view's edges */
    int done;          /* the pen passed the right edge */
};

ALLEGRO_COLOR run_colour(const Q_GUI_THEME *th, int colour)
{
    switch (colour) {
    case Q_GUI_SYN_K: return th->border_active;
    case Q_GUI_SYN_P: return th->border_hover;
    case Q_GUI_SYN_T: return th->text_active;
    // The diff colours are fixed and do not follow the theme; the others borrow theme colours made
    // for borders and text.
    case Q_GUI_SYN_HUNK: return al_map_rgb(96, 148, 200);
    case Q_GUI_SYN_ADD: return al_map_rgb(64, 160, 72);
    case Q_GUI_SYN_DEL: return al_map_rgb(200, 72, 72);
    default: return th->text_normal;
    }
}

void draw_run(int start, int end, int colour, void *user)
{
    LinePen *pen = (LinePen *)user;
    // The highlighter cannot be stopped midway, so runs past the right edge still arrive;
    // returning here spares measuring them.
    if (pen->done) return;
    const ALLEGRO_COLOR c = run_colour(pen->theme, colour);
    const char *text = pen->line + start;
    const size_t n = (size_t)(end - start);
    for (size_t at = 0; at < n;) {
        const size_t stop = piece_end(text, at, n);
        const float w = piece_width(pen->font, text + at, stop - at);
        // Pieces left of the view are not drawn but still have to advance the pen, or the visible
        // text would shift left.
        if (pen->x + w >= pen->left && pen->x <= pen->right) {
            ALLEGRO_USTR_INFO info;
            al_draw_ustr(pen->font, c, pen->x, pen->y, 0, al_ref_buffer(&info, text + at, stop - at));
        }
        pen->x += w;
        at = stop;
        if (pen->x > pen->right) {
            pen->done = 1;
            return;
        }
    }
}

/* The width of the line's bytes [0, n), measured only until it passes limit. */
float width_until(const ALLEGRO_FONT *font, const char *line, size_t n, float limit)
{
    float w = 0;
    // The result can exceed limit by up to one piece; that part lies outside the view and is
    // clipped.
    for (size_t at = 0; at < n && w <= limit;) {
        const size_t stop = piece_end(line, at, n);
        w += piece_width(font, line + at, stop - at);
        at = stop;
    }
    return w;
}
} // namespace

// Paints background, selection, text and bars in that order. It also writes back the clamped
// scroll positions, since setters and resizing can leave them out of range.
void _draw_syntaxview(Q_GUI_WIDGET *wgt, float ox, float oy, ALLEGRO_FONT *default_font, const Q_GUI_STYLE *style,
                      float)
{
    Q_GUI_SYNTAXVIEW_DATA *yd = (Q_GUI_SYNTAXVIEW_DATA *)wgt->data;
    if (!yd || !style) return;
    const Q_GUI_THEME *th = &wgt->theme;
    ALLEGRO_FONT *font = wgt->font ? wgt->font : default_font;
    const float X = ox + wgt->x, Y = oy + wgt->y, W = wgt->w, H = wgt->h;
    const float pad = style->textarea_padding, S = style->scrollbar_size;
    SyntaxLayout L;
    layout(yd, wgt, font, style, &L);
    yd->scroll_x = clamp_scroll_x(yd->scroll_x, yd->content_w, L.vw);
    al_draw_filled_rectangle(X, Y, X + W, Y + H, th->bg_normal);
    al_draw_rectangle(X, Y, X + W, Y + H, th->border_normal, _device_px(th->border_thickness));
    yd->first_line = clamp_first(yd->first_line, yd->line_count, L.v);
    if (!yd->text || !font) return;

    int cx0, cy0, cw0, ch0;
    al_get_clipping_rectangle(&cx0, &cy0, &cw0, &ch0);
    // The clip leaves out the strips of the bars, so text cannot run under them; the bars are
    // drawn after the old clip is restored.
    _clip_to_rect((int)floorf(X), (int)floorf(Y), (int)ceilf(W - (L.vbar ? S : 0)), (int)ceilf(H - (L.hbar ? S : 0)));

    /* the first line shown and where the visible lines start */
    size_t start = 0;
    // Walks to the first shown line without a line index. A start of length + 1 means there are no
    // more lines, while start == length is still valid: it is the empty line after a final
    // newline.
    for (int line = 0; line < yd->first_line && start <= yd->length; line++) {
        const char *nl = (const char *)memchr(yd->text + start, '\n', yd->length - start);
        start = nl ? (size_t)(nl - yd->text) + 1 : yd->length + 1;
    }
    const float x0 = X + pad - yd->scroll_x, right = X + L.vw;
    const int has_sel = yd->sel_anchor >= 0 && yd->sel_end >= 0 && yd->sel_anchor != yd->sel_end;
    size_t lo = 0, hi = 0;
    if (has_sel) {
        lo = (size_t)(yd->sel_anchor < yd->sel_end ? yd->sel_anchor : yd->sel_end);
        hi = (size_t)(yd->sel_anchor < yd->sel_end ? yd->sel_end : yd->sel_anchor);
        if (lo > yd->length) lo = yd->length;
        if (hi > yd->length) hi = yd->length;
    }
    // Widths below count from the start of the line's text, so the scrolled-away part is added to
    // the view width. Beyond this sum nothing is visible.
    const float limit = yd->scroll_x + L.vw;
    size_t at = start;
    // The selection has its own pass before the text, because its rectangles must lie under the
    // glyphs and cannot be mixed into held bitmap drawing.
    if (has_sel) {
        for (int i = 0; i < L.v && at <= yd->length; i++) {
            const char *nl = (const char *)memchr(yd->text + at, '\n', yd->length - at);
            const size_t end = nl ? (size_t)(nl - yd->text) : yd->length;
            const size_t stop = line_stop(yd->text, at, end);
            // The part of the selection within this line. It is empty on blank lines, and a
            // selected line break is not marked.
            const size_t a = lo > at ? lo : at, b = hi < stop ? hi : stop;
            if (a < b) {
                const float top = Y + pad + i * L.r;
                const float xa = x0 + width_until(font, yd->text + at, a - at, limit);
                const float xb = x0 + width_until(font, yd->text + at, b - at, limit);
                al_draw_filled_rectangle(xa, top, xb, top + L.r, th->selection_color);
            }
            at = end + 1;
        }
    }
    al_hold_bitmap_drawing(true);
    at = start;
    for (int i = 0; i < L.v && at <= yd->length; i++) {
        const char *nl = (const char *)memchr(yd->text + at, '\n', yd->length - at);
        const size_t end = nl ? (size_t)(nl - yd->text) : yd->length;
        const size_t stop = line_stop(yd->text, at, end);
        LinePen pen = {yd->text + at, font, th, x0, Y + pad + i * L.r, X, right, 0};
        // The index is that of the whole text, not of the screen, so HTTP lines are still told
        // apart from the body after scrolling.
        _syntax_line_runs(yd->mode, yd->text + at, (int)(stop - at), yd->first_line + i, yd->header_end, draw_run,
                          &pen);
        at = end + 1;
    }
    al_hold_bitmap_drawing(false);
    al_set_clipping_rectangle(cx0, cy0, cw0, ch0);
    if (L.vbar)
        _draw_widget_vscroll_items(X, Y, W, H - (L.hbar ? S : 0), yd->line_count, L.v, yd->first_line, &wgt->zone_a,
                                   style, th);
    if (L.hbar) _draw_widget_hscroll(X, Y + H - S, L.vw, yd->content_w, yd->scroll_x, &wgt->zone_b, style, th);
}

// ---- hit test ----

int _syntaxview_offset_at(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, float ox, float oy, float px, float py)
{
    // Turns a pointer position into a byte offset. The row height has to match the one in layout,
    // or clicks would land on other lines than those painted.
    Q_GUI_SYNTAXVIEW_DATA *yd = (Q_GUI_SYNTAXVIEW_DATA *)wgt->data;
    ALLEGRO_FONT *font = view_font(ctx, wgt);
    if (!yd || !yd->text || !font) return 0;
    const float pad = ctx->style.textarea_padding;
    const float r = (float)al_get_font_line_height(font) + 2;
    scan_lines(yd);
    float dy = py - (oy + wgt->y + pad);
    // A point above the text counts as the first shown line, so a drag upwards out of the view
    // selects up to there.
    if (dy < 0) dy = 0;
    const long line = (long)(dy / r) + yd->first_line;
    if (line >= yd->line_count) return (int)yd->length;
    size_t s = 0;
    for (long k = 0; k < line; k++) {
        const char *nl = (const char *)memchr(yd->text + s, '\n', yd->length - s);
        if (!nl) return (int)yd->length;
        s = (size_t)(nl - yd->text) + 1;
    }
    const char *nl = (const char *)memchr(yd->text + s, '\n', yd->length - s);
    const size_t e = line_stop(yd->text, s, nl ? (size_t)(nl - yd->text) : yd->length);
    const float x = px - (ox + wgt->x + pad) + yd->scroll_x;
    if (x <= 0) return (int)s;
    size_t pos = s;
    float acc = 0;
    // On a long line whole pieces are skipped first. The loop below measures from pos again for
    // each further byte, which would be slow over the full line.
    if (e - s >= 512) {
        while (pos < e) {
            const size_t stop = piece_end(yd->text, pos, e);
            const float w = piece_width(font, yd->text + pos, stop - pos);
            if (acc + w >= x) break;
            acc += w;
            pos = stop;
        }
    }
    float prev = acc;
    for (size_t k = pos + 1; k <= e; k++) {
        const float w = acc + _text_width_n(font, yd->text + pos, k - pos);
        // Picks the nearer edge of the character hit. With edges at 20 and 30, x = 24 gives the
        // left one and x = 25 the right one, as a tie goes right.
        if (w >= x) return (int)(w - x <= x - prev ? k : k - 1);
        prev = w;
    }
    return (int)e;
}

// ---- events ----

/* The label holding a selection loses it. */
static void drop_label_selection(Q_GUI_CTX *ctx)
{
    // Labels and syntax views share one visible selection, so a press in a view has to clear the
    // label's first.
    if (ctx->label_sel_owner < 0) return;
    Q_GUI_WIDGET *lw = q_gui_get_widget(ctx, ctx->label_sel_owner);
    if (lw && lw->kind == Q_GUI_KIND_LABEL && lw->data) {
        Q_GUI_LABEL_DATA *ld = (Q_GUI_LABEL_DATA *)lw->data;
        ld->sel_start = ld->sel_end = -1;
        ld->selecting = 0;
    }
    ctx->label_sel_owner = -1;
}

static void hscroll_to(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, Q_GUI_SYNTAXVIEW_DATA *yd, const SyntaxLayout *L,
                       const Q_GUI_POINTER *p)
{
    int valid = 0;
    float v = _thumb_map(p->x - (p->ox + wgt->x), L->vw, L->vw, yd->content_w, ctx->style.scrollbar_thumb_min, &valid);
    // When _thumb_map reports no valid position, scroll_x stays as it was.
    if (valid) yd->scroll_x = v;
}

static void vscroll_to(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, Q_GUI_SYNTAXVIEW_DATA *yd, const SyntaxLayout *L,
                       const Q_GUI_POINTER *p)
{
    // The vertical track ends where the horizontal bar begins, matching the height given to the
    // painter's bar.
    const float track = wgt->h - (L->hbar ? ctx->style.scrollbar_size : 0);
    yd->first_line =
        _thumb_map_rows(p->y - (p->oy + wgt->y), track, L->v, yd->line_count, ctx->style.scrollbar_thumb_min);
}

// Starts a bar drag or a text selection. Selections elsewhere are dropped first, even if the view
// has no text. This view's own selection survives a press on a bar and is replaced only by a press
// in the text.
static int syntax_press(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, const Q_GUI_POINTER *p)
{
    Q_GUI_SYNTAXVIEW_DATA *yd = (Q_GUI_SYNTAXVIEW_DATA *)wgt->data;
    if (!yd) return 0;
    drop_label_selection(ctx);
    if (ctx->syntax_sel_owner != wgt->id) _syntax_selection_drop(ctx);
    ALLEGRO_FONT *font = view_font(ctx, wgt);
    if (!yd->text || !font) return 0;
    SyntaxLayout L;
    layout(yd, wgt, font, &ctx->style, &L);
    const float t = ctx->style.scrollbar_size;
    const float left = p->ox + wgt->x, top = p->oy + wgt->y;
    // The bottom strip is tested first, so the corner where both bars meet belongs to the
    // horizontal one. hbar_drag remembers the choice, and captured routes the following moves to
    // syntax_capture_drag.
    if (L.hbar && p->y >= top + wgt->h - t) {
        hscroll_to(ctx, wgt, yd, &L, p);
        yd->hbar_drag = 1;
        ctx->captured = wgt->id;
        return 0;
    }
    if (yd->line_count > L.v && p->x >= left + wgt->w - t) {
        vscroll_to(ctx, wgt, yd, &L, p);
        ctx->captured = wgt->id;
        return 0;
    }
    // Both ends start at the same offset, so a click without a drag leaves an empty selection,
    // which selected_copy treats as none.
    yd->sel_anchor = yd->sel_end = _syntaxview_offset_at(ctx, wgt, p->ox, p->oy, p->x, p->y);
    yd->selecting = 1;
    ctx->syntax_sel_owner = wgt->id;
    return 0;
}

static void syntax_drag(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, const Q_GUI_POINTER *p)
{
    Q_GUI_SYNTAXVIEW_DATA *yd = (Q_GUI_SYNTAXVIEW_DATA *)wgt->data;
    // Only the end moves; the anchor stays where the press was, so the end may come before it.
    if (yd && yd->selecting) yd->sel_end = _syntaxview_offset_at(ctx, wgt, p->ox, p->oy, p->x, p->y);
}

static int syntax_release(Q_GUI_CTX *, Q_GUI_WIDGET *wgt, const Q_GUI_POINTER *, int)
{
    Q_GUI_SYNTAXVIEW_DATA *yd = (Q_GUI_SYNTAXVIEW_DATA *)wgt->data;
    if (yd) yd->selecting = 0;
    return 0;
}

static void syntax_capture_drag(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, const Q_GUI_POINTER *p)
{
    Q_GUI_SYNTAXVIEW_DATA *yd = (Q_GUI_SYNTAXVIEW_DATA *)wgt->data;
    if (!yd) return;
    // Laid out anew for each move, because the text or size may have changed since the press.
    SyntaxLayout L;
    layout(yd, wgt, view_font(ctx, wgt), &ctx->style, &L);
    if (yd->hbar_drag)
        hscroll_to(ctx, wgt, yd, &L, p);
    else if (yd->line_count > L.v)
        vscroll_to(ctx, wgt, yd, &L, p);
}

static void syntax_capture_end(Q_GUI_CTX *, Q_GUI_WIDGET *wgt)
{
    Q_GUI_SYNTAXVIEW_DATA *yd = (Q_GUI_SYNTAXVIEW_DATA *)wgt->data;
    // Clearing hbar_drag matters for the next capture: left set, a vertical drag would move the
    // text sideways.
    if (yd) {
        yd->hbar_drag = 0;
        yd->selecting = 0;
    }
}

// Returns 0 when nothing is selected. The copy is freed after the clipboard call, so only the text
// itself has to be handed over by then.
static int syntax_copy(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt)
{
    Q_GUI_SYNTAXVIEW_DATA *yd = (Q_GUI_SYNTAXVIEW_DATA *)wgt->data;
    if (!yd) return 0;
    char *sel = selected_copy(yd);
    if (!sel) return 0;
    _qgui_clip_set(ctx->input_display ? ctx->input_display : ctx->display, 0, sel);
    free(sel);
    return 1;
}

static int syntax_select_all(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt)
{
    Q_GUI_SYNTAXVIEW_DATA *yd = (Q_GUI_SYNTAXVIEW_DATA *)wgt->data;
    if (!yd) return 0;
    q_gui_syntaxview_select_all(ctx, wgt->id);
    // Comes after the selection is set, since it takes only the context and has to find the new
    // selection there.
    _qgui_publish_primary_selection(ctx);
    return 1;
}

static int syntax_wheel(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, const Q_GUI_POINTER *p, int dz, int dw)
{
    Q_GUI_SYNTAXVIEW_DATA *yd = (Q_GUI_SYNTAXVIEW_DATA *)wgt->data;
    if (!yd) return 1;
    SyntaxLayout L;
    layout(yd, wgt, view_font(ctx, wgt), &ctx->style, &L);
    const float step = ctx->style.scroll_step, t = ctx->style.scrollbar_size;
    if (L.hbar) {
        float hs = yd->scroll_x;
        int horizontal = 0;
        if (dz != 0 && dw != 0) {
            hs += dw * step;
            horizontal = 1;
        }
        // Over the horizontal bar the ordinary wheel scrolls sideways: with dz 1 and a step of 20,
        // scroll_x falls by 20, down to 0 at the least.
        if (p->y >= p->oy + wgt->y + wgt->h - t) {
            hs -= dz * step;
            horizontal = 1;
        }
        if (horizontal) {
            yd->scroll_x = clamp_scroll_x(hs, yd->content_w, L.vw);
            return 1;
        }
    }
    yd->first_line = clamp_first(yd->first_line - dz, yd->line_count, L.v);
    return 1;
}

static Q_GUI_KIND_EVENTS syntax_hooks(void)
{
    // Hooks that are not set below stay null through this initialiser.
    Q_GUI_KIND_EVENTS k = {};
    k.press = syntax_press;
    k.drag = syntax_drag;
    k.release = syntax_release;
    k.capture_drag = syntax_capture_drag;
    k.capture_end = syntax_capture_end;
    k.wheel = syntax_wheel;
    k.copy = syntax_copy;
    k.select_all = syntax_select_all;
    return k;
}
const Q_GUI_KIND_EVENTS _syntaxview_events = syntax_hooks();
