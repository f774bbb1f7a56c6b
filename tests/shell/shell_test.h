/* The fixture of the main window's tests on a real display: Allegro's
 * main display on the tests' Xvfb (1280 x 800), an event queue, the
 * interface font, an application state with its GUI context under the
 * default scheme, and the shell built over it once per process (the shell
 * is built once for the life of a program; each suite is a process of its
 * own). A frame is drawn as the program draws one (draw_frame). */
#ifndef VELT_SHELL_TEST_H
#define VELT_SHELL_TEST_H

#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_image.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>
#include <array>
#include <string>
#include <vector>

#include "app/app_loop.h"
#include "app/app_state.h"
#include "app/velt_jobs.h"
#include "catalog/catalog.h"
#include "app/velt_fonts.h"
#include "ui/ui_adjust.h"
#include "ui/ui_browser.h"
#include "ui/ui_compare.h"
#include "ui/ui_output.h"
#include "ui/ui_sections.h"
#include "ui/ui_crop.h"
#include "ui/ui_cull.h"
#include "ui/ui_gridmenu.h"
#include "ui/ui_import.h"
#include "ui/ui_paste.h"
#include "ui/ui_export.h"
#include "ui/ui_help.h"
#include "ui/ui_tasks.h"
#include "ui/ui_denoise_preview.h"
#include "ui/ui_hdr.h"
#include "ui/ui_models.h"
#include "ui/ui_timelapse.h"
#include "display_test.h"
#include "q_gui.h"
#include "q_gui_color.h"
#include "test_support.h"
#include "ui/ui_libs.h"
#include "ui/ui_meta.h"
#include "ui/ui_shell.h"
#include "ui/ui_shortcuts.h"
#include "ui/ui_stack.h"
#include "ui/ui_theme.h"

class ShellDisplay : public ::testing::Test {
protected:
    /* build: whether the suite's tests want the shell built; before_build,
     * when not null, runs on the state and its context first (it may take
     * another UI scale, or set setup_error). */
    static void start(bool build, void (*before_build)() = nullptr)
    {
        setup_error = display_attach();
        if (!setup_error.empty()) return;
        if (!al_init_font_addon() || !al_init_ttf_addon() || !al_init_primitives_addon() || !al_install_mouse() ||
            !al_install_keyboard()) {
            setup_error = "Allegro's add-ons did not start";
            return;
        }
        setup_error =
            display_open(nullptr, ALLEGRO_WINDOWED | ALLEGRO_OPENGL | ALLEGRO_RESIZABLE, 0, &display, &queue);
        if (!setup_error.empty()) return;
        APP_OPTIONS options;
        options_defaults(&options);
        app = app_state_new(&options);
        font = velt_font_at(VELT_FONT_BASE_PX);
        if (!app || !font) {
            setup_error = "no application state or interface font";
            return;
        }
        app->display = display;
        app->queue = queue;
        app->font = font; /* borrowed: stop() takes it back before freeing the state */
        app->gui = q_gui_new_ctx(font);
        q_gui_set_display(app->gui, display);
        q_gui_set_event_queue(app->gui, queue);
        ui_theme_apply(app->gui, nullptr);
        if (before_build) before_build();
        if (!setup_error.empty()) return;
        if (build && ui_shell_build(app) != 0) setup_error = "the shell was not built";
    }

    /* start(true, before_build) with a catalog in the test home named db
     * and the job pools (two workers) delivering to the queue; body, when
     * not null, stands in for the workers' job body. */
    static void start_with_jobs(const std::string &db, JOB_RESULT *(*body)(JOB *job) = nullptr,
                                void (*before_build)() = nullptr)
    {
        start(true, before_build);
        if (!setup_error.empty()) return;
        int code = 0;
        app->catalog = catalog_open((test_home() + "/" + db).c_str(), &code);
        if (!app->catalog) setup_error = "no catalog";
        if (body) _jobs_set_body(body);
        if (jobs_init(2, 1) != 0) setup_error = "the job pools did not start";
        al_register_event_source(queue, jobs_event_source());
        jobs_dispatch_set_state(app);
        ui_shell_layout(app);
    }

    /* Every screen the shell builds once per process forgets that it was
     * built, so that a new context can build it again. */
    static void forget_screens()
    {
        _ui_adjust_forget();
        _ui_sections_forget();
        _ui_compare_forget();
        _ui_output_forget();
        _ui_browser_forget();
        _ui_crop_forget();
        _ui_paste_forget();
        _ui_shortcuts_forget();
        _ui_libs_forget();
        _ui_meta_forget();
        _ui_export_forget();
        _ui_tasks_forget();
        _ui_hdr_forget();
        _ui_denoise_preview_forget();
        _ui_models_forget();
        _ui_timelapse_forget();
        _ui_stack_forget();
        _ui_gridmenu_forget();
        _ui_cull_forget();
        _ui_import_forget();
        _ui_help_forget();
    }

    static void stop()
    {
        if (app && app->color_picker) q_gui_color_picker_free(&app->color_picker);
        if (app && app->cursor) {
            q_gui_set_cursor(app->gui, 1, nullptr);
            al_destroy_mouse_cursor(app->cursor);
            app->cursor = nullptr;
        }
        forget_screens(); /* their widgets live in the context */
        if (app && app->gui) q_gui_destroy_ctx(&app->gui);
        if (app) app->font = nullptr;
        app_state_free(&app);
        if (font) {
            q_gui_forget_font(font);
            al_destroy_font(font);
        }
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
        al_set_target_backbuffer(display);
        app->running = 1;
    }

    /* Job results handed on as the loop does, until none came for 0.05 s
     * and no job is pending, or limit seconds went by. */
    static void settle(double limit = 20)
    {
        ALLEGRO_EVENT ev;
        const double deadline = al_get_time() + limit;
        while (al_get_time() < deadline) {
            if (al_wait_for_event_timed(queue, &ev, 0.05f)) {
                if (ev.type == JOB_EVENT_TYPE) handle_job_result(app, &ev);
                continue;
            }
            if (jobs_pending() == 0) return;
        }
    }

    /* Takes the rating off every row of the catalog: a smart collection
     * spans every folder, so a test of one rates only its own photographs
     * after this. */
    /* Removes every collection of the catalog, smart or plain, so a test
     * that counts them sees only its own. */
    static void drop_collections()
    {
        std::vector<CATALOG_COLLECTION> all(64);
        int n = 0;
        while ((n = catalog_collection_list(app->catalog, all.data(), (int)all.size())) > 0)
            for (int i = 0; i < n; i++) ASSERT_EQ(catalog_collection_delete(app->catalog, all[(size_t)i].id), 0);
        ASSERT_EQ(n, 0);
        ui_browser_load_collections(app);
    }
    static void unrate_catalog()
    {
        CATALOG_FILTER rated;
        catalog_filter_init(&rated);
        rated.min_rating = 1;
        std::vector<CATALOG_ENTRY> rows;
        auto slot = [](void *user) -> CATALOG_ENTRY * {
            auto *all = static_cast<std::vector<CATALOG_ENTRY> *>(user);
            all->emplace_back();
            return &all->back();
        };
        ASSERT_EQ(catalog_query_into(app->catalog, &rated, slot, &rows, nullptr), 0);
        for (const CATALOG_ENTRY &e : rows) ASSERT_EQ(catalog_set_rating(app->catalog, e.id, 0), 0);
    }

    /* The rectangle of a widget relative to its window. */
    static std::array<float, 4> rect(int widget)
    {
        Q_GUI_WIDGET *w = q_gui_get_widget(app->gui, widget);
        if (!w) return {-1, -1, -1, -1};
        return {w->x, w->y, w->w, w->h};
    }

    static std::array<float, 4> quad(float a, float b, float c, float d) { return {a, b, c, d}; }
    static std::array<double, 3> triple(double a, double b, double c) { return {a, b, c}; }

    static std::array<int, 3> rgb(ALLEGRO_COLOR c)
    {
        unsigned char r, g, b;
        al_unmap_rgb(c, &r, &g, &b);
        return {r, g, b};
    }

    static inline std::string setup_error;
    static inline ALLEGRO_DISPLAY *display = nullptr;
    static inline ALLEGRO_EVENT_QUEUE *queue = nullptr;
    static inline ALLEGRO_FONT *font = nullptr;
    static inline APP_STATE *app = nullptr;
};

#endif
