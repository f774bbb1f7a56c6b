/* ui_meta: the File metadata window. Every tag the metadata reader finds
 * in one photograph's file (its file facts, the EXIF blocks, GPS, the XMP
 * packet) as a Markdown page, one section per group, each a table of tag
 * and value; "Copy all" puts the page's text on the clipboard.
 *
 * UI thread only; the window's state is file-static, built once by the
 * shell and hidden until shown. */
#ifndef UI_META_H
#define UI_META_H

struct APP_STATE;

#define META_PAGE_SIZE 348160 /* bytes of a page, 340 KiB */

/* Builds the window once, hidden: 0, or -1 (a second call logs
 * "ui_meta_build called twice"). */
int ui_meta_build(APP_STATE *app);
/* Builds the page of the photograph at path (null or empty: the "No
 * photograph" page), puts it in the view at its top, centres the window
 * and opens, raises and focuses it. Nothing before the build. */
void build_page(APP_STATE *app, const char *path);
/* build_page for the photograph open in the loupe when the loupe is the
 * current view and one is open, else for the one under the grid's cursor. */
void ui_meta_show_current(APP_STATE *app);
void ui_meta_hide(APP_STATE *app);
int ui_meta_is_open(APP_STATE *app);
/* Centres the window in the display again (the shell's layout). */
void ui_meta_recentre(APP_STATE *app);
/* The window id, -1 before the build. */
int ui_meta_window(void);

/* Widgets for the tests and the self test, -1 before the build. */
#define META_VIEW 0     /* the Markdown view */
#define META_COPY_ALL 1 /* "Copy all" */
#define META_CLOSE 2    /* "Close" */
int ui_meta_widget(int which);
/* Test hook: forget the build, so that a new context can build it again. */
void _ui_meta_forget(void);

#endif
