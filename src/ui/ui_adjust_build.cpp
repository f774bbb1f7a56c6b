/* ui_adjust_build: builds the adjustment panel once at start-up - the
 * "adjust" window, every control of its fifteen sections, the seventeen
 * buttons of the toolbar table (thirteen of them in the main window) - and
 * keeps the sections: their order, open and hidden states, and the keys and
 * titles the settings, develop keys and self test name them by.
 *
 * UI thread only. Sizes given at creation are temporary: the layout places
 * every widget before the panel is first shown. */
#include <cstdio>
#include <cstring>

#include "app/app_state.h"
#include "edit/edit_params.h"
#include "model/model.h"
#include "plugin/plugin_host.h"
#include "q_gui.h"
#include "q_gui_colorwheel.h"
#include "q_gui_curve.h"
#include "q_log.h"
#include "ui/ui_adjust_int.h"

// This is a macro rather than a function so that __FILE__ and __LINE__ name the place that
// reported the failure. Each message goes out at error level under the one tag ui_adjust_build,
// whichever build step it came from.
#define build_log(...) _q_log(LOG_ERR, __FILE__, "ui_adjust_build", __LINE__, __VA_ARGS__)

// The single panel instance shared by every function here. It starts zeroed as a static object,
// and zero could be read as a widget id, so nothing should hand out its ids before built is set;
// the accessors go through id_or_none for that reason.
ADJUST_PANEL adjust_panel;

// Rows are looked up by BTN_ index, and build_buttons stores each widget id at the same index in
// p.button, so the order here must match the BTN_ constants. Position also decides the window:
// rows up to and including BTN_RESET go into the host window, the later ones into the panel's own
// window. Moving a row across that boundary moves the button to the other window.
const ADJUST_BUTTON adjust_toolbar_buttons[BTN_COUNT] = {
    {"Turn L", "Turn a quarter counter clockwise"},
    {"Turn R", "Turn a quarter clockwise"},
    {"Mirror", "Mirror left to right"},
    {"Flip", "Mirror top to bottom"},
    {"Crop", "Drag a rectangle over the image to crop it"},
    {"Before", "Show the image as the camera shot it"},
    {"Compare", "Before and after: a split line to drag, then side by side, then off (Y). Lit while a comparison "
                "is on, and named after it. The before keeps the crop, turn and lens corrections so the two line up"},
    {"Fit", "Fit the whole photograph in the window"},
    {"1:1", "One screen pixel per image pixel"},
    {"Detach", "Give the photograph a window of its own, for a second screen"},
    {"Undo", "Step back one change"},
    {"Redo", "Step forward one change"},
    {"Reset", "Drop every adjustment on this image"},
    {"Auto exposure",
     "Set the black point and the exposure alone from what this photograph holds. The button stays lit until it "
     "is pressed again or Exposure or Black is moved; a copy of the settings carries it as the mode, worked out "
     "again on each frame it is pasted onto."},
    {"Pick white",
     "Then click something on the photograph that should be grey or white, and the white balance is set from it"},
    {"Auto adjust",
     "Set exposure, black point, highlights, shadows, contrast, vibrance and white balance from what this "
     "photograph holds, in one step to undo. The button stays lit until it is pressed again or one of those "
     "sliders is moved; a copy of the settings carries it as the mode, worked out again on each frame it is "
     "pasted onto."},
    {"AI Auto",
     "Red, green and blue curves proposed by SepLUT, a model trained on expert retouches, run on this computer; "
     "they land in the curve editor. The button stays lit until it is pressed again or the curves are changed; "
     "a copy of the settings carries it as the mode, worked out again on each frame it is pasted onto. It is "
     "offered once the model is fetched in View > Models..."},
};

// ---- empty callbacks of the controls whose behaviour comes later ----

void adjust_no_click(int, void *) {}
void adjust_no_select(int, int, void *) {}
void adjust_no_value(int, double, void *) {}
// The default callback of box(), as adjust_no_click is of button() and adjust_no_list of list(). A
// maker call that leaves its callback out therefore still passes the toolkit a real function
// instead of NULL.
void adjust_no_toggle(int, int, void *) {}
void adjust_no_list(int, int, int, void *) {}
void adjust_no_text(int, const char *, void *) {}

// ---- widget makers: -1 on failure ----

struct MAKER {
    // Handed to the toolkit as the user pointer of the controls the makers create, so the
    // callbacks get the application state back through their void pointer.
    APP_STATE *app;
    Q_GUI_CTX *ctx;
    // The window the next widgets are created in. It is -1 until the panel's window exists, and
    // build_buttons works on a copy with the host window here to place the toolbar.
    int win;
    // The UI scale, positive in the maker ui_adjust_build sets up. Heights are multiplied by it,
    // while the width of 100 passed by most makers is left unscaled, being only a placeholder
    // until the layout runs.
    float s;
};

// The height is given in unscaled units and multiplied by the scale here: the default 18 becomes
// 27 at a scale of 1.5. Callers pass plain numbers; scaling them first would apply the scale
// twice.
static int label(const MAKER &m, const char *text, float h = 18)
{
    return q_gui_add_label(m.ctx, m.win, text, 0, 0, 100, h * m.s, 0);
}

// Creates a slider without its own value readout. With with_default set, the starting value also
// becomes the value a reset returns to, so pass it only when the start is the neutral position;
// callers starting from a placeholder pass 0 and leave the default unset or set it themselves.
static int slider(const MAKER &m, double lo, double hi, double value, Q_GUI_VALUE_CB cb, const char *tip,
                  int with_default)
{
    int id = q_gui_add_slider(m.ctx, m.win, 0, 0, 100, 22 * m.s, lo, hi, value, 0, cb, m.app);
    if (id < 0) return -1;
    q_gui_slider_set_show_value(m.ctx, id, 0);
    if (with_default) q_gui_slider_set_default(m.ctx, id, value);
    char text[512];
    // The tip is cut at 240 bytes so that a long one cannot push the step suffix out of the 512
    // byte buffer. A NULL tip becomes an empty one, which leaves a tooltip made of the suffix
    // alone.
    snprintf(text, sizeof text, "%.240s%s", tip ? tip : "", adjust_step_suffix());
    q_gui_widget_set_tooltip(m.ctx, id, text);
    return id;
}

// Items may be NULL when n is 0, which makes an empty menu to be filled later. If one item cannot
// be added the whole menu counts as failed: an entry gone missing would shift the indices after
// it, and those indices are how the choices are told apart.
static int combo(const MAKER &m, const char *const *items, int n, Q_GUI_SELECT_CB cb, const char *tip)
{
    int id = q_gui_add_combobox(m.ctx, m.win, 0, 0, 100, 22 * m.s, cb, m.app);
    if (id < 0) return -1;
    for (int i = 0; i < n; i++)
        if (q_gui_combobox_add_item(m.ctx, id, items[i]) < 0) return -1;
    // An empty menu has no entry 0 to select, so whoever fills it later selects one, as
    // build_plugins does at its end.
    if (n > 0) q_gui_combobox_set_selected(m.ctx, id, 0);
    if (tip) q_gui_widget_set_tooltip(m.ctx, id, tip);
    return id;
}

// Returns the toolkit's id as it came, so a failure shows as a negative number. The tooltip is set
// only on a widget that exists, which lets callers create several buttons first and check them all
// in one condition.
static int button(const MAKER &m, const char *text, const char *tip, Q_GUI_CLICK_CB cb = adjust_no_click)
{
    int id = q_gui_add_button(m.ctx, m.win, text, 0, 0, 60 * m.s, 22 * m.s, 0, cb, m.app);
    if (id >= 0 && tip) q_gui_widget_set_tooltip(m.ctx, id, tip);
    return id;
}

static int box(const MAKER &m, const char *text, int checked, const char *tip, Q_GUI_TOGGLE_CB cb = adjust_no_toggle)
{
    int id = q_gui_add_checkbox(m.ctx, m.win, text, 0, 0, 100, 22 * m.s, checked, cb, m.app);
    if (id >= 0 && tip) q_gui_widget_set_tooltip(m.ctx, id, tip);
    return id;
}

// The capacity is passed on to the text area and differs per field, for example 47 for a snapshot
// name and 2078 for the keywords. The callback defaults to NULL: such a field reports no edits
// through this callback, and its text has to be read by id.
static int field(const MAKER &m, int multiline, size_t capacity, const char *placeholder, const char *tip,
                 float h = 22, Q_GUI_TEXT_CB cb = NULL)
{
    int id = q_gui_add_textarea(m.ctx, m.win, 0, 0, 100, h * m.s, multiline, capacity, cb, m.app);
    if (id < 0) return -1;
    if (placeholder) q_gui_textarea_set_placeholder(m.ctx, id, placeholder);
    if (tip) q_gui_widget_set_tooltip(m.ctx, id, tip);
    return id;
}

static int list(const MAKER &m, float h, const char *tip, Q_GUI_LISTBOX_CB cb = adjust_no_list)
{
    int id = q_gui_add_listbox(m.ctx, m.win, 0, 0, 100, h * m.s, 1, cb, m.app); /* single selection */
    if (id >= 0 && tip) q_gui_widget_set_tooltip(m.ctx, id, tip);
    return id;
}

// ---- the steps of the build ----

static int build_table_sliders(const MAKER &m, ADJUST_PANEL &p)
{
    // Label and slider share the row number i with adjust_sliders, and add_rows and
    // ui_adjust_slider_label_widget rely on the same numbering. A new adjustment row therefore
    // needs no code in this loop.
    for (int i = 0; i < ADJUST_SLIDER_COUNT; i++) {
        const ADJUST_SLIDER &r = adjust_sliders[i];
        p.slider_label[i] = label(m, r.label);
        // The slider starts at the row's minimum merely as a placeholder. The last argument is 0
        // because with_default would otherwise record that minimum as the reset value, which is
        // wrong for a row whose neutral point lies inside its range.
        p.slider[i] = slider(m, r.min, r.max, r.min, ui_adjust_slider_changed, r.tooltip, 0);
        if (p.slider_label[i] < 0 || p.slider[i] < 0) {
            build_log("cannot create the adjustment sliders");
            return -1;
        }
    }
    return 0;
}

// Creates the channel menu, the four colour wheels, the curve editor and the five levels sliders.
// The wheels and the levels are fixed arrays of 4 and 5 ids; the loops that add them to their
// sections and the range checks in ui_adjust_wheel and the levels accessors repeat those sizes and
// must change with them.
static int build_curve_and_wheels(const MAKER &m, ADJUST_PANEL &p)
{
    static const char *const channels[] = {"Channel: RGB", "Channel: Red", "Channel: Green", "Channel: Blue"};
    p.channel_combo = combo(m, channels, 4, ui_adjust_channel_chosen,
                            "Which channel the curve and the levels below it edit. The composite ones run before "
                            "the per channel ones, and the levels before the curves.");
    if (p.channel_combo < 0) return -1;
    static const char *const ranges[] = {"Shadows", "Midtones", "Highlights", "Global"};
    for (int k = 0; k < 4; k++) {
        p.wheel_label[k] = label(m, ranges[k]);
        p.wheel[k] = q_gui_colorwheel_new(m.ctx, m.win, 0, 0, 100, 100, ui_adjust_wheel_changed, m.app);
        // The colour function is given NULL as its user pointer, unlike the change callback, which
        // gets the application state. It must work from its other arguments and not dereference
        // that pointer.
        if (p.wheel[k] >= 0) q_gui_colorwheel_set_color_fn(m.ctx, p.wheel[k], ui_adjust_wheel_colour, NULL);
        if (p.wheel_label[k] < 0 || p.wheel[k] < 0) return -1;
        q_gui_widget_set_tooltip(m.ctx, p.wheel[k],
                                 "Drag the point towards the colour to give this range; the further out, the "
                                 "stronger. Right click puts it back in the centre.");
    }
    p.curve = q_gui_curve_new(m.ctx, m.win, 0, 0, 100, 180 * m.s, EDIT_MAX_CURVE_POINTS, ui_adjust_curve_changed, m.app);
    if (p.curve < 0) return -1;
    // The evaluator also gets NULL as its user pointer, while the backdrop set next gets the
    // application state. Keep the two apart when changing either signature.
    q_gui_curve_set_eval(m.ctx, p.curve, ui_adjust_curve_eval, NULL);
    q_gui_curve_set_backdrop(m.ctx, p.curve, ui_adjust_curve_backdrop, m.app);
    q_gui_curve_set_handle_radius(m.ctx, p.curve, 4 * m.s);
    q_gui_widget_set_tooltip(m.ctx, p.curve, "Click to add a point, drag to move one, right click to remove it");
    // Each row holds the range, the neutral value and the tip of one levels slider, in the order
    // black in, white in, middle, black out, white out. The values 0, 1, 0, 0, 1 map the full
    // input range onto the full output range with the middle unmoved, so the levels start out
    // changing nothing.
    static const struct {
        double lo, hi, v;
        const char *tip;
    } levels[5] = {
        {0, 1, 0, "What becomes black: everything this dark and darker"},
        {0, 1, 1, "What becomes white: everything this bright and brighter"},
        {-2, 2, 0, "The middle tones brighter or darker, leaving the ends where they are"},
        {0, 1, 0, "How dark black comes out, for a faded look or a print that cannot hold it"},
        {0, 1, 1, "How bright white comes out"},
    };
    for (int k = 0; k < 5; k++) {
        p.levels_label[k] = label(m, "");
        // Here the starting value really is the neutral one, so it is also set as the default: the
        // second slider, for example, resets to 1 and not to its minimum of 0.
        p.levels_slider[k] = slider(m, levels[k].lo, levels[k].hi, levels[k].v, ui_adjust_levels_changed, levels[k].tip, 1);
        if (p.levels_label[k] < 0 || p.levels_slider[k] < 0) return -1;
    }
    return 0;
}

// Creates all the toolbar table's buttons in one pass over both windows. It returns 0 even when a
// button fails; the negative id stays in p.button and ui_adjust_build checks the whole array
// afterwards, so that check must remain if this function is reused.
static int build_buttons(const MAKER &m, ADJUST_PANEL &p)
{
    // A copy of the maker that differs only in its window, so buttons in the host window share the
    // context, scale and callback data of those in the panel.
    MAKER host = m;
    host.win = p.host;
    for (int i = 0; i < BTN_COUNT; i++) {
        const MAKER &w = i <= BTN_RESET ? host : m;
        const ADJUST_BUTTON &b = adjust_toolbar_buttons[i];
        // These four are toggle buttons because they stay lit while their mode is on; the others
        // act once per press. All of them report to ui_adjust_on_action, so that function has to
        // tell them apart by widget id. A new button with a lasting state belongs in this
        // condition.
        if (i == BTN_COMPARE || i == BTN_AUTO_EXPOSURE || i == BTN_AUTO_ADJUST || i == BTN_AI_AUTO)
            p.button[i] = q_gui_add_toggle_button(w.ctx, w.win, b.label, 0, 0, 60 * m.s, 22 * m.s, 0, 0,
                                                  ui_adjust_on_action, m.app);
        else
            p.button[i] = q_gui_add_button(w.ctx, w.win, b.label, 0, 0, 60 * m.s, 22 * m.s, 0, ui_adjust_on_action,
                                           m.app);
        if (p.button[i] >= 0) q_gui_widget_set_tooltip(m.ctx, p.button[i], b.tooltip);
    }
    return 0;
}

// Creates the history, snapshot and preset controls along with the Planetary and stretch buttons.
// The ids are collected first and tested in two groups, so one log line covers a group and an
// early failure does not keep the rest of that group from being tried.
static int build_history_and_presets(const MAKER &m, ADJUST_PANEL &p)
{
    p.history_list = list(m, 220, "Every change since the photograph was opened, newest at the top. Click one to go "
                                  "back to it; the ones above stay until the next change",
                    ui_adjust_history_picked);
    p.snapshots_label = label(m, "Snapshots");
    p.snapshots_list =
        list(m, 110, "Edits kept by name. Click one to put the photograph back to it, as one undo step",
             ui_adjust_snapshot_picked);
    p.snapshot_name = field(m, 0, 47, "snapshot name", NULL);
    p.snapshot_take =
        button(m, "Take",
               "Keep the edit as it is now as a snapshot, under the name beside, in the photograph's sidecar",
               ui_adjust_on_action);
    p.snapshot_delete = button(m, "Delete snapshot", "Forget the snapshot selected above. The edit is not touched",
                               ui_adjust_on_action);
    if (p.history_list < 0 || p.snapshots_label < 0 || p.snapshots_list < 0 || p.snapshot_name < 0 ||
        p.snapshot_take < 0 || p.snapshot_delete < 0) {
        build_log("cannot create the history controls");
        return -1;
    }
    // Created empty on purpose: ui_adjust_build calls ui_adjust_fill_preset_list once the whole
    // panel stands, so the list of saved presets is read in one place only.
    p.presets_combo = combo(m, NULL, 0, ui_adjust_preset_chosen,
                            "Apply a saved look. The crop and rotation of this photograph are kept.");
    p.preset_name = field(m, 0, 63, "preset name", "What to call the preset");
    p.preset_save = button(m, "Save", "Save these adjustments as a preset", ui_adjust_on_action);
    p.planetary = button(m, "Planetary",
                         "Set the wavelets a stack of the Moon or a planet starts from: the finest layers boosted "
                         "and denoised, the coarse ones little. One undo step; every slider adjusts it after",
                         ui_adjust_on_action);
    p.stretch_auto = button(m, "Auto",
                            "Set the stretch from the picture: each channel's black just under its sky, which takes a "
                            "tint off, and the stretch that lifts the sky to a quarter of white. One undo step",
                            ui_adjust_on_action);
    if (p.presets_combo < 0 || p.preset_name < 0 || p.preset_save < 0 || p.planetary < 0 || p.stretch_auto < 0) {
        build_log("cannot create the preset controls");
        return -1;
    }
    return 0;
}

// Creates the menus for tone mapping, model noise reduction, clipped colours, camera profile and
// lens, with the controls that belong to them. The position of a string in each fixed list is what
// identifies the choice, so reordering the strings changes what an index means to the callbacks.
static int build_tone_and_colour_rows(const MAKER &m, ADJUST_PANEL &p)
{
    static const char *const tones[] = {"Tone: base curve", "Tone: sigmoid", "Tone: filmic"};
    p.tone_combo = combo(m, tones, 3, ui_adjust_tone_mapper_chosen,
                         "How recorded light becomes the picture. The base curve looks like the camera's own JPEG; "
                         "the sigmoid is the same in the middle and never clips white; filmic is flatter, keeping "
                         "five stops over middle grey and ten under. All three put middle grey in the same place.");
    if (p.tone_combo < 0) {
        build_log("cannot create the tone mapping menu");
        return -1;
    }
    const char *items[1 + ADJ_DENOISE_MODELS];
    // The items array points into these buffers, so they have to stay in scope until combo() has
    // added the entries. Writing the titles into one buffer reused by each pass would make every
    // entry point at the last title.
    char titles[ADJ_DENOISE_MODELS][128];
    int n = 0;
    items[n] = "Model noise reduction: off";
    // Scans the whole model store but keeps only noise reduction models, up to ADJ_DENOISE_MODELS.
    // The counter is p.denoise_count itself, so it must be 0 on entry; ui_adjust_build sees to
    // that after filling the panel with 0xff bytes.
    for (int i = 0; i < model_store_count() && p.denoise_count < ADJ_DENOISE_MODELS; i++) {
        const MODEL_INFO *row = model_store_at(i);
        if (!row || row->kind != MODEL_KIND_DENOISE) continue;
        // A model without a title is shown by its id. The name is cut at 100 bytes so that the
        // export mark always fits: 7 bytes for the prefix, 100 for the name and 9 for the mark
        // make 116, within the 128 of the buffer.
        snprintf(titles[p.denoise_count], sizeof titles[0], "Model: %.100s%s", row->title ? row->title : row->id,
                 model_denoise_in_preview(row->id) ? "" : " (export)");
        // Ids are stored without the leading "off" entry, so menu entry k belongs to denoise_ids[k
        // - 1]. If the store holds another kind of model and then two noise reduction models, the
        // menu shows off, first, second, and the ids sit at 0 and 1.
        snprintf(p.denoise_ids[p.denoise_count], sizeof p.denoise_ids[0], "%s", row->id);
        items[1 + p.denoise_count] = titles[p.denoise_count];
        p.denoise_count++;
    }
    // Entry 0 is always present, so the count is at least 1 and the menu has something to select
    // even when the store holds no noise reduction model.
    n = 1 + p.denoise_count;
    p.denoise_combo = combo(m, items, n, ui_adjust_denoise_model_chosen,
                            "Noise reduction by a model, on this computer (View > Models... fetches it). One marked "
                            "export is too slow for the view: it is applied on export, and Preview shows it on a "
                            "piece.");
    p.denoise_label = label(m, "Model strength 100%");
    p.denoise_slider = slider(m, 0, 100, 100, ui_adjust_denoise_strength_changed,
                              "How much of the model's result is used. Each model starts at its own strength", 1);
    p.denoise_preview = button(m, "Preview the model on a piece",
                               "For a model too slow to show while editing: a square of the photograph at the middle "
                               "of the view, before and after the model, as the export will make it. Takes a few "
                               "seconds.", ui_adjust_on_action);
    if (p.denoise_combo < 0 || p.denoise_label < 0 || p.denoise_slider < 0 || p.denoise_preview < 0) {
        build_log("cannot create the denoise model controls");
        return -1;
    }
    static const char *const clipped[] = {"Clipped colors: rebuild (inpaint opposed)", "Clipped colors: white (off)",
                                          "Clipped colors: rebuild (colour propagation)"};
    p.highlight_combo = combo(m, clipped, 3, ui_adjust_highlight_mode_chosen,
                              "What becomes of a colour the sensor could not hold: rebuilt from the channels that "
                              "were not clipped, or left plain white.");
    if (p.highlight_combo < 0) {
        build_log("cannot create the highlight reconstruction menu");
        return -1;
    }
    static const char *const profiles[] = {"Camera profile: automatic (camera matrix)",
                                            "Camera profile: camera matrix"};
    p.profile_combo = combo(m, profiles, 2, ui_adjust_camera_profile_chosen,
                            "How the camera's colours are turned into real ones. Automatic uses a DCP camera profile "
                            "made for this camera when one is installed or imported (Settings), and the camera matrix "
                            "otherwise. A DCP can also shift hues and saturations a matrix cannot.");
    p.look_box = box(m, "Look table", 1,
                     "Apply the DCP's look table, the rendering style its maker added on top of the colour itself. "
                     "Only some DCPs have one.", ui_adjust_profile_box_toggled);
    p.tone_curve_box = box(m, "Tone curve", 0,
                           "Use the DCP's own tone curve instead of this program's base curve. Adobe's profiles "
                           "carry a contrasty one; RawTherapee's none.", ui_adjust_profile_box_toggled);
    snprintf(p.profile_key, sizeof p.profile_key, "%s", "\x01"); /* no body has it: the first fill runs */
    if (p.profile_combo < 0 || p.look_box < 0 || p.tone_curve_box < 0) {
        build_log("cannot create the camera profile controls");
        return -1;
    }
    static const char *const lenses[] = {"Lens: no profile", "Lens: match automatically"};
    p.lens_combo = combo(m, lenses, 2, ui_adjust_lens_chosen,
                         "Where the lens correction comes from: nothing, whatever matches the lens in the file, or "
                         "one saved profile");
    p.lens_name = field(m, 0, 95, "lens profile name", "What to call the lens profile");
    p.lens_save = button(m, "Save lens", "Save these four sliders as a profile for this lens", ui_adjust_on_action);
    p.lens_label = label(m, "Profile: none");
    if (p.lens_combo < 0 || p.lens_name < 0 || p.lens_save < 0 || p.lens_label < 0) {
        build_log("cannot create the lens controls");
        return -1;
    }
    // Runs after the lens menu, name field, button and label have all been created, since a fill
    // may touch them. The panel's built flag is still 0 at this point, so a version of this call
    // that used the accessors below would get -1 from them.
    ui_adjust_fill_lens_list(m.app);
    return 0;
}

// Creates a fixed pool of controls for plugin settings and then lists the plugins that can be
// chosen. Widgets are made once at start-up, so the pool sizes ADJ_PLUGIN_SLIDERS,
// ADJ_PLUGIN_TEXTS and ADJ_PLUGIN_COLOURS bound how many controls exist for any one plugin. Labels
// start empty, as no plugin's settings are known here.
static int build_plugins(const MAKER &m, ADJUST_PANEL &p)
{
    p.plugin_combo =
        combo(m, NULL, 0, ui_adjust_plugin_chosen, "Which plugin to set up. The manager under View decides which ones are "
                                            "offered here.");
    // If the menu failed the toggle is not attempted, and -1 is stored so that the check below
    // covers both with one message.
    p.plugin_off = p.plugin_combo < 0 ? -1
                                      : q_gui_add_toggle_button(m.ctx, m.win, "Off", 0, 0, 80 * m.s, 22 * m.s, 0, 0,
                                                                ui_adjust_on_action, m.app);
    if (p.plugin_combo < 0 || p.plugin_off < 0) {
        build_log("cannot create the plugin controls");
        return -1;
    }
    p.plugin_instance_combo = combo(m, NULL, 0, ui_adjust_plugin_instance_chosen,
                                    "Which one of them to set up: each has its own settings and its own handle on the "
                                    "photograph");
    p.plugin_add = button(m, "Add another", "Another one on this photograph, with settings of its own",
                          ui_adjust_plugin_instance_button);
    p.plugin_remove = button(m, "Remove",
                             "Take the one shown off, with its settings; the last one is put back to its starting "
                             "settings instead",
                             ui_adjust_plugin_instance_button);
    if (p.plugin_instance_combo < 0 || p.plugin_add < 0 || p.plugin_remove < 0) {
        build_log("cannot create the plugin instance controls");
        return -1;
    }
    static const char *const targets[] = {"This photograph", "The export, every photograph"};
    p.plugin_target = combo(m, targets, 2, ui_adjust_plugin_target_chosen,
                            "Set up this photograph's own mark, or the export's, which goes on every photograph the "
                            "export dialog writes and is saved with its preset");
    p.plugin_marks_box = box(m, "Show the export's watermarks", 0,
                             "Lay the export's watermarks over the photograph, outlined in amber, as the export will; "
                             "drag one to move it in the export's settings",
                             ui_adjust_export_marks_toggled);
    if (p.plugin_target < 0 || p.plugin_marks_box < 0) {
        build_log("cannot create the plugin target controls");
        return -1;
    }
    // Each slot gets a label, a slider and a checkbox. The slider is made directly, not through
    // slider(), so it carries no tooltip or step suffix and no reset value; its range of 0 to 1 is
    // a placeholder, as the range depends on the plugin's setting.
    for (int k = 0; k < ADJ_PLUGIN_SLIDERS; k++) {
        p.plugin_label[k] = label(m, "");
        p.plugin_slider[k] = q_gui_add_slider(m.ctx, m.win, 0, 0, 100, 22 * m.s, 0, 1, 0, 0, ui_adjust_plugin_slider_changed, m.app);
        if (p.plugin_label[k] < 0 || p.plugin_slider[k] < 0) {
            build_log("cannot create the plugin sliders");
            return -1;
        }
        q_gui_slider_set_show_value(m.ctx, p.plugin_slider[k], 0);
        p.plugin_box[k] = box(m, "", 0, NULL, ui_adjust_plugin_box_toggled);
        if (p.plugin_box[k] < 0) {
            build_log("cannot create the plugin boxes");
            return -1;
        }
    }
    // Every text slot has a single line field, a taller multiline field and a font menu, all
    // created up front. Both fields hold the same 511 and report to the same callback, so that
    // callback has to find the slot from the widget id in either array.
    for (int k = 0; k < ADJ_PLUGIN_TEXTS; k++) {
        p.text_label[k] = label(m, "");
        p.text_field[k] = field(m, 0, 511, NULL, NULL, 22, ui_adjust_plugin_text_changed);
        p.text_multi[k] = field(m, 1, 511, NULL, NULL, 60, ui_adjust_plugin_text_changed);
        p.text_font[k] = combo(m, NULL, 0, ui_adjust_plugin_font_chosen,
                               "The fonts found in this program's folder and the system's; the field under it takes "
                               "any other file");
        if (p.text_label[k] < 0 || p.text_field[k] < 0 || p.text_multi[k] < 0 || p.text_font[k] < 0) {
            build_log("cannot create the plugin text fields");
            return -1;
        }
    }
    // One colour row is a label, a swatch drawn by ui_adjust_draw_swatch and three buttons. The
    // three buttons and Add colour share one callback, so the widget id is the only thing that
    // separates naming, picking, removing and adding.
    for (int k = 0; k < ADJ_PLUGIN_COLOURS; k++) {
        p.colour_label[k] = label(m, "");
        p.colour_swatch[k] = q_gui_add_custom(m.ctx, m.win, 0, 0, 22 * m.s, 22 * m.s, ui_adjust_draw_swatch, m.app);
        p.colour_name[k] = button(m, "", NULL, ui_adjust_plugin_colour_button);
        p.colour_pick[k] = button(m, "Pick",
                                  "Take this colour from the photograph: press, then click it. The photograph is shown "
                                  "without the plugin meanwhile. Escape gives up.",
                                  ui_adjust_plugin_colour_button);
        p.colour_remove[k] = button(m, "Remove", "Take this colour out of the list", ui_adjust_plugin_colour_button);
        if (p.colour_label[k] < 0 || p.colour_swatch[k] < 0 || p.colour_name[k] < 0 || p.colour_pick[k] < 0 ||
            p.colour_remove[k] < 0) {
            build_log("cannot create the plugin colour rows");
            return -1;
        }
    }
    p.colour_add = button(m, "Add colour",
                          "Add a colour to the list, then click it on the photograph, or choose it with the button "
                          "that names it",
                          ui_adjust_plugin_colour_button);
    if (p.colour_add < 0) {
        build_log("cannot create the plugin colour rows");
        return -1;
    }
    int n = 0;
    // Only entries that are usable, enabled and have a descriptor are offered, and the descriptor
    // has to be tested before its name is read. The limit of 32 keeps the writes into
    // plugin_choice bounded; raising it means enlarging that array as well.
    for (int i = 0; i < plugin_host_count() && n < 32; i++) {
        const PLUGIN_HOST_ENTRY *e = plugin_host_entry(i);
        if (!e || !e->usable || !e->enabled || !e->descriptor) continue;
        if (q_gui_combobox_add_item(m.ctx, p.plugin_combo, e->descriptor->name) < 0) return -1;
        // Maps a menu position to an index in the plugin host, which differ once an entry is
        // skipped. With entries 0 and 2 enabled and 1 disabled, the menu has two lines and
        // plugin_choice holds 0 and 2.
        p.plugin_choice[n++] = i;
    }
    // With nothing to offer the menu still gets one line, and its choice is -1, which no host
    // index can be. Code reading plugin_choice has to treat a negative number as no plugin.
    if (n == 0) {
        q_gui_combobox_add_item(m.ctx, p.plugin_combo, "No plugins");
        p.plugin_choice[0] = -1;
    }
    q_gui_combobox_set_selected(m.ctx, p.plugin_combo, 0);
    return 0;
}

// Creates the read-only information lines, the button for all tags and the editable metadata
// fields. Labels 0 and 13 are singled out by number for their way of shortening text, so inserting
// a line among the information labels means adjusting those two indices.
static int build_info(const MAKER &m, ADJUST_PANEL &p)
{
    for (int k = 0; k < ADJ_INFO_LABELS; k++)
        if ((p.info_label[k] = label(m, "")) < 0) return -1;
    /* a camera's long file name gives way in its middle, where the panel
     * is narrow, keeping its date and its frame number; its hint holds it
     * whole */
    q_gui_label_set_ellipsis_mode(m.ctx, p.info_label[0], Q_GUI_FIT_MIDDLE);
    /* the colour line's longer words end in "..." where the panel is
     * narrow, its hint holding them whole */
    q_gui_label_set_ellipsis_mode(m.ctx, p.info_label[13], Q_GUI_FIT_MESSAGE);
    p.all_tags = button(m, "All tags...", "Every EXIF, GPS and XMP tag this file carries, in a window of its own",
                        ui_adjust_on_action);
    // Row k becomes p.meta[k], while other code reads the array through the META_ names, so the
    // rows must follow the order of those constants. The keyword row must sit at META_KEYWORDS,
    // for example, or the suggestions set at the end would be attached to another field.
    static const struct {
        int multiline;
        size_t capacity;
        const char *placeholder, *tip;
    } fields[ADJ_META_FIELDS] = {
        {0, 255, "title", "A short name for this photograph"},
        {1, 1023, "what this is a photograph of", "A sentence or two. Searched along with the keywords."},
        {0, 2078, "keywords, separated by commas",
         "Words to find this photograph by later. Commas between them; case does not matter."},
        {0, 255, "place: a street, a landmark",
         "Where it was taken within the city: a street, a landmark, a beach. The search box finds it."},
        {0, 255, "city", "The city it was taken in. The search box finds it."},
        {0, 255, "state, province or region", "The state, province or region. The search box finds it."},
        {0, 255, "country", "The country. The search box finds it."},
        {0, 255, "who took it", "Who took it. An export falls back to what the camera recorded when this is empty."},
        {0, 255, "copyright", "The rights line, written into exported files"},
        {0, 31, "taken, YYYY-MM-DD HH:MM:SS",
         "When it was taken, as the camera's clock read it. Change it to correct a camera clock that was wrong; empty "
         "it to go back to the camera's time. The file itself is never changed."},
    };
    // Failures are gathered in ok instead of returning at once, so all fields are attempted and a
    // single message reports the group.
    int ok = p.all_tags >= 0;
    for (int k = 0; k < ADJ_META_FIELDS; k++) {
        p.meta[k] = field(m, fields[k].multiline, fields[k].capacity, fields[k].placeholder, fields[k].tip,
                          fields[k].multiline ? 60 : 22);
        if (p.meta[k] < 0) ok = 0;
    }
    if (!ok) {
        build_log("cannot create the metadata fields");
        return -1;
    }
    // The comma is the separator between words, matching what the field's placeholder asks for, so
    // suggestions apply to the word being typed and not to the whole line. This needs a valid
    // field, hence its place after the check.
    q_gui_textarea_set_suggest(m.ctx, p.meta[META_KEYWORDS], ui_adjust_keyword_suggest, ",", m.app);
    return 0;
}

// Creates the controls for spot corrections, for regions and their brush, and the two sets of
// selective colour sliders. The variable ok is reused from group to group and is set afresh at the
// start of each, so a new group has to reset it too.
static int build_local_and_regions(const MAKER &m, ADJUST_PANEL &p)
{
    static const char *const kinds[] = {"Blemish", "Heal", "Clone", "Red eye"};
    p.spot_combo = combo(m, kinds, 4, ui_adjust_spot_kind_chosen,
                         "What a click on the photograph makes: a blemish healed from clean frame nearby, a patch you "
                         "place, a copy, or a red eye");
    if (p.spot_combo < 0) return -1;
    for (int k = 0; k < 3; k++)
        if ((p.spot_label[k] = label(m, "")) < 0) return -1;
    // A throwaway spot, initialised only to read its radius, feather and opacity. Taking the
    // sliders' reset values from edit_spot_init keeps them equal to what a new correction starts
    // with, even if those numbers change there.
    EDIT_SPOT spot;
    edit_spot_init(&spot, EDIT_SPOT_SPOT);
    static const char *const spot_tips[] = {"How much of the frame the correction covers",
                                            "How much of the edge is soft. A hard edge shows as a ring.",
                                            "How much of the correction to apply"};
    // Minimum, maximum and starting value for size, feather and opacity. The starting values are
    // separate from the reset values: the slider is made with with_default 0 and then given
    // spot_default, so the two sources never overwrite each other.
    const double spot_range[3][3] = {{0.005, 1, 0.05}, {0, 1, 0.5}, {0, 1, 1.0}};
    const double spot_default[3] = {spot.radius, spot.feather, spot.opacity};
    int ok = 1;
    for (int k = 0; k < 3; k++) {
        p.spot_slider[k] =
            slider(m, spot_range[k][0], spot_range[k][1], spot_range[k][2], ui_adjust_spot_slider_changed, spot_tips[k], 0);
        if (p.spot_slider[k] < 0) ok = 0;
        else q_gui_slider_set_default(m.ctx, p.spot_slider[k], spot_default[k]);
    }
    p.spot_list =
        list(m, 110, "The corrections on this photograph, in the order they were made. Pick one to change it.",
             ui_adjust_spot_picked);
    p.spot_remove = button(m, "Remove", "Take the selected correction off this photograph", ui_adjust_on_action);
    p.spot_onoff = button(m, "On/off", "Stop applying the selected correction, without losing it", ui_adjust_on_action);
    p.spot_mask = button(m, "Show mask",
                         "Show where the corrections act, in red, and where they copy from, in blue, instead of what "
                         "they do",
                         ui_adjust_on_action);
    if (!ok || p.spot_list < 0 || p.spot_remove < 0 || p.spot_onoff < 0 || p.spot_mask < 0) {
        build_log("cannot create the local correction controls");
        return -1;
    }
    // The position in this table is the index in p.region_new, and ui_adjust_region_widget exposes
    // the first three by number. Add new kinds at the end, and widen region_new and the loops that
    // run to 6 along with the table.
    static const ADJUST_BUTTON news[6] = {
        {"Graduated", "A new graduated filter: full at one end, fading to nothing at the other. Drag its two ends on "
                      "the photograph."},
        {"Radial", "A new ellipse, full inside and fading out through its soft edge. Drag its centre and its handles "
                   "on the photograph."},
        {"Brush", "A new painted region. Paint it on the photograph; erase with the right button."},
        {"Subject", "A new region over the photograph's subject, found by a model (View > Models...). It takes a few "
                    "seconds the first time for each photograph."},
        {"Sky", "A new region over the sky, found by a model (View > Models...)."},
        {"Background", "A new region over everything but the subject: the subject's mask turned over."},
    };
    for (int k = 0; k < 6; k++)
        if ((p.region_new[k] = button(m, news[k].label, news[k].tooltip, ui_adjust_on_action)) < 0) return -1;
    p.region_list = list(m, 110, "The regions on this photograph, in the order they apply. Make one with a button "
                                 "above, then pick it to adjust it.",
                         ui_adjust_region_picked);
    ok = p.region_list >= 0;
    // Labels and tips are empty here and every slider has the same range of -100 to 100 with 0 as
    // its default. adjust_build_region_sliders is called at the end of the build, once all of
    // these widgets exist.
    for (int k = 0; k < ADJ_REGION_SLIDERS; k++) {
        p.region_label[k] = label(m, "");
        p.region_slider[k] = slider(m, -100, 100, 0, ui_adjust_region_slider_changed, "", 1);
        if (p.region_label[k] < 0 || p.region_slider[k] < 0) return -1;
    }
    p.region_invert = button(m, "Invert", "Apply the selected region outside its mask instead of inside", ui_adjust_on_action);
    p.region_onoff = button(m, "On/off", "Stop applying the selected region, without losing it", ui_adjust_on_action);
    p.region_remove = button(m, "Remove", "Take the selected region off this photograph", ui_adjust_on_action);
    for (int k = 0; k < 2; k++)
        if ((p.brush_label[k] = label(m, "")) < 0) return -1;
    // The size is a share of the frame, not a number of pixels, so the start of 0.08 means eight
    // hundredths of the frame whatever the photograph's resolution. The lower limit of 0.005 keeps
    // the brush from shrinking to nothing.
    p.brush_slider[0] = slider(m, 0.005, 0.5, 0.08, ui_adjust_brush_changed,
                               "How large the brush paints, as a share of the frame", 1);
    p.brush_slider[1] = slider(m, 0.05, 1, 0.5, ui_adjust_brush_changed,
                               "How much one pass paints or erases; go over a place again for more", 1);
    p.region_mask = button(m, "Show mask", "Show where the selected region acts, in red, instead of what it does",
                           ui_adjust_on_action);
    p.region_pick = button(m, "Pick colour",
                           "Then click the photograph: the region keeps to that colour and the ones near it, as far as "
                           "Colour range says. Show mask to see what it takes",
                           ui_adjust_on_action);
    p.region_nocolour = button(m, "No colour", "Stop limiting the selected region to a colour", ui_adjust_on_action);
    if (!ok || p.region_invert < 0 || p.region_onoff < 0 || p.region_remove < 0 || p.brush_slider[0] < 0 ||
        p.brush_slider[1] < 0 || p.region_mask < 0 || p.region_pick < 0 || p.region_nocolour < 0) {
        build_log("cannot create the region controls");
        return -1;
    }
    static const char *const bands[] = {"Reds", "Oranges", "Yellows", "Greens", "Aquas", "Blues", "Purples",
                                        "Magentas"};
    static const char *const words[] = {"over the whole photograph", "inside the selected region"};
    static const char *const hsl_tips[] = {"Turn these colours towards their neighbours round the wheel",
                                           "These colours stronger, or weaker down to grey",
                                           "These colours brighter or darker; greys are never touched"};
    // Set 0 works on the whole photograph and ends up in the Colour section; set 1 works on the
    // selected region and ends up in Regions. Both use the same callbacks, which have to recognise
    // the set from the widget id.
    for (int g = 0; g < 2; g++) {
        // The longer of the two tips is 46 characters of lead and 26 of ending, 72 in all, so 128
        // leaves room; snprintf would cut a longer wording rather than overrun.
        char tip[128];
        snprintf(tip, sizeof tip, "Which colours the three sliders below change, %s", words[g]);
        p.hsl_combo[g] = combo(m, bands, 8, ui_adjust_hsl_band_chosen, tip);
        ok = p.hsl_combo[g] >= 0;
        // Testing ok in the loop condition stops at the first failure, so the result of an earlier
        // slider cannot be overwritten by a later success.
        for (int k = 0; ok && k < 3; k++) {
            p.hsl_label[g][k] = label(m, "");
            p.hsl_slider[g][k] = slider(m, -100, 100, 0, ui_adjust_hsl_slider_changed, hsl_tips[k], 1);
            ok = p.hsl_label[g][k] >= 0 && p.hsl_slider[g][k] >= 0;
        }
        if (!ok) {
            build_log("cannot create the selective colour controls");
            return -1;
        }
    }
    return 0;
}

// ---- sections ----

static void add_member(ADJUST_PANEL &p, int section, int widget)
{
    // A widget that was never created is skipped in silence, because the build steps have already
    // reported it. A refusal by the section list is logged but does not stop the build, leaving
    // the widget outside its section.
    if (widget < 0) return;
    if (q_gui_sectionlist_add_widget(p.sections, section, widget) != 0)
        build_log("the %s section could not take widget %d", adjust_section_titles[section], widget);
}

// Walks the whole slider table and adds the rows that belong to the given section, in table order.
// A few widgets are tied to particular rows: the tone menu goes before contrast, the four wheels
// before the shadows luminance row and the clipped colours menu after temperature. Being tied to
// the row and not the section, they follow it if its section changes.
static void add_rows(ADJUST_PANEL &p, int section)
{
    for (int i = 0; i < ADJUST_SLIDER_COUNT; i++) {
        if (adjust_sliders[i].section != section) continue;
        if (i == ROW_TONE_CONTRAST) add_member(p, section, p.tone_combo);
        if (i == ROW_SHADOWS_LUMINANCE)
            for (int k = 0; k < 4; k++) {
                add_member(p, section, p.wheel_label[k]);
                add_member(p, section, p.wheel[k]);
            }
        add_member(p, section, p.slider_label[i]);
        add_member(p, section, p.slider[i]);
        if (i == ROW_TEMP) add_member(p, section, p.highlight_combo);
    }
}

// Creates the section list and shares out the widgets that earlier steps made. It has to run after
// all of them, because add_member ignores negative ids and a widget created later would simply be
// missing from its section. Each section is filled in three parts: controls at its head, its rows
// from the slider table, then the rest.
static int build_sections(APP_STATE *app, ADJUST_PANEL &p)
{
    // A scale that is zero or negative is taken as 1, the same rule ui_adjust_build uses for its
    // maker, so headers and widgets agree in size.
    const float s = app->ui_scale > 0 ? app->ui_scale : 1;
    p.sections = q_gui_sectionlist_create(app->gui, p.window, 8 * s, 8 * s, 100, 22 * s, 4 * s, ui_adjust_section_clicked, app);
    if (!p.sections) {
        build_log("cannot create the panel's section list");
        return -1;
    }
    for (int i = 0; i < ADJUST_SECTION_COUNT; i++) {
        // The index the list returns must equal i, because everything else addresses sections by
        // their ADJ_ number; any other result ends the build. The last argument is the collapsed
        // state, the inverse of the open bit: with open_sections 5, which is bits 0 and 2,
        // sections 0 and 2 start open and section 1 starts collapsed.
        if (q_gui_sectionlist_add_section(p.sections, adjust_section_titles[i], 0, !(p.open_sections & (1 << i))) !=
            i) {
            build_log("cannot add the %s section", adjust_section_titles[i]);
            return -1;
        }
        switch (i) { /* heads */
        case ADJ_COLOUR:
            add_member(p, i, p.profile_combo);
            add_member(p, i, p.look_box);
            add_member(p, i, p.tone_curve_box);
            break;
        case ADJ_WAVELETS: add_member(p, i, p.planetary); break;
        case ADJ_STRETCH: add_member(p, i, p.stretch_auto); break;
        default: break;
        }
        add_rows(p, i);
        switch (i) { /* tails */
        case ADJ_BASIC:
            // These four toolbar table buttons live in the panel's window and so can join a
            // section. The ones up to BTN_RESET are in the host window and are deliberately in
            // none.
            add_member(p, i, p.button[BTN_AUTO_ADJUST]);
            add_member(p, i, p.button[BTN_AI_AUTO]);
            add_member(p, i, p.button[BTN_AUTO_EXPOSURE]);
            add_member(p, i, p.button[BTN_PICK_WHITE]);
            break;
        case ADJ_CURVE:
            add_member(p, i, p.channel_combo);
            add_member(p, i, p.curve);
            for (int k = 0; k < 5; k++) {
                add_member(p, i, p.levels_label[k]);
                add_member(p, i, p.levels_slider[k]);
            }
            break;
        case ADJ_COLOUR:
            add_member(p, i, p.hsl_combo[0]);
            for (int k = 0; k < 3; k++) {
                add_member(p, i, p.hsl_label[0][k]);
                add_member(p, i, p.hsl_slider[0][k]);
            }
            break;
        case ADJ_DETAIL:
            add_member(p, i, p.denoise_combo);
            add_member(p, i, p.denoise_label);
            add_member(p, i, p.denoise_slider);
            add_member(p, i, p.denoise_preview);
            break;
        case ADJ_OPTICS:
            add_member(p, i, p.lens_combo);
            add_member(p, i, p.lens_label);
            add_member(p, i, p.lens_name);
            add_member(p, i, p.lens_save);
            break;
        case ADJ_LOCAL:
            add_member(p, i, p.spot_combo);
            for (int k = 0; k < 3; k++) add_member(p, i, p.spot_label[k]);
            for (int k = 0; k < 3; k++) add_member(p, i, p.spot_slider[k]);
            add_member(p, i, p.spot_list);
            add_member(p, i, p.spot_remove);
            add_member(p, i, p.spot_onoff);
            add_member(p, i, p.spot_mask);
            break;
        case ADJ_REGIONS:
            add_member(p, i, p.hsl_combo[1]);
            for (int k = 0; k < 3; k++) {
                add_member(p, i, p.hsl_label[1][k]);
                add_member(p, i, p.hsl_slider[1][k]);
            }
            for (int k = 0; k < 6; k++) add_member(p, i, p.region_new[k]);
            add_member(p, i, p.region_list);
            for (int k = 0; k < ADJ_REGION_SLIDERS; k++) {
                add_member(p, i, p.region_label[k]);
                add_member(p, i, p.region_slider[k]);
            }
            add_member(p, i, p.region_invert);
            add_member(p, i, p.region_onoff);
            add_member(p, i, p.region_remove);
            for (int k = 0; k < 2; k++) {
                add_member(p, i, p.brush_label[k]);
                add_member(p, i, p.brush_slider[k]);
            }
            add_member(p, i, p.region_mask);
            add_member(p, i, p.region_pick);
            add_member(p, i, p.region_nocolour);
            break;
        case ADJ_PRESETS:
            add_member(p, i, p.presets_combo);
            add_member(p, i, p.preset_name);
            add_member(p, i, p.preset_save);
            break;
        case ADJ_INFO:
            for (int k = 0; k < ADJ_INFO_LABELS; k++) add_member(p, i, p.info_label[k]);
            add_member(p, i, p.all_tags);
            // The time taken is added by itself, ahead of the others, so the loop below must stop
            // at META_COPYRIGHT; extending it over META_TAKEN would add the same widget twice.
            add_member(p, i, p.meta[META_TAKEN]);
            for (int k = META_TITLE; k <= META_COPYRIGHT; k++) add_member(p, i, p.meta[k]);
            break;
        case ADJ_PLUGINS:
            add_member(p, i, p.plugin_combo);
            add_member(p, i, p.plugin_off);
            add_member(p, i, p.plugin_target);
            add_member(p, i, p.plugin_marks_box);
            add_member(p, i, p.plugin_instance_combo);
            add_member(p, i, p.plugin_add);
            add_member(p, i, p.plugin_remove);
            for (int k = 0; k < ADJ_PLUGIN_TEXTS; k++) {
                add_member(p, i, p.text_label[k]);
                add_member(p, i, p.text_font[k]);
                add_member(p, i, p.text_field[k]);
                add_member(p, i, p.text_multi[k]);
            }
            for (int k = 0; k < ADJ_PLUGIN_COLOURS; k++) {
                add_member(p, i, p.colour_label[k]);
                add_member(p, i, p.colour_swatch[k]);
                add_member(p, i, p.colour_name[k]);
                add_member(p, i, p.colour_pick[k]);
                add_member(p, i, p.colour_remove[k]);
            }
            add_member(p, i, p.colour_add);
            for (int k = 0; k < ADJ_PLUGIN_SLIDERS; k++) {
                add_member(p, i, p.plugin_label[k]);
                add_member(p, i, p.plugin_slider[k]);
                add_member(p, i, p.plugin_box[k]);
            }
            break;
        case ADJ_HISTORY:
            add_member(p, i, p.history_list);
            add_member(p, i, p.snapshots_label);
            add_member(p, i, p.snapshots_list);
            add_member(p, i, p.snapshot_name);
            add_member(p, i, p.snapshot_take);
            add_member(p, i, p.snapshot_delete);
            break;
        default: break;
        }
    }
    return 0;
}

/* Orders and hides the sections after the settings. */
static void order_sections(APP_STATE *app)
{
    ADJUST_PANEL &p = adjust_panel;
    int order[ADJUST_SECTION_COUNT];
    // The parser appends whatever sections the setting leaves out, so with this capacity n always
    // equals ADJUST_SECTION_COUNT and the list receives a complete order, even from a setting that
    // names only some sections or none.
    int n = ui_adjust_parse_section_order(app->settings.panel_order, order, ADJUST_SECTION_COUNT);
    q_gui_sectionlist_set_order(p.sections, order, n);
    // Bit i of panel_hidden hides section i: a value of 6 hides sections 1 and 2. The bit is
    // written for shown sections too, so a section hidden before reappears when its bit is
    // cleared.
    for (int i = 0; i < ADJUST_SECTION_COUNT; i++)
        q_gui_sectionlist_set_hidden(p.sections, i, (app->settings.panel_hidden >> i) & 1);
    app->relayout = 1;
}

// Builds everything and returns 0, or -1 after the first failing step. It works once: p.app is set
// early, so after a failure part way through, a second call is refused until _ui_adjust_forget has
// run, whereas a call refused for a missing GUI context leaves the panel untouched and may be
// repeated. The host window must already exist, since the toolbar is created in it.
int ui_adjust_build(APP_STATE *app, int host_window)
{
    if (adjust_panel.built || adjust_panel.app) {
        build_log("ui_adjust_build called twice");
        return -1;
    }
    if (!app || !app->gui) {
        build_log("cannot build the adjustment panel without a GUI context");
        return -1;
    }
    ADJUST_PANEL &p = adjust_panel;
    // The fill touches every field, not just the ids: floats become NaN and pointers all ones.
    // Each field that is not an id therefore needs its own starting value in the list below, and a
    // new such field must be added there.
    memset(&p, 0xff, sizeof p); /* every widget id -1 */
    p.built = 0;
    // Must be cleared before anything can fail, since _ui_adjust_forget frees the section list
    // whenever this pointer is not NULL, and the fill has just made it non-NULL.
    p.sections = NULL;
    p.app = app;
    p.host = host_window;
    // Read from the settings before build_sections, which derives each section's initial collapsed
    // state from these bits.
    p.open_sections = app->settings.panel_sections;
    p.denoise_count = 0;
    memset(p.denoise_ids, 0, sizeof p.denoise_ids);
    p.profile_count = 0;
    p.taken_text[0] = 0;
    p.colour_rows_shown = 0;
    p.plugin_instance = 0;
    p.plugin_target_value = 0;
    p.reveal_plugins = 0;
    p.region_class = 0;
    p.refreshing = 0;
    p.shown = 0;
    p.toolbar_shown = 0;
    p.tone_seen = 0;
    for (float &v : p.toolbar) v = 0;
    for (float &v : p.rect) v = 0;
    p.act_on_open = 0;
    memset(p.history_labels, 0, sizeof p.history_labels);
    memset(p.history_hashes, 0, sizeof p.history_hashes);
    p.history_shown = 0;
    p.history_changes = 0;
    p.history_count = 0;
    p.snapshot_key[0] = 0;
    // No real count is negative, so -1 cannot be mistaken for one already seen, not even for a
    // photograph with zero spots or regions.
    p.spot_count_seen = p.region_count_seen = -1;
    p.region_controls_shown = p.spot_controls_shown = -2;

    MAKER m = {app, app->gui, -1, app->ui_scale > 0 ? app->ui_scale : 1};
    p.window = q_gui_add_window(app->gui, "adjust", 0, 0, 100, 100);
    if (p.window < 0) {
        build_log("cannot create the adjustment panel's window");
        return -1;
    }
    m.win = p.window;
    q_gui_window_set_flags(app->gui, p.window, 0x8D0);
    q_gui_window_set_zorder(app->gui, p.window, Q_GUI_ZORDER_FIXED, 0);

    if (build_table_sliders(m, p) || build_curve_and_wheels(m, p)) return -1;
    // The result is not tested because this step always returns 0; the loop over p.button further
    // down does the checking.
    build_buttons(m, p);
    if (build_history_and_presets(m, p) || build_tone_and_colour_rows(m, p) || build_plugins(m, p) ||
        build_info(m, p) || build_local_and_regions(m, p))
        return -1;
    for (int i = 0; i < BTN_COUNT; i++)
        if (p.button[i] < 0) {
            build_log("cannot create the button row");
            return -1;
        }
    // Reached only when every widget step has succeeded, so the sections are filled from complete
    // arrays. The order and hidden states come after it because they apply to sections that must
    // already exist.
    if (build_sections(app, p)) return -1;
    order_sections(app);
    // The panel starts out closed, matching p.shown being 0, and ui_adjust_show opens it.
    q_gui_close_window(app->gui, p.window);
    // The host window stays open, so closing the panel's window does not hide the buttons placed
    // there. They are hidden one by one, here and in the next loop for undo, redo and reset.
    for (int i = 0; i < ADJUST_TOOLBAR_COUNT; i++) q_gui_widget_set_visible(app->gui, p.button[i], 0);
    for (int i = BTN_UNDO; i <= BTN_RESET; i++) q_gui_widget_set_visible(app->gui, p.button[i], 0);
    // Set only when all widgets exist, and before the calls below, because from this point the
    // accessors return real ids and the functions that test built do their work.
    p.built = 1;
    ui_adjust_update_compare_button(app);
    ui_adjust_apply_steps(app);
    ui_adjust_fill_preset_list(app);
    adjust_build_region_sliders(app);
    ui_adjust_refresh_plugin(app);
    return 0;
}

// ---- accessors ----

int ui_adjust_window(void)
{
    return adjust_panel.built ? adjust_panel.window : -1;
}

// Opens or closes the panel's window and records the state. A call before the build changes only
// p.shown, and the build then sets that back to 0, so it has to be repeated afterwards for the
// panel to appear.
void ui_adjust_show(APP_STATE *app, int shown)
{
    ADJUST_PANEL &p = adjust_panel;
    p.shown = shown != 0;
    if (!p.built || !app || !app->gui) return;
    if (p.shown) q_gui_open_window(app->gui, p.window);
    else q_gui_close_window(app->gui, p.window);
    // Undo, redo and reset belong to the host window, so they do not follow the panel's window by
    // themselves. The other host buttons are not touched here.
    for (int i = BTN_UNDO; i <= BTN_RESET; i++) q_gui_widget_set_visible(app->gui, p.button[i], p.shown);
    q_gui_mark_dirty(app->gui);
    if (p.shown) adjust_log_probe(app);
}

int ui_adjust_is_shown(void)
{
    return adjust_panel.built && adjust_panel.shown;
}

int ui_adjust_section_count(void)
{
    return ADJUST_SECTION_COUNT;
}

const char *ui_adjust_section_name(int section)
{
    return section >= 0 && section < ADJUST_SECTION_COUNT ? adjust_section_titles[section] : NULL;
}

const char *ui_adjust_section_key(int section)
{
    return section >= 0 && section < ADJUST_SECTION_COUNT ? adjust_section_keys[section] : NULL;
}

// Returns a mask with bit i set for an open section i. Before the build it is 0, which cannot be
// told apart from all sections being closed; check ui_adjust_window if that matters.
int ui_adjust_open_sections(void)
{
    return adjust_panel.built ? adjust_panel.open_sections : 0;
}

// Records a change of one section and saves it to the settings at once. It does not move the
// section list itself, so code that calls it directly must collapse or expand the section first,
// as ui_adjust_set_open_sections does.
void ui_adjust_section_toggled(APP_STATE *app, int section, int collapsed)
{
    ADJUST_PANEL &p = adjust_panel;
    if (!p.built || !app || section < 0 || section >= ADJUST_SECTION_COUNT) return;
    // Only the one bit changes: collapsing section 2 with a mask of 5 leaves 1, and opening it
    // again gives 5. Repeating the same state has no further effect on the mask.
    if (collapsed) p.open_sections &= ~(1 << section);
    else p.open_sections |= 1 << section;
    app->settings.panel_sections = p.open_sections;
    app_settings_save(&app->settings);
    app->relayout = 1;
    if (app->gui) q_gui_mark_dirty(app->gui);
}

// Brings the open sections in line with a mask. Before the build the mask is only left in the
// settings, where ui_adjust_build picks it up. Bits beyond the last section are ignored once the
// panel is built.
void ui_adjust_set_open_sections(APP_STATE *app, int mask)
{
    if (!app) return;
    ADJUST_PANEL &p = adjust_panel;
    if (!p.built) {
        app->settings.panel_sections = mask;
        return;
    }
    for (int i = 0; i < ADJUST_SECTION_COUNT; i++) {
        const int want_open = (mask >> i) & 1;
        // Sections already in the wanted state are skipped, which matters because every toggle
        // saves the settings. Going from mask 5 to mask 6 toggles sections 0 and 1 only, so there
        // are two saves.
        if (want_open == ((p.open_sections >> i) & 1)) continue;
        q_gui_sectionlist_set_collapsed(p.sections, i, !want_open);
        ui_adjust_section_toggled(app, i, !want_open);
    }
}

// Opens one section and collapses all the others, returning 1, or 0 without touching anything if
// the panel is not built or the index is out of range. The settings are updated in memory but not
// saved here, unlike in ui_adjust_section_toggled. A hidden section stays hidden.
int ui_adjust_open_section(APP_STATE *app, int section)
{
    ADJUST_PANEL &p = adjust_panel;
    if (!p.built || !app || section < 0 || section >= ADJUST_SECTION_COUNT) return 0;
    for (int i = 0; i < ADJUST_SECTION_COUNT; i++) q_gui_sectionlist_set_collapsed(p.sections, i, i != section);
    p.open_sections = 1 << section;
    app->settings.panel_sections = p.open_sections;
    app->relayout = 1;
    if (app->gui) q_gui_mark_dirty(app->gui);
    return 1;
}

// Turns a comma separated list of section keys into indices and returns how many were written.
// Unknown keys and repeats are dropped and sections not named follow in their built-in order, so
// with keys a, b, c the text "c,x,c,a" gives 2, 0, 1. A NULL text gives the built-in order; a NULL
// output or a capacity below 1 gives 0.
int ui_adjust_parse_section_order(const char *text, int *out, int capacity)
{
    if (!out || capacity < 1) return 0;
    int n = 0;
    // Marks sections already placed. It both rejects a key named twice and tells the last loop
    // which sections are still owed, so no index can appear twice in the result.
    int written[ADJUST_SECTION_COUNT] = {0};
    for (const char *item = text; item && n < capacity;) {
        const char *comma = strchr(item, ',');
        const size_t len = comma ? (size_t)(comma - item) : strlen(item);
        // Lengths are compared first because the item is not terminated at its comma, and so that
        // a key which merely begins like the item does not match. Case and spaces count: a space
        // after a comma makes that key unknown.
        for (int i = 0; i < ADJUST_SECTION_COUNT; i++)
            if (!written[i] && strlen(adjust_section_keys[i]) == len &&
                memcmp(adjust_section_keys[i], item, len) == 0) {
                written[i] = 1;
                out[n++] = i;
                break;
            }
        item = comma ? comma + 1 : NULL;
    }
    // Filling up with the unnamed sections means an order saved before a section was added still
    // shows the new one, at the end, instead of losing it.
    for (int i = 0; i < ADJUST_SECTION_COUNT && n < capacity; i++)
        if (!written[i]) out[n++] = i;
    return n;
}

// The reverse of ui_adjust_parse_section_order: writes the keys of the given indices separated by
// commas. Indices out of range are left out, and NULL indices or a count of 0 give an empty
// string. The buffer is always terminated unless it is NULL or has size 0.
void ui_adjust_format_section_order(const int *indices, int count, char *buffer, size_t size)
{
    if (!buffer || size == 0) return;
    buffer[0] = 0;
    size_t used = 0;
    for (int k = 0; indices && k < count; k++) {
        if (indices[k] < 0 || indices[k] >= ADJUST_SECTION_COUNT) continue;
        // The comma depends on whether anything has been written, not on k, so skipping an invalid
        // first index does not leave a comma at the start.
        int w = snprintf(buffer + used, size - used, "%s%s", used ? "," : "", adjust_section_keys[indices[k]]);
        // snprintf returns the length it wanted, so a result at or above the space left means the
        // text was cut. With 5 of 8 bytes used, a piece of 5 characters does not fit in the
        // remaining 3 and writing ends there. The last key may then be incomplete, so callers need
        // a buffer large enough for all keys.
        if (w < 0 || (size_t)w >= size - used) {
            buffer[size - 1] = 0;
            return;
        }
        used += (size_t)w;
    }
}

// For use after the order or the hidden mask in the settings has changed. Before the build there
// is nothing to do, as the build reads the same settings itself.
void ui_adjust_apply_section_order(APP_STATE *app)
{
    if (!adjust_panel.built || !app) return;
    order_sections(app);
    if (app->gui) q_gui_mark_dirty(app->gui);
}

// Hides all ids until the build has finished. Before it, and after _ui_adjust_forget, the fields
// are 0, which could pass for a real widget, and during a build only some of them are valid. It
// receives an id already read, so callers with an index must check its range first.
static int id_or_none(int id)
{
    return adjust_panel.built ? id : -1;
}

// Covers only the first ADJUST_TOOLBAR_COUNT buttons. Undo, redo and reset have accessors of their
// own, and ui_adjust_button reaches every entry of the table.
int ui_adjust_toolbar_button(int i)
{
    return i >= 0 && i < ADJUST_TOOLBAR_COUNT ? id_or_none(adjust_panel.button[i]) : -1;
}
int ui_adjust_toolbar_button_count(void)
{
    return ADJUST_TOOLBAR_COUNT;
}
int ui_adjust_undo_button(void)
{
    return id_or_none(adjust_panel.button[BTN_UNDO]);
}
int ui_adjust_redo_button(void)
{
    return id_or_none(adjust_panel.button[BTN_REDO]);
}
int ui_adjust_reset_button(void)
{
    return id_or_none(adjust_panel.button[BTN_RESET]);
}
int ui_adjust_pick_white_button(void)
{
    return id_or_none(adjust_panel.button[BTN_PICK_WHITE]);
}
// Takes a single bit, not a combination: 1, 2 and 4 select exposure, auto adjust and the model's
// curves, while 3 or 0 gives -1.
int ui_adjust_auto_button(int bit)
{
    switch (bit) {
    case 1: return id_or_none(adjust_panel.button[BTN_AUTO_EXPOSURE]);
    case 2: return id_or_none(adjust_panel.button[BTN_AUTO_ADJUST]);
    case 4: return id_or_none(adjust_panel.button[BTN_AI_AUTO]);
    default: return -1;
    }
}
int ui_adjust_curve_widget(void)
{
    return id_or_none(adjust_panel.curve);
}
int ui_adjust_curve_channel_combo(void)
{
    return id_or_none(adjust_panel.channel_combo);
}
int ui_adjust_tone_mapper_combo(void)
{
    return id_or_none(adjust_panel.tone_combo);
}
int ui_adjust_highlight_combo(void)
{
    return id_or_none(adjust_panel.highlight_combo);
}
int ui_adjust_camera_profile_combo(void)
{
    return id_or_none(adjust_panel.profile_combo);
}
int ui_adjust_lens_combo(void)
{
    return id_or_none(adjust_panel.lens_combo);
}
int ui_adjust_slider_label_widget(int row)
{
    return row >= 0 && row < ADJUST_SLIDER_COUNT ? id_or_none(adjust_panel.slider_label[row]) : -1;
}
int ui_adjust_levels_slider(int i)
{
    return i >= 0 && i < 5 ? id_or_none(adjust_panel.levels_slider[i]) : -1;
}
// Numbers the two sets of selective colour controls in one run of eight: 0 to 3 for the whole
// photograph and 4 to 7 for the region, each starting with its menu. For i = 6, g is 1 and k is 2,
// which is the region's second slider.
int ui_adjust_hsl_widget(int i)
{
    if (i < 0 || i > 7) return -1;
    const int g = i / 4, k = i % 4;
    return id_or_none(k == 0 ? adjust_panel.hsl_combo[g] : adjust_panel.hsl_slider[g][k - 1]);
}
// A fixed numbering for callers outside: 0 to 4 are single controls, with only the first colour
// row reachable, and 10 to 25 are plugin sliders 0 to 15, so 17 means slider 7. The numbers 5 to 9
// give -1. ADJ_PLUGIN_SLIDERS must stay at 16 or more for the upper range to hold.
int ui_adjust_plugin_widget(int i)
{
    const ADJUST_PANEL &p = adjust_panel;
    switch (i) {
    case 0: return id_or_none(p.plugin_combo);
    case 1: return id_or_none(p.plugin_off);
    case 2: return id_or_none(p.colour_add);
    case 3: return id_or_none(p.colour_remove[0]);
    case 4: return id_or_none(p.colour_pick[0]);
    default: return i >= 10 && i <= 25 ? id_or_none(p.plugin_slider[i - 10]) : -1;
    }
}
// Another fixed numbering: 0 to 2 are the Graduated, Radial and Brush buttons and 3 to 8 the first
// six region sliders, so 5 means slider 2. Existing numbers should keep their meaning when
// controls are added, since callers pass them as plain integers.
int ui_adjust_region_widget(int i)
{
    const ADJUST_PANEL &p = adjust_panel;
    if (i >= 0 && i <= 2) return id_or_none(p.region_new[i]);
    if (i >= 3 && i <= 8) return id_or_none(p.region_slider[i - 3]);
    switch (i) {
    case 9: return id_or_none(p.region_invert);
    case 10: return id_or_none(p.region_onoff);
    case 11: return id_or_none(p.region_remove);
    case 12: return id_or_none(p.brush_slider[0]);
    case 13: return id_or_none(p.brush_slider[1]);
    case 14: return id_or_none(p.region_mask);
    case 15: return id_or_none(p.region_list);
    default: return -1;
    }
}
int ui_adjust_spot_remove_button(void)
{
    return id_or_none(adjust_panel.spot_remove);
}
int ui_adjust_keywords_field(void)
{
    return id_or_none(adjust_panel.meta[META_KEYWORDS]);
}
int ui_adjust_taken_field(void)
{
    return id_or_none(adjust_panel.meta[META_TAKEN]);
}
int ui_adjust_wheel(int k)
{
    return k >= 0 && k < 4 ? id_or_none(adjust_panel.wheel[k]) : -1;
}

int ui_adjust_history_list(void)
{
    return id_or_none(adjust_panel.history_list);
}
int ui_adjust_snapshot_list(void)
{
    return id_or_none(adjust_panel.snapshots_list);
}
int ui_adjust_snapshot_name_field(void)
{
    return id_or_none(adjust_panel.snapshot_name);
}
// Zero selects Take; any other number selects Delete, with no range check.
int ui_adjust_snapshot_button(int which)
{
    return id_or_none(which == 0 ? adjust_panel.snapshot_take : adjust_panel.snapshot_delete);
}
int ui_adjust_preset_combo(void)
{
    return id_or_none(adjust_panel.presets_combo);
}
int ui_adjust_preset_name_field(void)
{
    return id_or_none(adjust_panel.preset_name);
}
int ui_adjust_preset_save_button(void)
{
    return id_or_none(adjust_panel.preset_save);
}
// Accepts any BTN_ index, including the four buttons in the panel's window that
// ui_adjust_toolbar_button does not serve.
int ui_adjust_button(int i)
{
    return i >= 0 && i < BTN_COUNT ? id_or_none(adjust_panel.button[i]) : -1;
}
int ui_adjust_planetary_button(void)
{
    return id_or_none(adjust_panel.planetary);
}
int ui_adjust_stretch_auto_button(void)
{
    return id_or_none(adjust_panel.stretch_auto);
}
int ui_adjust_levels_label(int i)
{
    return i >= 0 && i < 5 ? id_or_none(adjust_panel.levels_label[i]) : -1;
}
int ui_adjust_hsl_label(int group, int k)
{
    return group >= 0 && group < 2 && k >= 0 && k < 3 ? id_or_none(adjust_panel.hsl_label[group][k]) : -1;
}

// Returns the panel to its state before any build. Clearing built and app is what lets
// ui_adjust_build be called again, including after a build that failed half way. Only the section
// list is freed here; windows and widgets are not destroyed by this function.
void _ui_adjust_forget(void)
{
    // The list has to be freed before the memset, which would otherwise erase the only pointer to
    // it. A panel that never got as far as its section list holds NULL here and is skipped.
    if (adjust_panel.sections) q_gui_sectionlist_free(&adjust_panel.sections);
    memset(&adjust_panel, 0, sizeof adjust_panel);
}
