/* Videos as a stack source: the probe program beside the ffmpeg program,
 * what a stand-in ffprobe and ffmpeg (tests/helpers) answer and how the
 * source takes it (exit codes, sizes and counts refused, a probe that
 * hangs, the argument vectors, one decoder while reading forward, a
 * restart going back, a stream that ends early, the sRGB table), then
 * real ffmpeg on real containers: frame counts, exact 16-bit pixels of a
 * lossless file, a rotated file read unrotated, a cut file, files ffmpeg
 * cannot read and names that would be options or protocols; and a
 * deep-sky stack of a video of star fields. */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pipe/pipe_image.h"
#include "stack/stack.h"
#include "stack/stack_int.h"
#include "stack_modes_util.h"
#include "stack_test_util.h"
#include "test_support.h"

namespace {

const std::string helpers = std::string(VELT_SOURCE_DIR) + "/tests/helpers";
const std::string fake_ffmpeg = helpers + "/fake-ffmpeg";
const std::string fake_ffprobe = helpers + "/fake-ffprobe";

/* Sets environment variables for a scope, restoring them after. */
struct Env {
    // One entry for each set() of a name that had a value, in call order, so a name set repeatedly
    // appears repeatedly.
    std::vector<std::pair<std::string, std::string>> saved;
    std::vector<std::string> unset_after;
    void set(const std::string &name, const std::string &value)
    {
        // The old value is copied into a string before setenv runs, because setenv may invalidate
        // the pointer getenv returned.
        const char *old = getenv(name.c_str());
        if (old)
            saved.emplace_back(name, old);
        else
            unset_after.push_back(name);
        setenv(name.c_str(), value.c_str(), 1);
    }
    ~Env()
    {
        // Undone newest first, so the oldest value is written last and wins. A name that was
        // absent, then set to "a" and "b", has "a" in saved and its name in unset_after; the loop
        // puts "a" back and the unset below removes it, so the unsetting has to come second.
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) setenv(it->first.c_str(), it->second.c_str(), 1);
        for (const std::string &n : unset_after) unsetenv(n.c_str());
    }
};

// Blank lines are kept, a last line without a newline still counts, and empty text gives no lines,
// which lets the tests compare sizes with numbers of program runs.
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

class Video : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = test_make_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        log_path = dir + "/runs.log";
        video = dir + "/clip.mp4";
        // The content is irrelevant, but the file has to exist: the source refuses a missing path
        // or one that is no regular file before it starts a program.
        ASSERT_TRUE(test_write_file(video, "not looked at by the stand-ins"));
        env.set("FAKE_LOG", log_path);
        _stack_video_probe_limit(0);
    }
    void TearDown() override { _stack_video_probe_limit(0); }
    std::vector<std::string> runs() { return lines_of(test_read_file(log_path)); }
    std::string dir, log_path, video;
    Env env;
};

TEST(VideoProbeProgram, SitsBesideTheFfmpegProgram)
{
    struct Case {
        const char *ffmpeg, *probe;
    } cases[] = {
        {"/opt/ffmpeg-7/bin/ffmpeg", "/opt/ffmpeg-7/bin/ffprobe"},
        {"tools/myffmpeg.exe", "tools/myffprobe.exe"},
        {"bin\\ffmpeg.exe", "bin\\ffprobe.exe"},
        {"/ffmpeg/bin/avconv", "ffprobe"},
        {"/home/ffmpeg/ffmpeg-ffmpeg", "/home/ffmpeg/ffprobe-ffmpeg"},
        {"", "ffprobe"},
        {nullptr, "ffprobe"},
    };
    for (const Case &c : cases) {
        char out[1024];
        stack_video_probe_program(c.ffmpeg, out, sizeof out);
        EXPECT_STREQ(out, c.probe) << (c.ffmpeg ? c.ffmpeg : "NULL");
    }
}

TEST_F(Video, ProbeAnswersThatAreRefused)
{
    // The exit code outranks the answer: "320,240,5" is a good answer, yet exit 1 or 3 makes it
    // error 2. Answers that are missing, incomplete, zero or too large are error 9. The limit is
    // 2^26 = 67108864 pixels, which 8192 x 8192 meets exactly and 8192 x 8193 = 67117056 just
    // passes. 70000 x 70000 is 4900000000, more than 32 bits hold, so the product has to be formed
    // in a wider type.
    struct Case {
        const char *answer;
        const char *exit_code;
        int code;
        std::string message; /* "" none */
    } cases[] = {
        {"320,240,5", "1", 2, "stack: " + fake_ffprobe + " could not read " + video + " (exit 1)"},
        {"320,240,5", "3", 2, "stack: " + fake_ffprobe + " could not read " + video + " (exit 3)"},
        {"320,240,0", "0", 9, "stack: " + video + " has no video stream ffprobe can count"},
        {"0,240,5", "0", 9, "stack: " + video + " has no video stream ffprobe can count"},
        {"320,240", "0", 9, "stack: " + video + " has no video stream ffprobe can count"},
        {"", "0", 9, "stack: " + video + " has no video stream ffprobe can count"},
        {"70000,70000,5", "0", 9, "stack: " + video + ": frames of 70000x70000 are too large to stack"},
        {"65535,65535,5", "0", 9, "stack: " + video + ": frames of 65535x65535 are too large to stack"},
        {"4294967295,2,5", "0", 9, "stack: " + video + ": frames of 4294967295x2 are too large to stack"},
        /* more than 2^26 pixels: larger than any video format makes */
        {"8192,8193,5", "0", 9, "stack: " + video + ": frames of 8192x8193 are too large to stack"},
        {"11584,11584,1", "0", 9, "stack: " + video + ": frames of 11584x11584 are too large to stack"},
        {"320,240,100001", "0", 9, ""},
    };
    for (const Case &c : cases) {
        env.set("FAKE_PROBE", c.answer);
        env.set("FAKE_PROBE_EXIT", c.exit_code);
        // A fresh capture for each case, so a message logged for an earlier answer cannot satisfy
        // this one.
        LogCapture log;
        int err = -1;
        EXPECT_EQ(stack_source_video(video.c_str(), fake_ffmpeg.c_str(), &err), nullptr) << c.answer;
        EXPECT_EQ(err, c.code) << c.answer;
        // The case of 100001 frames leaves the message empty: its code is checked, its wording is
        // not.
        if (!c.message.empty()) {
            EXPECT_TRUE(log.has_message(c.message)) << c.answer << "\n" << log.text();
        }
    }
    /* The largest that fits: 100000 frames of 8192 x 8192. */
    env.set("FAKE_PROBE", "8192,8192,100000");
    env.set("FAKE_PROBE_EXIT", "0");
    int err = -1;
    STACK_SOURCE *src = stack_source_video(video.c_str(), fake_ffmpeg.c_str(), &err);
    ASSERT_NE(src, nullptr);
    // 100000 frames is the last count accepted, as 100001 was refused in the table.
    EXPECT_EQ(stack_source_count(src), 100000u);
    stack_source_free(&src);
    // Twelve refused answers and one accepted make 13 probe runs. Opening a source runs the probe
    // alone; a decoder started at that point would add a fourteenth line.
    EXPECT_EQ(runs().size(), 13u) << "the decoder never started";
}

/* Asked before a stack is set up: the size alone refuses frames the
 * stacker does not take, with the reason in words; anything the probe
 * cannot tell is left to the run. */
TEST_F(Video, TheSizeAloneRefusesFramesTooLargeWithTheReason)
{
    // The answers hold two fields, as no frame count is asked for here. 11584 x 11584 is 134189056
    // pixels, written as 134 megapixels, and 8192 x 8193 is written as 67.1. A side can be refused
    // by itself: 70000 x 2 is only 140000 pixels, but too wide. A failed or empty probe returns 0
    // with no reason.
    struct Case {
        const char *answer, *exit_code;
        int code;
        const char *why;
    } cases[] = {
        {"11584,11584", "0", 9, "its frames are 134 megapixels, more than this program stacks"},
        {"8192,8193", "0", 9, "its frames are 67.1 megapixels, more than this program stacks"},
        {"70000,2", "0", 9, "its frames are 70000 pixels wide, more than this program stacks"},
        {"2,4294967295", "0", 9, "its frames are 4294967295 pixels high, more than this program stacks"},
        {"8192,8192", "0", 0, ""},
        {"11584,11584", "1", 0, ""}, /* the probe failed: the run says why */
        {"", "0", 0, ""},
    };
    for (const Case &c : cases) {
        env.set("FAKE_PROBE", c.answer);
        env.set("FAKE_PROBE_EXIT", c.exit_code);
        // Filled with "x" beforehand, so the cases that expect "" prove that the check empties the
        // buffer when it has nothing to say.
        char why[160] = "x";
        EXPECT_EQ(stack_video_check(video.c_str(), fake_ffmpeg.c_str(), why, sizeof why), c.code) << c.answer;
        EXPECT_STREQ(why, c.why) << c.answer;
    }
    // A null path is error 1, and the reason may be left out by passing a null buffer of size 0.
    EXPECT_EQ(stack_video_check(nullptr, fake_ffmpeg.c_str(), nullptr, 0), 1);
}

TEST_F(Video, AProbeThatHangsIsKilledAndMissingProgramsAreReported)
{
    env.set("FAKE_PROBE_HANG", "1");
    // The short limit keeps the test quick, and it stays in force for the rest of this test;
    // TearDown resets it.
    _stack_video_probe_limit(300);
    LogCapture log;
    int err = -1;
    EXPECT_EQ(stack_source_video(video.c_str(), fake_ffmpeg.c_str(), &err), nullptr);
    EXPECT_EQ(err, 2);
    // A probe that was killed has no exit status of its own and is reported as exit -1, with the
    // same error 2 as a probe that exits non-zero.
    EXPECT_TRUE(log.has_message("stack: " + fake_ffprobe + " could not read " + video + " (exit -1)")) << log.text();
    // Emptying the log drops whatever the hung probe wrote, so that the check for no runs further
    // down counts only what was started after this point.
    ASSERT_TRUE(test_write_file(log_path, "")) << "the probe was killed: it writes no more";

    log.clear();
    // The folder does not exist. The probe is looked for beside the named ffmpeg, so the message
    // names missing/ffprobe although only ffmpeg was passed in.
    const std::string none = dir + "/missing/ffmpeg";
    EXPECT_EQ(stack_source_video(video.c_str(), none.c_str(), &err), nullptr);
    EXPECT_EQ(err, 2);
    EXPECT_TRUE(log.has_message("stack: " + dir + "/missing/ffprobe could not be run")) << log.text();

    /* Paths that are no ordinary file never reach a program. */
    const std::string fifo = dir + "/pipe.mp4", folder = dir + "/folder.mp4";
    // Opening a FIFO for reading normally blocks until a writer appears, so a source that simply
    // opened its input would hang here. It has to go by the file type.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    for (const std::string &p : {fifo, folder}) {
        log.clear();
        EXPECT_EQ(stack_source_video(p.c_str(), fake_ffmpeg.c_str(), &err), nullptr);
        EXPECT_EQ(err, 9);
        EXPECT_TRUE(log.has_message("stack: " + p + " is not a regular file")) << log.text();
    }
    log.clear();
    EXPECT_EQ(stack_source_video((dir + "/none.mp4").c_str(), fake_ffmpeg.c_str(), &err), nullptr);
    // A path that does not exist is a read error, 2, while one that exists with the wrong type is
    // refused with 9.
    EXPECT_EQ(err, 2);
    EXPECT_TRUE(log.has_message("stack: " + dir + "/none.mp4 could not be read"));
    EXPECT_TRUE(runs().empty()) << "no program ran on them";
    EXPECT_EQ(stack_source_video(nullptr, nullptr, &err), nullptr);
    EXPECT_EQ(err, 1);
}

TEST_F(Video, ReadingForwardKeepsOneDecoderAndGoingBackRestartsIt)
{
    env.set("FAKE_PROBE", "4,2,5");
    env.set("FAKE_FRAMES", "5");
    /* A relative name that would be an option, from inside its folder. */
    const std::string name = "-i concat:a.mp4|b.mp4";
    ASSERT_TRUE(test_write_file(dir + "/" + name, "x"));
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The working directory is changed only while the source is opened and put back before src is
    // checked, so a failed check cannot leave later tests in the wrong folder. The reads below
    // then run from elsewhere, which works only if the path was made absolute on opening.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    LogCapture log;
    int err = -1;
    STACK_SOURCE *src = stack_source_video(name.c_str(), fake_ffmpeg.c_str(), &err);
    ASSERT_EQ(chdir(cwd), 0);
    ASSERT_NE(src, nullptr) << log.text();
    EXPECT_EQ(err, 0);
    EXPECT_EQ(stack_source_count(src), 5u);
    EXPECT_TRUE(log.has_message("stack: " + name + ", 4x2, 5 frames, through " + fake_ffmpeg)) << log.text();

    auto frame_ok = [&](size_t k) {
        PIPE_IMAGE *img = nullptr;
        RAW_IMAGE *raw = nullptr;
        const int rc = stack_source_read_with_raw(src, k, &img, &raw);
        EXPECT_EQ(rc, 0) << k;
        // The images were not delivered when the read failed, so nothing below may touch them.
        // This leaves the lambda only, and the test goes on to its next check.
        if (rc) return;
        EXPECT_EQ(img->width, 4u);
        EXPECT_EQ(img->height, 2u);
        /* The first pixel: 65535, 0 and 32768 through the sRGB table. */
        EXPECT_EQ(img->rgb[0], 1.0f);
        EXPECT_EQ(img->rgb[1], 0.0f);
        EXPECT_NEAR(img->rgb[2], 0.2140, 0.0005);
        for (size_t i = 3; i < 24; i++)
            ASSERT_EQ(img->rgb[i], pipe_output_srgb_decode((float)((1000 * k + i) % 65536) / 65535.0f)) << k << " " << i;
        EXPECT_STREQ(raw->file_name, name.c_str());
        EXPECT_EQ(raw->width, 4u);
        // The raw image that comes with a frame carries the file name and size but no sensor data.
        EXPECT_EQ(raw->bayer, nullptr);
        pipe_image_free(&img);
        raw_image_free(&raw);
    };
    for (size_t k : {0, 1, 2}) frame_ok(k);
    EXPECT_EQ(runs().size(), 2u) << "one probe, one decoder";
    frame_ok(1);
    EXPECT_EQ(runs().size(), 3u) << "going back restarts the decoder";
    // Frame 4 lies ahead of the decoder, which stands after frame 1, so frames 2 and 3 are read
    // and dropped and no new program starts.
    frame_ok(4);
    EXPECT_EQ(runs().size(), 3u);

    /* The argument vectors, the video as file: and its absolute path. */
    const std::string input = "file:" + dir + "/" + name;
    const std::vector<std::string> r = runs();
    // Packets are counted instead of decoded frames, which spares a full decode on opening. The
    // count can therefore exceed what the decoder later delivers.
    EXPECT_EQ(r[0], "probe | -v | error | -protocol_whitelist | file | -select_streams | v:0 | -count_packets | "
                    "-show_entries | stream=width,height,nb_read_packets | -of | csv=p=0 | " + input);
    // The decoder writes bare samples to standard output: rgb48le is three 16-bit little-endian
    // values, 6 bytes a pixel, with no header between frames. The reader must rely on the probed
    // size, so -noautorotate matters: a turned frame would swap width and height.
    EXPECT_EQ(r[1], "decode | -v | error | -nostdin | -protocol_whitelist | file | -noautorotate | -i | " + input +
                        " | -map | 0:v:0 | -f | rawvideo | -pix_fmt | rgb48le | -");
    int code = 0;
    // Asking a video for a raw frame directly is error 4; only the read together with an image
    // gives a RAW_IMAGE.
    EXPECT_EQ(src->ops->read_raw(src, 0, &code), nullptr);
    EXPECT_EQ(code, 4);
    stack_source_free(&src);
}

TEST_F(Video, AStreamThatEndsEarlyFailsOnlyThatRead)
{
    env.set("FAKE_PROBE", "4,2,5");
    // The probe promises 5 frames and the decoder delivers 3, as with a damaged file.
    env.set("FAKE_FRAMES", "3");
    STACK_SOURCE *src = stack_source_video(video.c_str(), fake_ffmpeg.c_str(), nullptr);
    ASSERT_NE(src, nullptr);
    LogCapture log;
    PIPE_IMAGE *img = nullptr;
    /* Frame 4 first: frames 0 to 3 are discarded, the stream ends at 3. */
    EXPECT_EQ(stack_source_read(src, 4, &img), 2);
    EXPECT_EQ(img, nullptr);
    EXPECT_TRUE(log.has_message("stack: " + video + " ended at frame 3")) << log.text();
    // The failed read must not spoil the source: the ended decoder is replaced by a new one, which
    // skips frames 0 and 1 to reach frame 2.
    ASSERT_EQ(stack_source_read(src, 2, &img), 0) << "an earlier frame restarts the decoder";
    // Sample 3 is the red of the second pixel, the first one that depends on the frame: 1000 * 2 +
    // 3 = 2003.
    EXPECT_EQ(img->rgb[3], pipe_output_srgb_decode(2003.0f / 65535.0f));
    pipe_image_free(&img);
    stack_source_free(&src);

    /* No ffmpeg program set: "ffprobe" and "ffmpeg" run by name. */
    const std::string bin = dir + "/bin";
    ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
    ASSERT_EQ(symlink(fake_ffprobe.c_str(), (bin + "/ffprobe").c_str()), 0);
    ASSERT_EQ(symlink(fake_ffmpeg.c_str(), (bin + "/ffmpeg").c_str()), 0);
    env.set("PATH", bin + ":" + getenv("PATH"));
    log.clear();
    src = stack_source_video(video.c_str(), nullptr, nullptr);
    ASSERT_NE(src, nullptr) << log.text();
    EXPECT_TRUE(log.has_message("stack: " + video + ", 4x2, 5 frames, through ffmpeg")) << log.text();
    ASSERT_EQ(stack_source_read(src, 0, &img), 0);
    pipe_image_free(&img);
    stack_source_free(&src);
}

// ---- real ffmpeg ----

bool have_ffmpeg()
{
    // Both programs are needed, since opening a source runs ffprobe and reading from it runs
    // ffmpeg.
    return stm::run_program({"ffmpeg", "-version"}) == 0 && stm::run_program({"ffprobe", "-version"}) == 0;
}

/* Writes frames of rgb48le samples (w x h x 3 each) and encodes them with
 * ffmpeg's extra arguments into path. */
bool encode_raw(const std::string &path, uint32_t w, uint32_t h, const std::vector<std::vector<uint16_t>> &frames,
                const std::vector<std::string> &codec)
{
    // Each sample goes out low byte first, as rgb48le demands, whatever the byte order of the
    // machine: 1000 = 0x03E8 becomes E8 03. Each frame must hold exactly w * h * 3 samples,
    // because ffmpeg cuts the headerless stream into frames by size alone.
    std::string bytes;
    for (const auto &f : frames)
        for (uint16_t v : f) {
            bytes += (char)(v & 255);
            bytes += (char)(v >> 8);
        }
    const std::string raw = path + ".rgb48";
    if (!test_write_file(raw, bytes)) return false;
    // Format, size and rate stand before -i because they describe the raw input, which has no
    // header to tell them. The codec arguments follow it and so apply to the output.
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb48le", "-s",
                                     std::to_string(w) + "x" + std::to_string(h), "-r", "5", "-i", raw};
    argv.insert(argv.end(), codec.begin(), codec.end());
    argv.push_back(path);
    std::string out;
    const int rc = stm::run_program(argv, &out);
    // Removed before the result is looked at, so a failed encode leaves no raw file behind either.
    unlink(raw.c_str());
    if (rc != 0) ADD_FAILURE() << out;
    return rc == 0;
}

TEST_F(Video, RealContainersOpenWithTheirFrameCount)
{
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    const char *kinds[][2] = {{"mp4", "mpeg4"}, {"mkv", "ffv1"}, {"webm", "libvpx"}, {"avi", "mjpeg"}};
    for (const auto &k : kinds) {
        const std::string path = dir + "/testsrc." + k[0];
        std::string out;
        // A rate of 20 over a duration of 1 second makes the 20 frames the log line below must
        // report, so the last index is 19.
        ASSERT_EQ(stm::run_program({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                    "testsrc=size=320x240:rate=20:duration=1", "-c:v", k[1], path},
                                   &out),
                  0)
            << out;
        LogCapture log;
        int err = -1;
        STACK_SOURCE *src = stack_source_video(path.c_str(), "ffmpeg", &err);
        ASSERT_NE(src, nullptr) << k[0] << "\n" << log.text();
        EXPECT_TRUE(log.has_message("stack: " + path + ", 320x240, 20 frames, through ffmpeg")) << log.text();
        PIPE_IMAGE *first = nullptr, *last = nullptr;
        ASSERT_EQ(stack_source_read(src, 0, &first), 0) << k[0];
        ASSERT_EQ(stack_source_read(src, 19, &last), 0) << k[0];
        /* testsrc counts the frames in its picture: the two differ. */
        size_t differ = 0;
        // A difference above 0.1 in linear light stands well clear of codec noise, and 100 such
        // samples among 230400 are enough to show that frame 19 is not frame 0 again.
        for (size_t i = 0; i < (size_t)320 * 240 * 3; i++) differ += fabsf(first->rgb[i] - last->rgb[i]) > 0.1f;
        EXPECT_GT(differ, 100u) << k[0];
        pipe_image_free(&first);
        pipe_image_free(&last);
        stack_source_free(&src);
    }
}

TEST_F(Video, LosslessFramesArriveExactAndRotationIsIgnored)
{
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    const uint32_t W = 8, H = 6;
    std::vector<std::vector<uint16_t>> frames;
    for (int k = 0; k < 3; k++) {
        std::vector<uint16_t> f;
        // Every sample differs from its neighbours and from the same place in the other frames:
        // sample 5 of frame 1 is 1111 + 5 * 321 = 2716. The largest, 2222 + 143 * 321 = 48125,
        // does not wrap.
        for (uint32_t i = 0; i < W * H * 3; i++) f.push_back((uint16_t)((k * 1111 + i * 321) % 65536));
        f[0] = 65535;
        f[1] = 0;
        f[2] = 32768;
        frames.push_back(f);
    }
    const std::string path = dir + "/exact.mkv";
    // ffv1 is lossless and stores rgb48le without a conversion to YUV, which is what allows the
    // comparison below to ask for equality instead of a tolerance.
    ASSERT_TRUE(encode_raw(path, W, H, frames, {"-c:v", "ffv1", "-pix_fmt", "rgb48le"}));
    STACK_SOURCE *src = stack_source_video(path.c_str(), "ffmpeg", nullptr);
    ASSERT_NE(src, nullptr);
    ASSERT_EQ(stack_source_count(src), 3u);
    // Starting with the last frame makes the source skip ahead, then go back to 0, then read on,
    // and each way must give the same exact samples.
    for (size_t k : {2, 0, 1}) {
        PIPE_IMAGE *img = nullptr;
        ASSERT_EQ(stack_source_read(src, k, &img), 0);
        for (uint32_t i = 0; i < W * H * 3; i++)
            ASSERT_EQ(img->rgb[i], pipe_output_srgb_decode((float)frames[k][i] / 65535.0f)) << k << " " << i;
        EXPECT_EQ(img->rgb[0], 1.0f);
        EXPECT_EQ(img->rgb[1], 0.0f);
        EXPECT_NEAR(img->rgb[2], 0.2140, 0.0005);
        pipe_image_free(&img);
    }
    stack_source_free(&src);

    /* The same stream tagged rotate=90 reads as stored, not turned. */
    std::vector<std::vector<uint16_t>> wide;
    // A ramp that brightens to the right, with the lower half a little lighter, so a turn in
    // either direction would be visible. The largest value, 31 * 2000 + 1000 + 200 = 63200, stays
    // within 16 bits.
    for (int k = 0; k < 2; k++) {
        std::vector<uint16_t> f;
        for (uint32_t y = 0; y < 16; y++)
            for (uint32_t x = 0; x < 32; x++)
                for (int c = 0; c < 3; c++) f.push_back((uint16_t)(x * 2000 + (y < 8 ? 0 : 1000) + c * 100));
        wide.push_back(f);
    }
    const std::string plain = dir + "/plain.mp4", turned = dir + "/turned.mp4";
    ASSERT_TRUE(encode_raw(plain, 32, 16, wide, {"-c:v", "mpeg4", "-q:v", "2"}));
    std::string out;
    // The packets are copied, not encoded again, so both files hold the same compressed picture
    // and can be compared pixel for pixel although mpeg4 is lossy.
    ASSERT_EQ(stm::run_program({"ffmpeg", "-v", "error", "-i", plain, "-c", "copy", "-metadata:s:v:0", "rotate=90",
                                turned},
                               &out),
              0)
        << out;
    STACK_SOURCE *a = stack_source_video(plain.c_str(), "ffmpeg", nullptr);
    STACK_SOURCE *b = stack_source_video(turned.c_str(), "ffmpeg", nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    PIPE_IMAGE *ia = nullptr, *ib = nullptr;
    ASSERT_EQ(stack_source_read(a, 1, &ia), 0);
    ASSERT_EQ(stack_source_read(b, 1, &ib), 0);
    // A frame turned by 90 degrees would arrive as 16 x 32.
    ASSERT_EQ(ib->width, 32u);
    ASSERT_EQ(ib->height, 16u);
    EXPECT_TRUE(stk::same_pixels(ia, ib));
    /* Left dark, right bright, as stored. */
    EXPECT_LT(ib->rgb[(8 * 32 + 1) * 3], ib->rgb[(8 * 32 + 30) * 3] - 0.3f);
    pipe_image_free(&ia);
    pipe_image_free(&ib);
    stack_source_free(&a);
    stack_source_free(&b);
}

TEST_F(Video, CutAndUnreadableFilesFailCleanly)
{
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    const std::string whole = dir + "/whole.avi", cut = dir + "/cut.avi";
    std::string out;
    ASSERT_EQ(stm::run_program({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=20:duration=1",
                                "-c:v", "mjpeg", whole},
                               &out),
              0)
        << out;
    const std::string bytes = test_read_file(whole);
    // Makes certain that the cut below really removes something.
    ASSERT_GT(bytes.size(), 60000u);
    ASSERT_TRUE(test_write_file(cut, bytes.substr(0, 60000)));
    /* What ffmpeg itself decodes of the cut file. */
    const std::string decoded = dir + "/decoded.rgb48";
    ASSERT_EQ(stm::run_program({"ffmpeg", "-v", "quiet", "-i", cut, "-f", "rawvideo", "-pix_fmt", "rgb48le", decoded}),
              0);
    struct stat st;
    ASSERT_EQ(stat(decoded.c_str(), &st), 0);
    // One frame is 320 * 240 * 6 = 460800 bytes; the division leaves out a partial frame at the
    // end.
    const size_t delivered = (size_t)st.st_size / (320 * 240 * 6);

    LogCapture log;
    STACK_SOURCE *src = stack_source_video(cut.c_str(), "ffmpeg", nullptr);
    ASSERT_NE(src, nullptr) << log.text();
    const size_t count = stack_source_count(src);
    ASSERT_GE(count, 2u);
    // The count comes from packets, so it may include a last, incomplete one that never decodes to
    // a frame.
    ASSERT_LE(delivered, count);
    size_t read = 0;
    PIPE_IMAGE *img = nullptr;
    // Reads forward to the first failure, which must be error 2 naming exactly that frame. If all
    // counted frames decode, the loop ends without a failure, and the comparison of read with
    // delivered holds in both cases.
    for (size_t k = 0; k < count; k++) {
        const int rc = stack_source_read(src, k, &img);
        pipe_image_free(&img);
        if (rc) {
            EXPECT_EQ(rc, 2);
            EXPECT_TRUE(log.has_message("stack: " + cut + " ended at frame " + std::to_string(k))) << log.text();
            break;
        }
        read++;
    }
    EXPECT_EQ(read, delivered);
    stack_source_free(&src);

    /* Not a video at all. */
    const std::string junk = dir + "/junk.mp4";
    ASSERT_TRUE(test_write_file(junk, "garbage, not a video"));
    log.clear();
    int err = -1;
    EXPECT_EQ(stack_source_video(junk.c_str(), "ffmpeg", &err), nullptr);
    EXPECT_EQ(err, 2);
    EXPECT_TRUE(log.has_message("stack: ffprobe could not read " + junk + " (exit 1)")) << log.text();
}

// Returns a number from /proc/self/status, or -1 if the file or the key is missing. The colon test
// makes the whole key match, not just its beginning, and strtol skips the blanks and stops at the
// unit: "VmRSS:   5120 kB" gives 5120.
long status_kb(const char *key)
{
    FILE *f = fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    const size_t n = strlen(key);
    while (fgets(line, sizeof line, f))
        if (strncmp(line, key, n) == 0 && line[n] == ':') kb = strtol(line + n + 1, NULL, 10);
    fclose(f);
    return kb;
}

/* A video of one frame of 11584 x 11584 is refused when opened, in words,
 * and a frame of 3072 x 3072 costs its image alone when read (108 MB of
 * floats; its 54 MB of samples pass through a chunk of rows), measured by
 * the process's peak memory, reset before the read. */
TEST_F(Video, AFrameCostsItsImageAndHugeFramesAreRefused)
{
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    const std::string huge = std::string(VELT_SHARED_DATA_DIR) + "/hostile/video-11584x11584-one-frame.mp4";
    LogCapture log;
    int err = -1;
    EXPECT_EQ(stack_source_video(huge.c_str(), "ffmpeg", &err), nullptr);
    EXPECT_EQ(err, 9);
    EXPECT_TRUE(log.has_message("stack: " + huge + ": frames of 11584x11584 are too large to stack")) << log.text();

    const std::string grey = dir + "/grey.avi";
    std::string out;
    ASSERT_EQ(stm::run_program({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=c=0x808080:size=3072x3072",
                                "-frames:v", "1", "-c:v", "mjpeg", grey},
                               &out),
              0)
        << out;
    STACK_SOURCE *src = stack_source_video(grey.c_str(), "ffmpeg", &err);
    ASSERT_NE(src, nullptr) << log.text();
    // Writing 5 to clear_refs resets the peak, VmHWM, to the present resident size. Without it the
    // peak of an earlier test could hide or inflate what this read costs. The file must be closed
    // before measuring, since fputs only fills a buffer.
    FILE *f = fopen("/proc/self/clear_refs", "w");
    ASSERT_NE(f, nullptr);
    fputs("5", f);
    fclose(f);
    const long start = status_kb("VmRSS");
    PIPE_IMAGE *img = nullptr;
    ASSERT_EQ(stack_source_read(src, 0, &img), 0) << log.text();
    const double grew = (double)(status_kb("VmHWM") - start) / 1024.0;
    // Three floats of 4 bytes make 12 bytes a pixel: 3072 * 3072 * 12 / 2^20 = 108 MB. The margin
    // of 24 MB allows 132 in all; holding the 54 MB of samples whole as well would need 162 and
    // fail.
    const double image = 3072.0 * 3072 * 12 / (1 << 20);
    EXPECT_LT(grew, image + 24) << "MB for one frame of " << image << " MB";
    /* mid grey, through the codec's YUV */
    EXPECT_NEAR(img->rgb[(size_t)(1536 * 3072 + 1536) * 3 + 1], pipe_output_srgb_decode(128.0f / 255), 0.02);
    pipe_image_free(&img);
    stack_source_free(&src);
}

/* A grey sRGB-encoded 16-bit sample of a linear value. */
uint16_t srgb16(double v)
{
    // Clamped first, because a star brighter than 1 would not fit the 16-bit result.
    v = v < 0 ? 0 : v > 1 ? 1 : v;
    // The sRGB curve is a straight line near black and a power above it: 0.001 gives 0.01292,
    // stored as 847.
    const double e = v <= 0.0031308 ? 12.92 * v : 1.055 * pow(v, 1 / 2.4) - 0.055;
    return (uint16_t)lround(e * 65535.0);
}

TEST_F(Video, ADeepSkyStackOfAVideo)
{
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    const uint32_t W = 160, H = 120;
    const stk::Scene scene(31, W, H, 14.0, 0.15, 0.5);
    const double shifts[4][2] = {{0, 0}, {2.5, -1.5}, {-3.0, 2.0}, {1.0, 3.5}};
    std::vector<std::vector<uint16_t>> frames;
    std::vector<std::vector<float>> truth;
    for (const auto &s : shifts) {
        // The linear values are kept as truth before encoding. As ffv1 is lossless, only the
        // rounding to 16 bits separates them from what the source reads back.
        const std::vector<float> v = scene.render(W, H, stk::turn_about(0, 0, 0, s[0], s[1]));
        std::vector<uint16_t> f;
        for (float x : v)
            for (int c = 0; c < 3; c++) f.push_back(srgb16(x));
        frames.push_back(f);
        truth.push_back(v);
    }
    const std::string path = dir + "/stars.mkv";
    ASSERT_TRUE(encode_raw(path, W, H, frames, {"-c:v", "ffv1", "-pix_fmt", "rgb48le"}));
    STACK_SOURCE *src = stack_source_video(path.c_str(), "ffmpeg", nullptr);
    ASSERT_NE(src, nullptr);
    // One slot for each frame of the video; stack_deepsky fills them through the bare pointer and
    // is not told their number.
    std::vector<STACK_PLACEMENT> place(4);
    PIPE_IMAGE *stack = nullptr;
    RAW_IMAGE *raw = nullptr;
    size_t used = 0;
    LogCapture log;
    STACK_OPTIONS o;
    stack_options_defaults(&o);
    ASSERT_EQ(stack_deepsky(src, nullptr, &o, dir.c_str(), nullptr, nullptr, place.data(), &used, &stack, &raw), 0)
        << log.text();
    EXPECT_EQ(used, 4u);
    ASSERT_NE(raw, nullptr);
    // The file name is given without its folder, though the source was opened with a full path.
    EXPECT_STREQ(raw->file_name, "stars.mkv");
    // The stacker picks the reference itself, so the test looks for the used frame placed at
    // exactly 0, 0. The value 4 means none was found.
    size_t ref = 4;
    for (size_t k = 0; k < 4; k++)
        if (place[k].dx == 0 && place[k].dy == 0 && place[k].used) ref = k;
    ASSERT_LT(ref, 4u);
    for (size_t k = 0; k < 4; k++) {
        // A placement undoes a frame's shift relative to the reference: with frame 0 as reference,
        // frame 1, shifted by 2.5, -1.5, must be placed at -2.5, 1.5.
        EXPECT_NEAR(place[k].dx, shifts[ref][0] - shifts[k][0], 0.05) << k;
        EXPECT_NEAR(place[k].dy, shifts[ref][1] - shifts[k][1], 0.05) << k;
    }
    double err = 0;
    size_t n = 0;
    // A border of 8 pixels is left out, since two frames lie up to 5.5 pixels apart and not all of
    // them cover the edges.
    for (uint32_t y = 8; y < H - 8; y++)
        for (uint32_t x = 8; x < W - 8; x++, n++)
            err += pow(stack->rgb[((size_t)y * W + x) * 3 + 1] - truth[ref][y * W + x], 2);
    EXPECT_LT(sqrt(err / n), 0.006) << "the scene as the reference frame shows it";
    pipe_image_free(&stack);
    raw_image_free(&raw);
    stack_source_free(&src);
}

} // namespace
