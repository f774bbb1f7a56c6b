/* ui_browser_collect: the catalog facts the browser sets on the chosen
 * photographs beyond their marks: which collection the grid shows, putting
 * the chosen frames in a collection or taking them out, keeping the filter
 * bar as a smart collection, deleting a collection, stacking the chosen
 * frames under the cursor's and taking frames out of their stacks, opening
 * out a stack; and the grid's order, its captions, and the choosing the
 * grid menu and the cull window do (a whole list of rows, one frame alone).
 *
 * Acts on the chosen entries, or on the cursor entry when none is chosen.
 * Every operation answers 0 (or -1) before the browser is built, without
 * the catalog or with no entries, and never touches a photograph's file.
 * UI thread only; the catalog serialises its own access. */
#include <cstdio>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "app/app_settings.h"
#include "app/app_state.h"
#include "catalog/catalog.h"
#include "q_gui.h"
#include "q_gui_grid.h"
#include "q_log.h"
#include "ui/ui_browser.h"
#include "ui/ui_browser_int.h"

#define BATCH_LIMIT 2000 /* rows a stack or an unstack takes at most */

/* The indices of the acted-on entries in grid order: the chosen ones, or
 * the cursor's when none is chosen. */
static std::vector<int> acted_indices(void)
{
    std::vector<int> out;
    if (!bs.built || bs.item_count <= 0) return out;
    for (int i = 0; i < bs.item_count; i++)
        if (bs.items[i].chosen) out.push_back(i);
    if (out.empty() && bs.cursor >= 0 && bs.cursor < bs.item_count) out.push_back(bs.cursor);
    return out;
}

static int ready(const APP_STATE *app)
{
    return bs.built && app && app->catalog && bs.item_count > 0;
}

// ---- collections ----

int64_t ui_browser_shown_collection(int *smart)
{
    if (smart) *smart = 0;
    if (!bs.built) return 0;
    const int i = q_gui_combobox_get_selected(bs.ctx, bs.scope_combo);
    if (i < 2 || i - 2 >= bs.collection_count) return 0;
    if (smart) *smart = bs.collections[i - 2].smart ? 1 : 0;
    return bs.collections[i - 2].id;
}

int ui_browser_plain_collections(const char **names, int capacity)
{
    if (!bs.built || !names || capacity <= 0) return 0;
    int n = 0;
    for (int i = 0; i < bs.collection_count && n < capacity; i++)
        if (!bs.collections[i].smart) names[n++] = bs.collections[i].name;
    return n;
}

int ui_browser_acted_rows(int64_t *ids, int max)
{
    int n = 0;
    for (int i : acted_indices())
        if (ids && n < max) ids[n++] = bs.items[i].entry.id;
    return n;
}

int ui_browser_add_to_collection(APP_STATE *app, const char *name)
{
    if (!ready(app) || !name || !name[0]) return -1;
    std::vector<int64_t> rows;
    for (int i : acted_indices()) rows.push_back(bs.items[i].entry.id);
    return ui_browser_add_rows_to_collection(app, name, rows.data(), (int)rows.size());
}

int ui_browser_add_rows_to_collection(APP_STATE *app, const char *name, const int64_t *ids, int count)
{
    if (!bs.built || !app || !app->catalog || !name || !name[0]) return -1;
    if (!bs.collections_loaded) ui_browser_load_collections(app);
    int64_t id = 0;
    for (int i = 0; i < bs.collection_count; i++) {
        if (strcmp(bs.collections[i].name, name) != 0) continue;
        if (bs.collections[i].smart) return -1;
        id = bs.collections[i].id;
        break;
    }
    if (!id) {
        if (catalog_collection_create(app->catalog, name, 0, "", &id) != CATALOG_OK || !id) return -1;
        ui_browser_load_collections(app);
    }
    int added = 0;
    const int began = catalog_begin(app->catalog) == CATALOG_OK;
    for (int k = 0; ids && k < count; k++) {
        CATALOG_ENTRY e; /* a frame gone from the catalog meanwhile is not added */
        if (catalog_get(app->catalog, ids[k], &e) == CATALOG_OK &&
            catalog_collection_set(app->catalog, id, ids[k], 1) == CATALOG_OK)
            added++;
    }
    if (began && catalog_commit(app->catalog) != CATALOG_OK) added = 0;
    ui_browser_update_status();
    return added;
}

int ui_browser_remove_from_collection(APP_STATE *app)
{
    if (!ready(app)) return 0;
    int smart = 0;
    const int64_t id = ui_browser_shown_collection(&smart);
    if (!id || smart) return 0;
    const std::vector<int> rows = acted_indices();
    int taken = 0;
    const int began = catalog_begin(app->catalog) == CATALOG_OK;
    for (int i : rows)
        if (catalog_collection_set(app->catalog, id, bs.items[i].entry.id, 0) == CATALOG_OK) taken++;
    if (began && catalog_commit(app->catalog) != CATALOG_OK) taken = 0;
    ui_browser_refresh(app);
    return taken;
}

/* Selects a scope item without running the combo's callback. */
static void select_scope_quietly(int item)
{
    q_gui_combobox_set_selected(bs.ctx, bs.scope_combo, item);
}

int ui_browser_save_smart_collection(APP_STATE *app, const char *name)
{
    if (!bs.built || !app || !app->catalog || !name || !name[0]) return -1;
    CATALOG_FILTER filter;
    ui_browser_make_filter(app, &filter, 1);
    /* a rule is about what a photograph is, wherever it lies */
    filter.folder_id = 0;
    filter.collection_id = 0;
    filter.limit = 0;
    char rule[1024];
    catalog_filter_to_rule(&filter, rule, sizeof rule);
    int64_t id = 0;
    if (catalog_collection_create(app->catalog, name, 1, rule, &id) != CATALOG_OK || !id) return -1;
    ui_browser_load_collections(app);
    ui_browser_clear_filters(app);
    for (int i = 0; i < bs.collection_count; i++) {
        if (bs.collections[i].id != id) continue;
        select_scope_quietly(2 + i);
        ui_browser_load_cameras(app);
        ui_browser_refresh(app);
        break;
    }
    return 0;
}

int ui_browser_delete_collection(APP_STATE *app)
{
    return ui_browser_delete_collection_id(app, ui_browser_shown_collection(NULL));
}

int ui_browser_delete_collection_id(APP_STATE *app, int64_t id)
{
    if (!bs.built || !app || !app->catalog || !id) return -1;
    int known = 0;
    for (int i = 0; i < bs.collection_count; i++) known |= bs.collections[i].id == id;
    if (!known || catalog_collection_delete(app->catalog, id) != CATALOG_OK) return -1;
    /* the scope list keeps the collection it shows, or goes back to
     * "This folder" when that was the one deleted */
    if (ui_browser_shown_collection(NULL) == id) select_scope_quietly(0);
    ui_browser_load_collections(app);
    ui_browser_load_cameras(app);
    ui_browser_refresh(app);
    return 0;
}

// ---- stacks ----

/* The status line of a stacking the catalog refused, with the cause it
 * met ("the catalog is busy", "the disk is full", ...): never the
 * selection's fault. */
static void say_not_done(APP_STATE *app, const char *what)
{
    char line[APP_STATUS_SIZE];
    snprintf(line, sizeof line, "%s: %s", what, catalog_cause(CATALOG_ERR_QUERY));
    q_log(LOG_ERR, "stacks: %s", line);
    app_state_set_status(app, line);
}

int ui_browser_stack_chosen(APP_STATE *app)
{
    if (!ready(app) || bs.cursor < 0 || bs.cursor >= bs.item_count) return 0;
    std::vector<int64_t> ids;
    for (int i = 0; i < bs.item_count && (int)ids.size() < BATCH_LIMIT; i++)
        if (bs.items[i].chosen) ids.push_back(bs.items[i].entry.id);
    if (ids.size() < 2) return 0;
    if (catalog_stack(app->catalog, ids.data(), ids.size(), bs.items[bs.cursor].entry.id) != CATALOG_OK) {
        say_not_done(app, "nothing was stacked");
        return -1;
    }
    ui_browser_refresh(app);
    return (int)ids.size();
}

int ui_browser_unstack_chosen(APP_STATE *app)
{
    if (!ready(app)) return 0;
    const std::vector<int> rows = acted_indices();
    std::vector<int64_t> listed;
    std::vector<int64_t> tops; /* stacks to dissolve, each once */
    for (int i : rows) {
        if ((int)listed.size() >= BATCH_LIMIT) break;
        const BROWSER_ITEM *it = &bs.items[i];
        const int64_t id = it->entry.id, stack = it->entry.stack_id;
        if ((stack && stack == id) || it->stack_count > 1 || (!stack && it->stack_count >= 2)) {
            tops.push_back(id);
            listed.push_back(id);
        } else if (stack) {
            listed.push_back(id);
        }
    }
    if (listed.empty()) return 0;
    int ok = 1, changed = 0;
    for (int64_t top : tops) {
        /* a catalog that refuses one refuses the next as well: one wait */
        if (!ok || catalog_unstack(app->catalog, top) != CATALOG_OK) {
            ok = 0;
            continue;
        }
        changed = 1;
        /* a stack taken apart is no longer opened out: its place among the
         * 64 goes back */
        for (int i = 0; i < bs.open_stack_count; i++)
            if (bs.open_stacks[i] == top) {
                bs.open_stacks[i] = bs.open_stacks[--bs.open_stack_count];
                break;
            }
    }
    if (ok && catalog_stack(app->catalog, listed.data(), listed.size(), 0) != CATALOG_OK) ok = 0;
    if (!ok) say_not_done(app, "not every frame could be taken out of its stack");
    if (ok || changed) ui_browser_refresh(app);
    return ok ? (int)listed.size() : -1;
}

int ui_browser_toggle_stack(APP_STATE *app)
{
    if (!bs.built || !app || bs.cursor < 0 || bs.cursor >= bs.item_count) return 0;
    const int64_t stack = bs.items[bs.cursor].entry.stack_id;
    if (!stack) return 0;
    int at = -1;
    for (int i = 0; i < bs.open_stack_count; i++)
        if (bs.open_stacks[i] == stack) at = i;
    if (at >= 0)
        bs.open_stacks[at] = bs.open_stacks[--bs.open_stack_count];
    else if (bs.open_stack_count < BROWSER_MAX_OPEN_STACKS)
        bs.open_stacks[bs.open_stack_count++] = stack;
    ui_browser_refresh(app);
    return 1;
}

// ---- copies of the grid and choosing by rows ----

int ui_browser_copy_entries(CATALOG_ENTRY *out, int capacity)
{
    if (!bs.built || !out || capacity <= 0) return 0;
    int n = 0;
    for (int i = 0; i < bs.item_count && n < capacity; i++)
        if (bs.items[i].entry.version == 0) browser_entry_expand(&bs.items[i].entry, &out[n++]);
    return n;
}

int ui_browser_choose_rows(APP_STATE *app, const int64_t *ids, int count)
{
    if (!bs.built || !app) return 0;
    std::unordered_set<int64_t> wanted;
    for (int i = 0; ids && i < count; i++) wanted.insert(ids[i]);
    int n = 0;
    for (int i = 0; i < bs.item_count; i++) {
        BROWSER_ITEM *it = &bs.items[i];
        it->chosen = it->entry.version == 0 && wanted.count(it->entry.id) ? 1 : 0;
        n += it->chosen;
    }
    bs.chosen_count = n;
    ui_browser_update_status();
    browser_redraw();
    return n;
}

int ui_browser_choose_alone(APP_STATE *app, int index)
{
    if (!bs.built || !app || index < 0 || index >= bs.item_count) return 0;
    for (int i = 0; i < bs.item_count; i++) bs.items[i].chosen = i == index;
    bs.chosen_count = 1;
    bs.cursor = bs.anchor = index;
    browser_scroll_to_cursor();
    ui_browser_update_status();
    browser_redraw();
    return 1;
}

// ---- order and captions ----

void ui_browser_set_sort(APP_STATE *app, int order, int group, int descending)
{
    if (!bs.built || !app) return;
    app->settings.grid_sort = order == 1 ? 1 : 0;
    app->settings.grid_group = group >= 1 && group <= 10 ? group : 0;
    app->settings.grid_descending = descending ? 1 : 0;
    app_state_mark_dirty(app);
    ui_browser_refresh_keep(app);
    if (bs.item_count > 0) browser_scroll_to_cursor();
}

void ui_browser_set_caption_dates(APP_STATE *app, int dates)
{
    if (!bs.built || !app) return;
    bs.caption_dates = dates ? 1 : 0;
    if (app->settings.grid_caption != bs.caption_dates) {
        app->settings.grid_caption = bs.caption_dates;
        app_settings_save(&app->settings);
    }
    browser_redraw();
}
