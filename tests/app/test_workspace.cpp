/* Workspaces: the built-in layouts, finding, saving, applying and deleting
 * the user's, and the ranges a stored one is brought into. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "app/app_settings.h"
#include "app/workspace.h"

TEST(Workspace, FindingByName)
{
    APP_SETTINGS s;
    app_settings_defaults(&s);
    // The built-ins hold indices 0 to 2, so the first saved workspace is number 3.
    ASSERT_EQ(workspace_save(&s, "Faces"), 3);
    // Spaces, tabs and line ends around a name are ignored, those inside it count, and so does
    // case. A blank or null name finds nothing.
    const struct {
        const char *name;
        int index;
    } cases[] = {
        {"Browse", 0},    {"  Develop ", 1}, {"\tBrowse, no preview\n", 2}, {"develop", -1}, {"Faces", 3},
        {" Faces\r", 3},  {"faces", -1},     {"", -1},                      {"   ", -1},     {nullptr, -1},
    };
    for (const auto &c : cases) EXPECT_EQ(workspace_find(&s, c.name), c.index) << (c.name ? c.name : "NULL");
    // Without settings the built-ins remain reachable, but no saved workspace does.
    EXPECT_EQ(workspace_find(nullptr, "Develop"), 1);
    EXPECT_EQ(workspace_find(nullptr, "Faces"), -1);
    EXPECT_EQ(workspace_count(nullptr), 3);
    EXPECT_EQ(workspace_count(&s), 4);
    WORKSPACE w;
    EXPECT_EQ(workspace_get(nullptr, 3, &w), -1);
    EXPECT_EQ(workspace_get(&s, 4, &w), -1);
    EXPECT_EQ(workspace_get(&s, -1, &w), -1);
    EXPECT_EQ(workspace_get(&s, 0, nullptr), -1);
    ASSERT_EQ(workspace_get(nullptr, 1, &w), 0);
    EXPECT_STREQ(w.name, "Develop");
    EXPECT_FLOAT_EQ(w.thumbs, 0.26f);
    EXPECT_FLOAT_EQ(w.panel, 0.76f);
    EXPECT_EQ(w.fold_folders, 1);
    ASSERT_EQ(workspace_get(nullptr, 2, &w), 0);
    EXPECT_EQ(w.fold_preview, 1);
    EXPECT_EQ(w.fold_panel, 1);
    EXPECT_TRUE(workspace_is_builtin(2));
    EXPECT_FALSE(workspace_is_builtin(3));
    EXPECT_FALSE(workspace_is_builtin(-1));
}

TEST(Workspace, SavingReplacesByNameAndStopsAtSixteen)
{
    APP_SETTINGS s;
    app_settings_defaults(&s);
    EXPECT_EQ(workspace_save(&s, "Develop"), -1);
    EXPECT_EQ(workspace_save(&s, " Browse "), -1);
    // The limit is 47 characters, measured after trimming: 48 are refused, while 47 with a space
    // on each side pass.
    EXPECT_EQ(workspace_save(&s, std::string(48, 'w').c_str()), -1);
    EXPECT_EQ(workspace_save(&s, (" " + std::string(47, 'w') + " ").c_str()), 3);
    EXPECT_EQ(workspace_save(&s, " \t"), -1);
    EXPECT_EQ(workspace_save(nullptr, "x"), -1);
    // Slot 0 is taken by the long name, so w1 to w15 fill slots 1 to 15 and return 4 to 18. With
    // the three built-ins that makes 19.
    for (int i = 1; i < 16; i++) EXPECT_EQ(workspace_save(&s, ("w" + std::to_string(i)).c_str()), 3 + i);
    EXPECT_EQ(workspace_count(&s), 19);
    EXPECT_EQ(workspace_save(&s, "one more"), -1);
    EXPECT_EQ(s.workspace_count, 16);

    /* an existing name is replaced in place with the live layout */
    s.folders = 0.2f;
    s.grid_size = 70;
    s.panel_hidden = 12;
    snprintf(s.panel_order, sizeof s.panel_order, "colour,tone");
    // Replacing works although the list is full, because no slot is added. w5 sits in slot 5, and
    // 3 + 5 gives the index 8.
    EXPECT_EQ(workspace_save(&s, " w5"), 8);
    EXPECT_EQ(s.workspace_count, 16);
    EXPECT_STREQ(s.workspaces[5].name, "w5");
    EXPECT_FLOAT_EQ(s.workspaces[5].folders, 0.2f);
    EXPECT_EQ(s.workspaces[5].grid_size, 70);
    EXPECT_EQ(s.workspaces[5].panel_hidden, 12);
    EXPECT_STREQ(s.workspaces[5].panel_order, "colour,tone");

    /* deleting moves the later ones up */
    EXPECT_EQ(workspace_delete(&s, 1), -1);
    EXPECT_EQ(workspace_delete(&s, 19), -1);
    // Index 3 is slot 0. w1 to w15 move down to slots 0 to 14, the freed slot 15 is blanked, and
    // w15 is now found at 3 + 14 = 17.
    EXPECT_EQ(workspace_delete(&s, 3), 0);
    EXPECT_EQ(s.workspace_count, 15);
    EXPECT_STREQ(s.workspaces[0].name, "w1");
    EXPECT_STREQ(s.workspaces[14].name, "w15");
    EXPECT_EQ(s.workspaces[15].name[0], 0);
    EXPECT_EQ(workspace_find(&s, "w15"), 17);
}

TEST(Workspace, ApplyingAndSanitising)
{
    APP_SETTINGS s;
    app_settings_defaults(&s);
    s.grid_size = 60;
    // Values out of range on purpose: folders 0.5 and panel 0.99 are replaced by 0.14 and 0.78,
    // not clamped to the nearest limit, and fold flags such as 7 become 1.
    WORKSPACE w = {"Mine", 0.5f, 0.6f, 0.99f, 7, 0, -1, 9, "tone", 4, 2, 0};
    workspace_apply(&s, &w);
    EXPECT_FLOAT_EQ(s.folders, 0.14f);
    EXPECT_FLOAT_EQ(s.thumbs, 0.6f);
    EXPECT_FLOAT_EQ(s.panel, 0.78f);
    EXPECT_EQ(s.fold_folders, 1);
    EXPECT_EQ(s.fold_panel, 1);
    EXPECT_EQ(s.fold_preview, 1);
    EXPECT_EQ(s.panel_sections, 9);
    EXPECT_STREQ(s.panel_order, "tone");
    EXPECT_EQ(s.panel_hidden, 4);
    EXPECT_EQ(s.grid_size, 60); /* 0 leaves the grid's size */
    w.grid_size = 5;
    // Unlike the columns, a grid size that is too small is raised to the lower limit, 35.
    workspace_apply(&s, &w);
    EXPECT_EQ(s.grid_size, 35);
    workspace_apply(nullptr, &w);
    workspace_apply(&s, nullptr);

    /* the column rule, each test on the value the one before repaired */
    const struct {
        float folders, thumbs, panel;
        float want_folders, want_thumbs, want_panel;
    } cases[] = {
        {0.5f, 0.19f, 0.9f, 0.14f, 0.19f, 0.9f},  {0.5f, 0.18f, 0.9f, 0.14f, 0.32f, 0.9f},
        {0.3f, 0.31f, 0.5f, 0.3f, 0.48f, 0.78f},  {0.02f, 0.7f, 0.98f, 0.14f, 0.7f, 0.98f},
        {0.1f, 0.71f, 0.8f, 0.1f, 0.28f, 0.8f},   {0.4f, 0.5f, 0.65f, 0.4f, 0.5f, 0.65f},
        {NAN, NAN, NAN, 0.14f, 0.32f, 0.78f},
    };
    for (const auto &c : cases) {
        WORKSPACE one = {"x", c.folders, c.thumbs, c.panel, 0, 0, 0, 3, "", 0, 0, 0};
        workspace_sanitise(&one);
        EXPECT_FLOAT_EQ(one.folders, c.want_folders) << c.folders << " " << c.thumbs << " " << c.panel;
        EXPECT_FLOAT_EQ(one.thumbs, c.want_thumbs) << c.folders << " " << c.thumbs << " " << c.panel;
        EXPECT_FLOAT_EQ(one.panel, c.want_panel) << c.folders << " " << c.thumbs << " " << c.panel;
    }
    // Null must be accepted without a crash; there is no result to check.
    workspace_sanitise(nullptr);
}
