/* q_markdown: the block parser and the document's plain text.
 *
 * Sections: lines, line tests, blocks, the block loop, plain text, markup
 * test. The parser is line based: the text is copied with line ends made
 * uniform, cut into a line table, and each step of the block loop consumes
 * one or more lines. Limits (1024 blocks, 1024 items or cells, 32 columns,
 * 16 nesting levels) drop content silently; the lines are still consumed. */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "q_markdown.h"

// ---- lines ----

struct MD_LINE {
    // Points into the parser's own copy of the text, so a line is valid only until
    // q_markdown_parse frees that copy.
    const char *s; /* line start (after the leading blanks under nesting) */
    size_t n;      /* bytes from s to the line's end */
    int col;       /* indentation column (nesting option; else 0) */
    // Counts characters, not columns: one tab is 1 here but up to 4 in col. parse_fence steps back
    // over these characters to restore a code line's indentation.
    size_t lead;   /* leading blank characters taken off */
};

// State of one parse, kept on the stack of q_markdown_parse. The parse_* functions take the index
// of their first line and return the index of the first line they did not consume, which is always
// larger, so the block loop ends.
struct MD_PARSER {
    MD_LINE *lines;
    size_t count;
    int options;
    // Strictly increasing from bottom to top: the block loop pops each column that is not smaller
    // than the current line's before a list can push its own.
    int stack[16]; /* indentation columns of enclosing lists */
    int sp;
    Q_MARKDOWN_DOC *doc;
};

static int is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

// An empty line counts as blank too, since the loop then finds nothing to object to.
static int is_blank_line(const MD_LINE *l)
{
    for (size_t i = 0; i < l->n; i++)
        if (!is_blank(l->s[i])) return 0;
    return 1;
}

static int is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// ---- line tests ----

static int heading_level(const MD_LINE *l, int options)
{
    if (!(options & Q_MARKDOWN_OPT_HEADINGS)) return 0;
    size_t k = 0;
    while (k < l->n && l->s[k] == '#') k++;
    // The run of '#' must be followed by a space on the same line, so "#" alone, "#x" and seven
    // '#' are ordinary text, while "## " is a level 2 heading with no text.
    if (k < 1 || k > 6 || k >= l->n || l->s[k] != ' ') return 0;
    return (int)k;
}

/* Cuts a table row into at most 32 cells (untrimmed ranges). */
static size_t split_row(const char *s, size_t n, const char **cell, size_t *cell_n)
{
    size_t a = 0, b = n;
    while (a < b && is_blank(s[a])) a++;
    // One outer pipe is taken off each end, so "| a | b |" and "a | b" both give two cells. An
    // empty cell at an edge needs its own pipe: "|| b |" gives an empty first cell.
    if (a < b && s[a] == '|') a++;
    while (b > a && is_blank(s[b - 1])) b--;
    if (b > a && s[b - 1] == '|') b--;
    size_t count = 0, start = a;
    // Running to i == b closes the last cell, which has no pipe after it. Even an empty range
    // therefore yields one empty cell, and cells past the 32nd are left out.
    for (size_t i = a; i <= b && count < Q_MARKDOWN_MAX_COLUMNS; i++) {
        if (i == b || s[i] == '|') {
            cell[count] = s + start;
            cell_n[count] = i - start;
            count++;
            start = i + 1;
        }
    }
    return count;
}

static void trim_range(const char **s, size_t *n)
{
    while (*n && is_blank(**s)) {
        (*s)++;
        (*n)--;
    }
    while (*n && is_blank((*s)[*n - 1])) (*n)--;
}

/* Alignment of a delimiter cell (0 left, 1 centre, 2 right) or -1 when the
 * cell is no delimiter. */
static int delimiter_cell(const char *s, size_t n)
{
    // Works on local copies of the range, so the caller's cell is not changed. Examples: ":--" and
    // "---" give 0, ":-:" gives 1, "--:" gives 2; ":" or an empty cell gives -1 because at least
    // one dash is needed.
    trim_range(&s, &n);
    size_t i = 0;
    int left = 0, right = 0;
    if (i < n && s[i] == ':') {
        left = 1;
        i++;
    }
    size_t dashes = 0;
    while (i < n && s[i] == '-') {
        dashes++;
        i++;
    }
    if (i < n && s[i] == ':') {
        right = 1;
        i++;
    }
    if (dashes == 0 || i != n) return -1;
    return (left && right) ? 1 : right ? 2 : 0;
}

// One cell that is no delimiter rejects the whole row. The row needs no pipe of its own: "---" is
// a valid delimiter row for a one-column table.
static int is_delimiter_row(const MD_LINE *l)
{
    const char *cell[Q_MARKDOWN_MAX_COLUMNS];
    size_t cell_n[Q_MARKDOWN_MAX_COLUMNS];
    size_t count = split_row(l->s, l->n, cell, cell_n);
    if (count == 0) return 0;
    for (size_t i = 0; i < count; i++)
        if (delimiter_cell(cell[i], cell_n[i]) < 0) return 0;
    return 1;
}

// Looks one line ahead: a header is only a header when a delimiter row follows, so the last line
// of a text cannot start a table. parse_table relies on this when it reads line li + 1 without a
// bounds check.
static int table_starts(const MD_PARSER *p, size_t li)
{
    if (!(p->options & Q_MARKDOWN_OPT_TABLES)) return 0;
    const MD_LINE *l = &p->lines[li];
    if (!memchr(l->s, '|', l->n) || li + 1 >= p->count) return 0;
    return is_delimiter_row(&p->lines[li + 1]);
}

// Blanks may stand between the marks, so "- - -" passes this test and is_bullet alike. The block
// loop asks for a rule first, which makes such a line a rule when it starts a block.
static int is_rule(const MD_LINE *l, int options)
{
    if (!(options & Q_MARKDOWN_OPT_RULES)) return 0;
    size_t i = 0;
    while (i < l->n && is_blank(l->s[i])) i++;
    if (i >= l->n) return 0;
    char c = l->s[i];
    if (c != '*' && c != '-' && c != '_') return 0;
    int count = 0;
    for (; i < l->n; i++) {
        if (l->s[i] == c)
            count++;
        else if (!is_blank(l->s[i]))
            return 0;
    }
    return count >= 3;
}

/* Length of a fence run (3 or more '`' or '~' at the line start), or 0. */
static size_t fence_run(const MD_LINE *l)
{
    if (l->n < 3 || (l->s[0] != '`' && l->s[0] != '~')) return 0;
    size_t k = 0;
    while (k < l->n && l->s[k] == l->s[0]) k++;
    return k >= 3 ? k : 0;
}

static int is_bullet(const MD_LINE *l)
{
    return l->n > 1 && (l->s[0] == '-' || l->s[0] == '*') && is_blank(l->s[1]);
}

/* Offset after "digits." of an ordered-list line, or 0. */
static size_t ordered_marker(const MD_LINE *l)
{
    size_t k = 0;
    while (k < l->n && is_digit(l->s[k])) k++;
    // A blank must follow the dot, so "3.14" and a bare "3." are not list items. For "12. x" k
    // stops at 2 and the result is 3, the offset of the blank after the dot.
    if (k == 0 || k + 1 >= l->n || l->s[k] != '.' || !is_blank(l->s[k + 1])) return 0;
    return k + 1;
}

// Tells whether a line starts a construct of its own and so ends the paragraph, list item or table
// above it. It has to cover each construct the block loop knows; one missing here would be
// swallowed as text by a paragraph directly above it.
static int interrupts(const MD_PARSER *p, size_t li)
{
    const MD_LINE *l = &p->lines[li];
    return heading_level(l, p->options) || table_starts(p, li) || is_rule(l, p->options) ||
           (l->n && l->s[0] == '>') || fence_run(l) || is_bullet(l) || ordered_marker(l);
}

// ---- blocks ----

static void free_spans(Q_MARKDOWN_SPANS *spans)
{
    for (size_t i = 0; i < spans->count; i++) {
        free(spans->spans[i].text);
        free(spans->spans[i].url);
    }
    free(spans->spans);
    spans->spans = NULL;
    spans->count = 0;
}

// Works for each block type without looking at it: fields a type does not use are zero, and
// free(NULL) does nothing. The final clearing leaves no stale pointers in the caller's block.
static void free_block(Q_MARKDOWN_BLOCK *b)
{
    free_spans(&b->spans);
    free(b->code);
    for (size_t i = 0; i < b->item_count; i++) free_spans(&b->items[i]);
    free(b->items);
    free(b->align);
    memset(b, 0, sizeof *b);
}

/* Keeps a finished block, or frees it when the document is full. */
static void add_block(MD_PARSER *p, Q_MARKDOWN_BLOCK *b)
{
    Q_MARKDOWN_DOC *doc = p->doc;
    if (doc->count >= Q_MARKDOWN_MAX_BLOCKS) {
        free_block(b);
        return;
    }
    size_t count = doc->count;
    // The capacity is not stored but follows from the count: room for 8 at first, then doubled
    // whenever the count is a power of two from 8 up (8 to 16, 16 to 32). The count must therefore
    // grow by one at a time and nothing else may resize the array.
    if (count == 0 || (count >= 8 && (count & (count - 1)) == 0)) {
        size_t cap = count ? count * 2 : 8;
        Q_MARKDOWN_BLOCK *grown = (Q_MARKDOWN_BLOCK *)realloc(doc->blocks, cap * sizeof *grown);
        if (!grown) {
            free_block(b);
            return;
        }
        doc->blocks = grown;
    }
    // A plain struct copy hands the block's pointers to the document, so the caller must not free
    // or use its own block after this call.
    doc->blocks[count] = *b;
    doc->count = count + 1;
}

/* A new empty item at the end of the block (at most 1024); NULL when full. */
static Q_MARKDOWN_SPANS *add_item(Q_MARKDOWN_BLOCK *b)
{
    if (b->item_count >= Q_MARKDOWN_MAX_ITEMS) return NULL;
    size_t count = b->item_count;
    // Same scheme as in add_block, starting at 4. As realloc may move the array, the returned
    // pointer holds only until the next add_item on this block.
    if (count == 0 || (count >= 4 && (count & (count - 1)) == 0)) {
        size_t cap = count ? count * 2 : 4;
        Q_MARKDOWN_SPANS *grown = (Q_MARKDOWN_SPANS *)realloc(b->items, cap * sizeof *grown);
        if (!grown) return NULL;
        b->items = grown;
    }
    b->items[count].spans = NULL;
    b->items[count].count = 0;
    b->item_count = count + 1;
    return &b->items[count];
}

/* A growable byte buffer for joined lines; on failure it stays failed. */
struct MD_BUF {
    char *d;
    size_t n, cap;
    int failed;
};

static void buf_add(MD_BUF *b, const char *s, size_t n)
{
    // A failure sticks, so callers can append many pieces and test failed once at the end. The
    // bytes gathered so far stay allocated in d and the caller still has to free them.
    if (b->failed) return;
    // The extra byte is for the closing NUL, which is written after each append but not counted in
    // n. With 60 bytes held, adding 4 needs 65 and grows a 64-byte buffer to 128.
    if (b->n + n + 1 > b->cap) {
        size_t cap = b->cap ? b->cap : 64;
        while (cap < b->n + n + 1) cap *= 2;
        char *grown = (char *)realloc(b->d, cap);
        if (!grown) {
            b->failed = 1;
            return;
        }
        b->d = grown;
        b->cap = cap;
    }
    if (n) memcpy(b->d + b->n, s, n);
    b->n += n;
    b->d[b->n] = 0;
}

static void buf_char(MD_BUF *b, char c)
{
    buf_add(b, &c, 1);
}

// ---- the block loop ----

static size_t parse_table(MD_PARSER *p, size_t li, int depth)
{
    Q_MARKDOWN_BLOCK b = {};
    b.type = Q_MARKDOWN_BLOCK_TABLE;
    b.depth = depth;
    const char *cell[Q_MARKDOWN_MAX_COLUMNS];
    size_t cell_n[Q_MARKDOWN_MAX_COLUMNS];
    size_t columns = split_row(p->lines[li].s, p->lines[li].n, cell, cell_n);
    if (columns == 0) columns = 1;
    b.columns = columns;
    // Zeroed, so columns beyond the delimiter row's cells stay left-aligned. The header alone sets
    // the column count; the two rows need not match.
    b.align = (uint8_t *)calloc(columns, 1);
    const char *dcell[Q_MARKDOWN_MAX_COLUMNS];
    size_t dcell_n[Q_MARKDOWN_MAX_COLUMNS];
    size_t dcount = split_row(p->lines[li + 1].s, p->lines[li + 1].n, dcell, dcell_n);
    if (b.align) {
        for (size_t c = 0; c < columns && c < dcount; c++) {
            int a = delimiter_cell(dcell[c], dcell_n[c]);
            b.align[c] = (uint8_t)(a < 0 ? 0 : a);
        }
    }
    size_t row = li;
    // The header at li is the first row handled; the body starts at li + 2 because the delimiter
    // row has already been used for the alignments.
    size_t next = li + 2;
    for (;;) {
        size_t count = split_row(p->lines[row].s, p->lines[row].n, cell, cell_n);
        // Each row is fitted to the header's width: a short row is filled up with empty items and
        // surplus cells are dropped, so that item i belongs to column i % columns. The item limit
        // can still cut a row: with 3 columns, 1024 items are 341 full rows and one cell.
        for (size_t c = 0; c < columns; c++) {
            Q_MARKDOWN_SPANS *item = add_item(&b);
            if (!item) continue;
            if (c < count) {
                const char *s = cell[c];
                size_t n = cell_n[c];
                trim_range(&s, &n);
                q_markdown_parse_inline(item, s, n, 0, 0, p->options);
            }
        }
        if (next >= p->count) break;
        const MD_LINE *l = &p->lines[next];
        // The interrupts test includes table_starts, so a row that is itself followed by a
        // delimiter row ends this table and becomes the header of a new one.
        if (l->n == 0 || is_blank_line(l) || !memchr(l->s, '|', l->n) || interrupts(p, next)) break;
        row = next++;
    }
    // Tested only after the rows have been walked, so that next lies past the table and its rows
    // are not parsed again as paragraphs.
    if (!b.align) {
        free_block(&b); /* a table without its alignments is dropped whole */
        return next;
    }
    add_block(p, &b);
    return next;
}

static size_t parse_fence(MD_PARSER *p, size_t li, int depth)
{
    const MD_LINE *open = &p->lines[li];
    char ch = open->s[0];
    size_t run = fence_run(open);
    MD_BUF code = {};
    // Appending nothing still allocates, so an empty code block gets "" and not NULL;
    // q_markdown_plain_text calls strlen on it.
    buf_add(&code, "", 0);
    size_t j = li + 1;
    int first = 1;
    for (; j < p->count; j++) {
        const MD_LINE *l = &p->lines[j];
        // The closing run must use the opening character and be at least as long, so a line of
        // three backticks inside a four-backtick fence is code. A fence that is not closed runs to
        // the end of the text.
        size_t k = 0;
        while (k < l->n && l->s[k] == ch) k++;
        if (k >= run) {
            j++;
            break;
        }
        // A flag is used rather than a test for an empty buffer, because the first code line may
        // itself be empty and its line feed must not be lost.
        if (!first) buf_char(&code, '\n');
        first = 0;
        size_t extra = 0;
        // Under nesting the leading blanks were cut off every line, but in code they matter. Those
        // beyond the fence's own indentation are put back: with a fence at 2 and a line at 6, s
        // moves back by 4, which stays inside the copied text.
        if ((p->options & Q_MARKDOWN_OPT_NESTING) && l->lead > open->lead) extra = l->lead - open->lead;
        buf_add(&code, l->s - extra, l->n + extra);
    }
    Q_MARKDOWN_BLOCK b = {};
    b.type = Q_MARKDOWN_BLOCK_CODE;
    b.depth = depth;
    // Unlike a quote or paragraph, which is kept without spans when memory fails, a code block is
    // dropped, since its code must not be NULL.
    if (code.failed) {
        free(code.d);
        return j;
    }
    b.code = code.d;
    add_block(p, &b);
    return j;
}

// Each line must carry its own '>'; the first one without it ends the quote. One blank after the
// '>' goes too, and the joined lines are parsed as inline text only, so a list or heading inside a
// quote is not recognised.
static size_t parse_quote(MD_PARSER *p, size_t li, int depth)
{
    MD_BUF text = {};
    size_t j = li;
    for (; j < p->count; j++) {
        const MD_LINE *l = &p->lines[j];
        if (l->n == 0 || l->s[0] != '>') break;
        size_t k = 1;
        if (k < l->n && is_blank(l->s[k])) k++;
        if (j > li) buf_char(&text, '\n');
        buf_add(&text, l->s + k, l->n - k);
    }
    Q_MARKDOWN_BLOCK b = {};
    b.type = Q_MARKDOWN_BLOCK_QUOTE;
    b.depth = depth;
    if (!text.failed && text.d) q_markdown_parse_inline(&b.spans, text.d, text.n, 0, 0, p->options);
    free(text.d);
    add_block(p, &b);
    return j;
}

static int list_marker(const MD_LINE *l, int ordered)
{
    return ordered ? ordered_marker(l) > 0 : is_bullet(l);
}

static size_t parse_list(MD_PARSER *p, size_t li, int depth, int ordered)
{
    int nesting = p->options & Q_MARKDOWN_OPT_NESTING;
    int col = p->lines[li].col;
    Q_MARKDOWN_BLOCK b = {};
    b.type = ordered ? Q_MARKDOWN_BLOCK_ORDERED : Q_MARKDOWN_BLOCK_BULLETS;
    b.depth = depth;
    if (ordered && nesting) {
        long v = 0;
        // Stopping once v reaches 100000000 limits the value to nine digits, which fits int32_t:
        // "1234567890." is recorded as 123456789. The scan needs no length, as the copied text
        // ends in a NUL.
        for (const char *s = p->lines[li].s; is_digit(*s) && v < 100000000; s++) v = v * 10 + (*s - '0');
        b.start = (int32_t)v;
    }
    size_t j = li;
    // With nesting, a marker at another column ends this list, and the block loop starts a new one
    // for it. "- a", "  - b", "- c" thus become three blocks with depths 0, 1 and 0, and the
    // recorded start number lets a split ordered list carry on counting.
    while (j < p->count && list_marker(&p->lines[j], ordered) && (!nesting || p->lines[j].col == col)) {
        const MD_LINE *l = &p->lines[j];
        size_t off;
        if (ordered) {
            off = ordered_marker(l);
        } else {
            off = 1;
        }
        while (off < l->n && is_blank(l->s[off])) off++;
        MD_BUF text = {};
        buf_add(&text, l->s + off, l->n - off);
        size_t k = j + 1;
        // Gathers the item's continuation lines, joined by single spaces. With nesting they must
        // be indented deeper than the marker; without it they only have to begin with a blank, so
        // an indented "  - b" is then text of the item above.
        for (; k < p->count; k++) {
            const MD_LINE *c = &p->lines[k];
            if (c->n == 0 || is_blank_line(c) || interrupts(p, k)) break;
            if (nesting ? !(c->col > col) : !is_blank(c->s[0])) break;
            const char *s = c->s;
            size_t n = c->n;
            while (n && is_blank(*s)) {
                s++;
                n--;
            }
            if (n && text.n) buf_char(&text, ' ');
            buf_add(&text, s, n);
        }
        // When the block is full the item is NULL, but j still moves on, so the surplus lines are
        // consumed and not parsed as something else.
        Q_MARKDOWN_SPANS *item = add_item(&b);
        if (item && !text.failed && text.d)
            q_markdown_parse_inline(item, text.d, text.n, 0, 0, p->options);
        free(text.d);
        j = k;
    }
    add_block(p, &b);
    // Pushed only after the list is finished, so the list's own depth does not count itself and
    // deeper blocks that follow do. With 16 columns on the stack nothing more is pushed, which
    // caps the depth at 16.
    if (nesting && p->sp < 16) p->stack[p->sp++] = col;
    return j;
}

// Takes its first line without any test, as the block loop has already ruled out the other
// constructs. Line feeds are kept in the text, so the style's hard_breaks setting can still decide
// how they are shown.
static size_t parse_paragraph(MD_PARSER *p, size_t li, int depth)
{
    MD_BUF text = {};
    buf_add(&text, p->lines[li].s, p->lines[li].n);
    size_t j = li + 1;
    for (; j < p->count; j++) {
        const MD_LINE *l = &p->lines[j];
        if (l->n == 0 || is_blank_line(l) || interrupts(p, j)) break;
        buf_char(&text, '\n');
        buf_add(&text, l->s, l->n);
    }
    Q_MARKDOWN_BLOCK b = {};
    b.type = Q_MARKDOWN_BLOCK_PARAGRAPH;
    b.depth = depth;
    if (!text.failed && text.d) q_markdown_parse_inline(&b.spans, text.d, text.n, 0, 0, p->options);
    free(text.d);
    add_block(p, &b);
    return j;
}

void q_markdown_parse(const char *text, size_t length, int options, Q_MARKDOWN_DOC *doc)
{
    if (!doc) return;
    doc->blocks = NULL;
    doc->count = 0;
    if (!text) return;
    // Line ends only shrink ("\r\n" becomes one '\n', a lone '\r' also one), so length + 1 bytes
    // hold the result and its NUL.
    char *copy = (char *)malloc(length + 1);
    if (!copy) return;
    size_t n = 0, line_count = 1;
    for (size_t i = 0; i < length; i++) {
        if (text[i] == '\r') {
            copy[n++] = '\n';
            if (i + 1 < length && text[i + 1] == '\n') i++;
        } else {
            copy[n++] = text[i];
        }
        if (copy[n - 1] == '\n') line_count++;
    }
    copy[n] = 0;
    MD_LINE *lines = (MD_LINE *)calloc(line_count, sizeof(MD_LINE));
    if (!lines) {
        free(copy);
        return;
    }
    size_t li = 0, start = 0;
    // i runs up to n itself, so the last line is entered even without a line feed after it. This
    // fills exactly line_count entries, one more than the number of line feeds.
    for (size_t i = 0; i <= n; i++) {
        if (i == n || copy[i] == '\n') {
            lines[li].s = copy + start;
            lines[li].n = i - start;
            li++;
            start = i + 1;
        }
    }
    if (options & Q_MARKDOWN_OPT_NESTING) {
        for (size_t k = 0; k < line_count; k++) {
            MD_LINE *l = &lines[k];
            int col = 0;
            size_t lead = 0;
            while (lead < l->n && is_blank(l->s[lead])) {
                // A tab goes on to the next multiple of 4: from column 0 or 1 it leads to 4, from
                // 4 to 8. Other blanks count as one column.
                col = l->s[lead] == '\t' ? (col / 4 + 1) * 4 : col + 1;
                lead++;
            }
            // A line of blanks only becomes an empty one with column 0, so it cannot pass for an
            // indented line.
            if (lead == l->n) {
                l->s += lead;
                l->n = 0;
                continue;
            }
            l->s += lead;
            l->n -= lead;
            l->col = col;
            l->lead = lead;
        }
    }

    MD_PARSER p = {};
    p.lines = lines;
    p.count = line_count;
    p.options = options;
    p.doc = doc;
    size_t i = 0;
    while (i < line_count) {
        const MD_LINE *l = &lines[i];
        if (l->n == 0 || is_blank_line(l)) {
            i++;
            continue;
        }
        int depth = 0;
        if (options & Q_MARKDOWN_OPT_NESTING) {
            // The depth is the number of open lists whose marker lies left of this line. With
            // columns 0 and 2 on the stack, a line at 3 has depth 2, one at 2 or 1 pops the 2 and
            // has depth 1, and one at 0 empties the stack. Blank lines never get here, so an
            // indented paragraph after a blank line still belongs to its list.
            if (p.sp == 0)
                depth = 0;
            else if (p.stack[p.sp - 1] < l->col)
                depth = p.sp;
            else {
                while (p.sp > 0 && p.stack[p.sp - 1] >= l->col) p.sp--;
                depth = p.sp;
            }
        }
        // The order of these tests decides between constructs that match the same line; a
        // paragraph comes last because it accepts anything.
        int level = heading_level(l, options);
        if (level) {
            size_t k = (size_t)level;
            while (k < l->n && is_blank(l->s[k])) k++;
            Q_MARKDOWN_BLOCK b = {};
            b.type = Q_MARKDOWN_BLOCK_HEADING;
            b.level = level;
            b.depth = depth;
            q_markdown_parse_inline(&b.spans, l->s + k, l->n - k, 0, 0, options);
            add_block(&p, &b);
            i++;
        } else if (table_starts(&p, i)) {
            i = parse_table(&p, i, depth);
        } else if (is_rule(l, options)) {
            Q_MARKDOWN_BLOCK b = {};
            b.type = Q_MARKDOWN_BLOCK_RULE;
            b.depth = depth;
            add_block(&p, &b);
            i++;
        } else if (fence_run(l)) {
            i = parse_fence(&p, i, depth);
        } else if (l->s[0] == '>') {
            i = parse_quote(&p, i, depth);
        } else if (is_bullet(l)) {
            i = parse_list(&p, i, depth, 0);
        } else if (ordered_marker(l)) {
            i = parse_list(&p, i, depth, 1);
        } else {
            i = parse_paragraph(&p, i, depth);
        }
    }
    free(lines);
    free(copy);
}

// With no options set, only paragraphs, quotes, fenced code and flat lists are recognised as
// blocks.
void q_markdown_parse_basic(const char *text, size_t length, Q_MARKDOWN_DOC *doc)
{
    q_markdown_parse(text, length, 0, doc);
}

// Leaves the document empty, so a second call does nothing. The document must have been through
// q_markdown_parse first, which sets both fields.
void q_markdown_free(Q_MARKDOWN_DOC *doc)
{
    if (!doc || !doc->blocks) return;
    for (size_t i = 0; i < doc->count; i++) free_block(&doc->blocks[i]);
    free(doc->blocks);
    doc->blocks = NULL;
    doc->count = 0;
}

// ---- plain text ----

int q_markdown_list_prefix(const Q_MARKDOWN_BLOCK *block, unsigned item, char *buffer, size_t size)
{
    if (!buffer || size == 0) return 0;
    buffer[0] = 0;
    if (!block || (block->type != Q_MARKDOWN_BLOCK_BULLETS && block->type != Q_MARKDOWN_BLOCK_ORDERED))
        return 0;
    char tmp[96];
    // The depth is held to 31 so that the indentation takes at most 62 of the 96 bytes and leaves
    // room for the number.
    int pairs = block->depth < 0 ? 0 : block->depth > 31 ? 31 : block->depth;
    int n = 0;
    for (int k = 0; k < pairs; k++) {
        tmp[n++] = ' ';
        tmp[n++] = ' ';
    }
    if (block->type == Q_MARKDOWN_BLOCK_BULLETS) {
        tmp[n++] = '-';
        tmp[n++] = ' ';
        tmp[n] = 0;
    } else {
        // A start of 0 means none was recorded and counts as 1. For start 3, item index 2 at depth
        // 1 the prefix is "  5. ".
        long number = (long)(block->start < 1 ? 1 : block->start) + (long)item;
        n += snprintf(tmp + n, sizeof tmp - (size_t)n, "%ld. ", number);
    }
    // A prefix too long for the buffer is cut to size - 1 bytes, and the returned length is that
    // of the cut text.
    size_t len = (size_t)n < size - 1 ? (size_t)n : size - 1;
    memcpy(buffer, tmp, len);
    buffer[len] = 0;
    return (int)len;
}

int q_markdown_block_separator(const Q_MARKDOWN_DOC *doc, size_t index)
{
    if (!doc || index == 0 || index >= doc->count) return 0;
    const Q_MARKDOWN_BLOCK *b = &doc->blocks[index];
    const Q_MARKDOWN_BLOCK *prev = &doc->blocks[index - 1];
    int list = b->type == Q_MARKDOWN_BLOCK_BULLETS || b->type == Q_MARKDOWN_BLOCK_ORDERED;
    // Nested blocks, and a top-level list that resumes after one, follow on the next line, so a
    // list split by nesting reads as one. Other blocks get an empty line between them.
    if (b->depth > 0 || (list && prev->depth > 0)) return 1;
    return 2;
}

// Only the shown text is copied; flags and addresses are left out, so a link contributes its text
// alone.
static void buf_spans(MD_BUF *out, const Q_MARKDOWN_SPANS *spans)
{
    for (size_t i = 0; i < spans->count; i++) buf_add(out, spans->spans[i].text, strlen(spans->spans[i].text));
}

char *q_markdown_plain_text(const char *text, size_t length, int options, size_t *out_length)
{
    if (out_length) *out_length = 0;
    Q_MARKDOWN_DOC doc;
    q_markdown_parse(text, length, options, &doc);
    MD_BUF out = {};
    buf_add(&out, "", 0);
    for (size_t bi = 0; bi < doc.count; bi++) {
        const Q_MARKDOWN_BLOCK *b = &doc.blocks[bi];
        int sep = q_markdown_block_separator(&doc, bi);
        for (int k = 0; k < sep; k++) buf_char(&out, '\n');
        switch (b->type) {
        case Q_MARKDOWN_BLOCK_PARAGRAPH:
        case Q_MARKDOWN_BLOCK_QUOTE:
        case Q_MARKDOWN_BLOCK_HEADING:
            buf_spans(&out, &b->spans);
            break;
        case Q_MARKDOWN_BLOCK_CODE:
            buf_add(&out, b->code, strlen(b->code));
            break;
        case Q_MARKDOWN_BLOCK_BULLETS:
        case Q_MARKDOWN_BLOCK_ORDERED:
            for (size_t i = 0; i < b->item_count; i++) {
                if (i) buf_char(&out, '\n');
                char prefix[96];
                int n = q_markdown_list_prefix(b, (unsigned)i, prefix, sizeof prefix);
                buf_add(&out, prefix, (size_t)n);
                buf_spans(&out, &b->items[i]);
            }
            break;
        case Q_MARKDOWN_BLOCK_TABLE:
            for (size_t i = 0; i < b->item_count; i++) {
                // Cells are stored row by row, so an index divisible by the column count starts a
                // row: with 3 columns, a line feed precedes items 3, 6 and so on, and a tab the
                // others. parse_table makes sure columns is at least 1.
                if (i) buf_char(&out, i % b->columns == 0 ? '\n' : '\t');
                buf_spans(&out, &b->items[i]);
            }
            break;
        case Q_MARKDOWN_BLOCK_RULE:
            buf_add(&out, "---", 3);
            break;
        }
    }
    q_markdown_free(&doc);
    // A failed append anywhere above shows up here, so a shortened text is not returned as if it
    // were whole.
    if (out.failed) {
        free(out.d);
        return NULL;
    }
    if (out_length) *out_length = out.n;
    return out.d;
}

// ---- markup test ----

static int has_markup(const char *text, size_t length, int options, int escapes)
{
    Q_MARKDOWN_DOC doc;
    q_markdown_parse(text, length, options, &doc);
    int markup = 0;
    // More than one block counts as markup even if all are plain paragraphs. A single paragraph
    // counts only when one of its spans carries a flag.
    if (doc.count > 1) {
        markup = 1;
    } else if (doc.count == 1) {
        const Q_MARKDOWN_BLOCK *b = &doc.blocks[0];
        if (b->type != Q_MARKDOWN_BLOCK_PARAGRAPH) markup = 1;
        for (size_t i = 0; !markup && i < b->spans.count; i++)
            if (b->spans.spans[i].flags) markup = 1;
    }
    q_markdown_free(&doc);
    if (markup) return 1;
    // An escape changes the shown text without giving a span a flag of its own, so the source is
    // searched for a backslash followed by ASCII punctuation.
    if (escapes && (options & Q_MARKDOWN_OPT_ESCAPES) && text) {
        // The test of text[i + 1] before strchr is needed, because strchr also finds the NUL that
        // ends its string and would report a backslash before a zero byte as an escape.
        for (size_t i = 0; i + 1 < length; i++)
            if (text[i] == '\\' && text[i + 1] && strchr("\"!#$%&'()*+,-./:;<=>?@[\\]^_`{|}~", text[i + 1]))
                return 1;
    }
    return 0;
}

int q_markdown_has_markup(const char *text, size_t length, int options)
{
    return has_markup(text, length, options, 1);
}

int q_markdown_has_markup_basic(const char *text, size_t length)
{
    return has_markup(text, length, 0, 0);
}
