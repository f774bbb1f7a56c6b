/* plugin_host: the host of the effect plug-ins. It finds plug-in libraries
 * in the folder beside the program and in the user's own plug-in folder,
 * checks each descriptor field by field, keeps one table of what it found
 * (usable or refused, with the reason), runs an edit's plug-in slots at the
 * develop and output stages, answers questions about an edit's plug-ins,
 * passes marks and drags between the develop view and the plug-ins, and
 * offers the plug-ins their host services (text and image stamps kept in a
 * shared cache, the parallel loop, text measurement).
 *
 * Threads: loading, unloading and switching run on the UI thread. Running,
 * marks, drags and the questions may run on any thread at once; they hold a
 * shared lock on the table while they read it or call a plug-in, and a load
 * or unload takes it exclusively, so a library is never closed and no stamp
 * is freed while a plug-in of it still runs. plugin_host_same_develop, the
 * table lookups that return entries (plugin_host_entry) and the switches
 * belong to the UI thread. The host never writes a photograph or a file. */
#ifndef PLUGIN_HOST_H
#define PLUGIN_HOST_H

#include <cstddef>
#include <cstdint>

#include "edit/edit_params.h"
#include "pipe/pipe_image.h"
#include "q_module.h"
#include "velt_plugin/velt_plugin.h"

struct ALLEGRO_BITMAP;
struct ALLEGRO_FONT;

#define PLUGIN_HOST_MAX 32                  /* entries of the table */
#define PLUGIN_HOST_PATH_SIZE 512           /* path buffer of an entry */
#define PLUGIN_HOST_ERROR_SIZE 512          /* refusal text buffer of an entry */
#define PLUGIN_HOST_STAMP_BUDGET 134217728u /* bytes the stamp cache keeps (128 MB) */
#define PLUGIN_HOST_KEY_MAX 1088            /* longest cache key, in the size counting rule */
#define PLUGIN_HOST_FAILURE_SIZE 320        /* why a plug-in failed, in words */

// ---- the table (plugin_host.cpp) ----

/* One library found by a scan. A refused entry keeps its path and reason
 * and has no descriptor and no open library. */
struct PLUGIN_HOST_ENTRY {
    char path[PLUGIN_HOST_PATH_SIZE];   /* the library's path as the scan built it */
    int usable;                         /* 1 when every check passed */
    int enabled;                        /* 1 switched on; 0 for refused entries */
    char error[PLUGIN_HOST_ERROR_SIZE]; /* why it was refused; "" when usable */
    const VELT_PLUGIN *descriptor;      /* owned by the library; NULL when refused */
    int abi;                            /* the descriptor's version, 2..7 */
    int (*overlay)(const VELT_PLUGIN_CALL *, VELT_PLUGIN_RECT *);             /* version 3+, else NULL */
    int (*drag)(const VELT_PLUGIN_CALL *, float, float, int, float *);        /* version 3+, else NULL */
    int color_count;                    /* 0..6, from version 4 */
    const VELT_PLUGIN_COLOR *colors;    /* NULL when color_count is 0 */
    int pack_count;                     /* 0..4, from version 5 */
    const VELT_PLUGIN_PACK *packs;      /* NULL when pack_count is 0 */
    const int *color_params;            /* version 6+ with colours, else NULL */
    int colors_optional;                /* 0 or 1, version 6+ */
    unsigned toggle_params;             /* version 7, else 0 */
    int max_instances;                  /* 1..4 */
    int text_flags[3];                  /* VELT_PLUGIN_TEXT_* per declared text */
    Q_MODULE *module;                   /* the open library; NULL when refused */
};

/* Empties the table, then scans the folder beside the program
 * (<program folder>/data/plugins, found from the running executable) and
 * the user's plug-in folder (user_data_path "plugins"). Returns the number
 * of usable plug-ins. UI thread; waits for running plug-ins to finish. */
int plugin_host_load(void);
/* The same over the given folders, in order (count of them); for tests and
 * for the public entry above. */
int plugin_host_load_folders(const char *const *folders, int count);
/* Closes every library, empties the table and destroys the stamp cache. */
void plugin_host_unload(void);
int plugin_host_count(void);
/* The entry at index, NULL outside 0..count-1. UI thread. */
const PLUGIN_HOST_ENTRY *plugin_host_entry(int index);
/* Index of the first usable entry whose id equals id; -1 for NULL, "" or
 * none. */
int plugin_host_find(const char *id);
/* Switches an entry on (on non-zero) or off; nothing outside the table. */
void plugin_host_set_enabled(int index, int on);
/* Switches off the usable plug-ins named in a comma-separated list. */
void plugin_host_disable_list(const char *list);
/* The ids of the usable entries that are switched off, in table order,
 * separated by ","; only whole ids that fit. Returns buffer. */
char *plugin_host_disabled_list(char *buffer, size_t size);
/* ".so" here. */
const char *plugin_host_suffix(void);

// ---- running (plugin_run.cpp) ----

/* One mark for the develop view. */
struct PLUGIN_MARK {
    int slot;       /* index of the slot in the edit */
    float x, y;     /* left and top before rotation, fractions of the image */
    float w, h;     /* fractions of the image, both above 0 */
    float rotation; /* degrees clockwise */
    int draggable;  /* 1 when the plug-in has a drag function */
};

/* Runs the edit's slots of stage (VELT_PLUGIN_STAGE_*) on image in place,
 * in slot order. 0, or -1 for a missing image, pixels or edit, or when any
 * plug-in failed (the others still ran). Any thread. */
int plugin_host_run(PIPE_IMAGE *image, const EDIT_PARAMS *edit, int stage);
/* Why the first plug-in that failed in the last plugin_host_run of this
 * thread failed, in the user's words: "<plug-in>: <what a host service
 * refused it>" ("Watermark: logo.bmp: the picture is 1600 megapixels, more
 * than this program opens"), else "<plug-in> failed on this photograph";
 * "" when none failed, or after plugin_host_forget_failure. The calling
 * thread's own. */
const char *plugin_host_failure(void);
/* When the first plug-in that failed in that run failed because an image
 * it asked the host for could not be read (a watermark's logo), what the
 * reader said of it ("logo.png: not a PNG picture"); "" otherwise. The
 * calling thread's own, forgotten with the failure. */
const char *plugin_host_image_failure(void);
void plugin_host_forget_failure(void);
int plugin_host_run_develop(PIPE_IMAGE *image, const EDIT_PARAMS *edit);
int plugin_host_run_output(PIPE_IMAGE *image, const EDIT_PARAMS *edit);
/* 1 when no slot of the edit runs (NULL edit, no slots); else 0. */
int plugin_host_none_runs(const EDIT_PARAMS *edit);
/* 1 when a running slot's plug-in works at the output stage. */
int plugin_host_has_output(const EDIT_PARAMS *edit);
/* 1 when a running slot's plug-in works at the develop stage. */
int plugin_host_has_develop(const EDIT_PARAMS *edit);
/* Non-zero when a and b develop alike apart from output-stage plug-ins.
 * UI thread only (uses the host's two scratch edits). */
int plugin_host_same_develop(const EDIT_PARAMS *a, const EDIT_PARAMS *b);
/* Number of enabled slots that will not run; the first is described in
 * buffer ("<id> is not installed here" or "<name> is switched off in View >
 * Plugins"). */
int plugin_host_missing(const EDIT_PARAMS *edit, char *buffer, size_t size);
/* Up to max marks for an image of width x height; returns how many. */
int plugin_host_marks(const EDIT_PARAMS *edit, uint32_t width, uint32_t height, PLUGIN_MARK *marks, int max);
/* Passes a drag of slot's mark to its plug-in and stores the values it
 * returns, each clamped to its slider; 1 when a stored value changed. */
int plugin_host_drag(EDIT_PARAMS *edit, int slot, uint32_t width, uint32_t height, float x, float y, int ended);
/* Builds the overlay/drag call of a slot into call with the caller's
 * buffers (values: 16 floats, texts: 3 pointers, colors: 24 floats); image
 * gets a NULL rgb. Returns the colour count. */
int plugin_host_make_call(const EDIT_PLUGIN_SLOT *slot, const PLUGIN_HOST_ENTRY *entry, VELT_PLUGIN_IMAGE *image,
                          float *values, const char **texts, float *colors, VELT_PLUGIN_CALL *call);
/* Completes a slot with the starting values, texts and colours of the
 * entry's plug-in; what the slot holds is kept. */
void plugin_host_entry_defaults(EDIT_PLUGIN_SLOT *slot, const PLUGIN_HOST_ENTRY *entry);
/* The same for the plug-in named by the slot's id (an EDIT_SLOT_FILL). */
void plugin_host_fill_slot(EDIT_PLUGIN_SLOT *slot);
/* A new default edit holding copies of the first min(count, 12) slots; the
 * caller frees it. NULL when it cannot be allocated. */
EDIT_PARAMS *marks_as_edit(const EDIT_PLUGIN_SLOT *slots, int count);
/* Runs a list of slots (the export's own marks) at the output stage. */
int plugin_host_run_output_slots(PIPE_IMAGE *image, const EDIT_PLUGIN_SLOT *slots, int count);
/* plugin_host_missing for a list of slots. */
int plugin_host_missing_slots(const EDIT_PLUGIN_SLOT *slots, int count, char *buffer, size_t size);
/* Clears enabled in every slot of edit whose id is the id of a given slot. */
void plugin_host_switch_off_slots(EDIT_PARAMS *edit, const EDIT_PLUGIN_SLOT *slots, int count);

// ---- calls under way (plugin_run.cpp) ----

#define PLUGIN_HOST_CALLS 64 /* apply calls under way the host keeps track of */

/* Who the plug-in calls of the calling thread are made for: a number the
 * caller chooses (the job system gives each job its own), 0 for nobody in
 * particular. Thread-local; plugin_host_run keeps it with every apply call
 * while that call runs. */
void plugin_host_set_caller(uint64_t caller);
/* Of the apply calls under way for caller, the one that has run longest,
 * when it has run at least seconds: the plug-in's name into name (when
 * given; its id when it has no name) and the seconds it has run; -1 when
 * there is none. A plug-in that does not return cannot be stopped; this
 * lets the program say which one it waits for. Any thread. */
double plugin_host_waiting(uint64_t caller, double seconds, char *name, size_t size);
/* Test hook: the clock of the calls in seconds; NULL the monotonic clock. */
void _plugin_host_set_clock(double (*clock)(void));

// ---- host services (plugin_services.cpp) ----

/* The header of a stamp block; the pixels (4 floats each) follow it. */
struct STAMP {
    uint32_t width;  /* pixels */
    uint32_t height; /* rows */
    uint32_t owned;  /* 1: the receiving call owns it; 0: the stamp cache does */
    uint32_t pad;    /* keeps the pixels 16-byte aligned */
};
static_assert(sizeof(STAMP) == 16, "STAMP header");

/* A text laid out for drawing. */
struct TEXT_SET {
    ALLEGRO_FONT *font; /* owned */
    int strokes;        /* extra one-pixel overprints of synthetic bold */
    float shear;        /* 0, or 0.2126 for synthetic italic */
    int ascent, descent, line_height; /* pixels, from the font */
    float line_step;    /* pixels from one line's top to the next */
    int left_pad;       /* pixels left of the first glyph column */
    int widest;         /* pixels of the widest line */
    int width, height;  /* the stamp's size */
};

/* The version 7 table (shared stamps). */
const VELT_PLUGIN_HOST *plugin_host_services(void);
/* The table of versions 2 to 6 (stamps copied for the caller). */
const VELT_PLUGIN_HOST *plugin_host_services_legacy(void);

int host_render_text(const char *text, int pixel_size, VELT_PLUGIN_IMAGE *out);
int host_render_text_ex(const VELT_PLUGIN_TEXT_STYLE *style, VELT_PLUGIN_IMAGE *out);
int host_measure_text(const VELT_PLUGIN_TEXT_STYLE *style, int *w, int *h);
int host_load_image(const char *path, VELT_PLUGIN_IMAGE *out);
void host_release(VELT_PLUGIN_IMAGE *image);
int host_parallel_for(size_t begin, size_t end, size_t grain, void (*fn)(size_t, size_t, void *), void *user);
int host_render_text_copy(const char *text, int pixel_size, VELT_PLUGIN_IMAGE *out);
int host_load_image_copy(const char *path, VELT_PLUGIN_IMAGE *out);
/* A zero-filled block of (width x height + 1) x 16 bytes, owned 0; NULL for
 * a zero side, an overflowing size or a failed allocation. */
STAMP *stamp_new(uint32_t width, uint32_t height);
/* A new stamp block from a memory bitmap, colours made straight. */
STAMP *stamp_from_bitmap(ALLEGRO_BITMAP *bitmap);
/* Lays a style out into set; 0, or -1 with set all zero. quiet non-zero
 * keeps a missing font file from being logged. */
int text_set_open(const VELT_PLUGIN_TEXT_STYLE *style, int quiet, TEXT_SET *set);
/* Destroys the font of set and clears it. */
void text_set_close(TEXT_SET *set);

#endif
