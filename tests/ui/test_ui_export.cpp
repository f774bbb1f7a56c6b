/* The Export dialog without a display: the Encoding lists of each format,
 * what reading the widgets stores, presets saved, loaded and deleted
 * through their files, the export's own watermarks, the caption, and
 * where the folder choosers open. */
#include "export_fixture.h"

#include "output/output.h"
#include "platform/platform.h"

namespace {

/* Each test starts from the dialog as a fresh start builds it: what a
 * test picks or loads (a preset's sizes, the encodings kept per format)
 * stays in a dialog for the rest of the program. */
class ExportDialog : public ExportFixture {
protected:
    // Builds on the base fixture in a fixed order: base set-up first, then the old dialog
    // forgotten, then a new one built. A failed build is a fatal failure here, so the test's body
    // does not run on a half-made dialog.
    void SetUp() override
    {
        ExportFixture::SetUp();
        // A skip in the base's SetUp returns only from that function, so it has to be looked for
        // here before the dialog is touched.
        if (IsSkipped()) return;
        _ui_export_forget();
        ASSERT_EQ(ui_export_build(app), 0);
    }
};

} // namespace

// The two encoding lists are shared by the formats and refilled at each format change. The test
// leaves a different choice in JPEG, PNG and TIFF, then goes round again to see each one come
// back.
TEST_F(ExportDialog, EachFormatKeepsItsEncodingChoicesAcrossAFormatChange)
{
    /* JPEG 4:4:4 progressive, to PNG and back */
    pick(w("encoding1"), 2);
    pick(w("encoding2"), 2);
    pick(w("format"), EXPORT_FORMAT_PNG);
    // Ten entries, one for each level from 0 to 9, so an entry's index is the level itself. That
    // is why entry 9, picked below, reads back as png_level 9.
    EXPECT_EQ(q_gui_combobox_get_count(gui(), w("encoding1")), 10);
    const char *levels[] = {"Compression 0 (none)", "Compression 1", "Compression 5", "Compression 6 (usual)",
                            "Compression 9 (smallest)"};
    const int at[] = {0, 1, 5, 6, 9};
    for (int i = 0; i < 5; i++) EXPECT_EQ(item(w("encoding1"), at[i]), levels[i]);
    // PNG shows its own usual level, 6, and not the 2 just picked for JPEG in the same widget.
    EXPECT_EQ(q_gui_combobox_get_selected(gui(), w("encoding1")), 6);
    EXPECT_FALSE(q_gui_widget_is_visible(gui(), w("encoding2")));
    // 9 differs from the 6 PNG starts on, so finding 9 later proves that the choice was kept and
    // not merely set afresh.
    pick(w("encoding1"), 9);

    pick(w("format"), EXPORT_FORMAT_TIFF);
    EXPECT_EQ(item(w("encoding1"), 1), "No compression");
    pick(w("encoding1"), 1);
    pick(w("encoding2"), 1);

    pick(w("format"), EXPORT_FORMAT_JPEG);
    EXPECT_EQ(item(w("encoding1"), 2), "Colour 4:4:4 (full)");
    EXPECT_EQ(q_gui_combobox_get_selected(gui(), w("encoding1")), 2);
    EXPECT_EQ(item(w("encoding2"), 2), "Progressive");
    EXPECT_EQ(q_gui_combobox_get_selected(gui(), w("encoding2")), 2);
    pick(w("format"), EXPORT_FORMAT_PNG);
    EXPECT_EQ(q_gui_combobox_get_selected(gui(), w("encoding1")), 9);
    pick(w("format"), EXPORT_FORMAT_TIFF);
    EXPECT_EQ(q_gui_combobox_get_selected(gui(), w("encoding1")), 1);
    EXPECT_EQ(q_gui_combobox_get_selected(gui(), w("encoding2")), 1);

    pick(w("format"), EXPORT_FORMAT_WEBP);
    // A format without choices still has one entry, which explains itself, and the list is
    // disabled rather than left empty.
    EXPECT_EQ(q_gui_combobox_get_count(gui(), w("encoding1")), 1);
    EXPECT_EQ(item(w("encoding1"), 0), "Nothing to set for this format");
    EXPECT_FALSE(q_gui_widget_is_enabled(gui(), w("encoding1")));

    EXPORT_SETTINGS s;
    pick(w("format"), EXPORT_FORMAT_TIFF);
    // Read with TIFF on show, yet the JPEG and PNG fields must also hold what was picked for them:
    // the settings carry the choices of formats not on screen.
    ui_export_read_settings(app, &s);
    EXPECT_EQ(s.format, (uint32_t)EXPORT_FORMAT_TIFF);
    // TIFF's fields do not follow the index as the others do: entry 1 of each list is stored as 0.
    EXPECT_EQ(s.tiff_deflate, 0);
    EXPECT_EQ(s.tiff_predictor, 0);
    EXPECT_EQ(s.jpeg_chroma, 2u);
    EXPECT_EQ(s.jpeg_coding, 2u);
    EXPECT_EQ(s.png_level, 9u);
    pick(w("format"), EXPORT_FORMAT_JPEG);
}

TEST_F(ExportDialog, ReadingTheWidgetsStoresWhatTheySayAndFallsBackOnNonsense)
{
    // The depth is picked before the format, so that the change to JPEG has a chance to disturb
    // it.
    pick(w("bits"), 1);
    pick(w("format"), EXPORT_FORMAT_JPEG);
    EXPORT_SETTINGS s;
    ui_export_read_settings(app, &s);
    EXPECT_EQ(s.bit_depth, 16) << "16 stays chosen whatever the format";
    EXPECT_EQ(item(w("bits"), q_gui_combobox_get_selected(gui(), w("bits"))), "16");

    // The size field serves two settings: modes 0 and 1 put its number in long_edge, mode 2 in
    // percent, and the other one keeps its fallback, 2048 or 100. Leading digits count, so
    // "1600px" gives 1600, while "0", "abc" and an empty field give the fallback. The same
    // settings record is reused, so the 2048 expected after the 1600 row shows that the fallback
    // does not come from the previous reading.
    const struct {
        int mode;
        const char *typed;
        int32_t long_edge, percent;
    } cases[] = {
        {1, "0", 2048, 100},     {1, "abc", 2048, 100}, {1, "1600px", 1600, 100}, {2, "0", 2048, 100},
        {2, "abc", 2048, 100},   {2, "50", 2048, 50},   {0, "1200", 1200, 100},   {1, "", 2048, 100},
    };
    for (const auto &c : cases) {
        pick(w("resize"), c.mode);
        type(w("size"), c.typed);
        ui_export_read_settings(app, &s);
        EXPECT_EQ(s.resize, (uint32_t)c.mode) << c.typed;
        EXPECT_EQ(s.long_edge, c.long_edge) << c.mode << " " << c.typed;
        EXPECT_EQ(s.percent, c.percent) << c.mode << " " << c.typed;
    }

    type(w("folder"), "/out");
    type(w("pattern"), "{dateiso}_{name}");
    pick(w("exists"), 1);
    tick(w("ask"), 1);
    tick(w("all"), 1);
    tick(w("leave"), 1);
    pick(w("colours"), 1);
    pick(w("sharpen"), 3);
    pick(w("amount"), 2);
    q_gui_slider_set_value(gui(), w("quality"), 77);
    ui_export_read_settings(app, &s);
    EXPECT_STREQ(s.folder, "/out");
    EXPECT_STREQ(s.name_pattern, "{dateiso}_{name}");
    EXPECT_EQ(s.overwrite, 1);
    EXPECT_EQ(s.ask_folder, 1);
    EXPECT_EQ(s.all_shown, 1);
    EXPECT_EQ(s.skip_own_marks, 1);
    EXPECT_EQ(s.gamut, 1u);
    EXPECT_EQ(s.sharpen_for, 3u);
    EXPECT_EQ(s.sharpen_amount, 2);
    EXPECT_EQ(s.quality, 77);
    // The hint is checked apart from the text: the field still holds "/out", and the hint follows
    // the "ask" box alone.
    EXPECT_EQ(placeholder(w("folder")), "photograph's folder");
    tick(w("ask"), 0);
    EXPECT_EQ(placeholder(w("folder")), "beside the original");
}

TEST_F(ExportDialog, PresetsAreSavedLoadedAndDeletedByName)
{
    char path[OUTPUT_PRESET_PATH_SIZE];
    ASSERT_EQ(output_preset_path("Web", path), 0);
    // A file left by an earlier run would make the checks for a missing file fail, so it goes
    // first.
    std::remove(path);

    // Without a name, saving and deleting both stop at the same message, and no file appears.
    type(w("name"), "");
    click(w("save"));
    EXPECT_STREQ(_ui_export_status(), "give the preset a name first");
    click(w("delete"));
    EXPECT_STREQ(_ui_export_status(), "give the preset a name first");
    EXPECT_FALSE(test_exists(path));

    pick(w("format"), EXPORT_FORMAT_PNG);
    pick(w("resize"), 1);
    type(w("size"), "1600");
    type(w("folder"), "/exports/web");
    tick(w("ask"), 1);
    type(w("name"), "Web");
    click(w("save"));
    EXPECT_STREQ(_ui_export_status(), "preset saved. Its key is set in View > Shortcuts");
    ASSERT_TRUE(test_exists(path));
    EXPORT_SETTINGS saved;
    // Loaded through the output module and not through the dialog, so this checks what reached the
    // file rather than what the widgets still show.
    ASSERT_EQ(output_preset_load("Web", &saved), 0);
    EXPECT_EQ(saved.format, (uint32_t)EXPORT_FORMAT_PNG);
    EXPECT_EQ(saved.long_edge, 1600);
    EXPECT_STREQ(saved.folder, "/exports/web");
    EXPECT_EQ(saved.ask_folder, 1);
    // Entry 0 is the list's heading, so the first preset is entry 1, the index picked below to
    // load it.
    ASSERT_EQ(q_gui_combobox_get_count(gui(), w("preset")), 2);
    EXPECT_EQ(item(w("preset"), 0), "Preset...");
    EXPECT_EQ(item(w("preset"), 1), "Web");

    /* change everything back, then load it */
    pick(w("format"), EXPORT_FORMAT_JPEG);
    // Each widget is moved off the saved value, otherwise the checks after loading would pass even
    // if loading did nothing.
    pick(w("resize"), 0);
    type(w("size"), "");
    type(w("folder"), "");
    tick(w("ask"), 0);
    type(w("name"), "");
    pick(w("preset"), 1);
    EXPECT_STREQ(_ui_export_status(), "preset loaded");
    EXPECT_EQ(q_gui_combobox_get_selected(gui(), w("format")), EXPORT_FORMAT_PNG);
    // Loading has to refill the encoding list for PNG as well as select the format; the JPEG
    // entries would not have this text.
    EXPECT_EQ(item(w("encoding1"), 6), "Compression 6 (usual)");
    EXPECT_STREQ(q_gui_textarea_get_text(gui(), w("size")), "1600");
    EXPECT_STREQ(q_gui_textarea_get_text(gui(), w("folder")), "/exports/web");
    EXPECT_STREQ(q_gui_textarea_get_text(gui(), w("name")), "Web");
    EXPECT_TRUE(q_gui_checkbox_is_checked(gui(), w("ask")));
    EXPECT_EQ(placeholder(w("folder")), "photograph's folder");

    /* an empty size field now keeps the preset's long edge */
    type(w("size"), "");
    EXPORT_SETTINGS s;
    // The fallback for an empty size is now the loaded preset's 1600, where a freshly built dialog
    // gives 2048.
    ui_export_read_settings(app, &s);
    EXPECT_EQ(s.long_edge, 1600);

    /* a preset file that is not one */
    ASSERT_TRUE(test_write_file(path, "not json"));
    pick(w("preset"), 1);
    EXPECT_STREQ(_ui_export_status(), "that preset could not be read");

    // The name field still says "Web" after the failed load, and deleting goes by that name, so a
    // preset that cannot be read can still be removed.
    click(w("delete"));
    EXPECT_STREQ(_ui_export_status(), "preset deleted");
    EXPECT_FALSE(test_exists(path));
    EXPECT_EQ(q_gui_combobox_get_count(gui(), w("preset")), 1);
    // The name is still typed but its file is gone, which gives a different message from an empty
    // name.
    click(w("delete"));
    EXPECT_STREQ(_ui_export_status(), "there is no preset by that name");
}

TEST_F(ExportDialog, TheExportsOwnWatermarksKeepFourAndCountThoseSwitchedOn)
{
    EDIT_PLUGIN_SLOT slots[5];
    memset(slots, 0, sizeof slots);
    for (int i = 0; i < 5; i++) {
        snprintf(slots[i].id, sizeof slots[i].id, "mark%d", i);
        slots[i].enabled = 1;
    }
    // What is kept and what the label counts are two things. Five marks are cut to four; two marks
    // with one switched off are both kept but labelled 1; a single mark switched off is kept yet
    // labelled "None". A negative count is taken as no marks.
    const struct {
        int count;
        int off; /* index switched off, -1 none */
        int kept;
        const char *label;
    } cases[] = {
        {5, -1, 4, "4 on every photograph"},
        {2, 1, 2, "1 on every photograph"},
        {0, -1, 0, "None"},
        {-3, -1, 0, "None"},
        {1, 0, 1, "None"},
    };
    tick(w("leave"), 0); /* the suite's dialog is shared: an earlier test may have left it on */
    for (const auto &c : cases) {
        // Each row works on its own copy, so a mark switched off in one row is on again in the
        // next.
        EDIT_PLUGIN_SLOT given[5];
        memcpy(given, slots, sizeof given);
        if (c.off >= 0) given[c.off].enabled = 0;
        ui_export_set_watermarks(app, given, c.count);
        EDIT_PLUGIN_SLOT back[EXPORT_MAX_MARKS];
        int leave = -1;
        EXPECT_EQ(ui_export_get_watermarks(back, EXPORT_MAX_MARKS, &leave), c.kept) << c.count;
        EXPECT_EQ(leave, 0);
        EXPECT_EQ(label(w("marks")), c.label) << c.count;
        // The last mark kept must be the one given at that place: of five, back[3] is "mark3", so
        // the first four stay and the fifth is dropped. With none kept the index would be -1,
        // hence the condition.
        if (c.kept > 0) {
            EXPECT_STREQ(back[c.kept - 1].id, slots[c.kept - 1].id);
        }
    }
    ui_export_set_watermarks(app, slots, 3);
    // Three marks are set but there is room for two, so 2 is returned. Both pointers may be null
    // when only the number is wanted.
    EXPECT_EQ(ui_export_get_watermarks(nullptr, 2, nullptr), 2) << "no more than the room";
    tick(w("leave"), 1);
    int leave = 0;
    // With no room at all the call still reports the "leave" box.
    ui_export_get_watermarks(nullptr, 0, &leave);
    EXPECT_EQ(leave, 1);
    tick(w("leave"), 0);
    ui_export_set_watermarks(app, nullptr, 0);
}

TEST_F(ExportDialog, TheCaptionCountsThePhotographsAnExportWouldTake)
{
    grid("/photos", 5);
    tick(w("all"), 0); /* the suite's dialog is shared: an earlier test may have left it on */
    ui_export_toggle(app);
    ASSERT_TRUE(ui_export_is_open(app));
    EXPECT_EQ(caption(), "Export - 1 photograph") << "the cursor's one";
    // The first call starts the choice at entry 0 and the next two, with 1 as their third
    // argument, add entries 2 and 4, which makes three.
    ui_browser_choose(app, 0, 0, 0);
    ui_browser_choose(app, 2, 1, 0);
    ui_browser_choose(app, 4, 1, 0);
    // The caption is brought up to date by the tick, called by hand here after each change.
    ui_export_tick(app);
    EXPECT_EQ(caption(), "Export - 3 photographs");
    // With "all" ticked the five photographs in the grid count, although only three are chosen.
    tick(w("all"), 1);
    ui_export_tick(app);
    EXPECT_EQ(caption(), "Export - 5 photographs");
    tick(w("all"), 0);
    ui_browser_show_entries(nullptr, 0);
    ui_export_tick(app);
    EXPECT_EQ(caption(), "Export - 0 photographs");
    // The count belongs to the caption only; the window's own title stays plain.
    EXPECT_STREQ(q_gui_get_window(gui(), ui_export_window())->title, "Export");
    ui_export_toggle(app);
    EXPECT_FALSE(ui_export_is_open(app));
}

TEST_F(ExportDialog, ChoosersOpenInTheTypedFolderElseThePhotographsElseTheFallback)
{
    // One folder lies inside the other, so the result tells whether the typed folder or the
    // photograph's was used. The photograph's path is only a string here, since just its folder
    // has to exist.
    const std::string dir = test_make_dir("export-start");
    const std::string sub = test_make_dir("export-start/shoot");
    const std::string photo = sub + "/IMG_1.CRW";
    char buffer[1024];
    // The order of preference, row by row: an existing typed folder wins; a missing or empty one
    // gives way to the photograph's folder; if that is missing too, or the photograph's name has
    // no folder part, the fallback is returned.
    const struct {
        const char *typed, *photo, *fallback;
        std::string expect;
    } cases[] = {
        {dir.c_str(), photo.c_str(), "fallback", dir},
        {"/no/such/folder/for/velt", photo.c_str(), "fallback", sub},
        {"", photo.c_str(), "fallback", sub},
        {"", "/no/such/folder/for/velt/x.jpg", "fallback", "fallback"},
        {nullptr, "IMG_1.CRW", "fallback", "fallback"},
        {nullptr, nullptr, "fallback", "fallback"},
    };
    for (const auto &c : cases) {
        const char *got = ui_export_pick_start_folder(c.typed, c.photo, c.fallback, buffer, sizeof buffer);
        EXPECT_EQ(std::string(got ? got : "(null)"), c.expect) << (c.typed ? c.typed : "NULL");
    }
    // "fallback" needs 9 bytes with its terminator, so it would not fit in these 8 either: the
    // fallback is returned without passing through the buffer.
    char tiny[8];
    EXPECT_STREQ(ui_export_pick_start_folder("", photo.c_str(), "fallback", tiny, sizeof tiny), "fallback")
        << "a photograph's folder that does not fit is not used";

    /* the "..." chooser: the grid's cursor photograph gives the folder */
    grid(sub, 2);
    type(w("folder"), "/no/such/folder/for/velt");
    EXPECT_STREQ(ui_export_start_folder(app), sub.c_str());
    // The chooser's answer is set before the click, because the click asks and uses the answer at
    // once.
    _platform_chooser_reset();
    _platform_chooser_answer(1, dir.c_str());
    click(w("browse"));
    PLATFORM_CHOOSER_ASK ask;
    ASSERT_EQ(platform_chooser_last(&ask), 0);
    EXPECT_STREQ(ask.title, "Export to");
    // The typed folder does not exist, so the chooser starts in the folder of the photograph under
    // the cursor.
    EXPECT_STREQ(ask.start, sub.c_str());
    EXPECT_EQ(ask.mode, PLATFORM_CHOOSE_FOLDER);
    EXPECT_STREQ(q_gui_textarea_get_text(gui(), w("folder")), dir.c_str());
    _platform_chooser_answer(0, nullptr);
    click(w("browse"));
    EXPECT_STREQ(q_gui_textarea_get_text(gui(), w("folder")), dir.c_str()) << "cancelled: nothing changes";

    /* asking at export time */
    char out[1024];
    _platform_chooser_answer(PLATFORM_CHOOSER_UNAVAILABLE, nullptr);
    LogCapture log;
    EXPECT_EQ(ui_export_ask_folder(app, "", photo.c_str(), out, sizeof out), 0);
    EXPECT_TRUE(log.has_message("cannot create the folder chooser")) << log.text();
    EXPECT_STREQ(app->status, "the file chooser is unavailable on this system");
    // Cleared so that the next status checked can only come from the next call.
    app->status[0] = '\0';
    _platform_chooser_answer(1, sub.c_str());
    // The user did choose a folder, but its path does not fit in 8 bytes: the call returns 0 with
    // a message instead of handing back a shortened path.
    EXPECT_EQ(ui_export_ask_folder(app, "", photo.c_str(), out, 8), 0);
    EXPECT_STREQ(app->status, "that folder's name is too long to export into");
    app->status[0] = '\0';
    _platform_chooser_answer(1, sub.c_str());
    EXPECT_EQ(ui_export_ask_folder(app, "", photo.c_str(), out, sizeof out), 1);
    EXPECT_STREQ(out, sub.c_str());
    ASSERT_EQ(platform_chooser_last(&ask), 0);
    EXPECT_STREQ(ask.title, "Export into");
    _platform_chooser_answer(0, nullptr);
    // Cancelling returns 0 just as a failure does; only the empty status tells the two apart.
    EXPECT_EQ(ui_export_ask_folder(app, "", photo.c_str(), out, sizeof out), 0);
    EXPECT_STREQ(app->status, "") << "cancelling says nothing";
    // A buffer of size zero is refused with 0.
    EXPECT_EQ(ui_export_choose_folder(app, "", photo.c_str(), out, 0), 0);
    _platform_chooser_reset();
    type(w("folder"), "");
}
