/* edit_int: value rules shared by the files of the edit module only. */
#ifndef EDIT_INT_H
#define EDIT_INT_H

#include <cstdint>

/* At or below lo (or not a number) gives lo, above hi gives hi. Adding 0.0f
 * turns -0.0 into 0.0 (round-to-nearest), so a kept value is canonical. */
static inline float edit_clampf(float v, float lo, float hi)
{
    if (!(v > lo)) return lo + 0.0f;
    if (v > hi) return hi;
    return v + 0.0f;
}

/* A count read from any record, bounded to 0..max (the array's capacity). */
static inline int32_t edit_bound_count(int32_t v, int32_t max)
{
    if (v < 0) return 0;
    return v > max ? max : v;
}

#endif
