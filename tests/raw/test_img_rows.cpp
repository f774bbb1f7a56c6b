/* BMP, TGA and PCX read by the program's own row reader: files of every
 * layout it reads, written here from a known picture, give that picture
 * (colours multiplied by alpha where the layout has alpha) through the
 * thumbnail, the whole open and the reduced open; pictures stored bottom
 * row first, with rows past the last block, give the whole picture
 * reduced; a run-length file cut short is refused as damaged; and what
 * the reader leaves to Allegro's loader is handed to it only within the
 * size Allegro may be given. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>
#include <webp/encode.h>

#include "image_builder.h"
#include "pipe/pipe_image.h"
#include "raw/img_open.h"
#include "raw/raw.h"
#include "raw/raw_image.h"
#include "raw/raw_preview.h"
#include "raw_real_files.h"
#include "test_support.h"

/* its own namespace: the tests of a folder are built as one unit */
namespace img_rows_fixture {

class ImgRows : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(raw_test_allegro()); }
};

// ---- pictures ----

/* R, G, B, A bytes of w x h pixels, top row first. */
struct Pic {
    int w = 0, h = 0;
    std::vector<uint8_t> rgba;
    Pic() = default;
    Pic(int w_, int h_) : w(w_), h(h_), rgba((size_t)w_ * h_ * 4, 0) {}
    uint8_t *at(int x, int y) { return &rgba[((size_t)y * w + x) * 4]; }
    const uint8_t *at(int x, int y) const { return &rgba[((size_t)y * w + x) * 4]; }
    void set(int x, int y, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255)
    {
        uint8_t *p = at(x, y);
        p[0] = r;
        p[1] = g;
        p[2] = b;
        p[3] = a;
    }
};

/* The picture with its colours multiplied by alpha, rounded down, and
 * alpha kept: what a reader gives of it. */
Pic premultiplied(const Pic &p)
{
    Pic q = p;
    for (size_t i = 0; i < q.rgba.size(); i += 4)
        for (int c = 0; c < 3; c++) q.rgba[i + c] = (uint8_t)(q.rgba[i + c] * q.rgba[i + 3] / 255);
    return q;
}

Pic read_bitmap(ALLEGRO_BITMAP *b)
{
    Pic p(al_get_bitmap_width(b), al_get_bitmap_height(b));
    ALLEGRO_LOCKED_REGION *r = al_lock_bitmap(b, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_READONLY);
    if (!r) return p;
    for (int y = 0; y < p.h; y++)
        memcpy(p.at(0, y), (uint8_t *)r->data + (ptrdiff_t)y * r->pitch, (size_t)p.w * 4);
    al_unlock_bitmap(b);
    return p;
}

std::string rows_le16(uint32_t v)
{
    return std::string{(char)v, (char)(v >> 8)};
}

std::string bytes(std::initializer_list<int> list)
{
    std::string s;
    for (int v : list) s += (char)v;
    return s;
}

/* The first difference between two pictures, "" when they are equal. */
std::string differs(const Pic &got, const Pic &want)
{
    if (got.w != want.w || got.h != want.h)
        return "size " + std::to_string(got.w) + "x" + std::to_string(got.h) + ", want " + std::to_string(want.w) +
               "x" + std::to_string(want.h);
    for (int y = 0; y < got.h; y++)
        for (int x = 0; x < got.w; x++)
            for (int c = 0; c < 4; c++)
                if (got.at(x, y)[c] != want.at(x, y)[c])
                    return "pixel " + std::to_string(x) + "," + std::to_string(y) + " channel " + std::to_string(c) +
                           ": " + std::to_string(got.at(x, y)[c]) + ", want " + std::to_string(want.at(x, y)[c]);
    return "";
}

// ---- writers ----

/* A BMP: the file header, an info header of header bytes (12: OS/2), the
 * masks (after a 40-byte header, or inside a larger one), the palette and
 * the pixel data. height below 0: stored top row first. */
std::string bmp_file(int32_t w, int32_t h, int bits, uint32_t compression, const std::string &data,
                     const std::string &palette = "", uint32_t header = 40, std::vector<uint32_t> masks = {})
{
    std::string info;
    if (header == 12) {
        info = imgb::le32(12) + rows_le16((uint32_t)w) + rows_le16((uint32_t)h) + rows_le16(1) + rows_le16((uint32_t)bits);
    } else {
        info = imgb::le32(header) + imgb::le32((uint32_t)w) + imgb::le32((uint32_t)h) + rows_le16(1) +
               rows_le16((uint32_t)bits) + imgb::le32(compression) + imgb::le32((uint32_t)data.size()) +
               imgb::le32(2835) + imgb::le32(2835) + imgb::le32(0) + imgb::le32(0);
        std::string m;
        for (uint32_t v : masks) m += imgb::le32(v);
        if (header > 40) {
            m.resize(header - 40, '\0');
            info += m;
        } else {
            info += m;
        }
    }
    const uint32_t offset = 14 + (uint32_t)info.size() + (uint32_t)palette.size();
    return "BM" + imgb::le32(offset + (uint32_t)data.size()) + imgb::le32(0) + imgb::le32(offset) + info + palette +
           data;
}

/* Palette entries B, G, R (, 0) of the colours given as R, G, B. */
std::string bmp_palette(const std::vector<std::array<uint8_t, 3>> &colours, int entry = 4)
{
    std::string s;
    for (const auto &c : colours) {
        s += (char)c[2];
        s += (char)c[1];
        s += (char)c[0];
        if (entry == 4) s += '\0';
    }
    return s;
}

/* Rows of a BMP, bottom row first unless top_down, each padded to 4
 * bytes; row(y, out) appends picture row y's bytes. */
template <typename F> std::string bmp_rows(int h, bool top_down, F row)
{
    std::string data;
    for (int i = 0; i < h; i++) {
        std::string r;
        row(top_down ? i : h - 1 - i, &r);
        while (r.size() % 4) r += '\0';
        data += r;
    }
    return data;
}

/* Indices packed bits at a time, the first in the high bits. */
std::string pack_indices(const std::vector<int> &indices, int bits)
{
    std::string s;
    int acc = 0, used = 0;
    for (int v : indices) {
        acc = (acc << bits) | v;
        used += bits;
        if (used == 8) {
            s += (char)acc;
            acc = used = 0;
        }
    }
    if (used) s += (char)(acc << (8 - used));
    return s;
}

std::string tga_file(int w, int h, int type, int depth, int descriptor, const std::string &data,
                     const std::string &map = "", int map_first = 0, int map_count = 0, int map_bits = 0,
                     const std::string &id = "")
{
    return std::string{(char)id.size(), (char)(map.empty() ? 0 : 1), (char)type} + rows_le16((uint32_t)map_first) +
           rows_le16((uint32_t)map_count) + std::string{(char)map_bits} + rows_le16(0) + rows_le16(0) + rows_le16((uint32_t)w) +
           rows_le16((uint32_t)h) + std::string{(char)depth, (char)descriptor} + id + map + data;
}

/* A PCX header for w x h of planes of 8 bits, line bytes a plane. */
std::string pcx_head(int w, int h, int planes, int line, int encoding = 1)
{
    std::string head(128, '\0');
    head[0] = 0x0a;
    head[1] = 5;
    head[2] = (char)encoding;
    head[3] = 8;
    head.replace(8, 4, rows_le16((uint32_t)w - 1) + rows_le16((uint32_t)h - 1));
    head[65] = (char)planes;
    head.replace(66, 2, rows_le16((uint32_t)line));
    head[68] = 1;
    return head;
}

/* Bytes coded as PCX runs: a run of n (up to 63) bytes b is 0xC0 | n, b;
 * a lone byte below 0xC0 stands for itself. */
std::string pcx_run(int n, int b)
{
    return std::string{(char)(0xc0 | n), (char)b};
}

struct Case {
    std::string name; /* the file's name, its extension the kind */
    std::string bytes;
    Pic want;         /* what the reader gives */
};

/* Colours of a small palette, R, G, B. */
const std::vector<std::array<uint8_t, 3>> ROW_COLOURS = {{10, 20, 30},   {250, 0, 0},    {0, 240, 0},   {0, 0, 230},
                                                     {200, 100, 50}, {15, 160, 190}, {255, 255, 255}, {90, 60, 30}};

Pic of_indices(int w, int h, const std::vector<int> &index)
{
    Pic p(w, h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const auto &c = ROW_COLOURS[(size_t)index[(size_t)y * w + x]];
            p.set(x, y, c[0], c[1], c[2]);
        }
    return p;
}

std::vector<Case> bmp_cases()
{
    std::vector<Case> cases;
    const std::string pal = bmp_palette(ROW_COLOURS);
    for (int bits : {1, 2, 4, 8}) {
        /* 11 pixels across: rows end inside a byte and are padded */
        const int w = 11, h = 3, colours = bits == 1 ? 2 : bits == 2 ? 4 : 8;
        std::vector<int> index((size_t)w * h);
        for (int i = 0; i < w * h; i++) index[(size_t)i] = (i * 5 + i / w) % colours;
        const std::string data = bmp_rows(h, false, [&](int y, std::string *r) {
            *r = pack_indices(std::vector<int>(index.begin() + y * w, index.begin() + (y + 1) * w), bits);
        });
        cases.push_back({"index" + std::to_string(bits) + ".bmp",
                         bmp_file(w, h, bits, 0, data, pal.substr(0, (size_t)colours * 4)), of_indices(w, h, index)});
    }
    {
        /* run-length 8 bits: a run, an odd literal run (padded), the end
         * of a row, a jump right and up past a whole row, and the end of
         * the picture before its top row; skipped pixels are entry 0 */
        const std::string data = bytes({3, 1, 0, 3, 2, 3, 4, 0, 0, 0, 0, 2, 2, 1, 2, 5, 0, 1});
        cases.push_back({"rle8.bmp", bmp_file(6, 4, 8, 1, data, pal),
                         of_indices(6, 4, {0, 0, 0, 0, 0, 0, /**/ 0, 0, 5, 5, 0, 0, /**/ 0, 0, 0, 0, 0, 0,
                                           /**/ 1, 1, 1, 2, 3, 4})});
    }
    {
        /* run-length 4 bits: alternating runs, a literal run of three */
        const std::string data = bytes({5, 0x12, 0, 0, 0, 3, 0x34, 0x50, 2, 0x66, 0, 1});
        cases.push_back({"rle4.bmp", bmp_file(5, 2, 4, 2, data, pal.substr(0, 8 * 4)),
                         of_indices(5, 2, {3, 4, 5, 6, 6, /**/ 1, 2, 1, 2, 1})});
    }
    {
        /* run-length 8 bits past the right edge, 4 pixels across, bottom
         * row first: a run of 6, a literal run of 6, and a jump right past
         * the edge before a run of 3; each row's pixels past the edge are
         * dropped, and the row after it is read whole */
        const std::string data = bytes({6, 1, 0, 0,                   /* bottom row */
                                        0, 6, 2, 3, 4, 5, 6, 7, 0, 0, /* the next */
                                        2, 3, 0, 2, 5, 0, 3, 4, 0, 0, /* the next */
                                        4, 5, 0, 1});                 /* the top row */
        cases.push_back({"rle8-past-the-edge.bmp", bmp_file(4, 4, 8, 1, data, pal),
                         of_indices(4, 4, {5, 5, 5, 5, /**/ 3, 3, 0, 0, /**/ 2, 3, 4, 5, /**/ 1, 1, 1, 1})});
    }
    {
        /* the same in 4 bits, 3 pixels across: a run of 5, a literal run
         * of 5 (padded) and a run of 2 after a jump past the edge */
        const std::string data = bytes({5, 0x12, 0, 0,                  /* bottom row */
                                        0, 5, 0x34, 0x56, 0x70, 0, 0, 0, /* the next */
                                        1, 0x60, 0, 2, 4, 0, 2, 0x77, 0, 1});
        cases.push_back({"rle4-past-the-edge.bmp", bmp_file(3, 3, 4, 2, data, pal.substr(0, 8 * 4)),
                         of_indices(3, 3, {6, 0, 0, /**/ 3, 4, 5, /**/ 1, 2, 1})});
    }
    {
        /* 16 bits: x R5 G5 B5 without masks, R5 G6 B5 and A4 R4 G4 B4
         * with them */
        Pic p555(3, 2), p565(3, 2), p4444(3, 2);
        const int v[3] = {31, 16, 0};
        std::string d555, d565, d4444;
        for (int y = 0; y < 2; y++) {
            std::string r555, r565, r4444;
            for (int x = 0; x < 3; x++) {
                const int r = v[x], g = v[(x + y) % 3], b = v[(x + 2) % 3];
                r555 += rows_le16((uint32_t)((r << 10) | (g << 5) | b));
                p555.set(x, 1 - y, (uint8_t)(r * 255 / 31), (uint8_t)(g * 255 / 31), (uint8_t)(b * 255 / 31));
                r565 += rows_le16((uint32_t)((r << 11) | (g * 2 << 5) | b));
                p565.set(x, 1 - y, (uint8_t)(r * 255 / 31), (uint8_t)(g * 2 * 255 / 63), (uint8_t)(b * 255 / 31));
                const int a = 15 - 7 * x;
                r4444 += rows_le16((uint32_t)((a << 12) | ((r / 2) << 8) | ((g / 2) << 4) | (b / 2)));
                p4444.set(x, 1 - y, (uint8_t)(r / 2 * 17), (uint8_t)(g / 2 * 17), (uint8_t)(b / 2 * 17),
                          (uint8_t)(a * 17));
            }
            r555 += rows_le16(0);
            r565 += rows_le16(0);
            r4444 += rows_le16(0);
            d555 += r555;
            d565 += r565;
            d4444 += r4444;
        }
        cases.push_back({"x555.bmp", bmp_file(3, 2, 16, 0, d555), p555});
        cases.push_back({"565.bmp", bmp_file(3, 2, 16, 3, d565, "", 40, {0xf800, 0x07e0, 0x001f}), p565});
        cases.push_back({"4444.bmp", bmp_file(3, 2, 16, 6, d4444, "", 40, {0x0f00, 0x00f0, 0x000f, 0xf000}),
                         premultiplied(p4444)});
    }
    {
        /* B, G, R bytes stored top row first (a negative height), rows
         * padded; 32 bits whose fourth bytes are all 0 (padding: opaque),
         * or some not (alpha), or alpha through a V5 header's masks */
        Pic p(3, 3), a(3, 3);
        for (int y = 0; y < 3; y++)
            for (int x = 0; x < 3; x++) {
                p.set(x, y, (uint8_t)(x * 100 + 20), (uint8_t)(y * 90 + 7), (uint8_t)(200 - x * 30 - y * 20));
                a.set(x, y, (uint8_t)(x * 100 + 20), (uint8_t)(y * 90 + 7), (uint8_t)(200 - x * 30 - y * 20),
                      (uint8_t)(x * 120 + y * 5));
            }
        auto bgr = [](const Pic &src, bool top_down, int channels) {
            return bmp_rows(src.h, top_down, [&](int y, std::string *r) {
                for (int x = 0; x < src.w; x++) {
                    const uint8_t *q = src.at(x, y);
                    *r += std::string{(char)q[2], (char)q[1], (char)q[0]};
                    if (channels == 4) *r += (char)q[3];
                }
            });
        };
        Pic zero = a;
        for (size_t i = 3; i < zero.rgba.size(); i += 4) zero.rgba[i] = 0;
        cases.push_back({"bgr24-top-down.bmp", bmp_file(3, -3, 24, 0, bgr(p, true, 3)), p});
        cases.push_back({"bgrx32.bmp", bmp_file(3, 3, 32, 0, bgr(zero, false, 4)), p});
        cases.push_back({"bgra32.bmp", bmp_file(3, 3, 32, 0, bgr(a, false, 4)), premultiplied(a)});
        cases.push_back({"v5-alpha.bmp",
                         bmp_file(3, 3, 32, 3, bgr(a, false, 4), "", 124, {0xff0000, 0xff00, 0xff, 0xff000000u}),
                         premultiplied(a)});
        /* the OS/2 header: 16-bit sizes and 3-byte palette entries */
        std::vector<int> index = {0, 1, 2, 3, 4, 5, 6, 7, 0};
        const std::string data = bmp_rows(3, false, [&](int y, std::string *r) {
            for (int x = 0; x < 3; x++) *r += (char)index[(size_t)y * 3 + x];
        });
        cases.push_back({"os2.bmp", bmp_file(3, 3, 8, 0, data, bmp_palette(ROW_COLOURS, 3), 12), of_indices(3, 3, index)});
    }
    return cases;
}

std::vector<Case> tga_cases()
{
    std::vector<Case> cases;
    Pic p(4, 3), a(4, 3);
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 4; x++) {
            p.set(x, y, (uint8_t)(x * 80), (uint8_t)(y * 100 + 10), (uint8_t)(255 - x * 40 - y * 30));
            a.set(x, y, (uint8_t)(x * 80), (uint8_t)(y * 100 + 10), (uint8_t)(255 - x * 40 - y * 30),
                  (uint8_t)(255 - x * 60 - y * 7));
        }
    /* pixels of the rows in the order stored: bottom first, or top first
     * (descriptor bit 5), each right to left (bit 4) or not */
    auto pixels = [](const Pic &src, bool top_first, bool right_to_left, int size) {
        std::string s;
        for (int i = 0; i < src.h; i++) {
            const int y = top_first ? i : src.h - 1 - i;
            for (int j = 0; j < src.w; j++) {
                const int x = right_to_left ? src.w - 1 - j : j;
                const uint8_t *q = src.at(x, y);
                if (size == 1) {
                    s += (char)q[0];
                } else if (size == 2) {
                    s += rows_le16((uint32_t)(((q[0] >> 3) << 10) | ((q[1] >> 3) << 5) | (q[2] >> 3) | 0x8000));
                } else {
                    s += std::string{(char)q[2], (char)q[1], (char)q[0]};
                    if (size == 4) s += (char)q[3];
                }
            }
        }
        return s;
    };
    cases.push_back({"bgr24.tga", tga_file(4, 3, 2, 24, 0, pixels(p, false, false, 3)), p});
    cases.push_back({"bgra32.tga", tga_file(4, 3, 2, 32, 0x28, pixels(a, true, false, 4)), premultiplied(a)});
    {
        /* 16 bits, the attribute bit set and ignored */
        Pic q(4, 3);
        for (int y = 0; y < 3; y++)
            for (int x = 0; x < 4; x++) {
                const uint8_t *s = p.at(x, y);
                q.set(x, y, (uint8_t)((s[0] >> 3) * 255 / 31), (uint8_t)((s[1] >> 3) * 255 / 31),
                      (uint8_t)((s[2] >> 3) * 255 / 31));
            }
        cases.push_back({"x555.tga", tga_file(4, 3, 2, 16, 0x21, pixels(p, true, false, 2)), q});
        /* 15 bits, two bytes a pixel: nine pixels take 18 bytes a row */
        Pic wide(9, 2), wide_want(9, 2);
        for (int y = 0; y < 2; y++)
            for (int x = 0; x < 9; x++) {
                wide.set(x, y, (uint8_t)(x * 28), (uint8_t)(y * 200), (uint8_t)(255 - x * 28));
                const uint8_t *s = wide.at(x, y);
                wide_want.set(x, y, (uint8_t)((s[0] >> 3) * 255 / 31), (uint8_t)((s[1] >> 3) * 255 / 31),
                              (uint8_t)((s[2] >> 3) * 255 / 31));
            }
        cases.push_back({"x555-15.tga", tga_file(9, 2, 2, 15, 0, pixels(wide, false, false, 2)), wide_want});
    }
    {
        /* colour-mapped: 6 entries from index 2, so that stored index i
         * shows entry i - 2 (ROW_COLOURS[i - 1]) and index 1 is black; the
         * same run-length coded (each index a raw packet of one) with a
         * picture id before the map; and grey */
        Pic want(4, 3), grey(4, 3);
        for (int y = 0; y < 3; y++)
            for (int x = 0; x < 4; x++) {
                const int stored = 1 + (x + y * 4) % 7;
                if (stored < 2)
                    want.set(x, y, 0, 0, 0);
                else
                    want.set(x, y, ROW_COLOURS[(size_t)stored - 1][0], ROW_COLOURS[(size_t)stored - 1][1],
                             ROW_COLOURS[(size_t)stored - 1][2]);
                grey.set(x, y, (uint8_t)(stored * 30), (uint8_t)(stored * 30), (uint8_t)(stored * 30));
            }
        std::string idx, packed, map;
        for (int i = 0; i < 3; i++) /* bottom row first */
            for (int x = 0; x < 4; x++) {
                idx += (char)(1 + (x + (2 - i) * 4) % 7);
                packed += std::string{0, idx.back()};
            }
        for (int k = 0; k < 6; k++)
            map += std::string{(char)ROW_COLOURS[(size_t)k + 1][2], (char)ROW_COLOURS[(size_t)k + 1][1],
                               (char)ROW_COLOURS[(size_t)k + 1][0]};
        cases.push_back({"mapped.tga", tga_file(4, 3, 1, 8, 0, idx, map, 2, 6, 24), want});
        cases.push_back({"mapped-rle.tga", tga_file(4, 3, 9, 8, 0, packed, map, 2, 6, 24, "an id"), want});
        /* one raw packet of all twelve */
        cases.push_back(
            {"grey-rle.tga", tga_file(4, 3, 11, 8, 0x20, std::string{11} + pixels(grey, true, false, 1)), grey});
        cases.push_back({"grey.tga", tga_file(4, 3, 3, 8, 0x20, pixels(grey, true, false, 1)), grey});
    }
    {
        /* run-length B, G, R from the top right: packets run across rows */
        Pic q(3, 2);
        q.set(0, 0, 9, 8, 7);
        q.set(1, 0, 9, 8, 7);
        q.set(2, 0, 1, 2, 3);
        q.set(0, 1, 50, 60, 70);
        q.set(1, 1, 50, 60, 70);
        q.set(2, 1, 1, 2, 3);
        /* each row stored right to left: a raw 1, 2, 3, then a run of two */
        const std::string runs = bytes({0x00, 3, 2, 1, 0x81, 7, 8, 9, 0x00, 3, 2, 1, 0x81, 70, 60, 50});
        cases.push_back({"rle-right-to-left.tga", tga_file(3, 2, 10, 24, 0x30, runs), q});
        /* one run from the middle of the first row to the middle of the
         * second */
        Pic r(3, 2);
        r.set(0, 0, 1, 2, 3);
        for (int i = 1; i < 5; i++) r.set(i % 3, i / 3, 200, 100, 0);
        r.set(2, 1, 4, 5, 6);
        cases.push_back({"rle-across.tga",
                         tga_file(3, 2, 10, 24, 0x20, bytes({0x00, 3, 2, 1, 0x83, 0, 100, 200, 0x00, 6, 5, 4})), r});
    }
    return cases;
}

std::vector<Case> pcx_cases()
{
    std::vector<Case> cases;
    {
        /* one plane of indices into the 256 colours at the end, line of
         * 4 bytes for 3 pixels, a run from one row into the next */
        std::string pal;
        for (int i = 0; i < 256; i++) pal += std::string{(char)i, (char)(255 - i), (char)(i * 3)};
        Pic want(3, 2);
        const int index[2][3] = {{7, 200, 200}, {200, 0xc5, 9}};
        for (int y = 0; y < 2; y++)
            for (int x = 0; x < 3; x++) {
                const int i = index[y][x];
                want.set(x, y, (uint8_t)i, (uint8_t)(255 - i), (uint8_t)(i * 3));
            }
        /* row 0: 7, 200, 200, pad 200 | row 1: 200, c5, 9, pad 0 */
        const std::string data = std::string{7} + pcx_run(4, 200) + pcx_run(1, 0xc5) + std::string{9, 0};
        cases.push_back({"palette.pcx", pcx_head(3, 2, 1, 4) + data + std::string{12} + pal, want});
    }
    {
        /* three planes of R, G and B, runs across planes and rows, and
         * the same stored plainly */
        Pic want(2, 2);
        want.set(0, 0, 1, 9, 9);
        want.set(1, 0, 2, 9, 5);
        want.set(0, 1, 5, 5, 7);
        want.set(1, 1, 5, 5, 8);
        /* row 0: R 1 2, G 9 9, B 9 5 | row 1: R 5 5, G 5 5, B 7 8 */
        const std::string runs = std::string{1, 2} + pcx_run(3, 9) + pcx_run(5, 5) + std::string{7, 8};
        cases.push_back({"rgb.pcx", pcx_head(2, 2, 3, 2) + runs, want});
        const std::string plain = std::string{1, 2, 9, 9, 9, 5, 5, 5, 5, 5, 7, 8};
        cases.push_back({"rgb-plain.pcx", pcx_head(2, 2, 3, 2, 0) + plain, want});
    }
    return cases;
}

/* What the whole open gives: the sRGB decode of each byte. */
void expect_linear(const PIPE_IMAGE *image, const Pic &want)
{
    ASSERT_EQ(image->width, (uint32_t)want.w);
    ASSERT_EQ(image->height, (uint32_t)want.h);
    for (int y = 0; y < want.h; y++)
        for (int x = 0; x < want.w; x++)
            for (int c = 0; c < 3; c++) {
                const float v = image->rgb[((size_t)y * want.w + x) * 3 + c];
                ASSERT_EQ(v, img_srgb_to_linear(want.at(x, y)[c] / 255.0f)) << x << "," << y << " channel " << c;
            }
}

} // namespace img_rows_fixture

using img_rows_fixture::ImgRows;

/* Every layout the reader takes gives the picture written, through the
 * thumbnail, the whole open and the reduced open. */
TEST_F(ImgRows, EveryLayoutGivesThePictureWritten)
{
    using namespace img_rows_fixture;
    std::vector<Case> cases = bmp_cases();
    for (Case &c : tga_cases()) cases.push_back(c);
    for (Case &c : pcx_cases()) cases.push_back(c);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = test_home() + "/" + c.name;
        ASSERT_TRUE(test_write_file(path, c.bytes));
        int code = -1;
        ALLEGRO_BITMAP *thumb = raw_thumb_load(path.c_str(), 64, &code);
        ASSERT_NE(thumb, nullptr) << code;
        EXPECT_EQ(differs(read_bitmap(thumb), c.want), "");
        al_destroy_bitmap(thumb);

        PIPE_IMAGE *image = nullptr;
        RAW_IMAGE *raw = img_open(path.c_str(), &image, &code);
        ASSERT_NE(raw, nullptr) << code;
        expect_linear(image, c.want);
        raw_image_free(&raw);
        pipe_image_free(&image);

        char why[256] = "x";
        raw = img_open_reduced(path.c_str(), 64, &image, &code, why, sizeof why);
        ASSERT_NE(raw, nullptr) << code << " " << why;
        EXPECT_EQ(raw->width, (uint32_t)c.want.w);
        expect_linear(image, c.want);
        raw_image_free(&raw);
        pipe_image_free(&image);
    }
}

/* A picture stored bottom row first (a BMP's, a TGA's), one stored top
 * first, and both of a height the blocks do not divide: the thumbnail is
 * what raw_thumb_reduce makes of the whole picture, and the reduced open
 * what pipe_image_reduce makes of the whole open. */
TEST_F(ImgRows, SmallPicturesAreTheWholePictureReduced)
{
    using namespace img_rows_fixture;
    const int w = 301, h = 203;
    Pic p(w, h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            p.set(x, y, (uint8_t)std::abs((x * 7 + y * 3) % 510 - 255), (uint8_t)(y * 255 / (h - 1)),
                  (uint8_t)((x / 10 + y / 10) % 2 * 200));
    const std::string bmp = bmp_rows(h, false, [&](int y, std::string *r) {
        for (int x = 0; x < w; x++) *r += std::string{(char)p.at(x, y)[2], (char)p.at(x, y)[1], (char)p.at(x, y)[0]};
    });
    std::string tga_bottom, tga_top;
    for (int i = 0; i < h; i++)
        for (int x = 0; x < w; x++) {
            const uint8_t *q = p.at(x, h - 1 - i), *t = p.at(x, i);
            tga_bottom += std::string{(char)0, (char)q[2], (char)q[1], (char)q[0]};
            tga_top += std::string{(char)0, (char)t[2], (char)t[1], (char)t[0]};
        }
    const std::string home = test_home();
    const std::vector<std::string> files = {home + "/reduce.bmp", home + "/reduce-bottom.tga",
                                            home + "/reduce-top.tga"};
    ASSERT_TRUE(test_write_file(files[0], bmp_file(w, h, 24, 0, bmp)));
    ASSERT_TRUE(test_write_file(files[1], tga_file(w, h, 10, 24, 0, tga_bottom)));
    ASSERT_TRUE(test_write_file(files[2], tga_file(w, h, 10, 24, 0x20, tga_top)));
    ALLEGRO_BITMAP *whole = al_create_bitmap(w, h);
    ASSERT_NE(whole, nullptr);
    {
        ALLEGRO_LOCKED_REGION *r = al_lock_bitmap(whole, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_WRITEONLY);
        ASSERT_NE(r, nullptr);
        for (int y = 0; y < h; y++) memcpy((uint8_t *)r->data + (ptrdiff_t)y * r->pitch, p.at(0, y), (size_t)w * 4);
        al_unlock_bitmap(whole);
    }
    for (const std::string &path : files) {
        SCOPED_TRACE(path);
        for (int edge : {64, 7}) {
            SCOPED_TRACE(edge);
            ALLEGRO_BITMAP *want_b = raw_thumb_reduce(whole, edge);
            int code = -1;
            ALLEGRO_BITMAP *got_b = raw_thumb_load(path.c_str(), edge, &code);
            ASSERT_NE(got_b, nullptr) << code;
            EXPECT_EQ(differs(read_bitmap(got_b), read_bitmap(want_b)), "");
            al_destroy_bitmap(want_b);
            al_destroy_bitmap(got_b);

            PIPE_IMAGE *all = nullptr, *small = nullptr;
            RAW_IMAGE *raw = img_open(path.c_str(), &all, &code);
            ASSERT_NE(raw, nullptr);
            raw_image_free(&raw);
            PIPE_IMAGE *want = pipe_image_reduce(all, (uint32_t)edge, (uint32_t)edge);
            pipe_image_free(&all);
            raw = img_open_reduced(path.c_str(), (unsigned)edge, &small, &code, nullptr, 0);
            ASSERT_NE(raw, nullptr);
            EXPECT_EQ(raw->height, (uint32_t)h);
            ASSERT_EQ(small->width, want->width);
            ASSERT_EQ(small->height, want->height);
            float worst = 0;
            for (size_t i = 0; i < (size_t)want->width * want->height * 3; i++)
                worst = std::fmax(worst, std::fabs(small->rgb[i] - want->rgb[i]));
            EXPECT_LT(worst, 1e-5f);
            raw_image_free(&raw);
            pipe_image_free(&small);
            pipe_image_free(&want);
        }
    }
    al_destroy_bitmap(whole);
}

/* A run-length TGA or PCX whose data end before the last row, and a
 * one-plane PCX without its palette, are refused as damaged by every
 * path; a run-length BMP that ends early is read, its last rows entry 0. */
TEST_F(ImgRows, FilesCutShortAreRefusedAsDamaged)
{
    using namespace img_rows_fixture;
    const std::string home = test_home();
    struct Refused {
        std::string name, bytes, why;
    } refused[] = {
        {"cut.tga", tga_file(4, 4, 10, 24, 0, bytes({0x82, 1, 2, 3})),
         "the file ends before its last row: it is damaged or incomplete"},
        {"cut.pcx", pcx_head(4, 4, 3, 4) + pcx_run(20, 9),
         "the file ends before its last row: it is damaged or incomplete"},
        {"no-palette.pcx", pcx_head(4, 4, 1, 4) + std::string(1000, 1), "the file is damaged or incomplete"},
    };
    for (const Refused &r : refused) {
        SCOPED_TRACE(r.name);
        const std::string path = home + "/" + r.name;
        ASSERT_TRUE(test_write_file(path, r.bytes));
        LogCapture log;
        int code = -1;
        PIPE_IMAGE *image = nullptr;
        char why[256] = "";
        EXPECT_EQ(img_open_why(path.c_str(), &image, &code, why, sizeof why), nullptr);
        EXPECT_EQ(code, IMG_ERR_DAMAGED);
        char error[512] = "";
        EXPECT_EQ(img_open_preview(path.c_str(), &image, error, sizeof error), nullptr);
        EXPECT_EQ(std::string(error), r.name + ": " + r.why);
        EXPECT_EQ(img_open_reduced(path.c_str(), 64, &image, &code, why, sizeof why), nullptr);
        EXPECT_EQ(code, IMG_ERR_DAMAGED);
        ALLEGRO_BITMAP *thumb = raw_thumb_load(path.c_str(), 64, &code);
        EXPECT_EQ(thumb, nullptr);
        if (thumb) al_destroy_bitmap(thumb);
        EXPECT_EQ(code, RAW_ERR_READ);
    }
    /* a run, then the data end: the rest is entry 0 */
    const std::string path = home + "/early.bmp";
    ASSERT_TRUE(test_write_file(path, bmp_file(3, 2, 8, 1, bytes({2, 4}), bmp_palette(ROW_COLOURS))));
    int code = -1;
    ALLEGRO_BITMAP *thumb = raw_thumb_load(path.c_str(), 64, &code);
    ASSERT_NE(thumb, nullptr) << code;
    EXPECT_EQ(differs(read_bitmap(thumb), of_indices(3, 2, {0, 0, 0, 4, 4, 0})), "");
    al_destroy_bitmap(thumb);
}

namespace img_rows_fixture {

/* An animated WebP of a canvas of w x h holding one lossless frame of
 * 16 x 16 red pixels at its corner. */
std::string animated_webp(uint32_t w, uint32_t h)
{
    std::vector<uint8_t> red(16 * 16 * 4);
    for (size_t i = 0; i < red.size(); i += 4) {
        red[i] = 255;
        red[i + 3] = 255;
    }
    uint8_t *encoded = nullptr;
    const size_t n = WebPEncodeLosslessRGBA(red.data(), 16, 16, 16 * 4, &encoded);
    /* the "VP8L" chunk after "RIFF", the size and "WEBP" */
    const std::string frame = n > 12 ? std::string((const char *)encoded + 12, n - 12) : std::string();
    WebPFree(encoded);
    auto u24 = [](uint32_t v) { return std::string{(char)v, (char)(v >> 8), (char)(v >> 16)}; };
    const std::string chunks = imgb::webp_chunk("VP8X", std::string{2, 0, 0, 0} + u24(w - 1) + u24(h - 1)) +
                               imgb::webp_chunk("ANIM", std::string(4, '\0') + rows_le16(0)) +
                               imgb::webp_chunk("ANMF", u24(0) + u24(0) + u24(15) + u24(15) + u24(100) +
                                                            std::string{0} + frame);
    return "RIFF" + imgb::le32((uint32_t)chunks.size() + 4) + "WEBP" + chunks;
}

} // namespace img_rows_fixture

/* What the program's readers leave to Allegro's loader, which allocates
 * the whole picture before it reads a row (a BMP compressed as JPEG), is
 * handed to it only up to IMG_ALLEGRO_PIXELS: above, every path refuses
 * it in words before Allegro sees it. An animated WebP is never handed to
 * it (Allegro 5.2.8 allocates a WebP's whole canvas, then fails on an
 * animation and keeps what it allocated): it is refused in words. */
TEST_F(ImgRows, WhatIsLeftToAllegroIsBoundedBeforeItIsHandedOver)
{
    using namespace img_rows_fixture;
    const std::string home = test_home();
    int code = -1;
    PIPE_IMAGE *image = nullptr;
    struct Refused {
        std::string name, bytes, words;
        int code;
    } refused[] = {
        {"large-animation.webp", animated_webp(5000, 5000), "animated WebP pictures are not read by this program",
         IMG_ERR_LAYOUT},
        /* the header of a BMP of 6000 x 5000 compressed as JPEG */
        {"jpeg-inside.bmp", bmp_file(6000, 5000, 24, 4, std::string(4096, '\x55')),
         "the picture is 30 megapixels, more than the 24 this program reads whole of this kind of file",
         IMG_ERR_TOO_LARGE},
    };
    for (const Refused &r : refused) {
        SCOPED_TRACE(r.name);
        const std::string path = home + "/" + r.name, words = r.words;
        ASSERT_TRUE(test_write_file(path, r.bytes));
        LogCapture log;
        char why[256] = "";
        EXPECT_EQ(img_open_why(path.c_str(), &image, &code, why, sizeof why), nullptr);
        EXPECT_EQ(code, r.code);
        EXPECT_EQ(std::string(why), words);
        char error[512] = "";
        EXPECT_EQ(img_open_view(path.c_str(), &image, error, sizeof error), nullptr);
        EXPECT_EQ(std::string(error), r.name + ": " + words);
        log.clear();
        ALLEGRO_BITMAP *thumb = raw_thumb_load(path.c_str(), 256, &code);
        EXPECT_EQ(thumb, nullptr);
        if (thumb) al_destroy_bitmap(thumb);
        EXPECT_TRUE(log.has_message(path + ": " + words)) << log.text();
    }
}
