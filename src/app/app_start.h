/* app_start: the steps of the program's start-up that do more than one
 * call: the UI scale and the fonts that follow it, the help viewer's faces,
 * the catalog, the settings handed to the modules, and the folder or
 * photograph shown first, and the mask module's requester. main runs them
 * in its order; each logs its own failures. UI thread, after Allegro and
 * its add-ons are up, except request_mask. */
#ifndef APP_START_H
#define APP_START_H

#include <allegro5/allegro_font.h>
#include <cstddef>

struct APP_STATE;

/* A DejaVu face for the help viewer: data/fonts/<file> beside the program
 * (or in the working folder), else the system's DejaVu folder; NULL when
 * neither loads or the name does not fit. */
ALLEGRO_FONT *load_doc_face(const char *file, int px);
/* Fills the eight help faces for the state's font_px: slot 0 borrows the
 * interface font, the others are loaded (warning once when the bold face
 * is missing). The caller cleared the slots. */
void load_doc_faces(APP_STATE *app);
/* The UI scale from the display's and the desktop's scale and the state's
 * size, then the interface font at its size, the help faces, the GUI's
 * font and scaled metrics. On success the state owns the new font and
 * *first_font (the font the GUI context was made over) is destroyed and
 * cleared: 0. Without a font at the new size: logged, -1, nothing
 * changed. */
int apply_ui_scale(APP_STATE *app, ALLEGRO_FONT **first_font);
/* Opens catalog.db of the data folder into the state; a failure is logged
 * and the program goes on without a catalog (open_initial_path then says
 * so on screen). */
void open_catalog(APP_STATE *app);
/* Why open_catalog left the state without a catalog: a catalog result code
 * (CATALOG_ERR_NEWER for a file of a newer version ...), 0 when it opened
 * or was not tried. */
int app_catalog_code(void);
/* Hands the settings to the modules that keep their own copy (model
 * runtime, lenses, colour intents, downloads, catalog durability, caches,
 * DNG conversion, camera profiles, jobs, the pipeline, the loupe). A
 * runtime file, curl program or DNG converter that others than its owner
 * may change is not handed on (the default is) and is told in a notice by
 * open_initial_path. */
void app_configure_modules(APP_STATE *app);
/* The mask module's requester (model_mask_set_requester, with the state as
 * context): queues the mask job of the photograph for that mask kind (0
 * subject, 1 sky); when it cannot be queued the error is logged. Any
 * thread: the pipeline asks from the thread that renders. */
void request_mask(const char *path, int mask_kind, void *app);
/* 1 when path names an existing folder, else 0. */
int path_is_folder(const char *path);
/* The photograph named by path as its folder lists it: the folder made
 * absolute with its links and ".." resolved, the file's own name kept (a
 * link to a photograph stays that link). 0, or -1 (out empty) when the
 * folder cannot be resolved, path ends in a folder name or the result
 * does not fit size. */
int named_photograph_path(const char *path, char *out, size_t size);
/* Shows the folder or photograph of the command line, else the folder of
 * last time when it still is one; first tells in notices what the start
 * refused (no catalog, a file of the settings not loaded or run). */
void open_initial_path(APP_STATE *app);

#endif
