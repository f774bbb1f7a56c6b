/* SER files as a stack source: headers refused with their messages
 * (hostile sizes, wrong ids, cut files, special files), frame counts
 * taken from what the file holds, the byte order decided by the data, the
 * layouts (monochrome, four Bayer patterns, RGB and BGR; 8 to 16 bits)
 * read pixel for pixel, the header's texts and times, a file written by
 * siril read back, and a deep-sky stack of a Bayer SER of star fields. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "app/velt_paths.h"
#include "capture_files.h"
#include "stack/stack.h"
#include "stack/stack_int.h"
#include "stack_modes_util.h"
#include "stack_test_util.h"
#include "test_support.h"

namespace {

/* A SER file as the tests write it. */
struct SerFile {
    // Doubles as the layout switch: 0 is monochrome, 8 to 11 are the Bayer patterns, and 100 and
    // 101 are RGB and BGR. add() goes by it too, so set it before the first add().
    int32_t colour = 0;
    int32_t width = 4, height = 3, bits = 8;
    int32_t frames = -1;   /* header's count; -1: the frames given */
    // Says only what the header claims. big_data below decides how the samples are really written,
    // so a test can make the two disagree.
    int32_t flag = 1;      /* the little-endian flag */
    bool big_data = false; /* 16-bit samples written big-endian */
    std::string observer, instrument, telescope;
    int64_t local = 0, utc = 0; /* 100 ns ticks since year 1 */
    // Row by row from the top, with the planes of a pixel side by side. bytes() does not compare
    // the length with width and height, so a test may store frames that do not match its header.
    std::vector<std::vector<uint16_t>> data; /* samples of each frame */
    std::string tail;                        /* bytes after the frames */

    // Overwrites four bytes in place, lowest byte first whatever the machine's own order, so s
    // must already reach at + 4. The cast to unsigned keeps the shift well defined for negative
    // values: -5 becomes FB FF FF FF.
    static void put32(std::string &s, size_t at, int32_t v)
    {
        for (int i = 0; i < 4; i++) s[at + i] = (char)((uint32_t)v >> (8 * i));
    }
    static void put64(std::string &s, size_t at, int64_t v)
    {
        for (int i = 0; i < 8; i++) s[at + i] = (char)((uint64_t)v >> (8 * i));
    }
    // Builds the whole file in memory: the 178-byte header, the samples, then the tail. Nothing is
    // checked, since the tests need files with impossible headers as much as good ones.
    std::string bytes() const
    {
        // Starting from zeros pads the short texts with NULs and leaves the four bytes at 14,
        // which no field here sets, at zero.
        std::string s(178, '\0');
        memcpy(&s[0], "LUCAM-RECORDER", 14);
        put32(s, 18, colour);
        put32(s, 22, flag);
        put32(s, 26, width);
        put32(s, 30, height);
        put32(s, 34, bits);
        put32(s, 38, frames >= 0 ? frames : (int32_t)data.size());
        // Each text field has 40 bytes, so a longer text is clipped and cannot run into its
        // neighbour: 42 + 40 = 82, 82 + 40 = 122, and 122 + 40 = 162, where the times begin.
        memcpy(&s[42], observer.data(), std::min<size_t>(40, observer.size()));
        memcpy(&s[82], instrument.data(), std::min<size_t>(40, instrument.size()));
        memcpy(&s[122], telescope.data(), std::min<size_t>(40, telescope.size()));
        // The two times take 162 to 177, so the first sample lands exactly at byte 178.
        put64(s, 162, local);
        put64(s, 170, utc);
        for (const auto &f : data)
            for (uint16_t v : f) {
                // The header's bits choose the sample size: up to 8 take one byte, 9 to 16 take
                // two. A 12-bit value is stored as it is, not shifted up to fill the word.
                if (bits <= 8) {
                    s += (char)v;
                } else if (big_data) {
                    s += (char)(v >> 8);
                    s += (char)v;
                } else {
                    s += (char)v;
                    s += (char)(v >> 8);
                }
            }
        return s + tail;
    }
    /* A frame of the header's size and planes from f(x, y, plane). */
    template <class F> void add(F f)
    {
        // Uses the same rule for the planes as the colour numbers: 0 and 8 to 11 store one sample
        // for a pixel, 100 and 101 store three.
        const int planes = colour >= 100 ? 3 : 1;
        std::vector<uint16_t> v;
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++)
                for (int p = 0; p < planes; p++) v.push_back((uint16_t)f(x, y, p));
        // The header's count follows by itself, because bytes() takes data.size() while frames is
        // -1.
        data.push_back(v);
    }
};

// Gives each test a folder named after it, so that tests may use the same file names without
// meeting. The write() helpers put a file there and return its full path, which the log messages
// are compared with.
class Ser : public ::testing::Test {
protected:
    void SetUp() override { dir = test_make_dir(::testing::UnitTest::GetInstance()->current_test_info()->name()); }
    std::string write(const std::string &name, const std::string &bytes)
    {
        const std::string path = dir + "/" + name;
        // An EXPECT, because an ASSERT returns without a value and cannot stand in a function that
        // returns a string. A failed write is reported here and the test goes on with the path.
        EXPECT_TRUE(test_write_file(path, bytes));
        return path;
    }
    std::string write(const std::string &name, const SerFile &f) { return write(name, f.bytes()); }
    std::string dir;
};

/* The ticks of a Unix time. */
int64_t ticks(int64_t unix_seconds)
{
    // The first number is the seconds from the start of year 1 to the start of 1970, so ticks(0)
    // is 621355968000000000. Ten million ticks of 100 ns make a second.
    return (unix_seconds + 62135596800LL) * 10000000LL;
}

TEST_F(Ser, HeadersThatAreNotReadAreRefusedWithTheirMessage)
{
    // One 4 x 3 frame of 8 bits: 178 + 12 = 190 bytes. The cases below each spoil one part of it.
    SerFile good;
    good.add([](int x, int y, int) { return x + y; });
    std::string header = good.bytes().substr(0, 178);
    struct Case {
        const char *what;
        std::string bytes;
        int code;
        std::string message; /* after the path */
    };
    // Patches the finished bytes instead of the SerFile fields, so the data stays that of one 4 x
    // 3 frame whatever the header then says. The offsets are those of bytes(): 18 colour, 26
    // width, 30 height, 34 bits, 38 frames.
    auto with = [&](size_t at, int32_t v) {
        SerFile f = good;
        std::string s = f.bytes();
        SerFile::put32(s, at, v);
        return s;
    };
    // The code is 9 for each of these, so the message is what tells a wrong id from a layout that
    // is not read. The huge frame needs two patched fields: its first 30 bytes come from a file
    // with the width changed, the rest from one with the height changed.
    std::vector<Case> cases = {
        {"short", header.substr(0, 100), 9, " is not a SER file"},
        {"empty", "", 9, " is not a SER file"},
        {"wrong id", "LUCAM-RECORDEX" + good.bytes().substr(14), 9, " is not a SER file"},
        {"colour 7", with(18, 7), 9, ": a SER layout not read (colour 7, 4x3, 8 bits, 1 frames)"},
        {"colour 12", with(18, 12), 9, ": a SER layout not read (colour 12, 4x3, 8 bits, 1 frames)"},
        {"width 1", with(26, 1), 9, ": a SER layout not read (colour 0, 1x3, 8 bits, 1 frames)"},
        {"width 65536", with(26, 65536), 9, ": a SER layout not read (colour 0, 65536x3, 8 bits, 1 frames)"},
        {"negative height", with(30, -5), 9, ": a SER layout not read (colour 0, 4x-5, 8 bits, 1 frames)"},
        {"bits 0", with(34, 0), 9, ": a SER layout not read (colour 0, 4x3, 0 bits, 1 frames)"},
        {"bits 17", with(34, 17), 9, ": a SER layout not read (colour 0, 4x3, 17 bits, 1 frames)"},
        {"no frames", with(38, 0), 9, ": a SER layout not read (colour 0, 4x3, 8 bits, 0 frames)"},
        /* A frame whose image would pass the byte limit: 65535 x 65535. */
        {"huge frame", with(26, 65535).substr(0, 30) + with(30, 65535).substr(30), 9,
         ": a SER layout not read (colour 0, 65535x65535, 8 bits, 1 frames)"},
        {"header only", header, 9, ": 0 frames"},
    };
    for (const Case &c : cases) {
        // Each case overwrites the same file, so a message can only be told from the last case's
        // by capturing the log afresh for each.
        const std::string path = write("bad.ser", c.bytes);
        LogCapture log;
        // Starts at a value that is not among the expected codes, which shows that the call really
        // sets it.
        int err = -1;
        EXPECT_EQ(stack_source_ser(path.c_str(), 0, &err), nullptr) << c.what;
        EXPECT_EQ(err, c.code) << c.what;
        EXPECT_TRUE(log.has_message("stack: " + path + c.message)) << c.what << "\n" << log.text();
    }
    /* The file of only a header warns of the frames it lacks first. */
    const std::string path = write("bad.ser", header);
    LogCapture log;
    // The error pointer may be null. The header claims one frame and the file ends right after it,
    // so the count drops from 1 to 0 before the source is refused.
    EXPECT_EQ(stack_source_ser(path.c_str(), 0, nullptr), nullptr);
    EXPECT_TRUE(log.has_message("stack: " + path + " says 1 frames and holds 0")) << log.text();

    /* Missing files, folders and FIFOs are not read (a FIFO never blocks). */
    const std::string fifo = dir + "/pipe.ser";
    // No process ever opens the writing end, so a plain blocking open for reading would hang the
    // test here instead of failing it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string &p : {dir + "/none.ser", dir, fifo}) {
        int err = -1;
        log.clear();
        EXPECT_EQ(stack_source_ser(p.c_str(), 0, &err), nullptr) << p;
        // Code 2 stands for a path that gives no readable file, where 9 above meant a file that
        // was read and refused. The null path below is a bad argument and gives 1.
        EXPECT_EQ(err, 2) << p;
        EXPECT_TRUE(log.has_message("stack: " + p + " could not be read")) << p;
    }
    int err = -1;
    EXPECT_EQ(stack_source_ser(nullptr, 0, &err), nullptr);
    EXPECT_EQ(err, 1);
}

TEST_F(Ser, FrameCountsComeFromWhatTheFileHolds)
{
    /* Claims 5000, holds 4000 whole frames and part of another. */
    SerFile f;
    // At 2 x 2 and 8 bits a frame is 4 bytes. The data is then 16000 bytes and the tail adds half
    // a frame: 16002 / 4 rounds down to 4000.
    f.width = 2;
    f.height = 2;
    // The first sample is the frame number modulo 256, so a read at a neighbouring frame's offset
    // gives other values.
    for (int k = 0; k < 4000; k++) f.add([k](int x, int y, int) { return (k + x + 2 * y) & 255; });
    f.frames = 5000;
    f.tail = "\x01\x02";
    std::string path = write("cut.ser", f);
    LogCapture log;
    int err = -1;
    STACK_SOURCE *src = stack_source_ser(path.c_str(), 0, &err);
    ASSERT_NE(src, nullptr) << log.text();
    EXPECT_EQ(err, 0);
    EXPECT_TRUE(log.has_message("stack: " + path + " says 5000 frames and holds 4000")) << log.text();
    EXPECT_EQ(stack_source_count(src), 4000u);
    PIPE_IMAGE *img = nullptr;
    ASSERT_EQ(stack_source_read(src, 3999, &img), 0);
    // Index 3 * 3 is the red of the fourth pixel, x = 1 and y = 1. Its sample is (3999 + 1 + 2) &
    // 255 = 162, expected as 162 / 255.
    EXPECT_FLOAT_EQ(img->rgb[3 * 3], (float)((3999 + 1 + 2) & 255) / 255.0f);
    pipe_image_free(&img);
    // The index must stay below the count found in the file. 4000 is refused as a bad argument
    // although the header claimed 5000 frames.
    EXPECT_EQ(stack_source_read(src, 4000, &img), 1);
    stack_source_free(&src);

    /* A trailer after the counted frames is ignored. */
    f.data.resize(3);
    // Back to the count of the frames given, now 3. The 24 bytes of the tail would make six more
    // frames of 4 bytes, so a count from the file size alone would be 9: the header's count is the
    // upper limit and the file's size can only lower it.
    f.frames = -1;
    f.tail = std::string(24, '\x7f');
    path = write("trailer.ser", f);
    src = stack_source_ser(path.c_str(), 0, &err);
    ASSERT_NE(src, nullptr);
    EXPECT_EQ(stack_source_count(src), 3u);
    stack_source_free(&src);

    /* 100000 frames are the most a source holds. */
    for (int32_t n : {100000, 100001}) {
        SerFile many;
        many.width = 2;
        many.height = 2;
        many.frames = n;
        // No frames are added: the tail itself supplies the pixels, 4 bytes for each claimed
        // frame. The file therefore holds all that its header says, and 100001 is refused for the
        // number alone.
        many.tail = std::string((size_t)n * 4, '\x10');
        path = write("many.ser", many);
        log.clear();
        src = stack_source_ser(path.c_str(), 0, &err);
        if (n == 100000) {
            ASSERT_NE(src, nullptr) << log.text();
            EXPECT_EQ(stack_source_count(src), 100000u);
            // This frame starts at 178 + 99999 * 4 = 400174 and ends with the file, so an offset
            // too large by even one byte would run past the end.
            ASSERT_EQ(stack_source_read(src, 99999, &img), 0) << "the last frame's offset";
            EXPECT_FLOAT_EQ(img->rgb[0], 16.0f / 255.0f);
            pipe_image_free(&img);
            stack_source_free(&src);
        } else {
            EXPECT_EQ(src, nullptr);
            EXPECT_EQ(err, 9);
            EXPECT_TRUE(log.has_message("stack: " + path + ": 100001 frames")) << log.text();
        }
    }
}

TEST_F(Ser, ByteOrderIsDecidedByTheData)
{
    // A flag of 0 claims big-endian samples and 1 little-endian ones. The notice is expected only
    // where data and claim differ, and not for 8 bits, whose single bytes have no order.
    struct Case {
        int32_t flag;
        bool big_data;
        int bits;
        const char *notice; /* "" none */
    } cases[] = {
        {0, false, 16, "little"}, {1, true, 16, "big"}, {0, true, 16, ""},
        {1, false, 16, ""},       {0, false, 12, "little"}, {0, false, 8, ""},
    };
    for (const Case &c : cases) {
        SerFile f;
        f.width = 40;
        f.height = 30;
        f.bits = c.bits;
        f.flag = c.flag;
        f.big_data = c.big_data;
        const int top = (1 << c.bits) - 1;
        // A smooth ramp: neighbours differ by 37 or 53, while with swapped bytes a step of 37
        // becomes 37 * 256 = 9472 unless it carries. The largest value is 200 + 37 * 39 + 53 * 29
        // + 5 = 3185, so the ramp wraps only at 8 bits.
        for (int k = 0; k < 2; k++)
            f.add([&](int x, int y, int) { return (200 + 37 * x + 53 * y + 5 * k) % (top + 1); });
        const std::string path = write("order.ser", f);
        LogCapture log;
        STACK_SOURCE *src = stack_source_ser(path.c_str(), 0, nullptr);
        ASSERT_NE(src, nullptr);
        // The part that both notices share. Where none is expected, searching for it rules out a
        // notice in either direction.
        const std::string against = "stack: " + path + ": read ";
        if (*c.notice)
            EXPECT_TRUE(log.has_message(against + c.notice + " endian, against its flag")) << log.text();
        else
            EXPECT_EQ(log.text().find(against), std::string::npos) << log.text();
        PIPE_IMAGE *img = nullptr;
        // The second frame is read, whose samples are 5 higher before any wrap, so the frame
        // offset must count the right number of bytes per sample as well.
        ASSERT_EQ(stack_source_read(src, 1, &img), 0);
        for (int y = 0; y < 30; y += 7)
            for (int x = 0; x < 40; x += 3)
                ASSERT_FLOAT_EQ(img->rgb[(y * 40 + x) * 3 + 1], (float)f.data[1][y * 40 + x] / (float)top)
                    << c.flag << " " << c.big_data << " " << x << "," << y;
        pipe_image_free(&img);
        stack_source_free(&src);
    }
}

TEST_F(Ser, LayoutsReadPixelForPixel)
{
    /* Monochrome of an odd size keeps its size; 12 bits scale by 4095. */
    SerFile mono;
    mono.width = 641;
    mono.height = 481;
    mono.bits = 12;
    mono.add([](int x, int y, int) { return (x * 7 + y * 3) % 4096; });
    // Full scale at 12 bits must come out as exactly 1. Divided by 65535 instead, it would be
    // about 0.06.
    mono.data[0][0] = 4095;
    std::string path = write("mono.ser", mono);
    STACK_SOURCE *src = stack_source_ser(path.c_str(), 0, nullptr);
    ASSERT_NE(src, nullptr);
    PIPE_IMAGE *img = nullptr;
    RAW_IMAGE *raw = nullptr;
    ASSERT_EQ(stack_source_read_with_raw(src, 0, &img, &raw), 0);
    ASSERT_EQ(img->width, 641u);
    ASSERT_EQ(img->height, 481u);
    EXPECT_EQ(img->rgb[0], 1.0f);
    EXPECT_EQ(img->rgb[2], 1.0f);
    // The last pixel, 308320 of 641 * 481 = 308321 counted from 0. Its sample is 5920 % 4096 =
    // 1824, and a row taken as 640 wide would miss it.
    const size_t at = 480 * 641 + 640;
    EXPECT_FLOAT_EQ(img->rgb[at * 3 + 2], (float)((640 * 7 + 480 * 3) % 4096) / 4095.0f);
    // A monochrome frame still gets a RAW_IMAGE describing it, but with no mosaic inside.
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->width, 641u);
    EXPECT_EQ(raw->bayer, nullptr);
    pipe_image_free(&img);
    raw_image_free(&raw);
    EXPECT_EQ(stack_source_read_raw(src, 0, &raw), 4) << "a monochrome frame has no mosaic";
    stack_source_free(&src);

    /* A 16-bit sample of 4095 is 4095 / 65535. */
    mono.bits = 16;
    // The same SerFile is used again, so the frame has to be replaced together with the size: 4 x
    // 2 needs the eight samples given. The scale must follow the header's bits, which are now 16.
    mono.width = 4;
    mono.height = 2;
    mono.data = {{4095, 0, 65535, 1, 2, 3, 4, 5}};
    path = write("sixteen.ser", mono);
    src = stack_source_ser(path.c_str(), 0, nullptr);
    ASSERT_NE(src, nullptr);
    ASSERT_EQ(stack_source_read(src, 0, &img), 0);
    EXPECT_FLOAT_EQ(img->rgb[0], 4095.0f / 65535.0f);
    // The red of the third pixel, whose sample is 65535.
    EXPECT_EQ(img->rgb[6], 1.0f);
    pipe_image_free(&img);
    stack_source_free(&src);

    /* RGB keeps its order, BGR swaps; neither has a mosaic. */
    for (int32_t colour : {100, 101}) {
        SerFile rgb;
        rgb.colour = colour;
        rgb.width = 5;
        rgb.height = 3;
        // At any one pixel the planes lie 10 apart, so a swapped pair of channels shows
        // everywhere.
        rgb.add([](int x, int y, int p) { return 10 * p + x + 3 * y; });
        path = write("rgb.ser", rgb);
        src = stack_source_ser(path.c_str(), 0, nullptr);
        ASSERT_NE(src, nullptr);
        ASSERT_EQ(stack_source_read(src, 0, &img), 0);
        for (int p = 0; p < 15; p++)
            for (int c = 0; c < 3; c++) {
                // In a BGR file the red of a pixel is its third sample: c = 0 reads index 2, c = 1
                // stays at 1, c = 2 reads index 0.
                const int stored = colour == 100 ? c : 2 - c;
                EXPECT_FLOAT_EQ(img->rgb[p * 3 + c], (float)rgb.data[0][p * 3 + stored] / 255.0f) << colour;
            }
        pipe_image_free(&img);
        int err = 0;
        // Calls the source's own operation directly, to see that it sets code 4 itself. err starts
        // at 0 so that a code left unset would show.
        EXPECT_EQ(src->ops->read_raw(src, 0, &err), nullptr);
        EXPECT_EQ(err, 4);
        stack_source_free(&src);
    }
}

TEST_F(Ser, BayerFramesGiveEvenMosaicsWithTheirPattern)
{
    // Capture times are given as clock readings, so the zone is fixed to make the expected time
    // equal the UTC seconds of the header.
    ScopedTimeZone utc("UTC0");
    // In filters each site has two bits, lowest pair first, which index cfa_letters. 0xb4 is 10 11
    // 01 00, read from the right as 0, 1, 3, 2: R, G, G, B. The letters in rows check the same
    // pattern without relying on that packing.
    struct Case {
        int32_t colour;
        uint32_t filters;
        const char *rows; /* the colours of the 2 x 2 pattern */
    } cases[] = {
        {8, 0xb4b4b4b4, "RGGB"}, {9, 0xe1e1e1e1, "GRBG"}, {10, 0x4b4b4b4b, "GBRG"}, {11, 0x1e1e1e1e, "BGGR"},
    };
    for (const Case &c : cases) {
        SerFile f;
        f.colour = c.colour;
        // Both sides are odd, so the last column and row cannot complete a 2 x 2 cell. The mosaic
        // is expected as 640 x 480 from the top left corner, which keeps the pattern's phase.
        f.width = 641;
        f.height = 481;
        f.bits = 14;
        f.flag = 0;
        f.big_data = true;
        f.instrument = "ZWO ASI 294MC   ";
        f.telescope = std::string("C8\x01\xc3\xa9", 5) + "  ";
        f.observer = "Ann";
        // The extra 4567 ticks are less than half a millisecond and must vanish in the whole
        // seconds of capture_time.
        f.utc = ticks(1700000000) + 4567;
        f.add([](int x, int y, int) { return (x * 13 + y * 29) % 16384; });
        const std::string path = write("bayer.ser", f);
        STACK_SOURCE *src = stack_source_ser(path.c_str(), 7, nullptr);
        ASSERT_NE(src, nullptr);
        EXPECT_EQ(src->demosaic, 1u) << "a demosaic index of 7 is RCD";
        RAW_IMAGE *raw = nullptr;
        ASSERT_EQ(stack_source_read_raw(src, 0, &raw), 0);
        ASSERT_EQ(raw->width, 640u);
        ASSERT_EQ(raw->height, 480u);
        EXPECT_EQ(raw->filters, c.filters);
        EXPECT_STREQ(raw->cfa_letters, "RGBG");
        EXPECT_EQ(raw->white, 16383.0f);
        EXPECT_EQ(raw->black[0], 0.0f);
        for (uint32_t y = 0; y < 2; y++)
            for (uint32_t x = 0; x < 2; x++)
                EXPECT_EQ(raw->cfa_letters[raw_image_cfa_colour(raw, y, x)], c.rows[y * 2 + x]) << c.rows;
        // Both strides are odd, so the sites visited fall on all four positions of the pattern.
        // Source rows are 641 samples long and mosaic rows 640, so copying without skipping the
        // dropped column would shift each following row by one.
        for (uint32_t y = 0; y < 480; y += 37)
            for (uint32_t x = 0; x < 640; x += 41)
                ASSERT_EQ(raw->bayer[y * 640 + x], (x * 13 + y * 29) % 16384) << x << "," << y;
        EXPECT_EQ(raw->bayer[479 * 640 + 639], (639 * 13 + 479 * 29) % 16384);
        EXPECT_STREQ(raw->model, "ZWO ASI 294MC");
        EXPECT_STREQ(raw->lens, "C8???");
        EXPECT_STREQ(raw->artist, "Ann");
        EXPECT_EQ(raw->capture_time, 1700000000);
        raw_image_free(&raw);

        /* The developed frame is the mosaic demosaiced. */
        PIPE_IMAGE *img = nullptr;
        ASSERT_EQ(stack_source_read_with_raw(src, 0, &img, &raw), 0);
        EXPECT_EQ(img->width, 640u);
        EXPECT_EQ(img->height, 480u);
        // Checks two things at once: a missing mosaic gives 0 and fails just as a wrong width
        // does.
        EXPECT_EQ(raw->bayer == nullptr ? 0u : raw->width, 640u);
        pipe_image_free(&img);
        raw_image_free(&raw);
        stack_source_free(&src);
    }
}

/* A capture time is a clock reading: the header's local time is the
 * camera's clock as it stands, and a UTC time is the clock it shows in the
 * zone the computer is in. */
TEST_F(Ser, LocalTimeIsTheClockAndAUtcTimeIsReadInTheTimeZone)
{
    // POSIX counts the offset westwards, hence the minus sign for a zone east of UTC.
    ScopedTimeZone zone("XST-2"); /* two hours ahead of UTC, no summer time */
    // A UTC time wins over a local one and gains 2 * 3600 = 7200 seconds. With neither the time is
    // 0, and the last local value, the start of 1970, comes out as 0 too.
    struct Case {
        int64_t local, utc, expected;
    } cases[] = {
        {ticks(1700000000), 0, 1700000000},
        {ticks(1700000000), ticks(1600000000), 1600000000 + 7200},
        {0, 0, 0},
        {621355968000000000LL, 0, 0},
    };
    for (const Case &c : cases) {
        SerFile f;
        f.local = c.local;
        f.utc = c.utc;
        f.add([](int, int, int) { return 1; });
        const std::string path = write("time.ser", f);
        STACK_SOURCE *src = stack_source_ser(path.c_str(), 0, nullptr);
        ASSERT_NE(src, nullptr);
        PIPE_IMAGE *img = nullptr;
        RAW_IMAGE *raw = nullptr;
        ASSERT_EQ(stack_source_read_with_raw(src, 0, &img, &raw), 0);
        EXPECT_EQ(raw->capture_time, c.expected) << c.local << " " << c.utc;
        pipe_image_free(&img);
        raw_image_free(&raw);
        stack_source_free(&src);
    }
}

TEST_F(Ser, FramesCutAfterOpeningFailOnlyTheirRead)
{
    SerFile f;
    f.width = 100;
    f.height = 50;
    // Frames of 5000 bytes at 178, 5178 and 10178. The values reach only 20 + 99 = 119, so none
    // wraps at 8 bits.
    for (int k = 0; k < 3; k++) f.add([k](int x, int, int) { return 10 * k + x; });
    const std::string path = write("shrinks.ser", f);
    STACK_SOURCE *src = stack_source_ser(path.c_str(), 0, nullptr);
    ASSERT_NE(src, nullptr);
    // Leaves frame 0 whole and ten bytes of frame 1. The source was opened with three frames and
    // keeps that count, so index 2 is still valid and the failure is one of reading, code 2, not a
    // bad argument.
    ASSERT_EQ(truncate(path.c_str(), 178 + 5000 + 10), 0);
    LogCapture log;
    PIPE_IMAGE *img = nullptr;
    EXPECT_EQ(stack_source_read(src, 2, &img), 2);
    EXPECT_TRUE(log.has_message("stack: " + path + ": frame 2 could not be read")) << log.text();
    ASSERT_EQ(stack_source_read(src, 0, &img), 0) << "the frames still there read";
    EXPECT_FLOAT_EQ(img->rgb[3 * 5], 5.0f / 255.0f);
    pipe_image_free(&img);
    stack_source_free(&src);
}

TEST_F(Ser, AFileWrittenBySirilReadsBack)
{
    if (!stm::have_program("/usr/bin/siril-cli")) GTEST_SKIP() << "siril-cli is not installed";
    const uint32_t W = 12, H = 8;
    std::vector<std::vector<uint16_t>> frames;
    for (int k = 0; k < 3; k++) {
        // Across a row the values rise by at most 3300, less than the 4000 between rows, so no two
        // pixels of a frame are equal and a flipped or shifted picture cannot pass. The largest is
        // 33294, within 16 bits.
        std::vector<uint16_t> v;
        for (uint32_t y = 0; y < H; y++)
            for (uint32_t x = 0; x < W; x++) v.push_back((uint16_t)(x * 300 + y * 4000 + k * 997));
        frames.push_back(v);
        std::vector<float> f(v.begin(), v.end());
        ASSERT_TRUE(stk::fits_plane(dir + "/f" + std::to_string(k) + ".fit", W, H, f, 16));
    }
    ASSERT_TRUE(test_write_file(dir + "/convert.ssf", "requires 1.0.0\ncd " + dir + "\nconvert out -ser\n"));
    std::string output;
    ASSERT_EQ(stm::run_program({"siril-cli", "-s", dir + "/convert.ssf"}, &output, dir), 0) << output;
    const std::string path = dir + "/out.ser";
    LogCapture log;
    STACK_SOURCE *src = stack_source_ser(path.c_str(), 0, nullptr);
    ASSERT_NE(src, nullptr) << log.text();
    ASSERT_EQ(stack_source_count(src), 3u);
    for (size_t k = 0; k < 3; k++) {
        PIPE_IMAGE *img = nullptr;
        ASSERT_EQ(stack_source_read(src, k, &img), 0);
        ASSERT_EQ(img->width, W);
        ASSERT_EQ(img->height, H);
        /* siril writes the rows of the FITS planes as the image shows
         * them: the last row stored first. */
        size_t same = 0;
        // Scaling back and rounding compares whole counts, so the float division does no harm. The
        // matches are counted to give one failure per frame instead of one per pixel.
        for (uint32_t y = 0; y < H; y++)
            for (uint32_t x = 0; x < W; x++)
                same += lround(img->rgb[(y * W + x) * 3] * 65535.0) == frames[k][(H - 1 - y) * W + x];
        EXPECT_EQ(same, (size_t)W * H) << "frame " << k;
        pipe_image_free(&img);
    }
    stack_source_free(&src);
}

TEST_F(Ser, ADeepSkyStackOfABayerSer)
{
    const uint32_t W = 160, H = 120;
    const stk::Scene scene(23, W, H, 14.0, 0.15, 0.5);
    // The movement of each frame in x and y. Fractions of a pixel are included, so whole-pixel
    // alignment would miss the tolerance below.
    const double shifts[4][2] = {{0, 0}, {3.0, -2.0}, {-2.5, 1.5}, {1.5, 2.5}};
    SerFile f;
    f.colour = 8;
    f.width = (int32_t)W;
    f.height = (int32_t)H;
    f.bits = 16;
    // Keeps the rendered planes before they are rounded to 16 bits, as the measure for the
    // finished stack.
    std::vector<std::vector<float>> truth;
    for (const auto &s : shifts) {
        truth.push_back(scene.render(W, H, stk::turn_about(0, 0, 0, s[0], s[1])));
        const std::vector<float> &v = truth.back();
        // Each site gets the grey value of the scene whatever colour its filter has, so the
        // developed frames should be grey. A scene value of 1 becomes 60000, and values up to
        // about 1.09 still fit in 16 bits.
        f.add([&](int x, int y, int) { return lround(v[y * W + x] * 60000.0); });
    }
    const std::string path = write("stars.ser", f);
    STACK_SOURCE *src = stack_source_ser(path.c_str(), 0, nullptr);
    ASSERT_NE(src, nullptr);
    // stack_deepsky fills one placement per frame, so the array must be as long as the source's
    // count.
    std::vector<STACK_PLACEMENT> place(4);
    PIPE_IMAGE *stack = nullptr;
    RAW_IMAGE *raw = nullptr;
    size_t used = 0;
    LogCapture log;
    ASSERT_EQ(stack_deepsky(src, nullptr, nullptr, dir.c_str(), nullptr, nullptr, place.data(), &used, &stack, &raw),
              0)
        << log.text();
    EXPECT_EQ(used, 4u);
    ASSERT_NE(raw, nullptr);
    EXPECT_NE(raw->bayer, nullptr) << "the reference's mosaic";
    // The test does not fix which frame becomes the reference; it finds it as the used frame with
    // no movement. 4 is past the last index and means none was found.
    size_t ref = 4;
    for (size_t k = 0; k < 4; k++)
        if (place[k].dx == 0 && place[k].dy == 0 && place[k].used) ref = k;
    ASSERT_LT(ref, 4u);
    /* Demosaiced star centroids move by up to a fifth of a pixel. */
    for (size_t k = 0; k < 4; k++) {
        // A placement takes a frame back onto the reference. With frame 0 as the reference, frame
        // 1, moved by (3, -2), should be placed at (-3, 2).
        EXPECT_NEAR(place[k].dx, shifts[ref][0] - shifts[k][0], 0.25) << k;
        EXPECT_NEAR(place[k].dy, shifts[ref][1] - shifts[k][1], 0.25) << k;
    }
    /* Grey sites develop to grey: every channel is the scene scaled to
     * the 16-bit white, within what demosaicing leaves on the stars. */
    const float scale = 60000.0f / 65535.0f;
    // Compares with the reference's own rendering, because the stack lies in its geometry. The
    // outer 8 pixels are left out: frames moved by up to 3 pixels do not all cover the edge. The
    // limit is on the root mean square, so a few pixels on stars may differ more.
    for (int c = 0; c < 3; c++) {
        double err = 0;
        size_t n = 0;
        for (uint32_t y = 8; y < H - 8; y++)
            for (uint32_t x = 8; x < W - 8; x++, n++)
                err += pow(stack->rgb[((size_t)y * W + x) * 3 + c] - truth[ref][y * W + x] * scale, 2);
        EXPECT_LT(sqrt(err / n), 0.01) << "channel " << c;
    }
    EXPECT_TRUE(test_list_dir(dir) == std::vector<std::string>{"stars.ser"}) << "no cache file stays";
    pipe_image_free(&stack);
    raw_image_free(&raw);
    stack_source_free(&src);

    /* The run of the file writes the stack beside it (its sidecar asks
     * Allegro for the program's folders). */
    al_set_app_name(VELT_APP_NAME);
    ASSERT_TRUE(al_init());
    STACK_OPTIONS o;
    stack_options_defaults(&o);
    o.mode = 3;
    char out[1024] = "";
    // This opens the file by its path, so it needs nothing of the source freed above. used is
    // written again, and out receives the path of the stack.
    ASSERT_EQ(stack_run_frames_file(path.c_str(), nullptr, 0, &o, nullptr, nullptr, nullptr, &used, out, sizeof out), 0)
        << log.text();
    EXPECT_EQ(used, 4u);
    EXPECT_EQ(std::string(out), dir + "/stars-stack.tif");
    std::string info;
    // An outside program reads the TIFF, so the check does not depend on this program's own
    // reader.
    ASSERT_EQ(stm::run_program({"tiffinfo", out}, &info), 0) << info;
    EXPECT_NE(info.find("Image Width: 160 Image Length: 120"), std::string::npos) << info;
}

} // namespace
