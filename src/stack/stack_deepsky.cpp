/* stack_deepsky: the deep-sky stack of a source's lights. A star pass
 * develops every light (calibrated when a calibration set is given),
 * measures its stars, background and noise; lights with too few or too
 * wide stars are left out, the others weighted by 1 / (fwhm^2 noise^2);
 * the best light becomes the reference and every other light is
 * registered on it through its stars (a bent map where the field needs
 * one). After the checks of the stack's size and of the disk the frame
 * cache needs, the frame pass (stack_deepsky_pass.cpp) normalises, caches
 * and combines the lights with rejection.
 *
 *   checks              deepsky_size_check, deepsky_disk_check
 *   the star pass       star_pass, grade
 *   the stack           stack_deepsky_span, stack_deepsky
 *
 * A mosaic places its panels through one another and stacks them on the
 * box of all of them; a comet stack follows the comet's track found after
 * registration (both in stack_deepsky_track.cpp): on the comet alone, or
 * on the stars and the comet with the comet's signal added to the stars.
 *
 * Runs on the stack's job worker; only one light's image and planes are
 * held during the star pass. */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "q_common.h"
#include "q_files.h"
#include "stack/stack_int.h"

#define MAX_STARS 500        /* stars kept per light */
#define MIN_STARS 5          /* a light needs more to be registered */
#define MATCH_RADIUS 3.0     /* pixels a star pair may be apart after the fit */
#define STAR_SHARE 300       /* per mille of the progress the star pass takes */
#define DISK_MARGIN 268435456ull

// ---- checks ----

static int (*free_space_query)(const char *, uint64_t *) = q_file_free_space;

void _stack_deepsky_free_space(int (*query)(const char *folder, uint64_t *bytes))
{
    free_space_query = query ? query : q_file_free_space;
}

int deepsky_size_check(uint32_t width, uint32_t height, uint32_t scale)
{
    const uint64_t w = (uint64_t)width * scale, h = (uint64_t)height * scale;
    if (w * h * 12 <= DS_SIZE_LIMIT) return STACK_OK;
    q_log(LOG_ERR, "deep-sky: a %ux%u stack is over the %zu byte limit", (unsigned)w, (unsigned)h,
          (size_t)DS_SIZE_LIMIT);
    return STACK_ERR_SIZE;
}

int deepsky_disk_check(const char *folder, size_t lights, uint32_t width, uint32_t height, uint32_t scale)
{
    uint64_t space = 0;
    if (!folder || !free_space_query(folder, &space)) return STACK_OK;
    const unsigned __int128 need =
        (unsigned __int128)2 * lights * scale * scale * width * height * 3 + DISK_MARGIN;
    if ((unsigned __int128)space >= need) return STACK_OK;
    const unsigned long long mb = need >> 20 > ~0ull ? ~0ull : (unsigned long long)(need >> 20);
    q_log(LOG_ERR, "deep-sky: the cache needs %llu MB in %s and %llu MB are free", mb, folder,
          (unsigned long long)(space >> 20));
    return STACK_ERR_DISK;
}

// ---- the star pass ----

/* Measures every light's stars into info; W, H the lights' size. */
static int star_pass(STACK_SOURCE *src, const STACK_CALIB_USE *use, const STACK_OPTIONS *o, int *stop,
                     const STACK_PROGRESS *progress, DS_FRAME *info, size_t n, float *widths, float *counts,
                     size_t *m, uint32_t *W, uint32_t *H)
{
    int all_timed = 1;
    *m = 0;
    for (size_t i = 0; i < n; i++) {
        PIPE_IMAGE *image = NULL;
        RAW_IMAGE *raw = NULL;
        if (stack_stop_raised(stop)) return STACK_ERR_STOPPED;
        int rc = develop_frame(src, i, use, &image, &raw);
        if (rc) return rc;
        info[i].time = (double)raw->capture_time;
        if (raw->capture_time == 0) all_timed = 0;
        raw_image_free(&raw);
        if (i == 0) {
            *W = image->width;
            *H = image->height;
        } else if (image->width != *W || image->height != *H) {
            pipe_image_free(&image);
            return STACK_ERR_SIZE;
        }
        STACK_PLANE *luma = stack_luma(image);
        pipe_image_free(&image);
        if (!luma) return STACK_ERR_MEMORY;
        rc = stack_stars_find(luma, (float)o->star_sigma, MAX_STARS, &info[i].stars);
        stack_plane_free(&luma);
        if (rc != 0) return STACK_ERR_MEMORY;
        const STACK_STAR_LIST *s = &info[i].stars;
        if (s->count > MIN_STARS) {
            widths[*m] = s->fwhm;
            counts[*m] = (float)s->count;
            (*m)++;
        }
        q_log(LOG_DEBUG, "deep-sky: frame %zu, %zu stars, FWHM %.2f, noise %.5f", i + 1, s->count, s->fwhm,
              s->noise);
        stack_progress_at(progress, (int)((i + 1) * STAR_SHARE / n));
    }
    if (!all_timed)
        for (size_t i = 0; i < n; i++) info[i].time = (double)i;
    return STACK_OK;
}

/* Weights every light, leaving out the poor ones; the reference's index. */
static size_t grade(DS_FRAME *info, size_t n, float *widths, float *counts, size_t m)
{
    std::sort(widths, widths + m);
    std::sort(counts, counts + m);
    const float med_fwhm = widths[m / 2], med_count = counts[m / 2];
    size_t ref = 0;
    double best = -1;
    for (size_t k = 0; k < n; k++) {
        const STACK_STAR_LIST *s = &info[k].stars;
        if (s->count <= MIN_STARS || s->fwhm > 1.5f * med_fwhm || (float)s->count < med_count / 3.0f) {
            q_log(LOG_WARNING, "deep-sky: frame %zu left out: %zu stars of FWHM %.2f, the median %.0f of %.2f",
                  k + 1, s->count, s->fwhm, med_count, med_fwhm);
            info[k].weight = 0;
            continue;
        }
        const double q = s->noise > 1e-9f ? (double)s->noise * s->noise : 1e-18;
        info[k].weight = 1.0 / ((double)s->fwhm * q * s->fwhm);
        if (info[k].weight > best) {
            best = info[k].weight;
            ref = k;
        }
    }
    return ref;
}

// ---- the stack ----

int stack_deepsky_span(STACK_SOURCE *src, const STACK_CALIB_USE *masters, const STACK_OPTIONS *opts,
                       const char *work_folder, int *stop, const STACK_PROGRESS *progress,
                       STACK_PLACEMENT *placements, size_t *frames_combined, PIPE_IMAGE **image_out,
                       RAW_IMAGE **raw_out)
{
    if (image_out) *image_out = NULL;
    if (raw_out) *raw_out = NULL;
    if (frames_combined) *frames_combined = 0;
    if (!raw_out || !src || !work_folder || !image_out) return STACK_ERR_ARGS;

    STACK_OPTIONS o;
    if (opts)
        o = *opts;
    else
        stack_options_defaults(&o);
    o.mode = 3;
    stack_options_clamp(&o);
    const uint32_t s = (uint32_t)stack_output_scale(&o);
    const size_t n = stack_source_count(src);
    if (n < 2) return STACK_ERR_ARGS;

    DS_FRAME *info = NULL;
    size_t *order = NULL;
    float *weight = NULL, *widths = NULL, *counts = NULL;
    STACK_MAP *maps = NULL, *comet_maps = NULL;
    PIPE_IMAGE *image = NULL;
    RAW_IMAGE *raw = NULL;
    uint32_t W = 0, H = 0, CW = 0, CH = 0;
    float star_median[3] = {0, 0, 0};
    size_t m = 0, ref = 0, c = 0;
    int rc = STACK_ERR_MEMORY;
    DS_PLAN plan;
    STACK_PROGRESS pass_share = {progress ? progress->value : NULL, 0, 0};

    q_calloc(info, DS_FRAME, n);
    if (!info) goto done;
    q_calloc(order, size_t, n);
    if (!order) goto done;
    q_calloc(weight, float, n);
    if (!weight) goto done;
    q_calloc(widths, float, n);
    if (!widths) goto done;
    q_calloc(counts, float, n);
    if (!counts) goto done;
    q_calloc(maps, STACK_MAP, n);
    if (!maps) goto done;
    q_calloc(comet_maps, STACK_MAP, n);
    if (!comet_maps) goto done;
    if (placements) memset(placements, 0, n * sizeof(*placements));

    rc = star_pass(src, masters, &o, stop, progress, info, n, widths, counts, &m, &W, &H);
    if (rc) goto done;
    if (m < 2) {
        q_log(LOG_ERR, "deep-sky: %zu of %zu frames have stars enough to register", m, n);
        rc = STACK_ERR_ALIGN;
        goto done;
    }
    ref = grade(info, n, widths, counts, m);

    /* Registration on the reference's stars, or a mosaic's placement. */
    for (size_t k = 0; k < n; k++) {
        stack_xform_identity(&info[k].xform);
        stack_map_from_xform(&info[k].xform, W, H, &info[k].map);
    }
    if (o.mosaic) register_mosaic(info, n, ref, W, H);
    for (size_t k = 0; k < n && !o.mosaic; k++) {
        size_t pairs = 0;
        double rms = 0;
        if (k == ref || info[k].weight <= 0) continue;
        if (stack_stars_match_map(&info[ref].stars, &info[k].stars, MATCH_RADIUS, o.wide_field ? 3 : 1, W, H,
                                  &info[k].map, &info[k].xform, &pairs, &rms) != 0) {
            q_log(LOG_WARNING, "deep-sky: frame %zu left out: its stars could not be matched to the reference's",
                  k + 1);
            info[k].weight = 0;
            continue;
        }
        q_log(LOG_NOTICE, "deep-sky: frame %zu registered on %zu stars, degree %d, %.3f px off", k + 1, pairs,
              info[k].map.order, rms);
    }

    /* The reference first, then the others in source order. */
    order[c++] = ref;
    for (size_t k = 0; k < n; k++)
        if (k != ref && info[k].weight > 0) order[c++] = k;
    if (c < 2) {
        q_log(LOG_ERR, "deep-sky: no frame could be registered on the reference, frame %zu", ref + 1);
        rc = STACK_ERR_ALIGN;
        goto done;
    }
    for (size_t d = 0; d < c; d++) {
        const DS_FRAME *f = &info[order[d]];
        weight[d] = o.weigh ? (float)(f->weight / info[ref].weight) : 1.0f;
        maps[d] = f->map;
        if (placements) {
            double x, y;
            STACK_PLACEMENT *p = &placements[order[d]];
            stack_xform_apply(&f->xform, W / 2.0, H / 2.0, &x, &y);
            p->used = 1;
            p->dx = (float)(x - W / 2.0);
            p->dy = (float)(y - H / 2.0);
            p->angle = (float)(atan2(f->xform.c, f->xform.a) * 180.0 / M_PI);
            p->weight = weight[d];
        }
    }

    CW = W;
    CH = H;
    if (o.mosaic) {
        rc = mosaic_canvas(info, order, c, W, H, &CW, &CH, maps);
        if (rc) goto done;
    }
    rc = deepsky_size_check(CW, CH, s);
    if (rc) goto done;
    rc = deepsky_disk_check(work_folder, c, CW, CH, s);
    if (rc) goto done;
    if (o.comet) {
        rc = find_comet(src, masters, info, order, c, ref, maps, CW, CH, comet_maps);
        if (rc) goto done;
    }

    memset(&plan, 0, sizeof(plan));
    plan.order = order;
    plan.count = c;
    plan.maps = o.comet == 1 ? comet_maps : maps;
    plan.weights = weight;
    plan.width = CW;
    plan.height = CH;
    plan.frame_width = W;
    plan.frame_height = H;
    plan.scale = s;
    plan.warp_reference = o.drizzle != 0 || o.mosaic != 0;
    if (progress) {
        const int first = (int)((long long)progress->span * STAR_SHARE / 1000);
        pass_share.base = progress->base + first;
        pass_share.span = progress->span - first;
        if (o.comet == 2) pass_share.span = pass_share.span * 500 / 1000;
    }
    rc = one_pass(src, masters, &o, &plan, work_folder, stop, progress ? &pass_share : NULL, &raw, &image);
    if (rc) goto done;
    if (o.comet == 2) {
        /* The comet's pass records its own reference median: keep the star
         * pass's, which the sum takes off. */
        PIPE_IMAGE *comet = NULL;
        memcpy(star_median, plan.ref_median, sizeof(star_median));
        plan.maps = comet_maps;
        if (progress) {
            const int r = progress->span - (int)((long long)progress->span * STAR_SHARE / 1000);
            pass_share.base += pass_share.span;
            pass_share.span = r - pass_share.span;
        }
        rc = one_pass(src, masters, &o, &plan, work_folder, stop, progress ? &pass_share : NULL, NULL, &comet);
        if (rc) goto done;
        const size_t pixels = (size_t)image->width * image->height;
        for (size_t i = 0; i < pixels; i++)
            for (int ch = 0; ch < 3; ch++)
                image->rgb[3 * i + ch] += comet->rgb[3 * i + ch] - star_median[ch];
        pipe_image_free(&comet);
    }
    {
        const size_t black = stack_fill_holes(image, o.drizzle ? 2 : 0);
        if (black > 0 && !o.mosaic)
            q_log(LOG_WARNING, "deep-sky: %zu values no frame reached are black; more frames or a larger drop fill them",
                  black);
    }
    q_log(LOG_NOTICE, "deep-sky: %zu of %zu frames combined; the reference is frame %zu, FWHM %.2f", c, n, ref + 1,
          info[ref].stars.fwhm);
    *image_out = image;
    *raw_out = raw;
    image = NULL;
    raw = NULL;
    if (frames_combined) *frames_combined = c;
    rc = STACK_OK;

done:
    if (rc && placements) memset(placements, 0, n * sizeof(*placements));
    pipe_image_free(&image);
    raw_image_free(&raw);
    if (info)
        for (size_t k = 0; k < n; k++) stack_stars_free(&info[k].stars);
    free(info);
    free(order);
    free(weight);
    free(widths);
    free(counts);
    free(maps);
    free(comet_maps);
    return rc;
}

int stack_deepsky(STACK_SOURCE *src, const STACK_CALIB_USE *masters, const STACK_OPTIONS *opts,
                  const char *work_folder, int *stop, int *progress_word, STACK_PLACEMENT *placements,
                  size_t *frames_combined, PIPE_IMAGE **image_out, RAW_IMAGE **raw_out)
{
    const STACK_PROGRESS progress = {progress_word, 0, 1000};
    return stack_deepsky_span(src, masters, opts, work_folder, stop, &progress, placements, frames_combined,
                              image_out, raw_out);
}
