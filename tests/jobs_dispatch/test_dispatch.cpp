/* The job-result dispatcher with fake screens linked in place of the
 * program's own and the real task list: the task accounting, the takers' fixed order, who frees the
 * result (always exactly once), the mask status line and the model
 * result that clears the mask requests before AI Auto is checked. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>

#include "app/app_state.h"
#include "fake_takers.h"
#include "model/model.h"

namespace {

// Guards live and the three counters inside the allocator pair below, which stays installed while
// the job system's workers run. live holds the pointers handed out and not yet given back, so a
// pointer freed twice is no longer found in it.
std::mutex count_lock;
std::set<void *> live;
int made = 0, freed = 0, bad = 0;

void *count_alloc(size_t n)
{
    void *p = malloc(n);
    std::lock_guard<std::mutex> hold(count_lock);
    live.insert(p);
    made++;
    return p;
}

// A pointer that is not in live is counted in bad and not passed to free, so a second free of a
// result fails an expectation instead of corrupting the heap.
void count_free(void *p)
{
    std::lock_guard<std::mutex> hold(count_lock);
    if (live.erase(p) != 1) {
        bad++;
        return;
    }
    freed++;
    free(p);
}

/* The takers a result passes when nobody takes it, in order, from the
 * develop view to the given one. */
std::vector<std::string> chain_to(const std::string &last)
{
    // The result holds ui_tasks_refresh, then the takers up to and including last. For
    // "ui_browser_auto_done" that is three names: ui_tasks_refresh, ui_develop_handle_job and
    // ui_browser_auto_done. A name that is not in the list gives the whole chain, so a misspelt
    // one is not reported here.
    static const std::vector<std::string> order = {
        "ui_develop_handle_job", "ui_browser_auto_done",          "ui_models_handle_job",
        "ui_denoise_preview_handle_job", "ui_hdr_handle_job",     "ui_stack_handle_job",
        "ui_cull_handle_job",    "ui_import_handle_job",          "ui_compare_handle_job",
        "ui_export_handle_job",  "ui_browser_handle_job"};
    std::vector<std::string> out = {"ui_tasks_refresh"};
    for (const std::string &t : order) {
        out.push_back(t);
        if (t == last) break;
    }
    return out;
}

// The left side is taken by value, so the entries are appended to a copy and the caller's vector
// stays as it was.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Each test gets an empty journal, no takers, zeroed counters, a fresh task list and a newly
// started job system. Results are built by hand and passed straight to handle_job_result, so no
// worker has to produce one.
class Dispatch : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(al_init()); }
    void SetUp() override
    {
        journal.clear();
        takers_that_take.clear();
        task_init();
        // The callback reports success without starting a job, so a started item stays in flight
        // until the test dispatches a result for it.
        task_set_start_callback([](int32_t, const char *, const EDIT_PARAMS *, int32_t, int32_t, void *) { return 0; },
                                nullptr);
        fake_develop_path.clear();
        made = freed = bad = 0;
        live.clear();
        // Installed before jobs_init and removed only after jobs_shutdown, so no result is made by
        // one allocator pair and freed by the other.
        _jobs_set_result_allocator(count_alloc, count_free);
        ASSERT_EQ(jobs_init(1, 1), 0);
        app = std::make_unique<APP_STATE>();
        jobs_dispatch_set_state(app.get());
    }
    void TearDown() override
    {
        task_list_clear();
        jobs_shutdown(nullptr);
        _jobs_set_result_allocator(nullptr, nullptr);
    }
    // Needed between the rows of a table, because dispatch expects exactly one allocation since
    // the counters were zeroed. It also empties takers_that_take and fake_develop_path and
    // replaces app, so a row must set these after the call.
    void reset()
    {
        TearDown();
        SetUp();
    }
    /* A running task of the kind with n items, all started. */
    int32_t running_task(int32_t kind, int n)
    {
        int32_t id = task_create(kind, nullptr);
        EXPECT_GT(id, 0);
        for (int i = 0; i < n; i++) task_add_file(id, ("/photos/" + std::to_string(i) + ".crw").c_str(), nullptr);
        // Both limits are raised to n before the tick, so that a single tick starts every item:
        // with n = 2, task_tick returns 2.
        task_set_shared_limit(n);
        task_set_kind_limit(kind, n);
        EXPECT_EQ(task_start(id), 0);
        EXPECT_EQ(task_tick(), n);
        return id;
    }
    TASK_INFO info_of(int32_t id)
    {
        TASK_INFO info = {};
        EXPECT_EQ(task_info(id, &info), 0);
        return info;
    }
    /* Dispatches one result of the kind; the result was freed exactly once. */
    void dispatch(uint32_t kind, int task = 0, int ok = 1, const char *text = "/p.crw", const char *message = "",
                  std::vector<const char *> found = {})
    {
        JOB_RESULT *r = _jobs_result_new();
        ASSERT_NE(r, nullptr);
        if (!found.empty()) {
            // Filling relies on path_count being 0 in a new result: two paths go into slots 0 and
            // 1 and leave the count at 2.
            r->paths = (char **)calloc(found.size(), sizeof(char *));
            for (const char *p : found) r->paths[r->path_count++] = strdup(p);
        }
        r->kind = kind;
        r->task = task;
        r->ok = ok;
        snprintf(r->text, sizeof r->text, "%s", text);
        snprintf(r->message, sizeof r->message, "%s", message);
        ALLEGRO_EVENT e = {};
        e.user.type = JOB_EVENT_TYPE;
        // The event carries only the pointer; takers that are given the event get the result back
        // through jobs_result_of_event.
        e.user.data1 = (intptr_t)r;
        handle_job_result(app.get(), &e);
        // These totals run from the last zeroing, not from this call, so a test that dispatches
        // twice must zero made and freed or call reset in between.
        EXPECT_EQ(made, 1);
        EXPECT_EQ(freed, 1);
        EXPECT_EQ(bad, 0);
    }
    std::unique_ptr<APP_STATE> app;
};

} // namespace

TEST_F(Dispatch, EachTakerEndsTheChainAndTheResultIsFreedOnce)
{
    const struct {
        uint32_t kind;
        const char *taker;
    } rows[] = {
        {JOB_DENOISE_PREVIEW, "ui_denoise_preview_handle_job"},
        {JOB_HDR_PREVIEW, "ui_hdr_handle_job"},
        {JOB_STACK_ANALYSE, "ui_stack_handle_job"},
        {JOB_IMPORT, "ui_import_handle_job"},
        {JOB_THUMB, "ui_compare_handle_job"},
        {JOB_EXPORT, "ui_export_handle_job"}, /* given the event, it frees the result itself */
        {JOB_INDEX, "ui_browser_handle_job"}, /* nobody wants it: the browser frees it */
        {JOB_AUTO, "ui_browser_auto_done"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.taker);
        reset();
        takers_that_take = {row.taker};
        dispatch(row.kind);
        EXPECT_EQ(journal, chain_to(row.taker));
    }
}

TEST_F(Dispatch, TheDevelopViewSeesEverythingFirstAndItsResultsAskForALayout)
{
    takers_that_take = {"ui_develop_handle_job"};
    app->relayout = 0;
    dispatch(JOB_RENDER);
    EXPECT_EQ(journal, (std::vector<std::string>{"ui_tasks_refresh", "ui_develop_handle_job", "ui_adjust_refresh",
                                                 "ui_crop_refresh"}));
    EXPECT_EQ(app->relayout, 1);
}

TEST_F(Dispatch, ReportedKindsStopAtTheirReport)
{
    const struct {
        uint32_t kind;
        const char *report;
    } rows[] = {{JOB_SHEET, "ui_shell_sheet_done"},
                {JOB_GALLERY, "ui_shell_gallery_done"},
                {JOB_TIMELAPSE, "ui_timelapse_handle_job"},
                {JOB_PROFILES, "ui_shell_profiles_done"},
                {JOB_STACK, "ui_browser_stack_done"}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.report);
        reset();
        dispatch(row.kind);
        // No taker is named, yet the chain ends after the third entry: the report stands in place
        // of all later takers, the browser included.
        EXPECT_EQ(journal, chain_to("ui_browser_auto_done") + std::vector<std::string>{row.report});
    }
}

TEST_F(Dispatch, TaskAccountingComesFirstAndReleasesTheBatchOfADoneTask)
{
    const int32_t id = running_task(TASK_BACKUP, 2);
    int cancel = 0;
    ASSERT_EQ(jobs_batch_open(id, &cancel), 0);
    // A failed item counts as done as well as failed, so of the two items one is done, one failed
    // and one is still in flight.
    dispatch(JOB_ARCHIVE, id, 0);
    EXPECT_EQ(journal, chain_to("ui_browser_handle_job"));
    TASK_INFO info = info_of(id);
    EXPECT_EQ(info.done, 1);
    EXPECT_EQ(info.failed, 1);
    EXPECT_EQ(info.in_flight, 1);
    EXPECT_NE(jobs_batch_of(id), nullptr); /* an item is still out */

    // Zeroed by hand, since reset would clear the task list and lose the half-finished task.
    made = freed = 0;
    dispatch(JOB_ARCHIVE, id, 1);
    info = info_of(id);
    EXPECT_EQ(info.state, TASK_FINISHED);
    EXPECT_EQ(info.done, 2);
    EXPECT_EQ(jobs_batch_of(id), nullptr); /* done with nothing in flight: released */
}

TEST_F(Dispatch, ACullResultLeavesTheTaskListAlone)
{
    const int32_t id = running_task(TASK_EXPORT, 1);
    takers_that_take = {"ui_cull_handle_job"};
    dispatch(JOB_CULL, id); /* the cull window's run number, equal to a task id by chance */
    EXPECT_EQ(journal, chain_to("ui_cull_handle_job"));
    TASK_INFO info = info_of(id);
    // Had the result been booked on the task, its only item would now read done 1 and in flight 0.
    EXPECT_EQ(info.done, 0);
    EXPECT_EQ(info.in_flight, 1);
}

TEST_F(Dispatch, AnImportScanReachesTheImportWindowBeforeTheTaskTakesItBack)
{
    const int32_t id = running_task(TASK_IMPORT, 1);
    takers_that_take = {"ui_import_handle_job"};
    dispatch(JOB_IMPORT_SCAN, id, 1, "/media/card", "", {"/media/card/a.jpg", "/media/card/b.jpg"});
    EXPECT_EQ(journal, std::vector<std::string>{"ui_import_handle_scan /media/card in flight 1"} +
                           chain_to("ui_import_handle_job"));
    /* the scan itself is not an item: its count is taken back, the two
     * files found are the task's items now */
    TASK_INFO info = info_of(id);
    // The task began with one item, the fake import window added two while it was in flight, and
    // taking the scan back leaves 1 + 2 - 1 = 2, both queued and neither started.
    EXPECT_EQ(info.total, 2);
    EXPECT_EQ(info.done, 0);
    EXPECT_EQ(info.in_flight, 0);
    EXPECT_EQ(info.queued, 2);
}

TEST_F(Dispatch, AMaskResultSetsTheStatusLineAndRendersThePhotographAgain)
{
    const struct {
        int ok;
        const char *message, *status;
    } rows[] = {
        {1, "", "mask ready"},
        {0, "the subject model is not fetched", "no mask for this photograph: the subject model is not fetched"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.status);
        reset();
        dispatch(JOB_MASK, 0, row.ok, "/photos/a.crw", row.message);
        EXPECT_STREQ(app->status, row.status);
        // The path to render again comes from the result's text, and it is passed on for a failed
        // mask too.
        EXPECT_EQ(journal, chain_to("ui_cull_handle_job") +
                               std::vector<std::string>{"ui_develop_rerender_path /photos/a.crw"});
    }
    /* a long message is cut to fit the status line, never past it */
    reset();
    // The prefix has 29 characters, so with the 250 of the message there is more text than the
    // status line holds.
    dispatch(JOB_MASK, 0, 0, "/photos/a.crw", std::string(250, 'x').c_str());
    EXPECT_EQ(strlen(app->status), (size_t)APP_STATUS_SIZE - 1);
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // prefix survives the cut.
    EXPECT_EQ(std::string(app->status).rfind("no mask for this photograph: xxx", 0), 0u);
}

TEST_F(Dispatch, AFetchedModelClearsTheMaskRequestsBeforeAiAutoIsChecked)
{
    // Set up once for both rows, as reset does not touch the mask module.
    ASSERT_EQ(model_mask_init(), 0);
    model_mask_set_requester(fake_mask_requester, nullptr);
    const struct {
        int ok;
        const char *check;
    } rows[] = {{0, "ui_adjust_update_ai_auto asked before"}, {1, "ui_adjust_update_ai_auto asks again"}};
    // The fake AI Auto check asks for the same path and role as the request below. After a failed
    // fetch the request is still remembered and masks_asked does not rise; after a successful one
    // it was cleared, so the requester is called again.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.ok);
        reset();
        uint32_t w, h;
        free(model_mask_get_or_queue("/photos/asked.crw", 3, &w, &h, nullptr)); /* asked once */
        takers_that_take = {"ui_models_handle_job"};
        // Differs from the path whose mask was asked for, so the last journal entry proves that
        // the open photograph is the one rendered again.
        fake_develop_path = "/photos/open.crw";
        dispatch(JOB_MODEL, 0, row.ok);
        EXPECT_EQ(journal, (std::vector<std::string>{"ui_tasks_refresh", "ui_develop_handle_job",
                                                     "ui_browser_auto_done", row.check, "ui_models_handle_job",
                                                     "ui_develop_rerender_path /photos/open.crw"}));
    }
    model_mask_shutdown();
}
