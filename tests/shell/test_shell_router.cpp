/* The router, the Escape chain, the toolbar menus, workspaces, the quit
 * question and the grid's keys on the built main window (real display):
 * where each event goes (taken, or its route code), what the user then
 * sees (open windows, status line, confirm window's lines) and what the
 * catalog keeps. */
#include "shell_test.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app_settings.h"
#include "app/workspace.h"
#include "catalog/catalog.h"
#include "dng_writer.h"
#include "edit/edit_params.h"
#include "input/shortcut.h"
#include "platform/platform.h"
#include "selftest/selftest.h"
#include "sidecar/sidecar.h"
#include "ui/ui_adjust.h"
#include "ui/ui_confirm.h"
#include "ui/ui_develop.h"
#include "ui/ui_help.h"

namespace {

// One built main window and one catalog serve all the tests here. SetUp puts back the view, status
// line, focus and confirm window before each test; settings, shortcuts, the shown photographs and
// the faked clock, modifiers and chooser are for the test that changes them to restore.
class Router : public ShellDisplay {
protected:
    static void SetUpTestSuite()
    {
        start(true);
        // Without an app there is nothing to hang the catalog on; the path is kept in a static
        // member because suite setup has no fixture object.
        if (app) {
            catalog_path = test_make_dir("router-catalog") + "/catalog.db";
            app->catalog = catalog_open(catalog_path.c_str(), nullptr);
        }
    }
    static void TearDownTestSuite()
    {
        if (app) ui_develop_close(app);
        stop();
    }
    void SetUp() override
    {
        ShellDisplay::SetUp();
        app->view = 0;
        app->status[0] = 0;
        // A focused text field takes keys before the router does, so focus left over from another
        // test would change where this one's keys go.
        q_gui_set_focus(app->gui, -1);
        // An open question would take the first Escape, and would turn Ctrl+Q from asking into
        // quitting.
        if (ui_confirm_is_open(app)) ui_confirm_hide(app);
        ui_shell_layout(app);
    }
    static ALLEGRO_EVENT key(int code, unsigned mods = 0)
    {
        ALLEGRO_EVENT e = {};
        e.type = ALLEGRO_EVENT_KEY_CHAR;
        e.keyboard.keycode = code;
        e.keyboard.modifiers = mods;
        e.keyboard.display = display;
        return e;
    }
    // Gives 1 when the router took the key and 0 when it left it for the toolkit; after a 0,
    // ui_shell_event_route() tells why.
    static int route_key(int code, unsigned mods = 0)
    {
        ALLEGRO_EVENT e = key(code, mods);
        return ui_shell_handle_event(app, &e);
    }
    // Coordinates are cut to whole pixels, as Allegro's mouse events hold integers. The button is
    // filled in for moves too, where it has no meaning.
    static ALLEGRO_EVENT mouse(unsigned type, float x, float y, int button = 1)
    {
        ALLEGRO_EVENT e = {};
        e.type = type;
        e.mouse.x = (int)x;
        e.mouse.y = (int)y;
        e.mouse.button = (unsigned)button;
        e.mouse.display = display;
        return e;
    }
    static std::string line(int which) { return q_gui_label_get_text(app->gui, ui_confirm_line_label(which)); }
    static std::string status() { return app->status; }
    /* The texts and tags of a menu's entries. */
    static std::vector<std::pair<std::string, int>> entries(int menu)
    {
        std::vector<std::pair<std::string, int>> out;
        Q_GUI_WIDGET *w = q_gui_get_widget(app->gui, ui_shell_menu(menu));
        // A missing menu gives an empty list, which then fails the comparison in the test instead
        // of crashing here.
        if (!w) return out;
        // The widget's data is untyped, so this cast holds only for drop menus; pass no other kind
        // of widget.
        const Q_GUI_DROPMENU_DATA *d = (const Q_GUI_DROPMENU_DATA *)w->data;
        for (size_t i = 0; i < d->count; i++) out.push_back({d->entries[i].text, d->entries[i].tag});
        return out;
    }
    /* Shows n photographs recorded in the catalog with the given labels. */
    static void show(const std::vector<int> &labels)
    {
        int64_t folder = 0;
        ASSERT_EQ(catalog_folder_id(app->catalog, "/router", &folder), 0);
        std::vector<CATALOG_ENTRY> list;
        for (size_t i = 0; i < labels.size(); i++) {
            CATALOG_ENTRY e;
            // The whole entry is zeroed because just the folder, name, path and label are filled
            // in; the rest must not hold stack garbage when it reaches the catalog.
            memset(&e, 0, sizeof e);
            e.folder_id = folder;
            snprintf(e.name, sizeof e.name, "r%zu.jpg", i);
            snprintf(e.path, sizeof e.path, "/router/r%zu.jpg", i);
            // The put has to come first: it gives the entry its id, which the label call then uses
            // to find the row.
            ASSERT_EQ(catalog_put(app->catalog, &e), 0);
            ASSERT_EQ(catalog_set_label(app->catalog, e.id, labels[i]), 0);
            // The copy handed to the browser gets the label as well, since label_of() expects the
            // grid and the catalog to agree.
            e.label = labels[i];
            list.push_back(e);
        }
        ASSERT_EQ(ui_browser_show_entries(list.data(), (int)list.size()), 0);
    }
    static int label_of(int index)
    {
        CATALOG_ENTRY shown, row;
        // -9 stands for no such cell or no such row; it lies outside the labels 0 to 4 used here,
        // so it cannot pass for one.
        if (!ui_browser_entry_at(index, &shown) || catalog_get(app->catalog, shown.id, &row) != 0) return -9;
        // Each lookup also checks that the grid shows what the catalog stores, so a key that
        // changed just one of them fails here.
        EXPECT_EQ(row.label, shown.label);
        return row.label;
    }
    static inline std::string catalog_path;
};

} // namespace

TEST_F(Router, EscapeClosesTheTopWindowThenGoesBackToTheGridThenAsksToQuit)
{
    ui_export_toggle(app);
    ui_tasks_show(app);
    ASSERT_TRUE(ui_export_is_open(app));
    ASSERT_TRUE(ui_tasks_is_open(app));
    // The loupe view is set without opening a photograph; the Escape chain needs only the view to
    // have something to go back from.
    app->view = 1;
    const struct {
        bool tasks, exp;
        int view;
        bool asking;
    } steps[] = {{false, true, 1, false}, {false, false, 1, false}, {false, false, 0, false}, {false, false, 0, true}};
    // One Escape undoes one thing: first the task window, then the export window, then the loupe,
    // and with nothing left the fourth asks to quit.
    for (size_t i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        LogCapture log;
        EXPECT_EQ(route_key(ALLEGRO_KEY_ESCAPE), 1);
        EXPECT_EQ(ui_tasks_is_open(app), steps[i].tasks);
        EXPECT_EQ(ui_export_is_open(app), steps[i].exp);
        EXPECT_EQ(app->view, steps[i].view);
        EXPECT_EQ(ui_confirm_is_open(app), steps[i].asking);
        // Compared with the expected flag, so the first three presses must also not log the
        // question.
        EXPECT_EQ(log.has_message("quit: asked"), steps[i].asking);
    }
    EXPECT_EQ(line(0), "Leave Veltrano?");
    EXPECT_EQ(line(1), "Every edit is already written beside its photograph.");
    EXPECT_STREQ(q_gui_button_get_label(app->gui, ui_confirm_ok_button()), "Quit");
    // Asking alone does not stop the program; running drops to 0 only once the question is
    // answered.
    EXPECT_EQ(app->running, 1);
    /* Escape over the question closes it without an answer */
    EXPECT_EQ(route_key(ALLEGRO_KEY_ESCAPE), 1);
    EXPECT_FALSE(ui_confirm_is_open(app));
    EXPECT_EQ(app->running, 1);
    /* Ctrl+Q asks; Ctrl+Q again while asked quits */
    EXPECT_EQ(route_key(ALLEGRO_KEY_Q, ALLEGRO_KEYMOD_CTRL), 1);
    EXPECT_TRUE(ui_confirm_is_open(app));
    EXPECT_EQ(app->running, 1);
    EXPECT_EQ(route_key(ALLEGRO_KEY_Q, ALLEGRO_KEYMOD_CTRL), 1);
    EXPECT_FALSE(ui_confirm_is_open(app));
    EXPECT_EQ(app->running, 0);
}

TEST_F(Router, EscapeClosesTheImportDialogBeforeThePanelSectionsWindow)
{
    ui_sections_show(app);
    ui_import_show(app);
    ASSERT_TRUE(ui_sections_is_open(app));
    ASSERT_TRUE(ui_import_is_open(app));
    EXPECT_EQ(route_key(ALLEGRO_KEY_ESCAPE), 1);
    EXPECT_FALSE(ui_import_is_open(app));
    EXPECT_TRUE(ui_sections_is_open(app));
    EXPECT_EQ(route_key(ALLEGRO_KEY_ESCAPE), 1);
    EXPECT_FALSE(ui_sections_is_open(app));
}

TEST_F(Router, AFocusedTextFieldKeepsItsKeysAndItsOwnCopy)
{
    const int field = ui_browser_search_field();
    ASSERT_GE(field, 0);
    q_gui_set_focus(app->gui, field);
    q_gui_textarea_set_text(app->gui, field, "sunset");
    /* a key that is no binding reaches the field */
    EXPECT_EQ(route_key(ALLEGRO_KEY_K), 0);
    // A return of 0 could mean several things, so the route is checked too: the key was left for
    // the field that has the focus.
    EXPECT_EQ(ui_shell_event_route(), SHELL_ROUTE_POPUP);
    /* with a selection, Ctrl+C is the field's */
    q_gui_textarea_set_selection(app->gui, field, 0, 3);
    ASSERT_TRUE(q_gui_textarea_has_selection(app->gui, field));
    EXPECT_EQ(route_key(ALLEGRO_KEY_C, ALLEGRO_KEYMOD_CTRL), 0);
    EXPECT_EQ(ui_shell_event_route(), SHELL_ROUTE_POPUP);
    /* without one it copies the adjustments (none here: taken all the same) */
    q_gui_textarea_set_selection(app->gui, field, 0, 0);
    EXPECT_EQ(route_key(ALLEGRO_KEY_C, ALLEGRO_KEYMOD_CTRL), 1);
    /* Ctrl+V stays with the field */
    EXPECT_EQ(route_key(ALLEGRO_KEY_V, ALLEGRO_KEYMOD_CTRL), 0);
    // SetUp clears the focus but not the text, so the search field is emptied here for the tests
    // that follow.
    q_gui_textarea_set_text(app->gui, field, "");
    q_gui_set_focus(app->gui, -1);
}

TEST_F(Router, WithSettingsOpenOnlyQuitCancelAndCaptureAreTheRouters)
{
    ui_shell_show_settings(app);
    ASSERT_TRUE(q_gui_window_is_open(app->gui, ui_shell_window_id(4)));
    ALLEGRO_EVENT press = mouse(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 5, 5);
    EXPECT_EQ(ui_shell_handle_event(app, &press), 0);
    EXPECT_EQ(ui_shell_event_route(), SHELL_ROUTE_POPUP);
    // In the grid 6 sets a label; here each plain key must pass the router untouched and go to the
    // open window.
    for (int code : {ALLEGRO_KEY_G, ALLEGRO_KEY_6, ALLEGRO_KEY_E}) {
        EXPECT_EQ(route_key(code), 0) << code;
        EXPECT_EQ(ui_shell_event_route(), SHELL_ROUTE_POPUP);
    }
    EXPECT_EQ(route_key(ALLEGRO_KEY_E, ALLEGRO_KEYMOD_CTRL), 0) << "export waits for the window";
    EXPECT_FALSE(ui_export_is_open(app));
    EXPECT_EQ(route_key(ALLEGRO_KEY_Q, ALLEGRO_KEYMOD_CTRL), 1);
    EXPECT_TRUE(ui_confirm_is_open(app));
    // The question is closed by hand, so that the Escape below meets the Settings window and not
    // the question lying over it.
    ui_confirm_hide(app);
    EXPECT_EQ(route_key(ALLEGRO_KEY_ESCAPE), 1);
    EXPECT_FALSE(q_gui_window_is_open(app->gui, ui_shell_window_id(4)));
}

TEST_F(Router, ADividerDragIsTheToolkitsFromPressToRelease)
{
    float x, y, w, h;
    ASSERT_EQ(ui_shell_column_rect(2, &x, &y, &w, &h), 0);
    Q_GUI_WINDOW *content = q_gui_get_window(app->gui, ui_shell_window_id(1));
    ASSERT_NE(content, nullptr);
    // The column's rectangle is relative to the content window, so the window's own position is
    // added to get display coordinates. The press lands on the column's left edge, halfway down.
    const float dx = content->x + x, dy = content->y + y + h / 2;
    ALLEGRO_EVENT press = mouse(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, dx, dy);
    ALLEGRO_EVENT move = mouse(ALLEGRO_EVENT_MOUSE_AXES, dx + 40, dy);
    ALLEGRO_EVENT release = mouse(ALLEGRO_EVENT_MOUSE_BUTTON_UP, dx + 40, dy);
    // The move and the release lie 40 pixels off the divider and still carry its route, which
    // shows that the press captured the pointer.
    for (ALLEGRO_EVENT *e : {&press, &move, &release}) {
        EXPECT_EQ(ui_shell_handle_event(app, e), 0);
        EXPECT_EQ(ui_shell_event_route(), SHELL_ROUTE_DIVIDER);
    }
    /* the release ended it: a move over the grid is no divider's */
    ALLEGRO_EVENT after = mouse(ALLEGRO_EVENT_MOUSE_AXES, dx - 100, dy);
    ui_shell_handle_event(app, &after);
    EXPECT_NE(ui_shell_event_route(), SHELL_ROUTE_DIVIDER);
}

TEST_F(Router, WorkspaceKeysApplyOrSayThereIsNone)
{
    // A copy of the whole settings struct; applying a workspace changes the folds, and this puts
    // everything back in one assignment.
    const APP_SETTINGS kept = app->settings;
    // With no saved workspaces just the three built-in ones remain, so Ctrl+3 finds the last of
    // them and Ctrl+9 finds nothing.
    app->settings.workspace_count = 0;
    EXPECT_EQ(route_key(ALLEGRO_KEY_3, ALLEGRO_KEYMOD_CTRL), 1);
    EXPECT_EQ(status(), "Workspace: Browse, no preview");
    EXPECT_EQ(app->settings.fold_preview, 1);
    EXPECT_EQ(route_key(ALLEGRO_KEY_9, ALLEGRO_KEYMOD_CTRL), 1);
    EXPECT_EQ(status(), "No workspace 9; Workspace > Save the layout as...");
    app->settings = kept;
    // A plain struct assignment marks nothing as changed, so the settings are marked dirty by hand
    // before they are saved.
    app_state_mark_dirty(app);
    app_state_save_settings(app, 1);
    ui_shell_layout(app);
}

TEST_F(Router, TheMenusCarryTheirEntriesAndTags)
{
    using E = std::vector<std::pair<std::string, int>>;
    // The number is the entry's tag, which the handler acts on; tags do not follow the order on
    // screen, so moving an entry must not renumber it.
    EXPECT_EQ(entries(0), (E{{"Open image...", 1},
                             {"Import from a card...", 8},
                             {"Close image", 2},
                             {"Export... (Ctrl+E)", 7},
                             {"Contact sheet...", 9},
                             {"Web gallery...", 10},
                             {"Timelapse...", 11},
                             {"Image stack...", 12},
                             {"Image stack from a file...", 13},
                             {"Quit (Ctrl+Q)", 3}}));
    EXPECT_EQ(entries(1), (E{{"Folders", 22},
                             {"Thumbnails", 23},
                             {"Preview (L)", 25},
                             {"Adjustments", 24},
                             {"Panel sections...", 18},
                             {"Tasks...", 17},
                             {"File metadata...", 21},
                             {"Shortcuts...", 16},
                             {"Plugins...", 15},
                             {"Models...", 19},
                             {"Libraries...", 20},
                             {"Settings...", 14}}));
    EXPECT_EQ(entries(3), (E{{"Documentation", 5}, {"Your keys, as bound", 6}, {"About", 4}}));
    /* separators after Close image, Timelapse, Image stack from a file,
     * Panel sections and File metadata */
    Q_GUI_WIDGET *file = q_gui_get_widget(app->gui, ui_shell_menu(0));
    const Q_GUI_DROPMENU_DATA *d = (const Q_GUI_DROPMENU_DATA *)file->data;
    std::string lines;
    // One digit for each File entry, 1 where a line follows it. The ones stand at positions 2, 6
    // and 8, counted from 0.
    for (size_t i = 0; i < d->count; i++) lines += d->entries[i].separator_after ? '1' : '0';
    EXPECT_EQ(lines, "0010001010");
    LogCapture log;
    // Position 0 is "Open image...", yet tag 77 only gets a log line: the tag decides, not the
    // position.
    on_menu_entry(ui_shell_menu(0), 0, 77, app);
    EXPECT_TRUE(log.has_message("unknown menu tag 77")) << log.text();
    /* Documentation opens Help at its first page, the keys entry at the keys page */
    on_menu_entry(ui_shell_menu(3), 0, 5, app);
    EXPECT_TRUE(ui_help_is_open(app));
    EXPECT_EQ(ui_help_page_shown(), 0);
    on_menu_entry(ui_shell_menu(3), 1, 6, app);
    EXPECT_EQ(ui_help_page_shown(), HELP_KEYS_PAGE);
    // Searching backwards from position 0 can match only at the very start, so this is a "starts
    // with" check.
    EXPECT_EQ(std::string(ui_help_text(app)).rfind("# Your keys, as bound\n", 0), 0u);
    ui_help_hide(app);
}

TEST_F(Router, WorkspacesAreListedSavedAndDeletedFromTheMenu)
{
    const APP_SETTINGS kept = app->settings;
    app->settings.workspace_count = 0;
    const int menu = ui_shell_menu(2);
    // This menu's list changes with the saved workspaces, so it is opened before its entries are
    // read; the fixed menus are read without that.
    ASSERT_EQ(q_gui_dropmenu_set_open(app->gui, menu, 1), 1);
    using E = std::vector<std::pair<std::string, int>>;
    // A workspace's tag is 1000 plus its index, and its key is Ctrl with the index plus one: index
    // 2 has tag 1002 and Ctrl+3.
    EXPECT_EQ(entries(2), (E{{"Browse (Ctrl+1)", 1000},
                             {"Develop (Ctrl+2)", 1001},
                             {"Browse, no preview (Ctrl+3)", 1002},
                             {"Save the layout as...", 26}}));
    q_gui_dropmenu_set_open(app->gui, menu, 0);
    /* the name prompt */
    on_menu_entry(menu, 3, 26, app);
    ASSERT_TRUE(ui_confirm_is_open(app));
    EXPECT_EQ(line(0), "Save the layout as a workspace");
    q_gui_textarea_set_text(app->gui, ui_confirm_text_field(), "Studio");
    selftest_confirm_click(app);
    EXPECT_EQ(status(), "Saved workspace Studio, Ctrl+4");
    // The built-in workspaces hold indexes 0 to 2, so the first saved one lands at 3, which is why
    // the status names Ctrl+4.
    EXPECT_EQ(workspace_find(&app->settings, "Studio"), 3);
    /* the refusals */
    const struct {
        const char *name, *said;
    } refusals[] = {{"Develop", "Develop is built in and keeps its layout; pick another name"},
                    {"   ", "A workspace needs a name"}};
    for (const auto &r : refusals) {
        // Called directly, without the prompt: this is the step that checks a name and reports on
        // the status line.
        ui_shell_workspace_named(app, r.name);
        EXPECT_EQ(status(), r.said);
    }
    // Studio and these 15 fill the 16 places for saved workspaces; with the 3 built-in ones the
    // count is 19.
    for (int i = 1; i < 16; i++) ui_shell_workspace_named(app, ("Set " + std::to_string(i)).c_str());
    EXPECT_EQ(workspace_count(&app->settings), 19);
    // Set 15 sits at index 18, past the nine number keys, so its message names no shortcut.
    EXPECT_EQ(status(), "Saved workspace Set 15");
    ui_shell_workspace_named(app, "Seventeenth");
    EXPECT_EQ(status(), "Already 16 saved workspaces; delete one first");
    // The list is full, but a name already saved takes its old place again, so the limit does not
    // apply.
    ui_shell_workspace_named(app, "Studio");
    EXPECT_EQ(status(), "Saved workspace Studio, Ctrl+4") << "a saved name is replaced";
    /* the menu lists them and their delete entries */
    q_gui_dropmenu_set_open(app->gui, menu, 1);
    const E listed = entries(2);
    q_gui_dropmenu_set_open(app->gui, menu, 0);
    // 19 workspaces to apply, 1 entry to save the layout and 16 to delete a saved one; the
    // built-in ones get no delete entry.
    ASSERT_EQ(listed.size(), 19u + 1u + 16u);
    EXPECT_EQ(listed[3], (std::pair<std::string, int>{"Studio (Ctrl+4)", 1003}));
    // Studio is at 3 and Set 1 at 4, so Set 6 is at 9, the first index without a digit key.
    EXPECT_EQ(listed[9], (std::pair<std::string, int>{"Set 6", 1009})) << "the tenth has no keys";
    // Position 19 is the save entry, so deletes start at 20. Their tags are 2000 plus the
    // workspace's index, here 3 for Studio.
    EXPECT_EQ(listed[20], (std::pair<std::string, int>{"Delete Studio...", 2003}));
    on_menu_entry(menu, 20, 2003, app);
    ASSERT_TRUE(ui_confirm_is_open(app));
    EXPECT_EQ(line(0), "Delete workspace Studio?");
    EXPECT_EQ(line(1), "The layout on screen stays as it is.");
    selftest_confirm_click(app);
    EXPECT_EQ(status(), "Deleted workspace Studio");
    EXPECT_EQ(workspace_find(&app->settings, "Studio"), -1);
    // This also drops the fifteen sets still saved, so the tests that follow see the workspaces as
    // they were.
    app->settings = kept;
    app_state_mark_dirty(app);
    app_state_save_settings(app, 1);
    ui_shell_layout(app);
}

TEST_F(Router, OpeningTwoFilesShowsTheFirstAndOpensItsFolder)
{
    const std::string dir = test_make_dir("router-open");
    const std::string jpeg = std::string(VELT_SHARED_DATA_DIR) + "/jpeg/nikon-d90.jpg";
    ASSERT_TRUE(test_write_file(dir + "/one.jpg", test_read_file(jpeg)));
    ASSERT_TRUE(test_write_file(dir + "/two.jpg", test_read_file(jpeg)));
    // The answer is laid down before the menu entry runs, with the chosen paths parted by a
    // newline, so no real file dialog has to be answered.
    _platform_chooser_answer(1, (dir + "/one.jpg\n" + dir + "/two.jpg").c_str());
    LogCapture log;
    on_menu_entry(ui_shell_menu(0), 0, 1, app);
    EXPECT_TRUE(log.has_message("2 files chosen, showing the first and opening its folder")) << log.text();
    PLATFORM_CHOOSER_ASK asked;
    ASSERT_EQ(platform_chooser_last(&asked), 0);
    EXPECT_STREQ(asked.title, "Open image");
    EXPECT_EQ(asked.mode, PLATFORM_CHOOSE_SEVERAL);
    EXPECT_STREQ(ui_develop_path(), (dir + "/one.jpg").c_str());
    EXPECT_STREQ(ui_browser_folder(), dir.c_str());
    EXPECT_EQ(app->view, 1);
    /* Close image: back to the grid with nothing open */
    on_menu_entry(ui_shell_menu(0), 2, 2, app);
    EXPECT_FALSE(ui_develop_is_open());
    EXPECT_EQ(app->view, 0);
    // Clears the prepared answer and the recorded question, so that they do not reach a later
    // test.
    _platform_chooser_reset();
}

TEST_F(Router, CullingKeysOnThreeChosenToggleAgainstTheCursor)
{
    show({1, 2, 1, 3, 4});
    /* choose 0, 2 and 3 with the cursor on 0 (red) */
    ui_browser_choose(app, 2, 0, 0);
    ui_browser_choose(app, 3, 1, 0);
    ui_browser_choose(app, 0, 1, 0);
    ASSERT_EQ(ui_browser_chosen_count(), 3);
    // 6 is the red label. The cursor's photograph is already red, so the key clears the label on
    // all three chosen, even on 3, which had another one; 1 and 4 are left alone.
    EXPECT_EQ(route_key(ALLEGRO_KEY_6), 1);
    EXPECT_EQ(std::vector<int>({label_of(0), label_of(1), label_of(2), label_of(3), label_of(4)}),
              std::vector<int>({0, 2, 0, 0, 4}));
    /* 0 out, the blue one in with the cursor on it: all three red */
    ui_browser_choose(app, 0, 1, 0);
    ui_browser_choose(app, 4, 1, 0);
    ASSERT_EQ(ui_browser_chosen_count(), 3);
    EXPECT_EQ(route_key(ALLEGRO_KEY_6), 1);
    EXPECT_EQ(std::vector<int>({label_of(2), label_of(3), label_of(4)}), std::vector<int>({1, 1, 1}));
    /* Space chooses the cursor alone, Ctrl+A all, Ctrl+Shift+A none */
    EXPECT_EQ(route_key(ALLEGRO_KEY_SPACE), 1);
    EXPECT_EQ(ui_browser_chosen_count(), 1);
    EXPECT_EQ(route_key(ALLEGRO_KEY_A, ALLEGRO_KEYMOD_CTRL), 1);
    EXPECT_EQ(ui_browser_chosen_count(), 5);
    // An empty list clears the grid, so later tests do not start with these photographs or their
    // selection.
    ui_browser_show_entries(nullptr, 0);
}

TEST_F(Router, AHeldKeyRepeatsWhatSteersThePanelButNoChangeOfTheChosenPhotographs)
{
    show({0, 0, 0});
    ui_browser_choose(app, 0, 1, 0);
    ui_browser_choose(app, 1, 1, 0);
    ASSERT_EQ(ui_browser_chosen_count(), 2);
    const int folded = app->settings.fold_thumbs, sections = ui_adjust_open_sections();
    const SHORTCUTS keys = app->shortcuts;
    app->settings.fold_thumbs = 0;
    // Must hold before the keys are tried: with the thumbnails unfolded and two photographs
    // chosen, the panel's keys work on the selection. Otherwise the held Exposure key would prove
    // nothing about it.
    ASSERT_TRUE(ui_adjust_keys_on_selection(app));
    // Binds Alt+K to the curve section for this test; the saved shortcuts are put back at the end.
    ASSERT_EQ(shortcut_bind_develop(&app->shortcuts, "section:curve", 0, ALLEGRO_KEY_K, ALLEGRO_KEYMOD_ALT), 0);
    struct Case {
        const char *what;
        int key;
        unsigned mods;
        bool repeat;
        const char *status; /* what the status line says afterwards: "" nothing ran */
        int open;           /* the open section afterwards, -1 as before */
    };
    // Stepping through sections may repeat while a key is held, since it changes no photograph.
    // Exposure and auto exposure would alter the chosen ones with each repeat, so they must leave
    // the status line empty.
    const Case cases[] = {
        {"next section, held", ALLEGRO_KEY_N, ALLEGRO_KEYMOD_ALT, true, "Curve", 1},
        {"previous section, held", ALLEGRO_KEY_N, ALLEGRO_KEYMOD_ALT | ALLEGRO_KEYMOD_SHIFT, true, "Stretch", 14},
        {"a section key, held", ALLEGRO_KEY_K, ALLEGRO_KEYMOD_ALT, true, "Curve", 1},
        {"Exposure up, held", ALLEGRO_KEY_UP, ALLEGRO_KEYMOD_ALT, true, "", -1},
        {"auto exposure, held", ALLEGRO_KEY_E, ALLEGRO_KEYMOD_ALT, true, "", -1},
        {"next section, pressed", ALLEGRO_KEY_N, ALLEGRO_KEYMOD_ALT, false, "Curve", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with section 0 alone open: next gives 1, and previous wraps round to
        // the last section, 14.
        ui_adjust_open_only(app, 0);
        app->status[0] = 0;
        ALLEGRO_EVENT e = key(c.key, c.mods);
        e.keyboard.repeat = c.repeat;
        // The router takes a held key even when nothing runs, so the repeat does not fall through
        // to the toolkit.
        EXPECT_EQ(ui_shell_handle_event(app, &e), 1);
        EXPECT_EQ(status(), c.status);
        // The open sections form a bit mask: section 1 gives 2, section 14 gives 16384, and -1
        // means section 0 is still open, giving 1.
        EXPECT_EQ(ui_adjust_open_sections(), 1 << (c.open >= 0 ? c.open : 0));
    }
    app->shortcuts = keys;
    app->settings.fold_thumbs = folded;
    ui_adjust_set_open_sections(app, sections);
    ui_browser_show_entries(nullptr, 0);
}

TEST_F(Router, ADoubleClickOpensTheCursorPhotographUnlessCtrlIsHeld)
{
    const std::string dir = test_make_dir("router-double");
    const std::string jpeg = std::string(VELT_SHARED_DATA_DIR) + "/jpeg/nikon-d90.jpg";
    ASSERT_TRUE(test_write_file(dir + "/d90.jpg", test_read_file(jpeg)));
    ASSERT_EQ(ui_browser_open_folder(app, dir.c_str()), 1);
    ui_develop_close(app);
    app->settings.fold_thumbs = 0;
    ui_shell_layout(app);
    // The column was just unfolded, so a layout and one drawn frame come before the cell's
    // position is asked for.
    draw_frame(app);
    float cx, cy;
    ASSERT_TRUE(ui_browser_cell_centre(0, &cx, &cy));
    // Ctrl goes first, and the photograph is closed before each round, so an open one afterwards
    // can only come from that round's click.
    for (int ctrl : {1, 0}) {
        SCOPED_TRACE(ctrl ? "with Ctrl" : "plain");
        ui_develop_close(app);
        app->view = 0;
        // Allegro's mouse events carry no modifier keys, so the browser is told which to assume.
        _ui_browser_fake_modifiers(ctrl ? PLATFORM_MOD_CTRL : 0);
        selftest_double_click(app, cx, cy);
        EXPECT_EQ(ui_develop_is_open() != 0, ctrl == 0);
        EXPECT_EQ(app->view, ctrl ? 0 : 1);
    }
    // -1 ends the pretence; 0 would go on claiming that no modifier is held.
    _ui_browser_fake_modifiers(-1);
    ui_develop_close(app);
}

namespace {

// The test moves this clock on by hand, so quiet times and retry delays pass without waiting. It
// is at file scope because the hook takes a plain function, which has no other way to reach a
// test's variables.
double quit_clock_now = 1000.0;
double quit_clock()
{
    return quit_clock_now;
}

} // namespace

/* The quit question over an open photograph whose sidecar a folder stands
 * in the way of: a change still in its quiet time is written when quit is
 * asked, a write that fails is told with its cause (never as written) and
 * the answer becomes "Quit anyway", and what the question shows is logged.
 * Closing tries the write once more: with the way clear the sidecar holds
 * the last edit; still blocked, the loss is logged with its cause. */
TEST_F(Router, TheQuitQuestionTellsOfAnEditItsSidecarCouldNotTake)
{
    const std::string dir = test_make_dir("router-unwritten");
    const std::string dng = dir + "/open.dng", side = dng + ".velt";
    TEST_DNG desc;
    desc.width = 96;
    desc.height = 64;
    ASSERT_TRUE(test_dng_write(dng, desc));
    // Set before the photograph is opened, so that the times taken from then on come from the same
    // clock.
    _ui_develop_set_clock(quit_clock);
    ASSERT_EQ(ui_develop_open(app, dng.c_str()), 0) << ui_develop_title();
    EDIT_PARAMS e = *ui_develop_edit();
    const std::string written = "Every edit is already written beside its photograph.";
    const std::string refused = "The last edit of open.dng could not be written: a folder is in the way. Quitting "
                                "tries once more; a copy is kept in the recovery folder.";
    const struct {
        const char *what;
        bool blocked, tick;
        float exposure;
        // A reference to one of the two texts above, which outlive the table.
        const std::string &second;
        const char *button;
    } steps[] = {
        {"a change in its quiet time, the way clear", false, false, 0.5f, written, "Quit"},
        {"a change in its quiet time, the way blocked", true, false, 0.75f, refused, "Quit anyway"},
        {"a failed write retried by the tick", true, true, 1.0f, refused, "Quit anyway"},
        {"the way clear again", false, false, 1.25f, written, "Quit"},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.what);
        /* a folder where the sidecar goes: the written sidecar makes way */
        if (s.blocked != std::filesystem::is_directory(side)) {
            std::filesystem::remove(side);
            if (s.blocked) {
                ASSERT_TRUE(std::filesystem::create_directory(side));
            }
        }
        // Each step has its own exposure, so the change is a real one and the value read back
        // shows which step's edit was written.
        e.exposure = s.exposure;
        ui_develop_change(app, &e, 0);
        // Here the quiet time passes and the tick's own write fails first, so the edit is still
        // dirty when quit is asked. In the other steps, asking is what triggers the write.
        if (s.tick) {
            quit_clock_now += 0.3;
            ui_develop_tick(app);
            ASSERT_EQ(ui_develop_dirty(), 1);
        }
        LogCapture log;
        EXPECT_EQ(route_key(ALLEGRO_KEY_Q, ALLEGRO_KEYMOD_CTRL), 1);
        ASSERT_TRUE(ui_confirm_is_open(app));
        EXPECT_EQ(line(0), "Leave Veltrano?");
        EXPECT_EQ(line(1), s.second);
        EXPECT_STREQ(q_gui_button_get_label(app->gui, ui_confirm_ok_button()), s.button);
        EXPECT_TRUE(log.has_message("quit question: Leave Veltrano?; " + s.second)) << log.text();
        EXPECT_EQ(app->running, 1);
        EXPECT_EQ(route_key(ALLEGRO_KEY_ESCAPE), 1);
        EXPECT_FALSE(ui_confirm_is_open(app));
        EDIT_PARAMS back;
        // Read back while the program is still running: the edit reached the disk when the
        // question was asked, not at the close.
        if (!s.blocked) {
            ASSERT_EQ(sidecar_read_edit(dng.c_str(), &back), SIDECAR_OK);
            EXPECT_FLOAT_EQ(back.exposure, s.exposure);
        }
        quit_clock_now += 2.0;
    }

    /* blocked again, then cleared: the close writes it whatever the
     * retry's back-off says */
    std::filesystem::remove(side);
    ASSERT_TRUE(std::filesystem::create_directory(side));
    e.exposure = 1.5f;
    ui_develop_change(app, &e, 0);
    quit_clock_now += 0.3;
    ui_develop_tick(app);
    // Confirms that the tick's write failed and the edit is still owed; without that the close
    // would have nothing to retry.
    ASSERT_EQ(ui_develop_unwritten(nullptr), 1);
    // The clock is not moved between the failed write and the close, so a retry delay cannot have
    // run out in the meantime.
    std::filesystem::remove(side);
    ui_develop_close(app);
    EDIT_PARAMS back;
    ASSERT_EQ(sidecar_read_edit(dng.c_str(), &back), SIDECAR_OK);
    EXPECT_FLOAT_EQ(back.exposure, 1.5f);

    /* still blocked at the close: the loss is said */
    ASSERT_EQ(ui_develop_open(app, dng.c_str()), 0) << ui_develop_title();
    std::filesystem::remove(side);
    ASSERT_TRUE(std::filesystem::create_directory(side));
    // Taken afresh from the reopened photograph, so that the exposure is the one thing changed.
    e = *ui_develop_edit();
    e.exposure = 2.0f;
    ui_develop_change(app, &e, 0);
    // Capturing starts after the change, right before the close, so the message checked comes from
    // the close itself.
    LogCapture log;
    ui_develop_close(app);
    EXPECT_TRUE(log.has_message(dng + ": closed with its last edit not written: a folder is in the way; the recovery "
                                      "copy holds it"))
        << log.text();
    // Takes the test's clock out again, so later tests do not run on a time that stands still.
    _ui_develop_set_clock(nullptr);
    std::filesystem::remove(side);
}
