/* What a user's pick, slide or tick does to a toolkit widget, for tests of
 * screens: the widget takes the value and its change callback runs, as
 * when the toolkit handles the user's mouse. */
#ifndef VELT_USER_INPUT_H
#define VELT_USER_INPUT_H

#include "q_gui.h"

inline void user_pick(Q_GUI_CTX *ctx, int combo, int index)
{
    q_gui_combobox_set_selected(ctx, combo, index);
    Q_GUI_WIDGET *w = q_gui_get_widget(ctx, combo);
    auto *d = w ? (Q_GUI_COMBOBOX_DATA *)w->data : nullptr;
    if (d && d->on_select) d->on_select(combo, index, d->user);
}

inline void user_slide(Q_GUI_CTX *ctx, int slider, double value)
{
    q_gui_slider_set_value(ctx, slider, value);
    Q_GUI_WIDGET *w = q_gui_get_widget(ctx, slider);
    auto *d = w ? (Q_GUI_SLIDER_DATA *)w->data : nullptr;
    if (d && d->on_change) d->on_change(slider, q_gui_slider_get_value(ctx, slider), d->user);
}

inline void user_tick(Q_GUI_CTX *ctx, int box, int on)
{
    q_gui_checkbox_set_checked(ctx, box, on);
    Q_GUI_WIDGET *w = q_gui_get_widget(ctx, box);
    auto *d = w ? (Q_GUI_CHECKBOX_DATA *)w->data : nullptr;
    if (d && d->on_toggle) d->on_toggle(box, on, d->user);
}

/* Types text into a text field as the user does: the field takes it and
 * its change callback runs. */
inline void user_type(Q_GUI_CTX *ctx, int field, const char *text)
{
    q_gui_textarea_set_text(ctx, field, text);
    Q_GUI_WIDGET *w = q_gui_get_widget(ctx, field);
    auto *d = w ? (Q_GUI_TEXTAREA_DATA *)w->data : nullptr;
    if (d && d->on_change) d->on_change(field, q_gui_textarea_get_text(ctx, field), d->on_change_user);
}

/* A press of a button as the user's click ends in it. */
inline void user_press(Q_GUI_CTX *ctx, int button)
{
    Q_GUI_WIDGET *w = q_gui_get_widget(ctx, button);
    auto *d = w ? (Q_GUI_BUTTON_DATA *)w->data : nullptr;
    if (d && d->on_click) d->on_click(button, d->user);
}

#endif
