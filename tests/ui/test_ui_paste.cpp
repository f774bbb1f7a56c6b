/* The Copy settings dialog over an opened photograph and the browser's
 * cursor: the preselection and the labels of both views, regions, plug-ins
 * the source uses or not (with their packs), group rows, the twenty-row
 * cap, Copy and Sync with their messages and what they keep in
 * settings.json, the remembered view and the unsaved auto-sync switch, and
 * which edit stands for the cursor frame. */
#include <cjson/cJSON.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/app_settings.h"
#include "app/velt_paths.h"
#include "catalog/catalog.h"
#include "develop_fixture.h"
#include "edit/edit_params.h"
#include "plugin/plugin_host.h"
#include "sidecar/sidecar.h"
#include "ui/ui_browser.h"
#include "ui/ui_paste.h"

namespace {

// The order is that of the category boxes and also of the first nine entries of the Advanced
// view's list. Plug-ins follow them, so plug-in n is list entry PASTE_CATEGORIES + n.
enum { WB, TONE, CURVES, COLOUR, MIXER, DETAIL, OPTICS, LOCAL, CROP };

// An empty string stands for a path that could not be worked out.
std::string settings_file()
{
    char path[4096];
    if (settings_path(path, sizeof path, "settings.json") != 0) return "";
    return path;
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string rather than a failure.
std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Unlike a suite with one shared dialog, this fixture builds the dialog, loads the plug-ins and
// opens a photograph anew for each test. Its helpers set a widget and then call the dialog's
// callback, which is how the tests act on it without a display.
class CopyDialog : public DevelopTest {
protected:
    void SetUp() override
    {
        // The base comes first because the lines below use its app and dir.
        DevelopTest::SetUp();
        // The dialog and the clipboard keep state outside the fixture. Without the forget call,
        // ui_paste_build would refuse as a second build from the second test on.
        _ui_paste_forget();
        _ui_browser_clipboard_forget();
        app->settings.lens_auto_new = 0;
        // Some tests check that the file does not exist, so one left by an earlier test has to go.
        std::filesystem::remove(settings_file());
        /* two plug-ins: Alpha (two packs) and Watermark */
        plugins = dir + "/plugins";
        std::filesystem::create_directories(plugins);
        for (const char *lib : {"fx_good.so", "fx_output.so"})
            std::filesystem::copy_file(std::string(VELT_PLUGIN_FIXTURES) + "/" + lib, plugins + "/" + lib);
        const char *folders[] = {plugins.c_str()};
        // Two libraries were copied and each must load as one plug-in. ASSERT stops here
        // otherwise, since later code uses alpha as an index.
        ASSERT_EQ(plugin_host_load_folders(folders, 1), 2);
        alpha = plugin_host_find("alpha-one");
        ASSERT_GE(alpha, 0);
        ASSERT_EQ(ui_paste_build(app), 0);
        path = dng("c.dng");
        ASSERT_EQ(ui_develop_open(app, path.c_str()), 0) << ui_develop_title();
        // View 1 makes the opened photograph the source of the copy. Tests set view 0 to take the
        // frame under the browser's cursor instead.
        app->view = 1;
    }
    // The plug-ins are unloaded last, after the base has torn down the photograph whose edit may
    // hold slots for them.
    void TearDown() override
    {
        ui_browser_show_entries(nullptr, 0);
        _ui_paste_forget();
        _ui_browser_clipboard_forget();
        DevelopTest::TearDown();
        plugin_host_unload();
    }
    // The function works on a copy of the open edit, which then goes in through ui_develop_change.
    // Changes therefore add up within a test: a second call starts from the result of the first.
    void change(const std::function<void(EDIT_PARAMS &)> &f)
    {
        EDIT_PARAMS e = *ui_develop_edit();
        f(e);
        ui_develop_change(app, &e, 0);
        ui_develop_history_break();
    }
    /* Puts one frame of that path in the grid under the cursor. */
    void cursor_on(const std::string &p)
    {
        CATALOG_ENTRY entry;
        memset(&entry, 0, sizeof entry);
        entry.id = 7;
        snprintf(entry.path, sizeof entry.path, "%s", p.c_str());
        ASSERT_EQ(ui_browser_show_entries(&entry, 1), 0);
        ui_browser_choose_version(app, entry.path, 0);
    }
    const char *label(int box) { return q_gui_checkbox_get_label(app->gui, box); }
    bool ticked(int box) { return q_gui_checkbox_is_checked(app->gui, box) != 0; }
    bool shown(int box) { return q_gui_widget_is_visible(app->gui, box) != 0; }
    /* Clicks a box as the toolkit does: flips it, then calls back. */
    void click(int box)
    {
        // The new state is worked out before the box is set, because the same value must go both
        // to the widget and to the callback.
        const int on = !q_gui_checkbox_is_checked(app->gui, box);
        q_gui_checkbox_set_checked(app->gui, box, on);
        ui_paste_on_tick(box, on, app);
    }
    void click_auto()
    {
        // The auto-sync box needs its own helper because it reports to a different callback from
        // the category, plug-in and row boxes.
        const int box = ui_paste_button("auto");
        const int on = !q_gui_checkbox_is_checked(app->gui, box);
        q_gui_checkbox_set_checked(app->gui, box, on);
        ui_paste_on_auto_sync(box, on, app);
    }
    void choose_list(int entry)
    {
        // Setting the selection and calling back are separate steps: the callback is what makes
        // the dialog fill its rows for the entry.
        q_gui_listbox_set_selected(app->gui, ui_paste_list(), entry, 1);
        ui_paste_on_list(ui_paste_list(), entry, 1, app);
    }
    /* The shown row labels of the Advanced view, in order. */
    std::vector<std::string> rows()
    {
        // Hidden rows are skipped, so an index into the result equals the row number only while
        // the shown rows run on from row 0 without a gap.
        std::vector<std::string> out;
        for (int r = 0; r < PASTE_ROWS; r++)
            if (shown(ui_paste_row_box(r))) out.push_back(label(ui_paste_row_box(r)));
        return out;
    }
    std::vector<std::string> list()
    {
        std::vector<std::string> out;
        for (int i = 0; i < q_gui_listbox_get_count(app->gui, ui_paste_list()); i++)
            out.push_back(q_gui_listbox_get_item_text(app->gui, ui_paste_list(), i));
        return out;
    }
    /* The source gets one Alpha slot with its defaults. */
    void use_alpha()
    {
        // The increment claims the next free slot. It is zeroed before the id and the defaults are
        // written, as clearing it later would wipe them, and it is switched on last.
        change([&](EDIT_PARAMS &e) {
            EDIT_PLUGIN_SLOT *s = &e.plugins[e.plugin_count++];
            memset(s, 0, sizeof *s);
            snprintf(s->id, sizeof s->id, "%s", "alpha-one");
            plugin_host_entry_defaults(s, plugin_host_entry(alpha));
            s->enabled = 1;
        });
        ASSERT_EQ(ui_develop_edit()->plugin_count, 1);
        ASSERT_EQ(ui_develop_edit()->plugins[0].value_count, 4);
    }

    std::string path, plugins;
    int alpha = -1;
};

} // namespace

TEST_F(CopyDialog, AnExposureChangeTicksOnlyTonesExposure)
{
    ui_paste_show_copy(app);
    ASSERT_TRUE(ui_paste_is_open(app));
    EXPECT_STREQ(q_gui_label_get_text(app->gui, ui_paste_title_label()), "Copy from c.dng");
    // The mask is worked out by coming to the dialog, not by a tick: with no change in the edit it
    // has to be empty.
    EXPECT_EQ(edit_copy_mask_count(ui_paste_selection()), 0) << "an untouched edit ticks nothing";
    for (int i = 0; i < PASTE_CATEGORIES; i++) EXPECT_FALSE(ticked(ui_paste_category_box(i))) << i;

    change([](EDIT_PARAMS &e) { e.exposure = 0.7f; });
    // The dialog has to be shown again, since the preselection is taken from the edit at that
    // moment.
    ui_paste_show_copy(app);
    EXPECT_EQ(edit_copy_mask_count(ui_paste_selection()), 1);
    // A category chosen in part says "(some)" and its box stays unticked. Here only one of Tone's
    // settings is chosen, so no box at all is ticked.
    const char *want[PASTE_CATEGORIES] = {"White balance", "Tone (some)", "Curves", "Colour", "Mixer",
                                          "Detail", "Optics", "Local corrections", "Crop and rotation"};
    for (int i = 0; i < PASTE_CATEGORIES; i++) {
        EXPECT_STREQ(label(ui_paste_category_box(i)), want[i]);
        EXPECT_FALSE(ticked(ui_paste_category_box(i))) << want[i];
        EXPECT_TRUE(shown(ui_paste_category_box(i)));
    }
    EXPECT_FALSE(shown(ui_paste_list())) << "the Simple view";

    ui_paste_set_advanced(app, 1);
    EXPECT_FALSE(shown(ui_paste_category_box(TONE)));
    // The list has three marks where a box has only two states: [x] for all, [-] for part and [ ]
    // for none.
    EXPECT_EQ(list()[1], "[-] Tone");
    EXPECT_EQ(list()[0], "[ ] White balance");
    choose_list(TONE);
    const std::vector<std::string> tone = rows();
    // Twelve single items fill rows 0 to 11, the first group and its four items rows 12 to 16, and
    // the second group starts at 17. Nineteen items and two headings make 21 rows, so the last one
    // falls off.
    ASSERT_EQ(tone.size(), 20u) << "Tone's nineteen items and two groups are cut at twenty rows";
    // "(default)" marks a setting the source has left alone; Exposure in row 2 lacks it because it
    // was changed to 0.7.
    EXPECT_EQ(tone[0], "Auto exposure (default)");
    EXPECT_EQ(tone[2], "Exposure");
    EXPECT_EQ(tone[12], "Tone mapping");
    EXPECT_EQ(tone[13], "    Method (default)");
    EXPECT_EQ(tone[17], "Stretch");
    EXPECT_EQ(tone[19], "    Amount (default)");
    for (int r = 0; r < PASTE_ROWS; r++) EXPECT_EQ(ticked(ui_paste_row_box(r)), r == 2) << tone[r];
}

TEST_F(CopyDialog, AGroupRowPartlySelectedSelectsAllThenClearsAll)
{
    // One changed setting out of the group's four puts the group row in the partial state that the
    // first click starts from.
    change([](EDIT_PARAMS &e) { e.tone_contrast = 20; });
    ui_paste_show_copy(app);
    ui_paste_set_advanced(app, 1);
    choose_list(TONE);
    const int group = ui_paste_row_box(12);
    EXPECT_STREQ(label(group), "Tone mapping (some)");
    EXPECT_FALSE(ticked(group));
    // A partial group shows as unticked, so the click turns it on and fills the whole group: the
    // count goes from 1 to 4. The next click finds it ticked and clears all four.
    click(group);
    EXPECT_STREQ(label(group), "Tone mapping");
    EXPECT_TRUE(ticked(group));
    EXPECT_EQ(edit_copy_mask_count(ui_paste_selection()), 4);
    for (int r = 13; r < 17; r++) EXPECT_TRUE(ticked(ui_paste_row_box(r))) << r;
    click(group);
    EXPECT_FALSE(ticked(group));
    EXPECT_EQ(edit_copy_mask_count(ui_paste_selection()), 0);
}

TEST_F(CopyDialog, RegionsOfTheSourceOrTheRowThatClearsTheTargets)
{
    ui_paste_show_copy(app);
    ui_paste_set_advanced(app, 1);
    choose_list(LOCAL);
    // For a source without regions, the second row offers an action rather than a setting: pasting
    // then removes the regions of the target.
    ASSERT_EQ(rows(), (std::vector<std::string>{"Spots and repairs (default)", "No regions (clears the target's)"}));
    EXPECT_FALSE(ticked(ui_paste_row_box(1)));
    ui_paste_on_button(ui_paste_button("all"), app);
    EXPECT_TRUE(ticked(ui_paste_row_box(1)));
    ui_paste_on_button(ui_paste_button("none"), app);
    ui_paste_set_advanced(app, 0);
    click(ui_paste_category_box(LOCAL));
    // take_regions 1 with an empty region mask is how that removal is recorded. The two fields
    // have to be read together, because the mask alone would also be 0 when regions are not to be
    // touched.
    EXPECT_EQ(ui_paste_selection()->take_regions, 1);
    EXPECT_EQ(ui_paste_selection()->regions, 0u);
    ui_paste_set_advanced(app, 1);
    EXPECT_TRUE(ticked(ui_paste_row_box(1)));

    change([](EDIT_PARAMS &e) {
        // Kind 1 is added first and kind 0 second. The labels "Radial 1" and "Graduated 2"
        // therefore number the regions by their place in the edit, not within their kind.
        for (unsigned kind : {1u, 0u}) {
            EDIT_REGION r;
            edit_region_init(&r, kind);
            r.exposure = 0.5f;
            edit_region_add(&e, &r);
        }
    });
    ui_paste_show_copy(app);
    choose_list(LOCAL);
    ASSERT_EQ(rows(), (std::vector<std::string>{"Spots and repairs (default)", "Regions", "    Radial 1",
                                                "    Graduated 2"}));
    EXPECT_TRUE(ticked(ui_paste_row_box(1))) << "both regions preselected";
    // Each region has one bit in the mask. Both chosen gives 3; clearing the second one, shown in
    // row 3, leaves 1.
    click(ui_paste_row_box(3));
    EXPECT_STREQ(label(ui_paste_row_box(1)), "Regions (some)");
    EXPECT_EQ(ui_paste_selection()->regions, 1u);
    click(ui_paste_row_box(2));
    // Once the last region is cleared, take_regions must drop to 0 too. Left at 1 with an empty
    // mask, it would mean clearing the target's regions.
    EXPECT_EQ(ui_paste_selection()->take_regions, 0) << "no region left";
    // The heading brings both bits back and sets take_regions again.
    click(ui_paste_row_box(1));
    EXPECT_EQ(ui_paste_selection()->regions, 3u);
    EXPECT_EQ(ui_paste_selection()->take_regions, 1);
}

TEST_F(CopyDialog, APluginTheSourceDoesNotUseIsOfferedForRemoval)
{
    ui_paste_show_copy(app);
    const int box = ui_paste_plugin_box(alpha);
    EXPECT_STREQ(label(box), "Alpha (removes it)");
    EXPECT_FALSE(ticked(box));
    EXPECT_TRUE(shown(box));
    // Only two plug-ins are loaded, so box 5 has nothing to stand for and stays hidden.
    EXPECT_FALSE(shown(ui_paste_plugin_box(5))) << "no host entry";
    ui_paste_set_advanced(app, 1);
    // Plug-in entries come after the nine categories in the list.
    const int entry = PASTE_CATEGORIES + alpha;
    EXPECT_EQ(list()[entry], "[ ] Alpha (not used: removes)");
    choose_list(entry);
    ASSERT_EQ(rows(), (std::vector<std::string>{"Remove it from the target"}));
    click(ui_paste_row_box(0));
    EXPECT_EQ(list()[entry], "[x] Alpha (not used: removes)");
    // The entry is looked up by id because the source has no slot for this plug-in. State 1
    // records that its removal was chosen.
    const EDIT_COPY_PLUGIN *p = edit_copy_mask_plugin_entry(ui_paste_selection(), "alpha-one", 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->state, 1u);
    ui_paste_set_advanced(app, 0);
    EXPECT_TRUE(ticked(box));
    click(box);
    EXPECT_FALSE(ticked(box));
    // The same entry is read again after the click: clearing the tick sets its state to 0 rather
    // than dropping the entry from the mask.
    EXPECT_EQ(p->state, 0u);
}

TEST_F(CopyDialog, APluginTheSourceUsesOffersItsPacksAndSettings)
{
    // The slot must exist before the dialog is shown, or the plug-in would be offered for removal
    // as in the test above.
    use_alpha();
    ui_paste_show_copy(app);
    const int box = ui_paste_plugin_box(alpha);
    EXPECT_STREQ(label(box), "Alpha");
    EXPECT_TRUE(ticked(box)) << "preselected whole";
    ui_paste_set_advanced(app, 1);
    choose_list(PASTE_CATEGORIES + alpha);
    // "first" and "second" are pack headings with their settings indented below. The last three
    // settings stand outside both packs, and the switch has a row of its own.
    ASSERT_EQ(rows(), (std::vector<std::string>{"On or off", "first", "    amount", "second", "    fail", "    label",
                                                "x", "width", "tint"}));
    for (int r = 0; r < 9; r++) EXPECT_TRUE(ticked(ui_paste_row_box(r))) << r;
    click(ui_paste_row_box(3)); /* "second" whole: cleared */
    EXPECT_FALSE(ticked(ui_paste_row_box(4)));
    EXPECT_FALSE(ticked(ui_paste_row_box(5)));
    // Clearing one pack leaves the rest chosen, so the list marks the plug-in as partial.
    EXPECT_EQ(list()[PASTE_CATEGORIES + alpha], "[-] Alpha");
    click(ui_paste_row_box(4)); /* "fail" alone: the pack in part */
    EXPECT_STREQ(label(ui_paste_row_box(3)), "second (some)");
    // A click on a partial pack completes it, which brings back "label" in row 5 and makes the
    // whole plug-in chosen again, so its Simple label has no "(some)".
    click(ui_paste_row_box(3));
    EXPECT_STREQ(label(ui_paste_row_box(3)), "second");
    EXPECT_TRUE(ticked(ui_paste_row_box(5)));
    ui_paste_set_advanced(app, 0);
    EXPECT_STREQ(label(box), "Alpha");
    click(box);
    EXPECT_FALSE(ticked(box));
    // The open edit's own slot is used for the lookup, to confirm that nothing of the plug-in
    // would be copied.
    EXPECT_EQ(edit_copy_mask_plugin_state(ui_paste_selection(), &ui_develop_edit()->plugins[0]), 0);
}

TEST_F(CopyDialog, CopyKeepsTheMaskAndSaysHowMuchWasTaken)
{
    const std::string file = settings_file();
    change([](EDIT_PARAMS &e) { e.exposure = 0.7f; });
    ui_paste_show_copy(app);
    // Clearing the preselected exposure makes the mask empty. Copy must then refuse, stay open and
    // write no file.
    ui_paste_on_button(ui_paste_button("none"), app);
    ui_paste_on_button(ui_paste_button("copy"), app);
    EXPECT_STREQ(app->status, "nothing was ticked, so nothing was copied");
    EXPECT_TRUE(ui_paste_is_open(app));
    EXPECT_FALSE(std::filesystem::exists(file)) << "settings.json untouched";

    // Showing the dialog again restores the preselection that "none" cleared, so exactly one
    // setting is copied.
    ui_paste_show_copy(app);
    ui_paste_on_button(ui_paste_button("copy"), app);
    EXPECT_STREQ(app->status, "1 setting from 1 category copied, ready to paste");
    EXPECT_FALSE(ui_paste_is_open(app));
    EXPECT_TRUE(ui_browser_clipboard_full());
    // The raw file is parsed first to pin the stored form, one "category:item" string per setting;
    // the loader is then checked separately below.
    cJSON *root = cJSON_Parse(read_file(file).c_str());
    ASSERT_NE(root, nullptr);
    const cJSON *items = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(root, "copy_mask"), "items");
    ASSERT_TRUE(cJSON_IsArray(items));
    ASSERT_EQ(cJSON_GetArraySize(items), 1);
    EXPECT_STREQ(cJSON_GetArrayItem(items, 0)->valuestring, "Tone:Exposure");
    // The string checked above belongs to this tree, so the tree is freed only afterwards.
    cJSON_Delete(root);
    APP_SETTINGS saved;
    ASSERT_EQ(app_settings_load(&saved), 0);
    EXPECT_EQ(saved.copy_mask_present, 1);
    EXPECT_EQ(edit_copy_mask_count(&saved.copy_mask), 1);

    change([](EDIT_PARAMS &e) {
        e.temperature = 5000;
        e.contrast = 10;
    });
    ui_paste_show_copy(app);
    ui_paste_on_button(ui_paste_button("copy"), app);
    // The earlier exposure change is still in the edit. With temperature and contrast that makes 3
    // settings, of which exposure and contrast share Tone, so 2 categories.
    EXPECT_STREQ(app->status, "3 settings from 2 categories copied, ready to paste");

    /* from the browser with the cursor on nothing there is nothing to copy */
    app->view = 0;
    ui_paste_show_copy(app);
    EXPECT_STREQ(q_gui_label_get_text(app->gui, ui_paste_title_label()), "Copy from the frame under the cursor");
    // Everything is ticked first, so that the empty selection cannot be the reason for the refusal
    // and the message has to be about the missing frame.
    ui_paste_on_button(ui_paste_button("all"), app);
    ui_paste_on_button(ui_paste_button("copy"), app);
    EXPECT_STREQ(app->status, "there is no frame here to copy from");
    EXPECT_TRUE(ui_paste_is_open(app));
}

TEST_F(CopyDialog, SyncWritesOntoTheOtherFramesAndSaysSoWithAutoSync)
{
    /* the open frame and three others, all chosen, the cursor on the open one */
    std::vector<CATALOG_ENTRY> entries(4);
    for (int i = 0; i < 4; i++) {
        memset(&entries[(size_t)i], 0, sizeof entries[0]);
        entries[(size_t)i].id = i + 1;
        // Entry 0 is the opened photograph and the source; the other three are only paths, and
        // this test creates no image files for them.
        snprintf(entries[(size_t)i].path, sizeof entries[0].path, "%s",
                 i == 0 ? path.c_str() : (dir + "/o" + std::to_string(i) + ".jpg").c_str());
    }
    ASSERT_EQ(ui_browser_show_entries(entries.data(), 4), 0);
    /* a plain click on the first, then Ctrl-clicks: with nothing chosen a
     * Ctrl-click also takes the cursor's frame */
    ui_browser_choose(app, 1, 0, 0);
    // The loop ends on index 0 to leave the cursor on the open frame. Four frames are then chosen,
    // and the title counts the 3 others.
    for (int i : {1, 2, 3, 0}) ui_browser_choose(app, i, 1, 0);
    change([](EDIT_PARAMS &e) {
        e.exposure = 0.7f;
        e.contrast = 10;
    });
    ui_paste_show_sync(app);
    EXPECT_STREQ(q_gui_label_get_text(app->gui, ui_paste_title_label()), "Sync c.dng onto 3 other selected frames");
    // Copy and Sync share one button and one callback; the mode in which the dialog was shown
    // decides the label and what a press does.
    EXPECT_STREQ(q_gui_button_get_label(app->gui, ui_paste_button("copy")), "Sync");
    EXPECT_TRUE(shown(ui_paste_button("auto")));
    click_auto();
    EXPECT_EQ(app->auto_sync, 1);
    EXPECT_STREQ(app->status, "auto sync on: changes to a selected frame go to the others");
    ui_paste_on_button(ui_paste_button("copy"), app);
    // The message counts exposure and contrast as 2 settings, and the frames written, without the
    // source. Its ending is there only because auto sync was switched on just before.
    EXPECT_STREQ(app->status, "2 settings synced onto 3 frames; auto sync is on");
    // Starting at 1 skips the source. The edits are read back from the sidecars, so this checks
    // what reached the disk.
    for (int i = 1; i < 4; i++) {
        EDIT_PARAMS back;
        ASSERT_EQ(sidecar_read_edit(entries[(size_t)i].path, &back), SIDECAR_OK) << i;
        EXPECT_FLOAT_EQ(back.exposure, 0.7f);
        EXPECT_FLOAT_EQ(back.contrast, 10);
    }
    EXPECT_FALSE(ui_paste_is_open(app));

    ui_paste_show_sync(app);
    // The box takes its state from app->auto_sync each time the dialog is shown in sync mode.
    EXPECT_TRUE(ticked(ui_paste_button("auto")));
    click_auto();
    EXPECT_STREQ(app->status, "auto sync off");
    ui_paste_on_button(ui_paste_button("none"), app);
    ui_paste_on_button(ui_paste_button("copy"), app);
    EXPECT_STREQ(app->status, "nothing was ticked, so nothing was synced");

    ui_paste_show_copy(app);
    EXPECT_FALSE(shown(ui_paste_button("auto"))) << "copy mode has no auto-sync box";
    EXPECT_STREQ(q_gui_button_get_label(app->gui, ui_paste_button("copy")), "Copy");
}

TEST_F(CopyDialog, TheAdvancedViewIsRememberedAndAutoSyncIsNot)
{
    EXPECT_EQ(ui_paste_is_advanced(), 0);
    ui_paste_on_mode(ui_paste_view_combo(), 1, app);
    EXPECT_EQ(ui_paste_is_advanced(), 1);
    app->auto_sync = 1;
    APP_SETTINGS saved;
    // Switching the view saves at once, without a Copy or a closing of the dialog.
    ASSERT_EQ(app_settings_load(&saved), 0);
    EXPECT_EQ(saved.copy_advanced, 1);
    EXPECT_EQ(read_file(settings_file()).find("auto_sync"), std::string::npos);

    /* a new start: the dialog opens in the Advanced view, auto sync off */
    _ui_paste_forget();
    // A second application state plays the restarted program. It takes its settings from the file
    // and borrows the first one's GUI context to build the dialog in.
    APP_OPTIONS options;
    options_defaults(&options);
    APP_STATE *next = app_state_new(&options);
    ASSERT_NE(next, nullptr);
    ASSERT_EQ(app_settings_load(&next->settings), 0);
    next->gui = app->gui;
    ASSERT_EQ(ui_paste_build(next), 0);
    EXPECT_EQ(ui_paste_is_advanced(), 1);
    EXPECT_EQ(next->auto_sync, 0);
    LogCapture log;
    EXPECT_EQ(ui_paste_build(next), -1);
    EXPECT_TRUE(log.has_message("ui_paste_build called twice"));
    // The context belongs to app, which the fixture still has to tear down, so next gives up its
    // borrowed pointer before it is freed.
    next->gui = nullptr;
    app_state_free(&next);
}

TEST_F(CopyDialog, TheOpenEditStandsForTheCursorFrameOnlyWhenItIsThatFile)
{
    /* the open photograph has an unsaved exposure change */
    change([](EDIT_PARAMS &e) { e.exposure = 0.7f; });
    /* a photograph of the same name in another folder, stored with a contrast change */
    const std::string other_dir = dir + "/other";
    std::filesystem::create_directories(other_dir);
    const std::string other = other_dir + "/c.dng";
    // Both files are called c.dng and have the same content, so only the full path tells them
    // apart.
    std::filesystem::copy_file(path, other);
    EDIT_PARAMS stored;
    edit_params_init(&stored);
    stored.contrast = 25;
    // The two sources differ in a telling way: this one has contrast 25 on disk, the open edit has
    // exposure 0.7 in memory.
    ASSERT_EQ(sidecar_write_edit(other.c_str(), &stored), 0);

    app->view = 0;
    cursor_on(other);
    ui_paste_show_copy(app);
    // Contrast 25 shows that the sidecar was read; exposure 0 shows that the open edit was not
    // mixed in.
    EXPECT_EQ(ui_paste_source()->contrast, 25.0f);
    EXPECT_EQ(ui_paste_source()->exposure, 0.0f) << "not the open edit of another folder's c.dng";

    // With the cursor on the open file itself, the edit in memory has to win over what is stored
    // for it, still with view 0.
    cursor_on(path);
    ui_paste_show_copy(app);
    EXPECT_EQ(ui_paste_source()->exposure, 0.7f) << "the open edit, unsaved change included";
}
