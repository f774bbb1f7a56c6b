/* What the export side writes of photographs stored on their side with an
 * EXIF Orientation tag (phone portraits, made from the shared Nikon D90
 * JPEG by ImageMagick and exiftool, orient_fixture.h): the exported JPEG
 * upright, its pixel size turned and its tag 1, as exiftool reads it; the
 * contact sheet's cells (of every orientation, with and without an
 * embedded profile) and the gallery's images upright; and a contact sheet
 * of a plain RGB TIFF (no embedded preview) alone. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_image.h>
#include <allegro5/allegro_ttf.h>
#include <array>
#include <string>
#include <vector>

#include "app/velt_paths.h"
#include "display_test.h"
#include "export/export.h"
#include "orient_fixture.h"
#include "pipe/pipe_image.h"
#include "raw/img_open.h"
#include "test_support.h"
#include "wide_gamut.h"

namespace {

std::string trimmed(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

std::string exif(const std::string &tag, const std::string &path)
{
    std::string out;
    display_run({"exiftool", "-s3", "-n", "-" + tag, path}, &out, nullptr, 60);
    return trimmed(out);
}

class OrientedExport : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        al_set_app_name(VELT_APP_NAME);
        ASSERT_TRUE(al_init());
        ASSERT_TRUE(al_init_font_addon());
        ASSERT_TRUE(al_init_ttf_addon());
        ASSERT_TRUE(al_init_image_addon());
        dir_ = test_make_dir("oriented-export");
        upright_ = orient_make_upright(dir_);
        ASSERT_FALSE(upright_.empty());
        for (int n : {1, 3, 6, 8, 5}) ASSERT_TRUE(orient_make_stored(upright_, jpeg(n), n)) << n;
        ASSERT_TRUE(orient_make_stored_as(upright_, dir_ + "/scan.tif", 1));
    }
    void SetUp() override
    {
        out_ = test_make_dir("oriented-out");
        export_settings_defaults(&settings_);
        settings_.format = EXPORT_FORMAT_JPEG;
        settings_.quality = 95;
        snprintf(settings_.folder, sizeof settings_.folder, "%s", out_.c_str());
    }
    static std::string jpeg(int n) { return dir_ + "/phone-" + std::to_string(n) + ".jpg"; }

    static std::string dir_, upright_;
    std::string out_;
    EXPORT_SETTINGS settings_;
};
std::string OrientedExport::dir_, OrientedExport::upright_;

/* orient_check of a rectangle of a PNG the export side wrote. */
std::string check_in_png(const std::string &png, int x, int y, int w, int h)
{
    std::string pixels, size;
    if (display_run({"identify", "-format", "%w %h", png}, &size, nullptr, 60) != 0) return "no " + png;
    int pw = 0, ph = 0;
    sscanf(size.c_str(), "%d %d", &pw, &ph);
    if (display_run({"convert", png, "-depth", "8", "rgb:-"}, &pixels, nullptr, 60) != 0 ||
        pixels.size() != (size_t)pw * ph * 3)
        return "cannot read " + png;
    return orient_check(
        [&](int px, int py) {
            const unsigned char *p = (const unsigned char *)pixels.data() + ((size_t)py * pw + px) * 3;
            return std::array<int, 3>{p[0], p[1], p[2]};
        },
        x, y, w, h, false);
}

} // namespace

TEST_F(OrientedExport, TheExportIsWrittenUprightWithOrientationOne)
{
    for (int n : {1, 3, 6, 8, 5}) {
        SCOPED_TRACE(n);
        char written[1024] = "";
        ASSERT_EQ(export_one(jpeg(n).c_str(), nullptr, &settings_, 1, 1, -1, 0, nullptr, written, sizeof written), 0);
        /* every viewer shows it as the photographer held the phone */
        const std::string tag = exif("Orientation", written);
        EXPECT_TRUE(tag == "1" || tag.empty()) << tag;
        EXPECT_EQ(exif("ImageWidth", written), "400");
        EXPECT_EQ(exif("ImageHeight", written), "600");
        EXPECT_EQ(exif("Make", written), "NIKON CORPORATION");
        EXPECT_EQ(orient_check_file(written, true), "");
    }
}

TEST_F(OrientedExport, TheContactSheetsCellsAreUpright)
{
    const std::vector<std::string> files = {jpeg(1), jpeg(3), jpeg(6), jpeg(8), dir_ + "/scan.tif"};
    std::vector<const char *> paths;
    for (const std::string &f : files) paths.push_back(f.c_str());
    SHEET_SETTINGS sheet;
    export_sheet_defaults(&sheet);
    sheet.columns = 5;
    sheet.cell = 240;
    EXPORT_SETTINGS png;
    export_settings_defaults(&png);
    png.format = EXPORT_FORMAT_PNG;
    const std::string out = out_ + "/sheet.png";
    ASSERT_EQ(export_contact_sheet(paths.data(), paths.size(), &png, &sheet, nullptr, out.c_str(), nullptr, nullptr),
              0);
    const int gap = (int)(240 * 0.04) > 2 ? (int)(240 * 0.04) : 2;
    for (size_t j = 0; j < files.size(); j++) {
        SCOPED_TRACE(files[j]);
        EXPECT_EQ(check_in_png(out, gap + (240 + gap) * (int)j, gap, 240, 240), "");
    }
}

/* A phone's portrait in each of the eight orientations, as JPEG and PNG,
 * with no profile and with a Display P3 one (whose cell goes through the
 * develop, which turns it upright itself: once turned again as well, a
 * portrait tagged 6 lay on the sheet as a landscape upside down). Every
 * cell of the sheet shows it upright. */
TEST_F(OrientedExport, EveryOrientationIsUprightOnASheetWithAndWithoutAProfile)
{
    const std::string folder = test_make_dir("oriented-sheet");
    const std::string p3 = wide_gamut_profile("Display P3");
    std::vector<std::string> stored, files;
    for (const char *ext : {".jpg", ".png"})
        ASSERT_TRUE(orient_make_every(upright_, folder, "phone", ext, &stored)) << ext;
    for (const std::string &plain : stored) {
        const std::string wide = folder + "/p3-" + plain.substr(folder.size() + 1);
        ASSERT_TRUE(test_write_file(wide, test_read_file(plain)));
        ASSERT_TRUE(wide_gamut_embed(wide, p3)) << wide;
        ASSERT_EQ(img_profile_converts(wide.c_str()), 1) << wide;
        files.push_back(plain);
        files.push_back(wide);
    }
    std::vector<const char *> paths;
    for (const std::string &f : files) paths.push_back(f.c_str());
    SHEET_SETTINGS sheet;
    export_sheet_defaults(&sheet);
    const int columns = 8, cell = 160;
    sheet.columns = columns;
    sheet.cell = cell;
    EXPORT_SETTINGS png;
    export_settings_defaults(&png);
    png.format = EXPORT_FORMAT_PNG;
    const std::string out = out_ + "/every-orientation.png";
    ASSERT_EQ(export_contact_sheet(paths.data(), paths.size(), &png, &sheet, nullptr, out.c_str(), nullptr, nullptr),
              0);
    std::string size, pixels;
    ASSERT_EQ(display_run({"identify", "-format", "%w %h", out}, &size, nullptr, 60), 0);
    int pw = 0, ph = 0;
    ASSERT_EQ(sscanf(size.c_str(), "%d %d", &pw, &ph), 2);
    ASSERT_EQ(display_run({"convert", out, "-depth", "8", "rgb:-"}, &pixels, nullptr, 60), 0);
    ASSERT_EQ(pixels.size(), (size_t)pw * ph * 3);
    const int gap = (int)(cell * 0.04) > 2 ? (int)(cell * 0.04) : 2;
    for (size_t j = 0; j < files.size(); j++) {
        SCOPED_TRACE(files[j]);
        const int x = gap + (cell + gap) * (int)(j % columns), y = gap + (cell + gap) * (int)(j / columns);
        EXPECT_EQ(orient_check(
                      [&](int px, int py) {
                          const unsigned char *p = (const unsigned char *)pixels.data() + ((size_t)py * pw + px) * 3;
                          return std::array<int, 3>{p[0], p[1], p[2]};
                      },
                      x, y, cell, cell, false),
                  "");
    }
}

TEST_F(OrientedExport, AContactSheetOfAPlainTiffAloneIsWritten)
{
    const std::string tif = dir_ + "/scan.tif";
    const char *paths[] = {tif.c_str()};
    SHEET_SETTINGS sheet;
    export_sheet_defaults(&sheet);
    sheet.columns = 1;
    sheet.cell = 300;
    EXPORT_SETTINGS png;
    export_settings_defaults(&png);
    png.format = EXPORT_FORMAT_PNG;
    const std::string out = out_ + "/tiff-sheet.png";
    ASSERT_EQ(export_contact_sheet(paths, 1, &png, &sheet, nullptr, out.c_str(), nullptr, nullptr), 0);
    const int gap = 12;
    /* the 400 x 600 scan reduced into the 300-pixel cell, not an empty one */
    EXPECT_EQ(check_in_png(out, gap, gap, 300, 300), "");
}

TEST_F(OrientedExport, TheGallerysImagesAreUpright)
{
    const std::vector<std::string> files = {jpeg(6), jpeg(8)};
    std::vector<const char *> paths;
    for (const std::string &f : files) paths.push_back(f.c_str());
    GALLERY_SETTINGS gallery;
    export_gallery_defaults(&gallery);
    const std::string folder = out_ + "/gallery";
    ASSERT_EQ(export_web_gallery(paths.data(), paths.size(), &settings_, &gallery, folder.c_str(), nullptr), 0);
    int images = 0, thumbs = 0;
    for (const std::string &name : test_list_dir(folder)) {
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".jpg") != 0) continue;
        SCOPED_TRACE(name);
        const std::string tag = exif("Orientation", folder + "/" + name);
        EXPECT_TRUE(tag == "1" || tag.empty()) << tag;
        EXPECT_EQ(orient_check_file(folder + "/" + name, true), "");
        images++;
    }
    for (const std::string &name : test_list_dir(folder + "/thumbs")) {
        SCOPED_TRACE(name);
        EXPECT_EQ(orient_check_file(folder + "/thumbs/" + name, true), "");
        thumbs++;
    }
    EXPECT_EQ(images, 2);
    EXPECT_EQ(thumbs, 2);
}
