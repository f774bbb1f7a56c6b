/* ui_browser: the browser's state, its build and layout, the thumbnail
 * size, shut-down, and the plain queries other screens read (entries,
 * cursor, choice). Owns the one BROWSER_STATE (ui_browser_int.h). UI
 * thread only; never reads files here. */
#include "ui_browser.h"

#include <allegro5/allegro_font.h>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include "app/app_settings.h"
#include "app/app_state.h"
#include "app/task.h"
#include "app/velt_jobs.h"
#include "cache/cache.h"
#include "catalog/catalog.h"
#include "platform/platform.h"
#include "q_gui_grid.h"
#include "q_log.h"
#include "sidecar/sidecar.h"
#include "ui_browser_int.h"
#include "ui/ui_text.h"

// Everything here works on the one state object declared below. A build creates the widgets,
// layout calls place them, and widget callbacks turn a filter, slider, wheel or tree event into a
// refresh, a new cell size or a folder change. The built flag gates what touches the widgets, so
// layout and grid calls made before a successful build or after shut-down do nothing or return a
// neutral value. Entries are stored apart from the widgets: they can be filled, searched and
// listed with no window at all. Other modules change the same state through the browser functions
// and must clear rows_sorted when they move or replace entries.
BROWSER_STATE bs;
double browser_last_poll = 0;
// Atomic because it is raised from the sidecar hook, which should not have to touch any other
// browser state.
std::atomic<int> browser_sidecar_changed{0};

static double (*browser_clock)(void) = NULL;

// Passing NULL goes back to the system clock.
void _ui_browser_set_clock(double (*clock)(void))
{
    browser_clock = clock;
}

// Seconds as a double with the nanoseconds as the fraction: 12 s and 500000000 ns give 12.5. This
// is wall-clock time, so it can jump when the system time is set.
double browser_now(void)
{
    if (browser_clock) return browser_clock();
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (double)ts.tv_sec + ts.tv_nsec / 1e9;
}

// Writes the name, then as much of the copy suffix as still fits. The name is served first: if it
// takes 20 bytes of a room of 25, version 2 adds only the first five bytes of " (copy 2)". A NULL
// entry gives an empty string, and a buffer of size 0 is left untouched.
void browser_shown_name(const BROWSER_ENTRY *entry, size_t room, char *out, size_t size)
{
    if (!out || size == 0) return;
    out[0] = '\0';
    if (!entry) return;
    char copy[32] = "";
    if (entry->version > 0) snprintf(copy, sizeof copy, " (copy %d)", entry->version);
    // A copy's name is held to 100 rather than 127, which leaves space for the suffix when the
    // caller's room is large.
    size_t name_room = entry->version > 0 ? 100 : 127;
    if (name_room > room) name_room = room;
    ui_text_name(entry->name, name_room, out, size);
    const size_t used = strlen(out);
    // The precision limits the suffix to what is left of room, while the size argument limits it
    // to what is left of the buffer; both limits are needed because the two can differ.
    snprintf(out + used, size - used, "%.*s", (int)(room > used ? room - used : 0), copy);
}

void browser_redraw(void)
{
    if (bs.ctx) q_gui_mark_dirty(bs.ctx);
}

// Releases what each item owns before the array itself. Only the first count items are visited, so
// slots beyond that must own nothing. A NULL array is accepted.
void browser_free_items(BROWSER_ITEM *items, int count)
{
    for (int i = 0; items && i < count; i++) {
        browser_drop_thumb(&items[i]);
        browser_entry_clear(&items[i].entry);
    }
    free(items);
}

// ---- the entries' storage ----

/* The texts of a row in the order of an entry's block. */
static void texts_of(const CATALOG_ENTRY *e, const char *out[8])
{
    out[0] = e->path;
    out[1] = e->name;
    out[2] = e->make;
    out[3] = e->model;
    out[4] = e->lens;
    out[5] = e->title;
    out[6] = e->caption;
    out[7] = e->keywords;
}

/* The length of a text field of CATALOG_ENTRY (a NUL within its size). */
static size_t field_length(const char *text, size_t size)
{
    const void *nul = memchr(text, '\0', size);
    // With no NUL in the field the last byte is given up, so a full 4-byte field counts as 3
    // characters and still fits with its terminator when expanded.
    return nul ? (size_t)((const char *)nul - text) : size - 1;
}

/* The numbers a grid entry and a catalog record share, either way. */
template <class From, class To> static void copy_numbers(const From *from, To *to)
{
    // Row id and folder id are not copied here; both callers set them themselves. A numeric field
    // added to both structs has to be added here, or it is lost on the way into the grid and back.
    to->size = from->size;
    to->mtime = from->mtime;
    to->rating = from->rating;
    to->label = from->label;
    to->flag = from->flag;
    to->indexed = from->indexed;
    to->iso = from->iso;
    to->aperture = from->aperture;
    to->shutter = from->shutter;
    to->focal = from->focal;
    to->width = from->width;
    to->height = from->height;
    to->captured = from->captured;
    to->captured_ms = from->captured_ms;
    to->version = from->version;
    to->stack_id = from->stack_id;
}

// Packs the eight texts of a catalog record into one allocation, each with its NUL, so a grid
// entry costs only the bytes its texts use. Returns -1 with the old entry unchanged on a NULL
// argument or failed allocation. The target's texts must be NULL or an earlier block, since that
// pointer is freed.
int browser_entry_set(BROWSER_ENTRY *to, const CATALOG_ENTRY *from)
{
    if (!to || !from) return -1;
    const char *text[8];
    texts_of(from, text);
    static const size_t SIZES[8] = {sizeof from->path,  sizeof from->name,  sizeof from->make,
                                    sizeof from->model, sizeof from->lens,  sizeof from->title,
                                    sizeof from->caption, sizeof from->keywords};
    size_t length[8], bytes = 0;
    // One byte is added per text for its NUL. A path of 8 characters, a name of 5 and six empty
    // texts need 9 + 6 + 6 = 21 bytes.
    for (int i = 0; i < 8; i++) bytes += (length[i] = field_length(text[i], SIZES[i])) + 1;
    char *block = (char *)malloc(bytes);
    if (!block) {
        q_log(LOG_ERR, "cannot allocate %zu bytes for the texts of %s", bytes, "a grid entry");
        return -1;
    }
    char *at = block;
    for (int i = 0; i < 8; i++) {
        memcpy(at, text[i], length[i]);
        at[length[i]] = '\0';
        at += length[i] + 1;
    }
    // The old block is freed only once the new one is complete, which is what keeps the entry
    // usable when malloc fails.
    free(to->texts);
    to->id = from->id;
    to->folder_id = from->folder_id;
    to->texts = block;
    to->path = block;
    // The name is the second text, so it starts just past the path's NUL: at offset 9 for a path
    // of 8 characters. Both pointers lead into the block and die with it.
    to->name = block + length[0] + 1;
    copy_numbers(from, to);
    return 0;
}

// Rebuilds a full catalog record from the packed form by walking the block text by text. A NULL
// source gives an all-zero record; a source without texts gives the numbers with empty strings.
void browser_entry_expand(const BROWSER_ENTRY *from, CATALOG_ENTRY *to)
{
    if (!to) return;
    // The zeroing also supplies the terminators, because the copies below leave out each text's
    // NUL.
    memset(to, 0, sizeof *to);
    if (!from) return;
    to->id = from->id;
    to->folder_id = from->folder_id;
    copy_numbers(from, to);
    if (!from->texts) return;
    char *fields[8] = {to->path, to->name, to->make, to->model, to->lens, to->title, to->caption, to->keywords};
    const size_t sizes[8] = {sizeof to->path,  sizeof to->name,  sizeof to->make,    sizeof to->model,
                             sizeof to->lens,  sizeof to->title, sizeof to->caption, sizeof to->keywords};
    const char *at = from->texts;
    for (int i = 0; i < 8; i++) {
        const size_t n = strlen(at);
        /* each text came from a field of this size */
        memcpy(fields[i], at, n < sizes[i] ? n : sizes[i] - 1);
        at += n + 1;
    }
}

// Frees the block and points path and name at empty literals, so later string reads do not follow
// freed memory. The numbers stay as they were, and a second call is harmless.
void browser_entry_clear(BROWSER_ENTRY *entry)
{
    if (!entry) return;
    free(entry->texts);
    entry->texts = NULL;
    entry->path = entry->name = "";
}

// A lookup index over bs.items. It lives outside bs, so resetting the state does not empty it; the
// rows_sorted flag and the size check decide whether it may be used.
static std::vector<std::pair<int64_t, int>> rows_by_id; /* (row id, entry index), sorted */

// Finds an entry index by catalog row id with a binary search, rebuilding the index first if it is
// stale. When several entries share an id the lowest index wins: ids 7, 3, 7 sort to (3,1), (7,0),
// (7,2), and a search for 7 gives 0.
int browser_find_row(int64_t id)
{
    if (!bs.rows_sorted || rows_by_id.size() != (size_t)bs.item_count) {
        rows_by_id.clear();
        rows_by_id.reserve((size_t)bs.item_count);
        for (int i = 0; i < bs.item_count; i++) rows_by_id.emplace_back(bs.items[i].entry.id, i);
        std::sort(rows_by_id.begin(), rows_by_id.end());
        bs.rows_sorted = 1;
    }
    // INT_MIN sorts before every real index, so the bound lands on the first pair with this id, or
    // on where it would be.
    auto at = std::lower_bound(rows_by_id.begin(), rows_by_id.end(), std::make_pair(id, INT_MIN));
    if (at == rows_by_id.end() || at->first != id) return -1;
    const int i = at->second;
    // The entry is checked once more, so an index left over from an earlier order gives -1 and not
    // the wrong row.
    return i < bs.item_count && bs.items[i].entry.id == id ? i : -1;
}

// Frees the entries and the spare array and marks the row index stale. Cursor, choice and
// thumbnail byte count are left alone, so a caller that keeps using the state has to reset those
// itself, as ui_browser_free does.
void browser_drop_entries(void)
{
    bs.rows_sorted = 0;
    browser_free_items(bs.items, bs.item_count);
    // The spare array is released as plain memory with no per-item clean-up, so it must not own
    // texts or thumbnails at this point.
    free(bs.spare);
    bs.items = bs.spare = NULL;
    bs.item_count = 0;
    bs.item_capacity = bs.spare_capacity = 0;
}

// The factor from layout units to pixels; 1 stands in when there is no app or its scale is not
// positive.
static float scale_of(const APP_STATE *app)
{
    return app && app->ui_scale > 0 ? app->ui_scale : 1.0f;
}

// ---- the cell size ----

void ui_browser_cell_size(float *w, float *h, float *gap)
{
    const APP_STATE *app = bs.app;
    const float s = scale_of(app);
    const int e = app ? app->settings.thumb_edge : 512, p = app ? app->settings.grid_size : 35;
    // The edge is a percentage of the size thumbnails are made at. With 512, 35 percent and scale
    // 1 it is 179.2, which makes the cell 213.2 high with the 34 units for the caption. A setting
    // that is not positive falls back to 180 units.
    float edge = e > 0 && p > 0 ? (float)e * (float)p / 100.0f * s : 180.0f * s;
    if (edge < 1.0f) edge = 1.0f;
    if (w) *w = edge;
    if (h) *h = edge + 34.0f * s;
    if (gap) *gap = 8.0f * s;
}

void browser_apply_cell_size(void)
{
    // The grid id is tested as well as the flag, because _ui_browser_forget sets it to -1 while
    // built is still set.
    if (!bs.built || bs.grid < 0) return;
    float w, h, gap;
    ui_browser_cell_size(&w, &h, &gap);
    q_gui_grid_set_cell_size(bs.ctx, bs.grid, w, h, gap);
}

void browser_scroll_to_cursor(void)
{
    if (bs.built && bs.item_count > 0) q_gui_grid_scroll_to(bs.ctx, bs.grid, (size_t)bs.cursor);
}

// The one route by which slider and wheel both change the thumbnail size: it clamps to 10 to 100,
// stores the setting and brings the slider, the cells and the scroll position into line with it.
void ui_browser_set_grid_size(APP_STATE *app, int percent)
{
    if (!bs.built || !app) return;
    if (percent < 10) percent = 10;
    if (percent > 100) percent = 100;
    app->settings.grid_size = percent;
    app_state_mark_dirty(app);
    q_gui_slider_set_value(bs.ctx, bs.size_slider, percent);
    browser_apply_cell_size();
    // Comes after the new cell size, because the cursor's position in the grid depends on it.
    browser_scroll_to_cursor();
    browser_redraw();
}

// ---- widget callbacks ----

static void on_filter_select(int, int, void *user)
{
    ui_browser_refresh((APP_STATE *)user);
}

static void on_filter_text(int, const char *text, void *user)
{
    q_log(LOG_DEBUG, "filter bar text: %s", text ? text : ""); /* what was typed, for the log reader */
    ui_browser_refresh((APP_STATE *)user);
}

static void on_scope(int, int, void *user)
{
    APP_STATE *app = (APP_STATE *)user;
    if (!app || !app->catalog) return;
    // The camera lists are loaded before the refresh, so the refresh reads the combo boxes in
    // their new state.
    ui_browser_load_cameras(app);
    ui_browser_refresh(app);
}

static void on_clear(int, void *user)
{
    ui_browser_clear_filters((APP_STATE *)user);
}

static void on_size(int, double value, void *user)
{
    // The slider reports a double while the setting is a whole percentage, so 34.6 becomes 35.
    ui_browser_set_grid_size((APP_STATE *)user, (int)lround(value));
}

static void on_tree_select(int node, void *user)
{
    APP_STATE *app = (APP_STATE *)user;
    if (!bs.tree || node < 0 || node >= bs.tree->node_count) return;
    // A node's value is its folder's index plus one, so 1 means bs.folders[0]. A value of 0 or one
    // past the folder count names no folder and is ignored.
    const intptr_t v = bs.tree->nodes[node].value;
    if (v < 1 || v > bs.folder_count) return;
    // Selecting the folder that is already open does nothing, which avoids loading it again.
    if (strcmp(bs.folders[v - 1].path, bs.folder) == 0) return;
    char path[1024];
    // The path is copied first so that it stays valid even if opening the folder changes the
    // folder list it came from.
    snprintf(path, sizeof path, "%s", bs.folders[v - 1].path);
    ui_browser_open_folder(app, path);
}

static void on_new_folder(int, void *user)
{
    make_folder((APP_STATE *)user);
}

static void on_remove_folder(int, void *user)
{
    ui_browser_ask_remove_folder((APP_STATE *)user);
}

static int on_grid_wheel(int, int amount, int modifiers, void *user)
{
    APP_STATE *app = (APP_STATE *)user;
    if (!app || !(modifiers & UI_BROWSER_WHEEL_CTRL)) return 0;
    // Five percent per wheel step: from 35, an amount of 2 gives 45. Results out of range are
    // clamped by the callee.
    ui_browser_set_grid_size(app, app->settings.grid_size + 5 * amount);
    return 1;
}

static void sidecar_changed_hook(const char *path, void *user)
{
    (void)path;
    (void)user;
    // Only raises the flag and ignores which file changed, so the hook does no work of its own and
    // touches neither widgets nor entries.
    browser_sidecar_changed.store(1);
}

// ---- build ----

static int add_combo(APP_STATE *app, float w, const char *const *items, int n, const char *tip,
                     Q_GUI_SELECT_CB cb)
{
    const float s = scale_of(app);
    int id = q_gui_add_combobox(bs.ctx, bs.window, 0, 0, w * s, 24 * s, cb, app);
    if (id < 0) return -1;
    for (int i = 0; i < n; i++) q_gui_combobox_add_item(bs.ctx, id, items[i]);
    q_gui_combobox_set_selected(bs.ctx, id, 0);
    q_gui_widget_set_tooltip(bs.ctx, id, tip);
    return id;
}

// The text field counterpart of add_combo. Every field shares on_filter_text, so an edit in any of
// them refreshes the grid.
static int add_field(APP_STATE *app, float w, size_t capacity, const char *placeholder, const char *tip)
{
    const float s = scale_of(app);
    int id = q_gui_add_textarea(bs.ctx, bs.window, 0, 0, w * s, 24 * s, 0, capacity, on_filter_text, app);
    if (id < 0) return -1;
    q_gui_textarea_set_placeholder(bs.ctx, id, placeholder);
    q_gui_widget_set_tooltip(bs.ctx, id, tip);
    return id;
}

// Creates the filter bar, size strip, folder tree, folder buttons and grid, in that order. Returns
// -1 if already built, if there is no GUI context, or if a needed widget cannot be made. In the
// last case built stays 0, so the layout and grid functions remain inactive.
int ui_browser_build(APP_STATE *app, int window)
{
    if (bs.built) {
        q_log(LOG_ERR, "ui_browser_build called twice");
        return -1;
    }
    if (!app || !app->gui) return -1;
    /* entries a test showed before the build go with the old state */
    browser_drop_entries();
    // The reset overwrites the item pointers, so it may only follow the release above; the other
    // way round the old entries would leak.
    bs = BROWSER_STATE{};
    bs.app = app;
    bs.window = window;
    bs.ctx = app->gui;
    bs.grid = -1;
    // Zero could be a real widget id, so ids not created yet are set to -1.
    bs.size_label = bs.size_slider = bs.new_button = bs.remove_button = -1;
    const float s = scale_of(app);

    static const char *const scope_items[] = {"This folder", "All folders"};
    static const char *const rating_items[] = {"Any rating",      "1 star and up",    "2 stars and up",
                                               "3 stars and up",  "4 stars and up",   "5 stars",
                                               "No stars",        "1 star and less",  "2 stars and less",
                                               "3 stars and less", "4 stars and less"};
    static const char *const label_items[] = {"Any label", "No label", "Red", "Yellow", "Green", "Blue", "Purple"};
    static const char *const flag_items[] = {"Any flag", "Picked", "Rejected", "Unflagged"};
    static const char *const camera_items[] = {"Any camera"};
    static const char *const lens_items[] = {"Any lens"};
    bs.scope_combo = add_combo(app, 110, scope_items, 2,
                               "Where the filters look: the folder you are in, every folder the catalog has seen, "
                               "or a collection, from the grid menu's Add to collection or Save filter as smart "
                               "collection",
                               on_scope);
    bs.rating_combo = add_combo(app, 128, rating_items, 11, "Show only files with at least this many stars",
                                on_filter_select);
    bs.label_combo = add_combo(app, 128, label_items, 7, "Show only files carrying this colour label",
                               on_filter_select);
    bs.flag_combo = add_combo(app, 128, flag_items, 4, "Show only picked, rejected or unflagged files",
                              on_filter_select);
    bs.camera_combo = add_combo(app, 128, camera_items, 1, "Show only files from this camera", on_filter_select);
    bs.lens_combo = add_combo(app, 128, lens_items, 1, "Show only files taken with this lens", on_filter_select);
    bs.iso_field = add_field(app, 92, 32, "ISO 400-1600", "ISO range: a single value, or two separated by a dash");
    bs.aperture_field = add_field(app, 92, 32, "f/2.8-8",
                                  "Aperture range as f numbers: a single value, or two separated by a dash");
    bs.shutter_field = add_field(app, 92, 32, "sec 0.001-1",
                                 "Shutter range in seconds: a single value, or two separated by a dash");
    bs.search_field = add_field(app, 104, 127, "search",
                                "A word from the file name, the title, the caption or the keywords. Case does not "
                                "matter.");
    bs.clear_button = q_gui_add_button(bs.ctx, window, "Clear", 0, 0, 70 * s, 24 * s, 0, on_clear, app);
    if (bs.clear_button >= 0)
        q_gui_widget_set_tooltip(bs.ctx, bs.clear_button, "Clear every filter and show the whole folder");
    const int bar[] = {bs.scope_combo, bs.rating_combo,   bs.label_combo,    bs.flag_combo,
                       bs.camera_combo, bs.lens_combo,    bs.iso_field,      bs.aperture_field,
                       bs.shutter_field, bs.search_field, bs.clear_button};
    // The ids are checked in one place after creation, so add_combo and add_field need not report
    // failures themselves.
    for (int id : bar)
        if (id < 0) {
            q_log(LOG_ERR, "cannot create the filter bar");
            return -1;
        }

    bs.caption_dates = app->settings.grid_caption != 0;
    bs.size_label = q_gui_add_label(bs.ctx, window, "Size", 0, 0, 128 * s, 24 * s, 0);
    bs.size_slider = q_gui_add_slider(bs.ctx, window, 0, 0, 72 * s, 24 * s, 10, 100, app->settings.grid_size, 0,
                                      on_size, app);
    if (bs.size_label < 0 || bs.size_slider < 0) {
        q_log(LOG_ERR, "cannot create the size strip under the grid");
        return -1;
    }
    q_gui_slider_set_step(bs.ctx, bs.size_slider, 1);
    q_gui_slider_set_default(bs.ctx, bs.size_slider, 35);
    q_gui_slider_set_format(bs.ctx, bs.size_slider, "%.0f %%");
    q_gui_slider_set_show_value(bs.ctx, bs.size_slider, 1);
    q_gui_slider_set_value(bs.ctx, bs.size_slider, app->settings.grid_size);
    q_gui_widget_set_tooltip(bs.ctx, bs.size_slider,
                             "Thumbnail size, as a share of the size thumbnails are made at (Settings). Ctrl and "
                             "the wheel over the grid change it too. Double click for the default");

    bs.tree = q_gui_tree_create(bs.ctx, window, 0, 0, 230 * s, 100 * s, on_tree_select, app);
    if (!bs.tree) {
        q_log(LOG_ERR, "cannot create the folder tree");
        return -1;
    }
    extern void browser_fill_folder(int node, void *user);
    // The tree asks for a folder's children through this callback. It is set before
    // ui_browser_tree_reset runs at the end of the build.
    q_gui_tree_set_fill_callback(bs.tree, browser_fill_folder, app);

    bs.new_button = q_gui_add_button(bs.ctx, window, "New...", 0, 0, 16, 16, 0, on_new_folder, app);
    bs.remove_button = q_gui_add_button(bs.ctx, window, "Remove...", 0, 0, 16, 16, 0, on_remove_folder, app);
    if (bs.new_button < 0 || bs.remove_button < 0) {
        q_log(LOG_ERR, "cannot create the folder buttons");
        // From here on a failing build has to free the tree, because the tree is a separate object
        // and not just a widget id.
        q_gui_tree_free(&bs.tree);
        return -1;
    }
    q_gui_widget_set_tooltip(bs.ctx, bs.new_button, "Make a folder inside the one the tree has selected");
    q_gui_widget_set_tooltip(bs.ctx, bs.remove_button,
                             "Remove the folder that is showing. An empty one goes; a full one goes only if "
                             "Settings says it may.");

    Q_GUI_GRID_CALLBACKS cb = {};
    cb.draw_cell = browser_grid_draw_cell;
    cb.draw_background = browser_grid_draw_background;
    cb.visible_range = browser_grid_visible_range;
    cb.on_mouse = browser_grid_mouse;
    cb.on_wheel = on_grid_wheel;
    bs.grid = q_gui_grid_new(bs.ctx, window, &cb, app);
    if (bs.grid < 0) {
        q_log(LOG_ERR, "cannot create the thumbnail grid");
        q_gui_tree_free(&bs.tree);
        return -1;
    }
    q_gui_widget_set_tooltip(bs.ctx, bs.grid, "1 to 5 rate, 0 clears, 6 to 9 and minus label, P picks, X rejects, "
                                              "Enter opens");
    // Set before the calls below, since browser_apply_cell_size returns at once while built is 0.
    bs.built = 1;
    browser_apply_cell_size();
    bs.grid_visible = 1;
    // Installed only after the last point of failure, so a build that fails leaves no hook behind.
    sidecar_set_changed_hook(sidecar_changed_hook, NULL);
    ui_browser_tree_reset();
    ui_browser_update_status();
    return 0;
}

// ---- layout ----

void ui_browser_layout_filters(APP_STATE *app, float x, float y, float w, float h)
{
    if (!bs.built || !app) return;
    const float s = scale_of(app);
    /* the bar is 1272 units long with its margins; on a display narrower
     * than that at the UI scale it is drawn across at the unit that fits */
    const float u = w > 0 && 1272 * s > w ? w / 1272 : s;
    struct {
        int id;
        float at, width;
    } const bar[] = {{bs.scope_combo, 6, 110},   {bs.rating_combo, 122, 128},  {bs.label_combo, 256, 128},
                     {bs.flag_combo, 390, 128},  {bs.camera_combo, 524, 128},  {bs.lens_combo, 658, 128},
                     {bs.iso_field, 792, 92},    {bs.aperture_field, 890, 92}, {bs.shutter_field, 988, 92},
                     {bs.search_field, 1086, 104}, {bs.clear_button, 1196, 70}};
    for (const auto &b : bar) q_gui_widget_set_rect(bs.ctx, b.id, x + b.at * u, y + 3 * s, b.width * u, h - 6 * s);
}

void ui_browser_layout_tree(APP_STATE *app, float x, float y, float w, float h)
{
    if (!bs.built || !app || !bs.tree) return;
    const float s = scale_of(app);
    // The buttons take 68 units off the bottom, so this limit leaves the list more than 34. At
    // scale 1 and a height of 400 the list gets 332, New starts at 336 and Remove at 370, with
    // gaps of 4. In a shorter column the list takes the whole height.
    if (h > 102 * s) {
        /* the buttons keep their labels whole at the column's narrowest,
         * reaching into the divider's band for the last pixels */
        float bw = w;
        for (int id : {bs.new_button, bs.remove_button}) {
            const Q_GUI_WIDGET *b = q_gui_get_widget(bs.ctx, id);
            if (b && b->data && app->font)
                bw = std::max(bw, (float)al_get_text_width(app->font, ((const Q_GUI_BUTTON_DATA *)b->data)->label) +
                                      2 * bs.ctx->style.label_padding);
        }
        q_gui_widget_set_rect(bs.ctx, bs.tree->listbox, x, y, w, h - 68 * s);
        q_gui_widget_set_rect(bs.ctx, bs.new_button, x, y + h - 64 * s, bw, 30 * s);
        q_gui_widget_set_rect(bs.ctx, bs.remove_button, x, y + h - 30 * s, bw, 30 * s);
    } else {
        q_gui_widget_set_rect(bs.ctx, bs.tree->listbox, x, y, w, h);
    }
}

/* The width the "Size" label needs (128 s when it cannot be measured) and
 * the slider's value label. */
static float label_width(APP_STATE *app, int measured_or_zero)
{
    float need = 0;
    q_gui_label_fits(bs.ctx, bs.size_label, &need, NULL);
    if (need <= 0) return measured_or_zero ? 0 : 128 * scale_of(app);
    return need;
}

/* Places the size strip in the rectangle's width; its height. */
static float layout_strip(APP_STATE *app, float x, float y, float w)
{
    const float s = scale_of(app);
    const float lw = label_width(app, 0), vw = q_gui_slider_value_label_width(bs.ctx, bs.size_slider);
    // The slider's value label is drawn to its right, so its width and a margin are kept free.
    const float right = x + w - 6 * s - vw;
    float sw = right - (x + 12 * s + lw);
    if (sw > 192 * s) sw = 192 * s;
    q_gui_widget_set_rect(bs.ctx, bs.size_label, x + 6 * s, y + 3 * s, lw, 24 * s);
    if (sw >= 72 * s) {
        q_gui_widget_set_rect(bs.ctx, bs.size_slider, x + 12 * s + lw, y + 3 * s, sw, 24 * s);
        return 33 * s;
    }
    float w2 = right - (x + 6 * s);
    if (w2 < 1) w2 = 1;
    q_gui_widget_set_rect(bs.ctx, bs.size_slider, x + 6 * s, y + 33 * s, w2, 24 * s);
    return 63 * s;
}

// The strip is shown only when the grid is shown and there is room for it. Both facts are stored,
// so either can change without the caller knowing the other.
static void show_strip(void)
{
    const int on = bs.grid_visible && bs.strip_fits;
    q_gui_widget_set_visible(bs.ctx, bs.size_label, on);
    q_gui_widget_set_visible(bs.ctx, bs.size_slider, on);
}

void ui_browser_layout(APP_STATE *app, float x, float y, float w, float h)
{
    if (!bs.built || !app) return;
    const float s = scale_of(app);
    /* measure first: the strip's height depends on the width only */
    const float strip = layout_strip(app, x, y, w);
    // The strip is placed again at the bottom once its height is known, and only if the grid keeps
    // more than the strip's own height. With a strip of 33 and a height of 600 it goes to y + 567
    // and the grid gets 567; at 66 or less the strip is hidden and the grid takes it all.
    if (h > 2 * strip) {
        layout_strip(app, x, y + h - strip, w);
        bs.strip_fits = 1;
        h -= strip;
    } else {
        bs.strip_fits = 0;
    }
    show_strip();
    browser_apply_cell_size();
    q_gui_grid_set_rect(bs.ctx, bs.grid, x, y, w < 1 ? 1 : w, h < 1 ? 1 : h, 12 * s);
}

void browser_log_probe(void)
{
    /* where the folder tree's rows, the "Remove..." button and the grid's
     * cells are on the display, logged at debug level when they move, for
     * what drives the program from outside */
    static float logged[13];
    if (!bs.built || !bs.ctx || !bs.tree) return;
    // Every slot starts at zero because the comparison below is over raw bytes, and with an empty
    // grid the cell slots are never filled.
    float now[13] = {0};
    const Q_GUI_WIDGET *list = q_gui_get_widget(bs.ctx, bs.tree->listbox);
    const Q_GUI_LISTBOX_DATA *rows = list ? (const Q_GUI_LISTBOX_DATA *)list->data : NULL;
    if (!rows || !q_gui_widget_screen_rect(bs.ctx, bs.tree->listbox, &now[0], &now[1], &now[2], &now[3]) ||
        !q_gui_widget_screen_rect(bs.ctx, bs.remove_button, &now[6], &now[7], &now[8], &now[9]))
        return;
    now[4] = rows->item_height;
    now[5] = (float)rows->first_visible;
    float gx = 0, gy = 0;
    if (bs.item_count > 0) q_gui_grid_cell_rect(bs.ctx, bs.grid, 0, &gx, &gy, &now[11], &now[12]);
    // Starting from the first cell's own top makes the distance 0 when there is no second entry.
    // It is also 0 when both cells share a row.
    float next_y = gy;
    if (bs.item_count > 1) q_gui_grid_cell_rect(bs.ctx, bs.grid, 1, NULL, &next_y, NULL, NULL);
    now[10] = next_y - gy;
    if (memcmp(now, logged, sizeof now) == 0) return;
    memcpy(logged, now, sizeof now);
    q_log(LOG_DEBUG, "folder tree %.0f %.0f %.0f %.0f, rows of %.0f from row %.0f", now[0], now[1], now[2], now[3],
          now[4], now[5]);
    q_log(LOG_DEBUG, "remove folder button %.0f %.0f %.0f %.0f", now[6], now[7], now[8], now[9]);
    if (bs.item_count > 0)
        q_log(LOG_DEBUG, "grid cell 0 %.0f %.0f %.0f %.0f, the next %.0f below", gx, gy, now[11], now[12], now[10]);
    /* and the filter bar's scope list, ISO field, search field and Clear */
    const struct {
        const char *name;
        int id;
    } filters[] = {{"scope list", bs.scope_combo}, {"iso field", bs.iso_field}, {"search field", bs.search_field},
                   {"clear button", bs.clear_button}};
    for (const auto &f : filters) {
        float r[4];
        if (q_gui_widget_is_visible(bs.ctx, f.id) && q_gui_widget_screen_rect(bs.ctx, f.id, &r[0], &r[1], &r[2], &r[3]))
            q_log(LOG_DEBUG, "filter bar %s %.0f %.0f %.0f %.0f", f.name, r[0], r[1], r[2], r[3]);
    }
}

float ui_browser_strip_min_width(APP_STATE *app)
{
    if (!bs.built || !app) return 0.0f;
    const float s = scale_of(app);
    const float lw = label_width(app, 1), vw = q_gui_slider_value_label_width(bs.ctx, bs.size_slider);
    // The narrowest width at which the two-row strip still works: the wider of the label and a
    // 72-unit slider with its value label, plus both margins. With label 30 and value label 40 at
    // scale 1 that is 112 + 12 = 124, and layout_strip then gives the slider exactly 72.
    return (lw > vw + 72 * s ? lw : vw + 72 * s) + 12 * s;
}

void ui_browser_show_tree(APP_STATE *app, int shown)
{
    if (!bs.built || !app || !bs.tree) return;
    q_gui_widget_set_visible(bs.ctx, bs.tree->listbox, shown);
    q_gui_widget_set_visible(bs.ctx, bs.new_button, shown);
    q_gui_widget_set_visible(bs.ctx, bs.remove_button, shown);
}

void ui_browser_show_grid(APP_STATE *app, int shown)
{
    if (!bs.built || !app) return;
    bs.grid_visible = shown != 0;
    q_gui_grid_set_visible(bs.ctx, bs.grid, shown);
    // The size strip follows the grid's visibility, but stays hidden if the last layout found no
    // room for it.
    show_strip();
}

int ui_browser_size_label(void)
{
    return bs.built ? bs.size_label : -1;
}

int ui_browser_size_slider(void)
{
    return bs.built ? bs.size_slider : -1;
}

int ui_browser_filter_widget(int which)
{
    if (!bs.built) return -1;
    // This order is the meaning of the which argument, from 0 for the scope list to 10 for Clear.
    // The bound below has to change with the array.
    const int ids[] = {bs.scope_combo,   bs.rating_combo,   bs.label_combo,   bs.flag_combo,
                       bs.camera_combo,  bs.lens_combo,     bs.iso_field,     bs.aperture_field,
                       bs.shutter_field, bs.search_field,   bs.clear_button};
    return which >= 0 && which < 11 ? ids[which] : -1;
}

// ---- shut-down ----

void ui_browser_free(APP_STATE *app)
{
    (void)app;
    browser_drop_entries();
    bs.cursor = bs.anchor = bs.chosen_count = 0;
    bs.thumb_bytes = 0;
    // The grid widget may outlive the entries, so its count goes to 0 to keep it from asking for
    // cells that are gone.
    if (bs.built && bs.grid >= 0) q_gui_grid_set_count(bs.ctx, bs.grid, 0);
    browser_forget_index_requests();
    if (bs.tree) q_gui_tree_free(&bs.tree);
    browser_free_folders();
    browser_forget_unreadable();
    bs.folder[0] = '\0';
    bs.folder_id = 0;
    bs.status[0] = '\0';
    if (bs.built) sidecar_set_changed_hook(NULL, NULL);
    // Cleared last, since the steps above use it to decide whether there is a grid count to reset
    // and a hook to remove.
    bs.built = 0;
}

void _ui_browser_forget(void)
{
    /* the widgets went with their context: drop the records without
     * touching it */
    bs.ctx = NULL;
    // With the id at -1 ui_browser_free passes over its grid call. The built flag is left set, so
    // the sidecar hook is still removed.
    bs.grid = -1;
    ui_browser_free(NULL);
    bs = BROWSER_STATE{};
}

// ---- the grid's entries, cursor and choice ----

int ui_browser_show_entries(const CATALOG_ENTRY *entries, int count)
{
    BROWSER_ITEM *fresh = NULL;
    if (entries && count > 0) {
        fresh = (BROWSER_ITEM *)calloc((size_t)count, sizeof *fresh);
        if (!fresh) {
            q_log(LOG_ERR, "cannot allocate %zu bytes for %s %s", sizeof *fresh * (size_t)count, "BROWSER_ITEM",
                  "fresh");
            count = 0;
        }
    }
    browser_free_items(bs.items, bs.item_count);
    bs.items = fresh;
    bs.item_count = fresh ? count : 0;
    bs.item_capacity = (size_t)bs.item_count;
    int kept = 0;
    for (int i = 0; i < bs.item_count; i++) {
        // Writing to the kept slot closes gaps: if the second of three records cannot be stored,
        // the third takes slot 1 and the count ends at 2. The unused slots at the end own no
        // texts, so nothing is lost by not visiting them later.
        BROWSER_ITEM *it = &bs.items[kept];
        // calloc leaves these pointers NULL, while readers of an entry expect strings.
        it->entry.path = it->entry.name = "";
        if (browser_entry_set(&it->entry, &entries[i]) == 0) kept++;
    }
    bs.item_count = kept;
    bs.rows_sorted = 0;
    bs.cursor = bs.anchor = bs.chosen_count = 0;
    bs.thumb_bytes = 0;
    if (bs.built) {
        q_gui_grid_set_count(bs.ctx, bs.grid, (size_t)bs.item_count);
        ui_browser_update_status();
        browser_redraw();
    }
    return entries && count > 0 && !fresh ? -1 : 0;
}

int ui_browser_count(void)
{
    return bs.item_count;
}

int ui_browser_chosen_count(void)
{
    return bs.chosen_count;
}

// How many entries an action would cover: all of them, else the chosen ones, else the one under
// the cursor. It is 0 only for an empty grid.
int ui_browser_selection_count(int all)
{
    if (all) return bs.item_count;
    if (bs.chosen_count > 0) return bs.chosen_count;
    return bs.item_count > 0 ? 1 : 0;
}

// Copies in grid order and stops at max. Unlike ui_browser_selection_count it does not fall back
// to the cursor, so with nothing chosen it returns 0.
int ui_browser_copy_chosen_entries(CATALOG_ENTRY *out, int max)
{
    int n = 0;
    for (int i = 0; out && i < bs.item_count && n < max; i++)
        if (bs.items[i].chosen) browser_entry_expand(&bs.items[i].entry, &out[n++]);
    return n;
}

// A virtual copy is told apart by its version, so both values must match. This is a plain scan,
// unlike browser_find_row, which looks at the row id alone.
int ui_browser_find(int64_t row_id, int version)
{
    for (int i = 0; i < bs.item_count; i++)
        if (bs.items[i].entry.id == row_id && bs.items[i].entry.version == version) return i;
    return -1;
}

// The pointer leads into the entry's own text block, so it is valid only until the entries are
// replaced or freed. NULL means there is no entry under the cursor.
const char *ui_browser_cursor_path(void)
{
    return bs.cursor >= 0 && bs.cursor < bs.item_count ? bs.items[bs.cursor].entry.path : NULL;
}

// Returns 0 both for an original and when there is no entry; ui_browser_cursor_path tells the two
// apart.
int ui_browser_cursor_version(void)
{
    return bs.cursor >= 0 && bs.cursor < bs.item_count ? bs.items[bs.cursor].entry.version : 0;
}

int ui_browser_cursor_entry(int *index, CATALOG_ENTRY *entry)
{
    if (bs.cursor < 0 || bs.cursor >= bs.item_count) return 0;
    if (index) *index = bs.cursor;
    if (entry) browser_entry_expand(&bs.items[bs.cursor].entry, entry);
    return 1;
}

const char *ui_browser_item_path(int index)
{
    return index >= 0 && index < bs.item_count ? bs.items[index].entry.path : NULL;
}

int ui_browser_is_chosen(int index)
{
    return index >= 0 && index < bs.item_count && bs.items[index].chosen ? 1 : 0;
}

// Returns -1 for an index out of range and leaves collapsed unwritten in that case.
int ui_browser_item_stack(int index, int *collapsed)
{
    if (index < 0 || index >= bs.item_count) return -1;
    if (collapsed) *collapsed = bs.items[index].collapsed;
    return bs.items[index].stack_count;
}

/* Paths in grid order, each file once: a virtual copy is left out when an
 * earlier entry (among those taken) has its path. */
static int list_paths(const char **out, int max, int chosen_only)
{
    int n = 0;
    for (int i = 0; out && i < bs.item_count && n < max; i++) {
        const BROWSER_ITEM *it = &bs.items[i];
        if (chosen_only && !it->chosen) continue;
        int seen = 0;
        // Only a copy searches the paths already taken, so a grid without copies costs no
        // comparisons. Chosen copies 1 and 2 of one file give its path once. The list borrows the
        // entries' strings and must not outlive them.
        if (it->entry.version > 0)
            for (int j = 0; j < n && !seen; j++) seen = strcmp(out[j], it->entry.path) == 0;
        if (!seen) out[n++] = it->entry.path;
    }
    return n;
}

int ui_browser_list_paths(const char **out, int max)
{
    return list_paths(out, max, 0);
}

int ui_browser_chosen_paths(APP_STATE *app, const char **out, int max)
{
    (void)app;
    // With nothing chosen the whole grid is listed, not just the entry under the cursor.
    return bs.chosen_count > 0 ? list_paths(out, max, 1) : list_paths(out, max, 0);
}

// Sets rating, label and flag on one entry, in the catalog first and then in the grid. A rating or
// label of -1 and UI_BROWSER_KEEP_FLAG mean leave as it is. Returns 0 for an entry not shown, a
// value out of range or a catalog error, and 1 otherwise. Without a catalog only the grid entry
// changes.
int ui_browser_mark_version(APP_STATE *app, int64_t row_id, int version, int rating, int label, int flag)
{
    int i = ui_browser_find(row_id, version);
    if (i < 0 || rating > 5 || rating < -1 || label > 5 || label < -1 || flag > 1 || flag < UI_BROWSER_KEEP_FLAG) return 0;
    CATALOG *catalog = app ? app->catalog : NULL;
    if (catalog) {
        int rc = CATALOG_OK;
        // Follows the write being tried, so the status text names the one that failed; later
        // writes are skipped after an error.
        const char *noun = "rating";
        if (rating >= 0) rc = catalog_set_rating(catalog, row_id, rating);
        if (rc == CATALOG_OK && label >= 0) {
            noun = "label";
            rc = catalog_set_label(catalog, row_id, label);
        }
        if (rc == CATALOG_OK && flag != UI_BROWSER_KEEP_FLAG) {
            noun = "flag";
            rc = catalog_set_flag(catalog, row_id, flag);
        }
        if (rc != CATALOG_OK) {
            char text[APP_STATUS_SIZE];
            snprintf(text, sizeof text, "the %s could not be kept: %.200s", noun, catalog_cause(rc));
            app_state_set_status(app, text);
            return 0;
        }
    }
    BROWSER_ENTRY *e = &bs.items[i].entry;
    if (rating >= 0) e->rating = rating;
    if (label >= 0) e->label = label;
    if (flag != UI_BROWSER_KEEP_FLAG) e->flag = flag;
    browser_redraw();
    return 1;
}

int ui_browser_thumb_px(const APP_STATE *app)
{
    if (!app) return 512;
    // Display pixels, with the fraction cut off: an edge of 512 at scale 1.5 gives 768.
    return (int)((float)app->settings.thumb_edge * app->ui_scale);
}

const char *ui_browser_folder(void)
{
    return bs.folder;
}

const char *ui_browser_status_text(void)
{
    return bs.status;
}

int ui_browser_status_name(size_t *at, size_t *length)
{
    // The name's position is kept apart from the text, so it is refused if it no longer fits:
    // position 10 with length 8 needs 18 bytes, and a status of 15 gives 0.
    if (!bs.status_name_len || bs.status_name_at + bs.status_name_len > strlen(bs.status)) return 0;
    if (at) *at = bs.status_name_at;
    if (length) *length = bs.status_name_len;
    return 1;
}

const char *ui_browser_tree_selected_path(void)
{
    const BROWSER_FOLDER *f = ui_browser_tree_selected();
    return f ? f->path : NULL;
}

// ---- the grid's geometry ----

int ui_browser_grid_columns(void)
{
    return bs.built ? q_gui_grid_columns(bs.ctx, bs.grid) : 0;
}

// Fills in zeros when there is no grid, and returns 1 only for a rectangle with some area, so
// callers can tell a hidden or unplaced grid from a real one.
int ui_browser_grid_rect(float *x, float *y, float *w, float *h)
{
    float a = 0, b = 0, c = 0, d = 0;
    if (bs.built) q_gui_widget_screen_rect(bs.ctx, bs.grid, &a, &b, &c, &d);
    if (x) *x = a;
    if (y) *y = b;
    if (w) *w = c;
    if (h) *h = d;
    return c > 0 && d > 0 ? 1 : 0;
}

float ui_browser_grid_scroll(void)
{
    return bs.built ? q_gui_grid_get_scroll(bs.ctx, bs.grid) : 0.0f;
}

int ui_browser_grid_scrollbar(void)
{
    return bs.built ? q_gui_grid_scrollbar(bs.ctx, bs.grid) : -1;
}

int ui_browser_grid_has_scrollbar(void)
{
    return bs.built ? q_gui_grid_scrollbar_shown(bs.ctx, bs.grid) : 0;
}

int ui_browser_grid_widget(void)
{
    return bs.built ? bs.grid : -1;
}

int ui_browser_search_field(void)
{
    return bs.built ? bs.search_field : -1;
}

int ui_browser_cell_centre(int index, float *x, float *y)
{
    if (!bs.built || index < 0 || index >= bs.item_count) return 0;
    float cx = 0, cy = 0, cw = 0;
    q_gui_grid_cell_rect(bs.ctx, bs.grid, (size_t)index, &cx, &cy, &cw, NULL);
    if (x) *x = cx + cw / 2;
    // Half the width is used for the height as well: the thumbnail is a square at the top of the
    // cell with the caption under it. A cell 180 wide at y 100 gives 190, whatever the caption
    // adds.
    if (y) *y = cy + cw / 2;
    float rx, ry, rw, rh;
    if (!ui_browser_grid_rect(&rx, &ry, &rw, &rh)) return 0;
    const float py = cy + cw / 2;
    // The coordinates have been written by now, so the result says only whether the point lies
    // between the grid's top and bottom or is scrolled out of sight.
    return py >= ry && py < ry + rh ? 1 : 0;
}

int ui_browser_task_kind_busy(int kind)
{
    const int n = task_count();
    for (int i = 0; i < n; i++) {
        TASK_INFO info;
        if (task_info_at(i, &info) != 0 || info.kind != kind) continue;
        // A finished or stopped task still counts as busy while it has work in flight, since that
        // work has yet to end.
        if ((info.state == TASK_FINISHED || info.state == TASK_STOPPED) && info.in_flight == 0) continue;
        return 1;
    }
    return 0;
}

// ---- saved edits ----

static int saved_calls;

void ui_browser_edit_saved(APP_STATE *app)
{
    (void)app;
    saved_calls++;
    // The call is counted in any case, but the flag is raised only when there is a built browser
    // to act on it.
    if (bs.built) bs.edit_saved = 1;
}

int _ui_browser_edit_saved_calls(void)
{
    return saved_calls;
}

// ---- one shown entry by index (the export and the held-file checks) ----

int ui_browser_bound_cache(const APP_STATE *app, uint64_t budget, Q_DISK_CACHE *dng)
{
    if (!app) return thumb_cache_prune_with(budget, dng);
    /* the edges the grid and the folder's cache task file entries under */
    const int grid = ui_browser_thumb_px(app), small = app->settings.thumb_edge,
              preview = app->settings.cache_preview_edge;
    std::vector<THUMB_CACHE_KEY> shown;
    shown.reserve((size_t)bs.item_count * 3);
    for (int i = 0; i < bs.item_count; i++) {
        const BROWSER_ENTRY &e = bs.items[i].entry;
        const int64_t h = jobs_thumb_hash(e.path, e.version);
        shown.push_back({e.path, e.mtime, e.size, h, grid});
        // Equal sizes are listed once. With edge 512, scale 1.5 and preview 2048 an original gets
        // keys for 768, 512 and 2048, and a copy only the first two; at scale 1 the grid and small
        // keys are the same and one is dropped.
        if (small != grid) shown.push_back({e.path, e.mtime, e.size, h, small});
        if (e.version == 0 && preview != grid && preview != small)
            shown.push_back({e.path, e.mtime, e.size, h, preview});
    }
    return thumb_cache_prune_shown(budget, dng, shown.data(), shown.size(), grid > small ? grid : small);
}

// With a NULL out this only tests whether the index is valid. The copy is a full record, so it
// stays usable after the grid changes.
int ui_browser_entry_at(int index, CATALOG_ENTRY *out)
{
    if (index < 0 || index >= bs.item_count) return 0;
    if (out) browser_entry_expand(&bs.items[index].entry, out);
    return 1;
}
