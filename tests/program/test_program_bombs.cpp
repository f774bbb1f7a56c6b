/* The real program browsing folders of hostile pictures, each alone in its
 * folder: a JPEG whose frame header says 65000 x 65000, a PNG of 20000 x
 * 20000 zero rows in one Deflate stream of a little over a megabyte, a real
 * 20000 x 2000 panorama, a PNG of 54 bytes whose tEXt chunk declares 1.9
 * GB, the two damaged JPEGs of the hostile set (one sent another loader
 * past its buffer, the other into an endless loop), a
 * TIFF of one row of 536870912 pixels in 522 KB, and a lossless WebP whose
 * last chunk has an odd size and no pad byte. The browser makes the
 * thumbnail and the develop view opens the photograph. Each run keeps
 * going, its thumbnail job ends (with a thumbnail, or with the reason in
 * words), the processor goes idle, and its peak resident memory stays
 * within 500 MB of the same program's on a folder of one small JPEG,
 * measured first in the same test. So does a contact sheet of the TIFF and
 * the WebP, made as the File menu's command makes it. And under a bound on
 * its addresses, a build without the sanitizers ends its export, stack and
 * HDR self tests, a browse of large pictures and a start in words, never
 * by a signal, also with the machine's OpenCL driver present. A camera's
 * and a folder's names of bytes that are no character show escaped. */
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <jpeglib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <webp/encode.h>
#include <zlib.h>

#include "display_test.h"
#include "edit/edit_params.h"
#include "image_builder.h"
#include "program_run.h"
#include "sidecar/sidecar.h"
#include "test_support.h"

namespace {

class ProgramBombs : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why = display_attach();
        if (!why.empty()) GTEST_SKIP() << why;
    }
};

class ProgramDamagedJpegs : public ProgramBombs {};
class ProgramOddFiles : public ProgramBombs {};
class ProgramOddSheet : public ProgramBombs {};
class ProgramRunLengthBombs : public ProgramBombs {};
class ProgramLoupeBombs : public ProgramBombs {};
class ProgramThinPictures : public ProgramBombs {};

/* A line of /proc/<pid>/status in kB; -1 when it cannot be read. */
long status_kb(pid_t pid, const char *key)
{
    FILE *f = fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    const size_t n = strlen(key);
    while (fgets(line, sizeof line, f))
        if (strncmp(line, key, n) == 0 && line[n] == ':') kb = strtol(line + n + 1, NULL, 10);
    fclose(f);
    return kb;
}

/* The processor time the process has had, in seconds. */
double cpu_seconds(pid_t pid)
{
    FILE *f = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!f) return -1;
    char text[2048] = "";
    size_t n = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    text[n] = 0;
    const char *p = strrchr(text, ')'); /* the name may hold spaces */
    if (!p) return -1;
    unsigned long utime = 0, stime = 0;
    /* after ") ": state and fields 4..13, then utime (14) and stime (15) */
    if (sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2) return -1;
    return (double)(utime + stime) / (double)sysconf(_SC_CLK_TCK);
}

/* Waits at most limit seconds for a second in which the process takes
 * less than a quarter of one processor; true once it has. */
bool wait_idle(pid_t pid, double limit)
{
    for (double waited = 0; waited < limit; waited += 1.0) {
        const double before = cpu_seconds(pid);
        usleep(1000000);
        const double after = cpu_seconds(pid);
        if (before < 0 || after < 0) return false;
        if (after - before < 0.25) return true;
    }
    return false;
}

struct Outcome {
    std::string thumbnail; /* the program's "thumbnail of <path>: ..." line, "" when none came */
    bool idle = false;
    long peak_kb = -1;     /* VmHWM once idle */
    bool alive = false;
    int exit_code = -2;
    std::vector<std::string> log;
};

/* Starts the program on the folder holding file, waits for the file's
 * thumbnail job to end and the processor to go idle, reads its peak
 * memory and quits it. */
Outcome browse(const std::string &name, const std::string &file)
{
    Outcome o;
    ProgramRun run(VELT_PROGRAM, name);
    /* freed blocks go back at once rather than wait in the sanitizer's
     * quarantine, so that the peak is the program's, not the sanitizer's */
    const char *asan = getenv("ASAN_OPTIONS");
    run.set_env("ASAN_OPTIONS", std::string(asan && *asan ? std::string(asan) + ":" : "") +
                                    "use_sigaltstack=0:intercept_tls_get_addr=0:quarantine_size_mb=16");
    const std::string folder = file.substr(0, file.rfind('/'));
    EXPECT_TRUE(run.start({"--accel=cpu", "--log-level=7", folder}));
    const unsigned long window = run.wait_window(120);
    EXPECT_NE(window, 0ul) << run.err();
    o.thumbnail = run.wait_log_prefix("thumbnail of " + file + ": ", 180);
    /* after the thumbnail the cache pass still reads the picture for its
     * preview: on a loaded machine that alone can take minutes, so idle is
     * waited for generously (a spinning decoder never gets there) */
    if (!o.thumbnail.empty()) o.idle = wait_idle(run.pid(), 400);
    o.peak_kb = status_kb(run.pid(), "VmHWM");
    o.alive = run.pid() > 0 && kill(run.pid(), 0) == 0 && status_kb(run.pid(), "VmRSS") > 0;
    if (window && display_focus(window) && display_quit()) o.exit_code = run.wait_exit(120);
    o.log = run.log_messages();
    const std::string err = run.err();
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
    return o;
}

bool has(const std::vector<std::string> &log, const std::string &message)
{
    for (const std::string &m : log)
        if (m == message) return true;
    return false;
}

/* A folder of its own holding one file of these bytes. */
std::string alone(const std::string &folder, const std::string &name, const std::string &bytes)
{
    const std::string dir = test_make_dir(folder);
    EXPECT_TRUE(test_write_file(dir + "/" + name, bytes));
    return dir + "/" + name;
}

/* A 16 x 16 JPEG made by ImageMagick with its frame header then saying w x h. */
std::string jpeg_declaring(uint32_t w, uint32_t h)
{
    const std::string small = test_home() + "/small16.jpg";
    EXPECT_EQ(display_run({"convert", "-size", "16x16", "gradient:", small}), 0);
    std::string bytes = test_read_file(small);
    const size_t sof = bytes.find("\xFF\xC0");
    EXPECT_NE(sof, std::string::npos);
    if (sof == std::string::npos) return bytes;
    bytes[sof + 5] = (char)(h >> 8);
    bytes[sof + 6] = (char)h;
    bytes[sof + 7] = (char)(w >> 8);
    bytes[sof + 8] = (char)w;
    return bytes;
}

/* A real w x h JPEG panorama, a triangle wave of colours along it. */
bool write_panorama(const std::string &path, int w, int h)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return false;
    struct jpeg_compress_struct c;
    struct jpeg_error_mgr e;
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = (JDIMENSION)w;
    c.image_height = (JDIMENSION)h;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> wave((size_t)(w + h) * 3);
    for (size_t i = 0; i < wave.size(); i++) wave[i] = (uint8_t)std::abs((int)(i / 21 % 510) - 255);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = wave.data() + (size_t)c.next_scanline / 5 * 3;
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return fclose(f) == 0;
}

/* A 12 x 10 lossless WebP (red across, blue down) whose last chunk, "XMP "
 * of 3 bytes, has no pad byte: dwebp and ImageMagick read it. */
std::string webp_without_last_pad()
{
    std::vector<uint8_t> rgba(12 * 10 * 4);
    for (int y = 0; y < 10; y++)
        for (int x = 0; x < 12; x++) {
            uint8_t *p = &rgba[(y * 12 + x) * 4];
            p[0] = (uint8_t)(x * 20);
            p[1] = 0;
            p[2] = (uint8_t)(y * 25);
            p[3] = 255;
        }
    uint8_t *encoded = nullptr;
    const size_t n = WebPEncodeLosslessRGBA(rgba.data(), 12, 10, 12 * 4, &encoded);
    std::string chunks = n > 12 ? std::string((const char *)encoded + 12, n - 12) : std::string();
    WebPFree(encoded);
    chunks += "XMP " + imgb::le32(3) + "abc";
    return "RIFF" + imgb::le32((uint32_t)chunks.size() + 4) + "WEBP" + chunks;
}

struct Case {
    std::string file;
    std::string thumbnail; /* what the thumbnail line says after the path; "" a size within the edge */
    std::string why;       /* the reason logged under the path; "" none */
};

/* Measures the program on a folder of one small JPEG, then browses each
 * case's folder and holds it to that yardstick. */
void check_cases(const std::vector<Case> &cases)
{
    const std::string small_dir = test_make_dir("bomb-small");
    ASSERT_EQ(display_run({"convert", "-size", "640x480", "plasma:", small_dir + "/small.jpg"}, nullptr, nullptr, 60), 0);
    const Outcome base = browse("bomb-base", small_dir + "/small.jpg");
    ASSERT_EQ(base.thumbnail, "thumbnail of " + small_dir + "/small.jpg: 320x240");
    ASSERT_GT(base.peak_kb, 0);
    EXPECT_EQ(base.exit_code, 0);
    printf("peak on one small JPEG: %ld MB\n", base.peak_kb / 1024);
    int run = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const Outcome o = browse("bomb-run-" + std::to_string(run++), c.file);
        printf("peak on %s: %ld MB\n", c.file.substr(c.file.rfind('/') + 1).c_str(), o.peak_kb / 1024);
        const std::string head = "thumbnail of " + c.file + ": ";
        EXPECT_EQ(o.thumbnail.rfind(head, 0), 0u) << "the thumbnail job did not end";
        const std::string made = o.thumbnail.size() > head.size() ? o.thumbnail.substr(head.size()) : "";
        if (c.thumbnail.empty()) {
            /* the embedded-preview path or the develop view's render may
             * make it first: a picture as wide as the grid's 512 pixels
             * allow */
            unsigned w = 0, h = 0;
            EXPECT_EQ(sscanf(made.c_str(), "%ux%u", &w, &h), 2) << made;
            EXPECT_TRUE(h > 0 && h <= 512 && (w == 512 || w == 500)) << made;
        } else if (c.thumbnail == "none" && made.rfind("none, ", 0) == 0) {
            /* a refused thumbnail's line carries the picture's own words
             * after its name */
            const std::string name = c.file.substr(c.file.rfind('/') + 1);
            EXPECT_EQ(made.rfind("none, " + name + ": ", 0), 0u) << made;
        } else {
            EXPECT_EQ(made, c.thumbnail);
        }
        if (!c.why.empty()) {
            const std::string name = c.file.substr(c.file.rfind('/') + 1);
            EXPECT_TRUE(has(o.log, c.file + ": " + c.why));
            EXPECT_TRUE(has(o.log, "thumbnail: " + name + ": " + c.why) ||
                        has(o.log, c.file + ": could not be decoded for a thumbnail"));
        }
        EXPECT_TRUE(o.idle) << "the processor stayed busy after the thumbnail";
        EXPECT_TRUE(o.alive);
        EXPECT_EQ(o.exit_code, 0);
        EXPECT_LE(o.peak_kb, base.peak_kb + 500 * 1024)
            << "peak " << o.peak_kb / 1024 << " MB, the small JPEG's " << base.peak_kb / 1024 << " MB";
    }
}

} // namespace

TEST_F(ProgramBombs, HugePicturesCostWhatTheirThumbnailsCost)
{
    /* ImageMagick's policy on Debian refuses pictures above 16000 pixels a
     * side: the panorama is written with libjpeg */
    const std::string panorama = test_make_dir("bomb-panorama") + "/panorama.jpg";
    ASSERT_TRUE(write_panorama(panorama, 20000, 2000));
    check_cases({
        {alone("bomb-jpeg", "frame.jpg", jpeg_declaring(65000, 65000)), "none",
         "the picture is 4225 megapixels, more than this program opens"},
        {alone("bomb-png", "zero-rows.png", imgb::png_of_zero_rows(20000)), "", ""},
        {panorama, "", ""},
        /* 54 bytes: a 1 x 1 header and a tEXt chunk declaring 1946157093
         * bytes, which libpng allocated and zeroed after a warning */
        {alone("bomb-png-text", "text-chunk.png",
               imgb::png_signature() +
                   imgb::png_chunk("IHDR", imgb::be32(1) + imgb::be32(1) + std::string{8, 2, 0, 0, 0}) +
                   imgb::be32(1946157093) + "tEXt" + std::string("date:modify\0x", 13)),
         "none", "its tEXt chunk declares 1946157093 bytes, more than the 9 left in the file: it is damaged"},
    });
}

TEST_F(ProgramDamagedJpegs, AreRefusedAndTheProgramGoesIdle)
{
    const std::string hostile = std::string(VELT_TEST_DATA_DIR) + "/hostile/";
    check_cases({
        {alone("bomb-second", "second-loader.jpg", test_read_file(hostile + "jpeg-damaged-second-loader.jpg")), "none",
         "the JPEG is damaged (JPEG datastream contains no image)"},
        {alone("bomb-endless", "endless.jpg", test_read_file(hostile + "jpeg-damaged-endless.jpg")), "none",
         "the JPEG is damaged (JPEG datastream contains no image)"},
    });
}

namespace {

long long file_bytes(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

/* A TIFF of a column of 16777216 grey pixels, a strip a row, whose two
 * strip tables of 16777216 values lie in the same 64 MB at its end (a
 * hole: no disk), leaving the strips nothing of the file. */
std::string tiff_of_long_tables(const std::string &folder)
{
    const uint32_t rows = 1u << 24;
    auto build = [&](uint32_t at) {
        imgb::TiffBuilder b;
        b.longs(0, 256, {1});
        b.longs(0, 257, {rows});
        b.shorts(0, 258, {8});
        b.shorts(0, 262, {1});
        b.raw_field(0, 273, 4, rows, at);
        b.longs(0, 278, {1});
        b.raw_field(0, 279, 4, rows, at);
        return b.build();
    };
    const uint32_t at = (uint32_t)(build(0).size() + 3) / 4 * 4;
    const std::string path = test_make_dir(folder) + "/long-tables.tif";
    EXPECT_TRUE(test_write_file(path, build(at)));
    EXPECT_EQ(truncate(path.c_str(), (off_t)at + (off_t)rows * 4), 0);
    return path;
}

} // namespace

/* Run-length BMP and TGA bombs (half a gigapixel and a quarter in 4 and
 * 8 MB; Allegro's loader allocated them whole and crashed) get their
 * thumbnails for the memory of a thumbnail, and a TIFF whose strip tables
 * claim 16 million strips that its file cannot hold is refused in words
 * before they are read (a seek a value kept it "Opening..." for minutes,
 * taking 256 MB a reader). */
TEST_F(ProgramRunLengthBombs, AndLongStripTablesCostWhatTheirThumbnailsCost)
{
    const std::string tables = tiff_of_long_tables("bomb-tables");
    check_cases({
        {alone("bomb-bmp-rle", "rle8.bmp", imgb::bmp_rle8_bomb(23170)), "503x503", ""},
        {alone("bomb-tga-rle", "rle.tga", imgb::tga_rle_bomb(16383)), "511x511", ""},
        {tables, "none",
         "its strip tables claim more strips than a file of " + std::to_string(file_bytes(tables)) +
             " bytes holds: it is damaged"},
    });
}

TEST_F(ProgramOddFiles, AOneRowTiffAndAWebpWithoutItsLastPadAreShown)
{
    check_cases({
        {alone("bomb-one-row", "one-row.tif", imgb::tiff_of_one_row(1u << 29)), "512x1", ""},
        {alone("bomb-webp-pad", "no-pad.webp", webp_without_last_pad()), "12x10", ""},
    });
}

namespace {

/* Makes a contact sheet of folder with the real program as the File
 * menu's command does (--selftest-sheet-run), reading its peak resident
 * memory while it runs: the sheet's path ("" when none was written). */
std::string sheet_of(const std::string &name, const std::string &folder, long *peak_kb, size_t frames)
{
    ProgramRun run(VELT_PROGRAM, name);
    const char *asan = getenv("ASAN_OPTIONS");
    run.set_env("ASAN_OPTIONS", std::string(asan && *asan ? std::string(asan) + ":" : "") +
                                    "use_sigaltstack=0:intercept_tls_get_addr=0:quarantine_size_mb=16");
    EXPECT_TRUE(run.start({"--accel=cpu", "--log-level=7", "--selftest-sheet-run", folder}));
    *peak_kb = -1;
    /* until it ends (an ended process has no memory lines left) */
    for (int polls = 0; polls < 6000 && run.pid() > 0; polls++) {
        const long kb = status_kb(run.pid(), "VmHWM");
        if (kb < 0) break;
        if (kb > *peak_kb) *peak_kb = kb;
        usleep(50000);
    }
    EXPECT_EQ(run.wait_exit(120), 0) << run.out() << run.err();
    const std::string out = run.out(), err = run.err();
    EXPECT_NE(out.find("sheet-run: ok\n"), std::string::npos) << out;
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    const std::string mark = "sheet-run: the sheet is ";
    const size_t at = out.find(mark);
    if (at == std::string::npos) return "";
    const std::string sheet = out.substr(at + mark.size(), out.find('\n', at) - at - mark.size());
    EXPECT_TRUE(has(run.log_messages(), "contact sheet: " + std::to_string(frames) + " frame(s) into " + sheet));
    return sheet;
}

} // namespace

TEST_F(ProgramOddSheet, AContactSheetOfThemCostsTheMemoryOfItsCells)
{
    const std::string small_dir = test_make_dir("sheet-small");
    ASSERT_EQ(display_run({"convert", "-size", "640x480", "plasma:", small_dir + "/small.jpg"}, nullptr, nullptr, 60), 0);
    long base_kb = -1, peak_kb = -1;
    ASSERT_NE(sheet_of("sheet-base", small_dir, &base_kb, 1), "");
    ASSERT_GT(base_kb, 0);
    const std::string dir = test_make_dir("sheet-hostile");
    ASSERT_TRUE(test_write_file(dir + "/no-pad.webp", webp_without_last_pad()));
    ASSERT_TRUE(test_write_file(dir + "/one-row.tif", imgb::tiff_of_one_row(1u << 29)));
    const std::string sheet = sheet_of("sheet-run", dir, &peak_kb, 2);
    ASSERT_NE(sheet, "");
    printf("peak of a sheet of one small JPEG: %ld MB, of the TIFF and the WebP: %ld MB\n", base_kb / 1024,
           peak_kb / 1024);
    EXPECT_LE(peak_kb, base_kb + 500 * 1024) << "peak " << peak_kb / 1024 << " MB";
    /* the WebP's cell, first by name: its 12 x 10 picture fitted into the
     * 320-pixel cell, red growing across it and blue down */
    std::string colours;
    ASSERT_EQ(display_run({"convert", sheet, "-crop", "1x1+30+60", "+repage", "-format",
                           "%[fx:round(255*r)],%[fx:round(255*b)] ", "info:"},
                          &colours, nullptr, 60),
              0);
    int r = -1, b = -1;
    ASSERT_EQ(sscanf(colours.c_str(), "%d,%d", &r, &b), 2) << colours;
    EXPECT_LT(r, 40) << colours;
    EXPECT_LT(b, 40) << colours;
    ASSERT_EQ(display_run({"convert", sheet, "-crop", "1x1+300+280", "+repage", "-format",
                           "%[fx:round(255*r)],%[fx:round(255*b)]", "info:"},
                          &colours, nullptr, 60),
              0);
    ASSERT_EQ(sscanf(colours.c_str(), "%d,%d", &r, &b), 2) << colours;
    EXPECT_GT(r, 180) << colours;
    EXPECT_GT(b, 180) << colours;
}

namespace {

/* What a loupe run saw. */
struct Look {
    std::string rect;  /* the first "view rect" line: the picture drawn; "" when none came */
    bool idle = false;
    long peak_kb = -1; /* VmHWM once idle */
    int exit_code = -2;
    bool shown = false; /* check held on the screen */
};

/* Starts the program on file, which the loupe opens, waits for the loupe
 * to draw it and the processor to go idle, reads the peak memory, polls
 * the screen with check (when given) and quits. */
Look look(const std::string &name, const std::string &file,
          const std::function<bool(const Screenshot &, const DisplayGeometry &, const std::string &rect)> &check =
              nullptr)
{
    Look o;
    ProgramRun run(VELT_PROGRAM, name);
    const char *asan = getenv("ASAN_OPTIONS");
    run.set_env("ASAN_OPTIONS", std::string(asan && *asan ? std::string(asan) + ":" : "") +
                                    "use_sigaltstack=0:intercept_tls_get_addr=0:quarantine_size_mb=16");
    EXPECT_TRUE(run.start({"--accel=cpu", "--log-level=7", file}));
    const unsigned long window = run.wait_window(120);
    EXPECT_NE(window, 0ul) << run.err();
    o.rect = run.wait_log_prefix("view rect ", 300);
    EXPECT_NE(o.rect, "") << "the loupe drew no picture\n" << run.err();
    if (!o.rect.empty()) o.idle = wait_idle(run.pid(), 400);
    o.peak_kb = status_kb(run.pid(), "VmHWM");
    DisplayGeometry g;
    if (check && !o.rect.empty() && window && display_geometry(window, &g)) {
        Screenshot shot;
        o.shown = shot.take_until(name, [&](const Screenshot &s) { return check(s, g, o.rect); }, 90);
    }
    if (window && display_focus(window) && display_quit()) o.exit_code = run.wait_exit(60);
    const std::string err = run.err();
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
    return o;
}

/* The loupe's peak on a small JPEG, the yardstick of the runs below. */
long loupe_base_kb()
{
    const std::string dir = test_make_dir("loupe-small");
    EXPECT_EQ(display_run({"convert", "-size", "640x480", "plasma:", dir + "/small.jpg"}, nullptr, nullptr, 60), 0);
    const Look base = look("loupe-base", dir + "/small.jpg");
    EXPECT_GT(base.peak_kb, 0);
    EXPECT_EQ(base.exit_code, 0);
    printf("loupe peak on one small JPEG: %ld MB\n", base.peak_kb / 1024);
    return base.peak_kb;
}

/* A lossy WebP of w x h, a gradient across and down, encoded from planes
 * of Y, U and V filled here (no RGB copy of the picture). */
std::string big_lossy_webp(int w, int h)
{
    WebPConfig config;
    WebPPicture pic;
    if (!WebPConfigInit(&config) || !WebPPictureInit(&pic)) return "";
    config.method = 0;
    config.quality = 20;
    pic.use_argb = 0;
    pic.width = w;
    pic.height = h;
    if (!WebPPictureAlloc(&pic)) return "";
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) pic.y[(size_t)y * pic.y_stride + x] = (uint8_t)(16 + (x / 64 + y / 64) % 2 * 200);
    for (int y = 0; y < (h + 1) / 2; y++)
        for (int x = 0; x < (w + 1) / 2; x++) {
            pic.u[(size_t)y * pic.uv_stride + x] = (uint8_t)(x * 255 / ((w + 1) / 2));
            pic.v[(size_t)y * pic.uv_stride + x] = (uint8_t)(y * 255 / ((h + 1) / 2));
        }
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    pic.writer = WebPMemoryWrite;
    pic.custom_ptr = &writer;
    std::string out;
    if (WebPEncode(&config, &pic)) out.assign((const char *)writer.mem, writer.size);
    WebPPictureFree(&pic);
    WebPMemoryWriterClear(&writer);
    return out;
}

} // namespace

/* A still WebP of 6000 x 6000 pixels opens in the loupe from a base read
 * straight to its reduced size, as a JPEG's is: within 500 MB of the
 * loupe on a small JPEG (its whole base takes 432 MB of floats, 576 MB
 * with the decode, and the loupe's renders as much again; one of 16383 x
 * 16383 asked for 3.2 GB). */
TEST_F(ProgramLoupeBombs, ALargeWebpOpensFromASmallBase)
{
    const long base_kb = loupe_base_kb();
    const std::string path = test_make_dir("loupe-webp") + "/large.webp";
    const std::string bytes = big_lossy_webp(6000, 6000);
    ASSERT_GT(bytes.size(), 1000u);
    ASSERT_TRUE(test_write_file(path, bytes));
    const Look o = look("loupe-webp-run", path);
    printf("loupe peak on the WebP: %ld MB\n", o.peak_kb / 1024);
    EXPECT_TRUE(o.idle) << "the processor stayed busy";
    EXPECT_EQ(o.exit_code, 0);
    EXPECT_LE(o.peak_kb, base_kb + 500 * 1024) << "peak " << o.peak_kb / 1024 << " MB";
}

/* The TIFF of one row of 536870912 pixels, its first half black and the
 * rest white, in the loupe: fitted, its one row is drawn a pixel high
 * (it was drawn 0 pixels high, and nothing showed), both halves showing,
 * from a base of 16384 pixels, within 250 MB of the loupe on a small JPEG
 * (a base of 8 megapixels took the loupe's renders 470 MB more). */
TEST_F(ProgramThinPictures, AOneRowTiffShowsInTheLoupe)
{
    const long base_kb = loupe_base_kb();
    const std::string path = alone("loupe-one-row", "one-row.tif", imgb::tiff_of_one_row(1u << 29));
    std::string seen;
    const Look o = look("loupe-one-row-run", path, [&](const Screenshot &s, const DisplayGeometry &g,
                                                       const std::string &rect) {
        float left = 0, top = 0, w = 0, h = 0;
        if (sscanf(rect.c_str(), "view rect %f %f %f %f", &left, &top, &w, &h) != 4 || w < 100) return false;
        /* a row a pixel high at the middle of the picture's rectangle (the
         * log rounds it) */
        const int x_black = g.x + (int)(left + w / 4), x_white = g.x + (int)(left + w * 3 / 4);
        seen.clear();
        for (int y = g.y + (int)top - 2; y <= g.y + (int)top + 2; y++) {
            seen += "row " + std::to_string(y) + ": " + s.describe(x_black, y) + " and " + s.describe(x_white, y) + "; ";
            if (s.near(x_black, y, 0, 0, 0, 6) && s.near(x_white, y, 255, 255, 255, 6)) return true;
        }
        return false;
    });
    printf("loupe peak on the one-row TIFF: %ld MB\n", o.peak_kb / 1024);
    EXPECT_TRUE(o.shown) << seen << "; " << o.rect;
    EXPECT_TRUE(o.idle) << "the processor stayed busy";
    EXPECT_EQ(o.exit_code, 0);
    EXPECT_LE(o.peak_kb, base_kb + 250 * 1024) << "peak " << o.peak_kb / 1024 << " MB";
}

/* A TIFF of one column of 1048576 pixels, its top half black and the
 * rest white: its 1 x 512 thumbnail is drawn in the grid's cell a pixel
 * wide (it was drawn 0 pixels wide, and nothing showed): a column of
 * white pixels under a column of black ones, between pixels of neither. */
TEST_F(ProgramThinPictures, AOneColumnTiffShowsInTheGrid)
{
    const std::string path = alone("grid-one-column", "one-column.tif", imgb::tiff_of_one_line(1u << 20, true));
    ProgramRun run(VELT_PROGRAM, "grid-one-column-run");
    ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", path.substr(0, path.rfind('/'))}));
    const unsigned long window = run.wait_window(120);
    ASSERT_NE(window, 0ul) << run.err();
    EXPECT_EQ(run.wait_log_prefix("thumbnail of " + path + ": ", 400), "thumbnail of " + path + ": 1x512");
    DisplayGeometry g;
    ASSERT_TRUE(display_geometry(window, &g));
    /* a column of at least 40 white pixels whose neighbours across are
     * not white, straight below at least 40 black ones */
    auto column = [&](const Screenshot &s) {
        for (int x = g.x + 1; x < g.x + g.w - 1; x++) {
            int white = 0;
            for (int y = g.y; y < g.y + g.h; y++) {
                const bool here = s.near(x, y, 255, 255, 255, 8);
                if (here && !s.near(x - 1, y, 255, 255, 255, 40) && !s.near(x + 1, y, 255, 255, 255, 40)) {
                    white++;
                    continue;
                }
                if (white >= 40) {
                    int black = 0;
                    for (int k = y - white - 1; k > g.y && s.near(x, k, 0, 0, 0, 8); k--) black++;
                    if (black >= 40) return true;
                }
                white = 0;
            }
        }
        return false;
    };
    Screenshot shot;
    EXPECT_TRUE(shot.take_until("grid-one-column", column, 120)) << "no column of the picture in " << shot.path();
    ASSERT_TRUE(display_focus(window));
    ASSERT_TRUE(display_quit());
    EXPECT_EQ(run.wait_exit(60), 0) << run.err();
}

/* A contact sheet of the run-length TGA bomb (a quarter of a gigapixel in
 * 8 MB, which Allegro's loader allocated whole: 1.1 GB) costs the memory
 * of its cell, which shows its blue top and green bottom. */
TEST_F(ProgramRunLengthBombs, AContactSheetOfOneCostsTheMemoryOfItsCell)
{
    const std::string small_dir = test_make_dir("rle-sheet-small");
    ASSERT_EQ(display_run({"convert", "-size", "640x480", "plasma:", small_dir + "/small.jpg"}, nullptr, nullptr, 60), 0);
    long base_kb = -1, peak_kb = -1;
    ASSERT_NE(sheet_of("rle-sheet-base", small_dir, &base_kb, 1), "");
    ASSERT_GT(base_kb, 0);
    const std::string dir = test_make_dir("rle-sheet");
    ASSERT_TRUE(test_write_file(dir + "/rle.tga", imgb::tga_rle_bomb(16383)));
    const std::string sheet = sheet_of("rle-sheet-run", dir, &peak_kb, 1);
    ASSERT_NE(sheet, "");
    printf("peak of a sheet of one small JPEG: %ld MB, of the TGA: %ld MB\n", base_kb / 1024, peak_kb / 1024);
    EXPECT_LE(peak_kb, base_kb + 500 * 1024) << "peak " << peak_kb / 1024 << " MB";
    /* the cell: 320 pixels after a 12-pixel margin, the picture square in it */
    struct Spot {
        int y, r, g, b;
    } spots[] = {{12 + 40, 0, 0, 220}, {12 + 280, 0, 180, 0}};
    for (const Spot &spot : spots) {
        std::string colour;
        ASSERT_EQ(display_run({"convert", sheet, "-crop", "1x1+172+" + std::to_string(spot.y), "+repage", "-format",
                               "%[fx:round(255*r)],%[fx:round(255*g)],%[fx:round(255*b)]", "info:"},
                              &colour, nullptr, 60),
                  0);
        int r = -1, g = -1, b = -1;
        ASSERT_EQ(sscanf(colour.c_str(), "%d,%d,%d", &r, &g, &b), 3) << colour;
        EXPECT_NEAR(r, spot.r, 4) << "at " << spot.y << ": " << colour;
        EXPECT_NEAR(g, spot.g, 4) << "at " << spot.y << ": " << colour;
        EXPECT_NEAR(b, spot.b, 4) << "at " << spot.y << ": " << colour;
    }
}

namespace {

class ProgramWatermarkBombs : public ProgramBombs {};

/* A grey JPEG of 1600 x 1200 whose edit holds the Watermark plug-in with
 * no text and the image at mark: in the middle, solid, half the long edge
 * wide. */
bool photo_marked_with(const std::string &photo, const std::string &mark)
{
    if (display_run({"convert", "-size", "1600x1200", "xc:#808080", photo}) != 0) return false;
    EDIT_PARAMS *e = new EDIT_PARAMS();
    edit_params_init(e);
    EDIT_PLUGIN_SLOT &slot = e->plugins[0];
    snprintf(slot.id, sizeof slot.id, "watermark");
    slot.enabled = 1;
    const float values[3] = {4, 100, 50}; /* Position (the middle), Opacity, Size */
    for (int i = 0; i < 3; i++) slot.values[i] = values[i];
    slot.value_count = 3;
    slot.text_count = 2;
    snprintf(slot.texts[1], sizeof slot.texts[1], "%s", mark.c_str());
    e->plugin_count = 1;
    const bool ok = sidecar_write_edit(photo.c_str(), e) == 0;
    delete e;
    return ok;
}

} // namespace

/* The Watermark plug-in's image is read by the program's own readers,
 * brought down to a stamp: a photograph marked with a run-length BMP of
 * 23170 x 23170 (half a gigapixel in 4 MB) shows its mark, white above
 * red, where Allegro's loader asked for its 2.1 GB whole and, refused
 * them, stopped the program on a lock of the bitmap it made without them.
 * A photograph marked with a BMP declaring 1600 megapixels opens without
 * its mark, and the loupe and the status line say why, in the readers'
 * words. The
 * allocation is refused as under an address limit: by AddressSanitizer
 * above 1.5 GB in the sanitized build, by a limit of 4 GB on the process's
 * addresses in one without it. */
TEST_F(ProgramWatermarkBombs, AWatermarkOfAHugeImageIsStampedFromASmallOneAndARefusedOneIsSaid)
{
#if defined(__SANITIZE_ADDRESS__)
    ProgramRun run(VELT_PROGRAM, "mark-bomb");
    const char *asan = getenv("ASAN_OPTIONS");
    run.set_env("ASAN_OPTIONS", std::string(asan && *asan ? std::string(asan) + ":" : "") +
                                    "allocator_may_return_null=1:max_allocation_size_mb=1500");
    std::vector<std::string> head;
#else
    ProgramRun run("/usr/bin/prlimit", "mark-bomb");
    std::vector<std::string> head = {"--as=4294967296", VELT_PROGRAM};
#endif
    const std::string marks = test_make_dir("mark-bomb-images");
    ASSERT_TRUE(test_write_file(marks + "/bomb.bmp", imgb::bmp_rle8_bomb(23170)));
    ASSERT_TRUE(test_write_file(marks + "/cap.bmp", "BM" + imgb::le32(54) + imgb::le32(0) + imgb::le32(54) +
                                                        imgb::le32(40) + imgb::le32(40000) + imgb::le32(40000) +
                                                        std::string{1, 0, 24, 0} + std::string(24, '\0')));
    ASSERT_TRUE(photo_marked_with(run.photos() + "/a.jpg", marks + "/bomb.bmp"));
    ASSERT_TRUE(photo_marked_with(run.photos() + "/b.jpg", marks + "/cap.bmp"));
    std::vector<std::string> args = head;
    for (const char *a : {"--accel=cpu", "--log-level=7"}) args.push_back(a);
    args.push_back(run.photos() + "/a.jpg");
    ASSERT_TRUE(run.start(args));
    const unsigned long window = run.wait_window(120);
    ASSERT_NE(window, 0ul) << run.err();
    const std::string rect = run.wait_log_prefix("view rect ", 300);
    ASSERT_NE(rect, "") << "the loupe drew no picture\n" << run.err();
    DisplayGeometry g;
    ASSERT_TRUE(display_geometry(window, &g));
    /* the mark, half the long edge wide in the middle: white over red */
    std::string seen;
    Screenshot shot;
    const bool marked = shot.take_until(
        "mark-bomb",
        [&](const Screenshot &s) {
            float left = 0, top = 0, w = 0, h = 0;
            if (sscanf(rect.c_str(), "view rect %f %f %f %f", &left, &top, &w, &h) != 4 || w < 100) return false;
            const int x = g.x + (int)(left + w / 2), white_y = g.y + (int)(top + h * 0.35f),
                      red_y = g.y + (int)(top + h * 0.65f), grey_x = g.x + (int)(left + w * 0.1f);
            seen = s.describe(x, white_y) + " above " + s.describe(x, red_y) + " beside " + s.describe(grey_x, red_y);
            return s.near(x, white_y, 255, 255, 255, 12) && s.near(x, red_y, 200, 0, 0, 12) &&
                   s.near(grey_x, red_y, 128, 128, 128, 12);
        },
        120);
    EXPECT_TRUE(marked) << seen << " in " << shot.path() << "\n" << run.err();

    /* the next photograph: its mark refused in words */
    ASSERT_TRUE(display_focus(window));
    ASSERT_TRUE(display_key("Right"));
    const std::string refused = "Watermark: cap.bmp: the picture is 1600 megapixels, more than this program opens";
    EXPECT_TRUE(run.wait_log("status: " + refused, 180)) << run.err();
    std::string words;
    EXPECT_TRUE(loupe_says(run, g, [&](const std::string &w) { return w == refused; }, 120, &words)) << words;
    ASSERT_TRUE(display_focus(window));
    ASSERT_TRUE(display_quit());
    EXPECT_EQ(run.wait_exit(120), 0) << run.err();
    const std::string err = run.err();
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("Assertion"), std::string::npos) << err;
}

/* Memory running out where the loupe's picture is made (every allocation
 * of Allegro's of 2 MB or more failing, the program's test hook): the
 * photograph's picture cannot be made, and the loupe says so in words
 * under "Opening...", as the status line does; the grid's small
 * thumbnails are made, and the program quits as usual. */
TEST_F(ProgramWatermarkBombs, APictureWhoseBitmapCannotBeMadeIsSaidOnTheLoupe)
{
    ProgramRun run(VELT_PROGRAM, "bitmap-memory");
    run.set_env("VELT_TEST_BITMAP_FAIL", "2000000");
    /* no preview from the cache stands in for the picture */
    std::filesystem::create_directories(run.home() + "/.config/veltrano");
    ASSERT_TRUE(test_write_file(run.home() + "/.config/veltrano/settings.json", "{\"cache\": {\"prefill\": 0}}\n"));
    ASSERT_EQ(display_run({"convert", "-size", "1600x1200", "xc:#808080", run.photos() + "/a.jpg"}), 0);
    ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", run.photos() + "/a.jpg"}));
    const unsigned long window = run.wait_window(120);
    ASSERT_NE(window, 0ul) << run.err();
    DisplayGeometry g;
    ASSERT_TRUE(display_geometry(window, &g));
    EXPECT_TRUE(run.wait_log("status: a.jpg: out of memory for the picture", 180)) << run.err();
    std::string words;
    EXPECT_TRUE(loupe_says(
        run, g, [](const std::string &w) { return w == "a.jpg: out of memory for the picture"; }, 120, &words))
        << words << "\n"
        << run.err();
    EXPECT_NE(run.wait_log_prefix("thumbnail of " + run.photos() + "/canon-powershot-s40.crw: 320x", 180), "")
        << run.err();
    ASSERT_TRUE(display_focus(window));
    ASSERT_TRUE(display_quit());
    EXPECT_EQ(run.wait_exit(120), 0) << run.err();
    const std::string err = run.err();
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("Assertion"), std::string::npos) << err;
}

namespace {

class ProgramLoupeWords : public ProgramBombs {};

} // namespace

/* Words wider than the loupe wrap onto lines within it, as a notice's do:
 * a photograph marked with a JPEG of a long name whose header declares
 * 65500 x 65500 opens without its mark, and the reason, about 800 pixels
 * of text at scale 1 in the default 1280 x 800 window, stands on the
 * screen on two lines or more, each inside the photograph's width, where a
 * single line ran past both of the loupe's sides. */
TEST_F(ProgramLoupeWords, WordsWiderThanTheLoupeWrapWithinIt)
{
    ProgramRun run(VELT_PROGRAM, "loupe-words");
    const std::string marks = test_make_dir("loupe-words-images");
    const std::string name = "a-long-named-jpeg-header-65500x65500.jpg";
    ASSERT_TRUE(test_write_file(marks + "/" + name, imgb::jpeg_file("", 65500, 65500)));
    ASSERT_TRUE(photo_marked_with(run.photos() + "/a.jpg", marks + "/" + name));
    ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", run.photos() + "/a.jpg"}));
    const unsigned long window = run.wait_window(120);
    ASSERT_NE(window, 0ul) << run.err();
    const std::string rect = run.wait_log_prefix("view rect ", 300);
    ASSERT_NE(rect, "") << "the loupe drew no picture\n" << run.err();
    float left = 0, top = 0, width = 0, height = 0;
    ASSERT_EQ(sscanf(rect.c_str(), "view rect %f %f %f %f", &left, &top, &width, &height), 4) << rect;
    DisplayGeometry g;
    ASSERT_TRUE(display_geometry(window, &g));
    const std::string said =
        "Watermark: " + name + ": the picture is 4290 megapixels, more than this program opens";
    std::string words;
    EXPECT_TRUE(loupe_says(run, g, [&](const std::string &w) { return w == said; }, 180, &words)) << words;
    std::string line;
    for (const std::string &m : run.log_messages())
        if (m.rfind("loupe words ", 0) == 0 && m.size() > said.size() &&
            m.compare(m.size() - said.size(), said.size(), said) == 0)
            line = m;
    float box[4] = {0, 0, 0, 0};
    ASSERT_EQ(sscanf(line.c_str(), "loupe words %f %f %f %f", &box[0], &box[1], &box[2], &box[3]), 4) << line;
    EXPECT_GE(box[0], left) << line << " within " << rect;
    EXPECT_LE(box[0] + box[2], left + width) << line << " within " << rect;
    EXPECT_GE(box[3], 30.0f) << "on two lines or more: " << line;
    ASSERT_TRUE(display_focus(window));
    ASSERT_TRUE(display_quit());
    EXPECT_EQ(run.wait_exit(120), 0) << run.err();
}

namespace {

class ProgramHostileText : public ProgramBombs {};

} // namespace

/* A JPEG whose EXIF Make is the four bytes F4 90 80 80 (a form past
 * U+10FFFF), in a folder whose name ends in those bytes, opened from the
 * command line: the title line shows them as "\xf4\x90\x80\x80", the loupe
 * draws the photograph and the program quits when asked, where measuring
 * the title, or drawing the folder's path, never returned. */
TEST_F(ProgramHostileText, ACameraAndAFolderNamedPastTheLastCharacterAreShownEscaped)
{
    ProgramRun run(VELT_PROGRAM, "hostile-text");
    const std::string folder = run.home() + "/dir\xf4\x90\x80\x80", photo = folder + "/small.jpg";
    ASSERT_TRUE(std::filesystem::create_directories(folder));
    ASSERT_EQ(display_run({"convert", "-size", "64x48", "xc:#808080", photo}), 0);
    const std::string plain = test_read_file(photo);
    ASSERT_EQ(plain.compare(0, 2, "\xFF\xD8"), 0);
    imgb::TiffBuilder exif;
    exif.ascii(0, 271, "\xf4\x90\x80\x80");
    exif.ascii(0, 272, "Body");
    ASSERT_TRUE(test_write_file(photo, plain.substr(0, 2) + imgb::jpeg_app1_exif(exif.build()) + plain.substr(2)));
    ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", photo}));
    const unsigned long window = run.wait_window(120);
    ASSERT_NE(window, 0ul) << run.err();
    const std::string title = run.wait_log_prefix("title line: small.jpg | ", 180);
    EXPECT_EQ(title.rfind("title line: small.jpg | \\xf4\\x90\\x80\\x80 Body | 64x48 | ", 0), 0u)
        << title << "\n" << run.err();
    EXPECT_NE(run.wait_log_prefix("view rect ", 180), "") << "the loupe drew no picture\n" << run.err();
    ASSERT_TRUE(display_focus(window));
    ASSERT_TRUE(display_quit());
    EXPECT_EQ(run.wait_exit(120), 0) << run.err();
}

namespace {

class ProgramAddressLimit : public ProgramBombs {};

/* The program built without the sanitizers, whose shadow memory does not
 * live under a bound on the process's addresses: this one when it is such
 * a build, else the one VELT_RELEASE_PROGRAM names (scripts/test builds
 * the release program for it); "" when there is none. */
std::string unsanitized_program()
{
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    return VELT_PROGRAM;
#else
    const char *given = getenv("VELT_RELEASE_PROGRAM");
    return given && given[0] == '/' && access(given, X_OK) == 0 ? given : "";
#endif
}
/* A folder of an 8000 x 6000 JPEG and a 6000 x 4000 TIFF: pictures whose
 * whole develop takes more than the bounds below leave room for. */
std::string large_pair(const std::string &folder)
{
    const std::string dir = test_make_dir(folder);
    EXPECT_EQ(display_run({"convert", "-size", "8000x6000", "plasma:fractal", "-quality", "90", dir + "/large.jpg"},
                          nullptr, nullptr, 300),
              0);
    EXPECT_EQ(display_run({"convert", "-size", "6000x4000", "gradient:red-blue", "-depth", "16", dir + "/large.tif"},
                          nullptr, nullptr, 300),
              0);
    return dir;
}

/* How a bounded run is set up: with the machine's own OpenCL drivers as
 * a desktop has them and the acceleration left to the program (the
 * default set-up), or with OpenCL refused and no drivers in sight. */
enum class SetUp { DEFAULT, NO_OPENCL };

/* The program's run under a bound of kb kilobytes on its addresses, as
 * `ulimit -v` sets it, with Mesa's drawing threads as a desktop has them,
 * whose stacks take their share of the addresses. Without OpenCL the
 * system's drivers are out of its sight as well (an empty list of them). */
void bounded(ProgramRun &run, long kb, SetUp setup, std::vector<std::string> *args)
{
    run.unset_env("LP_NUM_THREADS");
    *args = {"--as=" + std::to_string(kb * 1024), unsanitized_program()};
    if (setup == SetUp::NO_OPENCL) {
        run.set_env("OCL_ICD_VENDORS", test_make_dir("no-opencl-drivers-" + std::to_string(kb)));
        args->push_back("--no-opencl");
        args->push_back("--accel=cpu");
    } else {
        run.unset_env("OCL_ICD_VENDORS");
    }
    args->push_back("--log-level=7");
}

/* What the default set-up says of OpenCL under a bound of kb kilobytes,
 * below what its compiler may need. */
std::string opencl_off(long kb)
{
    char gb[32];
    snprintf(gb, sizeof gb, "%.1f", (double)kb * 1024 / 1e9);
    return std::string("this run may use ") + gb +
           " GB of addresses (ulimit -v), less than the 6 GB OpenCL's compiler may need";
}

/* A self test's run: it ends by itself with its closing line on the
 * standard output ("<name>: ok" or "<name>: FAILED..."), or a start that
 * cannot go on says why; never by a signal, never not at all. */
void expect_self_test_in_words(ProgramRun &run, const std::vector<std::string> &args, const std::string &name)
{
    const int code = run.run(args, 600);
    const std::string out = run.out(), err = run.err();
    EXPECT_TRUE(code == 0 || code == 1) << "ended by a signal or not at all (" << code << ")\n" << out << err;
    EXPECT_TRUE(out.find(name + ": ok\n") != std::string::npos || out.find(name + ": FAILED") != std::string::npos ||
                err.find("Veltrano cannot start: ") != std::string::npos)
        << out << err;
}

} // namespace

/* Under a bound on its addresses of 1 to 3 GB the program, built without
 * the sanitizers, ends in words and never by a signal, each run doing as
 * much as it can at one bound (the bounds are spread over the paths rather
 * than every path tried at every bound):
 * - the self test's export run over a folder of an 8000 x 6000 JPEG and a
 *   6000 x 4000 TIFF, at 1.75 GB without OpenCL and at 2.5 GB in the
 *   default set-up (the machine's OpenCL driver present, the acceleration
 *   left to the program), reports on its standard output;
 * - a browse of both pictures in the loupe at 2 GB in the default set-up
 *   quits as asked, its automatic acceleration choice saying that OpenCL
 *   is off for want of addresses (the driver's compiler and threads ended
 *   the process when they found no room);
 * - the stack self test (a lucky-imaging analysis and stacks of two 4 MP
 *   RAWs, beside the large JPEG) at 3 GB, where it passes (a stack whose
 *   result could not be allocated waited for ever), and the HDR self test
 *   (merge preview and merge) at 1.5 GB, in the default set-up, end with
 *   their closing line (OpenCL's driver, asked for its devices at the
 *   start, ended the process when it could not make its threads);
 * - at 1 GB the program starts and quits, or says why it cannot start
 *   (the malloc arenas of its threads took the addresses for nothing).
 * Memory running out on the way is said (for that photograph, that
 * export). A build with the sanitizers runs the release program
 * scripts/test builds beside it, as their shadow memory does not live
 * under such a bound. */
TEST_F(ProgramAddressLimit, EveryPathEndsInWordsNeverBySignal)
{
    if (unsanitized_program().empty())
        GTEST_SKIP() << "a sanitizer's shadow memory does not live under a bound on the process's addresses, "
                        "and VELT_RELEASE_PROGRAM names no program built without them";
    const std::string folder = large_pair("address-limit");
    for (const auto &[kb, setup] : {std::pair{1750000L, SetUp::NO_OPENCL}, std::pair{2500000L, SetUp::DEFAULT}}) {
        SCOPED_TRACE("export run at " + std::to_string(kb) + " kB");
        ProgramRun run("/usr/bin/prlimit", "limit-export-" + std::to_string(kb));
        std::vector<std::string> args;
        bounded(run, kb, setup, &args);
        args.push_back("--selftest-export-run");
        args.push_back(folder);
        expect_self_test_in_words(run, args, "export-run");
        if (setup == SetUp::DEFAULT) {
            /* nothing of OpenCL was loaded: its driver's threads and
             * compiler end the process when they find no room */
            for (const std::string &m : run.log_messages())
                EXPECT_EQ(m.rfind("opencl: the loader is ", 0), std::string::npos) << m;
        }
    }
    {
        const long kb = 2000000;
        SCOPED_TRACE("browse at " + std::to_string(kb) + " kB");
        ProgramRun run("/usr/bin/prlimit", "limit-browse-" + std::to_string(kb));
        std::vector<std::string> args;
        bounded(run, kb, SetUp::DEFAULT, &args);
        args.push_back(folder + "/large.jpg");
        ASSERT_TRUE(run.start(args));
        const unsigned long window = run.wait_window(180);
        ASSERT_NE(window, 0ul) << run.err();
        ASSERT_TRUE(run.wait_log("gui display size 1280x800", 180)) << run.err();
        EXPECT_TRUE(run.wait_log("acceleration: auto stays on the processor: OpenCL is off: " + opencl_off(kb), 300))
            << run.err();
        EXPECT_TRUE(wait_idle(run.pid(), 400));
        for (const char *key : {"Right", "Left"}) {
            ASSERT_TRUE(display_focus(window));
            ASSERT_TRUE(display_key(key));
            EXPECT_TRUE(wait_idle(run.pid(), 400)) << key;
        }
        ASSERT_TRUE(display_focus(window));
        ASSERT_TRUE(display_quit());
        EXPECT_EQ(run.wait_exit(180), 0) << "ended by a signal or not at all\n" << run.err();
    }
    /* the stack and the merge take their frames from the run's RAW, beside
     * the large JPEG whose thumbnail and preview press on the same
     * addresses */
    for (const auto &[kb, name] : {std::pair{3000000L, "stack"}, std::pair{1500000L, "hdr"}}) {
        SCOPED_TRACE(std::string(name) + " at " + std::to_string(kb) + " kB");
        ProgramRun run("/usr/bin/prlimit", std::string("limit-") + name + "-" + std::to_string(kb));
        ASSERT_TRUE(test_write_file(run.photos() + "/large.jpg", test_read_file(folder + "/large.jpg")));
        std::vector<std::string> args;
        bounded(run, kb, SetUp::DEFAULT, &args);
        args.push_back(std::string("--selftest-") + name);
        args.push_back(run.photos());
        expect_self_test_in_words(run, args, name);
        if (std::string(name) == "stack") {
            /* 3 GB leave room for stacks of 4 MP frames: each of the
             * analysis and the stacks reports, where the analysis's result
             * was lost and the test waited out its limit */
            EXPECT_NE(run.out().find("stack: ok\n"), std::string::npos) << run.out() << run.err();
        }
    }
    {
        const long kb = 1000000;
        SCOPED_TRACE("start at " + std::to_string(kb) + " kB");
        ProgramRun run("/usr/bin/prlimit", "limit-start-" + std::to_string(kb));
        std::vector<std::string> args;
        bounded(run, kb, SetUp::NO_OPENCL, &args);
        args.push_back(run.photos());
        ASSERT_TRUE(run.start(args));
        const unsigned long window = run.wait_window(180);
        if (!window) {
            /* a start that cannot go on says why, also in a box */
            ASSERT_TRUE(run.wait_log("cannot start: told in a message box", 60)) << run.err();
            const unsigned long box = display_find_shown_window("Veltrano", 60);
            ASSERT_NE(box, 0ul) << run.err();
            ASSERT_TRUE(display_focus(box));
            ASSERT_TRUE(display_key("Return"));
            EXPECT_EQ(run.wait_exit(120), 1) << run.err();
        } else {
            ASSERT_TRUE(run.wait_log("gui display size 1280x800", 180)) << run.err();
            ASSERT_TRUE(display_focus(window));
            ASSERT_TRUE(display_quit());
            EXPECT_EQ(run.wait_exit(180), 0) << "ended by a signal or not at all\n" << run.err();
        }
    }
}
