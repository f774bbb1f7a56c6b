/* lens: the program's own lens profiles and the lens lookup.
 *
 *   lens_profile.cpp  ".velt-lens" JSON files in the folder "lenses" of the
 *                     user's settings directory: names, paths, saving,
 *                     loading, deleting, listing
 *   lens_match.cpp    name tokens and similarity, the score of a profile
 *                     for a photograph, the best profile, the lookup that
 *                     puts a correction into an edit, and the lens
 *                     database stand-in
 *
 * A profile stores a lens correction (EDIT_LENS: distortion, lateral
 * aberration, vignetting) with the lens and camera names and the focal and
 * aperture ranges it is meant for. Profiles live only as files; nothing is
 * cached, so a profile saved or deleted is seen by the next lookup. The one
 * piece of process-wide state is the lens database path, set once at
 * start-up. Every function may run on any thread. Results are the
 * LENS_PROFILE_* codes. */
#ifndef LENS_H
#define LENS_H

#include <cstddef>

#include "edit/edit_params.h"
#include "q_list.h"

#define LENS_NAME_SIZE 96                 /* name, lens, camera: at most 95 bytes and a NUL */
#define LENS_PATH_SIZE 4096               /* bytes of a profile path, NUL included */
#define LENS_PROFILE_SUFFIX ".velt-lens"
#define LENS_PROFILE_FOLDER "lenses"
#define LENS_PROFILE_MAX_BYTES 65536      /* largest profile file read */
#define LENS_PROFILE_VERSION 1            /* "velt_lens" written; newest integer part read */
#define LENS_MATCH_SIMILARITY 60          /* names match from this similarity on */
#define LENS_DB_PATH_SIZE 1024            /* the database path: at most 1023 bytes */

/* Result codes; texts from lens_profile_strerror. */
#define LENS_PROFILE_OK 0         /* "no error" */
#define LENS_PROFILE_ERR_NAME 1   /* "bad lens profile name" (also a NULL argument) */
#define LENS_PROFILE_ERR_NONE 2   /* "no lens profile matches" (also no such file) */
#define LENS_PROFILE_ERR_IO 3     /* "the lens profile could not be read or written" */
#define LENS_PROFILE_ERR_FORMAT 4 /* "the lens profile is not in the expected format" */

/* One lens profile in memory. */
struct LENS_PROFILE {
    char name[LENS_NAME_SIZE];   /* the profile's name, its file's stem */
    char lens[LENS_NAME_SIZE];   /* lens name to match; empty matches any lens */
    char camera[LENS_NAME_SIZE]; /* camera model to match; empty matches any camera */
    float focal_min;             /* mm; <= 0 absent */
    float focal_max;             /* mm; <= 0 absent */
    float aperture_min;          /* f-number; <= 0 absent */
    float aperture_max;          /* f-number; <= 0 absent */
    EDIT_LENS correction;        /* identity after lens_profile_init */
};

// ---- profile files (lens_profile.cpp) ----

/* All zero with the identity correction; NULL does nothing. */
void lens_profile_init(LENS_PROFILE *p);
/* The path of lenses/<name>.velt-lens in the user's settings directory
 * (the folder is created). 0, 1 bad name, 3 the path cannot be made. */
int lens_profile_path(const char *name, char path[LENS_PATH_SIZE]);
/* Writes p as formatted JSON, atomically, mode 0644, under p->name. 0, 1
 * (NULL or bad name), or 3 (logged when the write failed). */
int lens_profile_save(const LENS_PROFILE *p);
/* Reads the profile of that name into out (cleared first); out->name is
 * the name asked for, whatever the file says. 0, 1 bad name or NULL out,
 * 2 no such file, 3 unreadable or larger than 64 KiB, 4 not JSON or not a
 * version this build reads. */
int lens_profile_load(const char *name, LENS_PROFILE *out);
/* Deletes the profile file. 0, 1 bad name, 2 no such file, 3 the path or
 * the removal failed. */
int lens_profile_delete(const char *name);
/* Appends the stem of every profile file as an owned string (freed by the
 * list) in the order the folder gives. 0 (also for a folder that cannot be
 * opened), 1 NULL list, 3 the path or an entry cannot be made. */
int lens_profile_list(LIST *names);
/* The text of a result code; "unknown error" for others. */
const char *lens_profile_strerror(int code);

// ---- matching and lookup (lens_match.cpp) ----

/* 0..100: how far the tokens of two lens or camera names agree (numbers
 * must agree too); 0 when either has fewer than 2 tokens or is NULL. */
int lens_name_similarity(const char *a, const char *b);
/* 1 when the similarity is at least 60. */
int lens_name_matches(const char *a, const char *b);
/* 0 when a criterion the profile sets does not hold for the photograph
 * (lens, camera model, focal length in mm, f-number), else 1 plus 4 for a
 * lens name, 2 for a camera, 2 for a focal range and 1 for an aperture
 * range that the profile sets: 1..10. */
int lens_profile_match_score(const LENS_PROFILE *p, const char *lens, const char *camera, float focal,
                             float aperture);
/* The highest-scoring profile (the first listed among equals) into out.
 * 0, 1 NULL out, 2 none matches, 3 the profiles cannot be listed. */
int lens_profile_find_best(const char *lens, const char *camera, float focal, float aperture,
                           LENS_PROFILE *out);
/* The correction for a photograph (its RAW_IMAGE's make, model, lens,
 * focal_length and aperture): out gets the best profile's correction and
 * profile_name (may be NULL) its name, cut to size - 1 bytes. Without a
 * profile the lens database is asked. 0 found, 1 NULL out, 2 nothing
 * matches (out identity, profile_name empty). */
int lens_correction_find(const char *make, const char *model, const char *lens, float focal, float aperture,
                         EDIT_LENS *out, char *profile_name, size_t size);
/* Copies correction into edit->lens and profile_name (at most 95 bytes;
 * empty for NULL) into edit->lens_profile, then sanitises the edit. NULL
 * correction or edit does nothing. */
void lens_profile_apply(const EDIT_LENS *correction, const char *profile_name, EDIT_PARAMS *edit);

/* The lens database by name. This build has none: lookups find nothing. */
/* Keeps a copy of path (at most 1023 bytes; NULL keeps ""); strict is
 * unused. Call at start-up before any lookup. */
void lens_db_set_path(const char *path, int strict);
/* 0: no database in this build. */
int lens_db_available(void);
/* "none". */
const char *lens_db_name(void);
/* Sets out to the identity and empties profile_name; 1 for NULL out, else
 * 2 (nothing matches). */
int lens_db_lookup(const char *make, const char *model, const char *lens, float focal, float aperture,
                   EDIT_LENS *out, char *profile_name, size_t size);

#endif
