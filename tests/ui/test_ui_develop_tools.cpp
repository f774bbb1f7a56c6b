/* The loupe's tool switches and display modes: the comparison's modes and
 * texts, clipping, which tools exclude each other, colour picks and their
 * done functions, spots, regions and the brush, upright without edges,
 * and what the picks and masks change in the edit a render applies. */
#include <cstring>
#include <functional>

#include "develop_fixture.h"
#include "edit/edit_params.h"

namespace {

// Global because the done functions are plain function pointers and cannot capture anything. Each
// call adds an entry, so a test can check the order, the number of calls and whether a state was
// passed.
std::vector<std::string> done_calls;
void plugin_done(APP_STATE *app)
{
    done_calls.push_back(app ? "plugin" : "plugin(null)");
}
void region_done(APP_STATE *app)
{
    done_calls.push_back(app ? "region" : "region(null)");
}

// No test here starts the job pools, so the opening in SetUp develops at once and each test begins
// with a developed photograph.
class Tools : public DevelopTest {
protected:
    void SetUp() override
    {
        DevelopTest::SetUp();
        _ui_develop_set_view(0, 0, 400, 300);
        app->settings.lens_auto_new = 0;
        done_calls.clear();
        path = dng("t.dng", 96, 64);
        ASSERT_EQ(ui_develop_open(app, path.c_str()), 0) << ui_develop_title();
        ASSERT_EQ(ui_develop_state(), 2);
    }
    void TearDown() override
    {
        // The tools are state of the view, not of the fixture, so they are switched off before the
        // base class takes the state down. Cancelling may still call a done function, which is why
        // SetUp empties done_calls.
        ui_develop_cancel_pick(app);
        ui_develop_set_compare(app, 0);
        ui_develop_set_clipping(app, 0);
        ui_develop_set_show_mask(app, 0);
        ui_develop_set_spot_mode(app, 0, 0);
        ui_develop_set_region_mode(app, 0);
        DevelopTest::TearDown();
    }
    /* Gives the open edit three regions and one plug-in slot. */
    void add_regions_and_a_slot()
    {
        // Works on a copy and hands it over with ui_develop_change, the way an edit reaches the
        // view; the open edit itself is only read.
        EDIT_PARAMS e = *ui_develop_edit();
        for (int i = 0; i < 3; i++) {
            EDIT_REGION r;
            edit_region_init(&r, 1);
            r.exposure = 0.5f;
            ASSERT_GE(edit_region_add(&e, &r), 0);
        }
        EDIT_PLUGIN_SLOT *s = &e.plugins[e.plugin_count++];
        // The slot is zeroed first so that only the id and the enabled flag are set, with no
        // values or texts.
        memset(s, 0, sizeof *s);
        snprintf(s->id, sizeof s->id, "%s", "tint");
        s->enabled = 1;
        ui_develop_change(app, &e, 0);
        ASSERT_EQ(ui_develop_edit()->region_count, 3);
    }
    std::string path;
};

} // namespace

TEST_F(Tools, TheComparisonsModesAndTheirTexts)
{
    // 7 stands for any unknown mode and is taken as off, with the same text as 0.
    const struct {
        unsigned mode;
        int stored;
        const char *status;
    } cases[] = {{1, 1, "before and after: drag the line"},
                 {2, 2, "before and after, side by side"},
                 {7, 0, "before and after off"},
                 {0, 0, "before and after off"}};
    for (const auto &c : cases) {
        ui_develop_set_compare(app, c.mode);
        EXPECT_EQ(ui_develop_compare_mode(), c.stored) << c.mode;
        EXPECT_STREQ(app->status, c.status);
    }
    ui_develop_set_clipping(app, 1);
    EXPECT_STREQ(app->status, "clipping shown: red is white with nothing above it, blue is black");
    EXPECT_EQ(ui_develop_clipping(), 1);
    ui_develop_set_clipping(app, 0);
    EXPECT_STREQ(app->status, "clipping hidden");
    EXPECT_EQ(ui_develop_clipping(), 0);

    ui_develop_set_before(app, 1);
    EXPECT_EQ(ui_develop_before(), 1);
    EXPECT_NE(std::string(ui_develop_title()).find(" | before"), std::string::npos) << ui_develop_title();
    ui_develop_set_before(app, 0);
    EXPECT_EQ(ui_develop_before(), 0);
}

TEST_F(Tools, StraightenGuidesAndTheWhitePickerExcludeEachOther)
{
    ui_develop_set_guides(app, 1);
    // Guides belong to the crop tool: the same call is refused here and accepted after crop mode
    // is on.
    EXPECT_EQ(ui_develop_guides(), 0) << "outside the crop tool";
    ui_develop_set_crop_mode(app, 1);
    EXPECT_EQ(app->relayout, 1);
    ui_develop_set_pick_white(app, 1);
    // From here each switch-on must turn off the tool before it: guides end the white picker,
    // straighten ends the guides, the white picker ends straighten.
    ui_develop_set_guides(app, 1);
    EXPECT_EQ(ui_develop_guides(), 1);
    EXPECT_EQ(ui_develop_pick_white(), 0);
    ui_develop_set_straighten(app, 1);
    EXPECT_EQ(ui_develop_straighten(), 1);
    EXPECT_EQ(ui_develop_guides(), 0);
    ui_develop_set_pick_white(app, 1);
    EXPECT_EQ(ui_develop_pick_white(), 1);
    EXPECT_EQ(ui_develop_straighten(), 0);

    /* spot or region editing leaves the crop tool, and each other */
    ui_develop_set_spot_mode(app, 1, 2);
    EXPECT_EQ(ui_develop_crop_mode(), 0);
    EXPECT_EQ(ui_develop_spot_kind(), 2);
    ui_develop_set_spot_mode(app, 1, 9);
    EXPECT_EQ(ui_develop_spot_kind(), 2) << "an unknown kind keeps the kind";
    ui_develop_set_region_mode(app, 1);
    EXPECT_EQ(ui_develop_spot_mode(), 0);
    EXPECT_EQ(ui_develop_region_mode(), 1);

    /* nothing switches on without a photograph */
    ui_develop_close(app);
    ui_develop_set_straighten(app, 1);
    ui_develop_set_pick_white(app, 1);
    ui_develop_set_crop_mode(app, 1);
    // The sum is 0 only when all three are off, since the switches read 0 or 1.
    EXPECT_EQ(ui_develop_straighten() + ui_develop_pick_white() + ui_develop_crop_mode(), 0);
}

TEST_F(Tools, ColourPicksEndWithTheirDoneFunctions)
{
    add_regions_and_a_slot();
    ui_develop_pick_plugin_colour(app, "tint", 1, plugin_done);
    // A null id asks for a pick of any plug-in and index -1 for any colour of the one named;
    // otherwise both must match, so "tint" with 0 is refused while colour 1 is being picked.
    EXPECT_EQ(ui_develop_picking_plugin_colour(nullptr, 0), 1);
    EXPECT_EQ(ui_develop_picking_plugin_colour("tint", -1), 1);
    EXPECT_EQ(ui_develop_picking_plugin_colour("tint", 0), 0);
    EXPECT_EQ(ui_develop_picking_plugin_colour("other", 1), 0);
    EXPECT_EQ(ui_develop_pick_instance(), 0);

    // Starting a pick ends the running one first and calls its done function, so "plugin" is
    // recorded before the region pick has ended.
    ui_develop_pick_region_colour(app, 2, region_done);
    EXPECT_EQ(done_calls, std::vector<std::string>{"plugin"});
    EXPECT_EQ(ui_develop_picking_plugin_colour(nullptr, 0), 0);
    EXPECT_EQ(ui_develop_picking_region_colour(), 1);
    EXPECT_EQ(ui_develop_pick_instance(), -1);

    /* the white picker ends the region pick */
    ui_develop_set_pick_white(app, 1);
    EXPECT_EQ(done_calls, (std::vector<std::string>{"plugin", "region"}));
    EXPECT_EQ(ui_develop_picking_region_colour(), 0);
    // What is cancelled here is the white picker, which has no done function: done_calls gains
    // nothing, and the second call finds nothing to end.
    EXPECT_EQ(ui_develop_cancel_pick(app), 1);
    EXPECT_EQ(ui_develop_cancel_pick(app), 0);

    /* a pick of a region that is not there starts nothing; without a state
     * the done function hears NULL */
    ui_develop_pick_region_colour(app, 3, region_done);
    EXPECT_EQ(ui_develop_picking_region_colour(), 0);
    ui_develop_pick_region_colour(app, 0, region_done);
    EXPECT_EQ(ui_develop_cancel_pick(nullptr), 1);
    EXPECT_EQ(done_calls, (std::vector<std::string>{"plugin", "region", "region(null)"}));
}

/* Closing leaves no tool of the photograph on for the next one: each way
 * of having one on, then the close; a running colour pick ends with its
 * done function. */
TEST_F(Tools, ClosingLeavesNoToolOrPickOn)
{
    add_regions_and_a_slot();
    const struct {
        const char *name;
        // The lambdas capture the fixture, so they run on whatever photograph is open when the
        // loop calls them.
        std::function<void()> on;
        const char *done;
    } cases[] = {
        {"spots", [&] { ui_develop_set_spot_mode(app, 1, 2); }, nullptr},
        {"white picker", [&] { ui_develop_set_pick_white(app, 1); }, nullptr},
        {"regions and a region pick",
         [&] {
             ui_develop_set_region_mode(app, 1);
             ui_develop_pick_region_colour(app, 1, region_done);
         },
         "region"},
        {"a plug-in pick", [&] { ui_develop_pick_plugin_colour(app, "tint", 1, plugin_done); }, "plugin"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        done_calls.clear();
        // The case before closed the view. The later cases pick on region 1 and the "tint" slot
        // without adding them again, so they depend on the edit being there after the reopening.
        if (!ui_develop_is_open()) {
            ASSERT_EQ(ui_develop_open(app, path.c_str()), 0) << ui_develop_title();
        }
        c.on();
        // Makes sure the case really had something on; otherwise the zeros after the close would
        // prove nothing.
        ASSERT_GT(ui_develop_spot_mode() + ui_develop_region_mode() + ui_develop_pick_white() +
                      ui_develop_picking_region_colour() + ui_develop_picking_plugin_colour(nullptr, 0),
                  0);
        ui_develop_close(app);
        EXPECT_EQ(ui_develop_spot_mode(), 0);
        EXPECT_EQ(ui_develop_spot_kind(), 0);
        EXPECT_EQ(ui_develop_region_mode(), 0);
        EXPECT_EQ(ui_develop_pick_white(), 0);
        EXPECT_EQ(ui_develop_picking_region_colour(), 0);
        EXPECT_EQ(ui_develop_picking_plugin_colour(nullptr, 0), 0);
        EXPECT_EQ(done_calls, c.done ? std::vector<std::string>{c.done} : std::vector<std::string>{});
    }
}

TEST_F(Tools, PicksAndMasksChangeOnlyTheEditARenderApplies)
{
    add_regions_and_a_slot();
    // Storage for ui_develop_render_input, which builds a changed edit here when a tool asks for
    // one and points edit at it; with nothing on, edit points at the open edit. Each call builds
    // it afresh.
    EDIT_PARAMS scratch;
    const EDIT_PARAMS *edit = nullptr;
    ASSERT_NE(ui_develop_render_input(1, &scratch, &edit), nullptr);
    EXPECT_EQ(edit, ui_develop_edit()) << "nothing on: the open edit itself";

    ui_develop_pick_plugin_colour(app, "tint", 0, nullptr);
    ui_develop_render_input(1, &scratch, &edit);
    ASSERT_EQ(edit, &scratch);
    EXPECT_EQ(scratch.plugins[0].enabled, 0);
    EXPECT_EQ(ui_develop_edit()->plugins[0].enabled, 1);

    ui_develop_pick_region_colour(app, 1, nullptr);
    ui_develop_render_input(1, &scratch, &edit);
    ASSERT_EQ(edit, &scratch);
    // The region pick replaced the plug-in pick, so the slot is on again and only the region being
    // picked for is off.
    EXPECT_EQ(scratch.plugins[0].enabled, 1);
    EXPECT_EQ(scratch.regions[1].enabled, 0);
    EXPECT_EQ(scratch.regions[0].enabled, 1);
    ui_develop_cancel_pick(app);

    ui_develop_set_region_mode(app, 1);
    EXPECT_EQ(ui_develop_select_region(app, 9), -1) << "9 of 3 regions";
    EXPECT_EQ(ui_develop_select_region(app, 2), 2);
    ui_develop_set_show_mask(app, 1);
    ui_develop_render_input(1, &scratch, &edit);
    ASSERT_EQ(edit, &scratch);
    EXPECT_EQ(scratch.regions[2].show_mask, 1);
    EXPECT_EQ(scratch.regions[1].show_mask, 0);

    /* a change never records the mask flag */
    EDIT_PARAMS e = scratch;
    e.regions[2].exposure = 1.0f;
    ui_develop_change(app, &e, 0);
    EXPECT_EQ(ui_develop_edit()->regions[2].show_mask, 0);
    EXPECT_FLOAT_EQ(ui_develop_edit()->regions[2].exposure, 1.0f);

    /* the before view wins over all of them */
    ui_develop_set_before(app, 1);
    ui_develop_render_input(1, &scratch, &edit);
    EXPECT_EQ(scratch.region_count, 0);
    ui_develop_set_before(app, 0);

    /* a region that went away is no longer selected */
    e = *ui_develop_edit();
    // Region 2 was selected; with one region left that index is out of range and the selection
    // falls to -1.
    e.region_count = 1;
    ui_develop_change(app, &e, 0);
    EXPECT_EQ(ui_develop_selected_region(), -1);
}

TEST_F(Tools, TheBrushKeepsWhatIsNotGiven)
{
    float size, flow;
    ui_develop_brush(&size, &flow);
    EXPECT_FLOAT_EQ(size, 0.08f);
    EXPECT_FLOAT_EQ(flow, 0.5f);
    const struct {
        float size, flow, want_size, want_flow;
    } cases[] = {{5, 0, 2, 0.5f}, {0, 0.7f, 2, 0.7f}, {0.3f, 3, 0.3f, 1}, {-1, -1, 0.3f, 1}};
    for (const auto &c : cases) {
        ui_develop_set_brush(c.size, c.flow);
        ui_develop_brush(&size, nullptr);
        ui_develop_brush(nullptr, &flow);
        EXPECT_FLOAT_EQ(size, c.want_size) << c.size << " " << c.flow;
        EXPECT_FLOAT_EQ(flow, c.want_flow) << c.size << " " << c.flow;
    }
    // The brush outlives the test, so the values found at the start are put back; another run of
    // this test expects them.
    ui_develop_set_brush(0.08f, 0.5f);
}

TEST_F(Tools, UprightWithoutStraightEdgesSaysSo)
{
    // A full copy, because the pointer from ui_develop_edit() would show a change on both sides of
    // the comparison.
    const EDIT_PARAMS before = *ui_develop_edit();
    EXPECT_EQ(ui_develop_auto_upright(app), -1);
    EXPECT_STREQ(app->status, "no straight edges found to level or upright the photograph by");
    EXPECT_TRUE(edit_params_equal(ui_develop_edit(), &before));
    EXPECT_EQ(ui_develop_auto_upright(nullptr), -1);
}
