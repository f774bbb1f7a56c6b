/* Opening other images: the Allegro kinds written here by Allegro itself
 * and read back through the sRGB decode, embedded ICC profiles made with
 * Little CMS and spliced into the files (an sRGB profile left alone, an
 * Adobe RGB one converted, a grey one read silently as sRGB, a linear
 * wide-gamut profile on a float TIFF keeping values above 1), the RAW and
 * unknown kinds refused, and the intent setting. */
#include <gtest/gtest.h>

#include <algorithm>
#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>
#include <cmath>
#include <cstring>
#include <lcms2.h>
#include <string>
#include <vector>

#include "image_builder.h"
#include "pipe/pipe_image.h"
#include "raw/img_open.h"
#include "raw/raw_image.h"
#include "raw_real_files.h"
#include "test_support.h"

namespace {

double srgb_decode(double v)
{
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double srgb_encode(double v)
{
    return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}

class ImgOpen : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(raw_test_allegro());
        ASSERT_TRUE(al_init_image_addon());
        img_open_set_intent(0, 0);
    }
};

/* The 4x2 test picture: a row of four colours, then their inverses. */
const unsigned char COLOURS[8][4] = {{200, 50, 50, 255}, {0, 128, 255, 255}, {17, 34, 68, 255},
                                     {255, 255, 255, 255}, {55, 205, 205, 255}, {255, 127, 0, 255},
                                     {238, 221, 187, 0},   {0, 0, 0, 255}};

/* Saves the test picture (or a solid colour) with Allegro in the format of
 * the extension. */
std::string save_picture(const std::string &name, const unsigned char *solid = nullptr, int w = 4, int h = 2)
{
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    al_set_new_bitmap_format(ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE);
    ALLEGRO_BITMAP *b = al_create_bitmap(w, h);
    EXPECT_NE(b, nullptr);
    ALLEGRO_LOCKED_REGION *lock = al_lock_bitmap(b, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_WRITEONLY);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            memcpy((unsigned char *)lock->data + y * lock->pitch + x * 4, solid ? solid : COLOURS[(y * 4 + x) % 8], 4);
    al_unlock_bitmap(b);
    std::string path = test_home() + "/" + name;
    EXPECT_TRUE(al_save_bitmap(path.c_str(), b)) << path;
    al_destroy_bitmap(b);
    al_set_new_bitmap_format(ALLEGRO_PIXEL_FORMAT_ANY);
    return path;
}

/* Inserts an APP2 ICC_PROFILE segment right after a JPEG's SOI marker. */
void embed_icc_in_jpeg(const std::string &path, const std::vector<unsigned char> &icc)
{
    std::string jpeg = test_read_file(path);
    ASSERT_GT(jpeg.size(), 2u);
    std::string seg = "\xFF\xE2";
    size_t len = 2 + 12 + 2 + icc.size();
    seg += (char)(len >> 8);
    seg += (char)(len & 255);
    seg += std::string("ICC_PROFILE\0", 12);
    seg += (char)1;
    seg += (char)1;
    seg += std::string(icc.begin(), icc.end());
    ASSERT_TRUE(test_write_file(path, jpeg.substr(0, 2) + seg + jpeg.substr(2)));
}

std::vector<unsigned char> profile_bytes(cmsHPROFILE p, const char *description)
{
    cmsMLU *mlu = cmsMLUalloc(NULL, 1);
    cmsMLUsetASCII(mlu, "en", "US", description);
    cmsWriteTag(p, cmsSigProfileDescriptionTag, mlu);
    cmsMLUfree(mlu);
    cmsUInt32Number n = 0;
    cmsSaveProfileToMem(p, NULL, &n);
    std::vector<unsigned char> out(n);
    cmsSaveProfileToMem(p, out.data(), &n);
    cmsCloseProfile(p);
    return out;
}

/* An RGB matrix-shaper profile with D65 white and a pure gamma. */
std::vector<unsigned char> rgb_profile(const char *description, double rx, double ry, double gx, double gy,
                                       double bx, double by, double gamma)
{
    cmsCIExyY white = {0.3127, 0.3290, 1.0};
    cmsCIExyYTRIPLE prim = {{rx, ry, 1.0}, {gx, gy, 1.0}, {bx, by, 1.0}};
    cmsToneCurve *curve = cmsBuildGamma(NULL, gamma);
    cmsToneCurve *curves[3] = {curve, curve, curve};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &prim, curves);
    cmsFreeToneCurve(curve);
    return profile_bytes(p, description);
}

float px(const PIPE_IMAGE *img, int x, int y, int c)
{
    return img->rgb[((size_t)y * img->width + x) * 3 + c];
}

TEST_F(ImgOpen, Lossless_loader_kinds_read_every_pixel_through_the_srgb_decode)
{
    for (const char *ext : {"png", "bmp", "tga", "pcx"}) {
        SCOPED_TRACE(ext);
        std::string path = save_picture(std::string("pic.") + ext);
        int code = -1;
        PIPE_IMAGE *img = nullptr;
        RAW_IMAGE *raw = img_open(path.c_str(), &img, &code);
        ASSERT_NE(raw, nullptr) << code;
        EXPECT_EQ(code, 0);
        ASSERT_EQ(img->width, 4u);
        ASSERT_EQ(img->height, 2u);
        for (int i = 0; i < 8; i++) {
            /* the PNG keeps an alpha channel (one transparent pixel): it opens
             * as RGB, the transparent pixel's colour being the loader's */
            if (COLOURS[i][3] == 0) continue;
            for (int c = 0; c < 3; c++)
                EXPECT_NEAR(px(img, i % 4, i / 4, c), srgb_decode(COLOURS[i][c] / 255.0), 2e-4) << i << " " << c;
        }
        EXPECT_EQ(raw->developed, 1u);
        EXPECT_EQ(raw->bayer, nullptr);
        EXPECT_EQ(raw->width, 4u);
        EXPECT_EQ(raw->height, 2u);
        EXPECT_EQ(raw->rgb_cam[0][0], 1.0f);
        EXPECT_EQ(raw->rgb_cam[0][1], 0.0f);
        EXPECT_EQ(raw->rgb_cam[2][2], 1.0f);
        EXPECT_STREQ(raw->file_name, (std::string("pic.") + ext).c_str());
        EXPECT_STREQ(raw->path, path.c_str());
        int w = 0, h = 0;
        EXPECT_EQ(img_open_size(path.c_str(), &w, &h), 0);
        EXPECT_EQ(w, 4);
        EXPECT_EQ(h, 2);
        raw_image_free(&raw);
        pipe_image_free(&img);
    }
}

TEST_F(ImgOpen, Lossy_loader_kinds_read_a_solid_colour_within_a_step)
{
    const unsigned char colour[4] = {180, 90, 30, 255};
    for (const char *ext : {"jpg", "jpeg", "webp"}) {
        SCOPED_TRACE(ext);
        std::string path = save_picture(std::string("solid.") + ext, colour, 16, 16);
        int code = -1;
        PIPE_IMAGE *img = nullptr;
        RAW_IMAGE *raw = img_open(path.c_str(), &img, &code);
        ASSERT_NE(raw, nullptr) << code;
        ASSERT_EQ(img->width, 16u);
        for (int c = 0; c < 3; c++) EXPECT_NEAR(px(img, 7, 9, c), srgb_decode(colour[c] / 255.0), 0.01) << c;
        raw_image_free(&raw);
        pipe_image_free(&img);
    }
}

TEST_F(ImgOpen, Raw_and_unknown_kinds_are_refused_and_bad_files_are_read_failures)
{
    struct Case {
        const char *name;
        const char *bytes;
        int code;
    } cases[] = {
        {"photo.cr2", "II*\0 not really", 3},
        {"notes.txt", "hello", 3},
        {"broken.png", "\x89PNG\r\n\x1a\n broken", 2},
        {"missing.jpg", nullptr, 2},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        std::string path = test_home() + "/" + k.name;
        if (k.bytes) {
            ASSERT_TRUE(test_write_file(path, k.bytes));
        }
        PIPE_IMAGE *img = (PIPE_IMAGE *)&cases; /* must stay untouched */
        int code = -1;
        EXPECT_EQ(img_open(path.c_str(), &img, &code), nullptr);
        EXPECT_EQ(code, k.code);
        EXPECT_EQ((void *)img, (void *)&cases);
    }
    EXPECT_STREQ(img_open_strerror(3), "not a picture this program opens");
    int code = -1;
    PIPE_IMAGE *img = nullptr;
    EXPECT_EQ(img_open(nullptr, &img, &code), nullptr);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(img_open("a.png", nullptr, nullptr), nullptr);
    int w = 0;
    EXPECT_EQ(img_open_size("a.cr2", &w, nullptr), 3);
    EXPECT_EQ(img_open_size(nullptr, &w, nullptr), 1);
    EXPECT_EQ(img_open_size((test_home() + "/none.png").c_str(), &w, nullptr), 2);
}

TEST_F(ImgOpen, Result_texts)
{
    const char *want[] = {"no error", "bad arguments", "the file could not be read",
                          "not a picture this program opens", "that kind of file is not supported yet",
                          "out of memory", "the picture is larger than this program opens",
                          "the file is damaged or incomplete"};
    for (int i = 0; i < 8; i++) EXPECT_STREQ(img_open_strerror(i), want[i]);
    EXPECT_STREQ(img_open_strerror(8), "unknown error");
    EXPECT_STREQ(img_open_strerror(-1), "unknown error");
}

TEST_F(ImgOpen, Intent_setting_is_bounded)
{
    int intent = -1, bpc = -1;
    img_open_set_intent(7, 2);
    _img_open_intent(&intent, &bpc);
    EXPECT_EQ(intent, 0);
    EXPECT_EQ(bpc, 1);
    img_open_set_intent(3, 0);
    _img_open_intent(&intent, &bpc);
    EXPECT_EQ(intent, 3);
    EXPECT_EQ(bpc, 0);
}

TEST_F(ImgOpen, Srgb_profile_is_left_alone_and_adobe_rgb_is_converted)
{
    const unsigned char colour[4] = {200, 50, 50, 255};
    /* a solid 16x16 colour: JPEG keeps it within a step or two */
    std::string plain = save_picture("plain.jpg", colour, 16, 16);
    std::string srgb = save_picture("srgb.jpg", colour, 16, 16);
    std::string adobe = save_picture("adobe.jpg", colour, 16, 16);
    cmsHPROFILE s = cmsCreate_sRGBProfile();
    embed_icc_in_jpeg(srgb, profile_bytes(s, "sRGB IEC61966-2.1"));
    embed_icc_in_jpeg(adobe, rgb_profile("Adobe RGB (1998)", 0.64, 0.33, 0.21, 0.71, 0.15, 0.06, 563.0 / 256));

    PIPE_IMAGE *base = nullptr, *img = nullptr;
    int code = -1;
    RAW_IMAGE *raw = img_open(plain.c_str(), &base, &code);
    ASSERT_NE(raw, nullptr);
    raw_image_free(&raw);
    {
        LogCapture log;
        raw = img_open(srgb.c_str(), &img, &code);
        ASSERT_NE(raw, nullptr);
        EXPECT_EQ(log.text().find("profile"), std::string::npos) << log.text();
        for (int c = 0; c < 3; c++) EXPECT_EQ(px(img, 8, 8, c), px(base, 8, 8, c));
        raw_image_free(&raw);
        pipe_image_free(&img);
    }
    {
        LogCapture log;
        raw = img_open(adobe.c_str(), &img, &code);
        ASSERT_NE(raw, nullptr);
        EXPECT_TRUE(log.has_message(adobe + ": converted from its embedded profile, Adobe RGB (1998)")) << log.text();
        /* the file's own values in Adobe RGB, linearised by its gamma, then
         * by the Adobe RGB to sRGB primaries matrix (both D65) */
        double a[3];
        for (int c = 0; c < 3; c++) a[c] = std::pow(srgb_encode(px(base, 8, 8, c)), 563.0 / 256);
        double want[3] = {1.3983557 * a[0] - 0.3983557 * a[1], a[1], -0.0429290 * a[1] + 1.0429290 * a[2]};
        for (int c = 0; c < 3; c++) EXPECT_NEAR(px(img, 8, 8, c), want[c], 0.004) << c;
        EXPECT_GT(px(img, 8, 8, 0), px(base, 8, 8, 0) + 0.2); /* clearly more saturated red */
        raw_image_free(&raw);
        pipe_image_free(&img);
    }
    pipe_image_free(&base);
}

TEST_F(ImgOpen, Grey_profile_is_read_as_srgb_without_a_message)
{
    const unsigned char colour[4] = {90, 90, 90, 255};
    std::string path = save_picture("grey.jpg", colour, 16, 16);
    cmsCIExyY white = {0.3127, 0.3290, 1.0};
    cmsToneCurve *curve = cmsBuildGamma(NULL, 1.8);
    cmsHPROFILE g = cmsCreateGrayProfile(&white, curve);
    cmsFreeToneCurve(curve);
    embed_icc_in_jpeg(path, profile_bytes(g, "Grey gamma 1.8"));
    LogCapture log;
    PIPE_IMAGE *img = nullptr;
    int code = -1;
    RAW_IMAGE *raw = img_open(path.c_str(), &img, &code);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(log.text().find("profile"), std::string::npos) << log.text();
    EXPECT_NEAR(px(img, 8, 8, 1), srgb_decode(90 / 255.0), 0.004);
    raw_image_free(&raw);
    pipe_image_free(&img);
}

/* A little-endian one-strip float RGB TIFF of w x 1 pixels with an ICC
 * profile in tag 34675. */
std::string float_tiff_with_profile(const std::string &name, const std::vector<float> &values,
                                    const std::vector<unsigned char> &icc)
{
    std::string b("II*\0\0\0\0\0", 8);
    auto put32 = [&](std::string &s, size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++) s[at + i] = (char)(v >> (8 * i));
    };
    uint32_t pixels_at = (uint32_t)b.size();
    b.append((const char *)values.data(), values.size() * 4);
    uint32_t icc_at = (uint32_t)b.size();
    b.append((const char *)icc.data(), icc.size());
    if (b.size() & 1) b += '\0';
    uint32_t ifd = (uint32_t)b.size();
    put32(b, 4, ifd);
    struct E {
        uint16_t tag, type;
        uint32_t count, value;
    } e[] = {{256, 4, 1, (uint32_t)values.size() / 3}, {257, 4, 1, 1}, {258, 3, 1, 32}, {259, 3, 1, 1},
             {262, 3, 1, 2}, {273, 4, 1, pixels_at}, {277, 3, 1, 3}, {278, 4, 1, 1},
             {279, 4, 1, (uint32_t)values.size() * 4}, {339, 3, 1, 3}, {34675, 7, (uint32_t)icc.size(), icc_at}};
    size_t n = sizeof(e) / sizeof(e[0]);
    b.append(2 + n * 12 + 4, '\0');
    b[ifd] = (char)n;
    for (size_t i = 0; i < n; i++) {
        size_t at = ifd + 2 + i * 12;
        b[at] = (char)(e[i].tag & 255);
        b[at + 1] = (char)(e[i].tag >> 8);
        b[at + 2] = (char)e[i].type;
        put32(b, at + 4, e[i].count);
        put32(b, at + 8, e[i].value);
    }
    std::string path = test_home() + "/" + name;
    EXPECT_TRUE(test_write_file(path, b));
    return path;
}

/* Whether a profile is sRGB is told by what it does, never by its name: a
 * RAW converter's linear TIFF says "sRGB gamma 1" and must be converted
 * (read as sRGB its numbers came out several times too dark), while an sRGB
 * profile by any name leaves the values as an sRGB decode reads them. */
TEST_F(ImgOpen, A_profile_is_left_alone_only_when_it_is_srgb_in_fact)
{
    /* a grey at 18% and an orange, as linear numbers */
    const double values[6] = {0.18, 0.18, 0.18, 0.40, 0.20, 0.05};
    std::vector<uint16_t> samples;
    for (double v : values) samples.push_back((uint16_t)lround(v * 65535));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    const std::vector<unsigned char> renamed = profile_bytes(srgb, "IEC 61966-2.1 Default RGB colour space");
    struct Case {
        const char *name;
        std::vector<unsigned char> icc;
        bool converted;
    } cases[] = {
        {"sRGB gamma 1 toe slope 1", rgb_profile("sRGB gamma 1 toe slope 1", 0.64, 0.33, 0.30, 0.60, 0.15, 0.06, 1.0),
         true},
        {"Linear Rec2020", rgb_profile("Linear Rec2020", 0.708, 0.292, 0.170, 0.797, 0.131, 0.046, 1.0), true},
        {"IEC 61966-2.1 Default RGB colour space", renamed, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = test_home() + "/tagged.tif";
        ASSERT_TRUE(test_write_file(path, imgb::tiff16_rgb(2, 1, samples, std::string(c.icc.begin(), c.icc.end()))));
        LogCapture log;
        PIPE_IMAGE *img = nullptr;
        int code = -1;
        RAW_IMAGE *raw = img_open(path.c_str(), &img, &code);
        ASSERT_NE(raw, nullptr) << code;
        if (c.converted) {
            EXPECT_TRUE(log.has_message(path + ": converted from its embedded profile, " + c.name)) << log.text();
        } else {
            EXPECT_EQ(log.text().find("profile"), std::string::npos) << log.text();
            for (int i = 0; i < 6; i++) EXPECT_NEAR(img->rgb[i], srgb_decode(samples[i] / 65535.0), 1e-4) << i;
        }
        raw_image_free(&raw);
        pipe_image_free(&img);
    }
    /* the linear one: its numbers are the light itself (sRGB primaries) */
    const std::string path = test_home() + "/linear.tif";
    const std::vector<unsigned char> &linear = cases[0].icc;
    ASSERT_TRUE(test_write_file(path, imgb::tiff16_rgb(2, 1, samples, std::string(linear.begin(), linear.end()))));
    PIPE_IMAGE *img = nullptr;
    RAW_IMAGE *raw = img_open(path.c_str(), &img, nullptr);
    ASSERT_NE(raw, nullptr);
    for (int i = 0; i < 6; i++) EXPECT_NEAR(img->rgb[i], values[i], 0.002) << i;
    raw_image_free(&raw);
    pipe_image_free(&img);
}

TEST_F(ImgOpen, Float_tiff_with_a_wide_gamut_profile_keeps_values_above_one)
{
    /* linear Rec. 2020 primaries: grey 2.0 stays 2.0; pure red 1.0 goes
     * out of the sRGB gamut (Rec. 2020 -> Rec. 709 matrix, first column) */
    std::vector<unsigned char> icc =
        rgb_profile("Linear Rec2020", 0.708, 0.292, 0.170, 0.797, 0.131, 0.046, 1.0);
    std::string path = float_tiff_with_profile("wide.tif", {2.0f, 2.0f, 2.0f, 1.0f, 0.0f, 0.0f}, icc);
    LogCapture log;
    PIPE_IMAGE *img = nullptr;
    int code = -1;
    RAW_IMAGE *raw = img_open(path.c_str(), &img, &code);
    ASSERT_NE(raw, nullptr) << code;
    EXPECT_TRUE(log.has_message(path + ": converted from its embedded profile, Linear Rec2020")) << log.text();
    for (int c = 0; c < 3; c++) EXPECT_NEAR(px(img, 0, 0, c), 2.0, 0.01) << c;
    EXPECT_NEAR(px(img, 1, 0, 0), 1.6605, 0.01);
    EXPECT_NEAR(px(img, 1, 0, 1), -0.1246, 0.01);
    EXPECT_NEAR(px(img, 1, 0, 2), -0.0182, 0.01);
    raw_image_free(&raw);
    pipe_image_free(&img);
}

TEST_F(ImgOpen, Bayer_fits_is_developed_here_but_keeps_its_flag_at_zero)
{
    /* 16x16 RGGB mosaic of unsigned 16-bit counts: red sites 8000, green
     * 16000, blue 4000; identity colour, no white balance */
    std::string head;
    auto card = [&](const std::string &c) { head += (c + std::string(80, ' ')).substr(0, 80); };
    card("SIMPLE  =                    T");
    card("BITPIX  =                   16");
    card("NAXIS   =                    2");
    card("NAXIS1  =                   16");
    card("NAXIS2  =                   16");
    card("BZERO   =                32768");
    card("ROWORDER= 'TOP-DOWN'");
    card("BAYERPAT= 'RGGB'");
    card("END");
    head += std::string(2880 - head.size(), ' ');
    std::string data;
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) {
            int v = (y % 2 == 0 && x % 2 == 0) ? 8000 : (y % 2 == 1 && x % 2 == 1) ? 4000 : 16000;
            v -= 32768;
            data += (char)((v >> 8) & 255);
            data += (char)(v & 255);
        }
    data += std::string(2880 - data.size(), '\0');
    std::string path = test_home() + "/mosaic.fits";
    ASSERT_TRUE(test_write_file(path, head + data));
    PIPE_IMAGE *img = nullptr;
    int code = -1;
    RAW_IMAGE *raw = img_open(path.c_str(), &img, &code);
    ASSERT_NE(raw, nullptr) << code;
    EXPECT_EQ(raw->developed, 0u);
    EXPECT_EQ(raw->bayer, nullptr);
    ASSERT_EQ(img->width, 16u);
    ASSERT_EQ(img->height, 16u);
    /* an inner pixel: the three planes at their counts over white */
    EXPECT_NEAR(px(img, 8, 8, 0), 8000.0 / 65535, 0.01);
    EXPECT_NEAR(px(img, 8, 8, 1), 16000.0 / 65535, 0.01);
    EXPECT_NEAR(px(img, 8, 8, 2), 4000.0 / 65535, 0.01);
    raw_image_free(&raw);
    pipe_image_free(&img);
}

} // namespace

/* A JPEG opened for a thumbnail comes decoded at a fraction of its size but
 * as the whole picture reduced would be: the same record, the same reduced
 * size, each pixel within a few levels of its block's mean (in the sRGB
 * encoding), an embedded profile honoured. A factor above 64, and a
 * picture narrower than its factor, are brought down all the same (one
 * column of whole blocks); other kinds are refused. */
TEST_F(ImgOpen, Jpeg_opened_reduced_is_the_whole_picture_reduced)
{
    /* a smooth pattern with the detail of a photograph, and sharp 8-pixel
     * checks of dark and light that no block average hides */
    const auto pattern = [](int x, int y, int c) {
        if ((x / 40 + y / 40) % 5 == 0) return ((x / 8 + y / 8) % 2) ? 230 : 20;
        return (int)(127.5 + 100 * std::sin(x * 0.013 + c) * std::cos(y * 0.011 - c));
    };
    const auto save_pattern = [&](const std::string &name, int w, int h) {
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        al_set_new_bitmap_format(ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE);
        ALLEGRO_BITMAP *b = al_create_bitmap(w, h);
        ALLEGRO_LOCKED_REGION *lock = al_lock_bitmap(b, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_WRITEONLY);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                unsigned char *p = (unsigned char *)lock->data + (ptrdiff_t)y * lock->pitch + x * 4;
                for (int c = 0; c < 3; c++) p[c] = (unsigned char)pattern(x, y, c);
                p[3] = 255;
            }
        al_unlock_bitmap(b);
        const std::string path = test_home() + "/" + name;
        EXPECT_TRUE(al_save_bitmap(path.c_str(), b));
        al_destroy_bitmap(b);
        al_set_new_bitmap_format(ALLEGRO_PIXEL_FORMAT_ANY);
        return path;
    };
    const std::string adobe = save_pattern("reduced-adobe.jpg", 640, 480);
    embed_icc_in_jpeg(adobe, rgb_profile("Adobe RGB (1998)", 0.64, 0.33, 0.21, 0.71, 0.15, 0.06, 563.0 / 256));
    const std::string d90 = std::string(VELT_SHARED_DATA_DIR) + "/jpeg/nikon-d90.jpg";
    struct Case {
        std::string path;
        unsigned edge;
        double worst; /* levels of 255 */
    } cases[] = {
        {d90, 512, 12},                                       /* factor 9, decoded at 4/8 */
        {d90, 256, 12},                                       /* factor 17, at 2/8 */
        {save_pattern("reduced-a.jpg", 3001, 1999), 256, 12}, /* factor 12, sides that do not divide */
        {save_pattern("reduced-b.jpg", 517, 389), 64, 12},    /* factor 8, at 4/8 */
        {save_pattern("reduced-c.jpg", 2000, 40), 300, 12},   /* factor 7, at 5/8 */
        {save_pattern("reduced-d.jpg", 300, 200), 300, 0.01}, /* factor 1: whole */
        /* factor 7, the profile applied to the reduced pixels: the sharp
         * checks stray further */
        {adobe, 100, 24},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.path + " at " + std::to_string(k.edge));
        int code = -1;
        PIPE_IMAGE *whole = nullptr;
        RAW_IMAGE *want_raw = img_open(k.path.c_str(), &whole, &code);
        ASSERT_NE(want_raw, nullptr);
        PIPE_IMAGE *want = pipe_image_reduce(whole, k.edge, k.edge);
        pipe_image_free(&whole);
        ASSERT_NE(want, nullptr);
        PIPE_IMAGE *got = nullptr;
        RAW_IMAGE *raw = img_open_jpeg_reduced(k.path.c_str(), k.edge, &got);
        ASSERT_NE(raw, nullptr);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(raw->width, want_raw->width);
        EXPECT_EQ(raw->height, want_raw->height);
        EXPECT_EQ(raw->developed, 1u);
        EXPECT_EQ(raw->bayer, nullptr);
        EXPECT_EQ(raw->rgb_cam[1][1], 1.0f);
        EXPECT_EQ(raw->rgb_cam[1][0], 0.0f);
        EXPECT_STREQ(raw->make, want_raw->make);
        EXPECT_STREQ(raw->model, want_raw->model);
        EXPECT_EQ(raw->capture_time, want_raw->capture_time);
        EXPECT_STREQ(raw->path, k.path.c_str());
        ASSERT_EQ(got->width, want->width);
        ASSERT_EQ(got->height, want->height);
        double sum = 0, worst = 0;
        for (size_t i = 0; i < (size_t)got->width * got->height * 3; i++) {
            const double d = 255 * std::fabs(pipe_output_srgb_encode(got->rgb[i]) - pipe_output_srgb_encode(want->rgb[i]));
            sum += d;
            worst = std::max(worst, d);
        }
        EXPECT_LE(sum / ((double)got->width * got->height * 3), 0.5);
        EXPECT_LE(worst, k.worst);
        raw_image_free(&raw);
        raw_image_free(&want_raw);
        pipe_image_free(&got);
        pipe_image_free(&want);
    }

    /* A factor above 64, and a side shorter than its factor: one column of
     * the means of whole blocks of rows, as the whole picture gives them. */
    const struct {
        std::string path;
        unsigned edge, n;
    } thin[] = {
        {save_pattern("reduced-tall.jpg", 90, 7000), 100, 70},
        {save_pattern("reduced-thin.jpg", 20, 4000), 100, 40},
    };
    for (const auto &k : thin) {
        SCOPED_TRACE(k.path);
        int code = -1;
        PIPE_IMAGE *whole = nullptr, *got = nullptr;
        RAW_IMAGE *want_raw = img_open(k.path.c_str(), &whole, &code);
        ASSERT_NE(want_raw, nullptr);
        RAW_IMAGE *raw = img_open_jpeg_reduced(k.path.c_str(), k.edge, &got);
        ASSERT_NE(raw, nullptr);
        ASSERT_EQ(got->width, 1u);
        ASSERT_EQ(got->height, 100u);
        const uint32_t cols = std::min(k.n, whole->width);
        for (uint32_t y = 0; y < 100; y++)
            for (int c = 0; c < 3; c++) {
                double sum = 0;
                for (uint32_t yy = y * k.n; yy < (y + 1) * k.n; yy++)
                    for (uint32_t x = 0; x < cols; x++) sum += whole->rgb[((size_t)yy * whole->width + x) * 3 + c];
                const double want = sum / (cols * k.n);
                EXPECT_NEAR(255 * pipe_output_srgb_encode(got->rgb[y * 3 + c]),
                            255 * pipe_output_srgb_encode((float)want), 3)
                    << y << " " << c;
            }
        raw_image_free(&raw);
        raw_image_free(&want_raw);
        pipe_image_free(&got);
        pipe_image_free(&whole);
    }

    const struct {
        std::string path;
        unsigned edge;
    } refused[] = {
        {d90, 0},
        {save_picture("reduced.png", nullptr, 64, 64), 32},
        {test_home() + "/missing.jpg", 32},
    };
    for (const auto &k : refused) {
        SCOPED_TRACE(k.path);
        PIPE_IMAGE *img = nullptr;
        EXPECT_EQ(img_open_jpeg_reduced(k.path.c_str(), k.edge, &img), nullptr);
        EXPECT_EQ(img, nullptr);
    }
    PIPE_IMAGE *img = nullptr;
    EXPECT_EQ(img_open_jpeg_reduced(nullptr, 32, &img), nullptr);
    EXPECT_EQ(img_open_jpeg_reduced(d90.c_str(), 32, nullptr), nullptr);
}
