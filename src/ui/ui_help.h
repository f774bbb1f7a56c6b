/* ui_help: the Help window, the program's documentation inside the
 * program. A list of twelve pages on the left, the chosen page on the
 * right in the toolkit's Markdown view. Pages 0-10 are Markdown texts
 * compiled in (ui_help_pages.cpp); page 11, "Your keys, as bound", is
 * built from the shortcut registry each time it is shown.
 *
 * Also the Markdown escaping append that the keys page and the File
 * metadata window use to put outside text into a table.
 *
 * UI thread only; the window's state is file-static, built once by the
 * shell and hidden until shown. */
#ifndef UI_HELP_H
#define UI_HELP_H

#include <cstddef>

struct APP_STATE;

#define HELP_COMPILED_PAGES 11
#define HELP_PAGE_COUNT 12           /* the compiled pages and the keys page */
#define HELP_KEYS_PAGE 11
#define HELP_KEYS_PAGE_SIZE 65536    /* bytes of the generated keys page */

/* One compiled page: its title and its Markdown body. */
struct HELP_PAGE {
    const char *title;
    const char *body;
};

/* The compiled pages, indexes 0-10, in the page list's order. */
extern const HELP_PAGE ui_help_pages[HELP_COMPILED_PAGES];

/* Builds the window once, hidden: 0, or -1 (a second call logs
 * "ui_help_build called twice"). */
int ui_help_build(APP_STATE *app);
/* Shows page 0, centres the window, opens, raises and focuses it. */
void ui_help_show(APP_STATE *app);
/* As ui_help_show, on the page whose title is exactly title; page 0 when
 * none is, or title is null. */
void ui_help_show_titled(APP_STATE *app, const char *title);
/* Puts page index into the view (the keys page rebuilt first), selects
 * its list entry: 1. */
int ui_help_show_page(APP_STATE *app, int index);
/* ui_help_show_page when the window is built and 0 <= index <= 11, else 0. */
int ui_help_select_page(APP_STATE *app, int index);
void ui_help_hide(APP_STATE *app);
int ui_help_is_open(APP_STATE *app);
/* The window id, -1 before the build. */
int ui_help_window(void);
/* Centres the window in the display again, at its own size; a display
 * too narrow for it (with the bar it scrolls down beside, when the display
 * is shorter than it) narrows it, its page giving way, and one shorter
 * than it cuts it to its height (ui_place_centre). */
void ui_help_recentre(APP_STATE *app);

int ui_help_page_count(void);
/* The title of pages 0-10, "Your keys, as bound" for 11, null otherwise. */
const char *ui_help_page_title(int index);
/* The compiled page of an index 0-10, null otherwise. */
const HELP_PAGE *ui_help_page_at(int index);
/* The text the Markdown view holds and its length (null and 0 before the
 * build). */
const char *ui_help_text(APP_STATE *app);
size_t ui_help_text_length(APP_STATE *app);

/* For the self test and the tests: the page list, the Markdown view and
 * the Close button (-1 before the build), and the page shown (-1 before
 * the first or the build). */
enum { HELP_LIST, HELP_VIEW, HELP_CLOSE };
int ui_help_widget(int which);
int ui_help_page_shown(void);

/* Tests: forgets the window (its widgets stay in the context) and frees
 * the keys page, so it can be built again in the same process. */
void _ui_help_forget(void);
/* Tests: the size of the generated keys page (129 bytes or less, 0
 * included, puts back HELP_KEYS_PAGE_SIZE). */
void _ui_help_set_page_size(size_t size);

/* A new HELP_KEYS_PAGE-byte text holding the keys page as the bindings
 * stand, owned by the caller (free); null when out of memory. */
char *build_keys_page(APP_STATE *app);

/* Appends text to buf (size bytes) at *pos with Markdown escaping, and
 * moves *pos to the terminator. Plain (cell 0) copies the text as it is.
 * A table cell (cell 1) turns every '|' into '/', and a text holding any
 * of * _ ` [ ] ~ is wrapped in one pair of backticks with the backticks
 * inside turned into apostrophes. Writing stops 2 bytes before the end
 * (room for a closing backtick and the terminator) and the text is always
 * terminated; at a position within 2 bytes of the end nothing is written.
 * Nothing for a missing buffer, position or text, or a buffer of 2 bytes
 * or less. */
void ui_help_md_append(char *buf, size_t size, size_t *pos, const char *text, int cell);

#endif
