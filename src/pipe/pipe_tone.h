/* pipe_tone: the edit develop's own stages and the values they hand on.
 *
 *   tone curve table  tone_curve.cpp     tone primitives, curves and levels,
 *                                        tone mappers, base curves, lookup,
 *                                        soft toe
 *   colour spaces     colour_space.cpp   the four output spaces, output
 *                                        matrices, transfer functions, the
 *                                        camera matrix step
 *   noise toe         st_noise_toe.cpp   toe parameters, local light map
 *   gamut             st_gamut.cpp       gamut mapping, highlight shoulder,
 *                                        camera look, highlight levels
 *   tone equaliser    st_tone_eq.cpp     zone gains over a guided mask
 *
 * Values are linear light with the sRGB primaries and the D65 white (the
 * working space); 1.0 is display white. Everything is reentrant: the
 * per-pixel functions write only the pixel they are given, the image
 * functions spread disjoint rows over the parallel loop and give the same
 * bits for any number of threads. Nothing here keeps state between calls. */
#ifndef PIPE_TONE_H
#define PIPE_TONE_H

#include <cstdint>

#include "edit/edit_params.h"
#include "pipe/pipe_image.h"
#include "raw/raw_image.h"

struct DCP_PROFILE;

#define ST_TONE_TABLE_SIZE 1024 /* entries of one table over inputs 0..4 */
#define ST_TONE_TABLE_MAX 4.0f  /* input of the last entry */

// ---- tone curve table ----

/* The first half of the tone primitives (black point, exposure, fill light,
 * shadow darkening); x for a NULL edit. */
float st_tone_a(const EDIT_PARAMS *edit, float x);
/* The second half (highlight boost and recovery, whites, the recovery
 * shoulder); x for a NULL edit. */
float st_tone_b(const EDIT_PARAMS *edit, float x);
/* The rgb curve then the channel curve in the sRGB encoding; either may be
 * NULL or the identity. */
float st_tone_curve_rgb(const EDIT_CURVE *rgb_curve, const EDIT_CURVE *channel_curve, float x);
/* Levels and curves of channel 1 (red), 2 (green) or 3 (blue) at x; x for
 * any other channel or a NULL edit. */
float st_tone_channel_entry(const EDIT_PARAMS *edit, int channel, float x);
/* The tone mapper of edit->tone_mapper (1, 2; the default base curve for
 * any other value or a NULL edit). 0 for x <= 0. */
float st_tone_mapper(const EDIT_PARAMS *edit, float x);
/* The default base curve (1 maps to 1), 0 for x <= 0. */
float st_tone_base_default(float x);
/* The default base curve times the camera profile's tone gain at x
 * (gains: CAMERA_LOOK_TONE_GAINS values per half stop from 2^-12). */
float st_tone_base_gains(float x, const float *gains);
/* Soft toe of amount a: 0 -> 0, 1 -> 1, zero slope at 0. */
float st_tone_soft_toe(float x, float a);
/* 1 when raw holds a camera matrix (any cam_xyz entry non-zero or NaN);
 * 0 for NULL and for images that are not RAW files. */
int st_tone_has_camera_matrix(const RAW_IMAGE *raw);
/* A table's value at x: linear between entries, the last entry from 4 up,
 * point symmetry about entry 0 for negative x, entry 0 for 0 and NaN.
 * Inline: the edit pass calls it three times a pixel. */
static inline float st_tone_lookup_positive(const float *table, float x)
{
    if (x >= ST_TONE_TABLE_MAX) return table[ST_TONE_TABLE_SIZE - 1];
    float t = x * 0.25f * (float)(ST_TONE_TABLE_SIZE - 1);
    int i = (int)t;
    if (i >= ST_TONE_TABLE_SIZE - 1) return table[ST_TONE_TABLE_SIZE - 1];
    return table[i] + (t - (float)i) * (table[i + 1] - table[i]);
}

inline float st_tone_lookup(const float *table, float x)
{
    if (x > 0.0f) return st_tone_lookup_positive(table, x);
    if (x < 0.0f) {
        if (x <= -ST_TONE_TABLE_MAX) return 2.0f * table[0] - table[ST_TONE_TABLE_SIZE - 1];
        return 2.0f * table[0] - st_tone_lookup_positive(table, -x);
    }
    return table[0]; /* 0 and NaN */
}
/* table[1024] = st_tone_b(st_tone_a(x)) at x = 4 i / 1023. */
void st_tone_build_table(const EDIT_PARAMS *edit, float *table);
/* tables[3072]: red, green, blue tables of the base curve chosen for raw
 * (tone mapper, tone_dcp's curve when not NULL, camera tone gains, default
 * base curve or none) through the edit's levels and curves. */
void st_tone_build_channels(const EDIT_PARAMS *edit, const RAW_IMAGE *raw, const DCP_PROFILE *tone_dcp,
                            float *tables);

// ---- colour spaces and output spaces ----

#define ST_COLORSPACE_COUNT 4 /* 0 sRGB, 1 Adobe RGB (1998), 2 Display P3, 3 ProPhoto RGB */

/* One output colour space: CIE xy of red, green, blue and the white. */
struct OUTPUT_SPACE {
    double red_x, red_y;
    double green_x, green_y;
    double blue_x, blue_y;
    double white_x, white_y;
};

/* out = the identity, then the working-to-output matrix of index (row by
 * row). 0; -1 for an index above 3 (identity kept) or a singular matrix. */
int st_colorspace_output_matrix(int index, float out[3][3]);
/* The output transfer function of index for a linear x, clamped to 0..1. */
float st_colorspace_encode(int index, float x);
/* Copies the table's entry; 0, or -1 for an index above 3 or NULL out. */
int st_colorspace_primaries(int index, OUTPUT_SPACE *out);
/* The space's name; "sRGB" for an index above 3. Static text. */
const char *st_colorspace_name(int index);
/* Every pixel becomes m (3 rows of 4, the fourth column ignored) times the
 * pixel. 0; -1 for a NULL image, pixels or matrix. */
int st_colorspace_apply_matrix(PIPE_IMAGE *image, const float m[3][4]);
/* The share 0..1 of the daylight matrix for a pixel at noise threshold n. */
float st_colorspace_saturation_weight(const float pixel[3], float n);
/* The camera matrix step: m1 p, moved toward m2 p by the saturation weight
 * (m2 may be NULL: m1 alone). 0; -1 for a NULL image, pixels or m1. */
int st_colorspace_apply_matrices(PIPE_IMAGE *image, const float m1[3][4], const float m2[3][4], float n);
/* 3 x 3 inverse; 0, or -1 when |det| < 1e-15. */
int st_colorspace_invert3(const double m[3][3], double out[3][3]);
/* RGB -> XYZ of a space; 0, or -1 when its primaries are degenerate. */
int st_colorspace_to_xyz(const OUTPUT_SPACE *space, double out[3][3]);

// ---- noise toe and local light map ----

/* The neighbourhood map of the noise toe, owned by its maker. */
struct PIPE_LOCAL_LIGHT {
    float *map;      /* width * height values 0..1, or NULL */
    uint32_t width;  /* cells */
    uint32_t height; /* cells */
    uint32_t factor; /* base width / width, >= 1 */
};

/* *a = the toe amount (0: no toe), *T = the noise threshold; never fails. */
void pipe_toe_params(const RAW_IMAGE *raw, float *a, float *T);
/* Builds map for base with the edit's white-balance factors, the tone
 * table (or NULL), the camera matrices (m2 or NULL) and T. 0, or -1 with
 * map->map NULL after the warning "toe: no neighbourhood map, by pixel
 * only". The caller frees map->map. */
int local_light(const RAW_IMAGE *raw, const PIPE_IMAGE *base, const float factors[3], const float *tone_table,
                const float m1[3][4], const float m2[3][4], float T, PIPE_LOCAL_LIGHT *map);
/* The map's value at full-size pixel (x, y); 0 without a map. */
float local_light_at(const PIPE_LOCAL_LIGHT *map, uint32_t x, uint32_t y);
/* The toe on one pixel with local light value m. */
void pipe_toe_pixel(float rgb[3], float m, float a, float T);

// ---- gamut mapping and highlight levels ----

/* Eight look cells around a pixel with their trilinear weights. */
struct LOOK_CELLS {
    uint32_t cell[8];
    float weight[8];
    float fade; /* 0..1, the look fading in over levels 0.01..0.02 */
};

/* A new w * h map of mx smoothed by a (2r + 1) box (a plane of
 * pipe_plane_new: the caller frees it with pipe_plane_free); NULL for a NULL image or pixels, or no memory
 * (logged). */
float *st_highlight_levels(const PIPE_IMAGE *image, int r);
/* Plain route: a colour with a negative output component (matrix: the 3 x 3
 * working-to-output matrix, NULL for sRGB) moves toward a grey. */
void st_gamut_map(float pixel[3], const float *matrix, float o, float m);
/* Highlight-levels route: soft saturation clip. */
void st_gamut_soft(float pixel[3], float o, float m);
/* Moves the colour toward the grey of its largest component by level. */
void st_gamut_shoulder(float pixel[3], float level, float at_white, float top);
/* 1 with cells filled when the look applies to before at level, else 0. */
int st_look_cell(const float before[3], float level, LOOK_CELLS *cells);
/* The camera look at look position a; never leaves a component above 1. */
void st_look_apply(float pixel[3], const float before[3], float level, const CAMERA_LOOK *look, float a);

// ---- tone equaliser ----

/* Gains by zone of a guided log-luminance mask; weights give luminance
 * from the image's channels. 0 (also when all nine values are 0); -1 for a
 * missing argument or no memory for the mask (logged, image unchanged). */
int st_toneeq_apply(PIPE_IMAGE *image, const float toneeq[9], const float weights[3]);
/* Box mean of a columns x rows grid over radius r, cut at the borders. */
void toneeq_box_mean(const float *source, float *destination, float *work, uint32_t columns, uint32_t rows,
                     int radius);
/* The gain curve in EV at a log2 luminance ev. */
float toneeq_curve(const float values[9], float ev);

// ---- the edit pass record ----

/* What the edit develop hands to the edit pass (and to accel_edit_pixels):
 * the fields in this order. Tables and the map are borrowed. */
struct PIPE_EDIT_PASS {
    float wb_factor[3];       /* R, G, B multipliers turning the base's balance into the edit's */
    int32_t vignetting_on;    /* 1 when vignetting or a lens vignetting term is non-zero */
    float vignetting;         /* the edit's vignetting, -100..100 */
    float lens_vignetting[3]; /* the edit's lens vignetting terms */
    int32_t tone_on;          /* 1 when the tone table is built */
    const float *tone_table;  /* ST_TONE_TABLE_SIZE floats, or NULL */
    float matrix[9];          /* M1 without its fourth column, row by row */
    float matrix2[9];         /* M2 the same way; a copy of matrix without M2 */
    int32_t curves_on;        /* 1 when the per-channel tables are built */
    const float *curve_tables; /* red, green, blue tables one after the other, or NULL */
    float toe_amount;         /* a, 0 = no toe */
    float toe_threshold;      /* T, linear */
    const float *local_light; /* the local light map, or NULL */
    uint32_t local_width, local_height; /* its size in cells */
    uint32_t local_factor;    /* base width / map width */
};

#endif
