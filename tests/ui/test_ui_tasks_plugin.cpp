/* The Tasks window names the plug-in an item of a task has been waiting
 * for: a job of an export task runs a plug-in that holds until a release
 * file exists (the fixture fx_hang), through the job system and the
 * scheduler as the program runs them; from three seconds on (the plug-in
 * calls' clock is the test's), the row's bar says which plug-in and for
 * how long, also once the task is stopped, and no more once it returned. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "app/app_state.h"
#include "app/task.h"
#include "app/velt_jobs.h"
#include "hang_plugin.h"
#include "plugin/plugin_host.h"
#include "q_gui.h"
#include "test_support.h"
#include "ui/ui_confirm.h"
#include "ui/ui_tasks.h"

namespace {

double calls_now = 50.0;
double calls_clock(void)
{
    return calls_now;
}

std::string release_file;

/* An export job develops a small picture with the holding plug-in. */
JOB_RESULT *held_body(JOB *job)
{
    hang_plugin_develop(release_file);
    JOB_RESULT *r = _jobs_result_new();
    if (r) {
        r->kind = job->kind;
        r->task = job->task;
        r->ok = 1;
    }
    return r;
}

int submit_export(int32_t id, const char *path, const EDIT_PARAMS *edit, int32_t position, int32_t version, void *)
{
    return jobs_export_submit(id, path, edit, position, 1, -1, version);
}

class TasksPlugin : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(al_init());
        ASSERT_TRUE(al_init_font_addon());
        APP_OPTIONS options;
        options_defaults(&options);
        app = app_state_new(&options);
        ASSERT_NE(app, nullptr);
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        font = al_create_builtin_font();
        app->gui = q_gui_new_ctx(font);
        ASSERT_NE(app->gui, nullptr);
        q_gui_set_display_size(app->gui, 1000, 700);
        ASSERT_EQ(ui_confirm_build(app), 0);
        ASSERT_EQ(ui_tasks_build(app), 0);
        const std::string dir = test_make_dir("tasks-plugin-plugins");
        chmod(dir.c_str(), 0755);
        ASSERT_TRUE(test_write_file(dir + "/hang.so", test_read_file(std::string(VELT_PLUGIN_FIXTURES) + "/fx_hang.so")));
        chmod((dir + "/hang.so").c_str(), 0755);
        const char *folders[1] = {dir.c_str()};
        ASSERT_EQ(plugin_host_load_folders(folders, 1), 1);
        release_file = test_make_dir("tasks-plugin") + "/release";
        _plugin_host_set_clock(calls_clock);
        _jobs_set_body(held_body);
        ASSERT_EQ(jobs_init(1, 1), 0);
    }
    static void TearDownTestSuite()
    {
        test_write_file(release_file, "");
        task_list_clear();
        jobs_shutdown(nullptr);
        _jobs_set_body(nullptr);
        _plugin_host_set_clock(nullptr);
        plugin_host_unload();
        _ui_tasks_forget();
        if (app) q_gui_destroy_ctx(&app->gui);
        if (font) al_destroy_font(font);
        app_state_free(&app);
    }
    static std::string bar(int row)
    {
        Q_GUI_WIDGET *w = q_gui_get_widget(app->gui, ui_tasks_widget("bar", row));
        return w ? ((Q_GUI_PROGRESSBAR_DATA *)w->data)->text : "";
    }
    static std::string bar_tooltip(int row)
    {
        Q_GUI_WIDGET *w = q_gui_get_widget(app->gui, ui_tasks_widget("bar", row));
        return w && w->tooltip ? w->tooltip : "";
    }
    static inline APP_STATE *app = nullptr;
    static inline ALLEGRO_FONT *font = nullptr;
};

} // namespace

TEST_F(TasksPlugin, TheRowNamesThePlugInItsItemWaitsFor)
{
    task_init();
    task_set_start_callback(submit_export, nullptr);
    const int32_t id = task_create(TASK_EXPORT, "held");
    ASSERT_EQ(task_add_file(id, "/photos/held.dng", nullptr), 0);
    EXPORT_SETTINGS settings;
    export_settings_defaults(&settings);
    ASSERT_EQ(jobs_export_open(id, &settings, task_cancel_word(id)), 0);
    ASSERT_EQ(task_start(id), 0);
    ASSERT_EQ(task_tick(), 1);
    const double deadline = al_get_time() + 60;
    while (!test_exists(release_file + ".entered") && al_get_time() < deadline) al_rest(0.01);
    ASSERT_TRUE(test_exists(release_file + ".entered"));

    ui_tasks_show(app);
    EXPECT_EQ(bar(0), "0 of 1") << "not three seconds yet";
    EXPECT_EQ(bar_tooltip(0), "");
    calls_now += 7.6;
    ui_tasks_refresh(app);
    EXPECT_EQ(bar(0), "0 of 1; the plug-in Hang has not returned for 7 s");
    EXPECT_EQ(bar_tooltip(0), "0 of 1; the plug-in Hang has not returned for 7 s");
    ASSERT_EQ(task_stop(id), 0);
    calls_now += 1;
    ui_tasks_refresh(app);
    EXPECT_EQ(bar(0), "0 of 1; the plug-in Hang has not returned for 8 s") << "stopped, it still waits";

    ASSERT_TRUE(test_write_file(release_file, ""));
    const double back = al_get_time() + 60;
    while (jobs_pending() > 0 && al_get_time() < back) al_rest(0.01);
    ASSERT_EQ(jobs_pending(), 0);
    ui_tasks_refresh(app);
    EXPECT_EQ(bar(0), "0 of 1") << "returned";
    ui_tasks_hide(app);
    jobs_export_close(id);
    task_list_clear();
}
