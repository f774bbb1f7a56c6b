/* settings.json: what a file does to the record (defaults, clamps, older
 * keys and numberings, workspaces, hostile numbers), files that cannot be
 * used, and the exact file a save writes. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <cstring>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "app/app_settings.h"
#include "app/velt_paths.h"
#include "test_support.h"

namespace {

int item(const char *key)
{
    // Keys are looked up by their text, so the tests do not depend on the number an item has in
    // the mask.
    return edit_copy_item_find(key);
}

/* A record with a value other than its default in every field, all in
 * range. */
void fill_everything(APP_SETTINGS *s)
{
    // Starting from the defaults gives known contents to whatever is not set below. The record
    // must match the golden settings.json: when a value changes here, or a field is added to the
    // saved file, that file has to change with it.
    app_settings_defaults(s);
    s->accel = 1;
    s->threads = 6;
    snprintf(s->disabled_plugins, sizeof s->disabled_plugins, "grain,vignette");
    snprintf(s->last_folder, sizeof s->last_folder, "/photos/2026");
    s->grid_sort = 1;
    s->grid_group = 4;
    s->grid_descending = 1;
    s->grid_caption = 1;
    s->grid_size = 60;
    s->folders = 0.2f;
    s->thumbs = 0.45f;
    s->panel = 0.8f;
    s->fold_folders = 1;
    s->fold_thumbs = 1;
    s->fold_panel = 1;
    s->fold_preview = 1;
    s->preserve_zoom = 0;
    s->lens_auto_new = 0;
    s->gamut_compress = 0;
    s->detach_preview = 1;
    s->detach_compare = 1;
    snprintf(s->import_source, sizeof s->import_source, "/media/card");
    snprintf(s->import_base, sizeof s->import_base, "/photos");
    snprintf(s->import_backup, sizeof s->import_backup, "/backup");
    // snprintf turns each doubled percent sign into one, so the stored pattern is "%Y/%m".
    snprintf(s->import_pattern, sizeof s->import_pattern, "%%Y/%%m");
    s->workspace_count = 2;
    // The braces fill a workspace by position, so a field added or moved in its type shifts the
    // values here without a compile error where the types still fit.
    s->workspaces[0] = {"Faces", 0.1f, 0.3f, 0.75f, 1, 0, 0, 5, "tone,colour", 2, 0, 50};
    s->workspaces[1] = {"Wide", 0.05f, 0.5f, 0.9f, 0, 1, 1, 257, "", 0, 1, 0};
    s->panel_sections = 513;
    snprintf(s->panel_order, sizeof s->panel_order, "detail,tone");
    s->panel_hidden = 8;
    s->delete_full_folders = 1;
    s->delete_permanently = 1;
    s->write_xmp = 1;
    s->contact_sheet.columns = 6;
    s->contact_sheet.cell = 400;
    s->contact_sheet.background = 0.25f;
    snprintf(s->contact_sheet.title, sizeof s->contact_sheet.title, "Sheet \"one\"");
    s->contact_sheet.format = 1;
    s->contact_sheet.quality = 80;
    snprintf(s->gallery.title, sizeof s->gallery.title, "Holiday");
    s->gallery.long_edge = 1200;
    s->gallery.quality = 75;
    s->gallery.thumb_edge = 200;
    s->gallery.metadata = 1;
    s->timelapse.gap_ms = 2500;
    s->timelapse.series_min = 3;
    s->timelapse.single_hold = 2.5f;
    s->timelapse.series_frame = 0.2f;
    s->timelapse.fade_single_single = 0.75f;
    s->timelapse.fade_single_series = 0.3f;
    s->timelapse.fade_series_single = 0.4f;
    s->timelapse.fade_series_series = 0.6f;
    s->timelapse.fps = 25;
    s->timelapse.size = 7;
    s->timelapse.width = 1280;
    s->timelapse.height = 720;
    s->timelapse.codec = 2;
    s->timelapse.quality = 90;
    s->timelapse.draft = 1;
    snprintf(s->timelapse.folder, sizeof s->timelapse.folder, "/videos");
    snprintf(s->timelapse.name, sizeof s->timelapse.name, "sunset");
    s->stack.mode = 3;
    s->stack.search = 64;
    s->stack.kappa_low = 25;
    s->stack.drizzle = 1;
    s->stack.drizzle_scale = 2;
    s->theme = 3;
    s->cache_max_mb = 2048;
    s->cache_max_days = 30;
    s->cache_preview_edge = 4096;
    s->thumb_edge = 768;
    s->thumb_developed = 1;
    s->demosaic_view = 0;
    s->demosaic_export = 1;
    s->loupe_edge = 2560;
    s->develop_keep = 4;
    // Gives 0.5, 1.0 and so on up to 3.5 at index 6. Each unit gets its own value, so two swapped
    // units would show, and halves are exact in binary and in decimal text.
    for (int i = 0; i < SETTINGS_SLIDER_UNITS; i++) s->slider_steps[i] = 0.5 * (i + 1);
    s->cache_prefill = 0;
    snprintf(s->cache_dir, sizeof s->cache_dir, "/var/cache/thumbs");
    snprintf(s->external_editor, sizeof s->external_editor, "gimp");
    snprintf(s->dng_converter, sizeof s->dng_converter, "/usr/bin/dnglab");
    snprintf(s->ffmpeg, sizeof s->ffmpeg, "/usr/bin/ffmpeg");
    snprintf(s->profile_source, sizeof s->profile_source, "https://example.org/profiles/");
    snprintf(s->models_source, sizeof s->models_source, "https://example.org/models/");
    s->models_gpu = 0;
    snprintf(s->models_backend, sizeof s->models_backend, "cpu");
    s->models_device = 1;
    s->models_threads = 4;
    s->models_optimise = 2;
    s->models_log_level = 3;
    snprintf(s->models_library, sizeof s->models_library, "/opt/ort/libonnxruntime.so");
    snprintf(s->opencl_device, sizeof s->opencl_device, "gfx1030");
    snprintf(s->lensfun_dir, sizeof s->lensfun_dir, "/usr/share/lensfun");
    s->lensfun_strict = 1;
    s->icc_intent_embedded = 2;
    s->icc_intent_camera = 3;
    s->icc_bpc = 1;
    s->catalog_sync_full = 1;
    s->download_timeout = 120;
    snprintf(s->download_proxy, sizeof s->download_proxy, "http://proxy:3128");
    snprintf(s->curl_program, sizeof s->curl_program, "/usr/bin/curl");
    s->vsync = 2;
    // The options are filled with their defaults before a few are changed, and hdr_present is set
    // below; without that mark the save leaves the whole hdr object out.
    hdr_options_defaults(&s->hdr);
    s->hdr.align = 1;
    s->hdr.max_angle = 12.5f;
    s->hdr.ghost_stops = 0.8f;
    s->hdr.demosaic = 1;
    s->hdr_present = 1;
    s->copy_advanced = 1;
    // The auto items are left unset on purpose. Loading adds them to a mask whose file lacks
    // auto_items, so the later comparison of the loaded record with this one holds only if the
    // save writes that mark.
    edit_copy_mask_set(&s->copy_mask, item("Tone:Exposure"), 1);
    edit_copy_mask_set(&s->copy_mask, item("Curves:Curves:Red curve"), 1);
    s->copy_mask.take_regions = 1;
    s->copy_mask.regions = 5;
    s->copy_mask.plugins_replace = 1;
    s->copy_mask.plugin_count = 1;
    snprintf(s->copy_mask.plugins[0].id, sizeof s->copy_mask.plugins[0].id, "grain");
    s->copy_mask.plugins[0].state = 1;
    s->copy_mask.plugins[0].values = 6;
    s->copy_mask.plugins[0].texts = 1;
    s->copy_mask.plugins[0].colors = 2;
    s->copy_mask_present = 1;
    snprintf(s->proof_profile, sizeof s->proof_profile, "/usr/share/color/icc/print.icc");
    s->proof_intent = 1;
    s->proof_gamut = 1;
    s->display_profile_mode = 2;
    snprintf(s->display_profile, sizeof s->display_profile, "/usr/share/color/icc/screen.icc");
    s->io_threads = 3;
}

// Gives each test an empty settings folder and the path of the file in it. A test then writes its
// own text through load() or lets app_settings_save make the file, and compares the record, the
// file or the log.
class SettingsFile : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Allegro uses the application name to build its standard folders, so it is set before a
        // test asks for a path.
        al_set_app_name(VELT_APP_NAME);
        ASSERT_TRUE(al_init());
    }
    void SetUp() override
    {
        char buf[4096];
        ASSERT_EQ(settings_path(buf, sizeof buf, "settings.json"), 0);
        path_ = buf;
        folder_ = path_.substr(0, path_.rfind('/'));
        // Deletes the plain files beside settings.json, including copies kept aside by an earlier
        // test, which would upset the count in the last test. The tests must therefore run with a
        // home of their own and not one holding real settings.
        for (const std::string &name : test_list_dir(folder_)) unlink((folder_ + "/" + name).c_str());
    }
    // Writes the text as it stands, past app_settings_save, so broken and out-of-range contents
    // reach the reader. Returns what app_settings_load gives: 0 for a file that was read, -1 when
    // the defaults are used.
    int load(const std::string &text, APP_SETTINGS *s)
    {
        EXPECT_TRUE(test_write_file(path_, text));
        return app_settings_load(s);
    }
    std::string path_, folder_;
};

} // namespace

TEST_F(SettingsFile, WithoutAFileEveryFieldHasItsDefault)
{
    APP_SETTINGS s, defaults;
    app_settings_defaults(&defaults);
    // The pattern shows that a failed load still fills the whole record, so a caller may ignore
    // the -1 and go on with usable settings.
    memset(&s, 0x5a, sizeof s);
    LogCapture log;
    EXPECT_EQ(app_settings_load(&s), -1);
    EXPECT_EQ(memcmp(&s, &defaults, sizeof s), 0);
    EXPECT_EQ(s.theme, 9);
    EXPECT_EQ(s.cache_max_mb, 1024);
    EXPECT_EQ(s.cache_max_days, 90);
    EXPECT_EQ(s.thumb_edge, 512);
    EXPECT_EQ(s.loupe_edge, 1280);
    EXPECT_EQ(s.grid_size, 35);
    EXPECT_FLOAT_EQ(s.folders, 0.14f);
    EXPECT_FLOAT_EQ(s.thumbs, 0.32f);
    EXPECT_FLOAT_EQ(s.panel, 0.78f);
    EXPECT_EQ(s.timelapse.gap_ms, 10000);
    EXPECT_STREQ(s.timelapse.name, "timelapse");
    EXPECT_EQ(s.hdr_present, 0);
    EXPECT_EQ(s.hdr.align, 0u);
    // A missing file is the normal state of a first run and is not reported, unlike a file that is
    // there but broken.
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(app_settings_load(nullptr), -1);
}

TEST_F(SettingsFile, WhatAFileGives)
{
    // The text is both the input and the name of the case in a failure, so no separate label is
    // kept.
    struct Case {
        const char *text;
        std::function<bool(const APP_SETTINGS &)> want;
    };
    // Fractions are cut, so threads 8.9 gives 8. A number too large for an int, such as 1e300,
    // must end as the default, since converting it straight to int is undefined in C++. Text where
    // a number belongs is ignored. The columns depend on each other: thumbs must lie at least 0.18
    // beyond folders, so folders 0.3 with thumbs 0.31 moves thumbs to 0.48. For panel_sections,
    // 129 is 128 + 1 and becomes 256 + 1 = 257 unless panel_layout is 2.
    const Case cases[] = {
        {R"({"threads": -1})", [](const APP_SETTINGS &s) { return s.threads == 0; }},
        {R"({"threads": 300})", [](const APP_SETTINGS &s) { return s.threads == 0; }},
        {R"({"threads": 8.9})", [](const APP_SETTINGS &s) { return s.threads == 8; }},
        {R"({"threads": 1e300})", [](const APP_SETTINGS &s) { return s.threads == 0; }},
        {R"({"threads": -1e300, "theme": 1e19})", [](const APP_SETTINGS &s) { return s.threads == 0 && s.theme == 9; }},
        {R"({"threads": "8"})", [](const APP_SETTINGS &s) { return s.threads == 0; }},
        {R"({"quality": {"thumb_edge": 600}})", [](const APP_SETTINGS &s) { return s.thumb_edge == 512; }},
        {R"({"quality": {"loupe_edge": 2560}})", [](const APP_SETTINGS &s) { return s.loupe_edge == 2560; }},
        {R"({"cache": {"preview_edge": 511}})", [](const APP_SETTINGS &s) { return s.cache_preview_edge == 2048; }},
        {R"({"columns": {"folders": 0.5}})", [](const APP_SETTINGS &s) { return s.folders == 0.14f; }},
        {R"({"columns": {"folders": 0.3, "thumbs": 0.31}})",
         [](const APP_SETTINGS &s) { return s.folders == 0.3f && s.thumbs == 0.3f + 0.18f; }},
        {R"({"columns": {"panel": 0.99}})", [](const APP_SETTINGS &s) { return s.panel == 0.78f; }},
        {R"({"panel_sections": 129})", [](const APP_SETTINGS &s) { return s.panel_sections == 257; }},
        {R"({"panel_sections": 129, "panel_layout": 1})", [](const APP_SETTINGS &s) { return s.panel_sections == 257; }},
        {R"({"panel_sections": 129, "panel_layout": 2})", [](const APP_SETTINGS &s) { return s.panel_sections == 129; }},
        {R"({"copy_mask": {"items": ["Tone:Exposure"]}})",
         [](const APP_SETTINGS &s) {
             // A mask without auto_items comes from the older form of the list. Exposure then
             // brings in the two auto items of its own group, while the Curves one stays off
             // because no curve was chosen.
             return s.copy_mask_present && edit_copy_mask_get(&s.copy_mask, item("Tone:Exposure")) &&
                    edit_copy_mask_get(&s.copy_mask, item("Tone:Auto exposure")) &&
                    edit_copy_mask_get(&s.copy_mask, item("Tone:Auto adjust")) &&
                    !edit_copy_mask_get(&s.copy_mask, item("Curves:AI Auto"));
         }},
        {R"({"copy_mask": {"items": ["Tone:Exposure", "Curves:Curves:Red curve"], "auto_items": 1}})",
         [](const APP_SETTINGS &s) {
             // With auto_items set the list is taken as complete, so nothing is added to it, even
             // though both an exposure and a curve item are there.
             return edit_copy_mask_get(&s.copy_mask, item("Tone:Exposure")) &&
                    !edit_copy_mask_get(&s.copy_mask, item("Tone:Auto exposure")) &&
                    !edit_copy_mask_get(&s.copy_mask, item("Curves:AI Auto"));
         }},
        {R"({"copy_mask": {"items": ["Curves:Curves:Red curve", "Crop and rotation:Crop:Angle", "nonsense", 4],
             "regions": 65535, "take_regions": 0.5}})",
         [](const APP_SETTINGS &s) {
             // The curve brings in its auto item, and the older key of the crop angle is read as
             // the whole crop. An unknown name and a bare number are passed over without losing
             // the rest of the list. 65535 comes back as 255, and 0.5 counts as set because it is
             // not zero.
             return edit_copy_mask_get(&s.copy_mask, item("Curves:AI Auto")) &&
                    edit_copy_mask_get(&s.copy_mask, item("Crop and rotation:Crop")) && s.copy_mask.regions == 255 &&
                    s.copy_mask.take_regions == 1;
         }},
        {R"({"timelapse": {"gap": 2.5}})", [](const APP_SETTINGS &s) { return s.timelapse.gap_ms == 2500; }},
        {R"({"timelapse": {"gap": 2.5, "gap_ms": 700}})", [](const APP_SETTINGS &s) { return s.timelapse.gap_ms == 700; }},
        {R"({"timelapse": {"width": 1001, "fps": 500, "name": ""}})",
         [](const APP_SETTINGS &s) {
             // Width 1001 becomes 1000 and fps 500 stops at 120. An empty name is replaced by the
             // default one, so there is a name to work with.
             return s.timelapse.width == 1000 && s.timelapse.fps == 120 && !strcmp(s.timelapse.name, "timelapse");
         }},
        {R"({"hdr": {"demosaic": 7, "align": 1, "max_angle": 5}})",
         [](const APP_SETTINGS &s) {
             // The hdr object being there sets hdr_present, and the keys it lacks take the
             // defaults of that module: reference -1 and clip 0.92. Demosaic 7 is brought back to
             // 2.
             return s.hdr_present && s.hdr.demosaic == 2 && s.hdr.align == 1 && s.hdr.max_angle == 5.0f &&
                    s.hdr.reference == -1 && s.hdr.clip == 0.92f;
         }},
        {R"({"stack": {"search": 100000, "mode": 1}})",
         [](const APP_SETTINGS &s) { return s.stack.search == 512 && s.stack.mode == 1; }},
        {R"({"accel": "opencl", "models_gpu": 0.5, "preserve_zoom": 0.5, "copy_advanced": 1.5})",
         [](const APP_SETTINGS &s) {
             // Flags are read in two ways. models_gpu is cut to a whole number, so 0.5 gives 0;
             // preserve_zoom asks whether the value is not zero, so 0.5 gives 1. Changing one
             // reader to the other would change what existing files mean.
             return s.accel == 2 && s.models_gpu == 0 && s.preserve_zoom == 1 && s.copy_advanced == 1;
         }},
        {R"({"proof_intent": 2, "display_profile_mode": 3})",
         [](const APP_SETTINGS &s) { return s.proof_intent == 0 && s.display_profile_mode == 0; }},
        {R"({"libraries": {"download_proxy": "http://u:p@proxy:8080", "vsync": 3, "icc_bpc": 7}})",
         [](const APP_SETTINGS &s) {
             // These keys sit inside "libraries" in the file but directly in the record. The proxy
             // text is kept whole, name and password included.
             return !strcmp(s.download_proxy, "http://u:p@proxy:8080") && s.vsync == 0 && s.icc_bpc == 1;
         }},
        {R"({"contact_sheet": {"quality": 1000}, "gallery": {"thumb_edge": 5}})",
         [](const APP_SETTINGS &s) { return s.contact_sheet.quality == 100 && s.gallery.thumb_edge == 32; }},
        {R"({"slider_steps": {"stops": 0.25, "pixels": 2000}})",
         [](const APP_SETTINGS &s) { return s.slider_steps[2] == 0.25 && s.slider_steps[6] == 0.0; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        APP_SETTINGS s;
        // The result is 0 even for bad values: one field out of range is mended alone and does not
        // make the whole file unusable.
        EXPECT_EQ(load(c.text, &s), 0);
        EXPECT_TRUE(c.want(s));
    }
}

TEST_F(SettingsFile, SavedWorkspacesKeepTheFirstOfEachName)
{
    // The list is left open here and closed after the loop. In this raw string the \t stays as two
    // characters, which the JSON reader turns into a tab.
    std::string text = R"({"workspaces": [
        {"name": "Faces", "folders": 0.5, "thumbs": 0.6, "panel": 0.9, "grid_size": 5, "fold_panel": 3},
        {"name": "Faces", "folders": 0.2},
        {"name": "  Develop "},
        {"name": ""},
        {"name": 7},
        {"name": " Old\t", "panel_sections": 129},
        {"name": "Old"})";
    // Twenty more names are added to run past the room for 16 workspaces.
    for (int i = 0; i < 20; i++) text += ", {\"name\": \"w" + std::to_string(i) + "\"}";
    text += "]}";
    APP_SETTINGS s;
    ASSERT_EQ(load(text, &s), 0);
    // "Faces" and "Old" are kept, and w0 to w13 fill the other 14 places; w14 to w19 are dropped.
    // The second "Faces" and the second "Old", the empty name, the number and "Develop" take no
    // place.
    ASSERT_EQ(s.workspace_count, 16);
    EXPECT_STREQ(s.workspaces[0].name, "Faces");
    // A value out of range costs the workspace that value and not its place: folders 0.5 goes back
    // to 0.14 while thumbs and panel from the same entry stay.
    EXPECT_FLOAT_EQ(s.workspaces[0].folders, 0.14f);
    EXPECT_FLOAT_EQ(s.workspaces[0].thumbs, 0.6f);
    EXPECT_FLOAT_EQ(s.workspaces[0].panel, 0.9f);
    EXPECT_EQ(s.workspaces[0].grid_size, 35);
    EXPECT_EQ(s.workspaces[0].fold_panel, 1);
    EXPECT_EQ(s.workspaces[0].panel_sections, 3); /* absent */
    // The blank and the tab around the name are removed before names are compared, which is why
    // the plain "Old" after it counts as a repeat.
    EXPECT_STREQ(s.workspaces[1].name, "Old");
    // The file has no panel_layout, so the number is converted inside a workspace just as at the
    // top level: 128 + 1 becomes 256 + 1.
    EXPECT_EQ(s.workspaces[1].panel_sections, 257); /* the older numbering */
    EXPECT_STREQ(s.workspaces[2].name, "w0");
    EXPECT_STREQ(s.workspaces[15].name, "w13");
}

TEST_F(SettingsFile, FilesThatCannotBeUsedGiveTheDefaults)
{
    APP_SETTINGS s, defaults;
    app_settings_defaults(&defaults);
    {
        /* one byte over 64 KiB: no line of the settings' own */
        std::string big = "{\"theme\": 3}";
        // Spaces after the object leave the JSON valid, so size is the one reason left to refuse
        // it. 65537 is one more than 64 * 1024.
        big += std::string(65537 - big.size(), ' ');
        ASSERT_EQ(big.size(), 65537u);
        LogCapture log;
        EXPECT_EQ(load(big, &s), -1);
        EXPECT_EQ(memcmp(&s, &defaults, sizeof s), 0);
        EXPECT_EQ(log.text(), "");
        /* exactly 64 KiB is read */
        big.pop_back();
        // One byte less gives 65536 and the file is read, so the limit itself is allowed. Theme 3
        // shows that the values came from the file and not from the defaults.
        EXPECT_EQ(load(big, &s), 0);
        EXPECT_EQ(s.theme, 3);
    }
    // An object cut short, valid JSON that is not an object, an empty file, and bytes that are no
    // JSON at all. An empty file is reported as unreadable, while a missing one is passed over in
    // silence.
    for (const char *broken : {"{\"theme\": 3", "[1, 2]", "", "\x01\x02"}) {
        LogCapture log;
        EXPECT_EQ(load(broken, &s), -1) << broken;
        EXPECT_EQ(memcmp(&s, &defaults, sizeof s), 0);
        EXPECT_TRUE(log.has_message("the settings file is not readable, using the defaults")) << log.text();
    }
}

TEST_F(SettingsFile, ASavedFileStartsWithItsVersionAndHoldsTheNestedRecords)
{
    APP_SETTINGS s;
    app_settings_defaults(&s);
    ASSERT_EQ(app_settings_save(&s), 0);
    std::string text = test_read_file(path_);
    // rfind with position 0 can match only at the very start, so this checks how the file begins:
    // the version first, then accel, written as its name and not its number.
    EXPECT_EQ(text.rfind("{\n\t\"velt_settings\":\t1,\n\t\"accel\":\t\"auto\",\n", 0), 0u) << text;
    EXPECT_NE(text.find("\n\t\"panel_layout\":\t2,\n"), std::string::npos);
    EXPECT_NE(text.find("\n\t\"stack\":\t{\n"), std::string::npos);
    EXPECT_NE(text.find("\n\t\"libraries\":\t{\n"), std::string::npos);
    // Both objects are optional. Their present marks are 0 in the defaults, so they are left out,
    // and a later load can tell "not chosen" from "chosen with the default values".
    EXPECT_EQ(text.find("\"hdr\""), std::string::npos);
    EXPECT_EQ(text.find("\"copy_mask\""), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    // The mask drops the file type bits from st_mode and keeps the permissions, which must be read
    // and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u); /* the proxy may carry a password */

    /* the record passed is not changed; its clamped copy is written */
    s.hdr_present = 1;
    hdr_options_defaults(&s.hdr);
    s.threads = 999;
    // Kept to show that the save clamps a copy: the file gets threads 0 while the caller's record
    // still holds 999.
    APP_SETTINGS before = s;
    ASSERT_EQ(app_settings_save(&s), 0);
    EXPECT_EQ(memcmp(&s, &before, sizeof s), 0);
    text = test_read_file(path_);
    EXPECT_NE(text.find("\n\t\"threads\":\t0,\n"), std::string::npos);
    // Once hdr_present is set the object is written in full, here with the defaults of its module,
    // align 2 and max_angle 30.
    EXPECT_NE(text.find("\n\t\"hdr\":\t{\n\t\t\"align\":\t2,\n\t\t\"max_angle\":\t30,\n"), std::string::npos) << text;
    EXPECT_EQ(app_settings_save(nullptr), -1);
}

TEST_F(SettingsFile, LoadingAndSavingAFileOfKnownKeysGivesItBackByteForByte)
{
    const std::string golden = test_read_file(std::string(VELT_TEST_DATA_DIR) + "/app/settings.json");
    // Stops when there is no text to compare with, since the byte checks below would say little
    // about an empty file.
    ASSERT_FALSE(golden.empty());
    APP_SETTINGS s;
    ASSERT_EQ(load(golden, &s), 0);
    /* what was read is the file's, not the defaults */
    EXPECT_EQ(s.accel, 1);
    EXPECT_EQ(s.threads, 6);
    EXPECT_EQ(s.workspace_count, 2);
    EXPECT_STREQ(s.workspaces[1].name, "Wide");
    EXPECT_EQ(s.timelapse.gap_ms, 2500);
    EXPECT_FLOAT_EQ(s.hdr.max_angle, 12.5f);
    EXPECT_EQ(s.copy_mask.plugins[0].values, 6u);
    EXPECT_EQ(s.slider_steps[6], 3.5);
    EXPECT_STREQ(s.contact_sheet.title, "Sheet \"one\"");
    ASSERT_EQ(app_settings_save(&s), 0);
    // Equality byte for byte fixes the order of the keys, the tabs and the way numbers are
    // printed. A new key in the save fails here until the golden file has it in the same place.
    EXPECT_EQ(test_read_file(path_), golden);

    /* the same record as the test builds it writes the same file */
    APP_SETTINGS full;
    fill_everything(&full);
    // The file of the first save is removed, so the next comparison can only see what the save of
    // full wrote.
    unlink(path_.c_str());
    ASSERT_EQ(app_settings_save(&full), 0);
    EXPECT_EQ(test_read_file(path_), golden);
    APP_SETTINGS back;
    ASSERT_EQ(app_settings_load(&back), 0);
    // Compares whole records, including bytes after the end of each text and fields this test does
    // not name. Fractions must come back exactly, so they need enough digits in the file.
    EXPECT_EQ(memcmp(&back, &full, sizeof back), 0);
}

TEST_F(SettingsFile, AnUnreadableFileIsKeptAsideByTheNextSave)
{
    ASSERT_TRUE(test_write_file(path_, "{\"theme\": 3,"));
    APP_SETTINGS s;
    // The load fails but fills s with the defaults, so the record can be changed and saved as
    // usual afterwards.
    EXPECT_EQ(app_settings_load(&s), -1);
    s.theme = 4;
    LogCapture log;
    ASSERT_EQ(app_settings_save(&s), 0);
    std::string kept;
    // What follows the ".bad-" is not known here, so the kept file is found by how its name
    // begins.
    for (const std::string &name : test_list_dir(folder_))
        if (name.rfind("settings.json.bad-", 0) == 0) kept = folder_ + "/" + name;
    ASSERT_FALSE(kept.empty());
    // The broken text must survive unchanged, so a user who made a slip while editing by hand can
    // still get the settings back.
    EXPECT_EQ(test_read_file(kept), "{\"theme\": 3,");
    EXPECT_TRUE(log.has_message("the unreadable " + path_ + " was kept as " + kept)) << log.text();
    // The save left a readable file under the usual name, so the next start works with theme 4.
    ASSERT_EQ(app_settings_load(&s), 0);
    EXPECT_EQ(s.theme, 4);
    /* a readable file is simply replaced */
    s.theme = 5;
    ASSERT_EQ(app_settings_save(&s), 0);
    int bad = 0;
    // Adds 1 for each name with ".bad-" in it. The total stays at 1, so the second save, which
    // found a readable file, kept no further copy.
    for (const std::string &name : test_list_dir(folder_)) bad += name.find(".bad-") != std::string::npos;
    EXPECT_EQ(bad, 1);
}
