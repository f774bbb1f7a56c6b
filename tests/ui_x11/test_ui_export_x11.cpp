/* Exports of real photographs from the Export dialog on a real display:
 * the dialog's Export button is pressed with xdotool, the export runs on
 * the job pools through the task list and the dispatcher while the Tasks
 * window follows it, and the files written are read back by exiftool and
 * tiffinfo. A photograph a Move task holds is refused with the Confirm
 * window's words, and its "Show the tasks" opens the Tasks window. The
 * folder button opens the system's own chooser, driven with xdotool. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <thread>

#include "app/app_state.h"
#include "app/task.h"
#include "app/velt_jobs.h"
#include "catalog/catalog.h"
#include "display_test.h"
#include "q_clipboard.h"
#include "q_gui.h"
#include "test_support.h"
#include "ui/ui_browser.h"
#include "ui/ui_confirm.h"
#include "ui/ui_export.h"
#include "ui/ui_tasks.h"
#include "ui/ui_theme.h"

namespace {

const std::string S40 = std::string(VELT_SHARED_DATA_DIR) + "/raw/canon-powershot-s40.crw";
const std::string G2 = std::string(VELT_SHARED_DATA_DIR) + "/raw/canon-powershot-g2-colorchecker.crw";

// The suite shares one display, queue, toolkit context, application state and pair of job pools,
// all held in static members and built once. SetUp empties the task list and TearDown hides the
// windows, but the dialog's fields and choices carry over from one test to the next. No loop runs
// in the background: things move only while a test calls turn() or turn_until().
class ExportOnADisplay : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // An empty string means success here. A failure is kept in setup_error, and the early
        // return leaves the remaining members null, which TearDownTestSuite allows for. SetUp then
        // decides whether to skip or fail.
        setup_error = display_attach();
        if (!setup_error.empty()) return;
        if (!al_init_font_addon() || !al_init_primitives_addon() || !al_install_mouse() || !al_install_keyboard()) {
            setup_error = "Allegro's add-ons did not start";
            return;
        }
        setup_error = display_open("Veltrano export test", ALLEGRO_WINDOWED, DISPLAY_MOUSE | DISPLAY_KEYBOARD, &display,
                                   &queue, &window);
        if (!setup_error.empty()) return;
        APP_OPTIONS options;
        options_defaults(&options);
        app = app_state_new(&options);
        font = al_create_builtin_font();
        app->display = display;
        app->queue = queue;
        app->gui = q_gui_new_ctx(font);
        q_gui_set_display(app->gui, display);
        q_gui_set_display_size(app->gui, 1280, 800);
        q_gui_set_event_queue(app->gui, queue);
        ui_theme_apply(app->gui, nullptr);
        if (ui_confirm_build(app) != 0 || ui_tasks_build(app) != 0 || ui_export_build(app) != 0 ||
            jobs_init(2, 1) != 0) {
            setup_error = "the windows or the job pools could not be made";
            return;
        }
        // Without this registration turn() would never receive a JOB_EVENT_TYPE event, and the
        // results of the pools would not reach handle_job_result.
        al_register_event_source(queue, jobs_event_source());
        jobs_dispatch_set_state(app);
    }
    // Taken down in reverse order of dependence: tasks and pools go while app and the queue they
    // use still exist, and the font goes after the toolkit context that was created with it. The
    // null checks cover a setup that stopped early.
    static void TearDownTestSuite()
    {
        if (app) {
            task_list_clear();
            jobs_shutdown(queue);
            ui_browser_show_entries(nullptr, 0);
            _ui_export_forget();
            _ui_tasks_forget();
            q_gui_destroy_ctx(&app->gui);
            app_state_free(&app);
        }
        if (font) al_destroy_font(font);
        if (queue) al_destroy_event_queue(queue);
        if (display) al_destroy_display(display);
        font = nullptr;
        queue = nullptr;
        display = nullptr;
    }
    void SetUp() override
    {
        // Skips only when the setup failed and a display still cannot be attached. If a display
        // answers, the failure lies elsewhere, for example in the add-ons or the pools, and the
        // assertion below reports it as a real failure.
        if (!setup_error.empty() && !display_attach().empty()) GTEST_SKIP() << setup_error;
        ASSERT_TRUE(setup_error.empty()) << setup_error;
        task_list_clear();
        task_set_start_callback(start_task_item, app);
        task_set_removed_hook(jobs_export_close);
    }
    void TearDown() override
    {
        // click() presses and releases in two steps, so a test that fails between them could leave
        // the button held down on the real display for whatever runs next.
        if (HasFailure()) display_run({"/usr/bin/xdotool", "mouseup", "1"});
        ui_confirm_hide(app);
        ui_tasks_hide(app);
        ui_export_hide(app);
    }

    static void frame()
    {
        al_set_target_backbuffer(display);
        al_clear_to_color(ui_theme_current()->colours[UI_COLOUR_BACKGROUND]);
        q_gui_draw(app->gui);
        al_flip_display();
    }
    /* One turn of the event loop: the task list and the pools, then the
     * events waiting (results to the dispatcher, the rest to the toolkit),
     * then the export's tick and a frame. */
    static void turn(double wait)
    {
        // The order lets one turn carry work forward: tasks and pools are served first, finished
        // jobs are handled next, and the export's tick and the frame then see what those results
        // changed.
        task_tick();
        jobs_refresh_pools();
        ALLEGRO_EVENT ev;
        // Only the first event is waited for. The inner loop then drains whatever else is queued
        // without waiting, so a burst of events is handled before the next frame.
        if (al_wait_for_event_timed(queue, &ev, (float)wait)) {
            do {
                if (ev.type == JOB_EVENT_TYPE)
                    handle_job_result(app, &ev);
                else
                    q_gui_process_event(app->gui, &ev);
            } while (al_get_next_event(queue, &ev));
        }
        ui_export_tick(app);
        frame();
    }
    // Runs the loop until done() holds or limit seconds pass. The condition is tested after each
    // turn, so at least one turn runs even if it already holds. The deadline is checked only
    // between turns: a turn that blocks, as with the system's chooser, is not cut short.
    static bool turn_until(const std::function<bool()> &done, double limit)
    {
        const double deadline = al_get_time() + limit;
        while (al_get_time() < deadline) {
            turn(0.05);
            if (done()) return true;
        }
        return false;
    }
    /* A real click with xdotool at the middle of a widget. */
    static bool click(int widget)
    {
        float x, y, w, h;
        DisplayGeometry g;
        if (!q_gui_widget_screen_rect(app->gui, widget, &x, &y, &w, &h) || !display_geometry(window, &g))
            return false;
        frame();
        // The widget's rectangle is relative to the window, so the window's place on the screen is
        // added: a window at 100 with a widget at 20, 50 wide, is clicked at 100 + 45 = 145. True
        // means only that the clicks were sent. They wait in the queue, and the widget reacts in a
        // later turn, so callers follow with turn_until().
        return display_move_pointer(g.x + (int)(x + w / 2), g.y + (int)(y + h / 2)) && display_button(1, true) &&
               display_button(1, false);
    }
    static std::string label(int id)
    {
        const char *t = q_gui_label_get_text(app->gui, id);
        return t ? t : "";
    }
    static std::string bar_text(int row)
    {
        Q_GUI_WIDGET *w = q_gui_get_widget(app->gui, ui_tasks_widget("bar", row));
        return w ? ((Q_GUI_PROGRESSBAR_DATA *)w->data)->text : "";
    }
    /* A copy of a real photograph in folder; the grid shows the copies. */
    static std::string copy_into(const std::string &folder, const std::string &source, const char *name)
    {
        const std::string to = folder + "/" + name;
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(test_write_file(to, test_read_file(source))) << source;
        return to;
    }
    static void show(const std::vector<std::string> &paths)
    {
        std::vector<CATALOG_ENTRY> entries(paths.size());
        for (size_t i = 0; i < paths.size(); i++) {
            memset(&entries[i], 0, sizeof entries[i]);
            entries[i].id = (int64_t)i + 1;
            snprintf(entries[i].path, sizeof entries[i].path, "%s", paths[i].c_str());
        }
        ASSERT_EQ(ui_browser_show_entries(entries.data(), (int)entries.size()), 0);
        // The third argument is 0 for the first photograph and 1 for the rest, so the first begins
        // the selection and the others join it. All the paths end up chosen for export.
        for (int i = 0; i < (int)paths.size(); i++) ui_browser_choose(app, i, i > 0, 0);
    }
    static std::string tool(const std::vector<std::string> &argv)
    {
        std::string out, err;
        const int rc = display_run(argv, &out, &err, 60);
        EXPECT_EQ(rc, 0) << argv[0] << ": " << err;
        return out;
    }
    static void pick(const char *name, int index)
    {
        q_gui_combobox_set_selected(app->gui, ui_export_widget(name), index);
        auto *d = (Q_GUI_COMBOBOX_DATA *)q_gui_get_widget(app->gui, ui_export_widget(name))->data;
        // The selection is set from code, so the handler is called here by hand to let the dialog
        // react to the choice.
        if (d->on_select) d->on_select(ui_export_widget(name), index, d->user);
    }

    static inline std::string setup_error;
    static inline ALLEGRO_DISPLAY *display = nullptr;
    static inline ALLEGRO_EVENT_QUEUE *queue = nullptr;
    static inline unsigned long window = 0;
    static inline APP_STATE *app = nullptr;
    static inline ALLEGRO_FONT *font = nullptr;
};

} // namespace

TEST_F(ExportOnADisplay, TheDialogsExportButtonWritesRealPhotographsThatOtherToolsRead)
{
    const std::string shoot = test_make_dir("export-shoot");
    const std::string out = test_make_dir("export-shoot/out");
    show({copy_into(shoot, S40, "s40.crw"), copy_into(shoot, G2, "g2.crw")});
    ui_export_toggle(app);
    ASSERT_TRUE(ui_export_is_open(app));
    pick("format", EXPORT_FORMAT_JPEG);
    pick("colours", 0);
    q_gui_textarea_set_text(app->gui, ui_export_folder_field(), out.c_str());
    frame();
    ASSERT_TRUE(click(ui_export_button()));
    // The dialog closing is the sign that the click arrived and the export was accepted; only then
    // does ui_export_last_task() name the new task.
    ASSERT_TRUE(turn_until([] { return !ui_export_is_open(app); }, 60)) << "the click never reached Export";
    const int task = ui_export_last_task();
    ASSERT_GT(task, 0);
    ui_tasks_show(app);
    ASSERT_EQ(ui_tasks_row_task(0), task);
    EXPECT_EQ(label(ui_tasks_widget("title", 0)), "Export: JPEG into out");

    std::string seen_running;
    ASSERT_TRUE(turn_until(
        [&] {
            TASK_INFO t;
            if (task_info(task, &t) != 0) return true;
            // Keeps the first non-empty bar text seen while a job is in flight, as proof that the
            // window followed the export and did not only show its end. A stopped or vanished task
            // also ends the wait, so the checks below report it at once instead of after 240
            // seconds.
            if (seen_running.empty() && t.state == TASK_RUNNING && t.in_flight > 0) seen_running = bar_text(0);
            return t.state == TASK_FINISHED || t.state == TASK_STOPPED;
        },
        240))
        << "the export did not end";
    // The wait ends as soon as the task's state changes, when the window may still show the state
    // before it.
    ui_tasks_refresh(app);
    EXPECT_NE(seen_running.find(" of 2"), std::string::npos) << "the Tasks window showed no progress: " << seen_running;
    EXPECT_EQ(label(ui_tasks_widget("state", 0)), "Finished");
    EXPECT_EQ(bar_text(0), "2 of 2");
    EXPECT_EQ(label(ui_tasks_widget("summary", -1)), "1 task, all finished");
    EXPECT_STREQ(ui_export_report(), "JPEG into out: exported 2 files");
    EXPECT_STREQ(_ui_export_status(), "JPEG into out: exported 2 files");

    const std::vector<std::string> written = test_list_dir(out);
    ASSERT_EQ(written.size(), 2u) << testing::PrintToString(written);
    // The listing is in name order, not in the order the photographs were chosen, so g2 comes
    // first.
    EXPECT_EQ(written[0], "g2.jpg");
    EXPECT_EQ(written[1], "s40.jpg");
    // With -s three times exiftool prints bare values, one to a line, and nothing for a tag that
    // is absent. Two lines therefore prove that there is no profile description.
    const std::string facts = tool({"/usr/bin/exiftool", "-s", "-s", "-s", "-FileType", "-ImageSize",
                                    "-ProfileDescription", out + "/s40.jpg"});
    EXPECT_EQ(facts, "JPEG\n2312x1720\n") << "full size, sRGB carries no profile";

    /* the G2 again as a 16-bit TIFF in Adobe RGB, at most 800 pixels long */
    ui_browser_choose_version(app, ui_browser_item_path(1), 0);
    ui_export_toggle(app);
    pick("format", EXPORT_FORMAT_TIFF);
    pick("bits", 1);
    pick("colours", 1);
    pick("resize", 1);
    q_gui_textarea_set_text(app->gui, ui_export_widget("size"), "800");
    frame();
    ASSERT_TRUE(click(ui_export_button()));
    ASSERT_TRUE(turn_until([] { return !ui_export_is_open(app); }, 60));
    const int tiff_task = ui_export_last_task();
    ASSERT_TRUE(turn_until(
        [&] {
            TASK_INFO t;
            return task_info(tiff_task, &t) != 0 || t.state == TASK_FINISHED || t.state == TASK_STOPPED;
        },
        240));
    EXPECT_STREQ(ui_export_report(), "TIFF into out: exported 1 file");
    const std::string info = tool({"/usr/bin/tiffinfo", out + "/g2.tif"});
    int width = 0, length = 0;
    const size_t at = info.find("Image Width: ");
    ASSERT_NE(at, std::string::npos) << info;
    // A space in the format matches any run of white space, so the gap tiffinfo prints between the
    // two values does not matter. The result 2 means both numbers were read.
    ASSERT_EQ(sscanf(info.c_str() + at, "Image Width: %d Image Length: %d", &width, &length), 2) << info;
    EXPECT_LE(width, 800) << "the long edge asked for";
    EXPECT_GT(width, 600);
    // Scaling 2312x1720 to a long edge of 800 gives a height of about 595, and 800 / 595 = 1.3445
    // against 1.3442. The tolerance of 0.01 leaves room for rounding by a few pixels but not for a
    // distorted picture.
    EXPECT_NEAR((double)width / length, 2312.0 / 1720.0, 0.01) << info;
    EXPECT_NE(info.find("Bits/Sample: 16"), std::string::npos) << info;
    EXPECT_EQ(tool({"/usr/bin/exiftool", "-s", "-s", "-s", "-ProfileDescription", out + "/g2.tif"}),
              "Adobe RGB (1998)\n");
    // The dialog is shared by the suite, so the choices are put back for the tests that follow.
    pick("bits", 0);
    pick("colours", 0);
    pick("resize", 0);
    pick("format", EXPORT_FORMAT_JPEG);
}

TEST_F(ExportOnADisplay, APhotographAMoveHoldsIsRefusedInTheConfirmWindow)
{
    const std::string shoot = test_make_dir("export-held");
    const std::string photo = copy_into(shoot, S40, "held.crw");
    show({photo});
    const int move = task_create(TASK_MOVE, "archive");
    ASSERT_EQ(task_add_file(move, photo.c_str(), nullptr), 0);
    task_start(move);
    // No turn() runs between start and pause, so the loop has not ticked the task. Paused, it
    // still counts the photograph as needed, which is what the export must run into.
    task_pause(move);
    ui_export_toggle(app);
    frame();
    ASSERT_TRUE(click(ui_export_button()));
    ASSERT_TRUE(turn_until([] { return ui_confirm_is_open(app); }, 60)) << "no refusal came";
    EXPECT_STREQ(app->status, "Export cancelled");
    EXPECT_EQ(label(ui_confirm_line_label(0)), "Export cancelled");
    EXPECT_EQ(label(ui_confirm_line_label(1)),
              "Move \"archive\" (Paused) still needs 1 of these photograph. Nothing was done.");
    // SetUp emptied the list, so the one task left is the Move itself.
    EXPECT_EQ(task_count(), 1) << "no export task was made";
    EXPECT_EQ(q_gui_button_get_label(app->gui, ui_confirm_second_button()), std::string("Show the tasks"));
    ASSERT_TRUE(click(ui_confirm_second_button()));
    ASSERT_TRUE(turn_until([] { return ui_tasks_is_open(app); }, 60)) << "Show the tasks did not open the window";
    EXPECT_EQ(ui_tasks_row_task(0), move);
    EXPECT_EQ(label(ui_tasks_widget("state", 0)), "Paused");
}

TEST_F(ExportOnADisplay, TheFolderButtonTakesAFolderTypedIntoTheSystemsChooser)
{
    const std::string shoot = test_make_dir("export-chooser");
    const std::string picked = test_make_dir("export-chooser/picked");
    show({copy_into(shoot, S40, "s40.crw")});
    ui_export_toggle(app);
    ASSERT_TRUE(ui_export_is_open(app));
    // Starting from an empty field, the path can only appear there if the chooser handed it over.
    q_gui_textarea_set_text(app->gui, ui_export_folder_field(), "");
    frame();

    /* the chooser blocks the loop that opened it, so another thread types
     * into it: the location (Ctrl+L), the folder's path, Return. The path
     * is pasted (Ctrl+V) in one piece: typed key by key, the entry's
     * completion of a name can land after the rest of the name was typed,
     * and the name comes out twice. On a busy machine keys can come before
     * the chooser takes them: until it closes the typist tries again (a
     * Return also closes a message the chooser put up), and in the end
     * cancels it, so the test fails instead of waiting for ever. */
    ASSERT_EQ(q_clipboard_set(0, picked.c_str()), 0);
    // Both variables are written by the typist and read here only after join(), which orders the
    // accesses, so they need no lock. A chooser of 0 means no such window was found.
    unsigned long chooser = 0;
    bool gave_up = false;
    std::thread typist([&] {
        chooser = display_find_window("Export to", 60);
        if (!chooser) return;
        for (int attempt = 0; attempt < 8; attempt++) {
            display_focus(chooser);
            display_key("ctrl+l");
            // Selects whatever an earlier attempt left in the entry, so that the paste replaces it
            // instead of adding to it.
            display_key("ctrl+a");
            display_key("ctrl+v");
            display_key("Return");
            if (display_wait_destroyed(chooser, 15)) return;
        }
        gave_up = true;
        // The wait is tested before each Escape, so no key is sent once the window has gone. The
        // typist's waits add up to at most 60 + 8 × 15 + 8 × 5 = 220, under the 300 given to
        // turn_until().
        for (int attempt = 0; attempt < 8 && !display_wait_destroyed(chooser, 5); attempt++) {
            display_focus(chooser);
            display_key("Escape");
        }
    });
    // The typist must already be running: the chooser opens inside a turn of turn_until() and
    // holds this thread until it closes. The result is only stored for now, because a failed
    // assertion would leave the test before the join.
    const bool clicked = click(ui_export_widget("browse"));
    const bool taken = turn_until(
        [&] {
            const char *t = q_gui_textarea_get_text(app->gui, ui_export_folder_field());
            return t && picked == t;
        },
        300);
    // Joined before any fatal assertion, since destroying a std::thread that is still joinable
    // ends the whole program.
    typist.join();
    ASSERT_TRUE(clicked);
    EXPECT_FALSE(gave_up) << "the chooser did not take the path";
    EXPECT_NE(chooser, 0ul) << "no chooser called \"Export to\" came up";
    EXPECT_TRUE(taken) << "the folder field reads \"" << q_gui_textarea_get_text(app->gui, ui_export_folder_field())
                       << "\"";
    EXPECT_TRUE(display_wait_destroyed(chooser, 60)) << "the chooser stayed open";
}
