/* effect: what every effect library shares: the checks of an apply call,
 * reading a slider with its initial value for an older edit, whole parts of
 * floats that may be anything, and the colour conventions (Rec. 709
 * luminance on linear values, the sRGB curve).
 *
 * Header only (static inline): each library compiles its own copy, so a
 * library still links nothing but libc and libm. Pure functions; any
 * thread. Never allocates, never touches a file. */
#ifndef EFFECT_H
#define EFFECT_H

#include <math.h>
#include <stddef.h>

#include "velt_plugin/velt_plugin.h"

#define EFFECT_GRAIN_PIXELS 65536 /* parallel_for grain of one value per pixel */
#define EFFECT_GRAIN_ROWS 16      /* parallel_for grain of work by image rows */

/* 1 when apply may work on the call's image: a call, an image, pixels, and
 * at least three channels. Width and height are each effect's own check. */
static inline int effect_call_usable(const VELT_PLUGIN_CALL *call)
{
    return call && call->image && call->image->rgb && call->image->channels >= 3;
}

/* Slider i of the call, or initial when the call carries fewer values (a
 * photograph edited before the slider existed). */
static inline float effect_value(const VELT_PLUGIN_CALL *call, int i, float initial)
{
    return call->values && i < call->count ? call->values[i] : initial;
}

/* Text i of the call; "" when the call carries fewer texts. */
static inline const char *effect_text(const VELT_PLUGIN_CALL *call, int i)
{
    if (!call->texts || i >= call->text_count || !call->texts[i]) return "";
    return call->texts[i];
}

/* The whole part of v (towards zero), kept within +-1e9; NaN gives 0. The
 * host keeps values in their ranges, but a float cast out of range is
 * undefined, so nothing here relies on it. */
static inline int effect_whole(float v)
{
    if (!(v == v)) return 0;
    if (v > 1e9f) return 1000000000;
    if (v < -1e9f) return -1000000000;
    return (int)v;
}

/* Rec. 709 luminance of linear red, green and blue. */
static inline float effect_luma(float r, float g, float b)
{
    return 0.2126f * r + 0.7152f * g + 0.0722f * b;
}

/* sRGB encoding of a linear value (0..1 in use; not clamped). */
static inline float effect_srgb_encode(float x)
{
    return x <= 0.0031308f ? 12.92f * x : 1.055f * powf(x, 1.0f / 2.4f) - 0.055f;
}

/* sRGB decoding of an encoded value; linear below 0.04045, negative values
 * included. */
static inline float effect_srgb_decode(float e)
{
    return e <= 0.04045f ? e / 12.92f : powf((e + 0.055f) / 1.055f, 2.4f);
}

static inline float effect_clamp(float v, float lo, float hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

#endif
