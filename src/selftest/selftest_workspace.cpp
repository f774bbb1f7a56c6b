/* selftest_workspace: the workspace keys give the columns of each built-in
 * workspace; "Save the layout as..." of the Workspace menu keeps the
 * layout under a name, its key brings it back and its delete entry takes
 * it away; a key with no workspace is still taken; a workspace brings back
 * the panel's section order and hidden sections. UI thread, after
 * start-up; the settings are put back as they were and saved. */
#include <allegro5/allegro.h>
#include <cstdio>
#include <cstring>

#include "app/app_settings.h"
#include "app/app_loop.h"
#include "app/app_state.h"
#include "app/workspace.h"
#include "input/shortcut.h"
#include "q_gui.h"
#include "selftest/selftest.h"
#include "ui/ui_adjust.h"
#include "ui/ui_confirm.h"
#include "ui/ui_sections.h"
#include "ui/ui_shell.h"

static int fail(const char *text)
{
    printf("  FAIL: %s\n", text);
    return 1;
}

/* The first key of workspace n's action to the router alone (router_only)
 * or the router then the toolkit: whether the router took it. */
static int workspace_key(APP_STATE *app, int n, int router_only)
{
    const int action = SHORTCUT_WORKSPACE_1 + n - 1;
    return router_only ? selftest_route_shortcut(app, action) : selftest_shortcut(app, action);
}

static float width_of(int column)
{
    float w = 0;
    ui_shell_column_rect(column, NULL, NULL, &w, NULL);
    return w;
}

/* Opens the Workspace menu (rebuilding it) and picks entry index: the
 * number of entries it had, -1 without the menu. */
static int workspace_menu(APP_STATE *app, int index)
{
    const int menu = ui_shell_menu(2);
    Q_GUI_WIDGET *w = q_gui_get_widget(app->gui, menu);
    if (!w) return -1;
    q_gui_dropmenu_set_open(app->gui, menu, 1);
    draw_frame(app);
    const Q_GUI_DROPMENU_DATA *d = (const Q_GUI_DROPMENU_DATA *)w->data;
    const int count = (int)d->count;
    Q_GUI_DROPMENU_ENTRY entry;
    const int have = index >= 0 && index < count;
    if (have) entry = d->entries[index];
    q_gui_dropmenu_set_open(app->gui, menu, 0);
    if (have && entry.on_pick) entry.on_pick(menu, index, entry.tag, entry.user);
    draw_frame(app);
    return count;
}

int selftest_workspace(APP_STATE *app)
{
    static APP_SETTINGS kept;
    kept = app->settings;
    const int kept_sections = ui_adjust_open_sections();
    APP_SETTINGS *st = &app->settings;
    st->workspace_count = 0;
    int failed = 0;
    const float s = app->ui_scale;
    WORKSPACE w;

    /* 2: Develop */
    if (!workspace_key(app, 2, 1)) failed += fail("the key of workspace 2 was not taken");
    ui_shell_layout(app);
    workspace_get(st, 1, &w);
    printf("workspace: after %s folders %s (%.0f px), thumbnails end at %.2f\n", w.name,
           st->fold_folders ? "folded" : "open", width_of(0), st->thumbs);
    if (!st->fold_folders || st->thumbs != w.thumbs || width_of(0) > 40 * s)
        failed += fail("Develop folds the folders and narrows the thumbnails");
    /* 3: Browse */
    if (!workspace_key(app, 1, 1)) failed += fail("the key of workspace 1 was not taken");
    ui_shell_layout(app);
    workspace_get(st, 0, &w);
    printf("workspace: after %s the panel is %s, thumbnails end at %.2f\n", w.name,
           st->fold_panel ? "folded" : "open", st->thumbs);
    if (st->fold_folders || !st->fold_panel || st->thumbs != w.thumbs || st->fold_preview)
        failed += fail("Browse opens the folders and the photograph and folds the panel");
    /* 4: Browse, no preview */
    if (!workspace_key(app, 3, 1)) failed += fail("the key of workspace 3 was not taken");
    ui_shell_layout(app);
    const float thumbs_without = width_of(1);
    workspace_get(st, 2, &w);
    printf("workspace: after %s the photograph is %.0f wide, the thumbnails %.0f\n", w.name, width_of(2),
           thumbs_without);
    if (!st->fold_preview || !st->fold_panel || st->fold_folders || width_of(2) > 30 * s)
        failed += fail("Browse, no preview folds the photograph and the panel, not the folders");
    /* 5: Browse again */
    workspace_key(app, 1, 0);
    ui_shell_layout(app);
    if (st->fold_preview || !(width_of(1) < thumbs_without))
        failed += fail("back on Browse the photograph opens and the thumbnails give it room");

    /* 6, 7: save the layout through the menu */
    st->fold_folders = st->fold_thumbs = st->fold_panel = 0;
    st->thumbs = 0.4f;
    ui_adjust_set_open_sections(app, 1);
    ui_shell_layout(app);
    const int n = workspace_count(st);
    const int entries = workspace_menu(app, n);
    printf("workspace: the menu opened with %d entries\n", entries);
    if (entries != n + 1) {
        char text[96];
        snprintf(text, sizeof text, "the menu should list %d workspaces and the save entry", n);
        failed += fail(text);
    }
    if (ui_confirm_is_open(app)) {
        q_gui_textarea_set_text(app->gui, ui_confirm_text_field(), "Selftest layout");
        selftest_confirm_click(app);
    } else {
        failed += fail("Save the layout as... must ask for a name");
    }
    const int at = workspace_find(st, "Selftest layout");
    printf("workspace: \"%s\" saved at %d\n", "Selftest layout", at);
    if (at != 3) failed += fail("the saved one must come after the built-in ones");
    /* 8: its key, then its delete entry */
    if (at >= 3 && at < 9) {
        workspace_key(app, 2, 0);
        workspace_key(app, at + 1, 0);
        ui_shell_layout(app);
        printf("workspace: back on it, thumbnails end at %.2f, sections %#x on the panel\n", st->thumbs,
               (unsigned)ui_adjust_open_sections());
        if (st->fold_folders || st->fold_panel || st->thumbs < 0.399f || st->thumbs > 0.401f ||
            ui_adjust_open_sections() != 1 || st->panel_sections != 1)
            failed += fail("its key must bring back the columns and the one open section");
        workspace_menu(app, at + workspace_count(st) - 2);
        if (ui_confirm_is_open(app))
            selftest_confirm_click(app);
        else
            failed += fail("deleting a workspace must ask first");
        const int gone = workspace_find(st, "Selftest layout") < 0;
        printf("workspace: after the delete it is %s\n", gone ? "gone" : "still there");
        if (!gone) failed += fail("Delete must remove it");
    }
    /* 9: a place with no workspace */
    if (!workspace_key(app, 9, 1)) failed += fail("the key of an empty place must still be taken");

    /* 10: the panel's order and hidden sections */
    ui_sections_reset(app);
    for (int p = 9; p > 0; p--) ui_sections_move(app, p, -1);
    ui_sections_set_hidden(app, 3, 1);
    const int saved = workspace_save(st, "selftest sections");
    ui_sections_reset(app);
    int order[15] = {0};
    if (saved < 0) {
        printf("workspace: the panel's order came back as \"%s\", hidden %u\n", st->panel_order,
               (unsigned)st->panel_hidden);
        failed += fail("a workspace must bring back the panel's order and hidden sections");
    } else {
        ui_shell_apply_workspace(app, saved);
        printf("workspace: the panel's order came back as \"%s\", hidden %u\n", st->panel_order,
               (unsigned)st->panel_hidden);
        const int parsed = ui_adjust_parse_section_order(st->panel_order, order, 15);
        if (parsed < 1 || order[0] != 9 || st->panel_hidden != 8)
            failed += fail("a workspace must bring back the panel's order and hidden sections");
        workspace_delete(st, saved);
    }

    /* 11: everything as it was */
    if (ui_confirm_is_open(app)) ui_confirm_hide(app);
    app->settings = kept;
    ui_adjust_set_open_sections(app, kept_sections);
    ui_adjust_apply_section_order(app);
    app_state_mark_dirty(app);
    app_state_save_settings(app, 1);
    ui_shell_layout(app);
    printf("workspace: %s\n", failed ? "FAILED" : "ok");
    return failed != 0;
}
