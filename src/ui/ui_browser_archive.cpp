/* ui_browser_archive: backing up and moving the chosen photographs from
 * the browser (see the "back up and move" section of ui_browser.h): asking
 * for the destination, refusing what other tasks still need, creating the
 * Back up or Move task with its batch, holding the files and filling one
 * of the 16 progress records the browser's tick reports from.
 *
 * Owns what a move waiting for its question named: the destination and
 * the files, which its answer moves whatever the grid shows by then. UI
 * thread only; the copying runs on the copy worker. Never starts a task
 * into the folder the photographs are in, nor into a folder being moved. */
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <sys/stat.h>
#include <vector>

#include "app/app_state.h"
#include "app/task.h"
#include "app/velt_jobs.h"
#include "platform/platform.h"
#include "q_files.h"
#include "q_log.h"
#include "sidecar/sidecar.h"
#include "ui/ui_confirm.h"
#include "ui/ui_develop.h"
#include "ui/ui_tasks.h"
#include "ui_browser_int.h"

#define ARCHIVE_MAX_FILES 2000
#define MOVE_REFUSE_MASK 8183u   /* every kind but cache building */
#define BACKUP_REFUSE_MASK 1056u /* a move or an auto-settings task */

/* What the open move question named: the destination, the files and the
 * folder they were shown in when it was asked. Its answer moves these,
 * whatever the grid shows by then. */
struct MoveQuestion {
    char destination[1024];
    char from[1024];
    std::vector<std::string> paths;
};
static MoveQuestion move_asked;

static int archive_start(APP_STATE *app, const char *destination, int move, const std::vector<std::string> &named,
                         const char *from);

int ui_browser_archive_running(void)
{
    return ui_browser_task_kind_busy(TASK_BACKUP) || ui_browser_task_kind_busy(TASK_MOVE);
}

static const char *base_name(const char *path)
{
    const char *b = platform_basename(path);
    return b ? b : "";
}

/* The files to take, each once, in grid order, at most 2000. */
static std::vector<std::string> archive_paths(void)
{
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    const int chosen = bs.chosen_count > 0;
    for (int i = 0; i < bs.item_count && out.size() < ARCHIVE_MAX_FILES; i++) {
        if (chosen && !bs.items[i].chosen) continue;
        if (seen.insert(bs.items[i].entry.path).second) out.emplace_back(bs.items[i].entry.path);
    }
    return out;
}

void ui_browser_ask_archive(APP_STATE *app, int move)
{
    if (!bs.built || !app) return;
    char folder[1024];
    const int rc = platform_choose_folder(app->display, move ? "Move to" : "Back up to",
                                          bs.folder[0] ? bs.folder : NULL, folder, sizeof folder);
    if (rc <= 0 || !folder[0]) return;
    if (!move) {
        ui_browser_archive_chosen(app, folder, 0);
        return;
    }
    /* Photographs are files: a virtual copy is a version that travels in
     * its photograph's sidecar, so it is counted apart. */
    const std::vector<std::string> paths = archive_paths();
    snprintf(move_asked.destination, sizeof move_asked.destination, "%s", folder);
    snprintf(move_asked.from, sizeof move_asked.from, "%s", bs.folder);
    move_asked.paths = paths;
    size_t copies = 0;
    for (const std::string &p : paths) {
        int ids[32];
        const int n = sidecar_version_ids(p.c_str(), ids, 32);
        for (int i = 0; i < n; i++) copies += ids[i] > 0;
    }
    const size_t count = paths.size();
    char first[160], second[256];
    snprintf(first, sizeof first, "Move %zu photograph%s to %.80s?", count, count == 1 ? "" : "s", base_name(folder));
    if (copies == 0)
        snprintf(second, sizeof second, "Each is copied with its edit and checked before the original is removed.");
    else
        snprintf(second, sizeof second,
                 "Each is copied with its edit and checked before the original is removed; %zu virtual cop%s with "
                 "them.",
                 copies, copies == 1 ? "y goes" : "ies go");
    ui_confirm_ask(app, first, second, "Move", on_move_confirmed, &move_asked, NULL, NULL);
}

void on_move_confirmed(APP_STATE *app, void *user)
{
    if (!move_asked.destination[0]) return;
    if (user != &move_asked) {
        ui_browser_archive_chosen(app, move_asked.destination, 1);
        return;
    }
    /* the files the question named that are still there */
    std::vector<std::string> named;
    for (const std::string &p : move_asked.paths) {
        struct stat st;
        if (lstat(p.c_str(), &st) == 0) named.push_back(p);
    }
    move_asked.paths.clear();
    if (named.empty()) {
        app_state_set_status(app, "nothing was moved: the photographs are no longer there");
        return;
    }
    archive_start(app, move_asked.destination, 1, named, move_asked.from);
}

/* 1 when inner is folder itself or lies inside it, by the folders' device
 * and inode (links and spellings of a path do not fool it). */
static int folder_within(const char *inner, const struct stat &folder)
{
    char real[PATH_MAX];
    if (!realpath(inner, real)) return 0;
    std::string at = real;
    for (;;) {
        struct stat st;
        if (stat(at.c_str(), &st) == 0 && st.st_dev == folder.st_dev && st.st_ino == folder.st_ino) return 1;
        if (at == "/" || at.empty()) return 0;
        const size_t slash = at.rfind('/');
        at = slash == 0 ? "/" : at.substr(0, slash);
    }
}

int ui_browser_archive_chosen(APP_STATE *app, const char *destination, int move)
{
    if (!bs.built || !app || !destination || !destination[0]) return -1;
    return archive_start(app, destination, move, archive_paths(), bs.folder);
}

/* Starts the back up or move of paths, shown in the folder from (the
 * grid's folder then, "" for none). */
static int archive_start(APP_STATE *app, const char *destination, int move, const std::vector<std::string> &paths,
                         const char *from)
{
    if (!bs.built || !app || !destination || !destination[0]) return -1;
    struct stat dest_st, open_st;
    const int dest_known = stat(destination, &dest_st) == 0;
    if ((from[0] && dest_known && stat(from, &open_st) == 0 && dest_st.st_dev == open_st.st_dev &&
         dest_st.st_ino == open_st.st_ino) ||
        (from[0] && strcmp(destination, from) == 0)) {
        app_state_set_status(app, "that is the folder they are in; choose another");
        return -1;
    }
    if (paths.empty()) {
        app_state_set_status(app, "there is nothing here to back up");
        return -1;
    }
    /* Photographs of other folders are shown too (all folders, a
     * collection): the destination may be their own folder, under any
     * name that reaches it. */
    size_t at_home = 0;
    for (const std::string &p : paths) {
        const size_t slash = p.rfind('/');
        if (slash != std::string::npos && q_file_same_file(slash ? p.substr(0, slash).c_str() : "/", destination))
            at_home++;
    }
    if (at_home == paths.size()) {
        app_state_set_status(app, "that is the folder they are in; choose another");
        return -1;
    }
    if (dest_known)
        for (const std::string &p : paths) {
            struct stat st;
            if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && folder_within(destination, st)) {
                app_state_set_status(app, "that is the folder they are in; choose another");
                return -1;
            }
        }
    std::vector<const char *> list;
    for (const std::string &p : paths) list.push_back(p.c_str());
    TASK_INFO info;
    int in_use = 0;
    if (task_using_files(list.data(), (int)list.size(), move ? MOVE_REFUSE_MASK : BACKUP_REFUSE_MASK, &info, &in_use) >
        0) {
        char what[64];
        snprintf(what, sizeof what, "%d of these photograph%s", in_use, in_use == 1 ? "" : "s");
        ui_tasks_refuse(app, move ? "Move cancelled" : "Back up cancelled", &info, what);
        return -1;
    }
    ARCHIVE_RUN *run = NULL;
    for (int slot = 0; slot < BROWSER_ARCHIVE_RUNS && !run; slot++) {
        ARCHIVE_RUN *r = ui_browser_archive_run(slot);
        if (r && r->task == 0) run = r;
    }
    if (!run) {
        app_state_set_status(app, "too many back ups at once; wait for one to end");
        return -1;
    }
    if (move) {
        const char *open = ui_develop_path();
        if (open && open[0]) {
            const char *whole = absolute_file(open);
            for (const std::string &p : paths)
                if (p == whole || p == open) {
                    ui_develop_close(app);
                    break;
                }
        }
    }
    const int32_t task = task_create(move ? TASK_MOVE : TASK_BACKUP, base_name(destination));
    int ok = task > 0, opened = 0;
    if (ok) opened = ok = jobs_batch_open(task, task_cancel_word(task)) == 0;
    if (ok) ok = jobs_archive_prepare(task, list.data(), list.size(), destination, move) == 0;
    if (ok) ok = task_hold(task, destination, 1) == 0;
    for (size_t i = 0; ok && i < list.size(); i++) ok = task_add_file(task, list[i], NULL) == 0;
    if (!ok) {
        if (task > 0) task_stop(task);
        if (opened) jobs_export_close(task);
        task_remove_finished();
        app_state_set_status(app, "the back up could not be started");
        return -1;
    }
    memset(run, 0, sizeof *run);
    run->move = move != 0;
    run->task = task;
    run->shown_done = -1;
    snprintf(run->destination, sizeof run->destination, "%s", destination);
    if (move) {
        /* where the cursor lands when the move ends */
        const std::unordered_set<std::string> going(paths.begin(), paths.end());
        auto moved = [&](int i) { return going.count(bs.items[i].entry.path) > 0; };
        int last = -1, land = -1;
        for (int i = 0; i < bs.item_count; i++)
            if (moved(i)) last = i;
        if (last < 0) {
            land = bs.cursor;
        } else {
            for (int i = last + 1; i < bs.item_count && land < 0; i++)
                if (!moved(i)) land = i;
            for (int i = last - 1; i >= 0 && land < 0; i--)
                if (!moved(i)) land = i;
        }
        snprintf(run->folder, sizeof run->folder, "%s", from);
        if (land >= 0 && land < bs.item_count && !moved(land)) {
            snprintf(run->land_path, sizeof run->land_path, "%s", bs.items[land].entry.path);
            run->land_version = bs.items[land].entry.version;
        }
        run->had_selection = bs.chosen_count > 0;
    }
    if (task_start(task) != 0) {
        task_stop(task);
        jobs_export_close(task);
        task_remove_finished();
        memset(run, 0, sizeof *run);
        app_state_set_status(app, "the back up could not be started");
        return -1;
    }
    char line[APP_STATUS_SIZE];
    snprintf(line, sizeof line, "%s %zu photograph%s to %.200s...", move ? "moving" : "backing up", paths.size(),
             paths.size() == 1 ? "" : "s", destination);
    app_state_set_status(app, line);
    q_log(LOG_NOTICE, "%s: %zu file(s) to %s", move ? "move" : "back up", paths.size(), destination);
    browser_redraw();
    return 0;
}
