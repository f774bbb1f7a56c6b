/* Helpers of the stacker's tests: images and planes painted from a
 * function, a band-limited test scene, little-endian TIFF files (float or
 * 8-bit, optionally Deflate-compressed) and FITS files written by Debian's
 * python3 with astropy. */
#ifndef STACK_TEST_UTIL_H
#define STACK_TEST_UTIL_H

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "image_builder.h"
#include "pipe/pipe_image.h"
#include "q_parallel.h"
#include "stack/stack.h"
#include "test_support.h"

namespace stk {

/* A new image whose channel c of pixel (x, y) is f(x, y, c). */
inline PIPE_IMAGE *image_of(uint32_t w, uint32_t h, const std::function<float(int, int, int)> &f)
{
    PIPE_IMAGE *img = pipe_image_new(w, h);
    if (!img) return nullptr;
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++)
            for (int c = 0; c < 3; c++) img->rgb[((size_t)y * w + x) * 3 + c] = f((int)x, (int)y, c);
    return img;
}

/* A new plane whose value at (x, y) is f(x, y). */
inline STACK_PLANE *plane_of(uint32_t w, uint32_t h, const std::function<float(int, int)> &f)
{
    STACK_PLANE *p = stack_plane_new(w, h);
    if (!p) return nullptr;
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) p->v[(size_t)y * w + x] = f((int)x, (int)y);
    return p;
}

/* A deterministic pseudo-random generator (SplitMix64) and a normal draw. */
struct Rng {
    uint64_t s;
    explicit Rng(uint64_t seed) : s(seed) {}
    uint64_t next()
    {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double uniform() { return (next() >> 11) * (1.0 / 9007199254740992.0); }
    double normal()
    {
        double u1 = uniform(), u2 = uniform();
        if (u1 < 1e-300) u1 = 1e-300;
        return sqrt(-2.0 * log(u1)) * cos(2.0 * M_PI * u2);
    }
};

/* A band-limited scene: a faint sky with slow waves, soft blobs of several
 * sizes and Gaussian stars (sigma 1.3..2.2 px), all below 0.9. It is
 * analytic, so any frame of it can be rendered at any position without
 * resampling. */
struct Scene {
    struct Blob {
        double x, y, a, s;
    };
    std::vector<Blob> blobs;
    /* density: stars per 10,000 pixels of a w x h field; their peaks lie
     * between low and low + span above the sky */
    explicit Scene(uint64_t seed, double w, double h, double density = 45.0, double low = 0.08, double span = 0.35)
    {
        Rng r(seed);
        const int stars = (int)(w * h * density / 10000.0);
        for (int i = 0; i < stars; i++)
            blobs.push_back({r.uniform() * w, r.uniform() * h, low + span * r.uniform(), 1.3 + 0.9 * r.uniform()});
        const int clouds = 4 + (int)(w * h / 4000.0);
        for (int i = 0; i < clouds; i++)
            blobs.push_back({r.uniform() * w, r.uniform() * h, 0.05 + 0.06 * r.uniform(), 6.0 + 10.0 * r.uniform()});
    }
    static double sky(double x, double y) { return 0.06 + 0.02 * sin(x / 37.0) * cos(y / 29.0); }
    double at(double x, double y) const
    {
        double v = sky(x, y);
        for (const Blob &b : blobs) {
            const double dx = x - b.x, dy = y - b.y, r2 = dx * dx + dy * dy;
            if (r2 < 64.0 * b.s * b.s) v += b.a * exp(-r2 / (2.0 * b.s * b.s));
        }
        return v > 0.9 ? 0.9 : v;
    }
    /* A w x h frame whose pixel (x, y) shows the scene at a(x, y), for a
     * turn and shift a (no scale): distances are kept, so every blob is
     * splatted at its own place in the frame. */
    std::vector<float> render(uint32_t w, uint32_t h, const STACK_XFORM &a) const
    {
        std::vector<double> v((size_t)w * h);
        for (uint32_t y = 0; y < h; y++)
            for (uint32_t x = 0; x < w; x++) {
                double u, t;
                stack_xform_apply(&a, x, y, &u, &t);
                v[(size_t)y * w + x] = sky(u, t);
            }
        STACK_XFORM inv;
        stack_xform_invert(&a, &inv);
        for (const Blob &b : blobs) {
            double px, py;
            stack_xform_apply(&inv, b.x, b.y, &px, &py);
            const double reach = 8.0 * b.s;
            const long x0 = std::max(0L, (long)floor(px - reach)), x1 = std::min((long)w - 1, (long)ceil(px + reach));
            const long y0 = std::max(0L, (long)floor(py - reach)), y1 = std::min((long)h - 1, (long)ceil(py + reach));
            for (long y = y0; y <= y1; y++)
                for (long x = x0; x <= x1; x++) {
                    const double dx = x - px, dy = y - py, r2 = dx * dx + dy * dy;
                    if (r2 < 64.0 * b.s * b.s) v[(size_t)y * w + x] += b.a * exp(-r2 / (2.0 * b.s * b.s));
                }
        }
        std::vector<float> out(v.size());
        for (size_t i = 0; i < v.size(); i++) out[i] = (float)(v[i] > 0.9 ? 0.9 : v[i]);
        return out;
    }
};

/* A turn by degrees about (cx, cy) followed by a shift: frame coordinates
 * to scene coordinates. */
inline STACK_XFORM turn_about(double degrees, double cx, double cy, double sx, double sy)
{
    const double t = degrees * M_PI / 180.0, c = cos(t), s = sin(t);
    return STACK_XFORM{c, -s, s, c, cx - (c * cx - s * cy) + sx, cy - (s * cx + c * cy) + sy};
}

/* A grey image of a plane's values. */
inline PIPE_IMAGE *grey_image(uint32_t w, uint32_t h, const std::vector<float> &v)
{
    return image_of(w, h, [&](int x, int y, int) { return v[(size_t)y * w + x]; });
}

// ---- TIFF ----

/* A little-endian TIFF of w x h pixels with samples (1 or 3) per pixel
 * and bits (8 or 32, float) per sample, from the sample bytes as stored;
 * one strip, Deflate-compressed when deflate is set. */
inline std::string tiff_of_samples(uint32_t w, uint32_t h, uint32_t samples, std::string data, int bits,
                                   bool deflate = false)
{
    if (deflate) {
        uLongf len = compressBound((uLong)data.size());
        std::string packed(len, '\0');
        compress2((Bytef *)&packed[0], &len, (const Bytef *)data.data(), (uLong)data.size(), 6);
        packed.resize(len);
        data = packed;
    }
    imgb::TiffBuilder t;
    int blob = t.add_blob(data);
    t.longs(0, 256, {w});
    t.longs(0, 257, {h});
    std::vector<uint32_t> b(samples, (uint32_t)bits);
    t.shorts(0, 258, b);
    t.shorts(0, 259, {deflate ? 8u : 1u});
    t.shorts(0, 262, {samples == 3 ? 2u : 1u});
    t.blob_pointer(0, 273, blob);
    t.shorts(0, 277, {samples});
    t.longs(0, 278, {h});
    t.longs(0, 279, {(uint32_t)data.size()});
    if (bits == 32) t.shorts(0, 339, std::vector<uint32_t>(samples, 3u));
    return t.build();
}

/* The same from values: 32-bit floats as they are, or 8-bit bytes of the
 * values times 255, rounded. */
inline std::string tiff_bytes(uint32_t w, uint32_t h, uint32_t samples, const std::vector<float> &values, int bits,
                              bool deflate = false)
{
    std::string data;
    if (bits == 32) {
        data.resize(values.size() * 4);
        memcpy(&data[0], values.data(), data.size());
    } else {
        data.resize(values.size());
        for (size_t i = 0; i < values.size(); i++) {
            float v = values[i] < 0 ? 0 : values[i] > 1 ? 1 : values[i];
            data[i] = (char)(uint8_t)lrintf(v * 255.0f);
        }
    }
    return tiff_of_samples(w, h, samples, data, bits, deflate);
}

// ---- FITS through astropy ----

/* Runs Debian's python3 on a script with arguments; true when it exits 0. */
inline bool run_python(const std::string &script, const std::vector<std::string> &args)
{
    std::string file = test_home() + "/fixture.py";
    if (!test_write_file(file, script)) return false;
    std::vector<std::string> argv = {"/usr/bin/python3", file};
    argv.insert(argv.end(), args.begin(), args.end());
    return test_wait_exit(test_spawn(argv, -1, -1, -1)) == 0;
}

/* Runs siril-cli on a script in folder with HOME and its XDG folders in
 * home, its output into the file log; its exit code, -1 when it could not
 * run. */
inline int run_siril(const std::string &folder, const std::string &home, const std::string &script,
                     const std::string &log)
{
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int pid = out < 0 || null < 0 ? -1
                                        : test_spawn({"/usr/bin/siril-cli", "-d", folder, "-s", script}, null, out,
                                                     out, "",
                                                     {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config",
                                                      "XDG_DATA_HOME=" + home + "/.local/share"});
    for (int fd : {out, null})
        if (fd >= 0) close(fd);
    return test_wait_exit(pid);
}

/* Writes raw little-endian floats (rows top first) for a fixture script. */
inline bool write_floats(const std::string &path, const std::vector<float> &v)
{
    return test_write_file(path, std::string((const char *)v.data(), v.size() * sizeof(float)));
}

/* A one-plane FITS of w x h from values (row 0 the top) through astropy:
 * BITPIX 16 unsigned counts (values taken as counts) with the cards given
 * ("KEY=value", strings quoted by the caller), or 32-bit float for bitpix
 * -32. astropy stores row 0 first, the FITS bottom row. */
inline bool fits_plane(const std::string &path, uint32_t w, uint32_t h, const std::vector<float> &values, int bitpix,
                       const std::vector<std::string> &cards = {})
{
    std::string raw = path + ".f32";
    if (!write_floats(raw, values)) return false;
    static const char *script = R"(import sys
import numpy as np
from astropy.io import fits
path, raw, w, h, bitpix = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
v = np.fromfile(raw, dtype='<f4').reshape(h, w)
if bitpix == 16:
    hdu = fits.PrimaryHDU(np.round(v).astype(np.uint16))
else:
    hdu = fits.PrimaryHDU(v.astype(np.float32))
for card in sys.argv[6:]:
    key, value = card.split('=', 1)
    hdu.header[key] = value.strip("'") if value.startswith("'") else int(value)
hdu.writeto(path, overwrite=True)
)";
    std::vector<std::string> args = {path, raw, std::to_string(w), std::to_string(h), std::to_string(bitpix)};
    args.insert(args.end(), cards.begin(), cards.end());
    bool ok = run_python(script, args);
    unlink(raw.c_str());
    return ok;
}

/* Sets the parallel loop's processor count for a scope (0: the machine). */
struct Processors {
    explicit Processors(int n) { _q_parallel_set_processors(n); }
    ~Processors() { _q_parallel_set_processors(0); }
};

/* Bitwise equality of two images. */
inline bool same_pixels(const PIPE_IMAGE *a, const PIPE_IMAGE *b)
{
    return a && b && a->width == b->width && a->height == b->height &&
           memcmp(a->rgb, b->rgb, (size_t)a->width * a->height * 3 * sizeof(float)) == 0;
}

} // namespace stk

#endif
