/* edit_params: EDIT_PARAMS, the whole edit of one photograph version, with
 * the operations on it: defaults, sanitising, equality and change labels,
 * the sub-record operations (plug-in slots, spots, regions, dabs, curves,
 * levels, mixer), the table of copyable settings with its copy masks,
 * pasting between edits, and the white-balance conversions between
 * temperature and tint and channel multipliers. The undo history is
 * edit_history.h.
 *
 * EDIT_PARAMS is one flat block without pointers: all zero bytes are the
 * default edit, one memcpy copies it, and it is hashed byte by byte for
 * thumbnail and render fingerprints. Sanitising therefore also normalises
 * the bytes nobody reads (past a count, past a text's NUL, -0.0), so that
 * two sanitised records that are equal are byte-identical once their three
 * run-time flags agree (they are 0 in every stored record) - except for the
 * few values equality treats as inert: two different identity lenses, and a
 * region's geometry its kind does not use, range_smooth over the full range
 * and colour_amount without a picked colour (see edit_compare.cpp).
 *
 * Every operation takes a null argument as nothing to do and answers with a
 * neutral value (-1 for an index, 0 for a count or a failed step, 1 for a
 * neutrality test); none logs, none allocates, none locks. Every loop over a
 * count is bounded by its array's capacity too, so unsanitised records are
 * safe to hand in. Any thread, on records the caller owns. */
#ifndef EDIT_PARAMS_H
#define EDIT_PARAMS_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

// ---- limits, fixed by the record's shape ----

#define EDIT_MAX_PLUGINS 12         /* plug-in slots in an edit */
#define EDIT_PLUGIN_ID_SIZE 32      /* id buffer: at most 31 bytes of text */
#define EDIT_MAX_PLUGIN_VALUES 16   /* numeric values of one slot */
#define EDIT_MAX_PLUGIN_TEXTS 3     /* texts of one slot */
#define EDIT_PLUGIN_TEXT_SIZE 512   /* text buffer: at most 511 bytes */
#define EDIT_MAX_PLUGIN_COLORS 6    /* colours of one slot */
#define EDIT_MAX_SPOTS 64           /* spots and repairs */
#define EDIT_MAX_REGIONS 8          /* local-correction regions */
#define EDIT_MAX_DABS 512           /* brush dabs of one region */
#define EDIT_MAX_CURVE_POINTS 16    /* points of one curve */
#define EDIT_DENOISE_MODEL_SIZE 48  /* at most 47 bytes */
#define EDIT_LENS_PROFILE_SIZE 96   /* at most 95 bytes */
#define EDIT_DCP_PROFILE_SIZE 128   /* at most 127 bytes */

/* Bits of auto_mode and auto_pending. 1 and 2 exclude each other. */
#define EDIT_AUTO_EXPOSURE 1u /* "Auto exposure": exposure, black_point */
#define EDIT_AUTO_ADJUST 2u   /* "Auto adjust": exposure, black point, white balance, tone, vibrance */
#define EDIT_AUTO_AI 4u       /* "AI Auto": the red, green and blue curves */

enum EDIT_SPOT_KIND { EDIT_SPOT_SPOT = 0, EDIT_SPOT_HEAL = 1, EDIT_SPOT_CLONE = 2, EDIT_SPOT_REDEYE = 3 };

enum EDIT_REGION_KIND {
    EDIT_REGION_LINEAR = 0,
    EDIT_REGION_RADIAL = 1,
    EDIT_REGION_BRUSH = 2,
    EDIT_REGION_SUBJECT = 3,
    EDIT_REGION_SKY = 4,
    EDIT_REGION_BACKGROUND = 5,
};

// ---- the record ----
// Every field is 4 bytes wide or a multiple of that: the records have no
// padding, so their size is the sum of their fields (pinned below and, field
// by field, in edit_params.cpp).

/* One tone curve; no points is the identity. */
struct EDIT_CURVE {
    int32_t count;                       /* points in use, 0..16 */
    float x[EDIT_MAX_CURVE_POINTS];      /* input 0..1, strictly ascending, gaps >= 1e-6; 0 past count */
    float y[EDIT_MAX_CURVE_POINTS];      /* output 0..1; 0 past count */
};

/* One levels adjustment; all zero is neutral. */
struct EDIT_LEVELS {
    float in_black;       /* input black cut off at the bottom, 0..0.95 */
    float in_white_cut;   /* cut off the input's top, 0..0.95; in_black + in_white_cut <= 0.98 */
    float midtones;       /* input raised to 2^-midtones, -2..2 */
    float out_black;      /* output black, 0..1 */
    float out_white_cut;  /* taken off the output's top, 0..1; out_black + out_white_cut <= 1 */
};

/* Selective colour of eight hue bands: reds, oranges, yellows, greens,
 * aquas, blues, purples, magentas. */
struct EDIT_HSL {
    float hue[8];         /* -100..100 each */
    float saturation[8];  /* -100..100 each */
    float lightness[8];   /* -100..100 each */
};

/* A lens correction as a lens profile gives it. The identity is distortion
 * {1,0,0,0,0}, tca {1,1,0,0,0,0}, vignetting {0,0,0}; all zero counts as the
 * identity too. */
struct EDIT_LENS {
    float distortion[5];  /* polynomial, constant term first; all 0 = none; -4..4 each */
    float tca[6];         /* red/blue scale polynomials interleaved; [0],[1] 0.5..2, [2]..[5] -1..1 */
    float vignetting[3];  /* a, b, c of 1 + a r^2 + b r^4 + c r^6; -4..4 each */
};

/* One effect plug-in's settings inside an edit (also the export's
 * watermarks). Values and colours past their counts are zero; sanitising
 * also zeroes texts past text_count and every byte after a text's NUL. */
struct EDIT_PLUGIN_SLOT {
    char id[EDIT_PLUGIN_ID_SIZE];                               /* plug-in id; "" = free slot */
    int32_t enabled;                                            /* 0 or 1 */
    int32_t value_count;                                        /* 0..16 */
    float values[EDIT_MAX_PLUGIN_VALUES];                       /* strictly between -1e9 and 1e9 */
    int32_t text_count;                                         /* 0..3 */
    char texts[EDIT_MAX_PLUGIN_TEXTS][EDIT_PLUGIN_TEXT_SIZE];   /* at most 511 bytes each */
    int32_t color_count;                                        /* 0..6 */
    float colors[EDIT_MAX_PLUGIN_COLORS][4];                    /* red, green, blue, alpha; 0..1 */
};

/* One spot or repair (JSON "layers"). */
struct EDIT_SPOT {
    int32_t kind;         /* EDIT_SPOT_KIND, 0..3 */
    int32_t enabled;      /* 0 or 1 */
    float x, y;           /* centre, fractions of width and height, 0..1 */
    float source_x;       /* heal/clone source, 0..1; both 0 = not chosen */
    float source_y;       /* 0..1 */
    float radius;         /* fraction of half the shorter side, 0..1 */
    float feather;        /* share of the radius that is soft, 0..1 */
    float opacity;        /* strength, 0..1 */
    int32_t show_marker;  /* run-time flag: draw markers instead; never stored, copied or compared */
};

/* One brush dab. */
struct EDIT_DAB {
    float x, y;      /* centre, fractions of the image, -1..2 */
    float radius;    /* 0..2 */
    float strength;  /* -1..1; negative erases */
};

/* One local-correction region. */
struct EDIT_REGION {
    int32_t kind;              /* EDIT_REGION_KIND, 0..5 */
    int32_t enabled;           /* 0 or 1 */
    int32_t invert;            /* 1: applies outside its mask */
    float x0, y0;              /* linear start / radial centre, -1..2 */
    float x1, y1;              /* linear end, -1..2 */
    float rx, ry;              /* radial radii, fractions of the image, 0..2 */
    float angle;               /* radial rotation, degrees, -180..180 */
    float feather;             /* soft edge, 0..1 */
    float exposure;            /* stops, -4..4 */
    float contrast;            /* -100..100 */
    float saturation;          /* -100..100 */
    float temperature;         /* -100..100 */
    float tint;                /* -100..100 */
    float highlights;          /* -100..100 */
    float shadows;             /* -100..100 */
    float clarity;             /* -100..100 */
    float sharpness;           /* -100..100 */
    float noise;               /* local noise reduction, 0..100 */
    EDIT_HSL hsl;              /* -100..100 each */
    float range_low;           /* luma from, 0..1, at most range_high */
    float range_high;          /* luma to, 0..1 */
    float range_smooth;        /* fade past the range's ends, 0..1; 0 = hard */
    int32_t colour_range_on;   /* 1 when a colour has been picked */
    float colour_range[3];     /* picked colour, Oklab L 0..1.5, a and b -0.5..0.5; 0 when not picked */
    float colour_amount;       /* how far a colour may be from the picked one, 0..1 */
    int32_t show_mask;         /* run-time flag: paint the mask instead; never stored, copied or compared */
    int32_t dab_count;         /* dabs in use, 0..512; only a brush keeps dabs */
    EDIT_DAB dabs[EDIT_MAX_DABS];
};

/* Crop rectangle as fractions of the image; w or h of 0 means no crop. */
struct EDIT_CROP {
    float x, y;  /* 0..1 */
    float w, h;  /* 0..1, x + w <= 1, y + h <= 1 */
};

/* The whole edit of one photograph version. All zero is the default edit;
 * each field's zero is its neutral or automatic meaning. */
struct EDIT_PARAMS {
    float temperature;          /* kelvin; 0 = as shot, else 1500..15000 */
    float tint;                 /* green-magenta, 0 = as shot, -150..150 */
    float saturation;           /* -100..100 */
    float exposure;             /* stops, -5..5 */
    float black_point;          /* fraction of white, 0..0.5 */
    float fill_light;           /* lifts shadows, 0..100 */
    float highlight_recovery;   /* rolls highlights off, 0..100 */
    float shadow_darken;        /* darkens shadows, 0..100 */
    float highlight_boost;      /* pushes highlights up, 0..100 */
    float whites;               /* -100..100 */
    float toneeq[9];            /* stops per zone, [0] 8 stops under white .. [8] white, -2..2 */
    int32_t highlight_mode;     /* 0 opposed inpainting, 1 clip to white, 2 propagation */
    float contrast;             /* -100..100 */
    int32_t tone_mapper;        /* 0 base curve, 1 sigmoid, 2 filmic */
    float tone_contrast;        /* -100..100 */
    float tone_white;           /* -100..100 */
    float tone_black;           /* -100..100 */
    EDIT_CURVE curves[4];       /* rgb, red, green, blue */
    EDIT_LEVELS levels[4];      /* rgb, red, green, blue */
    uint32_t auto_mode;         /* EDIT_AUTO_* bits; never 1 and 2 together */
    uint32_t auto_pending;      /* bits of auto_mode still to be worked out */
    float balance_warm[3];      /* shadows, midtones, highlights wheels, -100..100 */
    float balance_tint[3];      /* -100..100 */
    float grade_warm;           /* global wheel, -100..100 */
    float grade_tint;           /* -100..100 */
    float grade_lum[4];         /* shadows, midtones, highlights, global, -100..100 */
    float grade_balance;        /* -100..100 */
    float grade_blend;          /* -100..100 */
    float mixer[6];             /* percent: R<-G, R<-B, G<-R, G<-B, B<-R, B<-G, -100..100 */
    float vibrance;             /* -100..100 */
    EDIT_HSL hsl;
    float clarity;              /* -100..100 */
    float sharpen_amount;       /* percent, 0..300 */
    float sharpen_radius;       /* pixels; 0 = 1.0, else 0.3..5 */
    float sharpen_threshold;    /* 0..1 */
    float wavelet_gain[6];      /* percent, layers 1..32 px, 0..400 */
    float wavelet_denoise[6];   /* 0..100 */
    float stretch_gradient;     /* whole number 0..3 */
    float stretch_amount;       /* 0..100 */
    float stretch_black[3];     /* 0..0.5 */
    float smooth_amount;        /* 0..100 */
    float smooth_radius;        /* pixels; 0 = 2.0, else up to 12 */
    float noise_luminance;      /* -1 off, 0 default amount, else 0..100 */
    char denoise_model[EDIT_DENOISE_MODEL_SIZE]; /* model id; "" none */
    float denoise_keep;         /* percent of the unfiltered image kept, 0..100 (100 - strength) */
    int32_t quick_render;       /* run-time flag for previews; never stored, copied or compared */
    float noise_chroma;         /* -1 off, 0 default amount, else 0..100 */
    float noise_impulse;        /* 0..100 */
    float noise_banding;        /* 0..100 */
    float distortion;           /* -100..100, positive pulls corners in */
    float vignetting;           /* -100..100, positive lifts corners */
    float ca_red;               /* -100..100 */
    float ca_blue;              /* -100..100 */
    float defringe_purple;      /* 0..100 */
    float defringe_green;       /* 0..100 */
    float defringe_core;        /* 0..100 */
    int32_t lens_auto;          /* 1: look the lens up */
    EDIT_LENS lens;
    char lens_profile[EDIT_LENS_PROFILE_SIZE]; /* "" none */
    char dcp_profile[EDIT_DCP_PROFILE_SIZE];   /* "" automatic, "builtin", a DCP name or "icc:" + file */
    int32_t dcp_no_look;        /* 1: no look table */
    int32_t dcp_tone_curve;     /* 1: the DCP's tone curve */
    int32_t rotation;           /* quarter turns clockwise, 0..3 */
    int32_t flip_horizontal;    /* 0 or 1 */
    int32_t flip_vertical;      /* 0 or 1 */
    float straighten;           /* degrees, -45..45 */
    float perspective_vertical;   /* -200..200 */
    float perspective_horizontal; /* -200..200 */
    EDIT_CROP crop;
    int32_t plugin_count;       /* 0..12 */
    EDIT_PLUGIN_SLOT plugins[EDIT_MAX_PLUGINS];
    int32_t layer_count;        /* 0..64 */
    EDIT_SPOT layers[EDIT_MAX_SPOTS];
    int32_t region_count;       /* 0..8 */
    EDIT_REGION regions[EDIT_MAX_REGIONS];
};

/* The layout is part of the file and fingerprint formats: a change here
 * must be deliberate. */
static_assert(sizeof(EDIT_CURVE) == 132, "EDIT_CURVE layout");
static_assert(sizeof(EDIT_LEVELS) == 20, "EDIT_LEVELS layout");
static_assert(sizeof(EDIT_HSL) == 96, "EDIT_HSL layout");
static_assert(sizeof(EDIT_LENS) == 56, "EDIT_LENS layout");
static_assert(sizeof(EDIT_PLUGIN_SLOT) == 1744, "EDIT_PLUGIN_SLOT layout");
static_assert(sizeof(EDIT_SPOT) == 40, "EDIT_SPOT layout");
static_assert(sizeof(EDIT_DAB) == 16, "EDIT_DAB layout");
static_assert(sizeof(EDIT_REGION) == 8412, "EDIT_REGION layout");
static_assert(sizeof(EDIT_CROP) == 16, "EDIT_CROP layout");
static_assert(sizeof(EDIT_PARAMS) == 92216, "EDIT_PARAMS layout");
static_assert(std::is_trivially_copyable_v<EDIT_PARAMS> && std::is_standard_layout_v<EDIT_PARAMS>,
              "EDIT_PARAMS must stay a flat block");

// ---- the record (edit_params.cpp) ----

/* Zeroes every byte: the default edit. */
void edit_params_init(EDIT_PARAMS *edit);

// ---- sanitising (edit_sanitise.cpp) ----

/* Brings every value into its valid range in place; never fails. Also zeroes
 * every entry past a count, every byte past a text's NUL and turns -0.0 into
 * 0.0, so the result is idempotent and byte-canonical. */
void edit_params_sanitise(EDIT_PARAMS *edit);
/* Sanitises one region (including its dabs). */
void edit_region_sanitise(EDIT_REGION *region);
/* Stable sort of the points in use by x, then drops the earlier of two
 * points closer than 1e-6. A count outside 0..16 is bounded first. */
void edit_curve_sort(EDIT_CURVE *curve);

// ---- equality and change descriptions (edit_compare.cpp) ----

/* 1 when the two edits are the same after sanitising; 0 when they differ or
 * either is null. Not compared: the run-time flags, an unpicked
 * colour_range, and what the JSON form does not keep (two lenses that are
 * both the identity count as equal; a region's geometry its kind does not
 * use, its range_smooth over the full 0..1 range, its colour_amount without
 * a picked colour). The callers' records are not changed; the copies live
 * on the stack. */
int edit_params_equal(const EDIT_PARAMS *a, const EDIT_PARAMS *b);
/* The canonical form of an edit, the bytes to fingerprint it by: sanitised,
 * run-time flags cleared, and every value that equality ignores set to one
 * fixed value. Two edits are equal exactly when their canonical forms are
 * byte-identical. in and out may be the same record; nothing for null. */
void edit_params_canonical(const EDIT_PARAMS *in, EDIT_PARAMS *out);
/* 1 when the edit equals the default (all-zero) edit. */
int edit_params_is_default(const EDIT_PARAMS *edit);
/* 1 when copyable item `item` of the edit holds the default edit's value
 * (an automatic mode is off, "Look up the lens" is off, no spots); 0 when
 * it does not, for a null edit or an item outside 0..79. */
int edit_params_item_is_default(const EDIT_PARAMS *edit, unsigned int item);
/* Writes a short label of what changed from before to after into out (cut
 * to size bytes): "Exposure", "Tone mapping Contrast", "Exposure and 2
 * more", or, when no copyable item differs, "New region", "Region removed",
 * "Region", "Plugins" or "Edit". Returns the number of copyable items that
 * differ. Null out or size 0: nothing written, 0; a null edit: out empty, 0.
 * Runs a paste and an equality for each item with a copy function. */
int edit_params_describe_change(const EDIT_PARAMS *before, const EDIT_PARAMS *after, char *out, size_t size);

// ---- sub-record operations (edit_subrecords.cpp) ----

/* Plug-in slots; ids are compared exactly, an empty id matches nothing. */
int edit_plugin_find(const EDIT_PARAMS *edit, const char *id);
int edit_plugin_find_nth(const EDIT_PARAMS *edit, const char *id, int n);
int edit_plugin_count(const EDIT_PARAMS *edit, const char *id);
/* Index of the first slot with id, or of a new zeroed slot appended for it;
 * -1 when 12 slots are held. */
int edit_plugin_add(EDIT_PARAMS *edit, const char *id);
/* Index of the n-th slot with id, appending slots until it exists; -1 when
 * the edit fills up first. */
int edit_plugin_ensure_nth(EDIT_PARAMS *edit, const char *id, int n);
/* Removes a slot (later ones move up, the freed last one is zeroed); 1 or 0. */
int edit_plugin_remove(EDIT_PARAMS *edit, int index);

void edit_spot_init(EDIT_SPOT *spot, unsigned int kind);
/* Appends a copy and sanitises the edit; the new index or -1. */
int edit_spot_add(EDIT_PARAMS *edit, const EDIT_SPOT *spot);
int edit_spot_remove(EDIT_PARAMS *edit, int index);

void edit_region_init(EDIT_REGION *region, unsigned int kind);
/* Appends a copy and sanitises that region; the new index or -1. */
int edit_region_add(EDIT_PARAMS *edit, const EDIT_REGION *region);
int edit_region_remove(EDIT_PARAMS *edit, int index);
/* Appends a clamped dab to a brush; 0, or -1 (not a brush, full, null). */
int edit_region_add_dab(EDIT_REGION *region, const EDIT_DAB *dab);
int edit_region_is_neutral(const EDIT_REGION *region);

void edit_lens_init(EDIT_LENS *lens);
int edit_lens_is_identity(const EDIT_LENS *lens);

int edit_hsl_is_neutral(const EDIT_HSL *hsl);
int edit_levels_is_neutral(const EDIT_LEVELS *levels);
int edit_mixer_is_neutral(const EDIT_PARAMS *edit);
int edit_balance_is_neutral(const EDIT_PARAMS *edit);

int edit_curve_is_identity(const EDIT_CURVE *curve);
/* Sets or adds a point (x, y clamped to 0..1); its index, or -1 when 16
 * points are held. */
int edit_curve_set_point(EDIT_CURVE *curve, float x, float y);
int edit_curve_remove_point(EDIT_CURVE *curve, int index);
/* Monotone cubic (Fritsch-Carlson) evaluation at v; result 0..1. */
float edit_curve_eval(const EDIT_CURVE *curve, float v);

/* v through the levels; all-zero levels return v unchanged. */
float edit_levels_apply(const EDIT_LEVELS *levels, float v);
/* m[r][c]: share of input channel c in output channel r; rows sum to 1. */
void edit_mixer_matrix(const EDIT_PARAMS *edit, float m[3][3]);

/* The amounts the pipeline applies where a zero field means the default. */
float edit_params_noise_luminance(const EDIT_PARAMS *edit, int use_default);
float edit_params_noise_chroma(const EDIT_PARAMS *edit, int use_default);
float edit_params_sharpen_radius(const EDIT_PARAMS *edit);
float edit_params_smooth_radius(const EDIT_PARAMS *edit);
/* Wavelet starting point for a stack of the Moon or a planet. */
void edit_params_set_wavelet_defaults(EDIT_PARAMS *edit);

// ---- copyable settings and copy masks (edit_copy.cpp) ----

#define EDIT_COPY_ITEM_COUNT 80
#define EDIT_COPY_KEY_SIZE 128 /* buffer in which item keys are built */

/* Section bits, in their order. */
#define EDIT_SECTION_WHITE_BALANCE 1
#define EDIT_SECTION_TONE 2
#define EDIT_SECTION_CURVES 4
#define EDIT_SECTION_COLOUR 8
#define EDIT_SECTION_MIXER 16
#define EDIT_SECTION_DETAIL 32
#define EDIT_SECTION_OPTICS 64
#define EDIT_SECTION_PLUGINS 128
#define EDIT_SECTION_LOCAL 256
#define EDIT_SECTION_CROP 512
#define EDIT_SECTION_ALL 1023

/* One row of the table of copyable items (read-only data). */
struct EDIT_COPY_ITEM {
    const char *group;   /* sub-heading, NULL for a top-level item */
    const char *label;
    size_t offset;       /* bytes a plain copy moves, within EDIT_PARAMS */
    size_t length;
    void (*copy)(const EDIT_PARAMS *src, EDIT_PARAMS *dst, int sub); /* or NULL */
    int section;         /* section bit */
    int sub;             /* argument of copy: an auto-mode bit or a band; else 0 */
};

/* Which parts of the slots of one plug-in id a copy takes. */
struct EDIT_COPY_PLUGIN {
    char id[EDIT_PLUGIN_ID_SIZE];
    uint32_t state;   /* non-zero: the slots themselves, their number and on/off */
    uint32_t values;  /* bit v: value v */
    uint32_t texts;   /* bit t: text t */
    uint32_t colors;  /* bit c: colour c */
};

/* What a copy, paste or sync takes; all zero selects nothing. */
struct EDIT_COPY_MASK {
    uint64_t items[2];         /* bit i selects table item i (80..127 unused) */
    int32_t take_regions;      /* 1: replace the destination's regions by the selected ones */
    uint32_t regions;          /* bit r: the source's region r */
    int32_t plugins_replace;   /* 1: replace all plug-in slots by the source's */
    int32_t plugin_count;      /* entries of plugins in use, 0..12 */
    EDIT_COPY_PLUGIN plugins[EDIT_MAX_PLUGINS];
};
static_assert(sizeof(EDIT_COPY_MASK) == 608 && std::is_trivially_copyable_v<EDIT_COPY_MASK>,
              "EDIT_COPY_MASK layout");

/* The table itself, in item order (read-only). Copying item i means calling
 * its copy function with its sub when it has one, else moving its bytes. */
extern const EDIT_COPY_ITEM edit_copy_items[EDIT_COPY_ITEM_COUNT];

/* The section's name; "" for anything but one of the ten bits. */
const char *edit_section_name(int bit);
int edit_copy_item_count(void);
/* Row i; outside 0..79: 0, NULL and "". */
int edit_copy_item_section(unsigned int i);
const char *edit_copy_item_group(unsigned int i);
const char *edit_copy_item_label(unsigned int i);
/* "section:group:label" or "section:label", cut to size bytes. */
void edit_copy_item_key(unsigned int i, char *out, size_t size);
/* The index whose key equals key exactly, or -1. */
int edit_copy_item_find(const char *key);
/* Copies item i from src to dst by its rule (its copy function or its
 * bytes); nothing for a null edit or an index outside 0..79. */
void edit_copy_item_apply(unsigned int i, const EDIT_PARAMS *src, EDIT_PARAMS *dst);

void edit_copy_mask_clear(EDIT_COPY_MASK *mask);
int edit_copy_mask_get(const EDIT_COPY_MASK *mask, int bit);
void edit_copy_mask_set(EDIT_COPY_MASK *mask, int bit, int on);
/* 1 when both select the same items (regions and plug-ins not compared). */
int edit_copy_mask_items_equal(const EDIT_COPY_MASK *a, const EDIT_COPY_MASK *b);
/* Selects every item of the sections; 256 also takes all regions, 128
 * replaces the plug-ins. */
void edit_copy_mask_from_sections(EDIT_COPY_MASK *mask, int sections);
/* The sections selected fully; those selected in part go to *partial. edit
 * (the copy's source) may be NULL. */
int edit_copy_mask_sections(const EDIT_COPY_MASK *mask, const EDIT_PARAMS *edit, int *partial);
/* How many things the mask selects ("%d setting%s"). */
int edit_copy_mask_count(const EDIT_COPY_MASK *mask);
/* How much of the slot the mask takes: 1 all, -1 part, 0 none. */
int edit_copy_mask_plugin_state(const EDIT_COPY_MASK *mask, const EDIT_PLUGIN_SLOT *slot);
/* The entry for id, appended (all zero) when add is set and room is left;
 * else NULL. The pointer lives inside mask. */
EDIT_COPY_PLUGIN *edit_copy_mask_plugin_entry(EDIT_COPY_MASK *mask, const char *id, int add);

// ---- pasting between edits (edit_paste.cpp) ----

/* Puts a plug-in's initial values, texts and colours into a slot that a
 * paste creates; the slot arrives zeroed with its id set. The plug-in host
 * provides one that looks the id up among the installed plug-ins. */
typedef void (*EDIT_SLOT_FILL)(EDIT_PLUGIN_SLOT *slot);

/* Pastes what mask selects of src into dst: the items in table order, then
 * the chosen regions, then the plug-in slots; switches off the automatic
 * modes whose values the paste changed (a mode the paste itself switched on
 * stays on and becomes pending) and sanitises dst. Nothing unless src, dst
 * and mask are given; fill may be NULL (new slots are then whole copies of
 * the source's). src may be dst. */
void edit_params_paste(const EDIT_PARAMS *src, EDIT_PARAMS *dst, const EDIT_COPY_MASK *mask, EDIT_SLOT_FILL fill);
/* Pastes whole sections (EDIT_SECTION_* bits) without a fill function, as
 * presets and merges do; nothing for a null edit or sections 0. */
void edit_params_copy_sections(const EDIT_PARAMS *src, EDIT_PARAMS *dst, int sections);
/* The automatic-mode bits whose owned values differ between a and b
 * (exposure or black point: 1 and 2; the other Auto adjust values: 2; the
 * red, green or blue curve: 4); 0 when either is null. */
unsigned int edit_params_auto_changed(const EDIT_PARAMS *a, const EDIT_PARAMS *b);
/* Switches off in edit the modes that are on, not pending, and whose values
 * differ from before; returns those bits. */
unsigned int edit_params_drop_changed_auto(const EDIT_PARAMS *before, EDIT_PARAMS *edit);
/* Copies the values the modes in `modes` set (bits 1, 2, 4) and those
 * modes' auto_mode and auto_pending bits from src to dst, then sanitises
 * dst. */
void edit_params_copy_auto_results(const EDIT_PARAMS *src, EDIT_PARAMS *dst, unsigned int modes);
/* "Auto exposure", "Auto adjust", "AI Auto" for 1, 2, 4; "" otherwise. */
const char *edit_auto_mode_name(unsigned int bit);

// ---- white balance (white_balance.cpp) ----

/* What the conversions need of one camera. */
struct WB_CAMERA {
    float xyz_to_cam[3][3];  /* CIE XYZ to camera RGB, row by row */
    float gains[4];          /* as-shot multipliers R, G, B, G2 */
    int32_t fallback;        /* 1 when matrix and gains are the built-in sRGB defaults */
};

/* Copies the camera's matrix and as-shot multipliers, or fills in the
 * built-in defaults (XYZ to linear sRGB, 6504 K gains) when either is
 * missing or the matrix is all zero. */
void wb_camera_init(const float *xyz_to_cam, const float *as_shot, WB_CAMERA *out);
/* CIE 1931 xy of the Planckian locus (Kim et al. 2002 spline). */
void wb_planck_xy(float kelvin, float *x, float *y);
/* Multipliers R, 1, B that make white at kelvin neutral; 0, or -1 with
 * gains left 1, 1, 1. */
int wb_temperature_gains(const WB_CAMERA *camera, float kelvin, float gains[3]);
/* The same with red and blue times max(0.1, 1 + tint / 1000). */
int wb_temperature_tint_gains(const WB_CAMERA *camera, float kelvin, float tint, float gains[3]);
/* wb_temperature_tint_gains, retried up to 200 times towards 6504 K. */
int wb_temperature_tint_gains_near(const WB_CAMERA *camera, float kelvin, float tint, float gains[3]);
/* Temperature (out[0], K) and tint (out[1]) of multipliers R, G, B; 0, or
 * -1 with out left 5500, 0 on an early failure. */
int wb_gains_to_temperature(const WB_CAMERA *camera, const float gains[3], float out[2]);
/* Inverse of a 3x3 matrix, row by row; -1 (out untouched) when
 * |det| < 1e-12. */
int wb_matrix_invert(const float m[9], float out[9]);

#endif
