/* sidecar: the JSON forms in which edits live beside each photograph and in
 * presets.
 *
 * The edit object leaves out every member that holds its default, so the
 * default edit is an empty object and a small change gives a small object.
 * Reading takes every member it understands, leaves a field whose member is
 * missing or of another JSON type as it was, and never fails; the caller
 * clears the edit to the default first and sanitises it afterwards. Numbers
 * are clamped to the field's type before they are converted. Any thread, on
 * the caller's objects and records; nothing is logged. */
#ifndef SIDECAR_H
#define SIDECAR_H

#include <cjson/cJSON.h>

#include "edit/edit_params.h"

// ---- the edit's JSON form (sidecar_json.cpp) ----

/* Adds the members of a sanitised edit to an existing object; a member
 * whose JSON value cannot be created is left out. */
void sidecar_edit_to_json(cJSON *object, const EDIT_PARAMS *edit);
/* Reads the members of an object into the edit (no clearing, no
 * sanitising). */
void sidecar_edit_from_json(const cJSON *object, EDIT_PARAMS *edit);
/* The "hsl" member of an edit or a region: added when the values are not
 * all zero; read when it is an object. */
void sidecar_hsl_to_json(cJSON *object, const EDIT_HSL *hsl);
void sidecar_hsl_from_json(const cJSON *object, EDIT_HSL *hsl);
/* A new object for one plug-in slot (also the form of the export's marks),
 * owned by the caller; NULL for a NULL slot or when it cannot be made. */
cJSON *sidecar_plugin_to_json(const EDIT_PLUGIN_SLOT *slot);
/* 0 when the element was accepted: the slot is replaced whole by a zero
 * slot holding what the element gives. -1 (slot untouched) when slot is
 * NULL or the element is not an object with a non-empty string "id". */
int sidecar_plugin_from_json(const cJSON *object, EDIT_PLUGIN_SLOT *slot);

#endif
