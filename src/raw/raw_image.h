/* raw_image: RAW_IMAGE, the record in which one decoded photograph travels
 * from the readers to everything that develops, measures, stacks, exports
 * or shows it, with the camera look table CAMERA_LOOK it carries.
 *
 * A RAW_IMAGE is one zero-filled heap block made by an opener, filled
 * completely before the opener returns it, then only read: any number of
 * threads may read a finished record at once (it has no lock), and nobody
 * changes `bayer` in place after opening, with one exception: a frame a
 * stack source reads for the stacker is the stack's alone, and the
 * stacker's calibration rewrites that frame's sensor plane in place
 * before developing it. Its owner frees it with
 * raw_image_free. The record is large (the look table alone is over 320 KB):
 * it is always passed by pointer, never copied by value. */
#ifndef RAW_IMAGE_H
#define RAW_IMAGE_H

#include <cstddef>
#include <cstdint>

// ---- sizes ----

#define RAW_TEXT_SIZE 128  /* text fields: at most 127 bytes and a NUL */
#define RAW_PATH_SIZE 1024 /* path: at most 1023 bytes and a NUL */

#define CAMERA_LOOK_HUES 72     /* hue steps */
#define CAMERA_LOOK_CHROMAS 11  /* chroma steps */
#define CAMERA_LOOK_LEVELS 13   /* level steps */
#define CAMERA_LOOK_CELL 8      /* floats per cell: four quantities and their slopes */
#define CAMERA_LOOK_CELLS (CAMERA_LOOK_HUES * CAMERA_LOOK_CHROMAS * CAMERA_LOOK_LEVELS)
#define CAMERA_LOOK_VALUES (CAMERA_LOOK_CELLS * CAMERA_LOOK_CELL) /* 82,368 */
#define CAMERA_LOOK_TONE_GAINS 27 /* half stops from 12 under white to 1 over */

// ---- records ----

/* A camera profile's look table. Cells are stored hue-major: the cell of
 * hue h (0..71), chroma c (0..10) and level l (0..12) is number
 * h * 143 + c * 13 + l. Values 0..3 of a cell are four quantities at
 * 200 mired (5000 K), values 4..7 their change per unit of look_position. */
struct CAMERA_LOOK {
    float values[CAMERA_LOOK_VALUES];
};

struct RAW_IMAGE {
    uint32_t width;          /* visible width in sensor sites */
    uint32_t height;         /* visible height in sensor sites */
    uint16_t *bayer;         /* owned: width * height raw counts, row-major */
    uint32_t filters;        /* decoder's CFA code, two bits per site of an 8x2 tile */
    uint32_t row_shift;      /* 0 or 1: parity of the first visible row in the frame */
    uint32_t col_shift;      /* 0 or 1: parity of the first visible column */
    char cfa_letters[5];     /* letter of CFA colour index 0..3, e.g. "RGBG" */
    float black[4];          /* raw counts per CFA colour index */
    float white;             /* saturation level, raw counts */
    int32_t black_measured;  /* 1 when black came from the masked border */
    float noise_floor[4];    /* read-noise floor per CFA colour, normalised and white-balanced; 0 unmeasured */
    float *banding_rows;     /* owned: offset per visible row in counts (height values), or NULL */
    float *banding_cols;     /* owned: offset per visible column in counts (width values), or NULL */
    float cam_mul[4];        /* as-shot multipliers per CFA colour index */
    int32_t wb_daylight;     /* 1 when cam_mul holds daylight multipliers */
    float rgb_cam[3][4];     /* white-balanced camera RGB -> linear sRGB, rows R, G, B */
    float rgb_cam_daylight[3][4]; /* the same from a profile's D65 matrix alone */
    int32_t has_rgb_cam_daylight; /* 1 when rgb_cam_daylight is valid */
    float shoulder_at_white; /* profile's highlight-shoulder start, 0 none (0.2 used) */
    float shoulder_top;      /* profile's shoulder top, 0 none (1.2 used) */
    int32_t has_look;        /* 1 when look holds the profile's look table */
    CAMERA_LOOK look;        /* valid when has_look is 1 */
    float look_position;     /* (1e6 / T - 200) / 100, T in kelvin; 0 for one-matrix profiles */
    int32_t picture_style;   /* 129..136, 0 unknown */
    float toe_scale;         /* profile's toe scale, 0 meaning 1 */
    int32_t tone_curve_on;   /* 1 when tone_gains apply */
    float tone_gains[CAMERA_LOOK_TONE_GAINS]; /* per half stop, all 0 when none */
    float cam_xyz[3][3];     /* XYZ -> camera, one row per camera colour */
    int32_t camera_known;    /* 1 when the body is in the decoder's camera list */
    char profile_name[RAW_TEXT_SIZE]; /* camera profile file stem, empty when none */
    int32_t flip;            /* decoder flip code: 0, 3, 5, 6 turn; 1, 2, 4, 7 mirror (and turn) */
    char make[RAW_TEXT_SIZE];
    char model[RAW_TEXT_SIZE];
    char lens[RAW_TEXT_SIZE];
    char file_name[RAW_TEXT_SIZE]; /* last path component */
    char path[RAW_PATH_SIZE];      /* full path (the RAW's own also when a DNG stood in) */
    uint32_t from_dng;       /* 1 when the data came from a DNG standing in for the RAW */
    uint32_t developed;      /* 1 when the pixels are already a finished picture */
    float iso;               /* ISO speed */
    float aperture;          /* f-number */
    float shutter;           /* seconds */
    float focal_length;      /* millimetres */
    int64_t capture_time;    /* the camera's clock reading (raw_exif_clock_time), 0 unknown */
    char software[RAW_TEXT_SIZE];
    char artist[RAW_TEXT_SIZE];
    char description[RAW_TEXT_SIZE];
    char copyright[RAW_TEXT_SIZE];
    char body_serial[RAW_TEXT_SIZE];
    char lens_make[RAW_TEXT_SIZE];
    char lens_serial[RAW_TEXT_SIZE];
    float lens_min_focal;    /* mm, 0 unknown */
    float lens_max_focal;    /* mm */
    int32_t exposure_program; /* EXIF code */
    int32_t metering_mode;   /* EXIF code */
    int32_t exposure_mode;   /* decoder's code */
    uint32_t shot_order;     /* camera's frame counter */
    int32_t has_gps;         /* 1 when the position is valid */
    double latitude;         /* degrees, north positive */
    double longitude;        /* degrees, east positive */
    double altitude;         /* metres, negative below sea level */
    float pixel_aspect;      /* width of a sensor site over its height, 0.25..4; 0 or 1 square */
};

// ---- functions ----

/* Frees bayer, banding_rows, banding_cols and the record, and sets *img to
 * NULL. NULL or a NULL *img does nothing. */
void raw_image_free(RAW_IMAGE **img);

/* Sets img->path to path and img->file_name to its last component (after
 * the last '/' or backslash). 0, or -1 when the path does not fit the
 * 1024-byte field: then it is refused, logged, and both fields are left
 * as they were. A file name longer than 127 bytes is cut, as every text
 * field is (it is only shown, never opened). */
int raw_image_set_path(RAW_IMAGE *img, const char *path);
/* Copies text into a text field of size bytes, cut to at most size - 1
 * bytes (never inside a UTF-8 character) and NUL-terminated; NULL text
 * leaves the field empty. */
void raw_image_set_text(char *field, size_t size, const char *text);

/* The CFA colour index (0..3) of the visible site (row, col): the decoder's
 * 8x2 tile code read at the site's position in the full sensor frame. Kept
 * inline: it is called per site in inner loops. */
static inline uint32_t raw_image_cfa_colour(const RAW_IMAGE *img, uint32_t row, uint32_t col)
{
    uint32_t r = row + img->row_shift;
    uint32_t c = col + img->col_shift;
    return (img->filters >> ((((r * 2) & 14) | (c & 1)) * 2)) & 3;
}

/* The width of a sensor site over its height: 1 for square sites and for
 * a record that does not say (0, or a value outside 0.25..4). */
static inline float raw_image_pixel_aspect(const RAW_IMAGE *img)
{
    float a = img ? img->pixel_aspect : 0.0f;
    return a >= 0.25f && a <= 4.0f ? a : 1.0f;
}

/* Quantity k (0..3) of look cell `cell` at a look position: value[k] +
 * value[k + 4] * position. */
static inline float raw_image_look_quantity(const CAMERA_LOOK *look, size_t cell, int k, float position)
{
    const float *v = look->values + cell * CAMERA_LOOK_CELL;
    return v[k] + v[k + 4] * position;
}

#endif
