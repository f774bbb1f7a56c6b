/* selftest_backup: back up, move and archive from the browser on copies of
 * a real photograph in a folder of the test's own: files and sidecars are
 * copied byte for byte, a second back up finds them there, a delete or a
 * back up of frames a move holds is refused in a window, a back up after
 * an edit brings the edit up to date (an edit made in the back up going
 * to the trash, said in a notice), and an archived frame keeps its rating; a move into the folder a frame is in (directly,
 * through a link to it, onto a link to the frame) leaves the frame, its
 * edit and its rating. UI thread only; removes its folders and catalog
 * rows at the end (left only when it fails before its clean-up). */
#include <allegro5/allegro.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "app/app_state.h"
#include "app/task.h"
#include "app/velt_jobs.h"
#include "catalog/catalog.h"
#include "edit/edit_params.h"
#include "platform/platform.h"
#include "q_files.h"
#include "raw/img_kind.h"
#include "selftest/selftest.h"
#include "sidecar/sidecar.h"
#include "q_gui.h"
#include "ui/ui_browser.h"
#include "ui/ui_confirm.h"
#include "ui/ui_gridmenu.h"

/* The first grid entry that is a RAW by its extension, else the cursor's. */
static std::string first_raw_of_grid(void)
{
    for (int i = 0; i < ui_browser_count(); i++) {
        const char *p = ui_browser_item_path(i);
        if (p && img_kind_is_raw(img_kind_of_path(p))) return p;
    }
    const char *cursor = ui_browser_cursor_path();
    return cursor ? cursor : "";
}

static int exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

/* Chooses every shown frame. */
static void choose_all(APP_STATE *app)
{
    const int n = ui_browser_count();
    if (n <= 0) return;
    ui_browser_choose(app, 0, 0, 0);
    if (n > 1) ui_browser_choose(app, n - 1, 0, 1);
}

/* Pumps tasks and job results until no back up or move task is queued or
 * running, 120 s at most; the browser's turn then reports the run. */
static void wait_archive(APP_STATE *app)
{
    const double end = al_get_time() + 120;
    while (ui_browser_archive_running() && al_get_time() < end) {
        jobs_refresh_pools();
        task_tick();
        selftest_read_one(app, 0.05);
    }
    ui_browser_tick(app);
}

/* The grid menu's "Back up..." on every shown frame, into folder. */
static void back_up_from_menu(APP_STATE *app, const std::string &folder)
{
    choose_all(app);
    _platform_chooser_answer(1, folder.c_str());
    ui_gridmenu_run(app, 19);
    _platform_chooser_reset();
    wait_archive(app);
}

static std::string read_all(const char *path)
{
    std::string out;
    FILE *f = fopen(path, "rb");
    if (!f) return out;
    char block[4096];
    size_t n;
    while ((n = fread(block, 1, sizeof block, f)) > 0) out.append(block, n);
    fclose(f);
    return out;
}

/* The name under the trash's files/ folder of an item named name (or
 * name with the trash's ".N" to keep it apart) that holds bytes; "" when
 * there is none. */
static std::string trash_holding(const char *trash_files, const char *name, const std::string &bytes)
{
    const std::string base = name;
    for (int n = 1; n < 100; n++) {
        const std::string candidate = n == 1 ? base : base + "." + std::to_string(n);
        if (exists(std::string(trash_files) + "/" + candidate) &&
            read_all((std::string(trash_files) + "/" + candidate).c_str()) == bytes)
            return candidate;
    }
    return "";
}

/* The last task of a kind in the list (and in state, unless -1): 1 with
 * its snapshot, else 0. */
static int last_task(int kind, int state, TASK_INFO *out)
{
    int found = 0;
    for (int i = 0; i < task_count(); i++) {
        TASK_INFO info;
        if (task_info_at(i, &info) != 0 || info.kind != kind || (state >= 0 && info.state != state)) continue;
        *out = info;
        found = 1;
    }
    return found;
}

/* Takes a frame out of the catalog, with its sidecar and file. */
static void forget_frame(APP_STATE *app, const std::string &path)
{
    int64_t id = 0;
    if (catalog_file_id(app->catalog, path.c_str(), &id) == 0) catalog_remove_file(app->catalog, id);
    sidecar_remove(path.c_str());
    unlink(path.c_str());
}

int selftest_backup(APP_STATE *app)
{
    const std::string source = first_raw_of_grid();
    if (source.empty() || !app->catalog) {
        printf("backup: FAILED, no photograph to copy\n");
        fflush(stdout);
        return 1;
    }
    const char *sel = ui_browser_tree_selected_path();
    const std::string remembered = sel ? sel : ui_browser_folder();
    const char *tmp = getenv("TMPDIR");
    char base_abs[1024];
    const std::string typed = std::string(tmp && tmp[0] ? tmp : "/tmp") + "/veltrano-backup-test";
    mkdir(typed.c_str(), 0700);
    const std::string base = absolute_folder(typed.c_str(), base_abs) ? base_abs : typed;
    const std::string shoot = base + "/shoot", backup = base + "/backup", archive = base + "/archive";
    for (const std::string &f : {shoot, backup, archive}) mkdir(f.c_str(), 0700);
    const char *dot = strrchr(source.c_str(), '.');
    const std::string ext = dot ? dot : "";
    const std::string one = shoot + "/frame one" + ext, two = shoot + "/frame two" + ext;
    if (selftest_copy_file(source.c_str(), one.c_str()) != 0 || selftest_copy_file(source.c_str(), two.c_str()) != 0) {
        printf("backup: FAILED, the test frames could not be copied\n");
        fflush(stdout);
        return 1;
    }
    int failures = 0;
    EDIT_PARAMS edit;
    edit_params_init(&edit);
    edit.exposure = 0.7f;
    sidecar_write_edit(one.c_str(), &edit);
    ui_browser_open_folder(app, shoot.c_str());
    int64_t one_id = 0;
    if (catalog_file_id(app->catalog, one.c_str(), &one_id) == 0) catalog_set_rating(app->catalog, one_id, 4);

    /* back up */
    choose_all(app);
    ui_browser_archive_chosen(app, backup.c_str(), 0);
    wait_archive(app);
    printf("backup: %s\n", app->status);
    const std::string copied = backup + "/frame one" + ext;
    char side_a[SIDECAR_PATH_SIZE], side_b[SIDECAR_PATH_SIZE];
    sidecar_path(one.c_str(), side_a, sizeof side_a);
    sidecar_path(copied.c_str(), side_b, sizeof side_b);
    if (!strstr(app->status, "2 photographs backed up") || !exists(copied) ||
        q_file_same_content(one.c_str(), copied.c_str()) != 1 || q_file_same_content(side_a, side_b) != 1) {
        printf("  FAIL: both frames and the edit must be copied, byte for byte\n");
        failures++;
    }
    TASK_INFO info;
    const int had = last_task(TASK_BACKUP, -1, &info);
    printf("backup: the task counted %d of %d\n", had ? info.done : -1, had ? info.total : -1);
    if (!had || info.done != 2 || info.state != TASK_FINISHED || info.total != 2) {
        printf("  FAIL: the back up must be a task that ends at the two photographs\n");
        failures++;
    }

    choose_all(app);
    ui_browser_archive_chosen(app, backup.c_str(), 0);
    wait_archive(app);
    printf("backup: again, %s\n", app->status);
    if (!strstr(app->status, "2 of them already there")) {
        printf("  FAIL: a second back up must find them already there\n");
        failures++;
    }

    /* the edit changes, and the grid menu's Back up... runs again: the
     * back up's edit is brought up to date without a word */
    edit.exposure = 1.2f;
    sidecar_write_edit(one.c_str(), &edit);
    back_up_from_menu(app, backup);
    printf("backup: after an edit, %s\n", app->status);
    if (!strstr(app->status, "2 photographs backed up") || !strstr(app->status, "2 of them already there") ||
        ui_confirm_is_open(app) || q_file_same_content(side_a, side_b) != 1) {
        printf("  FAIL: a back up after an edit must bring the edit up to date\n");
        failures++;
    }
    ui_confirm_hide(app);

    /* an edit made in the back up itself goes to the trash, and the back
     * up says so */
    EDIT_PARAMS there;
    edit_params_init(&there);
    there.exposure = -1.0f;
    sidecar_write_edit(copied.c_str(), &there);
    const std::string made_there = read_all(side_b);
    back_up_from_menu(app, backup);
    const std::string notice = ui_confirm_is_open(app) ? q_gui_label_get_text(app->gui, ui_confirm_line_label(1)) : "";
    printf("backup: over an edit made there, %s\n", app->status);
    printf("backup: the notice says \"%s\"\n", notice.c_str());
    char trash[1024];
    const int has_trash = selftest_find_trash((backup + "/probe").c_str(), trash, sizeof trash);
    const std::string kept = has_trash ? trash_holding(trash, platform_basename(side_b), made_there) : "";
    if (!strstr(app->status, "1 edit made there went to the trash") ||
        notice.find("had an edit made there; it is in the trash, from where it can be restored") == std::string::npos ||
        q_file_same_content(side_a, side_b) != 1 || (has_trash && kept.empty())) {
        printf("  FAIL: an edit made in the back up must go to the trash, and the back up must say so\n");
        failures++;
    }
    if (!kept.empty()) selftest_trash_take_out(trash, kept.c_str());
    ui_confirm_hide(app);

    /* a delete and a back up while a move holds the frames */
    choose_all(app);
    ui_browser_archive_chosen(app, archive.c_str(), 1);
    TASK_INFO move{};
    const int moving = last_task(TASK_MOVE, TASK_RUNNING, &move);
    ui_confirm_hide(app);
    choose_all(app);
    ui_browser_delete_now(app);
    printf("backup: delete during a move: %s\n", app->status);
    if (!moving || !ui_confirm_is_open(app) || !strstr(app->status, "Delete cancelled") || !exists(one)) {
        printf("  FAIL: a delete of photographs a move holds must be refused, in a window\n");
        failures++;
    }
    ui_confirm_hide(app);
    choose_all(app);
    ui_browser_archive_chosen(app, backup.c_str(), 0);
    printf("backup: back up during a move: %s\n", app->status);
    if (!ui_confirm_is_open(app) || !strstr(app->status, "Back up cancelled")) {
        printf("  FAIL: a back up of photographs being moved must be refused, in a window\n");
        failures++;
    }
    ui_confirm_hide(app);
    if (moving) task_stop(move.id);
    ui_browser_tick(app);
    if (!exists(one) || !exists(two)) {
        printf("  FAIL: a move stopped before it started must leave the frames\n");
        failures++;
    }

    /* archive */
    ui_browser_open_folder(app, shoot.c_str());
    choose_all(app);
    ui_browser_archive_chosen(app, archive.c_str(), 1);
    wait_archive(app);
    printf("backup: archive, %s; %d frame(s) left in the shoot\n", app->status, ui_browser_count());
    const std::string archived = archive + "/frame one" + ext;
    if (exists(one) || exists(two) || exists(side_a) || !exists(archived) || ui_browser_count() != 0) {
        printf("  FAIL: an archive must empty the shoot and fill the archive\n");
        failures++;
    }
    int64_t archived_id = 0;
    CATALOG_ENTRY entry;
    memset(&entry, 0, sizeof entry);
    if (catalog_file_id(app->catalog, archived.c_str(), &archived_id) == 0)
        catalog_get(app->catalog, archived_id, &entry);
    if (entry.rating != 4) {
        printf("  FAIL: the rating must have followed the file, got %d\n", entry.rating);
        failures++;
    } else {
        printf("backup: the archived frame kept its rating of %d\n", entry.rating);
    }

    /* a move into the folder the frame is in, shown among all folders:
     * the folder itself and a link to it are refused, and a link to the
     * frame finds it already there; the frame and its edit stay */
    const std::string linked = base + "/linked", other = base + "/other", link_to_frame = other + "/frame one" + ext;
    char archived_side[SIDECAR_PATH_SIZE];
    sidecar_path(archived.c_str(), archived_side, sizeof archived_side);
    mkdir(other.c_str(), 0700);
    const int links = symlink(archive.c_str(), linked.c_str()) == 0 && symlink(archived.c_str(), link_to_frame.c_str()) == 0;
    ui_browser_open_folder(app, shoot.c_str());
    ui_browser_set_scope(app, 1);
    int at = -1;
    for (int i = 0; i < ui_browser_count() && at < 0; i++)
        if (ui_browser_item_path(i) && archived == ui_browser_item_path(i)) at = i;
    for (const std::string &into : {archive, linked, other}) {
        /* only ever the test's own frame: all folders show the user's */
        if (at < 0 || !ui_browser_choose_alone(app, at) || ui_browser_chosen_count() != 1 ||
            archived != ui_browser_item_path(at)) {
            printf("  FAIL: the archived frame is not among all folders\n");
            failures++;
            break;
        }
        app_state_set_status(app, NULL);
        _platform_chooser_answer(1, into.c_str());
        ui_browser_ask_archive(app, 1);
        if (ui_confirm_is_asking(app, on_move_confirmed)) on_move_confirmed(app, NULL);
        ui_confirm_hide(app);
        wait_archive(app);
        printf("backup: a move into %s: %s\n", into.c_str() + base.size() + 1, app->status);
        const int refused = strcmp(app->status, "that is the folder they are in; choose another") == 0;
        const int there = strstr(app->status, "1 photograph moved to") && strstr(app->status, "1 of them already there");
        memset(&entry, 0, sizeof entry);
        if (catalog_file_id(app->catalog, archived.c_str(), &archived_id) == 0)
            catalog_get(app->catalog, archived_id, &entry);
        if (!links || !(into == other ? there : refused) ||
            q_file_same_content(archived.c_str(), (backup + "/frame one" + ext).c_str()) != 1 ||
            q_file_same_content(archived_side, side_b) != 1 || entry.rating != 4) {
            printf("  FAIL: a move into the frame's own folder must leave the frame, its edit and its rating\n");
            failures++;
        }
    }
    _platform_chooser_reset();
    ui_browser_set_scope(app, 0);
    unlink(link_to_frame.c_str());
    unlink(linked.c_str());
    rmdir(other.c_str());

    /* clean-up */
    task_remove_finished();
    if (!remembered.empty()) ui_browser_open_folder(app, remembered.c_str());
    for (const std::string &f : {shoot, backup, archive}) {
        forget_frame(app, f + "/frame one" + ext);
        forget_frame(app, f + "/frame two" + ext);
        rmdir(f.c_str());
    }
    rmdir(base.c_str());
    printf("backup: %s\n", failures ? "FAILED" : "ok");
    fflush(stdout);
    return failures ? 1 : 0;
}
