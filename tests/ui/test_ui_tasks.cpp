/* The Tasks window without a display: its texts, the rows over a task list
 * of ten, the arrows, Pause all, the photographs list and Remove, Clear
 * finished; and the Tasks button's text. The task list runs with a
 * stand-in start callback, so items start only when a test ticks it. */
#include "export_fixture.h"

#include "ui/ui_shell.h"

namespace {

// Returns 0, which the task list takes as the item having been started, and does nothing else. No
// item finishes by itself: it stays in flight until a test calls task_item_done, so a test can
// hold a task in any state between the two.
int accept_item(int32_t, const char *, const EDIT_PARAMS *, int32_t, int32_t, void *)
{
    return 0;
}

// The helpers are static and go through the fixture's gui(), so they act on whatever window and
// task list the running test has set up.
class TasksWindow : public ExportFixture {
protected:
    static void SetUpTestSuite()
    {
        start_callback = accept_item;
        start(false);
    }
    // A row of -1 is for widgets the window has once, such as "summary" or "clear"; those repeated
    // for each task take a row counted from 0.
    static int tw(const char *name, int row = -1) { return ui_tasks_widget(name, row); }
    // Leaves the task queued; the caller starts it. Files are numbered from 1, so the item at
    // index 2 is IMG_3.CRW. EXPECT is used because ASSERT needs a function returning void.
    static int make(int kind, const char *title, int items)
    {
        const int id = task_create(kind, title);
        for (int i = 1; i <= items; i++)
            EXPECT_EQ(task_add_file(id, ("/p/IMG_" + std::to_string(i) + ".CRW").c_str(), nullptr), 0);
        return id;
    }
    // Calls the click handler directly, so a disabled or hidden button would still act; tests
    // check enabled() or visible() separately. A failed ASSERT leaves only this helper, not the
    // calling test, but it keeps a null handler from being called.
    static void press(int id)
    {
        auto *d = (Q_GUI_BUTTON_DATA *)q_gui_get_widget(gui(), id)->data;
        ASSERT_NE(d->on_click, nullptr);
        d->on_click(id, d->user);
    }
    // The position counts tasks: 2 puts the third task in row 0. The bar is moved first and its
    // handler then told the same position, so the two agree.
    static void scroll_to(double pos)
    {
        q_gui_scrollbar_set_pos(gui(), tw("scrollbar"), pos);
        /* the toolkit calls back with the position the user dragged to */
        Q_GUI_SCROLLBAR_DATA *sd = (Q_GUI_SCROLLBAR_DATA *)q_gui_get_widget(gui(), tw("scrollbar"))->data;
        ASSERT_NE(sd->on_scroll, nullptr);
        sd->on_scroll(tw("scrollbar"), pos, sd->user);
    }
    static bool visible(int id) { return q_gui_widget_is_visible(gui(), id) != 0; }
    static bool enabled(int id) { return q_gui_widget_is_enabled(gui(), id) != 0; }
};

// Builds a task record by hand, with no task list behind it. Zeroing leaves counts at 0 and
// strings empty, while -1 marks a value that is not known: the bar text leaves out time left and
// progress when they are -1.
TASK_INFO snapshot(int kind, const char *title, int state)
{
    TASK_INFO t;
    memset(&t, 0, sizeof t);
    t.kind = kind;
    snprintf(t.title, sizeof t.title, "%s", title);
    t.state = state;
    t.time_left = -1;
    t.progress = -1;
    t.elapsed = -1;
    return t;
}

} // namespace

// Calls the text functions directly on made-up records, so no window is opened and no task exists.
TEST_F(TasksWindow, TitlesBarsSummariesAndRefusalsReadAsTheUserSeesThem)
{
    char text[300];
    // The kind is put before the title, except where that would say it twice ("Export" stays
    // "Export") and for a cache task, which shows its title alone.
    const struct {
        int kind;
        const char *title;
        const char *row;
    } titles[] = {
        {TASK_EXPORT, "JPEG into Photographs", "Export: JPEG into Photographs"},
        {TASK_EXPORT, "Export", "Export"},
        {TASK_MOVE, "archive", "Move: archive"},
        {TASK_CACHE, "Building cache", "Building cache"},
    };
    for (const auto &c : titles) {
        TASK_INFO t = snapshot(c.kind, c.title, TASK_RUNNING);
        ui_tasks_row_title(&t, text, sizeof text);
        EXPECT_STREQ(text, c.row);
    }

    TASK_INFO t = snapshot(TASK_EXPORT, "JPEG", TASK_RUNNING);
    t.total = 10;
    t.done = 3;
    ui_tasks_bar_text(&t, text, sizeof text);
    EXPECT_STREQ(text, "3 of 10");
    EXPECT_FLOAT_EQ(ui_tasks_bar_fraction(&t), 0.3f);
    t.failed = 1;
    t.time_left = 12.4;
    // Progress is in thousandths of the item under way, so 450 reads as 45%.
    t.progress = 450;
    ui_tasks_bar_text(&t, text, sizeof text);
    EXPECT_STREQ(text, "3 of 10, 1 failed, 12s left, 45%");
    // The item under way adds its own share: (3 + 450/1000) / 10 = 0.345. The failed count does
    // not move the bar.
    EXPECT_FLOAT_EQ(ui_tasks_bar_fraction(&t), 0.345f);
    // With these two set, the status stands where "3 of 10" was and the percentage is labelled as
    // denoise; the failed count and time left keep their places.
    snprintf(t.current_denoise_model, sizeof t.current_denoise_model, "scunet-real-psnr");
    snprintf(t.status, sizeof t.status, "downloading");
    ui_tasks_bar_text(&t, text, sizeof text);
    EXPECT_STREQ(text, "downloading, 1 failed, 12s left, denoise 45%");
    // An empty task must give 0 and not divide by zero, even with done and progress still set from
    // above.
    t.total = 0;
    EXPECT_FLOAT_EQ(ui_tasks_bar_fraction(&t), 0.0f);

    // Covers the singular and plural of "task", and the two wordings that replace a count of zero:
    // no tasks at all, and none still going.
    const struct {
        int n, going;
        const char *line;
    } summaries[] = {{0, 0, "Nothing is running."}, {3, 1, "3 tasks, 1 still going"}, {1, 0, "1 task, all finished"},
                     {1, 1, "1 task, 1 still going"}, {2, 0, "2 tasks, all finished"}};
    for (const auto &c : summaries) {
        ui_tasks_summary(c.n, c.going, text, sizeof text);
        EXPECT_STREQ(text, c.line);
    }

    TASK_INFO a = snapshot(TASK_EXPORT, "JPEG into Photographs", TASK_RUNNING);
    // With no description of the photographs the sentence falls back on "them". The title is
    // quoted here, but dropped in the next case, where it only repeats the kind.
    ui_tasks_refusal_text(&a, nullptr, text, sizeof text);
    EXPECT_STREQ(text, "Export \"JPEG into Photographs\" (Running) still needs them. Nothing was done.");
    TASK_INFO b = snapshot(TASK_EXPORT, "Export", TASK_PAUSED);
    ui_tasks_refusal_text(&b, "this photograph", text, sizeof text);
    EXPECT_STREQ(text, "Export (Paused) still needs this photograph. Nothing was done.");
    // With no task to name, only the closing sentence is left.
    ui_tasks_refusal_text(nullptr, "this photograph", text, sizeof text);
    EXPECT_STREQ(text, "Nothing was done.");
    // A title of 100 letters is cut to 60 in the message, without dots. The temporary string lives
    // until the end of this statement, long enough for snapshot to copy it.
    TASK_INFO c = snapshot(TASK_MOVE, std::string(100, 'x').c_str(), TASK_QUEUED);
    ui_tasks_refusal_text(&c, "2 of these photographs", text, sizeof text);
    EXPECT_EQ(std::string(text), "Move \"" + std::string(60, 'x') +
                                     "\" (Queued) still needs 2 of these photographs. Nothing was done.");
}

TEST_F(TasksWindow, TenTasksScrollAndTheRowsFollowTheList)
{
    ui_tasks_show(app);
    ASSERT_TRUE(ui_tasks_is_open(app));
    EXPECT_EQ(label(tw("summary")), "Nothing is running.");
    for (int r = 0; r < UI_TASKS_ROWS; r++) EXPECT_FALSE(visible(tw("title", r))) << r;
    EXPECT_FALSE(visible(tw("scrollbar")));

    int ids[10];
    // These tasks are made behind the window's back, so it has to be refreshed before its rows are
    // read.
    for (int i = 0; i < 10; i++) ids[i] = make(TASK_EXPORT, ("task " + std::to_string(i + 1)).c_str(), 2);
    ui_tasks_refresh(app);
    EXPECT_TRUE(visible(tw("scrollbar")));
    EXPECT_EQ(label(tw("summary")), "10 tasks, 10 still going");
    // With eight rows and ten tasks, 2 is the last position: row 0 shows ids[2], "task 3", and row
    // 7 shows ids[9], "task 10". A larger UI_TASKS_ROWS would read past the end of ids in the loop
    // below.
    scroll_to(2);
    for (int r = 0; r < UI_TASKS_ROWS; r++) EXPECT_EQ(ui_tasks_row_task(r), ids[r + 2]) << r;
    EXPECT_EQ(label(tw("title", 0)), "Export: task 3");
    EXPECT_EQ(label(tw("title", 7)), "Export: task 10");
    EXPECT_EQ(label(tw("state", 0)), "Queued");

    /* stopping and clearing until five remain brings the first row back */
    for (int i = 0; i < 5; i++) task_stop(ids[i]);
    // Five tasks fit without scrolling, so the offset of 2 must fall back to 0. If it stayed, row
    // 0 would show ids[7] and the first two tasks left would be out of reach.
    ui_tasks_clear_finished(app);
    EXPECT_EQ(task_count(), 5);
    EXPECT_EQ(ui_tasks_row_task(0), ids[5]);
    // A row without a task reports 0, so 0 stands for no task and not for an id.
    EXPECT_EQ(ui_tasks_row_task(5), 0);
    EXPECT_FALSE(visible(tw("title", 5)));
    EXPECT_FALSE(visible(tw("scrollbar")));

    /* a long title is cut with "..." and shown whole in its tooltip */
    const std::string longer = "JPEG into " + std::string(60, 'P') + " of the summer";
    const int wide = make(TASK_EXPORT, longer.c_str(), 1);
    ui_tasks_refresh(app);
    const std::string shown = label(tw("title", 5));
    EXPECT_EQ(ui_tasks_row_task(5), wide);
    // Guards the substr calls below: with fewer than three characters, size() - 3 would wrap round
    // to a huge number and substr would throw.
    ASSERT_GE(shown.size(), 4u);
    EXPECT_EQ(shown.substr(shown.size() - 3), "...");
    EXPECT_LT(shown.size(), ("Export: " + longer).size());
    // Everything before the dots must be the start of the full title. Where the cut falls is left
    // open.
    EXPECT_EQ(("Export: " + longer).compare(0, shown.size() - 3, shown.substr(0, shown.size() - 3)), 0);
    EXPECT_EQ(tooltip(tw("title", 5)), "Export: " + longer);
    EXPECT_EQ(label(tw("title", 0)), "Export: task 6") << "a short one is whole";
}

TEST_F(TasksWindow, ArrowsPauseAndPauseAllFollowWhatTheTaskIsDoing)
{
    const int a = make(TASK_EXPORT, "first", 3);
    const int b = make(TASK_EXPORT, "second", 3);
    const int m = make(TASK_MOVE, "archive", 2);
    task_start(a);
    ui_tasks_show(app);
    /* running with nothing done or in flight: may still move */
    EXPECT_TRUE(visible(tw("up", 0)));
    EXPECT_TRUE(enabled(tw("down", 0)));
    EXPECT_FALSE(visible(tw("up", 2))) << "a move has no place in the export queue";
    EXPECT_TRUE(visible(tw("photos", 2))) << "a move lists its photographs";
    // The first task moves to row 1 and stays there, which is why the checks from here on use row
    // 1 for it.
    press(tw("down", 0));
    EXPECT_EQ(ui_tasks_row_task(0), b);
    EXPECT_EQ(ui_tasks_row_task(1), a);
    // The one item started belongs to the first task and is never reported done, so that task
    // stays in flight to the end of the test.
    ASSERT_EQ(task_tick(), 1);
    ui_tasks_refresh(app);
    EXPECT_FALSE(enabled(tw("up", 1))) << "with one in flight it keeps its place";
    EXPECT_FALSE(enabled(tw("down", 1)));
    EXPECT_TRUE(enabled(tw("pause", 1)));
    EXPECT_FALSE(enabled(tw("pause", 0))) << "a queued task has nothing to pause";

    task_start(m);
    ui_tasks_refresh(app);
    EXPECT_EQ(q_gui_button_get_label(gui(), tw("pause-all")), std::string("Pause all"));
    // The states and labels below are read without a refresh, so the button's handler has to bring
    // the window up to date itself.
    press(tw("pause-all"));
    EXPECT_EQ(label(tw("state", 1)), "Paused");
    EXPECT_EQ(q_gui_button_get_label(gui(), tw("pause", 1)), std::string("Resume"));
    EXPECT_EQ(tooltip(tw("pause", 1)), "Carry on from where it was held");
    EXPECT_EQ(q_gui_button_get_label(gui(), tw("pause-all")), std::string("Resume all"));
    press(tw("pause-all"));
    EXPECT_EQ(label(tw("state", 1)), "Running");
    EXPECT_EQ(q_gui_button_get_label(gui(), tw("pause-all")), std::string("Pause all"));
    press(tw("pause", 1));
    EXPECT_EQ(label(tw("state", 1)), "Paused");
    press(tw("pause", 1));
    EXPECT_EQ(label(tw("state", 1)), "Running");
    // A stopped task keeps its row until it is cleared, which is what enables Clear. It reads
    // Stopped at once, though its item is still out.
    press(tw("stop", 1));
    EXPECT_EQ(label(tw("state", 1)), "Stopped");
    EXPECT_FALSE(enabled(tw("stop", 1)));
    EXPECT_TRUE(enabled(tw("clear")));
    EXPECT_FALSE(visible(tw("pause", 1)));
}

/* A download is one transfer that a pause could not hold (curl would go
 * on writing under "Paused"): its row offers no Pause, task_pause refuses
 * it, and Pause all passes it by, while Stop still ends it. */
TEST_F(TasksWindow, ADownloadIsNeverShownPausedWhileItRuns)
{
    // The two kinds must behave alike; the kind added to each message tells which one failed.
    for (int kind : {TASK_MODEL, TASK_PROFILES}) {
        const int d = make(kind, "download", 1);
        // Started but never ticked: Running describes the task, not whether an item of it is in
        // flight.
        task_start(d);
        ui_tasks_show(app);
        ui_tasks_refresh(app);
        ASSERT_EQ(ui_tasks_row_task(0), d) << kind;
        EXPECT_EQ(label(tw("state", 0)), "Running") << kind;
        EXPECT_FALSE(visible(tw("pause", 0))) << kind;
        EXPECT_FALSE(enabled(tw("pause", 0))) << kind;
        EXPECT_EQ(task_pause(d), -1) << kind;
        EXPECT_FALSE(enabled(tw("pause-all"))) << kind << ": nothing that runs can be paused";
        // The return value is the number of tasks paused, so a download passed by leaves it at 0.
        EXPECT_EQ(task_pause_all(), 0) << kind;
        ui_tasks_refresh(app);
        EXPECT_EQ(label(tw("state", 0)), "Running") << kind;
        EXPECT_TRUE(enabled(tw("stop", 0))) << kind;
        press(tw("stop", 0));
        EXPECT_EQ(label(tw("state", 0)), "Stopped") << kind;
        // Empties the list, so the next kind's download comes into row 0 again.
        task_remove_finished();
    }
}

/* A paused export beside a running download: the button reads Resume all,
 * as the download cannot be held, and pressing it resumes the export;
 * with the export running again it reads Pause all and pauses it, the
 * download running on. */
TEST_F(TasksWindow, ResumeAllBesideARunningDownloadResumes)
{
    for (int kind : {TASK_MODEL, TASK_PROFILES}) {
        SCOPED_TRACE(kind);
        const int e = make(TASK_EXPORT, "JPEG into out", 3);
        const int d = make(kind, "download", 1);
        ASSERT_EQ(task_start(e), 0);
        ASSERT_EQ(task_start(d), 0);
        ASSERT_EQ(task_pause(e), 0);
        ui_tasks_show(app);
        ASSERT_EQ(ui_tasks_row_task(0), e);
        // The label depends on what can be paused and is running. The download is running but does
        // not count, so the paused export decides it.
        EXPECT_EQ(q_gui_button_get_label(gui(), tw("pause-all")), std::string("Resume all"));
        EXPECT_TRUE(enabled(tw("pause-all")));
        press(tw("pause-all"));
        EXPECT_EQ(label(tw("state", 0)), "Running");
        EXPECT_EQ(label(tw("state", 1)), "Running");
        EXPECT_EQ(q_gui_button_get_label(gui(), tw("pause-all")), std::string("Pause all"));
        press(tw("pause-all"));
        EXPECT_EQ(label(tw("state", 0)), "Paused");
        EXPECT_EQ(label(tw("state", 1)), "Running");
        EXPECT_EQ(q_gui_button_get_label(gui(), tw("pause-all")), std::string("Resume all"));
        // Both tasks are still going here, so removing finished ones would not be enough to clear
        // the list for the next kind.
        reset_tasks();
    }
}

TEST_F(TasksWindow, RemoveTakesOutExactlyTheSelectedPhotographsEvenAfterOneStarted)
{
    const int a = make(TASK_EXPORT, "JPEG", 40);
    task_start(a);
    ui_tasks_show(app);
    EXPECT_EQ(label(tw("photos-label")), "Photos on a task lists what it has not started yet, to take some out.");
    EXPECT_FALSE(enabled(tw("remove")));
    press(tw("photos", 0));
    EXPECT_EQ(ui_tasks_chosen_task(), a);
    EXPECT_TRUE(q_gui_button_is_toggled(gui(), tw("photos", 0)));
    EXPECT_EQ(label(tw("photos-label")), "Waiting in JPEG: 40 not started");
    ASSERT_EQ(q_gui_listbox_get_count(gui(), tw("photos-list")), 40);
    EXPECT_STREQ(q_gui_listbox_get_item_text(gui(), tw("photos-list"), 2), "IMG_3.CRW");
    // Indexes 2 and 6 are IMG_3 and IMG_7 at the time of listing. Once IMG_1 starts, the same
    // positions in the queue hold IMG_4 and IMG_8, so Remove has to go by the photograph and not
    // by its position.
    q_gui_listbox_set_selected(gui(), tw("photos-list"), 2, 1);
    q_gui_listbox_set_selected(gui(), tw("photos-list"), 6, 1);

    /* the first photograph starts between the listing and Remove */
    ASSERT_EQ(task_tick(), 1);
    press(tw("remove"));
    EXPECT_STREQ(app->status, "2 photographs taken out");
    TASK_INFO t;
    ASSERT_EQ(task_info(a, &t), 0);
    // Of 40, one has started and two were taken out, which leaves 37 queued. The total falls only
    // by the two removed, to 38, since the started one still counts.
    EXPECT_EQ(t.queued, 37);
    EXPECT_EQ(t.total, 38);
    std::vector<std::string> left;
    for (int n = 0; n < t.queued; n++) {
        char path[1024];
        ASSERT_EQ(task_queued_item(a, n, path, sizeof path, nullptr), 0);
        left.push_back(path);
    }
    EXPECT_EQ(left[0], "/p/IMG_2.CRW");
    EXPECT_EQ(left[1], "/p/IMG_4.CRW") << "IMG_3 went";
    // The queue now runs 2, 4, 5, 6, 8, so index 4 is IMG_8.
    EXPECT_EQ(left[4], "/p/IMG_8.CRW") << "IMG_7 went";
    EXPECT_EQ(label(tw("photos-label")), "Waiting in JPEG: 37 not started");
    EXPECT_EQ(q_gui_listbox_get_count(gui(), tw("photos-list")), 37);

    // Remove has refilled the list, so index 0 is now IMG_2. A count of one also shows that the
    // earlier selection was not carried over.
    q_gui_listbox_set_selected(gui(), tw("photos-list"), 0, 1);
    press(tw("remove"));
    EXPECT_STREQ(app->status, "1 photograph taken out");

    /* once the task is done, the list gives way to the hint */
    task_stop(a);
    ui_tasks_refresh(app);
    EXPECT_EQ(ui_tasks_chosen_task(), 0);
    EXPECT_EQ(q_gui_listbox_get_count(gui(), tw("photos-list")), 0);
    EXPECT_EQ(label(tw("photos-label")), "Photos on a task lists what it has not started yet, to take some out.");
}

TEST_F(TasksWindow, TheTasksButtonCountsWhatRunsWaitsIsPausedAndCaches)
{
    char text[64];
    // The first argument says whether reading is going on; it shows only when no task has anything
    // to say.
    EXPECT_EQ(ui_shell_tasks_text(0, text, sizeof text), 0);
    EXPECT_STREQ(text, "Tasks: idle");
    ui_shell_tasks_text(1, text, sizeof text);
    EXPECT_STREQ(text, "Tasks: reading");

    const int cache = make(TASK_CACHE, "Building cache", 40);
    // The limit lets one tick start 12 of the 40 items. Once they are reported done, the text
    // shows done over total, and this wins over the reading flag.
    task_set_shared_limit(12);
    task_start(cache);
    ASSERT_EQ(task_tick(), 12);
    for (int i = 0; i < 12; i++) task_item_done(cache, 1);
    ui_shell_tasks_text(1, text, sizeof text);
    EXPECT_STREQ(text, "Tasks: caching 12/40");

    reset_tasks();
    task_set_shared_limit(2);
    const int a = make(TASK_EXPORT, "first", 3);
    const int b = make(TASK_EXPORT, "second", 3);
    task_start(a);
    task_start(b);
    // Both places go to the first export, so the second has nothing in flight and counts as
    // waiting. The text counts tasks, not items: two items out, but "1 running".
    ASSERT_EQ(task_tick(), 2);
    EXPECT_EQ(ui_shell_tasks_text(0, text, sizeof text), 1);
    EXPECT_STREQ(text, "Tasks: 1 running, 1 waiting");
    const int m = make(TASK_MOVE, "archive", 1);
    task_start(m);
    task_pause(m);
    // Caching comes last and, beside other work, without its count.
    const int c = make(TASK_CACHE, "Building cache", 4);
    task_start(c);
    ui_shell_tasks_text(0, text, sizeof text);
    EXPECT_STREQ(text, "Tasks: 1 running, 1 waiting, 1 paused, caching");
}

/* While any task is at work the button never says idle: an export that
 * runs with nothing in flight waits (for a worker, or behind a stopped
 * export whose item is still out), and so does a paused cache task. */
TEST_F(TasksWindow, TheTasksButtonNeverSaysIdleWhileATaskWaits)
{
    char text[64];
    const int stuck = make(TASK_EXPORT, "held", 1);
    task_start(stuck);
    ASSERT_EQ(task_tick(), 1);
    ASSERT_EQ(task_stop(stuck), 0);
    // The return value follows work in flight: 0 when idle or only waiting, 1 when an export has
    // an item out.
    EXPECT_EQ(ui_shell_tasks_text(0, text, sizeof text), 0);
    EXPECT_STREQ(text, "Tasks: idle") << "a stopped task is done, though its item is still out";
    const int later = make(TASK_EXPORT, "later", 1);
    task_start(later);
    EXPECT_EQ(ui_shell_tasks_text(0, text, sizeof text), 0);
    EXPECT_STREQ(text, "Tasks: 0 running, 1 waiting");
    ASSERT_EQ(task_tick(), 1) << "the stopped export holds the later one back no more";
    EXPECT_EQ(ui_shell_tasks_text(0, text, sizeof text), 1);
    EXPECT_STREQ(text, "Tasks: 1 running");
    // With its only item done the export no longer counts, so the reading flag shows through.
    task_item_done(later, 1);
    ui_shell_tasks_text(1, text, sizeof text);
    EXPECT_STREQ(text, "Tasks: reading");

    const int cache = make(TASK_CACHE, "Building cache", 3);
    task_start(cache);
    // A paused cache task is counted as paused and no longer named as caching.
    task_pause(cache);
    ui_shell_tasks_text(0, text, sizeof text);
    EXPECT_STREQ(text, "Tasks: 0 running, 1 paused");
    task_stop(cache);
    // The item of the stopped export comes back late, as not done, and must not bring the task
    // back to life in the text.
    task_item_done(stuck, 0);
    ui_shell_tasks_text(0, text, sizeof text);
    EXPECT_STREQ(text, "Tasks: idle");
}

TEST_F(TasksWindow, ClearFinishedEmptiesTheExportReportWhenNothingIsPending)
{
    const int a = make(TASK_EXPORT, "done", 1);
    const int cache = make(TASK_CACHE, "Building cache", 3);
    task_start(a);
    task_start(cache);
    // Only a lower bound, as the cache task may start items in the same tick.
    ASSERT_GE(task_tick(), 1);
    // The task is finished before its result reaches the window code, so no export is pending when
    // the report is written.
    task_item_done(a, 1);
    JOB_RESULT *r = _jobs_result_new();
    r->kind = JOB_EXPORT;
    r->task = a;
    r->ok = 1;
    ALLEGRO_EVENT event;
    memset(&event, 0, sizeof event);
    event.type = JOB_EVENT_TYPE;
    // Allegro's user event fields are integers, so the result travels as a pointer cast to
    // intptr_t.
    event.user.data1 = (intptr_t)r;
    ASSERT_EQ(ui_export_handle_job(app, &event), 1);
    EXPECT_STREQ(ui_export_report(), "done: exported 1 file");
    ui_tasks_show(app);
    EXPECT_TRUE(enabled(tw("clear")));
    // Takes out the finished export and leaves the cache task, which is still going. The report is
    // emptied all the same, and Clear goes grey as nothing finished is left.
    ui_tasks_clear_finished(app);
    EXPECT_EQ(task_count(), 1) << "the cache stays";
    EXPECT_STREQ(ui_export_report(), "") << "a cache being built is not pending work";
    EXPECT_FALSE(enabled(tw("clear")));
    press(tw("close"));
    EXPECT_FALSE(ui_tasks_is_open(app));
}
