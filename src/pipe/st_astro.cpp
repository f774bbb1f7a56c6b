/* st_astro: the astro stretch for linear deep-sky stacks.
 *
 * Sections: midtone transfer, least-squares fit, gradient removal, the
 * stage, the automatic stretch.
 *
 * A smooth background (light pollution, moonlight) is fitted to the sky
 * levels of a 24-column grid with a polynomial of degree 1 to 3, objects
 * standing above the sky being rejected by a robust residual test, and is
 * flattened at its median level; then each channel gets its black point and
 * the midtone transfer function lifts the faint tones. The grid and every
 * buffer belong to one call; pixel passes go through the parallel loop
 * (grain 16 rows), each worker writing only its own rows, and every sum is
 * made on the calling thread, so results do not depend on the thread
 * count. Never changes the edit except in st_stretch_auto. */
#include "pipe/pipe_optics.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "q_common.h"
#include "q_parallel.h"
#include "q_solve.h"

#define STRETCH_GRAIN 16            /* rows per parallel slice at least */
#define STRETCH_MIN_WIDTH 48        /* narrower images keep their gradient */
#define STRETCH_MIN_GRID_ROWS 4     /* grid rows at least */
#define STRETCH_CELL_SAMPLES 256    /* samples per cell at most */
#define STRETCH_PASSES 3            /* rejection passes */
#define STRETCH_REJECT_SIGMAS 2.5   /* cells beyond this many sigmas drop out */
#define STRETCH_MAD_SIGMA 1.4826    /* MAD to normal standard deviation */
#define STRETCH_AUTO_SAMPLES 200000 /* pixels looked at by the automatic stretch, about */
#define STRETCH_AUTO_SIGMAS 4.15128 /* 2.8 normalised deviations below the median */
#define STRETCH_AUTO_TARGET 0.0508  /* sky level wanted: a quarter of white once encoded */

// ---- midtone transfer ----

double st_stretch_mtf(double x, double m)
{
    if (x <= 0.0) return 0.0;
    if (x >= 1.0 || m == 0.5) return x;
    return (m - 1.0) * x / ((2.0 * m - 1.0) * x - m);
}

double st_stretch_midtone(double amount)
{
    return 0.5 * pow(10.0, -amount / 25.0);
}

int st_stretch_is_neutral(const EDIT_PARAMS *edit)
{
    if (!edit) return 1;
    return edit->stretch_gradient < 0.5f && edit->stretch_amount <= 0.0f && edit->stretch_black[0] <= 0.0f &&
           edit->stretch_black[1] <= 0.0f && edit->stretch_black[2] <= 0.0f;
}

// ---- least-squares fit ----

static int term_count(int degree)
{
    return (degree + 1) * (degree + 2) / 2;
}

/* The polynomial's terms at (x, y): x^(k-l) y^l for k = 0..degree, l = 0..k. */
static void terms_at(double x, double y, int degree, double *t)
{
    int n = 0;
    for (int k = 0; k <= degree; k++)
        for (int l = 0; l <= k; l++) {
            double value = 1.0;
            for (int i = 0; i < k - l; i++) value *= x;
            for (int i = 0; i < l; i++) value *= y;
            t[n++] = value;
        }
}

static double poly_at(const double *coef, int degree, double x, double y)
{
    double t[ST_STRETCH_MAX_TERMS];
    terms_at(x, y, degree, t);
    double sum = 0.0;
    for (int i = 0; i < term_count(degree); i++) sum += coef[i] * t[i];
    return sum;
}

int st_stretch_fit(const double *u, const double *v, const double *z, const unsigned char *keep,
                   size_t count, int degree, double coef[ST_STRETCH_MAX_TERMS])
{
    q_check(u && v && z && keep && coef && degree >= 1 && degree <= 3, return -1);
    const int n = term_count(degree);
    size_t kept = 0;
    for (size_t i = 0; i < count; i++) kept += keep[i] ? 1 : 0;
    if (kept < (size_t)(2 * n)) return -1;

    double ata[ST_STRETCH_MAX_TERMS * ST_STRETCH_MAX_TERMS] = {0};
    double atz[ST_STRETCH_MAX_TERMS] = {0};
    for (size_t i = 0; i < count; i++) {
        if (!keep[i]) continue;
        double t[ST_STRETCH_MAX_TERMS];
        terms_at(u[i], v[i], degree, t);
        for (int r = 0; r < n; r++) {
            atz[r] += t[r] * z[i];
            for (int c = 0; c < n; c++) ata[r * n + c] += t[r] * t[c];
        }
    }
    if (!linsolve_solve(ata, atz, n)) return -1;
    for (int i = 0; i < ST_STRETCH_MAX_TERMS; i++) coef[i] = i < n ? atz[i] : 0.0;
    return 0;
}

// ---- gradient removal ----

static double norm_coord(uint64_t pos, uint32_t size)
{
    return size > 1 ? 2.0 * (double)pos / (double)(size - 1) - 1.0 : 0.0;
}

static double norm_centre(double pos, uint32_t size)
{
    return size > 1 ? 2.0 * pos / (double)(size - 1) - 1.0 : 0.0;
}

/* The element at index count / 2 of the values sorted ascending. */
template <typename T> static T median_of(T *values, size_t count)
{
    std::nth_element(values, values + count / 2, values + count);
    return values[count / 2];
}

struct GRADIENT_JOB {
    PIPE_IMAGE *image;
    int degree;
    const double (*coef)[ST_STRETCH_MAX_TERMS]; /* three channels */
    const double *level;                        /* three channel levels */
};

static void gradient_rows(uint64_t first, uint64_t end, void *user)
{
    const GRADIENT_JOB *job = (const GRADIENT_JOB *)user;
    const uint32_t w = job->image->width, h = job->image->height;
    for (uint64_t y = first; y < end; y++) {
        float *row = job->image->rgb + y * w * 3;
        const double ny = norm_coord(y, h);
        for (uint32_t x = 0; x < w; x++) {
            double t[ST_STRETCH_MAX_TERMS];
            terms_at(norm_coord(x, w), ny, job->degree, t);
            for (int c = 0; c < 3; c++) {
                double p = 0.0;
                for (int i = 0; i < term_count(job->degree); i++) p += job->coef[c][i] * t[i];
                row[x * 3 + c] = (float)((double)row[x * 3 + c] - (p - job->level[c]));
            }
        }
    }
}

/* Sky levels of every cell: the median of up to 256 samples of each
 * channel and of their mean. */
static void measure_cells(const PIPE_IMAGE *image, uint32_t rows, double *u, double *v, double *z[4],
                          float *sample)
{
    const uint32_t w = image->width, h = image->height;
    for (uint32_t j = 0; j < rows; j++) {
        const uint64_t y0 = (uint64_t)j * h / rows, y1 = (uint64_t)(j + 1) * h / rows;
        for (uint32_t i = 0; i < ST_STRETCH_COLUMNS; i++) {
            const uint64_t x0 = (uint64_t)i * w / ST_STRETCH_COLUMNS;
            const uint64_t x1 = (uint64_t)(i + 1) * w / ST_STRETCH_COLUMNS;
            const size_t cell = (size_t)j * ST_STRETCH_COLUMNS + i;
            u[cell] = norm_centre((double)(x0 + x1) / 2.0, w);
            v[cell] = norm_centre((double)(y0 + y1) / 2.0, h);
            const uint64_t cw = x1 - x0, n = cw * (y1 - y0);
            const uint64_t step = n / STRETCH_CELL_SAMPLES + 1;
            for (int c = 0; c < 4; c++) {
                size_t count = 0;
                for (uint64_t k = 0; k < n; k += step) {
                    const float *p = image->rgb + ((y0 + k / cw) * w + x0 + k % cw) * 3;
                    sample[count++] = c < 3 ? p[c] : (p[0] + p[1] + p[2]) / 3.0f;
                }
                z[c][cell] = count ? (double)median_of(sample, count) : 0.0;
            }
        }
    }
}

int st_stretch_gradient(PIPE_IMAGE *image, int degree)
{
    q_check(image && image->rgb, return -1);
    const uint32_t w = image->width, h = image->height;
    if (degree < 1 || w == 0 || w < STRETCH_MIN_WIDTH) return 0;
    const long grid_rows = std::max(
        (long)STRETCH_MIN_GRID_ROWS, lround((double)ST_STRETCH_COLUMNS * (double)h / (double)w));
    if ((uint64_t)h < 2 * (uint64_t)grid_rows) return 0;

    const int d = std::min(degree, 3);
    const uint32_t rows = (uint32_t)grid_rows;
    const size_t cells = (size_t)ST_STRETCH_COLUMNS * rows;
    const size_t sample_count = std::max(cells, (size_t)STRETCH_CELL_SAMPLES);
    int rc = -1;
    double *u = NULL, *v = NULL, *res = NULL;
    double *z[4] = {NULL, NULL, NULL, NULL};
    unsigned char *keep = NULL;
    float *sample = NULL;
    double coef[3][ST_STRETCH_MAX_TERMS], model[ST_STRETCH_MAX_TERMS], level[3];
    GRADIENT_JOB job;

    q_calloc(u, double, cells);
    if (!u) goto done;
    q_calloc(v, double, cells);
    if (!v) goto done;
    q_calloc(keep, unsigned char, cells);
    if (!keep) goto done;
    q_calloc(sample, float, sample_count);
    if (!sample) goto done;
    for (int c = 0; c < 4; c++) {
        q_calloc(z[c], double, cells);
        if (!z[c]) goto done;
    }
    q_calloc(res, double, cells);
    if (!res) goto done;

    measure_cells(image, rows, u, v, z, sample);
    memset(keep, 1, cells);

    for (int pass = 0; pass < STRETCH_PASSES; pass++) {
        if (st_stretch_fit(u, v, z[3], keep, cells, d, model) != 0) goto done;
        size_t kept = 0;
        for (size_t i = 0; i < cells; i++) {
            res[i] = z[3][i] - poly_at(model, d, u[i], v[i]);
            if (keep[i]) sample[kept++] = (float)fabs(res[i]);
        }
        const double sigma = kept ? STRETCH_MAD_SIGMA * (double)median_of(sample, kept) : 0.0;
        size_t now_kept = 0;
        for (size_t i = 0; i < cells; i++) {
            keep[i] = fabs(res[i]) <= STRETCH_REJECT_SIGMAS * sigma;
            now_kept += keep[i];
        }
        if (now_kept == 0 || !(sigma > 0.0)) memset(keep, 1, cells);
    }

    for (int c = 0; c < 3; c++) {
        if (st_stretch_fit(u, v, z[c], keep, cells, d, coef[c]) != 0) goto done;
        size_t kept = 0;
        for (size_t i = 0; i < cells; i++)
            if (keep[i]) res[kept++] = poly_at(coef[c], d, u[i], v[i]);
        level[c] = median_of(res, kept);
    }

    job.image = image;
    job.degree = d;
    job.coef = coef;
    job.level = level;
    q_parallel_for(0, h, STRETCH_GRAIN, gradient_rows, &job);
    rc = 0;
done:
    for (int c = 0; c < 4; c++) free(z[c]);
    free(u);
    free(v);
    free(keep);
    free(sample);
    free(res);
    return rc;
}

// ---- the stage ----

struct STRETCH_JOB {
    PIPE_IMAGE *image;
    double black[3];
    double m;
};

static void stretch_rows(uint64_t first, uint64_t end, void *user)
{
    const STRETCH_JOB *job = (const STRETCH_JOB *)user;
    const uint64_t w = job->image->width;
    for (uint64_t y = first; y < end; y++) {
        float *p = job->image->rgb + y * w * 3;
        for (uint64_t i = 0; i < w * 3; i++) {
            const double k = job->black[i % 3];
            const double h = ((double)p[i] - k) / (1.0 - k);
            p[i] = (float)(h <= 0.0 ? 0.0 : h >= 1.0 ? h : st_stretch_mtf(h, job->m));
        }
    }
}

int st_stretch_apply(PIPE_IMAGE *image, const EDIT_PARAMS *edit)
{
    q_check(image && image->rgb && edit, return -1);
    if (st_stretch_is_neutral(edit)) return 0;
    if (st_stretch_gradient(image, (int)lround(edit->stretch_gradient)) != 0) return -1;
    if (edit->stretch_amount <= 0.0f && edit->stretch_black[0] <= 0.0f && edit->stretch_black[1] <= 0.0f &&
        edit->stretch_black[2] <= 0.0f)
        return 0;

    STRETCH_JOB job;
    job.image = image;
    job.m = edit->stretch_amount > 0.0f ? st_stretch_midtone(edit->stretch_amount) : 0.5;
    for (int c = 0; c < 3; c++) job.black[c] = edit->stretch_black[c];
    q_parallel_for(0, image->height, STRETCH_GRAIN, stretch_rows, &job);
    return 0;
}

// ---- the automatic stretch ----

int st_stretch_auto(const PIPE_IMAGE *image, EDIT_PARAMS *edit)
{
    q_check(image && image->rgb && edit, return -1);
    q_check(image->width > 0 && image->height > 0, return -1);
    const int degree = (int)lround(edit->stretch_gradient);
    PIPE_IMAGE *flat = NULL;
    const PIPE_IMAGE *measured = image;
    float *sample = NULL;
    int rc = -1;
    float black[3];
    double q_sum = 0.0;

    /* The sky is measured as the gradient setting leaves it; without a
     * gradient setting the image itself is measured, no copy needed. */
    if (degree >= 1) {
        flat = pipe_image_new(image->width, image->height);
        if (!flat) goto done;
        memcpy(flat->rgb, image->rgb, (size_t)pipe_image_bytes(image->width, image->height));
        memcpy(flat->wb, image->wb, sizeof flat->wb);
        if (st_stretch_gradient(flat, degree) != 0) goto done;
        measured = flat;
    }

    {
        const uint64_t n = (uint64_t)image->width * image->height;
        const uint64_t step = n > STRETCH_AUTO_SAMPLES ? n / STRETCH_AUTO_SAMPLES : 1;
        const size_t count = (size_t)((n + step - 1) / step);
        q_calloc(sample, float, count);
        if (!sample) goto done;
        for (int c = 0; c < 3; c++) {
            size_t k = 0;
            for (uint64_t i = 0; i < n; i += step) sample[k++] = measured->rgb[i * 3 + c];
            const double med = median_of(sample, count);
            for (size_t i = 0; i < count; i++) sample[i] = (float)fabs((double)sample[i] - med);
            const double mad = median_of(sample, count);
            double kb = med - STRETCH_AUTO_SIGMAS * mad, q;
            if (kb < 0.0) {
                kb = 0.0;
                q = med;
            } else if (kb > 0.5) {
                kb = 0.5;
                q = (med - 0.5) * 2.0;
            } else {
                q = (med - kb) / (1.0 - kb);
            }
            black[c] = (float)kb;
            q_sum += q;
        }
    }

    {
        const double s = q_sum / 3.0, t = STRETCH_AUTO_TARGET;
        float amount = 0.0f;
        if (s > 0.0 && s < t) {
            const double m = (t - 1.0) * s / ((2.0 * t - 1.0) * s - t);
            if (m > 0.0 && m < 0.5) amount = (float)std::min(100.0, 25.0 * log10(0.5 / m));
        }
        memcpy(edit->stretch_black, black, sizeof black);
        edit->stretch_amount = amount;
    }
    rc = 0;
done:
    free(sample);
    pipe_image_free(&flat);
    return rc;
}
