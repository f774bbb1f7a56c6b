/* camera_profile: the program's own camera profiles, ".velt-camera" JSON
 * files describing one camera body's colour: an XYZ-to-camera matrix for
 * daylight (and optionally one for tungsten light), a highlight shoulder
 * and toe, tone gains tied to a picture style, and a look table.
 *
 * Profiles live in the folder "cameras" of the user's settings directory
 * and of the program's data directory; a user's profile wins over a
 * shipped one of the same stem. This module owns the file format, the two
 * folders, name and body matching, import, the conversion of a profile
 * matrix to a camera-to-sRGB matrix, and the application of the body's
 * profile to a RAW_IMAGE (camera_apply.cpp).
 *
 * No state and no locks: every function may run on any thread; each
 * decode lists the folders and reads the matching profile again. Writes
 * replace files atomically. Results are the CAMERA_PROFILE_* codes. */
#ifndef CAMERA_PROFILE_H
#define CAMERA_PROFILE_H

#include <cstddef>
#include <cstdint>

#include "q_list.h"
#include "raw/raw_image.h"

#define CAMERA_NAME_SIZE 96             /* name, make, model: at most 95 bytes and a NUL */
#define CAMERA_SOURCE_SIZE 128          /* source: at most 127 bytes and a NUL */
#define CAMERA_PROFILE_SUFFIX ".velt-camera"
#define CAMERA_PROFILE_FOLDER "cameras"
#define CAMERA_PROFILE_MAX_BYTES ((size_t)4 << 20) /* largest file read: 4 MiB */
#define CAMERA_PROFILE_VERSION_MAX 2    /* newest "velt_camera" this build reads (integer part) */
#define CAMERA_LIST_MAX_ENTRIES 4096    /* folder entries read per listing */
#define CAMERA_STYLE_FIRST 129          /* picture-style codes 129..136 */
#define CAMERA_STYLE_LAST 136

/* Result codes; texts from camera_profile_strerror. */
#define CAMERA_PROFILE_OK 0         /* "no error" */
#define CAMERA_PROFILE_ERR_NAME 1   /* bad name or argument */
#define CAMERA_PROFILE_ERR_NONE 2   /* no profile for that body or name */
#define CAMERA_PROFILE_ERR_IO 3     /* not read or written, or no memory */
#define CAMERA_PROFILE_ERR_FORMAT 4 /* not the expected format, or a singular matrix */

/* One camera profile: a plain record, zero-filled before use, about 330 KB
 * (always passed by pointer, never kept on a worker's stack). */
struct CAMERA_PROFILE {
    char name[CAMERA_NAME_SIZE];     /* the file's stem after loading or finding */
    char make[CAMERA_NAME_SIZE];     /* maker; empty matches any maker */
    char model[CAMERA_NAME_SIZE];    /* model; never empty in a profile read */
    char source[CAMERA_SOURCE_SIZE]; /* where the profile came from, free text */
    float xyz_cam[3][3];             /* XYZ -> camera for daylight (D65), rows R, G, B */
    int32_t has_xyz_cam_a;           /* 1 when xyz_cam_a is present */
    float xyz_cam_a[3][3];           /* XYZ -> camera for illuminant A (2856 K) */
    float shoulder_at_white;         /* highlight shoulder start, 0..1; 0 absent */
    float shoulder_top;              /* shoulder top, (1, 4]; 0 absent */
    int32_t has_look;                /* 1 when look is present */
    CAMERA_LOOK look;                /* look table, cells in CAMERA_LOOK order */
    int32_t picture_style;           /* 129..136 the tone gains were made for; 0 none */
    float toe_scale;                 /* factor on the shadow press, (0, 4]; 0 absent (1 used) */
    int32_t has_tone_gains;          /* 1 when tone_gains is present */
    float tone_gains[CAMERA_LOOK_TONE_GAINS]; /* 0.1..10, entry k at 2^(k/2 - 12) of white */
};

// ---- names, styles, matrices (camera_profile.cpp) ----

/* The text of a result code; "unknown error" for others. */
const char *camera_profile_strerror(int code);
/* Zero-fills the record; NULL is ignored. */
void camera_profile_clear(CAMERA_PROFILE *p);
/* 1 when name may be a file stem: 1..95 bytes, no control character, none
 * of " * / : < > ? \ |, and neither "." nor "..". */
int camera_profile_name_ok(const char *name);
/* 1 when both texts, reduced to their ASCII letters and digits in lower
 * case (at most 191 of them), are non-empty and identical. */
int camera_profile_name_equal(const char *a, const char *b);
/* "Standard" .. "Fine Detail" for 129..136, NULL for other codes. */
const char *camera_profile_style_name(int code);
/* Camera-to-linear-sRGB matrix (fourth column 0) of an XYZ-to-camera
 * matrix, rows normalised so camera white maps to sRGB white. 0, 1 for a
 * NULL argument, 4 for a singular matrix (rgb_cam then untouched). */
int camera_profile_rgb_cam(const float xyz_cam[3][3], float rgb_cam[3][4]);

// ---- the file format (camera_profile_file.cpp) ----

/* Reads a ".velt-camera" file into p (zero it first: texts are set only
 * when their keys are strings). 0, 1 NULL argument, 3 unreadable or no
 * memory, 4 not JSON or a rule broken (the whole file is refused). */
int camera_profile_read(const char *path, CAMERA_PROFILE *p);
/* Writes p as formatted JSON, atomically, mode 0644. 0, 1, or 3. */
int camera_profile_write(const CAMERA_PROFILE *p, const char *path);

// ---- the profile folders (camera_profile_store.cpp) ----

/* Writes p as cameras/<name>.velt-camera in the user's settings folder. */
int camera_profile_save(const CAMERA_PROFILE *p);
/* Zeroes p and reads the profile of that name, the user's before the
 * shipped one; p->name becomes name. 0, 1, 2 none, 3, 4. */
int camera_profile_load(const char *name, CAMERA_PROFILE *p);
/* Deletes the user's profile of that name (never a shipped one). 0, 1, 2
 * when it does not exist, 3 when it cannot be removed. */
int camera_profile_delete(const char *name);
/* Appends the stems of the user's, then the shipped profiles, without
 * duplicates, as owned strings freed with the list. 0, or 1 for NULL. */
int camera_profile_list(LIST *names);
/* Reads every profile of folder and saves those this build can use into
 * the user's folder. 0 with the counts (either may be NULL), 1 NULL folder,
 * 3 folder missing or no memory. */
int camera_profile_import(const char *folder, int *imported, int *refused);
/* The first profile (user's stems first) made for the body. 0 with p
 * filled, 1 NULL p, 2 none (also for an empty model), 3 no memory. */
int camera_profile_find(const char *make, const char *model, CAMERA_PROFILE *p);
/* 1 when the profile is made for the body (make may be NULL or empty). */
int camera_profile_matches(const CAMERA_PROFILE *p, const char *make, const char *model);

// ---- applying (camera_apply.cpp) ----

/* The profile's XYZ-to-camera matrix for the light the as-shot multipliers
 * stand for: a two-matrix profile is blended linearly in 1/T between its
 * A (2856 K) and D65 (6504 K) matrices. *kelvin (may be NULL) gets the
 * temperature, 0 for a one-matrix profile. 0, or 1 for a NULL argument. */
int camera_profile_interpolate(const CAMERA_PROFILE *p, const float gains[4], float xyz_cam[3][3],
                               float *kelvin);
/* Finds the profile of img's body and applies it: matrices, shoulder, toe,
 * look table and tone gains. Without a profile the decoder's matrices stay.
 * Called while the image is being filled, on its opener's thread. */
void apply_color_profile(RAW_IMAGE *img);

#endif
