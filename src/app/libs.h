/* libs: the list of libraries and outside programs the program uses, each
 * with the version the running program reports and whether it is there,
 * for the Libraries window and the About text. Made afresh on every call;
 * nothing is kept. UI thread (it asks the model runtime and the
 * acceleration, which may load them on a first call). */
#ifndef VELT_LIBS_H
#define VELT_LIBS_H

#include <cstddef>
#include <cstdint>

#define LIBS_COUNT 14

/* States of a row. */
#define LIBS_BUILT_IN 0
#define LIBS_LOADED 1
#define LIBS_NOT_FOUND 2
#define LIBS_NOT_BUILT 3
#define LIBS_PROGRAM 4
#define LIBS_OFF 5 /* refused for this run (OpenCL under --no-opencl) */

struct LIB_INFO {
    const char *name;    /* the library's or program's name (constant) */
    const char *purpose; /* what the program uses it for (constant) */
    char version[64];    /* as it reports it, "" when there is none */
    int32_t state;       /* LIBS_* */
    char note[224];      /* a further sentence, its first letter a capital; "" for most rows */
};

/* Fills the first rows, as many as capacity allows and at most 14, and
 * returns how many. converter: the settings' DNG converter program, NULL
 * or "" for the default. */
int libs_list(LIB_INFO *rows, int capacity, const char *converter);
/* libs_list, or 0 (nothing written) for a NULL array or capacity below 1. */
int libs_list_guarded(LIB_INFO *rows, int capacity, const char *converter);
/* "built in", "loaded", "not found", "not in this build", "a program",
 * "turned off"; "unknown" otherwise. */
const char *libs_state_name(int state);
/* The whole list as lines "name version (state)" or "name (state)" joined
 * by line feeds, without one after the last; a line that does not fit
 * whole ends the text there. Returns buffer; nothing for NULL or size 0. */
char *libs_text(char *buffer, size_t size, const char *converter);

#endif
