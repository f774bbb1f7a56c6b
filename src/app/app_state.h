/* app_state: the one record main makes at start-up and hands to every
 * screen, callback and job submitter of the UI thread: the run's options,
 * the display and GUI context, the fonts and UI scale, the pool sizes, the
 * loop flags, the settings, the key bindings, the catalog and the status
 * line; with the half-second delayed save of the settings and the XMP
 * writer that follows the write_xmp setting.
 *
 * Ownership: the state owns its fonts (the first help face borrows the
 * interface font) and the catalog; main makes and destroys the display,
 * the GUI context and the queue. UI thread only: job workers get copies of
 * what they need, never the state. */
#ifndef APP_STATE_H
#define APP_STATE_H

#include <cstdint>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include "app/app_options.h"
#include "app/app_settings.h"
#include "edit/edit_params.h"
#include "input/shortcut.h"

struct CATALOG;
struct Q_GUI_CTX;
struct Q_GUI_COLOR_PICKER;

#define APP_STATUS_SIZE 256     /* status line bytes, NUL included */
#define APP_DOC_FACES 8         /* regular, bold, italic, bold italic, mono, headings 1-3 */
#define APP_SETTINGS_DELAY 0.5  /* seconds from a settings change to its save */
#define APP_WORKERS_MAX 4096

/* Slots of doc_faces. */
#define DOC_FACE_REGULAR 0      /* the interface font, borrowed */
#define DOC_FACE_BOLD 1
#define DOC_FACE_ITALIC 2
#define DOC_FACE_BOLD_ITALIC 3
#define DOC_FACE_MONO 4
#define DOC_FACE_H1 5
#define DOC_FACE_H2 6
#define DOC_FACE_H3 7

struct APP_STATE {
    APP_OPTIONS options;                  /* copy of the command line */
    ALLEGRO_DISPLAY *display;             /* the main window; main's */
    Q_GUI_CTX *gui;                       /* the GUI context; main's */
    Q_GUI_COLOR_PICKER *color_picker;     /* the shell's colour picker; freed by main */
    ALLEGRO_MOUSE_CURSOR *cursor;         /* a custom cursor of the shell; destroyed by main */
    ALLEGRO_EVENT_QUEUE *queue;           /* the event queue; main's */
    ALLEGRO_FONT *font;                   /* the interface font; owned */
    ALLEGRO_FONT *doc_faces[APP_DOC_FACES]; /* help faces; slot 0 borrows font, the rest owned */
    float ui_scale;                       /* interface scale, 1 until the display's DPI is known */
    int32_t ui_size;                      /* interface size index 0..3, 1 at start */
    int32_t font_px;                      /* the interface font's pixel size */
    int32_t workers;                      /* size of the workers pool */
    int32_t file_workers;                 /* size of the file-workers pool */
    int32_t running;                      /* 1 while the event loop runs; the quit path sets 0 */
    int32_t relayout;                     /* 1 when the main window must be laid out again */
    double settings_changed_at;           /* clock seconds of the last unsaved settings change, 0 none */
    int32_t auto_sync;                    /* the copy dialog's auto-sync switch; never saved */
    int32_t view;                         /* 0 the browser, 1 the loupe */
    APP_SETTINGS settings;                /* everything settings.json holds */
    SHORTCUTS shortcuts;                  /* the key bindings */
    CATALOG *catalog;                     /* the open catalog or NULL; closed with the state */
    char status[APP_STATUS_SIZE];         /* the status line, at most 255 bytes */
};

/* A new state for a copy of the options: no display, context or font; UI
 * size 1, scale 1 and its font size; the pool sizes; running and relayout
 * 1; default bindings and settings; empty status; no catalog. NULL (logged)
 * for NULL options or without memory. */
APP_STATE *app_state_new(const APP_OPTIONS *options);
/* Destroys the seven owned help faces and the interface font, closes the
 * catalog, frees the record and clears *state. Never touches the display,
 * the GUI context or the queue. NULL or *NULL does nothing. */
void app_state_free(APP_STATE **state);
/* Copies at most 255 bytes of text (NULL: empties it). */
void app_state_set_status(APP_STATE *state, const char *text);
/* Notes a settings change now (1e-9 when the clock reads 0 or less, so a
 * change always counts as pending). */
void app_state_mark_dirty(APP_STATE *state);
/* Saves a pending change: without force only once APP_SETTINGS_DELAY
 * seconds have passed since it. 1 when written (the change is then no
 * longer pending), else 0; a failed write stays pending. */
int app_state_save_settings(APP_STATE *state, int force);
/* Writes the photograph's XMP sidecar; the XMP module's code (1 for a
 * missing state or path, 2 at once in a build without an XMP writer).
 * Failures of a writer are logged with the path. */
int app_state_write_xmp(APP_STATE *state, const char *path, const EDIT_PARAMS *edit);
/* app_state_write_xmp when the state, the path and write_xmp are all set. */
int app_state_maybe_write_xmp(APP_STATE *state, const char *path, const EDIT_PARAMS *edit);

/* Pool sizes from a request and the processor count n: the workers are the
 * request when above 0, else n - 1, at least 1, at most 4096; the file
 * workers a positive request held to 64, else 1 below 2 processors, else
 * n / 2 held to 4. */
int app_worker_count(int threads, int processors);
int app_file_worker_count(int request, int processors);

/* The clock of the delayed save and of the event loop: seconds, Allegro's
 * clock unless a test set another. */
double app_state_clock(void);

/* Test hooks: the clock (NULL: Allegro's), the processor count of new
 * states (NULL: q_processor_count) and the settings writer of the delayed
 * save (NULL: app_settings_save). */
void _app_state_set_clock(double (*clock)(void));
void _app_state_set_processor_count(int (*count)(void));
void _app_state_set_settings_writer(int (*writer)(const APP_SETTINGS *settings));

#endif
