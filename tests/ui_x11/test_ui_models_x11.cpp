/* The Models window on a real display, over a catalogue of two test models
 * whose files live in the test home's cache: the list's states, Fetch and
 * Remove refused while a task needs the model, the mirror kept on Escape,
 * fetch results with and without a notice, and the licence opened only
 * for an https address. */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "app/app_settings.h"
#include "dialog_fixture.h"
#include "model/model.h"
#include "q_sha256.h"
#include "q_spawn.h"
#include "test_wait.h"
#include "ui/ui_models.h"
#include "user_input.h"

namespace {

/* Each model's published file is its size of zero bytes: the digests are
 * those of such files, filled in as the suite starts. */
char digests[2][SHA256_HEX_SIZE];
// Not const, as one test changes a title for a while. The entries point into digests, so the sums
// filled in later are seen through them. The sizes are chosen for their text: 12 * 1048576 bytes
// read as 12 MB and 3 * 1048576 / 2 = 1572864 as 1.5 MB. The second licence is a plain http
// address so that there is one to refuse.
MODEL_INFO MODELS[2] = {
    {"test-denoise", "Test denoiser", MODEL_KIND_DENOISE, "test-denoise.onnx", "https://example.org/m/d.onnx",
     12 * 1048576, digests[0], NULL, NULL, 0, NULL, "MIT", "https://example.org/licence", NULL, 0, NULL},
    {"test-sky", "Test sky", MODEL_KIND_SKY, "test-sky.onnx", "https://example.org/m/s.onnx", 3 * 1048576 / 2,
     digests[1], NULL, NULL, 0, NULL, "Apache-2.0", "http://example.org/plain-licence", NULL, 0, NULL},
};

// The digests are computed before the catalogue is handed over and the window built, so no file
// state is judged against an empty digest.
int build_models(APP_STATE *a)
{
    for (int i = 0; i < 2; i++) {
        const std::string zeros((size_t)MODELS[i].size, '\0');
        unsigned char sum[SHA256_DIGEST_SIZE];
        sha256_buffer(zeros.data(), zeros.size(), sum);
        sha256_hex(sum, digests[i]);
    }
    _model_store_set_catalogue(MODELS, 2);
    return ui_models_build(a);
}

// The catalogue, the window and the cache folder are shared by the suite. SetUp therefore clears
// the mirror and removes both model files, and each test puts in place the files it needs.
class ModelsWindow : public DialogOnADisplay {
protected:
    static void SetUpTestSuite() { start("Veltrano models test", build_models); }
    static void TearDownTestSuite()
    {
        stop();
        // After stop(), so that the window is not left showing a list taken from a catalogue that
        // is gone. The opener set by the licence test is also put back here and not in that test.
        _model_store_set_catalogue(nullptr, 0);
        _q_spawn_set_opener(nullptr);
    }
    void SetUp() override
    {
        DialogOnADisplay::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // Tests that type a mirror leave it in the settings, and the next fetch and the "From"
        // text would use it.
        app->settings.models_source[0] = '\0';
        // A file that is not there makes unlink fail, which is the wanted state anyway, so its
        // answer is not looked at.
        for (const MODEL_INFO &m : MODELS) unlink(file_of(m).c_str());
        // Shown after the files are gone, since showing the window is what reads their states
        // afresh.
        ui_models_show(app);
    }
    void TearDown() override
    {
        if (app) ui_models_hide(app);
        DialogOnADisplay::TearDown();
    }
    // The ids used below: 3 the list, 4 the line about the selected model, 5 the mirror's text
    // box, 6 Fetch, 7 Remove, 8 the licence button and 10 the message line.
    static int w(int which) { return ui_models_widget(which); }
    // Where the store looks for the model's file, or an empty string if it can give no path.
    static std::string file_of(const MODEL_INFO &m)
    {
        char path[4096];
        return model_store_path(m.file, path, sizeof path) == 0 ? path : "";
    }
    // Makes a file of the given size holding zero bytes. With the model's own size it matches the
    // digest and counts as fetched; another size, such as 12345, does not. The folder is made
    // first because the cache may not have it yet.
    static void put_file(const MODEL_INFO &m, int64_t size)
    {
        const std::string path = file_of(m);
        ASSERT_FALSE(path.empty());
        std::string dir = path.substr(0, path.rfind('/'));
        ASSERT_EQ(display_run({"/bin/mkdir", "-p", dir}), 0);
        FILE *f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // Growing an empty file with ftruncate fills it with zeros, so no 12 MB buffer has to be
        // written.
        ASSERT_EQ(ftruncate(fileno(f), size), 0);
        fclose(f);
    }
    static std::string row(int i) { return q_gui_listbox_get_item_text(app->gui, w(3), i); }
};

} // namespace

TEST_F(ModelsWindow, TheListTellsEachModelsKindSizeAndWhetherItsFileIsHere)
{
    EXPECT_EQ(q_gui_listbox_get_count(app->gui, w(3)), 2);
    EXPECT_EQ(row(0), "Test denoiser - noise reduction - 12 MB - not fetched");
    EXPECT_EQ(row(1), "Test sky - sky - 1.5 MB - not fetched");
    // Nothing has been selected by the test, so this line tells that the first model is the
    // selected one from the start.
    EXPECT_EQ(label(w(4)), "Test denoiser, 12 MB, licence MIT. From https://example.org/m/d.onnx");

    put_file(MODELS[0], MODELS[0].size);
    put_file(MODELS[1], 12345); /* the wrong size */
    // The files were put there behind the window's back; showing it again makes it look.
    ui_models_show(app);
    EXPECT_EQ(row(0), "Test denoiser - noise reduction - 12 MB - here");
    EXPECT_EQ(row(1), "Test sky - sky - 1.5 MB - not fetched");

    /* the right size with other bytes is not the model; fetched again, it is */
    put_file(MODELS[1], MODELS[1].size);
    // Opened with "r+b" because "wb" would empty the file. One byte at 786432, the middle, becomes
    // 'x', so the size still fits and the digest alone gives the damage away.
    FILE *f = fopen(file_of(MODELS[1]).c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fseek(f, MODELS[1].size / 2, SEEK_SET), 0);
    ASSERT_EQ(fputc('x', f), 'x');
    fclose(f);
    ui_models_show(app);
    EXPECT_EQ(row(1), "Test sky - sky - 1.5 MB - damaged; fetch it again");
    EXPECT_EQ(model_store_state(&MODELS[1]), MODEL_STORE_DAMAGED);
    const std::string mirror = test_make_dir("whole-mirror");
    // A mirror holds the model under its plain file name, so the file is placed directly in the
    // folder.
    ASSERT_TRUE(test_write_file(mirror + "/" + MODELS[1].file, std::string((size_t)MODELS[1].size, '\0')));
    char error[256];
    // Fetched by the store itself, without a task or the window, so the result is there when the
    // call returns.
    ASSERT_EQ(model_store_fetch(&MODELS[1], ("file://" + mirror).c_str(), nullptr, error, sizeof error), 0) << error;
    ui_models_show(app);
    EXPECT_EQ(row(1), "Test sky - sky - 1.5 MB - here");
}

/* A row longer than the list is drawn ending in "..." where the list used
 * to scroll sideways under a bar, and the pointer resting on it is given
 * the whole row in its hint; a row that fits has no hint. */
TEST_F(ModelsWindow, ARowTooLongForTheListEndsInDotsWithItsWholeTextInItsHint)
{
    // Puts the old title back when the test is left, also by a failed ASSERT. MODELS is shared,
    // and the later tests compare the short title.
    struct Title {
        const char *was = MODELS[1].title;
        ~Title() { MODELS[1].title = was; }
    } title;
    MODELS[1].title = "Test sky, the segmentation model that finds the clouds over the mountains";
    ui_models_show(app);
    const std::string whole = row(1);
    float lx, ly, lw, lh;
    ASSERT_TRUE(q_gui_widget_screen_rect(app->gui, w(3), &lx, &ly, &lw, &lh));
    // Checks the test's own premise: with a wider list or a smaller font the row would fit and the
    // checks below would prove nothing.
    ASSERT_GT((float)al_get_text_width(font, whole.c_str()), lw) << "the row is longer than the list";
    frame();
    DisplayGeometry g;
    ASSERT_TRUE(display_geometry(window, &g));
    /* no sideways bar across the list's foot: it is as the empty rows above */
    Screenshot shot;
    ASSERT_TRUE(shot.take("models-long-row")) << shot.error();
    // Six pixels above the lower edge is where a sideways bar would lie; 60 percent down the list
    // is below its two rows. Without a bar both points show the same ground.
    const int mx = g.x + (int)(lx + lw / 2), foot = g.y + (int)(ly + lh) - 6, empty = g.y + (int)(ly + lh * 0.6f);
    const std::array<int, 3> at_foot = shot.pixel(mx, foot), above = shot.pixel(mx, empty);
    EXPECT_EQ(at_foot, above) << "a bar at the list's foot in " << shot.path() << ": " << shot.describe(mx, foot);

    /* the pointer at rest on each row */
    const float row_h = ((Q_GUI_LISTBOX_DATA *)q_gui_get_widget(app->gui, w(3))->data)->item_height;
    const struct {
        int row;
        std::string hint;
    } rows[] = {{1, whole}, {0, ""}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.row);
        // The middle of the row: row_h * 0.5 below the list's top for row 0, row_h * 1.5 for row
        // 1.
        const int x = (int)(lx + 40), y = (int)(ly + row_h * ((float)r.row + 0.5f));
        ASSERT_TRUE(display_move_pointer(g.x + x, g.y + y));
        // The move arrives as an event some time later. Without this wait the hint could be read
        // for the place the pointer came from.
        ASSERT_TRUE(pump_until([&] { return app->gui->mouse_x == x && app->gui->mouse_y == y; }, 30));
        // Waiting makes sense just for a hint that should come. For the row without one the text
        // is read directly below.
        if (!r.hint.empty()) {
            EXPECT_TRUE(pump_until(
                [&] {
                    frame();
                    return q_gui_tooltip_rect(app->gui, nullptr, nullptr, nullptr, nullptr) != 0;
                },
                30))
                << "the hint shows once the pointer rests";
        }
        char hint[1024] = "";
        q_gui_widget_hint(app->gui, w(3), hint, sizeof hint);
        EXPECT_EQ(std::string(hint), r.hint);
    }
}

TEST_F(ModelsWindow, ASecondFetchWhileTheFirstWaitsIsRefused)
{
    frame();
    int x, y;
    // The first fetch is started by a real click through the display, the second by a press made
    // inside the program, so both ways to the button are used.
    ASSERT_TRUE(widget_middle(w(6), &x, &y));
    ASSERT_TRUE(display_move_pointer(x, y));
    ASSERT_TRUE(display_button(1, true));
    ASSERT_TRUE(display_button(1, false));
    ASSERT_TRUE(pump_until([] { return task_count() > 0; }, 60)) << "the click on Fetch made the task";
    EXPECT_EQ(label(w(10)), "fetching Test denoiser, 12 MB...");
    EXPECT_EQ(row(0), "Test denoiser - noise reduction - 12 MB - fetching...");
    // The same model again while its task is still listed: refused, and the count below stays at
    // 1.
    user_press(app->gui, w(6));
    EXPECT_STREQ(app->status, "Fetch cancelled");
    EXPECT_EQ(task_count(), 1);
    // The refusal is in the fetch itself and not just in the button, and it goes by the model: the
    // other one gets a task of its own.
    EXPECT_EQ(ui_models_fetch(app, &MODELS[0]), -1);
    EXPECT_EQ(ui_models_fetch(app, &MODELS[1]), 0) << "another model is fetched beside it";
    EXPECT_EQ(task_count(), 2);
}

TEST_F(ModelsWindow, RemoveIsRefusedWhileAQueuedExportUsesTheModel)
{
    put_file(MODELS[0], MODELS[0].size);
    // The export is not run. A task whose edit names the model in denoise_model is enough to count
    // as needing it.
    const int32_t exp = task_create(TASK_EXPORT, "Export");
    EDIT_PARAMS edit;
    // Zeroed first, so that the denoise model is the one thing this edit asks for.
    memset(&edit, 0, sizeof edit);
    snprintf(edit.denoise_model, sizeof edit.denoise_model, "%s", MODELS[0].id);
    ASSERT_EQ(task_add_file(exp, "/p/a.crw", &edit), 0);
    ui_models_show(app);
    user_press(app->gui, w(7));
    EXPECT_STREQ(app->status, "Remove cancelled");
    EXPECT_TRUE(test_exists(file_of(MODELS[0])));

    // A stopped task no longer needs the model, so the same press now removes the file.
    ASSERT_EQ(task_stop(exp), 0);
    user_press(app->gui, w(7));
    EXPECT_EQ(label(w(10)), "Test denoiser removed");
    EXPECT_FALSE(test_exists(file_of(MODELS[0])));
    EXPECT_EQ(row(0), "Test denoiser - noise reduction - 12 MB - not fetched");
}

TEST_F(ModelsWindow, AMirrorTypedAndClosedWithEscapeIsKept)
{
    user_type(app->gui, w(5), "https://mirror.example.net/models/");
    ui_models_hide(app); /* what Escape does */
    EXPECT_STREQ(app->settings.models_source, "https://mirror.example.net/models/");
    ui_models_show(app);
    EXPECT_STREQ(q_gui_textarea_get_text(app->gui, w(5)), "https://mirror.example.net/models/");
    // With a mirror set the line names the mirror as typed and not the model's own address.
    EXPECT_EQ(label(w(4)), "Test denoiser, 12 MB, licence MIT. From https://mirror.example.net/models/");
}

TEST_F(ModelsWindow, AStoppedFetchGivesAStatusLineAndAFailedOneANoticeToo)
{
    // A real task that has been stopped, so the first row looks like a fetch the user ended. The
    // 999 of the second row is a number this test made no task for.
    const int32_t stopped = task_create(TASK_MODEL, "Test denoiser");
    ASSERT_EQ(task_add_file(stopped, MODELS[0].id, nullptr), 0);
    ASSERT_EQ(task_stop(stopped), 0);
    struct Row {
        int32_t task;
        const char *message, *status;
        bool notice;
    };
    const Row rows[] = {
        {stopped, "stopped", "Test denoiser was not fetched: stopped", false},
        {999, "the file's SHA-256 does not match", "Test denoiser was not fetched: the file's SHA-256 does not match",
         true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.status);
        LogCapture log;
        JOB_RESULT *res = _jobs_result_new();
        res->kind = JOB_MODEL;
        res->task = r.task;
        // The result carries the model's id; the title in the messages is looked up from it in the
        // catalogue.
        snprintf(res->text, sizeof res->text, "%s", MODELS[0].id);
        snprintf(res->message, sizeof res->message, "%s", r.message);
        EXPECT_EQ(ui_models_handle_job(app, res), 1);
        jobs_result_free(&res);
        EXPECT_STREQ(app->status, r.status);
        EXPECT_EQ(label(w(10)), r.status);
        // Compared with r.notice both ways, so a notice after a stopped fetch fails the test just
        // as a missing one after a failure does.
        EXPECT_EQ(log.has_message(std::string("told: A model was not fetched; ") + r.message), r.notice)
            << log.text();
        ui_confirm_hide(app);
    }
    /* a reason as long as a result holds: the window's line keeps all of
     * it and ends in "..." where it does not fit; the status line, shorter,
     * says it was cut */
    std::string reason = "the download failed:";
    while (reason.size() < 250) reason += " the mirror answered with a page that is not the model";
    // The loop goes past its limit, from 20 characters in steps of 54 up to 290, and the text is
    // then cut to exactly 255.
    reason.resize(255);
    JOB_RESULT *longer = _jobs_result_new();
    longer->kind = JOB_MODEL;
    longer->task = stopped;
    snprintf(longer->text, sizeof longer->text, "%s", MODELS[0].id);
    snprintf(longer->message, sizeof longer->message, "%s", reason.c_str());
    EXPECT_EQ(ui_models_handle_job(app, longer), 1);
    jobs_result_free(&longer);
    const std::string whole = std::string(MODELS[0].title) + " was not fetched: " + reason;
    EXPECT_EQ(label(w(10)), whole);
    EXPECT_EQ(q_gui_label_get_ellipsis_mode(app->gui, w(10)), Q_GUI_FIT_MESSAGE);
    // The whole message is 13 + 18 + 255 = 286 characters. The status line keeps 252 of them and
    // the three dots, 255 together.
    EXPECT_EQ(std::string(app->status), whole.substr(0, 252) + "...");
    JOB_RESULT *ok = _jobs_result_new();
    ok->kind = JOB_MODEL;
    ok->ok = 1;
    snprintf(ok->text, sizeof ok->text, "%s", MODELS[0].id);
    EXPECT_EQ(ui_models_handle_job(app, ok), 1);
    jobs_result_free(&ok);
    EXPECT_STREQ(app->status, "Test denoiser fetched and checked");
    /* a model the catalogue does not hold keeps the name it came with */
    JOB_RESULT *other = _jobs_result_new();
    other->kind = JOB_MODEL;
    other->ok = 1;
    snprintf(other->text, sizeof other->text, "no-such-model");
    EXPECT_EQ(ui_models_handle_job(app, other), 1);
    jobs_result_free(&other);
    EXPECT_STREQ(app->status, "no-such-model fetched and checked");
}

TEST_F(ModelsWindow, OnlyAnHttpsLicenceGoesToTheOpener)
{
    const std::string dir = test_make_dir("opener");
    const std::string opener = dir + "/opener.sh", seen = dir + "/seen";
    // The script writes to a ".part" file and then renames it, so once "seen" exists it holds the
    // whole address.
    ASSERT_TRUE(test_write_file(opener, "#!/bin/sh\nprintf '%s' \"$1\" > " + seen + ".part && mv " + seen + ".part " + seen + "\n"));
    ASSERT_EQ(chmod(opener.c_str(), 0755), 0);
    _q_spawn_set_opener(opener.c_str());

    // The second model, whose licence has the plain http address: the press ends in a message and
    // not in the opener.
    q_gui_listbox_set_selected(app->gui, w(3), 1, 1);
    user_press(app->gui, w(8));
    EXPECT_EQ(label(w(10)), "could not open the licence");
    q_gui_listbox_set_selected(app->gui, w(3), 0, 1);
    // Emptied so that the old message cannot be mistaken for a new one: still empty after the
    // press means that nothing was reported.
    q_gui_label_set_text(app->gui, w(10), "");
    user_press(app->gui, w(8));
    EXPECT_EQ(label(w(10)), "");
    // The opener runs as a process of its own and may finish after the press has returned, so the
    // file is waited for.
    test_wait_until([&] { return test_exists(seen); });
    EXPECT_EQ(test_read_file(seen), "https://example.org/licence");
}

TEST_F(ModelsWindow, AFetchFromAMirrorWhoseFileIsCutFailsWithANoticeAndLeavesNoFile)
{
    const std::string mirror = test_make_dir("cut-mirror");
    ASSERT_TRUE(test_write_file(mirror + "/" + MODELS[0].file, std::string(4096, 'x'))); /* 12 MB expected */
    // Typed with a slash at the end, while the mirror handed to the store in the list's test has
    // none.
    user_type(app->gui, w(5), ("file://" + mirror + "/").c_str());
    // Set up before the press so that the notice falls within what it captures.
    LogCapture log;
    user_press(app->gui, w(6));
    // Read right after the press and without closing the window: Fetch stores the typed mirror
    // itself.
    EXPECT_STREQ(app->settings.models_source, ("file://" + mirror + "/").c_str()) << "Fetch keeps the mirror";
    ASSERT_TRUE(pump_until([] { return strstr(app->status, "was not fetched") != nullptr; }, 120)) << app->status;
    // rfind with position 0 can match only at the start, so this says that the status begins with
    // these words; the reason after them is left open.
    EXPECT_EQ(std::string(app->status).rfind("Test denoiser was not fetched: ", 0), 0u) << app->status;
    EXPECT_NE(log.text().find("told: A model was not fetched; "), std::string::npos) << log.text();
    const std::string file = file_of(MODELS[0]);
    EXPECT_FALSE(test_exists(file));
    // Looks for any name containing "test-denoise", which also finds a partial download kept under
    // a longer name beside the final one.
    for (const std::string &name : test_list_dir(file.substr(0, file.rfind('/'))))
        EXPECT_EQ(name.find("test-denoise"), std::string::npos) << "a partial file is left: " << name;
    // The window is not shown again first, so the row has left "fetching..." through the handling
    // of the result.
    EXPECT_EQ(row(0), "Test denoiser - noise reduction - 12 MB - not fetched");
}
