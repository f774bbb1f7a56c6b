/* The fixture of the background-work dialogs on a real display (Merge to
 * HDR, noise-reduction preview, Models, Timelapse): one titled Allegro
 * display on the tests' X server for the whole suite, an application state
 * with its GUI context, the Confirm window and the suite's dialog built
 * once (a screen is built once in a program's life), the job pools with
 * the dispatcher and the task list with its start callback. frame() draws
 * as the program does; pump_until() hands events on as the event loop does
 * and ticks the task list. */
#ifndef VELT_DIALOG_FIXTURE_H
#define VELT_DIALOG_FIXTURE_H

#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_image.h>
#include <allegro5/allegro_primitives.h>
#include <cstring>
#include <functional>
#include <string>
#include <sys/stat.h>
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
#include "ui/ui_theme.h"

class DialogOnADisplay : public ::testing::Test {
protected:
    /* build: the suite's own screens, after the Confirm window. */
    static void start(const char *title, int (*build)(APP_STATE *app))
    {
        setup_error = display_attach();
        if (!setup_error.empty()) return;
        if (!al_init_font_addon() || !al_init_primitives_addon() || !al_init_image_addon() || !al_install_mouse() ||
            !al_install_keyboard()) {
            setup_error = "Allegro's add-ons did not start";
            return;
        }
        setup_error =
            display_open(title, ALLEGRO_WINDOWED, DISPLAY_MOUSE | DISPLAY_KEYBOARD, &display, &queue, &window);
        if (!setup_error.empty()) return;
        APP_OPTIONS options;
        options_defaults(&options);
        app = app_state_new(&options);
        font = al_create_builtin_font();
        if (!app || !font) {
            setup_error = "no application state or font";
            return;
        }
        app->display = display;
        app->queue = queue;
        app->gui = q_gui_new_ctx(font);
        q_gui_set_display(app->gui, display);
        q_gui_set_display_size(app->gui, 1280, 800);
        q_gui_set_event_queue(app->gui, queue);
        ui_theme_apply(app->gui, nullptr);
        if (ui_confirm_build(app) != 0 || build(app) != 0) {
            setup_error = "the dialogs were not built";
            return;
        }
        if (jobs_init(2, 1) != 0) {
            setup_error = "no job pools";
            return;
        }
        al_register_event_source(queue, jobs_event_source());
        jobs_dispatch_set_state(app);
        task_init();
        task_set_start_callback(start_task_item, app);
        task_set_removed_hook(jobs_export_close);
    }

    static void stop()
    {
        if (queue) jobs_shutdown(queue);
        task_list_clear();
        ui_browser_show_entries(nullptr, 0);
        if (app && app->gui) q_gui_destroy_ctx(&app->gui);
        app_state_free(&app);
        if (font) al_destroy_font(font);
        if (queue) al_destroy_event_queue(queue);
        if (display) al_destroy_display(display);
        font = nullptr;
        queue = nullptr;
        display = nullptr;
    }

    void SetUp() override
    {
        if (!setup_error.empty() && !display_attach().empty()) GTEST_SKIP() << setup_error;
        ASSERT_TRUE(setup_error.empty()) << setup_error;
        app->status[0] = '\0';
        ui_confirm_hide(app);
    }

    void TearDown() override
    {
        if (!app) return;
        ui_confirm_hide(app);
        task_list_clear(); /* which forgets the callbacks too */
        task_set_start_callback(start_task_item, app);
        task_set_removed_hook(jobs_export_close);
    }

    /* One frame as the program draws it. */
    static void frame()
    {
        al_set_target_backbuffer(display);
        al_clear_to_color(ui_theme_current()->colours[UI_COLOUR_BACKGROUND]);
        q_gui_draw(app->gui);
        al_flip_display();
    }

    /* Hands the queue's events on as the event loop does (job results to
     * the dispatcher, the rest to the toolkit), ticking the task list, until
     * done() holds; false after limit seconds. */
    static bool pump_until(const std::function<bool()> &done, double limit = 60)
    {
        const double deadline = al_get_time() + limit;
        ALLEGRO_EVENT ev;
        while (!done()) {
            jobs_refresh_pools();
            task_tick();
            const double left = deadline - al_get_time();
            if (left <= 0) return false;
            if (!al_wait_for_event_timed(queue, &ev, (float)(left < 0.05 ? left : 0.05))) continue;
            if (ev.type == JOB_EVENT_TYPE)
                handle_job_result(app, &ev);
            else
                q_gui_process_event(app->gui, &ev);
        }
        return true;
    }

    /* The screen position of a widget's middle. */
    static bool widget_middle(int widget, int *x, int *y)
    {
        float wx, wy, ww, wh;
        DisplayGeometry g;
        if (!q_gui_widget_screen_rect(app->gui, widget, &wx, &wy, &ww, &wh) || !display_geometry(window, &g))
            return false;
        *x = g.x + (int)(wx + ww / 2);
        *y = g.y + (int)(wy + wh / 2);
        return true;
    }

    /* Grid entries of the paths (ids 1, 2, ...), captured at the given
     * times (seconds and milliseconds, 0 unknown), every one chosen. */
    static void choose(const std::vector<std::string> &paths, const std::vector<int64_t> &ms = {},
                       int width = 0, int height = 0)
    {
        std::vector<CATALOG_ENTRY> entries(paths.size());
        for (size_t i = 0; i < paths.size(); i++) {
            memset(&entries[i], 0, sizeof entries[i]);
            entries[i].id = (int64_t)i + 1;
            snprintf(entries[i].path, sizeof entries[i].path, "%s", paths[i].c_str());
            if (i < ms.size() && ms[i] > 0) {
                entries[i].captured = ms[i] / 1000;
                entries[i].captured_ms = (int32_t)(ms[i] % 1000);
            }
            entries[i].width = width;
            entries[i].height = height;
        }
        ui_browser_show_entries(entries.data(), (int)entries.size());
        for (size_t i = 0; i < paths.size(); i++) ui_browser_choose(app, (int)i, i > 0, 0);
    }

    static std::string label(int id) { return q_gui_label_get_text(app->gui, id); }

    static inline std::string setup_error;
    static inline ALLEGRO_DISPLAY *display = nullptr;
    static inline ALLEGRO_EVENT_QUEUE *queue = nullptr;
    static inline ALLEGRO_FONT *font = nullptr;
    static inline unsigned long window = 0;
    static inline APP_STATE *app = nullptr;
};

#endif
