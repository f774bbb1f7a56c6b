/* ui_adjust: the adjustment panel beside the loupe. A scrolling window,
 * "adjust", of fifteen collapsible sections whose controls show and change
 * the open photograph's edit, and the thirteen buttons the panel owns in
 * the main window (the photograph toolbar above the photograph; Undo, Redo
 * and Reset under the panel).
 *
 * Most of the panel is one constant table of seventy sliders, each tied to
 * one float of EDIT_PARAMS with its range, value text, nudge step and change
 * kind. The panel never writes the open edit itself: a change is made on a
 * whole copy and handed to the develop view's change path; the refresh
 * writes the edit into the widgets with a guard raised, so filling them
 * never writes back.
 *
 * UI thread only; the state is one file-static record built once at
 * start-up and never freed. Before the build every accessor answers its
 * "none" value (-1, NULL or 0). */
#ifndef UI_ADJUST_H
#define UI_ADJUST_H

#include <cstddef>

struct APP_STATE;
struct EDIT_PARAMS;
struct EDIT_HSL;
struct ALLEGRO_COLOR;
struct RAW_IMAGE;
struct PHOTO_META;
struct Q_GUI_SUGGEST;

#define ADJUST_SLIDER_COUNT 70   /* rows of the slider table */
#define ADJUST_SECTION_COUNT 15  /* sections of the panel */
#define ADJUST_TOOLBAR_COUNT 10  /* buttons of the photograph toolbar */
#define ADJUST_VALUE_SIZE 32     /* buffer of one formatted value */

/* Value kinds of the slider rows; also the index of their step in the
 * settings' slider_steps. */
enum SLIDER_KIND {
    SLIDER_KELVIN = 0,   /* "%.0f K" */
    SLIDER_SIGNED = 1,   /* "%+.0f" */
    SLIDER_STOPS = 2,    /* "%+.2f EV" */
    SLIDER_FRACTION = 3, /* "%.3f" */
    SLIDER_COUNT = 4,    /* "%.0f" */
    SLIDER_PERCENT = 5,  /* "%.0f%%" */
    SLIDER_PIXELS = 6,   /* "%.1f px", "off" at 0 or less */
};

// ---- the slider table (ui_adjust_sliders.cpp) ----

/* 70. */
int ui_adjust_slider_count(void);
/* The row's label and key; NULL outside 0..69. */
const char *ui_adjust_slider_label(int row);
const char *ui_adjust_slider_key(int row);
/* The row whose key is exactly key, -1 for none. */
int ui_adjust_slider_find(const char *key);
/* The row's value kind; 7 outside 0..69. */
int ui_adjust_slider_kind(int row);
/* 1 with the row's range and default (outputs may be NULL), 0 outside
 * 0..69. The default is the row's read-out of the all-zero edit, except
 * that Temp reads 0 there. */
int ui_adjust_slider_range(int row, double *min, double *max, double *def);
/* The row's slider widget; -1 before the build or outside 0..69. */
int ui_adjust_slider_widget(int row);
/* The settings dialog's name of a value kind (NULL above 6) and its
 * default step (0 above 6). */
const char *ui_adjust_step_kind_name(int kind);
double ui_adjust_step_default(int kind);
/* Prints value as kind does into out (32 bytes); a kind above 6 prints as
 * a plain amount. */
void ui_adjust_format_value(double value, int kind, char out[ADJUST_VALUE_SIZE]);
/* The value a row shows for an edit (the open photograph decides the
 * automatic noise amounts and the as-shot temperature). 0 for a NULL edit
 * or a row outside 0..69. */
double ui_adjust_row_value(const EDIT_PARAMS *edit, int row);
/* Stores value into copy as the row does, relabels the row and hands the
 * copy to the change path with the row's change kind. */
void ui_adjust_set_row_value(APP_STATE *app, EDIT_PARAMS *copy, int row, double value);
/* Puts the row back on edit: its field or fields take the default edit's
 * values. 1 when something changed. */
int ui_adjust_reset_row(EDIT_PARAMS *edit, int row);
/* The change callback of the seventy sliders (user is the APP_STATE). */
void ui_adjust_slider_changed(int widget, double value, void *user);
/* One step of a row on the open photograph: direction +1 or -1 moves it,
 * 0 puts it back; the result is shown on the loupe and the status line. */
void ui_adjust_nudge_row(APP_STATE *app, int row, int direction);
/* Forgets the row of the previous nudge, so the next one opens a new undo
 * step. */
void ui_adjust_forget_nudge(void);
/* The time (al_get_time seconds) of the key press the next nudge answers;
 * the nudge forgets it after use. Without one the nudge reads the clock. */
void ui_adjust_set_key_time(double seconds);
/* Gives every slider of the panel its keyboard and wheel step from the
 * settings. */
void ui_adjust_apply_steps(APP_STATE *app);

// ---- build and sections (ui_adjust_build.cpp) ----

/* Builds every widget of the panel once, the panel's buttons in the host
 * window: 0, or -1 after logging why (a second call logs
 * "ui_adjust_build called twice" and leaves the panel as it was). */
int ui_adjust_build(APP_STATE *app, int host_window);
/* The panel window, -1 before the build. */
int ui_adjust_window(void);
/* Shows or hides the panel window and Undo, Redo and Reset. */
void ui_adjust_show(APP_STATE *app, int shown);
int ui_adjust_is_shown(void);
/* 15; a section's title and key, NULL outside 0..14. */
int ui_adjust_section_count(void);
const char *ui_adjust_section_name(int section);
const char *ui_adjust_section_key(int section);
/* Bit i set when section i is open. */
int ui_adjust_open_sections(void);
/* Opens and collapses sections to match mask (before the build: only
 * stores it in the settings). */
void ui_adjust_set_open_sections(APP_STATE *app, int mask);
/* Opens section i and collapses the others: 1, or 0 (not built, bad i). */
int ui_adjust_open_section(APP_STATE *app, int section);
/* A section's header was clicked (or opened from code): the open mask and
 * the settings follow it and are saved. */
void ui_adjust_section_toggled(APP_STATE *app, int section, int collapsed);
/* Parses a comma-separated list of section keys into a full order: the
 * named sections first, then the rest in index order. The count written
 * (0 for a NULL output or a capacity below 1). */
int ui_adjust_parse_section_order(const char *text, int *out, int capacity);
/* The keys of indices joined by "," (indices above 14 skipped); cut to the
 * buffer, always ending in a 0 byte. */
void ui_adjust_format_section_order(const int *indices, int count, char *buffer, size_t size);
/* Orders and hides the sections after the settings' panel_order and
 * panel_hidden, and asks for a relayout. */
void ui_adjust_apply_section_order(APP_STATE *app);
/* Widget ids, -1 before the build or for an index out of range. */
int ui_adjust_toolbar_button(int i);       /* 0..9 */
int ui_adjust_toolbar_button_count(void);  /* 10 */
int ui_adjust_undo_button(void);
int ui_adjust_redo_button(void);
int ui_adjust_reset_button(void);
int ui_adjust_pick_white_button(void);
int ui_adjust_auto_button(int bit);        /* 1 Auto exposure, 2 Auto adjust, 4 AI Auto */
int ui_adjust_curve_widget(void);
int ui_adjust_curve_channel_combo(void);
int ui_adjust_tone_mapper_combo(void);
int ui_adjust_highlight_combo(void);
int ui_adjust_camera_profile_combo(void);
int ui_adjust_lens_combo(void);
int ui_adjust_slider_label_widget(int row);
int ui_adjust_levels_slider(int i);        /* 0..4 */
int ui_adjust_hsl_widget(int i);           /* 0..7 */
int ui_adjust_plugin_widget(int i);        /* 0..4, 10..25 */
int ui_adjust_region_widget(int i);        /* 0..15 */
int ui_adjust_spot_remove_button(void);
int ui_adjust_keywords_field(void);
int ui_adjust_taken_field(void);
/* The wheel of range k (0 shadows, 1 midtones, 2 highlights, 3 global). */
int ui_adjust_wheel(int k);

// ---- layout and the photograph toolbar (ui_adjust_layout.cpp) ----

/* Places the panel in the column rectangle (host window coordinates). */
void ui_adjust_layout(APP_STATE *app, float x, float y, float w, float h);
/* The narrowest column width that keeps every slider label whole, and
 * every button, box and fixed label text of the panel's members (0
 * without a UI font). */
float ui_adjust_min_width(APP_STATE *app);
/* The content width the panel's members need: the Preview, All tags,
 * plug-in Off and Add colour buttons (each at least its own width), the
 * longest lens profile and region row texts, the buttons and
 * boxes laid in halves and in thirds (each at its label's width with its
 * padding); 0 before the build or without a UI font. */
float ui_adjust_members_width(APP_STATE *app);
/* Rows the toolbar needs at width w and, in starts (room for 11), the
 * first button of each row followed by 10; 0 without a UI font. */
int ui_adjust_toolbar_rows(APP_STATE *app, float w, int starts[ADJUST_TOOLBAR_COUNT + 1]);
/* rows x 26 + 4 (times the UI scale); 0 without a UI font. */
float ui_adjust_toolbar_height(APP_STATE *app, float w);
/* Places the ten toolbar buttons in the band and remembers it. */
void ui_adjust_toolbar_layout(APP_STATE *app, float x, float y, float w, float h);
/* Shows or hides the ten toolbar buttons. */
void ui_adjust_toolbar_show(APP_STATE *app, int shown);
/* The remembered band (outputs may be NULL); the shown flag. */
int ui_adjust_toolbar_rect(float *x, float *y, float *w, float *h);
/* 0 no region selected, 1 drawn, 2 brush, 3 masked by a model, as the last
 * layout saw it. */
int ui_adjust_region_class(void);

// ---- refresh and tick (ui_adjust_refresh.cpp) ----

/* Sets the panel's widgets from the open photograph's edit. */
void ui_adjust_refresh(APP_STATE *app);
/* After every event the GUI saw: relights the auto-mode buttons and puts a
 * double-clicked table slider back. */
void ui_adjust_tick(APP_STATE *app);
/* Enables AI Auto when its model is fetched. */
void ui_adjust_update_ai_auto(APP_STATE *app);
/* Names and lights the Compare button from the develop view's
 * before/after mode. */
void ui_adjust_update_compare_button(APP_STATE *app);
/* Whether a develop command changes the edit, so it may be sent to the
 * chosen photographs: a develop key id (key not NULL) unless it begins
 * "section:"; else the shortcut action of that index when its scope is
 * Develop and it does not only steer the view. */
int ui_adjust_key_changes_edit(int action, const char *key);
/* Whether a point of the tone curve editor is being dragged. */
int ui_adjust_curve_dragging(APP_STATE *app);
/* Whether develop keys and actions go to the browser's chosen photographs
 * instead of the open one: the thumbnail column is shown and at least one
 * photograph is chosen. */
int ui_adjust_keys_on_selection(APP_STATE *app);

// ---- buttons, develop keys and shortcut actions (ui_adjust_actions.cpp) ----

/* The click callback of the panel's push buttons (user is the APP_STATE):
 * the photograph toolbar, the panel's own row, the wavelet and stretch
 * presets, the preset and snapshot buttons. Acts on the chosen photographs
 * where the browser has some, else on the open one. */
void ui_adjust_on_action(int widget, void *user);
/* Switches one auto mode (1, 2 or 4) of the open photograph on or off,
 * working on copy (a whole copy of the open edit). */
void ui_adjust_toggle_auto(APP_STATE *app, EDIT_PARAMS *copy, int mode, int change_kind);
/* Lights the three auto buttons after the open edit (forced: even when
 * they already show it). */
void ui_adjust_light_auto_buttons(APP_STATE *app, int force);
/* Runs a develop key ("slider-up:", "slider-down:", "slider-reset:" with
 * a row key, "section:" with a section key, "preset:" with a name): 0 when
 * it is none of those, 1 otherwise (also when the panel is not built). */
int ui_adjust_run_key(APP_STATE *app, const char *id);
/* Runs a shortcut action of scope Develop: 0 for any other action. */
int ui_adjust_run_action(APP_STATE *app, int action);
/* The label of a develop key into out: 1, or 0 with an empty text. */
int ui_adjust_describe_key(const char *id, char *out, size_t size);
/* The section list's toggle callback (user is the APP_STATE). */
void ui_adjust_section_clicked(int section, int collapsed, void *user);
/* Opens section n alone: 1, or 0 (not built, bad n). */
int ui_adjust_open_only(APP_STATE *app, int section);
/* Refreshes the lists of the open sections (history, snapshots); with
 * every frame drawn. */
void ui_adjust_refresh_lists(APP_STATE *app);
/* The confirmations' callbacks: reset the chosen photographs; apply the
 * remembered preset to them. */
void ui_adjust_reset_chosen(APP_STATE *app, void *user);
void ui_adjust_preset_confirmed(APP_STATE *app, void *user);
/* Applies the preset name to the chosen photographs and reports it. */
void ui_adjust_apply_preset_chosen(APP_STATE *app, const char *name);

/* Change functions for the browser's ui_browser_change_chosen(_ex): each
 * changes the edit in place. */
struct ADJUST_MODE_CHANGE { int which, value; };     /* 0 highlight_mode, else tone_mapper */
struct ADJUST_AUTO_CHANGE { int mode, on; };
struct ADJUST_NUDGE_CHANGE { int row, direction; double step; };
void ui_adjust_each_turn_left(EDIT_PARAMS *edit, void *user);
void ui_adjust_each_turn_right(EDIT_PARAMS *edit, void *user);
void ui_adjust_each_mirror(EDIT_PARAMS *edit, void *user);
void ui_adjust_each_flip(EDIT_PARAMS *edit, void *user);
void ui_adjust_each_set_mode(EDIT_PARAMS *edit, void *user);      /* ADJUST_MODE_CHANGE */
void ui_adjust_each_reset(EDIT_PARAMS *edit, void *user);         /* the APP_STATE */
void ui_adjust_each_lens_auto(EDIT_PARAMS *edit, void *user);     /* int on */
void ui_adjust_each_preset(EDIT_PARAMS *edit, void *user);        /* the preset's EDIT_PARAMS */
void ui_adjust_each_auto_mode(EDIT_PARAMS *edit, void *user);     /* ADJUST_AUTO_CHANGE */
void ui_adjust_each_nudge(EDIT_PARAMS *edit, const char *path, void *user); /* ADJUST_NUDGE_CHANGE */
void ui_adjust_each_reset_row(EDIT_PARAMS *edit, void *user);     /* int row */

// ---- curve, levels, wheels and selective colour (ui_adjust_controls.cpp) ----

/* Sets the levels sliders and labels from the chosen channel. */
void ui_adjust_refresh_levels(APP_STATE *app);
/* Sets one selective-colour group from hsl (zeros for NULL). */
void ui_adjust_fill_hsl_group(APP_STATE *app, const struct EDIT_HSL *hsl, int band_menu, const int labels[3],
                              const int sliders[3]);
/* Sets both selective-colour groups. */
void ui_adjust_refresh_hsl(APP_STATE *app);
void ui_adjust_channel_chosen(int widget, int index, void *user);
void ui_adjust_curve_changed(int widget, int dragging, void *user);
void ui_adjust_levels_changed(int widget, double value, void *user);
void ui_adjust_wheel_changed(int widget, int moving, void *user);
void ui_adjust_hsl_band_chosen(int widget, int index, void *user);
void ui_adjust_hsl_slider_changed(int widget, double value, void *user);
/* The curve editor's evaluator: the edit's own curve through the points. */
double ui_adjust_curve_eval(const float *xs, const float *ys, int count, double x, void *user);
/* The curve editor's backdrop (user is the APP_STATE): the histogram and
 * the chosen channel's input levels as amber lines. */
void ui_adjust_curve_backdrop(float x, float y, float w, float h, void *user);
/* The wheels' colour at (u, v) of the unit disc. */
void ui_adjust_wheel_colour(ALLEGRO_COLOR *out, float u, float v, void *user);

// ---- history, snapshots and presets (ui_adjust_history.cpp) ----

/* Rebuilds the history list when the history changed. */
void ui_adjust_refresh_history(APP_STATE *app);
/* Rebuilds the snapshot list when forced or another photograph or version
 * is open. */
void ui_adjust_refresh_snapshots(APP_STATE *app, int force);
/* "Preset..." then every saved preset's name. */
void ui_adjust_fill_preset_list(APP_STATE *app);
/* Applies a preset to the open photograph: 1, or 0 (no name, nothing
 * open, the preset cannot be read). */
int ui_adjust_apply_preset(APP_STATE *app, const char *name);
void ui_adjust_history_picked(int widget, int row, int selected, void *user);
void ui_adjust_snapshot_picked(int widget, int row, int selected, void *user);
void ui_adjust_preset_chosen(int widget, int index, void *user);
/* Widget ids for the tests, -1 before the build. */
int ui_adjust_history_list(void);
int ui_adjust_snapshot_list(void);
int ui_adjust_snapshot_name_field(void);
int ui_adjust_snapshot_button(int which);   /* 0 Take, 1 Delete snapshot */
int ui_adjust_preset_combo(void);
int ui_adjust_preset_name_field(void);
int ui_adjust_preset_save_button(void);
int ui_adjust_button(int i);                /* 0..16, the toolbar table */
int ui_adjust_planetary_button(void);
int ui_adjust_stretch_auto_button(void);
int ui_adjust_levels_label(int i);          /* 0..4 */
int ui_adjust_hsl_label(int group, int k);  /* group 0 or 1, k 0..2 */

// ---- the choosing rows: tone, clipped colours, camera profile, lens, denoise model (ui_adjust_rows.cpp) ----
/* Fills the camera profile menu for the open photograph's body, only when
 * the body differs from the one it was last filled for. */
void ui_adjust_fill_camera_profiles(APP_STATE *app);
/* "Lens: no profile", "Lens: match automatically", then every saved lens
 * profile; the item the open edit holds selected (ui_adjust_select_lens). */
void ui_adjust_fill_lens_list(APP_STATE *app);
/* Selects the lens menu's item of the open edit: "Lens: match
 * automatically" when it matches automatically, its profile by name, else
 * (a profile no longer saved, or no edit open) "Lens: no profile". */
void ui_adjust_select_lens(APP_STATE *app);
/* "Profile: %.120s" of the open edit's lens profile, else "Profile: none
 * matched this lens" (lens_auto set) or "Profile: none". */
void ui_adjust_refresh_lens_label(APP_STATE *app);
/* The denoise model menu, the strength slider and label, and the enabled
 * states from the open edit. */
void ui_adjust_refresh_denoise(APP_STATE *app);
/* The menus' and boxes' callbacks (user is the APP_STATE). */
void ui_adjust_tone_mapper_chosen(int widget, int index, void *user);
void ui_adjust_highlight_mode_chosen(int widget, int index, void *user);
void ui_adjust_camera_profile_chosen(int widget, int index, void *user);
void ui_adjust_lens_chosen(int widget, int index, void *user);
void ui_adjust_denoise_model_chosen(int widget, int index, void *user);
void ui_adjust_profile_box_toggled(int widget, int checked, void *user);
void ui_adjust_denoise_strength_changed(int widget, double value, void *user);
/* The edit's dcp_profile value of a camera profile menu item's text (at
 * most 127 bytes into out of 128): "icc:" and the name for "Camera profile:
 * ICC <name>", the name for "Camera profile: <name>"; 0 for any other text. */
int ui_adjust_camera_profile_value(const char *item, char out[128]);
/* Widget ids for the tests, -1 before the build: 0 look box, 1 tone curve
 * box, 2 lens name field, 3 Save lens, 4 lens profile label, 5 denoise
 * menu, 6 strength label, 7 strength slider, 8 Preview the model on a
 * piece, 9 All tags... */
int ui_adjust_row_widget(int which);
// ---- the Info section (ui_adjust_info.cpp) ----
#define ADJUST_INFO_LINES 14
#define ADJUST_INFO_LINE_SIZE 256 /* the file name's line holds a name of 255 bytes whole */
/* Line n (0..13) of what the file raw says about itself into out (256
 * bytes; empty when the line has nothing to say or raw is NULL); meta is
 * the photograph's own metadata (NULL: none), which decides "camera said". */
void ui_adjust_info_line(const RAW_IMAGE *raw, const PHOTO_META *meta, int n,
                         char out[ADJUST_INFO_LINE_SIZE]);
/* Writes the fourteen lines of the open photograph (all empty without one). */
void ui_adjust_refresh_info_lines(APP_STATE *app);
/* Fills the metadata fields from the open photograph's metadata (the field
 * with the keyboard focus keeps what is typed in it), then the lines. */
void ui_adjust_load_metadata(APP_STATE *app);
/* Stores the fields into the open photograph's metadata. */
void ui_adjust_store_metadata(APP_STATE *app);
/* The keywords field's suggestion provider (user is the APP_STATE): up to 32
 * catalog keywords that match the word typed. */
void ui_adjust_keyword_suggest(const char *word, Q_GUI_SUGGEST *suggestions, void *user);
/* The metadata field k (0 title .. 9 capture time) and info line n, -1
 * before the build. */
int ui_adjust_meta_field(int k);
int ui_adjust_info_label(int n);
// ---- regions and local corrections (ui_adjust_region.cpp) ----
struct EDIT_REGION;
struct MODEL_INFO;
struct PLUGIN_HOST_ENTRY;
struct Q_GUI_WIDGET;
struct ALLEGRO_FONT;
/* Set the region or spot controls from the selected region or spot (a new
 * graduated region's or a new spot's values when none is selected). */
void ui_adjust_refresh_region_controls(APP_STATE *app);
void ui_adjust_refresh_spot_controls(APP_STATE *app);
/* Rebuild a list when forced or when the count changed, then mark the
 * selected row. */
void ui_adjust_refresh_region_list(APP_STATE *app, int force);
void ui_adjust_refresh_spot_list(APP_STATE *app, int force);
/* The label of region slider row 0..14 (NULL outside), and the text the
 * row shows for a region into out (96 bytes). */
const char *ui_adjust_region_row_label(int row);
void ui_adjust_region_row_text(int row, const EDIT_REGION *region, char out[96]);
/* The lists' select callbacks, the sliders' change callbacks, the spot
 * kind menu (user is the APP_STATE). */
void ui_adjust_region_picked(int widget, int row, int selected, void *user);
void ui_adjust_spot_picked(int widget, int row, int selected, void *user);
void ui_adjust_region_slider_changed(int widget, double value, void *user);
void ui_adjust_spot_slider_changed(int widget, double value, void *user);
void ui_adjust_brush_changed(int widget, double value, void *user);
void ui_adjust_spot_kind_chosen(int widget, int index, void *user);
/* Starts a model's download (after "Fetch") and says so. */
void ui_adjust_fetch_model(APP_STATE *app, const MODEL_INFO *model);
// ---- plug-in controls (ui_adjust_plugin.cpp) ----
/* Sets every control of the Plugins section from the chosen plug-in,
 * instance and target. */
void ui_adjust_refresh_plugin(APP_STATE *app);
/* The usable, switched-on plug-in chosen in the Plugins menu, or NULL. */
const PLUGIN_HOST_ENTRY *ui_adjust_selected_plugin(APP_STATE *app);
/* Colour k of the chosen instance of the target edit (the slot's, else
 * the descriptor's initial one): 1, or 0 without such a colour. */
int ui_adjust_plugin_colour(const PLUGIN_HOST_ENTRY *plugin, int k, float rgba[4]);
/* Chooses the usable plug-in with that id in the Plugins menu as if
 * picked: 1 when found there, else 0. */
int ui_adjust_select_plugin(APP_STATE *app, const char *id);
/* The watermark plug-in, instance 0, the export as target, its marks on
 * the loupe and the Plugins section open, scrolled into view by the next
 * layout; whether a photograph is open. */
int ui_adjust_setup_export_watermark(APP_STATE *app);
/* With the export as target: refresh and a new layout. */
void ui_adjust_refresh_export_plugin(APP_STATE *app);
/* Whether a font path names a regular file (looked at, never opened). */
int ui_adjust_plugin_font_usable(const char *path);
void ui_adjust_plugin_chosen(int widget, int index, void *user);
void ui_adjust_plugin_instance_chosen(int widget, int index, void *user);
void ui_adjust_plugin_target_chosen(int widget, int index, void *user);
void ui_adjust_export_marks_toggled(int widget, int checked, void *user);
void ui_adjust_plugin_slider_changed(int widget, double value, void *user);
void ui_adjust_plugin_box_toggled(int widget, int checked, void *user);
void ui_adjust_plugin_text_changed(int widget, const char *text, void *user);
void ui_adjust_plugin_font_chosen(int widget, int index, void *user);
void ui_adjust_plugin_instance_button(int widget, void *user);
void ui_adjust_plugin_colour_button(int widget, void *user);
void ui_adjust_draw_swatch(Q_GUI_WIDGET *widget, float x, float y, ALLEGRO_FONT *font, void *user);
void ui_adjust_plugin_colour_picked(const float rgba[4], void *user);
void ui_adjust_plugin_pick_ended(APP_STATE *app);
/* Widget ids of the plug-in rows for the tests, -1 before the build:
 * 0 instance menu, 1 Add another, 2 Remove, 3 target menu, 4 marks box;
 * 10 + k the colour name buttons, 20 + k Pick, 30 + k Remove, 40 + j the
 * tick boxes, 60 + j the slider labels, 80 + j the text labels, 90 + j the
 * font menus. */
int ui_adjust_plugin_row_widget(int i);
/* Spot widgets for the tests: 0 kind menu, 1..3 labels, 4..6 sliders, 7
 * list, 8 On/off, 9 Show mask; region widgets 16 + k the region labels,
 * 32 + k sliders, 48.. the six new-region buttons, 54 Pick colour, 55 No
 * colour, 56 brush labels. */
int ui_adjust_local_widget(int i);

// ---- test hooks ----

/* Every change the panel hands over goes to hook instead of the change path
 * (NULL: the change path again). */
/* Non-zero: every copy of the edit a change works on fails, as when
 * memory runs short; 0 as usual. */
void _ui_adjust_fail_edit_copies(int fail);
void _ui_adjust_set_apply_hook(void (*hook)(APP_STATE *app, const EDIT_PARAMS *edit, int change_kind));
/* Every question the panel puts goes to hook instead of the confirmation
 * window (NULL: the window again). */
typedef void (*ADJUST_ASK_HOOK)(APP_STATE *app, const char *first_line, const char *second_line,
                                const char *confirm_label, void (*confirm)(APP_STATE *app, void *user));
void _ui_adjust_set_ask_hook(ADJUST_ASK_HOOK hook);
/* Forgets the build, so a test can build the panel in a new context. The
 * widgets stay with their context. */
void _ui_adjust_forget(void);
/* The model runtime's availability as the panel's region buttons and
 * denoise row see it (NULL: the runtime itself). */
void _ui_adjust_set_runtime_hook(int (*hook)(void));

#endif
