/* The panel's Plugins section over real plug-in libraries: the host's
 * fixture "alpha-one" (four sliders, one optional colour, up to three
 * instances), "one" (a plug-in of the older interface: one instance) and
 * the delivered watermark (output stage, a font text), copied into a
 * private folder and loaded. A generated DNG is open in the develop view;
 * the export dialog is built so the export's marks can be the target. */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

#include "develop_fixture.h"
#include "edit/edit_history.h"
#include "edit/edit_params.h"
#include "plugin/plugin_host.h"
#include "q_gui.h"
#include "ui/ui_adjust.h"
#include "ui/ui_export.h"

#if defined(VELT_PLUGIN_FIXTURES) && defined(VELT_PLUGINS_BUILT)

namespace {

class PluginControls : public DevelopTest {
protected:
    void SetUp() override
    {
        DevelopTest::SetUp();
        const std::string folder = dir + "/plugins";
        std::filesystem::create_directories(folder);
        for (const char *lib : {"fx_good.so", "fx_one.so"})
            std::filesystem::copy_file(std::string(VELT_PLUGIN_FIXTURES) + "/" + lib, folder + "/" + lib);
        std::filesystem::copy_file(std::string(VELT_PLUGINS_BUILT) + "/watermark.so", folder + "/watermark.so");
        const char *folders[] = {folder.c_str()};
        ASSERT_EQ(plugin_host_load_folders(folders, 1), 3);
        app->font = font;
        ASSERT_EQ(ui_adjust_build(app, window), 0);
        ASSERT_EQ(ui_export_build(app), 0);
        ui_adjust_show(app, 1);
        app->font = nullptr;
        ASSERT_EQ(ui_develop_open(app, dng("a.dng").c_str()), 0) << ui_develop_title();
        ASSERT_NE(ui_develop_base_image(), nullptr);
    }
    void TearDown() override
    {
        /* the develop view keeps the export's marks shown from one
         * photograph to the next: the next test starts without them */
        ui_develop_show_export_marks(app, 0);
        _ui_export_forget();
        _ui_adjust_forget();
        DevelopTest::TearDown();
        plugin_host_unload();
    }
    void choose(const char *id)
    {
        ASSERT_EQ(ui_adjust_select_plugin(app, id), 1) << id;
    }
    void press(int widget) { ui_adjust_on_action(widget, app); }
    void off_button() { press(ui_adjust_plugin_widget(1)); }
    void slide(int j, double v) { ui_adjust_plugin_slider_changed(ui_adjust_plugin_widget(10 + j), v, app); }
    void row_button(int i) { ui_adjust_plugin_colour_button(ui_adjust_plugin_row_widget(i), app); }
    void instance_button(int i) { ui_adjust_plugin_instance_button(ui_adjust_plugin_row_widget(i), app); }
    std::string button_label(int widget) { return q_gui_button_get_label(app->gui, widget); }
    std::string label(int widget) { return q_gui_label_get_text(app->gui, widget); }
    const EDIT_PARAMS *edit() { return ui_develop_edit(); }
    int steps() { return edit_history_count(ui_develop_history()); }
    void apply(const std::function<void(EDIT_PARAMS &)> &f)
    {
        EDIT_PARAMS *copy = new EDIT_PARAMS(*edit());
        f(*copy);
        ui_develop_apply(app, copy, 0);
        delete copy;
        ui_adjust_refresh_plugin(app);
    }
};

} // namespace

TEST_F(PluginControls, ASliderOfAPluginThatIsOffSwitchesItOnWithACompleteSlot)
{
    choose("alpha-one");
    EXPECT_EQ(button_label(ui_adjust_plugin_widget(1)), "Off");
    EXPECT_EQ(label(ui_adjust_plugin_row_widget(60 + 2)), "x 0.5");
    slide(0, 0.3);
    const int i = edit_plugin_find(edit(), "alpha-one");
    ASSERT_GE(i, 0);
    const EDIT_PLUGIN_SLOT &s = edit()->plugins[i];
    EXPECT_EQ(s.enabled, 1);
    EXPECT_FLOAT_EQ(s.values[0], 0.3f);
    EXPECT_FLOAT_EQ(s.values[2], 0.5f);  /* completed from the descriptor */
    EXPECT_FLOAT_EQ(s.values[3], 0.25f);
    EXPECT_STREQ(s.texts[0], "hello");
    EXPECT_FLOAT_EQ(s.colors[0][2], 0.75f);
    EXPECT_EQ(button_label(ui_adjust_plugin_widget(1)), "On");
    EXPECT_EQ(q_gui_button_is_toggled(app->gui, ui_adjust_plugin_widget(1)), 1);
    EXPECT_EQ(label(ui_adjust_plugin_row_widget(60)), "amount 0.3");
    /* an optional colour reads without its alpha */
    EXPECT_EQ(button_label(ui_adjust_plugin_row_widget(10)), "#4080BF");
    off_button();
    EXPECT_EQ(edit()->plugins[i].enabled, 0);
    EXPECT_FLOAT_EQ(edit()->plugins[i].values[0], 0.3f); /* its settings are kept */
    EXPECT_EQ(button_label(ui_adjust_plugin_widget(1)), "Off");
}

TEST_F(PluginControls, RemovePutsTheOnlyInstanceBackAndRemovesOneOfTwo)
{
    choose("alpha-one");
    slide(0, 0.4);
    off_button(); /* off, with a changed value */
    instance_button(2);
    const int i = edit_plugin_find(edit(), "alpha-one");
    ASSERT_GE(i, 0);
    EXPECT_FLOAT_EQ(edit()->plugins[i].values[0], 0.0f); /* the starting settings */
    EXPECT_EQ(edit()->plugins[i].enabled, 0);            /* and still off */
    EXPECT_EQ(edit_plugin_count(edit(), "alpha-one"), 1);

    off_button();
    instance_button(1); /* Add another */
    ASSERT_EQ(edit_plugin_count(edit(), "alpha-one"), 2);
    EXPECT_EQ(q_gui_combobox_get_selected(app->gui, ui_adjust_plugin_row_widget(0)), 1);
    EXPECT_STREQ(q_gui_combobox_get_item_text(app->gui, ui_adjust_plugin_row_widget(0), 1), "Alpha 2");
    slide(0, -0.5);
    EXPECT_FLOAT_EQ(edit()->plugins[edit_plugin_find_nth(edit(), "alpha-one", 1)].values[0], -0.5f);
    const int before = steps();
    instance_button(2); /* removes the second, the first is chosen */
    EXPECT_EQ(steps(), before + 1);
    ASSERT_EQ(edit_plugin_count(edit(), "alpha-one"), 1);
    EXPECT_FLOAT_EQ(edit()->plugins[edit_plugin_find(edit(), "alpha-one")].values[0], 0.0f);
    EXPECT_EQ(q_gui_combobox_get_selected(app->gui, ui_adjust_plugin_row_widget(0)), 0);
}

TEST_F(PluginControls, InstanceAndSlotLimitsAreSaid)
{
    choose("one"); /* one instance at most */
    instance_button(1);
    EXPECT_STREQ(app->status, "this photograph already has as many of these as it can");
    off_button();
    ASSERT_EQ(edit_plugin_count(edit(), "one"), 1);
    instance_button(1);
    EXPECT_STREQ(app->status, "this photograph already has as many of these as it can");
    EXPECT_EQ(edit_plugin_count(edit(), "one"), 1);

    /* twelve slots of other plug-ins: no room for alpha-one */
    apply([](EDIT_PARAMS &e) {
        e.plugin_count = 0;
        for (int k = 0; k < EDIT_MAX_PLUGINS; k++) {
            memset(&e.plugins[k], 0, sizeof e.plugins[k]);
            snprintf(e.plugins[k].id, sizeof e.plugins[k].id, "other%d", k);
        }
        e.plugin_count = EDIT_MAX_PLUGINS;
    });
    choose("alpha-one");
    const int before = steps();
    slide(0, 0.2);
    EXPECT_STREQ(app->status, "this photograph already uses as many plugins as it can");
    off_button();
    EXPECT_STREQ(app->status, "this photograph already uses as many plugins as it can");
    EXPECT_EQ(steps(), before);
    EXPECT_EQ(edit_plugin_find(edit(), "alpha-one"), -1);
}

TEST_F(PluginControls, TheExportAsTargetLeavesThePhotographAlone)
{
    choose("watermark");
    ui_adjust_plugin_target_chosen(ui_adjust_plugin_row_widget(3), 1, app);
    EXPECT_EQ(ui_develop_export_marks_shown(), 1);
    const int before = steps();
    slide(0, 0.7);
    EXPECT_EQ(steps(), before);
    EXPECT_EQ(edit_plugin_find(edit(), "watermark"), -1);
    EDIT_PLUGIN_SLOT marks[4];
    ASSERT_EQ(ui_export_get_watermarks(marks, 4, nullptr), 1);
    EXPECT_STREQ(marks[0].id, "watermark");
    EXPECT_EQ(marks[0].enabled, 1);
    EXPECT_FLOAT_EQ(marks[0].values[0], 0.7f);
    EXPECT_EQ(q_gui_widget_is_enabled(app->gui, ui_adjust_plugin_row_widget(20)), 0); /* Pick */

    /* a develop-stage plug-in puts the target back; the output one keeps it */
    choose("watermark");
    EXPECT_EQ(q_gui_combobox_get_selected(app->gui, ui_adjust_plugin_row_widget(3)), 1);
    choose("alpha-one");
    EXPECT_EQ(q_gui_combobox_get_selected(app->gui, ui_adjust_plugin_row_widget(3)), 0);
    slide(0, 0.1);
    EXPECT_GE(edit_plugin_find(edit(), "alpha-one"), 0);
    EXPECT_EQ(q_gui_widget_is_enabled(app->gui, ui_adjust_plugin_row_widget(20)), 1);
}

TEST_F(PluginControls, AFontPathThatIsNoRegularFileReadsAsNotFoundAndIsNeverOpened)
{
    const std::string fifo = dir + "/pipe.ttf", folder = dir + "/folder.ttf", file = dir + "/real.ttf";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(folder);
    ASSERT_TRUE(test_write_file(file, "not really a font"));
    const struct {
        std::string path;
        const char *label;
    } cases[] = {
        {dir + "/missing.ttf", "Font - not found here, DejaVu Sans is used"},
        {fifo, "Font - not found here, DejaVu Sans is used"}, /* a FIFO: opening it would block */
        {folder, "Font - not found here, DejaVu Sans is used"},
        {"/dev/null", "Font - not found here, DejaVu Sans is used"},
        {file, "Font"},
        {"", "Font"},
    };
    choose("watermark");
    for (const auto &c : cases) {
        apply([&](EDIT_PARAMS &e) {
            int i = edit_plugin_ensure_nth(&e, "watermark", 0);
            ASSERT_GE(i, 0);
            plugin_host_fill_slot(&e.plugins[i]);
            e.plugins[i].text_count = 3;
            snprintf(e.plugins[i].texts[2], sizeof e.plugins[i].texts[2], "%s", c.path.c_str());
        });
        EXPECT_EQ(label(ui_adjust_plugin_row_widget(82)), c.label) << c.path;
        EXPECT_EQ(q_gui_combobox_get_selected(app->gui, ui_adjust_plugin_row_widget(92)), 0) << c.path;
    }
    EXPECT_STREQ(q_gui_combobox_get_item_text(app->gui, ui_adjust_plugin_row_widget(92), 0),
                 "DejaVu Sans (built in)");
}

TEST_F(PluginControls, ColourRowsSayWhenEveryColourIsInUseAndASecondPickCancels)
{
    choose("alpha-one");
    ui_adjust_plugin_colour_button(ui_adjust_plugin_widget(2), app);
    EXPECT_STREQ(app->status, "every colour is in use");

    row_button(20);
    EXPECT_STREQ(app->status, "click the colour on the photograph, or Escape");
    EXPECT_EQ(ui_develop_picking_plugin_colour("alpha-one", 0), 1);
    EXPECT_EQ(button_label(ui_adjust_plugin_row_widget(20)), "Picking");
    row_button(20);
    EXPECT_STREQ(app->status, "pick cancelled");
    EXPECT_EQ(ui_develop_picking_plugin_colour(nullptr, -1), 0);
    EXPECT_EQ(button_label(ui_adjust_plugin_row_widget(20)), "Pick");

    /* Remove takes the colour out of use; Add colour brings it back with
     * its initial colour and a pick */
    slide(0, 0.1);
    row_button(30);
    const int i = edit_plugin_find(edit(), "alpha-one");
    ASSERT_GE(i, 0);
    EXPECT_FLOAT_EQ(edit()->plugins[i].colors[0][3], 0.0f);
    ui_adjust_plugin_colour_button(ui_adjust_plugin_widget(2), app);
    EXPECT_FLOAT_EQ(edit()->plugins[i].colors[0][3], 1.0f);
    EXPECT_FLOAT_EQ(edit()->plugins[i].colors[0][0], 0.25f);
    EXPECT_STREQ(app->status, "click the colour to keep on the photograph, or Escape");
    EXPECT_EQ(ui_develop_picking_plugin_colour("alpha-one", 0), 1);
    ui_develop_cancel_pick(app);
}

TEST_F(PluginControls, TheLayoutShowsWhatTheChosenPluginUses)
{
    ASSERT_EQ(ui_adjust_open_section(app, 10), 1);
    auto shown = [&](int widget) { return q_gui_widget_is_visible(app->gui, widget); };
    auto lay = [&] { ui_adjust_layout(app, 900, 0, 320, 4000); };

    choose("alpha-one");
    lay();
    EXPECT_FALSE(shown(ui_adjust_plugin_row_widget(3))); /* no target menu for a develop-stage plug-in */
    EXPECT_TRUE(shown(ui_adjust_plugin_row_widget(0)));  /* up to three instances */
    EXPECT_TRUE(shown(ui_adjust_plugin_row_widget(10))); /* its one colour, in use */
    EXPECT_TRUE(shown(ui_adjust_plugin_row_widget(30))); /* with Remove: the colours are optional */
    EXPECT_TRUE(shown(ui_adjust_plugin_widget(2)));      /* Add colour */
    EXPECT_FALSE(shown(ui_adjust_plugin_row_widget(11)));
    EXPECT_TRUE(shown(ui_adjust_plugin_widget(10 + 3))); /* the fourth slider */
    EXPECT_FALSE(shown(ui_adjust_plugin_widget(10 + 4)));
    /* a colour out of use takes its row away */
    slide(0, 0.1);
    row_button(30);
    lay();
    EXPECT_FALSE(shown(ui_adjust_plugin_row_widget(10)));
    EXPECT_TRUE(shown(ui_adjust_plugin_widget(2)));

    choose("watermark");
    lay();
    EXPECT_TRUE(shown(ui_adjust_plugin_row_widget(3)));   /* the target menu */
    EXPECT_TRUE(shown(ui_adjust_plugin_row_widget(92)));  /* the font menu of its third text */
    EXPECT_FALSE(shown(ui_adjust_plugin_row_widget(90))); /* none for the first */
    EXPECT_TRUE(shown(ui_adjust_plugin_row_widget(40 + 9)));  /* a tick box ... */
    EXPECT_FALSE(shown(ui_adjust_plugin_widget(10 + 9)));     /* ... instead of a slider */
    EXPECT_TRUE(shown(ui_adjust_plugin_row_widget(10)));  /* its colour is not optional */
    EXPECT_FALSE(shown(ui_adjust_plugin_row_widget(30)));
    EXPECT_FALSE(shown(ui_adjust_plugin_widget(2)));
}

#endif
