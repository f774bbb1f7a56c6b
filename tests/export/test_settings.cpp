/* Export settings: the clamp of every field, the marks, the format table,
 * sharpening media, result texts, and the contact sheet and gallery
 * records. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "export/export.h"

namespace {

// One row of the clamp test: set spoils a field of the default settings, expect looks at the
// settings after the clamp, and what names the row when it fails.
struct ClampCase {
    const char *what;
    std::function<void(EXPORT_SETTINGS &)> set;
    std::function<bool(const EXPORT_SETTINGS &)> expect;
};

TEST(ExportSettings, ClampBringsEachFieldIntoRange)
{
    // Some fields go to the nearest bound, such as quality 250 to 100; others go back to a fixed
    // choice, such as png_level 10 to 6 or gamut 4 to 0. The bit depth depends on the format: 16
    // stays for PNG and falls to 8 for JPEG, and 24 becomes 16 for TIFF. An unknown format or
    // resize mode is kept, so code that reads them after the clamp still has to handle such
    // values.
    const ClampCase cases[] = {
        {"16 bits JPEG -> 8", [](auto &s) { s.format = 0, s.bit_depth = 16; }, [](auto &s) { return s.bit_depth == 8; }},
        {"12 bits PNG -> 8", [](auto &s) { s.format = 1, s.bit_depth = 12; }, [](auto &s) { return s.bit_depth == 8; }},
        {"16 bits PNG stays", [](auto &s) { s.format = 1, s.bit_depth = 16; }, [](auto &s) { return s.bit_depth == 16; }},
        {"24 bits TIFF -> 16", [](auto &s) { s.format = 2, s.bit_depth = 24; }, [](auto &s) { return s.bit_depth == 16; }},
        {"16 bits WebP -> 8", [](auto &s) { s.format = 3, s.bit_depth = 16; }, [](auto &s) { return s.bit_depth == 8; }},
        {"png_level 10 -> 6", [](auto &s) { s.png_level = 10; }, [](auto &s) { return s.png_level == 6; }},
        {"png_level 9 stays", [](auto &s) { s.png_level = 9; }, [](auto &s) { return s.png_level == 9; }},
        {"quality 0 -> 1", [](auto &s) { s.quality = 0; }, [](auto &s) { return s.quality == 1; }},
        {"quality 250 -> 100", [](auto &s) { s.quality = 250; }, [](auto &s) { return s.quality == 100; }},
        {"chroma 3 -> 0", [](auto &s) { s.jpeg_chroma = 3; }, [](auto &s) { return s.jpeg_chroma == 0; }},
        {"coding 7 -> 0", [](auto &s) { s.jpeg_coding = 7; }, [](auto &s) { return s.jpeg_coding == 0; }},
        {"deflate 5 -> 1", [](auto &s) { s.tiff_deflate = 5; }, [](auto &s) { return s.tiff_deflate == 1; }},
        {"predictor -2 -> 1", [](auto &s) { s.tiff_predictor = -2; }, [](auto &s) { return s.tiff_predictor == 1; }},
        {"long edge 0 -> 1", [](auto &s) { s.long_edge = 0; }, [](auto &s) { return s.long_edge == 1; }},
        {"long edge 70000 -> 65535", [](auto &s) { s.long_edge = 70000; }, [](auto &s) { return s.long_edge == 65535; }},
        {"percent 0 -> 1", [](auto &s) { s.percent = 0; }, [](auto &s) { return s.percent == 1; }},
        {"percent 101 -> 100", [](auto &s) { s.percent = 101; }, [](auto &s) { return s.percent == 100; }},
        {"sharpen_for 4 -> 0", [](auto &s) { s.sharpen_for = 4; }, [](auto &s) { return s.sharpen_for == 0; }},
        {"sharpen amount 3 -> 2", [](auto &s) { s.sharpen_amount = 3; }, [](auto &s) { return s.sharpen_amount == 2; }},
        {"sharpen amount -1 -> 0", [](auto &s) { s.sharpen_amount = -1; }, [](auto &s) { return s.sharpen_amount == 0; }},
        {"overwrite 9 -> 1", [](auto &s) { s.overwrite = 9; }, [](auto &s) { return s.overwrite == 1; }},
        {"gamut 4 -> 0", [](auto &s) { s.gamut = 4; }, [](auto &s) { return s.gamut == 0; }},
        {"gamut 3 stays", [](auto &s) { s.gamut = 3; }, [](auto &s) { return s.gamut == 3; }},
        {"mark count -1 -> 0", [](auto &s) { s.mark_count = -1; }, [](auto &s) { return s.mark_count == 0; }},
        {"skip marks 2 -> 1", [](auto &s) { s.skip_own_marks = 2; }, [](auto &s) { return s.skip_own_marks == 1; }},
        {"format 9 left as is", [](auto &s) { s.format = 9; }, [](auto &s) { return s.format == 9; }},
        {"resize 5 left as is", [](auto &s) { s.resize = 5; }, [](auto &s) { return s.resize == 5; }},
    };
    for (const auto &c : cases) {
        // Each row starts from new defaults, so what one row spoils cannot carry over into the
        // next.
        EXPORT_SETTINGS s;
        export_settings_defaults(&s);
        c.set(s);
        export_settings_clamp(&s);
        EXPECT_TRUE(c.expect(s)) << c.what;
    }
}

TEST(ExportSettings, DefaultsAreTheDocumentedOnesAndSurviveTheClamp)
{
    EXPORT_SETTINGS s, clamped;
    // The record is filled with 0xAB first, so a field that the defaults forgot would show this
    // pattern and not a zero that happens to look right.
    memset(&s, 0xAB, sizeof s);
    export_settings_defaults(&s);
    EXPECT_EQ(s.format, 0u);
    EXPECT_EQ(s.quality, 90);
    EXPECT_EQ(s.bit_depth, 8);
    EXPECT_EQ(s.png_level, 6u);
    EXPECT_EQ(s.tiff_deflate, 1);
    EXPECT_EQ(s.tiff_predictor, 1);
    EXPECT_EQ(s.long_edge, 2048);
    EXPECT_EQ(s.percent, 100);
    EXPECT_EQ(s.sharpen_amount, 1);
    EXPECT_EQ(s.folder[0], '\0');
    EXPECT_EQ(s.mark_count, 0);
    clamped = s;
    export_settings_clamp(&clamped);
    // Comparing the whole record also covers the fields without a line of their own above: the
    // clamp may not change a single default.
    EXPECT_EQ(memcmp(&s, &clamped, sizeof s), 0);
    // Both calls have to accept null and return.
    export_settings_defaults(NULL);
    export_settings_clamp(NULL);
}

TEST(ExportSettings, MarksAreSanitisedAndUnusedSlotsZeroed)
{
    EXPORT_SETTINGS s;
    export_settings_defaults(&s);
    for (auto &m : s.marks) {
        // Filling the slot with 'x' leaves id and texts without a terminator. The counts are set
        // afterwards, since the fill would overwrite them: two too large, one negative.
        memset(&m, 'x', sizeof m);
        m.enabled = 5;
        m.value_count = 20;
        m.text_count = 9;
        m.color_count = -4;
        // Four 'x' bytes read as a float are about 2e34, far out of range, so the values get a
        // plain 0.5 that the clamp should leave alone.
        for (float &v : m.values) v = 0.5f;
    }
    // Values that are too large either way or not a number become 0 and not the nearest bound. One
    // of them sits in the last place, 15, to show that the check reaches the end of the array.
    s.marks[0].values[3] = 2e9f;
    s.marks[1].values[0] = NAN;
    s.marks[2].values[15] = -1e9f;
    s.marks[3].value_count = -3;
    // Seven is more than the four slots there are and comes down to 4, so the clamp checks all
    // four slots in this first pass.
    s.mark_count = 7;
    export_settings_clamp(&s);
    EXPECT_EQ(s.mark_count, 4);
    for (int i = 0; i < 4; i++) {
        const EDIT_PLUGIN_SLOT &m = s.marks[i];
        EXPECT_EQ(m.id[EDIT_PLUGIN_ID_SIZE - 1], '\0') << i;
        // Just the last byte is replaced by the terminator, so the id keeps its other characters.
        EXPECT_EQ(strlen(m.id), (size_t)EDIT_PLUGIN_ID_SIZE - 1) << i;
        EXPECT_EQ(m.enabled, 1) << i;
        EXPECT_EQ(m.value_count, i == 3 ? 0 : 16) << i;
        EXPECT_EQ(m.text_count, 3) << i;
        EXPECT_EQ(m.color_count, 0) << i;
        for (const auto &t : m.texts) EXPECT_EQ(t[EDIT_PLUGIN_TEXT_SIZE - 1], '\0') << i;
    }
    EXPECT_EQ(s.marks[0].values[3], 0.0f);
    EXPECT_EQ(s.marks[1].values[0], 0.0f);
    EXPECT_EQ(s.marks[2].values[15], 0.0f);
    // The neighbour of a bad value stays at 0.5: a value is replaced by itself, not together with
    // its slot.
    EXPECT_EQ(s.marks[0].values[2], 0.5f);

    // Lowering the count puts slots 2 and 3 out of use, and the next clamp has to wipe them
    // completely. Slot 1 is still in use and keeps its 16 values.
    s.mark_count = 2;
    export_settings_clamp(&s);
    EDIT_PLUGIN_SLOT zero;
    // memset also zeroes any padding bytes, which memcmp compares along with the fields.
    memset(&zero, 0, sizeof zero);
    EXPECT_EQ(memcmp(&s.marks[2], &zero, sizeof zero), 0);
    EXPECT_EQ(memcmp(&s.marks[3], &zero, sizeof zero), 0);
    EXPECT_EQ(s.marks[1].value_count, 16);
}

TEST(ExportFormats, NamesExtensionsAndCapabilities)
{
    // Format 7 is one past the last. It borrows the name and extension of JPEG but has none of the
    // abilities, not even quality, so the two kinds of lookup differ for an unknown format.
    const struct {
        uint32_t format;
        const char *name, *ext;
        int quality, bits16, meta;
    } rows[] = {
        {0, "JPEG", ".jpg", 1, 0, 1},  {1, "PNG", ".png", 0, 1, 1}, {2, "TIFF", ".tif", 0, 1, 1},
        {3, "WebP", ".webp", 1, 0, 0}, {4, "BMP", ".bmp", 0, 0, 0}, {5, "Targa", ".tga", 0, 0, 0},
        {6, "PCX", ".pcx", 0, 0, 0},   {7, "JPEG", ".jpg", 0, 0, 0},
    };
    for (const auto &r : rows) {
        EXPECT_STREQ(export_format_name(r.format), r.name);
        EXPECT_STREQ(export_format_ext(r.format), r.ext);
        EXPECT_EQ(export_format_has_quality(r.format), r.quality) << r.format;
        EXPECT_EQ(export_format_has_16bit(r.format), r.bits16) << r.format;
        EXPECT_EQ(export_format_has_metadata(r.format), r.meta) << r.format;
        // The same column serves twice: in this table a format takes a colour profile exactly when
        // it takes metadata.
        EXPECT_EQ(export_format_has_icc(r.format), r.meta) << r.format;
    }
}

TEST(ExportFormats, FormatFromTheExtension)
{
    // The extension is what follows the last dot of the last path part, in either case.
    // "archive.tar.gz" ends in an unknown one, the dot in "dir.jpg/file" belongs to a folder, and
    // "x.jpg." has nothing after its last dot, so these give the fallback. The fallbacks differ
    // from the format a wrong reading would find: "dir.jpg/file" has 3, where jpg would give 0.
    const struct {
        const char *name;
        uint32_t fallback, expect;
    } rows[] = {
        {"IMG.JPEG", 5, 0},         {"a/b/c.jpg", 5, 0},   {"x.TIFF", 0, 2},   {"x.tif", 0, 2},
        {"x.Png", 0, 1},            {"x.webp", 0, 3},      {"x.BMP", 0, 4},    {"x.tga", 0, 5},
        {"x.pcx", 0, 6},            {"archive.tar.gz", 5, 5}, {"noext", 4, 4}, {"dir.jpg/file", 3, 3},
        {"", 2, 2},                 {NULL, 6, 6},          {"x.jpg.", 1, 1},
    };
    for (const auto &r : rows)
        EXPECT_EQ(export_format_from_ext(r.name, r.fallback), r.expect) << (r.name ? r.name : "(null)");
}

TEST(ExportFormats, FileDialogPatternListsEveryExtensionInBothCases)
{
    // The closing "*" also lets through names the list does not spell out, such as one that ends
    // in .jpeg.
    EXPECT_STREQ(export_file_filter(), "*.jpg;*.JPG;*.png;*.PNG;*.tif;*.TIF;*.webp;*.WEBP;*.bmp;*.BMP;"
                                       "*.tga;*.TGA;*.pcx;*.PCX;*");
    // This compares the two pointers, not the texts: both calls have to return the same string, so
    // it is not built anew for each caller.
    EXPECT_EQ(export_file_filter(), export_file_filter());
}

TEST(ExportSettings, SharpeningMediaAndAmounts)
{
    EXPORT_SETTINGS s;
    export_settings_defaults(&s);
    // The medium fixes the radius and the amount picks one of three strengths. The last two rows
    // skip the clamp on purpose: -5 acts like 0 and gives 0.35, and 9 acts like 2 and gives 1.20.
    const struct {
        uint32_t medium;
        int32_t amount;
        float radius, value;
    } rows[] = {
        {1, 0, 0.6f, 0.25f}, {1, 1, 0.6f, 0.45f}, {1, 2, 0.6f, 0.70f}, {2, 0, 1.0f, 0.50f},
        {2, 1, 1.0f, 0.80f}, {2, 2, 1.0f, 1.20f}, {3, 0, 0.8f, 0.35f}, {3, 1, 0.8f, 0.55f},
        {3, 2, 0.8f, 0.85f}, {3, -5, 0.8f, 0.35f}, {2, 9, 1.0f, 1.20f},
    };
    for (const auto &r : rows) {
        s.sharpen_for = r.medium;
        s.sharpen_amount = r.amount;
        // No valid result is negative, so a -1 that is left over shows an output that was not
        // written.
        float radius = -1, amount = -1, threshold = -1;
        ASSERT_EQ(export_sharpen_params(&s, &radius, &amount, &threshold), 1);
        EXPECT_FLOAT_EQ(radius, r.radius);
        EXPECT_FLOAT_EQ(amount, r.value);
        EXPECT_FLOAT_EQ(threshold, 0.004f);
    }
    // With sharpening off the call returns 0 and leaves the outputs alone, so radius is still -1.
    // An unknown medium, 4, and null settings count as off too.
    float radius = -1;
    s.sharpen_for = 0;
    EXPECT_EQ(export_sharpen_params(&s, &radius, NULL, NULL), 0);
    EXPECT_EQ(radius, -1);
    s.sharpen_for = 4;
    EXPECT_EQ(export_sharpen_params(&s, &radius, NULL, NULL), 0);
    EXPECT_EQ(export_sharpen_params(NULL, &radius, NULL, NULL), 0);
    s.sharpen_for = 2;
    // A caller may ask just whether sharpening applies: each output pointer can be null, and the
    // return value is still 1.
    EXPECT_EQ(export_sharpen_params(&s, NULL, NULL, NULL), 1);
    const char *names[] = {"Off", "Screen", "Matte paper", "Glossy paper", "Off"};
    for (uint32_t m = 0; m < 5; m++) EXPECT_STREQ(export_sharpen_name(m), names[m]);
}

TEST(ExportSettings, ResultTexts)
{
    // The place in the array is the error code, so a text put in the middle would shift the
    // meaning of the codes after it. Code 1 is "bad argument" and code 4 "the file could not be
    // written".
    const char *texts[] = {"no error",
                           "bad argument",
                           "the photograph could not be read",
                           "the pipeline failed, most likely for want of memory",
                           "the file could not be written",
                           "cancelled",
                           "out of memory",
                           "it uses an effect that is not available here",
                           "the export would replace the photograph itself",
                           "it would replace one of its own photographs",
                           "its folder holds an index.html that no gallery wrote",
                           "the watermark's image could not be read",
                           "its sidecar could not be read"};
    for (int c = 0; c < 13; c++) EXPECT_STREQ(export_strerror(c), texts[c]);
    // The first code past the table and a negative one both get the general text and do not read
    // outside the table.
    EXPECT_STREQ(export_strerror(13), "unknown error");
    EXPECT_STREQ(export_strerror(-1), "unknown error");
}

TEST(ExportSettings, EffectiveGamut)
{
    // Each row is format, gamut asked for, gamut used. JPEG, PNG and TIFF keep a valid choice.
    // WebP, BMP and PCX, for which export_format_has_icc gives 0, fall back to gamut 0, and so do
    // the unknown gamut 7 and the unknown format 9.
    const struct {
        uint32_t format, gamut, expect;
    } rows[] = {{1, 3, 3}, {3, 3, 0}, {0, 1, 1}, {2, 2, 2}, {4, 1, 0}, {6, 3, 0}, {0, 0, 0}, {0, 7, 0}, {9, 1, 0}};
    EXPORT_SETTINGS s;
    export_settings_defaults(&s);
    for (const auto &r : rows) {
        s.format = r.format;
        s.gamut = r.gamut;
        EXPECT_EQ(export_effective_gamut(&s), r.expect) << r.format << " " << r.gamut;
    }
    EXPECT_EQ(export_effective_gamut(NULL), 0u);
    EXPECT_EQ(export_gamut_valid(3), 1);
    EXPECT_EQ(export_gamut_valid(4), 0);
}

TEST(ExportSettings, GalleryAndSheetClamps)
{
    GALLERY_SETTINGS g;
    export_gallery_defaults(&g);
    EXPECT_STREQ(g.title, "Photographs");
    EXPECT_EQ(g.long_edge, 1600);
    EXPECT_EQ(g.quality, 85);
    EXPECT_EQ(g.thumb_edge, 320);
    EXPECT_EQ(g.metadata, 1);
    // The first four numbers go in and the last four are expected. The thumbnail is raised to at
    // least 32 and then held to the long edge, and that order decides the last row: 10 becomes 32,
    // then 20, because the large picture is just 20 wide. In the third row the long edge 0 becomes
    // 1 and pulls the thumbnail down to 1 with it.
    const struct {
        int32_t long_edge, thumb_edge, quality, metadata;
        int32_t want_long, want_thumb, want_quality, want_metadata;
    } rows[] = {
        {200, 320, 85, 1, 200, 200, 85, 1},   {1600, 10, 85, 1, 1600, 32, 85, 1},
        {0, 320, 0, 5, 1, 1, 1, 1},           {-3, 50, 101, 0, 1, 1, 100, 0},
        {70000, 70000, 50, 0, 65535, 65535, 50, 0}, {20, 10, 50, 0, 20, 20, 50, 0},
    };
    for (const auto &r : rows) {
        export_gallery_defaults(&g);
        g.long_edge = r.long_edge, g.thumb_edge = r.thumb_edge, g.quality = r.quality, g.metadata = r.metadata;
        // The title is filled to its last byte, so the clamp has to put the terminator in; the
        // length of size - 1 checked below shows that nothing else was cut.
        memset(g.title, 'a', sizeof g.title);
        export_gallery_clamp(&g);
        EXPECT_EQ(g.long_edge, r.want_long) << r.long_edge << "/" << r.thumb_edge;
        EXPECT_EQ(g.thumb_edge, r.want_thumb) << r.long_edge << "/" << r.thumb_edge;
        EXPECT_EQ(g.quality, r.want_quality);
        EXPECT_EQ(g.metadata, r.want_metadata);
        EXPECT_EQ(strlen(g.title), sizeof g.title - 1);
    }

    SHEET_SETTINGS s;
    export_sheet_defaults(&s);
    EXPECT_EQ(s.columns, 0);
    EXPECT_EQ(s.cell, 320);
    EXPECT_EQ(s.quality, 90);
    EXPECT_EQ(s.background, 0.0f);
    // Each value lies just past one end of its range. Unlike the export settings, a sheet with the
    // unknown format 7 is set back to format 0.
    s.columns = 65, s.cell = 10, s.background = 1.5f, s.format = 7, s.quality = 0;
    export_sheet_clamp(&s);
    EXPECT_EQ(s.columns, 64);
    EXPECT_EQ(s.cell, 32);
    EXPECT_EQ(s.background, 1.0f);
    EXPECT_EQ(s.format, 0u);
    EXPECT_EQ(s.quality, 1);
    // The same fields from the other end. NaN compares false with both bounds, so plain limit
    // checks would let it pass; it has to become 0. Format 6 is the last valid one and stays.
    s.columns = -1, s.cell = 5000, s.background = NAN, s.format = 6, s.quality = 101;
    export_sheet_clamp(&s);
    EXPECT_EQ(s.columns, 0);
    EXPECT_EQ(s.cell, 2048);
    EXPECT_EQ(s.background, 0.0f);
    EXPECT_EQ(s.format, 6u);
    EXPECT_EQ(s.quality, 100);
}

} // namespace
