/* ui_libs: the Libraries window. For each library and outside program the
 * program uses it shows the version, the state and the use, and below them
 * the settings that belong to that library: the model runtime's backend,
 * device, threads, graph optimisation, log level and library file; the
 * acceleration and OpenCL device; the lens database; the colour-management
 * intents and black point compensation; the catalog's durability, check
 * and compaction; the download program, time limit and proxy; vertical
 * sync. Every setting lives in the settings record of the application
 * state; choices are saved at once, sliders and text fields when the
 * window closes.
 *
 * UI thread only; the state is file-static, built once by the shell and
 * hidden until shown. */
#ifndef UI_LIBS_H
#define UI_LIBS_H

struct APP_STATE;

/* Builds the window once, hidden: 0, or -1 (a second call logs
 * "ui_libs_build called twice"). */
int ui_libs_build(APP_STATE *app);
/* Reads the library list, the backends and the devices afresh, fills every
 * widget from the settings without acting on them, shows the first
 * library, centres and opens the window. */
void ui_libs_show(APP_STATE *app);
/* Saves the settings when a slider or text field changed them (a failure
 * says "the settings could not be saved"), hides the window. */
void ui_libs_hide(APP_STATE *app);
int ui_libs_is_open(APP_STATE *app);
void ui_libs_recentre(APP_STATE *app);
/* The window id, -1 before the build. */
int ui_libs_window(void);

/* For the tests and the self test: widget ids, -1 before the build. */
enum {
    LIBS_W_COMBO, LIBS_W_VERSION, LIBS_W_STATE, LIBS_W_USE, LIBS_W_NOTE, LIBS_W_CLOSE,
    LIBS_W_BACKEND, LIBS_W_GPU_DEVICE, LIBS_W_MODEL_THREADS, LIBS_W_OPTIMISE, LIBS_W_LOG, LIBS_W_LIBRARY,
    LIBS_W_DELETE_COMPILED, LIBS_W_ACCEL, LIBS_W_DEVICE, LIBS_W_DEVICE_LINE, LIBS_W_LENS_DIR, LIBS_W_STRICT,
    LIBS_W_INTENT_EMBEDDED, LIBS_W_INTENT_CAMERA, LIBS_W_BPC, LIBS_W_SYNC, LIBS_W_CHECK, LIBS_W_COMPACT,
    LIBS_W_RESULT, LIBS_W_CURL, LIBS_W_TIMEOUT, LIBS_W_PROXY, LIBS_W_VSYNC, LIBS_W_COUNT
};
int ui_libs_widget(int which);
/* Shows the library at position index of the combo as a choice there
 * does. */
void ui_libs_choose(APP_STATE *app, int index);
/* While the window is open, reads the library rows afresh and writes the
 * shown library's version and state again: called whenever the
 * acceleration in use changes (a choice here or in Settings, the automatic
 * choice coming to its end). */
void ui_libs_refresh_state(APP_STATE *app);
/* The panel (0-8) a library name shows. */
int ui_libs_panel_of(const char *name);

/* Tests: forgets the window so it can be built again in the same process. */
void _ui_libs_forget(void);

#endif
