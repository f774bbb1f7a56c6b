/* export_int: what the export writers share and nobody else uses: the
 * safe replacement of a target file (export_file.cpp).
 *
 * A write opens a new, uniquely named temporary file (created with O_EXCL,
 * so it never follows a planted link or meets another writer's file) in
 * the target's folder, writes through a stdio stream, then flushes it,
 * syncs it to the disk, closes it and renames it over the target. Any
 * failure removes the temporary file; the target is then untouched. One
 * EXPORT_FILE belongs to one write on one thread. */
#ifndef EXPORT_INT_H
#define EXPORT_INT_H

#include <cstdio>

#include "export/export.h"

struct EXPORT_FILE {
    const char *path; /* the target, borrowed */
    char *temp;       /* the temporary file's path, owned; NULL when none */
    FILE *stream;     /* open on the temporary file, or NULL */
    int noted;        /* why it failed is noted already (export_cause) */
};

/* Creates the temporary file for path and opens a binary stream on it.
 * 0, or 4 after the log line "cannot open %s for writing: %s" (path and
 * the cause). */
int export_file_open(EXPORT_FILE *file, const char *path);
/* Flushes, syncs and closes the stream and renames the temporary file over
 * the target. 0, or 4 (logged: "cannot close %s: %s" with the cause, or
 * "cannot put the written file in place as %s: %s") with the temporary
 * file removed. The record is cleared either way. */
int export_file_commit(EXPORT_FILE *file);
/* Closes the stream and removes the temporary file; clears the record.
 * Safe on a cleared record. */
void export_file_abort(EXPORT_FILE *file);
/* A descriptor of the temporary file, duplicated for a writer that closes
 * what it is given (the toolkit's file functions); -1 on failure. */
int export_file_dup(EXPORT_FILE *file);

/* Reduces *image for the settings' resize (1 fit the long edge, 2 a
 * percentage) by the integer box reduction, which may make it smaller than
 * asked; the image stays as it was when no reduction is asked or it fails
 * (export_one.cpp). */
void export_resize(PIPE_IMAGE **image, const EXPORT_SETTINGS *settings);

/* export_one of a photograph with its sidecar's edit, rating not known and
 * no version, whose file carries no GPS position (neither in EXIF nor in
 * XMP): the web gallery's images, which go on a public page. */
int export_one_without_location(const char *path, const EXPORT_SETTINGS *settings, int number, int total,
                                const std::atomic<int32_t> *cancel, char *out_path, size_t out_size);

#endif
