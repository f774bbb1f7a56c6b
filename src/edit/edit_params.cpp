/* edit_params: the default edit and the pinned layout of EDIT_PARAMS.
 *
 * Sidecars, presets and fingerprints depend on the order and width of every
 * field, so each field is asserted to start exactly where the previous one
 * ends: moving, resizing or padding a field fails the build here. */
#include "edit_params.h"

#include <cstring>

/* b starts right where a ends: no padding, no reordering. */
#define EDIT_FOLLOWS(T, a, b) \
    static_assert(offsetof(T, b) == offsetof(T, a) + sizeof(T::a), #T ": " #b " must follow " #a)
// An offset of 0 rules out a field put in front of a. With it as the start, the EDIT_FOLLOWS lines
// as the links and EDIT_LAST as the end, the chain proves that the record's size is the sum of its
// fields' sizes.
#define EDIT_FIRST(T, a) static_assert(offsetof(T, a) == 0, #T ": " #a " must come first")
// The end of a must be the end of the record, so this catches both a field appended after it and
// tail padding, neither of which an EDIT_FOLLOWS line can see.
#define EDIT_LAST(T, a) \
    static_assert(offsetof(T, a) + sizeof(T::a) == sizeof(T), #T ": " #a " must come last")

// Offsets traced: count takes bytes 0..3, x starts at 4 and holds 16 floats (64 bytes), y starts
// at 68 and ends at 132, the size pinned in the header. sizeof(T::a) is the whole array, not one
// element.
EDIT_FIRST(EDIT_CURVE, count);
EDIT_FOLLOWS(EDIT_CURVE, count, x);
EDIT_FOLLOWS(EDIT_CURVE, x, y);
EDIT_LAST(EDIT_CURVE, y);

// Five fields of equal width: swapping two of them would leave the size at 20, so the header's
// size check would still pass and only this chain fails. It compares positions and widths, not
// types; a float turned into an int32_t would pass.
EDIT_FIRST(EDIT_LEVELS, in_black);
EDIT_FOLLOWS(EDIT_LEVELS, in_black, in_white_cut);
EDIT_FOLLOWS(EDIT_LEVELS, in_white_cut, midtones);
EDIT_FOLLOWS(EDIT_LEVELS, midtones, out_black);
EDIT_FOLLOWS(EDIT_LEVELS, out_black, out_white_cut);
EDIT_LAST(EDIT_LEVELS, out_white_cut);

EDIT_FIRST(EDIT_HSL, hue);
EDIT_FOLLOWS(EDIT_HSL, hue, saturation);
EDIT_FOLLOWS(EDIT_HSL, saturation, lightness);
EDIT_LAST(EDIT_HSL, lightness);

EDIT_FIRST(EDIT_LENS, distortion);
EDIT_FOLLOWS(EDIT_LENS, distortion, tca);
EDIT_FOLLOWS(EDIT_LENS, tca, vignetting);
EDIT_LAST(EDIT_LENS, vignetting);

// The char arrays need no alignment of their own, so their sizes must be multiples of 4 to keep
// the next 4-byte field adjacent.
EDIT_FIRST(EDIT_PLUGIN_SLOT, id);
EDIT_FOLLOWS(EDIT_PLUGIN_SLOT, id, enabled);
EDIT_FOLLOWS(EDIT_PLUGIN_SLOT, enabled, value_count);
EDIT_FOLLOWS(EDIT_PLUGIN_SLOT, value_count, values);
EDIT_FOLLOWS(EDIT_PLUGIN_SLOT, values, text_count);
EDIT_FOLLOWS(EDIT_PLUGIN_SLOT, text_count, texts);
// texts runs from byte 108 to 1644, which is divisible by 4, so color_count follows at once. With
// texts of 511 bytes it would end at 1641, color_count would be aligned up to 1644, and this line
// would fail.
EDIT_FOLLOWS(EDIT_PLUGIN_SLOT, texts, color_count);
EDIT_FOLLOWS(EDIT_PLUGIN_SLOT, color_count, colors);
EDIT_LAST(EDIT_PLUGIN_SLOT, colors);

EDIT_FIRST(EDIT_SPOT, kind);
EDIT_FOLLOWS(EDIT_SPOT, kind, enabled);
EDIT_FOLLOWS(EDIT_SPOT, enabled, x);
EDIT_FOLLOWS(EDIT_SPOT, x, y);
EDIT_FOLLOWS(EDIT_SPOT, y, source_x);
EDIT_FOLLOWS(EDIT_SPOT, source_x, source_y);
EDIT_FOLLOWS(EDIT_SPOT, source_y, radius);
EDIT_FOLLOWS(EDIT_SPOT, radius, feather);
EDIT_FOLLOWS(EDIT_SPOT, feather, opacity);
EDIT_FOLLOWS(EDIT_SPOT, opacity, show_marker);
// The run-time flag is part of the 40 bytes like any other field, so it has to be cleared before
// records are compared or hashed as bytes.
EDIT_LAST(EDIT_SPOT, show_marker);

EDIT_FIRST(EDIT_DAB, x);
EDIT_FOLLOWS(EDIT_DAB, x, y);
EDIT_FOLLOWS(EDIT_DAB, y, radius);
EDIT_FOLLOWS(EDIT_DAB, radius, strength);
EDIT_LAST(EDIT_DAB, strength);

EDIT_FIRST(EDIT_REGION, kind);
EDIT_FOLLOWS(EDIT_REGION, kind, enabled);
EDIT_FOLLOWS(EDIT_REGION, enabled, invert);
EDIT_FOLLOWS(EDIT_REGION, invert, x0);
EDIT_FOLLOWS(EDIT_REGION, x0, y0);
EDIT_FOLLOWS(EDIT_REGION, y0, x1);
EDIT_FOLLOWS(EDIT_REGION, x1, y1);
EDIT_FOLLOWS(EDIT_REGION, y1, rx);
EDIT_FOLLOWS(EDIT_REGION, rx, ry);
EDIT_FOLLOWS(EDIT_REGION, ry, angle);
EDIT_FOLLOWS(EDIT_REGION, angle, feather);
EDIT_FOLLOWS(EDIT_REGION, feather, exposure);
EDIT_FOLLOWS(EDIT_REGION, exposure, contrast);
EDIT_FOLLOWS(EDIT_REGION, contrast, saturation);
EDIT_FOLLOWS(EDIT_REGION, saturation, temperature);
EDIT_FOLLOWS(EDIT_REGION, temperature, tint);
EDIT_FOLLOWS(EDIT_REGION, tint, highlights);
EDIT_FOLLOWS(EDIT_REGION, highlights, shadows);
EDIT_FOLLOWS(EDIT_REGION, shadows, clarity);
EDIT_FOLLOWS(EDIT_REGION, clarity, sharpness);
EDIT_FOLLOWS(EDIT_REGION, sharpness, noise);
EDIT_FOLLOWS(EDIT_REGION, noise, hsl);
EDIT_FOLLOWS(EDIT_REGION, hsl, range_low);
EDIT_FOLLOWS(EDIT_REGION, range_low, range_high);
EDIT_FOLLOWS(EDIT_REGION, range_high, range_smooth);
EDIT_FOLLOWS(EDIT_REGION, range_smooth, colour_range_on);
EDIT_FOLLOWS(EDIT_REGION, colour_range_on, colour_range);
EDIT_FOLLOWS(EDIT_REGION, colour_range, colour_amount);
EDIT_FOLLOWS(EDIT_REGION, colour_amount, show_mask);
EDIT_FOLLOWS(EDIT_REGION, show_mask, dab_count);
EDIT_FOLLOWS(EDIT_REGION, dab_count, dabs);
// The fields before dabs take 220 bytes and the 512 dabs of 16 bytes take 8192, together 8412. The
// dabs are stored inline, so a region has this size even with dab_count 0.
EDIT_LAST(EDIT_REGION, dabs);

EDIT_FIRST(EDIT_CROP, x);
EDIT_FOLLOWS(EDIT_CROP, x, y);
EDIT_FOLLOWS(EDIT_CROP, y, w);
EDIT_FOLLOWS(EDIT_CROP, w, h);
EDIT_LAST(EDIT_CROP, h);

// The checks compare neighbours, not absolute offsets. A field inserted between two others
// therefore fails only the line that names that pair; replace it with two lines, one on each side
// of the new field, and update the pinned sizes in the header.
EDIT_FIRST(EDIT_PARAMS, temperature);
EDIT_FOLLOWS(EDIT_PARAMS, temperature, tint);
EDIT_FOLLOWS(EDIT_PARAMS, tint, saturation);
EDIT_FOLLOWS(EDIT_PARAMS, saturation, exposure);
EDIT_FOLLOWS(EDIT_PARAMS, exposure, black_point);
EDIT_FOLLOWS(EDIT_PARAMS, black_point, fill_light);
EDIT_FOLLOWS(EDIT_PARAMS, fill_light, highlight_recovery);
EDIT_FOLLOWS(EDIT_PARAMS, highlight_recovery, shadow_darken);
EDIT_FOLLOWS(EDIT_PARAMS, shadow_darken, highlight_boost);
EDIT_FOLLOWS(EDIT_PARAMS, highlight_boost, whites);
EDIT_FOLLOWS(EDIT_PARAMS, whites, toneeq);
EDIT_FOLLOWS(EDIT_PARAMS, toneeq, highlight_mode);
EDIT_FOLLOWS(EDIT_PARAMS, highlight_mode, contrast);
EDIT_FOLLOWS(EDIT_PARAMS, contrast, tone_mapper);
EDIT_FOLLOWS(EDIT_PARAMS, tone_mapper, tone_contrast);
EDIT_FOLLOWS(EDIT_PARAMS, tone_contrast, tone_white);
EDIT_FOLLOWS(EDIT_PARAMS, tone_white, tone_black);
EDIT_FOLLOWS(EDIT_PARAMS, tone_black, curves);
EDIT_FOLLOWS(EDIT_PARAMS, curves, levels);
EDIT_FOLLOWS(EDIT_PARAMS, levels, auto_mode);
EDIT_FOLLOWS(EDIT_PARAMS, auto_mode, auto_pending);
EDIT_FOLLOWS(EDIT_PARAMS, auto_pending, balance_warm);
EDIT_FOLLOWS(EDIT_PARAMS, balance_warm, balance_tint);
EDIT_FOLLOWS(EDIT_PARAMS, balance_tint, grade_warm);
EDIT_FOLLOWS(EDIT_PARAMS, grade_warm, grade_tint);
EDIT_FOLLOWS(EDIT_PARAMS, grade_tint, grade_lum);
EDIT_FOLLOWS(EDIT_PARAMS, grade_lum, grade_balance);
EDIT_FOLLOWS(EDIT_PARAMS, grade_balance, grade_blend);
EDIT_FOLLOWS(EDIT_PARAMS, grade_blend, mixer);
EDIT_FOLLOWS(EDIT_PARAMS, mixer, vibrance);
EDIT_FOLLOWS(EDIT_PARAMS, vibrance, hsl);
EDIT_FOLLOWS(EDIT_PARAMS, hsl, clarity);
EDIT_FOLLOWS(EDIT_PARAMS, clarity, sharpen_amount);
EDIT_FOLLOWS(EDIT_PARAMS, sharpen_amount, sharpen_radius);
EDIT_FOLLOWS(EDIT_PARAMS, sharpen_radius, sharpen_threshold);
EDIT_FOLLOWS(EDIT_PARAMS, sharpen_threshold, wavelet_gain);
EDIT_FOLLOWS(EDIT_PARAMS, wavelet_gain, wavelet_denoise);
EDIT_FOLLOWS(EDIT_PARAMS, wavelet_denoise, stretch_gradient);
EDIT_FOLLOWS(EDIT_PARAMS, stretch_gradient, stretch_amount);
EDIT_FOLLOWS(EDIT_PARAMS, stretch_amount, stretch_black);
EDIT_FOLLOWS(EDIT_PARAMS, stretch_black, smooth_amount);
EDIT_FOLLOWS(EDIT_PARAMS, smooth_amount, smooth_radius);
EDIT_FOLLOWS(EDIT_PARAMS, smooth_radius, noise_luminance);
EDIT_FOLLOWS(EDIT_PARAMS, noise_luminance, denoise_model);
EDIT_FOLLOWS(EDIT_PARAMS, denoise_model, denoise_keep);
EDIT_FOLLOWS(EDIT_PARAMS, denoise_keep, quick_render);
EDIT_FOLLOWS(EDIT_PARAMS, quick_render, noise_chroma);
EDIT_FOLLOWS(EDIT_PARAMS, noise_chroma, noise_impulse);
EDIT_FOLLOWS(EDIT_PARAMS, noise_impulse, noise_banding);
EDIT_FOLLOWS(EDIT_PARAMS, noise_banding, distortion);
EDIT_FOLLOWS(EDIT_PARAMS, distortion, vignetting);
EDIT_FOLLOWS(EDIT_PARAMS, vignetting, ca_red);
EDIT_FOLLOWS(EDIT_PARAMS, ca_red, ca_blue);
EDIT_FOLLOWS(EDIT_PARAMS, ca_blue, defringe_purple);
EDIT_FOLLOWS(EDIT_PARAMS, defringe_purple, defringe_green);
EDIT_FOLLOWS(EDIT_PARAMS, defringe_green, defringe_core);
EDIT_FOLLOWS(EDIT_PARAMS, defringe_core, lens_auto);
EDIT_FOLLOWS(EDIT_PARAMS, lens_auto, lens);
EDIT_FOLLOWS(EDIT_PARAMS, lens, lens_profile);
EDIT_FOLLOWS(EDIT_PARAMS, lens_profile, dcp_profile);
EDIT_FOLLOWS(EDIT_PARAMS, dcp_profile, dcp_no_look);
EDIT_FOLLOWS(EDIT_PARAMS, dcp_no_look, dcp_tone_curve);
EDIT_FOLLOWS(EDIT_PARAMS, dcp_tone_curve, rotation);
EDIT_FOLLOWS(EDIT_PARAMS, rotation, flip_horizontal);
EDIT_FOLLOWS(EDIT_PARAMS, flip_horizontal, flip_vertical);
EDIT_FOLLOWS(EDIT_PARAMS, flip_vertical, straighten);
EDIT_FOLLOWS(EDIT_PARAMS, straighten, perspective_vertical);
EDIT_FOLLOWS(EDIT_PARAMS, perspective_vertical, perspective_horizontal);
EDIT_FOLLOWS(EDIT_PARAMS, perspective_horizontal, crop);
EDIT_FOLLOWS(EDIT_PARAMS, crop, plugin_count);
// The three large arrays close the record: plugins starts at byte 1424, layers at 22356 and
// regions at 24920, each right after its own count.
EDIT_FOLLOWS(EDIT_PARAMS, plugin_count, plugins);
EDIT_FOLLOWS(EDIT_PARAMS, plugins, layer_count);
EDIT_FOLLOWS(EDIT_PARAMS, layer_count, layers);
EDIT_FOLLOWS(EDIT_PARAMS, layers, region_count);
EDIT_FOLLOWS(EDIT_PARAMS, region_count, regions);
EDIT_LAST(EDIT_PARAMS, regions);

/* Widths the JSON form and the limits depend on. */
static_assert(sizeof(EDIT_PARAMS::denoise_model) == 48 && sizeof(EDIT_PARAMS::lens_profile) == 96 &&
                  sizeof(EDIT_PARAMS::dcp_profile) == 128,
              "text widths of EDIT_PARAMS");
// The sizes are written as plain numbers rather than the header's macros, so changing a macro
// fails here instead of silently changing the stored width.
static_assert(sizeof(EDIT_PLUGIN_SLOT::id) == 32 && sizeof(EDIT_PLUGIN_SLOT::texts) == 3 * 512,
              "text widths of EDIT_PLUGIN_SLOT");
static_assert(sizeof(float) == 4 && sizeof(int32_t) == 4, "4-byte fields");

// Reads nothing from the record first, so it may be called on uninitialised memory as well as to
// reset an edit in use.
void edit_params_init(EDIT_PARAMS *edit)
{
    if (!edit) return;
    // Clearing the whole block also clears unused array entries and bytes after a text's NUL,
    // which a field-by-field reset could leave behind to change a byte hash. Zero is not always
    // "off": noise_luminance 0 means the default amount and -1 means off. A new field must
    // likewise be defined so that zero is its default, as denoise_keep does by storing 100 -
    // strength.
    memset(edit, 0, sizeof(*edit));
}
