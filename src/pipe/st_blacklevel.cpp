/* st_blacklevel: sensor counts to the normalised float sensor plane (black
 * 0, white 1), and the read-noise floor of each CFA colour measured from
 * the darkest pairs of same-colour sites.
 *
 * Sections: black factors and the plane, noise floor.
 * Reads the RAW_IMAGE only; any thread. */
#include "pipe_sensor.h"

#include <cmath>

#include "q_common.h"

// ---- black factors and the plane ----

int st_blacklevel_factors(const RAW_IMAGE *raw, float black[4], float scale[4])
{
    q_check(raw, return -1);
    q_check(black, return -1);
    q_check(scale, return -1);
    for (unsigned c = 0; c < 4; c++) {
        /* Written so that a NaN level also counts as no range. */
        if (!(raw->white - raw->black[c] >= ST_MIN_RANGE)) {
            q_log(LOG_ERR, "black %.1f and saturation %.1f leave no range on channel %u", raw->black[c],
                  raw->white, c);
            return -1;
        }
        black[c] = raw->black[c];
        scale[c] = 1.0f / (raw->white - raw->black[c]);
    }
    return 0;
}

int st_blacklevel_apply(const RAW_IMAGE *raw, float *plane)
{
    q_check(raw, return -1);
    q_check(raw->bayer, return -1);
    q_check(plane, return -1);
    float black[4], scale[4];
    if (st_blacklevel_factors(raw, black, scale) != 0) return -1;
    for (uint32_t y = 0; y < raw->height; y++) {
        const uint16_t *s = raw->bayer + (size_t)y * raw->width;
        float *d = plane + (size_t)y * raw->width;
        for (uint32_t x = 0; x < raw->width; x++) {
            uint32_t c = raw_image_cfa_colour(raw, y, x);
            d[x] = ((float)s[x] - black[c]) * scale[c];
        }
    }
    return 0;
}

// ---- noise floor ----

#define NOISE_LEVELS 65536       /* difference table entries per colour */
#define NOISE_ENOUGH 19999       /* samples per colour above which a pass suffices */
#define NOISE_ROW_STEP 3         /* every third row is sampled */
#define MAD_TO_SIGMA 1.4826      /* median absolute deviation -> Gaussian sigma */
#define PAIR_TO_SITE 1.4142135   /* sigma of a difference of two sites -> of one site */

int st_noise_floor_measure(const RAW_IMAGE *raw, float floors[4])
{
    static const float fractions[] = {0.02f, 0.05f, 0.1f, 0.25f, 1.0f};
    q_check(floors, return -1);
    floors[0] = floors[1] = floors[2] = floors[3] = 0.0f;
    q_check(raw, return -1);
    q_check(raw->bayer, return -1);
    if (raw->width <= 2) return -1;
    float black[4], scale[4], wb[4];
    if (st_blacklevel_factors(raw, black, scale) != 0) return -1;
    if (st_whitebalance_factors(raw, wb) != 0) return -1;

    unsigned *hist = NULL;
    q_calloc(hist, unsigned, (size_t)4 * NOISE_LEVELS);
    if (!hist) {
        q_log(LOG_ERR, "noise floor: cannot allocate the difference table");
        return -1;
    }
    uint64_t samples[4] = {0, 0, 0, 0};
    const uint32_t w = raw->width;
    for (size_t f = 0; f < sizeof(fractions) / sizeof(fractions[0]); f++) {
        memset(hist, 0, sizeof(unsigned) * 4 * NOISE_LEVELS);
        float limit[4];
        for (int c = 0; c < 4; c++) {
            samples[c] = 0;
            limit[c] = fractions[f] / scale[c];
        }
        for (uint32_t y = 0; y < raw->height; y += NOISE_ROW_STEP) {
            const uint16_t *row = raw->bayer + (size_t)y * w;
            for (uint32_t x = 0; x + 2 < w; x++) {
                uint32_t c = raw_image_cfa_colour(raw, y, x);
                float mean = ((float)row[x] + (float)row[x + 2]) * 0.5f;
                if (mean - black[c] > limit[c]) continue;
                int diff = (int)row[x + 2] - (int)row[x];
                samples[c]++;
                hist[(size_t)c * NOISE_LEVELS + (size_t)(diff < 0 ? -diff : diff)]++;
            }
        }
        uint64_t fewest = 0;
        int any = 0;
        for (int c = 0; c < 4; c++) {
            if (!samples[c]) continue;
            if (!any || samples[c] < fewest) fewest = samples[c];
            any = 1;
        }
        if (any && fewest > NOISE_ENOUGH) break;
    }
    for (int c = 0; c < 4; c++) {
        if (!samples[c]) continue;
        const unsigned *h = hist + (size_t)c * NOISE_LEVELS;
        uint64_t sum = 0;
        uint32_t d = NOISE_LEVELS - 1;
        for (uint32_t i = 0; i < NOISE_LEVELS - 1; i++) {
            sum += h[i];
            /* "more than half": compare 2 * sum with the count itself so an
             * odd count is not rounded down. */
            if (2 * sum > samples[c]) {
                d = i;
                break;
            }
        }
        floors[c] = (float)(d * MAD_TO_SIGMA / PAIR_TO_SITE) * scale[c] * wb[c];
    }
    free(hist);
    return 0;
}

float st_noise_floor_rms(const RAW_IMAGE *raw)
{
    if (!raw) return 0.0f;
    float r = 0.0f, b = 0.0f, g = 0.0f;
    int greens = 0;
    for (int c = 0; c < 4; c++) {
        switch (raw->cfa_letters[c]) {
        case 'R': r = raw->noise_floor[c]; break;
        case 'B': b = raw->noise_floor[c]; break;
        case 'G':
            g += raw->noise_floor[c];
            greens++;
            break;
        default: break;
        }
    }
    if (greens) g /= (float)greens;
    return sqrtf((g * g + r * r + b * b) / 3.0f);
}

float st_noise_floor_threshold(const RAW_IMAGE *raw)
{
    if (!raw) return 0.03f;
    float rms = st_noise_floor_rms(raw);
    return 6.0f * (rms > 0.005f ? rms : 0.005f);
}
