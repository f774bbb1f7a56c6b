/* dcp: DNG camera profiles (".dcp" files): reading one file into a
 * DCP_PROFILE (dcp_file.cpp), finding the profiles of a camera body,
 * choosing one for an edit, caching what was read and importing a folder
 * of profiles into the user's settings (dcp_select.cpp), and preparing a
 * chosen profile for one photograph's white balance and applying its
 * hue/saturation map and look table to a PIPE_IMAGE (dcp_apply.cpp).
 *
 * Threads: dcp_load, dcp_prepare, dcp_apply and dcp_tone_curve_eval touch
 * no shared state. dcp_list and dcp_select hold the DCP lock over the body
 * list and the profile cache; dcp_init and dcp_shutdown run once on the UI
 * thread at start-up and shut-down. A profile handed out by dcp_select is
 * shared and read-only and lives until dcp_shutdown. Nothing here ever
 * writes outside the user's "dcp" settings folder. */
#ifndef DCP_H
#define DCP_H

#include <cstddef>
#include <cstdint>

struct PIPE_IMAGE;

#define DCP_MAX_FILE_BYTES ((size_t)16 << 20) /* largest .dcp read: 16 MiB */
#define DCP_MAX_DIVISIONS 512                 /* largest table dimension */
#define DCP_BODY_MAX_PROFILES 32              /* profiles listed per body */
#define DCP_NAME_SIZE 128                     /* file and profile names, 127 bytes + NUL */
#define DCP_PATH_SIZE 1024                    /* full paths, 1023 bytes + NUL */
#define DCP_MAX_FOLDER_ENTRIES 20000          /* entries read per folder */
#define DCP_MAX_OTHER_FOLDERS 8               /* other programs' folders scanned */

/* One hue/saturation map or look table. */
struct DCP_TABLE {
    int32_t hue_divisions; /* H, 1..512 */
    int32_t sat_divisions; /* S, 2..512 */
    int32_t val_divisions; /* V, 1..512 */
    int32_t srgb_values;   /* 1: the value axis is sRGB-encoded, else linear */
    float *data[2];        /* owned; H*S*V*3 floats each, value slowest, then hue,
                              saturation fastest; entry = hue shift (degrees),
                              saturation scale, value scale */
    int32_t count;         /* arrays read, 0..2 */
};

/* One profile as read from its file. */
struct DCP_PROFILE {
    char file_name[DCP_NAME_SIZE];    /* last path component */
    char path[DCP_PATH_SIZE];         /* where it was read from */
    char profile_name[DCP_NAME_SIZE]; /* ProfileName, else the file name without ".dcp" */
    char camera_model[DCP_NAME_SIZE]; /* UniqueCameraModel, never empty */
    int32_t illuminants;              /* 1 or 2 */
    float color_matrix1[9];           /* XYZ -> camera under illuminant 1, row by row */
    float color_matrix2[9];           /* XYZ -> camera under illuminant 2 */
    float temperature1;               /* kelvin */
    float temperature2;               /* kelvin; used only with two illuminants */
    int32_t has_forward_matrix;       /* 1 when forward_matrix1/2 are set */
    float forward_matrix1[9];         /* white-balanced camera -> XYZ D50 */
    float forward_matrix2[9];
    DCP_TABLE hue_sat_map;            /* up to one array per illuminant */
    DCP_TABLE look_table;             /* at most one array */
    float *tone_curve;                /* owned; x0, y0, x1, y1, ... */
    uint64_t tone_curve_points;       /* (x, y) pairs */
};

/* A profile made ready for one photograph; the caller owns it. */
struct DCP_PREPARED {
    const DCP_PROFILE *profile; /* borrowed from the profile cache */
    float temperature;          /* kelvin the blend used */
    float matrix[3][4];         /* white-balanced camera RGB -> linear sRGB; column 3 is 0 */
    float *hue_sat;             /* owned; the blended map, or NULL */
    int32_t use_look;           /* 1: apply the look table */
    int32_t use_tone_curve;     /* 1: the develop uses the tone curve */
};

// ---- files (dcp_file.cpp) ----

/* Colour temperature (kelvin) of an EXIF LightSource code 1..24; 0 for no
 * temperature and for any other code. */
float dcp_light_temperature(int code);
/* The reduced form of text: its ASCII letters and digits in lower case,
 * at most cut of them (and below size); NULL text gives "". */
void dcp_reduce(const char *text, size_t cut, char *out, size_t size);
/* Reads one .dcp file into *profile (zeroed first). 0, or -1 for a NULL
 * argument, an unreadable file or one that is not a usable DCP (logged).
 * Free the result with dcp_profile_free. Reentrant. */
int dcp_load(const char *path, DCP_PROFILE *profile);
/* Frees the owned arrays and zeroes the record; NULL does nothing. */
void dcp_profile_free(DCP_PROFILE *profile);

// ---- selection and cache (dcp_select.cpp) ----

/* Builds the fixed ProPhoto matrices and the DCP lock. 0 (also when
 * already on), or -1 with support off. UI thread, at start-up. */
int dcp_init(void);
/* Frees bodies, cached profiles and the lock. At shut-down, no lock taken. */
void dcp_shutdown(void);
/* File names of the body's profiles, in list order, into consecutive
 * 128-byte slots; how many were written (at most max). make may be NULL. */
int dcp_list(const char *make, const char *model, char *names, int max);
/* The profile an edit's "dcp_profile" value wants for the body: "builtin"
 * gives NULL, "" or NULL the automatic choice, else the profile of that
 * file name. The result belongs to the cache (never free it); NULL means
 * the camera matrix is used. */
const DCP_PROFILE *dcp_select(const char *make, const char *model, const char *wanted);
/* Copies the usable .dcp files of folder into the user's "dcp" folder and
 * makes the next lookup rescan. 0 with the counts (either may be NULL), or
 * -1 for a NULL folder, no target folder or an unreadable folder. */
int dcp_import(const char *folder, int *imported, int *refused);

// ---- preparation and application (dcp_apply.cpp) ----

/* Illuminant weights (w1, w2) of a profile at temperature kelvin. */
void dcp_weights(const DCP_PROFILE *profile, float kelvin, float *w1, float *w2);
/* Readies profile for the as-shot multipliers gains (3 read). 0, or -1
 * (the caller then uses the camera matrix); free with dcp_prepared_free. */
int dcp_prepare(const DCP_PROFILE *profile, const float *gains, int look_wanted, int tone_wanted,
                DCP_PREPARED *prepared);
void dcp_prepared_free(DCP_PREPARED *prepared);
/* 1 when dcp_apply would change pixels. */
int dcp_prepared_has_tables(const DCP_PREPARED *prepared);
/* Applies the map, then the look table, to a linear-sRGB image in place. */
void dcp_apply(const DCP_PREPARED *prepared, PIPE_IMAGE *image);
/* The profile's tone curve at x; x when there is no curve. */
float dcp_tone_curve_eval(const DCP_PROFILE *profile, float x);
/* Trilinear lookup of one table; h in [0, 6), s and v changed in place. */
void dcp_hsv_lookup(const DCP_TABLE *table, const float *data, float *h, float *s, float *v);
/* The fixed linear sRGB -> linear ProPhoto matrix and its inverse, row by
 * row; 0, or -1 before dcp_init built them. */
int dcp_prophoto_matrices(float to_prophoto[9], float from_prophoto[9]);

#endif
