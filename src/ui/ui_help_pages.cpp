/* ui_help_pages: the compiled help pages, title and body, in the order of
 * the Help window's page list. */
#include "ui_help.h"
#include "ui_help_pages.h"

const HELP_PAGE ui_help_pages[HELP_COMPILED_PAGES] = {
    {"Getting started", ui_help_body_0},
    {"Browsing and culling", ui_help_body_1},
    {"Viewing an image", ui_help_body_2},
    {"Presets and copying settings", ui_help_body_3},
    {"Exporting", ui_help_body_4},
    {"Watermarks", ui_help_body_5},
    {"Camera profiles", ui_help_body_6},
    {"Plugins", ui_help_body_7},
    {"Settings", ui_help_body_8},
    {"Keyboard shortcuts", ui_help_body_9},
    {"Troubleshooting", ui_help_body_10},
};
