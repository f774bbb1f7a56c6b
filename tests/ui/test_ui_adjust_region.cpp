/* The panel's Regions and Local sections on a generated DNG opened in the
 * develop view: making regions (and the model checks of the masked kinds),
 * the lists' texts, the selection after each button, the luminance range's
 * coupling, the colour range, and the spot controls' labels and undo
 * steps. Questions go to a hook that keeps them. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "develop_fixture.h"
#include "edit/edit_history.h"
#include "edit/edit_params.h"
#include "model/model.h"
#include "q_gui.h"
#include "ui/ui_adjust.h"

namespace {

// Works the region and spot controls by calling the panel's handlers with widget numbers, then
// reads the outcome from the open edit, the develop view's selection, the list and label texts and
// app->status. The fixture builds the panel and opens a new generated DNG for each test, so a test
// starts with no regions and no spots. Questions travel through the ask hook into the fixture's
// own list, and nobody answers them. A test that changes the edit behind the panel's back calls
// the matching refresh before it reads the panel.
struct Asked {
    std::string first, second, label;
};
// The ask hook is a plain function with no user pointer, so it finds the running test's list
// through this variable. It is null between tests, and keep then drops the question.
std::vector<Asked> *asked_list = nullptr;

// Copies the three texts and lets go of the callback, so the action behind the question is not
// started by these tests.
void keep(APP_STATE *, const char *first, const char *second, const char *label, void (*)(APP_STATE *, void *))
{
    if (asked_list) asked_list->push_back({first, second, label});
}

// Stands in for the check of the model runtime, so the result does not depend on what the computer
// has installed.
int runtime_on()
{
    return 1;
}
int runtime_off()
{
    return 0;
}

// Indexes for press_local, one for each button that makes a region of that kind.
enum { GRADUATED = 48, RADIAL = 49, BRUSH = 50, SUBJECT = 51, SKY = 52 };

class RegionControls : public DevelopTest {
protected:
    void SetUp() override
    {
        DevelopTest::SetUp();
        asked_list = &asked;
        _ui_adjust_set_ask_hook(keep);
        app->font = font;
        ASSERT_EQ(ui_adjust_build(app, window), 0);
        ui_adjust_show(app, 1);
        app->font = nullptr;
        ASSERT_EQ(ui_develop_open(app, dng("a.dng").c_str()), 0) << ui_develop_title();
        ASSERT_NE(ui_develop_edit(), nullptr);
    }
    void TearDown() override
    {
        // The hooks are set without an app argument and outlast the fixture, so both are taken off
        // here, the runtime one even in tests that did not set it.
        _ui_adjust_set_runtime_hook(nullptr);
        _ui_adjust_set_ask_hook(nullptr);
        // Cleared before the fixture's vector is destroyed, or the hook would be left with a
        // dangling pointer.
        asked_list = nullptr;
        _ui_adjust_forget();
        DevelopTest::TearDown();
    }
    void press(int widget) { ui_adjust_on_action(widget, app); }
    void press_local(int i) { press(ui_adjust_local_widget(i)); }
    void press_region(int i) { press(ui_adjust_region_widget(i)); } /* 9 Invert, 10 On/off, 11 Remove */
    int regions() { return ui_develop_edit()->region_count; }
    // Asks for the open edit on each call; use it afresh after a change instead of keeping the
    // reference.
    const EDIT_REGION &region(int i) { return ui_develop_edit()->regions[i]; }
    int steps() { return edit_history_count(ui_develop_history()); }
    int list_rows() { return q_gui_listbox_get_count(app->gui, ui_adjust_region_widget(15)); }
    std::string list_row(int i) { return q_gui_listbox_get_item_text(app->gui, ui_adjust_region_widget(15), i); }
    std::string label(int widget) { return q_gui_label_get_text(app->gui, widget); }
    // A row's slider is local widget 32 + row and its label is 16 + row: row 11 has slider 43 and
    // label 27.
    void slide_region(int row, double value)
    {
        ui_adjust_region_slider_changed(ui_adjust_local_widget(32 + row), value, app);
    }
    std::vector<Asked> asked;
};

} // namespace

TEST_F(RegionControls, ANinthRegionIsRefusedAndTheListKeepsEight)
{
    for (int i = 0; i < 8; i++) press_local(RADIAL);
    ASSERT_EQ(regions(), 8);
    // Selections count from 0 while the list's texts count from 1, so region 7 is the row that
    // reads "8. Radial".
    EXPECT_EQ(ui_develop_selected_region(), 7);
    EXPECT_EQ(ui_develop_region_mode(), 1);
    press_local(GRADUATED);
    EXPECT_EQ(regions(), 8);
    EXPECT_STREQ(app->status, "this photograph already has as many regions as it can");
    EXPECT_EQ(list_rows(), 8);
    // Still Radial: the refused Graduated has not taken the place of the last region.
    EXPECT_EQ(list_row(7), "8. Radial");
}

TEST_F(RegionControls, AMaskedKindChecksTheRuntimeAndAsksForAMissingModel)
{
    _ui_adjust_set_runtime_hook(runtime_off);
    press_local(SKY);
    EXPECT_EQ(regions(), 0);
    EXPECT_STREQ(app->status, "this needs ONNX Runtime, which is not installed: see View > Models...");
    EXPECT_TRUE(asked.empty());

    /* a runtime but no model in this private home: the question, and the
     * region all the same, selected, with region editing on */
    _ui_adjust_set_runtime_hook(runtime_on);
    // The model behind the sky mask. The next lines need it known to the store but not fetched, or
    // no question would come.
    const MODEL_INFO *sky = model_store_for_role(1);
    ASSERT_NE(sky, nullptr);
    ASSERT_NE(model_store_is_fetched(sky), 1);
    press_local(SKY);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].first, std::string("Fetch ") + sky->title + "?");
    EXPECT_EQ(asked[0].label, "Fetch");
    // The question is compared in pieces; what stands between them, such as the size, is left
    // unchecked.
    EXPECT_NE(asked[0].second.find("This region's mask is found by a model that is not on this computer yet: "),
              std::string::npos)
        << asked[0].second;
    EXPECT_NE(asked[0].second.find(std::string("licence ") + sky->licence), std::string::npos) << asked[0].second;
    EXPECT_NE(asked[0].second.find(". The region waits for it."), std::string::npos);
    ASSERT_EQ(regions(), 1);
    EXPECT_EQ(region(0).kind, EDIT_REGION_SKY);
    EXPECT_EQ(ui_develop_selected_region(), 0);
    EXPECT_EQ(ui_develop_region_mode(), 1);
    EXPECT_EQ(list_row(0), "1. Sky");
    /* a drawn kind never asks */
    press_local(GRADUATED);
    EXPECT_EQ(asked.size(), 1u);
}

TEST_F(RegionControls, TheLuminanceRangeEndsPushEachOther)
{
    press_local(RADIAL);
    const struct {
        float low, high;   /* before */
        int row;           /* 11 Luma from, 12 Luma to */
        double value;
        float want_low, want_high;
    } cases[] = {
        {0.0f, 0.6f, 11, 0.8, 0.8f, 0.8f}, /* from above to raises to */
        {0.5f, 1.0f, 12, 0.2, 0.2f, 0.2f}, /* to below from lowers from */
        {0.2f, 0.9f, 11, 0.4, 0.4f, 0.9f}, /* inside the range: only the row moves */
    };
    for (const auto &c : cases) {
        // Opening the top to 1.0 first lets the lower end be set without pushing the upper one. In
        // the third case the range comes in as 0.2 to 0.2, goes to 0.2 to 1.0, and then to 0.2 to
        // 0.9.
        slide_region(12, 1.0);
        slide_region(11, c.low);
        slide_region(12, c.high);
        ASSERT_FLOAT_EQ(region(0).range_low, c.low);
        ASSERT_FLOAT_EQ(region(0).range_high, c.high);
        slide_region(c.row, c.value);
        EXPECT_FLOAT_EQ(region(0).range_low, c.want_low) << c.row << " " << c.value;
        EXPECT_FLOAT_EQ(region(0).range_high, c.want_high) << c.row << " " << c.value;
    }
    // Reads the state the third case left: a lower end of 0.4 is shown as 40%.
    EXPECT_EQ(label(ui_adjust_local_widget(16 + 11)), "Luma from 40%");
    EXPECT_EQ(label(ui_adjust_local_widget(16 + 1)), "Exposure +0.00 EV");
    slide_region(1, -1.5);
    EXPECT_FLOAT_EQ(region(0).exposure, -1.5f);
    EXPECT_EQ(label(ui_adjust_local_widget(16 + 1)), "Exposure -1.50 EV");
    slide_region(10, 42);
    EXPECT_EQ(label(ui_adjust_local_widget(16 + 10)), "Noise 42");
}

TEST_F(RegionControls, TheListNamesKindInvertedAndOffAndTheButtonsMoveTheSelection)
{
    press_local(GRADUATED);
    press_local(RADIAL);
    press_local(BRUSH);
    ASSERT_EQ(regions(), 3);
    // Making a region selects it, so the Brush is selected here; picking row 1 moves to the middle
    // one, which has a neighbour on both sides.
    ui_adjust_region_picked(ui_adjust_region_widget(15), 1, 1, app);
    ASSERT_EQ(ui_develop_selected_region(), 1);
    press_region(9); /* Invert: the selection stays */
    EXPECT_EQ(ui_develop_selected_region(), 1);
    EXPECT_EQ(q_gui_button_get_label(app->gui, ui_adjust_region_widget(9)), std::string("Inverted"));
    press_region(10); /* On/off: the next region is selected */
    // Both marks show in the order inverted, off, although they come from two separate presses.
    EXPECT_EQ(list_row(1), "2. Radial (inverted) (off)");
    EXPECT_EQ(region(1).enabled, 0);
    EXPECT_EQ(ui_develop_selected_region(), 2);
    EXPECT_TRUE(q_gui_listbox_is_selected(app->gui, ui_adjust_region_widget(15), 2));
    press_region(10); /* On/off on the last: it stays */
    EXPECT_EQ(ui_develop_selected_region(), 2);
    EXPECT_EQ(list_row(2), "3. Brush (off)");
    press_region(11); /* Remove the last: the new last */
    EXPECT_EQ(regions(), 2);
    EXPECT_EQ(ui_develop_selected_region(), 1);
    // Two regions are left: the first press leaves one, the second none, and the selection becomes
    // -1.
    press_region(11);
    press_region(11); /* Remove the only one: nothing selected */
    EXPECT_EQ(regions(), 0);
    EXPECT_EQ(ui_develop_selected_region(), -1);
    EXPECT_EQ(list_rows(), 0);
    /* picking the selected row again deselects it */
    press_local(RADIAL);
    // The region just made is selected already, so this first pick takes the selection away and
    // the next brings it back.
    ui_adjust_region_picked(ui_adjust_region_widget(15), 0, 1, app);
    EXPECT_EQ(ui_develop_selected_region(), -1);
    ui_adjust_region_picked(ui_adjust_region_widget(15), 0, 1, app);
    EXPECT_EQ(ui_develop_selected_region(), 0);
}

TEST_F(RegionControls, TheColourRangeRowWaitsForAColourAndNoColourClearsItInOneStep)
{
    press_local(54); /* Pick colour with nothing selected */
    EXPECT_STREQ(app->status, "make or select a region first");
    press_local(RADIAL);
    const int range_label = ui_adjust_local_widget(16 + 14);
    EXPECT_EQ(label(range_label), "Colour range: pick a colour first");
    const int before = steps();
    press_local(55); /* No colour on a region without one */
    // Clearing a colour that is not there must not leave an empty undo step.
    EXPECT_EQ(steps(), before);

    // The open edit is handed out as const, so the change goes into a copy that is applied as a
    // whole. Setting the colour here avoids a pick on the photograph.
    EDIT_PARAMS *copy = new EDIT_PARAMS(*ui_develop_edit());
    copy->regions[0].colour_range_on = 1;
    copy->regions[0].colour_range[0] = 0.6f;
    ui_develop_apply(app, copy, 0);
    delete copy;
    ui_adjust_refresh_region_controls(app);
    EXPECT_EQ(label(range_label), "Colour range 50%");
    EXPECT_EQ(q_gui_button_get_label(app->gui, ui_adjust_local_widget(54)), std::string("Pick again"));
    const int with_colour = steps();
    press_local(55);
    EXPECT_EQ(region(0).colour_range_on, 0);
    // The count is taken after the colour was applied, so the difference is the clearing alone.
    EXPECT_EQ(steps(), with_colour + 1);
    EXPECT_EQ(label(range_label), "Colour range: pick a colour first");
}

TEST_F(RegionControls, BrushSlidersSetTheLoupesBrushNotTheEdit)
{
    press_local(BRUSH);
    // Counted after the Brush region is made, since making it changes the edit; the two sliders
    // after it must add nothing.
    const int before = steps();
    ui_adjust_brush_changed(ui_adjust_region_widget(12), 0.2, app);
    ui_adjust_brush_changed(ui_adjust_region_widget(13), 0.75, app);
    float size, flow;
    ui_develop_brush(&size, &flow);
    EXPECT_FLOAT_EQ(size, 0.2f);
    EXPECT_FLOAT_EQ(flow, 0.75f);
    EXPECT_EQ(steps(), before);
    EXPECT_EQ(label(ui_adjust_local_widget(56)), "Brush size 20%");
    EXPECT_EQ(label(ui_adjust_local_widget(57)), "Flow 75%");
}

TEST_F(RegionControls, SpotControlsReadTheNewSpotAndTwoSpotSlidersMakeOneStep)
{
    ui_adjust_spot_kind_chosen(ui_adjust_local_widget(0), 3, app); /* Red eye */
    EXPECT_EQ(ui_develop_spot_mode(), 1);
    EXPECT_EQ(ui_develop_spot_kind(), 3);
    // The handler was called directly, which leaves the menu to be set by hand before the refresh.
    q_gui_combobox_set_selected(app->gui, ui_adjust_local_widget(0), 3);
    ui_adjust_refresh_spot_controls(app);
    EXPECT_EQ(label(ui_adjust_local_widget(1)), "Size 5%");
    EXPECT_EQ(label(ui_adjust_local_widget(2)), "Soft edge 50%");
    EXPECT_EQ(label(ui_adjust_local_widget(3)), "Strength 100%");

    EDIT_PARAMS *copy = new EDIT_PARAMS(*ui_develop_edit());
    // Kinds 0, 1 and 3 give three spots, so row 2 is the Red eye and row 1 the Heal that the
    // sliders work on.
    for (int k : {0, 1, 3}) {
        EDIT_SPOT s;
        edit_spot_init(&s, (unsigned)k);
        s.x = s.y = 0.5f;
        ASSERT_GE(edit_spot_add(copy, &s), 0);
    }
    ui_develop_apply(app, copy, 0);
    delete copy;
    ui_adjust_refresh_spot_list(app, 0);
    const int list = ui_adjust_local_widget(7);
    ASSERT_EQ(q_gui_listbox_get_count(app->gui, list), 3);
    EXPECT_STREQ(q_gui_listbox_get_item_text(app->gui, list, 2), "3. Red eye");
    ui_adjust_spot_picked(list, 1, 1, app);
    ASSERT_EQ(ui_develop_selected_spot(), 1);

    // Ends the current undo step, so the first slider opens a new one. The second slider changes
    // the same spot and joins it: two changes, one step.
    ui_develop_history_break();
    const int before = steps();
    ui_adjust_spot_slider_changed(ui_adjust_local_widget(4), 0.1, app);
    ui_adjust_spot_slider_changed(ui_adjust_local_widget(5), 0.25, app);
    EXPECT_EQ(steps(), before + 1);
    // Spots live in the edit's layers, and the selected spot's number is its index there.
    EXPECT_FLOAT_EQ(ui_develop_edit()->layers[1].radius, 0.1f);
    EXPECT_FLOAT_EQ(ui_develop_edit()->layers[1].feather, 0.25f);
    EXPECT_EQ(label(ui_adjust_local_widget(1)), "Size 10%");

    /* On/off moves on; Remove on the last selects the new last */
    press_local(8);
    EXPECT_EQ(ui_develop_edit()->layers[1].enabled, 0);
    EXPECT_STREQ(q_gui_listbox_get_item_text(app->gui, list, 1), "2. Heal (off)");
    EXPECT_EQ(ui_develop_selected_spot(), 2);
    press(ui_adjust_spot_remove_button());
    EXPECT_EQ(ui_develop_edit()->layer_count, 2);
    // Spot 2 was selected and is gone; of the two left, the last has index 1.
    EXPECT_EQ(ui_develop_selected_spot(), 1);
}
