/* q_markdown_inline: the inline parser (escapes, code spans, images, links,
 * web addresses, strikethrough, emphasis) and the link-safety rule.
 *
 * One left-to-right scan per call; nested constructs parse their content
 * again with the combined flags, at most 16 levels deep. Span lists hold at
 * most 2048 spans; memory exhaustion drops the span being made. */
#include <cstdlib>
#include <cstring>
#include <string>

#include "q_markdown.h"

// Line feed is left out, so scans that must stop at a line end test for '\n' themselves.
static int is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

// Bytes from 128 up count as word bytes, so every byte of a multi-byte UTF-8 letter behaves like a
// letter. The underscore is not a word byte, which the emphasis rules rely on.
static int is_word(char c)
{
    // Where char is signed, a byte such as 0xC3 is negative and would fail the test against 128
    // without this cast.
    unsigned char u = (unsigned char)c;
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u >= 128;
}

static int is_punct(char c)
{
    // strchr also matches the terminating NUL of its string, so a zero byte has to be excluded
    // first.
    return c != 0 && strchr("\"!#$%&'()*+,-./:;<=>?@[\\]^_`{|}~", c) != NULL;
}

static int lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? c + 32 : c;
}

/* Length of the web prefix at text ("http://" 7, "https://" 8), or 0. */
static size_t web_prefix(const char *text, size_t length)
{
    // Seven bytes is the shortest prefix, and having them makes the reads of text[0] to text[4]
    // valid.
    if (length < 7) return 0;
    if (lower(text[0]) != 'h' || lower(text[1]) != 't' || lower(text[2]) != 't' ||
        lower(text[3]) != 'p')
        return 0;
    size_t k = 4;
    if (lower(text[k]) == 's') k++;
    // With an 's' the prefix needs one byte more: "https:/" passes the first length test, but k is
    // 5 and 8 bytes are needed here.
    if (length < k + 3) return 0;
    if (text[k] != ':' || text[k + 1] != '/' || text[k + 2] != '/') return 0;
    return k + 3;
}

int q_markdown_url_is_web(const char *text, size_t length)
{
    if (!text) return 0;
    return web_prefix(text, length) > 0;
}

int q_markdown_url_is_safe(const char *text, size_t length)
{
    // The length is tested before the pointer, so NULL with length 0 counts as an empty address
    // and returns 1.
    if (length == 0) return 1;
    if (!text) return 0;
    for (size_t i = 0; i < length; i++) {
        unsigned char c = (unsigned char)text[i];
        // Browsers commonly read a backslash as a slash, so "/\host" could otherwise pass as a
        // path yet lead to another host.
        if (c < 32 || c == 127 || c == '\\') return 0;
    }
    // Eight bytes means "mailto:" plus at least one byte after it.
    if (length >= 8) {
        const char *m = "mailto:";
        size_t k = 0;
        while (k < 7 && lower(text[k]) == m[k]) k++;
        if (k == 7) return 1;
    }
    // A leading "//" names another host under the current scheme, so it is not a relative path.
    if (length >= 2 && text[0] == '/' && text[1] == '/') return 0;
    // A ':' before the first '/', '?' or '#' ends a scheme name. "javascript:x" returns 0, while
    // "a/b:c" returns 1 at the slash.
    for (size_t i = 0; i < length; i++) {
        if (text[i] == '/' || text[i] == '?' || text[i] == '#') return 1;
        if (text[i] == ':') return 0;
    }
    return 1;
}

/* The link-safety rule for explicit link and image targets. */
static int target_ok(const char *t, size_t n, int options)
{
    if (web_prefix(t, n)) return 1;
    // Without the relative-links option only web addresses pass; "mailto:" needs the option too.
    return (options & Q_MARKDOWN_OPT_RELATIVE_LINKS) && q_markdown_url_is_safe(t, n);
}

// The caller owns the copy and must free it. Zero bytes give an empty string, so NULL means only
// that memory ran out.
static char *copy_bytes(const char *s, size_t n)
{
    char *c = (char *)malloc(n + 1);
    if (!c) return NULL;
    if (n) memcpy(c, s, n);
    c[n] = 0;
    return c;
}

/* Appends one span; dropped when the list is full or memory runs out. */
static void add_span(Q_MARKDOWN_SPANS *list, const char *text, size_t n, const char *url,
                     size_t url_n, uint32_t flags)
{
    if (list->count >= Q_MARKDOWN_MAX_SPANS) return;
    /* the capacity is implicit: 4, then doubled each time count reaches a
     * power of two of 4 or more; only this function grows span lists */
    size_t count = list->count;
    // Count 0 allocates 4 places, count 4 grows to 8 and count 8 to 16. Counts 1 and 2 are powers
    // of two as well, but still fit in the first 4, hence the lower bound.
    if (count == 0 || (count >= 4 && (count & (count - 1)) == 0)) {
        size_t cap = count ? count * 2 : 4;
        Q_MARKDOWN_SPAN *grown = (Q_MARKDOWN_SPAN *)realloc(list->spans, cap * sizeof(Q_MARKDOWN_SPAN));
        if (!grown) return;
        // Stored at once because realloc may have moved the array. If a copy below fails, count
        // stays unchanged and the list remains valid.
        list->spans = grown;
    }
    char *t = copy_bytes(text, n);
    if (!t) return;
    char *u = NULL;
    if (url) {
        u = copy_bytes(url, url_n);
        if (!u) {
            free(t);
            return;
        }
    }
    list->spans[count].text = t;
    list->spans[count].url = u;
    list->spans[count].flags = flags;
    list->count = count + 1;
}

/* The shape "[text](target)" with the '[' at open: the first ']' decides,
 * a '(' must follow at once and the target runs to the first ')' (found)
 * or blank or line feed (no shape). Sets the close bracket and the ')'. */
static int bracket_shape(const char *s, size_t len, size_t open, size_t *close, size_t *paren)
{
    // Neither nested brackets nor backslashes are considered: "[a[b](x)" opened at 0 closes at 4,
    // with the label "a[b".
    size_t c = open + 1;
    while (c < len && s[c] != ']') c++;
    if (c >= len || c + 1 >= len || s[c + 1] != '(') return 0;
    size_t p = c + 2;
    while (p < len && s[p] != ')' && !is_blank(s[p]) && s[p] != '\n') p++;
    // The last test refuses an empty target, so "[a]()" is no link.
    if (p >= len || s[p] != ')' || p == c + 2) return 0;
    *close = c;
    *paren = p;
    return 1;
}

/* For '_': the first byte after position k that is not '_' is no word byte. */
static int underscore_closes(const char *s, size_t len, size_t k)
{
    while (k < len && s[k] == '_') k++;
    // The end of the slice also closes. In "_a_b" the second underscore is followed by a word byte
    // and does not.
    return k >= len || !is_word(s[k]);
}

// Literal bytes collect in pending while the rules are tried in order at each position. A match
// flushes pending, adds a span or parses its content again, then jumps past the construct. A rule
// that fails lets the byte fall through to the later rules and finally into pending.
void q_markdown_parse_inline(Q_MARKDOWN_SPANS *list, const char *s, size_t len, int flags,
                             int depth, int options)
{
    if (!list || !s) return;
    std::string pending;
    uint32_t base = (uint32_t)flags;
    // Must run before any span is added or any nested call is made, or the text ahead of a
    // construct would land after it.
    auto flush = [&]() {
        if (!pending.empty()) add_span(list, pending.data(), pending.size(), NULL, 0, base);
        pending.clear();
    };
    size_t i = 0;
    while (i < len) {
        char c = s[i];
        // escapes
        if ((options & Q_MARKDOWN_OPT_ESCAPES) && c == '\\' && i + 1 < len && is_punct(s[i + 1])) {
            // The character goes straight to pending and past every rule, so an escaped '*' cannot
            // open emphasis here.
            pending += s[i + 1];
            i += 2;
            continue;
        }
        // code span
        if (c == '`') {
            size_t j = i + 1;
            while (j < len && s[j] != '`') j++;
            // An empty pair of backticks makes no span; its backticks stay as text.
            if (j < len && j > i + 1) {
                flush();
                add_span(list, s + i + 1, j - i - 1, NULL, 0, base | Q_MARKDOWN_SPAN_CODE);
                i = j + 1;
                continue;
            }
            pending += c;
            i++;
            continue;
        }
        // image
        size_t close, paren;
        // Tried before the link rule, which would otherwise take the bracket after a literal '!'.
        if ((options & Q_MARKDOWN_OPT_IMAGES) && c == '!' && i + 1 < len && s[i + 1] == '[' &&
            bracket_shape(s, len, i + 1, &close, &paren)) {
            flush();
            const char *t = s + close + 2;
            // In "![a](x)" close is 3 and paren is 6, so the target has 6 - 3 - 2 = 1 byte.
            size_t tn = paren - close - 2;
            int ok = target_ok(t, tn, options);
            // A refused target still yields an image span, only without an address.
            add_span(list, s + i + 2, close - i - 2, ok ? t : NULL, tn, base | Q_MARKDOWN_SPAN_IMAGE);
            i = paren + 1;
            continue;
        }
        // link
        if (c == '[' && bracket_shape(s, len, i, &close, &paren)) {
            flush();
            const char *t = s + close + 2;
            size_t tn = paren - close - 2;
            // The label is stored as it stands, without parsing markup inside it. A refused target
            // turns the whole source, brackets included, into plain text.
            if (target_ok(t, tn, options))
                add_span(list, s + i + 1, close - i - 1, t, tn, base | Q_MARKDOWN_SPAN_LINK);
            else
                add_span(list, s + i, paren + 1 - i, NULL, 0, base);
            i = paren + 1;
            continue;
        }
        // web addresses
        if (options & Q_MARKDOWN_OPT_AUTOLINKS) {
            if (c == '<') {
                size_t pre = web_prefix(s + i + 1, len - i - 1);
                if (pre) {
                    size_t k = i + 1;
                    while (k < len && s[k] != '>' && !is_blank(s[k]) && s[k] != '\n') k++;
                    if (k < len && s[k] == '>' && k - (i + 1) > pre) {
                        flush();
                        add_span(list, s + i + 1, k - i - 1, s + i + 1, k - i - 1,
                                 base | Q_MARKDOWN_SPAN_LINK);
                        i = k + 1;
                        continue;
                    }
                }
            }
            if ((c == 'h' || c == 'H') && (i == 0 || (!is_word(s[i - 1]) && s[i - 1] != '/'))) {
                size_t pre = web_prefix(s + i, len - i);
                if (pre) {
                    size_t k = i;
                    while (k < len && !is_blank(s[k]) && s[k] != '\n' && s[k] != '"' &&
                           s[k] != '<' && s[k] != '>' && s[k] != '`')
                        k++;
                    size_t n = k - i;
                    for (;;) {
                        if (n == 0) break;
                        char last = s[i + n - 1];
                        // Trailing sentence punctuation belongs to the text around the address.
                        // The NUL test is needed because strchr would match a zero byte.
                        if (last && strchr("!'*,.:;?_~\"", last)) {
                            n--;
                            continue;
                        }
                        if (last == ')') {
                            size_t open_n = 0, close_n = 0;
                            for (size_t m = 0; m < n; m++) {
                                if (s[i + m] == '(') open_n++;
                                if (s[i + m] == ')') close_n++;
                            }
                            if (close_n > open_n) {
                                n--;
                                continue;
                            }
                        }
                        break;
                    }
                    if (n > pre) {
                        flush();
                        add_span(list, s + i, n, s + i, n, base | Q_MARKDOWN_SPAN_LINK);
                        // The trimmed bytes are not skipped; the scan goes on with them as
                        // ordinary input.
                        i += n;
                        continue;
                    }
                }
            }
        }
        // strikethrough
        if ((options & Q_MARKDOWN_OPT_STRIKETHROUGH) && depth < Q_MARKDOWN_MAX_DEPTH && c == '~' &&
            i + 1 < len && s[i + 1] == '~') {
            // Starting one byte beyond the opening pair demands content, so "~~~~" is not struck.
            size_t k = i + 3;
            while (k + 1 < len && !(s[k] == '~' && s[k + 1] == '~')) k++;
            if (k + 1 < len) {
                flush();
                q_markdown_parse_inline(list, s + i + 2, k - i - 2, (int)(base | Q_MARKDOWN_SPAN_STRIKE),
                                        depth + 1, options);
                i = k + 2;
                continue;
            }
        }
        // emphasis
        if ((c == '*' || c == '_') && depth < Q_MARKDOWN_MAX_DEPTH && i + 1 < len) {
            // At the depth limit this whole step is skipped and the markers stay as text, which
            // bounds the recursion.
            int allowed = 1;
            if (c == '_') {
                // Steps back over the whole run of underscores, so both in "a__b" are judged by
                // the 'a' and neither can open.
                size_t r = i;
                while (r > 0 && s[r - 1] == '_') r--;
                if (r > 0 && is_word(s[r - 1])) allowed = 0;
            }
            if (allowed) {
                // The double marker is tried first. In "**a*" it finds no close and the single
                // form would be empty, so the first '*' becomes text and the second opens emphasis
                // around "a".
                if (s[i + 1] == c) {
                    size_t k = i + 2;
                    int found = 0;
                    for (; k + 1 < len; k++) {
                        if (s[k] == c && s[k + 1] == c &&
                            (c == '*' || underscore_closes(s, len, k + 2))) {
                            found = 1;
                            break;
                        }
                    }
                    if (found && k > i + 2) {
                        flush();
                        // The nested call sees only the content between the markers, and its spans
                        // carry the outer flags as well as the new one.
                        q_markdown_parse_inline(list, s + i + 2, k - i - 2,
                                                (int)(base | Q_MARKDOWN_SPAN_STRONG), depth + 1, options);
                        i = k + 2;
                        continue;
                    }
                }
                size_t j = i + 1;
                int found = 0;
                for (; j < len; j++) {
                    if (s[j] == c && (c == '*' || underscore_closes(s, len, j + 1))) {
                        found = 1;
                        break;
                    }
                }
                if (found && j > i + 1) {
                    flush();
                    q_markdown_parse_inline(list, s + i + 1, j - i - 1,
                                            (int)(base | Q_MARKDOWN_SPAN_EMPHASIS), depth + 1, options);
                    i = j + 1;
                    continue;
                }
            }
        }
        pending += c;
        i++;
    }
    flush();
}
