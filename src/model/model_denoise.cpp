/* model_denoise: noise reduction by model, the develop pipeline's denoise
 * hook. The model runs over the image in overlapping tiles (the image
 * thought padded by mirrored pixels), the tiles are blended with ramps
 * into a full-size result, and the result is mixed with the unfiltered
 * image so that what the model cannot represent (negative values for a
 * linear model, values above 1 for the others) survives unchanged.
 *
 * Sections: the table; sessions; tile geometry; filling and blending a
 * tile; the run; the public calls.
 *
 * Owns the kept sessions (one per model, opened on first use, freed by
 * model_denoise_shutdown) behind the denoise lock, which is held while a
 * session opens; runs happen outside it and one session may serve several
 * threads at once. The progress counter and stop flag are bound per
 * thread. Rows of a tile are spread over the parallel loop; every pass
 * writes only its own rows and sums are reduced in row order, so the
 * result is the same at any thread count. Never changes the image before
 * the last tile has run. */
#include "model/model_int.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "pipe/pipe_image.h"
#include "q_common.h"
#include "q_log.h"
#include "q_parallel.h"

#define DENOISE_SLOTS 8   /* kept sessions */
#define DENOISE_ID_SIZE 64 /* bytes of a kept id */
#define ROW_GRAIN 8       /* tile rows per slice of the parallel loop at least */

// ---- the table ----

static const MODEL_DENOISE_INFO TABLE[] = {
    {"scunet-real-psnr", 512, 64, 32, 0, 0, 0, 0.0f, 60.0f, 0},
    {"rawnind-linear", 512, 512, 32, 0, 0, 1, 0.0f, 100.0f, 1},
    {"drunet-color", 512, 8, 32, 0, 1, 0, 11.0f / 255.0f, 100.0f, 0},
    {NULL, 0, 0, 0, 0, 0, 0, 0.0f, 0.0f, 0},
};

/* Linear sRGB primaries to Rec. 2020 primaries, and back. */
static const float TO_MODEL[3][3] = {
    {0.627404f, 0.329283f, 0.043313f}, {0.069097f, 0.91954f, 0.011362f}, {0.016391f, 0.088013f, 0.895595f}};
static const float FROM_MODEL[3][3] = {
    {1.660491f, -0.587641f, -0.07285f}, {-0.12455f, 1.1329f, -0.008349f}, {-0.018151f, -0.100579f, 1.11873f}};

static const MODEL_DENOISE_INFO *table_row(const char *id)
{
    if (!id) return NULL;
    for (const MODEL_DENOISE_INFO *r = TABLE; r->id; r++)
        if (!strcmp(r->id, id)) return r;
    return NULL;
}

// ---- sessions ----

struct DENOISE_SLOT {
    char id[DENOISE_ID_SIZE]; /* "" for a free slot */
    MODEL_SESSION *session;
};

static std::mutex denoise_lock; /* guards slots */
static DENOISE_SLOT slots[DENOISE_SLOTS];

static thread_local int *bound_progress = NULL;
static thread_local int *bound_stop = NULL;

static void (*tile_hook)(const MODEL_DENOISE_TILE *, void *) = NULL;
static void *tile_hook_user = NULL;

/* The kept session of row, opened under the lock when there is none; NULL
 * after logging the failure. */
static MODEL_SESSION *session_of(const MODEL_INFO *row, int allow_card)
{
    std::lock_guard<std::mutex> hold(denoise_lock);
    for (DENOISE_SLOT &s : slots)
        if (s.session && !strcmp(s.id, row->id)) return s.session;
    char error[MODEL_ERROR_SIZE] = "";
    MODEL_SESSION *session = model_store_open(row, allow_card, error, sizeof error);
    if (!session) {
        q_log(LOG_ERR, "denoise: %s: %s", row->title, error);
        return NULL;
    }
    for (DENOISE_SLOT &s : slots) {
        if (s.session) continue;
        snprintf(s.id, sizeof s.id, "%s", row->id);
        s.session = session;
        return session;
    }
    q_log(LOG_ERR, "denoise: %s: no room to keep another model", row->title);
    model_session_free(&session);
    return NULL;
}

// ---- tile geometry ----

/* Origins of the tiles along one side of padded length n: 0, step
 * (tile - overlap, or tile when that is below 1),
 * 2 step, ... up to the first whose tile reaches n; a tile of a model that
 * needs whole tiles (multiple >= tile) that would run past n starts at
 * max(0, n - tile) instead. */
static std::vector<int64_t> tile_origins(int64_t n, int tile, int multiple, int overlap)
{
    std::vector<int64_t> out;
    int64_t step = (int64_t)tile - overlap;
    if (step < 1) step = tile;
    for (int64_t o = 0;; o += step) {
        int64_t start = o;
        if (multiple >= tile && o + tile > n) start = std::max<int64_t>(0, n - tile);
        out.push_back(start);
        if (o + tile >= n) break;
    }
    return out;
}

/* Reflects v into 0..n-1 (mirroring about the first and last pixel, again
 * and again until inside); 0 for n of 1. */
static int64_t mirror(int64_t v, int64_t n)
{
    if (n <= 1) return 0;
    for (;;) {
        if (v < 0)
            v = -v;
        else if (v >= n)
            v = 2 * n - 2 - v;
        else
            return v;
    }
}

/* Blend weight of row (or column) i of a tile of used size `size` at
 * origin o on a padded side of length n: ramps over the overlap where the
 * tile has a neighbour. */
static float ramp(int i, int size, int64_t o, int64_t n, int ov)
{
    if (ov < 1) return 1.0f;
    int q = ov / 4;
    float w = 1.0f;
    if (o > 0 && i < ov) w = ((float)(i - q) + 0.5f) / (float)(ov - q);
    if (o + size < n && i >= size - ov) w = fminf(w, ((float)(size - i - q) - 0.5f) / (float)(ov - q));
    return w > 0.0f ? w : 0.0f;
}

// ---- filling and blending a tile ----

/* What the row passes of one tile share. */
struct TILE_WORK {
    const MODEL_DENOISE_INFO *info;
    PIPE_IMAGE *image;
    float *tensor;                /* planes x ph x pw */
    const int64_t *columns;       /* image column of each tensor column */
    double *row_sums;             /* per tensor row: sum of the linear input */
    const float *output;          /* 3 x ph x pw */
    float *acc;                   /* width x height x 3 */
    float *weight;                /* width x height */
    const float *column_weight;   /* per tile column */
    int64_t x, y, padded_h;
    int tw, th, pw, ph, planes;
    float gain;
};

static void fill_rows(uint64_t begin, uint64_t end, void *user)
{
    TILE_WORK *t = (TILE_WORK *)user;
    const MODEL_DENOISE_INFO *info = t->info;
    const int64_t width = t->image->width, height = t->image->height;
    const size_t plane = (size_t)t->ph * (size_t)t->pw;
    for (uint64_t r = begin; r < end; r++) {
        int64_t iy = mirror(t->y - info->overlap + (int64_t)r, height);
        const float *src = t->image->rgb + (size_t)iy * (size_t)width * 3;
        float *dst = t->tensor + (size_t)r * (size_t)t->pw;
        double sum = 0.0;
        for (int c = 0; c < t->pw; c++) {
            const float *p = src + (size_t)t->columns[c] * 3;
            if (info->linear) {
                float v[3] = {fmaxf(p[0], 0.0f), fmaxf(p[1], 0.0f), fmaxf(p[2], 0.0f)};
                for (int k = 0; k < 3; k++) {
                    float m = TO_MODEL[k][0] * v[0] + TO_MODEL[k][1] * v[1] + TO_MODEL[k][2] * v[2];
                    dst[k * plane + c] = m;
                    sum += m;
                }
            } else {
                for (int k = 0; k < 3; k++) dst[k * plane + c] = pipe_output_srgb_encode(p[k]);
            }
            if (info->noise_channel) dst[3 * plane + c] = info->noise_level;
        }
        t->row_sums[r] = sum;
    }
}

static void blend_rows(uint64_t begin, uint64_t end, void *user)
{
    TILE_WORK *t = (TILE_WORK *)user;
    const MODEL_DENOISE_INFO *info = t->info;
    const int64_t width = t->image->width, height = t->image->height;
    const size_t plane = (size_t)t->ph * (size_t)t->pw;
    const int64_t x0 = t->x - info->overlap;
    for (uint64_t i = begin; i < end; i++) {
        int64_t iy = t->y - info->overlap + (int64_t)i;
        if (iy < 0 || iy >= height) continue;
        float wy = ramp((int)i, t->th, t->y, t->padded_h, info->overlap);
        if (!(wy > 0.0f)) continue;
        const float *out = t->output + i * (size_t)t->pw;
        for (int j = 0; j < t->tw; j++) {
            int64_t ix = x0 + j;
            if (ix < 0 || ix >= width) continue;
            float w = wy * t->column_weight[j];
            if (!(w > 0.0f)) continue;
            float v[3];
            if (info->linear) {
                float m[3] = {out[j] * t->gain, out[plane + j] * t->gain, out[2 * plane + j] * t->gain};
                for (int k = 0; k < 3; k++)
                    v[k] = FROM_MODEL[k][0] * m[0] + FROM_MODEL[k][1] * m[1] + FROM_MODEL[k][2] * m[2];
            } else {
                for (int k = 0; k < 3; k++) v[k] = pipe_output_srgb_decode(out[k * plane + j]);
            }
            size_t at = (size_t)iy * (size_t)width + (size_t)ix;
            for (int k = 0; k < 3; k++) t->acc[at * 3 + k] += w * v[k];
            t->weight[at] += w;
        }
    }
}

/* What the final mix shares. */
struct MIX_WORK {
    PIPE_IMAGE *image;
    const float *acc, *weight;
    float keep;
    int linear;
};

static void mix_rows(uint64_t begin, uint64_t end, void *user)
{
    MIX_WORK *m = (MIX_WORK *)user;
    const size_t width = m->image->width;
    for (uint64_t y = begin; y < end; y++) {
        for (size_t x = 0; x < width; x++) {
            size_t at = (size_t)y * width + x;
            float w = m->weight[at];
            if (!(w > 0.0f)) continue;
            float *o = m->image->rgb + at * 3;
            for (int k = 0; k < 3; k++) {
                float d = m->acc[at * 3 + k] / w;
                float c = fmaxf(o[k], 0.0f);
                if (!m->linear) c = fminf(c, 1.0f);
                o[k] = o[k] + (1.0f - m->keep) * (d - c);
            }
        }
    }
}

// ---- the run ----

static int stop_asked(void)
{
    return bound_stop && __atomic_load_n(bound_stop, __ATOMIC_RELAXED) != 0;
}

static void report(int done, int count)
{
    if (bound_progress)
        __atomic_store_n(bound_progress, (int)((int64_t)done * 1000 / (count > 0 ? count : 1)), __ATOMIC_RELAXED);
}

/* Runs the tiles and mixes; 0, or -1 with the image unchanged. */
static int run_tiles(PIPE_IMAGE *image, const MODEL_DENOISE_INFO *info, const MODEL_INFO *row,
                     MODEL_SESSION *session, float keep)
{
    const int T = info->tile, M = info->multiple, OV = info->overlap;
    const int planes = info->noise_channel ? 4 : 3;
    const int64_t width = image->width, height = image->height;
    const int64_t padded_w = width + 2 * (int64_t)OV, padded_h = height + 2 * (int64_t)OV;
    const int64_t side = ((int64_t)T + M - 1) / M * M; /* largest tensor side */
    const size_t pixels = (size_t)width * (size_t)height;
    std::vector<int64_t> xs = tile_origins(padded_w, T, M, OV), ys = tile_origins(padded_h, T, M, OV);
    const int count = (int)(xs.size() * ys.size());

    float *acc = NULL, *weight = NULL, *tensor = NULL, *column_weight = NULL;
    int64_t *columns = NULL;
    double *row_sums = NULL;
    int rc = -1, done = 0;
    q_calloc(acc, float, pixels * 3);
    q_calloc(weight, float, pixels);
    q_calloc(tensor, float, (size_t)side * (size_t)side * planes);
    q_calloc(columns, int64_t, (size_t)side);
    q_calloc(row_sums, double, (size_t)side);
    q_calloc(column_weight, float, (size_t)side);
    if (!acc || !weight || !tensor || !columns || !row_sums || !column_weight) goto done;

    report(0, count);
    for (int64_t y : ys) {
        for (int64_t x : xs) {
            TILE_WORK t = {};
            t.info = info;
            t.image = image;
            t.tensor = tensor;
            t.columns = columns;
            t.row_sums = row_sums;
            t.acc = acc;
            t.weight = weight;
            t.column_weight = column_weight;
            t.x = x;
            t.y = y;
            t.padded_h = padded_h;
            t.tw = (int)std::min<int64_t>(T, padded_w - x);
            t.th = (int)std::min<int64_t>(T, padded_h - y);
            t.pw = (t.tw + M - 1) / M * M;
            t.ph = (t.th + M - 1) / M * M;
            t.planes = planes;
            for (int c = 0; c < t.pw; c++) columns[c] = mirror(x - OV + c, width);
            for (int j = 0; j < t.tw; j++) column_weight[j] = ramp(j, t.tw, x, padded_w, OV);
            q_parallel_for(0, (uint64_t)t.ph, ROW_GRAIN, fill_rows, &t);
            double in_sum = 0.0;
            for (int r = 0; r < t.ph; r++) in_sum += row_sums[r];

            if (tile_hook) {
                MODEL_DENOISE_TILE view = {done, count, x, y, t.tw, t.th, t.pw, t.ph, planes, tensor};
                tile_hook(&view, tile_hook_user);
            }
            int64_t shape[4] = {1, planes, t.ph, t.pw};
            int64_t out_shape[MODEL_MAX_RANK] = {0, 0, 0, 0};
            int out_rank = 0;
            float *out = NULL;
            char error[MODEL_ERROR_SIZE] = "";
            if (model_session_run(session, tensor, shape, 4, 0, &out, out_shape, &out_rank, error, sizeof error) !=
                0) {
                q_log(LOG_ERR, "denoise: %s: %s", row->title, error);
                goto done;
            }
            if (out_rank != 4 || out_shape[1] != 3 || out_shape[2] != t.ph || out_shape[3] != t.pw) {
                q_log(LOG_ERR, "denoise: %s: %s", row->title, "an output of another shape");
                free(out);
                goto done;
            }
            t.gain = 1.0f;
            if (info->linear) {
                double out_sum = 0.0;
                size_t n = (size_t)3 * t.ph * t.pw;
                for (size_t i = 0; i < n; i++) out_sum += out[i];
                if (fabs(out_sum) > 1e-30 && in_sum > 0.0) t.gain = (float)(in_sum / out_sum);
            }
            t.output = out;
            q_parallel_for(0, (uint64_t)t.th, ROW_GRAIN, blend_rows, &t);
            free(out);
            done++;
            report(done, count);
            if (stop_asked()) goto done;
        }
    }
    {
        MIX_WORK m = {image, acc, weight, keep, info->linear};
        q_parallel_for(0, (uint64_t)height, ROW_GRAIN, mix_rows, &m);
    }
    rc = 0;
done:
    free(acc);
    free(weight);
    free(tensor);
    free(columns);
    free(row_sums);
    free(column_weight);
    return rc;
}

// ---- the public calls ----

int model_denoise_run(PIPE_IMAGE *image, const char *id, float keep, int preview, void * /* user */)
{
    if (!image || !image->rgb || !image->width || !image->height) return 0;
    const MODEL_DENOISE_INFO *info = table_row(id);
    const MODEL_INFO *row = info ? model_store_find(id) : NULL;
    if (!row) return 0;
    if (preview && !info->in_preview) return 0;
    if (!(keep < 1.0f)) return 0; /* NaN too: nothing asked of the model */
    if (keep < 0.0f) keep = 0.0f;
    if (!model_store_is_fetched(row)) return 0;
    MODEL_SESSION *session = session_of(row, info->card_allowed);
    if (!session) return -1;
    return run_tiles(image, info, row, session, keep);
}

int model_denoise_missing(const char *id, char *text, size_t size)
{
    if (text && size) text[0] = '\0';
    if (!id || !id[0]) return 0;
    const MODEL_INFO *row = table_row(id) ? model_store_find(id) : NULL;
    if (row && model_store_is_fetched(row)) return 0;
    if (text && size)
        snprintf(text, size, "the model %.80s is not installed: View > Models... fetches it",
                 row && row->title && row->title[0] ? row->title : id);
    return 1;
}

float model_denoise_strength(const char *id)
{
    const MODEL_DENOISE_INFO *info = table_row(id);
    return info ? info->strength : 100.0f;
}

int model_denoise_in_preview(const char *id)
{
    const MODEL_DENOISE_INFO *info = table_row(id);
    return info ? info->in_preview : 0;
}

const char *model_denoise_device(const char *id)
{
    if (!id) return "";
    std::lock_guard<std::mutex> hold(denoise_lock);
    for (const DENOISE_SLOT &s : slots)
        if (s.session && !strcmp(s.id, id)) return model_session_device(s.session);
    return "";
}

void model_denoise_bind_job(int *progress, int *stop)
{
    bound_progress = progress;
    bound_stop = stop;
}

void model_denoise_shutdown(void)
{
    std::lock_guard<std::mutex> hold(denoise_lock);
    for (DENOISE_SLOT &s : slots) {
        model_session_free(&s.session);
        s.id[0] = '\0';
    }
}

void _model_denoise_set_tile_hook(void (*fn)(const MODEL_DENOISE_TILE *, void *), void *user)
{
    tile_hook_user = user;
    tile_hook = fn;
}
