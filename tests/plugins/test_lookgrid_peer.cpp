/* Lookgrid against ffmpeg's lut3d filter: an 8-bit sRGB frame made by the
 * test, saved as a PNG, goes through ffmpeg (lut3d, trilinear) and through
 * lookgrid (decoded to linear, the look applied, encoded back to 8 bits);
 * the two agree within one level for an identity table and for 17^3 and
 * 65^3 tables of a known function. */
#include "effect_test_host.h"

#include <array>
#include <random>
#include <zlib.h>

#include "lookgrid.h"
#include "q_spawn.h"
#include "test_support.h"

namespace {

/* A PNG of 8-bit RGB rows (no filter), written with zlib. */
std::string png_rgb(unsigned w, unsigned h, const std::vector<uint8_t> &rgb)
{
    auto be32 = [](std::string &s, uint32_t v) {
        for (int i = 3; i >= 0; i--) s += (char)((v >> (8 * i)) & 0xff);
    };
    auto chunk = [&](std::string &out, const char *type, const std::string &data) {
        be32(out, (uint32_t)data.size());
        std::string body = std::string(type, 4) + data;
        out += body;
        be32(out, (uint32_t)crc32(0, (const Bytef *)body.data(), (uInt)body.size()));
    };
    std::string ihdr;
    be32(ihdr, w);
    be32(ihdr, h);
    ihdr += std::string("\x08\x02\x00\x00\x00", 5); /* 8 bits, RGB, deflate, no filter, no interlace */
    std::string raw;
    for (unsigned y = 0; y < h; y++) {
        raw += '\0';
        raw.append((const char *)&rgb[(size_t)y * w * 3], (size_t)w * 3);
    }
    uLongf size = compressBound((uLong)raw.size());
    std::string packed(size, '\0');
    EXPECT_EQ(compress2((Bytef *)packed.data(), &size, (const Bytef *)raw.data(), (uLong)raw.size(), 6), Z_OK);
    packed.resize(size);
    std::string out("\x89PNG\r\n\x1a\n", 8);
    chunk(out, "IHDR", ihdr);
    chunk(out, "IDAT", packed);
    chunk(out, "IEND", "");
    return out;
}

/* A known smooth look of the encoded values, within 0..1. */
std::array<double, 3> film(double r, double g, double b)
{
    return {0.05 + 0.85 * std::pow(r, 1.3) + 0.1 * g * (1 - b), 0.72 * g * g * (3 - 2 * g) + 0.2 * b * r + 0.02,
            0.1 + 0.7 * std::sqrt(b) + 0.15 * r * g - 0.1 * g};
}

std::array<double, 3> identity(double r, double g, double b)
{
    return {r, g, b};
}

std::string cube(int n, std::array<double, 3> (*f)(double, double, double))
{
    std::string text = "TITLE \"peer\"\nLUT_3D_SIZE " + std::to_string(n) + "\n";
    char row[128];
    for (int b = 0; b < n; b++)
        for (int g = 0; g < n; g++)
            for (int r = 0; r < n; r++) {
                std::array<double, 3> o = f(r / (n - 1.0), g / (n - 1.0), b / (n - 1.0));
                snprintf(row, sizeof row, "%.8f %.8f %.8f\n", o[0], o[1], o[2]);
                text += row;
            }
    return text;
}

double decode(double e)
{
    return e <= 0.04045 ? e / 12.92 : std::pow((e + 0.055) / 1.055, 2.4);
}

int encode8(float x)
{
    double e = x <= 0 ? 0 : x >= 1 ? 1 : x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1 / 2.4) - 0.055;
    return (int)std::lround(e * 255);
}

} // namespace

TEST(LookgridPeer, AgreesWithFfmpegLut3dWithinOneLevel)
{
    std::string dir = test_make_dir("lookgrid-peer");
    const unsigned w = 96, h = 64;
    std::vector<uint8_t> frame((size_t)w * h * 3);
    std::mt19937 rng(29);
    for (unsigned y = 0; y < h; y++)
        for (unsigned x = 0; x < w; x++) {
            uint8_t *p = &frame[((size_t)y * w + x) * 3];
            if (y < 4) { /* ramps through every level, and the corners of the cube */
                for (int c = 0; c < 3; c++) p[c] = (uint8_t)((x * 255 / (w - 1) + (c == (int)y ? 0 : 37 * y)) % 256);
            } else {
                for (int c = 0; c < 3; c++) p[c] = (uint8_t)(rng() & 0xff);
            }
        }
    frame[0] = frame[1] = frame[2] = 0;
    frame[3] = frame[4] = frame[5] = 255;
    std::string png = dir + "/frame.png";
    ASSERT_TRUE(test_write_file(png, png_rgb(w, h, frame)));

    struct Case {
        const char *name;
        int n;
        std::array<double, 3> (*look)(double, double, double);
    };
    for (const Case &c : {Case{"identity", 33, identity}, Case{"film17", 17, film}, Case{"film65", 65, film}}) {
        SCOPED_TRACE(c.name);
        std::string look = dir + "/" + c.name + ".cube", out = dir + "/" + c.name + ".rgb";
        ASSERT_TRUE(test_write_file(look, cube(c.n, c.look)));

        std::string filter = "lut3d=file=" + look + ":interp=trilinear";
        const char *argv[] = {"-nostdin", "-v",       "error",    "-y",  "-i",   png.c_str(), "-vf", filter.c_str(),
                              "-f",       "rawvideo", "-pix_fmt", "rgb24", out.c_str(), nullptr};
        int code = -1;
        ASSERT_EQ(q_spawn_wait("ffmpeg", argv, &code), 1) << "ffmpeg exited with " << code;
        std::string theirs = test_read_file(out);
        ASSERT_EQ(theirs.size(), frame.size());

        TestImage image(w, h);
        for (size_t i = 0; i < frame.size(); i++) image.px[i] = (float)decode(frame[i] / 255.0);
        FakeHost host;
        TestCall call({100}, {look});
        ASSERT_EQ(lookgrid_apply(call.make(image, host.host())), 0);

        int worst = 0, differing = 0;
        for (size_t i = 0; i < frame.size(); i++) {
            int d = std::abs(encode8(image.px[i]) - (int)(uint8_t)theirs[i]);
            worst = std::max(worst, d);
            differing += d != 0;
        }
        EXPECT_LE(worst, 1);
        /* ffmpeg truncates where we round: at most the pixels near a half level differ */
        EXPECT_LT(differing, (int)frame.size() * 3 / 4);
    }
}
