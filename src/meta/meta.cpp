/* meta: the PHOTO_META record and its operations.
 *
 * Sections: the record, keywords, capture time, filling and reading,
 * Markdown escaping. Loops over keyword_count are bounded by the table's 32
 * slots too, so an unsanitised record read from anywhere is safe to hand
 * in. Nothing here logs. */
#include "meta.h"

#include <cctype>
#include <cstring>
#include <strings.h>

#include "raw/raw_exif.h"

// ---- the record ----

/* Text fields are compared and copied as bounded strings: a record that
 * came from outside may lack a terminator. */
#define META_TEXTS(X) X(title) X(caption) X(artist) X(copyright) X(location) X(city) X(state) X(country)

// Reads at most src_size bytes, so src needs no terminator. size must be at least 1, or size - 1
// wraps round. Bytes of dst after the new terminator keep their old content, which is why fields
// are compared as strings and not with memcmp.
static void copy_field(char *dst, size_t size, const char *src, size_t src_size)
{
    size_t n = strnlen(src, src_size);
    if (n > size - 1) n = size - 1;
    memcpy(dst, src, n);
    dst[n] = '\0';
}

// Clamps the stored count to 0..META_MAX_KEYWORDS. Loops must use this rather than keyword_count,
// which may hold a value outside the table.
static int keyword_total(const PHOTO_META *meta)
{
    if (meta->keyword_count < 0) return 0;
    return meta->keyword_count > META_MAX_KEYWORDS ? META_MAX_KEYWORDS : meta->keyword_count;
}

void meta_clear(PHOTO_META *meta)
{
    if (meta) memset(meta, 0, sizeof *meta);
}

// A null record counts as empty. captured_camera is not looked at, since it means nothing without
// captured.
int meta_is_empty(const PHOTO_META *meta)
{
    if (!meta) return 1;
#define META_EMPTY(f) if (meta->f[0] != '\0') return 0;
    META_TEXTS(META_EMPTY)
#undef META_EMPTY
    return meta->captured == 0 && meta->keyword_count <= 0;
}

// Null equals nothing, not even another null. Keywords must match in order and in case, unlike the
// lookups below, which ignore case.
int meta_equal(const PHOTO_META *a, const PHOTO_META *b)
{
    if (!a || !b) return 0;
#define META_SAME(f) if (strncmp(a->f, b->f, sizeof a->f) != 0) return 0;
    META_TEXTS(META_SAME)
#undef META_SAME
    if (a->captured != b->captured || a->captured_camera != b->captured_camera) return 0;
    // The raw counts are compared, so -1 and 0 differ although both read as no keywords. Once they
    // agree, one clamped total serves for both records.
    if (a->keyword_count != b->keyword_count) return 0;
    for (int i = 0; i < keyword_total(a); i++)
        if (strncmp(a->keywords[i], b->keywords[i], META_KEYWORD_SIZE) != 0) return 0;
    return 1;
}

// ---- keywords ----

/* Trims isspace bytes from both ends of [*start, *start + *len). */
static void trim_span(const char **start, size_t *len)
{
    // The cast matters: isspace is undefined for a negative char, which bytes above 127 can be.
    while (*len > 0 && isspace((unsigned char)**start)) {
        (*start)++;
        (*len)--;
    }
    while (*len > 0 && isspace((unsigned char)(*start)[*len - 1])) (*len)--;
}

// Brings a keyword to the stored form: trimmed, at most 63 bytes, with blank levels dropped, so "
// Animals | | Cat " becomes "Animals|Cat". Returns 0 and leaves out empty when nothing remains.
// out must hold META_KEYWORD_SIZE bytes and must not overlap text, because it is emptied before
// text is read.
int meta_keyword_clean(const char *text, size_t length, char *out)
{
    if (!out) return 0;
    out[0] = '\0';
    if (!text) return 0;
    const char *s = text;
    size_t len = strnlen(text, length);
    trim_span(&s, &len);
    if (len == 0) return 0;
    // The cut comes before the levels are split, so blanks and bars that are dropped later still
    // use up part of the 63 bytes.
    if (len > META_KEYWORD_SIZE - 1) len = META_KEYWORD_SIZE - 1;

    if (!memchr(s, '|', len)) {
        trim_span(&s, &len); /* the cut may have left blanks at the end */
        memcpy(out, s, len);
        out[len] = '\0';
        return len > 0;
    }
    size_t at = 0, from = 0;
    // One pass per level. With "a||b" the empty middle part writes nothing and the result is
    // "a|b"; after the last level, from becomes len + 1 and ends the loop.
    while (from <= len) {
        size_t to = from;
        while (to < len && s[to] != '|') to++;
        const char *part = s + from;
        size_t part_len = to - from;
        trim_span(&part, &part_len);
        if (part_len > 0) {
            // A bar is written only between two parts that are kept, so leading, doubled and
            // trailing bars vanish.
            if (at > 0) out[at++] = '|';
            memcpy(out + at, part, part_len);
            at += part_len;
        }
        from = to + 1;
    }
    out[at] = '\0'; /* at <= len <= 63: parts and bars come from the text itself */
    return at > 0;
}

// Expects text already put through meta_keyword_clean; otherwise stray blanks would hide a match.
// Returns the first index, or -1.
static int find_clean(const PHOTO_META *meta, const char *clean)
{
    for (int i = 0; i < keyword_total(meta); i++)
        if (strncasecmp(meta->keywords[i], clean, META_KEYWORD_SIZE) == 0) return i;
    return -1;
}

// Cleans the text first, so " animals | CAT" finds a stored "Animals|Cat".
int meta_keyword_find(const PHOTO_META *meta, const char *text)
{
    char clean[META_KEYWORD_SIZE];
    if (!meta || !text || keyword_total(meta) == 0) return -1;
    if (!meta_keyword_clean(text, strlen(text), clean)) return -1;
    return find_clean(meta, clean);
}

/* Appends an already cleaned keyword unless the list is full or holds it. */
static int append_clean(PHOTO_META *meta, const char *clean)
{
    // A negative count would otherwise be used as an index below.
    if (meta->keyword_count < 0) meta->keyword_count = 0;
    if (meta->keyword_count >= META_MAX_KEYWORDS || clean[0] == '\0') return 0;
    if (find_clean(meta, clean) >= 0) return 0;
    copy_field(meta->keywords[meta->keyword_count], META_KEYWORD_SIZE, clean, META_KEYWORD_SIZE);
    meta->keyword_count++;
    return 1;
}

// Returns 1 only when the list grew; null, blank, duplicate and full all give 0.
int meta_keyword_add(PHOTO_META *meta, const char *text)
{
    char clean[META_KEYWORD_SIZE];
    if (!meta || !text) return 0;
    if (meta->keyword_count < 0) meta->keyword_count = 0;
    if (!meta_keyword_clean(text, strlen(text), clean)) return 0;
    return append_clean(meta, clean);
}

int meta_keyword_remove(PHOTO_META *meta, int index)
{
    if (!meta || index < 0 || index >= keyword_total(meta)) return 0;
    int total = keyword_total(meta);
    // Closes the gap by moving later keywords down one slot, which keeps their order: removing
    // index 1 of a, b, c leaves a, c.
    for (int i = index; i + 1 < total; i++)
        memcpy(meta->keywords[i], meta->keywords[i + 1], META_KEYWORD_SIZE);
    memset(meta->keywords[total - 1], 0, META_KEYWORD_SIZE);
    // Written from the clamped total, so a count above the table size is put right here too.
    meta->keyword_count = total - 1;
    return 1;
}

// Replaces the whole list and returns how many keywords went in: "cat; Dog,,CAT" gives 2. text
// must not point into meta->keywords, which is wiped before parsing. Pieces left once the table is
// full are ignored.
int meta_keywords_set_text(PHOTO_META *meta, const char *text)
{
    if (!meta) return 0;
    meta->keyword_count = 0;
    memset(meta->keywords, 0, sizeof meta->keywords);
    if (!text) return 0;
    int added = 0;
    const char *p = text;
    while (*p && meta->keyword_count < META_MAX_KEYWORDS) {
        size_t len = strcspn(p, ",;");
        const char *piece = p;
        size_t piece_len = len;
        trim_span(&piece, &piece_len);
        if (piece_len > 0) {
            char clean[META_KEYWORD_SIZE];
            // Cut after trimming, so leading blanks do not use up the space.
            if (piece_len > META_KEYWORD_SIZE - 1) piece_len = META_KEYWORD_SIZE - 1;
            if (meta_keyword_clean(piece, piece_len, clean)) added += append_clean(meta, clean);
        }
        p += len;
        // Steps over the separator, but never past the terminator.
        if (*p) p++;
    }
    return added;
}

char *meta_keywords_text(const PHOTO_META *meta, char *buffer, size_t size)
{
    if (!buffer || size == 0) return buffer;
    buffer[0] = '\0';
    if (!meta) return buffer;
    size_t used = 0;
    for (int i = 0; i < keyword_total(meta); i++) {
        size_t len = strnlen(meta->keywords[i], META_KEYWORD_SIZE);
        size_t sep = i > 0 ? 2 : 0;
        // The 1 is for the terminator. Only whole keywords are written, and the first that does
        // not fit ends the text: with size 10, "cat" then "horse" needs 3 + 2 + 5 + 1 = 11, so the
        // result is "cat".
        if (used + sep + len + 1 > size) break;
        memcpy(buffer + used, ", ", sep);
        memcpy(buffer + used + sep, meta->keywords[i], len);
        used += sep + len;
        buffer[used] = '\0';
    }
    return buffer;
}

// Splits keywords into their levels and keeps each level once, ignoring case: "Animals|Cat" and
// "animals|Dog" give Animals, Cat, Dog. The first spelling wins. out must have room for max rows.
int meta_keywords_flatten(const PHOTO_META *meta, char (*out)[META_KEYWORD_SIZE], int max)
{
    if (!meta || !out || max <= 0) return 0;
    int held = 0;
    for (int i = 0; i < keyword_total(meta) && held < max; i++) {
        const char *k = meta->keywords[i];
        size_t len = strnlen(k, META_KEYWORD_SIZE);
        size_t from = 0;
        while (from <= len && held < max) {
            size_t to = from;
            while (to < len && k[to] != '|') to++;
            const char *part = k + from;
            size_t part_len = to - from;
            trim_span(&part, &part_len);
            // A slot without a terminator can yield a part of full slot length, which would leave
            // no room for the terminator in level.
            if (part_len > META_KEYWORD_SIZE - 1) part_len = META_KEYWORD_SIZE - 1;
            if (part_len > 0) {
                char level[META_KEYWORD_SIZE];
                memcpy(level, part, part_len);
                level[part_len] = '\0';
                int seen = 0;
                for (int j = 0; j < held && !seen; j++) seen = strcasecmp(out[j], level) == 0;
                if (!seen) memcpy(out[held++], level, part_len + 1);
            }
            from = to + 1;
        }
    }
    return held;
}

int meta_keywords_have_hierarchy(const PHOTO_META *meta)
{
    if (!meta) return 0;
    for (int i = 0; i < keyword_total(meta); i++)
        if (memchr(meta->keywords[i], '|', strnlen(meta->keywords[i], META_KEYWORD_SIZE))) return 1;
    return 0;
}

// ---- capture time ----

int64_t meta_capture_time(const PHOTO_META *meta, int64_t fallback)
{
    return meta && meta->captured != 0 ? meta->captured : fallback;
}

// A new time of 0, or one equal to the camera's, removes the override. Both fields are set or
// cleared together, and captured == 0 is what meta_capture_time reads as no override.
void meta_set_capture_time(PHOTO_META *meta, int64_t camera_time, int64_t new_time)
{
    if (!meta) return;
    if (new_time != 0 && new_time != camera_time) {
        meta->captured = new_time;
        meta->captured_camera = camera_time;
    } else {
        meta->captured = 0;
        meta->captured_camera = 0;
    }
}

// ---- filling and reading ----

int meta_fill_missing(PHOTO_META *dst, const PHOTO_META *src)
{
    if (!dst || !src) return 0;
    int filled = 0;
#define META_FILL(f)                                                                               \
    if (dst->f[0] == '\0' && src->f[0] != '\0') {                                                  \
        copy_field(dst->f, sizeof dst->f, src->f, sizeof src->f);                                  \
        filled++;                                                                                  \
    }
    META_TEXTS(META_FILL)
#undef META_FILL
    if (dst->keyword_count <= 0 && keyword_total(src) > 0) {
        int added = 0;
        // Keywords are taken only when dst has none, so two lists are never merged. They are
        // cleaned again because src may hold unsanitised text.
        for (int i = 0; i < keyword_total(src); i++) {
            char clean[META_KEYWORD_SIZE];
            if (meta_keyword_clean(src->keywords[i], META_KEYWORD_SIZE, clean))
                added += append_clean(dst, clean);
        }
        if (added > 0) filled++;
    }
    return filled;
}

int meta_from_file(const char *path, PHOTO_META *meta, int *rating, int *label, int *subsec_ms)
{
    // The outputs get their defaults before anything can fail, so callers can read them after a -1
    // as well.
    if (subsec_ms) *subsec_ms = -1;
    if (rating) *rating = -1;
    if (label) *label = 0;
    if (!meta) return -1;
    meta_clear(meta);
    EXIF_INFO exif;
    if (raw_exif_read(path, &exif) != 0) {
        raw_exif_free(&exif);
        return -1;
    }
    // The XMP packet is read into meta first, and the Exif texts then fill only what it left
    // empty, so XMP wins where both have a value.
    if (exif.xmp) {
        int xmp_rating = -1, xmp_label = 0;
        meta_xmp_read_packet(exif.xmp, exif.xmp_length, meta, &xmp_rating, &xmp_label);
        if (rating) *rating = xmp_rating;
        if (label) *label = xmp_label;
    }
    PHOTO_META own;
    meta_clear(&own);
    copy_field(own.artist, sizeof own.artist, exif.artist, sizeof exif.artist);
    copy_field(own.copyright, sizeof own.copyright, exif.copyright, sizeof exif.copyright);
    copy_field(own.caption, sizeof own.caption, exif.description, sizeof exif.description);
    meta_fill_missing(meta, &own);
    if (subsec_ms) *subsec_ms = exif.subsec_ms;
    // Must stay after the last use of exif, including the packet and the text fields.
    raw_exif_free(&exif);
    return 0;
}

// ---- Markdown escaping ----

/* The ASCII punctuation of the Markdown parser: every character that can
 * open a construct, or be escaped. */
static const char markdown_punctuation[] = "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";

// Output is cut to fit and always terminated; 2 * strlen(text) + 1 bytes are enough for any text.
// Null text gives an empty string.
char *meta_markdown_escape(const char *text, char *out, size_t size)
{
    if (!out || size == 0) return out;
    size_t used = 0;
    for (const char *p = text ? text : ""; *p; p++) {
        unsigned char c = (unsigned char)*p;
        // Line breaks and tabs become spaces too, so the result stays on one line.
        if (c < 32 || c == 127) c = ' ';
        int escape = c != '\0' && strchr(markdown_punctuation, c) != NULL;
        // Tests the backslash and its character together, so a pair is never split. With size 4,
        // "a*b" gives a\* and stops before b.
        if (used + (size_t)escape + 1 >= size) break;
        if (escape) out[used++] = '\\';
        out[used++] = (char)c;
    }
    out[used] = '\0';
    return out;
}
