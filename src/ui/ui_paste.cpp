/* ui_paste: the Copy settings dialog (see ui_paste.h). UI thread; one
 * file-static PASTE_DIALOG record. The dialog's widgets are written only by
 * the refresh, which raises `refreshing` meanwhile so the callbacks it
 * provokes do nothing.
 *
 * Sections: state; building; the source and the preselection; plug-in
 * helpers; the rows; refresh; ticks; buttons, auto sync and the view;
 * showing and placing. */
#include "ui_paste.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/app_settings.h"
#include "app/app_state.h"
#include "edit/edit_params.h"
#include "plugin/plugin_host.h"
#include "q_gui.h"
#include "q_log.h"
#include "ui/ui_browser.h"
#include "ui/ui_develop.h"
#include "ui/ui_place.h"
#include "ui/ui_shell.h"
#include "ui/ui_text.h"
#include "velt_plugin/velt_plugin.h"

#define TITLE_BYTES 161   /* titles are cut to 160 bytes */
#define STATUS_BYTES 97   /* messages are cut to 96 bytes */
// The most plug-ins the Advanced list offers; refresh stops adding entries at this number, so
// list_plugins cannot be overrun.
#define LIST_PLUGINS 32
// snprintf cuts a longer name at this size, so a long plug-in or setting name shortens the label
// and cannot overrun it.
#define LABEL_BYTES 160

// ---- state ----

enum ROW_KIND {
    // Zero, so every row of a cleared record counts as unused; show_row hides the box of such a
    // row.
    ROW_NONE,
    ROW_GROUP,
    ROW_ITEM,
    ROW_REGIONS,
    ROW_REGION,
    ROW_PLUGIN_STATE,
    ROW_PACK,
    ROW_VALUE,
    ROW_TEXT,
    ROW_COLOUR,
    // Stands in place of ROW_REGIONS and its ROW_REGION rows when the source has no region.
    ROW_NO_REGIONS,
};

/* One tick row of the Advanced view. */
struct PASTE_ROW {
    int32_t kind;     /* ROW_KIND */
    int32_t index;    /* copy item, region, pack, value, text or colour number */
    // Items, values, texts and colours carry it too: when it is not NULL, show_row indents their
    // label by four spaces to set them under their heading.
    const char *text; /* group or pack name (static data), or NULL */
};

// Index i means the same category here, in category_boxes and in the first entries of the list, so
// the order must stay the same for all three. Index 3, for example, is the colour section
// everywhere.
static const int CATEGORY_BITS[PASTE_CATEGORIES] = {
    EDIT_SECTION_WHITE_BALANCE, EDIT_SECTION_TONE,   EDIT_SECTION_CURVES, EDIT_SECTION_COLOUR, EDIT_SECTION_MIXER,
    EDIT_SECTION_DETAIL,        EDIT_SECTION_OPTICS, EDIT_SECTION_LOCAL,  EDIT_SECTION_CROP,
};

// The whole state of the dialog. All zero means not built, which is what the public functions test
// first.
static struct {
    int built;
    Q_GUI_CTX *ctx;
    APP_STATE *app;
    int window, title, view_combo;
    int category_boxes[PASTE_CATEGORIES];
    int plugins_label;
    int plugin_boxes[PASTE_PLUGIN_BOXES];
    int list;
    int list_plugins[LIST_PLUGINS]; /* host index of list entry 9 + j */
    int list_plugin_count;
    // A fixed set of boxes, reused for whichever list entry is selected; rows[r] says what
    // row_boxes[r] stands for at the moment.
    int row_boxes[PASTE_ROWS];
    PASTE_ROW rows[PASTE_ROWS];
    int row_plugin;                 /* host index the rows stand for, -1 a category */
    int all, none, copy, cancel, auto_sync_box;
    int sync_mode;                  /* 0 copy, 1 sync */
    int advanced;                   /* 0 Simple, 1 Advanced */
    // What is ticked. The checkboxes are only drawn from it, so a change here needs a refresh to
    // show.
    EDIT_COPY_MASK selection;
    // A copy of the edit taken when the dialog is shown. Region rows, "(default)" marks and the
    // split between used and unused plug-ins all come from it.
    EDIT_PARAMS source;
    int refreshing;
} pd;

// Drops the ids without closing the window or removing a widget; until the next build the other
// public functions do nothing or return their "not built" value.
void _ui_paste_forget(void)
{
    memset(&pd, 0, sizeof pd);
}

// ---- building ----

static void on_window_close(int window_id, void *user)
{
    (void)window_id;
    // Closing by the title bar ends like Cancel: the ticks are neither copied nor kept in the
    // settings.
    ui_paste_hide((APP_STATE *)user);
}

// Takes unscaled coordinates and applies the interface scale itself, so callers must not scale
// them. At scale 1.5 a box given y 116 lands at 174. A scale of 0 or less counts as 1.
static int add_box(float x, float y, float w, const char *label, Q_GUI_TOGGLE_CB cb)
{
    const float s = pd.app->ui_scale > 0 ? pd.app->ui_scale : 1.0f;
    return q_gui_add_checkbox(pd.ctx, pd.window, label, x * s, y * s, w * s, 24 * s, 0, cb, pd.app);
}

// Unscaled coordinates, as for add_box. A negative id means the button could not be made and is
// passed on without setting a tooltip.
static int add_button(float x, float y, const char *label, const char *tip)
{
    const float s = pd.app->ui_scale > 0 ? pd.app->ui_scale : 1.0f;
    int id = q_gui_add_button(pd.ctx, pd.window, label, x * s, y * s, 90 * s, 24 * s, 1, ui_paste_on_button, pd.app);
    if (id >= 0 && tip) q_gui_widget_set_tooltip(pd.ctx, id, tip);
    return id;
}

// The window comes first because every other widget is added to it by id. Any widget that cannot
// be made ends the build with -1, and ui_paste_build then clears the record.
static int build_widgets(void)
{
    Q_GUI_CTX *ctx = pd.ctx;
    const float s = pd.app->ui_scale > 0 ? pd.app->ui_scale : 1.0f;
    pd.window =
        ui_shell_popup_window(ctx, "Copy settings", 560 * s, 624 * s, UI_POPUP_CONTENT_H, on_window_close, pd.app);
    if (pd.window < 0) return -1;

    pd.title = q_gui_add_label(ctx, pd.window, "", 8 * s, 8 * s, 544 * s, 24 * s, 0);
    q_gui_label_set_ellipsis_mode(ctx, pd.title, Q_GUI_FIT_MIDDLE); /* a long file name gives way in its middle */
    pd.view_combo = q_gui_add_combobox(ctx, pd.window, 8 * s, 36 * s, 190 * s, 24 * s, ui_paste_on_mode, pd.app);
    // The order of the two items matters: refresh selects item pd.advanced (0 or 1) and
    // ui_paste_on_mode takes index 1 as Advanced.
    if (pd.title < 0 || pd.view_combo < 0 || q_gui_combobox_add_item(ctx, pd.view_combo, "Simple") < 0 ||
        q_gui_combobox_add_item(ctx, pd.view_combo, "Advanced") < 0)
        return -1;
    q_gui_widget_set_tooltip(ctx, pd.view_combo,
                             "Simple takes whole categories and whole plugins; advanced takes single settings, packs "
                             "of them, regions and plugin settings");

    /* the Simple view: categories three to a column, down the columns */
    for (int i = 0; i < PASTE_CATEGORIES; i++) {
        // i / 3 is the column and i % 3 the row. Category 5 is in column 1, row 2, so it goes to x
        // 192, y 116 before scaling.
        pd.category_boxes[i] = add_box(8 + (float)(i / 3) * 184, 68 + (float)(i % 3) * 24, 176,
                                       edit_section_name(CATEGORY_BITS[i]), ui_paste_on_tick);
        if (pd.category_boxes[i] < 0) return -1;
    }
    pd.plugins_label = q_gui_add_label(ctx, pd.window, "Plugins", 8 * s, 140 * s, 544 * s, 24 * s, 0);
    if (pd.plugins_label < 0) return -1;
    for (int k = 0; k < PASTE_PLUGIN_BOXES; k++) {
        // Box k stands for host entry k, with no compaction as in the list. Its label stays empty
        // until refresh knows the plug-in's name.
        pd.plugin_boxes[k] = add_box(8, 164 + (float)k * 24, 544, "", ui_paste_on_tick);
        if (pd.plugin_boxes[k] < 0) return -1;
        q_gui_widget_set_tooltip(ctx, pd.plugin_boxes[k],
                                 "Every setting of this plugin, and whether it is on. For a plugin the frame being "
                                 "copied from does not use, ticked removes it from the frames it is pasted onto");
    }

    /* the Advanced view: the list and the tick rows beside it */
    pd.list = q_gui_add_listbox(ctx, pd.window, 8 * s, 68 * s, 190 * s, 480 * s, 1, ui_paste_on_list, pd.app);
    if (pd.list < 0) return -1;
    for (int r = 0; r < PASTE_ROWS; r++) {
        // These boxes share the area of the Simple view's widgets; refresh shows one set and hides
        // the other.
        pd.row_boxes[r] = add_box(206, 68 + (float)r * 24, 346, "", ui_paste_on_tick);
        if (pd.row_boxes[r] < 0) return -1;
    }

    pd.all = add_button(8, 556, "All", "Every category, and every plugin this frame uses");
    pd.none = add_button(106, 556, "None", "Nothing");
    // Belongs to neither view: show reveals it for a sync and hides it for a copy.
    pd.auto_sync_box = add_box(8, 592, 340, "Auto sync while editing", ui_paste_on_auto_sync);
    pd.copy = add_button(364, 592, "Copy", "Take what is ticked; a paste then writes exactly that");
    pd.cancel = add_button(462, 592, "Cancel", NULL);
    if (pd.all < 0 || pd.none < 0 || pd.auto_sync_box < 0 || pd.copy < 0 || pd.cancel < 0) return -1;
    q_gui_widget_set_tooltip(ctx, pd.auto_sync_box,
                             "While on, every change made in the loupe to a selected frame is applied to the other "
                             "selected frames, what is ticked here, a moment after you stop. Off again when the "
                             "program restarts");
    return 0;
}

// Returns 0, or -1 when the state or its GUI context is missing, on a second call, or when a
// widget cannot be made. After a failed first build the record is all zero, so the dialog still
// counts as not built.
int ui_paste_build(APP_STATE *app)
{
    if (!app || !app->gui) return -1;
    if (pd.built) {
        q_log(LOG_ERR, "ui_paste_build called twice");
        return -1;
    }
    memset(&pd, 0, sizeof pd);
    pd.ctx = app->gui;
    pd.app = app;
    // Zero would be a valid host index, so "no plug-in" has to be set explicitly after the
    // clearing.
    pd.row_plugin = -1;
    edit_params_init(&pd.source);
    if (build_widgets() != 0) {
        memset(&pd, 0, sizeof pd);
        return -1;
    }
    pd.advanced = app->settings.copy_advanced ? 1 : 0;
    // The window stays closed until show has loaded a source and placed it.
    q_gui_close_window(pd.ctx, pd.window);
    // Set last, so a callback arriving while the widgets are being made finds the dialog not built
    // and returns.
    pd.built = 1;
    return 0;
}

// ---- the source and the preselection ----

/* The source's first slot of plug-in id, or NULL when it does not use it. */
static const EDIT_PLUGIN_SLOT *source_slot(const char *id)
{
    // Without this an empty id would match a slot whose id is empty too.
    if (!id || !*id) return NULL;
    // The count is also held to the array's size, so a count that is too large cannot read past
    // the slots.
    for (int i = 0; i < pd.source.plugin_count && i < EDIT_MAX_PLUGINS; i++)
        if (strcmp(pd.source.plugins[i].id, id) == 0) return &pd.source.plugins[i];
    return NULL;
}

// A mask with the lowest count bits set: 5 gives 0x1f, 0 or less gives 0.
static uint32_t low_bits(int count)
{
    if (count <= 0) return 0;
    // Shifting a 32-bit value by 32 is undefined in C++, so a full mask needs its own case.
    if (count >= 32) return 0xffffffffu;
    return (1u << count) - 1u;
}

/* The entry gets state 1 and every value, text and colour of the slot. */
static void take_whole(EDIT_COPY_PLUGIN *e, const EDIT_PLUGIN_SLOT *slot)
{
    // Overwrites earlier partial ticks. A slot with 3 values, 1 text and no colour gives the masks
    // 0x7, 0x1 and 0.
    e->state = 1;
    e->values = low_bits(slot->value_count);
    e->texts = low_bits(slot->text_count);
    e->colors = low_bits(slot->color_count);
}

// Bit r stands for region r of the source; three regions give 0x7.
static uint32_t source_region_bits(void)
{
    return low_bits(pd.source.region_count);
}

static void select_all_slots(void)
{
    for (int i = 0; i < pd.source.plugin_count && i < EDIT_MAX_PLUGINS; i++) {
        EDIT_COPY_PLUGIN *e = edit_copy_mask_plugin_entry(&pd.selection, pd.source.plugins[i].id, 1);
        // The last argument 1 asks for an entry to be made when there is none. NULL means the mask
        // has no room, and that slot is then left unticked.
        if (e) take_whole(e, &pd.source.plugins[i]);
    }
}

// Starts from what the source really uses: the items that differ from their defaults, its regions
// if it has some, and each of its plug-in slots in full. Whatever was ticked before is lost.
static void preselect(void)
{
    edit_copy_mask_clear(&pd.selection);
    for (int i = 0; i < edit_copy_item_count(); i++)
        if (!edit_params_item_is_default(&pd.source, (unsigned)i)) edit_copy_mask_set(&pd.selection, i, 1);
    if (pd.source.region_count > 0) {
        pd.selection.take_regions = 1;
        pd.selection.regions = source_region_bits();
    }
    select_all_slots();
}

/* The file name of a path as the interface shows it, or the words for
 * none. */
static const char *frame_name(const char *path, char *out, size_t size)
{
    // A NULL path gets fixed words and leaves out untouched, so callers must use the returned
    // pointer and not the buffer.
    return path ? ui_text_file_name(path, 100, out, size) : "the frame under the cursor";
}

// Chooses the frame, writes the title, fills pd.source and then ticks the preselection.
// pd.sync_mode must be set before the call, since it decides both the title and the source.
static void load_source(APP_STATE *app)
{
    const char *open_path = ui_develop_path();
    const EDIT_PARAMS *open_edit = ui_develop_edit();
    // Only a copy may take the edit open in the develop view in place of the cursor frame's; a
    // sync starts from the cursor frame.
    const int use_open = !pd.sync_mode && app->view == 1 && ui_develop_is_open() && open_path && open_edit;
    const char *path = use_open ? open_path : ui_browser_cursor_path();

    char title[TITLE_BYTES], name[128];
    if (pd.sync_mode) {
        const size_t count = (size_t)ui_browser_sync_count(app, path, ui_browser_cursor_version());
        // The name gets a smaller buffer here so that the words after it still fit the title: 5 +
        // 90 + 6 bytes, a count of up to 20 digits and 22 bytes more make 143, under the 160
        // available.
        snprintf(title, sizeof title, "Sync %s onto %zu other selected frame%s", frame_name(path, name, 91), count,
                 count == 1 ? "" : "s");
    } else {
        snprintf(title, sizeof title, "Copy from %s", frame_name(path, name, sizeof name));
    }
    q_gui_label_set_text(pd.ctx, pd.title, title);

    // When the cursor frame's edit cannot be read, the source falls back to the initial parameters
    // and not to what an earlier showing left behind.
    if (!ui_browser_read_cursor_edit(&pd.source)) edit_params_init(&pd.source);
    /* the open edit stands for the cursor frame only when it is that very
     * file and version (another folder's file of the same name is not) */
    const char *cursor = ui_browser_cursor_path();
    const int same = cursor && open_path && open_edit && strcmp(cursor, open_path) == 0 &&
                     ui_develop_version() == ui_browser_cursor_version();
    // The open edit takes the place of the one just read. The whole record is copied, so further
    // changes to the open edit do not reach the dialog until it is shown again.
    if (use_open || same) pd.source = *open_edit;
    // Must come last, as it ticks according to pd.source.
    preselect();
}

// ---- plug-in helpers ----

/* The descriptor of host entry k when it has one. */
static const VELT_PLUGIN *descriptor_of(int k, const PLUGIN_HOST_ENTRY **entry)
{
    // entry is filled in even when the result is NULL, so a caller can tell a missing host entry
    // from one without a usable descriptor. A descriptor without an id counts as none, because
    // slots and mask entries are found by id.
    const PLUGIN_HOST_ENTRY *e = plugin_host_entry(k);
    if (entry) *entry = e;
    return e && e->descriptor && e->descriptor->id ? e->descriptor : NULL;
}

/* How far plug-in k is taken: 1 whole, -1 part, 0 not. */
static int plugin_taken(int k)
{
    const VELT_PLUGIN *d = descriptor_of(k, NULL);
    if (!d) return 0;
    const EDIT_PLUGIN_SLOT *slot = source_slot(d->id);
    if (slot) return edit_copy_mask_plugin_state(&pd.selection, slot);
    // Without a slot there is nothing to take in part: the tick means removal, so only the entry's
    // state counts and the answer is 1 or 0.
    const EDIT_COPY_PLUGIN *e = edit_copy_mask_plugin_entry(&pd.selection, d->id, 0);
    return e && e->state ? 1 : 0;
}

// full is tested first, so a category whose part bit is set as well still shows as whole.
static const char *mark_of(int full, int part)
{
    return full ? "[x]" : part ? "[-]" : "[ ]";
}

// ---- the rows ----

static int add_row(int *n, int kind, int index, const char *text)
{
    // A full table leaves n unchanged and returns 0; the callers that get 0 stop there, so surplus
    // rows are dropped from the end.
    if (*n >= PASTE_ROWS) return 0;
    pd.rows[*n] = {kind, index, text};
    (*n)++;
    return 1;
}

/* Rows of a category: groups and items, then the regions of Local
 * corrections. */
static void category_rows(int category)
{
    const int bit = CATEGORY_BITS[category];
    int n = 0;
    const char *previous = NULL;
    for (int i = 0; i < edit_copy_item_count(); i++) {
        if (edit_copy_item_section((unsigned)i) != bit) continue;
        const char *group = edit_copy_item_group((unsigned)i);
        // A heading is added when the group's name changes from the item before. Items grouped A,
        // A, B give heading A, two items, heading B, one item. The items of a group must therefore
        // be adjacent, or the heading appears twice.
        if (group && (!previous || strcmp(group, previous) != 0) && !add_row(&n, ROW_GROUP, 0, group)) return;
        if (!add_row(&n, ROW_ITEM, i, group)) return;
        previous = group;
    }
    if (bit != EDIT_SECTION_LOCAL) return;
    // The single row still lets the user choose to clear the target's regions, which a list of no
    // regions could not offer.
    if (pd.source.region_count <= 0) {
        add_row(&n, ROW_NO_REGIONS, 0, NULL);
        return;
    }
    if (!add_row(&n, ROW_REGIONS, 0, NULL)) return;
    for (int r = 0; r < pd.source.region_count && r < EDIT_MAX_REGIONS; r++)
        if (!add_row(&n, ROW_REGION, r, NULL)) return;
}

/* The number of values, texts and colours a plug-in's rows offer. */
static void plugin_counts(const PLUGIN_HOST_ENTRY *entry, const VELT_PLUGIN *d, int *values, int *texts,
                          int *colours)
{
    *values = d->param_count < 16 ? d->param_count : 16;
    *texts = d->text_count < 3 ? d->text_count : 3;
    *colours = entry->color_count < 6 ? entry->color_count : 6;
    // The upper caps are already applied above; a negative count becomes 0 here. So 20 values give
    // 16 rows, and -1 gives none.
    if (*values < 0) *values = 0;
    if (*texts < 0) *texts = 0;
    if (*colours < 0) *colours = 0;
}

/* Rows of plug-in k: its state, then each pack with its values, texts and
 * colours, then those in no pack. */
static void plugin_rows(int k)
{
    const PLUGIN_HOST_ENTRY *entry;
    const VELT_PLUGIN *d = descriptor_of(k, &entry);
    int n = 0;
    // Comes before the test for a slot, because a plug-in the source does not use still needs its
    // one row, which ticks its removal.
    add_row(&n, ROW_PLUGIN_STATE, 0, NULL);
    if (!d || !source_slot(d->id)) return;
    int values, texts, colours;
    plugin_counts(entry, d, &values, &texts, &colours);
    // Collect what the packs have covered, so that the last three loops list only what is left
    // over.
    unsigned in_pack_v = 0, in_pack_t = 0, in_pack_c = 0;
    for (int p = 0; p < entry->pack_count && entry->packs; p++) {
        // With 4 values and a param_mask of 0x5, the pack lists values 0 and 2, and the loops at
        // the end list 1 and 3. A value named by two packs gets a row under each.
        const VELT_PLUGIN_PACK *pack = &entry->packs[p];
        in_pack_v |= pack->param_mask;
        in_pack_t |= pack->text_mask;
        in_pack_c |= pack->color_mask;
        if (!add_row(&n, ROW_PACK, p, pack->name)) return;
        for (int v = 0; v < values; v++)
            if ((pack->param_mask >> v & 1u) && !add_row(&n, ROW_VALUE, v, pack->name)) return;
        for (int t = 0; t < texts; t++)
            if ((pack->text_mask >> t & 1u) && !add_row(&n, ROW_TEXT, t, pack->name)) return;
        for (int c = 0; c < colours; c++)
            if ((pack->color_mask >> c & 1u) && !add_row(&n, ROW_COLOUR, c, pack->name)) return;
    }
    // The leftovers carry no pack name, so show_row does not indent them.
    for (int v = 0; v < values; v++)
        if (!(in_pack_v >> v & 1u) && !add_row(&n, ROW_VALUE, v, NULL)) return;
    for (int t = 0; t < texts; t++)
        if (!(in_pack_t >> t & 1u) && !add_row(&n, ROW_TEXT, t, NULL)) return;
    for (int c = 0; c < colours; c++)
        if (!(in_pack_c >> c & 1u) && !add_row(&n, ROW_COLOUR, c, NULL)) return;
}

/* The rows of the list's selected entry (none: the first). */
static void build_rows(void)
{
    // Clears the rows of the previous entry first; a shorter list would otherwise leave old rows
    // visible and clickable at its end.
    for (PASTE_ROW &row : pd.rows) row = {ROW_NONE, 0, NULL};
    int entry = q_gui_listbox_get_selected(pd.ctx, pd.list);
    if (entry < 0) entry = 0;
    pd.row_plugin = -1;
    if (entry >= PASTE_CATEGORIES) {
        // Plug-ins follow the categories in the list: with nine categories, entry 11 is j = 2 and
        // stands for host entry list_plugins[2].
        const int j = entry - PASTE_CATEGORIES;
        const int k = j < pd.list_plugin_count ? pd.list_plugins[j] : -1;
        if (k >= 0 && descriptor_of(k, NULL)) {
            pd.row_plugin = k;
            plugin_rows(k);
            return;
        }
        // A plug-in that can no longer be found gives way to the first category.
        entry = 0;
    }
    category_rows(entry);
}

/* The bits of a group's items within the category's section. */
static void group_state(int bit, const char *group, int *all, int *any)
{
    *all = 1;
    *any = 0;
    // One unticked item clears all and one ticked item sets any, so "some" is any without all.
    // Section and name must both match, so a group of the same name in another category is not
    // mixed in.
    for (int i = 0; i < edit_copy_item_count(); i++) {
        const char *g = edit_copy_item_group((unsigned)i);
        if (edit_copy_item_section((unsigned)i) != bit || !g || strcmp(g, group) != 0) continue;
        if (edit_copy_mask_get(&pd.selection, i))
            *any = 1;
        else
            *all = 0;
    }
}

static void set_group(int bit, const char *group, int on)
{
    for (int i = 0; i < edit_copy_item_count(); i++) {
        const char *g = edit_copy_item_group((unsigned)i);
        if (edit_copy_item_section((unsigned)i) == bit && g && strcmp(g, group) == 0)
            edit_copy_mask_set(&pd.selection, i, on);
    }
}

/* The pack's bits within the source slot's counts. */
static void pack_bits(const VELT_PLUGIN_PACK *pack, const EDIT_PLUGIN_SLOT *slot, uint32_t *v, uint32_t *t,
                      uint32_t *c)
{
    *v = pack->param_mask & low_bits(slot->value_count);
    *t = pack->text_mask & low_bits(slot->text_count);
    *c = pack->color_mask & low_bits(slot->color_count);
}

/* A pack's state: 1 whole (also when none of its bits is within the
 * counts), -1 part, 0 none. */
static int pack_state(const VELT_PLUGIN_PACK *pack, const EDIT_PLUGIN_SLOT *slot, const EDIT_COPY_PLUGIN *e)
{
    // Bits beyond the slot's counts are ignored: a param_mask of 0xc on a slot with 3 values
    // leaves 0x4 to compare. A NULL entry counts as nothing ticked.
    uint32_t v, t, c;
    pack_bits(pack, slot, &v, &t, &c);
    const uint32_t ev = e ? e->values : 0, et = e ? e->texts : 0, ec = e ? e->colors : 0;
    // Asked first, so that a pack with no bit within the counts is whole and not empty.
    if ((ev & v) == v && (et & t) == t && (ec & c) == c) return 1;
    return (ev & v) || (et & t) || (ec & c) ? -1 : 0;
}

static const char *region_kind_name(int kind)
{
    // The position is the region's kind number, so the order must not change; other numbers get
    // the plain word "Region".
    static const char *const NAMES[6] = {"Graduated", "Radial", "Brush", "Subject", "Sky", "Background"};
    return kind >= 0 && kind < 6 ? NAMES[kind] : "Region";
}

/* Writes row r's box: label, tick and whether it takes clicks. */
static void show_row(int r, int category_bit)
{
    const PASTE_ROW *row = &pd.rows[r];
    const int box = pd.row_boxes[r];
    char label[LABEL_BYTES] = "";
    int tick = 0, enabled = 1;
    const uint32_t all_regions = source_region_bits();
    const PLUGIN_HOST_ENTRY *entry = NULL;
    // Rows of a category leave row_plugin at -1, so d, slot and e are all NULL for them.
    const VELT_PLUGIN *d = pd.row_plugin >= 0 ? descriptor_of(pd.row_plugin, &entry) : NULL;
    const EDIT_PLUGIN_SLOT *slot = d ? source_slot(d->id) : NULL;
    // The last argument 0 only looks the entry up; drawing must not add entries to the mask.
    const EDIT_COPY_PLUGIN *e = d ? edit_copy_mask_plugin_entry(&pd.selection, d->id, 0) : NULL;
    switch (row->kind) {
    case ROW_GROUP: {
        int all, any;
        group_state(category_bit, row->text, &all, &any);
        snprintf(label, sizeof label, "%s%s", row->text, any && !all ? " (some)" : "");
        tick = all;
        break;
    }
    case ROW_ITEM:
        snprintf(label, sizeof label, "%s%s%s", row->text ? "    " : "", edit_copy_item_label((unsigned)row->index),
                 edit_params_item_is_default(&pd.source, (unsigned)row->index) ? " (default)" : "");
        tick = edit_copy_mask_get(&pd.selection, row->index);
        break;
    case ROW_REGIONS: {
        // Bits of regions the source lacks are masked off. With three regions and bits 0x5 ticked,
        // held is 0x5 against 0x7, so the row reads "Regions (some)" and stays unticked.
        const uint32_t held = pd.selection.take_regions ? pd.selection.regions & all_regions : 0;
        snprintf(label, sizeof label, "Regions%s", held && held != all_regions ? " (some)" : "");
        tick = pd.selection.take_regions && held == all_regions;
        break;
    }
    case ROW_REGION:
        snprintf(label, sizeof label, "    %s %d", region_kind_name(pd.source.regions[row->index].kind),
                 row->index + 1);
        tick = pd.selection.take_regions && (pd.selection.regions >> row->index & 1u);
        break;
    case ROW_NO_REGIONS:
        snprintf(label, sizeof label, "No regions (clears the target's)");
        // Ticked with no region bit set, take_regions means that the target's regions are cleared.
        tick = pd.selection.take_regions != 0;
        break;
    case ROW_PLUGIN_STATE:
        snprintf(label, sizeof label, "%s", slot ? "On or off" : "Remove it from the target");
        tick = e && e->state;
        break;
    case ROW_PACK:
        if (slot && entry->packs && row->index < entry->pack_count) {
            const int state = pack_state(&entry->packs[row->index], slot, e);
            snprintf(label, sizeof label, "%s%s", row->text, state < 0 ? " (some)" : "");
            // A pack taken in part stays unticked and is told apart by " (some)" in its label.
            tick = state == 1;
        }
        break;
    case ROW_VALUE:
    case ROW_TEXT:
    case ROW_COLOUR: {
        // Single settings can only be taken from a slot of the source, so without one the box
        // takes no clicks.
        enabled = slot != NULL;
        const char *name = NULL;
        uint32_t bits = 0;
        if (d && row->kind == ROW_VALUE && d->params && row->index < d->param_count) {
            name = d->params[row->index].name;
            bits = e ? e->values : 0;
        } else if (d && row->kind == ROW_TEXT && d->texts && row->index < d->text_count) {
            name = d->texts[row->index].name;
            bits = e ? e->texts : 0;
        } else if (d && row->kind == ROW_COLOUR && entry->colors && row->index < entry->color_count) {
            name = entry->colors[row->index].name;
            bits = e ? e->colors : 0;
        }
        if (name) {
            snprintf(label, sizeof label, "%s%s", row->text ? "    " : "", name);
            tick = (bits >> row->index & 1u) != 0;
        }
        break;
    }
    default: break;
    }
    // Written for unused rows too, which empties the label and tick left from the entry shown
    // before.
    q_gui_checkbox_set_label(pd.ctx, box, label);
    q_gui_checkbox_set_checked(pd.ctx, box, tick);
    q_gui_widget_set_enabled(pd.ctx, box, enabled);
    q_gui_widget_set_visible(pd.ctx, box, row->kind != ROW_NONE && pd.advanced);
}

// ---- refresh ----

static void refresh(void)
{
    // Redraws everything from pd.selection, pd.source and pd.advanced; the callbacks change those
    // and then call this, and do not write the boxes themselves.
    if (!pd.built) return;
    Q_GUI_CTX *ctx = pd.ctx;
    pd.refreshing = 1;
    q_gui_combobox_set_selected(ctx, pd.view_combo, pd.advanced);
    int part = 0;
    // A bit in full means the whole category is ticked, a bit in part that some of it is.
    const int full = edit_copy_mask_sections(&pd.selection, &pd.source, &part);
    const int simple = !pd.advanced;
    char label[LABEL_BYTES];
    for (int i = 0; i < PASTE_CATEGORIES; i++) {
        const int bit = CATEGORY_BITS[i];
        snprintf(label, sizeof label, "%s%s", edit_section_name(bit), (part & bit) && !(full & bit) ? " (some)" : "");
        q_gui_checkbox_set_label(ctx, pd.category_boxes[i], label);
        q_gui_checkbox_set_checked(ctx, pd.category_boxes[i], (full & bit) != 0);
        q_gui_widget_set_visible(ctx, pd.category_boxes[i], simple);
    }
    q_gui_widget_set_visible(ctx, pd.plugins_label, simple);
    for (int k = 0; k < PASTE_PLUGIN_BOXES; k++) {
        const PLUGIN_HOST_ENTRY *entry;
        const VELT_PLUGIN *d = descriptor_of(k, &entry);
        const int box = pd.plugin_boxes[k];
        // The host has no entry k, so the box has nothing to stand for.
        if (!entry) {
            q_gui_widget_set_visible(ctx, box, 0);
            continue;
        }
        q_gui_widget_set_visible(ctx, box, entry->usable && d && simple);
        if (!d) continue;
        const int taken = plugin_taken(k);
        if (source_slot(d->id))
            snprintf(label, sizeof label, "%s%s", d->name, taken < 0 ? " (some)" : "");
        else
            snprintf(label, sizeof label, "%s (removes it)", d->name);
        q_gui_checkbox_set_label(ctx, box, label);
        // A plug-in taken in part (-1) shows unticked with " (some)", like the categories.
        q_gui_checkbox_set_checked(ctx, box, taken == 1);
    }

    /* the list, keeping its selected entry */
    int selected = q_gui_listbox_get_selected(ctx, pd.list);
    // Clearing the list may lose its selection, which is why it was read beforehand and is set
    // again below.
    q_gui_listbox_clear(ctx, pd.list);
    for (int i = 0; i < PASTE_CATEGORIES; i++) {
        const int bit = CATEGORY_BITS[i];
        snprintf(label, sizeof label, "%s %s", mark_of(full & bit, part & bit), edit_section_name(bit));
        q_gui_listbox_add_item(ctx, pd.list, label);
    }
    // Unusable plug-ins are skipped, so list positions and host indices differ: if host entry 0 is
    // unusable and 1 is usable, list_plugins[0] is 1.
    pd.list_plugin_count = 0;
    for (int k = 0; k < plugin_host_count() && pd.list_plugin_count < LIST_PLUGINS; k++) {
        const PLUGIN_HOST_ENTRY *entry;
        const VELT_PLUGIN *d = descriptor_of(k, &entry);
        if (!entry || !entry->usable || !d) continue;
        const int taken = plugin_taken(k);
        snprintf(label, sizeof label, "%s %s%s", mark_of(taken == 1, taken < 0), d->name,
                 source_slot(d->id) ? "" : " (not used: removes)");
        q_gui_listbox_add_item(ctx, pd.list, label);
        pd.list_plugins[pd.list_plugin_count++] = k;
    }
    // Nothing selected yet, or the list has become shorter: go to the first category.
    if (selected < 0 || selected >= q_gui_listbox_get_count(ctx, pd.list)) selected = 0;
    q_gui_listbox_set_selected(ctx, pd.list, selected, 1);
    q_gui_widget_set_visible(ctx, pd.list, pd.advanced);

    // Must follow the selection above, because the rows are built for the entry the list reports
    // as selected.
    build_rows();
    // For a plug-in entry the category is only a filler; show_row uses it for group headings
    // alone, and plug-in rows have none.
    const int category = selected < PASTE_CATEGORIES ? selected : 0;
    for (int r = 0; r < PASTE_ROWS; r++) show_row(r, CATEGORY_BITS[category]);
    pd.refreshing = 0;
    q_gui_mark_dirty(ctx);
}

// ---- ticks ----

static void set_section(int bit, int on)
{
    for (int i = 0; i < edit_copy_item_count(); i++)
        if (edit_copy_item_section((unsigned)i) == bit) edit_copy_mask_set(&pd.selection, i, on);
    // The regions belong to the local corrections but are not copy items, so they are switched
    // separately.
    if (bit != EDIT_SECTION_LOCAL) return;
    pd.selection.take_regions = on;
    // Switched on for a source without regions, this gives take_regions with no bits, the same
    // state as the ticked "No regions" row.
    pd.selection.regions = on ? source_region_bits() : 0;
}

static void tick_category(int i)
{
    const int bit = CATEGORY_BITS[i];
    const int full = edit_copy_mask_sections(&pd.selection, &pd.source, NULL);
    // A category ticked in part becomes whole; only a whole one is cleared.
    set_section(bit, !(full & bit));
}

static void tick_plugin(int k)
{
    const VELT_PLUGIN *d = descriptor_of(k, NULL);
    if (!d) return;
    pd.selection.plugins_replace = 0;
    const EDIT_PLUGIN_SLOT *slot = source_slot(d->id);
    if (!slot) {
        EDIT_COPY_PLUGIN *e = edit_copy_mask_plugin_entry(&pd.selection, d->id, 1);
        if (!e) return;
        // For a plug-in the source does not use, the tick toggles its removal; there are no
        // settings to take, so the three masks stay 0.
        e->state = !e->state;
        e->values = e->texts = e->colors = 0;
        return;
    }
    if (edit_copy_mask_plugin_state(&pd.selection, slot) == 1) {
        EDIT_COPY_PLUGIN *e = edit_copy_mask_plugin_entry(&pd.selection, d->id, 0);
        // The entry stays in the mask with everything at 0, which reads the same as a plug-in that
        // was not ticked.
        if (e) e->state = e->values = e->texts = e->colors = 0;
        return;
    }
    EDIT_COPY_PLUGIN *e = edit_copy_mask_plugin_entry(&pd.selection, d->id, 1);
    // Reached for none and for part alike, so a click on "(some)" completes the plug-in.
    if (e) take_whole(e, slot);
}

static void tick_plugin_row(const PASTE_ROW *row)
{
    const PLUGIN_HOST_ENTRY *entry;
    const VELT_PLUGIN *d = descriptor_of(pd.row_plugin, &entry);
    if (!d) return;
    const EDIT_PLUGIN_SLOT *slot = source_slot(d->id);
    // Without a slot only the removal row has a meaning.
    if (!slot && row->kind != ROW_PLUGIN_STATE) return;
    EDIT_COPY_PLUGIN *e = edit_copy_mask_plugin_entry(&pd.selection, d->id, 1);
    if (!e) return; /* past the mask's twelve entries */
    pd.selection.plugins_replace = 0;
    // Used by the value, text and colour rows; plugin_counts keeps their index below 16, well
    // within the shift's range.
    const uint32_t bit = 1u << row->index;
    switch (row->kind) {
    case ROW_PLUGIN_STATE: e->state = !e->state; break;
    case ROW_PACK: {
        if (!entry->packs || row->index >= entry->pack_count) break;
        const VELT_PLUGIN_PACK *pack = &entry->packs[row->index];
        if (pack_state(pack, slot, e) == 1) {
            // The bits are held per setting and not per pack, so clearing one here also changes
            // any other pack that shares it.
            e->values &= ~pack->param_mask;
            e->texts &= ~pack->text_mask;
            e->colors &= ~pack->color_mask;
        } else {
            uint32_t v, t, c;
            pack_bits(pack, slot, &v, &t, &c);
            // Adds what is missing and keeps the rest: with values 0x3 and pack bits 0x6 the
            // result is 0x7. The next click finds the pack whole and leaves 0x1, the value outside
            // the pack.
            e->values |= v;
            e->texts |= t;
            e->colors |= c;
        }
        break;
    }
    case ROW_VALUE: e->values ^= bit; break;
    case ROW_TEXT: e->texts ^= bit; break;
    case ROW_COLOUR: e->colors ^= bit; break;
    default: break;
    }
}

static void tick_row(int r)
{
    const PASTE_ROW *row = &pd.rows[r];
    const int selected = q_gui_listbox_get_selected(pd.ctx, pd.list);
    // Matters only to the group rows; for a plug-in entry it falls back to the first category and
    // is not used.
    const int bit = CATEGORY_BITS[selected >= 0 && selected < PASTE_CATEGORIES ? selected : 0];
    EDIT_COPY_MASK *m = &pd.selection;
    const uint32_t all_regions = source_region_bits();
    switch (row->kind) {
    case ROW_GROUP: {
        int all, any;
        group_state(bit, row->text, &all, &any);
        // A group ticked in part becomes whole; only a whole one is cleared.
        set_group(bit, row->text, !all);
        break;
    }
    case ROW_ITEM: edit_copy_mask_set(m, row->index, !edit_copy_mask_get(m, row->index)); break;
    case ROW_REGIONS:
        // Whole becomes none, and part or none becomes whole. The bits are masked so that only the
        // source's regions count.
        if (m->take_regions && (m->regions & all_regions) == all_regions) {
            m->regions = 0;
            m->take_regions = 0;
        } else {
            m->take_regions = 1;
            m->regions = all_regions;
        }
        break;
    case ROW_REGION:
        m->regions ^= 1u << row->index;
        // Unticking the last region drops take_regions as well. Left at 1 with no bits, it would
        // turn "take no region" into "clear the target's regions".
        m->take_regions = m->regions != 0;
        break;
    case ROW_NO_REGIONS:
        m->take_regions = !m->take_regions;
        // No bits, since there is no region to take; the tick alone says that the target's are to
        // be cleared.
        m->regions = 0;
        break;
    case ROW_PLUGIN_STATE:
    case ROW_PACK:
    case ROW_VALUE:
    case ROW_TEXT:
    case ROW_COLOUR: tick_plugin_row(row); break;
    default: break;
    }
}

void ui_paste_on_tick(int widget_id, int checked, void *user)
{
    (void)checked; /* the box's own new state is not consulted */
    (void)user;
    // refresh sets the boxes' ticks itself; without this test such a change would be taken for a
    // click and flip the selection.
    if (!pd.built || pd.refreshing) return;
    for (int i = 0; i < PASTE_CATEGORIES; i++)
        if (pd.category_boxes[i] == widget_id) tick_category(i);
    for (int k = 0; k < PASTE_PLUGIN_BOXES; k++)
        if (pd.plugin_boxes[k] == widget_id) tick_plugin(k);
    for (int r = 0; r < PASTE_ROWS; r++)
        if (pd.row_boxes[r] == widget_id) tick_row(r);
    // The next state is worked out from the selection, so the box's own toggle may be wrong;
    // drawing it again corrects it, along with the headings, categories and list marks that depend
    // on it.
    refresh();
}

void ui_paste_on_list(int widget_id, int index, int selected, void *user)
{
    (void)widget_id;
    (void)index;
    (void)selected;
    (void)user;
    // refresh also sets the list's selection, and without this test that could call it again from
    // within itself.
    if (!pd.built || pd.refreshing) return;
    refresh();
}

// ---- buttons, auto sync and the view ----

static void keep_mask(APP_STATE *app)
{
    // Called when the user commits: a copy that worked, a sync, or auto sync being switched on.
    // The dialog does not read this mask back; each showing starts from the preselection.
    app->settings.copy_mask = pd.selection;
    app->settings.copy_mask_present = 1;
    app_settings_save(&app->settings);
}

static void select_all(void)
{
    edit_copy_mask_clear(&pd.selection);
    // Takes items at their default too, unlike the preselection, so a paste can also bring a
    // setting back to its default.
    for (int i = 0; i < edit_copy_item_count(); i++) edit_copy_mask_set(&pd.selection, i, 1);
    // Set even when the source has no region, which then clears the target's.
    pd.selection.take_regions = 1;
    pd.selection.regions = source_region_bits();
    pd.selection.plugins_replace = 0;
    // Only the plug-ins the source uses get an entry; this ticks no removal.
    select_all_slots();
}

static void copy(APP_STATE *app)
{
    char text[STATUS_BYTES];
    // With nothing ticked the dialog stays open, so the user can tick something and try again.
    const int n = edit_copy_mask_count(&pd.selection);
    if (n == 0) {
        app_state_set_status(app, "nothing was ticked, so nothing was copied");
        return;
    }
    // Comes before the mask is kept and the dialog closed, so a failure leaves the settings, the
    // ticks and the window as they were.
    if (!ui_browser_copy_settings_mask(app, &pd.selection)) {
        app_state_set_status(app, "there is no frame here to copy from");
        return;
    }
    keep_mask(app);
    ui_paste_hide(app);
    int part = 0;
    const int full = edit_copy_mask_sections(&pd.selection, &pd.source, &part);
    int c = 0;
    // Counts the sections taken whole or in part, each once, by testing the ten bits from 1 to
    // 512. With full 0x3 and part 0x8 the count is 3.
    for (int bit = 1; bit <= 512; bit <<= 1) c += ((full | part) & bit) != 0;
    snprintf(text, sizeof text, "%d setting%s from %d categor%s copied, ready to paste", n, n == 1 ? "" : "s", c,
             c == 1 ? "y" : "ies");
    app_state_set_status(app, text);
    q_log(LOG_NOTICE, "selective copy took %d setting(s)", n);
}

static void sync(APP_STATE *app)
{
    char text[STATUS_BYTES];
    const int n = edit_copy_mask_count(&pd.selection);
    if (n == 0) {
        app_state_set_status(app, "nothing was ticked, so nothing was synced");
        return;
    }
    keep_mask(app);
    // The edit is the one captured when the dialog was shown, while the cursor's path and version
    // are read now. The result is the number of frames written in the message.
    const int f = ui_browser_sync(app, &pd.source, ui_browser_cursor_path(), ui_browser_cursor_version(),
                                  &pd.selection);
    ui_paste_hide(app);
    snprintf(text, sizeof text, "%d setting%s synced onto %d frame%s%s", n, n == 1 ? "" : "s", f, f == 1 ? "" : "s",
             app->auto_sync ? "; auto sync is on" : "");
    app_state_set_status(app, text);
}

void ui_paste_on_button(int widget_id, void *user)
{
    APP_STATE *app = (APP_STATE *)user;
    if (!pd.built || !app) return;
    // All and None only change the ticks and leave the dialog open; nothing is stored until Copy
    // or Sync.
    if (widget_id == pd.all) {
        select_all();
        refresh();
    } else if (widget_id == pd.none) {
        edit_copy_mask_clear(&pd.selection);
        refresh();
    } else if (widget_id == pd.cancel) {
        ui_paste_hide(app);
    } else if (widget_id == pd.copy) {
        // One button serves both purposes; show sets its label to match the mode.
        if (pd.sync_mode)
            sync(app);
        else
            copy(app);
    }
    q_gui_mark_dirty(pd.ctx);
}

void ui_paste_on_auto_sync(int widget_id, int checked, void *user)
{
    (void)widget_id;
    APP_STATE *app = (APP_STATE *)user;
    if (!pd.built || pd.refreshing || !app) return;
    // Held in the application state and not in the settings, so it is not saved with them. Cancel
    // does not undo it.
    app->auto_sync = checked ? 1 : 0;
    if (app->auto_sync) {
        // Stores the ticks as they are at this moment. Ticks changed later do not reach the
        // settings until the next Sync or Copy, or until this box is switched on again.
        keep_mask(app);
        app_state_set_status(app, "auto sync on: changes to a selected frame go to the others");
    } else {
        app_state_set_status(app, "auto sync off");
    }
    q_gui_mark_dirty(pd.ctx);
}

// Changes only what is displayed; the selection is kept, so single settings ticked in Advanced
// show as "(some)" in Simple.
void ui_paste_set_advanced(APP_STATE *app, int advanced)
{
    if (!pd.built || !app) return;
    pd.advanced = advanced ? 1 : 0;
    // Saves only on a real change, so choosing the current view again writes nothing.
    if (app->settings.copy_advanced != pd.advanced) {
        app->settings.copy_advanced = pd.advanced;
        app_settings_save(&app->settings);
    }
    refresh();
}

void ui_paste_on_mode(int widget_id, int index, void *user)
{
    (void)widget_id;
    // refresh selects the combo's item itself, and that must not come back here as a choice of the
    // user.
    if (!pd.built || pd.refreshing) return;
    ui_paste_set_advanced((APP_STATE *)user, index == 1);
}

// ---- showing and placing ----

static void show(APP_STATE *app, int sync_mode)
{
    if (!pd.built || !app) return;
    // Set before load_source, which reads it to choose the source and word the title.
    pd.sync_mode = sync_mode;
    q_gui_button_set_label(pd.ctx, pd.copy, sync_mode ? "Sync" : "Copy");
    // Setting the tick could call ui_paste_on_auto_sync, which would save the mask and post a
    // message although nobody clicked.
    pd.refreshing = 1;
    q_gui_widget_set_visible(pd.ctx, pd.auto_sync_box, sync_mode);
    if (sync_mode) q_gui_checkbox_set_checked(pd.ctx, pd.auto_sync_box, app->auto_sync != 0);
    pd.refreshing = 0;
    // The order counts: the source and its ticks first, then the drawing that uses them, then
    // placing the window before it opens, so that it does not appear in its old place.
    load_source(app);
    refresh();
    ui_paste_centre(app);
    q_gui_open_window(pd.ctx, pd.window);
    q_gui_focus_window(pd.ctx, pd.window);
    q_gui_mark_dirty(pd.ctx);
}

void ui_paste_show_copy(APP_STATE *app)
{
    show(app, 0);
}

void ui_paste_show_sync(APP_STATE *app)
{
    show(app, 1);
}

// Only closes the window. The selection and the source stay readable until the next showing
// replaces them.
void ui_paste_hide(APP_STATE *app)
{
    if (!pd.built || !app) return;
    q_gui_close_window(pd.ctx, pd.window);
    q_gui_mark_dirty(pd.ctx);
}

int ui_paste_is_open(APP_STATE *app)
{
    return pd.built && app && q_gui_window_is_open(pd.ctx, pd.window) ? 1 : 0;
}

void ui_paste_centre(APP_STATE *app)
{
    if (!pd.built || !app) return;
    ui_place_centre(app, pd.window);
}

// A pointer to the live selection, not a copy. Changes made through it take effect on Copy or Sync
// but are not drawn until the next refresh.
EDIT_COPY_MASK *ui_paste_selection(void)
{
    return pd.built ? &pd.selection : NULL;
}

// Points into the dialog's own record; the contents are replaced whenever the dialog is shown.
const EDIT_PARAMS *ui_paste_source(void)
{
    return pd.built ? &pd.source : NULL;
}

int ui_paste_is_advanced(void)
{
    return pd.built ? pd.advanced : 0;
}

// Before the build this and the other id functions return -1, since only negative ids mean "no
// widget" here.
int ui_paste_window(void)
{
    return pd.built ? pd.window : -1;
}

int ui_paste_title_label(void)
{
    return pd.built ? pd.title : -1;
}

int ui_paste_view_combo(void)
{
    return pd.built ? pd.view_combo : -1;
}

int ui_paste_list(void)
{
    return pd.built ? pd.list : -1;
}

// i counts as in CATEGORY_BITS; an index out of range gives -1, as it does for the plug-in and row
// boxes.
int ui_paste_category_box(int i)
{
    return pd.built && i >= 0 && i < PASTE_CATEGORIES ? pd.category_boxes[i] : -1;
}

int ui_paste_plugin_box(int k)
{
    return pd.built && k >= 0 && k < PASTE_PLUGIN_BOXES ? pd.plugin_boxes[k] : -1;
}

// Which setting the box stands for depends on the list's selected entry, so r is a position and
// not a fixed setting.
int ui_paste_row_box(int r)
{
    return pd.built && r >= 0 && r < PASTE_ROWS ? pd.row_boxes[r] : -1;
}

// The names are compared exactly, in lower case. "auto" gives the auto sync checkbox, and an
// unknown or NULL name gives -1.
int ui_paste_button(const char *which)
{
    if (!pd.built || !which) return -1;
    if (strcmp(which, "all") == 0) return pd.all;
    if (strcmp(which, "none") == 0) return pd.none;
    if (strcmp(which, "copy") == 0) return pd.copy;
    if (strcmp(which, "cancel") == 0) return pd.cancel;
    if (strcmp(which, "auto") == 0) return pd.auto_sync_box;
    return -1;
}
