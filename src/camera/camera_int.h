/* camera_int: what the camera module's files share and nobody else uses. */
#ifndef CAMERA_INT_H
#define CAMERA_INT_H

#include "camera_profile.h"

/* The code (129..136) of a picture-style name compared as under
 * camera_profile_name_equal; 0 when it names none. */
int camera_style_code(const char *name);

/* Appends to names (owned strings, freed with the list) the stems of the
 * folder's entries ending in ".velt-camera" (longer than the suffix), in
 * listing order, at most CAMERA_LIST_MAX_ENTRIES entries read, skipping
 * stems already in the list. 0; -1 when the folder cannot be opened; -2
 * when memory ran out. */
int camera_list_stems(const char *folder, LIST *names);

#endif
