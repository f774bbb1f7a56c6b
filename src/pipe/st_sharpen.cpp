/* st_sharpen: the two entries of the detail module at the pipeline's edges:
 * output sharpening (an unsharp mask on gamma luminance with a threshold,
 * run by export on the finished, resized image) and the denoise-model hook,
 * the pipeline's only way to a machine-learning noise reduction.
 *
 * The hook pair is process-wide, written at start-up and shut-down on the
 * UI thread while no develop runs, and read without a lock by develops on
 * any thread. Output sharpening shares nothing between calls. */
#include <atomic>
#include <cmath>
#include <cstring>

#include "pipe/pipe_stages.h"
#include "q_common.h"
#include "q_parallel.h"

#define PIXEL_GRAIN 16384

// ---- the denoise-model hook ----

/* Atomic only so that a test installing a hook and a develop reading it
 * never tear; the application writes it while no develop runs. */
static std::atomic<ST_DENOISE_FN> denoise_fn{nullptr};
static std::atomic<void *> denoise_user{nullptr};

void st_detail_set_denoise_hook(ST_DENOISE_FN fn, void *user)
{
    denoise_user.store(user);
    denoise_fn.store(fn);
}

int st_detail_denoise_model(PIPE_IMAGE *image, const EDIT_PARAMS *edit)
{
    if (!image || !image->rgb || !edit) return 0;
    char model[EDIT_DENOISE_MODEL_SIZE];
    memcpy(model, edit->denoise_model, sizeof(model));
    model[sizeof(model) - 1] = '\0';
    if (!model[0]) return 0;
    ST_DENOISE_FN fn = denoise_fn.load();
    if (!fn) return 0;
    /* A hook that fails part-way may have replaced some tiles already; the
     * photograph must then be shown as it came in, so the pixels are kept
     * until the hook says it is done. */
    uint32_t w = image->width, h = image->height;
    size_t n = (size_t)w * h * 3;
    float *backup = NULL;
    q_calloc(backup, float, n);
    if (!backup) {
        q_log(LOG_ERR, "denoise model: no memory to keep the image while the model runs");
        return -1;
    }
    memcpy(backup, image->rgb, n * sizeof(float));
    int rc = fn(image, model, edit->denoise_keep / 100.0f, edit->quick_render ? 1 : 0, denoise_user.load());
    if (rc != 0 || image->width != w || image->height != h || !image->rgb) {
        if (image->rgb && image->width == w && image->height == h) memcpy(image->rgb, backup, n * sizeof(float));
        free(backup);
        return -1;
    }
    free(backup);
    return 0;
}

// ---- output sharpening ----

struct OUT_SHARPEN_JOB {
    float *rgb;
    const float *plane, *blurred;
    float amount, threshold;
};

static void output_sharpen_pixels(uint64_t first, uint64_t end, void *user)
{
    const OUT_SHARPEN_JOB *j = (const OUT_SHARPEN_JOB *)user;
    for (uint64_t i = first; i < end; i++) {
        float b = j->plane[i], c = j->blurred[i];
        if (!(fabsf(b - c) >= j->threshold)) continue;
        float v = b + (b - c) * j->amount;
        st_detail_set_luma(j->rgb + i * 3, st_detail_gamma_decode(b), st_detail_gamma_decode(v));
    }
}

int st_detail_output_sharpen(PIPE_IMAGE *image, float radius, float amount, float threshold)
{
    q_check(image, return -1);
    q_check(image->rgb, return -1);
    q_check(radius > 0.0f, return -1);
    if (!(amount > 0.0f)) return 0;
    size_t n = (size_t)image->width * image->height;
    float *plane = NULL, *blurred = NULL, *scratch = NULL;
    int rc = -1;
    q_calloc(plane, float, n);
    if (plane) q_calloc(blurred, float, n);
    if (blurred) q_calloc(scratch, float, n);
    if (!scratch) {
        q_log(LOG_ERR, "output sharpening: cannot allocate its planes");
        goto done;
    }
    for (size_t i = 0; i < n; i++) {
        const float *p = image->rgb + i * 3;
        plane[i] = st_detail_gamma_encode(0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2]);
    }
    memcpy(blurred, plane, n * sizeof(float));
    st_detail_gauss_blur(blurred, scratch, image->width, image->height, radius);
    {
        OUT_SHARPEN_JOB j = {image->rgb, plane, blurred, amount, threshold};
        q_parallel_for(0, n, PIXEL_GRAIN, output_sharpen_pixels, &j);
    }
    rc = 0;
done:
    free(plane);
    free(blurred);
    free(scratch);
    return rc;
}
