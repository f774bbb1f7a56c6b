/* q_linebreak: greedy line breaking of measured text.
 *
 * The caller measures its text into an array of Q_TEXT_ITEMs (one width per
 * piece, with break flags); one greedy pass reports each line as a half-open
 * range of item indices with its width. The same pass answers which item
 * lies under a point and which extents a selection covers. Nothing is
 * allocated, no state is kept, no lock is taken: any thread. */
#ifndef Q_LINEBREAK_H
#define Q_LINEBREAK_H

#include <cstddef>
#include <cstdint>

#define Q_TEXT_ITEM_BREAK 1  /* a space that may end a line; dropped when it does */
#define Q_TEXT_ITEM_FORCED 2 /* ends the line; belongs to no line; width ignored */

struct Q_TEXT_ITEM {
    double width; /* horizontal advance in the caller's units, >= 0 */
    int flags;    /* Q_TEXT_ITEM_BREAK | Q_TEXT_ITEM_FORCED; other bits ignored */
};

/* One line [first, end) with its width; line counts from 0. */
typedef void (*Q_TEXT_LINE_FN)(size_t first, size_t end, size_t line, double width, void *user);
/* One selected extent of a line, x from the line start. */
typedef void (*Q_TEXT_SPAN_FN)(size_t line, double x0, double x1, void *user);

/* User record of q_text_wrap_hit_line. */
struct Q_TEXT_HIT {
    const Q_TEXT_ITEM *items; /* the array being broken */
    size_t line;              /* the line to search */
    double x;                 /* position from the line start */
    size_t index;             /* out: the item found */
    uint32_t found;           /* out: 1 once the line was reached */
};

/* User record of q_text_wrap_select_line. */
struct Q_TEXT_SELECT {
    const Q_TEXT_ITEM *items; /* the array being broken */
    size_t from;              /* first selected item */
    size_t to;                /* one past the last selected item, from <= to */
    Q_TEXT_SPAN_FN span_fn;   /* receives each span, or NULL */
    void *user;               /* passed to span_fn */
    size_t spans;             /* in/out: incremented per span of positive width */
};

/* Breaks count items into lines no wider than max_width (a lone item wider
 * than that gets a line of its own); calls line_fn per line (not for an empty
 * last line). Returns the number of lines, empty last line included; 1 for
 * no items. */
size_t q_text_wrap_lines(const Q_TEXT_ITEM *items, size_t count, double max_width,
                         Q_TEXT_LINE_FN line_fn, void *user);
/* The item under (x, y) with lines line_height apart: the first item of the
 * line whose middle lies right of x, else the line's end; count below the
 * last line; 0 for no items or a negative y. */
size_t q_text_wrap_index_at(const Q_TEXT_ITEM *items, size_t count, double max_width,
                            double line_height, double x, double y);
/* Reports the extents of the items between the two ends (any order, clamped
 * to count) line by line; returns the number of spans of positive width. */
size_t q_text_wrap_selection(const Q_TEXT_ITEM *items, size_t count, double max_width, size_t a,
                             size_t b, Q_TEXT_SPAN_FN span_fn, void *user);
/* Line callbacks for q_text_wrap_lines; user is a Q_TEXT_HIT or Q_TEXT_SELECT. */
void q_text_wrap_hit_line(size_t first, size_t end, size_t line, double width, void *user);
void q_text_wrap_select_line(size_t first, size_t end, size_t line, double width, void *user);

#endif
