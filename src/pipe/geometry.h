/* geometry: the geometry stage of the edit develop and the tools that set
 * its values from straight lines.
 *
 *   map and warp      st_geometry.cpp     GEOMETRY_MAP, the automatic box
 *                                         and zoom, points mapped both
 *                                         ways, the one-pass warp
 *   perspective fit   st_perspective.cpp  straighten and perspective solved
 *                                         from drawn guides or from lines
 *   line detection    st_lines.cpp        straight segments of an image
 *
 * The warp turns, flips, straightens, corrects perspective and lens
 * distortion / lateral aberration, and crops an image in one resampling
 * pass; the develop view prepares a map once and maps points both ways to
 * draw crop frames, guides and handles.
 *
 * A prepared map is read-only and may be shared between threads. Every
 * function here works on its own copies and buffers and may run on any
 * thread; the warp spreads rows over the parallel loop and its result does
 * not depend on the thread count. Nothing here keeps process-wide state. */
#ifndef PIPE_GEOMETRY_H
#define PIPE_GEOMETRY_H

#include <cstdint>

#include "edit/edit_params.h"
#include "pipe/pipe_image.h"

// ---- records ----

/* Everything the warp and the point mappings need, prepared once for an
 * edit, an orientation code and an image size. Positions are in pixels
 * with pixel centres at half-integers unless a comment says fractions. */
struct GEOMETRY_MAP {
    EDIT_PARAMS edit;              /* a copy of the edit */
    float src_width, src_height;   /* the image size as given, pixels */
    int turns;                     /* (orientation turns + rotation) mod 4, quarter turns clockwise */
    float width, height;           /* the size after the turns (swapped when turns is odd) */
    float cos_a, sin_a;            /* cosine and sine of the straighten angle */
    float box_width, box_height;   /* the straightened box: the largest upright rectangle
                                    * inside the turned image rotated by the angle, pixels */
    float crop_x, crop_y;          /* crop origin, fractions of the box, 0..1 */
    float crop_w, crop_h;          /* crop size, fractions of the box; 1, 1 without a crop */
    int lens;                      /* 1 when the lens correction moves pixels */
    float centre_x, centre_y;      /* width / 2, height / 2 */
    float norm;                    /* unit radius of the lens and perspective terms:
                                    * min(centre_x, centre_y), 1 when that is not above 0 */
    float zoom;                    /* scale keeping the output inside the image, 0.5..4; 1 unless searched */
    int perspective;               /* 1 when the perspective terms are in use */
    float h[9];                    /* perspective homography, row by row */
    float h_inv[9];                /* its inverse, row by row */
    float pivot_x, pivot_y;        /* the inverse homography's image of the origin, norm units */
    int mirror_h, mirror_v;        /* 1: mirrored in the turned frame, the edit's flips and the
                                    * mirror of a mirrored orientation code together */
};

/* One straight line on a photograph: its ends as fractions of the source
 * image's width and height (the image handed to the develop, before any
 * turn) and the direction it should have. */
struct GUIDE_LINE {
    float x0, y0;       /* first end, fractions 0..1 */
    float x1, y1;       /* second end, fractions 0..1 */
    uint32_t vertical;  /* 1: meant to be vertical; 0: horizontal */
};

// ---- map and warp ----

/* Fills *map for edit, the decoder's orientation code flip and an image of
 * width x height pixels. Codes 3, 5 and 6 turn (a half turn, a quarter turn
 * counter-clockwise, one clockwise); the mirrored codes turn and mirror: 1
 * mirrors left to right, 2 top to bottom, 4 is the transpose (a quarter
 * turn clockwise, then mirrored left to right) and 7 the other diagonal
 * (a quarter turn counter-clockwise, then mirrored left to right); any
 * other code does nothing. The edit's rotation turns what the orientation
 * shows and its flips mirror what the rotation shows. Does nothing when
 * map or edit is NULL. */
void st_geometry_prepare(GEOMETRY_MAP *map, const EDIT_PARAMS *edit, int flip, float width, float height);
/* 1 when the edit needs no warp (NULL edit included): no lens warp, no net
 * turn, no net mirror (the edit's flips and a mirrored orientation code
 * taken together), straighten and both perspective terms exactly 0, and no
 * crop or a crop of exactly 0, 0, 1, 1. Else 0. */
int st_geometry_is_identity(const EDIT_PARAMS *edit, int flip);
/* The output size in pixels, each side at least 1; w or h may be NULL. */
void st_geometry_output_size(const GEOMETRY_MAP *map, int *w, int *h);
/* Maps (x, y), fractions of the output's width and height, to the source
 * image in fractions of its size (0 on a side of size 0). The green
 * channel's lens scale is used. NULL map or outputs do nothing. */
void st_geometry_to_source(const GEOMETRY_MAP *map, float x, float y, float *sx, float *sy);
/* Maps a source point (fractions) to the output (fractions). 1 when it
 * lies inside the output (both within 0..1), else 0, the fractions being
 * written either way; 0 for a NULL map. ox or oy may be NULL. */
int st_geometry_from_source(const GEOMETRY_MAP *map, float x, float y, float *ox, float *oy);
/* A new image of the output size holding image warped by edit (bilinear,
 * edge pixels repeated outside), wb 1, 1, 1; NULL (logged) when image, its
 * pixels or edit is missing or the new image cannot be made. The source is
 * not changed; the caller owns the result. Any thread. */
PIPE_IMAGE *st_geometry_warp(const PIPE_IMAGE *image, const EDIT_PARAMS *edit, int flip);

// ---- perspective fitting ----

/* Solved parameters and the range every trial value is clamped to. */
#define ST_GEOMETRY_STRAIGHTEN_MAX 45.0f     /* degrees, either way */
#define ST_GEOMETRY_PERSPECTIVE_MAX 200.0f   /* either way; 100 = a 30 degree tilt */
#define ST_GEOMETRY_MAX_GUIDES 4

/* out[i] = the residual of lines[i] on edit (its crop as given; callers
 * clear it): the sine of the line's angle to its wanted direction in the
 * output, sign independent of the ends' order, times sqrt(weights[i]) when
 * weights is not NULL; 0 for a line shorter than 1e-6 output pixels.
 * 0, or -1 for a NULL edit, lines or out or a count below 0. */
int st_geometry_line_residuals(const EDIT_PARAMS *edit, int flip, float width, float height,
                               const GUIDE_LINE *lines, const float *weights, int count, float *out);
/* Damped least squares (Levenberg-Marquardt, numerical Jacobian) over the
 * parameters marked in is_free[3] (straighten, perspective_vertical,
 * perspective_horizontal), starting from the edit's values; writes all
 * three, clamped, into edit. 0, or -1 for bad arguments or when the work
 * memory cannot be had (edit unchanged). */
int st_geometry_solve(EDIT_PARAMS *edit, int flip, float width, float height, const GUIDE_LINE *lines,
                      const float *weights, int count, const int is_free[3]);
/* out[i] = the deviation of lines[i] from its wanted direction in degrees
 * (0..45) on edit with its crop cleared. 0, or -1 for NULL arguments or a
 * negative count. */
int st_geometry_guide_angles(const EDIT_PARAMS *edit, int flip, float width, float height,
                             const GUIDE_LINE *lines, int count, float *out);
/* Solves straighten (and perspective_vertical / perspective_horizontal
 * when more than one guide asks for that direction) so that 1..4 drawn
 * guides come out as marked; writes edit and returns the largest deviation
 * left in degrees (0 or more). -1 with edit unchanged for NULL arguments,
 * a count outside 1..4, a zero size, a guide shorter than 2 source pixels,
 * or a failed solve. */
float st_geometry_fit_guides(EDIT_PARAMS *edit, int flip, float width, float height, const GUIDE_LINE *guides,
                             int count);
/* Automatic upright from detected lines: outliers dropped in passes, then
 * straighten and perspective_vertical (or straighten alone when the lines
 * are horizontal) written into edit. The number of lines of the final
 * solve, or -1 with edit unchanged. */
int st_geometry_fit_lines(EDIT_PARAMS *edit, int flip, float width, float height, const GUIDE_LINE *lines,
                          int count);

// ---- line detection ----

/* Up to max straight segments of image, longest first, as GUIDE_LINE
 * records in fractions of the image (vertical 0): how many were written,
 * 0 when the image has no strong enough edges; -1 for a NULL image or
 * pixels, NULL lines, max not above 0, a side below 8 pixels, or missing
 * work memory (logged). Works on a copy reduced to at most 1024 cells a
 * side; calling thread only. */
int st_geometry_detect_lines(const PIPE_IMAGE *image, GUIDE_LINE *lines, int max);

#endif
