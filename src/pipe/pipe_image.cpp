/* pipe_image: making, freeing and scaling PIPE_IMAGE, and row work over the
 * parallel loop.
 *
 * Sections: sizes, planes, life cycle, row work, box reduction, resampling.
 * Row work runs on the caller and the parallel loop's threads; everything
 * else on the calling thread alone. Nothing here changes a source image. */
#include "pipe_image.h"
#include "pipe_int.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

#include "q_common.h"
#include "q_room.h"
#include "q_parallel.h"

// ---- sizes ----

uint64_t pipe_image_bytes(uint32_t width, uint32_t height)
{
    /* width * height fits in 64 bits; the factor 12 may not. */
    uint64_t sites = (uint64_t)width * (uint64_t)height;
    uint64_t bytes;
    if (__builtin_mul_overflow(sites, (uint64_t)12, &bytes)) return UINT64_MAX;
    return bytes;
}

/* Floats of a width x height x 3 buffer, or SIZE_MAX when that many cannot
 * be addressed: calloc then refuses it, so the failure is logged by the
 * allocation macro like any other instead of wrapping to a small size. */
static size_t pixel_floats(uint32_t width, uint32_t height)
{
    uint64_t bytes = pipe_image_bytes(width, height);
    if (bytes == UINT64_MAX || bytes > (uint64_t)SIZE_MAX) return SIZE_MAX;
    return (size_t)(bytes / sizeof(float));
}

uint32_t pipe_reduce_factor(uint32_t width, uint32_t height, uint32_t max_width, uint32_t max_height)
{
    if (!max_width && !max_height) return 1;
    for (uint32_t n = 1; n <= 64; n++) {
        if (max_width && width / n > max_width) continue;
        if (max_height && height / n > max_height) continue;
        return n;
    }
    return 65;
}

// ---- planes ----

/* Every block carries a header just before its first float: where the
 * block's memory starts and how long its mapping is (0: from the C heap).
 * A mapped block's floats start on a 2 MiB boundary and its header lies in
 * the page before, outside the range marked for huge pages. */
#define PLANE_HUGE (2u << 20)         /* huge page size and alignment */
#define PLANE_MAPPED_FROM (4u << 20)  /* blocks this large or larger are mapped */
#define PLANE_MAGIC 0x504c414e45u     /* "PLANE" */

struct PLANE_HEADER {
    uint64_t magic;
    void *base;   /* start of the allocation or mapping */
    size_t mapped; /* bytes mapped from base, 0 for the heap */
    uint64_t pad[5]; /* 64 bytes: the floats after it stay aligned */
};

static float *plane_new(size_t bytes);

float *pipe_plane_new(size_t count)
{
    if (count > (SIZE_MAX - PLANE_HUGE * 2) / sizeof(float)) return NULL;
    const size_t bytes = count * sizeof(float);
    /* under a bound on the addresses the libraries keep their room */
    if (!q_room_take(bytes)) return NULL;
    float *plane = plane_new(bytes);
    q_room_give(bytes);
    return plane;
}

/* A plane of bytes on the heap, or mapped on huge-page bounds when large. */
static float *plane_new(size_t bytes)
{
    if (bytes < PLANE_MAPPED_FROM) {
        void *base = calloc(1, bytes + sizeof(PLANE_HEADER));
        if (!base) return NULL;
        PLANE_HEADER *h = (PLANE_HEADER *)base;
        h->magic = PLANE_MAGIC;
        h->base = base;
        h->mapped = 0;
        return (float *)(h + 1);
    }
    /* One huge page more than needed: room for the header page before the
     * aligned start, whatever address the mapping gets. */
    const size_t body = (bytes + PLANE_HUGE - 1) / PLANE_HUGE * PLANE_HUGE;
    const size_t length = body + PLANE_HUGE;
    char *map = (char *)mmap(NULL, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) return NULL;
    const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
    uintptr_t start = ((uintptr_t)map + page + PLANE_HUGE - 1) / PLANE_HUGE * PLANE_HUGE;
    /* give back what lies before the header page and after the body */
    char *keep = (char *)(start - page);
    if (keep > map) munmap(map, (size_t)(keep - map));
    char *end = (char *)start + body;
    if (end < map + length) munmap(end, (size_t)(map + length - end));
#ifdef MADV_HUGEPAGE
    madvise((void *)start, body, MADV_HUGEPAGE); /* a hint: without it, plain pages */
#endif
    PLANE_HEADER *h = (PLANE_HEADER *)start - 1;
    h->magic = PLANE_MAGIC;
    h->base = keep;
    h->mapped = (size_t)(end - keep);
    return (float *)start;
}

void pipe_plane_free(float *plane)
{
    if (!plane) return;
    PLANE_HEADER *h = (PLANE_HEADER *)plane - 1;
    if (h->magic != PLANE_MAGIC) {
        q_log(LOG_CRIT, "pipe_plane_free: %p is not a plane, not freed", (void *)plane);
        return;
    }
    h->magic = 0;
    if (h->mapped)
        munmap(h->base, h->mapped);
    else
        free(h->base);
}

float *pipe_plane_new_logged(size_t count, const char *name)
{
    errno = 0;
    float *p = pipe_plane_new(count);
    if (!p)
        q_log(LOG_ERR, "( %s *)calloc( %zu , sizeof( %s ) ) %s at line %d of %s", name, count, "float",
              errno ? strerror(errno) : "malloc error", __LINE__, __FILE__);
    return p;
}

// ---- life cycle ----

PIPE_IMAGE *pipe_image_new(uint32_t width, uint32_t height)
{
    if (!width || !height) {
        q_log(LOG_ERR, "refusing a %ux%u image", width, height);
        return NULL;
    }
    if ((uint64_t)width * height > PIPE_IMAGE_MAX_PIXELS) {
        q_log(LOG_ERR, "refusing a %ux%u image: more than the %llu pixels an image may have", width, height,
              (unsigned long long)PIPE_IMAGE_MAX_PIXELS);
        return NULL;
    }
    PIPE_IMAGE *img = NULL;
    q_calloc(img, PIPE_IMAGE, 1);
    if (!img) return NULL;
    img->width = width;
    img->height = height;
    img->wb[0] = img->wb[1] = img->wb[2] = 1.0f;
    size_t count = pixel_floats(width, height);
    img->rgb = pipe_plane_new_logged(count, "img->rgb");
    if (!img->rgb) {
        uint64_t bytes = pipe_image_bytes(width, height);
        q_log(LOG_ERR, "cannot allocate %zu bytes for a %ux%u image",
              bytes > (uint64_t)SIZE_MAX ? SIZE_MAX : (size_t)bytes, width, height);
        free(img);
        return NULL;
    }
    return img;
}

void pipe_image_free(PIPE_IMAGE **image)
{
    if (!image || !*image) return;
    pipe_plane_free((*image)->rgb);
    free(*image);
    *image = NULL;
}

// ---- row work ----

struct ROWS_JOB {
    PIPE_IMAGE *image;
    PIPE_ROWS_FN fn;
    void *user;
    std::atomic<int> failed; /* set by any failing slice, read after the loop */
};

static void for_rows_part(uint64_t begin, uint64_t end, void *user)
{
    ROWS_JOB *job = (ROWS_JOB *)user;
    PIPE_IMAGE view = *job->image;
    view.height = (uint32_t)(end - begin);
    view.rgb = job->image->rgb + (size_t)begin * job->image->width * 3;
    if (job->fn(&view, job->user) != 0) job->failed.store(1, std::memory_order_relaxed);
}

int pipe_image_for_rows(PIPE_IMAGE *image, PIPE_ROWS_FN fn, void *user)
{
    q_check(image, return -1);
    q_check(image->rgb, return -1);
    q_check(fn, return -1);
    ROWS_JOB job;
    job.image = image;
    job.fn = fn;
    job.user = user;
    job.failed.store(0);
    q_parallel_for_chunks(0, image->height, PIPE_ROWS_GRAIN, for_rows_part, &job);
    return job.failed.load() ? -1 : 0;
}

// ---- box reduction ----

void pipe_box_reduce_rows(const PIPE_IMAGE *src, uint32_t n, float *out, uint32_t ow, uint64_t y0, uint64_t y1)
{
    const float inv = 1.0f / (float)(n * n);
    const size_t sw = src->width;
    for (uint64_t y = y0; y < y1; y++) {
        float *o = out + (size_t)y * ow * 3;
        for (uint32_t x = 0; x < ow; x++) {
            float s[3] = {0.0f, 0.0f, 0.0f};
            for (uint32_t dy = 0; dy < n; dy++) {
                const float *p = src->rgb + (((size_t)y * n + dy) * sw + (size_t)x * n) * 3;
                for (uint32_t dx = 0; dx < n; dx++, p += 3) {
                    s[0] += p[0];
                    s[1] += p[1];
                    s[2] += p[2];
                }
            }
            o[x * 3 + 0] = s[0] * inv;
            o[x * 3 + 1] = s[1] * inv;
            o[x * 3 + 2] = s[2] * inv;
        }
    }
}

PIPE_IMAGE *pipe_image_reduce(const PIPE_IMAGE *src, uint32_t max_width, uint32_t max_height)
{
    q_check(src, return NULL);
    q_check(src->rgb, return NULL);
    uint32_t n = pipe_reduce_factor(src->width, src->height, max_width, max_height);
    if (src->width < n || src->height < n) n = 1;
    uint32_t ow = src->width / n, oh = src->height / n;
    PIPE_IMAGE *out = pipe_image_new(ow, oh);
    if (!out) return NULL;
    out->wb[0] = src->wb[0];
    out->wb[1] = src->wb[1];
    out->wb[2] = src->wb[2];
    pipe_box_reduce_rows(src, n, out->rgb, ow, 0, oh);
    return out;
}

// ---- resampling ----

/* One axis: for target index i, taps[i] source indices from first[i] with
 * weights[i * stride ..]. */
struct AXIS {
    uint32_t *first;
    uint32_t *taps;
    float *weights;
    uint32_t stride; /* most taps of any target index */
};

static void axis_free(AXIS *a)
{
    free(a->first);
    free(a->taps);
    free(a->weights);
    a->first = NULL;
    a->taps = NULL;
    a->weights = NULL;
}

/* Fills the table of an axis from src_size to dst_size; 0, or -1 when a
 * table cannot be allocated (not logged: the caller gives NULL quietly). */
static int axis_make(AXIS *a, uint32_t src_size, uint32_t dst_size)
{
    double s = (double)src_size / (double)dst_size;
    uint64_t stride = s > 1.0 ? (uint64_t)ceil(s) + 1 : 2;
    uint64_t cells;
    a->first = NULL;
    a->taps = NULL;
    a->weights = NULL;
    if (__builtin_mul_overflow(stride, (uint64_t)dst_size, &cells) || cells > SIZE_MAX / sizeof(float))
        return -1;
    a->stride = (uint32_t)stride;
    a->first = (uint32_t *)calloc(dst_size, sizeof(uint32_t));
    a->taps = (uint32_t *)calloc(dst_size, sizeof(uint32_t));
    a->weights = (float *)calloc((size_t)cells, sizeof(float));
    if (!a->first || !a->taps || !a->weights) {
        axis_free(a);
        return -1;
    }
    for (uint32_t i = 0; i < dst_size; i++) {
        float *w = a->weights + (size_t)i * stride;
        if (s > 1.0) {
            double lo = i * s, hi = (i + 1) * s;
            double first = floor(lo);
            double end = ceil(hi);
            if (end > src_size) end = src_size;
            uint32_t f = (uint32_t)first;
            uint32_t taps = (uint32_t)(end - first);
            if (taps > stride) taps = (uint32_t)stride;
            for (uint32_t t = 0; t < taps; t++) {
                double k = (double)f + t;
                double cover = fmin(k + 1.0, hi) - fmax(k, lo);
                w[t] = (float)(cover / s);
            }
            a->first[i] = f;
            a->taps[i] = taps;
        } else {
            double p = (i + 0.5) * s - 0.5;
            if (p < 0.0) p = 0.0;
            double k = floor(p);
            if (k + 1.0 < (double)src_size) {
                a->first[i] = (uint32_t)k;
                a->taps[i] = 2;
                w[0] = (float)(1.0 - (p - k));
                w[1] = (float)(p - k);
            } else {
                a->first[i] = src_size - 1;
                a->taps[i] = 1;
                w[0] = 1.0f;
            }
        }
    }
    return 0;
}

PIPE_IMAGE *pipe_image_resample(const PIPE_IMAGE *src, uint32_t width, uint32_t height)
{
    q_check(src, return NULL);
    q_check(src->rgb, return NULL);
    if (!width || !height || !src->width || !src->height) return NULL;
    AXIS ax, ay;
    PIPE_IMAGE *out = NULL;
    float *row = NULL;
    if (axis_make(&ax, src->width, width) != 0) return NULL;
    if (axis_make(&ay, src->height, height) != 0) {
        axis_free(&ax);
        return NULL;
    }
    out = pipe_image_new(width, height);
    if (out) row = (float *)calloc((size_t)width * 3, sizeof(float));
    if (!out || !row) {
        q_log(LOG_ERR, "pipe_image_resample: no memory for %ux%u", width, height);
        pipe_image_free(&out);
        goto done;
    }
    out->wb[0] = src->wb[0];
    out->wb[1] = src->wb[1];
    out->wb[2] = src->wb[2];
    for (uint32_t y = 0; y < height; y++) {
        float *o = out->rgb + (size_t)y * width * 3;
        const float *wy = ay.weights + (size_t)y * ay.stride;
        for (uint32_t ty = 0; ty < ay.taps[y]; ty++) {
            const float *s = src->rgb + (size_t)(ay.first[y] + ty) * src->width * 3;
            for (uint32_t x = 0; x < width; x++) {
                const float *wx = ax.weights + (size_t)x * ax.stride;
                const float *p = s + (size_t)ax.first[x] * 3;
                float r = 0.0f, g = 0.0f, b = 0.0f;
                for (uint32_t tx = 0; tx < ax.taps[x]; tx++, p += 3) {
                    r += p[0] * wx[tx];
                    g += p[1] * wx[tx];
                    b += p[2] * wx[tx];
                }
                row[x * 3 + 0] = r;
                row[x * 3 + 1] = g;
                row[x * 3 + 2] = b;
            }
            const float v = wy[ty];
            for (size_t k = 0; k < (size_t)width * 3; k++) o[k] += row[k] * v;
        }
    }
done:
    free(row);
    axis_free(&ax);
    axis_free(&ay);
    return out;
}
