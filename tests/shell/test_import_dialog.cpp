/* The Import dialog in the built main window on the tests' X server: what
 * it refuses and why, how it tells running imports apart, the reports of
 * runs that ended, and real imports of a card made here (JPEGs whose
 * capture dates exiftool writes) run through the task list and the copy
 * worker, every copy and back-up copy compared with its source byte for
 * byte. */
#include "shell_test.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "app/app_settings.h"
#include "app/task.h"
#include "app/velt_jobs.h"
#include "catalog/catalog.h"
#include "dng_writer.h"
#include "ui/ui_confirm.h"
#include "ui/ui_import.h"

namespace {

// Fills in the dialog's fields, starts imports and reads back the status line, the notice and the
// task list. One window, catalog and set of job pools serve the whole suite, so each test ends its
// runs and clears its notices before the next. Tasks start, results are handled and ended runs are
// reported only when pump_until() turns or a test calls the tick itself. Some tests use this to
// hold runs queued or to feed them made-up results; the real imports pump until no run is current.
class ImportDialog : public ShellDisplay {
protected:
    static void SetUpTestSuite()
    {
        start_with_jobs("catalog.db");
        task_init();
        // The callback is given app as its argument, so the display and its state have to be made
        // first.
        task_set_start_callback(start_task_item, app);
        task_set_removed_hook(jobs_export_close);
        ui_shell_layout(app);
    }
    static void TearDownTestSuite()
    {
        if (app && app->catalog) {
            pump_until([] { return jobs_pending() == 0; }, 20);
            jobs_shutdown(queue);
        }
        stop();
    }
    void SetUp() override
    {
        ShellDisplay::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ui_confirm_hide(app);
        ui_import_show(app);
    }
    void TearDown() override
    {
        /* every run of the test ends and is reported */
        for (int i = 0; i < task_count(); i++) {
            TASK_INFO info;
            if (task_info_at(i, &info) == 0) task_stop(info.id);
        }
        pump_until([] { return jobs_pending() == 0; }, 20);
        // Ended runs are reported while their tasks are still listed; a task removed before the
        // tick is reported differently, as the case marked gone shows further down.
        ui_import_tick(app);
        task_remove_finished();
        ui_confirm_hide(app);
        // Notices can be waiting behind the one just hidden; each is brought up and hidden in
        // turn, so none opens in the next test.
        while (ui_confirm_waiting()) {
            ui_confirm_pump(app);
            ui_confirm_hide(app);
        }
    }
    /* The loop's turn until done() or limit seconds; after_result is told the kind of each job result handled. */
    static bool pump_until(const std::function<bool()> &done, double limit = 60,
                           const std::function<void(int kind)> &after_result = nullptr)
    {
        const double deadline = al_get_time() + limit;
        while (!done()) {
            if (al_get_time() > deadline) return false;
            jobs_refresh_pools();
            task_tick();
            ALLEGRO_EVENT ev;
            // The queue is emptied before done() is asked again, so a state that lasts only from
            // one result to the next can escape done(), but not after_result. Events other than
            // job results are dropped here, and nothing is drawn.
            while (al_get_next_event(queue, &ev))
                if (ev.type == JOB_EVENT_TYPE) {
                    const JOB_RESULT *r = jobs_result_of_event(&ev);
                    // Read before the dispatcher gets the event, so that r is not touched
                    // afterwards; an event without a result counts as -1.
                    const int kind = r ? (int)r->kind : -1;
                    handle_job_result(app, &ev);
                    if (after_result) after_result(kind);
                }
            ui_import_tick(app);
            al_rest(0.005);
        }
        return true;
    }
    // A null backup unticks the box and empties its field, while a pointer to an empty string
    // leaves the box ticked with no folder given. The two are different cases for the refusals.
    static void fields(const std::string &source, const std::string &into, const std::string *backup,
                       const std::string &name = "")
    {
        q_gui_textarea_set_text(app->gui, _ui_import_widget(1), source.c_str());
        q_gui_textarea_set_text(app->gui, _ui_import_widget(3), into.c_str());
        q_gui_checkbox_set_checked(app->gui, _ui_import_widget(5), backup != nullptr);
        q_gui_textarea_set_text(app->gui, _ui_import_widget(6), backup ? backup->c_str() : "");
        q_gui_textarea_set_text(app->gui, _ui_import_widget(8), name.c_str());
    }
    static std::string line()
    {
        const char *t = q_gui_label_get_text(app->gui, _ui_import_widget(9));
        return t ? t : "";
    }
    static std::string refusal()
    {
        // An empty string means that no notice is open, so a search for the expected words then
        // fails instead of reading an old label.
        if (!ui_confirm_is_open(app)) return "";
        const char *t = q_gui_label_get_text(app->gui, ui_confirm_line_label(1));
        return t ? t : "";
    }
    /* A fabricated scan result of count paths for the current run. */
    static void scan_result(int32_t task, int count)
    {
        JOB_RESULT r{};
        r.kind = JOB_IMPORT_SCAN;
        r.task = task;
        std::vector<std::string> names;
        std::vector<char *> paths;
        for (int i = 0; i < count; i++) names.push_back("/card/DCIM/IMG_" + std::to_string(1000 + i) + ".JPG");
        // The pointers are taken in a second loop, once names has stopped growing, because a
        // reallocation could leave earlier ones dangling.
        for (auto &n : names) paths.push_back(n.data());
        r.paths = paths.data();
        r.path_count = (uint64_t)count;
        ui_import_handle_scan(app, &r);
    }
    static void copy_results(int32_t task, int copied, int there, int failed, const std::string &folder = "")
    {
        // One result for each file, in the order copied, already there, failed. With 18, 1 and 1,
        // indexes 0 to 17 are copied, 18 is already there and 19 failed.
        for (int i = 0; i < copied + there + failed; i++) {
            JOB_RESULT r{};
            r.kind = JOB_IMPORT;
            r.task = task;
            r.import_copied = i < copied;
            r.import_skipped = i >= copied && i < copied + there;
            r.import_failed = i >= copied + there;
            snprintf(r.import_report, sizeof r.import_report, "%s", folder.c_str());
            EXPECT_EQ(ui_import_handle_job(app, &r), 1);
        }
    }
};

// ---- refusals ----

TEST_F(ImportDialog, EachMissingFolderIsNamedAndTheFieldsAreSavedAnyway)
{
    const std::string card = test_make_dir("imp-card");
    const std::string into = test_make_dir("imp-into");
    // This folder is not made on disk, so the refusal has to work for a destination that does not
    // exist yet.
    const std::string inside = card + "/copies";
    const std::string empty;
    const std::string same = into;
    struct {
        std::string source, into;
        const std::string *backup;
        const char *said;
    } const cases[] = {
        {"", into, nullptr, "Choose the card, or the folder, to import from."},
        {card + "/missing", into, nullptr, "Choose the card, or the folder, to import from."},
        {card, "", nullptr, "Choose where the photographs go."},
        {card, into, &empty, "Choose the backup folder, or untick Backup."},
        {card, into, &same, "The backup has to be another folder, ideally another disk."},
        {card, inside, nullptr, "The photographs cannot go into the folder they come from, or a folder inside it."},
        {card, card + "/", nullptr, "The photographs cannot go into the folder they come from, or a folder inside it."},
        {card, into, &inside, "The backup cannot be the folder imported from, or a folder inside it."},
    };
    for (const auto &c : cases) {
        fields(c.source, c.into, c.backup, "{date}-{name}");
        EXPECT_EQ(ui_import_start(app), -1) << c.said;
        EXPECT_EQ(line(), c.said);
        EXPECT_EQ(task_count(), 0) << "no task is left behind";
    }
    /* the last refusal still saved the source, destination and name */
    fields(card, into, &empty, "{date}-{name}");
    EXPECT_EQ(ui_import_start(app), -1);
    APP_SETTINGS saved;
    app_settings_defaults(&saved);
    // Loaded from the settings file into fresh defaults, so the values compared are those that
    // were written and not those the running program holds.
    ASSERT_EQ(app_settings_load(&saved), 0);
    EXPECT_STREQ(saved.import_source, card.c_str());
    EXPECT_STREQ(saved.import_base, into.c_str());
    EXPECT_STREQ(saved.import_backup, "");
    EXPECT_STREQ(saved.import_pattern, "{date}-{name}");
}

// Nothing is pumped here, so each run that starts keeps going and later starts are checked against
// it. The task count is 1 after the first card, 2 after the card whose name differs in case and 8
// after six more; a refused start adds none.
TEST_F(ImportDialog, ARunningImportKeepsItsCardAndFoldersToItself)
{
    const std::string card = test_make_dir("Run-card");
    const std::string other_case = test_make_dir("run-card");
    const std::string into = test_make_dir("run-into"), bak = test_make_dir("run-bak");
    const std::string link = test_home() + "/run-card-link";
    // The link's path shares no spelling with the card's, so comparing the text of the paths would
    // not find it to be the same card.
    ASSERT_EQ(symlink(card.c_str(), link.c_str()), 0);
    fields(card, into, &bak);
    ASSERT_EQ(ui_import_start(app), 0);
    EXPECT_EQ(line(), "Looking for photographs...");
    /* the task is not ticked: it stays queued, still going */
    struct {
        std::string source, into;
        std::string backup;
        const char *what; /* nullptr: it starts */
    } const cases[] = {
        {card + "/", test_make_dir("run-i1"), "", "this card"},
        {card + "//", test_make_dir("run-i2"), "", "this card"},
        {link, test_make_dir("run-i3"), "", "this card"},
        {other_case, bak, "", "the folder it imports into"},
        {other_case, test_make_dir("run-i4"), into + "/", "the folder it imports into"},
        {other_case, test_make_dir("run-i5"), "", nullptr},
    };
    // Each refused case shares one thing with the run that is going: its card under another
    // spelling, its backup as the new destination, or its destination as the new backup. The last
    // case shares nothing, and starts although the same card was refused twice just before.
    for (const auto &c : cases) {
        // Without this, refusal() could read the notice left by the case before.
        ui_confirm_hide(app);
        fields(c.source, c.into, c.backup.empty() ? nullptr : &c.backup);
        const int rc = ui_import_start(app);
        if (c.what) {
            EXPECT_EQ(rc, -1) << c.source;
            EXPECT_STREQ(app->status, "Import cancelled");
            EXPECT_NE(refusal().find(c.what), std::string::npos) << refusal();
        } else {
            EXPECT_EQ(rc, 0) << "a folder whose name differs in case is another card";
        }
    }
    EXPECT_EQ(task_count(), 2);
    /* six more fill the eight; the ninth waits */
    for (int i = 0; i < 6; i++) {
        ui_confirm_hide(app);
        fields(test_make_dir("run-more-card" + std::to_string(i)), test_make_dir("run-more" + std::to_string(i)),
               nullptr);
        EXPECT_EQ(ui_import_start(app), 0) << i;
    }
    // Both folders are new, so only the number of runs can refuse this one. That refusal is told
    // in the dialog's line, not in a notice.
    fields(test_make_dir("run-ninth-card"), test_make_dir("run-ninth"), nullptr);
    EXPECT_EQ(ui_import_start(app), -1);
    EXPECT_EQ(line(), "Too many imports at once; wait for one to end.");
    EXPECT_EQ(task_count(), 8);
    /* Stop asks the run started last to stop */
    EXPECT_EQ(ui_import_stop(app), 1);
    EXPECT_EQ(line(), "Stopping after the photograph being copied...");
}

// ---- reports of runs that ended ----

TEST_F(ImportDialog, EndedRunsAreReportedOnceWithTheirCounts)
{
    const std::string into = test_make_dir("rep-into");
    struct {
        int found, copied, there, failed;
        // When set, the stopped task leaves the list before the tick, and a run that found nothing
        // is then reported as "No photographs found" instead of as stopped.
        bool gone;
        const char *report;
        const char *notice; /* nullptr: none */
    } const cases[] = {
        {50, 18, 1, 1, false, "Stopped after 20 of 50: 18 copied, 1 already there, 1 failed",
         "1 of 50 files could not be copied; the log says why."},
        {30, 28, 0, 2, false, "Imported 28 of 30: 28 copied, 0 already there, 2 failed (see the log)",
         "2 of 30 files could not be copied; the log says why."},
        {1, 0, 0, 1, false, "Imported 0 of 1: 0 copied, 0 already there, 1 failed (see the log)",
         "1 of 1 file could not be copied; the log says why."},
        {6, 2, 4, 0, false, "Imported 6: 2 copied, 4 already there", nullptr},
        {0, 0, 0, 0, false, "Import stopped before it found anything", nullptr},
        {0, 0, 0, 0, true, "No photographs found in ", nullptr},
    };
    int n = 0;
    for (const auto &c : cases) {
        // A card of its own for each case, so a report that ends in the card's path can only be
        // about this run.
        const std::string card = test_make_dir("rep-card" + std::to_string(n++));
        ui_confirm_hide(app);
        fields(card, into, nullptr);
        ASSERT_EQ(ui_import_start(app), 0);
        const int32_t task = _ui_import_current();
        if (c.found > 0) {
            scan_result(task, c.found);
            copy_results(task, c.copied, c.there, c.failed);
        }
        // Every case stops its task, yet the report goes by the counts: 18 + 1 + 1 = 20 of 50
        // reads as stopped, while 28 + 0 + 2 = 30 of 30 reads as imported.
        task_stop(task);
        if (c.gone) task_remove_finished();
        ui_import_tick(app);
        const std::string want = std::string(c.report) + (c.gone ? card : "");
        EXPECT_EQ(std::string(app->status), want);
        EXPECT_EQ(line(), want);
        EXPECT_EQ(_ui_import_current(), 0);
        if (c.notice) {
            ASSERT_TRUE(ui_confirm_is_open(app)) << c.report;
            EXPECT_STREQ(q_gui_label_get_text(app->gui, ui_confirm_line_label(0)), "An import did not finish");
            EXPECT_STREQ(q_gui_label_get_text(app->gui, ui_confirm_line_label(1)), c.notice);
        } else {
            EXPECT_FALSE(ui_confirm_is_open(app)) << c.report;
        }
        /* reported once */
        app_state_set_status(app, "");
        // A second tick must leave the emptied status alone; a run reported again would fill it.
        ui_import_tick(app);
        EXPECT_STREQ(app->status, "");
        task_remove_finished();
    }
}

// ---- real imports ----

/* A JPEG of a flat colour with the capture time exiftool writes. */
static bool dated_jpeg(const std::string &path, const char *when, uint8_t grey)
{
    const std::vector<uint8_t> rgb(32 * 16 * 3, grey);
    if (!test_write_file(path, test_jpeg_blocks(32, 16, rgb))) return false;
    // The path and the time stand inside single quotes for the shell, so neither may contain one.
    const std::string cmd = "exiftool -q -overwrite_original '-DateTimeOriginal=" + std::string(when) +
                            "' '-CreateDate=" + when + "' '" + path + "' >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
}

static bool same_bytes(const std::string &a, const std::string &b)
{
    // cmp exits with 0 only when both files can be read and are equal, so a missing copy counts as
    // different.
    return system(("cmp -s '" + a + "' '" + b + "'").c_str()) == 0;
}

TEST_F(ImportDialog, ACardOfTwoDaysLandsInDayFoldersCheckedByteForByte)
{
    if (system("exiftool -ver >/dev/null 2>&1") != 0) GTEST_SKIP() << "exiftool is not installed";
    const std::string card = test_make_dir("dcim-card");
    ASSERT_EQ(system(("mkdir -p '" + card + "/DCIM/100CANON' '" + card + "/DCIM/101CANON'").c_str()), 0);
    const struct {
        const char *name, *when;
    } shots[] = {{"DCIM/100CANON/IMG_0001.JPG", "2024:05:17 12:00:00"},
                 {"DCIM/100CANON/IMG_0002.JPG", "2024:05:17 12:00:05"},
                 {"DCIM/101CANON/IMG_0003.JPG", "2024:05:18 11:30:00"},
                 {"DCIM/101CANON/IMG_0004.JPG", "2024:05:18 11:31:00"}};
    uint8_t grey = 40;
    // The greys are 80, 120, 160 and 200, so no two pictures are alike and a copy filed under
    // another's name fails the comparison.
    for (const auto &s : shots) ASSERT_TRUE(dated_jpeg(card + "/" + s.name, s.when, grey += 40)) << s.name;
    const std::string into = test_make_dir("dcim-into"), bak = test_make_dir("dcim-bak");
    fields(card, into, &bak);
    ASSERT_EQ(ui_import_start(app), 0);
    std::vector<std::string> progress;
    // The line is noted on each turn before the end is tested. Several copies may be handled
    // within one turn, so the check below asks for just one "Copying" line and not for all four.
    ASSERT_TRUE(pump_until([&] {
        progress.push_back(line());
        return _ui_import_current() == 0;
    }));
    EXPECT_EQ(line(), "Imported 4: 4 copied, 0 already there");
    EXPECT_NE(std::find_if(progress.begin(), progress.end(),
                           [](const std::string &l) { return l.rfind("Copying ", 0) == 0 && l.find(" of 4...") != std::string::npos; }),
              progress.end())
        << "the status line follows the copies";
    for (const auto &s : shots) {
        const std::string day = std::string(s.when).substr(0, 10);
        // The date's parts are cut out by position: "2024:05:17" gives 2024, 05 and 17, and so the
        // folder 2024/2024-05-17.
        const std::string folder = day.substr(0, 4) + "/" + day.substr(0, 4) + "-" + day.substr(5, 2) + "-" +
                                   day.substr(8, 2);
        const std::string name = strrchr(s.name, '/') + 1;
        for (const std::string &base : {into, bak}) {
            const std::string copy = base + "/" + folder + "/" + name;
            EXPECT_TRUE(test_exists(copy)) << copy;
            EXPECT_TRUE(same_bytes(card + "/" + s.name, copy)) << copy;
        }
    }
    EXPECT_EQ(std::string(ui_browser_folder()), into + "/2024/2024-05-18") << "the last day is opened";
    EXPECT_EQ(ui_browser_count(), 2);

    /* again: everything is there already, and the day is opened all the same */
    ui_browser_open_folder(app, into.c_str());
    fields(card, into, &bak);
    ASSERT_EQ(ui_import_start(app), 0);
    ASSERT_TRUE(pump_until([] { return _ui_import_current() == 0; }));
    EXPECT_EQ(line(), "Imported 4: 0 copied, 4 already there");
    // The browser was moved to the destination's root before this run, so only the run can have
    // brought it back to the day.
    EXPECT_EQ(std::string(ui_browser_folder()), into + "/2024/2024-05-18");
}

TEST_F(ImportDialog, AnEmptyCardSaysNothingWasFoundAndOpensNoFolder)
{
    const std::string card = test_make_dir("blank-card");
    // The card holds a file that is no photograph, so the scan has something to pass over.
    test_write_file(card + "/notes.txt", "not a photograph");
    const std::string into = test_make_dir("blank-into");
    // Opened beforehand so that the last check can tell that the import left the browser where it
    // was.
    ui_browser_open_folder(app, into.c_str());
    std::vector<std::string> lines;
    fields(card, into, nullptr);
    ASSERT_EQ(ui_import_start(app), 0);
    /* the line as the scan result came back; other jobs' results (the browser's, or those left from the test
       before) may be handled in between on a busy machine */
    ASSERT_TRUE(pump_until([] { return _ui_import_current() == 0; }, 60, [&](int kind) {
        // Noted straight after the dispatcher, because the tick at the end of the same turn can
        // already replace this line with the final report.
        if (kind == JOB_IMPORT_SCAN) lines.push_back(line());
    }));
    lines.push_back(line());
    std::string seen;
    for (const auto &l : lines) seen += "\n  " + l;
    // Two lines mean that exactly one scan result was handled, the other being the line after the
    // run's end; it also keeps lines[0] below within bounds.
    ASSERT_EQ(lines.size(), 2u) << "the lines:" << seen;
    EXPECT_EQ(lines[0], "No photographs found.") << "when the scan came back";
    EXPECT_EQ(lines.back(), "No photographs found in " + card);
    EXPECT_EQ(std::string(ui_browser_folder()), into);
}

} // namespace
