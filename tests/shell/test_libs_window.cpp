/* The Libraries window on a real display: each library shows its panel or
 * the note that there is nothing to set, the OpenCL device line, the model
 * backend's "Processor only" kept across a reopen, the download time limit
 * passed on at once but written only at close, a show that writes nothing,
 * the catalog's check and compaction, OpenCL said to be off under
 * --no-opencl, a runtime file that is not taken said where it was typed,
 * and a refused entry that keeps the setting as it was before. */
#include "shell_test.h"

#include <cstring>
#include <sys/stat.h>

#include "accel/accel.h"
#include "app/app_settings.h"
#include "app/download_settings.h"
#include "app/libs.h"
#include "app/velt_paths.h"
#include "catalog/catalog.h"
#include "pocl_cache.h"
#include "selftest/selftest.h"

namespace {

class LibrariesWindow : public ShellDisplay {
protected:
    static void SetUpTestSuite() { start(true); }
    static void TearDownTestSuite() { stop(); }
    void SetUp() override
    {
        ShellDisplay::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        app_settings_defaults(&app->settings);
        ASSERT_EQ(app_settings_save(&app->settings), 0);
    }
    void TearDown() override
    {
        if (app) ui_libs_hide(app);
    }
    static int widget(int which) { return ui_libs_widget(which); }
    static std::string text(int which) { return q_gui_label_get_text(app->gui, widget(which)); }
    static bool shows(int which) { return q_gui_widget_is_visible(app->gui, widget(which)) != 0; }
    /* the combo's position of a library, -1 when it is not listed */
    static int library(const char *name)
    {
        const int combo = widget(LIBS_W_COMBO);
        for (int i = 0; i < q_gui_combobox_get_count(app->gui, combo); i++)
            if (strcmp(q_gui_combobox_get_item_text(app->gui, combo, i), name) == 0) return i;
        return -1;
    }
    /* Chooses an item as the keyboard does: Down on the focused list from
     * the item before it (Up from the one after for the first). */
    static void choose(int which, int index)
    {
        const int id = widget(which);
        const bool first = index == 0;
        q_gui_combobox_set_selected(app->gui, id, first ? 1 : index - 1);
        q_gui_set_focus(app->gui, id);
        selftest_key(app, first ? ALLEGRO_KEY_UP : ALLEGRO_KEY_DOWN);
        ASSERT_EQ(q_gui_combobox_get_selected(app->gui, id), index);
    }
    /* Types text into the field as the keyboard does, a character at a time. */
    static void type_into(int which, const std::string &typed)
    {
        const int id = widget(which);
        q_gui_set_focus(app->gui, id);
        for (unsigned char c : typed) {
            ALLEGRO_EVENT e;
            memset(&e, 0, sizeof e);
            e.type = ALLEGRO_EVENT_KEY_CHAR;
            e.keyboard.unichar = c;
            q_gui_process_event(app->gui, &e);
        }
        ASSERT_EQ(std::string(q_gui_textarea_get_text(app->gui, id)), typed);
    }
    static std::string settings_file()
    {
        char path[4096];
        if (settings_path(path, sizeof path, "settings.json") != 0) return "";
        return test_read_file(path);
    }
};

} // namespace

TEST_F(LibrariesWindow, EachLibraryShowsItsOwnPanelOrSaysThereIsNothingToSet)
{
    ui_libs_show(app);
    ASSERT_TRUE(ui_libs_is_open(app));
    const Q_GUI_WINDOW *w = q_gui_get_window(app->gui, ui_libs_window());
    EXPECT_FLOAT_EQ(w->w, 620.0f);
    EXPECT_FLOAT_EQ(w->h, 448.0f + w->titlebar_h);
    EXPECT_EQ(w->z_order, Q_GUI_ZORDER_POPUP);

    LIB_INFO rows[16];
    const int n = libs_list(rows, 16, app->settings.dng_converter);
    EXPECT_EQ(q_gui_combobox_get_count(app->gui, widget(LIBS_W_COMBO)), n);
    for (int i = 0; i < n; i++) {
        SCOPED_TRACE(rows[i].name);
        choose(LIBS_W_COMBO, i);
        char state[256];
        snprintf(state, sizeof state, "State: %s%s%.160s", libs_state_name(rows[i].state), rows[i].note[0] ? ". " : "",
                 rows[i].note);
        EXPECT_EQ(text(LIBS_W_STATE), state);
        /* a sentence after the state's starts with a capital */
        const std::string shown = text(LIBS_W_STATE);
        const size_t stop = shown.find(". ");
        if (stop != std::string::npos) {
            EXPECT_TRUE(isupper((unsigned char)shown[stop + 2])) << shown;
        }
        EXPECT_EQ(text(LIBS_W_USE), std::string("Used for: ") + rows[i].purpose);
        EXPECT_EQ(text(LIBS_W_VERSION),
                  std::string("Version: ") + (rows[i].version[0] ? rows[i].version : "(it reports none)"));
        const int panel = ui_libs_panel_of(rows[i].name);
        EXPECT_EQ(shows(LIBS_W_LENS_DIR), panel == 3);
        EXPECT_EQ(shows(LIBS_W_STRICT), panel == 3);
        EXPECT_EQ(shows(LIBS_W_VSYNC), panel == 7);
        EXPECT_EQ(shows(LIBS_W_COMPACT), panel == 5);
        EXPECT_EQ(shows(LIBS_W_BACKEND), panel == 1);
    }
    /* lensfun keeps its two rows though the build has no lensfun */
    const int lensfun = library("lensfun");
    ASSERT_GE(lensfun, 0);
    choose(LIBS_W_COMBO, lensfun);
    EXPECT_TRUE(shows(LIBS_W_LENS_DIR) && shows(LIBS_W_STRICT));
    EXPECT_EQ(text(LIBS_W_NOTE), "Takes effect at the next start.");
    const int zlib = library("zlib");
    ASSERT_GE(zlib, 0);
    choose(LIBS_W_COMBO, zlib);
    EXPECT_EQ(text(LIBS_W_NOTE), "Nothing to set: the program uses it as it is.");
}

TEST_F(LibrariesWindow, TheDeviceLineCountsTheOpenClDevices)
{
    ui_libs_show(app);
    ACCEL_DEVICE devices[16];
    const int n = accel_opencl_devices(devices, 16);
    char line[128];
    snprintf(line, sizeof line, "%d device%s found; automatic takes a graphics processor first", n, n == 1 ? "" : "s");
    EXPECT_EQ(text(LIBS_W_DEVICE_LINE), line);
    EXPECT_EQ(q_gui_combobox_get_count(app->gui, widget(LIBS_W_DEVICE)), n + 1);
}

/* Under --no-opencl nothing of OpenCL is asked: the window says OpenCL is
 * off, lists no device, and the library's state says it is turned off. */
TEST_F(LibrariesWindow, UnderNoOpenClTheWindowSaysOpenClIsOff)
{
    struct Allowed {
        ~Allowed() { accel_opencl_refuse(0); }
    } allowed_again;
    accel_opencl_refuse(1);
    ui_libs_show(app);
    EXPECT_EQ(text(LIBS_W_DEVICE_LINE), "OpenCL is off for this run: the program was started with --no-opencl");
    EXPECT_EQ(q_gui_combobox_get_count(app->gui, widget(LIBS_W_DEVICE)), 1);
    choose(LIBS_W_COMBO, library("OpenCL"));
    EXPECT_EQ(text(LIBS_W_STATE), "State: turned off. Not loaded, as --no-opencl asks; in use: processor");
}

/* The OpenCL row's state says what is in use as it changes while the
 * window is open: OpenCL chosen here, then the processor chosen in
 * Settings, each told at once. A device is started once. */
TEST_F(LibrariesWindow, TheOpenClStateFollowsWhatIsInUse)
{
    ACCEL_DEVICE devices[16];
    if (accel_opencl_devices(devices, 16) < 1) GTEST_SKIP() << "no OpenCL device on this machine";
    PoclCacheLock cache(VELT_POCL_CACHE); /* kernels built by earlier tests */
    struct Processor {
        ~Processor() { accel_init(ACCEL_MODE_CPU, 0); }
    } back;
    accel_init(ACCEL_MODE_CPU, 0);
    ui_libs_show(app);
    choose(LIBS_W_COMBO, library("OpenCL"));
    auto in_use = [&] {
        const std::string state = text(LIBS_W_STATE);
        const size_t at = state.rfind("; in use: ");
        return at == std::string::npos ? state : state.substr(at + 10);
    };
    EXPECT_EQ(in_use(), "processor");
    choose(LIBS_W_ACCEL, 2);
    ASSERT_EQ(std::string(accel_backend_name()).rfind("OpenCL, ", 0), 0u) << "OpenCL did not start here";
    EXPECT_EQ(in_use(), accel_backend_name());

    /* the same choice in Settings, the Libraries window still open */
    ui_shell_show_settings(app);
    const int settings_accel = ui_shell_settings_widget(SETTINGS_ACCEL);
    q_gui_combobox_set_selected(app->gui, settings_accel, 1);
    auto *d = (Q_GUI_COMBOBOX_DATA *)q_gui_get_widget(app->gui, settings_accel)->data;
    ASSERT_NE(d->on_select, nullptr);
    d->on_select(settings_accel, 1, d->user);
    ASSERT_STREQ(accel_backend_name(), "processor");
    EXPECT_EQ(in_use(), "processor");
    ui_shell_settings_close(app);
}

/* A runtime file that cannot be loaded is not taken, and the window says
 * why where it was typed, in place of the panel's note; Close says it
 * again on the status line, since the field showed it. A file that can be
 * loaded is taken and the note comes back. */
TEST_F(LibrariesWindow, ARuntimeFileThatIsRefusedIsSaidWhereItWasTyped)
{
    const std::string dir = test_make_dir("libs-runtime-file");
    const std::string good = dir + "/libonnxruntime.so.1", open = dir + "/open.so";
    ASSERT_TRUE(test_write_file(good, "x"));
    ASSERT_EQ(chmod(good.c_str(), 0644), 0);
    ASSERT_TRUE(test_write_file(open, "x"));
    ASSERT_EQ(chmod(open.c_str(), 0666), 0);
    const struct {
        std::string typed, note;
    } refused[] = {
        {"libonnxruntime.so.1", "Runtime file not taken: libonnxruntime.so.1 is not a full path, beginning with /."},
        {dir + "/missing.so", "Runtime file not taken: " + dir + "/missing.so is not there."},
        {dir, "Runtime file not taken: " + dir + " is not a file."},
        {open, "Runtime file not taken: " + open +
                   " may be changed by others than its owner, and would run as this program."},
    };
    for (const auto &r : refused) {
        SCOPED_TRACE(r.typed);
        ui_libs_show(app);
        choose(LIBS_W_COMBO, library("ONNX Runtime"));
        type_into(LIBS_W_LIBRARY, r.typed);
        selftest_key(app, ALLEGRO_KEY_TAB);
        EXPECT_EQ(text(LIBS_W_NOTE), r.note);
        EXPECT_STREQ(app->settings.models_library, "");
        app_state_set_status(app, NULL);
        ASSERT_EQ(selftest_click_at(app, widget(LIBS_W_CLOSE), 0.5f), 1);
        EXPECT_FALSE(ui_libs_is_open(app));
        EXPECT_EQ(std::string(app->status), r.note);
        APP_SETTINGS back;
        ASSERT_EQ(app_settings_load(&back), 0);
        EXPECT_STREQ(back.models_library, "");
    }

    ui_libs_show(app);
    choose(LIBS_W_COMBO, library("ONNX Runtime"));
    type_into(LIBS_W_LIBRARY, "libonnx");
    EXPECT_EQ(text(LIBS_W_NOTE), "Runtime file not taken: libonnx is not a full path, beginning with /.");
    q_gui_textarea_set_text(app->gui, widget(LIBS_W_LIBRARY), "");
    type_into(LIBS_W_LIBRARY, good);
    EXPECT_EQ(text(LIBS_W_NOTE), "Takes effect at the next start, except Delete, which is at once. Processor only is "
                                 "the Models window's graphics card tick unticked.");
    app_state_set_status(app, NULL);
    ASSERT_EQ(selftest_click_at(app, widget(LIBS_W_CLOSE), 0.5f), 1);
    EXPECT_STREQ(app->status, "");
    APP_SETTINGS back;
    ASSERT_EQ(app_settings_load(&back), 0);
    EXPECT_EQ(std::string(back.models_library), good);
}

/* Each keystroke in a path field is judged alone, and a refused entry
 * leaves the setting as it was before the field was changed, not as the
 * last prefix of it that passed: for the runtime file and curl's program,
 * from each start value, typed on (a prefix that exists, then a name that
 * does not), cleared then refused, or refused: the setting, the downloads'
 * program, settings.json after Close and the words in place of the note. */
TEST_F(LibrariesWindow, ARefusedEntryKeepsTheSettingAsItWasBeforeTheFieldChanged)
{
    const std::string dir = test_make_dir("libs-typed"), lib = dir + "/lib.so", prog = dir + "/prog";
    const std::string open_prog = dir + "/open-prog";
    ASSERT_TRUE(test_write_file(lib, "x"));
    ASSERT_EQ(chmod(lib.c_str(), 0644), 0);
    for (const std::string &p : {prog, open_prog}) ASSERT_TRUE(test_write_file(p, "#!/bin/sh\nexit 0\n"));
    ASSERT_EQ(chmod(prog.c_str(), 0755), 0);
    ASSERT_EQ(chmod(open_prog.c_str(), 0777), 0);
    const std::string not_there = " is not there.", no_program =
        " is not a program that can be run, by that path or on the PATH.";
    struct Case {
        int field;
        std::string start;
        bool clear;        /* Ctrl+A and Backspace first: the field empty, which passes */
        std::string typed; /* after what the start value left in the field */
        std::string note;
    } cases[] = {
        {LIBS_W_LIBRARY, "", false, lib + ".1", "Runtime file not taken: " + lib + ".1" + not_there},
        {LIBS_W_LIBRARY, lib, true, dir + "/none.so", "Runtime file not taken: " + dir + "/none.so" + not_there},
        {LIBS_W_LIBRARY, lib, false, ".1", "Runtime file not taken: " + lib + ".1" + not_there},
        {LIBS_W_CURL, "", false, prog + "x", "Program not taken: " + prog + "x" + no_program},
        {LIBS_W_CURL, prog, true, open_prog,
         "Program not taken: " + open_prog + " may be changed by others than its owner, and would run as this "
                                            "program."},
        {LIBS_W_CURL, prog, false, "x", "Program not taken: " + prog + "x" + no_program},
    };
    for (const Case &c : cases) {
        const bool library_field = c.field == LIBS_W_LIBRARY;
        SCOPED_TRACE((library_field ? "runtime file from \"" : "program from \"") + c.start + "\", typed " +
                     (c.clear ? "after clearing: " : ": ") + c.typed);
        char *setting = library_field ? app->settings.models_library : app->settings.curl_program;
        snprintf(setting, 1024, "%s", c.start.c_str());
        ASSERT_EQ(app_settings_save(&app->settings), 0);
        download_settings_set(app->settings.curl_program, 30, "");
        ui_libs_show(app);
        choose(LIBS_W_COMBO, library(library_field ? "ONNX Runtime" : "curl"));
        const int id = widget(c.field);
        q_gui_set_focus(app->gui, id);
        selftest_key(app, ALLEGRO_KEY_END);
        if (c.clear) {
            selftest_key_mods(app, ALLEGRO_KEY_A, ALLEGRO_KEYMOD_CTRL);
            selftest_key(app, ALLEGRO_KEY_BACKSPACE);
        }
        for (unsigned char ch : c.typed) {
            ALLEGRO_EVENT e;
            memset(&e, 0, sizeof e);
            e.type = ALLEGRO_EVENT_KEY_CHAR;
            e.keyboard.unichar = ch;
            q_gui_process_event(app->gui, &e);
        }
        ASSERT_EQ(std::string(q_gui_textarea_get_text(app->gui, id)), (c.clear ? "" : c.start) + c.typed);
        EXPECT_EQ(text(LIBS_W_NOTE), c.note);
        EXPECT_EQ(std::string(setting), c.start);
        DOWNLOAD_SETTINGS d;
        download_settings_get(&d);
        if (!library_field) {
            EXPECT_EQ(std::string(d.curl_program), c.start.empty() ? "curl" : c.start);
        }
        ASSERT_EQ(selftest_click_at(app, widget(LIBS_W_CLOSE), 0.5f), 1);
        EXPECT_EQ(std::string(app->status), c.note);
        APP_SETTINGS back;
        ASSERT_EQ(app_settings_load(&back), 0);
        EXPECT_EQ(std::string(library_field ? back.models_library : back.curl_program), c.start);
        app_state_set_status(app, NULL);
    }
    app->settings.models_library[0] = app->settings.curl_program[0] = '\0';
    ASSERT_EQ(app_settings_save(&app->settings), 0);
    download_settings_set(nullptr, 30, "");
}

TEST_F(LibrariesWindow, ProcessorOnlySurvivesAReopenAndTheShowWritesNothing)
{
    LogCapture log;
    const std::string before = settings_file();
    ui_libs_show(app);
    ui_libs_hide(app);
    EXPECT_EQ(settings_file(), before);
    EXPECT_FALSE(log.has_message("acceleration:")) << log.text();

    ui_libs_show(app);
    choose(LIBS_W_COMBO, library("ONNX Runtime"));
    const int backend = widget(LIBS_W_BACKEND);
    const int last = q_gui_combobox_get_count(app->gui, backend) - 1;
    EXPECT_STREQ(q_gui_combobox_get_item_text(app->gui, backend, last), "Processor only");
    EXPECT_STREQ(q_gui_combobox_get_item_text(app->gui, backend, 0), "The best the runtime has");
    choose(LIBS_W_BACKEND, last);
    EXPECT_EQ(app->settings.models_gpu, 0);
    APP_SETTINGS back;
    ASSERT_EQ(app_settings_load(&back), 0);
    EXPECT_EQ(back.models_gpu, 0);
    ui_libs_hide(app);
    ui_libs_show(app);
    EXPECT_EQ(q_gui_combobox_get_selected(app->gui, backend), last);
    choose(LIBS_W_COMBO, library("ONNX Runtime"));
    choose(LIBS_W_BACKEND, 0);
    EXPECT_EQ(app->settings.models_gpu, 1);
    EXPECT_STREQ(app->settings.models_backend, "");
}

TEST_F(LibrariesWindow, TheTimeLimitReachesTheDownloadsAtOnceAndTheFileAtClose)
{
    app->settings.download_timeout = 30;
    ASSERT_EQ(app_settings_save(&app->settings), 0);
    download_settings_set(nullptr, 30, "");
    ui_libs_show(app);
    choose(LIBS_W_COMBO, library("curl"));
    const int slider = widget(LIBS_W_TIMEOUT);
    EXPECT_EQ(q_gui_slider_get_value(app->gui, slider), 30.0);
    q_gui_set_focus(app->gui, slider);
    selftest_key(app, ALLEGRO_KEY_HOME);
    EXPECT_EQ(q_gui_slider_get_value(app->gui, slider), 0.0);
    DOWNLOAD_SETTINGS d;
    download_settings_get(&d);
    EXPECT_STREQ(d.max_time, "");
    APP_SETTINGS back;
    ASSERT_EQ(app_settings_load(&back), 0);
    EXPECT_EQ(back.download_timeout, 30);
    ASSERT_EQ(selftest_click_at(app, widget(LIBS_W_CLOSE), 0.5f), 1);
    EXPECT_FALSE(ui_libs_is_open(app));
    ASSERT_EQ(app_settings_load(&back), 0);
    EXPECT_EQ(back.download_timeout, 0);
}

TEST_F(LibrariesWindow, TheCatalogIsCheckedAndCompacted)
{
    ui_libs_show(app);
    choose(LIBS_W_COMBO, library("SQLite"));
    ASSERT_EQ(selftest_click_at(app, widget(LIBS_W_CHECK), 0.5f), 1);
    EXPECT_EQ(text(LIBS_W_RESULT), "There is no catalog open.");

    const std::string path = test_make_dir("libs-catalog") + "/catalog.db";
    int code = 0;
    app->catalog = catalog_open(path.c_str(), &code);
    ASSERT_NE(app->catalog, nullptr) << code;
    ASSERT_EQ(selftest_click_at(app, widget(LIBS_W_CHECK), 0.5f), 1);
    EXPECT_EQ(text(LIBS_W_RESULT), "The catalog is sound.");
    ASSERT_EQ(selftest_click_at(app, widget(LIBS_W_COMPACT), 0.5f), 1);
    const std::string result = text(LIBS_W_RESULT);
    double after = -1, before = -1;
    ASSERT_EQ(sscanf(result.c_str(), "Compacted: %lf MB, was %lf MB.", &after, &before), 2) << result;
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_NEAR(after, (double)st.st_size / 1048576.0, 0.05);
    char again[64];
    snprintf(again, sizeof again, "Compacted: %.1f MB, was %.1f MB.", after, before);
    EXPECT_EQ(result, again);
    /* a show empties the result */
    ui_libs_show(app);
    EXPECT_EQ(text(LIBS_W_RESULT), "");
    catalog_close(&app->catalog);
}
