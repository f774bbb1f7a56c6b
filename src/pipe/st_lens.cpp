/* st_lens: the lens correction model.
 *
 * Sections: vignetting, the warp's channel scales, sliders as a profile.
 *
 * Vignetting changes pixel values and is applied here; distortion and
 * lateral chromatic aberration move pixels and are applied by the geometry
 * warp, which asks st_lens_is_neutral whether any lens warp is needed and
 * st_lens_channel_scales for each channel's radial source scale. Both
 * sources of an edit apply together: the user's sliders (distortion,
 * vignetting, ca_red, ca_blue) and a lens profile's correction (lens.*). An
 * all-zero EDIT_LENS counts as the identity: a constant term of 0 counts
 * as 1 wherever it would scale. The vignetting passes run rows on the
 * parallel loop (grain 16), each worker writing only its own rows; the
 * other functions are pure. Any thread; no state. */
#include "pipe/pipe_optics.h"

#include <algorithm>
#include <cmath>

#include "q_common.h"
#include "q_parallel.h"

#define LENS_GRAIN 16            /* rows per parallel slice at least */
#define LENS_PROFILE_FLOOR 0.05  /* the profile's illumination is never taken below this */
#define LENS_SCALE_FLOOR 0.1f    /* smallest radial scale */
#define LENS_DISTORTION_SPAN 0.25f /* slider 100 scales by 1.25 at r = 1 */
#define LENS_CA_SPAN 0.01f       /* aberration slider 100 scales by 1.01 */
#define LENS_SLIDER_VIGNETTE_MIN -0.95f /* below this no profile term stands for the slider */

// ---- vignetting ----

struct VIGNETTE_JOB {
    float *pixels;    /* the image's rgb or the plane */
    uint32_t width;
    uint32_t height;
    uint32_t channels; /* 3 for an image, 1 for a plane */
    double k;          /* slider gain at the corners, -1..1 */
    int profile;       /* 1 when a profile term is present */
    double v[3];       /* V1, V2, V3 */
};

static void vignetting_rows(uint64_t first, uint64_t end, void *user)
{
    const VIGNETTE_JOB *job = (const VIGNETTE_JOB *)user;
    const double cx = job->width / 2.0, cy = job->height / 2.0;
    const double r2 = cx * cx + cy * cy;
    for (uint64_t y = first; y < end; y++) {
        const double dy = (double)y + 0.5 - cy;
        float *p = job->pixels + y * job->width * job->channels;
        for (uint32_t x = 0; x < job->width; x++) {
            const double dx = (double)x + 0.5 - cx;
            const double a = (dx * dx + dy * dy) / r2;
            double gain = 1.0 + job->k * a;
            if (job->profile) {
                const double illum = 1.0 + job->v[0] * a + job->v[1] * a * a + job->v[2] * a * a * a;
                gain /= std::max(LENS_PROFILE_FLOOR, illum);
            }
            if (gain < 0.0) gain = 0.0;
            for (uint32_t c = 0; c < job->channels; c++) p[x * job->channels + c] *= (float)gain;
        }
    }
}

static void run_vignetting(VIGNETTE_JOB *job)
{
    const double cx = job->width / 2.0, cy = job->height / 2.0;
    if (!(cx * cx + cy * cy > 0.0)) return;
    q_parallel_for(0, job->height, LENS_GRAIN, vignetting_rows, job);
}

static int has_profile_term(const EDIT_LENS *lens)
{
    return lens->vignetting[0] != 0.0f || lens->vignetting[1] != 0.0f || lens->vignetting[2] != 0.0f;
}

int st_lens_vignetting(PIPE_IMAGE *image, const EDIT_PARAMS *edit)
{
    q_check(image && image->rgb && edit, return -1);
    VIGNETTE_JOB job;
    job.profile = has_profile_term(&edit->lens);
    job.k = edit->vignetting / 100.0;
    if (!job.profile && job.k == 0.0) return 0;
    job.pixels = image->rgb;
    job.width = image->width;
    job.height = image->height;
    job.channels = 3;
    for (int i = 0; i < 3; i++) job.v[i] = edit->lens.vignetting[i];
    run_vignetting(&job);
    return 0;
}

int st_lens_devignette_plane(float *plane, uint32_t width, uint32_t height, const EDIT_LENS *lens)
{
    q_check(plane && lens, return -1);
    if (!has_profile_term(lens)) return 0;
    VIGNETTE_JOB job;
    job.pixels = plane;
    job.width = width;
    job.height = height;
    job.channels = 1;
    job.k = 0.0;
    job.profile = 1;
    for (int i = 0; i < 3; i++) job.v[i] = lens->vignetting[i];
    run_vignetting(&job);
    return 0;
}

// ---- the warp's channel scales ----

int st_lens_is_neutral(const EDIT_PARAMS *edit)
{
    if (!edit) return 1;
    /* Written as positive tests so that a NaN counts as a difference. */
    if (!(edit->distortion == 0.0f && edit->ca_red == 0.0f && edit->ca_blue == 0.0f)) return 0;
    const EDIT_LENS *l = &edit->lens;
    if (!(l->distortion[0] == 0.0f || l->distortion[0] == 1.0f)) return 0;
    for (int i = 1; i < 5; i++)
        if (!(l->distortion[i] == 0.0f)) return 0;
    for (int i = 0; i < 2; i++)
        if (!(l->tca[i] == 0.0f || l->tca[i] == 1.0f)) return 0;
    for (int i = 2; i < 6; i++)
        if (!(l->tca[i] == 0.0f)) return 0;
    return 1;
}

void st_lens_channel_scales(const EDIT_PARAMS *edit, float r, float scale[3])
{
    if (!scale) return;
    scale[0] = scale[1] = scale[2] = 1.0f;
    if (!edit) return;
    const float *d = edit->lens.distortion;
    const float *t = edit->lens.tca;
    const float r2 = r * r;
    float f = 1.0f;
    if (d[0] != 0.0f || d[1] != 0.0f || d[2] != 0.0f || d[3] != 0.0f || d[4] != 0.0f)
        f = d[0] + d[1] * r + d[2] * r2 + d[3] * r2 * r + d[4] * r2 * r2;
    if (edit->distortion != 0.0f) f *= 1.0f + (edit->distortion / 100.0f) * LENS_DISTORTION_SPAN * r2;
    const float m = std::max(f, LENS_SCALE_FLOOR);
    const float t0 = t[0] != 0.0f ? t[0] : 1.0f;
    const float t1 = t[1] != 0.0f ? t[1] : 1.0f;
    scale[0] = m * (1.0f + (edit->ca_red / 100.0f) * LENS_CA_SPAN) * (t[4] * r2 + t[2] * r + t0);
    scale[1] = m;
    scale[2] = m * (1.0f + (edit->ca_blue / 100.0f) * LENS_CA_SPAN) * (t[5] * r2 + t[3] * r + t1);
}

// ---- sliders as a profile ----

void st_lens_from_edit(const EDIT_PARAMS *edit, EDIT_LENS *out)
{
    if (!out) return;
    edit_lens_init(out);
    if (!edit) return;
    if (edit->distortion != 0.0f) {
        out->distortion[0] = 1.0f;
        out->distortion[2] = (edit->distortion / 100.0f) * LENS_DISTORTION_SPAN;
    }
    out->tca[0] = 1.0f + (edit->ca_red / 100.0f) * LENS_CA_SPAN;
    out->tca[1] = 1.0f + (edit->ca_blue / 100.0f) * LENS_CA_SPAN;
    const float s = edit->vignetting / 100.0f;
    if (s != 0.0f && s > LENS_SLIDER_VIGNETTE_MIN) out->vignetting[0] = 1.0f / (1.0f + s) - 1.0f;
}
