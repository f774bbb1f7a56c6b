/* q_linebreak: the greedy pass and the point and selection questions built
 * on it through the two per-line callbacks. */
#include "q_linebreak.h"

// One pass keeps the open line's first item (start), its width so far (x) and its latest break.
// Every line leaves through report, so the numbering and the forgetting of the old break stay in
// step.
size_t q_text_wrap_lines(const Q_TEXT_ITEM *items, size_t count, double max_width,
                         Q_TEXT_LINE_FN line_fn, void *user)
{
    if (!items || count == 0) return 1;
    size_t start = 0, i = 0, line = 0;
    double x = 0.0;
    int has_brk = 0;
    size_t brk = 0;
    // The line's width without the remembered break item and with it: the first is reported when
    // the line ends there, the second is what the carried-over items no longer owe.
    double x_before = 0.0, x_through = 0.0;

    auto report = [&](size_t first, size_t end, double width) {
        if (line_fn) line_fn(first, end, line, width, user);
        line++;
        has_brk = 0;
    };

    while (i < count) {
        int flags = items[i].flags;
        if (flags & Q_TEXT_ITEM_FORCED) {
            report(start, i, x);
            start = i + 1;
            x = 0.0;
            i++;
            continue;
        }
        double w = x + items[i].width;
        // The start == i case accepts an over-wide item at the head of a line; without it the loop
        // would never get past that item.
        if (w <= max_width || start == i) {
            if (flags & Q_TEXT_ITEM_BREAK) {
                has_brk = 1;
                brk = i;
                x_before = x;
                x_through = w;
            }
            x = w;
            i++;
            continue;
        }
        // A break item that does not fit ends the line itself and is dropped, so an earlier break
        // is not needed.
        if (flags & Q_TEXT_ITEM_BREAK) {
            report(start, i, x);
            start = i + 1;
            x = 0.0;
            i++;
            continue;
        }
        // Widths 4, 1, 4, 1, 4 with items 1 and 3 as breaks and a maximum of 10: item 4 would
        // reach 14, so [0, 3) is reported with width 9 and x becomes 10 - 10 = 0. Item 4 is then
        // tried again on the new line. A break at the very start is passed over, as it would give
        // an empty line.
        if (has_brk && start < brk) {
            size_t at = brk;
            double before = x_before, through = x_through;
            report(start, at, before);
            start = at + 1;
            x = x - through;
            continue;
        }
        // With no usable break the line is cut before item i, which then opens the next line.
        report(start, i, x);
        start = i;
        x = 0.0;
    }
    if (start < count) report(start, count, x);
    // When start has reached count, the text ended in a consumed break: the empty last line is
    // counted though never reported. One word and a forced break give 2.
    return line + 1 - (start < count ? 1 : 0);
}

/* The first item of [first, end) whose middle lies right of x, else end. */
static size_t index_in_line(const Q_TEXT_ITEM *items, size_t first, size_t end, double x)
{
    double left = 0.0;
    for (size_t k = first; k < end; k++) {
        // With two items of width 10, x = 4 gives the first, x = 5 the second and x = 15 the end.
        if (x < left + items[k].width * 0.5) return k;
        left += items[k].width;
    }
    return end;
}

void q_text_wrap_hit_line(size_t first, size_t end, size_t line, double width, void *user)
{
    (void)width;
    Q_TEXT_HIT *hit = (Q_TEXT_HIT *)user;
    // The pass cannot be stopped early, so lines other than the wanted one are skipped here.
    if (!hit || line != hit->line) return;
    hit->found = 1;
    hit->index = index_in_line(hit->items, first, end, hit->x);
}

void q_text_wrap_select_line(size_t first, size_t end, size_t line, double width, void *user)
{
    (void)width;
    Q_TEXT_SELECT *sel = (Q_TEXT_SELECT *)user;
    if (!sel) return;
    // Cuts the selection down to this line. Breaks that were dropped lie outside every line's
    // range and so add no width.
    size_t a = first > sel->from ? first : sel->from;
    size_t b = end < sel->to ? end : sel->to;
    if (a >= b) return;
    double x0 = 0.0;
    for (size_t k = first; k < a; k++) x0 += sel->items[k].width;
    double x1 = x0;
    for (size_t k = a; k < b; k++) x1 += sel->items[k].width;
    if (!(x0 < x1)) return;
    if (sel->span_fn) sel->span_fn(line, x0, x1, sel->user);
    sel->spans++;
}

size_t q_text_wrap_index_at(const Q_TEXT_ITEM *items, size_t count, double max_width,
                            double line_height, double x, double y)
{
    if (!items || count == 0 || y < 0.0) return 0;
    // The first pass only counts lines, to tell a point below the text from one inside it; the
    // second searches the target line.
    size_t lines = q_text_wrap_lines(items, count, max_width, NULL, NULL);
    size_t target = 0;
    if (line_height > 0.0) {
        double t = y / line_height;
        // Compared as doubles before the cast, so a huge quotient is never converted to size_t.
        if (t >= (double)lines) return count;
        target = (size_t)t;
    }
    // The index starts as count, which also answers for an empty last line, since no callback
    // comes for it.
    Q_TEXT_HIT hit = {items, target, x, count, 0};
    q_text_wrap_lines(items, count, max_width, q_text_wrap_hit_line, &hit);
    return hit.found ? hit.index : count;
}

size_t q_text_wrap_selection(const Q_TEXT_ITEM *items, size_t count, double max_width, size_t a,
                             size_t b, Q_TEXT_SPAN_FN span_fn, void *user)
{
    size_t lo = a < b ? a : b, hi = a < b ? b : a;
    if (hi > count) hi = count;
    if (!items || count == 0 || lo >= hi) return 0;
    Q_TEXT_SELECT sel = {items, lo, hi, span_fn, user, 0};
    q_text_wrap_lines(items, count, max_width, q_text_wrap_select_line, &sel);
    return sel.spans;
}
