/* Deep-sky stacking speed: 20 RGGB lights of 3000 x 2000 (a star field
 * dithered by whole pixels, vignetted, with read noise) calibrated with 5
 * bias frames and 5 flats, registered on their stars and combined with
 * winsorized sigma clipping, as a deep-sky run does from the files.
 *
 *   bench_stack_deepsky --write-frames DIR
 *       writes DIR/bias/bias_1.fits .. 5, DIR/flat/flat_1.fits .. 5 and
 *       DIR/lights/light_01.fits .. 20 (16-bit Bayer FITS for us and for
 *       siril-cli), then exits.
 *   bench_stack_deepsky --stack DIR
 *       stacks them once as the stack run does (masters built and saved
 *       beside the lights, result written beside them), prints the time
 *       and what the star finder says of the result, exits.
 *   bench_stack_deepsky --measure FILE
 *       prints the median star width and the background noise (against
 *       the median flux of the 30 brightest stars) of a stacked FITS file
 *       of three planes, as for --stack: siril's result measured alike.
 *
 * bench/stack_deepsky_compare.sh times --stack against siril-cli's
 * preprocess, debayer, register and stack on the same files. */
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <allegro5/allegro.h>

#include "bench_fits.h"
#include "bench_rng.h"
#include "raw/img_open.h"
#include "stack/stack.h"

namespace {

const uint32_t W = 3000, H = 2000, LIGHTS = 20, CALIBS = 5;
const double BIAS = 1000, READ_NOISE = 12, SCALE = 10000, FLAT = 20000;

/* The vignetting both the flats and the lights see. */
double response(uint32_t x, uint32_t y)
{
    const double dx = (x - W / 2.0) / (W / 2.0), dy = (y - H / 2.0) / (W / 2.0);
    return 1.0 - 0.25 * (dx * dx + dy * dy);
}

/* A 16-bit Bayer FITS file (BZERO 32768) of counts. */
bool write_fits16(const std::string &path, const std::vector<uint16_t> &v)
{
    return bench_write_fits16(path, W, H, "60.0", v.data());
}

uint16_t count(double v)
{
    return (uint16_t)std::min(65535.0, std::max(0.0, std::round(v)));
}

int write_frames(const std::string &dir)
{
    for (const char *sub : {"", "/bias", "/flat", "/lights"}) mkdir((dir + sub).c_str(), 0755);
    Rng r{777};
    struct Star {
        double x, y, a, s;
    };
    std::vector<Star> stars;
    for (int i = 0; i < 1500; i++)
        stars.push_back({r.uniform() * (W + 40) - 20, r.uniform() * (H + 40) - 20, 0.05 + 0.5 * r.uniform() * r.uniform(),
                         1.2 + r.uniform()});
    std::vector<uint16_t> v((size_t)W * H);
    for (uint32_t k = 0; k < CALIBS; k++) {
        for (size_t i = 0; i < v.size(); i++) v[i] = count(BIAS + READ_NOISE * r.normal());
        if (!write_fits16(dir + "/bias/bias_" + std::to_string(k + 1) + ".fits", v)) return 1;
        for (uint32_t y = 0; y < H; y++)
            for (uint32_t x = 0; x < W; x++)
                v[(size_t)y * W + x] = count(BIAS + FLAT * response(x, y) + READ_NOISE * r.normal());
        if (!write_fits16(dir + "/flat/flat_" + std::to_string(k + 1) + ".fits", v)) return 1;
    }
    std::vector<double> sky((size_t)W * H);
    for (uint32_t k = 0; k < LIGHTS; k++) {
        const int sx = (int)(r.next() % 13) - 6, sy = (int)(r.next() % 13) - 6;
        for (size_t i = 0; i < sky.size(); i++) sky[i] = 0.05;
        for (const Star &s : stars) {
            const double px = s.x - sx, py = s.y - sy, reach = 5 * s.s;
            for (long y = std::max(0L, (long)(py - reach)); y <= std::min((long)H - 1, (long)(py + reach)); y++)
                for (long x = std::max(0L, (long)(px - reach)); x <= std::min((long)W - 1, (long)(px + reach)); x++)
                    sky[(size_t)y * W + x] += s.a * exp(-((x - px) * (x - px) + (y - py) * (y - py)) / (2 * s.s * s.s));
        }
        for (uint32_t y = 0; y < H; y++)
            for (uint32_t x = 0; x < W; x++) {
                const size_t i = (size_t)y * W + x;
                v[i] = count(BIAS + sky[i] * SCALE * response(x, y) + READ_NOISE * r.normal());
            }
        char name[64];
        snprintf(name, sizeof name, "/lights/light_%02u.fits", k + 1);
        if (!write_fits16(dir + name, v)) return 1;
    }
    return 0;
}

std::vector<std::string> files(const std::string &dir, const char *kind, uint32_t n)
{
    std::vector<std::string> out;
    for (uint32_t k = 0; k < n; k++) {
        char name[64];
        if (strcmp(kind, "light") == 0)
            snprintf(name, sizeof name, "/lights/light_%02u.fits", k + 1);
        else
            snprintf(name, sizeof name, "/%s/%s_%u.fits", kind, kind, k + 1);
        out.push_back(dir + name);
    }
    return out;
}

/* Star width and background noise of an image's luma. */
void print_measure(const char *who, const PIPE_IMAGE *img)
{
    STACK_PLANE *luma = stack_luma(img);
    STACK_STAR_LIST list = {};
    if (luma && stack_stars_find(luma, 5.0f, 500, &list) == 0 && list.count >= 30) {
        std::vector<float> flux;
        for (size_t k = 0; k < 30; k++) flux.push_back(list.star[k].flux);
        std::sort(flux.begin(), flux.end());
        printf("%s: %zu stars, FWHM %.3f px, noise %.6g of a bright star's flux\n", who, list.count, list.fwhm,
               list.noise / flux[15]);
    } else {
        printf("%s: too few stars to measure\n", who);
    }
    stack_stars_free(&list);
    stack_plane_free(&luma);
}

int stack_once(const std::string &dir)
{
    std::vector<std::string> lights = files(dir, "light", LIGHTS), bias = files(dir, "bias", CALIBS),
                             flat = files(dir, "flat", CALIBS);
    std::vector<char *> l, b, f;
    for (std::string &s : lights) l.push_back((char *)s.c_str());
    for (std::string &s : bias) b.push_back((char *)s.c_str());
    for (std::string &s : flat) f.push_back((char *)s.c_str());
    STACK_CALIB_FILES calib = {{b.data(), nullptr, f.data(), nullptr}, {CALIBS, 0, CALIBS, 0}};
    STACK_OPTIONS o;
    stack_options_defaults(&o);
    o.mode = 3;
    char out[4096] = "";
    size_t used = 0;
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = stack_run_files_with(l.data(), l.size(), 1, &o, &calib, nullptr, nullptr, nullptr, &used, out,
                                        sizeof out);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (rc) {
        fprintf(stderr, "stack: %s\n", stack_strerror(rc));
        return 1;
    }
    printf("ours: %zu lights stacked into %s in %.0f ms\n", used, out, ms);
    return 0;
}

int measure_file(const char *path)
{
    PIPE_IMAGE *img = NULL;
    RAW_IMAGE *raw = img_open(path, &img, NULL);
    if (!raw || !img) {
        fprintf(stderr, "%s cannot be read\n", path);
        return 1;
    }
    print_measure(path, img);
    pipe_image_free(&img);
    raw_image_free(&raw);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && strcmp(argv[1], "--write-frames") == 0) return write_frames(argv[2]);
    /* The run writes the result's sidecar through the platform paths. */
    if (argc == 3 && strcmp(argv[1], "--stack") == 0) return al_init() ? stack_once(argv[2]) : 1;
    if (argc == 3 && strcmp(argv[1], "--measure") == 0) return measure_file(argv[2]);
    fprintf(stderr, "usage: %s --write-frames DIR | --stack DIR | --measure FILE\n", argv[0]);
    return 2;
}
