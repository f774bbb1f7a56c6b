/* The Image stack dialog without a display: opening on the browser's
 * chosen frames or on one SER file, the rows each mode shows, what its
 * controls store (read back from settings.json), the calibration rows,
 * starting the task (refusals, the disk check, calibration only for
 * deep-sky), the finished stack's status lines, and the frame analysis:
 * a real one over a SER file of 40 frames, and stopped or late ones. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/app_settings.h"
#include "app/app_state.h"
#include "gui_app_fixture.h"
#include "app/task.h"
#include "app/velt_jobs.h"
#include "app/velt_paths.h"
#include "catalog/catalog.h"
#include "q_gui.h"
#include "ser_frames.h"
#include "stack/stack.h"
#include "test_support.h"
#include "ui/ui_browser.h"
#include "ui/ui_stack.h"

namespace {

/* How the fake job body answers (see fake_body). */
std::atomic<int> answer_ok{0};

/* Analysis jobs wait (10 s at most) until their stop word is raised, then
 * answer: stopped, or, with answer_ok, a grading of two frames. Stack jobs
 * answer nothing: their task stays in flight. */
JOB_RESULT *fake_body(JOB *job)
{
    if (job->kind != JOB_STACK_ANALYSE) return nullptr;
    // The deadline frees the worker even if a test never raises the stop word. That word is a
    // plain int written by another thread, hence the atomic_ref for reading it, and the short
    // rests keep the wait from spinning.
    const double until = al_get_time() + 10;
    while (al_get_time() < until && !std::atomic_ref<int>(*job->cancel).load()) al_rest(0.002);
    JOB_RESULT *r = _jobs_result_new();
    r->kind = JOB_STACK_ANALYSE;
    // Ties the answer to the request it belongs to, as more than one analysis may be asked for in
    // a run.
    r->serial = job->serial;
    if (answer_ok.load()) {
        r->ok = 1;
        r->stack_count = 2;
        // On the heap because the array outlives this call: it travels with the result to the
        // thread that dispatches it.
        r->stack_quality = (float *)calloc(2, sizeof(float));
        r->stack_quality[0] = 1;
        r->stack_quality[1] = 2;
    } else {
        r->stack_code = STACK_ERR_STOPPED;
    }
    return r;
}

// The app, its font and the event queue are built once for a suite and shared by its tests, while
// the settings, the status line and the folder are fresh for each test. Whatever else outlives a
// test (tasks, the grid's entries, the calibration lists, the test hooks) has to be put back in
// TearDown. Derived suites call start() with other flags.
class StackDialog : public ::testing::Test {
protected:
    /* fake: the fake job body instead of the real ones; pools: the job
     * pools run (a log capture must not race their threads' log lines) */
    static void start(bool fake, bool pools = true)
    {
        // The display is taken as 1000 by 1000; the centring checks below calculate with that
        // size.
        gui_app_start(&app, &font, 1000, 1000);
        // A fatal failure inside the called function returns from that function alone, so it has
        // to be asked about here before app is used.
        if (HasFatalFailure()) return;
        ASSERT_EQ(ui_stack_build(app), 0);
        ui_stack_ids(&ids);
        // Set before the pools start, so that no worker can pick up a job with the wrong body.
        _jobs_set_body(fake ? fake_body : nullptr);
        queue = al_create_event_queue();
        if (pools) {
            ASSERT_EQ(jobs_init(1, 1), 0);
            al_register_event_source(queue, jobs_event_source());
        }
        jobs_dispatch_set_state(app);
        task_init();
        // The callback turns a started task's items into jobs, and the hook closes a removed
        // task's batch. Tests that clear the task list halfway install both again before they
        // start another task.
        task_set_start_callback(start_task_item, app);
        task_set_removed_hook(jobs_export_close);
    }
    static void stop()
    {
        // Tasks go first, while the pools and the removal hook are still there to close their
        // batches. The pools stop before the job body is changed and before the queue they are
        // given is destroyed; the font and the app state go last because the dialog and the GUI
        // use them.
        task_list_clear();
        jobs_shutdown(queue); /* also without pools: nothing to stop */
        _jobs_set_body(nullptr);
        al_destroy_event_queue(queue);
        _ui_stack_forget();
        ui_browser_show_entries(nullptr, 0);
        q_gui_destroy_ctx(&app->gui);
        al_destroy_font(font);
        app_state_free(&app);
    }
    static void SetUpTestSuite() { start(true); }
    static void TearDownTestSuite() { stop(); }

    void SetUp() override
    {
        // Back to the defaults, since starting a stack stores what the controls show and the next
        // test would open on those values.
        app_settings_defaults(&app->settings);
        app->status[0] = 0;
        dir = test_make_dir("stack");
        // With the file gone, saved() can tell that this test wrote the settings and not an
        // earlier one.
        std::remove(settings_file().c_str());
    }
    void TearDown() override
    {
        // Closed before the hooks and the tasks go, so that no open dialog is left working with
        // either.
        ui_stack_hide(app);
        // Both hooks are set by single tests; a null takes them out again.
        _ui_stack_set_room_check(nullptr);
        _ui_stack_set_chosen_count(nullptr);
        task_list_clear();
        task_set_start_callback(start_task_item, app);
        task_set_removed_hook(jobs_export_close);
        ui_browser_show_entries(nullptr, 0);
        /* the calibration lists outlive the dialog: each row's Clear
         * empties what a test put there */
        for (int k = 0; k < UI_STACK_CALIB_ROWS; k++) press(ids.calib_clear[k]);
        // Clear greys its own button once the row is empty, so the loop above leaves them all
        // greyed; this gives the next test enabled ones.
        for (int k = 0; k < UI_STACK_CALIB_ROWS; k++) q_gui_widget_set_enabled(app->gui, ids.calib_clear[k], 1);
    }

    static std::string settings_file()
    {
        char path[1024];
        EXPECT_EQ(settings_path(path, sizeof path, "settings.json"), 0);
        return path;
    }
    std::string file(const std::string &name, const std::string &bytes = "x")
    {
        // The one-byte default content is enough where a name and its extension are all that gets
        // judged. Tests that need real content write it themselves: the masters through
        // stack_master_save(), the SER file by passing its bytes.
        const std::string path = dir + "/" + name;
        EXPECT_TRUE(test_write_file(path, bytes));
        return path;
    }
    /* The grid shows these paths (version 1 where asked) and all are chosen. */
    static void choose(const std::vector<std::pair<std::string, int>> &frames)
    {
        std::vector<CATALOG_ENTRY> e(frames.size());
        for (size_t i = 0; i < frames.size(); i++) {
            memset(&e[i], 0, sizeof e[i]);
            // Ids count from 1 and differ for each entry, so two versions of one file are two
            // entries of the grid that share a path.
            e[i].id = (int64_t)i + 1;
            snprintf(e[i].path, sizeof e[i].path, "%s", frames[i].first.c_str());
            e[i].version = frames[i].second;
        }
        ASSERT_EQ(ui_browser_show_entries(e.data(), (int)e.size()), 0);
        // The 1 adds to the choice; with a 0 each call would replace the one before and only the
        // last frame would stay chosen.
        for (size_t i = 0; i < frames.size(); i++) ui_browser_choose(app, (int)i, 1, 0);
    }
    void open_on(int n)
    {
        std::vector<std::pair<std::string, int>> frames;
        // The names burst-1.png, burst-2.png and so on come back in expected titles, frame lines
        // and paths further down, so they cannot be changed here alone.
        for (int i = 0; i < n; i++) frames.push_back({file("burst-" + std::to_string(i + 1) + ".png"), 0});
        choose(frames);
        ui_stack_show(app);
        // A failure here returns from this helper only; the calling test goes on.
        ASSERT_TRUE(ui_stack_is_open(app)) << app->status;
    }
    static std::string label(int id) { return q_gui_label_get_text(app->gui, id); }
    static bool visible(int id) { return q_gui_widget_is_visible(app->gui, id) != 0; }
    static bool enabled(int id) { return q_gui_widget_is_enabled(app->gui, id) != 0; }
    static void pick(int combo, int index)
    {
        /* as the user's pick: the selection, then the combo's callback */
        q_gui_combobox_set_selected(app->gui, combo, index);
        Q_GUI_WIDGET *w = q_gui_get_widget(app->gui, combo);
        auto *d = (Q_GUI_COMBOBOX_DATA *)w->data;
        if (d->on_select) d->on_select(combo, index, d->user);
    }
    static void tick(int box, int on)
    {
        q_gui_checkbox_set_checked(app->gui, box, on);
        auto *d = (Q_GUI_CHECKBOX_DATA *)q_gui_get_widget(app->gui, box)->data;
        if (d->on_toggle) d->on_toggle(box, on, d->user);
    }
    static void slide(int slider, double v)
    {
        // Setting the value does not tell the dialog, so the callback is called by hand. It is
        // given the value read back from the slider, in case the slider limited what was asked
        // for.
        q_gui_slider_set_value(app->gui, slider, v);
        auto *d = (Q_GUI_SLIDER_DATA *)q_gui_get_widget(app->gui, slider)->data;
        d->on_change(slider, q_gui_slider_get_value(app->gui, slider), d->user);
    }
    static void press(int button)
    {
        // Unlike pick() and tick(), this and slide() call the callback without asking whether
        // there is one, so they are for widgets that have it.
        auto *d = (Q_GUI_BUTTON_DATA *)q_gui_get_widget(app->gui, button)->data;
        d->on_click(button, d->user);
    }
    static Q_GUI_WINDOW *window() { return q_gui_get_window(app->gui, ids.window); }
    /* The settings as settings.json now holds them. */
    static APP_SETTINGS saved()
    {
        APP_SETTINGS s;
        // The defaults go in before loading, so the values would look plausible even without a
        // file; the check that the file exists is what rules that out.
        app_settings_defaults(&s);
        EXPECT_TRUE(test_exists(settings_file())) << "settings.json was not written";
        EXPECT_EQ(app_settings_load(&s), 0);
        return s;
    }
    /* Job results go through the dispatcher until done() or 30 s. */
    static bool pump_until(const std::function<bool()> &done, double limit = 30)
    {
        // done() is asked before the clock, so a condition that already holds succeeds at once. A
        // done() that stays false turns the call into a plain wait of limit seconds during which
        // results are still delivered.
        const double deadline = al_get_time() + limit;
        while (!done()) {
            if (al_get_time() > deadline) return false;
            jobs_refresh_pools();
            task_tick();
            ALLEGRO_EVENT ev;
            // The wait of 20 ms at most keeps the loop from spinning and still lets done() be
            // asked again when no event comes. Events of other types are dropped.
            if (al_wait_for_event_timed(queue, &ev, 0.02f) && ev.type == JOB_EVENT_TYPE) handle_job_result(app, &ev);
            ui_stack_refresh_progress(app);
        }
        return true;
    }

    // These are single objects shared by StackDialog and the suites derived from it. That works
    // because googletest finishes one suite, stop() included, before it starts the next.
    static inline APP_STATE *app = nullptr;
    static inline ALLEGRO_FONT *font = nullptr;
    static inline ALLEGRO_EVENT_QUEUE *queue = nullptr;
    static inline UI_STACK_IDS ids;
    std::string dir;
};

// ---- opening ----

TEST_F(StackDialog, OpensOnlyOnTwoOrMoreDistinctFiles)
{
    // Frames are counted by file and not by grid entry: versions 0 and 1 of burst-1.CRW are one
    // frame. The second case therefore falls below the minimum of two, and the third opens with 2
    // frames out of 3 entries.
    const std::string a = file("burst-1.CRW"), b = file("burst-2.CRW");
    struct Case {
        const char *what;
        std::vector<std::pair<std::string, int>> chosen;
        bool opens;
        const char *status, *line;
    } cases[] = {
        {"one frame", {{a, 0}}, false,
         "select the frames to stack first, two or more, or File > Image stack from a file", ""},
        {"two versions of one file", {{a, 0}, {a, 1}}, false, "the selected frames could not be read", ""},
        {"three entries, two of one file", {{a, 0}, {a, 1}, {b, 0}}, true, "",
         "2 frames; the reference is burst-1.CRW, the first in the grid"},
    };
    for (const Case &c : cases) {
        // The case that opens expects an empty status, which would otherwise still hold the
        // refusal of the case before.
        app->status[0] = 0;
        choose(c.chosen);
        ui_stack_show(app);
        EXPECT_EQ(ui_stack_is_open(app) != 0, c.opens) << c.what;
        EXPECT_EQ(std::string(app->status), c.status) << c.what;
        if (c.opens) {
            EXPECT_EQ(label(ids.frame_line), c.line) << c.what;
        }
        ui_stack_hide(app);
    }
}

/* The chosen count as a grid of that many frames would give it; the two
 * real frames behind it are what a dialog that opens reads. */
static int chosen_count_seen = 0;
static int chosen_count(void)
{
    return chosen_count_seen;
}

TEST_F(StackDialog, MoreThanAHundredThousandFramesAreRefusedWithoutADialog)
{
    choose({{file("burst-1.CRW"), 0}, {file("burst-2.CRW"), 0}});
    // Only the count is replaced: 100000 is the largest one accepted and 100001 the first refused,
    // without a grid of that size having to be built.
    _ui_stack_set_chosen_count(chosen_count);
    struct Case {
        int chosen;
        bool opens;
        const char *status;
    } cases[] = {
        {100001, false, "too many frames for one stack"},
        {2000000000, false, "too many frames for one stack"},
        {100000, true, ""},
    };
    for (const Case &c : cases) {
        chosen_count_seen = c.chosen;
        app->status[0] = 0;
        ui_stack_show(app);
        EXPECT_EQ(ui_stack_is_open(app) != 0, c.opens) << c.chosen;
        EXPECT_STREQ(app->status, c.status) << c.chosen;
        ui_stack_hide(app);
    }
}

TEST_F(StackDialog, OpensOnOneSerFileOrVideoOnly)
{
    // The file is refused by its extension, and the dialog must stay closed and not open empty.
    EXPECT_EQ(ui_stack_open_file(app, file("notes.txt").c_str()), -1);
    EXPECT_STREQ(app->status, "not a SER file or a video");
    EXPECT_FALSE(ui_stack_is_open(app));

    // The extension counts in capitals too, and opening does not depend on the content, which is a
    // single byte here. The frames are read later, by the jobs.
    ASSERT_EQ(ui_stack_open_file(app, file("moon.SER").c_str()), 0);
    EXPECT_EQ(label(ids.frame_line), "the frames of moon.SER");
    // Mode 2 is focus stacking, where the order of the frames matters and the line says so; going
    // back to mode 1 has to take the addition away again.
    ui_stack_set_mode(app, 2);
    EXPECT_EQ(label(ids.frame_line), "the frames of moon.SER, in their order");
    ui_stack_set_mode(app, 1);
    EXPECT_EQ(label(ids.frame_line), "the frames of moon.SER");
}

/* The line of each mode, whole where it fits its label; where it does not,
 * the frame's name gives way in its middle (a third of what stays from its
 * start, the rest from its end, where a camera numbers its frames) and the
 * rest of the line stays. */
TEST_F(StackDialog, FrameLineFollowsTheModeAndANameGivesWayToFit)
{
    // The expected line in three parts, because only the name may be shortened while head and tail
    // must survive whole.
    struct Line {
        std::string head, name, tail;
    };
    auto judge = [&](const Line &want, int mode) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        const std::string shown = label(ids.frame_line), whole = want.head + want.name + want.tail;
        float need_w = 0;
        // Holds for both outcomes: whether whole or shortened, the text must fit its label.
        EXPECT_TRUE(q_gui_label_fits(app->gui, ids.frame_line, &need_w, nullptr)) << shown << " needs " << need_w;
        const Q_GUI_WIDGET *w = q_gui_get_widget(app->gui, ids.frame_line);
        // The width is worked out here apart from the dialog, as text plus padding on both sides,
        // so the test knows which outcome to expect. A line without a name has nothing to shorten
        // and is compared whole in either case.
        const bool fits_whole = al_get_text_width(font, whole.c_str()) + 2 * app->gui->style.label_padding <= w->w;
        if (fits_whole || want.name.empty()) {
            EXPECT_EQ(shown, whole);
            return;
        }
        // The 5 stands for three dots and one letter of the name on either side. Asking for more
        // than that also keeps the substr() calls below inside the string.
        ASSERT_GT(shown.size(), want.head.size() + want.tail.size() + 5) << shown;
        EXPECT_EQ(shown.substr(0, want.head.size() + 1), want.head + want.name[0]) << shown;
        EXPECT_EQ(shown.substr(shown.size() - want.tail.size() - 1), want.name.back() + want.tail) << shown;
        // What is left of the name once head and tail are cut off: its start, the dots and its
        // end.
        const std::string kept = shown.substr(want.head.size(), shown.size() - want.head.size() - want.tail.size());
        const size_t dots = kept.find("...");
        ASSERT_NE(dots, std::string::npos) << shown;
        EXPECT_EQ(want.name.compare(0, dots, kept, 0, dots), 0) << "the name's start: " << kept;
        const std::string end = kept.substr(dots + 3);
        EXPECT_EQ(want.name.compare(want.name.size() - end.size(), end.size(), end), 0) << "its end: " << kept;
        // In whole numbers: with 22 letters kept, 22 / 3 gives 7 before the dots, and the other 15
        // come after them.
        EXPECT_EQ(dots, (dots + end.size()) / 3) << "a third from its start, the rest from its end: " << kept;
    };
    open_on(3);
    // Indexed by mode. The first frame is the reference in mode 0, and in mode 2 it is the middle
    // one, burst-2 of three; in modes 1 and 3 the reference is not known before the work is done,
    // so those lines name no file.
    const Line lines[4] = {{"3 frames; the reference is ", "burst-1.png", ", the first in the grid"},
                           {"3 frames; the reference will be the sharpest", "", ""},
                           {"3 frames in focus order; the reference is ", "burst-2.png", ", the middle one"},
                           {"3 lights; the reference will be the one with the best stars", "", ""}};
    for (int mode = 0; mode < 4; mode++) {
        pick(ids.mode, mode);
        judge(lines[mode], mode);
    }
    ui_stack_hide(app);

    // A long camera name with the frame number at its very end, where neighbouring frames differ;
    // shortening it from the end would make them look alike.
    const std::string camera = "IMG_20030512_183045_PowerShot_S40_burst_0412.CRW";
    choose({{file(camera), 0}, {file("IMG_0413.CRW"), 0}});
    ui_stack_show(app);
    ASSERT_TRUE(ui_stack_is_open(app)) << app->status;
    pick(ids.mode, 0);
    judge({"2 frames; the reference is ", camera, ", the first in the grid"}, 0);
    EXPECT_NE(label(ids.frame_line).find("0412.CRW, the first in the grid"), std::string::npos)
        << "the frame number stays: " << label(ids.frame_line);
}

// ---- arranging ----

TEST_F(StackDialog, DeepSkyShowsCalibrationAndGrowsCentred)
{
    open_on(2);
    // Measured in the mode the dialog opens in after the defaults, as the base for the growth
    // checked below.
    const float h0 = window()->h;
    EXPECT_TRUE(visible(ids.search));
    EXPECT_FALSE(visible(ids.calib_add[0]));
    pick(ids.mode, 3);
    EXPECT_FALSE(visible(ids.search)) << "no largest shift in deep-sky";
    for (int k = 0; k < UI_STACK_CALIB_ROWS; k++) {
        EXPECT_TRUE(visible(ids.calib_label[k]) && visible(ids.calib_state[k]) && visible(ids.calib_add[k]) &&
                    visible(ids.calib_clear[k]))
            << "row " << k;
        EXPECT_EQ(label(ids.calib_state[k]), "none");
    }
    const float h1 = window()->h;
    EXPECT_GT(h1, h0);
    /* the rows keep their places: Stack and Close one margin above the
     * bottom, the last calibration row five rows above them */
    const float below = window()->titlebar_h + 10;
    // Counted from the bottom edge: the button's y, its height of 22, then the title bar and a
    // margin of 10. The title bar is added because a widget's y starts below it while the window's
    // h includes it.
    EXPECT_FLOAT_EQ(q_gui_get_widget(app->gui, ids.stack)->y + 22 + below, h1);
    EXPECT_FLOAT_EQ(q_gui_get_widget(app->gui, ids.calib_add[3])->y + 5 * 27, q_gui_get_widget(app->gui, ids.stack)->y);
    EXPECT_FLOAT_EQ(q_gui_get_widget(app->gui, ids.calib_add[3])->x, 385);
    EXPECT_FLOAT_EQ(window()->x, 220.0f) << "(1000 - 560) / 2";
    // Rounded down, so an odd remainder does not put the window on half a pixel.
    EXPECT_FLOAT_EQ(window()->y, floorf((1000 - h1) / 2));
    EXPECT_FALSE(visible(ids.drizzle_scale));
    pick(ids.drizzle, 1);
    EXPECT_TRUE(visible(ids.drizzle_scale) && visible(ids.drizzle_drop));
    EXPECT_FLOAT_EQ(window()->h - h1, 54.0f) << "two rows of 27";
    // Turning drizzle off has to give back exactly the height it took, or the window would creep
    // with every change.
    pick(ids.drizzle, 0);
    EXPECT_FLOAT_EQ(window()->h, h1);
}

TEST_F(StackDialog, AlignOnlyGreysTheShiftInAverage)
{
    open_on(2);
    for (int mode = 0; mode < 4; mode++) {
        pick(ids.mode, mode);
        // Unticked anew for each mode, since the pass before ended with the box ticked.
        tick(ids.align, 0);
        // Only mode 0 can go without aligning at all, so only there do the shift controls lose
        // their meaning; the other modes keep them enabled whatever the box says.
        const bool on = mode != 0;
        EXPECT_EQ(enabled(ids.search), on) << "mode " << mode;
        EXPECT_EQ(enabled(ids.interp), on) << "mode " << mode;
        tick(ids.align, 1);
        EXPECT_TRUE(enabled(ids.search) && enabled(ids.interp)) << "mode " << mode;
    }
}

// ---- controls ----

TEST_F(StackDialog, RejectionGreysKappaAndMosaicGreysComet)
{
    open_on(2);
    pick(ids.mode, 3);
    // Indexed by the rejection choice: 1 to 3 use the kappa limits, 0 and 4 do not and grey both
    // sliders.
    const bool kappa[5] = {false, true, true, true, false};
    for (int r = 0; r < 5; r++) {
        pick(ids.reject, r);
        EXPECT_EQ(enabled(ids.kappa_low), kappa[r]) << "rejection " << r;
        EXPECT_EQ(enabled(ids.kappa_high), kappa[r]) << "rejection " << r;
    }
    // The comet is picked before the mosaic is ticked, so a 0 in the options shows that the mosaic
    // overrides a choice already made, not merely that none was made.
    pick(ids.comet, 2);
    tick(ids.mosaic, 1);
    EXPECT_FALSE(enabled(ids.comet));
    STACK_OPTIONS o;
    ui_stack_read_options(app, &o);
    EXPECT_EQ(o.mosaic, 1);
    EXPECT_EQ(o.comet, 0) << "a mosaic has no comet";
    // The greying follows the box both ways; without this step a comet control that stays locked
    // would go unnoticed.
    tick(ids.mosaic, 0);
    EXPECT_TRUE(enabled(ids.comet));
}

TEST_F(StackDialog, StackStoresWhatTheControlsShow)
{
    struct Case {
        const char *typed;
        int32_t search;
    } cases[] = {{"900", 512}, {"abc", 77}, {"-5", 1}, {" +40", 40}, {"", 77}};
    // Numbers outside the range are brought to its nearest end (900 to 512, -5 to 1), a leading
    // blank and a plus sign are accepted, and text without a number keeps the stored 77.
    for (const Case &c : cases) {
        // Set before the dialog opens, because its controls are filled from the settings at that
        // moment.
        app->settings.stack.search = 77;
        open_on(2);
        q_gui_textarea_set_text(app->gui, ids.search, c.typed);
        ASSERT_EQ(ui_stack_start(app), 0) << app->status;
        EXPECT_EQ(saved().stack.search, c.search) << "typed \"" << c.typed << "\"";
        // The fake body leaves the stack task in flight, so it is removed before the next pass
        // starts another one on the same frames.
        task_list_clear();
        task_set_start_callback(start_task_item, app);
        task_set_removed_hook(jobs_export_close);
    }

    /* tenths on the kappa sliders; a stored point size above the slider's
     * range shows and is stored as its top */
    app->settings.stack.kappa_low = 24;
    app->settings.stack.kappa_high = 57;
    app->settings.stack.ap_size = 300;
    open_on(2);
    // Stored as whole tenths and shown as a fraction: 24 becomes 2.4. Nobody moves this slider, so
    // it must come back as 24, while 6.1 on the other one is stored as 61.
    EXPECT_DOUBLE_EQ(q_gui_slider_get_value(app->gui, ids.kappa_low), 2.4);
    EXPECT_DOUBLE_EQ(q_gui_slider_get_value(app->gui, ids.ap_size), 256);
    slide(ids.kappa_high, 6.1);
    ASSERT_EQ(ui_stack_start(app), 0);
    const APP_SETTINGS s = saved();
    EXPECT_EQ(s.stack.kappa_low, 24);
    EXPECT_EQ(s.stack.kappa_high, 61);
    EXPECT_EQ(s.stack.ap_size, 256);
}

// ---- calibration ----

TEST_F(StackDialog, CalibrationRowsNameWhatTheyHold)
{
    STACK_MASTER m;
    memset(&m, 0, sizeof m);
    float v[16] = {};
    m.width = m.height = 4;
    // The master only borrows this array, which has to live until both saves are done.
    m.v = v;
    m.frames = 20;
    const std::string flat = dir + "/flat.fits", dark = dir + "/dark.fits";
    // The second argument is the kind written into the file: 2 for a flat, 1 for a dark. The rows
    // below compare it with what they hold.
    ASSERT_EQ(stack_master_save(&m, 2, flat.c_str()), 0);
    ASSERT_EQ(stack_master_save(&m, 1, dark.c_str()), 0);
    const std::string a = file("a.CRW"), b = file("b.CRW");

    open_on(2);
    pick(ids.mode, 3);
    // The same path twice in one call is taken once, so the return value is the number added and
    // not the number given.
    const char *twice[] = {a.c_str(), a.c_str()};
    EXPECT_EQ(ui_stack_add_calibration(app, 0, twice, 2), 1);
    EXPECT_EQ(label(ids.calib_state[0]), "1 file");
    const char *flat_path = flat.c_str(), *dark_path = dark.c_str();
    // A flat offered to the dark row is not counted as a file; the row says what is wrong with it.
    // The same file is then accepted in row 2, which reads the 20 frames from it.
    ui_stack_add_calibration(app, 1, &flat_path, 1);
    EXPECT_EQ(label(ids.calib_state[1]), "not a dark master");
    ui_stack_add_calibration(app, 2, &flat_path, 1);
    EXPECT_EQ(label(ids.calib_state[2]), "a master of 20 frames");
    const char *two[] = {a.c_str(), b.c_str()};
    ui_stack_add_calibration(app, 3, two, 2);
    EXPECT_EQ(label(ids.calib_state[3]), "2 files");
    // Row 3 already holds two single frames, so adding a master to it makes a mixture, which gets
    // a state text of its own.
    ui_stack_add_calibration(app, 3, &dark_path, 1);
    EXPECT_EQ(label(ids.calib_state[3]), "master with frames");

    /* the lists outlive closing; Clear empties its row */
    ui_stack_hide(app);
    // Opened again on the same two names; the frames are chosen anew, but the calibration rows
    // must still hold what was added before.
    open_on(2);
    EXPECT_EQ(label(ids.calib_state[2]), "a master of 20 frames");
    EXPECT_TRUE(enabled(ids.calib_clear[0]));
    for (int k = 0; k < UI_STACK_CALIB_ROWS; k++) press(ids.calib_clear[k]);
    for (int k = 0; k < UI_STACK_CALIB_ROWS; k++) {
        EXPECT_EQ(label(ids.calib_state[k]), "none");
        EXPECT_FALSE(enabled(ids.calib_clear[k]));
    }
}

TEST_F(StackDialog, AddRefusesFilesNoMasterCanBeMadeOfAndSaysWhich)
{
    const std::string a = file("dark-1.CRW"), b = file("dark-2.CRW");
    const std::string t1 = file("dark-1.tif"), t2 = file("dark-2.tif"), j = file("flat.jpg");
    open_on(2);
    pick(ids.mode, 3);
    // Row 1 is used twice and relies on the first case adding nothing, so that the second ends at
    // 2 files. A single refusal names the file, several give their number and the first name, and
    // files that are accepted in the same call are still added.
    struct Case {
        int row;
        std::vector<std::string> paths;
        int added;
        const char *state, *status;
    } cases[] = {
        {1, {t1}, 0, "none", "dark-1.tif was not added: a master dark is made of RAW frames"},
        {1, {a, t1, b, t2}, 2, "2 files", "2 files were not added, dark-1.tif the first: a master dark is made of RAW frames"},
        {2, {j}, 0, "none", "flat.jpg was not added: a master flat is made of RAW frames"},
        /* an Add that refuses nothing takes the last refusal's words back */
        {0, {a}, 1, "1 file", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        // Pointers into the strings of the case, which stay alive for the whole pass.
        std::vector<const char *> list;
        for (const std::string &p : c.paths) list.push_back(p.c_str());
        EXPECT_EQ(ui_stack_add_calibration(app, c.row, list.data(), list.size()), c.added);
        EXPECT_EQ(label(ids.calib_state[c.row]), c.state);
        EXPECT_EQ(label(ids.status), c.status);
    }
}

// ---- starting ----

int short_room(const char *, unsigned, unsigned, size_t, unsigned, const STACK_CALIB_FILES *, size_t *needed,
               size_t *free_bytes, char *, size_t)
{
    *needed = 12000000000u;
    *free_bytes = 3500000000u;
    // The check reports through its two outputs as well as its code. The dialog shows them in
    // units of a thousand million bytes: 12000000000 as 12.0 GB and 3500000000 as 3.5 GB.
    return STACK_ERR_DISK;
}

TEST_F(StackDialog, DiskCheckRefusesAfterTheOptionsAreStored)
{
    int code = 0;
    // The frames are one-byte files that have no picture size to read; the catalog entry made
    // below supplies one of 6000 by 4000.
    app->catalog = catalog_open((dir + "/catalog.db").c_str(), &code);
    ASSERT_NE(app->catalog, nullptr) << code;
    open_on(2);
    CATALOG_ENTRY e;
    memset(&e, 0, sizeof e);
    snprintf(e.path, sizeof e.path, "%s/burst-1.png", dir.c_str());
    snprintf(e.name, sizeof e.name, "burst-1.png");
    // The folder comes first, since the entry stores its id, and the entry comes before its
    // metadata.
    ASSERT_EQ(catalog_folder_id(app->catalog, dir.c_str(), &e.folder_id), 0);
    ASSERT_EQ(catalog_put(app->catalog, &e), 0);
    e.width = 6000;
    e.height = 4000;
    ASSERT_EQ(catalog_put_metadata(app->catalog, &e), 0);
    _ui_stack_set_room_check(short_room);
    // Mode and star threshold are changed from what the dialog opened with, so finding them in
    // settings.json afterwards proves that they were stored although the start was refused.
    pick(ids.mode, 3);
    slide(ids.star_sigma, 9);
    EXPECT_EQ(ui_stack_start(app), -1);
    EXPECT_EQ(label(ids.status), "Not enough disk: the cache needs 12.0 GB, 3.5 GB are free there.");
    // A refusal for lack of room leaves the dialog open and no task behind, so the options can be
    // changed and the start tried again.
    EXPECT_TRUE(ui_stack_is_open(app));
    EXPECT_EQ(task_count(), 0);
    const APP_SETTINGS s = saved();
    EXPECT_EQ(s.stack.mode, 3);
    EXPECT_EQ(s.stack.star_sigma, 9);
    // Closed through the address of the shared app's pointer, as the later tests of the suite run
    // without a catalog.
    catalog_close(&app->catalog);
}

TEST_F(StackDialog, OnlyDeepSkyTakesTheCalibration)
{
    const std::string bias = file("bias.CRW");
    for (int mode = 0; mode < 4; mode++) {
        open_on(2);
        const char *p = bias.c_str();
        // Added again in every pass although the list outlives the dialog. By mode 3 the same path
        // has been given four times and still counts as one file.
        ui_stack_add_calibration(app, 0, &p, 1);
        pick(ids.mode, mode);
        ASSERT_EQ(ui_stack_start(app), 0) << app->status;
        EXPECT_FALSE(ui_stack_is_open(app));
        EXPECT_STREQ(app->status, "stacking 2 frames...");
        TASK_INFO info;
        ASSERT_EQ(task_info_at(0, &info), 0);
        EXPECT_EQ(info.kind, TASK_STACK);
        EXPECT_STREQ(info.title, "burst-1.png");
        const JOB_BATCH *batch = jobs_batch_of(info.id);
        ASSERT_NE(batch, nullptr);
        // The file is in the list in all four modes, so the 0 for modes 0 to 2 comes from the mode
        // and not from an empty row.
        EXPECT_EQ(batch->calib_counts[0], mode == 3 ? 1u : 0u) << "mode " << mode;
        EXPECT_EQ(batch->stack.mode, mode);
        EXPECT_TRUE(ui_browser_stack_running());
        // Removing the task is also what ends "running", as the check below shows; no job has to
        // answer for that.
        task_list_clear();
        task_set_start_callback(start_task_item, app);
        task_set_removed_hook(jobs_export_close);
        EXPECT_FALSE(ui_browser_stack_running());
    }
}

TEST_F(StackDialog, AVideoAloneIsStackedAJpegAloneIsNot)
{
    STACK_OPTIONS o;
    stack_options_defaults(&o);
    const std::string jpeg = file("one.jpg"), video = file("night.mp4");
    // One path is passed in both calls: a JPEG is a single frame and gives nothing to stack, while
    // a video brings many frames in one file.
    const char *one[] = {jpeg.c_str()};
    EXPECT_EQ(ui_browser_start_stack(app, one, 1, &o, nullptr), -1);
    EXPECT_EQ(task_count(), 0);
    const char *clip[] = {video.c_str()};
    EXPECT_EQ(ui_browser_start_stack(app, clip, 1, &o, nullptr), 0);
    EXPECT_STREQ(app->status, "stacking the frames of night.mp4...");
    EXPECT_EQ(task_count(), 1);
}

/* Refusals without the job pools. */
class StackRefusal : public StackDialog {
protected:
    // Hides the static function of the same name in StackDialog, so googletest sets this suite up
    // without pools: no worker takes a job and no worker thread logs while the log is captured.
    static void SetUpTestSuite() { start(true, false); }
    static void TearDownTestSuite() { stop(); }
};

TEST_F(StackRefusal, AFrameBeingMovedOrNoWorkerLeavesNoTask)
{
    STACK_OPTIONS o;
    stack_options_defaults(&o);
    const std::string video = file("night.mp4");
    const char *clip[] = {video.c_str()};
    EXPECT_EQ(ui_browser_start_stack(app, clip, 1, &o, nullptr), -1) << "no export worker to run it";
    EXPECT_STREQ(app->status, "the image stack could not be started");
    EXPECT_EQ(task_count(), 0) << "no task left behind";

    open_on(2);
    const int32_t move = task_create(TASK_MOVE, "Archive");
    ASSERT_GT(move, 0);
    // burst-2.png is one of the two frames open_on() chose, which gives the "1 of these" in the
    // log line below.
    ASSERT_EQ(task_add_file(move, (dir + "/burst-2.png").c_str(), nullptr), 0);
    // This callback turns every item down, so no file is really moved; the started move is still
    // listed as running and keeps its hold on the frame.
    task_set_start_callback([](int32_t, const char *, const EDIT_PARAMS *, int32_t, int32_t, void *) { return -1; },
                            nullptr);
    ASSERT_EQ(task_start(move), 0);
    LogCapture log(5);
    EXPECT_EQ(ui_stack_start(app), -1);
    EXPECT_STREQ(app->status, "Image stack cancelled");
    // The dialog's own line only points to the status line, where the reason is given; both have
    // to be set.
    EXPECT_EQ(label(ids.status), "The stack could not be started; see the status line.");
    EXPECT_TRUE(log.has_message("refused: Image stack cancelled; Move \"Archive\" (Running) still needs 1 of these "
                                "frame. Nothing was done."))
        << log.text();
    EXPECT_TRUE(ui_stack_is_open(app));
}

// ---- the finished stack ----

TEST_F(StackDialog, FinishedStackSaysWhatWasWritten)
{
    // given is what the stack was started with and used is what went into it. Mode 1 names only
    // the used frames, modes 0 and 3 compare the two and mention the rest when they differ, and
    // any code other than 0 is worded as a failure whatever the counts are.
    struct Case {
        int mode, code;
        uint64_t given, used;
        const char *status;
    } cases[] = {
        {1, 0, 2, 2, "2 frames chosen at the alignment points, stacked into burst-1-stack.tif"},
        /* every point chose the same one of two like frames */
        {1, 0, 2, 1, "1 frame chosen at the alignment points, stacked into burst-1-stack.tif"},
        {2, 0, 2, 2, "2 frames focus stacked into burst-1-stack.tif"},
        {3, 0, 10, 9, "9 of 10 lights stacked into burst-1-stack.tif and its FITS file; the rest left out (see the "
                      "log)"},
        {3, 0, 10, 10, "10 of 10 lights stacked into burst-1-stack.tif and its FITS file"},
        {0, 0, 5, 4, "4 of 5 frames stacked into burst-1-stack.tif; 1 could not be aligned (see the log)"},
        {0, 0, 5, 5, "5 frames stacked into burst-1-stack.tif"},
        {0, 7, 5, 0, "no image stack: averaging is for still scenes; clear Align for frames from a tripod"},
        {0, 6, 5, 0, "image stack stopped"},
        {0, 3, 5, 0, "no image stack: the frames are not all the same size"},
    };
    for (const Case &c : cases) {
        JOB_RESULT *r = _jobs_result_new();
        r->kind = JOB_STACK;
        r->ok = c.code == 0;
        r->stack_code = c.code;
        r->stack_mode = c.mode;
        r->stack_count = c.given;
        r->stack_used = c.used;
        snprintf(r->text, sizeof r->text, "%s/burst-1-stack.tif", dir.c_str());
        ui_browser_stack_done(app, r);
        EXPECT_STREQ(app->status, c.status);
        // The result is made and freed here; the handler only reads it.
        jobs_result_free(&r);
    }
    // Still known after the three failures that end the table.
    EXPECT_EQ(std::string(ui_browser_last_stack_path()), dir + "/burst-1-stack.tif");
}

// ---- the analysis ----

TEST_F(StackDialog, SecondAnalysePressStopsTheFirst)
{
    // Makes the fake job answer "stopped"; set before the analysis starts because the worker reads
    // it.
    answer_ok = 0;
    open_on(2);
    pick(ids.mode, 1);
    EXPECT_EQ(label(ids.analysis_line), "Analyse grades every frame and shows the alignment points.");
    ASSERT_EQ(ui_stack_analyse(app), 0);
    EXPECT_STREQ(q_gui_button_get_label(app->gui, ids.analyse), "Stop");
    EXPECT_EQ(label(ids.analysis_line), "Grading the frames... 0%");
    // A direct second call is refused, while the button pressed next stops the running job: the
    // same button starts or stops depending on whether one is running.
    EXPECT_EQ(ui_stack_analyse(app), -1) << "one runs already";
    press(ids.analyse);
    // The press only raises the stop word. The dialog changes when the worker has answered and the
    // answer has gone through the dispatcher, so the test has to pump for it.
    ASSERT_TRUE(pump_until([] { return label(ids.status) != ""; }));
    EXPECT_EQ(label(ids.status), "The analysis was stopped.");
    EXPECT_STREQ(q_gui_button_get_label(app->gui, ids.analyse), "Analyse");
    EXPECT_EQ(ui_stack_graded_count(), 0u);
}

TEST_F(StackDialog, ClosingDropsTheLateResult)
{
    // Makes the job answer with a valid grading even though it was told to stop, so it is up to
    // the dialog to turn the result away.
    answer_ok = 1;
    open_on(2);
    pick(ids.mode, 1);
    ASSERT_EQ(ui_stack_analyse(app), 0);
    ui_stack_hide(app);
    /* the job sees the stop word and answers a grading of two frames */
    ASSERT_TRUE(pump_until([] { return jobs_pending_kind(JOB_STACK_ANALYSE) == 0; }));
    // The condition is never met on purpose: this delivers for 0.2 s whatever is still queued, so
    // a late result has its chance to do harm. The return value is of no interest.
    pump_until([] { return false; }, 0.2);
    EXPECT_EQ(ui_stack_graded_count(), 0u);
    // A dialog opened anew must not show the old grading either.
    open_on(2);
    EXPECT_EQ(ui_stack_graded_count(), 0u);
    EXPECT_EQ(label(ids.status), "");
    // The flag is shared by the whole suite, so it goes back to its first value.
    answer_ok = 0;
}

/* The real analysis job over a SER file. */
class StackAnalysis : public StackDialog {
protected:
    // With false the job body is null, which leaves the real jobs in place, and the pools run.
    static void SetUpTestSuite() { start(false); }
    static void TearDownTestSuite() { stop(); }
};

TEST_F(StackAnalysis, GradesTheFramesOfASerFile)
{
    const int W = 96, H = 72;
    // 40 frames of one scene with noise. The 36 is an index counted from 0, and the dialog counts
    // from 1, which is why it must name frame 37 as the sharpest.
    const auto frames = ser_noisy_frames(ser_clean_scene(W, H), W, H, 40, 36);
    const std::string moon = file("moon.ser", ser_file_bytes(W, H, frames));
    ASSERT_EQ(ui_stack_open_file(app, moon.c_str()), 0);
    ASSERT_EQ(ui_stack_set_lucky(app, 16), 0);
    ASSERT_EQ(ui_stack_analyse(app), 0);
    // Ends on a grading, on any message in the dialog, or when the dialog closes, so a failed
    // analysis shows at once and not after 60 s; the check below then prints its message.
    ASSERT_TRUE(pump_until([] { return !ui_stack_is_open(app) || ui_stack_graded_count() > 0 || label(ids.status) != ""; },
                           60));
    ASSERT_EQ(label(ids.status), "");
    EXPECT_EQ(label(ids.frame_line), "the frames of moon.ser; the reference is frame 37, the sharpest");
    EXPECT_EQ(ui_stack_graded_count(), 40u);
    // How many points are laid is left open; the count is read once and used in the expected
    // texts.
    const size_t points = ui_stack_point_count();
    EXPECT_GT(points, 0u);
    // The default share of 25 percent keeps 10 of the 40 frames.
    const std::string graded = "40 frames graded; 10 kept at each of " + std::to_string(points) + " points";
    EXPECT_EQ(label(ids.analysis_line), graded);

    // The share is applied to grades that are already there, so 50 percent gives 20 at once,
    // without another analysis.
    slide(ids.keep, 50);
    EXPECT_EQ(label(ids.analysis_line), "40 frames graded; 20 kept at each of " + std::to_string(points) + " points");
    slide(ids.keep, 25);
    // The grades were made with the value 2. Another value makes them out of date, and going back
    // to 2 makes them valid again, so they must be kept meanwhile and not thrown away.
    slide(ids.reduce, 3);
    EXPECT_EQ(label(ids.analysis_line), "The noise robustness changed: analyse again to see its grades.");
    slide(ids.reduce, 2);
    EXPECT_EQ(label(ids.analysis_line), graded);
    // The points are laid out anew from the size alone, and no second analysis is started for it.
    slide(ids.ap_size, 48);
    EXPECT_LT(ui_stack_point_count(), points) << "larger points, fewer of them";
}

} // namespace
