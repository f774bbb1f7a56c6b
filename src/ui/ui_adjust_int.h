/* ui_adjust_int: what the adjustment panel's files share and nobody else
 * reads: the slider table's row record, the section and toolbar tables, and
 * ADJUST_PANEL, the panel's one state record. UI thread only. */
#ifndef UI_ADJUST_INT_H
#define UI_ADJUST_INT_H

#include <cstddef>
#include <cstdint>

#include "ui/ui_adjust.h"

struct APP_STATE;
struct EDIT_PARAMS;
struct Q_GUI_SECTIONLIST;

/* Section indices. */
enum {
    ADJ_BASIC = 0,
    ADJ_CURVE = 1,
    ADJ_COLOUR = 2,
    ADJ_MIXER = 3,
    ADJ_DETAIL = 4,
    ADJ_OPTICS = 5,
    ADJ_LOCAL = 6,
    ADJ_REGIONS = 7,
    ADJ_PRESETS = 8,
    ADJ_INFO = 9,
    ADJ_PLUGINS = 10,
    ADJ_TONEEQ = 11,
    ADJ_HISTORY = 12,
    ADJ_WAVELETS = 13,
    ADJ_STRETCH = 14,
};

/* Rows of the slider table the panel treats apart. */
enum {
    ROW_TEMP = 0,
    ROW_TONE_CONTRAST = 2,
    ROW_FILMIC_WHITE = 3,
    ROW_FILMIC_BLACK = 4,
    ROW_EXPOSURE = 5,
    ROW_BLACK = 6,
    ROW_SHADOWS = 7,
    ROW_HIGHLIGHTS = 8,
    ROW_SHADOWS_LUMINANCE = 14,
    ROW_SHARPEN_RADIUS = 27,
    ROW_SMOOTH_RADIUS = 30,
    ROW_NOISE_LUMINANCE = 31,
    ROW_NOISE_COLOUR = 32,
};

/* Buttons of the toolbar table. */
enum {
    BTN_COMPARE = 6,
    BTN_DETACH = 9,
    BTN_UNDO = 10,
    BTN_REDO = 11,
    BTN_RESET = 12,
    BTN_AUTO_EXPOSURE = 13,
    BTN_PICK_WHITE = 14,
    BTN_AUTO_ADJUST = 15,
    BTN_AI_AUTO = 16,
    BTN_COUNT = 17,
};

/* One row of the slider table. */
struct ADJUST_SLIDER {
    const char *label;    /* shown before the value, "Exposure" */
    const char *key;      /* stable lower-case id, "exposure" */
    int section;          /* panel section index, 0..14 */
    size_t field;         /* byte offset of the row's float in EDIT_PARAMS */
    double min, max;      /* slider range */
    int kind;             /* SLIDER_KIND, 0..6 */
    int change_kind;      /* tag handed to the change path with every change */
    const char *tooltip;  /* one or two sentences */
};

extern const ADJUST_SLIDER adjust_sliders[ADJUST_SLIDER_COUNT];
extern const char *const adjust_section_keys[ADJUST_SECTION_COUNT];
extern const char *const adjust_section_titles[ADJUST_SECTION_COUNT];

struct ADJUST_BUTTON {
    const char *label;
    const char *tooltip;
};
extern const ADJUST_BUTTON adjust_toolbar_buttons[BTN_COUNT];

#define ADJ_REGION_SLIDERS 15
#define ADJ_PLUGIN_SLIDERS 16
#define ADJ_PLUGIN_TEXTS 3
#define ADJ_PLUGIN_COLOURS 6
#define ADJ_INFO_LABELS 14
#define ADJ_META_FIELDS 10
#define ADJ_DENOISE_MODELS 8

/* Metadata fields, in the build's order. */
enum { META_TITLE, META_CAPTION, META_KEYWORDS, META_PLACE, META_CITY, META_STATE, META_COUNTRY,
       META_ARTIST, META_COPYRIGHT, META_TAKEN };

/* The panel's state; widget ids are -1 for none. */
struct ADJUST_PANEL {
    int built;                         /* 1 once the whole build succeeded */
    APP_STATE *app;                    /* the state the build was given */
    int window;                        /* the panel window */
    int host;                          /* the main window */
    Q_GUI_SECTIONLIST *sections;
    int open_sections;                 /* bit i: section i open; mirrors settings.panel_sections */
    int slider[ADJUST_SLIDER_COUNT];
    int slider_label[ADJUST_SLIDER_COUNT];
    int channel_combo;
    int wheel[4], wheel_label[4];
    int curve;
    int levels_label[5], levels_slider[5];
    int button[BTN_COUNT];
    int hsl_combo[2], hsl_label[2][3], hsl_slider[2][3];
    int history_list, snapshots_label, snapshots_list, snapshot_name, snapshot_take, snapshot_delete;
    int presets_combo, preset_name, preset_save, planetary, stretch_auto;
    int tone_combo;
    int tone_seen;                     /* the tone mapper the last layout saw */
    int denoise_combo, denoise_label, denoise_slider, denoise_preview;
    char denoise_ids[ADJ_DENOISE_MODELS][48];
    int denoise_count;
    int highlight_combo;
    int profile_combo, look_box, tone_curve_box;
    char profile_key[256];             /* "make|model" the profile combo was filled for */
    int profile_count;                 /* DCP and ICC entries after the first two */
    int lens_combo, lens_name, lens_save, lens_label;
    int plugin_combo, plugin_off, plugin_target, plugin_marks_box, plugin_instance_combo, plugin_add,
        plugin_remove;
    int plugin_label[ADJ_PLUGIN_SLIDERS], plugin_slider[ADJ_PLUGIN_SLIDERS], plugin_box[ADJ_PLUGIN_SLIDERS];
    int text_label[ADJ_PLUGIN_TEXTS], text_field[ADJ_PLUGIN_TEXTS], text_multi[ADJ_PLUGIN_TEXTS],
        text_font[ADJ_PLUGIN_TEXTS];
    int colour_label[ADJ_PLUGIN_COLOURS], colour_swatch[ADJ_PLUGIN_COLOURS], colour_name[ADJ_PLUGIN_COLOURS],
        colour_pick[ADJ_PLUGIN_COLOURS], colour_remove[ADJ_PLUGIN_COLOURS];
    int colour_add;
    int colour_rows_shown;             /* bit k: plug-in colour row k shown */
    int plugin_choice[32];             /* host entry of each plug-in combo entry; -1 "No plugins" */
    int plugin_instance, plugin_target_value;
    int reveal_plugins;                /* 1: the next layout scrolls the Plugins section into view */
    int info_label[ADJ_INFO_LABELS], all_tags;
    int meta[ADJ_META_FIELDS];
    char taken_text[32];               /* the capture-time text last written into its field or taken from it */
    int spot_combo, spot_label[3], spot_slider[3], spot_list, spot_remove, spot_onoff, spot_mask;
    int region_new[6], region_list, region_label[ADJ_REGION_SLIDERS], region_slider[ADJ_REGION_SLIDERS],
        region_invert, region_onoff, region_remove, brush_label[2], brush_slider[2], region_mask,
        region_pick, region_nocolour;
    int region_class;                  /* 0 none, 1 drawn, 2 brush, 3 model mask */
    int auto_bits;                     /* the auto-mode bits last lit, -1 at build */
    int refreshing;                    /* raised while the refresh writes widgets */
    int shown;
    float toolbar[4];                  /* the toolbar band */
    int toolbar_shown;
    float rect[4];                     /* the last panel rectangle */
    int act_on_open;                   /* 1 while a shortcut action presses a button for the open photograph */
    /* the history list as last built */
    char history_labels[64][64];       /* one label per history entry */
    uint64_t history_hashes[64];       /* one hash of each entry's edit */
    int history_shown;                 /* entries the labels describe, 0 or less none */
    int history_changes, history_count; /* the history's counter and count then */
    char snapshot_key[512];            /* "%s#%d" of the path and version the snapshot list shows */
    int spot_count_seen, region_count_seen; /* counts the spot and region lists were filled for */
    int region_controls_shown;         /* region the region controls were last set from, -2 none yet */
    int spot_controls_shown;           /* spot the spot controls were last set from, -2 none yet */
    float spot_controls_values[3];     /* and its size, soft edge and strength then */
};

extern ADJUST_PANEL adjust_panel;

/* What the status line says when a change cannot be made for want of
 * memory: the edit stays as it was. */
#define ADJUST_NO_MEMORY "out of memory: the edit is left as it was"
/* A copy of from on the heap (delete it), or a zeroed edit for NULL; NULL
 * when memory runs short, logged and said on app's status line (app may
 * be NULL). */
EDIT_PARAMS *adjust_edit_copy(APP_STATE *app, const EDIT_PARAMS *from);
/* The change path: hands a changed copy of the open edit to the develop
 * view with a change kind. */
void adjust_apply(APP_STATE *app, const EDIT_PARAMS *edit, int change_kind);
/* Seals the current undo run. */
void adjust_history_break(void);
/* Whether the open edit's last change was a press or drag on the row's
 * table slider (a double click's reset then joins the step its presses
 * made). */
int adjust_pressed_row(int row);
/* The left button is up (the panel's tick after every event): the next
 * press on a table slider opens a new undo step. */
void adjust_button_released(void);
/* The value kind (SLIDER_*) of region slider row 0..14 after its format:
 * a share moves as a fraction, stops as stops; signed outside the rows. */
int adjust_region_row_kind(int row);
/* "%s %s" of the row label and the value, or "%s relative" for the kelvin
 * row without a camera matrix; out of 96 bytes. */
void adjust_row_text(int row, double value, char out[96]);
/* The ending every panel slider with a default gets on its tooltip. */
const char *adjust_step_suffix(void);
/* Logs the Exposure slider's screen rectangle at debug level ("exposure
 * slider x y w h") while the panel shows it, and while the Plugins section
 * is open the plug-in list's ("plugin list <plug-in> for <target> x y w
 * h"), for the tests that drive the program with the pointer. */
void adjust_log_probe(APP_STATE *app);
/* The read-out of a row for a photograph that need not be open: matrix
 * whether it has a camera matrix (the automatic noise amounts), shot_temp
 * its as-shot temperature for an unset Temp (0 or less: the middle of the
 * range). */
double adjust_row_value_with(const EDIT_PARAMS *edit, int row, int matrix, double shot_temp);
/* Stores a slider value into the row's field or fields. */
void adjust_store_row(EDIT_PARAMS *edit, int row, double value);
/* The keyboard step of a value kind: the settings' when above 0, else the
 * kind's default. */
double adjust_kind_step(const APP_STATE *app, int kind);
/* The preset "Save", "Take" and "Delete snapshot" buttons. */
void adjust_save_preset(APP_STATE *app);
void adjust_take_snapshot(APP_STATE *app);
void adjust_delete_snapshot(APP_STATE *app);
/* "Save lens" and "Preview the model on a piece" (ui_adjust_rows.cpp). */
void adjust_save_lens(APP_STATE *app);
void adjust_preview_model(APP_STATE *app);
/* Asks a question through the panel's question hook or the confirmation
 * window (ui_adjust_actions.cpp). */
void adjust_ask(APP_STATE *app, const char *first, const char *second, const char *label,
                void (*confirm)(APP_STATE *app, void *user));
/* Lights the three auto-mode buttons from bits. */
void adjust_light_auto_buttons(int bits);
/* Empty callbacks of controls whose behaviour is not built yet. */
void adjust_no_click(int widget, void *user);
void adjust_no_select(int widget, int index, void *user);
void adjust_no_value(int widget, double value, void *user);
void adjust_no_toggle(int widget, int checked, void *user);
void adjust_no_list(int widget, int index, int selected, void *user);
void adjust_no_text(int widget, const char *text, void *user);

/* Whether the model runtime is there, as the panel's rows and region
 * buttons see it (the test hook, else the runtime itself). */
int adjust_runtime_available(void);
/* The periodic refresh of the Regions (regions 1) or Local section: the
 * list when its count changed, the controls when they show another region
 * or spot than the chosen one (a spot's also when its values moved). */
void adjust_refresh_local_lists(APP_STATE *app, int regions);
/* The region, spot and plug-in buttons of ui_adjust_on_action: 1 when the
 * widget was one of theirs. */
int adjust_region_action(APP_STATE *app, int widget);
int adjust_plugin_action(APP_STATE *app, int widget);
/* Gives the region sliders their ranges, defaults and tooltips. */
void adjust_build_region_sliders(APP_STATE *app);

#endif
