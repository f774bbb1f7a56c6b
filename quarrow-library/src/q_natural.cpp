/* q_natural: one pass over both strings; digit runs are compared by length
 * of their significant digits and then with one memcmp, never converted to
 * a number, so runs of any length work. */
#include "q_natural.h"

#include <cstring>

static int is_digit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

static unsigned char fold(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? (unsigned char)(c + 32) : c;
}

int str_natcmp_ex(const void *a_data, uint64_t a_len, const void *b_data, uint64_t b_len)
{
    if (!a_data || !b_data) {
        if (!a_data && !b_data) return 0;
        return !a_data ? -1 : 1;
    }
    if (a_len == 0 || b_len == 0) {
        if (a_len == 0 && b_len == 0) return 0;
        return a_len == 0 ? -1 : 1;
    }
    const unsigned char *a = (const unsigned char *)a_data;
    const unsigned char *b = (const unsigned char *)b_data;
    uint64_t i = 0, j = 0;
    int tie = 0; /* set by the first pair of equal runs whose leading zeros differ */

    while (i < a_len && j < b_len) {
        if (is_digit(a[i]) && is_digit(b[j])) {
            uint64_t za = 0, zb = 0;
            while (i < a_len && a[i] == '0') i++, za++;
            while (j < b_len && b[j] == '0') j++, zb++;
            uint64_t sa = i, sb = j;
            while (i < a_len && is_digit(a[i])) i++;
            while (j < b_len && is_digit(b[j])) j++;
            uint64_t na = i - sa, nb = j - sb;
            if (na != nb) return na > nb ? 1 : -1;
            if (na) {
                int c = memcmp(a + sa, b + sb, (size_t)na);
                if (c) return c > 0 ? 1 : -1;
            }
            if (!tie && za != zb) tie = za < zb ? -1 : 1;
            continue;
        }
        unsigned char ca = fold(a[i]), cb = fold(b[j]);
        if (ca != cb) return ca < cb ? -1 : 1;
        i++, j++;
    }
    if (i < a_len) return 1;
    if (j < b_len) return -1;
    if (tie) return tie;

    uint64_t n = a_len < b_len ? a_len : b_len;
    int c = memcmp(a, b, (size_t)n);
    if (c) return c > 0 ? 1 : -1;
    if (a_len == b_len) return 0;
    return a_len < b_len ? -1 : 1;
}

int str_natcmp(const char *a, const char *b)
{
    return str_natcmp_ex(a, a ? strlen(a) : 0, b, b ? strlen(b) : 0);
}
