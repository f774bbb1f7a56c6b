/* model_seplut: AI Auto's tone-curve network of the SepLUT kind (FiveK,
 * sRGB), run on the processor from the tensors of its PyTorch checkpoint:
 * a five-layer convolutional backbone on the developed picture at 256 x 256
 * and a head that gives red, green and blue curves of 17 points. Then the
 * proposal is tempered (never brightening or tinting much), judged and
 * written into the edit as three curves of 16 points.
 *
 * Sections: module state and the checkpoint; the network; tempering and
 * writing the curves.
 *
 * Any thread. The module mutex serialises loading and running: one run at
 * a time, on the checkpoint kept from the last path asked for. The
 * checkpoint is only read; the results belong to the caller. */
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "edit/edit_params.h"
#include "model/model_int.h"
#include "pipe/pipe_image.h"
#include "q_common.h"
#include "q_log.h"
#include "q_pth.h"

#define SEPLUT_SIDE 256     /* the network's input side */
#define SEPLUT_LAYERS 5
#define SEPLUT_NORMED 4     /* layers 0..3 are instance-normalised */
#define SEPLUT_FEATURES 256 /* 64 channels x 2 x 2 cells */
#define SEPLUT_OUTPUTS 51   /* 3 curves x 17 points */
#define SEPLUT_SLOPE 0.2f   /* LeakyReLU below 0 */
#define SEPLUT_EPSILON 1e-5

// ---- module state and the checkpoint ----

static const int LAYER_IN[SEPLUT_LAYERS] = {3, 8, 16, 32, 64};
static const int LAYER_OUT[SEPLUT_LAYERS] = {8, 16, 32, 64, 64};

struct SEPLUT_NET {
    Q_PTH *pth;                               /* the loaded checkpoint, or NULL */
    char path[MODEL_PATH_SIZE];               /* where it was loaded from */
    const float *conv_w[SEPLUT_LAYERS];       /* [out][in][3][3] */
    const float *conv_b[SEPLUT_LAYERS];       /* [out] */
    const float *norm_w[SEPLUT_NORMED];       /* [out] */
    const float *norm_b[SEPLUT_NORMED];       /* [out] */
    const float *head_w;                      /* [51][256] */
    const float *head_b;                      /* [51] */
};

static std::mutex seplut_lock;
static SEPLUT_NET net; /* under seplut_lock */

static void net_clear_locked(void)
{
    q_pth_free(&net.pth);
    memset(&net, 0, sizeof net);
}

/* The data of "state_dict." + name when it holds exactly count floats;
 * else NULL with the reason logged. */
static const float *tensor(const char *name, uint64_t count)
{
    char key[256];
    snprintf(key, sizeof key, "state_dict.%s", name);
    const Q_PTH_TENSOR *t = q_pth_find(net.pth, key);
    if (!t) {
        q_log(LOG_ERR, "seplut: %s is %s", key, "missing");
        return NULL;
    }
    if (t->count != count) {
        q_log(LOG_ERR, "seplut: %s is %s", key, "of another size");
        return NULL;
    }
    return t->data;
}

/* Reads the checkpoint at path unless it is the one loaded; 0, or -1 with
 * the state cleared. */
static int load_checkpoint_locked(const char *path, char *message, size_t message_size)
{
    if (net.pth && strcmp(net.path, path) == 0) return 0;
    net_clear_locked();
    net.pth = q_pth_load(path);
    if (!net.pth) {
        model_error_set(message, message_size, "the SepLUT checkpoint could not be read");
        return -1;
    }
    snprintf(net.path, sizeof net.path, "%s", path);

    int bad = 0;
    char name[128];
    for (int l = 0; l < SEPLUT_LAYERS && !bad; l++) {
        const uint64_t in = (uint64_t)LAYER_IN[l], out = (uint64_t)LAYER_OUT[l];
        snprintf(name, sizeof name, "backbone.%d.0.weight", l);
        bad |= !(net.conv_w[l] = tensor(name, out * in * 9));
        snprintf(name, sizeof name, "backbone.%d.0.bias", l);
        bad |= !(net.conv_b[l] = tensor(name, out));
        if (l < SEPLUT_NORMED) {
            snprintf(name, sizeof name, "backbone.%d.2.weight", l);
            bad |= !(net.norm_w[l] = tensor(name, out));
            snprintf(name, sizeof name, "backbone.%d.2.bias", l);
            bad |= !(net.norm_b[l] = tensor(name, out));
        }
    }
    bad |= !(net.head_w = tensor("lut1d_generator.lut1d_generator.weight", 13056));
    bad |= !(net.head_b = tensor("lut1d_generator.lut1d_generator.bias", SEPLUT_OUTPUTS));
    bad |= !tensor("lut3d_generator.weights_generator.weight", 768);
    bad |= !tensor("lut3d_generator.weights_generator.bias", 3);
    bad |= !tensor("lut3d_generator.basis_luts_bank.weight", 44217);
    if (bad) {
        q_log(LOG_ERR, "seplut: %s is not the SepLUT FiveK sRGB M8 checkpoint", path);
        net_clear_locked();
        model_error_set(message, message_size, "the SepLUT checkpoint could not be read");
        return -1;
    }
    return 0;
}

// ---- the network ----

/* The developed image resampled bilinearly (pixel centres aligned) to
 * 256 x 256, each tap clamped and display-encoded first; planar. */
static void make_input(const PIPE_IMAGE *image, float *out)
{
    const uint32_t w = image->width, h = image->height;
    const size_t plane = (size_t)SEPLUT_SIDE * SEPLUT_SIDE;
    for (int y = 0; y < SEPLUT_SIDE; y++) {
        float fy = (y + 0.5f) * (float)h / SEPLUT_SIDE - 0.5f;
        if (fy < 0.0f) fy = 0.0f;
        uint32_t y0 = (uint32_t)fy, y1 = y0 + 1 < h ? y0 + 1 : h - 1;
        if (y0 > h - 1) y0 = h - 1;
        float wy = y1 > y0 ? fy - (float)y0 : 0.0f; /* one row: its value as it is, not re-weighted */
        for (int x = 0; x < SEPLUT_SIDE; x++) {
            float fx = (x + 0.5f) * (float)w / SEPLUT_SIDE - 0.5f;
            if (fx < 0.0f) fx = 0.0f;
            uint32_t x0 = (uint32_t)fx, x1 = x0 + 1 < w ? x0 + 1 : w - 1;
            if (x0 > w - 1) x0 = w - 1;
            float wx = x1 > x0 ? fx - (float)x0 : 0.0f;
            const float *p00 = image->rgb + ((size_t)y0 * w + x0) * 3, *p01 = image->rgb + ((size_t)y0 * w + x1) * 3;
            const float *p10 = image->rgb + ((size_t)y1 * w + x0) * 3, *p11 = image->rgb + ((size_t)y1 * w + x1) * 3;
            for (int c = 0; c < 3; c++) {
                float s00 = pipe_output_srgb_encode(p00[c]), s01 = pipe_output_srgb_encode(p01[c]);
                float s10 = pipe_output_srgb_encode(p10[c]), s11 = pipe_output_srgb_encode(p11[c]);
                out[(size_t)c * plane + (size_t)y * SEPLUT_SIDE + x] =
                    (s00 * (1.0f - wx) + s01 * wx) * (1.0f - wy) + (s10 * (1.0f - wx) + s11 * wx) * wy;
            }
        }
    }
}

/* One layer: 3 x 3 convolution, stride 2, padding 1 (outside taps skipped),
 * LeakyReLU, and instance normalisation for layers 0..3. in holds
 * channels_in planes of side x side; out gets channels_out planes of
 * side / 2. */
static void layer(int l, const float *in, int side, float *out)
{
    const int ci = LAYER_IN[l], co = LAYER_OUT[l], half = side / 2;
    const size_t in_plane = (size_t)side * side, out_plane = (size_t)half * half;
    const float *w = net.conv_w[l], *b = net.conv_b[l];
    for (int c = 0; c < co; c++) {
        float *o = out + (size_t)c * out_plane;
        for (size_t k = 0; k < out_plane; k++) o[k] = b[c];
        for (int i = 0; i < ci; i++) {
            const float *src = in + (size_t)i * in_plane;
            const float *k9 = w + ((size_t)c * ci + i) * 9;
            for (int y = 0; y < half; y++)
                for (int x = 0; x < half; x++) {
                    float sum = 0.0f;
                    for (int ky = 0; ky < 3; ky++) {
                        int sy = 2 * y - 1 + ky;
                        if (sy < 0 || sy >= side) continue;
                        for (int kx = 0; kx < 3; kx++) {
                            int sx = 2 * x - 1 + kx;
                            if (sx < 0 || sx >= side) continue;
                            sum += k9[ky * 3 + kx] * src[(size_t)sy * side + sx];
                        }
                    }
                    o[(size_t)y * half + x] += sum;
                }
        }
        for (size_t k = 0; k < out_plane; k++)
            if (!(o[k] > 0.0f)) o[k] *= SEPLUT_SLOPE;
        if (l < SEPLUT_NORMED) {
            double sum = 0.0, squares = 0.0;
            for (size_t k = 0; k < out_plane; k++) {
                sum += o[k];
                squares += (double)o[k] * o[k];
            }
            double mean = sum / (double)out_plane, variance = squares / (double)out_plane - mean * mean;
            if (variance < 0.0) variance = 0.0;
            float scale = (float)(net.norm_w[l][c] / sqrt(variance + SEPLUT_EPSILON));
            float m = (float)mean, shift = net.norm_b[l][c];
            for (size_t k = 0; k < out_plane; k++) o[k] = (o[k] - m) * scale + shift;
        }
    }
}

int model_seplut_run(const char *path, const PIPE_IMAGE *image, MODEL_SEPLUT_RESULT *result, char *message,
                     size_t message_size)
{
    model_error_clear(message, message_size);
    if (!path || !image || !image->rgb || !result || image->width == 0 || image->height == 0) return -1;
    std::lock_guard<std::mutex> hold(seplut_lock);
    if (load_checkpoint_locked(path, message, message_size) != 0) return -1;

    const size_t buffer = (size_t)3 * SEPLUT_SIDE * SEPLUT_SIDE;
    float *a = (float *)malloc(buffer * sizeof(float));
    float *b = (float *)malloc(buffer * sizeof(float));
    if (!a || !b) {
        q_log(LOG_ERR, "seplut: no memory for the work buffers");
        free(a);
        free(b);
        return -1;
    }
    make_input(image, a);
    int side = SEPLUT_SIDE;
    for (int l = 0; l < SEPLUT_LAYERS; l++) {
        layer(l, a, side, b);
        float *t = a;
        a = b;
        b = t;
        side /= 2;
    }
    /* a: 64 planes of 8 x 8, pooled over 2 x 2 cells of 4 x 4 */
    float features[SEPLUT_FEATURES];
    for (int c = 0; c < 64; c++)
        for (int cy = 0; cy < 2; cy++)
            for (int cx = 0; cx < 2; cx++) {
                float sum = 0.0f;
                for (int y = 0; y < 4; y++)
                    for (int x = 0; x < 4; x++) sum += a[(size_t)c * 64 + (size_t)(cy * 4 + y) * 8 + cx * 4 + x];
                features[c * 4 + cy * 2 + cx] = sum / 16.0f;
            }
    for (int o = 0; o < SEPLUT_OUTPUTS; o++) {
        float v = net.head_b[o];
        const float *w = net.head_w + (size_t)o * SEPLUT_FEATURES;
        for (int k = 0; k < SEPLUT_FEATURES; k++) v += w[k] * features[k];
        result->curve[o / MODEL_SEPLUT_POINTS][o % MODEL_SEPLUT_POINTS] = 1.0f / (1.0f + expf(-v));
    }
    free(a);
    free(b);
    return 0;
}

void model_seplut_shutdown(void)
{
    std::lock_guard<std::mutex> hold(seplut_lock);
    if (net.pth) q_log(LOG_DEBUG, "seplut: the checkpoint %s let go", net.path);
    net_clear_locked();
}

// ---- tempering and writing the curves ----

/* A curve read at m in 0..1: linear between its points. */
static float curve_at(const float *v, float m)
{
    float pos = 16.0f * m;
    if (pos >= 16.0f) return v[16];
    if (pos <= 0.0f) return v[0];
    int o = (int)pos;
    float t = pos - (float)o;
    return v[o] + (v[o + 1] - v[o]) * t;
}

void model_seplut_temper(MODEL_SEPLUT_RESULT *result, const PIPE_IMAGE *image)
{
    if (!result) return;
    for (auto &v : result->curve) {
        float v0 = v[0];
        for (int k = 0; k < MODEL_SEPLUT_POINTS; k++) v[k] -= v0 * (1.0f - (float)k / 16.0f);
    }

    uint64_t histogram[256] = {0}, pixels = 0;
    if (image && image->rgb) {
        pixels = (uint64_t)image->width * image->height;
        for (uint64_t i = 0; i < pixels; i++) {
            const float *p = image->rgb + i * 3;
            float lum = 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
            float e = pipe_output_srgb_encode(lum);
            if (!(e >= 0.0f)) e = 0.0f; /* not a number */
            histogram[(int)(255.0f * e + 0.5f)]++;
        }
    }
    double lift_sum = 0.0, cast_sum = 0.0;
    for (int j = 0; j < 256; j++) {
        if (!histogram[j]) continue;
        float m = (float)j / 255.0f, read[3];
        for (int c = 0; c < 3; c++) read[c] = curve_at(result->curve[c], m);
        float w = (read[0] + read[1] + read[2]) / 3.0f;
        float cast = 0.0f;
        for (float r : read) cast = fmaxf(cast, fabsf(r - w));
        lift_sum += (double)(w - m) * (double)histogram[j];
        cast_sum += (double)cast * (double)histogram[j];
    }
    double lift = pixels ? lift_sum / (double)pixels : 0.0, cast = pixels ? cast_sum / (double)pixels : 0.0;

    double s = 1.0;
    if (lift > 0.035) s = 0.035 / lift;
    if (cast > 0.02) s = fmin(s, 0.02 / cast);
    for (const auto &v : result->curve)
        for (int k = 1; k <= 4; k++) {
            double identity = k / 16.0;
            if (v[k] > 2.0 * identity) s = fmin(s, identity / (v[k] - identity));
        }
    if (s < 1.0)
        for (auto &v : result->curve)
            for (int k = 0; k < MODEL_SEPLUT_POINTS; k++) {
                float identity = (float)k / 16.0f;
                v[k] = (float)((v[k] - identity) * s + identity);
            }
    q_log(LOG_INFO, "seplut: average lift %.3f, cast %.3f, %.0f%% of the proposal kept", lift, cast, 100.0 * s);
}

int model_seplut_usable(const MODEL_SEPLUT_RESULT *result)
{
    if (!result) return 0;
    for (const auto &v : result->curve)
        if (!(v[16] - v[0] >= 0.4f)) return 0;
    return 1;
}

void model_seplut_set_curves(const MODEL_SEPLUT_RESULT *result, EDIT_PARAMS *edit)
{
    if (!result || !edit) return;
    for (int c = 0; c < 3; c++) {
        float p[MODEL_SEPLUT_POINTS];
        const float *v = result->curve[c];
        p[0] = fminf(fmaxf(v[0], 0.0f), 1.0f);
        for (int k = 1; k < MODEL_SEPLUT_POINTS; k++) p[k] = fminf(fmaxf(fmaxf(v[k], p[k - 1]), 0.0f), 1.0f);
        int drop = 1;
        float best = INFINITY;
        for (int k = 1; k <= 15; k++) {
            float d = fabsf(p[k] - (p[k - 1] + p[k + 1]) / 2.0f);
            if (d < best) {
                best = d;
                drop = k;
            }
        }
        EDIT_CURVE *curve = &edit->curves[1 + c];
        memset(curve, 0, sizeof *curve);
        int n = 0;
        for (int k = 0; k < MODEL_SEPLUT_POINTS; k++) {
            if (k == drop) continue;
            curve->x[n] = (float)k / 16.0f;
            curve->y[n] = p[k];
            n++;
        }
        curve->count = n;
    }
}
