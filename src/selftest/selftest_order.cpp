/* selftest_order: the grid's order, grouping and size (--selftest-order),
 * driven through the grid menu, the size slider and Ctrl with the wheel on
 * three files of known capture times in a folder of its own; and the grid
 * menu's step of the selection test (selftest_selection_menu): a right
 * click over a frame opens the menu, the cancel key and a press outside
 * close it. Prints "order: " and "selection: " lines; deletes everything
 * it made. UI thread. */
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include <allegro5/allegro.h>

#include "app/app_loop.h"
#include "app/app_settings.h"
#include "app/app_state.h"
#include "catalog/catalog.h"
#include "edit/edit_params.h"
#include "input/shortcut.h"
#include "meta/meta.h"
#include "q_gui.h"
#include "selftest/selftest.h"
#include "sidecar/sidecar.h"
#include "ui/ui_browser.h"
#include "ui/ui_gridmenu.h"
#include "ui/ui_shell.h"

namespace {

/* The letter five characters from the end of each of the first shown
 * frames' names (up to 8), "?" for a shorter name. */
std::string grid_order(void)
{
    std::string out;
    for (int i = 0; i < ui_browser_count() && i < 8; i++) {
        const char *path = ui_browser_item_path(i);
        const char *slash = path ? strrchr(path, '/') : NULL;
        const char *name = slash ? slash + 1 : (path ? path : "");
        const size_t n = strlen(name);
        // The test's names end in a letter and ".jpg", so the fifth character from the end is the
        // letter: "x-b.jpg" gives b, and three files in name order read abc. A missing path counts
        // as an empty name.
        out += n >= 5 ? name[n - 5] : '?';
    }
    return out;
}

void draw(APP_STATE *app)
{
    // A layout that is still due comes first, or the frame would show the old columns.
    if (app->relayout) ui_shell_layout(app);
    // Allegro draws to the thread's current target, which other drawing may have changed.
    al_set_target_backbuffer(app->display);
    draw_frame(app);
}

/* A press or release of a mouse button at the point through the router,
 * then the toolkit. */
int send_button(APP_STATE *app, unsigned int type, int button, float x, float y)
{
    // Takes the button as an argument, since selftest_press and selftest_release send button 1
    // only and the menu needs button 2.
    ALLEGRO_EVENT e;
    memset(&e, 0, sizeof e);
    e.type = type;
    e.mouse.x = (int)x;
    e.mouse.y = (int)y;
    e.mouse.button = (unsigned)button;
    e.mouse.display = app->display;
    return selftest_send(app, &e);
}

/* A right click at the point: the menu open afterwards (1), else says so. */
int right_click_menu(APP_STATE *app, float x, float y, const char *prefix)
{
    send_button(app, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 2, x, y);
    send_button(app, ALLEGRO_EVENT_MOUSE_BUTTON_UP, 2, x, y);
    // Asked after press and release, so a menu that the release closed again counts as a failure.
    if (ui_gridmenu_is_open(app)) return 1;
    printf("  FAIL: %s: a right click on the grid must open its menu\n", prefix);
    return 0;
}

/* A pick of the grid menu at P of the grid: a right click, the submenu,
 * the entry. 1 when picked. */
int menu_pick(APP_STATE *app, const char *submenu, const char *entry)
{
    float x, y, w, h;
    if (!ui_browser_grid_rect(&x, &y, &w, &h)) return 0;
    // A quarter across and 4 pixels above the foot: a grid at 100, 50 of 800 by 600 is clicked at
    // 300, 646.
    if (!right_click_menu(app, x + 0.25f * w, y + h - 4, "order")) return 0;
    // Group is itself an entry of Sort, so a pick there takes three steps: Sort, Group, then the
    // entry. A step that fails skips those after it, but the menu is closed and the frame drawn
    // all the same.
    int ok = ui_gridmenu_open_submenu("Sort");
    if (ok && strcmp(submenu, "Group") == 0) ok = ui_gridmenu_open_sort_entry("Group");
    ok = ok && ui_gridmenu_open_sort_entry(entry);
    ui_gridmenu_close();
    draw(app);
    return ok;
}

/* A click at fraction f of a horizontal slider's usable track: the handle's
 * centre runs over the slider's length less the handle's diameter. */
int click_slider(APP_STATE *app, int slider, float f)
{
    Q_GUI_WIDGET *w = q_gui_get_widget(app->gui, slider);
    // A slider without a width has not been laid out, and the division below needs one.
    if (!w || !(w->w > 0)) return 0;
    const float r = fmaxf(app->gui->style.slider_handle_min_r, w->h / 2 - app->gui->style.slider_handle_edge_offset);
    // Turns the fraction of the track into one of the whole width, which selftest_click_at
    // expects. With a width of 200 and a radius of 10, f = 0.5 gives 0.5, f = 0 gives 0.05 and f =
    // 1 gives 0.95.
    return selftest_click_at(app, slider, (r + f * (w->w - 2 * r)) / w->w);
}

// The catalog's id for the file, or 0 when the lookup fails; the clean-up tests for that 0.
int64_t file_row(APP_STATE *app, const char *path)
{
    int64_t id = 0;
    return catalog_file_id(app->catalog, path, &id) == CATALOG_OK ? id : 0;
}

} // namespace

int selftest_order(APP_STATE *app)
{
    char folder[1024];
    // Each of these is needed before anything is made, so a failure here leaves nothing to clear
    // away.
    if (!app || !app->catalog || ui_browser_size_slider() < 0 || !selftest_temp_folder(folder, sizeof folder, "velt-order")) {
        printf("order: FAILED, no catalog, strip or temporary directory\n");
        return 1;
    }
    int failed = 0;
    size_t len = strlen(folder);
    while (len > 1 && folder[len - 1] == '/') folder[--len] = '\0';
    // The folder's own name goes into the file names. Slashes at the end were cut first, as they
    // would leave it empty.
    const char *base = strrchr(folder, '/');
    base = base ? base + 1 : folder;
    // Copied now, because opening the test's folder changes the selection.
    char kept[1024] = "";
    if (ui_browser_tree_selected_path()) snprintf(kept, sizeof kept, "%s", ui_browser_tree_selected_path());

    // a is 200 seconds later than b, and c has no time. By name they read abc and by date bac, so
    // the two orders cannot be confused.
    const int64_t times[3] = {1700000300, 1700000100, 0};
    char paths[3][1200];
    for (int i = 0; i < 3; i++) {
        // At most 80 characters of the folder's name are used, which bounds the length of the
        // file's name.
        snprintf(paths[i], sizeof paths[i], "%s/%.80s-%c.jpg", folder, base, 'a' + i);
        selftest_write_not_photograph(paths[i]);
        EDIT_PARAMS edit;
        edit_params_init(&edit);
        PHOTO_META meta;
        meta_clear(&meta);
        meta.captured = times[i];
        sidecar_write(paths[i], &edit, &meta);
    }
    ui_browser_open_folder(app, folder);
    ui_browser_tick(app);
    // Set in the catalog as well as in the sidecars, and after the folder was opened, as the
    // lookup needs the files to have rows.
    for (int i = 0; i < 3; i++) catalog_set_captured(app->catalog, file_row(app, paths[i]), times[i]);
    ui_browser_refresh(app);
    // With these columns folded the grid has the width for three frames in a row.
    app->settings.fold_folders = app->settings.fold_panel = app->settings.fold_preview = 1;
    ui_shell_layout(app);
    draw(app);
    float gx, gy, gw, gh;
    if (!ui_browser_grid_rect(&gx, &gy, &gw, &gh) || ui_browser_grid_columns() < 3) {
        printf("order: FAILED, the grid has no room beside three frames\n");
        failed++;
    }

    std::string order = grid_order();
    // Nothing is picked before this check, so it counts on the grid being sorted by name,
    // ascending, when the test starts.
    if (order != "abc") {
        printf("  FAIL: by name the grid must read abc, reads %s\n", order.c_str());
        failed++;
    }
    int ok = menu_pick(app, "Sort", "By date");
    order = grid_order();
    // b at ...100 comes before a at ...300, and c without a time goes last.
    if (!ok || order != "bac") {
        printf("  FAIL: Sort by date must read bac, the undated last; reads %s\n", order.c_str());
        failed++;
    }
    printf("order: by date %s\n", order.c_str());
    ok = menu_pick(app, "Sort", "Descending");
    order = grid_order();
    // Only a and b change places; a plain reversal of bac would read cab, with the undated c in
    // front.
    if (!ok || order != "abc") {
        printf("  FAIL: by date descending must read abc, the undated still last; reads %s\n", order.c_str());
        failed++;
    }
    printf("order: by date, descending %s\n", order.c_str());
    catalog_set_rating(app->catalog, file_row(app, paths[2]), 5);
    ok = menu_pick(app, "Group", "Rating");
    order = grid_order();
    // c leads through its stars although it has no time; a and b, without a rating, follow with
    // the newer first.
    if (!ok || order != "cab") {
        printf("  FAIL: grouped by rating, c's five stars first, then by date descending: cab; reads %s\n",
               order.c_str());
        failed++;
    }
    printf("order: by rating, then date descending %s\n", order.c_str());
    ok = menu_pick(app, "Group", "None");
    // The sort stays by date, descending, which the next check builds on.
    if (!ok || app->settings.grid_group != 0) {
        printf("  FAIL: Group, None must take the grouping off\n");
        failed++;
    }
    // b moves from ...100 to ...900, past a at ...300. No menu is used: telling the browser of the
    // change and refreshing must be enough to give bac.
    catalog_set_captured(app->catalog, file_row(app, paths[1]), 1700000900);
    ui_browser_edit_saved(app);
    ui_browser_tick(app);
    ui_browser_refresh_keep(app);
    order = grid_order();
    if (order != "bac") {
        printf("  FAIL: b moved to the newest must come first: bac; reads %s\n", order.c_str());
        failed++;
    }
    printf("order: after b's time moved %s\n", order.c_str());

    /* the size slider */
    const int before = ui_browser_grid_columns();
    click_slider(app, ui_browser_size_slider(), 0.7777778f);
    ui_shell_layout(app);
    draw(app);
    const int after = ui_browser_grid_columns();
    printf("order: the slider at 80 %% gives %d %%, %d column(s) where there were %d\n", app->settings.grid_size,
           after, before);
    // A click falls on a whole pixel, so 78 to 82 passes for 80. The columns are compared only
    // when there were at least two, since one cannot become fewer.
    if (app->settings.grid_size < 78 || app->settings.grid_size > 82 || (before > 1 && after >= before)) {
        printf("  FAIL: a larger size must hold fewer frames a row\n");
        failed++;
    }

    /* Ctrl and the wheel */
    float cx, cy;
    if (!ui_browser_cell_centre(0, &cx, &cy)) {
        printf("  FAIL: no frame on screen to turn the wheel over\n");
        failed++;
    } else {
        const int size0 = app->settings.grid_size;
        // An Allegro mouse event has no modifiers, so Ctrl must be known from key events: down
        // before the notch, up after it.
        ALLEGRO_EVENT key;
        memset(&key, 0, sizeof key);
        key.type = ALLEGRO_EVENT_KEY_DOWN;
        key.keyboard.keycode = ALLEGRO_KEY_LCTRL;
        key.keyboard.modifiers = ALLEGRO_KEYMOD_CTRL;
        key.keyboard.display = app->display;
        selftest_send(app, &key);
        ALLEGRO_EVENT wheel;
        memset(&wheel, 0, sizeof wheel);
        wheel.type = ALLEGRO_EVENT_MOUSE_AXES;
        wheel.mouse.x = (int)cx;
        wheel.mouse.y = (int)cy;
        wheel.mouse.dz = -1;
        // dz is the notch and z the wheel's running position, which is why the second notch
        // carries -2.
        wheel.mouse.z = -1;
        wheel.mouse.display = app->display;
        ALLEGRO_EVENT w = wheel;
        selftest_send_mouse(app, &w);
        key.type = ALLEGRO_EVENT_KEY_UP;
        key.keyboard.modifiers = 0;
        selftest_send(app, &key);
        const int size1 = app->settings.grid_size;
        printf("order: Ctrl and a notch towards the user: %d %% to %d %%\n", size0, size1);
        // One notch takes off 5, so 80 becomes 75.
        if (size1 != size0 - 5) {
            printf("  FAIL: Ctrl and the wheel must take 5 %% off\n");
            failed++;
        }
        w = wheel;
        w.mouse.z = -2;
        // The same notch with Ctrl released must leave the size as it is, which also shows that
        // the key's release was noticed.
        selftest_send_mouse(app, &w);
        if (app->settings.grid_size != size1) {
            printf("  FAIL: the wheel alone must leave the size, %d %% became %d %%\n", size1,
                   app->settings.grid_size);
            failed++;
        }
    }

    /* put things back */
    menu_pick(app, "Sort", "Ascending");
    menu_pick(app, "Sort", "By name");
    app->settings.fold_panel = app->settings.fold_preview = app->settings.fold_folders = 0;
    ui_shell_layout(app);
    draw(app);
    click_slider(app, ui_browser_size_slider(), 0.2777778f);
    // The former folder returns before the files go, so the browser is no longer showing them when
    // they are deleted.
    if (kept[0]) ui_browser_open_folder(app, kept);
    for (int i = 0; i < 3; i++) {
        // The row is looked up while the file still exists, then row, sidecar and file go in turn.
        // rmdir removes only an empty folder, so it has to come last.
        const int64_t id = file_row(app, paths[i]);
        if (id) catalog_remove_file(app->catalog, id);
        sidecar_remove(paths[i]);
        unlink(paths[i]);
    }
    rmdir(folder);
    printf("order: %s\n", failed ? "FAILED" : "ok");
    return failed ? 1 : 0;
}

// Returns the number of failures, not just 0 or 1 as selftest_order does; a missing cell skips the
// test and gives 0.
int selftest_selection_menu(APP_STATE *app)
{
    int failed = 0;
    if (!app) return 1;
    ui_shell_layout(app);
    ui_shell_refresh_status(app);
    draw(app);
    // Nothing is chosen beforehand, so the count of 1 checked below can only come from the right
    // click.
    ui_browser_choose_rows(app, NULL, 0);
    float x, y;
    if (!ui_browser_cell_centre(0, &x, &y)) {
        printf("selection: SKIP the menu, no cell is on screen to right click\n");
        return 0;
    }
    send_button(app, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 2, x, y);
    // Asked after the press alone: over a frame the menu must open without waiting for the
    // release.
    const int open = ui_gridmenu_is_open(app);
    printf("selection: a right click leaves the menu %s with %zu chosen\n", open ? "open" : "closed",
           (size_t)ui_browser_chosen_count());
    if (!open) {
        printf("  FAIL: a right click over a frame must open the menu\n");
        failed++;
    }
    if (ui_browser_chosen_count() != 1) {
        printf("  FAIL: it must choose the frame it landed on\n");
        failed++;
    }
    // Stays -1 when no action has this id; then no key is sent and the check below fails on the
    // menu still being open.
    int cancel = -1;
    for (int i = 0; i < SHORTCUT_ACTIONS && cancel < 0; i++)
        if (strcmp(shortcut_action_id(i), "cancel") == 0) cancel = i;
    if (cancel >= 0) selftest_route_shortcut(app, cancel);
    printf("selection: after the cancel key the menu is %s\n", ui_gridmenu_is_open(app) ? "open" : "closed");
    if (ui_gridmenu_is_open(app)) {
        printf("  FAIL: the cancel key must close the menu\n");
        failed++;
        // Closed by hand after a failure, so the next right click starts without a menu.
        ui_gridmenu_close();
    }
    send_button(app, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 2, x, y);
    // Up to two clicks in the display's corner, stopping as soon as the menu is closed, so a menu
    // that goes in two steps passes as well.
    for (int i = 0; i < 2 && ui_gridmenu_is_open(app); i++) {
        send_button(app, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 1, 0, 0);
        send_button(app, ALLEGRO_EVENT_MOUSE_BUTTON_UP, 1, 0, 0);
    }
    printf("selection: after a press outside it the menu is %s\n", ui_gridmenu_is_open(app) ? "open" : "closed");
    if (ui_gridmenu_is_open(app)) {
        printf("  FAIL: a press outside the menu must close it\n");
        failed++;
        ui_gridmenu_close();
    }
    return failed;
}
