/* The timelapse run: the frames it sends (caught by a stand-in encoder that
 * keeps its input), substitutions by previews and black frames, fitting and
 * centring, the fade weights, draft mode, stopping and ffmpeg's refusal
 * with its last line; and real videos read back by ffprobe for every codec
 * Debian's ffmpeg offers. The photographs are small TIFF files the tests
 * write; the stop waits at the host's gate fixture. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_image.h>
#include <allegro5/allegro_ttf.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "app/velt_paths.h"
#include "export/export.h"
#include "plugin/plugin_host.h"
#include "q_log.h"
#include "sidecar/sidecar.h"
#include "test_support.h"
#include "timelapse/timelapse.h"
#include "../export/export_test_util.h"

namespace {

// Shared between the test and the gate plug-in, which is told its address as text. The test waits
// for `entered` and sets `open`, using atomic access since the two sides run on different threads.
struct GATE {
    int entered;
    int open;
};

// A test sets up `run_`, writes its photographs with photo() and calls go(). With catcher() as the
// encoder the raw frames land in a file that frame() and at() read back; otherwise ffmpeg itself
// runs. Photographs, output, temporary files and plug-ins have separate folders, so a leftover in
// one of them is easy to prove.
class TimelapseRun : public ::testing::Test {
protected:
    // Runs once for the whole suite, as Allegro is started once per process. The image addon is
    // what lets the draft test save PNG files.
    static void SetUpTestSuite()
    {
        al_set_app_name(VELT_APP_NAME);
        ASSERT_TRUE(al_init());
        ASSERT_TRUE(al_init_font_addon());
        ASSERT_TRUE(al_init_ttf_addon());
        ASSERT_TRUE(al_init_image_addon());
    }
    void SetUp() override
    {
        dir_ = test_make_dir("tl-photos");
        out_ = test_make_dir("tl-out");
        tmp_ = test_make_dir("tl-tmp");
        // The old value is copied before setenv replaces it. An empty string stands for "was not
        // set", and TearDown then removes the variable again.
        old_tmp_ = getenv("TMPDIR") ? getenv("TMPDIR") : "";
        // The run's log goes to a folder of this test alone, so an empty listing at the end proves
        // that the run cleaned up.
        setenv("TMPDIR", tmp_.c_str(), 1);
        plugins_ = test_make_dir("tl-plugins");
        chmod(plugins_.c_str(), 0755);
        std::string file = plugins_ + "/gate.so";
        ASSERT_TRUE(test_write_file(file, test_read_file(std::string(VELT_PLUGIN_FIXTURES) + "/fx_gate.so")));
        chmod(file.c_str(), 0755);
        const char *folders[1] = {plugins_.c_str()};
        // The result is the number of plug-ins loaded; 1 means that the gate was accepted.
        ASSERT_EQ(plugin_host_load_folders(folders, 1), 1);
        timelapse_settings_defaults(&run_.settings);
        run_.settings.width = 160;
        run_.settings.height = 90;
        run_.settings.single_hold = 0.1f; /* 3 frames */
        run_.encoder = "libx264";
        run_.demosaic = 0;
    }
    void TearDown() override
    {
        plugin_host_unload();
        if (old_tmp_.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", old_tmp_.c_str(), 1);
    }

    /* A width x height photograph of one linear grey (8-bit PNG). */
    std::string photo(const std::string &name, uint32_t width, uint32_t height, float grey)
    {
        std::string path = dir_ + "/" + name;
        PIPE_IMAGE *img = pipe_image_new(width, height);
        for (size_t i = 0; i < (size_t)width * height * 3; i++) img->rgb[i] = grey;
        EXPECT_EQ(write_png(img, path.c_str(), 8, 6, NULL, NULL), 0);
        pipe_image_free(&img);
        return path;
    }
    /* Gives a photograph an edit whose plug-in is not installed. */
    void break_develop(const std::string &path)
    {
        // Zeroed first, so the fields are defined even if the photograph has no sidecar yet and
        // the read fills in nothing; its result is not checked for that reason.
        EDIT_PARAMS *edit = (EDIT_PARAMS *)calloc(1, sizeof(EDIT_PARAMS));
        sidecar_read_edit(path.c_str(), edit);
        snprintf(edit->plugins[0].id, sizeof edit->plugins[0].id, "nothere");
        edit->plugins[0].enabled = 1;
        edit->plugin_count = 1;
        EXPECT_EQ(sidecar_write_edit(path.c_str(), edit), 0);
        free(edit);
    }
    /* A stand-in encoder that keeps everything it is sent in frames.raw. */
    std::string catcher()
    {
        std::string script = out_ + "/catch.sh";
        // The script ignores its arguments and succeeds once its input ends, so the run takes it
        // for a finished encoder. With exec, cat replaces the shell, and the process the run
        // started is the one that reads the pipe.
        EXPECT_TRUE(test_write_file(script, "#!/bin/sh\nexec cat > '" + out_ + "/frames.raw'\n"));
        chmod(script.c_str(), 0755);
        return script;
    }
    // Points `run_` at the given lists and runs it in the calling thread. `paths` and `times` are
    // not copied, so they have to live until the call returns.
    int go(const std::vector<std::string> &paths, const std::vector<int64_t> &times, int *subs = NULL,
           std::string *message = NULL, const std::atomic<int32_t> *cancel = NULL)
    {
        cpaths_.clear();
        for (const auto &p : paths) cpaths_.push_back(p.c_str());
        run_.paths = cpaths_.data();
        run_.captured = times.data();
        run_.count = paths.size();
        char text[256] = "unset";
        // Starts at -1, a value no finished run leaves, so the 1000 expected below must have been
        // stored by the run. The text "unset" serves the same end for the message.
        std::atomic<int32_t> progress{-1};
        int rc = timelapse_run(&run_, cancel, &progress, subs, text, sizeof text);
        if (message) *message = text;
        // Only a successful run has to reach 1000; a stopped or failed one may end anywhere.
        if (rc == 0) {
            EXPECT_EQ(progress.load(), 1000);
        }
        return rc;
    }
    /* Frame k of the caught frames. */
    std::string frame(int k)
    {
        // At 160 x 90 a frame is 43200 bytes, so frame 3 begins at byte 129600. The size comes
        // from the current settings, so these must not change between the run and the reading.
        size_t bytes = (size_t)run_.settings.width * run_.settings.height * 3;
        return test_read_file(out_ + "/frames.raw").substr(bytes * k, bytes);
    }
    unsigned char at(const std::string &f, int x, int y, int c)
    {
        // Plain char may be signed, and a grey of 200 would then read as -56; the cast keeps the
        // range 0 to 255.
        return (unsigned char)f[((size_t)y * run_.settings.width + x) * 3 + c];
    }

    std::string dir_, out_, tmp_, old_tmp_, plugins_;
    TIMELAPSE_RUN run_ = {};
    // Kept as a member because `run_.paths` points into it; a local vector would leave that
    // pointer dangling after go().
    std::vector<const char *> cpaths_;
};

TEST_F(TimelapseRun, FadeWeightsRunFromOneSixteenthToFifteenSixteenths)
{
    std::string script = catcher(), video = out_ + "/fade.mp4";
    run_.ffmpeg = script.c_str();
    run_.output = video.c_str();
    run_.settings.fade_single_single = 0.5f; /* 15 frames at 30 fps */
    int subs = -1;
    // The times lie 59 s apart, far beyond the gap, so both are singles with a fade between them.
    ASSERT_EQ(go({photo("dark.png", 32, 18, 0.02f), photo("light.png", 32, 18, 0.6f)}, {1000, 60000}, &subs), 0);
    EXPECT_EQ(subs, 0);
    const size_t bytes = 160 * 90 * 3;
    ASSERT_EQ(test_read_file(out_ + "/frames.raw").size(), bytes * 21) << "3 + 15 + 3 frames";
    // Frames 0 to 2 hold the dark picture, 3 to 17 are the fade and 18 to 20 hold the light one,
    // so 0 and 20 are the two pure pictures.
    const std::string a = frame(0), b = frame(20);
    EXPECT_EQ(frame(2), a);
    EXPECT_EQ(frame(18), b);
    // The 32 x 18 pictures are not enlarged and sit at (64, 36), so this point is near their
    // middle while (0, 0) lies in the border.
    const int x = 80, y = 45; /* inside both pictures */
    const int va = at(a, x, y, 1), vb = at(b, x, y, 1);
    ASSERT_GT(vb - va, 100) << "two clearly different greys";
    for (int i = 0; i < 15; i++) {
        const std::string f = frame(3 + i);
        // The weight of the second picture in 1024ths: 64 for the first fade frame, 512 for the
        // eighth, 960 for the last. Neither 0 nor 1024 occurs, since those would only repeat the
        // holds on either side.
        const unsigned r = (unsigned)lroundf((float)(i + 1) / 16.0f * 1024.0f);
        // Adding 512 before the shift rounds to the nearest value. With greys of 40 and 200, the
        // eighth frame gives (512 x 200 + 512 x 40 + 512) >> 10 = 120.
        EXPECT_EQ(at(f, x, y, 1), (r * vb + (1024 - r) * va + 512) >> 10) << "fade frame " << i;
        EXPECT_EQ(at(f, 0, 0, 0), 0) << "the black border stays black";
    }
    EXPECT_TRUE(test_exists(video)) << "the finished video takes its name";
    struct stat st;
    ASSERT_EQ(stat(video.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u) << "readable by others, as any exported file";
    EXPECT_EQ(test_list_dir(tmp_).size(), 0u) << "the log and its folder are gone";
}

TEST_F(TimelapseRun, PicturesAreFittedAndCentredNeverEnlarged)
{
    std::string script = catcher(), video = out_ + "/fit.mp4";
    run_.ffmpeg = script.c_str();
    run_.output = video.c_str();
    // Without a fade the second picture starts right after the first one's 3 frames, at frame 3.
    run_.settings.fade_single_single = 0.0f;
    ASSERT_EQ(go({photo("portrait.png", 60, 120, 0.5f), photo("small.png", 40, 30, 0.5f)}, {1000, 60000}), 0);
    /* the portrait becomes 45 x 90 at column (160 - 45) / 2 = 57 */
    const std::string p = frame(0);
    for (int x = 0; x < 160; x++) {
        // Columns 57 to 101 are picture and the rest is border. Any value above 0 counts as
        // picture, as the grey is well above black.
        bool inside = x >= 57 && x < 57 + 45;
        EXPECT_EQ(at(p, x, 45, 0) > 0, inside) << "portrait column " << x;
    }
    for (int y : {0, 89}) EXPECT_GT(at(p, 80, y, 0), 0) << "full height, row " << y;
    /* 40 x 30 stays so, at (60, 30) */
    const std::string s = frame(3);
    // It starts at column (160 - 40) / 2 = 60 and row (90 - 30) / 2 = 30. Scaling it up to fill
    // the frame would light the columns outside 60 to 99.
    for (int x = 0; x < 160; x++) EXPECT_EQ(at(s, x, 45, 0) > 0, x >= 60 && x < 100) << "small column " << x;
    for (int y = 0; y < 90; y++) EXPECT_EQ(at(s, 80, y, 0) > 0, y >= 30 && y < 60) << "small row " << y;
}

TEST_F(TimelapseRun, FailedDevelopsUseThePreviewOrABlackFrame)
{
    std::string script = catcher(), video = out_ + "/subs.mp4";
    run_.ffmpeg = script.c_str();
    run_.output = video.c_str();
    run_.settings.fade_single_single = 0.0f;
    std::string good = photo("good.png", 32, 18, 0.5f), broken = photo("broken.png", 32, 18, 0.5f);
    break_develop(broken);
    std::string unreadable = dir_ + "/unreadable.png";
    // Starts like a PNG but holds no picture, so both the develop and the preview fail.
    ASSERT_TRUE(test_write_file(unreadable, "\x89PNG not a picture"));
    LogCapture log(LOG_WARNING);
    int subs = -1;
    // Undated photographs keep their order and stay singles, so with 3 frames each they begin at
    // frames 0, 3 and 6.
    ASSERT_EQ(go({good, broken, unreadable}, {0, 0, 0}, &subs), 0);
    // The preview and the black frame count as one substitution each, and the run still succeeds.
    EXPECT_EQ(subs, 2);
    EXPECT_GT(at(frame(3), 80, 45, 1), 0) << "the broken develop shows its preview";
    EXPECT_EQ(at(frame(3), 80, 45, 1), at(frame(0), 80, 45, 1)) << "a PNG's preview is the picture itself";
    EXPECT_EQ(frame(6), std::string(160 * 90 * 3, '\0')) << "no preview either: black";
    EXPECT_TRUE(log.has_message("timelapse: " + broken +
                                " could not be rendered (it uses an effect that is not available here), its preview is used"))
        << log.text();
    EXPECT_TRUE(log.has_message("timelapse: " + unreadable + " has no preview either, it is a black frame"))
        << log.text();

    /* draft mode develops nothing: no warning, no substitution */
    log.clear();
    run_.settings.draft = 1;
    ASSERT_EQ(go({good, broken}, {0, 0}, &subs), 0);
    EXPECT_EQ(subs, 0);
    EXPECT_EQ(log.text().find("could not be rendered"), std::string::npos) << log.text();
    EXPECT_EQ(at(frame(0), 80, 45, 1), at(frame(3), 80, 45, 1));
}

/* Draft frames come straight from the files: every byte value of a PNG that
 * fits comes out as it is, centred on black, and a PNG too big for the
 * frame, reduced, keeps its uniform grey. */
TEST_F(TimelapseRun, DraftFramesShowTheFilesOwnBytes)
{
    std::string script = catcher(), video = out_ + "/draft.mp4";
    run_.ffmpeg = script.c_str();
    run_.output = video.c_str();
    run_.settings.draft = 1;
    // 256 columns fit with 2 to spare on each side, so all byte values appear unscaled.
    run_.settings.width = 260;
    run_.settings.height = 16;
    run_.settings.fade_single_single = 0.0f;
    auto png = [&](const std::string &name, int width, int height, bool ramp) {
        std::string path = dir_ + "/" + name;
        // A memory bitmap needs no display, and the tests never open one.
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        // In this format the bytes lie in memory as red, green, blue, alpha on any machine, which
        // the four writes below rely on.
        al_set_new_bitmap_format(ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE);
        ALLEGRO_BITMAP *b = al_create_bitmap(width, height);
        EXPECT_TRUE(b);
        ALLEGRO_LOCKED_REGION *r = al_lock_bitmap(b, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_WRITEONLY);
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++) {
                // Allegro's pitch can be negative when rows are stored bottom up, so the row
                // offset is worked out in a signed type.
                unsigned char *q = (unsigned char *)r->data + (ptrdiff_t)y * r->pitch + x * 4;
                // Red rises, green falls and blue is scrambled, so swapped channels or a shift by
                // one column would show. Column 0 gets 0, 255 and 90.
                q[0] = ramp ? (unsigned char)x : 200;
                q[1] = ramp ? (unsigned char)(255 - x) : 200;
                q[2] = ramp ? (unsigned char)(x ^ 0x5a) : 200;
                // Fully opaque, so that alpha cannot alter the colours when the file is saved or
                // loaded.
                q[3] = 255;
            }
        al_unlock_bitmap(b);
        EXPECT_TRUE(al_save_bitmap(path.c_str(), b));
        al_destroy_bitmap(b);
        // The pixel format is a setting of the whole thread; left in place it would also apply to
        // bitmaps made later by the code under test.
        al_set_new_bitmap_format(ALLEGRO_PIXEL_FORMAT_ANY);
        return path;
    };
    ASSERT_EQ(go({png("ramp.png", 256, 6, true), png("wide.png", 520, 12, false)}, {1000, 60000}), 0);
    /* 256 x 6 at (2, 5) */
    const std::string f = frame(0);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 260; x++) {
            // The margins are (260 - 256) / 2 = 2 columns and (16 - 6) / 2 = 5 rows.
            const bool inside = x >= 2 && x < 258 && y >= 5 && y < 11;
            const int v = x - 2;
            const int want[3] = {inside ? v : 0, inside ? 255 - v : 0, inside ? v ^ 0x5a : 0};
            for (int c = 0; c < 3; c++) ASSERT_EQ(at(f, x, y, c), want[c]) << "x " << x << " y " << y << " c " << c;
        }
    /* 520 x 12 becomes 260 x 6 at (0, 5) */
    const std::string g = frame(3);
    // Halving mixes only equal bytes, so 200 must come out exactly. One column is enough, as the
    // picture fills the full width.
    for (int y = 0; y < 16; y++)
        for (int c = 0; c < 3; c++) ASSERT_EQ(at(g, 130, y, c), y >= 5 && y < 11 ? 200 : 0) << "y " << y;
}

TEST_F(TimelapseRun, ARejectedEncoderGivesFfmpegsLastLine)
{
    std::string video = out_ + "/rejected.mp4";
    // An earlier video under the same name shows whether a failed run replaces or damages it.
    ASSERT_TRUE(test_write_file(video, "an older video"));
    run_.output = video.c_str();
    run_.encoder = "libopenh264"; /* not in Debian's build */
    LogCapture log(LOG_ERR);
    std::string message;
    // `run_.ffmpeg` is still null here, so the installed ffmpeg runs and refuses the encoder
    // itself.
    ASSERT_EQ(go({photo("a.png", 32, 18, 0.3f), photo("b.png", 32, 18, 0.3f)}, {0, 0}, NULL, &message),
              TIMELAPSE_ERR_ENCODE);
    EXPECT_EQ(message, "Unknown encoder 'libopenh264'");
    EXPECT_TRUE(log.has_message("timelapse: ffmpeg could not encode the video: Unknown encoder 'libopenh264'"))
        << log.text();
    EXPECT_EQ(test_read_file(video), "an older video");
    EXPECT_EQ(test_list_dir(out_), (std::vector<std::string>{"rejected.mp4"})) << "no partial file beside it";
    EXPECT_EQ(test_list_dir(tmp_).size(), 0u);
    // Numbers outside the known codes get a text too, so a caller can print any result.
    EXPECT_STREQ(timelapse_strerror(3), "ffmpeg could not encode the video");
    EXPECT_STREQ(timelapse_strerror(9), "unknown error");

    /* a folder that does not exist */
    const std::string nowhere = out_ + "/missing/video.mp4";
    run_.output = nowhere.c_str();
    run_.encoder = "libx264";
    ASSERT_EQ(go({photo("m.png", 32, 18, 0.3f)}, {0}, NULL, &message), TIMELAPSE_ERR_ENCODE);
    // This message comes from the run itself and not from ffmpeg: it could not create its file in
    // the missing folder.
    EXPECT_EQ(message, "cannot write a file beside " + nowhere);

    /* nothing to make a timelapse of */
    run_.encoder = NULL;
    // No encoder counts as nothing to do, even with a photograph in the list, and is told apart
    // from a failed encoding.
    EXPECT_EQ(go({photo("c.png", 32, 18, 0.3f)}, {0}), TIMELAPSE_ERR_NOTHING);
}

TEST_F(TimelapseRun, AStopDuringTheThirdPhotographLeavesNothing)
{
    std::string video = out_ + "/stopped.mp4";
    ASSERT_TRUE(test_write_file(video, "an older video"));
    run_.output = video.c_str();
    std::vector<std::string> paths;
    for (int i = 0; i < 4; i++) paths.push_back(photo("p" + std::to_string(i) + ".png", 32, 18, 0.3f));
    // Lives on this stack while the plug-in uses it, so the worker has to be joined before the
    // test returns.
    GATE gate = {0, 0};
    EDIT_PARAMS *edit = (EDIT_PARAMS *)calloc(1, sizeof(EDIT_PARAMS));
    sidecar_read_edit(paths[2].c_str(), edit);
    snprintf(edit->plugins[0].id, sizeof edit->plugins[0].id, "gate");
    edit->plugins[0].enabled = 1;
    edit->plugins[0].text_count = 1;
    // The edit carries text only, so the gate's address travels as "gate:0x..." through the
    // sidecar. This works because the plug-in runs in the same process.
    snprintf(edit->plugins[0].texts[0], sizeof edit->plugins[0].texts[0], "gate:%p", (void *)&gate);
    edit->plugin_count = 1;
    ASSERT_EQ(sidecar_write_edit(paths[2].c_str(), edit), 0);
    // The sidecar on disk is what the run reads, so the copy in memory is no longer needed.
    free(edit);

    std::atomic<int32_t> cancel{0};
    int rc = -1;
    std::vector<int64_t> times = {0, 0, 0, 0};
    std::thread worker([&] { rc = go(paths, times, NULL, NULL, &cancel); });
    // The time limit turns a plug-in that is never reached into a failed check instead of a test
    // that hangs.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!__atomic_load_n(&gate.entered, __ATOMIC_SEQ_CST) && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    // EXPECT and not ASSERT: returning here with the thread still running would end the whole
    // program, as a joinable std::thread must not be destroyed.
    EXPECT_TRUE(__atomic_load_n(&gate.entered, __ATOMIC_SEQ_CST)) << "the third develop reached the plug-in";
    // The stop is set before the gate opens. The other way round, the develop could finish and the
    // run go on before it saw the stop.
    cancel.store(1);
    __atomic_store_n(&gate.open, 1, __ATOMIC_SEQ_CST);
    worker.join();
    EXPECT_EQ(rc, TIMELAPSE_ERR_STOPPED);
    EXPECT_EQ(test_read_file(video), "an older video");
    // Not even the part already encoded for the first photographs stays beside the old video.
    EXPECT_EQ(test_list_dir(out_), (std::vector<std::string>{"stopped.mp4"}));
    EXPECT_EQ(test_list_dir(tmp_).size(), 0u) << "no log left";
}

/* A stop that comes while the writer sends the plan's last entry to
 * ffmpeg (the whole plan queued, nothing left for the run to look at but
 * the writer's end) is a stop: no video, an earlier one of the name kept,
 * nothing left beside it. The stand-in encoder reads slowly, so frames
 * are still to go when the stop comes; one photograph makes the whole
 * plan one entry, queued before the first frame is written. */
TEST_F(TimelapseRun, AStopWhileTheLastFramesGoToFfmpegLeavesNothing)
{
    const std::string video = out_ + "/last.mp4", script = out_ + "/slow.py";
    ASSERT_TRUE(test_write_file(video, "an older video"));
    // Reads 4096 bytes and then sleeps 10 ms. 60 frames of 43200 bytes take 633 such reads, over
    // six seconds, far more than a pipe can hold back.
    ASSERT_TRUE(test_write_file(script, "#!/usr/bin/python3\nimport sys, time\n"
                                        "while sys.stdin.buffer.read(4096):\n    time.sleep(0.01)\n"));
    chmod(script.c_str(), 0755);
    run_.output = video.c_str();
    run_.ffmpeg = script.c_str();
    run_.settings.single_hold = 2.0f; /* 60 frames, six seconds of reading */
    const std::string photograph = photo("one.png", 32, 18, 0.3f);
    const char *paths[] = {photograph.c_str()};
    const int64_t times[] = {0};
    run_.paths = paths;
    run_.captured = times;
    run_.count = 1;
    std::atomic<int32_t> cancel{0}, progress{0};
    int rc = -1;
    char message[256] = "";
    // Calls the run directly, because go() keeps its progress to itself and this test has to watch
    // it from outside.
    std::thread worker([&] { rc = timelapse_run(&run_, &cancel, &progress, NULL, message, sizeof message); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (progress.load() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    // Read before the stop is set. A value between 0 and 1000 proves that frames had gone out and
    // that the video was not complete at that moment.
    const int32_t at = progress.load();
    cancel.store(1);
    worker.join();
    EXPECT_GT(at, 0) << "the first frame went to the encoder";
    EXPECT_LT(at, 1000);
    EXPECT_EQ(rc, TIMELAPSE_ERR_STOPPED) << message;
    EXPECT_EQ(test_read_file(video), "an older video");
    // slow.py is the test's own script; besides it only the old video may remain.
    EXPECT_EQ(test_list_dir(out_), (std::vector<std::string>{"last.mp4", "slow.py"}));
    EXPECT_EQ(test_list_dir(tmp_).size(), 0u) << "no log left";
}

/* Holds too short for one frame at the rate (one photograph held 0.4 s at
 * 1 fps) make no video: the run says there is nothing to write and why,
 * starts no encoder and keeps an earlier video of the name. */
TEST_F(TimelapseRun, APlanOfNoFrameWritesNothing)
{
    const std::string video = out_ + "/none.mp4";
    ASSERT_TRUE(test_write_file(video, "an older video"));
    run_.output = video.c_str();
    // The catcher creates frames.raw as soon as it starts, so the missing file below proves that
    // it never ran.
    const std::string encoder = catcher();
    run_.ffmpeg = encoder.c_str();
    run_.settings.fps = 1;
    // 0.4 s x 1 fps = 0.4 frames, which rounds to 0. The plan itself is valid but its total is 0.
    run_.settings.single_hold = 0.4f;
    LogCapture log(LOG_ERR);
    std::string message;
    EXPECT_EQ(go({photo("short.png", 32, 18, 0.3f)}, {0}, NULL, &message), TIMELAPSE_ERR_NOTHING);
    EXPECT_EQ(message, "the holds and fades are too short for one frame at 1 fps");
    EXPECT_TRUE(log.has_message("timelapse: nothing to make a timelapse of: the holds and fades are too short for "
                                "one frame at 1 fps"))
        << log.text();
    EXPECT_EQ(test_read_file(video), "an older video");
    EXPECT_FALSE(test_exists(out_ + "/frames.raw")) << "no encoder was started";
    EXPECT_EQ(test_list_dir(tmp_).size(), 0u);
}

/* ffprobe's answer for the first video stream: codec, size, rate, frames. */
struct PROBE {
    std::string codec, rate;
    int width = 0, height = 0;
    long frames = -1;
};

PROBE ffprobe(const std::string &path)
{
    PROBE p;
    // -count_frames decodes the whole stream and counts what comes out, so the number does not
    // rest on what the container's header claims.
    TOOL_RUN r = run_tool({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                           "stream=codec_name,width,height,r_frame_rate,nb_read_frames", "-of", "json", path});
    // cJSON gives null for text it cannot parse and its getters pass null on, so bad output ends
    // at the test of `s` and leaves the starting values.
    cJSON *root = cJSON_Parse(r.out.c_str());
    const cJSON *streams = cJSON_GetObjectItem(root, "streams");
    const cJSON *s = cJSON_GetArrayItem(streams, 0);
    if (s) {
        p.codec = json_text(s, "codec_name");
        p.rate = json_text(s, "r_frame_rate");
        p.width = atoi(json_text(s, "width").c_str());
        p.height = atoi(json_text(s, "height").c_str());
        p.frames = atol(json_text(s, "nb_read_frames").c_str());
    }
    // Frees the whole tree, `streams` and `s` included; the values in `p` are copies by then.
    cJSON_Delete(root);
    return p;
}

TEST_F(TimelapseRun, FfprobeReadsBackEveryCodecsVideo)
{
    char *probed = timelapse_probe_encoders(NULL);
    ASSERT_NE(probed, nullptr);
    const std::string encoders = probed;
    free(probed);
    const char *list = encoders.c_str();
    std::vector<std::string> paths;
    for (int i = 0; i < 6; i++) paths.push_back(photo("f" + std::to_string(i) + ".png", 48, 32, 0.1f + 0.1f * i));
    /* three singles, then a series of three (series_min 3) */
    std::vector<int64_t> times = {1000, 100000, 200000, 300000, 301000, 302000};
    run_.settings.series_min = 3;
    run_.settings.fps = 24;
    run_.settings.width = 128;
    run_.settings.height = 72;
    run_.settings.fade_single_single = 0.25f;
    TIMELAPSE_PLAN plan;
    // The expected count comes from the same planner the run uses, so this test checks that the
    // encoders keep the frames, not that the plan is right.
    ASSERT_EQ(timelapse_plan(times.data(), times.size(), &run_.settings, &plan), 0);
    const long total = (long)plan.total;
    EXPECT_EQ(plan.series, 1u);
    timelapse_plan_free(&plan);
    // Codec 3 stands twice because two encoders can make AV1, and both have to give a readable
    // file.
    struct {
        int codec;
        const char *encoder, *probed;
    } rows[] = {{0, "libx264", "h264"},     {1, "libx265", "hevc"}, {2, "libvpx-vp9", "vp9"},
                {3, "libsvtav1", "av1"},   {3, "libaom-av1", "av1"}, {4, "prores_ks", "prores"}};
    for (const auto &r : rows) {
        // A missing encoder is reported as a failure, but the loop goes on so that the others are
        // still tried.
        if (!strstr(list, r.encoder)) {
            ADD_FAILURE() << r.encoder << " is missing from Debian's ffmpeg";
            continue;
        }
        run_.settings.codec = r.codec;
        run_.encoder = r.encoder;
        // The name has a leading dash, a colon and a space, so the path must reach ffmpeg as one
        // unchanged argument. The extension follows the codec's container.
        std::string video = out_ + "/-odd:name " + r.encoder + "." + timelapse_codec_container(r.codec);
        run_.output = video.c_str();
        std::string message;
        ASSERT_EQ(go(paths, times, NULL, &message), 0) << r.encoder << ": " << message;
        PROBE p = ffprobe(video);
        EXPECT_EQ(p.codec, r.probed) << r.encoder;
        EXPECT_EQ(p.width, 128) << r.encoder;
        EXPECT_EQ(p.height, 72) << r.encoder;
        EXPECT_EQ(p.rate, "24/1") << r.encoder;
        // Neither a dropped nor a doubled frame is allowed, whatever the encoder does with frame
        // order or delay.
        EXPECT_EQ(p.frames, total) << r.encoder;
    }
    // Checked once after six runs, so a log left by any one of them would show.
    EXPECT_EQ(test_list_dir(tmp_).size(), 0u);
}

} // namespace
