/* tone_curve: the global tone work of an edit, precomputed into tables of
 * 1024 floats over scene-linear inputs 0..4 (two stops above white) before
 * any pixel is touched: the tone table (black point, exposure, fill light,
 * shadows, highlight recovery and boost, whites) and the three per-channel
 * tables that carry a base curve through the edit's levels and curves.
 * Also the soft toe the noise toe applies per pixel.
 *
 * Pure functions; any thread. Logarithms and powers run per table entry,
 * never per pixel. */
#include <cmath>
#include <cstring>

#include "camera/dcp.h"
#include "pipe/pipe_kernel.h"
#include "pipe/pipe_tone.h"

// ---- tone primitives ----

/* A bump over the deep shadows: 0 at 0 and 1, largest near 0.01. */
static float shadow_bump(float x)
{
    // At x = 0.01 the factors are 0.714, 0.833 and 0.99, giving 0.589. The peak is just under 0.6,
    // the number st_tone_a divides by for the shadows. Above 1 the result turns negative, so
    // callers must stay below that.
    return x / (0.004f + x) * 0.05f / (0.05f + x) * (1.0f - x);
}

static float smoothstep01(float t)
{
    if (t <= 0.0f) return 0.0f;
    if (t >= 1.0f) return 1.0f;
    return t * t * (3.0f - 2.0f * t);
}

// Black point and exposure come first, so the fill light and shadow steps judge a pixel by its
// exposed value.
float st_tone_a(const EDIT_PARAMS *edit, float x)
{
    if (!edit) return x;
    // The negated test sends NaN to 0 along with zero and negative inputs.
    if (!(x > 0.0f)) return 0.0f;
    float b = edit->black_point;
    if (b > 0.0f && b < 1.0f) {
        // Rescales so that white stays put: with b = 0.02, an input of 0.02 becomes 0 and 1 stays
        // 1.
        x = (x - b) / (1.0f - b);
        if (x <= 0.0f) return 0.0f;
    }
    if (edit->exposure != 0.0f) x *= exp2f(edit->exposure);
    if (edit->fill_light > 0.0f) {
        // Nothing is skipped by returning here, as the shadow step also applies only below 1.
        if (x >= 1.0f) return x;
        // At fill light 100, an input of 0.01 is multiplied by 1 + 2.5 * 0.589 and becomes about
        // 0.025.
        x *= 1.0f + edit->fill_light / 100.0f * 2.5f * shadow_bump(x);
    }
    if (edit->shadow_darken > 0.0f && x < 1.0f)
        x *= 1.0f - shadow_bump(x) / 0.6f * edit->shadow_darken / 100.0f * 0.5f;
    return x;
}

float st_tone_b(const EDIT_PARAMS *edit, float x)
{
    if (!edit || !(x > 0.0f)) return x;
    float k = (edit->highlight_boost - edit->highlight_recovery) / 100.0f;
    // Taken once, before the first gain, so the whites step picks its zone from the incoming value
    // and not from one already boosted.
    float L = log2f(x);
    if (k != 0.0f) {
        // The gain fades in from 4 stops under white to full at 1.5 stops under; a k of 1 then
        // adds 1.25 stops.
        float w = smoothstep01((L + 4.0f) / 2.5f);
        x *= exp2f(1.25f * k * w);
    }
    if (edit->whites != 0.0f) {
        float w = smoothstep01((L + 2.5f) / 2.5f);
        x *= exp2f(1.25f * edit->whites / 100.0f * w);
    }
    float r = edit->highlight_recovery / 100.0f;
    if (r > 0.0f && x > 0.0f) {
        // Recovery bends values above q towards 1 without reaching a hard clip. The slope at q is
        // 1, so the join does not show. At recovery 100, q is 0.4 and an input of 1 comes out at
        // about 0.78.
        float q = 1.0f - 0.6f * r;
        if (x > q) {
            // With a tiny recovery q is almost 1, and the division below would blow up.
            if (1.0f - q <= 1e-6f) return q;
            x = q + (1.0f - q) * (1.0f - expf(-(x - q) / (1.0f - q)));
        }
    }
    return x;
}

// ---- curves and levels ----

static int curve_active(const EDIT_CURVE *curve)
{
    return curve && !edit_curve_is_identity(curve);
}

float st_tone_curve_rgb(const EDIT_CURVE *rgb_curve, const EDIT_CURVE *channel_curve, float x)
{
    int rgb_on = curve_active(rgb_curve), channel_on = curve_active(channel_curve);
    // With no active curve the value passes unchanged, sparing it the rounding of an encode and
    // decode.
    if (!rgb_on && !channel_on) return x;
    if (!(x > 0.0f)) return 0.0f;
    float e = 0.0f;
    if (x > 1.0f) {
        // The curves cover 0 to 1 only, so the part above white is set aside and added back after
        // decoding. An input of 1.5 is looked up as 1 and regains 0.5.
        e = x - 1.0f;
        x = 1.0f;
    }
    float y = pipe_output_srgb_encode(x);
    if (rgb_on) y = edit_curve_eval(rgb_curve, y);
    if (channel_curve) y = edit_curve_eval(channel_curve, y);
    return pipe_output_srgb_decode(y) + e;
}

float st_tone_channel_entry(const EDIT_PARAMS *edit, int channel, float x)
{
    if (!edit || channel < 1 || channel > 3) return x;
    // Index 0 holds the settings common to all channels, 1 to 3 those of a single channel.
    const EDIT_LEVELS *lr = &edit->levels[0], *lc = &edit->levels[channel];
    const EDIT_CURVE *cr = &edit->curves[0], *cc = &edit->curves[channel];
    if (edit_levels_is_neutral(lr) && edit_levels_is_neutral(lc)) return st_tone_curve_rgb(cr, cc, x);
    float v = pipe_minf(pipe_maxf(x, 0.0f), 1.0f);
    float e = pipe_maxf(x - 1.0f, 0.0f);
    if (lr->in_white_cut > 0.0f || lr->out_white_cut > 0.0f || lc->in_white_cut > 0.0f ||
        lc->out_white_cut > 0.0f)
        e = 0.0f; /* a white cut moves display white: nothing may stay above it */
    float y = pipe_output_srgb_encode(v);
    // Common levels, channel levels, common curve, channel curve: each step works on the output of
    // the one before, so the order changes the result.
    y = edit_levels_apply(lr, y);
    y = edit_levels_apply(lc, y);
    y = edit_curve_eval(cr, y);
    y = edit_curve_eval(cc, y);
    return pipe_output_srgb_decode(y) + e;
}

// ---- tone mappers and base curves ----

static float mapper_log_exposure(const EDIT_PARAMS *edit, float x)
{
    double a = exp2(edit->tone_contrast / 200.0);
    double B = 4.0 * edit->tone_black / 100.0 - 10.5;
    double R = 3.0 * edit->tone_white / 100.0 + 5.0 - B;
    // The place on the 0 to 1 log scale of an input of 0.07979. The straight part pivots here, so
    // contrast turns the curve around this point.
    double d = -B / R;
    double f = 0.7 * d, l = d + 0.3 * (1.0 - d), g = 1.4 * a;
    double h = d + (f - d) * g, m = d + (l - d) * g;
    // Lowers the slope until the straight part ends between 0.02 and 0.98, leaving room for toe
    // and shoulder.
    if (h < 0.02 || m > 0.98) {
        g = fmin((0.98 - d) / (l - d), (d - 0.02) / (d - f));
        h = d + (f - d) * g;
        m = d + (l - d) * g;
    }
    // Below f and above l, powers take over whose exponents match the slope g at the joins, so the
    // curve has no kink.
    double u = (log2((double)x / 0.07979) - B) / R, o;
    if (u <= 0.0)
        o = 0.0;
    else if (u < f)
        o = h * pow(u / f, g * f / h);
    else if (u <= l)
        o = (u - d) * g + d;
    else if (u >= 1.0)
        o = 1.0;
    else
        o = 1.0 - (1.0 - m) * pow((1.0 - u) / (1.0 - l), g * (1.0 - l) / (1.0 - m));
    // Whatever the settings, u = d comes out as exp(-1.6901058), about 0.1845.
    return (float)pow(o, -1.6901058 / log(d));
}

float st_tone_mapper(const EDIT_PARAMS *edit, float x)
{
    if (!(x > 0.0f)) return 0.0f;
    int mapper = edit ? edit->tone_mapper : 0;
    if (mapper == 1) {
        double p = 1.5 * exp2(edit->tone_contrast / 100.0);
        // Fixes an input of 0.07979 at 1 / 5.42, about 0.1845, at any contrast. The other mapper
        // and the default curve meet at the same point, so switching keeps the mid-tones in place.
        double c = pow(4.4200544, 1.0 / p);
        double d = pow((double)x / (0.07979 * c), p);
        return (float)(d / (1.0 + d));
    }
    if (mapper == 2) return mapper_log_exposure(edit, x);
    return st_tone_base_default(x);
}

float st_tone_base_default(float x)
{
    if (!(x > 0.0f)) return 0.0f;
    float p = powf(x, 1.55f);
    // The constants bring an input of 1 out at 1; larger inputs level off towards 1.098.
    return 1.098375f * p / (p + 0.09837494f);
}

float st_tone_base_gains(float x, const float *gains)
{
    if (!(x > 0.0f)) return 0.0f;
    // Two gains per stop, starting 12 stops under white: x = 0.25 gives t = 20 and reads
    // gains[20]. Beyond either end the outermost gain holds.
    float t = 2.0f * (12.0f + log2f(x)), gain;
    if (t <= 0.0f)
        gain = gains[0];
    else if (t >= (float)(CAMERA_LOOK_TONE_GAINS - 1))
        gain = gains[CAMERA_LOOK_TONE_GAINS - 1];
    else {
        int i = (int)floorf(t);
        gain = gains[i] + (t - (float)i) * (gains[i + 1] - gains[i]);
    }
    return st_tone_base_default(x) * gain;
}

// ---- soft toe ----

float st_tone_soft_toe(float x, float a)
{
    if (a <= 0.0f) return pipe_maxf(x, 0.0f);
    if (!(x > 0.0f)) return 0.0f;
    // Scales the toe so that an input of 1 still gives 1.
    float n = 1.0f - a + a * expf(-1.0f / a);
    if (n <= 0.0f) return x;
    float u = x / a;
    // For small u the exact form subtracts nearly equal numbers and loses its digits, so the first
    // terms of its series are used.
    if (u < 0.05f) return (0.5f - u / 6.0f + u * u / 24.0f) * a * u * u / n;
    return (x - a + a * expf(-u)) / n;
}

int st_tone_has_camera_matrix(const RAW_IMAGE *raw)
{
    // Both sensor data and a matrix are required, so a nonzero result also tells
    // st_tone_build_channels that raw is not null.
    if (!raw || !raw->bayer) return 0;
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            if (raw->cam_xyz[r][c] != 0.0f) return 1; /* NaN compares unequal: counts */
    return 0;
}

// ---- building the tables ----

static float table_input(int i)
{
    return ST_TONE_TABLE_MAX * (float)i / (float)(ST_TONE_TABLE_SIZE - 1);
}

void st_tone_build_table(const EDIT_PARAMS *edit, float *table)
{
    for (int i = 0; i < ST_TONE_TABLE_SIZE; i++) table[i] = st_tone_b(edit, st_tone_a(edit, table_input(i)));
}

void st_tone_build_channels(const EDIT_PARAMS *edit, const RAW_IMAGE *raw, const DCP_PROFILE *tone_dcp,
                            float *tables)
{
    int camera = st_tone_has_camera_matrix(raw);
    for (int i = 0; i < ST_TONE_TABLE_SIZE; i++) {
        float x = table_input(i), base;
        if (camera) {
            // The first match wins: a chosen tone mapper, the profile's curve, the camera's gains,
            // then the default curve.
            if (edit && edit->tone_mapper != 0)
                base = st_tone_mapper(edit, x);
            else if (tone_dcp)
                base = dcp_tone_curve_eval(tone_dcp, x);
            else if (raw->tone_curve_on)
                base = st_tone_base_gains(x, raw->tone_gains);
            else
                base = st_tone_base_default(x);
        } else if (tone_dcp) {
            base = dcp_tone_curve_eval(tone_dcp, x);
        } else {
            // With neither a camera matrix nor a profile, the input goes straight to levels and
            // curves, even if the edit selects a tone mapper.
            base = x;
        }
        // The three tables lie end to end, so the caller's buffer must hold three times
        // ST_TONE_TABLE_SIZE floats.
        for (int c = 1; c <= 3; c++) tables[(c - 1) * ST_TONE_TABLE_SIZE + i] = st_tone_channel_entry(edit, c, base);
    }
}
