/* Job batches: opening a task's slot twice or past the table's 64, the
 * frame counts of HDR merges and image stacks, path lists with holes, the
 * contact sheet's title that the slot owns, releasing a slot, and what the
 * batch items' jobs carry. */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "jobs_fixture.h"
#include "q_log.h"
#include "test_support.h"

namespace {

// Value-initialised, so its members are zero; for tests in which the settings play no part.
const EXPORT_SETTINGS blank{};

// Copies the strings, so the list can outlive the slot. A task without a slot and a slot without
// paths both give an empty list.
std::vector<std::string> slot_paths(int task)
{
    std::vector<std::string> out;
    const JOB_BATCH *b = jobs_batch_of(task);
    if (b)
        for (uint64_t i = 0; i < b->path_count; i++) out.push_back(b->paths[i]);
    return out;
}

/* Allegro's allocations, counted while the test installs the interface. */
std::atomic<long> allegro_blocks{0};
// The four hooks together keep allegro_blocks equal to the number of live blocks made through
// them. Failed allocations and frees of a null pointer leave the count alone.
void *count_malloc(size_t n, int, const char *, const char *)
{
    void *p = malloc(n);
    if (p) allegro_blocks++;
    return p;
}
void count_free(void *p, int, const char *, const char *)
{
    if (p) allegro_blocks--;
    free(p);
}
void *count_realloc(void *p, size_t n, int, const char *, const char *)
{
    void *q = realloc(p, n);
    // Only a realloc from null makes a new block. Resizing or moving an existing one keeps the
    // count as it is.
    if (!p && q) allegro_blocks++;
    return q;
}
void *count_calloc(size_t c, size_t n, int, const char *, const char *)
{
    void *p = calloc(c, n);
    if (p) allegro_blocks++;
    return p;
}

} // namespace

TEST_F(JobsTest, ASecondBatchForATaskAndABatchPastTheTableAreRefused)
{
    LogCapture &log = capture(3);
    start();
    EXPECT_EQ(jobs_export_open(7, nullptr, nullptr), -1); /* no settings */
    EXPECT_EQ(jobs_batch_open(0, nullptr), -1);          /* no task */
    EXPECT_TRUE(log.text().empty()) << log.text();

    EXPORT_SETTINGS settings;
    export_settings_defaults(&settings);
    settings.quality = 61;
    int cancel = 0;
    jobs_set_demosaic(1, 0);
    ASSERT_EQ(jobs_export_open(7, &settings, &cancel), 0);
    // defaults and caller left another choice open; the slot shows the 0 passed as second argument
    // to jobs_set_demosaic above.
    EXPECT_EQ(jobs_batch_of(7)->export_settings.demosaic, 0u); /* the job system's export choice */

    EXPORT_SETTINGS other = settings;
    other.quality = 99;
    int other_cancel = 0;
    EXPECT_EQ(jobs_export_open(7, &other, &other_cancel), -1);
    EXPECT_TRUE(log.has_message("task 7 already has a batch")) << log.text();
    // The refused open must leave the first batch as it was: quality stays 61 and not 99, and the
    // slot still holds the address of the first cancel word.
    EXPECT_EQ(jobs_batch_of(7)->export_settings.quality, 61);
    EXPECT_EQ(jobs_batch_of(7)->cancel, &cancel);

    // Tasks 100 to 162 are 63 batches, which together with task 7 fill the table's 64 places. The
    // message must not appear before the 65th open.
    for (int task = 100; task < 163; task++) ASSERT_EQ(jobs_batch_open(task, nullptr), 0) << task;
    EXPECT_FALSE(log.has_message("no room for another export batch at 64"));
    EXPECT_EQ(jobs_batch_open(200, nullptr), -1);
    EXPECT_TRUE(log.has_message("no room for another export batch at 64")) << log.text();
    // Closing any one batch is enough to make room, so the same task 200 that was just refused now
    // gets a slot.
    jobs_export_close(130);
    EXPECT_EQ(jobs_batch_open(200, nullptr), 0);
    // The choice belongs to the job system and not to a slot, so it is set again here instead of
    // staying at 0 after this test.
    jobs_set_demosaic(1, 2);
}

TEST_F(JobsTest, HdrAndStackBatchesTakeOnlyFrameCountsTheyCanUse)
{
    start();
    const char *frames[10] = {"/f0.crw", "/f1.crw", "/f2.crw", "/f3.crw", "/f4.crw",
                              "/f5.crw", "/f6.crw", "/f7.crw", "/f8.crw", "/f9.crw"};
    // Both edges are tested from either side: 2 to 9 frames are accepted, 1 and 10 are refused.
    // Each count gets a task of its own, because a slot that has been filled takes no second list.
    const struct {
        size_t count;
        int rc;
    } hdr[] = {{1, -1}, {2, 0}, {9, 0}, {10, -1}};
    int task = 1;
    for (const auto &c : hdr) {
        SCOPED_TRACE(c.count);
        ASSERT_EQ(jobs_batch_open(task, nullptr), 0);
        EXPECT_EQ(jobs_hdr_prepare(task, frames, c.count, nullptr), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(slot_paths(task).size(), c.count);
        }
        task++;
    }

    const char *still[] = {"/night/frame.jpg"};
    const char *ser[] = {"/night/jupiter.ser"};
    const char *video[] = {"/night/moon.MP4"};
    ASSERT_EQ(jobs_batch_open(20, nullptr), 0);
    // A single still cannot be stacked, but a single .ser or video file can, since it holds many
    // frames. The refusal leaves slot 20 unfilled, so the next call can still use it.
    EXPECT_EQ(jobs_stack_prepare(20, still, 1, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(jobs_stack_prepare(20, ser, 1, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(slot_paths(20), std::vector<std::string>{"/night/jupiter.ser"});
    EXPECT_EQ(jobs_stack_prepare(20, ser, 1, nullptr, nullptr, nullptr), -1); /* already filled */
    ASSERT_EQ(jobs_batch_open(21, nullptr), 0);
    // The upper-case extension of moon.MP4 is recognised as well.
    EXPECT_EQ(jobs_stack_prepare(21, video, 1, nullptr, "/usr/bin/ffmpeg", nullptr), 0);
    EXPECT_STREQ(jobs_batch_of(21)->ffmpeg, "/usr/bin/ffmpeg");

    /* calibration lists are copied with their holes closed */
    const char *darks[] = {"/cal/d1.fits", nullptr, "/cal/d2.fits"};
    STACK_CALIB_FILES cal = {};
    cal.paths[1] = (char **)darks;
    cal.count[1] = 3;
    ASSERT_EQ(jobs_batch_open(22, nullptr), 0);
    // Only the first three of the ten frames are passed. Of the three dark entries one is null, so
    // the count expected below is 2.
    ASSERT_EQ(jobs_stack_prepare(22, frames, 3, nullptr, nullptr, &cal), 0);
    const JOB_BATCH *b = jobs_batch_of(22);
    ASSERT_EQ(b->calib_counts[1], 2u);
    EXPECT_STREQ(b->calib_paths[1][0], "/cal/d1.fits");
    EXPECT_STREQ(b->calib_paths[1][1], "/cal/d2.fits");
    EXPECT_EQ(b->calib_counts[0], 0u);
}

TEST_F(JobsTest, PathListsSkipMissingEntriesInOrder)
{
    start();
    const char *some[] = {"/a.crw", nullptr, "/b.crw", nullptr, "/c.crw"};
    const char *none[] = {nullptr, nullptr};
    ASSERT_EQ(jobs_export_open(1, &blank, nullptr), 0);
    // A list of nothing but holes counts as empty and is refused. The slot remains open for the
    // real list that follows.
    EXPECT_EQ(jobs_gallery_prepare(1, none, 2, nullptr), -1);
    EXPECT_EQ(jobs_gallery_prepare(1, some, 5, nullptr), 0);
    EXPECT_EQ(slot_paths(1), (std::vector<std::string>{"/a.crw", "/b.crw", "/c.crw"}));
    EXPECT_STREQ(jobs_batch_of(1)->gallery.title, "Photographs"); /* the defaults, clamped */

    ASSERT_EQ(jobs_export_open(2, &blank, nullptr), 0);
    EXPECT_EQ(jobs_sheet_prepare(2, none, 2, nullptr, nullptr), -1);
}

TEST_F(JobsTest, TheSheetTitleBelongsToTheSlotFromTheMomentItIsGiven)
{
    start();
    // The hooks sit on plain malloc and free, as Allegro's default interface does, so a block made
    // under one can be released under the other.
    ALLEGRO_MEMORY_INTERFACE counting = {count_malloc, count_free, count_realloc, count_calloc};
    const char *paths[] = {"/a.crw"};
    al_set_memory_interface(&counting);
    /* Allegro keeps a little of its own after the first bitmap: count from there */
    al_destroy_bitmap(al_create_bitmap(8, 8));
    // Later checks compare with this figure and not with zero, because Allegro still holds some
    // blocks of its own.
    const long before = allegro_blocks.load();

    /* no slot: the title is destroyed at once */
    EXPECT_EQ(jobs_sheet_prepare(5, paths, 1, nullptr, al_create_bitmap(64, 16)), -1);
    // Back at the starting figure: the caller gave the title away even though the call failed, and
    // must not destroy it again.
    EXPECT_EQ(allegro_blocks.load(), before);

    /* a slot keeps it as a memory bitmap until it is released */
    ASSERT_EQ(jobs_export_open(5, &blank, nullptr), 0);
    ALLEGRO_BITMAP *title = al_create_bitmap(64, 16);
    ASSERT_EQ(jobs_sheet_prepare(5, paths, 1, nullptr, title), 0);
    // The slot keeps the very bitmap it was given and not a copy, so from here on title must not
    // be destroyed by the test.
    EXPECT_EQ(jobs_batch_of(5)->sheet_title, title);
    EXPECT_TRUE(al_get_bitmap_flags(title) & ALLEGRO_MEMORY_BITMAP);
    EXPECT_GT(allegro_blocks.load(), before);
    /* a second fill is refused and takes its title too */
    EXPECT_EQ(jobs_sheet_prepare(5, paths, 1, nullptr, al_create_bitmap(8, 8)), -1);
    // Closing the slot destroys its title. The count returns to the start only if the title of the
    // refused second fill is gone too.
    jobs_export_close(5);
    EXPECT_EQ(allegro_blocks.load(), before);
    // The hooks are removed before TearDown, so the shutdown runs on Allegro's default interface.
    al_set_memory_interface(nullptr);
}

TEST_F(JobsTest, ReleasingASlotFreesItAndSaysWhenItHadNoCaptureTimes)
{
    LogCapture &log = capture(7);
    start();
    jobs_export_close(9); /* no slot: nothing */
    EXPECT_EQ(log.text().find("Free("), std::string::npos);
    ASSERT_EQ(jobs_batch_open(9, nullptr), 0);
    const char *paths[] = {"/a.crw", "/b.crw"};
    ASSERT_EQ(jobs_archive_prepare(9, paths, 2, "/backup", 5), 0);
    // The 5 passed as the move argument is stored as 1, so the field can be read as a plain yes or
    // no.
    EXPECT_EQ(jobs_batch_of(9)->move, 1);
    jobs_export_close(9);
    EXPECT_EQ(jobs_batch_of(9), nullptr);
    // An archive batch was never given capture times, so tl_captured is still null when the slot
    // is released. The expected text stops before the line number, which changes whenever that
    // source is edited.
    EXPECT_NE(log.text().find("Free( batch->tl_captured ) already done or NULL at line "), std::string::npos)
        << log.text();
}

TEST_F(JobsTest, AnHdrPreviewWithoutFramesKeepsTheNewestRequest)
{
    start();
    const char *frames[] = {"/a.crw", "/b.crw", "/c.crw"};
    const char *holed[] = {"/a.crw", nullptr};
    ASSERT_EQ(jobs_submit_hdr_preview(frames, 3, nullptr, 5), 0);
    EXPECT_EQ(jobs_hdr_preview_request(), 5u);
    // No frames at all is accepted and starts no new request: the result is 0, and the newest
    // request stays 5 instead of becoming 9.
    EXPECT_EQ(jobs_submit_hdr_preview(nullptr, 0, nullptr, 9), 0);
    EXPECT_EQ(jobs_hdr_preview_request(), 5u);
    EXPECT_EQ(jobs_submit_hdr_preview(frames, 1, nullptr, 11), -1);
    // Unlike the path lists of the other batches, a preview does not close holes; one null among
    // two frames refuses the request.
    EXPECT_EQ(jobs_submit_hdr_preview(holed, 2, nullptr, 12), -1); /* every frame is needed */
    EXPECT_EQ(jobs_hdr_preview_request(), 5u);
}

TEST_F(JobsTest, BatchItemsCarryWhatTheirSlotHolds)
{
    // The body is set before start, so no worker runs while it changes. The lambda captures
    // nothing, which lets it convert to a plain function pointer, and TearDown takes it out again.
    _jobs_set_body([](JOB *job) -> JOB_RESULT * {
        JOB_RESULT *r = fake_body(job);
        /* what the item saw of its slot, for the test to read */
        if (r)
            snprintf(r->message, sizeof r->message, "%.60s|%llu|%llu|%d|%.60s", job->export_settings.folder,
                     (unsigned long long)job->path_count, (unsigned long long)job->frame_count, job->move,
                     job->frames ? job->frames[0] : (job->paths ? job->paths[0] : ""));
        return r;
    });
    start();
    int cancel = 0, progress = 0;
    const char *paths[] = {"/shoot/day1/a.crw", "/shoot/day2/b.crw"};
    ASSERT_EQ(jobs_batch_open(4, &cancel), 0);
    ASSERT_EQ(jobs_archive_prepare(4, paths, 2, "/backup", 1), 0);
    ASSERT_EQ(jobs_archive_submit(4, paths[1], nullptr), 0);
    ASSERT_EQ(jobs_export_open(6, &blank, &cancel), 0);
    jobs_batch_set_progress(6, &progress);
    ASSERT_EQ(jobs_gallery_prepare(6, paths, 2, nullptr), 0);
    ASSERT_EQ(jobs_gallery_submit(6, "/web"), 0);
    ASSERT_EQ(jobs_batch_open(8, &cancel), 0);
    ASSERT_EQ(jobs_hdr_prepare(8, paths, 2, nullptr), 0);
    ASSERT_EQ(jobs_hdr_submit(8), 0);
    EXPECT_EQ(jobs_hdr_submit(99), -1);  /* no slot */
    EXPECT_EQ(jobs_sheet_submit(8, "/s.jpg"), 0); /* any slot with paths serves a sheet */
    std::vector<std::string> got;
    // Four submits succeeded, so four results are due; the refused one for task 99 produces none.
    for (int i = 0; i < 4; i++) {
        JOB_RESULT *r = next();
        ASSERT_NE(r, nullptr);
        got.push_back(std::to_string(r->kind) + ":" + std::to_string(r->task) + ":" + r->message);
        jobs_result_free(&r);
    }
    // The workers finish in no fixed order, so the results are sorted before comparing. The sort
    // is by text, which puts "19:" ahead of "4:".
    std::sort(got.begin(), got.end());
    // The HDR job of task 8 carries its files as frames (0 paths, 2 frames), while the sheet made
    // from the same slot carries them as paths. The archive item brings the folder and the move
    // flag but no list, so its last field is empty.
    EXPECT_EQ(got, (std::vector<std::string>{"19:8:|2|0|0|/shoot/day1/a.crw", "4:6:|2|0|0|/shoot/day1/a.crw",
                                             "8:8:|0|2|0|/shoot/day1/a.crw", "9:4:/backup|0|0|1|"}));
}
