/* The benchmarks' display: Allegro with its font, TTF and primitives
 * add-ons, one 1280 x 800 display, and an application state whose GUI
 * context draws on it in the program's theme; for the benchmarks of the
 * main window, the shell built on top. Header-only,
 * since every benchmark is a program of its own. Needs an X display (run
 * the benchmark under Xvfb). Nothing made here is freed: it lives as long
 * as the benchmark's process. */
#ifndef BENCH_DISPLAY_H
#define BENCH_DISPLAY_H

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>

#include "app/app_state.h"
#include "app/velt_fonts.h"
#include "q_gui.h"
#include "ui/ui_shell.h"
#include "ui/ui_theme.h"

/* Allegro and its add-ons started and a 1280 x 800 display made with the
 * Allegro display flags flags; NULL when any of it fails. */
static inline ALLEGRO_DISPLAY *bench_display_open(int flags)
{
    if (!al_init() || !al_init_font_addon() || !al_init_ttf_addon() || !al_init_primitives_addon()) return nullptr;
    al_set_new_display_flags(flags);
    return al_create_display(1280, 800);
}

/* app put on display: a GUI context over font drawing on it, the theme
 * applied. 0, or -1 when any of the three is missing. */
static inline int bench_app_attach(APP_STATE *app, ALLEGRO_DISPLAY *display, ALLEGRO_FONT *font)
{
    if (!app || !display || !font) return -1;
    app->display = display;
    app->gui = q_gui_new_ctx(font);
    q_gui_set_display(app->gui, display);
    ui_theme_apply(app->gui, nullptr);
    return 0;
}

/* A new application state of the default options, put on display with
 * font (bench_app_attach); NULL when any of it fails. */
static inline APP_STATE *bench_app_open(ALLEGRO_DISPLAY *display, ALLEGRO_FONT *font)
{
    APP_OPTIONS options;
    options_defaults(&options);
    APP_STATE *app = app_state_new(&options);
    if (bench_app_attach(app, display, font) != 0) app_state_free(&app);
    return app;
}

/* The main window as the program builds it: an OpenGL display, the
 * program's font at its base size, an application state and the shell
 * with every screen; NULL when any step fails. */
static inline APP_STATE *bench_shell_open(void)
{
    ALLEGRO_DISPLAY *display = bench_display_open(ALLEGRO_WINDOWED | ALLEGRO_OPENGL);
    if (!display) return nullptr;
    APP_STATE *app = bench_app_open(display, velt_font_at(VELT_FONT_BASE_PX));
    return app && ui_shell_build(app) == 0 ? app : nullptr;
}

#endif
