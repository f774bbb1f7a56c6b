/* selftest_copies: a virtual copy of the photograph under the cursor is
 * made, rated, opened and edited on its own, then removed through the
 * question, leaving the photograph and its other versions, with the
 * cursor on the frame after it. UI thread only; the photograph's sidecar
 * is put back by the run's held copies. */
#include <allegro5/allegro.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "app/app_state.h"
#include "cache/cache.h"
#include "catalog/catalog.h"
#include "edit/edit_params.h"
#include "input/shortcut.h"
#include "platform/platform.h"
#include "q_gui.h"
#include "selftest/selftest.h"
#include "sidecar/sidecar.h"
#include "ui/ui_browser.h"
#include "ui/ui_confirm.h"
#include "ui/ui_develop.h"
#include "ui/ui_shell.h"

// Searches the browser's frames from the first and gives the index of the one matching both path
// and version, or -1 when no frame does. The version has to be compared too, because a copy's
// entry carries the same path as its photograph.
static int index_of(const std::string &path, int version)
{
    for (int i = 0; i < ui_browser_count(); i++) {
        CATALOG_ENTRY e;
        if (ui_browser_entry_at(i, &e) && e.version == version && path == e.path) return i;
    }
    return -1;
}

// Gives the id of the widget that has the keyboard, or -1 when there is no GUI. Read before and
// after each arrow key, it shows where the key moved the focus.
static int focused(APP_STATE *app)
{
    return app->gui ? app->gui->focused : -1;
}

/* Edits the open copy in the loupe through its keys: copy at E + 2, paste
 * over E + 3, undo. Prints its line; the failures. */
static int loupe_keys(APP_STATE *app, float base)
{
    // The actions are looked up by name. When one is not registered, or the loupe has no edit
    // open, the check is passed over and counts as no failure.
    const int copy_key = shortcut_action_find("copy-settings"), paste_key = shortcut_action_find("paste-settings");
    const int undo_key = shortcut_action_find("undo");
    if (copy_key < 0 || paste_key < 0 || undo_key < 0 || !ui_develop_edit()) return 0;
    EDIT_PARAMS edit = *ui_develop_edit();
    edit.exposure = base + 2;
    ui_develop_apply(app, &edit, 0);
    if (!selftest_shortcut(app, copy_key)) {
        printf("  FAIL: the loupe must take the copy key\n");
        return 1;
    }
    // Moves the open edit away from the copied one, so that the paste has something to change.
    // With a base of 0 the copy holds +2, the loupe is set to +3, the paste must give +2 and the
    // undo must return to +3.
    edit = *ui_develop_edit();
    edit.exposure = base + 3;
    ui_develop_apply(app, &edit, 3);
    selftest_shortcut(app, paste_key);
    const float v = ui_develop_edit() ? ui_develop_edit()->exposure : NAN;
    selftest_shortcut(app, undo_key);
    const float w = ui_develop_edit() ? ui_develop_edit()->exposure : NAN;
    printf("copies: from the loupe, copied at %+.2f, pasted over %+.2f gives %+.2f, undone %+.2f\n", base + 2.0,
           base + 3.0, (double)v, (double)w);
    // Saved ahead of the comparison, so the undone edit reaches the sidecar whether the check
    // passes or not.
    ui_develop_save_if_dirty(app);
    if (fabsf(v - (base + 2)) > 1e-4f || fabsf(w - (base + 3)) > 1e-4f) {
        printf("  FAIL: with the loupe holding the keyboard, copy must take its edit as it is and paste\n"
               "        must go onto it as one undo step\n");
        return 1;
    }
    return 0;
}

// Returns 0 when every check held, else 1. A missing photograph, a failed Duplicate or a wrong
// choice before the delete ends the run at once, since the steps after it would act on the wrong
// frame. Other failures are counted and the run goes on.
int selftest_copies(APP_STATE *app)
{
    ui_browser_tick(app);
    CATALOG_ENTRY cursor;
    int at = -1;
    // The cursor has to be on version 0, the photograph itself, because the saved edit, the rating
    // and the thumbnail hash of version 0 are what the copy is compared with.
    if (!selftest_ensure_photograph(app) || !ui_browser_cursor_entry(&at, &cursor) || cursor.version != 0) {
        printf("copies: FAILED, no photograph under the cursor\n");
        fflush(stdout);
        return 1;
    }
    const std::string P = cursor.path;
    // E keeps the photograph's own edit. Its exposure is the base for the later edits, which are
    // set to E + 1, + 2, + 3 and + 1.5 so that each can be told from the photograph's value.
    EDIT_PARAMS E;
    edit_params_init(&E);
    sidecar_read_edit(P.c_str(), &E);
    // The counts of frames, paths and sidecar versions are taken before the copy exists. Frames
    // and versions must be back at these numbers after the delete, and the path count must not
    // move at all.
    const size_t n = (size_t)ui_browser_count();
    const char *paths[512];
    const int path_count = ui_browser_list_paths(paths, 512);
    const int versions = sidecar_version_ids(P.c_str(), NULL, 64);
    const int c = ui_browser_duplicate(app);
    const size_t after = (size_t)ui_browser_count();
    printf("copies: copy %d made, %zu frames became %zu, the cursor is on version %d\n", c, n, after,
           ui_browser_cursor_version());
    const char *cp = ui_browser_cursor_path();
    if (c <= 0 || after != n + 1 || ui_browser_cursor_version() != c || !cp || P != cp) {
        printf("  FAIL: Duplicate must add a frame for the same file, under the cursor\n");
        printf("copies: FAILED\n");
        fflush(stdout);
        return 1;
    }
    int failures = 0;
    // Ten files on ten frames must still list ten paths when the copy makes eleven frames, as the
    // copy adds no file.
    const int paths_now = ui_browser_list_paths(paths, 512);
    printf("copies: a path list names the file once: %d paths for %zu frames\n", paths_now, after);
    if (paths_now != path_count) {
        printf("  FAIL: a file and its copy must be one path\n");
        failures++;
    }

    // Relies on Duplicate having left the cursor on the copy, as checked above. The copy and the
    // photograph are separate catalogue entries, reached by copy.id and cursor.id.
    CATALOG_ENTRY copy, original;
    ui_browser_cursor_entry(NULL, &copy);
    memset(&original, 0, sizeof original);
    catalog_get(app->catalog, cursor.id, &original);
    // Picks a rating the photograph does not have, so that one reaching it by mistake would show:
    // a photograph at 3 has its copy rated 5, and one already at 5 has its copy rated 1.
    const int rating = original.rating == 5 ? 1 : 5;
    catalog_set_rating(app->catalog, copy.id, rating);
    const int before = original.rating;
    catalog_get(app->catalog, cursor.id, &original);
    printf("copies: the copy rated %d, the original is still at %d\n", rating, original.rating);
    if (original.rating != before) {
        printf("  FAIL: rating the copy must not rate the original\n");
        failures++;
    }

    // Nothing here opens the copy by hand. The loupe has to follow the cursor, and the wait lets
    // that opening finish before the version is read.
    ui_browser_tick(app);
    selftest_wait_develop(app);
    printf("copies: the loupe has version %d open\n", ui_develop_version());
    if (ui_develop_version() != c || !ui_develop_edit()) {
        printf("  FAIL: moving onto the copy must open it in the loupe\n");
        failures++;
    } else {
        // Works on a copy of the open edit and hands it back through ui_develop_apply. The save
        // must come before the reads below, which take both exposures from the sidecar and not
        // from the loupe.
        EDIT_PARAMS edit = *ui_develop_edit();
        edit.exposure = E.exposure + 1;
        ui_develop_apply(app, &edit, 0);
        ui_develop_save_if_dirty(app);
        EDIT_PARAMS of_copy, of_original;
        edit_params_init(&of_copy);
        edit_params_init(&of_original);
        sidecar_version_read(P.c_str(), c, &of_copy, NULL, 0);
        sidecar_read_edit(P.c_str(), &of_original);
        printf("copies: the copy's exposure is %+.2f, the original's %+.2f\n", (double)of_copy.exposure,
               (double)of_original.exposure);
        if (of_copy.exposure == of_original.exposure) {
            printf("  FAIL: an edit of the copy must stay the copy's\n");
            failures++;
        }
        // The hash takes the version as well as the path. Equal hashes for version c and version 0
        // would mean that the saved exposure made no difference between the two thumbnails.
        if (thumb_cache_edit_hash(P.c_str(), c) == thumb_cache_edit_hash(P.c_str(), 0)) {
            printf("  FAIL: the copy and the original must have different thumbnails\n");
            failures++;
        }
        failures += loupe_keys(app, E.exposure);
        ui_develop_save_if_dirty(app);
    }

    /* the delete of the copy alone */
    const int copy_at = index_of(P, c);
    // Works out where the cursor must land once the copy is gone. With 5 frames and the copy at 2
    // that is frame 3; with the copy last, at 4, it is frame 3 as well, the one before. The entry
    // is kept in Q because the indices shift with the delete.
    const int q = copy_at + 1 < ui_browser_count() ? copy_at + 1 : copy_at - 1;
    CATALOG_ENTRY Q;
    memset(&Q, 0, sizeof Q);
    ui_browser_entry_at(q, &Q);
    // Choosing another frame first takes the cursor off the copy, so the calls after it start from
    // the same place whatever was chosen before. They are meant to end with the copy as the one
    // chosen frame.
    ui_browser_choose(app, q, 0, 0);
    ui_browser_choose(app, copy_at, 0, 0);
    ui_browser_choose(app, copy_at, 1, 0);
    /* where a plain choice already chooses, the toggle took it back out */
    if (!ui_browser_is_chosen(copy_at)) ui_browser_choose(app, copy_at, 0, 0);
    const int acted = ui_browser_acted_count(app);
    printf("copies: %d chosen for the delete\n", acted);
    // The delete takes the frames acted on, so it is only asked for when that is one frame and the
    // copy is it. Otherwise the run returns before the question is opened.
    if (acted != 1 || !ui_browser_is_chosen(copy_at)) {
        printf("  FAIL: the copy alone must be chosen; the delete is not answered\n");
        printf("copies: FAILED\n");
        fflush(stdout);
        return 1;
    }
    /* the copy is removed while the loupe holds an unsaved change of it:
     * the change must not bring the copy back when the loupe closes */
    if (ui_develop_version() == c && ui_develop_edit()) {
        EDIT_PARAMS edit = *ui_develop_edit();
        // Differs from the E + 3 that loupe_keys saved last and from the E + 1 before it, so the
        // loupe really has a change to save.
        edit.exposure = E.exposure + 1.5f;
        ui_develop_apply(app, &edit, 0);
    }
    ui_browser_ask_delete(app);
    if (!ui_confirm_is_open(app)) {
        printf("  FAIL: removing a copy must ask first\n");
        failures++;
    } else {
        const int K = ui_confirm_ok_button();
        selftest_screen_hash(app);
        // The focus must read K, then another widget, then K again. Enter comes last because it
        // presses whatever has the focus, so Right must have brought it back to K first.
        const int f0 = focused(app);
        selftest_key(app, ALLEGRO_KEY_LEFT);
        const int f1 = focused(app);
        selftest_key(app, ALLEGRO_KEY_RIGHT);
        const int f2 = focused(app);
        selftest_key(app, ALLEGRO_KEY_ENTER);
        const int answered = !ui_confirm_is_open(app);
        printf("copies: the question opened on %s, Left went %s, Right came back %s, Enter %s\n",
               f0 == K ? "its button" : "something else", f1 >= 0 && f1 != K ? "off it" : "NOWHERE",
               f2 == K ? "to it" : "ELSEWHERE", answered ? "answered" : "did NOT answer");
        if (f0 != K || f1 < 0 || f1 == K || f2 != K || !answered) {
            printf("  FAIL: the question must open with the keyboard on its button, the arrows must move\n"
                   "        between the buttons and Enter must press the one that has it\n");
            failures++;
        }
        // When Enter did not close the question it is confirmed by a click, so the checks below
        // still see a finished delete and no question stays open.
        if (ui_confirm_is_open(app)) selftest_confirm_click(app);
    }
    struct stat st;
    const int file_there = stat(P.c_str(), &st) == 0;
    const int left = sidecar_version_ids(P.c_str(), NULL, 64);
    printf("copies: after the delete %d frames, %d copies in the sidecar, the file %s\n", ui_browser_count(), left,
           file_there ? "is still there" : "is GONE");
    // Everything must be back at the numbers taken at the start, with the file still on the disk.
    // A copy written back from the loupe's unsaved change would leave one version too many in the
    // sidecar.
    if ((size_t)ui_browser_count() != n || left != versions || !file_there) {
        printf("  FAIL: removing a copy must take the copy and leave the photograph\n");
        failures++;
    }
    const char *now = ui_browser_cursor_path();
    printf("copies: after the delete the cursor is on %s version %d, %d selected\n",
           now ? platform_basename(now) : "nothing", ui_browser_cursor_version(), ui_browser_chosen_count());
    // Path and version are both compared, since the frame after the copy can be another version of
    // the same file.
    if (!now || strcmp(now, Q.path) != 0 || ui_browser_cursor_version() != Q.version ||
        ui_browser_chosen_count() != 1) {
        printf("  FAIL: the cursor and the selection must go to the frame after the one deleted,\n"
               "        %s version %d, or the one before when it was last\n",
               platform_basename(Q.path), Q.version);
        failures++;
    }
    printf("copies: %s\n", failures ? "FAILED" : "ok");
    fflush(stdout);
    return failures ? 1 : 0;
}
