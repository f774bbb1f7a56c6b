/* The Timelapse dialog on a real display: the summary against the planner
 * for chosen photographs with capture times, the fields' defaults and
 * ranges, the codec list from fake ffmpeg programs (one that lists no
 * encoder, one that hangs), the refusals of Create, the reports of
 * finished timelapses, and eight frames made into an H.264 video by the
 * real ffmpeg that ffprobe reads back. */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "app/app_settings.h"
#include "dialog_fixture.h"
#include "platform/platform.h"
#include "timelapse/timelapse.h"
#include "ui/ui_timelapse.h"
#include "user_input.h"

namespace {

// Handed to start() as a function pointer, so that the shared fixture can build this dialog
// without knowing it.
int build_timelapse(APP_STATE *a)
{
    return ui_timelapse_build(a);
}

/* widget ids (see ui_timelapse_widget) */
enum { LINE1 = 1, LINE2 = 2, GAP = 3, SERIES_MIN = 4, SIZE = 11, WIDTH = 12, HEIGHT = 13, RATE = 14, CODEC = 15,
       FOLDER = 18, NAME = 20, FFMPEG = 22, STATUS = 24, CREATE = 25 };

// A test here follows one path: choose() or photographs() sets the chosen pictures,
// ui_timelapse_show() opens the dialog on them, user_type(), user_pick() and user_press() work its
// widgets, and label() or app->status gives the outcome. Settings a test needs must be changed
// before the show, which fills the fields from them and asks ffmpeg for its encoders.
class TimelapseDialog : public DialogOnADisplay {
protected:
    static void SetUpTestSuite()
    {
        start("Veltrano timelapse test", build_timelapse);
        // With no display the scripts are not written and bin stays empty, so SetUp() must not get
        // as far as using it.
        if (!setup_error.empty()) return;
        bin = test_make_dir("fake-ffmpeg");
        // The quoted 'E' keeps the shell from expanding the listing. The lines copy the layout of
        // ffmpeg's own encoder list, leading space included, and the script prints them whatever
        // arguments it is given.
        script("lists", "cat <<'E'\n V....D libx264              libx264 H.264 (codec h264)\n"
                        " V....D prores_ks            Apple ProRes (codec prores)\nE\n");
        // This one runs and lists an encoder, but none the dialog has a codec for, which is a
        // different case from ffmpeg not being found.
        script("none", "echo ' V....D rawvideo             raw video'\n");
        // exec puts sleep in the shell's own process, so stopping that process ends the sleep too;
        // a child of the shell could live on and hold the output pipe open.
        script("hangs", "exec sleep 60\n");
    }
    static void TearDownTestSuite() { stop(); }
    void SetUp() override
    {
        DialogOnADisplay::SetUp();
        // A skip or a fatal failure in the base SetUp() returns from that function alone, so it
        // has to be checked here before app is used.
        if (IsSkipped() || HasFatalFailure()) return;
        timelapse_settings_defaults(&app->settings.timelapse);
        snprintf(app->settings.ffmpeg, sizeof app->settings.ffmpeg, "%s/lists", bin.c_str());
        // The limit is not part of app, so the 1 set by the test of the hung ffmpeg would
        // otherwise carry over to the tests after it.
        _ui_timelapse_set_probe_limit(0);
    }
    void TearDown() override
    {
        // The dialog is hidden while app still exists, so this comes before the base class's
        // TearDown(). After a skipped SetUp() app may be null.
        if (app) ui_timelapse_hide(app);
        DialogOnADisplay::TearDown();
    }
    static void script(const std::string &name, const std::string &body)
    {
        const std::string path = bin + "/" + name;
        test_write_file(path, "#!/bin/sh\n" + body);
        chmod(path.c_str(), 0755);
    }
    static int w(int which) { return ui_timelapse_widget(which); }
    /* n photographs, step ms apart from 1.6e12 (0: undated). */
    static void photographs(int n, int64_t step)
    {
        std::vector<std::string> paths;
        std::vector<int64_t> ms;
        for (int i = 0; i < n; i++) {
            // These are names without files behind them, which is enough for tests that count,
            // plan or look at a queued task. A test that renders has to write real pictures.
            paths.push_back("/p/f" + std::to_string(i) + ".jpg");
            ms.push_back(step ? 1600000000000 + step * i : 0);
        }
        // All of them get the one size, which the Size list later shows as "Widest photograph
        // (4000 x 3000)".
        choose(paths, ms, 4000, 3000);
    }
    // Walks the task list by index and leaves out entries whose information cannot be read.
    static int tasks_of_kind(int kind)
    {
        int n = 0;
        for (int i = 0; i < task_count(); i++) {
            TASK_INFO t;
            if (task_info_at(i, &t) == 0 && t.kind == kind) n++;
        }
        return n;
    }
    static inline std::string bin;
};

} // namespace

TEST_F(TimelapseDialog, TheSummaryCountsSinglesAndSeriesAsThePlannerDoes)
{
    struct Row {
        int photos;
        int64_t step;
        const char *series_min;
        const char *line;
    };
    // The default gap is 10000 ms. Pictures 30000 ms apart are therefore singles, while six taken
    // 1000 ms apart make one run: a series when the minimum is 5, six singles when it is 7.
    // Undated pictures stay singles even with a minimum of 2.
    const Row rows[] = {
        {2, 30000, "5", "2 photographs: 2 singles, 0 series of 0 frames in all"},
        {6, 1000, "5", "6 photographs: 0 singles, 1 series of 6 frames in all"},
        {6, 1000, "7", "6 photographs: 6 singles, 0 series of 0 frames in all"},
        {6, 0, "2", "6 photographs: 6 singles, 0 series of 0 frames in all"},
        {3, 1000, "2", "3 photographs: 0 singles, 1 series of 3 frames in all"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.line);
        photographs(r.photos, r.step);
        ui_timelapse_show(app);
        ASSERT_TRUE(ui_timelapse_is_open(app));
        // The minimum is typed after the dialog opens, so the lines must follow an edit without
        // Create being pressed.
        user_type(app->gui, w(SERIES_MIN), r.series_min);
        EXPECT_EQ(label(w(LINE1)), r.line);
        /* the second line is the planner's length at 30 fps, 1080p */
        TIMELAPSE_SETTINGS s;
        timelapse_settings_defaults(&s);
        s.series_min = atoi(r.series_min);
        std::vector<int64_t> times;
        // These must be the same times photographs() gave the dialog, or the two plans would not
        // be comparable.
        for (int i = 0; i < r.photos; i++) times.push_back(r.step ? 1600000000000 + r.step * i : 0);
        TIMELAPSE_PLAN plan;
        ASSERT_EQ(timelapse_plan(times.data(), times.size(), &s, &plan), 0);
        // Adding half of 30 before dividing rounds to the nearest second: 44 frames give 59 / 30 =
        // 1 and 45 give 60 / 30 = 2.
        const long secs = (long)((plan.total + 15) / 30);
        timelapse_plan_free(&plan);
        char two[96];
        snprintf(two, sizeof two, "The video: %ld min %02ld s, 1920 x 1080", secs / 60, secs % 60);
        EXPECT_EQ(label(w(LINE2)), two);
        ui_timelapse_hide(app);
    }
}

TEST_F(TimelapseDialog, AnEmptiedGapMeansTheDefaultAndCustomSizesAreMadeEven)
{
    // A gap of 500 ms is shorter than the 1000 ms between the pictures, so they start as six
    // singles. Emptying the field has to change the count, which tells the default apart from the
    // old value.
    app->settings.timelapse.gap_ms = 500;
    photographs(6, 1000);
    ui_timelapse_show(app);
    EXPECT_STREQ(q_gui_textarea_get_text(app->gui, w(GAP)), "500");
    EXPECT_EQ(label(w(LINE1)), "6 photographs: 6 singles, 0 series of 0 frames in all");
    user_type(app->gui, w(GAP), "");
    EXPECT_EQ(label(w(LINE1)), "6 photographs: 0 singles, 1 series of 6 frames in all")
        << "an empty gap is 10000 ms, not the previous value";

    EXPECT_FALSE(q_gui_widget_is_enabled(app->gui, w(WIDTH)));
    EXPECT_STREQ(q_gui_combobox_get_item_text(app->gui, w(SIZE), 0), "Widest photograph (4000 x 3000)");
    EXPECT_STREQ(q_gui_combobox_get_item_text(app->gui, w(SIZE), 7), "Custom");
    user_pick(app->gui, w(SIZE), 7);
    EXPECT_TRUE(q_gui_widget_is_enabled(app->gui, w(WIDTH)));
    EXPECT_TRUE(q_gui_widget_is_enabled(app->gui, w(HEIGHT)));
    // An odd width goes down to the even number below it, 1921 to 1920, and the height stays at
    // 1080.
    user_type(app->gui, w(WIDTH), "1921");
    EXPECT_NE(label(w(LINE2)).find(", 1920 x 1080"), std::string::npos) << label(w(LINE2));

    const std::string out = test_make_dir("tl-custom");
    user_type(app->gui, w(FOLDER), out.c_str());
    user_press(app->gui, w(CREATE));
    EXPECT_STREQ(app->status, "making the timelapse in the background...");
    EXPECT_FALSE(ui_timelapse_is_open(app));
    ASSERT_EQ(tasks_of_kind(TASK_TIMELAPSE), 1);
    TASK_INFO t;
    ASSERT_EQ(task_info_at(0, &t), 0);
    EXPECT_STREQ(t.title, "timelapse.mp4");
    // The test does not wait for a video, since the photographs do not exist. It looks up the
    // batch by the task's id and checks the size and encoder the job was given.
    const JOB_BATCH *batch = jobs_batch_of(t.id);
    ASSERT_NE(batch, nullptr);
    EXPECT_EQ(batch->timelapse.width, 1920);
    EXPECT_EQ(batch->timelapse.height, 1080);
    EXPECT_STREQ(batch->tl_encoder, "libx264");
    // The settings now hold what the dialog used: the emptied gap is stored as 10000 in place of
    // 500, and the size as its index in the list, 7 for Custom.
    EXPECT_EQ(app->settings.timelapse.gap_ms, 10000);
    EXPECT_EQ(app->settings.timelapse.size, 7);
}

TEST_F(TimelapseDialog, AnFfmpegWithoutKnownEncodersOffersNoCodecAndAHungOneIsStopped)
{
    photographs(2, 30000);
    snprintf(app->settings.ffmpeg, sizeof app->settings.ffmpeg, "%s/none", bin.c_str());
    ui_timelapse_show(app);
    // The list is not left empty: its single item gives the reason, and Create is disabled.
    ASSERT_EQ(q_gui_combobox_get_count(app->gui, w(CODEC)), 1);
    EXPECT_STREQ(q_gui_combobox_get_item_text(app->gui, w(CODEC), 0), "no codec this ffmpeg can write");
    EXPECT_FALSE(q_gui_widget_is_enabled(app->gui, w(CREATE)));
    ui_timelapse_hide(app);

    _ui_timelapse_set_probe_limit(1);
    snprintf(app->settings.ffmpeg, sizeof app->settings.ffmpeg, "%s/hangs", bin.c_str());
    const double t0 = al_get_time();
    ui_timelapse_show(app);
    // The script would sleep for 60 seconds, so returning in under 10 shows that the probe was cut
    // short. The margin leaves room for a slow machine.
    EXPECT_LT(al_get_time() - t0, 10) << "the listing has a time limit";
    EXPECT_STREQ(q_gui_combobox_get_item_text(app->gui, w(CODEC), 0), "ffmpeg not found");
    EXPECT_EQ(label(w(STATUS)), "ffmpeg was not found: install it, or say where it is, below.");
    // A probe that timed out is reported like a missing ffmpeg. Pressing Create then changes the
    // status to the wording without "below" and queues no task.
    user_press(app->gui, w(CREATE));
    EXPECT_EQ(label(w(STATUS)), "ffmpeg was not found: install it, or say where it is.");
    EXPECT_EQ(task_count(), 0);
}

TEST_F(TimelapseDialog, CreateRefusesUnsafeNamesAndAsksBeforeReplacingAVideo)
{
    const std::string out = test_make_dir("tl-refusals");
    photographs(2, 30000);
    ui_timelapse_show(app);
    user_type(app->gui, w(FOLDER), out.c_str());
    // The names break the rules in different ways: "..hidden" has the two dots without a slash,
    // "two\tparts" holds a control character, and "-y" on a command line would be ffmpeg's option
    // to overwrite without asking.
    for (const char *name : {"../up", "a/b", "-y", "two\tparts", "..hidden"}) {
        SCOPED_TRACE(name);
        user_type(app->gui, w(NAME), name);
        user_press(app->gui, w(CREATE));
        EXPECT_EQ(label(w(STATUS)),
                  "That name cannot be used: no slash, no \"..\", no leading \"-\" and no control character.");
        EXPECT_EQ(task_count(), 0);
    }
    user_type(app->gui, w(FOLDER), (out + "/missing").c_str());
    // The name is made valid first, so that the refusal can come from the folder alone.
    user_type(app->gui, w(NAME), "clip");
    user_press(app->gui, w(CREATE));
    EXPECT_EQ(label(w(STATUS)), "That folder does not exist.");

    // The field holds "clip" without an extension. The file must carry the .mp4 of the chosen
    // codec for the dialog to find it in the way.
    ASSERT_TRUE(test_write_file(out + "/clip.mp4", "old"));
    user_type(app->gui, w(FOLDER), out.c_str());
    user_press(app->gui, w(CREATE));
    ASSERT_TRUE(ui_confirm_is_open(app));
    EXPECT_EQ(label(ui_confirm_line_label(0)), "Replace clip.mp4?");
    EXPECT_EQ(label(ui_confirm_line_label(1)), "A video of that name is already in the folder.");
    // Closing the question without confirming counts as a no: no task starts, the dialog stays
    // open for another name and the old file keeps its bytes.
    ui_confirm_hide(app);
    EXPECT_EQ(task_count(), 0);
    EXPECT_TRUE(ui_timelapse_is_open(app));
    EXPECT_EQ(test_read_file(out + "/clip.mp4"), "old");
}

TEST_F(TimelapseDialog, OneChosenPhotographIsNoTimelapse)
{
    photographs(1, 0);
    ui_timelapse_show(app);
    EXPECT_FALSE(ui_timelapse_is_open(app));
    // The dialog did not open, so the reason goes to the program's status instead of the dialog's
    // own line.
    EXPECT_STREQ(app->status, "select the photographs of the timelapse first, two or more");
}

TEST_F(TimelapseDialog, FinishedTimelapsesAreReported)
{
    struct Row {
        int ok, code, previews;
        const char *message, *status, *notice;
    };
    // A null notice means the log must hold no "told:" line, as for a plain success or a stopped
    // run. A success that fell back on previews and a failed encoding are both told as well as
    // shown in the status.
    const Row rows[] = {
        {1, 0, 0, "", "timelapse written to /v/t.mp4", nullptr},
        {1, 0, 2, "",
         "timelapse written to /v/t.mp4; 2 photograph(s) could not be rendered and came from their previews (see "
         "the log)",
         "told: The timelapse is written, with previews in it; 2 photograph(s) could not be rendered and came from "
         "their previews."},
        {0, TIMELAPSE_ERR_STOPPED, 0, "", "the timelapse was stopped", nullptr},
        {0, TIMELAPSE_ERR_ENCODE, 0, "Unknown encoder 'libx264'",
         "the timelapse could not be written: ffmpeg could not encode the video: Unknown encoder 'libx264'",
         "told: No timelapse was written; ffmpeg could not encode the video: Unknown encoder 'libx264'"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.status);
        // Made anew for each row, so a notice from the row before cannot satisfy or spoil this
        // one's check.
        LogCapture log;
        JOB_RESULT *res = _jobs_result_new();
        res->kind = JOB_TIMELAPSE;
        res->ok = r.ok;
        res->timelapse_code = r.code;
        res->timelapse_previews = r.previews;
        snprintf(res->text, sizeof res->text, "/v/t.mp4");
        snprintf(res->timelapse_message, sizeof res->timelapse_message, "%s", r.message);
        // A return of 1 means the result was one for this dialog. The result still belongs to the
        // caller, which frees it on the next line.
        EXPECT_EQ(ui_timelapse_handle_job(app, res), 1);
        jobs_result_free(&res);
        EXPECT_STREQ(app->status, r.status);
        if (r.notice) EXPECT_TRUE(log.has_message(r.notice)) << log.text();
        else EXPECT_EQ(log.text().find("told:"), std::string::npos);
        ui_confirm_hide(app);
    }
}

TEST_F(TimelapseDialog, EightFramesBecomeAnH264VideoThatFfprobeReadsBack)
{
    app->settings.ffmpeg[0] = '\0'; /* the installed ffmpeg */
    const std::string dir = test_make_dir("tl-frames"), out = test_make_dir("tl-video");
    std::vector<std::string> paths;
    std::vector<int64_t> ms;
    for (int i = 0; i < 8; i++) {
        ALLEGRO_BITMAP *b = al_create_bitmap(160, 120);
        ASSERT_NE(b, nullptr);
        al_set_target_bitmap(b);
        // Each frame gets its own colour. Over eight frames red runs from 0 to 210 and green from
        // 200 down to 60; from a tenth frame on, 30 * i would no longer fit in a byte.
        al_clear_to_color(al_map_rgb(30 * i, 200 - 20 * i, 90));
        const std::string p = dir + "/F1-" + std::to_string(i) + ".png";
        ASSERT_TRUE(al_save_bitmap(p.c_str(), b));
        al_destroy_bitmap(b);
        paths.push_back(p);
        ms.push_back(1600000000000 + 1000 * i);
    }
    // Drawing was aimed at the frames' bitmaps, which are now destroyed, so it is turned back to
    // the window before the dialog is drawn.
    al_set_target_backbuffer(display);
    choose(paths, ms, 160, 120);
    ui_timelapse_show(app);
    ASSERT_TRUE(ui_timelapse_is_open(app));
    ASSERT_GT(q_gui_combobox_get_count(app->gui, w(CODEC)), 0);
    ASSERT_STREQ(q_gui_combobox_get_item_text(app->gui, w(CODEC), 0), "H.264 (.mp4)");
    user_pick(app->gui, w(SIZE), 7);
    user_type(app->gui, w(WIDTH), "320");
    user_type(app->gui, w(HEIGHT), "240");
    user_pick(app->gui, w(RATE), 0); /* 24 fps */
    user_type(app->gui, w(3 + 3), "0.5"); /* each series frame for half a second */
    user_type(app->gui, w(FOLDER), out.c_str());
    user_type(app->gui, w(NAME), "eight");
    EXPECT_EQ(label(w(LINE1)), "8 photographs: 0 singles, 1 series of 8 frames in all");
    const std::string summary = label(w(LINE2));
    long minutes = -1, seconds = -1;
    int vw = 0, vh = 0;
    // All four numbers must be read before they are used below. %ld reads the zero-padded seconds
    // as decimal, so "08" is 8.
    ASSERT_EQ(sscanf(summary.c_str(), "The video: %ld min %ld s, %d x %d", &minutes, &seconds, &vw, &vh), 4)
        << summary;
    EXPECT_EQ(vw, 320);
    EXPECT_EQ(vh, 240);
    user_press(app->gui, w(CREATE));
    ASSERT_STREQ(app->status, "making the timelapse in the background...");
    // Waits for the status to stop saying "making", which a failure does as well as a success. The
    // exact text is checked afterwards.
    ASSERT_TRUE(pump_until([] { return strncmp(app->status, "making", 6) != 0; }, 240)) << app->status;
    const std::string video = out + "/eight.mp4";
    EXPECT_EQ(std::string(app->status), "timelapse written to " + video);

    std::string probe;
    // -count_frames makes ffprobe decode the stream and count what it gets, so nb_read_frames does
    // not rest on the file's header. The duration is asked of the format alone, so "duration="
    // appears once in the output.
    ASSERT_EQ(display_run({"/usr/bin/ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                           "-show_entries", "stream=codec_name,width,height,nb_read_frames:format=duration", "-of",
                           "default=noprint_wrappers=1", video},
                          &probe),
              0)
        << probe;
    EXPECT_NE(probe.find("codec_name=h264"), std::string::npos) << probe;
    EXPECT_NE(probe.find("width=320"), std::string::npos) << probe;
    EXPECT_NE(probe.find("height=240"), std::string::npos) << probe;
    // Create stored the dialog's choices in the settings, so planning the same times with them
    // must give the number of frames in the video.
    TIMELAPSE_SETTINGS s = app->settings.timelapse;
    TIMELAPSE_PLAN plan;
    ASSERT_EQ(timelapse_plan(ms.data(), ms.size(), &s, &plan), 0);
    EXPECT_NE(probe.find("nb_read_frames=" + std::to_string(plan.total)), std::string::npos)
        << probe << " against " << plan.total << " frames planned";
    timelapse_plan_free(&plan);
    const size_t at = probe.find("duration=");
    ASSERT_NE(at, std::string::npos) << probe;
    // The 9 skips the length of "duration=". The value is rounded because the summary gives whole
    // seconds.
    const double duration = atof(probe.c_str() + at + 9);
    EXPECT_EQ(std::lround(duration), minutes * 60 + seconds) << probe << " against " << summary;
}

TEST_F(TimelapseDialog, BrowseStartsInTheFieldsFolderAndPutsTheChosenOneThere)
{
    const std::string out = test_make_dir("tl-browse");
    photographs(2, 30000);
    ui_timelapse_show(app);
    user_type(app->gui, w(FOLDER), "/tmp");
    _platform_chooser_reset();
    // The answer has to be waiting before the button is pressed, because the chooser is asked
    // during the press.
    _platform_chooser_answer(1, out.c_str());
    // Widget 19 is the button belonging to the folder field, 18; further down, 23 does the same
    // for the ffmpeg field, 22.
    user_press(app->gui, w(19));
    PLATFORM_CHOOSER_ASK ask;
    ASSERT_EQ(platform_chooser_last(&ask), 0);
    EXPECT_EQ(ask.mode, PLATFORM_CHOOSE_FOLDER);
    EXPECT_STREQ(ask.title, "Put the timelapse in");
    EXPECT_STREQ(ask.start, "/tmp");
    EXPECT_STREQ(q_gui_textarea_get_text(app->gui, w(FOLDER)), out.c_str());

    _platform_chooser_answer(0, "");
    user_press(app->gui, w(23));
    EXPECT_STREQ(q_gui_textarea_get_text(app->gui, w(FFMPEG)), app->settings.ffmpeg) << "cancelling changes nothing";
    LogCapture log;
    // An unavailable chooser is kept apart from a cancelled one: cancelling leaves the field as it
    // was, while this also sets the status and writes to the log.
    _platform_chooser_answer(PLATFORM_CHOOSER_UNAVAILABLE, "");
    user_press(app->gui, w(23));
    EXPECT_STREQ(app->status, "the file chooser is unavailable on this system");
    EXPECT_TRUE(log.has_message("cannot create the file chooser")) << log.text();
    // The prepared answer lives outside the fixture's app, so it is cleared here to keep it from
    // the next test.
    _platform_chooser_reset();
}
