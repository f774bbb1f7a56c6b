/* The grid menu, the collections and stacks of the chosen frames, and the
 * cull window, in the built main window on the tests' X server. Thumbnail
 * and index jobs answer at once with a small grey picture; a cull measure
 * is made up from the file's name ("g<N>-" frames share one picture, a
 * "soft" frame is 15 % as sharp as the others, "shut" has its eyes closed),
 * so the grouping and every line the window shows are known in advance. */
#include "shell_test.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "app/app_settings.h"
#include "capture_files.h"
#include "app/task.h"
#include "app/velt_jobs.h"
#include "catalog/catalog.h"
#include "cull/cull.h"
#include "q_gui_popup.h"
#include "q_list.h"
#include "q_spawn.h"
#include "selftest/selftest.h"
#include "ui/ui_confirm.h"
#include "ui/ui_cull.h"
#include "ui/ui_develop.h"
#include "test_wait.h"
#include "ui/ui_gridmenu.h"

namespace {

/* The made-up measure of a file by its name. */
void fake_measure(const char *path, CULL_INFO *info)
{
    // Keeps only what follows the last slash, so folder names can't change a measure. A path
    // without a slash is used whole.
    const char *name = strrchr(path, '/');
    name = name ? name + 1 : path;
    // Zeroes the struct first, so the fields not set below are 0 rather than leftovers.
    memset(info, 0, sizeof *info);
    int group = -1;
    // One digit is read after the g, so "g1-soft.jpg" is in group 1, while "x003.jpg" and
    // "soft.jpg" keep -1, which means no group.
    if (name[0] == 'g' && name[1] >= '0' && name[1] <= '9') group = name[1] - '0';
    // Mixes each byte of the name in by xor and multiply; the unsigned product simply wraps. The
    // same name gives the same number in every run, and lone frames get scattered hashes.
    uint64_t h = 1469598103934665603ull;
    for (const char *p = name; *p; p++) h = (h ^ (unsigned char)*p) * 1099511628211ull;
    // Frames of one group get the very same hash whatever else their names hold. The + 3 keeps the
    // factor from being 0 for group 0, which would make its hash 0.
    info->hash = group >= 0 ? 0x0123456789abcdefull * (uint64_t)(group + 3) : h;
    // Groups 0 to 6 fill the signature with one flat value from -60 to 120, within int8_t; group 1
    // gives -30. A lone frame takes seven bits of h at a shift of 0 to 55, less 64, so its values
    // run from -64 to 63.
    for (int i = 0; i < CULL_SIGNATURE_SIZE; i++)
        info->signature[i] = (int8_t)(group >= 0 ? group * 30 - 60 : (int)((h >> (i % 56)) & 0x7f) - 64);
    // A soft frame beside a normal one has the ratio 15 / 100, which the window later prints as
    // "15%".
    info->sharpness = strstr(name, "soft") ? 15.0f : 100.0f;
    // -1 goes with no face measured. Only "shut" names get a real openness, and faces_measured is
    // set to 1 together with it.
    info->eye_openness = strstr(name, "shut") ? 0.05f : -1.0f;
    info->faces_measured = strstr(name, "shut") ? 1 : 0;
}

// Takes the place of the real work behind every job, so no file is decoded. It copies the
// request's identity into the result and, for a cull job alone, adds a measure made from the name.
JOB_RESULT *fake_body(JOB *job)
{
    // With no result to fill in, the job ends with a null answer.
    JOB_RESULT *r = _jobs_result_new();
    if (!r) return nullptr;
    // Kind, task, tag and generation go back as they came, so whoever receives the result can tell
    // which request it answers.
    r->kind = job->kind;
    r->task = job->task;
    r->tag = job->tag;
    r->generation = job->generation;
    snprintf(r->text, sizeof r->text, "%s", job->path);
    if (job->kind == JOB_CULL) {
        fake_measure(job->path, &r->cull);
        // The word is looked for in the whole path, unlike the words in fake_measure, so a test
        // folder must not have "broken" in its name unless each of its cull jobs is to fail.
        r->ok = strstr(job->path, "broken") ? 0 : 1;
    } else {
        r->ok = 1;
    }
    return r;
}

// One app, queue and catalog serve the whole suite, and SetUp only puts the view and some settings
// back. Ratings, stacks and collections written to the catalog stay, so the tests open folders of
// different names and clear or allow for what spans folders. The helpers drive the browser and
// read the result back from the catalog, the popup or the widgets.
class GridMenuTest : public ShellDisplay {
protected:
    static void SetUpTestSuite()
    {
        start_with_jobs("catalog.db", fake_body);
        ui_shell_layout(app);
    }
    // The order matters: outstanding results are handed on while the app still exists, then the
    // workers end, and only then is the fake body taken out. Otherwise a job still waiting could
    // run the real one. A suite that never got an app or a catalog goes straight to stop().
    static void TearDownTestSuite()
    {
        if (app && app->catalog) {
            settle();
            jobs_shutdown(queue);
            _jobs_set_body(nullptr);
        }
        stop();
    }
    void SetUp() override
    {
        ShellDisplay::SetUp();
        // The base class may have skipped or failed, and then there may be no app to reset.
        if (IsSkipped() || HasFatalFailure()) return;
        app->settings.grid_sort = 0;
        app->settings.grid_group = 0;
        app->settings.grid_descending = 0;
        app->settings.write_xmp = 0;
        // Closes what a test that ended early may have left open, so that its menu or question is
        // not on screen for the next one.
        ui_gridmenu_close();
        ui_cull_hide(app);
        ui_confirm_hide(app);
        ui_browser_clear_filters(app);
        // Leaves any collection an earlier test was showing; otherwise the grid would list that
        // instead of the newly opened folder.
        ui_browser_set_scope(app, 0);
        ui_shell_layout(app);
    }
    /* Hands every job result on as the loop does until none came for 0.05 s
     * and none is pending; each cull result is followed by after(). */
    static void settle(const std::function<void()> &after = nullptr)
    {
        ALLEGRO_EVENT ev;
        // A ceiling of 20 seconds keeps a stuck job from hanging the suite. Running into it is not
        // reported here; the checks that follow have to notice.
        const double deadline = al_get_time() + 20;
        while (al_get_time() < deadline) {
            if (al_wait_for_event_timed(queue, &ev, 0.05f)) {
                // Other events are taken off the queue and dropped, so they are not there for a
                // later wait.
                if (ev.type != JOB_EVENT_TYPE) continue;
                const JOB_RESULT *r = jobs_result_of_event(&ev);
                // The kind is noted before the result is handed on, so r is not read once the
                // handler has had it.
                const bool cull = r && r->kind == JOB_CULL;
                handle_job_result(app, &ev);
                if (cull && after) after();
                continue;
            }
            // Reached only when a wait of 0.05 s brought no event. With jobs still pending the
            // loop waits again, so a slow job does not end it early.
            if (jobs_pending() == 0) return;
        }
    }
    /* Opens a new folder of files with these names; the grid shows them. */
    static std::string open_folder(const std::string &name, const std::vector<std::string> &files)
    {
        std::string dir = test_make_dir(name);
        // One byte is content enough, because fake_body never opens the file.
        for (const std::string &f : files) test_write_file(dir + "/" + f, "x");
        // An EXPECT, since the ASSERT macros return without a value and can't be used in a
        // function that returns a string.
        EXPECT_EQ(ui_browser_open_folder(app, dir.c_str()), (int)files.size());
        // The jobs started by opening must be handed on before the refresh, so that the grid lists
        // the rows with what those jobs brought.
        settle();
        ui_browser_refresh(app);
        return dir;
    }
    // The return code is dropped and id starts at 0, so a look-up that fails without writing shows
    // as row 0.
    static int64_t row_of(const std::string &path)
    {
        int64_t id = 0;
        catalog_file_id(app->catalog, path.c_str(), &id);
        return id;
    }
    // Reads the row afresh from the catalog at each call, so a test sees what was stored and not
    // what the grid still holds in memory.
    static CATALOG_ENTRY row(int64_t id)
    {
        CATALOG_ENTRY e{};
        catalog_get(app->catalog, id, &e);
        return e;
    }
    // Keeps the grid's order: element i is the row at grid index i, which choose() depends on.
    static std::vector<int64_t> shown_rows()
    {
        std::vector<int64_t> out;
        for (int i = 0; i < ui_browser_count(); i++) {
            CATALOG_ENTRY e{};
            ui_browser_entry_at(i, &e);
            out.push_back(e.id);
        }
        return out;
    }
    // Turns grid indices into catalog ids against the grid as it is now. Each index must be below
    // the shown count, as nothing checks it. An empty list chooses nothing.
    static void choose(const std::vector<int> &indices)
    {
        std::vector<int64_t> ids;
        const std::vector<int64_t> rows = shown_rows();
        for (int i : indices) ids.push_back(rows[(size_t)i]);
        ui_browser_choose_rows(app, ids.data(), (int)ids.size());
    }
    /* The labels of the visible entries of a level (0: the root). */
    static std::vector<std::string> visible(int level)
    {
        std::vector<std::string> out;
        Q_GUI_POPUP *p = _ui_gridmenu_popup();
        // Starts at 1 because entry 0 is the menu's title. Without a popup the loop does not run
        // and the list is empty.
        for (int i = 1; p && i < p->count; i++)
            if (p->entries[i].parent == level && p->entries[i].visible && p->entries[i].kind != Q_GUI_POPUP_SEPARATOR)
                out.push_back(p->entries[i].label ? p->entries[i].label : "");
        return out;
    }
    // Looks an entry up by its command id, since its place in the array is a different number. The
    // popup must exist, as there is no null check.
    static const Q_GUI_POPUP_ENTRY &entry(int id)
    {
        return _ui_gridmenu_popup()->entries[_ui_gridmenu_entry(id)];
    }
    static void click(int widget)
    {
        // A frame is drawn first, so the click meets the screen as the preceding calls left it,
        // for example with a question just opened.
        draw_frame(app);
        ASSERT_EQ(selftest_click_at(app, widget, 0.5f), 1);
    }
    static std::string label_text(int id)
    {
        const char *t = q_gui_label_get_text(app->gui, id);
        // Building a std::string from a null pointer is undefined, so a label without text becomes
        // an empty string.
        return t ? t : "";
    }
    static std::vector<std::string> list_rows()
    {
        std::vector<std::string> out;
        const int list = _ui_cull_widget(2);
        for (int i = 0; i < q_gui_listbox_get_count(app->gui, list); i++)
            out.push_back(q_gui_listbox_get_item_text(app->gui, list, i));
        return out;
    }
    /* The rows of the catalog in the collection of that name. */
    static int64_t members(const char *name)
    {
        // Tells an empty collection from an absent one: 0 means it exists without rows, -1 that
        // none of the first 64 has the name.
        CATALOG_COLLECTION c[64];
        const int n = catalog_collection_list(app->catalog, c, 64);
        for (int i = 0; i < n; i++)
            if (strcmp(c[i].name, name) == 0) {
                CATALOG_FILTER f;
                catalog_filter_init(&f);
                f.collection_id = c[i].id;
                int64_t count = -1;
                catalog_count(app->catalog, &f, &count);
                return count;
            }
        return -1;
    }
};

// Three padded digits make name order the same as number order up to 999, so in a grid sorted by
// name index i is frame i: numbered("c", 4) gives c000.jpg to c003.jpg.
std::vector<std::string> numbered(const char *stem, int n)
{
    std::vector<std::string> out;
    for (int i = 0; i < n; i++) {
        char name[64];
        snprintf(name, sizeof name, "%s%03d.jpg", stem, i);
        out.push_back(name);
    }
    return out;
}

TEST_F(GridMenuTest, EachScreenIsBuiltOnce)
{
    // The suite's set-up has already laid out the shell with these screens, so a second build is
    // refused with -1.
    EXPECT_EQ(ui_gridmenu_build(app), -1);
    EXPECT_EQ(ui_cull_build(app), -1);
    EXPECT_EQ(ui_import_build(app), -1);
    EXPECT_NE(_ui_gridmenu_popup(), nullptr) << "the menu built by the shell is kept";
}

// ---- collections ----

TEST_F(GridMenuTest, AddingToACollectionRefusesASmartNameAndMakesAPlainOne)
{
    open_folder("coll", numbered("c", 4));
    drop_collections(); /* earlier tests of the suite leave theirs */
    int64_t smart_id = 0;
    ASSERT_EQ(catalog_collection_create(app->catalog, "Best", 1, "min_rating=4;", &smart_id), 0);
    // The collection was made directly in the catalog, so the browser's own list has to be loaded
    // again before it knows the name.
    ui_browser_load_collections(app);
    choose({0, 2});
    EXPECT_EQ(ui_browser_add_to_collection(app, "Best"), -1);
    EXPECT_EQ(members("Best"), 0) << "nothing went into the smart collection";
    EXPECT_EQ(ui_browser_add_to_collection(app, ""), -1);
    EXPECT_EQ(ui_browser_add_to_collection(app, "Trip"), 2);
    EXPECT_EQ(members("Trip"), 2);
    const char *names[64];
    const int n = ui_browser_plain_collections(names, 64);
    // Only the plain collection is offered: Best exists too, but is smart. The count holds because
    // earlier collections were dropped above.
    ASSERT_EQ(n, 1);
    EXPECT_STREQ(names[0], "Trip");

    /* the menu command asks with the plain names and says what happened */
    ui_gridmenu_run(app, 11);
    ASSERT_TRUE(ui_confirm_is_open(app));
    q_gui_textarea_set_text(app->gui, ui_confirm_text_field(), "Best");
    click(ui_confirm_ok_button());
    EXPECT_STREQ(app->status, "Best is a smart collection, or could not be made");
    ui_gridmenu_run(app, 11);
    q_gui_textarea_set_text(app->gui, ui_confirm_text_field(), "Trip");
    click(ui_confirm_ok_button());
    // The same two frames are already in Trip. The message counts the frames acted on, while the
    // membership stays at 2, as the last check of this test shows.
    EXPECT_STREQ(app->status, "2 frames added to Trip");

    /* shown as a smart collection, "Remove from collection" takes nothing */
    for (int i = 0; i < 64; i++) {
        // Goes through more positions than the list is likely to have; those without text are
        // passed over.
        const char *t = q_gui_combobox_get_item_text(app->gui, ui_browser_filter_widget(0), i);
        if (t && strcmp(t, "Smart: Best") == 0) q_gui_combobox_set_selected(app->gui, ui_browser_filter_widget(0), i);
    }
    int smart = 0;
    EXPECT_EQ(ui_browser_shown_collection(&smart), smart_id);
    EXPECT_EQ(smart, 1);
    // The members of a smart collection follow from its filter, so there is no stored membership
    // to take away, and the menu command reports the same case in words.
    EXPECT_EQ(ui_browser_remove_from_collection(app), 0);
    ui_gridmenu_run(app, 12);
    EXPECT_STREQ(app->status, "the grid is not showing a collection to take them out of");
    EXPECT_EQ(members("Trip"), 2);
}

TEST_F(GridMenuTest, ASavedFilterOfFourStarsShowsItsCollectionWithTheBarCleared)
{
    const std::string dir = open_folder("smart", numbered("s", 5));
    unrate_catalog(); /* the collection spans every folder */
    catalog_set_rating(app->catalog, row_of(dir + "/s001.jpg"), 4);
    catalog_set_rating(app->catalog, row_of(dir + "/s003.jpg"), 5);
    catalog_set_rating(app->catalog, row_of(dir + "/s004.jpg"), 2);
    // Of the ratings 4, 5 and 2, with the other two frames unrated, this lets through s001 and
    // s003.
    q_gui_combobox_set_selected(app->gui, ui_browser_filter_widget(1), 4); /* 4 stars and up */
    ui_browser_refresh(app);
    ASSERT_EQ(ui_browser_count(), 2);
    ASSERT_EQ(ui_browser_save_smart_collection(app, "Keepers"), 0);
    EXPECT_EQ(q_gui_combobox_get_selected(app->gui, ui_browser_filter_widget(1)), 0) << "the bar is cleared";
    int smart = 0;
    EXPECT_NE(ui_browser_shown_collection(&smart), 0);
    EXPECT_EQ(smart, 1);
    EXPECT_STREQ(q_gui_combobox_get_item_text(app->gui, ui_browser_filter_widget(0),
                                              q_gui_combobox_get_selected(app->gui, ui_browser_filter_widget(0))),
                 "Smart: Keepers");
    std::vector<std::string> shown;
    for (int i = 0; i < ui_browser_count(); i++) shown.push_back(strrchr(ui_browser_item_path(i), '/') + 1);
    EXPECT_EQ(shown, (std::vector<std::string>{"s001.jpg", "s003.jpg"}));
    EXPECT_EQ(ui_browser_save_smart_collection(app, "Keepers"), -1) << "the name is taken";

    /* deleting it asks, then shows this folder again */
    ui_gridmenu_run(app, 14);
    ASSERT_TRUE(ui_confirm_is_open(app));
    click(ui_confirm_ok_button());
    EXPECT_STREQ(app->status, "collection removed");
    // 0 means that no collection is shown. All five frames are back, because saving had already
    // cleared the star filter.
    EXPECT_EQ(ui_browser_shown_collection(nullptr), 0);
    EXPECT_EQ(ui_browser_count(), 5);
    ui_gridmenu_run(app, 14);
    EXPECT_STREQ(app->status, "the grid is not showing a collection");
}

TEST_F(GridMenuTest, ACollectionQuestionActsOnTheFramesAndTheCollectionItNamed)
{
    open_folder("named coll", numbered("n", 3));
    // Gives names rather than a count: one member would look the same whether n000 or n002 had
    // gone in.
    auto in_collection = [](const char *name) {
        std::vector<std::string> out;
        CATALOG_COLLECTION c[64];
        const int n = catalog_collection_list(app->catalog, c, 64);
        for (int i = 0; i < n; i++) {
            if (strcmp(c[i].name, name) != 0) continue;
            CATALOG_FILTER f;
            catalog_filter_init(&f);
            f.collection_id = c[i].id;
            LIST *rows = new_generic_list(0);
            if (catalog_query(app->catalog, &f, rows) == 0)
                for (LIST_NODE *node = rows->start; node; node = node->next)
                    out.push_back(((const CATALOG_ENTRY *)node->ptr)->name);
            // The list is made anew for each matching collection and freed here; the names were
            // copied into strings before that.
            list_destroy(&rows);
        }
        return out;
    };
    // Picks an entry of the scope list by its text, as a user would. If no entry has the text, the
    // scope stays as it was.
    auto show = [](const char *item) {
        for (int i = 0; i < 64; i++) {
            const char *t = q_gui_combobox_get_item_text(app->gui, ui_browser_filter_widget(0), i);
            if (t && strcmp(t, item) == 0) q_gui_combobox_set_selected(app->gui, ui_browser_filter_widget(0), i);
        }
    };

    /* the frame chosen when asked goes in, not the one chosen while the
     * name was typed */
    choose({0});
    ui_gridmenu_run(app, 11);
    ASSERT_TRUE(ui_confirm_is_open(app));
    // Changes the selection while the question is still open; the answer must use the frames held
    // since it was asked.
    choose({2});
    q_gui_textarea_set_text(app->gui, ui_confirm_text_field(), "Named frames");
    click(ui_confirm_ok_button());
    EXPECT_STREQ(app->status, "1 frame added to Named frames");
    EXPECT_EQ(in_collection("Named frames"), (std::vector<std::string>{"n000.jpg"}));

    /* the collection shown when asked goes, not the one shown by then */
    int64_t keep = 0, drop = 0;
    ASSERT_EQ(catalog_collection_create(app->catalog, "Keep", 0, "", &keep), 0);
    ASSERT_EQ(catalog_collection_create(app->catalog, "Drop", 0, "", &drop), 0);
    ui_browser_load_collections(app);
    show("Drop");
    ASSERT_EQ(ui_browser_shown_collection(nullptr), drop);
    ui_gridmenu_run(app, 14);
    ASSERT_TRUE(ui_confirm_is_open(app));
    show("Keep");
    click(ui_confirm_ok_button());
    EXPECT_STREQ(app->status, "collection removed");
    // -1 shows that Drop itself is gone, while the 0 for Keep shows that it still exists, empty as
    // it was made.
    EXPECT_EQ(members("Drop"), -1);
    EXPECT_EQ(members("Keep"), 0);
    EXPECT_EQ(ui_browser_shown_collection(nullptr), keep) << "the scope list still shows the one picked";
}

// ---- stacks ----

TEST_F(GridMenuTest, StacksGatherUnderTheCursorAndComeApartByTopOrMember)
{
    const std::string dir = open_folder("stacks", numbered("k", 12));
    std::vector<int64_t> r;
    // r[i] is the catalog id of frame k00i, or k0ii from ten on, and stays so while the grid folds
    // and unfolds.
    for (const std::string &f : numbered("k", 12)) r.push_back(row_of(dir + "/" + f));
    /* k000 tops k001..k004 (5 rows), k005 tops k006..k008 (4 rows); k009,
     * k010, k011 are alone */
    ASSERT_EQ(catalog_stack(app->catalog, &r[0], 5, r[0]), 0);
    ASSERT_EQ(catalog_stack(app->catalog, &r[5], 4, r[5]), 0);
    ui_browser_refresh(app);
    // The cells are now k000, k005, k009, k010 and k011, at grid indices 0 to 4, so index 4 below
    // is k011.
    ASSERT_EQ(ui_browser_count(), 5) << "two folded stacks and three frames";

    /* one chosen frame stacks nothing */
    choose({4});
    EXPECT_EQ(ui_browser_stack_chosen(app), 0);
    ui_gridmenu_run(app, 15);
    EXPECT_STREQ(app->status, "select two frames or more to stack them");

    /* the two tops and k010 under the cursor's frame, k010 */
    const int at10 = ui_browser_find(r[10], 0);
    ASSERT_GE(at10, 0);
    // Puts the cursor on k010. Choosing rows afterwards leaves the cursor there, and the cursor's
    // frame is what becomes the top of the new stack.
    ui_browser_choose_alone(app, at10);
    choose({0, 1, at10});
    // Counts the three chosen cells, not the rows behind them: the 5 + 4 members of the folded
    // stacks and k010 make ten rows.
    EXPECT_EQ(ui_browser_stack_chosen(app), 3);
    for (int i = 0; i < 9; i++) EXPECT_EQ(row(r[i]).stack_id, r[10]) << i;
    // A top carries its own id as stack_id; 0 means the frame is in no stack.
    EXPECT_EQ(row(r[10]).stack_id, r[10]);
    EXPECT_EQ(row(r[9]).stack_id, 0);
    ASSERT_EQ(ui_browser_count(), 3) << "one stack of ten and two frames";

    /* a member alone comes out alone */
    ui_browser_open_stack(app, r[10], 1);
    ui_browser_refresh(app);
    choose({ui_browser_find(r[3], 0)});
    EXPECT_EQ(ui_browser_unstack_chosen(app), 1);
    EXPECT_EQ(row(r[3]).stack_id, 0);
    EXPECT_EQ(row(r[2]).stack_id, r[10]);

    /* the folded top takes the whole stack apart */
    ui_browser_open_stack(app, r[10], 0);
    ui_browser_refresh(app);
    choose({ui_browser_find(r[10], 0)});
    ui_gridmenu_run(app, 16);
    EXPECT_STREQ(app->status, "taken out of their stacks");
    for (int64_t id : r) EXPECT_EQ(row(id).stack_id, 0) << id;
    EXPECT_EQ(ui_browser_count(), 12);
    choose({0});
    ui_gridmenu_run(app, 16);
    EXPECT_STREQ(app->status, "none of them is in a stack");
}

TEST_F(GridMenuTest, ASixtyFifthStackOpenedOutStaysFolded)
{
    const std::string dir = open_folder("many", numbered("m", 130));
    std::vector<int64_t> r;
    for (const std::string &f : numbered("m", 130)) r.push_back(row_of(dir + "/" + f));
    // Stack s holds frames 2s and 2s + 1 with the first as top, so the last one, s = 64, is r[128]
    // and r[129].
    for (int s = 0; s < 65; s++) ASSERT_EQ(catalog_stack(app->catalog, &r[(size_t)s * 2], 2, r[(size_t)s * 2]), 0);
    ui_browser_refresh(app);
    ASSERT_EQ(ui_browser_count(), 65);
    for (int s = 0; s < 64; s++) {
        ui_browser_choose_alone(app, ui_browser_find(r[(size_t)s * 2], 0));
        ASSERT_EQ(ui_browser_toggle_stack(app), 1);
    }
    // 64 open stacks show two cells each and the 65th shows one, 129 in all.
    EXPECT_EQ(ui_browser_count(), 64 * 2 + 1);
    ui_browser_choose_alone(app, ui_browser_find(r[128], 0));
    // The toggle answers 1 here too, although nothing opens, so its result alone does not tell;
    // the checks below ask the stack itself.
    EXPECT_EQ(ui_browser_toggle_stack(app), 1);
    int collapsed = 0;
    EXPECT_EQ(ui_browser_item_stack(ui_browser_find(r[128], 0), &collapsed), 2);
    EXPECT_EQ(collapsed, 1) << "the 65th stays folded";
    // A member of a folded stack has no cell, so looking for it gives -1.
    EXPECT_EQ(ui_browser_find(r[129], 0), -1);
    /* folding one back makes room */
    ui_browser_choose_alone(app, ui_browser_find(r[0], 0));
    // Folding the first stack leaves 63 open, one below the limit, and the same toggle on r[128]
    // now shows its second frame.
    EXPECT_EQ(ui_browser_toggle_stack(app), 1);
    ui_browser_choose_alone(app, ui_browser_find(r[128], 0));
    EXPECT_EQ(ui_browser_toggle_stack(app), 1);
    EXPECT_GE(ui_browser_find(r[129], 0), 0);

    /* taken apart from the grid, the stacks give their places back: a new
     * stack opens out */
    std::vector<int> all(ui_browser_count());
    for (int i = 0; i < (int)all.size(); i++) all[i] = i;
    choose(all);
    // The first stack is folded and the other 64 are open, so 1 + 128 = 129 cells are chosen.
    // Taking them apart also frees the folded member, and 130 frames show.
    EXPECT_EQ(ui_browser_unstack_chosen(app), (int)all.size());
    EXPECT_EQ(ui_browser_count(), 130);
    ASSERT_EQ(catalog_stack(app->catalog, &r[0], 2, r[0]), 0);
    ui_browser_refresh(app);
    ui_browser_choose_alone(app, ui_browser_find(r[0], 0));
    EXPECT_EQ(ui_browser_toggle_stack(app), 1);
    EXPECT_GE(ui_browser_find(r[1], 0), 0) << "opened out";
    ui_browser_choose_alone(app, ui_browser_find(r[0], 0));
    EXPECT_EQ(ui_browser_unstack_chosen(app), 1);
}

// ---- the menu's forms ----

TEST_F(GridMenuTest, TheEmptyAreaFormShowsCaptionsAndSortWithTheGridsTicks)
{
    open_folder("empty-form", numbered("e", 3));
    app->settings.grid_caption = 1;
    app->settings.grid_sort = 1;
    app->settings.grid_group = 2;
    app->settings.grid_descending = 1;
    ui_gridmenu_open_empty(app, 300, 300);
    ASSERT_TRUE(ui_gridmenu_is_open(app));
    EXPECT_STREQ(_ui_gridmenu_popup()->entries[0].label, "Thumbnails");
    EXPECT_EQ(visible(0), (std::vector<std::string>{"Captions", "Sort"}));
    // Entries 160 to 162 follow grid_group, so 2 ticks 162. In the other three pairs the setting
    // is 1 and the second entry has the tick.
    struct {
        int id, ticked;
    } const ticks[] = {{130, 0}, {131, 1}, {140, 0}, {141, 1}, {150, 0}, {151, 1}, {160, 0}, {162, 1}, {161, 0}};
    for (const auto &t : ticks) EXPECT_EQ(entry(t.id).checked, t.ticked) << t.id;
    ui_gridmenu_close();
    EXPECT_FALSE(ui_gridmenu_is_open(app));
    // SetUp does not reset the caption setting, so it is put back here for the tests that follow.
    app->settings.grid_caption = 0;
}

TEST_F(GridMenuTest, TheTitleAndTheGreyedEntriesFollowTheActedOnCount)
{
    open_folder("titles", numbered("t", 400));
    // The last two columns say whether entry 1, compare, and entry 15, stack, can be used. One
    // frame is too few for either; 400 can be stacked but are too many to compare; three allow
    // both.
    struct {
        std::vector<int> chosen;
        const char *title;
        int compare, stack;
    } const cases[] = {
        {{7}, "t007.jpg", 0, 0},
        {{}, "400 frames", 0, 1}, /* none chosen: every shown frame */
        {{1, 2, 3}, "3 frames", 1, 1},
    };
    for (const auto &c : cases) {
        if (c.chosen.size() == 1) ui_browser_choose_alone(app, c.chosen[0]);
        else choose(c.chosen);
        ui_gridmenu_open(app, 200, 200);
        EXPECT_STREQ(_ui_gridmenu_popup()->entries[0].label, c.title);
        EXPECT_EQ(entry(1).enabled, c.compare) << c.title;
        EXPECT_EQ(entry(15).enabled, c.stack) << c.title;
        EXPECT_EQ(entry(12).visible, 0) << "no collection shown";
        EXPECT_EQ(visible(0).size(), 12u) << "two commands and ten groups";
    }
    // Choosing all 400 by hand must give the same title and greyed entries as choosing none, where
    // the menu acts on every shown frame.
    std::vector<int> all;
    for (int i = 0; i < 400; i++) all.push_back(i);
    choose(all);
    ui_gridmenu_open(app, 200, 200);
    EXPECT_STREQ(_ui_gridmenu_popup()->entries[0].label, "400 frames");
    EXPECT_EQ(entry(1).enabled, 0);
    EXPECT_EQ(entry(15).enabled, 1);
    ui_gridmenu_close();
}

TEST_F(GridMenuTest, TheTitleShowsANameAsTheGridDoes)
{
    /* a byte that is not UTF-8 and the same letters typed with a
     * backslash are told apart; a camera's long name gives way in its
     * middle */
    const std::string long_name = "2003-05-12_18-30-45_Canon_PowerShot_G2_studio_session_in_the_mountains_0001.jpg";
    open_folder("menu names", {"bad\xffname.jpg", "bad\\xffname.jpg", long_name});
    std::vector<std::string> titles;
    for (int i = 0; i < 3; i++) {
        ui_browser_choose_alone(app, i);
        ui_gridmenu_open(app, 200, 200);
        // Copied into a string before the menu closes, because the popup owns the label.
        titles.push_back(_ui_gridmenu_popup()->entries[0].label);
        ui_gridmenu_close();
    }
    // Sorted so that the check does not depend on where the grid puts such names.
    std::sort(titles.begin(), titles.end());
    // The long name of 79 characters is shown in 60: the first 29, three dots and the last 28. The
    // raw byte is written as \xff, and a backslash that was really typed is doubled.
    EXPECT_EQ(titles, (std::vector<std::string>{"2003-05-12_18-30-45_Canon_Pow...on_in_the_mountains_0001.jpg",
                                                "bad\\\\xffname.jpg", "bad\\xffname.jpg"}));
}

TEST_F(GridMenuTest, ThreeShownAndNoneChosenEnableCompare)
{
    open_folder("three", numbered("h", 3));
    // With nothing chosen the menu acts on the shown frames, and three are few enough to compare,
    // unlike the 400 of the title test.
    choose({});
    ui_gridmenu_open(app, 200, 200);
    EXPECT_EQ(entry(1).enabled, 1);
    EXPECT_EQ(entry(6).enabled, 1);
    ui_gridmenu_close();
}

TEST_F(GridMenuTest, PicksSetOrderAndMarksWithoutToggling)
{
    const std::string dir = open_folder("picks", numbered("p", 3));
    // Group and direction start away from 0, so a pick that reset them would be noticed.
    app->settings.grid_group = 1;
    app->settings.grid_descending = 1;
    ui_browser_choose_alone(app, 1);
    ui_gridmenu_open(app, 200, 200);
    ASSERT_EQ(ui_gridmenu_open_submenu("Sort"), 1);
    ASSERT_EQ(ui_gridmenu_pick_label("By date"), 1);
    // A pick closes the menu, which is why it is opened again before each of the following ones.
    EXPECT_FALSE(ui_gridmenu_is_open(app));
    EXPECT_EQ(app->settings.grid_sort, 1);
    EXPECT_EQ(app->settings.grid_group, 1) << "the group is kept";
    EXPECT_EQ(app->settings.grid_descending, 1) << "the direction is kept";
    EXPECT_EQ(ui_browser_chosen_count(), 1) << "the chosen frame is kept";
    ui_gridmenu_open(app, 200, 200);
    ASSERT_EQ(ui_gridmenu_open_submenu("Sort"), 1);
    ASSERT_EQ(ui_gridmenu_open_sort_entry("Label"), 1);
    // Picking "Label" under Sort changes the grouping alone; the order by date set just before
    // stays.
    EXPECT_EQ(app->settings.grid_group, 2);
    EXPECT_EQ(app->settings.grid_sort, 1);
    EXPECT_EQ(app->settings.grid_descending, 1);

    /* "Red" twice leaves the frame red; a rating leaves the label alone */
    const int64_t id = row_of(ui_browser_cursor_path());
    // The second round picks a label the frame already has. If picking toggled, the label would be
    // cleared and the check for i = 1 would fail.
    for (int i = 0; i < 2; i++) {
        ui_gridmenu_open(app, 200, 200);
        ASSERT_EQ(ui_gridmenu_open_submenu("Label"), 1);
        ASSERT_EQ(ui_gridmenu_pick_label("Red"), 1);
        EXPECT_EQ(row(id).label, 1) << i;
    }
    ui_gridmenu_open(app, 200, 200);
    ASSERT_EQ(ui_gridmenu_open_submenu("Rating"), 1);
    ASSERT_EQ(ui_gridmenu_pick_label("3 stars"), 1);
    EXPECT_EQ(row(id).rating, 3);
    EXPECT_EQ(row(id).label, 1);
    ui_gridmenu_open(app, 200, 200);
    ASSERT_EQ(ui_gridmenu_open_submenu("Flag"), 1);
    ASSERT_EQ(ui_gridmenu_pick_label("Reject"), 1);
    EXPECT_EQ(row(id).flag, -1);
    EXPECT_EQ(row(id).rating, 3);
    app->settings.grid_group = 0;
    app->settings.grid_descending = 0;
}

TEST_F(GridMenuTest, OpenContainingFolderHandsTheOpenerOnlyAnAbsoluteExistingFolder)
{
    const std::string dir = open_folder("opened", numbered("o", 2));
    /* the opener: a script that writes its argument beside the test; the
       rename makes the log appear whole, never created and still empty */
    const std::string log = test_home() + "/opener.log";
    const std::string opener = test_home() + "/opener.sh";
    // The paths stand in single quotes inside the script, so the test's home folder must not
    // contain one.
    test_write_file(opener, "#!/bin/sh\nprintf '%s' \"$1\" > '" + log + ".part' && mv '" + log + ".part' '" + log + "'\n");
    chmod(opener.c_str(), 0755);
    _q_spawn_set_opener(opener.c_str());
    ui_browser_choose_alone(app, 0);
    // Any earlier log is removed before the command, so the wait below can end only on a log
    // written by this run.
    unlink(log.c_str());
    ui_gridmenu_run(app, 23);
    char real[4096];
    // The expected text is the resolved path, so the comparison also holds when the test folder is
    // reached through a symbolic link.
    ASSERT_NE(realpath(dir.c_str(), real), nullptr);
    EXPECT_EQ(std::string(app->status), std::string("opened ") + real);
    // The opener runs as a process of its own, so its log may appear some time after the command
    // has returned.
    test_wait_until([&] { return access(log.c_str(), F_OK) == 0; });
    EXPECT_EQ(test_read_file(log), real);

    /* the folder went away: nothing is handed over */
    const std::string gone = dir + "/o000.jpg";
    ASSERT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
    unlink(log.c_str());
    ui_gridmenu_run(app, 23);
    // rfind with position 0 can match only at the start, so this asks whether the status begins
    // with the text; the folder's name follows it.
    EXPECT_EQ(std::string(app->status).rfind("the file manager could not be started for ", 0), 0u) << app->status;
    EXPECT_NE(access(log.c_str(), F_OK), 0);
    _q_spawn_set_opener(nullptr);
}

TEST_F(GridMenuTest, TheLoupeFormChoosesTheLoupesPhotographAloneAndHidesTheGridsEntries)
{
    const std::string dir = open_folder("loupe", numbered("l", 3));
    EXPECT_EQ(ui_gridmenu_open_for_loupe(app, 100, 100), 0) << "nothing open";
    EXPECT_FALSE(ui_gridmenu_is_open(app));
    const std::string path = dir + "/l002.jpg";
    ui_develop_open(app, path.c_str());
    settle();
    if (!ui_develop_path() || path != ui_develop_path()) GTEST_SKIP() << "the develop view did not take the file";
    // Chooses the two other frames, so the checks show that opening the menu replaces the
    // selection with the loupe's photograph.
    choose({0, 1});
    ASSERT_EQ(ui_gridmenu_open_for_loupe(app, 100, 100), 1);
    EXPECT_EQ(_ui_gridmenu_form(), 1);
    EXPECT_EQ(ui_browser_chosen_count(), 1);
    EXPECT_STREQ(ui_browser_cursor_path(), path.c_str());
    EXPECT_STREQ(_ui_gridmenu_popup()->entries[0].label, "l002.jpg");
    EXPECT_EQ(visible(0), (std::vector<std::string>{"Rating", "Label", "Flag", "Settings", "Metadata", "Organise",
                                                    "Export", "Files"}));
    // The two lists together name each id from 0 to 25 once, so a new command needs a place in one
    // of them to be covered.
    for (int id : {0, 1, 6, 7, 15, 18, 12, 13, 14, 21, 24, 25}) EXPECT_EQ(entry(id).visible, 0) << id;
    for (int id : {2, 3, 4, 5, 8, 9, 10, 11, 16, 17, 19, 20, 22, 23}) EXPECT_EQ(entry(id).visible, 1) << id;
    ui_gridmenu_close();

    /* a filter that hides it */
    catalog_set_rating(app->catalog, row_of(dir + "/l000.jpg"), 5);
    // Only l000 has five stars, so the grid hides l002 while the loupe still shows it.
    q_gui_combobox_set_selected(app->gui, ui_browser_filter_widget(1), 5);
    ui_browser_refresh(app);
    ASSERT_EQ(ui_browser_count(), 1);
    EXPECT_EQ(ui_gridmenu_open_for_loupe(app, 100, 100), 0);
    EXPECT_STREQ(app->status, "the photograph in the loupe is not in the grid; clear the filter to act on it");
    EXPECT_FALSE(ui_gridmenu_is_open(app));
    ui_develop_close(app);
}

// ---- the cull window ----

TEST_F(GridMenuTest, CullOnAnEmptyGridSaysSoAndShowsNothing)
{
    // An empty folder gives an empty grid. Opening directly and through menu command 21 must both
    // refuse with the same message.
    open_folder("cull-empty", {});
    EXPECT_EQ(ui_cull_open(app), 0u);
    EXPECT_STREQ(app->status, "there is nothing in the grid to look through");
    EXPECT_FALSE(ui_cull_is_open(app));
    ui_gridmenu_run(app, 21);
    EXPECT_STREQ(app->status, "there is nothing in the grid to look through");
}

TEST_F(GridMenuTest, CullCountsProgressAndSummarisesTwentyFivePhotographs)
{
    // 22 frames with scattered hashes and three of group 1 make 25, enough for two progress steps
    // of ten before the summary.
    std::vector<std::string> files = numbered("x", 22);
    files.push_back("g1-a.jpg");
    files.push_back("g1-b.jpg");
    files.push_back("g1-soft.jpg");
    open_folder("cull-25", files);
    std::vector<std::string> labels;
    ASSERT_EQ(ui_cull_open(app), 25u);
    EXPECT_TRUE(ui_cull_is_open(app));
    labels.push_back(label_text(_ui_cull_widget(1)));
    EXPECT_EQ(q_gui_widget_is_enabled(app->gui, _ui_cull_widget(3)), 0);
    // The label is read after every cull result but kept only when it changed, so 25 results give
    // four texts: the start, 10, 20 and the summary.
    settle([&] {
        const std::string l = label_text(_ui_cull_widget(1));
        if (labels.back() != l) labels.push_back(l);
    });
    ASSERT_EQ(labels.size(), 4u);
    EXPECT_EQ(labels[0], "Measuring 25 photographs...");
    EXPECT_EQ(labels[1], "Measuring... 10 of 25");
    EXPECT_EQ(labels[2], "Measuring... 20 of 25");
    EXPECT_EQ(labels[3], "25 photographs measured: 1 groups (3 photographs), 1 soft next to their group's sharpest. "
                         "Closed eyes are looked for once the YuNet face detector and the MediaPipe face landmarks "
                         "are fetched in View > Models.");
    const std::vector<std::string> rows = list_rows();
    ASSERT_EQ(rows.size(), 1u);
    // The made-up files carry no capture time, hence the "-" and "Same picture" instead of a
    // burst. g1-a and g1-b are equally sharp at 100, and the first of them is named sharpest.
    EXPECT_EQ(rows[0], "Same picture of 3, -, sharpest g1-a.jpg; soft: g1-soft.jpg (15%)");
    for (int b = 3; b <= 6; b++) EXPECT_EQ(q_gui_widget_is_enabled(app->gui, _ui_cull_widget(b)), 1) << b;

    /* Select twice: the same frames, the cursor where it was */
    ui_browser_choose_alone(app, 5);
    // Clears the selection but leaves the cursor at 5, the position that Select must not move.
    ui_browser_choose_rows(app, nullptr, 0);
    // Runs twice to show that Select sets the selection and does not toggle it.
    for (int i = 0; i < 2; i++) {
        on_cull_button(_ui_cull_widget(5), app);
        EXPECT_EQ(ui_browser_chosen_count(), 2) << "the others of the group, the soft one among them";
        EXPECT_STREQ(app->status, "2 frames selected: the others of each group, the soft ones, closed eyes");
        int cursor = -1;
        ui_browser_cursor_entry(&cursor, nullptr);
        EXPECT_EQ(cursor, 5);
    }
    std::vector<std::string> chosen;
    for (int i = 0; i < ui_browser_count(); i++)
        if (ui_browser_is_chosen(i)) chosen.push_back(strrchr(ui_browser_item_path(i), '/') + 1);
    EXPECT_EQ(chosen, (std::vector<std::string>{"g1-b.jpg", "g1-soft.jpg"}));

    /* Reject flags the soft frame alone; Stack puts the group under g1-a */
    on_cull_button(_ui_cull_widget(4), app);
    EXPECT_STREQ(app->status, "1 frames flagged rejected: the soft ones and those with eyes closed");
    const std::string dir = std::string(ui_browser_folder());
    EXPECT_EQ(row(row_of(dir + "/g1-soft.jpg")).flag, -1);
    // g1-b is left out of the sharpest place but is not soft, so Select takes it and Reject does
    // not flag it.
    EXPECT_EQ(row(row_of(dir + "/g1-b.jpg")).flag, 0);
    on_cull_button(_ui_cull_widget(3), app);
    EXPECT_STREQ(app->status, "1 stacks made, each under its sharpest frame; Unstack in the grid menu undoes one");
    EXPECT_EQ(row(row_of(dir + "/g1-soft.jpg")).stack_id, row_of(dir + "/g1-a.jpg"));
    EXPECT_TRUE(ui_cull_is_open(app)) << "the window stays open";
    on_cull_button(_ui_cull_widget(6), app);
    EXPECT_FALSE(ui_cull_is_open(app));
}

TEST_F(GridMenuTest, CullMeasuresAStackTopAloneAndNoCopyAndListsNoGroup)
{
    std::vector<std::string> files = numbered("q", 7);
    files.push_back("shut.jpg");
    files.push_back("broken.jpg");
    const std::string dir = open_folder("cull-stack", files);
    std::vector<int64_t> r;
    for (const std::string &f : numbered("q", 7)) r.push_back(row_of(dir + "/" + f));
    ASSERT_EQ(catalog_stack(app->catalog, r.data(), 5, r[0]), 0);
    ASSERT_EQ(catalog_put_copy(app->catalog, r[5], 1, nullptr), 0);
    ASSERT_EQ(catalog_put_copy(app->catalog, r[6], 1, nullptr), 0);
    ui_browser_refresh(app);
    // The seven cells are q000 for its folded stack, q005 and q006, a copy of each, shut and
    // broken. Five are measured, because a copy has the same picture as its original.
    ASSERT_EQ(ui_browser_count(), 1 + 2 + 2 + 2) << "a folded stack, two frames and their copies, two more";
    EXPECT_EQ(ui_cull_open(app), 5u) << "the top, two frames, shut, broken";
    settle();
    const std::vector<std::string> rows = list_rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], "No bursts and no picture taken twice.");
    EXPECT_EQ(rows[1], "Eyes closed: shut.jpg");
    // Five were asked for, but broken failed, so four count as measured and the last sentence
    // mentions the failure.
    EXPECT_EQ(label_text(_ui_cull_widget(1)),
              "4 photographs measured: 0 groups (0 photographs), 0 soft next to their group's sharpest. 1 with "
              "their eyes closed. Some could not be opened.");
    EXPECT_EQ(q_gui_widget_is_enabled(app->gui, _ui_cull_widget(3)), 0) << "no group to stack";
    // There is no group, yet Reject and Select have the frame with closed eyes to act on, so only
    // Stack stays greyed.
    EXPECT_EQ(q_gui_widget_is_enabled(app->gui, _ui_cull_widget(4)), 1);
    EXPECT_EQ(q_gui_widget_is_enabled(app->gui, _ui_cull_widget(5)), 1);
    catalog_unstack(app->catalog, r[0]);
}

TEST_F(GridMenuTest, ClosingTheCullWindowDropsLateResults)
{
    open_folder("cull-late", {"g2-a.jpg", "g2-b.jpg", "g2-soft.jpg"});
    ASSERT_EQ(ui_cull_open(app), 3u);
    const int run = _ui_cull_run();
    ui_cull_hide(app);
    // Hiding moves the window on to another run number, so the results of the three jobs still
    // under way no longer match it.
    EXPECT_NE(_ui_cull_run(), run);
    settle();
    // The text from the moment of opening is still there, so the late results reached neither the
    // label nor the list.
    EXPECT_EQ(label_text(_ui_cull_widget(1)), "Measuring 3 photographs...");
    EXPECT_TRUE(list_rows().empty());
    EXPECT_FALSE(ui_cull_is_open(app));
}

TEST(CullText, GroupLinesNameTheSoftMembersWithinTheirLength)
{
    CULL_ITEM items[40] = {};
    char names[40][64];
    // Items 0 to 2 form group 0, and 3 to 39 the 37 members of group 1.
    for (int i = 0; i < 40; i++) {
        items[i].group = i < 3 ? 0 : 1;
        items[i].relative_sharpness = 1.0f;
        snprintf(names[i], 64, "frame-with-a-rather-long-name-%02d.jpg", i);
    }
    items[1].soft = 1;
    items[1].relative_sharpness = 0.15f;
    // The first group is a burst of 3 with item 0 sharpest, the second no burst, with 37 members
    // and item 3 sharpest. The last 0 is the missing capture time, printed as "-".
    CULL_GROUP g[2] = {{1, 3, 0, 0}, {0, 37, 3, 0}};
    char out[512];
    ui_cull_group_text(&g[0], items, names, 40, 0, out, sizeof out);
    EXPECT_STREQ(out, "Burst of 3, -, sharpest frame-with-a-rather-long-name-00.jpg; soft: "
                      "frame-with-a-rather-long-name-01.jpg (15%)");
    // Starts at 4 because item 3 is its group's sharpest. Each of the 36 soft members needs about
    // 44 characters with its percentage and comma, nearly 1600 in all, far more than the buffer of
    // 512 takes.
    for (int i = 4; i < 40; i++) {
        items[i].soft = 1;
        items[i].relative_sharpness = 0.1f;
    }
    ui_cull_group_text(&g[1], items, names, 40, 1, out, sizeof out);
    // 511 characters and the closing zero fill the buffer exactly, so this is the longest text it
    // can hold.
    EXPECT_LE(strlen(out), 511u);
    EXPECT_NE(strstr(out, "; soft: frame-with-a-rather-long-name-04.jpg (10%), frame-"), nullptr);
    EXPECT_EQ(strstr(out, "-39.jpg"), nullptr) << "members that do not fit are left out";
}

/* A burst's time is the camera's clock, whatever the computer's zone:
 * taken at 02:30 of the night the zone's clocks skip from 02:00 to 03:00,
 * it reads 02:30 in Central Europe (east of UTC) and in New York (west),
 * each on its own night of change. */
TEST(CullText, ABurstsTimeIsItsCamerasClockInEveryZone)
{
    // Zeroed items belong to group 0 and are not soft, so the line ends after the sharpest frame's
    // name.
    CULL_ITEM items[2] = {};
    const char names[2][64] = {"night-1.jpg", "night-2.jpg"};
    const struct {
        const char *tz, *clock;
    } zones[] = {
        {"CET-1CEST,M3.5.0,M10.5.0/3", "2024-03-31T02:30:00"},
        {"EST5EDT,M3.2.0,M11.1.0", "2024-03-10T02:30:00"},
    };
    for (const auto &z : zones) {
        SCOPED_TRACE(z.tz);
        // Declared inside the loop, so that each case's zone covers both the parsing and the
        // printing and ends before the next case begins.
        ScopedTimeZone tz(z.tz);
        CULL_GROUP g = {1, 2, 0, 0};
        // In local time 02:30 does not exist on these nights, so a conversion through the zone
        // would come out an hour off and the text below would differ.
        ASSERT_EQ(meta_time_parse_clock(z.clock, &g.first_captured), 0);
        char out[512];
        ui_cull_group_text(&g, items, names, 2, 0, out, sizeof out);
        EXPECT_STREQ(out, "Burst of 2, 02:30:00, sharpest night-1.jpg");
    }
}

} // namespace
