/* The browser's file operations in the built main window on the tests' X
 * server, with the real job workers: deleting to the trash and for good,
 * where the cursor lands, removing and making folders with their guards,
 * virtual copies, capture-time shifts, info copied onto other photographs,
 * back ups and moves started from the grid, and the questions before a
 * contact sheet or gallery replaces a file, the contact sheet's as the
 * screen shows it at UI scale 1 and at 1.5 (Xft.dpi 144). Files are small
 * text files named like photographs; the trash is the one under the tests'
 * own XDG_DATA_HOME. */
#include "shell_test.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sqlite3.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "app/task.h"
#include "app/velt_jobs.h"
#include "app/velt_paths.h"
#include "catalog/catalog.h"
#include "edit/edit_params.h"
#include "meta/meta.h"
#include "platform/platform.h"
#include "q_log.h"
#include "selftest/selftest.h"
#include "sidecar/sidecar.h"
#include "shell_dpi.h"
#include "ui/ui_browser.h"
#include "ui/ui_confirm.h"


namespace {

namespace fs = std::filesystem;

// Fixture of these tests: one app, catalog, job queue and X window are built once and shared by
// the whole suite, so whatever a test leaves in the catalog, the trash or the grid is there for
// the next one. SetUp() and TearDown() put back settings, questions, status and tasks, but not
// files or rows. That is why tests work in folders of their own name and, where the name in the
// trash matters, use file names that no other test deletes.
class BrowserFiles : public ShellDisplay {
protected:
    // start_with_jobs() has to come first, because the start callback is given the app it makes.
    // With the callback set, task_tick() hands queued items to start_task_item, which is how back
    // ups and moves run here; the removed hook lets jobs_export_close act when a finished task is
    // dropped.
    static void SetUpTestSuite()
    {
        start_with_jobs("catalog.db");
        task_set_start_callback(start_task_item, app);
        task_set_removed_hook(jobs_export_close);
        ui_shell_layout(app);
    }
    static void TearDownTestSuite()
    {
        // When starting failed there may be no app or catalog, and so no workers to wait for.
        // Otherwise settle() handles the results still on their way before the job system is shut
        // down. The two callbacks are taken back before stop(), so the task list no longer holds
        // the app pointer when it runs.
        if (app && app->catalog) {
            settle(5);
            jobs_shutdown(queue);
        }
        task_set_start_callback(nullptr, nullptr);
        task_set_removed_hook(nullptr);
        stop();
    }
    // The base class may skip the test or fail it when there is no usable display; app must not be
    // touched then, hence the early return. After it each test begins with deletes going to the
    // trash, full folders refused, no question up and an empty status line, whatever the test
    // before it switched on.
    void SetUp() override
    {
        ShellDisplay::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        app->settings.delete_permanently = 0;
        app->settings.delete_full_folders = 0;
        app->settings.cache_prefill = 0;
        ui_confirm_hide(app);
        app_state_set_status(app, nullptr);
    }
    void TearDown() override
    {
        // The order matters: tasks are told to stop, settle() lets the items already with a worker
        // come to their end, and only then does task_remove_finished() drop them. The tick after
        // it lets the browser see that its runs are over, so no run of this test takes up a place
        // in the next.
        for (int i = 0; i < task_count(); i++) {
            TASK_INFO info;
            if (task_info_at(i, &info) == 0) task_stop(info.id);
        }
        settle(5);
        task_remove_finished();
        ui_browser_tick(app);
        ui_confirm_hide(app);
    }
    /* Job results and task turns as the loop does them, until done() or
     * limit seconds. */
    static void settle(double limit, const std::function<bool()> &done = nullptr)
    {
        // Reaching the limit is not reported: settle() returns in the same way as when done()
        // holds, and the checks that follow it in the test are what fail.
        ALLEGRO_EVENT ev;
        const double deadline = al_get_time() + limit;
        while (al_get_time() < deadline) {
            task_tick();
            // An event is handled and the loop goes round again without testing for the end, so
            // results already in the queue are taken in before the browser ticks and before done()
            // is asked. An empty queue costs at most 0.02 seconds a turn, which keeps the wait
            // from spinning.
            if (al_wait_for_event_timed(queue, &ev, 0.02f)) {
                if (ev.type == JOB_EVENT_TYPE) handle_job_result(app, &ev);
                continue;
            }
            ui_browser_tick(app);
            // Without a done() the wait ends once no job is pending. That is enough for index
            // reads, but not for a task of many files, which may have nothing pending between two
            // items; tests that wait for a back up or a move pass a done() that looks at the run
            // itself.
            if (done ? done() : jobs_pending() == 0) return;
        }
    }
    /* A folder of files holding their own names, opened in the browser. */
    static std::string open_folder(const std::string &name, const std::vector<std::string> &files)
    {
        // Each file holds its own name as its text, so a test can read a file in the trash or at a
        // destination and tell which photograph it is, not just that something is there. The count
        // is compared with at least, since the folder may hold more photographs than were listed.
        const std::string dir = test_make_dir(name);
        for (const std::string &f : files) test_write_file(dir + "/" + f, f);
        EXPECT_GE(ui_browser_open_folder(app, dir.c_str()), (int)files.size());
        settle(20); /* the index reads write the catalog rows on a worker */
        return dir;
    }
    // The grid as text, in grid order: a photograph is its file name and a virtual copy has its
    // version after a hash, so copy 1 of b.jpg reads "b.jpg#1". Comparing the whole list checks
    // contents, order and the absence of leftovers at once.
    static std::vector<std::string> names()
    {
        std::vector<std::string> out;
        for (int i = 0; i < ui_browser_count(); i++) {
            std::string p = ui_browser_item_path(i);
            CATALOG_ENTRY e;
            ui_browser_entry_at(i, &e);
            out.push_back(p.substr(p.rfind('/') + 1) + (e.version ? "#" + std::to_string(e.version) : ""));
        }
        return out;
    }
    // Version 0 is the photograph itself, higher numbers are its virtual copies. The result is -1
    // when the grid has no such cell. Indices go stale as soon as something is deleted, moved or
    // read again, so tests look them up right before use.
    static int index_of(const std::string &name, int version = 0)
    {
        for (int i = 0; i < ui_browser_count(); i++) {
            CATALOG_ENTRY e;
            if (ui_browser_entry_at(i, &e) && e.name == name && e.version == version) return i;
        }
        return -1;
    }
    // The cell under the cursor in the same form as names() gives, "d.jpg" or "d.jpg#1", and an
    // empty string when the cursor stands on nothing. The cursor and the chosen cells are
    // separate: a cell can have the cursor without being chosen.
    static std::string cursor_name()
    {
        const char *p = ui_browser_cursor_path();
        if (!p) return "";
        std::string n = platform_basename(p);
        return n + (ui_browser_cursor_version() ? "#" + std::to_string(ui_browser_cursor_version()) : "");
    }
    // Text of one of the question's labels: 0 is the question itself, 1 the wrapped explanation
    // under it.
    static std::string line(int which) { return q_gui_label_get_text(app->gui, ui_confirm_line_label(which)); }
    static std::string ok_label() { return q_gui_button_get_label(app->gui, ui_confirm_ok_button()); }
    // The path is fixed and does not follow the environment, so a test that points XDG_DATA_HOME
    // elsewhere for a while still looks into the usual trash with it.
    static std::string trash() { return test_home() + "/.local/share/Trash"; }
    // Gives 0 when the catalog has no row for the path, as id keeps its starting value; the tests
    // read 0 as "not in the catalog". The id found is the photograph's own; a virtual copy's comes
    // from catalog_version_id().
    static int64_t row_of(const std::string &path)
    {
        int64_t id = 0;
        catalog_file_id(app->catalog, path.c_str(), &id);
        return id;
    }
    // The entry starts zeroed and a failed lookup is not reported, so a field expected to be 0
    // says little by itself about whether the row exists. Where that matters a test asks row_of()
    // too.
    static CATALOG_ENTRY row(const std::string &path)
    {
        CATALOG_ENTRY e{};
        catalog_get(app->catalog, row_of(path), &e);
        return e;
    }
    // The first index is a plain click, which drops the earlier choice; the others are added to it
    // with the third argument set, which toggles. The cursor ends on the last index given. An
    // index listed twice would be switched off again.
    static void choose(std::initializer_list<int> indices)
    {
        bool first = true;
        for (int i : indices) {
            ui_browser_choose(app, i, first ? 0 : 1, 0);
            first = false;
        }
    }
    /* The question's confirm button pressed with the mouse. */
    static void press_confirm()
    {
        // The frame is drawn first so that the question has been laid out and its button has a
        // place to click on. A failed ASSERT leaves only this helper, not the test that called it.
        draw_frame(app);
        ASSERT_EQ(selftest_click_at(app, ui_confirm_ok_button(), 0.5f), 1);
    }
    // Returns -1 when the version has no row or it cannot be read, which keeps a lost row apart
    // from a photograph with no stars, whose rating is 0.
    static int rating_of(const std::string &path, int version)
    {
        int64_t id = 0;
        CATALOG_ENTRY e{};
        if (catalog_version_id(app->catalog, path.c_str(), version, &id) != 0 || catalog_get(app->catalog, id, &e) != 0)
            return -1;
        return e.rating;
    }
    // Toggles off whatever is chosen, one cell at a time, and the toggle takes the cursor along.
    // After a plain click on one cell this leaves the cursor on that cell with nothing chosen,
    // which is how the tests reach the case where an action falls back to the cursor.
    static void choose_none()
    {
        for (int i = 0; i < ui_browser_count(); i++)
            if (ui_browser_is_chosen(i)) ui_browser_choose(app, i, 1, 0);
    }

    /* The question up now as the screen shows it: the labels of Cancel
     * and of the confirm button stand on one baseline (within a pixel),
     * each whole inside its button (its ink as tall as its glyphs, clear
     * of the border with a free row over and under it), and the wrapped
     * second line has no scrollbar beside it. */
    static void expect_question_drawn_whole(const std::string &shot_name)
    {
        // The flip puts the frame just drawn on the screen, from which the picture is taken;
        // without it the picture could show the frame before.
        draw_frame(app);
        al_flip_display();
        Screenshot shot;
        ASSERT_TRUE(shot.take(shot_name)) << shot.error();
        const ALLEGRO_FONT *f = app->gui->default_font;
        ASSERT_NE(f, nullptr);
        // What was measured of one button: its rectangle on the screen, the rows its label's ink
        // covers, and where the font says the glyphs of that text begin and how tall they are. A
        // top of -1 means no ink was found.
        struct Drawn {
            float x, y, w, h;
            int top = -1, bottom = -1; /* the ink's first and last rows */
            int glyph_y = 0, glyph_h = 0;
        };
        /* text is light grey; no border, ring or fill is as light */
        const auto light = [&](int x, int y) {
            // All three channels have to reach 150, so a strong colour does not pass for text: a
            // blue of 90, 160, 255 has a least channel of 90 and is left out, a grey of 200, 200,
            // 200 counts.
            const std::array<int, 3> p = shot.pixel(x, y);
            return std::min({p[0], p[1], p[2]}) >= 150;
        };
        Drawn drawn[2];
        const int buttons[2] = {ui_confirm_cancel_button(), ui_confirm_ok_button()};
        for (int i = 0; i < 2; i++) {
            Drawn &d = drawn[i];
            ASSERT_EQ(q_gui_widget_screen_rect(app->gui, buttons[i], &d.x, &d.y, &d.w, &d.h), 1);
            int bx, bw;
            // The offset and height of these very letters, not of the font's line: the two labels
            // have different letters, so their ink may rightly begin on different rows.
            al_get_text_dimensions(f, q_gui_button_get_label(app->gui, buttons[i]), &bx, &d.glyph_y, &bw, &d.glyph_h);
            // The rows searched reach 4 above and 4 below the button, so a label that spills over
            // is measured where it really is and fails the checks below. Three columns at either
            // side are left out to keep the border's uprights away. One light pixel settles a row:
            // the first such row becomes top, the last one bottom.
            for (int y = (int)d.y - 4; y < (int)(d.y + d.h) + 4; y++)
                for (int x = (int)d.x + 3; x < (int)(d.x + d.w) - 3; x++)
                    if (light(x, y)) {
                        if (d.top < 0) d.top = y;
                        d.bottom = y;
                        break;
                    }
        }
        for (int i = 0; i < 2; i++) {
            const Drawn &d = drawn[i];
            SCOPED_TRACE(q_gui_button_get_label(app->gui, buttons[i]));
            // With no ink at all the comparisons below would work on -1, so this one ends the
            // helper.
            ASSERT_GE(d.top, 0) << "no label in the button: " << shot.path();
            // For a button at y 100 and 24 high the rows are 100 to 123. The border has 100 and
            // 123, one row inside each stays free, so the ink may run from 102 to 121, which is
            // what the two bounds come to.
            EXPECT_GE(d.top, (int)d.y + 2) << "the label's top row is cut by the button at " << d.y << ": "
                                           << shot.path();
            EXPECT_LE(d.bottom, (int)(d.y + d.h) - 3) << shot.path();
            // The first and last rows are counted in, hence the + 1. One row less than the glyphs'
            // height is let through, for an edge row drawn too faint to count as light.
            EXPECT_GE(d.bottom - d.top + 1, d.glyph_h - 1) << "the label is cut short: " << shot.path();
        }
        /* where each label was drawn from: its ink's top less its glyphs' offset */
        EXPECT_NEAR(drawn[0].top - drawn[0].glyph_y, drawn[1].top - drawn[1].glyph_y, 1)
            << "Cancel's label from row " << drawn[0].top << ", the confirm button's from " << drawn[1].top << ": "
            << shot.path();

        /* the second line: two rows or more, and no scrollbar's thumb (a
         * mid grey run down a column longer than a line of text) at its
         * right edge */
        float lx, ly, lw, lh;
        // The scrollbar check only means something when the text has wrapped, so the label's
        // height is first held to at least two lines of the font.
        ASSERT_EQ(q_gui_widget_screen_rect(app->gui, ui_confirm_line_label(1), &lx, &ly, &lw, &lh), 1);
        const int line_h = al_get_font_line_height(f);
        EXPECT_GE(lh, 2.0f * (float)line_h) << "the question's second line is one row";
        int longest = 0;
        // Just the strip at the right edge where a scrollbar would stand is searched, as wide as
        // the style makes one. The longest unbroken run in any of its columns is kept.
        for (int x = (int)(lx + lw - app->gui->style.scrollbar_size); x < (int)(lx + lw); x++) {
            int run = 0;
            for (int y = (int)ly; y < (int)(ly + lh); y++) {
                const std::array<int, 3> p = shot.pixel(x, y);
                // Grey from 90 to 135 in all three channels: darker than text, which counts from
                // 150, and lighter than the ground. The smooth edges of letters can fall in this
                // band too, but such a run ends within a line of text, so only a run as long as a
                // line is taken for a scrollbar.
                const bool thumb = std::min({p[0], p[1], p[2]}) >= 90 && std::max({p[0], p[1], p[2]}) <= 135;
                run = thumb ? run + 1 : 0;
                longest = std::max(longest, run);
            }
        }
        EXPECT_LT(longest, line_h) << "a scrollbar beside the question's second line: " << shot.path();
    }
};

// ---- deleting ----

TEST_F(BrowserFiles, DeleteQuestionsSayWhatGoesAndWhere)
{
    open_folder("ask shoot", {"a.jpg", "b.jpg", "c.jpg"});
    // The copy is written into the sidecar on disk, which the grid knows nothing of until the
    // folder is opened again. The grid is then a.jpg at 0, b.jpg at 1, its copy at 2 and c.jpg at
    // 3; the indices in the table below rest on that, so it is asserted before they are used.
    ASSERT_GT(sidecar_version_duplicate((test_home() + "/ask shoot/b.jpg").c_str(), 0, NULL), 0);
    ui_browser_open_folder(app, (test_home() + "/ask shoot").c_str());
    ASSERT_EQ(names(), (std::vector<std::string>{"a.jpg", "b.jpg", "b.jpg#1", "c.jpg"}));
    // One row is a choice, or a cursor with nothing chosen, and the words expected for it. The
    // counting rule: photographs are counted, and a copy is counted apart whether or not it was
    // chosen itself. Choosing 0, 1 and 3 or all four cells thus asks the same thing, 3 photographs
    // and 1 copy. Only a choice without any photograph asks to remove copies alone.
    struct Case {
        std::vector<int> chosen; /* empty: nothing chosen, the cursor on cursor */
        int cursor, permanently;
        const char *first, *second, *label;
    } const cases[] = {
        {{0, 1, 3}, 0, 0, "Delete 3 photographs?",
         "From ask shoot. The files go to the trash, with their edits; 1 virtual copy goes with them.", "Delete"},
        /* photographs and copies all chosen: the photographs are counted, their copies go with them */
        {{0, 1, 2, 3}, 0, 0, "Delete 3 photographs?",
         "From ask shoot. The files go to the trash, with their edits; 1 virtual copy goes with them.", "Delete"},
        {{1, 2}, 1, 0, "Delete b.jpg?",
         "From ask shoot. The file goes to the trash, with its edits; 1 virtual copy goes with it.", "Delete"},
        {{0, 2}, 0, 0, "Delete a.jpg?",
         "From ask shoot. The file goes to the trash, with its edits; 1 virtual copy of another photograph goes "
         "too.",
         "Delete"},
        {{1}, 1, 0, "Delete b.jpg?",
         "From ask shoot. The file goes to the trash, with its edits; 1 virtual copy goes with it.", "Delete"},
        {{0}, 0, 0, "Delete a.jpg?", "From ask shoot. The file goes to the trash, with its edits.", "Delete"},
        {{}, 3, 1, "Delete c.jpg?", "From ask shoot. The file goes for good, with its edits.", "Delete"},
        {{2}, 2, 0, "Remove copy 1 of b.jpg?",
         "Only this version of the edit goes. The photograph and its other versions stay.", "Remove"},
        {{}, 2, 0, "Remove copy 1 of b.jpg?",
         "Only this version of the edit goes. The photograph and its other versions stay.", "Remove"},
    };
    for (const Case &c : cases) {
        choose_none();
        if (c.chosen.empty()) {
            // A plain click moves the cursor but also chooses the cell; dropping the choice
            // afterwards leaves the cursor alone, which the question then has to go by.
            ui_browser_choose(app, c.cursor, 0, 0);
            choose_none();
        } else {
            for (size_t k = 0; k < c.chosen.size(); k++) ui_browser_choose(app, c.chosen[k], k ? 1 : 0, 0);
        }
        app->settings.delete_permanently = c.permanently;
        // The question of the row before is closed first, so the check that a delete is being
        // asked about cannot be met by an old one still standing.
        ui_confirm_hide(app);
        ui_browser_ask_delete(app);
        ASSERT_TRUE(ui_confirm_is_asking(app, on_delete_confirmed)) << c.first;
        EXPECT_EQ(line(0), c.first);
        EXPECT_EQ(line(1), c.second);
        EXPECT_EQ(ok_label(), c.label);
    }
    ui_confirm_hide(app);
    /* a chosen photograph names the chosen one, not the cursor's */
    ui_browser_choose(app, 0, 0, 0);
    // The first of these two presses adds c.jpg to the choice, the second takes it off again, and
    // the cursor stays there. Choice and cursor now disagree, and the choice must win.
    ui_browser_choose(app, 3, 1, 0);
    ui_browser_choose(app, 3, 1, 0); /* cursor on c, only a chosen */
    ASSERT_EQ(ui_browser_chosen_count(), 1);
    ui_browser_ask_delete(app);
    EXPECT_EQ(line(0), "Delete a.jpg?");
    ui_confirm_hide(app);

    /* copies of two photographs, neither photograph: the copies go alone */
    ASSERT_GT(sidecar_version_duplicate((test_home() + "/ask shoot/c.jpg").c_str(), 0, NULL), 0);
    // The second copy brings the grid to five cells, with the copies at 2 and 4. Choosing those
    // two and no photograph must name neither file, just the number of versions.
    ui_browser_open_folder(app, (test_home() + "/ask shoot").c_str());
    ASSERT_EQ(names(), (std::vector<std::string>{"a.jpg", "b.jpg", "b.jpg#1", "c.jpg", "c.jpg#1"}));
    ui_browser_choose(app, 2, 0, 0);
    ui_browser_choose(app, 4, 1, 0);
    ui_browser_ask_delete(app);
    ASSERT_TRUE(ui_confirm_is_asking(app, on_delete_confirmed));
    EXPECT_EQ(line(0), "Remove 2 virtual copies?");
    EXPECT_EQ(line(1), "Only these versions of the edits go. The photographs and their other versions stay.");
    EXPECT_EQ(ok_label(), "Remove");
    ui_confirm_hide(app);

    // An empty folder has neither a choice nor a cursor to go by: no question comes up and the
    // status line gives the reason.
    const std::string empty = test_make_dir("ask empty");
    ui_browser_open_folder(app, empty.c_str());
    ui_browser_ask_delete(app);
    EXPECT_FALSE(ui_confirm_is_open(app));
    EXPECT_STREQ(app->status, "there is nothing here to delete");
}

TEST_F(BrowserFiles, DeleteQuestionsShowNamesAsTheGridDoes)
{
    /* a byte that is not UTF-8, the same letters typed with a backslash,
     * and a camera's long name: escaped apart, the long one given way in
     * its middle */
    const std::string long_name =
        "2003-05-12_18-30-45_Canon_PowerShot_G2_studio_session_in_the_mountains_take_0001_of_the_day_"
        "and_the_evening_after_it.jpg";
    // In the first literal the escape ends at the n, which is no hex digit, so the name holds the
    // single byte 0xff. The second holds a backslash and the letters xff. Shown unescaped the two
    // could look the same, and a user could agree to deleting the wrong one.
    open_folder("ask names", {"bad\xffname.jpg", "bad\\xffname.jpg", long_name});
    ASSERT_EQ(ui_browser_count(), 3);
    std::vector<std::string> asked;
    for (int i = 0; i < 3; i++) {
        // Each file is asked about through the cursor, with the choice emptied. The questions are
        // gathered and sorted before they are compared, so the test does not depend on how the
        // grid orders such odd names.
        ui_browser_choose(app, i, 0, 0);
        choose_none();
        ui_confirm_hide(app);
        ui_browser_ask_delete(app);
        asked.push_back(line(0));
    }
    ui_confirm_hide(app);
    std::sort(asked.begin(), asked.end());
    // The byte is shown as a backslash and xff, a real backslash is doubled, so the two stay
    // apart; sorted, the doubled one comes first because a backslash is less than x. The long name
    // is brought down to 100 characters: 49 from its beginning, three dots and 48 from its end,
    // which keeps the date and the extension readable.
    EXPECT_EQ(asked,
              (std::vector<std::string>{
                  "Delete 2003-05-12_18-30-45_Canon_PowerShot_G2_studio_ses...ake_0001_of_the_day_and_the_evening_"
                  "after_it.jpg?",
                  "Delete bad\\\\xffname.jpg?", "Delete bad\\xffname.jpg?"}));
}

TEST_F(BrowserFiles, DeletingLandsTheCursorAndTakesSidecarAndXmpToTheTrash)
{
    const std::string dir = open_folder("land", {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"});
    /* the last one: the cursor lands on the one before */
    ui_browser_choose(app, 4, 0, 0);
    choose_none();
    // Asking first and then calling the confirm handler directly takes the same way as a press on
    // the button, without the mouse. Later in this test the handler is called with no question up,
    // and then it takes what is chosen at that moment.
    ui_browser_ask_delete(app);
    on_delete_confirmed(app, NULL);
    EXPECT_STREQ(app->status, "1 photograph deleted");
    EXPECT_EQ(names(), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg", "d.jpg"}));
    EXPECT_EQ(cursor_name(), "d.jpg");
    EXPECT_FALSE(test_exists(dir + "/e.jpg"));
    EXPECT_EQ(test_read_file(trash() + "/files/e.jpg"), "e.jpg");
    const std::string info = test_read_file(trash() + "/info/e.jpg.trashinfo");
    // A newline on either side makes this match one whole line of the trash's info file, so a
    // longer path that merely contains this one would not do. The Path entry is what a desktop
    // uses to put the file back.
    EXPECT_NE(info.find("\nPath=" + dir.substr(0, dir.rfind('/')) + "/land/e.jpg\n"), std::string::npos) << info;
    EXPECT_EQ(row_of(dir + "/e.jpg"), 0);

    /* a run in the middle: the one after it, the only chosen one */
    choose({1, 2});
    // Of a, b, c and d the middle two go. The cursor was on c.jpg, and the first cell after the
    // run that went takes it over and is chosen, so a second delete would act on d.jpg.
    EXPECT_EQ(ui_browser_delete_now(app), 2);
    EXPECT_EQ(names(), (std::vector<std::string>{"a.jpg", "d.jpg"}));
    EXPECT_EQ(cursor_name(), "d.jpg");
    EXPECT_EQ(ui_browser_chosen_count(), 1);
    EXPECT_TRUE(ui_browser_is_chosen(1));

    /* a photograph with two copies, its sidecar and its XMP file: one */
    const std::string a = dir + "/a.jpg";
    // The numbers returned are the copies' versions, given in turn. The delete below is counted as
    // 1 although three cells leave the grid, because the copies and the two files beside the
    // photograph belong to it.
    ASSERT_EQ(sidecar_version_duplicate(a.c_str(), 0, NULL), 1);
    ASSERT_EQ(sidecar_version_duplicate(a.c_str(), 0, NULL), 2);
    test_write_file(a + ".xmp", "<x:xmpmeta/>");
    ui_browser_open_folder(app, dir.c_str());
    ASSERT_EQ(names(), (std::vector<std::string>{"a.jpg", "a.jpg#1", "a.jpg#2", "d.jpg"}));
    choose({0});
    {
        // The capture lives only in this block, so the text looked through is that of this one
        // delete. The log names both where the file was and where in the trash it went.
        LogCapture log(LOG_NOTICE);
        EXPECT_EQ(ui_browser_delete_chosen(app), 1);
        EXPECT_NE(log.text().find("delete: " + a + " moved to " + trash() + "/files/a.jpg"), std::string::npos)
            << log.text();
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"d.jpg"}));
    // The sidecar and the XMP file must leave the folder with the photograph: left behind, they
    // would attach themselves to any later file of the same name. Each has its own entry in the
    // trash, so each can be restored.
    EXPECT_FALSE(test_exists(a + ".velt"));
    EXPECT_FALSE(test_exists(a + ".xmp"));
    EXPECT_TRUE(test_exists(trash() + "/files/a.jpg.velt"));
    EXPECT_EQ(test_read_file(trash() + "/files/a.jpg.xmp"), "<x:xmpmeta/>");
    EXPECT_TRUE(test_exists(trash() + "/info/a.jpg.velt.trashinfo"));

    /* copy 2 alone: the file and copy 1 stay */
    const std::string d = dir + "/d.jpg";
    ASSERT_EQ(sidecar_version_duplicate(d.c_str(), 0, NULL), 1);
    ASSERT_EQ(sidecar_version_duplicate(d.c_str(), 0, NULL), 2);
    ui_browser_open_folder(app, dir.c_str());
    choose({index_of("d.jpg", 2)});
    EXPECT_EQ(ui_browser_delete_chosen(app), 1);
    EXPECT_EQ(names(), (std::vector<std::string>{"d.jpg", "d.jpg#1"}));
    int ids[4];
    // The call returns how many copies the sidecar still lists and fills in their versions. Only
    // copy 1 is left, under its old number, and the photograph's file has not been touched.
    EXPECT_EQ(sidecar_version_ids(d.c_str(), ids, 4), 1);
    EXPECT_EQ(ids[0], 1);
    EXPECT_EQ(test_read_file(d), "d.jpg");

    /* copy 1 while its sidecar cannot be read: it stays, and the status
     * line says why */
    const std::string kept = test_read_file(d + ".velt");
    // Taking a copy away means rewriting the sidecar, and one that cannot be read cannot be
    // rewritten without losing the other edits in it. So the delete has to refuse, and the damaged
    // text must still be there unchanged afterwards. The good text is put back for the step that
    // follows.
    ASSERT_TRUE(test_write_file(d + ".velt", "{ not json"));
    choose({index_of("d.jpg", 1)});
    on_delete_confirmed(app, NULL);
    EXPECT_STREQ(app->status, "nothing was deleted: copy 1 of d.jpg could not go: the sidecar is not in the expected "
                              "format");
    EXPECT_EQ(names(), (std::vector<std::string>{"d.jpg", "d.jpg#1"}));
    EXPECT_EQ(test_read_file(d + ".velt"), "{ not json");
    ASSERT_TRUE(test_write_file(d + ".velt", kept));

    /* for good: nothing new in the trash */
    app->settings.delete_permanently = 1;
    // The copy goes with its photograph, so the grid ends empty. The trash is looked at as well,
    // because a delete that quietly went there would leave the folder looking just the same.
    choose({0});
    EXPECT_EQ(ui_browser_delete_chosen(app), 1);
    EXPECT_FALSE(test_exists(d));
    EXPECT_FALSE(test_exists(d + ".velt"));
    EXPECT_FALSE(test_exists(trash() + "/files/d.jpg"));
    EXPECT_EQ(ui_browser_count(), 0);
}

TEST_F(BrowserFiles, WhatCannotBeTrashedOrChangedOnDiskStays)
{
    const std::string dir = open_folder("stays", {"a.jpg", "b.jpg", "c.jpg"});
    /* a file changed since the catalog read it is not the row's file */
    test_write_file(dir + "/b.jpg", "a longer content than before");
    /* a sidecar name that is a link leaves its target alone */
    test_write_file(dir + "/target.txt", "kept");
    // The new text of b.jpg is longer than the old, so its size differs even if both writes carry
    // the same time. For c.jpg the name of the sidecar is a link to an unrelated file; the delete
    // must neither follow it nor take it for a sidecar, so the link is still there at the end.
    ASSERT_EQ(symlink((dir + "/target.txt").c_str(), (dir + "/c.jpg.velt").c_str()), 0);
    choose({1, 2});
    {
        LogCapture log(LOG_NOTICE);
        ui_browser_ask_delete(app);
        // The button is pressed with the mouse here, so the check of the file on disk is tested on
        // the way a user takes: between the question and the answer the program has to look again.
        press_confirm();
        EXPECT_NE(log.text().find("delete: " + dir + "/b.jpg changed on disk since the catalog read it, left alone"),
                  std::string::npos)
            << log.text();
    }
    EXPECT_STREQ(app->status, "1 photograph deleted; b.jpg changed on disk since the folder was read; it is shown as "
                              "it is now, delete it again to remove it");
    EXPECT_EQ(test_read_file(dir + "/b.jpg"), "a longer content than before");
    EXPECT_FALSE(test_exists(dir + "/c.jpg"));
    EXPECT_TRUE(platform_is_symlink((dir + "/c.jpg.velt").c_str()));
    EXPECT_EQ(test_read_file(dir + "/target.txt"), "kept");
    /* read again as it is now: a second delete takes it */
    ASSERT_EQ(ui_browser_choose_alone(app, index_of("b.jpg")), 1);
    ui_browser_ask_delete(app);
    press_confirm();
    EXPECT_STREQ(app->status, "1 photograph deleted");
    EXPECT_FALSE(test_exists(dir + "/b.jpg"));

    /* alone and changed: nothing goes, and the line says why */
    test_write_file(dir + "/a.jpg", "changed by a geotagger");
    // With a single photograph that is refused there is no count to report, so the status line
    // begins with "nothing was deleted" and carries the same reason.
    ASSERT_EQ(ui_browser_choose_alone(app, index_of("a.jpg")), 1);
    ui_browser_ask_delete(app);
    press_confirm();
    EXPECT_STREQ(app->status, "nothing was deleted: a.jpg changed on disk since the folder was read; it is shown as "
                              "it is now, delete it again to remove it");
    EXPECT_EQ(test_read_file(dir + "/a.jpg"), "changed by a geotagger");

    /* a trash that cannot be used: the file stays and nothing was deleted */
    const std::string broken = test_make_dir("broken data");
    // A plain file where the trash folder should be makes it impossible to create anything under
    // it. XDG_DATA_HOME points there only for the one delete and is put back before the results
    // are looked at.
    test_write_file(broken + "/Trash", "not a folder");
    const std::string saved = getenv("XDG_DATA_HOME") ? getenv("XDG_DATA_HOME") : "";
    setenv("XDG_DATA_HOME", broken.c_str(), 1);
    // The refusal above had a.jpg read again, so the check for a changed file passes now and the
    // delete gets as far as the trash.
    ui_browser_choose(app, index_of("a.jpg"), 0, 0);
    {
        LogCapture log(LOG_ERR);
        on_delete_confirmed(app, NULL);
        EXPECT_NE(log.text().find("delete: " + dir + "/a.jpg could not be removed"), std::string::npos) << log.text();
    }
    setenv("XDG_DATA_HOME", saved.c_str(), 1);
    // rfind() from position 0 tests that the status begins with these words; the system's own
    // reason follows them and is left out of the comparison.
    EXPECT_EQ(std::string(app->status).rfind("nothing was deleted: a.jpg could not go to the trash: ", 0), 0u)
        << app->status;
    EXPECT_EQ(test_read_file(dir + "/a.jpg"), "changed by a geotagger");
    // A file that stayed must keep its row as well, or its rating would be lost while the
    // photograph is still there.
    EXPECT_NE(row_of(dir + "/a.jpg"), 0);
}

TEST_F(BrowserFiles, ATaskThatNeedsAChosenPhotographRefusesTheWholeDelete)
{
    const std::string dir = open_folder("held", {"a.jpg", "b.jpg"});
    // The export is only queued: nothing in this test calls settle(), so it still needs b.jpg when
    // the delete comes. Though a.jpg is free, it must stay too: a delete is refused as a whole,
    // not done by halves.
    const int32_t task = task_create(TASK_EXPORT, "held export");
    ASSERT_GT(task, 0);
    ASSERT_EQ(task_add_file(task, (dir + "/b.jpg").c_str(), NULL), 0);
    choose({0, 1});
    on_delete_confirmed(app, NULL);
    EXPECT_TRUE(ui_confirm_is_open(app));
    EXPECT_STREQ(app->status, "nothing was deleted");
    EXPECT_TRUE(test_exists(dir + "/a.jpg"));
    EXPECT_TRUE(test_exists(dir + "/b.jpg"));
    task_stop(task);
    task_remove_finished();
    ui_confirm_hide(app);

    // A cache task is no reason to refuse: it makes nothing the user asked for, and the photograph
    // it was for goes with the rest.
    const int32_t cache = task_create(TASK_CACHE, "cache");
    ASSERT_EQ(task_add_file(cache, (dir + "/b.jpg").c_str(), NULL), 0);
    choose({0, 1});
    on_delete_confirmed(app, NULL);
    EXPECT_STREQ(app->status, "2 photographs deleted");
    EXPECT_FALSE(test_exists(dir + "/b.jpg"));
}

// ---- a question acts on what it named ----

/* For each question: asked, then the grid's folder, cursor or choice (or a
 * setting, or the named thing on disk) changed while it is open, then its
 * confirm button pressed. What it named is acted on, or nothing when that
 * is no longer as the question said; what the grid moved to is never
 * touched. */
TEST_F(BrowserFiles, AnAnswerActsOnWhatTheQuestionNamedOrOnNothing)
{
    // These are shared by the functions of the table, which hold them by reference. The ask
    // function of a row sets the ones it uses, and its meanwhile and check run after that, so no
    // value is carried over from the row before.
    std::string dir, other, dest;
    const int64_t when = 1700000000;
    // One row is one question, run in this order: ask, meanwhile, the press on the confirm button,
    // the status compared, then check for what is on disk and in the grid. A null status is not
    // compared. An ASSERT inside one of the functions leaves that function only.
    struct Case {
        const char *name;
        std::function<void()> ask, meanwhile;
        const char *status; /* the status line the answer leaves */
        std::function<void()> check;
    } const cases[] = {
        {"delete, then a click on another photograph",
         [&] {
             dir = open_folder("named cursor", {"a-d90.jpg", "c-fd200.jpg"});
             ui_browser_choose(app, 0, 0, 0);
             choose_none();
             ui_browser_ask_delete(app);
             EXPECT_EQ(line(0), "Delete a-d90.jpg?");
         },
         [&] { ui_browser_choose(app, 1, 0, 0); },
         "1 photograph deleted",
         [&] {
             EXPECT_FALSE(test_exists(dir + "/a-d90.jpg"));
             EXPECT_EQ(test_read_file(trash() + "/files/a-d90.jpg"), "a-d90.jpg");
             EXPECT_EQ(test_read_file(dir + "/c-fd200.jpg"), "c-fd200.jpg");
             EXPECT_EQ(names(), (std::vector<std::string>{"c-fd200.jpg"}));
         }},
        {"delete for good, then another photograph chosen",
         [&] {
             app->settings.delete_permanently = 1;
             dir = open_folder("named for good", {"good-1.jpg", "good-2.jpg"});
             ASSERT_EQ(ui_browser_choose_alone(app, 0), 1);
             ui_browser_ask_delete(app);
             EXPECT_EQ(line(0), "Delete good-1.jpg?");
         },
         [&] { ASSERT_EQ(ui_browser_choose_alone(app, 1), 1); },
         "1 photograph deleted",
         [&] {
             EXPECT_FALSE(test_exists(dir + "/good-1.jpg"));
             EXPECT_FALSE(test_exists(trash() + "/files/good-1.jpg"));
             EXPECT_EQ(test_read_file(dir + "/good-2.jpg"), "good-2.jpg");
         }},
        {"delete to the trash, then Delete for good switched on",
         [&] {
             // The other way round from the row before it: the question promised the trash, so the
             // file must be found there even though the setting now says for good. How to delete
             // is fixed when the question is asked.
             dir = open_folder("named trash", {"kept-1.jpg", "kept-2.jpg"});
             ASSERT_EQ(ui_browser_choose_alone(app, 0), 1);
             ui_browser_ask_delete(app);
             EXPECT_EQ(line(1), "From named trash. The file goes to the trash, with its edits.");
         },
         [&] { app->settings.delete_permanently = 1; },
         "1 photograph deleted",
         [&] {
             EXPECT_FALSE(test_exists(dir + "/kept-1.jpg"));
             EXPECT_EQ(test_read_file(trash() + "/files/kept-1.jpg"), "kept-1.jpg");
             EXPECT_EQ(test_read_file(dir + "/kept-2.jpg"), "kept-2.jpg");
         }},
        {"delete, then another folder opened",
         [&] {
             // The folder to switch to is opened first, so that the one asked about is the one
             // shown when the question comes up. Afterwards the browser must still be in the other
             // folder: the answer acts on a folder no longer shown without going back to it.
             other = open_folder("named elsewhere", {"else.jpg"});
             dir = open_folder("named here", {"here.jpg"});
             ui_browser_ask_delete(app);
             EXPECT_EQ(line(0), "Delete here.jpg?");
         },
         [&] { ui_browser_open_folder(app, other.c_str()); },
         "1 photograph deleted",
         [&] {
             EXPECT_EQ(test_read_file(trash() + "/files/here.jpg"), "here.jpg");
             EXPECT_EQ(test_read_file(other + "/else.jpg"), "else.jpg");
             EXPECT_EQ(std::string(ui_browser_folder()), other);
             EXPECT_EQ(names(), (std::vector<std::string>{"else.jpg"}));
         }},
        {"remove a copy, then a click on another copy",
         [&] {
             dir = open_folder("named copy", {"v.jpg"});
             ASSERT_EQ(sidecar_version_duplicate((dir + "/v.jpg").c_str(), 0, NULL), 1);
             ASSERT_EQ(sidecar_version_duplicate((dir + "/v.jpg").c_str(), 0, NULL), 2);
             ui_browser_open_folder(app, dir.c_str());
             ui_browser_choose(app, index_of("v.jpg", 1), 0, 0);
             choose_none();
             ui_browser_ask_delete(app);
             EXPECT_EQ(line(0), "Remove copy 1 of v.jpg?");
         },
         [&] { ui_browser_choose(app, index_of("v.jpg", 2), 0, 0); },
         "1 photograph deleted",
         [&] {
             // Version 2 has to be the one left. A count of 1 alone would also hold if the wrong
             // copy had gone; the number tells them apart, as copies are not renumbered.
             int ids[4];
             ASSERT_EQ(sidecar_version_ids((dir + "/v.jpg").c_str(), ids, 4), 1);
             EXPECT_EQ(ids[0], 2);
             EXPECT_EQ(names(), (std::vector<std::string>{"v.jpg", "v.jpg#2"}));
         }},
        {"remove an empty folder, then a full one opened",
         [&] {
             dir = test_make_dir("named A");
             other = open_folder("named B", {"b-1.jpg", "b-2.jpg"});
             ui_browser_open_folder(app, dir.c_str());
             ui_browser_ask_remove_folder(app);
             EXPECT_EQ(line(0), "Remove named A?");
             EXPECT_EQ(line(1), "The folder is empty. It goes to the trash.");
         },
         [&] { ui_browser_open_folder(app, other.c_str()); },
         "named A removed",
         [&] {
             EXPECT_FALSE(test_exists(dir));
             EXPECT_TRUE(test_exists(trash() + "/files/named A"));
             EXPECT_EQ(test_read_file(other + "/b-1.jpg"), "b-1.jpg");
             EXPECT_EQ(test_read_file(other + "/b-2.jpg"), "b-2.jpg");
             EXPECT_EQ(std::string(ui_browser_folder()), other);
         }},
        {"remove an empty folder, then a file put in it",
         [&] {
             // Full folders are allowed here on purpose. Without that the refusal could come from
             // the setting; with it, it can only come from the question having said that the
             // folder was empty.
             app->settings.delete_full_folders = 1;
             dir = test_make_dir("named filled");
             ui_browser_open_folder(app, dir.c_str());
             ui_browser_ask_remove_folder(app);
             EXPECT_EQ(line(1), "The folder is empty. It goes to the trash.");
         },
         [&] { test_write_file(dir + "/late.jpg", "late"); },
         "named filled is no longer empty; nothing was removed",
         [&] {
             EXPECT_EQ(test_read_file(dir + "/late.jpg"), "late");
         }},
        {"remove a full folder, then the setting that allows it switched off",
         [&] {
             // Permission is looked at again when the answer comes. A setting switched off in the
             // meantime counts, unlike the choice between trash and for good, because here the
             // later setting is the more careful one.
             app->settings.delete_full_folders = 1;
             dir = open_folder("named full", {"full.jpg"});
             ui_browser_ask_remove_folder(app);
             EXPECT_EQ(line(1), "1 file and 0 folders go to the trash with it, photographs or not.");
         },
         [&] { app->settings.delete_full_folders = 0; },
         "that folder is not empty. Settings has the switch that lets one go with what is in it",
         [&] {
             EXPECT_EQ(test_read_file(dir + "/full.jpg"), "full.jpg");
         }},
        {"remove a folder, then another one made in its place",
         [&] {
             dir = test_make_dir("named replaced");
             ui_browser_open_folder(app, dir.c_str());
             ui_browser_ask_remove_folder(app);
         },
         [&] {
             // The path is the same but the folder at it is a new one, and the old one stands
             // beside it under another name. Remembering the path alone would remove the wrong
             // folder, so both have to be there in the end.
             other = dir + " before";
             ASSERT_EQ(rename(dir.c_str(), other.c_str()), 0);
             ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
         },
         "named replaced is no longer there; nothing was removed",
         [&] {
             EXPECT_TRUE(test_exists(dir));
             EXPECT_TRUE(test_exists(other));
         }},
        {"move, then another photograph chosen",
         [&] {
             dir = open_folder("named move", {"m-1.jpg", "m-2.jpg"});
             dest = test_make_dir("named move dest");
             ASSERT_EQ(ui_browser_choose_alone(app, 0), 1);
             // The answer is laid ready before the call that opens the file chooser, 1 meaning
             // that a path was picked. It is reset right after, so no later chooser in the suite
             // gets it.
             _platform_chooser_answer(1, dest.c_str());
             ui_browser_ask_archive(app, 1);
             _platform_chooser_reset();
             EXPECT_EQ(line(0), "Move 1 photograph to named move dest?");
         },
         [&] { ASSERT_EQ(ui_browser_choose_alone(app, 1), 1); },
         nullptr,
         [&] {
             // The move runs on the workers, so its status line depends on how far it has come and
             // the row does not compare it. The files are looked at once no run is active.
             settle(30, [] { return !ui_browser_archive_running(); });
             EXPECT_EQ(test_read_file(dest + "/m-1.jpg"), "m-1.jpg");
             EXPECT_FALSE(test_exists(dir + "/m-1.jpg"));
             EXPECT_EQ(test_read_file(dir + "/m-2.jpg"), "m-2.jpg");
             EXPECT_FALSE(test_exists(dest + "/m-2.jpg"));
         }},
        {"shift the capture time, then another photograph chosen",
         [&] {
             dir = open_folder("named shift", {"s-1.jpg", "s-2.jpg"});
             // These text files have no capture time of their own, so it is set in the catalog.
             // The refresh is needed for the grid to hold the new values before the question is
             // asked.
             for (const char *f : {"/s-1.jpg", "/s-2.jpg"}) catalog_set_captured(app->catalog, row_of(dir + f), when);
             ui_browser_refresh(app);
             ASSERT_EQ(ui_browser_choose_alone(app, 0), 1);
             ui_browser_ask_shift_time(app);
             EXPECT_EQ(line(0), "Shift the capture time of 1 photograph by:");
         },
         [&] { ASSERT_EQ(ui_browser_choose_alone(app, 1), 1); },
         "capture time moved on 1 photograph",
         [&] {
             // The confirm button is pressed with the text as the question offers it, and the
             // result shows that this is one hour, 3600 seconds. That s-2.jpg has no sidecar shows
             // that it was not even written with an unchanged time.
             EXPECT_EQ(row(dir + "/s-1.jpg").captured, when + 3600);
             EXPECT_EQ(row(dir + "/s-2.jpg").captured, when);
             EXPECT_FALSE(test_exists(dir + "/s-2.jpg.velt"));
         }},
        {"apply info, then the cursor and the choice moved",
         [&] {
             dir = open_folder("named info", {"i-1.jpg", "i-2.jpg", "i-3.jpg"});
             PHOTO_META m;
             meta_clear(&m);
             snprintf(m.artist, sizeof m.artist, "Named Artist");
             EDIT_PARAMS edit;
             edit_params_init(&edit);
             ASSERT_EQ(sidecar_write((dir + "/i-1.jpg").c_str(), &edit, &m), 0);
             // The clicks in turn: i-1 alone; i-1 and i-2; i-2 alone with the cursor on i-1; both
             // again with the cursor still on i-1. The cursor's photograph gives the info and is
             // not counted among those that get it, so the question speaks of 1.
             ui_browser_choose(app, 0, 0, 0);
             ui_browser_choose(app, 1, 1, 0);
             ui_browser_choose(app, 0, 1, 0);
             ui_browser_choose(app, 0, 1, 0); /* the cursor on i-1, i-1 and i-2 chosen */
             ui_browser_ask_apply_info(app);
             EXPECT_EQ(line(0), "Apply this info to 1 photograph?");
         },
         [&] { ui_browser_choose(app, 2, 0, 0); },
         "info written onto 1 photograph",
         [&] {
             PHOTO_META got;
             ASSERT_EQ(sidecar_read_all((dir + "/i-2.jpg").c_str(), NULL, &got), 0);
             EXPECT_STREQ(got.artist, "Named Artist");
             EXPECT_FALSE(test_exists(dir + "/i-3.jpg.velt"));
         }},
    };
    // Settings, status and choice are put back for each row, since rows change all three. The
    // choice is emptied before ask, so that a row which goes by the cursor is not led by cells
    // chosen in the row before.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        app->settings.delete_permanently = 0;
        app->settings.delete_full_folders = 0;
        app_state_set_status(app, nullptr);
        choose_none();
        c.ask();
        ASSERT_TRUE(ui_confirm_is_open(app));
        c.meanwhile();
        // Changing the grid must not close the question by itself: if it did, the press below
        // would hit nothing and the row would prove nothing.
        ASSERT_TRUE(ui_confirm_is_open(app)) << "the question is still up";
        press_confirm();
        EXPECT_FALSE(ui_confirm_is_open(app));
        if (c.status) {
            EXPECT_STREQ(app->status, c.status);
        }
        // The answer can set off reads of the folder on a worker. They are waited for so that
        // check sees the grid and the catalog at rest.
        settle(5);
        c.check();
    }
}

// ---- folders ----

TEST_F(BrowserFiles, RemovingTheShownFolderAsksWithWhatIsInIt)
{
    const std::string dir = open_folder("full", {"a.jpg", "b.jpg"});
    // The text file and the inner folder are made after the folder was opened, so the grid does
    // not show them. The question counts what is on disk: a.jpg, b.jpg and notes.txt are 3 files,
    // inside is 1 folder.
    test_write_file(dir + "/notes.txt", "not a photograph");
    fs::create_directories(dir + "/inside");
    const std::string elsewhere = test_make_dir("full-elsewhere");
    test_write_file(elsewhere + "/kept.jpg", "kept");
    ui_browser_ask_remove_folder(app);
    EXPECT_FALSE(ui_confirm_is_open(app));
    EXPECT_STREQ(app->status, "that folder is not empty. Settings has the switch that lets one go with what is in it");

    app->settings.delete_full_folders = 1;
    ui_browser_ask_remove_folder(app);
    ASSERT_TRUE(ui_confirm_is_asking(app, on_folder_remove_confirmed));
    EXPECT_EQ(line(0), "Remove full?");
    EXPECT_EQ(line(1), "3 files and 1 folder go to the trash with it, photographs or not.");
    EXPECT_EQ(ok_label(), "Remove");

    /* a task working inside refuses it */
    const int32_t task = task_create(TASK_EXPORT, "inside");
    // The task is queued for a file in the folder, and the handler is called as if Remove had been
    // pressed. The whole removal is refused, since taking the folder would pull the file away from
    // under the export.
    ASSERT_EQ(task_add_file(task, (dir + "/a.jpg").c_str(), NULL), 0);
    on_folder_remove_confirmed(app, NULL);
    EXPECT_STREQ(app->status, "Remove cancelled");
    EXPECT_TRUE(test_exists(dir + "/a.jpg"));
    task_stop(task);
    task_remove_finished();
    ui_confirm_hide(app);

    /* for good, with a link to a folder outside: the link goes, not what
     * it points at */
    ASSERT_EQ(symlink(elsewhere.c_str(), (dir + "/a-link").c_str()), 0);
    app->settings.delete_permanently = 1;
    on_folder_remove_confirmed(app, NULL);
    EXPECT_STREQ(app->status, "full removed");
    EXPECT_FALSE(test_exists(dir));
    EXPECT_EQ(test_read_file(elsewhere + "/kept.jpg"), "kept");
    // With the shown folder gone the browser falls back to the folder above it, here the tests'
    // home, and the rows of what was inside have left the catalog.
    EXPECT_EQ(std::string(ui_browser_folder()), test_home());
    EXPECT_EQ(row_of(dir + "/a.jpg"), 0);

    const std::string empty = test_make_dir("bare");
    ui_browser_open_folder(app, empty.c_str());
    app->settings.delete_permanently = 0;
    ui_browser_ask_remove_folder(app);
    EXPECT_EQ(line(1), "The folder is empty. It goes to the trash.");
    {
        // An empty folder asks in other words but takes the same way: it is moved into the trash
        // as a folder under its own name, and the log says where to.
        LogCapture log(LOG_NOTICE);
        on_folder_remove_confirmed(app, NULL);
        EXPECT_NE(log.text().find("remove: " + empty + " moved to " + trash() + "/files/bare"), std::string::npos)
            << log.text();
    }
    EXPECT_STREQ(app->status, "bare removed");
    struct stat st;
    EXPECT_EQ(stat((trash() + "/files/bare").c_str(), &st), 0);
}

TEST_F(BrowserFiles, AFolderNestedSeventyDeepStopsAtSixtyFourLevels)
{
    const std::string dir = test_make_dir("deep");
    std::string at = dir;
    std::vector<std::string> levels;
    // The element levels[0] is the first folder under deep and levels[69] the seventieth. The
    // index is one less than the depth, so levels[64] is the sixty-fifth level, the first that
    // lies beyond the limit of 64.
    for (int i = 1; i <= 70; i++) {
        at += "/d";
        levels.push_back(at);
    }
    fs::create_directories(at);
    test_write_file(at + "/bottom.jpg", "x");
    ui_browser_open_folder(app, dir.c_str());
    app->settings.delete_full_folders = 1;
    app->settings.delete_permanently = 1;
    LogCapture log(LOG_ERR);
    on_folder_remove_confirmed(app, NULL);
    // The descent reaches the sixty-fifth level, gives up there, and the failure travels back to
    // the top. Nothing above may be removed then, so the folder at level 64 and the file at the
    // bottom are both still there, and the status line reports the failure rather than a partial
    // success.
    EXPECT_NE(log.text().find("remove: " + levels[64] + " is nested deeper than 64, stopping"), std::string::npos)
        << log.text().substr(0, 2000);
    EXPECT_NE(log.text().find("remove: " + dir + " could not be removed"), std::string::npos);
    EXPECT_STREQ(app->status, "the folder could not be removed");
    EXPECT_TRUE(test_exists(at + "/bottom.jpg"));
    EXPECT_TRUE(test_exists(levels[63]));
}

TEST_F(BrowserFiles, FoldersThatMustNotBeRemovedAreRefused)
{
    char settings_dir[1024];
    // With no file name given, the path is the settings folder itself.
    ASSERT_EQ(settings_path(settings_dir, sizeof settings_dir, NULL), 0);
    const std::string home = getenv("HOME");
    struct stat shm, root_st;
    // A mount point is told by its device number differing from that of the folder above it. Where
    // /dev/shm is no mount of its own, or is missing, the check for the top of a volume is left
    // out rather than failed.
    const bool shm_mount = stat("/dev/shm", &shm) == 0 && stat("/dev", &root_st) == 0 && shm.st_dev != root_st.st_dev;
    // Paths and the reason each is refused for, null where removal is allowed. The home folder
    // with "/./" after it shows that paths are compared by what they lead to and not as text. A
    // folder that contains the home folder is refused as well, since removing it would take the
    // home folder along.
    struct Case {
        std::string folder;
        const char *why; /* NULL: may go */
    } cases[] = {
        {"/", "that is the top of the file system"},
        {home, "that is the home folder"},
        {home + "/./", "that is the home folder"},
        {home.substr(0, home.rfind('/')), "the home folder is inside it"},
        {settings_dir, "the program keeps its own files there"},
        {test_make_dir("guarded/sub"), NULL},
        {test_home() + "/guarded", NULL},
    };
    for (const Case &c : cases) {
        // EXPECT_STREQ takes two null pointers as equal, so the rows that may go need no branch of
        // their own.
        const char *why = ui_browser_folder_guard(c.folder.c_str());
        EXPECT_STREQ(why, c.why) << c.folder;
    }
    if (shm_mount) {
        EXPECT_STREQ(ui_browser_folder_guard("/dev/shm"), "that is the top of a volume");
    }
    /* the question says so, and nothing is asked */
    ui_browser_open_folder(app, settings_dir);
    // The setting for full folders is on, so the refusal can only come from the guard. It comes
    // before any question: the user is not asked about something that cannot be done.
    app->settings.delete_full_folders = 1;
    ui_browser_ask_remove_folder(app);
    EXPECT_FALSE(ui_confirm_is_open(app));
    EXPECT_STREQ(app->status, "the program keeps its own files there; it cannot be removed");
}

TEST_F(BrowserFiles, AFailedRemovalKeepsTheRatingsOfWhatStayed)
{
    const std::string dir = open_folder("kept rows", {"a.jpg", "b.jpg"});
    // The rating exists only in the catalog, which makes it the thing that would be lost if the
    // rows were dropped before the files had really gone.
    ASSERT_EQ(catalog_set_rating(app->catalog, row_of(dir + "/a.jpg"), 4), 0);
    const std::string broken = test_make_dir("broken data 2");
    test_write_file(broken + "/Trash", "not a folder");
    const std::string saved = getenv("XDG_DATA_HOME");
    setenv("XDG_DATA_HOME", broken.c_str(), 1);
    app->settings.delete_full_folders = 1;
    // The move to the trash fails because Trash is a plain file there. The rows must be as they
    // were before the attempt, and the grid must still show both photographs.
    on_folder_remove_confirmed(app, NULL);
    setenv("XDG_DATA_HOME", saved.c_str(), 1);
    EXPECT_STREQ(app->status, "the folder could not be removed");
    EXPECT_TRUE(test_exists(dir + "/a.jpg"));
    EXPECT_EQ(row(dir + "/a.jpg").rating, 4);
    EXPECT_EQ(ui_browser_count(), 2);
}

/* While another program holds the catalog's write lock, nothing leaves
 * without its rows: a delete, to the trash or for good, and the removal
 * of the shown folder to the trash leave the files where they are and say
 * that the catalog is busy. Once the lock is let go, the delete goes
 * through and the photograph back from the trash has its rating. */
TEST_F(BrowserFiles, WhileTheCatalogIsBusyNothingLeavesWithoutItsRows)
{
    const std::string dir = open_folder("busy catalog", {"bz-1.jpg", "bz-2.jpg"});
    ASSERT_EQ(catalog_set_rating(app->catalog, row_of(dir + "/bz-1.jpg"), 4), 0);
    sqlite3 *other = nullptr;
    // A second connection to the same database plays the other program. The name has to be the one
    // the suite's start gives its catalog.
    ASSERT_EQ(sqlite3_open((test_home() + "/catalog.db").c_str(), &other), SQLITE_OK);
    // BEGIN IMMEDIATE takes SQLite's write lock at once instead of at the first write. The update
    // sets a path to itself, so it changes nothing. Other connections may still read, which is why
    // the program can go on showing the folder while its own writes are turned away.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; UPDATE folders SET path=path WHERE id=1;", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    for (int for_good : {0, 1}) {
        SCOPED_TRACE(for_good ? "for good" : "to the trash");
        app->settings.delete_permanently = for_good;
        // The photograph is chosen anew for each of the two ways of deleting, so the second does
        // not depend on what the refusal of the first did to the choice.
        ASSERT_EQ(ui_browser_choose_alone(app, index_of("bz-1.jpg")), 1);
        on_delete_confirmed(app, NULL);
        EXPECT_STREQ(app->status, "nothing was deleted: the catalog is busy");
        EXPECT_TRUE(test_exists(dir + "/bz-1.jpg"));
    }
    app->settings.delete_permanently = 0;
    app->settings.delete_full_folders = 1;
    on_folder_remove_confirmed(app, NULL);
    EXPECT_STREQ(app->status, "the folder could not be removed: the catalog is busy");
    EXPECT_TRUE(test_exists(dir + "/bz-1.jpg"));
    EXPECT_EQ(std::string(ui_browser_folder()), dir);
    // Committing lets the lock go. The rating is read after that, which shows that neither the
    // refused deletes nor the refused removal changed the row.
    EXPECT_EQ(sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    EXPECT_EQ(row(dir + "/bz-1.jpg").rating, 4);

    ASSERT_EQ(ui_browser_choose_alone(app, index_of("bz-1.jpg")), 1);
    on_delete_confirmed(app, NULL);
    EXPECT_STREQ(app->status, "1 photograph deleted");
    // The file is put back by hand and its info file removed, as restoring from the trash would
    // do. The rename keeps the same file with its size and time, and opening the folder then has
    // to find its old rows again.
    ASSERT_EQ(rename((trash() + "/files/bz-1.jpg").c_str(), (dir + "/bz-1.jpg").c_str()), 0);
    unlink((trash() + "/info/bz-1.jpg.trashinfo").c_str());
    ui_browser_open_folder(app, dir.c_str());
    EXPECT_EQ(row(dir + "/bz-1.jpg").rating, 4) << "back with its rows";
}

TEST_F(BrowserFiles, NewFolderIsMadeAndOpened)
{
    const std::string dir = open_folder("parent", {"a.jpg"});
    // The answer names a folder that does not exist yet. The chooser is asked in its save mode,
    // where a new name can be typed, and making the folder is left to the program.
    _platform_chooser_answer(1, (dir + "/made").c_str());
    make_folder(app);
    PLATFORM_CHOOSER_ASK asked;
    ASSERT_EQ(platform_chooser_last(&asked), 0);
    EXPECT_STREQ(asked.title, "New folder");
    EXPECT_EQ(asked.mode, PLATFORM_CHOOSE_SAVE);
    struct stat st;
    EXPECT_EQ(stat((dir + "/made").c_str(), &st), 0);
    EXPECT_EQ(std::string(ui_browser_folder()), dir + "/made");
    // Besides being opened, the new folder has to be selected in the tree, so that grid and tree
    // agree on where the user is.
    ASSERT_NE(ui_browser_tree_selected_path(), nullptr);
    EXPECT_EQ(std::string(ui_browser_tree_selected_path()), dir + "/made");
    // A system without a file chooser is an answer of its own and not the same as a cancel: it
    // leaves a message, since otherwise the command would seem to do nothing.
    _platform_chooser_answer(PLATFORM_CHOOSER_UNAVAILABLE, "");
    make_folder(app);
    EXPECT_STREQ(app->status, "the file chooser is unavailable on this system");
    _platform_chooser_reset();
}

// ---- copies, times and info ----

TEST_F(BrowserFiles, ANewCopyBecomesTheCursorAndTheThirtyThirdIsRefused)
{
    const std::string dir = open_folder("copies", {"IMG_1.CRW", "IMG_2.CRW"});
    const std::string one = dir + "/IMG_1.CRW";
    // The rating goes into the catalog first and the folder is read again, so the copy is made of
    // a photograph that shows 3 stars and has to begin with them.
    ASSERT_EQ(catalog_set_rating(app->catalog, row_of(one), 3), 0);
    ui_browser_open_folder(app, dir.c_str());
    ui_browser_choose(app, 0, 0, 0);
    // The return value is the number of the new copy. As the cursor moves onto the copy, each
    // further duplicate in this test starts from a copy and still counts on for the same
    // photograph.
    EXPECT_EQ(ui_browser_duplicate(app), 1);
    EXPECT_EQ(cursor_name(), "IMG_1.CRW#1");
    EXPECT_STREQ(app->status, "virtual copy 1 of IMG_1.CRW made");
    CATALOG_ENTRY e;
    int at = -1;
    ASSERT_TRUE(ui_browser_cursor_entry(&at, &e));
    EXPECT_EQ(e.rating, 3);
    // Copies 2 to 32 are made here, and the next one gives -1. The grid then has 34 cells: two
    // photographs and 32 copies, so the refused one left nothing behind.
    for (int v = 2; v <= 32; v++) ASSERT_EQ(ui_browser_duplicate(app), v);
    EXPECT_EQ(ui_browser_duplicate(app), -1);
    EXPECT_STREQ(app->status, "IMG_1.CRW has as many virtual copies as it can hold (32)");
    EXPECT_EQ(ui_browser_count(), 34);
}

TEST_F(BrowserFiles, CaptureTimeShiftsMoveOnlyWhatHasATimeAndComeBack)
{
    const std::string dir = open_folder("times", {"a.jpg", "b.jpg", "c.jpg", "d.jpg"});
    const int64_t ta = 1700000000, tc = 1700050000;
    // Four cases in one folder: a.jpg and c.jpg have a time, b.jpg has none, and d.jpg has a time
    // but a sidecar that does not load.
    catalog_set_captured(app->catalog, row_of(dir + "/a.jpg"), ta);
    catalog_set_captured(app->catalog, row_of(dir + "/c.jpg"), tc);
    /* a sidecar that exists but does not load is never written over */
    test_write_file(dir + "/d.jpg.velt", "{ not json");
    catalog_set_captured(app->catalog, row_of(dir + "/d.jpg"), ta);
    ui_browser_refresh(app);
    choose({0, 1, 2, 3});
    ui_browser_ask_shift_time(app);
    EXPECT_EQ(line(0), "Shift the capture time of 4 photographs by:");
    // "-0:30" is minus 1800 seconds. Two photographs move. b.jpg has no time to move and is passed
    // over without a word, d.jpg is named because something that should have moved did not.
    on_time_shift_entered(app, "-0:30", NULL);
    const std::string d_unread = "; not on d.jpg: its sidecar could not be read: the sidecar is not in the expected "
                                 "format";
    EXPECT_EQ(std::string(app->status), "capture time moved on 2 photographs" + d_unread);
    EXPECT_EQ(test_read_file(dir + "/d.jpg.velt"), "{ not json");
    EXPECT_EQ(row(dir + "/d.jpg").captured, ta);
    PHOTO_META m;
    ASSERT_EQ(sidecar_read_all((dir + "/a.jpg").c_str(), NULL, &m), 0);
    // The sidecar keeps two times: the one in force, now 1800 less, and the one the camera
    // recorded, which stays. Catalog and sidecar have to agree, or the next reading of the folder
    // would undo the shift.
    EXPECT_EQ(m.captured, ta - 1800);
    EXPECT_EQ(m.captured_camera, ta);
    EXPECT_EQ(row(dir + "/a.jpg").captured, ta - 1800);
    EXPECT_EQ(row(dir + "/b.jpg").captured, 0);
    EXPECT_FALSE(test_exists(dir + "/b.jpg.velt"));
    EXPECT_EQ(ui_browser_chosen_count(), 4);

    /* twice: the shifts add up and the camera's time is kept */
    EXPECT_EQ(ui_browser_apply_time_shift(app, -1800), 2);
    ASSERT_EQ(sidecar_read_all((dir + "/c.jpg").c_str(), NULL, &m), 0);
    EXPECT_EQ(m.captured, tc - 3600);
    EXPECT_EQ(m.captured_camera, tc);
    ASSERT_EQ(sidecar_read_all((dir + "/a.jpg").c_str(), NULL, &m), 0);
    EXPECT_EQ(m.captured, ta - 3600);
    // A number without a colon is in hours. One hour forward takes back the two half hours, and
    // both photographs are at their starting times again.
    on_time_shift_entered(app, "+1", NULL);
    EXPECT_EQ(row(dir + "/c.jpg").captured, tc);
    EXPECT_EQ(row(dir + "/a.jpg").captured, ta);

    // The first two texts are no shift at all and one with too many parts; both get the hint on
    // how to write one. "0:00" can be read but moves nothing. "+25" shows that the hours may go
    // beyond a day; it really moves the photographs, and the sums further down start from there.
    struct Text {
        const char *text;
        std::string status;
    } const texts[] = {
        {"abc", "a shift is written like +1, -0:30 or +2:15:00"},
        {"+1:00:00:00", "a shift is written like +1, -0:30 or +2:15:00"},
        {"0:00", "no photograph with a capture time was chosen"},
        {"+25", "capture time moved on 2 photographs" + d_unread},
    };
    for (const Text &t : texts) {
        on_time_shift_entered(app, t.text, NULL);
        EXPECT_EQ(std::string(app->status), t.status) << t.text;
    }
    EXPECT_EQ(row(dir + "/a.jpg").captured, ta + 25 * 3600);

    /* one whose sidecar cannot be written (a folder in its place) keeps
     * its time and is named first, being first in the grid; with nothing
     * moved, the line says so */
    const std::string c_sidecar = test_read_file(dir + "/c.jpg.velt");
    ASSERT_EQ(remove((dir + "/c.jpg.velt").c_str()), 0);
    ASSERT_TRUE(std::filesystem::create_directory(dir + "/c.jpg.velt"));
    on_time_shift_entered(app, "+0:10", NULL);
    // c.jpg and d.jpg both fail, each for its own reason. The line gives their number and the
    // reason of the first in grid order, and points to the log for the others. Only a.jpg moves,
    // by 600 seconds.
    EXPECT_STREQ(app->status, "capture time moved on 1 photograph; not on 2, the first c.jpg: its sidecar could not "
                              "be written: a folder is in the way (the log names each)");
    EXPECT_EQ(row(dir + "/c.jpg").captured, tc + 25 * 3600);
    EXPECT_EQ(row(dir + "/a.jpg").captured, ta + 25 * 3600 + 600);
    // With just the one failing photograph chosen the line must not speak of success at all. The
    // catalog's time for c.jpg stays too, since it may not run ahead of a sidecar that could not
    // be written.
    choose({index_of("c.jpg")});
    on_time_shift_entered(app, "-0:10", NULL);
    EXPECT_STREQ(app->status,
                 "no capture time was moved; not on c.jpg: its sidecar could not be written: a folder is in the way");
    EXPECT_EQ(row(dir + "/c.jpg").captured, tc + 25 * 3600);
    std::filesystem::remove(dir + "/c.jpg.velt");
    ASSERT_TRUE(test_write_file(dir + "/c.jpg.velt", c_sidecar));

    /* a photograph and its copy chosen together move once */
    ui_browser_choose(app, index_of("c.jpg"), 0, 0);
    // The copy shares the photograph's capture time. Chosen together the two are one photograph,
    // so the result is 1 and the time goes up by 600, not by 1200; the copy's row shows the same
    // new time.
    ASSERT_EQ(ui_browser_duplicate(app), 1);
    choose({index_of("c.jpg"), index_of("c.jpg", 1)});
    EXPECT_EQ(ui_browser_shift_time(app, 600), 1);
    EXPECT_EQ(row(dir + "/c.jpg").captured, tc + 25 * 3600 + 600);
    int64_t copy_id = 0;
    ASSERT_EQ(catalog_version_id(app->catalog, (dir + "/c.jpg").c_str(), 1, &copy_id), 0);
    CATALOG_ENTRY copy;
    ASSERT_EQ(catalog_get(app->catalog, copy_id, &copy), 0);
    EXPECT_EQ(copy.captured, tc + 25 * 3600 + 600);

    choose_none();
    // The empty folder leaves neither a choice nor a cursor, so there is nothing to shift and no
    // question.
    ui_browser_open_folder(app, test_make_dir("times-empty").c_str());
    ui_browser_ask_shift_time(app);
    EXPECT_STREQ(app->status, "choose the photographs to shift first");
}

TEST_F(BrowserFiles, InfoGoesOntoTheOthersUpToThirtyTwoKeywords)
{
    const std::string dir = open_folder("info", {"a.jpg", "b.jpg", "c.jpg"});
    PHOTO_META src;
    meta_clear(&src);
    snprintf(src.artist, sizeof src.artist, "A Photographer");
    snprintf(src.copyright, sizeof src.copyright, "Copyright 2026");
    snprintf(src.location, sizeof src.location, "Etretat");
    snprintf(src.title, sizeof src.title, "source title");
    // Thirty keywords here and ten on the other photograph make forty, more than the 32 a
    // photograph can hold, so the merge has to leave some out.
    for (int k = 0; k < 30; k++) meta_keyword_add(&src, ("src" + std::to_string(k)).c_str());
    EDIT_PARAMS edit;
    edit_params_init(&edit);
    ASSERT_EQ(sidecar_write((dir + "/a.jpg").c_str(), &edit, &src), 0);
    PHOTO_META dst;
    meta_clear(&dst);
    snprintf(dst.title, sizeof dst.title, "its own title");
    snprintf(dst.caption, sizeof dst.caption, "its own caption");
    for (int k = 0; k < 10; k++) meta_keyword_add(&dst, ("dst" + std::to_string(k)).c_str());
    // The exposure is changed between the two writes, so a.jpg and b.jpg have different edits. If
    // applying info copied the whole sidecar, b.jpg would lose its 0.5.
    edit.exposure = 0.5f;
    ASSERT_EQ(sidecar_write((dir + "/b.jpg").c_str(), &edit, &dst), 0);

    ui_browser_choose(app, 0, 0, 0);
    // Choosing both leaves the cursor on b.jpg. The two presses on a.jpg that follow take it out
    // of the choice and put it back, which brings the cursor to it, and the cursor decides whose
    // info is given.
    choose({0, 1});
    ui_browser_choose(app, 0, 1, 0);
    ui_browser_choose(app, 0, 1, 0); /* cursor on a, a and b chosen */
    ui_browser_ask_apply_info(app);
    ASSERT_TRUE(ui_confirm_is_asking(app, on_apply_info_confirmed));
    EXPECT_EQ(line(0), "Apply this info to 1 photograph?");
    EXPECT_EQ(line(1), "Artist, copyright, place and keywords. Titles and captions stay.");

    /* a move of one of them refuses it */
    const int32_t move = task_create(TASK_MOVE, "moving");
    ASSERT_EQ(task_add_file(move, (dir + "/b.jpg").c_str(), NULL), 0);
    // The apply is called directly while a move has b.jpg in its queue. It writes nothing: a
    // sidecar changed while it is being copied could arrive at the destination in its old state.
    EXPECT_EQ(ui_browser_apply_info(app), 0);
    EXPECT_STREQ(app->status, "Apply info cancelled");
    task_stop(move);
    task_remove_finished();
    ui_confirm_hide(app);

    /* a sidecar that exists but does not load is not written over */
    test_write_file(dir + "/c.jpg.velt", "{ not json");
    // Adding c.jpg takes the cursor there, so the two presses on a.jpg are needed once more to
    // make it the source.
    ui_browser_choose(app, 2, 1, 0);
    ui_browser_choose(app, 0, 1, 0);
    ui_browser_choose(app, 0, 1, 0); /* cursor on a, a, b and c chosen */
    ASSERT_EQ(ui_browser_chosen_count(), 3);
    on_apply_info_confirmed(app, NULL);
    EXPECT_STREQ(app->status, "info written onto 1 photograph; not onto c.jpg: its sidecar could not be read: the "
                              "sidecar is not in the expected format");
    EXPECT_EQ(test_read_file(dir + "/c.jpg.velt"), "{ not json");
    PHOTO_META got;
    EDIT_PARAMS got_edit;
    ASSERT_EQ(sidecar_read_all((dir + "/b.jpg").c_str(), &got_edit, &got), 0);
    EXPECT_STREQ(got.artist, "A Photographer");
    EXPECT_STREQ(got.copyright, "Copyright 2026");
    EXPECT_STREQ(got.location, "Etretat");
    EXPECT_STREQ(got.title, "its own title");
    EXPECT_STREQ(got.caption, "its own caption");
    // The photograph's own ten keywords come first and are all kept; 22 of the source's follow
    // until 32 is reached. Those are src0 to src21, so the last place, index 31, holds src21.
    EXPECT_EQ(got.keyword_count, 32);
    EXPECT_STREQ(got.keywords[0], "dst0");
    EXPECT_STREQ(got.keywords[31], "src21");
    EXPECT_FLOAT_EQ(got_edit.exposure, 0.5f);
    // The catalog's row is brought up to date along with the sidecar, so the new keywords are
    // there without reading the folder again.
    EXPECT_NE(std::string(row(dir + "/b.jpg").keywords).find("src0"), std::string::npos);

    /* one whose sidecar cannot be written (a folder in its place) is named
     * on the status line with why, and so is the first of several */
    remove((dir + "/c.jpg.velt").c_str());
    // This time c.jpg fails at the writing instead of the reading, and the words differ
    // accordingly. b.jpg is written a second time with the same info.
    ASSERT_TRUE(std::filesystem::create_directory(dir + "/c.jpg.velt"));
    on_apply_info_confirmed(app, NULL);
    EXPECT_STREQ(app->status,
                 "info written onto 1 photograph; not onto c.jpg: its sidecar could not be written: a folder is in "
                 "the way");
    // Now both targets fail. b.jpg is before c.jpg in the grid, so its reason is the one shown,
    // and the line begins by saying that nothing was written.
    test_write_file(dir + "/b.jpg.velt", "{ not json");
    on_apply_info_confirmed(app, NULL);
    EXPECT_STREQ(app->status, "nothing was written; not onto 2, the first b.jpg: its sidecar could not be read: the "
                              "sidecar is not in the expected format (the log names each)");
    std::filesystem::remove(dir + "/c.jpg.velt");

    ui_browser_write_xmp(app);
    EXPECT_STREQ(app->status, "this build has no XMP writer: it was made without libxml2");

    choose_none();
    // c.jpg has no sidecar any more and so nothing to give. As the cursor's photograph it is the
    // source, and the question is refused before it is asked.
    ui_browser_choose(app, 2, 0, 0);
    choose_none();
    ui_browser_ask_apply_info(app);
    EXPECT_STREQ(app->status, "this photograph has no artist, copyright, place or keywords to give");
}

// ---- back up and move ----

TEST_F(BrowserFiles, BackUpsAndMovesAreRefusedWhereTheyCannotGo)
{
    const std::string dir = open_folder("archive shoot", {"a.jpg", "b.jpg", "c.jpg"});
    const std::string dest = test_make_dir("archive dest");
    /* the open folder by another spelling, and through a link */
    ASSERT_EQ(symlink(dir.c_str(), (test_home() + "/shoot-link").c_str()), 0);
    // Compared as text, neither path is the open folder's. Both lead to it, and a back up there
    // would meet its own originals, so they must be recognised.
    for (const std::string &same : {dir + "/.", test_home() + "/shoot-link"}) {
        app_state_set_status(app, nullptr);
        EXPECT_EQ(ui_browser_archive_chosen(app, same.c_str(), 0), -1) << same;
        EXPECT_STREQ(app->status, "that is the folder they are in; choose another");
    }
    /* a queued export refuses a move, not a back up */
    const int32_t export_task = task_create(TASK_EXPORT, "queued");
    // A move takes the originals away, so an export that still needs one of them stands against
    // it. A back up only reads them and may run beside the export, as the second call shows.
    ASSERT_EQ(task_add_file(export_task, (dir + "/b.jpg").c_str(), NULL), 0);
    EXPECT_EQ(ui_browser_archive_chosen(app, dest.c_str(), 1), -1);
    EXPECT_STREQ(app->status, "Move cancelled");
    ui_confirm_hide(app);
    EXPECT_EQ(ui_browser_archive_chosen(app, dest.c_str(), 0), 0);
    EXPECT_STREQ(app->status, ("backing up 3 photographs to " + dest + "...").c_str());
    task_stop(export_task);

    /* sixteen at once, the seventeenth refused */
    for (int i = 1; i < BROWSER_ARCHIVE_RUNS; i++) ASSERT_EQ(ui_browser_archive_chosen(app, dest.c_str(), 0), 0) << i;
    EXPECT_EQ(ui_browser_archive_chosen(app, dest.c_str(), 0), -1);
    EXPECT_STREQ(app->status, "too many back ups at once; wait for one to end");
    EXPECT_TRUE(ui_browser_archive_running());
    for (int i = 0; i < task_count(); i++) {
        TASK_INFO info;
        if (task_info_at(i, &info) == 0) task_stop(info.id);
    }
    // Stopping a task does not free its run at once; the browser does that in a later tick. The
    // wait looks at each run until none has a task left.
    settle(20, [] {
        for (int s = 0; s < BROWSER_ARCHIVE_RUNS; s++)
            if (ui_browser_archive_run(s)->task) return false;
        return true;
    });

    /* the move question */
    _platform_chooser_answer(1, dest.c_str());
    // The question comes only after the folder has been picked, since its text names the folder.
    // The picked answer is reset once the words have been checked.
    ui_browser_ask_archive(app, 1);
    ASSERT_TRUE(ui_confirm_is_asking(app, on_move_confirmed));
    EXPECT_EQ(line(0), "Move 3 photographs to archive dest?");
    EXPECT_EQ(line(1), "Each is copied with its edit and checked before the original is removed.");
    ui_confirm_hide(app);
    _platform_chooser_reset();
}

TEST_F(BrowserFiles, NothingChosenAmongTwentyFiveHundredBacksUpTheFirstTwoThousand)
{
    /* 2500 frames shown (and a copy of the first, which adds no file) */
    const std::string dir = test_home() + "/many";
    // The entries are made up in memory and no such files exist. That is enough, as the test looks
    // only at what was queued and does not let the task run.
    std::vector<CATALOG_ENTRY> entries(2501);
    for (int i = 0; i < 2501; i++) {
        CATALOG_ENTRY &e = entries[(size_t)i];
        memset(&e, 0, sizeof e);
        e.id = i + 1;
        // Entry 1 is the copy and has the same name as entry 0, so from there on the name is one
        // behind the index: entry 2 is 0001.jpg and entry 2500 is 2499.jpg, which makes 2500
        // different files.
        e.version = i == 1 ? 1 : 0;
        snprintf(e.name, sizeof e.name, "%04d.jpg", i == 0 ? 0 : i - 1);
        snprintf(e.path, sizeof e.path, "%s/%s", dir.c_str(), e.name);
    }
    ASSERT_EQ(ui_browser_show_entries(entries.data(), (int)entries.size()), 0);
    const std::string dest = test_make_dir("many dest");
    // With nothing chosen the back up takes all that is shown, up to 2000 files. The status line
    // and the task's total both have to give the shortened number.
    ASSERT_EQ(ui_browser_archive_chosen(app, dest.c_str(), 0), 0);
    EXPECT_STREQ(app->status, ("backing up 2000 photographs to " + dest + "...").c_str());
    int32_t task = 0;
    for (int s = 0; s < BROWSER_ARCHIVE_RUNS; s++)
        if (ui_browser_archive_run(s)->task) task = ui_browser_archive_run(s)->task;
    TASK_INFO info;
    ASSERT_EQ(task_info(task, &info), 0);
    EXPECT_EQ(info.total, 2000);
    char path[TASK_PATH_SIZE];
    int32_t version = 0;
    // Place 1 in the queue is 0001.jpg although the copy is at 1 in the grid, so the copy was
    // folded into its photograph. Place 1999 is then 1999.jpg; had the copy been queued too, it
    // would be 1998.jpg.
    ASSERT_EQ(task_queued_item(task, 1, path, sizeof path, &version), 0);
    EXPECT_EQ(std::string(path), dir + "/0001.jpg");
    ASSERT_EQ(task_queued_item(task, 1999, path, sizeof path, &version), 0);
    EXPECT_EQ(std::string(path), dir + "/1999.jpg");
    task_stop(task);
}

TEST_F(BrowserFiles, AMoveOfTheLastThreeLandsOnTheOneBefore)
{
    const std::string dir = open_folder("move shoot", {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"});
    const std::string dest = test_make_dir("move dest");
    // The rating is the catalog's alone, so finding it at the destination afterwards shows that
    // the row went along with the file.
    ASSERT_EQ(catalog_set_rating(app->catalog, row_of(dir + "/e.jpg"), 4), 0);
    ui_browser_refresh(app);
    choose({2, 3, 4});
    ASSERT_EQ(ui_browser_archive_chosen(app, dest.c_str(), 1), 0);
    EXPECT_STREQ(app->status, ("moving 3 photographs to " + dest + "...").c_str());
    // The originals leave the grid when the run is over, not when it starts, so the test waits for
    // the first run to give up its task. Nothing follows the three that went, so the cursor lands
    // on b.jpg before them and chooses it.
    settle(30, [] { return ui_browser_archive_run(0)->task == 0; });
    EXPECT_EQ(std::string(app->status), "3 photographs moved to " + dest);
    EXPECT_EQ(names(), (std::vector<std::string>{"a.jpg", "b.jpg"}));
    EXPECT_EQ(cursor_name(), "b.jpg");
    EXPECT_EQ(ui_browser_chosen_count(), 1);
    EXPECT_TRUE(ui_browser_is_chosen(1));
    EXPECT_EQ(test_read_file(dest + "/e.jpg"), "e.jpg");
    EXPECT_FALSE(test_exists(dir + "/e.jpg"));
    EXPECT_EQ(row(dest + "/e.jpg").rating, 4);
}

TEST_F(BrowserFiles, TheMoveQuestionCountsPhotographsAndTheCopiesThatGoWithThem)
{
    const std::string dir = open_folder("question shoot", {"a.jpg", "b.jpg", "c.jpg"});
    const std::string dest = test_make_dir("question dest");
    // Two of the three photographs get a copy. The grid is then a.jpg, its copy, b.jpg, its copy
    // and c.jpg, at 0 to 4, and the table counts on that order.
    for (const char *name : {"a.jpg", "b.jpg"})
        ASSERT_EQ(sidecar_version_duplicate((dir + "/" + name).c_str(), 0, NULL), 1);
    ui_browser_open_folder(app, dir.c_str());
    ASSERT_EQ(names(), (std::vector<std::string>{"a.jpg", "a.jpg#1", "b.jpg", "b.jpg#1", "c.jpg"}));
    // With nothing chosen all three photographs go, with two copies. Choosing 0 to 3 gives two
    // photographs and the same two copies. A copy chosen alone, at 1, stands for its photograph,
    // as a file cannot be moved without its copies. c.jpg has none, so the words about copies are
    // left out.
    struct Case {
        std::vector<int> chosen;
        const char *first, *second;
    } cases[] = {
        {{}, "Move 3 photographs to question dest?",
         "Each is copied with its edit and checked before the original is removed; 2 virtual copies go with them."},
        {{0, 1, 2, 3}, "Move 2 photographs to question dest?",
         "Each is copied with its edit and checked before the original is removed; 2 virtual copies go with them."},
        {{1}, "Move 1 photograph to question dest?",
         "Each is copied with its edit and checked before the original is removed; 1 virtual copy goes with them."},
        {{4}, "Move 1 photograph to question dest?",
         "Each is copied with its edit and checked before the original is removed."},
    };
    for (const Case &c : cases) {
        choose_none();
        for (size_t i = 0; i < c.chosen.size(); i++)
            i == 0 ? ui_browser_choose_alone(app, c.chosen[i]) : ui_browser_choose(app, c.chosen[i], 1, 0);
        // Checks that the clicks gave the choice the row means, the empty one included, so a wrong
        // question is not blamed on the wording.
        ASSERT_EQ(ui_browser_chosen_count(), (int)c.chosen.size());
        _platform_chooser_answer(1, dest.c_str());
        ui_browser_ask_archive(app, 1);
        ASSERT_TRUE(ui_confirm_is_asking(app, on_move_confirmed));
        EXPECT_EQ(line(0), c.first);
        EXPECT_EQ(line(1), c.second);
        ui_confirm_hide(app);
        _platform_chooser_reset();
    }
}

TEST_F(BrowserFiles, AMoveIntoAPhotographsOwnFolderAmongAllFoldersLeavesIt)
{
    const std::string a = open_folder("own A", {"a.jpg"});
    const std::string b = open_folder("own B", {"x.jpg"});
    ASSERT_EQ(sidecar_version_duplicate((b + "/x.jpg").c_str(), 0, NULL), 1);
    const std::string edit = test_read_file(b + "/x.jpg.velt");
    ASSERT_EQ(catalog_set_rating(app->catalog, row_of(b + "/x.jpg"), 4), 0);
    ASSERT_EQ(symlink(b.c_str(), (test_home() + "/own-B-link").c_str()), 0);
    const std::string c = test_make_dir("own C");
    // The folder own C holds a link that leads to the very file to be moved. Comparing contents
    // would find an equal photograph there, and removing the original after that would destroy the
    // only one.
    ASSERT_EQ(symlink((b + "/x.jpg").c_str(), (c + "/x.jpg").c_str()), 0);
    ui_browser_open_folder(app, a.c_str());
    ui_browser_set_scope(app, 1);
    // Puts the browser back to showing one folder when the test ends, also when an ASSERT leaves
    // it early; the scope is no part of what SetUp() resets.
    struct ThisFolderAgain {
        ~ThisFolderAgain() { ui_browser_set_scope(app, 0); }
    } again;
    for (const std::string &into : {b, test_home() + "/own-B-link", c}) {
        SCOPED_TRACE(into);
        int at = -1;
        // The photograph is looked for by its whole path, because with all folders shown other
        // tests' folders may have an x.jpg as well.
        for (int i = 0; i < ui_browser_count() && at < 0; i++)
            if (b + "/x.jpg" == ui_browser_item_path(i)) at = i;
        ASSERT_GE(at, 0);
        ASSERT_EQ(ui_browser_choose_alone(app, at), 1);
        app_state_set_status(app, nullptr);
        const int started = ui_browser_archive_chosen(app, into.c_str(), 1);
        // The folder itself is another one, so the move does start. At the file it finds that the
        // one already there is the original, says so, and leaves it. The two spellings of the
        // photograph's own folder are refused before any task is made.
        if (into == c) {
            ASSERT_EQ(started, 0);
            settle(30, [] { return ui_browser_archive_run(0)->task == 0; });
            EXPECT_EQ(std::string(app->status), "1 photograph moved to " + c + ", 1 of them already there");
        } else {
            EXPECT_EQ(started, -1);
            EXPECT_STREQ(app->status, "that is the folder they are in; choose another");
        }
        // The same holds after all three tries: the file, the sidecar with its copy and the rating
        // are as before, and own C has just its link, with no second file under another name.
        EXPECT_EQ(test_read_file(b + "/x.jpg"), "x.jpg");
        EXPECT_EQ(test_read_file(b + "/x.jpg.velt"), edit);
        EXPECT_EQ(row(b + "/x.jpg").rating, 4);
        EXPECT_EQ(test_list_dir(c), (std::vector<std::string>{"x.jpg"}));
    }
}

TEST_F(BrowserFiles, APhotographBackFromTheTrashHasItsRatingAgain)
{
    const std::string dir = open_folder("back from the trash", {"stays.jpg", "comes-back.jpg"});
    ASSERT_EQ(sidecar_version_duplicate((dir + "/comes-back.jpg").c_str(), 0, NULL), 1);
    ui_browser_open_folder(app, dir.c_str());
    // The photograph and its copy get different ratings, 4 and 2, so a mix-up of the two rows on
    // the way back would show.
    ASSERT_EQ(catalog_set_rating(app->catalog, row_of(dir + "/comes-back.jpg"), 4), 0);
    int64_t copy = 0;
    ASSERT_EQ(catalog_version_id(app->catalog, (dir + "/comes-back.jpg").c_str(), 1, &copy), 0);
    ASSERT_EQ(catalog_set_rating(app->catalog, copy, 2), 0);
    ui_browser_refresh(app);
    ASSERT_EQ(ui_browser_choose_alone(app, index_of("comes-back.jpg")), 1);
    EXPECT_EQ(ui_browser_delete_chosen(app), 1);
    EXPECT_EQ(row_of(dir + "/comes-back.jpg"), 0);
    ASSERT_EQ(names(), (std::vector<std::string>{"stays.jpg"}));
    /* restored as the desktop's trash does it: the files move back
     * (names no other test sends to the trash) */
    for (const char *name : {"comes-back.jpg", "comes-back.jpg.velt"}) {
        // Both files have to come back before the folder is read: the copy is recorded in the
        // sidecar and would not be found without it.
        ASSERT_EQ(rename((trash() + "/files/" + name).c_str(), (dir + "/" + name).c_str()), 0);
        unlink((trash() + "/info/" + name + ".trashinfo").c_str());
    }
    ui_browser_open_folder(app, dir.c_str());
    EXPECT_EQ(names(), (std::vector<std::string>{"comes-back.jpg", "comes-back.jpg#1", "stays.jpg"}));
    EXPECT_EQ(row(dir + "/comes-back.jpg").rating, 4);
    CATALOG_ENTRY e{};
    // The copy is looked up again instead of using the earlier id, since the restored row need not
    // have the same one.
    ASSERT_EQ(catalog_version_id(app->catalog, (dir + "/comes-back.jpg").c_str(), 1, &copy), 0);
    ASSERT_EQ(catalog_get(app->catalog, copy, &e), 0);
    EXPECT_EQ(e.rating, 2);
}

/* A virtual copy lives in its photograph's sidecar: while that sidecar
 * cannot be read (damaged, empty as a full disk leaves it, a folder or a
 * named pipe in its place), reading the folder again keeps the copy's row
 * with its rating, and once the sidecar is back the copy is as it was. */
TEST_F(BrowserFiles, ACopysRowStaysWhileItsSidecarCannotBeRead)
{
    const std::string dir = open_folder("copies kept", {"kc.jpg"});
    const std::string photo = dir + "/kc.jpg", sidecar = photo + ".velt";
    ASSERT_EQ(sidecar_version_duplicate(photo.c_str(), 0, NULL), 1);
    ui_browser_open_folder(app, dir.c_str());
    int64_t copy = 0;
    ASSERT_EQ(catalog_version_id(app->catalog, photo.c_str(), 1, &copy), 0);
    ASSERT_EQ(catalog_set_rating(app->catalog, copy, 2), 0);
    const std::string bytes = test_read_file(sidecar);
    ASSERT_FALSE(bytes.empty());
    // Ways in which a sidecar can be there and still not be readable, each with the step that
    // brings it about. Half of the good text is damaged in the middle; an empty file is not the
    // same as no file.
    const struct {
        const char *what;
        std::function<void()> spoil;
    } cases[] = {
        {"damaged", [&] { ASSERT_TRUE(test_write_file(sidecar, bytes.substr(0, bytes.size() / 2))); }},
        {"empty", [&] { ASSERT_TRUE(test_write_file(sidecar, "")); }},
        {"a folder in its place", [&] { ASSERT_EQ(mkdir(sidecar.c_str(), 0755), 0); }},
        {"a named pipe in its place", [&] { ASSERT_EQ(mkfifo(sidecar.c_str(), 0644), 0); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The good sidecar is removed first because a folder or a pipe can only be made under a
        // free name.
        ASSERT_EQ(unlink(sidecar.c_str()), 0);
        c.spoil();
        // Opening a pipe for reading waits for a writer, and there is none. So this also checks
        // that the folder can be read without getting stuck on such a name.
        ui_browser_open_folder(app, dir.c_str());
        EXPECT_EQ(names(), (std::vector<std::string>{"kc.jpg", "kc.jpg#1"}));
        EXPECT_EQ(rating_of(photo, 1), 2);
        // unlink() clears away a file or a pipe, rmdir() a folder. One of the two fails each time,
        // which does no harm, and the good text is then written in place again.
        unlink(sidecar.c_str());
        rmdir(sidecar.c_str());
        ASSERT_TRUE(test_write_file(sidecar, bytes));
        ui_browser_open_folder(app, dir.c_str());
        EXPECT_EQ(rating_of(photo, 1), 2) << "the same copy once the sidecar is back";
    }
}

/* A stack opened out in the grid and deleted whole, its top's name first
 * in the grid, goes to the trash as a stack: restored as the desktop's
 * trash restores, it is a stack again under the same top. */
TEST_F(BrowserFiles, AStackDeletedWholeComesBackFromTheTrashAStack)
{
    const std::string dir = open_folder("stack to the trash", {"st-1.jpg", "st-2.jpg", "st-3.jpg", "st-4.jpg"});
    const int64_t top = row_of(dir + "/st-1.jpg");
    // The top is left out of the members and given to catalog_stack() by itself.
    const int64_t members[] = {row_of(dir + "/st-2.jpg"), row_of(dir + "/st-3.jpg")};
    ASSERT_EQ(catalog_stack(app->catalog, members, 2, top), 0);
    ui_browser_refresh(app);
    // A closed stack shows only its top, so it is opened out for the members to have cells that
    // can be chosen.
    ui_browser_open_stack(app, top, 1);
    const int64_t chosen[] = {top, members[0], members[1]};
    ASSERT_EQ(ui_browser_choose_rows(app, chosen, 3), 3);
    EXPECT_EQ(ui_browser_delete_chosen(app), 3);
    ASSERT_EQ(names(), (std::vector<std::string>{"st-4.jpg"}));
    /* restored as the desktop's trash does it (names no other test sends
     * to the trash) */
    for (const char *name : {"st-1.jpg", "st-2.jpg", "st-3.jpg"}) {
        ASSERT_EQ(rename((trash() + "/files/" + name).c_str(), (dir + "/" + name).c_str()), 0) << name;
        unlink((trash() + "/info/" + name + ".trashinfo").c_str());
    }
    ui_browser_open_folder(app, dir.c_str());
    // The id is read anew after the restore, as the row may have another. What matters is that the
    // top's own row and both members carry that id as their stack, and that the photograph which
    // stayed behind was not drawn in.
    const int64_t back = row_of(dir + "/st-1.jpg");
    ASSERT_NE(back, 0);
    EXPECT_EQ(row(dir + "/st-1.jpg").stack_id, back) << "the same top";
    EXPECT_EQ(row(dir + "/st-2.jpg").stack_id, back);
    EXPECT_EQ(row(dir + "/st-3.jpg").stack_id, back);
    EXPECT_EQ(row(dir + "/st-4.jpg").stack_id, 0);
    // Takes the stack apart again, so that the catalog shared by the suite is not left with one.
    ASSERT_EQ(catalog_unstack(app->catalog, back), 0);
}

/* A stack's top whose file is removed outside the program leaves the
 * catalog when the browser reads its folder again, and its stack goes
 * with it: the members here are frames of their own, and the one waiting
 * in the trash comes back alone. */
TEST_F(BrowserFiles, AStackTopRemovedOutsideTakesItsStackWhenTheFolderIsReadAgain)
{
    const std::string dir = open_folder("stack top gone", {"sg-away.jpg", "sg-1.jpg", "sg-2.jpg", "sg-top.jpg"});
    const int64_t top = row_of(dir + "/sg-top.jpg");
    const int64_t members[] = {row_of(dir + "/sg-away.jpg"), row_of(dir + "/sg-1.jpg"), row_of(dir + "/sg-2.jpg")};
    ASSERT_EQ(catalog_stack(app->catalog, members, 3, top), 0);
    ui_browser_refresh(app);
    ui_browser_open_stack(app, top, 1);
    // The member goes to the trash while its stack is whole, so what is kept for it still speaks
    // of a top that the next step removes.
    ASSERT_EQ(ui_browser_choose_alone(app, index_of("sg-away.jpg")), 1);
    EXPECT_EQ(ui_browser_delete_chosen(app), 1);
    EXPECT_EQ(row(dir + "/sg-1.jpg").stack_id, top) << "a member that goes leaves the rest of its stack";

    // The file is removed without the program knowing. The catalog learns of it only from the next
    // reading of the folder, which drops the top's row and has to free the two members still
    // pointing at it; otherwise they would belong to a stack no cell stands for.
    ASSERT_EQ(unlink((dir + "/sg-top.jpg").c_str()), 0);
    ui_browser_open_folder(app, dir.c_str());
    EXPECT_EQ(row_of(dir + "/sg-top.jpg"), 0);
    EXPECT_EQ(names(), (std::vector<std::string>{"sg-1.jpg", "sg-2.jpg"}));
    EXPECT_EQ(row(dir + "/sg-1.jpg").stack_id, 0);
    EXPECT_EQ(row(dir + "/sg-2.jpg").stack_id, 0);
    ASSERT_EQ(rename((trash() + "/files/sg-away.jpg").c_str(), (dir + "/sg-away.jpg").c_str()), 0);
    unlink((trash() + "/info/sg-away.jpg.trashinfo").c_str());
    ui_browser_open_folder(app, dir.c_str());
    ASSERT_NE(row_of(dir + "/sg-away.jpg"), 0) << "back with its rows";
    // Its old top is no longer in the catalog, so the restored row must not claim a stack.
    EXPECT_EQ(row(dir + "/sg-away.jpg").stack_id, 0);
}

/* Rate A/x.jpg 3, move it with Files > Move to... into a link to B: B
 * shows its stars, opened under its own name or through the link, and so
 * does its virtual copy. */
TEST_F(BrowserFiles, ARatingFollowsAMoveIntoALinkedFolder)
{
    const std::string a = open_folder("linked A", {"x.jpg", "y.jpg"});
    // The path is resolved because the browser gives the real folder, and the tests' home may
    // itself be reached through a link.
    const std::string b = fs::canonical(test_make_dir("linked B")).string(), link = test_home() + "/linkB";
    ASSERT_EQ(symlink(b.c_str(), link.c_str()), 0);
    ASSERT_EQ(sidecar_version_duplicate((a + "/x.jpg").c_str(), 0, NULL), 1);
    ui_browser_open_folder(app, a.c_str());
    int64_t copy = 0;
    ASSERT_EQ(catalog_set_rating(app->catalog, row_of(a + "/x.jpg"), 3), 0);
    ASSERT_EQ(catalog_version_id(app->catalog, (a + "/x.jpg").c_str(), 1, &copy), 0);
    ASSERT_EQ(catalog_set_rating(app->catalog, copy, 2), 0);
    ui_browser_refresh(app);
    ASSERT_EQ(ui_browser_choose_alone(app, index_of("x.jpg")), 1);
    _platform_chooser_answer(1, link.c_str());
    // The command is run through the grid's menu this time, so the whole way is covered: menu,
    // chooser, question, button and the move itself. The chooser's answer is the link, not the
    // folder.
    ui_gridmenu_run(app, 20);
    ASSERT_TRUE(ui_confirm_is_asking(app, on_move_confirmed));
    press_confirm();
    settle(30, [] { return ui_browser_archive_run(0)->task == 0; });
    _platform_chooser_reset();
    ASSERT_TRUE(test_exists(b + "/x.jpg")) << app->status;
    // The destination is opened both ways, and both have to end in the same folder with the same
    // rows. Rows stored under the link's path would show the stars one way and lose them the
    // other.
    for (const std::string &opened : {b, link}) {
        SCOPED_TRACE(opened);
        ASSERT_GE(ui_browser_open_folder(app, opened.c_str()), 1);
        EXPECT_EQ(std::string(ui_browser_folder()), b);
        EXPECT_EQ(names(), (std::vector<std::string>{"x.jpg", "x.jpg#1"}));
        EXPECT_EQ(rating_of(b + "/x.jpg", 0), 3);
        EXPECT_EQ(rating_of(b + "/x.jpg", 1), 2);
        EXPECT_EQ(row_of(link + "/x.jpg"), 0) << "one folder, one set of rows";
    }
}

/* A folder sent to the trash whole and restored from it brings the
 * ratings, labels and copies of every photograph it held back, those of
 * the folders below it too. */
TEST_F(BrowserFiles, AFolderBackFromTheTrashHasItsRatingsAgain)
{
    const std::string dir = open_folder("folder to the trash", {"a.jpg", "b.jpg"});
    const std::string sub = dir + "/sub";
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    ASSERT_TRUE(test_write_file(sub + "/c.jpg", "c.jpg"));
    // Only opening the inner folder gives c.jpg a row to rate, as the outer one was read before it
    // was made. The outer folder is opened last because it is the one to be removed.
    ASSERT_GE(ui_browser_open_folder(app, sub.c_str()), 1);
    ASSERT_EQ(catalog_set_rating(app->catalog, row_of(sub + "/c.jpg"), 5), 0);
    ASSERT_EQ(sidecar_version_duplicate((dir + "/a.jpg").c_str(), 0, NULL), 1);
    ASSERT_GE(ui_browser_open_folder(app, dir.c_str()), 2);
    ASSERT_EQ(catalog_set_rating(app->catalog, row_of(dir + "/a.jpg"), 4), 0);
    int64_t copy = 0;
    ASSERT_EQ(catalog_version_id(app->catalog, (dir + "/a.jpg").c_str(), 1, &copy), 0);
    ASSERT_EQ(catalog_set_rating(app->catalog, copy, 2), 0);
    // b.jpg gets a label and a flag but no rating, so those two are seen to come back by
    // themselves.
    ASSERT_EQ(catalog_set_label(app->catalog, row_of(dir + "/b.jpg"), 3), 0);
    ASSERT_EQ(catalog_set_flag(app->catalog, row_of(dir + "/b.jpg"), 1), 0);

    app->settings.delete_full_folders = 1;
    ui_browser_ask_remove_folder(app);
    ASSERT_TRUE(ui_confirm_is_asking(app, on_folder_remove_confirmed));
    press_confirm();
    ASSERT_FALSE(test_exists(dir));
    EXPECT_EQ(row_of(dir + "/a.jpg"), 0);

    /* restored as the desktop's trash does it */
    const std::string name = "folder to the trash";
    // One rename brings the whole tree back, as the folder went to the trash as a single entry.
    // The inner folder has to be opened separately before its photograph can be asked about.
    ASSERT_EQ(rename((trash() + "/files/" + name).c_str(), dir.c_str()), 0);
    unlink((trash() + "/info/" + name + ".trashinfo").c_str());
    ASSERT_GE(ui_browser_open_folder(app, dir.c_str()), 2);
    EXPECT_EQ(names(), (std::vector<std::string>{"a.jpg", "a.jpg#1", "b.jpg"}));
    EXPECT_EQ(rating_of(dir + "/a.jpg", 0), 4);
    EXPECT_EQ(rating_of(dir + "/a.jpg", 1), 2);
    EXPECT_EQ(row(dir + "/b.jpg").label, 3);
    EXPECT_EQ(row(dir + "/b.jpg").flag, 1);
    ASSERT_GE(ui_browser_open_folder(app, sub.c_str()), 1);
    EXPECT_EQ(rating_of(sub + "/c.jpg", 0), 5);
}

/* Back up, change the edit, back up again: the back up brings the edit
 * up to date and says nothing more, on every later run too. */
TEST_F(BrowserFiles, ABackUpAgainAfterAnEditBringsTheEditUpToDate)
{
    const std::string dir = open_folder("edited shoot", {"x.jpg", "y.jpg"});
    const std::string dest = test_make_dir("edited dest");
    ASSERT_TRUE(test_write_file(dir + "/x.jpg.velt", "{\"title\": \"FIRST EDIT\"}"));
    // The empty string is the first run, which leaves the first edit as written; the other two
    // rounds replace it and back up again.
    for (const char *edit : {"", "{\"title\": \"SECOND EDIT\"}", "{\"title\": \"THIRD EDIT\"}"}) {
        SCOPED_TRACE(edit);
        if (edit[0]) {
            ASSERT_TRUE(test_write_file(dir + "/x.jpg.velt", edit));
        }
        ASSERT_EQ(ui_browser_archive_chosen(app, dest.c_str(), 0), 0);
        settle(30, [] { return ui_browser_archive_run(0)->task == 0; });
        // From the second run on both photographs are found at the destination. Only the sidecar
        // of x.jpg is new, and the status says nothing about an edit having been replaced, since
        // the one there had come from the back up before.
        EXPECT_EQ(std::string(app->status),
                  "2 photographs backed up to " + dest + (edit[0] ? ", 2 of them already there" : ""));
        EXPECT_FALSE(ui_confirm_is_open(app)) << line(1);
        EXPECT_EQ(test_read_file(dest + "/x.jpg.velt"), test_read_file(dir + "/x.jpg.velt"));
    }
    // The earlier edits at the destination were the back up's own, so they are written over and
    // not kept in the trash. This relies on no other test sending a sidecar of that name there.
    EXPECT_FALSE(test_exists(trash() + "/files/x.jpg.velt"));
}

/* An edit made at the destination is replaced by the back up only once
 * it is in the trash, and the back up says where it went. */
TEST_F(BrowserFiles, ABackUpOntoAPhotographWithItsOwnEditKeepsThatEditInTheTrash)
{
    const std::string dir = open_folder("own edit shoot", {"own.jpg", "y.jpg"});
    const std::string dest = test_make_dir("own edit dest");
    ASSERT_TRUE(test_write_file(dir + "/own.jpg.velt", "{\"title\": \"SOURCE EDIT\"}"));
    // The photograph at the destination has the same content, so it counts as already there and is
    // not copied again; only the two sidecars differ. y.jpg is new, so the run also has an
    // ordinary file to copy.
    ASSERT_TRUE(test_write_file(dest + "/own.jpg", "own.jpg"));
    ASSERT_TRUE(test_write_file(dest + "/own.jpg.velt", "{\"title\": \"DEST EDIT\"}"));
    ASSERT_EQ(ui_browser_archive_chosen(app, dest.c_str(), 0), 0);
    settle(30, [] { return ui_browser_archive_run(0)->task == 0; });
    EXPECT_EQ(std::string(app->status), "2 photographs backed up to " + dest +
                                            ", 1 of them already there; 1 edit made there went to the trash");
    // The status line has just the number, so a box names the photograph and says where its old
    // edit is. That edit must be in the trash with its text whole, while the source's edit stands
    // in its place.
    ASSERT_TRUE(ui_confirm_is_open(app));
    EXPECT_EQ(line(0), "A back up replaced an edit made at its destination");
    EXPECT_EQ(line(1),
              "own edit dest/own.jpg had an edit made there; it is in the trash, from where it can be restored.");
    EXPECT_EQ(test_read_file(dest + "/own.jpg.velt"), "{\"title\": \"SOURCE EDIT\"}");
    EXPECT_EQ(test_read_file(trash() + "/files/own.jpg.velt"), "{\"title\": \"DEST EDIT\"}");
    EXPECT_EQ(test_read_file(dest + "/y.jpg"), "y.jpg");
}

/* A contact sheet saved under the name of a file that is there (the
 * camera's JPEG beside the photographs) replaces it only once the question
 * is answered with Replace, and then it is the sheet of the photographs
 * and the file the question named, whatever was chosen meanwhile. */
TEST_F(BrowserFiles, AContactSheetOverAFileThatIsThereAsksBeforeReplacingIt)
{
    const std::string dir = open_folder("sheet over", {"a.crw", "b.crw", "c.jpg"});
    const std::string camera = dir + "/c.jpg";
    // The sheet is to be made of the two raw files. The file chosen as its destination lies in the
    // same folder and is itself a photograph in the grid.
    choose({index_of("a.crw"), index_of("b.crw")});
    _platform_chooser_answer(1, camera.c_str());
    ui_shell_start_sheet(app);
    _platform_chooser_reset();
    ASSERT_TRUE(ui_confirm_is_open(app));
    EXPECT_EQ(line(0), "Replace c.jpg?");
    EXPECT_EQ(line(1), dir + " already holds a file of that name; the contact sheet takes its place.");
    EXPECT_EQ(ok_label(), "Replace");
    EXPECT_EQ(task_count(), 0) << "nothing starts before the answer";
    expect_question_drawn_whole("sheet-question-96");

    /* Cancel: nothing happens to the file, and the status line says so
     * over what an earlier sheet left there */
    app_state_set_status(app, ("contact sheet written to " + dir + "/old.jpg").c_str());
    draw_frame(app);
    ASSERT_EQ(selftest_click_at(app, ui_confirm_cancel_button(), 0.5f), 1);
    EXPECT_FALSE(ui_confirm_is_open(app));
    EXPECT_EQ(task_count(), 0);
    EXPECT_EQ(test_read_file(camera), "c.jpg");
    EXPECT_STREQ(app->status, "no contact sheet was written: the file of that name is kept");

    /* Replace, with the choice changed while the question was up */
    _platform_chooser_answer(1, camera.c_str());
    ui_shell_start_sheet(app);
    _platform_chooser_reset();
    // The choice becomes the file to be replaced while the question is up. The batch checked below
    // must still have the two raw files, in grid order.
    choose({index_of("c.jpg")});
    press_confirm();
    ASSERT_EQ(task_count(), 1);
    TASK_INFO t;
    ASSERT_EQ(task_info_at(0, &t), 0);
    EXPECT_EQ(t.kind, TASK_SHEET);
    EXPECT_STREQ(t.title, "c.jpg");
    // The task's batch holds the paths the sheet is made of. The test stops here, with the task
    // started but not waited for, and leaves the rest to TearDown().
    const JOB_BATCH *batch = jobs_batch_of(t.id);
    ASSERT_NE(batch, nullptr);
    ASSERT_EQ(batch->path_count, 2u);
    EXPECT_EQ(std::string(batch->paths[0]), dir + "/a.crw");
    EXPECT_EQ(std::string(batch->paths[1]), dir + "/b.crw");
}

/* A web gallery into a folder that holds an index.html no gallery wrote
 * (the user's own page) replaces it only once the question is answered
 * with Replace, and then the task is told the page may go; a folder whose
 * page is a gallery's, as written, or that has none, asks nothing. */
TEST_F(BrowserFiles, AGalleryOverAPageNoGalleryWroteAsksBeforeReplacingIt)
{
    // The page's text has no mark of a gallery in it, so the program has to take it for the user's
    // own.
    const std::string dir = open_folder("gallery over", {"a.jpg", "b.jpg"});
    const std::string site = test_make_dir("gallery site"), mine = "<html><body>my own page</body></html>\n";
    ASSERT_TRUE(test_write_file(site + "/index.html", mine));
    choose({index_of("a.jpg"), index_of("b.jpg")});
    _platform_chooser_answer(1, site.c_str());
    ui_shell_start_gallery(app);
    _platform_chooser_reset();
    ASSERT_TRUE(ui_confirm_is_open(app));
    EXPECT_EQ(line(0), "Replace index.html?");
    EXPECT_EQ(line(1), site + " already holds a page of that name that no gallery wrote; the gallery's page takes "
                              "its place.");
    EXPECT_EQ(ok_label(), "Replace");
    EXPECT_EQ(task_count(), 0) << "nothing starts before the answer";

    /* The page is the user's: Enter keeps it, and so do Cancel, Escape
     * and the window's close box. Each says that no gallery was written,
     * over what an earlier gallery left on the status line. */
    const std::string kept = "no web gallery was written: its folder's index.html is kept";
    // One row for each way of not agreeing. All of them run through the same checks: box closed,
    // no task, page unchanged, and the same words on the status line.
    const struct {
        const char *how;
        std::function<void()> refuse;
    } refusals[] = {
        {"Enter", [] { selftest_key(app, ALLEGRO_KEY_ENTER); }},
        {"Cancel", [] { ASSERT_EQ(selftest_click_at(app, ui_confirm_cancel_button(), 0.5f), 1); }},
        {"Escape", [] { EXPECT_EQ(selftest_key(app, ALLEGRO_KEY_ESCAPE), 1); }},
        {"the close box",
         [] {
             // The close box is taken as the square at the right end of the title bar, as wide as
             // the bar is high, and its middle is pressed. For a window at x 100, 400 wide, with a
             // bar of 24, that is x 488 and 12 below the window's top.
             const Q_GUI_WINDOW *w = q_gui_get_window(app->gui, ui_confirm_window());
             ASSERT_NE(w, nullptr);
             const float x = w->x + w->w - w->titlebar_h / 2, y = w->y + w->titlebar_h / 2;
             selftest_press(app, x, y);
             selftest_release(app, x, y);
         }},
    };
    for (const auto &r : refusals) {
        SCOPED_TRACE(r.how);
        // The first way meets the question that is already up from above; the others have to ask
        // again, as the one before closed it.
        if (!ui_confirm_is_open(app)) {
            _platform_chooser_answer(1, site.c_str());
            ui_shell_start_gallery(app);
            _platform_chooser_reset();
            ASSERT_TRUE(ui_confirm_is_open(app));
        }
        // Enter presses the button that has the focus, so the focus has to be on Cancel: a stray
        // Enter must not cost the user a page that cannot be had back.
        EXPECT_EQ(q_gui_get_focus(app->gui), ui_confirm_cancel_button()) << "keeping is the answer to Enter";
        app_state_set_status(app, ("web gallery written to " + site).c_str());
        draw_frame(app);
        r.refuse();
        draw_frame(app);
        EXPECT_FALSE(ui_confirm_is_open(app));
        EXPECT_EQ(task_count(), 0);
        EXPECT_EQ(test_read_file(site + "/index.html"), mine);
        EXPECT_EQ(std::string(app->status), kept);
    }

    /* Replace: the gallery of what the question named, told the page may go */
    _platform_chooser_answer(1, site.c_str());
    ui_shell_start_gallery(app);
    _platform_chooser_reset();
    // One photograph is chosen instead of two while the question stands, and the batch must still
    // have two. Its overwrite setting is how the answer reaches the task: 1 only after Replace.
    choose({index_of("a.jpg")});
    press_confirm();
    ASSERT_EQ(task_count(), 1);
    TASK_INFO t;
    ASSERT_EQ(task_info_at(0, &t), 0);
    EXPECT_EQ(t.kind, TASK_GALLERY);
    const JOB_BATCH *batch = jobs_batch_of(t.id);
    ASSERT_NE(batch, nullptr);
    ASSERT_EQ(batch->path_count, 2u);
    EXPECT_EQ(batch->export_settings.overwrite, 1);
    task_stop(t.id);
    task_remove_finished();

    /* a folder without a page asks nothing, and its task may replace no page */
    const std::string empty = test_make_dir("gallery empty site");
    choose({index_of("a.jpg"), index_of("b.jpg")});
    _platform_chooser_answer(1, empty.c_str());
    ui_shell_start_gallery(app);
    _platform_chooser_reset();
    EXPECT_FALSE(ui_confirm_is_open(app));
    ASSERT_EQ(task_count(), 1);
    ASSERT_EQ(task_info_at(0, &t), 0);
    batch = jobs_batch_of(t.id);
    ASSERT_NE(batch, nullptr);
    EXPECT_EQ(batch->export_settings.overwrite, 0);
    task_stop(t.id);
    task_remove_finished();
}

/* The files' questions at a UI scale of 1.5: the tests' X server is given
 * the Xft.dpi resource a desktop at 150 % writes, the scale is taken from
 * it as the program takes it (apply_ui_scale) and the shell built at it. */
class BrowserFilesAt144 : public BrowserFiles {
protected:
    static void SetUpTestSuite()
    {
        // take_scale is handed over to be run during the start, so that the scale and the font are
        // there before ui_shell_layout() builds the shell with them.
        start_with_jobs("catalog-144.db", nullptr, take_scale);
        task_set_start_callback(start_task_item, app);
        task_set_removed_hook(jobs_export_close);
        ui_shell_layout(app);
    }
    // A failure is put into setup_error instead of being asserted, as this runs while the suite is
    // being started and not inside a test.
    static void take_scale() { setup_error = shell_take_144(app, &font); }
};

/* The contact sheet's question at 144 dpi drawn as at scale 1: both
 * labels on one baseline and whole in their buttons, and no scrollbar
 * over the wrapped second line; asked for a file of the test's folder,
 * and in the words it has for a folder of a name that always wraps onto
 * two lines (the window then 197 high, a height whose fractions miss). */
TEST_F(BrowserFilesAt144, TheContactSheetsQuestionIsDrawnWhole)
{
    const std::string dir = open_folder("sheet over at 144", {"a.crw", "b.crw", "c.jpg"});
    choose({index_of("a.crw"), index_of("b.crw")});
    _platform_chooser_answer(1, (dir + "/c.jpg").c_str());
    ui_shell_start_sheet(app);
    _platform_chooser_reset();
    ASSERT_TRUE(ui_confirm_is_open(app)) << app->status;
    EXPECT_EQ(line(0), "Replace c.jpg?");
    expect_question_drawn_whole("sheet-question-144");
    // The question is answered with Cancel at this scale too, which shows that the button takes
    // clicks where it is drawn.
    ASSERT_EQ(selftest_click_at(app, ui_confirm_cancel_button(), 0.5f), 1);
    EXPECT_FALSE(ui_confirm_is_open(app));
    EXPECT_EQ(test_read_file(dir + "/c.jpg"), "c.jpg");

    // The length of the test's own folder path depends on the machine, so the question is put up
    // once more with fixed words. Its callbacks are null: only the drawing is looked at, and
    // Cancel closes it.
    ui_confirm_ask(app, "Replace g2.jpg?",
                   "/home/me/Pictures/out already holds a file of that name; the contact sheet takes its place.",
                   "Replace", nullptr, nullptr, nullptr, nullptr);
    float x, y, w, h;
    ASSERT_EQ(q_gui_widget_screen_rect(app->gui, ui_confirm_line_label(1), &x, &y, &w, &h), 1);
    // Two lines of 26 pixels each. Half a pixel is allowed, as sizes at this scale need not be
    // whole numbers; a third line or a single one would be far outside.
    EXPECT_NEAR(h, 52.0f, 0.5f) << "two lines";
    expect_question_drawn_whole("sheet-question-144-two-lines");
    ASSERT_EQ(selftest_click_at(app, ui_confirm_cancel_button(), 0.5f), 1);
    EXPECT_FALSE(ui_confirm_is_open(app));
}

} // namespace
