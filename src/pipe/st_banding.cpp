/* st_banding: row and column banding, constant offsets that some sensors
 * add to whole rows or columns of sites. Measured once per photograph from
 * the dark parts of the sensor counts (offsets in counts, one per visible
 * row and column) and subtracted, scaled to the image's units and by the
 * edit's strength, from a base image of any size.
 *
 * Sections: measuring, removing.
 * The measure runs 32 jobs over the parallel loop; each writes only its
 * own rows of the row result and its own column sums, which the caller's
 * thread adds up in job order afterwards, so the result does not depend
 * on the thread count. Removal runs on the calling thread. */
#include "pipe_sensor.h"

#include "q_common.h"
#include "q_parallel.h"

#define BAND_JOBS 32          /* 16 row ranges for each row parity */
#define BAND_REACH 32         /* same-colour neighbours on each side, and rows above and below */
#define BAND_MIN_SAMPLES 256  /* samples an offset needs, else it is 0 */
#define BAND_DARK 0.05f       /* fraction of the range above black that counts as dark */
#define BAND_OUTLIER_SIGMAS 4.0f
#define BAND_OUTLIER_DEFAULT 64.0f /* counts, without a noise floor */

// ---- measuring ----

struct BAND_JOB_SET {
    const RAW_IMAGE *raw;
    float black[4];
    float dark[4];     /* D[c]: counts above black still dark */
    float outlier[4];  /* L[c]: counts from the neighbours' mean still kept */
    double *scratch;   /* per job: window sums, column sums, prefix sums */
    size_t job_stride; /* doubles of scratch per job */
    unsigned long *counts; /* per job: column sample counts, width each */
    float *rows;       /* result: height offsets */
};

/* The black levels of row y's even and odd sites (a row holds two colours). */
static inline void row_blacks(const BAND_JOB_SET *set, uint32_t y, double b[2])
{
    b[0] = set->black[raw_image_cfa_colour(set->raw, y, 0)];
    b[1] = set->black[raw_image_cfa_colour(set->raw, y, 1)];
}

static void window_add_row(const BAND_JOB_SET *set, double *win, uint32_t y, double sign)
{
    const uint32_t w = set->raw->width;
    const uint16_t *row = set->raw->bayer + (size_t)y * w;
    double b[2];
    row_blacks(set, y, b);
    for (uint32_t x = 0; x < w; x++) win[x] += sign * ((double)row[x] - ((x & 1) ? b[1] : b[0]));
}

static void banding_rows(uint64_t begin, uint64_t end, void *user)
{
    const BAND_JOB_SET *set = (const BAND_JOB_SET *)user;
    const uint32_t w = set->raw->width, h = set->raw->height;
    for (uint64_t i = begin; i < end; i++) {
        const uint32_t parity = (uint32_t)(i & 1);
        const int64_t t = (int64_t)((h - parity + 1) / 2); /* rows of this parity */
        const int64_t k0 = (int64_t)(i >> 1) * t / 16;
        const int64_t k1 = ((int64_t)(i >> 1) + 1) * t / 16;
        double *win = set->scratch + i * set->job_stride;   /* width */
        double *colsum = win + w;                            /* width */
        double *pre = colsum + w;                            /* width + 2 */
        unsigned long *colcount = set->counts + i * (size_t)w;
        if (k0 >= k1) continue;

        /* The window of row k covers same-parity rows k - 32 .. k + 32. */
        for (int64_t k = k0 - BAND_REACH; k <= k0 + BAND_REACH; k++)
            if (k >= 0 && k < t) window_add_row(set, win, (uint32_t)(2 * k + parity), 1.0);

        for (int64_t k = k0; k < k1; k++) {
            const uint32_t y = (uint32_t)(2 * k + parity);
            const int64_t lo = k - BAND_REACH < 0 ? 0 : k - BAND_REACH;
            const int64_t hi = k + BAND_REACH > t - 1 ? t - 1 : k + BAND_REACH;
            const int64_t nrows = hi - lo + 1;
            double rsum = 0.0;
            unsigned long rcount = 0;
            if (nrows >= 2) {
                /* Prefix sums over each column parity: pre[x + 2] - pre[a]
                 * is the sum of the same-colour sites a, a + 2, ..., x. */
                pre[0] = pre[1] = 0.0;
                const uint16_t *row = set->raw->bayer + (size_t)y * w;
                double b[2];
                row_blacks(set, y, b);
                for (uint32_t x = 0; x < w; x++) pre[x + 2] = pre[x] + ((double)row[x] - ((x & 1) ? b[1] : b[0]));
                for (uint32_t x = 0; x < w; x++) {
                    const uint32_t c = raw_image_cfa_colour(set->raw, y, x);
                    const uint32_t left = x / 2 < BAND_REACH ? x / 2 : BAND_REACH;
                    const uint32_t right = (w - 1 - x) / 2 < BAND_REACH ? (w - 1 - x) / 2 : BAND_REACH;
                    const uint32_t nh = left + right;
                    if (!nh) continue;
                    const double xv = pre[x + 2] - pre[x];
                    const double v = (win[x] - xv) / (double)(nrows - 1);
                    if (v > set->dark[c]) continue;
                    const double rs = xv - v;
                    if (rs < set->outlier[c] && rs > -set->outlier[c]) {
                        rsum += rs;
                        rcount++;
                    }
                    const uint32_t a = x - 2 * left, b = x + 2 * right;
                    const double hmean = (pre[b + 2] - pre[a] - xv) / (double)nh;
                    const double cs = xv - hmean;
                    if (cs < set->outlier[c] && cs > -set->outlier[c]) {
                        colsum[x] += cs;
                        colcount[x]++;
                    }
                }
            }
            set->rows[y] = rcount >= BAND_MIN_SAMPLES ? (float)(rsum / (double)rcount) : 0.0f;
            if (k + BAND_REACH + 1 < t) window_add_row(set, win, (uint32_t)(2 * (k + BAND_REACH + 1) + parity), 1.0);
            if (k - BAND_REACH >= 0) window_add_row(set, win, (uint32_t)(2 * (k - BAND_REACH) + parity), -1.0);
        }
    }
}

int st_banding_measure(const RAW_IMAGE *raw, float **rows_out, float **cols_out)
{
    q_check(rows_out, return -1);
    q_check(cols_out, return -1);
    *rows_out = NULL;
    *cols_out = NULL;
    q_check(raw, return -1);
    q_check(raw->bayer, return -1);
    if (raw->width < ST_BANDING_MIN_SIDE || raw->height < ST_BANDING_MIN_SIDE) return -1;
    BAND_JOB_SET set;
    float scale[4], wb[4];
    if (st_blacklevel_factors(raw, set.black, scale) != 0) return -1;
    if (st_whitebalance_factors(raw, wb) != 0) return -1;
    for (int c = 0; c < 4; c++) {
        set.dark[c] = BAND_DARK / scale[c];
        set.outlier[c] = raw->noise_floor[c] > 0.0f
                             ? BAND_OUTLIER_SIGMAS * raw->noise_floor[c] / (wb[c] * scale[c])
                             : BAND_OUTLIER_DEFAULT;
    }
    const size_t w = raw->width, h = raw->height;
    double *scratch = NULL;
    unsigned long *counts = NULL;
    float *rows = NULL, *cols = NULL;
    /* width x 96 + 128 doubles: three rows of width (+ 4) for each job. */
    q_calloc(scratch, double, w * 96 + 128);
    if (scratch) q_calloc(counts, unsigned long, w * BAND_JOBS);
    if (counts) q_calloc(rows, float, h);
    if (rows) q_calloc(cols, float, w);
    if (!cols) {
        q_log(LOG_ERR, "banding: cannot allocate the working tables");
        free(scratch);
        free(counts);
        free(rows);
        return -1;
    }
    set.raw = raw;
    set.scratch = scratch;
    set.job_stride = w * 3 + 4;
    set.counts = counts;
    set.rows = rows;
    q_parallel_for(0, BAND_JOBS, 1, banding_rows, &set);

    for (size_t x = 0; x < w; x++) {
        double sum = 0.0;
        unsigned long n = 0;
        for (size_t j = 0; j < BAND_JOBS; j++) {
            sum += scratch[j * set.job_stride + w + x];
            n += counts[j * w + x];
        }
        cols[x] = n >= BAND_MIN_SAMPLES ? (float)(sum / (double)n) : 0.0f;
    }
    free(scratch);
    free(counts);
    *rows_out = rows;
    *cols_out = cols;
    return 0;
}

// ---- removing ----

/* Offsets of n image lines from s sensor lines: the mean of the sensor
 * lines that image line i covers. */
static void map_offsets(const float *sensor, uint32_t s, float *out, uint32_t n)
{
    const float ratio = (float)s / (float)n;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t a = (uint32_t)(ratio * (float)i);
        if (a > s - 1) a = s - 1;
        uint32_t b = (uint32_t)(ratio * (float)(i + 1));
        if (b < a + 1) b = a + 1;
        if (b > s) b = s;
        double sum = 0.0;
        for (uint32_t k = a; k < b; k++) sum += sensor[k];
        out[i] = (float)(sum / (double)(b - a));
    }
}

int st_banding_apply(const RAW_IMAGE *raw, PIPE_IMAGE *image, float strength)
{
    if (!raw || !image || !image->rgb || !raw->banding_rows || !raw->banding_cols) return 0;
    if (!(strength > 0.0f)) return 0;
    if (!image->width || !image->height || !raw->width || !raw->height) return 0;
    float black[4], scale[4], wb[4];
    if (st_blacklevel_factors(raw, black, scale) != 0) return 0;
    if (st_whitebalance_factors(raw, wb) != 0) return 0;

    static const char letters[3] = {'R', 'G', 'B'};
    float k[3] = {0.0f, 0.0f, 0.0f};
    for (int ch = 0; ch < 3; ch++) {
        for (int c = 0; c < 4; c++) {
            if (raw->cfa_letters[c] == letters[ch]) {
                k[ch] = scale[c] * wb[c] * strength * image->wb[ch];
                break;
            }
        }
    }
    float *row_off = NULL, *col_off = NULL;
    q_calloc(row_off, float, image->height);
    if (row_off) q_calloc(col_off, float, image->width);
    if (!col_off) {
        q_log(LOG_ERR, "banding: cannot allocate the offset tables");
        free(row_off);
        return -1;
    }
    map_offsets(raw->banding_rows, raw->height, row_off, image->height);
    map_offsets(raw->banding_cols, raw->width, col_off, image->width);
    for (uint32_t y = 0; y < image->height; y++) {
        float *p = image->rgb + (size_t)y * image->width * 3;
        for (uint32_t x = 0; x < image->width; x++, p += 3) {
            const float off = row_off[y] + col_off[x];
            p[0] -= k[0] * off;
            p[1] -= k[1] * off;
            p[2] -= k[2] * off;
        }
    }
    free(row_off);
    free(col_off);
    return 0;
}
