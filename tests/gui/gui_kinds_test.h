/* The fixture of the headless tests of the widget kinds: the event fixture
 * (synthesised Allegro events routed through q_gui_process_event) with a
 * memory bitmap as the display, one window without a title bar at (0, 0) so
 * window units are bitmap pixels, opaque widget themes for exact probes and
 * colour counting over rectangles. */
#ifndef VELT_GUI_KINDS_TEST_H
#define VELT_GUI_KINDS_TEST_H

#include <cstdlib>

#include "gui_event_test.h"

inline ALLEGRO_COLOR kinds_rgb(int r, int g, int b)
{
    return ALLEGRO_COLOR{r / 255.0f, g / 255.0f, b / 255.0f, 1};
}

/* A theme of opaque, easily told colours. */
inline Q_GUI_THEME kinds_theme(void)
{
    Q_GUI_THEME t = q_gui_default_theme();
    t.bg_normal = kinds_rgb(200, 0, 0);
    t.bg_hover = kinds_rgb(0, 200, 0);
    t.bg_active = kinds_rgb(0, 0, 200);
    t.border_normal = kinds_rgb(200, 0, 0);
    t.border_hover = kinds_rgb(0, 200, 0);
    t.border_active = kinds_rgb(0, 0, 200);
    t.text_normal = kinds_rgb(255, 255, 0);
    t.text_hover = kinds_rgb(0, 255, 255);
    t.text_active = kinds_rgb(255, 255, 255);
    t.corner_rx = t.corner_ry = 0;
    return t;
}

class GuiKindsTest : public GuiEventTest {
protected:
    void SetUp() override
    {
        GuiEventTest::SetUp();
        win_id = q_gui_add_window(ctx, "W", 0, 0, 400, 300);
        q_gui_window_set_flags(ctx, win_id, Q_GUI_WINDOW_NO_TITLEBAR);
    }
    void TearDown() override
    {
        for (ALLEGRO_BITMAP *b : owned) al_destroy_bitmap(b);
        owned.clear();
        GuiEventTest::TearDown();
    }
    /* The display as a memory bitmap of w x h, told to the context. */
    void display(int w, int h)
    {
        target(w, h);
        q_gui_set_display_size(ctx, (float)w, (float)h);
    }
    void draw()
    {
        al_set_target_bitmap(bitmap);
        al_clear_to_color(kinds_rgb(0, 0, 0));
        q_gui_draw(ctx);
    }
    /* The widget with the opaque theme. */
    Q_GUI_WIDGET *themed(int id)
    {
        Q_GUI_WIDGET *w = wgt(id);
        if (w) w->theme = kinds_theme();
        return w;
    }
    /* Pixels of [x0, x1) x [y0, y1) within tol of the colour. */
    int count(int x0, int y0, int x1, int y1, ALLEGRO_COLOR c, int tol = 8)
    {
        int n = 0;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++) n += px_is(x, y, c, tol);
        return n;
    }
    /* A memory bitmap of one colour, freed after the test. */
    ALLEGRO_BITMAP *solid(int w, int h, ALLEGRO_COLOR c)
    {
        ALLEGRO_BITMAP *old = al_get_target_bitmap();
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        al_set_new_bitmap_format(ALLEGRO_PIXEL_FORMAT_ABGR_8888);
        ALLEGRO_BITMAP *b = al_create_bitmap(w, h);
        al_set_target_bitmap(b);
        al_clear_to_color(c);
        al_set_target_bitmap(old);
        owned.push_back(b);
        return b;
    }

    int win_id = -1;
    std::vector<ALLEGRO_BITMAP *> owned;
};

#endif
