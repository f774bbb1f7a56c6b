/* ui_shell_standins: the operations of screens the shell builds and lays
 * out whose modules have not landed yet, defined in
 * ui_shell_standins.cpp. Each stand-in builds nothing and reports success,
 * lays out nothing, and says "closed". Each goes (declaration and definition) when its screen lands, and the shell
 * then includes that screen's header. UI thread only. */
#ifndef UI_SHELL_STANDINS_H
#define UI_SHELL_STANDINS_H

#include "ui/ui_help.h"
#include "ui/ui_meta.h"

#endif
