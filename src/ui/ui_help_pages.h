/* ui_help_pages: the bodies of the compiled help pages, one Markdown text
 * each, indexes 0-10 of the page list (ui_help.h). The bodies live in
 * ui_help_text_*.cpp; ui_help_pages.cpp pairs them with their titles. */
#ifndef UI_HELP_PAGES_H
#define UI_HELP_PAGES_H

extern const char ui_help_body_0[];  /* Getting started */
extern const char ui_help_body_1[];  /* Browsing and culling */
extern const char ui_help_body_2[];  /* Viewing an image */
extern const char ui_help_body_3[];  /* Presets and copying settings */
extern const char ui_help_body_4[];  /* Exporting */
extern const char ui_help_body_5[];  /* Watermarks */
extern const char ui_help_body_6[];  /* Camera profiles */
extern const char ui_help_body_7[];  /* Plugins */
extern const char ui_help_body_8[];  /* Settings */
extern const char ui_help_body_9[];  /* Keyboard shortcuts */
extern const char ui_help_body_10[]; /* Troubleshooting */

#endif
