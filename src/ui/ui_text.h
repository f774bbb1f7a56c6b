/* ui_text: file names as every screen of the interface shows them.
 *
 * A name is shown in its display form (platform_display_name: a byte that
 * is not UTF-8 and a control byte as "\xhh", a backslash doubled, so that no
 * two names ever look alike) and, when it is longer than the room a
 * message gives it, with its middle given way to "..." so that its start
 * and its end (the camera's counter, the extension) both show. Pure
 * functions on the caller's buffers; any thread. */
#ifndef UI_TEXT_H
#define UI_TEXT_H

#include <cstddef>

/* name shown within room bytes (the NUL not counted) into out (size bytes;
 * room is lowered to size - 1). NULL name: "". Returns out. */
const char *ui_text_name(const char *name, size_t room, char *out, size_t size);
/* ui_text_name of the file name of path (what follows its last '/'; a
 * backslash is a letter of the name). */
const char *ui_text_file_name(const char *path, size_t room, char *out, size_t size);

/* The camera as the interface names it: make and model, or the model alone
 * when it already starts with the make's first word (any letter case), so
 * that "Canon" and "Canon PowerShot G6" read "Canon PowerShot G6" and
 * "NIKON CORPORATION" and "NIKON D90" read "NIKON D90". Either may be NULL
 * or empty. Returns out. */
const char *ui_text_camera(const char *make, const char *model, char *out, size_t size);

#endif
