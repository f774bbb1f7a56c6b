/* q_natural: the natural order of names people read.
 *
 * Digit runs compare by value (img2 < img10), ASCII letters without case,
 * and two different byte strings never compare equal: leading zeros, then
 * plain bytes with case break ties, so every list gets one stable order.
 * Results are exactly -1, 0 or +1, fit for qsort and for an SQLite
 * collation. Pure: no allocation, no logging, no state; any thread. */
#ifndef Q_NATURAL_H
#define Q_NATURAL_H

#include <cstdint>

/* Compares a_len bytes at a with b_len bytes at b; reads nothing beyond the
 * lengths, NUL is an ordinary byte. NULL sorts before every string. */
int str_natcmp_ex(const void *a, uint64_t a_len, const void *b, uint64_t b_len);
/* The same for NUL-terminated strings (NULL counts as length 0 and stays NULL). */
int str_natcmp(const char *a, const char *b);

#endif
