/* ui_theme: the colour schemes (see ui_theme.h). UI thread; the current
 * scheme is a static copy. */
#include "ui_theme.h"

#include <algorithm>
#include <cstring>

#include "q_gui.h"

// Holds the table of colour schemes, the one in use and the list order by name, and turns a scheme
// into GUI colours. Applying a scheme copies it into a static first and then derives the widget
// theme, tooltip and scrollbar colours from that copy, so drawing code and widgets read the same
// values. The lookups fall back to the default for a bad index, and reading before any apply fills
// the static with the default. The two sorted lookups rebuild the order on each call and are
// inverses of each other.
#define RGB(r, g, b) {(r) / 255.0f, (g) / 255.0f, (b) / 255.0f, 1.0f}
// The colour parts are bytes divided by 255, but a is already a fraction and goes in as given:
// RGBA(40, 43, 55, 0.9f) gives about 0.157, 0.169, 0.216 and 0.9. Both macros expand to a braced
// list, so they only fit where an initialiser is allowed.
#define RGBA(r, g, b, a) {(r) / 255.0f, (g) / 255.0f, (b) / 255.0f, (a)}

/* The thirteen built-in schemes by index; 9 is the default. */
static const COLOUR_SCHEME SCHEMES[UI_THEME_COUNT] = {
    {"Dark",
     {RGB(25, 28, 35), RGB(33, 37, 46), RGB(20, 22, 30), RGB(55, 60, 75),
      RGB(255, 108, 0), RGB(220, 223, 228), RGB(110, 115, 130), RGB(45, 50, 62),
      RGB(55, 60, 75), RGB(255, 108, 0), RGB(255, 138, 40), RGB(255, 255, 255),
      RGB(255, 255, 255), RGBA(40, 43, 55, 0.9f), RGBA(100, 105, 125, 0.9f)}},
    {"Light",
     {RGB(240, 240, 242), RGB(255, 255, 255), RGB(245, 245, 248), RGB(200, 205, 215),
      RGB(230, 90, 0), RGB(30, 35, 45), RGB(132, 137, 146), RGB(230, 232, 238),
      RGB(218, 222, 230), RGB(230, 90, 0), RGB(255, 120, 30), RGB(0, 0, 0),
      RGB(0, 0, 0), RGBA(210, 212, 218, 0.95f), RGBA(160, 165, 175, 0.95f)}},
    {"Solarized Dark",
     {RGB(0, 43, 54), RGB(7, 54, 66), RGB(0, 34, 45), RGB(38, 80, 96),
      RGB(181, 137, 0), RGB(147, 161, 161), RGB(102, 127, 135), RGB(18, 65, 78),
      RGB(28, 75, 88), RGB(38, 139, 210), RGB(68, 159, 230), RGB(253, 246, 227),
      RGB(253, 246, 227), RGBA(10, 60, 72, 0.9f), RGBA(60, 100, 115, 0.9f)}},
    {"High Contrast",
     {RGB(0, 0, 0), RGB(15, 15, 15), RGB(0, 0, 0), RGB(160, 160, 160),
      RGB(255, 220, 0), RGB(255, 255, 255), RGB(140, 140, 140), RGB(30, 30, 30),
      RGB(50, 50, 50), RGB(255, 220, 0), RGB(255, 255, 0), RGB(255, 255, 255),
      RGB(255, 255, 255), RGBA(30, 30, 30, 0.95f), RGBA(180, 180, 180, 0.95f)}},
    {"Monokai",
     {RGB(39, 40, 34), RGB(49, 50, 44), RGB(35, 36, 30), RGB(75, 76, 68),
      RGB(249, 38, 114), RGB(248, 248, 242), RGB(128, 124, 103), RGB(60, 62, 54),
      RGB(72, 74, 64), RGB(166, 226, 46), RGB(102, 217, 239), RGB(255, 255, 255),
      RGB(255, 255, 255), RGBA(55, 56, 48, 0.9f), RGBA(95, 96, 86, 0.9f)}},
    {"Nord",
     {RGB(46, 52, 64), RGB(59, 66, 82), RGB(40, 46, 58), RGB(76, 86, 106),
      RGB(136, 192, 208), RGB(216, 222, 233), RGB(130, 142, 166), RGB(67, 76, 94),
      RGB(76, 86, 106), RGB(129, 161, 193), RGB(163, 190, 140), RGB(236, 239, 244),
      RGB(236, 239, 244), RGBA(55, 62, 78, 0.9f), RGBA(95, 105, 125, 0.9f)}},
    {"Dracula",
     {RGB(40, 42, 54), RGB(68, 71, 90), RGB(33, 34, 44), RGB(98, 114, 164),
      RGB(189, 147, 249), RGB(248, 248, 242), RGB(141, 148, 183), RGB(55, 57, 72),
      RGB(68, 71, 90), RGB(255, 121, 198), RGB(139, 233, 253), RGB(255, 255, 255),
      RGB(255, 255, 255), RGBA(50, 52, 66, 0.9f), RGBA(110, 115, 150, 0.9f)}},
    {"Gruvbox Dark",
     {RGB(40, 40, 40), RGB(50, 48, 47), RGB(29, 32, 33), RGB(80, 73, 69),
      RGB(215, 153, 33), RGB(235, 219, 178), RGB(146, 131, 116), RGB(60, 56, 54),
      RGB(80, 73, 69), RGB(254, 128, 25), RGB(184, 187, 38), RGB(251, 241, 199),
      RGB(251, 241, 199), RGBA(55, 52, 50, 0.9f), RGBA(100, 92, 85, 0.9f)}},
    {"Light (dimmed)",
     {RGB(186, 187, 191), RGB(200, 201, 205), RGB(191, 192, 197), RGB(152, 157, 167),
      RGB(186, 68, 0), RGB(18, 20, 26), RGB(76, 80, 88), RGB(182, 184, 191),
      RGB(170, 174, 183), RGB(190, 72, 0), RGB(220, 98, 16), RGB(0, 0, 0),
      RGB(0, 0, 0), RGBA(168, 171, 178, 0.95f), RGBA(120, 125, 135, 0.95f)}},
    {"Veltrano",
     {RGB(43, 43, 43), RGB(58, 58, 58), RGB(34, 34, 34), RGB(84, 84, 84),
      RGB(92, 160, 226), RGB(214, 214, 214), RGB(146, 146, 146), RGB(70, 70, 70),
      RGB(84, 84, 84), RGB(92, 160, 226), RGB(130, 186, 240), RGB(255, 255, 255),
      RGB(255, 255, 255), RGBA(50, 50, 50, 0.9f), RGBA(104, 104, 104, 0.9f)}},
    {"Neutral Grey",
     {RGB(84, 84, 84), RGB(96, 96, 96), RGB(74, 74, 74), RGB(124, 124, 124),
      RGB(255, 204, 64), RGB(238, 238, 238), RGB(186, 186, 186), RGB(108, 108, 108),
      RGB(122, 122, 122), RGB(255, 204, 64), RGB(255, 224, 128), RGB(255, 255, 255),
      RGB(255, 255, 255), RGBA(80, 80, 80, 0.9f), RGBA(140, 140, 140, 0.9f)}},
    {"Catppuccin Mocha",
     {RGB(24, 24, 37), RGB(30, 30, 46), RGB(17, 17, 27), RGB(69, 71, 90),
      RGB(203, 166, 247), RGB(205, 214, 244), RGB(127, 132, 156), RGB(49, 50, 68),
      RGB(69, 71, 90), RGB(137, 180, 250), RGB(180, 190, 254), RGB(255, 255, 255),
      RGB(255, 255, 255), RGBA(36, 36, 54, 0.9f), RGBA(88, 91, 112, 0.9f)}},
    {"Tokyo Night",
     {RGB(22, 22, 30), RGB(31, 35, 53), RGB(26, 27, 38), RGB(59, 66, 97),
      RGB(122, 162, 247), RGB(192, 202, 245), RGB(115, 122, 162), RGB(41, 46, 66),
      RGB(59, 66, 97), RGB(187, 154, 247), RGB(125, 207, 255), RGB(255, 255, 255),
      RGB(255, 255, 255), RGBA(36, 40, 59, 0.9f), RGBA(84, 92, 126, 0.9f)}},
};

// A copy, not a pointer into SCHEMES, so a caller's own scheme need not outlive ui_theme_apply.
// Pointers handed out by ui_theme_current stay valid, but what they show changes with the next
// apply.
static COLOUR_SCHEME current;
// 0 until a scheme is applied or read. Until then current is all zeroes, with a NULL name, and
// must not be handed out.
static int current_set = 0;

const COLOUR_SCHEME *ui_theme_get(unsigned int index)
{
    // The index is unsigned, so a negative number converted to it becomes a huge one and also
    // lands on the default.
    return &SCHEMES[index < UI_THEME_COUNT ? index : UI_THEME_DEFAULT];
}

/* The indexes ordered by a byte-wise comparison of the names. */
static void sorted_indexes(unsigned int out[UI_THEME_COUNT])
{
    for (unsigned int i = 0; i < UI_THEME_COUNT; i++) out[i] = i;
    // The names are all different, so the order is the same on each call even though std::sort
    // does not keep equal elements in place. The bytes decide: "Dark" comes before "Dracula", and
    // "Light" before "Light (dimmed)" because a prefix sorts first.
    std::sort(out, out + UI_THEME_COUNT,
              [](unsigned int a, unsigned int b) { return strcmp(SCHEMES[a].name, SCHEMES[b].name) < 0; });
}

// Turns a list row into a scheme index. With the present names row 0 gives 11, row 1 gives 0 and
// row 12 gives 9.
unsigned int ui_theme_sorted_at(unsigned int position)
{
    if (position >= UI_THEME_COUNT) return UI_THEME_DEFAULT;
    unsigned int order[UI_THEME_COUNT];
    sorted_indexes(order);
    return order[position];
}

// The inverse of ui_theme_sorted_at: index 0 gives row 1, and the default, index 9, gives row 12.
// Adding or renaming a scheme shifts the rows, so a row number is no lasting identity for a
// scheme.
unsigned int ui_theme_sorted_position(unsigned int index)
{
    if (index >= UI_THEME_COUNT) index = UI_THEME_DEFAULT;
    unsigned int order[UI_THEME_COUNT];
    sorted_indexes(order);
    for (unsigned int p = 0; p < UI_THEME_COUNT; p++)
        if (order[p] == index) return p;
    // Not reached: order holds each index from 0 to 12 once and index was brought into that range
    // above.
    return 0;
}

void ui_theme_apply(Q_GUI_CTX *ctx, const COLOUR_SCHEME *scheme)
{
    // Copied before the context is looked at, so a call without a context still changes what
    // ui_theme_current returns.
    current = scheme ? *scheme : *ui_theme_get(UI_THEME_DEFAULT);
    current_set = 1;
    if (!ctx) return;
    const ALLEGRO_COLOR *c = current.colours;
    Q_GUI_THEME theme = q_gui_make_theme(c[UI_COLOUR_CONTROL], c[UI_COLOUR_CONTROL_HOVER], c[UI_COLOUR_CONTROL_ACTIVE],
                                         c[UI_COLOUR_BORDER], c[UI_COLOUR_BORDER_HOVER], c[UI_COLOUR_BORDER_ACTIVE],
                                         c[UI_COLOUR_TEXT], c[UI_COLOUR_TEXT_HOVER], c[UI_COLOUR_TEXT_ACTIVE], 1.0f,
                                         4.0f, 4.0f);
    q_gui_set_theme(ctx, theme);
    // Has to follow q_gui_set_theme, since it is the new theme that is to reach the windows and
    // widgets that exist already.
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
    // Makes the call usable before the first apply. It only fills the static; no context gets the
    // colours this way.
    if (!current_set) {
        current = *ui_theme_get(UI_THEME_DEFAULT);
        current_set = 1;
    }
    return &current;
}

ALLEGRO_COLOR ui_theme_text_grey(ALLEGRO_COLOR *out)
{
    const ALLEGRO_COLOR bg = ui_theme_current()->colours[UI_COLOUR_BACKGROUND];
    // A plain average without weights for the eye's sensitivity. A background of 43, 43, 43 gives
    // about 0.17 and so grey 26; 186, 187, 191 gives about 0.74 and so grey 190. Exactly 0.5
    // counts as dark.
    float mean = (bg.r + bg.g + bg.b) / 3.0f;
    const float g = (mean > 0.5f ? 190 : 26) / 255.0f;
    ALLEGRO_COLOR grey = {g, g, g, 1.0f};
    if (out) *out = grey;
    return grey;
}
