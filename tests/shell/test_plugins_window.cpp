/* The Plugins window and the About box on a real display. The Plugins
 * window lists what the host found in a folder of test plug-ins (a sound
 * one, one of one slider without an author, one the host refused), shows
 * the details of the selected one, switches one off into the setting
 * disabled_plugins, and keeps it off after "Look again"; with nothing
 * installed it says where plug-ins go. The About box shows the version
 * and copies the versions to the clipboard, which xclip reads back. */
#include "shell_test.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <filesystem>
#include <thread>

#include "app/app_settings.h"
#include "app/velt_paths.h"
#include "edit/edit_params.h"
#include "pipe/pipe_image.h"
#include "plugin/plugin_host.h"
#include "q_clipboard.h"
#include "selftest/selftest.h"

namespace {

class PluginsWindow : public ShellDisplay {
protected:
    static void SetUpTestSuite() { start(true); }
    static void TearDownTestSuite()
    {
        plugin_host_unload();
        stop();
    }
    void SetUp() override
    {
        ShellDisplay::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        app_settings_defaults(&app->settings);
    }
    void TearDown() override
    {
        if (app) q_gui_close_window(app->gui, ui_shell_window_id(5));
    }
    /* A folder with the sound fixture, the one-slider fixture and a
     * refused one; the host loads it. */
    static std::string load_fixtures()
    {
        namespace fs = std::filesystem;
        const std::string dir = test_make_dir("plugins-window");
        for (const char *name : {"fx_good.so", "fx_one.so", "fx_break5.so"})
            fs::copy_file(std::string(VELT_PLUGIN_FIXTURES) + "/" + name, dir + "/" + name,
                          fs::copy_options::overwrite_existing);
        const char *folders[1] = {dir.c_str()};
        plugin_host_load_folders(folders, 1);
        return dir;
    }
    static int widget(int which) { return ui_shell_plugins_widget(which); }
    static std::string line(int i) { return q_gui_label_get_text(app->gui, widget(PLUGINS_LINE + i)); }
    static std::string row(int i)
    {
        const char *t = q_gui_listbox_get_item_text(app->gui, widget(PLUGINS_LIST), i);
        return t ? t : "(none)";
    }
    static int index_of(const char *file)
    {
        for (int i = 0; i < plugin_host_count(); i++)
            if (strstr(plugin_host_entry(i)->path, file)) return i;
        return -1;
    }
};

/* A rectangle to the hundredth of a pixel, for comparing. */
std::array<float, 4> hundredths(std::array<float, 4> r)
{
    for (float &v : r) v = roundf(v * 100) / 100;
    return r;
}

} // namespace

TEST_F(PluginsWindow, NothingInstalledSaysWherePluginsGo)
{
    const std::string empty = test_make_dir("no-plugins");
    const char *folders[1] = {empty.c_str()};
    plugin_host_load_folders(folders, 1);
    ui_shell_show_plugins(app);
    EXPECT_TRUE(q_gui_window_is_open(app->gui, ui_shell_window_id(5)));
    EXPECT_EQ(q_gui_listbox_get_count(app->gui, widget(PLUGINS_LIST)), 0);
    EXPECT_EQ(line(0), "No plugins are installed");
    EXPECT_EQ(line(1), "They go in a plugins folder beside the program,");
    EXPECT_EQ(line(2), "or in your own data directory.");
    EXPECT_EQ(line(3), "");
    EXPECT_FALSE(q_gui_widget_is_enabled(app->gui, widget(PLUGINS_TOGGLE)));
    EXPECT_STREQ(q_gui_button_get_label(app->gui, widget(PLUGINS_TOGGLE)), "Off");
    const Q_GUI_WINDOW *w = q_gui_get_window(app->gui, ui_shell_window_id(5));
    EXPECT_FLOAT_EQ(w->w, 476.0f);
    EXPECT_FLOAT_EQ(w->h, 310.0f + w->titlebar_h);
    EXPECT_EQ(w->z_order, Q_GUI_ZORDER_POPUP);
    EXPECT_EQ(hundredths(rect(widget(PLUGINS_LIST))), hundredths(quad(6, 6, 464, 130)));
    EXPECT_EQ(hundredths(rect(widget(PLUGINS_LINE + 4))), hundredths(quad(6, 246, 464, 26)));
    EXPECT_EQ(hundredths(rect(widget(PLUGINS_CLOSE))), hundredths(quad(390, 278, 80, 26)));
}

TEST_F(PluginsWindow, ListsEveryPluginFoundWithTheSelectedOnesDetails)
{
    const std::string dir = load_fixtures();
    ui_shell_show_plugins(app);
    const int good = index_of("fx_good"), one = index_of("fx_one"), broken = index_of("fx_break5");
    ASSERT_GE(good, 0);
    ASSERT_GE(one, 0);
    ASSERT_GE(broken, 0);
    EXPECT_EQ(q_gui_listbox_get_count(app->gui, widget(PLUGINS_LIST)), 3);
    EXPECT_EQ(row(good), "Alpha");
    EXPECT_EQ(row(one), "One");
    EXPECT_EQ(row(broken), "(broken) " + dir + "/fx_break5.so");
    /* the first row is selected at show */
    EXPECT_EQ(q_gui_listbox_get_selected(app->gui, widget(PLUGINS_LIST)), 0);

    /* a sound plug-in of version 7 names its author */
    ui_shell_plugins_select(app, good);
    EXPECT_EQ(line(0), "Alpha 1.0");
    EXPECT_EQ(line(1), "a plug-in for the host's tests");
    EXPECT_EQ(line(2), "by tests, 4 controls");
    EXPECT_EQ(line(3), dir + "/fx_good.so");
    EXPECT_STREQ(q_gui_get_widget(app->gui, widget(PLUGINS_LINE + 3))->tooltip, (dir + "/fx_good.so").c_str());
    EXPECT_EQ(line(4), "In use");
    EXPECT_TRUE(q_gui_widget_is_enabled(app->gui, widget(PLUGINS_TOGGLE)));
    EXPECT_TRUE(q_gui_button_is_toggled(app->gui, widget(PLUGINS_TOGGLE)));
    EXPECT_STREQ(q_gui_button_get_label(app->gui, widget(PLUGINS_TOGGLE)), "On");

    /* one slider and no author */
    ui_shell_plugins_select(app, one);
    EXPECT_EQ(line(2), "by somebody, 1 control");

    /* a refused library: why, and it cannot be switched on */
    ui_shell_plugins_select(app, broken);
    EXPECT_EQ(line(0), "This one did not load.");
    EXPECT_EQ(line(1), std::string(plugin_host_entry(broken)->error).substr(0, 200));
    EXPECT_FALSE(line(1).empty());
    EXPECT_EQ(line(2), "");
    EXPECT_EQ(line(3), dir + "/fx_break5.so");
    EXPECT_EQ(line(4), "");
    EXPECT_FALSE(q_gui_widget_is_enabled(app->gui, widget(PLUGINS_TOGGLE)));
    EXPECT_STREQ(q_gui_button_get_label(app->gui, widget(PLUGINS_TOGGLE)), "Off");
}

TEST_F(PluginsWindow, SwitchingOneOffIsRememberedAcrossLookAgain)
{
    load_fixtures();
    ui_shell_show_plugins(app);
    const int good = index_of("fx_good");
    ASSERT_GE(good, 0);
    ui_shell_plugins_select(app, good);
    ASSERT_EQ(selftest_click_at(app, widget(PLUGINS_TOGGLE), 0.5f), 1);
    EXPECT_EQ(row(good), "(off) Alpha");
    EXPECT_EQ(q_gui_listbox_get_selected(app->gui, widget(PLUGINS_LIST)), good);
    EXPECT_EQ(line(4), "Switched off");
    EXPECT_STREQ(q_gui_button_get_label(app->gui, widget(PLUGINS_TOGGLE)), "Off");
    EXPECT_STREQ(app->settings.disabled_plugins, "alpha-one");
    APP_SETTINGS back;
    ASSERT_EQ(app_settings_load(&back), 0);
    EXPECT_STREQ(back.disabled_plugins, "alpha-one");

    /* "Look again" scans the usual folders; the test's folder is loaded
     * again by hand as the host would find it, and stays off */
    ASSERT_EQ(selftest_click_at(app, widget(PLUGINS_AGAIN), 0.5f), 1);
    EXPECT_STREQ(app->status, "plugins reloaded");
    load_fixtures();
    plugin_host_disable_list(app->settings.disabled_plugins);
    ui_shell_show_plugins(app);
    EXPECT_EQ(row(index_of("fx_good")), "(off) Alpha");

    /* and on again */
    ui_shell_plugins_select(app, index_of("fx_good"));
    ASSERT_EQ(selftest_click_at(app, widget(PLUGINS_TOGGLE), 0.5f), 1);
    EXPECT_EQ(row(index_of("fx_good")), "Alpha");
    EXPECT_STREQ(app->settings.disabled_plugins, "");
    ASSERT_EQ(selftest_click_at(app, widget(PLUGINS_CLOSE), 0.5f), 1);
    EXPECT_FALSE(q_gui_window_is_open(app->gui, ui_shell_window_id(5)));
}

TEST_F(PluginsWindow, AboutShowsTheVersionAndCopiesTheVersions)
{
    ui_shell_show_about(app);
    const int about = ui_shell_window_id(3);
    EXPECT_TRUE(q_gui_window_is_open(app->gui, about));
    const Q_GUI_WINDOW *w = q_gui_get_window(app->gui, about);
    EXPECT_FLOAT_EQ(w->w, 340.0f);
    /* the buttons sit on their row, below the 33 lines of text */
    const float lh = (float)al_get_font_line_height(app->gui->default_font);
    EXPECT_EQ(hundredths(rect(ui_shell_about_widget(2))), hundredths(quad(6, 6 + 33 * lh + 6, 120, 26)));
    EXPECT_EQ(hundredths(rect(ui_shell_about_widget(1))), hundredths(quad(254, 6 + 33 * lh + 6, 80, 26)));
    EXPECT_FLOAT_EQ(w->h, 6 + 33 * lh + 6 + 26 + 6 + w->titlebar_h);
    const std::string text = q_gui_label_get_text(app->gui, ui_shell_about_widget(0));
    EXPECT_EQ(text.rfind("Veltrano 0.23.9\n", 0), 0u) << text;
    EXPECT_NE(text.find("\n\nlibraries:\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Allegro"), std::string::npos) << text;

    if (!q_clipboard_available()) GTEST_SKIP() << "xclip cannot reach the X server";
    ASSERT_EQ(selftest_click_at(app, ui_shell_about_widget(2), 0.5f), 1);
    EXPECT_STREQ(app->status, "the versions are copied");
    std::string out;
    ASSERT_EQ(display_run({"xclip", "-o", "-selection", "clipboard"}, &out), 0);
    char expected[2048];
    ui_about_versions_text(app->settings.dng_converter, expected, sizeof expected);
    EXPECT_EQ(out, expected);
    EXPECT_EQ(out.rfind("Veltrano 0.23.9\nplatform: linux\n", 0), 0u) << out;

    /* without a clipboard */
    static const Q_CLIPBOARD_BACKEND NONE = {"none", [] { return -1; }, NULL, NULL, NULL, 0, "UTF8_STRING"};
    _q_clipboard_set_backend(&NONE);
    ui_about_copy_versions(app);
    EXPECT_STREQ(app->status, "the versions could not be copied");
    _q_clipboard_set_backend(NULL);
    ASSERT_EQ(selftest_click_at(app, ui_shell_about_widget(1), 0.5f), 1);
    EXPECT_FALSE(q_gui_window_is_open(app->gui, about));
}


namespace {

struct GATE {
    int entered;
    int open;
};

} // namespace

/* "Look again" while an export's worker runs a plug-in: the reload waits
 * for the run, which keeps its library and its stamp to the end (the
 * sanitizer would see a library or stamp freed under it). */
TEST_F(PluginsWindow, LookAgainWhileAWorkerRunsAPlugInWaitsForIt)
{
    namespace fs = std::filesystem;
    const std::string dir = test_make_dir("plugins-gate");
    fs::copy_file(std::string(VELT_PLUGIN_FIXTURES) + "/fx_gate.so", dir + "/fx_gate.so",
                  fs::copy_options::overwrite_existing);
    const char *folders[1] = {dir.c_str()};
    ASSERT_EQ(plugin_host_load_folders(folders, 1), 1);
    ui_shell_show_plugins(app);

    static EDIT_PARAMS edit;
    memset(&edit, 0, sizeof edit);
    EDIT_PLUGIN_SLOT *s = &edit.plugins[edit.plugin_count++];
    snprintf(s->id, sizeof s->id, "gate");
    s->enabled = 1;
    s->text_count = 1;
    GATE gate = {0, 0};
    snprintf(s->texts[0], sizeof s->texts[0], "gate:%p", (void *)&gate);
    PIPE_IMAGE *image = pipe_image_new(4, 3);
    ASSERT_NE(image, nullptr);
    std::atomic<int> result{-2}, clicking{0};
    std::thread runner([&] { result = plugin_host_run_develop(image, &edit); });
    const double deadline = al_get_time() + 30;
    while (!__atomic_load_n(&gate.entered, __ATOMIC_SEQ_CST) && al_get_time() < deadline) std::this_thread::yield();
    ASSERT_TRUE(__atomic_load_n(&gate.entered, __ATOMIC_SEQ_CST));
    std::thread opener([&] {
        while (!clicking.load()) std::this_thread::yield();
        __atomic_store_n(&gate.open, 1, __ATOMIC_SEQ_CST);
    });
    clicking = 1;
    ASSERT_EQ(selftest_click_at(app, widget(PLUGINS_AGAIN), 0.5f), 1);
    runner.join();
    opener.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_STREQ(app->status, "plugins reloaded");
    EXPECT_EQ(plugin_host_find("gate"), -1);
    pipe_image_free(&image);
}
