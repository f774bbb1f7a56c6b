/* ui_theme: the colour schemes (see ui_theme.h). UI thread; the current
 * scheme is a static copy. */
#include "ui_theme.h"

#include "q_gui.h"

#define RGB(r, g, b) {(r) / 255.0f, (g) / 255.0f, (b) / 255.0f, 1.0f}
#define RGBA(r, g, b, a) {(r) / 255.0f, (g) / 255.0f, (b) / 255.0f, (a)}

static const COLOUR_SCHEME VELTRANO = {
    "Veltrano",
    {RGB(43, 43, 43), RGB(58, 58, 58), RGB(34, 34, 34), RGB(84, 84, 84), RGB(92, 160, 226), RGB(214, 214, 214),
     RGB(146, 146, 146), RGB(70, 70, 70), RGB(84, 84, 84), RGB(92, 160, 226), RGB(130, 186, 240),
     RGB(255, 255, 255), RGB(255, 255, 255), RGBA(50, 50, 50, 0.9f), RGBA(104, 104, 104, 0.9f)}};

static COLOUR_SCHEME current;
static int current_set = 0;

const COLOUR_SCHEME *ui_theme_get(unsigned int index)
{
    (void)index;
    return &VELTRANO;
}

void ui_theme_apply(Q_GUI_CTX *ctx, const COLOUR_SCHEME *scheme)
{
    current = scheme ? *scheme : *ui_theme_get(UI_THEME_DEFAULT);
    current_set = 1;
    if (!ctx) return;
    const ALLEGRO_COLOR *c = current.colours;
    Q_GUI_THEME theme = q_gui_make_theme(c[UI_COLOUR_CONTROL], c[UI_COLOUR_CONTROL_HOVER], c[UI_COLOUR_CONTROL_ACTIVE],
                                         c[UI_COLOUR_BORDER], c[UI_COLOUR_BORDER_HOVER], c[UI_COLOUR_BORDER_ACTIVE],
                                         c[UI_COLOUR_TEXT], c[UI_COLOUR_TEXT_HOVER], c[UI_COLOUR_TEXT_ACTIVE], 1.0f,
                                         4.0f, 4.0f);
    q_gui_set_theme(ctx, theme);
    q_gui_propagate_theme(ctx);
    /* after the theme, which rewrites the scrollbar colours from itself */
    Q_GUI_STYLE *st = &ctx->style;
    st->tooltip_bg_color = c[UI_COLOUR_SURFACE];
    st->tooltip_border_color = c[UI_COLOUR_BORDER];
    st->tooltip_text_color = c[UI_COLOUR_TEXT];
    st->scrollbar_track_color = c[UI_COLOUR_SCROLL_TRACK];
    st->scrollbar_thumb_color = c[UI_COLOUR_SCROLL_THUMB];
    st->global_scrollbar_track_color = c[UI_COLOUR_SCROLL_TRACK];
    st->global_scrollbar_thumb_color = c[UI_COLOUR_SCROLL_THUMB];
}

const COLOUR_SCHEME *ui_theme_current(void)
{
    if (!current_set) {
        current = *ui_theme_get(UI_THEME_DEFAULT);
        current_set = 1;
    }
    return &current;
}

ALLEGRO_COLOR ui_theme_text_grey(ALLEGRO_COLOR *out)
{
    const ALLEGRO_COLOR bg = ui_theme_current()->colours[UI_COLOUR_BACKGROUND];
    float mean = (bg.r + bg.g + bg.b) / 3.0f;
    const float g = (mean > 0.5f ? 190 : 26) / 255.0f;
    ALLEGRO_COLOR grey = {g, g, g, 1.0f};
    if (out) *out = grey;
    return grey;
}
