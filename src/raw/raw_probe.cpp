/* raw_probe: the masked-strip black level and the camera list check.
 *
 * Sections: masked strips, the camera list.
 * Any thread; memory is taken per call and freed before it returns. */
#include "raw_probe.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <libraw/libraw.h>

#include "q_common.h"

// ---- masked strips ----

static inline uint32_t frame_colour(uint32_t filters, uint32_t r, uint32_t c)
{
    // The pattern repeats every eight rows and two columns, two bits a site: row 1, column 1 gives
    // index 3 and a shift of 6, and so does row 9. The shift never passes 30.
    return (filters >> ((((r * 2) & 14) | (c & 1)) * 2)) & 3;
}

// Median of the lines of one parity, sorted in scratch so that means keeps its line order for the
// walk from the inner end. An even count takes the upper middle: of four values, the third
// smallest.
static double median_of(double *scratch, const double *means, uint32_t lines, uint32_t parity)
{
    uint32_t n = 0;
    for (uint32_t i = parity; i < lines; i += 2) scratch[n++] = means[i];
    std::sort(scratch, scratch + n);
    return scratch[n / 2];
}

/* One strip of depth lines (the margin), the outermost eight skipped, each
 * line read along [start, end). A top strip's lines are frame rows, a left
 * strip's frame columns. 1 with black filled, 0 when it cannot be measured. */
static int measure_strip(const uint16_t *raw, uint32_t pitch, int is_left, uint32_t depth, uint32_t start,
                         uint32_t end, uint32_t filters, float black[4])
{
    // Keeps both unsigned subtractions below from wrapping, and length from being zero when the
    // means are divided by it.
    if (depth < RAW_PROBE_SKIP_LINES + 1 || end <= start) return 0;
    const uint32_t lines = depth - RAW_PROBE_SKIP_LINES;
    if (lines < RAW_PROBE_MIN_LINES) return 0;
    const uint32_t length = end - start;
    double *sums = (double *)calloc((size_t)lines * 4, sizeof(double));
    double *means = (double *)calloc(lines, sizeof(double));
    double *scratch = (double *)calloc(lines / 2 + 1, sizeof(double));
    int ok = 0;
    if (!sums || !means || !scratch) {
        q_log(LOG_ERR, "no memory to measure a masked strip of %u lines", lines);
        // The braced block below ends the scope of its initialised variables before done; C++
        // refuses a goto that jumps over an initialisation still in scope there.
        goto done;
    }
    {
        // Sums are kept per line and colour, so a line rejected later is left out without reading
        // the frame again.
        for (uint32_t l = 0; l < lines; l++) {
            const uint32_t line = RAW_PROBE_SKIP_LINES + l;
            double total = 0.0;
            for (uint32_t s = start; s < end; s++) {
                uint32_t r = is_left ? s : line;
                uint32_t c = is_left ? line : s;
                double v = raw[(size_t)r * pitch + c];
                sums[l * 4 + frame_colour(filters, r, c)] += v;
                total += v;
            }
            means[l] = total / length;
        }
        // Neighbouring lines can hold different colours with different levels, so each line is
        // judged against the median of its own parity.
        const double median[2] = {median_of(scratch, means, lines, 0), median_of(scratch, means, lines, 1)};

        /* Light leaks in from the image side: drop bright lines from the
         * inner end until one is not bright, then four more. */
        uint32_t remaining = lines;
        while (remaining > 0 && means[remaining - 1] > median[(remaining - 1) & 1] + RAW_PROBE_LIT_LIMIT)
            remaining--;
        const uint32_t lit = lines - remaining;
        // Tested before the subtraction, which would wrap. Exactly RAW_PROBE_INNER_SKIP lines left
        // gives zero, and the strip then fails the kept test.
        if (remaining == 0 || remaining < RAW_PROBE_INNER_SKIP) goto done;
        remaining -= RAW_PROBE_INNER_SKIP;

        double total[4] = {0, 0, 0, 0};
        uint64_t count[4] = {0, 0, 0, 0};
        uint32_t kept = 0;
        for (uint32_t l = 0; l < remaining; l++) {
            // Index l still counts from the first measured line, so its parity picks the same
            // median as before.
            double d = means[l] - median[l & 1];
            if (d > RAW_PROBE_LIT_LIMIT || d < -RAW_PROBE_LIT_LIMIT) continue;
            const uint32_t line = RAW_PROBE_SKIP_LINES + l;
            for (int c = 0; c < 4; c++) total[c] += sums[l * 4 + c];
            // Sites are counted from the first two colours of the line: a length of 5 gives three
            // sites to the first and two to the second. This needs colours that alternate along
            // the line; in a left strip, that means filters repeating every two rows.
            uint32_t first = is_left ? frame_colour(filters, start, line) : frame_colour(filters, line, start);
            uint32_t second =
                is_left ? frame_colour(filters, start + 1, line) : frame_colour(filters, line, start + 1);
            count[first] += (length + 1) / 2;
            count[second] += length / 2;
            kept++;
        }
        // All four codes must have been seen, since each count is a divisor. A filters value that
        // uses only three codes fails here.
        if (kept < RAW_PROBE_MIN_LINES || !count[0] || !count[1] || !count[2] || !count[3]) goto done;
        for (int c = 0; c < 4; c++) black[c] = (float)(total[c] / (double)count[c]);
        q_log(LOG_DEBUG, "%s strip: %u of %u lines kept, %u lit at the inner end", is_left ? "left" : "top", kept,
              lines, lit);
        ok = 1;
    }
done:
    free(sums);
    free(means);
    free(scratch);
    return ok;
}

// Tries the left strip over the image's rows, then the top strip over its columns, and takes the
// first that can be measured. black is written only when 1 is returned.
int raw_probe_estimate_black(const uint16_t *raw, uint32_t pitch, uint32_t raw_width, uint32_t raw_height,
                             uint32_t left_margin, uint32_t top_margin, uint32_t width, uint32_t height,
                             uint32_t filters, float black[4])
{
    if (!raw || !black || !pitch) return 0;
    /* Every site read must lie inside the frame and inside its rows. */
    const uint32_t row_len = raw_width < pitch ? raw_width : pitch;
    float measured[4];
    if (left_margin >= RAW_PROBE_MIN_MARGIN && left_margin <= row_len && top_margin < raw_height) {
        // Added in 64 bits so a large margin plus height cannot wrap before it is cut to the
        // frame.
        uint64_t end = std::min<uint64_t>(raw_height, (uint64_t)top_margin + height);
        if (measure_strip(raw, pitch, 1, left_margin, top_margin, (uint32_t)end, filters, measured)) {
            memcpy(black, measured, sizeof(measured));
            q_log(LOG_DEBUG, "black level from the left masked strip: %.1f %.1f %.1f %.1f", black[0], black[1],
                  black[2], black[3]);
            return 1;
        }
    }
    if (top_margin < RAW_PROBE_MIN_MARGIN || top_margin > raw_height || left_margin >= row_len) return 0;
    uint64_t end = std::min<uint64_t>(row_len, (uint64_t)left_margin + width);
    if (!measure_strip(raw, pitch, 0, top_margin, left_margin, (uint32_t)end, filters, measured)) return 0;
    memcpy(black, measured, sizeof(measured));
    q_log(LOG_DEBUG, "black level from the top masked strip: %.1f %.1f %.1f %.1f", black[0], black[1], black[2],
          black[3]);
    return 1;
}

// ---- the camera list ----

#define RAW_PROBE_JOINED_MAX 160 /* an alternative joined with its piece's rest must be shorter */

/* Equal ignoring ASCII case and every space on both sides. */
static int equal_without_spaces(const char *a, size_t alen, const char *b)
{
    size_t i = 0;
    for (;;) {
        while (i < alen && a[i] == ' ') i++;
        while (*b == ' ') b++;
        // Spaces are skipped on both sides before this test, so trailing ones do not matter; the
        // match then needs both texts to be used up.
        if (i == alen || !*b) break;
        if (tolower((unsigned char)a[i]) != tolower((unsigned char)*b)) return 0;
        i++;
        b++;
    }
    return i == alen && !*b;
}

// Compares the piece whole, then splits slashes in its first word and gives each alternative the
// rest: "X10/X20 Pro" is tried as "X10 Pro" and "X20 Pro". The piece need not be zero-terminated.
int raw_probe_model_matches(const char *piece, size_t length, const char *model)
{
    if (!piece || !model) return 0;
    while (length && *piece == ' ') {
        piece++;
        length--;
    }
    while (length && piece[length - 1] == ' ') length--;
    if (equal_without_spaces(piece, length, model)) return 1;

    const char *space = (const char *)memchr(piece, ' ', length);
    size_t word = space ? (size_t)(space - piece) : length;
    if (!memchr(piece, '/', word)) return 0;
    const char *rest = piece + word;
    size_t rest_len = length - word;
    size_t from = 0;
    // After the last alternative from becomes word + 1, which ends the loop.
    while (from <= word) {
        const char *slash = (const char *)memchr(piece + from, '/', word - from);
        size_t to = slash ? (size_t)(slash - piece) : word;
        size_t alt = to - from;
        if (alt + rest_len < RAW_PROBE_JOINED_MAX) {
            char joined[RAW_PROBE_JOINED_MAX];
            memcpy(joined, piece + from, alt);
            memcpy(joined + alt, rest, rest_len);
            // joined has no terminator, so its length goes with it.
            if (equal_without_spaces(joined, alt + rest_len, model)) return 1;
        }
        from = to + 1;
    }
    return 0;
}

/* Tries every " / "-separated part of text[0, length) as a piece. */
static int any_part_matches(const char *text, size_t length, const char *model)
{
    size_t from = 0;
    for (;;) {
        size_t to = from;
        while (to + 3 <= length && memcmp(text + to, " / ", 3) != 0) to++;
        // No separator is left, so the part runs to the end of the text: "A / BC" gives "A", then
        // "BC".
        if (to + 3 > length) to = length;
        if (raw_probe_model_matches(text + from, to - from, model)) return 1;
        if (to >= length) return 0;
        from = to + 3;
    }
}

int raw_probe_camera_known_in(const char *const *list, int count, const char *make, const char *model)
{
    // An empty model is refused because an empty piece would equal it.
    if (!list || count <= 0 || !model || !*model) return 0;
    size_t make_len = make ? strlen(make) : 0;
    for (int i = 0; i < count; i++) {
        const char *entry = list[i];
        if (!entry) continue;
        const char *text = entry;
        if (make_len && strncasecmp(entry, make, make_len) == 0) {
            text = entry + make_len;
            while (*text == ' ') text++;
        }
        // The full entry is compared too, for a model that itself begins with the make.
        if (strcasecmp(text, model) == 0 || strcasecmp(entry, model) == 0) return 1;
        const char *open = strchr(text, '(');
        const char *close = open ? strchr(open + 1, ')') : NULL;
        size_t head = strlen(text);
        if (open && close) {
            // The bracketed text is tried as one piece, not split at " / "; the parts before the
            // bracket are tried below, and text after it is ignored.
            if (raw_probe_model_matches(open + 1, (size_t)(close - open - 1), model)) return 1;
            head = (size_t)(open - text);
        }
        if (any_part_matches(text, head, model)) return 1;
    }
    return 0;
}

int raw_probe_camera_known(const char *make, const char *model)
{
    return raw_probe_camera_known_in(libraw_cameraList(), libraw_cameraCount(), make, model);
}
