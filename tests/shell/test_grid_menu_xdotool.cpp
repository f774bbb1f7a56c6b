/* The grid menu driven by xdotool on the tests' X server: a real right
 * click on a thumbnail opens the menu over the grid (seen on a screenshot
 * of the screen), the pointer walks to Rating and a click on "3 stars"
 * lands in the catalog file, read back by the sqlite3 program. */
#include "shell_test.h"

#include <cstring>
#include <functional>
#include <string>

#include "app/velt_jobs.h"
#include "catalog/catalog.h"
#include "q_gui_popup.h"
#include "ui/ui_gridmenu.h"

namespace {

// Drives the menu with input from outside the program and judges the result from outside too, by
// pixels on the screen and by what sqlite3 prints. The suite shares one window, catalog and set of
// job pools, whose job body reports success at once and makes no picture. Each wait goes through
// one pump that hands events to the dispatcher, the router or the toolkit and draws a frame, so a
// click has its effect only while something pumps. Menu entries become screen points from the
// popup's own layout plus the window's position.
JOB_RESULT *grey_thumbs(JOB *job)
{
    JOB_RESULT *r = _jobs_result_new();
    if (!r) return nullptr;
    r->kind = job->kind;
    r->tag = job->tag;
    r->generation = job->generation;
    snprintf(r->text, sizeof r->text, "%s", job->path);
    r->ok = 1;
    return r;
}

class GridMenuByXdotool : public ShellDisplay {
protected:
    static void SetUpTestSuite()
    {
        start(true);
        // The steps below use app and queue unchecked, so a failed start has to end the setup
        // here.
        if (!setup_error.empty()) return;
        catalog_path = test_home() + "/catalog.db";
        int code = 0;
        app->catalog = catalog_open(catalog_path.c_str(), &code);
        if (!app->catalog) setup_error = "no catalog";
        // Set before the pools start, so that no worker can take a job with another body.
        _jobs_set_body(grey_thumbs);
        if (jobs_init(2, 1) != 0) setup_error = "the job pools did not start";
        al_register_event_source(queue, jobs_event_source());
        jobs_dispatch_set_state(app);
        // The window is looked up by this title further down, so the title has to be set and a
        // frame flipped first.
        al_set_window_title(display, "Veltrano grid menu test");
        al_register_event_source(queue, al_get_mouse_event_source());
        al_register_event_source(queue, al_get_keyboard_event_source());
        ui_shell_layout(app);
        draw_frame(app);
        al_flip_display();
        window = display_find_window("Veltrano grid menu test");
        if (!window) setup_error = "the display never showed on the X server";
    }
    static void TearDownTestSuite()
    {
        // Jobs are drained and the workers shut down before the body is taken away and stop()
        // runs, so no worker is left to call it.
        if (app && app->catalog) {
            pump([] { return jobs_pending() == 0; }, 30);
            jobs_shutdown(queue);
            _jobs_set_body(nullptr);
        }
        stop();
    }
    /* The loop's turn (results to the dispatcher, the rest to the router and
     * then the toolkit, a frame drawn) until done() or limit seconds. */
    static bool pump(const std::function<bool()> &done, double limit = 30)
    {
        const double deadline = al_get_time() + limit;
        ALLEGRO_EVENT ev;
        for (;;) {
            if (done()) return true;
            const double left = deadline - al_get_time();
            if (left <= 0) return done();
            // Waits in slices of at most 0.05 s, so done() is asked again even when no event
            // comes; with 0.02 s left it waits just those.
            if (!al_wait_for_event_timed(queue, &ev, (float)(left < 0.05 ? left : 0.05))) continue;
            if (ev.type == JOB_EVENT_TYPE)
                handle_job_result(app, &ev);
            else if (!ui_shell_handle_event(app, &ev))
                q_gui_process_event(app->gui, &ev);
            draw_frame(app);
            al_flip_display();
        }
    }
    /* The screen point of an entry of an open level. */
    static bool entry_point(int entry, int *x, int *y)
    {
        Q_GUI_POPUP *p = _ui_gridmenu_popup();
        if (!p || entry < 0) return false;
        const Q_GUI_POPUP_ENTRY &level = p->entries[p->entries[entry].parent];
        for (int i = 0; i < level.count; i++)
            if (level.children[i] == entry) {
                DisplayGeometry g;
                if (!display_geometry(window, &g)) return false;
                // An entry ends where the next one starts, or at the level's height if it is the
                // last. With tops at 4 and 28 in a level 52 high, the second entry's middle is (28
                // + 52) / 2 = 40.
                const float next = i + 1 < level.count ? level.child_y[i + 1] : level.h;
                *x = g.x + (int)(level.x + level.w / 2);
                *y = g.y + (int)(level.y + (level.child_y[i] + next) / 2);
                return true;
            }
        return false;
    }
    static inline unsigned long window = 0;
    static inline std::string catalog_path;
};

} // namespace

TEST_F(GridMenuByXdotool, ARightClickOpensTheMenuAndThreeStarsReachTheCatalog)
{
    ASSERT_TRUE(display_focus(window));
    const std::string dir = test_make_dir("xdo-grid");
    for (const char *f : {"one.jpg", "two.jpg", "three.jpg"}) test_write_file(dir + "/" + f, "x");
    ASSERT_EQ(ui_browser_open_folder(app, dir.c_str()), 3);
    // Thumbnails still coming in would change the grid between the two screenshots, and the
    // difference could be taken for the menu.
    pump([] { return jobs_pending() == 0; });
    ui_shell_layout(app);
    float cx, cy;
    ASSERT_TRUE(ui_browser_cell_centre(1, &cx, &cy));
    DisplayGeometry g;
    ASSERT_TRUE(display_geometry(window, &g));
    Screenshot before;
    ASSERT_TRUE(before.take("grid-before")) << before.error();

    ASSERT_TRUE(display_move_pointer(g.x + (int)cx, g.y + (int)cy));
    ASSERT_TRUE(display_button(3, true));
    ASSERT_TRUE(display_button(3, false));
    ASSERT_TRUE(pump([] { return ui_gridmenu_is_open(app) != 0; }, 30)) << "a right click on a cell opens the menu";
    // Copied out of the browser's path because the name is needed until the end of the test, while
    // the loop goes on running.
    const std::string name_kept = strrchr(ui_browser_cursor_path(), '/') + 1;
    const char *name = name_kept.c_str();
    EXPECT_STREQ(_ui_gridmenu_popup()->entries[0].label, name) << "titled with the frame it landed on";

    /* the menu is on the screen where the grid was */
    Screenshot shot;
    ASSERT_TRUE(shot.take("grid-menu")) << shot.error();
    const Q_GUI_POPUP_ENTRY &root = _ui_gridmenu_popup()->entries[0];
    const int mx = g.x + (int)(root.x + root.w / 2), my = g.y + (int)(root.y + root.h - 4);
    EXPECT_NE(shot.describe(mx, my), before.describe(mx, my)) << "the menu's level is drawn";

    /* Rating, then "3 stars" */
    int x, y;
    ASSERT_TRUE(entry_point(_ui_gridmenu_submenu("Rating"), &x, &y));
    ASSERT_TRUE(display_move_pointer(x, y));
    // Resting the pointer on Rating opens its level without a click; the next entry_point() needs
    // that level laid out.
    ASSERT_TRUE(pump([] {
        const Q_GUI_POPUP *p = _ui_gridmenu_popup();
        return p->entries[0].open_child == _ui_gridmenu_submenu("Rating");
    }));
    ASSERT_TRUE(entry_point(_ui_gridmenu_entry(103), &x, &y));
    ASSERT_TRUE(display_move_pointer(x, y));
    ASSERT_TRUE(display_button(1, true));
    ASSERT_TRUE(display_button(1, false));
    ASSERT_TRUE(pump([] { return ui_gridmenu_is_open(app) == 0; }));

    /* the rating reaches the catalog when the loop gets to it */
    std::string want;
    // Listed in the query's order, where "three" sorts before "two". If the click landed on
    // three.jpg, want is "one.jpg|0", "three.jpg|3", "two.jpg|0", each on its own line.
    for (const char *f : {"one.jpg", "three.jpg", "two.jpg"})
        want += std::string(f) + (strcmp(f, name) == 0 ? "|3\n" : "|0\n");
    std::string out;
    // Each turn runs sqlite3 afresh into an emptied out. The pump's result is not asserted, since
    // the comparison below also shows what was last read.
    pump([&] {
        out.clear();
        return display_run({"sqlite3", catalog_path, "SELECT name, rating FROM files ORDER BY name;"}, &out) == 0 &&
               out == want;
    });
    EXPECT_EQ(out, want) << "only the frame right clicked, " << name;
}
