/* ui_shell_menus: the toolbar's four menus (File, View, Workspace, Help)
 * and the commands the shell runs itself: opening the grid cursor's
 * photograph or a file from the system's chooser, closing it, workspaces
 * (apply, save under a name, delete) and the quit question. Every entry
 * carries a tag that on_menu_entry turns into its command; the Workspace
 * menu is rebuilt each time it opens. Keeps the last opened path and the
 * name of a workspace whose deletion is being asked. UI thread only. */
#include <allegro5/allegro.h>
#include <cstdio>
#include <cstring>

#include "app/app_settings.h"
#include "app/app_state.h"
#include "app/task.h"
#include "app/workspace.h"
#include "catalog/catalog.h"
#include "input/shortcut.h"
#include "platform/platform.h"
#include "q_gui.h"
#include "q_log.h"
#include "raw/img_kind.h"
#include "ui/ui_adjust.h"
#include "ui/ui_browser.h"
#include "ui/ui_confirm.h"
#include "ui/ui_develop.h"
#include "ui/ui_export.h"
#include "ui/ui_help.h"
#include "ui/ui_import.h"
#include "ui/ui_libs.h"
#include "ui/ui_models.h"
#include "ui/ui_output.h"
#include "ui/ui_sections.h"
#include "ui/ui_shell.h"
#include "ui/ui_meta.h"
#include "ui/ui_shortcuts.h"
#include "ui/ui_stack.h"
#include "ui/ui_tasks.h"
#include "ui/ui_timelapse.h"

// Room for a path and its terminator, shared by the chooser's buffer, the resolved path and the
// folder derived from it, so copying one into another never truncates.
#define OPEN_PATH_SIZE 4096

// The path exactly as the chooser gave it, empty until a first choice; the next chooser is handed
// it as its starting point.
static char last_open[OPEN_PATH_SIZE];
// Kept as a name rather than an index, because the answer arrives later and the list may have
// shifted by then.
static char deleting[48];           /* the workspace whose deletion is asked */
static int menu_ids[4] = {-1, -1, -1, -1};

// Window 0, the toolbar, stands for the whole shell: its id is negative until the shell is built.
static int built(void)
{
    return ui_shell_window_id(0) >= 0;
}

// A NULL what gives "That: not possible yet". The name is cut at 100 bytes, which keeps the
// sentence whole within the buffer.
void ui_shell_not_yet(APP_STATE *app, const char *what)
{
    if (!app) return;
    char text[160];
    snprintf(text, sizeof text, "%.100s: not possible yet", what ? what : "That");
    app_state_set_status(app, text);
    if (app->gui) q_gui_mark_dirty(app->gui);
}

// ---- the menus ----

static const struct MENU_ENTRY {
    // Index into the four menu ids, 0 File to 3 Help. No row uses 2, since the Workspace menu gets
    // its entries when it opens.
    int menu;
    const char *text;
    // What on_menu_entry switches on. It must match a case there and stay below 1000, where the
    // workspace tags begin; the numbers need not follow the display order.
    int tag;
    // Non-zero puts a separator after this entry, not before it.
    int separator;
} ENTRIES[] = {
    {0, "Open image...", 1, 0},
    {0, "Import from a card...", 8, 0},
    {0, "Close image", 2, 1},
    {0, "Export... (Ctrl+E)", 7, 0},
    {0, "Contact sheet...", 9, 0},
    {0, "Web gallery...", 10, 0},
    {0, "Timelapse...", 11, 1},
    {0, "Image stack...", 12, 0},
    {0, "Image stack from a file...", 13, 1},
    {0, "Quit (Ctrl+Q)", 3, 0},
    {1, "Folders", 22, 0},
    {1, "Thumbnails", 23, 0},
    {1, "Preview (L)", 25, 0},
    {1, "Adjustments", 24, 0},
    {1, "Panel sections...", 18, 1},
    {1, "Tasks...", 17, 0},
    {1, "File metadata...", 21, 1},
    {1, "Shortcuts...", 16, 0},
    {1, "Plugins...", 15, 0},
    {1, "Models...", 19, 0},
    {1, "Libraries...", 20, 0},
    {1, "Settings...", 14, 0},
    {3, "Documentation", 5, 0},
    {3, "Your keys, as bound", 6, 0},
    {3, "About", 4, 0},
};

static const char *const MENU_TIPS[4] = {
    "Open an image, export, or leave the program",
    "Show or hide a column, and the windows that are not columns",
    "Switch to a saved layout of the columns and panel sections, or save the one on screen",
    "The documentation, the keys as they stand, and what version this is",
};

// Stores and checks all four ids before adding any entry, so the table loop can index menus
// without a check of its own. The first failure returns at once and leaves whatever was already
// added in place.
int ui_shell_menus_fill(APP_STATE *app, const int menus[4])
{
    if (!app || !app->gui || !menus) return -1;
    for (int i = 0; i < 4; i++) {
        menu_ids[i] = menus[i];
        if (menus[i] < 0) return -1;
        q_gui_widget_set_tooltip(app->gui, menus[i], MENU_TIPS[i]);
    }
    for (const MENU_ENTRY &e : ENTRIES) {
        // Each entry gets the same callback and app as its user pointer; the tag alone tells the
        // commands apart.
        if (q_gui_dropmenu_add_entry(app->gui, menus[e.menu], e.text, e.tag, on_menu_entry, app) < 0) return -1;
        if (e.separator) q_gui_dropmenu_add_separator(app->gui, menus[e.menu]);
    }
    return 0;
}

int ui_shell_menu(int which)
{
    return built() && which >= 0 && which < 4 ? menu_ids[which] : -1;
}

// ---- workspaces ----

/* The keys of workspace position index + 1 (index below 9). */
static void workspace_keys(APP_STATE *app, int index, char *out, size_t size)
{
    // Relies on the workspace actions being consecutive from SHORTCUT_WORKSPACE_1, so index 2 asks
    // for the keys of the third. Callers must check index against SHORTCUT_WORKSPACE_KEYS first,
    // or the sum would name some other action.
    shortcut_action_keys_text(&app->shortcuts, SHORTCUT_WORKSPACE_1 + index, out, size);
}

void ui_shell_on_workspace_menu_open(int widget_id, void *user)
{
    APP_STATE *app = (APP_STATE *)user;
    if (!app || !app->gui) return;
    Q_GUI_CTX *ctx = app->gui;
    // The entries of the last opening go first, otherwise each opening would append another copy
    // of the list. Their tags also hold list positions, which a save or delete may have changed.
    q_gui_dropmenu_clear_dynamic(ctx, widget_id);
    const int n = workspace_count(&app->settings);
    for (int i = 0; i < n; i++) {
        WORKSPACE w;
        if (workspace_get(&app->settings, i, &w) != 0) continue;
        char text[160];
        // Only the first SHORTCUT_WORKSPACE_KEYS positions have a shortcut to show; later ones get
        // the bare name.
        if (i < SHORTCUT_WORKSPACE_KEYS) {
            char keys[64];
            workspace_keys(app, i, keys, sizeof keys);
            snprintf(text, sizeof text, "%s (%s)", w.name, keys);
        } else {
            snprintf(text, sizeof text, "%s", w.name);
        }
        // The tag carries the list position: the entry for index 2 gets 1002, and on_menu_entry
        // subtracts 1000 to reach index 2 again.
        q_gui_dropmenu_add_dynamic_entry(ctx, widget_id, text, 1000 + i, on_menu_entry, app);
    }
    q_gui_dropmenu_add_dynamic_entry(ctx, widget_id, "Save the layout as...", 26, on_menu_entry, app);
    // Starts after the built-in workspaces, which cannot be deleted. The tag still counts from the
    // head of the whole list, so it needs no correction for the skipped ones.
    for (int i = WORKSPACE_BUILTINS; i < n; i++) {
        WORKSPACE w;
        if (workspace_get(&app->settings, i, &w) != 0) continue;
        char text[64];
        snprintf(text, sizeof text, "Delete %.48s...", w.name);
        q_gui_dropmenu_add_dynamic_entry(ctx, widget_id, text, 2000 + i, on_menu_entry, app);
    }
}

int ui_shell_apply_workspace(APP_STATE *app, int index)
{
    if (!app) return 0;
    WORKSPACE w;
    if (workspace_get(&app->settings, index, &w) != 0) return 0;
    // The workspace goes into the settings first; the section, order and grid calls that follow
    // take their values from there, so they must come after it.
    workspace_apply(&app->settings, &w);
    ui_adjust_set_open_sections(app, app->settings.panel_sections);
    ui_adjust_apply_section_order(app);
    ui_browser_set_grid_size(app, app->settings.grid_size);
    app_state_mark_dirty(app);
    app_state_save_settings(app, 1);
    char text[96];
    snprintf(text, sizeof text, "Workspace: %s", w.name);
    app_state_set_status(app, text);
    // The column widths and folds now in the settings reach the screen only when the core sees
    // this flag and calls ui_shell_layout.
    app->relayout = 1;
    if (app->gui) q_gui_mark_dirty(app->gui);
    return 1;
}

void ui_shell_workspace_named(APP_STATE *app, const char *name)
{
    if (!app) return;
    // Looked up before the save, since a refused save returns only a negative index and this
    // result is what tells a built-in name from a new one when the message is chosen.
    const int existing = workspace_find(&app->settings, name ? name : "");
    const int index = workspace_save(&app->settings, name ? name : "");
    char text[128];
    if (index < 0) {
        // A trimmed copy for the message only; workspace_find and workspace_save were given the
        // name as typed.
        char trimmed[64] = "";
        if (name) {
            while (*name == ' ' || *name == '\t') name++;
            snprintf(trimmed, sizeof trimmed, "%s", name);
            size_t n = strlen(trimmed);
            while (n > 0 && (trimmed[n - 1] == ' ' || trimmed[n - 1] == '\t')) trimmed[--n] = '\0';
        }
        if (existing >= 0 && workspace_is_builtin(existing))
            snprintf(text, sizeof text, "%s is built in and keeps its layout; pick another name", trimmed);
        else if (existing < 0 && trimmed[0] && workspace_count(&app->settings) - WORKSPACE_BUILTINS >= 16)
            snprintf(text, sizeof text, "Already %d saved workspaces; delete one first", 16);
        else
            snprintf(text, sizeof text, "A workspace needs a name");
        app_state_set_status(app, text);
        return;
    }
    app_state_mark_dirty(app);
    app_state_save_settings(app, 1);
    WORKSPACE w;
    workspace_get(&app->settings, index, &w);
    if (index < SHORTCUT_WORKSPACE_KEYS) {
        char keys[64];
        workspace_keys(app, index, keys, sizeof keys);
        // The limits make the longest text 16 + 48 + 2 + 60 = 126 bytes, which fits the 128-byte
        // buffer with its terminator.
        snprintf(text, sizeof text, "Saved workspace %.*s%s%.60s", 48, w.name, ", ", keys);
    } else {
        snprintf(text, sizeof text, "Saved workspace %.*s", 48, w.name);
    }
    app_state_set_status(app, text);
}

static void on_workspace_name(APP_STATE *app, const char *text, void *user)
{
    (void)user;
    ui_shell_workspace_named(app, text);
}

static void on_workspace_delete_confirmed(APP_STATE *app, void *user)
{
    (void)user;
    // Finds the workspace again by name. If it has gone since the question was asked, nothing is
    // deleted, saved or reported.
    const int index = workspace_find(&app->settings, deleting);
    if (index < 0 || workspace_delete(&app->settings, index) != 0) return;
    app_state_mark_dirty(app);
    app_state_save_settings(app, 1);
    char text[96];
    snprintf(text, sizeof text, "Deleted workspace %s", deleting);
    app_state_set_status(app, text);
}

void ui_shell_ask_delete_workspace(APP_STATE *app, int index)
{
    WORKSPACE w;
    // A built-in workspace or an index outside the list is dropped silently, and no question
    // appears.
    if (!app || workspace_is_builtin(index) || workspace_get(&app->settings, index, &w) != 0) return;
    // Must be filled before the question is asked, because the confirm callback gets a NULL user
    // pointer and reads the name from here.
    snprintf(deleting, sizeof deleting, "%s", w.name);
    char first[80];
    snprintf(first, sizeof first, "Delete workspace %s?", deleting);
    ui_confirm_ask(app, first, "The layout on screen stays as it is.", "Delete", on_workspace_delete_confirmed, NULL,
                   NULL, NULL);
}

// ---- opening and closing a photograph ----

/* Steps 2 to 4 of opening: 1 when the photograph opened. */
static int open_path(APP_STATE *app, const char *path)
{
    if (ui_develop_open(app, path) != 0) {
        // After a failed open the develop view's title holds the text to show, so it serves as the
        // error message.
        app_state_set_status(app, ui_develop_title());
        return 0;
    }
    app_state_set_status(app, NULL);
    ui_adjust_refresh(app);
    return 1;
}

static void show_open(APP_STATE *app)
{
    if (!ui_develop_is_open()) return;
    // The loupe needs the photograph column, so a folded one is unfolded and the change saved;
    // otherwise the photograph would open out of sight.
    if (app->settings.fold_preview) {
        app->settings.fold_preview = 0;
        app_settings_save(&app->settings);
    }
    // 1 is the loupe; "Close image" sets it back to 0, the grid.
    app->view = 1;
    app->relayout = 1;
    if (app->gui) q_gui_mark_dirty(app->gui);
}

void ui_shell_open_cursor(APP_STATE *app)
{
    if (!app || !built()) return;
    CATALOG_ENTRY entry;
    if (!ui_browser_cursor_entry(NULL, &entry)) return;
    // Opens the version under the cursor, not just the file, as one path can have several grid
    // entries. On failure the view stays as it was.
    if (ui_develop_open_version(app, entry.path, entry.version) != 0) {
        app_state_set_status(app, ui_develop_title());
        return;
    }
    app_state_set_status(app, NULL);
    ui_adjust_refresh(app);
    show_open(app);
}

void ui_shell_open_image(APP_STATE *app)
{
    if (!app) return;
    char path[OPEN_PATH_SIZE];
    const int n = platform_choose_file(app->display, "Open image", last_open[0] ? last_open : NULL,
                                       img_open_dialog_patterns(), PLATFORM_CHOOSE_SEVERAL, path, sizeof path);
    // The two special results are tested before the general n <= 0, which would otherwise swallow
    // them without a message.
    if (n == PLATFORM_CHOOSER_UNAVAILABLE) {
        q_log(LOG_ERR, "cannot create the file chooser");
        app_state_set_status(app, "the file chooser is unavailable on this system");
        return;
    }
    if (n == PLATFORM_CHOOSER_TOO_LONG) {
        q_log(LOG_ERR, "the chosen path is longer than %zu bytes", (size_t)(OPEN_PATH_SIZE - 1));
        return;
    }
    // Nothing was chosen, so the open photograph and the status line stay as they are.
    if (n <= 0) return;
    if (n > 1) q_log(LOG_NOTICE, "%zu files chosen, showing the first and opening its folder", (size_t)n);
    // Remembered before the file is opened, so the next chooser starts here even when this file
    // turns out to be unreadable.
    snprintf(last_open, sizeof last_open, "%s", path);
    /* the photograph under its folder's own path, as the grid and the
     * catalog know it */
    char resolved[OPEN_PATH_SIZE];
    // When the parent cannot be resolved, the path stays as the chooser gave it and is opened that
    // way.
    if (platform_resolve_parent(path, resolved, sizeof resolved) == 0) snprintf(path, sizeof path, "%s", resolved);
    // A file that does not open leaves the browser in its present folder.
    if (!open_path(app, path)) return;
    char folder[OPEN_PATH_SIZE];
    snprintf(folder, sizeof folder, "%s", path);
    char *slash = strrchr(folder, '/');
    // Cuts the file name off: "/photos/a.jpg" becomes "/photos".
    if (slash && slash != folder) *slash = '\0';
    ui_browser_open_folder(app, folder);
    show_open(app);
}

// ---- the quit question ----

static void on_quit(APP_STATE *app, void *user)
{
    (void)user;
    // Only clears the flag. This function's address also identifies the quit question to
    // ui_shell_request_quit, so each form of the question must pass it.
    app->running = 0;
}

// The question's second button: it opens the task list and leaves the program running.
static void on_show_tasks(APP_STATE *app, void *user)
{
    (void)user;
    ui_tasks_show(app);
}

/* The sentence about an edit the sidecar does not hold, "" for none. */
static void unwritten_text(const DEVELOP_UNWRITTEN *u, char *out, size_t size)
{
    out[0] = '\0';
    if (!u || !u->name[0]) return;
    // With both limits reached the sentence is at most 436 bytes, so it fits the caller's 512-byte
    // buffer and its ending, which says what becomes of the edit, is never cut off.
    snprintf(out, size, "The last edit of %.180s could not be written: %.150s. Quitting tries once more; %s", u->name,
             u->cause[0] ? u->cause : "unknown error",
             u->kept ? "a copy is kept in the recovery folder." : "if that fails too, the edit is lost.");
}

// Counts the unfinished tasks by kind, then joins the counts in the order of NAMES. One export
// with 3 of 10 photographs done and two moves give "Quitting cancels an export, 2 moves." and "7
// photographs not written yet; what is written stays." An unwritten edit is added to the second
// line and does not change the return value.
int ui_shell_quit_text(const TASK_INFO *tasks, int count, const DEVELOP_UNWRITTEN *unwritten, char *first,
                       size_t first_size, char *second, size_t second_size)
{
    static const struct {
        int kind;
        const char *one, *many;
    } NAMES[] = {
        {TASK_EXPORT, "an export", "exports"},
        {TASK_GALLERY, "a gallery", "galleries"},
        {TASK_SHEET, "a contact sheet", "contact sheets"},
        {TASK_HDR, "an HDR merge", "HDR merges"},
        {TASK_TIMELAPSE, "a timelapse", "timelapses"},
        {TASK_STACK, "an image stack", "image stacks"},
        {TASK_BACKUP, "a back up", "back ups"},
        {TASK_MOVE, "a move", "moves"},
        {TASK_IMPORT, "an import", "imports"},
        {TASK_MODEL, "a model download", "model downloads"},
        {TASK_PROFILES, "a profile download", "profile downloads"},
        {TASK_AUTO, "auto settings being worked out", "sets of auto settings being worked out"},
    };
    int by_kind[TASK_KIND_COUNT] = {0};
    long photos = 0; /* of exports and sheets, not written yet */
    int any = 0;
    for (int i = 0; tasks && i < count; i++) {
        const TASK_INFO *t = &tasks[i];
        // Finished and stopped tasks have nothing left to cancel, and caching is not counted as
        // work that would be lost, so caching alone still gives the plain question.
        if (t->kind == TASK_CACHE || t->state == TASK_FINISHED || t->state == TASK_STOPPED) continue;
        // Guards the index into by_kind.
        if (t->kind < 0 || t->kind >= TASK_KIND_COUNT) continue;
        by_kind[t->kind]++;
        any = 1;
        // The done < total test keeps a task whose total is not known yet, or already reached,
        // from lowering the sum.
        if ((t->kind == TASK_EXPORT || t->kind == TASK_SHEET) && t->done < t->total) photos += t->total - t->done;
    }
    char edit[512];
    unwritten_text(unwritten, edit, sizeof edit);
    if (!any) {
        snprintf(first, first_size, "Leave Veltrano?");
        /* never a claim that the edit a full disk refused is written */
        snprintf(second, second_size, "%s", edit[0] ? edit : "Every edit is already written beside its photograph.");
        return 0;
    }
    char list[320] = "";
    for (const auto &k : NAMES) {
        const int n = by_kind[k.kind];
        if (n == 0) continue;
        char part[96];
        if (n == 1)
            snprintf(part, sizeof part, "%s", k.one);
        else
            snprintf(part, sizeof part, "%d %s", n, k.many);
        // need includes the two bytes of ", " when something stands before this part.
        const size_t used = strlen(list), need = strlen(part) + (used ? 2 : 0);
        // A part that does not fit with its terminator is left out whole, so the list never ends
        // in half a word; a shorter later one may still fit.
        if (used + need + 1 > sizeof list) continue;
        if (used) strcat(list, ", ");
        strcat(list, part);
    }
    snprintf(first, first_size, "Quitting cancels %s.", list);
    if (photos > 0)
        snprintf(second, second_size, "%ld photograph%s not written yet; what is written stays.%s%s", photos,
                 photos == 1 ? "" : "s", edit[0] ? " " : "", edit);
    else
        snprintf(second, second_size, "What is already written stays.%s%s", edit[0] ? " " : "", edit);
    return 1;
}

void ui_shell_request_quit(APP_STATE *app)
{
    if (!app) return;
    q_log(LOG_NOTICE, "quit: asked");
    // Without a shell or a Confirm window there is nowhere to ask, so the program ends directly.
    if (!built() || ui_confirm_window() < 0) {
        app->running = 0;
        return;
    }
    // The question is recognised by its callback, so a different question that happens to be open
    // does not count as a second request to quit.
    if (ui_confirm_is_asking(app, on_quit)) {
        ui_confirm_hide(app);
        app->running = 0;
        return;
    }
    TASK_INFO tasks[TASK_MAX];
    int n = 0;
    const int total = task_count();
    // n grows only when a task could be read, so a failed read leaves its slot for the next one
    // and the array has no gaps.
    for (int i = 0; i < total && n < TASK_MAX; i++)
        if (task_info_at(i, &tasks[n]) == 0) n++;
    /* an edit still in its quiet time is written now, so that the
     * question tells whether it could be */
    ui_develop_save_if_dirty(app);
    DEVELOP_UNWRITTEN unwritten;
    const int lost = ui_develop_unwritten(&unwritten);
    char first[400], second[1024];
    const int running =
        ui_shell_quit_text(tasks, n, lost ? &unwritten : NULL, first, sizeof first, second, sizeof second);
    q_log(LOG_NOTICE, "quit question: %s; %s", first, second);
    if (running)
        ui_confirm_ask(app, first, second, "Quit anyway", on_quit, NULL, "Show the tasks", on_show_tasks);
    else
        ui_confirm_ask(app, first, second, lost ? "Quit anyway" : "Quit", on_quit, NULL, NULL, NULL);
}

// ---- the dispatcher ----

static void flip_fold(APP_STATE *app, int32_t *setting)
{
    *setting = !*setting;
    app_settings_save(&app->settings);
    app->relayout = 1;
}

void on_menu_entry(int widget_id, int index, int tag, void *user)
{
    (void)widget_id;
    (void)index;
    APP_STATE *app = (APP_STATE *)user;
    if (!app) return;
    APP_SETTINGS *st = &app->settings;
    // The workspace ranges are handled before the switch and return early; each covers list
    // positions 0 to 18.
    if (tag >= 1000 && tag <= 1018) {
        ui_shell_apply_workspace(app, tag - 1000);
        return;
    }
    if (tag >= 2000 && tag <= 2018) {
        ui_shell_ask_delete_workspace(app, tag - 2000);
        return;
    }
    switch (tag) {
    case 1: ui_shell_open_image(app); break;
    case 2:
        // The view returns to the grid along with the closing, and the relayout follows because
        // the view has changed.
        ui_develop_close(app);
        app_state_set_status(app, NULL);
        app->view = 0;
        app->relayout = 1;
        break;
    case 3: ui_shell_request_quit(app); break;
    case 4:
        // These windows belong to the shell, so they are opened only once it is built.
        if (built()) ui_shell_show_about(app);
        break;
    case 5: ui_help_show(app); break;
    case 6: ui_help_show_titled(app, "Your keys, as bound"); break;
    case 7: ui_export_toggle(app); break;
    case 8: ui_import_show(app); break;
    case 9: ui_output_show_sheet(app); break;
    case 10: ui_output_show_gallery(app); break;
    case 11: ui_timelapse_show(app); break;
    case 12: ui_stack_show(app); break;
    case 13: ui_stack_choose_file(app); break;
    case 14:
        if (built()) ui_shell_show_settings(app);
        break;
    case 15:
        if (built()) ui_shell_show_plugins(app);
        break;
    case 16: ui_shortcuts_show(app); break;
    case 17: ui_tasks_show(app); break;
    case 18: ui_sections_show(app); break;
    case 19: ui_models_show(app); break;
    case 20: ui_libs_show(app); break;
    case 21: ui_meta_show_current(app); break;
    case 22: flip_fold(app, &st->fold_folders); break;
    case 23: flip_fold(app, &st->fold_thumbs); break;
    case 24: flip_fold(app, &st->fold_panel); break;
    case 25: ui_shell_toggle_fold(app, 2); break;
    case 26:
        // The answer comes back through on_workspace_name, so nothing is saved until the user
        // confirms a name.
        ui_confirm_ask_text(app, "Save the layout as a workspace",
                            "The column widths, which columns are folded and which panel sections are open. Giving "
                            "the name of a saved one replaces it.",
                            "", "Save", on_workspace_name, NULL);
        break;
    // Returns rather than breaks, so an unknown tag causes no redraw.
    default: q_log(LOG_ERR, "unknown menu tag %d", tag); return;
    }
    if (app->gui) q_gui_mark_dirty(app->gui);
}
