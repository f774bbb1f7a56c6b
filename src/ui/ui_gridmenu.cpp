/* ui_gridmenu: the grid menu (see ui_gridmenu.h). Owns the pop-up menu and
 * the entry index of every command, submenu and tickable item; the three
 * forms differ only in what is visible. Every entry calls an operation of
 * another screen: marks, collections and stacks of the browser, the cull
 * window, the dialogs. Never keeps a photograph or a path between
 * openings. UI thread only. */
#include "ui/ui_gridmenu.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <vector>

#include "app/app_state.h"
#include "catalog/catalog.h"
#include "platform/platform.h"
#include "q_gui.h"
#include "q_gui_popup.h"
#include "q_log.h"
#include "q_spawn.h"
#include "ui/ui_browser.h"
#include "ui/ui_compare.h"
#include "ui/ui_confirm.h"
#include "ui/ui_cull.h"
#include "ui/ui_develop.h"
#include "ui/ui_export.h"
#include "ui/ui_paste.h"
#include "ui/ui_stack.h"
#include "ui/ui_text.h"
#include "ui/ui_timelapse.h"

// Commands are numbered 0 to 25, and the same number indexes the label table, gm.command and the
// switch in ui_gridmenu_run. The ids from 100 up belong to marks, captions and sorting, so the
// count must stay at 100 or below.
#define COMMANDS 26
// Also fixes the ids 160 to 170 of the Group items. on_gridmenu_pick writes that range out as
// literals, so a new key needs a change there too.
#define GROUP_KEYS 11

enum { FORM_GRID = 0, FORM_LOUPE = 1, FORM_EMPTY = 2 };

struct COMMAND {
    const char *label;
    const char *hint;
};

// The position of a row is its command id, so a row put in the middle would shift every later id
// away from its case in ui_gridmenu_run and its place in fill. Order here has no effect on the
// menu, which takes its order from fill.
static const COMMAND commands[COMMANDS] = {
    {"Open in the loupe", "Develop the frame under the pointer"},
    {"Compare...", "Show the two to four selected frames side by side, zoomed and panned together"},
    {"Export...", "Open the export dialog, which acts on what is chosen"},
    {"Copy settings", "Take the adjustments of the frame under the pointer"},
    {"Copy some settings...", "Choose which groups of adjustments to write, and onto which frames"},
    {"Paste settings", "Write the copied adjustments onto every chosen frame"},
    {"Sync settings...", "Make the other selected frames like the one under the pointer, the parts ticked in the dialog"},
    {"Apply this info...", "Write this photograph's artist, copyright, place and keywords onto the others"},
    {"Shift capture time...", "Move the capture time of every chosen frame by hours and minutes, for a wrong clock"},
    {"Write XMP files", "Write the XMP file other programs read beside every chosen frame, now"},
    {"Make a virtual copy", "A second edit of this photograph, shown as a frame of its own; the file is not copied"},
    {"Add to collection...", "Put the chosen frames in a collection, from any folders; asks its name, a new one is made"},
    {"Remove from collection", "Take the chosen frames out of the collection the grid is showing; the files stay"},
    {"Save filter as smart collection...",
     "Keep the filter bar as a smart collection: every frame of every folder it finds, now and later"},
    {"Delete this collection...", "Remove the collection the grid is showing, after asking; its frames are not touched"},
    {"Stack", "Stack the selected frames under the one under the pointer, folded in the grid (Ctrl+G)"},
    {"Unstack", "Take the chosen frames out of their stacks; a stack's top frame takes the whole stack apart"},
    {"Edit in external editor", "Export this frame as a TIFF beside it and open that in the editor set in Settings"},
    {"Merge to HDR", "Merge the selected frames of a bracket into one photograph, written as a TIFF beside them"},
    {"Back up...", "Copy the chosen photographs with their edits to another folder, each copy checked"},
    {"Move to...", "Move the chosen photographs with their edits to another folder; ratings and labels follow"},
    {"Find bursts...",
     "Look through every photograph the grid shows for bursts, the same picture taken twice and soft frames"},
    {"Delete...", "Remove every chosen frame from the disk, after asking; a copy loses only its edit"},
    {"Open containing folder", "Show the folder this photograph is in, in the desktop's file manager"},
    {"Timelapse...", "A video of the selected frames: runs taken close together played as a timelapse, the others held"},
    {"Image stack...",
     "Stack the selected frames into one photograph, aligned and averaged, a TIFF beside them (Ctrl+Shift+K)"},
};

// The position is the value kept in grid_group: "Flag" is 3, so its item gets id 163 and is ticked
// while grid_group is 3.
static const char *const group_keys[GROUP_KEYS] = {"None", "Rating", "Label",    "Flag",         "Camera", "Lens",
                                                   "ISO",  "Aperture", "Shutter", "Focal length", "Folder"};

/* The ten group submenus, in the root's order. */
enum { SUB_RATING, SUB_LABEL, SUB_FLAG, SUB_SETTINGS, SUB_METADATA, SUB_ORGANISE, SUB_EXPORT, SUB_FILES,
       // Captions and Sort must stay last. ui_gridmenu_update compares with SUB_CAPTIONS to tell
       // the submenus that act on frames from the two that set up the grid's look.
       SUB_CAPTIONS, SUB_SORT, SUBMENUS };
// In the order of the enum above. The lookups by label compare against these strings, so each must
// stay distinct.
static const char *const sub_labels[SUBMENUS] = {"Rating",   "Label",    "Flag",   "Settings", "Metadata",
                                                 "Organise", "Export",   "Files",  "Captions", "Sort"};
static const char *const sub_hints[SUBMENUS] = {
    "Stars, as the number keys set them",
    "A colour label",
    "Picked, rejected, or neither",
    "Carry adjustments from one frame to others",
    "Artist, capture time, XMP files",
    "Virtual copies, stacks, collections, culling",
    "Write pictures out, or hand one to another program",
    "Show, back up, move or delete the files",
    "What the line under each thumbnail says: the file name or when it was taken",
    "The order of the grid: by name or date, grouped first or not, either way round",
};

// The int members named after menu parts hold entry indices into popup->entries, not the ids
// handed to on_gridmenu_pick. There is one record for the program, zeroed as a whole by build and
// free.
static struct {
    // Set only once the whole tree exists; update and the three open functions do nothing before
    // that.
    int built;
    APP_STATE *app;
    Q_GUI_POPUP *popup;
    int command[COMMANDS];
    int sub[SUBMENUS];
    // In each pair the position is the setting's value: caption[1] is ticked when grid_caption is
    // 1, direction[0] when grid_descending is 0.
    int caption[2], order[2], direction[2], group_sub, group[GROUP_KEYS];
    // Separators of the root level only, kept so that the empty form can hide them. fill makes
    // four.
    int separators[16];
    int separator_count;
    // One of the FORM_ values. The open functions set it before ui_gridmenu_update, which reads it
    // to decide what shows.
    int form;
} gm;

// ---- building ----

static int add_command(int parent, int id)
{
    // The command number doubles as the popup's item id, so a pick comes back as the number
    // ui_gridmenu_run switches on.
    gm.command[id] = q_gui_popup_add_item(gm.popup, parent, commands[id].label, id, commands[id].hint);
    return gm.command[id];
}

// Returns the new entry's index, or a negative number on failure, for NEED to test.
static int add_separator(int parent)
{
    const int e = q_gui_popup_add_separator(gm.popup, parent);
    // Parent 0 is the root. Separators inside a submenu are not recorded, since hiding the
    // submenu's own entry already puts them out of reach.
    if (e >= 0 && parent == 0 && gm.separator_count < 16) gm.separators[gm.separator_count++] = e;
    return e;
}

// Builds every entry of all three forms once; later openings only change visibility, ticks and
// enabling. Returns 0 at a failure without undoing anything, and ui_gridmenu_build then frees the
// popup with whatever was added.
static int fill(void)
{
    int ok = 1;
// Because && stops early, a call written inside NEED is no longer made after the first failure.
// Calls stored in gm first and tested afterwards are still made, which is why there are early
// returns before their results serve as parents.
#define NEED(x) ok = ok && (x) >= 0
    NEED(add_command(0, 0));
    NEED(add_command(0, 1));
    NEED(add_separator(0));
    for (int s = 0; s < SUBMENUS; s++) {
        // Divides the root into the marks, the four submenus from Settings to Export, Files, and
        // the pair of Captions and Sort.
        if (s == SUB_SETTINGS || s == SUB_FILES || s == SUB_CAPTIONS) NEED(add_separator(0));
        gm.sub[s] = q_gui_popup_add_submenu(gm.popup, 0, sub_labels[s], sub_hints[s]);
        NEED(gm.sub[s]);
    }
    // From here on the submenu indices are used as parents, so a negative one must not get past
    // this point.
    if (!ok) return 0;
    static const char *const stars[6] = {"No stars", "1 star", "2 stars", "3 stars", "4 stars", "5 stars"};
    static const char *const labels[6] = {"No label", "Red", "Yellow", "Green", "Blue", "Purple"};
    static const char *const flags[3] = {"Pick", "Reject", "Neither"};
    // The id carries the value: "3 stars" is 103, and on_gridmenu_pick takes 100 off again to get
    // 3. Labels work the same way from 110.
    for (int i = 0; i < 6; i++) NEED(q_gui_popup_add_item(gm.popup, gm.sub[SUB_RATING], stars[i], 100 + i, NULL));
    for (int i = 0; i < 6; i++) NEED(q_gui_popup_add_item(gm.popup, gm.sub[SUB_LABEL], labels[i], 110 + i, NULL));
    // The flag ids do not carry their value: 120, 121 and 122 are turned into 1, -1 and 0 when
    // picked.
    for (int i = 0; i < 3; i++) NEED(q_gui_popup_add_item(gm.popup, gm.sub[SUB_FLAG], flags[i], 120 + i, NULL));
    for (int id : {3, 4, 5, 6}) NEED(add_command(gm.sub[SUB_SETTINGS], id));
    for (int id : {7, 8, 9}) NEED(add_command(gm.sub[SUB_METADATA], id));
    // A -1 in these lists stands for a separator; the other numbers are command ids in the order
    // they appear.
    for (int id : {10, 15, 16, -1, 11, 12, 13, 14, -1, 21})
        NEED(id < 0 ? add_separator(gm.sub[SUB_ORGANISE]) : add_command(gm.sub[SUB_ORGANISE], id));
    for (int id : {2, 17, 18, 24, 25}) NEED(add_command(gm.sub[SUB_EXPORT], id));
    for (int id : {23, -1, 19, 20, -1, 22})
        NEED(id < 0 ? add_separator(gm.sub[SUB_FILES]) : add_command(gm.sub[SUB_FILES], id));
    const int cap = gm.sub[SUB_CAPTIONS], sort = gm.sub[SUB_SORT];
    gm.caption[0] = q_gui_popup_add_item(gm.popup, cap, "File name", 130, "Show each photograph's file name under it");
    gm.caption[1] = q_gui_popup_add_item(gm.popup, cap, "Capture date", 131,
                                         "Show when each photograph was taken under it, to the millisecond where "
                                         "the camera records it; the date goes first when a cell is narrow");
    gm.order[0] = q_gui_popup_add_item(gm.popup, sort, "By name", 140, "Order the frames by file name");
    gm.order[1] = q_gui_popup_add_item(gm.popup, sort, "By date", 141,
                                       "Order the frames by capture time; a frame with no capture time comes last");
    NEED(gm.caption[0]);
    NEED(gm.caption[1]);
    NEED(gm.order[0]);
    NEED(gm.order[1]);
    NEED(q_gui_popup_add_separator(gm.popup, sort));
    // Group hangs under Sort instead of the root, so it has no place in gm.sub and the lookups by
    // label treat it separately.
    gm.group_sub = q_gui_popup_add_submenu(gm.popup, sort, "Group",
                                           "Group the frames first, then order them inside each group. Groups keep "
                                           "their own order: most stars first, picked first");
    NEED(gm.group_sub);
    // group_sub is the parent of the items that follow, so it must be valid first.
    if (!ok) return 0;
    for (int k = 0; k < GROUP_KEYS; k++) {
        gm.group[k] = q_gui_popup_add_item(gm.popup, gm.group_sub, group_keys[k], 160 + k, NULL);
        NEED(gm.group[k]);
    }
    NEED(q_gui_popup_add_separator(gm.popup, sort));
    gm.direction[0] = q_gui_popup_add_item(gm.popup, sort, "Ascending", 150, "A to Z, oldest first");
    gm.direction[1] = q_gui_popup_add_item(gm.popup, sort, "Descending", 151, "Z to A, newest first");
    NEED(gm.direction[0]);
    NEED(gm.direction[1]);
#undef NEED
    return ok;
}

// Returns 0 when the menu is ready and -1 otherwise. A second call while a menu is built is
// refused, since zeroing the record would lose the existing popup. After ui_gridmenu_free it may
// be built again.
int ui_gridmenu_build(APP_STATE *app)
{
    if (!app || !app->gui) return -1;
    if (gm.built) {
        q_log(LOG_ERR, "ui_gridmenu_build called twice");
        return -1;
    }
    // Also puts separator_count back to 0, from which fill counts up.
    memset(&gm, 0, sizeof gm);
    gm.app = app;
    // The app pointer is handed over as the user data that on_gridmenu_pick casts back, so it must
    // outlive the popup. A scale of zero or less falls back to 1.
    gm.popup = q_gui_popup_new(app->gui, app->ui_scale > 0 ? app->ui_scale : 1.0f, on_gridmenu_pick, app);
    if (!gm.popup || !fill()) {
        q_log(LOG_ERR, "the right click menu could not be built");
        if (gm.popup) q_gui_popup_free(&gm.popup);
        return -1;
    }
    gm.built = 1;
    return 0;
}

// May be called with nothing built: the popup pointer is then null and only the record is zeroed.
void ui_gridmenu_free(void)
{
    if (gm.popup) q_gui_popup_free(&gm.popup);
    memset(&gm, 0, sizeof gm);
}

void _ui_gridmenu_forget(void)
{
    /* the level windows went with their context; the record is ours */
    ui_gridmenu_free();
}

Q_GUI_POPUP *_ui_gridmenu_popup(void)
{
    return gm.popup;
}

int _ui_gridmenu_form(void)
{
    return gm.form;
}

// Finds the entry index of an item id, or -1. Commands come straight from the table; the others,
// such as 103 for three stars, are searched for among the popup's entries.
int _ui_gridmenu_entry(int id)
{
    // Without a popup the table holds zeros, and a zero would be taken for the root entry.
    if (!gm.popup) return -1;
    if (id >= 0 && id < COMMANDS) return gm.command[id];
    // Entry 0 is the root level itself, so the search starts after it. Only plain items are
    // compared, which leaves out submenus and separators.
    for (int i = 1; i < gm.popup->count; i++)
        if (gm.popup->entries[i].kind == Q_GUI_POPUP_ITEM && gm.popup->entries[i].id == id) return i;
    return -1;
}

int _ui_gridmenu_submenu(const char *label)
{
    if (!gm.popup || !label) return -1;
    for (int s = 0; s < SUBMENUS; s++)
        if (strcmp(sub_labels[s], label) == 0) return gm.sub[s];
    if (strcmp(label, "Group") == 0) return gm.group_sub;
    return -1;
}

// ---- updating and opening ----

static void set_visible(int e, int on)
{
    if (e >= 0) q_gui_popup_set_visible(gm.popup, e, on);
}

// Brings visibility, ticks and enabling in line with gm.form, the settings and the browser's
// present choice. The state stays on the entries between openings, so each step sets both on and
// off values instead of only hiding or greying.
void ui_gridmenu_update(APP_STATE *app)
{
    if (!gm.built || !app) return;
    const int empty = gm.form == FORM_EMPTY, loupe = gm.form == FORM_LOUPE;
    const APP_SETTINGS *s = &app->settings;
    // The grid form shows all ten submenus, the empty form only Captions and Sort, and the loupe
    // form only the eight before them.
    for (int i = 0; i < SUBMENUS; i++) set_visible(gm.sub[i], i < SUB_CAPTIONS ? !empty : !loupe);
    for (int i = 0; i < gm.separator_count; i++) set_visible(gm.separators[i], !empty);
    // Shows every command again before the exceptions below, because an earlier loupe form may
    // have hidden some.
    for (int i = 0; i < COMMANDS; i++) set_visible(gm.command[i], !empty);
    q_gui_popup_set_checked(gm.popup, gm.caption[0], s->grid_caption == 0);
    q_gui_popup_set_checked(gm.popup, gm.caption[1], s->grid_caption == 1);
    q_gui_popup_set_checked(gm.popup, gm.order[0], s->grid_sort == 0);
    q_gui_popup_set_checked(gm.popup, gm.order[1], s->grid_sort == 1);
    q_gui_popup_set_checked(gm.popup, gm.direction[0], s->grid_descending == 0);
    q_gui_popup_set_checked(gm.popup, gm.direction[1], s->grid_descending != 0);
    for (int k = 0; k < GROUP_KEYS; k++) q_gui_popup_set_checked(gm.popup, gm.group[k], s->grid_group == k);
    // The empty form shows no command, so the browser need not be asked about the chosen frames.
    if (empty) return;
    const int shows_collection = ui_browser_shown_collection(NULL) != 0;
    // Commands 12 and 14 take frames out of the shown collection and remove it, so they appear
    // only while the grid shows one.
    set_visible(gm.command[12], shows_collection);
    set_visible(gm.command[14], shows_collection);
    // Must come after the collection test: 12 and 14 are hidden in the loupe even when the grid
    // behind it shows a collection.
    if (loupe)
        for (int id : {0, 1, 6, 7, 15, 18, 12, 13, 14, 21, 24, 25}) set_visible(gm.command[id], 0);
    const int n = ui_browser_acted_count(app);
    // Enables everything first, so that a command greyed at one opening comes back at the next
    // when the choice has changed.
    for (int i = 0; i < COMMANDS; i++) q_gui_popup_set_enabled(gm.popup, gm.command[i], 1);
    // With five frames chosen Compare is greyed while the commands below stay enabled; with one
    // frame all of them are greyed.
    q_gui_popup_set_enabled(gm.popup, gm.command[1], n >= 2 && n <= 4);
    for (int id : {6, 7, 15, 18, 24, 25}) q_gui_popup_set_enabled(gm.popup, gm.command[id], n > 1);
}

/* The heading of the grid and loupe forms. */
static void set_title(APP_STATE *app)
{
    char title[96];
    // Uses the same count as the enabling in ui_gridmenu_update, so the heading and the greyed
    // commands agree on how many frames are meant.
    const int n = ui_browser_acted_count(app);
    if (n == 1) {
        const char *path = ui_browser_cursor_path();
        if (path && path[0])
            ui_text_file_name(path, 60, title, sizeof title);
        else
            snprintf(title, sizeof title, "one frame");
    } else {
        // A negative count is shown as 0 frames; without the clamp the cast to size_t would print
        // a huge number.
        snprintf(title, sizeof title, "%zu frames", (size_t)(n < 0 ? 0 : n));
    }
    q_gui_popup_set_title(gm.popup, title);
}

// Opens the full form at the given point. The form is set first because the update reads it, and
// the update runs before the popup opens so that it appears with its entries already settled.
void ui_gridmenu_open(APP_STATE *app, float x, float y)
{
    if (!gm.built || !app || !app->gui) return;
    gm.form = FORM_GRID;
    set_title(app);
    ui_gridmenu_update(app);
    q_gui_popup_open(gm.popup, x, y);
}

void ui_gridmenu_open_empty(APP_STATE *app, float x, float y)
{
    if (!gm.built || !app || !app->gui) return;
    // This form acts on no frame, so it gets a fixed heading instead of set_title's name or count.
    gm.form = FORM_EMPTY;
    q_gui_popup_set_title(gm.popup, "Thumbnails");
    ui_gridmenu_update(app);
    q_gui_popup_open(gm.popup, x, y);
}

// The commands act on the browser's chosen frames, so the loupe's photograph is first made the
// only chosen one in the grid. Returns 1 when the menu opened, and 0 when the loupe has no
// photograph or the grid cannot choose it.
int ui_gridmenu_open_for_loupe(APP_STATE *app, float x, float y)
{
    if (!gm.built || !app || !app->gui) return 0;
    const char *path = ui_develop_path();
    if (!path || !path[0]) return 0;
    // Stays -1 when there is no catalog or the catalog has no row for this path and version, so
    // those cases end in the same message as a frame missing from the grid.
    int index = -1;
    int64_t row = 0;
    if (app->catalog && catalog_version_id(app->catalog, path, ui_develop_version(), &row) == CATALOG_OK)
        index = ui_browser_find(row, ui_develop_version());
    // Choosing comes before set_title and the update, because both count the chosen frames.
    if (index < 0 || !ui_browser_choose_alone(app, index)) {
        app_state_set_status(app, "the photograph in the loupe is not in the grid; clear the filter to act on it");
        return 0;
    }
    gm.form = FORM_LOUPE;
    set_title(app);
    ui_gridmenu_update(app);
    q_gui_popup_open(gm.popup, x, y);
    return 1;
}

void ui_gridmenu_close(void)
{
    if (gm.popup) q_gui_popup_close(gm.popup);
}

int ui_gridmenu_is_open(APP_STATE *app)
{
    return app && gm.popup && q_gui_popup_is_open(gm.popup);
}

int ui_gridmenu_contains(APP_STATE *app, float x, float y)
{
    return app && gm.popup && q_gui_popup_contains(gm.popup, x, y);
}

// Opens one of the ten root submenus by its label, and only while the menu is open. Group is not
// found here; ui_gridmenu_open_sort_entry reaches it.
int ui_gridmenu_open_submenu(const char *label)
{
    if (!gm.popup || !q_gui_popup_is_open(gm.popup) || !label) return 0;
    for (int s = 0; s < SUBMENUS; s++)
        if (strcmp(sub_labels[s], label) == 0) return q_gui_popup_open_submenu(gm.popup, gm.sub[s]);
    return 0;
}

// Gives an empty string for the root, an index out of range or an entry without a label, so
// callers can pass the result to strcmp. The popup must exist.
static const char *label_of(int e)
{
    return e > 0 && e < gm.popup->count && gm.popup->entries[e].label ? gm.popup->entries[e].label : "";
}

// Finds an entry of Captions, Sort or Group by its label and hands it to the popup. "Rating",
// "Label" and "Flag" mean the group keys here, although root submenus have the same names. Returns
// 0 for a label it does not know.
int ui_gridmenu_open_sort_entry(const char *label)
{
    if (!gm.popup || !q_gui_popup_is_open(gm.popup) || !label) return 0;
    int e = -1;
    if (strcmp(label, "Group") == 0) e = gm.group_sub;
    for (int i = 0; i < 2 && e < 0; i++) {
        if (strcmp(label, label_of(gm.caption[i])) == 0) e = gm.caption[i];
        if (strcmp(label, label_of(gm.order[i])) == 0) e = gm.order[i];
        if (strcmp(label, label_of(gm.direction[i])) == 0) e = gm.direction[i];
    }
    for (int k = 0; k < GROUP_KEYS && e < 0; k++)
        if (strcmp(label, group_keys[k]) == 0) {
            // A key lives one level below Group, so Group is opened first unless Sort has a window
            // and Group is already its open child.
            if (gm.popup->entries[gm.sub[SUB_SORT]].window < 0 ||
                gm.popup->entries[gm.sub[SUB_SORT]].open_child != gm.group_sub)
                q_gui_popup_open_submenu(gm.popup, gm.group_sub);
            e = gm.group[k];
        }
    return e >= 0 ? q_gui_popup_open_submenu(gm.popup, e) : 0;
}

// Looks only at visible entries of the deepest open level, so a label used twice is settled by
// what is open: "Rating" is the submenu while only the root shows, and the group key once Group is
// open.
int ui_gridmenu_pick_label(const char *label)
{
    if (!gm.popup || !q_gui_popup_is_open(gm.popup) || !label) return 0;
    /* the deepest open level: follow the chain of opened submenus */
    int level = 0;
    while (gm.popup->entries[level].open_child >= 0) level = gm.popup->entries[level].open_child;
    for (int i = 1; i < gm.popup->count; i++) {
        const Q_GUI_POPUP_ENTRY *e = &gm.popup->entries[i];
        // An entry's parent is itself an entry index, so it compares directly with the level found
        // by the walk above.
        if (e->parent == level && e->visible && e->label && strcmp(e->label, label) == 0)
            return q_gui_popup_open_submenu(gm.popup, i);
    }
    return 0;
}

// ---- picking and running ----

static void status(APP_STATE *app, const char *text)
{
    app_state_set_status(app, text);
}

/* What the open collection questions named, kept with them: the frames
 * that go into a collection, and the collection to remove. Their answers
 * act on these, wherever the grid and its scope have gone by then. */
static std::vector<int64_t> collecting;
// Zero means no collection, matching what ui_browser_shown_collection returns when the grid shows
// none.
static int64_t removing_collection;

// The user pointer serves as a mark, not as data: the address of collecting means the kept rows
// are to be used, and anything else means the browser's current choice.
static void on_collection_named(APP_STATE *app, const char *text, void *user)
{
    std::vector<int64_t> rows;
    // Emptied before the text is tested, so an empty answer also drops the kept rows.
    if (user == &collecting) rows.swap(collecting);
    if (!app || !text || !text[0]) return;
    char line[256];
    const int added = user == &collecting ? ui_browser_add_rows_to_collection(app, text, rows.data(), (int)rows.size())
                                          : ui_browser_add_to_collection(app, text);
    if (added < 0)
        snprintf(line, sizeof line, "%.60s is a smart collection, or could not be made", text);
    else
        snprintf(line, sizeof line, "%d frame%s added to %.60s", added, added == 1 ? "" : "s", text);
    status(app, line);
}

static void on_smart_collection_named(APP_STATE *app, const char *text, void *user)
{
    (void)user;
    if (!app || !text || !text[0]) return;
    status(app, ui_browser_save_smart_collection(app, text) < 0 ? "that name is taken, or the catalog refused it"
                                                                  : "smart collection saved");
}

static void on_delete_collection_confirmed(APP_STATE *app, void *user)
{
    // As with collecting, the address tells whether to use the kept id or whatever collection the
    // browser shows now.
    const int rc = user == &removing_collection ? ui_browser_delete_collection_id(app, removing_collection)
                                                : ui_browser_delete_collection(app);
    removing_collection = 0;
    status(app, rc < 0 ? "the collection could not be removed" : "collection removed");
}

/* Hands the cursor photograph's folder to the desktop's opener: only an
 * existing directory, made absolute. */
static void open_containing_folder(APP_STATE *app)
{
    const char *path = ui_browser_cursor_path();
    // realpath writes up to PATH_MAX bytes into a buffer the caller supplies, hence the size of
    // absolute.
    char folder[1024], absolute[PATH_MAX];
    struct stat st;
    if (!path || !path[0] || platform_dirname(path, folder, sizeof folder) != 0 || !folder[0]) {
        status(app, "no photograph under the cursor");
        return;
    }
    char line[256];
    // The message here names folder, because absolute has no dependable content when realpath
    // fails. The fixed text is 42 characters, so with the 200 allowed for the folder it fits the
    // 256 bytes of line.
    if (!realpath(folder, absolute) || stat(absolute, &st) != 0 || !S_ISDIR(st.st_mode)) {
        snprintf(line, sizeof line, "the file manager could not be started for %.200s", folder);
    } else if (q_open_with_default(absolute)) {
        snprintf(line, sizeof line, "opened %.200s", absolute);
    } else {
        snprintf(line, sizeof line, "the file manager could not be started for %.200s", absolute);
    }
    status(app, line);
}

// Runs one command by its number, whether or not the menu is open. Marks, captions and sorting are
// not handled here but in on_gridmenu_pick; a number without a case does nothing.
void ui_gridmenu_run(APP_STATE *app, int id)
{
    if (!app) return;
    switch (id) {
    case 0: {
        // The version goes along with the path because a virtual copy shares its file with the
        // original, and the path alone would not tell them apart.
        const char *path = ui_browser_cursor_path();
        if (path && path[0]) ui_develop_open_version(app, path, ui_browser_cursor_version());
        break;
    }
    case 1: ui_compare_open(app); break;
    case 2:
        // Toggled only when closed, so choosing Export with the dialog already open leaves it
        // open.
        if (!ui_export_is_open(app)) ui_export_toggle(app);
        break;
    case 3:
        if (ui_browser_copy_all_settings(app)) status(app, "every adjustment copied");
        break;
    case 4: ui_paste_show_copy(app); break;
    case 5: {
        // line is written only when n is above 0, and the same test picks it for the status, so it
        // is never read unfilled.
        const int n = ui_browser_paste_settings(app, 0);
        char line[64];
        if (n > 0) snprintf(line, sizeof line, "adjustments pasted onto %d file%s", n, n == 1 ? "" : "s");
        status(app, n > 0 ? line : "nothing copied yet");
        break;
    }
    case 6: ui_paste_show_sync(app); break;
    case 7: ui_browser_ask_apply_info(app); break;
    case 8: ui_browser_ask_shift_time(app); break;
    case 9: ui_browser_write_xmp(app); break;
    case 10: ui_browser_duplicate(app); break;
    case 11: {
        // At most 64 existing collections are offered; another one can still be named by typing
        // it.
        const char *names[64];
        const int n = ui_browser_plain_collections(names, 64);
        // Room for every frame in the grid plus one, so the buffer is never empty, then cut to the
        // rows received: with 200 frames and 3 chosen it goes from 201 to 3.
        collecting.assign((size_t)ui_browser_count() + 1, 0);
        collecting.resize((size_t)ui_browser_acted_rows(collecting.data(), (int)collecting.size()));
        ui_confirm_ask_choice(app, "Add to collection",
                              n > 0 ? "Pick one, or type a new name to make a new collection."
                                    : "The chosen frames go in; a new name makes a new collection.",
                              "", names, n, "Add", on_collection_named, &collecting);
        break;
    }
    case 12: {
        const int taken = ui_browser_remove_from_collection(app);
        status(app, taken > 0 ? "taken out of the collection"
                              : "the grid is not showing a collection to take them out of");
        break;
    }
    case 13:
        ui_confirm_ask_text(app, "Save filter as smart collection",
                            "Every frame of every folder the filter finds, now and later.", "", "Save",
                            on_smart_collection_named, NULL);
        break;
    case 14:
        // Kept before asking, so the answer removes the collection shown now even if the grid has
        // moved on by then.
        removing_collection = ui_browser_shown_collection(NULL);
        if (!removing_collection)
            status(app, "the grid is not showing a collection");
        else
            ui_confirm_ask(app, "Remove this collection?", "Its frames and their files are not touched.", "Remove",
                           on_delete_collection_confirmed, &removing_collection, NULL, NULL);
        break;
    case 15: {
        const int n = ui_browser_stack_chosen(app);
        // A negative result gets no message here; 0 is answered with the hint to select more
        // frames. Unstack below follows the same pattern.
        if (n >= 0)
            status(app, n > 0 ? "stacked under the frame under the pointer"
                              : "select two frames or more to stack them");
        break;
    }
    case 16: {
        const int n = ui_browser_unstack_chosen(app);
        if (n >= 0) status(app, n > 0 ? "taken out of their stacks" : "none of them is in a stack");
        break;
    }
    case 17: ui_export_for_editor(app); break;
    case 18: ui_browser_open_hdr(app); break;
    // Back up and Move share one question; the last argument is 0 for copying and 1 for moving.
    case 19: ui_browser_ask_archive(app, 0); break;
    case 20: ui_browser_ask_archive(app, 1); break;
    case 22: ui_browser_ask_delete(app); break;
    case 21:
        if (ui_cull_open(app) == 0 && ui_browser_count() == 0)
            status(app, "there is nothing in the grid to look through");
        break;
    case 23: open_containing_folder(app); break;
    case 24: ui_timelapse_show(app); break;
    case 25: ui_stack_show(app); break;
    default: break;
    }
}

// The popup's callback for every picked item. It sorts ids by range: marks from 100, captions from
// 130, sorting from 140, and the commands below 100, which go on to ui_gridmenu_run.
void on_gridmenu_pick(Q_GUI_POPUP *popup, int id, void *user)
{
    (void)popup;
    APP_STATE *app = (APP_STATE *)user;
    if (!app) return;
    // ui_browser_set_sort takes order, group and direction together, so the two that were not
    // picked are passed on from the settings. Picking id 163 sets the group to 3 and keeps order
    // and direction.
    const APP_SETTINGS *s = &app->settings;
    // A pick changes one mark only. Stars and label are passed as -1 when not meant, but the flag
    // needs UI_BROWSER_KEEP_FLAG, because -1 is the value a reject passes.
    if (id >= 100 && id <= 105)
        ui_browser_mark_chosen(app, id - 100, -1, UI_BROWSER_KEEP_FLAG);
    else if (id >= 110 && id <= 115)
        ui_browser_mark_chosen(app, -1, id - 110, UI_BROWSER_KEEP_FLAG);
    else if (id >= 120 && id <= 122)
        ui_browser_mark_chosen(app, -1, -1, id == 120 ? 1 : id == 121 ? -1 : 0);
    else if (id == 130 || id == 131)
        ui_browser_set_caption_dates(app, id - 130);
    else if (id == 140 || id == 141)
        ui_browser_set_sort(app, id - 140, s->grid_group, s->grid_descending);
    else if (id == 150 || id == 151)
        ui_browser_set_sort(app, s->grid_sort, s->grid_group, id - 150);
    else if (id >= 160 && id <= 170)
        ui_browser_set_sort(app, s->grid_sort, id - 160, s->grid_descending);
    else if (id >= 0 && id < COMMANDS)
        ui_gridmenu_run(app, id);
}
