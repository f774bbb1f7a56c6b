/* camera_icc: camera ICC input profiles that an edit names ("icc:" and a
 * file name in its "dcp_profile") in place of the camera matrix. Lists the
 * profiles offered for a body, builds one Little CMS 2 transform per
 * profile into the pipeline's working space (linear sRGB, D65) and caches
 * it for the run, applies it to a PIPE_IMAGE keeping values above 1, and
 * imports a folder of profiles into the user's "icc" settings folder.
 *
 * Threads: the camera ICC lock guards the transform cache; a cached
 * transform is made with cmsFLAGS_NOCACHE and used by several threads at
 * once without the lock. camera_icc_set_intent, camera_icc_init and
 * camera_icc_shutdown run on the UI thread at start-up and shut-down.
 * Never writes outside the user's "icc" folder. */
#ifndef CAMERA_ICC_H
#define CAMERA_ICC_H

#include <cstddef>
#include <cstdint>

struct PIPE_IMAGE;

#define CAMERA_ICC_NAME_SIZE 128                    /* file names: 127 bytes + NUL */
#define CAMERA_ICC_MAX_BYTES ((size_t)32 << 20)     /* largest profile read: 32 MiB */
#define CAMERA_ICC_MAX_ENTRIES 4096                 /* folder entries read */

/* One cached transform. */
struct CAMERA_ICC_ENTRY {
    char name[CAMERA_ICC_NAME_SIZE]; /* the profile's file name as asked */
    void *transform;                 /* cmsHTRANSFORM, owned by the cache */
};

/* Rendering intent 0..3 (others become 1) and black point compensation
 * (non-zero: on) for transforms made from now on. */
void camera_icc_set_intent(int intent, int bpc);
/* The current intent and switch (for the settings window and tests). */
void camera_icc_get_intent(int *intent, int *bpc);
/* 1: camera ICC profiles are part of this build. */
int camera_icc_available(void);
/* Creates the lock; 0 (also when it exists) or -1. */
int camera_icc_init(void);
/* Deletes every cached transform and the lock. */
void camera_icc_shutdown(void);
/* 1 for a name longer than 4 characters ending in ".icc" or ".icm", any case. */
int camera_icc_is_profile_name(const char *name);
/* File names offered for the body into consecutive 128-byte slots: every
 * profile of the user's folder, then the delivered profiles named for the
 * make and model or the model alone. How many were written, at most max. */
int camera_icc_list(const char *make, const char *model, char *names, int max);
/* The cached transform of a profile file name (the user's file before the
 * delivered one), made on first use; NULL when it cannot be used (logged)
 * or for a name holding a path separator. Valid until shut-down. */
void *camera_icc_transform(const char *name);
/* Converts image (white-balanced camera RGB) into linear sRGB in place.
 * 0, or -1 for a NULL argument. */
int camera_icc_apply(void *transform, PIPE_IMAGE *image);
/* Copies the usable RGB input, display or colour-space profiles of folder
 * into the user's "icc" folder. 0 with the counts (either may be NULL), or
 * -1 for a NULL folder, no target folder or an unreadable folder. */
int camera_icc_import(const char *folder, int *imported, int *refused);

#endif
