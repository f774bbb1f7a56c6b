/* The words a photograph that cannot be opened is refused with, as the
 * loupe's title, the status line and the grid's cell give them: an empty
 * file, one cut short, one that is not there, and one the user may not
 * read (the test drops root's rights for that, CI running as root). */
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "pipe/pipe_image.h"
#include "raw/img_open.h"
#include "raw/raw.h"
#include "q_log.h"
#include "raw/raw_preview.h"
#include "display_test.h"
#include "image_builder.h"
#include "raw_real_files.h"
#include "test_support.h"

namespace {

class FailedOpens : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(raw_test_allegro()); }
};

/* The message img_open_preview gives for path ("" when it opened). */
std::string open_message(const std::string &path)
{
    PIPE_IMAGE *base = nullptr;
    char error[256] = "unset";
    RAW_IMAGE *raw = img_open_preview(path.c_str(), &base, error, sizeof error);
    if (raw) {
        raw_image_free(&raw);
        pipe_image_free(&base);
        return "";
    }
    return error;
}

/* Every opener refuses path: the preview and the view (and the binned view
 * when asked) with said, the reduced read with code and words. */
void expect_refused(const std::string &path, const std::string &said, int code, const std::string &words,
                    bool binned)
{
    EXPECT_EQ(open_message(path), said);
    PIPE_IMAGE *image = nullptr;
    char error[256] = "";
    EXPECT_EQ(img_open_view(path.c_str(), &image, error, sizeof error), nullptr);
    EXPECT_STREQ(error, said.c_str());
    if (binned) {
        EXPECT_EQ(img_open_binned(path.c_str(), 256, &image, error, sizeof error), nullptr);
        EXPECT_STREQ(error, said.c_str());
    }
    int got = 0;
    char why[256] = "";
    EXPECT_EQ(img_open_reduced(path.c_str(), 16, &image, &got, why, sizeof why), nullptr);
    EXPECT_EQ(got, code);
    EXPECT_EQ(std::string(why), words);
}

} // namespace

TEST_F(FailedOpens, EmptyCutAndMissingFilesSayWhy)
{
    const std::string dir = test_make_dir("failed-opens");
    const std::string jpeg = test_read_file(std::string(VELT_SHARED_DATA_DIR) + "/jpeg/nikon-d90.jpg");
    ASSERT_GT(jpeg.size(), 100000u);
    ASSERT_TRUE(test_write_file(dir + "/empty.jpg", ""));
    ASSERT_TRUE(test_write_file(dir + "/x.CR2", ""));
    ASSERT_TRUE(test_write_file(dir + "/cut.jpg", jpeg.substr(0, 1000)));
    struct Case {
        const char *name, *message;
    } cases[] = {
        {"empty.jpg", "empty.jpg: the file is empty"},
        {"x.CR2", "x.CR2: the file is empty"},
        {"cut.jpg", "cut.jpg: the file is damaged or incomplete"},
        {"missing.jpg", "missing.jpg: the file does not exist"},
        {"missing.CR2", "missing.CR2: the file does not exist"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(open_message(dir + "/" + c.name), c.message);
        /* the binned opener of the thumbnails says the same */
        PIPE_IMAGE *base = nullptr;
        char error[256] = "";
        EXPECT_EQ(img_open_binned((dir + "/" + c.name).c_str(), 256, &base, error, sizeof error), nullptr);
        EXPECT_STREQ(error, c.message);
    }
    /* the embedded-preview reader refuses them with the codes the
     * thumbnail job words the same way */
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/" + c.name;
        int code = 0;
        EXPECT_EQ(raw_thumb_load(path.c_str(), 128, &code), nullptr);
        const std::string said = std::string(c.name) + ": " +
                                 img_failure_reason(path.c_str(), code == RAW_ERR_READ, raw_open_strerror(code));
        EXPECT_EQ(said, c.message);
    }
}

/* Files the RAW decoder is tried on and turns down: a picture of a kind
 * this program does not read says what it is, a text or a file of an
 * extension the program does not know is no picture it opens, and only a
 * file that may be a RAW keeps the advice to put a DNG beside it. Each
 * file is a few bytes of its kind's start, made here. */
TEST_F(FailedOpens, FilesThatAreNoRawSayWhatTheyAre)
{
    const std::string dir = test_make_dir("not-raw");
    auto box = [](const std::string &major, const std::string &brands) {
        std::string b = std::string("\0\0\0", 3) + (char)(16 + brands.size()) + "ftyp" + major +
                        std::string("\0\0\0\0", 4) + brands;
        return b + std::string("\0\0\0\x10meta\0\0\0\0\0\0\0\0", 16) + std::string(600, '\x7f');
    };
    std::string binary(4096, '\0'); /* neither text nor a known start */
    uint32_t state = 99;
    for (char &b : binary) b = (char)((state = state * 1103515245u + 12345u) >> 24);
    const std::string ole = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0') + binary;
    const std::string advice = raw_open_strerror(RAW_ERR_UNSUPPORTED);
    struct Case {
        std::string name, bytes, message;
    } cases[] = {
        {"notes.txt", "Shopping: eggs, flour.\nCall the lab about the prints.\n",
         "notes.txt is not a picture this program opens"},
        {"IMG_8563.HEIC", box("heic", "mif1heic"), "IMG_8563.HEIC: HEIC pictures are not read by this program"},
        {"IMG_8564.heif", box("mif1", "mif1heic"), "IMG_8564.heif: HEIC pictures are not read by this program"},
        {"cat.avif", box("avif", "avifmif1miaf"), "cat.avif: AVIF pictures are not read by this program"},
        {"wave.gif", std::string("GIF89a\x02\0\x02\0\x80\0\0", 13) + binary,
         "wave.gif: GIF pictures are not read by this program"},
        {"scan.FPX", ole, "scan.FPX: FlashPix pictures are not read by this program"},
        {"QV-11_01.cam", binary, "QV-11_01.cam: Casio QV .cam pictures are not read by this program"},
        {"CIMG0001.CAM", binary, "CIMG0001.CAM: Casio QV .cam pictures are not read by this program"},
        {"list.cam", "Cameras to take: the QV-11 and the G2.\n", "list.cam is not a picture this program opens"},
        {"readme.cr2", "This folder holds the RAWs of the trip.\n", "readme.cr2 is not a picture this program opens"},
        {"phone.dng", box("heic", "mif1heic"), "phone.dng: HEIC pictures are not read by this program"},
        /* what may be a RAW the decoder does not know keeps the advice */
        {"new-body.cr2", binary, "new-body.cr2: " + advice},
        {"report.cr2", ole, "report.cr2: " + advice},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/" + c.name;
        ASSERT_TRUE(test_write_file(path, c.bytes));
        EXPECT_EQ(open_message(path), c.message);
        PIPE_IMAGE *base = nullptr;
        char error[256] = "";
        EXPECT_EQ(img_open_binned(path.c_str(), 256, &base, error, sizeof error), nullptr);
        EXPECT_STREQ(error, c.message.c_str());
    }
    /* a file that is not there says so, whatever its name promises */
    for (const char *name : {"gone.txt", "gone.HEIC", "gone.cr2"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(open_message(dir + "/" + name), std::string(name) + ": the file does not exist");
    }
}

/* Pictures of a layout no reader here takes, made by the tools of their
 * kinds: a tiled TIFF (tiffcp -t) and an animated WebP of two frames
 * (img2webp) are refused in their own words in the loupe (whole and from a
 * reduced base) and for a thumbnail, never as damaged or as no picture. */
TEST_F(FailedOpens, ATiledOrPlanarTiffAndAnAnimatedWebpSayWhyTheyAreNotRead)
{
    const std::string dir = test_make_dir("layouts");
    const std::string plain = dir + "/plain.tif", tiled = dir + "/tiled.tif", red = dir + "/red.png",
                      blue = dir + "/blue.png", animated = dir + "/animated.webp", planar = dir + "/planar.tif";
    ASSERT_EQ(display_run({"convert", "-size", "64x48", "xc:rgb(200,40,40)", "-depth", "8", plain}, nullptr, nullptr,
                          60),
              0);
    ASSERT_EQ(display_run({"tiffcp", "-t", "-w", "16", "-l", "16", plain, tiled}, nullptr, nullptr, 60), 0);
    std::string info;
    ASSERT_EQ(display_run({"tiffinfo", tiled}, &info, nullptr, 60), 0);
    ASSERT_NE(info.find("Tile Width: 16"), std::string::npos) << info;
    ASSERT_EQ(display_run({"tiffcp", "-p", "separate", plain, planar}, nullptr, nullptr, 60), 0);
    ASSERT_EQ(display_run({"tiffinfo", planar}, &info, nullptr, 60), 0);
    ASSERT_NE(info.find("Planar Configuration: separate image planes"), std::string::npos) << info;
    ASSERT_EQ(display_run({"convert", "-size", "32x24", "xc:red", red}, nullptr, nullptr, 60), 0);
    ASSERT_EQ(display_run({"convert", "-size", "32x24", "xc:blue", blue}, nullptr, nullptr, 60), 0);
    ASSERT_EQ(display_run({"img2webp", "-loop", "0", "-d", "200", red, blue, "-o", animated}, nullptr, nullptr, 60),
              0);
    ASSERT_EQ(display_run({"webpmux", "-info", animated}, &info, nullptr, 60), 0);
    ASSERT_NE(info.find("Number of frames: 2"), std::string::npos) << info;

    const struct {
        std::string path, name, words;
    } cases[] = {
        {tiled, "tiled.tif", "tiled TIFFs are not read by this program"},
        {planar, "planar.tif", "a planar TIFF is not supported"},
        {animated, "animated.webp", "animated WebP pictures are not read by this program"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        expect_refused(c.path, c.name + ": " + c.words, IMG_ERR_LAYOUT, c.words, false);
    }
}

/* TIFFs made by ImageMagick and tiffcp that the reader does not take for
 * their compression, sample format, depth or predictor say which, in the
 * reader's own words, when opened, brought down for the view and read for
 * a thumbnail; the code stays "that kind of file is not supported yet". */
TEST_F(FailedOpens, ATiffOfACompressionSampleOrDepthNotReadSaysWhich)
{
    const std::string dir = test_make_dir("tiff-kinds");
    const std::string plain = dir + "/plain.tif", floats = dir + "/floats.tif";
    ASSERT_EQ(display_run({"convert", "-size", "64x48", "xc:rgb(200,40,40)", "-depth", "8", plain}, nullptr, nullptr,
                          60),
              0);
    /* 32-bit floats of their own: ImageMagick warns of the predictor tag
     * when it writes them */
    imgb::TiffBuilder f;
    f.longs(0, 256, {4});
    f.longs(0, 257, {2});
    f.shorts(0, 258, {32});
    f.shorts(0, 259, {1});
    f.shorts(0, 262, {1});
    f.blob_pointer(0, 273, f.add_blob(std::string(32, '\x3f')));
    f.longs(0, 278, {2});
    f.longs(0, 279, {32});
    f.shorts(0, 339, {3});
    ASSERT_TRUE(test_write_file(floats, f.build()));
    const struct {
        const char *name;
        std::vector<std::string> make, has; /* the command, what tiffinfo says of the result */
        const char *words;
    } cases[] = {
        {"jpeg.tif", {"tiffcp", "-c", "jpeg", "-r", "16", plain}, {"Compression Scheme: JPEG"},
         "TIFF compression 7 is not one this reader knows"},
        {"int32.tif", {"convert", "-size", "16x8", "gradient:", "-depth", "32"}, {"Bits/Sample: 32"},
         "TIFF sample format 1 at 32 bits is not supported"},
        {"signed16.tif", {"convert", "-size", "16x8", "gradient:", "-define", "quantum:format=signed", "-depth", "16"},
         {"Sample Format: signed integer"}, "TIFF sample format 2 at 16 bits is not supported"},
        {"grey4.tif", {"convert", "-size", "16x8", "gradient:", "-depth", "4", "-compress", "none"},
         {"Bits/Sample: 4"}, "4 bits a sample is not supported"},
        {"floatlzw2.tif", {"tiffcp", "-c", "lzw:2", floats}, {"Predictor: horizontal differencing"},
         "a predictor on float samples is not supported"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/" + c.name;
        std::vector<std::string> make = c.make;
        make.push_back(path);
        ASSERT_EQ(display_run(make, nullptr, nullptr, 60), 0);
        std::string info;
        ASSERT_EQ(display_run({"tiffinfo", path}, &info, nullptr, 60), 0);
        for (const std::string &has : c.has) ASSERT_NE(info.find(has), std::string::npos) << info;

        expect_refused(path, std::string(c.name) + ": " + c.words, IMG_ERR_LAYOUT, c.words, true);
    }
}

/* A TIFF whose strips are said to hold 0 rows is damaged, not a file of
 * another kind, and a text file named logo.png (as a watermark's image)
 * is no PNG, whatever the length its bytes would give as a chunk's: both
 * say so when opened, brought down for the view, and read as the small
 * picture a plug-in's image is made of. */
TEST_F(FailedOpens, AZeroRowStripTiffAndATextNamedPngSayWhatIsWrong)
{
    const std::string dir = test_make_dir("wrong-inside");
    imgb::TiffBuilder b;
    b.longs(0, 256, {16});
    b.longs(0, 257, {8});
    b.shorts(0, 258, {8});
    b.shorts(0, 259, {1});
    b.shorts(0, 262, {1});
    b.blob_pointer(0, 273, b.add_blob(std::string(128, '\x80')));
    b.longs(0, 278, {0});
    b.longs(0, 279, {128});
    const std::string rows0 = dir + "/rows0.tif", logo = dir + "/logo.png";
    ASSERT_TRUE(test_write_file(rows0, b.build()));
    /* "this" read as a length is 1952999795 */
    ASSERT_TRUE(test_write_file(logo, "this is our logo, typed where the picture should be\n"));

    const struct {
        std::string path, name, words;
        int code;
    } cases[] = {
        {rows0, "rows0.tif", "its strips hold 0 rows: it is a damaged TIFF", IMG_ERR_DAMAGED},
        {logo, "logo.png", "not a PNG picture", IMG_ERR_KIND},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int code = 0;
        char why[256] = "";
        PIPE_IMAGE *image = nullptr;
        EXPECT_EQ(img_open_reduced(c.path.c_str(), 16, &image, &code, why, sizeof why), nullptr);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(std::string(why), c.words);
    }
    /* opened, the TIFF says what is wrong with it */
    EXPECT_EQ(open_message(rows0), "rows0.tif: its strips hold 0 rows: it is a damaged TIFF");
    /* the small picture of a watermark's image, which a PNG's name sends
     * to the PNG reader */
    int code = 0;
    char why[256] = "";
    ALLEGRO_BITMAP *small = img_picture_small(logo.c_str(), 64, 4096, &code, why, sizeof why);
    EXPECT_EQ(small, nullptr);
    if (small) al_destroy_bitmap(small);
    EXPECT_EQ(code, IMG_ERR_KIND);
    EXPECT_EQ(std::string(why), "not a PNG picture");
}

/* A file of another kind under a picture's name (a text, as a watermark's
 * logo.png typed where the picture should be) is no picture of that kind,
 * in its reader's words, for every reader: opened, brought down for the
 * view, binned, and read to a reduced size; never "damaged or incomplete",
 * which a picture of the kind cut short still is. */
TEST_F(FailedOpens, AFileOfAnotherKindUnderAPicturesNameIsNoSuchPicture)
{
    const std::string dir = test_make_dir("other-kinds");
    const std::string text = "this is our logo, typed where the picture should be\n";
    const struct {
        const char *name, *words;
        bool reduced; /* read to a reduced size by a reader of its own */
    } cases[] = {
        {"logo.png", "not a PNG picture", true},     {"logo.jpg", "not a JPEG picture", true},
        {"logo.webp", "not a WebP picture", true},   {"logo.bmp", "not a BMP picture", true},
        {"logo.tga", "not a TGA picture", true},     {"logo.pcx", "not a PCX picture", true},
        {"logo.tif", "not a TIFF picture", true},    {"logo.fits", "not a FITS picture", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/" + c.name;
        ASSERT_TRUE(test_write_file(path, text));
        expect_refused(path, std::string(c.name) + ": " + c.words, IMG_ERR_KIND, c.reduced ? c.words : "", true);
    }
    /* a picture cut short, even within its signature, is still a damaged
     * picture of its kind */
    const std::string jpeg = test_read_file(std::string(VELT_SHARED_DATA_DIR) + "/jpeg/nikon-d90.jpg");
    const struct {
        const char *name;
        std::string bytes;
    } cut[] = {
        {"cut.jpg", jpeg.substr(0, 1000)},
        {"cut.png", std::string("\x89PNG\r\n", 6)},
        {"cut.webp", "RIFF\x10\0\0\0WE"},
        {"cut.tif", "II*"},
    };
    for (const auto &c : cut) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(test_write_file(dir + "/" + c.name, c.bytes));
        EXPECT_EQ(open_message(dir + "/" + c.name), std::string(c.name) + ": the file is damaged or incomplete");
    }
}

/* As a user who may not read the file: the test drops root's rights in a
 * child (CI runs as root, who may read anything), or chmods the file when
 * it runs as a user already. The control file beside it may be read. */
TEST_F(FailedOpens, AFileThatMayNotBeReadSaysPermissionDenied)
{
    char folder[] = "/tmp/velt-denied-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    ASSERT_EQ(chmod(folder, 0755), 0);
    const std::string dir = folder;
    const std::string jpeg = test_read_file(std::string(VELT_SHARED_DATA_DIR) + "/jpeg/nikon-d90.jpg");
    const std::string crw = test_read_file(real_crw_path());
    const std::string locked_jpeg = dir + "/locked.jpg", locked_raw = dir + "/locked.CR2", open = dir + "/open.jpg";
    ASSERT_TRUE(test_write_file(locked_jpeg, jpeg));
    ASSERT_TRUE(test_write_file(locked_raw, crw));
    ASSERT_TRUE(test_write_file(open, jpeg));
    ASSERT_EQ(chmod(locked_jpeg.c_str(), 0600), 0);
    ASSERT_EQ(chmod(locked_raw.c_str(), 0600), 0);
    ASSERT_EQ(chmod(open.c_str(), 0644), 0);
    if (geteuid() != 0) {
        ASSERT_EQ(chmod(locked_jpeg.c_str(), 0), 0);
        ASSERT_EQ(chmod(locked_raw.c_str(), 0), 0);
    }

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        /* only what fails at once runs here: a fork keeps no worker */
        std::string said = open_message(locked_jpeg) + "\n" + open_message(locked_raw) + "\n" +
                           img_failure_reason(open.c_str(), 1, "the file could not be read") + "\n";
        _exit(write(fds[1], said.data(), said.size()) == (ssize_t)said.size() ? 0 : 4);
    }
    close(fds[1]);
    std::string said;
    char buffer[512];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) said.append(buffer, (size_t)n);
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the child could not become user 65534";
    EXPECT_EQ(said, "locked.jpg: permission denied\nlocked.CR2: permission denied\n"
                    "the file is damaged or incomplete\n");
    chmod(locked_jpeg.c_str(), 0600);
    chmod(locked_raw.c_str(), 0600);
    for (const std::string &f : {locked_jpeg, locked_raw, open}) unlink(f.c_str());
    rmdir(folder);
}

/* Memory running short while a RAW is decoded, at every point of the open
 * a bound on the process's addresses reaches (the decoder's own buffers,
 * where LibRaw says "Unsufficient memory", then the program's and its
 * develop's): the words are that memory ran out, never that the RAW is
 * not one this build can decode (which sent the user looking for a DNG
 * converter), and never that the file is damaged. The bound is raised a
 * few megabytes at a time in one child process; with room enough the RAW
 * opens. */
/* Opens crw under a bound on the addresses raised from what the process
 * holds, a few megabytes at a time, until it opens: 0 when it opened and
 * every failure before said that memory ran out (at least one did), else
 * non-zero (the other words are printed). Meant for a child process: the
 * bound stays. */
static int open_under_rising_bounds(const std::string &crw)
{
#if defined(__SANITIZE_ADDRESS__)
    /* the sanitizer's own report of a failure needs its list of modules,
     * made now while there is room for it */
    __sanitizer_print_stack_trace();
#endif
    log_set_level(LOG_ERR); /* the decoder's own words reach the standard error stream */
    if (!open_message(crw).empty()) return 5; /* it opens with no bound */
    const long mapped_kb = test_mapped_kb();
    int opened = 0, short_of_memory = 0, wrong = 0;
    /* from room for the decoder's own records (a megabyte or so, made by a
     * throwing new, which a sanitized build ends the process on rather
     * than throw) past the room the libraries keep (256 MB), in steps of
     * 6 MB */
    for (long spare_mb = 6; spare_mb <= 480 && !opened; spare_mb += 6) {
        struct rlimit limit;
        limit.rlim_cur = (rlim_t)(mapped_kb + spare_mb * 1024) * 1024;
        limit.rlim_max = RLIM_INFINITY;
        if (setrlimit(RLIMIT_AS, &limit) != 0) return 4;
        const std::string said = open_message(crw);
        if (said.empty()) opened = 1;
        else if (said == "canon-powershot-s40.crw: out of memory" ||
                 said == "canon-powershot-s40.crw: the pipeline failed, most likely for want of memory")
            short_of_memory++;
        else {
            wrong++;
            fprintf(stderr, "at %ld MB more: %s\n", spare_mb, said.c_str());
        }
    }
    fprintf(stderr, "opened %d, out of memory %d times\n", opened, short_of_memory);
    return opened && short_of_memory > 0 && wrong == 0 ? 0 : 3;
}

TEST_F(FailedOpens, ARawOpenedWithoutMemoryEnoughSaysSo)
{
    const std::string crw = std::string(VELT_SHARED_DATA_DIR) + "/raw/canon-powershot-s40.crw";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
#if defined(__SANITIZE_ADDRESS__)
    const char *asan = getenv("ASAN_OPTIONS");
    const std::string saved = asan ? asan : "";
    /* freed blocks are there again at once, not held in quarantine */
    setenv("ASAN_OPTIONS", (saved + ":allocator_may_return_null=1:quarantine_size_mb=0").c_str(), 1);
#endif
    EXPECT_EXIT(_exit(open_under_rising_bounds(crw)), ::testing::ExitedWithCode(0), "Unsufficient memory");
#if defined(__SANITIZE_ADDRESS__)
    setenv("ASAN_OPTIONS", saved.c_str(), 1);
#endif
}
