/* sidecar_int: what the files of the sidecar module share and nobody else
 * uses: saving a parsed root, loading a root that may be written over, the
 * metadata object, and bounded name formatting. Same threading as
 * sidecar.h. */
#ifndef SIDECAR_INT_H
#define SIDECAR_INT_H

#include "sidecar.h"

// ---- the file (sidecar_file.cpp) ----

/* Prints root with cJSON_Print and writes it atomically over the sidecar;
 * on success calls the changed hook and returns 0. 1 (bad path), 6 (cannot
 * print) or 3 (cannot write, logged "cannot write %s"). */
int sidecar_save_root(const char *photo, cJSON *root);
/* Loads the root a writer is about to change. NULL with *code 2 when there
 * is no sidecar (the writer starts afresh); NULL with the load's code (1,
 * 3, 4, 5 or 6, logged with the sidecar path) when a sidecar exists but
 * must not be written over; else the root, owned by the caller. */
cJSON *sidecar_load_writable(const char *photo, int *code);
/* A fresh root: "velt_sidecar" 1 and "edit" of the edit (the default edit
 * when edit is NULL). NULL when memory runs out. */
cJSON *sidecar_new_root(const EDIT_PARAMS *edit);
/* 0 when root is an object whose numeric "velt_sidecar" this build knows
 * (its whole part at most 1); 4 when it is not; 5 when a newer version
 * wrote it, logged "sidecar is version %d, this build knows %d" when log is
 * non-zero. */
int sidecar_root_version_code(const cJSON *root, int log);
/* Calls the installed changed hook, if any, with the photograph's path. */
void sidecar_notify(const char *photo);
/* Copies name into a 48-byte slot; a cut never splits a UTF-8 character. */
void sidecar_copy_name(char *out, const char *name);
/* name into a 48-byte slot as sidecar_copy_name, or "<prefix> <n>" when
 * name is NULL or empty. */
void sidecar_format_name(char *out, const char *name, const char *prefix, int n);

// ---- the metadata object (sidecar_meta.cpp) ----

/* A new "metadata" object for a record, or NULL when it cannot be made;
 * members are written only when their rule holds (non-empty texts, set
 * times, keywords). */
cJSON *sidecar_meta_to_json(const PHOTO_META *meta);
/* Reads a "metadata" object into meta, which the caller has cleared:
 * texts cut to their fields, times through the strict UTC parser, keywords
 * cleaned and deduplicated through meta_keyword_add. */
void sidecar_meta_from_json(const cJSON *object, PHOTO_META *meta);

#endif
