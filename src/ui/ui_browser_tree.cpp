/* ui_browser_tree: the folder tree (Home and the drive roots, subfolders
 * listed lazily in natural order, dot-folders never shown), watching the
 * listed folders on disk, and opening a folder: recording it and its
 * photographs in the catalog, showing them and starting the cache task.
 * Owns the BROWSER_FOLDER records. UI thread only; reads folders, never
 * writes a file except through the catalog and the settings. */
#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "app/app_settings.h"
#include "app/app_start.h"
#include "app/app_state.h"
#include "app/task.h"
#include "app/velt_jobs.h"
#include "archive/archive.h"
#include "catalog/catalog.h"
#include "platform/platform.h"
#include "q_files.h"
#include "q_gui_grid.h"
#include "q_log.h"
#include "q_natural.h"
#include "raw/img_kind.h"
#include "sidecar/sidecar.h"
#include "ui/ui_develop.h"
#include "ui_browser_int.h"

// ---- paths ----

int absolute_folder(const char *path, char out[1024])
{
    out[0] = '\0';
    if (!path || !path[0]) return 0;
    std::string whole;
    if (path[0] != '/') {
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd)) return 0;
        whole = std::string(cwd) + "/" + path;
    } else {
        whole = path;
    }
    /* canonical: no empty, "." or ".." parts */
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= whole.size()) {
        size_t end = whole.find('/', at);
        if (end == std::string::npos) end = whole.size();
        const std::string part = whole.substr(at, end - at);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    std::string canon;
    for (const std::string &p : parts) canon += "/" + p;
    if (canon.empty()) canon = "/";
    if (canon.size() >= 1024) return 0;
    snprintf(out, 1024, "%s", canon.c_str());
    return 1;
}

static int folder_exists(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

/* A folder's modification time in nanoseconds; -1 when it is gone. */
static int64_t folder_mtime(const char *path)
{
    struct stat st;
    if (stat(path, &st) != 0) return -1;
    return (int64_t)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec;
}

/* The clock in nanoseconds, as the listing times are kept. */
static int64_t now_ns(void)
{
    return (int64_t)(browser_now() * 1e9);
}

/* File systems stamp times from a clock that runs a tick behind the wall
 * clock, so a change made just after a listing can carry a time from just
 * before it: a folder changed within this margin of its listing is listed
 * again. */
static const int64_t STAMP_MARGIN_NS = 1000000000;

static std::string join(const char *folder, const char *name)
{
    std::string p = folder;
    if (p.empty() || p.back() != '/') p += "/";
    return p + name;
}

/* The subfolders of a folder whose names do not begin with "."; -1 when it
 * cannot be opened. */
static int list_subfolders(const char *folder, std::vector<std::string> *names)
{
    DIR *d = opendir(folder);
    if (!d) return -1;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        int dir = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) dir = folder_exists(join(folder, e->d_name).c_str());
        if (dir) names->push_back(e->d_name);
    }
    closedir(d);
    return 0;
}

// ---- the records ----

void browser_free_folders(void)
{
    free(bs.folders);
    bs.folders = NULL;
    bs.folder_count = bs.folder_capacity = 0;
}

int ui_browser_tree_add(const char *path, const char *label, int parent)
{
    if (!bs.tree || !path || !label) return -1;
    if (bs.folder_count == bs.folder_capacity) {
        const int cap = bs.folder_capacity ? bs.folder_capacity * 2 : 64;
        BROWSER_FOLDER *grown = (BROWSER_FOLDER *)realloc(bs.folders, sizeof *grown * (size_t)cap);
        if (!grown) return -1;
        bs.folders = grown;
        bs.folder_capacity = cap;
    }
    BROWSER_FOLDER *f = &bs.folders[bs.folder_count];
    memset(f, 0, sizeof *f);
    snprintf(f->path, sizeof f->path, "%s", path);
    const int node = q_gui_tree_add_node(bs.tree, label, parent, (intptr_t)(bs.folder_count + 1));
    if (node < 0) return -1;
    q_gui_tree_set_lazy(bs.tree, node, 1);
    f->node = node;
    bs.folder_count++;
    return node;
}

static BROWSER_FOLDER *record_of_node(int node)
{
    if (!bs.tree || node < 0 || node >= bs.tree->node_count) return NULL;
    const intptr_t v = bs.tree->nodes[node].value;
    return v >= 1 && v <= bs.folder_count ? &bs.folders[v - 1] : NULL;
}

/* The folders a node and each node above it stand for, links resolved. */
static std::vector<std::string> resolved_line(int node)
{
    std::vector<std::string> line;
    for (int at = node, steps = 0; at >= 0 && at < bs.tree->node_count && steps < 4096; steps++) {
        const BROWSER_FOLDER *f = record_of_node(at);
        char resolved[PATH_MAX];
        if (f && realpath(f->path, resolved)) line.push_back(resolved);
        at = bs.tree->nodes[at].parent;
    }
    return line;
}

/* Whether a subfolder is a link back to the folder listed or to one above
 * it: followed, it would show the same folders again below themselves for
 * ever. */
static int links_back(const std::string &child, const std::vector<std::string> &line)
{
    struct stat st;
    char resolved[PATH_MAX];
    if (lstat(child.c_str(), &st) != 0 || !S_ISLNK(st.st_mode) || !realpath(child.c_str(), resolved)) return 0;
    return std::find(line.begin(), line.end(), std::string(resolved)) != line.end();
}

void browser_fill_folder(int node, void *user)
{
    (void)user;
    BROWSER_FOLDER *f = record_of_node(node);
    if (!f) return;
    char path[1024];
    snprintf(path, sizeof path, "%s", f->path);
    f->mtime = folder_mtime(path);
    f->listed_at = now_ns();
    std::vector<std::string> names;
    if (list_subfolders(path, &names) != 0) return;
    std::sort(names.begin(), names.end(),
              [](const std::string &a, const std::string &b) { return str_natcmp(a.c_str(), b.c_str()) < 0; });
    const std::vector<std::string> line = resolved_line(node);
    for (const std::string &name : names) {
        const std::string child = join(path, name.c_str());
        if (child.size() >= 1024) {
            q_log(LOG_ERR, "cannot list the subfolder %s", child.c_str());
            continue;
        }
        /* the array may move while children are added */
        const int added = ui_browser_tree_add(child.c_str(), name.c_str(), node);
        /* a link back up shows once, as a folder with nothing below it */
        if (added >= 0 && links_back(child, line)) q_gui_tree_set_lazy(bs.tree, added, 0);
    }
}

void ui_browser_tree_reset(void)
{
    if (!bs.tree) return;
    q_gui_tree_clear(bs.tree);
    bs.folder_count = 0;
    char home[1024], spelled[1024];
    const char *h = getenv("HOME");
    /* spelled as the folders opened under it are: links resolved */
    if (h && h[0] && absolute_folder(h, spelled) && platform_resolve_folder(spelled, home, sizeof home) == 0) {
        const int node = ui_browser_tree_add(home, "Home", -1);
        if (node >= 0) q_gui_tree_expand_node(bs.tree, node);
    }
    char drives[32][PLATFORM_DRIVE_SLOT];
    const int n = platform_drives(drives, 32);
    for (int i = 0; i < n; i++) ui_browser_tree_add(drives[i], drives[i], -1);
    q_gui_tree_refresh(bs.tree);
}

int ui_browser_tree_reveal(const char *path)
{
    if (!bs.tree || !path || !path[0] || bs.folder_count == 0) return -1;
    for (int i = 0; i < bs.folder_count; i++)
        if (bs.folders[i].node >= 0 && strcmp(bs.folders[i].path, path) == 0) {
            /* opened too, so that subfolders made since show under it */
            q_gui_tree_expand_node(bs.tree, bs.folders[i].node);
            q_gui_tree_select_node(bs.tree, bs.folders[i].node);
            q_gui_tree_refresh(bs.tree);
            return bs.folders[i].node;
        }
    int best = -1;
    size_t best_len = 0;
    for (int i = 0; i < bs.folder_count; i++) {
        const char *p = bs.folders[i].path;
        const size_t n = strlen(p);
        if (n == 0 || strncmp(p, path, n) != 0) continue;
        const char next = path[n];
        if (next == '\0' || next == '/' || next == '\\' || p[n - 1] == '/' || p[n - 1] == '\\') {
            if (n > best_len) {
                best = i;
                best_len = n;
            }
        }
    }
    if (best < 0) return -1;
    int current = bs.folders[best].node;
    const size_t len = strlen(path);
    for (size_t at = best_len; at <= len; at++) {
        if (at < len && path[at] != '/' && path[at] != '\\') continue;
        if (at == best_len && (at == len || at == 0)) continue;
        std::string cut(path, at);
        if (cut.empty()) continue;
        q_gui_tree_expand_node(bs.tree, current);
        int found = -1;
        for (int i = 0; i < bs.folder_count && found < 0; i++)
            if (bs.folders[i].node >= 0 && cut == bs.folders[i].path) found = bs.folders[i].node;
        /* made since its parent was listed: added now, so that a folder
         * just created can be opened and shown at once */
        if (found < 0 && folder_exists(cut.c_str())) {
            const size_t slash = cut.find_last_of('/');
            const std::string base = slash == std::string::npos ? cut : cut.substr(slash + 1);
            if (!base.empty() && base[0] != '.') found = ui_browser_tree_add(cut.c_str(), base.c_str(), current);
        }
        if (found >= 0) current = found;
    }
    q_gui_tree_expand_node(bs.tree, current);
    q_gui_tree_select_node(bs.tree, current);
    q_gui_tree_refresh(bs.tree);
    return current;
}

void ui_browser_tree_rebuild(APP_STATE *app)
{
    if (!bs.tree) return;
    Q_GUI_TREE_STATE state = {};
    const int saved = q_gui_tree_save_state(bs.tree, &state) == 0;
    ui_browser_tree_reset();
    if (saved) {
        q_gui_tree_restore_state(bs.tree, &state);
        q_gui_tree_state_free(&state);
    }
    if (bs.folder[0]) {
        if (folder_exists(bs.folder)) {
            ui_browser_tree_reveal(bs.folder);
            q_gui_tree_refresh(bs.tree);
        } else {
            char at[1024], up[1024];
            snprintf(at, sizeof at, "%s", bs.folder);
            while (platform_dirname(at, up, sizeof up) == 0 && up[0] && strcmp(up, at) != 0) {
                if (folder_exists(up)) {
                    ui_browser_open_folder(app, up);
                    break;
                }
                snprintf(at, sizeof at, "%s", up);
            }
        }
    }
    browser_last_poll = browser_now();
    browser_redraw();
}

static int children_of(int node)
{
    int n = 0;
    for (int i = 0; i < bs.tree->node_count; i++) n += bs.tree->nodes[i].parent == node;
    return n;
}

int browser_tree_changed_on_disk(APP_STATE *app)
{
    if (!bs.tree) return 0;
    browser_last_poll = browser_now();
    const int64_t now = now_ns();
    std::unordered_map<std::string, int> known;
    for (int i = 0; i < bs.folder_count; i++) known.emplace(bs.folders[i].path, i);
    for (int i = 0; i < bs.folder_count; i++) {
        BROWSER_FOLDER *f = &bs.folders[i];
        if (f->mtime == 0 || f->node < 0 || f->node >= bs.tree->node_count) continue;
        if (!folder_exists(f->path)) {
            q_log(LOG_DEBUG, "tree: %s is gone", f->path);
            ui_browser_tree_rebuild(app);
            return 1;
        }
        const int64_t m = folder_mtime(f->path);
        /* a listing time ahead of the clock (the clock was set back) tells
         * nothing of what the listing saw: listed again */
        if (m == f->mtime && m + STAMP_MARGIN_NS < f->listed_at && f->listed_at <= now) continue;
        std::vector<std::string> names;
        if (list_subfolders(f->path, &names) != 0) continue;
        int fresh = 0;
        for (const std::string &name : names) {
            auto k = known.find(join(f->path, name.c_str()));
            if (k == known.end() || bs.folders[k->second].node < 0) fresh++;
        }
        /* a folder never expanded shows no children yet: only new names
         * count there */
        const int shown = children_of(f->node);
        if (fresh > 0 || (bs.tree->nodes[f->node].loaded && shown != (int)names.size())) {
            q_log(LOG_DEBUG, "tree: the subfolders of %s changed", f->path);
            ui_browser_tree_rebuild(app);
            return 1;
        }
        f->mtime = m;
        f->listed_at = now;
    }
    return 0;
}

int ui_browser_count_tree(const char *path, long *files, long *folders, int depth)
{
    if (!path || depth >= 65) return 0;
    DIR *d = opendir(path);
    if (!d) return 0;
    while (struct dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        const std::string child = join(path, e->d_name);
        struct stat st;
        const int is_dir = lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        if (is_dir && !platform_is_symlink(child.c_str())) {
            if (folders) (*folders)++;
            ui_browser_count_tree(child.c_str(), files, folders, depth + 1);
        } else {
            if (files) (*files)++;
        }
    }
    closedir(d);
    return 1;
}

// ---- the tree's queries ----

const BROWSER_FOLDER *ui_browser_tree_selected(void)
{
    if (!bs.built || !bs.tree) return NULL;
    return record_of_node(q_gui_tree_get_selected(bs.tree));
}

int ui_browser_tree_rows(char (*texts)[128], int *depths, int max)
{
    if (!bs.built || !bs.tree) return 0;
    int n = 0;
    for (int r = 0; r < bs.tree->row_count && n < max; r++, n++) {
        const Q_GUI_TREE_NODE *node = &bs.tree->nodes[bs.tree->row_node[r]];
        if (texts) snprintf(texts[n], 128, "%s", node->text);
        if (depths) depths[n] = node->depth;
    }
    return n;
}

int ui_browser_tree_roots(char (*paths)[1024], int max)
{
    if (!bs.built || !bs.tree) return 0;
    int n = 0;
    for (int i = 0; i < bs.folder_count && n < max; i++)
        if (bs.folders[i].node >= 0 && bs.folders[i].node < bs.tree->node_count &&
            bs.tree->nodes[bs.folders[i].node].parent < 0)
            snprintf(paths[n++], 1024, "%s", bs.folders[i].path);
    return n;
}

int ui_browser_tree_list(void)
{
    return bs.built && bs.tree ? bs.tree->listbox : -1;
}

// ---- opening a folder ----

void browser_error_text(int error, char *out, size_t size)
{
    if (!out || size == 0) return;
    snprintf(out, size, "%s", strerror(error));
    if (out[0] >= 'A' && out[0] <= 'Z' && !(out[1] >= 'A' && out[1] <= 'Z')) out[0] = (char)(out[0] - 'A' + 'a');
}

void browser_forget_unreadable(void)
{
    delete bs.unreadable;
    bs.unreadable = NULL;
    bs.folder_error = 0;
    bs.folder_error_kind = 0;
}

int browser_unreadable(const BROWSER_ENTRY *entry)
{
    if (!entry || !bs.unreadable || entry->folder_id != bs.folder_id) return 0;
    auto found = bs.unreadable->find(entry->name);
    return found == bs.unreadable->end() ? 0 : found->second;
}

int browser_folder_trouble(char *out, size_t size, int capital)
{
    if (!out || size == 0) return 0;
    out[0] = '\0';
    if (!bs.folder[0] || !bs.folder_error) return 0;
    char why[128];
    browser_error_text(bs.folder_error, why, sizeof why);
    const char *what = bs.folder_error_kind == 1   ? "cannot be searched"
                       : bs.folder_error_kind == 3 ? "cannot be read"
                                                   : "could not be read whole";
    snprintf(out, size, "%s folder %s: %s", capital ? "This" : "this", what, why);
    return 1;
}

static struct dirent *(*listing_next)(DIR *dir) = NULL;

void _ui_browser_set_listing(struct dirent *(*next)(DIR *dir))
{
    listing_next = next;
}

/* A name the folder lists whose file cannot be examined now. */
static void note_unreadable(const char *name, int error, int say)
{
    if (!bs.unreadable) bs.unreadable = new (std::nothrow) std::unordered_map<std::string, int>();
    int noted = 0;
    if (bs.unreadable) {
        try {
            (*bs.unreadable)[name] = error;
            noted = 1;
        } catch (...) {
        }
    }
    if (!noted) q_log(LOG_WARNING, "no memory to note that %s/%s cannot be read", bs.folder, name);
    if (say) {
        char why[128];
        browser_error_text(error, why, sizeof why);
        q_log(LOG_INFO, "%s/%s cannot be read: %s", bs.folder, name, why);
    }
}

/* Records the photographs of the folder in one transaction; the number
 * stored. A row goes only when its name is gone from a listing that was
 * read whole: a name still listed keeps its rows (rating, label, flag,
 * copies) even when its file cannot be examined now (no search right on
 * the folder, a link whose target is away, a failing disk) or its row
 * could not be updated. */
static int record_photographs(APP_STATE *app, DIR *dir)
{
    CATALOG *catalog = app->catalog;
    std::vector<std::string> present;
    int keep_all = 0, count = 0;
    /* Without the right to search the folder no file in it can be
     * examined: one line says so instead of one per file. */
    if (faccessat(AT_FDCWD, bs.folder, X_OK, AT_EACCESS) != 0) {
        bs.folder_error = errno;
        bs.folder_error_kind = 1;
        char why[128];
        browser_error_text(bs.folder_error, why, sizeof why);
        q_log(LOG_NOTICE, "folder %s cannot be searched: %s", bs.folder, why);
    }
    catalog_begin(catalog);
    /* Copies to sync away can only be there when the folder had some
     * (nobody else writes while the batch holds the catalog): a file
     * without a sidecar costs no copies query then. */
    const int had_copies = catalog_folder_has_copies(catalog, bs.folder_id);
    for (;;) {
        errno = 0;
        struct dirent *e = listing_next ? listing_next(dir) : readdir(dir);
        if (!e) {
            if (errno != 0) {
                bs.folder_error = errno;
                bs.folder_error_kind = 2;
                keep_all = 1;
                char why[128];
                browser_error_text(bs.folder_error, why, sizeof why);
                q_log(LOG_ERR, "folder %s could not be read whole: %s; its catalog rows are kept", bs.folder, why);
            }
            break;
        }
        if (e->d_name[0] == '.' && (e->d_name[1] == '\0' || (e->d_name[1] == '.' && e->d_name[2] == '\0')))
            continue;
        if (img_kind_of_path(e->d_name) == 0) continue;
        struct stat st;
        const int examined = fstatat(dirfd(dir), e->d_name, &st, 0) == 0;
        const int error = examined ? 0 : errno;
        if (examined && S_ISDIR(st.st_mode)) continue;
        if (examined && !S_ISREG(st.st_mode)) {
            /* a named pipe, socket or device under a photograph's name is
             * never opened: reading it could wait for ever */
            q_log(LOG_WARNING, "%s is a %s, not a photograph; left out", join(bs.folder, e->d_name).c_str(),
                  q_file_kind_name(st.st_mode));
            continue;
        }
        try {
            present.emplace_back(e->d_name);
        } catch (...) {
            if (!keep_all)
                q_log(LOG_ERR, "no memory to list the folder %s whole; its catalog rows are kept", bs.folder);
            keep_all = 1;
        }
        if (!examined) {
            note_unreadable(e->d_name, error, bs.folder_error_kind != 1);
            continue;
        }
        CATALOG_ENTRY entry;
        memset(&entry, 0, sizeof entry);
        const size_t len = strlen(e->d_name);
        if (len >= sizeof entry.name) continue; /* kept by its name all the same */
        memcpy(entry.name, e->d_name, len + 1);
        entry.folder_id = bs.folder_id;
        entry.size = (int64_t)st.st_size;
        entry.mtime = (int64_t)st.st_mtime;
        if (catalog_put(catalog, &entry) != 0) continue;
        const std::string path = join(bs.folder, e->d_name);
        int ids[32];
        /* a sidecar that does not load tells nothing of the copies: their
         * rows (ratings, labels, stacks) stay until it can be read */
        const int n = sidecar_version_ids_known(path.c_str(), ids, 32);
        if (n > 0 || (n == 0 && had_copies)) catalog_sync_copies(catalog, entry.id, ids, (size_t)n);
        count++;
    }
    if (!keep_all) {
        std::vector<const char *> names;
        try {
            names.reserve(present.size());
            for (const std::string &n : present) names.push_back(n.c_str());
            catalog_prune(catalog, bs.folder_id, names.empty() ? NULL : names.data(), names.size());
        } catch (...) {
            q_log(LOG_ERR, "no memory to look for rows gone from the folder %s; they are kept", bs.folder);
        }
    }
    catalog_commit(catalog);
    return count;
}

int ui_browser_open_folder(APP_STATE *app, const char *folder)
{
    if (!folder || !folder[0] || !bs.built || !app) return -1;
    if (!app->catalog) {
        /* the folders the tree offers never open then: say why */
        char line[APP_STATUS_SIZE];
        const int code = app_catalog_code() ? app_catalog_code() : CATALOG_ERR_OPEN;
        if (code == CATALOG_ERR_NEWER)
            snprintf(line, sizeof line, "no folder opens: catalog.db is of a newer version");
        else
            snprintf(line, sizeof line, "no folder opens without the catalog: %s", catalog_strerror(code));
        app_state_set_status(app, line);
        q_log(LOG_ERR, "cannot open the folder %s: there is no catalog", folder);
        return -1;
    }
    char spelled[1024], path[1024];
    if (!absolute_folder(folder, spelled)) return -1;
    /* One folder, one set of rows: a folder reached through a link is
     * recorded and shown under its own path, and rows an older version
     * kept under the link's spelling join it. */
    if (platform_resolve_folder(spelled, path, sizeof path) != 0 || !path[0]) snprintf(path, sizeof path, "%s", spelled);
    /* a path that is no folder (gone, or a file) is not recorded: the
     * folder open stays the one on show */
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) {
        q_log(LOG_ERR, "cannot read the folder %s", path);
        return -1;
    }
    if (strcmp(spelled, path) != 0) catalog_folder_fold(app->catalog, spelled, path);
    jobs_new_generation();
    int64_t id = 0;
    if (catalog_folder_id(app->catalog, path, &id) != 0) {
        q_log(LOG_ERR, "cannot record the folder %s", path);
        return -1;
    }
    bs.folder_id = id;
    snprintf(bs.folder, sizeof bs.folder, "%s", path);
    /* Rows of photographs that a stopped move or the trash took away come
     * back to where the photographs are before the folder is recorded
     * (which forgets the rows of names that are not here). */
    archive_settle_moves(app->catalog, path);
    archive_settle_trash(app->catalog, path);
    browser_forget_unreadable();
    /* A folder that can be entered but not listed is shown empty with the
     * reason: the folder is already recorded as the open one, and the
     * grid must not go on showing the last folder's photographs under its
     * name. Its rows stay in the catalog, as nothing says they are gone. */
    int count = 0;
    DIR *dir = opendir(path);
    if (!dir) {
        bs.folder_error = errno;
        bs.folder_error_kind = 3;
        char why[128];
        browser_error_text(bs.folder_error, why, sizeof why);
        q_log(LOG_ERR, "folder %s cannot be read: %s", path, why);
    } else {
        count = record_photographs(app, dir);
        closedir(dir);
    }

    ui_browser_tree_reveal(path);
    snprintf(app->settings.last_folder, sizeof app->settings.last_folder, "%s", path);
    app_settings_save(&app->settings);

    q_gui_grid_set_scroll(bs.ctx, bs.grid, 0);
    bs.cursor = 0;
    bs.index_changed = 0;
    /* Before the first frame (index work held) the lists wait: read from
     * the rows indexing has not reached yet they would cost a query of
     * the whole folder ahead of the frame; the idle tick makes them. */
    if (jobs_index_held())
        bs.cameras_due = 1;
    else
        ui_browser_load_cameras(app);
    ui_browser_refresh(app);

    const char *open = ui_develop_path();
    if (open && open[0])
        for (int i = 0; i < bs.item_count; i++)
            if (strcmp(bs.items[i].entry.path, open) == 0) {
                bs.cursor = bs.anchor = i;
                break;
            }
    browser_scroll_to_cursor();
    if (bs.item_count > 0) {
        snprintf(bs.follow_path, sizeof bs.follow_path, "%s", bs.items[bs.cursor].entry.path);
        bs.follow_version = bs.items[bs.cursor].entry.version;
    } else {
        bs.follow_path[0] = '\0';
    }

    if (bs.cache_task) task_stop(bs.cache_task);
    task_remove_finished();
    bs.cache_task = 0;
    if (app->settings.cache_prefill && bs.item_count > 0) {
        const char *base = strrchr(path, '/');
        const int32_t task = task_create(TASK_CACHE, base && base[1] ? base + 1 : path);
        if (task > 0) {
            int added = 0;
            for (int i = 0; i < bs.item_count; i++) added += task_add_file(task, bs.items[i].entry.path, NULL) == 0;
            if (added > 0)
                task_start(task);
            else
                task_stop(task);
            bs.cache_task = task;
        }
    }
    q_log(LOG_NOTICE, "folder %s: %d file(s)", path, count);
    ui_browser_update_status();
    return count;
}
