/* ui_browser_files: the browser's file operations (see the "deleting and
 * folders" section of ui_browser.h): deleting photographs and virtual
 * copies to the trash or for good, landing the cursor afterwards, removing
 * the shown folder and making new ones, and the absolute form of a path.
 *
 * Sections: paths, deleting, landing, removing a folder, making a folder.
 * Owns the two buffers of absolute_file and what the open delete and
 * folder questions named: their answers act on exactly that, checked
 * again then, never on what the grid or the tree shows by the time. UI
 * thread only; every operation runs to its end in one call. It removes a
 * file only after checking that the file on disk is the one the catalog
 * row describes, and
 * removes a folder only by walking it with descriptors (never following a
 * link, never leaving its file system). */
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <unordered_set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <allegro5/allegro.h>

#include "app/app_state.h"
#include "app/task.h"
#include "app/velt_paths.h"
#include "catalog/catalog.h"
#include "meta/meta.h"
#include "platform/platform.h"
#include "q_gui_grid.h"
#include "q_log.h"
#include "sidecar/sidecar.h"
#include "ui/ui_confirm.h"
#include "ui/ui_develop.h"
#include "ui/ui_tasks.h"
#include "ui/ui_text.h"
#include "ui_browser_int.h"

#define DELETE_REFUSE_MASK 8183u /* every task kind but cache building */
#define REMOVE_DEPTH_MAX 64      /* folder levels remove_tree enters below its start */

// ---- paths ----

static char absolute_given[1024], absolute_answer[1024];

const char *absolute_file(const char *path)
{
    if (!path) path = "";
    if (strcmp(path, absolute_given) == 0 && absolute_answer[0]) return absolute_answer;
    snprintf(absolute_given, sizeof absolute_given, "%s", path);
    snprintf(absolute_answer, sizeof absolute_answer, "%s", path);
    ALLEGRO_PATH *p = path[0] ? al_create_path(path) : NULL;
    if (!p) return absolute_answer;
    if (strncmp(al_path_cstr(p, '\\'), "/", 1) != 0) {
        char *here = al_get_current_directory();
        ALLEGRO_PATH *cwd = here ? al_create_path_for_directory(here) : NULL;
        al_free(here);
        if (cwd) {
            al_rebase_path(cwd, p);
            al_destroy_path(cwd);
        }
    }
    al_make_path_canonical(p);
    const char *text = al_path_cstr(p, '/');
    if (text && text[0]) snprintf(absolute_answer, sizeof absolute_answer, "%s", text);
    al_destroy_path(p);
    return absolute_answer;
}

/* 1 when path lies in folder or is folder, compared by whole components
 * ("/a/bc" is not under "/a/b"). */
static int path_under(const char *path, const char *folder)
{
    size_t n = strlen(folder);
    while (n > 1 && folder[n - 1] == '/') n--;
    if (n == 0 || strncmp(path, folder, n) != 0) return 0;
    return path[n] == '\0' || path[n] == '/' || (n == 1 && folder[0] == '/');
}

static const char *base_name(const char *path)
{
    const char *b = platform_basename(path);
    return b ? b : "";
}

// ---- deleting ----

/* Why the last delete left photographs where they were, for the status
 * line: the files changed on disk since the folder was read (how many,
 * the first one's name) and the first other cause. */
static int delete_changed;
static char delete_changed_name[120], delete_trouble[224];

/* The status line of a delete that removed n. */
static void delete_status(char *line, size_t size, int n)
{
    char why[224] = "";
    if (delete_changed == 1)
        snprintf(why, sizeof why, "%s changed on disk since the folder was read; it is shown as it is now, delete it "
                                  "again to remove it",
                 delete_changed_name);
    else if (delete_changed > 1)
        snprintf(why, sizeof why, "%d photographs changed on disk since the folder was read; they are shown as they "
                                  "are now, delete them again to remove them",
                 delete_changed);
    else
        snprintf(why, sizeof why, "%s", delete_trouble);
    if (n > 0)
        snprintf(line, size, "%d photograph%s deleted%s%s", n, n == 1 ? "" : "s", why[0] ? "; " : "", why);
    else
        snprintf(line, size, "nothing was deleted%s%s", why[0] ? ": " : "", why);
}

/* The entries a delete takes (1 in the set): the chosen ones and every
 * copy of a chosen file, or the cursor's entry and, on a file, its copies. */
static std::vector<char> delete_set(void)
{
    std::vector<char> in((size_t)bs.item_count, 0);
    const int any = bs.chosen_count > 0;
    if (any) {
        for (int i = 0; i < bs.item_count; i++) in[(size_t)i] = bs.items[i].chosen != 0;
    } else if (bs.cursor >= 0 && bs.cursor < bs.item_count) {
        in[(size_t)bs.cursor] = 1;
    }
    for (int i = 0; i < bs.item_count; i++) {
        if (!in[(size_t)i] || bs.items[i].entry.version != 0) continue;
        for (int j = 0; j < bs.item_count; j++)
            if (bs.items[j].entry.version > 0 && strcmp(bs.items[j].entry.path, bs.items[i].entry.path) == 0)
                in[(size_t)j] = 1;
    }
    return in;
}

/* The one entry a delete acts on: the only chosen one, or the cursor's
 * when nothing is chosen; -1 for several or none. */
static int acted_entry(void)
{
    if (bs.chosen_count == 1) {
        for (int i = 0; i < bs.item_count; i++)
            if (bs.items[i].chosen) return i;
    }
    return bs.chosen_count == 0 && bs.cursor >= 0 && bs.cursor < bs.item_count ? bs.cursor : -1;
}

/* What the open delete question named: the entries of its set as they
 * were when it was asked, and whether it said "for good". Its answer acts
 * on these alone, whatever the grid shows by then. */
struct DeleteQuestion {
    std::vector<BROWSER_NAMED> set;
    int for_good;
};
static DeleteQuestion delete_asked;

/* The grid indices of a set (1 in in). */
static std::vector<int> indices_of(const std::vector<char> &in)
{
    std::vector<int> out;
    for (int i = 0; i < (int)in.size(); i++)
        if (in[(size_t)i]) out.push_back(i);
    return out;
}

void ui_browser_ask_delete(APP_STATE *app)
{
    if (!bs.built || !app) return;
    if (bs.chosen_count == 0 && bs.item_count == 0) {
        app_state_set_status(app, "there is nothing here to delete");
        return;
    }
    const std::vector<char> in = delete_set();
    delete_asked.set = browser_named(indices_of(in));
    delete_asked.for_good = app->settings.delete_permanently != 0;
    const int one = acted_entry();
    char name[128];
    if (one >= 0 && bs.items[one].entry.version > 0) {
        char first[256];
        snprintf(first, sizeof first, "Remove copy %d of %s?", bs.items[one].entry.version,
                 ui_text_file_name(bs.items[one].entry.path, 100, name, sizeof name));
        ui_confirm_ask(app, first, "Only this version of the edit goes. The photograph and its other versions stay.",
                       "Remove", on_delete_confirmed, &delete_asked, NULL, NULL);
        return;
    }
    /* Photographs are files; a virtual copy is a version in its
     * photograph's sidecar, counted apart: those of a photograph that goes
     * go with it, the others are removed alone. */
    size_t files = 0, with = 0, alone = 0;
    int file = -1;
    for (int i = 0; i < bs.item_count; i++) {
        if (!in[(size_t)i]) continue;
        const BROWSER_ENTRY &e = bs.items[i].entry;
        if (e.version == 0) {
            files++;
            file = i;
            continue;
        }
        int goes = 0;
        for (int j = 0; j < bs.item_count && !goes; j++)
            goes = in[(size_t)j] && bs.items[j].entry.version == 0 && strcmp(bs.items[j].entry.path, e.path) == 0;
        (goes ? with : alone)++;
    }
    char first[256];
    if (files == 0 && alone > 1) {
        /* copies of several photographs, none of the photographs */
        snprintf(first, sizeof first, "Remove %zu virtual copies?", alone);
        ui_confirm_ask(app, first,
                       "Only these versions of the edits go. The photographs and their other versions stay.", "Remove",
                       on_delete_confirmed, &delete_asked, NULL, NULL);
        return;
    }
    if (files > 1)
        snprintf(first, sizeof first, "Delete %zu photographs?", files);
    else
        snprintf(first, sizeof first, "Delete %s?", file >= 0 ? ui_text_file_name(bs.items[file].entry.path, 100,
                                                                                     name, sizeof name)
                                                              : "this photograph");
    char folder[128] = "this folder";
    if (bs.folder[0]) ui_text_file_name(bs.folder, 120, folder, sizeof folder);
    char second[384];
    int n = snprintf(second, sizeof second, "From %s. %s %s, with %s edits", folder,
                     files > 1 ? "The files go" : "The file goes",
                     app->settings.delete_permanently ? "for good" : "to the trash", files > 1 ? "their" : "its");
    if (with > 0 && n > 0 && (size_t)n < sizeof second)
        n += snprintf(second + n, sizeof second - (size_t)n, "; %zu virtual cop%s with %s", with,
                      with == 1 ? "y goes" : "ies go", files > 1 ? "them" : "it");
    if (alone > 0 && n > 0 && (size_t)n < sizeof second)
        n += snprintf(second + n, sizeof second - (size_t)n, "; %zu virtual %s too", alone,
                      alone == 1 ? "copy of another photograph goes" : "copies of other photographs go");
    if (n > 0 && (size_t)n < sizeof second) snprintf(second + n, sizeof second - (size_t)n, ".");
    ui_confirm_ask(app, first, second, "Delete", on_delete_confirmed, &delete_asked, NULL, NULL);
}

static int delete_named(APP_STATE *app, const std::vector<BROWSER_NAMED> &set, int for_good);

void on_delete_confirmed(APP_STATE *app, void *user)
{
    if (!app) return;
    int n = 0;
    delete_changed = 0;
    delete_trouble[0] = '\0';
    if (user == &delete_asked) {
        /* what the question named, to the trash unless both the question
         * and the setting now say for good */
        std::vector<std::string> paths;
        for (const BROWSER_NAMED &e : delete_asked.set) paths.push_back(e.path);
        if (bs.built && !browser_refuse_paths(app, "Delete cancelled", DELETE_REFUSE_MASK, paths))
            n = delete_named(app, delete_asked.set,
                             delete_asked.for_good && app->settings.delete_permanently != 0);
        delete_asked.set.clear();
    } else if (bs.built && bs.item_count > 0 &&
               !ui_browser_refuse_held(app, "Delete cancelled", DELETE_REFUSE_MASK)) {
        n = ui_browser_delete_chosen(app);
    }
    char line[APP_STATUS_SIZE];
    delete_status(line, sizeof line, n);
    app_state_set_status(app, line);
    browser_redraw();
}

int ui_browser_delete_now(APP_STATE *app)
{
    if (!bs.built || !app || bs.item_count == 0) return 0;
    if (ui_browser_refuse_held(app, "Delete cancelled", DELETE_REFUSE_MASK)) return 0;
    return ui_browser_delete_chosen(app);
}

/* Removes one path for good or to the trash; where it went (for the log)
 * into went. 0 or -1. */
static int remove_path(const char *path, int for_good, char *went, size_t size)
{
    went[0] = '\0';
    if (for_good) return platform_remove(path);
    return platform_trash(path, went, size);
}

/* The sidecar or XMP file beside a deleted photograph, only when it is a
 * regular file (a link or a folder of that name is left alone). */
static void remove_beside(const char *path, int for_good)
{
    struct stat st;
    if (lstat(path, &st) != 0 || !S_ISREG(st.st_mode)) return;
    char went[1024];
    remove_path(path, for_good, went, sizeof went);
}

/* The file of a catalog row, removed only when the file on disk is still
 * that row's: the size and time of the row, the same file (st_dev and
 * st_ino) from that check to the removal. The catalog's rows change in
 * the same batch as the file goes: a catalog that refuses the batch (busy
 * with another program) leaves the file where it is, so that no
 * photograph leaves without its rows. 1 when it went, 0 when it stayed,
 * -1 when the catalog refused. */
static int delete_file(APP_STATE *app, const BROWSER_NAMED &e, int for_good)
{
    struct stat target, pin, again;
    const char *path = e.path.c_str();
    /* gone since the question was put (renamed, moved, deleted elsewhere):
     * said as such, as a folder that went is */
    if (path[0] && lstat(path, &pin) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
        q_log(LOG_ERR, "delete: %s could not be removed: it is no longer there", path);
        if (!delete_trouble[0]) {
            char name[120];
            platform_display_name(base_name(path), name, sizeof name);
            snprintf(delete_trouble, sizeof delete_trouble, "%s is no longer there", name);
        }
        return 0;
    }
    if (!path[0] || stat(path, &target) != 0 || !S_ISREG(target.st_mode) || lstat(path, &pin) != 0) {
        q_log(LOG_ERR, "delete: %s could not be removed", path[0] ? path : "(no path)");
        return 0;
    }
    if ((e.size > 0 && (int64_t)target.st_size != e.size) || (e.mtime > 0 && (int64_t)target.st_mtime != e.mtime)) {
        q_log(LOG_ERR, "delete: %s changed on disk since the catalog read it, left alone", path);
        q_log(LOG_ERR, "delete: %s could not be removed", path);
        if (delete_changed++ == 0)
            platform_display_name(base_name(path), delete_changed_name, sizeof delete_changed_name);
        return 0;
    }
    if (lstat(path, &again) != 0 || again.st_dev != pin.st_dev || again.st_ino != pin.st_ino) {
        q_log(LOG_ERR, "delete: %s could not be removed", path);
        return 0;
    }
    CATALOG *catalog = app->catalog;
    if (catalog) {
        const int code = catalog_begin(catalog);
        if (code != CATALOG_OK) {
            q_log(LOG_ERR, "delete: %s left where it is: %s", path, catalog_cause(code));
            return -1;
        }
    }
    char went[1024];
    if (remove_path(path, for_good, went, sizeof went) != 0) {
        if (catalog) catalog_commit(catalog); /* nothing was written */
        q_log(LOG_ERR, "delete: %s could not be removed", path);
        if (went[0]) q_log(LOG_ERR, "delete: %s", went);
        if (!delete_trouble[0]) {
            char name[64];
            platform_display_name(base_name(path), name, sizeof name);
            snprintf(delete_trouble, sizeof delete_trouble, "%s could not go %s%s%.80s", name,
                     for_good ? "for good" : "to the trash", went[0] ? ": " : "", went);
        }
        return 0;
    }
    /* In the trash the photograph may come back: its rows wait aside for
     * it until the trash is emptied. */
    if (catalog) {
        if (for_good || catalog_trash_file(catalog, e.id, went) != CATALOG_OK) catalog_remove_file(catalog, e.id);
        const int code = catalog_commit(catalog);
        if (code != CATALOG_OK)
            q_log(LOG_ERR, "delete: the catalog could not note that %s went: %s", path, catalog_cause(code));
    }
    if (went[0]) q_log(LOG_NOTICE, "delete: %s moved to %s", path, went);
    char beside[SIDECAR_PATH_SIZE];
    if (sidecar_path(path, beside, sizeof beside) == 0) remove_beside(beside, for_good);
    if (meta_xmp_path(path, beside, sizeof beside) == 0) remove_beside(beside, for_good);
    return 1;
}

int ui_browser_delete_chosen(APP_STATE *app)
{
    delete_changed = 0;
    delete_trouble[0] = '\0';
    if (!bs.built || !app || bs.item_count == 0) return 0;
    return delete_named(app, browser_named(indices_of(delete_set())), app->settings.delete_permanently != 0);
}

/* Deletes the entries of set: each file (version 0) with its copies,
 * sidecar and XMP file, and each copy whose file is not in the set. The
 * grid's entries of the set give the landing; the number removed. */
static int delete_named(APP_STATE *app, const std::vector<BROWSER_NAMED> &set, int for_good)
{
    if (!bs.built || !app || set.empty()) return 0;
    char folder[1024];
    snprintf(folder, sizeof folder, "%s", bs.folder);
    std::unordered_set<std::string> files, versions; /* the paths whose file goes; "version path" of each */
    for (const BROWSER_NAMED &e : set) {
        if (e.version == 0) files.insert(e.path);
        versions.insert(std::to_string(e.version) + " " + e.path);
    }
    /* where the grid shows the set: the entries named, and the copies of
     * a file that goes */
    std::vector<char> in((size_t)bs.item_count, 0);
    int last = -1;
    for (int i = 0; i < bs.item_count; i++) {
        const BROWSER_ENTRY &g = bs.items[i].entry;
        const int named = (g.version > 0 && files.count(g.path) > 0) ||
                          versions.count(std::to_string(g.version) + " " + g.path) > 0;
        in[(size_t)i] = (char)named;
        if (named) last = i;
    }

    int land = -1;
    for (int i = last + 1; last >= 0 && i < bs.item_count && land < 0; i++)
        if (!in[(size_t)i]) land = i;
    for (int i = last - 1; last >= 0 && i >= 0 && land < 0; i--)
        if (!in[(size_t)i]) land = i;
    char land_path[1024] = "";
    int land_version = 0;
    if (land >= 0) {
        snprintf(land_path, sizeof land_path, "%s", bs.items[land].entry.path);
        land_version = bs.items[land].entry.version;
    }
    const int had_selection = bs.chosen_count > 0;
    const char *open = ui_develop_path();
    char open_path[1024];
    snprintf(open_path, sizeof open_path, "%s", open ? open : "");
    const int open_version = ui_develop_version();

    /* an unsaved edit of what goes is written first, so that it goes with
     * its sidecar instead of being written back when the view closes */
    for (const BROWSER_NAMED &e : set)
        if (open_path[0] && e.path == open_path) {
            ui_develop_save_if_dirty(app);
            break;
        }
    /* The photographs whose rows head a stack go after the rest of the
     * set: the members of a stack sent to the trash whole are kept as its
     * members, and wait for their top there. */
    std::unordered_set<std::string> heads;
    for (int i = 0; i < bs.item_count; i++)
        if (bs.items[i].entry.stack_id != 0 && bs.items[i].entry.stack_id == bs.items[i].entry.id)
            heads.insert(bs.items[i].entry.path);
    std::vector<const BROWSER_NAMED *> order;
    for (int pass = 0; pass < 2; pass++)
        for (const BROWSER_NAMED &e : set)
            if ((e.version == 0 && heads.count(e.path) > 0) == (pass == 1)) order.push_back(&e);
    int count = 0, close_view = 0, refused = 0, left = 0;
    for (const BROWSER_NAMED *named : order) {
        const BROWSER_NAMED &e = *named;
        if (e.version == 0) {
            const int showing = open_path[0] && e.path == open_path;
            const int gone = refused ? 0 : delete_file(app, e, for_good);
            if (gone < 0) refused = 1;
            left += refused;
            if (gone > 0) {
                count++;
                close_view |= showing;
            }
            continue;
        }
        if (refused) continue;
        if (files.count(e.path)) continue; /* its file goes, and the copy with it */
        const int showing = open_path[0] && e.path == open_path && open_version == e.version;
        const int rc = sidecar_version_delete(e.path.c_str(), e.version);
        const char *cause = sidecar_cause(rc); /* before anything else touches the sidecar */
        if (rc != SIDECAR_OK && sidecar_exists(e.path.c_str())) {
            q_log(LOG_ERR, "delete: copy %d of %s could not be removed from its sidecar: %s", e.version,
                  e.path.c_str(), cause);
            if (!delete_trouble[0]) {
                char name[96];
                snprintf(delete_trouble, sizeof delete_trouble, "copy %d of %s could not go: %.100s", e.version,
                         ui_text_file_name(e.path.c_str(), 80, name, sizeof name), cause);
            }
            continue;
        }
        if (app->catalog) catalog_remove_copy(app->catalog, e.id);
        count++;
        close_view |= showing;
    }
    if (refused) {
        /* the cause the catalog met, as a rating that could not be kept says it */
        if (count > 0)
            snprintf(delete_trouble, sizeof delete_trouble, "%s, %d left where they were",
                     catalog_cause(CATALOG_ERR_QUERY), left);
        else
            snprintf(delete_trouble, sizeof delete_trouble, "%s", catalog_cause(CATALOG_ERR_QUERY));
    }
    if (close_view) ui_develop_close(app);
    /* a file that changed on disk is read again, so that the grid shows it
     * as it is now and a second delete takes it */
    if ((count > 0 || delete_changed > 0) && folder[0])
        ui_browser_reopen_after(app, land_path[0] ? land_path : NULL, land_version, had_selection);
    q_log(LOG_NOTICE, "delete: %d file(s) removed", count);
    return count;
}

// ---- landing ----

void ui_browser_reopen_after(APP_STATE *app, const char *land_path, int land_version, int had_selection)
{
    if (!bs.built || !app || !bs.folder[0]) return;
    char cursor_path[1024] = "", land[1024] = "", folder[1024];
    int cursor_version = 0;
    if (bs.cursor >= 0 && bs.cursor < bs.item_count) {
        snprintf(cursor_path, sizeof cursor_path, "%s", bs.items[bs.cursor].entry.path);
        cursor_version = bs.items[bs.cursor].entry.version;
    }
    if (land_path) snprintf(land, sizeof land, "%s", land_path);
    snprintf(folder, sizeof folder, "%s", bs.folder);
    const float scroll = q_gui_grid_get_scroll(bs.ctx, bs.grid);
    ui_browser_open_folder(app, folder);
    q_gui_grid_set_scroll(bs.ctx, bs.grid, scroll);

    int at = cursor_path[0] ? browser_find_entry(cursor_path, cursor_version) : -1;
    if (at >= 0) {
        bs.cursor = bs.anchor = at;
    } else if (land[0]) {
        at = browser_find_entry(land, land_version);
        if (at >= 0) {
            bs.cursor = bs.anchor = at;
            for (int i = 0; i < bs.item_count; i++) bs.items[i].chosen = 0;
            bs.chosen_count = 0;
            if (had_selection) {
                bs.items[at].chosen = 1;
                bs.chosen_count = 1;
            }
        }
    } else {
        bs.cursor = bs.anchor = 0;
    }
    bs.range_base_saved = 0;
    browser_scroll_to_cursor();
    if (bs.item_count > 0 && bs.cursor >= 0 && bs.cursor < bs.item_count) {
        snprintf(bs.follow_path, sizeof bs.follow_path, "%s", bs.items[bs.cursor].entry.path);
        bs.follow_version = bs.items[bs.cursor].entry.version;
    } else {
        bs.follow_path[0] = '\0';
    }
    ui_browser_update_status();
    browser_redraw();
}

// ---- removing a folder ----

static int same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

const char *ui_browser_folder_guard(const char *folder)
{
    if (!folder || !folder[0]) return "no folder is open to remove";
    char real[PATH_MAX];
    struct stat st, up;
    if (!realpath(folder, real) || lstat(real, &st) != 0 || !S_ISDIR(st.st_mode)) return "that folder cannot be read";
    if (strcmp(real, "/") == 0) return "that is the top of the file system";
    const char *home = getenv("HOME");
    char home_real[PATH_MAX];
    if (home && home[0] && realpath(home, home_real)) {
        struct stat h;
        if (stat(home_real, &h) == 0 && same_file(h, st)) return "that is the home folder";
        if (path_under(home_real, real)) return "the home folder is inside it";
    }
    char own[3][1024];
    const int got[3] = {settings_path(own[0], sizeof own[0], NULL), user_data_path(own[1], sizeof own[1], NULL),
                        cache_path(own[2], sizeof own[2], NULL)};
    for (int i = 0; i < 3; i++) {
        char own_real[PATH_MAX];
        if (got[i] != 0 || !realpath(own[i], own_real)) continue;
        if (path_under(own_real, real) || path_under(real, own_real)) return "the program keeps its own files there";
    }
    const std::string parent = std::string(real) + "/..";
    if (stat(parent.c_str(), &up) != 0 || up.st_dev != st.st_dev || same_file(up, st))
        return "that is the top of a volume";
    char drives[32][PLATFORM_DRIVE_SLOT];
    const int n = platform_drives(drives, 32);
    for (int i = 0; i < n; i++) {
        struct stat d;
        if (stat(drives[i], &d) == 0 && same_file(d, st)) return "that is the top of a volume";
    }
    return NULL;
}

/* Empties the folder open as fd (on device dev) and says whether all of
 * it went; shown is its path for the log. */
static int empty_at(int fd, const std::string &shown, dev_t dev, int depth)
{
    DIR *d = fdopendir(fd);
    if (!d) {
        close(fd);
        return 0;
    }
    std::vector<std::string> names;
    while (struct dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        names.emplace_back(e->d_name);
    }
    const int dfd = dirfd(d);
    int all = 1;
    for (const std::string &name : names) {
        const std::string child = shown + "/" + name;
        struct stat st;
        if (fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            all = 0;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            if (st.st_dev != dev) {
                q_log(LOG_ERR, "remove: %s is another file system, left", child.c_str());
                all = 0;
                continue;
            }
            if (depth + 1 > REMOVE_DEPTH_MAX) {
                q_log(LOG_ERR, "remove: %s is nested deeper than %d, stopping", child.c_str(), REMOVE_DEPTH_MAX);
                all = 0;
                continue;
            }
            const int sub = openat(dfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            struct stat opened;
            if (sub < 0 || fstat(sub, &opened) != 0 || !same_file(opened, st)) {
                if (sub >= 0) close(sub);
                q_log(LOG_ERR, "remove: %s could not be removed", child.c_str());
                all = 0;
                continue;
            }
            empty_at(sub, child, dev, depth + 1);
            if (unlinkat(dfd, name.c_str(), AT_REMOVEDIR) != 0) {
                q_log(LOG_ERR, "remove: %s could not be removed", child.c_str());
                all = 0;
            }
        } else if (unlinkat(dfd, name.c_str(), 0) != 0) {
            q_log(LOG_ERR, "remove: %s could not be removed", child.c_str());
            all = 0;
        }
    }
    closedir(d);
    return all;
}

int remove_tree(const char *path, int depth)
{
    if (!path || !path[0]) return 0;
    if (depth > REMOVE_DEPTH_MAX) {
        q_log(LOG_ERR, "remove: %s is nested deeper than %d, stopping", path, REMOVE_DEPTH_MAX);
        return 0;
    }
    const int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0) {
        empty_at(fd, path, st.st_dev, depth);
    } else if (fd >= 0) {
        close(fd);
    }
    return rmdir(path) == 0 ? 1 : 0;
}

/* What the open folder question named: the folder by its path and its
 * identity on disk, and what the question said of it. Its answer removes
 * this folder or nothing, whichever folder is open by then. */
struct FolderQuestion {
    char folder[1024];
    int64_t folder_id;
    dev_t dev;
    ino_t ino;
    int empty;    /* it said "The folder is empty" */
    int for_good; /* it said "for good" */
};
static FolderQuestion folder_asked;

/* The folder named, as it is on disk now: 0 when it may still go as the
 * question said, else -1 with the reason on the status line. */
static int folder_still_as_asked(APP_STATE *app, const FolderQuestion &q)
{
    char shown[96], line[256];
    ui_text_file_name(q.folder, 80, shown, sizeof shown);
    struct stat st;
    if (stat(q.folder, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_dev != q.dev || st.st_ino != q.ino) {
        snprintf(line, sizeof line, "%s is no longer there; nothing was removed", shown);
        app_state_set_status(app, line);
        return -1;
    }
    long files = 0, folders = 0;
    if (!ui_browser_count_tree(q.folder, &files, &folders, 0)) {
        app_state_set_status(app, "that folder cannot be read");
        return -1;
    }
    if (files == 0 && folders == 0) return 0;
    if (!app->settings.delete_full_folders) {
        app_state_set_status(app, "that folder is not empty. Settings has the switch that lets one go with what is in it");
        return -1;
    }
    if (q.empty) {
        snprintf(line, sizeof line, "%s is no longer empty; nothing was removed", shown);
        app_state_set_status(app, line);
        return -1;
    }
    return 0;
}

void ui_browser_ask_remove_folder(APP_STATE *app)
{
    if (!bs.built || !app) return;
    if (!bs.folder[0]) {
        app_state_set_status(app, "no folder is open to remove");
        return;
    }
    long files = 0, folders = 0;
    struct stat st;
    if (!ui_browser_count_tree(bs.folder, &files, &folders, 0) || stat(bs.folder, &st) != 0) {
        app_state_set_status(app, "that folder cannot be read");
        return;
    }
    const char *refused = ui_browser_folder_guard(bs.folder);
    if (refused) {
        char line[256];
        snprintf(line, sizeof line, "%s; it cannot be removed", refused);
        app_state_set_status(app, line);
        return;
    }
    const int empty = files == 0 && folders == 0;
    if (!empty && !app->settings.delete_full_folders) {
        app_state_set_status(app, "that folder is not empty. Settings has the switch that lets one go with what is in it");
        return;
    }
    snprintf(folder_asked.folder, sizeof folder_asked.folder, "%s", bs.folder);
    folder_asked.folder_id = bs.folder_id;
    folder_asked.dev = st.st_dev;
    folder_asked.ino = st.st_ino;
    folder_asked.empty = empty;
    folder_asked.for_good = app->settings.delete_permanently != 0;
    const char *where = app->settings.delete_permanently ? "for good" : "to the trash";
    char first[160], second[256];
    char shown[96];
    snprintf(first, sizeof first, "Remove %s?", ui_text_file_name(bs.folder, 80, shown, sizeof shown));
    if (empty)
        snprintf(second, sizeof second, "The folder is empty. It goes %s.", where);
    else
        snprintf(second, sizeof second, "%ld file%s and %ld folder%s go %s with it, photographs or not.", files,
                 files == 1 ? "" : "s", folders, folders == 1 ? "" : "s", where);
    ui_confirm_ask(app, first, second, "Remove", on_folder_remove_confirmed, &folder_asked, NULL, NULL);
}

/* Takes out of the catalog the rows of the folder whose files are gone
 * (all versions), in one transaction: the caller's batch (in_batch), else
 * one of its own. A catalog that refuses that batch keeps the rows, which
 * then wait for the folder to come back. */
static void prune_gone(APP_STATE *app, int64_t folder_id, int in_batch)
{
    if (!app->catalog || folder_id == 0) return;
    CATALOG_FILTER filter;
    catalog_filter_init(&filter);
    filter.folder_id = folder_id;
    LIST *list = new_generic_list(0);
    if (!list) return;
    if (catalog_query(app->catalog, &filter, list) == 0) {
        const int code = in_batch ? CATALOG_OK : catalog_begin(app->catalog);
        for (LIST_NODE *node = code == CATALOG_OK ? list->start : NULL; node; node = node->next) {
            const CATALOG_ENTRY *e = (const CATALOG_ENTRY *)node->ptr;
            struct stat st;
            if (e->version == 0 && lstat(e->path, &st) != 0 && errno == ENOENT) catalog_remove_file(app->catalog, e->id);
        }
        if (code != CATALOG_OK)
            q_log(LOG_ERR, "remove: the rows of what went stay in the catalog: %s", catalog_cause(code));
        else if (!in_batch)
            catalog_commit(app->catalog);
    }
    list_destroy(&list);
}

/* The folder went to the trash whole (to went): the rows of every
 * photograph it held, in it or in a folder below, wait aside as those of a
 * photograph sent to the trash alone do, under the file's place in the
 * trash with the size and time it has there, until it comes back. In the
 * caller's batch. */
static void keep_trashed_rows(APP_STATE *app, const char *folder, const char *went)
{
    if (!app->catalog || !went[0]) return;
    LIST *list = new_generic_list(0);
    if (!list) return;
    const size_t length = strlen(folder);
    int kept = 0;
    if (catalog_files_within(app->catalog, folder, list) == CATALOG_OK) {
        for (LIST_NODE *node = list->start; node; node = node->next) {
            CATALOG_ENTRY *e = (CATALOG_ENTRY *)node->ptr;
            if (strncmp(e->path, folder, length) != 0) continue;
            const std::string there = std::string(went) + (e->path + length);
            struct stat st;
            if (lstat(there.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            if ((int64_t)st.st_size != e->size || (int64_t)st.st_mtime != e->mtime) {
                e->size = (int64_t)st.st_size;
                e->mtime = (int64_t)st.st_mtime;
                catalog_put(app->catalog, e);
            }
            if (catalog_trash_file(app->catalog, e->id, there.c_str()) == CATALOG_OK) kept++;
        }
    }
    list_destroy(&list);
    if (kept) q_log(LOG_NOTICE, "remove: the rows of %d photograph(s) of %s wait for them to come back", kept, folder);
}

void on_folder_remove_confirmed(APP_STATE *app, void *user)
{
    if (!bs.built || !app) return;
    char folder[1024];
    int64_t folder_id;
    int for_good;
    if (user == &folder_asked) {
        /* the folder the question named, still as it said */
        const FolderQuestion asked = folder_asked;
        folder_asked.folder[0] = '\0';
        if (!asked.folder[0]) return;
        snprintf(folder, sizeof folder, "%s", asked.folder);
        folder_id = asked.folder_id;
        for_good = asked.for_good && app->settings.delete_permanently;
        if (folder_still_as_asked(app, asked) != 0) {
            browser_redraw();
            return;
        }
    } else {
        if (!bs.folder[0]) return;
        snprintf(folder, sizeof folder, "%s", bs.folder);
        folder_id = bs.folder_id;
        for_good = app->settings.delete_permanently != 0;
    }
    TASK_INFO info;
    if (task_using_folder(folder, &info) > 0) {
        ui_tasks_refuse(app, "Remove cancelled", &info, "this folder");
        return;
    }
    const char *refused = ui_browser_folder_guard(folder);
    if (refused) {
        char line[256];
        snprintf(line, sizeof line, "%s; it cannot be removed", refused);
        app_state_set_status(app, line);
        return;
    }
    char parent[1024];
    const int has_parent = platform_dirname(folder, parent, sizeof parent) == 0;
    const char *open = ui_develop_path();
    if (open && open[0] && path_under(open, folder)) ui_develop_close(app);

    /* To the trash, the rows wait aside in the batch taken before the
     * folder moves: a catalog that refuses it (busy with another program)
     * leaves the folder where it is, so that nothing leaves without its
     * rows. */
    const int batch = !for_good && app->catalog;
    if (batch) {
        const int code = catalog_begin(app->catalog);
        if (code != CATALOG_OK) {
            char line[APP_STATUS_SIZE];
            snprintf(line, sizeof line, "the folder could not be removed: %s", catalog_cause(code));
            q_log(LOG_ERR, "remove: %s left where it is: %s", folder, catalog_cause(code));
            app_state_set_status(app, line);
            browser_redraw();
            return;
        }
    }
    int ok;
    char went[1024] = "";
    if (!for_good)
        ok = platform_trash(folder, went, sizeof went) == 0;
    else
        ok = remove_tree(folder, 0) == 1;
    /* In the trash the photographs may come back: their rows wait aside.
     * The rest go only with their files: a removal that stopped midway
     * keeps the ratings and copies of what stayed. */
    if (ok) keep_trashed_rows(app, folder, went);
    prune_gone(app, folder_id, batch);
    if (batch) {
        const int code = catalog_commit(app->catalog);
        if (code != CATALOG_OK) q_log(LOG_ERR, "remove: the catalog could not note what went: %s", catalog_cause(code));
    }
    if (!ok) {
        q_log(LOG_ERR, "remove: %s could not be removed", folder);
        if (went[0]) q_log(LOG_ERR, "remove: %s", went);
        ui_browser_refresh(app);
        app_state_set_status(app, "the folder could not be removed");
        browser_redraw();
        return;
    }
    if (went[0]) q_log(LOG_NOTICE, "remove: %s moved to %s", folder, went);
    char line[160];
    snprintf(line, sizeof line, "%.80s removed", base_name(folder));
    /* the parent opens when the grid showed the folder (or one inside
     * it); another folder open by now stays, read again */
    if (has_parent && bs.folder[0] && path_under(bs.folder, folder))
        ui_browser_open_folder(app, parent);
    else
        ui_browser_refresh(app);
    ui_browser_tree_rebuild(app);
    app_state_set_status(app, line);
    browser_redraw();
}

// ---- making a folder ----

void make_folder(APP_STATE *app)
{
    if (!bs.built || !app) return;
    const char *start = ui_browser_tree_selected_path();
    if (!start || !start[0]) start = bs.folder[0] ? bs.folder : NULL;
    char path[1024];
    const int rc = platform_choose_file(app->display, "New folder", start, NULL, PLATFORM_CHOOSE_SAVE, path, sizeof path);
    if (rc == PLATFORM_CHOOSER_UNAVAILABLE) {
        app_state_set_status(app, "the file chooser is unavailable on this system");
        return;
    }
    if (rc <= 0 || !path[0]) return;
    if (!al_make_directory(path)) {
        q_log(LOG_ERR, "cannot make %s", path);
        app_state_set_status(app, "that folder could not be made");
        return;
    }
    ui_browser_tree_rebuild(app);
    ui_browser_open_folder(app, path);
    browser_redraw();
}
