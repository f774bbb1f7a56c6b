/* ui_browser_query: turns the filter bar, the scope and the grid settings
 * into one catalog query, folds stacks, carries thumbnails and the cursor
 * over to the new result, asks once per job generation for index jobs of
 * rows not yet read, fills the scope, camera and lens lists and composes
 * the browser's status text. UI thread only; reads the catalog, never a
 * photograph's file. */
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/app_state.h"
#include "app/velt_jobs.h"
#include "catalog/catalog.h"
#include "platform/platform.h"
#include "q_gui_grid.h"
#include "q_log.h"
#include "ui_browser_int.h"
#include "ui/ui_text.h"

static int submitted_thumbs, submitted_index;

int _ui_browser_submitted(int kind)
{
    if (kind == 1) return submitted_thumbs;
    if (kind == 2) return submitted_index;
    submitted_thumbs = submitted_index = 0;
    return 0;
}

void _ui_browser_count_thumb_request(void)
{
    submitted_thumbs++;
}

// ---- ranges and the filter ----

int ui_browser_parse_range(const char *text, double *lowest, double *highest)
{
    double lo = 0, hi = 0;
    int got = 0;
    if (text) {
        while (*text == ' ' || *text == '\t') text++;
        if (*text && *text != '-') {
            char *end = NULL;
            errno = 0;
            const double v = strtod(text, &end);
            if (end != text) {
                lo = v;
                got = 1;
                if (!strchr(text, '-')) hi = v;
            }
        }
        if (got && !strchr(text, '-')) {
            if (lowest) *lowest = lo;
            if (highest) *highest = hi;
            return 1;
        }
        const char *dash = *text ? strchr(text, '-') : NULL;
        if (dash) {
            char *end = NULL;
            const double v = strtod(dash + 1, &end);
            if (end != dash + 1) {
                hi = v;
                got = 1;
            }
        }
    }
    if (lowest) *lowest = lo;
    if (highest) *highest = hi;
    return got;
}

static int selected(int combo)
{
    int i = q_gui_combobox_get_selected(bs.ctx, combo);
    return i < 0 ? 0 : i;
}

static void read_range(int field, double *lo, double *hi)
{
    ui_browser_parse_range(q_gui_textarea_get_text(bs.ctx, field), lo, hi);
}

void ui_browser_make_filter(APP_STATE *app, CATALOG_FILTER *f, int with_widgets)
{
    if (!f) return;
    catalog_filter_init(f);
    if (!app) return;
    f->folder_id = bs.folder_id;
    f->sort = app->settings.grid_sort == 1 ? 1 : 0;
    f->group = app->settings.grid_group;
    f->descending = app->settings.grid_descending;
    const int scope = bs.built ? selected(bs.scope_combo) : 0;
    if (scope > 0) {
        f->folder_id = 0;
        f->limit = BROWSER_RESULT_LIMIT;
    } else if (bs.folder_error_kind == 3) {
        f->folder_id = -1; /* a folder that cannot be listed shows nothing, whatever rows it kept */
    }
    if (with_widgets && bs.built) {
        const int rating = selected(bs.rating_combo);
        if (rating >= 1 && rating <= 5) f->min_rating = rating;
        if (rating >= 6 && rating <= 10) f->max_rating = rating - 6;
        const int label = selected(bs.label_combo);
        if (label > 0) f->label = label - 1;
        const int flag = selected(bs.flag_combo);
        if (flag == 1) f->flag = 1;
        if (flag == 2) f->flag = -1;
        if (flag == 3) f->flag = 0;
        const int camera = selected(bs.camera_combo), lens = selected(bs.lens_combo);
        const char *t;
        if (camera > 0 && (t = q_gui_combobox_get_item_text(bs.ctx, bs.camera_combo, camera)))
            snprintf(f->model, sizeof f->model, "%.127s", t);
        if (lens > 0 && (t = q_gui_combobox_get_item_text(bs.ctx, bs.lens_combo, lens)))
            snprintf(f->lens, sizeof f->lens, "%.127s", t);
        read_range(bs.iso_field, &f->iso_min, &f->iso_max);
        read_range(bs.aperture_field, &f->aperture_min, &f->aperture_max);
        read_range(bs.shutter_field, &f->shutter_min, &f->shutter_max);
        const char *text = q_gui_textarea_get_text(bs.ctx, bs.search_field);
        if (text[0]) snprintf(f->text, sizeof f->text, "%.127s", text);
    }
    if (scope >= 2 && scope - 2 < bs.collection_count) {
        const CATALOG_COLLECTION *c = &bs.collections[scope - 2];
        if (!c->smart) {
            f->collection_id = c->id;
        } else {
            CATALOG_FILTER r;
            catalog_filter_from_rule(c->rule, &r);
            if (f->min_rating <= 0) f->min_rating = r.min_rating;
            if (f->max_rating < 0) f->max_rating = r.max_rating;
            if (f->label < 0) f->label = r.label;
            if (f->flag < -1) f->flag = r.flag;
            if (!f->model[0]) memcpy(f->model, r.model, sizeof f->model);
            if (!f->lens[0]) memcpy(f->lens, r.lens, sizeof f->lens);
            if (!f->text[0]) memcpy(f->text, r.text, sizeof f->text);
            if (f->iso_min <= 0) f->iso_min = r.iso_min;
            if (f->iso_max <= 0) f->iso_max = r.iso_max;
            if (f->aperture_min <= 0) f->aperture_min = r.aperture_min;
            if (f->aperture_max <= 0) f->aperture_max = r.aperture_max;
            if (f->shutter_min <= 0) f->shutter_min = r.shutter_min;
            if (f->shutter_max <= 0) f->shutter_max = r.shutter_max;
            if (f->captured_min == 0) f->captured_min = r.captured_min;
            if (f->captured_max == 0) f->captured_max = r.captured_max;
        }
    }
}

// ---- index requests ----

void browser_forget_index_requests(void)
{
    delete bs.index_requested;
    bs.index_requested = NULL;
}

void ui_browser_request_index(APP_STATE *app, const CATALOG_ENTRY *e)
{
    if (e) browser_request_index(app, e->id, e->indexed, e->path);
}

void browser_request_index(APP_STATE *app, int64_t id, int indexed, const char *path)
{
    if (!app || !app->catalog || !path || indexed) return;
    const int gen = jobs_generation();
    if (!bs.index_requested || bs.index_requested_generation != gen) {
        browser_forget_index_requests();
        bs.index_requested = new (std::nothrow) std::unordered_set<int64_t>();
        if (!bs.index_requested) return;
        bs.index_requested->reserve(4096);
        bs.index_requested_generation = gen;
    }
    if (bs.index_requested->count(id)) return;
    if (jobs_submit_index(app->catalog, (uint64_t)id, path) != 0) return;
    submitted_index++;
    bs.index_requested->insert(id);
}

// ---- refreshing ----

static int is_open_stack(int64_t id)
{
    for (int i = 0; i < bs.open_stack_count; i++)
        if (bs.open_stacks[i] == id) return 1;
    return 0;
}

void ui_browser_open_stack(APP_STATE *app, int64_t stack_id, int open)
{
    if (!bs.built || stack_id == 0) return;
    int at = -1;
    for (int i = 0; i < bs.open_stack_count; i++)
        if (bs.open_stacks[i] == stack_id) at = i;
    if (open && at < 0 && bs.open_stack_count < BROWSER_MAX_OPEN_STACKS)
        bs.open_stacks[bs.open_stack_count++] = stack_id;
    if (!open && at >= 0) bs.open_stacks[at] = bs.open_stacks[--bs.open_stack_count];
    ui_browser_refresh_keep(app);
}

static int refresh_calls = 0;

int _ui_browser_refresh_calls(void)
{
    return refresh_calls;
}

/* What the refresh reads of each new entry, kept beside the array: the
 * passes that decide on them touch no entry. */
struct ROW_KEY {
    int64_t id;                /* row id */
    int64_t stack_id;          /* 0 not stacked */
    int indexed;
};

/* The array a refresh reads the query into: the spare one, grown when
 * full. Reusing it spares each keystroke mapping, faulting in and
 * unmapping the array. The query reads each row into one catalog record,
 * which the next slot (or the end of the query) takes into the array as a
 * light entry. Once a stacked row comes, the rows read are also counted
 * per stack: a member of a closed stack whose top came before it is known
 * to fold away and is not taken. */
struct FILL {
    BROWSER_ITEM *items;
    size_t count, capacity;
    size_t expected;                          /* rows of the last result: the first size to grow to */
    CATALOG_ENTRY *row;                       /* the record the query reads into */
    int pending;                              /* row holds a row not taken yet */
    std::vector<ROW_KEY> keys;                /* of items[0 .. count) */
    int stacked;                              /* a stacked row was read */
    std::unordered_set<int64_t> seen;         /* every row id read, once stacked */
    std::unordered_map<int64_t, int> members; /* rows read per stack id, folded ones too */
};

static int folds_away(const FILL *f, const ROW_KEY &k)
{
    if (!k.stack_id || k.stack_id == k.id || is_open_stack(k.stack_id) || !f->seen.count(k.stack_id)) return 0;
    auto m = f->members.find(k.stack_id);
    return m != f->members.end() && m->second > 1;
}

/* Room for one more entry: 0, or -1 without memory (logged). */
static int make_room(FILL *f)
{
    if (f->count < f->capacity) return 0;
    size_t capacity = f->capacity * 2;
    if (capacity < f->expected + f->expected / 4) capacity = f->expected + f->expected / 4;
    if (capacity < 256) capacity = 256;
    BROWSER_ITEM *bigger;
    if (f->count == 0) { /* nothing to keep: no copy of the old contents */
        free(f->items);
        f->items = NULL;
        f->capacity = 0;
        bigger = (BROWSER_ITEM *)malloc(capacity * sizeof *bigger);
    } else {
        bigger = (BROWSER_ITEM *)realloc(f->items, capacity * sizeof *bigger);
    }
    if (!bigger) {
        q_log(LOG_ERR, "cannot allocate %zu bytes for %s %s", capacity * sizeof *bigger, "BROWSER_ITEM", "fresh");
        return -1;
    }
    f->items = bigger;
    f->capacity = capacity;
    f->keys.reserve(capacity);
    return 0;
}

/* Takes the row the query read last into the array, unless it folds
 * away: 0, or -1 without memory. */
static int take_row(FILL *f)
{
    f->pending = 0;
    const CATALOG_ENTRY *e = f->row;
    const ROW_KEY k = {e->id, e->stack_id, e->indexed};
    if (k.stack_id && !f->stacked) {
        f->stacked = 1;
        f->seen.reserve(f->capacity);
        for (const ROW_KEY &before : f->keys) f->seen.insert(before.id);
    }
    if (f->stacked) {
        f->seen.insert(k.id);
        if (k.stack_id) f->members[k.stack_id]++;
        if (folds_away(f, k)) return 0;
    }
    if (make_room(f) != 0) return -1;
    BROWSER_ITEM *it = &f->items[f->count];
    memset(it, 0, sizeof *it);
    if (browser_entry_set(&it->entry, e) != 0) return -1;
    f->count++;
    f->keys.push_back(k);
    return 0;
}

static CATALOG_ENTRY *fill_slot(void *user)
{
    FILL *f = (FILL *)user;
    if (f->pending && take_row(f) != 0) return NULL;
    f->pending = 1;
    return f->row;
}

/* 1 when the two filters ask for the same rows (the fields the widgets
 * set, and what a smart collection may add). */
static int same_conditions(const CATALOG_FILTER *a, const CATALOG_FILTER *b)
{
    return a->folder_id == b->folder_id && a->min_rating == b->min_rating && a->max_rating == b->max_rating &&
           a->label == b->label && a->flag == b->flag && strcmp(a->model, b->model) == 0 &&
           strcmp(a->lens, b->lens) == 0 && a->iso_min == b->iso_min && a->iso_max == b->iso_max &&
           a->aperture_min == b->aperture_min && a->aperture_max == b->aperture_max &&
           a->shutter_min == b->shutter_min && a->shutter_max == b->shutter_max && strcmp(a->text, b->text) == 0 &&
           a->captured_min == b->captured_min && a->captured_max == b->captured_max &&
           a->collection_id == b->collection_id;
}

/* Stack counts, collapsed tops, and the members of closed stacks the fill
 * could not drop (those read before their top), the rest moved down in
 * order, entries and keys alike; the entries kept. Decides on the keys
 * alone: only stack tops and the entries that move are touched. */
static size_t fold_stacks(BROWSER_ITEM *items, FILL *f)
{
    std::vector<ROW_KEY> &keys = f->keys;
    const size_t n = keys.size();
    if (!f->stacked) return n;
    std::vector<char> keep(n, 1);
    size_t kept = 0;
    for (size_t i = 0; i < n; i++) {
        auto m = f->members.find(keys[i].id);
        if (m != f->members.end()) {
            items[i].stack_count = m->second;
            if (m->second > 1 && !is_open_stack(keys[i].id)) items[i].collapsed = 1;
        }
        if (folds_away(f, keys[i])) keep[i] = 0;
        kept += keep[i];
    }
    if (kept == n) return n;
    for (size_t i = 0; i < n; i++)
        if (!keep[i]) browser_entry_clear(&items[i].entry);
    /* each run of kept entries moves down once */
    size_t to = 0;
    for (size_t i = 0; i < n;) {
        if (!keep[i]) {
            i++;
            continue;
        }
        size_t end = i;
        while (end < n && keep[end]) end++;
        if (to != i) {
            memmove(&items[to], &items[i], (end - i) * sizeof *items);
            memmove(&keys[to], &keys[i], (end - i) * sizeof keys[0]);
        }
        to += end - i;
        i = end;
    }
    keys.resize(to);
    /* what is left behind the kept entries are copies of moved ones */
    for (size_t i = to; i < n; i++) items[i].entry.texts = NULL;
    return to;
}

/* Row ids with a position, sorted by id. */
typedef std::vector<std::pair<int64_t, int>> ID_INDEX;

static int index_of(const ID_INDEX &ids, int64_t id)
{
    auto at = std::lower_bound(ids.begin(), ids.end(), std::make_pair(id, INT_MIN));
    return at != ids.end() && at->first == id ? at->second : -1;
}

/* What an old entry hands to the new entry of its row. */
struct CARRIED {
    int64_t id;
    int index;                 /* in the old array */
    ALLEGRO_BITMAP *thumb;
    int64_t thumb_stamp;
    uint64_t shown_at;
    int requested, no_preview, stale;
};

void ui_browser_refresh(APP_STATE *app)
{
    if (!bs.built || !app || !app->catalog) return;
    refresh_calls++;
    if (!bs.collections_loaded) ui_browser_load_collections(app);
    std::string old_path; /* the same file found again: never one of the same name in another folder */
    int64_t old_id = 0;
    int old_version = 0;
    if (bs.item_count > 0 && bs.cursor < bs.item_count) {
        old_path = bs.items[bs.cursor].entry.path;
        old_id = bs.items[bs.cursor].entry.id;
        old_version = bs.items[bs.cursor].entry.version;
    }

    CATALOG_FILTER full, plain;
    ui_browser_make_filter(app, &full, 1);
    ui_browser_make_filter(app, &plain, 0);
    FILL fill;
    fill.items = bs.spare;
    fill.count = 0;
    fill.capacity = bs.spare_capacity;
    fill.expected = (size_t)bs.item_count;
    fill.row = (CATALOG_ENTRY *)malloc(sizeof *fill.row);
    fill.pending = 0;
    fill.keys.reserve(fill.capacity > fill.expected ? fill.capacity : fill.expected);
    fill.stacked = 0;
    size_t rows = 0; /* read, the ones folded away while reading too */
    int rc = fill.row ? catalog_query_into(app->catalog, &full, fill_slot, &fill, &rows) : CATALOG_ERR_MEMORY;
    if (rc == 0 && fill.pending && take_row(&fill) != 0) rc = CATALOG_ERR_MEMORY;
    free(fill.row);
    bs.spare = fill.items;
    bs.spare_capacity = fill.capacity;
    if (rc != 0) {
        for (size_t i = 0; i < fill.count; i++) browser_entry_clear(&fill.items[i].entry);
        return;
    }

    /* The full filter's count is the rows read unless a limit cut them;
     * without a widget's condition nothing is hidden. */
    int64_t all = 0, shown = (int64_t)rows;
    int counted = 1;
    if (!same_conditions(&full, &plain)) {
        counted = catalog_count(app->catalog, &plain, &all) == 0;
        if (counted && full.limit > 0 && rows >= (size_t)full.limit)
            counted = catalog_count(app->catalog, &full, &shown) == 0;
    }
    bs.hidden_count = counted && all > shown ? (unsigned)(all - shown) : 0;

    BROWSER_ITEM *fresh = bs.spare;
    const size_t fresh_capacity = bs.spare_capacity;
    const size_t kept = fold_stacks(fresh, &fill);
    const std::vector<ROW_KEY> &keys = fill.keys;

    const int old_gen = bs.refresh_generation;
    bs.refresh_generation = jobs_generation();
    const int same_gen = old_gen == bs.refresh_generation;

    /* Carry-over by row id: the old entry after the last match first (an
     * unchanged order), else a search of the old ids. Only an entry with
     * something to hand over touches its new entry. */
    const int old_count = bs.item_count;
    std::vector<CARRIED> old((size_t)old_count);
    ID_INDEX old_ids((size_t)old_count);
    for (int i = 0; i < old_count; i++) {
        const BROWSER_ITEM *o = &bs.items[i];
        old[(size_t)i] = {o->entry.id, i, o->thumb, o->thumb_stamp, o->shown_at, o->requested, o->no_preview,
                          o->stale};
        old_ids[(size_t)i] = {o->entry.id, i};
    }
    std::sort(old_ids.begin(), old_ids.end());
    uint64_t thumb_bytes = 0;
    int next = 0;
    for (size_t i = 0; i < kept && old_count > 0; i++) {
        const int64_t id = keys[i].id;
        const int o = next < old_count && old[(size_t)next].id == id ? next : index_of(old_ids, id);
        if (o < 0) continue;
        next = o + 1;
        CARRIED *c = &old[(size_t)o];
        const int requested = same_gen ? c->requested : (c->thumb != NULL || c->no_preview);
        if (!c->thumb && !c->thumb_stamp && !c->no_preview && !c->stale && !c->shown_at && !requested) continue;
        BROWSER_ITEM *it = &fresh[i];
        it->thumb = c->thumb;
        it->thumb_stamp = c->thumb_stamp;
        it->no_preview = c->no_preview;
        it->stale = c->stale;
        it->shown_at = c->shown_at;
        it->requested = requested;
        if (c->thumb) {
            thumb_bytes += (uint64_t)al_get_bitmap_width(c->thumb) * (uint64_t)al_get_bitmap_height(c->thumb) * 4u;
            bs.items[o].thumb = NULL;
            c->thumb = NULL;
        }
    }
    /* the old array, its thumbnails and texts gone, is the next refresh's
     * spare */
    for (const CARRIED &c : old)
        if (c.thumb) browser_drop_thumb(&bs.items[c.index]);
    for (int i = 0; i < old_count; i++) browser_entry_clear(&bs.items[i].entry);
    bs.spare = bs.items;
    bs.spare_capacity = bs.item_capacity;
    bs.items = fresh;
    bs.item_capacity = fresh_capacity;
    bs.item_count = (int)kept;
    bs.chosen_count = 0;
    bs.thumb_bytes = thumb_bytes;

    /* the cursor */
    int cursor = -1;
    if (old_id) {
        for (size_t i = 0; i < kept && cursor < 0; i++)
            if (keys[i].id == old_id) cursor = (int)i;
        if (cursor < 0)
            for (int i = 0; i < bs.item_count; i++)
                if (old_path == bs.items[i].entry.path && bs.items[i].entry.version == old_version)
                    cursor = i;
    }
    if (cursor < 0) cursor = 0;
    if (cursor > bs.item_count - 1) cursor = bs.item_count > 0 ? bs.item_count - 1 : 0;
    bs.cursor = bs.anchor = cursor;
    bs.range_base_saved = 0;

    bs.rows_sorted = 0;
    for (size_t i = 0; i < kept; i++)
        if (!keys[i].indexed) browser_request_index(app, keys[i].id, 0, bs.items[i].entry.path);
    q_gui_grid_set_count(bs.ctx, bs.grid, (size_t)bs.item_count);
    ui_browser_update_status();
    browser_redraw();
}

void ui_browser_refresh_keep(APP_STATE *app)
{
    if (!bs.built || !app || !app->catalog) return;
    std::unordered_set<int64_t> chosen;
    for (int i = 0; i < bs.item_count; i++)
        if (bs.items[i].chosen) chosen.insert(bs.items[i].entry.id);
    ui_browser_refresh(app);
    if (chosen.empty()) return;
    for (int i = 0; i < bs.item_count; i++) bs.items[i].chosen = chosen.count(bs.items[i].entry.id) ? 1 : 0;
    int n = 0;
    for (int i = 0; i < bs.item_count; i++) n += bs.items[i].chosen;
    bs.chosen_count = n;
    ui_browser_update_status();
}

// ---- the lists ----

void ui_browser_load_collections(APP_STATE *app)
{
    if (!bs.built || !app || !app->catalog) return;
    const int before = selected(bs.scope_combo);
    int64_t chosen_id = 0;
    if (before >= 2 && before - 2 < bs.collection_count) chosen_id = bs.collections[before - 2].id;
    bs.collection_count = catalog_collection_list(app->catalog, bs.collections, BROWSER_MAX_COLLECTIONS);
    if (bs.collection_count < 0) bs.collection_count = 0;
    q_gui_combobox_clear(bs.ctx, bs.scope_combo);
    q_gui_combobox_add_item(bs.ctx, bs.scope_combo, "This folder");
    q_gui_combobox_add_item(bs.ctx, bs.scope_combo, "All folders");
    int pick = -1;
    for (int i = 0; i < bs.collection_count; i++) {
        char name[80];
        snprintf(name, sizeof name, "%s%s", bs.collections[i].smart ? "Smart: " : "", bs.collections[i].name);
        q_gui_combobox_add_item(bs.ctx, bs.scope_combo, name);
        if (chosen_id && bs.collections[i].id == chosen_id) pick = 2 + i;
    }
    if (!chosen_id) pick = before < 2 + bs.collection_count ? before : 0;
    q_gui_combobox_set_selected(bs.ctx, bs.scope_combo, pick < 0 ? 0 : pick);
    bs.collections_loaded = 1;
}

static int combo_has(int combo, const char *text)
{
    const int n = q_gui_combobox_get_count(bs.ctx, combo);
    for (int i = 1; i < n; i++) {
        const char *t = q_gui_combobox_get_item_text(bs.ctx, combo, i);
        if (t && strncmp(t, text, 127) == 0) return 1;
    }
    return 0;
}

static void reselect(int combo, const char *text)
{
    if (!text[0]) return;
    const int n = q_gui_combobox_get_count(bs.ctx, combo);
    for (int i = 1; i < n; i++) {
        const char *t = q_gui_combobox_get_item_text(bs.ctx, combo, i);
        if (t && strcmp(t, text) == 0) {
            q_gui_combobox_set_selected(bs.ctx, combo, i);
            return;
        }
    }
    int at = q_gui_combobox_add_item(bs.ctx, combo, text);
    (void)at;
    q_gui_combobox_set_selected(bs.ctx, combo, q_gui_combobox_get_count(bs.ctx, combo) - 1);
}

/* The camera and lens lists read row by row through one record: a
 * folder's rows are never all held at once. */
struct CAMERA_ROWS {
    APP_STATE *app;
    CATALOG_ENTRY *row;                       /* the record the query reads into */
    int pending;                              /* row holds a row not taken yet */
    int request;                              /* ask for indexing of the rows ("This folder") */
};

static void camera_row(CAMERA_ROWS *c)
{
    c->pending = 0;
    const CATALOG_ENTRY *e = c->row;
    if (e->model[0] && q_gui_combobox_get_count(bs.ctx, bs.camera_combo) <= BROWSER_LIST_LIMIT &&
        !combo_has(bs.camera_combo, e->model))
        q_gui_combobox_add_item(bs.ctx, bs.camera_combo, e->model);
    if (e->lens[0] && q_gui_combobox_get_count(bs.ctx, bs.lens_combo) <= BROWSER_LIST_LIMIT &&
        !combo_has(bs.lens_combo, e->lens))
        q_gui_combobox_add_item(bs.ctx, bs.lens_combo, e->lens);
    /* queues a job; never calls the catalog, whose lock the query holds */
    if (c->request) browser_request_index(c->app, e->id, e->indexed, e->path);
}

static CATALOG_ENTRY *camera_slot(void *user)
{
    CAMERA_ROWS *c = (CAMERA_ROWS *)user;
    if (c->pending) camera_row(c);
    c->pending = 1;
    return c->row;
}

void ui_browser_load_cameras(APP_STATE *app)
{
    if (!bs.built || !app || !app->catalog) return;
    bs.cameras_due = 0;
    char camera[CATALOG_TEXT] = "", lens[CATALOG_TEXT] = "";
    const char *t;
    if (selected(bs.camera_combo) > 0 && (t = q_gui_combobox_get_item_text(bs.ctx, bs.camera_combo,
                                                                           selected(bs.camera_combo))))
        snprintf(camera, sizeof camera, "%.127s", t);
    if (selected(bs.lens_combo) > 0 &&
        (t = q_gui_combobox_get_item_text(bs.ctx, bs.lens_combo, selected(bs.lens_combo))))
        snprintf(lens, sizeof lens, "%.127s", t);
    q_gui_combobox_clear(bs.ctx, bs.camera_combo);
    q_gui_combobox_clear(bs.ctx, bs.lens_combo);
    q_gui_combobox_add_item(bs.ctx, bs.camera_combo, "Any camera");
    q_gui_combobox_add_item(bs.ctx, bs.lens_combo, "Any lens");
    CATALOG_FILTER f;
    catalog_filter_init(&f);
    const int scope = selected(bs.scope_combo);
    f.folder_id = scope > 0 ? 0 : bs.folder_id;
    if (scope > 0) f.limit = BROWSER_RESULT_LIMIT;
    CAMERA_ROWS rows = {app, (CATALOG_ENTRY *)malloc(sizeof(CATALOG_ENTRY)), 0, scope == 0};
    if (rows.row && catalog_query_into(app->catalog, &f, camera_slot, &rows, NULL) == 0 && rows.pending)
        camera_row(&rows);
    free(rows.row);
    q_gui_combobox_set_selected(bs.ctx, bs.camera_combo, 0);
    q_gui_combobox_set_selected(bs.ctx, bs.lens_combo, 0);
    reselect(bs.camera_combo, camera);
    reselect(bs.lens_combo, lens);
}

void ui_browser_clear_filters(APP_STATE *app)
{
    if (!bs.built) return;
    for (int combo : {bs.rating_combo, bs.label_combo, bs.flag_combo, bs.camera_combo, bs.lens_combo})
        q_gui_combobox_set_selected(bs.ctx, combo, 0);
    for (int field : {bs.iso_field, bs.aperture_field, bs.shutter_field, bs.search_field})
        q_gui_textarea_set_text(bs.ctx, field, "");
    ui_browser_refresh(app);
}

void ui_browser_set_scope(APP_STATE *app, int all)
{
    if (!bs.built) return;
    q_gui_combobox_set_selected(bs.ctx, bs.scope_combo, all ? 1 : 0);
    ui_browser_load_cameras(app);
    ui_browser_refresh(app);
}

// ---- the status text ----

void ui_browser_format_exposure(float iso, float aperture, float shutter, char *out, size_t size)
{
    if (!out || size == 0) return;
    out[0] = 0;
    size_t n = 0;
    auto add = [&](const char *text) {
        if (n + 1 >= size) return;
        int w = snprintf(out + n, size - n, "%s%s", n ? "  " : "", text);
        if (w > 0) n = n + (size_t)w < size ? n + (size_t)w : size - 1;
    };
    char part[48];
    if (iso > 0) {
        snprintf(part, sizeof part, "ISO %.0f", iso);
        add(part);
    }
    if (aperture > 0) {
        snprintf(part, sizeof part, "f/%.1f", aperture);
        add(part);
    }
    if (shutter > 0) {
        if (shutter >= 1.0f)
            snprintf(part, sizeof part, "%.3gs", shutter);
        else
            snprintf(part, sizeof part, "1/%.0fs", 1.0f / shutter);
        add(part);
    }
}

/* After a status text was cut at its buffer's end: drops a last UTF-8
 * character left without all its bytes, so the line never ends in half a
 * character. */
static void status_cut(int written)
{
    if (written < (int)sizeof bs.status) return;
    size_t n = strlen(bs.status);
    for (size_t back = 1; back <= 3 && back <= n; back++) {
        const unsigned char c = (unsigned char)bs.status[n - back];
        if ((c & 0xC0) == 0x80) continue;
        const size_t want = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (want > back) bs.status[n - back] = '\0';
        return;
    }
}

void ui_browser_update_status(void)
{
    if (!bs.built) return;
    bs.reading = jobs_pending_kind(JOB_THUMB) > 0 || jobs_pending_kind(JOB_INDEX) > 0;
    char hidden[32] = "", head[384] = "", why[160] = "", exposure[96] = "", expo[100] = "", folder[160] = "";
    if (bs.hidden_count > 0) snprintf(hidden, sizeof hidden, " (%u hidden)", bs.hidden_count);
    const char *reading = bs.reading ? " | reading..." : "";
    bs.status_name_len = 0;
    if (!bs.folder[0]) {
        snprintf(bs.status, sizeof bs.status, "No folder open. Pick one in the folder column on the left.");
        return;
    }
    if (bs.item_count == 0) {
        char trouble[160];
        ui_text_name(bs.folder, 140, folder, sizeof folder);
        if (browser_folder_trouble(trouble, sizeof trouble, 0))
            status_cut(snprintf(bs.status, sizeof bs.status, "%s | %s", folder, trouble));
        else
            status_cut(snprintf(bs.status, sizeof bs.status, "%s | nothing matches the filter%s", folder, hidden));
        return;
    }
    const BROWSER_ENTRY *e = &bs.items[bs.cursor].entry;
    /* the cursor's name whole (its bytes that are not UTF-8 escaped): the
     * status line shortens it to its room */
    char name_whole[1100];
    ui_text_name(e->name, 1023, name_whole, 1024);
    if (e->version > 0) {
        const size_t used = strlen(name_whole);
        snprintf(name_whole + used, sizeof name_whole - used, " (copy %d)", e->version);
    }
    if (const int error = browser_unreadable(e)) {
        char text[128];
        browser_error_text(error, text, sizeof text);
        snprintf(why, sizeof why, " cannot be read: %s", text);
    }
    ui_browser_format_exposure((float)e->iso, (float)e->aperture, (float)e->shutter, exposure, sizeof exposure);
    if (exposure[0]) snprintf(expo, sizeof expo, " | %s", exposure);
    const unsigned at = (unsigned)bs.cursor + 1, count = (unsigned)bs.item_count;
    const int scope = selected(bs.scope_combo);
    if (scope > 0) {
        char where[64];
        if (scope >= 2 && scope - 2 < bs.collection_count)
            snprintf(where, sizeof where, "%s", bs.collections[scope - 2].name);
        else
            snprintf(where, sizeof where, "All folders");
        char dir[1024] = "";
        const char *slash = strrchr(e->path, '/');
        if (slash) snprintf(dir, sizeof dir, "%.*s", (int)(slash - e->path), e->path);
        ui_text_name(dir, 40, folder, sizeof folder);
        snprintf(head, sizeof head, "%.40s | %u of %u%s%s | ", where, at, count,
                 bs.item_count > 4999 ? " (the first ones)" : "", hidden);
        bs.status_name_at = strlen(head);
        status_cut(snprintf(bs.status, sizeof bs.status, "%s%s%.60s%.32s in %s%s", head, name_whole, why, expo,
                            folder, reading));
    } else if (bs.chosen_count > 0) {
        ui_text_name(bs.folder, 70, folder, sizeof folder);
        snprintf(head, sizeof head, "%s | %u of %u%s | ", folder, at, count, hidden);
        bs.status_name_at = strlen(head);
        status_cut(snprintf(bs.status, sizeof bs.status, "%s%s%.60s%.32s | %u selected%s", head, name_whole, why,
                            expo, (unsigned)bs.chosen_count, reading));
    } else {
        ui_text_name(bs.folder, 90, folder, sizeof folder);
        snprintf(head, sizeof head, "%s | %u of %u%s | ", folder, at, count, hidden);
        bs.status_name_at = strlen(head);
        status_cut(snprintf(bs.status, sizeof bs.status, "%s%s%.60s%.32s%s", head, name_whole, why, expo, reading));
    }
    bs.status_name_len = strlen(name_whole);
}
