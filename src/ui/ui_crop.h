/* ui_crop: the crop panel, the strip of controls under the loupe while the
 * crop tool is on: the aspect the crop is held to, Swap, four boxes for the
 * crop rectangle in pixels of the full frame, Clear, Done and Cancel, and
 * the straighten row (the Angle slider, Level, Guides and Upright).
 *
 * Pixels are those of the full frame as the edit's quarter turns and
 * straighten angle leave it, before the crop rectangle. The
 * panel writes the edit's geometry only through the develop view's change
 * path (kinds 0, 8 and 9) and never reads or writes a file.
 *
 * UI thread only; one file-static record of widget ids. */
#ifndef UI_CROP_H
#define UI_CROP_H

struct APP_STATE;

/* The aspect choices in combo order. */
#define CROP_ASPECTS 8
extern const char *const ui_crop_aspect_names[CROP_ASPECTS];

/* Makes every widget in window, selects "Original" and hides the panel: 0,
 * or -1 when the state or its GUI context is missing, on a second call
 * (logged as "ui_crop_build called twice") or when a widget cannot be made. */
int ui_crop_build(APP_STATE *app, int window);
/* Shows or hides every widget of the panel. */
void ui_crop_show(APP_STATE *app, int shown);
/* The height the panel needs in a strip of that width: 0 unless built and
 * shown; two rows when the strip less its margins is wide enough for the
 * boxes beside the aspect, else three. */
float ui_crop_height(APP_STATE *app, float width);
/* Places the widgets in the strip at (x, y) of that width. */
void ui_crop_layout(APP_STATE *app, float x, float y, float width);
/* Fills the boxes, the slider and the Angle label from the open edit (never
 * the box that has the keyboard focus) and re-evaluates the aspect; nothing
 * without an open photograph with a known frame size. */
void ui_crop_refresh(APP_STATE *app);
/* Selects the aspect of that name (one of ui_crop_aspect_names), hands it
 * to the crop tool and fits the crop to it: 1, or 0 for another name or
 * before the build. */
int ui_crop_set_aspect(APP_STATE *app, const char *name);
/* The ratio (width / height) the crop is held to, 0 for free. */
float ui_crop_aspect(void);
/* The fixed shape chosen (width / height as the list names it, 1 for 1:1,
 * 1.5 for 3:2 ...), whichever way round the crop stands; 0 for Free,
 * Original (the photograph's own, which is a shape of no fixed ratio) and
 * before the build. */
float ui_crop_held_ratio(void);

/* Widget ids, -1 before the build. */
int ui_crop_aspect_combo(void);
int ui_crop_level_button(void);
int ui_crop_angle_slider(void);
/* Every widget in this order: aspect, Swap, the X, Y, W and H boxes,
 * Clear, Done, Cancel, the Angle label, the slider, Level, Guides,
 * Upright, then the X, Y, W and H labels; the number written (at most
 * max), 0 before the build. */
#define CROP_WIDGETS 18
int ui_crop_widgets(int *ids, int max);

/* The toolkit's callbacks. */
void ui_crop_on_aspect(int widget_id, int index, void *user);
void ui_crop_on_angle(int widget_id, double value, void *user);
void ui_crop_on_button(int widget_id, void *user);

/* Tests: forgets the panel (its widgets stay in the context) so it can be
 * built again in the same process. */
void _ui_crop_forget(void);

#endif
