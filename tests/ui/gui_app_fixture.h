/* The application state of a test of one window module: Allegro and its
 * font add-on started, memory bitmaps, the built-in font, and a GUI context
 * without a display that is told the display is w x h. On a failed step the
 * calling test fails (check HasFatalFailure) and *app or *font may be left
 * null. */
#ifndef VELT_GUI_APP_FIXTURE_H
#define VELT_GUI_APP_FIXTURE_H

#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include "app/app_options.h"
#include "app/app_state.h"
#include "q_gui.h"

inline void gui_app_start(APP_STATE **app, ALLEGRO_FONT **font, int w, int h)
{
    ASSERT_TRUE(al_init());
    ASSERT_TRUE(al_init_font_addon());
    APP_OPTIONS options;
    options_defaults(&options);
    *app = app_state_new(&options);
    ASSERT_NE(*app, nullptr);
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    *font = al_create_builtin_font();
    (*app)->gui = q_gui_new_ctx(*font);
    ASSERT_NE((*app)->gui, nullptr);
    if (w > 0 && h > 0) q_gui_set_display_size((*app)->gui, w, h);
}

#endif
