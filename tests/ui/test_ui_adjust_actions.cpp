/* The adjustment panel's buttons, develop keys and develop actions: on the
 * open photograph (generated DNGs opened in the develop view), and on the
 * photographs chosen in the browser's grid, whose sidecars are read back
 * from disk. Questions go to a hook that keeps them and can answer them. */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "develop_fixture.h"
#include "edit/edit_history.h"
#include "edit/edit_params.h"
#include "input/shortcut.h"
#include "lens/lens.h"
#include "preset/preset.h"
#include "q_gui.h"
#include "sidecar/sidecar.h"
#include "ui/ui_adjust.h"
#include "ui/ui_browser.h"
#include "ui/ui_meta.h"

namespace {

// One question the panel put up. The three texts are copied into strings, so they last beyond the
// call that asked; confirm is kept so that a test can answer later, more than once, or not at all.
struct Question {
    std::string first, second, label;
    void (*confirm)(APP_STATE *, void *);
};
// The hook has no user pointer, so it finds the running fixture's vector through this global.
// SetUp points it at asked and TearDown sets it back to null; while it is null a question is
// dropped.
std::vector<Question> *questions = nullptr;

// Keeps the question without calling confirm, so whatever the question guards stays undone until a
// test calls the kept function itself. The texts go straight into std::string and must not be
// null.
void keep_question(APP_STATE *, const char *first, const char *second, const char *label,
                   void (*confirm)(APP_STATE *, void *))
{
    if (questions) questions->push_back({first, second, label, confirm});
}

// Linear search over the shortcut table by id. Entries with a null id are passed over before
// strcmp sees them, and an id that matches nothing gives -1, so a misspelt name in a test reaches
// ui_adjust_run_action as -1.
int action_index(const char *id)
{
    for (int i = 0; i < SHORTCUT_ACTIONS; i++)
        if (shortcut_action_id(i) && strcmp(shortcut_action_id(i), id) == 0) return i;
    return -1;
}

// Starts from the defaults and ignores the result of the read, so a photograph without a sidecar
// comes back as an unedited one. Tests that must tell a missing sidecar from one holding default
// values ask sidecar_exists instead.
EDIT_PARAMS sidecar_edit(const std::string &path)
{
    EDIT_PARAMS e;
    edit_params_init(&e);
    sidecar_read_edit(path.c_str(), &e);
    return e;
}

class AdjustActions : public DevelopTest {
protected:
    // The base goes first because app, window and font come from it. The hook is in place before
    // the panel is built, and app->font is set just for building and showing the panel; the test
    // bodies run with it null.
    void SetUp() override
    {
        DevelopTest::SetUp();
        questions = &asked;
        _ui_adjust_set_ask_hook(keep_question);
        app->font = font;
        ASSERT_EQ(ui_adjust_build(app, window), 0);
        ui_adjust_show(app, 1);
        app->font = nullptr;
    }
    // Undoes SetUp from the outside in: the grid is emptied, the hook is taken away before the
    // vector it writes to is let go, and the panel forgets its widgets before the base fixture
    // ends. The grid and the hook live outside the fixture object, so they would carry over into
    // the next test.
    void TearDown() override
    {
        ui_browser_show_entries(nullptr, 0);
        _ui_adjust_set_ask_hook(nullptr);
        questions = nullptr;
        _ui_adjust_forget();
        DevelopTest::TearDown();
    }
    /* n generated photographs shown in the grid, all chosen. */
    std::vector<std::string> choose(int n)
    {
        // The file names depend on the index alone, so a second call in the same test gets the
        // same paths, along with any sidecars already written beside them. The checks in here are
        // EXPECT ones because ASSERT needs a function that returns void.
        std::vector<std::string> paths;
        std::vector<CATALOG_ENTRY> entries((size_t)n);
        for (int i = 0; i < n; i++) {
            paths.push_back(dng("c" + std::to_string(i) + ".dng"));
            snprintf(entries[i].path, sizeof entries[i].path, "%s", paths.back().c_str());
            entries[i].id = i + 1;
        }
        EXPECT_EQ(ui_browser_show_entries(entries.data(), n), 0);
        // The first entry is chosen alone, then the last argument of ui_browser_choose stretches
        // the choice to entry n - 1. With n = 3 that runs from entry 0 to entry 2, which is three
        // photographs; with n = 1 the first call is enough.
        ui_browser_choose_version(app, entries[0].path, 0);
        if (n > 1) ui_browser_choose(app, n - 1, 0, 1);
        EXPECT_EQ(ui_browser_chosen_count(), n);
        return paths;
    }
    // Returns what the panel returns: 1 when it took the action, even if it could only put a
    // message in the status, and 0 when the action is not one of its own, such as zoom-fit.
    int run(const char *action) { return ui_adjust_run_action(app, action_index(action)); }
    // Calls the panel's callback directly with the button's widget id. No mouse event passes
    // through the GUI, so a press works without the panel being laid out.
    void press(int button) { ui_adjust_on_action(ui_adjust_button(button), app); }
    std::string label(int button) { return q_gui_button_get_label(app->gui, ui_adjust_button(button)); }
    int lit(int button) { return q_gui_button_is_toggled(app->gui, ui_adjust_button(button)); }
    int steps() { return edit_history_count(ui_develop_history()); }
    std::vector<Question> asked;
};

} // namespace

// ---- buttons on the open photograph ----

TEST_F(AdjustActions, CompareStepsThroughItsModesNamedAndLit)
{
    ASSERT_EQ(ui_develop_open(app, dng("a.dng").c_str()), 0) << ui_develop_title();
    const struct {
        const char *label;
        int lit;
    } expected[] = {{"Split", 1}, {"Side by side", 1}, {"Compare", 0}};
    // Three presses make the full round: split, side by side, then back to mode 0. The button is
    // lit in the two comparing modes, and its label names the mode it has just entered.
    for (const auto &e : expected) {
        press(6);
        EXPECT_EQ(label(6), e.label);
        EXPECT_EQ(lit(6), e.lit) << e.label;
    }
    EXPECT_EQ(ui_develop_compare_mode(), 0);
}

TEST_F(AdjustActions, AutoModesExcludeEachOtherAndSayWhenTheyGoOff)
{
    ASSERT_EQ(ui_develop_open(app, dng("a.dng").c_str()), 0) << ui_develop_title();
    ASSERT_NE(ui_develop_base_image(), nullptr);
    press(15); /* Auto adjust */
    EXPECT_EQ(ui_develop_edit()->auto_mode, EDIT_AUTO_ADJUST);
    EXPECT_EQ(lit(15), 1);
    // auto_mode holds one mode at a time, so pressing another auto button replaces the first and
    // its light goes out. Pressing the button that is already lit, as below, clears the mode to 0.
    press(13); /* Auto exposure */
    EXPECT_EQ(ui_develop_edit()->auto_mode, EDIT_AUTO_EXPOSURE);
    EXPECT_EQ(lit(13), 1);
    EXPECT_EQ(lit(15), 0);
    press(13);
    EXPECT_EQ(ui_develop_edit()->auto_mode, 0u);
    EXPECT_EQ(lit(13), 0);
    EXPECT_STREQ(app->status, "Auto exposure off: the sliders keep what it set");
}

TEST_F(AdjustActions, PlanetarySetsTheWaveletLayersInOneStep)
{
    ASSERT_EQ(ui_develop_open(app, dng("a.dng").c_str()), 0) << ui_develop_title();
    // Twelve values change, six gains and six denoise amounts, but the history may grow by just
    // one entry, so that a single undo takes the whole button press back.
    const int before = steps();
    ui_adjust_on_action(ui_adjust_planetary_button(), app);
    const float gains[6] = {150, 120, 60, 25, 0, 0}, denoise[6] = {40, 25, 10, 0, 0, 0};
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(ui_develop_edit()->wavelet_gain[i], gains[i]) << i;
        EXPECT_EQ(ui_develop_edit()->wavelet_denoise[i], denoise[i]) << i;
    }
    EXPECT_EQ(steps(), before + 1);
    // The slider keys count layers from 1 while the arrays count from 0: wavelet-gain-1 shows
    // wavelet_gain[0], which is 150.
    EXPECT_EQ(q_gui_slider_get_value(app->gui, ui_adjust_slider_widget(ui_adjust_slider_find("wavelet-gain-1"))), 150);
}

TEST_F(AdjustActions, AllTagsOpensTheFileMetadataWindowOnTheOpenPhotograph)
{
    ASSERT_EQ(ui_meta_build(app), 0);
    // The destructor also runs when a failed ASSERT leaves the test early, and it runs before
    // TearDown. It is declared after the build has been checked, so it has a built window to
    // forget.
    struct Forget {
        ~Forget() { _ui_meta_forget(); } /* the window dies with the test's context */
    } forget;
    q_gui_set_display_size(app->gui, 1000, 700);
    const int all_tags = ui_adjust_row_widget(9);
    ASSERT_GE(all_tags, 0);
    /* nothing open: nothing to show */
    ui_adjust_on_action(all_tags, app);
    EXPECT_FALSE(ui_meta_is_open(app));
    ASSERT_EQ(ui_develop_open(app, dng("shown.dng").c_str()), 0) << ui_develop_title();
    ui_adjust_on_action(all_tags, app);
    ASSERT_TRUE(ui_meta_is_open(app));
    const std::string page = q_gui_markdownview_get_text(app->gui, ui_meta_widget(META_VIEW));
    // rfind with position 0 can match only at the very start, so the result is 0 exactly when the
    // page begins with this text.
    EXPECT_EQ(page.rfind("# shown.dng\n\n## File\n", 0), 0u) << page;
    EXPECT_NE(page.find("| Folder | " + dir + " |\n"), std::string::npos) << page;
}

TEST_F(AdjustActions, ResetKeepsTheFoundLensCorrectionWhenNewPhotographsLookTheLensUp)
{
    LENS_PROFILE profile;
    lens_profile_init(&profile);
    snprintf(profile.name, sizeof profile.name, "Any lens");
    profile.correction.distortion[0] = 1;
    profile.correction.distortion[2] = -0.05f;
    ASSERT_EQ(lens_profile_save(&profile), 0);
    // Has to be set before the photograph is opened, since the lens is looked up for a new
    // photograph as it opens. Reset then goes back to the state with the found correction, not to
    // the bare defaults.
    app->settings.lens_auto_new = 1;
    ASSERT_EQ(ui_develop_open(app, dng("a.dng").c_str()), 0) << ui_develop_title();
    // The change is made on a copy of the open edit and handed to ui_develop_apply, so it takes
    // the same way as other changes. The caller keeps ownership of the copy and deletes it
    // straight after.
    EDIT_PARAMS *changed = new EDIT_PARAMS(*ui_develop_edit());
    changed->exposure = 1.5f;
    changed->rotation = 1;
    ui_develop_apply(app, changed, 0);
    delete changed;
    press(12); /* Reset */
    const EDIT_PARAMS *e = ui_develop_edit();
    EXPECT_EQ(e->exposure, 0.0f);
    EXPECT_EQ(e->rotation, 0);
    // Exposure and rotation are back to 0, yet the lens fields are not: lens_auto, the profile's
    // name and its distortion value of -0.05 are still those of the profile saved above.
    EXPECT_EQ(e->lens_auto, 1);
    EXPECT_STREQ(e->lens_profile, "Any lens");
    EXPECT_FLOAT_EQ(e->lens.distortion[2], -0.05f);
    // The profile was saved by name outside the open edit, so it is taken away by name too.
    lens_profile_delete("Any lens");
}

TEST_F(AdjustActions, TurningAndMirroringTheOpenPhotographAreStepsOfTheirOwn)
{
    ASSERT_EQ(ui_develop_open(app, dng("a.dng").c_str()), 0) << ui_develop_title();
    const int before = steps();
    // Button 1 adds a quarter turn and button 0 takes one off: 0 + 1 + 1 - 1 leaves rotation at 1.
    // Button 2 mirrors. The opposite turns are not folded together, so four presses are four
    // history entries, and the undo below takes back the mirroring.
    press(1);
    press(1);
    press(0);
    press(2);
    EXPECT_EQ(ui_develop_edit()->rotation, 1);
    EXPECT_EQ(ui_develop_edit()->flip_horizontal, 1);
    EXPECT_EQ(ui_develop_edit()->flip_vertical, 0);
    EXPECT_EQ(steps(), before + 4);
    press(10); /* Undo */
    EXPECT_EQ(ui_develop_edit()->flip_horizontal, 0);
}

// ---- the chosen photographs ----

TEST_F(AdjustActions, TurnButtonsTurnEveryChosenPhotographWhetherOrNotTheThumbnailsAreFolded)
{
    const auto paths = choose(2);
    // Both rounds work on the same two files, so the turns add up on disk: rotation is 1 after the
    // round with fold 0 and 2 after the round with fold 1, hence fold + 1.
    for (int fold : {0, 1}) {
        app->settings.fold_thumbs = fold;
        press(1); /* Turn R */
        EXPECT_STREQ(app->status, "2 photographs turned");
        for (const auto &p : paths) EXPECT_EQ(sidecar_edit(p).rotation, fold + 1) << p;
    }
}

TEST_F(AdjustActions, TheTurnActionWithTheThumbnailsFoldedTurnsOnlyTheOpenPhotograph)
{
    const auto paths = choose(2);
    const std::string open = dng("open.dng");
    ASSERT_EQ(ui_develop_open(app, open.c_str()), 0) << ui_develop_title();
    // The action, unlike the button in the test above, looks at fold_thumbs. Folded, it goes to
    // the open photograph and the chosen sidecars stay at rotation 0; unfolded, it goes to the
    // chosen ones and the open edit is left as it was.
    app->settings.fold_thumbs = 1;
    EXPECT_EQ(run("turn-right"), 1);
    EXPECT_EQ(ui_develop_edit()->rotation, 1);
    EXPECT_STREQ(ui_develop_current_notice(), "Turn R");
    for (const auto &p : paths) EXPECT_EQ(sidecar_edit(p).rotation, 0) << p;
    app->settings.fold_thumbs = 0;
    EXPECT_EQ(run("mirror"), 1); /* shown thumbnails: to the chosen ones */
    EXPECT_EQ(ui_develop_edit()->flip_horizontal, 0);
    for (const auto &p : paths) EXPECT_EQ(sidecar_edit(p).flip_horizontal, 1) << p;
}

TEST_F(AdjustActions, ResetOfTheChosenPhotographsAsksFirst)
{
    const auto paths = choose(3);
    EDIT_PARAMS e;
    edit_params_init(&e);
    e.exposure = 2;
    // Exposure 2 is written to disk first, so that a reset that comes too early, or not at all,
    // shows in the sidecars.
    for (const auto &p : paths) ASSERT_EQ(sidecar_write_edit(p.c_str(), &e), 0);
    press(12);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].first, "Reset 3 photographs?");
    EXPECT_EQ(asked[0].second, "Every adjustment on them goes. There is no undo across a selection.");
    EXPECT_EQ(asked[0].label, "Reset");
    EXPECT_EQ(sidecar_edit(paths[0]).exposure, 2.0f); /* nothing before the answer */
    asked[0].confirm(app, nullptr);
    EXPECT_STREQ(app->status, "3 photographs reset");
    for (const auto &p : paths) EXPECT_EQ(sidecar_edit(p).exposure, 0.0f) << p;
    // With the grid emptied there is nothing left to answer for. The same confirm function, called
    // again, must say so instead of reporting a count.
    ui_browser_show_entries(nullptr, 0);
    asked[0].confirm(app, nullptr);
    EXPECT_STREQ(app->status, "nothing was reset");
}

TEST_F(AdjustActions, ResetAndPresetQuestionsChangeThePhotographsTheyNamed)
{
    EDIT_PARAMS look;
    edit_params_init(&look);
    look.saturation = 20;
    ASSERT_EQ(preset_save("Named look", &look), 0);
    // One row for each kind of question: its expected text, how to raise it, and what an answered
    // question must have done to a photograph. The asking lambdas capture the fixture by
    // reference, so the table must not outlive the test body.
    struct Case {
        const char *first;
        std::function<void()> ask;
        std::function<void(const EDIT_PARAMS &)> changed;
    } const cases[] = {
        {"Reset 3 photographs?", [&] { press(12); }, [](const EDIT_PARAMS &e) { EXPECT_EQ(e.exposure, 0.0f); }},
        {"Apply Named look to 3 photographs?", [&] { EXPECT_EQ(ui_adjust_run_key(app, "preset:Named look"), 1); },
         [](const EDIT_PARAMS &e) { EXPECT_EQ(e.saturation, 20.0f); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.first);
        // Both rows share one fixture, and the size check below expects a single question, so the
        // first row's question has to go before the second one is raised.
        asked.clear();
        const auto paths = choose(4);
        EDIT_PARAMS e;
        edit_params_init(&e);
        // With exposure 2 and saturation 0 on disk, either action would leave a mark on the fourth
        // photograph: a reset would bring exposure to 0, the preset would bring saturation to 20.
        e.exposure = 2;
        for (const auto &p : paths) ASSERT_EQ(sidecar_write_edit(p.c_str(), &e), 0);
        // Index 3 is the fourth photograph. It is already chosen, and the third argument toggles
        // it out of the choice, so four chosen become three.
        ui_browser_choose(app, 3, 1, 0); /* the first three chosen */
        ASSERT_EQ(ui_browser_chosen_count(), 3);
        c.ask();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].first, c.first);
        /* a click on the fourth while the question is up */
        ASSERT_EQ(ui_browser_choose_version(app, paths[3].c_str(), 0), 1);
        // By now the fourth photograph alone is chosen. The answer must still go to the three that
        // were chosen when the question was raised, because those are the ones its text counted.
        asked[0].confirm(app, nullptr);
        for (int i = 0; i < 3; i++) c.changed(sidecar_edit(paths[(size_t)i]));
        const EDIT_PARAMS left = sidecar_edit(paths[3]);
        EXPECT_EQ(left.exposure, 2.0f);
        EXPECT_EQ(left.saturation, 0.0f);
    }
    preset_delete("Named look");
}

TEST_F(AdjustActions, PresetKeysApplyAtOnceToOneAndAskForMore)
{
    EDIT_PARAMS look;
    edit_params_init(&look);
    look.exposure = 0.75f;
    look.saturation = 20;
    ASSERT_EQ(preset_save("Warm look", &look), 0);

    // With a single photograph chosen there is no question: the sidecar holds the preset as soon
    // as the key returns.
    auto paths = choose(1);
    EXPECT_EQ(ui_adjust_run_key(app, "preset:Warm look"), 1);
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(sidecar_edit(paths[0]).exposure, 0.75f);
    EXPECT_STREQ(app->status, "Preset Warm look on 1 photograph");

    paths = choose(3);
    EDIT_PARAMS turned;
    edit_params_init(&turned);
    // Gives one of the three a rotation the preset does not have. It must still be 3 after the
    // preset has replaced the other adjustments, as the question's second line promises.
    turned.rotation = 3;
    ASSERT_EQ(sidecar_write_edit(paths[2].c_str(), &turned), 0);
    EXPECT_EQ(ui_adjust_run_key(app, "preset:Warm look"), 1);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].first, "Apply Warm look to 3 photographs?");
    EXPECT_EQ(asked[0].second, "Each keeps its crop and rotation; its other adjustments are replaced. There is no "
                               "undo across a selection.");
    EXPECT_EQ(asked[0].label, "Apply");
    EXPECT_EQ(sidecar_edit(paths[1]).exposure, 0.0f);
    asked[0].confirm(app, nullptr);
    for (const auto &p : paths) EXPECT_EQ(sidecar_edit(p).saturation, 20.0f) << p;
    EXPECT_EQ(sidecar_edit(paths[2]).rotation, 3);
    EXPECT_STREQ(app->status, "Preset Warm look on 3 photographs");

    // The path is again that of the first photograph, whose sidecar still has saturation 20 from
    // the preset before. The key returns 1 because its form is known; the missing preset is
    // reported in the status and the sidecar is left alone.
    paths = choose(1);
    EXPECT_EQ(ui_adjust_run_key(app, "preset:Nothing like it"), 1);
    EXPECT_STREQ(app->status, "no preset called Nothing like it");
    EXPECT_EQ(sidecar_edit(paths[0]).saturation, 20.0f);
    preset_delete("Warm look");
}

TEST_F(AdjustActions, SliderKeysOnTheChosenPhotographsReportTheirStep)
{
    const auto paths = choose(3);
    // The rows run in order on the same sidecars, and the last one undoes the first. What is left
    // at the end is exposure 0, sharpen 1 and contrast -1.
    const struct {
        const char *key, *status;
    } cases[] = {
        {"slider-up:exposure", "Exposure +0.33 EV on 3 photographs"},
        {"slider-up:sharpen", "Sharpen +1% on 3 photographs"},
        {"slider-down:contrast", "Contrast -1 on 3 photographs"},
        {"slider-reset:exposure", "Exposure back to default on 3 photographs"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ui_adjust_run_key(app, c.key), 1) << c.key;
        EXPECT_STREQ(app->status, c.status);
        EXPECT_STREQ(ui_develop_current_notice(), c.status);
    }
    for (const auto &p : paths) {
        const EDIT_PARAMS e = sidecar_edit(p);
        EXPECT_EQ(e.exposure, 0.0f);
        EXPECT_EQ(e.sharpen_amount, 1.0f);
        EXPECT_EQ(e.contrast, -1.0f);
    }
}

TEST_F(AdjustActions, FilmicKeysLeavePhotographsOfAnotherToneMapperAlone)
{
    const auto paths = choose(3);
    EDIT_PARAMS filmic;
    edit_params_init(&filmic);
    filmic.tone_mapper = 2;
    ASSERT_EQ(sidecar_write_edit(paths[1].c_str(), &filmic), 0);
    EXPECT_EQ(ui_adjust_run_key(app, "slider-up:filmic-white"), 1);
    // The status counts the chosen photographs, not those changed: it says 3, though only the
    // middle one uses tone mapper 2. The other two must not even be given a sidecar.
    EXPECT_STREQ(app->status, "Filmic white +1 on 3 photographs");
    EXPECT_EQ(sidecar_edit(paths[1]).tone_white, 1.0f);
    EXPECT_FALSE(sidecar_exists(paths[0].c_str()));
    EXPECT_FALSE(sidecar_exists(paths[2].c_str()));
}

TEST_F(AdjustActions, AIAutoWithoutItsModelChangesNothing)
{
    const auto paths = choose(2);
    // Returns 1 because the action is the panel's own, even though it stops at the missing model.
    // No sidecar may be created on the way.
    EXPECT_EQ(run("ai-auto"), 1);
    EXPECT_STREQ(app->status, "AI Auto needs its model: fetch it from Models");
    EXPECT_STREQ(ui_develop_current_notice(), "AI Auto needs its model: fetch it from Models");
    for (const auto &p : paths) EXPECT_FALSE(sidecar_exists(p.c_str()));
}

TEST_F(AdjustActions, AutoAndModeActionsOnTheChosenPhotographsFollowTheCursorsEdit)
{
    const auto paths = choose(2);
    EXPECT_EQ(run("auto-exposure"), 1);
    // The doubled word is expected: the first belongs to the new state, the second begins the
    // count of photographs.
    EXPECT_STREQ(app->status, "Auto exposure on on 2 photographs");
    for (const auto &p : paths) EXPECT_EQ(sidecar_edit(p).auto_mode, EDIT_AUTO_EXPOSURE);
    // The new state is decided once, from the cursor's photograph, and then given to the whole
    // choice, so the chosen photographs end up alike instead of each being flipped by itself.
    EXPECT_EQ(run("auto-exposure"), 1); /* the cursor's photograph has it on: off */
    EXPECT_STREQ(app->status, "Auto exposure off on 2 photographs");
    EXPECT_EQ(run("cycle-tone-mapper"), 1);
    EXPECT_EQ(sidecar_edit(paths[0]).tone_mapper, 1);
    EXPECT_EQ(run("lens-auto"), 1);
    EXPECT_STREQ(app->status, "Lens correction: automatic on 2 photographs");
    for (const auto &p : paths) EXPECT_EQ(sidecar_edit(p).lens_auto, 1);
}

TEST_F(AdjustActions, SectionKeysNeverGoToTheChosenPhotographs)
{
    const auto paths = choose(2);
    EXPECT_EQ(ui_adjust_run_key(app, "section:history"), 1);
    // Open sections are a bit mask with one bit for each section. History is section 12, so it
    // alone being open is 1 << 12, or 4096; the step after it closes it and opens section 13.
    EXPECT_EQ(ui_adjust_open_sections(), 1 << 12);
    EXPECT_STREQ(app->status, "History");
    EXPECT_EQ(run("section-next"), 1);
    EXPECT_EQ(ui_adjust_open_sections(), 1 << 13);
    for (const auto &p : paths) EXPECT_FALSE(sidecar_exists(p.c_str()));
}

// ---- keys on the open photograph ----

TEST_F(AdjustActions, SectionStepsSkipHiddenSectionsAndWrapAround)
{
    app->settings.panel_hidden = 1 << 1; /* Curve hidden */
    ui_adjust_apply_section_order(app);
    // From section 0 the next step passes hidden section 1 and lands on 2, and from 2 the previous
    // step lands on 0. With nothing open, next starts at 0 and previous at 14. With 3 and 5 open,
    // next gives 4, so the step counts from the lowest open section.
    const struct {
        int open_mask;
        const char *action;
        int expected;
        const char *title;
    } cases[] = {
        {1 << 0, "section-next", 2, "Colour"},
        {0, "section-next", 0, "Basic"},
        {0, "section-prev", 14, "Stretch"},
        {1 << 14, "section-next", 0, "Basic"},
        {1 << 2, "section-prev", 0, "Basic"},
        {(1 << 3) | (1 << 5), "section-next", 4, "Detail"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.action << " from mask " << c.open_mask);
        ui_adjust_set_open_sections(app, c.open_mask);
        EXPECT_EQ(run(c.action), 1);
        EXPECT_EQ(ui_adjust_open_sections(), 1 << c.expected);
        EXPECT_STREQ(app->status, c.title);
        // The step is also written to the settings, so the stored mask has to agree with what the
        // panel shows.
        EXPECT_EQ(app->settings.panel_sections, 1 << c.expected);
    }
}

TEST_F(AdjustActions, FocusPanelFindsTheFirstSliderOnShow)
{
    ASSERT_EQ(ui_develop_open(app, dng("a.dng").c_str()), 0) << ui_develop_title();
    ui_adjust_layout(app, 420, 0, 300, 900);
    ui_adjust_set_open_sections(app, 1 << 9); /* Info alone */
    // The panel is laid out again after each change of open sections, so that the search for a
    // slider runs on the rows now on show.
    ui_adjust_layout(app, 420, 0, 300, 900);
    EXPECT_EQ(run("focus-panel"), 1);
    EXPECT_STREQ(app->status, "no slider is on show in the panel");
    ui_adjust_set_open_sections(app, 1 << 4); /* Detail */
    ui_adjust_layout(app, 420, 0, 300, 900);
    EXPECT_EQ(run("focus-panel"), 1);
    EXPECT_STREQ(app->status, "keyboard on Sharpen");
}

TEST_F(AdjustActions, DevelopKeysAreDescribedAndUnknownOnesRefused)
{
    const struct {
        const char *id;
        int ok;
        const char *text;
    } cases[] = {
        {"slider-reset:temp", 1, "Temp back to default"},
        {"slider-up:exposure", 1, "Exposure up"},
        {"slider-down:sharpen-radius", 1, "Radius down"},
        {"section:toneeq", 1, "Show the Tone equaliser section"},
        {"preset:Soft", 1, "Apply the preset Soft"},
        {"preset:", 0, ""},
        {"slider-up:nothing", 0, ""},
        {"section:nowhere", 0, ""},
        {"zoom:in", 0, ""},
    };
    for (const auto &c : cases) {
        // The buffer starts with text in it to prove that a refused key empties it and does not
        // merely leave it alone.
        char out[96] = "untouched";
        EXPECT_EQ(ui_adjust_describe_key(c.id, out, sizeof out), c.ok) << c.id;
        EXPECT_STREQ(out, c.text) << c.id;
    }
    // A key the panel does not know returns 0, and so does an action that belongs elsewhere. A
    // well-formed preset key returns 1 even when no such preset is saved.
    EXPECT_EQ(ui_adjust_run_key(app, "slider-up:nothing"), 0);
    EXPECT_EQ(ui_adjust_run_key(app, "zoom:in"), 0);
    EXPECT_EQ(ui_adjust_run_action(app, action_index("zoom-fit")), 0);
}

TEST_F(AdjustActions, PresetKeysOnTheOpenPhotographSayWhatHappened)
{
    // Nothing is open or chosen and no such preset is saved. The missing photograph is reported,
    // so that check comes before the search for the preset.
    EXPECT_EQ(ui_adjust_run_key(app, "preset:Anything"), 1);
    EXPECT_STREQ(app->status, "open a photograph first");
    ASSERT_EQ(ui_develop_open(app, dng("a.dng").c_str()), 0) << ui_develop_title();
    EXPECT_EQ(ui_adjust_run_key(app, "preset:Not saved"), 1);
    EXPECT_STREQ(app->status, "no preset called Not saved");
    EDIT_PARAMS look;
    edit_params_init(&look);
    look.vibrance = 33;
    ASSERT_EQ(preset_save("Vivid", &look), 0);
    EXPECT_EQ(ui_adjust_run_key(app, "preset:Vivid"), 1);
    EXPECT_STREQ(app->status, "Preset Vivid");
    EXPECT_EQ(ui_develop_edit()->vibrance, 33.0f);
    preset_delete("Vivid");
}

TEST_F(AdjustActions, ActionsOnTheOpenPhotographCycleModesAndLightTheButtons)
{
    EXPECT_EQ(run("cycle-tone-mapper"), 1);
    EXPECT_STREQ(app->status, "open a photograph first");
    ASSERT_EQ(ui_develop_open(app, dng("a.dng").c_str()), 0) << ui_develop_title();
    EXPECT_EQ(run("cycle-highlight-mode"), 1);
    EXPECT_EQ(ui_develop_edit()->highlight_mode, 1);
    // The mode's name is read from the combobox, so the status is held to the words the panel
    // itself shows for item 1.
    const char *item = q_gui_combobox_get_item_text(app->gui, ui_adjust_highlight_combo(), 1);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(std::string(app->status), std::string("Highlights: ") + item);
    EXPECT_EQ(run("auto-adjust"), 1);
    EXPECT_STREQ(ui_develop_current_notice(), "Auto adjust on");
    EXPECT_EQ(lit(15), 1);
    EXPECT_EQ(run("pick-white"), 1);
    EXPECT_EQ(ui_develop_pick_white(), 1);
    // The same action both takes up and puts away the picker: the first run sets it to 1, the
    // second back to 0.
    EXPECT_EQ(run("pick-white"), 1);
    EXPECT_EQ(ui_develop_pick_white(), 0);
    EXPECT_STREQ(app->status, "pick white put away");
}
