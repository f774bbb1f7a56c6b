/* The settings record: its defaults, and the clamps that bring every value
 * back into its range. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "app/app_settings.h"

// The numbers are written out here and not taken from the module, so a changed default fails this
// test until it is changed here too.
TEST(AppSettings, DefaultsAreThoseOfAFirstRun)
{
    APP_SETTINGS s;
    // Fills the record with a pattern first, so a field that app_settings_defaults forgets would
    // hold 0x5a bytes. Without it the checks for 0 and for empty texts further down could pass by
    // luck.
    memset(&s, 0x5a, sizeof s);
    app_settings_defaults(&s);
    EXPECT_EQ(s.theme, 9);
    EXPECT_EQ(s.cache_max_mb, 1024);
    EXPECT_EQ(s.cache_max_days, 90);
    EXPECT_EQ(s.cache_preview_edge, 2048);
    EXPECT_EQ(s.thumb_edge, 512);
    EXPECT_EQ(s.loupe_edge, 1280);
    EXPECT_EQ(s.grid_size, 35);
    EXPECT_FLOAT_EQ(s.folders, 0.14f);
    EXPECT_FLOAT_EQ(s.thumbs, 0.32f);
    EXPECT_FLOAT_EQ(s.panel, 0.78f);
    EXPECT_EQ(s.preserve_zoom, 1);
    EXPECT_EQ(s.lens_auto_new, 1);
    EXPECT_EQ(s.gamut_compress, 1);
    EXPECT_EQ(s.panel_sections, 3);
    EXPECT_EQ(s.demosaic_view, 1);
    EXPECT_EQ(s.demosaic_export, 2);
    EXPECT_EQ(s.develop_keep, 2);
    EXPECT_EQ(s.cache_prefill, 1);
    EXPECT_EQ(s.models_gpu, 1);
    EXPECT_EQ(s.models_log_level, 2);
    EXPECT_EQ(s.icc_intent_camera, 1);
    EXPECT_EQ(s.download_timeout, 3600) << "a download that never ends holds the network worker";
    EXPECT_EQ(s.accel, 0);
    EXPECT_EQ(s.threads, 0);
    EXPECT_EQ(s.workspace_count, 0);
    // With 0 here the saved file holds no copy_mask object, so a first run does not store a choice
    // nobody made.
    EXPECT_EQ(s.copy_mask_present, 0);
    EXPECT_STREQ(s.last_folder, "");
    EXPECT_EQ(s.contact_sheet.cell, 320);
    EXPECT_EQ(s.contact_sheet.quality, 90);
    EXPECT_STREQ(s.gallery.title, "Photographs");
    EXPECT_EQ(s.gallery.long_edge, 1600);
    /* the stack's defaults come from its module */
    STACK_OPTIONS stack;
    stack_options_defaults(&stack);
    // memcmp also compares bytes between fields, so this holds only if both ways of filling the
    // stack options leave the same bytes there.
    EXPECT_EQ(memcmp(&s.stack, &stack, sizeof stack), 0);
    /* defaults are already in range */
    APP_SETTINGS clamped = s;
    app_settings_clamp(&clamped);
    EXPECT_EQ(memcmp(&clamped, &s, sizeof s), 0);
}

TEST(AppSettings, ClampPutsEachValueOutOfRangeBack)
{
    // One change to a default record and the check to make after the clamp. The functions take the
    // whole record, so a case may touch several fields at once, as the slider steps and the
    // unended texts do.
    struct Case {
        const char *what;
        std::function<void(APP_SETTINGS &)> set;
        std::function<bool(const APP_SETTINGS &)> want;
    };
    // Fields answer a bad value in different ways. Many go back to their default: theme 13 gives 9
    // and thumb_edge 600 gives 512. Some stop at the nearest limit: sheet cell 4000 gives 2048 and
    // gallery quality 0 gives 1. The flag grid_descending turns 5 into 1. download_timeout 86401
    // gives 0, which is not its default of 3600. Values in range, such as threads 256, theme 12
    // and max_days 0, show that the limits themselves are kept.
    const Case cases[] = {
        {"threads -1", [](APP_SETTINGS &s) { s.threads = -1; }, [](const APP_SETTINGS &s) { return s.threads == 0; }},
        {"threads 300", [](APP_SETTINGS &s) { s.threads = 300; }, [](const APP_SETTINGS &s) { return s.threads == 0; }},
        {"threads 256", [](APP_SETTINGS &s) { s.threads = 256; }, [](const APP_SETTINGS &s) { return s.threads == 256; }},
        {"thumb_edge 600", [](APP_SETTINGS &s) { s.thumb_edge = 600; },
         [](const APP_SETTINGS &s) { return s.thumb_edge == 512; }},
        {"thumb_edge 768", [](APP_SETTINGS &s) { s.thumb_edge = 768; },
         [](const APP_SETTINGS &s) { return s.thumb_edge == 768; }},
        {"loupe_edge 2560", [](APP_SETTINGS &s) { s.loupe_edge = 2560; },
         [](const APP_SETTINGS &s) { return s.loupe_edge == 2560; }},
        {"loupe_edge 2000", [](APP_SETTINGS &s) { s.loupe_edge = 2000; },
         [](const APP_SETTINGS &s) { return s.loupe_edge == 1280; }},
        {"preview_edge 511", [](APP_SETTINGS &s) { s.cache_preview_edge = 511; },
         [](const APP_SETTINGS &s) { return s.cache_preview_edge == 2048; }},
        {"theme 13", [](APP_SETTINGS &s) { s.theme = 13; }, [](const APP_SETTINGS &s) { return s.theme == 9; }},
        {"theme -1", [](APP_SETTINGS &s) { s.theme = -1; }, [](const APP_SETTINGS &s) { return s.theme == 9; }},
        {"theme 12", [](APP_SETTINGS &s) { s.theme = 12; }, [](const APP_SETTINGS &s) { return s.theme == 12; }},
        {"grid_size 9", [](APP_SETTINGS &s) { s.grid_size = 9; }, [](const APP_SETTINGS &s) { return s.grid_size == 35; }},
        {"grid_group 11", [](APP_SETTINGS &s) { s.grid_group = 11; },
         [](const APP_SETTINGS &s) { return s.grid_group == 0; }},
        {"grid_descending 5", [](APP_SETTINGS &s) { s.grid_descending = 5; },
         [](const APP_SETTINGS &s) { return s.grid_descending == 1; }},
        {"max_mb 262145", [](APP_SETTINGS &s) { s.cache_max_mb = 262145; },
         [](const APP_SETTINGS &s) { return s.cache_max_mb == 1024; }},
        {"max_days 3651", [](APP_SETTINGS &s) { s.cache_max_days = 3651; },
         [](const APP_SETTINGS &s) { return s.cache_max_days == 90; }},
        {"max_days 0", [](APP_SETTINGS &s) { s.cache_max_days = 0; },
         [](const APP_SETTINGS &s) { return s.cache_max_days == 0; }},
        {"demosaic_export 3", [](APP_SETTINGS &s) { s.demosaic_export = 3; },
         [](const APP_SETTINGS &s) { return s.demosaic_export == 2; }},
        {"develop_keep 9", [](APP_SETTINGS &s) { s.develop_keep = 9; },
         [](const APP_SETTINGS &s) { return s.develop_keep == 2; }},
        {"slider step NaN and 1001", [](APP_SETTINGS &s) { s.slider_steps[0] = NAN; s.slider_steps[6] = 1001; s.slider_steps[3] = 0.5; },
         [](const APP_SETTINGS &s) { return s.slider_steps[0] == 0 && s.slider_steps[6] == 0 && s.slider_steps[3] == 0.5; }},
        {"models_device 16", [](APP_SETTINGS &s) { s.models_device = 16; },
         [](const APP_SETTINGS &s) { return s.models_device == 0; }},
        {"models_log_level 5", [](APP_SETTINGS &s) { s.models_log_level = 5; },
         [](const APP_SETTINGS &s) { return s.models_log_level == 2; }},
        {"icc_intent_camera 4", [](APP_SETTINGS &s) { s.icc_intent_camera = 4; },
         [](const APP_SETTINGS &s) { return s.icc_intent_camera == 1; }},
        {"download_timeout 86401", [](APP_SETTINGS &s) { s.download_timeout = 86401; },
         [](const APP_SETTINGS &s) { return s.download_timeout == 0; }},
        {"vsync 3", [](APP_SETTINGS &s) { s.vsync = 3; }, [](const APP_SETTINGS &s) { return s.vsync == 0; }},
        {"io_threads 65", [](APP_SETTINGS &s) { s.io_threads = 65; }, [](const APP_SETTINGS &s) { return s.io_threads == 0; }},
        {"workspace count 17", [](APP_SETTINGS &s) { s.workspace_count = 17; },
         [](const APP_SETTINGS &s) { return s.workspace_count == 0; }},
        {"sheet cell 4000", [](APP_SETTINGS &s) { s.contact_sheet.cell = 4000; },
         [](const APP_SETTINGS &s) { return s.contact_sheet.cell == 2048; }},
        {"gallery quality 0", [](APP_SETTINGS &s) { s.gallery.quality = 0; },
         [](const APP_SETTINGS &s) { return s.gallery.quality == 1; }},
        {"unended texts", [](APP_SETTINGS &s) { memset(s.last_folder, 'x', sizeof s.last_folder); memset(s.workspaces[15].name, 'y', sizeof s.workspaces[15].name); },
         [](const APP_SETTINGS &s) { return strlen(s.last_folder) == sizeof s.last_folder - 1 && strlen(s.workspaces[15].name) == sizeof s.workspaces[15].name - 1; }},
    };
    for (const Case &c : cases) {
        // Each case starts from a new default record, so what one case sets cannot reach the next.
        APP_SETTINGS s;
        app_settings_defaults(&s);
        c.set(s);
        // The clamp changes the record in place and returns the same pointer, which lets a caller
        // use it inside an expression.
        EXPECT_EQ(app_settings_clamp(&s), &s);
        // For the unended texts, the arrays are full of letters with no end mark. The clamp has to
        // put one in the last byte, so strlen gives the size less one; without it strlen would run
        // past the array.
        EXPECT_TRUE(c.want(s)) << c.what;
    }
    // Null is handed straight back, so a caller that passes the result on must still expect null.
    EXPECT_EQ(app_settings_clamp(nullptr), nullptr);
}

TEST(AppSettings, NamesOfAccelerationAndSliderUnits)
{
    const char *names[] = {"auto", "cpu", "opencl"};
    // Name and number are checked in both directions, so the order of the list is part of the
    // contract: "opencl" is 2 both when written and when read.
    for (int i = 0; i < 3; i++) {
        EXPECT_STREQ(settings_accel_name(i), names[i]);
        EXPECT_EQ(settings_accel_parse(names[i]), i);
    }
    // A number outside the list is named like 0, so the name is a usable word even for a bad
    // value.
    EXPECT_STREQ(settings_accel_name(-1), "auto");
    // The match minds upper and lower case: "OpenCL" is not "opencl", and an unknown word gives 0,
    // the same as "auto".
    EXPECT_EQ(settings_accel_parse("OpenCL"), 0);
    EXPECT_EQ(settings_accel_parse(nullptr), 0);
    const char *units[] = {"kelvin", "signed", "stops", "fraction", "count", "percent", "pixels"};
    // The place in this list is also the index into slider_steps: "stops" is 2, and a step stored
    // under that name lands in slider_steps[2].
    for (int i = 0; i < 7; i++) EXPECT_STREQ(slider_step_unit_name(i), units[i]);
    // 7 is the first index past the list. The answer there is an empty text and not null, so it
    // can be compared or printed.
    EXPECT_STREQ(slider_step_unit_name(7), "");
    EXPECT_STREQ(slider_step_unit_name(-1), "");
}
