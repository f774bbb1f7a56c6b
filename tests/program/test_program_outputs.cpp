/* An export aimed at its own photograph, on the real program: an export
 * preset with "Replace it", the photograph's own folder and the name
 * {name}, bound to a key in shortcuts.json, exports every photograph the
 * grid shows. Pressed over a folder holding one JPEG, the export is
 * refused: the JPEG keeps its bytes, nothing else appears beside it, the
 * log names the refusal and the notice the program shows says why in its
 * own words (the confirm window logs what it tells). And a contact sheet
 * of a plain TIFF, made by the real program, shows the TIFF's picture. */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "display_test.h"
#include "program_run.h"
#include "test_support.h"

namespace {

class ProgramOutputs : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why = display_attach();
        if (!why.empty()) GTEST_SKIP() << why;
    }
};

TEST_F(ProgramOutputs, AnExportPresetThatWouldReplaceItsPhotographIsRefusedAndSaysWhy)
{
    ProgramRun run(VELT_PROGRAM, "export-itself");
    const std::string shots = run.home() + "/shots", jpeg = shots + "/src.jpg";
    std::filesystem::create_directories(shots);
    const std::string bytes = test_read_file(std::string(VELT_SHARED_DATA_DIR) + "/jpeg/nikon-d90.jpg");
    ASSERT_FALSE(bytes.empty());
    ASSERT_TRUE(test_write_file(jpeg, bytes));

    const std::string config = run.home() + "/.config/veltrano";
    std::filesystem::create_directories(config + "/outputs");
    ASSERT_TRUE(test_write_file(config + "/outputs/replace.velt-output",
                                "{\"velt_output\": 1, \"format\": 0, \"quality\": 90, \"bit_depth\": 8, "
                                "\"resize\": 0, \"folder\": \"\", \"subfolder\": \"\", \"name_pattern\": \"{name}\", "
                                "\"overwrite\": 1, \"ask_folder\": 0, \"all_shown\": 1}\n"));
    ASSERT_TRUE(test_write_file(config + "/shortcuts.json",
                                "{\"velt_shortcuts\": 1, \"named\": [{\"name\": \"replace\", \"key\": \"F9\"}]}\n"));

    ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", shots}));
    const unsigned long window = run.wait_window(60);
    ASSERT_NE(window, 0u) << run.err();
    ASSERT_TRUE(run.wait_log("gui display size 1280x800", 60)) << run.err();
    ASSERT_FALSE(run.wait_log_prefix("folder " + shots, 60).empty()) << run.err();
    ASSERT_TRUE(display_focus(window));
    ASSERT_TRUE(display_key("F9"));

    EXPECT_TRUE(run.wait_log("export of " + jpeg + " refused: writing " + jpeg +
                                 " would replace the photograph itself",
                             120))
        << run.err();
    EXPECT_TRUE(run.wait_log("told: An export did not finish; 1 of 1 photograph could not be exported: the export "
                             "would replace the photograph itself.",
                             60))
        << run.err();
    Screenshot shot;
    ASSERT_TRUE(shot.take("export-itself-notice")) << shot.error();

    ASSERT_TRUE(display_quit());
    EXPECT_EQ(run.wait_exit(120), 0) << run.err();
    EXPECT_TRUE(test_read_file(jpeg) == bytes) << "the photograph keeps its bytes";
    for (const std::string &name : test_list_dir(shots))
        EXPECT_TRUE(name == "src.jpg" || name == "src.jpg.velt") << name << " was left beside it";
}

/* The mean colour of a rectangle of an image file, "r,g,b" in 8-bit steps,
 * as ImageMagick reads it; "" when it could not. */
std::string mean_colour(const std::string &file, int x, int y, int w, int h)
{
    std::string out;
    const std::string area = std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" +
                             std::to_string(y);
    if (display_run({"convert", file, "-crop", area, "+repage", "-format",
                     "%[fx:round(255*mean.r)],%[fx:round(255*mean.g)],%[fx:round(255*mean.b)]", "info:"},
                    &out, nullptr, 60) != 0)
        return "";
    return out;
}

/* A contact sheet of a TIFF written plainly, one RGB image with no preview
 * of its own, made by the real program as the File menu's command makes
 * it: the sheet's one cell (320 pixels, a 12-pixel black margin, the
 * picture fitted in its middle) shows the TIFF's colour, the margin stays
 * black, and no frame is left out for want of a preview. */
TEST_F(ProgramOutputs, AContactSheetOfAPlainTiffShowsItsPicture)
{
    ProgramRun run(VELT_PROGRAM, "sheet-tiff");
    const std::string folder = run.home() + "/scans", tiff = folder + "/plain.tif";
    std::filesystem::create_directories(folder);
    ASSERT_EQ(display_run({"convert", "-size", "300x200", "xc:rgb(200,120,40)", "-depth", "8", "-type", "TrueColor",
                           "-compress", "none", tiff},
                          nullptr, nullptr, 60),
              0);
    std::string pages;
    ASSERT_EQ(display_run({"identify", "-format", "%wx%h;", tiff}, &pages, nullptr, 60), 0);
    ASSERT_EQ(pages, "300x200;") << "one image, no preview beside it";

    ASSERT_EQ(run.run({"--accel=cpu", "--log-level=7", "--selftest-sheet-run", folder}, 300), 0) << run.out()
                                                                                                 << run.err();
    const std::string out = run.out();
    EXPECT_NE(out.find("sheet-run: ok\n"), std::string::npos) << out;
    const std::string mark = "sheet-run: the sheet is ";
    const size_t at = out.find(mark);
    ASSERT_NE(at, std::string::npos) << out;
    const std::string sheet = out.substr(at + mark.size(), out.find('\n', at) - at - mark.size());
    for (const std::string &m : run.log_messages())
        EXPECT_EQ(m.rfind("contact sheet: no preview for", 0), std::string::npos) << m;
    EXPECT_TRUE(run.wait_log("contact sheet: 1 frame(s) into " + sheet, 1)) << run.err();

    std::string size;
    ASSERT_EQ(display_run({"identify", "-format", "%wx%h", sheet}, &size, nullptr, 60), 0);
    EXPECT_EQ(size, "344x344");
    /* the picture, 320 x 213 from row 65, within 3 steps of its colour */
    const std::string inside = mean_colour(sheet, 40, 90, 264, 160);
    int r = -1, g = -1, b = -1;
    ASSERT_EQ(sscanf(inside.c_str(), "%d,%d,%d", &r, &g, &b), 3) << inside;
    EXPECT_NEAR(r, 200, 3) << inside;
    EXPECT_NEAR(g, 120, 3) << inside;
    EXPECT_NEAR(b, 40, 3) << inside;
    EXPECT_EQ(mean_colour(sheet, 0, 0, 344, 10), "0,0,0") << "the margin above the cell";
}

} // namespace
