/* st_regions: the adjustment regions stage. Each region is a shape (linear,
 * radial, brush, or a subject, sky or background mask from the mask-model
 * hook) narrowed by an optional luminance range and colour range in Oklab;
 * where it covers, the pixel moves towards its adjusted colour
 * (st_region_adjust) by the mask, or towards red when the region shows its
 * mask. Clarity, sharpness and noise of a region come from a full detail
 * stage run on a copy of the image.
 *
 * Sections: the mask hook, geometric masks, region detail, bands, stage.
 *
 * The only state is the hook pair, written while no develop runs. Bands of
 * one region run in parallel over the parallel loop, each writing only its
 * own rows; regions are applied one after the other. */
#include <atomic>
#include <cmath>
#include <cstring>

#include "pipe/pipe_stages.h"
#include "q_common.h"
#include "q_parallel.h"

// Upper bound on rows per band, and so on the mask buffer each region_bands call allocates; a
// lower image uses its own height.
#define BAND_ROWS 64

static inline float smoothstep(float t)
{
    return t * t * (3.0f - 2.0f * t);
}

// ---- the mask hook ----

static std::atomic<ST_REGION_MASK_FN> mask_fn{nullptr};
static std::atomic<void *> mask_user{nullptr};

void st_region_set_mask_hook(ST_REGION_MASK_FN fn, void *user)
{
    // The user pointer goes in first and regions_run loads the function first, so a reader that
    // sees a new function also sees the pointer stored with it.
    mask_user.store(user);
    mask_fn.store(fn);
}

// ---- geometric masks ----

int region_mask_rows(const EDIT_REGION *region, uint32_t width, uint32_t height, uint32_t first,
                     uint32_t rows, float *buffer)
{
    if (!region || !buffer || width == 0 || height == 0 || rows == 0) return -1;
    // The sum is taken in 64 bits so that a large first row cannot wrap around and pass the check.
    if ((uint64_t)first + rows > height) return -1;
    size_t n = (size_t)width * rows;
    // Zero is the starting point for brush dabs and the result for shapes too small to draw; with
    // invert set, such a shape covers everything.
    for (size_t i = 0; i < n; i++) buffer[i] = 0.0f;
    float W = (float)width, H = (float)height;
    // Half the shorter side is the unit for radii, so ellipses and dabs keep their proportions
    // whatever the image's aspect ratio.
    float g = (width < height ? W : H) * 0.5f;
    if (region->kind == 0) {
        float px0 = region->x0 * W, py0 = region->y0 * H;
        float dx = region->x1 * W - px0, dy = region->y1 * H - py0;
        // Squared length of the gradient in pixels. Under one pixel there is no usable direction,
        // and the division by it below is skipped.
        float len2 = dx * dx + dy * dy;
        if (len2 >= 1.0f)
            for (uint32_t r = 0; r < rows; r++) {
                float y = (float)(first + r) + 0.5f;
                for (uint32_t x = 0; x < width; x++) {
                    // Position of the pixel centre projected on the gradient: 0 at the first
                    // point, 1 at the second. The mask is 1 before the first and falls to 0 at the
                    // second; t = 0.25 gives 1 - 0.156 = 0.844.
                    float t = (((float)x + 0.5f - px0) * dx + (y - py0) * dy) / len2;
                    buffer[(size_t)r * width + x] = t <= 0.0f ? 1.0f : (t >= 1.0f ? 0.0f : 1.0f - smoothstep(t));
                }
            }
    } else if (region->kind == 1) {
        float ax = region->rx * g, ay = region->ry * g;
        if (ax >= 0.5f && ay >= 0.5f) {
            float a = region->angle * (float)M_PI / 180.0f;
            float ca = cosf(a), sa = sinf(a);
            // Normalised radius up to which the mask is full. Feather 0.4 gives 0.6, so a pixel at
            // d = 0.8 is halfway down the slope and gets 0.5; feather 0 gives a hard edge.
            float e = 1.0f - region->feather;
            float cx = region->x0 * W, cy = region->y0 * H;
            for (uint32_t r = 0; r < rows; r++) {
                float dy = (float)(first + r) + 0.5f - cy;
                for (uint32_t x = 0; x < width; x++) {
                    float dx = (float)x + 0.5f - cx;
                    // Turns the offset into the ellipse's own axes and divides by the radii, so
                    // the rim lies at d = 1 in every direction.
                    float u = (ca * dx + sa * dy) / ax, v = (ca * dy - sa * dx) / ay;
                    float d = sqrtf(u * u + v * v);
                    float m;
                    if (d <= e) m = 1.0f;
                    else if (d >= 1.0f) m = 0.0f;
                    else if (1.0f - e < 1e-6f) m = 1.0f;
                    else m = 1.0f - smoothstep((d - e) / (1.0f - e));
                    buffer[(size_t)r * width + x] = m;
                }
            }
        }
    } else if (region->kind == 2) {
        int count = region->dab_count < EDIT_MAX_DABS ? region->dab_count : EDIT_MAX_DABS;
        long band_last = (long)first + rows - 1;
        for (int i = 0; i < count; i++) {
            const EDIT_DAB *dab = &region->dabs[i];
            float R = dab->radius * g, s = fabsf(dab->strength);
            if (R < 0.5f || s == 0.0f) continue;
            float cx = dab->x * W, cy = dab->y * H, E = (1.0f - region->feather) * R;
            long x0 = (long)floorf(cx - R), x1 = (long)ceilf(cx + R);
            long y0 = (long)floorf(cy - R), y1 = (long)ceilf(cy + R);
            if (x0 < 0) x0 = 0;
            if (x1 > (long)width - 1) x1 = (long)width - 1;
            // The dab's box is clipped to this band as well as to the image; a dab that misses the
            // band leaves an empty range and the loops do not run.
            if (y0 < (long)first) y0 = (long)first;
            if (y1 > band_last) y1 = band_last;
            for (long y = y0; y <= y1; y++)
                for (long x = x0; x <= x1; x++) {
                    float d = hypotf((float)x + 0.5f - cx, (float)y + 0.5f - cy);
                    float w;
                    if (d <= E) w = s;
                    else if (d >= R) continue;
                    else if (R - E < 1e-6f) w = s;
                    else w = s * (1.0f - smoothstep((d - E) / (R - E)));
                    // Positive strength covers part of what is still open, negative strength
                    // removes a share of what is there, so the order of dabs matters. Two dabs of
                    // 0.5 give 0.75, and a following one of -0.5 leaves 0.375.
                    float *m = buffer + (size_t)(y - first) * width + x;
                    *m = dab->strength > 0.0f ? *m + (1.0f - *m) * w : *m * (1.0f - w);
                }
        }
    }
    if (region->invert)
        for (size_t i = 0; i < n; i++) buffer[i] = 1.0f - buffer[i];
    return 0;
}

// ---- region detail ----

int region_detail(const PIPE_IMAGE *image, const EDIT_REGION *region, float scale, PIPE_IMAGE **out)
{
    q_check(out, return -1);
    *out = NULL;
    q_check(image, return -1);
    q_check(image->rgb, return -1);
    q_check(region, return -1);
    // Success with *out still NULL means there is no detail work, and the caller then reads the
    // image itself. Otherwise the caller owns the copy and frees it with pipe_image_free.
    if (region->clarity == 0.0f && region->sharpness == 0.0f && region->noise == 0.0f) return 0;
    float s = scale > 0.0f ? scale : 1.0f;
    EDIT_PARAMS *edit = NULL;
    q_calloc(edit, EDIT_PARAMS, 1);
    if (!edit) return -1;
    // Starting from initialised parameters and setting just the detail fields keeps the
    // photograph's other settings out of the region's detail run.
    edit_params_init(edit);
    edit->clarity = region->clarity;
    // The sign picks the tool: 40 becomes a sharpening amount of 60 with radius s, -40 a smoothing
    // amount of 40 with radius 6 * s.
    float k = region->sharpness;
    if (k > 0.0f) {
        edit->sharpen_amount = k / 100.0f * 150.0f;
        edit->sharpen_radius = s;
    } else if (k < 0.0f) {
        edit->smooth_amount = -k;
        edit->smooth_radius = 6.0f * s;
    }
    if (region->noise > 0.0f) {
        edit->noise_luminance = region->noise;
        edit->noise_chroma = region->noise * s;
    } else {
        edit->noise_chroma = -1.0f;
    }
    PIPE_IMAGE *copy = pipe_image_new(image->width, image->height);
    if (!copy) {
        q_log(LOG_ERR, "adjustment regions: no memory for a %ux%u detail copy", image->width, image->height);
        free(edit);
        return -1;
    }
    memcpy(copy->rgb, image->rgb, (size_t)image->width * image->height * 3 * sizeof(float));
    memcpy(copy->wb, image->wb, sizeof(copy->wb));
    int rc = st_detail_apply(copy, edit);
    free(edit);
    if (rc != 0) {
        pipe_image_free(&copy);
        return -1;
    }
    *out = copy;
    return 0;
}

// ---- bands ----

struct REGION_PASS {
    PIPE_IMAGE *image;
    const EDIT_REGION *region;
    // Its hsl pointer may refer into region, so the region must stay in place until the pass ends.
    REGION_ADJUST adjust;
    int luma_on;
    float low, high, smooth;
    int colour_on;
    float lab0[3];
    float outer, inner;
    const PIPE_IMAGE *detail; /* detail source, or NULL */
    const float *mask;        /* model mask, or NULL */
    uint32_t mask_width, mask_height;
    uint32_t band;            /* rows per band */
    // Bands return nothing, so a failed allocation is reported here and read by regions_run after
    // the loop.
    std::atomic<int> failed;
};

static void model_mask_rows(const REGION_PASS *p, uint32_t first, uint32_t rows, float *m)
{
    uint32_t W = p->image->width, H = p->image->height, mw = p->mask_width, mh = p->mask_height;
    for (uint32_t r = 0; r < rows; r++) {
        // Maps pixel centres to mask centres. With 100 image rows over 50 mask rows, row 0 gives
        // -0.25, so y0 is -1 and ty 0.75; both indices clamp to 0 and the edge row repeats. floorf
        // is needed because a plain cast would round -0.25 to 0.
        float fy = ((float)(first + r) + 0.5f) * mh / H - 0.5f;
        long y0 = (long)floorf(fy);
        float ty = fy - (float)y0;
        long ya = y0 < 0 ? 0 : (y0 > (long)mh - 1 ? (long)mh - 1 : y0);
        long yb = y0 + 1 < 0 ? 0 : (y0 + 1 > (long)mh - 1 ? (long)mh - 1 : y0 + 1);
        for (uint32_t x = 0; x < W; x++) {
            float fx = ((float)x + 0.5f) * mw / W - 0.5f;
            long x0 = (long)floorf(fx);
            float tx = fx - (float)x0;
            long xa = x0 < 0 ? 0 : (x0 > (long)mw - 1 ? (long)mw - 1 : x0);
            long xb = x0 + 1 < 0 ? 0 : (x0 + 1 > (long)mw - 1 ? (long)mw - 1 : x0 + 1);
            float top = p->mask[ya * mw + xa] * (1.0f - tx) + p->mask[ya * mw + xb] * tx;
            float bot = p->mask[yb * mw + xa] * (1.0f - tx) + p->mask[yb * mw + xb] * tx;
            float v = top * (1.0f - ty) + bot * ty;
            v = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
            // Kind 5 takes the complement of the hook's mask; with invert also set, the two flips
            // cancel out.
            if (p->region->kind == 5) v = 1.0f - v;
            if (p->region->invert) v = 1.0f - v;
            m[(size_t)r * W + x] = v;
        }
    }
}

static void region_bands(uint64_t first_band, uint64_t end_band, void *user)
{
    REGION_PASS *p = (REGION_PASS *)user;
    uint32_t W = p->image->width, H = p->image->height;
    float *m = NULL;
    // One buffer serves all bands of this call, since each band refills the rows it reads.
    q_calloc(m, float, (size_t)W * p->band);
    if (!m) {
        q_log(LOG_ERR, "adjustment regions: cannot allocate a %ux%u mask band", W, p->band);
        p->failed.store(1);
        return;
    }
    static const float red[3] = {0.8f, 0.02f, 0.02f};
    for (uint64_t b = first_band; b < end_band; b++) {
        uint32_t y0 = (uint32_t)(b * p->band);
        // The last band may be short: 130 rows in bands of 64 leave 2 rows for band 2.
        uint32_t rows = y0 + p->band > H ? H - y0 : p->band;
        if (p->mask) model_mask_rows(p, y0, rows, m);
        else region_mask_rows(p->region, W, H, y0, rows, m);
        for (uint32_t r = 0; r < rows; r++)
            for (uint32_t x = 0; x < W; x++) {
                float mv = m[(size_t)r * W + x];
                // Written as a negation so that a NaN mask value is skipped too.
                if (!(mv > 0.0f)) continue;
                size_t at = ((size_t)(y0 + r) * W + x) * 3;
                float *px = p->image->rgb + at;
                if (p->luma_on || p->colour_on) {
                    float lab[3];
                    // The ranges are measured on the pixel as earlier regions left it, not on the
                    // detail copy.
                    st_region_oklab(px, lab);
                    float w = 1.0f;
                    if (p->luma_on) {
                        float L = lab[0], s = p->smooth;
                        if (L < p->low) {
                            // The weight is 1 between low and high and fades over s outside them:
                            // low 0.4, s 0.1 and L 0.35 give t = 0.5 and a weight of 0.5.
                            float t = (L - (p->low - s)) / s;
                            w = t < 0.0f ? 0.0f : smoothstep(t > 1.0f ? 1.0f : t);
                        } else if (L > p->high) {
                            float t = (L - p->high) / s;
                            w = 1.0f - smoothstep(t < 1.0f ? t : 1.0f);
                        }
                    }
                    if (p->colour_on) {
                        // Lightness counts a quarter, so lighter and darker shades of the picked
                        // colour still match. The weight is full within inner and 0 from outer on.
                        float dl = 0.25f * (lab[0] - p->lab0[0]), da = lab[1] - p->lab0[1], db = lab[2] - p->lab0[2];
                        float t = (sqrtf(dl * dl + da * da + db * db) - p->inner) / (p->outer - p->inner);
                        if (t >= 0.0f) w *= 1.0f - smoothstep(t < 1.0f ? t : 1.0f);
                    }
                    mv *= w;
                    if (!(mv > 0.0f)) continue;
                }
                if (p->region->show_mask) {
                    for (int c = 0; c < 3; c++) px[c] += (red[c] - px[c]) * 0.6f * mv;
                    continue;
                }
                float a[3];
                // The adjusted colour comes from the detail copy if there is one but is blended
                // over the current pixel, so clarity, sharpness and noise fade with the mask as
                // well.
                st_region_adjust(&p->adjust, p->detail ? p->detail->rgb + at : px, a);
                for (int c = 0; c < 3; c++) px[c] += (a[c] - px[c]) * mv;
            }
    }
    free(m);
}

// ---- the stage ----

int st_region_is_neutral(const EDIT_PARAMS *edit)
{
    if (!edit) return 1;
    int n = edit->region_count < EDIT_MAX_REGIONS ? edit->region_count : EDIT_MAX_REGIONS;
    for (int i = 0; i < n; i++) {
        // Showing the mask changes the picture even when every setting is zero, so such a region
        // must not be skipped.
        if (edit->regions[i].show_mask) return 0;
        if (!edit_region_is_neutral(&edit->regions[i])) return 0;
    }
    return 1;
}

static int regions_run(PIPE_IMAGE *image, const EDIT_PARAMS *edit, float scale, const char *path)
{
    q_check(image, return -1);
    q_check(image->rgb, return -1);
    q_check(edit, return -1);
    int count = edit->region_count < EDIT_MAX_REGIONS ? edit->region_count : EDIT_MAX_REGIONS;
    // The height check has to come before the band count, which would otherwise divide by 0.
    if (count <= 0 || st_region_is_neutral(edit) || image->height == 0) return 0;
    uint32_t band = image->height < BAND_ROWS ? image->height : BAND_ROWS;
    uint64_t bands = (image->height + band - 1) / band;
    for (int i = 0; i < count; i++) {
        const EDIT_REGION *region = &edit->regions[i];
        if (!region->show_mask && edit_region_is_neutral(region)) continue;
        float *mask = NULL;
        uint32_t mw = 0, mh = 0;
        if (region->kind >= 3 && region->kind <= 5) {
            ST_REGION_MASK_FN fn = mask_fn.load();
            // Without a path or a hook a model region is skipped and the stage still succeeds; a
            // hook that returns no mask is treated the same way.
            if (!path || !fn) continue;
            mask = fn(path, region->kind, &mw, &mh, mask_user.load());
            if (!mask) continue;
            if (mw == 0 || mh == 0) {
                free(mask);
                continue;
            }
        }
        REGION_PASS pass{};
        REGION_PASS *p = &pass;
        p->image = image;
        p->region = region;
        st_region_adjust_init(region, &p->adjust);
        p->luma_on = region->range_low > 0.0f || region->range_high < 1.0f;
        p->low = region->range_low;
        p->high = region->range_high;
        // The lower bound of 0.01 keeps the divisions by smooth in region_bands away from 0.
        p->smooth = fmaxf(0.25f * region->range_smooth, 0.01f);
        p->colour_on = region->colour_range_on != 0;
        for (int c = 0; c < 3; c++) p->lab0[c] = region->colour_range[c];
        // Amount 0.5 gives an outer distance of 0.13 and an inner one of 0.065; the 0.03 leaves a
        // small range even at amount 0.
        p->outer = 0.2f * region->colour_amount + 0.03f;
        p->inner = p->outer * 0.5f;
        p->mask = mask;
        p->mask_width = mw;
        p->mask_height = mh;
        p->band = band;
        p->failed.store(0);
        PIPE_IMAGE *detail = NULL;
        // The copy is made before the bands start, from the image with all earlier regions
        // applied, so detail filtering does not see rows this region has already changed.
        if (!region->show_mask && region_detail(image, region, scale, &detail) != 0) {
            free(mask);
            return -1;
        }
        p->detail = detail;
        // The pass lives on the stack, and the mask and detail copy are freed right below, so all
        // bands must have finished when this returns.
        q_parallel_for(0, bands, 1, region_bands, p);
        int failed = p->failed.load();
        pipe_image_free(&detail);
        free(mask);
        // Nothing is rolled back: after -1 the image may hold earlier regions and some finished
        // bands of this one.
        if (failed) return -1;
    }
    return 0;
}

int st_region_apply(PIPE_IMAGE *image, const EDIT_PARAMS *edit, float scale, const char *path)
{
    return regions_run(image, edit, scale, path);
}

int st_region_apply_no_masks(PIPE_IMAGE *image, const EDIT_PARAMS *edit, float scale)
{
    // The NULL path makes regions_run skip kinds 3 to 5; linear, radial and brush regions still
    // run.
    return regions_run(image, edit, scale, NULL);
}
