/* The change path of the develop view on photographs opened without worker
 * pools and a clock the tests move: what a change re-renders, the undo
 * history, the quiet time before the render job and the sidecar write,
 * what is written (bytes and round trips through the sidecar reader),
 * virtual copies, metadata, auto sync, a sidecar that cannot be written,
 * snapshots and the left-button tracking. */
#include <atomic>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <string>
#include <vector>

#include "app/velt_paths.h"
#include "catalog/catalog.h"
#include "develop_fixture.h"
#include "edit/edit_history.h"
#include "edit/edit_params.h"
#include "meta/meta.h"
#include "plugin/plugin_host.h"
#include "q_log.h"
#include "sidecar/sidecar.h"
#include "small_disk.h"
#include "ui/ui_browser.h"

namespace {

// The time the develop view sees. It moves only when a test adds to it, so the waits can be
// checked on either side of their limits without sleeping.
double fake_time = 1000.0;
double fake_clock()
{
    return fake_time;
}

/* counted from the batch writers' threads too */
std::atomic<int> writes{0};
// Called through the sidecar's changed hook; the tests use the count to tell one write from
// several and from none.
void count_write(const char *, void *)
{
    writes++;
}

// Each test starts with one photograph open, an empty grid, the clock at 1000 and no writes
// counted. A test changes a copy of the open edit, hands it to ui_develop_change, moves the clock
// and calls ui_develop_tick, which does the work that has come due.
class Change : public DevelopTest {
protected:
    void SetUp() override
    {
        DevelopTest::SetUp();
        al_set_app_name(VELT_APP_NAME);
        _ui_develop_set_view(0, 0, 400, 300);
        _ui_develop_set_clock(fake_clock);
        fake_time = 1000.0;
        writes = 0;
        sidecar_set_changed_hook(count_write, nullptr);
        ui_browser_show_entries(nullptr, 0);
        app->settings.lens_auto_new = 0;
        path = dng("p.dng", 96, 64);
        ASSERT_EQ(ui_develop_open(app, path.c_str()), 0) << ui_develop_title();
        ASSERT_EQ(ui_develop_state(), 2);
    }
    void TearDown() override
    {
        // The base class goes first, with the test's clock and hook still in place. They are taken
        // off afterwards so that they do not reach into the next test.
        DevelopTest::TearDown();
        sidecar_set_changed_hook(nullptr, nullptr);
        _ui_develop_set_clock(nullptr);
        ui_browser_show_entries(nullptr, 0);
    }
    /* The grid: the open photograph first, then others frames beside it;
     * every frame chosen but the open one unless source_chosen. */
    void grid(int others, int source_chosen)
    {
        std::vector<CATALOG_ENTRY> entries((size_t)others + 1);
        for (int i = 0; i <= others; i++) {
            memset(&entries[(size_t)i], 0, sizeof entries[0]);
            entries[(size_t)i].id = i + 1;
            // The first entry takes the open photograph's own path, which makes it the source of a
            // sync. The name built for another frame is a temporary that lasts until the end of
            // this statement, long enough for snprintf to copy it.
            snprintf(entries[(size_t)i].path, sizeof entries[0].path, "%s",
                     i == 0 ? path.c_str() : (dir + "/other" + std::to_string(i) + ".jpg").c_str());
        }
        ASSERT_EQ(ui_browser_show_entries(entries.data(), others + 1), 0);
        /* a plain click on the first, then Ctrl-clicks (with nothing chosen
         * a Ctrl-click also takes the cursor's frame) */
        ui_browser_choose(app, source_chosen ? 0 : 1, 0, 0);
        // Starts with the frame the plain click put the cursor on, so the cursor's frame taken by
        // the first Ctrl-click is not an extra one. With source_chosen 0 that is frame 1, which
        // leaves the open photograph out and needs at least one other.
        for (int i = source_chosen ? 0 : 1; i <= others; i++) ui_browser_choose(app, i, 1, 0);
    }
    // Returns a copy, because ui_develop_change compares what it is given with the open edit and
    // does nothing when they are equal.
    EDIT_PARAMS open_edit() const
    {
        return *ui_develop_edit();
    }
    /* Runs a due quick render as the next draw would. */
    void draw()
    {
        ui_develop_quick_render();
    }
    std::string path;
};

// What the develop view still has to do: render is the job that waits for the quiet time, quick
// the render made at the next draw, and redisplay the output stage alone.
struct Pending {
    int render, quick, redisplay;
};
Pending pending()
{
    Pending p;
    _ui_develop_pending(&p.render, &p.quick, &p.redisplay);
    return p;
}

} // namespace

// Each case makes one change and checks the work it leaves due, the history steps and the dirty
// mark. The same crop renders nothing while the crop tool is on, but asks for both renders when it
// is off.
TEST_F(Change, WhatAChangeRendersAndRecords)
{
    const struct {
        const char *name;
        int crop_tool;
        void (*change)(EDIT_PARAMS *);
        Pending want;
        int steps; /* history steps the change adds */
    } cases[] = {
        {"auto bits only", 0, [](EDIT_PARAMS *e) { e->auto_mode = EDIT_AUTO_EXPOSURE; }, {0, 0, 0}, 1},
        {"crop only in the crop tool", 1,
         [](EDIT_PARAMS *e) { e->crop = {0.1f, 0.1f, 0.5f, 0.5f}; }, {0, 0, 0}, 1},
        {"crop outside the crop tool", 0,
         [](EDIT_PARAMS *e) { e->crop = {0.1f, 0.1f, 0.5f, 0.5f}; }, {1, 1, 0}, 1},
        {"exposure", 0, [](EDIT_PARAMS *e) { e->exposure = 0.7f; }, {1, 1, 0}, 1},
        {"nothing", 0, [](EDIT_PARAMS *) {}, {0, 0, 0}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ui_develop_close(app);
        // Without this the edit saved by the case before would be read back, and a change to the
        // same value would count as none.
        std::filesystem::remove(path + ".velt");
        ASSERT_EQ(ui_develop_open(app, path.c_str()), 0);
        ui_develop_set_crop_mode(app, c.crop_tool);
        draw();
        fake_time += 1.0;
        ui_develop_tick(app); /* whatever entering the tool left due */
        Pending before = pending();
        // All three have to be 0 before the change, or work left from opening the photograph or
        // entering the tool would be taken for the work of the change.
        ASSERT_EQ(before.render + before.quick + before.redisplay, 0);
        int steps = edit_history_count(ui_develop_history());
        EDIT_PARAMS e = open_edit();
        c.change(&e);
        ui_develop_change(app, &e, 0);
        Pending p = pending();
        EXPECT_EQ(p.render, c.want.render);
        EXPECT_EQ(p.quick, c.want.quick);
        EXPECT_EQ(p.redisplay, c.want.redisplay);
        EXPECT_EQ(edit_history_count(ui_develop_history()), steps + c.steps);
        // A case adds one step or none, so the number of steps is also the dirty mark to expect.
        EXPECT_EQ(ui_develop_dirty(), c.steps);
        EXPECT_TRUE(edit_params_equal(ui_develop_edit(), &e) || c.steps == 0);
        ui_develop_set_crop_mode(app, 0);
    }
}

TEST_F(Change, AnEqualEditRecordsNothingAndLeavesDirtyAsItWas)
{
    EDIT_PARAMS e = open_edit();
    ui_develop_change(app, &e, 3);
    EXPECT_EQ(ui_develop_dirty(), 0);
    // The history begins with the state the photograph was opened in, so an untouched photograph
    // counts 1.
    EXPECT_EQ(edit_history_count(ui_develop_history()), 1);
    e.contrast = 20;
    ui_develop_change(app, &e, 3);
    ASSERT_EQ(ui_develop_dirty(), 1);
    // An equal edit does not take the dirty mark away either: the contrast set before is still to
    // be written.
    ui_develop_change(app, &e, 0);
    EXPECT_EQ(ui_develop_dirty(), 1);
    EXPECT_EQ(edit_history_count(ui_develop_history()), 2);
}

// Six changes of the same kind come 0.05 s apart, 0.3 s in all, but each one starts the 0.25 s of
// quiet again, so nothing is written during the drag. After it the history holds the opening state
// and one step.
TEST_F(Change, ASliderDragIsOneStepAndOneWriteAfterItRests)
{
    EDIT_PARAMS e = open_edit();
    const float before = e.exposure;
    for (int i = 1; i <= 6; i++) {
        e.exposure = 0.1f * (float)i;
        ui_develop_change(app, &e, 1);
        draw();
        fake_time += 0.05;
        EXPECT_EQ(ui_develop_tick(app), 0) << i; /* never 0.25 s quiet */
    }
    EXPECT_EQ(edit_history_count(ui_develop_history()), 2);
    EXPECT_EQ(writes, 0);
    // The loop ended 0.05 s after the last change, so this makes 0.2 s, still too early. The next
    // 0.06 makes 0.26 s, past the limit, and that turn writes.
    fake_time += 0.15;
    EXPECT_EQ(ui_develop_tick(app), 0) << "0.2 s after the last change";
    fake_time += 0.06;
    EXPECT_EQ(ui_develop_tick(app), 1);
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(ui_develop_dirty(), 0);
    EXPECT_EQ(pending().render, 0);
    fake_time += 1.0;
    EXPECT_EQ(ui_develop_tick(app), 0);
    EXPECT_EQ(writes, 1);

    /* the written sidecar is the open edit, byte for byte, and reads back */
    char *want = sidecar_to_text(ui_develop_edit(), ui_develop_meta());
    ASSERT_NE(want, nullptr);
    EXPECT_EQ(test_read_file(path + ".velt"), std::string(want));
    // The text returned by sidecar_to_text belongs to the caller.
    free(want);
    EDIT_PARAMS back;
    ASSERT_EQ(sidecar_read_edit(path.c_str(), &back), SIDECAR_OK);
    EXPECT_FLOAT_EQ(back.exposure, 0.6f);

    /* undo restores the value from before the drag, and marks nothing */
    int changes = edit_history_changes(ui_develop_history());
    ASSERT_EQ(ui_develop_undo(app), 1);
    EXPECT_FLOAT_EQ(ui_develop_edit()->exposure, before);
    EXPECT_EQ(ui_develop_dirty(), 1);
    // The drag was the only step, so a second undo has nowhere to go: it returns 0 and the edit
    // stays. Redo and the jump below do the same at their ends.
    EXPECT_EQ(ui_develop_undo(app), 0);
    EXPECT_FLOAT_EQ(ui_develop_edit()->exposure, before);
    ASSERT_EQ(ui_develop_redo(app), 1);
    EXPECT_FLOAT_EQ(ui_develop_edit()->exposure, 0.6f);
    EXPECT_EQ(ui_develop_redo(app), 0);
    ASSERT_EQ(ui_develop_history_jump(app, 0), 1);
    EXPECT_FLOAT_EQ(ui_develop_edit()->exposure, before);
    EXPECT_EQ(ui_develop_history_jump(app, 0), 0);
    // Undo, redo and a jump move within the history and add nothing to it, and the undone step is
    // still there after the jump back.
    EXPECT_EQ(edit_history_count(ui_develop_history()), 2);
    (void)changes;

    /* the default edit back: the sidecar goes */
    fake_time += 1.0;
    // The jump left the edit as it was on opening, which is the default, and such an edit is kept
    // by having no sidecar at all.
    ui_develop_tick(app);
    EXPECT_FALSE(std::filesystem::exists(path + ".velt"));
    EXPECT_EQ(ui_develop_undo(nullptr), 0);
}

// Changes of the same kind share a step until a break or another kind comes; kind 0 never shares.
// From the opening count of 1 the table gives 2, 2, 3 after the break, 3, then 4 and 5 for the two
// zeros, and 6 for the new kind.
TEST_F(Change, ABreakEndsAStepAndKindZeroAlwaysMakesOne)
{
    EDIT_PARAMS e = open_edit();
    const struct {
        unsigned kind;
        int brk;
        int count;
    } steps[] = {{4, 0, 2}, {4, 0, 2}, {4, 1, 3}, {4, 0, 3}, {0, 0, 4}, {0, 0, 5}, {5, 0, 6}};
    float v = 0;
    for (const auto &s : steps) {
        if (s.brk) ui_develop_history_break();
        // The value has to differ each time, since an equal edit would add no step whatever its
        // kind.
        e.saturation = (v += 1.0f);
        ui_develop_change(app, &e, s.kind);
        EXPECT_EQ(edit_history_count(ui_develop_history()), s.count) << v;
    }
}

// The copy is made from the photograph's own edit and opened by its id. The temperature set on it
// must end up in that version alone, while the title goes to the photograph, where
// sidecar_read_all finds it.
TEST_F(Change, AVirtualCopyWritesItsVersionAndLeavesThePhotographsOwnEdit)
{
    EDIT_PARAMS own = open_edit();
    own.exposure = -0.5f;
    ASSERT_EQ(sidecar_write(path.c_str(), &own, nullptr), SIDECAR_OK);
    int id = sidecar_version_duplicate(path.c_str(), 0, "Warm");
    ASSERT_GT(id, 0);
    ASSERT_EQ(ui_develop_open_version(app, path.c_str(), id), 0);
    EDIT_PARAMS e = open_edit();
    e.temperature = 6800;
    ui_develop_change(app, &e, 0);
    PHOTO_META meta = *ui_develop_meta();
    snprintf(meta.title, sizeof meta.title, "%s", "Harbour");
    ui_develop_set_meta(app, &meta);
    fake_time += 0.3;
    ui_develop_tick(app);
    EXPECT_EQ(ui_develop_dirty(), 0);

    EDIT_PARAMS version, main;
    ASSERT_EQ(sidecar_version_read(path.c_str(), id, &version, nullptr, 0), SIDECAR_OK);
    EXPECT_FLOAT_EQ(version.temperature, 6800);
    PHOTO_META stored;
    ASSERT_EQ(sidecar_read_all(path.c_str(), &main, &stored), SIDECAR_OK);
    // The photograph's own edit has to keep the exposure written before the copy was made.
    EXPECT_FLOAT_EQ(main.exposure, -0.5f);
    EXPECT_NE(main.temperature, 6800);
    EXPECT_STREQ(stored.title, "Harbour");
}

TEST_F(Change, AMetadataChangeAloneIsWrittenWithoutARender)
{
    ASSERT_NE(ui_develop_meta(), nullptr);
    PHOTO_META meta = *ui_develop_meta();
    // Metadata equal to what is open is ignored, just as an equal edit is.
    ui_develop_set_meta(app, &meta); /* the same: nothing */
    EXPECT_EQ(ui_develop_dirty(), 0);
    snprintf(meta.city, sizeof meta.city, "%s", "Bergen");
    ui_develop_set_meta(app, &meta);
    EXPECT_EQ(ui_develop_dirty(), 1);
    Pending p = pending();
    EXPECT_EQ(p.render + p.quick + p.redisplay, 0);
    // Metadata waits for the same quiet time as an edit: after 0.1 s nothing is written, after 0.3
    // s it is, and no render is started for it.
    fake_time += 0.1;
    ui_develop_tick(app);
    EXPECT_EQ(writes, 0);
    fake_time += 0.2;
    EXPECT_EQ(ui_develop_tick(app), 1);
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(_ui_develop_renders_out(), 0);
    PHOTO_META stored;
    ASSERT_EQ(sidecar_read_all(path.c_str(), nullptr, &stored), SIDECAR_OK);
    EXPECT_STREQ(stored.city, "Bergen");
}

// The sync needs auto sync on, a copy mask present and the open photograph among the chosen
// frames; the last three cases each leave one of these out and expect no status and no sidecar. In
// the first case one of three frames is blocked, so two are counted.
TEST_F(Change, AutoSyncSaysHowManyOtherFramesWereUpdated)
{
    /* others: chosen frames beside the open one; blocked: of them, how many
     * have a folder in their sidecar's way */
    const struct {
        int on, mask, others, source_chosen, blocked;
        const char *status;
        int vibrance_on_first;
    } cases[] = {
        {1, 1, 3, 1, 1, "auto sync: 2 other frames updated", 1},
        {1, 1, 1, 1, 0, "auto sync: 1 other frame updated", 1},
        {0, 1, 3, 1, 0, "", 0},
        {1, 0, 3, 1, 0, "", 0},
        {1, 1, 3, 0, 0, "", 0},
    };
    float v = 0;
    for (const auto &c : cases) {
        app->auto_sync = c.on;
        app->settings.copy_mask_present = c.mask;
        edit_copy_mask_from_sections(&app->settings.copy_mask, EDIT_SECTION_COLOUR);
        grid(c.others, c.source_chosen);
        std::vector<std::string> others;
        for (int i = 1; i <= c.others; i++) {
            others.push_back(dir + "/other" + std::to_string(i) + ".jpg");
            std::filesystem::remove_all(others.back() + ".velt");
        }
        // Blocks frames from the end of the list, so the first one stays free and can be read back
        // below.
        for (int i = 0; i < c.blocked; i++) std::filesystem::create_directory(others[(size_t)c.others - 1 - i] + ".velt");
        // Emptied so that a case expecting no message cannot pass or fail on the one before it.
        app_state_set_status(app, "");
        EDIT_PARAMS e = open_edit();
        // A new value in each case makes it a real change and shows that the value read back was
        // synced in this case.
        e.vibrance = (v += 5);
        ui_develop_change(app, &e, 0);
        fake_time += 0.3;
        ui_develop_tick(app);
        EXPECT_STREQ(app->status, c.status) << c.on << c.mask << c.others;
        EDIT_PARAMS back;
        const int rc = sidecar_read_edit(others[0].c_str(), &back);
        if (c.vibrance_on_first) {
            ASSERT_EQ(rc, SIDECAR_OK);
            EXPECT_FLOAT_EQ(back.vibrance, v);
        } else {
            EXPECT_EQ(rc, SIDECAR_ERR_MISSING);
        }
        // Uses remove_all because what stands there may be a sidecar or the folder that blocked
        // it.
        for (const auto &o : others) std::filesystem::remove_all(o + ".velt");
    }
}

// A folder with the sidecar's name makes each write fail. The edit then has to stay open and
// dirty, with a copy of it in the recovery folder, and the message and the sync must come once and
// not again at each retry.
TEST_F(Change, ASidecarThatCannotBeWrittenIsSaidOnceAndTheEditKept)
{
    ASSERT_TRUE(std::filesystem::create_directory(path + ".velt")); /* in the sidecar's way */
    app->auto_sync = 1;
    app->settings.copy_mask_present = 1;
    edit_copy_mask_from_sections(&app->settings.copy_mask, EDIT_SECTION_TONE);
    grid(2, 1);
    const std::string other = dir + "/other1.jpg";
    /* photographs of the same name that other tests opened may have left
     * their copies in the recovery folder */
    const std::string folder = std::string(getenv("XDG_DATA_HOME")) + "/veltrano/recovery";
    // The names are listed before the first one is removed, so the loop does not walk a folder
    // that is changing. Removing them makes sure that the copy found later was made by this test.
    for (const std::string &name : test_list_dir(folder))
        if (name.find("-p.dng.velt") != std::string::npos) std::filesystem::remove(folder + "/" + name);
    EDIT_PARAMS e = open_edit();
    e.exposure = 1.25f;
    ui_develop_change(app, &e, 0);
    fake_time += 0.3;
    EXPECT_EQ(ui_develop_tick(app), 1);
    EXPECT_EQ(ui_develop_dirty(), 1);
    EXPECT_STREQ(app->status, "the sidecar could not be written: a folder is in the way");

    /* a recovery copy in the per-user data folder holds the edit */
    std::string copy;
    for (const auto &f : std::filesystem::directory_iterator(folder))
        if (f.path().filename().string().find("-p.dng.velt") != std::string::npos) copy = f.path();
    ASSERT_FALSE(copy.empty());
    EDIT_PARAMS kept;
    ASSERT_EQ(sidecar_from_json(test_read_file(copy).c_str(), &kept, nullptr), SIDECAR_OK);
    EXPECT_FLOAT_EQ(kept.exposure, 1.25f);

    /* later turns try again quietly and sync no more */
    app_state_set_status(app, "something else");
    // Three turns with the write still failing must ask for no redraw and leave the other message
    // on the status line.
    for (int i = 0; i < 3; i++) {
        fake_time += 0.3;
        EXPECT_EQ(ui_develop_tick(app), 0);
    }
    EXPECT_STREQ(app->status, "something else");
    EDIT_PARAMS synced;
    ASSERT_EQ(sidecar_read_edit(other.c_str(), &synced), SIDECAR_OK) << "the sync ran once";
    EXPECT_FLOAT_EQ(synced.exposure, 1.25f);
    // Taken away so that the check after the next change can tell whether a sync wrote it again.
    ASSERT_EQ(sidecar_remove(other.c_str()), SIDECAR_OK);
    EXPECT_EQ(ui_develop_save(app), -1);

    /* without auto sync a failing write asks for no redraw either */
    app->auto_sync = 0;
    e.exposure = 1.5f;
    ui_develop_change(app, &e, 0);
    fake_time += 0.3;
    ui_develop_tick(app);
    for (int i = 0; i < 2; i++) {
        fake_time += 0.3;
        EXPECT_EQ(ui_develop_tick(app), 0);
    }
    EXPECT_FALSE(sidecar_exists(other.c_str())) << "no sync without auto sync";

    /* once the way is clear the next retry, a second after the last
     * failure, writes it */
    std::filesystem::remove(path + ".velt");
    // The last failure was followed by two turns of 0.3 s; with 0.5 more that is 1.1 s, past the
    // second between retries.
    fake_time += 0.5;
    EXPECT_EQ(ui_develop_tick(app), 1);
    EXPECT_EQ(ui_develop_dirty(), 0);
    EDIT_PARAMS back;
    ASSERT_EQ(sidecar_read_edit(path.c_str(), &back), SIDECAR_OK);
    EXPECT_FLOAT_EQ(back.exposure, 1.5f);
}

namespace {

// Counts where what occurs in text. The search goes on one character after each find, so
// overlapping ones count too: "aa" is in "aaa" twice.
int count_of(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

} // namespace

TEST_F(Change, ARunOfFailedWritesIsTriedOnceASecondAndLoggedOnceWithItsCause)
{
    // Made before the first failing write, so the warnings of the first try and the quieter lines
    // of the retries are both in it.
    LogCapture log; /* the hushed retries show as debug lines */
    ASSERT_TRUE(std::filesystem::create_directory(path + ".velt")); /* in the sidecar's way */
    EDIT_PARAMS e = open_edit();
    e.exposure = 0.5f;
    ui_develop_change(app, &e, 0);
    /* the first try after the quiet time, then three seconds of idle
     * turns, ten a second */
    fake_time += 0.3;
    ui_develop_tick(app);
    for (int i = 0; i < 30; i++) {
        fake_time += 0.1;
        ui_develop_tick(app);
    }
    std::string text = log.text();
    // Each try logs these words once, so counting them counts the tries. There is one after the
    // quiet time and about one a second in the three seconds after it, which makes four, or three
    // when adding up tenths lets a retry slip to the next turn.
    const int tries = count_of(text, "not written over");
    EXPECT_GE(tries, 3) << text;
    EXPECT_LE(tries, 4) << text;
    /* the folder named, the sidecar not written over, the write failed */
    EXPECT_EQ(count_of(text, "WARNING:") + count_of(text, "ERR:"), 3)
        << "the first try's lines alone are warnings or errors: " << text;
    EXPECT_TRUE(log.has_message(path + ".velt is a folder, not a file; left unread")) << text;
    EXPECT_EQ(count_of(text, "the sidecar could not be written"), 2) << "the log line and the status: " << text;
    EXPECT_TRUE(log.has_message(path + ": the sidecar could not be written: a folder is in the way")) << text;

    /* a new change is tried after its quiet time, whatever the second */
    log.clear();
    e.exposure = 0.75f;
    ui_develop_change(app, &e, 0);
    fake_time += 0.3;
    ui_develop_tick(app);
    // The new change is tried after 0.3 s even when the last failure is less than a second old. It
    // belongs to the same run of failures, so it adds no error line.
    EXPECT_EQ(count_of(log.text(), "not written over"), 1) << log.text();
    EXPECT_EQ(count_of(log.text(), "ERR:"), 0) << log.text();

    /* the first good write after the run says so once, on the status line
     * too while the failure still shows there */
    std::filesystem::remove(path + ".velt");
    log.clear();
    fake_time += 1.0;
    ui_develop_tick(app);
    EXPECT_EQ(ui_develop_dirty(), 0);
    EXPECT_TRUE(log.has_message(path + ": the sidecar is written again")) << log.text();
    EXPECT_STREQ(app->status, "the sidecar is written again");
    e.exposure = 1.0f;
    ui_develop_change(app, &e, 0);
    fake_time += 0.3;
    ui_develop_tick(app);
    // Counts over both writes since the log was emptied, so the second good write must have said
    // nothing.
    EXPECT_EQ(count_of(log.text(), path + ": the sidecar is written again"), 1) << log.text();
    EDIT_PARAMS back;
    ASSERT_EQ(sidecar_read_edit(path.c_str(), &back), SIDECAR_OK);
    EXPECT_FLOAT_EQ(back.exposure, 1.0f);
}

// The per-user data folder is put on a small disk and the sidecar blocked, so the edit goes to the
// recovery copy. With the disk then filled, a newer and larger copy must fail without harming the
// one already there.
TEST_F(Change, AFullDiskNeverEmptiesTheRecoveryCopyItHolds)
{
    SmallDisk disk("recovery-disk", 256);
    // Skipped where no such disk can be made. This comes before the environment is touched, so
    // there is nothing to put back.
    if (!disk.ok()) GTEST_SKIP() << disk.why();
    const std::string data_home = getenv("XDG_DATA_HOME");
    setenv("XDG_DATA_HOME", disk.path().c_str(), 1); /* the per-user data folder on the small disk */
    ASSERT_TRUE(std::filesystem::create_directory(path + ".velt")); /* in the sidecar's way */
    EDIT_PARAMS e = open_edit();
    e.exposure = 1.25f;
    ui_develop_change(app, &e, 0);
    fake_time += 0.3;
    ui_develop_tick(app);
    const std::string folder = disk.path() + "/veltrano/recovery";
    std::vector<std::string> names = test_list_dir(folder);
    ASSERT_EQ(names.size(), 1u);
    const std::string copy = folder + "/" + names[0];
    // The exact bytes are kept for comparing later, after the contents have been shown to be the
    // first edit.
    const std::string good = test_read_file(copy);
    EDIT_PARAMS kept;
    ASSERT_EQ(sidecar_from_json(good.c_str(), &kept, nullptr), SIDECAR_OK);
    EXPECT_FLOAT_EQ(kept.exposure, 1.25f);

    ASSERT_TRUE(disk.fill());
    LogCapture log;
    /* a newer edit whose copy needs more room than the old one holds */
    e.exposure = 1.75f;
    // Forty spots make the text of the new edit longer than the old copy, so it could not fit into
    // the room that one takes up even if it were written over it.
    for (int i = 0; i < 40; i++) {
        edit_spot_init(&e.layers[i], EDIT_SPOT_HEAL);
        e.layers[i].x = 0.01f * (float)(i + 1);
        e.layers[i].y = 0.5f;
    }
    e.layer_count = 40;
    ui_develop_change(app, &e, 0);
    fake_time += 0.3;
    ui_develop_tick(app);
    EXPECT_EQ(ui_develop_dirty(), 1);
    EXPECT_EQ(test_read_file(copy), good) << "the earlier copy is kept whole";
    // The same names as before mean that the failed copy left no half-written file beside the good
    // one.
    EXPECT_EQ(test_list_dir(folder), names) << "no temporary is left";
    EXPECT_NE(log.text().find("the recovery copy " + copy + " could not be written: the disk is full"),
              std::string::npos)
        << log.text();
    EXPECT_EQ(count_of(log.text(), "ERR:"), 0) << "a retry's lines are hushed: " << log.text();

    /* with room again the next change replaces it with the newer edit */
    ASSERT_TRUE(disk.make_room());
    e.layer_count = 0;
    e.exposure = 2.0f;
    ui_develop_change(app, &e, 0);
    fake_time += 0.3;
    ui_develop_tick(app);
    ASSERT_EQ(sidecar_from_json(test_read_file(copy).c_str(), &kept, nullptr), SIDECAR_OK);
    EXPECT_FLOAT_EQ(kept.exposure, 2.0f);
    // The old data folder is put back before the photograph is closed and the small disk goes at
    // the end of the test.
    setenv("XDG_DATA_HOME", data_home.c_str(), 1);
    std::filesystem::remove(path + ".velt");
    ui_develop_close(app);
}

// Taking a snapshot returns its index from 0, while the status counts from 1. A name may be left
// out. Restoring adds a history step of its own, so it can be undone like any other change.
TEST_F(Change, SnapshotsAreKeptRestoredAsOneStepAndDeleted)
{
    EDIT_PARAMS e = open_edit();
    e.clarity = 30;
    ui_develop_change(app, &e, 0);
    EXPECT_EQ(ui_develop_take_snapshot(app, "Crisp"), 0);
    EXPECT_STREQ(app->status, "snapshot 1 kept");
    EXPECT_EQ(ui_develop_take_snapshot(app, nullptr), 1);
    EXPECT_STREQ(app->status, "snapshot 2 kept");
    e.clarity = 0;
    ui_develop_change(app, &e, 0);
    int count = edit_history_count(ui_develop_history());
    EXPECT_EQ(ui_develop_restore_snapshot(app, 0), 1);
    EXPECT_FLOAT_EQ(ui_develop_edit()->clarity, 30);
    EXPECT_EQ(edit_history_count(ui_develop_history()), count + 1);
    // An index with no snapshot returns 0, and so does the second delete below, because the first
    // has removed the last one.
    EXPECT_EQ(ui_develop_restore_snapshot(app, 5), 0);
    EXPECT_EQ(ui_develop_delete_snapshot(app, 1), 1);
    EXPECT_EQ(ui_develop_delete_snapshot(app, 1), 0);
    EXPECT_EQ(ui_develop_take_snapshot(nullptr, "x"), -1);

    std::filesystem::remove(path + ".velt");
    ASSERT_TRUE(std::filesystem::create_directory(path + ".velt"));
    // A snapshot is kept in the sidecar, so with a folder in its place it is refused with -1 and
    // the status says so.
    EXPECT_EQ(ui_develop_take_snapshot(app, "Lost"), -1);
    EXPECT_STREQ(app->status, "the snapshot could not be kept: this photograph has as many as it can, or its "
                              "sidecar could not be written");
    std::filesystem::remove(path + ".velt");
}

// Only the left button counts: the right one going down or up changes nothing, and moving the
// mouse keeps what was held. Switching away from the window lets go of the button, since its
// release may then never reach the program.
TEST_F(Change, TheLeftButtonIsFollowedThroughTheEventStream)
{
    struct Step {
        int type, button, held;
    };
    const Step steps[] = {
        {ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 2, 0}, {ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 1, 1},
        {ALLEGRO_EVENT_MOUSE_AXES, 0, 1},        {ALLEGRO_EVENT_MOUSE_BUTTON_UP, 2, 1},
        {ALLEGRO_EVENT_MOUSE_BUTTON_UP, 1, 0},   {ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 1, 1},
        {ALLEGRO_EVENT_DISPLAY_SWITCH_OUT, 0, 0},
    };
    for (const auto &s : steps) {
        ALLEGRO_EVENT ev;
        memset(&ev, 0, sizeof ev);
        ev.type = s.type;
        ev.mouse.button = s.button;
        ui_develop_track_button(&ev);
        EXPECT_EQ(_ui_develop_button_held(), s.held) << s.type << " " << s.button;
    }
    // A null event has to be passed over without harm; the call only has to return.
    ui_develop_track_button(nullptr);
}

#ifdef VELT_PLUGIN_FIXTURES
/* The output-stage fixture ("wm") adds its first value to every channel. */
TEST_F(Change, AChangeOfOutputStageSlotsOrTheExportsMarksOnlyRedoesTheOutputStage)
{
    // A folder of the test's own, so the host finds this one plugin and the count of 1 below is
    // exact.
    const std::string folder = dir + "/plugins";
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    const std::string so = folder + "/output.so";
    ASSERT_TRUE(test_write_file(so, test_read_file(std::string(VELT_PLUGIN_FIXTURES) + "/fx_output.so")));
    // Sets the modes outright, so they do not depend on the umask the tests run under.
    chmod(so.c_str(), 0755);
    chmod(folder.c_str(), 0755);
    const char *folders[1] = {folder.c_str()};
    ASSERT_EQ(plugin_host_load_folders(folders, 1), 1);

    EDIT_PLUGIN_SLOT wm;
    // Zeroes the values too, so the slot starts by adding nothing and the first picture is the
    // plain one.
    memset(&wm, 0, sizeof wm);
    snprintf(wm.id, sizeof wm.id, "%s", "wm");
    wm.enabled = 1;
    wm.value_count = 1;
    EDIT_PARAMS e = open_edit();
    // A dark picture leaves room above the middle pixel for both marks to brighten it without
    // reaching white.
    e.exposure = -3.0f;
    e.plugins[e.plugin_count++] = wm; /* adds nothing yet */
    ui_develop_change(app, &e, 0);
    EXPECT_EQ(pending().quick, 1) << "a new slot: a render";
    draw(); /* the quick render: its float result stays for the output stage */
    auto shown_green = [] {
        // Asks for the shown bitmap anew at each call, because a draw in between may have replaced
        // it.
        ALLEGRO_BITMAP *b = _ui_develop_shown();
        return pixel_bytes(b, al_get_bitmap_width(b) / 2, al_get_bitmap_height(b) / 2)[1];
    };
    const int plain = shown_green();

    e = open_edit();
    e.plugins[0].values[0] = 0.3f;
    ui_develop_change(app, &e, 0);
    Pending p = pending();
    // The next draw goes through the output stage again on the float result that is kept, so no
    // quick render is due. The full job is still to come after the quiet time.
    EXPECT_EQ(p.redisplay, 1);
    EXPECT_EQ(p.render, 1);
    EXPECT_EQ(p.quick, 0);
    draw();
    const int stamped = shown_green();
    EXPECT_GT(stamped, plain + 20);
    /* the export's marks over the loupe, replacing the photograph's own */
    wm.values[0] = 0.6f;
    ui_develop_show_export_marks(app, 1);
    ui_develop_set_export_watermarks(app, &wm, 1, 1);
    EXPECT_EQ(pending().redisplay, 1);
    draw();
    // The export's 0.6 in place of the photograph's 0.3 must be clearly brighter. Hiding the marks
    // brings the earlier brightness back, to within one step of rounding.
    EXPECT_GT(shown_green(), stamped + 20);
    ui_develop_show_export_marks(app, 0);
    draw();
    EXPECT_NEAR(shown_green(), stamped, 1);
    plugin_host_unload();
}
#endif

// Puts the photograph in a catalog of the test's own, then saves a title and a new capture time
// and expects both in its row. The browser must be told once, when the time moves, and not at the
// next save.
TEST_F(Change, SavingStoresTheMetadataAndCaptureTimeInTheCatalog)
{
    int code = 0;
    app->catalog = catalog_open((dir + "/catalog.db").c_str(), &code);
    ASSERT_NE(app->catalog, nullptr) << code;
    CATALOG_ENTRY *row = (CATALOG_ENTRY *)calloc(1, sizeof *row);
    ASSERT_EQ(catalog_folder_id(app->catalog, dir.c_str(), &row->folder_id), CATALOG_OK);
    snprintf(row->name, sizeof row->name, "%s", "p.dng");
    ASSERT_EQ(catalog_put(app->catalog, row), CATALOG_OK);
    // catalog_put has filled in the id. It is copied out because the same row is handed to
    // catalog_get later and written over.
    const int64_t id = row->id;

    // The counter runs on from test to test, so only the difference from here means anything.
    const int saved_before = _ui_browser_edit_saved_calls();
    PHOTO_META meta = *ui_develop_meta();
    snprintf(meta.title, sizeof meta.title, "%s", "Harbour");
    const int64_t camera = ui_develop_raw()->capture_time, when = 1700000000;
    meta_set_capture_time(&meta, camera, when);
    ui_develop_set_meta(app, &meta);
    fake_time += 0.3;
    ui_develop_tick(app);
    ASSERT_EQ(catalog_get(app->catalog, id, row), CATALOG_OK);
    EXPECT_STREQ(row->title, "Harbour");
    EXPECT_EQ(row->captured, when);
    EXPECT_EQ(_ui_browser_edit_saved_calls(), saved_before + 1) << "the capture time moved: the browser re-sorts";

    /* a later save with the same time does not ask again */
    EDIT_PARAMS e = open_edit();
    e.contrast = 12;
    ui_develop_change(app, &e, 0);
    fake_time += 0.3;
    ui_develop_tick(app);
    EXPECT_EQ(ui_develop_dirty(), 0);
    EXPECT_EQ(_ui_browser_edit_saved_calls(), saved_before + 1);
    free(row);
}
