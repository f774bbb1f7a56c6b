/* ui_adjust_sliders: the adjustment panel's slider table - seventy rows that
 * each tie one labelled slider to one float of EDIT_PARAMS - with the value
 * texts, the conversion between a row's slider value and the edit's fields,
 * the sliders' change callback, the keyboard nudge of one row on the open
 * photograph and the steps the settings give every slider of the panel.
 *
 * UI thread only. Never writes the open edit: every change is made on a
 * whole copy handed to the develop view's change path. */
#include <cmath>
#include <cstdio>
#include <cstring>

#include <allegro5/allegro.h>

#include "app/app_state.h"
#include "edit/edit_history.h"
#include "edit/edit_params.h"
#include "q_gui.h"
#include "ui/ui_adjust_int.h"
#include "ui/ui_develop.h"

// Ties table rows to floats of the edit by byte offset and converts both ways between what a
// slider shows and what the edit stores. Reading goes through read_row_with and writing through
// adjust_store_row; the two must stay exact opposites, or a slider would jump after its own
// change. A mouse or wheel change enters at ui_adjust_slider_changed, a key at
// ui_adjust_nudge_row, and both end in ui_adjust_set_row_value, which stores, relabels and
// applies. A few static variables remember the last press and the last nudge, to decide which
// changes share one undo step. In the edit a 0 stands for a row's default, so resetting means
// clearing.
#define F(name) offsetof(EDIT_PARAMS, name)
// Offset of element i of a float array member. The index is not checked against the array, so a
// wrong one would address the member that follows.
#define FA(name, i) (offsetof(EDIT_PARAMS, name) + (i) * sizeof(float))

// ---- the table ----

const char *const adjust_section_keys[ADJUST_SECTION_COUNT] = {
    "basic", "curve", "colour", "mixer", "detail", "optics", "local", "regions",
    "presets", "info", "plugins", "toneeq", "history", "wavelets", "stretch"};
// The titles run parallel to the keys above, so a new section goes to the same place in both:
// "toneeq" and "Tone equaliser" are both at position 11.
const char *const adjust_section_titles[ADJUST_SECTION_COUNT] = {
    "Basic", "Curve", "Colour", "Mixer", "Detail", "Optics", "Local", "Regions",
    "Presets", "Info", "Plugins", "Tone equaliser", "History", "Wavelets", "Stretch"};

static const char TIP_WAVE_GAIN[] =
    "Contrast of the detail this size: above 100% it stands out more, below it softens.";
static const char TIP_WAVE_DENOISE[] = "Smooths the noise of this size of detail and leaves larger shapes alone.";
static const char TIP_TONEEQ[] =
    "Brighter or darker, in stops, for the tones this far under white; neighbouring zones blend smoothly.";

// The columns are label, key, section, field offset, smallest and largest slider value, value
// kind, change kind and tooltip. The ROW_ constants name rows by position, so inserting or moving
// a row shifts them and the special cases in the switches below would then act on the wrong
// sliders.
const ADJUST_SLIDER adjust_sliders[ADJUST_SLIDER_COUNT] = {
    {"Temp", "temp", ADJ_BASIC, F(temperature), 1500, 15000, SLIDER_KELVIN, 1,
     "Colour temperature of the light, in kelvin. Lower is warmer."},
    {"Tint", "tint", ADJ_BASIC, F(tint), -150, 150, SLIDER_SIGNED, 2,
     "Green or magenta cast of the light. Negative is greener, positive more magenta."},
    {"Tone contrast", "tone-contrast", ADJ_BASIC, F(tone_contrast), -100, 100, SLIDER_SIGNED, 33,
     "Contrast of the tone mapper around middle grey. Not used by the base curve."},
    {"Filmic white", "filmic-white", ADJ_BASIC, F(tone_white), -100, 100, SLIDER_SIGNED, 33,
     "How much light the filmic curve fits under white. Used by the filmic tone mapper only."},
    {"Filmic black", "filmic-black", ADJ_BASIC, F(tone_black), -100, 100, SLIDER_SIGNED, 33,
     "How deep the filmic curve reaches into the shadows. Used by the filmic tone mapper only."},
    {"Exposure", "exposure", ADJ_BASIC, F(exposure), -5, 5, SLIDER_STOPS, 3,
     "Brightness of the whole photograph, in stops. One stop doubles the light."},
    {"Black", "black", ADJ_BASIC, F(black_point), 0, 0.5, SLIDER_FRACTION, 4,
     "What counts as no light at all. Raising it deepens the shadows."},
    {"Shadows", "shadows", ADJ_BASIC, F(fill_light), -100, 100, SLIDER_SIGNED, 5,
     "Lifts the dark parts to the right, darkens them to the left; the highlights stay."},
    {"Highlights", "highlights", ADJ_BASIC, F(highlight_boost), -100, 100, SLIDER_SIGNED, 6,
     "Brings bright parts down to the left to show their detail, pushes them up to the right."},
    {"Whites", "whites", ADJ_BASIC, F(whites), -100, 100, SLIDER_SIGNED, 6,
     "Where the brightest tones end: to the right more of them reach white."},
    {"Contrast", "contrast", ADJ_BASIC, F(contrast), -100, 100, SLIDER_SIGNED, 26,
     "Spreads the tones apart from middle grey, or pulls them together."},
    {"Saturation", "saturation", ADJ_BASIC, F(saturation), -100, 100, SLIDER_SIGNED, 27,
     "Strength of every colour alike. All the way left is black and white."},
    {"Clarity", "clarity", ADJ_BASIC, F(clarity), -100, 100, SLIDER_SIGNED, 20,
     "Local contrast of middle-sized detail: texture stands out, or softens to the left."},
    {"Vibrance", "vibrance", ADJ_COLOUR, F(vibrance), -100, 100, SLIDER_SIGNED, 21,
     "Saturation weighted by how much colour a pixel already has, so a grey sky comes up and a red jumper "
     "hardly moves. Not a saturation slider."},
    {"Shadows luminance", "shadows-luminance", ADJ_COLOUR, FA(grade_lum, 0), -100, 100, SLIDER_SIGNED, 16,
     "Brighter or darker shadows, with the colour the Shadows wheel gives them."},
    {"Midtones luminance", "midtones-luminance", ADJ_COLOUR, FA(grade_lum, 1), -100, 100, SLIDER_SIGNED, 16,
     "Brighter or darker middle tones, with the colour the Midtones wheel gives them."},
    {"Highlights luminance", "highlights-luminance", ADJ_COLOUR, FA(grade_lum, 2), -100, 100, SLIDER_SIGNED, 16,
     "Brighter or darker highlights, with the colour the Highlights wheel gives them."},
    {"Global luminance", "global-luminance", ADJ_COLOUR, FA(grade_lum, 3), -100, 100, SLIDER_SIGNED, 16,
     "Brighter or darker everywhere, with the colour the Global wheel gives."},
    {"Balance", "grade-balance", ADJ_COLOUR, F(grade_balance), -100, 100, SLIDER_SIGNED, 16,
     "Moves the border between shadows and highlights down or up."},
    {"Blending", "grade-blending", ADJ_COLOUR, F(grade_blend), -100, 100, SLIDER_SIGNED, 16,
     "How softly the three ranges of the wheels run into each other."},
    {"Red from green", "mixer-red-green", ADJ_MIXER, FA(mixer, 0), -100, 100, SLIDER_PERCENT, 17,
     "How much of the green channel goes into red."},
    {"Red from blue", "mixer-red-blue", ADJ_MIXER, FA(mixer, 1), -100, 100, SLIDER_PERCENT, 17,
     "How much of the blue channel goes into red."},
    {"Green from red", "mixer-green-red", ADJ_MIXER, FA(mixer, 2), -100, 100, SLIDER_PERCENT, 17,
     "How much of the red channel goes into green."},
    {"Green from blue", "mixer-green-blue", ADJ_MIXER, FA(mixer, 3), -100, 100, SLIDER_PERCENT, 17,
     "How much of the blue channel goes into green."},
    {"Blue from red", "mixer-blue-red", ADJ_MIXER, FA(mixer, 4), -100, 100, SLIDER_PERCENT, 17,
     "How much of the red channel goes into blue."},
    {"Blue from green", "mixer-blue-green", ADJ_MIXER, FA(mixer, 5), -100, 100, SLIDER_PERCENT, 17,
     "How much of the green channel goes into blue."},
    {"Sharpen", "sharpen", ADJ_DETAIL, F(sharpen_amount), 0, 300, SLIDER_PERCENT, 11,
     "How strongly edges are sharpened. Judge it at 1:1."},
    {"Radius", "sharpen-radius", ADJ_DETAIL, F(sharpen_radius), (double)0.3f, 5, SLIDER_PIXELS, 11,
     "Size of the detail that is sharpened, in pixels. Double click for the default."},
    {"Threshold", "sharpen-threshold", ADJ_DETAIL, F(sharpen_threshold), 0, 1, SLIDER_FRACTION, 11,
     "Edges fainter than this are left alone, so smooth skies stay smooth."},
    {"Smooth", "smooth", ADJ_DETAIL, F(smooth_amount), 0, 100, SLIDER_COUNT, 18,
     "Softens fine texture while keeping strong edges."},
    {"Smooth radius", "smooth-radius", ADJ_DETAIL, F(smooth_radius), 0.5, 12, SLIDER_PIXELS, 18,
     "How far the softening reaches, in pixels. Double click for the default."},
    {"Luminance NR", "noise-luminance", ADJ_DETAIL, F(noise_luminance), 0, 100, SLIDER_COUNT, 12,
     "Removes grain at every size it has, single pixels to blotches, and keeps edges. A RAW starts at 25; "
     "double click for that"},
    {"Colour NR", "noise-colour", ADJ_DETAIL, F(noise_chroma), 0, 100, SLIDER_COUNT, 12,
     "Removes coloured speckles from the noise. A RAW starts at 25; double click for that"},
    {"Hot pixels", "noise-hot-pixels", ADJ_DETAIL, F(noise_impulse), 0, 100, SLIDER_COUNT, 12,
     "Removes single pixels far brighter than their neighbours, as long exposures leave them."},
    {"Banding", "noise-banding", ADJ_DETAIL, F(noise_banding), 0, 100, SLIDER_COUNT, 12,
     "Evens out the stripes a sensor can leave in deep shadows."},
    {"Layer 1 px", "wavelet-gain-1", ADJ_WAVELETS, FA(wavelet_gain, 0), 0, 400, SLIDER_PERCENT, 37, TIP_WAVE_GAIN},
    {"Layer 2 px", "wavelet-gain-2", ADJ_WAVELETS, FA(wavelet_gain, 1), 0, 400, SLIDER_PERCENT, 37, TIP_WAVE_GAIN},
    {"Layer 4 px", "wavelet-gain-4", ADJ_WAVELETS, FA(wavelet_gain, 2), 0, 400, SLIDER_PERCENT, 37, TIP_WAVE_GAIN},
    {"Layer 8 px", "wavelet-gain-8", ADJ_WAVELETS, FA(wavelet_gain, 3), 0, 400, SLIDER_PERCENT, 37, TIP_WAVE_GAIN},
    {"Layer 16 px", "wavelet-gain-16", ADJ_WAVELETS, FA(wavelet_gain, 4), 0, 400, SLIDER_PERCENT, 37,
     TIP_WAVE_GAIN},
    {"Layer 32 px", "wavelet-gain-32", ADJ_WAVELETS, FA(wavelet_gain, 5), 0, 400, SLIDER_PERCENT, 37,
     TIP_WAVE_GAIN},
    {"Denoise 1 px", "wavelet-denoise-1", ADJ_WAVELETS, FA(wavelet_denoise, 0), 0, 100, SLIDER_COUNT, 37,
     TIP_WAVE_DENOISE},
    {"Denoise 2 px", "wavelet-denoise-2", ADJ_WAVELETS, FA(wavelet_denoise, 1), 0, 100, SLIDER_COUNT, 37,
     TIP_WAVE_DENOISE},
    {"Denoise 4 px", "wavelet-denoise-4", ADJ_WAVELETS, FA(wavelet_denoise, 2), 0, 100, SLIDER_COUNT, 37,
     TIP_WAVE_DENOISE},
    {"Denoise 8 px", "wavelet-denoise-8", ADJ_WAVELETS, FA(wavelet_denoise, 3), 0, 100, SLIDER_COUNT, 37,
     TIP_WAVE_DENOISE},
    {"Denoise 16 px", "wavelet-denoise-16", ADJ_WAVELETS, FA(wavelet_denoise, 4), 0, 100, SLIDER_COUNT, 37,
     TIP_WAVE_DENOISE},
    {"Denoise 32 px", "wavelet-denoise-32", ADJ_WAVELETS, FA(wavelet_denoise, 5), 0, 100, SLIDER_COUNT, 37,
     TIP_WAVE_DENOISE},
    {"Gradient", "stretch-gradient", ADJ_STRETCH, F(stretch_gradient), 0, 3, SLIDER_COUNT, 38,
     "Takes out a sky that brightens towards one side: 0 off, then ever finer shapes of the gradient."},
    {"Stretch", "stretch", ADJ_STRETCH, F(stretch_amount), 0, 100, SLIDER_COUNT, 38,
     "Lifts the faint light of a night sky or a stack while holding the stars back from white."},
    {"Black red", "stretch-black-red", ADJ_STRETCH, FA(stretch_black, 0), 0, 0.5, SLIDER_FRACTION, 38,
     "Where the red channel's black sits, before the stretch."},
    {"Black green", "stretch-black-green", ADJ_STRETCH, FA(stretch_black, 1), 0, 0.5, SLIDER_FRACTION, 38,
     "Where the green channel's black sits, before the stretch."},
    {"Black blue", "stretch-black-blue", ADJ_STRETCH, FA(stretch_black, 2), 0, 0.5, SLIDER_FRACTION, 38,
     "Where the blue channel's black sits, before the stretch."},
    {"Distortion", "distortion", ADJ_OPTICS, F(distortion), -100, 100, SLIDER_SIGNED, 13,
     "Straightens lines the lens bent: to the right pulls bulging corners in."},
    {"Falloff", "falloff", ADJ_OPTICS, F(vignetting), -100, 100, SLIDER_SIGNED, 13,
     "Brightens corners the lens left dark, or darkens them to the left."},
    {"CA red", "ca-red", ADJ_OPTICS, F(ca_red), -100, 100, SLIDER_SIGNED, 13,
     "Scales the red channel to meet the others where edges show red or cyan fringes."},
    {"CA blue", "ca-blue", ADJ_OPTICS, F(ca_blue), -100, 100, SLIDER_SIGNED, 13,
     "Scales the blue channel to meet the others where edges show blue or yellow fringes."},
    {"-8 EV", "toneeq-8", ADJ_TONEEQ, FA(toneeq, 0), -2, 2, SLIDER_STOPS, 31, TIP_TONEEQ},
    {"-7 EV", "toneeq-7", ADJ_TONEEQ, FA(toneeq, 1), -2, 2, SLIDER_STOPS, 31, TIP_TONEEQ},
    {"-6 EV", "toneeq-6", ADJ_TONEEQ, FA(toneeq, 2), -2, 2, SLIDER_STOPS, 31, TIP_TONEEQ},
    {"-5 EV", "toneeq-5", ADJ_TONEEQ, FA(toneeq, 3), -2, 2, SLIDER_STOPS, 31, TIP_TONEEQ},
    {"-4 EV", "toneeq-4", ADJ_TONEEQ, FA(toneeq, 4), -2, 2, SLIDER_STOPS, 31, TIP_TONEEQ},
    {"-3 EV", "toneeq-3", ADJ_TONEEQ, FA(toneeq, 5), -2, 2, SLIDER_STOPS, 31, TIP_TONEEQ},
    {"-2 EV", "toneeq-2", ADJ_TONEEQ, FA(toneeq, 6), -2, 2, SLIDER_STOPS, 31, TIP_TONEEQ},
    {"-1 EV", "toneeq-1", ADJ_TONEEQ, FA(toneeq, 7), -2, 2, SLIDER_STOPS, 31, TIP_TONEEQ},
    {"0 EV, white", "toneeq-0", ADJ_TONEEQ, FA(toneeq, 8), -2, 2, SLIDER_STOPS, 31, TIP_TONEEQ},
    {"Purple fringe", "fringe-purple", ADJ_OPTICS, F(defringe_purple), 0, 100, SLIDER_COUNT, 30,
     "Takes the purple edge off dark lines against a bright sky."},
    {"Green fringe", "fringe-green", ADJ_OPTICS, F(defringe_green), 0, 100, SLIDER_COUNT, 30,
     "Takes the green edge off lines behind the point of focus."},
    {"Fringe core", "fringe-core", ADJ_OPTICS, F(defringe_core), 0, 100, SLIDER_COUNT, 30,
     "How close to the edge the fringe removal reaches. Raise it for wide fringes."},
    {"Vertical tilt", "tilt-vertical", ADJ_OPTICS, F(perspective_vertical), -200, 200, SLIDER_SIGNED, 32,
     "Stands converging verticals upright, as when a building was shot looking up."},
    {"Horizontal tilt", "tilt-horizontal", ADJ_OPTICS, F(perspective_horizontal), -200, 200, SLIDER_SIGNED, 32,
     "Squares up a facade shot from one side."},
};

/* Every row addresses one whole, aligned float inside EDIT_PARAMS, in a
 * valid section and kind, over a proper range. */
static constexpr bool table_is_sound(const ADJUST_SLIDER *rows, int n)
{
    for (int i = 0; i < n; i++) {
        const ADJUST_SLIDER &r = rows[i];
        if (r.field % sizeof(float) != 0 || r.field + sizeof(float) > sizeof(EDIT_PARAMS)) return false;
        if (r.section < 0 || r.section >= ADJUST_SECTION_COUNT || r.kind < 0 || r.kind > 6) return false;
        if (!(r.min < r.max) || r.change_kind <= 0 || !r.label || !r.key || !r.tooltip) return false;
    }
    return true;
}
// A member added, removed or resized so that the structure's size changes stops the build here, as
// a reminder to go through the table and the offsets checked below.
static_assert(sizeof(EDIT_PARAMS) == 92216, "the slider table's offsets follow this EDIT_PARAMS layout");
static_assert(F(temperature) == 0 && F(black_point) == 16 && F(fill_light) == 20 && F(highlight_boost) == 32,
              "rows 0, 6, 7 and 8 read these fields");
static_assert(FA(toneeq, 8) == F(toneeq) + 32 && FA(grade_lum, 3) == F(grade_lum) + 12 &&
                  FA(mixer, 5) == F(mixer) + 20 && FA(wavelet_gain, 5) == F(wavelet_gain) + 20 &&
                  FA(wavelet_denoise, 5) == F(wavelet_denoise) + 20 && FA(stretch_black, 2) == F(stretch_black) + 8,
              "array rows stay inside their arrays");

// ---- value kinds ----

static const struct {
    // The position in this array is the value kind, which also indexes slider_steps in the
    // settings, so the order must follow the SLIDER_ constants. SLIDER_COUNT is the kind of plain
    // amounts, not the number of kinds.
    const char *name;
    // These are printf formats for one double. The plus sign makes a positive amount of 5 read
    // "+5", and the doubled percent sign prints a single one.
    const char *format;
    // The step in the slider's own units, used when the settings hold none: a third of a stop for
    // Exposure, 50 kelvin for Temp.
    double step;
} KINDS[7] = {
    {"Temperature, in kelvin", "%.0f K", 50},
    {"Signed amounts", "%+.0f", 1},
    {"Stops", "%+.2f EV", 1.0 / 3.0},
    {"Fractions", "%.3f", 0.01},
    {"Plain amounts", "%.0f", 1},
    {"Percentages", "%.0f%%", 1},
    {"Pixels", "%.1f px", 1},
};

// Starts with an empty line because it is meant to follow a tooltip's own text.
static const char STEP_SUFFIX[] = "\n\nDouble click to put it back. Arrow keys and the wheel nudge it; how far is in "
                                  "View > Settings.";

int ui_adjust_slider_count(void)
{
    return ADJUST_SLIDER_COUNT;
}

static bool row_ok(int row)
{
    // The table is indexed without a check of its own in row_field, row_float and
    // adjust_store_row, so the functions that take a row from outside test it here first.
    return row >= 0 && row < ADJUST_SLIDER_COUNT;
}

const char *ui_adjust_slider_label(int row)
{
    return row_ok(row) ? adjust_sliders[row].label : NULL;
}

const char *ui_adjust_slider_key(int row)
{
    return row_ok(row) ? adjust_sliders[row].key : NULL;
}

int ui_adjust_slider_find(const char *key)
{
    // Compares whole keys, with case, and returns the first match: "tint" gives 1. A NULL key ends
    // the loop before it starts and gives -1, like an unknown one.
    for (int i = 0; key && i < ADJUST_SLIDER_COUNT; i++)
        if (strcmp(adjust_sliders[i].key, key) == 0) return i;
    return -1;
}

int ui_adjust_slider_kind(int row)
{
    // 7 is one past the last kind, so for an unknown row the kind's name comes out NULL and its
    // default step 0.
    return row_ok(row) ? adjust_sliders[row].kind : 7;
}

const char *ui_adjust_step_kind_name(int kind)
{
    return kind >= 0 && kind <= 6 ? KINDS[kind].name : NULL;
}

double ui_adjust_step_default(int kind)
{
    return kind >= 0 && kind <= 6 ? KINDS[kind].step : 0.0;
}

void ui_adjust_format_value(double value, int kind, char out[ADJUST_VALUE_SIZE])
{
    if (!out) return;
    // An unknown kind is printed as a plain amount, which keeps the index into KINDS valid.
    if (kind < 0 || kind > 6) kind = SLIDER_COUNT;
    // A radius of 0 or less reads "off" instead of "0.0 px"; a radius of 2 reads "2.0 px".
    if (kind == SLIDER_PIXELS && value <= 0)
        snprintf(out, ADJUST_VALUE_SIZE, "off");
    else
        snprintf(out, ADJUST_VALUE_SIZE, KINDS[kind].format, value);
}

/* The settings' step of a kind when above 0, else its default. */
double adjust_kind_step(const APP_STATE *app, int kind)
{
    // A step of 0 in the settings means not set, and so does a kind the settings have no entry
    // for; both fall back to the default step.
    double s = app && kind >= 0 && kind < SETTINGS_SLIDER_UNITS ? app->settings.slider_steps[kind] : 0.0;
    return s > 0 ? s : ui_adjust_step_default(kind);
}

// ---- read-outs and writes ----

static float *row_field(EDIT_PARAMS *edit, int row)
{
    // Gives direct write access to the row's field. It expects a checked row, and the pointer is
    // good only as long as the edit it points into.
    return reinterpret_cast<float *>(reinterpret_cast<unsigned char *>(edit) + adjust_sliders[row].field);
}

static float row_float(const EDIT_PARAMS *edit, int row)
{
    float v;
    // Copying the bytes reads the float out of a const edit without casting its address to a float
    // pointer.
    memcpy(&v, reinterpret_cast<const unsigned char *>(edit) + adjust_sliders[row].field, sizeof v);
    return v;
}

/* The read-out with the automatic noise amounts after matrix and, for the
 * kelvin row without a stored value, shot_temp (0 or less: none known, the
 * middle of the range; below -0.5 with as_shot: the open photograph's). */
static double read_row_with(const EDIT_PARAMS *edit, int row, int as_shot, int matrix, double shot_temp)
{
    // Rows whose slider value is not simply the stored float have a case here; the rest read their
    // field as it is. A new case usually needs its counterpart in adjust_store_row, and in
    // ui_adjust_reset_row when it uses two fields.
    switch (row) {
    // One slider shows two fields of which adjust_store_row leaves at most one above 0: fill_light
    // 0 with shadow_darken 30 reads -30. Highlights work the same way.
    case ROW_SHADOWS: return (double)edit->fill_light - edit->shadow_darken;
    case ROW_HIGHLIGHTS: return (double)edit->highlight_boost - edit->highlight_recovery;
    // Undoes the square that adjust_store_row applies: a stored 0.02 reads as 0.1. The test keeps
    // a negative value away from the square root.
    case ROW_BLACK: return edit->black_point > 0 ? std::sqrt(edit->black_point / 2.0) : 0.0;
    case ROW_SHARPEN_RADIUS: return edit_params_sharpen_radius(edit);
    case ROW_SMOOTH_RADIUS: return edit_params_smooth_radius(edit);
    case ROW_NOISE_LUMINANCE: return edit_params_noise_luminance(edit, matrix);
    case ROW_NOISE_COLOUR: return edit_params_noise_chroma(edit, matrix);
    case ROW_TEMP: {
        // A stored temperature wins. Otherwise a given shot_temp is used, then the open
        // photograph's as-shot white when asked for, and at last the middle of the range, (1500 +
        // 15000) / 2 = 8250.
        if (edit->temperature > 0) return edit->temperature;
        if (!as_shot) return 0.0;
        if (shot_temp > 0) return shot_temp;
        float t = 0, tint = 0;
        if (shot_temp < -0.5 && ui_develop_as_shot_white(&t, &tint) == 0 && t > 0) return t;
        return (adjust_sliders[ROW_TEMP].min + adjust_sliders[ROW_TEMP].max) / 2;
    }
    default: return row_float(edit, row);
    }
}

/* The read-out of the open photograph; as_shot 0 leaves the kelvin row's
 * default at 0. */
static double read_row(const EDIT_PARAMS *edit, int row, int as_shot)
{
    // The -1 asks read_row_with to look up the open photograph's as-shot white; 0 would mean that
    // none is known.
    return read_row_with(edit, row, as_shot, ui_develop_has_camera_matrix(), -1.0);
}

double adjust_row_value_with(const EDIT_PARAMS *edit, int row, int matrix, double shot_temp)
{
    // For callers that supply the camera matrix flag and shot temperature themselves. With a
    // shot_temp of 0 or more the develop view is not asked, so the result does not depend on which
    // photograph is open.
    return edit && row_ok(row) ? read_row_with(edit, row, 1, matrix, shot_temp) : 0.0;
}

double ui_adjust_row_value(const EDIT_PARAMS *edit, int row)
{
    return edit && row_ok(row) ? read_row(edit, row, 1) : 0.0;
}

int ui_adjust_slider_range(int row, double *min, double *max, double *def)
{
    // Fills only the limits the caller passes a pointer for, and returns 0 without touching them
    // for an unknown row.
    if (!row_ok(row)) return 0;
    if (min) *min = adjust_sliders[row].min;
    if (max) *max = adjust_sliders[row].max;
    if (def) {
        // The default is what a zeroed edit reads as. For the two noise rows this depends on
        // whether the open photograph has a camera matrix, so it should be asked for again after
        // another one is opened. For Temp it is 0, which lies outside the slider's range and
        // stands for as shot.
        static const EDIT_PARAMS zero{}; /* file scope: kept off the stack, never allocated */
        *def = read_row(&zero, row, 0);
    }
    return 1;
}

int ui_adjust_slider_widget(int row)
{
    // Before the panel is built the slider array holds no usable ids, so the answer is -1.
    return adjust_panel.built && row_ok(row) ? adjust_panel.slider[row] : -1;
}

void adjust_row_text(int row, double value, char out[96])
{
    if (!row_ok(row)) {
        out[0] = 0;
        return;
    }
    const ADJUST_SLIDER &r = adjust_sliders[row];
    // Without a camera matrix the kelvin figure has no fixed meaning, so the label reads "Temp
    // relative" instead of a number. Other rows read like "Exposure +0.33 EV".
    if (r.kind == SLIDER_KELVIN && !ui_develop_has_camera_matrix()) {
        snprintf(out, 96, "%s relative", r.label);
        return;
    }
    char v[ADJUST_VALUE_SIZE];
    ui_adjust_format_value(value, r.kind, v);
    snprintf(out, 96, "%s %s", r.label, v);
}

/* Stores the slider value x into the edit as the row keeps it. */
void adjust_store_row(EDIT_PARAMS *e, int row, double x)
{
    // Expects a checked row and a value in slider units, and does not clamp it: keeping to the
    // range is up to the caller, as ui_adjust_nudge_row does.
    const float f = (float)x;
    switch (row) {
    // The square gives finer control near 0: slider 0.1 stores 0.02, while the end of the range,
    // 0.5, still stores 0.5.
    case ROW_BLACK: e->black_point = (float)(2.0 * x * x); break;
    case ROW_SHADOWS:
        // The sign picks the field and the other one is cleared: -30 stores fill_light 0 and
        // shadow_darken 30. Without the clearing, crossing the middle would leave both set and the
        // read-out would show their difference.
        e->fill_light = f > 0 ? f : 0.0f;
        e->shadow_darken = f < 0 ? -f : 0.0f;
        break;
    case ROW_HIGHLIGHTS:
        e->highlight_boost = f > 0 ? f : 0.0f;
        e->highlight_recovery = f < 0 ? -f : 0.0f;
        break;
    case ROW_NOISE_LUMINANCE:
    // A stored 0 stands for the automatic amount, so a slider pulled down to 0 is kept as -1.
    // Storing 0 would bring the automatic noise reduction back.
    case ROW_NOISE_COLOUR: *row_field(e, row) = f <= 0 ? -1.0f : f; break;
    default: *row_field(e, row) = f; break;
    }
}

// Stores a slider value in the caller's copy, updates the row's label and applies the copy with
// the row's change kind. It does not move the slider, and the copy stays the caller's to delete.
void ui_adjust_set_row_value(APP_STATE *app, EDIT_PARAMS *copy, int row, double value)
{
    if (!copy || !row_ok(row)) return;
    adjust_store_row(copy, row, value);
    // Only the label needs the panel; a nudge made before the panel is built still changes the
    // edit.
    if (adjust_panel.built && app && app->gui) {
        char text[96];
        adjust_row_text(row, value, text);
        q_gui_label_set_text(app->gui, adjust_panel.slider_label[row], text);
    }
    adjust_apply(app, copy, adjust_sliders[row].change_kind);
}

// Clears the row's stored value in the given edit and returns 1 only if something was not 0
// already, so that the caller can leave out an empty change.
int ui_adjust_reset_row(EDIT_PARAMS *edit, int row)
{
    if (!edit || !row_ok(row)) return 0;
    int changed = 0;
    auto clear = [&](float *f) {
        if (*f != 0.0f) changed = 1;
        *f = 0.0f;
    };
    switch (row) {
    // Both halves of the pair are cleared, since either one may hold the value.
    case ROW_SHADOWS:
        clear(&edit->fill_light);
        clear(&edit->shadow_darken);
        break;
    case ROW_HIGHLIGHTS:
        clear(&edit->highlight_boost);
        clear(&edit->highlight_recovery);
        break;
    // For the noise rows this leads from off, stored as -1, back to the automatic amount, which is
    // 0. Going through adjust_store_row with 0 would store -1 instead.
    default: clear(row_field(edit, row)); break;
    }
    return changed;
}

// ---- callbacks and commands ----

static int pressed_row = -1;     /* row of the last change made with the button held, -1 none */
// Comparing this count with the present one shows whether another change entered the history since
// that press.
static int pressed_changes = -1; /* the history's change count right after it */
static int press_open = 0;       /* the button is still held since that change */

// Called for changes made on the slider itself. It finds the row by its widget id, decides whether
// a new undo step begins, applies the value and remembers the press for adjust_pressed_row.
void ui_adjust_slider_changed(int widget, double value, void *user)
{
    APP_STATE *app = static_cast<APP_STATE *>(user);
    // Values that code writes into the sliders during a refresh must not come back as edits, so
    // the callback stops while refreshing is raised.
    if (!app || adjust_panel.refreshing) return;
    const EDIT_PARAMS *open = ui_develop_edit();
    if (!open) return;
    int row = -1;
    for (int i = 0; i < ADJUST_SLIDER_COUNT && row < 0; i++)
        if (adjust_panel.slider[i] == widget) row = i;
    if (row < 0) return;
    // Tells a press or drag from other ways of moving the slider, such as the wheel, which neither
    // open an undo step here nor count as a press.
    const int pointer = app->gui && app->gui->mouse_down;
    /* a press opens an undo step of its own, unless it is the second press
     * of a double click on a row its first press moved */
    if (pointer && !press_open &&
        !(app->gui->last_click_widget == widget && adjust_pressed_row(row)))
        adjust_history_break();
    // A drag sends many changes. The first one breaks the history and this flag keeps the later
    // ones from doing so, so the whole drag is undone in one step.
    if (pointer) press_open = 1;
    EDIT_PARAMS *copy = adjust_edit_copy(app, open);
    if (!copy) return;
    ui_adjust_set_row_value(app, copy, row, value);
    delete copy;
    // Recorded after the change was applied, so that the count includes this change. A change made
    // without the button forgets the earlier press.
    pressed_row = pointer ? row : -1;
    pressed_changes = pointer ? edit_history_changes(ui_develop_history()) : -1;
}

void adjust_button_released(void)
{
    // Has to run when the button is let go; otherwise the next press would count as part of the
    // old drag and join its undo step.
    press_open = 0;
}

int adjust_pressed_row(int row)
{
    // True only while the last pressed change of this row is also the newest in the history: if
    // the count was 12 after the press and is 13 now, something else has changed the edit and the
    // answer is 0.
    return row >= 0 && row == pressed_row && pressed_changes == edit_history_changes(ui_develop_history());
}

static int nudge_row_last = -1;   /* row of the previous nudge, -1 none */
static double nudge_time = 0;     /* clock seconds of that nudge */

static double key_time = 0;       /* when the key being handled was pressed, 0 unknown */

void ui_adjust_forget_nudge(void)
{
    // Makes the next nudge begin an undo step of its own, even on the same row and within the
    // second.
    nudge_row_last = -1;
}

void ui_adjust_set_key_time(double seconds)
{
    // To be set before the nudge it belongs to; the nudge uses it once and clears it.
    key_time = seconds;
}

// Moves one row by a step, up for a positive direction and down for a negative one, or resets it
// for 0. It then shows the new value as a notice and in the status line. It works without the
// panel, since it starts from the open edit and not from the slider.
void ui_adjust_nudge_row(APP_STATE *app, int row, int direction)
{
    if (!app || !row_ok(row)) return;
    const EDIT_PARAMS *open = ui_develop_edit();
    if (!open) {
        app_state_set_status(app, "open a photograph first");
        return;
    }
    const ADJUST_SLIDER &r = adjust_sliders[row];
    char message[96];
    message[0] = 0;
    // Tone contrast has no effect under mapper 0, and the filmic rows work only under mapper 2.
    // The nudge then changes nothing and just says so.
    if ((row == ROW_TONE_CONTRAST && open->tone_mapper == 0) ||
        ((row == ROW_FILMIC_WHITE || row == ROW_FILMIC_BLACK) && open->tone_mapper != 2)) {
        snprintf(message, sizeof message, "%s is not used by this tone mapper", r.label);
    } else if (direction != 0) {
        /* the time of the key press when known: presses queued behind a slow
         * render still count as quick ones */
        const double now = key_time > 0 ? key_time : app_state_clock();
        // Cleared after use, so that a later nudge without a key time takes the clock and not this
        // old moment.
        key_time = 0;
        // Nudges of one row at most a second apart share an undo step, measured from the previous
        // nudge: at 10.0, 10.6 and 11.4 s they are one step, and one at 12.5 s begins another.
        if (row != nudge_row_last || now - nudge_time > 1.0) adjust_history_break();
        nudge_row_last = row;
        nudge_time = now;
        const double step = adjust_kind_step(app, r.kind);
        // Starts from the value shown, not the raw field: with an as-shot temperature of 5200 K
        // and nothing stored, the first nudge up stores 5250.
        const double before = ui_adjust_row_value(open, row);
        double v = before + (direction > 0 ? step : -step);
        // The value stops at the ends of the range, so the last step may be shorter than the
        // others.
        if (v < r.min) v = r.min;
        if (v > r.max) v = r.max;
        // At the end of the range the value does not move, and then no change is applied and
        // nothing is added to the history.
        if (std::fabs(v - before) > 1e-12) {
            EDIT_PARAMS *copy = adjust_edit_copy(app, open);
            if (!copy) return;
            ui_adjust_set_row_value(app, copy, row, v);
            delete copy;
            if (adjust_panel.built && app->gui) {
                // The slider is moved to match with refreshing raised, so that
                // ui_adjust_slider_changed would return at once and the nudge is not applied a
                // second time.
                adjust_panel.refreshing = 1;
                q_gui_slider_set_value(app->gui, adjust_panel.slider[row], v);
                adjust_panel.refreshing = 0;
            }
        }
    } else {
        // A reset is an undo step of its own, kept apart from nudges just before it; clearing
        // nudge_row_last below keeps the following ones apart too.
        adjust_history_break();
        EDIT_PARAMS *copy = adjust_edit_copy(app, open);
        if (!copy) return;
        if (ui_adjust_reset_row(copy, row)) {
            adjust_apply(app, copy, r.change_kind);
            // A cleared field can read as something other than 0, such as the automatic noise
            // amount, so the widgets are refreshed from the edit instead of being set here.
            ui_adjust_refresh(app);
        }
        delete copy;
        nudge_row_last = -1;
    }
    if (!message[0]) {
        // The edit is fetched again after the change, so the message shows the value as stored and
        // read back.
        const EDIT_PARAMS *after = ui_develop_edit();
        adjust_row_text(row, ui_adjust_row_value(after ? after : open, row), message);
    }
    ui_develop_show_notice(app, message);
    app_state_set_status(app, message);
}

/* The increment of a slider from a settings kind and its default. */
static void set_step(APP_STATE *app, int widget, int kind, double fallback)
{
    // A negative id means the widget does not exist, so the loops below can pass their ids on
    // without testing them.
    if (widget < 0) return;
    double s = app && kind >= 0 && kind < SETTINGS_SLIDER_UNITS ? app->settings.slider_steps[kind] : 0.0;
    q_gui_slider_set_increment(app->gui, widget, s > 0 ? s : fallback);
}

void ui_adjust_apply_steps(APP_STATE *app)
{
    // Gives the panel's sliders their step from the settings. The steps are copied into the
    // widgets, so this has to run again after the settings change or the panel is rebuilt.
    if (!app || !app->gui || !adjust_panel.built) return;
    const ADJUST_PANEL &p = adjust_panel;
    for (int i = 0; i < ADJUST_SLIDER_COUNT; i++)
        set_step(app, p.slider[i], adjust_sliders[i].kind, ui_adjust_step_default(adjust_sliders[i].kind));
    // These sliders are not in the table, so their kind and default step are named here; they
    // follow the same settings as table rows of that kind.
    for (int g = 0; g < 2; g++)
        for (int k = 0; k < 3; k++) set_step(app, p.hsl_slider[g][k], SLIDER_SIGNED, 1);
    for (int k = 0; k < 5; k++) set_step(app, p.levels_slider[k], SLIDER_FRACTION, 0.01);
    // The model's strength is shown as a percentage, so it follows the step set for percentages.
    set_step(app, p.denoise_slider, SLIDER_PERCENT, 1);
    for (int k = 0; k < 3; k++) set_step(app, p.spot_slider[k], SLIDER_FRACTION, 0.01);
    for (int k = 0; k < 2; k++) set_step(app, p.brush_slider[k], SLIDER_FRACTION, 0.01);
    /* the region rows follow their value format: stops for Exposure, a
     * fraction for the shares of 0..1 */
    for (int k = 0; k < ADJ_REGION_SLIDERS; k++) {
        const int kind = adjust_region_row_kind(k);
        set_step(app, p.region_slider[k], kind, ui_adjust_step_default(kind));
    }
}

const char *adjust_step_suffix(void)
{
    return STEP_SUFFIX;
}
