/* The RAW decoder: generated DNGs (sizes, colour layouts, levels, white
 * balance, matrices, the black measured from the masked border), the result
 * codes and their texts, the DNG fallback for refused RAWs, header and
 * colour facts without unpacking, and two real Canon files against what
 * LibRaw's own raw-identify reports for them. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <libraw/libraw.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "camera/camera_profile.h"
#include "dng_writer.h"
#include "pipe/pipe_image.h"
#include "pipe/pipe_sensor.h"
#include "raw/img_open.h"
#include "raw/raw.h"
#include "raw/raw_dng.h"
#include "raw_real_files.h"
#include "test_support.h"

namespace {

std::string write_dng(const std::string &name, const TEST_DNG &desc)
{
    std::string path = test_home() + "/" + name;
    EXPECT_TRUE(test_dng_write(path, desc));
    return path;
}

struct ImageCloser {
    RAW_IMAGE *img = nullptr;
    ~ImageCloser() { raw_image_free(&img); }
};

/* The signal the writer puts on a site of colour index c (3 is the second
 * green) at frame position (fy, fx), above black. */
uint32_t frame_signal(uint32_t c, uint32_t fy, uint32_t fx)
{
    static const uint32_t level[3] = {1200, 2000, 900};
    return level[c == 3 ? 1 : c] + (7 * fy + 3 * fx) % 16;
}

/* A DNG whose colour filter repeats every 6 x 6 sites (an X-Trans layout):
 * the writer's 2x2 file with CFARepeatPatternDim set to 6, 6 and a 36-entry
 * CFAPattern appended after the file's last byte. */
std::string xtrans_dng(const TEST_DNG &desc)
{
    std::string file = test_dng_build(desc);
    auto u16 = [&](size_t at) { return (uint32_t)(uint8_t)file[at] | (uint32_t)(uint8_t)file[at + 1] << 8; };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    auto put16 = [&](size_t at, uint32_t v) {
        file[at] = (char)(v & 0xFF);
        file[at + 1] = (char)(v >> 8);
    };
    auto put32 = [&](size_t at, uint32_t v) {
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    };
    while (file.size() % 4) file.push_back('\0');
    uint32_t pattern_at = (uint32_t)file.size();
    static const uint8_t xtrans[36] = {1, 1, 0, 1, 1, 2, 1, 1, 2, 1, 1, 0, 2, 0, 1, 0, 2, 1,
                                       1, 1, 2, 1, 1, 0, 1, 1, 0, 1, 1, 2, 0, 2, 1, 2, 0, 1};
    file.append((const char *)xtrans, 36);
    size_t ifd = u32(4);
    uint32_t count = u16(ifd);
    int patched = 0;
    for (uint32_t i = 0; i < count; i++) {
        size_t e = ifd + 2 + 12 * i;
        if (u16(e) == 33421) { /* CFARepeatPatternDim, two SHORTs inline */
            put16(e + 8, 6);
            put16(e + 10, 6);
            patched++;
        } else if (u16(e) == 33422) { /* CFAPattern */
            put32(e + 4, 36);
            put32(e + 8, pattern_at);
            patched++;
        }
    }
    EXPECT_EQ(patched, 2);
    return file;
}

/* Converter scripts that record every run in tools/calls. */
class RawOpenFallback : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(raw_test_allegro());
        dir = test_make_dir("photos");
        tools = test_make_dir("tools");
        ASSERT_EQ(raw_dng_init(), 0);
    }
    void TearDown() override
    {
        raw_dng_set_converter(NULL);
        raw_dng_shutdown();
    }
    std::string script(const std::string &name, const std::string &body)
    {
        std::string path = tools + "/" + name;
        EXPECT_TRUE(test_write_file(path, "#!/bin/sh\necho \"$2\" >> '" + tools + "/calls'\n" + body));
        EXPECT_EQ(chmod(path.c_str(), 0755), 0);
        return path;
    }
    int calls()
    {
        std::string text = test_read_file(tools + "/calls");
        int n = 0;
        for (char c : text) n += c == '\n';
        return n;
    }
    std::string dir, tools;
};

} // namespace

// ---- generated DNGs ----

TEST(RawOpen, GeneratedDngOpensWithEvenSidesLevelsAndMultipliers)
{
    ASSERT_TRUE(raw_test_allegro());
    TEST_DNG desc;
    desc.width = 101;
    desc.height = 75;
    std::string path = write_dng("frame.dng", desc);
    LogCapture log(7);
    int code = -1;
    ImageCloser c;
    c.img = raw_open(path.c_str(), &code);
    ASSERT_NE(c.img, nullptr);
    ASSERT_EQ(code, RAW_OK);
    const RAW_IMAGE *img = c.img;
    EXPECT_EQ(img->width, 100u);
    EXPECT_EQ(img->height, 74u);
    EXPECT_STREQ(img->cfa_letters, "RGBG");
    EXPECT_EQ(img->row_shift, 0u);
    EXPECT_EQ(img->col_shift, 0u);
    for (int k = 0; k < 4; k++) EXPECT_FLOAT_EQ(img->black[k], 256.0f) << k;
    EXPECT_EQ(img->black_measured, 0);
    EXPECT_FLOAT_EQ(img->white, 4095.0f);
    /* AsShotNeutral 0.5, 1, 0.625: multipliers are its reciprocals. */
    EXPECT_FLOAT_EQ(img->cam_mul[0], 2.0f);
    EXPECT_FLOAT_EQ(img->cam_mul[1], 1.0f);
    EXPECT_FLOAT_EQ(img->cam_mul[2], 1.6f);
    EXPECT_EQ(img->wb_daylight, 0);
    /* The file's D65 matrix, though LibRaw 0.20 leaves cam_xyz empty for a
     * DNG; rgb_cam as the camera profiles compute it from that matrix. */
    float xyz_cam[3][3], rgb_cam[3][4];
    memcpy(xyz_cam, desc.color_matrix1, sizeof xyz_cam);
    ASSERT_EQ(camera_profile_rgb_cam(xyz_cam, rgb_cam), 0);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            EXPECT_NEAR(img->cam_xyz[i][j], xyz_cam[i][j], 1e-6) << i << "," << j;
            EXPECT_NEAR(img->rgb_cam[i][j], rgb_cam[i][j], 1e-4) << i << "," << j;
        }
    /* Facts. */
    EXPECT_STREQ(img->make, "Veltrano");
    EXPECT_STREQ(img->model, "Test Body");
    EXPECT_STREQ(img->lens, "Test Lens 50mm");
    EXPECT_STREQ(img->file_name, "frame.dng");
    EXPECT_EQ(std::string(img->path), path);
    EXPECT_STREQ(img->software, "dng_writer");
    EXPECT_STREQ(img->body_serial, "SN-0001");
    EXPECT_FLOAT_EQ(img->iso, 400.0f);
    EXPECT_FLOAT_EQ(img->aperture, 2.8f);
    EXPECT_EQ(img->from_dng, 0u);
    EXPECT_EQ(img->developed, 0u);
    EXPECT_EQ(img->camera_known, 0);
    EXPECT_EQ(img->has_gps, 0);
    /* The visible area is the frame's, site for site. */
    std::vector<uint16_t> frame = test_dng_frame(desc);
    int wrong = 0;
    for (uint32_t y = 0; y < img->height; y++)
        for (uint32_t x = 0; x < img->width; x++) wrong += img->bayer[y * 100 + x] != frame[y * 101 + x];
    EXPECT_EQ(wrong, 0);
    /* Too small for a banding measure: noted, not failed. */
    EXPECT_EQ(img->banding_rows, nullptr);
    EXPECT_TRUE(log.has_message("frame.dng: no banding measured"));
    EXPECT_TRUE(log.has_message("frame.dng: Veltrano Test Body, 100x74, ISO 400, RGBG (camera not in the "
                                "decoder's list)"))
        << log.text();
}

TEST(RawOpen, EveryBayerLayoutAndMarginNamesTheRightColour)
{
    ASSERT_TRUE(raw_test_allegro());
    struct Pattern {
        const char *name;
        uint8_t cfa[4];
    } patterns[] = {{"RGGB", {0, 1, 1, 2}}, {"BGGR", {2, 1, 1, 0}}, {"GRBG", {1, 0, 2, 1}}, {"GBRG", {1, 2, 0, 1}}};
    struct Margins {
        uint32_t top, left, bottom, right;
    } margins[] = {{0, 0, 0, 0}, {2, 4, 2, 2}, {3, 5, 1, 2}, {1, 0, 0, 3}};
    for (const Pattern &p : patterns)
        for (const Margins &m : margins) {
            SCOPED_TRACE(std::string(p.name) + " margins " + std::to_string(m.top) + "," + std::to_string(m.left));
            TEST_DNG desc;
            desc.width = 71;
            desc.height = 53;
            memcpy(desc.cfa, p.cfa, 4);
            desc.margin_top = m.top;
            desc.margin_left = m.left;
            desc.margin_bottom = m.bottom;
            desc.margin_right = m.right;
            ImageCloser c;
            int code = -1;
            c.img = raw_open(write_dng("frame.dng", desc).c_str(), &code);
            ASSERT_NE(c.img, nullptr);
            const RAW_IMAGE *img = c.img;
            EXPECT_EQ(img->width % 2, 0u);
            EXPECT_EQ(img->height % 2, 0u);
            /* LibRaw moves an odd edge inwards; the visible area starts at
             * the even frame position at or after the ActiveArea's. */
            uint32_t top = (m.top + 1) & ~1u, left = (m.left + 1) & ~1u;
            EXPECT_EQ(img->height, (53 - m.bottom - top) & ~1u);
            int wrong = 0;
            for (uint32_t y = 0; y < img->height; y++)
                for (uint32_t x = 0; x < img->width; x++) {
                    uint32_t colour = raw_image_cfa_colour(img, y, x);
                    uint32_t fy = y + top, fx = x + left;
                    wrong += img->bayer[y * img->width + x] != 256 + frame_signal(colour, fy, fx);
                }
            EXPECT_EQ(wrong, 0);
            /* Both greens are lettered G, red R and blue B. */
            std::string letters;
            for (uint32_t y = 0; y < 2; y++)
                for (uint32_t x = 0; x < 2; x++) letters += img->cfa_letters[raw_image_cfa_colour(img, y, x)];
            std::string expected;
            uint32_t py = top - m.top, px = left - m.left; /* the tile's phase at the visible origin */
            for (uint32_t y = 0; y < 2; y++)
                for (uint32_t x = 0; x < 2; x++) expected += "RGB"[p.cfa[((y + py) % 2) * 2 + (x + px) % 2]];
            EXPECT_EQ(letters, expected);
        }
}

TEST(RawOpen, WithoutAsShotNeutralTakesDaylightMultipliers)
{
    ASSERT_TRUE(raw_test_allegro());
    TEST_DNG desc;
    desc.has_neutral = false;
    LogCapture log(7);
    ImageCloser c;
    c.img = raw_open(write_dng("noneutral.dng", desc).c_str(), NULL);
    ASSERT_NE(c.img, nullptr);
    EXPECT_EQ(c.img->wb_daylight, 1);
    EXPECT_TRUE(log.has_message("noneutral.dng: no as shot white balance, using daylight"));
    /* Daylight multipliers make the matrix's D65 white neutral: per camera
     * colour, 1 / (row of XYZ->camera times D65-white sRGB's XYZ). */
    static const double srgb_xyz[3][3] = {
        {0.412453, 0.357580, 0.180423}, {0.212671, 0.715160, 0.072169}, {0.019334, 0.119193, 0.950227}};
    double white[3];
    for (int c3 = 0; c3 < 3; c3++) {
        white[c3] = 0;
        for (int j = 0; j < 3; j++)
            for (int k = 0; k < 3; k++) white[c3] += desc.color_matrix1[c3 * 3 + j] * srgb_xyz[j][k];
    }
    ASSERT_GT(c.img->cam_mul[1], 0.0f);
    EXPECT_NEAR(c.img->cam_mul[0] / c.img->cam_mul[1], white[1] / white[0], 2e-3);
    EXPECT_NEAR(c.img->cam_mul[2] / c.img->cam_mul[1], white[1] / white[2], 2e-3);
}

TEST(RawOpen, ZeroBlackIsMeasuredFromAWideMaskedBorder)
{
    ASSERT_TRUE(raw_test_allegro());
    struct Case {
        uint32_t left, top;
        bool measured;
    } cases[] = {{28, 0, true}, {40, 0, true}, {0, 32, true}, {20, 0, false}, {0, 0, false}};
    for (const Case &k : cases) {
        SCOPED_TRACE("left " + std::to_string(k.left) + " top " + std::to_string(k.top));
        /* The frame of a body whose black is 64, written as if it had none. */
        TEST_DNG desc;
        desc.width = 120;
        desc.height = 90;
        desc.margin_left = k.left;
        desc.margin_top = k.top;
        for (uint16_t &b : desc.black) b = 64;
        desc.pixels = test_dng_frame(desc);
        for (uint16_t &b : desc.black) b = 0;
        LogCapture log(7);
        ImageCloser c;
        c.img = raw_open(write_dng("zero.dng", desc).c_str(), NULL);
        ASSERT_NE(c.img, nullptr);
        EXPECT_EQ(c.img->black_measured, k.measured ? 1 : 0);
        float expect = k.measured ? 64.0f : 0.0f;
        for (int i = 0; i < 4; i++) EXPECT_NEAR(c.img->black[i], expect, 0.01) << i;
        if (k.measured)
            EXPECT_TRUE(log.has_message("Test Body: the decoder has no black level for this body, measured 64.0 "
                                        "64.0 64.0 64.0 from the masked border"))
                << log.text();
        else
            EXPECT_TRUE(log.has_message("Test Body: no black level and no masked border to measure one from, "
                                        "the preview will have lifted shadows"))
                << log.text();
    }
}

TEST(RawOpen, BlackPerTilePositionIsTheDecodersAndNotMeasured)
{
    ASSERT_TRUE(raw_test_allegro());
    /* LibRaw 0.20 leaves a 2x2 BlackLevel in its pattern entries with a
     * black of 0: it is still the decoder's black, per colour. */
    TEST_DNG desc;
    desc.width = 100;
    desc.height = 80;
    desc.margin_left = 32;
    uint16_t black[4] = {200, 210, 220, 230}; /* R, G, G, B positions of the RGGB tile */
    memcpy(desc.black, black, sizeof black);
    ImageCloser c;
    c.img = raw_open(write_dng("tile.dng", desc).c_str(), NULL);
    ASSERT_NE(c.img, nullptr);
    EXPECT_EQ(c.img->black_measured, 0);
    EXPECT_FLOAT_EQ(c.img->black[0], 200.0f); /* R */
    EXPECT_FLOAT_EQ(c.img->black[1], 210.0f); /* G of the red row */
    EXPECT_FLOAT_EQ(c.img->black[3], 220.0f); /* G of the blue row */
    EXPECT_FLOAT_EQ(c.img->black[2], 230.0f); /* B */
}

TEST(RawOpen, PositionAndTwoMatrices)
{
    ASSERT_TRUE(raw_test_allegro());
    struct Case {
        double lat, lon, alt;
        int has_gps;
    } cases[] = {{-33.8568, 151.2153, -12.5, 1}, {48.8584, -2.2945, 35.0, 1}, {0.0, 0.0, 100.0, 0}};
    for (const Case &k : cases) {
        TEST_DNG desc;
        desc.gps = true;
        desc.latitude = k.lat;
        desc.longitude = k.lon;
        desc.altitude = k.alt;
        /* Illuminant A first, D65 second: the D65 matrix is taken. */
        desc.illuminant1 = 17;
        desc.has_matrix2 = true;
        desc.illuminant2 = 21;
        ImageCloser c;
        c.img = raw_open(write_dng("gps.dng", desc).c_str(), NULL);
        ASSERT_NE(c.img, nullptr);
        EXPECT_EQ(c.img->has_gps, k.has_gps);
        if (k.has_gps) {
            EXPECT_NEAR(c.img->latitude, k.lat, 1e-5);
            EXPECT_NEAR(c.img->longitude, k.lon, 1e-5);
            EXPECT_NEAR(c.img->altitude, k.alt, 1e-3);
        }
        for (int i = 0; i < 9; i++) EXPECT_NEAR(c.img->cam_xyz[i / 3][i % 3], desc.color_matrix2[i], 1e-6) << i;
    }
}

TEST(RawOpen, BandingAndNoiseFloorAreMeasuredOnOpen)
{
    ASSERT_TRUE(raw_test_allegro());
    TEST_DNG desc;
    desc.width = 256;
    desc.height = 200;
    desc.margin_left = 32;
    ImageCloser c;
    c.img = raw_open(write_dng("big.dng", desc).c_str(), NULL);
    ASSERT_NE(c.img, nullptr);
    ASSERT_NE(c.img->banding_rows, nullptr);
    ASSERT_NE(c.img->banding_cols, nullptr);
    /* The same measures run on the returned image give the same floors. */
    float floors[4];
    ASSERT_EQ(st_noise_floor_measure(c.img, floors), 0);
    for (int k = 0; k < 4; k++) EXPECT_FLOAT_EQ(c.img->noise_floor[k], floors[k]);
}

// ---- result codes ----

TEST(RawOpen, CodesHaveTheirTexts)
{
    ASSERT_TRUE(raw_test_allegro());
    struct Case {
        int code;
        const char *text;
    } cases[] = {
        {0, "no error"},
        {1, "bad argument"},
        {2, "the file could not be read"},
        {3, "this RAW is not one this build can decode: put a DNG of it beside it, or install dnglab or set a "
            "DNG converter in Settings"},
        {4, "the sensor data could not be unpacked"},
        {5, "this sensor is not a colour filter array, which is not supported yet"},
        {6, "out of memory"},
        {7, "the file is damaged or incomplete"},
        {8, "the photograph has no embedded preview"},
        {9, "unknown error"},
        {-1, "unknown error"},
    };
    for (const Case &k : cases) EXPECT_STREQ(raw_open_strerror(k.code), k.text) << k.code;
    EXPECT_STREQ(raw_decoder_version(), libraw_version());
}

TEST(RawOpen, SensorWithoutA2x2RepeatIsRefused)
{
    ASSERT_TRUE(raw_test_allegro());
    TEST_DNG desc;
    desc.width = 72;
    desc.height = 48;
    std::string path = test_home() + "/xtrans.dng";
    ASSERT_TRUE(test_write_file(path, xtrans_dng(desc)));
    LogCapture log(7);
    int code = -1;
    RAW_IMAGE *img = raw_open(path.c_str(), &code);
    EXPECT_EQ(img, nullptr);
    EXPECT_EQ(code, RAW_ERR_NOT_CFA);
    EXPECT_TRUE(log.has_message(path + ": colour filter pattern 9 is not a 2x2 repeat, unsupported for now"))
        << log.text();
    raw_image_free(&img);
}

TEST_F(RawOpenFallback, FailuresKeepTheirCodesAndStartNoNeedlessConversion)
{
    raw_dng_set_converter(script("fail", "exit 1\n").c_str());
    std::string missing = dir + "/missing.cr2";
    std::string junk = dir + "/junk.cr2";
    ASSERT_TRUE(test_write_file(junk, std::string(4096, 'x')));
    std::string folder = dir + "/folder.cr2"; /* exists, but reading it fails */
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    struct Case {
        std::string path;
        int code;
        int conversions;
    } cases[] = {{missing, RAW_ERR_READ, 0}, {folder, RAW_ERR_READ, 0}, {junk, RAW_ERR_UNSUPPORTED, 1}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.path);
        int before = calls();
        int code = -1;
        RAW_IMAGE *img = raw_open(k.path.c_str(), &code);
        EXPECT_EQ(img, nullptr);
        EXPECT_EQ(code, k.code);
        EXPECT_EQ(calls() - before, k.conversions);
        float mul[4], xyz[9];
        EXPECT_EQ(raw_read_colour(k.path.c_str(), mul, xyz), k.code);
        RAW_INFO info;
        EXPECT_EQ(raw_read_info(k.path.c_str(), &info), k.code);
    }
    int code = -1;
    EXPECT_EQ(raw_open(NULL, &code), nullptr);
    EXPECT_EQ(code, RAW_ERR_ARGUMENT);
    float mul[4], xyz[9];
    EXPECT_EQ(raw_read_colour(NULL, mul, xyz), RAW_ERR_ARGUMENT);
}

TEST_F(RawOpenFallback, UnreadableFileKeepsCodeTwo)
{
    if (geteuid() == 0) GTEST_SKIP() << "running as root: file permissions do not stop reading";
    raw_dng_set_converter(script("fail", "exit 1\n").c_str());
    std::string locked = dir + "/locked.cr2";
    ASSERT_TRUE(test_write_file(locked, "II*\0 some bytes"));
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    int code = -1;
    EXPECT_EQ(raw_open(locked.c_str(), &code), nullptr);
    EXPECT_EQ(code, RAW_ERR_READ);
    EXPECT_EQ(calls(), 0);
}

TEST_F(RawOpenFallback, DamagedRawSaysSoAndOnlyRefusedRawsGetTheDngAdvice)
{
    raw_dng_set_converter(script("fail", "exit 1\n").c_str());
    /* the Kodak file cut short: LibRaw opens it and fails to unpack it */
    std::string kodak = test_read_file(std::string(VELT_SHARED_DATA_DIR) + "/raw/kodak-dc120.kdc");
    ASSERT_GT(kodak.size(), 100000u);
    std::string cut = dir + "/P0039.kdc";
    ASSERT_TRUE(test_write_file(cut, kodak.substr(0, 100000)));
    /* bytes that are neither text nor a picture of another kind: what a
     * RAW the decoder does not know looks like */
    std::string bytes(4096, '\0');
    uint32_t state = 12345;
    for (char &b : bytes) b = (char)((state = state * 1103515245u + 12345u) >> 24);
    std::string junk = dir + "/junk.cr2";
    ASSERT_TRUE(test_write_file(junk, bytes));
    struct Case {
        std::string path;
        int code;
        std::string logged;  /* a line of the decoder's */
        std::string message; /* what the caller shows */
    } cases[] = {
        {cut, RAW_ERR_DAMAGED, cut + ": unpack failed: Input/output error",
         "P0039.kdc: the file is damaged or incomplete"},
        {junk, RAW_ERR_UNSUPPORTED, junk + ": Unsupported file format or not RAW file",
         "junk.cr2: this RAW is not one this build can decode: put a DNG of it beside it, or install dnglab or "
         "set a DNG converter in Settings"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        LogCapture log(7);
        int code = -1;
        EXPECT_EQ(raw_open(c.path.c_str(), &code), nullptr);
        EXPECT_EQ(code, c.code);
        EXPECT_TRUE(log.has_message(c.logged)) << log.text();
        PIPE_IMAGE *image = nullptr;
        char error[256] = "x";
        EXPECT_EQ(img_open_preview(c.path.c_str(), &image, error, sizeof error), nullptr);
        EXPECT_EQ(image, nullptr);
        EXPECT_EQ(std::string(error), c.message);
    }
}

TEST_F(RawOpenFallback, DngThatFailsTooLeavesTheFirstAttemptsCode)
{
    raw_dng_set_converter(script("fail", "exit 1\n").c_str());
    TEST_DNG desc;
    std::string whole = test_dng_build(desc);
    std::string kodak = test_read_file(std::string(VELT_SHARED_DATA_DIR) + "/raw/kodak-dc120.kdc");
    ASSERT_GT(kodak.size(), 100000u);
    struct Case {
        const char *raw_name;
        std::string raw_bytes;
        std::string dng_bytes; /* the sibling DNG */
        int code;              /* the first attempt's, not the DNG's */
    } cases[] = {
        /* refused (3), and its DNG is cut short (7) */
        {"A.cr2", std::string(4096, 'x'), whole.substr(0, whole.size() / 2), RAW_ERR_UNSUPPORTED},
        /* damaged (7), and its DNG is not a DNG at all (3) */
        {"B.kdc", kodak.substr(0, 100000), std::string(4096, 'y'), RAW_ERR_DAMAGED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.raw_name);
        std::string raw = dir + "/" + c.raw_name;
        ASSERT_TRUE(test_write_file(raw, c.raw_bytes));
        std::string dng = raw.substr(0, raw.size() - 4) + ".dng";
        ASSERT_TRUE(test_write_file(dng, c.dng_bytes));
        LogCapture log(7);
        int code = -1;
        EXPECT_EQ(raw_open(raw.c_str(), &code), nullptr);
        EXPECT_EQ(code, c.code);
        EXPECT_TRUE(log.text().find(dng) != std::string::npos) << log.text(); /* the DNG was tried */
        EXPECT_EQ(calls(), 0); /* a sibling: nothing converted */
    }
}

// ---- the DNG fallback ----

TEST_F(RawOpenFallback, RefusedRawOpensThroughItsSiblingDngUnderItsOwnName)
{
    raw_dng_set_converter(script("fail", "exit 1\n").c_str());
    std::string raw = dir + "/IMG_0001.cr2";
    ASSERT_TRUE(test_write_file(raw, std::string(4096, 'x')));
    TEST_DNG desc;
    ASSERT_TRUE(test_dng_write(dir + "/IMG_0001.dng", desc));
    LogCapture log(7);
    int code = -1;
    ImageCloser c;
    c.img = raw_open(raw.c_str(), &code);
    ASSERT_NE(c.img, nullptr);
    EXPECT_EQ(code, RAW_OK);
    EXPECT_EQ(c.img->from_dng, 1u);
    EXPECT_STREQ(c.img->file_name, "IMG_0001.cr2");
    EXPECT_EQ(std::string(c.img->path), raw);
    EXPECT_EQ(c.img->width, 64u);
    EXPECT_FLOAT_EQ(c.img->cam_mul[0], 2.0f);
    EXPECT_EQ(calls(), 0);
    EXPECT_TRUE(log.has_message("IMG_0001.cr2: Veltrano Test Body, 64x48, ISO 400, RGBG (camera not in the "
                                "decoder's list)"))
        << log.text();

    RAW_INFO info;
    ASSERT_EQ(raw_read_info(raw.c_str(), &info), RAW_OK);
    EXPECT_EQ(info.width, 64u);
    EXPECT_STREQ(info.model, "Test Body");
    float mul[4], xyz[9];
    ASSERT_EQ(raw_read_colour(raw.c_str(), mul, xyz), RAW_OK);
    EXPECT_FLOAT_EQ(mul[0], 2.0f);
    EXPECT_FLOAT_EQ(mul[2], 1.6f);
    for (int i = 0; i < 9; i++) EXPECT_NEAR(xyz[i], desc.color_matrix1[i], 1e-6) << i;
}

TEST_F(RawOpenFallback, RefusedRawOpensThroughAConvertedDng)
{
    TEST_DNG desc;
    desc.iso = 800;
    std::string prepared = tools + "/prepared.dng";
    ASSERT_TRUE(test_dng_write(prepared, desc));
    raw_dng_set_converter(script("todng", "cp -- '" + prepared + "' \"$3\"\n").c_str());
    std::string raw = dir + "/IMG_0002.nef";
    ASSERT_TRUE(test_write_file(raw, std::string(4096, 'y')));
    int code = -1;
    ImageCloser c;
    c.img = raw_open(raw.c_str(), &code);
    ASSERT_NE(c.img, nullptr);
    EXPECT_EQ(c.img->from_dng, 1u);
    EXPECT_STREQ(c.img->file_name, "IMG_0002.nef");
    EXPECT_FLOAT_EQ(c.img->iso, 800.0f);
    EXPECT_EQ(calls(), 1);
}

// ---- facts without unpacking ----

TEST(RawReadColour, DngMultipliersAndMatrix)
{
    ASSERT_TRUE(raw_test_allegro());
    TEST_DNG desc;
    float mul[4], xyz[9];
    ASSERT_EQ(raw_read_colour(write_dng("colour.dng", desc).c_str(), mul, xyz), RAW_OK);
    EXPECT_FLOAT_EQ(mul[0], 2.0f);
    EXPECT_FLOAT_EQ(mul[1], 1.0f);
    EXPECT_FLOAT_EQ(mul[2], 1.6f);
    for (int i = 0; i < 9; i++) EXPECT_NEAR(xyz[i], desc.color_matrix1[i], 1e-6) << i;
}

// ---- real camera files ----

/* Values below are what LibRaw 0.20.2's raw-identify -v (Debian libraw-bin)
 * prints for these files: "Image size" (the visible area), "Filter
 * pattern", "As shot" multipliers, "Camera2RGB matrix" and "XYZ->CamRGB
 * matrix". raw-identify does not print black and white levels: those are
 * LibRaw's color.black + cblack[] and color.maximum after unpacking, read
 * with a ten-line LibRaw program (for the CR2 raw-identify shows only the
 * maker note's "ChannelBlackLevel: 127 128 128 127"; LibRaw measures its
 * own black, 127 plus 1 1 1 0 per colour, from the masked columns). */
struct RealFile {
    const char *what;
    uint32_t width, height;
    float black[4], white;
    float cam_mul[4];
    float rgb_cam[3][3], cam_xyz[3][3];
    const char *make, *model;
    float iso;
};

static const RealFile kCrw = {"Canon PowerShot S40 CRW", 2312, 1720, {32, 32, 32, 32}, 1023,
                              {1819, 990, 1794, 990},
                              {{1.5272f, -0.4639f, -0.0633f}, {-0.0061f, 1.3988f, -0.3927f}, {0.0495f, -0.4041f, 1.3546f}},
                              {{0.8606f, -0.2573f, -0.0949f}, {-0.8237f, 1.5489f, 0.2974f}, {-0.2649f, 0.3076f, 0.9100f}},
                              "Canon", "PowerShot S40", 50};
static const RealFile kCr2 = {"Canon EOS 30D CR2", 3522, 2348, {128, 128, 128, 127}, 4095,
                              {2226, 1024, 1485, 1024},
                              {{1.8499f, -0.9964f, 0.1465f}, {-0.0383f, 1.3374f, -0.2991f}, {0.0563f, -0.3510f, 1.2946f}},
                              {{0.6257f, -0.0303f, -0.1000f}, {-0.7880f, 1.5621f, 0.2396f}, {-0.1714f, 0.1904f, 0.7046f}},
                              "Canon", "EOS 30D", 640};

static void check_real(const std::string &path, const RealFile &f)
{
    SCOPED_TRACE(f.what);
    int code = -1;
    ImageCloser c;
    c.img = raw_open(path.c_str(), &code);
    ASSERT_NE(c.img, nullptr) << raw_open_strerror(code);
    const RAW_IMAGE *img = c.img;
    EXPECT_EQ(img->width, f.width);
    EXPECT_EQ(img->height, f.height);
    /* "Filter pattern: RGGBRGGB...": R G on even rows, G B on odd ones. */
    std::string pattern;
    for (uint32_t y = 0; y < 2; y++)
        for (uint32_t x = 0; x < 2; x++) pattern += img->cfa_letters[raw_image_cfa_colour(img, y, x)];
    EXPECT_EQ(pattern, "RGGB");
    EXPECT_EQ(raw_image_cfa_colour(img, 1, 0), 3u); /* the second green has its own index */
    for (int k = 0; k < 4; k++) EXPECT_FLOAT_EQ(img->black[k], f.black[k]) << k;
    EXPECT_EQ(img->black_measured, 0);
    EXPECT_FLOAT_EQ(img->white, f.white);
    for (int k = 0; k < 4; k++) EXPECT_FLOAT_EQ(img->cam_mul[k], f.cam_mul[k]) << k;
    EXPECT_EQ(img->wb_daylight, 0);
    if (!img->profile_name[0])
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) {
                EXPECT_NEAR(img->rgb_cam[i][j], f.rgb_cam[i][j], 1e-4) << i << "," << j;
                EXPECT_NEAR(img->cam_xyz[i][j], f.cam_xyz[i][j], 1e-4) << i << "," << j;
            }
    EXPECT_STREQ(img->make, f.make);
    EXPECT_STREQ(img->model, f.model);
    EXPECT_FLOAT_EQ(img->iso, f.iso);
    EXPECT_EQ(img->flip, 0);
    EXPECT_EQ(img->camera_known, 1);
    EXPECT_NE(img->banding_rows, nullptr);
    /* Sensor counts lie between nothing and the white level, and the dark
     * end sits near black. */
    uint16_t lo = 65535, hi = 0;
    for (size_t i = 0; i < (size_t)img->width * img->height; i++) {
        lo = std::min(lo, img->bayer[i]);
        hi = std::max(hi, img->bayer[i]);
    }
    EXPECT_LE(hi, (uint16_t)f.white);
    EXPECT_LT(std::fabs(lo - f.black[0]), 64.0f);

    float mul[4], xyz[9];
    ASSERT_EQ(raw_read_colour(path.c_str(), mul, xyz), RAW_OK);
    for (int k = 0; k < 4; k++) EXPECT_FLOAT_EQ(mul[k], f.cam_mul[k]);
    for (int i = 0; i < 9; i++) EXPECT_FLOAT_EQ(xyz[i], img->cam_xyz[i / 3][i % 3]);
    RAW_INFO info;
    ASSERT_EQ(raw_read_info(path.c_str(), &info), RAW_OK);
    EXPECT_EQ(info.width, f.width);
    EXPECT_EQ(info.height, f.height);
}

TEST(RawOpenReal, CanonPowerShotS40Crw)
{
    ASSERT_TRUE(raw_test_allegro());
    check_real(real_crw_path(), kCrw);
}

TEST(RawOpenReal, CanonEos30dCr2)
{
    ASSERT_TRUE(raw_test_allegro());
    std::string reason;
    std::string path = real_cr2_path(&reason);
    if (path.empty()) GTEST_SKIP() << reason;
    check_real(path, kCr2);
}

/* Exposure program and metering mode are EXIF codes whatever the file: the
 * S40 records "Evaluative" in its Canon maker note (3 there), which is the
 * EXIF "pattern" (5), not the EXIF 3 "spot"; a DNG's own EXIF codes are
 * taken as they are. */
TEST(RawOpenReal, ExposureProgramAndMeteringAreExifCodes)
{
    ASSERT_TRUE(raw_test_allegro());
    ImageCloser crw;
    int code = -1;
    crw.img = raw_open(real_crw_path().c_str(), &code);
    ASSERT_NE(crw.img, nullptr) << raw_open_strerror(code);
    EXPECT_EQ(crw.img->metering_mode, 5);

    const std::string dir = test_make_dir("raw-open-exif-codes");
    for (const auto &c : {std::pair<int, int>{3, 5}, {4, 2}}) {
        TEST_DNG desc;
        desc.exposure_program = (uint16_t)c.first;
        desc.metering_mode = (uint16_t)c.second;
        const std::string path = dir + "/p" + std::to_string(c.first) + ".dng";
        ASSERT_TRUE(test_dng_write(path, desc));
        ImageCloser dng;
        dng.img = raw_open(path.c_str(), &code);
        ASSERT_NE(dng.img, nullptr) << raw_open_strerror(code);
        EXPECT_EQ(dng.img->exposure_program, c.first);
        EXPECT_EQ(dng.img->metering_mode, c.second);
    }
}
