/* Helpers of the calibration tests: small sensor frames made from a
 * function, a frame source over frames held in memory (with a hook that
 * sees every read), and masters made by hand. */
#ifndef CALIB_TEST_UTIL_H
#define CALIB_TEST_UTIL_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "raw/raw_image.h"
#include "stack/stack.h"

namespace calib {

const uint32_t RGGB = 0x94949494u; /* red 0, greens 1, blue 2 at (0,0) (0,1) (1,0) (1,1) */

/* A new RAW_IMAGE of w x h whose sensor value at (x, y) is f(x, y). */
inline RAW_IMAGE *frame_of(uint32_t w, uint32_t h, const std::function<double(uint32_t, uint32_t)> &f,
                           float shutter = 1.0f, float black = 0.0f, uint32_t filters = RGGB)
{
    RAW_IMAGE *raw = (RAW_IMAGE *)calloc(1, sizeof(RAW_IMAGE));
    raw->width = w;
    raw->height = h;
    raw->filters = filters;
    memcpy(raw->cfa_letters, "RGBG", 5);
    for (int c = 0; c < 4; c++) raw->black[c] = black;
    raw->white = 65535.0f;
    raw->shutter = shutter;
    raw->bayer = (uint16_t *)calloc((size_t)w * h, sizeof(uint16_t));
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
            double v = f(x, y);
            raw->bayer[(size_t)y * w + x] = (uint16_t)(v < 0 ? 0 : v > 65535 ? 65535 : v + 0.5);
        }
    return raw;
}

/* A copy of the fields a calibration reads, with its own sensor plane. */
inline RAW_IMAGE *copy_frame(const RAW_IMAGE *in)
{
    RAW_IMAGE *raw = (RAW_IMAGE *)calloc(1, sizeof(RAW_IMAGE));
    raw->width = in->width;
    raw->height = in->height;
    raw->filters = in->filters;
    raw->row_shift = in->row_shift;
    raw->col_shift = in->col_shift;
    memcpy(raw->cfa_letters, in->cfa_letters, sizeof(raw->cfa_letters));
    memcpy(raw->black, in->black, sizeof(raw->black));
    raw->white = in->white;
    raw->shutter = in->shutter;
    if (in->bayer) {
        raw->bayer = (uint16_t *)malloc((size_t)in->width * in->height * sizeof(uint16_t));
        memcpy(raw->bayer, in->bayer, (size_t)in->width * in->height * sizeof(uint16_t));
    }
    return raw;
}

/* Frames held in memory for a source; owns them. on_read (may be empty)
 * sees the index of every read. */
struct Frames {
    std::vector<RAW_IMAGE *> raws;
    std::function<void(size_t)> on_read;
    Frames() = default;
    Frames(const Frames &) = delete;
    Frames &operator=(const Frames &) = delete;
    ~Frames()
    {
        for (RAW_IMAGE *r : raws) raw_image_free(&r);
    }
    void add(RAW_IMAGE *raw) { raws.push_back(raw); }
};

inline PIPE_IMAGE *frames_read(STACK_SOURCE *, size_t, int *err, RAW_IMAGE **raw_out)
{
    if (raw_out) *raw_out = nullptr;
    *err = STACK_ERR_DECODE;
    return nullptr;
}

inline RAW_IMAGE *frames_read_raw(STACK_SOURCE *src, size_t index, int *err)
{
    Frames *f = (Frames *)src->data;
    if (f->on_read) f->on_read(index);
    if (!f->raws[index]) {
        *err = STACK_ERR_DECODE;
        return nullptr;
    }
    return copy_frame(f->raws[index]);
}

inline void frames_release(STACK_SOURCE *) {}

/* A source over the frames, which must outlive it. */
inline STACK_SOURCE *source_of(Frames &frames)
{
    static const STACK_SOURCE_OPS ops = {frames_read, frames_read_raw, frames_release};
    return stack_source_new(&ops, frames.raws.size(), &frames);
}

/* A master of w x h whose value at (x, y) is f(x, y). */
inline STACK_MASTER master_of(uint32_t w, uint32_t h, const std::function<float(uint32_t, uint32_t)> &f,
                              float exposure = 1.0f, uint32_t filters = RGGB)
{
    STACK_MASTER m = {};
    m.width = w;
    m.height = h;
    m.filters = filters;
    m.exposure = exposure;
    m.frames = 1;
    m.v = (float *)malloc((size_t)w * h * sizeof(float));
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) m.v[(size_t)y * w + x] = f(x, y);
    return m;
}

inline float at(const STACK_MASTER &m, uint32_t x, uint32_t y)
{
    return m.v[(size_t)y * m.width + x];
}

inline uint16_t at(const RAW_IMAGE *r, uint32_t x, uint32_t y)
{
    return r->bayer[(size_t)y * r->width + x];
}

} // namespace calib

#endif
