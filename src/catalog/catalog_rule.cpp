/* catalog_rule: the initial filter and the rule text of a smart collection,
 * "key=value;" pairs that store a filter's conditions in the collections
 * table. The capture-time bounds are clock readings, as the catalog stores
 * capture times; a rule written before that held moments and is turned
 * into clocks once, when its catalog is upgraded.
 *
 * Reals are written with 17 significant digits so that every value reads
 * back exactly (1/3 s stays 1/3 s). A pair that does not fit the caller's
 * buffer is left out whole, never cut. No state, no lock: any thread. */
#include "catalog_int.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "q_log.h"

// Sets the state that means "no condition". For many fields that is zero, but a rating bound of 0,
// a label of 0 and a flag of -1 are values a filter can ask for, so these three start one below
// their lowest value.
void catalog_filter_init(CATALOG_FILTER *filter)
{
    if (!filter) return;
    memset(filter, 0, sizeof(*filter));
    filter->max_rating = -1;
    filter->label = -1;
    filter->flag = -2;
}

// ---- writing ----

struct RULE_TEXT {
    // The caller's buffer, not owned. Between appends text[end] is the terminator and end stays
    // below size.
    char *text;
    size_t size;
    size_t end; /* bytes written so far */
};

/* Appends one formatted pair, or nothing when it does not fit. */
__attribute__((format(printf, 3, 4))) static void append_pair(RULE_TEXT *rule, const char *key,
                                                              const char *format, ...)
{
    va_list args;
    va_start(args, format);
    // The room counts the terminator too, and is at least 1 because end is below size.
    size_t room = rule->size - rule->end;
    int n = vsnprintf(rule->text + rule->end, room, format, args);
    va_end(args);
    // With 10 bytes of room "label=3;" (8 characters) fits, while "min_rating=4;" (13) does not.
    // vsnprintf has then written a cut pair, so the terminator is put back at the old end. Since
    // end has not moved, a shorter pair after it may still fit.
    if (n < 0 || (size_t)n >= room) {
        rule->text[rule->end] = '\0';
        q_log(LOG_WARNING, "catalog: the rule text has no room for %s, the condition is left out", key);
        return;
    }
    rule->end += (size_t)n;
}

/* A filter text as a value: at most 127 bytes, ";" and "=" as spaces. */
static void rule_value(const char *text, char *out)
{
    // out must hold CATALOG_TEXT bytes.
    size_t length = strnlen(text, CATALOG_TEXT - 1);
    // The rule format has no escapes, and a ";" inside a value would end the pair early on
    // reading. "a=b;c" is stored as "a b c".
    for (size_t i = 0; i < length; i++) out[i] = text[i] == ';' || text[i] == '=' ? ' ' : text[i];
    out[length] = '\0';
}

// Writes only the conditions that differ from the initial filter, so an unrestricted filter gives
// an empty text. The folder, collection, sort, group and limit are not part of a rule and do not
// survive the round trip. The keys must match those in apply_pair.
void catalog_filter_to_rule(const CATALOG_FILTER *filter, char *text, size_t size)
{
    if (!text || size == 0) return;
    text[0] = '\0';
    if (!filter) return;
    RULE_TEXT rule = {text, size, 0};
    char value[CATALOG_TEXT];
    if (filter->min_rating != 0) append_pair(&rule, "min_rating", "min_rating=%d;", filter->min_rating);
    if (filter->max_rating != -1) append_pair(&rule, "max_rating", "max_rating=%d;", filter->max_rating);
    if (filter->label != -1) append_pair(&rule, "label", "label=%d;", filter->label);
    if (filter->flag != -2) append_pair(&rule, "flag", "flag=%d;", filter->flag);
    if (filter->model[0]) {
        rule_value(filter->model, value);
        append_pair(&rule, "model", "model=%s;", value);
    }
    if (filter->lens[0]) {
        rule_value(filter->lens, value);
        append_pair(&rule, "lens", "lens=%s;", value);
    }
    if (filter->text[0]) {
        rule_value(filter->text, value);
        append_pair(&rule, "text", "text=%s;", value);
    }
    // For these bounds 0 or less means no bound, the same test where_build makes.
    if (filter->iso_min > 0) append_pair(&rule, "iso_min", "iso_min=%.17g;", filter->iso_min);
    if (filter->iso_max > 0) append_pair(&rule, "iso_max", "iso_max=%.17g;", filter->iso_max);
    if (filter->aperture_min > 0)
        append_pair(&rule, "aperture_min", "aperture_min=%.17g;", filter->aperture_min);
    if (filter->aperture_max > 0)
        append_pair(&rule, "aperture_max", "aperture_max=%.17g;", filter->aperture_max);
    if (filter->shutter_min > 0)
        append_pair(&rule, "shutter_min", "shutter_min=%.17g;", filter->shutter_min);
    if (filter->shutter_max > 0)
        append_pair(&rule, "shutter_max", "shutter_max=%.17g;", filter->shutter_max);
    if (filter->captured_min != 0)
        append_pair(&rule, "captured_min", "captured_min=%lld;", (long long)filter->captured_min);
    if (filter->captured_max != 0)
        append_pair(&rule, "captured_max", "captured_max=%lld;", (long long)filter->captured_max);
}

// ---- reading ----

static void apply_pair(CATALOG_FILTER *f, const char *key, const char *value)
{
    // The tables hold pointers into the filter itself, so a match writes straight to its field. A
    // key found in no table changes nothing and raises no error.
    struct TEXT_KEY {
        const char *key;
        char *field;
    } texts[] = {{"model", f->model}, {"lens", f->lens}, {"text", f->text}};
    struct INT_KEY {
        const char *key;
        int32_t *field;
    } ints[] = {{"min_rating", &f->min_rating},
                {"max_rating", &f->max_rating},
                {"label", &f->label},
                {"flag", &f->flag}};
    struct REAL_KEY {
        const char *key;
        double *field;
    } reals[] = {{"iso_min", &f->iso_min},           {"iso_max", &f->iso_max},
                 {"aperture_min", &f->aperture_min}, {"aperture_max", &f->aperture_max},
                 {"shutter_min", &f->shutter_min},   {"shutter_max", &f->shutter_max}};
    // Text that is not a number reads as 0, and for label or flag 0 is a real condition, not
    // "any".
    for (const INT_KEY &k : ints)
        if (strcmp(key, k.key) == 0) *k.field = (int32_t)strtol(value, NULL, 10);
    for (const TEXT_KEY &k : texts)
        if (strcmp(key, k.key) == 0) {
            memset(k.field, 0, CATALOG_TEXT); /* a later pair of the key replaces it whole */
            snprintf(k.field, CATALOG_TEXT, "%s", value);
        }
    for (const REAL_KEY &k : reals)
        if (strcmp(key, k.key) == 0) *k.field = strtod(value, NULL);
    if (strcmp(key, "captured_min") == 0) f->captured_min = (int64_t)strtoll(value, NULL, 10);
    if (strcmp(key, "captured_max") == 0) f->captured_max = (int64_t)strtoll(value, NULL, 10);
}

void catalog_filter_from_rule(const char *text, CATALOG_FILTER *filter)
{
    if (!filter) return;
    // Starts from the initial state, so a condition the text does not mention is unset, whatever
    // the filter held before.
    catalog_filter_init(filter);
    if (!text) return;
    const char *piece = text;
    while (*piece) {
        const char *end = strchr(piece, ';');
        if (!end) end = piece + strlen(piece);
        // The search stays inside the piece, so a piece without "=" cannot borrow the one of the
        // next pair: in "junk;label=3;" the first piece is skipped. Only the first "=" splits, so
        // a later one belongs to the value.
        const char *equals = (const char *)memchr(piece, '=', (size_t)(end - piece));
        if (equals) {
            char key[32], value[CATALOG_TEXT];
            size_t key_length = (size_t)(equals - piece), value_length = (size_t)(end - equals - 1);
            // The longest known key has 12 characters, so a key cut to 31 cannot turn into a known
            // one.
            if (key_length > sizeof(key) - 1) key_length = sizeof(key) - 1;
            if (value_length > sizeof(value) - 1) value_length = sizeof(value) - 1;
            memcpy(key, piece, key_length);
            key[key_length] = '\0';
            memcpy(value, equals + 1, value_length);
            value[value_length] = '\0';
            apply_pair(filter, key, value);
        }
        // The last pair may lack its ";": piece then lands on the terminator and the loop ends.
        piece = *end ? end + 1 : end;
    }
}

/* The key of the piece from piece to end, cut as the reader cuts it. */
static void piece_key(const char *piece, const char *equals, char key[32])
{
    size_t key_length = (size_t)(equals - piece);
    if (key_length > 31) key_length = 31;
    memcpy(key, piece, key_length);
    key[key_length] = '\0';
}

// Rewrites the two capture-time bounds from moments to clock readings and copies the other pieces
// unchanged. Returns 1 when a bound was converted, 0 when none was, and -1 on an exception; out is
// written only for 1. The text does not show which form it holds, so a second run would convert
// the bounds again.
int catalog_rule_times_to_clocks(const char *rule, std::string *out)
{
    if (!rule || !out) return 0;
    std::string text;
    int changed = 0;
    // Growing the strings can throw; the catch turns that into -1, so no exception reaches the
    // caller.
    try {
        const char *piece = rule;
        while (*piece) {
            const char *end = strchr(piece, ';');
            if (!end) end = piece + strlen(piece);
            const char *equals = (const char *)memchr(piece, '=', (size_t)(end - piece));
            char key[32] = "";
            if (equals) piece_key(piece, equals, key);
            if (equals && (strcmp(key, "captured_min") == 0 || strcmp(key, "captured_max") == 0)) {
                char value[CATALOG_TEXT];
                size_t value_length = (size_t)(end - equals - 1);
                if (value_length > sizeof(value) - 1) value_length = sizeof(value) - 1;
                memcpy(value, equals + 1, value_length);
                value[value_length] = '\0';
                const int64_t moment = (int64_t)strtoll(value, NULL, 10);
                // A bound of 0 means no bound and must stay 0, so its piece is copied as it
                // stands.
                if (moment != 0) {
                    // The longest pair takes 34 bytes: 12 for the key, 1 for "=", 20 for the
                    // number and 1 for the terminator.
                    char pair[64];
                    snprintf(pair, sizeof pair, "%s=%lld", key, (long long)meta_time_to_clock(moment));
                    text += pair;
                    changed = 1;
                } else {
                    text.append(piece, (size_t)(end - piece));
                }
            } else {
                // Copied byte for byte, unknown keys and pieces without "=" included.
                text.append(piece, (size_t)(end - piece));
            }
            // The separator is added only where the rule had one, so a missing last ";" stays
            // missing.
            if (*end) text += ';';
            piece = *end ? end + 1 : end;
        }
        // The assignment can throw too, so it stays inside the try.
        if (changed) *out = text;
    } catch (...) {
        return -1;
    }
    return changed;
}
