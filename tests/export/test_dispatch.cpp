/* write_allegro: the choice of writer, sample width and output space, the
 * toolkit formats read back by Allegro and webpinfo, the WebP quality key
 * put back after each write (also with writes on several threads), and the
 * output profiles read back through Little CMS. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>
#include <lcms2.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "export_test_util.h"
#include "pipe/pipe_tone.h"
#include "q_tiff.h"

namespace {

// Gives each test default settings, a folder and a small ramp image. A test changes settings,
// calls write, and then examines the file at the path it gets back. GoogleTest builds a new
// fixture for each test, so changed settings do not carry over.
class ExportDispatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(al_init());
        // The image addon supplies the loaders behind al_load_bitmap and needs al_init to have run
        // first.
        ASSERT_TRUE(al_init_image_addon());
        dir = test_make_dir("dispatch");
        export_settings_defaults(&settings);
        // A row of 33 RGB pixels takes 99 bytes, not a multiple of four, so formats that pad their
        // rows, such as BMP, really have to do so.
        image = ramp_image(33, 17);
        ASSERT_TRUE(image);
    }
    // GoogleTest runs this after a failed ASSERT as well, so a test may return early without
    // losing the image.
    void TearDown() override { pipe_image_free(&image); }

    // Leaves settings.format set to the format written. ASSERT cannot be used in a function that
    // returns a value, so a failed write is recorded and the path is returned all the same.
    std::string write(uint32_t format, const std::string &name)
    {
        settings.format = format;
        std::string path = dir + "/" + name;
        EXPECT_EQ(write_allegro(image, path.c_str(), &settings, NULL), 0) << name;
        return path;
    }

    std::string webp_kind(const std::string &path)
    {
        TOOL_RUN r = run_tool({"webpinfo", path});
        if (r.out.find("Chunk VP8L") != std::string::npos) return "VP8L";
        // The space after VP8 belongs to the chunk name and keeps VP8X and VP8L from matching.
        // Anything else comes back behind a question mark, so that a failed comparison shows what
        // webpinfo printed.
        if (r.out.find("Chunk VP8 ") != std::string::npos) return "VP8";
        return "?" + r.out;
    }

    std::string dir;
    EXPORT_SETTINGS settings;
    PIPE_IMAGE *image = nullptr;
};

// Reads each file back with Allegro and compares it with the rows export_row_8 makes from the same
// image. This can ask for equality because the formats listed store 8-bit samples without loss at
// these settings.
TEST_F(ExportDispatch, ToolkitFormatsHoldTheEncodedPixels)
{
    settings.quality = 100; /* WebP lossless */
    const struct {
        uint32_t format;
        const char *name;
    } rows[] = {{EXPORT_FORMAT_BMP, "a.bmp"}, {EXPORT_FORMAT_TGA, "a.tga"}, {EXPORT_FORMAT_PCX, "a.pcx"},
                {EXPORT_FORMAT_WEBP, "a.webp"}, {EXPORT_FORMAT_PNG, "a.png"}};
    settings.gamut = 1; /* taken for PNG only */
    for (const auto &r : rows) {
        std::string path = write(r.format, r.name);
        int flags = al_get_new_bitmap_flags();
        // A memory bitmap needs no display. The flags are state that outlives the call, so the
        // earlier ones are put back right after loading.
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        ALLEGRO_BITMAP *bmp = al_load_bitmap(path.c_str());
        al_set_new_bitmap_flags(flags);
        ASSERT_TRUE(bmp) << r.name;
        ASSERT_EQ(al_get_bitmap_width(bmp), 33) << r.name;
        ASSERT_EQ(al_get_bitmap_height(bmp), 17) << r.name;
        EXPORT_ENCODING e = {};
        // The expected rows must use the space the writer really took: gamut 1 for PNG, plain sRGB
        // for the others, although the setting is the same for all.
        e.space = r.format == EXPORT_FORMAT_PNG ? 1 : 0;
        st_colorspace_output_matrix(e.space, e.matrix);
        unsigned char row[33 * 3];
        int differ = 0;
        for (int y = 0; y < 17; y++) {
            export_row_8(image, &e, (uint32_t)y, row);
            for (int x = 0; x < 33; x++) {
                unsigned char c[4];
                al_unmap_rgba(al_get_pixel(bmp, x, y), &c[0], &c[1], &c[2], &c[3]);
                // Counts differing pixels, not channels, and an alpha other than 255 counts too.
                // One total per format avoids up to 561 separate failures.
                differ += c[0] != row[3 * x] || c[1] != row[3 * x + 1] || c[2] != row[3 * x + 2] || c[3] != 255;
            }
        }
        al_destroy_bitmap(bmp);
        EXPECT_EQ(differ, 0) << r.name;
    }
}

TEST_F(ExportDispatch, WebpAtHundredIsLosslessAndBelowIsLossy)
{
    settings.quality = 100;
    EXPECT_EQ(webp_kind(write(EXPORT_FORMAT_WEBP, "q100.webp")), "VP8L");
    settings.quality = 99;
    EXPECT_EQ(webp_kind(write(EXPORT_FORMAT_WEBP, "q99.webp")), "VP8");
    // Values above 100 behave like 100.
    settings.quality = 250;
    EXPECT_EQ(webp_kind(write(EXPORT_FORMAT_WEBP, "q250.webp")), "VP8L");
    /* a JPEG at 100 stays lossy: its quantisation tables are there */
    settings.quality = 100;
    // 0xDB is the marker of a quantisation table, which lossless JPEG does not use.
    bool dqt = false;
    for (const auto &s : jpeg_segments(test_read_file(write(EXPORT_FORMAT_JPEG, "q100.jpg")))) dqt |= s.marker == 0xDB;
    EXPECT_TRUE(dqt);
}

TEST_F(ExportDispatch, SampleWidthsByFormat)
{
    settings.bit_depth = 16;
    std::string bmp = test_read_file(write(EXPORT_FORMAT_BMP, "16.bmp"));
    ASSERT_GT(bmp.size(), 30u);
    // The bit count sits 14 bytes into the info header, which follows the 14-byte file header: 14
    // + 14 = 28. The size check above covers both bytes read.
    int bpp = le16(bmp, 28);
    EXPECT_TRUE(bpp == 24 || bpp == 32) << bpp; /* 8 bits per channel */

    // PNG keeps a depth of 16 and TIFF keeps 16 and 32; the other depths tried fall to 8, such as
    // 32 for PNG or 24 for TIFF.
    const struct {
        uint32_t format;
        int32_t depth;
        int want; /* PNG IHDR depth, or TIFF BitsPerSample */
    } rows[] = {{EXPORT_FORMAT_PNG, 32, 8},  {EXPORT_FORMAT_PNG, 16, 16}, {EXPORT_FORMAT_PNG, 12, 8},
                {EXPORT_FORMAT_TIFF, 32, 32}, {EXPORT_FORMAT_TIFF, 16, 16}, {EXPORT_FORMAT_TIFF, 24, 8}};
    for (const auto &r : rows) {
        settings.bit_depth = r.depth;
        std::string file = test_read_file(write(r.format, r.format == EXPORT_FORMAT_PNG ? "d.png" : "d.tif"));
        // 8 bytes of signature, 4 of chunk length, 4 of chunk type, 4 of width and 4 of height
        // come first, which makes 24. For TIFF the value is replaced below.
        int got = (unsigned char)file[24]; /* IHDR bit depth */
        if (r.format == EXPORT_FORMAT_TIFF) {
            Q_TIFF *t = q_tiff_parse(file.data(), file.size());
            double bits[3] = {0, 0, 0};
            // Tag 258 is BitsPerSample, with one value per channel; the first stands for all.
            q_tiff_get_doubles(t, 258, bits, 3);
            q_tiff_free(&t);
            got = (int)bits[0];
        }
        EXPECT_EQ(got, r.want) << r.format << " " << r.depth;
    }
}

TEST_F(ExportDispatch, WideGamutProfileOnlyWhereTheFormatCarriesOne)
{
    settings.gamut = 3;
    settings.bit_depth = 16;
    cJSON *j = exiftool_json(write(EXPORT_FORMAT_TIFF, "pp.tif"));
    ASSERT_TRUE(j);
    EXPECT_EQ(json_text(j, "ICC_Profile:ProfileDescription"), "ProPhoto RGB");
    cJSON_Delete(j);

    std::string webp = test_read_file(write(EXPORT_FORMAT_WEBP, "pp.webp"));
    // ICCP is the name of the WebP chunk that holds a profile. The raw search and exiftool check
    // its absence independently.
    EXPECT_EQ(webp.find("ICCP"), std::string::npos);
    j = exiftool_json(dir + "/pp.webp");
    ASSERT_TRUE(j);
    EXPECT_TRUE(json_keys(j, "ICC").empty());
    cJSON_Delete(j);

    settings.gamut = 2;
    j = exiftool_json(write(EXPORT_FORMAT_JPEG, "p3.jpg"));
    ASSERT_TRUE(j);
    EXPECT_EQ(json_text(j, "ICC_Profile:ProfileDescription"), "Display P3");
    cJSON_Delete(j);
}

TEST_F(ExportDispatch, WebpQualityKeyIsPutBack)
{
    ALLEGRO_CONFIG *config = al_get_system_config();
    ASSERT_TRUE(config);
    // First case: the key does not exist before the write, so afterwards it must be gone again,
    // not left at 40 or as an empty text.
    al_remove_config_key(config, "image", "webp_quality_level");
    settings.quality = 40;
    write(EXPORT_FORMAT_WEBP, "k1.webp");
    EXPECT_EQ(al_get_config_value(config, "image", "webp_quality_level"), nullptr);
    // Second case: a value that was already there must survive a write that uses another quality.
    al_set_config_value(config, "image", "webp_quality_level", "77");
    settings.quality = 100;
    write(EXPORT_FORMAT_WEBP, "k2.webp");
    EXPECT_STREQ(al_get_config_value(config, "image", "webp_quality_level"), "77");
    // The system configuration is shared by the whole process, so the 77 must not stay for later
    // tests.
    al_remove_config_key(config, "image", "webp_quality_level");
}

// One thread writes lossless files and the other lossy ones at the same time. If one write picked
// up the other's quality, its file would be of the wrong kind.
TEST_F(ExportDispatch, WebpWritesOnSeveralThreadsKeepTheirOwnQuality)
{
    const int per_thread = 6;
    std::vector<int> results(2 * per_thread, -1);
    auto worker = [&](int t) {
        // Each thread works on its own copy, since format and quality are changed here.
        EXPORT_SETTINGS s = settings;
        s.format = EXPORT_FORMAT_WEBP;
        s.quality = t == 0 ? 100 : 30;
        for (int i = 0; i < per_thread; i++) {
            std::string path = dir + "/t" + std::to_string(t) + "-" + std::to_string(i) + ".webp";
            // Thread 0 fills slots 0 to 5 and thread 1 slots 6 to 11, so the vector needs no lock.
            results[t * per_thread + i] = write_allegro(image, path.c_str(), &s, NULL);
        }
    };
    std::thread a(worker, 0), b(worker, 1);
    a.join();
    b.join();
    for (int t = 0; t < 2; t++)
        for (int i = 0; i < per_thread; i++) {
            EXPECT_EQ(results[t * per_thread + i], 0);
            std::string path = dir + "/t" + std::to_string(t) + "-" + std::to_string(i) + ".webp";
            EXPECT_EQ(webp_kind(path), t == 0 ? "VP8L" : "VP8") << path;
        }
}

/* xy of an XYZ value. */
void xy_of(const cmsCIEXYZ &v, double *x, double *y)
{
    // The sum must not be 0, as it would be for black; the test below passes colorants and their
    // sum.
    double s = v.X + v.Y + v.Z;
    *x = v.X / s;
    *y = v.Y / s;
}

// For each space, builds the ICC profile, opens it with Little CMS, undoes the D50 adaptation and
// compares primaries, white and tone curve with the figures the exporter works from.
TEST(ExportProfiles, PrimariesAndWhiteReadBackThroughLittleCms)
{
    const char *names[4] = {"sRGB", "Adobe RGB (1998)", "Display P3", "ProPhoto RGB"};
    for (int space = 0; space < 4; space++) {
        unsigned char *bytes = NULL;
        size_t size = 0;
        ASSERT_EQ(export_gamut_icc(space, &bytes, &size), 0) << space;
        cmsHPROFILE p = cmsOpenProfileFromMem(bytes, (cmsUInt32Number)size);
        ASSERT_TRUE(p) << space;
        EXPECT_EQ(cmsGetColorSpace(p), cmsSigRgbData);
        char description[64] = "";
        cmsGetProfileInfoASCII(p, cmsInfoDescription, "en", "US", description, sizeof description);
        EXPECT_STREQ(description, names[space]);

        /* the colorants are adapted to D50; the adaptation matrix takes
         * them back to the space's own white */
        const cmsCIEXYZ *tags[3] = {(const cmsCIEXYZ *)cmsReadTag(p, cmsSigRedColorantTag),
                                    (const cmsCIEXYZ *)cmsReadTag(p, cmsSigGreenColorantTag),
                                    (const cmsCIEXYZ *)cmsReadTag(p, cmsSigBlueColorantTag)};
        // Little CMS hands the tag over as nine doubles in row order. This pointer, like those to
        // the colorants and the curve, belongs to the profile and is valid only until it is
        // closed.
        const double *chad = (const double *)cmsReadTag(p, cmsSigChromaticAdaptationTag);
        ASSERT_TRUE(tags[0] && tags[1] && tags[2] && chad) << space;
        double m[3][3], inv[3][3];
        for (int i = 0; i < 9; i++) m[i / 3][i % 3] = chad[i];
        // The tag's matrix leads from the space's own white to D50, so going back takes its
        // inverse.
        ASSERT_EQ(st_colorspace_invert3(m, inv), 0);
        OUTPUT_SPACE want;
        ASSERT_EQ(st_colorspace_primaries(space, &want), 0);
        const double expect[4][2] = {{want.red_x, want.red_y},
                                     {want.green_x, want.green_y},
                                     {want.blue_x, want.blue_y},
                                     {want.white_x, want.white_y}};
        cmsCIEXYZ white = {0, 0, 0};
        // White is R = G = B = 1, the sum of the three colorants. It is gathered during the first
        // three rounds, so it has to come last.
        for (int k = 0; k < 4; k++) {
            cmsCIEXYZ d50;
            if (k < 3) {
                d50 = *tags[k];
                white.X += d50.X, white.Y += d50.Y, white.Z += d50.Z;
            } else {
                d50 = white;
            }
            cmsCIEXYZ own = {inv[0][0] * d50.X + inv[0][1] * d50.Y + inv[0][2] * d50.Z,
                             inv[1][0] * d50.X + inv[1][1] * d50.Y + inv[1][2] * d50.Z,
                             inv[2][0] * d50.X + inv[2][1] * d50.Y + inv[2][2] * d50.Z};
            double x, y;
            xy_of(own, &x, &y);
            EXPECT_NEAR(x, expect[k][0], 1e-4) << space << " " << k;
            EXPECT_NEAR(y, expect[k][1], 1e-4) << space << " " << k;
        }

        /* the tone curve: mid grey of the encoding lands on the space's curve */
        const cmsToneCurve *trc = (const cmsToneCurve *)cmsReadTag(p, cmsSigRedTRCTag);
        ASSERT_TRUE(trc);
        // The profile's curve decodes, so it must undo the encoder: 0.18 is encoded, run through
        // the curve and has to come out as 0.18 again.
        for (float v : {0.02f, 0.18f, 0.5f, 0.9f})
            EXPECT_NEAR(cmsEvalToneCurveFloat(trc, st_colorspace_encode(space, v)), v, 2e-4) << space << " " << v;
        cmsCloseProfile(p);
        // The test owns the buffer and frees it once the profile opened from it is closed.
        free(bytes);
    }
    // Valid spaces run from 0 to 3. The outputs start as non-zero junk so that a failing call has
    // to reset both.
    unsigned char *bytes = (unsigned char *)1;
    size_t size = 1;
    EXPECT_EQ(export_gamut_icc(4, &bytes, &size), -1);
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(size, 0u);
}

} // namespace
