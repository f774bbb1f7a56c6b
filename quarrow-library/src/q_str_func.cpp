/* q_str_func: functions on NUL-terminated texts: case-insensitive search,
 * trimming, bounded line reading, case conversion, iterators, splitting and
 * joining, replacing, masking, wildcard matching, number conversion, a
 * directory scan and a strict UTF-8 check.
 *
 * Sections: searching and case, iterators, split and join, replace and
 * mask, wildcards, numbers, directory scan, UTF-8. No shared state. */
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <dirent.h>
#include <sys/stat.h>

#include "q_common.h"
#include "q_str.h"

static int ascii_upper(int c)
{
    return (c >= 'a' && c <= 'z') ? c - 32 : c;
}

static int ascii_lower(int c)
{
    return (c >= 'A' && c <= 'Z') ? c + 32 : c;
}

/* the isspace set of the C locale */
static int is_space(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// ---- searching and case ----

char *q_strcasestr(const char *s1, const char *s2)
{
    q_check(s1, return NULL);
    q_check(s2, return NULL);
    if (!*s1) return NULL;
    size_t n = strlen(s2);
    for (const char *p = s1; *p; p++) {
        size_t k = 0;
        while (k < n && p[k] && ascii_lower((unsigned char)p[k]) == ascii_lower((unsigned char)s2[k]))
            k++;
        if (k == n) return (char *)p;
        // The text ended inside a partial match, so what is left is shorter than s2 and no later
        // start can match either.
        if (!p[k]) break;
    }
    return NULL;
}

// Cuts trailing spaces by writing a terminator into s, which must be writable, and skips leading
// ones by moving the returned pointer. That pointer can lie inside the buffer, so memory is
// released through s and not through the result. For "  ab \n" it is s + 2.
char *trim_nocopy(char *s)
{
    q_check(s, return NULL);
    size_t n = strlen(s);
    while (n > 0 && is_space((unsigned char)s[n - 1])) n--;
    s[n] = 0;
    char *start = s;
    while (*start && is_space((unsigned char)*start)) start++;
    return start;
}

char *trim(const char *s)
{
    q_check(s, return NULL);
    char *copy = strdup(s);
    q_check(copy, return NULL);
    char *start = trim_nocopy(copy);
    // Moves the trimmed text to the front of the allocation, so that the caller can free the
    // returned pointer. The two ranges can overlap, which memcpy does not allow; the extra byte
    // carries the terminator.
    memmove(copy, start, strlen(start) + 1);
    return copy;
}

char *qfgets(char *buffer, size_t size, FILE *stream)
{
    q_check(buffer, return NULL);
    q_check(stream, return NULL);
    if (size >= (size_t)INT_MAX) {
        q_log(LOG_ERR, "size of %zu too big, >INT_MAX for buffer %p", size, (void *)buffer);
        return NULL;
    }
    return fgets(buffer, (int)size, stream);
}

// Writes nothing when dest is too small: n bytes of text need n + 1, so "abc" fits in 4 bytes but
// not in 3. Each byte is read before its place is written, so string and dest may be the same
// buffer.
static int convert_case(const char *string, char *dest, size_t dest_size, int (*fn)(int))
{
    size_t n = strlen(string);
    if (dest_size <= n) {
        q_log(LOG_ERR, "case conversion: %zu bytes do not hold a text of %zu bytes", dest_size, n);
        return 0;
    }
    for (size_t i = 0; i < n; i++) dest[i] = (char)fn((unsigned char)string[i]);
    dest[n] = 0;
    return 1;
}

int strup(const char *string, char *dest, size_t dest_size)
{
    q_check(string, return 0);
    q_check(dest, return 0);
    return convert_case(string, dest, dest_size, ascii_upper);
}

int strlo(const char *string, char *dest, size_t dest_size)
{
    q_check(string, return 0);
    q_check(dest, return 0);
    return convert_case(string, dest, dest_size, ascii_lower);
}

// ---- iterators ----

/* Is the byte at i equal to c (any space for ' ')? The terminator never
 * counts as a space nor as a non-NUL byte. */
static int byte_is(const char *s, size_t i, char c)
{
    unsigned char b = (unsigned char)s[i];
    if (c == ' ') return b != 0 && is_space(b);
    return b == (unsigned char)c;
}

// Moves *it by step while the byte there equals c or, with until set, while it differs. The result
// is 1 when *it stands on the byte that ended the run, and 0 when there was none or the start was
// refused.
static int skip_run(const char *string, char c, size_t *it, int step, int until)
{
    q_check(string, return 0);
    size_t n = strlen(string);
    if (*it > n || step == 0) return 0;
    /* the test that keeps the position moving */
    auto holds = [&](size_t i) { return until ? !byte_is(string, i, c) : byte_is(string, i, c); };
    // The position is checked against n before the byte is read, since a step above 1 can jump
    // over the terminator. Skipping until ',' in "abc" by 1 goes to 4, past the terminator at 3,
    // and returns 0.
    if (step > 0) {
        while (*it <= n && holds(*it)) *it += (size_t)step;
        return *it <= n;
    }
    size_t back = (size_t)(-(int64_t)step);
    for (;;) {
        if (!holds(*it)) return 1;
        if (*it == 0) return 0;
        // A full step could go below 0 and wrap the unsigned position, so it is cut to index 0 and
        // that byte decides: from 2 with step -3, the next byte tested is the first one.
        if (*it <= back) {
            *it = 0;
            return !holds(0);
        }
        *it -= back;
    }
}

int skipw(const char *string, char c, size_t *it, int step)
{
    return skip_run(string, c, it, step, 0);
}

int skipu(const char *string, char c, size_t *it, int step)
{
    return skip_run(string, c, it, step, 1);
}

// Copies from *it up to delim and leaves *it on the delimiter, so the caller has to step over it
// before reading a next field. The result is 1 only when delim was reached; a delim of 0 makes the
// end of the text count as that. *it must lie within from.
int strcpy_u(const char *from, char *to, size_t size, char delim, size_t *it)
{
    q_check(from, return 0);
    q_check(to, return 0);
    q_check(it, return 0);
    if (size == 0) return 0;
    size_t written = 0;
    while (written < size) {
        char c = from[*it];
        if (c == delim || c == 0) {
            to[written] = 0;
            if (c == delim) return 1;
            q_log(LOG_DEBUG, "strcpy_u: delim value not found, written %zu octet to dest (%zu max) , %s: %d",
                  written, size, __FILE__, __LINE__);
            return 0;
        }
        to[written++] = c;
        (*it)++;
    }
    to[size - 1] = 0;
    q_log(LOG_DEBUG, "strcpy_u: not enough space to write %zu octet to dest (%zu max) , %s: %d",
          size - 1, size, __FILE__, __LINE__);
    return 0;
}

// ---- split and join ----

int free_split_result(char ***tab)
{
    if (!tab || !*tab) return 0;
    for (char **p = *tab; *p; p++) free(*p);
    free(*tab);
    *tab = NULL;
    return 1;
}

// Returns a NULL-terminated array that the caller releases with free_split_result. Empty pieces
// are kept only when keep_empty is exactly 1: ",a,,b" cut at "," then gives "", "a", "", "b",
// otherwise "a", "b". NULL means failure; a text with no piece to keep gives an array whose first
// entry is NULL.
char **split(const char *str, const char *delim, int keep_empty)
{
    q_check(str, return NULL);
    q_check(delim && delim[0], return NULL);
    size_t dlen = strlen(delim);
    size_t sizeTab = 1;
    char **tab = NULL;
    q_calloc(tab, char *, 1);
    if (!tab) return NULL;
    const char *start = str;
    for (;;) {
        const char *hit = strstr(start, delim);
        size_t len = hit ? (size_t)(hit - start) : strlen(start);
        if (len > 0 || keep_empty == 1) {
            char **tmp = (char **)realloc(tab, (sizeTab + 1) * sizeof(char *));
            q_check(tmp, free_split_result(&tab); return NULL);
            tab = tmp;
            // realloc does not clear the slot it adds. The array must end in NULL after each
            // piece, because free_split_result and the callers walk it up to there.
            tab[sizeTab] = NULL;
            tab[sizeTab - 1] = (char *)calloc(len + 1, 1);
            q_check(tab[sizeTab - 1], free_split_result(&tab); return NULL);
            memcpy(tab[sizeTab - 1], start, len);
            sizeTab++;
        }
        if (!hit) break;
        start = hit + dlen;
    }
    return tab;
}

int split_count(char **split_result)
{
    q_check(split_result, return -1);
    q_check(split_result[0], return -1);
    int n = 0;
    while (split_result[n]) n++;
    return n;
}

// Measures first, then copies into one block of that size, which the caller frees. A NULL delim
// joins without a separator. {"a", "bc"} with ", " counts 1 + 2 + 2 = 5 bytes plus the terminator.
char *join(char **tab, const char *delim)
{
    q_check(tab, return NULL);
    size_t dlen = delim ? strlen(delim) : 0;
    size_t total = 0;
    int i;
    for (i = 0; tab[i]; i++) {
        size_t len = strlen(tab[i]);
        // Keeps total at SIZE_MAX - 1 or less, so that neither this sum nor the total + 1 of the
        // allocation wraps round.
        if (total > SIZE_MAX - 1 - len) {
            q_log(LOG_ERR, "join: total_length overflow accumulating entry %d", i);
            return NULL;
        }
        total += len;
        if (i > 0) {
            if (total > SIZE_MAX - 1 - dlen) {
                q_log(LOG_ERR, "join: total_length overflow accumulating delimiter at entry %d", i);
                return NULL;
            }
            total += dlen;
        }
    }
    char *out = NULL;
    q_calloc(out, char, total + 1);
    if (!out) return NULL;
    size_t pos = 0;
    for (i = 0; tab[i]; i++) {
        if (i > 0 && dlen) {
            memcpy(out + pos, delim, dlen);
            pos += dlen;
        }
        size_t len = strlen(tab[i]);
        memcpy(out + pos, tab[i], len);
        pos += len;
    }
    return out;
}

// ---- replace and mask ----

char *str_replace(const char *string, const char *pattern, const char *replacement)
{
    if (!string) return NULL;
    if (!pattern || !pattern[0] || !replacement) return strdup(string);
    size_t plen = strlen(pattern), rlen = strlen(replacement), slen = strlen(string);
    size_t count = 0;
    // Hits are counted without overlap, in the same steps as the copy loop below, so size and
    // output agree: "aaa" holds "aa" once.
    for (const char *p = strstr(string, pattern); p; p = strstr(p + plen, pattern)) count++;
    size_t size = slen + 1;
    if (rlen > plen) {
        size_t extra = rlen - plen;
        // Dividing keeps the test itself from overflowing. For "a-b-c" with "-" turned into "::",
        // size becomes 6 + 2 * 1 = 8: seven bytes of text and the terminator.
        if (count > (SIZE_MAX - size) / extra) {
            q_log(LOG_ERR, "str_replace: the result would be too large (%zu occurrences of %zu bytes)",
                  count, rlen);
            return NULL;
        }
        size += count * extra;
    } else {
        size -= count * (plen - rlen);
    }
    char *out = NULL;
    q_calloc(out, char, size);
    if (!out) {
        q_log(LOG_ERR, "str_replace: could not allocate %zu bytes", size);
        return NULL;
    }
    char *w = out;
    const char *s = string;
    for (const char *p = strstr(s, pattern); p; p = strstr(s, pattern)) {
        memcpy(w, s, (size_t)(p - s));
        w += p - s;
        memcpy(w, replacement, rlen);
        w += rlen;
        s = p + plen;
    }
    memcpy(w, s, strlen(s) + 1);
    return out;
}

int str_sanitize_ex(char *string, size_t string_len, const char *mask, size_t masklen,
                    char replacement)
{
    q_check(string, return 0);
    q_check(mask, return 0);
    if (masklen == 0) return 1;
    for (size_t i = 0; i < string_len; i++) {
        for (size_t k = 0; k < masklen && mask[k]; k++) {
            if (string[i] == mask[k]) {
                string[i] = replacement;
                break;
            }
        }
    }
    return 1;
}

int str_sanitize(char *string, const char *mask, char replacement)
{
    q_check(string, return 0);
    q_check(mask, return 0);
    return str_sanitize_ex(string, strlen(string), mask, strlen(mask), replacement);
}

// ---- wildcards ----

static int fold(int c, int nocase)
{
    /* signed-byte comparison: bytes from 0x80 up sort below ASCII */
    if (nocase) c = ascii_upper(c);
    return (int)(signed char)(unsigned char)c;
}

/* Does the set [p, close) hold byte t? p points after the '[' and any '^'. */
static int set_holds(const unsigned char *p, const unsigned char *close, int t, int nocase)
{
    int tv = fold(t, nocase);
    const unsigned char *m = p;
    while (m < close) {
        if (m + 2 < close && m[1] == '-') {
            // Both ends are folded like the text byte. "[A-z]" holds '_' (95) when case counts, as
            // the range is 65 to 122; with nocase it shrinks to 65 to 90 and '_' falls outside. A
            // reversed range such as "[z-a]" holds nothing.
            int lo = fold(m[0], nocase), hi = fold(m[2], nocase);
            if (tv >= lo && tv <= hi) return 1;
            m += 3;
        } else {
            if (fold(m[0], nocase) == tv) return 1;
            m++;
        }
    }
    return 0;
}

// Returns 1 for a match, 0 for a mismatch and -2 when the text ends before the pattern does. Text
// and pattern advance together, and '*' tries the rest of the pattern at successive text positions
// by recursion. Neither '*' nor '?' treats '/' specially, so both match it.
static int wild(const unsigned char *t, const unsigned char *p, int nocase)
{
    for (; *p; t++, p++) {
        if (*t == 0 && *p != '*') return -2;
        switch (*p) {
        case '?':
            break;
        case '*': {
            while (*p == '*') p++;
            if (!*p) return 1;
            for (; *t; t++) {
                int r = wild(t, p, nocase);
                // A -2 is passed up too: if the rest of the pattern outlasted the text from here,
                // a later and shorter start cannot do better. "*ab" on "xa" gives 0 at 'x', then
                // -2 at 'a'.
                if (r != 0) return r;
            }
            return -2;
        }
        case '[': {
            const unsigned char *q = p + 1;
            int negate = 0;
            if (*q == '^') {
                negate = 1;
                q++;
            }
            /* a leading ']' is a member, so the closing one is sought after it */
            const unsigned char *close = (*q == ']') ? q + 1 : q;
            while (*close && *close != ']') close++;
            if (!*close) {
                /* unclosed set: the '[' is an ordinary byte */
                if (fold(*t, nocase) != fold('[', nocase)) return 0;
                break;
            }
            // set_holds gives 0 or 1, so equality with negate covers both failures: absent from a
            // plain set, or present in a negated one.
            if (set_holds(q, close, *t, nocase) == negate) return 0;
            p = close;
            break;
        }
        case '\\':
            // The byte after a backslash is compared literally, and a backslash that ends the
            // pattern stands for itself. Inside a set it is an ordinary member.
            if (p[1]) p++;
            [[fallthrough]];
        default:
            if (fold(*t, nocase) != fold(*p, nocase)) return 0;
            break;
        }
    }
    return *t == 0 ? 1 : 0;
}

// Test the result against 1: a text that ends too early gives -2, which is non-zero without being
// a match.
int str_wildcard_match(const char *text, const char *pattern)
{
    q_check(text, return 0);
    q_check(pattern, return 0);
    return wild((const unsigned char *)text, (const unsigned char *)pattern, 0);
}

int str_wildcard_match_nocase(const char *text, const char *pattern)
{
    q_check(text, return 0);
    q_check(pattern, return 0);
    return wild((const unsigned char *)text, (const unsigned char *)pattern, 1);
}

// ---- numbers ----

static char *range_copy(const char *s, size_t start, size_t end)
{
    // The copy puts a terminator at end, where strtol and strtoll then stop: range 1 to 3 of
    // "12345" is read as "23". Callers must refuse end < start beforehand, or the size would wrap.
    char *tmpstr = NULL;
    q_calloc(tmpstr, char, end - start + 1);
    q_check(tmpstr, q_log(LOG_ERR, "Unable to Malloc( tmpstr , char ,  sizeof( int ) + %zu - %zu )",
                          end, start);
            return NULL);
    memcpy(tmpstr, s + start, end - start);
    return tmpstr;
}

/* The int conversion; the refusal text goes to the log or into *infos. */
static int to_int(const char *s, size_t start, size_t end, int *i, int base, Q_STR **infos)
{
    if (end < start) return 0;
    char *tmpstr = range_copy(s, start, end);
    if (!tmpstr) return 0;
    char *stop = NULL;
    // strtol sets errno on failure but does not clear it on success, so an old value could pass
    // for a range error.
    errno = 0;
    long v = strtol(tmpstr, &stop, base);
    const char *refusal = NULL;
    // The comparison with the int limits matters where long is wider than int: 2147483648 is then
    // a good long, yet refused here.
    if ((errno == ERANGE && v == LONG_MAX) || v > INT_MAX)
        refusal = "OVERFLOW reached when converting %s to int";
    else if ((errno == ERANGE && v == LONG_MIN) || v < INT_MIN)
        refusal = "UNDERFLOW reached when converting %s to int";
    else if (*stop != 0 && *stop != '\n')
        refusal = "Impossible conversion for %s";
    if (refusal) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        if (infos)
            qstrprintf_ex(infos, refusal, tmpstr);
        else
            q_log(LOG_ERR, refusal, tmpstr);
#pragma GCC diagnostic pop
        free(tmpstr);
        return 0;
    }
    *i = (int)v;
    free(tmpstr);
    return 1;
}

int str_to_int_ex(const char *s, size_t start, size_t end, int *i, int base)
{
    q_check(s, return 0);
    return to_int(s, start, end, i, base, NULL);
}

int str_to_int(const char *s, int *i, int base)
{
    if (!s) return 0;
    return str_to_int_ex(s, 0, strlen(s), i, base);
}

int str_to_int_nolog(const char *s, size_t start, size_t end, int *i, int base, Q_STR **infos)
{
    q_check(s, return 0);
    return to_int(s, start, end, i, base, infos);
}

// More lenient than to_int about what follows the number: "12abc" stores 12 and returns 1, with
// the remainder mentioned at debug level. A range without digits is refused, and a refusal leaves
// *i as it was.
int str_to_long_ex(const char *s, size_t start, size_t end, long *i, int base)
{
    q_check(s, return 0);
    if (end < start) return 0;
    char *tmpstr = range_copy(s, start, end);
    if (!tmpstr) return 0;
    char *stop = NULL;
    errno = 0;
    long v = strtol(tmpstr, &stop, base);
    int err = errno, ok = 0;
    if (stop == tmpstr && err != EINVAL)
        q_log(LOG_ERR, " number : %ld  invalid  (no digits found, 0 returned)", v);
    else if (err == ERANGE && v == LONG_MIN)
        q_log(LOG_ERR, " number : %ld  invalid  (underflow occurred)", v);
    else if (err == ERANGE && v == LONG_MAX)
        q_log(LOG_ERR, " number : %ld  invalid  (overflow occurred)", v);
    else if (err == EINVAL)
        q_log(LOG_ERR, " number : %ld  invalid  (base contains unsupported value)", v);
    else if (err != 0 && v == 0)
        q_log(LOG_ERR, " number : %ld  invalid  (unspecified error occurred)", v);
    else {
        if (err == 0) {
            if (*stop)
                q_log(LOG_DEBUG, " number : %ld    valid  (but additional characters remain", v);
            else
                q_log(LOG_DEBUG, " number : %ld    valid  (and represents all characters read)", v);
        }
        *i = v;
        ok = 1;
    }
    free(tmpstr);
    return ok;
}

int str_to_long(const char *s, long *i, int base)
{
    if (!s) return 0;
    return str_to_long_ex(s, 0, strlen(s), i, base);
}

int str_to_long_long_ex(const char *s, size_t start, size_t end, int64_t *i, int base)
{
    q_check(s, return 0);
    if (end < start) return 0;
    char *tmpstr = range_copy(s, start, end);
    if (!tmpstr) return 0;
    char *stop = NULL;
    errno = 0;
    long long v = strtoll(tmpstr, &stop, base);
    int err = errno, ok = 0;
    if (stop == tmpstr && err != EINVAL)
        q_log(LOG_ERR, "number: '%s' invalid (no digits found, 0 returned)", tmpstr);
    else if (err == ERANGE && v == LLONG_MIN)
        q_log(LOG_ERR, "number: '%s' invalid (underflow occurred)", tmpstr);
    else if (err == ERANGE && v == LLONG_MAX)
        q_log(LOG_ERR, "number: '%s' invalid (overflow occurred)", tmpstr);
    else if (err == EINVAL)
        q_log(LOG_ERR, "number: '%s' invalid (base contains unsupported value)", tmpstr);
    else if (err != 0 && v == 0)
        q_log(LOG_ERR, "number: '%s' invalid (unspecified error occurred)", tmpstr);
    else {
        if (err == 0) {
            if (*stop)
                q_log(LOG_DEBUG, " number : '%llu' valid (remaining characters: '%s')",
                      (unsigned long long)v, stop);
            else
                q_log(LOG_DEBUG, "number : '%llu' valid (and represents all characters read)",
                      (unsigned long long)v);
        }
        *i = (int64_t)v;
        ok = 1;
    }
    free(tmpstr);
    return ok;
}

int str_to_long_long(const char *s, int64_t *i, int base)
{
    if (!s) return 0;
    return str_to_long_long_ex(s, 0, strlen(s), i, base);
}

// ---- directory scan ----

int scan_dir_ex(const char *dir, const char *pattern, LIST *result, int recurse, int mode)
{
    if (!result) return 0;
    q_check(dir, return 0);
    q_check(pattern, return 0);
    DIR *d = opendir(dir);
    if (!d) {
        q_log(LOG_ERR, "cannot open directory: %s", dir);
        return 0;
    }
    struct dirent *entry;
    while ((entry = readdir(d)) != NULL) {
        Q_STR *newname = NULL;
        if (!qstrprintf_ex(&newname, "%s/%s", dir, entry->d_name)) {
            q_log(LOG_ERR, "could not allocate newname for %s/%s", dir, entry->d_name);
            continue;
        }
        struct stat st;
        // The path has dir in front because stat starts from the current directory. It follows
        // symbolic links, so a link counts as what it points to, and a dangling one is skipped.
        if (stat(newname->data, &st) != 0) {
            free_qstr_nolog(&newname);
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            // Without the tests for "." and ".." the recursion would enter the same directory
            // again and climb into its parent.
            if (recurse && strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
                if (!scan_dir_ex(newname->data, pattern, result, recurse, mode))
                    q_log(LOG_ERR, "scan_dir_ex( %s , %s , %p , %d , %d ) returned FALSE !",
                          newname->data, pattern, (void *)result, recurse, mode);
            }
        } else if (S_ISREG(st.st_mode) && str_wildcard_match_nocase(newname->data, pattern) == 1) {
            // The pattern was matched against the whole path, so "*.txt" finds files at any depth
            // while "a.txt" does not find "dir/a.txt". Mode 0 stores a plain copy, mode 1 the
            // Q_STR itself; other modes add nothing.
            if (mode == 0) {
                char *copy = strdup(newname->data);
                if (copy) {
                    if (!list_push(result, copy, free)) free(copy);
                } else {
                    q_log(LOG_ERR, "Error adding %s/%s to list", dir, entry->d_name);
                }
            } else if (mode == 1) {
                /* the list owns the record from here on */
                if (list_push(result, newname, free_qstr_ptr)) newname = NULL;
            }
        }
        // newname is NULL here when the list took it in mode 1; freeing it then would leave the
        // list with a dead pointer.
        if (newname) free_qstr_nolog(&newname);
    }
    closedir(d);
    return 1;
}

int scan_dir(const char *dir, LIST *result, int recurse)
{
    return scan_dir_ex(dir, "*", result, recurse, 0);
}

// ---- UTF-8 ----

int str_is_valid_utf8(const char *bytes, size_t count)
{
    if (!bytes) return count == 0;
    const unsigned char *s = (const unsigned char *)bytes;
    size_t i = 0;
    while (i < count) {
        unsigned char c = s[i];
        if (c < 0x80) {
            i++;
            continue;
        }
        size_t need;
        uint32_t cp;
        // C0 and C1 could only start overlong forms, 80 to BF are continuation bytes, and F5
        // upward lies beyond U+10FFFF, so these leads end in the refusing branch.
        if (c >= 0xC2 && c <= 0xDF) {
            need = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            need = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            need = 3;
            cp = c & 0x07;
        } else {
            return 0;
        }
        if (count - i - 1 < need) return 0;
        for (size_t k = 1; k <= need; k++) {
            unsigned char cc = s[i + k];
            if ((cc & 0xC0) != 0x80) return 0;
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Refuses overlong forms and the UTF-16 surrogates. Two-byte characters need no such test,
        // as their lowest lead already gives C2 80 = 0x80.
        if (need == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return 0;
        if (need == 3 && (cp <= 0xFFFF || cp > 0x10FFFF)) return 0;
        i += need + 1;
    }
    return 1;
}

// Gives the length in bytes of the character at the start of s, or 0 when no whole valid one
// stands there. The lead byte sets the expected length, then str_is_valid_utf8 checks just that
// many bytes.
size_t q_utf8_char(const char *s, size_t count)
{
    if (!s || count == 0) return 0;
    const unsigned char c = (unsigned char)s[0];
    if (c < 0x80) return 1;
    size_t need = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    return need && need <= count && str_is_valid_utf8(s, need) ? need : 0;
}

size_t q_utf8_escape(const char *text, char *out, size_t size)
{
    if (!out || size == 0) return 0;
    out[0] = '\0';
    if (!text) return 0;
    static const char hex[] = "0123456789abcdef";
    const size_t length = strlen(text);
    size_t at = 0, used = 0;
    while (at < length) {
        const size_t whole = q_utf8_char(text + at, length - at);
        const size_t put = whole ? whole : 4;
        // Stops before a piece that does not fit whole, with one byte kept for the terminator, so
        // neither a character nor an escape is cut. A single bad byte needs a size of 5, as 0 + 4
        // >= 4 is refused.
        if (used + put >= size) break;
        if (whole) {
            memcpy(out + used, text + at, whole);
        } else {
            const unsigned char c = (unsigned char)text[at];
            out[used] = '\\';
            out[used + 1] = 'x';
            out[used + 2] = hex[c >> 4];
            out[used + 3] = hex[c & 15];
        }
        used += put;
        at += whole ? whole : 1;
    }
    out[used] = '\0';
    return used;
}

// Walks in the same steps as q_utf8_escape, and the two must change together. A buffer of this
// length plus 1 holds the whole escaped text.
size_t q_utf8_escaped_length(const char *text)
{
    if (!text) return 0;
    const size_t length = strlen(text);
    size_t at = 0, n = 0;
    while (at < length) {
        const size_t whole = q_utf8_char(text + at, length - at);
        n += whole ? whole : 4;
        at += whole ? whole : 1;
    }
    return n;
}

size_t q_utf8_fit(const char *text, size_t length, size_t room)
{
    if (!text) return 0;
    if (length <= room) return length;
    // text[room] can be read because length is greater. With the bytes 61 C3 A9 and room 2,
    // text[2] is a continuation byte, so keep drops to 1, where C3 ends the loop. A character has
    // at most three continuation bytes, hence the limit of 3.
    size_t keep = room;
    /* text[keep] is the first byte left out: while it continues a
     * character, that character's start is left out as well */
    for (int back = 0; back < 3 && keep > 0 && ((unsigned char)text[keep] & 0xC0) == 0x80; back++) keep--;
    return keep;
}
