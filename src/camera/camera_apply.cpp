/* camera_apply: blending a two-matrix camera profile for a photograph's
 * white balance, and applying the body's profile to a RAW_IMAGE being
 * filled by its opener.
 *
 * Nothing is kept: each application finds and reads the profile again, so
 * a changed profile applies from the next decode on. The image belongs to
 * the calling thread; no locks. */
#include "camera_int.h"

#include <cmath>
#include <cstring>

#include "edit/edit_params.h"
#include "q_common.h"

#define KELVIN_A 2856.0     /* illuminant A: the tungsten matrix alone at or below */
#define KELVIN_D65 6504.0   /* the daylight matrix alone at or above */
#define KELVIN_START 5000.0 /* first guess of the blend's temperature */
#define BLEND_ROUNDS 20     /* at most this many guesses */
#define BLEND_MIRED_STEP 0.5 /* a change below this many mired ends the search */

// ---- blending ----

/* Weight of the tungsten matrix at kelvin: linear in 1/T, 0 at D65 and
 * above, 1 at A and below. */
static double blend_weight(double kelvin)
{
    double w = (1.0 / kelvin - 1.0 / KELVIN_D65) / (1.0 / KELVIN_A - 1.0 / KELVIN_D65);
    return w < 0.0 ? 0.0 : (w > 1.0 ? 1.0 : w);
}

static void blend(const CAMERA_PROFILE *p, double w, float out[3][3])
{
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            out[i][j] = (float)((1.0 - w) * p->xyz_cam[i][j] + w * p->xyz_cam_a[i][j]);
}

int camera_profile_interpolate(const CAMERA_PROFILE *p, const float gains[4], float xyz_cam[3][3],
                               float *kelvin)
{
    if (kelvin) *kelvin = 0.0f;
    q_check(p && gains && xyz_cam, return 1);
    if (!p->has_xyz_cam_a) {
        memcpy(xyz_cam, p->xyz_cam, sizeof p->xyz_cam);
        return 0;
    }
    double t = KELVIN_START, found = KELVIN_D65;
    for (int round = 1; round <= BLEND_ROUNDS; round++) {
        WB_CAMERA camera;
        memset(&camera, 0, sizeof camera);
        blend(p, blend_weight(t), camera.xyz_to_cam);
        memcpy(camera.gains, gains, sizeof camera.gains);
        float out[2];
        if (wb_gains_to_temperature(&camera, gains, out) != 0 || !(out[0] > 0.0f)) {
            q_log(LOG_WARNING, "camera profile %s: no temperature from the white balance, using D65", p->name);
            found = KELVIN_D65;
            break;
        }
        found = out[0];
        if (fabs(1e6 / found - 1e6 / t) < BLEND_MIRED_STEP) break;
        t = found;
    }
    blend(p, blend_weight(found), xyz_cam);
    if (kelvin) *kelvin = (float)found;
    return 0;
}

// ---- applying ----

static void reset_profile_fields(RAW_IMAGE *img)
{
    img->profile_name[0] = '\0';
    img->has_rgb_cam_daylight = 0;
    img->shoulder_at_white = 0.0f;
    img->shoulder_top = 0.0f;
    img->has_look = 0;
    img->look_position = 0.0f;
    img->toe_scale = 0.0f;
    img->tone_curve_on = 0;
}

/* Tone gains and whether they apply: a curve made for one picture style is
 * off for a frame shot in another (both known). */
static void apply_tone(RAW_IMAGE *img, const CAMERA_PROFILE *p)
{
    if (!p->has_tone_gains) {
        memset(img->tone_gains, 0, sizeof img->tone_gains);
        img->tone_curve_on = 0;
        return;
    }
    memcpy(img->tone_gains, p->tone_gains, sizeof img->tone_gains);
    if (p->picture_style == 0 || img->picture_style == 0 || p->picture_style == img->picture_style) {
        img->tone_curve_on = 1;
        return;
    }
    img->tone_curve_on = 0;
    const char *frame = camera_profile_style_name(img->picture_style);
    q_log(LOG_INFO, "camera profile %s: its tone curve is for %s, this frame is %s", p->name,
          camera_profile_style_name(p->picture_style), frame ? frame : "another style");
}

void apply_color_profile(RAW_IMAGE *img)
{
    q_check(img, return);
    reset_profile_fields(img);
    CAMERA_PROFILE *p = NULL;
    q_calloc(p, CAMERA_PROFILE, 1);
    if (!p) return;
    if (camera_profile_find(img->make, img->model, p) != CAMERA_PROFILE_OK) {
        free(p);
        return;
    }
    if (p->has_xyz_cam_a) {
        if (camera_profile_rgb_cam(p->xyz_cam, img->rgb_cam_daylight) == CAMERA_PROFILE_OK)
            img->has_rgb_cam_daylight = 1;
        float blended[3][3], kelvin = 0.0f;
        camera_profile_interpolate(p, img->cam_mul, blended, &kelvin);
        memcpy(p->xyz_cam, blended, sizeof blended);
        q_log(LOG_INFO, "camera profile %s: two matrices, blended for %.0f K", p->name, (double)kelvin);
        if (kelvin > 0.0f) img->look_position = (float)((1e6 / kelvin - 200.0) / 100.0);
    }
    float rgb_cam[3][4];
    if (camera_profile_rgb_cam(p->xyz_cam, rgb_cam) != CAMERA_PROFILE_OK) {
        q_log(LOG_ERR, "camera profile %s has a matrix that cannot be inverted, ignoring it", p->name);
        img->has_rgb_cam_daylight = 0;
        free(p);
        return;
    }
    memcpy(img->cam_xyz, p->xyz_cam, sizeof img->cam_xyz);
    memcpy(img->rgb_cam, rgb_cam, sizeof img->rgb_cam);
    raw_image_set_text(img->profile_name, sizeof img->profile_name, p->name);
    img->shoulder_at_white = p->shoulder_at_white;
    img->shoulder_top = p->shoulder_top;
    img->has_look = p->has_look;
    if (p->has_look) memcpy(&img->look, &p->look, sizeof img->look);
    img->toe_scale = p->toe_scale;
    apply_tone(img, p);
    free(p);
}
