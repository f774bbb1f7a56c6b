/* Helpers of the tests of the stacking modes and runs: a source over
 * frames in memory that counts its reads, watches the progress word and
 * can set the stop word after a number of reads; a planet with craters and
 * a textured surface to render frames of; Gaussian blur; 16-bit TIFF
 * files; and running an outside program with its output captured. */
#ifndef STACK_MODES_UTIL_H
#define STACK_MODES_UTIL_H

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "stack/stack.h"
#include "stack_test_util.h"
#include "test_support.h"

namespace stm {

/* Frames in memory behind a source that counts developed reads, writes
 * down the progress word at every read, and sets *stop once stop_after
 * reads were made (0: never). */
struct Watched {
    std::vector<PIPE_IMAGE *> frames;
    size_t reads = 0;
    size_t stop_after = 0;
    int *stop = nullptr;
    const int *progress = nullptr;
    std::vector<int> seen; /* the progress word at each read */
    STACK_SOURCE *src = nullptr;

    static PIPE_IMAGE *read(STACK_SOURCE *s, size_t index, int *err, RAW_IMAGE **raw_out)
    {
        Watched *w = (Watched *)s->data;
        w->reads++;
        if (w->progress) w->seen.push_back(*w->progress);
        if (w->stop && w->stop_after && w->reads >= w->stop_after) *w->stop = 1;
        if (raw_out) *raw_out = nullptr;
        const PIPE_IMAGE *f = w->frames[index];
        PIPE_IMAGE *copy = pipe_image_new(f->width, f->height);
        if (!copy) {
            *err = STACK_ERR_MEMORY;
            return nullptr;
        }
        memcpy(copy->rgb, f->rgb, (size_t)f->width * f->height * 3 * sizeof(float));
        memcpy(copy->wb, f->wb, sizeof copy->wb);
        return copy;
    }
    static RAW_IMAGE *read_raw(STACK_SOURCE *, size_t, int *err)
    {
        *err = STACK_ERR_NO_SENSOR;
        return nullptr;
    }
    static void release(STACK_SOURCE *) {}

    Watched() = default;
    Watched(const Watched &) = delete;
    ~Watched()
    {
        stack_source_free(&src);
        for (PIPE_IMAGE *&f : frames) pipe_image_free(&f);
    }
    /* The source over the frames added so far (made once). */
    STACK_SOURCE *source()
    {
        static const STACK_SOURCE_OPS ops = {read, read_raw, release};
        if (!src) src = stack_source_new(&ops, frames.size(), this);
        return src;
    }
    void add(uint32_t w, uint32_t h, const std::vector<float> &grey) { frames.push_back(stk::grey_image(w, h, grey)); }
};

/* Gaussian blur of a w x h plane with sigma (0: unchanged), edges
 * repeated. */
inline std::vector<float> gauss(const std::vector<float> &v, uint32_t w, uint32_t h, double sigma)
{
    if (sigma <= 0.0) return v;
    const int r = (int)ceil(3.0 * sigma);
    std::vector<double> k(2 * r + 1);
    double sum = 0;
    for (int i = -r; i <= r; i++) sum += k[i + r] = exp(-(double)i * i / (2 * sigma * sigma));
    for (double &x : k) x /= sum;
    std::vector<float> tmp(v.size()), out(v.size());
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
            double a = 0;
            for (int i = -r; i <= r; i++) a += k[i + r] * v[y * w + std::clamp((int)x + i, 0, (int)w - 1)];
            tmp[y * w + x] = (float)a;
        }
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
            double a = 0;
            for (int i = -r; i <= r; i++) a += k[i + r] * tmp[std::clamp((int)y + i, 0, (int)h - 1) * w + x];
            out[y * w + x] = (float)a;
        }
    return out;
}

/* A planet: a bright disc with a soft limb, bands and craters, on a dark
 * sky, with stars scattered over a square of half side field around it
 * when asked; analytic, so it renders at any position. */
struct Planet {
    double cx, cy, r, field;
    struct Crater {
        double x, y, s, depth;
    };
    std::vector<Crater> craters, stars;
    Planet(uint64_t seed, double cx_, double cy_, double r_, int star_count = 0, double field_ = 0)
        : cx(cx_), cy(cy_), r(r_), field(field_)
    {
        stk::Rng g(seed);
        for (int i = 0; i < (int)(r * r / 40); i++) {
            const double a = g.uniform() * 2 * M_PI, d = sqrt(g.uniform()) * r * 0.9;
            craters.push_back({cx + d * cos(a), cy + d * sin(a), 0.8 + 2.5 * g.uniform(), 0.15 + 0.25 * g.uniform()});
        }
        while ((int)stars.size() < star_count) {
            const double x = cx + (2 * g.uniform() - 1) * field, y = cy + (2 * g.uniform() - 1) * field;
            if (hypot(x - cx, y - cy) > r + 8) stars.push_back({x, y, 1.2 + 0.6 * g.uniform(), 0.4 + 0.5 * g.uniform()});
        }
    }
    double at(double x, double y) const
    {
        const double d = hypot(x - cx, y - cy);
        const double limb = 1.0 / (1.0 + exp((d - r) / 0.7));
        double v = 0.55 + 0.08 * sin((y - cy) / 3.1) + 0.05 * sin((x - cx) / 5.3 + (y - cy) / 7.7);
        for (const Crater &c : craters) {
            const double dx = x - c.x, dy = y - c.y, r2 = dx * dx + dy * dy;
            if (r2 < 25 * c.s * c.s) v -= c.depth * exp(-r2 / (2 * c.s * c.s));
        }
        double star = 0;
        for (const Crater &c : stars) {
            const double dx = x - c.x, dy = y - c.y, r2 = dx * dx + dy * dy;
            if (r2 < 25 * c.s * c.s) star += c.depth * exp(-r2 / (2 * c.s * c.s));
        }
        return 0.02 + limb * v + star;
    }
    /* A w x h frame: pixel (x, y) shows the planet at (x, y) + shift +
     * a smooth local displacement of amplitude wobble and phase phase.
     * The planet is computed once on a grid and read between its points
     * (bicubic), which keeps many frames cheap. */
    std::vector<float> render(uint32_t w, uint32_t h, double sx, double sy, double wobble = 0.0,
                              double phase = 0.0) const
    {
        if (!grid) {
            const double reach = std::max(r + 40.0, field + 20.0);
            gx0 = cx - reach;
            gy0 = cy - reach;
            const uint32_t side = (uint32_t)(2 * reach) + 1;
            grid = stk::image_of(side, side, [&](int x, int y, int) { return (float)at(gx0 + x, gy0 + y); });
        }
        std::vector<float> v((size_t)w * h);
        for (uint32_t y = 0; y < h; y++)
            for (uint32_t x = 0; x < w; x++) {
                const double dx = wobble * sin(y / 17.0 + phase) * cos(x / 23.0 - 0.7 * phase);
                const double dy = wobble * cos(x / 19.0 + 1.3 * phase) * sin(y / 29.0 + phase);
                const double u = x + sx + dx - gx0, t = y + sy + dy - gy0;
                float p[3] = {0.02f, 0.02f, 0.02f};
                if (u >= 1 && t >= 1 && u < grid->width - 2 && t < grid->height - 2) stack_sample(grid, u, t, 1, p);
                v[(size_t)y * w + x] = p[0];
            }
        return v;
    }
    ~Planet() { pipe_image_free(&grid); }
    Planet(const Planet &) = delete;
    mutable PIPE_IMAGE *grid = nullptr;
    mutable double gx0 = 0, gy0 = 0;
};

/* A finely textured surface filling the frame (the Moon up close). */
inline std::vector<float> surface(uint32_t w, uint32_t h, double sx, double sy, uint64_t seed = 7)
{
    stk::Scene scene(seed, w + 80.0, h + 80.0, 120.0, 0.1, 0.5);
    STACK_XFORM a = stk::turn_about(0, 0, 0, sx + 40.0, sy + 40.0);
    return scene.render(w, h, a);
}

/* A little-endian 16-bit TIFF of w x h from linear values in 0..1,
 * sRGB-encoded as a camera would store them; grey (one sample) or RGB
 * interleaved (three). */
inline std::string tiff16(uint32_t w, uint32_t h, uint32_t samples, const std::vector<float> &linear)
{
    std::string data(linear.size() * 2, '\0');
    for (size_t i = 0; i < linear.size(); i++) {
        double v = std::clamp((double)linear[i], 0.0, 1.0);
        v = v <= 0.0031308 ? 12.92 * v : 1.055 * pow(v, 1.0 / 2.4) - 0.055;
        const uint16_t u = (uint16_t)lrint(v * 65535.0);
        data[i * 2] = (char)(u & 0xff);
        data[i * 2 + 1] = (char)(u >> 8);
    }
    return stk::tiff_of_samples(w, h, samples, data, 16);
}

/* Runs argv (searched on PATH) in folder with standard output and error
 * into *output (when given); the exit code, or -1 when it could not start
 * or did not exit. */
inline int run_program(const std::vector<std::string> &argv, std::string *output = nullptr,
                       const std::string &folder = "")
{
    const std::string log = test_home() + "/program-" + std::to_string(getpid()) + ".log";
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int pid = out < 0 || null < 0 ? -1 : test_spawn(argv, null, out, out, folder);
    for (int fd : {out, null})
        if (fd >= 0) close(fd);
    if (pid < 0) return -1;
    const int code = test_wait_exit(pid);
    if (output) *output = test_read_file(log);
    unlink(log.c_str());
    return code;
}

inline bool have_program(const std::string &path)
{
    return access(path.c_str(), X_OK) == 0;
}

/* The root-mean-square difference of two planes over the rectangle
 * [x0, x1) x [y0, y1) of a plane w wide. */
inline double rms(const std::vector<float> &a, const std::vector<float> &b, uint32_t w, uint32_t x0, uint32_t y0,
                  uint32_t x1, uint32_t y1)
{
    double e = 0;
    size_t n = 0;
    for (uint32_t y = y0; y < y1; y++)
        for (uint32_t x = x0; x < x1; x++, n++) e += pow((double)a[(size_t)y * w + x] - b[(size_t)y * w + x], 2);
    return sqrt(e / (double)n);
}

/* Channel c of an image as a plane. */
inline std::vector<float> channel(const PIPE_IMAGE *img, int c = 1)
{
    std::vector<float> v((size_t)img->width * img->height);
    for (size_t i = 0; i < v.size(); i++) v[i] = img->rgb[i * 3 + c];
    return v;
}

/* A still subject for focus stacking: a textured scene with a depth at
 * every place (0 near .. depth_max far), photographed focused at depth k
 * with a magnification that grows with the focus distance. Each frame
 * blurs every place by how far it lies from the focused depth. */
struct FocusScene {
    uint32_t W, H;       /* frame size */
    uint32_t SW, SH;     /* scene size: the frame with a margin all round */
    double margin;
    std::vector<float> sharp, depth;
    std::vector<std::vector<float>> levels; /* the scene blurred by level_sigma[i] */
    std::vector<double> level_sigma;
    double blur_per_depth;

    FocusScene(uint32_t w, uint32_t h, double depth_max, double per_depth = 0.9, uint64_t seed = 17)
        : W(w), H(h), margin(24), blur_per_depth(per_depth)
    {
        SW = W + 48;
        SH = H + 48;
        sharp = surface(SW, SH, 0, 0, seed);
        depth.resize((size_t)SW * SH);
        for (uint32_t y = 0; y < SH; y++)
            for (uint32_t x = 0; x < SW; x++) {
                /* a slope from left to right with a near mound in the middle */
                const double slope = depth_max * x / (double)SW;
                const double mound = exp(-(pow(x - SW * 0.5, 2) + pow(y - SH * 0.5, 2)) / (2 * pow(SH * 0.18, 2)));
                depth[(size_t)y * SW + x] = (float)std::clamp(slope * (1 - mound), 0.0, depth_max);
            }
        for (double s = 0; s <= blur_per_depth * depth_max + 1e-9; s += 0.35) {
            level_sigma.push_back(s);
            levels.push_back(gauss(sharp, SW, SH, s));
        }
    }
    /* The scene's value and depth at scene position (u, v), bilinear. */
    static double bilinear(const std::vector<float> &v, uint32_t w, uint32_t h, double u, double t)
    {
        u = std::clamp(u, 0.0, w - 1.001);
        t = std::clamp(t, 0.0, h - 1.001);
        const int x0 = (int)u, y0 = (int)t;
        const double fx = u - x0, fy = t - y0;
        const float *r0 = &v[(size_t)y0 * w + x0], *r1 = r0 + w;
        return (r0[0] * (1 - fx) + r0[1] * fx) * (1 - fy) + (r1[0] * (1 - fx) + r1[1] * fx) * fy;
    }
    /* Frame pixel (x, y) at magnification mag shows scene position
     * centre + ((x, y) - centre) / mag. */
    void position(double mag, uint32_t x, uint32_t y, double *u, double *t) const
    {
        *u = margin + W / 2.0 + (x - W / 2.0) / mag;
        *t = margin + H / 2.0 + (y - H / 2.0) / mag;
    }
    /* The frame focused at depth focus (sharp where the depth is focus). */
    std::vector<float> frame(double focus, double mag) const
    {
        std::vector<float> out((size_t)W * H);
        for (uint32_t y = 0; y < H; y++)
            for (uint32_t x = 0; x < W; x++) {
                double u, t;
                position(mag, x, y, &u, &t);
                const double d = bilinear(depth, SW, SH, u, t);
                const double sigma = blur_per_depth * fabs(d - focus);
                size_t i = 0;
                while (i + 2 < level_sigma.size() && level_sigma[i + 1] < sigma) i++;
                const double a = std::clamp((sigma - level_sigma[i]) / (level_sigma[i + 1] - level_sigma[i]), 0.0, 1.0);
                out[(size_t)y * W + x] =
                    (float)((1 - a) * bilinear(levels[i], SW, SH, u, t) + a * bilinear(levels[i + 1], SW, SH, u, t));
            }
        return out;
    }
    /* The sharp scene as a frame at magnification mag would show it. */
    std::vector<float> truth(double mag) const
    {
        std::vector<float> out((size_t)W * H);
        for (uint32_t y = 0; y < H; y++)
            for (uint32_t x = 0; x < W; x++) {
                double u, t;
                position(mag, x, y, &u, &t);
                out[(size_t)y * W + x] = (float)bilinear(sharp, SW, SH, u, t);
            }
        return out;
    }
};

} // namespace stm

#endif
