/* sensor_kit: a synthetic sensor for pipeline tests.
 *
 * It paints a known linear RGB scene (flat patches, a zone plate, edges, a
 * star field, a clipped highlight blob, or all of them in a grid), mosaics
 * it into a RAW_IMAGE through any 2x2 colour layout and frame shift, and
 * adds what a real sensor adds: black level, seeded read and shot noise,
 * row and column banding, clipping at the white level and masked margins
 * around the visible area. The scene is the ground truth: black-levelled
 * and white-balanced sensor values equal it site by site (before noise and
 * clipping), so demosaic, highlight and develop tests score themselves
 * against it (PSNR, false colour) instead of numbers copied from the code.
 *
 * Everything is deterministic for a given kit (the seed drives every
 * random draw). Test code only. */
#ifndef VELT_SENSOR_KIT_H
#define VELT_SENSOR_KIT_H

#include <cstdint>
#include <vector>

#include "pipe/pipe_image.h"
#include "raw/raw_image.h"

enum SENSOR_KIT_SCENE {
    KIT_FLAT = 0,       /* the flat colour everywhere */
    KIT_PATCHES = 1,    /* 6 x 4 colour patches (sensor_kit_patch_colour) */
    KIT_ZONE_PLATE = 2, /* grey rings whose frequency reaches Nyquist at the corners */
    KIT_EDGES = 3,      /* a slanted dark/bright edge above, a red/blue edge below */
    KIT_STARS = 4,      /* Gaussian stars on a dark sky, some above white */
    KIT_BLOB = 5,       /* a bright disc far above white on mid grey */
    KIT_MIXED = 6,      /* patches, zone plate, edges / stars, blob, flat in a 3 x 2 grid */
};

struct SENSOR_KIT {
    uint32_t width = 256;          /* visible sites */
    uint32_t height = 192;
    char pattern[5] = "RGGB";      /* visible layout: sites (0,0) (0,1) (1,0) (1,1) */
    uint32_t row_shift = 0;        /* parity of the visible area in the frame; */
    uint32_t col_shift = 0;        /* taken from the margins when those are set */
    int one_green_index = 0;       /* 1: both greens are index 1; 0: the second is 3 */
    int scene = KIT_MIXED;
    float flat[3] = {0.18f, 0.18f, 0.18f}; /* scene colour of KIT_FLAT areas */
    float exposure = 1.0f;         /* multiplies the scene before mosaicing */
    float black[4] = {512.0f, 512.0f, 512.0f, 512.0f}; /* counts per CFA index */
    float white = 16383.0f;        /* saturation, counts */
    float cam_mul[4] = {2.0f, 1.0f, 1.5f, 1.0f}; /* as-shot multipliers per CFA index */
    float noise_sigma = 0.0f;      /* read noise, counts */
    float shot_noise = 0.0f;       /* variance in counts per count of signal */
    uint64_t seed = 1;
    float row_band_sigma = 0.0f;   /* random offset per visible row, counts */
    float col_band_sigma = 0.0f;   /* random offset per visible column, counts */
    std::vector<float> row_offsets; /* added per visible row on top (empty: none) */
    std::vector<float> col_offsets; /* added per visible column on top */
    uint32_t left_margin = 0;      /* masked columns left of the visible area */
    uint32_t top_margin = 0;       /* masked rows above it */
    uint32_t lit_lines = 0;        /* masked lines next to the image that light reaches */
    float lit_counts = 0.0f;       /* counts those lines get on top */
};

/* What the kit made besides the RAW_IMAGE. */
struct SENSOR_KIT_TRUTH {
    PIPE_IMAGE *scene = nullptr;    /* owned: linear white-balanced RGB, exposure applied */
    float factors[4] = {1, 1, 1, 1}; /* white-balance factors per CFA index (smallest 1) */
    std::vector<float> row_offsets; /* banding added per visible row, counts */
    std::vector<float> col_offsets; /* banding added per visible column, counts */
    std::vector<uint16_t> frame;    /* the whole frame, margins included, row-major */
    uint32_t raw_width = 0;         /* frame size */
    uint32_t raw_height = 0;
    uint32_t filters = 0;

    SENSOR_KIT_TRUTH() = default;
    SENSOR_KIT_TRUTH(const SENSOR_KIT_TRUTH &) = delete;
    SENSOR_KIT_TRUTH &operator=(const SENSOR_KIT_TRUTH &) = delete;
    ~SENSOR_KIT_TRUTH() { pipe_image_free(&scene); }
};

/* The decoder's filters code for a visible 2x2 layout ("RGGB", "BGGR",
 * "GRBG", "GBRG") seen through the frame shifts, and the letters of the
 * four indices ("RGBG"). */
uint32_t sensor_kit_filters(const char *pattern, uint32_t row_shift, uint32_t col_shift, int one_green_index,
                            char letters[5]);
/* Colour k (0..23) of KIT_PATCHES, linear. */
void sensor_kit_patch_colour(int k, float rgb[3]);
/* The ground truth scene of a kit (exposure applied); caller frees. */
PIPE_IMAGE *sensor_kit_scene(const SENSOR_KIT *kit);
/* A RAW_IMAGE of the kit (caller frees with raw_image_free), with its truth
 * when truth is not NULL; NULL when the kit is unusable. */
RAW_IMAGE *sensor_kit_make(const SENSOR_KIT *kit, SENSOR_KIT_TRUTH *truth);

/* PSNR in dB of a against b over the pixels at least border from every
 * edge, both clamped to 0..peak first; 999 when equal. */
double sensor_kit_psnr(const PIPE_IMAGE *a, const PIPE_IMAGE *b, uint32_t border, float peak);
/* Mean false colour of result against truth: the mean over the interior
 * of (|(r-g) - (r'-g')| + |(b-g) - (b'-g')|) / 2, values clamped to 0..1. */
double sensor_kit_false_colour(const PIPE_IMAGE *result, const PIPE_IMAGE *truth, uint32_t border);

// ---- calibration frames ----

/* The kinds of frame a sensor records for calibration, and the light. */
enum SENSOR_KIT_FRAME {
    KIT_FRAME_BIAS = 0,     /* shortest exposure, no light: the offset */
    KIT_FRAME_DARK = 1,     /* a light's exposure, no light: offset, thermal signal, hot sites */
    KIT_FRAME_FLAT = 2,     /* an even light field through the optics: vignetting, dead sites */
    KIT_FRAME_DARKFLAT = 3, /* a flat's exposure, no light */
    KIT_FRAME_LIGHT = 4,    /* the kit's scene through the optics, with everything a dark has */
};

/* What a sensor adds to its calibration frames and lights, on top of the
 * kit's size, layout, scene and white level (the kit's black level, noise
 * and banding are not used: the offset and read noise are these). */
struct SENSOR_KIT_CALIB {
    float bias = 1000.0f;          /* offset of every frame, counts; also the RAW black level */
    float read_noise = 4.0f;       /* sigma of every frame, counts */
    float dark_current = 50.0f;    /* counts gathered over dark_exposure */
    float dark_exposure = 60.0f;   /* seconds of a dark and a light */
    float flat_exposure = 1.0f;    /* seconds of a flat and a dark flat */
    float bias_exposure = 0.001f;  /* seconds of a bias frame */
    uint32_t hot = 12;             /* hot sites */
    float hot_counts = 2000.0f;    /* what a hot site adds over dark_exposure */
    float flat_level = 20000.0f;   /* a flat's signal at the centre, counts */
    float vignetting = 0.3f;       /* the flat's fall at the far corners, quadratic in the radius */
    uint32_t dead = 8;             /* sites that record no light */
    float light_scale = 10000.0f;  /* a light's counts per unit of scene (before the vignetting) */
    uint64_t seed = 7;             /* places the hot and dead sites; each frame draws its noise from it */
};

/* The truth behind the calibration frames. */
struct SENSOR_KIT_CALIB_TRUTH {
    std::vector<float> response; /* relative sensitivity per site: vignetting, 0 where dead */
    std::vector<float> signal;   /* a light's signal per site before the optics: scene x light_scale */
    std::vector<size_t> hot;     /* indices of hot sites, ascending */
    std::vector<size_t> dead;    /* indices of dead sites, ascending */
    uint32_t filters = 0;
};

/* Frame number index of a kind: a RAW_IMAGE of the kit's size and layout
 * with black levels of cal->bias, the kit's white level and the kind's
 * exposure; the caller frees it. Counts are rounded and clipped to 0..white.
 * Deterministic for the kit, the settings, the kind and the index. */
RAW_IMAGE *sensor_kit_calib_frame(const SENSOR_KIT *kit, const SENSOR_KIT_CALIB *cal, int kind, uint32_t index);
/* The truth of the same kit and settings. */
void sensor_kit_calib_truth(const SENSOR_KIT *kit, const SENSOR_KIT_CALIB *cal, SENSOR_KIT_CALIB_TRUTH *truth);

#endif
