/* The adjustment panel's curve editor, levels, colour wheels and
 * selective colour, and its History and Presets sections: what they show
 * and what reaches the open photograph's edit and its undo history. */
#include <gtest/gtest.h>

#include <allegro5/allegro_primitives.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "develop_fixture.h"
#include "edit/edit_history.h"
#include "edit/edit_params.h"
#include "preset/preset.h"
#include "q_gui.h"
#include "q_gui_colorwheel.h"
#include "q_gui_curve.h"
#include "q_list.h"
#include "ui/ui_adjust.h"
#include "ui/ui_histogram.h"
#include "ui/ui_theme.h"

namespace {

// Holds a built panel over the develop view. The tests set a widget's value and then call the
// panel's callback themselves, as the GUI would after a click or a drag, and read the result from
// the open edit, the labels and the history.
class AdjustControls : public DevelopTest {
protected:
    // app, window and font come from the base, so it goes first. The font is set on app just while
    // the panel is built and shown, and is null again when the test body starts.
    void SetUp() override
    {
        DevelopTest::SetUp();
        app->font = font;
        ASSERT_EQ(ui_adjust_build(app, window), 0);
        ui_adjust_show(app, 1);
        app->font = nullptr;
    }
    void TearDown() override
    {
        // The panel lets go of its widgets while the base fixture's GUI is still there, so it must
        // come before the base TearDown.
        _ui_adjust_forget();
        DevelopTest::TearDown();
    }
    // ASSERT_EQ returns from the function it stands in, so this helper has to return void.
    void open() { ASSERT_EQ(ui_develop_open(app, dng("a.dng").c_str()), 0) << ui_develop_title(); }
    int steps() { return edit_history_count(ui_develop_history()); }
    std::string text(int label) { return q_gui_label_get_text(app->gui, label); }
    // Reads the list from the top row down, so for the history element 0 is the newest entry.
    std::vector<std::string> rows(int list)
    {
        std::vector<std::string> out;
        for (int i = 0; i < q_gui_listbox_get_count(app->gui, list); i++)
            out.push_back(q_gui_listbox_get_item_text(app->gui, list, i));
        return out;
    }
    // Applies one change to the open edit through a copy, which stays the caller's to delete. The
    // parameter is a plain function pointer, so the lambdas passed in cannot capture anything.
    void change(void (*fn)(EDIT_PARAMS *))
    {
        EDIT_PARAMS *copy = new EDIT_PARAMS(*ui_develop_edit());
        fn(copy);
        ui_develop_apply(app, copy, 0);
        delete copy;
    }
    // Moves the points in the curve widget alone; the edit learns of them when
    // ui_adjust_curve_changed is called. Both vectors must have the same length, since the count
    // is taken from xs.
    void set_curve(std::vector<float> xs, std::vector<float> ys)
    {
        q_gui_curve_set_points(app->gui, ui_adjust_curve_widget(), xs.data(), ys.data(), (int)xs.size());
    }
};

} // namespace

// ---- curve and levels ----

TEST_F(AdjustControls, ACurveOfFewerThanTwoPointsShowsTheDiagonal)
{
    open();
    change([](EDIT_PARAMS *e) {
        e->curves[1].count = 1;
        e->curves[1].x[0] = 0.5f;
        e->curves[1].y[0] = 0.7f;
        // Only points 1 and 2 are filled in; point 0 stays at the default of 0, 0, which the
        // checks on xs[0] and ys[0] rely on.
        e->curves[2].count = 3;
        e->curves[2].x[1] = 0.5f;
        e->curves[2].y[1] = 0.6f;
        e->curves[2].x[2] = 1;
        e->curves[2].y[2] = 1;
    });
    const int combo = ui_adjust_curve_channel_combo();
    // Channel 0 is untouched and channel 1 has a single point, so both show the two-point
    // diagonal, 0.5 at the middle; the lone point's 0.7 must not come through. Channel 2 has three
    // points and passes through its own 0.6.
    const struct {
        int channel, count;
        float mid_y;
    } cases[] = {{0, 2, 0.5f}, {1, 2, 0.5f}, {2, 3, 0.6f}};
    for (const auto &c : cases) {
        q_gui_combobox_set_selected(app->gui, combo, c.channel);
        ui_adjust_channel_chosen(combo, c.channel, app);
        float xs[16], ys[16];
        EXPECT_EQ(q_gui_curve_get_points(app->gui, ui_adjust_curve_widget(), xs, ys, 16), c.count) << c.channel;
        EXPECT_EQ(xs[0], 0.0f);
        EXPECT_EQ(ys[0], 0.0f);
        EXPECT_NEAR(q_gui_curve_eval(app->gui, ui_adjust_curve_widget(), 0.5f), c.mid_y, 1e-4) << c.channel;
    }
}

TEST_F(AdjustControls, ADragIsOneUndoStepAndAnAddOrARemoveOneEach)
{
    open();
    const int before = steps();
    const int curve = ui_adjust_curve_widget();
    // The second argument 1 marks a change in the middle of a drag. Three such calls grow the
    // history by one entry, and that entry ends with the last height, 0.65.
    for (float y : {0.55f, 0.6f, 0.65f}) {
        set_curve({0, 0.5f, 1}, {0, y, 1});
        ui_adjust_curve_changed(curve, 1, app);
    }
    EXPECT_EQ(steps(), before + 1);
    EXPECT_EQ(ui_develop_edit()->curves[0].count, 3);
    EXPECT_EQ(ui_develop_edit()->curves[0].y[1], 0.65f);
    set_curve({0, 0.25f, 0.5f, 1}, {0, 0.2f, 0.65f, 1}); /* a point added */
    ui_adjust_curve_changed(curve, 0, app);
    set_curve({0, 0.5f, 1}, {0, 0.65f, 1}); /* and removed */
    ui_adjust_curve_changed(curve, 0, app);
    // One entry for the drag, one for the added point and one for the removed point make three.
    EXPECT_EQ(steps(), before + 3);
    EXPECT_EQ(ui_develop_edit()->curves[0].count, 3);
    /* the editor draws what the pipeline applies */
    const float xs[3] = {0, 0.5f, 1}, ys[3] = {0, 0.65f, 1};
    // The panel's evaluator and the one used on the edit must agree between the points too, hence
    // 0.3, which is not a point of the curve.
    EXPECT_NEAR(ui_adjust_curve_eval(xs, ys, 3, 0.3, nullptr), edit_curve_eval(&ui_develop_edit()->curves[0], 0.3f),
                1e-6);
}

TEST_F(AdjustControls, LevelsStoreTheirFieldsAndReadOutOfTwoHundredFiftyFive)
{
    open();
    // Choosing the channel here decides where the sliders below write: their values land in
    // levels[2], and levels[0] stays at zero.
    q_gui_combobox_set_selected(app->gui, ui_adjust_curve_channel_combo(), 2);
    // Black and white read as value times 255: 0.8 gives 204, 0.1 gives 25.5, shown as 26, and 0.6
    // gives 153. Midtones read as a power of two, so 1 shows 2.00 and -1 shows 0.50. The midtones
    // slider is set twice, and the later -1 is what the edit keeps.
    const struct {
        int slider;
        double value;
        const char *label;
    } cases[] = {
        {1, 0.8, "Input white 204"}, {0, 0.1, "Input black 26"}, {2, 1, "Midtones 2.00"},
        {2, -1, "Midtones 0.50"},    {4, 0.6, "Output white 153"},
    };
    for (const auto &c : cases) {
        q_gui_slider_set_value(app->gui, ui_adjust_levels_slider(c.slider), c.value);
        ui_adjust_levels_changed(ui_adjust_levels_slider(c.slider), c.value, app);
        EXPECT_EQ(text(ui_adjust_levels_label(c.slider)), c.label);
    }
    const EDIT_LEVELS &l = ui_develop_edit()->levels[2];
    // The white ends are stored as the distance cut from 1, not as the slider's value: 1 - 0.8 is
    // 0.2 and 1 - 0.6 is 0.4. An untouched level is therefore zero.
    EXPECT_FLOAT_EQ(l.in_white_cut, 0.2f);
    EXPECT_FLOAT_EQ(l.in_black, 0.1f);
    EXPECT_FLOAT_EQ(l.midtones, -1.0f);
    EXPECT_FLOAT_EQ(l.out_white_cut, 0.4f);
    EXPECT_EQ(ui_develop_edit()->levels[0].in_white_cut, 0.0f);
}

TEST_F(AdjustControls, TheBackdropMarksTheInputLevelsInAmber)
{
    open();
    // A cut of 0.2 puts input white at 0.8, and on a backdrop 100 pixels wide that is column 80,
    // the column read below.
    change([](EDIT_PARAMS *e) { e->levels[0].in_white_cut = 0.2f; });
    q_gui_combobox_set_selected(app->gui, ui_adjust_curve_channel_combo(), 0);
    ALLEGRO_BITMAP *bmp = al_create_bitmap(100, 40);
    ASSERT_NE(bmp, nullptr);
    ALLEGRO_BITMAP *old = al_get_target_bitmap();
    // Allegro draws to the current target, so the bitmap is made the target for the backdrop and
    // the old target is put back before the pixels are read.
    al_set_target_bitmap(bmp);
    al_clear_to_color(al_map_rgb(0, 0, 0));
    // An empty histogram keeps its bars out of the sampled columns, which leaves the plain surface
    // colour and the line.
    ui_histogram_clear(nullptr);
    ui_adjust_curve_backdrop(0, 0, 100, 40, app);
    al_set_target_bitmap(old);
    const auto line = pixel_bytes(bmp, 80, 20), beside = pixel_bytes(bmp, 60, 20);
    unsigned char r, g, b;
    al_unmap_rgb(ui_theme_current()->colours[UI_COLOUR_SURFACE], &r, &g, &b);
    EXPECT_NEAR(beside[0], r, 1);
    EXPECT_NEAR(beside[2], b, 1);
    /* amber at alpha 200 over the surface */
    EXPECT_NEAR(line[0], 255 * 200 / 255 + r * 55 / 255, 3);
    // Each channel is 200/255 of the amber plus 55/255 of the surface. For green the amber part is
    // 220 * 200 / 255, or 172 in whole numbers; the margin of 3 takes up the rounding.
    EXPECT_NEAR(line[1], 220 * 200 / 255 + g * 55 / 255, 3);
    EXPECT_NEAR(line[2], 90 * 200 / 255 + b * 55 / 255, 3);
    EXPECT_EQ(pixel_bytes(bmp, 0, 20), beside); /* no input black: no line at the left */
    al_destroy_bitmap(bmp);
}

// ---- wheels and selective colour ----

TEST_F(AdjustControls, TheWheelColourRunsFromGreyToWarmAndCool)
{
    // The expected values fit r = 0.5 + 0.35u + 0.175v, g = 0.5 - 0.35v and b = 0.5 - 0.35u +
    // 0.175v. At u = 1 that gives 0.85, 0.5 and 0.15; at v = 1 it gives 0.675, 0.15 and 0.675.
    const struct {
        float u, v, r, g, b;
    } cases[] = {
        {0, 0, 0.5f, 0.5f, 0.5f},     {1, 0, 0.85f, 0.5f, 0.15f},   {-1, 0, 0.15f, 0.5f, 0.85f},
        {0, 1, 0.675f, 0.15f, 0.675f}, {0, -1, 0.325f, 0.85f, 0.325f},
    };
    for (const auto &c : cases) {
        ALLEGRO_COLOR out;
        ui_adjust_wheel_colour(&out, c.u, c.v, nullptr);
        EXPECT_NEAR(out.r, c.r, 1e-5) << c.u << "," << c.v;
        EXPECT_NEAR(out.g, c.g, 1e-5) << c.u << "," << c.v;
        EXPECT_NEAR(out.b, c.b, 1e-5) << c.u << "," << c.v;
    }
}

TEST_F(AdjustControls, WheelsStoreTheirPointAsWarmAndTintInOneStep)
{
    open();
    const int before = steps();
    // Wheel 0 writes element 0 of the balance arrays, while wheel 3 writes the separate grade
    // fields.
    const int shadows = ui_adjust_wheel(0), global = ui_adjust_wheel(3);
    q_gui_colorwheel_set(app->gui, shadows, 0.3f, -0.2f);
    ui_adjust_wheel_changed(shadows, 1, app);
    q_gui_colorwheel_set(app->gui, global, -0.5f, 0.1f);
    ui_adjust_wheel_changed(global, 0, app);
    const EDIT_PARAMS *e = ui_develop_edit();
    // The wheel's point is stored times 100, u as warm and v as tint: 0.3 becomes 30 and -0.2
    // becomes -20.
    EXPECT_FLOAT_EQ(e->balance_warm[0], 30);
    EXPECT_FLOAT_EQ(e->balance_tint[0], -20);
    EXPECT_FLOAT_EQ(e->grade_warm, -50);
    EXPECT_FLOAT_EQ(e->grade_tint, 10);
    // The first call says the drag is still going on and the second that it is over; between them
    // they leave one new history entry.
    EXPECT_EQ(steps(), before + 1);
}

TEST_F(AdjustControls, SelectiveColourGoesIntoTheChosenBand)
{
    open();
    const int bands = ui_adjust_hsl_widget(0), saturation = ui_adjust_hsl_widget(2);
    // The chosen band is the index into the hsl arrays, so with band 5 selected the slider writes
    // saturation[5] and leaves the other bands alone.
    q_gui_combobox_set_selected(app->gui, bands, 5); /* Blues */
    ui_adjust_hsl_band_chosen(bands, 5, app);
    q_gui_slider_set_value(app->gui, saturation, -40);
    ui_adjust_hsl_slider_changed(saturation, -40, app);
    EXPECT_EQ(ui_develop_edit()->hsl.saturation[5], -40.0f);
    EXPECT_EQ(ui_develop_edit()->hsl.saturation[0], 0.0f);
    EXPECT_EQ(text(ui_adjust_hsl_label(0, 1)), "Saturation -40");
    /* another band shows its own values */
    q_gui_combobox_set_selected(app->gui, bands, 0);
    // Choosing a band loads that band's stored values into the labels. Band 0 was never changed,
    // so it reads +0 although the slider was last moved to -40.
    ui_adjust_hsl_band_chosen(bands, 0, app);
    EXPECT_EQ(text(ui_adjust_hsl_label(0, 1)), "Saturation +0");
    /* the region group without a selected region changes nothing */
    const int before = steps();
    // Widget 6 belongs to the region group. With no region selected there is nowhere to store the
    // value, so no history entry may appear either.
    ui_adjust_hsl_slider_changed(ui_adjust_hsl_widget(6), 30, app);
    EXPECT_EQ(steps(), before);
}

// ---- history ----

TEST_F(AdjustControls, TheHistoryListsEveryChangeNewestFirst)
{
    open();
    const int list = ui_adjust_history_list();
    ui_adjust_refresh_history(app);
    EXPECT_EQ(rows(list), std::vector<std::string>{"1. Opened"});
    EXPECT_EQ(q_gui_listbox_get_selected(app->gui, list), 0);

    change([](EDIT_PARAMS *e) { e->exposure = 1; });
    change([](EDIT_PARAMS *e) { e->contrast = 20; });
    change([](EDIT_PARAMS *e) { e->vibrance = 10; });
    ui_adjust_refresh_history(app);
    const std::vector<std::string> four = {"4. Vibrance", "3. Contrast", "2. Exposure", "1. Opened"};
    EXPECT_EQ(rows(list), four);
    EXPECT_EQ(q_gui_listbox_get_selected(app->gui, list), 0);

    // Undo moves the position and not the list: the four rows stay, and the selection goes one row
    // down to the entry now in force.
    ASSERT_EQ(ui_develop_undo(app), 1);
    ui_adjust_refresh_history(app);
    EXPECT_EQ(rows(list), four);
    EXPECT_EQ(q_gui_listbox_get_selected(app->gui, list), 1);

    /* back to "2." and a change: the two above go */
    ui_adjust_history_picked(list, 2, 1, app);
    EXPECT_EQ(ui_develop_edit()->contrast, 0.0f);
    EXPECT_EQ(ui_develop_edit()->exposure, 1.0f);
    // A change made from an earlier entry drops those after it: entries 3 and 4 go and the new one
    // becomes entry 3, leaving three rows.
    change([](EDIT_PARAMS *e) { e->saturation = -30; });
    ui_adjust_refresh_history(app);
    EXPECT_EQ(rows(list), (std::vector<std::string>{"3. Saturation", "2. Exposure", "1. Opened"}));
    EXPECT_EQ(q_gui_listbox_get_selected(app->gui, list), 0);
}

TEST_F(AdjustControls, ADragKeepsTheRowsAndRelabelsOnlyTheTop)
{
    open();
    const int list = ui_adjust_history_list();
    change([](EDIT_PARAMS *e) { e->exposure = 1; });
    const int row = ui_adjust_slider_find("contrast");
    // The first slider move adds the third entry. The moves in the loop below are taken into that
    // same entry, so the rows stay exactly as they were.
    ui_adjust_slider_changed(ui_adjust_slider_widget(row), 5, app);
    ui_adjust_refresh_history(app);
    const auto first = rows(list);
    ASSERT_EQ(first.size(), 3u);
    for (double v : {10.0, 15.0, 20.0}) {
        ui_adjust_slider_changed(ui_adjust_slider_widget(row), v, app);
        ui_adjust_refresh_history(app);
        EXPECT_EQ(rows(list), first);
    }
    /* the drag's entry moved on to saturation as well: only its label changes */
    EDIT_PARAMS *copy = new EDIT_PARAMS(*ui_develop_edit());
    copy->saturation = 12;
    ui_develop_apply(app, copy, 0);
    delete copy;
    ASSERT_EQ(ui_develop_undo(app), 1);
    ui_adjust_refresh_history(app);
    // Index 3 being the opened entry means that the list has four rows. Applying the copy added
    // one, and after the undo it is still listed.
    EXPECT_EQ(rows(list)[2], "2. Exposure");
    EXPECT_EQ(rows(list)[3], "1. Opened");
}

TEST_F(AdjustControls, SnapshotsAreTakenListedRestoredAndDeleted)
{
    open();
    const int list = ui_adjust_snapshot_list(), name = ui_adjust_snapshot_name_field();
    // Nothing is selected in the list yet, so the button has nothing to delete and explains itself
    // in the status.
    ui_adjust_on_action(ui_adjust_snapshot_button(1), app);
    EXPECT_STREQ(app->status, "select the snapshot to delete in the list first");
    change([](EDIT_PARAMS *e) { e->exposure = 1.25f; });
    q_gui_textarea_set_text(app->gui, name, "Bright");
    ui_adjust_on_action(ui_adjust_snapshot_button(0), app);
    EXPECT_STREQ(app->status, "snapshot 1 kept");
    EXPECT_STREQ(q_gui_textarea_get_text(app->gui, name), "");
    change([](EDIT_PARAMS *e) { e->exposure = -2; });
    // The name field was emptied by the first snapshot, so this one gets a name from its number,
    // Snapshot 2.
    ui_adjust_on_action(ui_adjust_snapshot_button(0), app);
    EXPECT_EQ(rows(list), (std::vector<std::string>{"Bright", "Snapshot 2"}));

    const int before = steps();
    // Restoring a snapshot is a change like any other: it adds one history entry and can be
    // undone.
    ui_adjust_snapshot_picked(list, 0, 1, app);
    EXPECT_EQ(ui_develop_edit()->exposure, 1.25f);
    EXPECT_EQ(steps(), before + 1);

    q_gui_listbox_set_selected(app->gui, list, 0, 1);
    ui_adjust_on_action(ui_adjust_snapshot_button(1), app);
    EXPECT_EQ(rows(list), std::vector<std::string>{"Snapshot 2"});
    EXPECT_EQ(ui_develop_edit()->exposure, 1.25f); /* the edit stays */
    /* another photograph open: the list follows without being forced */
    ASSERT_EQ(ui_develop_open(app, dng("b.dng").c_str()), 0);
    // The 0 means the refresh is not forced. The list must notice by itself that another
    // photograph is open and show that one's snapshots, of which there are none.
    ui_adjust_refresh_snapshots(app, 0);
    EXPECT_TRUE(rows(list).empty());
}

// ---- presets ----

TEST_F(AdjustControls, APresetIsSavedUnderTheConfigFolderAndListed)
{
    open();
    change([](EDIT_PARAMS *e) { e->exposure = 0.5f; });
    const int name = ui_adjust_preset_name_field(), combo = ui_adjust_preset_combo();
    // A preset's name becomes a file name, so one with a slash is refused. Nothing is saved, the
    // combobox keeps its single heading item, and the text stays in the field to be corrected.
    q_gui_textarea_set_text(app->gui, name, "a/b");
    ui_adjust_on_action(ui_adjust_preset_save_button(), app);
    EXPECT_STREQ(app->status, "bad preset name");
    LIST *names = new_generic_list(0);
    ASSERT_EQ(preset_list(names), 0);
    EXPECT_EQ(names->start, nullptr);
    list_destroy(&names);
    EXPECT_EQ(q_gui_combobox_get_count(app->gui, combo), 1);
    EXPECT_STREQ(q_gui_textarea_get_text(app->gui, name), "a/b");

    q_gui_textarea_set_text(app->gui, name, "Half up");
    ui_adjust_on_action(ui_adjust_preset_save_button(), app);
    const char *config = getenv("XDG_CONFIG_HOME");
    ASSERT_NE(config, nullptr);
    char path[PRESET_PATH_SIZE];
    ASSERT_EQ(preset_path("Half up", path), 0);
    const std::string file = path;
    EXPECT_EQ(file.rfind(std::string(config) + "/", 0), 0u) << file;
    // The expected ending is 28 characters long: 9 for the folder with its slashes, 7 for the name
    // and 12 for the extension. Changing the name means changing the number.
    EXPECT_EQ(file.substr(file.size() - 28), "/presets/Half up.velt-preset");
    struct stat st;
    EXPECT_EQ(stat(path, &st), 0);
    EXPECT_STREQ(q_gui_textarea_get_text(app->gui, name), "");
    ASSERT_EQ(q_gui_combobox_get_count(app->gui, combo), 2);
    EXPECT_STREQ(q_gui_combobox_get_item_text(app->gui, combo, 0), "Preset...");
    EXPECT_STREQ(q_gui_combobox_get_item_text(app->gui, combo, 1), "Half up");
    preset_delete("Half up");
}

TEST_F(AdjustControls, APresetKeepsCropRotationRegionsAndPlugins)
{
    EDIT_PARAMS look;
    edit_params_init(&look);
    look.exposure = -0.5f;
    look.curves[0].count = 2;
    look.curves[0].x[1] = 1;
    look.curves[0].y[1] = 0.9f;
    ASSERT_EQ(preset_save("Dim", &look), 0);
    open();
    // Sets a crop, a rotation, a region and a plugin, which the preset has to leave alone, and a
    // contrast of 40, which it has to replace with its own 0.
    change([](EDIT_PARAMS *e) {
        e->crop = {0.1f, 0.1f, 0.5f, 0.5f};
        e->rotation = 2;
        e->region_count = 1;
        e->regions[0].kind = 1;
        e->regions[0].enabled = 1;
        e->regions[0].exposure = 0.7f;
        e->plugin_count = 1;
        snprintf(e->plugins[0].id, sizeof e->plugins[0].id, "grain");
        e->plugins[0].enabled = 1;
        e->contrast = 40;
    });
    // The preset was saved directly and not through the panel's button, so the combobox has to be
    // filled again before it can be found there.
    ui_adjust_fill_preset_list(app);
    const int combo = ui_adjust_preset_combo();
    int item = -1;
    for (int i = 0; i < q_gui_combobox_get_count(app->gui, combo); i++)
        if (strcmp(q_gui_combobox_get_item_text(app->gui, combo, i), "Dim") == 0) item = i;
    // Item 0 is the heading, so a preset has to be found above it; -1 would mean that it is not
    // listed.
    ASSERT_GT(item, 0);
    const int before = steps();
    ui_adjust_preset_chosen(combo, item, app);
    const EDIT_PARAMS *e = ui_develop_edit();
    EXPECT_EQ(e->exposure, -0.5f);
    EXPECT_EQ(e->contrast, 0.0f);
    EXPECT_EQ(e->curves[0].y[1], 0.9f);
    EXPECT_EQ(e->crop.w, 0.5f);
    EXPECT_EQ(e->rotation, 2);
    EXPECT_EQ(e->region_count, 1);
    EXPECT_EQ(e->regions[0].exposure, 0.7f);
    EXPECT_EQ(e->plugin_count, 1);
    EXPECT_STREQ(e->plugins[0].id, "grain");
    // The whole preset is one history entry, however many fields it replaces.
    EXPECT_EQ(steps(), before + 1);
    ui_adjust_preset_chosen(combo, 0, app); /* "Preset..." does nothing */
    EXPECT_EQ(steps(), before + 1);
    preset_delete("Dim");
}
