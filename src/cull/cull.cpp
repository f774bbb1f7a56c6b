/* cull: measuring and grouping frames. See cull.h.
 *
 * Sections: measuring; grouping.
 *
 * The measures work on the sRGB-encoded luminance of a binned preview,
 * never on a full-size develop. Grouping compares every pair of analysed
 * frames for duplicates (a bit count first, the signature only for close
 * hashes) and only neighbours in time for bursts. */
#include "cull/cull.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "edit/edit_params.h"
#include "model/model.h"
#include "pipe/pipe_develop.h"
#include "pipe/pipe_image.h"
#include "q_common.h"
#include "q_log.h"
#include "raw/img_open.h"
#include "raw/raw_image.h"

#define HASH_ROWS 8         /* block rows of the hash */
#define HASH_COLUMNS 9      /* block columns: 8 neighbouring pairs a row */
#define GRID 16             /* blocks a side of the signature and the sharpness */
#define SHARPEST_BLOCKS 25  /* blocks whose mean is the sharpness */
#define BURST_SECONDS 2     /* frames at most this far apart may form a burst */
#define BURST_BITS 12       /* hash bits and signature units of a burst */
#define BURST_SIGNATURE 10.0f
#define DUPLICATE_BITS 6    /* ... and of a duplicate */
#define DUPLICATE_SIGNATURE 6.0f
#define SOFT_SHARE 0.2f     /* below this share of its best a frame is soft */

// ---- measuring ----

/* Mean of plane over rows y0..y1-1 and columns x0..x1-1 (non-empty). */
static double block_mean(const float *plane, size_t width, size_t x0, size_t x1, size_t y0, size_t y1)
{
    double sum = 0.0;
    for (size_t y = y0; y < y1; y++)
        for (size_t x = x0; x < x1; x++) sum += plane[y * width + x];
    size_t n = (x1 - x0) * (y1 - y0);
    return n ? sum / (double)n : 0.0;
}

static uint64_t picture_hash(const float *plane, size_t w, size_t h)
{
    uint64_t hash = 0;
    int bit = 63;
    for (size_t r = 0; r < HASH_ROWS; r++) {
        double means[HASH_COLUMNS];
        for (size_t c = 0; c < HASH_COLUMNS; c++)
            means[c] = block_mean(plane, w, c * w / HASH_COLUMNS, (c + 1) * w / HASH_COLUMNS, r * h / HASH_ROWS,
                                  (r + 1) * h / HASH_ROWS);
        for (size_t c = 0; c + 1 < HASH_COLUMNS; c++, bit--)
            if (means[c] < means[c + 1]) hash |= (uint64_t)1 << bit;
    }
    return hash;
}

static float picture_sharpness(const float *plane, size_t w, size_t h)
{
    float blocks[GRID * GRID];
    for (size_t r = 0; r < GRID; r++)
        for (size_t c = 0; c < GRID; c++) {
            /* Interior pixels only: each has four neighbours. */
            size_t y0 = std::max<size_t>(r * h / GRID, 1), y1 = std::min<size_t>((r + 1) * h / GRID, h - 1);
            size_t x0 = std::max<size_t>(c * w / GRID, 1), x1 = std::min<size_t>((c + 1) * w / GRID, w - 1);
            double sum = 0.0;
            size_t n = 0;
            for (size_t y = y0; y < y1; y++)
                for (size_t x = x0; x < x1; x++, n++) {
                    const float *p = plane + y * w + x;
                    double lap = 4.0 * p[0] - p[-1] - p[1] - p[-(ptrdiff_t)w] - p[w];
                    sum += lap * lap;
                }
            blocks[r * GRID + c] = n ? (float)(sum / (double)n) : 0.0f;
        }
    std::sort(blocks, blocks + GRID * GRID, [](float a, float b) { return a > b; });
    double top = 0.0;
    for (int i = 0; i < SHARPEST_BLOCKS; i++) top += blocks[i];
    return (float)(1000.0 * top / SHARPEST_BLOCKS);
}

static void picture_signature(const float *plane, size_t w, size_t h, int8_t *signature)
{
    double means[GRID * GRID], all = 0.0;
    for (size_t r = 0; r < GRID; r++)
        for (size_t c = 0; c < GRID; c++) {
            means[r * GRID + c] = block_mean(plane, w, c * w / GRID, (c + 1) * w / GRID, r * h / GRID,
                                             (r + 1) * h / GRID);
            all += means[r * GRID + c];
        }
    all /= GRID * GRID;
    for (int i = 0; i < GRID * GRID; i++) {
        double v = round((means[i] - all) * 255.0); /* half away from zero */
        signature[i] = (int8_t)std::clamp(v, -128.0, 127.0);
    }
}

/* The face measure on the default develop of the preview. */
static void measure_eyes(const RAW_IMAGE *raw, const PIPE_IMAGE *base, CULL_INFO *info)
{
    if (!model_face_ready()) return;
    EDIT_PARAMS edit;
    edit_params_init(&edit);
    edit.quick_render = 1;
    PIPE_IMAGE *developed = pipe_develop_edit(raw, base, &edit, NULL);
    if (!developed) return;
    float openness = -1.0f;
    char error[256];
    if (model_face_measure(developed, &openness, NULL, error, sizeof error) == 0) {
        info->eye_openness = openness;
        info->faces_measured = 1;
    } else {
        q_log(LOG_WARNING, "cull: no eye measure for %s: %s", raw->path, error);
    }
    pipe_image_free(&developed);
}

int cull_analyse(const char *path, CULL_INFO *info, char *message, size_t message_size)
{
    if (message && message_size) message[0] = '\0';
    if (info) memset(info, 0, sizeof *info);
    if (!path || !info) return -1;
    info->eye_openness = -1.0f;
    PIPE_IMAGE *base = NULL;
    RAW_IMAGE *raw = img_open_binned(path, CULL_PREVIEW, &base, message, message_size);
    float *plane = NULL;
    int rc = -1;
    if (!raw || !base || base->width < CULL_MIN_SIDE || base->height < CULL_MIN_SIDE) {
        if (message && message_size && !message[0]) snprintf(message, message_size, "could not be opened");
        goto done;
    }
    {
        const size_t w = base->width, h = base->height;
        q_calloc(plane, float, w * h);
        if (!plane) goto done;
        for (size_t i = 0; i < w * h; i++) {
            const float *p = base->rgb + i * 3;
            float y = 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
            plane[i] = pipe_output_srgb_encode(std::clamp(y, 0.0f, 1.0f));
        }
        info->hash = picture_hash(plane, w, h);
        info->sharpness = picture_sharpness(plane, w, h);
        picture_signature(plane, w, h, info->signature);
        measure_eyes(raw, base, info);
        rc = 0;
    }
done:
    free(plane);
    pipe_image_free(&base);
    raw_image_free(&raw);
    return rc;
}

int cull_hash_distance(uint64_t a, uint64_t b)
{
    return __builtin_popcountll(a ^ b);
}

float cull_signature_distance(const CULL_INFO *a, const CULL_INFO *b)
{
    if (!a || !b) return 255.0f;
    int sum = 0;
    for (int i = 0; i < CULL_SIGNATURE_SIZE; i++) sum += abs((int)a->signature[i] - (int)b->signature[i]);
    return (float)sum / CULL_SIGNATURE_SIZE;
}

// ---- grouping ----

/* Union-find over item indices; the smaller index stays the root. */
static size_t find_root(size_t *parent, size_t i)
{
    size_t root = i;
    while (parent[root] != root) root = parent[root];
    while (parent[i] != root) {
        size_t next = parent[i];
        parent[i] = root;
        i = next;
    }
    return root;
}

static void join(size_t *parent, size_t a, size_t b)
{
    a = find_root(parent, a);
    b = find_root(parent, b);
    if (a == b) return;
    if (a < b)
        parent[b] = a;
    else
        parent[a] = b;
}

/* The first index from `from` on (below n) whose hash is a duplicate's
 * distance from hash, or n. This loop runs for every pair of frames: on a
 * processor with a bit-count instruction it uses it (chosen at run time,
 * so the build runs anywhere). */
typedef size_t (*NEXT_CLOSE_FN)(const uint64_t *hashes, size_t from, size_t n, uint64_t hash);

static size_t next_close_plain(const uint64_t *hashes, size_t from, size_t n, uint64_t hash)
{
    for (size_t b = from; b < n; b++)
        if (__builtin_popcountll(hash ^ hashes[b]) <= DUPLICATE_BITS) return b;
    return n;
}

__attribute__((target("popcnt"))) static size_t next_close_popcnt(const uint64_t *hashes, size_t from, size_t n,
                                                                  uint64_t hash)
{
    for (size_t b = from; b < n; b++)
        if (__builtin_popcountll(hash ^ hashes[b]) <= DUPLICATE_BITS) return b;
    return n;
}

int cull_group(CULL_ITEM *items, size_t count, CULL_GROUP **groups, size_t *group_count)
{
    if (groups) *groups = NULL;
    if (group_count) *group_count = 0;
    if (!groups || !group_count) return -1;
    if (!items || !count) return 0;

    size_t *parent = NULL, *order = NULL, *members = NULL, *which = NULL;
    uint64_t *hashes = NULL;
    int32_t *number = NULL;
    uint8_t *burst = NULL;
    CULL_GROUP *out = NULL;
    size_t numbered = 0, analysed = 0;
    NEXT_CLOSE_FN next_close = next_close_plain;
    int rc = -1;
    q_calloc(parent, size_t, count);
    q_calloc(order, size_t, count);
    q_calloc(members, size_t, count);
    q_calloc(number, int32_t, count);
    q_calloc(burst, uint8_t, count);
    q_calloc(which, size_t, count);
    q_calloc(hashes, uint64_t, count);
    if (!parent || !order || !members || !number || !burst || !which || !hashes) goto failed;

    for (size_t i = 0; i < count; i++) {
        CULL_ITEM &it = items[i];
        it.group = -1;
        it.best = 0;
        it.soft = 0;
        it.relative_sharpness = 1.0f;
        it.eyes_closed = it.analysed && it.info.faces_measured && it.info.eye_openness >= 0.0f &&
                         it.info.eye_openness < CULL_EYES_CLOSED;
        parent[i] = i;
        order[i] = i;
        number[i] = -1;
    }
    std::stable_sort(order, order + count, [items](size_t a, size_t b) {
        if (items[a].captured != items[b].captured) return items[a].captured < items[b].captured;
        return items[a].id < items[b].id;
    });

    /* Bursts: neighbours in time. */
    for (size_t k = 0; k + 1 < count; k++) {
        const CULL_ITEM &a = items[order[k]], &b = items[order[k + 1]];
        if (!a.analysed || !b.analysed || a.captured <= 0 || b.captured <= 0) continue;
        if (b.captured - a.captured > BURST_SECONDS) continue;
        if (cull_hash_distance(a.info.hash, b.info.hash) > BURST_BITS ||
            cull_signature_distance(&a.info, &b.info) > BURST_SIGNATURE)
            continue;
        join(parent, order[k], order[k + 1]);
        burst[order[k]] = burst[order[k + 1]] = 1;
    }
    /* Duplicates: every pair, whatever the times. The hashes of the
     * analysed frames sit packed together so that the pair loop stays in
     * the cache; signatures are compared only for close hashes. */
    for (size_t i = 0; i < count; i++)
        if (items[i].analysed) {
            hashes[analysed] = items[i].info.hash;
            which[analysed++] = i;
        }
    next_close = __builtin_cpu_supports("popcnt") ? next_close_popcnt : next_close_plain;
    for (size_t a = 0; a < analysed; a++) {
        for (size_t b = next_close(hashes, a + 1, analysed, hashes[a]); b < analysed;
             b = next_close(hashes, b + 1, analysed, hashes[a])) {
            if (cull_signature_distance(&items[which[a]].info, &items[which[b]].info) > DUPLICATE_SIGNATURE)
                continue;
            join(parent, which[a], which[b]);
        }
    }

    /* Numbers by the earliest member in time; sets of one are no group. */
    for (size_t i = 0; i < count; i++)
        if (items[i].analysed) members[find_root(parent, i)]++;
    for (size_t k = 0; k < count; k++) {
        size_t i = order[k];
        if (!items[i].analysed) continue;
        size_t root = find_root(parent, i);
        if (number[root] < 0 && members[root] >= 2) number[root] = (int32_t)numbered++;
    }
    if (numbered) {
        out = static_cast<CULL_GROUP *>(calloc(numbered, sizeof(CULL_GROUP)));
        if (!out) goto failed;
    }
    for (size_t i = 0; i < count; i++) {
        CULL_ITEM &it = items[i];
        if (!it.analysed) continue;
        int32_t g = number[find_root(parent, i)];
        if (g < 0) continue;
        CULL_GROUP &group = out[g];
        it.group = g;
        if (group.count == 0 || it.info.sharpness > items[group.best].info.sharpness) group.best = (int32_t)i;
        if (it.captured != 0 && (group.first_captured == 0 || it.captured < group.first_captured))
            group.first_captured = it.captured;
        if (burst[i]) group.burst = 1;
        group.count++;
    }
    for (size_t g = 0; g < numbered; g++) items[out[g].best].best = 1;
    for (size_t i = 0; i < count; i++) {
        CULL_ITEM &it = items[i];
        if (!it.analysed || it.group < 0) continue;
        float b = items[out[it.group].best].info.sharpness;
        if (b > 0.0f) {
            it.relative_sharpness = it.info.sharpness / b;
            it.soft = it.relative_sharpness < SOFT_SHARE;
        }
    }
    *groups = out;
    *group_count = numbered;
    rc = 0;
    goto done;
failed:
    q_log(LOG_ERR, "cull: out of memory grouping %zu frames", count);
    free(out);
done:
    free(parent);
    free(order);
    free(members);
    free(number);
    free(burst);
    free(which);
    free(hashes);
    return rc;
}
