/* Helpers of the HDR tests: a synthetic scene of known linear radiance,
 * bracket frames of it as DNG files (shifted and turned as asked), small
 * float images, and comparisons. */
#ifndef HDR_TEST_UTIL_H
#define HDR_TEST_UTIL_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "dng_writer.h"
#include "hdr/hdr.h"
#include "pipe/pipe_image.h"

/* A scene of known radiance: blobs give it a range of about 0.02 to 3.2
 * (1 is the white of the 0 EV frame); half of them are discs whose rims
 * rise over about two pixels, as sharp as a lens draws, so that the
 * alignment's bitmaps see a shift of one pixel; the colour varies slowly.
 * Deterministic. */
class HdrScene {
public:
    explicit HdrScene(uint32_t seed = 7)
    {
        uint32_t s = seed;
        auto next = [&s]() {
            s = s * 1664525u + 1013904223u;
            return (double)(s >> 8) / (double)(1u << 24);
        };
        for (int k = 0; k < BLOBS; k++) {
            Blob &b = blobs_[k];
            b.x = next() * 1.2 - 0.1;
            b.y = next() * 1.2 - 0.1;
            b.r = 0.02 + next() * 0.05;
            b.a = (next() - 0.45) * 0.9;
            b.disc = k % 2 == 1;
        }
    }
    /* Radiance of R, G and B at (x, y) in pixels of a width x height frame
     * (pixel centres at integer + 0.5). Blobs too far to add anything
     * measurable are skipped. */
    void radiance3(double x, double y, double width, double height, double out[3]) const
    {
        double u = x / width, v = y / height, g = 0.45 + 0.15 * u;
        for (int k = 0; k < BLOBS; k++) {
            const Blob &b = blobs_[k];
            double dx = (u - b.x) * width / height, dy = v - b.y, d2 = dx * dx + dy * dy;
            if (b.disc) {
                double beyond = (std::sqrt(d2) - b.r) * height; /* pixels outside the rim */
                if (beyond < 30.0) g += b.a / (1.0 + std::exp(beyond / RIM));
            } else if (d2 < 36.0 * b.r * b.r) {
                g += b.a * std::exp(-d2 / (2.0 * b.r * b.r));
            }
        }
        g = 1.0 / (1.0 + std::exp(-6.0 * (g - 0.5))); /* 0..1, smooth */
        double s = 0.02 * std::pow(2.0, 7.3 * g);
        out[0] = s * (0.9 + 0.2 * std::sin(x / 70.0));
        out[1] = s;
        out[2] = s * (0.85 + 0.2 * std::cos(y / 60.0));
    }
    double radiance(double x, double y, int c, double width, double height) const
    {
        double rgb[3];
        radiance3(x, y, width, height, rgb);
        return rgb[c];
    }
    static constexpr double RIM = 0.7; /* pixels over which a disc's rim rises by a factor 1/e */

private:
    struct Blob {
        double x, y, r, a;
        bool disc;
    };
    static constexpr int BLOBS = 90;
    Blob blobs_[BLOBS];
};

/* How one bracket frame sees the scene: its exposure and, relative to the
 * reference frame, a turn (degrees) about the centre and a shift such that
 * the merge, turning the frame back by `turn`, finds the frame's pixel
 * (x + dx, y + dy) showing the reference's (x, y). */
struct BracketFrame {
    double ev = 0.0;   /* stops over the 0 EV frame */
    int dx = 0, dy = 0;
    double turn = 0.0; /* degrees */
};

/* A DNG of the scene for one frame: RGGB, black 256, white 4095, neutral
 * as-shot balance, shutter 1/250 s times 2^ev (as an exact rational),
 * f/2.8, ISO 400. */
inline TEST_DNG hdr_bracket_dng(const HdrScene &scene, uint32_t width, uint32_t height, const BracketFrame &f)
{
    TEST_DNG d;
    d.width = width;
    d.height = height;
    d.as_shot_neutral[0] = d.as_shot_neutral[1] = d.as_shot_neutral[2] = 1.0f;
    /* 1/250 s x 2^ev: 1/1000, 1/250, 4/250 ... */
    if (f.ev >= 0) {
        d.exposure[0] = (uint32_t)std::lround(std::pow(2.0, f.ev));
        d.exposure[1] = 250;
    } else {
        d.exposure[0] = 1;
        d.exposure[1] = (uint32_t)std::lround(250.0 * std::pow(2.0, -f.ev));
    }
    d.pixels.resize((size_t)width * height);
    const double t = f.turn * M_PI / 180.0, c = std::cos(t), s = std::sin(t);
    const double cx = width / 2.0, cy = height / 2.0, gain = std::pow(2.0, f.ev) * (d.white - d.black[0]);
    for (uint32_t y = 0; y < height; y++)
        for (uint32_t x = 0; x < width; x++) {
            /* the scene point this site shows: the inverse turn about the
             * centre, then the shift taken off */
            double qx = x + 0.5 - cx, qy = y + 0.5 - cy;
            double px = c * qx + s * qy + cx - f.dx, py = -s * qx + c * qy + cy - f.dy;
            double rgb[3];
            scene.radiance3(px, py, width, height, rgb);
            double v = d.black[0] + rgb[d.cfa[(y & 1) * 2 + (x & 1)]] * gain;
            d.pixels[(size_t)y * width + x] = (uint16_t)std::lround(std::fmin(v, (double)d.white));
        }
    return d;
}

/* A new width x height image filled by fn(x, y, rgb). */
template <typename Fn> PIPE_IMAGE *hdr_test_image(uint32_t width, uint32_t height, Fn fn)
{
    PIPE_IMAGE *img = pipe_image_new(width, height);
    if (!img) return NULL;
    for (uint32_t y = 0; y < height; y++)
        for (uint32_t x = 0; x < width; x++) fn(x, y, img->rgb + ((size_t)y * width + x) * 3);
    return img;
}

/* A textured test image of values 0.05 .. 0.8: smooth blobs of the scene,
 * scaled into the well exposed range. */
inline PIPE_IMAGE *hdr_textured(uint32_t width, uint32_t height, double gain = 1.0, uint32_t seed = 7)
{
    HdrScene scene(seed);
    return hdr_test_image(width, height, [&](uint32_t x, uint32_t y, float *p) {
        double rgb[3];
        scene.radiance3(x + 0.5, y + 0.5, width, height, rgb);
        for (int c = 0; c < 3; c++) p[c] = (float)(gain * (0.05 + 0.75 * std::log2(rgb[c] / 0.02) / 7.6));
    });
}

/* A copy of img. */
inline PIPE_IMAGE *hdr_copy(const PIPE_IMAGE *img)
{
    PIPE_IMAGE *out = pipe_image_new(img->width, img->height);
    if (out) std::copy(img->rgb, img->rgb + (size_t)img->width * img->height * 3, out->rgb);
    return out;
}

/* The image shifted so that its pixel (x + dx, y + dy) shows src's (x, y);
 * pixels with no source get the edge's value. */
inline PIPE_IMAGE *hdr_shifted(const PIPE_IMAGE *src, int dx, int dy)
{
    return hdr_test_image(src->width, src->height, [&](uint32_t x, uint32_t y, float *p) {
        int sx = std::min(std::max((int)x - dx, 0), (int)src->width - 1);
        int sy = std::min(std::max((int)y - dy, 0), (int)src->height - 1);
        const float *q = src->rgb + ((size_t)sy * src->width + sx) * 3;
        p[0] = q[0];
        p[1] = q[1];
        p[2] = q[2];
    });
}

#endif
