/* Frames of a small moon-like scene for the stack tests: the clean scene,
 * shifted noisy copies of it (all blurred but one, the sharpest) and a SER
 * file of them (8-bit monochrome, little-endian header). Header only. */
#ifndef VELT_SER_FRAMES_H
#define VELT_SER_FRAMES_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

/* The clean scene, width x height bytes: a dark sky, a bright disc with
 * darker craters and a fine checker over the disc. */
inline std::vector<uint8_t> ser_clean_scene(int w, int h)
{
    std::vector<uint8_t> v((size_t)w * h);
    const float cx = w / 2.0f, cy = h / 2.0f, r = std::min(w, h) * 0.4f;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            float s = 40;
            const float d = std::hypot(x - cx, y - cy);
            if (d < r) {
                s = 170 + (((x / 3) + (y / 3)) % 2 ? 25.0f : -25.0f);
                if (std::hypot(x - cx * 0.8f, y - cy * 0.8f) < r * 0.3f) s -= 70;
                if (std::hypot(x - cx * 1.3f, y - cy * 1.1f) < r * 0.15f) s -= 60;
            }
            v[(size_t)y * w + x] = (uint8_t)s;
        }
    return v;
}

/* count copies of the scene, frame i shifted by a few pixels (frame 0 not
 * at all), box-blurred with radius 2 except frame sharp, with Gaussian
 * noise of sigma 4 grey levels. */
inline std::vector<std::vector<uint8_t>> ser_noisy_frames(const std::vector<uint8_t> &clean, int w, int h, int count,
                                                           int sharp, unsigned seed = 7)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 4.0f);
    std::vector<std::vector<uint8_t>> frames;
    for (int i = 0; i < count; i++) {
        const int dx = i == 0 ? 0 : (i % 5) - 2, dy = i == 0 ? 0 : ((i / 5) % 3) - 1;
        auto at = [&](int x, int y) {
            x = std::clamp(x - dx, 0, w - 1);
            y = std::clamp(y - dy, 0, h - 1);
            return (float)clean[(size_t)y * w + x];
        };
        std::vector<uint8_t> f((size_t)w * h);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                float s = 0;
                if (i == sharp) {
                    s = at(x, y);
                } else {
                    for (int j = -2; j <= 2; j++)
                        for (int k = -2; k <= 2; k++) s += at(x + k, y + j);
                    s /= 25;
                }
                f[(size_t)y * w + x] = (uint8_t)std::clamp(std::lround(s + noise(rng)), 0L, 255L);
            }
        frames.push_back(std::move(f));
    }
    return frames;
}

/* The bytes of a SER file of 8-bit monochrome frames. */
inline std::string ser_file_bytes(int w, int h, const std::vector<std::vector<uint8_t>> &frames)
{
    std::string s(178, '\0');
    auto put32 = [&](size_t at, int32_t v) {
        for (int i = 0; i < 4; i++) s[at + i] = (char)((uint32_t)v >> (8 * i));
    };
    memcpy(&s[0], "LUCAM-RECORDER", 14);
    put32(18, 0); /* monochrome */
    put32(22, 1); /* little-endian */
    put32(26, w);
    put32(30, h);
    put32(34, 8);
    put32(38, (int32_t)frames.size());
    for (const auto &f : frames) s.append((const char *)f.data(), f.size());
    return s;
}

#endif
