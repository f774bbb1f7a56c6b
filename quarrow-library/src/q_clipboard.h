/* q_clipboard: text and other data to and from the system clipboard.
 *
 * Selection 0 is the clipboard proper, 1 the primary selection (the text
 * offered to the middle mouse button); any other value is refused. Text
 * crosses the interface as UTF-8, other data is named by MIME type. On
 * Linux the backend reaches the X clipboard through the xclip program,
 * started with an argument vector (never a shell); without an X display or
 * without xclip the clipboard is not available and every operation fails
 * softly. Blocks above 64 MiB are refused both ways.
 *
 * Any thread: one process-wide mutex serialises every use of the system
 * clipboard. Results: 0 / -1 for the setters and init, new blocks (malloc,
 * the caller frees them) or NULL for the getters. */
#ifndef Q_CLIPBOARD_H
#define Q_CLIPBOARD_H

#include <cstddef>
#include <cstdint>

#define Q_CLIPBOARD_MAX_BYTES 67108864u /* 64 MiB, both ways */

/* Backs up the clipboard functions: the X backend, or a test's own. */
struct Q_CLIPBOARD_BACKEND {
    const char *name; /* for the ready line */
    /* 0 when the system clipboard can be used, else -1 */
    int (*init)(void);
    /* Owns selection with count bytes of type (count 0: empty); 0 or -1. */
    int (*put)(unsigned selection, const char *type, const void *bytes, size_t count);
    /* 1 when selection offers type, else 0 */
    int (*has)(unsigned selection, const char *type);
    /* A new block (malloc) of the selection's type data, *count bytes; NULL
     * when there is none, on failure, or when it is above limit bytes */
    void *(*take)(unsigned selection, const char *type, size_t limit, size_t *count);
    int bmp_is_dib;        /* 1: "image/bmp" data is a bare DIB to be wrapped as a BMP file */
    const char *text_type; /* the type under which the backend keeps UTF-8 text */
};

/* Initialises the backend: 0 (logs the ready line at level 6), or -1 when
 * the system clipboard cannot be used. */
int q_clipboard_init(void);
/* 1 when the clipboard can be used (initialising it first), else 0. */
int q_clipboard_available(void);
/* Puts UTF-8 text on the selection (NULL or "" empties it); 0 or -1. */
int q_clipboard_set(unsigned selection, const char *text);
/* The selection's text as a new UTF-8 text, or NULL (none, empty, failure). */
char *q_clipboard_get(unsigned selection);
/* Puts count bytes under a MIME type (NULL bytes or count 0 empty the
 * clipboard); 0 or -1. Refuses selection 2 or more, counts above 64 MiB
 * and bytes without a type; selection 1 gives 0 at once. */
int q_clipboard_set_data(unsigned selection, const char *mime_type, const void *bytes, uint64_t count);
/* The data of the first type of the list the clipboard can give, as a new
 * block with *count bytes (a NUL follows it for types other than
 * "image/bmp"), its index in *chosen (may be NULL); NULL when none. A DIB
 * under "image/bmp" comes back as a BMP file. */
void *q_clipboard_get_data(unsigned selection, const char *const *mime_types, int type_count,
                           uint64_t *count, int *chosen);
/* Clears the ready flag; the next use initialises again. */
void q_clipboard_quit(void);

/* Test hook: the backend to use (NULL: the X backend); clears the ready flag. */
void _q_clipboard_set_backend(const Q_CLIPBOARD_BACKEND *backend);

#endif
