/* Exports started from the dialog (the Confirm window needs a display): the progress line,
 * what refuses an export before any task exists, the denoise question,
 * the report lines and notice of a finished or stopped export, Stop, and
 * the hand-off of a frame to an external editor. The task list runs with a
 * stand-in start callback and clock, and results are handed to the taker
 * as the dispatcher hands them. */
#include "../ui/export_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "model/model.h"
#include "output/output.h"
#include "platform/platform.h"
#include "sidecar/sidecar.h"
#include "test_wait.h"
#include "ui/ui_shell.h"

namespace {

// Takes every item and does no work, so a started item stays in flight until a test hands its
// result back through finish_item(). That lets a test stop, pause or look at a task with a
// photograph half done.
int accept_item(int32_t, const char *, const EDIT_PARAMS *, int32_t, int32_t, void *)
{
    return 0;
}

// The dialog, the task list and the clock are shared by the tests of the suite. A test moves a
// task on in two steps: task_tick() starts the next item, finish_item() brings it back; between
// the two, one photograph is in flight. ui_export_tick() is the turn that notices what no result
// tells.
class ExportRun : public ExportFixture {
protected:
    static void SetUpTestSuite()
    {
        // Set before start(), so that no item of these tests is given to a real export.
        start_callback = accept_item;
        start(true);
    }
    void SetUp() override
    {
        ExportFixture::SetUp();
        // A skip in the base class only returns from the base's SetUp(), so it has to be asked for
        // again here; without this the lines below would reach for widgets although the test is to
        // be skipped.
        if (IsSkipped()) return;
        // What one test types, ticks or picks stays in the shared dialog, so each test begins from
        // the same choices: no folder, no question for one, JPEG, no watermark and no answer
        // waiting in the folder chooser.
        type(w("folder"), "");
        tick(w("ask"), 0);
        tick(w("all"), 0);
        pick(w("format"), EXPORT_FORMAT_JPEG);
        ui_export_set_watermarks(app, nullptr, 0);
        _platform_chooser_reset();
    }
    void TearDown() override
    {
        _platform_chooser_reset();
        ExportFixture::TearDown();
    }

    /* Counts one started item of task back as the dispatcher does and hands
     * its result to the export's taker. */
    static void finish_item(int task, int ok, int code, const std::string &written = "", const std::string &cause = "")
    {
        // The item is counted before its result is handed on, because the taker words its lines
        // from the task's counts: after the fourth of ten it must read 4/10, and after the last
        // one it must find the task ended to write the report.
        task_item_done(task, ok);
        JOB_RESULT *r = _jobs_result_new();
        ASSERT_NE(r, nullptr);
        r->kind = JOB_EXPORT;
        r->task = task;
        r->ok = ok;
        r->code = code;
        snprintf(r->text, sizeof r->text, "%s", written.c_str());
        snprintf(r->message, sizeof r->message, "%s", cause.c_str());
        ALLEGRO_EVENT event;
        memset(&event, 0, sizeof event);
        event.type = JOB_EVENT_TYPE;
        // The result travels as a pointer inside the event and is not freed here after the call. 1
        // from the taker says the event was one of its own.
        event.user.data1 = (intptr_t)r;
        EXPECT_EQ(ui_export_handle_job(app, &event), 1);
    }
    static TASK_INFO info(int task)
    {
        TASK_INFO t;
        memset(&t, 0, sizeof t);
        // A failed lookup is noted without ending the test, since a fatal check cannot be used in
        // a function that returns a value. The record is zeroed first so that nothing
        // uninitialised is handed back.
        EXPECT_EQ(task_info(task, &t), 0);
        return t;
    }
    static std::string confirm_line(int which) { return label(ui_confirm_line_label(which)); }
    /* The catalogue's model of that id present in the model cache, as the
     * store tells a fetched one (its file at its published size); the
     * file's path, "" when it could not be made. */
    static std::string install_model(const char *id)
    {
        const MODEL_INFO *row = model_store_find(id);
        char path[4096];
        if (!row || model_store_file_path(row, path, sizeof path) != 0) return "";
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
        // An empty file is made and then stretched to the published size, so nothing has to be
        // downloaded and the bytes are not those of a model. Errors of these steps are collected
        // in ec and not looked at; the store's own answer at the end decides whether the model
        // counts as present.
        std::ofstream(path).close();
        // When the row names a member, the file kept in the cache has the member's size and not
        // that of the download. The wrong one of the two would leave the model counted as not
        // fetched.
        std::filesystem::resize_file(path, (uintmax_t)(row->member ? row->member_size : row->size), ec);
        // Some models come with a second file of their own size. It has to be present as well
        // before the model can be used as fetched.
        if (row->data_file) {
            char data[4096];
            if (model_store_path(row->data_file, data, sizeof data) != 0) return "";
            std::ofstream(data).close();
            std::filesystem::resize_file(data, (uintmax_t)row->data_size, ec);
        }
        return model_store_is_fetched(row) ? path : "";
    }
    static void press(int button)
    {
        // The button's callback is called directly with its own id and user pointer, so the answer
        // does not depend on where the confirm window lies or on a frame being drawn first.
        auto *d = (Q_GUI_BUTTON_DATA *)q_gui_get_widget(gui(), button)->data;
        ASSERT_NE(d->on_click, nullptr);
        d->on_click(button, d->user);
    }
};

} // namespace

TEST_F(ExportRun, TheProgressLineTellsCountsTimeLeftAndTheFileBeingWritten)
{
    // Three tasks wait in one list: ten photographs, then five, then one. Only the fourth
    // photograph of the first has a denoise model, so only while that one is written may the line
    // speak of denoising.
    const int a = task_create(TASK_EXPORT, "JPEG into out");
    for (int i = 1; i <= 10; i++) {
        EDIT_PARAMS edit;
        edit_params_init(&edit);
        if (i == 4) snprintf(edit.denoise_model, sizeof edit.denoise_model, "scunet-real-psnr");
        ASSERT_EQ(task_add_version(a, ("/p/IMG_" + std::to_string(i) + ".CRW").c_str(), &edit, 0), 0);
    }
    const int b = task_create(TASK_EXPORT, "PNG");
    for (int i = 1; i <= 5; i++) ASSERT_EQ(task_add_file(b, ("/q/" + std::to_string(i) + ".CRW").c_str(), nullptr), 0);
    const int c = task_create(TASK_EXPORT, "TIFF");
    ASSERT_EQ(task_add_file(c, "/r/1.CRW", nullptr), 0);
    char line[256];
    ui_export_progress_text(a, line, sizeof line);
    EXPECT_STREQ(line, "Exporting files, 0/10 (0%)") << "nothing runs before it";

    ASSERT_EQ(task_start(a), 0);
    ASSERT_EQ(task_start(b), 0);
    // The clock is moved by hand. Three photographs of 11 s each end at 33 s, which gives the
    // estimate an average of 11 s a photograph.
    now = 0;
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(task_tick(), 1);
        now += 11;
        task_item_done(a, 1);
    }
    ASSERT_EQ(task_tick(), 1); /* the fourth starts at 33 s */
    // The fourth has now run 98 - 33 = 65 s, told as 1m05s. Seven photographs were left when it
    // started, 7 * 11 = 77 s, and the 65 s already spent on it come off, which leaves 12 s. The
    // progress word counts in thousandths, 450 being 45%, and a negative one means that the
    // denoise has not begun.
    now = 98;
    *task_progress_word(a) = -1;
    ui_export_progress_text(a, line, sizeof line);
    EXPECT_STREQ(line, "Exporting files, 3/10 (30%, estimated remaining time: 12s) - IMG_4.CRW, denoise to come, "
                       "1m05s so far");
    *task_progress_word(a) = 450;
    ui_export_progress_text(a, line, sizeof line);
    EXPECT_STREQ(line, "Exporting files, 3/10 (30%, estimated remaining time: 12s) - IMG_4.CRW, denoise 45%, 1m05s "
                       "so far");
    // The second task was started but its turn has not come, as the first still has photographs
    // left; the third was never started. Both are told as queued, each with the number of exports
    // before it.
    ui_export_progress_text(b, line, sizeof line);
    EXPECT_STREQ(line, "Export queued: 5 files, after 1 other");
    ui_export_progress_text(c, line, sizeof line);
    EXPECT_STREQ(line, "Export queued: 1 file, after 2 others") << "both running before it count";

    // The fourth took 76 s, so four photographs took 109 s, 27.25 s each. Six are left, 163.5 s,
    // less the 5 s the fifth has run: 158.5, shown as 158.
    now += 11;
    task_item_done(a, 1);
    ASSERT_EQ(task_tick(), 1);
    now += 5;
    ui_export_progress_text(a, line, sizeof line);
    EXPECT_STREQ(line, "Exporting files, 4/10 (40%, estimated remaining time: 158s) - IMG_5.CRW, 5s so far");
    // 23 characters and the closing zero fit: the line is cut short but still ended. A task that
    // does not exist gives an empty line, not the text of the call before.
    char small[24];
    ui_export_progress_text(a, small, sizeof small);
    EXPECT_STREQ(small, "Exporting files, 4/10 (");
    ui_export_progress_text(9999, line, sizeof line);
    EXPECT_STREQ(line, "");
}

TEST_F(ExportRun, RefusalsComeBeforeAnyTaskExists)
{
    const std::string dir = test_make_dir("export-refusals");
    grid(dir, 1);

    tick(w("ask"), 1);
    // The chooser is answered beforehand with no folder, as when it is closed without a choice.
    // The export then ends there, with no task left behind in the list.
    _platform_chooser_answer(0, nullptr);
    ui_export_start(app);
    EXPECT_STREQ(_ui_export_status(), "Export cancelled");
    EXPECT_EQ(task_count(), 0);
    tick(w("ask"), 0);

    EDIT_PLUGIN_SLOT mark;
    memset(&mark, 0, sizeof mark);
    snprintf(mark.id, sizeof mark.id, "no-such-mark");
    mark.enabled = 1;
    // The watermark is enabled but its id names nothing installed. The export is refused as a
    // whole and names the mark, where going on would write photographs without it.
    ui_export_set_watermarks(app, &mark, 1);
    ui_export_start(app);
    EXPECT_STREQ(_ui_export_status(), "Export refused: its watermark no-such-mark is not installed here");
    EXPECT_EQ(task_count(), 0);
    ui_export_set_watermarks(app, nullptr, 0);

    /* a Move task that holds the photograph */
    const int move = task_create(TASK_MOVE, "archive");
    // The move is only queued, never started, and still holds its photograph: exporting a file
    // that is about to be moved could fail halfway. The refusal is shown in the confirm window and
    // logged, and the one task counted afterwards is the move itself.
    ASSERT_EQ(task_add_file(move, (dir + "/IMG_1.CRW").c_str(), nullptr), 0);
    LogCapture log;
    ui_export_start(app);
    EXPECT_STREQ(app->status, "Export cancelled");
    EXPECT_TRUE(ui_confirm_is_open(app));
    EXPECT_EQ(confirm_line(0), "Export cancelled");
    EXPECT_EQ(confirm_line(1), "Move \"archive\" (Queued) still needs 1 of these photograph. Nothing was done.");
    EXPECT_TRUE(log.has_message("refused: Export cancelled; Move \"archive\" (Queued) still needs 1 of these "
                                "photograph. Nothing was done."))
        << log.text();
    EXPECT_EQ(task_count(), 1);
    ui_confirm_hide(app);
    reset_tasks();

    // With an empty grid there is nothing to queue. Unlike the refusals above, this one is found
    // after a task was made, so that task has to be removed again.
    ui_browser_show_entries(nullptr, 0);
    ui_export_start(app);
    EXPECT_STREQ(_ui_export_status(), "Nothing to export");
    EXPECT_EQ(task_count(), 0) << "the empty task is taken away";
}

TEST_F(ExportRun, AnExportIsTitledByItsFormatAndFolderAndClosesTheDialog)
{
    const std::string dir = test_make_dir("export-title");
    const std::string out = test_make_dir("export-title/out");
    grid(dir, 3);
    choose_all();
    // The title takes the last part of the folder's path, with a slash at the end passed over. No
    // folder, or the root, has no last part to name, so the format stands alone.
    const struct {
        std::string folder;
        int format;
        const char *title;
    } cases[] = {
        {out, EXPORT_FORMAT_JPEG, "JPEG into out"},
        {out + "/", EXPORT_FORMAT_TIFF, "TIFF into out"},
        {"", EXPORT_FORMAT_JPEG, "JPEG"},
        {"/", EXPORT_FORMAT_PNG, "PNG"},
    };
    for (const auto &c : cases) {
        // The list is emptied for each case so that the single task found afterwards is the one of
        // this click. The dialog has to be opened each time, because a started export closes it.
        reset_tasks();
        ui_export_toggle(app);
        ASSERT_TRUE(ui_export_is_open(app));
        pick(w("format"), c.format);
        type(w("folder"), c.folder.c_str());
        click(w("export"));
        EXPECT_FALSE(ui_export_is_open(app)) << c.title;
        ASSERT_EQ(task_count(), 1);
        const TASK_INFO t = info(ui_export_last_task());
        EXPECT_STREQ(t.title, c.title);
        EXPECT_EQ(t.kind, TASK_EXPORT);
        EXPECT_EQ(t.state, TASK_RUNNING);
        EXPECT_EQ(t.total, 3);
        EXPECT_STREQ(_ui_export_status(), "Exporting files, 0/3 (0%)");
        const JOB_BATCH *batch = jobs_batch_of(t.id);
        ASSERT_NE(batch, nullptr);
        EXPECT_EQ(batch->export_settings.format, (uint32_t)c.format);
        // The batch and the task must share one progress word, by address and not by value: what
        // the export writes through the batch is what the progress line reads from the task.
        EXPECT_EQ(batch->progress, task_progress_word(t.id));
    }
    /* the folder is held: a task that would move it finds it in use */
    TASK_INFO holder;
    EXPECT_EQ(task_using_folder(out.c_str(), &holder), 0) << "the last export had no folder of its own";
    reset_tasks();
    // The same export, now with a folder: the task itself is named as the one that uses it. The
    // field is emptied again at the end.
    type(w("folder"), out.c_str());
    click(w("export"));
    EXPECT_EQ(task_using_folder(out.c_str(), &holder), ui_export_last_task());
    type(w("folder"), "");
}

/* The edits an export queues are read off the UI thread's stack, which
 * cannot grow when memory runs short (a frame holding a 90 KB edit record
 * then stopped the program at its first store): an export of three
 * photographs, each with an edit of its own, starts whole from a thread
 * whose stack holds 160 KB. */
TEST_F(ExportRun, AnExportStartsOnAStackThatCannotGrow)
{
    const std::string dir = test_make_dir("export-small-stack");
    grid(dir, 3);
    // The record is made on the heap, here and not only in the code under test, as it is too large
    // to put on a stack lightly.
    EDIT_PARAMS *edit = new EDIT_PARAMS();
    edit_params_init(edit);
    edit->exposure = 0.5f;
    ASSERT_EQ(sidecar_write_edit((dir + "/IMG_2.CRW").c_str(), edit), 0);
    delete edit;
    choose_all();
    // In this style the child runs the test binary afresh up to this statement, where a plain fork
    // would copy a process that has other threads and keep only one of them.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // An overflowing stack kills the child by a signal, so the exit code alone tells it apart. 160
    // KB hold one record of 90 KB but not two. The child leaves with 0 only if the call came back,
    // the task runs and all three photographs are queued; 3 marks any other end.
    EXPECT_EXIT(
        {
            const bool ran = test_run_on_stack(160u << 10, [] { ui_export_start(app); });
            TASK_INFO t;
            memset(&t, 0, sizeof t);
            const int task = ui_export_last_task();
            _exit(ran && task > 0 && task_info(task, &t) == 0 && t.queued == 3 && t.state == TASK_RUNNING ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ExportRun, PhotographsWithADenoiseModelAskFirst)
{
    const std::string dir = test_make_dir("export-denoise");
    grid(dir, 12);
    choose_all();
    EDIT_PARAMS edit;
    edit_params_init(&edit);
    snprintf(edit.denoise_model, sizeof edit.denoise_model, "scunet-real-psnr");
    app->settings.models_gpu = 0;
    // Three of the twelve get an edit with the model, by the number in the file's name. The others
    // have no edit file, which lets the question count 3 of 12.
    for (int i : {2, 5, 9}) ASSERT_EQ(sidecar_write_edit((dir + "/IMG_" + std::to_string(i) + ".CRW").c_str(), &edit), 0);
    const std::string model = install_model("scunet-real-psnr");
    ASSERT_NE(model, "");
    // A failed fatal check returns from the test at once, so the removal sits in a destructor.
    // Files left in the cache would make the model count as installed for the tests that need it
    // absent. The second file, where the model has one, goes too.
    struct Uninstall {
        std::string path;
        ~Uninstall()
        {
            unlink(path.c_str());
            const MODEL_INFO *row = model_store_find("scunet-real-psnr");
            char data[4096];
            if (row && row->data_file && model_store_path(row->data_file, data, sizeof data) == 0) unlink(data);
        }
    } uninstall{model};

    ui_export_start(app);
    ASSERT_TRUE(ui_confirm_is_open(app));
    EXPECT_EQ(confirm_line(0), "3 of the 12 photographs use a denoise model (SCUNet real noise (PSNR)).");
    EXPECT_EQ(confirm_line(1), "At full size it runs for many minutes a photograph, on the processor. Without it, "
                               "they go out with the rest of their edit.");
    const int task = ui_export_last_task();
    EXPECT_EQ(info(task).state, TASK_QUEUED) << "nothing starts before the answer";

    /* closed without an answer: the next frame cancels it */
    ui_confirm_hide(app);
    // Closing the window calls no answer, so the queued task would wait for good. The export's own
    // turn sees that the question is gone and takes the task away.
    ui_export_tick(app);
    EXPECT_STREQ(_ui_export_status(), "Export cancelled");
    EXPECT_EQ(task_count(), 0);

    /* "Without the model" */
    app->settings.models_gpu = 1;
    ui_export_start(app);
    ASSERT_TRUE(ui_confirm_is_open(app));
    EXPECT_EQ(confirm_line(1), "At full size it runs for many minutes a photograph, on the graphics card when it "
                               "takes the model. Without it, they go out with the rest of their edit.");
    // The second button answers for the whole task: the model is taken out of the queued edits and
    // the task starts.
    press(ui_confirm_second_button());
    const int second = ui_export_last_task();
    EXPECT_EQ(info(second).state, TASK_RUNNING);
    int with_model = 0, with_edit = 0;
    // Nothing has been ticked yet, so all twelve are still queued and can be read, although the
    // task runs. Each must carry an edit, and none a model: had the edit been dropped along with
    // the model, the first count would fall short.
    for (int n = 0; n < info(second).queued; n++) {
        EDIT_PARAMS e;
        if (task_queued_edit(second, n, &e) != 1) continue;
        with_edit++;
        with_model += e.denoise_model[0] != 0;
    }
    EXPECT_EQ(with_edit, 12);
    EXPECT_EQ(with_model, 0);
    app->settings.models_gpu = 0;
    reset_tasks();

    /* one of one: "uses" */
    ui_browser_choose_version(app, ui_browser_item_path(4), 0);
    ui_export_start(app);
    ASSERT_TRUE(ui_confirm_is_open(app));
    EXPECT_EQ(confirm_line(0), "1 of the 1 photograph uses a denoise model (SCUNet real noise (PSNR)).");
    press(ui_confirm_ok_button());
    const int third = ui_export_last_task();
    EDIT_PARAMS kept;
    ASSERT_EQ(task_queued_edit(third, 0, &kept), 1);
    EXPECT_STREQ(kept.denoise_model, "scunet-real-psnr") << "Export keeps the model";
    EXPECT_EQ(info(third).state, TASK_RUNNING);
}

/* A denoise model that is not installed would be skipped in silence: no
 * question promises its long run, the photographs go out without it, and
 * the status line and the report say so. */
TEST_F(ExportRun, AModelThatIsNotInstalledIsSaidAndNeverPromised)
{
    const std::string dir = test_make_dir("export-no-model");
    grid(dir, 4);
    choose_all();
    EDIT_PARAMS edit;
    edit_params_init(&edit);
    snprintf(edit.denoise_model, sizeof edit.denoise_model, "scunet-real-psnr");
    const MODEL_INFO *row = model_store_find("scunet-real-psnr");
    ASSERT_NE(row, nullptr);
    // Whether the model is there decides between the question and the notice, so a model left in
    // the cache would lead this test down the other path.
    ASSERT_EQ(model_store_is_fetched(row), 0) << "the test needs the model absent";
    for (int i : {1, 3}) ASSERT_EQ(sidecar_write_edit((dir + "/IMG_" + std::to_string(i) + ".CRW").c_str(), &edit), 0);

    ui_export_start(app);
    EXPECT_FALSE(ui_confirm_is_open(app)) << "nothing to ask about a model that will not run";
    EXPECT_STREQ(app->status, "2 photographs go out without their denoise model; the model SCUNet real noise (PSNR) "
                              "is not installed: View > Models... fetches it");
    const int task = ui_export_last_task();
    EXPECT_EQ(info(task).state, TASK_RUNNING);
    // The model's name is cleared in the queued edits themselves, for all four photographs. An
    // item that kept it would have its progress told as "denoise to come" for a step that never
    // runs.
    for (int n = 0; n < info(task).queued; n++) {
        EDIT_PARAMS e;
        ASSERT_EQ(task_queued_edit(task, n, &e), 1);
        EXPECT_STREQ(e.denoise_model, "") << "item " << n << " is not promised a denoise";
    }
    for (int i = 0; i < 4; i++) {
        ASSERT_EQ(task_tick(), 1);
        // The results say nothing of a model; they only report success. The count of two in the
        // report must therefore have been kept since the export was started.
        finish_item(task, 1, 0);
    }
    EXPECT_STREQ(ui_export_report(), "JPEG: exported 4 files, 2 without their denoise model, which is not installed");

    /* one photograph: the singular; then one without a model says nothing of it */
    reset_tasks();
    grid(dir, 2);
    // The edit files of the first part are still in the folder: IMG_1, at position 0, has the
    // model and IMG_2, at position 1, has none. The second export shows that the count kept for
    // the first does not leak into the next report.
    ui_browser_choose_version(app, ui_browser_item_path(0), 0);
    ui_export_start(app);
    EXPECT_STREQ(app->status, "1 photograph goes out without its denoise model; the model SCUNet real noise (PSNR) "
                              "is not installed: View > Models... fetches it");
    ASSERT_EQ(task_tick(), 1);
    finish_item(ui_export_last_task(), 1, 0);
    EXPECT_STREQ(ui_export_report(), "JPEG: exported 1 file, 1 without its denoise model, which is not installed");
    reset_tasks();
    ui_browser_choose_version(app, ui_browser_item_path(1), 0);
    ui_export_start(app);
    ASSERT_EQ(task_tick(), 1);
    finish_item(ui_export_last_task(), 1, 0);
    EXPECT_STREQ(ui_export_report(), "JPEG: exported 1 file");
}

/* A subject, sky or background region whose mask model is not installed,
 * or is here but damaged (its file of the right size, other bytes), would
 * go out without its mask in silence: the status line and the report say
 * so, and which of the two, as for a denoise model; a region switched
 * off, or of a kind that needs no model, says nothing. The damaged models
 * are small stand-ins of the catalogue's. */
TEST_F(ExportRun, ARegionWhoseMaskModelIsNotInstalledOrDamagedIsSaid)
{
    const std::string dir = test_make_dir("export-no-mask-model");
    grid(dir, 5);
    // Two roles cover the three kinds of region: subject and background share the model of role 0,
    // the sky has that of role 1. Both must be absent at the start, as the first state below is
    // the one with neither.
    for (int role : {0, 1}) {
        const MODEL_INFO *row = model_store_for_role(role);
        ASSERT_NE(row, nullptr);
        ASSERT_EQ(model_store_is_fetched(row), 0) << "the test needs the mask models absent";
    }
    // without is what the test expects: true when the photograph loses a mask. The last two are
    // the counterexamples, a subject region that is switched off and a linear one, which needs no
    // model.
    struct Photo {
        int index, kind, enabled;
        bool without;
    } photos[] = {
        {0, EDIT_REGION_SUBJECT, 1, true},
        {1, EDIT_REGION_SKY, 1, true},
        {2, EDIT_REGION_BACKGROUND, 1, true},
        {3, EDIT_REGION_SUBJECT, 0, false},
        {4, EDIT_REGION_LINEAR, 1, false},
    };
    for (const Photo &p : photos) {
        EDIT_PARAMS edit;
        edit_params_init(&edit);
        EDIT_REGION region;
        edit_region_init(&region, (unsigned)p.kind);
        region.exposure = -2.0f;
        region.enabled = p.enabled;
        ASSERT_EQ(edit_region_add(&edit, &region), 0);
        ASSERT_EQ(sidecar_write_edit((dir + "/IMG_" + std::to_string(p.index + 1) + ".CRW").c_str(), &edit), 0);
    }
    const char *absent = "is not installed: View > Models... fetches it",
               *damaged = "is damaged: View > Models... fetches it again";
    struct State {
        bool damaged[2]; /* by role: 0 the subject's and background's model, 1 the sky's */
        const char *reported;
    } states[] = {
        {{false, false}, "not installed"},
        {{true, false}, "not installed or damaged"},
        {{true, true}, "damaged"},
    };
    std::vector<std::string> installed;
    for (const State &st : states) {
        SCOPED_TRACE(st.reported);
        /* stand-ins of 64 bytes for the damaged mask models, present with other bytes */
        std::string list;
        for (int role : {0, 1}) {
            const MODEL_INFO *row = model_store_for_role(role);
            // A line of the list gives the model's id, its file and a size of 64 bytes. With that
            // size in the catalogue, a file of 64 bytes passes for fetched, and only its content
            // can give the damage away.
            if (st.damaged[role]) list += std::string(row->id) + " " + row->file + " 64 " + std::string(64, '0') + "\n";
        }
        if (!list.empty()) {
            const std::string list_path = dir + "/stand-ins.txt";
            ASSERT_TRUE(test_write_file(list_path, list));
            ASSERT_GT(_model_store_use_stand_ins(list_path.c_str()), 0);
            for (int role : {0, 1})
                if (st.damaged[role]) {
                    // This comes after the catalogue was replaced, so the row looked up is the
                    // small one and the file is made at 64 bytes, not at the size of the real
                    // model.
                    installed.push_back(install_model(model_store_for_role(role)->id));
                    ASSERT_NE(installed.back(), "");
                }
        }
        reset_tasks();
        grid(dir, 5);
        choose_all();
        ui_export_start(app);
        EXPECT_FALSE(ui_confirm_is_open(app));
        /* the words of the last found: the background's */
        EXPECT_EQ(std::string(app->status),
                  std::string("3 photographs go out without their regions' masks; the model BiRefNet general (Swin "
                              "tiny) ") + (st.damaged[0] ? damaged : absent));
        const int task = ui_export_last_task();
        for (int i = 0; i < 5; i++) {
            ASSERT_EQ(task_tick(), 1);
            finish_item(task, 1, 0);
        }
        EXPECT_EQ(std::string(ui_export_report()),
                  std::string("JPEG: exported 5 files, 3 without their regions' masks, whose model is ") + st.reported);

        /* one photograph, from the loupe's side as from the grid: the singular */
        for (const Photo &p : photos) {
            SCOPED_TRACE(p.index);
            reset_tasks();
            grid(dir, 5);
            ui_browser_choose_version(app, ui_browser_item_path(p.index), 0);
            // The status is emptied before each export; otherwise the words of the photograph
            // before could pass for this one's.
            app_state_set_status(app, NULL);
            ui_export_start(app);
            ASSERT_EQ(task_tick(), 1);
            finish_item(ui_export_last_task(), 1, 0);
            if (p.without) {
                // Only the sky asks role 1; subject and background both ask role 0. In the middle
                // state a sky is therefore not installed while the two others are damaged, each
                // told in the singular with its own word.
                const bool broken = st.damaged[p.kind == EDIT_REGION_SKY ? 1 : 0];
                // rfind() from position 0 can only match at the start, so this asks whether the
                // status begins with these words. The model's name that follows differs by role
                // and is left out.
                EXPECT_EQ(std::string(app->status).rfind("1 photograph goes out without its region's mask; the model ",
                                                         0),
                          0u)
                    << app->status;
                EXPECT_NE(std::string(app->status).find(broken ? damaged : absent), std::string::npos) << app->status;
                EXPECT_EQ(std::string(ui_export_report()),
                          std::string("JPEG: exported 1 file, 1 without its region's mask, whose model is ") +
                              (broken ? "damaged" : "not installed"));
            } else {
                EXPECT_STREQ(ui_export_report(), "JPEG: exported 1 file");
            }
        }
    }
    // The files go first and the usual catalogue comes back after them, so that later tests find
    // neither the small models nor their rows.
    for (const std::string &path : installed) std::remove(path.c_str());
    _model_store_set_catalogue(nullptr, 0);
}

TEST_F(ExportRun, TheReportTellsWhatWasWrittenFailedOrStopped)
{
    const std::string dir = test_make_dir("export-report");
    grid(dir, 10);
    choose_all();
    ui_export_start(app);
    const int task = ui_export_last_task();
    ASSERT_GT(task, 0);
    LogCapture log;
    for (int i = 0; i < 10; i++) {
        ASSERT_EQ(task_tick(), 1);
        // The fourth and the eighth fail, both for want of an effect, which gives 8 of 10 and lets
        // the notice name a single cause. The clock stands still here, so the estimate after four
        // is 0 s.
        const int fails = i == 3 || i == 7;
        finish_item(task, !fails, fails ? EXPORT_ERR_EFFECT : 0);
        if (i == 3) {
            EXPECT_STREQ(_ui_export_status(), "Exporting files, 4/10 (40%, estimated remaining time: 0s)");
        }
    }
    // Once the task has ended, the dialog's status and the report are the same line; up to then
    // the status shows progress.
    EXPECT_STREQ(_ui_export_status(), "JPEG: exported 8 of 10, 2 failed, 2 for want of an effect");
    EXPECT_STREQ(ui_export_report(), "JPEG: exported 8 of 10, 2 failed, 2 for want of an effect");
    EXPECT_TRUE(log.has_message("told: An export did not finish; 2 of 10 photographs could not be exported: it uses "
                                "an effect that is not available here."))
        << log.text();
    ui_confirm_hide(app);

    /* another failure than want of an effect */
    reset_tasks();
    grid(dir, 2);
    choose_all();
    ui_export_start(app);
    const int two = ui_export_last_task();
    ASSERT_EQ(task_tick(), 1);
    // With one failure the cause carried in the result is quoted as it is, and the report leaves
    // out the part about effects. The failure comes first and a success after it, so it has to be
    // remembered until the end.
    finish_item(two, 0, EXPORT_ERR_WRITE, "", "the disk is full");
    ASSERT_EQ(task_tick(), 1);
    finish_item(two, 1, 0);
    EXPECT_STREQ(ui_export_report(), "JPEG: exported 1 of 2, 1 failed");
    EXPECT_TRUE(log.has_message("told: An export did not finish; 1 of 2 photographs could not be exported: the disk "
                                "is full."))
        << log.text();
    ui_confirm_hide(app);

    /* failures of two causes: the first is named, the log tells the rest */
    reset_tasks();
    grid(dir, 3);
    choose_all();
    ui_export_start(app);
    const int three = ui_export_last_task();
    // The first failure brings words of its own, the last one only a code. The notice quotes the
    // first and sends the reader to the log for the rest, since one cause would not be true of
    // both.
    const struct {
        int ok, code;
        const char *cause;
    } items[] = {{0, EXPORT_ERR_WRITE, "permission denied"}, {1, 0, ""}, {0, EXPORT_ERR_READ, ""}};
    for (const auto &item : items) {
        ASSERT_EQ(task_tick(), 1);
        finish_item(three, item.ok, item.code, "", item.cause);
    }
    EXPECT_TRUE(log.has_message("told: An export did not finish; 2 of 3 photographs could not be exported (the first: "
                                "permission denied); the log says why for each."))
        << log.text();
    ui_confirm_hide(app);

    /* photographs whose export would replace themselves: the refusal's
     * words, alone or beside other failures */
    const struct {
        // The codes are the items in order: 0 is a success and -1 means that there is no such
        // item, so the first case has one photograph and the second three.
        int codes[3];
        const char *report, *told;
    } itself[] = {
        {{EXPORT_ERR_ITSELF, -1, -1}, "JPEG: exported 0 of 1, 1 failed, 1 would replace the photograph itself",
         "told: An export did not finish; 1 of 1 photograph could not be exported: the export would replace the "
         "photograph itself."},
        {{EXPORT_ERR_ITSELF, EXPORT_ERR_READ, 0},
         "JPEG: exported 1 of 3, 2 failed, 1 would replace the photograph itself",
         "told: An export did not finish; 2 of 3 photographs could not be exported; for 1 of them the export would "
         "replace the photograph itself, the log says why for the others."},
    };
    for (const auto &c : itself) {
        reset_tasks();
        const int n = c.codes[1] < 0 ? 1 : 3;
        grid(dir, n);
        choose_all();
        // The notices of these cases resemble those before, so the log is emptied to keep an older
        // one from matching.
        log.clear();
        ui_export_start(app);
        const int task = ui_export_last_task();
        for (int i = 0; i < n; i++) {
            ASSERT_EQ(task_tick(), 1);
            finish_item(task, c.codes[i] == 0, c.codes[i]);
        }
        EXPECT_STREQ(ui_export_report(), c.report);
        EXPECT_TRUE(log.has_message(c.told)) << log.text();
        ui_confirm_hide(app);
    }

    /* all written */
    reset_tasks();
    grid(dir, 1);
    ui_export_start(app);
    ASSERT_EQ(task_tick(), 1);
    finish_item(ui_export_last_task(), 1, 0);
    EXPECT_STREQ(ui_export_report(), "JPEG: exported 1 file");
    // The report stays after the export has ended until it is cleared. The check further down that
    // nothing is said yet depends on its being empty from here on.
    ui_export_clear_report(app);
    EXPECT_STREQ(ui_export_report(), "");

    /* stopped with one in flight: told once that one is back */
    reset_tasks();
    grid(dir, 10);
    choose_all();
    ui_export_start(app);
    const int stopped = ui_export_last_task();
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(task_tick(), 1);
        finish_item(stopped, 1, 0);
    }
    // A fourth photograph is started and not brought back, so the stop meets one in flight. The
    // report has to wait for it, since it might still be written; here it comes back cancelled and
    // the count stays at 3.
    ASSERT_EQ(task_tick(), 1);
    click(w("stop"));
    EXPECT_STREQ(_ui_export_status(), "Cancelled");
    EXPECT_EQ(info(stopped).state, TASK_STOPPED);
    EXPECT_STREQ(ui_export_report(), "") << "nothing is said while one is in flight";
    finish_item(stopped, 0, EXPORT_ERR_CANCELLED);
    EXPECT_STREQ(ui_export_report(), "JPEG: stopped, 3 of 10 written");
}

/* An export's end is said where its start was, also when no result comes
 * back to tell it: the dialog's export paused and then stopped, or stopped
 * before its turn came, replaces the older report on the toolbar and in the
 * dialog at the next turn; a preset's export, started on the status line,
 * ends there too: written, failed, stopped while paused, or with the
 * photographs left taken out of it. */
TEST_F(ExportRun, AnExportsEndIsSaidWhereItsStartWasAlsoWithNoResultToCome)
{
    const std::string dir = test_make_dir("export-ends");
    const std::string out = test_make_dir("export-ends/out");
    grid(dir, 2);
    choose_all();
    type(w("folder"), out.c_str());
    ui_export_start(app);
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(task_tick(), 1);
        finish_item(ui_export_last_task(), 1, 0);
    }
    // This report is the older one that the next parts have to replace. It also shows that the
    // next export's start and pause leave it alone.
    ASSERT_STREQ(ui_export_report(), "JPEG into out: exported 2 files");

    /* paused once its photograph in flight came back, then stopped */
    grid(dir, 10);
    choose_all();
    ui_export_start(app);
    const int paused = ui_export_last_task();
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(task_tick(), 1);
        finish_item(paused, 1, 0);
    }
    ASSERT_EQ(task_tick(), 1);
    // The pause comes while the fourth photograph is in flight; it still finishes and counts,
    // which makes four. From then on no result is due, so the stop that follows can be noticed
    // only by ui_export_tick().
    ASSERT_EQ(task_pause(paused), 0);
    finish_item(paused, 1, 0);
    EXPECT_STREQ(ui_export_report(), "JPEG into out: exported 2 files") << "paused, it has not ended";
    ui_tasks_show(app);
    // The finished export was not cleared, so the list has two rows. The row is looked up by its
    // task instead of trusting an order.
    const int row = ui_tasks_row_task(0) == paused ? 0 : 1;
    ASSERT_EQ(ui_tasks_row_task(row), paused);
    click(ui_tasks_widget("stop", row));
    ASSERT_EQ(info(paused).state, TASK_STOPPED);
    ui_export_tick(app);
    EXPECT_STREQ(ui_export_report(), "JPEG into out: stopped, 4 of 10 written");
    EXPECT_STREQ(_ui_export_status(), "JPEG into out: stopped, 4 of 10 written");
    ui_tasks_hide(app);

    /* stopped while it waited behind another */
    reset_tasks();
    // Another export runs first, so the new one never starts a photograph. Stopped in that state
    // it sends no result at all, and the report must still come, with 0 of 3.
    const int ahead = task_create(TASK_EXPORT, "PNG");
    ASSERT_EQ(task_add_file(ahead, "/p/a.CRW", nullptr), 0);
    ASSERT_EQ(task_start(ahead), 0);
    grid(dir, 3);
    choose_all();
    ui_export_start(app);
    const int waiting = ui_export_last_task();
    ASSERT_EQ(task_stop(waiting), 0);
    ui_export_tick(app);
    EXPECT_STREQ(ui_export_report(), "JPEG into out: stopped, 0 of 3 written");
    // A second turn must not tell the same end again or change its words.
    ui_export_tick(app);
    EXPECT_STREQ(ui_export_report(), "JPEG into out: stopped, 0 of 3 written") << "said once";

    /* a preset's export ends on the status line */
    EXPORT_SETTINGS s;
    export_settings_defaults(&s);
    // A preset's export is named by the preset, not by format and folder: although it writes into
    // the same folder, its lines begin with "Print".
    snprintf(s.folder, sizeof s.folder, "%s", out.c_str());
    ASSERT_EQ(output_preset_save("Print", &s), 0);
    // Each row drives the running task to one kind of end. The first two end with a result, the
    // others without one, and all must be told in the same two places.
    const struct {
        const char *how;
        std::function<void(int)> run;
        const char *said;
    } ends[] = {
        {"all written",
         [&](int task) {
             for (int i = 0; i < 3; i++) {
                 ASSERT_EQ(task_tick(), 1);
                 finish_item(task, 1, 0);
             }
         },
         "Print: exported 3 files"},
        {"one failed",
         [&](int task) {
             for (int i = 0; i < 3; i++) {
                 ASSERT_EQ(task_tick(), 1);
                 finish_item(task, i != 1, i != 1 ? 0 : EXPORT_ERR_READ);
             }
         },
         "Print: exported 2 of 3, 1 failed"},
        {"paused and stopped",
         [&](int task) {
             ASSERT_EQ(task_tick(), 1);
             finish_item(task, 1, 0);
             ASSERT_EQ(task_pause(task), 0);
             ASSERT_EQ(task_stop(task), 0);
         },
         "Print: stopped, 1 of 3 written"},
        {"the rest taken out after one",
         [&](int task) {
             ASSERT_EQ(task_tick(), 1);
             finish_item(task, 1, 0);
             // Position 0 is taken out twice because the queue closes up after each. What is
             // removed no longer counts towards the total, so the end reads as one file exported,
             // not as 1 of 3 or as stopped.
             for (int i = 0; i < 2; i++) ASSERT_EQ(task_remove_queued(task, 0), 0);
         },
         "Print: exported 1 file"},
    };
    for (const auto &end : ends) {
        SCOPED_TRACE(end.how);
        reset_tasks();
        grid(dir, 3);
        choose_all();
        ui_shell_export_preset(app, "Print");
        ASSERT_STREQ(app->status, "Print: exporting 3 files");
        ASSERT_EQ(task_count(), 1);
        TASK_INFO t;
        ASSERT_EQ(task_info_at(0, &t), 0);
        end.run(t.id);
        // This turn is what tells the ends that sent no result. For the other two the line is
        // already there and must come through unchanged.
        ui_export_tick(app);
        EXPECT_STREQ(app->status, end.said);
        EXPECT_STREQ(ui_export_report(), end.said);
        ui_confirm_hide(app);
    }
}

TEST_F(ExportRun, StopStopsEveryKindOfExportAndSaysWhenThereIsNone)
{
    click(w("stop"));
    EXPECT_STREQ(_ui_export_status(), "Nothing to cancel");
    const int e = task_create(TASK_EXPORT, "JPEG");
    const int g = task_create(TASK_GALLERY, "Holiday");
    const int s = task_create(TASK_SHEET, "sheet.jpg");
    const int m = task_create(TASK_MOVE, "archive");
    // Only the export is started. The gallery and the sheet are still queued when Stop is clicked,
    // so Stop must reach waiting tasks as well as the running one.
    for (int id : {e, g, s, m}) ASSERT_EQ(task_add_file(id, "/p/a.CRW", nullptr), 0);
    task_start(e);
    click(w("stop"));
    EXPECT_STREQ(_ui_export_status(), "Cancelled");
    for (int id : {e, g, s}) EXPECT_EQ(info(id).state, TASK_STOPPED) << task_kind_name(info(id).kind);
    EXPECT_EQ(info(m).state, TASK_QUEUED) << "a move is not an export";
    click(w("stop"));
    EXPECT_STREQ(_ui_export_status(), "Nothing to cancel");
}

/* The hand-off to the editor is free again once its task is done in any
 * way, also one that sends no result back: stopped before its photograph
 * started (behind a long export), stopped by the dialog's Stop, its
 * photograph taken out of it, stopped while the photograph is written,
 * cleared away, or finished. A second request meanwhile is refused. */
TEST_F(ExportRun, TheEditorHandOffIsFreeOnceItsTaskIsDoneEveryWay)
{
    const std::string dir = test_make_dir("editor-free");
    grid(dir, 1);
    // Finds the hand-off by its title among the tasks that have not ended, or gives 0. Ended ones
    // stay in the list under the same title, so without the test of the state an old one would be
    // taken for the new.
    auto editor_task = [&]() {
        TASK_INFO t;
        memset(&t, 0, sizeof t);
        for (int i = 0; i < task_count(); i++)
            if (task_info_at(i, &t) == 0 && strcmp(t.title, "For the editor") == 0 && t.state != TASK_STOPPED &&
                t.state != TASK_FINISHED)
                return t.id;
        return 0;
    };
    // Each row ends the hand-off in one way. Most of them send no result, so a flag that only a
    // result could lower would block the editor from then on. The dialog's Stop ignores the id, as
    // it stops every export there is.
    const struct {
        const char *way;
        std::function<void(int)> end;
    } ways[] = {
        {"its row stopped before it started", [](int task) { ASSERT_EQ(task_stop(task), 0); }},
        {"the dialog's Stop", [&](int) { click(w("stop")); }},
        {"its photograph taken out", [](int task) { ASSERT_EQ(task_remove_queued(task, 0), 0); }},
        {"stopped while its photograph is written",
         [](int task) {
             ASSERT_EQ(task_tick(), 1);
             ASSERT_EQ(task_stop(task), 0);
         }},
        {"stopped and cleared away",
         [](int task) {
             ASSERT_EQ(task_stop(task), 0);
             ui_tasks_clear_finished(app);
             TASK_INFO gone;
             // The task is gone from the list altogether here, so its state can no longer be asked
             // for; a task that cannot be found must count as done too.
             ASSERT_NE(task_info(task, &gone), 0);
         }},
        {"finished", [&](int task) {
             ASSERT_EQ(task_tick(), 1);
             finish_item(task, 0, EXPORT_ERR_READ);
         }},
    };
    for (const auto &way : ways) {
        SCOPED_TRACE(way.way);
        reset_tasks();
        /* a long export runs ahead of it, so it waits its turn */
        const int big = task_create(TASK_EXPORT, "JPEG into out");
        for (int i = 1; i <= 30; i++)
            ASSERT_EQ(task_add_file(big, ("/p/IMG_" + std::to_string(i) + ".CRW").c_str(), nullptr), 0);
        ASSERT_EQ(task_start(big), 0);
        ASSERT_EQ(ui_export_for_editor(app), 0);
        const int task = editor_task();
        ASSERT_GT(task, 0);
        EXPECT_EQ(ui_export_for_editor(app), -1);
        EXPECT_STREQ(app->status, "a frame is already on its way to the editor");
        // These two ways need the hand-off's own photograph in flight. While the long export is
        // there, task_tick() would start one of its thirty instead, so it is stopped first.
        if (strcmp(way.way, "finished") == 0 || strcmp(way.way, "stopped while its photograph is written") == 0) {
            ASSERT_EQ(task_stop(big), 0); /* its turn comes */
        }
        // A fatal check inside one of these functions leaves only that function; the lines below
        // still run and the failure is reported all the same.
        way.end(task);
        // The status still holds the refusal from above. Emptied, it can show the words of the new
        // request only if that one was really accepted.
        app->status[0] = '\0';
        EXPECT_EQ(ui_export_for_editor(app), 0);
        EXPECT_STREQ(app->status, "exporting for the editor...");
        EXPECT_NE(editor_task(), 0);
    }
}

TEST_F(ExportRun, TheEditorMustBeAProgramNobodyElseCanChange)
{
    const std::string dir = test_make_dir("editor-programs");
    // 0755 lets only the owner write. 0775 adds the group and 0757 everybody else, either of whom
    // could then change what is started; 0644 lacks the right to run.
    const struct {
        const char *name;
        mode_t mode;
    } files[] = {{"mine", 0755}, {"group-writable", 0775}, {"world-writable", 0757}, {"not-runnable", 0644}};
    for (const auto &f : files) {
        const std::string p = dir + "/" + f.name;
        ASSERT_TRUE(test_write_file(p, "#!/bin/sh\n"));
        // The mode is set by a call of its own because the process's umask takes bits away when a
        // file is created; the group's and others' write bits could be missing otherwise.
        ASSERT_EQ(chmod(p.c_str(), f.mode), 0);
    }
    // The value is copied, since the text getenv() points to need not outlast the setenv() below.
    const std::string old_path = getenv("PATH") ? getenv("PATH") : "";
    // A relative entry stands first: it depends on the current folder, and the search has to go on
    // past it to find the program by its full path.
    setenv("PATH", ("relative:" + dir + ":/usr/bin:/bin").c_str(), 1);
    // A bare name is looked up in PATH and comes back as a full path, held to the same rules as a
    // path given outright. A name with a slash that does not start at the root is refused, as are
    // a folder, which has run bits too, and an empty setting.
    const struct {
        std::string setting;
        std::string expect; /* "" refused */
    } cases[] = {
        {dir + "/mine", dir + "/mine"},
        {"mine", dir + "/mine"},
        {dir + "/group-writable", ""},
        {"world-writable", ""},
        {"not-runnable", ""},
        {"editor-programs/mine", ""},
        {"no-such-editor", ""},
        {dir, ""},
        {"", ""},
    };
    for (const auto &c : cases) {
        char out[4096] = "untouched";
        const int rc = ui_export_editor_program(c.setting.c_str(), out, sizeof out);
        EXPECT_EQ(rc, c.expect.empty() ? -1 : 0) << c.setting;
        if (!c.expect.empty()) {
            EXPECT_EQ(std::string(out), c.expect);
        }
    }
    // Only checks that let the test go on stand between the change and this line, so the old
    // search path comes back even when a case fails.
    setenv("PATH", old_path.c_str(), 1);
}

TEST_F(ExportRun, AFrameGoesToTheEditorAsASixteenBitTiffBesideIt)
{
    const std::string dir = test_make_dir("editor-run");
    grid(dir, 1);
    ASSERT_EQ(ui_export_for_editor(app), 0);
    EXPECT_STREQ(app->status, "exporting for the editor...");
    ASSERT_EQ(task_count(), 1);
    TASK_INFO t;
    ASSERT_EQ(task_info_at(0, &t), 0);
    EXPECT_STREQ(t.title, "For the editor");
    EXPECT_EQ(t.state, TASK_RUNNING);
    const JOB_BATCH *batch = jobs_batch_of(t.id);
    ASSERT_NE(batch, nullptr);
    // The hand-off ignores what the dialog has picked, JPEG here, and uses settings of its own. An
    // empty folder puts the file beside the photograph, the pattern turns IMG_1 into IMG_1-edit,
    // and with overwrite at 0 an earlier edit is not replaced.
    EXPECT_EQ(batch->export_settings.format, (uint32_t)EXPORT_FORMAT_TIFF);
    EXPECT_EQ(batch->export_settings.bit_depth, 16);
    EXPECT_EQ(batch->export_settings.resize, 0u);
    EXPECT_STREQ(batch->export_settings.folder, "");
    EXPECT_STREQ(batch->export_settings.name_pattern, "{name}-edit");
    EXPECT_EQ(batch->export_settings.overwrite, 0);

    EXPECT_EQ(ui_export_for_editor(app), -1);
    EXPECT_STREQ(app->status, "a frame is already on its way to the editor");
    EXPECT_EQ(task_count(), 1);

    /* the editor writes what it was started with */
    const std::string args = dir + "/args", editor = dir + "/record-args";
    // The script prints its own path and its arguments, one a line. It writes under another name
    // and renames at the end, so the awaited file appears complete and the test cannot read half
    // of it.
    ASSERT_TRUE(test_write_file(editor, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > " + args + ".part\nmv " + args +
                                            ".part " + args + "\n"));
    // The editor has to pass the same checks as any other: runnable, and not open to writing by
    // group or others.
    ASSERT_EQ(chmod(editor.c_str(), 0755), 0);
    snprintf(app->settings.external_editor, sizeof app->settings.external_editor, "%s", editor.c_str());
    const std::string written = dir + "/IMG_1-edit.tif";
    ASSERT_TRUE(test_write_file(written, "II*"));
    ASSERT_EQ(task_tick(), 1);
    // No export runs, so the file was put there by hand and its path goes in as the result's text.
    // That path is what is opened; the editor is not given one worked out from the photograph's
    // name.
    finish_item(t.id, 1, 0, written);
    EXPECT_STREQ(ui_export_editor_path(), written.c_str());
    EXPECT_STREQ(app->status, "opened IMG_1-edit.tif in record-args");
    // The editor is a process of its own and runs on after the call has returned, so its file has
    // to be waited for.
    test_wait_until([&] { return test_exists(args); });
    EXPECT_EQ(test_read_file(args), editor + "\n" + written + "\n") << "exactly the program and the file";

    /* a failed export: no editor */
    grid(dir, 1);
    ASSERT_EQ(ui_export_for_editor(app), 0);
    TASK_INFO second;
    // The list was not emptied, so the first hand-off is still in it; the newest task is the last
    // one.
    ASSERT_EQ(task_info_at(task_count() - 1, &second), 0);
    ASSERT_EQ(task_tick(), 1);
    finish_item(second.id, 0, EXPORT_ERR_READ);
    EXPECT_STREQ(app->status, "the frame could not be exported for the editor");
    // The path of the earlier success must be gone as well, or it would look as though that file
    // had been written again.
    EXPECT_STREQ(ui_export_editor_path(), "");

    /* an editor that may not be started is never run */
    snprintf(app->settings.external_editor, sizeof app->settings.external_editor, "editor-run/record-args");
    ASSERT_EQ(ui_export_for_editor(app), 0);
    ASSERT_EQ(task_info_at(task_count() - 1, &second), 0);
    ASSERT_EQ(task_tick(), 1);
    finish_item(second.id, 1, 0, written);
    EXPECT_STREQ(app->status, "could not open IMG_1-edit.tif in record-args");
    // The settings are shared by the suite, so the editor is taken out again for the tests that
    // follow.
    app->settings.external_editor[0] = '\0';

    ui_browser_show_entries(nullptr, 0);
    // With the grid emptied and the view at 0 there is no photograph to take. The request is
    // refused before a task is made, and its words differ from those for a hand-off already under
    // way.
    app->view = 0;
    EXPECT_EQ(ui_export_for_editor(app), -1);
    EXPECT_STREQ(app->status, "there is no photograph to hand to an editor");
}
