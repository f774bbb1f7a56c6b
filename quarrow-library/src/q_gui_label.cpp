/* q_gui_label: the label widget, static text of up to 4095 bytes, aligned
 * left, centred or right (shortened when too wide), or laid out as a
 * wrapped, justified paragraph that scrolls; optionally a link, a
 * background bitmap and a mouse selection. This file owns the label's
 * record, its setters, the measuring behind wrapped text (words, lines
 * through q_text_wrap_lines, wrapped height, layout width), whether a text
 * fits, the room a label claims in a scrolling window, the painter, and
 * what a press, a drag, the wheel and Ctrl+C do (a selection made with the
 * mouse, the link callback, the wrapped text's scroll).
 *
 * Layout runs on fixed tables on the stack: at most 256 words and 256
 * lines, 770 line-breaker items; nothing is allocated and no state is kept
 * between calls. Word widths go through the text-measure cache.
 *
 * Sections: setters, words and lines, measuring, painter, the mouse.
 *
 * UI thread only. Calls the link callback only for a press routed by
 * q_gui_process_event, with the link the program gave. */
#include <allegro5/allegro_primitives.h>

#include <cmath>
#include <cstring>

#include "q_common.h"
#include "q_gui.h"
#include "q_gui_int.h"
#include "q_linebreak.h"

// Looks the id up and checks the widget's kind before its data pointer is cast, so an id of
// another widget kind yields NULL instead of a misread record. *out is written only on success; a
// caller that passes it must test the returned pointer first.
static Q_GUI_LABEL_DATA *label_data(Q_GUI_CTX *ctx, int id, Q_GUI_WIDGET **out = NULL)
{
    Q_GUI_WIDGET *wgt = q_gui_get_widget(ctx, id);
    if (!wgt || wgt->kind != Q_GUI_KIND_LABEL || !wgt->data) return NULL;
    if (out) *out = wgt;
    return (Q_GUI_LABEL_DATA *)wgt->data;
}

// Tests the four ASCII blanks. Every other byte, including the bytes of a multi-byte UTF-8
// character, counts as part of a word.
static int is_white(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// ---- setters ----

int q_gui_add_label(Q_GUI_CTX *ctx, int window_id, const char *text, float x, float y, float w, float h, int align)
{
    Q_GUI_WIDGET *wgt = NULL;
    int id = _add_widget(ctx, window_id, Q_GUI_KIND_LABEL, x, y, w, h, sizeof(Q_GUI_LABEL_DATA), "ld",
                         "Q_GUI_LABEL_DATA", &wgt);
    if (id < 0) return -1;
    Q_GUI_LABEL_DATA *ld = (Q_GUI_LABEL_DATA *)wgt->data;
    ld->align = align;
    // -1 stands for no selection, since 0 is a valid byte offset into the text.
    ld->sel_start = ld->sel_end = -1;
    // The text goes through the setter so that a new label gets the same carriage return removal
    // as a later change of text.
    q_gui_label_set_text(ctx, id, text);
    return id;
}

int q_gui_add_link_label(Q_GUI_CTX *ctx, int window_id, const char *text, const char *link, float x, float y,
                         float w, float h, int align, Q_GUI_LINK_CB on_link, void *link_user)
{
    int id = q_gui_add_label(ctx, window_id, text, x, y, w, h, align);
    // Leaves before label_data is used, so the link fields below are written only to a label that
    // was really created.
    if (id < 0) return -1;
    Q_GUI_LABEL_DATA *ld = label_data(ctx, id);
    _copy_text_field(ld->link, sizeof ld->link, link);
    ld->on_link = on_link;
    ld->link_user = link_user;
    return id;
}

void q_gui_label_set_text(Q_GUI_CTX *ctx, int label_id, const char *text)
{
    q_check(ctx, return);
    Q_GUI_LABEL_DATA *ld = label_data(ctx, label_id);
    if (!ld) return;
    // Copies first, then closes the gaps in place. k never runs ahead of i, so a byte is
    // overwritten only after it was read: the four bytes "a\r\nb" become the three bytes "a\nb".
    // The selection offsets and the scroll position are left as they were; readers of the
    // selection clamp it to the current length.
    size_t n = _copy_text_field(ld->text, sizeof ld->text, text), k = 0;
    for (size_t i = 0; i < n; i++)
        if (ld->text[i] != '\r') ld->text[k++] = ld->text[i];
    ld->text[k] = '\0';
}

// Returns the label's own buffer, not a copy, so the content behind the pointer changes with the
// next q_gui_label_set_text. NULL means that the id is not a label.
const char *q_gui_label_get_text(Q_GUI_CTX *ctx, int label_id)
{
    q_check(ctx, return NULL);
    Q_GUI_LABEL_DATA *ld = label_data(ctx, label_id);
    return ld ? ld->text : NULL;
}

void q_gui_label_set_link(Q_GUI_CTX *ctx, int label_id, const char *link)
{
    q_check(ctx, return);
    Q_GUI_LABEL_DATA *ld = label_data(ctx, label_id);
    if (ld) _copy_text_field(ld->link, sizeof ld->link, link);
}

void q_gui_label_set_ellipsis_mode(Q_GUI_CTX *ctx, int label_id, int mode)
{
    q_check(ctx, return);
    Q_GUI_LABEL_DATA *ld = label_data(ctx, label_id);
    // A mode outside the range from Q_GUI_FIT_START to Q_GUI_FIT_MESSAGE is stored as
    // Q_GUI_FIT_END, so the painter does not meet an unknown mode.
    if (ld) ld->ellipsis_mode = mode >= Q_GUI_FIT_START && mode <= Q_GUI_FIT_MESSAGE ? mode : Q_GUI_FIT_END;
}

int q_gui_label_get_ellipsis_mode(Q_GUI_CTX *ctx, int label_id)
{
    q_check(ctx, return 0);
    Q_GUI_LABEL_DATA *ld = label_data(ctx, label_id);
    return ld ? ld->ellipsis_mode : 0;
}

// Stores the pointer without copying the bitmap, and _draw_label reads it on every paint. The
// bitmap must therefore stay alive until another one or NULL is set here; NULL removes the
// background.
void q_gui_label_set_bitmap(Q_GUI_CTX *ctx, int label_id, ALLEGRO_BITMAP *bitmap)
{
    Q_GUI_LABEL_DATA *ld = ctx ? label_data(ctx, label_id) : NULL;
    if (!ld) {
        q_log(LOG_WARNING, "q_gui_label_set_bitmap: widget %d is not a label", label_id);
        return;
    }
    ld->bitmap = bitmap;
}

// ---- words and lines ----

/* Width of the len bytes at s, measured on a terminated copy. */
static float span_width(const ALLEGRO_FONT *font, const char *s, size_t len)
{
    char buf[Q_GUI_FIT_BUFFER];
    // A span longer than the buffer is measured by its first sizeof buf - 1 bytes.
    if (len > sizeof buf - 1) len = sizeof buf - 1;
    memcpy(buf, s, len);
    buf[len] = '\0';
    return _text_width_cached(font, buf);
}

// Walks the text once, writing one entry per word and counting the line feeds in front of it.
// breaks has one entry more than the other tables: the last holds the feeds after the final word,
// so it needs room for Q_GUI_LABEL_WORDS + 1 values. For "a b\n\nc\n" the offsets are 0, 2, 5, the
// lengths 1, 1, 1 and the breaks 0, 0, 2, 1. Without a font the widths are 0.
int _label_split_words(const Q_GUI_LABEL_DATA *ld, const ALLEGRO_FONT *font, int *offsets, int *lengths,
                       float *widths, int *breaks)
{
    const char *t = ld->text;
    int count = 0, feeds = 0;
    size_t i = 0;
    while (t[i]) {
        if (is_white(t[i])) {
            if (t[i] == '\n') feeds++;
            i++;
            continue;
        }
        size_t start = i;
        while (t[i] && !is_white(t[i])) i++;
        offsets[count] = (int)start;
        lengths[count] = (int)(i - start);
        widths[count] = font ? span_width(font, t + start, i - start) : 0;
        breaks[count] = feeds;
        feeds = 0;
        // The tables are full: the rest of the text is left out, and feeds is 0 here, so the
        // closing entry of breaks is 0 too.
        if (++count == Q_GUI_LABEL_WORDS) break;
    }
    breaks[count] = feeds;
    return count;
}

// Counts word starts, a non-blank byte at the beginning or after a blank, without storing
// anything. It stops at the first word beyond the table size, which is the one _label_split_words
// would leave out.
int _label_words_dropped(const Q_GUI_LABEL_DATA *ld)
{
    int words = 0;
    for (size_t i = 0; ld->text[i]; i++)
        if (!is_white(ld->text[i]) && (i == 0 || is_white(ld->text[i - 1])) && ++words > Q_GUI_LABEL_WORDS) return 1;
    return 0;
}

/* What _label_line_start fills while the breaker reports lines. */
struct LINE_STATE {
    const Q_TEXT_ITEM *items;
    const int *item_word; /* word of each item, -1 for spaces and breaks */
    size_t n_items;
    int count;            /* words */
    int *line_starts;
    // May be NULL; otherwise 1 marks a line that ends a paragraph, which _label_line_place then
    // does not stretch.
    unsigned char *para_ends;
    int stored;           /* lines stored */
};

// Callback of q_text_wrap_lines: turns a line given as a range of items into the index of its
// first word. Lines must arrive in order from 0, because the next free slot is also the expected
// line number; anything else, and lines past the table, is ignored.
void _label_line_start(size_t first, size_t end, size_t line, double width, void *state)
{
    (void)width;
    LINE_STATE *st = (LINE_STATE *)state;
    if (st->stored >= Q_GUI_LABEL_WORDS || (int)line != st->stored) return;
    int start = st->count; /* an empty line starts at the next word */
    // The search runs past the line's own end on purpose. An empty line thus gets the same start
    // as the line after it, and the difference of the two starts gives zero words: for "a\n\nb"
    // the starts are 0, 1, 1 and the closing 2, so the lines hold 1, 0 and 1 words.
    for (size_t k = first; k < st->n_items; k++)
        if (st->item_word[k] >= 0) {
            start = st->item_word[k];
            break;
        }
    st->line_starts[st->stored] = start;
    // A line closes a paragraph when nothing follows it, when the item after it is a forced break,
    // or when it is empty.
    if (st->para_ends)
        st->para_ends[st->stored] =
            end >= st->n_items || (st->items[end].flags & Q_TEXT_ITEM_FORCED) || first == end ? 1 : 0;
    st->stored++;
}

int _label_break_lines(const float *widths, const int *breaks, int count, float space_w, float max_w,
                       int *line_starts, unsigned char *para_ends)
{
    return _label_break_lines_joined(widths, breaks, NULL, count, space_w, max_w, line_starts, para_ends);
}

// Translates words into breaker items, runs the breaker and returns the number of lines. A word is
// one item, a line feed a forced break, and the place between two words a breakable item as wide
// as a space. breaks needs count + 1 entries, and line_starts one more than the largest number of
// lines.
int _label_break_lines_joined(const float *widths, const int *breaks, const unsigned char *joined, int count,
                              float space_w, float max_w, int *line_starts, unsigned char *para_ends)
{
    Q_TEXT_ITEM items[Q_GUI_LABEL_ITEMS];
    int item_word[Q_GUI_LABEL_ITEMS];
    size_t n = 0;
    auto add = [&](double w, int flags, int word) {
        items[n].width = w;
        items[n].flags = flags;
        item_word[n] = word;
        n++;
    };
    // Runs one step past the last word, because breaks[count] holds the feeds at the end of the
    // text.
    for (int i = 0; i <= count; i++) {
        /* every word still to come keeps room for a space and itself */
        int room = (Q_GUI_LABEL_ITEMS - 1) - (int)n - 2 * (count - i);
        // Feeds are what gets cut when the items run short, not words. With 770 items, 256 words
        // and nothing placed yet, 769 - 0 - 512 leaves at most 257 leading feeds.
        int feeds = breaks[i] < room ? breaks[i] : room;
        if (feeds < 0) feeds = 0;
        if (feeds > 0) {
            for (int k = 0; k < feeds; k++) add(0, Q_TEXT_ITEM_FORCED, -1);
            if (i < count) add(widths[i], 0, i);
        } else if (i < count) {
            // Between two pieces of one cut word the item has no width: the line may break there,
            // but no space shows if it does not.
            if (i > 0) add(joined && joined[i] ? 0.0 : space_w, Q_TEXT_ITEM_BREAK, -1);
            add(widths[i], 0, i);
        }
    }
    LINE_STATE st = {items, item_word, n, count, line_starts, para_ends, 0};
    size_t total = q_text_wrap_lines(items, n, max_w, _label_line_start, &st);
    int lines = total > Q_GUI_LABEL_WORDS ? Q_GUI_LABEL_WORDS : (int)total;
    // Lines that were counted but not stored are filled in as empty paragraph ends, so no entry
    // below lines is left unset.
    for (int l = st.stored; l < lines; l++) {
        line_starts[l] = count;
        if (para_ends) para_ends[l] = 1;
    }
    // The closing entry lets every reader take the words of line l as starts[l] up to starts[l +
    // 1], without a special case for the last line.
    line_starts[lines] = count;
    return lines;
}

/* Cuts every word wider than max_w into pieces of whole characters, each
 * at most max_w / 8 wide (at least one character), as long as the tables
 * hold them; the new word count. */
static int cut_long_words(const char *text, const ALLEGRO_FONT *font, float max_w, Q_GUI_LABEL_LAYOUT *lay)
{
    int count = lay->count;
    memset(lay->joined, 0, sizeof lay->joined);
    memset(lay->piece, 0, sizeof lay->piece);
    // Small pieces let the breaker fill a line closely before it moves on inside the word. At a
    // max_w of 400 a word 420 wide is cut into pieces of at most 50; the lower bound of 1 keeps a
    // tiny max_w from giving a limit near zero.
    const float most = fmaxf(1.0f, max_w / 8);
    for (int i = 0; i < count; i++) {
        // The test is against the full line width, not the piece width, so a word that fits on a
        // line is left whole.
        if (lay->widths[i] <= max_w) continue;
        /* the pieces of word i, found first, then put in its place */
        int off[Q_GUI_LABEL_WORDS], len[Q_GUI_LABEL_WORDS], n = 0;
        float wid[Q_GUI_LABEL_WORDS];
        const char *w = text + lay->offsets[i];
        int at = 0;
        while (at < lay->lengths[i] && n < Q_GUI_LABEL_WORDS) {
            int end = at;
            float width = 0;
            while (end < lay->lengths[i]) {
                int step = _utf8_len((unsigned char)w[end]);
                if (step > lay->lengths[i] - end) step = lay->lengths[i] - end;
                // Measures the piece from its start each time instead of adding up characters, so
                // the stored width is that of the string as it will be drawn.
                const float wider = span_width(font, w + at, (size_t)(end + step - at));
                // The first character is taken however wide it is; otherwise a very narrow label
                // would give an empty piece and the outer loop would not advance.
                if (end > at && wider > most) break;
                end += step;
                width = wider;
            }
            off[n] = lay->offsets[i] + at;
            len[n] = end - at;
            wid[n] = width;
            n++;
            at = end;
        }
        if (at < lay->lengths[i] || count - 1 + n > Q_GUI_LABEL_WORDS) continue; /* no room: it stays whole */
        // Opens a gap of n slots by moving the later words up; the ranges overlap, hence memmove.
        // breaks moves one entry more than the rest because of its closing entry. With three
        // words, breaks 0, 1, 2, 3 and the middle word cut into three, the result is 0, 1, 0, 0,
        // 2, 3.
        const int tail = count - (i + 1);
        memmove(&lay->offsets[i + n], &lay->offsets[i + 1], sizeof(int) * (size_t)tail);
        memmove(&lay->lengths[i + n], &lay->lengths[i + 1], sizeof(int) * (size_t)tail);
        memmove(&lay->widths[i + n], &lay->widths[i + 1], sizeof(float) * (size_t)tail);
        memmove(&lay->breaks[i + n], &lay->breaks[i + 1], sizeof(int) * (size_t)(tail + 1));
        memmove(&lay->joined[i + n], &lay->joined[i + 1], (size_t)tail);
        memmove(&lay->piece[i + n], &lay->piece[i + 1], (size_t)tail);
        for (int k = 0; k < n; k++) {
            lay->offsets[i + k] = off[k];
            lay->lengths[i + k] = len[k];
            lay->widths[i + k] = wid[k];
            // The first piece keeps the feeds that stood before the whole word; the later ones
            // follow it directly and have none.
            if (k > 0) lay->breaks[i + k] = 0;
            lay->joined[i + k] = k > 0;
            lay->piece[i + k] = 1;
        }
        count += n - 1;
        // Steps over the pieces just written, so the loop goes on with the next original word.
        i += n - 1;
    }
    return count;
}

// Runs the three stages in the order they depend on: words, cutting of those wider than max_w,
// then lines. max_w must be the width the lines are later placed in, or the gaps will not add up.
// With no record, no font or no words, lines is 0 and starts and ends are not filled, so test
// lines before reading them.
void _label_layout(const Q_GUI_LABEL_DATA *ld, const ALLEGRO_FONT *font, float max_w, Q_GUI_LABEL_LAYOUT *out)
{
    out->count = out->lines = 0;
    out->space = font ? _text_width_cached(font, " ") : 0;
    if (!ld || !font) return;
    out->count = _label_split_words(ld, font, out->offsets, out->lengths, out->widths, out->breaks);
    out->count = cut_long_words(ld->text, font, max_w, out);
    out->lines = out->count ? _label_break_lines_joined(out->widths, out->breaks, out->joined, out->count,
                                                         out->space, max_w, out->starts, out->ends)
                            : 0;
}

// Writes the x of each word on line l into xs, indexed by word number and not by place in the
// line, so xs needs as many entries as the word table; the other entries stay untouched. An empty
// line writes nothing.
void _label_line_place(const Q_GUI_LABEL_LAYOUT *lay, int l, float avail, float x0, float *xs)
{
    const int a = lay->starts[l], k = lay->starts[l + 1] - a;
    if (k <= 0) return;
    float sum = 0;
    int gaps = 0, cut = 0;
    for (int i = a; i < a + k; i++) {
        sum += lay->widths[i];
        gaps += i > a && !lay->joined[i];
        cut |= lay->piece[i];
    }
    // The spare width is shared among the gaps, except on a paragraph's last line or one holding a
    // piece of a cut word, which keep the plain space. With avail 200, x0 10 and words of 50, 40
    // and 60, two gaps of 25 put them at 10, 85 and 150, and the last ends at 210, the right edge.
    const float gap = gaps == 0 ? 0 : lay->ends[l] || cut ? lay->space : (avail - sum) / (float)gaps;
    float x = x0;
    for (int i = a; i < a + k; i++) {
        if (i > a && !lay->joined[i]) x += gap;
        xs[i] = x;
        x += lay->widths[i];
    }
}

// ---- measuring ----

float _label_measure_wrapped(const Q_GUI_LABEL_DATA *ld, const ALLEGRO_FONT *font, float max_w)
{
    // Returns the number of laid-out lines times the line height: three lines at 16 give 48. A
    // text of blanks or feeds alone has no words and measures 0.
    if (!ld || !font) return 0;
    int offsets[Q_GUI_LABEL_WORDS], lengths[Q_GUI_LABEL_WORDS], breaks[Q_GUI_LABEL_WORDS + 1];
    float widths[Q_GUI_LABEL_WORDS];
    const float lh = (float)al_get_font_line_height(font);
    int count = _label_split_words(ld, font, offsets, lengths, widths, breaks);
    if (count == 0) return 0;
    // One word that fits, with no feeds around it, is one line, so the full layout is skipped.
    if (count == 1 && breaks[0] == 0 && breaks[1] == 0 && widths[0] <= max_w) return lh;
    Q_GUI_LABEL_LAYOUT lay;
    _label_layout(ld, font, max_w, &lay);
    return lh * (float)lay.lines;
}

/* The widest line of a text with line feeds (each at most 4095 bytes), or
 * the width of a text without; *lines gets the number of lines. */
static float natural_width(const ALLEGRO_FONT *font, const char *text, int *lines)
{
    // Without a feed the text is measured as it stands, with no copy into the line buffer.
    if (!strchr(text, '\n')) {
        if (lines) *lines = 1;
        return _text_width_cached(font, text);
    }
    char line[Q_GUI_FIT_BUFFER];
    float widest = 0;
    int n = 0;
    while (_text_get_line(text, n, line) >= 0) {
        widest = fmaxf(widest, _text_width_cached(font, line));
        n++;
    }
    if (lines) *lines = n;
    return widest;
}

// Gives the width a label is aligned and shortened in: its own w, or what is left from x to room.
// With w 100, x 20 and room 300 a left-aligned label in mode 0 gets 280. A centred one with
// padding 4 keeps 100 for a text 90 wide, which fits the inner 92, but gets 280 for one 95 wide. A
// room of 0 or less means there is none to offer.
float _label_layout_width(const Q_GUI_LABEL_DATA *ld, const ALLEGRO_FONT *font, float w, float room, float x,
                          float padding)
{
    if (room <= 0 || room - x <= w) return w;
    /* a label that shortens its text on purpose (its room ends at what
     * stands beside it), like a centred or right-aligned one, widens only
     * for a text that needs it */
    if (ld->ellipsis_mode == 0 && ld->align != 1 && ld->align != 2) return room - x;
    float natural = font ? natural_width(font, ld->text, NULL) : 0;
    return natural > w - 2 * padding ? room - x : w;
}

float _label_content_right(const Q_GUI_WIDGET *wgt, const ALLEGRO_FONT *font)
{
    const Q_GUI_LABEL_DATA *ld = (const Q_GUI_LABEL_DATA *)wgt->data;
    const ALLEGRO_FONT *f = wgt->font ? wgt->font : font;
    // A wrapped or deliberately shortened label stays inside its box, so it claims no more than
    // its own right edge. Any other claims the end of its full text as well: x 10, w 50 and a text
    // 100 wide give the larger of 60 and 118.
    if (!ld || !f || !ld->text[0] || ld->align == 3 || ld->ellipsis_mode != 0) return wgt->x + wgt->w;
    return fmaxf(wgt->x + wgt->w, wgt->x + natural_width(f, ld->text, NULL) + 8);
}

// Returns 1 when the text fits or there is nothing to show: no label, no text, no font. Both sizes
// are zeroed first so that the early returns leave them defined. The comparison is with the
// label's own box, not the wider layout width the painter may use.
int q_gui_label_fits(Q_GUI_CTX *ctx, int label_id, float *need_w, float *need_h)
{
    if (need_w) *need_w = 0;
    if (need_h) *need_h = 0;
    q_check(ctx, return 1);
    Q_GUI_WIDGET *wgt = NULL;
    Q_GUI_LABEL_DATA *ld = label_data(ctx, label_id, &wgt);
    if (!ld || !ld->text[0]) return 1;
    ALLEGRO_FONT *f = wgt->font ? wgt->font : ctx->default_font;
    if (!f) return 1;
    const float pad = ctx->style.label_padding, lh = (float)al_get_font_line_height(f);
    float w, h;
    int dropped = 0;
    if (ld->align == 3) {
        w = wgt->w;
        // The wrapped width is fixed, so only the height can fail. Adding pad matches
        // draw_wrapped, whose view is the height less pad: content + pad <= h is the same test as
        // content <= view.
        h = _label_measure_wrapped(ld, f, fmaxf(1.0f, wgt->w - 2 * pad)) + pad;
        dropped = _label_words_dropped(ld); /* the words past the last laid out show nowhere */
    } else {
        int lines = 1;
        w = natural_width(f, ld->text, &lines) + 2 * pad;
        h = (float)lines * lh;
    }
    if (need_w) *need_w = w;
    if (need_h) *need_h = h;
    // Half a pixel of slack keeps rounding in the float sums from reporting a text that just fits
    // as too large.
    return !dropped && w <= wgt->w + 0.5f && h <= wgt->h + 0.5f;
}

// Reports where the text of an unwrapped label stands, as x, y, width and height in the same
// coordinates as wgt->x. On a return of 0 (empty, wrapped, no font) box and *shortened are not
// set.
int _label_text_box(Q_GUI_CTX *ctx, const Q_GUI_WIDGET *wgt, float room, float box[4], int *shortened)
{
    const Q_GUI_LABEL_DATA *ld = (const Q_GUI_LABEL_DATA *)wgt->data;
    const ALLEGRO_FONT *f = wgt->font ? wgt->font : ctx->default_font;
    if (!ld || !f || !ld->text[0] || ld->align == 3) return 0;
    const float pad = ctx->style.label_padding, W = wgt->w, H = wgt->h;
    const float L = _label_layout_width(ld, f, W, room, wgt->x, pad), avail = L - 2 * pad;
    int lines = 1;
    const float U = natural_width(f, ld->text, &lines);
    *shortened = U > avail;
    if (lines > 1) {
        /* the block of lines, centred down the label and cut to it */
        const float lh = (float)al_get_font_line_height(f), top = fmaxf(0.0f, (H - (float)lines * lh) / 2);
        // A block too wide for the layout starts at the left padding whatever its alignment, as
        // the painters do with a line they shorten.
        const float x = *shortened || ld->align == 0 ? pad : ld->align == 1 ? (L - U) / 2 : L - U - pad;
        box[0] = wgt->x + x;
        box[1] = wgt->y + top;
        box[2] = *shortened ? avail : U;
        box[3] = (float)lines * lh;
        return 1;
    }
    int bx, by, bw, bh;
    _text_dims_cached(f, ld->text, &bx, &by, &bw, &bh);
    float x = ld->align == 1 ? (L - U) / 2 : ld->align == 2 ? L - U - pad : pad;
    if (*shortened) x = pad;
    box[0] = wgt->x + x;
    box[1] = wgt->y + (H - (float)bh) / 2;
    box[2] = *shortened ? avail : U;
    box[3] = (float)bh;
    return 1;
}

// ---- painter ----

/* The selected bytes [*a, *b), clamped to len; 0 when there is no
 * selection. */
static int selection(const Q_GUI_LABEL_DATA *ld, int len, int *a, int *b)
{
    // Equal ends are what a press without a drag leaves behind: a caret position, with nothing
    // selected.
    if (ld->sel_start < 0 || ld->sel_end < 0 || ld->sel_start == ld->sel_end) return 0;
    *a = ld->sel_start < ld->sel_end ? ld->sel_start : ld->sel_end;
    *b = ld->sel_start < ld->sel_end ? ld->sel_end : ld->sel_start;
    // The text may have been replaced by a shorter one since the drag. A selection dragged from 9
    // back to 4 in a text now 6 long gives 4 to 6; one wholly past the end collapses and returns
    // 0.
    if (*a > len) *a = len;
    if (*b > len) *b = len;
    return *a < *b;
}

/* Fills the selected part of the len bytes at s (starting at byte offset
 * off of the text) drawn from x, between y0 and y1. */
static void fill_selected(const ALLEGRO_FONT *f, const char *s, int off, int len, int a, int b, float x, float y0,
                          float y1, ALLEGRO_COLOR colour)
{
    // Cuts the selection to this stretch of text and makes it relative to s. With off 10, len 5
    // and a selection of 12 to 40 the filled bytes are 2 to 5.
    int from = a > off ? a - off : 0, to = b < off + len ? b - off : len;
    if (from >= to) return;
    // Both edges are measured from the start of s, so they line up with the string drawn in one
    // go.
    float x0 = x + span_width(f, s, (size_t)from), x1 = x + span_width(f, s, (size_t)to);
    al_draw_filled_rectangle(x0, y0, x1, y1, colour);
}

/* Shortens a line too wide for avail and draws it at x. */
static void draw_shortened(const ALLEGRO_FONT *f, ALLEGRO_COLOR c, float x, float y, float avail, int mode,
                           const char *text)
{
    // Mode 0 goes to the drawing helper that fits the text itself; the other modes build the
    // fitted string first and then draw it as ordinary text.
    if (mode != 0) {
        char fit[Q_GUI_FIT_BUFFER];
        q_gui_text_fit(f, text, avail, mode, fit, sizeof fit);
        _batch_text(f, c, x, y, fit);
    } else {
        _draw_text_fit(f, c, x, y, avail, text);
    }
}

/* Alignment 3: justified lines of words in the label's own width, with a
 * scrollbar when they are taller than the view. */
static void draw_wrapped(Q_GUI_WIDGET *wgt, Q_GUI_LABEL_DATA *ld, const ALLEGRO_FONT *f, const Q_GUI_STYLE *style,
                         ALLEGRO_COLOR c, float X, float Y)
{
    const float W = wgt->w, H = wgt->h, pad = style->label_padding, S = style->scrollbar_size;
    const float lh = (float)al_get_font_line_height(f);
    float avail = fmaxf(1.0f, W - 2 * pad);
    // The height at full width decides whether there is a scrollbar; only then is the width
    // reduced and the text laid out again. _label_justified_offset_at repeats this decision and
    // must change with it.
    const float content = _label_measure_wrapped(ld, f, avail), view = H - pad;
    const int bar = content > view;
    if (bar) {
        avail = fmaxf(1.0f, avail - S);
        // The wheel moves scroll_y without limits, so the range is enforced here: a content of 300
        // in a view of 200 allows 0 to 100.
        ld->scroll_y = fminf(fmaxf(ld->scroll_y, 0.0f), content - view);
    } else {
        ld->scroll_y = 0;
    }
    static Q_GUI_LABEL_LAYOUT lay; /* UI thread only; too large for every painter's stack */
    _label_layout(ld, f, avail, &lay);
    const int *offsets = lay.offsets, *lengths = lay.lengths, *starts = lay.starts;
    const float *widths = lay.widths;
    const int lines = lay.lines;
    float xs[Q_GUI_LABEL_WORDS];
    int sa = 0, sb = 0;
    const int sel = selection(ld, (int)strlen(ld->text), &sa, &sb);
    const float top = Y + pad / 2 - ld->scroll_y;

    const int deferred = _batch_defer(0); /* its own clipping: drawn as it goes */
    int cx, cy, cw, ch;
    // The caller's clipping rectangle is saved here and put back after the words, before the
    // scrollbar is drawn, since the label's own clip leaves out the bar's strip. An early return
    // added in between would have to restore both it and the batch mode.
    al_get_clipping_rectangle(&cx, &cy, &cw, &ch);
    _clip_to_rect((int)X, (int)Y, (int)(W - (bar ? S : 0)), (int)H);
    char word[Q_GUI_FIT_BUFFER];
    for (int l = 0; l < lines; l++) {
        const float ty = top + (float)l * lh;
        /* the lines of the measured height, and one more */
        if ((float)(l + 1) * lh > content + lh + 0.5f) break;
        if (ty + lh < Y || ty > Y + H) continue;
        const int a = starts[l], k = starts[l + 1] - a;
        if (k <= 0) continue;
        _label_line_place(&lay, l, avail, X + pad, xs);
        // The highlight of a line is filled before its words, so the text lies on top of it.
        if (sel) {
            for (int i = a; i < a + k; i++) {
                fill_selected(f, ld->text + offsets[i], offsets[i], lengths[i], sa, sb, xs[i], ty, ty + lh,
                              wgt->theme.selection_color);
                const int gap_from = offsets[i] + lengths[i];
                // The gap after a word is filled when the selection covers a byte of the blanks
                // between. In "ab cd" the gap is byte 2: a selection of 0 to 3 fills it, one of 0
                // to 2 does not.
                if (i + 1 < a + k && sa < offsets[i + 1] && sb > gap_from)
                    al_draw_filled_rectangle(xs[i] + widths[i], ty, xs[i + 1], ty + lh, wgt->theme.selection_color);
            }
        }
        for (int i = a; i < a + k; i++) {
            memcpy(word, ld->text + offsets[i], (size_t)lengths[i]);
            word[lengths[i]] = '\0';
            // A word can still be wider than the line when the tables had no room for its pieces
            // or a single character is too wide; alone on its line it is shortened.
            if (k == 1 && widths[i] > avail)
                _draw_text_fit(f, c, xs[i], ty, avail, word);
            else {
                float wx = xs[i], wy = ty;
                _text_snap(&wx, &wy);
                al_draw_text(f, c, wx, wy, 0, word);
            }
        }
    }
    al_set_clipping_rectangle(cx, cy, cw, ch);
    if (bar) {
        _draw_widget_vscroll(X, Y, W, view, content, ld->scroll_y, &wgt->zone_a, style, &wgt->theme);
    } else {
        // No bar this time: the zone of an earlier paint is emptied so that it covers no area.
        wgt->zone_a.w = wgt->zone_a.h = 0;
    }
    if ((wgt->state & Q_GUI_STATE_HOVER) && ld->link[0]) {
        int bx, by, bw, bh;
        _text_dims_cached(f, ld->text, &bx, &by, &bw, &bh);
        const float U = _text_width_cached(f, ld->text), t = _device_px(style->link_underline_thickness);
        al_draw_line(X + pad, top + (float)bh, X + pad + fminf(U, avail), top + (float)bh, c, t);
    }
    _batch_defer(deferred);
}

/* Alignments 0 to 2 of a text with line feeds: each line on its own. */
static void draw_lines(Q_GUI_WIDGET *wgt, const Q_GUI_LABEL_DATA *ld, const ALLEGRO_FONT *f, float pad, float L,
                       ALLEGRO_COLOR c, float X, float Y)
{
    const float W = wgt->w, H = wgt->h, lh = (float)al_get_font_line_height(f), avail = L - 2 * pad;
    int n = 1;
    // A feed at the end adds an empty last line: "a\n" counts as 2.
    for (const char *p = ld->text; *p; p++) n += *p == '\n';
    // The block is centred down the label, but one taller than the label starts at the top edge,
    // so its first lines stay visible. Two lines of 20 in a height of 60 start 10 down.
    const float top = Y + fmaxf(0.0f, (H - (float)n * lh) / 2);
    int sa = 0, sb = 0;
    const int sel = selection(ld, (int)strlen(ld->text), &sa, &sb);
    const int deferred = _batch_defer(0); /* its own clipping: drawn as it goes */
    int cx, cy, cw, ch;
    al_get_clipping_rectangle(&cx, &cy, &cw, &ch);
    _clip_to_rect((int)X, (int)Y, (int)W, (int)H);
    char line[Q_GUI_FIT_BUFFER];
    for (int j = 0; j < n; j++) {
        const int off = _text_get_line(ld->text, j, line);
        if (off < 0) break;
        const float K = _text_width_cached(f, line), y = top + (float)j * lh;
        float x = X + pad;
        // Lines are aligned by their own widths, not as a block; a line too wide starts at the
        // left padding. _label_offset_at uses the same sums to find the pointer's place.
        if (K <= avail) x = X + (ld->align == 1 ? (L - K) / 2 : ld->align == 2 ? L - K - pad : pad);
        if (sel) fill_selected(f, line, off, (int)strlen(line), sa, sb, x, y, y + lh, wgt->theme.selection_color);
        if (K > avail)
            draw_shortened(f, c, X + pad, y, avail, ld->ellipsis_mode, line);
        else {
            float lx = x, ly = y;
            _text_snap(&lx, &ly);
            _batch_text(f, c, lx, ly, line);
        }
    }
    al_set_clipping_rectangle(cx, cy, cw, ch);
    _batch_defer(deferred);
}

/* Alignments 0 to 2 of one line. */
static void draw_line(Q_GUI_WIDGET *wgt, const Q_GUI_LABEL_DATA *ld, const ALLEGRO_FONT *f, const Q_GUI_STYLE *style,
                      float L, ALLEGRO_COLOR c, float X, float Y)
{
    const float H = wgt->h, pad = style->label_padding, avail = L - 2 * pad;
    int bx, by, bw, bh;
    // Size and width go through the widget's own memo, unlike the other painters, which ask the
    // shared cache.
    _text_dims_memo(&wgt->memo, f, ld->text, &bx, &by, &bw, &bh);
    const float U = _text_width_memo(&wgt->memo, f, ld->text), ty = Y + (H - (float)bh) / 2 - (float)by;
    float x = X + (ld->align == 1 ? (L - U) / 2 - (float)bx : ld->align == 2 ? L - U - pad - (float)bx : pad);
    if (U > avail) x = X + pad;
    float y = ty;
    // Snapped before the selection, the text and the underline are drawn, so all three share one
    // origin.
    _text_snap(&x, &y);
    int sa = 0, sb = 0;
    const int len = (int)strlen(ld->text);
    if (selection(ld, len, &sa, &sb)) {
        _batch_filled_rect(x + span_width(f, ld->text, (size_t)sa), y, x + span_width(f, ld->text, (size_t)sb),
                           y + (float)bh, wgt->theme.selection_color);
        _batch_end();
    }
    if (U > avail && ld->ellipsis_mode == 0)
        _draw_text_fit_memo(&wgt->memo, f, c, x, y, avail, ld->text);
    else if (U > avail)
        draw_shortened(f, c, x, y, avail, ld->ellipsis_mode, ld->text);
    else
        _batch_text(f, c, x, y, ld->text);
    if ((wgt->state & Q_GUI_STATE_HOVER) && ld->link[0]) {
        const float t = _device_px(style->link_underline_thickness);
        // al_draw_line draws at once, so the queued text is sent out first to keep the drawing
        // order.
        _batch_flush();
        al_draw_line(x, y + (float)bh, x + fminf(U, avail), y + (float)bh, c, t);
    }
}

// Paints the bitmap, picks the colour from link and state, and hands the text to one of three
// painters. ox and oy are added to the widget's position; layout_w is the room offered to the text
// and has no effect on a wrapped label.
void _draw_label(Q_GUI_WIDGET *wgt, float ox, float oy, ALLEGRO_FONT *font, const Q_GUI_STYLE *style, float layout_w)
{
    Q_GUI_LABEL_DATA *ld = (Q_GUI_LABEL_DATA *)wgt->data;
    if (!ld || !style) return;
    const float X = ox + wgt->x, Y = oy + wgt->y;
    if (ld->bitmap) {
        // The bitmap is drawn directly, so whatever was queued before it must go out first or it
        // would end up on top of the background.
        _batch_flush();
        al_draw_scaled_bitmap(ld->bitmap, 0, 0, (float)al_get_bitmap_width(ld->bitmap),
                              (float)al_get_bitmap_height(ld->bitmap), X, Y, wgt->w, wgt->h, 0);
    }
    ALLEGRO_FONT *f = wgt->font ? wgt->font : font;
    // A label with a bitmap and no text is finished here.
    if (!f || !ld->text[0]) return;
    const Q_GUI_THEME *t = &wgt->theme;
    ALLEGRO_COLOR c;
    if (ld->link[0])
        c = (wgt->state & Q_GUI_STATE_HOVER) ? style->link_color_hover : style->link_color_normal;
    else
        c = (wgt->state & Q_GUI_STATE_PRESSED) ? t->text_active
            : (wgt->state & Q_GUI_STATE_HOVER) ? t->text_hover
                                               : t->text_normal;
    if (ld->align == 3) {
        draw_wrapped(wgt, ld, f, style, c, X, Y);
        return;
    }
    const float L = _label_layout_width(ld, f, wgt->w, layout_w, wgt->x, style->label_padding);
    if (strchr(ld->text, '\n'))
        draw_lines(wgt, ld, f, style->label_padding, L, c, X, Y);
    else
        draw_line(wgt, ld, f, style, L, c, X, Y);
}

// ---- the mouse ----

/* The boundary of the len bytes at s nearest to x (from where s is drawn):
 * one character at a time, the earlier on equal distance, the start left
 * of the text. Widths only grow, so the walk stops past x. */
int _label_offset_at_x(const ALLEGRO_FONT *f, const char *s, int len, float x)
{
    int best = 0;
    float dist = -1;
    for (int pos = 0;;) {
        // With boundaries at 0, 10, 20 and 30 and x at 14 the distances are 14, 4 and 6; the walk
        // stops at 20 and returns the offset of the boundary at 10.
        const float bx = span_width(f, s, (size_t)pos), d = fabsf(bx - x);
        if (dist < 0 || d < dist) {
            best = pos;
            dist = d;
        }
        if (pos >= len || bx > x) break;
        int step = _utf8_len((unsigned char)s[pos]);
        // The last step is cut to len, so an incomplete character at the end does not carry the
        // walk past the span.
        pos += step < len - pos ? step : len - pos;
    }
    return best;
}

// Repeats the x that draw_line computes, before its snapping, for a text of one line. The two must
// stay alike, or a press picks a character beside the one under the pointer.
float _label_text_origin(const Q_GUI_LABEL_DATA *ld, const ALLEGRO_FONT *f, float L, float pad, float X)
{
    int bx, by, bw, bh;
    _text_dims_cached(f, ld->text, &bx, &by, &bw, &bh);
    const float U = _text_width_cached(f, ld->text);
    if (U > L - 2 * pad) return X + pad;
    return X + (ld->align == 1 ? (L - U) / 2 - (float)bx : ld->align == 2 ? L - U - pad - (float)bx : pad);
}

int _label_offset_at(const Q_GUI_LABEL_DATA *ld, const ALLEGRO_FONT *f, float L, float pad, float X, float Y, float H,
                     float px, float py)
{
    const float lh = (float)al_get_font_line_height(f), avail = L - 2 * pad;
    int n = 1;
    for (const char *p = ld->text; *p; p++) n += *p == '\n';
    const float top = Y + fmaxf(0.0f, (H - (float)n * lh) / 2);
    int j = lh > 0 ? (int)floorf((py - top) / lh) : 0;
    j = j < 0 ? 0 : j > n - 1 ? n - 1 : j;
    char line[Q_GUI_FIT_BUFFER];
    const int off = _text_get_line(ld->text, j, line);
    if (off < 0) return (int)strlen(ld->text);
    const float K = _text_width_cached(f, line);
    float x = X + pad;
    if (K <= avail) x = X + (ld->align == 1 ? (L - K) / 2 : ld->align == 2 ? L - K - pad : pad);
    // The line's own offset turns the place within the line into one within the whole text.
    return off + _label_offset_at_x(f, line, (int)strlen(line), px - x);
}

int _label_justified_offset_at(Q_GUI_WIDGET *wgt, Q_GUI_LABEL_DATA *ld, const ALLEGRO_FONT *f,
                               const Q_GUI_STYLE *style, float X, float Y, float px, float py)
{
    const float pad = style->label_padding, lh = (float)al_get_font_line_height(f);
    float avail = fmaxf(1.0f, wgt->w - 2 * pad);
    if (_label_measure_wrapped(ld, f, avail) > wgt->h - pad) avail = fmaxf(1.0f, avail - style->scrollbar_size);
    static Q_GUI_LABEL_LAYOUT lay; /* UI thread only */
    _label_layout(ld, f, avail, &lay);
    const int *offsets = lay.offsets, *lengths = lay.lengths, *starts = lay.starts, count = lay.count,
              lines = lay.lines;
    // A text of blanks alone has no lines, and starts is unfilled, so nothing below may run.
    if (lines == 0) return 0;
    const float top = Y + pad / 2 - ld->scroll_y;
    int l = lh > 0 ? (int)floorf((py - top) / lh) : 0;
    l = l < 0 ? 0 : l > lines - 1 ? lines - 1 : l;
    const int a = starts[l], k = starts[l + 1] - a;
    // An empty line has no words to search. It answers with the start of the next word, or of the
    // last word when none follows.
    if (k <= 0) return offsets[a < count ? a : count - 1];
    /* the words sit where the painter puts them */
    float xs[Q_GUI_LABEL_WORDS], dist = -1;
    _label_line_place(&lay, l, avail, X + pad, xs);
    int best = offsets[a];
    for (int i = a; i < a + k; i++) {
        const float x = xs[i];
        const int at = _label_offset_at_x(f, ld->text + offsets[i], lengths[i], px - x);
        // Takes the nearest boundary of every word on the line and keeps the closest, so a pointer
        // in a gap goes to the nearer word edge. With one word ending at 50, the next starting at
        // 75 and the pointer at 60, the distances are 10 and 15, and the end of the first wins.
        const float d = fabsf(x + span_width(f, ld->text + offsets[i], (size_t)at) - px);
        if (dist < 0 || d < dist) {
            dist = d;
            best = offsets[i] + at;
        }
    }
    return best;
}

/* The offset under the pointer as the label is drawn, -1 for an empty text. */
static int label_offset(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, Q_GUI_LABEL_DATA *ld, const ALLEGRO_FONT *f,
                        const Q_GUI_POINTER *p)
{
    if (!ld->text[0]) return -1;
    const float X = p->ox + wgt->x, Y = p->oy + wgt->y, pad = ctx->style.label_padding;
    if (ld->align == 3) return _label_justified_offset_at(wgt, ld, f, &ctx->style, X, Y, p->x, p->y);
    /* the layout width the window's painter offers */
    const Q_GUI_WINDOW *win = _widget_window(ctx, wgt);
    // Without a window the room is 0, which makes _label_layout_width return the label's own
    // width.
    const float room = win ? _label_room(win, wgt, &ctx->style) : 0;
    const float L = _label_layout_width(ld, f, wgt->w, room, wgt->x, pad);
    if (strchr(ld->text, '\n')) return _label_offset_at(ld, f, L, pad, X, Y, wgt->h, p->x, p->y);
    return _label_offset_at_x(f, ld->text, (int)strlen(ld->text), p->x - _label_text_origin(ld, f, L, pad, X));
}

/* A press starts a selection at the pointer and follows a link; a press
 * that starts none goes on to the window. */
static int label_press(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, const Q_GUI_POINTER *p)
{
    Q_GUI_LABEL_DATA *ld = (Q_GUI_LABEL_DATA *)wgt->data;
    if (!ld) return 1;
    // Runs before this label takes the selection, so that it does not act on the owner recorded
    // below.
    _selection_owners_drop(ctx, wgt->id);
    const ALLEGRO_FONT *f = wgt->font ? wgt->font : ctx->default_font;
    const int at = f ? label_offset(ctx, wgt, ld, f, p) : -1;
    if (at >= 0) {
        // Both ends start at the pointer, so nothing is selected until a drag moves the second
        // one.
        ld->sel_start = ld->sel_end = at;
        ld->selecting = 1;
        ctx->label_sel_owner = wgt->id;
    }
    // Called after the label's state is complete; what follows needs only the local at, so the
    // callback's effect on the label does not matter here.
    if (ld->link[0] && ld->on_link) ld->on_link(wgt->id, ld->link, ld->link_user);
    return at < 0;
}

static void label_drag(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, const Q_GUI_POINTER *p)
{
    Q_GUI_LABEL_DATA *ld = (Q_GUI_LABEL_DATA *)wgt->data;
    const ALLEGRO_FONT *f = wgt->font ? wgt->font : ctx->default_font;
    if (!ld || !ld->selecting || !f) return;
    const int at = label_offset(ctx, wgt, ld, f, p);
    // Only the end moves while the start stays as the anchor, so the end may lie before it;
    // readers put the two in order. An offset of -1, from a text emptied during the drag, leaves
    // the last end in place.
    if (at >= 0) ld->sel_end = at;
}

static int label_release(Q_GUI_CTX *, Q_GUI_WIDGET *wgt, const Q_GUI_POINTER *, int)
{
    Q_GUI_LABEL_DATA *ld = (Q_GUI_LABEL_DATA *)wgt->data;
    // Ends the drag but keeps the offsets, so the selection stays visible and Ctrl+C can still
    // copy it.
    if (ld) ld->selecting = 0;
    return 0;
}

/* A wrapped label scrolls by the wheel (clamped when painted). */
static int label_wheel(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, const Q_GUI_POINTER *, int dz, int)
{
    Q_GUI_LABEL_DATA *ld = (Q_GUI_LABEL_DATA *)wgt->data;
    if (!ld || ld->align != 3) return 0;
    // A positive dz moves towards the top: with a step of 30, a dz of -1 adds 30 to scroll_y. The
    // return of 1 does not depend on whether the text is tall enough to scroll; if it is not, the
    // next paint sets scroll_y back to 0.
    ld->scroll_y -= (float)dz * ctx->style.scroll_step;
    return 1;
}

/* Ctrl+C: the selected bytes, whichever way they were dragged. */
static int label_copy(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt)
{
    const Q_GUI_LABEL_DATA *ld = (const Q_GUI_LABEL_DATA *)wgt->data;
    // The display recorded for input is preferred, with the context's own as fallback; with
    // neither there is no clipboard to write to, and 0 is returned.
    ALLEGRO_DISPLAY *display = ctx->input_display ? ctx->input_display : ctx->display;
    if (!ld || !display || ld->sel_start < 0 || ld->sel_end < 0 || ld->sel_start == ld->sel_end) return 0;
    const int len = (int)strlen(ld->text);
    int a = ld->sel_start < ld->sel_end ? ld->sel_start : ld->sel_end;
    int b = ld->sel_start < ld->sel_end ? ld->sel_end : ld->sel_start;
    // Clamped to the current text before the copy, as in selection(), because the offsets may come
    // from a longer one. A drag from 9 back to 4 copies the 5 bytes from offset 4.
    a = a < len ? a : len;
    b = b < len ? b : len;
    if (a >= b) return 0;
    char buf[Q_GUI_LABEL_TEXT];
    memcpy(buf, ld->text + a, (size_t)(b - a));
    buf[b - a] = '\0';
    _qgui_clip_set(display, 0, buf);
    return 1;
}

static Q_GUI_KIND_EVENTS label_hooks(void)
{
    // The empty braces zero every member, so a hook not assigned below is null.
    Q_GUI_KIND_EVENTS k = {};
    k.press = label_press;
    k.drag = label_drag;
    k.release = label_release;
    k.wheel = label_wheel;
    k.copy = label_copy;
    return k;
}
// In C++ a const at namespace scope is private to its source file unless an earlier declaration
// makes it extern, so one must be in sight here for other files to link to it.
const Q_GUI_KIND_EVENTS _label_events = label_hooks();
