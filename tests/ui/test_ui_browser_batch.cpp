/* Batch changes of the chosen photographs and the settings clipboard on a
 * grid of photographs in a private folder: what is written (read back
 * through the sidecar reader, or byte for byte when it must stay), the
 * 2000 cap and partial writes said in the status line, the refusal while
 * a move task holds a file, the open photograph through the develop view,
 * the lens lookup, auto work as jobs or one task, the taking of auto
 * results, and copy, paste and sync with their targets and direction, a
 * crop held to a shape among them, whatever the develop view is doing. */
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/task.h"
#include "app/velt_jobs.h"
#include "catalog/catalog.h"
#include "develop_fixture.h"
#include "edit/edit_params.h"
#include "lens/lens.h"
#include "pipe/geometry.h"
#include "raw/raw_info.h"
#include "sidecar/sidecar.h"
#include "ui/ui_browser.h"
#include "ui/ui_crop.h"

namespace {

// The user pointer must lead to a float that lives through the call. Nothing but the exposure is
// set, which lets the tests check that contrast and other fields keep the value each version had.
void set_exposure(EDIT_PARAMS *e, void *user)
{
    e->exposure = *(const float *)user;
}

// The bit is added with an OR, so auto modes already on in the edit stay on. The user pointer is
// ignored and callers pass nullptr.
void auto_exposure_on(EDIT_PARAMS *e, void *)
{
    e->auto_mode |= EDIT_AUTO_EXPOSURE;
}

// Sets just the flag. The profile name and correction that the lens test reads back must therefore
// come from the browser's own lookup, not from this change.
void lens_lookup_on(EDIT_PARAMS *e, void *)
{
    e->lens_auto = 1;
}

/* Remembers the path an extended change was told. */
void note_path(EDIT_PARAMS *e, const char *path, void *user)
{
    ((std::vector<std::string> *)user)->push_back(path);
    // The edit is altered as well as the path noted, so that each photograph told has something to
    // write and counts as changed.
    e->contrast = 7;
}

// A start callback that answers 0 and begins no work. Items it is handed stay open until a test
// calls task_item_done itself, which gives that test exact control over how many are left.
int start_nothing(int32_t, const char *, const EDIT_PARAMS *, int32_t, int32_t, void *)
{
    return 0;
}

// The fixture adds clean shared state to DevelopTest: the task list, the grid's entries and the
// clipboard outlive a single test, so they are reset on the way in and again on the way out. The
// queue stays null unless a test calls pools(), and tests without it have no job results to read.
class Batch : public DevelopTest {
protected:
    // The base runs first because app is used straight after it. New photographs start without the
    // lens lookup, so a test that wants it has to switch it on.
    void SetUp() override
    {
        DevelopTest::SetUp();
        task_init();
        app->settings.lens_auto_new = 0;
        ui_browser_show_entries(nullptr, 0);
        _ui_browser_clipboard_forget();
    }
    void TearDown() override
    {
        // Skipped when pools() never made a queue. The workers are shut down before the queue that
        // listens to their event source is destroyed, and the base goes last because the steps
        // before it still use the browser's state.
        if (queue) {
            jobs_shutdown(queue);
            al_destroy_event_queue(queue);
        }
        task_list_clear();
        ui_browser_show_entries(nullptr, 0);
        _ui_browser_clipboard_forget();
        DevelopTest::TearDown();
    }
    /* The worker pools, their results read from a queue of our own. */
    void pools()
    {
        // A failed ASSERT leaves this helper before the queue is made, so queue stays null and
        // TearDown skips the shutdown.
        ASSERT_EQ(jobs_init(1, 1), 0);
        queue = al_create_event_queue();
        al_register_event_source(queue, jobs_event_source());
    }
    /* Hands auto results to the browser until want came (30 s at most)
     * and a moment more brings nothing: their number, by task id 0. */
    int auto_results(int want)
    {
        int got = 0;
        // 300 waits of 0.1 s make the 30 s. Once got reaches want, the wait grows to 0.3 s and the
        // first one that stays silent ends the loop. A surplus result is still counted, so the
        // answer can exceed want and fail the caller's comparison. With want 0 the first wait is
        // already the quiet one.
        for (int i = 0; i < 300; i++) {
            jobs_refresh_pools();
            ALLEGRO_EVENT ev;
            if (!al_wait_for_event_timed(queue, &ev, got >= want ? 0.3f : 0.1f)) {
                if (got >= want) break;
                continue;
            }
            JOB_RESULT *r = jobs_result_of_event(&ev);
            if (!r) continue;
            if (r->kind == JOB_AUTO && r->task == 0) got++;
            // Every result is offered to the browser, whatever its kind: it must answer 1 for auto
            // work and 0 for the rest. The result is freed here in both cases, so taking one does
            // not mean owning it.
            EXPECT_EQ(ui_browser_auto_done(app, r), r->kind == JOB_AUTO ? 1 : 0);
            jobs_result_free(&r);
        }
        return got;
    }
    /* The grid: one entry a name (version 0), or a path given whole. */
    std::vector<std::string> grid(const std::vector<std::string> &names, const std::vector<int> &versions = {})
    {
        std::vector<CATALOG_ENTRY> entries(names.size());
        std::vector<std::string> paths;
        for (size_t i = 0; i < names.size(); i++) {
            memset(&entries[i], 0, sizeof entries[i]);
            entries[i].id = (int64_t)i + 1;
            // A versions list shorter than the names is allowed; the entries past its end are
            // version 0.
            entries[i].version = i < versions.size() ? versions[i] : 0;
            // A leading slash marks a whole path, as dng() returns it; other names are put in the
            // private folder. The paths are returned in grid order, so paths[i] belongs to grid
            // index i.
            paths.push_back(names[i][0] == '/' ? names[i] : dir + "/" + names[i]);
            snprintf(entries[i].path, sizeof entries[i].path, "%s", paths.back().c_str());
        }
        EXPECT_EQ(ui_browser_show_entries(entries.data(), (int)entries.size()), 0);
        return paths;
    }
    // Only names are made up here, no photograph is created. The batch changes need just the
    // sidecar beside the path, and auto jobs sent for such names come back as failures.
    std::vector<std::string> numbered(int n)
    {
        std::vector<std::string> names;
        for (int i = 0; i < n; i++) names.push_back("f" + std::to_string(i) + ".jpg");
        return grid(names);
    }
    /* Chooses every listed index (the cursor ends on the last). */
    /* Ctrl-clicks on indices; with nothing chosen a Ctrl-click also
     * chooses the cursor's frame, so the cursor goes to the first first. */
    void choose(const std::vector<int> &indices)
    {
        // The last two arguments of ui_browser_choose are Ctrl and Shift. For {2, 0} with nothing
        // chosen this is a plain click on 2, then Ctrl-clicks on 2 and on 0, which leaves exactly
        // those two chosen.
        if (!indices.empty() && ui_browser_chosen_count() == 0) ui_browser_choose(app, indices[0], 0, 0);
        for (int i : indices) ui_browser_choose(app, i, 1, 0);
    }
    static EDIT_PARAMS edit_of(const std::string &path, int version = 0)
    {
        EDIT_PARAMS e;
        // A sidecar that is missing or does not load fails the test here with its path, so a
        // comparison on the returned edit also proves that the file was written. Version 0 is the
        // photograph itself, higher numbers are its virtual copies.
        EXPECT_EQ(sidecar_version_read(path.c_str(), version, &e, nullptr, 0), SIDECAR_OK) << path;
        return e;
    }
    static void write(const std::string &path, const std::function<void(EDIT_PARAMS &)> &f)
    {
        EDIT_PARAMS e;
        // Each write starts from the default edit, so a second write to the same path does not
        // build on the first: a field that f leaves alone goes back to its default.
        edit_params_init(&e);
        f(e);
        ASSERT_EQ(sidecar_write_edit(path.c_str(), &e), SIDECAR_OK);
    }
    ALLEGRO_EVENT_QUEUE *queue = nullptr;
};

// ---- the chosen photographs ----

TEST_F(Batch, OnlyChosenPhotographsChangeAndAtMostTheFirst2000)
{
    float ev = 0.5f;
    auto paths = numbered(3);
    ui_browser_choose(app, 1, 0, 0); /* a plain click: the cursor moves, nothing chosen */
    ASSERT_EQ(ui_browser_chosen_count(), 0);
    // The cursor's frame is no fallback for a batch change: with nothing chosen it writes nothing.
    // A paste differs, as it then goes to the cursor's photograph.
    EXPECT_EQ(ui_browser_change_chosen(app, set_exposure, &ev, 10), 0);
    for (const auto &p : paths) EXPECT_FALSE(sidecar_exists(p.c_str())) << p;
    EXPECT_EQ(ui_browser_change_chosen(app, nullptr, &ev, 10), 0);

    /* grid order, not the order of choosing; the extended change is told each path */
    choose({2, 0});
    std::vector<std::string> told;
    EXPECT_EQ(ui_browser_change_chosen_ex(app, note_path, &told, 10), 2);
    EXPECT_EQ(told, (std::vector<std::string>{paths[0], paths[2]}));
    EXPECT_FALSE(sidecar_exists(paths[1].c_str()));

    /* 2500 chosen: all but three in a folder that is not there, so that
     * their writes fail at once; of the three, the first two lie within
     * the first 2000 */
    std::vector<std::string> names;
    for (int i = 0; i < 2500; i++)
        names.push_back(i >= 1998 && i <= 2000 ? dir + "/n" + std::to_string(i) + ".jpg"
                                               : dir + "/missing/n" + std::to_string(i) + ".jpg");
    paths = grid(names);
    ui_browser_choose(app, 0, 0, 0);
    // A Shift-click extends from the cursor at 0, so all 2500 rows are chosen with two clicks.
    ui_browser_choose(app, 2499, 0, 1);
    ASSERT_EQ(ui_browser_chosen_count(), 2500);
    {
        LogCapture quiet(3);
        // The cap takes rows 0 to 1999. Of these only 1998 and 1999 lie in a folder that exists,
        // so 2 are written and 1998 fail. Row 2000 could be written but falls past the cap, and
        // must stay without a sidecar.
        EXPECT_EQ(ui_browser_change_chosen(app, set_exposure, &ev, 10), 2);
    }
    EXPECT_FLOAT_EQ(edit_of(paths[1998]).exposure, 0.5f);
    EXPECT_FLOAT_EQ(edit_of(paths[1999]).exposure, 0.5f);
    EXPECT_FALSE(sidecar_exists(paths[2000].c_str()));
    EXPECT_STREQ(app->status,
                 "2 of 2000 changed; 1998 could not be written (the log says why); the first 2000 of 2500");
}

TEST_F(Batch, APartialChangeSaysWhatCouldNotBeWrittenAndLeavesUnreadableSidecars)
{
    // The last two entries are the same file as versions 0 and 1, so five rows stand for four
    // files.
    auto paths = grid({"a.jpg", "blocked.jpg", "garbled.jpg", "d.jpg", "d.jpg"}, {0, 0, 0, 0, 1});
    // A folder bearing the sidecar's name stands where the file would go, so the write for this
    // photograph cannot succeed.
    std::filesystem::create_directory(paths[1] + ".velt");
    // The text breaks off before its closing braces, so it does not parse. Its bytes are compared
    // afterwards to show that a failed read is not followed by a write of default settings over
    // it.
    const std::string garbled = "{\"velt_sidecar\": 1, \"edit\": {\"exposure\": 2.0";
    test_write_file(paths[2] + ".velt", garbled);
    write(paths[3], [](EDIT_PARAMS &e) { e.exposure = -1; });
    // The copy can be made only once version 0 has a sidecar, and the 1 answered is the new
    // version's number. It starts with the exposure of -1, so reading 0.25 from it later shows
    // that it was changed itself.
    ASSERT_EQ(sidecar_version_duplicate(paths[3].c_str(), 0, "Copy"), 1);
    ui_browser_choose(app, 0, 0, 0);
    ui_browser_choose(app, 4, 0, 1);
    float ev = 0.25f;
    // Written are a.jpg and both versions of d.jpg; the blocked and the garbled one fail, which
    // gives 3 of 5.
    EXPECT_EQ(ui_browser_change_chosen(app, set_exposure, &ev, 10), 3);
    EXPECT_STREQ(app->status, "3 of 5 changed; 2 could not be written (the log says why)");
    EXPECT_STREQ(ui_browser_batch_note(), app->status);
    EXPECT_EQ(test_read_file(paths[2] + ".velt"), garbled) << "an unreadable sidecar is left as it was";
    EXPECT_FLOAT_EQ(edit_of(paths[0]).exposure, 0.25f);
    EXPECT_FLOAT_EQ(edit_of(paths[3], 0).exposure, 0.25f);
    EXPECT_FLOAT_EQ(edit_of(paths[3], 1).exposure, 0.25f) << "the virtual copy gets its own edit";

    /* a whole change leaves no note */
    ui_browser_choose(app, 0, 0, 0);
    choose({0});
    EXPECT_EQ(ui_browser_change_chosen(app, set_exposure, &ev, 10), 1);
    EXPECT_STREQ(ui_browser_batch_note(), "");
}

TEST_F(Batch, AChangeOverManyPhotographsKeepsEveryVersionsOwnEdit)
{
    /* more photographs than one run of writes, the four versions of one
     * photograph in different runs and two of them side by side, and one
     * sidecar that does not load among them */
    std::vector<std::string> names;
    std::vector<int> versions;
    // The position in this list is the version number: row 5 is version 0, row 127 version 1, row
    // 128 version 2 and row 290 version 3. All four share one sidecar.
    const int version_rows[] = {5, 127, 128, 290};
    for (int i = 0; i < 300; i++) {
        int v = -1;
        for (int k = 0; k < 4; k++)
            if (version_rows[k] == i) v = k;
        names.push_back(v >= 0 ? "v.jpg" : i == 200 ? "garbled.jpg" : "f" + std::to_string(i) + ".jpg");
        versions.push_back(v >= 0 ? v : 0);
    }
    auto paths = grid(names, versions);
    const std::string garbled = "{\"velt_sidecar\": 1, \"edit\": {";
    test_write_file(paths[200] + ".velt", garbled);
    write(paths[5], [](EDIT_PARAMS &e) { e.contrast = 0; });
    for (int v = 1; v < 4; v++) {
        // Each copy is made from version 0 and then marked with its own number as contrast. If a
        // run wrote the shared sidecar from a stale reading, another version's exposure or
        // contrast would be lost, and the loop at the end compares both.
        ASSERT_EQ(sidecar_version_duplicate(paths[5].c_str(), 0, NULL), v);
        EDIT_PARAMS e = edit_of(paths[5], v);
        e.contrast = (float)v;
        ASSERT_EQ(sidecar_version_write(paths[5].c_str(), v, &e), SIDECAR_OK);
    }
    ui_browser_choose(app, 0, 0, 0);
    ui_browser_choose(app, 299, 0, 1);
    float ev = 0.25f;
    {
        LogCapture quiet(3);
        // Rows are counted, not files: the four versions of v.jpg count four times, and only the
        // garbled row 200 is missing from the 300.
        EXPECT_EQ(ui_browser_change_chosen(app, set_exposure, &ev, 10), 299);
    }
    EXPECT_STREQ(app->status, "299 of 300 changed; 1 could not be written (the log says why)");
    EXPECT_EQ(test_read_file(paths[200] + ".velt"), garbled);
    for (int v = 0; v < 4; v++) {
        const EDIT_PARAMS e = edit_of(paths[5], v);
        EXPECT_FLOAT_EQ(e.exposure, 0.25f) << "version " << v;
        EXPECT_FLOAT_EQ(e.contrast, (float)v) << "version " << v;
    }
    // These rows are the two ends of the grid and neighbours of the version rows and of the
    // garbled one, where a slip in splitting the runs would show.
    for (int i : {0, 126, 129, 199, 201, 299}) EXPECT_FLOAT_EQ(edit_of(paths[(size_t)i]).exposure, 0.25f) << i;
}

TEST_F(Batch, AMoveTaskRefusesTheWholeChangeABackUpDoesNot)
{
    const struct {
        int kind;
        int written;
    } cases[] = {{TASK_MOVE, 0}, {TASK_BACKUP, 2}};
    // The task holds only the second photograph while both are chosen. A move must still stop the
    // first from being written, so a change is refused as a whole and not cut down to the files
    // that are free.
    for (const auto &c : cases) {
        task_list_clear();
        auto paths = numbered(2);
        const int32_t id = task_create(c.kind, "away");
        ASSERT_GT(id, 0);
        ASSERT_EQ(task_add_file(id, paths[1].c_str(), nullptr), 0);
        ASSERT_EQ(task_start(id), 0);
        choose({0, 1});
        LogCapture log(7);
        // The status is emptied first, so the text compared below can only come from this change.
        app_state_set_status(app, "");
        float ev = 1;
        EXPECT_EQ(ui_browser_change_chosen(app, set_exposure, &ev, 10), c.written) << c.kind;
        EXPECT_EQ(sidecar_exists(paths[0].c_str()) != 0, c.written > 0) << c.kind;
        if (c.written == 0) {
            EXPECT_STREQ(app->status, "Change cancelled");
            EXPECT_NE(log.text().find("1 of these photograph"), std::string::npos) << log.text();
            // The search above would also succeed inside the plural "photographs", so this second
            // one is what proves the singular for a count of 1.
            EXPECT_EQ(log.text().find("1 of these photographs"), std::string::npos);
        }
        // The next case uses the same two names, and a sidecar left over from this one would upset
        // its check.
        for (const auto &p : paths) sidecar_remove(p.c_str());
    }
}

TEST_F(Batch, TheOpenPhotographTakesTheChangeThroughTheDevelopView)
{
    const std::string open = dng("open.dng");
    // Opened before pools() so that the photograph is decoded by the time the call returns. Once
    // the workers run, an open leaves its decode on the way, as the test of the held crop relies
    // on.
    ASSERT_EQ(ui_develop_open(app, open.c_str()), 0) << ui_develop_title();
    pools();
    auto paths = grid({"other.jpg", open});
    choose({0, 1});
    // The count is compared with its value beforehand and not with 0, so the checks hold whatever
    // was pending already.
    const int pending = ui_browser_pending_autos();
    EXPECT_EQ(ui_browser_change_chosen(app, auto_exposure_on, nullptr, 19), 2);
    EXPECT_EQ(edit_of(open).auto_mode & EDIT_AUTO_EXPOSURE, EDIT_AUTO_EXPOSURE) << "its sidecar is written";
    EXPECT_EQ(ui_develop_edit()->auto_mode & EDIT_AUTO_EXPOSURE, EDIT_AUTO_EXPOSURE);
    EXPECT_EQ(ui_browser_pending_autos(), pending + 1) << "the develop view works out its own";
    const EDIT_PARAMS other = edit_of(paths[0]);
    EXPECT_EQ(other.auto_pending, EDIT_AUTO_EXPOSURE) << "still to be worked out, on the disk too";
    // No file other.jpg exists, so its job cannot succeed, yet a failed job must still send a
    // result or the pending count would never come down.
    EXPECT_EQ(auto_results(1), 1);
    EXPECT_EQ(ui_browser_pending_autos(), pending);
}

TEST_F(Batch, AutoWorkGoesOutAsJobsUpToThreeAndAsOneTaskFromFour)
{
    pools();
    const struct {
        int photographs, jobs, task;
    } cases[] = {{3, 3, 0}, {4, 0, 1}};
    for (const auto &c : cases) {
        auto paths = numbered(c.photographs);
        // Both cases share the names f0 to f2. With the mode still on from the first case, the
        // second would find nothing to switch on for them.
        for (const auto &p : paths) sidecar_remove(p.c_str()); /* auto exposure not on yet */
        ui_browser_choose(app, 0, 0, 0);
        ui_browser_choose(app, c.photographs - 1, 0, 1);
        const int pending = ui_browser_pending_autos(), tasks = task_count();
        EXPECT_EQ(ui_browser_change_chosen(app, auto_exposure_on, nullptr, 19), c.photographs);
        EXPECT_EQ(ui_browser_pending_autos() - pending, c.jobs);
        ASSERT_EQ(task_count() - tasks, c.task);
        /* the jobs run (and fail on these empty names); their results bring the count back */
        EXPECT_EQ(auto_results(c.jobs), c.jobs);
        EXPECT_EQ(ui_browser_pending_autos(), pending);
        if (!c.task) continue;
        TASK_INFO info;
        // The task just made is read from the end of the list, at task_count() - 1.
        ASSERT_EQ(task_info_at(task_count() - 1, &info), 0);
        EXPECT_EQ(info.kind, TASK_AUTO);
        EXPECT_STREQ(info.title, "4 photographs");
        EXPECT_EQ(info.total, 4);
        EDIT_PARAMS item;
        // Index 3 is the last of the four items. The edit queued with it carries the modes still
        // to be worked out, so the task does not have to find them again.
        ASSERT_EQ(task_queued_edit(info.id, 3, &item), 1);
        EXPECT_EQ(item.auto_pending, EDIT_AUTO_EXPOSURE);
        /* its files are held: a delete of one is refused until it ends */
        const int one[] = {2};
        EXPECT_EQ(ui_browser_refuse_held_list(app, "Delete cancelled", 0xffffffffu, one, 1), 1);
        EXPECT_STREQ(app->status, "Delete cancelled");
        // Stopping the task releases its files, and the same request that was refused above is
        // then let through with 0.
        ASSERT_EQ(task_stop(info.id), 0);
        EXPECT_EQ(ui_browser_refuse_held_list(app, "Delete cancelled", 0xffffffffu, one, 1), 0);
    }
}

TEST_F(Batch, SwitchingTheLensLookupOnWritesTheRawFilesProfileInTheSamePass)
{
    LENS_PROFILE profile;
    lens_profile_init(&profile);
    snprintf(profile.name, sizeof profile.name, "%s", "Test fifty");
    snprintf(profile.lens, sizeof profile.lens, "%s", "Test Lens 50mm");
    profile.correction.distortion[1] = 0.05f;
    // The profile has to be on the disk before the change, because the lookup happens in the same
    // pass that switches the flag on.
    ASSERT_EQ(lens_profile_save(&profile), LENS_PROFILE_OK);
    const std::string raw = dng("lens.dng");
    // The raw file is given as a whole path and the JPEG as a name, so the two lie side by side
    // with both kinds in one choice.
    auto paths = grid({raw, "lens.jpg"});
    choose({0, 1});
    EXPECT_EQ(ui_browser_change_chosen(app, lens_lookup_on, nullptr, 13), 2);
    const EDIT_PARAMS r = edit_of(raw), j = edit_of(paths[1]);
    EXPECT_EQ(r.lens_auto, 1);
    EXPECT_STREQ(r.lens_profile, "Test fifty");
    EXPECT_FLOAT_EQ(r.lens.distortion[1], 0.05f);
    EXPECT_EQ(j.lens_auto, 1);
    EXPECT_STREQ(j.lens_profile, "") << "a JPEG is looked up by nobody";
    EXPECT_FLOAT_EQ(j.lens.distortion[1], 0);
}

// ---- auto results ----

struct AutoResult {
    // Built by hand in the shape a worker would send. The destructor frees it after the browser
    // has looked at it, in keeping with auto_results(), where the caller frees as well.
    JOB_RESULT *r;
    AutoResult(const std::string &path, int32_t task, int ok, const EDIT_PARAMS &given, const EDIT_PARAMS &worked)
    {
        // Zeroed, so the fields not set below read as 0 or null.
        r = (JOB_RESULT *)calloc(1, sizeof *r);
        r->kind = JOB_AUTO;
        r->task = task;
        r->ok = ok;
        snprintf(r->text, sizeof r->text, "%s", path.c_str());
        snprintf(r->message, sizeof r->message, "%s", ok ? "exposure +0.80" : "could not be opened");
        // The pair is one block: [0] is the edit the work began from, [1] the edit with the
        // results. The browser needs both, as [0] tells whether the stored photograph has been
        // changed by hand since.
        r->auto_edits = (EDIT_PARAMS *)calloc(2, sizeof(EDIT_PARAMS));
        r->auto_edits[0] = given;
        r->auto_edits[1] = worked;
    }
    ~AutoResult() { jobs_result_free(&r); }
};

TEST_F(Batch, AutoResultsWriteOnlyTheModesStillOnWithTheirOwnInputs)
{
    const std::string path = dir + "/IMG_1.CRW";
    EDIT_PARAMS given, worked;
    edit_params_init(&given);
    // The red curve filled in below stands for what the AI mode worked out and the exposure for
    // what auto exposure did, so each mode can be seen to be taken or left by itself.
    given.auto_mode = EDIT_AUTO_EXPOSURE | EDIT_AUTO_AI;
    given.auto_pending = given.auto_mode;
    worked = given;
    worked.auto_pending = 0;
    worked.exposure = 0.8f;
    worked.curves[1].count = 3;
    const float xs[3] = {0, 0.5f, 1}, ys[3] = {0, 0.6f, 1};
    for (int i = 0; i < 3; i++) {
        worked.curves[1].x[i] = xs[i];
        worked.curves[1].y[i] = ys[i];
    }
    const struct {
        const char *what;
        uint32_t stored_modes;
        float stored_exposure;
        float want_exposure;
        int want_red_points;
    } cases[] = {
        {"both still on and untouched", EDIT_AUTO_EXPOSURE | EDIT_AUTO_AI, 0, 0.8f, 3},
        {"auto exposure switched off", EDIT_AUTO_AI, 0, 0, 3},
        {"exposure moved by hand", EDIT_AUTO_EXPOSURE | EDIT_AUTO_AI, 1.5f, 1.5f, 3},
        {"both switched off", 0, 0, 0, 0},
    };
    // A value is taken if its mode is still on in the sidecar and the stored value is still the
    // one the work began from. In the third row the sidecar holds 1.5 while the given edit has 0,
    // so the exposure stays 1.5, but the curve is untouched and its 3 points are taken.
    for (const auto &c : cases) {
        write(path, [&](EDIT_PARAMS &e) {
            e.auto_mode = c.stored_modes;
            e.exposure = c.stored_exposure;
            e.contrast = 5; /* never the default edit, so the sidecar stays */
        });
        AutoResult result(path, 0, 1, given, worked);
        // The answer is 1 even when both modes are off and nothing is taken over: it says that the
        // result was the browser's to deal with, not that something was written.
        EXPECT_EQ(ui_browser_auto_done(app, result.r), 1);
        const EDIT_PARAMS back = edit_of(path);
        EXPECT_FLOAT_EQ(back.exposure, c.want_exposure) << c.what;
        EXPECT_EQ(back.curves[1].count, c.want_red_points) << c.what;
    }

    /* another kind is left for the next taker; a failed job is only logged */
    AutoResult other(path, 0, 1, given, worked);
    other.r->kind = JOB_THUMB;
    EXPECT_EQ(ui_browser_auto_done(app, other.r), 0);
    // Both modes are switched on again with the exposure at 0, so the 0 read at the end is due to
    // the failure and not to a mode that was off.
    write(path, [&](EDIT_PARAMS &e) { e.auto_mode = given.auto_mode; });
    LogCapture log(7);
    AutoResult failed(path, 0, 0, given, worked);
    EXPECT_EQ(ui_browser_auto_done(app, failed.r), 1);
    EXPECT_TRUE(log.has_message("auto modes for " + path + ": could not be opened")) << log.text();
    EXPECT_FLOAT_EQ(edit_of(path).exposure, 0);
}

TEST_F(Batch, AutoResultsOfATaskSayWhatIsLeftAndAStoppedTasksAreDropped)
{
    const std::string path = dir + "/IMG_1.CRW";
    EDIT_PARAMS given, worked;
    edit_params_init(&given);
    given.auto_mode = given.auto_pending = EDIT_AUTO_EXPOSURE;
    worked = given;
    worked.exposure = 0.8f;
    // With this callback the items never finish by themselves, so the number left depends on the
    // task_item_done calls alone.
    task_set_start_callback(start_nothing, nullptr);
    // A limit of 12 lets a single tick start all the items, which is why task_tick() must answer
    // 12.
    task_set_kind_limit(TASK_AUTO, 12);
    const int32_t id = task_create(TASK_AUTO, "12 photographs");
    // The same path is added twelve times; the task counts items, so one photograph is enough for
    // the arithmetic.
    for (int i = 0; i < 12; i++) ASSERT_EQ(task_add_version(id, path.c_str(), &given, 0), 0);
    ASSERT_EQ(task_start(id), 0);
    ASSERT_EQ(task_tick(), 12);
    for (int i = 0; i < 5; i++) task_item_done(id, 1);

    const struct {
        int done_more;
        const char *status;
    } cases[] = {
        {0, "IMG_1.CRW: exposure +0.80 (7 more to work out)"},
        {7, "IMG_1.CRW: exposure +0.80"},
    };
    // Five of twelve are done at first, so 7 are left. The second case finishes those 7, and with
    // none left the bracket drops out of the status.
    for (const auto &c : cases) {
        for (int i = 0; i < c.done_more; i++) task_item_done(id, 1);
        // The exposure goes back to 0 before each result. The 0.8 written by the first case would
        // otherwise differ from the given edit and pass for a change made by hand.
        write(path, [&](EDIT_PARAMS &e) { e.auto_mode = EDIT_AUTO_EXPOSURE; });
        AutoResult result(path, id, 1, given, worked);
        EXPECT_EQ(ui_browser_auto_done(app, result.r), 1);
        EXPECT_STREQ(app->status, c.status);
        EXPECT_FLOAT_EQ(edit_of(path).exposure, 0.8f);
    }

    const int32_t stopped = task_create(TASK_AUTO, "stopped");
    ASSERT_EQ(task_add_version(stopped, path.c_str(), &given, 0), 0);
    ASSERT_EQ(task_start(stopped), 0);
    ASSERT_EQ(task_stop(stopped), 0);
    // The mode is on and the exposure untouched, so this result would be written if its task had
    // not been stopped.
    write(path, [&](EDIT_PARAMS &e) { e.auto_mode = EDIT_AUTO_EXPOSURE; });
    AutoResult late(path, stopped, 1, given, worked);
    EXPECT_EQ(ui_browser_auto_done(app, late.r), 1);
    EXPECT_FLOAT_EQ(edit_of(path).exposure, 0) << "a stopped task's result is dropped";
}

// ---- the clipboard ----

TEST_F(Batch, ACopyAnswersItsSectionsAndKeepsTheClipboardWhenThereIsNothingToCopy)
{
    auto paths = numbered(2);
    write(paths[0], [](EDIT_PARAMS &e) { e.exposure = 1; });
    EXPECT_EQ(ui_browser_clipboard_sections(), 0);
    EXPECT_EQ(ui_browser_paste_settings(app, 1), 0) << "an empty clipboard writes nothing";
    EXPECT_FALSE(sidecar_exists(paths[1].c_str()));
    EXPECT_EQ(ui_browser_copy_all_settings(app), 1);
    // The sections are bits in one number, and 1023 is the lowest ten bits all set.
    EXPECT_EQ(ui_browser_clipboard_sections(), 1023);
    EXPECT_EQ(ui_browser_copy_settings(app, EDIT_SECTION_TONE), 1);
    // A new copy replaces the sections of the one before it: only the tone bit, 2, is left of the
    // 1023.
    EXPECT_EQ(ui_browser_clipboard_sections(), 2);
    // An empty grid has no frame under the cursor to copy from. The failed copy must leave the
    // tone section and its exposure of 1 as they were.
    grid({});
    EXPECT_EQ(ui_browser_copy_all_settings(app), 0);
    EXPECT_EQ(ui_browser_clipboard_sections(), 2);
    EXPECT_FLOAT_EQ(ui_browser_clipboard()->edit.exposure, 1);
}

TEST_F(Batch, ThePasteTakesTheCopiedEditAsItsSource)
{
    auto paths = numbered(2);
    write(paths[0], [](EDIT_PARAMS &e) {
        e.exposure = 1.25f;
        e.temperature = 3000;
    });
    write(paths[1], [](EDIT_PARAMS &e) {
        e.exposure = -0.5f;
        e.temperature = 7000;
    });
    EDIT_COPY_MASK mask;
    edit_copy_mask_clear(&mask);
    edit_copy_mask_set(&mask, edit_copy_item_find("Tone:Exposure"), 1);
    // Checked before use, so that an item name that was not found shows up here and not as a paste
    // that changes nothing.
    ASSERT_EQ(edit_copy_mask_count(&mask), 1) << "one item: Tone:Exposure";
    ui_browser_choose(app, 0, 0, 0);
    ASSERT_EQ(ui_browser_copy_settings_mask(app, &mask), 1);
    // A plain click moves the cursor and chooses nothing, so the paste below goes to this
    // photograph alone.
    ui_browser_choose(app, 1, 0, 0);
    LogCapture log(7);
    EXPECT_EQ(ui_browser_paste_settings(app, 0), 1);
    EXPECT_TRUE(log.has_message("pasted 1 setting(s) onto 1 file(s)")) << log.text();
    const EDIT_PARAMS target = edit_of(paths[1]), source = edit_of(paths[0]);
    EXPECT_FLOAT_EQ(target.exposure, 1.25f);
    // Temperature was set in the source too but is not in the mask, so the target must keep its
    // own 7000.
    EXPECT_FLOAT_EQ(target.temperature, 7000);
    EXPECT_FLOAT_EQ(source.exposure, 1.25f);
    EXPECT_FLOAT_EQ(source.temperature, 3000);
}

TEST_F(Batch, APasteReachesTheChosenTheCursorAloneOrEveryShownOne)
{
    const struct {
        std::vector<int> chosen;
        int all_shown;
        std::vector<int> written;
    } cases[] = {
        {{}, 0, {3}},
        {{}, 1, {0, 1, 2, 3}},
        {{1, 2}, 0, {1, 2}},
    };
    for (const auto &c : cases) {
        auto paths = numbered(4);
        write(paths[0], [](EDIT_PARAMS &e) { e.exposure = 2; });
        ui_browser_choose(app, 0, 0, 0);
        ASSERT_EQ(ui_browser_copy_settings(app, EDIT_SECTION_TONE), 1);
        // The source is changed after the copy. A photograph the paste reached reads 2, the
        // clipboard's value, while a source left out reads 0.5, so the two can be told apart even
        // on row 0.
        write(paths[0], [](EDIT_PARAMS &e) { e.exposure = 0.5f; });
        ui_browser_choose(app, 3, 0, 0); /* the cursor, nothing chosen */
        if (!c.chosen.empty()) ui_browser_choose(app, c.chosen[0], 0, 0), choose(c.chosen);
        EXPECT_EQ(ui_browser_paste_settings(app, c.all_shown), (int)c.written.size());
        for (int i = 0; i < 4; i++) {
            const bool want = std::find(c.written.begin(), c.written.end(), i) != c.written.end();
            EDIT_PARAMS e;
            // The answer is not checked because a photograph the paste left out may have no
            // sidecar; the edit is then expected to show an exposure of 0.
            sidecar_read_edit(paths[(size_t)i].c_str(), &e);
            EXPECT_FLOAT_EQ(e.exposure, want ? 2.0f : i == 0 ? 0.5f : 0.0f) << i << " all " << c.all_shown;
        }
        for (const auto &p : paths) sidecar_remove(p.c_str());
    }
}

TEST_F(Batch, CopyTakesTheLoupesEditAndTheGridCopySavesTheOpenFrameFirst)
{
    const std::string open = dng("open.dng");
    ASSERT_EQ(ui_develop_open(app, open.c_str()), 0) << ui_develop_title();
    grid({open});
    ui_browser_choose(app, 0, 0, 0);
    EDIT_PARAMS e = *ui_develop_edit();
    e.exposure = 0.9f;
    ui_develop_apply(app, &e, 0); /* a moment old, not yet in the sidecar */
    ASSERT_FALSE(sidecar_exists(open.c_str()));
    // View 1 is the loupe, where the copy is taken from the edit in memory. View 0, used further
    // down, is the grid.
    app->view = 1;
    ASSERT_EQ(ui_browser_copy_all_settings(app), 1);
    EXPECT_FLOAT_EQ(ui_browser_clipboard()->edit.exposure, 0.9f);
    EXPECT_FALSE(sidecar_exists(open.c_str())) << "the loupe copy writes nothing";

    // A value other than the 0.9 already on the clipboard, so the second copy cannot pass on what
    // the first one left there.
    e.exposure = 1.1f;
    ui_develop_apply(app, &e, 3);
    app->view = 0;
    ASSERT_EQ(ui_browser_copy_all_settings(app), 1);
    EXPECT_FLOAT_EQ(ui_browser_clipboard()->edit.exposure, 1.1f);
    EXPECT_FLOAT_EQ(edit_of(open).exposure, 1.1f) << "the unsaved edit went to the sidecar first";
}

TEST_F(Batch, PasteIntoTheOpenEditIsOneUndoStepAndNoSidecarWrite)
{
    auto paths = numbered(1);
    write(paths[0], [](EDIT_PARAMS &e) { e.contrast = 30; });
    ui_browser_choose(app, 0, 0, 0);
    ASSERT_EQ(ui_browser_copy_settings(app, EDIT_SECTION_TONE), 1);
    // This photograph is not in the grid, so the paste reaches it only through the develop view.
    const std::string open = dng("open.dng");
    EXPECT_EQ(ui_browser_paste_into_open(app), 0) << "nothing open";
    ASSERT_EQ(ui_develop_open(app, open.c_str()), 0) << ui_develop_title();
    EXPECT_EQ(ui_browser_paste_into_open(app), 1);
    EXPECT_FLOAT_EQ(ui_develop_edit()->contrast, 30);
    EXPECT_FALSE(sidecar_exists(open.c_str()));
    // A single undo must bring the contrast from 30 back to 0, which shows that the paste entered
    // the history as one step.
    EXPECT_EQ(ui_develop_undo(app), 1);
    EXPECT_FLOAT_EQ(ui_develop_edit()->contrast, 0);
}

/* The shape in pixels of the stored crop of a photograph: its width over
 * its height on the frame that the photograph's own header and its edit
 * give (the crop left out). */
static float stored_crop_shape(const std::string &path)
{
    EDIT_PARAMS *e = new EDIT_PARAMS();
    RAW_INFO info;
    // Stays 0 when the sidecar or the header cannot be read or no crop is stored, so a missing
    // crop fails the comparisons with 1.
    float shape = 0.0f;
    if (sidecar_read_edit(path.c_str(), e) == SIDECAR_OK && raw_read_info(path.c_str(), &info) == 0 &&
        e->crop.w > 0 && e->crop.h > 0) {
        const EDIT_CROP c = e->crop;
        // The crop is kept aside in c and cleared before the map is prepared; left in, the output
        // size would be that of the cropped picture and not of the whole frame. The angle and the
        // header's flip stay in, as they shape the frame.
        e->crop = {0, 0, 0, 0};
        GEOMETRY_MAP map;
        st_geometry_prepare(&map, e, info.flip, (float)info.width, (float)info.height);
        int w = 0, h = 0;
        st_geometry_output_size(&map, &w, &h);
        // Crop sizes are fractions of the frame, so they must be multiplied by its pixels before
        // they are compared. On an unturned 96 by 64 frame a crop of 2/3 by 1 gives 64 over 64,
        // which is 1.
        if (w > 0 && h > 0) shape = c.w * (float)w / (c.h * (float)h);
    }
    delete e;
    return shape;
}

/* A crop held to 1:1 by the crop bar on a 3:2 photograph with an angle,
 * copied in the grid and pasted onto a square photograph, keeps its shape
 * in pixels of the square, whatever the develop view is doing meanwhile:
 * still opening the square (its decode on its way, as when the cursor runs
 * ahead of the view), opening a tall photograph, or showing the square. */
TEST_F(Batch, AHeldCropPastedKeepsItsShapeOnTheTargetsOwnFrameWhateverTheDevelopViewIsDoing)
{
    _ui_crop_forget();
    ASSERT_EQ(ui_crop_build(app, window), 0);
    const std::string source = dng("wide.dng", 96, 64), square = dng("square.dng", 64, 64),
                      tall = dng("tall.dng", 64, 96);
    // No pools run yet, so the open is complete on return and state 2 can be asserted at once.
    ASSERT_EQ(ui_develop_open(app, source.c_str()), 0) << ui_develop_title();
    ASSERT_EQ(ui_develop_state(), 2);
    ASSERT_EQ(ui_crop_set_aspect(app, "1:1"), 1);
    EDIT_PARAMS *e = new EDIT_PARAMS(*ui_develop_edit());
    // The angle comes after the crop was held to 1:1. It changes the frame the fractions refer to,
    // so the crop has to be fitted again to stay square, which the check of the stored shape
    // confirms.
    e->straighten = 7.5f;
    ui_develop_change(app, e, 0);
    delete e;
    grid({source, square, tall});
    ui_browser_choose(app, 0, 0, 0);
    app->view = 0;
    // A copy in the grid saves the open frame first, so the source's crop can be read from its
    // sidecar right after this.
    ASSERT_EQ(ui_browser_copy_settings(app, EDIT_SECTION_CROP), 1);
    ASSERT_NEAR(stored_crop_shape(source), 1.0f, 1e-3f) << "the source is square, its angle and all";
    ASSERT_NEAR(ui_browser_clipboard()->crop_shape, 1.0f, 1e-6f) << "the copy knows the crop bar held it to 1:1";

    // Started only now: from here on an open leaves its decode to the workers, and the view moves
    // on only when results are handed to it. The first two cases depend on that.
    pools();
    /* Hands develop and render results to the view until it shows what it
     * opened (or 30 s went by); true then. */
    auto shown = [&] {
        for (int i = 0; i < 300 && ui_develop_state() != 2; i++) {
            jobs_refresh_pools();
            ALLEGRO_EVENT ev;
            if (!al_wait_for_event_timed(queue, &ev, 0.1f)) continue;
            JOB_RESULT *r = jobs_result_of_event(&ev);
            if (!r) continue;
            ui_develop_handle_job(app, r);
            jobs_result_free(&r);
        }
        return ui_develop_state() == 2;
    };
    const struct {
        const char *what;
        std::string open;
        bool decoded;
    } cases[] = {
        {"the view still opening the square", square, false},
        {"the view opening another photograph", tall, false},
        {"the view showing the square", square, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Closed and cleared before each case, so the view opens afresh and a square crop left by
        // the case before cannot pass for this one's.
        ui_develop_close(app);
        sidecar_remove(square.c_str());
        ASSERT_EQ(ui_develop_open(app, c.open.c_str()), 0) << ui_develop_title();
        if (c.decoded) {
            ASSERT_TRUE(shown()) << ui_develop_title();
        } else {
            ASSERT_EQ(ui_develop_raw(), nullptr) << "its decode is on its way";
        }
        ui_browser_choose(app, 1, 0, 0);
        ASSERT_EQ(ui_browser_paste_settings(app, 0), 1);
        EDIT_PARAMS *pasted = new EDIT_PARAMS();
        ASSERT_EQ(sidecar_read_edit(square.c_str(), pasted), SIDECAR_OK);
        EXPECT_FLOAT_EQ(pasted->straighten, 7.5f);
        delete pasted;
        // Pasting the bare fractions would not do. Without an angle, 2/3 by 1 is square on the 3:2
        // source but gives a shape of 0.667 on a square frame, so the crop must be worked out
        // again from the target's own size.
        EXPECT_NEAR(stored_crop_shape(square), 1.0f, 1e-3f) << "the pasted crop is the 1:1 the crop bar holds";
    }
    /* every result still out is handed over and freed */
    ui_develop_close(app);
    // Waits at most 30 s for the jobs left by the opens above, so that they are finished before
    // TearDown shuts the pools down.
    for (int i = 0; i < 300 && jobs_pending() > 0; i++) {
        jobs_refresh_pools();
        ALLEGRO_EVENT ev;
        if (!al_wait_for_event_timed(queue, &ev, 0.1f)) continue;
        JOB_RESULT *r = jobs_result_of_event(&ev);
        if (r) ui_develop_handle_job(app, r);
        jobs_result_free(&r);
    }
    // The held shape and the crop bar's state outlive the view, so both are undone for the tests
    // that follow.
    ui_develop_set_crop_aspect(0);
    _ui_crop_forget();
}

// ---- sync ----

TEST_F(Batch, SyncWritesTheChosenOtherThanTheSource)
{
    const struct {
        const char *what;
        std::vector<int> chosen;
        int count, written;
    } cases[] = {
        {"source among five chosen", {0, 1, 2, 3, 4}, 4, 4},
        {"source not chosen", {1, 2, 3}, 0, 3},
        {"a virtual copy of the source", {0, 5}, 1, 1},
    };
    for (const auto &c : cases) {
        // Row 5 is the source's own file as version 1. It counts as another photograph, so path
        // and version together decide what the source is.
        auto paths = grid({"s.jpg", "a.jpg", "b.jpg", "c.jpg", "d.jpg", "s.jpg"}, {0, 0, 0, 0, 0, 1});
        write(paths[0], [](EDIT_PARAMS &e) { e.exposure = 0.1f; });
        ASSERT_EQ(sidecar_version_duplicate(paths[0].c_str(), 0, "Copy"), 1);
        choose(c.chosen);
        EDIT_PARAMS source;
        edit_params_init(&source);
        // The edit handed over has 0.6 while the source's sidecar holds 0.1. Targets must read
        // 0.6, and a source that was written by mistake would no longer read 0.1.
        source.exposure = 0.6f;
        EDIT_COPY_MASK mask;
        edit_copy_mask_from_sections(&mask, EDIT_SECTION_TONE);
        // The count and the sync part ways when the source is not among the chosen: the count is
        // then 0, but a sync asked for still writes all 3.
        EXPECT_EQ(ui_browser_sync_count(app, paths[0].c_str(), 0), c.count) << c.what;
        EXPECT_EQ(ui_browser_sync(app, &source, paths[0].c_str(), 0, &mask), c.written) << c.what;
        EXPECT_FLOAT_EQ(edit_of(paths[0]).exposure, 0.1f) << "the source is never written: " << c.what;
        for (int i : c.chosen)
            if (i > 0) {
                EXPECT_FLOAT_EQ(edit_of(paths[(size_t)i], i == 5 ? 1 : 0).exposure, 0.6f) << c.what << i;
            }
        for (int i = 1; i < 5; i++) sidecar_remove(paths[(size_t)i].c_str());
        // Row 5 has the same path as row 0, so this covers both versions, and the next case's copy
        // is number 1 again.
        sidecar_remove(paths[0].c_str());
    }
}

TEST_F(Batch, PastedRegionsAndPlugInsReplaceTheTargets)
{
    auto paths = numbered(2);
    write(paths[0], [](EDIT_PARAMS &e) {
        EDIT_REGION r;
        edit_region_init(&r, 1);
        r.exposure = 0.5f;
        edit_region_add(&e, &r);
        e.plugin_count = 1;
        snprintf(e.plugins[0].id, sizeof e.plugins[0].id, "%s", "source-fx");
        e.plugins[0].enabled = 1;
        e.plugins[0].value_count = 1;
        e.plugins[0].values[0] = 0.25f;
    });
    write(paths[1], [](EDIT_PARAMS &e) {
        // Two regions and two plug-ins against one of each in the source: a paste that added to
        // them would end with three, and one that overwrote by position would leave the second in
        // place.
        for (float x : {1.0f, 1.5f}) {
            EDIT_REGION r;
            edit_region_init(&r, 2);
            r.exposure = x;
            edit_region_add(&e, &r);
        }
        e.plugin_count = 2;
        snprintf(e.plugins[0].id, sizeof e.plugins[0].id, "%s", "target-a");
        snprintf(e.plugins[1].id, sizeof e.plugins[1].id, "%s", "target-b");
    });
    ui_browser_choose(app, 0, 0, 0);
    // Both sections go into one copy by joining their bits, and the single paste below has to
    // replace both lists.
    ASSERT_EQ(ui_browser_copy_settings(app, EDIT_SECTION_LOCAL | EDIT_SECTION_PLUGINS), 1);
    ui_browser_choose(app, 1, 0, 0);
    ASSERT_EQ(ui_browser_paste_settings(app, 0), 1);
    const EDIT_PARAMS t = edit_of(paths[1]);
    ASSERT_EQ(t.region_count, 1);
    EXPECT_FLOAT_EQ(t.regions[0].exposure, 0.5f);
    ASSERT_EQ(t.plugin_count, 1);
    EXPECT_STREQ(t.plugins[0].id, "source-fx");
    EXPECT_FLOAT_EQ(t.plugins[0].values[0], 0.25f);
}

} // namespace
