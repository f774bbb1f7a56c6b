/* sidecar: the JSON file beside each photograph that holds everything the
 * user did to it (the main edit, the descriptive metadata, the versions and
 * the snapshots), and the JSON forms in which edits live in sidecars and in
 * presets.
 *
 * A sidecar is the photograph's path with ".velt" appended (for a name too
 * long to take the suffix within the 255 bytes a file name may hold, its
 * shortened form: see sidecar_path); the photograph itself is never
 * written. Every operation reads the file afresh; nothing is
 * cached. Every write goes through q_file_write_atomic, so a reader (or a
 * crash at any moment) sees the old file or the whole new one, and two
 * writers of one sidecar never share a temporary file: the last complete
 * write wins. A sidecar that exists but cannot be loaded (unreadable, over
 * the size cap, not JSON, not a sidecar, or written by a newer version) is
 * never written over or removed by the edit, version and snapshot writers:
 * they refuse with the load's code, so what it holds survives. An empty
 * file (a full disk, another tool's crash) holds nothing and counts as no
 * sidecar. A write also removes the temporary files of writers that were
 * killed before their rename, once they are ten minutes old.
 *
 * The edit object leaves out every member that holds its default, so the
 * default edit is an empty object and a small change gives a small object.
 * Reading takes every member it understands, leaves a field whose member is
 * missing or of another JSON type as it was, and never fails; the caller
 * clears the edit to the default first and sanitises it afterwards. Numbers
 * are clamped to the field's type before they are converted.
 *
 * Any thread; no lock is taken. The changed hook runs on the thread that
 * wrote or removed the sidecar. The JSON-form functions never log; the file
 * operations log their failures at error level. */
#ifndef SIDECAR_H
#define SIDECAR_H

#include <cjson/cJSON.h>

#include <cstddef>

#include "edit/edit_params.h"
#include "meta/meta.h"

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

// ---- sidecar files (sidecar_file.cpp) ----

#define SIDECAR_VERSION 1           /* the format version this build writes and reads */
#define SIDECAR_SUFFIX ".velt"      /* appended to the photograph's path */
#define SIDECAR_PATH_SIZE 2048      /* sidecar path buffer, NUL included */
#define SIDECAR_MAX_BYTES 262144    /* a larger sidecar cannot be read */
#define SIDECAR_MAX_VERSIONS 32     /* versions the program adds to one sidecar */
#define SIDECAR_MAX_SNAPSHOTS 32    /* snapshots the program adds to one sidecar */
#define SIDECAR_NAME_SIZE 48        /* version and snapshot names: at most 47 bytes */

/* Result codes; sidecar_strerror gives their texts. For the operations that
 * look up a version or a snapshot, SIDECAR_ERR_MISSING also means there is
 * no such version or snapshot. */
#define SIDECAR_OK 0               /* "no error" */
#define SIDECAR_ERR_ARGUMENT 1     /* "bad argument" */
#define SIDECAR_ERR_MISSING 2      /* "there is no sidecar for this file" */
#define SIDECAR_ERR_IO 3           /* "the sidecar could not be read or written" */
#define SIDECAR_ERR_FORMAT 4       /* "the sidecar is not in the expected format" */
#define SIDECAR_ERR_NEWER 5        /* "the sidecar was written by a newer version of this program" */
#define SIDECAR_ERR_MEMORY 6       /* "out of memory" */

/* Called after every successful write or removal of a sidecar, once, on the
 * writing thread, with the photograph's path (not the sidecar's). */
typedef void (*sidecar_changed_fn)(const char *photo, void *user);

/* The constant text of a code; "unknown error" for any other. */
const char *sidecar_strerror(int code);
/* What a code this thread was just given means for the user: for
 * SIDECAR_ERR_IO the cause of the read, write or removal that failed, in
 * words ("the disk is full", "permission denied", "read-only file system",
 * q_file_error_text), else the code's own text. Static text. */
const char *sidecar_cause(int code);
/* Writes photo + ".velt" into out; 0, or 1 when an argument is missing or
 * the text does not fit in size bytes (never cut). When the photograph's
 * name and ".velt" would pass 255 bytes, the sidecar's name is the first
 * 233 bytes of the photograph's name (fewer when that would cut a UTF-8
 * character), "~", the first 16 hex digits of the SHA-256 of the whole
 * name and ".velt". */
int sidecar_path(const char *photo, char *out, size_t size);
/* Non-zero when the sidecar file exists and is not empty; 0 for NULL or a
 * path too long. */
int sidecar_exists(const char *photo);
/* 1 when nothing at all stands at the photograph's sidecar path: no file,
 * folder, pipe or link. Only then was nothing typed for it: a reader that
 * met "no sidecar" (code 2) in an empty file or a folder or pipe in the
 * sidecar's place knows nothing of what the sidecar held. 0 otherwise,
 * also for a path that cannot be looked at, NULL or a path too long. */
int sidecar_absent(const char *photo);
/* Installs the hook (a NULL fn removes it). Safe against sidecar writes on
 * other threads: a writer calls either the old pair or the new pair, never
 * a mix of the two. */
void sidecar_set_changed_hook(sidecar_changed_fn fn, void *user);

/* Reads the main edit (sanitised) and the metadata; either output may be
 * NULL, not both. The outputs given are cleared first and hold the default
 * edit and empty metadata on any failure. A missing sidecar is code 2 and
 * is not logged; other failures are. */
int sidecar_read_all(const char *photo, EDIT_PARAMS *edit, PHOTO_META *meta);
int sidecar_read_edit(const char *photo, EDIT_PARAMS *edit);
/* Parses sidecar text into the outputs given (cleared first): 0, 4 (not
 * JSON, not an object, no numeric "velt_sidecar") or 5 (a newer version,
 * logged). sidecar_from_json also refuses a NULL text or two NULL outputs
 * with 1. */
int sidecar_from_json_all(const char *text, EDIT_PARAMS *edit, PHOTO_META *meta);
int sidecar_from_json(const char *text, EDIT_PARAMS *edit, PHOTO_META *meta);

/* Stores the main edit (as given: callers sanitise) and the metadata,
 * keeping the stored versions and snapshots; a NULL meta keeps the stored
 * metadata. The default edit with empty metadata and nothing else kept
 * removes the sidecar. A sidecar that exists but does not load is left
 * alone and its load code returned. */
int sidecar_write_all(const char *photo, const EDIT_PARAMS *edit, const PHOTO_META *meta);
/* sidecar_write_all with photo and edit required (else 1). */
int sidecar_write(const char *photo, const EDIT_PARAMS *edit, const PHOTO_META *meta);
/* Stores an edit and keeps the stored metadata; photo and edit required. */
int sidecar_write_edit(const char *photo, const EDIT_PARAMS *edit);
/* Deletes the sidecar whatever it holds: 0, 1, 2 (none) or 3 (also for
 * a folder, pipe or device in its place, which is left as it is). */
int sidecar_remove(const char *photo);

/* The parsed sidecar, owned by the caller (cJSON_Delete), or NULL with
 * *code (when code is given) 1, 2 (none), 3 (unreadable or over the cap),
 * 4 (not JSON) or 6. The version is not looked at here. */
cJSON *sidecar_load_root(const char *photo, int *code);
/* New formatted text (cJSON_free) of a root holding "velt_sidecar" 1, the
 * edit and, when meta is given and not empty, "metadata"; NULL when memory
 * runs out. */
char *sidecar_to_text(const EDIT_PARAMS *edit, const PHOTO_META *meta);
/* The same with "velt_sidecar" and "edit" only: a preset file's text. */
char *preset_to_text(const EDIT_PARAMS *edit);
/* Parses a preset file's text into edit (default first, sanitised): 0, 1
 * for a NULL argument, 4 or 5 as sidecar_from_json_all. */
int preset_from_text(const char *text, EDIT_PARAMS *edit);

// ---- versions and snapshots (sidecar_versions.cpp) ----
// Version id 0 is the main edit. Versions are matched by their first
// element whose numeric "id" (truncated) equals the id; elements whose id
// is missing, not a number, 0 or negative are skipped.

/* The ids of the versions, ascending (equal ids in file order), into at
 * most max slots; returns how many were counted (capped at max when ids is
 * given). 0 when the sidecar does not load. */
int sidecar_version_ids(const char *photo, int *ids, int max);
/* The same for a caller that drops what the sidecar does not hold: -1
 * when the versions cannot be known, because something stands at the
 * sidecar's path that does not load (unreadable, damaged, of a newer
 * version, an empty file, a folder or a pipe); 0 only when it loads
 * without versions or nothing at all stands there. */
int sidecar_version_ids_known(const char *photo, int *ids, int max);
/* The edit (sanitised) of a version and, when name and name_size are
 * given, its name. 0, 1, 2 (no sidecar or no such version), or a load code. */
int sidecar_version_read(const char *photo, int id, EDIT_PARAMS *edit, char *name, size_t name_size);
/* Replaces the edit of a version with a sanitised copy of edit. */
int sidecar_version_write(const char *photo, int id, const EDIT_PARAMS *edit);
/* Adds a version holding the edit of from_id (the default edit when the
 * photograph has no sidecar) named name, or "Copy %d" when name is NULL or
 * empty. Returns the new id (largest + 1), or -1 (also with 32 versions). */
int sidecar_version_duplicate(const char *photo, int from_id, const char *name);
/* Deletes a version (id above 0); the sidecar is then rewritten, and
 * removed when nothing is left in it. */
int sidecar_version_delete(const char *photo, int id);

/* The snapshot names into at most max slots of 48 bytes ("Snapshot" for an
 * element without a string name); returns the count (capped at max when
 * names is given). 0 when the sidecar does not load. */
int sidecar_snapshot_names(const char *photo, char (*names)[SIDECAR_NAME_SIZE], int max);
/* Appends a snapshot holding a sanitised copy of edit, named name or
 * "Snapshot %d"; returns its index, or -1 (also with 32 snapshots). */
int sidecar_snapshot_add(const char *photo, const char *name, const EDIT_PARAMS *edit);
/* The edit (sanitised) of snapshot index: 0, 1, 2, or a load code. */
int sidecar_snapshot_read(const char *photo, int index, EDIT_PARAMS *edit);
/* Deletes snapshot index; the sidecar is then rewritten as after
 * sidecar_version_delete. */
int sidecar_snapshot_delete(const char *photo, int index);

/* Writes many sidecars at once: calls write(i, user) once for every i in
 * [0, count), each call writing the sidecar of photos[i] (through the
 * writers above) and answering their code. The calls run on a team of
 * threads and on the caller's, those naming the same photograph one after
 * another in index order on one thread, so write must be safe to call for
 * different photographs at once. results (may be NULL) gets each call's
 * code at its index. Returns how many answered SIDECAR_OK, once every call
 * has ended. */
typedef int (*SIDECAR_BATCH_FN)(int index, void *user);
int sidecar_write_batch(const char *const *photos, int count, SIDECAR_BATCH_FN write, void *user, int *results);

#endif
