/* An export aimed at its own photograph, on the real program: an export
 * preset with "Replace it", the photograph's own folder and the name
 * {name}, bound to a key in shortcuts.json, exports every photograph the
 * grid shows. Pressed over a folder holding one JPEG, the export is
 * refused: the JPEG keeps its bytes, nothing else appears beside it, the
 * log names the refusal and the notice the program shows says why in its
 * own words (the confirm window logs what it tells). A RAW and its camera
 * JPEG chosen together in the grid and exported from the Export dialog
 * with such a preset leave the camera JPEG as it was; photographs of one
 * export whose names would make one file (names cut to fit a folder
 * entry, or one name from two photographs) each get a file of their own.
 * An export whose watermark's image is refused, and one that memory could
 * not be had for, say so in those words, not as an effect wanting or a
 * photograph that could not be read. And a contact sheet of a plain TIFF,
 * made by the real program, shows the TIFF's picture. */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "display_test.h"
#include "image_builder.h"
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

/* A left click at a point of the screen; the pointer comes from beside
 * it, as a move onto where it already is would wait for ever. */
bool outputs_click(int x, int y)
{
    return display_move_pointer(x - 20, y) && display_move_pointer(x, y) && display_button(1, true) &&
           display_button(1, false);
}

/* The Export dialog, 460 x 524 under a 28-pixel title bar, centred on the
 * display: the top left of its client area. */
void export_dialog_client(const DisplayGeometry &g, int *x, int *y)
{
    *x = g.x + (g.w - 460) / 2;
    *y = g.y + (g.h - 524 - 28) / 2 + 28;
}

/* Picks entry `index` of the dialog's preset list ("Preset..." is 0, then
 * the presets by name): the list stands at 126, 10 of the client area and
 * opens under itself, 22 pixels an entry. */
bool pick_export_preset(const DisplayGeometry &g, int index)
{
    int x, y;
    export_dialog_client(g, &x, &y);
    const int cx = x + 126 + 30, cy = y + 10 + 11;
    return outputs_click(cx, cy) && outputs_click(cx, cy + 22 * (index + 1));
}

/* The dialog's Export button, 262 pixels from its right edge and 464 below
 * the top of its client area. */
bool press_export(const DisplayGeometry &g)
{
    int x, y;
    export_dialog_client(g, &x, &y);
    return outputs_click(x + 460 - 262 + 40, y + 464 + 11);
}

/* Width x height of an image file as ImageMagick reads it. */
std::string picture_size(const std::string &file)
{
    std::string out;
    if (display_run({"identify", "-format", "%wx%h", file}, &out, nullptr, 60) != 0) return "";
    return out;
}

/* Starts the program on a folder and waits until its grid lists it and
 * takes input; the window's place in geometry. */
void start_on_folder(ProgramRun &run, const std::string &folder, DisplayGeometry *g)
{
    ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", folder}));
    const unsigned long window = run.wait_window(60);
    ASSERT_NE(window, 0u) << run.err();
    ASSERT_TRUE(run.wait_log("gui display size 1280x800", 60)) << run.err();
    ASSERT_FALSE(run.wait_log_prefix("folder " + folder, 60).empty()) << run.err();
    ASSERT_TRUE(display_geometry(window, g));
    ASSERT_TRUE(display_focus(window));
}

/* An output preset with "Replace it", JPEG beside the photograph, named
 * by pattern. */
bool write_replace_preset(const ProgramRun &run, const std::string &name, const std::string &pattern)
{
    const std::string config = run.home() + "/.config/veltrano";
    std::filesystem::create_directories(config + "/outputs");
    return test_write_file(config + "/outputs/" + name + ".velt-output",
                           "{\"velt_output\": 1, \"format\": 0, \"quality\": 90, \"bit_depth\": 8, "
                           "\"resize\": 0, \"folder\": \"\", \"subfolder\": \"\", \"name_pattern\": \"" +
                               pattern +
                               "\", \"overwrite\": 1, \"ask_folder\": 0, \"all_shown\": 0}\n");
}

/* A RAW and the camera's JPEG of the same shot, chosen together in the
 * grid (Ctrl+A) and exported from the Export dialog (Ctrl+E) with a preset
 * of "Replace it", {name} and the photographs' own folder: the RAW's
 * export would write the camera JPEG and its own export would write
 * itself, so both are refused in words and the camera JPEG keeps its
 * bytes. */
TEST_F(ProgramOutputs, ARawAndItsCameraJpegExportedTogetherLeaveTheJpegAsItWas)
{
    ProgramRun run(VELT_PROGRAM, "export-pair");
    const std::string shots = run.home() + "/pair", raw = shots + "/g2.crw", jpeg = shots + "/g2.jpg";
    std::filesystem::create_directories(shots);
    const std::string shared = VELT_SHARED_DATA_DIR;
    const std::string raw_bytes = test_read_file(shared + "/raw/canon-powershot-g2-colorchecker.crw");
    const std::string jpeg_bytes = test_read_file(shared + "/jpeg/nikon-d90.jpg");
    ASSERT_FALSE(raw_bytes.empty());
    ASSERT_FALSE(jpeg_bytes.empty());
    ASSERT_TRUE(test_write_file(raw, raw_bytes));
    ASSERT_TRUE(test_write_file(jpeg, jpeg_bytes));
    ASSERT_TRUE(write_replace_preset(run, "beside", "{name}"));

    DisplayGeometry g;
    start_on_folder(run, shots, &g);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(display_key("ctrl+a"));
    ASSERT_TRUE(display_key("ctrl+e"));
    ASSERT_TRUE(pick_export_preset(g, 1));
    ASSERT_TRUE(press_export(g));

    EXPECT_TRUE(run.wait_log("export of " + raw + " refused: writing " + jpeg + " would replace " + jpeg +
                                 ", another photograph of this export",
                             180))
        << run.err();
    EXPECT_TRUE(run.wait_log("export of " + jpeg + " refused: writing " + jpeg + " would replace the photograph itself",
                             180))
        << run.err();
    EXPECT_TRUE(run.wait_log("told: An export did not finish; 2 of 2 photographs could not be exported: 1 would "
                             "replace the photograph itself and 1 another photograph of this export.",
                             60))
        << run.err();
    Screenshot shot;
    ASSERT_TRUE(shot.take("export-pair-notice")) << shot.error();

    ASSERT_TRUE(display_quit());
    EXPECT_EQ(run.wait_exit(120), 0) << run.err();
    EXPECT_TRUE(test_read_file(jpeg) == jpeg_bytes) << "the camera JPEG keeps its bytes";
    EXPECT_TRUE(test_read_file(raw) == raw_bytes) << "the RAW keeps its bytes";
    for (const std::string &name : test_list_dir(shots))
        EXPECT_TRUE(name == "g2.crw" || name == "g2.jpg" || name == "g2.crw.velt" || name == "g2.jpg.velt")
            << name << " was left beside them";
}

/* An export preset writing JPEG into out with the export's own watermark:
 * the Watermark plug-in with no text and the image at mark. */
bool write_marked_preset(const ProgramRun &run, const std::string &name, const std::string &out,
                         const std::string &mark)
{
    const std::string config = run.home() + "/.config/veltrano";
    std::filesystem::create_directories(config + "/outputs");
    return test_write_file(config + "/outputs/" + name + ".velt-output",
                           "{\"velt_output\": 1, \"format\": 0, \"quality\": 90, \"bit_depth\": 8, \"resize\": 0, "
                           "\"folder\": \"" + out + "\", \"subfolder\": \"\", \"name_pattern\": \"\", "
                           "\"overwrite\": 0, \"ask_folder\": 0, \"all_shown\": 1, \"marks\": [{\"id\": "
                           "\"watermark\", \"values\": [8, 100, 20], \"texts\": [\"\", \"" + mark + "\"]}]}\n");
}

/* A photograph exported with a watermark whose image the readers refuse
 * is not one "for want of an effect": from the Export dialog, with a mark
 * of a JPEG whose header declares 65500 x 65500, the notice says that the
 * watermark's image could not be read and why, in the reader's words, and
 * the menu line counts a failure, no effect wanting; from a preset's key,
 * with a text file named logo.png as the mark, the notice says it is not a
 * PNG picture. Nothing is written. */
TEST_F(ProgramOutputs, AnExportWhoseWatermarkImageCannotBeReadSaysWhy)
{
    ProgramRun run(VELT_PROGRAM, "export-mark-image");
    const std::string shots = run.home() + "/marked", out = run.home() + "/out", marks = run.home() + "/marks";
    for (const std::string &d : {shots, out, marks}) std::filesystem::create_directories(d);
    const std::string bytes = test_read_file(std::string(VELT_SHARED_DATA_DIR) + "/jpeg/nikon-d90.jpg");
    ASSERT_FALSE(bytes.empty());
    ASSERT_TRUE(test_write_file(shots + "/src.jpg", bytes));
    const std::string big = marks + "/a-jpeg-header-65500x65500.jpg", logo = marks + "/logo.png";
    ASSERT_TRUE(test_write_file(big, imgb::jpeg_file("", 65500, 65500)));
    ASSERT_TRUE(test_write_file(logo, "our logo, in words until the designer sends it\n"));
    ASSERT_TRUE(write_marked_preset(run, "big", out, big));
    ASSERT_TRUE(write_marked_preset(run, "text", out, logo));
    ASSERT_TRUE(test_write_file(run.home() + "/.config/veltrano/shortcuts.json",
                                "{\"velt_shortcuts\": 1, \"named\": [{\"name\": \"text\", \"key\": \"F9\"}]}\n"));

    DisplayGeometry g;
    start_on_folder(run, shots, &g);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(display_key("ctrl+e"));
    ASSERT_TRUE(pick_export_preset(g, 1));
    ASSERT_TRUE(press_export(g));
    EXPECT_TRUE(run.wait_log("export of " + shots + "/src.jpg: the watermark's image could not be read", 180))
        << run.err();
    EXPECT_TRUE(run.wait_log("told: An export did not finish; 1 of 1 photograph could not be exported: the "
                             "watermark's image could not be read: a-jpeg-header-65500x65500.jpg: the picture is "
                             "4290 megapixels, more than this program opens.",
                             60))
        << run.err();
    EXPECT_TRUE(run.wait_log("menu line: JPEG into out: exported 0 of 1, 1 failed", 60)) << run.err();

    /* the notice answered, the preset's key */
    ASSERT_TRUE(display_key("Return"));
    ASSERT_TRUE(display_key("F9"));
    EXPECT_TRUE(run.wait_log("told: An export did not finish; 1 of 1 photograph could not be exported: the "
                             "watermark's image could not be read: logo.png: not a PNG picture.",
                             180))
        << run.err();

    ASSERT_TRUE(display_quit());
    EXPECT_EQ(run.wait_exit(120), 0) << run.err();
    EXPECT_EQ(run.err().find("for want of an effect"), std::string::npos) << run.err();
    EXPECT_TRUE(test_list_dir(out).empty()) << "nothing was written";
}

/* A one-bit PCX of side x side pixels, all white, run-length coded: a
 * layout the program's own row reader leaves to Allegro's loader. */
std::string pcx_one_bit(uint32_t side)
{
    const uint32_t row = (side + 15) / 16 * 2; /* bytes a row, even */
    std::string head(128, '\0');
    head[0] = 0x0A; /* manufacturer */
    head[1] = 5;    /* version */
    head[2] = 1;    /* run-length coded */
    head[3] = 1;    /* bits a plane */
    head[8] = (char)((side - 1) & 255), head[9] = (char)((side - 1) >> 8);   /* xmax */
    head[10] = (char)((side - 1) & 255), head[11] = (char)((side - 1) >> 8); /* ymax */
    head[65] = 1;   /* planes */
    head[66] = (char)(row & 255), head[67] = (char)(row >> 8);
    head[68] = 1;   /* palette: colour or black and white */
    std::string runs;
    for (uint32_t left = row; left > 0;) {
        const uint32_t n = left < 63 ? left : 63;
        runs += std::string{(char)(0xC0 | n), (char)0xFF};
        left -= n;
    }
    std::string out = head;
    for (uint32_t y = 0; y < side; y++) out += runs;
    return out;
}

/* A photograph that memory cannot be had for is told as that, not as one
 * that could not be read: a one-bit PCX of 2000 x 2000, whose 16 MB bitmap
 * Allegro's loader would make, exported from a preset's key while every
 * allocation of Allegro's of 2 MB or more fails (the program's test hook),
 * as they do on a machine short of memory. */
TEST_F(ProgramOutputs, AnExportThatRunsOutOfMemorySaysSo)
{
    ProgramRun run(VELT_PROGRAM, "export-memory");
    run.set_env("VELT_TEST_BITMAP_FAIL", "2000000");
    const std::string shots = run.home() + "/mono", out = run.home() + "/out", pcx = shots + "/mono.pcx";
    for (const std::string &d : {shots, out}) std::filesystem::create_directories(d);
    ASSERT_TRUE(test_write_file(pcx, pcx_one_bit(2000)));
    const std::string config = run.home() + "/.config/veltrano";
    std::filesystem::create_directories(config + "/outputs");
    ASSERT_TRUE(test_write_file(config + "/outputs/out.velt-output",
                                "{\"velt_output\": 1, \"format\": 0, \"quality\": 90, \"bit_depth\": 8, "
                                "\"resize\": 0, \"folder\": \"" + out + "\", \"subfolder\": \"\", "
                                "\"name_pattern\": \"\", \"overwrite\": 0, \"ask_folder\": 0, \"all_shown\": 1}\n"));
    ASSERT_TRUE(test_write_file(config + "/shortcuts.json",
                                "{\"velt_shortcuts\": 1, \"named\": [{\"name\": \"out\", \"key\": \"F9\"}]}\n"));

    DisplayGeometry g;
    start_on_folder(run, shots, &g);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(display_key("F9"));
    EXPECT_TRUE(run.wait_log("export of " + pcx + ": out of memory", 180)) << run.err();
    EXPECT_TRUE(run.wait_log("told: An export did not finish; 1 of 1 photograph could not be exported: out of "
                             "memory.",
                             60))
        << run.err();
    ASSERT_TRUE(display_quit());
    EXPECT_EQ(run.wait_exit(120), 0) << run.err();
    const std::string err = run.err();
    EXPECT_EQ(err.find("the photograph could not be read"), std::string::npos) << err;
    EXPECT_TRUE(test_list_dir(out).empty()) << "nothing was written";
}

/* Four photographs of one export from the Export dialog with "Replace it"
 * and v-{name}: two whose names share their first 250 bytes, so that both
 * names are cut to fit a folder entry, and two of one name in different
 * formats. Each is written to a file of its own, read back by ImageMagick:
 * the cut names end in "~" and 16 hex digits of the whole name's SHA-256
 * (as sha256sum gives them), and the second photograph of one name takes
 * the next number. */
TEST_F(ProgramOutputs, PhotographsOfOneExportNeverWriteOneFile)
{
    ProgramRun run(VELT_PROGRAM, "export-one-file-each");
    const std::string shots = run.home() + "/runs", stem = std::string(250, 'A');
    std::filesystem::create_directories(shots);
    const struct {
        std::string name, picture, size;
    } photos[] = {
        {stem + "1.jpg", "xc:rgb(200,40,40)", "96x64"},
        {stem + "2.jpg", "xc:rgb(40,40,200)", "64x96"},
        {"x.png", "xc:rgb(40,200,40)", "80x60"},
        {"x.jpg", "xc:rgb(120,120,120)", "60x80"},
    };
    for (const auto &p : photos)
        ASSERT_EQ(display_run({"convert", "-size", p.size, p.picture, shots + "/" + p.name}, nullptr, nullptr, 60), 0)
            << p.name;
    ASSERT_TRUE(write_replace_preset(run, "versions", "v-{name}"));

    DisplayGeometry g;
    start_on_folder(run, shots, &g);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(display_key("ctrl+a"));
    ASSERT_TRUE(display_key("ctrl+e"));
    ASSERT_TRUE(pick_export_preset(g, 1));
    ASSERT_TRUE(press_export(g));
    for (const auto &p : photos)
        EXPECT_NE(run.wait_log_prefix("exported " + p.name + " to ", 180), "") << p.name << run.err();

    ASSERT_TRUE(display_quit());
    EXPECT_EQ(run.wait_exit(120), 0) << run.err();
    for (const std::string &m : run.log_messages()) EXPECT_NE(m.rfind("told: ", 0), 0u) << "nothing failed: " << m;
    const std::string cut = shots + "/v-" + std::string(232, 'A');
    EXPECT_EQ(picture_size(cut + "~6f914aff66676225.jpg"), "96x64");
    EXPECT_EQ(picture_size(cut + "~482982280fefc9b8.jpg"), "64x96");
    const std::string first = picture_size(shots + "/v-x.jpg"), second = picture_size(shots + "/v-x-1.jpg");
    EXPECT_TRUE((first == "80x60" && second == "60x80") || (first == "60x80" && second == "80x60"))
        << first << " and " << second;
    int written = 0;
    for (const std::string &name : test_list_dir(shots)) written += name.rfind("v-", 0) == 0;
    EXPECT_EQ(written, 4);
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
