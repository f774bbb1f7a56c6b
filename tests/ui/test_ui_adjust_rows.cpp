/* The panel's choosing rows and its Info section, on a headless GUI context
 * with generated photographs opened in the develop view: what each menu
 * lists, what choosing an item writes into the open edit (read back from
 * the develop view and, where it is a file, from disk), the texts of the
 * fourteen information lines, and the metadata fields stored into the
 * photograph's own record. */
#include <gtest/gtest.h>

#include <algorithm>
#include <allegro5/allegro_image.h>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/velt_paths.h"
#include "capture_files.h"
#include "catalog/catalog.h"
#include "develop_fixture.h"
#include "edit/edit_params.h"
#include "input/shortcut.h"
#include "lens/lens.h"
#include "meta/meta.h"
#include "model/model.h"
#include "q_gui.h"
#include "pipe/pipe_image.h"
#include "raw/img_open.h"
#include "raw/raw.h"
#include "ui/ui_adjust.h"

namespace {

// Works the panel's tone, profile, lens, denoise and Info rows on generated photographs and checks
// what reaches the edit, the disk or the photograph's record. A helper gives a widget its value
// and then runs its callback, as a user's action would. Results are read from the open edit; while
// the capture hook is set, changed edits land in a list instead and the open edit stays as it was.
// The hooks carry no user pointer, so two file-level pointers lead them to the running fixture's
// lists. Tests without the fixture check the functions that turn values into text.
struct Handed {
    EDIT_PARAMS edit;
    int kind;
};
// Points at the fixture's list while a test runs and is null otherwise, when capture does nothing.
std::vector<Handed> *handed = nullptr;

// Keeps a full copy of the edit, since the pointer belongs to the caller. Because the edit is not
// passed on, each later choice in a test starts again from the unchanged open edit.
void capture(APP_STATE *, const EDIT_PARAMS *edit, int kind)
{
    if (handed) handed->push_back({*edit, kind});
}

struct Question {
    std::string first, second, label;
};
// The same arrangement as handed, for the ask hook.
std::vector<Question> *questions = nullptr;

// The callback that a yes would run is dropped, so choosing a model that is not fetched ends with
// the recorded question and no download.
void keep_question(APP_STATE *, const char *first, const char *second, const char *label,
                   void (*)(APP_STATE *, void *))
{
    if (questions) questions->push_back({first, second, label});
}

/* What the user's pick, slide, tick or typing does: the widget takes the
 * value and its callback runs. */
void pick(Q_GUI_CTX *ctx, int combo, int index)
{
    // Setting the selection does not run the callback by itself; the tests count exactly one
    // captured edit for each pick.
    q_gui_combobox_set_selected(ctx, combo, index);
    auto *d = (Q_GUI_COMBOBOX_DATA *)q_gui_get_widget(ctx, combo)->data;
    d->on_select(combo, index, d->user);
}
// The widget's data is cast without a check, here as in pick and tick, so each helper must be
// given a widget of its own type.
void slide(Q_GUI_CTX *ctx, int slider, double value)
{
    q_gui_slider_set_value(ctx, slider, value);
    auto *d = (Q_GUI_SLIDER_DATA *)q_gui_get_widget(ctx, slider)->data;
    d->on_change(slider, value, d->user);
}
// The state is set before the callback runs, so a handler that reads the box and one that uses its
// argument see the same value.
void tick(Q_GUI_CTX *ctx, int box, int on)
{
    q_gui_checkbox_set_checked(ctx, box, on);
    auto *d = (Q_GUI_CHECKBOX_DATA *)q_gui_get_widget(ctx, box)->data;
    d->on_toggle(box, on, d->user);
}

// Returns copies in menu order, so a list taken earlier still holds after the menu is refilled.
std::vector<std::string> items(Q_GUI_CTX *ctx, int combo)
{
    std::vector<std::string> out;
    for (int i = 0; i < q_gui_combobox_get_count(ctx, combo); i++) out.push_back(q_gui_combobox_get_item_text(ctx, combo, i));
    return out;
}

// With no item at the selected index the text is null, which a std::string must not be built from;
// the empty string returned then simply fails the comparison.
std::string selected_text(Q_GUI_CTX *ctx, int combo)
{
    const char *t = q_gui_combobox_get_item_text(ctx, combo, q_gui_combobox_get_selected(ctx, combo));
    return t ? t : "";
}

// Indexes for ui_adjust_row_widget, counted from 0, so the order here has to follow that
// function's numbering.
enum { LOOK, TONE_CURVE, LENS_NAME, SAVE_LENS, LENS_LABEL, DENOISE, STRENGTH_LABEL, STRENGTH, PREVIEW, ALL_TAGS };

class AdjustRows : public DevelopTest {
protected:
    void SetUp() override
    {
        DevelopTest::SetUp();
        // Both lists are members, so every test begins with them empty.
        handed = &calls;
        questions = &asked;
        _ui_adjust_set_ask_hook(keep_question);
        app->settings.lens_auto_new = 0;
        app->font = font;
        ASSERT_EQ(ui_adjust_build(app, window), 0);
        ui_adjust_show(app, 1);
        app->font = nullptr;
        g = app->gui;
    }
    void TearDown() override
    {
        // The hooks come off before the pointers are cleared and the lists are destroyed. Some
        // tests leave the capture hook set and rely on this.
        _ui_adjust_set_apply_hook(nullptr);
        _ui_adjust_set_ask_hook(nullptr);
        handed = nullptr;
        questions = nullptr;
        _ui_adjust_forget();
        DevelopTest::TearDown();
    }
    // Opens a photograph and then refreshes the panel, so its rows show that photograph when a
    // test reads them. A failed ASSERT in here ends only this helper; the test that called it runs
    // on.
    void open(const std::string &path)
    {
        ASSERT_EQ(ui_develop_open(app, path.c_str()), 0) << ui_develop_title();
        ui_adjust_refresh(app);
    }
    /* A small JPEG of the test's own: a picture without sensor data. */
    std::string jpeg(const std::string &name)
    {
        // Allegro draws into the current target and picks the file format from the name's
        // extension, so the name has to end in .jpg to give a JPEG.
        ALLEGRO_BITMAP *b = al_create_bitmap(48, 32);
        al_set_target_bitmap(b);
        al_clear_to_color(al_map_rgb(120, 90, 60));
        const std::string path = dir + "/" + name;
        EXPECT_TRUE(al_save_bitmap(path.c_str(), b));
        al_destroy_bitmap(b);
        return path;
    }
    int w(int which) { return ui_adjust_row_widget(which); }
    std::string text(int label) { return q_gui_label_get_text(g, label); }
    std::vector<Handed> calls;
    std::vector<Question> asked;
    Q_GUI_CTX *g = nullptr;
};

/* Forgets the loaded model runtime and names the library the next load
 * takes ("" the usual names). */
void use_runtime(const std::string &library)
{
    // The reset comes first: a runtime that is loaded already would otherwise stay in use,
    // whatever library the settings name.
    _model_runtime_reset();
    MODEL_SETTINGS s;
    model_runtime_settings_defaults(&s);
    snprintf(s.library, sizeof s.library, "%s", library.c_str());
    model_runtime_configure(&s);
}

/* A file of exactly size bytes (sparse) at path, with its folder. */
void file_of_size(const std::string &path, int64_t size)
{
    // The folder and then an empty file are made first, because resize_file works only on a file
    // that exists. The added length reads as zero bytes.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary).close();
    std::filesystem::resize_file(path, (uintmax_t)size);
}

} // namespace

// ---- tone mapper and clipped colours ----

TEST_F(AdjustRows, ToneAndClippedColourMenusStoreTheirItemAndIgnoreTheSameOrOutOfRange)
{
    // Opened before the capture hook is set, so that just the picks below are counted.
    open(dng("p.dng"));
    _ui_adjust_set_apply_hook(capture);
    // Cleared here so that the 1 seen afterwards can come from this pick alone.
    app->relayout = 0;
    pick(g, ui_adjust_tone_mapper_combo(), 2);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].edit.tone_mapper, 2);
    EXPECT_EQ(calls[0].kind, 33);
    EXPECT_EQ(app->relayout, 1) << "the tone rows shown follow the tone mapper";
    pick(g, ui_adjust_tone_mapper_combo(), 0); /* what the edit holds already */
    // Goes straight to the handler with an index the menu does not have. Neither this nor the pick
    // before it hands over an edit, so the count stays at 1.
    ui_adjust_tone_mapper_chosen(ui_adjust_tone_mapper_combo(), 3, app);
    EXPECT_EQ(calls.size(), 1u);

    pick(g, ui_adjust_highlight_combo(), 1);
    // The second captured edit: the number stored in the edit is the item's index, here 1 for
    // "white (off)".
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].edit.highlight_mode, 1);
    EXPECT_EQ(calls[1].kind, 28);
    EXPECT_EQ(items(g, ui_adjust_highlight_combo()),
              (std::vector<std::string>{"Clipped colors: rebuild (inpaint opposed)", "Clipped colors: white (off)",
                                        "Clipped colors: rebuild (colour propagation)"}));
}

// ---- camera profile ----

TEST_F(AdjustRows, TheCameraProfileMenuListsTheBodysProfilesAndIsRebuiltOnlyForAnotherBody)
{
    // The profile has to be on disk before the first photograph is opened, because the menu is not
    // filled again for another photograph of the same body. 200 zero bytes are enough for it to be
    // listed.
    char icc[4096];
    ASSERT_EQ(settings_path(icc, sizeof icc, "icc/studio.icc"), 0);
    file_of_size(icc, 200);
    open(dng("a.dng"));
    const int combo = ui_adjust_camera_profile_combo();
    EXPECT_EQ(items(g, combo), (std::vector<std::string>{"Camera profile: automatic (camera matrix)",
                                                         "Camera profile: camera matrix",
                                                         "Camera profile: ICC studio.icc"}));
    /* a mark the fill would wipe: a photograph of the same body keeps it */
    q_gui_combobox_add_item(g, combo, "mark");
    open(dng("b.dng"));
    // Three profiles and the mark make four; a refill would have brought the count back to 3.
    EXPECT_EQ(q_gui_combobox_get_count(g, combo), 4) << "the same body: not rebuilt";
    TEST_DNG other;
    // Only the model name differs from the generated photographs before it, and that is enough to
    // count as another body.
    other.model = "Other Body";
    open(dng("c.dng", 96, 64, other));
    EXPECT_EQ(q_gui_combobox_get_count(g, combo), 3) << "another body: rebuilt";

    /* a picture without sensor data offers the matrix only */
    open(jpeg("j.jpg"));
    // The ICC file is still in the folder, but it is not offered for a picture without sensor
    // data.
    EXPECT_EQ(items(g, combo), (std::vector<std::string>{"Camera profile: automatic (camera matrix)",
                                                         "Camera profile: camera matrix"}));
}

TEST_F(AdjustRows, ChoosingACameraProfileStoresItsNameAndAMissingOneShowsAutomatic)
{
    char icc[4096];
    ASSERT_EQ(settings_path(icc, sizeof icc, "icc/studio.icc"), 0);
    file_of_size(icc, 200);
    open(dng("p.dng"));
    const int combo = ui_adjust_camera_profile_combo();
    // From here on the choices are only recorded; the open edit keeps the profile it was opened
    // with.
    _ui_adjust_set_apply_hook(capture);
    pick(g, combo, 2);
    pick(g, combo, 1);
    pick(g, combo, 0);
    ui_adjust_camera_profile_chosen(combo, -1, app);
    // Four choices, three edits: the index -1 is ignored.
    ASSERT_EQ(calls.size(), 3u);
    // A profile file is stored by its bare name behind "icc:", and the camera matrix as the word
    // "builtin"; the menu's own wording does not get into the edit.
    EXPECT_STREQ(calls[0].edit.dcp_profile, "icc:studio.icc");
    EXPECT_STREQ(calls[1].edit.dcp_profile, "builtin");
    EXPECT_STREQ(calls[2].edit.dcp_profile, "");
    for (const Handed &h : calls) EXPECT_EQ(h.kind, 29);

    // The two boxes store in opposite senses: clearing the look box sets dcp_no_look to 1, while
    // ticking the tone curve box sets dcp_tone_curve to 1.
    tick(g, w(LOOK), 0);
    tick(g, w(TONE_CURVE), 1);
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[3].edit.dcp_no_look, 1);
    EXPECT_EQ(calls[4].edit.dcp_tone_curve, 1);

    /* an edit naming a DCP that is no longer installed */
    _ui_adjust_set_apply_hook(nullptr);
    // Changes the edit directly, as if it had been loaded with that name. A name the menu lacks
    // shows item 0; one it lists selects its item again, here 2.
    EDIT_PARAMS e = *ui_develop_edit();
    snprintf(e.dcp_profile, sizeof e.dcp_profile, "%s", "Gone Body.dcp");
    ui_develop_change(app, &e, 0);
    ui_adjust_refresh(app);
    EXPECT_EQ(q_gui_combobox_get_selected(g, combo), 0);
    snprintf(e.dcp_profile, sizeof e.dcp_profile, "%s", "icc:studio.icc");
    ui_develop_change(app, &e, 0);
    ui_adjust_refresh(app);
    EXPECT_EQ(q_gui_combobox_get_selected(g, combo), 2);
}

TEST(AdjustRowRules, AProfileItemTextBecomesTheEditsValue)
{
    // The value is what follows "Camera profile: ", with a leading "ICC " turned into "icc:". A
    // name with a path in it, an ICC name without the .icc ending, an empty name or an item of
    // another menu gives 0.
    const struct {
        const char *item;
        int ok;
        const char *value;
    } cases[] = {
        {"Camera profile: ICC studio.icc", 1, "icc:studio.icc"},
        {"Camera profile: Canon EOS 30D Standard.dcp", 1, "Canon EOS 30D Standard.dcp"},
        {"Camera profile: ICC ../../etc/passwd.icc", 0, ""}, /* a path is never a profile name */
        {"Camera profile: ICC notes.txt", 0, ""},
        {"Camera profile: ", 0, ""},
        {"Lens: match automatically", 0, ""},
        {nullptr, 0, ""},
    };
    for (const auto &c : cases) {
        // Starts with a text in it, so a refused item passes only if the function empties the
        // buffer itself.
        char out[128] = "x";
        EXPECT_EQ(ui_adjust_camera_profile_value(c.item, out), c.ok) << (c.item ? c.item : "NULL");
        EXPECT_STREQ(out, c.value) << (c.item ? c.item : "NULL");
    }
}

// ---- lens ----

TEST_F(AdjustRows, MatchingALensAutomaticallyOnAJpegFindsNoneAndSaysSo)
{
    open(jpeg("j.jpg"));
    EDIT_PARAMS e = *ui_develop_edit();
    e.lens.vignetting[0] = 0.2f; /* a correction the choice must take away */
    ui_develop_change(app, &e, 0);
    // Item 1 is "match automatically". That none is found does not undo the choice: lens_auto
    // stays 1 while the correction is cleared.
    pick(g, ui_adjust_lens_combo(), 1);
    const EDIT_PARAMS *after = ui_develop_edit();
    EXPECT_EQ(after->lens_auto, 1);
    EDIT_LENS identity;
    edit_lens_init(&identity);
    // Compared byte for byte with a newly initialised lens, so the whole correction must be back
    // at its start and not only the vignetting set above.
    EXPECT_EQ(memcmp(&after->lens, &identity, sizeof identity), 0);
    EXPECT_STREQ(after->lens_profile, "");
    EXPECT_EQ(text(w(LENS_LABEL)), "Profile: none matched this lens");
    pick(g, ui_adjust_lens_combo(), 0);
    EXPECT_EQ(ui_develop_edit()->lens_auto, 0);
    EXPECT_EQ(text(w(LENS_LABEL)), "Profile: none");
}

TEST_F(AdjustRows, ASavedLensIsListedAndChoosingItPutsItsCorrection)
{
    TEST_DNG d;
    // The lens name and the focal length recorded here are what the saved profile must carry; the
    // values are checked after the saving.
    d.lens = "Zoomy 24-70";
    d.focal[0] = 35;
    open(dng("p.dng", 96, 64, d));
    EDIT_PARAMS e = *ui_develop_edit();
    // Gives the photograph a correction to save, so the profile can be told from an empty one.
    e.distortion = 40;
    ui_develop_change(app, &e, 0);

    /* an empty name and a name that is a path do nothing */
    ui_adjust_on_action(w(SAVE_LENS), app);
    // Two is the number of fixed items, no profile and automatic, so nothing has been added.
    EXPECT_EQ(items(g, ui_adjust_lens_combo()).size(), 2u);
    EXPECT_STREQ(app->status, "");
    q_gui_textarea_set_text(g, w(LENS_NAME), "../outside");
    ui_adjust_on_action(w(SAVE_LENS), app);
    EXPECT_EQ(items(g, ui_adjust_lens_combo()).size(), 2u);
    EXPECT_STREQ(q_gui_textarea_get_text(g, w(LENS_NAME)), "../outside") << "the field keeps what was typed";
    EXPECT_FALSE(std::filesystem::exists(dir + "/../outside.velt-lens"));

    q_gui_textarea_set_text(g, w(LENS_NAME), "Zoomy at 35");
    ui_adjust_on_action(w(SAVE_LENS), app);
    EXPECT_STREQ(app->status, "lens profile saved");
    // The field is emptied only after a saving that worked; after the refused name above it kept
    // its text.
    EXPECT_STREQ(q_gui_textarea_get_text(g, w(LENS_NAME)), "");
    EXPECT_EQ(items(g, ui_adjust_lens_combo()),
              (std::vector<std::string>{"Lens: no profile", "Lens: match automatically", "Zoomy at 35"}));
    LENS_PROFILE saved;
    // Read back from disk, so it is the file that is checked and not what the panel remembers.
    ASSERT_EQ(lens_profile_load("Zoomy at 35", &saved), LENS_PROFILE_OK);
    EXPECT_STREQ(saved.lens, "Zoomy 24-70");
    EXPECT_STREQ(saved.camera, "Test Body");
    // The profile covers a tenth to either side of the photograph's focal length: 35 x 0.9 = 31.5
    // and 35 x 1.1 = 38.5.
    EXPECT_NEAR(saved.focal_min, 31.5f, 1e-4);
    EXPECT_NEAR(saved.focal_max, 38.5f, 1e-4);
    EDIT_LENS identity;
    edit_lens_init(&identity);
    EXPECT_NE(memcmp(&saved.correction, &identity, sizeof identity), 0) << "the Distortion slider went into the profile";

    /* chosen on a photograph with no lens correction */
    e = *ui_develop_edit();
    // With the slider back at 0, a correction found after the pick can only have come from the
    // profile.
    e.distortion = 0;
    ui_develop_change(app, &e, 0);
    pick(g, ui_adjust_lens_combo(), 2);
    const EDIT_PARAMS *after = ui_develop_edit();
    EXPECT_EQ(after->lens_auto, 0);
    EXPECT_STREQ(after->lens_profile, "Zoomy at 35");
    // The profile's correction is taken over unchanged, byte for byte.
    EXPECT_EQ(memcmp(&after->lens, &saved.correction, sizeof saved.correction), 0);
    EXPECT_EQ(text(w(LENS_LABEL)), "Profile: Zoomy at 35");
    ui_adjust_refresh(app);
    EXPECT_EQ(selected_text(g, ui_adjust_lens_combo()), "Zoomy at 35");

    /* a profile gone from disk leaves the edit as it was */
    ASSERT_EQ(lens_profile_delete("Zoomy at 35"), LENS_PROFILE_OK);
    // The menu has not been refilled since the deletion, so item 2 still names the lost profile.
    // Its handler runs, cannot load it and hands over no edit.
    _ui_adjust_set_apply_hook(capture);
    pick(g, ui_adjust_lens_combo(), 2);
    EXPECT_TRUE(calls.empty());
}

/* Saving a lens refills the menu; it still shows what the edit holds:
 * matching automatically, a saved profile, or none. */
TEST_F(AdjustRows, SavingALensLeavesTheMenuOnWhatTheEditHolds)
{
    TEST_DNG d;
    d.lens = "Zoomy 24-70";
    d.focal[0] = 35;
    open(dng("p.dng", 96, 64, d));
    // This first saving puts "Zoomy wide" into the menu, for the second case to choose.
    q_gui_textarea_set_text(g, w(LENS_NAME), "Zoomy wide");
    ui_adjust_on_action(w(SAVE_LENS), app);
    ASSERT_STREQ(app->status, "lens profile saved");
    // Each case shows one item and then saves a profile under another name. The menu must not jump
    // to the profile just saved.
    const struct {
        const char *saved, *shown;
    } cases[] = {
        {"Zoomy at 35", "Lens: match automatically"},
        {"Zoomy tele", "Zoomy wide"},
        {"Zoomy at 50", "Lens: no profile"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.saved);
        const std::vector<std::string> listed = items(g, ui_adjust_lens_combo());
        // Looked up by text in each case, because every saving adds an item and the indexes may
        // move.
        const auto at = std::find(listed.begin(), listed.end(), std::string(c.shown));
        ASSERT_NE(at, listed.end());
        pick(g, ui_adjust_lens_combo(), (int)(at - listed.begin()));
        ASSERT_EQ(selected_text(g, ui_adjust_lens_combo()), c.shown);
        q_gui_textarea_set_text(g, w(LENS_NAME), c.saved);
        ui_adjust_on_action(w(SAVE_LENS), app);
        ASSERT_STREQ(app->status, "lens profile saved");
        // Checked twice: right after the saving, when the menu has been refilled, and again after
        // a refresh that sets it from the edit.
        EXPECT_EQ(selected_text(g, ui_adjust_lens_combo()), c.shown);
        ui_adjust_refresh(app);
        EXPECT_EQ(selected_text(g, ui_adjust_lens_combo()), c.shown) << "as the edit holds it";
    }
}

TEST_F(AdjustRows, MatchingAutomaticallyFindsASavedProfileForTheLens)
{
    LENS_PROFILE p;
    lens_profile_init(&p);
    snprintf(p.name, sizeof p.name, "%s", "Test fifty");
    // This is the lens name the generated DNG carries unless a test sets another, so the automatic
    // match finds this profile. The camera is left unset.
    snprintf(p.lens, sizeof p.lens, "%s", "Test Lens 50mm");
    p.correction.vignetting[0] = 0.3f;
    ASSERT_EQ(lens_profile_save(&p), LENS_PROFILE_OK);
    open(dng("p.dng"));
    /* the develop action does what picking the item does */
    int action = -1;
    // The action's number is looked up by its id, so the test does not depend on the order of the
    // table. Entries without an id are skipped, and -1 is left if none fits.
    for (int i = 0; i < SHORTCUT_ACTIONS; i++)
        if (shortcut_action_id(i) && strcmp(shortcut_action_id(i), "lens-auto") == 0) action = i;
    ASSERT_GE(action, 0);
    ASSERT_EQ(ui_adjust_run_action(app, action), 1);
    const EDIT_PARAMS *after = ui_develop_edit();
    EXPECT_EQ(after->lens_auto, 1);
    EXPECT_STREQ(after->lens_profile, "Test fifty");
    EXPECT_FLOAT_EQ(after->lens.vignetting[0], 0.3f);
    EXPECT_EQ(text(w(LENS_LABEL)), "Profile: Test fifty");
    EXPECT_EQ(selected_text(g, ui_adjust_lens_combo()), "Lens: match automatically");
    // The same action works as a switch: the second run turns the matching off and takes the
    // profile's name and its correction away with it.
    ASSERT_EQ(ui_adjust_run_action(app, action), 1);
    EXPECT_EQ(ui_develop_edit()->lens_auto, 0);
    EXPECT_STREQ(ui_develop_edit()->lens_profile, "");
    EXPECT_FLOAT_EQ(ui_develop_edit()->lens.vignetting[0], 0.0f);
    EXPECT_EQ(text(w(LENS_LABEL)), "Profile: none");
    ASSERT_EQ(lens_profile_delete("Test fifty"), LENS_PROFILE_OK);
}

// ---- denoise model ----

TEST_F(AdjustRows, TheDenoiseMenuMarksExportModelsAndItsRowIsOffWithoutAModel)
{
    // The expected items are built from the model store in its own order, keeping the denoise
    // models only, so the test follows the store when models are added.
    std::vector<std::string> want = {"Model noise reduction: off"};
    for (int i = 0; i < model_store_count(); i++) {
        const MODEL_INFO *row = model_store_at(i);
        if (row->kind == MODEL_KIND_DENOISE)
            want.push_back(std::string("Model: ") + row->title + (model_denoise_in_preview(row->id) ? "" : " (export)"));
    }
    EXPECT_EQ(items(g, w(DENOISE)), want);
    // One title is written out as well, so that a fault shared by the menu and the loop above
    // would still show.
    EXPECT_EQ(want[1], "Model: SCUNet real noise (PSNR) (export)");
    open(dng("p.dng"));
    EXPECT_FALSE(q_gui_widget_is_enabled(g, w(STRENGTH)));
    EXPECT_FALSE(q_gui_widget_is_enabled(g, w(PREVIEW)));
    EXPECT_EQ(text(w(STRENGTH_LABEL)), "Model strength 100%");
    // The handler is called directly, past the disabled button, and must still refuse by itself.
    ui_adjust_on_action(w(PREVIEW), app);
    EXPECT_STREQ(app->status, "choose a model first");
}

TEST_F(AdjustRows, ChoosingADenoiseModelTakesItsStrengthOnceAndNamesWhereItRuns)
{
    open(dng("p.dng"));
    const MODEL_INFO *scunet = model_store_find("scunet-real-psnr");
    ASSERT_NE(scunet, nullptr);
    char path[4096];
    ASSERT_EQ(model_store_file_path(scunet, path, sizeof path), 0);
    // Removes any copy of the model file, so that the model counts as not fetched below.
    std::remove(path);
    /* without a runtime: said, and the menu goes back to the edit */
    _ui_adjust_set_runtime_hook([] { return 0; });
    pick(g, w(DENOISE), 1);
    _ui_adjust_set_runtime_hook(nullptr);
    EXPECT_STREQ(app->status, "this needs ONNX Runtime, which is not installed: see View > Models...");
    EXPECT_STREQ(ui_develop_edit()->denoise_model, "");
    // The pick had moved the menu to item 1; since the edit was not changed, the handler has to
    // put it back.
    EXPECT_EQ(q_gui_combobox_get_selected(g, w(DENOISE)), 0);
    use_runtime(std::string(VELT_FAKE_ORT_DIR) + "/fake_ort_cpu.so");
    ASSERT_EQ(model_runtime_available(), 1) << model_runtime_state();

    /* not on this computer: asked to fetch (from the mirror set), chosen
     * all the same */
    snprintf(app->settings.models_source, sizeof app->settings.models_source, "%s", "https://mirror.example/m");
    pick(g, w(DENOISE), 1);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].first, "Fetch SCUNet real noise (PSNR)?");
    EXPECT_EQ(asked[0].label, "Fetch");
    char second[512];
    snprintf(second, sizeof second,
             "This noise reduction runs a model that is not on this computer yet: %.0f MB, licence Apache-2.0, from "
             "https://mirror.example/m.",
             (double)(scunet->size + scunet->data_size) / (1 << 20));
    EXPECT_EQ(asked[0].second, second);
    /* an address longer than the question gives it ends in "..." there */
    std::string mirror = "https://mirror.example/";
    while (mirror.size() < 300) mirror += "a-long-folder/";
    snprintf(app->settings.models_source, sizeof app->settings.models_source, "%s", mirror.c_str());
    pick(g, w(DENOISE), 1);
    ASSERT_EQ(asked.size(), 2u);
    // The address is 303 characters long: 23 to start with and 20 times 14 added. It is cut to 197
    // characters plus "...", 200 in all, and the fourth dot ends the sentence.
    EXPECT_EQ(asked[1].second.substr(asked[1].second.find(" from ")), " from " + mirror.substr(0, 197) + "....");
    // Takes the second question off again, so the later check that no new one came can compare
    // with 1.
    asked.pop_back();
    snprintf(app->settings.models_source, sizeof app->settings.models_source, "%s", "https://mirror.example/m");
    EXPECT_STREQ(ui_develop_edit()->denoise_model, "scunet-real-psnr");
    // The edit stores what is kept, not the strength: a strength of 60 is held as 40.
    EXPECT_FLOAT_EQ(ui_develop_edit()->denoise_keep, 100 - model_denoise_strength("scunet-real-psnr"));
    EXPECT_EQ(text(w(STRENGTH_LABEL)), "Model strength 60%");
    EXPECT_TRUE(q_gui_widget_is_enabled(g, w(STRENGTH)));

    /* a changed strength survives choosing the same model again */
    slide(g, w(STRENGTH), 75);
    // The slider gives the strength, so 75 is stored as 100 - 75 = 25.
    EXPECT_FLOAT_EQ(ui_develop_edit()->denoise_keep, 25);
    EXPECT_EQ(text(w(STRENGTH_LABEL)), "Model strength 75%");
    // A file of the expected length counts as fetched here, whatever it contains. That length is
    // member_size when the entry names a member, and size otherwise.
    file_of_size(path, scunet->member ? scunet->member_size : scunet->size);
    // Starts out empty and is filled only for a model with a separate data file; the clean-up at
    // the end uses this to know whether there is one to remove.
    char data[4096] = "";
    if (scunet->data_file) {
        ASSERT_EQ(model_store_path(scunet->data_file, data, sizeof data), 0);
        file_of_size(data, scunet->data_size);
    }
    ASSERT_EQ(model_store_is_fetched(scunet), 1);
    pick(g, w(DENOISE), 1);
    EXPECT_EQ(asked.size(), 1u) << "fetched now: no question";
    EXPECT_STREQ(app->status, "this model is applied on export; Preview shows it on a piece");
    // Still the 25 from the slider: the model's own strength, which would be 40 here, is taken
    // only when the model changes.
    EXPECT_FLOAT_EQ(ui_develop_edit()->denoise_keep, 25);
    EXPECT_TRUE(q_gui_widget_is_enabled(g, w(PREVIEW)));
    ui_adjust_on_action(w(PREVIEW), app);
    EXPECT_STREQ(app->status, "the preview could not be started") << "no job pools in this test";

    pick(g, w(DENOISE), 0);
    EXPECT_STREQ(ui_develop_edit()->denoise_model, "");
    EXPECT_FALSE(q_gui_widget_is_enabled(g, w(STRENGTH)));
    EXPECT_FALSE(q_gui_widget_is_enabled(g, w(PREVIEW)));
    std::remove(path);
    if (data[0]) std::remove(data);
    // The fake library must not stay loaded for the tests that follow in the same process.
    use_runtime("");
}

// ---- the Info section ----

namespace {

// A picture that records nothing: every number 0, every text empty. The pointer deletes the struct
// alone, so the tests fill in plain fields and give it no buffers to own.
std::unique_ptr<RAW_IMAGE> blank_raw()
{
    std::unique_ptr<RAW_IMAGE> r(new RAW_IMAGE());
    memset(r.get(), 0, sizeof *r);
    return r;
}

// The function writes into a buffer of fixed size given by the caller; the text is returned as a
// copy, which can be compared directly.
std::string line(const RAW_IMAGE *raw, const PHOTO_META *meta, int n)
{
    char out[ADJUST_INFO_LINE_SIZE];
    ui_adjust_info_line(raw, meta, n, out);
    return out;
}

} // namespace

TEST(AdjustInfoLines, EachLineSaysWhatTheFileHoldsOrNothing)
{
    auto r = blank_raw();
    for (int n = 0; n < 13; n++) {
        if (n == 3) continue;
        EXPECT_EQ(line(r.get(), nullptr, n), "") << "line " << n << " with nothing to say";
    }
    EXPECT_EQ(line(r.get(), nullptr, 3), "lens not recorded");
    EXPECT_EQ(line(r.get(), nullptr, 13), "colour from the decoder, which does not list this body");
    EXPECT_EQ(line(nullptr, nullptr, 0), "");

    // Times under a second are shown as a fraction, and from one second on with one decimal.
    // Without a shutter time the whole line is empty, although aperture and ISO are known.
    const struct {
        float shutter, aperture, iso;
        const char *text;
    } exposures[] = {
        {1.0f / 250, 8, 200, "1/250 s  f/8.0  ISO 200"},
        {2.5f, 8, 200, "2.5 s  f/8.0  ISO 200"},
        {1.0f, 2.8f, 100, "1.0 s  f/2.8  ISO 100"},
        {0, 8, 200, ""},
    };
    for (const auto &c : exposures) {
        r->shutter = c.shutter;
        r->aperture = c.aperture;
        r->iso = c.iso;
        EXPECT_EQ(line(r.get(), nullptr, 5), c.text) << c.shutter;
    }

    // A code without a wording leaves its part out, and the comma comes only between two parts: 0
    // and 2 give "centre weighted" alone, 9 and 7 give nothing.
    const struct {
        int program, metering;
        const char *text;
    } modes[] = {
        {3, 5, "aperture priority, pattern"}, {0, 2, "centre weighted"}, {9, 7, ""},
        {1, 0, "manual"},                     {8, 6, "landscape, partial"},
    };
    for (const auto &c : modes) {
        r->exposure_program = c.program;
        r->metering_mode = c.metering;
        EXPECT_EQ(line(r.get(), nullptr, 7), c.text) << c.program << " " << c.metering;
    }

    r->has_gps = 1;
    r->latitude = -33.856784;
    r->longitude = 151.215297;
    r->altitude = 39.6;
    // The sign becomes the letter and the degrees are rounded to five places: -33.856784 is
    // 33.85678 S. The altitude is rounded to whole metres, 39.6 to 40; below sea level it keeps
    // its minus, as the next position shows.
    EXPECT_EQ(line(r.get(), nullptr, 10), "position 33.85678 S, 151.21530 E, 40 m");
    r->latitude = 48.858222;
    r->longitude = -2.2945;
    r->altitude = -3;
    EXPECT_EQ(line(r.get(), nullptr, 10), "position 48.85822 N, 2.29450 W, -3 m");

    snprintf(r->profile_name, sizeof r->profile_name, "%s", "Canon PowerShot S40");
    // A named profile is shown before the question of whether the decoder knows the body comes up;
    // that follows once the name is emptied.
    EXPECT_EQ(line(r.get(), nullptr, 13), "colour profile Canon PowerShot S40");
    r->profile_name[0] = 0;
    r->camera_known = 1;
    EXPECT_EQ(line(r.get(), nullptr, 13), "colour from the decoder");
    /* the decoder's list is told of what the decoder reads alone: a body
     * it lacks, in a RAW or a file of a name it does not know; never of a
     * JPEG, a TIFF or a FITS frame, whose bodies it is not asked about */
    const struct {
        const char *path;
        uint32_t developed;
        const char *text;
    } kinds[] = {
        {"/p/IMG_0001.CR2", 0, "colour from the decoder, which does not list this body"},
        {"/p/IMG_0001.XYZ", 0, "colour from the decoder, which does not list this body"},
        {"/p/IMG_0001.JPG", 1, "colour from the decoder"},
        {"/p/scan.tif", 1, "colour from the decoder"},
        {"/p/M31.fits", 0, "colour from the decoder"},
        {"/p/logo.png", 1, "colour from the decoder"},
    };
    // Back to unknown after the check above, or every case would read as a listed body and the
    // table would prove nothing.
    r->camera_known = 0;
    for (const auto &k : kinds) {
        snprintf(r->path, sizeof r->path, "%s", k.path);
        r->developed = k.developed;
        EXPECT_EQ(line(r.get(), nullptr, 13), k.text) << k.path;
    }
    r->path[0] = 0;
    r->developed = 0;

    /* the camera's time, and what it said once the user set another */
    int64_t camera = 0;
    ASSERT_EQ(meta_time_parse_local("2021-06-01 10:00", &camera), 0);
    r->capture_time = camera;
    PHOTO_META meta;
    meta_clear(&meta);
    EXPECT_EQ(line(r.get(), &meta, 6), "2021-06-01 10:00:00");
    // The user's time is 7200 seconds later, 12:00. The line then shows the camera's 10:00 with
    // its prefix, not the time that was set.
    meta_set_capture_time(&meta, camera, camera + 7200);
    EXPECT_EQ(line(r.get(), &meta, 6), "camera said 2021-06-01 10:00:00");
}

TEST_F(AdjustRows, TheInfoSectionShowsTheFileAndStoresWhatIsTyped)
{
    TEST_DNG d;
    d.date_time = "2021:06:01 10:00:00";
    // Exposure and f-number are written as numerator and denominator: 1 / 250 s and 8 / 1.
    d.exposure[0] = 1;
    d.exposure[1] = 250;
    d.fnumber[0] = 8;
    d.fnumber[1] = 1;
    d.iso = 200;
    d.artist = "Ann Example";
    open(dng("info.dng", 96, 64, d));
    ASSERT_TRUE(ui_adjust_open_only(app, 9)); /* Info */
    const int taken = ui_adjust_taken_field();
    EXPECT_EQ(text(ui_adjust_info_label(0)), "info.dng");
    EXPECT_EQ(text(ui_adjust_info_label(1)), "96x64");
    EXPECT_EQ(text(ui_adjust_info_label(2)), "Veltrano Test Body");
    EXPECT_EQ(text(ui_adjust_info_label(3)), "Test Lens 50mm");
    EXPECT_EQ(text(ui_adjust_info_label(4)), "50 mm");
    EXPECT_EQ(text(ui_adjust_info_label(5)), "1/250 s  f/8.0  ISO 200");
    EXPECT_EQ(text(ui_adjust_info_label(6)), "2021-06-01 10:00:00");
    // The modes, the firmware and the body's number are not set above; they are what the generated
    // DNG carries by itself.
    EXPECT_EQ(text(ui_adjust_info_label(7)), "aperture priority, pattern");
    EXPECT_EQ(text(ui_adjust_info_label(8)), "firmware dng_writer");
    EXPECT_EQ(text(ui_adjust_info_label(9)), "body SN-0001");
    EXPECT_EQ(text(ui_adjust_info_label(11)), "artist Ann Example");
    EXPECT_STREQ(q_gui_textarea_get_text(g, taken), "2021-06-01 10:00:00");
    int64_t camera = 0, corrected = 0;
    // The parser also takes a time without seconds, so this equals the camera's 10:00:00.
    ASSERT_EQ(meta_time_parse_local("2021-06-01 10:00", &camera), 0);
    ASSERT_EQ(meta_time_parse_local("2021-06-01 12:00", &corrected), 0);

    /* a corrected time is stored; the camera's stays beside it */
    q_gui_textarea_set_text(g, taken, "2021-06-01 12:00");
    // This call is what stores typed text. Setting the field changes only the widget, and
    // ui_adjust_refresh would load the old value over it.
    ui_adjust_refresh_lists(app);
    ASSERT_NE(ui_develop_meta(), nullptr);
    EXPECT_EQ(ui_develop_meta()->captured, corrected);
    EXPECT_EQ(ui_develop_meta()->captured_camera, camera);
    EXPECT_EQ(text(ui_adjust_info_label(6)), "camera said 2021-06-01 10:00:00");
    EXPECT_TRUE(ui_develop_dirty()) << "the sidecar is to be written";

    /* a text that is no time is kept in the field and not stored */
    q_gui_textarea_set_text(g, taken, "yesterday");
    ui_adjust_refresh_lists(app);
    // Still the 12:00 stored before: a text that cannot be read neither replaces nor clears the
    // time.
    EXPECT_EQ(ui_develop_meta()->captured, corrected);
    EXPECT_STREQ(q_gui_textarea_get_text(g, taken), "yesterday");

    /* emptied: back to the camera's time */
    q_gui_textarea_set_text(g, taken, "");
    ui_adjust_refresh_lists(app);
    EXPECT_EQ(ui_develop_meta()->captured, 0);
    EXPECT_EQ(text(ui_adjust_info_label(6)), "2021-06-01 10:00:00");

    /* keywords split on commas and semicolons, shown joined again */
    q_gui_textarea_set_text(g, ui_adjust_keywords_field(), "a, b;c");
    q_gui_textarea_set_text(g, ui_adjust_meta_field(0), "Harbour at dawn");
    // One call stores both fields, the keywords and the title.
    ui_adjust_refresh_lists(app);
    ASSERT_EQ(ui_develop_meta()->keyword_count, 3);
    EXPECT_STREQ(ui_develop_meta()->keywords[2], "c");
    EXPECT_STREQ(ui_develop_meta()->title, "Harbour at dawn");
    q_gui_textarea_set_text(g, ui_adjust_keywords_field(), "");
    // Loads the fields from the record without storing the emptied one first, so the three
    // keywords come back, joined by commas.
    ui_adjust_load_metadata(app);
    EXPECT_STREQ(q_gui_textarea_get_text(g, ui_adjust_keywords_field()), "a, b, c");
}

/* The Info section's time and the taken field are the camera's clock,
 * whatever the computer's zone: 02:30 of the night the zone's clocks skip
 * from 02:00 to 03:00 reads 02:30 in Central Europe (east of UTC) and in
 * New York (west), on their own nights of change. */
TEST_F(AdjustRows, TheInfoSectionShowsTheCamerasClockInEveryZone)
{
    // In these zone strings the number counts hours west of UTC, so CET-1 lies one hour east and
    // EST5 five hours west. M3.5.0 is the last Sunday in March and M3.2.0 the second, the two
    // nights used here.
    const struct {
        const char *tz, *name, *exif, *shown;
    } zones[] = {
        {"CET-1CEST,M3.5.0,M10.5.0/3", "berlin.dng", "2024:03:31 02:30:00", "2024-03-31 02:30:00"},
        {"EST5EDT,M3.2.0,M11.1.0", "new-york.dng", "2024:03:10 02:30:00", "2024-03-10 02:30:00"},
    };
    for (const auto &z : zones) {
        SCOPED_TRACE(z.tz);
        // Set before the photograph is opened, so reading its time and showing it both happen in
        // this zone.
        ScopedTimeZone tz(z.tz);
        TEST_DNG d;
        d.date_time = z.exif;
        open(dng(z.name, 96, 64, d));
        ASSERT_TRUE(ui_adjust_open_only(app, 9)); /* Info */
        EXPECT_EQ(text(ui_adjust_info_label(6)), z.shown);
        EXPECT_STREQ(q_gui_textarea_get_text(g, ui_adjust_taken_field()), z.shown);
    }
}

TEST_F(AdjustRows, ARefreshLeavesTheFieldBeingTypedInAlone)
{
    open(dng("p.dng"));
    ui_adjust_open_only(app, 9);
    const int taken = ui_adjust_taken_field(), title = ui_adjust_meta_field(0);
    // The focus is what protects the field: the title below is set in the same way but without the
    // focus, and loses its text.
    q_gui_set_focus(g, taken);
    q_gui_textarea_set_text(g, taken, "2021-06-0");
    q_gui_textarea_set_text(g, title, "typed, not stored");
    ui_adjust_refresh(app); /* as after every render result */
    EXPECT_STREQ(q_gui_textarea_get_text(g, taken), "2021-06-0") << "half typed, kept";
    EXPECT_STREQ(q_gui_textarea_get_text(g, title), "") << "the other fields follow the photograph";

    /* another photograph: its own time, even in the focused field */
    TEST_DNG d;
    d.date_time = "2020:01:02 03:04:05";
    // The half-typed time belonged to the photograph before, so it gives way to the new one's
    // time.
    open(dng("q.dng", 96, 64, d));
    EXPECT_STREQ(q_gui_textarea_get_text(g, taken), "2020-01-02 03:04:05");
    q_gui_set_focus(g, -1);
}

TEST_F(AdjustRows, KeywordsTypedAreCompletedFromTheCatalog)
{
    const std::string db = dir + "/catalog.db";
    CATALOG *cat = catalog_open(db.c_str(), nullptr);
    ASSERT_NE(cat, nullptr);
    CATALOG_ENTRY entry = {};
    // The order matters: the entry needs its folder's id before it is put, and the keywords are
    // then stored under the id read from the entry after the put.
    ASSERT_EQ(catalog_folder_id(cat, dir.c_str(), &entry.folder_id), CATALOG_OK);
    snprintf(entry.path, sizeof entry.path, "%s/x.dng", dir.c_str());
    snprintf(entry.name, sizeof entry.name, "x.dng");
    ASSERT_EQ(catalog_put(cat, &entry), CATALOG_OK);
    PHOTO_META meta;
    meta_clear(&meta);
    meta_keywords_set_text(&meta, "travel, Trees, sky");
    ASSERT_EQ(catalog_set_metadata(cat, entry.id, &meta), CATALOG_OK);
    app->catalog = cat;

    const int field = ui_adjust_keywords_field();
    ui_adjust_open_only(app, 9);
    q_gui_set_focus(g, field);
    // Sent as key events, one for each character, because the offers come from typing. The letter
    // is in unichar; letters all share one key code, and only space and comma get their own.
    for (char c : std::string("sky, tr")) {
        ALLEGRO_EVENT e = {};
        e.type = ALLEGRO_EVENT_KEY_CHAR;
        e.keyboard.unichar = c;
        e.keyboard.keycode = c == ' ' ? ALLEGRO_KEY_SPACE : c == ',' ? ALLEGRO_KEY_COMMA : ALLEGRO_KEY_A;
        q_gui_process_event(g, &e);
    }
    EXPECT_STREQ(q_gui_textarea_get_text(g, field), "sky, tr");
    auto *d = (Q_GUI_TEXTAREA_DATA *)q_gui_get_widget(g, field)->data;
    std::vector<std::string> offered;
    for (int i = 0; i < d->suggest_count; i++) offered.push_back(d->suggest_items[i].text);
    // Only the word after the last comma is completed, and case is ignored: "tr" finds travel and
    // Trees but not sky.
    EXPECT_EQ(offered, (std::vector<std::string>{"travel", "Trees"}));
    q_gui_set_focus(g, -1);
    // The app only borrows the catalog, so its pointer is cleared before the catalog is closed.
    app->catalog = nullptr;
    catalog_close(&cat);
}

TEST(AdjustInfoLines, RealCameraFilesShowWhatTheirMakersRecorded)
{
    /* The facts exiftool reads from the same files. A line ending in "*"
     * is compared up to it: there the decoder's reading and exiftool's part
     * (the S40's f-number from its maker note, ISO kept only in the D90's
     * maker note, the Kodak's program and the D90's firmware outside the
     * EXIF directory). */
    const struct {
        const char *file;
        std::vector<std::string> lines;
    } cases[] = {
        {"raw/canon-powershot-s40.crw",
         {"canon-powershot-s40.crw", "2312x1720", "Canon PowerShot S40", "lens not recorded", "7 mm", "1/5 s  f/*",
          "2021-03-26 21:14:52", "pattern", "", "body 1135765812", "", "", "", "colour from the decoder"}},
        {"raw/kodak-dc120.kdc",
         {"kodak-dc120.kdc", "848x976", "Kodak DC120", "lens not recorded", "37 mm", "1/275 s  f/4.0  ISO *",
          "1994-01-02 15:52:32", "*", "firmware DC120 Camera V1.3", "", "", "",
          "copyright Kodak DC120 ZOOM Digital Camera K", "colour from the decoder"}},
        {"jpeg/nikon-d90.jpg",
         {"nikon-d90.jpg", "4288x2848", "NIKON D90", "lens not recorded", "50 mm",
          "1/125 s  f/1.8  ISO *", "2021-06-25 10:32:57", "shutter priority, pattern", "*", "", "", "", "",
          "colour from the decoder"}},
    };
    // This test has no fixture to start Allegro, so it does so itself before it opens pictures.
    ASSERT_TRUE(al_init() && al_init_image_addon());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        /* opened as the develop view opens a photograph */
        PIPE_IMAGE *base = nullptr;
        char error[256];
        RAW_IMAGE *raw = img_open_preview((std::string(VELT_SHARED_DATA_DIR) + "/" + c.file).c_str(), &base, error,
                                          sizeof error);
        ASSERT_NE(raw, nullptr) << error;
        // The loop below indexes the expected lines without a check, so their number has to match
        // first.
        ASSERT_EQ(c.lines.size(), (size_t)ADJUST_INFO_LINES);
        for (int n = 0; n < ADJUST_INFO_LINES; n++) {
            const std::string shown = line(raw, nullptr, n), &want = c.lines[(size_t)n];
            if (!want.empty() && want.back() == '*')
                EXPECT_EQ(shown.substr(0, want.size() - 1), want.substr(0, want.size() - 1)) << "line " << n;
            else
                EXPECT_EQ(shown, want) << "line " << n;
        }
        // Opening hands over both the preview and the picture's record, and each has to be freed
        // for every file.
        pipe_image_free(&base);
        raw_image_free(&raw);
    }
}
