/* selftest_selection_files: the part of the selection self test that acts
 * on files of its own under the temporary folder: info written onto the
 * other chosen frames, the capture-time shift through its question, a
 * frame and its virtual copy shifted once, deleting with and without the
 * trash, and removing a folder tree (lines "folders: "). selftest_selection
 * calls selftest_selection_batch, then selftest_selection_folders.
 *
 * UI thread only. Deletes what it made; takes back out of the trash what it
 * sent there; gives the two delete settings back. */
#include <allegro5/allegro.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "app/app_state.h"
#include "catalog/catalog.h"
#include "edit/edit_params.h"
#include "input/shortcut.h"
#include "meta/meta.h"
#include "platform/platform.h"
#include "q_gui.h"
#include "selftest/selftest.h"
#include "sidecar/sidecar.h"
#include "ui/ui_browser.h"
#include "ui/ui_confirm.h"
#include "ui/ui_shell.h"

// Makes small folders of files that are not real photographs, opens them in the browser, works its
// commands and dialogs, and then looks at the disk, the sidecars and the catalog for the outcome.
// The batch test is one long chain on a single folder: the info step needs the sidecar written at
// the start, the time steps need the time set on the first file, and the deletes need the virtual
// copy gone again. The folder test removes one tree for good and sends another to the trash, then
// brings it back. Both return their number of failures, and 0 when no temporary folder can be had.
#define ONE_TIME 1700000000LL

// Uses lstat, so a symbolic link counts as present even when its target is gone, and a folder
// counts like a file. An lstat that fails for another reason also reads as missing.
static int exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Used after a command that may open a dialog, so that its buttons are laid out before a click is
// aimed at them.
static void draw(APP_STATE *app)
{
    ui_shell_layout(app);
    selftest_screen_hash(app);
}

// A Ctrl choice toggles, so only entries already chosen may be given one; on the others it would
// add them.
static void choose_none(APP_STATE *app)
{
    for (int i = 0; i < ui_browser_count(); i++)
        if (ui_browser_is_chosen(i)) ui_browser_choose(app, i, 1, 0);
}

/* Every frame chosen, the cursor on the first. */
static void choose_all(APP_STATE *app)
{
    const int n = ui_browser_count();
    if (n <= 0) return;
    // A plain choice on the last entry sets the anchor and the Shift choice runs back from it,
    // which leaves the cursor on entry 0. The info step copies from that frame, so the direction
    // matters.
    ui_browser_choose(app, n - 1, 0, 0);
    ui_browser_choose(app, 0, 0, 1);
    // Adds an end the run left out. With one frame both lines look at entry 0, and the second acts
    // only if the first did not get it chosen, so it is not toggled out again.
    if (!ui_browser_is_chosen(n - 1)) ui_browser_choose(app, n - 1, 1, 0);
    if (!ui_browser_is_chosen(0)) ui_browser_choose(app, 0, 1, 0);
}

/* A folder of the test's own under the temporary folder, canonical. */
static std::string own_folder(const char *name)
{
    char made[1024], canonical[1024];
    if (!selftest_temp_folder(made, sizeof made, name)) return "";
    // Falls back to the path as made when it cannot be resolved. The canonical form gives the
    // files one spelling, which the later catalog lookups by path depend on.
    return absolute_folder(made, canonical) ? canonical : made;
}

/* "<folder>/<its own name, 80 at most>-<tail>". */
static std::string file_in(const std::string &folder, const char *tail)
{
    char path[2048];
    // A folder "/t/abc" and the tail "one.jpg" give "/t/abc/abc-one.jpg". The folder's name in
    // front keeps the file apart from others in the trash, where a bare one.jpg could belong to
    // somebody else and mislead the checks.
    snprintf(path, sizeof path, "%s/%.80s-%s", folder.c_str(), platform_basename(folder.c_str()), tail);
    return path;
}

/* The trash's files/ folder found with a probe beside the others: "" when
 * the machine has none. */
static std::string find_trash(const std::string &probe)
{
    // The probe's place matters: it has to lie beside the files to be deleted, so that the trash
    // found is the one for their location.
    char folder[1024];
    return selftest_find_trash(probe.c_str(), folder, sizeof folder) ? folder : "";
}

// The name is that of an item directly in files/, not a path.
static void trash_take_out(const std::string &trash_files, const std::string &name)
{
    selftest_trash_take_out(trash_files.c_str(), name.c_str());
}

// Version 0 asks for the file's own row, a higher number for a virtual copy. The entry is zeroed
// first, so 0 comes back both for a row without a time and for a row that is not there.
static int64_t catalog_time(APP_STATE *app, const std::string &path, int version)
{
    int64_t id = 0;
    CATALOG_ENTRY e;
    memset(&e, 0, sizeof e);
    if (catalog_version_id(app->catalog, path.c_str(), version, &id) == 0) catalog_get(app->catalog, id, &e);
    return e.captured;
}

// Fills the caller's meta with the whole sidecar as well, which lets the batch test check the
// artist after reading the time.
static int64_t sidecar_time(const std::string &path, PHOTO_META *meta)
{
    sidecar_read_all(path.c_str(), NULL, meta);
    return meta->captured;
}

/* Info, the shift, the frame with its copy, and the deletes: the number of
 * failed checks. */
int selftest_selection_batch(APP_STATE *app)
{
    int failures = 0;
    // Has to run while the caller's folder is still the open one.
    choose_none(app);
    const std::string folder = own_folder("velt-delete");
    if (folder.empty()) {
        printf("selection: SKIP the delete, no temporary directory\n");
        fflush(stdout);
        return 0;
    }
    // The names also fix the order: the test counts on one.jpg being entry 0, the source of the
    // info and the frame that gets a copy.
    const std::string one = file_in(folder, "one.jpg"), two = file_in(folder, "two.jpg");
    selftest_write_not_photograph(one.c_str());
    selftest_write_not_photograph(two.c_str());
    PHOTO_META meta;
    // Four fields that must travel to the other frame, and a title that must stay behind.
    meta_clear(&meta);
    snprintf(meta.title, sizeof meta.title, "one only");
    snprintf(meta.artist, sizeof meta.artist, "A Photographer");
    snprintf(meta.copyright, sizeof meta.copyright, "Copyright 2026");
    snprintf(meta.location, sizeof meta.location, "Etretat");
    meta_keyword_add(&meta, "shoot");
    EDIT_PARAMS edit;
    edit_params_init(&edit);
    // Written before the folder is opened; two.jpg gets no sidecar, so whatever is found in its
    // sidecar later came from the browser.
    sidecar_write(one.c_str(), &edit, &meta);
    ui_browser_open_folder(app, folder.c_str());
    ui_browser_tick(app);
    draw(app);

    // ---- info onto the others ----
    printf("selection: the delete folder holds %d frame(s)\n", ui_browser_count());
    if (ui_browser_count() != 2) {
        printf("  FAIL: the two files made for the delete are not both there\n");
        failures++;
    }
    // Chooses both and leaves the cursor on one.jpg, which is the frame the info is taken from.
    choose_all(app);
    // The count leaves out the source: two chosen frames give 1.
    const int written = ui_browser_apply_info(app);
    printf("selection: info written onto %d of the others\n", written);
    if (written != 1) {
        printf("  FAIL: it must write onto the one other frame\n");
        failures++;
    }
    PHOTO_META got;
    sidecar_read_all(two.c_str(), NULL, &got);
    // strcmp gives nonzero for a difference, so one differing field is enough to fail. The keyword
    // count is tested before the first keyword is read.
    if (strcmp(got.artist, meta.artist) || strcmp(got.copyright, meta.copyright) ||
        strcmp(got.location, meta.location) || got.keyword_count != 1 || strcmp(got.keywords[0], "shoot")) {
        printf("  FAIL: the four fields did not arrive, got %s / %s / %s / %d\n", got.artist, got.copyright,
               got.location, got.keyword_count);
        failures++;
    }
    if (got.title[0]) {
        printf("  FAIL: the title travelled and must not, got %s\n", got.title);
        failures++;
    }

    // ---- the capture-time shift ----
    sidecar_read_all(one.c_str(), &edit, &meta);
    // Only one.jpg gets a time, so the same shift has one frame to move and one to leave alone.
    meta_set_capture_time(&meta, 0, ONE_TIME);
    sidecar_write(one.c_str(), &edit, &meta);
    choose_all(app);
    ui_browser_ask_shift_time(app);
    draw(app);
    // The answer is typed and confirmed only if the question came up; otherwise the time stays as
    // it was and the next checks fail too.
    if (!ui_confirm_is_open(app)) {
        printf("  FAIL: shifting the time must ask by how much\n");
        failures++;
    } else {
        q_gui_textarea_set_text(app->gui, ui_confirm_text_field(), "+1:00");
        selftest_confirm_click(app);
    }
    PHOTO_META m;
    const long long moved = (long long)sidecar_time(one, &m);
    printf("selection: after +1:00 the corrected time is %lld\n", moved);
    // An hour is 3600 seconds, so 1700000000 must have become 1700003600.
    if (moved != ONE_TIME + 3600) {
        printf("  FAIL: +1:00 through the dialog must move it by an hour\n");
        failures++;
    }
    if (strcmp(m.artist, "A Photographer") != 0) {
        printf("  FAIL: the shift must keep the rest of the sidecar\n");
        failures++;
    }
    // The sidecar and the catalog hold the time separately, so a shift that reached only one of
    // them is caught here.
    const int64_t row_time = catalog_time(app, one, 0);
    if (row_time != ONE_TIME + 3600) {
        printf("  FAIL: the catalog must sort by the shifted time, has %lld\n", (long long)row_time);
        failures++;
    }
    PHOTO_META m2;
    // Zero means no time: a shift that added the hour to it would leave 3600 here.
    if (sidecar_time(two, &m2) != 0 || catalog_time(app, two, 0) != 0) {
        printf("  FAIL: a frame with no time must be left without one\n");
        failures++;
    }
    if (ui_browser_chosen_count() != 2) {
        printf("  FAIL: the selection must survive the shift, %d left\n", ui_browser_chosen_count());
        failures++;
    }
    // Calls the shift directly, in seconds, without the dialog. It must report 1 of the 2 chosen
    // frames, and it puts the time back to ONE_TIME for the copy step below.
    if (ui_browser_apply_time_shift(app, -3600) != 1) {
        printf("  FAIL: shifting back must move the one frame with a time\n");
        failures++;
    }
    const long long back = (long long)sidecar_time(one, &m);
    if (back != ONE_TIME) {
        printf("  FAIL: shifting back must return it, got %lld\n", back);
        failures++;
    }

    // ---- a frame and its virtual copy ----
    choose_none(app);
    // With nothing else chosen, the plain choice makes one.jpg the frame to be duplicated.
    ui_browser_choose(app, 0, 0, 0);
    const int copy = ui_browser_duplicate(app);
    if (copy > 0 && ui_browser_cursor_version() > 0) {
        // The list now has two entries for one file. Shifting once per entry would give
        // 1700007200, two hours on; once per file gives 1700003600.
        choose_all(app);
        ui_browser_apply_time_shift(app, 3600);
        const long long both = (long long)sidecar_time(one, &m);
        printf("selection: a frame and its copy shifted by +1:00 move it to %lld\n", both);
        if (both != ONE_TIME + 3600) {
            printf("  FAIL: a frame and its copy chosen together must move one hour\n");
            failures++;
        }
        // The copy has a catalog row of its own, which must follow the file's time.
        const int64_t copy_time = catalog_time(app, one, copy);
        if (copy_time != ONE_TIME + 3600) {
            printf("  FAIL: the copy must sort by the file's time, has %lld\n", (long long)copy_time);
            failures++;
        }
        // Undoes the copy step: the time goes back into the sidecar, the copy leaves both the
        // sidecar and the catalog, and the file's row gets its time again. The refresh comes last,
        // so that the list is read with the copy gone and the deletes deal with two files only.
        sidecar_read_all(one.c_str(), &edit, &meta);
        meta_set_capture_time(&meta, 0, ONE_TIME);
        sidecar_write(one.c_str(), &edit, &meta);
        sidecar_version_delete(one.c_str(), copy);
        int64_t id = 0;
        if (catalog_version_id(app->catalog, one.c_str(), copy, &id) == 0) catalog_remove_copy(app->catalog, id);
        if (catalog_file_id(app->catalog, one.c_str(), &id) == 0) catalog_set_captured(app->catalog, id, ONE_TIME);
        ui_browser_refresh(app);
    } else {
        printf("  FAIL: a virtual copy of the first frame could not be made\n");
        failures++;
    }
    choose_none(app);

    // ---- the delete ----
    char xmp[2048];
    // An XMP file made by hand beside two.jpg, so that the delete has a companion to take along.
    meta_xmp_path(two.c_str(), xmp, sizeof xmp);
    if (FILE *f = fopen(xmp, "w")) {
        fputs("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>\n", f);
        fclose(f);
    }
    ui_browser_choose(app, 0, 0, 0);
    const int delete_key = shortcut_action_find("delete");
    // A negative number means the action is not known, and it must not reach the router. The call
    // goes through the router so that the key's way to the question is tested too.
    if (!(delete_key >= 0 && selftest_route_shortcut(app, delete_key))) {
        printf("  FAIL: the router must take the delete key\n");
        failures++;
    }
    draw(app);
    if (!ui_confirm_is_open(app)) {
        printf("  FAIL: the delete key must ask first\n");
        failures++;
    } else {
        selftest_click_at(app, ui_confirm_cancel_button(), 0.5f);
    }
    // Both are looked at, although the question was asked with just the cursor on the first.
    const int both_there = exists(one) && exists(two);
    printf("selection: after Cancel the two files are %s\n", both_there ? "both there" : "not both there");
    if (!both_there) {
        printf("  FAIL: Cancel must not delete anything\n");
        failures++;
    }

    const std::string trash = find_trash(file_in(folder, "probe.jpg"));
    // Kept so that it can be given back at the end; this pass needs the setting off, the next one
    // needs it on.
    const int permanently = app->settings.delete_permanently;
    app->settings.delete_permanently = 0;
    choose_all(app);
    ui_browser_ask_delete(app);
    draw(app);
    // NULL when no question is open, which the test below checks before it compares the text.
    const char *label = ui_confirm_is_open(app) ? q_gui_button_get_label(app->gui, ui_confirm_ok_button()) : NULL;
    if (!label || strcmp(label, "Delete") != 0) {
        printf("  FAIL: the question has no Delete button\n");
        failures++;
    } else {
        selftest_click_at(app, ui_confirm_ok_button(), 0.5f);
    }
    // One file left behind is enough to fail.
    const int left = exists(one) || exists(two);
    printf("selection: after Delete the two files are %s\n", left ? "still there" : "gone");
    if (left) {
        printf("  FAIL: Delete must remove the chosen files\n");
        failures++;
    }
    if (exists(xmp)) {
        printf("  FAIL: the XMP file must go with its photograph\n");
        failures++;
    }
    // Hidden after the failure is counted, so that the next delete does not meet the old question.
    if (ui_confirm_is_open(app)) {
        printf("  FAIL: answering must close the question\n");
        failures++;
        ui_confirm_hide(app);
    }
    if (!trash.empty()) {
        const char *name = platform_basename(one.c_str());
        const int in = exists(trash + "/" + name);
        printf("selection: the first one is %s the trash\n", in ? "in" : "NOT in");
        if (!in) {
            printf("  FAIL: a delete must be one somebody can take back\n");
            failures++;
        }
        // Each photograph may have brought its sidecar and XMP file along under its full name plus
        // an ending, as in abc-one.jpg.velt, so three names are taken out for each of the two.
        for (const std::string &p : {one, two}) {
            const std::string n = platform_basename(p.c_str());
            for (const std::string &item : {n, n + ".velt", n + ".xmp"}) trash_take_out(trash, item);
        }
    } else {
        printf("selection: SKIP where they went, this machine has no trash\n");
    }

    // Made once the first two are gone, under a new name, so that finding it in the trash can only
    // be this pass's doing.
    const std::string third = file_in(folder, "third.jpg");
    selftest_write_not_photograph(third.c_str());
    ui_browser_open_folder(app, folder.c_str());
    choose_all(app);
    app->settings.delete_permanently = 1;
    ui_browser_ask_delete(app);
    draw(app);
    selftest_confirm_click(app);
    if (exists(third)) {
        printf("  FAIL: with the setting on Delete must still remove it\n");
        failures++;
    }
    // The file being gone from its folder is not enough: with the setting on it must not have gone
    // to the trash either.
    if (!trash.empty()) {
        const char *name = platform_basename(third.c_str());
        const int still = exists(trash + "/" + name);
        printf("selection: with the setting on it is %s in the trash\n", still ? "STILL" : "not");
        if (still) {
            printf("  FAIL: for good must mean for good\n");
            failures++;
            trash_take_out(trash, name);
        }
    }
    // From here on it is clean-up that has to work after a failure too: it closes a question left
    // open, gives the setting back and removes files that a failed delete would have left.
    ui_confirm_hide(app);
    unlink(third.c_str());
    app->settings.delete_permanently = permanently;
    for (const std::string &p : {one, two}) {
        sidecar_remove(p.c_str());
        unlink(p.c_str());
    }
    unlink(xmp);
    selftest_empty_folder(folder.c_str());
    fflush(stdout);
    return failures;
}

/* Removing a folder tree: a full one refused with the setting off, for
 * good with the setting on (a link inside leaves its target), then to the
 * trash. Prints "folders: ok" or "folders: FAILED"; the failures. */
int selftest_selection_folders(APP_STATE *app)
{
    const std::string tree = own_folder("velt-tree");
    if (tree.empty()) {
        printf("folders: SKIP, no temporary directory\n");
        fflush(stdout);
        return 0;
    }
    int failures = 0;
    // The second folder is a sibling of the tree, not inside it, so removing the tree has no
    // business there.
    const std::string inside = tree + "/inside", elsewhere = tree + "-elsewhere";
    mkdir(inside.c_str(), 0700);
    mkdir(elsewhere.c_str(), 0700);
    const std::string one = tree + "/one.jpg", deep = inside + "/deep.jpg", kept = elsewhere + "/kept.jpg";
    selftest_write_not_photograph(one.c_str());
    selftest_write_not_photograph(deep.c_str());
    selftest_write_not_photograph(kept.c_str());
    // The link sits inside the tree and points out of it. If it cannot be made the test goes on,
    // and the kept file is then checked without a link in play.
    if (platform_symlink_dir(elsewhere.c_str(), (tree + "/a-link").c_str()) != 0)
        printf("folders: could not make a link, that part is not checked\n");
    ui_browser_open_folder(app, tree.c_str());
    draw(app);
    // Both settings are changed more than once below and given back together at the end.
    const int full = app->settings.delete_full_folders, permanently = app->settings.delete_permanently;

    app->settings.delete_full_folders = 0;
    // With files inside and the setting off no question may open; one that does is closed again
    // before the next step asks.
    ui_browser_ask_remove_folder(app);
    if (ui_confirm_is_open(app)) {
        printf("  FAIL: a full folder must be refused, not asked about\n");
        failures++;
        ui_confirm_hide(app);
    }
    if (!exists(one)) {
        printf("  FAIL: refusing must leave everything alone\n");
        failures++;
    }
    printf("folders: with the setting off a full folder is refused\n");

    app->settings.delete_full_folders = 1;
    // Both are needed here: the first lets a full folder be removed at all, the second makes it go
    // for good.
    app->settings.delete_permanently = 1;
    ui_browser_ask_remove_folder(app);
    draw(app);
    if (!ui_confirm_is_open(app)) {
        printf("  FAIL: with the setting on it must ask\n");
        failures++;
    } else {
        selftest_confirm_click(app);
    }
    printf("folders: after Remove the tree is %s\n", exists(tree) ? "still there" : "gone");
    // Also looks at a file on each level, so it does not rest on the top folder alone.
    if (exists(tree) || exists(one) || exists(deep)) {
        printf("  FAIL: Remove must take the folder and what is under it\n");
        failures++;
    }
    // A remove that went through the link would have deleted kept.jpg in the sibling folder.
    if (exists(kept)) {
        printf("folders: what the link pointed at is untouched\n");
    } else {
        printf("  FAIL: the remove followed a link out of the folder\n");
        failures++;
    }

    // A new folder, because the first tree should be gone by now.
    const std::string bin = own_folder("velt-tree-bin");
    if (bin.empty()) {
        printf("folders: SKIP the trash pass, no temporary directory\n");
    } else {
        // A plain name will do here, as it is the folder that lands in the trash and this file
        // stays beneath it.
        selftest_write_not_photograph((bin + "/one.jpg").c_str());
        ui_browser_open_folder(app, bin.c_str());
        draw(app);
        /* its rating waits for it in the trash */
        ui_browser_choose_alone(app, 0);
        // Three stars serve as the mark to look for after the restore; a row that was lost would
        // show 0.
        ui_browser_mark_chosen(app, 3, -1, UI_BROWSER_KEEP_FLAG);
        // Only this setting goes back to off. The one for full folders is still on from above, and
        // it has to be, since this folder holds a file.
        app->settings.delete_permanently = 0;
        ui_browser_ask_remove_folder(app);
        draw(app);
        selftest_confirm_click(app);
        // A question that never opened also shows up here, as the folder is then still in place.
        if (exists(bin)) {
            printf("  FAIL: Remove must take the folder to the trash\n");
            failures++;
            selftest_empty_folder(bin.c_str());
        }
        // The probe is a name beside the folder, since the folder itself should no longer be
        // there.
        const std::string trash = find_trash(bin + "-probe");
        if (trash.empty()) {
            printf("folders: SKIP where it went, this machine has no trash\n");
        } else {
            const std::string name = platform_basename(bin.c_str());
            const int in = exists(trash + "/" + name);
            printf("folders: the folder is %s the trash\n", in ? "in" : "NOT in");
            if (in) {
                if (!exists(trash + "/" + name + "/one.jpg")) {
                    printf("  FAIL: what was under it must have gone with it\n");
                    failures++;
                }
                /* restored as the desktop's trash does it, and opened */
                const int back = rename((trash + "/" + name).c_str(), bin.c_str()) == 0;
                // Must follow the rename, which needs the folder still lying in files/.
                if (back) trash_take_out(trash, name);
                // Opened again before the catalog is asked, so that the browser has had the chance
                // to take up the restored folder.
                ui_browser_open_folder(app, bin.c_str());
                draw(app);
                int64_t id = 0;
                CATALOG_ENTRY e;
                // Zeroed so that a missing row reads as 0 stars and fails the check for 3.
                memset(&e, 0, sizeof e);
                if (catalog_file_id(app->catalog, (bin + "/one.jpg").c_str(), &id) == 0)
                    catalog_get(app->catalog, id, &e);
                printf("folders: restored from the trash, one.jpg has %d star(s)\n", e.rating);
                if (!back || e.rating != 3) {
                    printf("  FAIL: a folder taken back out of the trash must bring its ratings back\n");
                    failures++;
                }
                if (back) {
                    // The row goes along with the file, so the catalog keeps no entry for a folder
                    // of the test; id is still 0 when the lookup found nothing.
                    if (id) catalog_remove_file(app->catalog, id);
                    selftest_empty_folder(bin.c_str());
                } else {
                    trash_take_out(trash, name);
                }
            } else {
                printf("  FAIL: a removed folder must be one somebody can take back\n");
                failures++;
            }
        }
    }
    ui_confirm_hide(app);
    app->settings.delete_full_folders = full;
    app->settings.delete_permanently = permanently;
    // The file goes first, because rmdir takes only an empty folder.
    unlink(kept.c_str());
    rmdir(elsewhere.c_str());
    printf("folders: %s\n", failures ? "FAILED" : "ok");
    fflush(stdout);
    return failures;
}
