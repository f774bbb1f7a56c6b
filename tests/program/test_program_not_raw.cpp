/* Files named on the real program's command line that it cannot open,
 * each in a run of its own: the status line says what the file is and
 * that the program does not open it, a file that is not there says so,
 * and only a file that may be a RAW the decoder does not know is given
 * the advice to put a DNG beside it. Each file is a few bytes of its
 * kind's start, made here. Pictures of a layout no reader here takes (a
 * tiled, planar or JPEG-compressed TIFF, an animated WebP, made by their
 * kinds' own tools),
 * a TIFF whose strips hold 0 rows and a Casio QV .cam say what they are,
 * in the reader's words, in the loupe and (the pictures) in the grid. */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "display_test.h"
#include "image_builder.h"
#include "program_run.h"
#include "test_support.h"

namespace {

class ProgramNotRaw : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why = display_attach();
        if (!why.empty()) GTEST_SKIP() << why;
    }
};

/* The start of a HEIF still picture: its 'ftyp' box, then a box. */
std::string heic_bytes()
{
    std::string b = std::string("\0\0\0\x18", 4) + "ftypheic" + std::string("\0\0\0\0", 4) + "mif1heic";
    return b + std::string("\0\0\0\x10meta\0\0\0\0\0\0\0\0", 16) + std::string(2000, '\x5a');
}

/* Bytes that are neither text nor the start of a known kind. */
std::string binary_bytes()
{
    std::string b(8192, '\0');
    uint32_t state = 7;
    for (char &c : b) c = (char)((state = state * 1103515245u + 12345u) >> 24);
    return b;
}

} // namespace

TEST_F(ProgramNotRaw, AFileThatIsNoRawSaysWhatItIsOnTheStatusLine)
{
    struct Case {
        const char *run, *name;
        std::string bytes; /* "" for a file that is not there */
        std::string status;
    } cases[] = {
        {"text", "notes.txt", "Pick up the prints on Friday.\n", "notes.txt is not a picture this program opens"},
        {"heic", "IMG_8563.HEIC", heic_bytes(), "IMG_8563.HEIC: HEIC pictures are not read by this program"},
        {"missing", "IMG_0001.CR2", "", "IMG_0001.CR2: the file does not exist"},
        {"unknown-raw", "IMG_0002.CR2", binary_bytes(),
         "IMG_0002.CR2: this RAW is not one this build can decode: put a DNG of it beside it, or install dnglab or "
         "set a DNG converter in Settings"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ProgramRun run(VELT_PROGRAM, std::string("not-raw-") + c.run);
        std::filesystem::remove(run.photos() + "/canon-powershot-s40.crw");
        const std::string path = run.photos() + "/" + c.name;
        if (!c.bytes.empty()) {
            ASSERT_TRUE(test_write_file(path, c.bytes));
        }
        ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", path}));
        const unsigned long window = run.wait_window();
        ASSERT_NE(window, 0ul) << run.err();
        EXPECT_TRUE(run.wait_log("status line: " + c.status, 120)) << run.err();
        ASSERT_TRUE(display_focus(window));
        ASSERT_TRUE(display_quit());
        EXPECT_EQ(run.wait_exit(120), 0) << run.err();
        const std::string err = run.err();
        EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
        EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
    }
}

TEST_F(ProgramNotRaw, PicturesNoReaderTakesSayWhatTheyAreInTheLoupeAndTheGrid)
{
    ProgramRun run(VELT_PROGRAM, "not-read-kinds");
    std::filesystem::remove(run.photos() + "/canon-powershot-s40.crw");
    const std::string dir = run.photos(), work = run.home() + "/work";
    std::filesystem::create_directories(work);
    ASSERT_EQ(display_run({"convert", "-size", "64x48", "xc:rgb(200,40,40)", "-depth", "8", work + "/plain.tif"},
                          nullptr, nullptr, 60),
              0);
    ASSERT_EQ(display_run({"tiffcp", "-t", "-w", "16", "-l", "16", work + "/plain.tif", dir + "/tiled.tif"}, nullptr,
                          nullptr, 60),
              0);
    ASSERT_EQ(display_run({"tiffcp", "-p", "separate", work + "/plain.tif", dir + "/planar.tif"}, nullptr, nullptr, 60),
              0);
    ASSERT_EQ(display_run({"tiffcp", "-c", "jpeg", "-r", "16", work + "/plain.tif", dir + "/jpeg.tif"}, nullptr,
                          nullptr, 60),
              0);
    imgb::TiffBuilder rows0;
    rows0.longs(0, 256, {16});
    rows0.longs(0, 257, {8});
    rows0.shorts(0, 258, {8});
    rows0.shorts(0, 259, {1});
    rows0.shorts(0, 262, {1});
    rows0.blob_pointer(0, 273, rows0.add_blob(std::string(128, '\x80')));
    rows0.longs(0, 278, {0});
    rows0.longs(0, 279, {128});
    ASSERT_TRUE(test_write_file(dir + "/rows0.tif", rows0.build()));
    ASSERT_EQ(display_run({"convert", "-size", "32x24", "xc:red", work + "/red.png"}, nullptr, nullptr, 60), 0);
    ASSERT_EQ(display_run({"convert", "-size", "32x24", "xc:blue", work + "/blue.png"}, nullptr, nullptr, 60), 0);
    ASSERT_EQ(display_run({"img2webp", "-loop", "0", "-d", "200", work + "/red.png", work + "/blue.png", "-o",
                           dir + "/animated.webp"},
                          nullptr, nullptr, 60),
              0);
    ASSERT_TRUE(test_write_file(dir + "/QV-11_01.cam", binary_bytes()));
    const struct {
        const char *name, *words;
    } cases[] = {
        {"QV-11_01.cam", "QV-11_01.cam: Casio QV .cam pictures are not read by this program"},
        {"animated.webp", "animated.webp: animated WebP pictures are not read by this program"},
        {"jpeg.tif", "jpeg.tif: TIFF compression 7 is not one this reader knows"},
        {"planar.tif", "planar.tif: a planar TIFF is not supported"},
        {"rows0.tif", "rows0.tif: its strips hold 0 rows: it is a damaged TIFF"},
        {"tiled.tif", "tiled.tif: tiled TIFFs are not read by this program"},
    };

    /* the grid (which lists no .cam): the cursor on each picture in turn,
     * in name order, the reason its thumbnail could not be made on the
     * status line */
    ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", dir}));
    const unsigned long window = run.wait_window();
    ASSERT_NE(window, 0ul) << run.err();
    ASSERT_TRUE(run.wait_log("folder " + dir + ": 5 file(s)", 120)) << run.err();
    ASSERT_TRUE(display_focus(window));
    for (const auto &c : {cases[1], cases[2], cases[3], cases[4], cases[5]}) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(run.wait_log("thumbnail of " + dir + "/" + c.name + ": none, " + c.words, 120)) << run.err();
        EXPECT_TRUE(run.wait_log("status line: " + std::string(c.words), 120)) << run.err();
        ASSERT_TRUE(display_key("Right"));
    }
    ASSERT_TRUE(display_quit());
    EXPECT_EQ(run.wait_exit(120), 0) << run.err();
    EXPECT_EQ(run.err().find("damaged or incomplete"), std::string::npos) << run.err();

    /* the loupe: each named on the command line */
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ProgramRun one(VELT_PROGRAM, std::string("not-read-") + c.name);
        std::filesystem::remove(one.photos() + "/canon-powershot-s40.crw");
        const std::string path = one.photos() + "/" + c.name;
        std::filesystem::copy_file(dir + "/" + c.name, path);
        ASSERT_TRUE(one.start({"--accel=cpu", "--log-level=7", path}));
        const unsigned long w = one.wait_window();
        ASSERT_NE(w, 0ul) << one.err();
        EXPECT_TRUE(one.wait_log("status line: " + std::string(c.words), 120)) << one.err();
        ASSERT_TRUE(display_focus(w));
        ASSERT_TRUE(display_quit());
        EXPECT_EQ(one.wait_exit(120), 0) << one.err();
    }
}
