/* ui_theme: the colour schemes the interface is drawn in. One scheme is
 * current at any time; applying one makes it current and pushes its colours
 * into the GUI context (the widget theme of every window and widget, the
 * tooltip and scrollbar colours). The program's own drawing reads the
 * current scheme's colours by role.
 *
 * Thirteen constant schemes, indexed 0 to 12; the Settings window offers
 * them sorted by name. UI thread only; the only state is the current
 * scheme. */
#ifndef UI_THEME_H
#define UI_THEME_H

#include <allegro5/allegro.h>

struct Q_GUI_CTX;

#define UI_THEME_COUNT 13
#define UI_THEME_DEFAULT 9   /* index of "Veltrano" */
#define UI_THEME_COLOURS 15

/* The roles of a scheme's colours, in their order. */
enum UI_COLOUR_ROLE {
    UI_COLOUR_BACKGROUND,     /* every frame is cleared to it */
    UI_COLOUR_CONTROL,        /* widget background */
    UI_COLOUR_SURFACE,        /* tooltips, cells, the panel's drawn areas */
    UI_COLOUR_BORDER,         /* widget border, tooltip border */
    UI_COLOUR_ACCENT,         /* highlights the program draws */
    UI_COLOUR_TEXT,           /* widget text, tooltip text */
    UI_COLOUR_DIM_TEXT,       /* secondary text */
    UI_COLOUR_CONTROL_HOVER,
    UI_COLOUR_CONTROL_ACTIVE,
    UI_COLOUR_BORDER_HOVER,
    UI_COLOUR_BORDER_ACTIVE,
    UI_COLOUR_TEXT_HOVER,
    UI_COLOUR_TEXT_ACTIVE,
    UI_COLOUR_SCROLL_TRACK,
    UI_COLOUR_SCROLL_THUMB,
};

struct COLOUR_SCHEME {
    const char *name;                         /* shown in the Settings window */
    ALLEGRO_COLOR colours[UI_THEME_COLOURS];  /* by UI_COLOUR_ROLE */
};

/* The constant scheme of an index; an index outside the table gives the
 * default. */
const COLOUR_SCHEME *ui_theme_get(unsigned int index);
/* Makes the scheme (NULL: the default) current and, with a context, pushes
 * its colours into it. */
void ui_theme_apply(Q_GUI_CTX *ctx, const COLOUR_SCHEME *scheme);
/* The current scheme; the default becomes current when none was applied. */
const COLOUR_SCHEME *ui_theme_current(void);
/* The grey around photographs: 190 when the current background is light
 * (mean of red, green and blue above 0.5), else 26; written to out when
 * given and returned. */
ALLEGRO_COLOR ui_theme_text_grey(ALLEGRO_COLOR *out);
/* The index of the scheme at a position (0-12) of the list sorted
 * byte-wise by name; a position above 12 gives the default. */
unsigned int ui_theme_sorted_at(unsigned int position);
/* The position (0-12) of a scheme in that list; an index outside the
 * table is taken as the default. */
unsigned int ui_theme_sorted_position(unsigned int index);

#endif
