/* plugin_host: the table of plug-in libraries: scanning the plug-in
 * folders, asking each library for its descriptor, checking it field by
 * field, sorting the table for display and switching plug-ins off and on.
 *
 * Sections: locks and lookups; checks; scanning; loading; switching.
 *
 * The table lives in static storage. Only the UI thread loads, unloads and
 * switches; workers read the table under the shared table lock, which a
 * load or unload takes exclusively, so no library is closed (and no stamp
 * freed) under a running plug-in. `enabled` is written and read with atomic
 * operations so that switching never waits for a running export. Never
 * loads a library from a folder or file that other users can change. */
#include "plugin_host.h"
#include "plugin_int.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <pthread.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/velt_paths.h"
#include "q_capture.h"
#include "q_common.h"

static PLUGIN_HOST_ENTRY g_table[PLUGIN_HOST_MAX];
static int g_count;

/* Writers first, so a waiting "Look again" is not starved by a stream of
 * renders; no holder takes the lock twice. */
static pthread_rwlock_t g_table_lock = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;

// ---- locks and lookups ----

void plugin_table_read_lock(void)
{
    pthread_rwlock_rdlock(&g_table_lock);
}

void plugin_table_read_unlock(void)
{
    pthread_rwlock_unlock(&g_table_lock);
}

int plugin_entry_enabled(const PLUGIN_HOST_ENTRY *entry)
{
    return entry ? __atomic_load_n(&entry->enabled, __ATOMIC_RELAXED) : 0;
}

static void entry_set_enabled(PLUGIN_HOST_ENTRY *entry, int on)
{
    __atomic_store_n(&entry->enabled, on, __ATOMIC_RELAXED);
}

const PLUGIN_HOST_ENTRY *plugin_entry_for_id(const char *id)
{
    if (!id || !id[0]) return NULL;
    for (int i = 0; i < g_count; i++)
        if (g_table[i].usable && g_table[i].descriptor && strcmp(g_table[i].descriptor->id, id) == 0)
            return &g_table[i];
    return NULL;
}

int plugin_host_count(void)
{
    return g_count;
}

const PLUGIN_HOST_ENTRY *plugin_host_entry(int index)
{
    return index >= 0 && index < g_count ? &g_table[index] : NULL;
}

int plugin_host_find(const char *id)
{
    const PLUGIN_HOST_ENTRY *entry = plugin_entry_for_id(id);
    return entry ? (int)(entry - g_table) : -1;
}

const char *plugin_host_suffix(void)
{
    return q_module_suffix();
}

// ---- checks ----

static int id_is_usable(const char *id)
{
    if (!id || !id[0]) return 0;
    size_t n = 0;
    for (const char *p = id; *p; p++, n++) {
        char c = *p;
        int ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok || n >= 31) return 0;
    }
    return 1;
}

static int empty(const char *text)
{
    return !text || !text[0];
}

/* Checks a descriptor answered for version v; 0, or -1 with the reason in
 * error. Every count is compared as unsigned, so a negative one fails its
 * limit. Fields a version does not have are never read. */
static int check_descriptor(const VELT_PLUGIN *d, int v, char *error, size_t size)
{
#define REFUSE(...)                                                                                                \
    do {                                                                                                           \
        snprintf(error, size, __VA_ARGS__);                                                                        \
        return -1;                                                                                                 \
    } while (0)
    if (d->abi != v) REFUSE("asked for version %d, it answered for %d", v, d->abi);
    if (!id_is_usable(d->id)) REFUSE("its identifier is missing or not usable as one");
    if (empty(d->name)) REFUSE("it has no name");
    if (!d->apply) REFUSE("it does nothing: there is no apply function");
    unsigned param_limit = v >= 7 ? 16 : 8, text_limit = v >= 7 ? 3 : 2;
    if ((unsigned)d->param_count > param_limit)
        REFUSE("it declares %d parameters, the limit is %d", d->param_count, (int)param_limit);
    if ((unsigned)d->text_count > text_limit)
        REFUSE("it declares %d texts, the limit is %d", d->text_count, (int)text_limit);
    if (d->text_count > 0 && !d->texts) REFUSE("it declares %d texts and does not describe them", d->text_count);
    if (d->param_count > 0 && !d->params)
        REFUSE("it declares %d parameters and does not describe them", d->param_count);
    for (int i = 0; i < d->param_count; i++) {
        const VELT_PLUGIN_PARAM *p = &d->params[i];
        if (empty(p->name)) REFUSE("its parameter %d has no name", i + 1);
        if (!(p->max > p->min)) REFUSE("its parameter %s has no range", p->name);
        if (!(p->initial >= p->min && p->initial <= p->max))
            REFUSE("its parameter %s starts outside its own range", p->name);
    }
    if (v < 4) return 0;

    unsigned color_limit = v >= 6 ? 6 : 2;
    if ((unsigned)d->color_count > color_limit)
        REFUSE("it declares %d colours, the limit is %d", d->color_count, (int)color_limit);
    if (d->color_count > 0 && !d->colors) REFUSE("it declares %d colours and does not describe them", d->color_count);
    for (int i = 0; i < d->color_count; i++) {
        const VELT_PLUGIN_COLOR *c = &d->colors[i];
        if (empty(c->name)) REFUSE("its colour %d has no name", i + 1);
        for (int k = 0; k < 4; k++)
            if (!(c->initial[k] >= 0.0f && c->initial[k] <= 1.0f)) REFUSE("its colour %s starts outside 0 to 1", c->name);
    }
    if (v < 5) return 0;

    if ((unsigned)d->pack_count > 4) REFUSE("it declares %d packs, the limit is %d", d->pack_count, 4);
    if (d->pack_count > 0 && !d->packs) REFUSE("it declares %d packs and does not describe them", d->pack_count);
    unsigned seen_params = 0, seen_texts = 0, seen_colors = 0;
    for (int i = 0; i < d->pack_count; i++) {
        const VELT_PLUGIN_PACK *p = &d->packs[i];
        if (empty(p->name)) REFUSE("its pack %d has no name", i + 1);
        /* counts are at most 16, 3 and 6 here, so the shifts are defined */
        if ((p->param_mask >> d->param_count) || (p->text_mask >> d->text_count) || (p->color_mask >> d->color_count))
            REFUSE("its pack %s names a setting it does not declare", p->name);
        if ((p->param_mask & seen_params) || (p->text_mask & seen_texts) || (p->color_mask & seen_colors))
            REFUSE("its pack %s shares a setting with another pack", p->name);
        if (!p->param_mask && !p->text_mask && !p->color_mask) REFUSE("its pack %s is empty", p->name);
        seen_params |= p->param_mask;
        seen_texts |= p->text_mask;
        seen_colors |= p->color_mask;
    }
    if (v < 6) return 0;

    if (d->color_params) {
        unsigned paired = 0;
        for (int i = 0; i < d->color_count; i++) {
            int k = d->color_params[i];
            if (k == -1) continue;
            if (k < 0 || k >= d->param_count) REFUSE("its colour %s names a parameter it does not declare", d->colors[i].name);
            if (paired & (1u << k)) REFUSE("its parameter %s belongs to two colours", d->params[k].name);
            paired |= 1u << k;
        }
    }
    if (v < 7) return 0;

    if (d->toggle_params >> d->param_count) REFUSE("it makes a box of a parameter it does not declare");
    for (int i = 0; i < d->param_count; i++)
        if ((d->toggle_params & (1u << i)) && (d->params[i].min != 0.0f || d->params[i].max != 1.0f))
            REFUSE("its box %s does not go from 0 to 1", d->params[i].name);
    if ((unsigned)d->max_instances > 4)
        REFUSE("it asks to run %d times on a photograph, the limit is %d", d->max_instances, 4);
    return 0;
#undef REFUSE
}

/* Copies what the table keeps of a checked descriptor of version v. */
static void entry_take(PLUGIN_HOST_ENTRY *e, const VELT_PLUGIN *d, int v)
{
    e->descriptor = d;
    e->abi = v;
    e->usable = 1;
    e->enabled = 1;
    e->error[0] = 0;
    if (v >= 3) {
        e->overlay = d->overlay;
        e->drag = d->drag;
    }
    if (v >= 4 && d->color_count > 0) {
        e->color_count = d->color_count;
        e->colors = d->colors;
    }
    if (v >= 5 && d->pack_count > 0) {
        e->pack_count = d->pack_count;
        e->packs = d->packs;
    }
    if (v >= 6) {
        if (e->color_count > 0) e->color_params = d->color_params;
        e->colors_optional = d->colors_optional ? 1 : 0;
    }
    if (v >= 7) e->toggle_params = d->toggle_params;
    e->max_instances = v >= 7 && d->max_instances > 1 ? d->max_instances : 1;
    for (int i = 0; i < d->text_count && i < 3; i++)
        e->text_flags[i] = v >= 7 ? d->texts[i].flags : (d->texts[i].is_path ? VELT_PLUGIN_TEXT_PATH : 0);
}

// ---- scanning ----

/* 1 when a user other than this one (or root) could change the file or
 * folder: group or world writable, or owned by somebody else. */
static int changeable_by_others(const struct stat *st)
{
    if (st->st_mode & (S_IWGRP | S_IWOTH)) return 1;
    return st->st_uid != geteuid() && st->st_uid != 0;
}

/* The library's own folder, after following links, as safe as the file. */
static int real_folder_safe(const char *path)
{
    char *real = realpath(path, NULL);
    if (!real) return 0;
    char *slash = strrchr(real, '/');
    if (slash && slash != real) *slash = 0;
    else if (slash) slash[1] = 0;
    struct stat st;
    int ok = stat(real, &st) == 0 && !changeable_by_others(&st);
    free(real);
    return ok;
}

static void refuse(PLUGIN_HOST_ENTRY *e, const char *reason)
{
    snprintf(e->error, sizeof e->error, "%s", reason);
    q_log(LOG_ERR, "plugins: %s refused, %s", e->path, e->error);
}

/* Opens, asks and checks one library file that already has its entry. */
static void load_library(PLUGIN_HOST_ENTRY *e)
{
    e->module = q_module_open(e->path);
    if (!e->module) {
        snprintf(e->error, sizeof e->error, "it could not be opened as a library");
        q_log(LOG_ERR, "plugins: %s could not be opened: %s", e->path, q_module_error());
        return;
    }
    VELT_PLUGIN_DESCRIBE_FN describe =
        (VELT_PLUGIN_DESCRIBE_FN)q_module_symbol(e->module, VELT_PLUGIN_DESCRIBE_SYMBOL);
    if (!describe) {
        snprintf(e->error, sizeof e->error, "it has no %s, so it is not a plugin", VELT_PLUGIN_DESCRIBE_SYMBOL);
        q_module_close(&e->module);
        return;
    }
    const VELT_PLUGIN *d = NULL;
    int v = VELT_PLUGIN_ABI_VERSION;
    for (; v >= 2 && !d; v--) d = describe(v);
    v++;
    char error[PLUGIN_HOST_ERROR_SIZE];
    if (!d) {
        snprintf(error, sizeof error, "it declined this version of the program");
    } else if (check_descriptor(d, v, error, sizeof error) == 0) {
        entry_take(e, d, v);
        q_log(LOG_NOTICE, "plugins: %s %s by %s", d->name, d->version ? d->version : "",
              d->author ? d->author : "somebody");
        return;
    }
    refuse(e, error);
    e->descriptor = NULL;
    q_module_close(&e->module);
}

static int ends_with_suffix(const char *name, const char *suffix)
{
    size_t n = strlen(name), s = strlen(suffix);
    return n > s && memcmp(name + n - s, suffix, s) == 0;
}

/* Scans one folder into the table. A folder that cannot be read is skipped
 * quietly; one that other users can change is refused as a whole. */
static void load_one(const char *folder)
{
    struct stat st;
    if (stat(folder, &st) != 0 || !S_ISDIR(st.st_mode)) return;
    if (changeable_by_others(&st)) {
        q_log(LOG_ERR, "plugins: %s can be changed by other users, so no plug-in is loaded from it", folder);
        return;
    }
    DIR *dir = opendir(folder);
    if (!dir) return;
    const char *suffix = plugin_host_suffix();
    while (struct dirent *de = readdir(dir)) {
        if (!ends_with_suffix(de->d_name, suffix)) continue;
        if (g_count >= PLUGIN_HOST_MAX) {
            q_log(LOG_ERR, "plugins: more than %d found, the rest are ignored", PLUGIN_HOST_MAX);
            continue;
        }
        char path[PLUGIN_HOST_PATH_SIZE];
        int n = snprintf(path, sizeof path, "%s/%s", folder, de->d_name);
        if (n < 0 || (size_t)n >= sizeof path) {
            q_log(LOG_ERR, "plugins: the path of %s in %s is too long, it is skipped", de->d_name, folder);
            continue;
        }
        /* Only regular files: opening a named pipe would hang the scan. */
        struct stat fst;
        if (stat(path, &fst) != 0 || !S_ISREG(fst.st_mode)) continue;
        int duplicate = 0;
        for (int i = 0; i < g_count && !duplicate; i++) duplicate = strcmp(g_table[i].path, path) == 0;
        if (duplicate) continue;
        PLUGIN_HOST_ENTRY *e = &g_table[g_count++];
        memset(e, 0, sizeof *e);
        memcpy(e->path, path, (size_t)n + 1);
        if (changeable_by_others(&fst) || !real_folder_safe(path)) {
            refuse(e, "it can be changed by other users, so it is not loaded");
            continue;
        }
        load_library(e);
    }
    closedir(dir);
}

// ---- loading ----

static int ascii_casecmp(const char *a, const char *b)
{
    for (;; a++, b++) {
        int x = (unsigned char)*a, y = (unsigned char)*b;
        if (x >= 'A' && x <= 'Z') x += 32;
        if (y >= 'A' && y <= 'Z') y += 32;
        if (x != y || !x) return x - y;
    }
}

/* Usable first by name without ASCII case, then refused by path. */
static int entry_before(const PLUGIN_HOST_ENTRY *a, const PLUGIN_HOST_ENTRY *b)
{
    if (a->usable != b->usable) return a->usable > b->usable;
    if (a->usable) return ascii_casecmp(a->descriptor->name, b->descriptor->name) < 0;
    return strcmp(a->path, b->path) < 0;
}

/* Stable insertion sort of the table. The table is 32 entries of about a
 * kilobyte, so the one spare record lives in static storage. */
static void table_sort(void)
{
    static PLUGIN_HOST_ENTRY held;
    for (int i = 1; i < g_count; i++) {
        held = g_table[i];
        int j = i;
        for (; j > 0 && entry_before(&held, &g_table[j - 1]); j--) g_table[j] = g_table[j - 1];
        g_table[j] = held;
    }
}

/* Closes every library and clears the table; exclusive lock held. */
static void table_clear(void)
{
    for (int i = 0; i < g_count; i++) q_module_close(&g_table[i].module);
    memset(g_table, 0, sizeof g_table);
    g_count = 0;
}

int plugin_host_load_folders(const char *const *folders, int count)
{
    pthread_rwlock_wrlock(&g_table_lock);
    table_clear();
    plugin_stamp_cache_reset(1);
    for (int i = 0; folders && i < count; i++) {
        if (!folders[i] || !folders[i][0]) continue;
        q_log(LOG_DEBUG, "plugins: looking in %s", folders[i]);
        load_one(folders[i]);
    }
    table_sort();
    int usable = 0;
    for (int i = 0; i < g_count; i++) usable += g_table[i].usable;
    q_log(LOG_NOTICE, "plugins: %d found, %d usable", g_count, usable);
    pthread_rwlock_unlock(&g_table_lock);
    return usable;
}

int plugin_host_load(void)
{
    /* The delivered folder is taken from the running program's own file,
     * never from the working folder, which anybody may have chosen. */
    char beside[4096] = "", user[4096] = "";
    char *program = q_program_dir();
    if (program) {
        int n = snprintf(beside, sizeof beside, "%s/data/plugins", program);
        if (n < 0 || (size_t)n >= sizeof beside) beside[0] = 0;
        free(program);
    }
    if (user_data_path(user, sizeof user, "plugins") != 0) user[0] = 0;
    const char *folders[2] = {beside, user};
    return plugin_host_load_folders(folders, 2);
}

void plugin_host_unload(void)
{
    pthread_rwlock_wrlock(&g_table_lock);
    table_clear();
    plugin_stamp_cache_reset(0);
    pthread_rwlock_unlock(&g_table_lock);
}

// ---- switching ----

void plugin_host_set_enabled(int index, int on)
{
    if (index < 0 || index >= g_count) return;
    entry_set_enabled(&g_table[index], on ? 1 : 0);
}

static int is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void plugin_host_disable_list(const char *list)
{
    if (!list) return;
    const char *p = list;
    for (;;) {
        const char *end = strchr(p, ',');
        if (!end) end = p + strlen(p);
        const char *a = p, *b = end;
        while (a < b && is_space(*a)) a++;
        while (b > a && is_space(b[-1])) b--;
        size_t n = (size_t)(b - a);
        if (n > 0 && n <= 31) {
            char id[32];
            memcpy(id, a, n);
            id[n] = 0;
            const PLUGIN_HOST_ENTRY *e = plugin_entry_for_id(id);
            if (e) entry_set_enabled(&g_table[e - g_table], 0);
        }
        if (!*end) break;
        p = end + 1;
    }
}

char *plugin_host_disabled_list(char *buffer, size_t size)
{
    if (!buffer || size == 0) return buffer;
    size_t used = 0;
    buffer[0] = 0;
    for (int i = 0; i < g_count; i++) {
        const PLUGIN_HOST_ENTRY *e = &g_table[i];
        if (!e->usable || plugin_entry_enabled(e)) continue;
        size_t n = strlen(e->descriptor->id) + (used ? 1 : 0);
        if (used + n + 1 > size) break;
        snprintf(buffer + used, size - used, "%s%s", used ? "," : "", e->descriptor->id);
        used += n;
    }
    return buffer;
}
