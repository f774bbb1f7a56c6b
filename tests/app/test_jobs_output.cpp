/* Batch output jobs through the real export worker: an export written and
 * read back by exiftool, an export stopped through its cancel word, an
 * HDR merge without options on two small DNG frames (tiffinfo reads the
 * result), an image stack of one video through ffmpeg, a stopped stack, a
 * timelapse with a frame that had to be replaced, a web gallery and a
 * contact sheet. */
#include <cstring>

#include "dng_writer.h"
#include "export/export.h"
#include "hdr/hdr.h"
#include "job_bodies.h"
#include "sidecar/sidecar.h"
#include "stack/stack.h"
#include "timelapse/timelapse.h"

namespace {

// Runs exports, merges, stacks, timelapses, galleries and sheets and has the files they write read
// by exiftool, tiffinfo or ffprobe, so that the writer is not checked by its own reader. A batch
// comes first, from open_export where export settings are needed and from jobs_batch_open for HDR
// and stacks. A prepare call then hands over frames and options and a submit queues the job; a
// single export goes without the prepare. The answer holds a code of its kind, and ok is 1 only
// where that code is 0.
class OutputJobs : public JobBodies {
protected:
    // An open batch works with the addresses of these words, so a later change to cancel reaches
    // it without opening it again.
    int cancel = 0, progress = 0;
    /* An export batch for task into folder with format. */
    void open_export(int task, const std::string &folder, uint32_t format = EXPORT_FORMAT_JPEG)
    {
        EXPORT_SETTINGS settings;
        export_settings_defaults(&settings);
        settings.format = format;
        snprintf(settings.folder, sizeof settings.folder, "%s", folder.c_str());
        ASSERT_EQ(jobs_export_open(task, &settings, &cancel), 0);
        // Comes after the open, which makes the batch that this task number refers to.
        jobs_batch_set_progress(task, &progress);
    }
};

TEST_F(OutputJobs, AnExportWritesTheFileOrStopsQuietlyWithCode5)
{
    LogCapture &log = capture(LOG_ERR); /* before the pools: the logger takes no lock */
    start();
    std::string png = make_picture("export me.png", 120, 90);
    std::string out = test_make_dir("exported");
    open_export(41, out);

    ASSERT_EQ(jobs_export_submit(41, png.c_str(), nullptr, 1, 1, -1, 0), 0);
    {
        ResultHold r(next_of(JOB_EXPORT));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->task, 41);
        EXPECT_EQ(r->code, 0);
        EXPECT_EQ(r->ok, 1);
        // rfind from position 0 can match only at the very start, so this says that the path
        // begins with the output folder.
        ASSERT_EQ(std::string(r->text).rfind(out + "/", 0), 0u) << r->text;
        // With -s3 exiftool prints bare values, one on each line.
        EXPECT_EQ(run_text("exiftool -s3 -FileType -ImageSize '" + std::string(r->text) + "'"), "JPEG\n120x90\n");
    }
    // Stored atomically because the worker reads the word from another thread. The batch stays the
    // same; only the word changes.
    __atomic_store_n(&cancel, 1, __ATOMIC_RELEASE);
    ASSERT_EQ(jobs_export_submit(41, png.c_str(), nullptr, 2, 2, -1, 0), 0);
    ResultHold r(next_of(JOB_EXPORT));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, 5);
    EXPECT_EQ(r->ok, 0);
    // Has to be checked before the broken file below, whose own line begins with these words.
    EXPECT_EQ(log.text().find("export of"), std::string::npos) << log.text();

    /* a photograph that cannot be read is logged with the code's text */
    __atomic_store_n(&cancel, 0, __ATOMIC_RELEASE);
    std::string bad = test_make_dir("bad-export") + "/bad.jpg";
    ASSERT_TRUE(test_write_file(bad, "broken"));
    ASSERT_EQ(jobs_export_submit(41, bad.c_str(), nullptr, 3, 3, -1, 0), 0);
    ResultHold b(next_of(JOB_EXPORT));
    ASSERT_TRUE(b);
    // Code 2 stands for a photograph that cannot be read; unlike the stop with code 5, it is
    // logged.
    EXPECT_EQ(b->code, 2);
    EXPECT_TRUE(log.has_message("export of " + bad + ": " + export_strerror(2))) << log.text();
}

TEST_F(OutputJobs, AnItemWithoutAnEditExportsThePhotographsStoredEdit)
{
    start();
    std::string png = make_picture("stored.png", 120, 90);
    EDIT_PARAMS stored;
    memset(&stored, 0, sizeof stored);
    // The crop is in fractions of the photograph: half of 120x90 gives the 60x45 expected below.
    stored.crop = {0.25f, 0.25f, 0.5f, 0.5f};
    ASSERT_EQ(sidecar_write_edit(png.c_str(), &stored), 0);
    EDIT_PARAMS given;
    memset(&given, 0, sizeof given);
    open_export(40, test_make_dir("stored-out"));
    struct {
        // A null edit makes the export read the one stored beside the photograph. An edit that is
        // given is used instead, even when it is all zero, and then the picture comes out whole at
        // 120x90.
        const EDIT_PARAMS *edit;
        const char *size;
    } cases[] = {{nullptr, "60x45\n"}, {&given, "120x90\n"}};
    int number = 0;
    for (auto &c : cases) {
        ASSERT_EQ(jobs_export_submit(40, png.c_str(), c.edit, ++number, 2, -1, 0), 0);
        ResultHold r(next_of(JOB_EXPORT));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->code, 0) << export_strerror(r->code);
        EXPECT_EQ(run_text("exiftool -s3 -ImageSize '" + std::string(r->text) + "'"), c.size) << r->text;
    }
}

TEST_F(OutputJobs, AnHdrTaskWithoutOptionsMergesWithTheDefaults)
{
    LogCapture &log = capture(LOG_ERR); /* before the pools: the logger takes no lock */
    start();
    std::string dir = test_make_dir("hdr-frames");
    /* one scene two stops apart: a smooth ramp, unclipped in both */
    TEST_DNG dark, bright;
    dark.width = bright.width = 128;
    dark.height = bright.height = 96;
    // 500 against 125 is a factor of 4, which is two stops; the pixels of the dark frame are
    // divided by the same 4.
    dark.exposure[1] = 500;
    bright.exposure[1] = 125;
    for (uint32_t y = 0; y < 96; y++)
        for (uint32_t x = 0; x < 128; x++) {
            // A ramp with a fine texture in steps of 8. It runs from 40 at the first pixel to 40 +
            // 762 + 475 + 128 = 1405 at the last, so the bright frame ends at 1661 and the dark
            // one at 256 + 351 = 607.
            const uint32_t scene = 40 + x * 6 + y * 5 + ((x * 7 + y * 13) % 17) * 8;
            bright.pixels.push_back((uint16_t)(256 + scene));
            // The 256 is added after the division, so only the part that comes from the scene is
            // scaled.
            dark.pixels.push_back((uint16_t)(256 + scene / 4));
        }
    ASSERT_TRUE(test_dng_write(dir + "/a.dng", dark));
    ASSERT_TRUE(test_dng_write(dir + "/b.dng", bright));
    std::string a = dir + "/a.dng", b = dir + "/b.dng";
    const char *frames[2] = {a.c_str(), b.c_str()};
    ASSERT_EQ(jobs_batch_open(42, &cancel), 0);
    ASSERT_EQ(jobs_hdr_prepare(42, frames, 2, nullptr), 0);
    // Null options leave has_hdr at 0, which is the state this test is about: the merge has to
    // fall back on its defaults.
    ASSERT_EQ(jobs_batch_of(42)->has_hdr, 0);

    ASSERT_EQ(jobs_hdr_submit(42), 0);
    ResultHold r(next_of(JOB_HDR, 120));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->frame_count, 2u);
    EXPECT_EQ(r->hdr_code, 0) << hdr_merge_strerror(r->hdr_code) << "\n" << log.text();
    EXPECT_EQ(r->ok, 1);
    EXPECT_NE(std::string(r->text).find("-hdr"), std::string::npos) << r->text;
    // Messages that tiffinfo writes to its error output are taken along, so they show when the
    // check fails.
    std::string info = run_text("tiffinfo '" + std::string(r->text) + "' 2>&1");
    EXPECT_NE(info.find("Image Width: 128 Image Length: 96"), std::string::npos) << info;

    /* a bracket that cannot be read: the code's text is logged */
    std::string junk = dir + "/junk.dng";
    ASSERT_TRUE(test_write_file(junk, "junk"));
    // The first frame can be read; one broken frame is enough to fail the whole bracket.
    const char *bad[2] = {a.c_str(), junk.c_str()};
    ASSERT_EQ(jobs_batch_open(43, &cancel), 0);
    ASSERT_EQ(jobs_hdr_prepare(43, bad, 2, nullptr), 0);
    ASSERT_EQ(jobs_hdr_submit(43), 0);
    ResultHold e(next_of(JOB_HDR, 60));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->hdr_code, 2);
    EXPECT_TRUE(log.has_message(std::string("hdr: ") + hdr_merge_strerror(2))) << log.text();
}

TEST_F(OutputJobs, AStackOfOneVideoGoesToTheFramesFileRunnerAndAStoppedStackIsLogged)
{
    LogCapture &log = capture(LOG_ERR); /* before the pools: the logger takes no lock */
    start();
    std::string dir = test_make_dir("stack-video");
    std::string video = dir + "/clip.mp4";
    ASSERT_EQ(std::system(("ffmpeg -loglevel error -f lavfi -i testsrc=size=64x48:rate=5 -frames:v 4 "
                           "-pix_fmt yuv420p '" + video + "'").c_str()),
              0);
    const char *one[1] = {video.c_str()};
    STACK_OPTIONS options;
    stack_options_defaults(&options);
    options.mode = 0;
    options.align = 0;
    ASSERT_EQ(jobs_batch_open(44, &cancel), 0);
    ASSERT_EQ(jobs_stack_prepare(44, one, 1, &options, "ffmpeg", nullptr), 0);
    ASSERT_EQ(jobs_stack_submit(44), 0);
    /* the job answers as the frames-file runner does when called with the
     * same video and program */
    char direct_out[1024] = "";
    size_t direct_used = 0;
    // Gives the expected code and number of frames from a direct call in this thread, so the
    // comparison holds for whatever the installed ffmpeg makes of the clip. The picture itself is
    // looked at only when that call succeeded.
    const int direct = stack_run_frames_file(video.c_str(), "ffmpeg", 2, &options, nullptr, nullptr, nullptr,
                                             &direct_used, direct_out, sizeof direct_out);
    {
        ResultHold r(next_of(JOB_STACK, 120));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->stack_code, direct) << stack_strerror(r->stack_code);
        EXPECT_EQ(r->ok, direct == 0);
        EXPECT_EQ(r->stack_count, 1u);
        EXPECT_EQ(r->stack_mode, 0);
        EXPECT_EQ(r->stack_used, direct_used);
        if (direct == 0) {
            std::string info = run_text("tiffinfo '" + std::string(r->text) + "' 2>&1");
            EXPECT_NE(info.find("Image Width: 64 Image Length: 48"), std::string::npos) << info;
        }
    }
    /* several files, stopped */
    std::string f1 = make_picture("s1.png", 64, 48), f2 = make_picture("s2.png", 64, 48);
    const char *two[2] = {f1.c_str(), f2.c_str()};
    // This batch has its own word, set before the submit, so the job is stopped from the start and
    // the fixture's cancel stays 0.
    int stop = 1;
    ASSERT_EQ(jobs_batch_open(46, &stop), 0);
    ASSERT_EQ(jobs_stack_prepare(46, two, 2, &options, "", nullptr), 0);

    ASSERT_EQ(jobs_stack_submit(46), 0);
    ResultHold r(next_of(JOB_STACK, 60));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->stack_code, 6);
    EXPECT_EQ(r->stack_count, 2u);
    // A stopped stack does leave a line in the log, unlike a stopped export.
    EXPECT_TRUE(log.has_message(std::string("stack: ") + stack_strerror(6))) << log.text();
}

TEST_F(OutputJobs, ATimelapseWritesItsVideoAndCountsTheFramesItHadToReplace)
{
    start();
    std::string good = make_picture("t1.png", 64, 48);
    std::string bad = test_make_dir("tl-bad") + "/t2.jpg";
    ASSERT_TRUE(test_write_file(bad, "not a photograph"));
    const char *frames[2] = {good.c_str(), bad.c_str()};
    const int64_t captured[2] = {1000, 2000};
    TIMELAPSE_SETTINGS settings;
    timelapse_settings_defaults(&settings);
    settings.width = 64;
    settings.height = 48;
    settings.fps = 5;
    settings.draft = 0;
    std::string video = test_make_dir("tl-out") + "/lapse.mp4";
    // The batch needs a folder in its settings, but the video goes to the path that the submit
    // names.
    open_export(47, test_home());
    ASSERT_EQ(jobs_timelapse_prepare(47, frames, captured, 2, &settings, "", "mpeg4"), 0);
    // The refused call must leave the first one's frames in place, since the submit below still
    // runs on them.
    EXPECT_EQ(jobs_timelapse_prepare(47, frames, captured, 2, &settings, "", "mpeg4"), -1) << "a filled slot";
    ASSERT_EQ(jobs_timelapse_submit(47, video.c_str()), 0);
    ResultHold r(next_of(JOB_TIMELAPSE, 120));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->timelapse_code, 0) << timelapse_strerror(r->timelapse_code) << ": " << r->timelapse_message;
    EXPECT_EQ(r->ok, 1);
    EXPECT_STREQ(r->text, video.c_str());
    // Counts the one frame, t2.jpg, that could not be developed. Replacing it does not fail the
    // job: the code is 0 and ok is 1.
    EXPECT_EQ(r->timelapse_previews, 1);
    EXPECT_EQ(run_text("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 '" +
                       video + "'"),
              "64,48\n");
}

TEST_F(OutputJobs, AGalleryAndAContactSheetAreWrittenWhereAsked)
{
    start();
    // One picture is wide and the other upright, so the gallery has to cope with both shapes.
    std::string a = make_picture("g1.png", 80, 60), b = make_picture("g2.png", 60, 80);
    const char *paths[2] = {a.c_str(), b.c_str()};
    std::string folder = test_make_dir("gallery");
    open_export(48, folder);
    ASSERT_EQ(jobs_gallery_prepare(48, paths, 2, nullptr), 0);
    ASSERT_EQ(jobs_gallery_submit(48, folder.c_str()), 0);
    {
        ResultHold r(next_of(JOB_GALLERY, 60));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->code, 0) << export_strerror(r->code);
        EXPECT_STREQ(r->text, folder.c_str());
        std::string page = test_read_file(folder + "/index.html");
        EXPECT_NE(page.find("<html"), std::string::npos);
    }
    /* the sheet is made of embedded previews: the camera JPEG has one */
    std::string camera = shared_copy("jpeg/nikon-d90.jpg", "sheet-photos");
    const char *photos[2] = {camera.c_str(), a.c_str()};
    std::string sheet = test_make_dir("sheet") + "/sheet.png";
    // The sheet takes its format from the batch settings, so PNG is asked for here as well as in
    // the file's name.
    open_export(49, test_home(), EXPORT_FORMAT_PNG);
    ASSERT_EQ(jobs_sheet_prepare(49, photos, 2, nullptr, nullptr), 0);
    ASSERT_EQ(jobs_sheet_submit(49, sheet.c_str()), 0);
    ResultHold r(next_of(JOB_SHEET, 60));
    ASSERT_TRUE(r);
    EXPECT_STREQ(r->text, sheet.c_str());
    EXPECT_EQ(r->code, 0) << export_strerror(r->code);
    EXPECT_EQ(r->ok, 1);
    // exiftool goes by the content of the file, so a JPEG under a .png name would not pass.
    EXPECT_EQ(run_text("exiftool -s3 -FileType '" + sheet + "'"), "PNG\n");
}

} // namespace
