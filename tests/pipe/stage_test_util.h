/* Helpers shared by the stage tests: small synthetic images, a check that a
 * stage gives the same bits on one thread and on many, and a counter of
 * heap allocations (through the sanitizer's allocation hooks). */
#ifndef STAGE_TEST_UTIL_H
#define STAGE_TEST_UTIL_H

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>

#include "edit/edit_params.h"
#include "pipe/pipe_image.h"
#include "q_parallel.h"

extern "C" __attribute__((weak)) int
__sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *, size_t),
                                          void (*free_hook)(const volatile void *));

namespace stage_test {

inline float *at(PIPE_IMAGE *img, uint32_t x, uint32_t y)
{
    return img->rgb + ((size_t)y * img->width + x) * 3;
}

inline float luma(const float *p)
{
    return 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
}

/* An image whose every pixel is fn(x, y, rgb). */
inline PIPE_IMAGE *make(uint32_t w, uint32_t h, const std::function<void(uint32_t, uint32_t, float *)> &fn)
{
    PIPE_IMAGE *img = pipe_image_new(w, h);
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) fn(x, y, at(img, x, y));
    return img;
}

inline PIPE_IMAGE *flat(uint32_t w, uint32_t h, float r, float g, float b)
{
    return make(w, h, [&](uint32_t, uint32_t, float *p) { p[0] = r; p[1] = g; p[2] = b; });
}

/* Deterministic pseudo-random numbers in [0, 1). */
struct Lcg {
    uint64_t s;
    explicit Lcg(uint64_t seed) : s(seed) {}
    float next()
    {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return (float)((s >> 40) & 0xFFFFFF) / 16777216.0f;
    }
    /* Roughly normal, mean 0 and deviation 1 (sum of twelve uniforms). */
    float normal()
    {
        float t = 0.0f;
        for (int i = 0; i < 12; i++) t += next();
        return t - 6.0f;
    }
};

/* A textured colour scene: gradients, stripes, discs and noise. */
inline PIPE_IMAGE *scene(uint32_t w, uint32_t h, uint64_t seed = 7)
{
    Lcg rng(seed);
    return make(w, h, [&](uint32_t x, uint32_t y, float *p) {
        float fx = (float)x / w, fy = (float)y / h;
        float stripes = ((x / 5 + y / 7) & 1) ? 0.15f : 0.0f;
        float dx = fx - 0.6f, dy = fy - 0.4f;
        float disc = dx * dx + dy * dy < 0.04f ? 0.5f : 0.0f;
        p[0] = 0.05f + 0.6f * fx + stripes + 0.02f * rng.normal();
        p[1] = 0.1f + 0.4f * fy + disc + 0.02f * rng.normal();
        p[2] = 0.3f * (1.0f - fx) + 0.5f * disc * fy + 0.02f * rng.normal();
    });
}

inline PIPE_IMAGE *copy(const PIPE_IMAGE *src)
{
    PIPE_IMAGE *img = pipe_image_new(src->width, src->height);
    memcpy(img->rgb, src->rgb, (size_t)src->width * src->height * 3 * sizeof(float));
    memcpy(img->wb, src->wb, sizeof(img->wb));
    return img;
}

inline bool same_bits(const PIPE_IMAGE *a, const PIPE_IMAGE *b)
{
    return a->width == b->width && a->height == b->height &&
           memcmp(a->rgb, b->rgb, (size_t)a->width * a->height * 3 * sizeof(float)) == 0;
}

/* Runs stage on two copies of src, once as on a machine of one processor
 * and once with eight; expects the same result code and the same bits, and
 * that the stage changed something (so the check is not vacuous). */
inline void expect_thread_independent(const PIPE_IMAGE *src, const std::function<int(PIPE_IMAGE *)> &stage)
{
    PIPE_IMAGE *one = copy(src), *many = copy(src);
    _q_parallel_set_processors(1);
    int rc1 = stage(one);
    _q_parallel_set_processors(8);
    int rc8 = stage(many);
    _q_parallel_set_processors(0);
    EXPECT_EQ(rc1, 0);
    EXPECT_EQ(rc8, 0);
    EXPECT_TRUE(same_bits(one, many)) << "results differ between 1 and 8 processors";
    EXPECT_FALSE(same_bits(one, src)) << "the stage changed nothing";
    pipe_image_free(&one);
    pipe_image_free(&many);
}

inline std::atomic<long> &alloc_count()
{
    static std::atomic<long> n{0};
    return n;
}

inline std::atomic<size_t> &alloc_largest()
{
    static std::atomic<size_t> n{0};
    return n;
}

inline void count_malloc(const volatile void *, size_t size)
{
    alloc_count().fetch_add(1);
    size_t old = alloc_largest().load();
    while (size > old && !alloc_largest().compare_exchange_weak(old, size)) {
    }
}

inline void count_free(const volatile void *) {}

/* True once the allocation hooks are in (only under the sanitizers). */
inline bool alloc_hooks_ready()
{
    static int ready = __sanitizer_install_malloc_and_free_hooks
                           ? __sanitizer_install_malloc_and_free_hooks(count_malloc, count_free) != 0
                           : 0;
    return ready != 0;
}

/* The largest single heap allocation made while fn runs. */
inline size_t largest_allocation_during(const std::function<void()> &fn)
{
    alloc_largest().store(0);
    fn();
    return alloc_largest().load();
}

/* Heap allocations made while fn runs. */
inline long allocations_during(const std::function<void()> &fn)
{
    long before = alloc_count().load();
    fn();
    return alloc_count().load() - before;
}

/* A default edit on the heap (the record is large). */
struct EditBox {
    std::unique_ptr<EDIT_PARAMS> e;
    EditBox() : e(new EDIT_PARAMS) { edit_params_init(e.get()); }
    EDIT_PARAMS *operator->() { return e.get(); }
    EDIT_PARAMS *get() { return e.get(); }
};

} // namespace stage_test

#endif
