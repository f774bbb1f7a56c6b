/* st_spots: the edit's small repairs, applied in place in the order they
 * were made: a blemish healed from a clean patch found nearby, a heal or a
 * clone from a patch the user placed, and red-eye removal; or, for the
 * develop view, the spots drawn as discs instead of applied.
 *
 * Sections: disc weight and ring statistics, source search, copy_disc.
 *
 * No shared state. Each spot's gather and blend, and each blemish's 96
 * candidates, go over the parallel loop with disjoint rows or scores;
 * spots are processed one after the other; painting and red eye run on the
 * calling thread. */
#include <cmath>
#include <cstring>

#include "pipe/pipe_stages.h"
#include "q_common.h"
#include "q_parallel.h"

// A wider ring is thinned by a stride in choose_source, so buffer sizes and the cost per candidate
// stay bounded whatever the spot's radius.
#define RING_MAX 2048  /* ring offsets compared per candidate */
// source_candidates splits the index into ring k / 24 and angle k % 24, so this number must stay
// 24 times the length of its distance table.
#define CANDIDATES 96  /* 4 rings of 24 */

// ---- disc weight and ring statistics ----

static float disc_weight(float d, float r, float feather)
{
    // The weight is 1 out to radius e, then falls smoothly to 0 at r. With r = 10 and feather 0.5,
    // e is 5, and a pixel at d = 7.5 gets t = 0.5 and weight 0.5.
    float e = (1.0f - feather) * r;
    if (d <= e) return 1.0f;
    if (d >= r) return 0.0f;
    if (r - e < 1e-6f) return 1.0f;
    float t = (d - e) / (r - e);
    return 1.0f - t * t * (3.0f - 2.0f * t);
}

static inline float luma(const float *p)
{
    return 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
}

// Counts the pixels whose centres lie between the two radii, both ends included, and averages
// them. An inner radius of 0 turns the ring into a full disc, which the source search uses to
// measure a candidate's texture. A return of 0 leaves mean_rgb and variance unwritten, so callers
// must test it before using them.
int64_t st_local_ring_stats(const PIPE_IMAGE *image, float cx, float cy, float r_inner, float r_outer,
                            double mean_rgb[3], double *variance)
{
    // The negated comparison also turns away a NaN radius.
    if (!image || !image->rgb || !(r_outer >= 0.0f)) return 0;
    long x0 = (long)floorf(cx - r_outer), x1 = (long)ceilf(cx + r_outer);
    long y0 = (long)floorf(cy - r_outer), y1 = (long)ceilf(cy + r_outer);
    // After clamping, a ring wholly outside the image has its start past its end, so the loops do
    // not run and the count stays 0.
    if (x0 < 0) x0 = 0;
    if (y0 < 0) y0 = 0;
    if (x1 > (long)image->width - 1) x1 = (long)image->width - 1;
    if (y1 > (long)image->height - 1) y1 = (long)image->height - 1;
    double ri2 = (double)r_inner * r_inner, ro2 = (double)r_outer * r_outer;
    double sum[3] = {0, 0, 0}, sy = 0, sy2 = 0;
    int64_t count = 0;
    for (long y = y0; y <= y1; y++)
        for (long x = x0; x <= x1; x++) {
            double dx = x + 0.5 - cx, dy = y + 0.5 - cy, d2 = dx * dx + dy * dy;
            if (d2 < ri2 || d2 > ro2) continue;
            const float *p = image->rgb + ((size_t)y * image->width + x) * 3;
            for (int c = 0; c < 3; c++) sum[c] += p[c];
            double l = luma(p);
            sy += l;
            sy2 += l * l;
            count++;
        }
    if (!count) return 0;
    if (mean_rgb)
        for (int c = 0; c < 3; c++) mean_rgb[c] = sum[c] / count;
    if (variance) {
        // Mean of the squares minus square of the mean. Rounding can leave a flat area slightly
        // below zero, which is why callers clamp before taking the root.
        double m = sy / count;
        *variance = sy2 / count - m * m;
    }
    return count;
}

// Mixes the pixels towards one colour by feathered weight, opacity and strength. The centre is
// passed apart from the spot because the same spot is drawn at its source as well as at its
// target.
void st_local_paint_disc(PIPE_IMAGE *image, const EDIT_SPOT *spot, float cx, float cy, float r,
                         float strength, const float colour[3])
{
    if (!image || !image->rgb || !spot || !colour || !(r > 0.0f)) return;
    long x0 = (long)floorf(cx - r), x1 = (long)ceilf(cx + r);
    long y0 = (long)floorf(cy - r), y1 = (long)ceilf(cy + r);
    if (x0 < 0) x0 = 0;
    if (y0 < 0) y0 = 0;
    if (x1 > (long)image->width - 1) x1 = (long)image->width - 1;
    if (y1 > (long)image->height - 1) y1 = (long)image->height - 1;
    for (long y = y0; y <= y1; y++)
        for (long x = x0; x <= x1; x++) {
            float d = hypotf(x + 0.5f - cx, y + 0.5f - cy);
            float w = disc_weight(d, r, spot->feather) * spot->opacity * strength;
            if (!(w > 0.0f)) continue;
            float *p = image->rgb + ((size_t)y * image->width + x) * 3;
            for (int c = 0; c < 3; c++) p[c] += (colour[c] - p[c]) * w;
        }
}

// ---- source search ----

struct SOURCE_SEARCH {
    // Everything down to mean_t is filled in before the parallel loop and only read inside it.
    const PIPE_IMAGE *image;
    float cx, cy, r;
    double texture;          /* target ring's luminance standard deviation */
    const int *dx, *dy;      /* kept ring offsets */
    int count;               /* how many */
    const float *target;     /* count x 3, ring pixels around the target */
    // 1 where the offset lands inside the image; the other entries of target hold no sample and
    // must be skipped.
    const unsigned char *target_present;
    double mean_t[3];        /* target ring mean colour */
    // Lower is better, and a score means something only where valid is 1. Each candidate writes
    // only its own index in these arrays, so no lock is needed.
    double score[CANDIDATES];
    int valid[CANDIDATES];
    float sx[CANDIDATES], sy[CANDIDATES];
};

// Scores one range of candidate centres by how well the ring around each matches the ring around
// the target, and how closely the texture inside its disc matches that of the target's ring.
static void source_candidates(uint64_t first, uint64_t end, void *user)
{
    // Distances in spot radii. The smallest is above 2, so a candidate's disc cannot overlap the
    // target's disc and copy the blemish back.
    static const float distance[4] = {2.2f, 3.0f, 4.0f, 5.5f};
    SOURCE_SEARCH *s = (SOURCE_SEARCH *)user;
    const PIPE_IMAGE *im = s->image;
    float *sample = NULL;
    unsigned char *present = NULL;
    // Scratch belongs to this call, so ranges running at the same time do not share it. If memory
    // runs out, the range's candidates are marked invalid instead of failing the search.
    q_calloc(sample, float, (size_t)s->count * 3);
    if (sample) q_calloc(present, unsigned char, s->count);
    for (uint64_t k = first; k < end; k++) {
        s->valid[k] = 0;
        if (!present) continue;
        int q = (int)(k / 24);
        // Odd rings are turned by half a step so that their directions fall between those of the
        // neighbouring rings. For k = 30, q is 1 and the angle is 6.5 steps of 15 degrees, 97.5
        // degrees, at 3 radii.
        double a = ((double)(k % 24) + ((q & 1) ? 0.5 : 0.0)) * 2.0 * M_PI / 24.0;
        float ccx = (float)(s->cx + cos(a) * s->r * distance[q]);
        float ccy = (float)(s->cy + sin(a) * s->r * distance[q]);
        s->sx[k] = ccx;
        s->sy[k] = ccy;
        // The disc to be copied must fit in the image. The wider comparison ring may still run
        // over the edge, which is what present records.
        if (ccx - s->r < 0.0f || ccy - s->r < 0.0f || ccx + s->r >= (float)im->width || ccy + s->r >= (float)im->height)
            continue;
        double mean_c[3] = {0, 0, 0};
        int here = 0;
        for (int i = 0; i < s->count; i++) {
            // Truncates the centre just as choose_source does for the target, so sample i and
            // target i belong to the same offset.
            long x = (long)ccx + s->dx[i], y = (long)ccy + s->dy[i];
            present[i] = x >= 0 && y >= 0 && x < (long)im->width && y < (long)im->height;
            if (!present[i]) continue;
            const float *p = im->rgb + ((size_t)y * im->width + x) * 3;
            for (int c = 0; c < 3; c++) {
                sample[i * 3 + c] = p[c] > 0.0f ? p[c] : 0.0f;
                mean_c[c] += sample[i * 3 + c];
            }
            here++;
        }
        int both = 0;
        for (int i = 0; i < s->count; i++)
            if (present[i] && s->target_present[i]) both++;
        // At least half of the offsets must be usable on both sides, or a few pixels at a border
        // could decide the match. As count is at least 1, this also keeps both above zero for the
        // division below.
        if (both * 2 < s->count || here == 0) continue;
        for (int c = 0; c < 3; c++) mean_c[c] /= here;
        double var = 0.0;
        // Texture is measured inside the candidate's disc, the part that will be copied, but for
        // the target it comes from the ring, since the target's disc holds the blemish.
        if (!st_local_ring_stats(im, ccx, ccy, 0.0f, s->r, NULL, &var)) continue;
        double tex = sqrt(var > 0.0 ? var : 0.0);
        double pattern = 0.0;
        for (int i = 0; i < s->count; i++) {
            if (!present[i] || !s->target_present[i]) continue;
            for (int c = 0; c < 3; c++) {
                // Each side's mean is removed first, so an even difference in colour does not
                // count as a difference in pattern; repair evens out such an offset with its
                // shift.
                double d = (sample[i * 3 + c] - mean_c[c]) - (s->target[i * 3 + c] - s->mean_t[c]);
                pattern += d * d;
            }
        }
        pattern /= both;
        double dm = 0.0;
        for (int c = 0; c < 3; c++) dm += (mean_c[c] - s->mean_t[c]) * (mean_c[c] - s->mean_t[c]);
        // Squared texture difference, pattern difference and half the squared colour difference
        // are added, then raised by 5 percent per ring. The outermost ring pays a factor of 1.15,
        // so the nearer of two equal matches wins.
        s->score[k] = ((tex - s->texture) * (tex - s->texture) + pattern + 0.5 * dm) * (1.0 + 0.05 * q);
        s->valid[k] = 1;
    }
    free(sample);
    free(present);
}

// Returns 1 and the best centre in pixels, or 0 with sx and sy untouched when no candidate is
// valid or memory runs out. It reads the image as it stands, including repairs already made by
// earlier spots.
int choose_source(const PIPE_IMAGE *image, float cx, float cy, float r, float *sx, float *sy)
{
    if (!image || !image->rgb || !sx || !sy || !(r > 0.0f)) return 0;
    float big_r = 1.6f * r;
    double v = 0.0;
    if (!st_local_ring_stats(image, cx, cy, r, big_r, NULL, &v)) v = 0.0;
    int g = (int)ceilf(big_r);
    double r2 = (double)r * r, big2 = (double)big_r * big_r;
    // The first pass only counts the ring's offsets, because the stride has to be known before any
    // are stored.
    int64_t c = 0;
    for (int dy = -g; dy <= g; dy++)
        for (int dx = -g; dx <= g; dx++) {
            double d2 = (double)dx * dx + (double)dy * dy;
            if (d2 >= r2 && d2 <= big2) c++;
        }
    if (!c) return 0;
    // Rounded up so the kept offsets fit in RING_MAX. A ring of 5000 gives a stride of 3 and keeps
    // 1667 of them.
    int64_t every = (c + RING_MAX - 1) / RING_MAX;
    int *ox = NULL, *oy = NULL, rc = 0;
    float *target = NULL;
    unsigned char *tpresent = NULL;
    SOURCE_SEARCH *s = NULL;
    // Each allocation is tried only if the one before it succeeded, so a non-null s proves that
    // all five exist.
    q_calloc(ox, int, RING_MAX);
    if (ox) q_calloc(oy, int, RING_MAX);
    if (oy) q_calloc(target, float, RING_MAX * 3);
    if (target) q_calloc(tpresent, unsigned char, RING_MAX);
    if (tpresent) q_calloc(s, SOURCE_SEARCH, 1);
    if (!s) {
        q_log(LOG_ERR, "local corrections: no memory to search for a spot's source");
        goto done;
    }
    {
        int64_t idx = 0;
        int kept = 0;
        for (int dy = -g; dy <= g; dy++)
            for (int dx = -g; dx <= g; dx++) {
                double d2 = (double)dx * dx + (double)dy * dy;
                if (d2 < r2 || d2 > big2) continue;
                // idx advances for every offset in the ring, kept or not, which spreads the kept
                // ones evenly over it.
                if (idx++ % every != 0 || kept >= RING_MAX) continue;
                ox[kept] = dx;
                oy[kept] = dy;
                kept++;
            }
        s->image = image;
        s->cx = cx;
        s->cy = cy;
        s->r = r;
        s->texture = sqrt(v > 0.0 ? v : 0.0);
        s->dx = ox;
        s->dy = oy;
        s->count = kept;
        s->target = target;
        s->target_present = tpresent;
        int here = 0;
        for (int i = 0; i < kept; i++) {
            long x = (long)cx + ox[i], y = (long)cy + oy[i];
            tpresent[i] = x >= 0 && y >= 0 && x < (long)image->width && y < (long)image->height;
            if (!tpresent[i]) continue;
            const float *p = image->rgb + ((size_t)y * image->width + x) * 3;
            for (int ch = 0; ch < 3; ch++) {
                // Clamped at zero like the candidates' samples, so both sides of the comparison
                // are treated alike.
                target[i * 3 + ch] = p[ch] > 0.0f ? p[ch] : 0.0f;
                s->mean_t[ch] += target[i * 3 + ch];
            }
            here++;
        }
        if (here)
            for (int ch = 0; ch < 3; ch++) s->mean_t[ch] /= here;
        q_parallel_for(0, CANDIDATES, 1, source_candidates, s);
        int best = -1;
        // The strict comparison gives a tie to the lower index, the nearer ring, so the choice
        // does not depend on how the candidates were shared among threads.
        for (int k = 0; k < CANDIDATES; k++)
            if (s->valid[k] && (best < 0 || s->score[k] < s->score[best])) best = k;
        if (best >= 0) {
            *sx = s->sx[best];
            *sy = s->sy[best];
            rc = 1;
        }
    }
done:
    // free accepts null, so this exit also serves a search that stopped partway through its
    // allocations.
    free(ox);
    free(oy);
    free(target);
    free(tpresent);
    free(s);
    return rc;
}

// ---- copy_disc ----

struct PATCH_JOB {
    PIPE_IMAGE *image;
    float *patch;         /* n x n x 3 */
    int n;
    long left, top;       /* image column and row of the patch's corner */
    float cx, cy, sx, sy; /* target and source centres, pixels */
    // Added to every copied pixel to bring the source to the colour around the target; it stays
    // zero for a clone.
    float shift[3];
    float r, feather, opacity;
};

// Fills rows of the patch from the source and only reads the image. Rows and columns that fall
// outside the image are filled too, and patch_blend skips them.
static void patch_gather(uint64_t first, uint64_t end, void *user)
{
    const PATCH_JOB *j = (const PATCH_JOB *)user;
    long w = j->image->width, h = j->image->height;
    for (uint64_t py = first; py < end; py++) {
        long Y = j->top + (long)py;
        // Moves the pixel's centre by the distance from target to source. With cy = 50 and sy =
        // 80, row 49 gives 79.5 and reads row 79.
        long ys = (long)(Y + 0.5f - j->cy + j->sy);
        // Beyond the border the nearest edge pixel is repeated, so a source close to the edge
        // still fills its patch.
        ys = ys < 0 ? 0 : (ys >= h ? h - 1 : ys);
        for (int px = 0; px < j->n; px++) {
            long X = j->left + px;
            long xs = (long)(X + 0.5f - j->cx + j->sx);
            xs = xs < 0 ? 0 : (xs >= w ? w - 1 : xs);
            const float *src = j->image->rgb + ((size_t)ys * w + xs) * 3;
            float *d = j->patch + (py * j->n + px) * 3;
            for (int c = 0; c < 3; c++) {
                float v = src[c] + j->shift[c];
                // A negative shift can take a dark pixel below zero, so the result is clamped.
                d[c] = v > 0.0f ? v : 0.0f;
            }
        }
    }
}

// Mixes the patch into the image by disc weight and opacity. Each patch row maps to one image row,
// so parallel ranges never write the same pixel.
static void patch_blend(uint64_t first, uint64_t end, void *user)
{
    const PATCH_JOB *j = (const PATCH_JOB *)user;
    long w = j->image->width, h = j->image->height;
    for (uint64_t py = first; py < end; py++) {
        long Y = j->top + (long)py;
        if (Y < 0 || Y >= h) continue;
        for (int px = 0; px < j->n; px++) {
            long X = j->left + px;
            if (X < 0 || X >= w) continue;
            float d = hypotf(X + 0.5f - j->cx, Y + 0.5f - j->cy);
            float wt = disc_weight(d, j->r, j->feather) * j->opacity;
            if (!(wt > 0.0f)) continue;
            float *p = j->image->rgb + ((size_t)Y * w + X) * 3;
            const float *q = j->patch + (py * j->n + px) * 3;
            for (int c = 0; c < 3; c++) p[c] += (q[c] - p[c]) * wt;
        }
    }
}

// Pulls red towards the mean of green and blue and leaves those two alone.
static void red_eye(PIPE_IMAGE *image, const EDIT_SPOT *spot, float cx, float cy, float r)
{
    long w = image->width, h = image->height;
    for (long y = (long)(cy - r); y <= (long)(cy + r); y++) {
        if (y < 0 || y >= h) continue;
        for (long x = (long)(cx - r); x <= (long)(cx + r); x++) {
            if (x < 0 || x >= w) continue;
            float wt = disc_weight(hypotf(x + 0.5f - cx, y + 0.5f - cy), r, spot->feather) * spot->opacity;
            float *p = image->rgb + ((size_t)y * w + x) * 3;
            // A pixel of 0.8, 0.2, 0.3 has gb = 0.25; 0.8 exceeds the limit of 0.35, so at full
            // weight its red drops to 0.25.
            float gb = (p[1] + p[2]) * 0.5f;
            /* Only clearly red pixels: skin keeps its colour. */
            if (wt > 0.0f && p[0] > 1.4f * gb) p[0] += (gb - p[0]) * wt;
        }
    }
}

/* An unknown kind is a blemish, as the edit model reads it. */
static int spot_kind(const EDIT_SPOT *spot)
{
    // Kind 0 searches for its own source, 1 uses the placed source with colour matching, 2 copies
    // it unmatched, and 3 is red eye.
    return spot->kind >= 0 && spot->kind <= 3 ? spot->kind : 0;
}

// Spots shown as markers count as work too, since copy_disc draws them.
int st_local_is_neutral(const EDIT_PARAMS *edit)
{
    if (!edit) return 1;
    // The count is capped at the array's size, and a negative count simply skips the loop.
    int n = edit->layer_count < EDIT_MAX_SPOTS ? edit->layer_count : EDIT_MAX_SPOTS;
    for (int i = 0; i < n; i++) {
        const EDIT_SPOT *s = &edit->layers[i];
        if (s->enabled && s->radius > 0.0f && s->opacity > 0.0f) return 0;
    }
    return 1;
}

/* One heal, clone or blemish: gather the whole patch first, then blend, so a
 * source overlapping its own target reads the image as it was. */
static int repair(PIPE_IMAGE *image, const EDIT_SPOT *spot, int kind, float cx, float cy, float r)
{
    float sx, sy;
    if (kind == 0) {
        // A blemish without a usable source is left as it is and does not stop the spots after it.
        if (!choose_source(image, cx, cy, r, &sx, &sy)) return 0;
    } else {
        // A source at exactly 0, 0 means none was placed.
        if (spot->source_x == 0.0f && spot->source_y == 0.0f) return 0;
        sx = spot->source_x * image->width;
        sy = spot->source_y * image->height;
    }
    PATCH_JOB j;
    memset(&j, 0, sizeof(j));
    if (kind != 2) {
        double mt[3], ms[3];
        // The rings start at r, so the flaw inside the disc does not colour the mean. If either
        // ring has no pixels, the shift stays zero and the patch is copied as it is.
        if (st_local_ring_stats(image, cx, cy, r, 1.6f * r, mt, NULL) &&
            st_local_ring_stats(image, sx, sy, r, 1.6f * r, ms, NULL))
            for (int c = 0; c < 3; c++) j.shift[c] = (float)(mt[c] - ms[c]);
    }
    // The extra 3 covers truncation and a margin on both sides. With cx = 50.3 and r = 10, the
    // patch spans columns 39 to 61 while the disc ends at 60.3.
    j.n = (int)(2.0f * r) + 3;
    j.patch = NULL;
    q_calloc(j.patch, float, (size_t)j.n * j.n * 3);
    if (!j.patch) {
        q_log(LOG_ERR, "local corrections: cannot allocate a patch");
        return -1;
    }
    j.image = image;
    j.left = (long)(cx - r) - 1;
    j.top = (long)(cy - r) - 1;
    j.cx = cx;
    j.cy = cy;
    j.sx = sx;
    j.sy = sy;
    j.r = r;
    j.feather = spot->feather;
    j.opacity = spot->opacity;
    q_parallel_for(0, (uint64_t)j.n, 16, patch_gather, &j);
    q_parallel_for(0, (uint64_t)j.n, 16, patch_blend, &j);
    free(j.patch);
    return 0;
}

// Repairs all run before any marker is drawn, so no repair can copy or measure a marker's colour.
// A return of -1 for lack of memory leaves the spots already repaired in place.
int copy_disc(PIPE_IMAGE *image, const EDIT_PARAMS *edit)
{
    static const float blue[3] = {0.02f, 0.08f, 0.8f};
    static const float red[3] = {0.8f, 0.02f, 0.02f};
    q_check(image, return -1);
    q_check(image->rgb, return -1);
    q_check(edit, return -1);
    if (st_local_is_neutral(edit)) return 0;
    int n = edit->layer_count < EDIT_MAX_SPOTS ? edit->layer_count : EDIT_MAX_SPOTS;
    // Radii are fractions of half the shorter side: in a 6000 x 4000 image, a radius of 0.05 is
    // 100 pixels.
    float half = (float)(image->width < image->height ? image->width : image->height) * 0.5f;
    for (int i = 0; i < n; i++) {
        const EDIT_SPOT *s = &edit->layers[i];
        float r = half * s->radius;
        if (!s->enabled || !(s->opacity > 0.0f) || s->show_marker || r < 1.0f) continue;
        float cx = s->x * image->width, cy = s->y * image->height;
        int kind = spot_kind(s);
        if (kind == 3) {
            red_eye(image, s, cx, cy, r);
            continue;
        }
        if (repair(image, s, kind, cx, cy, r) != 0) return -1;
    }
    // Pass 0 draws the sources in blue and pass 1 the targets in red, so a target stays visible
    // where another spot's source overlaps it.
    for (int pass = 0; pass < 2; pass++)
        for (int i = 0; i < n; i++) {
            const EDIT_SPOT *s = &edit->layers[i];
            float r = half * s->radius;
            if (!s->enabled || !(s->opacity > 0.0f) || !s->show_marker || r < 1.0f) continue;
            float cx = s->x * image->width, cy = s->y * image->height;
            if (pass == 1) {
                st_local_paint_disc(image, s, cx, cy, r, 0.6f, red);
                continue;
            }
            float sx, sy;
            int kind = spot_kind(s);
            // Red eye has no source, so pass 0 draws nothing for it.
            if (kind == 1 || kind == 2) {
                if (s->source_x == 0.0f && s->source_y == 0.0f) continue;
                st_local_paint_disc(image, s, s->source_x * image->width, s->source_y * image->height, r, 0.36f, blue);
            } else if (kind == 0 && choose_source(image, cx, cy, r, &sx, &sy)) {
                st_local_paint_disc(image, s, sx, sy, r, 0.36f, blue);
            }
        }
    return 0;
}
