/* The Merge to HDR dialog and the browser's HDR merges on a real display.
 * Most tests hand the dialog a recording queue and starter, so that what
 * each change asks the worker for is seen exactly; one merges a real
 * bracket (two copies of one CRW) through the job pools and the task list,
 * with Merge clicked by xdotool, and reads the TIFF back with tiffinfo. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "app/app_settings.h"
#include "dialog_fixture.h"
#include "hdr/hdr.h"
#include "pipe/pipe_image.h"
#include "ui/ui_hdr.h"
#include "user_input.h"

namespace {

// The one real photograph here, read by the last test, which writes its bytes out twice as a
// bracket. The /photos and /p paths of the other tests are names that no test writes to disk.
const std::string CRW = std::string(VELT_SHARED_DATA_DIR) + "/raw/canon-powershot-s40.crw";

// One call as a recorder saw it. The paths are copied into strings, so a record stays readable
// whatever the caller does with its arrays afterwards.
struct Queued {
    std::vector<std::string> paths;
    HDR_OPTIONS options;
    // The number that a result has to carry in its serial to count as the answer to this call. A
    // record made by record_start holds 0, as a merge is started without one.
    unsigned request;
};
// In call order, so back() is the newest request. The call made on closing the dialog is recorded
// here too, as one with no paths.
std::vector<Queued> queued;
std::vector<Queued> started;
// What record_submit returns. The call is recorded whatever the value; -1 lets a test see how the
// dialog reports a preview that could not be queued.
int submit_answer = 0;

// Takes the place of the worker's queue. No job runs, so a result reaches the dialog when a test
// builds one with preview() and hands it over through take(). Options may be null here; the
// defaults then fill the record, which would otherwise hold unset values.
int record_submit(const char *const *paths, size_t count, const HDR_OPTIONS *options, unsigned request)
{
    Queued q;
    for (size_t i = 0; i < count; i++) q.paths.push_back(paths[i]);
    if (options) q.options = *options;
    else hdr_options_defaults(&q.options);
    q.request = request;
    queued.push_back(q);
    return submit_answer;
}

// Notes the merge and answers 0, so the dialog goes on as after a merge that has started: it
// closes and keeps its options in the settings. No file is written.
int record_start(APP_STATE *, const char *const *paths, size_t count, const HDR_OPTIONS *options)
{
    Queued q;
    for (size_t i = 0; i < count; i++) q.paths.push_back(paths[i]);
    q.options = *options;
    q.request = 0;
    started.push_back(q);
    return 0;
}

int build_hdr(APP_STATE *a)
{
    return ui_hdr_build(a);
}

/* ids of the dialog's option widgets (see ui_hdr_widget) */
enum { REFERENCE = 6, ALIGN = 8, TURN = 9, DEGHOST = 10, GHOST = 11, SPREAD = 12, SHOW_GHOST = 13, TONE = 15,
       COMPRESSION = 16, DETAIL = 17, WHITE = 18, RESULT_EDIT = 23 };

// The window and the dialog are built once for the suite and shared by its tests, so whatever a
// test may leave behind, the hooks, the records and the remembered options, is put back around
// each one.
class HdrDialog : public DialogOnADisplay {
protected:
    static void SetUpTestSuite() { start("Veltrano HDR test", build_hdr); }
    static void TearDownTestSuite() { stop(); }
    void SetUp() override
    {
        DialogOnADisplay::SetUp();
        // The base class may have skipped or failed the test, and app need not be usable then;
        // TearDown checks app for the same reason.
        if (IsSkipped() || HasFatalFailure()) return;
        // The records are globals that outlive a test, while the tests count from an empty list:
        // after open3() exactly one request is expected.
        queued.clear();
        started.clear();
        submit_answer = 0;
        // Both hooks have to be in place before a test opens the dialog, since opening asks for a
        // preview at once.
        _ui_hdr_set_submit(record_submit);
        _ui_hdr_set_starter(record_start);
        // A merge sets hdr_present to 1 and stores its options, which would then fill the dialog
        // of the next test. With 0 the dialog starts from defaults, taking the demosaic from the
        // export setting, hence the 1 expected in the first request.
        app->settings.hdr_present = 0;
        app->settings.demosaic_export = 1;
    }
    void TearDown() override
    {
        // Closing an open dialog submits a request without frames. It is hidden while the recorder
        // is still set, so that this request does not go to the real queue that nullptr brings
        // back.
        if (app) ui_hdr_hide(app);
        _ui_hdr_set_submit(nullptr);
        _ui_hdr_set_starter(nullptr);
        DialogOnADisplay::TearDown();
    }
    // Besides the named ids the tests use plain numbers: 1 is the preview area, 2 the message
    // line, 3 Merge, 100 + i the tick box of frame i and 200 + i the line about it, with i counted
    // from 0.
    static int w(int which) { return ui_hdr_widget(which); }
    // A failed ASSERT leaves this helper and not the test that called it, so after a failed open
    // the test runs on with the failure already recorded.
    static void open3()
    {
        const char *p[3] = {"/photos/b-1.crw", "/photos/b-2.crw", "/photos/b-3.crw"};
        ASSERT_EQ(ui_hdr_open(app, p, 3), 0);
        ASSERT_TRUE(ui_hdr_is_open(app));
    }
    /* A preview result of the request: a w x h picture of one grey, frames
     * of the given reports. */
    static JOB_RESULT *preview(unsigned request, uint32_t pw = 64, uint32_t ph = 48, float grey = 0.2f)
    {
        JOB_RESULT *r = _jobs_result_new();
        r->kind = JOB_HDR_PREVIEW;
        // The dialog compares this with its newest request and drops the picture if they differ,
        // so a test picks a current or a late result by the number it passes.
        r->serial = request;
        r->ok = 1;
        r->frame_count = 3;
        r->reference = 1;
        r->scale = 1;
        r->seconds = 0.4;
        // NAN means that the file tells no exposure. A test that needs exposures sets them after
        // this.
        for (float &e : r->evs) e = NAN;
        r->image2 = pipe_image_new(pw, ph);
        // Three floats a pixel, 64 * 48 * 3 = 9216 by default. The cast comes first so that the
        // product is formed as size_t and not in 32 bits.
        for (size_t i = 0; i < (size_t)pw * ph * 3; i++) r->image2->rgb[i] = grey;
        return r;
    }
    // The answer 1 says that the result was of the dialog's kind, not that it was shown: a late
    // one that is dropped gets 1 as well. The dialog does not take ownership, so the result is
    // freed here and r must not be used afterwards.
    static void take(JOB_RESULT *r)
    {
        EXPECT_EQ(ui_hdr_handle_job(app, r), 1);
        jobs_result_free(&r);
    }
};

} // namespace

TEST_F(HdrDialog, OneTickedFrameDisablesMergeAndQueuesNothing)
{
    open3();
    ASSERT_EQ(queued.size(), 1u) << "opening asks for a preview of every frame";
    EXPECT_EQ(queued[0].paths.size(), 3u);
    EXPECT_EQ(queued[0].options.reference, -1);
    EXPECT_EQ(queued[0].options.demosaic, 1) << "before any merge the export demosaic is used";
    EXPECT_EQ(label(w(2)), "Merging the preview...");

    // Id 101 is the second frame. Two of three stay ticked, which is still a merge, so a new
    // request goes out with the remaining paths in their old order.
    user_tick(app->gui, w(101), 0);
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued[1].paths, (std::vector<std::string>{"/photos/b-1.crw", "/photos/b-3.crw"}));
    user_tick(app->gui, w(100), 0);
    EXPECT_EQ(queued.size(), 2u) << "one frame is no merge: nothing is queued";
    EXPECT_EQ(label(w(2)), "Tick two frames or more to merge.");
    EXPECT_FALSE(q_gui_widget_is_enabled(app->gui, w(3)));
    // Called directly, past the greyed button: the merge itself refuses a single frame too, and
    // the starter is not reached.
    EXPECT_EQ(ui_hdr_merge(app), -1);
    EXPECT_TRUE(started.empty());

    user_tick(app->gui, w(100), 1);
    EXPECT_TRUE(q_gui_widget_is_enabled(app->gui, w(3)));
    // Set after the tick above, so that the slider's request is the first to be refused and the
    // message can be put down to it.
    submit_answer = -1;
    user_slide(app->gui, w(GHOST), 1.0);
    EXPECT_EQ(label(w(2)), "The preview could not be started.");
}

// The reference in the options is an index among the ticked frames, while the combo box counts
// every frame after its automatic entry. The test moves the ticks around a fixed choice to see the
// one turned into the other.
TEST_F(HdrDialog, AnUntickedReferenceMergesWithTheAutomaticOneAndTheOptionsAreKept)
{
    open3();
    // Entry 0 is the automatic choice, so entry 3 is frame index 2.
    user_pick(app->gui, w(REFERENCE), 3); /* the third frame */
    EXPECT_EQ(queued.back().options.reference, 2);
    // Without the first frame the ticked ones are b-2 and b-3, and the third frame moves from
    // index 2 to index 1.
    user_tick(app->gui, w(100), 0);
    EXPECT_EQ(queued.back().options.reference, 1) << "its place among the ticked frames";
    user_tick(app->gui, w(100), 1);
    user_tick(app->gui, w(102), 0);
    EXPECT_EQ(queued.back().options.reference, -1) << "an unticked reference leaves the choice automatic";
    user_slide(app->gui, w(SPREAD), 4.5);
    user_tick(app->gui, w(RESULT_EDIT), 1);

    ASSERT_EQ(ui_hdr_merge(app), 0);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].paths, (std::vector<std::string>{"/photos/b-1.crw", "/photos/b-2.crw"}));
    EXPECT_EQ(started[0].options.reference, -1);
    EXPECT_EQ(started[0].options.result_edit, 1);
    EXPECT_FALSE(ui_hdr_is_open(app));
    EXPECT_EQ(app->settings.hdr_present, 1);
    EXPECT_FLOAT_EQ(app->settings.hdr.ghost_spread, 4.5f);
    EXPECT_EQ(app->settings.hdr.reference, -1);
    EXPECT_EQ(queued.back().paths.size(), 0u) << "closing lets the worker free its kept frames";

    /* reopened: the merged options, the reference automatic again */
    open3();
    EXPECT_DOUBLE_EQ(q_gui_slider_get_value(app->gui, w(SPREAD)), 4.5);
    EXPECT_EQ(q_gui_combobox_get_selected(app->gui, w(REFERENCE)), 0);
    // The automatic entry and three frames make four, so entry 2 is the second frame, shown by its
    // file name without the folder.
    EXPECT_EQ(q_gui_combobox_get_count(app->gui, w(REFERENCE)), 4);
    EXPECT_STREQ(q_gui_combobox_get_item_text(app->gui, w(REFERENCE), 2), "b-2.crw");
}

TEST_F(HdrDialog, OnlyTheNewestOfAQuickRunIsShownAndALateResultAfterCancelIsDropped)
{
    open3();
    // Three steps on top of the request made by opening give four: queued[2] belongs to 0.7 and
    // queued[3] to 0.75.
    for (double v : {0.65, 0.7, 0.75}) user_slide(app->gui, w(GHOST), v);
    ASSERT_EQ(queued.size(), 4u) << "one job per step";
    EXPECT_FLOAT_EQ(queued.back().options.ghost_stops, 0.75f);
    EXPECT_LT(queued[2].request, queued[3].request);

    // The answer for 0.7 comes in while 0.75 is the newest request. Showing it would put a picture
    // on screen that does not fit the slider.
    take(preview(queued[2].request));
    EXPECT_EQ(ui_hdr_preview_count(), 0u) << "an older request's result is dropped";
    EXPECT_EQ(ui_hdr_preview_bitmap(), nullptr);
    take(preview(queued[3].request));
    EXPECT_EQ(ui_hdr_preview_count(), 1u);
    ASSERT_NE(ui_hdr_preview_bitmap(), nullptr);
    EXPECT_EQ(label(w(2)), "Preview of 3 frames at 64x48, merged in 0.4 s. Merge works at full size.");

    // Read before closing: this number was the current one until then, so its result would have
    // been shown had the dialog stayed open.
    const unsigned last = ui_hdr_request();
    ui_hdr_hide(app);
    EXPECT_EQ(queued.back().paths.size(), 0u);
    EXPECT_EQ(ui_hdr_preview_bitmap(), nullptr);
    take(preview(last));
    EXPECT_EQ(ui_hdr_preview_bitmap(), nullptr) << "a result after Cancel is dropped";
    JOB_RESULT *other = _jobs_result_new();
    other->kind = JOB_STACK_ANALYSE;
    // 0 tells the caller that the result is of another kind and still has to be offered elsewhere.
    EXPECT_EQ(ui_hdr_handle_job(app, other), 0);
    jobs_result_free(&other);
}

TEST_F(HdrDialog, TheRedOverlayAndTheResultsEditAskForNoPreviewAndToneMappingGreysItsSliders)
{
    open3();
    // The counts below are taken from here, so the test does not depend on how many requests
    // opening makes.
    const size_t before = queued.size();
    user_tick(app->gui, w(SHOW_GHOST), 1);
    user_tick(app->gui, w(RESULT_EDIT), 1);
    EXPECT_EQ(queued.size(), before);
    // Turning deghosting off changes the merge, hence one new request, and it leaves the ghost
    // slider and the overlay tick with nothing to act on.
    user_tick(app->gui, w(DEGHOST), 0);
    EXPECT_EQ(queued.size(), before + 1);
    EXPECT_FALSE(q_gui_widget_is_enabled(app->gui, w(GHOST)));
    EXPECT_FALSE(q_gui_widget_is_enabled(app->gui, w(SHOW_GHOST)));
    user_pick(app->gui, w(ALIGN), 1);
    EXPECT_FALSE(q_gui_widget_is_enabled(app->gui, w(TURN)));

    struct Row {
        int tone;
        bool compression, detail, white;
    };
    // The order 2, 1, 0 matters: the first row greys the three sliders, the second brings back
    // compression and white, the third detail, so the sliders are seen coming back as well as
    // going.
    for (const Row &r : {Row{2, false, false, false}, Row{1, true, false, true}, Row{0, true, true, true}}) {
        SCOPED_TRACE("tone " + std::to_string(r.tone));
        user_pick(app->gui, w(TONE), r.tone);
        EXPECT_EQ((bool)q_gui_widget_is_enabled(app->gui, w(COMPRESSION)), r.compression);
        EXPECT_EQ((bool)q_gui_widget_is_enabled(app->gui, w(DETAIL)), r.detail);
        EXPECT_EQ((bool)q_gui_widget_is_enabled(app->gui, w(WHITE)), r.white);
        EXPECT_EQ(queued.back().options.tone, (uint32_t)r.tone);
    }
}

TEST_F(HdrDialog, FrameLinesTellTheMeasuredAndTheFilesExposuresAndTheOverlayIsDrawnInRed)
{
    open3();
    user_tick(app->gui, w(SHOW_GHOST), 1);
    JOB_RESULT *r = preview(ui_hdr_request(), 64, 48, 0.05f);
    r->evs[0] = NAN; /* the first frame's files tell nothing */
    r->evs[1] = 10;
    r->evs[2] = 12;
    // Shifts are measured on the reduced preview and told in full-size pixels: 3,-1 at scale 4 is
    // shown as 12,-4.
    r->scale = 4;
    // The values are the shift across and down, the stops, the turn in degrees and a measure of
    // what moved; the 10 below is what adds "something moved". Frame 1 is the reference and its
    // line shows no figures, so it is not filled in.
    r->hdr_frames[0] = {3, -1, -2.0f, 0.5f, 0};
    r->hdr_frames[2] = {0, 0, 1.98f, 0.0f, 10};
    r->hdr_ghost = (uint8_t *)calloc(64 * 48, 1);
    for (int y = 0; y < 48; y++)
        for (int x = 32; x < 64; x++) r->hdr_ghost[y * 64 + x] = 255;
    take(r);
    EXPECT_EQ(label(w(200)), "b-1.crw: -2.00 stops (files say +0.0), shift 12,-4, turn 0.50 deg");
    // The files' exposures are told relative to this frame: 12 - 10 gives the +2.0 of the third
    // line, beside the measured +1.98. The first frame has NAN and is shown as +0.0.
    EXPECT_EQ(label(w(201)), "b-2.crw: reference");
    EXPECT_EQ(label(w(202)), "b-3.crw: +1.98 stops (files say +2.0), shift 0,0, turn 0.00 deg, something moved");

    frame();
    Screenshot shot;
    ASSERT_TRUE(shot.take("hdr-overlay")) << shot.error();
    float px, py, pw, ph;
    ASSERT_TRUE(q_gui_widget_screen_rect(app->gui, w(1), &px, &py, &pw, &ph));
    // Widget rectangles are relative to the window and screenshot pixels to the screen, so the
    // window's origin is added to each point.
    DisplayGeometry g;
    ASSERT_TRUE(display_geometry(window, &g));
    /* fitted: 48 rows fill the 427 high area, 64 columns are 569 wide,
     * centred; the right half is under the red overlay */
    const int cx = g.x + (int)(px + pw / 2), cy = g.y + (int)(py + ph / 2);
    // The picture reaches about 284 pixels to either side of the centre, so 140 lies near the
    // middle of each half, away from the edge of the overlay.
    const auto left = shot.pixel(cx - 140, cy), right = shot.pixel(cx + 140, cy);
    EXPECT_NEAR(left[0], left[1], 3) << "the preview itself is grey: " << shot.describe(cx - 140, cy);
    EXPECT_GT(right[0], right[1] + 80) << "what moved is red: " << shot.describe(cx + 140, cy);
    EXPECT_TRUE(shot.near(g.x + (int)px + 4, cy, 24, 24, 24, 2)) << "the area's own ground beside the picture: "
                                                                << shot.describe(g.x + (int)px + 4, cy);
    EXPECT_EQ(queued.size(), 1u) << "the overlay asked for no new preview";

    JOB_RESULT *bad = _jobs_result_new();
    bad->kind = JOB_HDR_PREVIEW;
    bad->serial = ui_hdr_request();
    bad->hdr_code = HDR_ERR_OVERLAP;
    take(bad);
    EXPECT_EQ(label(w(2)), "No preview: two frames have too little in common to measure their exposures.");
    const char *text = nullptr;
    // The text is the bare reason; the label and the preview area add "No preview: " and the full
    // stop.
    EXPECT_EQ(ui_hdr_preview_failures(&text), 1u);
    EXPECT_STREQ(text, "two frames have too little in common to measure their exposures");
    EXPECT_EQ(ui_hdr_preview_bitmap(), nullptr);
    EXPECT_STREQ(ui_hdr_preview_words(), "No preview: two frames have too little in common to measure their exposures.")
        << "the preview area says why, no longer that the preview is coming";

    /* memory running short for the frames is said as that */
    JOB_RESULT *short_of_memory = _jobs_result_new();
    short_of_memory->kind = JOB_HDR_PREVIEW;
    // The request number has not moved on, so this second failure is accepted too and its words
    // replace those of the first.
    short_of_memory->serial = ui_hdr_request();
    short_of_memory->hdr_code = HDR_ERR_MEMORY;
    take(short_of_memory);
    EXPECT_EQ(label(w(2)), "No preview: the merge ran out of memory or a stage failed.");
    EXPECT_STREQ(ui_hdr_preview_words(), "No preview: the merge ran out of memory or a stage failed.");
}

TEST_F(HdrDialog, TheBrowserRefusesWhatIsNoBracket)
{
    struct Row {
        std::vector<std::string> names;
        const char *status;
    };
    std::vector<std::string> ten;
    // One more than the nine frames a merge takes.
    for (int i = 0; i < 10; i++) ten.push_back("/p/f" + std::to_string(i) + ".crw");
    const Row rows[] = {
        {{"/p/a.crw"}, "select the frames of the bracket first, two to nine, with Ctrl+click"},
        {ten, "an HDR merge takes two to nine photographs, and 10 are selected"},
        {{"/p/a.crw", "/p/x.jpg", "/p/b.crw"}, "only RAW frames can be merged, and x.jpg is not one"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.status);
        choose(r.names);
        EXPECT_EQ(ui_browser_open_hdr(app), -1);
        EXPECT_STREQ(app->status, r.status);
        EXPECT_FALSE(ui_hdr_is_open(app));
    }
    // Two kinds of RAW file may be mixed. Neither file is written by this test, so opening the
    // dialog does not depend on reading them.
    choose({"/p/a.crw", "/p/b.nef"});
    EXPECT_EQ(ui_browser_open_hdr(app), 0);
    EXPECT_TRUE(ui_hdr_is_open(app));
}

TEST_F(HdrDialog, AMoveTaskHoldingAFrameRefusesTheMerge)
{
    const char *paths[2] = {"/p/a.crw", "/p/b.crw"};
    const int32_t move = task_create(TASK_MOVE, "Move");
    ASSERT_GT(move, 0);
    // The task holds the second of the two frames, so a check that looked at the first path alone
    // would let the merge through.
    ASSERT_EQ(task_add_file(move, paths[1], nullptr), 0);
    ASSERT_EQ(task_hold(move, paths[1], 0), 0);
    HDR_OPTIONS o;
    hdr_options_defaults(&o);
    // Called directly and not through the dialog, whose merges end in record_start and would not
    // reach the check for tasks.
    EXPECT_EQ(ui_browser_start_hdr(app, paths, 2, &o), -1);
    EXPECT_STREQ(app->status, "HDR merge cancelled");
    EXPECT_FALSE(ui_browser_hdr_running());
}

TEST_F(HdrDialog, FinishedMergesAreReportedOnTheStatusLine)
{
    struct Row {
        int ok, code;
        std::vector<HDR_FRAME_INFO> frames;
        const char *status;
        const char *notice; /* the log line of the notice, or none */
    };
    // Stops are rounded to one decimal, 1.04 to +1.0 and -0.96 to -1.0. The turn told is the
    // largest by size with its sign kept: of -1.5 and 0.75 it is -1.50. The 300 in the last frame
    // brings the words about what moved. A merge that was stopped gets a status line without a
    // notice, a failed one gets both.
    const Row rows[] = {
        {1, 0, {{0, 0, -2.0f, 0, 0}, {0, 0, 0.0f, 0, 0}, {0, 0, 2.0f, 0, 0}},
         "3 frames merged into bracket-1-hdr.tif, at -2.0, +0.0, +2.0 stops", nullptr},
        {1, 0, {{0, 0, 0.0f, 0, 0}, {4, 2, 1.04f, -1.5f, 0}, {1, 1, -0.96f, 0.75f, 300}},
         "3 frames merged into bracket-1-hdr.tif, at +0.0, +1.0, -1.0 stops; turned up to -1.50 degrees; what "
         "moved taken from one frame",
         nullptr},
        {0, HDR_ERR_STOPPED, {}, "HDR merge stopped", nullptr},
        {0, HDR_ERR_READ, {}, "no HDR merge: a frame could not be read as a RAW file",
         "told: No HDR merge was written; a frame could not be read as a RAW file"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.status);
        LogCapture log;
        JOB_RESULT *res = _jobs_result_new();
        res->kind = JOB_HDR;
        res->ok = r.ok;
        res->hdr_code = r.code;
        res->frame_count = r.frames.size();
        for (size_t i = 0; i < r.frames.size(); i++) res->hdr_frames[i] = r.frames[i];
        snprintf(res->text, sizeof res->text, "/nowhere/open/bracket-1-hdr.tif");
        ui_browser_hdr_done(app, res);
        jobs_result_free(&res);
        EXPECT_STREQ(app->status, r.status);
        if (r.notice) EXPECT_TRUE(log.has_message(r.notice)) << log.text();
        else EXPECT_EQ(log.text().find("told:"), std::string::npos) << log.text();
        // The notice is closed here so that the next row starts without one on screen.
        ui_confirm_hide(app);
    }
    EXPECT_STREQ(ui_browser_last_hdr_path(), "/nowhere/open/bracket-1-hdr.tif");
}

TEST_F(HdrDialog, ARealBracketPreviewsAndAClickOnMergeWritesTheTiffBesideTheFrames)
{
    // This test needs the real worker and the real start of a merge, so both recorders are taken
    // out before the dialog opens and asks for its preview.
    _ui_hdr_set_submit(nullptr);
    _ui_hdr_set_starter(nullptr);
    app->settings.demosaic_export = 0; /* bilinear: the quickest full-size merge */
    const std::string dir = test_make_dir("hdr-bracket");
    const std::string bytes = test_read_file(CRW);
    ASSERT_FALSE(bytes.empty()) << CRW;
    const std::string f1 = dir + "/bracket-1.crw", f2 = dir + "/bracket-2.crw";
    ASSERT_TRUE(test_write_file(f1, bytes));
    ASSERT_TRUE(test_write_file(f2, bytes));
    choose({f1, f2});
    ASSERT_EQ(ui_browser_open_hdr(app), 0);
    // Waits for either outcome, so a preview that fails ends the wait at once and its reason is
    // printed below.
    ASSERT_TRUE(pump_until([] { return ui_hdr_preview_count() > 0 || ui_hdr_preview_failures(nullptr) > 0; }, 240));
    const char *why = nullptr;
    ASSERT_EQ(ui_hdr_preview_failures(&why), 0u) << why;
    /* the same frame twice: one is the reference, the other lies 0 stops
     * from it, unshifted and unturned */
    const std::string a = label(w(200)), b = label(w(201));
    // The frames are identical, so either may be chosen as the reference. The test accepts both
    // and checks the line of the other one.
    const bool first_is_reference = a == "bracket-1.crw: reference";
    EXPECT_TRUE(first_is_reference || b == "bracket-2.crw: reference") << a << " / " << b;
    EXPECT_EQ(first_is_reference ? b : a,
              first_is_reference ? "bracket-2.crw: +0.00 stops (files say +0.0), shift 0,0, turn 0.00 deg"
                                 : "bracket-1.crw: +0.00 stops (files say +0.0), shift 0,0, turn 0.00 deg");

    frame();
    Screenshot shot;
    ASSERT_TRUE(shot.take("hdr-real-preview")) << shot.error();
    float px, py, pw, ph;
    ASSERT_TRUE(q_gui_widget_screen_rect(app->gui, w(1), &px, &py, &pw, &ph));
    DisplayGeometry g;
    ASSERT_TRUE(display_geometry(window, &g));
    // Sums for a standard deviation, sqrt(mean of squares - square of mean). An evenly coloured
    // area gives 0.
    double sum = 0, sum2 = 0;
    int n = 0;
    // Samples every sixth pixel of the middle 40 percent each way, which keeps clear of the bare
    // ground beside the fitted picture.
    for (int y = (int)(py + ph * 0.3); y < (int)(py + ph * 0.7); y += 6)
        for (int x = (int)(px + pw * 0.3); x < (int)(px + pw * 0.7); x += 6) {
            auto p = shot.pixel(g.x + x, g.y + y);
            const double v = (p[0] + p[1] + p[2]) / 3.0;
            sum += v;
            sum2 += v * v;
            n++;
        }
    // For nearly even samples rounding can take the difference just below 0, and sqrt would then
    // give NAN; max keeps it at 0.
    const double mean = sum / n, spread = std::sqrt(std::max(0.0, sum2 / n - mean * mean));
    EXPECT_GT(spread, 8) << "the preview shows a photograph, not the empty area; mean " << mean;

    int mx, my;
    ASSERT_TRUE(widget_middle(w(3), &mx, &my));
    ASSERT_TRUE(display_move_pointer(mx, my));
    ASSERT_TRUE(display_button(1, true));
    ASSERT_TRUE(display_button(1, false));
    ASSERT_TRUE(pump_until([] { return !ui_hdr_is_open(app); }, 60)) << "the click on Merge started it";
    EXPECT_STREQ(app->status, "merging 2 frames to HDR...");
    // A path alone would not do, since it tells of the last merge whichever that was; the merge
    // must also have stopped running.
    ASSERT_TRUE(pump_until([] { return ui_browser_last_hdr_path()[0] && !ui_browser_hdr_running(); }, 400))
        << app->status;
    // The result takes the first frame's name without its ending, bracket-1, plus "-hdr.tif", in
    // the frames' own folder.
    const std::string out = dir + "/bracket-1-hdr.tif";
    EXPECT_STREQ(ui_browser_last_hdr_path(), out.c_str());
    EXPECT_STREQ(app->status, "2 frames merged into bracket-1-hdr.tif, at +0.0, +0.0 stops");
    std::string info;
    // Read by a separate program, so the file is not judged by the code that wrote it. The test
    // needs tiffinfo at this path.
    ASSERT_EQ(display_run({"/usr/bin/tiffinfo", out}, &info), 0) << info;
    EXPECT_NE(info.find("Image Width:"), std::string::npos) << info;
    EXPECT_NE(info.find("Samples/Pixel: 3"), std::string::npos) << info;
}
