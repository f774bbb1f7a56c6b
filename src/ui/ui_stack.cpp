/* ui_stack: the Image stack dialog (see ui_stack.h): building, arranging
 * the rows of the chosen mode, refreshing, the options it shows, opening,
 * the calibration rows, starting the stack and closing. The frame
 * analysis is in ui_stack_analysis.cpp. UI thread only.
 *
 * Sections: state; building; arranging and refreshing; options; opening
 * and closing; calibration rows; starting; callbacks; self-test
 * operations. */
#include "ui_stack_int.h"

#include <cmath>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/app_settings.h"
#include "app/app_state.h"
#include "catalog/catalog.h"
#include "raw/img_kind.h"
#include "platform/platform.h"
#include "q_common.h"
#include "q_log.h"
#include "ui/ui_browser.h"
#include "ui/ui_place.h"
#include "ui/ui_shell.h"
#include "ui/ui_text.h"

// ---- state ----

UI_STACK_STATE st;

// Stands in for the disk check in ui_stack_start; with NULL, stack_deepsky_room is called.
static UI_STACK_ROOM_FN room_fn = NULL;

void _ui_stack_set_room_check(UI_STACK_ROOM_FN fn)
{
    room_fn = fn;
}

// Stands in for the browser's selection count in ui_stack_show. It replaces the count alone: the
// paths still come from the browser.
static int (*chosen_count_fn)(void) = NULL;

void _ui_stack_set_chosen_count(int (*fn)(void))
{
    chosen_count_fn = fn;
}

// Frees an array of owned strings together with the strings, then leaves NULL and 0 behind, so a
// second call on the same list does nothing.
static void free_list(char ***list, size_t *count)
{
    if (*list) {
        for (size_t i = 0; i < *count; i++) free((*list)[i]);
        free(*list);
    }
    *list = NULL;
    *count = 0;
}

static void free_frames(void)
{
    free_list(&st.frames, &st.frame_count);
}

// Sets flags, ids and counters to their values before a build. It frees nothing and does not touch
// the frame or calibration lists, so those have to be released first, as _ui_stack_forget does.
static void clear_state(void)
{
    st.built = st.filling = st.analysing = 0;
    st.app = NULL;
    // The id struct is walked as a flat array of int, here, in ui_stack_ids and at the end of the
    // build. It may therefore hold nothing but int members and arrays of int.
    int *ids = (int *)&st.id;
    for (size_t i = 0; i < sizeof st.id / sizeof(int); i++) ids[i] = -1;
    // The row labels lie outside st.id, so the loop above does not reach them. A new label has to
    // be added here, to the check at the end of ui_stack_build and, if not every mode shows it, to
    // the optional list in arrange.
    st.label_mode = st.label_search = st.label_interp = st.label_lucky_align = st.label_keep = st.label_ap = -1;
    st.label_reduce = st.label_focus = st.label_reject = st.label_klow = st.label_khigh = st.label_stars = -1;
    st.label_drizzle = st.label_dscale = st.label_ddrop = st.label_comet = -1;
    st.stop.store(0, std::memory_order_relaxed);
    st.progress.store(0, std::memory_order_relaxed);
    st.generation = 0;
    st.analysed_reduce = st.pending_reduce = 0;
    st.shown_percent = -1;
    st.drawn_squares = st.drawn_dots = 0;
}

// The analysis is stopped before the lists are freed, so that it does not run on over freed
// frames. This is also where the calibration lists go as a whole; closing the dialog keeps them
// for the next stack.
void ui_stack_free(void)
{
    stack_analysis_stop();
    stack_analysis_free();
    free_frames();
    for (int k = 0; k < UI_STACK_CALIB_ROWS; k++) free_list(&st.calib[k], &st.calib_count[k]);
}

void _ui_stack_forget(void)
{
    ui_stack_free();
    clear_state();
}

// Falls back to 1 for a missing application or a scale that is zero or negative, so sizes
// multiplied by it do not collapse.
static float scale_of(APP_STATE *app)
{
    return app && app->ui_scale > 0 ? app->ui_scale : 1.0f;
}

// ---- building ----

static void on_button(int widget_id, void *user);
// The three change callbacks read the widgets again through arrange and stack_dialog_refresh
// instead of trusting the value they are handed, so one function can serve all widgets of its
// kind.
static void on_select(int widget_id, int index, void *user);
static void on_toggle(int widget_id, int checked, void *user);
static void on_slider(int widget_id, double value, void *user);

// The position of an item is the value stored in STACK_OPTIONS::mode and compared with the
// STACK_MODE constants. Reordering the texts would change what saved settings mean; the same goes
// for the lists below.
static const char *const MODE_ITEMS[] = {"Average, aligned", "Lucky imaging", "Focus stacking", "Deep-sky"};
static const char *const INTERP_ITEMS[] = {"Bilinear: softer, never overshoots", "Bicubic: keeps the detail"};
static const char *const LUCKY_ITEMS[] = {"Surface: the Moon, the Sun", "Planet: a disk on a black sky"};
// Index 1, PMax, is what fill shows when the saved method is out of range.
static const char *const FOCUS_ITEMS[] = {"Weighted: soft, never wrong", "PMax: the most detail, some halo",
                                          "DMap: clean colours, less detail"};
// stack_dialog_refresh enables the kappa sliders for indices 1 to 3, the two sigma clippings and
// the linear fit. An item put in between has to be matched there.
static const char *const REJECT_ITEMS[] = {"None: the weighted mean", "Sigma clipping: ten frames or more",
                                           "Winsorized sigma: fifteen frames or more",
                                           "Linear fit: many frames, a changing sky",
                                           "Percentile: fewer than six frames"};
// Index 0 must stay the off choice: arrange shows the scale and drop sliders for any index above
// 0.
static const char *const DRIZZLE_ITEMS[] = {"Off: each frame resampled", "Drizzle: finer, from dithered frames",
                                            "Bayer drizzle: no demosaic"};
static const char *const COMET_ITEMS[] = {"Off: on the stars", "On the comet", "Stars and comet, both sharp"};

// The row number k is shared by the labels, kinds, tips, widgets and st.calib lists.
static const char *const CALIB_LABELS[UI_STACK_CALIB_ROWS] = {"Bias", "Darks", "Flats", "Dark flats"};
// The singular names used in messages. Their order also has to agree with the kind
// stack_master_info reports, because calibration_labels compares that number with the row.
static const char *const CALIB_KINDS[UI_STACK_CALIB_ROWS] = {"bias", "dark", "flat", "dark flat"};
static const char *const CALIB_TIPS[UI_STACK_CALIB_ROWS] = {
    "The shortest exposures the camera makes, with the lens cap on: what the sensor reads with no light. Needed "
    "to scale darks taken at another exposure, and under flats without dark flats",
    "Exposures as long as the lights, at the same ISO and temperature, with the cap on: the sensor's thermal "
    "signal and its hot pixels, taken off every light",
    "Exposures of an evenly lit field through the same optics, focus and camera angle: the vignetting and the "
    "dust shadows, divided out of every light",
    "Exposures as long as the flats, with the cap on: taken off the flats; without them the bias is"};

// Ignores a negative id, so the add functions can pass on the result of a failed creation;
// ui_stack_build finds it in its check at the end.
static void tip(APP_STATE *app, int id, const char *text)
{
    if (id >= 0) q_gui_widget_set_tooltip(app->gui, id, text);
}

// The rectangle is a placeholder, here and in the other add functions; arrange gives each widget
// its real place through put.
static int add_label(APP_STATE *app, const char *text)
{
    return q_gui_add_label(app->gui, st.id.window, text, 0, 0, 10, 10, 0);
}

// Returns -1 both when the box cannot be created and when an item cannot be added, since a missing
// item would shift the meaning of the indices after it. Without the callback a change is not
// noticed until the options are read.
static int add_combo(APP_STATE *app, const char *const *items, int count, int selected, const char *tooltip,
                     int with_callback)
{
    const float s = scale_of(app);
    int id = q_gui_add_combobox(app->gui, st.id.window, 0, 0, 345 * s, 22 * s, with_callback ? on_select : NULL,
                                app);
    if (id < 0) return -1;
    for (int i = 0; i < count; i++)
        if (q_gui_combobox_add_item(app->gui, id, items[i]) < 0) return -1;
    q_gui_combobox_set_selected(app->gui, id, selected);
    q_gui_combobox_set_flags(app->gui, id, Q_GUI_COMBO_WIDE);
    tip(app, id, tooltip);
    return id;
}

static int add_check(APP_STATE *app, const char *label, int checked, const char *tooltip, int with_callback)
{
    int id = q_gui_add_checkbox(app->gui, st.id.window, label, 0, 0, 10, 10, checked, with_callback ? on_toggle : NULL,
                                app);
    tip(app, id, tooltip);
    return id;
}

static int add_slider(APP_STATE *app, double lo, double hi, double step, double value, const char *format,
                      const char *tooltip)
{
    int id = q_gui_add_slider(app->gui, st.id.window, 0, 0, 10, 10, lo, hi, value, 0, on_slider, app);
    if (id < 0) return -1;
    q_gui_slider_set_step(app->gui, id, step);
    q_gui_slider_set_format(app->gui, id, format);
    // The default is the program's own value, passed in from stack_options_defaults. When fill
    // later loads the saved options it sets the value and leaves this default as it is.
    q_gui_slider_set_default(app->gui, id, value);
    q_gui_slider_set_value(app->gui, id, value);
    tip(app, id, tooltip);
    return id;
}

static int add_button(APP_STATE *app, const char *label, const char *tooltip)
{
    int id = q_gui_add_button(app->gui, st.id.window, label, 0, 0, 10, 10, 1, on_button, app);
    tip(app, id, tooltip);
    return id;
}

static void arrange(APP_STATE *app);

// Creates every widget of every mode once, at placeholder positions, and then lets arrange show
// those of the current mode. Returns -1 without an application or GUI, on a second call, which
// leaves the built dialog alone, or when a widget is missing; st.built then stays 0 and the public
// functions refuse.
int ui_stack_build(APP_STATE *app)
{
    if (!app || !app->gui) return -1;
    if (st.built) {
        q_log(LOG_ERR, "ui_stack_build called twice");
        return -1;
    }
    // Puts -1 in each id first, so a widget that is not created below is caught by the check at
    // the end.
    clear_state();
    st.app = app;
    Q_GUI_CTX *ctx = app->gui;
    const float s = scale_of(app);
    STACK_OPTIONS d;
    // The widgets start from the program's defaults; the user's saved options come in through fill
    // each time the dialog opens.
    stack_options_defaults(&d);

    /* its height follows the rows the mode shows */
    st.id.window = ui_shell_popup_window(ctx, "Image stack", 560 * s, 200 * s, UI_POPUP_SIZED_LATER, NULL, NULL);
    if (st.id.window < 0) return -1;

    // Left empty: its text depends on the frames and the mode, and frame_line writes it.
    st.id.frame_line = add_label(app, "");
    st.label_mode = add_label(app, "Mode");
    st.id.mode = add_combo(app, MODE_ITEMS, 4, d.mode,
                           "Average, aligned: every frame placed on the first and averaged, which lowers the noise of "
                           "a burst. Lucky imaging: for the Moon, the Sun and the planets, each small region from the "
                           "frames that were sharpest there. Focus stacking: each part from the frame in focus there. "
                           "Deep-sky: long exposures of the night sky, registered on their stars and combined with "
                           "the outliers left out, written as linear float files",
                           1);
    // Has a callback because clearing it disables the shift and interpolation fields in the
    // averaging mode.
    st.id.align = add_check(app, "Align each frame to the reference", d.align,
                            "Find each frame's shift and turn against the first and undo them before averaging. "
                            "Clear it only for frames from a tripod that did not move",
                            1);
    st.label_search = add_label(app, "Largest shift (pixels)");
    st.id.search = q_gui_add_textarea(ctx, st.id.window, 0, 0, 80 * s, 22 * s, 0, 8, NULL, NULL);
    tip(app, st.id.search,
        "How far a frame may have moved from the one before, in pixels, 1 to 512. Larger finds bigger moves and "
        "takes longer");
    st.label_interp = add_label(app, "Interpolation");
    st.id.interp = add_combo(app, INTERP_ITEMS, 2, d.interp,
                             "How an aligned frame is read between its pixels. Bicubic keeps fine detail; bilinear "
                             "softens a little and never rings at a hard edge",
                             0);
    st.label_lucky_align = add_label(app, "Alignment");
    st.id.lucky_align = add_combo(app, LUCKY_ITEMS, 2, d.lucky_align,
                                  "How each frame's shift is found: by matching its middle (the Moon, the Sun, "
                                  "anything that fills the frame) or by the centre of the bright disk (a planet on "
                                  "black)",
                                  0);
    st.label_keep = add_label(app, "Kept at each point");
    st.id.keep = add_slider(app, 1, 100, 1, d.keep, "%.0f %%",
                            "The share of the frames each point is averaged from, its own sharpest there. Fewer is "
                            "sharper and noisier; the shaded part of the curve is what is kept");
    st.label_ap = add_label(app, "Alignment point size");
    st.id.ap_size = add_slider(app, 16, 256, 8, d.ap_size, "%.0f px",
                               "The side of each alignment point, the squares each aligned and stacked on its own. "
                               "Smaller follows the air's wobble more closely and needs more detail in each; the "
                               "green squares over the reference show them");
    st.label_reduce = add_label(app, "Noise robustness");
    st.id.reduce = add_slider(app, 1, 4, 1, d.reduce, "%.0f",
                              "How much the frames are reduced before they are graded: more keeps noise from passing "
                              "for detail on dim or noisy frames. Changing it needs another analysis");
    st.id.wavelets = add_check(app, "Sharpen the result with the planetary wavelets", d.wavelets,
                               "A lucky stack comes out soft. Ticked, it opens in Develop already sharpened by the "
                               "Wavelets section's Planetary values, every slider still free; cleared, it opens as "
                               "stacked",
                               0);
    st.label_focus = add_label(app, "Method");
    st.id.focus_method = add_combo(app, FOCUS_ITEMS, 3, d.focus_method,
                                   "How the frames of a focus stack are put together: weighted blends them by their "
                                   "sharpness, softly; PMax keeps the sharpest detail at every scale, with some halo "
                                   "and noise; DMap takes each part from the frame in focus there, smooth and clean",
                                   0);
    st.id.crop = add_check(app, "Cut to what every frame covers", d.crop,
                           "Focusing changes the magnification, so the frames do not quite cover the same area: cut "
                           "the result to the part every frame covers",
                           0);
    st.label_reject = add_label(app, "Rejection");
    // Has a callback because the choice decides whether the kappa sliders are enabled.
    st.id.reject = add_combo(app, REJECT_ITEMS, 5, d.reject,
                             "How each pixel's values over the frames are combined: the values a satellite, a plane "
                             "or a cosmic ray left in one frame are found and left out, and the rest averaged",
                             1);
    st.label_klow = add_label(app, "Kappa below");
    // The options keep the kappas in tenths as whole numbers: a stored 25 is shown as 2.5, and
    // ui_stack_read_options multiplies by 10 to get 25 back.
    st.id.kappa_low = add_slider(app, 1.0, 10.0, 0.1, d.kappa_low / 10.0, "%.1f",
                                 "How many deviations under the others a value may fall before it is left out: "
                                 "lower takes out more, and with it some of the signal");
    st.label_khigh = add_label(app, "Kappa above");
    st.id.kappa_high = add_slider(app, 1.0, 10.0, 0.1, d.kappa_high / 10.0, "%.1f",
                                  "How many deviations over the others a value may rise before it is left out: "
                                  "lower catches fainter satellites and planes, too low eats the stars");
    st.label_stars = add_label(app, "Star threshold");
    st.id.star_sigma = add_slider(app, 3, 20, 1, d.star_sigma, "%.0f",
                                  "How many deviations above the sky a star must stand to be used for registration. "
                                  "Lower finds more stars on a short or faint frame, higher keeps noise out of a "
                                  "rich one");
    st.id.weigh = add_check(app, "Weigh the frames by their noise and their stars", d.weigh,
                            "Ticked, a frame with less noise and sharper stars counts for more; cleared, every frame "
                            "kept counts alike. Frames with blurred or too few stars are left out either way",
                            0);
    st.id.wide_field = add_check(app, "Correct a wide lens's distortion", d.wide_field,
                                 "A wide lens bends the sky toward its edges, and stars crossing it move on curves: "
                                 "ticked, a frame whose stars need it is fitted with a bent map, so the corners stay "
                                 "sharp. A frame that needs none keeps a plain one either way",
                                 0);
    st.label_drizzle = add_label(app, "Drizzle");
    // Has a callback because turning drizzle on or off adds or removes two rows, so the window has
    // to be arranged again.
    st.id.drizzle = add_combo(app, DRIZZLE_ITEMS, 3, d.drizzle,
                              "How each frame is put on the stack. Off reads it between its pixels. Drizzle drops its "
                              "pixels onto a finer grid, for frames dithered between exposures. Bayer drizzle drops "
                              "the sensor's samples, each into its own colour, with no demosaic: it needs many "
                              "dithered frames to fill each colour",
                              1);
    st.label_dscale = add_label(app, "Drizzle scale");
    st.id.drizzle_scale = add_slider(app, 1, 3, 1, d.drizzle_scale, "%.0fx",
                                     "Output pixels for each frame's pixel, each way: 2 makes the stack twice as wide "
                                     "and tall. Worth it only on frames dithered by fractions of a pixel, the stars a "
                                     "few pixels wide; the cache grows as the square");
    st.label_ddrop = add_label(app, "Drop size");
    st.id.drizzle_drop = add_slider(app, 10, 100, 5, d.drizzle_drop, "%.0f %%",
                                    "Each pixel is shrunk to a drop this share of its side before it is put down: "
                                    "smaller is sharper and needs more frames to fill the gaps between drops");
    // Has a callback because a mosaic disables the comet choice.
    st.id.mosaic = add_check(app, "Mosaic: panels of the sky side by side", d.mosaic,
                             "Ticked, the lights are panels of a larger field: each placed by the stars it shares "
                             "with the reference or with a panel placed already, all on one canvas. Panels must "
                             "overlap; outside every panel the stack is black",
                             1);
    st.label_comet = add_label(app, "Comet");
    st.id.comet = add_combo(app, COMET_ITEMS, 3, d.comet,
                            "A comet moves against the stars through the night. On the comet: the stack follows it, "
                            "found from where it was in the first light and the last, and the stars trail. Stars and "
                            "comet: one stack on each, added, both sharp. Needs the lights' times",
                            0);
    for (int k = 0; k < UI_STACK_CALIB_ROWS; k++) {
        st.id.calib_label[k] = add_label(app, CALIB_LABELS[k]);
        st.id.calib_state[k] = add_label(app, "none");
        st.id.calib_add[k] = add_button(app, "Add...", CALIB_TIPS[k]);
        st.id.calib_clear[k] = add_button(app, "Clear", "Forget these files");
    }
    st.id.ref_edit = add_check(app, "Start the result from the reference's edit", d.ref_edit,
                               "The reference frame's white balance and lens corrections go into the stack, and its "
                               "other settings start the result's edit; crop, geometry and local corrections only "
                               "when the result covers the reference's field. Cleared, the result starts from the "
                               "default edit",
                               0);
    st.id.devignette = add_check(app, "Correct each frame's vignetting first", d.devignette,
                                 "Divide each RAW frame by its lens profile's corner darkening before stacking, "
                                 "rather than the result after: right when the frames moved, above all for a mosaic. "
                                 "Deep-sky leaves it to the flats when there are some",
                                 0);
    st.id.analyse = add_button(app, "Analyse",
                               "Grade every frame and show the reference, the sharpest, with its alignment points; "
                               "Stack does not need it, it shows what Stack will do");
    st.id.analysis_line = add_label(app, "");
    // Both areas are painted by the analysis code; here they only get a place, and only the lucky
    // mode shows them.
    st.id.graph = q_gui_add_custom(ctx, st.id.window, 0, 0, 10, 10, stack_draw_graph, app);
    st.id.view = q_gui_add_custom(ctx, st.id.window, 0, 0, 10, 10, stack_draw_view, app);
    st.id.status = add_label(app, "");
    st.id.stack = add_button(app, "Stack",
                             "Stack in the background; Tasks shows how far it is. The result is a 16 bit TIFF named "
                             "after the first frame, beside it");
    st.id.close = add_button(app, "Close", NULL);

    // Checks each int of st.id at once. A member added to the struct without a widget created for
    // it above keeps its -1 and makes the whole build fail.
    const int *ids = (const int *)&st.id;
    for (size_t i = 0; i < sizeof st.id / sizeof(int); i++)
        if (ids[i] < 0) return -1;
    const int labels[] = {st.label_mode,  st.label_search, st.label_interp, st.label_lucky_align, st.label_keep,
                          st.label_ap,    st.label_reduce, st.label_focus,  st.label_reject,      st.label_klow,
                          st.label_khigh, st.label_stars,  st.label_drizzle, st.label_dscale,     st.label_ddrop,
                          st.label_comet};
    for (int id : labels)
        if (id < 0) return -1;
    // Has to come before arrange, which returns at once while st.built is 0.
    st.built = 1;
    arrange(app);
    q_gui_close_window(ctx, st.id.window);
    return 0;
}

int ui_stack_window(void)
{
    return st.built ? st.id.window : -1;
}

// Before the build the caller's struct is filled with -1 instead of being left unset; a NULL out
// is ignored.
void ui_stack_ids(UI_STACK_IDS *out)
{
    if (!out) return;
    if (st.built) {
        *out = st.id;
        return;
    }
    int *ids = (int *)out;
    for (size_t i = 0; i < sizeof *out / sizeof(int); i++) ids[i] = -1;
}

// ---- arranging and refreshing ----

static int mode_shown(APP_STATE *app)
{
    // With nothing selected, or an index outside the four modes, the dialog behaves as the
    // averaging mode.
    const int m = q_gui_combobox_get_selected(app->gui, st.id.mode);
    return m >= 0 && m <= 3 ? m : 0;
}

// Shows the widget as well as placing it. arrange relies on this: it hides all that is optional,
// and what is put again is what the mode shows.
static void put(APP_STATE *app, int id, float x, float y, float w, float h)
{
    q_gui_widget_set_rect(app->gui, id, x, y, w, h);
    q_gui_widget_set_visible(app->gui, id, 1);
}

/* A row: its label in the label column and its control at the control x. */
static void row(APP_STATE *app, int label, int control, float y, float control_w)
{
    // At scale 1 the label runs from 10 to 200 and the control starts at 205; a control 345 wide
    // ends at 550, which leaves the same margin of 10 in the 560 wide window.
    const float s = scale_of(app);
    put(app, label, 10 * s, y, 190 * s, 22 * s);
    put(app, control, 205 * s, y, control_w, 22 * s);
}

// Lays the dialog out from top to bottom for the chosen mode: hides the optional widgets, puts
// those of the mode while y moves down, then sizes the window to where y ended. It reads the mode
// and drizzle boxes, so they must hold their values before the call.
static void arrange(APP_STATE *app)
{
    if (!st.built || !app || !app->gui) return;
    Q_GUI_CTX *ctx = app->gui;
    const float s = scale_of(app);
    // The step p from one row to the next is 22 + 5 = 27 at scale 1.
    const float m = 10 * s, h = 22 * s, g = 5 * s, p = h + g, full = 540 * s, ctrl = 345 * s, slider = 281 * s;
    const int mode = mode_shown(app);

    // The widgets at least one mode does without. Interpolation, vignetting and the reference's
    // edit are not in it because all four modes put them. A new widget of a single mode has to be
    // listed, or it stays on screen after a change of mode.
    const int optional[] = {st.id.align,        st.label_search,    st.id.search,       st.label_lucky_align,
                            st.id.lucky_align,  st.label_keep,      st.id.keep,         st.label_ap,
                            st.id.ap_size,      st.label_reduce,    st.id.reduce,       st.id.wavelets,
                            st.label_focus,     st.id.focus_method, st.id.crop,         st.label_reject,
                            st.id.reject,       st.label_klow,      st.id.kappa_low,    st.label_khigh,
                            st.id.kappa_high,   st.label_stars,     st.id.star_sigma,   st.id.weigh,
                            st.id.wide_field,   st.label_drizzle,   st.id.drizzle,      st.label_dscale,
                            st.id.drizzle_scale, st.label_ddrop,    st.id.drizzle_drop, st.id.mosaic,
                            st.label_comet,     st.id.comet,        st.id.analyse,      st.id.analysis_line,
                            st.id.graph,        st.id.view};
    for (int id : optional) q_gui_widget_set_visible(ctx, id, 0);
    for (int k = 0; k < UI_STACK_CALIB_ROWS; k++)
        for (int id : {st.id.calib_label[k], st.id.calib_state[k], st.id.calib_add[k], st.id.calib_clear[k]})
            q_gui_widget_set_visible(ctx, id, 0);

    put(app, st.id.frame_line, m, m, full, h);
    row(app, st.label_mode, st.id.mode, m + p, ctrl);
    // Below the frame line and the mode row, which every mode has: 10 + 54 = 64 at scale 1.
    float y = m + 2 * p;
    // The two helpers put a row at y and move y on, so the order of the calls in each case is the
    // order on screen.
    auto next_full = [&](int id) {
        put(app, id, m, y, full, h);
        y += p;
    };
    auto next_row = [&](int label, int control, float w) {
        row(app, label, control, y, w);
        y += p;
    };
    switch (mode) {
    case STACK_MODE_AVERAGE:
        next_full(st.id.align);
        next_row(st.label_search, st.id.search, 80 * s);
        next_row(st.label_interp, st.id.interp, ctrl);
        next_full(st.id.devignette);
        next_full(st.id.ref_edit);
        break;
    case STACK_MODE_LUCKY:
        next_row(st.label_lucky_align, st.id.lucky_align, ctrl);
        next_row(st.label_search, st.id.search, 80 * s);
        next_row(st.label_interp, st.id.interp, ctrl);
        next_full(st.id.devignette);
        next_full(st.id.ref_edit);
        next_row(st.label_ap, st.id.ap_size, slider);
        next_row(st.label_keep, st.id.keep, slider);
        next_row(st.label_reduce, st.id.reduce, slider);
        next_full(st.id.wavelets);
        put(app, st.id.analyse, m, y, 80 * s, h);
        put(app, st.id.analysis_line, m + 80 * s + g, y, 455 * s, h);
        y += p;
        put(app, st.id.graph, m, y, full, 80 * s);
        y += 80 * s + g;
        put(app, st.id.view, m, y, full, 300 * s);
        y += 300 * s + g;
        break;
    case STACK_MODE_FOCUS:
        next_row(st.label_focus, st.id.focus_method, ctrl);
        next_full(st.id.crop);
        next_row(st.label_search, st.id.search, 80 * s);
        next_row(st.label_interp, st.id.interp, ctrl);
        next_full(st.id.devignette);
        next_full(st.id.ref_edit);
        break;
    // Deep-sky, the one value of mode_shown left.
    default: {
        next_row(st.label_reject, st.id.reject, ctrl);
        next_row(st.label_klow, st.id.kappa_low, slider);
        next_row(st.label_khigh, st.id.kappa_high, slider);
        next_row(st.label_stars, st.id.star_sigma, slider);
        next_full(st.id.weigh);
        next_full(st.id.wide_field);
        next_row(st.label_drizzle, st.id.drizzle, ctrl);
        // The two sliders mean something only while drizzle is on. With it off they stay hidden,
        // keep their values, and are still read into the options.
        if (q_gui_combobox_get_selected(ctx, st.id.drizzle) > 0) {
            next_row(st.label_dscale, st.id.drizzle_scale, slider);
            next_row(st.label_ddrop, st.id.drizzle_drop, slider);
        }
        next_full(st.id.mosaic);
        next_row(st.label_comet, st.id.comet, ctrl);
        for (int k = 0; k < UI_STACK_CALIB_ROWS; k++) {
            // Four widgets in a row: label 10 to 200, state 205 to 380, "Add..." 385 to 465,
            // "Clear" 470 to 550.
            put(app, st.id.calib_label[k], m, y, 190 * s, h);
            put(app, st.id.calib_state[k], 205 * s, y, 175 * s, h);
            put(app, st.id.calib_add[k], 385 * s, y, 80 * s, h);
            put(app, st.id.calib_clear[k], 470 * s, y, 80 * s, h);
            y += p;
        }
        next_row(st.label_interp, st.id.interp, ctrl);
        next_full(st.id.devignette);
        next_full(st.id.ref_edit);
        break;
    }
    }
    put(app, st.id.status, m, y, full, h);
    y += p;
    // The last row; the buttons stand under the two calibration button columns.
    put(app, st.id.stack, 385 * s, y, 80 * s, h);
    put(app, st.id.close, 470 * s, y, 80 * s, h);

    // The height is the button row's y plus its height, the margin and the title bar. Averaging at
    // scale 1 puts five rows after 64, so the status line is at 199, the buttons at 226, and the
    // window needs 226 + 22 + 10 = 258 and its title bar.
    Q_GUI_WINDOW *win = q_gui_get_window(ctx, st.id.window);
    /* the widgets keep their places: no scaling with the window */
    if (win) q_gui_window_set_rect_axes(ctx, st.id.window, win->x, win->y, 560 * s, y + h + m + win->titlebar_h, 0, 0);
    // The height has just changed, so the window is centred again.
    ui_stack_layout(app);
    if (win) q_log(LOG_DEBUG, "image stack window %.0f %.0f %.0f %.0f", win->x, win->y, win->w, win->h);
}

void ui_stack_layout(APP_STATE *app)
{
    if (!st.built || !app || !app->gui) return;
    ui_place_centre(app, st.id.window);
}

static const char *name_of(const char *path)
{
    return platform_basename(path);
}

/* The frame line naming the file of a frame: a long name gives way in its
 * middle so the line keeps to its label. at most: the name's bytes kept. */
void stack_name_line(APP_STATE *app, const char *head, const char *path, int at_most, const char *tail)
{
    // The name is cut to at_most bytes before the label code shortens it to the width it has.
    char name[512];
    snprintf(name, sizeof name, "%.*s", at_most, name_of(path));
    ui_label_set_name_line(app->gui, st.id.frame_line, head, name, tail);
}

static void frame_line(APP_STATE *app)
{
    // Nothing chosen yet, as when the build arranges the dialog: the line keeps its text.
    if (!st.frame_count) return;
    const int mode = mode_shown(app);
    if (mode == STACK_MODE_LUCKY && st.n > 0) return; /* the analysis wrote it */
    char line[512];
    const size_t n = st.frame_count;
    // A single path is a file that holds many frames, so the line speaks of its frames and gives
    // no count.
    if (n == 1) {
        stack_name_line(app, "the frames of ", st.frames[0], 300, mode == STACK_MODE_FOCUS ? ", in their order" : "");
        return;
    }
    if (mode == STACK_MODE_FOCUS) {
        // The reference is the frame at n / 2, counted from 0: the third of five, and also the
        // third of four.
        snprintf(line, sizeof line, "%zu frames in focus order; the reference is ", n);
        stack_name_line(app, line, st.frames[n / 2], 200, ", the middle one");
        return;
    }
    // In these two modes the reference is picked by what the frames contain, so no file can be
    // named yet.
    if (mode == STACK_MODE_LUCKY)
        snprintf(line, sizeof line, "%zu frames; the reference will be the sharpest", n);
    else if (mode == STACK_MODE_DEEPSKY)
        snprintf(line, sizeof line, "%zu lights; the reference will be the one with the best stars", n);
    else {
        snprintf(line, sizeof line, "%zu frames; the reference is ", n);
        stack_name_line(app, line, st.frames[0], 300, ", the first in the grid");
        return;
    }
    q_gui_label_set_text(app->gui, st.id.frame_line, line);
}

// Brings everything that depends on other widgets up to date: which are enabled, the label of the
// analysis button, the frame line and the analysis line. It moves nothing; a change that adds or
// removes rows needs arrange before it.
void stack_dialog_refresh(APP_STATE *app)
{
    if (!st.built || !app || !app->gui) return;
    Q_GUI_CTX *ctx = app->gui;
    const int mode = mode_shown(app);
    // Only averaging can go without alignment. In the other modes the checkbox is hidden and its
    // state must not disable the fields.
    const int shift_on = mode != STACK_MODE_AVERAGE || q_gui_checkbox_is_checked(ctx, st.id.align);
    q_gui_widget_set_enabled(ctx, st.id.search, shift_on);
    q_gui_widget_set_enabled(ctx, st.id.interp, shift_on);
    const int reject = q_gui_combobox_get_selected(ctx, st.id.reject);
    // Rejection 1 to 3 are the methods that cut by deviations; none at 0 and the percentile at 4
    // use no kappa.
    const int kappa_on = reject >= 1 && reject <= 3;
    q_gui_widget_set_enabled(ctx, st.id.kappa_low, kappa_on);
    q_gui_widget_set_enabled(ctx, st.id.kappa_high, kappa_on);
    // Disabled, not reset: the box keeps its choice, which ui_stack_read_options still reads.
    q_gui_widget_set_enabled(ctx, st.id.comet, !q_gui_checkbox_is_checked(ctx, st.id.mosaic));
    q_gui_button_set_label(ctx, st.id.analyse, st.analysing ? "Stop" : "Analyse");
    frame_line(app);
    stack_analysis_line(app);
    q_gui_mark_dirty(ctx);
}

// ---- options ----

static int slider_int(APP_STATE *app, int id, double factor)
{
    // Rounds instead of cutting off, because a slider's value need not be exact: 2.4999 with a
    // factor of 10 becomes 25, where a plain cast would give 24.
    return (int)lround(q_gui_slider_get_value(app->gui, id) * factor);
}

// This and the next two give single sliders as they stand now, not as last saved, so the dialog
// need not be read as a whole.
int stack_dialog_keep(APP_STATE *app)
{
    return slider_int(app, st.id.keep, 1);
}

int stack_dialog_point_size(APP_STATE *app)
{
    return slider_int(app, st.id.ap_size, 1);
}

int stack_dialog_reduce(APP_STATE *app)
{
    return slider_int(app, st.id.reduce, 1);
}

/* The shift field: a decimal number after optional blanks and a sign,
 * brought into 0..513; 0 when the text holds none (out unchanged). */
static int read_search(const char *text, int32_t *out)
{
    // Text after the number is ignored: " 600px" gives 513, "-5" gives 0, and "abc" returns 0 and
    // leaves out alone.
    const char *c = text;
    while (*c == ' ' || *c == '\t') c++;
    // Steps over one sign to look at the first digit; strtol below starts at the sign itself and
    // reads it again.
    const char *digits = c + (*c == '+' || *c == '-');
    if (!isdigit((unsigned char)*digits)) return 0;
    long v = strtol(c, NULL, 10);
    // The limits lie one outside the 1 to 512 the field's tooltip names, so a number too large or
    // too small still counts as one; stack_options_clamp has the last word in
    // ui_stack_read_options.
    if (v > 513) v = 513;
    if (v < 0) v = 0;
    *out = (int32_t)v;
    return 1;
}

// Turns the widgets into options. It starts from the saved ones, so whatever has no widget keeps
// its saved value. Hidden and disabled widgets are read too, which is how the settings of the
// other modes survive a stack. Returns NULL, with o untouched, when the dialog is not built or an
// argument is missing.
STACK_OPTIONS *ui_stack_read_options(APP_STATE *app, STACK_OPTIONS *o)
{
    if (!st.built || !app || !app->gui || !o) return NULL;
    Q_GUI_CTX *ctx = app->gui;
    *o = app->settings.stack;
    auto combo = [&](int id) { return (int32_t)q_gui_combobox_get_selected(ctx, id); };
    auto check = [&](int id) { return (int32_t)(q_gui_checkbox_is_checked(ctx, id) ? 1 : 0); };
    o->mode = combo(st.id.mode);
    o->align = check(st.id.align);
    // An empty or unreadable field leaves the saved shift in place.
    read_search(q_gui_textarea_get_text(ctx, st.id.search), &o->search);
    o->interp = combo(st.id.interp);
    o->lucky_align = combo(st.id.lucky_align);
    o->keep = slider_int(app, st.id.keep, 1);
    o->ap_size = slider_int(app, st.id.ap_size, 1);
    o->reduce = slider_int(app, st.id.reduce, 1);
    o->wavelets = check(st.id.wavelets);
    o->focus_method = combo(st.id.focus_method);
    o->crop = check(st.id.crop);
    o->reject = combo(st.id.reject);
    // Back to tenths, the reverse of the division in fill.
    o->kappa_low = slider_int(app, st.id.kappa_low, 10);
    o->kappa_high = slider_int(app, st.id.kappa_high, 10);
    o->star_sigma = slider_int(app, st.id.star_sigma, 1);
    o->weigh = check(st.id.weigh);
    o->wide_field = check(st.id.wide_field);
    o->drizzle = combo(st.id.drizzle);
    o->drizzle_scale = slider_int(app, st.id.drizzle_scale, 1);
    o->drizzle_drop = slider_int(app, st.id.drizzle_drop, 1);
    o->mosaic = check(st.id.mosaic);
    o->comet = combo(st.id.comet);
    o->ref_edit = check(st.id.ref_edit);
    o->devignette = check(st.id.devignette);
    // Has no widget in this dialog; it follows the setting for new pictures.
    o->lens_auto = app->settings.lens_auto_new ? 1 : 0;
    // Last, so that it covers what was read as well as what came from the settings.
    return stack_options_clamp(o);
}

/* Every widget from the settings' stack options. */
static void fill(APP_STATE *app)
{
    Q_GUI_CTX *ctx = app->gui;
    const STACK_OPTIONS *o = &app->settings.stack;
    // While this is set, on_select, on_toggle and on_slider return at once, so a half filled
    // dialog is not arranged or refreshed. The caller has to do both afterwards, as open_dialog
    // does.
    st.filling = 1;
    // A saved value may be out of range, and a box needs an index it has. Each choice falls back
    // on its own: mode, drizzle and comet on 0, the focus method on 1, the rejection on 2.
    q_gui_combobox_set_selected(ctx, st.id.mode, o->mode >= 0 && o->mode <= 3 ? o->mode : 0);
    q_gui_checkbox_set_checked(ctx, st.id.align, o->align != 0);
    char text[16];
    snprintf(text, sizeof text, "%d", (int)o->search);
    q_gui_textarea_set_text(ctx, st.id.search, text);
    // Everything but 0 shows as bicubic.
    q_gui_combobox_set_selected(ctx, st.id.interp, o->interp == 0 ? 0 : 1);
    q_gui_combobox_set_selected(ctx, st.id.lucky_align, o->lucky_align == 1 ? 1 : 0);
    q_gui_slider_set_value(ctx, st.id.keep, o->keep);
    q_gui_slider_set_value(ctx, st.id.ap_size, o->ap_size);
    q_gui_slider_set_value(ctx, st.id.reduce, o->reduce);
    q_gui_checkbox_set_checked(ctx, st.id.wavelets, o->wavelets != 0);
    q_gui_combobox_set_selected(ctx, st.id.focus_method, o->focus_method >= 0 && o->focus_method <= 2 ? o->focus_method : 1);
    q_gui_checkbox_set_checked(ctx, st.id.crop, o->crop != 0);
    q_gui_combobox_set_selected(ctx, st.id.reject, o->reject >= 0 && o->reject <= 4 ? o->reject : 2);
    // Tenths to the slider's scale: 30 is shown as 3.0.
    q_gui_slider_set_value(ctx, st.id.kappa_low, o->kappa_low / 10.0);
    q_gui_slider_set_value(ctx, st.id.kappa_high, o->kappa_high / 10.0);
    q_gui_slider_set_value(ctx, st.id.star_sigma, o->star_sigma);
    q_gui_checkbox_set_checked(ctx, st.id.weigh, o->weigh != 0);
    q_gui_checkbox_set_checked(ctx, st.id.wide_field, o->wide_field != 0);
    q_gui_combobox_set_selected(ctx, st.id.drizzle, o->drizzle >= 0 && o->drizzle <= 2 ? o->drizzle : 0);
    q_gui_slider_set_value(ctx, st.id.drizzle_scale, o->drizzle_scale);
    q_gui_slider_set_value(ctx, st.id.drizzle_drop, o->drizzle_drop);
    q_gui_checkbox_set_checked(ctx, st.id.mosaic, o->mosaic != 0);
    q_gui_combobox_set_selected(ctx, st.id.comet, o->comet >= 0 && o->comet <= 2 ? o->comet : 0);
    q_gui_checkbox_set_checked(ctx, st.id.ref_edit, o->ref_edit != 0);
    q_gui_checkbox_set_checked(ctx, st.id.devignette, o->devignette != 0);
    st.filling = 0;
}

// ---- calibration rows ----

static void calibration_labels(APP_STATE *app)
{
    // Writes the state text of each row from its list. Call it after any change to st.calib, since
    // it also decides whether "Clear" is enabled.
    for (int k = 0; k < UI_STACK_CALIB_ROWS; k++) {
        const size_t n = st.calib_count[k];
        char text[96];
        int kind = -1;
        uint64_t frames = 0;
        if (n == 0) {
            snprintf(text, sizeof text, "none");
        } else if (n == 1) {
            if (stack_master_info(st.calib[k][0], &kind, &frames)) {
                // The master's kind has to be that of the row it was put in: a dark master in the
                // Flats row reads "not a flat master".
                if (kind == k)
                    snprintf(text, sizeof text, "a master of %zu frames", (size_t)frames);
                else
                    snprintf(text, sizeof text, "not a %s master", CALIB_KINDS[k]);
            } else {
                snprintf(text, sizeof text, "1 file");
            }
        } else {
            int masters = 0;
            // Stops at the first master found, since one among several files is enough for the
            // text to change.
            for (size_t i = 0; i < n && !masters; i++) masters = stack_master_info(st.calib[k][i], NULL, NULL);
            if (masters)
                snprintf(text, sizeof text, "master with frames");
            else
                snprintf(text, sizeof text, "%zu files", n);
        }
        q_gui_label_set_text(app->gui, st.id.calib_state[k], text);
        q_gui_widget_set_enabled(app->gui, st.id.calib_clear[k], n > 0);
    }
}

// Adds copies of the paths to a row, so the caller keeps its own. Empty paths, files without
// sensor data and paths already in the row are skipped. Returns how many were added, or -1 for a
// bad row or no dialog: three paths with one duplicate and one refused give 1.
int ui_stack_add_calibration(APP_STATE *app, int row, const char *const *paths, size_t count)
{
    if (!st.built || !app || row < 0 || row >= UI_STACK_CALIB_ROWS || (!paths && count)) return -1;
    int added = 0;
    size_t refused = 0;
    const char *first_refused = NULL;
    for (size_t i = 0; i < count; i++) {
        if (!paths[i] || !paths[i][0]) continue;
        /* a master is combined from sensor counts: a developed picture
         * would only fail the stack once it runs, as if a light were bad */
        if (!stack_calib_file_usable(paths[i])) {
            q_log(LOG_NOTICE, "stack: %s has no sensor data; a master %s cannot be made of it", paths[i],
                  CALIB_KINDS[row]);
            // Only the first refused file is remembered for the message. The pointer is the
            // caller's and is used before this function returns.
            if (!refused++) first_refused = paths[i];
            continue;
        }
        int held = 0;
        // Compares the path text as it is, so one file reached by two different spellings counts
        // as two.
        for (size_t j = 0; j < st.calib_count[row] && !held; j++) held = strcmp(st.calib[row][j], paths[i]) == 0;
        if (held) continue;
        // Grows by one and goes through a temporary: if the memory runs out, the old list is still
        // held by st.calib and what was added so far stays.
        char **grown = (char **)realloc(st.calib[row], (st.calib_count[row] + 1) * sizeof(char *));
        if (!grown) break;
        st.calib[row] = grown;
        char *copy = strdup(paths[i]);
        // The array already has the extra place, but the count has not moved, so the unused place
        // is not seen.
        if (!copy) break;
        st.calib[row][st.calib_count[row]++] = copy;
        added++;
    }
    // A refusal is shown even when other files of the same call were added; the row's state text
    // tells of those.
    if (refused) {
        char text[256], name[72];
        ui_text_file_name(first_refused, 60, name, sizeof name);
        if (refused == 1)
            snprintf(text, sizeof text, "%s was not added: a master %s is made of RAW frames", name, CALIB_KINDS[row]);
        else
            snprintf(text, sizeof text, "%zu files were not added, %s the first: a master %s is made of RAW frames",
                     refused, name, CALIB_KINDS[row]);
        q_gui_label_set_text(app->gui, st.id.status, text);
    } else if (count > 0) {
        q_gui_label_set_text(app->gui, st.id.status, ""); /* an earlier refusal no longer stands */
    }
    calibration_labels(app);
    q_gui_mark_dirty(app->gui);
    return added;
}

/* The chooser's answer: the chosen path, or NULL after saying why. */
static const char *chosen(APP_STATE *app, int rc, const char *path)
{
    // The two failures are told apart from a cancelled chooser, which gives NULL without a
    // message.
    if (rc == PLATFORM_CHOOSER_UNAVAILABLE) {
        q_log(LOG_ERR, "cannot create the file chooser");
        app_state_set_status(app, "the file chooser is unavailable on this system");
        return NULL;
    }
    if (rc == PLATFORM_CHOOSER_TOO_LONG) {
        q_log(LOG_ERR, "the chosen path is longer than %zu bytes", (size_t)4095);
        return NULL;
    }
    return rc > 0 && path[0] ? path : NULL;
}

/* "Add..." of a row: the system's chooser, existing image files. */
static void choose_calibration(APP_STATE *app, int row)
{
    // The system chooser needs a display to belong to; without one the button does nothing.
    if (!app->display) return;
    char title[128];
    snprintf(title, sizeof title, "%s for the deep-sky stack", CALIB_LABELS[row]);
    char **paths = NULL;
    const int n = platform_choose_files(app->display, title, NULL, img_open_dialog_patterns(), &paths);
    if (n == PLATFORM_CHOOSER_UNAVAILABLE) {
        q_log(LOG_ERR, "cannot create the file chooser");
        app_state_set_status(app, "the file chooser is unavailable on this system");
        return;
    }
    // The list keeps its own copies, so the chooser's paths are freed just below.
    if (n > 0) ui_stack_add_calibration(app, row, paths, (size_t)n);
    platform_free_paths(&paths, n);
}

// ---- opening and closing ----

static void open_dialog(APP_STATE *app)
{
    // The shared end of ui_stack_show and ui_stack_open_file, which set st.frames first. What an
    // earlier analysis found belongs to other frames, so it is dropped before anything is shown.
    stack_analysis_stop();
    stack_analysis_free();
    // Before arrange, which reads the mode and drizzle boxes to decide on the rows and the height.
    fill(app);
    calibration_labels(app);
    q_gui_label_set_text(app->gui, st.id.status, "");
    arrange(app);
    // After arrange, and needed because fill kept the callbacks quiet: it sets the enabled states
    // and the frame line.
    stack_dialog_refresh(app);
    q_gui_open_window(app->gui, st.id.window);
    q_gui_raise_window(app->gui, st.id.window);
    q_gui_focus_window(app->gui, st.id.window);
    q_gui_mark_dirty(app->gui);
}

// Opens the dialog on the browser's selection, from 2 to STACK_MAX_FILES frames. Each refusal goes
// to the status line and leaves the dialog unopened.
void ui_stack_show(APP_STATE *app)
{
    if (!st.built || !app || !app->gui) return;
    const int chosen = chosen_count_fn ? chosen_count_fn() : ui_browser_chosen_count();
    if (chosen < 2) {
        app_state_set_status(app, "select the frames to stack first, two or more, or File > Image stack from a file");
        return;
    }
    if (chosen > STACK_MAX_FILES) {
        app_state_set_status(app, "too many frames for one stack");
        return;
    }
    // From here until the new paths are in place there are no frames; should a later step fail,
    // ui_stack_start finds a count of 0 and refuses.
    free_frames();
    char **paths = NULL;
    q_calloc(paths, char *, (size_t)chosen);
    if (!paths) {
        q_log(LOG_ERR, "stack: no memory for %zu frames", (size_t)chosen);
        app_state_set_status(app, "the selected frames could not be read");
        return;
    }
    const int got = ui_browser_copy_chosen_paths(paths, chosen);
    // Fewer paths than were counted may come back. Two are enough to go on; with less, the copies
    // and the array are given back here because st does not own them yet.
    if (got < 2) {
        for (int i = 0; i < got; i++) free(paths[i]);
        free(paths);
        app_state_set_status(app, "the selected frames could not be read");
        return;
    }
    // st takes over the array and its strings; free_frames releases them.
    st.frames = paths;
    st.frame_count = (size_t)got;
    char line[512];
    snprintf(line, sizeof line, "%zu frames; the reference is ", st.frame_count);
    stack_name_line(app, line, st.frames[0], 300, ", the first in the grid");
    open_dialog(app);
}

// Opens the dialog on one file that holds the frames itself. Returns 0 once it is open, or -1 when
// the file is of another kind, is refused by the video check, or memory runs out.
int ui_stack_open_file(APP_STATE *app, const char *path)
{
    if (!st.built || !app || !app->gui || !path || !path[0]) return -1;
    if (!stack_is_frames_file(path)) {
        app_state_set_status(app, "not a SER file or a video");
        return -1;
    }
    /* a video whose frames this program does not stack is refused now,
     * with the reason, not after Stack */
    char why[160];
    // Refuses only when the check fails and also gives a reason; a failure with an empty reason
    // lets the dialog open. SER files that are not videos skip the check.
    if (stack_is_video_file(path) && stack_video_check(path, app->settings.ffmpeg, why, sizeof why) != 0 && why[0]) {
        char name[84], line[APP_STATUS_SIZE];
        ui_text_file_name(path, 80, name, sizeof name);
        snprintf(line, sizeof line, "%s cannot be stacked: %.150s", name, why);
        app_state_set_status(app, line);
        return -1;
    }
    // The new list of one is made in full before the old frames are freed, so running out of
    // memory leaves those as they were.
    char **list = NULL;
    q_calloc(list, char *, 1);
    char *copy = list ? strdup(path) : NULL;
    if (!copy) {
        free(list);
        q_log(LOG_ERR, "stack: no memory for %zu frames", (size_t)1);
        return -1;
    }
    free_frames();
    list[0] = copy;
    st.frames = list;
    st.frame_count = 1;
    stack_name_line(app, "the frames of ", path, 300, "");
    open_dialog(app);
    return 0;
}

void ui_stack_choose_file(APP_STATE *app)
{
    if (!st.built || !app || !app->display) return;
    char path[4096];
    const int rc = platform_choose_file(app->display, "Stack the frames of a file", NULL,
                                        "*.ser;*.avi;*.mp4;*.mov;*.mkv;*.m4v;*.webm", PLATFORM_CHOOSE_OPEN, path,
                                        sizeof path);
    // NULL covers a cancelled chooser and a failed one; chosen has already reported the latter.
    const char *one = chosen(app, rc, path);
    if (one) ui_stack_open_file(app, one);
}

// Stops the analysis before freeing the frames. The calibration lists stay, so the next deep-sky
// stack finds its darks and flats still in their rows.
static void close_dialog(APP_STATE *app)
{
    stack_analysis_stop();
    q_gui_close_window(app->gui, st.id.window);
    free_frames();
    stack_analysis_free();
    q_gui_mark_dirty(app->gui);
}

void ui_stack_hide(APP_STATE *app)
{
    if (!st.built) return;
    // A caller without the application at hand may pass NULL; the one given to the build is used.
    if (!app) app = st.app;
    if (!app || !app->gui) return;
    close_dialog(app);
}

int ui_stack_is_open(APP_STATE *app)
{
    if (!st.built || !app || !app->gui) return 0;
    return q_gui_window_is_open(app->gui, st.id.window);
}

// ---- starting ----

int ui_stack_start(APP_STATE *app)
{
    // The open check also covers a NULL application. The count is 0 when the last attempt to take
    // over frames failed.
    if (!st.built || !ui_stack_is_open(app) || !st.frame_count) return -1;
    // One picture alone is no stack; a single path has to be a file of frames.
    if (st.frame_count == 1 && !stack_is_frames_file(st.frames[0])) return -1;
    STACK_OPTIONS opts;
    ui_stack_read_options(app, &opts);
    // Stored before the checks below, so the choices are remembered even when the stack does not
    // start.
    app->settings.stack = opts;
    app_settings_save(&app->settings);

    STACK_CALIB_FILES calib;
    // The other modes get empty calibration lists, even though the rows may still hold files from
    // a deep-sky stack.
    memset(&calib, 0, sizeof calib);
    if (opts.mode == STACK_MODE_DEEPSKY) {
        for (int k = 0; k < UI_STACK_CALIB_ROWS; k++) {
            // Borrowed, not copied: the lists stay with st, and close_dialog leaves them alone.
            calib.paths[k] = st.calib[k];
            calib.count[k] = st.calib_count[k];
        }
        int64_t id = 0;
        CATALOG_ENTRY entry;
        // The size of the cache is worked out from the first light's width and height in the
        // catalog. If the catalog does not know them, the check is left out and the stack is
        // started without it.
        if (app->catalog && catalog_file_id(app->catalog, st.frames[0], &id) == 0 &&
            catalog_get(app->catalog, id, &entry) == 0 && entry.width >= 1 && entry.height >= 1) {
            size_t needed = 0, free_bytes = 0;
            UI_STACK_ROOM_FN check = room_fn ? room_fn : stack_deepsky_room;
            // STACK_ERR_DISK alone stops the start here; after any other result it goes on.
            if (check(st.frames[0], (unsigned)entry.width, (unsigned)entry.height, st.frame_count,
                      (unsigned)stack_output_scale(&opts), &calib, &needed, &free_bytes, NULL, 0) == STACK_ERR_DISK) {
                char text[160];
                snprintf(text, sizeof text, "Not enough disk: the cache needs %.1f GB, %.1f GB are free there.",
                         (double)needed / 1e9, (double)free_bytes / 1e9);
                q_gui_label_set_text(app->gui, st.id.status, text);
                q_gui_mark_dirty(app->gui);
                return -1;
            }
        }
    }
    // On failure the dialog stays open with its frames, so the user can change something and press
    // Stack again.
    if (ui_browser_start_stack(app, (const char *const *)st.frames, st.frame_count, &opts, &calib) != 0) {
        q_gui_label_set_text(app->gui, st.id.status, "The stack could not be started; see the status line.");
        q_gui_mark_dirty(app->gui);
        return -1;
    }
    // Frees st.frames, so the started stack must not depend on those pointers once
    // ui_browser_start_stack has returned.
    close_dialog(app);
    return 0;
}

// ---- callbacks ----

static void on_button(int widget_id, void *user)
{
    APP_STATE *app = (APP_STATE *)user;
    // The one callback of all buttons; the id tells which was pressed.
    if (!st.built || !app || !app->gui) return;
    if (widget_id == st.id.analyse) {
        stack_analysis_on_button(app);
    } else if (widget_id == st.id.stack) {
        ui_stack_start(app);
    } else if (widget_id == st.id.close) {
        ui_stack_hide(app);
    } else {
        // Not one of the three fixed buttons, so it is looked for among the calibration rows.
        for (int k = 0; k < UI_STACK_CALIB_ROWS; k++) {
            if (widget_id == st.id.calib_add[k]) {
                choose_calibration(app, k);
            } else if (widget_id == st.id.calib_clear[k]) {
                // Forgets the paths of this row, not the files. The labels follow at once, which
                // also disables the button just pressed.
                free_list(&st.calib[k], &st.calib_count[k]);
                calibration_labels(app);
                q_gui_mark_dirty(app->gui);
            }
        }
    }
}

static void on_select(int widget_id, int index, void *user)
{
    (void)index;
    APP_STATE *app = (APP_STATE *)user;
    // Quiet while fill sets the boxes, so that the dialog is not arranged once for every value.
    if (!st.built || st.filling || !app) return;
    // These two change which rows there are; for the other boxes the refresh is enough. It comes
    // second because it depends on the mode now shown.
    if (widget_id == st.id.mode || widget_id == st.id.drizzle) arrange(app);
    stack_dialog_refresh(app);
}

// No checkbox changes the rows, so there is nothing to arrange; the refresh picks up what
// alignment and mosaic enable or disable.
static void on_toggle(int widget_id, int checked, void *user)
{
    (void)widget_id;
    (void)checked;
    APP_STATE *app = (APP_STATE *)user;
    if (!st.built || st.filling || !app) return;
    stack_dialog_refresh(app);
}

static void on_slider(int widget_id, double value, void *user)
{
    (void)value;
    APP_STATE *app = (APP_STATE *)user;
    if (!st.built || st.filling || !app) return;
    // The alignment points depend on their size, so they are placed again as the slider moves.
    if (widget_id == st.id.ap_size) stack_analysis_place_points(app);
    // No slider enables or disables another widget, so the full refresh is not needed.
    stack_analysis_line(app);
    q_gui_mark_dirty(app->gui);
}

// ---- self-test operations ----

static int driveable(APP_STATE *app)
{
    // The operations below act on the widgets of an open dialog; closed or unbuilt, they return
    // -1.
    return st.built && ui_stack_is_open(app);
}

/* After widgets were set: arranged and refreshed as a user's change would. */
static void settle(APP_STATE *app)
{
    // Does in one go what on_select, on_slider and on_toggle do between them, so the operations
    // need not know which callback belongs to which widget.
    arrange(app);
    stack_analysis_place_points(app);
    stack_dialog_refresh(app);
}

int ui_stack_set_mode(APP_STATE *app, int mode)
{
    if (!driveable(app)) return -1;
    // A mode outside the four is not an error: nothing changes and the result is still 0.
    if (mode < 0 || mode > 3) return 0;
    q_gui_combobox_set_selected(app->gui, st.id.mode, mode);
    settle(app);
    return 0;
}

// Switches to lucky imaging as well, since the point size is shown in that mode alone.
int ui_stack_set_lucky(APP_STATE *app, int point_size)
{
    if (!driveable(app)) return -1;
    q_gui_combobox_set_selected(app->gui, st.id.mode, STACK_MODE_LUCKY);
    q_gui_slider_set_value(app->gui, st.id.ap_size, point_size);
    settle(app);
    return 0;
}

// Switches to focus stacking first, where the method is shown.
int ui_stack_set_focus(APP_STATE *app, int method)
{
    if (!driveable(app)) return -1;
    q_gui_combobox_set_selected(app->gui, st.id.mode, STACK_MODE_FOCUS);
    q_gui_combobox_set_selected(app->gui, st.id.focus_method, method);
    settle(app);
    return 0;
}

// The kappas come in tenths, as the options keep them: 25 sets the slider to 2.5. out receives the
// options as read back after the clamp. Returns 1 when both kappa sliders are enabled, as for a
// rejection of 1 to 3, 0 when not, and -1 when the dialog is not open or out is NULL.
int ui_stack_set_deepsky(APP_STATE *app, int reject, int kappa_low10, int kappa_high10, int star_sigma, int weigh,
                         int wide_field, STACK_OPTIONS *out)
{
    if (!driveable(app) || !out) return -1;
    Q_GUI_CTX *ctx = app->gui;
    q_gui_combobox_set_selected(ctx, st.id.mode, STACK_MODE_DEEPSKY);
    q_gui_combobox_set_selected(ctx, st.id.reject, reject);
    q_gui_slider_set_value(ctx, st.id.kappa_low, kappa_low10 / 10.0);
    q_gui_slider_set_value(ctx, st.id.kappa_high, kappa_high10 / 10.0);
    q_gui_slider_set_value(ctx, st.id.star_sigma, star_sigma);
    q_gui_checkbox_set_checked(ctx, st.id.weigh, weigh != 0);
    q_gui_checkbox_set_checked(ctx, st.id.wide_field, wide_field != 0);
    // Before the options are read and the enabled state is returned, because it is the refresh in
    // here that sets that state.
    settle(app);
    ui_stack_read_options(app, out);
    return q_gui_widget_is_enabled(ctx, st.id.kappa_low) && q_gui_widget_is_enabled(ctx, st.id.kappa_high);
}

// Returns two bits, or -1 when it cannot run: 1 when both drizzle sliders are visible, 2 when the
// comet box is enabled. Drizzle 1 without a mosaic gives 3; drizzle 0 with a mosaic gives 0.
int ui_stack_set_drizzle(APP_STATE *app, int drizzle, int scale, int drop, int mosaic, int comet, STACK_OPTIONS *out)
{
    if (!driveable(app) || !out) return -1;
    Q_GUI_CTX *ctx = app->gui;
    q_gui_combobox_set_selected(ctx, st.id.mode, STACK_MODE_DEEPSKY);
    q_gui_combobox_set_selected(ctx, st.id.drizzle, drizzle);
    q_gui_slider_set_value(ctx, st.id.drizzle_scale, scale);
    q_gui_slider_set_value(ctx, st.id.drizzle_drop, drop);
    q_gui_checkbox_set_checked(ctx, st.id.mosaic, mosaic != 0);
    q_gui_combobox_set_selected(ctx, st.id.comet, comet);
    settle(app);
    ui_stack_read_options(app, out);
    int bits = 0;
    if (q_gui_widget_is_visible(ctx, st.id.drizzle_scale) && q_gui_widget_is_visible(ctx, st.id.drizzle_drop))
        bits |= 1;
    if (q_gui_widget_is_enabled(ctx, st.id.comet)) bits |= 2;
    return bits;
}

int ui_stack_set_result_edit(APP_STATE *app, int mode, int ref_edit, int devignette, STACK_OPTIONS *out)
{
    if (!driveable(app) || !out) return -1;
    Q_GUI_CTX *ctx = app->gui;
    // A mode outside 0 to 3 keeps the one shown, so the two checkboxes can be tried in whatever
    // mode the dialog is in.
    if (mode >= 0 && mode <= 3) q_gui_combobox_set_selected(ctx, st.id.mode, mode);
    q_gui_checkbox_set_checked(ctx, st.id.ref_edit, ref_edit != 0);
    q_gui_checkbox_set_checked(ctx, st.id.devignette, devignette != 0);
    settle(app);
    ui_stack_read_options(app, out);
    // 1 when both checkboxes are visible, which arrange sees to in all four modes.
    return q_gui_widget_is_visible(ctx, st.id.ref_edit) && q_gui_widget_is_visible(ctx, st.id.devignette);
}
