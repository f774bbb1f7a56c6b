/* TIFF strip reader: ImageMagick fixtures of every compression, predictor,
 * sample size and byte order against the values their generator put in
 * (tests/data/img/gen_tiff.sh), and files from a small writer here for float
 * values above 1, photometric 0, partial strips and every refusal. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>
#include <zlib.h>

#include "pipe/pipe_image.h"
#include "raw/img_open.h"
#include "raw/raw_image.h"
#include "raw/raw_preview.h"
#include "raw_real_files.h"
#include "test_support.h"

namespace {

const std::string IMG_DIR = std::string(VELT_TEST_DATA_DIR) + "/img/";

/* The sRGB decode by its formula, independent of the reader's table. */
double srgb_decode(double v)
{
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

/* The generator's 16-bit sample of pixel (x, y), channel c. */
unsigned src16(int x, int y, int c)
{
    return (unsigned)((x * 9001 + y * 13007 + c * 21011) % 65536);
}

PIPE_IMAGE *read(const std::string &path, int *code, int *is_float = nullptr)
{
    return read_tiff(path.c_str(), code, is_float);
}

// ---- a small TIFF writer for hand-made files ----

struct Tag {
    uint16_t tag;
    uint16_t type; /* 3 SHORT or 4 LONG */
    std::vector<uint32_t> values;
};

struct TiffFile {
    bool le = true;
    std::vector<Tag> tags;
    std::vector<std::vector<uint8_t>> strips;
    std::vector<uint8_t> bytes;

    void put16(std::vector<uint8_t> &b, size_t at, uint32_t v)
    {
        if (le) {
            b[at] = (uint8_t)v;
            b[at + 1] = (uint8_t)(v >> 8);
        } else {
            b[at] = (uint8_t)(v >> 8);
            b[at + 1] = (uint8_t)v;
        }
    }
    void put32(std::vector<uint8_t> &b, size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; i++) b[at + i] = (uint8_t)(le ? v >> (8 * i) : v >> (8 * (3 - i)));
    }
    /* Lays out header, strips, out-of-line values, then the directory;
     * 273 and 279 are filled from the strips unless given. */
    std::string build()
    {
        bytes.assign(8, 0);
        bytes[0] = bytes[1] = le ? 'I' : 'M';
        put16(bytes, 2, 42);
        std::vector<uint32_t> offsets, sizes;
        for (auto &s : strips) {
            offsets.push_back((uint32_t)bytes.size());
            sizes.push_back((uint32_t)s.size());
            bytes.insert(bytes.end(), s.begin(), s.end());
        }
        auto has = [&](uint16_t t) {
            for (auto &g : tags)
                if (g.tag == t) return true;
            return false;
        };
        if (!strips.empty() && !has(273)) tags.push_back({273, 4, offsets});
        if (!strips.empty() && !has(279) && !no_byte_counts) tags.push_back({279, 4, sizes});
        std::sort(tags.begin(), tags.end(), [](const Tag &a, const Tag &b) { return a.tag < b.tag; });
        std::vector<uint32_t> where;
        for (auto &g : tags) {
            size_t size = g.type == 3 ? 2 : 4;
            if (g.values.size() * size <= 4) {
                where.push_back(0);
                continue;
            }
            where.push_back((uint32_t)bytes.size());
            size_t at = bytes.size();
            bytes.resize(at + g.values.size() * size);
            for (size_t i = 0; i < g.values.size(); i++) {
                if (size == 2)
                    put16(bytes, at + i * 2, g.values[i]);
                else
                    put32(bytes, at + i * 4, g.values[i]);
            }
        }
        if (bytes.size() & 1) bytes.push_back(0);
        uint32_t ifd = (uint32_t)bytes.size();
        put32(bytes, 4, ifd);
        bytes.resize(ifd + 2 + tags.size() * 12 + 4);
        put16(bytes, ifd, (uint32_t)tags.size());
        for (size_t i = 0; i < tags.size(); i++) {
            size_t e = ifd + 2 + i * 12;
            const Tag &g = tags[i];
            put16(bytes, e, g.tag);
            put16(bytes, e + 2, g.type);
            put32(bytes, e + 4, (uint32_t)g.values.size());
            if (where[i]) {
                put32(bytes, e + 8, where[i]);
            } else if (g.type == 3) {
                for (size_t k = 0; k < g.values.size(); k++) put16(bytes, e + 8 + k * 2, g.values[k]);
            } else if (!g.values.empty()) {
                put32(bytes, e + 8, g.values[0]);
            }
        }
        return std::string(bytes.begin(), bytes.end());
    }
    bool no_byte_counts = false;
};

/* The basic tags of an image; more may be pushed by the caller. */
TiffFile basic(uint32_t w, uint32_t h, uint32_t bits, uint32_t spp, uint32_t compression, uint32_t rows)
{
    TiffFile f;
    f.tags = {{256, 4, {w}}, {257, 4, {h}}, {258, 3, {bits}}, {259, 3, {compression}},
              {262, 3, {spp >= 3 ? 2u : 1u}}, {277, 3, {spp}}, {278, 4, {rows}}};
    return f;
}

std::string write(const std::string &name, TiffFile &f)
{
    std::string path = test_home() + "/" + name;
    EXPECT_TRUE(test_write_file(path, f.build()));
    return path;
}

std::vector<uint8_t> deflate(const std::vector<uint8_t> &in)
{
    uLongf n = compressBound(in.size());
    std::vector<uint8_t> out(n);
    EXPECT_EQ(compress(out.data(), &n, in.data(), in.size()), Z_OK);
    out.resize(n);
    return out;
}

// ---- fixtures from ImageMagick ----

TEST(TiffStrips, Sixteen_bit_uncompressed_reads_the_generator_values)
{
    int code = -1, is_float = -1;
    PIPE_IMAGE *img = read(IMG_DIR + "rgb16_le_none.tif", &code, &is_float);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(is_float, 0);
    ASSERT_EQ(img->width, 6u);
    ASSERT_EQ(img->height, 5u);
    for (int y = 0; y < 5; y++)
        for (int x = 0; x < 6; x++)
            for (int c = 0; c < 3; c++)
                EXPECT_NEAR(img->rgb[(y * 6 + x) * 3 + c], srgb_decode(src16(x, y, c) / 65535.0), 2e-4)
                    << x << "," << y << "," << c;
    pipe_image_free(&img);
}

/* Every other fixture against the uncompressed 16-bit twin: a table of
 * (file, tolerance, float samples). */
TEST(TiffStrips, Compressed_and_predicted_fixtures_match_their_twin)
{
    struct Case {
        const char *file;
        double tolerance; /* linear units */
        bool is_float;
    } cases[] = {
        {"rgb16_be_lzw_p2.tif", 0.0, false}, /* big-endian LZW + predictor 2: identical */
        {"rgb8_zip_p2.tif", 0.011, false},   /* 8 bits: within one step of 1/255 */
    };
    int code = -1;
    PIPE_IMAGE *twin = read(IMG_DIR + "rgb16_le_none.tif", &code);
    ASSERT_NE(twin, nullptr);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.file);
        int f = -1;
        PIPE_IMAGE *img = read(IMG_DIR + k.file, &code, &f);
        ASSERT_NE(img, nullptr);
        EXPECT_EQ(f, k.is_float ? 1 : 0);
        ASSERT_EQ(img->width, 6u);
        ASSERT_EQ(img->height, 5u);
        for (size_t i = 0; i < 6 * 5 * 3; i++) EXPECT_NEAR(img->rgb[i], twin->rgb[i], k.tolerance) << i;
        pipe_image_free(&img);
    }
    pipe_image_free(&twin);
}

TEST(TiffStrips, Float_fixture_with_predictor_3_is_taken_as_it_is)
{
    for (const char *file : {"rgbf_zip_p3_le.tif"}) {
        SCOPED_TRACE(file);
        int code = -1, f = -1;
        PIPE_IMAGE *img = read(IMG_DIR + file, &code, &f);
        ASSERT_NE(img, nullptr);
        EXPECT_EQ(f, 1);
        for (int y = 0; y < 5; y++)
            for (int x = 0; x < 6; x++)
                for (int c = 0; c < 3; c++)
                    EXPECT_NEAR(img->rgb[(y * 6 + x) * 3 + c], src16(x, y, c) / 65535.0, 1e-6);
        pipe_image_free(&img);
    }
}

TEST(TiffStrips, Grey_packbits_fills_all_three_channels)
{
    int code = -1;
    PIPE_IMAGE *img = read(IMG_DIR + "grey8_packbits.tif", &code);
    ASSERT_NE(img, nullptr);
    for (int y = 0; y < 5; y++)
        for (int x = 0; x < 6; x++) {
            double want = srgb_decode(((x * 40 + y * 7) % 256) / 255.0);
            for (int c = 0; c < 3; c++) EXPECT_NEAR(img->rgb[(y * 6 + x) * 3 + c], want, 2e-4);
        }
    pipe_image_free(&img);
}

TEST(TiffStrips, Long_lzw_strip_with_wide_codes_and_table_clears_reads_every_sample)
{
    int code = -1;
    PIPE_IMAGE *img = read(IMG_DIR + "grey8_lzw_big.tif", &code);
    ASSERT_NE(img, nullptr) << code;
    ASSERT_EQ(img->width, 128u);
    ASSERT_EQ(img->height, 64u);
    uint64_t seed = 1;
    int wrong = 0;
    for (size_t i = 0; i < 128 * 64; i++) {
        seed = (seed * 1103515245u + 12345u) % 2147483648u;
        double want = srgb_decode((double)(seed >> 23) / 255.0);
        if (std::fabs(img->rgb[i * 3 + 1] - want) > 2e-4) wrong++;
    }
    EXPECT_EQ(wrong, 0);
    pipe_image_free(&img);
}

// ---- hand-made files ----

TEST(TiffStrips, Float_deflate_predictor_3_keeps_values_above_one_and_below_zero)
{
    const float values[4][3] = {{2.5f, 100.0f, -0.25f}, {1.0f, 0.0f, 65535.0f}, {3e-5f, 7.75f, 1e6f},
                                {0.5f, 0.5f, 0.5f}};
    for (bool le : {true, false}) {
        SCOPED_TRACE(le ? "little-endian" : "big-endian");
        /* one row of 2 pixels per strip; floating-point predictor: bytes
         * split into planes, most significant first, then differenced */
        TiffFile f = basic(2, 2, 32, 3, 8, 1);
        f.le = le;
        f.tags.push_back({317, 3, {3}});
        f.tags.push_back({339, 3, {3, 3, 3}});
        for (int r = 0; r < 2; r++) {
            size_t m = 6;
            std::vector<uint8_t> planes(m * 4);
            for (size_t j = 0; j < m; j++) {
                uint32_t u;
                memcpy(&u, &values[r * 2 + j / 3][j % 3], 4);
                for (int p = 0; p < 4; p++) planes[p * m + j] = (uint8_t)(u >> (8 * (3 - p)));
            }
            for (size_t i = planes.size() - 1; i >= 3; i--) planes[i] = (uint8_t)(planes[i] - planes[i - 3]);
            f.strips.push_back(deflate(planes));
        }
        std::string path = write(le ? "fle.tif" : "fbe.tif", f);
        int code = -1, is_float = 0;
        PIPE_IMAGE *img = read(path, &code, &is_float);
        ASSERT_NE(img, nullptr) << code;
        EXPECT_EQ(is_float, 1);
        for (int i = 0; i < 12; i++) EXPECT_EQ(img->rgb[i], values[i / 3][i % 3]) << i;
        pipe_image_free(&img);
    }
}

TEST(TiffStrips, Photometric_zero_reads_a_stored_zero_as_white)
{
    TiffFile f = basic(2, 1, 8, 1, 1, 1);
    f.tags[4].values = {0};
    f.strips.push_back({0, 255});
    int code = -1;
    PIPE_IMAGE *img = read(write("white.tif", f), &code);
    ASSERT_NE(img, nullptr);
    for (int c = 0; c < 3; c++) {
        EXPECT_NEAR(img->rgb[c], 1.0, 1e-6);
        EXPECT_NEAR(img->rgb[3 + c], 0.0, 1e-6);
    }
    pipe_image_free(&img);
}

/* A 4 x 10 grey picture of a strip a row whose tables list 5 strips (in
 * both tables, or in StripByteCounts alone): its last rows were once left
 * black and the open said nothing. Every way of opening it refuses it as
 * damaged, in words, and so does the thumbnail. */
TEST(TiffStrips, Strip_tables_short_of_the_picture_are_refused_as_damaged_in_words)
{
    ASSERT_TRUE(raw_test_allegro());
    struct Case {
        const char *what;
        size_t offsets, sizes; /* values of 273 and 279 */
    } cases[] = {{"both tables", 5, 5}, {"the sizes", 10, 5}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TiffFile f = basic(4, 10, 8, 1, 1, 1);
        for (int y = 0; y < 10; y++) f.strips.push_back(std::vector<uint8_t>(4, (uint8_t)(200 + y)));
        std::vector<uint32_t> offsets, sizes;
        for (uint32_t k = 0; k < 10; k++) {
            offsets.push_back(8 + 4 * k);
            sizes.push_back(4);
        }
        offsets.resize(c.offsets);
        sizes.resize(c.sizes);
        f.tags.push_back({273, 4, offsets});
        f.tags.push_back({279, 4, sizes});
        const std::string path = write("short-tables.tif", f);
        const std::string words = "its strip tables list 5 of the 10 strips its picture needs: it is damaged";

        LogCapture log;
        int code = -1;
        EXPECT_EQ(read(path, &code), nullptr);
        EXPECT_EQ(code, IMG_ERR_DAMAGED);
        EXPECT_TRUE(log.has_message(path + ": " + words)) << log.text();

        PIPE_IMAGE *image = nullptr;
        char why[256] = "x";
        EXPECT_EQ(img_open_why(path.c_str(), &image, &code, why, sizeof why), nullptr);
        EXPECT_EQ(code, IMG_ERR_DAMAGED);
        EXPECT_STREQ(why, words.c_str());
        snprintf(why, sizeof why, "x");
        EXPECT_EQ(img_open_reduced(path.c_str(), 4, &image, &code, why, sizeof why), nullptr);
        EXPECT_EQ(code, IMG_ERR_DAMAGED);
        EXPECT_STREQ(why, words.c_str());
        char error[512] = "";
        EXPECT_EQ(img_open_preview(path.c_str(), &image, error, sizeof error), nullptr);
        EXPECT_EQ(std::string(error), "short-tables.tif: " + words);
        EXPECT_EQ(image, nullptr);
        EXPECT_EQ(raw_thumb_load(path.c_str(), 8, &code), nullptr);
    }
    /* the whole tables: every row as written */
    TiffFile f = basic(4, 10, 8, 1, 1, 1);
    for (int y = 0; y < 10; y++) f.strips.push_back(std::vector<uint8_t>(4, (uint8_t)(200 + y)));
    int code = -1;
    PIPE_IMAGE *img = read(write("whole-tables.tif", f), &code);
    ASSERT_NE(img, nullptr) << code;
    for (int y = 0; y < 10; y++) EXPECT_NEAR(img->rgb[(size_t)y * 4 * 3 + 9], srgb_decode((200 + y) / 255.0), 2e-4) << y;
    pipe_image_free(&img);
}

TEST(TiffStrips, Rows_per_strip_beyond_the_image_is_one_strip_and_zero_is_refused)
{
    TiffFile f = basic(2, 2, 8, 1, 1, 1000);
    f.strips.push_back({0, 51, 102, 255});
    int code = -1;
    PIPE_IMAGE *img = read(write("big_rps.tif", f), &code);
    ASSERT_NE(img, nullptr);
    EXPECT_NEAR(img->rgb[9], 1.0, 1e-6);
    EXPECT_NEAR(img->rgb[3], srgb_decode(0.2), 2e-4);
    pipe_image_free(&img);

    /* strips of no rows: a damaged TIFF, not another kind of file */
    TiffFile z = basic(2, 2, 8, 1, 1, 0);
    z.strips.push_back({0, 51, 102, 255});
    EXPECT_EQ(read(write("zero_rps.tif", z), &code), nullptr);
    EXPECT_EQ(code, IMG_ERR_DAMAGED);
}

/* Every refusal of a layout is said in the log with the path, and in the
 * same words without it where the user reads why (the loupe, the grid,
 * the status line): what was found, not only the code's text. */
TEST(TiffStrips, Refusals_log_what_was_found_and_give_their_code)
{
    struct Case {
        const char *name;
        uint32_t bits, spp, compression;
        std::vector<Tag> extra;
        int code;
        const char *message; /* after "<path>: " */
    } cases[] = {
        {"jpeg", 8, 3, 7, {}, 4, "TIFF compression 7 is not one this reader knows"},
        {"predictor5", 8, 3, 1, {{317, 3, {5}}}, 4, "TIFF predictor 5 is not one this reader knows"},
        {"planar", 8, 3, 1, {{284, 3, {2}}}, 4, "a planar TIFF is not supported"},
        {"signed16", 16, 1, 1, {{339, 3, {2}}}, 4, "TIFF sample format 2 at 16 bits is not supported"},
        {"float16", 16, 1, 1, {{339, 3, {3}}}, 4, "TIFF sample format 3 at 16 bits is not supported"},
        {"uint32", 32, 1, 1, {}, 4, "TIFF sample format 1 at 32 bits is not supported"},
        {"floatpred2", 32, 1, 1, {{339, 3, {3}}, {317, 3, {2}}}, 4, "a predictor on float samples is not supported"},
        {"onebit", 1, 1, 1, {}, 4, "1 bits a sample is not supported"},
        {"fivesamples", 8, 5, 1, {}, 4, "a RGB TIFF of 5 samples a pixel is not one this program reads"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        TiffFile f = basic(2, 2, k.bits, k.spp, k.compression, 2);
        for (const Tag &t : k.extra) f.tags.push_back(t);
        f.strips.push_back(std::vector<uint8_t>(64, 0));
        std::string path = write(std::string(k.name) + ".tif", f);
        LogCapture log;
        int code = -1;
        PIPE_IMAGE *img = nullptr;
        char why[256] = "x";
        EXPECT_EQ(img_open_why(path.c_str(), &img, &code, why, sizeof why), nullptr);
        EXPECT_EQ(img, nullptr);
        EXPECT_EQ(code, k.code);
        EXPECT_STREQ(why, k.message);
        EXPECT_TRUE(log.has_message(path + ": " + k.message)) << log.text();
        uint32_t w = 0, h = 0;
        why[0] = 'x';
        EXPECT_EQ(read_tiff_reduced(path.c_str(), 8, &w, &h, &code, nullptr, why, sizeof why), nullptr);
        EXPECT_EQ(code, k.code);
        EXPECT_STREQ(why, k.message);
    }
}

TEST(TiffStrips, Broken_headers_and_directories_give_their_codes)
{
    int code = -1;
    std::string seven = test_home() + "/seven.tif";
    ASSERT_TRUE(test_write_file(seven, "II*\0\0\0\0"));
    EXPECT_EQ(read(seven, &code), nullptr);
    EXPECT_EQ(code, IMG_ERR_READ);

    std::string xx = test_home() + "/xx.tif";
    ASSERT_TRUE(test_write_file(xx, std::string("XX*\0\x08\0\0\0\0\0", 10)));
    EXPECT_EQ(read(xx, &code), nullptr);
    EXPECT_EQ(code, IMG_ERR_KIND);

    EXPECT_EQ(read(test_home() + "/missing.tif", &code), nullptr);
    EXPECT_EQ(code, IMG_ERR_READ);

    /* compressed data without StripByteCounts: not usable, no message */
    TiffFile f = basic(2, 2, 8, 1, 8, 2);
    f.no_byte_counts = true;
    f.strips.push_back(deflate({1, 2, 3, 4}));
    EXPECT_EQ(read(write("nocounts.tif", f), &code), nullptr);
    EXPECT_EQ(code, IMG_ERR_KIND);
}

TEST(TiffStrips, Strip_tables_and_sizes_beyond_the_file_are_refused_before_allocating)
{
    int code = -1;
    /* a strip table claiming 2^28 offsets far past the end: treated as absent */
    TiffFile f = basic(2, 2, 8, 1, 1, 2);
    f.strips.push_back({1, 2, 3, 4});
    std::string path = write("table.tif", f);
    std::string bytes = test_read_file(path);
    /* find the 273 entry and make its count huge */
    uint32_t ifd;
    memcpy(&ifd, bytes.data() + 4, 4);
    uint16_t n;
    memcpy(&n, bytes.data() + ifd, 2);
    for (uint16_t i = 0; i < n; i++) {
        size_t e = ifd + 2 + (size_t)i * 12;
        uint16_t tag;
        memcpy(&tag, bytes.data() + e, 2);
        if (tag == 273) {
            uint32_t count = 1u << 28;
            memcpy(&bytes[e + 4], &count, 4);
        }
    }
    ASSERT_TRUE(test_write_file(path, bytes));
    EXPECT_EQ(read(path, &code), nullptr);
    EXPECT_EQ(code, IMG_ERR_KIND);

    /* a Deflate strip whose byte count runs past the end: a short file */
    TiffFile g = basic(2, 2, 8, 1, 8, 2);
    g.strips.push_back(deflate({1, 2, 3, 4}));
    g.tags.push_back({279, 4, {0x7FFFFFF0u}});
    EXPECT_EQ(read(write("bigstrip.tif", g), &code), nullptr);
    EXPECT_EQ(code, IMG_ERR_READ);
}

TEST(TiffStrips, Hostile_files_are_refused_with_a_message_before_allocating)
{
    const std::string hostile = std::string(VELT_TEST_DATA_DIR) + "/hostile/";
    struct Case {
        const char *file;
        int code;
        const char *message;
    } cases[] = {
        /* 62 bytes declaring 40000 x 40000 uncompressed */
        {"tiff-huge-dimensions.tif", IMG_ERR_READ,
         ": strip 0 reaches past the end of the file (62 bytes): it is damaged or incomplete"},
        /* 16359 PackBits strips, each claiming the rest of the file: their
         * two tables alone take all but 200 bytes of it */
        {"tiff-overlapping-strips.tif", IMG_ERR_DAMAGED,
         ": its strip tables claim more strips than a file of 131072 bytes holds: it is damaged"},
    };
    for (const Case &c : cases) {
        std::string path = hostile + c.file;
        LogCapture log;
        int code = -1;
        EXPECT_EQ(read(path, &code), nullptr) << c.file;
        EXPECT_EQ(code, c.code) << c.file;
        EXPECT_TRUE(log.has_message(path + c.message)) << log.text();
        EXPECT_EQ(log.text().find("calloc"), std::string::npos) << log.text();
    }
}

TEST(TiffStrips, Strip_tables_that_cannot_fill_the_image_are_refused_before_allocating)
{
    struct Case {
        const char *what;
        TiffFile file;
        int code;
        std::string message; /* after the path */
    };
    std::vector<Case> cases;
    {
        /* 20000 x 20000 grey uncompressed in a file of a few hundred bytes */
        TiffFile f = basic(20000, 20000, 8, 1, 1, 20000);
        f.strips.push_back(std::vector<uint8_t>(16, 7));
        cases.push_back({"rows past the end", f, IMG_ERR_READ,
                         ": strip 0 reaches past the end of the file (" + std::to_string(f.build().size()) +
                             " bytes): it is damaged or incomplete"});
    }
    {
        /* two Deflate strips that both claim the whole data: 2 x 40 bytes
         * of a file under 80 bytes of strips */
        TiffFile f = basic(4, 2, 8, 1, 8, 1);
        std::vector<uint8_t> z = deflate({1, 2, 3, 4});
        f.strips.push_back(z);
        uint32_t size = (uint32_t)(f.build().size() - 8);
        f.tags.push_back({273, 4, {8, 8}});
        f.tags.push_back({279, 4, {size, size}});
        std::string bytes = f.build();
        cases.push_back({"overlapping strips", f, IMG_ERR_READ,
                         ": the TIFF strips claim more bytes than the file holds (" + std::to_string(bytes.size()) +
                             "): it is damaged"});
    }
    {
        /* a column of a million rows, a strip each: its two tables fill the
         * file, leaving no byte for a single row of its own (a file whose
         * tables claim 16 million strips otherwise kept the reader busy
         * for minutes, a seek a value, and took 256 MB for them) */
        TiffFile f = basic(1, 1u << 20, 8, 1, 1, 1);
        f.tags.push_back({273, 4, std::vector<uint32_t>(1u << 20, 0)});
        f.tags.push_back({279, 4, std::vector<uint32_t>(1u << 20, 1)});
        cases.push_back({"strip tables the file cannot hold", f, IMG_ERR_DAMAGED,
                         ": its strip tables claim more strips than a file of " + std::to_string(f.build().size()) +
                             " bytes holds: it is damaged"});
    }
    {
        /* one LZW strip of 3 bytes cannot give 20000 x 20000 bytes of rows */
        TiffFile f = basic(20000, 20000, 8, 1, 5, 20000);
        f.strips.push_back({0x80, 0x00, 0x00});
        cases.push_back({"strip too small for its rows", f, IMG_ERR_KIND,
                         ": strip 0 does not decode to the 400000000 bytes it should"});
    }
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = write("cannot_fill.tif", c.file);
        LogCapture log;
        int code = -1;
        EXPECT_EQ(read(path, &code), nullptr);
        EXPECT_EQ(code, c.code);
        EXPECT_TRUE(log.has_message(path + c.message)) << log.text();
        EXPECT_EQ(log.text().find("calloc"), std::string::npos) << log.text();
    }
}

TEST(TiffStrips, Packbits_literal_and_repeat_runs_and_the_no_op_byte)
{
    struct Case {
        const char *what;
        std::vector<uint8_t> packed;
        std::vector<uint8_t> want; /* the 8 grey bytes of a 4 x 2 image; empty: refused */
    } cases[] = {
        {"literals", {3, 10, 20, 30, 40, 3, 50, 60, 70, 80}, {10, 20, 30, 40, 50, 60, 70, 80}},
        {"repeat runs", {0xFD, 9, 0xFD, 200}, {9, 9, 9, 9, 200, 200, 200, 200}},
        {"shortest repeat, of two", {0xFF, 5, 1, 6, 7, 0xFD, 8}, {5, 5, 6, 7, 8, 8, 8, 8}},
        {"-128 is skipped", {0x80, 0xFD, 1, 0x80, 0x80, 3, 2, 3, 4, 5}, {1, 1, 1, 1, 2, 3, 4, 5}},
        {"a trailing -128 is harmless", {0xF9, 4, 0x80}, {4, 4, 4, 4, 4, 4, 4, 4}},
        {"repeat past the rows", {0xF8, 4}, {}},
        {"literal past the input", {9, 1, 2, 3}, {}},
        {"repeat without its byte", {0xFD, 1, 0xFD}, {}},
        {"one byte short", {0xFA, 4}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TiffFile f = basic(4, 2, 8, 1, 32773, 2);
        f.strips.push_back(c.packed);
        std::string path = write("packbits.tif", f);
        LogCapture log;
        int code = -1;
        PIPE_IMAGE *img = read(path, &code);
        if (c.want.empty()) {
            EXPECT_EQ(img, nullptr);
            EXPECT_EQ(code, IMG_ERR_KIND);
            EXPECT_TRUE(log.has_message(path + ": strip 0 does not decode to the 8 bytes it should")) << log.text();
            continue;
        }
        ASSERT_NE(img, nullptr) << log.text();
        for (int i = 0; i < 8; i++) EXPECT_NEAR(img->rgb[i * 3 + 1], srgb_decode(c.want[i] / 255.0), 2e-4) << i;
        pipe_image_free(&img);
    }
}

TEST(TiffStrips, An_lzw_strip_short_of_its_rows_fails_with_its_strip_number)
{
    /* the fixture's strips hold 2 rows; claiming 3 a strip makes strip 0
     * decode one row short */
    std::string bytes = test_read_file(IMG_DIR + "rgb16_be_lzw_p2.tif");
    ASSERT_FALSE(bytes.empty());
    uint32_t ifd = ((uint8_t)bytes[4] << 24) | ((uint8_t)bytes[5] << 16) | ((uint8_t)bytes[6] << 8) | (uint8_t)bytes[7];
    uint16_t n = (uint16_t)(((uint8_t)bytes[ifd] << 8) | (uint8_t)bytes[ifd + 1]);
    bool patched = false;
    for (uint16_t i = 0; i < n; i++) {
        size_t e = ifd + 2 + (size_t)i * 12;
        if ((uint8_t)bytes[e] == 0x01 && (uint8_t)bytes[e + 1] == 0x16) { /* 278 */
            bytes[e + 8] = 0;
            bytes[e + 9] = 3;
            patched = true;
        }
    }
    ASSERT_TRUE(patched);
    std::string path = test_home() + "/short_lzw.tif";
    ASSERT_TRUE(test_write_file(path, bytes));
    LogCapture log;
    int code = -1;
    EXPECT_EQ(read(path, &code), nullptr);
    EXPECT_EQ(code, IMG_ERR_KIND);
    EXPECT_TRUE(log.has_message(path + ": strip 0 does not decode to the 108 bytes it should")) << log.text();
}

TEST(TiffStrips, Entry_values_inline_and_out_of_line_in_both_byte_orders)
{
    /* SHORT count 2 inline: values 7 and 9; LONG count 1 inline; RATIONAL gives 0 */
    const uint8_t le_short[12] = {0x02, 0x01, 3, 0, 2, 0, 0, 0, 7, 0, 9, 0};
    EXPECT_EQ(tiff_entry_value(le_short, 1, nullptr, 0), 7u);
    EXPECT_EQ(tiff_entry_value(le_short, 1, nullptr, 1), 9u);
    EXPECT_EQ(tiff_entry_value(le_short, 1, nullptr, 2), 0u);
    const uint8_t be_long[12] = {0x01, 0x00, 0, 4, 0, 0, 0, 1, 0x00, 0x01, 0x02, 0x03};
    EXPECT_EQ(tiff_entry_value(be_long, 0, nullptr, 0), 0x00010203u);
    const uint8_t rational[12] = {0x1a, 0x01, 5, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(tiff_entry_value(rational, 1, nullptr, 0), 0u);
    /* LONG count 3 out of line at offset 4 of a file */
    std::string path = test_home() + "/values.bin";
    ASSERT_TRUE(test_write_file(path, std::string("\0\0\0\0\x11\0\0\0\x22\0\0\0\x33\0\0\0", 16)));
    FILE *file = fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    const uint8_t ool[12] = {0x11, 0x01, 4, 0, 3, 0, 0, 0, 4, 0, 0, 0};
    EXPECT_EQ(tiff_entry_value(ool, 1, file, 2), 0x33u);
    EXPECT_EQ(tiff_entry_value(ool, 1, file, 3), 0u);
    fclose(file);
}

TEST(TiffStrips, Img_open_reports_the_reader_codes_and_the_size_from_the_directory)
{
    int code = -1;
    PIPE_IMAGE *image = nullptr;
    TiffFile f = basic(2, 2, 8, 3, 7, 2);
    f.strips.push_back(std::vector<uint8_t>(12, 0));
    std::string path = write("jpeg_in.tif", f);
    EXPECT_EQ(img_open(path.c_str(), &image, &code), nullptr);
    EXPECT_EQ(code, 4);
    EXPECT_EQ(image, nullptr);
    int w = 0, h = 0;
    EXPECT_EQ(img_open_size((IMG_DIR + "rgb8_zip_p2.tif").c_str(), &w, &h), 0);
    EXPECT_EQ(w, 6);
    EXPECT_EQ(h, 5);

    RAW_IMAGE *raw = img_open((IMG_DIR + "rgb16_be_lzw_p2.tif").c_str(), &image, &code);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->developed, 1u);
    EXPECT_EQ(raw->bayer, nullptr);
    EXPECT_STREQ(raw->file_name, "rgb16_be_lzw_p2.tif");
    EXPECT_EQ(raw->width, 6u);
    raw_image_free(&raw);
    pipe_image_free(&image);
}

/* A palette picture of width x 2 pixels at 1, 2, 4 or 8 bits (rows of
 * packed indices, each row starting on a byte), pixel i of the first row
 * index i % colours, the second row the other way round, and its colour
 * map: colour k is map[k], map[colours + k], map[2 * colours + k]. */
TiffFile palette_tiff(uint32_t width, uint32_t bits, const std::vector<uint32_t> &map, uint32_t compression = 1)
{
    const uint32_t colours = 1u << bits, row_bytes = (width * bits + 7) / 8;
    TiffFile f;
    f.tags = {{256, 4, {width}}, {257, 4, {2}}, {258, 3, {bits}}, {259, 3, {compression}}, {262, 3, {3}},
              {277, 3, {1}},     {278, 4, {2}}, {320, 3, map}};
    std::vector<uint8_t> data(row_bytes * 2, 0);
    for (uint32_t y = 0; y < 2; y++)
        for (uint32_t x = 0; x < width; x++) {
            const uint32_t index = (y == 0 ? x : width - 1 - x) % colours, bit = x * bits;
            data[y * row_bytes + bit / 8] |= (uint8_t)(index << (8 - bits - bit % 8));
        }
    f.strips.push_back(compression == 8 ? deflate(data) : data);
    return f;
}

/* ImageMagick writes a picture of 256 colours or fewer as a palette TIFF:
 * each pixel is the colour its index names in the colour map (orange as
 * orange, white as white), at every depth the palette can have, whole and
 * brought down for a thumbnail, not the index read as grey. */
TEST(TiffStrips, Palette_pictures_read_through_their_colour_map_at_every_depth)
{
    for (uint32_t bits : {1u, 2u, 4u, 8u}) {
        SCOPED_TRACE(bits);
        const uint32_t colours = 1u << bits, width = 13; /* rows end inside a byte below 8 bits */
        std::vector<uint32_t> map(colours * 3);
        for (uint32_t k = 0; k < colours; k++) {
            /* colour 0 orange, colour 1 white, the rest spread apart */
            const uint32_t rgb[3] = {k == 0 ? 255u : k == 1 ? 255u : (k * 37) % 256,
                                     k == 0 ? 128u : k == 1 ? 255u : (k * 91) % 256,
                                     k == 0 ? 0u : k == 1 ? 255u : (k * 173) % 256};
            for (uint32_t c = 0; c < 3; c++) map[c * colours + k] = rgb[c] * 257;
        }
        for (uint32_t compression : {1u, 8u}) {
            SCOPED_TRACE(compression);
            TiffFile f = palette_tiff(width, bits, map, compression);
            const std::string path = write("palette" + std::to_string(bits) + "_" + std::to_string(compression) + ".tif", f);
            int code = -1;
            PIPE_IMAGE *img = read(path, &code);
            ASSERT_NE(img, nullptr) << code;
            ASSERT_EQ(img->width, width);
            ASSERT_EQ(img->height, 2u);
            for (uint32_t y = 0; y < 2; y++)
                for (uint32_t x = 0; x < width; x++) {
                    const uint32_t k = (y == 0 ? x : width - 1 - x) % colours;
                    for (uint32_t c = 0; c < 3; c++)
                        ASSERT_NEAR(img->rgb[((size_t)y * width + x) * 3 + c], srgb_decode(map[c * colours + k] / 65535.0),
                                    2e-4)
                            << x << "," << y << " channel " << c;
                }
            pipe_image_free(&img);
        }
        /* the thumbnail's reading (here at a size it need not bring down) */
        TiffFile f = palette_tiff(width, bits, map);
        const std::string path = write("palette_small" + std::to_string(bits) + ".tif", f);
        uint32_t w = 0, h = 0;
        int code = -1;
        PIPE_IMAGE *small = read_tiff_reduced(path.c_str(), 64, &w, &h, &code, nullptr, nullptr, 0);
        ASSERT_NE(small, nullptr) << code;
        ASSERT_EQ(small->width, width);
        for (uint32_t x = 0; x < width; x++)
            for (uint32_t c = 0; c < 3; c++)
                ASSERT_NEAR(small->rgb[x * 3 + c], srgb_decode(map[c * colours + x % colours] / 65535.0), 2e-4) << x;
        pipe_image_free(&small);
    }
}

/* Samples that are not grey, RGB or a palette index are refused, said in
 * the user's words (beside the code's text) and in the log: CMYK as a CMYK
 * JPEG is, the other colour kinds by name, and layouts whose samples do not
 * fit their kind; never read as though the first three were red, green and
 * blue. */
TEST(TiffStrips, Colour_kinds_and_layouts_it_does_not_read_are_refused_in_words)
{
    struct Case {
        const char *name;
        uint32_t photometric, bits, spp;
        std::vector<Tag> extra;
        int code;
        const char *words;
    } cases[] = {
        {"cmyk", 5, 8, 4, {}, 4, "its colours are CMYK, which this program does not read"},
        {"cmyk16", 5, 16, 4, {}, 4, "its colours are CMYK, which this program does not read"},
        {"ycbcr", 6, 8, 3, {}, 4, "its colours are YCbCr (TIFF photometric 6), which this program does not read"},
        {"lab", 8, 8, 3, {}, 4, "its colours are CIE L*a*b* (TIFF photometric 8), which this program does not read"},
        {"logluv", 32845, 16, 3, {}, 4, "its colours are LogLuv (TIFF photometric 32845), which this program does not read"},
        {"unknown", 77, 8, 3, {}, 4, "its colours are of TIFF photometric 77, which this program does not read"},
        {"rgb_two", 2, 8, 2, {}, 4, "a RGB TIFF of 2 samples a pixel is not one this program reads"},
        {"grey_three", 1, 8, 3, {}, 4, "a grey TIFF of 3 samples a pixel is not one this program reads"},
        {"palette_two", 3, 8, 2, {{320, 3, std::vector<uint32_t>(768, 0)}}, 4,
         "a palette TIFF of 2 samples a pixel is not one this program reads"},
        {"palette16", 3, 16, 1, {}, 4, "a palette TIFF of 16 bits a sample is not one this program reads"},
        {"palette_no_map", 3, 8, 1, {}, 3, "the palette TIFF has no colour map for its 256 colours"},
        {"palette_short_map", 3, 4, 1, {{320, 3, std::vector<uint32_t>(47, 0)}}, 3,
         "the palette TIFF has no colour map for its 16 colours"},
        {"palette_predictor", 3, 4, 1, {{320, 3, std::vector<uint32_t>(48, 0)}, {317, 3, {2}}}, 4,
         "TIFF predictor 2 is not one this reader knows"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        TiffFile f = basic(2, 2, k.bits, k.spp, 1, 2);
        f.tags[4].values = {k.photometric};
        for (const Tag &t : k.extra) f.tags.push_back(t);
        f.strips.push_back(std::vector<uint8_t>(64, 0));
        const std::string path = write(std::string(k.name) + ".tif", f);
        LogCapture log;
        int code = -1;
        PIPE_IMAGE *img = nullptr;
        char why[256] = "x";
        EXPECT_EQ(img_open_why(path.c_str(), &img, &code, why, sizeof why), nullptr);
        EXPECT_EQ(img, nullptr);
        EXPECT_EQ(code, k.code);
        EXPECT_STREQ(why, k.words);
        EXPECT_TRUE(log.has_message(path + ": " + k.words)) << log.text();
        /* the thumbnail's reading refuses alike */
        uint32_t w = 0, h = 0;
        EXPECT_EQ(read_tiff_reduced(path.c_str(), 8, &w, &h, &code, nullptr, nullptr, 0), nullptr);
        EXPECT_EQ(code, k.code);
    }
    /* a file that does not say what its samples are: three are RGB */
    TiffFile f = basic(1, 1, 8, 3, 1, 1);
    f.tags.erase(f.tags.begin() + 4);
    f.strips.push_back({255, 0, 0});
    int code = -1;
    PIPE_IMAGE *img = read(write("no_photometric.tif", f), &code);
    ASSERT_NE(img, nullptr) << code;
    EXPECT_NEAR(img->rgb[0], 1.0, 1e-6);
    EXPECT_NEAR(img->rgb[1], 0.0, 1e-6);
    pipe_image_free(&img);
}

} // namespace
