/* selftest_browser: the folder tree test (a folder outside home is
 * revealed, a folder made and removed by another program shows and goes
 * without a restart, and when the open folder goes its parent is shown)
 * and the search test (a search over every folder finds a photograph that
 * this folder does not hold). They make their folders under the temporary
 * folder and remove them, with their catalog rows, at the end. UI thread,
 * after start-up. */
#include <allegro5/allegro.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "app/app_state.h"
#include "catalog/catalog.h"
#include "q_gui.h"
#include "raw/img_kind.h"
#include "selftest/selftest.h"
#include "ui/ui_browser.h"

/* The first grid entry that is a RAW file by its extension, else the
 * cursor's path; "" when the grid is empty. */
static std::string first_raw(void)
{
    const int n = ui_browser_count();
    for (int i = 0; i < n; i++) {
        const char *p = ui_browser_item_path(i);
        if (p && img_kind_is_raw(img_kind_of_path(p))) return p;
    }
    const char *c = ui_browser_cursor_path();
    // A null cursor path must be swapped out here, as a std::string cannot be built from a null
    // pointer.
    return c ? c : "";
}

// Matches by substring, so a row counts as soon as its text contains the word anywhere, and only
// the first 256 rows are looked at. The test folder's own name, "veltrano-tree-" and a number,
// does not contain "probe", so its row does not count as the probe's.
static int tree_shows(const char *text)
{
    // Static keeps these 32 KB (256 rows of 128 bytes) off the stack; each call overwrites them,
    // so calls must stay on one thread.
    static char rows[256][128];
    const int n = ui_browser_tree_rows(rows, NULL, 256);
    for (int i = 0; i < n; i++)
        if (strstr(rows[i], text)) return 1;
    return 0;
}

/* Idle turns until the tree's rows show "probe" (present) or not; 60 s at
 * most (a busy machine notices later): 1 when the wish came true. */
static int wait_tree_probe(APP_STATE *app, int present)
{
    const double until = al_get_time() + 60.0;
    for (;;) {
        ui_browser_tick(app);
        // tree_shows returns exactly 0 or 1, so present has to be 0 or 1 too: a 2 would match
        // neither and wait out the full minute.
        if (tree_shows("probe") == present) return 1;
        if (al_get_time() >= until) return 0;
        selftest_read_one(app, 0.05);
    }
}

// Keeps a null pointer from reaching printf's %s, and an empty path from printing as a blank.
static const char *or_nothing(const char *p)
{
    return p && p[0] ? p : "nothing";
}

// Failed checks are counted and the test goes on, so one run reports them all; only a test folder
// that cannot be made ends it early.
int selftest_tree(APP_STATE *app)
{
    int failures = 0;
    char roots[8][1024];
    const int nroots = ui_browser_tree_roots(roots, 8);
    printf("tree: %d root(s)\n", nroots);
    for (int i = 0; i < nroots; i++) printf("  root: %s\n", roots[i]);
    if (nroots == 0) {
        printf("  FAIL: the tree has to start somewhere\n");
        failures++;
    }
    static char rows[64][128];
    int depths[64];
    const int nrows = ui_browser_tree_rows(rows, depths, 64);
    printf("tree: first %d row(s)\n", nrows);
    for (int i = 0; i < nrows; i++) printf("  %*s%s\n", 2 * depths[i], "", rows[i]);

    const char *sel = ui_browser_tree_selected_path();
    printf("tree: pointing at %s\n", or_nothing(sel));
    if (!sel) {
        printf("  FAIL: opening a folder must select it in the tree\n");
        failures++;
    } else if (sel[0] != '/') {
        printf("  FAIL: the tree must hold an absolute path\n");
        failures++;
    }
    const char *last = app->settings.last_folder;
    printf("tree: remembered %s\n", or_nothing(last));
    // sel is tested before strcmp, which must not get a null pointer. With nothing selected this
    // counts a second failure beside the one above.
    if (!last[0] || !sel || strcmp(last, sel) != 0) {
        printf("  FAIL: the folder shown must be the folder remembered\n");
        failures++;
    }
    // Taken as a copy before the test opens its own folder, so that the end of the test can go
    // back to this one.
    const std::string remembered = sel ? sel : "";

    /* the test folder under Allegro's temporary path */
    char base[1024] = "";
    if (ALLEGRO_PATH *tmp = al_get_standard_path(ALLEGRO_TEMP_PATH)) {
        // With the filename dropped the path ends in its separator, which is why the folder name
        // below is appended without a slash.
        al_set_path_filename(tmp, NULL);
        // The text is copied out because al_path_cstr's string belongs to tmp, destroyed next.
        // Capped at 900 characters, it leaves room in folder's 1100 for the name and the time.
        snprintf(base, sizeof base, "%.900s", al_path_cstr(tmp, '/'));
        al_destroy_path(tmp);
    }
    char folder[1100] = "";
    if (base[0]) snprintf(folder, sizeof folder, "%sveltrano-tree-%ld", base, (long)time(NULL));
    // EEXIST is accepted, since a second run within the same second makes the same name. Returning
    // here needs no clean-up: no folder has been opened yet.
    if (!folder[0] || (mkdir(folder, 0700) != 0 && errno != EEXIST)) {
        printf("  FAIL: a folder for the refresh check could not be made\n");
        printf("tree: FAILED\n");
        fflush(stdout);
        return 1;
    }
    char absolute[1024];
    // The checks below compare this string with the tree's path character by character, so both
    // need the same absolute spelling.
    const std::string t = absolute_folder(folder, absolute) ? absolute : folder;
    ui_browser_open_folder(app, t.c_str());
    const char *now = ui_browser_tree_selected_path();
    printf("tree: opened %s, pointing at %s\n", t.c_str(), or_nothing(now));
    if (!now || t != now) {
        printf("  FAIL: a folder outside home must be revealed in the tree\n");
        failures++;
    }
    const std::string probe = t + "/probe";
    mkdir(probe.c_str(), 0700);
    const int appeared = wait_tree_probe(app, 1);
    printf("tree: a folder made outside the program %s\n", appeared ? "appeared" : "did not appear");
    if (!appeared) {
        printf("  FAIL: a new folder must show without a restart\n");
        failures++;
    }
    rmdir(probe.c_str());
    const int went = wait_tree_probe(app, 0);
    printf("tree: removed, it %s\n", went ? "went" : "stayed");
    if (!went) {
        printf("  FAIL: a removed folder must go without a restart\n");
        failures++;
    }
    // rmdir takes only an empty folder, so the probe has to be gone first. The browser still has
    // this folder open, which is the case under test.
    rmdir(t.c_str());
    const double until = al_get_time() + 60.0;
    int moved = 0;
    for (;;) {
        ui_browser_tick(app);
        const char *s = ui_browser_tree_selected_path();
        // Any selected path other than the removed folder ends the wait; a null selection does
        // not, and is asked for again until the 60 s are up.
        if (s && t != s) {
            moved = 1;
            break;
        }
        if (al_get_time() >= until) break;
        selftest_read_one(app, 0.05);
    }
    printf("tree: the folder on show removed, now at %s\n", or_nothing(ui_browser_tree_selected_path()));
    if (!moved) {
        printf("  FAIL: when the folder on show goes, its parent must be shown\n");
        failures++;
    }
    if (!remembered.empty()) ui_browser_open_folder(app, remembered.c_str());
    printf("tree: %s\n", failures ? "FAILED" : "ok");
    fflush(stdout);
    return failures ? 1 : 0;
}

// Copies one photograph under a name of its own into a temporary folder, opens that folder and
// comes back, then runs the same search in both scopes: 0 hits here and exactly 1 everywhere is a
// pass.
int selftest_search(APP_STATE *app)
{
    // Held as a copy, since the grid it comes from is about to change folders.
    const std::string source = first_raw();
    if (source.empty() || !app->catalog) {
        printf("search: FAILED, no photograph to copy\n");
        fflush(stdout);
        return 1;
    }
    const char *sel = ui_browser_tree_selected_path();
    const std::string here = sel ? sel : ui_browser_folder();
    const char *tmp = getenv("TMPDIR");
    const std::string folder = std::string(tmp && tmp[0] ? tmp : "/tmp") + "/veltrano-search-test";
    const char *dot = strrchr(source.c_str(), '.');
    // The extension is kept because a file's kind is told from its path: IMG_1.CR3 becomes
    // zzsearchprobe.CR3.
    const std::string copy = folder + "/zzsearchprobe" + (dot ? dot : "");
    mkdir(folder.c_str(), 0700);
    selftest_copy_file(source.c_str(), copy.c_str());

    ui_browser_open_folder(app, folder.c_str());
    ui_browser_open_folder(app, here.c_str());
    q_gui_textarea_set_text(app->gui, ui_browser_search_field(), "zzsearchprobe");
    ui_browser_refresh(app);
    const size_t found_here = (size_t)ui_browser_count();
    ui_browser_set_scope(app, 1);
    const size_t found_all = (size_t)ui_browser_count();
    CATALOG_ENTRY entry;
    // entry is filled only when this succeeds, so has must be tested before each read of entry
    // below.
    const int has = found_all > 0 && ui_browser_cursor_entry(NULL, &entry);
    char probe_abs[1024];
    // Puts the file's part of copy behind the folder's absolute form: substr drops the folder's
    // length and keeps "/zzsearchprobe.CR3". The result is both compared with the entry's path and
    // used to find its catalog row.
    const std::string probe = absolute_folder(folder.c_str(), probe_abs)
                                  ? std::string(probe_abs) + copy.substr(folder.size())
                                  : copy;
    printf("search: \"zzsearchprobe\" finds %zu here and %zu in every folder, at %s\n", found_here, found_all,
           has ? entry.path : "nothing");
    int failures = 0;
    if (found_here != 0 || found_all != 1 || !has || probe != entry.path) {
        printf("  FAIL: this folder must find nothing and every folder the one copy\n");
        failures++;
    }
    printf("search: %s\n", ui_browser_status_text());
    ui_browser_set_scope(app, 0);
    q_gui_textarea_set_text(app->gui, ui_browser_search_field(), "");
    ui_browser_refresh(app);
    int64_t id = 0;
    if (catalog_file_id(app->catalog, probe.c_str(), &id) == 0) catalog_remove_file(app->catalog, id);
    // The file goes before its folder, as rmdir fails on one that still holds something.
    unlink(copy.c_str());
    rmdir(folder.c_str());
    printf("search: %s\n", failures ? "FAILED" : "ok");
    fflush(stdout);
    return failures ? 1 : 0;
}
