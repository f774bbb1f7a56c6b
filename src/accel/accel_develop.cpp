/* accel_develop: the host sides of the develop kernels: the edit pass, the
 * bilinear demosaic and the detail stage on the OpenCL device. Each one
 * uploads the image once, runs its kernels on the device buffers and
 * reads the image back once; the kernels reproduce the processor stages of
 * the pipeline value for value up to float rounding.
 *
 * Sections: work sizes, edit pass, demosaic, detail stage.
 *
 * Called only by the dispatchers, with the acceleration mutex held; the
 * device buffers are shared by every caller and valid only under it. Each
 * returns 0 when the image is fully written and -1 otherwise, leaving the
 * caller's image as it was (it is written only by the last read). */
#include <cmath>
#include <cstring>

#include "accel/accel_int.h"
#include "edit/edit_params.h"
#include "pipe/pipe_image.h"
#include "pipe/pipe_stages.h"
#include "pipe/pipe_tone.h"
#include "q_log.h"

#define GROUP_2D 16     /* work items per side of a two-dimensional group */
#define GROUP_1D 256    /* work items of a one-dimensional group */
#define PIXELS_MAX 2147483647ull
#define WL_LEVELS 5     /* levels of the luminance noise reduction */
#define WL_GAMMA 2.2f   /* its encoding */
#define BLUR_RADIUS_MAX 31

// ---- work sizes ----

static const size_t local_2d[2] = {GROUP_2D, GROUP_2D};
static const size_t local_1d[1] = {GROUP_1D};

static int run_2d(int kernel, uint32_t width, uint32_t height)
{
    size_t global[2] = {accel_round_up(width, GROUP_2D), accel_round_up(height, GROUP_2D)};
    return accel_run(kernel, 2, global, local_2d);
}

static int run_1d(int kernel, size_t count)
{
    size_t global[1] = {accel_round_up(count, GROUP_1D)};
    return accel_run(kernel, 1, global, local_1d);
}

static int write_buffer(cl_mem mem, size_t bytes, const void *data)
{
    return accel_cl.EnqueueWriteBuffer(accel_cl_state.queue, mem, CL_TRUE, 0, bytes, data, 0, NULL, NULL) ==
           CL_SUCCESS;
}

/* Waits for the queue, then reads the image buffer into rgb. */
static int finish_and_read(float *rgb, size_t bytes)
{
    if (accel_cl.Finish(accel_cl_state.queue) != CL_SUCCESS) return 0;
    return accel_cl.EnqueueReadBuffer(accel_cl_state.queue, accel_cl_state.image, CL_TRUE, 0, bytes, rgb, 0, NULL,
                                      NULL) == CL_SUCCESS;
}

// ---- edit pass ----

int accel_opencl_edit_pixels(PIPE_IMAGE *image, const PIPE_EDIT_PASS *pass)
{
    if (!accel_opencl_ready() || !image || !image->rgb || !pass) return -1;
    ACCEL_CL_STATE *s = &accel_cl_state;
    const uint32_t w = image->width, h = image->height;
    const uint64_t n = (uint64_t)w * h;
    if (n == 0 || n > PIXELS_MAX) return -1;
    if (!ensure_buffers(12 * n, 4 * n) || !ensure_tables()) return -1;
    if (!write_buffer(s->image, 12 * n, image->rgb)) return -1;

    float matrices[18];
    memcpy(matrices, pass->matrix, sizeof pass->matrix);
    memcpy(matrices + 9, pass->matrix2, sizeof pass->matrix2);
    if (!write_buffer(s->matrix, sizeof matrices, matrices)) return -1;
    cl_int has_tone = pass->tone_on && pass->tone_table ? 1 : 0;
    if (has_tone && !write_buffer(s->tone, ACCEL_TONE_BYTES, pass->tone_table)) return -1;
    cl_int has_curve = pass->curves_on && pass->curve_tables ? 1 : 0;
    if (has_curve && !write_buffer(s->curves, ACCEL_CURVE_BYTES, pass->curve_tables)) return -1;

    /* The toe's neighbourhood map travels in working plane 0; one that
     * would not fit there is ignored and the toe works pixel by pixel. */
    cl_uint lmap_w = 0;
    uint64_t cells = (uint64_t)pass->local_width * pass->local_height;
    if (pass->local_light && pass->local_width && pass->local_height && pass->local_factor && cells <= n) {
        if (!write_buffer(s->planes[0], cells * sizeof(float), pass->local_light)) return -1;
        lmap_w = pass->local_width;
    }

    cl_kernel k = s->kernels[K_EDIT_PIXELS];
    if (!accel_args(k, s->image, (cl_uint)w, (cl_uint)h, pass->wb_factor[0], pass->wb_factor[1], pass->wb_factor[2],
                    (cl_int)(pass->vignetting_on ? 1 : 0), pass->vignetting / 100.0f, pass->lens_vignetting[0],
                    pass->lens_vignetting[1], pass->lens_vignetting[2], has_tone, s->tone, s->matrix, has_curve,
                    s->curves, pass->toe_amount, pass->toe_threshold, s->planes[0], lmap_w,
                    (cl_uint)pass->local_height, (cl_uint)pass->local_factor))
        return -1;
    if (!run_2d(K_EDIT_PIXELS, w, h)) return -1;
    return finish_and_read(image->rgb, 12 * n) ? 0 : -1;
}

// ---- demosaic ----

int accel_opencl_demosaic(const float *plane, uint32_t width, uint32_t height, const int32_t cfa[4], PIPE_IMAGE *out)
{
    if (!accel_opencl_ready() || !plane || !out || !out->rgb || !cfa) return -1;
    if (width != out->width || height != out->height) return -1;
    const uint64_t n = (uint64_t)width * height;
    if (n == 0 || n > PIXELS_MAX) return -1;
    for (int i = 0; i < 4; i++)
        if (cfa[i] < 0 || cfa[i] > 2) return -1;
    ACCEL_CL_STATE *s = &accel_cl_state;
    if (!ensure_buffers(12 * n, 4 * n)) return -1;
    cl_int pattern[4] = {cfa[0], cfa[1], cfa[2], cfa[3]};
    cl_mem pattern_mem = upload_buffer(sizeof pattern, pattern);
    if (!pattern_mem) return -1;
    int ok = write_buffer(s->planes[0], 4 * n, plane) &&
             accel_args(s->kernels[K_DEMOSAIC], s->planes[0], s->image, (cl_uint)width, (cl_uint)height,
                        pattern_mem) &&
             run_2d(K_DEMOSAIC, width, height) && accel_cl.Finish(s->queue) == CL_SUCCESS;
    accel_cl.ReleaseMemObject(pattern_mem);
    if (!ok) return -1;
    return accel_cl.EnqueueReadBuffer(s->queue, s->image, CL_TRUE, 0, 12 * n, out->rgb, 0, NULL, NULL) == CL_SUCCESS
               ? 0
               : -1;
}

// ---- detail stage ----

/* Blurs plane with a Gaussian of sigma (weights as the processor's: radius
 * 3 sigma + 0.5 within 1..31, normalised), rows into scratch and columns
 * back. 1 done (sigma <= 0: nothing to do), 0 failed. */
static int gaussian_blur(cl_mem plane, cl_mem scratch, uint32_t width, uint32_t height, float sigma)
{
    if (!(sigma > 0.0f)) return 1;
    ACCEL_CL_STATE *s = &accel_cl_state;
    int r = (int)(3.0f * sigma + 0.5f);
    r = r < 1 ? 1 : (r > BLUR_RADIUS_MAX ? BLUR_RADIUS_MAX : r);
    float weights[ACCEL_WEIGHT_BYTES / sizeof(float)] = {0};
    float sum = 0.0f;
    for (int i = -r; i <= r; i++) {
        weights[i + r] = expf(-(float)(i * i) / (2.0f * sigma * sigma));
        sum += weights[i + r];
    }
    for (int i = 0; i <= 2 * r; i++) weights[i] /= sum;
    cl_int radius = r;
    return write_buffer(s->weights, sizeof weights, weights) &&
           accel_args(s->kernels[K_BLUR_H], plane, scratch, (cl_uint)width, (cl_uint)height, s->weights, radius) &&
           run_2d(K_BLUR_H, width, height) &&
           accel_args(s->kernels[K_BLUR_V], scratch, plane, (cl_uint)width, (cl_uint)height, s->weights, radius) &&
           run_2d(K_BLUR_V, width, height);
}

/* Luminance into planes 0 and 1, plane 1 blurred with sigma, then the
 * sharpen kernel with amount and threshold. */
static int blurred_luma_step(uint32_t w, uint32_t h, cl_uint n, float sigma, float amount, float threshold)
{
    ACCEL_CL_STATE *s = &accel_cl_state;
    cl_kernel luma = s->kernels[K_LUMA_PLANE];
    return accel_args(luma, s->image, s->planes[0], n) && run_1d(K_LUMA_PLANE, n) &&
           accel_args(luma, s->image, s->planes[1], n) && run_1d(K_LUMA_PLANE, n) &&
           gaussian_blur(s->planes[1], s->planes[2], w, h, sigma) &&
           accel_args(s->kernels[K_SHARPEN], s->image, s->planes[0], s->planes[1], n, amount, threshold) &&
           run_1d(K_SHARPEN, n);
}

static int impulse_pass(PIPE_IMAGE *image, float amount)
{
    ACCEL_CL_STATE *s = &accel_cl_state;
    const uint32_t w = image->width, h = image->height;
    const size_t bytes = (size_t)w * h * 12;
    cl_mem copy = accel_new_buffer(CL_MEM_READ_WRITE, bytes);
    if (!copy) return 0;
    float threshold = (1.0f - amount / 100.0f) * 0.25f + 0.02f;
    int ok = write_buffer(copy, bytes, image->rgb) &&
             accel_args(s->kernels[K_IMPULSE], s->image, copy, (cl_uint)w, (cl_uint)h, threshold) &&
             run_2d(K_IMPULSE, w, h) && accel_cl.Finish(s->queue) == CL_SUCCESS;
    accel_cl.ReleaseMemObject(copy);
    return ok;
}

static int chroma_pass(uint32_t w, uint32_t h, cl_uint n, float amount)
{
    ACCEL_CL_STATE *s = &accel_cl_state;
    float sigma = amount / 100.0f * 6.0f;
    return accel_args(s->kernels[K_CHROMA_SPLIT], s->image, s->planes[0], s->planes[1], n) &&
           run_1d(K_CHROMA_SPLIT, n) && gaussian_blur(s->planes[0], s->planes[2], w, h, sigma) &&
           gaussian_blur(s->planes[1], s->planes[2], w, h, sigma) &&
           accel_args(s->kernels[K_CHROMA_MERGE], s->image, s->planes[0], s->planes[1], n) &&
           run_1d(K_CHROMA_MERGE, n);
}

/* The a trous luminance noise reduction: before in plane 0, the gamma
 * approximation in plane 1, rows in plane 2, the kept detail in plane 3. */
static int luminance_pass(uint32_t w, uint32_t h, cl_uint n, float amount, float sigma)
{
    ACCEL_CL_STATE *s = &accel_cl_state;
    float t[WL_LEVELS];
    st_detail_level_weights(amount, sigma, t);
    float gamma = WL_GAMMA;
    if (!accel_args(s->kernels[K_WL_ENCODE], s->image, s->planes[0], s->planes[1], s->planes[3], n, gamma) ||
        !run_1d(K_WL_ENCODE, n))
        return 0;
    for (int i = 0; i < WL_LEVELS; i++) {
        cl_int hole = 1 << i;
        if (!accel_args(s->kernels[K_WL_ROWS], s->planes[1], s->planes[2], (cl_uint)w, (cl_uint)h, hole) ||
            !run_2d(K_WL_ROWS, w, h) ||
            !accel_args(s->kernels[K_WL_COLUMNS], s->planes[2], s->planes[1], s->planes[3], (cl_uint)w, (cl_uint)h,
                        hole, t[i]) ||
            !run_2d(K_WL_COLUMNS, w, h))
            return 0;
    }
    return accel_args(s->kernels[K_WL_GAIN], s->image, s->planes[0], s->planes[1], s->planes[3], n, gamma) &&
           run_1d(K_WL_GAIN, n);
}

int accel_opencl_detail(PIPE_IMAGE *image, const EDIT_PARAMS *edit)
{
    if (!accel_opencl_ready() || !image || !image->rgb || !edit) return -1;
    /* Clarity has no kernel: refused before any device work, so the
     * processor runs the whole stage from the untouched image. */
    if (edit->clarity != 0.0f) return -1;
    if (st_detail_is_neutral(edit)) return 0;
    const uint32_t w = image->width, h = image->height;
    const uint64_t n = (uint64_t)w * h;
    if (n == 0) return 0;
    if (n > PIXELS_MAX) return -1;
    float sigma = edit->noise_luminance > 0.0f ? st_detail_noise_sigma(image) : 0.0f;
    ACCEL_CL_STATE *s = &accel_cl_state;
    if (!ensure_buffers(12 * n, 4 * n) || !ensure_tables()) return -1;
    if (!write_buffer(s->image, 12 * n, image->rgb)) return -1;
    const cl_uint count = (cl_uint)n;
    if (edit->noise_impulse > 0.0f && !impulse_pass(image, edit->noise_impulse)) return -1;
    if (edit->noise_chroma > 0.0f && !chroma_pass(w, h, count, edit->noise_chroma)) return -1;
    if (edit->noise_luminance > 0.0f && sigma > 1e-4f && !luminance_pass(w, h, count, edit->noise_luminance, sigma))
        return -1;
    if (edit->smooth_amount > 0.0f &&
        !blurred_luma_step(w, h, count, edit->smooth_radius > 0.0f ? edit->smooth_radius : 2.0f,
                           -(edit->smooth_amount / 100.0f), 0.0f))
        return -1;
    if (edit->sharpen_amount > 0.0f && edit->sharpen_radius > 0.0f &&
        !blurred_luma_step(w, h, count, edit->sharpen_radius, edit->sharpen_amount / 100.0f, edit->sharpen_threshold))
        return -1;
    return finish_and_read(image->rgb, 12 * n) ? 0 : -1;
}
