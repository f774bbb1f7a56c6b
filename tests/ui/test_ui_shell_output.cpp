/* The shell's output commands without a display: exporting with a named
 * preset, starting a contact sheet or a web gallery from the chosen
 * photographs (the chooser answered by its test override), and the
 * reports of finished sheets and galleries. */
#include "export_fixture.h"

#include "output/output.h"
#include "platform/platform.h"
#include "ui/ui_shell.h"

namespace {

// Each test starts and ends with the chooser's test override reset and the remembered output
// folder forgotten, because both live outside the fixture: a folder answered in one test would
// otherwise show up as the start folder of the next test's chooser. The helpers read back the one
// queued task and make job results by hand, so that the reports can be tested without a job
// running.
class ShellOutput : public ExportFixture {
protected:
    void SetUp() override
    {
        ExportFixture::SetUp();
        _platform_chooser_reset();
        _platform_chooser_answer(0, nullptr); /* no real chooser ever opens */
        _platform_chooser_reset();
        _ui_shell_forget_output_folder(); /* no chooser answered yet */
    }
    void TearDown() override
    {
        _platform_chooser_reset();
        _ui_shell_forget_output_folder();
        ExportFixture::TearDown();
    }
    static TASK_INFO only_task()
    {
        // Zeroed first and returned even when a check fails, so a missing task gives the caller
        // zeros to compare and not stale memory. The checks are EXPECT and not ASSERT because
        // googletest's ASSERT macros cannot be used in a function that returns a value.
        TASK_INFO t;
        memset(&t, 0, sizeof t);
        EXPECT_EQ(task_count(), 1);
        EXPECT_EQ(task_info_at(0, &t), 0);
        return t;
    }
    static JOB_RESULT result(int kind, int ok, int code, const char *text)
    {
        // The zeroing also leaves message empty; a test that wants a cause of its own writes it
        // there afterwards.
        JOB_RESULT r;
        memset(&r, 0, sizeof r);
        r.kind = (uint32_t)kind;
        r.ok = ok;
        r.code = code;
        snprintf(r.text, sizeof r.text, "%s", text);
        return r;
    }
};

} // namespace

TEST_F(ShellOutput, AContactSheetAsksForItsFileAndQueuesTheChosenPhotographs)
{
    // The steps build on each other and keep their order: nothing chosen, chooser cancelled, file
    // answered, start folder remembered, chooser unavailable.
    const std::string dir = test_make_dir("sheet");
    grid(dir, 4);
    ui_shell_start_sheet(app);
    EXPECT_STREQ(app->status, "select the photographs for the contact sheet in the grid first");
    PLATFORM_CHOOSER_ASK ask;
    EXPECT_EQ(platform_chooser_last(&ask), -1) << "no chooser opens";
    EXPECT_EQ(task_count(), 0);

    // Positions count from 0 while the file names count from 1, so 1 and 3 are IMG_2.CRW and
    // IMG_4.CRW. The first call passes 0 as its third argument and starts a new choice; the second
    // passes 1 and adds to it, which is why the batch below holds two paths.
    ui_browser_choose(app, 1, 0, 0);
    ui_browser_choose(app, 3, 1, 0);
    // Emptied so that the check after the cancelled chooser proves that nothing was written, and
    // does not read the earlier refusal.
    app->status[0] = '\0';
    _platform_chooser_answer(0, nullptr);
    ui_shell_start_sheet(app);
    // An ASSERT, since the fields of ask are read next and were never filled if no chooser was
    // asked for.
    ASSERT_EQ(platform_chooser_last(&ask), 0);
    EXPECT_STREQ(ask.title, "Save the contact sheet");
    EXPECT_EQ(ask.mode, PLATFORM_CHOOSE_SAVE);
    EXPECT_STREQ(ask.patterns, export_file_filter());
    EXPECT_STREQ(ask.start, "") << "no folder shown and none used: the system chooses";
    EXPECT_STREQ(app->status, "") << "cancelled: nothing";
    EXPECT_EQ(task_count(), 0);

    app->settings.contact_sheet.quality = 77;
    // The settings say JPEG while the file answered below ends in .png. PNG in the batch therefore
    // comes from the name, while the quality of 77 still comes from the settings.
    app->settings.contact_sheet.format = EXPORT_FORMAT_JPEG;
    const std::string file = dir + "/proofs.png";
    _platform_chooser_answer(1, file.c_str());
    ui_shell_start_sheet(app);
    EXPECT_STREQ(app->status, "building the contact sheet in the background...");
    const TASK_INFO t = only_task();
    EXPECT_EQ(t.kind, TASK_SHEET);
    EXPECT_STREQ(t.title, "proofs.png");
    EXPECT_EQ(t.state, TASK_RUNNING);
    const JOB_BATCH *batch = jobs_batch_of(t.id);
    ASSERT_NE(batch, nullptr);
    EXPECT_EQ(batch->export_settings.format, (uint32_t)EXPORT_FORMAT_PNG) << "the file's extension decides";
    EXPECT_EQ(batch->export_settings.quality, 77);
    EXPECT_EQ(batch->export_settings.overwrite, 1);
    ASSERT_EQ(batch->path_count, 2u);
    EXPECT_EQ(std::string(batch->paths[0]), dir + "/IMG_2.CRW");
    EXPECT_EQ(std::string(batch->paths[1]), dir + "/IMG_4.CRW");
    // The second argument is a mask of task kinds, one bit for each kind, so this asks about
    // sheets alone. It shows that the queued sheet holds its source photographs, not just the file
    // it writes.
    EXPECT_EQ(task_using_file((dir + "/IMG_4.CRW").c_str(), 1u << TASK_SHEET, nullptr), t.id);

    /* the next chooser opens where the last one answered */
    reset_tasks();
    // A cancelled chooser still records what it was asked, so the start folder can be read without
    // queueing another sheet.
    _platform_chooser_answer(0, nullptr);
    ui_shell_start_sheet(app);
    ASSERT_EQ(platform_chooser_last(&ask), 0);
    EXPECT_STREQ(ask.start, dir.c_str());
    // A second folder tells "the latest answer" apart from "the first answer": the start has to
    // move from dir to other.
    const std::string other = test_make_dir("sheet-elsewhere");
    _platform_chooser_answer(1, (other + "/x.jpg").c_str());
    ui_shell_start_sheet(app);
    reset_tasks();
    _platform_chooser_answer(0, nullptr);
    ui_shell_start_sheet(app);
    ASSERT_EQ(platform_chooser_last(&ask), 0);
    EXPECT_STREQ(ask.start, other.c_str());

    /* a chooser that cannot be made */
    LogCapture log;
    // Unlike the answer 0, which is a user's cancel and stays silent, this code has to reach both
    // the status line and the log.
    _platform_chooser_answer(PLATFORM_CHOOSER_UNAVAILABLE, nullptr);
    ui_shell_start_sheet(app);
    EXPECT_STREQ(app->status, "the file chooser is unavailable on this system");
    EXPECT_TRUE(log.has_message("cannot create the file chooser")) << log.text();
}

TEST_F(ShellOutput, AGalleryAsksForAFolderAndIsTitledByItsSettings)
{
    const std::string dir = test_make_dir("gallery");
    const std::string out = test_make_dir("gallery/web");
    grid(dir, 3);
    ui_shell_start_gallery(app);
    EXPECT_STREQ(app->status, "select the photographs for the gallery in the grid first");
    choose_all();
    // The gallery's title names both the task and the batch; a sheet's task is named after its
    // file, as in the test above.
    snprintf(app->settings.gallery.title, sizeof app->settings.gallery.title, "Holiday");
    _platform_chooser_answer(1, out.c_str());
    ui_shell_start_gallery(app);
    EXPECT_STREQ(app->status, "building the gallery in the background...");
    PLATFORM_CHOOSER_ASK ask;
    ASSERT_EQ(platform_chooser_last(&ask), 0);
    EXPECT_STREQ(ask.title, "Gallery folder");
    EXPECT_EQ(ask.mode, PLATFORM_CHOOSE_FOLDER);
    const TASK_INFO t = only_task();
    EXPECT_EQ(t.kind, TASK_GALLERY);
    EXPECT_STREQ(t.title, "Holiday");
    const JOB_BATCH *batch = jobs_batch_of(t.id);
    ASSERT_NE(batch, nullptr);
    EXPECT_EQ(batch->path_count, 3u);
    EXPECT_STREQ(batch->gallery.title, "Holiday");
    EXPECT_EQ(batch->progress, nullptr) << "a gallery reports no progress word";
    char path[1024];
    // Item 0 of the task is the output folder, not a photograph; the three photographs travel in
    // the batch's own path list.
    ASSERT_EQ(task_queued_item(t.id, 0, path, sizeof path, nullptr), 0);
    EXPECT_EQ(std::string(path), out);

    /* a move that holds one of them refuses the next */
    reset_tasks();
    const int move = task_create(TASK_MOVE, "archive");
    // IMG_2.CRW is one of the three photographs still chosen from the first half, so the gallery
    // and the move now want the same file.
    ASSERT_EQ(task_add_file(move, (dir + "/IMG_2.CRW").c_str(), nullptr), 0);
    // Forgets the ask recorded by the first gallery; without this the lookup below would find that
    // one and could not show that no chooser was asked for.
    _platform_chooser_reset();
    ui_shell_start_gallery(app);
    EXPECT_STREQ(app->status, "Gallery cancelled");
    PLATFORM_CHOOSER_ASK none;
    EXPECT_EQ(platform_chooser_last(&none), -1) << "refused before the chooser";
    // The one task left is the move itself.
    EXPECT_EQ(task_count(), 1);
}

TEST_F(ShellOutput, FinishedSheetsAndGalleriesAreReportedAndFailuresNoticed)
{
    LogCapture log;
    // One row for each way a job can end. A null told means that no failure notice may be logged:
    // that holds for success and also for a cancelled job, although its ok is 0. Rows that leave
    // cause out get an empty one, and the reason is then worded from the code; a cause that is
    // given replaces that wording, as "the disk is full" does for the same EXPORT_ERR_WRITE.
    const struct {
        int kind, ok, code;
        const char *text, *status, *told;
        const char *cause = "";
    } cases[] = {
        {JOB_SHEET, 1, 0, "/out/sheet.jpg", "contact sheet written to /out/sheet.jpg", nullptr},
        {JOB_SHEET, 0, EXPORT_ERR_CANCELLED, "/out/sheet.jpg", "the contact sheet was stopped", nullptr},
        {JOB_SHEET, 0, EXPORT_ERR_WRITE, "/out/sheet.jpg",
         "the contact sheet could not be written: the file could not be written",
         "told: No contact sheet was written; the contact sheet could not be written: the file could not be "
         "written"},
        {JOB_SHEET, 0, EXPORT_ERR_WRITE, "/out/sheet.jpg", "the contact sheet could not be written: the disk is full",
         "told: No contact sheet was written; the contact sheet could not be written: the disk is full",
         "the disk is full"},
        {JOB_GALLERY, 1, 0, "/out/web", "web gallery written to /out/web", nullptr},
        {JOB_GALLERY, 0, EXPORT_ERR_CANCELLED, "/out/web", "the web gallery was stopped", nullptr},
        {JOB_GALLERY, 0, 2, "/out/web", "the web gallery could not be written: the photograph could not be read",
         "told: No web gallery was written; the web gallery could not be written: the photograph could not be "
         "read"},
        /* aimed at one of their own photographs */
        {JOB_GALLERY, 0, EXPORT_ERR_SOURCE, "/photos",
         "the web gallery could not be written: it would replace one of its own photographs",
         "told: No web gallery was written; the web gallery could not be written: it would replace one of its own "
         "photographs"},
        {JOB_SHEET, 0, EXPORT_ERR_SOURCE, "/photos/a.jpg",
         "the contact sheet could not be written: it would replace one of its own photographs",
         "told: No contact sheet was written; the contact sheet could not be written: it would replace one of its "
         "own photographs"},
    };
    for (const auto &c : cases) {
        // The search for "told:" covers the whole captured log, so a notice from an earlier row
        // would fail a later row that expects none.
        log.clear();
        app->status[0] = '\0';
        JOB_RESULT r = result(c.kind, c.ok, c.code, c.text);
        snprintf(r.message, sizeof r.message, "%s", c.cause);
        // The handler of the other kind runs second on purpose: if it reacted to a result that is
        // not its own, it would overwrite the status just set and the comparison below would fail.
        if (c.kind == JOB_SHEET) {
            ui_shell_sheet_done(app, &r);
            ui_shell_gallery_done(app, &r); /* not its kind: nothing */
        } else {
            ui_shell_gallery_done(app, &r);
            ui_shell_sheet_done(app, &r);
        }
        EXPECT_STREQ(app->status, c.status);
        if (c.told)
            EXPECT_TRUE(log.has_message(c.told)) << log.text();
        else
            EXPECT_EQ(log.text().find("told:"), std::string::npos) << log.text();
    }
}

TEST_F(ShellOutput, APresetKeyExportsTheChosenPhotographsWithThePresetsSettings)
{
    const std::string dir = test_make_dir("preset-key");
    const std::string out = test_make_dir("preset-key/out");
    grid(dir, 5);
    // No photograph is chosen yet either, so this also shows that an unknown name is reported
    // before an empty choice.
    ui_shell_export_preset(app, "Nowhere");
    EXPECT_STREQ(app->status, "there is no export preset called Nowhere");

    EXPORT_SETTINGS s;
    export_settings_defaults(&s);
    s.format = EXPORT_FORMAT_TIFF;
    snprintf(s.folder, sizeof s.folder, "%s", out.c_str());
    // The preset is found again by its name. The same s is changed and saved under other names
    // below, so "Ask" and "Marked" keep the TIFF format and the folder set here.
    ASSERT_EQ(output_preset_save("Print", &s), 0);
    ui_browser_choose(app, 0, 0, 0);
    ui_browser_choose(app, 2, 1, 0);
    ui_browser_choose(app, 4, 1, 0);
    ui_shell_export_preset(app, "Print");
    EXPECT_STREQ(app->status, "Print: exporting 3 files");
    const TASK_INFO t = only_task();
    EXPECT_STREQ(t.title, "Print");
    EXPECT_EQ(t.total, 3);
    EXPECT_EQ(jobs_batch_of(t.id)->export_settings.format, (uint32_t)EXPORT_FORMAT_TIFF);
    // The output folder counts as in use by the task as long as the export is queued.
    EXPECT_EQ(task_using_folder(out.c_str(), nullptr), t.id);

    reset_tasks();
    s.ask_folder = 1;
    ASSERT_EQ(output_preset_save("Ask", &s), 0);
    _platform_chooser_answer(0, nullptr);
    ui_shell_export_preset(app, "Ask");
    EXPECT_STREQ(app->status, "Export cancelled");
    EXPECT_EQ(task_count(), 0);
    PLATFORM_CHOOSER_ASK ask;
    ASSERT_EQ(platform_chooser_last(&ask), 0);
    EXPECT_STREQ(ask.start, out.c_str()) << "the preset's folder first";

    // Cleared again so that no folder question stands between the key and the watermark check.
    s.ask_folder = 0;
    s.mark_count = 1;
    snprintf(s.marks[0].id, sizeof s.marks[0].id, "gone-mark");
    // The mark is enabled but its id belongs to nothing installed. The whole export is refused by
    // name, where going on would write files without their watermark.
    s.marks[0].enabled = 1;
    ASSERT_EQ(output_preset_save("Marked", &s), 0);
    ui_shell_export_preset(app, "Marked");
    EXPECT_STREQ(app->status, "Marked: export refused, its watermark gone-mark is not installed here");
    EXPECT_EQ(task_count(), 0);

    // Showing no entries empties the grid, so the "Print" preset that exported three files above
    // now finds none.
    ui_browser_show_entries(nullptr, 0);
    ui_shell_export_preset(app, "Print");
    EXPECT_STREQ(app->status, "nothing to export");
    EXPECT_EQ(task_count(), 0);
}
