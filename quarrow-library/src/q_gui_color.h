/* q_gui_color: the colour picker, the colour swatch, the hexadecimal text
 * of a colour and the eyedropper mouse cursor.
 *
 * The picker is one reusable window of four channel sliders (red, green,
 * blue, alpha, 0 to 255) over a swatch that shows the colour on a
 * checkerboard; each slider change is applied at once through the change
 * callback, and its Close button only hides the window. The program makes
 * one picker at start-up and reopens it for whatever colour it edits:
 * windows cannot be removed from a context, so a picker is never made per
 * use.
 *
 * Colours are four floats red, green, blue, alpha in 0..1. The picker record
 * is the caller's (q_gui_color_picker_new, q_gui_color_picker_free); free it
 * before the context. The eyedropper cursor is the caller's to destroy. UI
 * thread only. */
#ifndef Q_GUI_COLOR_H
#define Q_GUI_COLOR_H

#include <cstddef>

#include "q_gui.h"

typedef void (*Q_GUI_COLOR_CB)(const float rgba[4], void *user);

struct Q_GUI_COLOR_PICKER {
    Q_GUI_CTX *ctx;
    int window;             /* the picker's window */
    int title_label;        /* shows the title given at opening */
    int swatch;             /* custom widget drawing rgba */
    int channel_labels[4];  /* "%s %ld": channel name and value */
    int sliders[4];         /* 0..255 in steps of 1 */
    int close_button;
    float rgba[4];          /* the current colour, 0..1; white and opaque after creation */
    int updating;           /* the picker moves its own sliders: their callbacks are ignored */
    Q_GUI_COLOR_CB on_change; /* after each change; NULL while closed */
    void *user;
};

/* Builds the picker's window, closed: 300 x 298 scale units of content in
 * the pop-up band with a close button. title NULL means "Colour"; scale <= 0
 * means 1. NULL when the context is NULL (argument check), memory runs out,
 * or a widget cannot be made ("color picker: a widget could not be created";
 * the window and the widgets made so far then stay, closed). */
Q_GUI_COLOR_PICKER *q_gui_color_picker_new(Q_GUI_CTX *ctx, const char *title, float scale);
/* Shows the picker centred on the display with rgba (each channel clamped to
 * 0..1) and the title label (NULL: empty); on_change hears every later
 * change until the picker closes. No on_change call happens here. */
void q_gui_color_picker_open(Q_GUI_COLOR_PICKER *picker, const char *title, const float rgba[4],
                             Q_GUI_COLOR_CB on_change, void *user);
/* Hides the window and forgets on_change and its user pointer. */
void q_gui_color_picker_close(Q_GUI_COLOR_PICKER *picker);
int q_gui_color_picker_is_open(const Q_GUI_COLOR_PICKER *picker);
/* 1 after copying the current colour into out. */
int q_gui_color_picker_get(const Q_GUI_COLOR_PICKER *picker, float out[4]);
int q_gui_color_picker_window(const Q_GUI_COLOR_PICKER *picker);
/* The slider of channel 0..3, else -1. */
int q_gui_color_picker_slider(const Q_GUI_COLOR_PICKER *picker, int channel);
/* Closes the picker, drops the window's close callback, frees the record
 * and sets *picker to NULL. The window stays in the context, closed. */
void q_gui_color_picker_free(Q_GUI_COLOR_PICKER **picker);

/* Paints the colour over a checkerboard of 6-pixel squares into the current
 * target, outlined; nothing for NULL or an empty rectangle. */
void q_gui_color_swatch(float x, float y, float w, float h, const float rgba[4]);
/* "#RRGGBBAA" of the colour into out (size bytes, always terminated when
 * size > 0); a NULL colour writes "". */
void q_gui_color_to_hex(const float rgba[4], char *out, size_t size);
/* The eyedropper: a cursor of round(32 x scale) pixels, at least 16, its hot
 * spot at the tip in the bottom-left corner. NULL (logged) when Allegro
 * cannot make it. */
ALLEGRO_MOUSE_CURSOR *q_gui_eyedropper_cursor(float scale);
/* Test hook: the call that turns the drawn bitmap into a cursor (NULL:
 * al_create_mouse_cursor). */
void _q_gui_set_cursor_maker(ALLEGRO_MOUSE_CURSOR *(*make)(ALLEGRO_BITMAP *bitmap, int x_focus, int y_focus));

#endif
