/* q_gui_button: three small widget kinds. The push button (also toggle
 * buttons, skinned buttons and buttons showing a glyph) with its optional
 * key binding, the checkbox and the image: their creation, their setters,
 * their painters, and what they do with the mouse and the keys that event
 * routing hands them (presses, releases, the focused button's keys and
 * key bindings).
 *
 * Each kind's record belongs to its widget and goes with it; the bitmaps
 * and user pointers it holds stay the caller's.
 *
 * Sections: shared, buttons, key bindings, pressing buttons and
 * checkboxes, checkboxes, images, painters.
 *
 * UI thread only. Setters never call a widget's callback; only user input
 * routed by q_gui_process_event does. Painters draw
 * into the current target and allocate nothing. */
#include <allegro5/allegro_primitives.h>

#include <cmath>
#include <cstring>

#include "q_common.h"
#include "q_gui.h"
#include "q_gui_int.h"

/* The modifiers a key binding compares. */
#define BINDING_MODS (ALLEGRO_KEYMOD_SHIFT | ALLEGRO_KEYMOD_CTRL | ALLEGRO_KEYMOD_ALT | ALLEGRO_KEYMOD_ALTGR)

// The redraw window outlasts the flash by 0.05 seconds, so frames are still being drawn when the
// flash ends and the button gets painted at rest again. Keep FLASH_REDRAW the larger of the two,
// or the pressed look can stay on screen.
#define FLASH_SECONDS 0.12 /* a key press looks pressed this long */
#define FLASH_REDRAW 0.17  /* and the frame is redrawn at least this long */

// ---- shared ----

/* The kind record of the widget when it is of that kind, else NULL. */
static void *kind_data(Q_GUI_CTX *ctx, int id, int kind)
{
    // The kind test is what makes the callers' casts sound: an unknown id and the id of another
    // widget kind both come back as NULL.
    Q_GUI_WIDGET *wgt = q_gui_get_widget(ctx, id);
    return wgt && wgt->kind == kind ? wgt->data : NULL;
}

/* The colours of a state: pressed, hovered or at rest. */
static ALLEGRO_COLOR state_text(const Q_GUI_THEME *t, int state)
{
    // Pressed is tested first, so it wins when the pressed and hover bits are both set.
    return (state & Q_GUI_STATE_PRESSED) ? t->text_active : (state & Q_GUI_STATE_HOVER) ? t->text_hover : t->text_normal;
}

static ALLEGRO_COLOR state_bg(const Q_GUI_THEME *t, int state)
{
    return (state & Q_GUI_STATE_PRESSED) ? t->bg_active : (state & Q_GUI_STATE_HOVER) ? t->bg_hover : t->bg_normal;
}

static void draw_scaled(ALLEGRO_BITMAP *bmp, float x, float y, float w, float h)
{
    _batch_flush(); /* after the shapes and texts queued before it */
    // The whole bitmap is stretched to w by h; a caller that wants the proportions kept has to
    // work out w and h itself.
    al_draw_scaled_bitmap(bmp, 0, 0, (float)al_get_bitmap_width(bmp), (float)al_get_bitmap_height(bmp), x, y, w, h,
                          0);
}

void q_gui_widget_set_tooltip(Q_GUI_CTX *ctx, int widget_id, const char *text)
{
    q_check(ctx, return);
    Q_GUI_WIDGET *wgt = q_gui_get_widget(ctx, widget_id);
    if (!wgt) return;
    free(wgt->tooltip);
    // The widget owns this string, as the next call frees it. NULL and empty text both leave the
    // widget without a tooltip.
    wgt->tooltip = text && text[0] ? _dup_text_field(text) : NULL;
}

void q_gui_widget_set_tooltip_beside(Q_GUI_CTX *ctx, int widget_id, int beside)
{
    q_check(ctx, return);
    Q_GUI_WIDGET *wgt = q_gui_get_widget(ctx, widget_id);
    if (wgt) wgt->tooltip_beside = beside != 0;
}

// ---- buttons ----

int q_gui_add_button(Q_GUI_CTX *ctx, int window_id, const char *label, float x, float y, float w, float h,
                     int type, Q_GUI_CLICK_CB on_click, void *user)
{
    Q_GUI_WIDGET *wgt = NULL;
    int id = _add_widget(ctx, window_id, Q_GUI_KIND_BUTTON, x, y, w, h, sizeof(Q_GUI_BUTTON_DATA), "bd",
                         "Q_GUI_BUTTON_DATA", &wgt);
    // wgt is only used once the id has proved good; on failure there may be no record to fill.
    if (id < 0) return -1;
    Q_GUI_BUTTON_DATA *bd = (Q_GUI_BUTTON_DATA *)wgt->data;
    _copy_text_field(bd->label, sizeof bd->label, label);
    bd->type = type;
    // -1 ends the scope list, so a new button starts with an empty one.
    bd->key_scope[0] = -1;
    bd->on_click = on_click;
    bd->user = user;
    return id;
}

int q_gui_add_button_bitmap(Q_GUI_CTX *ctx, int window_id, const char *label, float x, float y, float w, float h,
                            ALLEGRO_BITMAP *normal, ALLEGRO_BITMAP *hover, ALLEGRO_BITMAP *pressed,
                            Q_GUI_CLICK_CB on_click, void *user)
{
    // Type 2 marks a skinned button. The painter uses the skin only when there is a normal bitmap;
    // without one the button is drawn as a themed box.
    int id = q_gui_add_button(ctx, window_id, label, x, y, w, h, 2, on_click, user);
    if (id >= 0) q_gui_button_set_bitmaps(ctx, id, normal, hover, pressed);
    return id;
}

int q_gui_add_toggle_button(Q_GUI_CTX *ctx, int window_id, const char *label, float x, float y, float w, float h,
                            int type, int toggled, Q_GUI_CLICK_CB on_click, void *user)
{
    int id = q_gui_add_button(ctx, window_id, label, x, y, w, h, type, on_click, user);
    if (id < 0) return -1;
    // No NULL check is needed, since this id was returned for a new button just above.
    Q_GUI_BUTTON_DATA *bd = (Q_GUI_BUTTON_DATA *)kind_data(ctx, id, Q_GUI_KIND_BUTTON);
    bd->toggle = 1;
    bd->toggled = toggled != 0;
    return id;
}

// Turns any button into a skinned one, whatever type it was created with. The hover and pressed
// bitmaps may be NULL, in which case the painter falls back to another skin; the label or glyph is
// still drawn on top.
void q_gui_button_set_bitmaps(Q_GUI_CTX *ctx, int button_id, ALLEGRO_BITMAP *normal, ALLEGRO_BITMAP *hover,
                              ALLEGRO_BITMAP *pressed)
{
    q_check(ctx, return);
    Q_GUI_BUTTON_DATA *bd = (Q_GUI_BUTTON_DATA *)kind_data(ctx, button_id, Q_GUI_KIND_BUTTON);
    if (!bd) return;
    bd->type = 2;
    bd->bitmap_normal = normal;
    bd->bitmap_hover = hover;
    bd->bitmap_pressed = pressed;
}

void q_gui_button_set_label(Q_GUI_CTX *ctx, int button_id, const char *label)
{
    q_check(ctx, return);
    Q_GUI_BUTTON_DATA *bd = (Q_GUI_BUTTON_DATA *)kind_data(ctx, button_id, Q_GUI_KIND_BUTTON);
    // A NULL label keeps the old text, while an empty string removes it.
    if (bd && label) _copy_text_field(bd->label, sizeof bd->label, label);
}

const char *q_gui_button_get_label(Q_GUI_CTX *ctx, int button_id)
{
    q_check(ctx, return NULL);
    Q_GUI_BUTTON_DATA *bd = (Q_GUI_BUTTON_DATA *)kind_data(ctx, button_id, Q_GUI_KIND_BUTTON);
    // The pointer leads into the button's own record: it is good only as long as the widget lives,
    // and its text changes with the next q_gui_button_set_label.
    return bd ? bd->label : NULL;
}

int q_gui_window_find_button(Q_GUI_CTX *ctx, int window_id, const char *label)
{
    q_check(ctx, return -1);
    Q_GUI_WINDOW *win = _find_window(ctx, window_id);
    if (!win || !win->widgets || !label) return -1;
    // The match is exact, case included, and the first button in list order wins when several
    // share a label. Hidden and disabled buttons are found too.
    list_foreach(win->widgets, node) {
        const Q_GUI_WIDGET *wgt = (const Q_GUI_WIDGET *)node->ptr;
        if (wgt && wgt->kind == Q_GUI_KIND_BUTTON && wgt->data &&
            strcmp(((const Q_GUI_BUTTON_DATA *)wgt->data)->label, label) == 0)
            return wgt->id;
    }
    return -1;
}

void q_gui_button_set_glyph(Q_GUI_CTX *ctx, int button_id, int glyph)
{
    q_check(ctx, return);
    Q_GUI_BUTTON_DATA *bd = (Q_GUI_BUTTON_DATA *)kind_data(ctx, button_id, Q_GUI_KIND_BUTTON);
    // The range test relies on the glyph constants being numbered without a break from
    // Q_GUI_GLYPH_NONE to Q_GUI_GLYPH_RESTORE. A value outside leaves the current glyph in place.
    if (!bd || glyph < Q_GUI_GLYPH_NONE || glyph > Q_GUI_GLYPH_RESTORE) return;
    bd->glyph = glyph;
    ctx->dirty = 1;
}

int q_gui_button_get_glyph(Q_GUI_CTX *ctx, int button_id)
{
    q_check(ctx, return 0);
    Q_GUI_BUTTON_DATA *bd = (Q_GUI_BUTTON_DATA *)kind_data(ctx, button_id, Q_GUI_KIND_BUTTON);
    return bd ? bd->glyph : 0;
}

void q_gui_button_set_toggle(Q_GUI_CTX *ctx, int button_id, int on)
{
    q_check(ctx, return);
    Q_GUI_BUTTON_DATA *bd = (Q_GUI_BUTTON_DATA *)kind_data(ctx, button_id, Q_GUI_KIND_BUTTON);
    if (!bd) return;
    bd->toggle = on != 0;
    // A plain button must not stay on, or it would show up already toggled if it were made a
    // toggle button again.
    if (!bd->toggle) bd->toggled = 0;
}

void q_gui_button_set_toggled(Q_GUI_CTX *ctx, int button_id, int on)
{
    q_check(ctx, return);
    Q_GUI_BUTTON_DATA *bd = (Q_GUI_BUTTON_DATA *)kind_data(ctx, button_id, Q_GUI_KIND_BUTTON);
    // The value is stored on a plain button as well, where the painter ignores it until toggle is
    // set.
    if (bd) bd->toggled = on != 0;
}

int q_gui_button_is_toggled(Q_GUI_CTX *ctx, int button_id)
{
    q_check(ctx, return 0);
    Q_GUI_BUTTON_DATA *bd = (Q_GUI_BUTTON_DATA *)kind_data(ctx, button_id, Q_GUI_KIND_BUTTON);
    return bd ? bd->toggled : 0;
}

void q_gui_button_set_key(Q_GUI_CTX *ctx, int button_id, int key, int mods)
{
    q_check(ctx, return);
    Q_GUI_BUTTON_DATA *bd = (Q_GUI_BUTTON_DATA *)kind_data(ctx, button_id, Q_GUI_KIND_BUTTON);
    if (!bd) return;
    // Key 0 removes the binding, because button_binding treats 0 as unbound.
    bd->key = key;
    // Masking here, as button_binding masks the event's modifiers, keeps lock states such as Caps
    // Lock out of the comparison.
    bd->key_mods = mods & BINDING_MODS;
}

// Binds a key that works only while the focus is on the button or on one of the listed widgets.
// The ids are copied, so the caller's array may go away after the call.
void q_gui_button_set_key_scoped(Q_GUI_CTX *ctx, int button_id, int key, int mods, const int *ids, int count)
{
    q_check(ctx, return);
    Q_GUI_BUTTON_DATA *bd = (Q_GUI_BUTTON_DATA *)kind_data(ctx, button_id, Q_GUI_KIND_BUTTON);
    if (!bd) return;
    bd->key = key;
    bd->key_mods = mods & BINDING_MODS;
    bd->key_scoped = 1;
    // NULL ids or a count of zero or less give an empty scope, which leaves only the button's own
    // focus. Ids beyond Q_GUI_KEY_SCOPE are dropped.
    int n = ids && count > 0 ? (count < Q_GUI_KEY_SCOPE ? count : Q_GUI_KEY_SCOPE) : 0;
    for (int i = 0; i < n; i++) bd->key_scope[i] = ids[i];
    // A full list has no room for the -1, so whoever reads it must also stop at Q_GUI_KEY_SCOPE,
    // as button_binding does.
    if (n < Q_GUI_KEY_SCOPE) bd->key_scope[n] = -1;
}

// ---- key bindings ----

/* 1 when an unscoped binding matches, 2 when a scoped one matches with the
 * focus on the button or in its scope, else 0. */
static int button_binding(const Q_GUI_WIDGET *wgt, int keycode, int modifiers, int focused)
{
    const Q_GUI_BUTTON_DATA *bd = (const Q_GUI_BUTTON_DATA *)wgt->data;
    if (!bd || !bd->key || bd->key != keycode) return 0;
    // A binding without modifiers accepts any of them, while one with modifiers needs exactly that
    // set: a binding for Ctrl fires on Ctrl alone, not on Ctrl+Shift.
    if (bd->key_mods && (modifiers & BINDING_MODS) != bd->key_mods) return 0;
    if (!bd->key_scoped) return 1;
    if (focused < 0) return 0;
    // The button counts as part of its own scope and need not be listed in it.
    if (focused == wgt->id) return 2;
    for (int i = 0; i < Q_GUI_KEY_SCOPE && bd->key_scope[i] != -1; i++)
        if (bd->key_scope[i] == focused) return 2;
    return 0;
}

// The keyboard's way to press a button, reached from button_key and through the activate hook.
// Unlike a mouse click it flips the toggle and runs the callback in one go, and it adds a short
// flash because no held mouse button shows the press.
void _button_activate(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt)
{
    Q_GUI_BUTTON_DATA *bd = (Q_GUI_BUTTON_DATA *)wgt->data;
    if (!bd) return;
    if (bd->toggle) bd->toggled = !bd->toggled;
    const double now = _gui_now();
    bd->flash_until = now + FLASH_SECONDS;
    // The deadline is only ever moved later, so a longer redraw period asked for elsewhere is not
    // cut short.
    if (ctx->redraw_until < now + FLASH_REDRAW) ctx->redraw_until = now + FLASH_REDRAW;
    ctx->dirty = 1;
    // The callback comes last: it sees the new toggle state, and neither wgt nor bd is read after
    // it returns.
    if (bd->on_click) bd->on_click(wgt->id, bd->user);
}

// ---- pressing buttons and checkboxes ----

static int inside(const Q_GUI_WIDGET *wgt, const Q_GUI_POINTER *p)
{
    // The widget's position is relative to the origin in ox, oy. The right and bottom edges are
    // excluded: with X = 10 and a width of 20, x hits from 10 up to but not including 30, so two
    // buttons that touch never both claim a point.
    const float X = p->ox + wgt->x, Y = p->oy + wgt->y;
    return p->x >= X && p->x < X + wgt->w && p->y >= Y && p->y < Y + wgt->h;
}

/* A release inside the button clicks it: a toggle flips now, the click
 * callback waits until every pressed widget is released. */
static int button_release(Q_GUI_CTX *, Q_GUI_WIDGET *wgt, const Q_GUI_POINTER *p, int)
{
    Q_GUI_BUTTON_DATA *bd = (Q_GUI_BUTTON_DATA *)wgt->data;
    // Letting go outside the button cancels the press, and a toggle keeps its state.
    if (!bd || !inside(wgt, p)) return 0;
    if (bd->toggle) bd->toggled = !bd->toggled;
    return 1;
}

static void button_after_release(Q_GUI_CTX *ctx, int id)
{
    // The button is looked up again by id, not through a kept pointer, so one that has been
    // removed since the release, perhaps by another widget's callback, is passed over.
    Q_GUI_BUTTON_DATA *bd = (Q_GUI_BUTTON_DATA *)kind_data(ctx, id, Q_GUI_KIND_BUTTON);
    if (bd && bd->on_click) bd->on_click(id, bd->user);
}

/* The other visible, enabled buttons of the focused button's window in
 * reading order: rows by top (two tops less than half the smaller height
 * apart share a row), a row by left edge, then by id. */
static int button_before(const Q_GUI_WIDGET *a, const Q_GUI_WIDGET *b)
{
    // With heights 20 and 30, half is 10: tops at 10 and 18 share a row and the left edge decides,
    // while tops at 10 and 22 are separate rows.
    const float half = (a->h < b->h ? a->h : b->h) / 2;
    if (fabsf(a->y - b->y) >= half) return a->y < b->y;
    if (a->x != b->x) return a->x < b->x;
    // The id settles buttons at the same place, so their order does not depend on the order of the
    // list.
    return a->id < b->id;
}

#define MAX_FOCUS_BUTTONS 256

/* Right and Down take the next button in reading order, Left and Up the
 * previous one, around at the ends. */
static void button_move_focus(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, int forward)
{
    Q_GUI_WINDOW *win = _widget_window(ctx, wgt);
    if (!win || !win->widgets) return;
    Q_GUI_WIDGET *row[MAX_FOCUS_BUTTONS];
    int n = 0;
    list_foreach(win->widgets, node) {
        Q_GUI_WIDGET *w = (Q_GUI_WIDGET *)node->ptr;
        // The focused button is taken even when it is hidden or disabled, because the move needs
        // it as its starting point.
        if (!w || w->kind != Q_GUI_KIND_BUTTON || (!(w->visible && w->enabled) && w != wgt)) continue;
        // Keeps the array from overflowing: buttons after the first 256 in list order take no
        // part. If the focused one is among them, self stays -1 and the focus does not move.
        if (n == MAX_FOCUS_BUTTONS) break;
        /* insertion sort: a window holds few buttons */
        int at = n++;
        // Buttons that come after w shift one place up until w's slot is free, so row is sorted
        // after each round.
        while (at > 0 && button_before(w, row[at - 1])) {
            row[at] = row[at - 1];
            at--;
        }
        row[at] = w;
    }
    int self = -1;
    for (int i = 0; i < n; i++)
        if (row[i] == wgt) self = i;
    if (self < 0 || n < 2) return;
    // Adding n - 1 instead of subtracting 1 keeps the remainder from going negative: with 4
    // buttons, going back from 0 gives 3 % 4 = 3, and going forward from 3 gives 4 % 4 = 0.
    const int next = forward ? (self + 1) % n : (self + n - 1) % n;
    q_gui_set_focus(ctx, row[next]->id);
}

/* The focused button's keys: Enter, Space and keypad Enter press it (a
 * repeat does nothing), the arrows move the focus. */
static int button_key(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, const ALLEGRO_EVENT *ev)
{
    const int key = ev->keyboard.keycode;
    switch (key) {
    case ALLEGRO_KEY_ENTER:
    case ALLEGRO_KEY_SPACE:
    case ALLEGRO_KEY_PAD_ENTER:
        // An ignored repeat still returns 1, so holding the key down does not pass it on as
        // unhandled.
        if (!ev->keyboard.repeat) _button_activate(ctx, wgt);
        return 1;
    case ALLEGRO_KEY_RIGHT:
    case ALLEGRO_KEY_DOWN: button_move_focus(ctx, wgt, 1); return 1;
    case ALLEGRO_KEY_LEFT:
    case ALLEGRO_KEY_UP: button_move_focus(ctx, wgt, 0); return 1;
    default: return 0;
    }
}

// Hooks are assigned by name onto a value-initialised record, so the order of the fields does not
// matter here and a hook that is not named stays unset.
static constexpr Q_GUI_KIND_EVENTS button_hooks(void)
{
    Q_GUI_KIND_EVENTS k{};
    k.release = button_release;
    k.after_release = button_after_release;
    k.key = button_key;
    k.binding = button_binding;
    k.activate = _button_activate;
    return k;
}
const Q_GUI_KIND_EVENTS _button_events = button_hooks();

/* A release inside the checkbox flips it; its callback waits for the end of
 * the release. */
static int checkbox_release(Q_GUI_CTX *, Q_GUI_WIDGET *wgt, const Q_GUI_POINTER *p, int)
{
    Q_GUI_CHECKBOX_DATA *cd = (Q_GUI_CHECKBOX_DATA *)wgt->data;
    if (!cd || !inside(wgt, p)) return 0;
    // The state flips before the callback is due, so checkbox_after_release reports the new value.
    cd->checked = !cd->checked;
    return 1;
}

static void checkbox_after_release(Q_GUI_CTX *ctx, int id)
{
    Q_GUI_CHECKBOX_DATA *cd = (Q_GUI_CHECKBOX_DATA *)kind_data(ctx, id, Q_GUI_KIND_CHECKBOX);
    if (cd && cd->on_toggle) cd->on_toggle(id, cd->checked, cd->user);
}

/* Enter and Space flip the focused checkbox, repeats included. */
static int checkbox_key(Q_GUI_CTX *, Q_GUI_WIDGET *wgt, const ALLEGRO_EVENT *ev)
{
    Q_GUI_CHECKBOX_DATA *cd = (Q_GUI_CHECKBOX_DATA *)wgt->data;
    const int key = ev->keyboard.keycode;
    // Other keys return 0, the arrows and keypad Enter included, which a button would take for
    // itself.
    if (!cd || (key != ALLEGRO_KEY_ENTER && key != ALLEGRO_KEY_SPACE)) return 0;
    cd->checked = !cd->checked;
    // There is no release to wait for with a key, so the callback runs at once, after the flip.
    if (cd->on_toggle) cd->on_toggle(wgt->id, cd->checked, cd->user);
    return 1;
}

// No binding or activate hook is set: a checkbox reacts to keys only while it has the focus.
static constexpr Q_GUI_KIND_EVENTS checkbox_hooks(void)
{
    Q_GUI_KIND_EVENTS k{};
    k.release = checkbox_release;
    k.after_release = checkbox_after_release;
    k.key = checkbox_key;
    return k;
}
const Q_GUI_KIND_EVENTS _checkbox_events = checkbox_hooks();

// ---- checkboxes ----

int q_gui_add_checkbox(Q_GUI_CTX *ctx, int window_id, const char *label, float x, float y, float w, float h,
                       int checked, Q_GUI_TOGGLE_CB on_toggle, void *user)
{
    Q_GUI_WIDGET *wgt = NULL;
    int id = _add_widget(ctx, window_id, Q_GUI_KIND_CHECKBOX, x, y, w, h, sizeof(Q_GUI_CHECKBOX_DATA), "cd",
                         "Q_GUI_CHECKBOX_DATA", &wgt);
    if (id < 0) return -1;
    Q_GUI_CHECKBOX_DATA *cd = (Q_GUI_CHECKBOX_DATA *)wgt->data;
    _copy_text_field(cd->label, sizeof cd->label, label);
    // Stored as 0 or 1, so any nonzero argument counts as checked and on_toggle reports the same
    // two values.
    cd->checked = checked != 0;
    cd->on_toggle = on_toggle;
    cd->user = user;
    return id;
}

int q_gui_checkbox_is_checked(Q_GUI_CTX *ctx, int checkbox_id)
{
    q_check(ctx, return 0);
    Q_GUI_CHECKBOX_DATA *cd = (Q_GUI_CHECKBOX_DATA *)kind_data(ctx, checkbox_id, Q_GUI_KIND_CHECKBOX);
    // 0 means unchecked, but also that the id is not a checkbox.
    return cd ? cd->checked : 0;
}

void q_gui_checkbox_set_checked(Q_GUI_CTX *ctx, int checkbox_id, int on)
{
    q_check(ctx, return);
    Q_GUI_CHECKBOX_DATA *cd = (Q_GUI_CHECKBOX_DATA *)kind_data(ctx, checkbox_id, Q_GUI_KIND_CHECKBOX);
    // on_toggle is not called, so a callback may set checkboxes, its own included, without setting
    // itself off again.
    if (cd) cd->checked = on != 0;
}

void q_gui_checkbox_set_label(Q_GUI_CTX *ctx, int checkbox_id, const char *label)
{
    q_check(ctx, return);
    Q_GUI_CHECKBOX_DATA *cd = (Q_GUI_CHECKBOX_DATA *)kind_data(ctx, checkbox_id, Q_GUI_KIND_CHECKBOX);
    if (cd && label) _copy_text_field(cd->label, sizeof cd->label, label);
}

const char *q_gui_checkbox_get_label(Q_GUI_CTX *ctx, int checkbox_id)
{
    q_check(ctx, return NULL);
    Q_GUI_CHECKBOX_DATA *cd = (Q_GUI_CHECKBOX_DATA *)kind_data(ctx, checkbox_id, Q_GUI_KIND_CHECKBOX);
    return cd ? cd->label : NULL;
}

void q_gui_checkbox_set_bitmaps(Q_GUI_CTX *ctx, int checkbox_id, ALLEGRO_BITMAP *box, ALLEGRO_BITMAP *checked,
                                ALLEGRO_BITMAP *hover)
{
    // A NULL context takes the same path as a wrong id: a warning in the log and no change.
    Q_GUI_CHECKBOX_DATA *cd = ctx ? (Q_GUI_CHECKBOX_DATA *)kind_data(ctx, checkbox_id, Q_GUI_KIND_CHECKBOX) : NULL;
    if (!cd) {
        q_log(LOG_WARNING, "q_gui_checkbox_set_bitmaps: widget %d is not a checkbox", checkbox_id);
        return;
    }
    // Any of the three may be NULL; _draw_checkbox then tries the next one and finally draws a
    // themed box.
    cd->bitmap_box = box;
    cd->bitmap_checked = checked;
    cd->bitmap_hover = hover;
}

// ---- images ----

int q_gui_add_image(Q_GUI_CTX *ctx, int window_id, float x, float y, float w, float h, ALLEGRO_BITMAP *bitmap,
                    int mode)
{
    Q_GUI_WIDGET *wgt = NULL;
    int id = _add_widget(ctx, window_id, Q_GUI_KIND_IMAGE, x, y, w, h, sizeof(Q_GUI_IMAGE_DATA), "id",
                         "Q_GUI_IMAGE_DATA", &wgt);
    if (id < 0) return -1;
    Q_GUI_IMAGE_DATA *im = (Q_GUI_IMAGE_DATA *)wgt->data;
    im->bitmap = bitmap;
    // Mode 1 stretches the bitmap over the widget, mode 2 centres it at its own size, and any
    // other value fits it with its proportions kept.
    im->mode = mode;
    return id;
}

void q_gui_image_set_bitmap(Q_GUI_CTX *ctx, int image_id, ALLEGRO_BITMAP *bitmap)
{
    q_check(ctx, return);
    Q_GUI_IMAGE_DATA *im = (Q_GUI_IMAGE_DATA *)kind_data(ctx, image_id, Q_GUI_KIND_IMAGE);
    // NULL takes the picture away and leaves just the border.
    if (im) im->bitmap = bitmap;
}

// ---- painters ----

/* One of the eight glyphs centred in (X, Y, W, H). */
static void draw_glyph(int glyph, float X, float Y, float W, float H, const Q_GUI_THEME *theme, int state,
                       const Q_GUI_STYLE *style)
{
    const float cx = X + W / 2, cy = Y + H / 2;
    // s is half the glyph's size and f the shorter half of a triangle along its pointing
    // direction. A 24 by 20 button gives s = 5 and f = 4; tiny buttons still get s = 2.
    const float s = fmaxf(2.0f, 0.25f * fminf(W, H)), f = 0.8f * s;
    // Lines grow with the glyph but never get thinner than the style asks: s = 5 gives at least
    // 2.1.
    const float t = fmaxf(_device_px(style->tb_btn_glyph_thickness), 0.42f * s);
    const ALLEGRO_COLOR c = state_text(theme, state);
    // The shapes below are drawn directly, so the queued ones, the button's background among them,
    // have to go out first or they would cover the glyph.
    _batch_flush();
    switch (glyph) {
    case Q_GUI_GLYPH_UP: al_draw_filled_triangle(cx, cy - f, cx - s, cy + f, cx + s, cy + f, c); break;
    case Q_GUI_GLYPH_DOWN: al_draw_filled_triangle(cx, cy + f, cx - s, cy - f, cx + s, cy - f, c); break;
    case Q_GUI_GLYPH_LEFT: al_draw_filled_triangle(cx - f, cy, cx + f, cy - s, cx + f, cy + s, c); break;
    case Q_GUI_GLYPH_RIGHT: al_draw_filled_triangle(cx + f, cy, cx - f, cy - s, cx - f, cy + s, c); break;
    case Q_GUI_GLYPH_PLUS:
        al_draw_line(cx - s, cy, cx + s, cy, c, t);
        al_draw_line(cx, cy - s, cx, cy + s, c, t);
        break;
    case Q_GUI_GLYPH_MINUS: al_draw_line(cx - s, cy, cx + s, cy, c, t); break;
    case Q_GUI_GLYPH_CROSS:
        al_draw_line(cx - s, cy - s, cx + s, cy + s, c, t);
        al_draw_line(cx + s, cy - s, cx - s, cy + s, c, t);
        break;
    case Q_GUI_GLYPH_RESTORE: {
        // Two overlapping squares, each 2s - o wide and shifted by o. With s = 5, o is 4.5: the
        // back one runs from cx - 5 to cx + 0.5, the front one from cx - 0.5 to cx + 5.
        const float o = 0.9f * s;
        al_draw_rectangle(cx - s, cy - s, cx + s - o, cy + s - o, c, t);
        // Filling the front square with the button's background hides the corner of the back one,
        // so this must come between the two outlines.
        al_draw_filled_rectangle(cx - s + o, cy - s + o, cx + s, cy + s, state_bg(theme, state));
        al_draw_rectangle(cx - s + o, cy - s + o, cx + s, cy + s, c, t);
        break;
    }
    default: break;
    }
}

void _draw_button(Q_GUI_WIDGET *wgt, float ox, float oy, ALLEGRO_FONT *font, const Q_GUI_STYLE *style,
                  float layout_w)
{
    (void)layout_w;
    const Q_GUI_BUTTON_DATA *bd = (const Q_GUI_BUTTON_DATA *)wgt->data;
    if (!bd || !style) return;
    const float X = ox + wgt->x, Y = oy + wgt->y, W = wgt->w, H = wgt->h;
    // A local copy: the pressed look of a toggle or a flash is added for this painting only and
    // never written back to the widget.
    int state = wgt->state;
    if (bd->toggle && bd->toggled) state |= Q_GUI_STATE_PRESSED;
    if (bd->flash_until > 0 && _gui_now() < bd->flash_until) state |= Q_GUI_STATE_PRESSED;

    if (bd->type == 2 && bd->bitmap_normal) {
        ALLEGRO_BITMAP *skin = bd->bitmap_normal;
        // Without a pressed bitmap, a pressed button uses the hover skin if it is also hovered,
        // else the normal one.
        if ((state & Q_GUI_STATE_PRESSED) && bd->bitmap_pressed)
            skin = bd->bitmap_pressed;
        else if ((state & Q_GUI_STATE_HOVER) && bd->bitmap_hover)
            skin = bd->bitmap_hover;
        draw_scaled(skin, X, Y, W, H);
    } else {
        // Shape mode 1 rounds every themed button and 0 squares them all; any other mode leaves it
        // to the button, where type 1 is round.
        int rounded = style->shape_mode == 1 ? 1 : style->shape_mode == 0 ? 0 : bd->type == 1;
        _draw_theme_box(&wgt->theme, state, X, Y, W, H, rounded);
    }

    // A glyph takes the place of the label, which is not drawn but can still be used to find the
    // button.
    if (bd->glyph >= Q_GUI_GLYPH_UP && bd->glyph <= Q_GUI_GLYPH_RESTORE) {
        draw_glyph(bd->glyph, X, Y, W, H, &wgt->theme, state, style);
        return;
    }
    ALLEGRO_FONT *f = wgt->font ? wgt->font : font;
    if (!f || !bd->label[0]) return;
    int bx, by, bw, bh;
    _text_dims_memo(&wgt->memo, f, bd->label, &bx, &by, &bw, &bh);
    const ALLEGRO_COLOR c = state_text(&wgt->theme, state);
    // Text that fits is centred by its measured box, and longer text starts at the padding. With W
    // = 100 and a padding of 6, avail is 88: a text 60 wide with bx = 1 starts at X + 19, one 90
    // wide at X + 6 and is fitted into 88.
    const float pad = style->label_padding, avail = W - 2 * pad;
    /* the row's baseline, on whole pixels: a glyph drawn half a pixel off
     * may lose a stroke (the top and bar of a t) */
    float tx = (float)bw > avail ? X + pad : X + (W - (float)bw) / 2 - (float)bx, ty = _text_row_top(f, Y, H);
    _text_snap(&tx, &ty);
    if ((float)bw > avail)
        _draw_text_fit_memo(&wgt->memo, f, c, tx, ty, avail, bd->label);
    else
        _batch_text(f, c, tx, ty, bd->label);
}

void _draw_checkbox(Q_GUI_WIDGET *wgt, float ox, float oy, ALLEGRO_FONT *font, const Q_GUI_STYLE *style,
                    float layout_w)
{
    (void)layout_w;
    const Q_GUI_CHECKBOX_DATA *cd = (const Q_GUI_CHECKBOX_DATA *)wgt->data;
    if (!cd || !style) return;
    const float X = ox + wgt->x, Y = oy + wgt->y, W = wgt->w, H = wgt->h;
    // The box is a square as high as the widget, up to the style's maximum, and centred
    // vertically: H = 30 with a maximum of 18 gives s = 18 and by = Y + 6.
    const float s = fminf(H, style->checkbox_max_size), by = Y + (H - s) / 2;
    /* a disabled box reaches here with its state cleared: never the hover skin */
    ALLEGRO_BITMAP *skin = NULL;
    // The order is hover, checked, plain box, and a missing bitmap passes the choice on to the
    // next.
    if ((wgt->state & Q_GUI_STATE_HOVER) && wgt->enabled && cd->bitmap_hover)
        skin = cd->bitmap_hover;
    else if (cd->checked && cd->bitmap_checked)
        skin = cd->bitmap_checked;
    else if (cd->bitmap_box)
        skin = cd->bitmap_box;
    if (skin) {
        draw_scaled(skin, X, by, s, s);
    } else {
        if (style->shape_mode == 1) {
            // The radii are capped on a copy so that the widget's own theme stays as set. A
            // quarter of the side is the limit, 4 for a box of 16, which keeps a small box from
            // turning into a circle.
            Q_GUI_THEME t = wgt->theme;
            t.corner_rx = fminf(0.25f * s, t.corner_rx);
            t.corner_ry = fminf(0.25f * s, t.corner_ry);
            _draw_theme_box(&t, wgt->state, X, by, s, s, 1);
        } else {
            _draw_theme_box(&wgt->theme, wgt->state, X, by, s, s, 0);
        }
        if (cd->checked) {
            // The mark is two strokes meeting at the bottom. For s = 16 and m = 3 they run, from
            // the box's corner, from (3, 8) to (8, 13) and on to (13, 3).
            const float m = style->checkbox_mark_margin, t = _device_px(style->checkbox_mark_thickness);
            al_draw_line(X + m, by + s / 2, X + s / 2, by + s - m, wgt->theme.text_active, t);
            al_draw_line(X + s / 2, by + s - m, X + s - m, by + m, wgt->theme.text_active, t);
        }
    }
    ALLEGRO_FONT *f = wgt->font ? wgt->font : font;
    if (!f || !cd->label[0]) return;
    int bx, bby, bw, bh;
    _text_dims_cached(f, cd->label, &bx, &bby, &bw, &bh);
    // Taking off bby centres the visible text and not its line: H = 20, bh = 10 and bby = 3 give
    // ty = Y + 2.
    float tx = X + s + style->checkbox_label_offset, ty = Y + (H - (float)bh) / 2 - (float)bby;
    _text_snap(&tx, &ty);
    // The text starts label_offset after the box but its width is reduced by label_gap, so the gap
    // must be at least the offset for a long label to end inside the widget.
    _draw_text_fit(f, state_text(&wgt->theme, wgt->state), tx, ty, W - s - style->checkbox_label_gap, cd->label);
}

void _draw_image(Q_GUI_WIDGET *wgt, float ox, float oy, ALLEGRO_FONT *font, const Q_GUI_STYLE *style,
                 float layout_w)
{
    (void)font;
    (void)style;
    (void)layout_w;
    const Q_GUI_IMAGE_DATA *im = (const Q_GUI_IMAGE_DATA *)wgt->data;
    if (!im) return;
    const float X = ox + wgt->x, Y = oy + wgt->y, W = wgt->w, H = wgt->h;
    // The border is drawn first and without regard to the bitmap, so an empty image still shows
    // its frame.
    al_draw_rectangle(X, Y, X + W, Y + H, wgt->theme.border_normal, wgt->theme.border_thickness);
    if (!im->bitmap) return;
    const float bw = (float)al_get_bitmap_width(im->bitmap), bh = (float)al_get_bitmap_height(im->bitmap);
    if (im->mode == 1) {
        draw_scaled(im->bitmap, X, Y, W, H);
    } else if (im->mode == 2) {
        // Nothing is scaled or clipped here: a bitmap larger than the widget gets a negative
        // offset and sticks out evenly on both sides.
        al_draw_bitmap(im->bitmap, X + (W - bw) / 2, Y + (H - bh) / 2, 0);
    } else if (bw > 0 && bh > 0) {
        // The smaller ratio makes both sides fit, enlarging small bitmaps too. A 200 by 200 bitmap
        // in a 100 by 50 widget gets k = 0.25 and is drawn 50 by 50 at X + 25, Y.
        const float k = fminf(W / bw, H / bh);
        al_draw_scaled_bitmap(im->bitmap, 0, 0, bw, bh, X + (W - k * bw) / 2, Y + (H - k * bh) / 2, k * bw, k * bh,
                              0);
    }
}
