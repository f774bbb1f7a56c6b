/* The task list and its scheduler: creation and ids, the shared and
 * per-kind phases of the scheduler, refused submits, stopping, the
 * estimates, files and folders in use, reordering and queue access. A fake
 * clock and a recording start callback stand in for Allegro and the job
 * system. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/task.h"
#include "test_support.h"

namespace {

// Tests the task list and its scheduler without running a job. A test creates tasks and adds
// items, calls task_tick, which hands the items that are due to record_start and returns how many
// were taken, and then plays the worker by calling task_item_done or task_item_withdraw. What was
// started and what was removed collects in the variables below, which SetUp empties. Time stands
// still unless a test moves fake_now, so the estimates come out exact.
struct Started {
    int32_t id;
    std::string path;
    // Counted from 1: the item with queue index 0 arrives as position 1.
    int32_t position;
    int32_t version;
    // Only whether an edit came with the item is noted, not its content.
    bool has_edit;
};

double fake_now = 100.0;
std::vector<Started> started;
int refuse = 0; /* the callback refuses while this is set */
std::vector<int32_t> removed;

double fake_clock(void)
{
    return fake_now;
}

// Plays the job system: 0 takes the item, 1 refuses it. A refused item is not recorded, so started
// lists only what was really handed over. The path is copied into a string, so the record does not
// lean on the caller's memory after the call.
int record_start(int32_t id, const char *path, const EDIT_PARAMS *edit, int32_t position, int32_t version,
                 void *user)
{
    (void)user;
    if (refuse) return 1;
    started.push_back({id, path, position, version, edit != nullptr});
    return 0;
}

// Called with the id of a task that leaves the list, by removal of finished ones or by clearing.
void record_removed(int32_t id)
{
    removed.push_back(id);
}

class Tasks : public ::testing::Test {
protected:
    // The hooks are set after task_init, the order the test of the stuck export also follows when
    // it calls task_init again. The recorded lists are emptied last, so nothing noted during the
    // set-up reaches the test.
    void SetUp() override
    {
        task_init();
        task_set_clock(fake_clock);
        task_set_start_callback(record_start, nullptr);
        task_set_removed_hook(record_removed);
        fake_now = 100.0;
        started.clear();
        removed.clear();
        refuse = 0;
    }
    // Clearing calls the removed hook for tasks still listed, so removed fills up again here; the
    // next SetUp empties it.
    void TearDown() override { task_list_clear(); }

    /* A Running task of kind with the given item paths. */
    static int32_t running(int32_t kind, std::vector<std::string> paths, const char *title = nullptr)
    {
        int32_t id = task_create(kind, title);
        for (const std::string &p : paths) EXPECT_EQ(task_add_file(id, p.c_str(), nullptr), 0);
        EXPECT_EQ(task_start(id), 0);
        return id;
    }
    static TASK_INFO info(int32_t id)
    {
        TASK_INFO i;
        EXPECT_EQ(task_info(id, &i), 0);
        return i;
    }
    /* The ids of the tasks started since the last call. */
    static std::vector<int32_t> started_ids()
    {
        std::vector<int32_t> ids;
        for (const Started &s : started) ids.push_back(s.id);
        started.clear();
        return ids;
    }
};

TEST_F(Tasks, TheListHoldsSixtyFourAndIdsAreNeverGivenTwice)
{
    LogCapture log;
    std::vector<int32_t> ids;
    for (int i = 0; i < 64; i++) ids.push_back(task_create(TASK_EXPORT, "x"));
    // Ids are compared with each other and not with fixed numbers: 64 in a row means the first is
    // the last less 63.
    EXPECT_EQ(ids.front(), ids.back() - 63);
    EXPECT_EQ(task_create(TASK_EXPORT, "one more"), -1);
    EXPECT_TRUE(log.has_message("task: the list is full at 64")) << log.text();
    EXPECT_EQ(task_count(), 64);
    ASSERT_EQ(task_stop(ids[5]), 0);
    // A stopped task with nothing in flight counts as finished for the removal.
    EXPECT_EQ(task_remove_finished(), 1);
    EXPECT_EQ(removed, std::vector<int32_t>{ids[5]});
    // The refused 65th task used up no id, or this would be one higher.
    EXPECT_EQ(task_create(TASK_EXPORT, "again"), ids.back() + 1);
    /* clearing keeps counting */
    task_list_clear();
    // One from the removal above and 64 from clearing: the freed place had been filled again.
    EXPECT_EQ(removed.size(), 1u + 64u);
    // The second id after the first 64, since "again" took the one before it; clearing did not
    // start the count over.
    EXPECT_EQ(task_create(TASK_CACHE, nullptr), ids.back() + 2);
}

TEST_F(Tasks, TitlesAndNames)
{
    // An empty title is treated like a missing one and gives way to the name of the kind. Kinds
    // outside the known range, 13 and -1 here, are accepted and shown as "Work".
    const struct {
        int32_t kind;
        const char *title;
        const char *shown;
    } cases[] = {
        {TASK_EXPORT, nullptr, "Export"},       {TASK_GALLERY, "", "Web gallery"},
        {TASK_CACHE, nullptr, "Building cache"}, {TASK_PROFILES, nullptr, "Camera profiles"},
        {TASK_STACK, nullptr, "Image stack"},    {13, nullptr, "Work"},
        {-1, "", "Work"},                       {TASK_HDR, "Sunset brackets", "Sunset brackets"},
    };
    for (const auto &c : cases) {
        TASK_INFO i = info(task_create(c.kind, c.title));
        EXPECT_STREQ(i.title, c.shown) << c.kind;
        EXPECT_EQ(i.state, TASK_QUEUED);
        // -1 stands for "not known" in all three: nothing has run, so there is no estimate, no
        // elapsed time and no progress.
        EXPECT_EQ(i.time_left, -1.0);
        EXPECT_EQ(i.elapsed, -1.0);
        EXPECT_EQ(i.progress, -1);
    }
    std::string long_title(200, 't');
    // A title keeps its first 127 bytes, and unlike a path it may be cut, because it is only
    // shown.
    EXPECT_EQ(std::string(info(task_create(TASK_MOVE, long_title.c_str())).title), long_title.substr(0, 127));
    const char *states[] = {"Queued", "Running", "Paused", "Finished", "Stopped", "?"};
    // The fifth state does not exist, and like -1 it gives "?" instead of reading past the names.
    for (int s = 0; s <= 5; s++) EXPECT_STREQ(task_state_name(s), states[s]);
    EXPECT_STREQ(task_state_name(-1), "?");
    for (int k = -1; k <= 13; k++) EXPECT_EQ(task_kind_is_export(k), k >= 0 && k <= 2) << k;
}

TEST_F(Tasks, ItemsAreRefusedForDoneTasksAndPathsThatWouldBeCut)
{
    int32_t id = task_create(TASK_EXPORT, nullptr);
    // 1023 characters and the terminating zero fill 1024 bytes exactly; one more no longer fits.
    std::string fits(1023, 'a'), too_long(1024, 'a');
    EXPECT_EQ(task_add_file(id, fits.c_str(), nullptr), 0);
    EXPECT_EQ(task_add_file(id, too_long.c_str(), nullptr), -1); /* would name another file */
    EXPECT_EQ(task_add_file(id, "", nullptr), -1);
    EXPECT_EQ(task_add_file(id, nullptr, nullptr), -1);
    EXPECT_EQ(task_add_file(999, "/p/a.cr2", nullptr), -1);
    // A negative version is taken and stored as 0, as the check below shows.
    EXPECT_EQ(task_add_version(id, "/p/b.cr2", nullptr, -3), 0);
    char path[1024];
    // Starts at 7 so that the 0 found afterwards must have been written by the call.
    int32_t version = 7;
    ASSERT_EQ(task_queued_item(id, 1, path, sizeof path, &version), 0);
    EXPECT_STREQ(path, "/p/b.cr2");
    EXPECT_EQ(version, 0);
    EXPECT_EQ(task_queued_item(id, 2, path, sizeof path, &version), -1);
    EXPECT_EQ(task_queued_item(id, -1, path, sizeof path, &version), -1);
    // The refused additions left no trace: only the long path and b.cr2 are counted.
    EXPECT_EQ(info(id).total, 2);
    EXPECT_EQ(info(id).state, TASK_QUEUED); /* queueing never starts */
    ASSERT_EQ(task_stop(id), 0);
    EXPECT_EQ(task_add_file(id, "/p/c.cr2", nullptr), -1);
    EXPECT_EQ(task_start(id), -1);
    EXPECT_EQ(task_stop(id), -1);
    // The cancel word can still be read after the stop, and holds 1.
    EXPECT_EQ(*task_cancel_word(id), 1);
}

/* Shared limit 1: the first Running export and a cache task take turns,
 * the second export waits until the first is done or moved first. */
TEST_F(Tasks, ExportsRunOneAfterAnotherAndCacheTasksTakeTurnsBeside)
{
    int32_t e1 = running(TASK_EXPORT, {"/a/1", "/a/2"});
    int32_t e2 = running(TASK_EXPORT, {"/b/1"});
    int32_t c = running(TASK_CACHE, {"/c/1", "/c/2", "/c/3"});
    std::vector<int32_t> order;
    // Six turns for the six items: two of e1, one of e2 and three of c. Each turn starts one item
    // and reports it done, so the order shows whose turn the scheduler thought it was.
    for (int turn = 0; turn < 6; turn++) {
        EXPECT_EQ(task_tick(), 1) << turn;
        EXPECT_EQ(task_tick(), 0) << turn; /* one in flight at a time */
        std::vector<int32_t> ids = started_ids();
        ASSERT_EQ(ids.size(), 1u);
        order.push_back(ids[0]);
        task_item_done(ids[0], 1);
    }
    /* the rotation goes on from where it stood: after the first export's
     * last item the cursor is at the second export, now the lead */
    EXPECT_EQ(order, (std::vector<int32_t>{e1, c, e1, e2, c, c}));
    EXPECT_EQ(info(e1).state, TASK_FINISHED);
    EXPECT_EQ(info(e2).state, TASK_FINISHED);
    EXPECT_EQ(info(c).state, TASK_FINISHED);
    EXPECT_EQ(task_tick(), 0);
}

/* A stopped export whose item never comes back (its worker held inside a
 * plug-in) keeps no later export or cache task waiting; it stays listed,
 * with its item counted, until that item is back. The shared limit is 1
 * from task_init on, whatever was set before. */
TEST_F(Tasks, AStoppedTasksItemStillInFlightHoldsNoOtherBack)
{
    // A limit other than 1, so that the checks below would fail if task_init left it standing.
    task_set_shared_limit(5);
    task_init();
    task_set_start_callback(record_start, nullptr);
    const int32_t stuck = running(TASK_EXPORT, {"/a/1", "/a/2"});
    EXPECT_EQ(task_tick(), 1);
    EXPECT_EQ(started_ids(), (std::vector<int32_t>{stuck}));
    const int32_t next = running(TASK_EXPORT, {"/b/1"});
    const int32_t cache = running(TASK_CACHE, {"/c/1"});
    // The stuck item fills the one shared place, so neither the next export nor the cache task can
    // start yet.
    EXPECT_EQ(task_tick(), 0) << "one item in flight at a time while the first runs";
    ASSERT_EQ(task_stop(stuck), 0);
    // Stopping alone frees the place: the item has not come back, yet the next export starts.
    EXPECT_EQ(task_tick(), 1);
    EXPECT_EQ(task_tick(), 0) << "the shared limit is still one";
    EXPECT_EQ(started_ids(), (std::vector<int32_t>{next}));
    task_item_done(next, 1);
    EXPECT_EQ(task_tick(), 1);
    EXPECT_EQ(started_ids(), (std::vector<int32_t>{cache}));
    task_item_done(cache, 1);
    EXPECT_EQ(info(next).state, TASK_FINISHED);
    EXPECT_EQ(info(stuck).in_flight, 1);
    // The two are the export and the cache task that finished.
    EXPECT_EQ(task_remove_finished(), 2) << "the stopped task stays while its item is out";
    EXPECT_EQ(info(stuck).state, TASK_STOPPED);
    // The late item is still accepted by a stopped task. Only after it does the task leave the
    // list.
    task_item_done(stuck, 0);
    EXPECT_EQ(task_remove_finished(), 1);
}

TEST_F(Tasks, MovingAnExportFirstMakesItTheLead)
{
    int32_t e1 = running(TASK_EXPORT, {"/a/1"});
    // Not started, so it takes no part in the ticks; it is there to show which places the move
    // exchanges.
    int32_t g = task_create(TASK_MOVE, nullptr); /* another kind between them stays put */
    int32_t e2 = running(TASK_EXPORT, {"/b/1"});
    EXPECT_EQ(task_move(e1, -1), -1); /* first up */
    EXPECT_EQ(task_move(e2, 1), -1);  /* last down */
    EXPECT_EQ(task_move(e2, 0), -1);
    // Exports change places with each other and not with their direct neighbour: e1, g, e2 becomes
    // e2, g, e1.
    ASSERT_EQ(task_move(e2, -1), 0);
    TASK_INFO at[3];
    for (int p = 0; p < 3; p++) ASSERT_EQ(task_info_at(p, &at[p]), 0);
    EXPECT_EQ(at[0].id, e2);
    EXPECT_EQ(at[1].id, g);
    EXPECT_EQ(at[2].id, e1);
    EXPECT_EQ(task_info_at(3, &at[0]), -1);
    EXPECT_EQ(task_tick(), 1);
    EXPECT_EQ(started_ids(), std::vector<int32_t>{e2});
    /* an export under way keeps its place */
    EXPECT_EQ(task_move(e1, -1), -1);
    // The item of e2 is in flight, so neither may e1 pass it nor may it step back itself.
    EXPECT_EQ(task_move(e2, 1), -1);
}

TEST_F(Tasks, APausedExportIsNotTheLead)
{
    int32_t e1 = running(TASK_EXPORT, {"/a/1"});
    int32_t e2 = running(TASK_GALLERY, {"/b/index.html"});
    // Paused before anything started, so the item stays queued and the task behind it gets the
    // turn.
    ASSERT_EQ(task_pause(e1), 0);
    EXPECT_EQ(task_tick(), 1);
    EXPECT_EQ(started_ids(), std::vector<int32_t>{e2});
    task_item_done(e2, 1);
    EXPECT_EQ(task_resume(e1), 0);
    EXPECT_EQ(task_tick(), 1);
    EXPECT_EQ(started_ids(), std::vector<int32_t>{e1});
}

TEST_F(Tasks, OtherKindsRunBesideUpToTheirOwnLimit)
{
    task_set_kind_limit(TASK_AUTO, 4);
    int32_t a = running(TASK_AUTO, {"/p/1", "/p/2", "/p/3", "/p/4", "/p/5", "/p/6"});
    int32_t b = running(TASK_BACKUP, {"/q/1", "/q/2"});
    int32_t e = running(TASK_EXPORT, {"/e/1"});
    // Four of the six items of a, held by the limit set above, one of b, whose kind keeps its
    // limit of 1, and one export in the shared phase.
    EXPECT_EQ(task_tick(), 6);
    EXPECT_EQ(info(a).in_flight, 4);
    EXPECT_EQ(info(b).in_flight, 1);
    EXPECT_EQ(info(e).in_flight, 1);
    // One item back makes room for exactly one more: of six, one is done, four are in flight and
    // one is left.
    task_item_done(a, 1);
    EXPECT_EQ(task_tick(), 1);
    EXPECT_EQ(info(a).queued, 1);
}

/* A submit that keeps failing must not block the tasks behind it: the
 * third refusal finishes the item as failed. */
TEST_F(Tasks, AnItemRefusedThreeTimesCountsAsFailed)
{
    LogCapture log;
    int32_t e1 = running(TASK_EXPORT, {"/a/1"});
    int32_t e2 = running(TASK_EXPORT, {"/b/1"});
    refuse = 1;
    // The first two refusals put the item back: it is queued again, with nothing done and nothing
    // in flight.
    for (int tick = 0; tick < 2; tick++) {
        EXPECT_EQ(task_tick(), 0);
        TASK_INFO i = info(e1);
        EXPECT_EQ(i.queued, 1);
        EXPECT_EQ(i.done, 0);
        EXPECT_EQ(i.in_flight, 0);
    }
    EXPECT_EQ(task_tick(), 0);
    // The third refusal gives the item up. It counts in done as well as in failed, and since it
    // was the last one the task is finished, not stopped.
    TASK_INFO i = info(e1);
    EXPECT_EQ(i.done, 1);
    EXPECT_EQ(i.failed, 1);
    EXPECT_EQ(i.state, TASK_FINISHED);
    EXPECT_TRUE(log.has_message("task " + std::to_string(e1) + ": /a/1 could not be started 3 times, counted as failed"))
        << log.text();
    // With the failed item out of the way, the next tick reaches the second export.
    refuse = 0;
    EXPECT_EQ(task_tick(), 1);
    EXPECT_EQ(started_ids(), std::vector<int32_t>{e2});
}

TEST_F(Tasks, StoppingWithItemsInFlightCountsThemWithoutTiming)
{
    task_set_kind_limit(TASK_IMPORT, 2);
    LogCapture log;
    int32_t t = running(TASK_IMPORT, {"/p/1", "/p/2", "/p/3"});
    EXPECT_EQ(task_tick(), 2);
    // Taken before the stop, so the check below shows that the stop writes to the very word a
    // worker would already be holding.
    int32_t *cancel = task_cancel_word(t);
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(*cancel, 0);
    ASSERT_EQ(task_stop(t), 0);
    EXPECT_TRUE(log.has_message("task " + std::to_string(t) + " stopped after 0 of 3")) << log.text();
    EXPECT_EQ(*cancel, 1);
    TASK_INFO i = info(t);
    EXPECT_EQ(i.state, TASK_STOPPED);
    // The third item never started and is dropped from the queue, while the two in flight stay
    // counted until they report.
    EXPECT_EQ(i.queued, 0);
    EXPECT_EQ(i.in_flight, 2);
    /* a stopped task still uses its files until its items are back */
    EXPECT_EQ(task_using_file("/p/2", 1u << TASK_IMPORT, nullptr), t);
    // Five seconds pass before the items return, yet the estimate stays at -1: a stopped task has
    // nothing left to predict.
    fake_now += 5;
    task_item_done(t, 1);
    task_item_done(t, 0);
    i = info(t);
    EXPECT_EQ(i.state, TASK_STOPPED);
    // done counts both returns, the good and the failed one; failed is a part of it and not added
    // to it.
    EXPECT_EQ(i.done, 2);
    EXPECT_EQ(i.failed, 1);
    EXPECT_EQ(i.in_flight, 0);
    EXPECT_EQ(i.time_left, -1.0);
    EXPECT_EQ(task_using_file("/p/2", 1u << TASK_IMPORT, nullptr), 0);
    EXPECT_EQ(task_remove_finished(), 1);
}

TEST_F(Tasks, RemovingTheLastQueuedItem)
{
    const struct {
        int done_first;
        int32_t state;
    } cases[] = {{0, TASK_STOPPED}, {1, TASK_FINISHED}};
    // Without a finished item, taking out the last queued one leaves the task Stopped; with one
    // finished before, it ends as Finished.
    for (const auto &c : cases) {
        int32_t t = running(TASK_BACKUP, c.done_first ? std::vector<std::string>{"/x/0", "/x/1"}
                                                       : std::vector<std::string>{"/x/1"});
        if (c.done_first) {
            EXPECT_EQ(task_tick(), 1);
            task_item_done(t, 1);
        } else {
            // Paused, to show that a task that is not running also closes when its queue becomes
            // empty.
            ASSERT_EQ(task_pause(t), 0);
        }
        // The index counts queued items only. In the second case the finished item no longer has a
        // place, so index 1 is past the end there too.
        EXPECT_EQ(task_remove_queued(t, 1), -1);
        ASSERT_EQ(task_remove_queued(t, 0), 0);
        EXPECT_EQ(info(t).state, c.state) << c.done_first;
        // The item removed leaves the total as well, so what remains is the number already done: 0
        // or 1.
        EXPECT_EQ(info(t).total, c.done_first);
        EXPECT_EQ(task_remove_queued(t, 0), -1);
    }
}

TEST_F(Tasks, TheEstimateFollowsTheMeanItemTime)
{
    int32_t t = running(TASK_EXPORT, {"/a/1", "/a/2", "/a/3", "/a/4"});
    ASSERT_EQ(task_tick(), 1);
    *task_progress_word(t) = 250;
    fake_now += 1.5;
    TASK_INFO i = info(t);
    EXPECT_EQ(i.time_left, -1.0); /* nothing finished yet */
    EXPECT_DOUBLE_EQ(i.elapsed, 1.5);
    EXPECT_EQ(i.progress, 250);
    EXPECT_STREQ(i.current, "/a/1");
    fake_now += 0.5;
    task_item_done(t, 1); /* 2 s an item */
    i = info(t);
    // The first item took 1.5 and 0.5 seconds, so the mean is 2, and three items are left: 3 times
    // 2 is 6.
    EXPECT_DOUBLE_EQ(i.time_left, 6.0);
    EXPECT_EQ(i.progress, -1);
    EXPECT_STREQ(i.current, "");
    ASSERT_EQ(task_tick(), 1);
    fake_now += 0.5;
    // The running item has used half a second of its 2, which comes off the whole: 6 less 0.5.
    EXPECT_DOUBLE_EQ(info(t).time_left, 5.5);
    fake_now += 10;
    // By now 10.5 seconds have gone into an item expected to take 2. 6 less 10.5 would be
    // negative, and the estimate stops at 0.
    EXPECT_DOUBLE_EQ(info(t).time_left, 0.0);
    ASSERT_EQ(task_pause(t), 0);
    EXPECT_DOUBLE_EQ(info(t).time_left, 6.0); /* paused: the running item is not taken off */
}

TEST_F(Tasks, FilesAndFoldersInUse)
{
    int32_t e = running(TASK_EXPORT, {"/photos/a.cr2", "/photos/b.cr2"});
    // The last argument marks a destination: 1 for what the task writes to, 0 for a file it uses.
    // The two kinds get different answers in the tables below.
    task_hold(e, "/out", 1);
    task_hold(e, "/photos/side.xmp", 0);
    int32_t m = task_create(TASK_MODEL, nullptr);
    task_add_file(m, "/models/sky", nullptr);
    int32_t h = task_create(TASK_HDR, nullptr);
    task_add_file(h, "/brackets/first.cr2", nullptr);
    task_hold(h, "/brackets/second.cr2", 0);
    task_hold(h, "/brackets/merged.tif", 1);
    // One bit for each kind of task, at 1 shifted by the kind, so this mask asks about all of
    // them.
    const uint32_t all = 0xffffffffu;
    const struct {
        const char *path;
        uint32_t mask;
        int32_t want;
    } files[] = {
        {"/photos/a.cr2", all, e},
        {"/photos/b.cr2", all, e},
        {"/photos/b.cr2", 1u << TASK_CACHE, 0},
        {"/photos/side.xmp", all, e},
        {"/out", all, 0}, /* its own destination */
        {"/brackets/first.cr2", all, 0}, /* an HDR task's items are not its files */
        {"/brackets/second.cr2", all, h},
        {"/brackets/merged.tif", all, 0},
        {"/PHOTOS/a.cr2", all, 0},
        {"", all, 0},
        {nullptr, all, 0},
    };
    for (const auto &f : files)
        EXPECT_EQ(task_using_file(f.path, f.mask, nullptr), f.want) << (f.path ? f.path : "(null)");
    // Null and empty entries are passed over. Two of the paths are in use, by e and by h; the
    // answer is the first one's task, while the count covers both.
    const char *paths[] = {"/x", "/photos/b.cr2", nullptr, "/brackets/second.cr2", ""};
    TASK_INFO found;
    int in_use = -1;
    EXPECT_EQ(task_using_files(paths, 5, all, &found, &in_use), e);
    EXPECT_EQ(found.id, e);
    EXPECT_EQ(in_use, 2);
    // A missing list gives 0 even with a length of 3, and the count is written all the same.
    EXPECT_EQ(task_using_files(nullptr, 3, all, nullptr, &in_use), 0);
    EXPECT_EQ(in_use, 0);

    const struct {
        // Slashes at the end do not matter, and a folder matches only up to a separator: "/phot"
        // is not the folder of "/photos/a.cr2". The items of the model task do not hold their
        // folder, while the files held by the HDR task do.
        const char *folder;
        int32_t want;
    } folders[] = {
        {"/photos", e}, {"/photos/", e}, {"/photos//", e}, {"/out", e}, /* its destination counts here */
        {"/phot", 0},   {"/models", 0},  {"/brackets", h},
    };
    for (const auto &f : folders) EXPECT_EQ(task_using_folder(f.folder, nullptr), f.want) << f.folder;

    // A task started without items stays open for more, which the two calls below add.
    int32_t b = running(TASK_BACKUP, {});
    // Both kinds of slash count as separators when folders are compared. This path is left alone
    // in the queue further down, so that it is the only one that can match.
    task_add_file(b, "photos\\b.cr2", nullptr);
    task_add_file(b, "photos/a.cr2", nullptr);
    int32_t b2 = running(TASK_BACKUP, {"photos2/c.cr2"});
    (void)b2;
    EXPECT_EQ(task_using_folder("photos/", nullptr), b);
    ASSERT_EQ(task_remove_queued(b, 1), 0);
    EXPECT_EQ(task_using_folder("photos/", nullptr), b); /* photos\b.cr2 */
    ASSERT_EQ(task_remove_queued(b, 0), 0);
    // Nothing of b is queued any more, and b2's folder only begins with the same letters.
    EXPECT_EQ(task_using_folder("photos/", nullptr), 0); /* not photos2/c.cr2 */
    /* a cache task never holds a folder */
    running(TASK_CACHE, {"/cache/a.cr2"});
    EXPECT_EQ(task_using_folder("/cache", nullptr), 0);
}

TEST_F(Tasks, TheImportScanIsWithdrawnAndItsPhotographsQueued)
{
    int32_t t = running(TASK_IMPORT, {"/card"});
    // Starts the scan itself: the folder is the first item and stays in flight while the
    // photographs it found are added.
    ASSERT_EQ(task_tick(), 1);
    /* the scan found two photographs */
    task_add_file(t, "/card/1.cr2", nullptr);
    task_add_file(t, "/card/2.cr2", nullptr);
    // Takes the scan out of the count instead of finishing it: 1 and 2 added make 3, less the scan
    // is 2. It must come after the additions, for a withdrawal that leaves nothing queued ends the
    // task.
    task_item_withdraw(t);
    TASK_INFO i = info(t);
    EXPECT_EQ(i.total, 2);
    EXPECT_EQ(i.in_flight, 0);
    EXPECT_EQ(i.state, TASK_RUNNING);
    EXPECT_EQ(task_tick(), 1);
    task_item_done(t, 1);
    EXPECT_EQ(task_tick(), 1);
    task_item_done(t, 1);
    EXPECT_EQ(info(t).state, TASK_FINISHED);
    /* a scan that found nothing finishes the task */
    int32_t empty = running(TASK_IMPORT, {"/empty"});
    ASSERT_EQ(task_tick(), 1);
    task_item_withdraw(empty);
    // The one item is withdrawn and none was added, so the task closes by itself with a total of
    // 0.
    EXPECT_EQ(info(empty).state, TASK_FINISHED);
    EXPECT_EQ(info(empty).total, 0);
}

TEST_F(Tasks, AnItemWithoutAnEditCostsItsPathNotAnEditRecord)
{
    /* a cache task over a big folder queues one item per photograph */
    int32_t t = task_create(TASK_CACHE, nullptr);
    const int n = 2000;
    // Taken after the task exists, so only what the items add is measured. The path strings made
    // in the loop are freed in each round and do not count.
    const size_t before = test_heap_in_use();
    for (int i = 0; i < n; i++) {
        const std::string path = "/photos/a folder of many/frame-" + std::to_string(i) + ".jpg";
        ASSERT_EQ(task_add_file(t, path.c_str(), nullptr), 0);
    }
    const size_t per_item = (test_heap_in_use() - before) / n;
    // The mean over 2000 items, so growth of the queue itself is spread over them. The longest
    // path here has 39 characters, which leaves room for bookkeeping but not for a large record in
    // each item.
    EXPECT_LT(per_item, 256u) << "bytes held per queued item";
    EXPECT_EQ(info(t).queued, n);
    char path[TASK_PATH_SIZE];
    // Not 0 beforehand, so that the 0 checked below comes from the call.
    int32_t version = -1;
    ASSERT_EQ(task_queued_item(t, n - 1, path, sizeof path, &version), 0);
    EXPECT_STREQ(path, "/photos/a folder of many/frame-1999.jpg");
    EXPECT_EQ(version, 0);
    EDIT_PARAMS out;
    // 0 says that the item is there but has no edit of its own.
    EXPECT_EQ(task_queued_edit(t, 0, &out), 0);
}

TEST_F(Tasks, QueuedEditsAndPauseAll)
{
    EDIT_PARAMS edit;
    edit_params_init(&edit);
    edit.exposure = 1.25f;
    snprintf(edit.denoise_model, sizeof edit.denoise_model, "%s", "denoise-s");
    int32_t t = task_create(TASK_EXPORT, nullptr);
    task_add_file(t, "/p/1", &edit);
    task_add_file(t, "/p/2", nullptr);
    EDIT_PARAMS out;
    // Three answers: 1 with the edit filled in, 0 for an item without one, and -1 for an index
    // past the end or no place to put it.
    EXPECT_EQ(task_queued_edit(t, 0, &out), 1);
    EXPECT_EQ(out.exposure, 1.25f);
    EXPECT_EQ(task_queued_edit(t, 1, &out), 0);
    EXPECT_EQ(task_queued_edit(t, 2, &out), -1);
    EXPECT_EQ(task_queued_edit(t, 0, nullptr), -1);
    edit.exposure = -0.5f;
    // Gives an edit to an item queued without one; index 1 answered 0 before and answers 1 after.
    EXPECT_EQ(task_set_queued_edit(t, 1, &edit), 0);
    EXPECT_EQ(task_queued_edit(t, 1, &out), 1);
    EXPECT_EQ(out.exposure, -0.5f);
    // Null is refused here, so this call cannot be used to take an edit away.
    EXPECT_EQ(task_set_queued_edit(t, 1, nullptr), -1);

    int32_t u = running(TASK_TIMELAPSE, {"/t/out.mp4"});
    ASSERT_EQ(task_start(t), 0);
    LogCapture log;
    EXPECT_EQ(task_pause_all(), 2);
    EXPECT_TRUE(log.has_message("task " + std::to_string(t) + " paused after 0 of 2")) << log.text();
    EXPECT_EQ(task_tick(), 0);
    EXPECT_EQ(task_resume_all(), 2);
    // One export in the shared phase and one time-lapse beside it, so both resumed tasks start an
    // item in the same tick.
    EXPECT_EQ(task_tick(), 2);
    ASSERT_EQ(started.size(), 2u);
    EXPECT_TRUE(started[0].has_edit);
    EXPECT_EQ(started[0].position, 1);
    TASK_INFO i = info(t);
    // Comes from the edit of the item now in flight, where the name was written before queueing.
    EXPECT_STREQ(i.current_denoise_model, "denoise-s");
    EXPECT_EQ(task_set_status(u, "encoding"), 0);
    EXPECT_STREQ(info(u).status, "encoding");
    // Null clears the status to an empty text.
    EXPECT_EQ(task_set_status(u, nullptr), 0);
    EXPECT_STREQ(info(u).status, "");
    // Both tasks still have an item in flight, so both count as active.
    EXPECT_EQ(task_count_active(), 2);
}

} // namespace
