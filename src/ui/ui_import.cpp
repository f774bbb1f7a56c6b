/* ui_import: the Import dialog (see ui_import.h). Owns the dialog's widgets,
 * the current run and eight run slots (task, the four folder texts, whether
 * the scan came back, the counts and the last day folder). Folders are
 * compared by their text without trailing separators and by device and
 * inode, and a destination or backup inside the source is refused, since
 * the import would find its own copies. Never copies a file itself: the
 * copy worker does, through the task's items. UI thread only. */
#include "ui/ui_import.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "app/app_settings.h"
#include "app/app_state.h"
#include "app/task.h"
#include "app/velt_jobs.h"
#include "import/import.h"
#include "platform/platform.h"
#include "q_gui.h"
#include "q_log.h"
#include "ui/ui_browser.h"
#include "ui/ui_confirm.h"
#include "ui/ui_place.h"
#include "ui/ui_tasks.h"
#include "ui/ui_shell.h"

// One import from press to report. ui_import_start fills a slot and starts its task,
// ui_import_start_item asks first for the scan and then for the copies, ui_import_handle_scan and
// ui_import_handle_job add up what comes back, and ui_import_tick has report tell the outcome and
// zero the slot. A task of 0 marks a free slot.
struct IMPORT_RUN {
    int32_t task;
    IMPORT_SETTINGS texts; /* source, destination, backup, pattern */
    int32_t scanned;
    // found counts the paths the task accepted from the scan; report takes an import as complete
    // once copied, there and failed together reach it.
    uint64_t found, copied, there, failed;
    // The folder named by the latest copy result that carried one, so it follows the order in
    // which results arrive.
    char last_folder[1024];
};

// The dialog and its runs, all zero until the build. built is set last, so functions that test it
// do nothing after a failed build.
static struct {
    int built;
    APP_STATE *app;
    int window, source, source_browse, destination, destination_browse, backup_box, backup, backup_browse, name,
        status, import_button, stop_button, close_button;
    // Task of the run started last, which the status line and Stop follow; 0 when there is none or
    // it was reported.
    int32_t current;
    // The counts last written to the status line, kept so that ui_import_tick rewrites it only
    // when one of them changes.
    int32_t shown_total, shown_done;
    IMPORT_RUN runs[UI_IMPORT_RUNS];
} im;

static void forget_widgets(void)
{
    // Ids are set to -1 because zeroed memory would leave 0, and the build treats only negative
    // ids as failures.
    im.window = im.source = im.source_browse = im.destination = im.destination_browse = -1;
    im.backup_box = im.backup = im.backup_browse = im.name = im.status = -1;
    im.import_button = im.stop_button = im.close_button = -1;
}

static IMPORT_RUN *run_of(int32_t task)
{
    // Free slots hold task 0, so without this test a lookup of 0 would return an empty slot as if
    // it were a run.
    if (task <= 0) return NULL;
    for (int i = 0; i < UI_IMPORT_RUNS; i++)
        if (im.runs[i].task == task) return &im.runs[i];
    return NULL;
}

static void set_line(APP_STATE *app, const char *text)
{
    if (im.built && app && app->gui) {
        q_gui_label_set_text(app->gui, im.status, text);
        q_gui_mark_dirty(app->gui);
    }
}

/* A task still going: its snapshot can be taken and it is neither Finished
 * nor Stopped with nothing in flight. */
static int going(int32_t task, TASK_INFO *info)
{
    // info is filled by this call, so callers may use it, as the refusals in ui_import_start do,
    // when the result is 1.
    if (task <= 0 || task_info(task, info) != 0) return 0;
    if (info->state == TASK_FINISHED) return 0;
    // A stopped task with work in flight still counts as going, since a copy may still be writing
    // into its folders.
    if (info->state == TASK_STOPPED && info->in_flight == 0) return 0;
    return 1;
}

// ---- comparing folders ----

/* The text without trailing separators, at least one character kept. */
static std::string trimmed(const char *text)
{
    std::string t = text ? text : "";
    while (t.size() > 1 && (t.back() == '/' || t.back() == '\\')) t.pop_back();
    return t;
}

static int same_dir(const char *a, const char *b)
{
    // Both must exist and be directories. Device and inode together identify a directory, so two
    // spellings of it match, for example through a symbolic link.
    struct stat sa, sb;
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && S_ISDIR(sa.st_mode) && S_ISDIR(sb.st_mode) &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int ui_import_same_folder(const char *a, const char *b)
{
    if (!a || !b || !a[0] || !b[0]) return 0;
    // The text comparison comes first because it also works for folders that do not exist yet:
    // "/photos/new/" and "/photos/new" match without touching the disk. Only differing texts go on
    // to stat.
    if (trimmed(a) == trimmed(b)) return 1;
    return same_dir(a, b);
}

// Walks up from folder one path step at a time and compares each existing level with source. With
// source "/photos" and folder "/photos/2024/new", where "new" is not there yet, the failed stat is
// passed over, "/photos/2024" differs, and "/photos" matches, giving 1. A destination still to be
// created is therefore judged by the folders above it.
int ui_import_inside(const char *folder, const char *source)
{
    if (!folder || !source || !folder[0] || !source[0]) return 0;
    struct stat src;
    if (stat(source, &src) != 0 || !S_ISDIR(src.st_mode)) return 0;
    std::string at = trimmed(folder);
    // The bound ends the walk after 256 levels; normally it ends earlier, at "/" or ".".
    for (int depth = 0; depth < 256; depth++) {
        struct stat st;
        if (stat(at.c_str(), &st) == 0 && st.st_dev == src.st_dev && st.st_ino == src.st_ino) return 1;
        const size_t slash = at.find_last_of('/');
        if (slash == std::string::npos) {
            // The relative path "a/b" is tried as "a/b", "a" and ".", and the walk stops there
            // without looking above the working folder.
            if (at == "." ) return 0;
            at = "."; /* a relative path's last step is the working folder */
            continue;
        }
        // Cutting "/photos" at its slash would leave an empty text, so the root is put in by hand
        // and gets its own comparison before the walk ends.
        if (slash == 0) {
            if (at == "/") return 0;
            at = "/";
            continue;
        }
        at.resize(slash);
    }
    return 0;
}

// ---- building ----

static void on_button(int widget_id, void *user);

static void on_close_box(int window, void *user)
{
    (void)window;
    ui_import_hide((APP_STATE *)user);
}

int ui_import_build(APP_STATE *app)
{
    if (!app || !app->gui) return -1;
    if (im.built) {
        q_log(LOG_ERR, "ui_import_build called twice");
        return -1;
    }
    memset(&im, 0, sizeof im);
    forget_widgets();
    im.app = app;
    Q_GUI_CTX *ctx = app->gui;
    const float s = app->ui_scale > 0 ? app->ui_scale : 1.0f;
    im.window = ui_shell_popup_window(ctx, "Import", 560 * s, 182 * s, UI_POPUP_CONTENT_H, on_close_box, app);
    if (im.window < 0) return -1;
    const int w = im.window;
    int ok = 1;
    // The captions' ids are not kept, so a failure is remembered in ok and tested with the other
    // ids below.
    auto label = [&](const char *text, float y) {
        if (q_gui_add_label(ctx, w, text, 10 * s, y * s, 110 * s, 22 * s, 0) < 0) ok = 0;
    };
    // chars is the longest text; one more is asked for to hold the terminator. The 127 for the
    // name matches the 128 bytes ui_import_start reads.
    auto field = [&](float y, size_t chars) {
        return q_gui_add_textarea(ctx, w, 126 * s, y * s, 338 * s, 22 * s, 0, chars + 1, NULL, NULL);
    };
    auto browse = [&](float y) {
        return q_gui_add_button(ctx, w, "Browse", 470 * s, y * s, 80 * s, 22 * s, 1, on_button, app);
    };
    label("From", 10);
    im.source = field(10, 1023);
    im.source_browse = browse(10);
    label("Into", 38);
    im.destination = field(38, 1023);
    im.destination_browse = browse(38);
    im.backup_box = q_gui_add_checkbox(ctx, w, "Backup", 10 * s, 66 * s, 110 * s, 22 * s, 0, NULL, NULL);
    im.backup = field(66, 1023);
    im.backup_browse = browse(66);
    label("Name", 94);
    im.name = field(94, 127);
    im.status = q_gui_add_label(ctx, w, "", 10 * s, 122 * s, 540 * s, 22 * s, 0);
    im.import_button = q_gui_add_button(ctx, w, "Import", 298 * s, 150 * s, 80 * s, 22 * s, 1, on_button, app);
    im.stop_button = q_gui_add_button(ctx, w, "Stop", 384 * s, 150 * s, 80 * s, 22 * s, 1, on_button, app);
    im.close_button = q_gui_add_button(ctx, w, "Close", 470 * s, 150 * s, 80 * s, 22 * s, 1, on_button, app);
    if (!ok || im.source < 0 || im.source_browse < 0 || im.destination < 0 || im.destination_browse < 0 ||
        im.backup_box < 0 || im.backup < 0 || im.backup_browse < 0 || im.name < 0 || im.status < 0 ||
        im.import_button < 0 || im.stop_button < 0 || im.close_button < 0)
        return -1;
    q_gui_textarea_set_placeholder(ctx, im.source, "the card, or a folder");
    q_gui_textarea_set_placeholder(ctx, im.name, "{name}: the camera's names");
    q_gui_widget_set_tooltip(ctx, im.source,
                             "Where the photographs are: a memory card or any folder. Its subfolders are searched "
                             "too. Nothing on it is changed");
    q_gui_widget_set_tooltip(ctx, im.destination,
                             "Where they go, a folder per day they were taken: 2024/2024-05-17. Your Pictures "
                             "folder unless you choose another");
    q_gui_widget_set_tooltip(ctx, im.backup_box,
                             "A second copy, laid out the same way, ideally on another disk. Every copy is checked "
                             "against the card");
    q_gui_widget_set_tooltip(ctx, im.name,
                             "The file name, with the export's tokens: {name}, {date}, {datetime}, {camera}, "
                             "{seq:4}... Empty keeps the camera's names. The extension is kept");
    q_gui_widget_set_tooltip(ctx, im.import_button,
                             "Copy every photograph not already there, then open the folder of the last day");
    q_gui_close_window(ctx, im.window);
    im.built = 1;
    return 0;
}

// Clearing built allows a new build. The runs go too, so results that still arrive for their tasks
// find no run and change no counts.
void _ui_import_forget(void)
{
    memset(&im, 0, sizeof im);
    forget_widgets();
}

int _ui_import_widget(int which)
{
    // The order is what callers index by, so a new widget belongs at the end, with the bound below
    // raised to match.
    const int ids[] = {im.window,     im.source, im.source_browse, im.destination, im.destination_browse,
                       im.backup_box, im.backup, im.backup_browse, im.name,        im.status,
                       im.import_button, im.stop_button, im.close_button};
    return im.built && which >= 0 && which < 13 ? ids[which] : -1;
}

int32_t _ui_import_current(void)
{
    return im.current;
}

// ---- showing ----

void ui_import_center(APP_STATE *app)
{
    if (im.built) ui_place_centre(app, im.window);
}

void ui_import_show(APP_STATE *app)
{
    if (!im.built || !app || !app->gui) return;
    Q_GUI_CTX *ctx = app->gui;
    const APP_SETTINGS *s = &app->settings;
    q_gui_textarea_set_text(ctx, im.source, s->import_source);
    // Without a saved destination the Pictures folder is offered; if that cannot be found either,
    // the field keeps the text it had.
    if (s->import_base[0]) {
        q_gui_textarea_set_text(ctx, im.destination, s->import_base);
    } else {
        char pictures[1024];
        if (platform_pictures_dir(pictures, sizeof pictures) == 0) q_gui_textarea_set_text(ctx, im.destination, pictures);
    }
    q_gui_textarea_set_text(ctx, im.backup, s->import_backup);
    // The tick is not stored by itself: a saved backup folder means ticked. ui_import_start saves
    // an empty one when the box is unticked, which keeps the two in step.
    q_gui_checkbox_set_checked(ctx, im.backup_box, s->import_backup[0] != '\0');
    q_gui_textarea_set_text(ctx, im.name, s->import_pattern);
    TASK_INFO info;
    // A run still going keeps its progress text when the dialog is reopened.
    if (!going(im.current, &info)) q_gui_label_set_text(ctx, im.status, "");
    ui_import_center(app);
    q_gui_open_window(ctx, im.window);
    q_gui_mark_dirty(ctx);
}

void ui_import_hide(APP_STATE *app)
{
    if (im.built && app && app->gui) q_gui_close_window(app->gui, im.window);
}

int ui_import_is_open(APP_STATE *app)
{
    return im.built && app && app->gui && q_gui_window_is_open(app->gui, im.window);
}

// ---- starting and stopping ----

static void read_field(Q_GUI_CTX *ctx, int id, char *out, size_t size)
{
    snprintf(out, size, "%s", q_gui_textarea_get_text(ctx, id));
}

// Reads the fields, saves them, checks the folders, looks for clashes with going imports, takes a
// slot, and only then creates the task. A refusal before that point leaves no task or run behind.
int ui_import_start(APP_STATE *app)
{
    if (!im.built || !app || !app->gui) return -1;
    Q_GUI_CTX *ctx = app->gui;
    IMPORT_SETTINGS t;
    // Zeroing leaves the backup empty when the box is unticked; the later tests of t.backup[0]
    // rely on that.
    memset(&t, 0, sizeof t);
    read_field(ctx, im.source, t.source, sizeof t.source);
    read_field(ctx, im.destination, t.base, sizeof t.base);
    const int with_backup = q_gui_checkbox_is_checked(ctx, im.backup_box);
    if (with_backup) read_field(ctx, im.backup, t.backup, sizeof t.backup);
    read_field(ctx, im.name, t.pattern, 128);
    APP_SETTINGS *s = &app->settings;
    // The fields are saved before the checks, so a refused start still keeps what was typed for
    // the next time the dialog is shown.
    snprintf(s->import_source, sizeof s->import_source, "%s", t.source);
    snprintf(s->import_base, sizeof s->import_base, "%s", t.base);
    snprintf(s->import_backup, sizeof s->import_backup, "%s", t.backup);
    snprintf(s->import_pattern, sizeof s->import_pattern, "%.127s", t.pattern);
    app_settings_save(s);

    struct stat st;
    if (!t.source[0] || stat(t.source, &st) != 0) {
        set_line(app, "Choose the card, or the folder, to import from.");
        return -1;
    }
    if (!t.base[0]) {
        set_line(app, "Choose where the photographs go.");
        return -1;
    }
    if (with_backup && !t.backup[0]) {
        set_line(app, "Choose the backup folder, or untick Backup.");
        return -1;
    }
    if (with_backup && strcmp(t.backup, t.base) == 0) {
        set_line(app, "The backup has to be another folder, ideally another disk.");
        return -1;
    }
    if (ui_import_inside(t.base, t.source)) {
        set_line(app, "The photographs cannot go into the folder they come from, or a folder inside it.");
        return -1;
    }
    if (t.backup[0] && ui_import_inside(t.backup, t.source)) {
        set_line(app, "The backup cannot be the folder imported from, or a folder inside it.");
        return -1;
    }
    // Compares with every import still going. The same source is refused first, then any shared
    // target: destination and backup are compared crosswise, four pairs in all, so one run's
    // backup may not be another's destination. A missing backup is empty and never matches.
    for (int i = 0; i < UI_IMPORT_RUNS; i++) {
        const IMPORT_RUN *r = &im.runs[i];
        TASK_INFO info;
        if (!r->task || !going(r->task, &info)) continue;
        if (ui_import_same_folder(r->texts.source, t.source)) {
            ui_tasks_refuse(app, "Import cancelled", &info, "this card");
            return -1;
        }
        const char *theirs[2] = {r->texts.base, r->texts.backup}, *ours[2] = {t.base, t.backup};
        for (int a = 0; a < 2; a++)
            for (int b = 0; b < 2; b++)
                if (ui_import_same_folder(theirs[a], ours[b])) {
                    ui_tasks_refuse(app, "Import cancelled", &info, "the folder it imports into");
                    return -1;
                }
    }
    // A run that has ended keeps its slot until ui_import_tick reports it, so a slot becomes free
    // at the next tick and not at the moment the task ends.
    IMPORT_RUN *slot = NULL;
    for (int i = 0; i < UI_IMPORT_RUNS && !slot; i++)
        if (!im.runs[i].task) slot = &im.runs[i];
    if (!slot) {
        set_line(app, "Too many imports at once; wait for one to end.");
        return -1;
    }
    // The task is titled by the source's last folder: "/media/card/" is trimmed first, or the part
    // after its last slash would be empty, and gives "card". A lone "/" is kept whole for the same
    // reason.
    const std::string source = trimmed(t.source);
    const size_t slash = source.find_last_of("/\\");
    const std::string title = slash == std::string::npos || source.size() == 1 ? source : source.substr(slash + 1);
    const int32_t task = task_create(TASK_IMPORT, title.c_str());
    int *cancel = task > 0 ? task_cancel_word(task) : NULL;
    // The steps run in this order and the first failure skips the rest. The source itself is added
    // as the task's first item; it stands for the scan, and the photographs follow as further
    // items.
    if (task <= 0 || jobs_batch_open(task, cancel) != 0 || jobs_import_prepare(task, &t) != 0 ||
        task_add_file(task, t.source, NULL) != 0) {
        if (task > 0) {
            task_stop(task);
            jobs_export_close(task);
            task_remove_finished();
        }
        set_line(app, "The import could not be started.");
        return -1;
    }
    task_set_status(task, "looking for photographs");
    // The source is held with 0, since it is only read; the folders written to are held with 1.
    task_hold(task, t.source, 0);
    task_hold(task, t.base, 1);
    if (t.backup[0]) task_hold(task, t.backup, 1);
    // The slot is filled before task_start because ui_import_start_item finds the run by its task
    // and returns -1 without one.
    memset(slot, 0, sizeof *slot);
    slot->task = task;
    slot->texts = t;
    task_start(task);
    im.current = task;
    // No count is -1, so the next tick sees a difference and writes the first progress text.
    im.shown_total = im.shown_done = -1;
    set_line(app, "Looking for photographs...");
    return 0;
}

// Only asks the task to stop. The run stays current and keeps collecting results until nothing is
// in flight, when ui_import_tick reports it.
int ui_import_stop(APP_STATE *app)
{
    if (!im.built || !im.current) return 0;
    if (task_stop(im.current) != 0) return 0;
    set_line(app, "Stopping after the photograph being copied...");
    return 1;
}

static void browse(APP_STATE *app, int field, const char *title)
{
    char chosen[1024];
    const char *start = q_gui_textarea_get_text(app->gui, field);
    // The field changes only when a folder was chosen; otherwise its text stays.
    if (platform_choose_folder(app->display, title, start, chosen, sizeof chosen) == 1 && chosen[0])
        q_gui_textarea_set_text(app->gui, field, chosen);
}

// One callback serves every button and tells them apart by id, so a new button needs its own line
// here.
static void on_button(int widget_id, void *user)
{
    APP_STATE *app = (APP_STATE *)user;
    if (!im.built || !app) return;
    if (widget_id == im.close_button) ui_import_hide(app);
    if (widget_id == im.stop_button) ui_import_stop(app);
    if (widget_id == im.import_button) ui_import_start(app);
    if (widget_id == im.source_browse) browse(app, im.source, "Import from");
    if (widget_id == im.destination_browse) browse(app, im.destination, "Import into");
    if (widget_id == im.backup_browse) {
        browse(app, im.backup, "Back up into");
        q_gui_checkbox_set_checked(app->gui, im.backup_box, 1);
    }
}

// ---- the task's items and results ----

int ui_import_start_item(int32_t task, const char *path, int32_t position)
{
    const IMPORT_RUN *r = run_of(task);
    if (!r) return -1;
    // Until the scan is back the only item is the source, so path and position are ignored.
    // Afterwards the scan's place is taken off: position 2 is photograph 1, position 5 is
    // photograph 4.
    if (!r->scanned) return jobs_import_scan(task);
    return jobs_import_submit(task, path, position - 1 < 1 ? 1 : position - 1);
}

void ui_import_handle_scan(APP_STATE *app, JOB_RESULT *result)
{
    if (!result || result->kind != JOB_IMPORT_SCAN) return;
    IMPORT_RUN *r = run_of(result->task);
    if (!r) return;
    // From here on ui_import_start_item queues copies in place of the scan. The emptied task
    // status is also what lets ui_import_tick change from "Looking" to "Copying".
    r->scanned = 1;
    task_set_status(r->task, "");
    // Only paths the task accepts are counted; a refused one would never give a result, and the
    // run would look cut short.
    for (uint64_t i = 0; result->paths && i < result->path_count; i++)
        if (result->paths[i] && task_add_file(r->task, result->paths[i], NULL) == 0) r->found++;
    if (im.built && r->task == im.current && r->found == 0) set_line(app, "No photographs found.");
}

int ui_import_handle_job(APP_STATE *app, JOB_RESULT *result)
{
    (void)app;
    if (!result) return 0;
    // Claimed without further work, since ui_import_handle_scan has already used the paths.
    if (result->kind == JOB_IMPORT_SCAN) return 1;
    if (result->kind != JOB_IMPORT) return 0;
    IMPORT_RUN *r = run_of(result->task);
    // A result whose run is gone is still claimed by the return below, but its counts are dropped.
    if (r) {
        r->copied += result->import_copied;
        r->there += result->import_skipped;
        r->failed += result->import_failed;
        if (result->import_report[0]) snprintf(r->last_folder, sizeof r->last_folder, "%s", result->import_report);
    }
    return 1;
}

/* The report of a run that ended. */
static void report(APP_STATE *app, IMPORT_RUN *r, const TASK_INFO *info, int gone)
{
    char text[128];
    // When the task is gone, info holds no state to go by, so the text rests on the run's counts
    // alone.
    const int stopped = !gone && info->state == TASK_STOPPED;
    // The counts choose the wording. With 10 found, 6 copied and 2 already there, done is 8 and
    // the text says "Stopped after 8 of 10". With 7 copied, 2 there and 1 failed, done is 10 and
    // it says "Imported 9 of 10".
    const uint64_t done = r->copied + r->there + r->failed;
    if (r->found == 0 && stopped)
        snprintf(text, sizeof text, "Import stopped before it found anything");
    else if (r->found == 0)
        snprintf(text, sizeof text, "No photographs found in %.80s", r->texts.source);
    else if (done < r->found)
        snprintf(text, sizeof text, "Stopped after %zu of %zu: %zu copied, %zu already there, %zu failed", (size_t)done,
                 (size_t)r->found, (size_t)r->copied, (size_t)r->there, (size_t)r->failed);
    else if (r->failed > 0)
        snprintf(text, sizeof text, "Imported %zu of %zu: %zu copied, %zu already there, %zu failed (see the log)",
                 (size_t)(r->copied + r->there), (size_t)r->found, (size_t)r->copied, (size_t)r->there,
                 (size_t)r->failed);
    else
        snprintf(text, sizeof text, "Imported %zu: %zu copied, %zu already there", (size_t)r->found,
                 (size_t)r->copied, (size_t)r->there);
    // An older run that ends leaves the dialog's line to the current one; its text goes to the
    // application status below.
    if (r->task == im.current) {
        set_line(app, text);
        im.current = 0;
    }
    app_state_set_status(app, text);
    if (r->failed > 0) {
        char notice[160];
        snprintf(notice, sizeof notice, "%zu of %zu file%s could not be copied; the log says why.", (size_t)r->failed,
                 (size_t)r->found, r->found == 1 ? "" : "s");
        ui_confirm_notify(app, "An import did not finish", notice);
    }
    // Photographs that were already there count too, so importing a card again can still open its
    // last folder.
    if (r->last_folder[0] && r->copied + r->there > 0) ui_browser_open_folder(app, r->last_folder);
    // Frees the slot and keeps the run from being reported again; it comes last because everything
    // above reads from r.
    memset(r, 0, sizeof *r);
    if (app && app->gui) q_gui_mark_dirty(app->gui);
}

// First reports each run that has ended, then shows the current run's progress. Reporting the
// current run sets im.current to 0, so its final text is not overwritten by a progress line in the
// same call.
void ui_import_tick(APP_STATE *app)
{
    if (!im.built || !app) return;
    for (int i = 0; i < UI_IMPORT_RUNS; i++) {
        IMPORT_RUN *r = &im.runs[i];
        if (!r->task) continue;
        TASK_INFO info;
        memset(&info, 0, sizeof info);
        // A task that can no longer be looked up is treated as ended, or its slot would stay
        // taken.
        const int gone = task_info(r->task, &info) != 0;
        if (!gone) {
            if (info.state == TASK_QUEUED || info.state == TASK_RUNNING || info.state == TASK_PAUSED) continue;
            // Waits for the copies in flight so that their results are in the counts before the
            // report.
            if (info.state == TASK_STOPPED && info.in_flight > 0) continue;
        }
        report(app, r, &info, gone);
    }
    if (!im.current) return;
    TASK_INFO info;
    if (task_info(im.current, &info) != 0) return;
    if (info.total == im.shown_total && info.done == im.shown_done) return;
    im.shown_total = info.total;
    im.shown_done = info.done;
    const IMPORT_RUN *r = run_of(im.current);
    char text[128];
    if (!info.status[0] && r && r->scanned) {
        // Names the item being worked on, one past those done, capped at the total: with 4 of 9
        // done it shows 5, and with 9 of 9 it stays at 9.
        const int n = info.done + 1 < info.total ? info.done + 1 : info.total;
        snprintf(text, sizeof text, "Copying %d of %d...", n, info.total);
    } else {
        snprintf(text, sizeof text, "Looking for photographs...");
    }
    set_line(app, text);
    app_state_set_status(app, text);
}
