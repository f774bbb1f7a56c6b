/* The UI scale of a desktop at another dpi, for the shell's display tests. */
#pragma once

#include <string>

#include "app/app_state.h"

struct ALLEGRO_FONT;

/* Gives the tests' X server the Xft.dpi resource a desktop at that dpi
 * writes ("144" at 150 %), takes the UI scale from it as the program takes
 * it (apply_ui_scale) and puts the server's own resource back: the display
 * tests take turns on the one root window. The scale's font takes the
 * state's. logged, when given, gets what the scale's reading logged.
 * "" once done, or what failed. */
std::string shell_take_dpi_scale(APP_STATE *app, const char *dpi, std::string *logged = nullptr);

/* The scale of 144 dpi (150 %), which must come out as 1.5, for a suite's
 * start: font, the fixture's, becomes the scale's. "" or what failed. */
std::string shell_take_144(APP_STATE *app, ALLEGRO_FONT **font);
