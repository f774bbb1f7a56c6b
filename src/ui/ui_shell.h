/* ui_shell: the program's main window and the router that sees every event
 * before the GUI toolkit.
 *
 * The shell fills the display with three fixed windows, "toolbar" at the
 * top, "content" in the middle and "status" at the foot, and owns a fourth,
 * "Photograph", which holds the loupe and can be moved into a display of its
 * own. The content window holds four columns, left to right folders,
 * thumbnails, photograph and adjustments; each can be folded to a strip and
 * the three boundaries are draggable dividers whose places the settings keep
 * as fractions of the display width. ui_shell_build builds the shell and,
 * in a fixed order, every other screen, once at start-up.
 *
 * The application core calls ui_shell_layout when the state's relayout flag
 * is set, ui_shell_update_pointer after every event, ui_shell_refresh_status
 * before every drawn frame and the router before the toolkit sees an event.
 * UI thread only; the shell's state is file-static, built once and never
 * rebuilt. Every operation but the build is a no-op before the build or
 * without a GUI context or display. */
#ifndef UI_SHELL_H
#define UI_SHELL_H

#include <allegro5/allegro.h>
#include <cstddef>

#include "q_gui.h"

struct APP_STATE;
struct JOB_RESULT;

#define SHELL_COLUMNS 4 /* 0 folders, 1 thumbnails, 2 photograph, 3 adjustments */

/* What the column widths are computed from; lengths in pixels. */
struct SHELL_COLUMN_INPUT {
    float width;            /* the display width W */
    float scale;            /* the UI scale */
    float band;             /* b, the divider band */
    float thumbs_min;       /* B, the thumbnail strip's own minimum */
    float panel_min;        /* P, the adjustment panel's own minimum */
    float folders, thumbs, panel; /* the settings' three fractions */
    int fold[SHELL_COLUMNS];      /* by column: folders, thumbnails, photograph, adjustments */
};

/* The widths and x of the four columns (see the layout rules in
 * ui_shell.cpp): folded columns are 20 s strips, shown ones at least their
 * minimum, and one flexible column takes what is left, keeping its own
 * minimum by shrinking the others in proportion. */
void ui_shell_columns_compute(const SHELL_COLUMN_INPUT *in, float w[SHELL_COLUMNS], float x[SHELL_COLUMNS]);
/* The settings a drag of divider 0, 1 or 2 to ratio r of the width gives,
 * clamped so every column keeps its minimum; only the divider's own
 * fraction is written (divider 1 also reads *folders). 0, or -1 for a
 * width not above 0 or another divider. */
int ui_shell_divider_fractions(const SHELL_COLUMN_INPUT *in, int divider, float r, float *folders, float *thumbs,
                               float *panel);
/* 1 when divider i stands between two shown columns. */
int ui_shell_divider_shown(const int fold[SHELL_COLUMNS], int divider);
/* The inputs of the current state and display width W, then the widths. */
void ui_shell_column_widths(APP_STATE *app, float W, float w[SHELL_COLUMNS], float x[SHELL_COLUMNS]);

/* Builds the main window and every other screen: 0, or -1 after logging
 * why (no GUI context, a second call, the failure text of a step). */
int ui_shell_build(APP_STATE *app);
/* Places every window for the current display size, tells the toolkit the
 * display size and clears the state's relayout. */
void ui_shell_layout(APP_STATE *app);
/* 0 and a column's rectangle of the last layout in content-window
 * coordinates; -1 before the build or for another column, nothing
 * written. Outputs may be NULL. */
int ui_shell_column_rect(int column, float *x, float *y, float *w, float *h);
/* Folds or unfolds a column (0-3); the photograph is refused with a status
 * line while the other three are folded. Saves the settings at once. */
void ui_shell_toggle_fold(APP_STATE *app, int column);
/* The router (ui_shell_router.cpp): non-zero when it took the event,
 * which the GUI must then not see; 0 at once before the build. */
int ui_shell_handle_event(APP_STATE *app, const ALLEGRO_EVENT *event);
/* Where the router sent the last event it decided on. */
#define SHELL_ROUTE_TOOLKIT 0 /* a mouse event the loupe did not take */
#define SHELL_ROUTE_DIVIDER 1 /* a divider is being dragged */
#define SHELL_ROUTE_CURVE 2   /* a tone-curve point is being dragged */
#define SHELL_ROUTE_LOUPE 4   /* the loupe took a mouse event */
#define SHELL_ROUTE_POPUP 5   /* a menu, list, dialog or focused field has it */
int ui_shell_event_route(void);
/* The Escape chain: closes the first open window (the confirm window,
 * the colour picker, the About, Settings and Plugins windows, then the
 * dialogs), else goes from the loupe back to the grid, else asks to
 * quit; a colour pick of the develop view is ended first. 1 when the
 * shell is built. */
int ui_shell_escape(APP_STATE *app);
/* 1 when the point lies on one of the fold buttons. */
int ui_shell_over_fold_button(APP_STATE *app, float x, float y);
/* Asks whether to quit ("Leave Veltrano?", or what quitting would cancel,
 * and an edit whose sidecar could not be written, with the cause), after
 * writing the open edit when it waits to be written; logs what it asks
 * ("quit question: <first line>; <second line>"). Asked again while the
 * question is up, quits at once. Before the build it quits at once. */
void ui_shell_request_quit(APP_STATE *app);
/* The quit question's two lines for the task list and the open edit that
 * could not be written (NULL when none): 1 when work would be cancelled,
 * 0 for the plain question. */
struct TASK_INFO;
struct DEVELOP_UNWRITTEN;
int ui_shell_quit_text(const TASK_INFO *tasks, int count, const DEVELOP_UNWRITTEN *unwritten, char *first,
                       size_t first_size, char *second, size_t second_size);

// ---- menus and commands (ui_shell_menus.cpp) ----
/* The static entries of the four toolbar menus (File, View, Workspace,
 * Help): 0, or -1. */
int ui_shell_menus_fill(APP_STATE *app, const int menus[4]);
/* A menu's widget id (0 File .. 3 Help), -1 before the build. */
int ui_shell_menu(int which);
/* Every menu entry's callback: runs the command of tag; an unknown tag is
 * logged "unknown menu tag %d". */
void on_menu_entry(int widget_id, int index, int tag, void *user);
/* The Workspace menu's opening: its entries rebuilt from the list. */
void ui_shell_on_workspace_menu_open(int widget_id, void *user);
/* Applies workspace index and saves the settings: 1, or 0 when there is
 * no such workspace. */
int ui_shell_apply_workspace(APP_STATE *app, int index);
/* The answer of "Save the layout as...": saves under name; the status
 * line tells how it went. */
void ui_shell_workspace_named(APP_STATE *app, const char *name);
/* Asks whether to delete saved workspace index. */
void ui_shell_ask_delete_workspace(APP_STATE *app, int index);
/* Opens the grid cursor's photograph in the loupe. */
void ui_shell_open_cursor(APP_STATE *app);
/* "Open image...": the system's chooser, then the first chosen file in the
 * loupe and its folder in the browser. */
void ui_shell_open_image(APP_STATE *app);
/* A command whose screen this build does not have: "%s: not possible yet"
 * on the status line. */
void ui_shell_not_yet(APP_STATE *app, const char *what);
/* After every event: the mouse pointer's shape. */
void ui_shell_update_pointer(APP_STATE *app, const ALLEGRO_EVENT *event);
/* The pointer for a hit test of the loupe: 0 the eyedropper (the state's
 * cursor), else an Allegro system cursor (2 precision, 3 move, 4 plus edge
 * bits 1 left, 2 right, 4 top, 8 bottom the matching resize; anything else
 * the default). */
int ui_shell_cursor_for_hit(int hit);
/* Before every drawn frame: the path, title and status labels, then the
 * screens' own per-frame refreshes (the Confirm window's notices). */
void ui_shell_refresh_status(APP_STATE *app);
/* Every turn: the text of the toolbar's Tasks button, set when it changed. */
void ui_shell_update_tasks_button(APP_STATE *app);
/* The Tasks button's text over the task list (64 bytes); reading: thumbnail
 * or index jobs are pending. When no task counts as running, waiting,
 * paused or caching, the tasks still at work (task_count_active: one that
 * runs with nothing in flight waits for its turn or a worker) count as
 * waiting: "idle" or "reading" only when none is. Returns the number of
 * tasks counted as running (the button is pressed in while any runs). */
int ui_shell_tasks_text(int reading, char *out, size_t size);
/* The Tasks button's click: the Tasks window opens or closes. */
void ui_shell_on_tasks_button(int widget_id, void *user);
/* The toolbar's message label (the export's line) takes text when it
 * differs from what it shows. */
void ui_shell_set_message(APP_STATE *app, const char *text);
/* Moves the photograph into a display of its own (1) or back (0); saves
 * the setting detach_preview on success. */
void ui_shell_detach_preview(APP_STATE *app, int on);
/* 1 while the Photograph window has a display of its own. */
int ui_shell_preview_detached(APP_STATE *app);

/* How ui_shell_popup_window takes its height. */
enum {
    UI_POPUP_CONTENT_H = 0,   /* h is the content's: the title bar's height is added at once */
    UI_POPUP_SIZED_LATER = 1, /* h is the first height; the caller sets the real one itself later */
};
/* A popup window of a screen (a dialog or a tool window): title, w wide, a
 * close box, in the popup band above every other window, at 0,0 until its
 * screen places it. Sized before any widget is added, since widgets follow
 * a later change of size. on_close, when not NULL, is called with user as
 * its close box closes it. The window id, or -1. UI thread only. */
int ui_shell_popup_window(Q_GUI_CTX *ctx, const char *title, float w, float h, int sizing, Q_GUI_WINDOW_CB on_close,
                          void *user);

/* Window ids, -1 before the build: 0 toolbar, 1 content, 2 status, 3 the
 * About box, 4 the Settings window, 5 the Plugins window, 6 Photograph. */
int ui_shell_window_id(int which);
/* Widget ids, -1 before the build: the fold button of a column (0-3, 4 the
 * photograph's own), a divider (0-2), the title (0), status (1) and path
 * (2) labels, the Tasks button. */
int ui_shell_fold_button(int which);
int ui_shell_divider(int which);
int ui_shell_label(int which);
int ui_shell_tasks_button(void);
/* The toolbar's message label, -1 before the build. */
int ui_shell_message_label(void);

/* Test seam: makes build step n fail as if its widget could not be made
 * (1 the shell windows ... 29 the output dialogs; 0 none). */
void ui_shell_fail_step(int n);

/* Exports the chosen photographs with a named output preset; the outcome
 * on the status line (ui_shell_output.cpp). */
void ui_shell_export_preset(APP_STATE *app, const char *name);
/* Start a contact sheet or a web gallery of the chosen photographs after
 * asking for the file or folder; the outcome on the status line. A sheet
 * file that is there already is replaced only once the Confirm window's
 * "Replace" is pressed (its photographs and file kept with the question);
 * a gallery never replaces a file it did not write itself. */
void ui_shell_start_sheet(APP_STATE *app);
void ui_shell_start_gallery(APP_STATE *app);
/* Report a finished contact sheet (kind 19) or web gallery (kind 4); other
 * kinds are ignored and the result stays the caller's. */
void ui_shell_sheet_done(APP_STATE *app, JOB_RESULT *result);
void ui_shell_gallery_done(APP_STATE *app, JOB_RESULT *result);
/* Test hook: forgets the folder the last sheet or gallery chooser
 * answered, as at start-up. */
void _ui_shell_forget_output_folder(void);

// ---- the Settings, Plugins and About windows (ui_shell_windows.cpp) ----

/* Their builds, steps of ui_shell_build: 0 with the window id, or -1. */
int ui_shell_build_about(APP_STATE *app, int *window);
int ui_shell_build_settings(APP_STATE *app, int *window);
int ui_shell_build_plugins(APP_STATE *app, int *window);
/* Fill the window from the settings (or the plug-in host, or the library
 * list), centre, open and focus it; nothing before the build. */
void ui_shell_show_settings(APP_STATE *app);
void ui_shell_show_plugins(APP_STATE *app);
void ui_shell_show_about(APP_STATE *app);
/* The Settings window's Close (and Escape): reads the typed fields,
 * clamps and saves the settings and closes the window. */
void ui_shell_settings_close(APP_STATE *app);
/* The result of a camera-profile fetch (job kind 11): the window's line
 * and the status line; the result stays the caller's. */
void ui_shell_profiles_done(APP_STATE *app, JOB_RESULT *result);
/* Imports the profiles of a folder as the Settings window's import button
 * of kind 0 (camera profiles), 1 (DCP) or 2 (camera ICC) does once its
 * folder is chosen; the outcome goes to the window's line. */
void ui_shell_settings_import(APP_STATE *app, int kind, const char *folder);
/* The line of an import of kind 0-2 with the importer's result rc and
 * counts. */
void ui_settings_import_text(int kind, int rc, int imported, int refused, char *out, size_t size);
/* The line of a finished fetch of camera profiles: its code (0 when it
 * ran), the fetcher's message, and how many were fetched and refused. */
void ui_settings_fetch_text(int code, const char *message, int fetched, int refused, char *out, size_t size);
/* A keyboard step as the Settings window writes it: "%.3f" without
 * trailing zeros, nor the point when nothing follows it. */
void ui_settings_format_step(double step, char *out, size_t size);
/* The acceleration line of the Settings window: "In use: %.80s (%.80s)"
 * with the acceleration in use and why (accel_status), or "In use: %.120s"
 * when there is nothing to say; while the automatic choice is still being
 * made on its thread, the processor is in use "(auto: choosing)". Also its
 * tooltip, which shows it whole when the window cuts it. Nothing before
 * the build. UI thread; the event loop calls it when a choice made on a
 * thread has landed. */
void ui_settings_refresh_accel(APP_STATE *app);
/* The text of that line for a name, a status and whether a choice is
 * being made. */
void ui_settings_accel_text(const char *name, const char *status, int choosing, char *out, size_t size);
/* "Copy versions": the program's, the platform's and every library's
 * version on the clipboard; the status line says whether it worked. */
void ui_about_copy_versions(APP_STATE *app);
/* The text it copies (the libraries given the DNG converter setting). */
void ui_about_versions_text(const char *converter, char *out, size_t size);

/* Widget ids of the three windows, -1 before the build. */
enum {
    SETTINGS_ACCEL, SETTINGS_THEME, SETTINGS_THREADS, SETTINGS_IO_THREADS, SETTINGS_THUMB_SIZE,
    SETTINGS_THUMB_KIND, SETTINGS_LOUPE, SETTINGS_CACHE_DIR, SETTINGS_EMPTY_CACHE, SETTINGS_DELETE_OLD,
    SETTINGS_XMP, SETTINGS_EDITOR, SETTINGS_CONVERTER, SETTINGS_FETCH, SETTINGS_MONITOR, SETTINGS_MONITOR_FILE,
    SETTINGS_STATUS, SETTINGS_CLOSE, SETTINGS_GAMUT, SETTINGS_CACHE_BROWSE, SETTINGS_PROOF, SETTINGS_PROOF_BROWSE,
    SETTINGS_MONITOR_BROWSE, SETTINGS_ACCEL_LINE,
    SETTINGS_IMPORT = 24, /* + 0 camera profiles, 1 DCP, 2 camera ICC */
    SETTINGS_SOURCE = 27, /* "Camera profiles from" */
    SETTINGS_STEP = 32    /* + the unit 0-6 */
};
int ui_shell_settings_widget(int which);
enum { PLUGINS_LIST, PLUGINS_TOGGLE, PLUGINS_AGAIN, PLUGINS_CLOSE, PLUGINS_LINE = 8 /* + 0-4 */ };
int ui_shell_plugins_widget(int which);
/* Selects row index of the Plugins list and shows its details, as a click
 * on the row does. */
void ui_shell_plugins_select(APP_STATE *app, int index);
/* 0 the text label, 1 Close, 2 Copy versions. */
int ui_shell_about_widget(int which);

#endif
