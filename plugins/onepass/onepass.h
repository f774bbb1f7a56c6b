/* onepass: the effect library of the one-click correction at the develop
 * stage. Internal functions of the library, seen by its own files and its
 * tests; the library exports only velt_plugin_describe. */
#ifndef ONEPASS_H
#define ONEPASS_H

#include "guided.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ONEPASS_MIDDLE_GREY -2.47f /* log2 of 0.18 */

/* The sliders as fractions (slider value / 100). */
typedef struct ONEPASS_SETTINGS {
    float strength; /* 0..1: share of the correction over the photograph */
    float exposure; /* 0..1: share of the measured exposure shift */
    float light;    /* 0..1: shadows opened, highlights held */
    float depth;    /* 0..1: local contrast */
    float cast;     /* 0..1: share of the measured colour cast removed */
    float vibrance; /* 0..1 */
    float skin;     /* 0..1: how much skin is kept out of vibrance and depth */
} ONEPASS_SETTINGS;

/* What one photograph measured; handed to the row pass with the settings. */
typedef struct ONEPASS_MEASURES {
    float gains[3]; /* cast gains of red, green, blue; 1 when not measured */
    float shift;    /* exposure shift in stops */
    float black;    /* black level, a log2 luminance */
} ONEPASS_MEASURES;

/* The descriptor's apply. */
int onepass_apply(const VELT_PLUGIN_CALL *call);

/* The call's sliders, each missing one at its initial value. */
void onepass_settings(const VELT_PLUGIN_CALL *call, ONEPASS_SETTINGS *settings);

/* Cast gains from the grid's linear means at Colour cast `cast` (0..1):
 * 1, 1, 1 when too few near-grey cells are found. */
void onepass_cast_gains(const GUIDED_GRID *grid, float cast, float gains[3]);

/* The exposure shift in stops from the grid's mean log2 luminance, its
 * highlight level (log2 luminance of the brightest half percent) and the
 * Exposure and Light settings. */
float onepass_exposure_shift(float mean, float highlight, float exposure, float light);

/* Exposure shift and black level of a grid; scratch holds its cells. */
void onepass_levels(const GUIDED_GRID *grid, float *scratch, const ONEPASS_SETTINGS *settings,
                    ONEPASS_MEASURES *measures);

/* Slice function over image rows. */
void onepass_rows(size_t first, size_t last, void *user);

#ifdef __cplusplus
}
#endif

#endif
