/* preset: named, reusable parts of an edit - the settings of the sections
 * White balance, Tone, Curves, Colour, Mixer, Detail and Optics, without
 * plug-ins, local corrections, crop and rotation - kept one file each in
 * the folder "presets" of the per-user settings folder, named after the
 * preset with ".velt-preset" appended.
 *
 * A preset file is a sidecar root reduced to "velt_sidecar" 1 and "edit";
 * it is written atomically, so a failed save leaves the previous preset
 * whole, and read within the sidecar size cap. Names come from the user and
 * become file names: the name check refuses anything that could leave the
 * presets folder or that a file system refuses.
 *
 * The settings path needs Allegro's system installed and the application
 * name set (velt_paths.h). Any thread; nothing is kept between calls. */
#ifndef PRESET_H
#define PRESET_H

#include <cstddef>

#include "edit/edit_params.h"
#include "q_list.h"

#define PRESET_SUFFIX ".velt-preset" /* appended to the name */
#define PRESET_NAME_MAX 63           /* bytes of a name */
#define PRESET_PATH_SIZE 4096        /* buffer of preset_path */
/* The sections a preset carries: every section but plug-ins, local
 * corrections and crop. */
#define PRESET_SECTIONS                                                                      \
    (EDIT_SECTION_WHITE_BALANCE | EDIT_SECTION_TONE | EDIT_SECTION_CURVES | EDIT_SECTION_COLOUR | \
     EDIT_SECTION_MIXER | EDIT_SECTION_DETAIL | EDIT_SECTION_OPTICS)

/* Result codes; preset_strerror gives their texts. */
#define PRESET_OK 0          /* "no error" */
#define PRESET_ERR_NAME 1    /* "bad preset name" (also a missing argument) */
#define PRESET_ERR_MISSING 2 /* "there is no preset by that name" */
#define PRESET_ERR_IO 3      /* "the preset could not be read or written" */
#define PRESET_ERR_FORMAT 4  /* "the preset is not in the expected format" */

const char *preset_strerror(int code);
/* 1 when name may name a preset file: 1 to 63 bytes; no control byte; none
 * of " * / : < > ? \ |; not "." or "..". */
int preset_name_valid(const char *name);
/* Checks the name (1 to 63 bytes; no control byte; none of " * / : < > ?
 * \ |; not "." or "..") and writes the preset file's full path into out
 * (PRESET_PATH_SIZE bytes), creating the presets folder. 0, 1 (bad name),
 * 3 (no settings path). */
int preset_path(const char *name, char *out);
/* Saves the preset sections of edit under name, replacing a preset of that
 * name. 0, 1 (bad name or NULL edit), 3. */
int preset_save(const char *name, const EDIT_PARAMS *edit);
/* Fills edit with the preset (only its sections; the rest default). 0, 1,
 * 2, 3, or 4 (not a preset, or a newer version: logged); on failure edit
 * holds the default edit. */
int preset_load(const char *name, EDIT_PARAMS *edit);
/* Copies the preset sections of a loaded preset into edit, which keeps its
 * crop, rotation, plug-ins, spots and regions. Nothing for NULL. */
void preset_apply(const EDIT_PARAMS *preset_edit, EDIT_PARAMS *edit);
/* out = the default edit with the preset sections of edit. Nothing for
 * NULL. */
void preset_from_edit(const EDIT_PARAMS *edit, EDIT_PARAMS *out);
/* Appends every preset's name (a new string, freed by the list's free) in
 * the folder's order. 0, 1 (NULL list), 3 (no settings path); a folder that
 * cannot be opened lists nothing and gives 0. */
int preset_list(LIST *list);
/* Deletes a preset's file: 0, 1, 2 (none), 3. */
int preset_delete(const char *name);

#endif
