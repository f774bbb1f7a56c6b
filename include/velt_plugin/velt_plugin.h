/* velt_plugin: the whole agreement between Veltrano and its effect plug-ins.
 *
 * A plug-in is a shared library that includes this header and nothing else
 * of the program, and exports one function, velt_plugin_describe. The
 * records below are a binary interface between separately built files: on a
 * 64-bit target (8-byte pointers; 4-byte int, unsigned and float) their
 * layouts are pinned by the static assertions at the end, and a descriptor
 * of interface version v ends after the last field of version v, so a
 * plug-in built against an older version of this header keeps working.
 *
 * Plain C (C99 with C11 anonymous unions and static assertions); usable
 * from C++. */
#ifndef VELT_PLUGIN_H
#define VELT_PLUGIN_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VELT_PLUGIN_ABI_VERSION 7    /* the newest interface version; the host asks it first */
#define VELT_PLUGIN_STAGE_DEVELOP 0  /* stage: at the end of developing, at developed size */
#define VELT_PLUGIN_STAGE_OUTPUT 1   /* stage: on the way out (export, output view), after resizing */
#define VELT_PLUGIN_TEXT_PATH 1      /* text flag: the field holds a file path */
#define VELT_PLUGIN_TEXT_MULTILINE 2 /* text flag: several lines separated by a line feed */
#define VELT_PLUGIN_TEXT_FONT 4      /* text flag, with VELT_PLUGIN_TEXT_PATH: a font file */

/* One slider. */
typedef struct VELT_PLUGIN_PARAM {
    const char *name; /* not empty */
    float min;        /* lowest value */
    float max;        /* highest value, greater than min */
    float initial;    /* min..max: where switching the plug-in on puts it; a slider added
                       * in a later version starts at the value that means no effect */
    const char *help; /* tooltip */
} VELT_PLUGIN_PARAM;

/* One text or file field. */
typedef struct VELT_PLUGIN_TEXT {
    const char *name;    /* not checked by the host */
    const char *initial; /* text a new setting starts with; NULL = empty */
    const char *help;    /* tooltip */
    union {
        int flags;   /* version 7: VELT_PLUGIN_TEXT_* bits */
        int is_path; /* versions 2..6: non-zero = a file path */
    };
} VELT_PLUGIN_TEXT;

/* One colour. */
typedef struct VELT_PLUGIN_COLOR {
    const char *name; /* not empty */
    float initial[4]; /* red, green, blue, alpha; 0..1, display-encoded */
    const char *help; /* tooltip */
} VELT_PLUGIN_COLOR;

/* A named group of settings that copying offers as one heading. */
typedef struct VELT_PLUGIN_PACK {
    const char *name;    /* not empty */
    unsigned param_mask; /* bit i: params[i] */
    unsigned text_mask;  /* bit i: texts[i] */
    unsigned color_mask; /* bit i: colour i */
} VELT_PLUGIN_PACK;

/* Pixels lent to or from a plug-in, rows top to bottom, each pixel
 * `channels` floats. The photograph: 3 channels, linear light, values above
 * 1 meaningful. A stamp: 4 channels, straight alpha, display-encoded. */
typedef struct VELT_PLUGIN_IMAGE {
    float *rgb;
    unsigned width;    /* pixels per row */
    unsigned height;   /* rows */
    unsigned channels; /* floats per pixel */
} VELT_PLUGIN_IMAGE;

/* What overlay writes: fractions of the image's width and height. */
typedef struct VELT_PLUGIN_RECT {
    float x, y;     /* left and top edge before rotation */
    float w, h;     /* width and height; not above 0 = no mark */
    float rotation; /* degrees clockwise */
} VELT_PLUGIN_RECT;

/* A styled text for render_text_ex and measure_text. */
typedef struct VELT_PLUGIN_TEXT_STYLE {
    const char *text;      /* lines separated by line feeds; a CR before a LF is ignored */
    int pixel_size;        /* font pixel size; 0 refused; read as unsigned, capped at 4096 */
    const char *font_path; /* TrueType/OpenType file; NULL or "" = the program's face */
    int bold, italic, underline, strike; /* non-zero = on */
    int align;             /* 0 left, 1 centred, 2 right, against the widest line */
    float line_spacing;    /* line distance as a factor of the line height; <= 0 means 1 */
} VELT_PLUGIN_TEXT_STYLE;

/* The host services; int results are 0 on success, -1 on failure. */
typedef struct VELT_PLUGIN_HOST {
    int (*render_text)(const char *text, int pixel_size, VELT_PLUGIN_IMAGE *out);
    int (*load_image)(const char *path, VELT_PLUGIN_IMAGE *out);
    void (*release)(VELT_PLUGIN_IMAGE *image);
    int (*parallel_for)(size_t begin, size_t end, size_t grain,
                        void (*fn)(size_t first, size_t last, void *user), void *user);
    int (*render_text_ex)(const VELT_PLUGIN_TEXT_STYLE *style, VELT_PLUGIN_IMAGE *out);
    int (*measure_text)(const VELT_PLUGIN_TEXT_STYLE *style, int *w, int *h);
} VELT_PLUGIN_HOST;

/* The argument of apply, overlay and drag. Versions 2 and 3 never read the
 * last two fields. */
typedef struct VELT_PLUGIN_CALL {
    VELT_PLUGIN_IMAGE *image;      /* apply: changed in place; overlay/drag: rgb NULL, size wanted */
    const float *values;           /* slider values in declaration order */
    int count;                     /* entries of values; apply may get fewer than param_count */
    const char *const *texts;      /* one string per text, never NULL ("" when unset) */
    int text_count;                /* entries of texts */
    const VELT_PLUGIN_HOST *host;  /* the host services */
    const float *colors;           /* 4 floats per colour, display-encoded */
    int color_count;               /* colours in colors */
} VELT_PLUGIN_CALL;

/* The descriptor: static read-only data of the plug-in, valid while the
 * library is loaded. Fields in version order. */
typedef struct VELT_PLUGIN {
    /* version 2 */
    int abi;                         /* the version laid out for; equals the version asked */
    const char *id;                  /* 1..31 of [A-Za-z0-9_-]; written into edits */
    const char *name;                /* title in lists; not empty */
    const char *description;         /* one line for View > Plugins */
    const char *author;              /* may be NULL */
    const char *version;             /* the plug-in's own version text; may be NULL */
    int param_count;                 /* sliders: at most 8, 16 from version 7 */
    const VELT_PLUGIN_PARAM *params; /* NULL only when param_count is 0 */
    int text_count;                  /* text fields: at most 2, 3 from version 7 */
    const VELT_PLUGIN_TEXT *texts;   /* NULL only when text_count is 0 */
    int stage;                       /* VELT_PLUGIN_STAGE_*; other values never run */
    int (*apply)(const VELT_PLUGIN_CALL *call); /* 0 on success; never NULL */
    /* version 3 */
    int (*overlay)(const VELT_PLUGIN_CALL *call, VELT_PLUGIN_RECT *rect); /* NULL or 0 = a mark */
    int (*drag)(const VELT_PLUGIN_CALL *call, float x, float y, int ended, float *values);
    /* version 4 */
    int color_count;                 /* at most 2 (versions 4, 5), 6 from version 6 */
    const VELT_PLUGIN_COLOR *colors; /* NULL only when color_count is 0 */
    /* version 5 */
    int pack_count;                  /* at most 4 */
    const VELT_PLUGIN_PACK *packs;   /* NULL only when pack_count is 0 */
    /* version 6 */
    const int *color_params;         /* NULL, or per colour the paired slider's index or -1 */
    int colors_optional;             /* non-zero: a colour with alpha 0 is not in use */
    /* version 7 */
    unsigned toggle_params;          /* bit i: params[i] is a box from 0 to 1 */
    int max_instances;               /* runs per photograph: 0 or 1 = once, at most 4 */
} VELT_PLUGIN;

/* The one export of every plug-in library: the descriptor laid out for
 * host_abi, or NULL when the plug-in does not offer that version. */
typedef const VELT_PLUGIN *(*VELT_PLUGIN_DESCRIBE_FN)(int host_abi);
#define VELT_PLUGIN_DESCRIBE_SYMBOL "velt_plugin_describe"

#ifdef __cplusplus
}
#define VELT_PLUGIN_STATIC_ASSERT(cond, text) static_assert(cond, text)
#else
#define VELT_PLUGIN_STATIC_ASSERT(cond, text) _Static_assert(cond, text)
#endif

/* The pinned layouts of a 64-bit target. */
#if defined(__LP64__) || defined(_WIN64)
VELT_PLUGIN_STATIC_ASSERT(sizeof(VELT_PLUGIN_PARAM) == 32, "VELT_PLUGIN_PARAM layout");
VELT_PLUGIN_STATIC_ASSERT(offsetof(VELT_PLUGIN_PARAM, min) == 8 && offsetof(VELT_PLUGIN_PARAM, initial) == 16 &&
                              offsetof(VELT_PLUGIN_PARAM, help) == 24,
                          "VELT_PLUGIN_PARAM fields");
VELT_PLUGIN_STATIC_ASSERT(sizeof(VELT_PLUGIN_TEXT) == 32 && offsetof(VELT_PLUGIN_TEXT, flags) == 24 &&
                              offsetof(VELT_PLUGIN_TEXT, is_path) == 24,
                          "VELT_PLUGIN_TEXT layout");
VELT_PLUGIN_STATIC_ASSERT(sizeof(VELT_PLUGIN_COLOR) == 32 && offsetof(VELT_PLUGIN_COLOR, initial) == 8 &&
                              offsetof(VELT_PLUGIN_COLOR, help) == 24,
                          "VELT_PLUGIN_COLOR layout");
VELT_PLUGIN_STATIC_ASSERT(sizeof(VELT_PLUGIN_PACK) == 24 && offsetof(VELT_PLUGIN_PACK, color_mask) == 16,
                          "VELT_PLUGIN_PACK layout");
VELT_PLUGIN_STATIC_ASSERT(sizeof(VELT_PLUGIN_IMAGE) == 24 && offsetof(VELT_PLUGIN_IMAGE, channels) == 16,
                          "VELT_PLUGIN_IMAGE layout");
VELT_PLUGIN_STATIC_ASSERT(sizeof(VELT_PLUGIN_RECT) == 20, "VELT_PLUGIN_RECT layout");
VELT_PLUGIN_STATIC_ASSERT(sizeof(VELT_PLUGIN_TEXT_STYLE) == 48 && offsetof(VELT_PLUGIN_TEXT_STYLE, font_path) == 16 &&
                              offsetof(VELT_PLUGIN_TEXT_STYLE, align) == 40 &&
                              offsetof(VELT_PLUGIN_TEXT_STYLE, line_spacing) == 44,
                          "VELT_PLUGIN_TEXT_STYLE layout");
VELT_PLUGIN_STATIC_ASSERT(sizeof(VELT_PLUGIN_HOST) == 48 && offsetof(VELT_PLUGIN_HOST, parallel_for) == 24 &&
                              offsetof(VELT_PLUGIN_HOST, measure_text) == 40,
                          "VELT_PLUGIN_HOST layout");
VELT_PLUGIN_STATIC_ASSERT(sizeof(VELT_PLUGIN_CALL) == 64 && offsetof(VELT_PLUGIN_CALL, texts) == 24 &&
                              offsetof(VELT_PLUGIN_CALL, host) == 40 && offsetof(VELT_PLUGIN_CALL, colors) == 48 &&
                              offsetof(VELT_PLUGIN_CALL, color_count) == 56,
                          "VELT_PLUGIN_CALL layout");
/* Where each version's descriptor ends: 96 (v2), 112 (v3), 128 (v4),
 * 144 (v5), 156 (v6), 168 (v7, padded from 164). */
VELT_PLUGIN_STATIC_ASSERT(offsetof(VELT_PLUGIN, id) == 8 && offsetof(VELT_PLUGIN, param_count) == 48 &&
                              offsetof(VELT_PLUGIN, params) == 56 && offsetof(VELT_PLUGIN, text_count) == 64 &&
                              offsetof(VELT_PLUGIN, texts) == 72 && offsetof(VELT_PLUGIN, stage) == 80 &&
                              offsetof(VELT_PLUGIN, apply) == 88,
                          "VELT_PLUGIN version 2 fields");
VELT_PLUGIN_STATIC_ASSERT(offsetof(VELT_PLUGIN, overlay) == 96 && offsetof(VELT_PLUGIN, drag) == 104,
                          "VELT_PLUGIN version 3 fields");
VELT_PLUGIN_STATIC_ASSERT(offsetof(VELT_PLUGIN, color_count) == 112 && offsetof(VELT_PLUGIN, colors) == 120,
                          "VELT_PLUGIN version 4 fields");
VELT_PLUGIN_STATIC_ASSERT(offsetof(VELT_PLUGIN, pack_count) == 128 && offsetof(VELT_PLUGIN, packs) == 136,
                          "VELT_PLUGIN version 5 fields");
VELT_PLUGIN_STATIC_ASSERT(offsetof(VELT_PLUGIN, color_params) == 144 && offsetof(VELT_PLUGIN, colors_optional) == 152,
                          "VELT_PLUGIN version 6 fields");
VELT_PLUGIN_STATIC_ASSERT(offsetof(VELT_PLUGIN, toggle_params) == 156 && offsetof(VELT_PLUGIN, max_instances) == 160 &&
                              sizeof(VELT_PLUGIN) == 168,
                          "VELT_PLUGIN version 7 fields");
#endif

#ifdef __cplusplus
extern "C" {
#endif
/* Exported by every plug-in. */
#if defined(_WIN32)
__declspec(dllexport)
#else
__attribute__((visibility("default")))
#endif
const VELT_PLUGIN *velt_plugin_describe(int host_abi);
#ifdef __cplusplus
}
#endif

#endif
