/* The fixture of the Export dialog's and the Tasks window's tests: an
 * application state with a GUI context on Allegro's built-in font (and,
 * for the suites that need the Confirm window, an Allegro display on the
 * tests' X server), the Confirm window, the Tasks window and the Export dialog built
 * once per process (each test is a process of its own), the job pools
 * started (no job runs unless a test ticks the task list) and helpers that
 * act as the user does on a widget: pick a list item, click a button, tick
 * a box, each through the callback the toolkit would call. */
#ifndef VELT_EXPORT_FIXTURE_H
#define VELT_EXPORT_FIXTURE_H

#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <cstring>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/task.h"
#include "app/velt_jobs.h"
#include "catalog/catalog.h"
#include "display_test.h"
#include "q_gui.h"
#include "test_support.h"
#include "ui/ui_browser.h"
#include "ui/ui_confirm.h"
#include "ui/ui_export.h"
#include "ui/ui_tasks.h"

class ExportFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { start(false); }
    /* with_display: an Allegro display on the tests' X server. */
    static void start(bool with_display)
    {
        if (with_display) {
            setup_error = display_attach();
            if (!setup_error.empty()) return;
            display = al_create_display(640, 480);
            if (!display) {
                setup_error = "no display on the X server";
                return;
            }
        }
        ASSERT_TRUE(al_init());
        ASSERT_TRUE(al_init_font_addon());
        APP_OPTIONS options;
        options_defaults(&options);
        app = app_state_new(&options);
        ASSERT_NE(app, nullptr);
        app->display = display;
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        font = al_create_builtin_font();
        app->gui = q_gui_new_ctx(font);
        ASSERT_NE(app->gui, nullptr);
        q_gui_set_display_size(app->gui, 1000, 700);
        ASSERT_EQ(ui_confirm_build(app), 0);
        ASSERT_EQ(ui_tasks_build(app), 0);
        ASSERT_EQ(ui_export_build(app), 0);
        ASSERT_EQ(jobs_init(1, 1), 0);
    }
    static void TearDownTestSuite()
    {
        if (!app) return;
        reset_tasks();
        jobs_shutdown(nullptr);
        ui_browser_show_entries(nullptr, 0);
        _ui_export_forget();
        _ui_tasks_forget();
        q_gui_destroy_ctx(&app->gui);
        al_destroy_font(font);
        app_state_free(&app);
        if (display) al_destroy_display(display);
        display = nullptr;
    }
    /* Empties the task list (every batch released) and sets its clock,
     * removed hook and the start callback, which the clear resets. */
    static void reset_tasks()
    {
        task_set_removed_hook([](int32_t id) { jobs_export_close(id); });
        task_list_clear();
        task_set_removed_hook([](int32_t id) { jobs_export_close(id); });
        task_set_clock(clock);
        if (start_callback) task_set_start_callback(start_callback, nullptr);
        task_set_shared_limit(1);
    }
    void SetUp() override
    {
        if (!setup_error.empty()) GTEST_SKIP() << setup_error;
        reset_tasks();
        now = 100.0;
        app->status[0] = '\0';
        app->view = 0;
    }
    void TearDown() override
    {
        ui_confirm_hide(app);
        ui_export_hide(app);
        ui_tasks_hide(app);
        reset_tasks();
    }

    static double clock() { return now; }

    static Q_GUI_CTX *gui() { return app->gui; }
    static int w(const char *name) { return ui_export_widget(name); }

    /* The user picks item index of a list. */
    static void pick(int id, int index)
    {
        q_gui_combobox_set_selected(gui(), id, index);
        auto *d = (Q_GUI_COMBOBOX_DATA *)q_gui_get_widget(gui(), id)->data;
        if (d->on_select) d->on_select(id, index, d->user);
    }
    static void click(int id)
    {
        auto *d = (Q_GUI_BUTTON_DATA *)q_gui_get_widget(gui(), id)->data;
        ASSERT_NE(d->on_click, nullptr);
        d->on_click(id, d->user);
    }
    static void tick(int id, int on)
    {
        q_gui_checkbox_set_checked(gui(), id, on);
        auto *d = (Q_GUI_CHECKBOX_DATA *)q_gui_get_widget(gui(), id)->data;
        if (d->on_toggle) d->on_toggle(id, on, d->user);
    }
    static void type(int id, const char *text) { q_gui_textarea_set_text(gui(), id, text); }
    static std::string item(int id, int index)
    {
        const char *t = q_gui_combobox_get_item_text(gui(), id, index);
        return t ? t : "";
    }
    static std::string label(int id)
    {
        const char *t = q_gui_label_get_text(gui(), id);
        return t ? t : "";
    }
    static std::string tooltip(int id)
    {
        Q_GUI_WIDGET *wd = q_gui_get_widget(gui(), id);
        return wd && wd->tooltip ? wd->tooltip : "";
    }
    static std::string placeholder(int id)
    {
        auto *d = (Q_GUI_TEXTAREA_DATA *)q_gui_get_widget(gui(), id)->data;
        return d->placeholder ? d->placeholder : "";
    }
    static std::string caption()
    {
        Q_GUI_WINDOW *win = q_gui_get_window(gui(), ui_export_window());
        return win ? win->caption : "";
    }

    /* A grid of count photographs path/IMG_<i>.CRW (not chosen). */
    static void grid(const std::string &folder, int count)
    {
        std::vector<CATALOG_ENTRY> entries((size_t)count);
        for (int i = 0; i < count; i++) {
            CATALOG_ENTRY &e = entries[(size_t)i];
            memset(&e, 0, sizeof e);
            e.id = i + 1;
            snprintf(e.name, sizeof e.name, "IMG_%d.CRW", i + 1);
            snprintf(e.path, sizeof e.path, "%s/IMG_%d.CRW", folder.c_str(), i + 1);
        }
        ASSERT_EQ(ui_browser_show_entries(entries.data(), count), 0);
    }
    static void choose_all()
    {
        for (int i = 0; i < ui_browser_count(); i++) ui_browser_choose(app, i, i > 0, 0);
    }

    static inline TASK_START_CALLBACK start_callback = nullptr;
    static inline std::string setup_error;
    static inline ALLEGRO_DISPLAY *display = nullptr;
    static inline APP_STATE *app = nullptr;
    static inline ALLEGRO_FONT *font = nullptr;
    static inline double now = 100.0;
};

#endif
